#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "detector/yolov3_detector/detect_config.h"

namespace vxa {

class Yolov3DetectorFactory;

// Status of a context whose engine has no Yolov3 back end.
constexpr int kYolov3NoEngineStatus = 140;
// Status of a context whose model file is not the registry's for its id.
constexpr int kYolov3ModelCheckStatus = 500;

// The Yolov3 detector: engine 0 on the compiled-model runtime, engine 1 on
// the model engine. Read IsOpen() first; 0 means usable.
class Yolov3DetectorContext : public Detector {
 public:
  Yolov3DetectorContext(const std::string& model_path, const Yolov3DetectionConfig& config,
                        const AIEngineType& engine_type);
  ~Yolov3DetectorContext() override;

  int IsOpen() const override { return status_; }
  // The back end's input size; empty without one.
  cv::Size GetInputSize() const override;
  // The back end's result; the context's own status when it has none.
  int Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool nms) override;

 private:
  int status_ = 0;
  std::shared_ptr<Detector> detector_;
  std::shared_ptr<Yolov3DetectorFactory> factory_;
};

}  // namespace vxa
