/*
 * Finds the four corners of a board inside a detected box and reports them in frame pixels.
 * FindBoardLines crops and scales the box, then runs the edge, segment and filter steps;
 * LinesIntersections crosses the surviving lines, and GetBoxCorners reduces the crossings to one
 * point per corner. GetKeypoints maps these points back into the frame, while DebugWarp follows
 * the same path but also draws and returns the intermediate results. Each search stores scale_ and
 * blur_kernel_size_ in the object and later steps read them, so two searches must not overlap on
 * one object.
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

// A box so thin that its shorter side scaled to the target side would make
// a crop of this many pixels along the other is no whiteboard; refusing it
// keeps a stray detection from allocating gigabytes.
constexpr float kCornerMaxScaledSide = 16384.0f;

// At least two floats in continuous memory let callers read x and y through one pointer, whether
// the matrix is a row or a column.
bool CornerPointUsable(const cv::Mat& corner) {
  return !corner.empty() && corner.type() == CV_32FC1 && corner.total() >= 2 && corner.isContinuous();
}

}  // namespace

// Lines and edges are measured from the top-left of the scaled crop, while scaled_box holds that
// crop's place in the scaled frame. Its x and y must therefore be added before a point is divided
// by the scale.
struct BoardAlignment::SearchLines {
  cv::Rect scaled_box;
  // A view onto the frame's own pixels, not a copy. DebugWarp can return it as the board, so
  // writing to that result would change the frame.
  cv::Mat region;
  cv::Mat scaled_region;
  cv::Mat edges;
  cv::Mat final_horizontal;
  cv::Mat final_vertical;
  // True only when top, bottom, left and right each kept a line; final_horizontal may hold rows
  // even when this is false.
  bool all_sides = false;
};

// Each edge moves out by its margin and is clamped on its own, so a box near the border grows less
// on that side. With margins of 20 and 10, (100, 50, 200, 100) becomes (80, 40, 240, 120).
void BoardAlignment::ZoomoutBbox(const cv::Mat& frame, const cv::Rect& box, cv::Rect& out) const {
  const int left = std::max(box.x - zoomout_margin_x_, 0);
  const int top = std::max(box.y - zoomout_margin_y_, 0);
  const int right = std::min(box.x + box.width + zoomout_margin_x_, frame.cols);
  const int bottom = std::min(box.y + box.height + zoomout_margin_y_, frame.rows);
  // A box beyond the frame ends up with its edges crossed: x 700 and width 50 in a 640 wide frame
  // give left 680 and right 640. The zero rectangle is then refused by FindBoardLines.
  if (right - left < 1 || bottom - top < 1) {
    out = cv::Rect(0, 0, 0, 0);
    return;
  }
  out = cv::Rect(left, top, right - left, bottom - top);
}

// Uses the scale of the latest search and truncates each value separately: at 0.5, (101, 51, 201,
// 99) becomes (50, 25, 100, 49).
void BoardAlignment::BboxResize(const cv::Rect& box, cv::Rect& out) const {
  out = cv::Rect(static_cast<int>(static_cast<float>(box.x) * scale_),
                 static_cast<int>(static_cast<float>(box.y) * scale_),
                 static_cast<int>(static_cast<float>(box.width) * scale_),
                 static_cast<int>(static_cast<float>(box.height) * scale_));
}

// True means that the search ran, not that it found a board; all_sides tells that. When the input
// is refused, scale_ and blur_kernel_size_ keep their earlier values.
bool BoardAlignment::FindBoardLines(const cv::Mat& frame, const cv::Rect& box, bool zoom_out, SearchLines& out) {
  if (frame.empty() || frame.type() != CV_8UC3) {
    VXA_LOGE("corner search needs an 8-bit BGR frame, got type %d of %d x %d", frame.type(), frame.cols, frame.rows);
    return false;
  }
  if (box.width < 1 || box.height < 1 || target_short_side_ < 1) {
    VXA_LOGE("cannot search a %d x %d box", box.width, box.height);
    return false;
  }
  cv::Rect region;
  if (zoom_out) {
    ZoomoutBbox(frame, box, region);
  } else {
    // Only the size is limited here, not the position. A box at x 1000 with width 600 in a 1280
    // wide frame stays 600 wide and is refused by the containment test below.
    region = cv::Rect(box.x, box.y, std::min(box.width, frame.cols), std::min(box.height, frame.rows));
  }
  const cv::Rect whole(0, 0, frame.cols, frame.rows);
  // The intersection equals the region only if the region lies wholly inside the frame; taking a
  // view of any other region would throw.
  if (region.width < 1 || region.height < 1 || (region & whole) != region) {
    VXA_LOGE("box (%d, %d, %d, %d) does not lie inside the %d x %d frame", box.x, box.y, box.width, box.height,
             frame.cols, frame.rows);
    return false;
  }
  // The scale comes from the box as given, not the enlarged region, so zooming out keeps the board
  // at the same size. For a target of 360, a 1200 x 720 box gives 0.5 either way, and its enlarged
  // 1240 x 740 region becomes 620 x 370.
  const float scale = static_cast<float>(target_short_side_) / static_cast<float>(std::min(box.width, box.height));
  const float longer = static_cast<float>(std::max(region.width, region.height)) * scale;
  const float shorter = static_cast<float>(std::min(region.width, region.height)) * scale;
  // A 1280 x 1 box with a target of 360 would scale to 460800 pixels along its longer side and
  // stops here, before anything is allocated.
  if (longer > kCornerMaxScaledSide || shorter < 1.0f) {
    VXA_LOGE("box (%d, %d, %d, %d) scales to a crop of %.0f x %.0f pixels", box.x, box.y, box.width, box.height,
             static_cast<double>(longer), static_cast<double>(shorter));
    return false;
  }
  scale_ = scale;
  // These values truncate while cv::resize rounds, so the scaled image can be a pixel larger than
  // scaled_box. The line filters measure against scaled_box.
  out.scaled_box = cv::Rect(static_cast<int>(static_cast<float>(region.x) * scale),
                            static_cast<int>(static_cast<float>(region.y) * scale),
                            static_cast<int>(static_cast<float>(region.width) * scale),
                            static_cast<int>(static_cast<float>(region.height) * scale));
  out.region = frame(region);
  cv::resize(out.region, out.scaled_region, cv::Size(), scale, scale, cv::INTER_LINEAR);
  const int larger = std::max(out.scaled_box.width, out.scaled_box.height);
  // Integer division makes the kernel grow in steps of two and stay odd, as the median blur
  // requires. A longer side of 432 gives 5, 600 gives 7, and 4560 is capped at 2000 and gives 15.
  // EdgeDetection reads the member, so it must be set first.
  blur_kernel_size_ = 2 * (std::min(larger, 2000) / 300) + 3;

  EdgeDetection(out.scaled_region, out.edges);
  cv::Mat segments;
  GetHoughLines(out.edges, segments);
  // These start empty because the divide and location steps append rows to their outputs.
  cv::Mat horizontal, vertical, kept_horizontal, kept_vertical;
  LinesDivideBySlope(segments, out.scaled_box, horizontal, vertical);
  LinesFilterLocation(horizontal, vertical, out.scaled_box, kept_horizontal, kept_vertical);
  out.all_sides =
      LinesFilterSlope(kept_horizontal, kept_vertical, out.scaled_box, out.final_horizontal, out.final_vertical);
  return true;
}

// Appends one point for every pair of a horizontal and a vertical row. Each line is rebuilt as y =
// slope * x + c from its second end point and its fifth column. For (0, 10, 100, 20, 0.1) and (50,
// 0, 60, 100, 10), c is 10 and -500, so x = 510 / 9.9, about 51.5, and y is about 15.15.
void BoardAlignment::LinesIntersections(const cv::Mat& horizontal, const cv::Mat& vertical, const cv::Rect& box,
                                        cv::Mat& points) const {
  (void)box;
  // Without lines on both sides there is nothing to intersect.
  if (horizontal.empty() || horizontal.rows == 0 || vertical.empty() || vertical.rows == 0) return;
  const bool usable = horizontal.type() == CV_32FC1 && horizontal.cols >= 5 && vertical.type() == CV_32FC1 &&
                      vertical.cols >= 5 && (points.empty() || (points.type() == CV_32FC1 && points.cols == 2));
  if (!usable) {
    VXA_LOGE("intersections need float line rows of five and float point rows of two");
    return;
  }
  for (int i = 0; i < horizontal.rows; ++i) {
    const float* a = horizontal.ptr<float>(i);
    const float ca = a[3] - a[4] * a[2];
    for (int j = 0; j < vertical.rows; ++j) {
      const float* b = vertical.ptr<float>(j);
      const float cb = b[3] - b[4] * b[2];
      // Parallel lines give an infinite or undefined point, which the
      // corner grouping sorts like any other and the mapping rejects.
      const float x = (ca - cb) / (b[4] - a[4]);
      const float y = a[4] * x + ca;
      float row[2] = {x, y};
      // The matrix header only wraps the local array; push_back copies the two values before the
      // array goes out of scope.
      points.push_back(cv::Mat(1, 2, CV_32FC1, row));
    }
  }
}

// Outputs are released first, so a quadrant without points leaves its corner empty rather than
// holding an older result. Only the size of scaled_box matters, since the points are already
// relative to the crop.
void BoardAlignment::GetBoxCorners(const cv::Mat& points, const cv::Rect& scaled_box, cv::Mat& top_left,
                                   cv::Mat& top_right, cv::Mat& bottom_right, cv::Mat& bottom_left) const {
  top_left.release();
  top_right.release();
  bottom_right.release();
  bottom_left.release();
  if (points.empty() || points.rows == 0) return;
  if (points.type() != CV_32FC1 || points.cols != 2) {
    VXA_LOGE("corners need float point rows of two");
    return;
  }
  const float half_w = static_cast<float>(scaled_box.width) / 2.0f;
  const float half_h = static_cast<float>(scaled_box.height) / 2.0f;
  cv::Mat groups[4];  // top-left, top-right, bottom-right, bottom-left
  for (int r = 0; r < points.rows; ++r) {
    const float x = points.at<float>(r, 0);
    const float y = points.at<float>(r, 1);
    // Both comparisons are strict: in a 600 wide box x 300 is left and 300.5 is right, and a y
    // exactly on the middle is bottom. A point that is not a number fails both and lands
    // bottom-left.
    const bool right = x > half_w;
    const bool top = y < half_h;
    const int g = top ? (right ? 1 : 0) : (right ? 2 : 3);
    groups[g].push_back(points.row(r));
  }
  cv::Mat* outs[4] = {&top_left, &top_right, &bottom_right, &bottom_left};
  for (int g = 0; g < 4; ++g) {
    if (groups[g].empty()) continue;
    cv::Mat kept;
    // Outliers go before averaging. From (10, 10), (11, 11), (12, 12) and (200, 150) only the
    // second and third remain, which puts the corner at (11.5, 11.5).
    RemoveOutliers(groups[g], kept);
    if (kept.empty()) {
      // The per-axis deviation test can reject every point of a group: two
      // lines per side meet in a 2 x 2 grid whose points each lie within
      // the median deviation on one axis only. The median point is the
      // group's robust centre then.
      ComputeMedianPoint(groups[g], *outs[g]);
    } else {
      Centeroid(kept, *outs[g]);
    }
  }
}

// Appends exactly one point whatever happens, so a position in the list still identifies its
// corner; (-1, -1) marks a missing one. The corner matrix itself is overwritten with frame
// coordinates.
bool BoardAlignment::AddValidKeyPoint(cv::Mat& corner, const cv::Rect& scaled_box, const cv::Mat& frame,
                                      const float& scale, std::vector<cv::Point2f>& key_points) const {
  const cv::Point2f missing(-1.0f, -1.0f);
  // A scale that is not positive maps nothing back into the frame.
  if (!CornerPointUsable(corner) || frame.empty() || !(scale > 0.0f) || !std::isfinite(scale)) {
    key_points.push_back(missing);
    return false;
  }
  float* c = corner.ptr<float>();
  // The small addend shifts results slightly: corner (50, 20) in a box at (200, 100) with scale
  // 0.5 maps to (499.999, 239.9995), not (500, 240).
  const double factor = 1.0 / (static_cast<double>(scale) + 0.000001);
  c[0] = static_cast<float>((c[0] + static_cast<float>(scaled_box.x)) * factor);
  c[1] = static_cast<float>((c[1] + static_cast<float>(scaled_box.y)) * factor);
  // This has to come before the clamps, because a value that is not a number fails every
  // comparison there and would be stored unchanged.
  if (std::isnan(c[0]) || std::isnan(c[1])) {
    key_points.push_back(missing);
    return false;
  }
  if (c[0] < 0.0f) c[0] = 0.0f;
  if (c[1] < 0.0f) c[1] = 0.0f;
  if (c[0] >= static_cast<float>(frame.cols)) c[0] = static_cast<float>(frame.cols - 1);
  if (c[1] >= static_cast<float>(frame.rows)) c[1] = static_cast<float>(frame.rows - 1);
  key_points.emplace_back(c[0], c[1]);
  return true;
}

// Nothing is appended when a side has no line. Otherwise four points follow in the order top-left,
// top-right, bottom-right, bottom-left, even if the result is false. The list is not cleared, so
// reusing it for a second search leaves eight points.
bool BoardAlignment::GetKeypoints(const cv::Mat& frame, const cv::Rect& box, std::vector<cv::Point2f>& key_points,
                                  bool zoom_out) {
  SearchLines lines;
  if (!FindBoardLines(frame, box, zoom_out, lines) || !lines.all_sides) return false;
  cv::Mat points;
  LinesIntersections(lines.final_horizontal, lines.final_vertical, lines.scaled_box, points);
  cv::Mat corners[4];
  GetBoxCorners(points, lines.scaled_box, corners[0], corners[1], corners[2], corners[3]);
  bool all = true;
  for (auto& corner : corners) {
    // The call stands left of && so that it runs for every corner; the other way round, one
    // missing corner would leave out the points after it.
    all = AddValidKeyPoint(corner, lines.scaled_box, frame, scale_, key_points) && all;
  }
  return all;
}

// Returns the board, the drawn canvas, the edge image and the four corners in frame coordinates.
// Unlike GetKeypoints it goes on when a side is missing, and it returns seven empty matrices only
// when the search is refused.
std::tuple<cv::Mat, cv::Mat, cv::Mat, cv::Mat, cv::Mat, cv::Mat, cv::Mat> BoardAlignment::DebugWarp(
    const cv::Mat& frame, const cv::Rect& box, bool zoom_out) {
  SearchLines lines;
  if (!FindBoardLines(frame, box, zoom_out, lines)) return {};

  cv::Mat canvas = lines.scaled_region.clone();
  for (const cv::Mat* set : {&lines.final_horizontal, &lines.final_vertical}) {
    for (int r = 0; r < set->rows; ++r) {
      const float* p = set->ptr<float>(r);
      cv::line(canvas, cv::Point(static_cast<int>(p[0]), static_cast<int>(p[1])),
               cv::Point(static_cast<int>(p[2]), static_cast<int>(p[3])), cv::Scalar(255, 0, 0), 2, cv::LINE_8);
    }
  }
  cv::Mat points;
  LinesIntersections(lines.final_horizontal, lines.final_vertical, lines.scaled_box, points);
  for (int r = 0; r < points.rows; ++r) {
    const float x = points.at<float>(r, 0);
    const float y = points.at<float>(r, 1);
    // Points of parallel lines, or far outside any canvas, cannot be drawn.
    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e6f || std::abs(y) > 1e6f) continue;
    cv::circle(canvas, cv::Point(static_cast<int>(std::nearbyint(x)), static_cast<int>(std::nearbyint(y))), 3,
               cv::Scalar(0, 255, 0), 2, cv::LINE_8);
  }
  cv::Mat corners[4];
  GetBoxCorners(points, lines.scaled_box, corners[0], corners[1], corners[2], corners[3]);
  bool all_found = true;
  for (const auto& c : corners) all_found = all_found && CornerPointUsable(c);
  if (all_found) {
    for (const auto& c : corners) {
      const float x = c.at<float>(0);
      const float y = c.at<float>(1);
      if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e6f || std::abs(y) > 1e6f) continue;
      cv::circle(canvas, cv::Point(static_cast<int>(x), static_cast<int>(y)), 3, cv::Scalar(0, 255, 255), cv::FILLED,
                 cv::LINE_8);
    }
  }
  // The canvas marks needed crop coordinates, so the corners are converted only after drawing.
  // They are not clamped here and may lie outside the frame.
  const float to_frame = 1.0f / scale_;
  for (auto& c : corners) {
    if (!CornerPointUsable(c)) continue;
    float* p = c.ptr<float>();
    p[0] = (p[0] + static_cast<float>(lines.scaled_box.x)) * to_frame;
    p[1] = (p[1] + static_cast<float>(lines.scaled_box.y)) * to_frame;
  }
  // The unrectified crop is the fallback when a corner is missing or no usable matrix or warp
  // results.
  cv::Mat board = lines.region;
  if (all_found) {
    std::vector<cv::Point2f> quad;
    for (const auto& c : corners) quad.emplace_back(c.at<float>(0), c.at<float>(1));
    cv::Mat matrix;
    cv::Size size;
    GetPerspectiveMatrix(quad, cv::Size(-1, -1), matrix, size);
    if (!matrix.empty()) {
      cv::Mat warped;
      WarpImage(frame, matrix, size, warped);
      if (!warped.empty()) board = warped;
    }
  }
  return {board, canvas, lines.edges, corners[0], corners[1], corners[2], corners[3]};
}

}  // namespace aimeeting
}  // namespace vxa
