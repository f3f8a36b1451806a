#pragma once

#include <string>

namespace cv {
class Mat;
template <typename T>
class Size_;
typedef Size_<int> Size;
}  // namespace cv

namespace vxa {

// The stateless preparation of the style models' inputs.
class NeuralPresetProcess {
 public:
  // 8-bit BGR to planar floats scaled by 1/255, optionally swapped to RGB.
  int Preprocess(const cv::Mat& src, cv::Mat* dst, cv::Size size, bool to_rgb) const;
  // ImageNet mean and deviation per channel, in the source's channel order.
  int PreprocessWithNorm(const cv::Mat& src, cv::Mat* dst, cv::Size size) const;
  // A style vector (or planes) as floats; `size` is not used.
  int PreprocessVec(const cv::Mat& src, cv::Mat* dst, cv::Size size) const;
  // Scales the first `count` values, row-major, to unit length in place.
  void NormalizeFeature(cv::Mat feature, int count) const;
  // The 256 little-endian floats of a style-vector file; a shorter file
  // leaves the rest 0. An empty matrix when the file cannot be opened.
  cv::Mat ReadStyVec(std::string path) const;
};

}  // namespace vxa
