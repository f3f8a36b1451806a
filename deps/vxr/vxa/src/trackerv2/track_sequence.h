#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "detector/detector.h"

namespace vxa {

class BoxRuler;
class TrackPredictorBase;

// One track of the IOU multi-object tracker: the time-stamped box history of
// one object (predicted boxes while it is unseen), its class and its life
// cycle active -> lost -> finishing -> finished.
class TrackSequence {
 public:
  enum State : int { kActive = 1, kLost = 2, kFinishing = 3, kFinished = 4 };

  struct TrackSample {
    cv::Rect_<double> box;
    cv::Mat image;
  };

  static constexpr uint32_t kDefaultLostThreshold = 10;
  // A track keeps its newest entries up to this count (about nine minutes
  // at 30 frames a second): a track followed for hours would otherwise
  // hold one box per frame for its whole life.
  static constexpr size_t kMaxHistory = 16384;

  // `lost_threshold`: consecutive unmatched updates the track survives.
  TrackSequence(int64_t id, int64_t timestamp, const ObjectDetection& detection, const cv::Size_<int>& frame_size,
                bool is_panorama, int predictor_type, uint32_t lost_threshold = kDefaultLostThreshold);
  virtual ~TrackSequence();

  // Each track keeps its own threshold, so that trackers with different
  // settings (and threads) never share one.
  void SetLostThreshold(uint32_t threshold) { lost_threshold_ = threshold; }
  uint32_t lost_threshold() const { return lost_threshold_; }

  cv::Rect_<double> Propagate(int64_t timestamp);
  cv::Rect_<double> Update(const ObjectDetection& detection, int64_t timestamp);
  void Lost(int64_t timestamp);
  void Finishing() { state_ = kFinishing; }
  void Finish();
  virtual double DistanceToDetection(const ObjectDetection& detection) const;

  // The union of both histories in time order; at a timestamp both hold,
  // a's box wins. `tracks` gets the tracks a and b stand for.
  static void MergeTrackData(std::shared_ptr<TrackSequence> a, std::shared_ptr<TrackSequence> b,
                             std::vector<std::shared_ptr<TrackSequence>>& tracks, std::vector<int64_t>& timestamps,
                             std::vector<cv::Rect_<double>>& boxes);
  // The child takes over the parent's history, label and class.
  static void TrackPrefix(std::shared_ptr<TrackSequence>& child, const std::shared_ptr<TrackSequence>& parent);

  bool IsTracking() const { return state_ == kActive || state_ == kLost; }

  int state_ = kActive;
  int64_t id_;
  int64_t class_id_;
  std::string label_;
  std::vector<int64_t> timestamps_;
  std::vector<cv::Rect_<double>> boxes_;
  std::vector<int64_t> class_ids_;
  std::vector<std::shared_ptr<TrackSequence>> merged_tracks_;
  std::vector<TrackSample> samples_;
  std::shared_ptr<TrackPredictorBase> predictor_;
  std::shared_ptr<BoxRuler> ruler_;
  uint64_t lost_count_ = 0;

 private:
  void TrimHistory();

  uint32_t lost_threshold_;
};

}  // namespace vxa
