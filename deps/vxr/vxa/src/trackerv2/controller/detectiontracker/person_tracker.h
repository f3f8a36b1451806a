#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/plane_tracker.h"
#include "trackerv2/tracker_config.h"

namespace vxa {

class TrackerAlgorithm;
class RoiReID;

// Settings of the detection-based person tracker.
class DetectPersonTrackerConfig : public TrackerConfig {
 public:
  DetectPersonTrackerConfig() = default;
  int GetTrackerSolution() override { return 4; }

  std::string detector_model;
  int detector_model_id = 0;
  int roi_reid_model_id = 0;
  int detector_engine = 1;
  std::string roi_reid;
  std::string roi_reid_task_type = "tiny";
  int roi_reid_engine = 1;
  int max_unknown_try_num = 4;
  int detect_interval = 6;
};

// Follows one person by detection alone: a person detector runs on a search
// area three times the last box; the target is the detection that overlaps
// the frame's box when at most one does, else the one that looks most like
// the stored template. After max_unknown_try_num frames in a row without a
// match the target counts as lost.
class PersonTrackerv2 : public PlaneTracker {
 public:
  static constexpr int kMatched = 0;
  static constexpr int kLost = 2;
  static constexpr int kSearching = 3;
  static constexpr int kNoMatch = 39;

  explicit PersonTrackerv2(const std::shared_ptr<TrackerAlgorithm>& algorithm);
  ~PersonTrackerv2() override;

  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  int SetParameterFromObject(const TrackerConfig& config) override;
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }

  // Uses these models in place of opening the configured ones in Init
  // (both must be open); empty pointers return to the configured ones.
  void SetModels(const std::shared_ptr<Detector>& detector, const std::shared_ptr<RoiReID>& reid);

  std::vector<ObjectDetection> Detect(const cv::Mat& image);
  static cv::Rect GetBoxSearchArea(const cv::Rect_<double>& box, const cv::Size& size);
  int TrackMatching(const cv::Mat& image, const std::vector<ObjectDetection>& detections);

  const std::string& detector_model() const { return detector_model_; }
  const std::string& roi_reid_model() const { return roi_reid_model_; }
  const std::string& roi_reid_task_type() const { return roi_reid_task_type_; }
  int detector_engine() const { return detector_engine_; }
  int roi_reid_engine() const { return roi_reid_engine_; }
  int max_unknown_try_num() const { return max_unknown_try_num_; }
  int detect_interval() const { return detect_interval_; }
  const cv::Rect& search_area() const { return search_area_; }

 private:
  std::shared_ptr<Detector> detector_;
  std::shared_ptr<TrackerAlgorithm> algorithm_;
  std::shared_ptr<RoiReID> roi_reid_;
  std::shared_ptr<Detector> given_detector_;
  std::shared_ptr<RoiReID> given_reid_;
  int max_unknown_try_num_ = 4;
  int detect_interval_ = 6;
  std::string detector_model_;
  int detector_engine_ = 1;
  std::string roi_reid_model_;
  std::string roi_reid_task_type_;
  int roi_reid_engine_ = 1;
  int detector_model_id_ = 0;
  int roi_reid_model_id_ = 0;
  std::string target_label_;
  cv::Rect_<double> target_box_;
  cv::Rect search_area_;
  cv::Mat template_frame_;
  cv::Rect template_box_;
  long long frame_timestamp_ = 0;
  int lost_count_ = 0;
};

}  // namespace vxa
