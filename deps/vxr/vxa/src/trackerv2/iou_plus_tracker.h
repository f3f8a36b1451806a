/*
 * Declares a tracker that works on integer frame numbers and records each object as a list of
 * boxes stamped with their frame. The step methods pass their results through arguments, which
 * fixes their order: distances feed the association, the association feeds both extending and
 * starting tracks, and the finishing list filled by extending goes to EndFinishingTracks. Tracks
 * are shared pointers held in an active and a lost list.
 */
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/iou_tracker.h"

namespace vxa {

// A forward declaration is enough here, because the tracks hold the predictor only through a
// shared_ptr.
class TrackPredictorBase;

namespace mot_impl {

struct TimedBox {
  int32_t frame;
  cv::Rect_<double> rect;
};

// One track of the IOU-plus tracker, kept by frame index.
class TrackSeqV2 {
 public:
  // Only the first two states count as tracking: a kLostBeyond track already fails IsTracking,
  // just as a kFinished one does.
  enum State : int32_t { kActive = 1, kLost = 2, kLostBeyond = 3, kFinished = 4 };

  TrackSeqV2(int id, int frame, const ObjectDetection& det, const cv::Size& frame_size, double lost_threshold,
             int predictor_type);
  virtual ~TrackSeqV2();

  bool IsTracking() const { return state_ == kActive || state_ == kLost; }
  cv::Rect_<double> Propagate(int frame);
  cv::Rect_<double> Update(const ObjectDetection& det, int frame);
  void UpdateLost(int frame);
  void Finish();
  double DistanceToDetection(const ObjectDetection& det) const;

  int32_t id_;
  int32_t class_id_;
  std::string label_;
  std::vector<TimedBox> boxes_;
  int32_t state_ = kActive;
  std::shared_ptr<TrackPredictorBase> predictor_;
  uint64_t lost_cnt_ = 0;
  // Whole number, although the constructor takes the threshold as a double, so a fraction cannot
  // be kept here.
  uint32_t lost_threshold_;
};

// Carries detections from frame to frame by box overlap alone.
class IouPlusTracker {
 public:
  // Every track's pairing bound. Distances lie in [0, 1] or are infinite
  // (another class), so any pair of one class is accepted, nearest first,
  // however little the boxes overlap.
  static constexpr double kPairingBound = 2.0;

  IouPlusTracker(int width, int height, const IOUTrackCfg& cfg);

  // Returns the live list, not a copy. Copy it if it must outlast a later non-const call; the
  // shared pointers then keep the tracks alive.
  const std::vector<std::shared_ptr<TrackSeqV2>>& GetActiveTracks() const { return active_tracks_; }
  const std::vector<std::shared_ptr<TrackSeqV2>>& GetLostTracks() const { return lost_tracks_; }
  void Update(const std::vector<ObjectDetection>& detections, int frame);

  void CreateDistanceMap(const std::vector<std::shared_ptr<TrackSeqV2>>& tracks,
                         const std::vector<ObjectDetection>& detections, Eigen::MatrixXd& distances);
  void ResolveTrackDetAssociation(const std::vector<std::shared_ptr<TrackSeqV2>>& tracks,
                                  const std::vector<ObjectDetection>& detections, const Eigen::MatrixXd& distances,
                                  Eigen::MatrixXd& association);
  void ExtendActiveTracks(int frame, const std::vector<std::shared_ptr<TrackSeqV2>>& tracks,
                          const std::vector<ObjectDetection>& detections, const Eigen::MatrixXd& association,
                          std::vector<std::shared_ptr<TrackSeqV2>>& finishing);
  void EndFinishingTracks(const std::vector<std::shared_ptr<TrackSeqV2>>& finishing);
  // Takes no distances, unlike the same step of IOUTracker, so nearness to existing tracks cannot
  // be looked up here.
  void StartNewTracks(int frame, const std::vector<std::shared_ptr<TrackSeqV2>>& tracks,
                      const std::vector<ObjectDetection>& detections, const Eigen::MatrixXd& association,
                      std::vector<std::shared_ptr<TrackSeqV2>>& new_tracks);

  const IOUTrackCfg& cfg() const { return cfg_; }

 private:
  int32_t frame_width_;
  int32_t frame_height_;
  std::vector<std::shared_ptr<TrackSeqV2>> active_tracks_;
  std::vector<std::shared_ptr<TrackSeqV2>> lost_tracks_;
  IOUTrackCfg cfg_;
  // Counted per tracker from 0, so ids of two trackers can coincide.
  int32_t next_track_id_ = 0;
};

}  // namespace mot_impl
}  // namespace vxa
