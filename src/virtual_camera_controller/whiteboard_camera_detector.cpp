#include "virtual_camera_controller/whiteboard_camera_detector.h"

#include <QtCore/QFileInfo>

#include <vector>

#include "detector/yolov8_detector/camera/detector_config.h"
#include "detector/yolov8_detector/camera/yolov8_detector_context.h"
#include "llog/llog.h"

namespace Rureva {

namespace {

class CameraWhiteboardDetector : public WhiteboardObjectDetector {
 public:
  CameraWhiteboardDetector(const std::string& model_path, int engine, const vxa::camera::Yolov8DetectionConfig& config)
      : context_(model_path, config, static_cast<vxa::AIEngineType>(engine)) {}

  int IsOpen() const override { return context_.IsOpen(); }

  int Detect(const cv::Mat& frame, std::vector<cv::Rect2d>& boxes, bool flag) override {
    std::vector<vxa::ObjectDetection> found;
    const int rc = context_.Detect(frame, found, flag);
    for (const vxa::ObjectDetection& d : found) boxes.push_back(d.box);
    return rc;
  }

 private:
  vxa::camera::Yolov8DetectorContext context_;
};

}  // namespace

std::shared_ptr<WhiteboardObjectDetector> MakeCameraWhiteboardDetector(const std::string& model_path, int engine,
                                                                       const std::string& model_version,
                                                                       float score_threshold, float nms_threshold) {
  vxa::camera::Yolov8DetectionConfig config(vxa::camera::kWhiteboard, model_version);
  config.score_threshold = score_threshold;
  config.nms_threshold = nms_threshold;
  return std::make_shared<CameraWhiteboardDetector>(model_path, engine, config);
}

bool InstallWhiteboardDetectors() {
  const QString model = SmartWhiteBoard::WhiteboardModelPath();
  if (!QFileInfo(model).isFile()) {
    LLOGI << "smart whiteboard: no whiteboard model at " << model.toStdString() << "; corners are set by hand";
    return false;
  }
  SmartWhiteBoard::SetObjectDetectorMaker(MakeCameraWhiteboardDetector);
  LLOGI << "smart whiteboard: detection with " << model.toStdString();
  return true;
}

}  // namespace Rureva
