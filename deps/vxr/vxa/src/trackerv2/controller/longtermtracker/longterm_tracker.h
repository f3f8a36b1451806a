#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <memory>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/controller/failure_recovery/failure_recovery.h"
#include "trackerv2/plane_tracker.h"

namespace vxt {
struct AlgorithmParam;
}  // namespace vxt

namespace vxa {

class TrackerAlgorithm;
class TrackerConfigFile;

// Reads the "AlgorithmParam" section the long-term trackers share (model
// paths, engines, serialized engines) into `param`, every key required;
// a config-file code. Values read before a refused key are left in `param`.
int LtReadAlgorithmSection(const TrackerConfigFile& file, vxt::AlgorithmParam* param);

// A start needs a picture with pixels and a box whose width and height add
// up to more than 10; false, after the refusal's error line, otherwise.
bool LtStartUsable(const cv::Mat& image, const cv::Rect_<double>& box);

// Follows one target for a long time: a tracking algorithm moves the box,
// failure detection judges every step against a confidence threshold, and
// a failure recovery finds a lost or hidden target again among the
// detections of its class, after which the algorithm starts anew on the
// recovered box. The subclasses pick the algorithm, the detector and the
// recovery; they may replace the update steps and use the members directly.
class LongTermTracker : public PlaneTracker {
 public:
  // Results of Init and Update.
  static constexpr int kTracked = 0;
  static constexpr int kError = 1;
  static constexpr int kLost = 2;
  static constexpr int kRecovering = 3;
  // No detection of the target's class matches the box, or a restart was
  // refused.
  static constexpr int kNoMatch = 39;

  explicit LongTermTracker(const std::shared_ptr<TrackerAlgorithm>& tracker);
  ~LongTermTracker() override;

  // Reads the configuration file `config_path`: sections "AlgorithmParam",
  // "LongtermTracker" and "FailureRecovery", model names relative to
  // `model_dir`. 1 when the file is refused, else the algorithm's answer
  // to its parameters.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }

  // The algorithm alone, counting failed frames: for targets of no known
  // class, which no detector can find again.
  virtual int UpdateNoDetection(const cv::Mat& image, const cv::Rect_<double>& box);
  // The algorithm while tracking, one recovery attempt per frame once lost:
  // 0 tracked or recovered, 1 error, 2 recovery given up, 3 still
  // searching, 5 to 7 the algorithm's codes 250 to 252.
  virtual int UpdateWithFailureRecovery(const cv::Mat& image, const cv::Rect_<double>& box);
  virtual int InitFailureRecovery(const cv::Mat& image, const cv::Rect_<double>& box,
                                  const std::vector<ObjectDetection>& detections, const int& index);
  // Looks for other persons crowding a person target; a crowded target is
  // handed to the recovery at the next frame.
  virtual int RunDetectAssist(const cv::Mat& image, const cv::Rect_<double>& box);
  // Restarts the algorithm and the recovery on a box found again without
  // detections; the base refuses it unless the status is NoFailure.
  virtual int Reinit(const cv::Mat& image, const cv::Rect_<double>& box, const FailureStatus& status,
                     const std::vector<ObjectDetection>& detections, int index);

  // The frame's detections of the target's class, in the detector's order.
  std::vector<ObjectDetection> Detect(const cv::Mat& image);
  // Detect's list and the position of the detection that best overlaps
  // `box`; 39 when none overlaps it by more than 0.1 IOU.
  int InitWithDetections(const cv::Mat& image, const cv::Rect_<double>& box, std::vector<ObjectDetection>& detections,
                         int& index);

 protected:
  // The section "AlgorithmParam" of `config_path`, every key required;
  // kConfigFileOk, or the reader's code with `param` unchanged. Strings are
  // looked up by name when `strings_by_name` is set (a missing one reads as
  // null), else with the checked lookup.
  static int ReadAlgorithmSection(const std::string& config_path, const std::string& model_dir,
                                  vxt::AlgorithmParam* param, bool strings_by_name = false);
  // The recovery settings of `section` (the re-identification model, its
  // task and engine, the three attempt limits and the recovery threshold)
  // into recovery_param_, each as it is read; kError
  // at the first key that is missing or refused. Strings as above.
  int ReadRecoverySection(const std::string& config_path, const char* section, const std::string& model_dir,
                          bool strings_by_name = false);
  // The detector Init opens for the target; the base's is a Yolov3
  // detector on `detector_model_`.
  virtual std::shared_ptr<Detector> CreateDetector();
  // The recovery InitFailureRecovery starts for each target.
  virtual std::shared_ptr<FailureRecovery> CreateFailureRecovery();

  std::shared_ptr<Detector> detector_;
  std::shared_ptr<TrackerAlgorithm> tracker_;
  std::shared_ptr<FailureRecovery> failure_recovery_;
  int unknown_try_count_ = 0;
  int detect_count_ = 0;
  std::string label_;
  bool person_occluded_ = false;
  bool in_recovery_ = false;
  cv::Rect_<double> target_box_;
  long long frame_id_ = 0;
  int max_unknown_try_num_ = 10;
  int detect_interval_ = 6;
  float valid_conf_ = 0.85f;
  std::string detector_model_;
  int detector_engine_ = 1;
  int mmdet_model_id_ = 0;
  int yolo_model_id_ = 0;
  FailureRecoveryConfig recovery_param_;
};

}  // namespace vxa
