/*
 * Compares appearance patches by cross-correlation computed in the frequency domain. A feature is
 * placed on a zeroed canvas and transformed, at the top-left for the template role and at the
 * centre offset for the image role; two such spectra are then multiplied and transformed back, and
 * the highest peak gives the score. Spectra must be refreshed after a feature changes and before
 * scoring. The canvases and result matrices are members shared by the calls, so one matcher must
 * not be used from two threads at once.
 */
#include "trackerv2/operations/exemplar_matcher.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "trackerv2/operations/patch_dft.h"

namespace vxa {

HistExemplar HistExemplar::Clone() const {
  HistExemplar copy;
  sample.copyTo(copy.sample);
  feature.copyTo(copy.feature);
  template_fft.copyTo(copy.template_fft);
  image_fft.copyTo(copy.image_fft);
  extra.copyTo(copy.extra);
  copy.strength = strength;
  return copy;
}

// Members are initialised in declaration order, so the transform sizes must stay declared before
// the canvases built from them. A canvas of at least 2 * side - 1 keeps the shifted patch from
// wrapping round: a 64-pixel side needs 127 and gets 128.
ExemplarMatcher::ExemplarMatcher(const cv::Size& patch)
    : patch_(patch),
      full_(2 * patch.width - 1, 2 * patch.height - 1),
      dft_w_(std::max(cv::getOptimalDFTSize(2 * patch.width - 1), 2)),
      dft_h_(cv::getOptimalDFTSize(2 * patch.height - 1)),
      centre_(patch.width / 2, patch.height / 2),
      correlation_(patch.height, patch.width, CV_32FC1),
      template_canvas_(dft_h_, dft_w_, CV_32FC1),
      image_canvas_(dft_h_, dft_w_, CV_32FC1),
      inverse_(dft_h_, dft_w_, CV_32FC1),
      template_shape_(dft_h_, dft_w_, CV_32FC1),
      image_shape_(dft_h_, dft_w_, CV_32FC1),
      product_(dft_h_, dft_w_, CV_32FC1) {}

void ExemplarMatcher::UpdateTemplateFft(HistExemplar& ex) {
  if (ex.template_fft.empty() || ex.template_fft.size() != template_shape_.size()) {
    ex.template_fft = cv::Mat(template_shape_.size(), template_shape_.type());
  }
  // A spectrum of the right size is overwritten in place, so an exemplar copied by plain
  // assignment, which shares its matrices, would change too; Clone avoids that.
  DoTemplateDft(ex.feature, ex.template_fft);
}

void ExemplarMatcher::UpdateImageFft(HistExemplar& ex) {
  if (ex.image_fft.empty() || ex.image_fft.size() != image_shape_.size()) {
    ex.image_fft = cv::Mat(image_shape_.size(), image_shape_.type());
  }
  DoImageDft(ex.feature, ex.image_fft);
}

void ExemplarMatcher::UpdateAllFft(HistExemplar& ex) {
  UpdateTemplateFft(ex);
  UpdateImageFft(ex);
}

void ExemplarMatcher::DoTemplateDft(const cv::Mat& feature, cv::Mat& spectrum) {
  template_canvas_.setTo(0);
  feature.copyTo(template_canvas_(cv::Rect(0, 0, feature.cols, feature.rows)));
  PatchDftForwCV(template_canvas_, spectrum, buf_, patch_.height);
}

void ExemplarMatcher::DoImageDft(const cv::Mat& feature, cv::Mat& spectrum) {
  image_canvas_.setTo(0);
  feature.copyTo(image_canvas_(cv::Rect(centre_.x, centre_.y, feature.cols, feature.rows)));
  // The row count must include the empty rows above the feature: for height 64 it occupies rows 32
  // to 95, within the 127 declared here.
  PatchDftForwCV(image_canvas_, spectrum, buf_, 2 * patch_.height - 1);
}

void ExemplarMatcher::DoConvInSpec(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) {
  if (product_.empty()) product_.create(a.size(), a.type());
  // The last argument conjugates b, which makes the product a correlation instead of a
  // convolution.
  cv::mulSpectrums(a, b, product_, 0, true);
  PatchDftInvCV(product_, inverse_, buf_, patch_.height);
  // Only the first patch_.height rows of the inverse were asked for, so nothing below them may be
  // read. Zero shift lies at centre_, not at the corner.
  inverse_(cv::Rect(0, 0, patch_.width, patch_.height)).copyTo(out);
}

float ExemplarMatcher::GetCorrScoreFast(const HistExemplar& a, const HistExemplar& b) {
  DoConvInSpec(a.image_fft, b.template_fft, correlation_);
  // Starting from 0 makes a pair with no positive correlation score 0. A whitened feature against
  // itself sums to the area at zero shift, which gives about 1.
  float m = 0.0f;
  const int n = correlation_.rows * correlation_.cols;
  const float* v = correlation_.ptr<float>();
  for (int i = 0; i < n; ++i) {
    if (v[i] > m) m = v[i];  // false for NaN, so NaN never wins
  }
  return m / static_cast<float>(patch_.height * patch_.width);
}

}  // namespace vxa
