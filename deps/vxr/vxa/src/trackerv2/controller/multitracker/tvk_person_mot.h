#pragma once

#include <Eigen/Core>
#include <memory>
#include <vector>

#include "trackerv2/motframe/controller/mot_frame_tracker.h"

namespace vxa {

class Detector;
class RoiReID;

// The person multi-object tracker of the multi-person trackers: follows
// every person of the frame and gives each a stable track id. The
// frame-level tracker below keeps the tracks and the association steps;
// this wrapper sets it up, runs one person step per call in order, gives
// the detections their re-identification features and removes or merges
// tracks for its owners.
class TvkPersonMotWrapper : public mot_frame::MotFrameTracker {
 public:
  TvkPersonMotWrapper(int width, int height) : mot_frame::MotFrameTracker(width, height) {}

  // 0 when ready; 1 for a missing detector or re-identification model (then
  // neither is kept) or a configuration the frame tracker refuses.
  int CreateTracker(const mot_frame::MOTFrameCfg& cfg, std::shared_ptr<Detector> detector,
                    std::shared_ptr<RoiReID> reid);

  // One person step: predicts the active and lost tracks to `frame`,
  // filters the persons, computes their features, pairs faces (when on),
  // associates, updates the track states, starts tracks from unmatched
  // persons (when new tracks are enabled; they are also kept in
  // new_tracks_) and refreshes the galleries.
  void UpdatePersonWithFace(const cv::Mat& image, const std::vector<ObjectDetection>& persons,
                            const std::vector<ObjectDetection>& faces, int frame);

  // One unit-length feature row per detection, from the re-identification
  // model on the detection boxes rounded to whole pixels. A row of zeros
  // stays zero. Entries the model gave no row for are empty.
  void GetDetsFeature(const cv::Mat& image, const std::vector<ObjectDetection>& dets, std::vector<cv::Mat>& feats);

  // Height-weighted overlap distances and centre distances of every track
  // (rows) to every detection (columns), into matrices the caller sized;
  // nothing is done when either list is empty.
  void GetTrkDetDistanceMap(const std::vector<mot_frame::TrackPtr>& tracks, const std::vector<ObjectDetection>& dets,
                            Eigen::MatrixXd& iou_dist, Eigen::MatrixXd& euc_dist) const;

  // Removes every track with this id from all four lists.
  void RemoveTrack(int id);
  void MergeSameTrack() { mot_frame::MotFrameTracker::MergeSameTrack(); }

  bool new_tracks_enabled_ = true;
  // The tracks the last update that could start tracks started.
  std::vector<mot_frame::TrackPtr> new_tracks_;
};

}  // namespace vxa
