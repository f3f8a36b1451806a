#include "application/dynamic_ae/utils/backend_util.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

void Json2SectionInfos(std::vector<SectionInfo>& sections, const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    VXA_LOGE("error: open json file failed, path from: %s", path.c_str());
    return;
  }
  const nlohmann::json doc = nlohmann::json::parse(in);
  const size_t n = doc.size();
  // Filled on a copy, so that a document that fails part way leaves the
  // caller's list as it was.
  std::vector<SectionInfo> read = sections;
  read.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const nlohmann::json& item = doc.at(i);
    SectionInfo& s = read[i];
    s.start = item.at("start").get<int32_t>();
    s.end = item.at("end").get<int32_t>();
    s.type = item.at("type").get<std::string>();
    s.module = item.at("module").get<std::vector<std::string>>();
    s.score = item.at("score").get<float>();
    s.select_index = item.at("select_index").get<int32_t>();
    s.fps = item.at("fps").get<float>();
    s.video_stem = item.at("video_stem").get<std::string>();
    s.feature_list = item.at("feature_list").get<std::vector<std::vector<float>>>();
    s.video_scene_feature = item.at("video_scene_feature").get<std::vector<float>>();
  }
  sections = std::move(read);
}

float GetTotalDuration(const std::vector<SectionInfo>& sections) {
  float total = 0.f;
  for (const SectionInfo& s : sections) {
    const int32_t frames = s.end - s.start + 1;
    total += static_cast<float>(frames) / s.fps;
  }
  return total;
}

std::vector<float> MeanMatrixf(const std::vector<std::vector<float>>& rows) {
  if (rows.empty()) {
    VXA_LOGE("DynamicAE: MeanMatrixf failed, invalid input params");
    return {};
  }
  const size_t length = rows.front().size();
  for (const auto& row : rows) {
    if (row.size() != length) {
      VXA_LOGE("DynamicAE: MeanMatrixf failed, rows of unequal length");
      return {};
    }
  }
  std::vector<float> mean(length, 0.f);
  for (const auto& row : rows) {
    for (size_t i = 0; i < length; ++i) mean[i] += row[i];
  }
  for (float& v : mean) v /= static_cast<float>(rows.size());
  return mean;
}

}  // namespace dynamic_ae
}  // namespace vxa
