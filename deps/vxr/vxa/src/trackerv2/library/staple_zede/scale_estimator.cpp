/*
 * Tracks the size of a target with a one-dimensional correlation filter along a row of scales. The
 * caller cuts one patch per scale, sized by GetScalePatchSizeN and brought to GetFeatPatchSize,
 * and passes them in index order. Features turns them into a windowed matrix with one row per
 * feature and one column per scale and transforms each row. Update learns a numerator and
 * denominator from that spectrum, and Estimate applies them and moves current_scale_. Initialize
 * comes first, then Update with first set, before any Estimate.
 */
#include "trackerv2/library/staple_zede/scale_estimator.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "trackerv2/operations/arr_ops.h"

namespace vxt_zede {

namespace {

// The numbers are CfFeatureType values.
bool ScaleUsesHog(int type) {
  switch (type) {
    case 12: case 13: case 14: case 15: case 16:
    case 21: case 22: case 23: case 24: case 25: case 26:
    case 31: case 32:
      return true;
    default:
      return false;
  }
}

float ScaleRoundHalfAway(float v) { return std::round(v); }

}  // namespace

ScaleEstimator::ScaleEstimator(const ScaleCfg& cfg) : cfg_(cfg) {}

// Frees the transform context that Initialize creates at most once per object.
ScaleEstimator::~ScaleEstimator() { vxa::ReleaseNe10DftCtx(&fft_); }

// Starts a new target and may be called again for another one. The sides of target_size and
// context_size must not be zero, as they are divisors below.
void ScaleEstimator::Initialize(const cv::Size& target_size, const cv::Size& model_base_size,
                                const cv::Size& context_size, const cv::Mat& image) {
  const int n = cfg_.num_scales;
  // Window, factors, label and transform context depend only on cfg_, so they are built on the
  // first call and kept for later targets.
  if (label_dft_.empty()) {
    window_.create(1, n, CV_32F);
    for (int i = 0; i < n; ++i) {
      // Both forms peak at index ceil(n / 2) - 1, the entry with scale factor 1. For n = 1 the odd
      // form divides 0 by 0, so the weight is replaced by 1.
      const double w = (n % 2 == 1) ? 0.5 * (1.0 - std::cos(2.0 * CV_PI * i / (n - 1)))
                                    : 0.5 * (1.0 - std::cos(2.0 * CV_PI * (i + 1) / n));
      window_.at<float>(0, i) = static_cast<float>(n == 1 ? 1.0 : w);
    }
    scale_factors_.create(1, n, CV_32F);
    // With n = 33 the centre is 17: index 16 has factor 1, index 0 has step^16 and index 32 has
    // step^-16. A step above 1 thus orders the scales from large to small.
    const double centre = std::ceil(n * 0.5);
    for (int i = 0; i < n; ++i) {
      scale_factors_.at<float>(0, i) = static_cast<float>(std::pow(cfg_.scale_step, centre - (i + 1)));
    }
    new_denominator_ = cv::Mat::zeros(1, n, CV_32F);
    response_spectrum_ = cv::Mat::zeros(1, n, CV_32FC2);
    response_ = cv::Mat::zeros(1, n, CV_32FC2);
    cv::Mat label = cv::Mat::zeros(1, n, CV_32FC2);
    const float sigma = static_cast<float>(cfg_.sigma_factor * std::sqrt(static_cast<double>(n)));
    const float sigma2 = sigma * sigma;
    // The desired response is a Gaussian with its peak of 1 at the factor-1 index, so the filter
    // learns to answer "unchanged" for patches cut at the current scale.
    for (int i = 0; i < n; ++i) {
      const float s = static_cast<float>(i + 1) - static_cast<float>(centre);
      const float s2 = s * s;
      label.at<cv::Vec2f>(0, i)[0] = static_cast<float>(std::exp(-0.5 * static_cast<double>(s2) / sigma2));
    }
    label_dft_ = cv::Mat::zeros(1, n, CV_32FC2);
    vxa::CreateNe10DftCtx(n, &fft_);
    vxa::DftForwNe10(label, label_dft_, &fft_);
  }

  current_scale_ = 1.0f;
  base_target_size_ = target_size;
  const int area = model_base_size.width * model_base_size.height;
  // Limits the pixels of the model while keeping its aspect ratio. A 64 x 64 base with a limit of
  // 1024 gets sqrt(1024 / 4096) = 0.5 and becomes 32 x 32.
  if (cfg_.model_factor * cfg_.model_factor * area > cfg_.model_max_area) {
    model_factor_ = std::sqrt(cfg_.model_max_area / area);
  } else {
    model_factor_ = cfg_.model_factor;
  }
  model_size_ = cv::Size(static_cast<int>(std::floor(model_factor_ * model_base_size.width)),
                         static_cast<int>(std::floor(model_factor_ * model_base_size.height)));

  const int cell = std::max(cfg_.cell_size, 1);
  int capacity = 0;
  if (cfg_.feature_type >= 11) {
    // This Create fixes the HOG cell size at 4, so cfg_.cell_size has to be 4 as well for
    // feature_len_ to match what ExactFeatureStack writes.
    hog_.Create(model_size_, static_cast<CfFeatureType>(cfg_.feature_type));
    hog_channels_ = hog_.GetOutFeatLen();
    feature_len_ = hog_channels_ * (model_size_.width / cell) * (model_size_.height / cell);
    // Capacities come from the configured limits and not from this target, whose feature_len_ may
    // be smaller.
    capacity = hog_channels_ * (cfg_.max_patch_width / cell) * (cfg_.max_patch_height / cell);
    vxa::CreateMatFixSize(hog_scratch_, cv::Size(feature_len_, 1), CV_32F, cv::Size(capacity, 1), hog_buf_);
  } else {
    feature_len_ = 3 * (model_size_.width / cell) * (model_size_.height / cell);
    capacity = static_cast<int>(3 * cfg_.model_max_area);
  }
  // One row per feature and n complex columns, so a transform along the rows runs over the scales.
  vxa::CreateMatFixSize(feature_map_, cv::Size(n, feature_len_), CV_32FC2, cv::Size(n, capacity), map_buf_);
  vxa::CreateMatFixSize(feature_spectrum_, cv::Size(n, feature_len_), CV_32FC2, cv::Size(n, capacity),
                        spectrum_buf_);
  vxa::CreateMatFixSize(new_numerator_, cv::Size(n, feature_len_), CV_32FC2, cv::Size(n, capacity), new_num_buf_);

  const double ln_step = std::log(cfg_.scale_step);
  // At this scale the shorter context side is 5 pixels. Rounding the exponent up keeps the limit
  // from falling below it: context 100 x 50 and step 1.02 give 0.1, exponent -116 and a minimum
  // near 0.1006.
  const double small = std::max(5.0 / context_size.width, 5.0 / context_size.height);
  min_scale_ = static_cast<float>(std::pow(cfg_.scale_step, std::ceil(std::log(small) / ln_step)));
  // The largest scale at which the target still fits into the image, rounded down to a whole power
  // of the step.
  const float big = std::log(std::min(static_cast<float>(image.rows) / static_cast<float>(target_size.height),
                                      static_cast<float>(image.cols) / static_cast<float>(target_size.width)));
  max_scale_ = static_cast<float>(std::pow(cfg_.scale_step, std::floor(big / ln_step)));
}

// HOG types need full-resolution patches, since HogExactor does the reduction to cells. Otherwise
// one pixel stands for one cell.
cv::Size ScaleEstimator::GetFeatPatchSize() const {
  if (cfg_.feature_type >= 11) return model_size_;
  const int cell = std::max(cfg_.cell_size, 1);
  return cv::Size(model_size_.width / cell, model_size_.height / cell);
}

// Depends on current_scale_, which Estimate changes, so sizes for a following Update have to be
// asked for again.
cv::Size ScaleEstimator::GetScalePatchSizeN(int i) const {
  const float f = scale_factors_.at<float>(0, i);
  return cv::Size(static_cast<int>(std::floor(static_cast<float>(base_target_size_.width) * current_scale_ * f)),
                  static_cast<int>(std::floor(current_scale_ * static_cast<float>(base_target_size_.height) * f)));
}

// Needs n patches of model_size_. hog_scratch_ is reused for each patch, and s stays valid because
// ExactFeatureStack writes into the existing data.
void ScaleEstimator::ExactFeatureMapHOG(const std::vector<cv::Mat>& patches, cv::Mat& feature_map) {
  const int n = cfg_.num_scales;
  const float* w = window_.ptr<float>();
  const float* s = hog_scratch_.ptr<float>();
  for (int i = 0; i < n; ++i) {
    hog_.ExactFeatureStack(patches[static_cast<size_t>(i)], hog_scratch_);
    for (int j = 0; j < feature_len_; ++j) feature_map.ptr<cv::Vec2f>(j)[i][0] = s[j] * w[i];
  }
}

void ScaleEstimator::ExactFeatureMapBGR(const std::vector<cv::Mat>& patches, cv::Mat& feature_map) {
  const int n = cfg_.num_scales;
  const float* w = window_.ptr<float>();
  for (int i = 0; i < n; ++i) {
    const cv::Mat& p = patches[static_cast<size_t>(i)];
    const uint8_t* b = p.data;
    // Maps a byte to w * (b / 255 - 0.5): with w = 1, 0 becomes -0.5 and 255 becomes 0.5. Centring
    // lowers the constant part before the transform.
    const float scale = w[i] / 255.0f;
    const float offset = w[i] * -0.5f;
    // Keeps a patch with fewer values than feature_len_ from being read past its end.
    const int count = std::min(feature_len_, static_cast<int>(p.total() * p.channels()));
    for (int j = 0; j < count; ++j) feature_map.ptr<cv::Vec2f>(j)[i][0] = scale * b[j] + offset;
  }
}

// Leaves the result in feature_spectrum_, which the next call of Update or Estimate overwrites.
void ScaleEstimator::Features(const std::vector<cv::Mat>& patches) {
  if (ScaleUsesHog(cfg_.feature_type)) {
    ExactFeatureMapHOG(patches, feature_map_);
  } else if (cfg_.feature_type == CF_BGR) {
    ExactFeatureMapBGR(patches, feature_map_);
  }
  vxa::DftForwNe10(feature_map_, feature_spectrum_, &fft_);
}

// After each Initialize the first call must set first, because feature_len_ may have changed while
// numerator_ still has the size of the previous target.
void ScaleEstimator::Update(const std::vector<cv::Mat>& patches, bool first) {
  const int n = cfg_.num_scales;
  Features(patches);
  float* den = new_denominator_.ptr<float>();
  // The denominator is summed over all features, leaving one real value per scale frequency, so it
  // has to start from zero. The numerator is assigned and needs no clearing.
  std::fill(den, den + n, 0.0f);
  const cv::Vec2f* y = label_dft_.ptr<cv::Vec2f>();
  for (int j = 0; j < feature_len_; ++j) {
    const cv::Vec2f* s = feature_spectrum_.ptr<cv::Vec2f>(j);
    cv::Vec2f* num = new_numerator_.ptr<cv::Vec2f>(j);
    for (int i = 0; i < n; ++i) {
      // label x conj(spectrum)
      num[i][0] = y[i][0] * s[i][0] + y[i][1] * s[i][1];
      num[i][1] = y[i][1] * s[i][0] - y[i][0] * s[i][1];
      den[i] += s[i][0] * s[i][0] + s[i][1] * s[i][1];
    }
  }
  if (first) {
    // Clones are needed because the new_ matrices are overwritten by the next Update.
    denominator_ = new_denominator_.clone();
    numerator_ = new_numerator_.clone();
    return;
  }
  // The two weights add up to 1, so a higher learning rate gives the old model less influence.
  const float keep = static_cast<float>(1.0 - cfg_.learning_rate);
  const float rate = static_cast<float>(cfg_.learning_rate);
  vxa::ArrLinearUpdate(new_denominator_.ptr<float>(), keep, rate, denominator_.ptr<float>(), n);
  // Two floats per complex value, hence the factor 2.
  vxa::ArrLinearUpdate(new_numerator_.ptr<float>(), keep, rate, numerator_.ptr<float>(), 2 * n * feature_len_);
}

// Returns the new target size and stores the chosen scale, so a repeated call with the same
// patches would apply the change again.
cv::Size ScaleEstimator::Estimate(const std::vector<cv::Mat>& patches) {
  const int n = cfg_.num_scales;
  Features(patches);
  cv::Vec2f* r = response_spectrum_.ptr<cv::Vec2f>();
  for (int i = 0; i < n; ++i) r[i] = cv::Vec2f(0, 0);
  for (int j = 0; j < feature_len_; ++j) {
    const cv::Vec2f* a = numerator_.ptr<cv::Vec2f>(j);
    const cv::Vec2f* s = feature_spectrum_.ptr<cv::Vec2f>(j);
    for (int i = 0; i < n; ++i) {
      // A plain complex product: the conjugate is already part of the numerator from Update.
      r[i][0] += a[i][0] * s[i][0] - a[i][1] * s[i][1];
      r[i][1] += a[i][0] * s[i][1] + a[i][1] * s[i][0];
    }
  }
  const float* den = denominator_.ptr<float>();
  for (int i = 0; i < n; ++i) {
    // lambda keeps the quotient bounded at frequencies where the denominator is close to zero.
    const float g = static_cast<float>(1.0 / (static_cast<double>(den[i]) + cfg_.lambda));
    r[i][0] *= g;
    r[i][1] *= g;
  }
  vxa::DftInvNe10(response_spectrum_, response_, &fft_);
  const cv::Vec2f* resp = response_.ptr<cv::Vec2f>();
  int best = 0;
  float lowest = resp[0][0];
  for (int i = 1; i < n; ++i) {
    // The strict comparison lets the lower index win a tie.
    if (resp[i][0] > resp[best][0]) best = i;
    lowest = std::min(lowest, resp[i][0]);
  }
  // A flat response (a model too thin for one whole cell has no features)
  // says nothing about the scale; taken literally, its first entry would
  // pick the largest scale on every frame.
  if (resp[best][0] == lowest) best = (n + 1) / 2 - 1;
  // The factor is relative to the scale the patches were cut at, so changes multiply up from frame
  // to frame. The limits are stored too, so the next patches start from the clamped value.
  current_scale_ *= scale_factors_.at<float>(0, best);
  if (current_scale_ < min_scale_) {
    current_scale_ = min_scale_;
  } else if (current_scale_ > max_scale_) {
    current_scale_ = max_scale_;
  }
  // Computed from the base size each time, so rounding does not build up. A 40 x 30 base at scale
  // 1.02 gives 40.8 x 30.6, returned as 41 x 31.
  return cv::Size(
      static_cast<int>(ScaleRoundHalfAway(static_cast<float>(base_target_size_.width) * current_scale_)),
      static_cast<int>(ScaleRoundHalfAway(static_cast<float>(base_target_size_.height) * current_scale_)));
}

}  // namespace vxt_zede
