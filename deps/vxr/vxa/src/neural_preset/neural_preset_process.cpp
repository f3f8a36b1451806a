/*
 * Holds the steps that both back ends share around a model run. The check functions vet arguments
 * first, the prepare methods then turn 8-bit pictures into float tensors at the sizes the model
 * description gives, and StyleOutputToMat converts the result. The class keeps no state between
 * calls here; results go out through pointers or the return value. Style vectors can also be read
 * from a file of raw floats.
 */
#include "neural_preset/neural_preset_process.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "util/feature_map.h"
#include "util/model_info.h"
#include "util/util_functions.h"

namespace vxa {

int CheckStyleInputs(const cv::Mat& ctt_l, const cv::Mat& ctt_h, const cv::Mat& sty, const cv::Mat* output) {
  for (const cv::Mat* m : {&ctt_l, &ctt_h, &sty}) {
    // Emptiness is tested before type, since a default Mat counts as 8-bit with one channel and
    // would otherwise give 5.
    if (m->data == nullptr || m->total() == 0) return 2;
  }
  // Only the two pictures must be 8-bit with three channels. The style's type is left open because
  // it may be a vector of floats.
  if (ctt_l.type() != CV_8UC3 || ctt_h.type() != CV_8UC3) return 5;
  if (output == nullptr) return 148;
  return 0;
}

int CheckDeepFeatureInput(const cv::Mat& image, const cv::Mat* feature) {
  if (image.data == nullptr || image.total() == 0) return 2;
  if (image.type() != CV_8UC3) return 5;
  if (feature == nullptr) return 148;
  return 0;
}

// Gives 200 when the pipeline returned no feature map, otherwise the code of the conversion.
int StyleOutputToMat(const FeatureMap<float>* output, cv::Mat* out) {
  if (output == nullptr) return 200;
  return ConvertFeatureMap2Mat(*output, kTensorFormatPlanar, out);
}

int NeuralPresetProcess::PrepareDeepFeatureInput(const util::ModelInfo& info, const cv::Mat& image,
                                                 cv::Mat* input) const {
  // Besides the shape read here, this vouches for the input name 0 and output name 1 that the
  // extractors use after this call.
  if (info.input_shapes.empty() || info.input_shapes[0].size() != 4 || info.input_names.empty() ||
      info.output_names.size() < 2) {
    return 131;
  }
  // cv::Size takes width first, while the shape has height at index 2 and width at index 3.
  PreprocessWithNorm(image, input, cv::Size(info.input_shapes[0][3], info.input_shapes[0][2]));
  return 0;
}

// Reads entries 2 and 3 of both shapes without testing their length, so each must have at least
// four entries.
void NeuralPresetProcess::PrepareStyleInputs(const cv::Mat& ctt_l, const cv::Mat& ctt_h, const cv::Mat& sty,
                                             const std::vector<int32_t>& low_shape,
                                             const std::vector<int32_t>& style_shape, bool ctt_l_rgb,
                                             bool ctt_h_rgb, cv::Mat* low, cv::Mat* high, cv::Mat* style) const {
  Preprocess(ctt_l, low, cv::Size(low_shape[3], low_shape[2]), ctt_l_rgb);
  // The target is the picture's own size, so this tensor matches the full-size shape that the back
  // ends set from ctt_h.
  Preprocess(ctt_h, high, cv::Size(ctt_h.cols, ctt_h.rows), ctt_h_rgb);
  // A height or width of 1 marks a style vector, which must be neither resized nor scaled by 255.
  // A shape of {1, 3, 256, 256} takes the picture path, where channels are always swapped.
  if (style_shape[2] == 1 || style_shape[3] == 1) {
    PreprocessVec(sty, style, cv::Size(style_shape[3], style_shape[2]));
  } else {
    Preprocess(sty, style, cv::Size(style_shape[3], style_shape[2]), true);
  }
}

// With to_rgb the first and third channels trade places; without it they keep the order they came
// in.
int NeuralPresetProcess::Preprocess(const cv::Mat& src, cv::Mat* dst, cv::Size size, bool to_rgb) const {
  cv::Mat tmp;
  if (to_rgb) {
    cv::cvtColor(src, tmp, cv::COLOR_BGR2RGB);
  } else {
    // A deep copy, so that later writes to tmp cannot reach the caller's pixels.
    tmp = src.clone();
  }
  cv::resize(tmp, tmp, size, 0, 0, cv::INTER_LINEAR);
  cv::Mat planar;
  ChangeMatLayout(tmp, planar, 0);
  // Maps bytes to the range 0 to 1: 255 becomes 1.0 and 51 becomes 0.2.
  planar.convertTo(*dst, CV_32F, 1.0 / 255.0, 0.0);
  return 0;
}

int NeuralPresetProcess::PreprocessWithNorm(const cv::Mat& src, cv::Mat* dst, cv::Size size) const {
  static const float kMean[3] = {0.485f, 0.456f, 0.406f};
  static const float kStd[3] = {0.229f, 0.224f, 0.225f};
  cv::Mat resized;
  cv::resize(src, resized, size, 0, 0, cv::INTER_LINEAR);
  std::vector<cv::Mat> planes;
  cv::split(resized, planes);
  for (size_t i = 0; i < planes.size() && i < 3; ++i) {
    // Does (v / 255 - mean) / std in one pass as v * scale + offset. In plane 0, a byte of 0
    // becomes about -2.118 and 255 about 2.249. Planes are taken in the order they arrive, with no
    // channel swap.
    planes[i].convertTo(planes[i], CV_32F, 1.0f / (kStd[i] * 255.0f), -kMean[i] / kStd[i]);
  }
  cv::Mat merged;
  cv::merge(planes, merged);
  ChangeMatLayout(merged, *dst, 0);
  return 0;
}

// Changes layout and type but keeps the values. The size argument is ignored, so the vector must
// already have the length the model expects.
int NeuralPresetProcess::PreprocessVec(const cv::Mat& src, cv::Mat* dst, cv::Size) const {
  cv::Mat planar;
  ChangeMatLayout(src, planar, 0);
  planar.convertTo(*dst, CV_32F, 1.0, 0.0);
  return 0;
}

// Scales the first count values to unit length in place: the Mat is passed by value, but its
// header shares the caller's data. With count 2, {3, 4} has norm 5 and becomes {0.6, 0.8}. A bad
// count or a type other than one-channel float leaves the data unchanged.
void NeuralPresetProcess::NormalizeFeature(cv::Mat feature, int count) const {
  if (count <= 0 || feature.type() != CV_32FC1 || static_cast<size_t>(count) > feature.total()) return;
  // Finds the i-th value in row order even when rows have gaps between them. In a gapped Mat of 4
  // columns, index 6 is row 1, column 2.
  auto at = [&](int i) -> float& {
    if (feature.isContinuous() || feature.rows == 1) return feature.ptr<float>()[i];
    if (feature.cols == 1) return feature.at<float>(i, 0);
    return feature.at<float>(i / feature.cols, i % feature.cols);
  };
  float sum = 0.0f;
  for (int i = 0; i < count; ++i) sum += at(i) * at(i);
  const float norm = std::sqrt(sum);
  // Written as a negated test so that a NaN norm is turned away along with zero, which would
  // divide by zero.
  if (!(norm > 0.0f)) return;
  for (int i = 0; i < count; ++i) at(i) /= norm;
}

cv::Mat NeuralPresetProcess::ReadStyVec(std::string path) const {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    // A missing style reads as no style, never as a style of zeros.
    std::fprintf(stderr, "Failed to open file\n");
    return cv::Mat();
  }
  // Zeros first, so a file shorter than 256 floats leaves the rest of the row at zero.
  cv::Mat vec = cv::Mat::zeros(1, 256, CV_32FC1);
  unsigned char buffer[1024] = {0};
  // The buffer holds exactly 256 floats of 4 bytes, so the loop below cannot write past the row;
  // further bytes in the file are ignored.
  const size_t got = std::fread(buffer, 1, sizeof(buffer), f);
  std::fclose(f);
  // The division drops an incomplete last value: 10 bytes read give 2 floats.
  for (size_t i = 0; i < got / 4; ++i) {
    // Builds the value from little-endian bytes, whatever the host's byte order. Bytes 00 00 80 3F
    // give 0x3F800000, which is 1.0 as a float.
    const uint32_t bits = static_cast<uint32_t>(buffer[4 * i]) | static_cast<uint32_t>(buffer[4 * i + 1]) << 8 |
                          static_cast<uint32_t>(buffer[4 * i + 2]) << 16 |
                          static_cast<uint32_t>(buffer[4 * i + 3]) << 24;
    // Copies the bit pattern; a cast would convert the integer's value, and reading through a
    // float pointer would break aliasing rules.
    std::memcpy(vec.ptr<float>() + i, &bits, sizeof(float));
  }
  return vec;
}

}  // namespace vxa
