#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/track_sequence.h"

namespace vxa {

class TrackingThresholdEstimatorBase;

struct IOUTrackCfg {
  uint32_t lost_threshold;     // unmatched updates a track survives
  uint32_t min_track_seq_num;  // kept above lost_threshold
  int32_t max_handover_gap;    // timestamp units between a track's end and its continuation's start
  bool aux_flag;
  bool enable_handover;
  bool is_panorama;
  int32_t predictor_type;  // TrackPredictorFactory type of new tracks, -1 none
  double min_start_score;
};

using TrackSequencePtr = std::shared_ptr<TrackSequence>;

// Remembers which new tracks started close to which existing ones, so that
// a finishing track can hand its history to the track that continues it.
class TrackLinker {
 public:
  struct Node {
    TrackSequencePtr track;
    std::vector<int> successors;
  };

  explicit TrackLinker(const IOUTrackCfg& cfg) : cfg_(cfg) {}

  void AddTrack(const TrackSequencePtr& track);
  void AddWeakLink(const TrackSequencePtr& new_track, const TrackSequencePtr& old_track);
  bool HasChild(const TrackSequencePtr& parent, TrackSequencePtr& child);
  // Forgets a track that has ended: nodes of ended tracks would otherwise
  // keep every track of the tracker's life alive.
  void RemoveTrack(int64_t id) { nodes_.erase(id); }
  size_t size() const { return nodes_.size(); }

 private:
  IOUTrackCfg cfg_;
  std::map<int64_t, Node> nodes_;
};

// Follows many objects through per-frame detections: predicted tracks are
// paired greedily with the nearest detections below a learnt threshold;
// unpaired tracks are lost and then finished, unpaired detections start
// tracks.
class IOUTracker {
 public:
  using CreateTrackFn = std::function<TrackSequencePtr(int64_t, int64_t, const ObjectDetection&)>;
  using TrackFilterFn = std::function<bool(TrackSequencePtr&)>;

  IOUTracker(CreateTrackFn create_track, int frame_width, int frame_height, const IOUTrackCfg& cfg);
  ~IOUTracker();

  void Update(const std::vector<ObjectDetection>& detections, int64_t timestamp);

  void GetClassRealtedThresholds(const std::vector<TrackSequencePtr>& tracks, std::vector<double>& thresholds);
  void CreateDistanceMap(const std::vector<TrackSequencePtr>& tracks, const std::vector<ObjectDetection>& detections,
                         Eigen::MatrixXd& distances);
  void ResolveTrackDetAssociation(const std::vector<TrackSequencePtr>& tracks,
                                  const std::vector<ObjectDetection>& detections, const Eigen::MatrixXd& distances,
                                  Eigen::MatrixXd& association);
  void ExtendActiveTracks(int64_t timestamp, const std::vector<TrackSequencePtr>& tracks,
                          const std::vector<ObjectDetection>& detections, const Eigen::MatrixXd& association,
                          std::vector<TrackSequencePtr>& finishing);
  void EndFinishingTracks(const std::vector<TrackSequencePtr>& finishing);
  void StartNewTracks(int64_t timestamp, const std::vector<TrackSequencePtr>& tracks,
                      const std::vector<ObjectDetection>& detections, const Eigen::MatrixXd& distances,
                      const Eigen::MatrixXd& association, std::vector<TrackSequencePtr>& new_tracks);
  void FilterTracks();

  // Finished tracks are kept for the owner to read, the newest of them up
  // to this count.
  static constexpr size_t kDefaultMaxFinishedTracks = 256;
  void SetMaxFinishedTracks(size_t count);

  CreateTrackFn create_track_;
  TrackFilterFn track_filter_;
  int frame_width_;
  int frame_height_;
  std::vector<TrackSequencePtr> active_tracks_;
  std::vector<TrackSequencePtr> lost_tracks_;
  std::vector<TrackSequencePtr> finished_tracks_;
  std::shared_ptr<TrackingThresholdEstimatorBase> threshold_estimator_;
  IOUTrackCfg cfg_;
  int next_track_id_ = 0;
  int frame_count_ = 0;
  TrackLinker handover_graph_;

 private:
  void KeepFinished(const TrackSequencePtr& track);
  size_t max_finished_tracks_ = kDefaultMaxFinishedTracks;
};

}  // namespace vxa
