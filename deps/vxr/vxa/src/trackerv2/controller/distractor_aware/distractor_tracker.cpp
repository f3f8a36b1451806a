/*
 * Follows a target and the similar objects around it by predicting each track, matching the
 * predictions to new detections by box overlap, and asking the appearance model where overlap is
 * ambiguous. Init must run first, since it creates the track with id 0 that Update requires at the
 * front of tracks_. Each Update then predicts, detects, matches, updates, starts new tracks,
 * merges a ghost and sets the status, and these steps rely on that order. Rows of a match are
 * positions in tracks_ and columns are positions in the sorted detections, so neither list may be
 * reordered between matching and use. Frames are counted by frame_count_, which is also the
 * timestamp of the track entries.
 */
#include "trackerv2/controller/distractor_aware/distractor_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "detector/detector_classes_set.h"
#include "roireid/roireid.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/distractor_aware/distractor_match.h"
#include "trackerv2/controller/distractor_aware/distractor_track.h"
#include "util/vxa_log.h"
#include "visualize/tracking_visualize.h"

namespace vxa {

namespace {

constexpr double kDistractorNoCost = std::numeric_limits<double>::infinity();

cv::Point_<double> DistractorCentre(const cv::Rect_<double>& r) {
  return cv::Point_<double>(r.x + r.width / 2, r.y + r.height / 2);
}

// Stacks feature rows; false when one is missing or of another length, as
// no distance can then be taken.
bool DistractorStackRows(const std::vector<cv::Mat>& rows, cv::Mat& out) {
  if (rows.empty()) return false;
  for (const auto& r : rows) {
    // vconcat needs rows of equal width and type, so a mismatch is turned into a false result
    // here.
    if (r.empty() || r.rows != 1 || r.cols != rows.front().cols || r.type() != rows.front().type()) return false;
  }
  cv::vconcat(rows, out);
  return true;
}

}  // namespace

DistractorTracker::DistractorTracker(const std::shared_ptr<Detector>& detector, const std::shared_ptr<RoiReID>& reid,
                                     const DistractorTrackerCfg& cfg)
    : label_(DetectorClassesSet().coco_classes.front()), detector_(detector), reid_(reid), cfg_(cfg) {}

DistractorTracker::~DistractorTracker() = default;

void DistractorTracker::Detect(const cv::Mat& image, std::vector<DetectionWithFeature>& dets) {
  dets.clear();
  // Without a detector the list stays empty, so Init creates no track and the status becomes 3.
  if (!detector_) return;
  std::vector<ObjectDetection> raw;
  detector_->Detect(image, raw, true);
  for (const auto& d : raw) {
    if (d.label == label_ && static_cast<double>(d.score) >= det_score_threshold_) dets.emplace_back(d);
  }
}

void DistractorTracker::SortByOverlap(std::vector<DetectionWithFeature>& dets, const cv::Rect_<double>& box) const {
  std::sort(dets.begin(), dets.end(), [&box](const DetectionWithFeature& a, const DetectionWithFeature& b) {
    // Best overlap first. Init depends on this to give the target id 0, and ReidForCrowded to pick
    // which detections get a feature.
    return BoxUtil::GIOU(a.box, box) > BoxUtil::GIOU(b.box, box);
  });
}

int DistractorTracker::Init(const cv::Mat& image, const cv::Rect_<double>& box, long long timestamp) {
  timestamp_ = timestamp;
  frame_count_ = 0;
  std::vector<DetectionWithFeature> dets;
  Detect(image, dets);
  SortByOverlap(dets, box);
  // An unsolved match reports all columns as unmatched, so each detection is considered for a
  // track.
  StartNewTracks(image, dets, DistractorMatch());
  VisualizTracks(image);
  UpdateStatus();
  return 0;
}

int DistractorTracker::Update(const cv::Mat& image, const cv::Rect_<double>& box, long long timestamp) {
  // Ids only grow, so once the target's track has been dropped no later track can take id 0 and
  // Update keeps reporting status 3.
  if (tracks_.empty() || tracks_.front()->id() != 0) {
    status_ = 3;
    return 0;
  }
  timestamp_ = timestamp;
  ++frame_count_;
  // Must precede matching, which compares detections with the last box of each track.
  PredictTargetTracks(box);
  std::vector<DetectionWithFeature> dets;
  Detect(image, dets);
  SortByOverlap(dets, box);
  DistractorMatch a;
  MatchTrackDetections(image, dets, a);
  // Matches are applied before tracks are added or merged, while the row numbers still fit
  // tracks_. Dropping lost tracks inside this call does not disturb StartNewTracks, which uses
  // only the columns.
  UpdateTrackDetections(image, tracks_, dets, a);
  StartNewTracks(image, dets, a);
  MergeGhostTracks();
  VisualizTracks(image);
  UpdateStatus();
  return 0;
}

int DistractorTracker::GetStatus(cv::Rect_<double>& box) const {
  if (status_ == 0 || status_ == 1) box = target_box_;
  return status_;
}

void DistractorTracker::PredictTargetTracks(const cv::Rect_<double>& box) {
  if (tracks_.empty()) return;
  // Taken before the target's own prediction is appended; afterwards the last box would be the
  // caller's box and the offset zero. If the target's centre goes from (100, 50) to (110, 50),
  // each distractor's box is moved 10 to the right.
  const cv::Point_<double> offset = DistractorCentre(box) - DistractorCentre(tracks_.front()->boxes().back());
  tracks_.front()->Predict(frame_count_, 0.5, box);
  for (std::size_t i = 1; i < tracks_.size(); ++i) tracks_[i]->Predict(frame_count_, offset);
}

void DistractorTracker::StartNewTracks(const cv::Mat& image, std::vector<DetectionWithFeature>& dets,
                                       DistractorMatch match) {
  for (int c : match.GetUnMatchedCols(dets.size())) {
    if (c < 0 || static_cast<std::size_t>(c) >= dets.size()) continue;
    DetectionWithFeature& d = dets[static_cast<std::size_t>(c)];
    // The first track is exempt: a detection scoring 0.45 passes the 0.4 detection limit and may
    // become the target, but cannot start a distractor.
    if (next_id_ > 0 && static_cast<double>(d.score) < new_track_score_threshold_) continue;
    if (tracks_.size() >= kMaxTracks) {
      VXA_LOGD("track list full (%zu), detection %d starts no track.\n", tracks_.size(), c);
      break;
    }
    auto track = std::make_shared<DistractorTrack>(next_id_, frame_count_, d.score, d.box);
    // Nothing later refreshes this snapshot, so a track is compared by its appearance when it
    // started. The feature may be empty if the model gave none.
    track->UpdateSnapshot(frame_count_, GetRoiFeature(image, d));
    tracks_.push_back(track);
    ++next_id_;
  }
}

Eigen::MatrixXd DistractorTracker::CreateDistanceMapGIOU(const std::vector<DetectionWithFeature>& dets) const {
  Eigen::MatrixXd cost(static_cast<Eigen::Index>(tracks_.size()), static_cast<Eigen::Index>(dets.size()));
  for (std::size_t r = 0; r < tracks_.size(); ++r) {
    for (std::size_t c = 0; c < dets.size(); ++c) {
      // GIOU runs from 1 for equal boxes down towards -1, so the cost runs from 0 to 2. With
      // match_threshold_ at 1.0 a pair is accepted only if its GIOU is above 0.
      cost(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) =
          1.0 - BoxUtil::GIOU(tracks_[r]->boxes().back(), dets[c].box);
    }
  }
  return cost;
}

void DistractorTracker::MatchTrackDetections(const cv::Mat& image, std::vector<DetectionWithFeature>& dets,
                                             DistractorMatch& a) {
  DistractorMatch b(CreateDistanceMapGIOU(dets));
  b.Solve(match_threshold_, target_index_);
  crowded_ = IsCrowded(dets);
  // Appearance can only settle a frame that has detections to compare.
  if (!dets.empty()) {
    bool crowded_check = false;
    if (b.matched_col_ < 0) {
      // The target has no accepted detection, so only the crowd test decides.
      crowded_check = crowded_;
    } else if (b.candidate_col_ < 0) {
      crowded_check = false;
    } else if (2 * b.matched_cost_ < b.candidate_cost_ && b.matched_cost_ < clear_match_cost_) {
      // A clear win on overlap skips the crowded path: costs 0.2 and 0.9 pass, as 0.4 < 0.9 and
      // 0.2 < 0.6. With 0.5 and 0.9 the match is not clear, as 1.0 exceeds 0.9.
      crowded_check = false;
    } else {
      crowded_check = crowded_;
    }
    if (crowded_check) {
      ReidForCrowded(image, dets, b);
    } else {
      // At most one of these two acts: the target's row has one assigned cell at most, and the
      // first needs it accepted, the second rejected.
      ReidForDuplicated(image, dets, b);
      ReidForFastMoving(image, dets, b);
    }
  }
  b.UpdateStatus(target_index_);
  a = b;
}

void DistractorTracker::UpdateTrackDetections(const cv::Mat& /*image*/,
                                              std::vector<std::shared_ptr<DistractorTrack>>& tracks,
                                              const std::vector<DetectionWithFeature>& dets,
                                              const DistractorMatch& a) {
  for (const auto& m : a.matches_) {
    if (m.first < 0 || static_cast<std::size_t>(m.first) >= tracks.size() || m.second < 0 ||
        static_cast<std::size_t>(m.second) >= dets.size()) {
      continue;
    }
    const DetectionWithFeature& d = dets[static_cast<std::size_t>(m.second)];
    // The prediction made for this frame has the same timestamp, so Update replaces it instead of
    // adding a second entry.
    tracks[static_cast<std::size_t>(m.first)]->Update(frame_count_, d.score, d.box);
  }
  const long long f = frame_count_;
  tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                              [this, f](const std::shared_ptr<DistractorTrack>& t) {
                                // With a limit of 3, a track last detected in frame 10 survives
                                // frame 13 and is dropped in frame 14. A limit of 0 drops it at
                                // the first miss.
                                const long long limit = t->id() == 0 ? cfg_.max_target_lost : cfg_.max_distractor_lost;
                                return f - t->last_update() > limit;
                              }),
               tracks.end());
}

void DistractorTracker::MergeGhostTracks() {
  if (tracks_.size() < 2 || tracks_.front()->id() != 0) return;
  const auto& target = tracks_.front();
  const long long f = frame_count_;
  for (std::size_t i = 1; i < tracks_.size(); ++i) {
    const auto& g = tracks_[i];
    if (!target->IsGhost(g)) continue;
    // If only the ghost was detected in this frame, its detection passes to the target, which then
    // no longer counts as lost.
    if (target->last_update() < f && g->last_update() == f) target->Update(f, g->scores().back(), g->boxes().back());
    // g refers to the erased element and the later positions shift, so the loop ends here; one
    // ghost at most is merged per frame.
    tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

void DistractorTracker::UpdateStatus() {
  // target_index_ serves both as position and as id, so another track that has moved to the front
  // is not taken for the target.
  if (tracks_.empty() || target_index_ < 0 || static_cast<std::size_t>(target_index_) >= tracks_.size() ||
      tracks_[static_cast<std::size_t>(target_index_)]->id() != target_index_) {
    status_ = 3;
    return;
  }
  const auto& target = tracks_[static_cast<std::size_t>(target_index_)];
  target_box_ = target->boxes().back();
  // The target box was stored even for a lost target; GetStatus holds it back for status 2. A
  // target detected with score 0.55 after its first entry gets status 1.
  if (target->IsLost(frame_count_)) {
    status_ = 2;
  } else if (!target->IsConfident() || target->largeSizeVariation()) {
    status_ = 1;
  } else {
    status_ = 0;
  }
}

bool DistractorTracker::IsCrowded(const std::vector<DetectionWithFeature>& dets) const {
  if (tracks_.empty()) return false;
  std::vector<cv::Rect_<double>> track_boxes;
  // These are the predicted boxes of the current frame, so PredictTargetTracks must have run.
  for (const auto& t : tracks_) track_boxes.push_back(t->boxes().back());
  if (BoxUtil::IsCrowded(track_boxes, target_index_)) return true;
  std::vector<cv::Rect_<double>> det_boxes;
  for (const auto& d : dets) det_boxes.push_back(d.box);
  return BoxUtil::IsCrowded(track_boxes[static_cast<std::size_t>(target_index_)], det_boxes);
}

const cv::Mat* DistractorTracker::TargetSnapshot() const {
  if (tracks_.empty() || tracks_.front()->snapshots().empty()) return nullptr;
  // The returned pointer refers into the track's own list and is valid only until that list
  // changes or the track goes away.
  const cv::Mat& s = tracks_.front()->snapshots().back();
  return s.empty() ? nullptr : &s;
}

void DistractorTracker::ReidForDuplicated(const cv::Mat& image, std::vector<DetectionWithFeature>& dets,
                                          DistractorMatch& b) {
  if (!b.HasDuplicateMatch()) return;
  const auto mc = static_cast<std::size_t>(b.matched_col_);
  const auto cc = static_cast<std::size_t>(b.candidate_col_);
  if (mc >= dets.size() || cc >= dets.size()) return;
  // Overlap and score agree, so the model is not asked. For matched cost 0.3 and candidate cost
  // 0.9, 0.45 > 0.3 holds and the higher score settles it.
  if (0.5 * b.candidate_cost_ > b.matched_cost_ && dets[mc].score > dets[cc].score) return;
  const cv::Mat* snapshot = TargetSnapshot();
  cv::Mat features;
  if (!snapshot || !DistractorStackRows({GetRoiFeature(image, dets[cc]), GetRoiFeature(image, dets[mc])}, features) ||
      features.cols != snapshot->cols) {
    return;
  }
  cv::Mat d;
  CalculateDistance(*snapshot, features, &d);
  // Row 0 of features is the candidate and row 1 the match, so the target switches only if its
  // match looks strictly less like the snapshot.
  if (d.at<float>(0, 1) > d.at<float>(0, 0)) {
    // Both cells are changed before UpdateStatus, which overwrites matched_col_ and
    // candidate_col_.
    b.status_(target_index_, b.matched_col_) = 0;
    b.status_(target_index_, b.candidate_col_) = 1;
    b.UpdateStatus(target_index_);
  }
}

void DistractorTracker::ReidForFastMoving(const cv::Mat& image, std::vector<DetectionWithFeature>& dets,
                                          DistractorMatch& b) {
  // A rejected pair costs at least match_threshold_ (1.0), so this path covers 1.0 to 1.6. Without
  // a candidate its cost is infinite and the last test never stops the check.
  if (b.rejected_col_ < 0 || b.rejected_cost_ > fast_moving_cost_ || b.rejected_cost_ > b.candidate_cost_) return;
  const auto rc = static_cast<std::size_t>(b.rejected_col_);
  if (rc >= dets.size()) return;
  const cv::Mat* snapshot = TargetSnapshot();
  cv::Mat features;
  if (!snapshot ||
      !DistractorStackRows({RegionFeature(image, tracks_.front()->boxes().back()), GetRoiFeature(image, dets[rc])},
                           features) ||
      features.cols != snapshot->cols) {
    return;
  }
  cv::Mat d;
  CalculateDistance(*snapshot, features, &d);
  // Column 0 is what the image shows at the predicted box, column 1 the rejected detection. The
  // detection is accepted only if it resembles the snapshot more than the predicted place does.
  if (d.at<float>(0, 1) < d.at<float>(0, 0)) {
    b.status_(target_index_, b.rejected_col_) = 1;
    b.UpdateStatus(target_index_);
  }
}

void DistractorTracker::ReidForCrowded(const cv::Mat& image, std::vector<DetectionWithFeature>& dets,
                                       DistractorMatch& b) {
  cv::Mat det_features;
  cv::Mat track_features;
  GetRoiFeature(image, dets, std::min(dets.size(), max_reid_detections_), det_features);
  GetRoiFeature(tracks_, track_features);
  // Rows of the distance matrix must be positions in tracks_, so each track needs a feature.
  // Otherwise b keeps its result from overlap.
  if (det_features.empty() || track_features.empty() || det_features.cols != track_features.cols ||
      static_cast<std::size_t>(track_features.rows) != tracks_.size()) {
    return;
  }
  cv::Mat distances;
  CalculateDistance(track_features, det_features, &distances);
  DistractorMatch r(distances);
  r.Solve(reid_threshold_, target_index_);
  // Pairs accepted by appearance get cost 0 and their rows and columns become infinite, so the
  // second Solve leaves only the remaining tracks and detections to overlap.
  b.MaskByExistingMatch(r.status_, 0, kDistractorNoCost);
  // In a crowd, overlap alone may not choose the target: without a match by appearance its whole
  // row is made too costly to accept.
  if (r.matched_col_ < 0) b.MaskRow(target_index_, kDistractorNoCost);
  b.Solve(match_threshold_, target_index_);
}

cv::Mat DistractorTracker::RegionFeature(const cv::Mat& image, const cv::Rect_<double>& box) {
  if (!reid_ || image.empty()) return cv::Mat();
  cv::Rect region(static_cast<int>(std::lround(box.x)), static_cast<int>(std::lround(box.y)),
                  static_cast<int>(std::lround(box.width)), static_cast<int>(std::lround(box.height)));
  // Clipping keeps the region inside the pixels; a box wholly outside becomes empty and gives no
  // feature.
  region &= cv::Rect(0, 0, image.cols, image.rows);
  if (region.empty()) return cv::Mat();
  cv::Mat feature;
  if (reid_->GetRoiFeature(image, {cv::Rect_<int>(region)}, &feature) != 0 || feature.rows < 1) return cv::Mat();
  return feature.row(0);
}

cv::Mat DistractorTracker::GetRoiFeature(const cv::Mat& image, DetectionWithFeature& det) {
  // An empty result is not remembered as a failure, so the model is asked again on the next call.
  if (det.feature.empty()) det.feature = RegionFeature(image, det.box);
  return det.feature;
}

void DistractorTracker::GetRoiFeature(const cv::Mat& image, std::vector<DetectionWithFeature>& dets, std::size_t n,
                                      cv::Mat& out) {
  if (dets.empty()) return;
  std::vector<cv::Mat> rows;
  // At least one detection is used even for n = 0. Row i of out belongs to dets[i].
  for (std::size_t i = 0; i < std::max<std::size_t>(n, 1) && i < dets.size(); ++i) {
    rows.push_back(GetRoiFeature(image, dets[i]));
  }
  if (!DistractorStackRows(rows, out)) out.release();
}

void DistractorTracker::GetRoiFeature(const std::vector<std::shared_ptr<DistractorTrack>>& tracks,
                                      cv::Mat& out) const {
  std::vector<cv::Mat> rows;
  for (std::size_t i = static_cast<std::size_t>(target_index_); i < tracks.size(); ++i) {
    if (tracks[i]->snapshots().empty()) {
      // Skipping one track would shift the rows after it, so a single missing snapshot empties the
      // whole result.
      out.release();
      return;
    }
    rows.push_back(tracks[i]->snapshots().back());
  }
  if (!DistractorStackRows(rows, out)) out.release();
}

void DistractorTracker::VisualizTracks(const cv::Mat& image) {
  if (!visualize_ || image.empty()) return;
  // A plain Mat copy shares its pixels, so drawing without clone would mark the caller's image.
  debug_view_ = image.clone();
  DrawDistractors(debug_view_, tracks_, frame_count_, crowded_);
}

}  // namespace vxa
