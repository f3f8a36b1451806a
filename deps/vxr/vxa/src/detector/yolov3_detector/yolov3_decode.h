#pragma once

#include <memory>
#include <vector>

#include "detector/detector.h"
#include "detector/yolov3_detector/detect_config.h"
#include "detector/yolov3_detector/feature_map_parser.h"

namespace vxa {

// The letterbox of one frame on the model input.
struct Yolov3Letterbox {
  cv::Size input_size;
  cv::Size source_size;
  float scale = 1.0f;
  float pad_x = 0.0f;
  float pad_y = 0.0f;
};

// 2 for an image without data, dimensions or elements, else 0.
int Yolov3ImageStatus(const cv::Mat& image);

// The three parsers of a configuration, index = output scale.
std::vector<std::shared_ptr<FeatureMapParser>> MakeYolov3Parsers(const Yolov3DetectionConfig& config);

// Runs parser k over map k, keeps the candidates (class-agnostic suppression
// when `nms`, else all in parsing order) and appends them in source pixels.
// A refused map ends the call with its code and appends nothing.
int Yolov3DecodeMaps(const Yolov3DetectionConfig& config,
                     const std::vector<std::shared_ptr<FeatureMapParser>>& parsers,
                     const std::vector<const FeatureMap<float>*>& maps, const Yolov3Letterbox& box, bool nms,
                     std::vector<ObjectDetection>& detections);

}  // namespace vxa
