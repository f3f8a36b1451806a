#pragma once

#include <opencv2/core/mat.hpp>

namespace vxt {

struct ColourCfg {
  // Part of the target, by its mean side, left out of the foreground.
  double inner_padding = 0.2;
  int bin_count = 32;
  double learning_rate = 0.04;
};

// Foreground and background colour histograms of the normalised background
// patch, and the per-placement foreground likelihood they give.
class ColourEstimator {
 public:
  explicit ColourEstimator(const ColourCfg& cfg) : cfg_(cfg) {}
  // 0, or 34 when the foreground would have no width or height.
  int Initialize(const cv::Size& target, const cv::Size& bg, const cv::Size& norm_bg);
  void Update(const cv::Mat& patch, bool first);
  void UpdateHistModel(const cv::Mat& patch, double rate, bool first);
  // Mean foreground probability of every `size` window of the patch.
  cv::Mat Track(const cv::Mat& patch, const cv::Size& size);
  void GetColourMap(const cv::Mat& patch, cv::Mat& map) const;
  void GetCenterLikelihood(const cv::Mat& map, const cv::Size& size, cv::Mat& out) const;

  const cv::Size& fg_size() const { return fg_size_; }

 private:
  ColourCfg cfg_;
  cv::Size target_size_;
  cv::Size fg_size_;
  cv::Size bg_size_;
  cv::Size norm_bg_size_;
  cv::Mat bg_hist_;
  cv::Mat fg_hist_;
};

}  // namespace vxt
