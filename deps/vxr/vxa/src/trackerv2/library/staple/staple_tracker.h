#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>

#include "trackerv2/library/cf_kit/cf_confidence.h"
#include "trackerv2/library/staple/colour_estimator.h"
#include "trackerv2/library/staple/scale_estimator.h"
#include "trackerv2/library/staple/translation_estimator.h"
#include "trackerv2/tracker_algorithm.h"

namespace vxt {

struct StapleCfg {
  // Pixel area the background patch is resampled to.
  int normalized_area = 22500;
  TranslationCfg translation;
  bool scale_enabled = true;
  ScaleCfg scale;
  // Weight of the colour response in the merged response.
  double colour_weight = 0.3;
  ColourCfg colour;
};

// Correlation-filter tracker: a filter on grey and HOG features merged with
// a colour-histogram likelihood moves the centre, then a scale filter
// re-estimates the size. Every Update learns from the frame it tracked.
class StapleTrackerv2 : public vxa::TrackerAlgorithm {
 public:
  StapleTrackerv2();
  explicit StapleTrackerv2(const StapleCfg& cfg);
  ~StapleTrackerv2() override;

  static StapleCfg DefaultStapleCfg();

  // 0; 1 for a refused input; 34 when an estimator refuses the box.
  int Init(const cv::Mat& image, const cv::Rect_<double>& box) override;
  // Track, then learn; a refused input returns 1 and learns nothing.
  int Update(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result,
             float& score) override;
  int ReInit(const cv::Mat& image, const cv::Rect_<double>& box) override;

  // One step without learning: 0, or 1 for a refused input.
  int Track(const cv::Mat& image, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score);
  void UpdateModel(const cv::Mat& image) { ModelUpdate(image, false); }
  void ModelUpdate(const cv::Mat& image, bool first);
  void MergeResponses(const cv::Mat& cf_response, const cv::Mat& colour_response, cv::Mat& merged) const;
  void InitAllAreas(const cv::Rect_<double>& box);
  static void GetTargetSizeFromBg(const cv::Size& norm_bg, cv::Size& norm_target, cv::Size& norm_delta);

  // The normalised target with a third of its margin, centred in the patch
  // of the latest tracked frame (learnt from or not).
  cv::Size GetImageSampleSize() const;
  void GetLastImageSample(cv::Mat& out) const;

  int CheckInput(const cv::Mat& image, const cv::Rect_<double>& box) const;

  const cv::Point2f& center() const { return center_; }
  const cv::Size& target_size() const { return target_size_; }
  const cv::Size& bg_size() const { return bg_size_; }
  double area_scale() const { return area_scale_; }
  const cv::Size& norm_bg_size() const { return norm_bg_size_; }
  const cv::Size& norm_target_size() const { return norm_target_size_; }
  const cv::Size& norm_search_size() const { return norm_search_size_; }
  bool has_scale_estimator() const { return scale_estimator_ != nullptr; }
  const ColourEstimator& colour_estimator() const { return *colour_estimator_; }
  // The gate that decides which tracked frames the models learn from.
  CfConfidence& confidence() { return confidence_; }

 private:
  void SetBackground();

  StapleCfg cfg_;
  cv::Point2f center_;
  cv::Size target_size_;
  cv::Size bg_size_;
  double area_scale_ = 0.0;
  cv::Size norm_bg_size_;
  cv::Size norm_target_size_;
  cv::Size norm_search_size_;
  cv::Mat last_sample_;
  std::unique_ptr<ColourEstimator> colour_estimator_;
  std::unique_ptr<TranslationEstimator> translation_estimator_;
  std::unique_ptr<ScaleEstimator> scale_estimator_;
  CfConfidence confidence_;
};

}  // namespace vxt
