#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core/types.hpp>
#include <string>

#include "trackerv2/plane_tracker.h"
#include "trackerv2/tracker_config.h"

namespace vxa {

class HSVCorr;
class PatchCorr;
class TrackerAlgorithm;

// Keeps one target of no class ("unknown") with the FEAR algorithm and
// judges every result itself: a box is taken while the algorithm is
// confident and the box's colours still look like the first frame's. Three
// doubtful frames in a row lose the target; it is taken back when both
// measures are high again; with no box taken for longer than the time
// limit it is lost for good until the next Init. Uses no detector.
//
// Init returns 0 or 1; Update 0 tracking, 1 failure, 2 lost for good,
// 3 lost. Frame indices are time stamps in milliseconds.
class LongTermFEARTracker : public PlaneTracker {
 public:
  explicit LongTermFEARTracker(std::shared_ptr<TrackerAlgorithm> algorithm);
  ~LongTermFEARTracker() override;

  // Section "LongTermFEARTracker"; both configuration paths start a new
  // FEAR algorithm. 1 when the file or the object is refused, else the
  // algorithm's answer to its parameters.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  // The object must be a LongTermFearTrackerConfig.
  int SetParameterFromObject(const TrackerConfig& config) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& caller_box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }

 private:
  int StartAlgorithm(const std::string& template_model, const std::string& track_model, int engine);

  LongTermFearTrackerConfig config_;
  int32_t low_conf_count_ = 0;
  int64_t current_ts_ = 0;
  cv::Rect_<double> target_box_;
  int64_t last_good_ts_ = 0;
  int32_t status_ = 0;
  std::shared_ptr<HSVCorr> hsv_corr_;
  std::shared_ptr<PatchCorr> patch_corr_;
  std::shared_ptr<TrackerAlgorithm> algorithm_;
  // The confidence and the colour correlation are written onto each frame.
  bool draw_info_ = true;
};

}  // namespace vxa
