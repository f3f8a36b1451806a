/*
 * Turns a scaled crop into a few lines along the board's four sides, and supplies the robust
 * statistics that also clean up corner points. Edges become Hough segments, which are sorted by
 * slope, kept only if they run near a matching side, and finally thinned per side by slope. From
 * LinesDivideBySlope on, a line is a row of five floats: two end points and the slope, in crop
 * coordinates. Several steps append to their outputs, so a caller wanting one result must pass
 * empty matrices.
 */
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "application/aimeeting/whiteboard/boardalignment.h"
#include "util/vxa_log.h"

namespace vxa {
namespace aimeeting {

namespace {

// Keeps vertical segments from dividing by zero; the float nearest 2e-10.
constexpr float kLineSlopeEpsilon = 2e-10f;

// For whole pixel coordinates the epsilon matters only when both x are equal. A vertical segment
// 100 pixels tall then gets a slope near 5e11, large but finite, and a segment of no length gets
// 0.
float LineSlope(float x1, float y1, float x2, float y2) { return (y2 - y1) / ((x2 - x1) + kLineSlopeEpsilon); }

// The dimension test comes before the column count because a matrix with more than two dimensions
// has no meaningful rows or cols.
bool LineRowsUsable(const cv::Mat& m, int min_cols) {
  return !m.empty() && m.dims == 2 && m.type() == CV_32FC1 && m.cols >= min_cols;
}

// An output that rows are appended to must be empty or hold rows of the
// same width and type.
bool LineAppendable(const cv::Mat& out, int cols) {
  // push_back throws when a row does not match the rows already there, while an empty matrix takes
  // its width and type from the first row.
  return out.empty() || (out.type() == CV_32FC1 && out.cols == cols);
}

void LineAppendRows(const std::vector<int>& rows, const cv::Mat& in, cv::Mat& out) {
  for (int r : rows) out.push_back(in.row(r));
}

// Median of the values by the rule shared by slopes and points.
float LineMedianOf(std::vector<float> v) {
  // Works on its own copy, so the caller's order survives. The values must not be empty, or the
  // even branch would index before the start; callers check this. An even count averages the
  // middle two: 10, 11, 12, 200 gives 11.5.
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return (v[n / 2 - 1] + v[n / 2]) * 0.5f;
}

// Rows of a side group: top/bottom by the end points' y, left/right by x.
void LineSplit(const cv::Mat& rows, bool by_y, float half, std::vector<int>& first, std::vector<int>& second) {
  const int a = by_y ? 1 : 0;
  const int b = by_y ? 3 : 2;
  for (int r = 0; r < rows.rows; ++r) {
    const float* p = rows.ptr<float>(r);
    // Both ends must lie in the first half. With half at 180, a segment from y 170 to y 190 counts
    // as bottom.
    if (p[a] < half && p[b] < half) {
      first.push_back(r);
    } else {
      second.push_back(r);
    }
  }
}

// An empty index list gives an empty matrix, which is how LinesFilterSlope later notices a side
// without lines.
cv::Mat LineGather(const cv::Mat& in, const std::vector<int>& rows) {
  cv::Mat out;
  LineAppendRows(rows, in, out);
  return out;
}

}  // namespace

// Produces a mask that is 255 where a pixel is darker than its surroundings, and leaves edges
// untouched if the input is refused. blur_kernel_size_ must already suit this image.
void BoardAlignment::EdgeDetection(const cv::Mat& image, cv::Mat& edges) const {
  if (image.empty() || image.type() != CV_8UC3) {
    VXA_LOGE("edge detection needs an 8-bit BGR image, got type %d of %d x %d", image.type(), image.cols,
             image.rows);
    return;
  }
  if (blur_kernel_size_ < 1 || blur_kernel_size_ % 2 == 0) {
    VXA_LOGE("median blur kernel %d is not an odd size", blur_kernel_size_);
    return;
  }
  cv::Mat normalized, gray, blurred, out;
  // Stretching the contrast first lets a pale rim stand out against the fixed offset of 2 used by
  // the threshold below.
  cv::normalize(image, normalized, 0, 255, cv::NORM_MINMAX, -1);
  cv::cvtColor(normalized, gray, cv::COLOR_BGR2GRAY);
  cv::medianBlur(gray, blurred, blur_kernel_size_);
  // A pixel turns white when it is at least 2 below the weighted mean around it, so evenly lit
  // areas stay black. Adding 2 keeps the block size odd and above 1, as the call demands.
  cv::adaptiveThreshold(blurred, out, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV,
                        blur_kernel_size_ + 2, 2);
  edges = out;
}

void BoardAlignment::GetHoughLines(const cv::Mat& edges, cv::Mat& lines) const {
  if (edges.empty() || edges.type() != CV_8UC1) {
    VXA_LOGE("Hough transform needs an 8-bit edge image, got type %d", edges.type());
    return;
  }
  // An integer division by a divisor below 1 would trap.
  if (line_length_divisor_ < 1) {
    VXA_LOGE("line length divisor %d is below 1", line_length_divisor_);
    return;
  }
  // The division is done on integers, so the minimum length is a whole number of pixels, rounded
  // down.
  const double min_length = static_cast<double>(std::min(edges.rows, edges.cols) / line_length_divisor_);
  std::vector<cv::Vec4i> segments;
  // Up to four passes with k at 1, 1.5, 2 and 2.5, stopping at the first that finds a segment. A
  // threshold of 100 would fall to 66, 50 and 40, so faint boards get a chance without flooding
  // clear ones with segments. It never drops below 1, since the transform needs a positive value.
  for (double k = 1.0; segments.empty() && k < 3.0; k += 0.5) {
    const int threshold = std::max(1, static_cast<int>(hough_threshold_ / k));
    cv::HoughLinesP(edges, segments, 1.0, CV_PI / 360.0, threshold, min_length, 10.0);
  }
  if (segments.empty()) {
    lines = cv::Mat();
    return;
  }
  cv::Mat as_float;
  cv::Mat(segments).convertTo(as_float, CV_32F);
  // Each segment is one element of four channels; the reshape turns it into a row of four floats,
  // the layout the next step reads.
  lines = as_float.reshape(1, static_cast<int>(segments.size())).clone();
}

// Appends each segment, with its slope as a fifth value, to the classes its steepness fits. Were
// band_ratio_ 0.1 and margin_ratio_ 0.3 in a 600 x 360 box, tv would be 72 / 60 = 1.2 and th 36 /
// 120 = 0.3.
void BoardAlignment::LinesDivideBySlope(const cv::Mat& lines, const cv::Rect& box, cv::Mat& horizontal,
                                        cv::Mat& vertical) const {
  if (lines.empty() || lines.rows == 0) return;
  if (!LineRowsUsable(lines, 4) || !LineAppendable(horizontal, 5) || !LineAppendable(vertical, 5)) {
    VXA_LOGE("segments must be float rows of four");
    return;
  }
  const float w = static_cast<float>(box.width);
  const float h = static_cast<float>(box.height);
  const float a = band_ratio_;
  const float b = margin_ratio_;
  // A box without area, or ratios that cancel a denominator, leave no
  // slope class to sort into.
  const float tv_den = a * w;
  const float th_den = 0.5f * w - b * w;
  const float tv = tv_den != 0.0f ? (0.5f * h - b * h) / tv_den : 0.0f;
  const float th = th_den != 0.0f ? (a * h) / th_den : 0.0f;
  if (w <= 0.0f || h <= 0.0f || tv_den == 0.0f || th_den == 0.0f || !std::isfinite(tv) || !std::isfinite(th)) {
    VXA_LOGE("cannot classify segments in a %d x %d box", box.width, box.height);
    return;
  }
  for (int r = 0; r < lines.rows; ++r) {
    const float* p = lines.ptr<float>(r);
    float row[5] = {p[0], p[1], p[2], p[3], LineSlope(p[0], p[1], p[2], p[3])};
    const cv::Mat one(1, 5, CV_32FC1, row);
    // The two tests are independent. A slope between the limits is dropped when tv is the larger,
    // and joins both classes when th is.
    if (std::abs(row[4]) > tv) vertical.push_back(one);
    if (std::abs(row[4]) < th) horizontal.push_back(one);
  }
}

// Extends each segment to a full line and tests two crossings. It must meet the box's centre line
// within the margin next to its side, and must not cut that side's edge in the middle stretch
// between the bands. This drops writing and slanted strokes that merely start near the border.
void BoardAlignment::LinesFilterLocation(const cv::Mat& horizontal, const cv::Mat& vertical, const cv::Rect& box,
                                         cv::Mat& kept_horizontal, cv::Mat& kept_vertical) const {
  if (!LineAppendable(kept_horizontal, 5) || !LineAppendable(kept_vertical, 5)) {
    VXA_LOGE("kept segments must be float rows of five");
    return;
  }
  const float w = static_cast<float>(box.width);
  const float h = static_cast<float>(box.height);
  const float a = band_ratio_;
  const float b = margin_ratio_;
  if (!horizontal.empty()) {
    if (!LineRowsUsable(horizontal, 5)) {
      VXA_LOGE("horizontal segments must be float rows of five");
    } else {
      std::vector<int> top, bottom;
      LineSplit(horizontal, true, h / 2.0f, top, bottom);
      std::vector<int> keep;
      for (int r : top) {
        const float* p = horizontal.ptr<float>(r);
        const float yc = p[1] + p[4] * (w / 2.0f - p[0]);
        // Where the line crosses the top edge, y = 0. In a 600 wide box with a band of 0.1, a line
        // through (300, 20) with slope 0.1 crosses at 100, between 60 and 540, and is dropped. The
        // epsilon sends a flat line's crossing far off to the left, which passes.
        const float xe = p[0] - p[1] / (p[4] + kLineSlopeEpsilon);
        if (0.0f < yc && yc < b * h && (xe <= a * w || xe >= (1.0f - a) * w)) keep.push_back(r);
      }
      for (int r : bottom) {
        const float* p = horizontal.ptr<float>(r);
        const float yc = p[1] + p[4] * (w / 2.0f - p[0]);
        // The same crossing, taken at the bottom edge y = h.
        const float xe = p[0] - (p[1] - h) / (p[4] + kLineSlopeEpsilon);
        if ((1.0f - b) * h < yc && yc < h && (xe <= a * w || xe >= (1.0f - a) * w)) keep.push_back(r);
      }
      LineAppendRows(keep, horizontal, kept_horizontal);
    }
  }
  if (!vertical.empty()) {
    if (!LineRowsUsable(vertical, 5)) {
      VXA_LOGE("vertical segments must be float rows of five");
    } else {
      std::vector<int> left, right;
      LineSplit(vertical, false, w / 2.0f, left, right);
      std::vector<int> keep;
      // A flat segment has no crossing with the middle line: the quotient
      // is infinite or not a number and fails the margin test.
      for (int r : left) {
        const float* p = vertical.ptr<float>(r);
        const float xc = p[0] + (h / 2.0f - p[1]) / p[4];
        // The height at which the line meets the left edge, x = 0; the right group uses x = w. An
        // upright segment's huge slope puts this far outside the box, so it passes the band test.
        const float ye = p[1] - p[4] * p[0];
        if (0.0f < xc && xc < b * w && (ye <= a * h || ye >= (1.0f - a) * h)) keep.push_back(r);
      }
      for (int r : right) {
        const float* p = vertical.ptr<float>(r);
        const float xc = p[0] + (h / 2.0f - p[1]) / p[4];
        const float ye = p[1] + p[4] * (w - p[0]);
        if ((1.0f - b) * w < xc && xc < w && (ye <= a * h || ye >= (1.0f - a) * h)) keep.push_back(r);
      }
      LineAppendRows(keep, vertical, kept_vertical);
    }
  }
}

// Thins the four sides separately, because perspective can give opposite sides of a board
// different slopes. True needs at least one line on every side. The horizontal result is written
// before the vertical lines are examined, so it may be filled even when false is returned.
bool BoardAlignment::LinesFilterSlope(const cv::Mat& kept_horizontal, const cv::Mat& kept_vertical,
                                      const cv::Rect& box, cv::Mat& final_horizontal,
                                      cv::Mat& final_vertical) const {
  if (kept_horizontal.empty()) return false;
  if (!LineRowsUsable(kept_horizontal, 5)) {
    VXA_LOGE("horizontal segments must be float rows of five");
    return false;
  }
  const float w = static_cast<float>(box.width);
  const float h = static_cast<float>(box.height);
  std::vector<int> top, bottom;
  LineSplit(kept_horizontal, true, h / 2.0f, top, bottom);
  cv::Mat top_kept, bottom_kept;
  RemoveSlopeOutliers(LineGather(kept_horizontal, top), top_kept);
  RemoveSlopeOutliers(LineGather(kept_horizontal, bottom), bottom_kept);
  if (top_kept.empty() || bottom_kept.empty()) return false;
  // vconcat replaces the output, unlike the appending steps before it; top rows come first, then
  // bottom ones.
  cv::vconcat(top_kept, bottom_kept, final_horizontal);

  if (kept_vertical.empty()) return false;
  if (!LineRowsUsable(kept_vertical, 5)) {
    VXA_LOGE("vertical segments must be float rows of five");
    return false;
  }
  std::vector<int> left, right;
  LineSplit(kept_vertical, false, w / 2.0f, left, right);
  cv::Mat left_kept, right_kept;
  RemoveSlopeOutliers(LineGather(kept_vertical, left), left_kept);
  RemoveSlopeOutliers(LineGather(kept_vertical, right), right_kept);
  if (left_kept.empty() || right_kept.empty()) return false;
  cv::vconcat(left_kept, right_kept, final_vertical);
  return true;
}

// Computes slopes from the end points rather than reading a fifth column, so rows of four values
// are enough, and appends them as a single column.
void BoardAlignment::GetSlopes(const cv::Mat& lines, cv::Mat& slopes) const {
  if (lines.empty() || lines.rows == 0) return;
  if (!LineRowsUsable(lines, 4) || !LineAppendable(slopes, 1)) {
    VXA_LOGE("slopes need float segment rows and an empty or float column output");
    return;
  }
  for (int r = 0; r < lines.rows; ++r) {
    const float* p = lines.ptr<float>(r);
    slopes.push_back(LineSlope(p[0], p[1], p[2], p[3]));
  }
}

// Keeps rows whose slope is no further from the median than the median deviation. Slopes 0.01,
// 0.02, 0.03 and 0.5 have median 0.025 and median deviation 0.01, so only 0.02 and 0.03 stay.
// About half the rows can go even when nothing is far off.
void BoardAlignment::RemoveSlopeOutliers(const cv::Mat& lines, cv::Mat& kept) const {
  if (lines.empty() || lines.rows == 0) return;
  if (!LineRowsUsable(lines, 5) || !LineAppendable(kept, lines.cols)) {
    VXA_LOGE("slope outliers need float rows of five");
    return;
  }
  // One or two slopes agree with their own median by definition; in float
  // arithmetic one of two deviations can come out an ulp above their mean.
  if (lines.rows <= 2) {
    for (int r = 0; r < lines.rows; ++r) kept.push_back(lines.row(r));
    return;
  }
  cv::Mat slopes = lines.col(4).clone();
  float median = 0.0f;
  ComputeMedianSlope(slopes, median);
  cv::Mat deviation(lines.rows, 1, CV_32FC1);
  for (int r = 0; r < lines.rows; ++r) deviation.at<float>(r) = std::abs(slopes.at<float>(r) - median);
  float mad = 0.0f;
  ComputeMedianSlope(deviation, mad);
  for (int r = 0; r < lines.rows; ++r) {
    if (deviation.at<float>(r) <= mad) kept.push_back(lines.row(r));
  }
}

// Serves both the slopes and their deviations. On an empty or unsuitable column the caller's value
// stays as it was, so it should be initialised beforehand.
void BoardAlignment::ComputeMedianSlope(const cv::Mat& column, float& median) const {
  if (column.empty() || column.type() != CV_32FC1 || column.cols != 1) {
    if (!column.empty()) VXA_LOGE("median needs a float column, got type %d with %d columns", column.type(), column.cols);
    return;
  }
  std::vector<float> values(static_cast<size_t>(column.rows));
  for (int r = 0; r < column.rows; ++r) values[static_cast<size_t>(r)] = column.at<float>(r, 0);
  median = LineMedianOf(std::move(values));
}

// Takes the median of x and y separately, so the result need not be one of the points: (0, 5), (1,
// 0) and (9, 1) give (1, 1).
void BoardAlignment::ComputeMedianPoint(const cv::Mat& points, cv::Mat& median) const {
  if (points.empty() || points.type() != CV_32FC1 || points.cols != 2) {
    if (!points.empty()) VXA_LOGE("median point needs float rows of two");
    return;
  }
  std::vector<float> xs(static_cast<size_t>(points.rows)), ys(static_cast<size_t>(points.rows));
  for (int r = 0; r < points.rows; ++r) {
    xs[static_cast<size_t>(r)] = points.at<float>(r, 0);
    ys[static_cast<size_t>(r)] = points.at<float>(r, 1);
  }
  cv::Mat out(1, 2, CV_32FC1);
  out.at<float>(0) = LineMedianOf(std::move(xs));
  out.at<float>(1) = LineMedianOf(std::move(ys));
  median = out;
}

// A point must lie within the median deviation on both axes, so the result can be empty even for
// good input, and GetBoxCorners has a fallback for that. One or two points are returned as they
// are, replacing kept, while larger sets append to it.
void BoardAlignment::RemoveOutliers(const cv::Mat& points, cv::Mat& kept) const {
  if (points.empty() || points.rows == 0) return;
  if (points.type() != CV_32FC1 || points.cols != 2) {
    VXA_LOGE("outliers need float rows of two");
    return;
  }
  if (points.rows <= 2) {
    kept = points.clone();
    return;
  }
  if (!LineAppendable(kept, 2)) {
    VXA_LOGE("kept points must be float rows of two");
    return;
  }
  cv::Mat med;
  ComputeMedianPoint(points, med);
  cv::Mat deviation;
  // absdiff needs operands of equal size, so the median row is repeated once per point.
  cv::absdiff(points, cv::repeat(med, points.rows, 1), deviation);
  cv::Mat mad;
  ComputeMedianPoint(deviation, mad);
  const float mad_x = mad.at<float>(0);
  const float mad_y = mad.at<float>(1);
  for (int r = 0; r < points.rows; ++r) {
    if (deviation.at<float>(r, 0) <= mad_x && deviation.at<float>(r, 1) <= mad_y) kept.push_back(points.row(r));
  }
}

// The plain mean of the points, so outliers should be removed first. Empty or unsuitable input
// leaves the output unchanged.
void BoardAlignment::Centeroid(const cv::Mat& points, cv::Mat& centroid) const {
  if (points.empty() || points.rows == 0) return;
  if (points.type() != CV_32FC1 || points.cols != 2) {
    VXA_LOGE("centroid needs float rows of two");
    return;
  }
  const double n = static_cast<double>(points.rows);
  const double sx = cv::sum(points.col(0))[0];
  const double sy = cv::sum(points.col(1))[0];
  cv::Mat out(1, 2, CV_32FC1);
  out.at<float>(0) = static_cast<float>(sx / n);
  out.at<float>(1) = static_cast<float>(sy / n);
  centroid = out;
}

}  // namespace aimeeting
}  // namespace vxa
