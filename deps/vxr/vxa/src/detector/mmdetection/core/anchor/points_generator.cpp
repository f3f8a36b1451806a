#include "detector/mmdetection/core/anchor/points_generator.h"

namespace vxa {
namespace mmdet {

MlvlPointGenerator::MlvlPointGenerator(const std::vector<float>& strides, float offset)
    : num_levels_(static_cast<int>(strides.size())), offset_(offset), strides_(strides) {}

void MlvlPointGenerator::GridPriors(const std::vector<cv::Size>& featmap_sizes,
                                    std::vector<std::array<float, 4>>& priors) {
  for (int level = 0; level < num_levels_ && level < static_cast<int>(featmap_sizes.size()); ++level) {
    SingleLevelGridPriors(featmap_sizes[level], priors, level);
  }
}

void MlvlPointGenerator::SingleLevelGridPriors(const cv::Size& featmap_size,
                                               std::vector<std::array<float, 4>>& priors, int level) {
  const float s = static_cast<float>(static_cast<int>(strides_[level]));
  const int w = featmap_size.width;
  const int h = featmap_size.height;
  if (w <= 0 || h <= 0) return;
  priors.reserve(priors.size() + static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      priors.push_back({(static_cast<float>(x) + offset_) * s, (static_cast<float>(y) + offset_) * s, s, s});
    }
  }
}

}  // namespace mmdet
}  // namespace vxa
