#pragma once

#include <opencv2/core/mat.hpp>

#include "trackerv2/operations/auto_buffer.h"

namespace vxt_zede {

struct ColourCfg {
  double inner_padding = 0.2;
  // bin_count must be 2^bin_bits, bin_bits at most 5.
  int bin_bits = 5;
  int bin_count = 32;
  double learning_rate = 0.04;
  // Capacity of the likelihood, integral and response matrices.
  cv::Size max_size = cv::Size(160, 160);
};

// Colour histograms of the target's foreground and of its background; a
// search patch becomes, for every placement of the normalised target in it,
// the mean probability that its pixels are foreground.
class ColourEstimator {
 public:
  explicit ColourEstimator(const ColourCfg& cfg) : cfg_(cfg) {}
  ColourEstimator(const ColourEstimator&) = delete;
  ColourEstimator& operator=(const ColourEstimator&) = delete;

  // Sizes the working matrices; histograms are created the first time only
  // and survive later calls.
  void Initialize(const cv::Size& target_size, const cv::Size& bg_size, const cv::Size& norm_bg_size,
                  const cv::Size& norm_search_size, const cv::Size& norm_target_size);
  void UpdateScale(const cv::Size& target_size, const cv::Size& bg_size);
  // patch: 8-bit BGR of norm_bg_size.
  void Update(const cv::Mat& patch, bool first_frame);
  void UpdateHistModel(const cv::Mat& patch, double rate, bool first_frame);
  void CalculateHist(const cv::Mat& patch, const cv::Rect& fg_rect, const cv::Rect& target_rect, cv::Mat& fg_counts,
                     cv::Mat& bg_counts);
  // patch: 8-bit BGR of norm_search_size; the response shares the
  // estimator's storage until the next call.
  cv::Mat Track(const cv::Mat& patch);
  void GetCenterLikelihood(const cv::Mat& likelihood, cv::Mat& response);

  const cv::Size& fg_size() const { return fg_size_; }
  const cv::Mat& fg_hist() const { return fg_hist_; }
  const cv::Mat& bg_hist() const { return bg_hist_; }
  const cv::Mat& likelihood() const { return likelihood_; }

 private:
  void DeriveForeground();

  ColourCfg cfg_;
  cv::Size target_size_, fg_size_, bg_size_;
  cv::Size norm_bg_size_, norm_search_size_, norm_target_size_;
  cv::Mat bg_hist_, fg_hist_, fg_counts_, bg_counts_;
  cv::Mat likelihood_, integral_, response_;
  vxa::AutoIncBuffer likelihood_buf_, integral_buf_, response_buf_;
};

// Peak of a non-empty continuous float response (the first maximum in
// row-major order), its value and the average peak-to-correlation energy
// (max - min)^2 / mean((v - min)^2).
void CalcAPCE(const cv::Mat& response, cv::Point& peak, float& peak_value, float& apce);

}  // namespace vxt_zede
