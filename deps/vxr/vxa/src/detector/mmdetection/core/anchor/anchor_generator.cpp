#include "detector/mmdetection/core/anchor/anchor_generator.h"

#include <cmath>

namespace vxa {
namespace mmdet {

AnchorGenerator::AnchorGenerator(int base_size, const std::vector<float>& scales, const std::vector<float>& ratios,
                                 bool scale_major, float center, float center_offset) {
  GenBaseAnchors(base_size, scales, ratios, scale_major, center, center_offset);
}

void AnchorGenerator::GenBaseAnchors(int base_size, const std::vector<float>& scales,
                                     const std::vector<float>& ratios, bool scale_major, float center,
                                     float center_offset) {
  const size_t r_count = ratios.size();
  const size_t s_count = scales.size();
  h_ratios_.assign(r_count, 0.0f);
  w_ratios_.assign(r_count, 0.0f);
  for (size_t i = 0; i < r_count; ++i) {
    h_ratios_[i] = std::sqrt(ratios[i]);
    w_ratios_[i] = 1.0f / h_ratios_[i];
  }
  anchor_widths_.assign(r_count * s_count, 0.0f);
  anchor_heights_.assign(r_count * s_count, 0.0f);
  const float base = static_cast<float>(base_size);
  for (size_t i = 0; i < r_count; ++i) {
    for (size_t j = 0; j < s_count; ++j) {
      const size_t k = scale_major ? i * s_count + j : j * r_count + i;
      anchor_widths_[k] = w_ratios_[i] * base * scales[j];
      anchor_heights_[k] = h_ratios_[i] * base * scales[j];
    }
  }
  const float c = center != 0.0f ? center : static_cast<float>(base_size - 1) * center_offset;
  base_anchors_.clear();
  base_anchors_.reserve(anchor_widths_.size());
  for (size_t k = 0; k < anchor_widths_.size(); ++k) {
    const float w = anchor_widths_[k];
    const float h = anchor_heights_[k];
    base_anchors_.push_back({std::round(c - 0.5f * (w - 1.0f)), std::round(c - 0.5f * (h - 1.0f)),
                             std::round(c + 0.5f * (w - 1.0f)), std::round(c + 0.5f * (h - 1.0f))});
  }
}

void AnchorGenerator::GridAnchors(const cv::Size& featmap_size, std::vector<std::array<float, 4>>& anchors,
                                  int stride) {
  const int w = featmap_size.width;
  const int h = featmap_size.height;
  if (w <= 0 || h <= 0) return;
  const size_t n = base_anchors_.size();
  anchors.resize(static_cast<size_t>(w) * h * n);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float sx = static_cast<float>(x * stride);
      const float sy = static_cast<float>(y * stride);
      for (size_t k = 0; k < n; ++k) {
        const std::array<float, 4>& b = base_anchors_[k];
        anchors[(static_cast<size_t>(y) * w + x) * n + k] = {b[0] + sx, b[1] + sy, b[2] + sx, b[3] + sy};
      }
    }
  }
}

}  // namespace mmdet
}  // namespace vxa
