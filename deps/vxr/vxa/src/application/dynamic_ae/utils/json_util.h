/*
 * Declares the JSON conversions for the analysis records and three small structs that shape the
 * written score file. Sampled records and VideoInfo convert both ways; the Custom structs and
 * FullSceneItem have only a to_json.
 */
#pragma once

// JSON forms of the analysis records (found by the JSON library through
// argument-dependent lookup) and the records that exist only to be written.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"

namespace vxa {
namespace dynamic_ae {

// One detection. bbox holds x, y, width and height in memory and is turned into corner coordinates
// only by to_json.
struct CustomObj {
  float confidence = 0.f;
  cv::Rect2d bbox;
  std::string cls_name;
};

// The detections of one frame; info may be empty.
struct CustomFullDet {
  int32_t frame_id = 0;
  std::vector<CustomObj> info;
};

// Scene scores of one frame, written with the fixed cls_name "video_scene".
struct CustomVideoScene {
  int32_t frame_id = 0;
  std::vector<float> conf;
};

void to_json(nlohmann::json& j, const DetResult& v);
void from_json(const nlohmann::json& j, DetResult& v);
void to_json(nlohmann::json& j, const SampledMergedDetItem& v);
void from_json(const nlohmann::json& j, SampledMergedDetItem& v);
void to_json(nlohmann::json& j, const SampledSceneryDetItem& v);
void from_json(const nlohmann::json& j, SampledSceneryDetItem& v);
void to_json(nlohmann::json& j, const SampledModuleItem& v);
void from_json(const nlohmann::json& j, SampledModuleItem& v);
void to_json(nlohmann::json& j, const SampledSceneItem& v);
void from_json(const nlohmann::json& j, SampledSceneItem& v);
void to_json(nlohmann::json& j, const SampledDedupFeat& v);
void from_json(const nlohmann::json& j, SampledDedupFeat& v);
void to_json(nlohmann::json& j, const VideoInfo& v);
void from_json(const nlohmann::json& j, VideoInfo& v);
void to_json(nlohmann::json& j, const CustomObj& v);
void to_json(nlohmann::json& j, const CustomFullDet& v);
void to_json(nlohmann::json& j, const CustomVideoScene& v);
void to_json(nlohmann::json& j, const FullSceneItem& v);

// Regroups detections per frame id. An empty cls_name means that each detection's own name is
// used; otherwise cls_name replaces it.
std::vector<CustomFullDet> ConvertToCustomFullDet(const FullDetItem& item, const std::string& cls_name);

}  // namespace dynamic_ae
}  // namespace vxa
