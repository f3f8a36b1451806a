#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <opencv2/calib3d.hpp>
#include <string>
#include <vector>

#include "application/pano_ae/common/geometry.h"
#include "application/pano_ae/common/iou.h"
#include "application/pano_ae/common/tools.h"
#include "scratch_dir.h"

namespace {

using Box = cv::Rect_<double>;
using namespace vxa::pano_ae;  // NOLINT: test file only

struct PanoIouCase {
  const char* name;
  Box a;
  Box b;
  const char* mode;
  float expected;
};

// Worked by hand on a 100 x 50 panorama with inclusive pixel bounds:
// intersection (min right - max left + 1) x (min bottom - max top + 1),
// areas (w + 1) x (h + 1).
TEST(PanoIou, TableOfBoxesAroundTheSeam) {
  const PanoIouCase cases[] = {
      // Centres 5 and 95 are 10 apart across the seam: a moves to 95..115,
      // overlap 11 x 11 = 121 of 231 + 231 - 121.
      {"across the seam", Box(-5, 0, 20, 10), Box(85, 0, 20, 10), "iou", 121.f / 341.f},
      // The same place written as centre 0 and centre 100.
      {"one box twice", Box(-10, 0, 20, 10), Box(90, 0, 20, 10), "iou", 1.f},
      // Second box moved by +W: a ends at column 100, b starts there: one
      // shared pixel column, 1 x 11 of 121 + 121 - 11.
      {"second moved", Box(90, 5, 10, 10), Box(0, 5, 10, 10), "iou", 11.f / 231.f},
      {"plain overlap", Box(10, 10, 20, 20), Box(20, 20, 20, 20), "iou", 121.f / 761.f},
      {"plain overlap bbox1", Box(10, 10, 20, 20), Box(20, 20, 20, 20), "bbox1", 121.f / 441.f},
      {"inside bbox1", Box(10, 10, 10, 10), Box(5, 5, 30, 30), "bbox1", 1.f},
      {"inside bbox2", Box(10, 10, 10, 10), Box(5, 5, 30, 30), "bbox2", 121.f / 961.f},
      {"apart", Box(10, 0, 10, 10), Box(40, 0, 10, 10), "iou", 0.f},
      // Exactly half a width apart is not across the seam.
      {"half apart", Box(-5, 0, 10, 10), Box(45, 0, 10, 10), "iou", 0.f},
      {"apart in y", Box(-5, 0, 20, 10), Box(85, 30, 20, 10), "iou", 0.f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ComputePanoIou(c.a, c.b, 100, 50, c.mode), c.expected, 1e-6f) << c.name;
    if (std::string(c.mode) == "iou") {
      EXPECT_NEAR(ComputePanoIou(c.b, c.a, 100, 50, c.mode), c.expected, 1e-6f) << c.name << " swapped";
    }
  }
}

TEST(PanoDist, TableOfGapsAroundTheSeam) {
  const struct {
    const char* name;
    Box a, b;
    float expected;
  } cases[] = {
      {"overlap across the seam", Box(-5, 0, 20, 10), Box(85, 0, 20, 10), -1.f},
      {"above each other across the seam", Box(-5, 0, 20, 10), Box(85, 30, 20, 10), 20.f},
      // Centres 95 and 25: 30 apart across the seam, half widths 10.
      {"side by side across the seam", Box(90, 0, 10, 10), Box(20, 0, 10, 10), 20.f},
      {"diagonal", Box(10, 0, 10, 10), Box(30, 20, 10, 10), std::sqrt(200.f)},
      {"touching", Box(10, 0, 10, 10), Box(20, 0, 10, 10), 0.f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(CalBboxPanoDist(c.a, c.b, 100, 50), c.expected, 1e-5f) << c.name;
    EXPECT_NEAR(CalBboxPanoDist(c.b, c.a, 100, 50), c.expected, 1e-5f) << c.name << " swapped";
  }
}

TEST(PanoFrame, WrapsXAndClampsY) {
  EXPECT_FLOAT_EQ(MoveXInFrame(-10.f, 100), 90.f);
  EXPECT_FLOAT_EQ(MoveXInFrame(100.f, 100), 0.f);
  EXPECT_FLOAT_EQ(MoveXInFrame(250.f, 100), 50.f);
  EXPECT_FLOAT_EQ(MoveXInFrame(-1e-6f, 100), 0.f);
  EXPECT_FLOAT_EQ(MoveYInFrame(-5.f, 50), 0.f);
  EXPECT_FLOAT_EQ(MoveYInFrame(60.f, 50), 50.f);
  EXPECT_FLOAT_EQ(MoveYInFrame(50.f, 50), 50.f);

  // Centre 105 comes back to 5; a box taller than the frame keeps its
  // position but is cut to the frame's size.
  const Box m = MoveBboxInFrame(Box(95, 10, 20, 80), 100, 50);
  EXPECT_DOUBLE_EQ(m.x, -5.0);
  EXPECT_DOUBLE_EQ(m.y, 10.0);
  EXPECT_DOUBLE_EQ(m.width, 20.0);
  EXPECT_DOUBLE_EQ(m.height, 50.0);

  const PlaneCoord c = Bbox2CenterPoint(Box(95, 40, 20, 20), 100, 50, true, 0.f);
  EXPECT_FLOAT_EQ(c.x, 5.f);
  EXPECT_FLOAT_EQ(c.y, 50.f);
}

TEST(PanoFrame, ResizingKeepsTheCentre) {
  const struct {
    const char* name;
    Box got;
    Box want;
  } cases[] = {
      {"resize", ResizeBbox(Box(10, 20, 4, 2), 2.f, false), Box(8, 19, 8, 4)},
      {"resize square", ResizeBbox(Box(10, 20, 4, 2), 2.f, true), Box(8, 17, 8, 8)},
      {"zoom", ZoomBbox(Box(10, 20, 4, 2), 0.5f), Box(11, 20.5, 2, 1)},
      {"centre to box", CenterPoint2Bbox({5.f, 5.f}, 4.f, 2.f), Box(3, 4, 4, 2)},
      {"moved", MoveBbox({100.f, 10.f}, Box(0, 0, 20, 6)), Box(90, 7, 20, 6)},
      {"corners", Coords2Bbox({1.f, 2.f, 5.f, 8.f}), Box(1, 2, 4, 6)},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.got.x, c.want.x) << c.name;
    EXPECT_DOUBLE_EQ(c.got.y, c.want.y) << c.name;
    EXPECT_DOUBLE_EQ(c.got.width, c.want.width) << c.name;
    EXPECT_DOUBLE_EQ(c.got.height, c.want.height) << c.name;
  }
  EXPECT_FLOAT_EQ(CalAreaByCoords({1.f, 2.f, 5.f, 8.f}), 24.f);
  EXPECT_FLOAT_EQ(CalAreaByCoords({5.f, 2.f, 1.f, 8.f}), -24.f) << "not clamped";
}

TEST(PanoFrame, OutlineAcrossTheSeamBecomesOneBox) {
  // An eight-point outline of a view centred on the seam (x 0), upper half:
  // left edge at 90 (that is -10), right edge at 10, rows 5 to 25.
  std::vector<PlaneCoord> outline = {{90, 5},  {0, 5},  {10, 5}, {10, 15},
                                     {10, 25}, {0, 25}, {10, 25}, {90, 5}};
  const Box b = Contours2Bbox({0, 15}, outline, 100, 50);
  // Width 20 around the seam, centre 0 after wrapping.
  EXPECT_NEAR(b.width, 20.0, 1e-5);
  EXPECT_NEAR(b.x + b.width / 2.0, 0.0, 1e-5);
  EXPECT_NEAR(b.y, 5.0, 1e-5);
  EXPECT_NEAR(b.height, 20.0, 1e-5);
}

TEST(PanoTools, RoundingAndNames) {
  const struct {
    float x;
    int expected;
  } rounds[] = {{2.5f, 2}, {3.5f, 4}, {-2.5f, -2}, {-1.5f, 0}, {2.4f, 2}, {2.6f, 3}, {-2.6f, -3}, {0.f, 0}};
  for (const auto& r : rounds) EXPECT_EQ(GetPython3Round(r.x), r.expected) << r.x;

  const std::vector<float> corners = Bbox2Coords(Box(2.5, 3.5, 10, 10));
  EXPECT_EQ(corners, (std::vector<float>{2.f, 4.f, 12.f, 14.f}));

  const struct {
    const char* path;
    const char* name;
  } names[] = {{"a/b/c.txt", "c"}, {"a\\b/c.d", "c"}, {"a/b\\c.d", "c"}, {"a.b.c", "a.b"},
               {"x.y/z", "z"},     {"dir/", ""},      {".hidden", ""},   {"abc", "abc"}};
  for (const auto& n : names) EXPECT_EQ(GetBaseName(n.path), n.name) << n.path;

  EXPECT_EQ(Range(3), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(Range(0).empty());
  EXPECT_THROW(Range(-1), std::length_error);

  EXPECT_FLOAT_EQ(CalculateVar({1.f, 2.f, 3.f, 4.f}, false), 1.25f);
  EXPECT_FLOAT_EQ(CalculateVar({1.f, 2.f, 3.f, 4.f}, true), 5.f / 3.f);
  EXPECT_FLOAT_EQ(CalculateVar({7.f}, true), 0.f);
  EXPECT_FLOAT_EQ(CalculateVar({}, false), 0.f);
}

TEST(PanoTools, PathListKeepsEachFileOnceInGlobOrder) {
  vxa_test::ScratchDir dir("pano-paths");
  for (const char* f : {"clip_a.mp4", "clip_b.mov", "photo.jpg", "nodot"}) std::ofstream(dir.file(f)) << "x";
  std::vector<std::string> out = {"stale"};
  EXPECT_EQ(GetPathVector(out, dir.path(), {"clip", "_a", ".mov"}), 0);
  EXPECT_EQ(out, (std::vector<std::string>{dir.file("clip_a.mp4"), dir.file("clip_b.mov")}));
  EXPECT_EQ(GetPathVector(out, dir.path(), {""}), 0);
  EXPECT_EQ(out.size(), 3u);  // the name without a dot is not matched by *.*
  EXPECT_EQ(GetPathVector(out, dir.path(), {}), 0);
  EXPECT_TRUE(out.empty());
}

TEST(PanoFov, AnglesAgainstTheirDefinitions) {
  // A 16:9 view 60 degrees high is 2 atan(tan 30 * 16/9) wide.
  const float wide = static_cast<float>(2.0 * std::atan(std::tan(30.0 * CV_PI / 180.0) * 16.0 / 9.0) * 180.0 / CV_PI);
  EXPECT_NEAR(Yfov2xfov(60.f, 16.f / 9.f), wide, 1e-3f);
  EXPECT_NEAR(Xfov2yfov(wide, 16.f / 9.f), 60.f, 1e-3f);
  const FovRoles r = PlatformFovRoles(100.f, 60.f);
  EXPECT_EQ(r.xfov, 100.f);
  EXPECT_EQ(r.yfov, 60.f);
  EXPECT_NEAR(r.landscape_xfov, 0.83f * wide, 1e-3f);
  EXPECT_NEAR(Yfov2xfov(r.landscape_yfov, 16.f / 9.f), r.landscape_xfov, 1e-3f);
  EXPECT_NEAR(Xfov2yfov(r.portrait_xfov, 0.5625f), r.portrait_yfov, 1e-3f);

  EXPECT_NEAR(GetCameraHFov(0.5f, 0.f), 0.5f, 1e-6f);
  // Seen from one radius behind the centre a 90-degree arc spans 45 degrees.
  EXPECT_NEAR(GetCameraHFov(1.f, 1.f), 0.5f, 1e-6f);

  // Quarter turn along the equator and pole to equator.
  const SphericalCoord a = Plane2Sphere({0.f, 50.f}, 400, 100);
  const SphericalCoord b = Plane2Sphere({100.f, 50.f}, 400, 100);
  const SphericalCoord pole = Plane2Sphere({37.f, 0.f}, 400, 100);
  EXPECT_NEAR(a.lon, static_cast<float>(CV_PI), 1e-6f);
  EXPECT_NEAR(CalcSphereDist(a, b), static_cast<float>(CV_PI / 2), 1e-5f);
  EXPECT_NEAR(CalcSphereDist(pole, b), static_cast<float>(CV_PI / 2), 1e-5f);
}

// Weights other than 1 bring in the field, the fourth element and the roll's
// sine at (1 - w) / 2 each; the second element (the other field) never
// counts. Expected values worked from the definition in double precision.
TEST(PanoFov, ViewSimilarityWeighsPositionAgainstTheRest) {
  const std::vector<float> p = {170.f, 10.f, 90.f, 60.f, 1.f, 30.f};
  const std::vector<float> q = {-170.f, 40.f, 10.f, 20.f, 3.f, 100.f};
  const std::vector<float> r = {20.f, -30.f, 45.f, 100.f, 0.5f, -60.f};
  // Against p, t lies 340 degrees round the other way: 20 across the seam.
  const std::vector<float> t = {-170.f, 50.f, 30.f, 40.f, 2.f, 10.f};
  struct Case {
    float w;
    float want[3][2];
    float mean;
  };
  for (const Case& c :
       {Case{0.3f, {{0.39447142f, 1.f}, {0.267377084f, 0.361770448f}, {0.533466223f, 0.524648137f}}, 0.513622219f},
        Case{-0.5f, {{0.303763392f, 1.f}, {0.479773342f, 1.00955444f}, {0.373897061f, 0.573159277f}}, 0.623357918f}}) {
    const auto m = FovL1Similarity({p, r, t}, {q, p}, c.w);
    ASSERT_EQ(m.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(m[i].size(), 2u);
      for (int j = 0; j < 2; ++j) EXPECT_NEAR(m[i][j], c.want[i][j], 2e-6f) << c.w << " " << i << " " << j;
    }
    EXPECT_NEAR(MeanFovL1Similarity({p, r, t}, {q, p}, c.w), c.mean, 2e-6f) << c.w;
  }
}

TEST(PanoFov, ViewSimilarity) {
  const std::vector<float> v = {170.f, 10.f, 90.f, 60.f, 1.f, 0.f};
  auto m = FovL1Similarity({v}, {v}, 1.f);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_FLOAT_EQ(m[0][0], 1.f);
  // 170 and -170 degrees are 20 degrees apart across the seam, not 340.
  std::vector<float> w = v;
  w[0] = -170.f;
  m = FovL1Similarity({v, v}, {w}, 1.f);
  ASSERT_EQ(m.size(), 2u);
  ASSERT_EQ(m[0].size(), 1u);
  EXPECT_NEAR(m[0][0], 1.f / (1.f + static_cast<float>(20.0 * CV_PI / 180.0)), 1e-5f);
  EXPECT_NEAR(MeanFovL1Similarity({v, v}, {w, v}, 1.f), (1.f + m[0][0]) / 2.f, 1e-6f);
  EXPECT_TRUE(FovL1Similarity({}, {v}, 1.f).empty());
  EXPECT_EQ(MeanFovL1Similarity({v}, {}, 1.f), 0.f);
  EXPECT_FLOAT_EQ(MatrixMean({{1.f, 2.f}, {3.f}}), 2.f);
  EXPECT_EQ(MatrixMean({{}}), 0.f);
}

}  // namespace
