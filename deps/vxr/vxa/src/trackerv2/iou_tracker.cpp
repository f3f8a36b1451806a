/*
 * Keeps object identities across updates by matching a combined list of active and lost tracks
 * against the new detections. Update drives the steps in a fixed order: predict, measure, pair,
 * teach the threshold estimator, extend or lose tracks, end some, start others, filter. Rows of
 * both matrices follow the combined list and columns follow the detections, so neither may be
 * reordered within an update. The link graph is filled as tracks start and read as tracks end,
 * when an ending track either passes its history to a successor or goes to the finished list.
 */
#include "trackerv2/iou_tracker.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <opencv2/core/utils/logger.hpp>

#include "trackerv2/gaussian_threshold_estimator.h"
#include "trackerv2/greedy_association.h"

namespace vxa {

namespace {
constexpr double kInfIou = std::numeric_limits<double>::infinity();
}  // namespace

// emplace leaves an existing node alone, so adding a track twice keeps its successors. AddWeakLink
// relies on this, since StartNewTracks has already added the new track by then.
void TrackLinker::AddTrack(const TrackSequencePtr& track) { nodes_.emplace(track->id_, Node{track, {}}); }

void TrackLinker::AddWeakLink(const TrackSequencePtr& new_track, const TrackSequencePtr& old_track) {
  AddTrack(new_track);
  auto it = nodes_.find(old_track->id_);
  // An old track without a node gets no link. This is the case for a track ended earlier in the
  // same update, whose node EndFinishingTracks has already removed.
  if (it != nodes_.end()) it->second.successors.push_back(static_cast<int>(new_track->id_));
}

bool TrackLinker::HasChild(const TrackSequencePtr& parent, TrackSequencePtr& child) {
  if (!cfg_.enable_handover) return false;
  auto it = nodes_.find(parent->id_);
  if (it == nodes_.end()) return false;
  auto& succ = it->second.successors;
  // Links are appended unsorted and may repeat. After sorting, the loop returns the lowest id that
  // passes the tests, which is the earliest started, as the tracker hands out rising ids.
  std::sort(succ.begin(), succ.end());
  succ.erase(std::unique(succ.begin(), succ.end()), succ.end());
  for (int id : succ) {
    auto c_it = nodes_.find(id);
    if (c_it == nodes_.end() || !c_it->second.track) continue;
    const TrackSequencePtr& c = c_it->second.track;
    if (!c->IsTracking()) continue;
    // Both ends are cut to 32 bits as the gap setting is; their difference
    // is taken wider so that it cannot overflow.
    const int64_t gap = static_cast<int64_t>(static_cast<int32_t>(parent->timestamps_.back())) -
                        static_cast<int64_t>(static_cast<int32_t>(c->timestamps_.front()));
    if (!(gap < cfg_.max_handover_gap)) continue;
    if (!c->samples_.empty() && !parent->samples_.empty()) {
      // Compares the successor's first box with the parent's last one. For a parent area of 600, a
      // child of 500 passes (0.83) and one of 1000 is refused (1.67). If either track has no
      // samples the size is not tested.
      const double ratio = c->samples_.front().box.area() / parent->samples_.back().box.area();
      if (ratio < 2.0 / 3.0 || ratio > 1.5) continue;
    }
    child = c;
    return true;
  }
  return false;
}

IOUTracker::IOUTracker(CreateTrackFn create_track, int frame_width, int frame_height, const IOUTrackCfg& cfg)
    : create_track_(std::move(create_track)),
      frame_width_(frame_width),
      frame_height_(frame_height),
      cfg_(cfg),
      handover_graph_(cfg) {
  // Only the tracker's own copy is adjusted: a lost_threshold of 30 with a minimum of 20 gives a
  // minimum of 31. The link graph was built from the unadjusted settings, but it reads only the
  // handover fields.
  if (cfg_.lost_threshold >= cfg_.min_track_seq_num) {
    std::printf("IOUTracker Config: lost_threshold should not be larger than min_track_seq_num\n");
    std::fflush(stdout);
    cfg_.min_track_seq_num = cfg_.lost_threshold + 1;
  }
  if (!create_track_) {
    // The default factory captures this and reads the settings at each call, so the tracker must
    // stay at the same address for as long as the factory is used.
    create_track_ = [this](int64_t id, int64_t timestamp, const ObjectDetection& det) {
      return std::make_shared<TrackSequence>(id, timestamp, det, cv::Size_<int>(frame_width_, frame_height_),
                                             cfg_.is_panorama, cfg_.predictor_type, cfg_.lost_threshold);
    };
  }
  threshold_estimator_ = std::make_shared<GaussianThresholdEstimator>(0.9, 1.3, 0.65, 0.5, 30);
}

IOUTracker::~IOUTracker() = default;

void IOUTracker::SetMaxFinishedTracks(size_t count) {
  max_finished_tracks_ = count;
  // The oldest tracks are at the front, so trimming 10 tracks to a count of 4 erases the first 6.
  if (finished_tracks_.size() > count)
    finished_tracks_.erase(finished_tracks_.begin(),
                           finished_tracks_.begin() + static_cast<long>(finished_tracks_.size() - count));
}

void IOUTracker::KeepFinished(const TrackSequencePtr& track) {
  // Needed for the erase below, which at a limit of 0 would ask an empty list to give up one
  // element.
  if (max_finished_tracks_ == 0) return;
  // Makes room before the push: with 256 held and a limit of 256, one track is erased and the new
  // one brings the list back to 256.
  if (finished_tracks_.size() >= max_finished_tracks_)
    finished_tracks_.erase(finished_tracks_.begin(),
                           finished_tracks_.begin() + static_cast<long>(finished_tracks_.size() - max_finished_tracks_ + 1));
  finished_tracks_.push_back(track);
}

void IOUTracker::Update(const std::vector<ObjectDetection>& detections, int64_t timestamp) {
  // A separate list is required, because ExtendActiveTracks clears both member lists while it
  // still reads this one.
  std::vector<TrackSequencePtr> tracks = active_tracks_;
  tracks.insert(tracks.end(), lost_tracks_.begin(), lost_tracks_.end());
  for (auto& t : tracks) t->Propagate(timestamp);
  const std::vector<ObjectDetection> dets = detections;

  Eigen::MatrixXd distances, association;
  CreateDistanceMap(tracks, dets, distances);
  ResolveTrackDetAssociation(tracks, dets, distances, association);

  // The matrix has no elements when there are no tracks or no detections, and then there is
  // nothing to learn from.
  if (association.size() > 0) {
    for (Eigen::Index t = 0; t < association.rows(); ++t) {
      double a = 0;
      Eigen::Index paired = -1;
      double nearest_other = kInfIou;
      for (Eigen::Index d = 0; d < association.cols(); ++d) {
        if (association(t, d) != 0) {
          a = association(t, d);
          paired = d;
        } else {
          // Finds the closest detection this track was not paired with. For distances 0.2, 0.9 and
          // infinity with the first one paired, 0.2 is reported as a positive and 0.9 as a
          // negative.
          nearest_other = std::min(nearest_other, distances(t, d));
        }
      }
      if (a == 1) threshold_estimator_->AddPositive(frame_count_, distances(t, paired));
      // Unpaired tracks report a negative too. The bound drops the infinite value that remains
      // when there was no other detection or none at a finite distance.
      if (a >= 0 && nearest_other < 2.0) threshold_estimator_->AddNegative(frame_count_, nearest_other);
    }
  }

  std::vector<TrackSequencePtr> finishing;
  ExtendActiveTracks(timestamp, tracks, dets, association, finishing);
  // Runs before new tracks are started, so a track that ends in this update can hand over only to
  // one started in an earlier update.
  EndFinishingTracks(finishing);
  std::vector<TrackSequencePtr> new_tracks;
  StartNewTracks(timestamp, tracks, dets, distances, association, new_tracks);
  active_tracks_.insert(active_tracks_.end(), new_tracks.begin(), new_tracks.end());
  // Comes after the new tracks are appended, so they can be rejected in the very update that
  // started them.
  FilterTracks();
  ++frame_count_;
}

// Gives one bound per track, in track order, because the association looks them up by row. The
// bound depends on the track's label alone: with a maximum of 1.0, "head" gets 0.8 and "dog" 1.0,
// while the others get the current learnt value.
void IOUTracker::GetClassRealtedThresholds(const std::vector<TrackSequencePtr>& tracks,
                                           std::vector<double>& thresholds) {
  const double cur = threshold_estimator_->GetCurThreshold();
  const double mx = threshold_estimator_->GetMaxThreshold();
  thresholds.clear();
  thresholds.reserve(tracks.size());
  for (const auto& t : tracks) {
    if (t->label_ == "dog") {
      thresholds.push_back(mx);
    } else if (t->label_ == "head") {
      thresholds.push_back(mx * 0.8);
    } else {
      thresholds.push_back(cur);
    }
  }
}

void IOUTracker::CreateDistanceMap(const std::vector<TrackSequencePtr>& tracks,
                                   const std::vector<ObjectDetection>& detections, Eigen::MatrixXd& distances) {
  const auto rows = static_cast<Eigen::Index>(tracks.size());
  const auto cols = static_cast<Eigen::Index>(detections.size());
  distances.resize(rows, cols);
  if (rows == 0 || cols == 0) return;
  distances.setConstant(kInfIou);
  for (Eigen::Index t = 0; t < rows; ++t)
    for (Eigen::Index d = 0; d < cols; ++d)
      distances(t, d) = tracks[static_cast<size_t>(t)]->DistanceToDetection(detections[static_cast<size_t>(d)]);
}

void IOUTracker::ResolveTrackDetAssociation(const std::vector<TrackSequencePtr>& tracks,
                                            const std::vector<ObjectDetection>& detections,
                                            const Eigen::MatrixXd& distances, Eigen::MatrixXd& association) {
  // Sizes the matrix even when one side is empty, so three tracks and no detections give 3 x 0 and
  // the later steps find no pair.
  association.setZero(static_cast<Eigen::Index>(tracks.size()), static_cast<Eigen::Index>(detections.size()));
  if (tracks.empty() || detections.empty()) return;
  std::vector<double> thresholds;
  GetClassRealtedThresholds(tracks, thresholds);
  // The comparison is strict, so a cost equal to the bound is refused, and an infinite cost fails
  // every finite bound.
  GreedyAssociate(
      distances, kInfIou,
      [&thresholds](Eigen::Index t, double cost) { return cost < thresholds[static_cast<size_t>(t)]; }, association);
}

// Rebuilds both member lists from the pairing. A lost track that is paired again returns to the
// active list; an unpaired one is sorted by the state that Lost leaves it in.
void IOUTracker::ExtendActiveTracks(int64_t timestamp, const std::vector<TrackSequencePtr>& tracks,
                                    const std::vector<ObjectDetection>& detections, const Eigen::MatrixXd& association,
                                    std::vector<TrackSequencePtr>& finishing) {
  active_tracks_.clear();
  std::vector<TrackSequencePtr> unmatched;
  for (size_t t = 0; t < tracks.size(); ++t) {
    Eigen::Index paired = -1;
    // The row check treats a track beyond the matrix as unpaired instead of reading outside it.
    for (Eigen::Index d = 0; d < association.cols() && static_cast<Eigen::Index>(t) < association.rows(); ++d)
      if (association(static_cast<Eigen::Index>(t), d) == 1) {
        paired = d;
        break;
      }
    if (paired >= 0) {
      tracks[t]->Update(detections[static_cast<size_t>(paired)], timestamp);
      active_tracks_.push_back(tracks[t]);
    } else {
      unmatched.push_back(tracks[t]);
    }
  }
  lost_tracks_.clear();
  for (auto& t : unmatched) {
    t->Lost(timestamp);
    if (t->state_ == TrackSequence::kLost) {
      lost_tracks_.push_back(t);
    } else if (t->state_ == TrackSequence::kFinishing) {
      finishing.push_back(t);
    }
  }
}

void IOUTracker::EndFinishingTracks(const std::vector<TrackSequencePtr>& finishing) {
  for (const auto& p : finishing) {
    TrackSequencePtr child;
    if (handover_graph_.HasChild(p, child)) {
      // The history moves to the child before the parent is finished. Such a parent is not put on
      // the finished list, as its record goes on in the child.
      TrackSequence::TrackPrefix(child, p);
      p->Finish();
    } else {
      p->Finish();
      KeepFinished(p);
      CV_LOG_INFO(nullptr, "Zephrin_MOT: finish a track:" << p->id_ << ", cls id:" << p->class_id_);
    }
    // Must follow HasChild, which looks the parent up by its id.
    handover_graph_.RemoveTrack(p->id_);
  }
}

void IOUTracker::StartNewTracks(int64_t timestamp, const std::vector<TrackSequencePtr>& tracks,
                                const std::vector<ObjectDetection>& detections, const Eigen::MatrixXd& distances,
                                const Eigen::MatrixXd& association, std::vector<TrackSequencePtr>& new_tracks) {
  for (size_t d = 0; d < detections.size(); ++d) {
    // A positive column sum means a track has already taken this detection. With no tracks, each
    // detection is free.
    if (!tracks.empty() && association.col(static_cast<Eigen::Index>(d)).sum() > 0) continue;
    const ObjectDetection& det = detections[d];
    // A score equal to the minimum still starts a track.
    if (cfg_.min_start_score > static_cast<double>(det.score)) continue;
    TrackSequencePtr t = create_track_(next_track_id_, timestamp, det);
    // When the factory returns null, the id is not used up and goes to the next track.
    if (!t) continue;
    t->SetLostThreshold(cfg_.lost_threshold);
    new_tracks.push_back(t);
    handover_graph_.AddTrack(t);
    // Links the new track to each existing one nearer than 1.28, whether or not that one was
    // paired in this update. HasChild applies the stricter tests later.
    for (size_t k = 0; k < tracks.size(); ++k)
      if (distances(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(d)) < 1.28)
        handover_graph_.AddWeakLink(t, tracks[k]);
    CV_LOG_INFO(nullptr, "Zephrin_MOT: start new track:" << next_track_id_ << ", cls id:" << t->class_id_);
    ++next_track_id_;
  }
}

void IOUTracker::FilterTracks() {
  if (!track_filter_) return;
  std::vector<TrackSequencePtr> finishing;
  for (auto* list : {&active_tracks_, &lost_tracks_}) {
    std::vector<TrackSequencePtr> kept;
    for (auto& t : *list) {
      if (track_filter_(t)) {
        kept.push_back(t);
      } else {
        t->Finishing();
        finishing.push_back(t);
      }
    }
    *list = std::move(kept);
  }
  // Rejected tracks are ended only after both lists are filtered, so each of them has been marked
  // by Finishing before HasChild looks for a successor.
  EndFinishingTracks(finishing);
}

}  // namespace vxa
