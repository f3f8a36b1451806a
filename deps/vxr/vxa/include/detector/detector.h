#pragma once

#include <opencv2/core/types.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "util/model_info.h"

namespace cv {
class Mat;
}

namespace vxa {

// Result codes of the detectors: module 11 in the upper half, the index of
// the code's name (StrErrorCode) in the lower.
enum DetectorErrorCode : int32_t {
  DETECTOR_CREATE_DEVICE_BUFFER_FAILED = (11 << 16) + 0,
  DETECTOR_GET_FEATURE_FAILED = (11 << 16) + 4,
  DETECTOR_NEW_OBJS_FAILED = (11 << 16) + 6,
  DETECTOR_INVALID_OUTPUT_SHAPES = (11 << 16) + 7,
  DETECTOR_INVALID_PARAMETERS = (11 << 16) + 11,
  DETECTOR_UNSUPPORTED_IMG_FORMAT = (11 << 16) + 12,
  DETECTOR_UNSUPPORTED_MODEL_VERSION = (11 << 16) + 13,
  DETECTOR_GET_MODEL_INPUT_FAILED = (11 << 16) + 14,
  DETECTOR_GET_MODEL_OUTPUT_FAILED = (11 << 16) + 15,
  DETECTOR_GET_WRONG_CONFIG = (11 << 16) + 16,
};

// One detected object, as every detector returns it.
struct ObjectDetection {
  int32_t class_id = 0;
  std::string label;
  float score = 0.0f;
  cv::Rect_<double> box;
  std::vector<std::string> extra_labels;
  std::vector<float> class_scores;
  std::vector<cv::Point2f> keypoints;
  std::vector<float> keypoint_scores;
  std::vector<float> feature;
  std::string attribute;
  float attribute_score = 0.0f;
  int32_t tag = 0;
};

// The detection settings a detector reports and its configuration opens with.
struct DetectionParams {
  int32_t top_k = 1000;
  int32_t reserved_count = 0;
  float score_threshold = 0.05f;
  int32_t max_per_class = 200;
  std::string nms_type = "nms";
  float iou_threshold = 0.5f;
  bool reserved_flag_a = true;
  int32_t reserved_value = 0;
  bool use_preprocess_result = false;
};

class Detector {
 public:
  virtual ~Detector() = default;

  // 0 when the detector can be used, otherwise the status it opened with.
  virtual int IsOpen() const = 0;
  // Width = dimension 3, height = dimension 2 of the model's first input.
  virtual cv::Size GetInputSize() const;
  virtual DetectionParams GetDetectionParams() const;
  virtual int Detect(const cv::Mat& image, std::vector<ObjectDetection>& detections, bool flag) = 0;
  // Only models with several heads answer; the rest log a warning and return -1.
  virtual int MultiDetect(const cv::Mat& image, std::vector<std::vector<ObjectDetection>>& detections, bool flag);

  util::ModelInfo model_info;
  DetectionParams detection_params;
};

}  // namespace vxa
