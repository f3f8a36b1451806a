#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>
#include <vector>

#include "trackerv2/library/staple_zede/colour_estimator.h"
#include "trackerv2/library/staple_zede/scale_estimator.h"
#include "trackerv2/library/staple_zede/translation_estimator.h"
#include "trackerv2/operations/auto_buffer.h"
#include "trackerv2/tracker_algorithm.h"

namespace vxt_zede {

struct StapleCfg {
  TranslationCfg translation;
  bool scale_enabled = true;
  ScaleCfg scale;
  // Weight of the colour response in the merge; 0 or less: no colour model.
  double colour_weight = 0.3;
  ColourCfg colour;
  bool verbose = false;
};

// Staple tracker in fixed memory: a correlation filter on 8-sector
// gradient histograms (or grey levels), a colour-histogram foreground
// model and a scale filter, merged into one response whose peak moves the
// target and whose APCE is the score. Every working matrix is a view onto a
// buffer sized at Init, so a tracking step allocates nothing once the
// buffers have their working sizes. The models learn only after a
// successful step.
class StapleTrackerZede : public vxa::TrackerAlgorithm {
 public:
  StapleTrackerZede();
  explicit StapleTrackerZede(const StapleCfg& cfg);
  ~StapleTrackerZede() override;

  // 0; 1 for a refused input.
  int Init(const cv::Mat& image, const cv::Rect_<double>& box) override;
  // Track, then learn from the new position; a refused input returns 1
  // and learns nothing.
  int Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result,
             float& score) override;
  // Moves the target and re-sizes the estimators; the normalised sizes stay.
  int ReInit(const cv::Mat& image, const cv::Rect_<double>& box) override;

  // One step without learning: 0, or 1 for a refused input.
  int Track(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score);
  void ModelUpdate(const cv::Mat& image, bool first_frame);
  void InitAllAreas(const cv::Rect_<double>& box);
  // 0, or 34 (logged) for an empty image or a box outside it.
  int CheckInput(const cv::Mat& image, const cv::Rect_<double>& box) const;

  const StapleCfg& cfg() const { return cfg_; }
  const cv::Point2f& center() const { return center_; }
  const cv::Size& target_size() const { return target_size_; }
  const cv::Size& bg_size() const { return bg_size_; }
  double area_scale() const { return area_scale_; }
  const cv::Size& norm_bg_size() const { return norm_bg_size_; }
  const cv::Size& norm_target_size() const { return norm_target_size_; }
  const cv::Size& norm_delta_size() const { return norm_delta_size_; }
  const cv::Size& norm_search_size() const { return norm_search_size_; }
  bool has_scale_estimator() const { return scale_estimator_ != nullptr; }
  float peak_value() const { return peak_value_; }
  float apce() const { return apce_; }
  const cv::Mat& response() const { return response_; }

 private:
  void SetBackground();
  void SampleScalePatches(const cv::Mat& image);

  StapleCfg cfg_;
  cv::Point2f center_;
  cv::Size target_size_;
  cv::Size bg_size_;
  double area_scale_ = 0.0;
  cv::Size norm_bg_size_;
  cv::Size norm_target_size_;
  cv::Size norm_delta_size_;
  cv::Size norm_search_size_;
  std::unique_ptr<ColourEstimator> colour_estimator_;
  std::unique_ptr<TranslationEstimator> translation_estimator_;
  std::unique_ptr<ScaleEstimator> scale_estimator_;
  cv::Mat translation_patch_, colour_patch_, training_patch_, response_;
  std::vector<cv::Mat> scale_patches_;
  vxa::AutoIncBuffer translation_patch_buf_, colour_patch_buf_, training_patch_buf_, response_buf_,
      scale_patches_buf_;
  vxa::AutoIncBuffer scratch_;
  float peak_value_ = 0.0f;
  float apce_ = 0.0f;
};

}  // namespace vxt_zede
