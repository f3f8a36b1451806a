#pragma once

#include <opencv2/core/types.hpp>
#include <vector>

namespace vxa {

// Overlap and distance measures between two axis-aligned boxes (x, y of the
// top-left corner, width, height). Boxes are not clamped; a box whose width
// or height is not positive is empty. Where a measure would divide by a
// non-positive area (degenerate boxes) the quotient counts as 0, so every
// measure stays a finite number.
class BoxUtil {
 public:
  static double IOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b);
  // IoU less the share of the enclosing box that neither box covers.
  static double GIOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b);
  // The fraction of a that b covers.
  static double IOA(const cv::Rect_<double>& a, const cv::Rect_<double>& b);
  // The intersection over the smaller of the two areas.
  static double IOSmaller(const cv::Rect_<double>& a, const cv::Rect_<double>& b);
  // IoU weighted by the vertical overlap over the vertical extent of both.
  static double HIOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b);
  // IoU scaled down by the area ratio, less the centre distance penalty.
  static double DIOU(const cv::Rect_<double>& a, const cv::Rect_<double>& b);
  // Larger area over smaller area, at least 1; +inf when either area is 0.
  static double AreaRatio(const cv::Rect_<double>& a, const cv::Rect_<double>& b);
  // Distance between the centres.
  static double Eud(const cv::Rect_<double>& a, const cv::Rect_<double>& b);

  // True when the box at `index` overlaps another box of the list. An
  // index outside the list is refused (false).
  static bool IsCrowded(const std::vector<cv::Rect_<double>>& boxes, int index);
  // True when the boxes that `box` touches (or, when it touches none, the
  // nearest one) overlap other boxes of the list.
  static bool IsCrowded(const cv::Rect_<double>& box, const std::vector<cv::Rect_<double>>& boxes);

  // Intersection area: 0 unless both the width and height of the overlap
  // are positive (boxes that share an edge do not intersect).
  static double Intersection(const cv::Rect_<double>& a, const cv::Rect_<double>& b);
};

}  // namespace vxa
