#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "trackerv2/controller/longtermtracker/longterm_tracker.h"

namespace vxa {
struct LtSiamRpnSettings;
}  // namespace vxa

namespace vxa {

// Follows one ball. The Siamese algorithm moves the box; while its score
// stays at or above the validity threshold nothing else runs. A weak frame
// asks the ball detector and takes back the detection whose colours match
// the template (hue histogram), first by overlap with the last box and,
// after a few weak frames, by centre distance. After max_unknown_try_num
// weak frames in a row it stops searching and reports the ball lost, while
// the algorithm keeps tracking.
//
// Update: 0 tracked or recovered, 1 error, 2 lost, 3 recovery failed,
// 5 to 7 the algorithm's codes 250 to 252.
class LongTermBallTracker : public LongTermTracker {
 public:
  explicit LongTermBallTracker(const std::shared_ptr<TrackerAlgorithm>& tracker);

  // Sections "AlgorithmParam" and "LongtermBallTracker"; every key is
  // required. 1 when the file is refused, else the algorithm's answer.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  // A LongTermBallTrackerConfig, paths as they stand; another class of record
  // gives kNoConfigClass with nothing changed, a number out of range 1.
  int SetParameterFromObject(const TrackerConfig& config) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  int UpdateWithFailureRecovery(const cv::Mat& image, const cv::Rect_<double>& box) override;

  // The hue histogram of a BGR image: 180 bins adding up to 1.
  static cv::Mat BuildHist(const cv::Mat& image);
  // The nearest detection of a plausible size around `box`; 0 with the
  // box replaced, or 39.
  int ReInitFromLost(const std::vector<ObjectDetection>& detections, cv::Rect_<double>& box) const;
  // The detection that looks like the template and overlaps `box` best;
  // 0 with the box replaced, or 39.
  int ReInitFromLowConf(const cv::Mat& image, cv::Rect_<double>& box);

  int low_conf_count() const { return unknown_try_count_; }
  const cv::Mat& ball_template() const { return template_; }
  float det_score_thr() const { return det_score_thr_; }

 protected:
  // The ball model of the mmdetection framework on `detector_model_`.
  std::shared_ptr<Detector> CreateDetector() override;

 private:
  // The settings as the members hold them.
  LtSiamRpnSettings Settings() const;
  // Takes the settings and hands the parameters to the algorithm; without
  // parameters (a file refused part-way) only the settings are taken, and
  // the answer is kError.
  int Configure(const LtSiamRpnSettings& settings, const vxt::AlgorithmParam* param);
  // The template cut from `box`, which must lie inside the image.
  bool CutTemplate(const cv::Mat& image, const cv::Rect_<double>& box);

  float det_score_thr_ = 0.55f;
  cv::Mat template_;
  long long ball_frame_index_ = 0;
  cv::Size template_size_{50, 50};
};

}  // namespace vxa
