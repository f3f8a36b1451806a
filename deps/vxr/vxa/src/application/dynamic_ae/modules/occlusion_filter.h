#pragma once

// The marks of the occlusion scores: the classifier's "clean" confidences
// reduced to 0 and 10, single gaps filled.

#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"

namespace vxa {
namespace dynamic_ae {

class Occlusion {
 public:
  // The occlusion scores of `info`, binarised (below 0.5 -> 0, else 10) and
  // gap-filled; as many values as scores.
  static std::vector<float> GetSampledScoreInfo(const SampledModuleInfo& info);
  // Fills a single 0 between two 10s of `marks` whose raw score exceeded 0.1.
  static void FilterList(const std::vector<float>& raw, std::vector<float>& marks);
};

}  // namespace dynamic_ae
}  // namespace vxa
