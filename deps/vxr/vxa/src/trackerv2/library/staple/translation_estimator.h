#pragma once

#include <functional>
#include <opencv2/core/mat.hpp>
#include <vector>

#include "trackerv2/library/cf_kit/feature_maps.h"

namespace vxt {

struct TranslationCfg {
  double lambda = 0.001;
  double learning_rate = 0.01;
  double output_sigma_factor = 0.0625;
  // Each channel divided by its own energy instead of the summed one.
  bool per_channel_denominator = false;
  CfFeatureCfg features;
};

// Normalised background size -> normalised target size, response size.
using TargetSizeFn = std::function<void(const cv::Size&, cv::Size&, cv::Size&)>;

// Multi-channel correlation filter over the feature maps of the normalised
// background patch, learned in the Fourier domain.
class TranslationEstimator {
 public:
  explicit TranslationEstimator(const TranslationCfg& cfg) : cfg_(cfg) {}
  // 0, or 34 for a negative filter size or colour names without a table.
  int Initialize(const cv::Size& norm_bg, const TargetSizeFn& target_size);
  // The response, norm_delta_size x norm_delta_size, peaking at its centre
  // when the target has not moved.
  cv::Mat Track(const cv::Mat& patch);
  void Update(const cv::Mat& patch, bool first);

 private:
  void Spectra(const cv::Mat& patch, std::vector<cv::Mat>& X) const;

  TranslationCfg cfg_;
  cv::Size cf_size_;
  cv::Size norm_target_size_;
  cv::Size norm_delta_size_;
  cv::Mat window_;
  cv::Mat label_dft_;
  std::vector<cv::Mat> numerator_;
  std::vector<cv::Mat> denominator_;
};

}  // namespace vxt
