#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

#include "trackerv2/library/staple_zede/hog_exactor.h"
#include "trackerv2/operations/auto_buffer.h"
#include "trackerv2/operations/patch_dft.h"

namespace vxt_zede {

struct ScaleCfg {
  int feature_type = CF_HIST8_SECTOR;
  int cell_size = 4;
  double learning_rate = 0.025;
  double sigma_factor = 0.25;
  int num_scales = 32;
  double model_factor = 1.0;
  double scale_step = 1.02;
  double lambda = 0.001;
  // Largest pixel area of a scale sample.
  double model_max_area = 512.0;
  // Bounds of a scale sample, for sizing the fixed buffers.
  int max_patch_width = 32;
  int max_patch_height = 16;
};

// One-dimensional correlation filter across a ladder of scales around the
// current target size, evaluated with the row transforms. The caller samples
// one patch per scale (GetScalePatchSizeN, resampled to GetFeatPatchSize).
//
// Calling order: Initialize, Update(first = true), then Estimate and
// Update(first = false) in turn.
class ScaleEstimator {
 public:
  explicit ScaleEstimator(const ScaleCfg& cfg);
  ~ScaleEstimator();
  ScaleEstimator(const ScaleEstimator&) = delete;
  ScaleEstimator& operator=(const ScaleEstimator&) = delete;

  void Initialize(const cv::Size& target_size, const cv::Size& model_base_size, const cv::Size& context_size,
                  const cv::Mat& image);
  cv::Size GetFeatPatchSize() const;
  cv::Size GetScalePatchSizeN(int i) const;
  void Update(const std::vector<cv::Mat>& patches, bool first);
  cv::Size Estimate(const std::vector<cv::Mat>& patches);
  void ExactFeatureMapBGR(const std::vector<cv::Mat>& patches, cv::Mat& feature_map);
  void ExactFeatureMapHOG(const std::vector<cv::Mat>& patches, cv::Mat& feature_map);

  float current_scale() const { return current_scale_; }
  float min_scale() const { return min_scale_; }
  float max_scale() const { return max_scale_; }
  const cv::Size& model_size() const { return model_size_; }
  int feature_len() const { return feature_len_; }
  const cv::Mat& window() const { return window_; }
  const cv::Mat& scale_factors() const { return scale_factors_; }
  const cv::Mat& label_spectrum() const { return label_dft_; }
  // Real parts of the last Estimate's response.
  const cv::Mat& response() const { return response_; }

 private:
  void Features(const std::vector<cv::Mat>& patches);

  ScaleCfg cfg_;
  HogExactor hog_;
  int hog_channels_ = 0;
  double model_factor_ = 0.0;
  float current_scale_ = 1.0f;
  cv::Mat window_;
  cv::Mat scale_factors_;
  cv::Size model_size_;
  float min_scale_ = 0.0f;
  float max_scale_ = 0.0f;
  cv::Size base_target_size_;
  cv::Mat label_dft_;
  cv::Mat feature_spectrum_;
  cv::Mat denominator_;
  cv::Mat numerator_;
  cv::Mat new_denominator_;
  cv::Mat new_numerator_;
  cv::Mat response_spectrum_;
  cv::Mat response_;
  cv::Mat feature_map_;
  cv::Mat hog_scratch_;
  int feature_len_ = 0;
  vxa::Ne10CtxFFT fft_{};
  vxa::AutoIncBuffer hog_buf_;
  vxa::AutoIncBuffer map_buf_;
  vxa::AutoIncBuffer spectrum_buf_;
  vxa::AutoIncBuffer new_num_buf_;
};

}  // namespace vxt_zede
