#pragma once

// What the panoramic observer detectors share: opening detection contexts
// and classifiers, seam-aware suppression and merging of detections on a
// 1280 x 640 panorama, and the filters of their results.

#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "application/pano_ae/observer/controller/decider/modules/det_result.h"
#include "detector/detector.h"

namespace vxa {
class ClassificationConfig;
class ClassifierContext;
namespace mmdet {
class MMDetectionConfig;
class PanoMMDetectionContext;
}  // namespace mmdet

namespace pano_ae {
namespace observer {

// The objects of one panorama frame, one list per detector.
struct ModelResult {
  std::vector<DetResult> animal_results;
  std::vector<DetResult> landscape_results;
  std::vector<DetResult> person_results;
  std::vector<DetResult> sport_vehicle_results;
  std::vector<DetResult> reserved_results_a;
  std::vector<DetResult> reserved_results_b;
  std::vector<DetResult> building_results;
};

class BaseContext {
 public:
  BaseContext() = default;
  virtual ~BaseContext() = default;

  virtual int ModuleRun(const cv::Mat& image, ModelResult& result, bool bypass);
  virtual int ModuleRun(const cv::Mat& image, const cv::Mat& input, ModelResult& result);
  virtual int GetScore(const cv::Mat& image, float& score);
  virtual int IsOpen() const;

  // Sets the configuration's limits and run options and opens a context on
  // it; empty for no configuration.
  std::shared_ptr<mmdet::PanoMMDetectionContext> CreateDetector(
      const std::shared_ptr<mmdet::MMDetectionConfig>& config, const std::string& model_path, const int& option,
      const int& engine, const float& score_threshold);
  std::shared_ptr<ClassifierContext> CreateClassifier(const std::shared_ptr<ClassificationConfig>& config,
                                                      const std::string& model_path, const int& engine);

  // Class-agnostic suppression by score; riders and camera holders are
  // never suppressed. Sorts and empties `detections`.
  std::vector<DetResult> NmsPano(std::vector<ObjectDetection>& detections);
  // Keeps the best camera holder, folded into the object it overlaps most.
  std::vector<DetResult> HandleCamholder(const std::vector<DetResult>& results);
  // Folds riders into the objects they overlap most.
  std::vector<DetResult> HandelRider(const std::vector<DetResult>& results);
  // At most five objects merged from the ten largest detections.
  std::vector<DetResult> GetDetResult(std::vector<ObjectDetection>& detections);
  // The K largest detections (at least one), with the best camera holder.
  std::vector<ObjectDetection> GetLargestKResults(const std::vector<ObjectDetection>& detections, const int& k);
  int RemoveVehicleDet(std::vector<DetResult>& results);
  // Drops the results, of the named classes when `names` is given, that do
  // not make a view; a field of -1 stands for 0.12.
  static int RemoveSmallDet(std::vector<DetResult>& results, const int& width, const int& height,
                            const float& min_view_fov, const std::vector<std::string>& names);
  // Drops what a person covers by more than 80 %.
  int RemoveFalseDet(const std::vector<DetResult>& persons, std::vector<DetResult>& others, const int& width,
                     const int& height);
  bool IsBoxAvailable(const cv::Rect2d& box, const cv::Size& size, const float& ratio);
  float GetScoreFromBoxes(const std::vector<ObjectDetection>& detections, const cv::Size& size, const float& ratio);

 protected:
  float box_iou_threshold_ = 0.3f;
  float merge_iou_threshold_ = 0.2f;
  float nms_iou_threshold_ = 0.5f;
  std::string camholder_name_ = "Camholder";
  std::string rider_name_ = "Rider";
};

}  // namespace observer
}  // namespace pano_ae
}  // namespace vxa
