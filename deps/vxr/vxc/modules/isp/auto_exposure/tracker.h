#pragma once

// Multi-object tracker of axis-aligned face boxes: every live track is
// predicted by its Kalman filter, the frame's detections are paired with the
// predicted boxes by intersection over union through a Kuhn-Munkres
// assignment, matched tracks are updated, unmatched detections open tracks
// and tracks unmatched for too long are dropped.

#include <map>
#include <vector>

#include <opencv2/core/types.hpp>

#include "track.h"

namespace vxc {

class Tracker {
 public:
  // The least overlap of an accepted pair.
  static constexpr float kIouThreshold = 0.3f;
  // A track whose missed frames exceed this at the end of a Run is deleted.
  static constexpr int kMaxMissedFrames = 20;

  Tracker() = default;

  // One frame of tracking.
  void Run(const std::vector<cv::Rect_<int>>& detections);
  std::map<int, Track> GetTracks() const { return live_tracks_; }
  // For each live id: whether the latest Run updated or created the track.
  std::map<int, bool> GetRecordID() const { return record_ids_; }
  void ClearTracks();

  // Intersection over union of a box and the track's box; 0 when both boxes
  // are empty.
  static float CalculateIou(const cv::Rect_<int>& box, const Track& track);
  // Assignment of the rows to the columns of an overlap matrix: association
  // (sized by the caller like iou_matrix) gets 0 in assigned cells, -1 else.
  static void HungarianMatching(const std::vector<std::vector<float>>& iou_matrix, size_t rows, size_t columns,
                                std::vector<std::vector<float>>& association);
  static void AssociateDetectionsToTrackers(const std::vector<cv::Rect_<int>>& detections,
                                            std::map<int, Track>& tracks, std::map<int, cv::Rect_<int>>& matched,
                                            std::vector<cv::Rect_<int>>& unmatched, float iou_threshold);

 private:
  std::map<int, Track> live_tracks_;
  int next_id_ = 0;
  std::map<int, bool> record_ids_;
};

}  // namespace vxc
