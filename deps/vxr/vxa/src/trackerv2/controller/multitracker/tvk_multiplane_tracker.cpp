/*
 * Keeps one head record per person track and turns tracks, pose landmarks and head detections into
 * the list of tracked boxes. UpdateTrackedBoxes works in one of two ways: the landmark pass
 * creates records and moves them by pose, while the detection pass only matches existing records
 * to head_detections_, which DetectHeads must have filled beforehand. Both passes feed a record's
 * filter and choose what to report from its visibility. WatchHeadBoxDetections then looks closely
 * at targets that have gone unmatched, using the match counters the detection pass maintains. The
 * records, target ids and person tracker are reached through pointers that may be unset, so most
 * steps check them first.
 */
#include "trackerv2/controller/multitracker/tvk_multiplane_tracker.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <opencv2/core.hpp>
#include <queue>
#include <utility>

#include "detector/object_class.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/multitracker/hungarian_match.h"
#include "trackerv2/controller/multitracker/multiperson_config_check.h"
#include "trackerv2/controller/multitracker/tvk_person_mot.h"
#include "trackerv2/tracker_config.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// The landmarks this family reads: the nose, the two ears (their midpoint is
// the head centre, their distance its width) and the two shoulders.
constexpr size_t kNoseLandmark = 0;
constexpr size_t kLeftEarLandmark = 3;
constexpr size_t kRightEarLandmark = 4;
constexpr size_t kLeftShoulderLandmark = 5;
constexpr size_t kRightShoulderLandmark = 6;
constexpr size_t kHeadLandmarkCount = 7;

// The left and top edges belong to the box, the right and bottom edges do not: x = 10 with width 5
// holds 10 and 14.9 but not 15. A box without width or height holds no point.
bool MpPointInBox(const cv::Rect2d& box, double px, double py) {
  return box.x <= px && px < box.x + box.width && box.y <= py && py < box.y + box.height;
}

cv::Rect2d MpBoxAbout(double cx, double cy, double w, double h) { return {cx - w / 2, cy - h / 2, w, h}; }

// Callers must make sure that n is above zero and that at least n scores exist; neither is checked
// here.
float MpMeanOfFirst(const std::vector<float>& scores, size_t n) {
  float sum = 0.0f;
  for (size_t i = 0; i < n; ++i) sum += scores[i];
  return sum / static_cast<float>(n);
}

// A crop between two pairs of corners, taken to the nearest integers, inside
// the image; empty when it has no width or height.
cv::Rect MpRoundedCrop(double left, double right, double top, double bottom, const cv::Size& image) {
  // The corners may come in either order. Values are rounded before they are limited to the image,
  // and in the default rounding mode a half goes to the even neighbour: 2.5 becomes 2 and 3.5
  // becomes 4.
  const double x0 = std::max(0.0, std::nearbyint(std::min(left, right)));
  const double x1 = std::min(static_cast<double>(image.width), std::nearbyint(std::max(left, right)));
  const double y0 = std::max(0.0, std::nearbyint(std::min(top, bottom)));
  const double y1 = std::min(static_cast<double>(image.height), std::nearbyint(std::max(top, bottom)));
  // Also catches a crop wholly outside the image: edges 700 and 800 in an image 640 wide become
  // 700 and 640, a negative width.
  if (x1 - x0 < 1.0 || y1 - y0 < 1.0) return {};
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

}  // namespace

// ---- head records ----

TvkMultiPlaneTracker::HeadInfo::HeadInfo(const mot_frame::TrackPtr& person, int count, const cv::Rect2d& head,
                                         float filter_param)
    : track(person), landmark_miss_count(count), measured_box(head) {
  filter.SetSystemDefaultParam(1.0f);
  filter.SetSystemDefaultParam(filter_param);
  // The first box enters the filter as it is, without ClampToPerson; the limits apply from the
  // first UpdateHeadBox on.
  smooth_box = filter.Init(head);
}

// Both limits are taken from the person's width, the height included, and the centre stays put.
// For a person 200 wide, a head of 10 x 300 becomes 20 x 200. Without a track the width counts as
// 0 and the box shrinks to its centre point.
cv::Rect2d TvkMultiPlaneTracker::HeadInfo::ClampToPerson(const cv::Rect2d& box) const {
  const double lw = track ? track->GetLocation().width : 0.0;
  const double w = std::min(std::max(box.width, 0.1 * lw), lw);
  const double h = std::min(std::max(box.height, 0.12 * lw), lw);
  return MpBoxAbout(box.x + box.width / 2, box.y + box.height / 2, w, h);
}

void TvkMultiPlaneTracker::HeadInfo::UpdateHeadBox(const cv::Rect2d& box, TrackingPublicStatus new_status,
                                                   bool store_status) {
  measured_box = ClampToPerson(box);
  if (new_status == kTrackingTracked) {
    // A head that comes back after being lost or ended may be far from where the filter left it,
    // so the filter starts afresh on the new box. Otherwise each update is one prediction followed
    // by one correction, in that order.
    if (status == kTrackingEnded || status == kTrackingLost) {
      smooth_box = filter.Init(measured_box);
    } else {
      filter.Propagate();
      smooth_box = filter.Update(measured_box);
    }
  } else if (new_status == kTrackingLost) {
    // With nothing measured, the smoothed box moves by prediction alone. For an ended head neither
    // branch runs and the smoothed box stays where it was.
    smooth_box = filter.Propagate();
  }
  // With store_status false the stored status stays as it was, and it is still what picks the
  // branch at the next call.
  if (store_status) status = new_status;
}

// ---- base ----

TvkMultiPlaneTracker::TvkMultiPlaneTracker()
    : match_epsilon_(0.000001f),
      landmark_score_thr_(0.5f),
      match_iou_thr_(0.1f),
      match_ioa_thr_(0.7f),
      person_crop_min_size_(0.1f),
      head_height_ratio_(1.2f),
      ear_span_scale_(1.1f),
      head_lift_ratio_(0.15f),
      watch_iou_thr_(0.3f),
      watch_count_(1),
      head_size_keep_frames_(3000),
      head_crop_scale_(1.2f),
      head_crop_min_size_(16.0f),
      person_crop_scale_(1.25f) {}

TvkMultiPlaneTracker::~TvkMultiPlaneTracker() = default;

// Neither string is read and nothing changes; the result is 5 whatever is passed. Settings arrive
// through SetConfig.
int TvkMultiPlaneTracker::SetParameter(const std::string&, const std::string&) {
  VXA_LOGW("TvkMultiPersonTracker::SetParameter has been deprecated! Please use "
           "TvkHorseTracker::SetParameterFromObject.");
  return 5;
}

bool TvkMultiPlaneTracker::SetConfig(std::shared_ptr<TvkMultiPersonTrackerConfig> config) {
  if (!config) {
    VXA_LOGE("TvkMultiPlaneTracker::SetConfig: no configuration given.\n");
    return false;
  }
  // The detectors and the re-identification model of the family are made
  // from these numbers and names through fixed tables: one outside them is
  // refused here rather than indexing past a table later.
  MultiPersonModelKinds kinds;
  if (ResolveMultiPersonModels(*config, &kinds) != 0) return false;
  // Assigned only after the check, so a refused configuration leaves the current one in place.
  config_ = std::move(config);
  return true;
}

std::shared_ptr<TvkMultiPersonTrackerConfig> TvkMultiPlaneTracker::GetConfig() { return config_; }

const std::vector<TrackedBox>& TvkMultiPlaneTracker::GetTrackedBoxes() const { return tracked_boxes_; }

const TvkMultiPersonTrackerConfig* TvkMultiPlaneTracker::AsMultiPersonConfig(const TrackerConfig& config) {
  // The id alone is not proof: another class could answer the same number,
  // and reading its fields as this family's would read past its end.
  const auto* mp = dynamic_cast<const TvkMultiPersonTrackerConfig*>(&config);
  // Both the class and the number have to match. The const_cast is there because
  // GetTrackerSolution cannot be called on a const object.
  if (mp == nullptr || const_cast<TvkMultiPersonTrackerConfig*>(mp)->GetTrackerSolution() != 26) return nullptr;
  return mp;
}

// These three accessors work before a configuration is set: the head crop is then off, a lost
// target gets no grace frames and the filter parameter is 1.
bool TvkMultiPlaneTracker::HeadCropOn() const { return config_ && config_->use_head_crop_; }
int TvkMultiPlaneTracker::TargetLostLimit() const { return config_ ? config_->target_lost_limit_ : 0; }
float TvkMultiPlaneTracker::HeadFilterParam() const { return config_ ? config_->head_filter_param_ : 1.0f; }

cv::Rect TvkMultiPlaneTracker::HeadCropAroundTargets(const cv::Mat& img) const {
  bool any = false;
  double left = 0, top = 0, right = 0, bottom = 0;
  if (target_ids_) {
    for (int id : *target_ids_) {
      mot_frame::TrackPtr track;
      // A target id may have no track in the person tracker any more; it is skipped. Lost and
      // finished tracks are found as well, so their last locations still widen the union.
      if (!GetTrackFromMot(id, track)) continue;
      const cv::Rect2d l = track->GetLocation();
      if (!any) {
        left = l.x, top = l.y, right = l.x + l.width, bottom = l.y + l.height;
        any = true;
      } else {
        left = std::min(left, l.x), top = std::min(top, l.y);
        right = std::max(right, l.x + l.width), bottom = std::max(bottom, l.y + l.height);
      }
    }
  }
  // With no target found the union is all zeros, which leads to an empty crop, and DetectHeads
  // then searches the whole image.
  return HeadCropAroundUnion(cv::Rect2d(left, top, right - left, bottom - top), img.size());
}

// Builds a square about the group's centre, with half the sum of its sides added to each side and
// head_crop_scale_ applied to the area. A group of 100 x 300 gives e = 100 and p = 200, so d =
// sqrt(300 * 500 * 1.2), about 424, and the crop reaches about 212 pixels each way before the
// image edges cut it.
cv::Rect TvkMultiPlaneTracker::HeadCropAroundUnion(const cv::Rect2d& group, const cv::Size& image) const {
  const double w = group.width, h = group.height;
  const float e = static_cast<float>((w + h) / 4);
  const float p = e + e;
  const float d = static_cast<float>(std::sqrt((w + p) * (h + p) * head_crop_scale_));
  const double f = d / 2.0f;
  const double cx = group.x + w / 2, cy = group.y + h / 2;
  return MpRoundedCrop(cx - f, cx + f, cy - f, cy + f, image);
}

bool TvkMultiPlaneTracker::UpdateHeadDetection(const cv::Mat& img, float threshold) {
  return DetectHeads(img, HeadCropOn() ? HeadCropAroundTargets(img) : cv::Rect(), threshold, "TvkMultiPlaneProcessor");
}

// The old list is cleared first, so a failure leaves no heads rather than those of an earlier
// frame. A missing detector keeps rc at 1 and is reported like a failed detection.
bool TvkMultiPlaneTracker::DetectHeads(const cv::Mat& img, const cv::Rect& crop, float threshold, const char* who) {
  head_detections_.clear();
  std::vector<ObjectDetection> found;
  int rc = 1;
  if (head_detector_) {
    // Both sides must be larger than head_crop_min_size_; a smaller or empty crop falls back to
    // the full image.
    if (crop.width > head_crop_min_size_ && crop.height > head_crop_min_size_) {
      rc = head_detector_->Detect(img(crop), found, true);
      for (ObjectDetection& d : found) {
        // Boxes found in the crop are relative to its corner, so the offset brings them back to
        // image coordinates, in which the person tracks are kept.
        d.box.x += crop.x;
        d.box.y += crop.y;
      }
    } else {
      rc = head_detector_->Detect(img, found, true);
    }
  }
  if (rc != 0) {
    VXA_LOGE("%s::UpdateHeadDetection: failed to detect head from image.\n", who);
    return false;
  }
  for (ObjectDetection& d : found) {
    // Written as "not below", so a score exactly at the threshold is kept.
    if (d.label == kHeadTarget && !(d.score < threshold)) head_detections_.push_back(std::move(d));
  }
  return true;
}

bool TvkMultiPlaneTracker::UpdatePersonDetection(const cv::Mat& img, float threshold) {
  // As with heads, a failed run leaves the list empty. The person detector always sees the full
  // image, with no crop around the targets.
  person_detections_.clear();
  std::vector<ObjectDetection> found;
  const int rc = person_detector_ ? person_detector_->Detect(img, found, true) : 1;
  if (rc != 0) {
    VXA_LOGE("TvkMultiPlaneProcessor::UpdatePersonDetection: failed to detect person from image.\n");
    return false;
  }
  for (ObjectDetection& d : found) {
    if (d.label == kPersonTarget && !(d.score < threshold)) person_detections_.push_back(std::move(d));
  }
  return true;
}

bool TvkMultiPlaneTracker::GetPersonDetection(const cv::Mat& img, std::vector<ObjectDetection>& out, bool detect) {
  // With detect false no detector runs and the list left by the last detection is handed over. On
  // failure the caller's vector is not touched.
  if (detect && !UpdatePersonDetection(img, 0.3f)) {
    VXA_LOGE("TvkMultiPlaneTracker::GetPersonDetection: failed to detect person from image.\n");
    return false;
  }
  out.clear();
  out = std::move(person_detections_);
  // A moved-from vector has no guaranteed content, so it is cleared explicitly. The list can be
  // taken once: a second call with detect false gives an empty result.
  person_detections_.clear();
  return true;
}

bool TvkMultiPlaneTracker::GetHeadDetection(const cv::Mat& img, std::vector<ObjectDetection>& out, bool detect) {
  if (detect && !UpdateHeadDetection(img, 0.1f)) {
    VXA_LOGE("TvkMultiPlaneTracker::GetPersonDetection: failed to detect person from image.\n");
    return false;
  }
  out.clear();
  // This empties the same list that UpdateFromDetections matches against, so taking the heads
  // before that pass leaves it nothing to match.
  out = std::move(head_detections_);
  head_detections_.clear();
  return true;
}

// Appends to the caller's vector without clearing it. The order is active, lost, long lost,
// finished, and GetTrackFromMot relies on it to find an active track first.
void TvkMultiPlaneTracker::GetAllTrackFromMot(std::vector<mot_frame::TrackPtr>& tracks) const {
  if (!person_mot_) return;
  const auto& active = person_mot_->GetActiveTracks();
  const auto& lost = person_mot_->GetLostTracks();
  const auto& lost_long = person_mot_->GetLostLongTimeTracks();
  const auto& finished = person_mot_->GetFinishedTracks();
  tracks.reserve(tracks.size() + active.size() + lost.size() + lost_long.size() + finished.size());
  for (const auto* list : {&active, &lost, &lost_long, &finished}) tracks.insert(tracks.end(), list->begin(), list->end());
}

// Rebuilds the full list and searches it from the front at every call, so the cost grows with the
// number of tracks. On false, the output pointer keeps its earlier value.
bool TvkMultiPlaneTracker::GetTrackFromMot(int id, mot_frame::TrackPtr& track) const {
  std::vector<mot_frame::TrackPtr> all;
  GetAllTrackFromMot(all);
  for (const mot_frame::TrackPtr& t : all) {
    if (t && t->id_ == id) {
      track = t;
      return true;
    }
  }
  return false;
}

int TvkMultiPlaneTracker::GetHeadBoxTrackId(const cv::Rect2d& head) const {
  if (!person_mot_) return -1;
  float best = 0.0f;
  int answer = -1;
  for (const mot_frame::TrackPtr& t : person_mot_->GetActiveTracks()) {
    if (!t || t->boxes_.empty()) continue;
    const float a = static_cast<float>(BoxUtil::IOA(head, t->GetLocation()));
    if (!(a > 0.5f)) continue;
    const std::vector<cv::Point2f>& lm = t->boxes_.back().landmarks;
    // Landmarks come from the pose model with whatever count it has; a
    // predicted entry has none. Only points that are there are tested.
    if (lm.size() > kNoseLandmark && MpPointInBox(head, lm[kNoseLandmark].x, lm[kNoseLandmark].y)) return t->id_;
    if (lm.size() > kRightEarLandmark) {
      // The midpoint between the ears is tried when the nose is not inside the head box.
      const float mx = (lm[kLeftEarLandmark].x + lm[kRightEarLandmark].x) / 2;
      const float my = (lm[kLeftEarLandmark].y + lm[kRightEarLandmark].y) / 2;
      if (MpPointInBox(head, mx, my)) return t->id_;
    }
    // Only used when no landmark settles the matter; on equal overlap the earlier track keeps its
    // place.
    if (a > best) {
      best = a;
      answer = t->id_;
    }
  }
  return answer;
}

// ---- processor ----

bool TvkMultiPlaneProcessor::GetTrackFromMot(int id, mot_frame::FrameRect& entry) const {
  mot_frame::TrackPtr track;
  // This and the overloads below also require at least one box entry, because calling back() on an
  // empty vector is undefined. They hand out copies, which later changes to the track do not
  // alter.
  if (!GetTrackFromMot(id, track) || track->boxes_.empty()) return false;
  entry = track->boxes_.back();
  return true;
}

bool TvkMultiPlaneProcessor::GetTrackFromMot(int id, std::vector<cv::Point2f>& landmarks,
                                             std::vector<float>& scores) const {
  mot_frame::TrackPtr track;
  if (!GetTrackFromMot(id, track) || track->boxes_.empty()) return false;
  landmarks = track->boxes_.back().landmarks;
  scores = track->boxes_.back().feature_values;
  return true;
}

bool TvkMultiPlaneProcessor::GetTrackFromMot(int id, cv::Rect2d& box, float& mean_score) const {
  mot_frame::TrackPtr track;
  if (!GetTrackFromMot(id, track) || track->boxes_.empty()) return false;
  const std::vector<float>& scores = track->boxes_.back().feature_values;
  box = track->GetLocation();
  // The mean covers every landmark score of the last entry, not just those of the head, and is 0
  // when there are none, which avoids dividing by zero.
  mean_score = scores.empty() ? 0.0f : MpMeanOfFirst(scores, scores.size());
  return true;
}

bool TvkMultiPlaneProcessor::GetTrackFromMot(int id, cv::Rect2d& box) const {
  mot_frame::TrackPtr track;
  if (!GetTrackFromMot(id, track) || track->boxes_.empty()) return false;
  box = track->GetLocation();
  return true;
}

bool TvkMultiPlaneProcessor::CheckHeadFromLandmarks(int id) const {
  mot_frame::TrackPtr track;
  if (!GetTrackFromMot(id, track) || track->boxes_.empty()) return false;
  const std::vector<float>& scores = track->boxes_.back().feature_values;
  if (scores.size() < kHeadLandmarkCount) return false;
  // The mean of the first seven scores must be strictly above the threshold. Five scores of 0.6
  // and two of 0.1 sum to 3.2, a mean of about 0.46, which does not pass 0.5.
  return MpMeanOfFirst(scores, kHeadLandmarkCount) > landmark_score_thr_;
}

bool TvkMultiPlaneProcessor::CheckHeadFromLandmarks(const ObjectDetection& det) const {
  // A detection carries its points and scores in separate lists, so they must agree in length
  // before the scores can speak for the points.
  if (det.keypoints.empty() || det.keypoint_scores.size() != det.keypoints.size()) return false;
  if (det.keypoint_scores.size() < kHeadLandmarkCount) return false;
  return MpMeanOfFirst(det.keypoint_scores, kHeadLandmarkCount) > landmark_score_thr_;
}

// Estimates a head box from the ears, or from the shoulders when the ears lie too close together,
// measured against the shorter side of the person box. On false, the output box is left as the
// caller had it.
bool TvkMultiPlaneProcessor::GetHeadBoxFromLandmarks(const cv::Rect2d& box, const std::vector<cv::Point2f>& kp,
                                                     const std::vector<float>& scores, cv::Rect2d& out) const {
  if (kp.size() < kHeadLandmarkCount || scores.size() != kp.size()) return false;
  if (!(box.width > 0) || !(box.height > 0)) return false;
  const float s = static_cast<float>(std::min(box.width, box.height));
  const cv::Point2f& l3 = kp[kLeftEarLandmark];
  const cv::Point2f& l4 = kp[kRightEarLandmark];
  const float g = ear_span_scale_ * static_cast<float>(cv::norm(l3 - l4));
  float w = 0.0f, h = 0.0f;
  // Ears almost on top of each other say little about head size. With s = 200 and ears 10 apart, g
  // is 11 and the ratio 0.055; shoulders 90 apart exceed 80, so the width is 45 + 10 = 55 and the
  // height 66. Shoulders 80 apart or less would give 40 + 10 instead.
  if (g / s < 0.1f) {
    const float d = static_cast<float>(cv::norm(kp[kLeftShoulderLandmark] - kp[kRightShoulderLandmark]));
    const float b = (d > 0.4f * s ? d / 2 : 0.2f * s) + 10.0f;
    w = b;
    h = head_height_ratio_ * b;
  } else {
    // With s = 200 and ears 50 apart, g is 55, which gives a width of 60.5 and a height of 72.6.
    w = g * 1.1f;
    h = 1.2f * w;
  }
  const double cx = (l3.x + l4.x) / 2.0;
  // Image y grows downwards, so subtracting moves the centre up from the ear line by 15% of the
  // height, taken before the limits below.
  const double cy = (l3.y + l4.y) / 2.0 - h * head_lift_ratio_;
  // The lower limits are 10 pixels and a share of the shorter person side. The outer minimum comes
  // last, so for a person only 8 pixels wide the result is 8, not 10.
  const float wc = std::min(std::max(10.0f, std::max(w, 0.1f * s)), s);
  const float hc = std::min(std::max(10.0f, std::max(h, 0.12f * s)), s);
  out = MpBoxAbout(cx, cy, wc, hc);
  return true;
}

bool TvkMultiPlaneProcessor::GetHeadBoxFromLandmarks(const ObjectDetection& det, cv::Rect2d& out) const {
  return GetHeadBoxFromLandmarks(det.box, det.keypoints, det.keypoint_scores, out);
}

bool TvkMultiPlaneProcessor::GetHeadBoxFromLandmarks(int id, cv::Rect2d& out) const {
  // These starting values only satisfy the constructor; the lookup overwrites them or the method
  // returns.
  mot_frame::FrameRect entry(0, cv::Rect2d(), mot_frame::kDetBoxPredicted);
  if (!GetTrackFromMot(id, entry)) return false;
  return GetHeadBoxFromLandmarks(entry.rect, entry.landmarks, entry.feature_values, out);
}

// A counter between 0 and 8 with two thresholds, so that single frames do not make the head
// flicker. From 0, six misses in a row hide it; from 8, six confirmations bring it down to 2 and
// show it again. At 3 to 5 the earlier visibility stands.
void TvkMultiPlaneProcessor::StepVisibility(HeadInfo& info, bool confirmed) {
  if (confirmed) {
    info.landmark_miss_count = std::max(info.landmark_miss_count - 1, 0);
  } else {
    info.landmark_miss_count = std::min(info.landmark_miss_count, 7) + 1;
  }
  if (info.landmark_miss_count < 3) {
    info.visible = true;
  } else if (info.landmark_miss_count >= 6) {
    info.visible = false;
  }
}

bool TvkMultiPlaneProcessor::IsTarget(int id) const { return target_ids_ && target_ids_->count(id) != 0; }

void TvkMultiPlaneProcessor::UpdateTrackedBoxes(const cv::Mat&, bool from_landmarks) {
  tracked_boxes_.clear();
  if (from_landmarks) {
    UpdateFromLandmarks();
  } else {
    UpdateFromDetections();
  }
  // Validity is set after either pass because it depends on the finished entry: the lead is valid
  // even with a hidden head, another person only as a target with a visible one.
  for (TrackedBox& b : tracked_boxes_) b.is_valid = b.is_lead || (b.is_target && b.head_visible);
}

// Walks every track of the person tracker, so people without a record get an entry too. This is
// the pass that creates records and stores their status.
void TvkMultiPlaneProcessor::UpdateFromLandmarks() {
  std::vector<mot_frame::TrackPtr> all;
  GetAllTrackFromMot(all);
  for (const mot_frame::TrackPtr& t : all) {
    if (!t) continue;
    const int id = t->id_;
    HeadInfo* info = nullptr;
    if (head_infos_) {
      auto it = head_infos_->find(id);
      if (it != head_infos_->end()) info = &it->second;
    }
    TrackedBox entry;
    entry.track_id = id;
    entry.is_lead = id == lead_id_;
    if (t->IsActive()) {
      mot_frame::TrackPtr track;
      if (!GetTrackFromMot(id, track)) {
        VXA_LOGW("TvkMultiPlaneProcessor::LocalCreateOrUpdateHeadInfo can't get %d in person mot.\n", id);
      } else {
        const bool confirmed = CheckHeadFromLandmarks(id);
        cv::Rect2d landmark_box;
        const bool have_box = GetHeadBoxFromLandmarks(id, landmark_box);
        if (info == nullptr) {
          // A record started on no box would hold an undefined aspect in its
          // filter for as long as it is tracked: it waits for landmarks.
          if (head_infos_ && have_box) {
            // A new record starts at kMidCount and skips StepVisibility in this frame; its counter
            // begins to move with the next one.
            info = &head_infos_->emplace(id, HeadInfo(track, HeadInfo::kMidCount, landmark_box, HeadFilterParam()))
                        .first->second;
          }
        } else {
          cv::Rect2d next = info->measured_box;
          // Without a landmark head box there is nothing to move the head
          // to: the measured box stays rather than jumping to the origin.
          if (have_box) {
            const cv::Rect2d& m = info->measured_box;
            const double bcx = landmark_box.x + landmark_box.width / 2, bcy = landmark_box.y + landmark_box.height / 2;
            const double mcx = m.x + m.width / 2, mcy = m.y + m.height / 2;
            const float rx = static_cast<float>(std::abs(bcx - mcx) / landmark_box.width);
            const float ry = static_cast<float>(std::abs(bcy - mcy) / landmark_box.height);
            // Each axis has its own dead zone of 20% of the landmark box, which keeps jitter in
            // the pose from shaking the head. With a box 50 wide and a measured centre at 100, a
            // landmark centre at 108 (0.16) leaves it there, while 112 (0.24) moves it.
            const double cx = rx < 0.2f ? mcx : bcx;
            const double cy = ry < 0.2f ? mcy : bcy;
            // A size that came from a matched detection is preferred to the landmark estimate
            // until head_size_keep_frames_ frames have passed without a match; until then only the
            // position follows the pose.
            const bool keep_size = info->frames_since_match < head_size_keep_frames_;
            next = MpBoxAbout(cx, cy, keep_size ? m.width : landmark_box.width,
                              keep_size ? m.height : landmark_box.height);
          }
          info->UpdateHeadBox(next, kTrackingTracked, true);
          StepVisibility(*info, confirmed);
        }
        if (info != nullptr) {
          entry.head_box = info->smooth_box;
          // A hidden head gives no useful focus, so the whole person's location is reported
          // instead.
          entry.focus_box = info->visible ? info->smooth_box : t->GetLocation();
          entry.framing_box = info->measured_box;
          entry.head_visible = info->visible;
        } else {
          // Without a record the entry shows the raw landmark box, which is empty when the
          // landmarks gave none, and the head counts as not visible.
          entry.head_box = entry.framing_box = landmark_box;
          entry.focus_box = t->GetLocation();
          entry.head_visible = false;
        }
        entry.status = kTrackingTracked;
        entry.is_target = IsTarget(id);
      }
    } else if (t->IsLost() || t->IsLostLongTime() || t->IsFinished()) {
      const bool finished = t->IsFinished();
      if (info != nullptr) {
        info->measured_box = info->ClampToPerson(info->measured_box);
        // A lost head coasts along the filter's prediction; a finished one stays still.
        if (!finished) info->smooth_box = info->filter.Propagate();
        // The status is written directly, without UpdateHeadBox. It makes the filter start afresh
        // when the person becomes active again.
        info->status = finished ? kTrackingEnded : kTrackingLost;
        StepVisibility(*info, false);
        entry.head_box = info->smooth_box;
        entry.framing_box = info->measured_box;
      } else {
        cv::Rect2d landmark_box;
        GetHeadBoxFromLandmarks(id, landmark_box);
        entry.head_box = entry.framing_box = landmark_box;
      }
      entry.focus_box = t->GetLocation();
      entry.status = finished ? kTrackingEnded : kTrackingLost;
      entry.head_visible = false;
      // Only a recently lost track can remain a target, for as many lost frames as the limit
      // allows. The maximum with 0 matters because a negative limit cast to uint64_t would become
      // a huge number and keep the target for good.
      entry.is_target = t->IsLost() && IsTarget(id) &&
                        t->GetLostCnt() <= static_cast<uint64_t>(std::max(TargetLostLimit(), 0));
    } else {
      continue;
    }
    tracked_boxes_.push_back(entry);
  }
}

// Goes through the existing head records, not the tracks, so a person without a record gets no
// entry here and none is created. Rows keep pointers into the record map, which holds as long as
// nothing is erased from it during the pass.
void TvkMultiPlaneProcessor::UpdateFromDetections() {
  if (!head_infos_) return;
  struct Row {
    int id;
    HeadInfo* info;
    mot_frame::TrackPtr track;
  };
  std::vector<Row> rows;
  std::vector<Row> inactive;
  for (auto& [id, info] : *head_infos_) {
    mot_frame::TrackPtr track;
    // A record whose track is gone from the person tracker is passed over and stays unchanged.
    if (!GetTrackFromMot(id, track)) continue;
    (track->IsActive() ? rows : inactive).push_back({id, &info, track});
  }
  const size_t n_cols = head_detections_.size();
  std::vector<std::vector<float>> cost(rows.size(), std::vector<float>(n_cols, 5.0f));
  for (size_t r = 0; r < rows.size(); ++r) {
    const cv::Rect2d& rb = rows[r].info->measured_box;
    for (size_t c = 0; c < n_cols; ++c) {
      const cv::Rect2d& db = head_detections_[c].box;
      const float u = static_cast<float>(BoxUtil::IOU(rb, db));
      const float a = static_cast<float>(BoxUtil::IOA(rb, db));
      // Overlap earns bonuses, and the cost is 5 minus the total. An IOU of 0.5 with an IOA of 0.8
      // scores 0.5 + 2 + 1.8 = 4.3, a cost of 0.7.
      const float score = u + (u > match_iou_thr_ ? 2.0f : 0.0f) + (a > match_ioa_thr_ ? a + 1.0f : 0.0f);
      cost[r][c] = 5.0f - score;
    }
  }
  std::vector<int> assignment;
  // The solver is not called without rows. With no assignment, the loop below treats every row as
  // unmatched.
  if (!rows.empty()) HungarianAlgorithm().Solve(cost, assignment);
  for (size_t r = 0; r < rows.size(); ++r) {
    HeadInfo& info = *rows[r].info;
    const int c = r < assignment.size() ? assignment[r] : -1;
    // The solver may pair boxes that barely overlap, so a pair must also score above 2. An IOU
    // over match_iou_thr_ is enough, as it costs at most 2.9. Otherwise the IOA bonus has to carry
    // it: IOU 0.08 with IOA 0.95 scores 2.03 and passes, while 0.05 with 0.9 scores 1.95 and does
    // not.
    if (c >= 0 && static_cast<size_t>(c) < n_cols && cost[r][static_cast<size_t>(c)] < 3.0f - match_epsilon_) {
      // The status is not stored here; that is left to the landmark pass.
      info.UpdateHeadBox(head_detections_[static_cast<size_t>(c)].box, kTrackingTracked, false);
      info.last_match_frame = frame_count_;
      info.frames_since_match = 0;
    } else {
      // An unmatched head keeps its measured place, limited again because the person's width may
      // have changed, while the smoothed box follows the prediction. The growing gap is what
      // WatchHeadBoxDetections ranks by.
      info.measured_box = info.ClampToPerson(info.measured_box);
      info.smooth_box = info.filter.Propagate();
      info.frames_since_match = frame_count_ - info.last_match_frame;
    }
    TrackedBox entry;
    entry.track_id = rows[r].id;
    entry.is_lead = rows[r].id == lead_id_;
    entry.head_box = info.smooth_box;
    entry.focus_box = info.visible ? info.smooth_box : rows[r].track->GetLocation();
    entry.framing_box = info.measured_box;
    entry.head_visible = info.visible;
    entry.status = kTrackingTracked;
    entry.is_target = IsTarget(rows[r].id);
    tracked_boxes_.push_back(entry);
  }
  for (Row& row : inactive) {
    const mot_frame::TrackPtr& t = row.track;
    HeadInfo& info = *row.info;
    TrackedBox entry;
    entry.track_id = row.id;
    entry.is_lead = row.id == lead_id_;
    entry.focus_box = t->GetLocation();
    entry.head_visible = false;
    entry.is_target = false;
    // Only a recently lost track keeps its filter running. Long lost and finished ones report the
    // boxes they last had and are no longer targets.
    if (t->IsLost()) {
      info.measured_box = info.ClampToPerson(info.measured_box);
      info.smooth_box = info.filter.Propagate();
      entry.status = kTrackingLost;
      entry.is_target =
          IsTarget(row.id) && t->GetLostCnt() <= static_cast<uint64_t>(std::max(TargetLostLimit(), 0));
    } else if (t->IsLostLongTime()) {
      entry.status = kTrackingLost;
    } else if (t->IsFinished()) {
      entry.status = kTrackingEnded;
    } else {
      continue;
    }
    entry.head_box = info.smooth_box;
    entry.framing_box = info.measured_box;
    tracked_boxes_.push_back(entry);
  }
}

// Greedy suppression: the best remaining point drops its neighbours closer than radius. With
// threshold 0.5 and radius 10, scores 0.9, 0.8 and 0.3 with the first two points 5 apart leave
// only the first.
void TvkMultiPlaneProcessor::NMSPoints(const std::vector<cv::Point2f>& points, const std::vector<float>& scores,
                                       float threshold, float radius, std::vector<int>& kept) {
  // A point without a score (the lists differ in length) cannot be ranked.
  const size_t n = std::min(points.size(), scores.size());
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return scores[a] > scores[b]; });
  std::vector<bool> suppressed(n, false);
  for (size_t i = 0; i < n; ++i) {
    const int a = order[i];
    if (suppressed[a]) continue;
    if (scores[a] < threshold) {
      suppressed[a] = true;
      continue;
    }
    for (size_t j = i + 1; j < n; ++j) {
      const int b = order[j];
      const float dist = static_cast<float>(cv::norm(points[a] - points[b]));
      if (scores[b] < threshold || dist < radius) suppressed[b] = true;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    // Indices are added in input order, not by score, and go after whatever the caller's vector
    // already holds.
    if (!suppressed[i]) kept.push_back(static_cast<int>(i));
  }
}

// Moves the region to fit the image before cutting it, so it keeps its size where it can. In an
// image 640 wide, a centre at 620 with width 100 spans 570 to 670; the shift of 639 - 670 = -31
// starts it at 539.
cv::Rect2d TvkMultiPlaneProcessor::GetAdaptRoI(const cv::Mat& img, const cv::Point2d& centre,
                                               const cv::Point2d& size) const {
  int x0 = static_cast<int>(centre.x - size.x / 2);
  if (x0 < 0) {
    x0 = 0;
  } else {
    const int x1 = static_cast<int>(centre.x + size.x / 2);
    if (x1 >= img.cols) x0 += img.cols - 1 - x1;
  }
  int y0 = static_cast<int>(centre.y - size.y / 2);
  if (y0 < 0) {
    y0 = 0;
  } else {
    const int y1 = static_cast<int>(centre.y + size.y / 2);
    if (y1 >= img.rows) y0 += img.rows - 1 - y1;
  }
  // A region larger than the image cannot be made to fit by shifting, so the rest is trimmed here.
  // Without any overlap the result is an empty box.
  const cv::Rect roi = cv::Rect(x0, y0, static_cast<int>(size.x), static_cast<int>(size.y)) &
                       cv::Rect(0, 0, img.cols, img.rows);
  if (roi.width <= 0 || roi.height <= 0) return {};
  return {static_cast<double>(roi.x), static_cast<double>(roi.y), static_cast<double>(roi.width),
          static_cast<double>(roi.height)};
}

// Gives a few targets that had no recent head match a second look with the light detector, each in
// a crop around the head its landmarks suggest. Only active people with confident landmarks and a
// clear last entry qualify, since the landmarks decide where to look.
void TvkMultiPlaneProcessor::WatchHeadBoxDetections(const cv::Mat& img) {
  if (!head_infos_ || head_infos_->empty() || !target_ids_ || target_ids_->empty()) return;
  using Candidate = std::pair<int64_t, int>;
  struct ByFrames {
    // The reversed comparison puts the smallest count on top, so popping the surplus keeps the
    // targets that waited longest. With watch_count_ at 1 and waits of 5, 12 and 8 frames, the one
    // with 12 remains.
    bool operator()(const Candidate& a, const Candidate& b) const { return a.first > b.first; }
  };
  std::priority_queue<Candidate, std::vector<Candidate>, ByFrames> heap;
  for (const auto& [id, info] : *head_infos_) {
    if (!IsTarget(id) || info.frames_since_match == 0) continue;
    mot_frame::TrackPtr track;
    if (!GetTrackFromMot(id, track) || !track->IsActive() || track->boxes_.empty()) continue;
    if (!CheckHeadFromLandmarks(id) || track->boxes_.back().status != mot_frame::kDetBoxClear) continue;
    heap.emplace(info.frames_since_match, id);
    if (heap.size() > static_cast<size_t>(std::max(watch_count_, 0))) heap.pop();
  }
  while (!heap.empty()) {
    const int id = heap.top().second;
    heap.pop();
    HeadInfo& info = head_infos_->at(id);
    cv::Rect2d person;
    GetTrackFromMot(id, person);
    cv::Rect2d landmark_box;
    GetHeadBoxFromLandmarks(id, landmark_box);
    const double cx = landmark_box.x + landmark_box.width / 2, cy = landmark_box.y + landmark_box.height / 2;
    // The shorter person side is used as the half side of the crop, so a person of 80 x 200 gives
    // a crop of 160 x 160 about the head centre, less whatever lies outside the image.
    const float r = static_cast<float>(std::min(person.width, person.height));
    const cv::Rect crop = MpRoundedCrop(cx - r, cx + r, cy - r, cy + r, img.size());
    std::vector<ObjectDetection> found;
    // An empty crop has nothing to look at: it fails like the detector.
    const int rc = light_head_detector_ && !crop.empty() ? light_head_detector_->Detect(img(crop), found, true) : 1;
    if (rc != 0) {
      VXA_LOGE("Tvk2HeadTracker::CreateHeadBox Detect failed");
      VXA_LOGE("TvkMultiPlaneProcessor::WatchHeadBoxDetections get roi head detection failed.\n");
      // The counters are left alone on failure, so this target still ranks by its full wait next
      // time.
      continue;
    }
    const ObjectDetection* chosen = nullptr;
    float best = watch_iou_thr_;
    for (ObjectDetection& d : found) {
      d.box.x += crop.x;
      d.box.y += crop.y;
      const float u = static_cast<float>(BoxUtil::IOU(d.box, landmark_box));
      // A box that holds the landmark head centre is accepted whatever its IOU; any other has to
      // beat the best value so far, which starts at watch_iou_thr_.
      if (MpPointInBox(d.box, cx, cy) || u > best) {
        chosen = &d;
        best = u;
      }
    }
    // Both counters are reset even when no head was chosen, so the turn passes to another waiting
    // target. last_match_frame has to change too, because the detection pass recomputes the gap
    // from it.
    info.last_match_frame = frame_count_;
    info.frames_since_match = 0;
    if (chosen != nullptr) info.UpdateHeadBox(chosen->box, kTrackingTracked, false);
  }
}

}  // namespace vxa
