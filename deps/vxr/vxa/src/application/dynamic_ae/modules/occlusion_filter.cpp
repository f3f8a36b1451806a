/*
 * Turns sampled occlusion scores into two per-frame series. The base class is given the model
 * position and the member pointers that tie it to the occlusion fields, and FrameScore supplies
 * the score of one classification. GetFullModuleInfo marks the sampled scores 0 or 10,
 * interpolates the marks as the original series, then smooths them by median and minimum before
 * interpolating the second series.
 */
#include "application/dynamic_ae/modules/occlusion_filter.h"

#include <algorithm>
#include <cmath>

#include "application/autoeditor_v3.5/cvflow/frontend/utils/frame_scores.h"
#include "application/autoeditor_v3.5/cvflow/frontend/utils/score_utils.h"
#include "application/dynamic_ae/utils/module_util.h"

namespace vxa {
namespace dynamic_ae {

namespace {
constexpr size_t kOcclusionModelItem = 4;
}  // namespace

Occlusion::Occlusion()
    : FrameClassifierModule(vxa::kOcclusion, kOcclusionModelItem, &cvflow::AutoEditorFrontendResult::occlusion,
                            &SampledModuleInfo::occlusion, "occlusion", false) {}

float Occlusion::FrameScore(const std::vector<ClassificationResult>& results) const {
  return cvflow::GetOccScore(results);
}

int Occlusion::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  const int frames = info.video_info.frame_count;
  const std::vector<int32_t>& ids = info.occlusion.frame_ids;
  const std::vector<float> marks = GetSampledScoreInfo(info);
  full.occlusion.ori_score = LinearInterp<float>(0, frames, ids, marks);
  // The divisor is held at 1 or more, so an interval of 0 cannot divide by zero. With sample_fps
  // 30 and an interval of 10, w is 3 and the minimum runs with 6.
  const float w = sample_fps / static_cast<float>(std::max(1, module_config_.occlusion_interval));
  const std::vector<float> median = MedianSmooth(marks, 1.0f, w);
  const std::vector<float> minimum = MinSmooth(median, static_cast<int>(w + w));
  full.occlusion.pps_score = LinearInterp<float>(0, frames, ids, minimum);
  return 0;
}

std::vector<float> Occlusion::GetSampledScoreInfo(const SampledModuleInfo& info) {
  std::vector<float> marks = info.occlusion.scores;
  for (float& v : marks) v = v < 0.5f ? 0.0f : 10.0f;
  FilterList(info.occlusion.scores, marks);
  return marks;
}

void Occlusion::FilterList(const std::vector<float>& raw, std::vector<float>& marks) {
  if (marks.size() < 3) return;
  // Filling in place cannot cascade, because a filled mark already has a 10 on its right. Raw
  // scores 0.8, 0.3, 0.9 give 10, 0, 10 and end as three 10s; with 0.05 in the middle the 0 stays,
  // and so do two 0s in a row.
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
