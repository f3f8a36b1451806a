#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core/types.hpp>
#include <string>

#include "trackerv2/plane_tracker.h"
#include "trackerv2/tracker_config.h"

namespace vxa {

class HSVCorr;
class TrackerAlgorithm;

// The peak of a LightTrack algorithm's confidence map after its latest
// update (the first largest); an algorithm without a map is judged by the
// score it gave.
float LightTrackConfidence(const TrackerAlgorithm& algorithm, float score);

class PatchCorr;

// Keeps one target of any class ("unknown") with the LightTrack algorithm.
// Three weak frames in a row make the target uncertain; it is accepted back
// only when the algorithm is confident again and its colours and patch
// agree with the first frame; unconfirmed for longer than the time limit,
// it is lost for good until the next Init.
//
// Init and Update return 0 tracking, 1 failure, 2 lost, 3 uncertain.
class LongTermLightTracker : public PlaneTracker {
 public:
  explicit LongTermLightTracker(std::shared_ptr<TrackerAlgorithm> algorithm);
  ~LongTermLightTracker() override;

  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  // The object must be a LongTermLightTrackerConfig.
  int SetParameterFromObject(const TrackerConfig& config) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& caller_box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }

 private:
  LongTermLightTrackerConfig config_;
  int32_t low_conf_count_ = 0;
  int64_t current_ts_ = 0;
  cv::Rect_<double> target_box_;
  int64_t last_confident_ts_ = 0;
  int32_t status_ = 0;
  std::shared_ptr<HSVCorr> hsv_corr_;
  std::shared_ptr<PatchCorr> patch_corr_;
  std::shared_ptr<TrackerAlgorithm> algorithm_;
  bool debug_draw_ = false;
};

}  // namespace vxa
