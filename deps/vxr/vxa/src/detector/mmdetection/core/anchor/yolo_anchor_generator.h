#pragma once

#include <opencv2/core/types.hpp>
#include <array>
#include <utility>
#include <vector>

#include "detector/mmdetection/core/anchor/anchor_generator.h"

namespace vxa {
namespace mmdet {

// Fixed anchor boxes (width, height) per level, centred on each cell.
class YOLOAnchorGenerator : public AnchorGenerator {
 public:
  // `base_sizes` holds (width, height) pairs, all pairs of level 0 first.
  YOLOAnchorGenerator(const std::vector<float>& strides, const std::vector<float>& base_sizes);

  void GridAnchors(const std::vector<cv::Size>& featmap_sizes, std::vector<std::array<float, 4>>& anchors);
  void SingleLevelGridPriors(const cv::Size& featmap_size, std::vector<std::array<float, 4>>& anchors, int level);
  int NumLevel() const { return num_levels_; }
  int NumBaseAnchors() const { return num_base_anchors_; }

 private:
  void GenBaseAnchors();

  int num_levels_ = 0;
  int num_base_anchors_ = 0;
  std::vector<float> strides_;
  std::vector<std::vector<std::pair<float, float>>> base_sizes_;
  std::vector<std::pair<float, float>> centers_;
};

}  // namespace mmdet
}  // namespace vxa
