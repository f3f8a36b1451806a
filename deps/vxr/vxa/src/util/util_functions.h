#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <algorithm>

#include "util/feature_map.h"
#include "util/model_info.h"
#include "util/vxa_log.h"

namespace cv {
class Mat;
template <typename T>
class Size_;
typedef Size_<int> Size;
}  // namespace cv

namespace vxa {

// Resizes (bilinear) and normalises an 8-bit BGR or BGRA image into a float
// tensor: (value * scale - mean[c]) * norm[c], planar or interleaved. 2 for an
// empty source, 3 for another channel count, 14 when a caller-provided output
// holds fewer than rows x columns x 3 floats.
int32_t GeneralModelPreprocess(const cv::Mat& source, const cv::Size& size, cv::Mat& out, bool planar,
                               const float scale, const std::vector<float>& mean,
                               const std::vector<float>& norm, bool swap);
int32_t ConvertFeatureMap2Mat(const FeatureMap<float>& map, const TensorFormat format, cv::Mat* out);
int32_t ConvertFeatureMap2MatUint8(const FeatureMap<unsigned char>& map, const TensorFormat format,
                                   cv::Mat* out);
// An 8-bit BGR or BGRA image in the order a model reads: RGBA when `rgba`
// (image buffers), else RGB. 3 for another channel count.
int32_t ConvertToModelColour(const cv::Mat& image, bool rgba, cv::Mat& out);
void ChangeMatLayout(const cv::Mat& source, cv::Mat& out, int32_t offset);
int32_t ChangeMatVectorLayout(const std::vector<cv::Mat>& images, cv::Mat& out);
void ConvertRGB2NV12(const cv::Mat& source, cv::Mat& out);
void ResizeYuvI420(const cv::Mat& source, cv::Mat& out, const int32_t width, const int32_t rows);
void PrintMatMessage(const cv::Mat& image, const std::string& name);

// Window minimum of `window` (odd) values with the ends padded by copies of
// the first and last value; the output has the input's length. An even
// window is an error and gives an empty result.
template <typename T>
std::vector<T> MinimumFilt(const std::vector<T>& series, int window) {
  if (window % 2 == 0) {
    VXA_LOGE("Each element of kernel_size should be odd.\n");
    return {};
  }
  if (window < 2 || series.size() < 2) return series;
  const size_t h = static_cast<size_t>(window / 2);
  std::vector<T> padded(h, series.front());
  padded.insert(padded.end(), series.begin(), series.end());
  padded.insert(padded.end(), h, series.back());
  std::vector<T> out(series.size());
  for (size_t i = 0; i < series.size(); ++i) {
    out[i] = *std::min_element(padded.begin() + static_cast<long>(i), padded.begin() + static_cast<long>(i) + window);
  }
  return out;
}

}  // namespace vxa
