#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "detector/yolov8_detector/camera/detector_config.h"

namespace vxa {
namespace util {
class CoremlPipeline;
}  // namespace util

namespace camera {

// A camera model on the compiled-model runtime. One thread at a time.
class CoremlYolov8ObjectDetector : public Detector {
 public:
  CoremlYolov8ObjectDetector(const std::string& model_path, const Yolov8DetectionConfig& config);
  ~CoremlYolov8ObjectDetector() override;

  int IsOpen() const override { return status_; }
  int Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool flag) override;
  // Every anchor of the automatic editor's model, unthresholded.
  int DynamicAutoEditDetect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool flag);

 private:
  // Runs the model on the prepared input and reads its first output into
  // anchor rows.
  int Infer(const cv::Mat& planar, std::vector<std::vector<float>>& rows);

  int status_ = 0;
  Yolov8DetectionConfig config_;
  std::shared_ptr<util::CoremlPipeline> pipeline_;
};

}  // namespace camera
}  // namespace vxa
