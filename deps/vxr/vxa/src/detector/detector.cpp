#include "detector/detector.h"

#include "util/vxa_log.h"

namespace vxa {

cv::Size Detector::GetInputSize() const {
  const std::vector<int32_t>& shape = model_info.input_shapes[0];
  return cv::Size(shape[3], shape[2]);
}

DetectionParams Detector::GetDetectionParams() const { return detection_params; }

int Detector::MultiDetect(const cv::Mat& /*image*/, std::vector<std::vector<ObjectDetection>>& /*detections*/,
                          bool /*flag*/) {
  VXA_LOGW("this function only used in MultiDetect. You must implement this function in you subclass.");
  return -1;
}

}  // namespace vxa
