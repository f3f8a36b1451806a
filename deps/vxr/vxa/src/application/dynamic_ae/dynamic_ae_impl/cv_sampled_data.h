#pragma once

// Results of a classic-vision front end computed elsewhere, and their
// conversion into the editor's own sampled results.

#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"

namespace vxa {
namespace dynamic_ae {
namespace backend {

struct AutoEditorSampledData {
  struct DetGroup {
    std::vector<int32_t> frame_ids;
    std::vector<float> scores;
    std::vector<std::vector<DetInfo>> results;
  };
  struct ScoreGroup {
    std::vector<int32_t> frame_ids;
    std::vector<float> scores;
  };
  struct VectorGroup {
    std::vector<int32_t> frame_ids;
    std::vector<std::vector<float>> values;
  };
  DetGroup animal;
  DetGroup baby;
  DetGroup pcd;
  DetGroup face;
  DetGroup scenery;
  ScoreGroup pov;
  ScoreGroup occlusion;
  ScoreGroup places;
  ScoreGroup emotion;
  ScoreGroup relic;
  ScoreGroup highlight;
  ScoreGroup doing;
  ScoreGroup hl_waste;
  ScoreGroup hl_waste_filter;
  ScoreGroup shake;
  ScoreGroup motion;
  VectorGroup dedup;        // features per frame
  VectorGroup video_scene;  // scene scores per frame
};

}  // namespace backend

void TransCvSampledToSampledInfo(const backend::AutoEditorSampledData& source, SampledModuleInfo& target);

}  // namespace dynamic_ae
}  // namespace vxa
