#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include "Utils/aError.h"

namespace vxc {
namespace bokeh_blur {

// Green- or blue-screen keyer on 8-bit BGR or BGRA images, and the base of
// the GPU keyer: it holds the key colour, its class (green or blue), the
// chroma coefficients and the similarity maxima that every keying pipeline
// shares. Its own output is a BGRA image whose alpha is the key mask and
// whose colours are spill-suppressed and premultiplied by that alpha.
class ChromaKeyFilter {
 public:
  ChromaKeyFilter();
  virtual ~ChromaKeyFilter();

  virtual aError Init();
  // Tuning values on a scale of 100; edge enhancement has no effect here.
  virtual aError ApplyFilter(cv::Mat& src, float similarity, float smoothness, float spill, float edge_enhancement,
                             cv::Mat& dst);
  virtual aError SetBackGroundImg(cv::Mat& img);
  virtual aError SetSimilarity_Max(float green_max, float blue_max);

  // Red, green, blue in 0..255; the fourth value is not read.
  aError SetKeyColor(const cv::Scalar& color);
  // True when `color` (red, green, blue) is at least as near pure green as
  // pure blue in a Lab distance that weighs lightness down.
  bool IsColorCloserToGreenOrBlue(const cv::Scalar& color);
  // Keys with a caller-given chroma pair and values already on a scale of 1.
  aError ProcessChromaKeyDirect(cv::Mat& src, const cv::Vec<float, 2>& key, float similarity, float smoothness,
                                float spill, float edge_enhancement, cv::Mat& dst);
  // Chroma distance of a colour (each channel 0..1) from the key pair.
  float CalculateChromaDistance(float r, float g, float b, const cv::Vec<float, 2>& key) const;
  // The key colour's (cb, cr), computed in double precision.
  cv::Vec<float, 2> KeyChroma() const;

  cv::Scalar key_color_;
  std::vector<float> cb_vec_;
  std::vector<float> cr_vec_;
  float similarity_max_[2];
  bool is_green_ = true;

 protected:
  void ProcessImageUnified(const cv::Mat& src, const cv::Vec<float, 2>& key, float similarity, float smoothness,
                           float spill, cv::Mat& dst, bool has_alpha);
};

// The factor of a soft step: base / width, at most 1, and 0 unless it is
// greater than 0. A width of zero gives a hard step at zero (an infinite
// quotient above it, 0 / 0 at it, which is not a number and so gives 0); a
// negative width turns the step round.
inline float ChromaKeyRamp(float base, float width) {
  const float t = base / width;
  return t > 0.f ? (t < 1.f ? t : 1.f) : 0.f;
}

}  // namespace bokeh_blur
}  // namespace vxc
