#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "util/model_info.h"

namespace vxa {

// What a segmentor hands back for one frame. The matting segmentors write
// only `mask`; the other members belong to other segmentation models.
struct SegmentationResult {
  virtual ~SegmentationResult() = default;

  cv::Mat mask;
  std::vector<std::string> labels;
  std::vector<float> scores;
  cv::Mat image;
  std::vector<int> classes;
  std::vector<float> areas;
  std::vector<cv::Rect> boxes;
};

class Segmentor {
 public:
  virtual ~Segmentor() = default;

  virtual int IsOpen() const = 0;
  // Model input size (width, height); 0 x 0 when the model has no image input.
  virtual cv::Size GetInputSize() const {
    if (model_info.input_shapes.empty() || model_info.input_shapes[0].size() < 4) return cv::Size();
    return cv::Size(model_info.input_shapes[0][3], model_info.input_shapes[0][2]);
  }
  virtual int Segment(const cv::Mat& image, SegmentationResult& result) = 0;

  util::ModelInfo model_info;
  int status = 0;
};

}  // namespace vxa
