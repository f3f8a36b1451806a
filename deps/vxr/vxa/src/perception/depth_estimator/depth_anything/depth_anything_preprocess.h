#pragma once

#include <opencv2/core.hpp>

#include "perception/depth_estimator/depth_anything/config/model_config.h"

namespace vxa {
namespace depth_anything {

// True when the description names one image input and one output, both of
// four axes.
bool DepthDescriptionUsable(const ModelExtraInfo& info);

// The planar, normalised RGB blob of one frame. 0, or 3 for a packed frame
// of another channel count, 5 for a frame that is not 8-bit or no I420
// image, 148 for an unknown input format.
int DepthPreprocessFrame(const cv::Mat& image, const DepthAnythingConfig& config, cv::Mat& blob);

// Checks the output map against the described output size before it is
// turned into the depth image; 14 when they differ.
template <typename Map>
int DepthWriteOutput(const Map& map, const ModelExtraInfo& info, cv::Mat& depth);

}  // namespace depth_anything
}  // namespace vxa
