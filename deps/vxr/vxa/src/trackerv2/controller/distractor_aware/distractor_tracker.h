#pragma once

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "detector/detector.h"

namespace vxa {

class Detector;
class RoiReID;
class DistractorMatch;
class DistractorTrack;

// How many frames a track may go without a detection before it is dropped.
struct DistractorTrackerCfg {
  int max_target_lost = 0;
  int max_distractor_lost = 0;
};

// Checks and corrects a visual tracker's target box with a person detector
// and a re-identification model: the target (id 0, always first) and every
// other object of its class (distractors) are tracked by box overlap, and
// the ambiguous cases are settled by appearance.
class DistractorTracker {
 public:
  // A detection with its appearance feature, computed once when first asked.
  struct DetectionWithFeature : public ObjectDetection {
    DetectionWithFeature() = default;
    explicit DetectionWithFeature(const ObjectDetection& d) : ObjectDetection(d) {}
    cv::Mat feature;
  };

  // Tracks held at most (the target included): past this, unmatched
  // detections start no distractor, so a crowd walking past with a long
  // distractor limit cannot make the per-frame assignment grow without end.
  static constexpr std::size_t kMaxTracks = 32;

  DistractorTracker(const std::shared_ptr<Detector>& detector, const std::shared_ptr<RoiReID>& reid,
                    const DistractorTrackerCfg& cfg);
  virtual ~DistractorTracker();

  // Starts on the detection that best overlaps box; always 0.
  int Init(const cv::Mat& image, const cv::Rect_<double>& box, long long timestamp);
  // One frame with the caller's estimate of the target; always 0.
  int Update(const cv::Mat& image, const cv::Rect_<double>& box, long long timestamp);
  // 0 detected and sure, 1 detected but unsure, 2 lost, 3 no target. The
  // target's box is written for 0 and 1 only.
  int GetStatus(cv::Rect_<double>& box) const;

  const std::vector<std::shared_ptr<DistractorTrack>>& tracks() const { return tracks_; }
  bool crowded() const { return crowded_; }

 private:
  void Detect(const cv::Mat& image, std::vector<DetectionWithFeature>& dets);
  void SortByOverlap(std::vector<DetectionWithFeature>& dets, const cv::Rect_<double>& box) const;
  void StartNewTracks(const cv::Mat& image, std::vector<DetectionWithFeature>& dets, DistractorMatch match);
  void VisualizTracks(const cv::Mat& image);
  void UpdateStatus();
  void PredictTargetTracks(const cv::Rect_<double>& box);
  void MatchTrackDetections(const cv::Mat& image, std::vector<DetectionWithFeature>& dets, DistractorMatch& a);
  void UpdateTrackDetections(const cv::Mat& image, std::vector<std::shared_ptr<DistractorTrack>>& tracks,
                             const std::vector<DetectionWithFeature>& dets, const DistractorMatch& a);
  void MergeGhostTracks();
  Eigen::MatrixXd CreateDistanceMapGIOU(const std::vector<DetectionWithFeature>& dets) const;
  bool IsCrowded(const std::vector<DetectionWithFeature>& dets) const;
  void ReidForDuplicated(const cv::Mat& image, std::vector<DetectionWithFeature>& dets, DistractorMatch& b);
  void ReidForFastMoving(const cv::Mat& image, std::vector<DetectionWithFeature>& dets, DistractorMatch& b);
  void ReidForCrowded(const cv::Mat& image, std::vector<DetectionWithFeature>& dets, DistractorMatch& b);
  cv::Mat GetRoiFeature(const cv::Mat& image, DetectionWithFeature& det);
  void GetRoiFeature(const cv::Mat& image, std::vector<DetectionWithFeature>& dets, std::size_t n, cv::Mat& out);
  void GetRoiFeature(const std::vector<std::shared_ptr<DistractorTrack>>& tracks, cv::Mat& out) const;
  // The feature of an image region (clipped to the image); empty when the
  // model gives none.
  cv::Mat RegionFeature(const cv::Mat& image, const cv::Rect_<double>& box);
  const cv::Mat* TargetSnapshot() const;

  std::string label_;
  double det_score_threshold_ = 0.4;
  double new_track_score_threshold_ = 0.5;
  double reid_threshold_ = 0.25;
  double match_threshold_ = 1.0;
  double clear_match_cost_ = 0.6;
  double fast_moving_cost_ = 1.6;
  std::size_t max_reid_detections_ = 5;
  std::shared_ptr<Detector> detector_;
  std::shared_ptr<RoiReID> reid_;
  DistractorTrackerCfg cfg_;
  int status_ = 2;
  cv::Rect_<double> target_box_;
  std::vector<std::shared_ptr<DistractorTrack>> tracks_;
  int target_index_ = 0;
  int next_id_ = 0;
  bool crowded_ = false;
  int frame_count_ = 0;
  long long timestamp_ = 0;
  // Renders the debug drawing when set; off unless a developer turns it on.
  bool visualize_ = false;
  cv::Mat debug_view_;
};

}  // namespace vxa
