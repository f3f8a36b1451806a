#pragma once

#include <memory>
#include <string>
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

// The letterboxed 8-bit input of `detector`'s model for `image`, in the
// engine's colour order (RGBA when `rgba`, else RGB), with its letterbox. 2
// for an image without data, 3 for another channel count, else `status`
// (the back end's open status) when it is not 0.
int Yolov3PrepareInput(const Detector& detector, const cv::Mat& image, bool rgba, int status, Yolov3Letterbox& box,
                       cv::Mat& input);

// The float outputs of the three scales from either engine's pipeline, null
// where the model has none.
template <typename Pipeline>
std::vector<std::shared_ptr<FeatureMap<float>>> Yolov3OutputMaps(Pipeline& pipeline,
                                                                 const std::vector<std::string>& names) {
  std::vector<std::shared_ptr<FeatureMap<float>>> maps;
  for (size_t k = 0; k < 3; ++k) {
    maps.push_back(k < names.size() ? pipeline.template GetOutputFeatureMapData<float>(names[k]) : nullptr);
  }
  return maps;
}

// The three parsers of a configuration, index = output scale.
std::vector<std::shared_ptr<FeatureMapParser>> MakeYolov3Parsers(const Yolov3DetectionConfig& config);

// Runs parser k over map k, keeps the candidates (class-agnostic suppression
// when `nms`, else all in parsing order) and appends them in source pixels.
// A refused map ends the call with its code and appends nothing.
int Yolov3DecodeMaps(const Yolov3DetectionConfig& config,
                     const std::vector<std::shared_ptr<FeatureMapParser>>& parsers,
                     const std::vector<const FeatureMap<float>*>& maps, const Yolov3Letterbox& box, bool nms,
                     std::vector<ObjectDetection>& detections);

// Yolov3DecodeMaps over the maps of Yolov3OutputMaps.
int Yolov3DecodeOutputs(const Yolov3DetectionConfig& config,
                        const std::vector<std::shared_ptr<FeatureMapParser>>& parsers,
                        const std::vector<std::shared_ptr<FeatureMap<float>>>& maps, const Yolov3Letterbox& box,
                        bool nms, std::vector<ObjectDetection>& detections);

}  // namespace vxa
