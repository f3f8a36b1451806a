#pragma once

#include <opencv2/core/mat.hpp>

#include "trackerv2/library/cf_kit/feature_maps.h"

namespace vxt {

struct ScaleCfg {
  CfFeatureType feature_type = kFeatureHOG;
  int cell_size = 4;
  double learning_rate = 0.025;
  double sigma_factor = 0.25;
  int num_scales = 33;
  double model_factor = 1.0;
  double scale_step = 1.02;
  // Largest pixel area of a scale sample.
  double model_max_area = 512.0;
  double lambda = 0.001;
};

// One-dimensional correlation filter across a ladder of candidate scales.
class ScaleEstimator {
 public:
  explicit ScaleEstimator(const ScaleCfg& cfg) : cfg_(cfg) {}
  // 0, or 34 when the scale sample would be smaller than a cell.
  int Initialize(const cv::Size& target, const cv::Size& norm_target, const cv::Size& bg, const cv::Mat& image);
  // D x num_scales complex features, one column per scale.
  void ExactFeatureMap(const cv::Mat& image, const cv::Point_<float>& centre, cv::Mat& out);
  void Update(const cv::Mat& image, const cv::Point_<float>& centre, bool first);
  // The new target size in image pixels.
  cv::Size Estimate(const cv::Mat& image, const cv::Point_<float>& centre);

  float current_scale() const { return current_scale_; }
  float min_scale() const { return min_scale_; }
  float max_scale() const { return max_scale_; }
  const cv::Size& model_size() const { return model_size_; }

 private:
  ScaleCfg cfg_;
  double model_scale_ = 0.0;
  float current_scale_ = 1.0f;
  cv::Mat window_;
  cv::Mat scale_factors_;
  cv::Size model_size_;
  float min_scale_ = 0.0f;
  float max_scale_ = 0.0f;
  cv::Size base_target_size_;
  cv::Mat label_dft_;
  cv::Mat denominator_;
  cv::Mat numerator_;
};

}  // namespace vxt
