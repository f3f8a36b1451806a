#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/controller/longtermtracker/tvk_gallery.h"
#include "trackerv2/controller/longtermtracker/tvk_head_records.h"
#include "trackerv2/plane_tracker.h"
#include "trackerv2/tracker_config.h"

namespace vxa {

class RoiReID;
class TrackerAlgorithm;

// Follows one horse by detection and appearance alone. A horse detector
// runs on every frame; a gallery of positive views of the target and a
// gallery of negative views (other horses), each a patch with its
// re-identification feature, decides on every n-th frame and while the
// target is uncertain which detection is the target. The algorithm handed
// in is held for the registry's pairing, never run.
class TvkHorseTracker : public PlaneTracker {
 public:
  // Codes of a refused configuration or a tracker without models.
  static constexpr int kWrongConfigClass = 1;
  static constexpr int kBadConfigValue = 1;

  // A sample history entry is kept for this many frames that extracted
  // features; older entries are dropped.
  static constexpr size_t kMaxHistoryFrames = 64;

  explicit TvkHorseTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm);
  ~TvkHorseTracker() override;

  // Configuration files are not read by this tracker: 5.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  // Takes a LongTermHorseTrackerConfig only; any other class, an interval
  // below 1, an engine outside the engine table or an unknown
  // re-identification variant is refused with 1 and changes nothing.
  int SetParameterFromObject(const TrackerConfig& config) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }

  // Models that are already open, in place of the configuration's; the
  // configured settings stay.
  void SetModels(const std::shared_ptr<Detector>& detector, const std::shared_ptr<RoiReID>& reid);

  int tracking_state() const { return tracking_state_; }
  int positive_count() const { return gallery_.pos_features.rows; }
  int negative_count() const { return gallery_.neg_features.rows; }
  size_t positive_patch_count() const { return gallery_.pos_patches.size(); }
  size_t history_size() const { return sample_history_.size(); }
  const LongTermHorseTrackerConfig& config() const { return config_; }

  // Overlap of two boxes; logs a result that is not a number or negative.
  static double IOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b);
  // Indices of the candidates (never 0, the target) that are new views of
  // the target and those that are safe negatives.
  void GetCleanSamples(const std::vector<TrackDetectionFeat>& candidates, std::vector<int>* positives,
                       std::vector<int>* negatives) const;

 private:
  friend struct TvkHorseTrackerProbe;
  void UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box);
  void UpdateDetection(const cv::Mat& image);
  // False when the features do not pair with the candidates; the
  // candidates then carry none.
  bool UpdateFeature(const cv::Mat& image, const cv::Rect_<double>& box, std::vector<TrackDetectionFeat>* candidates);
  int UpdateStatusFromConfident(const cv::Mat& image);
  int UpdateStatusFromDetection(const cv::Mat& image);
  int UpdateStatusFromConfusing(const cv::Mat& image);

  LongTermHorseTrackerConfig config_;
  std::shared_ptr<TrackerAlgorithm> algorithm_;
  std::shared_ptr<Detector> detector_;
  std::shared_ptr<RoiReID> reid_;
  cv::Rect_<double> target_box_;
  long long current_timestamp_ = 0;
  int frame_counter_ = 0;
  bool confident_check_ = true;
  std::vector<ObjectDetection> detections_;
  long long last_confident_timestamp_ = 0;
  long long last_confusing_timestamp_ = 0;
  int tracking_state_ = 0;
  int init_result_ = 0;
  tvk::SampleHistory sample_history_;
  tvk::SampleGallery gallery_;
};

}  // namespace vxa
