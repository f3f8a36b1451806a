/*
 * Finds the target's change of size with a one-dimensional correlation filter over a ladder of
 * scales. Initialize prepares the label, window, ladder and limits. Update and Estimate then both
 * sample the image through ExactFeatureMap around the current scale and work on its row-wise DFT.
 * Update stores numerator and denominator separately, and Estimate divides them, so an Update has
 * to come first. Estimate moves current_scale_, which decides where the next call of either one
 * samples.
 */
#include "trackerv2/library/staple/scale_estimator.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "trackerv2/library/cf_kit/cf_utils.h"
#include "util/vxa_log.h"

namespace vxt {

int ScaleEstimator::Initialize(const cv::Size& target, const cv::Size& norm_target, const cv::Size& bg,
                               const cv::Mat& image) {
  const int n = cfg_.num_scales;
  current_scale_ = 1.0f;
  base_target_size_ = target;
  const float sigma = static_cast<float>(cfg_.sigma_factor * std::sqrt(static_cast<double>(n)));
  // For n = 33 half is 17, so ss runs from -16 to 16 and the label peaks at k = 16, the column
  // whose scale factor is 1.
  const float half = static_cast<float>(std::ceil(0.5 * n));
  cv::Mat label(1, n, CV_32FC2);
  for (int k = 0; k < n; ++k) {
    const float ss = static_cast<float>(k + 1) - half;
    label.at<cv::Vec2f>(0, k) =
        cv::Vec2f(static_cast<float>(std::exp(-0.5 * ss * ss / (static_cast<double>(sigma) * sigma))), 0.0f);
  }
  FeatureImageDFT(label, label_dft_, cv::DFT_ROWS);
  window_.create(1, n, CV_32F);
  for (int k = 0; k < n; ++k) {
    // The two forms keep the window's peak on the label's peak: k = 16 for n = 33, and k = n / 2 -
    // 1 for an even n.
    window_.at<float>(0, k) = (n % 2 == 1)
                                  ? static_cast<float>(0.5 * (1.0 - std::cos(2.0 * M_PI * k / (n - 1))))
                                  : static_cast<float>(0.5 * (1.0 - std::cos(2.0 * M_PI * (k + 1) / n)));
  }
  scale_factors_.create(1, n, CV_32F);
  for (int k = 1; k <= n; ++k) {
    // Factors fall from left to right: with step 1.02 and n = 33 they go from 1.02^16 = 1.373 down
    // to 1.02^-16 = 0.728.
    scale_factors_.at<float>(0, k - 1) = static_cast<float>(std::pow(cfg_.scale_step, std::ceil(0.5 * n) - k));
  }
  const double area = static_cast<double>(norm_target.width) * norm_target.height;
  // Shrinks the sample to the area limit. A 100 x 75 target has area 7500, so with a limit of 512
  // the scale is sqrt(512 / 7500) = 0.261 and the sample 26 x 19.
  model_scale_ = cfg_.model_factor * cfg_.model_factor * area > cfg_.model_max_area
                     ? std::sqrt(cfg_.model_max_area / area)
                     : cfg_.model_factor;
  model_size_ = cv::Size(static_cast<int>(std::floor(model_scale_ * norm_target.width)),
                         static_cast<int>(std::floor(model_scale_ * norm_target.height)));
  if (cfg_.cell_size > model_size_.width || cfg_.cell_size > model_size_.height) {
    VXA_LOG_AT_LINE(62, 1, ::crv::kError, "invalid input box, check input scale.");
    return 34;
  }
  const double lstep = std::log(cfg_.scale_step);
  // The smallest power of the step that keeps both background sides at 5 pixels or more. For 200 x
  // 100 the bound is 0.05, log(0.05) / log(1.02) = -151.3 is rounded up to -151, and the limit is
  // 0.0503.
  min_scale_ = static_cast<float>(std::pow(
      cfg_.scale_step, std::ceil(std::log(std::max(5.0 / bg.width, 5.0 / bg.height)) / lstep)));
  const float m = std::min(static_cast<float>(image.rows) / target.height,
                           static_cast<float>(image.cols) / target.width);
  // Rounded down, so that the scaled target still fits the image: a ratio of 10 gives 1.02^116 =
  // 9.95.
  max_scale_ = static_cast<float>(std::pow(cfg_.scale_step, std::floor(std::log(m) / lstep)));
  return 0;
}

// Samples of different sizes are all brought to model_size_, so their feature vectors have one
// length D and fit as columns of the same matrix. A row then follows one feature across the
// scales, which is the direction the DFT runs in.
void ScaleEstimator::ExactFeatureMap(const cv::Mat& image, const cv::Point_<float>& centre, cv::Mat& out) {
  const int n = cfg_.num_scales;
  for (int s = 0; s < n; ++s) {
    const float f = scale_factors_.at<float>(0, s);
    const cv::Size size(static_cast<int>(std::floor(static_cast<float>(base_target_size_.width) * current_scale_ * f)),
                        static_cast<int>(std::floor(static_cast<float>(base_target_size_.height) * current_scale_ * f)));
    cv::Mat feat;
    GetScaleFeature(cfg_.feature_type, image, centre, size, cfg_.cell_size, model_size_, feat);
    // The values are read below through one flat pointer, which needs memory without gaps between
    // rows.
    const cv::Mat flat = feat.isContinuous() ? feat : feat.clone();
    const int D = static_cast<int>(flat.total() * flat.channels());
    if (s == 0) out.create(D, n, CV_32FC2);
    const float w = window_.at<float>(0, s);
    const float* v = flat.ptr<float>();
    for (int e = 0; e < D; ++e) out.at<cv::Vec2f>(e, s) = cv::Vec2f(v[e] * w, 0.0f);
  }
}

void ScaleEstimator::Update(const cv::Mat& image, const cv::Point_<float>& centre, bool first) {
  cv::Mat features, X;
  ExactFeatureMap(image, centre, features);
  FeatureImageDFT(features, X, cv::DFT_ROWS);
  const int n = cfg_.num_scales;
  cv::Mat N(X.rows, n, CV_32FC2);
  cv::Mat Dn = cv::Mat::zeros(1, n, CV_32F);
  const cv::Vec2f* g = label_dft_.ptr<cv::Vec2f>(0);
  float* dn = Dn.ptr<float>(0);
  for (int i = 0; i < X.rows; ++i) {
    const cv::Vec2f* x = X.ptr<cv::Vec2f>(i);
    cv::Vec2f* nn = N.ptr<cv::Vec2f>(i);
    for (int j = 0; j < n; ++j) {
      // G * conj(X)
      nn[j][0] = g[j][0] * x[j][0] + g[j][1] * x[j][1];
      nn[j][1] = g[j][1] * x[j][0] - g[j][0] * x[j][1];
      // The energy is summed over the features, so they share one denominator per scale frequency,
      // while the numerator keeps a row for each.
      dn[j] += x[j][0] * x[j][0] + x[j][1] * x[j][1];
    }
  }
  // Also taken when the stored numerator has another shape, since addWeighted needs equal sizes.
  if (first || numerator_.size() != N.size()) {
    denominator_ = Dn.clone();
    numerator_ = N.clone();
    return;
  }
  const double lr = cfg_.learning_rate;
  cv::addWeighted(denominator_, 1.0 - lr, Dn, lr, 0.0, denominator_);
  cv::addWeighted(numerator_, 1.0 - lr, N, lr, 0.0, numerator_);
}

cv::Size ScaleEstimator::Estimate(const cv::Mat& image, const cv::Point_<float>& centre) {
  cv::Mat features, X;
  ExactFeatureMap(image, centre, features);
  FeatureImageDFT(features, X, cv::DFT_ROWS);
  const int n = cfg_.num_scales;
  cv::Mat R = cv::Mat::zeros(1, n, CV_32FC2);
  cv::Vec2f* r = R.ptr<cv::Vec2f>(0);
  const float* d = denominator_.ptr<float>(0);
  for (int i = 0; i < X.rows && i < numerator_.rows; ++i) {
    const cv::Vec2f* x = X.ptr<cv::Vec2f>(i);
    const cv::Vec2f* nn = numerator_.ptr<cv::Vec2f>(i);
    for (int j = 0; j < n; ++j) {
      // lambda keeps the quotient finite where the denominator is near zero. The product below is
      // a plain complex one, because the numerator already contains the conjugate.
      const float a = static_cast<float>(1.0 / (static_cast<double>(d[j]) + cfg_.lambda));
      r[j][0] += (nn[j][0] * x[j][0] - nn[j][1] * x[j][1]) * a;
      r[j][1] += (nn[j][0] * x[j][1] + nn[j][1] * x[j][0]) * a;
    }
  }
  cv::Mat response;
  FeatureImageDFT(R, response, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
  cv::Point best;
  cv::minMaxLoc(response, nullptr, nullptr, nullptr, &best);
  // The factor is relative to the scale just sampled, so it accumulates. With 33 scales a peak at
  // column 16 changes nothing, and column 15 enlarges by 2 percent.
  current_scale_ *= scale_factors_.at<float>(0, best.x);
  if (current_scale_ < min_scale_) {
    current_scale_ = min_scale_;
  } else if (current_scale_ > max_scale_) {
    current_scale_ = max_scale_;
  }
  // Derived from the base size and not from the last result, so rounding errors don't build up
  // over frames.
  return cv::Size(static_cast<int>(std::round(current_scale_ * base_target_size_.width)),
                  static_cast<int>(std::round(current_scale_ * base_target_size_.height)));
}

}  // namespace vxt
