#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <tuple>
#include <vector>

namespace vxa {
namespace aimeeting {

// Finds the four corners of a whiteboard inside the box a detector drew
// around it, and warps the quadrilateral of four corners into an upright
// rectangle.
//
// Corner lists hold four points in source pixels, clockwise from the
// top-left corner: top-left, top-right, bottom-right, bottom-left.
// Segment matrices hold one segment per row as 32-bit floats x1, y1, x2, y2
// and, once classified, its slope; point matrices one (x, y) per row.
//
// The rectification operations read no field and may run beside a corner
// search; corner searches rewrite `blur_kernel_size_` and `scale_`, so one
// object runs one search at a time.
class BoardAlignment {
 public:
  BoardAlignment();

  // ---- Rectification ------------------------------------------------------

  // Chooses the output size from the corner geometry (bounded by `limit`
  // when its width is 1 or more, never enlarged) and the matrix that maps
  // the corners onto it. Corners that span no quadrilateral give an empty
  // matrix and a 0 x 0 size.
  void GetPerspectiveMatrix(const std::vector<cv::Point2f>& corners, const cv::Size& limit, cv::Mat& matrix,
                            cv::Size& size) const;
  // The matrix for corners measured at another scale: x is divided by
  // width_numerator / denominator and y by height_numerator / denominator.
  void GetPerspectiveMatrixForSpecifiedImageSize(const std::vector<cv::Point2f>& corners, const cv::Size& size,
                                                 int width_numerator, int height_numerator, int denominator,
                                                 cv::Mat& matrix) const;
  // Bilinear warp with a black border; an empty or unusable matrix leaves
  // `output` as it was.
  void WarpImage(const cv::Mat& source, const cv::Mat& matrix, const cv::Size& size, cv::Mat& output) const;
  void WarpImageForServer(const cv::Mat& source, const cv::Mat& matrix, const cv::Size& size, cv::Mat& output) const;
  void WarpImageForSeg(const cv::Mat& source, const cv::Mat& matrix, const cv::Size& size, cv::Mat& output) const;
  // Fits the board, its proportions kept, into exactly `size` and fills it
  // to the full height or width. Returns 0, 43 for invalid input or 149
  // when the board's width to height ratio lies outside [0.01, 100]; on
  // either failure `output` is left as it was.
  int WarpToSpecifySize(const cv::Mat& source, const std::vector<cv::Point2f>& corners, const cv::Size& size,
                        cv::Mat& output) const;

  // ---- Line finding ---------------------------------------------------------

  // 8-bit BGR crop in, 8-bit binary edge image out (dark strokes white).
  void EdgeDetection(const cv::Mat& image, cv::Mat& edges) const;
  // N x 4 float segments, the Hough threshold lowered up to three times
  // while nothing is found.
  void GetHoughLines(const cv::Mat& edges, cv::Mat& lines) const;
  // Appends the segments with their slope as a fifth column: steeper than
  // the box's diagonal to `vertical`, flatter to `horizontal`.
  void LinesDivideBySlope(const cv::Mat& lines, const cv::Rect& box, cv::Mat& horizontal, cv::Mat& vertical) const;
  // Appends the segments that run where an edge of the board can lie.
  void LinesFilterLocation(const cv::Mat& horizontal, const cv::Mat& vertical, const cv::Rect& box,
                           cv::Mat& kept_horizontal, cv::Mat& kept_vertical) const;
  // Drops per side the segments whose slope disagrees with the side's;
  // true when every side keeps one.
  bool LinesFilterSlope(const cv::Mat& kept_horizontal, const cv::Mat& kept_vertical, const cv::Rect& box,
                        cv::Mat& final_horizontal, cv::Mat& final_vertical) const;
  void GetSlopes(const cv::Mat& lines, cv::Mat& slopes) const;
  void RemoveSlopeOutliers(const cv::Mat& lines, cv::Mat& kept) const;
  void ComputeMedianSlope(const cv::Mat& column, float& median) const;
  void ComputeMedianPoint(const cv::Mat& points, cv::Mat& median) const;
  void RemoveOutliers(const cv::Mat& points, cv::Mat& kept) const;
  void Centeroid(const cv::Mat& points, cv::Mat& centroid) const;

  // ---- Corners ----------------------------------------------------------------

  // Appends four key points in frame pixels (a corner not found as -1, -1)
  // and returns true when all four were found; appends nothing when the
  // frame or box is unusable or a side of the board has no line.
  bool GetKeypoints(const cv::Mat& frame, const cv::Rect& box, std::vector<cv::Point2f>& key_points, bool zoom_out);
  void ZoomoutBbox(const cv::Mat& frame, const cv::Rect& box, cv::Rect& out) const;
  void BboxResize(const cv::Rect& box, cv::Rect& out) const;
  void LinesIntersections(const cv::Mat& horizontal, const cv::Mat& vertical, const cv::Rect& box,
                          cv::Mat& points) const;
  void GetBoxCorners(const cv::Mat& points, const cv::Rect& scaled_box, cv::Mat& top_left, cv::Mat& top_right,
                     cv::Mat& bottom_right, cv::Mat& bottom_left) const;
  bool AddValidKeyPoint(cv::Mat& corner, const cv::Rect& scaled_box, const cv::Mat& frame, const float& scale,
                        std::vector<cv::Point2f>& key_points) const;
  // The rectified board (or the searched region when a corner is missing),
  // the drawn search, the edge image and the four corners in frame pixels.
  std::tuple<cv::Mat, cv::Mat, cv::Mat, cv::Mat, cv::Mat, cv::Mat, cv::Mat> DebugWarp(const cv::Mat& frame,
                                                                                     const cv::Rect& box,
                                                                                     bool zoom_out);

  int32_t blur_kernel_size_;
  int32_t line_length_divisor_;
  int32_t target_short_side_;
  int32_t zoomout_margin_x_;
  int32_t zoomout_margin_y_;
  float band_ratio_;
  float margin_ratio_;
  float hough_threshold_;
  float scale_;

 private:
  struct SearchLines;
  // Region, scale and line finding shared by both searches; false when the
  // frame or the box cannot be searched.
  bool FindBoardLines(const cv::Mat& frame, const cv::Rect& box, bool zoom_out, SearchLines& out);
};

}  // namespace aimeeting
}  // namespace vxa
