#pragma once

// The steps both camera detector back ends share: the letterboxed, scaled
// and planar model input, the reading of the one output into anchor rows,
// and the decoding of those rows into detections in source pixels.

#include <opencv2/core.hpp>
#include <vector>

#include "detector/detector.h"
#include "detector/yolov8_detector/camera/detector_config.h"
#include "util/feature_map.h"

namespace vxa {
namespace camera {

// The letterbox of one frame: scale and left/top padding.
struct CameraLetterbox {
  std::vector<float> ratio;
  std::vector<float> pad;
};

// 0 when the configuration describes a model the detectors can run: a known
// head, one input of four positive extents and at least one output.
int CameraConfigUsable(const Yolov8DetectionConfig& config);

// CameraConfigUsable, logging the task and version of a refused one.
int CameraCheckConfig(const Yolov8DetectionConfig& config);

// True for an image with data, dimensions and elements.
bool CameraImageUsable(const cv::Mat& image);

// Letterboxes and normalises `image` (3 or 4 channels) into `planar`, a
// channel-first float image of the model's input size. Returns 0, or 3 for
// another channel count (the caller logs it).
int CameraPrepareInput(const cv::Mat& image, const ModelExtraInfo& info, int pad_value, CameraLetterbox& box,
                       cv::Mat& planar);

// The model input of one frame, taken from its centre crop when `crop`
// (`origin` is the crop's corner, else 0, 0). Returns 0, or 3 (logged) for
// a frame CameraPrepareInput refuses.
int CameraFrameInput(const cv::Mat& image, const Yolov8DetectionConfig& config, bool crop, CameraLetterbox& box,
                     cv::Point& origin, cv::Mat& planar);

// One row of values per anchor from an output of N anchors of C values
// ([1, C, N]). DETECTOR_INVALID_OUTPUT_SHAPES when the map is not of that
// form or its values per anchor do not fit the head.
int CameraReadRows(const FeatureMap<float>& map, const Yolov8DetectionConfig& config,
                   std::vector<std::vector<float>>& rows);

// CameraReadRows of the model's first output, logging an output that does
// not fit the head.
int CameraReadFirstOutput(const FeatureMap<float>& map, const Yolov8DetectionConfig& config,
                          std::vector<std::vector<float>>& rows);

// Box or keypoint decoding with overlap removal, appended to `detections`.
void CameraDecodeRows(std::vector<std::vector<float>>& rows, const Yolov8DetectionConfig& config,
                      const CameraLetterbox& box, std::vector<ObjectDetection>& detections);

// The automatic editor's rows: every anchor as it stands, no thresholds.
void CameraAppendRawRows(const std::vector<std::vector<float>>& rows, const Yolov8DetectionConfig& config,
                         const CameraLetterbox& box, const cv::Point& crop_origin, bool cropped,
                         std::vector<ObjectDetection>& detections);

// The centred two-thirds of the image, with its origin.
cv::Mat CameraCentreCrop(const cv::Mat& image, cv::Point& origin);

// The name of a class index, empty for one beyond the list.
std::string CameraClassName(const std::vector<std::string>& classes, int index);

}  // namespace camera
}  // namespace vxa
