#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/plane_tracker.h"

namespace vxa {

class TrackerAlgorithm;
class PoseEstimator;

// Follows one person by detection and reports a head-and-shoulders box:
// each frame the person box follows a person detector (by overlap while
// tracking, by distance and size while recovering); the reported box is
// built from the two shoulder keypoints of a pose estimate and a head found
// in a band at the top of the person box.
class LongTermShoulderTracker : public PlaneTracker {
 public:
  static constexpr int kTracking = 0;
  static constexpr int kDetectorError = 1;
  static constexpr int kLost = 2;
  static constexpr int kRecovering = 3;
  // Pose keypoints of the two shoulders.
  static constexpr size_t kLeftShoulder = 5;
  static constexpr size_t kRightShoulder = 6;
  // Boxes each detector keeps of a class after non-maximum suppression.
  static constexpr size_t kMaxDetections = 30;

  explicit LongTermShoulderTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm);
  ~LongTermShoulderTracker() override;

  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return shoulder_box_; }

  // Uses these models in place of the configured ones (all must be open).
  void SetModels(const std::shared_ptr<Detector>& person, const std::shared_ptr<Detector>& head,
                 const std::shared_ptr<PoseEstimator>& pose);

  void ConstructPoseWithHead(const cv::Mat& image);
  void UpdateFromDetector(const cv::Mat& image);
  void RecoverFromDetector(const cv::Mat& image);

  const cv::Rect_<double>& person_box() const { return target_box_; }
  const std::string& person_detector_model() const { return person_detector_model_; }
  const std::string& head_detector_model() const { return head_detector_model_; }
  const std::string& pose_model() const { return pose_model_; }
  int detector_engine() const { return detector_engine_; }
  int max_lost_recover_ms() const { return max_lost_recover_ms_; }

 private:
  int max_lost_recover_ms_ = 3000;
  std::string person_detector_model_;
  std::string head_detector_model_;
  std::string pose_model_;
  int detector_engine_ = 1;
  int lost_count_ = 0;
  int status_ = 0;
  long long current_time_ = 0;
  long long last_seen_time_ = 0;
  cv::Rect_<double> target_box_;
  cv::Rect_<double> shoulder_box_;
  std::vector<ObjectDetection> detections_;
  int max_lost_frames_ = 10;
  std::shared_ptr<Detector> person_detector_;
  std::shared_ptr<Detector> head_detector_;
  std::shared_ptr<TrackerAlgorithm> algorithm_;
  std::shared_ptr<PoseEstimator> pose_estimator_;
};

}  // namespace vxa
