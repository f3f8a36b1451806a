#pragma once

#include <cstdint>
#include <opencv2/core/types.hpp>
#include <string>

#include "trackerv2/controller/multitracker/tvk_multiplane_tracker.h"

namespace vxa {

// Frames a group of people around one chosen person, the lead. Init takes
// the lead's head box and finds the person track whose head lies in it;
// every Update then runs the cheap head step or, every few frames, the
// person step (person detection on a crop around the targets, association
// of the detections with the target tracks, person multi-object update,
// identity keeping for lost targets). The target position is one box that
// holds the heads of every framed person with the lead kept inside a central
// band of the frame, smoothed over time when configured.
//
// The owner fills the shared members of the base (configuration, detectors,
// multi-object trackers, smoothing filter, target-id set, head records)
// before Init.
class TvkLeadMultiPersonTracker : public TvkMultiPlaneProcessor {
 public:
  // Results of Init and Update.
  static constexpr int kLeadTracked = 0;
  static constexpr int kInputRefused = 1;
  // Init: no person track holds the head box; Update: the lead has been
  // lost for longer than the lost timeout.
  static constexpr int kLeadNotFound = 2;
  // Update: the lead is lost, for at most the lost timeout.
  static constexpr int kLeadLost = 3;

  TvkLeadMultiPersonTracker();
  ~TvkLeadMultiPersonTracker() override;

  // Configuration files are not read by this tracker: always 5.
  int SetParameter(const std::string& key, const std::string& value) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  // `box` is not used.
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override;

  // Person detections at or above `threshold`, on a square crop around the
  // target tracks when the detection crop switch is on (growing while a
  // target stays lost), thinned so that no two ear midpoints lie within 16
  // pixels. False when the detector failed (then there are none).
  bool UpdatePersonDetection(const cv::Mat& image, float threshold) override;
  // The box holding every target's head with the lead kept `lead margin`
  // away from the frame's edges; the centred box of the frame when there is
  // no target.
  cv::Rect2d GetMergeTrackedBox(const cv::Size& frame) const override;
  // The box through the smoothing filter when smoothing is on.
  cv::Rect2d MergeTrackedBoxProcess(const cv::Rect2d& box) override;

  // The person step: detections, their assignment to the target tracks,
  // the person multi-object update with the assigned detections first, the
  // removal of stale non-target tracks and of new tracks started where a
  // lost target is searched for. False when detection failed (then the
  // multi-object tracker is not updated).
  bool UpdatePersonMot(const cv::Mat& image);

  // The box of a quarter of the frame's width and height about its centre.
  static cv::Rect2d CentredBox(const cv::Size& frame);

  cv::Rect2d lead_head_box_;
  cv::Rect2d lead_person_box_;
  cv::Rect2d merged_box_;
  // Search-region scale of a lost target at no misses and at the miss
  // limit.
  float search_scale_start_;
  float search_scale_limit_;
  // Association bonuses: above this overlap, above this size ratio.
  float overlap_bonus_thr_;
  float size_bonus_thr_;
  // A new track this far inside a lost target's search region is removed.
  float search_overlap_thr_;
  // Smallest score of a detection not assigned to a target.
  float other_person_score_thr_;
  // Most misses of a target that still gets a search region.
  int search_miss_limit_;
  // Misses from which a lost target no longer widens the detection crop.
  int crop_miss_limit_;
  int64_t current_timestamp_ = 0;
  int64_t last_active_timestamp_ = 0;
  int64_t last_person_step_timestamp_ = 0;
  int64_t last_merge_timestamp_ = 0;
  // Person steps since Init: the frame index of the person multi-object
  // tracker.
  int64_t person_step_count_ = 0;
  // Consecutive person steps with a lost target.
  int64_t crop_growth_count_ = 0;
  int status_ = 0;

  // The search regions of the last person step, one per recently lost
  // target.
  const std::vector<cv::Rect2d>& SearchRegions() const { return search_regions_; }

  // The debug picture of the person step ("mot and detection").
  void SetDebugView(bool on) { debug_view_ = on; }

 private:
  bool SharedObjectsSet() const;
  void DrawPersonStep(const cv::Mat& image, const std::vector<ObjectDetection>& handed_on) const;

  std::vector<cv::Rect2d> search_regions_;
};

}  // namespace vxa
