/*
 * Appends 10 * exp(-d * d / (2 * spread * spread)) for each frame, d being the distance from the
 * middle frame, and uses only the frame count, no sampled scores.
 */
#include "application/dynamic_ae/modules/gaussian.h"

#include <cmath>

#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"

namespace vxa {
namespace dynamic_ae {

int Gaussian::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  const int frames = info.video_info.frame_count;
  if (frames <= 0) return 0;
  // Both divisions are integer ones: 10 frames give centre 5 and spread 3, so frame 5 gets 10 and
  // frame 2 gets 10 * exp(-0.5), about 6.07.
  const auto centre = static_cast<float>(frames / 2);
  const auto spread = static_cast<float>(frames / 3);
  const double spread2 = static_cast<double>(spread) * static_cast<double>(spread);
  std::vector<float>& out = full.gaussian.pps_score;
  out.reserve(out.size() + static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double d = static_cast<double>(static_cast<float>(i) - centre);
    // One or two frames have no spread: the middle frame alone weighs.
    const double v = spread2 > 0 ? std::exp(-d * d / (2.0 * spread2)) : (d == 0 ? 1.0 : 0.0);
    out.push_back(static_cast<float>(v) * 10.0f);
  }
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
