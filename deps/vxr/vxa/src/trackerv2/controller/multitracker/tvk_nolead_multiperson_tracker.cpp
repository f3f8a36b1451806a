#include "trackerv2/controller/multitracker/tvk_nolead_multiperson_tracker.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

#include "detector/object_class.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/longtermtracker/box_kalman_filter.h"
#include "trackerv2/controller/multitracker/hungarian_match.h"
#include "trackerv2/controller/multitracker/tvk_head_mot.h"
#include "trackerv2/tracker_config.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// The ears of the pose landmarks: their midpoint stands for the person in
// the point suppression.
constexpr size_t kNlLeftEar = 3;
constexpr size_t kNlRightEar = 4;
constexpr float kNlPersonThreshold = 0.3f;
constexpr float kNlHeadThreshold = 0.1f;
constexpr float kNlSuppressionRadius = 16.0f;
// Cost cells start here; a pair is taken only below kNlAcceptBelow.
constexpr float kNlCellStart = 5.0f;
constexpr float kNlAcceptBelow = 3.0f;

// Left, top, right and bottom edges of a union under construction.
struct NlUnion {
  bool any = false;
  double left = 0, top = 0, right = 0, bottom = 0;
  void Add(const cv::Rect2d& b) {
    if (!any) {
      left = b.x, top = b.y, right = b.x + b.width, bottom = b.y + b.height;
      any = true;
      return;
    }
    left = std::min(left, b.x), top = std::min(top, b.y);
    right = std::max(right, b.x + b.width), bottom = std::max(bottom, b.y + b.height);
  }
  cv::Rect2d Box() const { return any ? cv::Rect2d(left, top, right - left, bottom - top) : cv::Rect2d(); }
};

bool NlLive(const HeadTrackSequence* t) {
  return t != nullptr && (t->status_ == HeadTrackSequence::kTracked || t->status_ == HeadTrackSequence::kMissed);
}

bool NlMissed(const HeadTrackSequence* t) { return t != nullptr && t->status_ == HeadTrackSequence::kMissed; }

}  // namespace

TvkNoLeadMultiPersonTracker::TvkNoLeadMultiPersonTracker() { active_counts_.max_load_factor(1.0f); }

TvkNoLeadMultiPersonTracker::~TvkNoLeadMultiPersonTracker() = default;

cv::Rect2d TvkNoLeadMultiPersonTracker::CentredBox(const cv::Size& frame) {
  const float w = static_cast<float>(frame.width);
  const float h = static_cast<float>(frame.height);
  return {static_cast<double>(static_cast<float>(frame.width / 2) - w / 8.0f),
          static_cast<double>(static_cast<float>(frame.height / 2) - h / 8.0f), static_cast<double>(w / 4.0f),
          static_cast<double>(h / 4.0f)};
}

bool TvkNoLeadMultiPersonTracker::SmoothingOn() const { return config_ && config_->use_box_smoothing_ && box_filter_; }

int TvkNoLeadMultiPersonTracker::Init(const cv::Mat& img, long long timestamp, const cv::Rect_<double>&,
                                      std::string label) {
  if (label != kPersonTarget) {
    VXA_LOGE("TvkNoLeadMultiPersonTracker:Init match target class failed");
    return kNoLeadBadLabel;
  }
  tracked_boxes_.clear();
  person_detections_.clear();
  head_detections_.clear();
  active_counts_.clear();
  lead_id_ = -1;
  current_timestamp_ = timestamp;
  last_seen_timestamp_ = timestamp;
  frame_count_ = 0;
  target_position_ = CentredBox(img.size());
  if (SmoothingOn()) target_position_ = box_filter_->Init(target_position_);
  // Counts every head track the head tracker already holds once; none can
  // be active with the counts just cleared.
  UpdateTrackedBoxes(img, true);
  status_ = kNoLeadTracking;
  return status_;
}

int TvkNoLeadMultiPersonTracker::Update(const cv::Mat& img, long long timestamp, const cv::Rect_<double>&) {
  current_timestamp_ = timestamp;
  ++frame_count_;
  const bool even = frame_count_ % 2 == 0;
  if (even) {
    UpdateVirtualHeadDetection(img);
  } else if (!UpdateHeadDetection(img, kNlHeadThreshold)) {
    VXA_LOGE("TvkLeadMultiPersonTracker::Update update head detection failed.\n");
  }
  if (head_mot_) {
    head_mot_->Update(head_detections_, static_cast<int>(frame_count_));
  } else {
    VXA_LOGE("TvkNoLeadMultiPersonTracker::Update: no head tracker to follow the heads with.\n");
  }
  UpdateTrackedBoxes(img, even);
  if (tracked_boxes_.empty()) {
    // Nobody to frame: the empty union is no box, and feeding it to the
    // smoothing filter would only be refused there; the filter keeps the
    // last framing for when people come back.
    target_position_ = CentredBox(img.size());
    status_ = current_timestamp_ - last_seen_timestamp_ > static_cast<int64_t>(config_ ? config_->lost_timeout_ : 0)
                  ? kNoLeadLongLost
                  : kNoLeadLost;
  } else {
    target_position_ = GetMergeTrackedBox(cv::Size());
    target_position_ = MergeTrackedBoxProcess(target_position_);
    last_seen_timestamp_ = current_timestamp_;
    status_ = kNoLeadTracking;
  }
  return status_;
}

cv::Rect_<double> TvkNoLeadMultiPersonTracker::GetTargetPosition() { return target_position_; }

bool TvkNoLeadMultiPersonTracker::CheckActiveTrack(const HeadTrackSequence* track, bool count) {
  if (track == nullptr) return false;
  if (count) {
    int& n = active_counts_[track->track_id_];
    if (NlLive(track)) {
      ++n;
    } else if (n < active_frames_) {
      n = 0;
    }
  }
  const auto it = active_counts_.find(track->track_id_);
  return it != active_counts_.end() && it->second >= active_frames_;
}

void TvkNoLeadMultiPersonTracker::UpdateTrackedBoxes(const cv::Mat&, bool) {
  tracked_boxes_.clear();
  if (!head_mot_) return;
  const std::vector<HeadTrackSequence*>& tracks = head_mot_->GetActiveTracks();
  auto entry_of = [](const HeadTrackSequence* t) {
    TrackedBox b;
    b.head_box = t->history_.back().filtered_box;
    b.framing_box = t->history_.back().measured_box;
    b.label = kHeadTarget;
    b.track_id = t->track_id_;
    b.is_valid = true;
    b.is_target = true;
    b.head_visible = true;
    b.is_lead = false;
    b.status = kTrackingTracked;
    return b;
  };
  for (const HeadTrackSequence* t : tracks) {
    if (!NlLive(t) || t->history_.empty()) continue;
    if (CheckActiveTrack(t, true)) tracked_boxes_.push_back(entry_of(t));
  }
  // A missed track is counted again here, so it becomes active sooner; its
  // second entry carries the miss state.
  for (const HeadTrackSequence* t : tracks) {
    if (!NlMissed(t) || t->history_.empty()) continue;
    if (!CheckActiveTrack(t, true)) continue;
    TrackedBox b = entry_of(t);
    b.is_target = t->miss_count_ < miss_limit_;
    b.status = t->miss_count_ >= miss_limit_ ? kTrackingLost : kTrackingTracked;
    tracked_boxes_.push_back(b);
  }
}

cv::Rect2d TvkNoLeadMultiPersonTracker::GetMergeTrackedBox(const cv::Size&) const {
  NlUnion u;
  for (const TrackedBox& b : tracked_boxes_) u.Add(b.framing_box);
  return u.Box();
}

cv::Rect2d TvkNoLeadMultiPersonTracker::MergeTrackedBoxProcess(const cv::Rect2d& box) {
  if (!SmoothingOn()) return box;
  return box_filter_->Update(box);
}

bool TvkNoLeadMultiPersonTracker::UpdatePersonDetection(const cv::Mat& img, float threshold) {
  person_detections_.clear();
  std::vector<ObjectDetection> found;
  const int rc = person_detector_ ? person_detector_->Detect(img, found, true) : 1;
  if (rc != 0) {
    VXA_LOGE("TvkMultiPlaneProcessor::UpdatePersonDetection: failed to detect person from image.\n");
    return false;
  }
  std::vector<ObjectDetection> taken;
  std::vector<cv::Point2f> points;
  std::vector<float> scores;
  for (ObjectDetection& d : found) {
    if (d.label != kPersonTarget || d.score < threshold) continue;
    // The keypoint count is the model's: a person without the ear landmarks
    // is placed at the middle of its box rather than read past its list.
    if (d.keypoints.size() > kNlRightEar) {
      points.push_back((d.keypoints[kNlLeftEar] + d.keypoints[kNlRightEar]) * 0.5f);
    } else {
      points.emplace_back(static_cast<float>(d.box.x + d.box.width / 2), static_cast<float>(d.box.y + d.box.height / 2));
    }
    scores.push_back(d.score);
    taken.push_back(std::move(d));
  }
  std::vector<int> kept;
  NMSPoints(points, scores, 0.0f, kNlSuppressionRadius, kept);
  person_detections_.reserve(kept.size());
  for (int k : kept) person_detections_.push_back(std::move(taken[static_cast<size_t>(k)]));
  return true;
}

bool TvkNoLeadMultiPersonTracker::UpdateHeadDetection(const cv::Mat& img, float threshold) {
  cv::Rect crop;
  if (HeadCropOn()) {
    NlUnion u;
    for (const ObjectDetection& p : person_detections_) u.Add(p.box);
    crop = HeadCropAroundUnion(u.Box(), img.size());
  }
  return DetectHeads(img, crop, threshold, "TvkNoLeadMultiPersonTracker");
}

void TvkNoLeadMultiPersonTracker::UpdateVirtualHeadDetection(const cv::Mat& img) {
  head_detections_.clear();
  if (!UpdatePersonDetection(img, kNlPersonThreshold)) {
    VXA_LOGE("TvkNoLeadMultiPersonTracker::UpdateVirtualHeadDetection update person detections failed.\n");
    return;
  }
  // Landmark head boxes (A) and the person boxes they came from (B), in the
  // order of the made head detections.
  std::vector<cv::Rect2d> landmark_boxes;
  std::vector<cv::Rect2d> person_boxes;
  for (const ObjectDetection& p : person_detections_) {
    cv::Rect2d head;
    if (!CheckHeadFromLandmarks(p) || !GetHeadBoxFromLandmarks(p, head)) continue;
    ObjectDetection v;
    v.class_id = 0;
    v.label = kHeadTarget;
    v.score = p.score;
    v.box = head;
    head_detections_.push_back(std::move(v));
    landmark_boxes.push_back(head);
    person_boxes.push_back(p.box);
  }
  if (head_detections_.empty() || !head_mot_) return;

  // The head tracks as they stand before this frame's update; an active
  // missed track stands twice.
  std::vector<cv::Rect2d> track_boxes;
  const std::vector<HeadTrackSequence*>& tracks = head_mot_->GetActiveTracks();
  for (const HeadTrackSequence* t : tracks) {
    if (NlLive(t) && !t->history_.empty() && CheckActiveTrack(t, false)) {
      track_boxes.push_back(t->history_.back().measured_box);
    }
  }
  for (const HeadTrackSequence* t : tracks) {
    if (NlMissed(t) && !t->history_.empty() && (CheckActiveTrack(t, false) || t->miss_count_ >= miss_limit_)) {
      track_boxes.push_back(t->history_.back().measured_box);
    }
  }
  if (track_boxes.empty()) return;

  const size_t rows = head_detections_.size();
  const size_t cols = track_boxes.size();
  std::vector<std::vector<float>> cost(rows, std::vector<float>(cols, kNlCellStart));
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < cols; ++c) {
      const float i = static_cast<float>(BoxUtil::IOU(landmark_boxes[r], track_boxes[c]));
      const float a = static_cast<float>(BoxUtil::IOA(track_boxes[c], person_boxes[r]));
      const float score = i + (i > match_iou_thr_ ? 2.0f : 0.0f) + (a > match_ioa_thr_ ? a + 1.0f : 0.0f);
      cost[r][c] = kNlCellStart - score;
    }
  }
  std::vector<int> assignment;
  HungarianAlgorithm().Solve(cost, assignment);
  for (size_t r = 0; r < rows && r < assignment.size(); ++r) {
    const int c = assignment[r];
    if (c < 0 || static_cast<size_t>(c) >= cols) continue;
    if (!(cost[r][static_cast<size_t>(c)] < kNlAcceptBelow - match_epsilon_)) continue;
    ObjectDetection& v = head_detections_[r];
    const cv::Rect2d& t = track_boxes[static_cast<size_t>(c)];
    const double cx = v.box.x + v.box.width / 2, cy = v.box.y + v.box.height / 2;
    const double w = std::abs(t.width), h = std::abs(t.height);
    v.box = cv::Rect2d(cx - w / 2, cy - h / 2, w, h);
    v.attribute = kVirtualDetection;
  }
}

}  // namespace vxa
