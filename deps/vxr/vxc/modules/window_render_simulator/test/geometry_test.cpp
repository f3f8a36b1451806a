// The sampler, the sphere geometry, the window projections and the remaps,
// judged against scipy's map_coordinates, numpy's sphere formulas, scipy's
// rotations and OpenCV's Rodrigues matrices.

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

#include "flow_oracle_support.h"
#include "llog/log_capture.h"
#include "window_render_simulator/common/map_operation.h"
#include "window_render_simulator/common/remap.h"
#include "window_render_simulator/common/slerp.h"
#include "window_render_simulator/common/transform.h"
#include "window_render_simulator/map_maker_render.h"

namespace {

using namespace vxc::stitcher;
const std::string kGeoOracle = WRS_TEST_DIR "/wrs_oracle.py";

cv::Mat RandomFloat(int rows, int cols, int type, unsigned seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, -5, 5);
  return m;
}

struct SampleCase {
  const char* name;
  bool wrapx;
  int channels;
};

class SlerpVsScipy : public ::testing::TestWithParam<SampleCase> {};

// Plain bilinear sampling (clamped rows, clamped or periodic columns) at
// points inside, on and far outside the map, with 1 and 3 channels.
TEST_P(SlerpVsScipy, MatchesMapCoordinates) {
  const SampleCase c = GetParam();
  const int h = 7, w = 9;
  const cv::Mat img = RandomFloat(h, w, CV_MAKETYPE(CV_32F, c.channels), 3);
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> ux(-20.f, 29.f), uy(-3.f, 10.f);
  cv::Mat pts(200, 1, CV_32FC2);
  for (int i = 0; i < pts.rows; ++i) pts.at<cv::Vec2f>(i) = cv::Vec2f(ux(gen), uy(gen));
  pts.at<cv::Vec2f>(0) = cv::Vec2f(8.5f, 6.f);  // the seam: last column with column 0 when periodic
  pts.at<cv::Vec2f>(1) = cv::Vec2f(-0.25f, 2.f);
  pts.at<cv::Vec2f>(2) = cv::Vec2f(3.f, 4.f);
  flowtest::ScratchDir dir;
  flowtest::WriteRaw(dir.file("img.f32"), img);
  flowtest::WriteRaw(dir.file("pts.f32"), pts);
  std::ostringstream a;
  a << R"({"mode":"sample","h":)" << h << R"(,"w":)" << w << R"(,"c":)" << c.channels
    << R"(,"wrapx":)" << (c.wrapx ? "true" : "false") << "}";
  ASSERT_TRUE(flowtest::RunOracle(kGeoOracle, dir, a.str()));
  const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
  ASSERT_EQ(ref.size(), static_cast<size_t>(pts.rows * c.channels));
  for (int i = 0; i < pts.rows; ++i) {
    const cv::Vec2f p = pts.at<cv::Vec2f>(i);
    if (c.channels == 1) {
      cv::Vec<float, 1> v;
      Slerp<float, 1>(img, p, v, c.wrapx, false, false, false, cv::Vec<float, 1>(0.f), false);
      EXPECT_NEAR(v[0], ref[static_cast<size_t>(i)], 2e-5) << "point " << p;
    } else {
      cv::Vec3f v;
      Slerp<float, 3>(img, p, v, c.wrapx, false, false, false, cv::Vec3f(), false);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], ref[static_cast<size_t>(i * 3 + k)], 2e-5) << "point " << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, SlerpVsScipy,
                         ::testing::Values(SampleCase{"clamped1", false, 1}, SampleCase{"wrapped1", true, 1},
                                           SampleCase{"wrapped3", true, 3}, SampleCase{"clamped3", false, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Corners holding the invalid marker leave the blend; integer samples are
// truncated before and after the renormalisation.
TEST(Slerp, InvalidCornersLeaveTheBlend) {
  cv::Mat f = (cv::Mat_<float>(2, 2) << 1.f, 2.f, -1.f, -1.f);
  cv::Vec<float, 1> v;
  Slerp<float, 1>(f, cv::Vec2f(0.5f, 0.5f), v, false, false, false, true, cv::Vec<float, 1>(-1.f), false);
  EXPECT_FLOAT_EQ(v[0], 1.5f);
  cv::Mat s = (cv::Mat_<short>(2, 2) << 101, 102, -1, -1);
  cv::Vec<short, 1> q;
  Slerp<short, 1>(s, cv::Vec2f(0.5f, 0.5f), q, false, false, false, true, cv::Vec<short, 1>(static_cast<short>(-1)), false);
  EXPECT_EQ(q[0], 100);
  cv::Mat all = cv::Mat(2, 2, CV_32FC1, cv::Scalar(-1));
  Slerp<float, 1>(all, cv::Vec2f(0.3f, 0.6f), v, false, false, false, true, cv::Vec<float, 1>(-1.f), false);
  EXPECT_FLOAT_EQ(v[0], -1.f);
  cv::Mat neg = (cv::Mat_<short>(1, 2) << -10, -11);
  Slerp<short, 1>(neg, cv::Vec2f(0.5f, 0.f), q, false, false, false, false, cv::Vec<short, 1>(static_cast<short>(0)), false);
  EXPECT_EQ(q[0], -10);
}

// A map that is a view into a larger matrix: the last column and row of a
// clamped axis pair with themselves, never with the values beside the view;
// three equal corners without copyIfUniform still blend with the fourth.
TEST(Slerp, ClampedEdgesOfAViewAndThreeEqualCorners) {
  cv::Mat big(4, 5, CV_32FC1, cv::Scalar(std::numeric_limits<float>::quiet_NaN()));
  cv::Mat view = big(cv::Rect(0, 0, 3, 2));
  view.setTo(2.f);
  view.at<float>(1, 2) = 6.f;
  cv::Vec<float, 1> v;
  Slerp<float, 1>(view, cv::Vec2f(2.f, 0.5f), v, false, false, false, false, cv::Vec<float, 1>(0.f), false);
  EXPECT_FLOAT_EQ(v[0], 4.f);
  Slerp<float, 1>(view, cv::Vec2f(1.5f, 1.f), v, false, false, false, false, cv::Vec<float, 1>(0.f), false);
  EXPECT_FLOAT_EQ(v[0], 4.f);
  Slerp<float, 1>(view, cv::Vec2f(7.f, 9.f), v, false, false, false, false, cv::Vec<float, 1>(0.f), false);
  EXPECT_FLOAT_EQ(v[0], 6.f);
  const cv::Mat three = (cv::Mat_<float>(2, 2) << 1.f, 5.f, 1.f, 1.f);
  Slerp<float, 1>(three, cv::Vec2f(0.5f, 0.5f), v, false, false, false, false, cv::Vec<float, 1>(0.f), false);
  EXPECT_FLOAT_EQ(v[0], 2.f);
  Slerp<float, 1>(three, cv::Vec2f(0.5f, 0.5f), v, false, false, false, false, cv::Vec<float, 1>(0.f), true);
  EXPECT_FLOAT_EQ(v[0], 2.f);
}

// Positions a periodic axis cannot place (NaN, infinities, a tiny negative
// that rounds up to the period) still read inside the map.
TEST(Slerp, UnplaceablePositionsStayInsideTheMap) {
  const cv::Mat m = RandomFloat(4, 8, CV_32FC2, 9);
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), -1e-9f, 1e30f};
  for (float x : bad) {
    for (float y : bad) {
      cv::Vec2f v;
      Slerp<float, 2>(m, cv::Vec2f(x, y), v, true, true, false, false, cv::Vec2f(), false);
      Slerp<float, 2>(m, cv::Vec2f(x, y), v, false, false, true, true, cv::Vec2f(), true);
    }
  }
  SUCCEED();
}


// A coordinate that is not a number on a clamped axis lands on the last
// column or row, not the first, also in map units; a whole position keeps
// the weights 1, 0, 0, 0, so a corner of weight 0 holding NaN or an
// infinity still makes the sample NaN, while the element's own infinity
// stays itself.
TEST(Slerp, NanCoordinatesAndNonFiniteCornersOfWeightZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  cv::Mat grid(4, 8, CV_32FC1);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) grid.at<float>(r, c) = static_cast<float>(10 * r + c);
  struct {
    float x, y;
    bool normalised;
    float want;
  } coords[] = {{nan, 0.f, false, 7.f}, {0.f, nan, false, 30.f}, {nan, nan, false, 37.f}, {nan, 0.5f, true, 27.f},
                {0.25f, nan, true, 32.f}};
  for (const auto& c : coords) {
    cv::Vec<float, 1> v;
    Slerp<float, 1>(grid, cv::Vec2f(c.x, c.y), v, false, false, c.normalised, false, cv::Vec<float, 1>(0.f), false);
    EXPECT_EQ(v[0], c.want) << c.x << ", " << c.y;
  }
  struct {
    int r, c;
    float value;
    bool nanWanted;
  } corners[] = {{1, 4, nan, true}, {2, 3, inf, true}, {2, 4, -inf, true}, {1, 3, inf, false}, {0, 3, nan, false}};
  for (const auto& k : corners) {
    cv::Mat m = grid.clone();
    m.at<float>(k.r, k.c) = k.value;
    for (const bool skip : {false, true}) {
      cv::Vec<float, 1> v;
      Slerp<float, 1>(m, cv::Vec2f(3.f, 1.f), v, false, false, false, skip, cv::Vec<float, 1>(-1.f), false);
      if (k.nanWanted)
        EXPECT_TRUE(std::isnan(v[0])) << k.r << "," << k.c << " " << skip;
      else
        EXPECT_EQ(v[0], k.r == 1 ? k.value : 13.f) << k.r << "," << k.c << " " << skip;
    }
  }
  // The last column and the last row have no neighbour beyond them: in a
  // view of a larger map the elements beside the view (NaN here) are never
  // read, not even with a weight of 0.
  cv::Mat big(6, 9, CV_32FC1, cv::Scalar(nan));
  grid.copyTo(big(cv::Rect(0, 0, 8, 4)));
  const cv::Mat view = big(cv::Rect(0, 0, 8, 4));
  const struct {
    float x, y, want;
  } edges[] = {{7.f, 0.f, 7.f}, {0.f, 3.f, 30.f}, {7.f, 3.f, 37.f}, {7.f, 1.5f, 22.f}, {3.5f, 3.f, 33.5f}, {9.f, 5.f, 37.f}};
  for (const auto& e : edges) {
    cv::Vec<float, 1> v;
    Slerp<float, 1>(view, cv::Vec2f(e.x, e.y), v, false, false, false, false, cv::Vec<float, 1>(0.f), false);
    EXPECT_EQ(v[0], e.want) << e.x << ", " << e.y;
  }
  // A tiny negative coordinate that the added period rounds up to exactly
  // the width (or the height) is column (row) 0, not the element beside
  // the view.
  const struct {
    float x, y;
    bool wrapX, wrapY;
    float want;
  } seams[] = {{-1e-7f, 0.f, true, false, 0.f}, {0.f, -1e-7f, false, true, 0.f}, {-1e-7f, 2.f, true, false, 20.f}};
  for (const auto& e : seams) {
    cv::Vec<float, 1> v;
    Slerp<float, 1>(view, cv::Vec2f(e.x, e.y), v, e.wrapX, e.wrapY, false, false, cv::Vec<float, 1>(0.f), false);
    EXPECT_EQ(v[0], e.want) << e.x << ", " << e.y;
  }
}

// Worked samples: the four weights of one cell, positions in map units, a
// periodic row axis, an invalid element hit exactly, and 16-bit blends of
// one and two channels truncated toward zero.
TEST(Slerp, WorkedWeightsUnitsPeriodicRowsAndShortChannels) {
  const cv::Mat cell = (cv::Mat_<float>(2, 2) << 1.f, 10.f, 100.f, 1000.f);
  cv::Vec<float, 1> v;
  // Weights 0.1875, 0.0625, 0.5625 and 0.1875.
  Slerp<float, 1>(cell, cv::Vec2f(0.25f, 0.75f), v, false, false, false, false, cv::Vec<float, 1>(0.f), false);
  EXPECT_FLOAT_EQ(v[0], 0.1875f * 1.f + 0.0625f * 10.f + 0.5625f * 100.f + 0.1875f * 1000.f);

  cv::Mat grid(4, 8, CV_32FC1);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) grid.at<float>(r, c) = static_cast<float>(10 * r + c);
  // (0.5, 0.5) of an 8 x 4 map is the pixel position (4, 2).
  Slerp<float, 1>(grid, cv::Vec2f(0.5f, 0.5f), v, false, false, true, false, cv::Vec<float, 1>(0.f), false);
  EXPECT_FLOAT_EQ(v[0], 24.f);
  Slerp<float, 1>(grid, cv::Vec2f(0.25f, 0.25f), v, false, false, true, false, cv::Vec<float, 1>(0.f), false);
  EXPECT_FLOAT_EQ(v[0], 12.f);

  // A periodic row axis: y = -0.25 is 3.75 (row 3 weighs 0.25, row 0 0.75),
  // y = 17 is row 1; the clamped column axis keeps x = -3 on column 0.
  Slerp<float, 1>(grid, cv::Vec2f(-3.f, -0.25f), v, false, true, false, false, cv::Vec<float, 1>(0.f), false);
  EXPECT_FLOAT_EQ(v[0], 0.25f * 30.f + 0.75f * 0.f);
  Slerp<float, 1>(grid, cv::Vec2f(2.f, 17.f), v, false, true, false, false, cv::Vec<float, 1>(0.f), false);
  EXPECT_FLOAT_EQ(v[0], 12.f);
  // Both axes periodic: the cell past the last column and row takes
  // column 0 and row 0 as its second corners.
  Slerp<float, 1>(grid, cv::Vec2f(7.5f, 3.5f), v, true, true, false, false, cv::Vec<float, 1>(0.f), false);
  EXPECT_FLOAT_EQ(v[0], 0.25f * (37.f + 30.f + 7.f + 0.f));

  // Exactly on an invalid element: its weight is 1, the others 0.
  cv::Mat marked = grid.clone();
  marked.at<float>(1, 3) = -1.f;
  Slerp<float, 1>(marked, cv::Vec2f(3.f, 1.f), v, false, false, false, true, cv::Vec<float, 1>(-1.f), false);
  EXPECT_FLOAT_EQ(v[0], -1.f);
  // Beside it, the invalid corner leaves the blend and the rest renormalise.
  Slerp<float, 1>(marked, cv::Vec2f(2.5f, 1.f), v, false, false, false, true, cv::Vec<float, 1>(-1.f), false);
  EXPECT_FLOAT_EQ(v[0], 12.f);

  const cv::Mat s1 = (cv::Mat_<short>(1, 2) << 10, 11);
  cv::Vec<short, 1> q1;
  Slerp<short, 1>(s1, cv::Vec2f(0.5f, 0.f), q1, false, false, false, false, cv::Vec<short, 1>(static_cast<short>(0)), false);
  EXPECT_EQ(q1[0], 10);
  cv::Mat s2(1, 2, CV_16SC2);
  s2.at<cv::Vec2s>(0, 0) = cv::Vec2s(10, -10);
  s2.at<cv::Vec2s>(0, 1) = cv::Vec2s(11, -11);
  cv::Vec2s q2;
  Slerp<short, 2>(s2, cv::Vec2f(0.5f, 0.f), q2, false, false, false, false, cv::Vec2s(0, 0), false);
  EXPECT_EQ(q2, cv::Vec2s(10, -10));
  // Renormalised 16-bit channels: 0.25 * (101, -101) + 0.25 * (102, -102)
  // truncates to (50, -50) before the division by 0.5.
  cv::Mat s3(2, 2, CV_16SC2, cv::Scalar(-1, -1));
  s3.at<cv::Vec2s>(0, 0) = cv::Vec2s(101, -101);
  s3.at<cv::Vec2s>(0, 1) = cv::Vec2s(102, -102);
  Slerp<short, 2>(s3, cv::Vec2f(0.5f, 0.5f), q2, false, false, false, true, cv::Vec2s(-1, -1), false);
  EXPECT_EQ(q2, cv::Vec2s(100, -100));

  // Exactly the N channels of the output are written.
  cv::Vec<float, 1> outs[2] = {cv::Vec<float, 1>(0.f), cv::Vec<float, 1>(42.f)};
  Slerp<float, 1>(grid, cv::Vec2f(1.5f, 1.5f), outs[0], false, false, false, false, cv::Vec<float, 1>(0.f), false);
  EXPECT_FLOAT_EQ(outs[0][0], 16.5f);
  EXPECT_EQ(outs[1][0], 42.f);
  Slerp<float, 1>(marked, cv::Vec2f(2.5f, 1.f), outs[0], false, false, false, true, cv::Vec<float, 1>(-1.f), false);
  EXPECT_EQ(outs[1][0], 42.f);
}
// The panorama direction map and the direction-to-panorama conversion
// against numpy's transcription of the equirectangular convention.
TEST(SphereGeometry, DirectionsAndPanoramaPositionsMatchNumpy) {
  const int w = 40, h = 21;
  MapMakerRender maker;
  cv::Mat dirs;
  ASSERT_EQ(maker.CalcPano2SphereMap(dirs, w, h).code_, 0);
  cv::Mat vec(300, 1, CV_32FC3);
  cv::RNG rng(11);
  rng.fill(vec, cv::RNG::NORMAL, 0, 1);
  flowtest::ScratchDir dir;
  flowtest::WriteRaw(dir.file("vec.f32"), vec);
  std::ostringstream a;
  a << R"({"mode":"pano","w":)" << w << R"(,"h":)" << h << "}";
  ASSERT_TRUE(flowtest::RunOracle(kGeoOracle, dir, a.str()));
  const std::vector<double> refDirs = flowtest::ReadDoubles(dir.file("dirs.f64"));
  const std::vector<double> refPos = flowtest::ReadDoubles(dir.file("pos.f64"));
  ASSERT_EQ(refDirs.size(), static_cast<size_t>(w * h * 3));
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const cv::Vec3f d = dirs.at<cv::Vec3f>(r, c);
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(d[k], refDirs[static_cast<size_t>((r * w + c) * 3 + k)], 2e-6);
    }
  }
  for (int i = 0; i < vec.rows; ++i) {
    cv::Vec2f p;
    ASSERT_EQ(ConvertSphereCoordToPanoCoord(vec.at<cv::Vec3f>(i), p, w, h, false).code_, 0);
    double du = std::fabs(p[0] - refPos[static_cast<size_t>(2 * i)]);
    du = std::min(du, std::fabs(du - w));  // column W is column 0
    EXPECT_LT(du, 2e-4) << i;
    EXPECT_NEAR(p[1], refPos[static_cast<size_t>(2 * i + 1)], 2e-4) << i;
  }
}

// RotatePanoCoord against scipy's rotation of the same panorama points.
TEST(SphereGeometry, RotatedPanoramaPointsMatchScipy) {
  const int w = 64, h = 33;
  MapMakerRender maker;
  cv::Mat dirs;
  ASSERT_EQ(maker.CalcPano2SphereMap(dirs, w, h).code_, 0);
  cv::Mat R;
  cv::Rodrigues(cv::Vec3d(0.3, -0.7, 1.1), R);
  R.convertTo(R, CV_32F);
  cv::Mat pts(100, 1, CV_32FC2);
  cv::RNG rng(2);
  for (int i = 0; i < pts.rows; ++i) {
    pts.at<cv::Vec2f>(i) = cv::Vec2f(static_cast<float>(rng.uniform(0, w)), static_cast<float>(rng.uniform(1, h - 1)));
  }
  flowtest::ScratchDir dir;
  flowtest::WriteRaw(dir.file("pts.f32"), pts);
  std::ostringstream a;
  a << R"({"mode":"rotate","w":)" << w << R"(,"h":)" << h << R"(,"R":[)";
  for (int i = 0; i < 9; ++i) a << (i ? "," : "") << R.at<float>(i / 3, i % 3);
  a << "]}";
  ASSERT_TRUE(flowtest::RunOracle(kGeoOracle, dir, a.str()));
  const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
  for (int i = 0; i < pts.rows; ++i) {
    float x = pts.at<cv::Vec2f>(i)[0], y = pts.at<cv::Vec2f>(i)[1];
    ASSERT_EQ(RotatePanoCoord(R, dirs, x, y, false).code_, 0);
    double du = std::fabs(x - ref[static_cast<size_t>(2 * i)]);
    du = std::min(du, std::fabs(du - w));
    EXPECT_LT(du, 2e-3) << i;
    EXPECT_NEAR(y, ref[static_cast<size_t>(2 * i + 1)], 2e-3) << i;
  }
  float x = 1, y = 1;
  EXPECT_EQ(RotatePanoCoord(R, cv::Mat(), x, y, false).code_, -10);
  EXPECT_EQ(RotatePanoCoord(cv::Mat::eye(2, 2, CV_32F), dirs, x, y, false).code_, -10);
  EXPECT_EQ(x, 1.f);

  // RotateSphereCoord of a point off the unit sphere: OpenCV's product, and
  // with normalising that product scaled to length 1.
  const cv::Vec3f p(1.f, -2.f, 3.f);
  const cv::Mat want = R * cv::Mat(cv::Vec3f(p));
  cv::Vec3f turned = p, unit = p;
  ASSERT_EQ(RotateSphereCoord(R, turned, false).code_, 0);
  ASSERT_EQ(RotateSphereCoord(R, unit, true).code_, 0);
  const double len = cv::norm(want);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(turned[k], want.at<float>(k), 1e-5) << k;
    EXPECT_NEAR(unit[k], want.at<float>(k) / len, 1e-6) << k;
  }
}

// The window rotation composes yaw, pitch and roll after the base and then
// turns the projections' camera axes into panorama axes.
TEST(SphereGeometry, WindowRotationMatchesRodriguesComposition) {
  auto rod = [](double x, double y, double z, double deg) {
    cv::Mat m;
    cv::Rodrigues(cv::Vec3d(x, y, z) * (deg * CV_PI / 180), m);
    return m;
  };
  cv::Mat base;
  cv::Rodrigues(cv::Vec3d(0.1, 0.2, -0.3), base);
  base.convertTo(base, CV_32F);
  MapMakerRender maker;
  cv::Mat out;
  ASSERT_EQ(maker.CalcRotationFromRenderSystermToPanoRenderSysterm(base, out, 30, -20, 370, kStereographic).code_, 0);
  cv::Mat b64;
  base.convertTo(b64, CV_64F);
  const cv::Mat want = b64 * rod(0, 0, 1, 30) * rod(0, 1, 0, -20) * rod(1, 0, 0, 10) * rod(1, 0, 0, -90) *
                       rod(0, 1, 0, -90);
  cv::Mat got;
  out.convertTo(got, CV_64F);
  EXPECT_LT(cv::norm(got - want, cv::NORM_INF), 1e-5);
  // Zero angles, no base: a camera ray (x, y, z) becomes (-z, x, -y).
  ASSERT_EQ(maker.CalcRotationFromRenderSystermToPanoRenderSysterm(cv::Mat(), out, 0, 0, 0, kPanini).code_, 0);
  const cv::Mat axes = (cv::Mat_<float>(3, 3) << 0, 0, -1, 1, 0, 0, 0, -1, 0);
  EXPECT_LT(cv::norm(out - axes, cv::NORM_INF), 1e-6);
  ASSERT_EQ(maker.CalcRotationFromRenderSystermToPanoRenderSysterm(cv::Mat(), out, 0, 0, 0, kEquirectCrop).code_, 0);
  EXPECT_LT(cv::norm(out - cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 1e-7);
  EXPECT_EQ(maker.CalcRotationFromRenderSystermToPanoRenderSysterm(cv::Mat::eye(2, 3, CV_32F), out, 0, 0, 0,
                                                                   kPanini).code_,
            -10);
}

// Gnomonic windows (d = 0) back-project to pinhole rays, stereographic ones
// (d = 1) place a ray theta off the axis at radius tan(theta / 2) per focal
// unit, and a Panini window of compression 0 is rectilinear too.
TEST(WindowProjections, AgreeWithPinholeAndStereographicGeometry) {
  StereographicProjection g;
  ASSERT_TRUE(g.SetFov(90, 60, 0));
  cv::Vec3d ray;
  for (double x : {0.0, 0.2, 0.5, 0.9, 1.0}) {
    for (double y : {0.0, 0.4, 1.0}) {
      ASSERT_TRUE(g.BackProject(cv::Vec2d(x, y), ray));
      const cv::Vec3d pin((x - 0.5) / g.fx_, (y - 0.5) / g.fy_, 1.0);
      EXPECT_LT(cv::norm(ray - pin / cv::norm(pin)), 1e-12);
    }
  }
  EXPECT_NEAR(g.fx_, 0.5 / std::tan(CV_PI / 4), 1e-12);
  EXPECT_NEAR(g.fy_, 0.5 / std::tan(CV_PI / 6), 1e-12);
  StereographicProjection s;
  ASSERT_TRUE(s.SetFov(120, 0, 1));
  for (double th : {0.1, 0.6, 1.2, 2.0}) {
    cv::Vec2d p;
    ASSERT_TRUE(s.Project(cv::Vec3d(std::sin(th), 0, std::cos(th)), p));
    EXPECT_NEAR((p[0] - 0.5) / s.fx_, std::tan(th / 2), 1e-12);
    ASSERT_TRUE(s.BackProject(p, ray));
    EXPECT_NEAR(ray[0], std::sin(th), 1e-12);
  }
  PaniniProjection pan;
  pan.SetUp(640, 480, 90, 0);
  for (double x : {0.0, 100.0, 320.0, 639.0}) {
    ASSERT_TRUE(pan.BackProject(cv::Vec2d(x, 100), ray));
    const cv::Vec3d pin((x - 320) / pan.fx_, (100 - 240) / pan.fy_, 1.0);
    EXPECT_LT(cv::norm(ray - pin / cv::norm(pin)), 1e-9) << x;
  }
  PaniniProjection p1;
  p1.SetUp(640, 480, 150, 1);
  for (double x : {5.0, 200.0, 500.0}) {
    cv::Vec2d q;
    ASSERT_TRUE(p1.BackProject(cv::Vec2d(x, 300), ray));
    ASSERT_TRUE(p1.Project(ray, q));
    EXPECT_LT(cv::norm(q - cv::Vec2d(x, 300)), 1e-7);
  }
  // Compression 0 at 120 degrees is the pinhole of focal 320 / tan 60
  // (cv::projectPoints), and the ray at half the field lands on x = width,
  // as it does with compression 1.
  PaniniProjection wide;
  wide.SetUp(640, 480, 120, 0);
  const double f = 320 / std::tan(CV_PI / 3);
  const cv::Matx33d K(f, 0, 320, 0, f, 240, 0, 0, 1);
  std::vector<cv::Point3d> rays = {{0.3, 0.1, 1}, {-0.8, 0.4, 1}, {1.2, -0.5, 1}, {0, 0, 1}};
  std::vector<cv::Point2d> want;
  cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, cv::noArray(), want);
  for (size_t i = 0; i < rays.size(); ++i) {
    cv::Vec2d q;
    const cv::Vec3d r(rays[i].x, rays[i].y, rays[i].z);
    ASSERT_TRUE(wide.Project(r / cv::norm(r), q)) << i;
    EXPECT_LT(cv::norm(q - cv::Vec2d(want[i].x, want[i].y)), 1e-7) << i;
  }
  for (double d : {0.0, 1.0}) {
    PaniniProjection edge;
    edge.SetUp(640, 480, 120, d);
    cv::Vec2d q;
    ASSERT_TRUE(edge.Project(cv::Vec3d(std::sin(CV_PI / 3), 0, std::cos(CV_PI / 3)), q)) << d;
    EXPECT_NEAR(640, q[0], 1e-9) << d;
    EXPECT_NEAR(240, q[1], 1e-9) << d;
  }
  // Worked values: the stereographic window of 90 degrees, the centre ray,
  // a ray behind a pinhole, the Panini centre and a ray 89 degrees down.
  StereographicProjection st;
  ASSERT_TRUE(st.SetFov(90, 0, 1));
  EXPECT_NEAR(0.5 / std::tan(CV_PI / 8), st.fx_, 1e-12);
  EXPECT_EQ(st.fx_, st.fy_);
  ASSERT_TRUE(st.BackProject(cv::Vec2d(1, 0.5), ray));
  EXPECT_LT(cv::norm(ray - cv::Vec3d(std::sqrt(0.5), 0, std::sqrt(0.5))), 1e-12);
  cv::Vec2d q;
  ASSERT_TRUE(st.Project(cv::Vec3d(0, 0, 1), q));
  EXPECT_EQ(cv::Vec2d(0.5, 0.5), q);
  StereographicProjection pin;
  ASSERT_TRUE(pin.SetFov(90, 0, 0));
  EXPECT_FALSE(pin.Project(cv::Vec3d(0.1, 0, -1), q));
  EXPECT_EQ(cv::Vec2d(-2, -2), q);
  ASSERT_TRUE(p1.BackProject(cv::Vec2d(p1.cx_, p1.cy_), ray));
  EXPECT_LT(cv::norm(ray - cv::Vec3d(0, 0, 1)), 1e-12);
  q = cv::Vec2d(7, 7);
  EXPECT_FALSE(p1.Project(cv::Vec3d(0, std::sin(89 * CV_PI / 180), std::cos(89 * CV_PI / 180)), q));
  EXPECT_EQ(cv::Vec2d(7, 7), q);
  PaniniProjection bad;
  bad.SetUp(640, 480, 90, -0.5);
  EXPECT_FALSE(bad.BackProject(cv::Vec2d(1, 1), ray));
  EXPECT_TRUE(std::isnan(bad.vfov_));
}

// The domain limits of the window projections, each just inside and just
// outside its bound, what a refused call leaves, and the set-up values, for
// compressions other than 0 and 1 as well. A ray of polar angle theta lands
// at the centre plus fx * sin(theta) / (cos(theta) + d), the general
// perspective view from d behind the sphere centre.
TEST(WindowProjections, DomainLimitsRefusalsAndSetUpValues) {
  for (double d : {0.5, 2.0}) {
    StereographicProjection s;
    ASSERT_TRUE(s.SetFov(100, 70, d)) << d;
    EXPECT_EQ(d, s.d_);
    const double r = [](double th, double dd) { return (1 + dd) * std::sin(th) / (std::cos(th) + dd); }(
        50 * CV_PI / 180, d);
    EXPECT_NEAR(0.5 * (1 + d) / r, s.fx_, 1e-12) << d;
    for (double th : {-1.3, -0.4, 0.3, 0.9, 1.4}) {
      const cv::Vec3d ray(std::sin(th) * 0.6, std::sin(th) * 0.8, std::cos(th));
      cv::Vec2d p;
      ASSERT_TRUE(s.Project(ray, p)) << d << " " << th;
      const double k = std::sin(th) / (std::cos(th) + d);
      EXPECT_NEAR(0.5 + 0.6 * s.fx_ * k, p[0], 1e-12) << d << " " << th;
      EXPECT_NEAR(0.5 + 0.8 * s.fy_ * k, p[1], 1e-12) << d << " " << th;
      cv::Vec3d back;
      ASSERT_TRUE(s.BackProject(p, back)) << d << " " << th;
      EXPECT_LT(cv::norm(back - ray), 1e-9) << d << " " << th;
    }
  }
  // A ray exactly at z = -d still projects; one a little further back is
  // refused with (-2, -2). A ray along the axis, either way, is the centre.
  StereographicProjection h;
  ASSERT_TRUE(h.SetFov(90, 0, 0.5));
  cv::Vec2d q;
  EXPECT_TRUE(h.Project(cv::Vec3d(0.1, 0, -0.5), q));
  EXPECT_FALSE(h.Project(cv::Vec3d(0.1, 0, -0.5001), q));
  EXPECT_EQ(cv::Vec2d(-2, -2), q);
  EXPECT_TRUE(h.Project(cv::Vec3d(0, 0, -0.4), q));
  EXPECT_EQ(cv::Vec2d(0.5, 0.5), q);
  // With d = 2 the window point must stay within the view's rim:
  // 1 - (d^2 - 1) e >= 0, that is e <= 1/3 per focal unit.
  StereographicProjection far;
  ASSERT_TRUE(far.SetFov(90, 0, 2));
  cv::Vec3d ray(1, 1, 1);
  const double rim = 0.5 + far.fx_ / std::sqrt(3.0);
  EXPECT_TRUE(far.BackProject(cv::Vec2d(rim - 1e-6, 0.5), ray));
  EXPECT_NEAR(1, cv::norm(ray), 1e-12);
  EXPECT_GT(ray[0], 0);
  ray = cv::Vec3d(1, 1, 1);
  EXPECT_FALSE(far.BackProject(cv::Vec2d(rim + 1e-6, 0.5), ray));
  EXPECT_EQ(cv::Vec3d(0, 0, 0), ray);
  // Any positive vertical field sets the vertical scale, however small.
  StereographicProjection narrow;
  ASSERT_TRUE(narrow.SetFov(90, 0.5, 0));
  EXPECT_NEAR(0.5 / std::tan(0.25 * CV_PI / 180), narrow.fy_, 1e-9);
  EXPECT_NEAR(0.5, narrow.fx_, 1e-12);
  // A zero focal factor is refused: d is taken, the focal members are not.
  StereographicProjection z;
  z.cx_ = 0;
  EXPECT_FALSE(z.SetFov(90, 60, 1));
  EXPECT_EQ(1.0, z.d_);
  EXPECT_EQ(1.0, z.fx_);
  EXPECT_EQ(1.0, z.fy_);
  EXPECT_EQ(1.0, z.inv_fx_);
  EXPECT_EQ(1.0, z.inv_fy_);

  // Panini set-up: centre and size from the halves, the pinhole vertical
  // field at compression 0, NaN below 0.
  PaniniProjection p0;
  p0.SetUp(641, 481, 100, 0);
  EXPECT_EQ(320.5, p0.cx_);
  EXPECT_EQ(240.5, p0.cy_);
  EXPECT_EQ(cv::Vec2d(642, 482), p0.image_size_);
  EXPECT_NEAR(100 * CV_PI / 180, p0.hfov_, 1e-15);
  EXPECT_NEAR(2 * std::atan(481.0 / 641.0 * std::tan(50 * CV_PI / 180)), p0.vfov_, 1e-12);
  EXPECT_EQ(p0.fx_, p0.fy_);
  EXPECT_NEAR(1 / p0.fx_, p0.inv_fy_, 1e-18);
  // Elevation is limited to 88 degrees up and down.
  for (double sign : {1.0, -1.0}) {
    for (double deg : {87.9, 88.1}) {
      const double b = deg * CV_PI / 180;
      q = cv::Vec2d(7, 7);
      const bool ok = p0.Project(cv::Vec3d(0, sign * std::sin(b), std::cos(b)), q);
      EXPECT_EQ(deg < 88, ok) << sign * deg;
      if (ok) {
        EXPECT_NEAR(p0.cy_ + sign * std::tan(b) * p0.fy_, q[1], 1e-6) << sign * deg;
      } else {
        EXPECT_EQ(cv::Vec2d(7, 7), q) << sign * deg;
      }
    }
  }
  // Azimuths with cos(phi) + d below 0.001 are refused.
  for (double c : {0.0005, 0.002}) {
    const double phi = std::acos(c);
    for (double side : {1.0, -1.0}) {
      q = cv::Vec2d(7, 7);
      const bool ok = p0.Project(cv::Vec3d(side * std::sin(phi), 0, c), q);
      EXPECT_EQ(c > 0.001, ok) << c;
      if (ok) {
        EXPECT_NEAR(p0.cx_ + side * std::tan(phi) * p0.fx_, q[0], 1e-3) << c;
      } else {
        EXPECT_EQ(cv::Vec2d(7, 7), q);
      }
    }
  }
  // Compressions between and beyond 0 and 1: a ray at azimuth phi and
  // elevation b lands at k sin(phi), k tan(b) with k = (d + 1)/(d + cos(phi)),
  // and the back projection returns it.
  for (double d : {0.4, 2.0}) {
    PaniniProjection p;
    p.SetUp(800, 400, 140, d);
    EXPECT_NEAR(2 * std::atan(0.5 * (1 + d) * std::sin(70 * CV_PI / 180) / (std::cos(70 * CV_PI / 180) + d)),
                p.vfov_, 1e-12);
    for (double phi : {-1.1, -0.3, 0.5, 1.2}) {
      for (double b : {-0.7, 0.2}) {
        const cv::Vec3d r(std::sin(phi) * std::cos(b), std::sin(b), std::cos(phi) * std::cos(b));
        ASSERT_TRUE(p.Project(r, q)) << d << " " << phi;
        const double k = (d + 1) / (d + std::cos(phi));
        EXPECT_NEAR(p.cx_ + k * std::sin(phi) * p.fx_, q[0], 1e-9) << d << " " << phi;
        EXPECT_NEAR(p.cy_ + k * std::tan(b) * p.fy_, q[1], 1e-9) << d << " " << phi;
        cv::Vec3d back;
        ASSERT_TRUE(p.BackProject(q, back)) << d << " " << phi;
        EXPECT_LT(cv::norm(back - r), 1e-9) << d << " " << phi << " " << b;
      }
    }
  }
  // At compression 2 the window ends where the discriminant does, at
  // |g| = 3 / sqrt(3); past it the ray is left as it was.
  PaniniProjection p2;
  p2.SetUp(640, 480, 90, 2);
  const double edge = p2.cx_ + std::sqrt(3.0) * p2.fx_;
  ray = cv::Vec3d(1, 1, 1);
  EXPECT_TRUE(p2.BackProject(cv::Vec2d(edge - 1e-3, 240), ray));
  EXPECT_GT(ray[0], 0);
  ray = cv::Vec3d(1, 1, 1);
  EXPECT_FALSE(p2.BackProject(cv::Vec2d(edge + 1e-3, 240), ray));
  EXPECT_FALSE(p2.BackProject(cv::Vec2d(2 * p2.cx_ - edge - 1e-3, 240), ray));
  EXPECT_EQ(cv::Vec3d(1, 1, 1), ray);
  // Negative compression: both directions refuse and leave the output.
  PaniniProjection neg;
  neg.SetUp(640, 480, 90, -0.5);
  q = cv::Vec2d(7, 7);
  EXPECT_FALSE(neg.Project(cv::Vec3d(0, 0, 1), q));
  EXPECT_EQ(cv::Vec2d(7, 7), q);
  ray = cv::Vec3d(1, 1, 1);
  EXPECT_FALSE(neg.BackProject(cv::Vec2d(320, 240), ray));
  EXPECT_EQ(cv::Vec3d(1, 1, 1), ray);
}

// The lens remaps: a position outside the given ranges shows the invalid
// pixel, one on a grid point the image's pixel there (as cv::remap reads
// it), in the same-type form and in the 16- to 8-bit form; an image of
// another type is refused.
TEST(LensRemap, RangesGiveTheInvalidPixelAndTypesMustMatch) {
  cv::Mat img(6, 8, CV_8UC3), wide(6, 8, CV_16UC3);
  cv::randu(img, 0, 256);
  img.convertTo(wide, CV_16UC3, 4.0);
  cv::Mat map(1, 3, CV_32FC2);
  map.at<cv::Vec2f>(0, 0) = cv::Vec2f(2.f, 3.f);
  map.at<cv::Vec2f>(0, 1) = cv::Vec2f(9.5f, 1.f);   // right of the columns' range
  map.at<cv::Vec2f>(0, 2) = cv::Vec2f(1.f, -0.5f);  // above the rows' range
  const std::vector<cv::Vec2f> ranges = {cv::Vec2f(0.f, 7.f), cv::Vec2f(0.f, 5.f)};
  const std::vector<bool> no(2, false);
  const cv::Vec3b red(0, 0, 255);
  cv::Mat out(1, 3, CV_8UC3, cv::Scalar::all(7));
  ASSERT_TRUE((Remap<uchar, 3>(img, map, out, false, ranges, {}, no, no, no, cv::Vec2f(-1, -1), red)));
  EXPECT_EQ(img.at<cv::Vec3b>(3, 2), out.at<cv::Vec3b>(0, 0));
  EXPECT_EQ(red, out.at<cv::Vec3b>(0, 1));
  EXPECT_EQ(red, out.at<cv::Vec3b>(0, 2));
  cv::Mat out8(1, 3, CV_8UC3, cv::Scalar::all(7));
  ASSERT_TRUE((Remap<ushort, uchar, 3>(wide, map, out8, 0.25f, false, ranges, no, no, no, cv::Vec2f(-1, -1),
                                        cv::Vec<ushort, 3>(0, 0, 1020))));
  EXPECT_EQ(img.at<cv::Vec3b>(3, 2), out8.at<cv::Vec3b>(0, 0));
  EXPECT_EQ(red, out8.at<cv::Vec3b>(0, 1));
  EXPECT_EQ(red, out8.at<cv::Vec3b>(0, 2));
  cv::Mat kept = out.clone();
  EXPECT_FALSE((Remap<uchar, 3>(wide, map, out, false, ranges, {}, no, no, no, cv::Vec2f(-1, -1), red)));
  EXPECT_EQ(0, cv::norm(out, kept, cv::NORM_INF));
}

// The lens remap through a map smaller than its output reads the map at
// (col * s, row * s), s = map columns / output columns, interpolating
// between its entries (as OpenCV's remap of each map channel does), and
// fills only the rectangles it is given; the 16- to 8-bit form rounds
// value * scale and stops at 255.
TEST(LensRemap, SmallerMapsAreInterpolatedAndOnlyTheRectanglesAreFilled) {
  cv::Mat img(20, 24, CV_8UC1);
  cv::randu(img, 0, 256);
  // Map entries on whole pixels, 4 x 3 for an 8 x 6 output.
  cv::Mat map(3, 4, CV_32FC2), mx(3, 4, CV_32FC1), my(3, 4, CV_32FC1);
  cv::RNG rng(5);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      const float x = static_cast<float>(rng.uniform(0, 23)), y = static_cast<float>(rng.uniform(0, 19));
      map.at<cv::Vec2f>(r, c) = cv::Vec2f(x, y);
      mx.at<float>(r, c) = x;
      my.at<float>(r, c) = y;
    }
  const cv::Size outSize(8, 6);
  cv::Mat qx(outSize, CV_32FC1), qy(outSize, CV_32FC1);
  for (int r = 0; r < outSize.height; ++r)
    for (int c = 0; c < outSize.width; ++c) {
      qx.at<float>(r, c) = 0.5f * c;
      qy.at<float>(r, c) = 0.5f * r;
    }
  cv::Mat px, py, want;
  cv::remap(mx, px, qx, qy, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::remap(my, py, qx, qy, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::remap(img, want, px, py, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  const std::vector<bool> no(2, false);
  cv::Mat out(outSize, CV_8UC1, cv::Scalar(7));
  ASSERT_TRUE((Remap<uchar, 1>(img, map, out, false, {}, {}, no, no, no, cv::Vec2f(), cv::Vec<uchar, 1>::all(0))));
  EXPECT_LE(cv::norm(out, want, cv::NORM_INF), 1.0);
  // Two rectangles: the rest of the output keeps its value.
  const cv::Rect a(1, 0, 3, 2), b(5, 3, 2, 3);
  cv::Mat part(outSize, CV_8UC1, cv::Scalar(7));
  ASSERT_TRUE((Remap<uchar, 1>(img, map, part, false, {}, {a, b}, no, no, no, cv::Vec2f(), cv::Vec<uchar, 1>::all(0))));
  cv::Mat expect(outSize, CV_8UC1, cv::Scalar(7));
  out(a).copyTo(expect(a));
  out(b).copyTo(expect(b));
  EXPECT_EQ(cv::norm(part, expect, cv::NORM_INF), 0.0);
  // 16 to 8 bits with a scale of 1/16: 4095 -> 255, 8 -> 1, 4 -> 0, and a
  // value past 255 * 16 stops at 255.
  const ushort values[] = {4095, 8, 4, 65535, 2048};
  const uchar expected[] = {255, 1, 0, 255, 128};
  cv::Mat deep(1, 5, CV_16UC1), whole(1, 5, CV_32FC2);
  for (int c = 0; c < 5; ++c) {
    deep.at<ushort>(0, c) = values[c];
    whole.at<cv::Vec2f>(0, c) = cv::Vec2f(static_cast<float>(c), 0.f);
  }
  cv::Mat small(1, 5, CV_8UC1, cv::Scalar(7));
  ASSERT_TRUE((Remap<ushort, uchar, 1>(deep, whole, small, 1.f / 16, false, {}, no, no, no, cv::Vec2f(),
                                        cv::Vec<ushort, 1>::all(0))));
  for (int c = 0; c < 5; ++c) EXPECT_EQ(small.at<uchar>(0, c), expected[c]) << values[c];
  // Each range bounds its own component: x = 21 lies inside the columns'
  // range though past the rows' one.
  const cv::Mat inside = (cv::Mat_<cv::Vec2f>(1, 1) << cv::Vec2f(21.f, 2.f));
  const std::vector<cv::Vec2f> ranges = {cv::Vec2f(0.f, 23.f), cv::Vec2f(0.f, 19.f)};
  cv::Mat one(1, 1, CV_8UC1, cv::Scalar(7));
  ASSERT_TRUE((Remap<uchar, 1>(img, inside, one, false, ranges, {}, no, no, no, cv::Vec2f(), cv::Vec<uchar, 1>::all(0))));
  EXPECT_EQ(one.at<uchar>(0, 0), img.at<uchar>(2, 21));
  // A rectangle that leaves the output is refused; nothing is written.
  cv::Mat kept(outSize, CV_8UC1, cv::Scalar(7));
  EXPECT_FALSE((Remap<uchar, 1>(img, map, kept, false, {}, {cv::Rect(6, 4, 4, 4)}, no, no, no, cv::Vec2f(),
                                cv::Vec<uchar, 1>::all(0))));
  EXPECT_EQ(cv::countNonZero(kept != 7), 0);
  // The 16- to 8-bit form reads a smaller map the same way: the 16-bit image
  // of four times the values, scaled by 1/4, gives OpenCV's window again.
  cv::Mat deep4;
  img.convertTo(deep4, CV_16UC1, 4.0);
  cv::Mat out8(outSize, CV_8UC1, cv::Scalar(7));
  ASSERT_TRUE((Remap<ushort, uchar, 1>(deep4, map, out8, 0.25f, false, {}, no, no, no, cv::Vec2f(),
                                        cv::Vec<ushort, 1>::all(0))));
  EXPECT_LE(cv::norm(out8, want, cv::NORM_INF), 1.0);
  // An output without pixels has nothing to be written to.
  cv::Mat none;
  EXPECT_FALSE((Remap<uchar, 1>(img, map, none, false, {}, {}, no, no, no, cv::Vec2f(), cv::Vec<uchar, 1>::all(0))));
  // An output of another type is refused whatever the map, and keeps its pixels.
  cv::Mat wrongOut(outSize, CV_8UC3, cv::Scalar::all(7));
  EXPECT_FALSE((Remap<uchar, 1>(img, map, wrongOut, false, {}, {}, no, no, no, cv::Vec2f(), cv::Vec<uchar, 1>::all(0))));
  EXPECT_EQ(cv::countNonZero(wrongOut.reshape(1) != 7), 0);
}

// RemapWithPanoSrc pulls a panorama-format source through a window map:
// against scipy's bilinear sampling with periodic columns; its checks in
// order; rectangles outside the destination refused; positions beyond the
// poles (the (-1, -1) miss marker) give the invalid value, not the pole.
TEST(PanoramaRemap, PullsThroughTheMapAndRefusesWhatDoesNotFit) {
  const int h = 11, w = 16;
  const cv::Mat src = RandomFloat(h, w, CV_32FC1, 21);
  cv::Mat map(6, 7, CV_32FC2);
  cv::RNG rng(4);
  for (int r = 0; r < map.rows; ++r) {
    for (int c = 0; c < map.cols; ++c) {
      map.at<cv::Vec2f>(r, c) = cv::Vec2f(rng.uniform(-0.3f, 1.3f), rng.uniform(0.f, 1.f));
    }
  }
  map.at<cv::Vec2f>(0, 0) = cv::Vec2f(-1.f, -1.f);
  map.at<cv::Vec2f>(0, 1) = cv::Vec2f(0.25f, 1.f);  // the last row itself
  cv::Mat pts(map.rows * map.cols, 1, CV_32FC2);
  for (int i = 0; i < pts.rows; ++i) {
    const cv::Vec2f m = map.at<cv::Vec2f>(i / map.cols, i % map.cols);
    pts.at<cv::Vec2f>(i) = cv::Vec2f(m[0] * w, m[1] * (h - 1));
  }
  flowtest::ScratchDir dir;
  flowtest::WriteRaw(dir.file("img.f32"), src);
  flowtest::WriteRaw(dir.file("pts.f32"), pts);
  std::ostringstream a;
  a << R"({"mode":"sample","h":)" << h << R"(,"w":)" << w << R"(,"c":1,"wrapx":true})";
  ASSERT_TRUE(flowtest::RunOracle(kGeoOracle, dir, a.str()));
  const std::vector<double> ref = flowtest::ReadDoubles(dir.file("out.f64"));
  cv::Mat dst(map.size(), CV_32FC1, cv::Scalar(7));
  const std::vector<bool> wx{false, true}, wy{false, false}, sk{false, false};
  ASSERT_EQ((RemapWithPanoSrc<float, 1>(src, map, cv::Mat(), cv::Mat(), dst, true, cv::Vec<int, 2>(w, h - 1), {}, {},
                                        wx, wy, sk, cv::Vec2f(), cv::Vec<float, 1>(-99.f)))
                .code_,
            0);
  EXPECT_FLOAT_EQ(dst.at<float>(0, 0), -99.f);
  for (int i = 1; i < pts.rows; ++i) EXPECT_NEAR(dst.at<float>(i / map.cols, i % map.cols), ref[static_cast<size_t>(i)], 3e-5);

  crv::testing::LogCapture log;
  cv::Mat small(6, 1, CV_32FC1), other(6, 7, CV_16SC1), before = dst.clone();
  struct Bad {
    cv::Mat s, m, d;
    std::vector<cv::Rect> rois;
    const char* text;
  } bad[] = {{cv::Mat(), map, dst, {}, "src.empty()"},
             {src, cv::Mat(), dst, {}, "map.empty()"},
             {src, map.colRange(0, 1), small, {}, "dst.empty() || dst.cols <= 1"},
             {src, map, other, {}, "src.type() != dst.type()"},
             {src, map.rowRange(0, 3), dst, {}, "map.size() != dst.size()"},
             {src, map, dst, {cv::Rect(5, 0, 3, 2)}, "roi outside dst"},
             {src, map, dst, {cv::Rect(0, -1, 2, 2)}, "roi outside dst"}};
  for (Bad& b : bad) {
    const vxc::aError e = RemapWithPanoSrc<float, 1>(b.s, b.m, cv::Mat(), cv::Mat(), b.d, true,
                                                     cv::Vec<int, 2>(w, h - 1), {}, b.rois, wx, wy, sk, cv::Vec2f(),
                                                     cv::Vec<float, 1>(0.f));
    EXPECT_EQ(e.code_, -10) << b.text;
    EXPECT_EQ(e.message_, b.text);
    EXPECT_TRUE(log.ContainsError(std::string("vxc: RemapWithPanoSrc: ") + b.text)) << b.text;
  }
  EXPECT_EQ(cv::norm(dst, before, cv::NORM_INF), 0.0);
  // A rotation without the panorama's direction map fails at the first pixel.
  EXPECT_EQ((RemapWithPanoSrc<float, 1>(src, map, cv::Mat(), cv::Mat::eye(3, 3, CV_32F), dst, true,
                                        cv::Vec<int, 2>(w, h - 1), {}, {}, wx, wy, sk, cv::Vec2f(),
                                        cv::Vec<float, 1>(0.f)))
                .code_,
            -10);
}

// The sphere form: a direction map of another size is resampled over the
// destination; zero directions are misses when the map's skip flag is set;
// values are the source at the direction's panorama position.
TEST(PanoramaRemap, SphereFormSamplesTheDirectionsPanoramaPosition) {
  const int h = 9, w = 12;
  MapMakerRender maker;
  cv::Mat dirs;
  ASSERT_EQ(maker.CalcPano2SphereMap(dirs, w, h).code_, 0);
  const cv::Mat src = RandomFloat(h, w, CV_32FC2, 8);
  // The source's own direction map read back through the sphere form gives
  // the source itself at every pixel.
  cv::Mat dst(h, w, CV_32FC2, cv::Scalar::all(0));
  const std::vector<bool> wx{false, true}, wy{false, false}, sk{true, false};
  ASSERT_EQ((RemapWithPanoSrcAnd3DMapVal<float, 2>(src, dirs, cv::Mat(), dst, {}, {}, wx, wy, sk, cv::Vec3f(),
                                                   cv::Vec2f(-5, -5)))
                .code_,
            0);
  for (int r = 1; r < h - 1; ++r) {
    for (int c = 0; c < w; ++c) EXPECT_LT(cv::norm(dst.at<cv::Vec2f>(r, c) - src.at<cv::Vec2f>(r, c)), 2e-3) << r << "," << c;
  }
  cv::Mat holes = dirs.clone();
  holes.at<cv::Vec3f>(4, 5) = cv::Vec3f(0, 0, 0);
  ASSERT_EQ((RemapWithPanoSrcAnd3DMapVal<float, 2>(src, holes, cv::Mat(), dst, {}, {}, wx, wy, sk, cv::Vec3f(),
                                                   cv::Vec2f(-5, -5)))
                .code_,
            0);
  EXPECT_EQ(dst.at<cv::Vec2f>(4, 5), cv::Vec2f(-5, -5));
  // A direction with a zero component has its place: (1, 0, 0) is the
  // column of azimuth 0 (column 0 again) on the middle row.
  holes.at<cv::Vec3f>(4, 6) = cv::Vec3f(1, 0, 0);
  holes.at<cv::Vec3f>(2, 3) = cv::Vec3f(0, 1, 0);
  ASSERT_EQ((RemapWithPanoSrcAnd3DMapVal<float, 2>(src, holes, cv::Mat(), dst, {}, {}, wx, wy, sk, cv::Vec3f(),
                                                   cv::Vec2f(-5, -5)))
                .code_,
            0);
  EXPECT_LT(cv::norm(dst.at<cv::Vec2f>(4, 6) - src.at<cv::Vec2f>(4, 0)), 2e-3);
  EXPECT_LT(cv::norm(dst.at<cv::Vec2f>(2, 3) - src.at<cv::Vec2f>(4, 9)), 2e-3);
  cv::Mat one(1, 5, CV_32FC2);
  EXPECT_EQ((RemapWithPanoSrcAnd3DMapVal<float, 2>(src, dirs, cv::Mat(), one, {}, {}, wx, wy, sk, cv::Vec3f(),
                                                   cv::Vec2f()))
                .code_,
            0);
  EXPECT_EQ((RemapWithPanoSrcAnd3DMapVal<float, 2>(src, dirs, cv::Mat(), dst, {}, {cv::Rect(0, 0, w + 1, 1)}, wx,
                                                   wy, sk, cv::Vec3f(), cv::Vec2f()))
                .code_,
            -10);
}

// The sphere form's own checks, in order, with their log lines and the
// destination untouched; and its range test, one pair per component: a
// component outside its own pair is a miss even when it lies inside the
// pairs of the other components, and one on a bound passes.
TEST(PanoramaRemap, SphereFormRefusesWhatDoesNotFitAndRangesEachComponent) {
  const int h = 9, w = 12;
  const cv::Mat src = RandomFloat(h, w, CV_32FC1, 5);
  MapMakerRender maker;
  cv::Mat dirs;
  ASSERT_EQ(maker.CalcPano2SphereMap(dirs, w, h).code_, 0);
  const std::vector<bool> wx{false, true}, wy{false, false}, sk{false, false};
  crv::testing::LogCapture log;
  cv::Mat dst(h, w, CV_32FC1, cv::Scalar(7)), narrow(3, 1, CV_32FC1, cv::Scalar(7)),
      wide(h, w, CV_32FC2, cv::Scalar::all(7));
  struct Bad {
    cv::Mat s, m, d, rot;
    const char* text;
  } bad[] = {{cv::Mat(), dirs, dst, cv::Mat(), "src.empty()"},
             {src, cv::Mat(), dst, cv::Mat(), "map.empty()"},
             {src, dirs, narrow, cv::Mat(), "dst.empty() || dst.cols <= 1"},
             {src, dirs, cv::Mat(), cv::Mat(), "dst.empty() || dst.cols <= 1"},
             {src, dirs, wide, cv::Mat(), "src.type() != dst.type()"},
             // A turn that is not a 3 x 3 float matrix is refused before any row is drawn.
             {src, dirs, dst, cv::Mat::eye(3, 4, CV_32F), "rotation is not a 3x3 CV_32FC1 matrix"},
             {src, dirs, dst, cv::Mat::eye(4, 3, CV_32F), "rotation is not a 3x3 CV_32FC1 matrix"},
             {src, dirs, dst, cv::Mat::eye(3, 3, CV_64F), "rotation is not a 3x3 CV_32FC1 matrix"}};
  for (Bad& b : bad) {
    const cv::Mat before = b.d.clone();
    const vxc::aError e = RemapWithPanoSrcAnd3DMapVal<float, 1>(b.s, b.m, b.rot, b.d, {}, {}, wx, wy, sk,
                                                                cv::Vec3f(), cv::Vec<float, 1>(-99.f));
    EXPECT_EQ(e.code_, -10) << b.text;
    EXPECT_EQ(e.message_, b.text);
    EXPECT_TRUE(log.ContainsError(std::string("vxc: RemapWithPanoSrcAnd3DMapVal: ") + b.text)) << b.text;
    ASSERT_EQ(b.d.size(), before.size()) << b.text;
    if (!before.empty()) EXPECT_EQ(cv::norm(b.d, before, cv::NORM_INF), 0.0) << b.text;
  }

  // A map of the destination's size: each direction is read as it is.
  cv::Mat map(1, 4, CV_32FC3);
  map.at<cv::Vec3f>(0, 0) = cv::Vec3f(0.28f, 0.96f, 0.f);   // y outside (-0.5, 0.5); x inside every pair
  map.at<cv::Vec3f>(0, 1) = cv::Vec3f(0.96f, 0.28f, 0.f);   // inside
  map.at<cv::Vec3f>(0, 2) = cv::Vec3f(0.6f, 0.f, 0.8f);     // z on its upper bound
  map.at<cv::Vec3f>(0, 3) = cv::Vec3f(0.5f, 0.f, -0.866f);  // z below its lower bound
  const std::vector<cv::Vec2f> ranges{{-1.f, 1.f}, {-0.5f, 0.5f}, {-0.8f, 0.8f}};
  cv::Mat ranged(1, 4, CV_32FC1, cv::Scalar(7)), plain(1, 4, CV_32FC1, cv::Scalar(7));
  ASSERT_EQ((RemapWithPanoSrcAnd3DMapVal<float, 1>(src, map, cv::Mat(), ranged, ranges, {}, wx, wy, sk, cv::Vec3f(),
                                                   cv::Vec<float, 1>(-99.f)))
                .code_,
            0);
  ASSERT_EQ((RemapWithPanoSrcAnd3DMapVal<float, 1>(src, map, cv::Mat(), plain, {}, {}, wx, wy, sk, cv::Vec3f(),
                                                   cv::Vec<float, 1>(-99.f)))
                .code_,
            0);
  EXPECT_EQ(ranged.at<float>(0, 0), -99.f);
  EXPECT_EQ(ranged.at<float>(0, 1), plain.at<float>(0, 1));
  EXPECT_NE(plain.at<float>(0, 1), -99.f);
  EXPECT_EQ(ranged.at<float>(0, 2), plain.at<float>(0, 2));
  EXPECT_EQ(ranged.at<float>(0, 3), -99.f);
  EXPECT_NE(plain.at<float>(0, 0), -99.f);

  // The source is sampled with its own flags (entry 1): the bottom pole lands
  // on the last row exactly, whose row below is the last row itself when the
  // source's rows are clamped, even though the map's entry says periodic.
  cv::Mat holed = src.clone();
  holed.row(0).setTo(std::numeric_limits<float>::infinity());
  cv::Mat pole(1, 2, CV_32FC3, cv::Scalar(0, 0, -1)), poleOut(1, 2, CV_32FC1, cv::Scalar(7));
  const std::vector<bool> wyMap{true, false};
  ASSERT_EQ((RemapWithPanoSrcAnd3DMapVal<float, 1>(holed, pole, cv::Mat(), poleOut, {}, {}, wx, wyMap, sk,
                                                   cv::Vec3f(), cv::Vec<float, 1>(-99.f)))
                .code_,
            0);
  EXPECT_FLOAT_EQ(poleOut.at<float>(0, 0), src.at<float>(h - 1, 0));
}

// Resampling through normalised maps and map composition, against OpenCV's
// remap on positions where its fixed-point arithmetic is exact.
TEST(Transform, NormalisedResamplingAndMapMergeMatchCvRemap) {
  cv::Mat src = cv::Mat(60, 80, CV_8UC3);
  cv::randu(src, 0, 256);
  cv::GaussianBlur(src, src, cv::Size(5, 5), 2);
  cv::Mat norm(30, 40, CV_32FC2), mx(30, 40, CV_32FC1), my(30, 40, CV_32FC1);
  cv::RNG rng(17);
  for (int r = 0; r < norm.rows; ++r) {
    for (int c = 0; c < norm.cols; ++c) {
      const float px = rng.uniform(0, 79 * 32) / 32.f, py = rng.uniform(0, 59 * 32) / 32.f;
      norm.at<cv::Vec2f>(r, c) = cv::Vec2f(px / 80.f, py / 60.f);
      mx.at<float>(r, c) = px;
      my.at<float>(r, c) = py;
    }
  }
  cv::Mat out(30, 40, CV_8UC3), ref;
  getImageNormUchar(src, out, norm, 1.f);
  cv::remap(src, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  EXPECT_LE(cv::norm(out, ref, cv::NORM_INF), 1.0);
  cv::Mat deep;
  src.convertTo(deep, CV_16UC3, 4.0);
  getImageNormUchar(deep, out, norm, 0.25f);
  EXPECT_LE(cv::norm(out, ref, cv::NORM_INF), 1.0);
  cv::Mat four(10, 10, CV_8UC4), f32(10, 10, CV_32FC1), small(10, 10, CV_8UC4);
  EXPECT_THROW(getImageNorm_nn(four, small, norm), std::invalid_argument);
  EXPECT_THROW(getImageNorm_nn(f32, small, norm), std::invalid_argument);
  EXPECT_THROW(getImageNormUchar(four, small, norm, 1.f), std::invalid_argument);
  cv::Mat small8(10, 10, CV_8UC1);
  EXPECT_THROW(getImageNormUchar(f32, small8, norm, 1.f), std::invalid_argument);
  cv::Mat wrongDst(10, 10, CV_8UC1);
  EXPECT_THROW(getImageNorm_nn(src, wrongDst, norm), std::invalid_argument);

  // mapMerge: a 2-channel float map sampled (periodic on both axes) at the
  // positions of another map.
  const cv::Mat second = RandomFloat(12, 16, CV_32FC2, 19);
  cv::Mat first(20, 25, CV_32FC2), fx(20, 25, CV_32FC1), fy(20, 25, CV_32FC1);
  for (int r = 0; r < first.rows; ++r) {
    for (int c = 0; c < first.cols; ++c) {
      const float px = rng.uniform(-16 * 32, 32 * 32) / 32.f, py = rng.uniform(-12 * 32, 24 * 32) / 32.f;
      first.at<cv::Vec2f>(r, c) = cv::Vec2f(px, py);
      fx.at<float>(r, c) = std::fmod(px + 32.f, 16.f);
      fy.at<float>(r, c) = std::fmod(py + 24.f, 12.f);
    }
  }
  cv::Mat merged(first.size(), CV_32FC2), want;
  mapMerge(first.ptr<float>(), second.ptr<float>(), merged.ptr<float>(), first.cols, first.rows, 16, 12);
  cv::remap(second, want, fx, fy, cv::INTER_LINEAR, cv::BORDER_WRAP);
  EXPECT_LT(cv::norm(merged, want, cv::NORM_INF), 1e-4);
}

// Nearest-neighbour resampling through a normalised map stretched over a
// larger destination: every destination pixel takes the map element under
// it (cv::resize's nearest neighbour) and the source pixel at that element's
// position scaled by the size less one (cv::remap's nearest neighbour, on
// positions a quarter past a pixel, where rounding and truncation agree).
TEST(Transform, NearestResamplingStretchesTheMapOverTheDestination) {
  for (const int type : {CV_8UC3, CV_16UC1, CV_8UC2}) {
    cv::Mat src(50, 70, type);
    cv::randu(src, 0, CV_MAT_DEPTH(type) == CV_16U ? 60000 : 256);
    cv::Mat norm(30, 40, CV_32FC2);
    cv::RNG rng(23);
    for (int r = 0; r < norm.rows; ++r)
      for (int c = 0; c < norm.cols; ++c) {
        const float px = static_cast<float>(rng.uniform(0, src.cols - 1)) + 0.25f;
        const float py = static_cast<float>(rng.uniform(0, src.rows - 1)) + 0.25f;
        norm.at<cv::Vec2f>(r, c) = cv::Vec2f(px / static_cast<float>(src.cols - 1), py / static_cast<float>(src.rows - 1));
      }
    norm.at<cv::Vec2f>(0, 0) = cv::Vec2f(-0.5f, 1.7f);  // clamped to the first column and the last row
    cv::Mat dst(60, 80, type, cv::Scalar::all(3));
    getImageNorm_nn(src, dst, norm);
    cv::Mat stretched, ch[2], mx, my, want;
    cv::resize(norm, stretched, dst.size(), 0, 0, cv::INTER_NEAREST);
    cv::split(stretched, ch);
    mx = cv::min(cv::max(ch[0] * static_cast<double>(src.cols - 1), 0.0), src.cols - 1.0);
    my = cv::min(cv::max(ch[1] * static_cast<double>(src.rows - 1), 0.0), src.rows - 1.0);
    cv::remap(src, want, mx, my, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    EXPECT_EQ(cv::norm(dst, want, cv::NORM_INF), 0.0) << type;
  }
}

// Where the camera's down direction lands on the panorama, and the lens
// mask lookup at the seam and the last row.
TEST(SphereGeometry, BottomPointAndLensMask) {
  cv::Vec2f p;
  ASSERT_EQ(GetBottomPointOnPano(cv::Mat::eye(3, 3, CV_32F), 100, 51, false, p, false).code_, 0);
  EXPECT_NEAR(p[1], 50.f, 1e-4);
  ASSERT_EQ(GetBottomPointOnPano(cv::Mat::eye(3, 3, CV_32F), 100, 51, true, p, false).code_, 0);
  EXPECT_NEAR(p[0], 25.f, 1e-3);
  EXPECT_NEAR(p[1], 25.f, 1e-3);
  cv::Mat R;
  cv::Rodrigues(cv::Vec3d(CV_PI / 2, 0, 0), R);  // x axis: down (0, 0, -1) comes from (0, -1, 0)
  R.convertTo(R, CV_32F);
  ASSERT_EQ(GetBottomPointOnPano(R, 100, 51, false, p, true).code_, 0);
  EXPECT_NEAR(p[0], 0.25f, 1e-4);
  EXPECT_NEAR(p[1], 0.5f, 1e-4);
  EXPECT_EQ(GetBottomPointOnPano(cv::Mat(), 100, 51, false, p, true).code_, -10);
  const cv::Mat mask = (cv::Mat_<uchar>(2, 3) << 1, 0, 2, 0, 4, 0);
  EXPECT_EQ(GetCamIndex(mask, 2, 0), 3);   // the last column pairs with column 0
  EXPECT_EQ(GetCamIndex(mask, 1, 1), 4);   // the last row pairs with itself
  EXPECT_EQ(GetCamIndex(mask, 3, 0), 5);   // the width is column 0 again
  EXPECT_EQ(GetCamIndex(mask, 1, 9), 4);   // rows past the last one stay on it
}

// Both resamplers write the destination and nothing around it, and read the
// map only inside its own rectangle: the destination and the map are views
// into larger images whose margins hold a sentinel (and, for the map, NaN,
// which would poison any value that reads it even with a zero weight).
TEST(Transform, ResamplersStayInsideTheirViews) {
  cv::Mat src(40, 50, CV_8UC3);
  cv::randu(src, 0, 256);
  cv::Mat mapHost(32, 42, CV_32FC2, cv::Scalar::all(std::numeric_limits<float>::quiet_NaN()));
  cv::Mat norm = mapHost(cv::Rect(1, 1, 40, 30));
  cv::Mat mx(30, 40, CV_32FC1), my(30, 40, CV_32FC1);
  cv::RNG rng(29);
  for (int r = 0; r < norm.rows; ++r) {
    for (int c = 0; c < norm.cols; ++c) {
      const float px = rng.uniform(0, 49 * 16) / 16.f, py = rng.uniform(0, 39 * 16) / 16.f;
      norm.at<cv::Vec2f>(r, c) = cv::Vec2f(px / 50.f, py / 40.f);
      mx.at<float>(r, c) = px;
      my.at<float>(r, c) = py;
    }
  }
  cv::Mat linear;
  cv::remap(src, linear, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::Mat host(32, 42, CV_8UC3, cv::Scalar::all(77));
  cv::Mat dst = host(cv::Rect(1, 1, 40, 30));
  getImageNormUchar(src, dst, norm, 1.f);
  EXPECT_LE(cv::norm(dst, linear, cv::NORM_INF), 1.0);
  cv::Mat guard = host.clone();
  dst.setTo(cv::Scalar::all(77));
  EXPECT_EQ(cv::norm(host, cv::Mat(host.size(), host.type(), cv::Scalar::all(77)), cv::NORM_INF), 0.0);
  host.setTo(cv::Scalar::all(77));
  getImageNorm_nn(src, dst, norm);
  dst.setTo(cv::Scalar::all(77));
  EXPECT_EQ(cv::norm(host, cv::Mat(host.size(), host.type(), cv::Scalar::all(77)), cv::NORM_INF), 0.0);
  // A destination with fewer channels than the source would be overrun.
  cv::Mat narrow(30, 40, CV_8UC1);
  EXPECT_THROW(getImageNormUchar(src, narrow, norm, 1.f), std::invalid_argument);
}

// slerpFloat: periodic on both axes, like cv::remap with BORDER_WRAP, on a
// three-channel image at positions far outside it; x = -0.5 on a width of 4
// blends columns 3 and 0 equally; no channels writes nothing.
TEST(Transform, SlerpFloatWrapsLikeRemap) {
  const cv::Mat img = RandomFloat(7, 9, CV_32FC3, 31);
  cv::Mat px(1, 64, CV_32FC1), py(1, 64, CV_32FC1), wx(1, 64, CV_32FC1), wy(1, 64, CV_32FC1);
  cv::RNG rng(37);
  for (int k = 0; k < 64; ++k) {
    px.at<float>(k) = rng.uniform(-18 * 16, 27 * 16) / 16.f;
    py.at<float>(k) = rng.uniform(-14 * 16, 21 * 16) / 16.f;
    wx.at<float>(k) = std::fmod(px.at<float>(k) + 18.f, 9.f);
    wy.at<float>(k) = std::fmod(py.at<float>(k) + 14.f, 7.f);
  }
  cv::Mat want;
  cv::remap(img, want, wx, wy, cv::INTER_LINEAR, cv::BORDER_WRAP);
  for (int k = 0; k < 64; ++k) {
    float out[4] = {0.f, 0.f, 0.f, -7.f};  // the last one is past the pixel
    slerpFloat(img.ptr<float>(), px.at<float>(k), py.at<float>(k), out, img.cols, img.rows, 3);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(out[ch], want.at<cv::Vec3f>(k)[ch], 1e-4) << k << " " << ch;
    EXPECT_EQ(out[3], -7.f);
  }
  const float row[4] = {0.f, 10.f, 20.f, 30.f};
  float one = -1.f;
  slerpFloat(row, -0.5f, 0.f, &one, 4, 1, 1);
  EXPECT_FLOAT_EQ(one, 15.f);
  one = -1.f;
  slerpFloat(row, 1.f, 0.f, &one, 4, 1, 0);
  EXPECT_EQ(one, -1.f);
}

// A map smaller than the destination is itself interpolated at (row r·ratioY,
// column c·ratioX), with the last row and column repeated: cv::remap of the
// map at those positions, then cv::remap of the source at the positions it
// gives, scaled by the size (not the size less one).
TEST(Transform, BilinearResamplingInterpolatesAStretchedMap) {
  cv::Mat src(48, 64, CV_8UC1);
  cv::randu(src, 0, 256);
  cv::GaussianBlur(src, src, cv::Size(9, 9), 4);
  cv::Mat norm(9, 11, CV_32FC2);
  cv::RNG rng(41);
  for (int r = 0; r < norm.rows; ++r)
    for (int c = 0; c < norm.cols; ++c) norm.at<cv::Vec2f>(r, c) = cv::Vec2f(rng.uniform(0.f, 1.f), rng.uniform(0.f, 1.f));
  cv::Mat dst(36, 44, CV_8UC1);  // a quarter of a map element per pixel
  getImageNormUchar(src, dst, norm, 1.f);
  cv::Mat at_x(dst.size(), CV_32FC1), at_y(dst.size(), CV_32FC1);
  for (int r = 0; r < dst.rows; ++r)
    for (int c = 0; c < dst.cols; ++c) {
      at_x.at<float>(r, c) = static_cast<float>(c) * (11.f / 44.f);
      at_y.at<float>(r, c) = static_cast<float>(r) * (9.f / 36.f);
    }
  cv::Mat pulled, ch[2], want;
  cv::remap(norm, pulled, at_x, at_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::split(pulled, ch);
  cv::remap(src, want, ch[0] * 64.0, ch[1] * 48.0, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  EXPECT_LE(cv::norm(dst, want, cv::NORM_INF), 2.0);
}

// mapMerge of a single-row map: every element is still merged.
TEST(Transform, MapMergeOfOneRow) {
  const cv::Mat second = RandomFloat(6, 8, CV_32FC2, 43);
  const float first[6] = {0.5f, 0.25f, 7.5f, 5.75f, -1.25f, 2.5f};
  float out[6] = {0, 0, 0, 0, 0, 0};
  mapMerge(first, second.ptr<float>(), out, 3, 1, 8, 6);
  const cv::Mat fx = (cv::Mat_<float>(1, 3) << 0.5f, 7.5f, 6.75f), fy = (cv::Mat_<float>(1, 3) << 0.25f, 5.75f, 2.5f);
  cv::Mat want;
  cv::remap(second, want, fx, fy, cv::INTER_LINEAR, cv::BORDER_WRAP);
  for (int k = 0; k < 3; ++k)
    for (int ch = 0; ch < 2; ++ch) EXPECT_NEAR(out[2 * k + ch], want.at<cv::Vec2f>(k)[ch], 1e-4) << k << " " << ch;
}

// A map element that is not a number reads the first column (and row) of
// the source instead of an undefined position.
TEST(Transform, NanMapElementsReadTheFirstPixel) {
  cv::Mat src(6, 8, CV_8UC1);
  for (int r = 0; r < src.rows; ++r)
    for (int c = 0; c < src.cols; ++c) src.at<uchar>(r, c) = static_cast<uchar>(10 * r + c);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Every other element: a bilinear read of the map gives its neighbours a
  // zero weight, which a NaN would still poison.
  cv::Mat norm(1, 5, CV_32FC2, cv::Scalar::all(0.1));
  norm.at<cv::Vec2f>(0, 0) = cv::Vec2f(nan, 0.5f);   // row 3 of 6 (bilinear), row 2.5 of 5 (nearest)
  norm.at<cv::Vec2f>(0, 2) = cv::Vec2f(0.5f, nan);   // column 4 of 8, column 3.5 of 7
  norm.at<cv::Vec2f>(0, 4) = cv::Vec2f(nan, nan);
  cv::Mat out(1, 5, CV_8UC1, cv::Scalar(255));
  getImageNormUchar(src, out, norm, 1.f);
  EXPECT_EQ(out.at<uchar>(0, 0), 30);
  EXPECT_EQ(out.at<uchar>(0, 2), 4);
  EXPECT_EQ(out.at<uchar>(0, 4), 0);
  out.setTo(255);
  getImageNorm_nn(src, out, norm);
  EXPECT_EQ(out.at<uchar>(0, 0), 20);
  EXPECT_EQ(out.at<uchar>(0, 2), 3);
  EXPECT_EQ(out.at<uchar>(0, 4), 0);
}

// The matrix helpers: a product of row-major 3 x 3 matrices, and the
// three axis rotations post-multiplied in degrees, against scipy's
// Rotation.from_euler("ZYX", [30, -50, 40], degrees=True) (yaw, then pitch,
// then a roll of 400 degrees, which is 40).
TEST(StitcherMatrixHelpers, ProductsAndRotationsAgreeWithScipy) {
  float a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const float b[9] = {2, 0, 1, -1, 3, 0.5f, 0, 1, -2};
  mul(a, b);
  const float ab[9] = {0, 9, -4, 3, 21, -5.5f, 6, 33, -7};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(a[i], ab[i]) << i;

  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  rotYaw(30, m);
  rotPitch(-50, m);
  rotRoll(400, m);
  const double want[9] = {0.556670399, -0.809456488, -0.186810764, 0.321393805, 0.41721201,
                          -0.850082444, 0.766044443, 0.413175911, 0.492403877};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], want[i], 1e-6) << i;

  float yaw[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  rotYaw(90, yaw);
  const float yaw_want[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(yaw[i], yaw_want[i], 1e-7) << i;
  float r450[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, r90[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float rm90[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, r270[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  rotRoll(450, r450);
  rotRoll(90, r90);
  rotRoll(-90, rm90);
  rotRoll(270, r270);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(r450[i], r90[i]) << i;
    EXPECT_NEAR(rm90[i], r270[i], 1e-6) << i;
  }
  EXPECT_NEAR(r90[5], -1.0, 1e-7);  // (0, c, -s) with s = 1
}

}  // namespace
