#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "detector/yolov3_detector/detect_config.h"

namespace vxa {
namespace util {
class MNNPipeline;
}  // namespace util
class FeatureMapParser;

// The Yolov3 network on the model engine, fed planar RGB scaled to 0..1.
// One thread at a time.
class MNNYolov3Detector : public Detector {
 public:
  MNNYolov3Detector(const std::string& model_path, const Yolov3DetectionConfig& config);
  ~MNNYolov3Detector() override;

  int IsOpen() const override { return status_; }
  int Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool nms) override;

 private:
  int status_ = 0;
  Yolov3DetectionConfig config_;
  std::shared_ptr<util::MNNPipeline> pipeline_;
  std::vector<std::shared_ptr<FeatureMapParser>> parsers_;
};

}  // namespace vxa
