/*
 * Learns a multi-channel correlation filter and applies it to patches with elementwise products in
 * the Fourier domain. Initialize fixes the cell grid, the window and the transformed Gaussian
 * label, and has to run first, because Track and Update both pass their patch through Spectra,
 * which needs that window. Update turns the spectra into numerator_ and denominator_; Track
 * divides the one by the other and returns the cropped spatial response. Track reads a model entry
 * for each channel, so an Update must come before it.
 */
#include "trackerv2/library/staple/translation_estimator.h"

#include <cmath>
#include <opencv2/core.hpp>

#include "trackerv2/library/cf_kit/cf_utils.h"
#include "util/vxa_log.h"

namespace vxt {

int TranslationEstimator::Initialize(const cv::Size& norm_bg, const TargetSizeFn& target_size) {
  cf_size_ = cv::Size(norm_bg.width / cfg_.features.cell_size, norm_bg.height / cfg_.features.cell_size);
  if (cf_size_.width < 0 || cf_size_.height < 0) {
    VXA_LOG_AT_LINE(24, 1, ::crv::kError, "invalid input box, check input scale.");
    return 34;
  }
  CalculateHannWindow(cf_size_, window_);
  target_size(norm_bg, norm_target_size_, norm_delta_size_);
  // The label's width follows the geometric mean of the target's sides, counted in cells: a 75 x
  // 75 target with factor 0.0625 and cell size 4 gives 75 * 0.0625 / 4 = 1.17.
  const double sigma = std::sqrt(static_cast<double>(norm_target_size_.width) * norm_target_size_.height) *
                       cfg_.output_sigma_factor / cfg_.features.cell_size;
  cv::Mat label;
  GenerateGaussianResponse(cf_size_, sigma, label);
  FeatureImageDFT(label, label_dft_, 0);
  return 0;
}

void TranslationEstimator::Spectra(const cv::Mat& patch, std::vector<cv::Mat>& X) const {
  std::vector<cv::Mat> maps;
  GetFeatureMap(patch, cfg_.features, maps);
  // The transform treats each map as periodic, so tapering the borders keeps the jump between
  // opposite edges from adding false frequencies.
  ApplyHannWindow(window_, maps);
  std::vector<cv::Mat> complex;
  MatRealToComplex(maps, complex);
  X.resize(complex.size());
  for (size_t c = 0; c < complex.size(); ++c) FeatureImageDFT(complex[c], X[c], 0);
}

cv::Mat TranslationEstimator::Track(const cv::Mat& patch) {
  std::vector<cv::Mat> X;
  Spectra(patch, X);
  const int rows = X[0].rows;
  const int cols = X[0].cols;
  cv::Mat R = cv::Mat::zeros(rows, cols, CV_32FC2);
  if (!cfg_.per_channel_denominator) {
    // Starting the sum at lambda instead of zero keeps the division finite at frequencies where no
    // channel has energy.
    cv::Mat S(rows, cols, CV_32F, cv::Scalar(static_cast<float>(cfg_.lambda)));
    for (const cv::Mat& d : denominator_) S += d;
    for (size_t c = 0; c < X.size(); ++c) {
      for (int i = 0; i < rows; ++i) {
        const cv::Vec2f* n = numerator_[c].ptr<cv::Vec2f>(i);
        const cv::Vec2f* x = X[c].ptr<cv::Vec2f>(i);
        const float* s = S.ptr<float>(i);
        cv::Vec2f* r = R.ptr<cv::Vec2f>(i);
        for (int j = 0; j < cols; ++j) {
          const float inv = 1.0f / s[j];
          const float hr = n[j][0] * inv;
          const float hi = n[j][1] * inv;
          // Adds conj(H) * X with H = N / S. As N is conj(G) * X, the patch just learnt gives back
          // G times energy / (energy + lambda), which is close to the label.
          r[j][0] += hr * x[j][0] + hi * x[j][1];
          r[j][1] += hr * x[j][1] - hi * x[j][0];
        }
      }
    }
  } else {
    for (size_t c = 0; c < X.size(); ++c) {
      for (int i = 0; i < rows; ++i) {
        const cv::Vec2f* n = numerator_[c].ptr<cv::Vec2f>(i);
        const cv::Vec2f* x = X[c].ptr<cv::Vec2f>(i);
        const float* d = denominator_[c].ptr<float>(i);
        cv::Vec2f* r = R.ptr<cv::Vec2f>(i);
        for (int j = 0; j < cols; ++j) {
          const double inv = 1.0 / (cfg_.lambda + d[j]);
          const float hr = static_cast<float>(n[j][0] * inv);
          const float hi = static_cast<float>(n[j][1] * inv);
          r[j][0] += hr * x[j][0] + hi * x[j][1];
          r[j][1] += hr * x[j][1] - hi * x[j][0];
        }
      }
    }
  }
  cv::Mat spatial;
  FeatureImageDFT(R, spatial, cv::DFT_INVERSE | cv::DFT_SCALE);
  return CropFilterResponse(MatComplexToReal(spatial), norm_delta_size_, cfg_.features.cell_size);
}

void TranslationEstimator::Update(const cv::Mat& patch, bool first) {
  std::vector<cv::Mat> X;
  Spectra(patch, X);
  // The factor cancels between numerator and denominator, but it sets how large the energy is next
  // to lambda.
  const float k = 1.0f / static_cast<float>(cf_size_.width * cf_size_.height);
  std::vector<cv::Mat> num(X.size());
  std::vector<cv::Mat> den(X.size());
  for (size_t c = 0; c < X.size(); ++c) {
    num[c].create(X[c].size(), CV_32FC2);
    den[c].create(X[c].size(), CV_32F);
    for (int i = 0; i < X[c].rows; ++i) {
      const cv::Vec2f* x = X[c].ptr<cv::Vec2f>(i);
      const cv::Vec2f* g = label_dft_.ptr<cv::Vec2f>(i);
      cv::Vec2f* n = num[c].ptr<cv::Vec2f>(i);
      float* d = den[c].ptr<float>(i);
      for (int j = 0; j < X[c].cols; ++j) {
        // conj(G) * X
        n[j][0] = (g[j][0] * x[j][0] + g[j][1] * x[j][1]) * k;
        n[j][1] = (g[j][0] * x[j][1] - g[j][1] * x[j][0]) * k;
        d[j] = (x[j][0] * x[j][0] + x[j][1] * x[j][1]) * k;
      }
    }
  }
  // Blending pairs old and new channels by index, so an empty model or a changed channel count is
  // replaced outright.
  if (first || numerator_.size() != X.size()) {
    numerator_ = num;
    denominator_ = den;
    return;
  }
  const double lr = cfg_.learning_rate;
  for (size_t c = 0; c < X.size(); ++c) {
    cv::addWeighted(denominator_[c], 1.0 - lr, den[c], lr, 0.0, denominator_[c]);
    cv::addWeighted(numerator_[c], 1.0 - lr, num[c], lr, 0.0, numerator_[c]);
  }
}

}  // namespace vxt
