#pragma once

#include <opencv2/core/types.hpp>
#include <cstdint>

namespace vxa {

// Turns box measures into association distances for one frame size. In a
// panorama the frame wraps around horizontally, so a box at the right edge
// and one at the left edge are neighbours.
class BoxRuler {
 public:
  BoxRuler(int frame_width, int frame_height, bool is_panorama);

  // 1 - GIOU in 0..2; in a panorama one of the boxes is first moved by a
  // frame width when their centres lie more than half a frame apart.
  double GetGiouDist(const cv::Rect_<double>& track_box, const cv::Rect_<double>& det_box) const;
  // 1 - DIOU, never wrapped.
  double GetDiouDist(const cv::Rect_<double>& track_box, const cv::Rect_<double>& det_box) const;

  uint64_t width;
  uint64_t height;
  bool is_panorama;
};

}  // namespace vxa
