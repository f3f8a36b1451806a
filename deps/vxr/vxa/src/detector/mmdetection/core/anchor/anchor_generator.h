#pragma once

#include <opencv2/core/types.hpp>
#include <array>
#include <vector>

namespace vxa {
namespace mmdet {

// The anchors of one level: ratios x scales of one base size, with
// inclusive pixel corners.
class AnchorGenerator {
 public:
  AnchorGenerator() = default;
  AnchorGenerator(int base_size, const std::vector<float>& scales, const std::vector<float>& ratios,
                  bool scale_major, float center, float center_offset);

  void GenBaseAnchors(int base_size, const std::vector<float>& scales, const std::vector<float>& ratios,
                      bool scale_major, float center, float center_offset);
  // Overwrites `anchors` with every cell's anchors, cell-major, rows outer.
  void GridAnchors(const cv::Size& featmap_size, std::vector<std::array<float, 4>>& anchors, int stride);

  const std::vector<std::array<float, 4>>& BaseAnchors() const { return base_anchors_; }

 protected:
  std::vector<std::array<float, 4>> base_anchors_;
  std::vector<float> h_ratios_;
  std::vector<float> w_ratios_;
  std::vector<float> anchor_widths_;
  std::vector<float> anchor_heights_;
};

}  // namespace mmdet
}  // namespace vxa
