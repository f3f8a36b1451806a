#pragma once

#include <opencv2/core/types.hpp>
#include <array>
#include <vector>

namespace vxa {
namespace mmdet {

// One point prior (x, y, stride, stride) per cell of every level.
class MlvlPointGenerator {
 public:
  MlvlPointGenerator(const std::vector<float>& strides, float offset);

  // Appends the points of every level, level after level.
  void GridPriors(const std::vector<cv::Size>& featmap_sizes, std::vector<std::array<float, 4>>& priors);
  void SingleLevelGridPriors(const cv::Size& featmap_size, std::vector<std::array<float, 4>>& priors, int level);
  int NumLevel() { return num_levels_; }

 private:
  int num_levels_ = 0;
  float offset_ = 0.0f;
  std::vector<float> strides_;
};

}  // namespace mmdet
}  // namespace vxa
