// The window map's eight-lane rows against its four-lane ones: the same
// bits for every pixel, positions and pixels without one alike, over views
// that reach every branch of the vector steps (seam, poles, a rolled
// camera, an eye outside the sphere, widths that leave four-lane groups and
// scalar columns at the end of a row).

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>

#include "projection_test_support.h"
#include "render_projection/tk_projection.h"
#include "render_projection/uv_map_build.h"

namespace {

using namespace vxc;  // NOLINT: test file

// Pixels whose bits differ between the two maps (-1 when the maps are not
// of one size and type), and how many pixels of the eight-lane map have a
// position (so that a case whose every pixel misses says so).
struct LanesDiff {
  long differ = 0;
  long positions = 0;
};

LanesDiff CompareLanes(const ITkRenderProjection& p) {
  cv::Mat eight, four;
  BuildUVMapLanes(&p, eight, 8);
  BuildUVMapLanes(&p, four, 4);
  LanesDiff d;
  if (eight.size() != four.size() || eight.type() != four.type() || eight.type() != CV_32FC2) {
    d.differ = -1;
    return d;
  }
  for (int r = 0; r < eight.rows; ++r) {
    for (int c = 0; c < eight.cols; ++c) {
      const cv::Vec2f a = eight.at<cv::Vec2f>(r, c), b = four.at<cv::Vec2f>(r, c);
      d.differ += std::memcmp(&a, &b, sizeof a) != 0;
      d.positions += !(a[0] == -1.f && a[1] == -1.f);
    }
  }
  return d;
}

struct LanesCase {
  const char* name;
  bool fisheye;
  float fov, distance;
  double yaw, pitch, roll;
  int w, h;
};

TEST(UvMapLanes, EightLaneRowsGiveTheFourLaneBits) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2: both paths are the four-lane code";
  const LanesCase cases[] = {
      {"ahead, width 8k + 4 + 1", false, 60, 0, 0, 0, 0, 645, 361},
      {"across the seam behind", false, 70, 0, 180, 5, 0, 640, 360},
      {"over the north pole", false, 90, 0, 30, 89, 0, 320, 240},
      {"under the south pole", false, 100, 0, -150, -88, 0, 328, 200},
      {"rolled", false, 75, 0, 30, 10, 15, 1920, 64},
      {"rolled the other way", false, 75, 0, -40, -20, -35, 400, 225},
      {"stereographic", false, 140, 1, -60, -30, 0, 400, 300},
      {"eye outside the sphere", false, 150, 2, 10, 0, 0, 300, 200},
      {"narrower than eight", false, 40, 0, 0, 0, 0, 7, 3},
      {"fisheye window", true, 80, 0.5f, 120, -20, 0, 401, 300},
      {"fisheye window across the seam", true, 50, 0, 180, 0, 10, 304, 200},
  };
  for (const LanesCase& c : cases) {
    SCOPED_TRACE(c.name);
    TkRenderProjectParam param;
    param.fov = c.fov;
    param.distance = c.distance;
    param.viewSize = cv::Point(c.w, c.h);
    param.rotation = projtest::YawPitchRoll(c.yaw, c.pitch, c.roll);
    LanesDiff d;
    if (c.fisheye) {
      TkFisheyeEqui2PlaneProjection p(float(c.w), float(c.h));
      param.aspect = float(c.w) / float(c.h);
      param.extraRotation = projtest::YawPitch(-30, 10);
      p.UpdateParam(param);
      d = CompareLanes(p);
    } else {
      TkEqui2PlaneProjection p(5760, 2880);
      p.UpdateParam(param);
      d = CompareLanes(p);
    }
    EXPECT_EQ(d.differ, 0);
    EXPECT_GT(d.positions, 0);
  }
}

}  // namespace
