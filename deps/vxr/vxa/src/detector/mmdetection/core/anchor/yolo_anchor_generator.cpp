#include "detector/mmdetection/core/anchor/yolo_anchor_generator.h"

namespace vxa {
namespace mmdet {

YOLOAnchorGenerator::YOLOAnchorGenerator(const std::vector<float>& strides, const std::vector<float>& base_sizes)
    : num_levels_(static_cast<int>(strides.size())), strides_(strides) {
  // No level, no anchors (instead of a division by zero).
  num_base_anchors_ = num_levels_ > 0 ? static_cast<int>(base_sizes.size()) / (2 * num_levels_) : 0;
  const int a = num_base_anchors_;
  for (int i = 0; i < num_levels_; ++i) {
    centers_.emplace_back(strides_[i] * 0.5f, strides_[i] * 0.5f);
    std::vector<std::pair<float, float>> level;
    for (int j = 0; j < a; ++j) {
      level.emplace_back(base_sizes[2 * (i * a + j)], base_sizes[2 * (i * a + j) + 1]);
    }
    base_sizes_.push_back(level);
  }
  GenBaseAnchors();
}

void YOLOAnchorGenerator::GenBaseAnchors() {
  base_anchors_.clear();
  for (int i = 0; i < num_levels_; ++i) {
    const float cx = centers_[i].first;
    const float cy = centers_[i].second;
    for (const auto& wh : base_sizes_[i]) {
      base_anchors_.push_back(
          {cx - 0.5f * wh.first, cy - 0.5f * wh.second, cx + 0.5f * wh.first, cy + 0.5f * wh.second});
    }
  }
}

void YOLOAnchorGenerator::GridAnchors(const std::vector<cv::Size>& featmap_sizes,
                                      std::vector<std::array<float, 4>>& anchors) {
  size_t total = 0;
  for (int level = 0; level < num_levels_ && level < static_cast<int>(featmap_sizes.size()); ++level) {
    const cv::Size& s = featmap_sizes[level];
    if (s.width > 0 && s.height > 0) total += static_cast<size_t>(s.width) * s.height * num_base_anchors_;
  }
  anchors.reserve(anchors.size() + total);
  for (int level = 0; level < num_levels_ && level < static_cast<int>(featmap_sizes.size()); ++level) {
    SingleLevelGridPriors(featmap_sizes[level], anchors, level);
  }
}

void YOLOAnchorGenerator::SingleLevelGridPriors(const cv::Size& featmap_size,
                                                std::vector<std::array<float, 4>>& anchors, int level) {
  const int a = num_base_anchors_;
  const int w = featmap_size.width;
  const int h = featmap_size.height;
  if (w <= 0 || h <= 0 || a <= 0) return;
  const int s = static_cast<int>(strides_[level]);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float sx = static_cast<float>(x * s);
      const float sy = static_cast<float>(y * s);
      for (int k = 0; k < a; ++k) {
        const std::array<float, 4>& b = base_anchors_[static_cast<size_t>(level) * a + k];
        anchors.push_back({b[0] + sx, b[1] + sy, b[2] + sx, b[3] + sy});
      }
    }
  }
}

}  // namespace mmdet
}  // namespace vxa
