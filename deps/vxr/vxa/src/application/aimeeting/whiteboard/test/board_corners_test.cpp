#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "application/aimeeting/whiteboard/boardalignment.h"
#include "board_scene.h"

namespace {

using Corners = std::vector<cv::Point2f>;

struct SceneCase {
  const char* name;
  cv::Size frame;
  Corners corners;
  int seed;
  bool occluder;
};

const SceneCase kScenes[] = {
    {"Frontal", {1280, 720}, {{240, 120}, {1040, 120}, {1040, 600}, {240, 600}}, 1, false},
    {"SeenFromTheLeft", {1280, 720}, {{200, 100}, {1000, 170}, {1000, 560}, {200, 640}}, 2, false},
    {"SeenFromBelow", {1280, 720}, {{300, 110}, {980, 110}, {1060, 620}, {220, 620}}, 3, false},
    {"Rotated", {1280, 720}, {{260, 160}, {1020, 110}, {1050, 580}, {290, 630}}, 4, false},
    {"PersonInFront", {1280, 720}, {{200, 100}, {1000, 170}, {1000, 560}, {200, 640}}, 5, true},
    {"FullHdFromTheRight", {1920, 1080}, {{380, 260}, {1500, 180}, {1520, 960}, {400, 880}}, 6, false},
    {"FullHdPersonInFront", {1920, 1080}, {{420, 200}, {1520, 240}, {1500, 900}, {440, 960}}, 7, true},
};

BoardScene CornersRender(const SceneCase& c) {
  BoardSceneLayout layout;
  layout.frame = c.frame;
  layout.corners = c.corners;
  layout.seed = c.seed;
  layout.occluder = c.occluder;
  return RenderBoardScene(layout);
}

// Where the warp of a white frame landed: the board's rectangle in the
// output.
cv::Rect CornersPlaced(const cv::Mat& white_warp) {
  cv::Mat gray;
  cv::cvtColor(white_warp, gray, cv::COLOR_BGR2GRAY);
  std::vector<cv::Point> on;
  cv::findNonZero(gray > 200, on);
  return cv::boundingRect(on);
}

class BoardScenes : public testing::TestWithParam<SceneCase> {};

TEST_P(BoardScenes, CornersAreFoundInOrderAndTheBoardComesOutUpright) {
  const SceneCase& c = GetParam();
  const BoardScene scene = CornersRender(c);
  vxa::aimeeting::BoardAlignment aligner;
  Corners found;
  ASSERT_TRUE(aligner.GetKeypoints(scene.frame, scene.box, found, false));
  ASSERT_EQ(found.size(), 4u);
  // The search sees the board at 360 pixels on the box's shorter side. The
  // rendered board's rim and the threshold's edge band are each a couple of
  // those pixels wide, so a corner within five of them lies on the rim.
  const double tolerance = 5.0 / aligner.scale_;
  const char* names[] = {"top-left", "top-right", "bottom-right", "bottom-left"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_LT(cv::norm(found[i] - c.corners[i]), tolerance)
        << names[i] << " at " << found[i] << ", truth " << c.corners[i];
  }

  // Rectified with the found corners against OpenCV's warp of the true
  // corners onto the same rectangle.
  const cv::Size out_size(1280, 720);
  cv::Mat out;
  ASSERT_EQ(aligner.WarpToSpecifySize(scene.frame, found, out_size, out), 0);
  // Where the board went: the found quadrilateral painted white on black
  // and sent through the same warp.
  cv::Mat painted(scene.frame.size(), CV_8UC3, cv::Scalar::all(0));
  std::vector<cv::Point> quad;
  for (const auto& p : found) quad.emplace_back(cvRound(p.x), cvRound(p.y));
  cv::fillConvexPoly(painted, quad, cv::Scalar::all(255));
  cv::Mat white_warp;
  ASSERT_EQ(aligner.WarpToSpecifySize(painted, found, out_size, white_warp), 0);
  const cv::Rect placed = CornersPlaced(white_warp);
  ASSERT_GT(placed.area(), out_size.area() / 3);
  // The board fills the full height or the full width.
  EXPECT_TRUE(placed.height == out_size.height || placed.width == out_size.width) << placed;
  const float x0 = static_cast<float>(placed.x), y0 = static_cast<float>(placed.y);
  const float x1 = static_cast<float>(placed.br().x - 1), y1 = static_cast<float>(placed.br().y - 1);
  const cv::Mat truth_matrix = cv::getPerspectiveTransform(c.corners, Corners{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
  cv::Mat reference, hidden;
  cv::warpPerspective(scene.frame, reference, truth_matrix, out_size, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  cv::warpPerspective(scene.hidden, hidden, truth_matrix, out_size, cv::INTER_NEAREST, cv::BORDER_CONSTANT);

  // Compared at the scale of the writing rather than of single pixels: a
  // corner a few pixels off shifts strokes by a pixel or two, a board turned
  // or mirrored differs everywhere (mean differences above 10).
  auto softened = [](const cv::Mat& bgr) {
    cv::Mat gray, soft;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(gray, soft, cv::Size(), 4.0);
    return soft;
  };
  const cv::Mat ours = softened(out(placed));
  cv::Mat diff;
  cv::absdiff(ours, softened(reference(placed)), diff);
  EXPECT_LT(cv::mean(diff)[0], 5.0);

  // And against the flat board itself, scaled to the rectangle: the warp
  // undoes the perspective, so only the size differs. Where the person
  // stands the board is not seen.
  cv::Mat flat;
  cv::resize(scene.board, flat, placed.size(), 0, 0, cv::INTER_AREA);
  cv::Mat flat_diff;
  cv::absdiff(ours, softened(flat), flat_diff);
  EXPECT_LT(cv::mean(flat_diff, hidden(placed) == 0)[0], 5.0);
}

INSTANTIATE_TEST_SUITE_P(Rendered, BoardScenes, testing::ValuesIn(kScenes),
                         [](const testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

TEST(BoardCorners, SearchScalesTheBoxToItsShorterSide) {
  struct Case {
    const char* name;
    cv::Rect box;
    bool zoom_out;
    float scale;
    int kernel;
    cv::Size canvas;  // the scaled region the lines are searched in
  };
  const std::vector<Case> cases = {
      {"box", {400, 200, 1200, 720}, false, 0.5f, 7, {600, 360}},
      {"box enlarged", {400, 200, 1200, 720}, true, 0.5f, 7, {620, 370}},
      {"whole frame enlarged", {0, 0, 1920, 1080}, true, 360.0f / 1080.0f, 7, {640, 360}},
      {"flat box", {0, 400, 1900, 150}, false, 2.4f, 15, {4560, 360}},
      {"small box", {100, 100, 300, 360}, false, 1.2f, 5, {360, 432}},
  };
  const cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(180, 180, 180));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vxa::aimeeting::BoardAlignment aligner;
    Corners found;
    EXPECT_FALSE(aligner.GetKeypoints(frame, c.box, found, c.zoom_out));
    EXPECT_TRUE(found.empty());
    EXPECT_FLOAT_EQ(aligner.scale_, c.scale);
    EXPECT_EQ(aligner.blur_kernel_size_, c.kernel);
    vxa::aimeeting::BoardAlignment debug;
    const auto result = debug.DebugWarp(frame, c.box, c.zoom_out);
    EXPECT_EQ(std::get<1>(result).size(), c.canvas);
    EXPECT_EQ(std::get<2>(result).size(), c.canvas);
  }
}

TEST(BoardCorners, BoxArithmetic) {
  vxa::aimeeting::BoardAlignment aligner;
  const cv::Mat frame(480, 640, CV_8UC3);
  struct Case {
    cv::Rect box, out;
  };
  for (const Case& c : {Case{{100, 50, 200, 100}, {80, 40, 240, 120}}, Case{{0, 0, 630, 475}, {0, 0, 640, 480}},
                        Case{{700, 10, 50, 50}, {0, 0, 0, 0}}, Case{{-90, -90, 50, 50}, {0, 0, 0, 0}}}) {
    cv::Rect out(1, 1, 1, 1);
    aligner.ZoomoutBbox(frame, c.box, out);
    EXPECT_EQ(out, c.out) << c.box;
  }
  cv::Rect resized;
  aligner.BboxResize(cv::Rect(101, 51, 201, 99), resized);
  EXPECT_EQ(resized, cv::Rect(50, 25, 100, 49));
}

TEST(BoardCorners, IntersectionsAndCornerGroups) {
  vxa::aimeeting::BoardAlignment aligner;
  const cv::Mat h = (cv::Mat_<float>(2, 5) << 0, 10, 100, 10, 0, 0, 20, 100, 20, 0);
  const cv::Mat v = (cv::Mat_<float>(1, 5) << 50, 0, 60, 100, 10);
  cv::Mat points;
  aligner.LinesIntersections(h, v, cv::Rect(), points);
  ASSERT_EQ(points.size(), cv::Size(2, 2));
  EXPECT_NEAR(points.at<float>(0, 0), 51.0f, 1e-4);
  EXPECT_NEAR(points.at<float>(0, 1), 10.0f, 1e-4);
  EXPECT_NEAR(points.at<float>(1, 0), 52.0f, 1e-4);
  EXPECT_NEAR(points.at<float>(1, 1), 20.0f, 1e-4);
  // Parallel lines meet nowhere.
  cv::Mat parallel;
  aligner.LinesIntersections(h.row(0), h.row(1), cv::Rect(), parallel);
  ASSERT_EQ(parallel.rows, 1);
  EXPECT_FALSE(std::isfinite(parallel.at<float>(0, 0)));
  // A sloping line against the vertical one: the point where the lines
  // through their end points cross (the cross product of the two lines in
  // homogeneous coordinates).
  const cv::Mat sloped = (cv::Mat_<float>(1, 5) << 0, 10, 100, 20, 0.1f);
  cv::Mat crossing;
  aligner.LinesIntersections(sloped, v, cv::Rect(), crossing);
  ASSERT_EQ(crossing.size(), cv::Size(2, 1));
  const cv::Vec3d l1 = cv::Vec3d(0, 10, 1).cross(cv::Vec3d(100, 20, 1));
  const cv::Vec3d l2 = cv::Vec3d(50, 0, 1).cross(cv::Vec3d(60, 100, 1));
  const cv::Vec3d p = l1.cross(l2);
  EXPECT_NEAR(crossing.at<float>(0, 0), p[0] / p[2], 1e-3);
  EXPECT_NEAR(crossing.at<float>(0, 1), p[1] / p[2], 1e-3);
  // Without vertical lines nothing is intersected.
  cv::Mat none;
  EXPECT_NO_THROW(aligner.LinesIntersections(h, cv::Mat(), cv::Rect(), none));
  EXPECT_TRUE(none.empty());
  // Line rows shorter than five values are refused.
  for (const bool short_vertical : {true, false}) {
    cv::Mat refused;
    const cv::Mat four = (cv::Mat_<float>(1, 4) << 50, 0, 60, 100);
    aligner.LinesIntersections(short_vertical ? h : four, short_vertical ? four : v, cv::Rect(), refused);
    EXPECT_TRUE(refused.empty()) << short_vertical;
  }

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const cv::Mat grouped = (cv::Mat_<float>(4, 2) << 300, 100, 300.5f, 100, 10, 180, nan, nan);
  cv::Mat tl, tr, br, bl;
  aligner.GetBoxCorners(grouped, cv::Rect(0, 0, 600, 360), tl, tr, br, bl);
  ASSERT_FALSE(tl.empty());
  ASSERT_FALSE(tr.empty());
  EXPECT_TRUE(br.empty());
  EXPECT_EQ(tl.at<float>(0), 300.0f);
  EXPECT_EQ(tr.at<float>(0), 300.5f);
  // The point on the middle line and the one that is not a number are both
  // bottom-left; with two points their mean is not a number.
  ASSERT_FALSE(bl.empty());
  EXPECT_TRUE(std::isnan(bl.at<float>(0)));
  // The clean groups reduce to their robust centre.
  const cv::Mat cloud = (cv::Mat_<float>(4, 2) << 10, 10, 11, 11, 12, 12, 200, 150);
  aligner.GetBoxCorners(cloud, cv::Rect(0, 0, 600, 360), tl, tr, br, bl);
  ASSERT_FALSE(tl.empty());
  EXPECT_FLOAT_EQ(tl.at<float>(0), 11.5f);
  EXPECT_FLOAT_EQ(tl.at<float>(1), 11.5f);
  EXPECT_TRUE(tr.empty() && br.empty() && bl.empty());
  // Points of another element type are not read as floats.
  cv::Mat as_double;
  cloud.convertTo(as_double, CV_64F);
  aligner.GetBoxCorners(as_double, cv::Rect(0, 0, 600, 360), tl, tr, br, bl);
  EXPECT_TRUE(tl.empty() && tr.empty() && br.empty() && bl.empty());

  // Two lines on each of two sides meet in a 2 x 2 grid, each of whose
  // points lies within the median deviation on one axis only; the corner is
  // the grid's centre, not lost.
  const cv::Mat grid = (cv::Mat_<float>(4, 2) << 5.0f, 38.0f, 3.0f, 38.2f, 5.1f, 39.0f, 3.1f, 39.2f);
  cv::Mat thinned;
  aligner.RemoveOutliers(grid, thinned);
  EXPECT_TRUE(thinned.empty());
  aligner.GetBoxCorners(grid, cv::Rect(0, 0, 600, 360), tl, tr, br, bl);
  ASSERT_FALSE(tl.empty());
  EXPECT_FLOAT_EQ(tl.at<float>(0), 4.05f);
  EXPECT_FLOAT_EQ(tl.at<float>(1), 38.6f);
}

TEST(BoardCorners, KeyPointsAreMappedBackAndKeptInsideTheFrame) {
  vxa::aimeeting::BoardAlignment aligner;
  const cv::Mat frame(1080, 1920, CV_8UC3);
  struct Case {
    const char* name;
    cv::Mat corner;
    cv::Rect box;
    float scale;
    bool valid;
    cv::Point2f expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"inside", (cv::Mat_<float>(1, 2) << 50, 20), {200, 100, 600, 360}, 0.5f, true, {499.999f, 239.9995f}},
      {"left of the frame", (cv::Mat_<float>(1, 2) << -60, 5), {0, 0, 600, 360}, 0.5f, true, {0.0f, 10.0f}},
      {"beyond the right edge", (cv::Mat_<float>(1, 2) << 1000, 5), {0, 0, 600, 360}, 0.5f, true, {1919.0f, 10.0f}},
      {"below the frame", (cv::Mat_<float>(1, 2) << 5, 900), {0, 0, 600, 360}, 0.5f, true, {10.0f, 1079.0f}},
      {"above the frame", (cv::Mat_<float>(1, 2) << 5, -40), {0, 0, 600, 360}, 0.5f, true, {10.0f, 0.0f}},
      {"not found", cv::Mat(), {0, 0, 600, 360}, 0.5f, false, {-1, -1}},
      {"not a number", (cv::Mat_<float>(1, 2) << nan, 5), {0, 0, 600, 360}, 0.5f, false, {-1, -1}},
      {"no scale", (cv::Mat_<float>(1, 2) << 5, 5), {0, 0, 600, 360}, 0.0f, false, {-1, -1}},
      {"one coordinate only", (cv::Mat_<float>(1, 1) << 5), {0, 0, 600, 360}, 0.5f, false, {-1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Corners points = {{7, 7}};
    cv::Mat corner = c.corner.clone();
    EXPECT_EQ(aligner.AddValidKeyPoint(corner, c.box, frame, c.scale, points), c.valid);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_NEAR(points[1].x, c.expected.x, 1e-3);
    EXPECT_NEAR(points[1].y, c.expected.y, 1e-3);
    if (c.valid) {
      EXPECT_EQ(corner.at<float>(0), points[1].x);
      EXPECT_EQ(corner.at<float>(1), points[1].y);
    }
  }
}

TEST(BoardCorners, UnsearchableFramesAndBoxesAppendNothing) {
  const BoardScene scene = CornersRender(kScenes[0]);
  cv::Mat gray;
  cv::cvtColor(scene.frame, gray, cv::COLOR_BGR2GRAY);
  struct Case {
    const char* name;
    cv::Mat frame;
    cv::Rect box;
    bool zoom_out;
  };
  const std::vector<Case> cases = {
      {"empty frame", cv::Mat(), scene.box, false},
      {"grey frame", gray, scene.box, false},
      {"box without width", scene.frame, {100, 100, 0, 300}, false},
      {"box without height", scene.frame, {100, 100, 300, 0}, true},
      {"box reaching out of the frame", scene.frame, {1000, 100, 600, 300}, false},
      {"box left of the frame", scene.frame, {-50, 100, 600, 300}, false},
      {"box outside the frame, enlarged", scene.frame, {2000, 100, 600, 300}, true},
      {"box a pixel high", scene.frame, {0, 300, 1280, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vxa::aimeeting::BoardAlignment aligner;
    Corners found = {{3, 3}};
    testing::internal::CaptureStderr();
    bool ok = true;
    EXPECT_NO_THROW(ok = aligner.GetKeypoints(c.frame, c.box, found, c.zoom_out));
    std::tuple<cv::Mat, cv::Mat, cv::Mat, cv::Mat, cv::Mat, cv::Mat, cv::Mat> debug;
    EXPECT_NO_THROW(debug = aligner.DebugWarp(c.frame, c.box, c.zoom_out));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(found, (Corners{{3, 3}}));
    EXPECT_TRUE(std::get<0>(debug).empty());
  }
  // A list that is reused without clearing grows by four per search.
  vxa::aimeeting::BoardAlignment aligner;
  Corners found;
  ASSERT_TRUE(aligner.GetKeypoints(scene.frame, scene.box, found, false));
  ASSERT_TRUE(aligner.GetKeypoints(scene.frame, scene.box, found, false));
  EXPECT_EQ(found.size(), 8u);
  EXPECT_EQ(found[1], found[5]);
}

TEST(BoardCorners, DebugSearchDrawsAndRectifies) {
  const SceneCase& c = kScenes[1];
  const BoardScene scene = CornersRender(c);
  vxa::aimeeting::BoardAlignment aligner;
  const auto [board, canvas, edges, tl, tr, br, bl] = aligner.DebugWarp(scene.frame, scene.box, false);
  ASSERT_FALSE(tl.empty() || tr.empty() || br.empty() || bl.empty());
  const Corners found = {{tl.at<float>(0), tl.at<float>(1)},
                         {tr.at<float>(0), tr.at<float>(1)},
                         {br.at<float>(0), br.at<float>(1)},
                         {bl.at<float>(0), bl.at<float>(1)}};
  for (size_t i = 0; i < 4; ++i) EXPECT_LT(cv::norm(found[i] - c.corners[i]), 5.0 / aligner.scale_) << i;
  cv::Mat matrix;
  cv::Size natural;
  aligner.GetPerspectiveMatrix(found, cv::Size(-1, -1), matrix, natural);
  EXPECT_EQ(board.size(), natural);
  EXPECT_EQ(edges.type(), CV_8UC1);
  EXPECT_EQ(canvas.size(), edges.size());
  // Lines in blue and corner marks in yellow were drawn.
  cv::Mat blue, yellow;
  cv::inRange(canvas, cv::Scalar(255, 0, 0), cv::Scalar(255, 0, 0), blue);
  cv::inRange(canvas, cv::Scalar(0, 255, 255), cv::Scalar(0, 255, 255), yellow);
  EXPECT_GT(cv::countNonZero(blue), 100);
  EXPECT_GT(cv::countNonZero(yellow), 4 * 9);

  // A wall without a board: the region comes back, no corner marks.
  const cv::Mat wall(720, 1280, CV_8UC3, cv::Scalar(150, 160, 170));
  const cv::Rect box(200, 100, 800, 500);
  const auto plain = aligner.DebugWarp(wall, box, false);
  EXPECT_EQ(std::get<0>(plain).size(), box.size());
  EXPECT_EQ(std::get<0>(plain).data, wall(box).data);
  EXPECT_TRUE(std::get<3>(plain).empty());
}

}  // namespace
