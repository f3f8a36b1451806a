#include "application/dynamic_ae/modules/occlusion_filter.h"

#include <cmath>

namespace vxa {
namespace dynamic_ae {

std::vector<float> Occlusion::GetSampledScoreInfo(const SampledModuleInfo& info) {
  std::vector<float> marks = info.occlusion.scores;
  for (float& v : marks) v = v < 0.5f ? 0.0f : 10.0f;
  FilterList(info.occlusion.scores, marks);
  return marks;
}

void Occlusion::FilterList(const std::vector<float>& raw, std::vector<float>& marks) {
  if (marks.size() < 3) return;
  for (size_t i = 0; i + 2 < marks.size(); ++i) {
    const bool gap = std::fabs(static_cast<double>(marks[i + 1])) < 1e-6 &&
                     std::fabs(static_cast<double>(marks[i]) - 10.0) < 1e-6 &&
                     std::fabs(static_cast<double>(marks[i + 2]) - 10.0) < 1e-6;
    // A raw list shorter than the marks has no score to allow the fill.
    if (gap && i + 1 < raw.size() && raw[i + 1] > 0.1f) marks[i + 1] = 10.0f;
  }
}

}  // namespace dynamic_ae
}  // namespace vxa
