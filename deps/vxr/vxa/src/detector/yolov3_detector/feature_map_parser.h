#pragma once

#include <opencv2/core/types.hpp>
#include <cstdint>
#include <vector>

#include "util/feature_map.h"

namespace vxa {

// Decodes one output map of a Yolov3 network into candidates in pixels of
// the model input: three anchors per cell, each with tx, ty, tw, th, an
// objectness logit and one logit per class.
class FeatureMapParser {
 public:
  FeatureMapParser(int num_classes, int scale_index, float score_threshold,
                   const std::vector<cv::Size_<float>>& anchors);

  // The channels a map of this scale must hold.
  int ExpectedChannels() const { return num_anchors * (num_classes + 5); }

  // Appends one class id, box and score per candidate whose objectness
  // reaches the threshold. A map without data appends nothing and returns 0;
  // a map whose channels are not ExpectedChannels(), or whose element count
  // is too small for its grid, is refused with DETECTOR_INVALID_OUTPUT_SHAPES
  // and appends nothing.
  int Parse(int input_width, int input_height, const FeatureMap<float>& feature_map, std::vector<int>& class_ids,
            std::vector<cv::Rect_<int>>& boxes, std::vector<float>& scores) const;

  int num_anchors = 3;
  int scale_index = 0;
  int num_classes = 0;
  float score_threshold = 0.0f;
  std::vector<cv::Size_<float>> anchors;
};

}  // namespace vxa
