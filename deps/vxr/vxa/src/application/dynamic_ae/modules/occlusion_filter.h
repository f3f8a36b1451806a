#pragma once

// The occlusion module: the classifier's confidence that the view is clean,
// and the marks of those scores: reduced to 0 and 10, single gaps filled.

#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/modules/classifier_module.h"

namespace vxa {
namespace dynamic_ae {

class Occlusion : public FrameClassifierModule {
 public:
  Occlusion();
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;

  // The occlusion scores of `info`, binarised (below 0.5 -> 0, else 10) and
  // gap-filled; as many values as scores.
  static std::vector<float> GetSampledScoreInfo(const SampledModuleInfo& info);
  // Fills a single 0 between two 10s of `marks` whose raw score exceeded 0.1.
  static void FilterList(const std::vector<float>& raw, std::vector<float>& marks);

 protected:
  float FrameScore(const std::vector<ClassificationResult>& results) const override;
};

}  // namespace dynamic_ae
}  // namespace vxa
