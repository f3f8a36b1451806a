#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "detector/yolov8_detector/camera/detector_config.h"

namespace vxa {
namespace camera {

class Yolov8DetectorFactory;

// Status of a context opened with an engine that has no detector.
constexpr int kYolov8NoEngineStatus = 140;

// Runs one camera model: engine 0 on the compiled-model runtime, engine 1 on
// the model engine. Read IsOpen() first; 0 means usable.
class Yolov8DetectorContext : public Detector {
 public:
  Yolov8DetectorContext(const std::string& model_path, const Yolov8DetectionConfig& config,
                        const AIEngineType& engine_type);
  ~Yolov8DetectorContext() override;

  int IsOpen() const override { return status_; }
  // The back end's input size; empty without one.
  cv::Size GetInputSize() const override;
  // The back end's result; the context's own status when it has none.
  int Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool flag) override;

 private:
  int status_ = 0;
  std::shared_ptr<Detector> detector_;
  std::shared_ptr<Yolov8DetectorFactory> factory_;
};

}  // namespace camera
}  // namespace vxa
