/*
 * Turns four board corners into a perspective matrix and resamples an image through it. The work
 * can go in two steps, where one of the GetPerspectiveMatrix functions produces a matrix and a
 * WarpImage function applies it, or in one call through WarpToSpecifySize, which does both. In the
 * two-step path a refusal is passed on as an empty matrix, which the warp recognises and logs
 * while leaving the output alone. Only WarpToSpecifySize reports failure by a return code. Corners
 * are checked for count, finite values and area before OpenCV solves for a matrix, and the order
 * of those checks matters.
 */
#include "application/aimeeting/whiteboard/boardalignment.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "util/vxa_log.h"

namespace vxa {
namespace aimeeting {

namespace {

// Covers unusable arguments, corners with three on one line, and a warp that OpenCV rejects with
// an exception.
constexpr int kBoardInvalidInput = 43;
constexpr int kBoardRatioOutOfRange = 149;

// Reads four elements without looking at the size, so callers test the corner count first.
bool BoardCornersFinite(const std::vector<cv::Point2f>& corners) {
  for (size_t i = 0; i < 4; ++i) {
    if (!std::isfinite(corners[i].x) || !std::isfinite(corners[i].y)) return false;
  }
  return true;
}

// Twice the signed area of the triangle a, b, c.
double BoardTriangleArea2(const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& c) {
  // Widening to double before subtracting keeps the products from overflowing or losing digits in
  // float. The sign gives the winding of the three points, which the caller drops with abs().
  return (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
         (static_cast<double>(b.y) - a.y) * (static_cast<double>(c.x) - a.x);
}

// A perspective matrix exists only when no three of the four corners lie on
// one line; otherwise the solver meets a singular system and hands back a
// matrix that collapses the image.
bool BoardQuadrilateralSpansArea(const std::vector<cv::Point2f>& corners) {
  // Leaving out one corner at a time tests all four triples. With (0,0), (10,0), (20,0), (0,10),
  // skipping the last corner leaves three points on the x axis, the area is 0 and the shape is
  // refused.
  for (int skip = 0; skip < 4; ++skip) {
    cv::Point2f p[3];
    int n = 0;
    for (int i = 0; i < 4; ++i) {
      if (i != skip) p[n++] = corners[i];
    }
    // A NaN area would compare false here and pass, which is why BoardCornersFinite has to run
    // before this function.
    if (std::abs(BoardTriangleArea2(p[0], p[1], p[2])) < 1e-6) return false;
  }
  return true;
}

// Any 3 x 3 float or double matrix: one holding NaN or infinity sends every
// pixel outside the source, so the warp gives a black picture.
bool BoardUsableMatrix(const cv::Mat& m) {
  return m.rows == 3 && m.cols == 3 && m.channels() == 1 && (m.depth() == CV_32F || m.depth() == CV_64F);
}

enum class BoardWarpStatus { kDone, kEmptyMatrix, kRefused };

BoardWarpStatus BoardWarp(const cv::Mat& source, const cv::Mat& matrix, const cv::Size& size, cv::Mat& output) {
  // Tested first because an empty matrix would also fail BoardUsableMatrix and be logged as a
  // refusal instead of as a missing matrix.
  if (matrix.empty()) return BoardWarpStatus::kEmptyMatrix;
  if (source.empty() || size.width < 1 || size.height < 1 || !BoardUsableMatrix(matrix)) {
    return BoardWarpStatus::kRefused;
  }
  try {
    // Warping into a local and assigning at the end keeps `output` unchanged if OpenCV throws, and
    // lets `source` and `output` be the same Mat.
    cv::Mat warped;
    cv::warpPerspective(source, warped, matrix, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    output = warped;
  } catch (const cv::Exception&) {
    return BoardWarpStatus::kRefused;
  }
  return BoardWarpStatus::kDone;
}

}  // namespace

BoardAlignment::BoardAlignment()
    : blur_kernel_size_(3),
      line_length_divisor_(8),
      target_short_side_(360),
      zoomout_margin_x_(20),
      zoomout_margin_y_(10),
      band_ratio_(0.3f),
      margin_ratio_(0.2f),
      hough_threshold_(130.0f),
      scale_(0.5f) {}

// Extra corners beyond the first four are ignored. Each refusal clears both results, so a caller
// can test either the matrix or the size.
void BoardAlignment::GetPerspectiveMatrix(const std::vector<cv::Point2f>& corners, const cv::Size& limit,
                                          cv::Mat& matrix, cv::Size& size) const {
  if (corners.size() < 4 || !BoardCornersFinite(corners) || !BoardQuadrilateralSpansArea(corners)) {
    VXA_LOGE("corners do not span a quadrilateral (%zu given)", corners.size());
    matrix.release();
    size = cv::Size();
    return;
  }
  const cv::Point2f& p0 = corners[0];
  const cv::Point2f& p1 = corners[1];
  const cv::Point2f& p2 = corners[2];
  const cv::Point2f& p3 = corners[3];
  auto edge = [](const cv::Point2f& a, const cv::Point2f& b) {
    const double dx = static_cast<float>(a.x - b.x);
    const double dy = static_cast<float>(a.y - b.y);
    // Lengths are cut to whole pixels, so an edge of 0.9 counts as 0 and is caught by the
    // one-pixel check.
    return static_cast<int>(std::sqrt(dx * dx + dy * dy));
  };
  const int top = edge(p0, p1);
  const int right = edge(p1, p2);
  const int bottom = edge(p2, p3);
  const int left = edge(p0, p3);
  const int h = std::max(left, right);
  const int w = std::max(top, bottom);
  // An edge shorter than one pixel leaves no side to compare the other with.
  if (std::min(left, right) < 1 || w < 1) {
    VXA_LOGE("corner quadrilateral has an edge shorter than one pixel");
    matrix.release();
    size = cv::Size();
    return;
  }
  // The first ratio measures how unequal the left and right edges are, and widens the output to
  // make up for foreshortening. With left 100, right 120 and a longest horizontal edge of 150, it
  // is 20 / 100 = 0.2, the second is 150 / 120 = 1.25, and the final ratio is sqrt(0.16 + 1.5625),
  // about 1.312. Equal side edges leave just the second ratio.
  const float ratio1 = static_cast<float>(std::abs(right - left)) / static_cast<float>(std::min(left, right));
  const float ratio2 = static_cast<float>(w) / static_cast<float>(h);
  const float final_ratio = std::sqrt(4.0f * ratio1 * ratio1 + ratio2 * ratio2);
  VXA_LOGW("width vs height: ratio 1: %lf, ratio 2: %lf, final: %lf", static_cast<double>(ratio1),
           static_cast<double>(ratio2), static_cast<double>(final_ratio));

  // Height stays the longer side edge and only the width is corrected: 1.312 x 120 gives 157 in
  // the example above.
  int width = static_cast<int>(final_ratio * static_cast<float>(h));
  int height = h;
  if (limit.width >= 1) {
    // The limit's height bounds the shorter output side and its width the longer one, whichever
    // way the board stands. An output of 157 x 120 under a limit of 200 x 90 gets s = min(1.27,
    // 0.75, 1) = 0.75 and becomes 117 x 90. A limit height of 0 makes s 0, which the size check
    // below refuses.
    const double s = std::min({static_cast<double>(limit.height) / std::min(width, height),
                               static_cast<double>(limit.width) / std::max(width, height), 1.0});
    width = static_cast<int>(width * s);
    height = static_cast<int>(height * s);
  }
  // The destination corners lie at width - 1 and height - 1, so a side of 1 would put them all on
  // one line and leave no solvable matrix.
  if (width < 2 || height < 2) {
    VXA_LOGE("output of %d x %d cannot hold the board", width, height);
    matrix.release();
    size = cv::Size();
    return;
  }
  // OpenCV's solver insists on exactly four point pairs, while the list may be longer.
  const std::vector<cv::Point2f> source(corners.begin(), corners.begin() + 4);
  const std::vector<cv::Point2f> destination = {
      {0.0f, 0.0f},
      {static_cast<float>(width - 1), 0.0f},
      {static_cast<float>(width - 1), static_cast<float>(height - 1)},
      {0.0f, static_cast<float>(height - 1)},
  };
  // The matrix maps source to destination; warpPerspective inverts it itself, so it must be passed
  // on without inverting.
  matrix = cv::getPerspectiveTransform(source, destination);
  size = cv::Size(width, height);
}

// Here the caller fixes the output size and the board is stretched to fill it, without keeping its
// proportions. Exactly four corners are required, where GetPerspectiveMatrix takes four or more.
void BoardAlignment::GetPerspectiveMatrixForSpecifiedImageSize(const std::vector<cv::Point2f>& corners,
                                                               const cv::Size& size, int width_numerator,
                                                               int height_numerator, int denominator,
                                                               cv::Mat& matrix) const {
  // A zero ratio would divide every coordinate by zero.
  if (width_numerator <= 0 || height_numerator <= 0 || denominator <= 0) {
    VXA_LOGE("scale %d / %d x %d / %d is not positive", width_numerator, denominator, height_numerator,
             denominator);
    matrix.release();
    return;
  }
  // Casting before dividing keeps the fraction: 3 / 2 gives 1.5, and a corner at x = 300 moves to
  // 200.
  const float w_ratio = static_cast<float>(width_numerator) / static_cast<float>(denominator);
  const float h_ratio = static_cast<float>(height_numerator) / static_cast<float>(denominator);
  VXA_LOGW("GetPerspectiveMatrixForSpecifiedImageSize | w_ratio: %.2f, h_ratio: %.2f", static_cast<double>(w_ratio),
           static_cast<double>(h_ratio));
  if (corners.size() != 4 || size.width < 2 || size.height < 2) {
    VXA_LOGE("need four corners and an output of 2 x 2 or more (%zu corners, %d x %d)", corners.size(), size.width,
             size.height);
    matrix.release();
    return;
  }
  std::vector<cv::Point2f> scaled = corners;
  for (auto& p : scaled) {
    p.x /= w_ratio;
    p.y /= h_ratio;
  }
  // Checked after scaling, since the division can push a coordinate to infinity or shrink the
  // triangles below the area threshold.
  if (!BoardCornersFinite(scaled) || !BoardQuadrilateralSpansArea(scaled)) {
    VXA_LOGE("corners do not span a quadrilateral");
    matrix.release();
    return;
  }
  const std::vector<cv::Point2f> destination = {
      {0.0f, 0.0f},
      {static_cast<float>(size.width - 1), 0.0f},
      {static_cast<float>(size.width - 1), static_cast<float>(size.height - 1)},
      {0.0f, static_cast<float>(size.height - 1)},
  };
  matrix = cv::getPerspectiveTransform(scaled, destination);
}

// Failure shows only in the log and in `output` keeping its old content, so a caller that needs to
// know must check the matrix beforehand.
void BoardAlignment::WarpImage(const cv::Mat& source, const cv::Mat& matrix, const cv::Size& size,
                               cv::Mat& output) const {
  switch (BoardWarp(source, matrix, size, output)) {
    case BoardWarpStatus::kEmptyMatrix:
      VXA_LOGE("perspective_matrix is empty");
      break;
    case BoardWarpStatus::kRefused:
      VXA_LOGE("cannot warp a %d x %d image of type %d with this matrix to %d x %d", source.cols, source.rows,
               source.type(), size.width, size.height);
      break;
    case BoardWarpStatus::kDone:
      break;
  }
}

// Gives the same result as WarpImage, as does WarpImageForSeg: all three pass their arguments
// unchanged to BoardWarp, so a change there reaches each of them.
void BoardAlignment::WarpImageForServer(const cv::Mat& source, const cv::Mat& matrix, const cv::Size& size,
                                        cv::Mat& output) const {
  switch (BoardWarp(source, matrix, size, output)) {
    case BoardWarpStatus::kEmptyMatrix:
      VXA_LOGE("perspective_matrix is empty");
      break;
    case BoardWarpStatus::kRefused:
      VXA_LOGE("cannot warp a %d x %d image of type %d with this matrix to %d x %d", source.cols, source.rows,
               source.type(), size.width, size.height);
      break;
    case BoardWarpStatus::kDone:
      break;
  }
}

void BoardAlignment::WarpImageForSeg(const cv::Mat& source, const cv::Mat& matrix, const cv::Size& size,
                                     cv::Mat& output) const {
  switch (BoardWarp(source, matrix, size, output)) {
    case BoardWarpStatus::kEmptyMatrix:
      VXA_LOGE("perspective_matrix is empty");
      break;
    case BoardWarpStatus::kRefused:
      VXA_LOGE("cannot warp a %d x %d image of type %d with this matrix to %d x %d", source.cols, source.rows,
               source.type(), size.width, size.height);
      break;
    case BoardWarpStatus::kDone:
      break;
  }
}

// The ratio is tested before the area, which decides the code for degenerate corners: four
// identical points give 0 / 0 and return 149, while three corners on a line with an acceptable
// ratio return 43.
int BoardAlignment::WarpToSpecifySize(const cv::Mat& source, const std::vector<cv::Point2f>& corners,
                                      const cv::Size& size, cv::Mat& output) const {
  // Four corners are read, so a shorter list is as unusable as an empty one.
  if (source.empty() || corners.size() < 4 || size.width < 5 || size.height < 5 || !BoardCornersFinite(corners)) {
    VXA_LOGE("WhiteboardProcessor::WarpToSpecifySize input invalid.\n");
    return kBoardInvalidInput;
  }
  auto edge = [](const cv::Point2f& a, const cv::Point2f& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
  };
  const float top = edge(corners[0], corners[1]);
  const float right = edge(corners[1], corners[2]);
  const float bottom = edge(corners[2], corners[3]);
  const float left = edge(corners[0], corners[3]);
  // Mean width over mean height, so opposite edges of unequal length are averaged.
  const float ratio = ((top + bottom) / 2.0f) / ((left + right) / 2.0f);
  // Written so that a ratio that is not a number (all corners in one point)
  // is out of range as well.
  if (!(ratio >= 0.01f && ratio <= 100.0f)) {
    VXA_LOGE("WhiteboardProcessor::WarpToSpecifySize corner_points w/h ratio invalid.\n");
    return kBoardRatioOutOfRange;
  }
  if (!BoardQuadrilateralSpansArea(corners)) {
    VXA_LOGE("WhiteboardProcessor::WarpToSpecifySize input invalid.\n");
    return kBoardInvalidInput;
  }

  const float w = static_cast<float>(size.width);
  const float h = static_cast<float>(size.height);
  float x0 = 0.0f, x1 = w - 1.0f, y0 = 0.0f, y1 = h - 1.0f;
  // An output wider than the board gets bars left and right, otherwise above and below. For ratio
  // 2 in 400 x 100, m is (400 - 200) / 2 = 100 and the board takes columns 100 to 299. In 200 x
  // 200, m is 50 and it takes rows 50 to 149. Floor and ceil round a fractional margin outwards,
  // in favour of the board.
  if (w > ratio * h) {
    const float m = (w - ratio * h) / 2.0f;
    x0 = std::floor(m);
    x1 = std::ceil(w - 1.0f - m);
  } else {
    const float m = (h - w / ratio) / 2.0f;
    y0 = std::floor(m);
    y1 = std::ceil(h - 1.0f - m);
  }
  const std::vector<cv::Point2f> source_corners(corners.begin(), corners.begin() + 4);
  const std::vector<cv::Point2f> destination = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  try {
    const cv::Mat matrix = cv::getPerspectiveTransform(source_corners, destination);
    // Through the transparent API so that an OpenCL device, where there is
    // one, takes the full-frame warp.
    cv::UMat u_source, u_matrix, u_output;
    source.copyTo(u_source);
    matrix.copyTo(u_matrix);
    cv::warpPerspective(u_source, u_output, u_matrix, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar::all(0));
    cv::Mat warped;
    u_output.copyTo(warped);
    // Assigned only once the result has been copied back, so an exception in any step above leaves
    // `output` untouched.
    output = warped;
  } catch (const cv::Exception& e) {
    VXA_LOGE("WhiteboardProcessor::WarpToSpecifySize cannot warp a %d x %d image of type %d: %s", source.cols,
             source.rows, source.type(), e.what());
    return kBoardInvalidInput;
  }
  return 0;
}

}  // namespace aimeeting
}  // namespace vxa
