/*
 * Learns a correlation filter for a target's appearance and uses it to find how far the target has
 * shifted in a new patch. Initialize sizes the buffers and prepares the window and the label
 * spectrum, and must run first. Update then turns a patch into spectra and blends them into a
 * numerator and denominator per channel, and Track divides these into a filter, applies it to a
 * new patch and returns the centre of the response. Both go through ExtractFeatures and overwrite
 * the same feature and spectrum buffers, so neither can rely on what the other left there.
 */
#include "trackerv2/library/staple_zede/translation_estimator.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "trackerv2/operations/arr_ops.h"
#include "trackerv2/operations/patch_dft.h"
#include "trackerv2/operations/resize_patch.h"

namespace vxt_zede {

namespace {

bool TranslationUsesHog(int type) {
  return type == 11 || (type >= 13 && type <= 16) || (type >= 21 && type <= 26) || type == 31 || type == 32;
}

// Rounds an even length down, so 20 and 19 both give 19. An odd crop has one middle cell, which
// stands for no shift.
int TranslationOdd(int n) { return n % 2 == 1 ? n : n - 1; }

}  // namespace

// Must be called again whenever the sizes change, since the window, the label and its spectrum
// depend on them. The filter model gets no values here; they come from the first Update.
void TranslationEstimator::Initialize(const cv::Size& norm_bg_size, const cv::Size& norm_target_size,
                                      const cv::Size& norm_delta_size) {
  const int cell = std::max(cfg_.cell_size, 1);
  // The grid counts whole cells and drops the remainder: 178x127 pixels with a cell of 4 gives
  // 44x31.
  cf_size_ = cv::Size(norm_bg_size.width / cell, norm_bg_size.height / cell);
  norm_target_size_ = norm_target_size;
  norm_delta_size_ = norm_delta_size;
  feature_len_ = 1;
  if (cfg_.feature_type >= 11) {
    hog_.Create(norm_bg_size, static_cast<CfFeatureType>(cfg_.feature_type));
    feature_len_ = hog_.GetOutFeatLen();
  }
  const cv::Size cap(cfg_.max_size.width / cell, cfg_.max_size.height / cell);
  const int k = feature_len_;
  vxa::CreateMatArrFixSize(features_, cf_size_, CV_32F, k, cap, features_buf_);
  vxa::CreateMatArrFixSize(features_complex_, cf_size_, CV_32FC2, k, cap, features_complex_buf_);
  vxa::CreateMatArrFixSize(spectra_, cf_size_, CV_32FC2, k, cap, spectra_buf_);
  vxa::CreateMatArrFixSize(numerator_, cf_size_, CV_32FC2, k, cap, numerator_buf_);
  vxa::CreateMatArrFixSize(denominator_, cf_size_, CV_32F, k, cap, denominator_buf_);
  vxa::CreateMatArrFixSize(filter_, cf_size_, CV_32FC2, k, cap, filter_buf_);
  vxa::CreateMatArrFixSize(new_numerator_, cf_size_, CV_32FC2, k, cap, new_numerator_buf_);
  vxa::CreateMatArrFixSize(new_denominator_, cf_size_, CV_32F, k, cap, new_denominator_buf_);
  vxa::CreateMatFixSize(summed_, cf_size_, CV_32FC2, cap, summed_buf_);
  vxa::CreateMatFixSize(inverse_, cf_size_, CV_32FC2, cap, inverse_buf_);
  vxa::CreateMatFixSize(response_, cf_size_, CV_32F, cap, response_buf_);
  vxa::CreateMatFixSize(gray_, cf_size_, CV_8U, cap, gray_buf_);
  vxa::CreateMatFixSize(resized_, cf_size_, CV_8UC3, cap, resized_buf_);
  vxa::CreateMatFixSize(window_, cf_size_, CV_32F, cap, window_buf_);
  vxa::CreateMatFixSize(label_, cf_size_, CV_32FC2, cap, label_buf_);
  vxa::CreateMatFixSize(label_dft_, cf_size_, CV_32FC2, cap, label_dft_buf_);
  const cv::Size crop(TranslationOdd(norm_delta_size.width / cell), TranslationOdd(norm_delta_size.height / cell));
  vxa::CreateMatFixSize(cropped_response_, crop, CV_32F, cap, cropped_buf_);
  vxa::CreateMatFixSize(resized_response_, norm_delta_size, CV_32F, cfg_.max_size, resized_response_buf_);
  scratch_.IncreaseTo(16384);

  CalculateHannWindow(window_);
  // Sigma follows the geometric mean of the target's sides and is divided by the cell because the
  // label is laid out in cells, not pixels.
  const double sigma =
      std::sqrt(static_cast<double>(norm_target_size.width) * norm_target_size.height) * cfg_.output_sigma_factor /
      cell;
  GenerateGaussianResponse(label_, sigma);
  vxa::PatchDftForwCV(label_, label_dft_, scratch_, 0);
}

void TranslationEstimator::CalculateHannWindow(cv::Mat& m) {
  auto hann = [](int j, int n) {
    // A length of 1 would divide by zero, so it gets full weight. For n = 5 the weights are 0,
    // 0.5, 1, 0.5, 0.
    return n <= 1 ? 1.0f : static_cast<float>(0.5 * (1.0 - std::cos(2.0 * CV_PI * j / (n - 1))));
  };
  for (int y = 0; y < m.rows; ++y) {
    const float hy = hann(y, m.rows);
    float* row = m.ptr<float>(y);
    for (int x = 0; x < m.cols; ++x) row[x] = hy * hann(x, m.cols);
  }
}

// Writes a Gaussian whose peak wraps round to the last row and column instead of sitting in the
// middle. With 44 rows half_r is 21, so j = 21 gives ky = 0 and r = 43, while j = 22 lands on row
// 0. CropFilterResponse relies on this same offset; change one and the other must follow. Only the
// real channel is written, the imaginary one staying zero.
void TranslationEstimator::GenerateGaussianResponse(cv::Mat& y, double sigma) {
  y.setTo(cv::Scalar::all(0));
  const float f = static_cast<float>(1.0 / (2.0 * sigma * sigma));
  const int rows = y.rows;
  const int cols = y.cols;
  const int half_r = (rows - 1) / 2;
  const int half_c = (cols - 1) / 2;
  for (int j = 0; j < rows; ++j) {
    const int ky = j - half_r;
    const int r = (rows + ky - 1) % rows;
    cv::Vec2f* row = y.ptr<cv::Vec2f>(r);
    for (int i = 0; i < cols; ++i) {
      const int kx = i - half_c;
      const int c = (cols + kx - 1) % cols;
      const float d = static_cast<float>(kx * kx) + static_cast<float>(ky * ky);
      row[c][0] = std::exp(-d * f);
    }
  }
}

void TranslationEstimator::ExtractFeatures(const cv::Mat& patch) {
  // Buffers are walked as n consecutive elements from their first pointer, so they must have no
  // gaps between rows.
  const int n = cf_size_.area();
  if (cfg_.feature_type == CF_GRAY) {
    vxa::ResizeImage(patch, resized_, scratch_);
    vxa::ArrBgrToGray(resized_.data, gray_.data, n);
    vxa::ArrToNormalizeFeat(gray_.data, features_[0].ptr<float>(), 1.0f / 255.0f, 0.5f, n);
  } else if (TranslationUsesHog(cfg_.feature_type)) {
    hog_.ExactFeatureSlice(patch, features_);
  }
  for (int k = 0; k < feature_len_; ++k) {
    float* f = features_[static_cast<size_t>(k)].ptr<float>();
    // The DFT treats the patch as periodic; fading the borders to zero keeps the jump between
    // opposite edges from showing up as false detail.
    vxa::ArrMulArrFloat32(window_.ptr<float>(), f, n);
    vxa::ArrRealToComplex(f, features_complex_[static_cast<size_t>(k)].ptr<float>(), n);
    vxa::PatchDftForwCV(features_complex_[static_cast<size_t>(k)], spectra_[static_cast<size_t>(k)], scratch_, 0);
  }
}

// Needs a model from an earlier Update and leaves that model unchanged. The returned matrix shares
// a member buffer, so the next call overwrites it; clone it to keep it longer.
cv::Mat TranslationEstimator::Track(const cv::Mat& patch) {
  ExtractFeatures(patch);
  const int n = cf_size_.area();
  // With one channel the shared sum equals the channel's own denominator, so the summing is
  // skipped.
  const bool own = feature_len_ == 1 || cfg_.per_channel_denominator;
  if (!own) {
    // One denominator shared by every channel: the summed energy.
    float* shared = new_denominator_[0].ptr<float>();
    // The sum borrows new_denominator_[0] as scratch space, which is harmless because Update
    // rewrites that buffer before reading it. Channel energies of 2, 3 and 5 give 10 for every
    // channel.
    for (int i = 0; i < n; ++i) {
      float d = 0.0f;
      for (int k = 0; k < feature_len_; ++k) d += denominator_[static_cast<size_t>(k)].ptr<float>()[i];
      shared[i] = d;
    }
  }
  cv::Vec2f* s = summed_.ptr<cv::Vec2f>();
  for (int i = 0; i < n; ++i) s[i] = cv::Vec2f(0, 0);
  for (int k = 0; k < feature_len_; ++k) {
    const cv::Vec2f* a = numerator_[static_cast<size_t>(k)].ptr<cv::Vec2f>();
    const float* b = denominator_[static_cast<size_t>(k)].ptr<float>();
    cv::Vec2f* w = filter_[static_cast<size_t>(k)].ptr<cv::Vec2f>();
    const cv::Vec2f* x = spectra_[static_cast<size_t>(k)].ptr<cv::Vec2f>();
    if (own) {
      for (int i = 0; i < n; ++i) {
        // Lambda keeps the quotient bounded at frequencies where the patch had almost no energy.
        const double d = static_cast<double>(b[i]) + cfg_.lambda;
        w[i] = cv::Vec2f(static_cast<float>(a[i][0] / d), static_cast<float>(a[i][1] / d));
      }
    } else {
      const float* shared = new_denominator_[0].ptr<float>();
      for (int i = 0; i < n; ++i) {
        const float d = static_cast<float>(cfg_.lambda) + shared[i];
        w[i] = cv::Vec2f(a[i][0] / d, a[i][1] / d);
      }
    }
    // Since the numerator is conj(y) x, a patch equal to the learned one gives y|x|² / (|x|² +
    // lambda) for a single channel, close to the label itself, so the peak falls where the label
    // has it.
    for (int i = 0; i < n; ++i) {
      // conj(w) x x
      s[i][0] += w[i][0] * x[i][0] + w[i][1] * x[i][1];
      s[i][1] += w[i][0] * x[i][1] - w[i][1] * x[i][0];
    }
  }
  vxa::PatchDftInvCV(summed_, inverse_, scratch_, 0);
  vxa::ArrComplexToReal(inverse_.ptr<float>(), response_.ptr<float>(), n);
  return GetFilterResponse(response_);
}

// The crop has one value per cell, so larger cells are stretched back to norm_delta_size: a 19x19
// crop at cell 4 becomes 77x77. At cell size 1 the crop is already in pixels.
cv::Mat TranslationEstimator::GetFilterResponse(const cv::Mat& response) {
  CropFilterResponse(response, cropped_response_);
  if (cfg_.cell_size >= 2) {
    vxa::ResizeImage(cropped_response_, resized_response_, scratch_);
    return resized_response_;
  }
  return cropped_response_;
}

void TranslationEstimator::CropFilterResponse(const cv::Mat& in, cv::Mat& out) {
  const int half_c = out.cols / 2;
  const int half_r = out.rows / 2;
  for (int y = 0; y < out.rows; ++y) {
    // The middle output row reads the last input row, where the label peaks. With 44 rows in and
    // 19 out, y = 0 reads row 34, y = 9 row 43 and y = 10 wraps to row 0. The second modulo keeps
    // the index from going negative if the crop is larger than the input.
    const int r = (((in.rows - half_r - 1 + y) % in.rows) + in.rows) % in.rows;
    const float* src = in.ptr<float>(r);
    float* dst = out.ptr<float>(y);
    for (int x = 0; x < out.cols; ++x) {
      const int c = (((in.cols - half_c - 1 + x) % in.cols) + in.cols) % in.cols;
      dst[x] = src[c];
    }
  }
}

// The first call after Initialize must pass first_frame as true, because blending needs an
// existing model.
void TranslationEstimator::Update(const cv::Mat& patch, bool first_frame) {
  ExtractFeatures(patch);
  const int n = cf_size_.area();
  // The same factor scales numerator and denominator, so it cancels in their quotient except
  // against lambda, whose strength therefore depends on it.
  const float g = 1.0f / static_cast<float>(n);
  const cv::Vec2f* y = label_dft_.ptr<cv::Vec2f>();
  for (int k = 0; k < feature_len_; ++k) {
    const cv::Vec2f* x = spectra_[static_cast<size_t>(k)].ptr<cv::Vec2f>();
    cv::Vec2f* a = new_numerator_[static_cast<size_t>(k)].ptr<cv::Vec2f>();
    float* b = new_denominator_[static_cast<size_t>(k)].ptr<float>();
    for (int i = 0; i < n; ++i) {
      // conj(y) x x x g
      a[i][0] = (y[i][0] * x[i][0] + y[i][1] * x[i][1]) * g;
      a[i][1] = (y[i][0] * x[i][1] - y[i][1] * x[i][0]) * g;
      b[i] = (x[i][0] * x[i][0] + x[i][1] * x[i][1]) * g;
    }
    if (first_frame) {
      new_numerator_[static_cast<size_t>(k)].copyTo(numerator_[static_cast<size_t>(k)]);
      new_denominator_[static_cast<size_t>(k)].copyTo(denominator_[static_cast<size_t>(k)]);
    } else {
      // The two weights add up to 1, so repeated blending does not change the model's overall
      // scale; a rate of 0.1 keeps 0.9 of the old model.
      const float keep = static_cast<float>(1.0 - cfg_.learning_rate);
      const float rate = static_cast<float>(cfg_.learning_rate);
      // Complex values are blended as plain floats, two per cell, hence the length of 2 * n.
      vxa::ArrLinearUpdate(reinterpret_cast<const float*>(a), keep, rate,
                           numerator_[static_cast<size_t>(k)].ptr<float>(), 2 * n);
      vxa::ArrLinearUpdate(b, keep, rate, denominator_[static_cast<size_t>(k)].ptr<float>(), n);
    }
  }
}

}  // namespace vxt_zede
