/*
 * Tracks several objects by matching each frame's detections to existing tracks by box overlap.
 * IouPlusTracker::Update moves all tracks to the new frame, builds a cost table, pairs greedily,
 * then extends, loses or finishes tracks and starts new ones from detections left over. The
 * association matrix carries the result between the steps: 1 for a pair, -1 for a rejected pair, 0
 * otherwise. TrackSeqV2 holds the box history and miss count of one object, and its last box is
 * what detections are compared with.
 */
#include "trackerv2/iou_plus_tracker.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <opencv2/core/utils/logger.hpp>

#include "trackerv2/box_util.h"
#include "trackerv2/greedy_association.h"
#include "trackerv2/track_predictor_base.h"
#include "trackerv2/track_predictor_factory.h"

namespace vxa {
namespace mot_impl {

namespace {
// Cost of an impossible pair and also the `none` bound of GreedyAssociate, so such a pair is never
// taken.
constexpr double kInfPlus = std::numeric_limits<double>::infinity();
}  // namespace

TrackSeqV2::TrackSeqV2(int id, int frame, const ObjectDetection& det, const cv::Size& frame_size,
                       double lost_threshold, int predictor_type)
    : id_(id),
      class_id_(det.class_id),
      label_(det.label),
      predictor_(TrackPredictorFactory::Create(frame_size, det.box, predictor_type)),
      lost_threshold_(static_cast<uint32_t>(lost_threshold)) {
  // The history has at least one box from here on, which every boxes_.back() relies on.
  boxes_.push_back({frame, det.box});
}

TrackSeqV2::~TrackSeqV2() = default;

// Adds at most one predicted box per frame, so a second call for the same frame changes nothing.
// Without a predictor the last known box stands.
cv::Rect_<double> TrackSeqV2::Propagate(int frame) {
  if (predictor_ && boxes_.back().frame < frame) boxes_.push_back({frame, predictor_->Propagate()});
  return boxes_.back().rect;
}

cv::Rect_<double> TrackSeqV2::Update(const ObjectDetection& det, int frame) {
  if (predictor_) {
    // Replaces the prediction that Propagate added for this frame. Without that earlier call, the
    // box of an older frame would be overwritten.
    boxes_.back().rect = predictor_->Update(det.box);
  } else {
    boxes_.push_back({frame, det.box});
  }
  lost_cnt_ = 0;
  state_ = kActive;
  return boxes_.back().rect;
}

void TrackSeqV2::UpdateLost(int frame) {
  if (!IsTracking()) return;
  if (boxes_.back().frame < frame && predictor_) boxes_.push_back({frame, predictor_->Propagate()});
  ++lost_cnt_;
  // With a threshold of 2, the first two misses in a row give kLost and the third gives
  // kLostBeyond. A match resets the count.
  state_ = lost_cnt_ > lost_threshold_ ? kLostBeyond : kLost;
}

void TrackSeqV2::Finish() {
  if (predictor_) {
    // Each missed frame had added a predicted box, and those are cut off again: 8 boxes with 3
    // misses leave 5. The bound of size - 1 keeps one box. Without a predictor, misses add no
    // boxes, so nothing is cut.
    const size_t drop = static_cast<size_t>(std::min<uint64_t>(lost_cnt_, boxes_.size() - 1));
    boxes_.resize(boxes_.size() - drop);
    lost_cnt_ = 0;
  }
  state_ = kFinished;
}

double TrackSeqV2::DistanceToDetection(const ObjectDetection& det) const {
  if (det.class_id != class_id_) return kInfPlus;
  return 1.0 - BoxUtil::IOU(boxes_.back().rect, det.box);
}

IouPlusTracker::IouPlusTracker(int width, int height, const IOUTrackCfg& cfg)
    : frame_width_(width), frame_height_(height), cfg_(cfg) {
  // Keeps min_track_seq_num strictly above lost_threshold in the tracker's own copy; 5 and 5
  // become 5 and 6.
  if (cfg_.lost_threshold >= cfg_.min_track_seq_num) {
    std::printf("IOUTracker Config: lost_threshold should not be larger than min_track_seq_num\n");
    std::fflush(stdout);
    cfg_.min_track_seq_num = cfg_.lost_threshold + 1;
  }
}

void IouPlusTracker::Update(const std::vector<ObjectDetection>& detections, int frame) {
  // Row t of both matrices means tracks[t] through all steps. The list has to be a copy, as
  // ExtendActiveTracks clears and refills the two member lists.
  std::vector<std::shared_ptr<TrackSeqV2>> tracks = active_tracks_;
  tracks.insert(tracks.end(), lost_tracks_.begin(), lost_tracks_.end());
  // Must come before the cost table, so that detections meet boxes predicted for the same frame.
  for (auto& t : tracks) t->Propagate(frame);
  const std::vector<ObjectDetection> dets = detections;
  Eigen::MatrixXd distances, association;
  CreateDistanceMap(tracks, dets, distances);
  ResolveTrackDetAssociation(tracks, dets, distances, association);
  std::vector<std::shared_ptr<TrackSeqV2>> finishing, new_tracks;
  ExtendActiveTracks(frame, tracks, dets, association, finishing);
  EndFinishingTracks(finishing);
  // Runs after the tracks were updated and finished, so overlap is tested against corrected boxes,
  // and for a finished track with a predictor against the box left after its predictions were cut.
  StartNewTracks(frame, tracks, dets, association, new_tracks);
  active_tracks_.insert(active_tracks_.end(), new_tracks.begin(), new_tracks.end());
}

void IouPlusTracker::CreateDistanceMap(const std::vector<std::shared_ptr<TrackSeqV2>>& tracks,
                                       const std::vector<ObjectDetection>& detections, Eigen::MatrixXd& distances) {
  distances.resize(static_cast<Eigen::Index>(tracks.size()), static_cast<Eigen::Index>(detections.size()));
  if (tracks.empty() || detections.empty()) return;
  distances.setConstant(kInfPlus);
  for (size_t t = 0; t < tracks.size(); ++t)
    for (size_t d = 0; d < detections.size(); ++d)
      distances(static_cast<Eigen::Index>(t), static_cast<Eigen::Index>(d)) =
          tracks[t]->DistanceToDetection(detections[d]);
}

void IouPlusTracker::ResolveTrackDetAssociation(const std::vector<std::shared_ptr<TrackSeqV2>>& tracks,
                                                const std::vector<ObjectDetection>& detections,
                                                const Eigen::MatrixXd& distances, Eigen::MatrixXd& association) {
  association.setZero(static_cast<Eigen::Index>(tracks.size()), static_cast<Eigen::Index>(detections.size()));
  if (tracks.empty() || detections.empty()) return;
  // Pairs are taken in order of rising cost, so once one is rejected, whatever remains in its row
  // and column costs at least as much and would be rejected too.
  GreedyAssociate(distances, kInfPlus, [](Eigen::Index, double cost) { return kPairingBound > cost; },
                  association);
}

void IouPlusTracker::ExtendActiveTracks(int frame, const std::vector<std::shared_ptr<TrackSeqV2>>& tracks,
                                        const std::vector<ObjectDetection>& detections,
                                        const Eigen::MatrixXd& association,
                                        std::vector<std::shared_ptr<TrackSeqV2>>& finishing) {
  active_tracks_.clear();
  std::vector<std::shared_ptr<TrackSeqV2>> unmatched;
  for (size_t t = 0; t < tracks.size(); ++t) {
    Eigen::Index paired = -1;
    // A row holds at most one positive entry, because pairing removes a track's row from the
    // table.
    for (Eigen::Index d = 0; d < association.cols(); ++d)
      if (association(static_cast<Eigen::Index>(t), d) > 0) {
        paired = d;
        break;
      }
    if (paired >= 0 && static_cast<int>(association(static_cast<Eigen::Index>(t), paired)) >= 1) {
      const ObjectDetection& det = detections[static_cast<size_t>(paired)];
      tracks[t]->Update(det, frame);
      CV_LOG_INFO(nullptr, "Extend track [" << tracks[t]->id_ << "] with [" << det.box.width << " x " << det.box.height
                                            << " from (" << det.box.x << ", " << det.box.y << ")]");
      // A lost track that found a detection becomes active again here, as `tracks` holds both
      // kinds.
      active_tracks_.push_back(tracks[t]);
    } else {
      unmatched.push_back(tracks[t]);
    }
  }
  lost_tracks_.clear();
  for (auto& t : unmatched) {
    t->UpdateLost(frame);
    if (t->IsTracking()) {
      lost_tracks_.push_back(t);
    } else {
      finishing.push_back(t);
    }
  }
}

void IouPlusTracker::EndFinishingTracks(const std::vector<std::shared_ptr<TrackSeqV2>>& finishing) {
  for (const auto& t : finishing) {
    t->Finish();
    CV_LOG_INFO(nullptr, "Zephrin_MOT: finish a track:" << t->id_ << ", cls id:" << t->class_id_);
  }
}

void IouPlusTracker::StartNewTracks(int frame, const std::vector<std::shared_ptr<TrackSeqV2>>& tracks,
                                    const std::vector<ObjectDetection>& detections,
                                    const Eigen::MatrixXd& association,
                                    std::vector<std::shared_ptr<TrackSeqV2>>& new_tracks) {
  for (size_t d = 0; d < detections.size(); ++d) {
    const ObjectDetection& det = detections[d];
    if (!tracks.empty()) {
      int s = 0;
      for (size_t t = 0; t < tracks.size(); ++t) {
        // Class is not compared here, so a track of another class at the same place also counts.
        const double overlap = BoxUtil::IOU(det.box, tracks[t]->boxes_.back().rect) > 0.1 ? 1.0 : 0.0;
        s = static_cast<int>(s + overlap + association(static_cast<Eigen::Index>(t), static_cast<Eigen::Index>(d)));
      }
      // A paired detection has a sum of at least 1 and is skipped. If its pair was rejected, the
      // -1 cancels the overlap with that track: 1 - 1 = 0 lets a new track start, while overlap
      // with a second track makes it 1 and blocks it.
      if (s > 0) continue;
    }
    // A score equal to min_start_score is enough to start a track.
    if (cfg_.min_start_score > static_cast<double>(det.score)) continue;
    auto track = std::make_shared<TrackSeqV2>(next_track_id_, frame, det, cv::Size(frame_width_, frame_height_),
                                              static_cast<double>(cfg_.lost_threshold), -1);
    new_tracks.push_back(track);
    CV_LOG_INFO(nullptr, "Zephrin_MOT: start new track:" << track->id_ << ", cls id:" << track->class_id_);
    ++next_track_id_;
  }
}

}  // namespace mot_impl
}  // namespace vxa
