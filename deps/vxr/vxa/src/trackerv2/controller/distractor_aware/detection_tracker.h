#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "detector/detector.h"

namespace vxa {

// How another person stands to the target.
enum TrackRelation : int { kNone = 0, kFar = 1, kNear = 2, kIntersected = 3 };

// One person followed around the target. Only the last box is read, so the
// history keeps its latest kMaxBoxes boxes.
struct PersonTrackSeq {
  static constexpr std::size_t kMaxBoxes = 4;

  int id = 0;
  std::vector<cv::Rect_<double>> boxes;
  bool updated = false;
  int state = kNone;

  void AddBox(const cv::Rect_<double>& box) {
    if (boxes.size() >= kMaxBoxes) boxes.erase(boxes.begin());
    boxes.push_back(box);
  }
};

// Status codes of DetectionTracker::Update.
enum DetectionTrackerCode : int {
  kDetTrackFound = 0,
  kDetTrackNoDetection = 30,
  kDetTrackTargetMissing = 35,
  kDetTrackOcclusion = 36,
  kDetTrackPersonNear = 37,
};

// Watches the people around a tracked person with each frame's detections:
// one track for the target and one for every other person in a search
// area, and whether any of them is near the target or in front of it.
class DetectionTracker {
 public:
  DetectionTracker() = default;

  // Starts the target track on detections[index]; always 0 (an index
  // outside the list is logged and leaves the tracker without a target).
  int Init(const cv::Mat& image, const std::vector<ObjectDetection>& detections, int index);
  // One frame with the caller's box of the target; out_box takes the
  // target's detected box for codes 0 and 37.
  int Update(const cv::Mat& image, const cv::Rect_<double>& box, const std::vector<ObjectDetection>& detections,
             cv::Rect_<double>& out_box);
  int UpdateTracks(const cv::Rect_<double>& search_area, const cv::Rect_<double>& box,
                   const std::vector<ObjectDetection>& detections);
  // 0 when the target's detection was found (and removed from the list),
  // 30 for an empty list, 35 when none overlaps the box enough.
  int AssignSelf(const cv::Rect_<double>& box, std::vector<ObjectDetection>& detections);
  void AssignDetections(const std::vector<std::shared_ptr<PersonTrackSeq>>& tracks,
                        std::vector<ObjectDetection>& detections, std::vector<std::shared_ptr<PersonTrackSeq>>& matched,
                        std::vector<std::shared_ptr<PersonTrackSeq>>& created);
  void PushRecoverImage(const cv::Mat& image, const cv::Rect_<double>& box);

  const std::shared_ptr<PersonTrackSeq>& self_track() const { return self_track_; }
  const std::vector<std::shared_ptr<PersonTrackSeq>>& tracks() const { return tracks_; }
  const std::deque<std::pair<cv::Mat, cv::Rect_<double>>>& recover_images() const { return recover_images_; }

 private:
  double GetIOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b) const;
  void Visualize(const cv::Mat& image, const cv::Rect_<double>& search_area,
                 const std::vector<ObjectDetection>& detections);

  cv::Size image_size_;
  double score_threshold_ = 0.5;
  double search_scale_ = 3.0;
  double iou_threshold_ = 0.2;
  double near_distance_ = 5.0;
  int max_recover_images_ = 5;
  int track_id_ = 0;
  std::deque<std::pair<cv::Mat, cv::Rect_<double>>> recover_images_;
  std::shared_ptr<PersonTrackSeq> self_track_;
  std::vector<std::shared_ptr<PersonTrackSeq>> tracks_;
  bool visualize_ = false;
  // The "mot" and "detection" debug views of the last frame, when visualize_.
  cv::Mat debug_views_[2];
};

}  // namespace vxa
