#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cv {
class Mat;
template <typename T>
class Size_;
typedef Size_<int> Size;
}  // namespace cv

namespace vxa {

template <typename T>
class FeatureMap;
namespace util {
struct ModelInfo;
}  // namespace util

// The argument checks of a style run: 2 for an empty picture, 5 for a
// content picture that is not 8-bit BGR, 148 without an output; else 0.
int CheckStyleInputs(const cv::Mat& ctt_l, const cv::Mat& ctt_h, const cv::Mat& sty, const cv::Mat* output);

// The argument checks of a feature run, with the codes of CheckStyleInputs.
int CheckDeepFeatureInput(const cv::Mat& image, const cv::Mat* feature);

// A style model's output as a planar float picture; 200 when the model gave
// none (null).
int StyleOutputToMat(const FeatureMap<float>* output, cv::Mat* out);

// The stateless preparation of the style models' inputs.
class NeuralPresetProcess {
 public:
  // 8-bit BGR to planar floats scaled by 1/255, optionally swapped to RGB.
  int Preprocess(const cv::Mat& src, cv::Mat* dst, cv::Size size, bool to_rgb) const;
  // ImageNet mean and deviation per channel, in the source's channel order.
  int PreprocessWithNorm(const cv::Mat& src, cv::Mat* dst, cv::Size size) const;
  // A style vector (or planes) as floats; `size` is not used.
  int PreprocessVec(const cv::Mat& src, cv::Mat* dst, cv::Size size) const;
  // The normalised input of the deep-feature model `info` describes; 131
  // when it does not describe one (one four-axis input, two outputs).
  int PrepareDeepFeatureInput(const util::ModelInfo& info, const cv::Mat& image, cv::Mat* input) const;
  // The three inputs of a style run: the small content picture at the
  // model's first input size, the full one at its own size, and the style
  // as a vector when the third input is one, else as a picture.
  void PrepareStyleInputs(const cv::Mat& ctt_l, const cv::Mat& ctt_h, const cv::Mat& sty,
                          const std::vector<int32_t>& low_shape, const std::vector<int32_t>& style_shape,
                          bool ctt_l_rgb, bool ctt_h_rgb, cv::Mat* low, cv::Mat* high, cv::Mat* style) const;
  // Scales the first `count` values, row-major, to unit length in place.
  void NormalizeFeature(cv::Mat feature, int count) const;
  // The 256 little-endian floats of a style-vector file; a shorter file
  // leaves the rest 0. An empty matrix when the file cannot be opened.
  cv::Mat ReadStyVec(std::string path) const;
};

}  // namespace vxa
