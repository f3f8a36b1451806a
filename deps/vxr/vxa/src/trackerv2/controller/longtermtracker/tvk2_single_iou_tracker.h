#pragma once

#include <cstdint>
#include <opencv2/core/types.hpp>
#include <vector>

#include "detector/detector.h"

namespace vxa {

// Follows one target by box overlap alone: each update matches the
// detection that overlaps the last matched box most, keeps a short history
// of matches and notes whether any match was crowded by other detections.
// The owner reads the fields directly and may set `stopped_` to silence it.
class Tvk2SingleIouTracker {
 public:
  Tvk2SingleIouTracker(float iou_thresh, int max_miss);

  // Restarts on a box; a box without area stops the tracker instead.
  void Reset(const cv::Rect2d& box);
  // One step with the frame's detections and the owner's frame number.
  void Update(const std::vector<ObjectDetection>& detections, int frame);

  // Intersection over union; a pair without a positive union is logged and
  // gives 0.
  static double LocalIOU(const cv::Rect2d& a, const cv::Rect2d& b);

  float iou_thresh_;
  int32_t max_miss_;
  int32_t miss_count_ = 0;
  int32_t last_match_frame_ = 0;
  int32_t frame_ = 0;
  int32_t history_len_ = 10;
  float crowd_thresh_ = 1.16f;
  cv::Rect2d init_box_;
  std::vector<ObjectDetection> history_;  // oldest first
  bool alone_ = true;
  std::vector<bool> crowd_history_;  // oldest first
  int32_t stopped_ = 0;
};

}  // namespace vxa
