/*
 * Follows one box by taking, from each frame's detections, the one that overlaps the last accepted
 * box most. Reset seeds the history and Update appends to it, so the back of the history is both
 * the newest result and the next reference. A miss leaves that reference where it was, and once
 * too many misses come in a row, Update only stores the frame number until a Reset.
 */
#include "trackerv2/controller/longtermtracker/tvk2_single_iou_tracker.h"

#include <algorithm>

#include "util/vxa_log.h"

namespace vxa {

Tvk2SingleIouTracker::Tvk2SingleIouTracker(float iou_thresh, int max_miss)
    : iou_thresh_(iou_thresh), max_miss_(max_miss) {}

double Tvk2SingleIouTracker::LocalIOU(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  const double inter = (w > 0 && h > 0) ? w * h : 0.0;
  const double uni = a.width * a.height + b.width * b.height - inter;
  if (!(uni > 0)) {
    VXA_LOGE("Non-positive union area in Tvk2SingleIouTracker::LocalIOU");
    return 0.0;
  }
  const double iou = inter / uni;
  if (inter < 0 || iou < 0) VXA_LOGE("Got negative values in Tvk2SingleIouTracker::LocalIOU");
  return iou;
}

void Tvk2SingleIouTracker::Reset(const cv::Rect2d& box) {
  miss_count_ = 0;
  last_match_frame_ = 0;
  frame_ = 0;
  history_.clear();
  crowd_history_.clear();
  alone_ = true;
  stopped_ = 0;
  // The negated comparisons also catch a NaN width or height.
  if (!(box.width > 0) || !(box.height > 0)) {
    stopped_ = 1;
    return;
  }
  init_box_ = box;
  ObjectDetection seed;
  seed.box = box;
  seed.score = -1.0f;
  history_.push_back(seed);
}

void Tvk2SingleIouTracker::Update(const std::vector<ObjectDetection>& detections, int frame) {
  frame_ = frame;
  // Without a Reset there is nothing to follow.
  if (stopped_ != 0 || miss_count_ > max_miss_ || history_.empty()) return;

  const cv::Rect2d reference = history_.back().box;
  const ObjectDetection* best = nullptr;
  double best_iou = 0.0;
  for (const ObjectDetection& d : detections) {
    const double iou = LocalIOU(d.box, reference);
    if (best == nullptr || iou > best_iou) {
      best = &d;
      best_iou = iou;
    }
  }
  // With a limit of 2, the third miss in a row makes the count 3 and the guard above ends the
  // search.
  if (best == nullptr || best_iou < static_cast<double>(iou_thresh_)) {
    ++miss_count_;
    return;
  }

  miss_count_ = 0;
  history_.push_back(*best);
  last_match_frame_ = frame;
  if (static_cast<int>(history_.size()) > history_len_) history_.erase(history_.begin());

  double crowd = 0.0;
  // The match is summed with itself too, which adds 1, so at the default 1.16 the other detections
  // must together overlap it by more than 0.16.
  for (const ObjectDetection& d : detections) crowd += LocalIOU(best->box, d.box);
  const bool crowded = crowd > static_cast<double>(crowd_thresh_);
  crowd_history_.push_back(crowded);
  if (static_cast<int>(crowd_history_.size()) > history_len_) crowd_history_.erase(crowd_history_.begin());
  if (alone_ && crowded) alone_ = false;
}

}  // namespace vxa
