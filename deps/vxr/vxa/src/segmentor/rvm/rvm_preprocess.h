#pragma once

#include <opencv2/core.hpp>

#include "segmentor/rvm/config/config.h"

namespace vxa {
namespace rvm {

// True when the description names the image input, the four state inputs
// and the matte output with four-axis shapes: the only models the matting
// segmentors can run.
bool RvmDescriptionUsable(const ModelExtraInfo& info);

// Turns one frame into the planar, normalised RGB blob of the model's image
// input. The blob stays empty when the frame cannot be read in the
// configured format; the model run then refuses the empty input.
void RvmPreprocessFrame(const cv::Mat& image, const RvmConfig& config, cv::Mat& blob);

}  // namespace rvm
}  // namespace vxa
