#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "detector/yolov3_detector/detect_config.h"

namespace vxa {
namespace util {
class CoremlPipeline;
}  // namespace util
class FeatureMapParser;

// The Yolov3 network on the compiled-model runtime, fed RGBA pixel buffers.
// One thread at a time.
class CoremlYolov3ObjectDetector : public Detector {
 public:
  CoremlYolov3ObjectDetector(const std::string& model_path, const Yolov3DetectionConfig& config);
  ~CoremlYolov3ObjectDetector() override;

  int IsOpen() const override { return status_; }
  int Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool nms) override;

 private:
  int status_ = 0;
  Yolov3DetectionConfig config_;
  std::shared_ptr<util::CoremlPipeline> pipeline_;
  std::vector<std::shared_ptr<FeatureMapParser>> parsers_;
};

}  // namespace vxa
