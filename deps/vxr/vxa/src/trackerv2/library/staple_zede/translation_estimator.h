#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

#include "trackerv2/library/staple_zede/hog_exactor.h"
#include "trackerv2/operations/auto_buffer.h"

namespace vxt_zede {

struct TranslationCfg {
  double lambda = 0.001;
  double learning_rate = 0.01;
  double output_sigma_factor = 0.0625;
  // Each channel divided by its own energy instead of the summed one.
  bool per_channel_denominator = false;
  // Pixel area of the normalised background patch (read by the tracker).
  int normalized_area = 22500;
  // Capacity of the normalised matrices.
  cv::Size max_size = cv::Size(160, 160);
  int feature_type = CF_HIST8_SECTOR;
  int cell_size = 4;
};

// Multi-channel correlation filter over the cells of the normalised
// background patch, learned in the Fourier domain. Every matrix is a view
// onto a buffer sized at Initialize for max_size.
//
// Calling order: Initialize, Update(first = true), then Track and
// Update(first = false) in turn.
class TranslationEstimator {
 public:
  explicit TranslationEstimator(const TranslationCfg& cfg) : cfg_(cfg) {}
  TranslationEstimator(const TranslationEstimator&) = delete;
  TranslationEstimator& operator=(const TranslationEstimator&) = delete;

  void Initialize(const cv::Size& norm_bg_size, const cv::Size& norm_target_size, const cv::Size& norm_delta_size);
  // The response of norm_delta_size, peaking at its centre when the target
  // has not moved; shares the estimator's storage until the next call.
  cv::Mat Track(const cv::Mat& patch);
  void Update(const cv::Mat& patch, bool first_frame);

  void CalculateHannWindow(cv::Mat& window);
  void GenerateGaussianResponse(cv::Mat& label, double sigma);
  void CropFilterResponse(const cv::Mat& response, cv::Mat& cropped);
  cv::Mat GetFilterResponse(const cv::Mat& response);

  int feature_len() const { return feature_len_; }
  const cv::Size& cf_size() const { return cf_size_; }
  cv::Size cropped_size() const { return cropped_response_.size(); }

 private:
  void ExtractFeatures(const cv::Mat& patch);

  TranslationCfg cfg_;
  HogExactor hog_;
  int feature_len_ = 1;
  cv::Size cf_size_;
  cv::Size norm_target_size_;
  cv::Size norm_delta_size_;

  std::vector<cv::Mat> features_, features_complex_, spectra_, numerator_, denominator_, filter_, new_numerator_,
      new_denominator_;
  cv::Mat summed_, inverse_, response_, gray_, resized_, window_, label_, label_dft_;
  cv::Mat cropped_response_;
  cv::Mat resized_response_;

  vxa::AutoIncBuffer scratch_;
  vxa::AutoIncBuffer features_buf_, features_complex_buf_, spectra_buf_, numerator_buf_, denominator_buf_,
      filter_buf_, new_numerator_buf_, new_denominator_buf_;
  vxa::AutoIncBuffer summed_buf_, inverse_buf_, response_buf_, gray_buf_, resized_buf_, window_buf_, label_buf_,
      label_dft_buf_, cropped_buf_, resized_response_buf_;
};

}  // namespace vxt_zede
