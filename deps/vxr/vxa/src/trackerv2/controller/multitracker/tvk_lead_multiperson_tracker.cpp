/*
 * Keeps a framing box around a set of target people with one of them, the lead, held near the
 * middle. Init ties the lead's head box to an existing person track and puts its id into the
 * shared target set; each Update then runs either a person step or a lighter head step, rebuilds
 * the tracked boxes and derives the framing box and status from them. The person step detects
 * people, assigns detections to targets, feeds the multi-object tracker and then prunes its
 * tracks. The person tracker and target set are shared members that must be in place before Init,
 * and the lead's status depends on what the tracker reports after the step.
 */
#include "trackerv2/controller/multitracker/tvk_lead_multiperson_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <unordered_set>
#include <utility>
#include <vector>

#include "detector/object_class.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/longtermtracker/box_kalman_filter.h"
#include "trackerv2/controller/multitracker/hungarian_match.h"
#include "trackerv2/controller/multitracker/tvk_person_mot.h"
#include "trackerv2/tracker_config.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// Intervals given in frames are compared with timestamp differences at
// this many timestamp units a frame.
constexpr int64_t kLeadFrameTicks = 33;
constexpr float kLeadHeadStepThreshold = 0.1f;
// The person step thins detections by their ear midpoints (keypoints 3
// and 4) within this radius.
constexpr float kLeadPointRadius = 16.0f;
constexpr size_t kLeadLeftEar = 3;
constexpr size_t kLeadRightEar = 4;
// Cost of a target and detection that were not compared. Compared pairs subtract at most 1 for
// overlap, 1 for size and 3 for bonuses, so costs stay between 0 and 5.
constexpr float kLeadFreshCost = 5.0f;
constexpr float kLeadCropGrowth = 0.2f;

// Symmetric ratio of two lengths: 50 against 100 and 100 against 50 both give 0.5, and equal
// lengths give 1. The negated tests also send NaN to 0.
float LeadSizeRatio(double a, double b) {
  // A box without extent matches nothing by size (and must not turn the
  // cost matrix into one the assignment refuses).
  if (!(a > 0) || !(b > 0)) return 0.0f;
  return static_cast<float>(std::min(a / b, b / a));
}

// The point by which two person detections are told to be the same person.
cv::Point2f LeadSuppressionPoint(const ObjectDetection& d) {
  // Index 4 is read, so at least five keypoints are needed.
  if (d.keypoints.size() > kLeadRightEar) return (d.keypoints[kLeadLeftEar] + d.keypoints[kLeadRightEar]) * 0.5f;
  // A detector without (enough) landmarks still gives persons: their box
  // centres stand in for the ears rather than reading past the list.
  return {static_cast<float>(d.box.x + d.box.width / 2), static_cast<float>(d.box.y + d.box.height / 2)};
}

}  // namespace

// With these defaults a lost target's search region grows from 3 to 10 times its longer side over
// 30 misses.
TvkLeadMultiPersonTracker::TvkLeadMultiPersonTracker()
    : search_scale_start_(3.0f),
      search_scale_limit_(10.0f),
      overlap_bonus_thr_(0.2f),
      size_bonus_thr_(0.3f),
      search_overlap_thr_(0.3f),
      other_person_score_thr_(0.3f),
      search_miss_limit_(30),
      crop_miss_limit_(30) {}

TvkLeadMultiPersonTracker::~TvkLeadMultiPersonTracker() = default;

int TvkLeadMultiPersonTracker::SetParameter(const std::string&, const std::string&) {
  VXA_LOGW("TvkHorseTracker::SetParameter has been deprecated! Please use TvkHorseTracker::SetParameterFromObject.");
  return 5;
}

// A 1920 by 1080 frame gives x 720, y 405, width 480 and height 270. The half size is an integer
// division, so an odd frame size puts the centre half a pixel low.
cv::Rect2d TvkLeadMultiPersonTracker::CentredBox(const cv::Size& frame) {
  const float w = static_cast<float>(frame.width), h = static_cast<float>(frame.height);
  const float x = static_cast<float>(frame.width / 2) - w / 8;
  const float y = static_cast<float>(frame.height / 2) - h / 8;
  return {x, y, w / 4, h / 4};
}

// Covers only what the steps dereference freely. The smoothing filter and the person detector are
// optional here and are tested where they are used.
bool TvkLeadMultiPersonTracker::SharedObjectsSet() const { return config_ && person_mot_ && target_ids_; }

// All refusals come before the first reset, so a refused call leaves the earlier tracking state as
// it was. A kLeadNotFound result comes after the reset and leaves lead_id_ at -1. Ids already in
// the shared target set are kept in either case.
int TvkLeadMultiPersonTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                                    std::string label) {
  if (label != kPersonTarget) {
    VXA_LOGE("TvkLeadMultiPersonTracker: Target class match failed");
    return kInputRefused;
  }
  if (image.rows <= 0 || image.cols <= 0) {
    VXA_LOGE("TvkLeadMultiPersonTracker: Init is failed.\n");
    return kInputRefused;
  }
  // Written as negated comparisons so that a NaN size is refused too; a side of exactly 5 is also
  // refused.
  if (!(box.width > 5) || !(box.height > 5)) {
    VXA_LOGE("TvkLeadMultiPersonTracker: Target bbox is too small.\n");
    return kInputRefused;
  }
  if (!SharedObjectsSet()) {
    VXA_LOGE("TvkLeadMultiPersonTracker: Init without the configuration, the person tracker or the target set.\n");
    return kInputRefused;
  }
  tracked_boxes_.clear();
  head_detections_.clear();
  person_detections_.clear();
  search_regions_.clear();
  lead_id_ = -1;
  // All clocks start together, so the first timed person step and the first merge come a full
  // interval after Init, not on the next frame.
  current_timestamp_ = last_active_timestamp_ = last_person_step_timestamp_ = last_merge_timestamp_ = timestamp;
  frame_count_ = 0;
  person_step_count_ = 0;

  merged_box_ = CentredBox(image.size());
  if (config_->use_box_smoothing_ && box_filter_) merged_box_ = box_filter_->Init(merged_box_);

  // No detection has run at this point: the person tracker must already hold the lead's track from
  // earlier work, or the result is -1.
  lead_id_ = GetHeadBoxTrackId(box);
  if (lead_id_ == -1) {
    status_ = kLeadNotFound;
    return status_;
  }
  // Membership in this set is what gives the lead priority in the person step's assignment and
  // exempts its track from the removal of stale tracks there.
  target_ids_->insert(lead_id_);
  UpdateTrackedBoxes(image, true);
  lead_head_box_ = box;
  GetTrackFromMot(lead_id_, lead_person_box_);
  status_ = kLeadTracked;
  return status_;
}

int TvkLeadMultiPersonTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>&) {
  current_timestamp_ = timestamp;
  ++frame_count_;
  if (!SharedObjectsSet() || image.empty()) {
    // Nothing to look at or with: the frame counts as one without the lead.
    VXA_LOGE("TvkLeadMultiPersonTracker::Update without an image or the shared objects.\n");
    merged_box_ = CentredBox(image.size());
    // Without a configuration the timeout is 0, so any advance since the lead was last active
    // already reports kLeadNotFound. The comparison is strict: a gap equal to the timeout is still
    // kLeadLost.
    const int64_t timeout = config_ ? config_->lost_timeout_ : 0;
    status_ = current_timestamp_ - last_active_timestamp_ > timeout ? kLeadNotFound : kLeadLost;
    return status_;
  }

  // An interval below one frame means a person step on every frame (and no
  // division by zero).
  const int64_t interval = std::max(config_->person_step_interval_, 1);
  // With an interval of 5, the timed schedule waits for 5 * 33 = 165 timestamp units since the
  // last person step, while the frame schedule fires on frames 5, 10, 15 and so on after Init.
  const bool person_step = config_->use_time_schedule_
                               ? current_timestamp_ - last_person_step_timestamp_ >= kLeadFrameTicks * interval
                               : frame_count_ % interval == 0;
  if (person_step) {
    // Counted before the step because it is the frame index given to the person tracker. It
    // advances even when detection fails and the tracker is not updated.
    ++person_step_count_;
    last_person_step_timestamp_ = current_timestamp_;
    UpdatePersonMot(image);
    // Runs whether or not the person step succeeded, after it so that the boxes reflect the tracks
    // it updated or removed.
    UpdateTrackedBoxes(image, true);
  } else {
    if (!UpdateHeadDetection(image, kLeadHeadStepThreshold)) {
      VXA_LOGE("TvkLeadMultiPersonTracker::Update update head detection failed.\n");
    }
    UpdateTrackedBoxes(image, false);
    // Merging happens only on head steps, and its interval is measured in timestamps even when
    // person steps are scheduled by frame count.
    if (config_->use_merge_ &&
        current_timestamp_ - last_merge_timestamp_ >= kLeadFrameTicks * static_cast<int64_t>(config_->merge_interval_)) {
      person_mot_->MergeSameTrack();
      last_merge_timestamp_ = current_timestamp_;
    }
  }

  // If no tracked box is marked as the lead, the head and person boxes keep their last values.
  for (const TrackedBox& b : tracked_boxes_) {
    if (!b.is_lead) continue;
    lead_head_box_ = b.head_box;
    GetTrackFromMot(lead_id_, lead_person_box_);
    break;
  }

  mot_frame::TrackPtr lead;
  const bool found = GetTrackFromMot(lead_id_, lead);
  // This runs before the lead is checked, so the smoothing filter is also given the box on frames
  // where the lead is lost and the result is replaced below.
  merged_box_ = MergeTrackedBoxProcess(GetMergeTrackedBox(image.size()));
  // The lookup result is tested first because the track pointer may only be used when the lead was
  // found.
  if (found && lead->IsActive()) {
    last_active_timestamp_ = current_timestamp_;
    status_ = kLeadTracked;
  } else {
    // The centred box is used directly, without smoothing, so the view returns to the middle at
    // once when the lead is lost.
    merged_box_ = CentredBox(image.size());
    status_ = current_timestamp_ - last_active_timestamp_ > config_->lost_timeout_ ? kLeadNotFound : kLeadLost;
  }
  return status_;
}

cv::Rect_<double> TvkLeadMultiPersonTracker::GetTargetPosition() { return merged_box_; }

cv::Rect2d TvkLeadMultiPersonTracker::GetMergeTrackedBox(const cv::Size& frame) const {
  std::vector<cv::Rect2d> boxes;
  const TrackedBox* lead = nullptr;
  // Only targets contribute to the union. The lead is remembered separately since it decides the
  // centring, not the extent.
  for (const TrackedBox& b : tracked_boxes_) {
    if (b.is_target) boxes.push_back(b.framing_box);
    if (b.is_lead) lead = &b;
  }
  if (boxes.empty()) return CentredBox(frame);
  double left = boxes[0].x, top = boxes[0].y, right = boxes[0].br().x, bottom = boxes[0].br().y;
  for (const cv::Rect2d& b : boxes) {
    left = std::min(left, b.x);
    top = std::min(top, b.y);
    right = std::max(right, b.x + b.width);
    bottom = std::max(bottom, b.y + b.height);
  }
  const cv::Rect2d whole(left, top, right - left, bottom - top);
  // Without a lead among the framed people there is no one to keep in the
  // band: the union frames them as it is (centring on an empty lead box
  // would pull the view towards the frame's corner).
  if (lead == nullptr || lead->status != kTrackingTracked) return whole;

  const float m = config_ ? config_->lead_margin_ : 0.0f;
  // Per axis: where the lead would appear with the union centred in the
  // frame, held inside the band; the union's centre moves by as much, and
  // the half extent grows to keep every framed head inside.
  auto axis = [&](double size, double lo, double hi, double lead_centre, auto edges) {
    // Example with frame width 1000, margin 0.25, lead at 100 to 200 and another person at 700 to
    // 900: the union centre is 500 and the lead would appear at 150. The band starts at 250, so
    // the centre moves to 400, the farthest edge is 500 away, and the result starts at -100 with
    // width 1000. The box may therefore reach outside the frame.
    const double centre = static_cast<float>(size) / 2.0f;
    const double u = (lo + hi) / 2;
    const double want = lead_centre - (u - centre);
    const double band_lo = m * size, band_hi = (1.0 - m) * size;
    // A margin above one half leaves no band: the lead is held at its
    // lower edge.
    const double t = std::max(band_lo, std::min(band_hi, want));
    // Equals the union's centre plus (want - t). When the lead already falls inside the band the
    // shift is 0 and the union comes back unchanged.
    const double c = centre - t + lead_centre;
    double g = -1.0;
    for (const cv::Rect2d& b : boxes) {
      const auto [a, z] = edges(b);
      g = std::max({g, std::abs(a - c), std::abs(z - c)});
    }
    return std::make_pair(c - g, 2 * g);
  };
  // The axes are solved independently, so the result need not keep the frame's aspect ratio.
  const cv::Rect2d& lf = lead->framing_box;
  const auto [x, w] = axis(frame.width, left, right, lf.x + lf.width / 2,
                           [](const cv::Rect2d& b) { return std::make_pair(b.x, b.x + b.width); });
  const auto [y, h] = axis(frame.height, top, bottom, lf.y + lf.height / 2,
                           [](const cv::Rect2d& b) { return std::make_pair(b.y, b.y + b.height); });
  return {x, y, w, h};
}

cv::Rect2d TvkLeadMultiPersonTracker::MergeTrackedBoxProcess(const cv::Rect2d& box) {
  if (config_ && config_->use_box_smoothing_ && box_filter_) return box_filter_->Update(box);
  return box;
}

// Detects on the crop, then moves boxes and keypoints back to image coordinates, because the
// association compares them with track boxes of the whole image.
bool TvkLeadMultiPersonTracker::UpdatePersonDetection(const cv::Mat& image, float threshold) {
  person_detections_.clear();
  cv::Mat search = image;
  cv::Point2d offset(0, 0);
  if (config_ && config_->use_detection_crop_ && target_ids_) {
    bool any = false, lost_target = false;
    double left = 0, top = 0, right = 0, bottom = 0;
    for (int id : *target_ids_) {
      mot_frame::TrackPtr track;
      if (!GetTrackFromMot(id, track) || track->boxes_.empty()) continue;
      // The lost flag is set before the miss limit is tested: a target lost for too long no longer
      // stretches the crop area but still counts towards its growth.
      if (track->IsLost() || track->IsLostLongTime()) {
        lost_target = true;
        if (track->GetLostCnt() >= static_cast<uint64_t>(std::max(crop_miss_limit_, 0))) continue;
      }
      const cv::Rect2d l = track->GetLocation();
      if (!any) {
        left = l.x, top = l.y, right = l.x + l.width, bottom = l.y + l.height;
        any = true;
      } else {
        left = std::min(left, l.x), top = std::min(top, l.y);
        right = std::max(right, l.x + l.width), bottom = std::max(bottom, l.y + l.height);
      }
    }
    // Growth comes in steps of three: a count of 7 adds 0.2 * 2 = 0.4 to the scale. On reaching
    // the limit the count restarts and the scale drops back to its base, so the crop cannot grow
    // without end.
    crop_growth_count_ = lost_target ? crop_growth_count_ + 1 : 0;
    float factor = person_crop_scale_;
    if (crop_growth_count_ < crop_miss_limit_) {
      factor += kLeadCropGrowth * static_cast<float>(crop_growth_count_ / 3);
    } else {
      crop_growth_count_ = 0;
    }
    const double w = right - left, h = bottom - top;
    // Padding each side by the mean side gives a square of similar area for tall and wide boxes.
    // For 100 by 200 and factor 1, p is 150 and s is half of sqrt(250 * 350), about 148, so the
    // crop is about 296 pixels wide before it is clipped to the image.
    const float p = static_cast<float>((w + h) / 2);
    const float s = 0.5f * std::sqrt(static_cast<float>((w + p) * (h + p) * factor));
    const double cx = left + w / 2, cy = top + h / 2;
    const double x0 = std::max(0.0, std::nearbyint(cx - s));
    const double y0 = std::max(0.0, std::nearbyint(cy - s));
    const double x1 = std::min(static_cast<double>(image.cols), std::nearbyint(cx + s));
    const double y1 = std::min(static_cast<double>(image.rows), std::nearbyint(cy + s));
    // Targets wholly outside the image leave no crop: the whole image is
    // searched rather than handing the detector nothing.
    if (w > person_crop_min_size_ && h > person_crop_min_size_ && x1 - x0 >= 1 && y1 - y0 >= 1) {
      const cv::Rect crop(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                          static_cast<int>(y1 - y0));
      search = image(crop);
      offset = cv::Point2d(crop.x, crop.y);
    }
  }

  std::vector<ObjectDetection> found;
  // A missing detector takes the same failure path as a detector error.
  const int rc = person_detector_ ? person_detector_->Detect(search, found, true) : 1;
  if (rc != 0) {
    VXA_LOGE("TvkMultiPlaneProcessor::UpdatePersonDetection: failed to detect person from image.\n");
    return false;
  }
  std::vector<ObjectDetection> kept_dets;
  std::vector<cv::Point2f> points;
  std::vector<float> scores;
  const cv::Point2f shift(static_cast<float>(offset.x), static_cast<float>(offset.y));
  for (ObjectDetection& d : found) {
    if (d.label != kPersonTarget || d.score < threshold) continue;
    d.box.x += offset.x;
    d.box.y += offset.y;
    for (cv::Point2f& k : d.keypoints) k += shift;
    // Points, scores and kept_dets grow together, so an index returned by the thinning addresses
    // the same detection in each. The point must be taken before the detection is moved away.
    points.push_back(LeadSuppressionPoint(d));
    scores.push_back(d.score);
    kept_dets.push_back(std::move(d));
  }
  std::vector<int> kept;
  NMSPoints(points, scores, 0.0f, kLeadPointRadius, kept);
  for (int i : kept) person_detections_.push_back(std::move(kept_dets[static_cast<size_t>(i)]));
  return true;
}

// Order matters: the assignment needs the tracks from before the update, while the pruning and
// search regions need the statuses after it. Without a person tracker the step ends after
// detection and still counts as a success.
bool TvkLeadMultiPersonTracker::UpdatePersonMot(const cv::Mat& image) {
  if (!UpdatePersonDetection(image, config_ ? config_->person_det_threshold_ : 0.0f)) {
    VXA_LOGE("TvkLeadMultiPersonTracker::UpdatePersonMot: update person detection failed.\n");
    return false;
  }
  if (!person_mot_) return true;
  std::vector<int> ids;
  if (target_ids_) ids.assign(target_ids_->begin(), target_ids_->end());
  const size_t n_dets = person_detections_.size();
  std::vector<std::vector<float>> cost(ids.size(), std::vector<float>(n_dets, kLeadFreshCost));
  for (size_t i = 0; i < ids.size(); ++i) {
    cv::Rect2d t;
    // A target without a track keeps its row at the fresh cost, so it has no preference among the
    // detections.
    if (n_dets == 0 || !GetTrackFromMot(ids[i], t)) continue;
    for (size_t j = 0; j < n_dets; ++j) {
      const cv::Rect2d& d = person_detections_[j].box;
      // GIOU lies between -1 and 1 and is mapped to 0 to 1, so the default bonus threshold of 0.2
      // means a GIOU of -0.6: boxes that do not touch can still earn the bonus.
      const float a = (static_cast<float>(BoxUtil::GIOU(t, d)) + 1.0f) / 2.0f;
      const float r = std::min(LeadSizeRatio(t.width, d.width), LeadSizeRatio(t.height, d.height));
      const float bonus = (a > overlap_bonus_thr_ ? 2.0f : 0.0f) + (r > size_bonus_thr_ ? 1.0f : 0.0f);
      // Example: a GIOU of 0.5 gives a = 0.75, and a size ratio of 0.8 earns both bonuses, so the
      // cost is 5 - (0.75 + 0.8 + 3) = 0.45.
      cost[i][j] = kLeadFreshCost - (a + r + bonus);
    }
  }
  std::vector<int> assignment;
  if (!cost.empty()) HungarianAlgorithm().Solve(cost, assignment);

  std::vector<ObjectDetection> handed_on;
  std::vector<bool> taken(n_dets, false);
  // The assignment only puts these detections first and spares them the score test below. The
  // matched target id is not passed on to the person tracker.
  for (size_t i = 0; i < ids.size() && i < assignment.size(); ++i) {
    const int j = assignment[i];
    if (j < 0 || static_cast<size_t>(j) >= n_dets) continue;
    taken[static_cast<size_t>(j)] = true;
    handed_on.push_back(person_detections_[static_cast<size_t>(j)]);
  }
  for (size_t j = 0; j < n_dets; ++j) {
    if (!taken[j] && !(person_detections_[j].score < other_person_score_thr_)) {
      handed_on.push_back(person_detections_[j]);
    }
  }
  // The cut takes from the end, so unassigned people are dropped before those assigned to targets.
  // Without a configuration, or with a negative limit, the list becomes empty.
  const size_t most = static_cast<size_t>(std::max(config_ ? config_->max_persons_ : 0, 0));
  if (handed_on.size() > most) handed_on.resize(most);

  person_mot_->UpdatePersonWithFace(image, handed_on, {}, static_cast<int>(person_step_count_));

  search_regions_.clear();
  std::vector<mot_frame::TrackPtr> all;
  GetAllTrackFromMot(all);
  const bool have_targets = static_cast<bool>(target_ids_);
  for (const mot_frame::TrackPtr& track : all) {
    if (!track || track->boxes_.empty()) continue;
    const bool target = have_targets && target_ids_->count(track->id_) != 0;
    // Other people's tracks are dropped once lost for long or finished; a short loss is tolerated.
    // Target tracks are not removed in this loop, however long they are lost.
    if (!target) {
      if (track->IsLostLongTime() || track->IsFinished()) person_mot_->RemoveTrack(track->id_);
      continue;
    }
    if (!track->IsLost() && !track->IsLostLongTime()) continue;
    const uint64_t n = track->GetLostCnt();
    if (n > static_cast<uint64_t>(std::max(search_miss_limit_, 0))) continue;
    const cv::Rect2d l = track->GetLocation();
    // With the defaults, 15 misses add 15 * 7 / 30 = 3.5, so a target whose longer side is 100 is
    // searched in a square with side 650. A limit of zero or less skips the division.
    const float grow = search_miss_limit_ > 0 ? static_cast<float>(n) * (search_scale_limit_ - search_scale_start_) /
                                                    static_cast<float>(search_miss_limit_)
                                              : 0.0f;
    const float side = static_cast<float>(std::max(l.width, l.height)) * (search_scale_start_ + grow);
    search_regions_.push_back(
        GetAdaptRoI(image, cv::Point2d(l.x + l.width / 2, l.y + l.height / 2), cv::Point2d(side, side)));
  }

  // A person who comes back where a target was lost is left for that target
  // to take up again rather than given a new id.
  const std::vector<mot_frame::TrackPtr> fresh = person_mot_->new_tracks_;
  // The list is a copy, so removing tracks from the tracker cannot disturb this loop.
  for (const mot_frame::TrackPtr& track : fresh) {
    if (!track || track->boxes_.empty()) continue;
    for (const cv::Rect2d& region : search_regions_) {
      if (static_cast<float>(BoxUtil::IOA(track->GetLocation(), region)) >= search_overlap_thr_) {
        person_mot_->RemoveTrack(track->id_);
        // One region is enough; going on could remove the same track again.
        break;
      }
    }
  }

  if (debug_view_) DrawPersonStep(image, handed_on);
  return true;
}

void TvkLeadMultiPersonTracker::DrawPersonStep(const cv::Mat& image,
                                               const std::vector<ObjectDetection>& handed_on) const {
  // Drawn on a clone so that the caller's image keeps its pixels.
  cv::Mat view = image.clone();
  for (const ObjectDetection& d : handed_on) cv::rectangle(view, d.box, cv::Scalar(127, 127, 127, 0), 2, cv::LINE_AA);
  std::vector<mot_frame::TrackPtr> all;
  GetAllTrackFromMot(all);
  for (const mot_frame::TrackPtr& track : all) {
    if (!track || track->boxes_.empty()) continue;
    const bool target = target_ids_ && target_ids_->count(track->id_) != 0;
    const cv::Scalar colour = target ? cv::Scalar(255, 144, 0, 0) : cv::Scalar(255, 0, 255, 0);
    const cv::Rect2d l = track->GetLocation();
    cv::rectangle(view, l, colour, 2, cv::LINE_AA);
    char text[64];
    // The status shown is 1 for a target and 0 for anyone else, not the track's own tracking
    // state.
    std::snprintf(text, sizeof(text), "track_id: %d | status: %d", track->id_, target ? 1 : 0);
    cv::putText(view, text, cv::Point(static_cast<int>(l.x), static_cast<int>(l.y) - 10), cv::FONT_HERSHEY_SIMPLEX,
                0.8, colour, 2, cv::LINE_AA);
  }
  for (const cv::Rect2d& r : search_regions_) cv::rectangle(view, r, cv::Scalar(144, 144, 180, 0), 2, cv::LINE_AA);
  ShowDebugPicture("mot and detection", view);
}

}  // namespace vxa
