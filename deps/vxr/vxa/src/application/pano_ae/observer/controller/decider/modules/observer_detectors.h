#pragma once

// The five detectors of the panoramic observer. Each runs one catalogue
// model over a panorama frame and replaces its own list of a ModelResult.
// A detector built by default has no detection context: it only tells its
// model version; the other constructor opens the model.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "application/pano_ae/observer/controller/decider/modules/base_context.h"

namespace vxa {
namespace pano_ae {
namespace observer {

// Shared by the five: the context, its status and the model version.
class ObserverDetectorBase : public BaseContext {
 public:
  int GetScore(const cv::Mat& image, float& score) override;
  int IsOpen() const override { return status_; }
  const std::string& GetModelVersion() const { return model_version_; }

 protected:
  explicit ObserverDetectorBase(std::string version) : model_version_(std::move(version)) {}
  // Opens the model of `task` at this detector's version; the status is
  // the context's.
  void Open(int task, const std::string& model_path, int engine, float score_threshold);
  // The detections of the frame; false when there is no context.
  bool RunDetection(const cv::Mat& image, const cv::Mat* input, bool bypass, std::vector<ObjectDetection>& out);

  int status_ = 0;
  std::shared_ptr<mmdet::PanoMMDetectionContext> detector_;
  std::string model_version_;
};

class PersonDetector : public ObserverDetectorBase {
 public:
  PersonDetector();
  PersonDetector(const std::string& model_path, int engine, float score_threshold);
  ~PersonDetector() override;

  // Persons, suppressed and size-filtered; riders and camera holders stay
  // objects of their own.
  int ModuleRun(const cv::Mat& image, ModelResult& result, bool bypass) override;
  // As above, then the camera holder and the riders folded into the
  // persons they overlap.
  int ModuleRun(const cv::Mat& image, const cv::Mat& input, ModelResult& result) override;

  // Drops detections under their class threshold and, when enabled, counts
  // the frames each of Person, Rider and Camholder was seen in and reached
  // the top band of the panorama.
  void CheckChest(std::vector<ObjectDetection>& detections, const int& height);

  void SetClassScoreThresholds(std::vector<float> thresholds) { class_score_thresholds_ = std::move(thresholds); }
  void EnableChestCheck(bool on) { chest_check_enabled_ = on; }
  int ChestCheckCount() const { return chest_check_count_; }
  const std::map<int, int>& ClassFrameCounts() const { return class_frame_counts_; }
  const std::map<int, int>& ClassTopFrameCounts() const { return class_top_frame_counts_; }

 private:
  void Finish(const cv::Mat& image, std::vector<ObjectDetection>& detections, ModelResult& result);

  float min_view_fov_ = 0.15f;
  bool chest_check_enabled_ = false;
  int chest_check_count_ = 0;
  std::vector<float> class_score_thresholds_;
  std::map<int, int> class_frame_counts_;
  std::map<int, int> class_top_frame_counts_;
  std::map<int, int> class_extra_counts_;
};

class BSDetector : public ObserverDetectorBase {
 public:
  BSDetector();
  BSDetector(const std::string& model_path, int engine, float score_threshold);
  ~BSDetector() override;

  // Buildings and sculptures, size-filtered, without those a person result
  // of `result` covers.
  int ModuleRun(const cv::Mat& image, ModelResult& result, bool bypass) override;
  // The same without the person check.
  int ModuleRun(const cv::Mat& image, const cv::Mat& input, ModelResult& result) override;

 private:
  void Filter(const cv::Mat& image, std::vector<ObjectDetection>& detections, ModelResult& result);

  float building_min_view_fov_ = 0.3f;
  float sculpture_min_view_fov_ = 0.15f;
};

class LandScapeDetector : public ObserverDetectorBase {
 public:
  LandScapeDetector();
  LandScapeDetector(const std::string& model_path, int engine, float score_threshold);
  ~LandScapeDetector() override;
  int ModuleRun(const cv::Mat& image, ModelResult& result, bool bypass) override;
  int ModuleRun(const cv::Mat& image, const cv::Mat& input, ModelResult& result) override;
};

class AnimalDetector : public ObserverDetectorBase {
 public:
  AnimalDetector();
  AnimalDetector(const std::string& model_path, int engine, float score_threshold);
  ~AnimalDetector() override;
  int ModuleRun(const cv::Mat& image, ModelResult& result, bool bypass) override;
  int ModuleRun(const cv::Mat& image, const cv::Mat& input, ModelResult& result) override;
};

class SportEqVehicleDetector : public ObserverDetectorBase {
 public:
  SportEqVehicleDetector();
  SportEqVehicleDetector(const std::string& model_path, int engine, float score_threshold);
  ~SportEqVehicleDetector() override;
  // Sport equipment and vehicles other than cars.
  int ModuleRun(const cv::Mat& image, ModelResult& result, bool bypass) override;
  int ModuleRun(const cv::Mat& image, const cv::Mat& input, ModelResult& result) override;
};

}  // namespace observer
}  // namespace pano_ae
}  // namespace vxa
