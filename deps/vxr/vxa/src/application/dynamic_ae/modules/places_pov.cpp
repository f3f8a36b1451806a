/*
 * Spreads the sampled scores of two frame classifiers, places and pov, over the whole video. Each
 * constructor binds the base class to its own model position and result fields, and each
 * FrameScore supplies its own scoring. Both GetFullModuleInfo methods differ only in interval and
 * series, and share SpreadWithBorder for the work.
 */
#include "application/dynamic_ae/modules/places_pov.h"

#include <algorithm>

#include "application/autoeditor_v3.5/cvflow/frontend/utils/frame_scores.h"
#include "application/dynamic_ae/utils/module_util.h"

namespace vxa {
namespace dynamic_ae {

namespace {
constexpr size_t kPlacesModelItem = 8;
constexpr size_t kPovModelItem = 7;

// GetScore has to come first, since the border step works on the series it has written to full.
void SpreadWithBorder(const SampledModuleItem& sampled, int frame_count, float rate, FullModuleItem& full) {
  GetScore(full, sampled, frame_count, 1.0f, rate, true);
  HandleSpreadBorder(full, sampled.frame_ids, frame_count);
}
}  // namespace

Places::Places()
    : FrameClassifierModule(vxa::kPlacesIndoorOutdoor, kPlacesModelItem, &cvflow::AutoEditorFrontendResult::places,
                            &SampledModuleInfo::places, "places", false) {}

float Places::FrameScore(const std::vector<ClassificationResult>& results) const {
  return cvflow::GetPlacesScore(results);
}

int Places::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  // An interval of 0 or less counts as 1, which keeps the division defined; sample_fps 30 with an
  // interval of 15 gives a rate of 2.
  const float rate = sample_fps / static_cast<float>(std::max(1, module_config_.places_interval));
  SpreadWithBorder(info.places, info.video_info.frame_count, rate, full.places);
  return 0;
}

Pov::Pov()
    : FrameClassifierModule(vxa::kPov, kPovModelItem, &cvflow::AutoEditorFrontendResult::pov, &SampledModuleInfo::pov,
                            "pov", true) {}

float Pov::FrameScore(const std::vector<ClassificationResult>& results) const { return cvflow::GetPovScore(results); }

int Pov::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  const float rate = sample_fps / static_cast<float>(std::max(1, module_config_.pov_interval));
  SpreadWithBorder(info.pov, info.video_info.frame_count, rate, full.pov);
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
