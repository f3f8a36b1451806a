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

// Follows one person's head. The Siamese algorithm moves the box; every
// few confident frames the head detector snaps it back onto a head. A weak
// frame looks for the head among the head detections around the box (or,
// with no head seen, the overlapping person) and, after a few weak frames,
// for the head inside the person nearest to the box. A failed recovery
// stops the algorithm until a later recovery succeeds; after
// max_unknown_try_num weak frames in a row the head is lost until Init.
//
// Update: 0 tracked or recovered, 1 error, 2 lost, 3 recovery failed.
class LongTermHeadTracker : public LongTermTracker {
 public:
  explicit LongTermHeadTracker(const std::shared_ptr<TrackerAlgorithm>& tracker);
  ~LongTermHeadTracker() override;

  // Sections "AlgorithmParam" and "LongTermHeadTracker"; every key is
  // required. 1 when the file is refused, else the algorithm's answer.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  // A LongTermHeadTrackerConfig, paths as they stand; another class of record
  // gives kNoConfigClass with nothing changed, a number out of range 1.
  int SetParameterFromObject(const TrackerConfig& config) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  int UpdateWithFailureRecovery(const cv::Mat& image, const cv::Rect_<double>& box) override;
  // Moves the algorithm onto the head detection overlapping `box` best
  // (more than 0.1 IOU); 0, or 39.
  int RunDetectAssist(const cv::Mat& image, const cv::Rect_<double>& box) override;

  // The head detection overlapping the person nearest to `box`; 0 with the
  // box replaced, or 39.
  int ReInitFromLost(const cv::Mat& image, const std::vector<ObjectDetection>& heads, cv::Rect_<double>& box);
  // The head (or, with no head seen, person) detection overlapping `box`;
  // 0 with the box replaced, or 39.
  int ReInitFromLowConf(const cv::Mat& image, cv::Rect_<double>& box);

  bool lost() const { return head_lost_; }
  int low_conf_count() const { return unknown_try_count_; }

 protected:
  // The head model of the mmdetection framework on `detector_model_`.
  std::shared_ptr<Detector> CreateDetector() override;
  // The person detector on `person_detector_model_`.
  virtual std::shared_ptr<Detector> CreatePersonDetector();

 private:
  // The settings as the members hold them.
  LtSiamRpnSettings Settings() const;
  // Takes the settings and hands the parameters to the algorithm; without
  // parameters (a file refused part-way) only the settings are taken, and
  // the answer is kError.
  int Configure(const LtSiamRpnSettings& settings, const vxt::AlgorithmParam* param);
  std::vector<ObjectDetection> DetectPersons(const cv::Mat& image, bool persons_only);

  int max_low_conf_try_num_ = 2;
  float det_score_thr_ = 0.55f;
  int head_detect_interval_ = 6;
  std::string person_detector_model_;
  int person_detector_engine_ = 1;
  int head_assist_counter_ = 0;
  bool head_lost_ = false;
  long long head_frame_index_ = 0;
  std::shared_ptr<Detector> person_detector_;
};

}  // namespace vxa
