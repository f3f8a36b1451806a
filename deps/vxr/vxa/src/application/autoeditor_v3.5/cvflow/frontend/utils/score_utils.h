#pragma once

// Series helpers of the automatic editor's front ends: the odd-window median
// with zero padding, the piecewise-linear spread of sampled values over every
// frame, and the handlers' score utilities.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Utils/camfx_api.h"
#include "classifier/classify_util.h"
#include "detector/detector.h"

namespace vxa {

// Window median with zero padding; an even window is refused (empty result).
template <typename T>
CAMFX_API std::vector<T> MedianFilt(const std::vector<T>& values, int kernel);
// One value per frame from `first` to `last` - 1, interpolated between the
// sampled positions `xs` (ascending) and their values.
template <typename T>
CAMFX_API std::vector<T> LinearInterp(int first, int last, const std::vector<int>& xs, const std::vector<T>& ys);

namespace autoeditor_v3 {
namespace frontend {

CAMFX_API int GetInterval(float fps, int interval);
CAMFX_API bool IsBoxAvailable(const cv::Rect_<double>& box, const cv::Size_<int>& size, float min_ratio);
CAMFX_API float GetScoreFromBoxesCore(const std::vector<ObjectDetection>& boxes, const cv::Size_<int>& size,
                                      float min_ratio);
CAMFX_API void GetScoreFromBoxes(std::vector<float>& scores,
                                 const std::vector<std::vector<ObjectDetection>>& boxes_per_frame,
                                 const cv::Size_<int>& size, float min_ratio);
CAMFX_API std::vector<float> MaskFilter(const std::vector<float>& mask, const std::vector<float>& values,
                                        const std::vector<int>& ids, float seconds, float rate, float fill);
CAMFX_API void GetDefaultClassificationResult(std::vector<ClassificationResult>& out, const std::string& label,
                                              const std::vector<std::string>& labels);
CAMFX_API bool IsUniqueAndSorted(std::vector<int> values);
CAMFX_API std::vector<float> WeightingScore(const std::vector<float>& scores);
CAMFX_API std::vector<float> MedianSmooth(const std::vector<float>& values, float seconds, float rate);

}  // namespace frontend
}  // namespace autoeditor_v3
}  // namespace vxa
