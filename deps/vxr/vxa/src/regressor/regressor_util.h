#pragma once

#include <opencv2/core.hpp>

#include "regressor/regressor.h"
#include "regressor/regressor_config.h"
#include "util/feature_map.h"

namespace vxa {
namespace regressor {

// Copies the output into `values`; for the distribution tasks (0 and 2) also
// the expected bin and its standard deviation, for task 1 zeros.
int ParserFeature(const FeatureMap<float>& output, const RegressionTask& task, RegressorResult* result);

// Bilinear resize, 1/255 and the ImageNet mean and deviation per channel,
// interleaved float output in the input's channel order.
void RegressONNXPreprocess(const cv::Mat& image, const cv::Size& size, cv::Mat& out);

// The RGB image of a BGR or BGRA frame: 0, 2 empty, 3 another channel count.
int RegressorToRgb(const cv::Mat& image, cv::Mat& rgb);
// The planar blob of the shared pre-processing.
int RegressorBlob(const cv::Mat& rgb, const RegressorConfig& config, cv::Mat& blob);

}  // namespace regressor
}  // namespace vxa
