// The window map that RenderUtil::CreateUVMap builds over all cores against
// the window projection's own CalculateUV, pixel by pixel: the same pixels
// without a panorama position, and positions within 1e-3 of a pixel of a
// 5760x2880 panorama (two units in the last place of such a position)
// everywhere else.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "projection_test_support.h"
#include "render_projection/render_util.h"
#include "render_projection/tk_projection.h"

namespace {

using namespace vxc;  // NOLINT: test file

constexpr int kSrcW = 5760, kSrcH = 2880;

struct MapDiff {
  int missMismatch = 0;  // pixels (-1, -1) on one side only
  int misses = 0;
  double worstPx = 0;    // largest position difference, in panorama pixels
};

// `scaleX`, `scaleY`: panorama pixels per map unit.
MapDiff Compare(const ITkRenderProjection& p, double scaleX, double scaleY) {
  const cv::Mat fast = RenderUtil::CreateUVMap(&p);
  MapDiff d;
  const cv::Point size = p.GetParam().viewSize;
  EXPECT_EQ(fast.size(), cv::Size(size.x, size.y));
  EXPECT_EQ(fast.type(), CV_32FC2);
  if (fast.size() != cv::Size(size.x, size.y) || fast.type() != CV_32FC2) {
    d.missMismatch = -1;
    return d;
  }
  for (int r = 0; r < size.y; ++r) {
    for (int c = 0; c < size.x; ++c) {
      cv::Point2f ref = p.CalculateUV(float(c), float(r));
      if (!std::isfinite(ref.x) || !std::isfinite(ref.y)) ref = cv::Point2f(-1.f, -1.f);
      const cv::Vec2f got = fast.at<cv::Vec2f>(r, c);
      const bool refMiss = ref.x == -1.f && ref.y == -1.f, gotMiss = got[0] == -1.f && got[1] == -1.f;
      d.misses += refMiss;
      if (refMiss != gotMiss) {
        ++d.missMismatch;
        continue;
      }
      if (refMiss) continue;
      // The seam is no exception: the turned point is the same to the bit,
      // so both sides put it on the same side of the seam.
      const double dx = std::fabs(double(got[0]) - ref.x) * scaleX;
      const double dy = std::fabs(double(got[1]) - ref.y) * scaleY;
      d.worstPx = std::max({d.worstPx, dx, dy});
    }
  }
  return d;
}

struct EquiCase {
  const char* name;
  float fov, distance, alpha;
  double yaw, pitch;
  int w, h;
  bool expectMisses;
};

TEST(UvMap, EquirectangularMapMatchesThePixelByPixelProjection) {
  const EquiCase cases[] = {
      {"ahead, odd width", 60, 0, 0, 0, 0, 641, 361, false},
      {"across the seam behind", 70, 0, 0, 180, 5, 640, 360, false},
      {"near the pole", 90, 0, 0, 30, 85, 320, 240, false},
      {"stereographic", 140, 1, 0, -60, -30, 400, 300, false},
      {"eye outside the sphere", 150, 2, 0, 10, 0, 300, 200, true},
      {"three columns", 40, 0, 0, 0, 0, 3, 2, false},
      {"one column (no ray: a division by zero)", 40, 0, 0, 0, 0, 1, 5, true},
      {"Panini blend", 100, 0.5f, 0.5f, 45, 10, 333, 200, false},
      {"negative zero weight", 60, 0, -0.f, 20, 0, 160, 90, false},
  };
  for (const EquiCase& c : cases) {
    SCOPED_TRACE(c.name);
    TkEqui2PlaneProjection p(kSrcW, kSrcH);
    TkRenderProjectParam param;
    param.fov = c.fov;
    param.distance = c.distance;
    param.paniniAlpha = c.alpha;
    param.viewSize = cv::Point(c.w, c.h);
    param.rotation = projtest::YawPitch(c.yaw, c.pitch);
    p.UpdateParam(param);
    const MapDiff d = Compare(p, 1.0, 1.0);
    EXPECT_EQ(d.missMismatch, 0);
    EXPECT_EQ(d.misses > 0, c.expectMisses);
    EXPECT_LE(d.worstPx, 1e-3);
  }
}

struct FisheyeMapCase {
  const char* name;
  float fov, distance, aspect;
  double yaw, pitch, extraYaw, extraPitch;
  int w, h;
};

TEST(UvMap, FisheyeMapMatchesThePixelByPixelProjection) {
  const FisheyeMapCase cases[] = {
      {"ahead", 60, 0, 16.f / 9, 0, 0, 0, 0, 642, 361},
      {"turned, with an extra rotation", 80, 0.5f, 4.f / 3, 120, -20, -30, 10, 401, 300},
      {"behind, across the seam", 50, 0, 1.5f, 180, 0, 0, 0, 300, 200},
      {"wide stereographic", 150, 1, 2.f, -45, 60, 10, 0, 256, 128},
  };
  for (const FisheyeMapCase& c : cases) {
    SCOPED_TRACE(c.name);
    TkFisheyeEqui2PlaneProjection p(float(c.w), float(c.h));
    TkRenderProjectParam param;
    param.fov = c.fov;
    param.distance = c.distance;
    param.aspect = c.aspect;
    param.viewSize = cv::Point(c.w, c.h);
    param.rotation = projtest::YawPitch(c.yaw, c.pitch);
    param.extraRotation = projtest::YawPitch(c.extraYaw, c.extraPitch);
    p.UpdateParam(param);
    const MapDiff d = Compare(p, kSrcW, kSrcH - 1);
    EXPECT_EQ(d.missMismatch, 0);
    EXPECT_LE(d.worstPx, 1e-3);
  }
}

struct DoubleCase {
  const char* name;
  float fov, distance;
  double yaw, pitch, roll;
  int w, h;
};

// The map against a numpy transcription of the window's steps in double
// precision: positions within 0.01 of a source pixel (columns compared
// around the seam), looser only within ten degrees of a pole, where both
// angles of a single-precision sphere point are ill-conditioned (their
// errors there are held to 0.01 px times one over the sine of the
// colatitude); the same pixels without a position, but for rays that
// graze the sphere.
TEST(UvMap, EquirectangularMapMatchesTheProjectionInDoublePrecision) {
  const DoubleCase cases[] = {
      {"ahead", 60, 0, 0, 0, 0, 641, 361},
      {"rolled", 75, 0, 30, 10, 15, 320, 180},
      {"rolled the other way, across the seam", 70, 0, 175, -20, -35, 400, 225},
      {"near the pole", 90, 0, 30, 80, 0, 320, 240},
      {"stereographic", 140, 1, -60, -30, 5, 400, 300},
      {"eye outside the sphere", 150, 2, 10, 0, 0, 300, 200},
  };
  flowtest::ScratchDir dir;
  std::ostringstream args;
  args.precision(9);
  args << "{\"cases\": [";
  std::vector<TkRenderProjectParam> params;
  for (const DoubleCase& c : cases) {
    TkRenderProjectParam param;
    param.fov = c.fov;
    param.distance = c.distance;
    param.viewSize = cv::Point(c.w, c.h);
    param.rotation = projtest::YawPitchRoll(c.yaw, c.pitch, c.roll);
    const TkQuat& q = param.rotation;
    args << (params.empty() ? "" : ", ") << "{\"fov\": " << c.fov << ", \"distance\": " << c.distance
         << ", \"w\": " << c.w << ", \"h\": " << c.h << ", \"q\": [" << q.x << ", " << q.y << ", " << q.z << ", "
         << q.w << "], \"srcW\": " << kSrcW << ", \"srcH\": " << kSrcH << "}";
    params.push_back(param);
  }
  args << "]}";
  ASSERT_TRUE(flowtest::RunOracle(VEYRA_UV_MAP_ORACLE, dir, args.str()));
  for (size_t i = 0; i < params.size(); ++i) {
    const DoubleCase& c = cases[i];
    SCOPED_TRACE(c.name);
    TkEqui2PlaneProjection p(kSrcW, kSrcH);
    p.UpdateParam(params[i]);
    const cv::Mat map = RenderUtil::CreateUVMap(&p);
    const std::vector<double> want = flowtest::ReadDoubles(dir.file("uv_" + std::to_string(i) + ".f64"));
    ASSERT_EQ(want.size(), static_cast<size_t>(c.w) * c.h * 2);
    ASSERT_EQ(map.size(), cv::Size(c.w, c.h));
    int missMismatch = 0, misses = 0;
    double worst = 0, worstNearPole = 0;
    for (int r = 0; r < c.h; ++r) {
      for (int col = 0; col < c.w; ++col) {
        const cv::Vec2f got = map.at<cv::Vec2f>(r, col);
        const double wx = want[(static_cast<size_t>(r) * c.w + col) * 2];
        const double wy = want[(static_cast<size_t>(r) * c.w + col) * 2 + 1];
        const bool wantMiss = wx == -1.0 && wy == -1.0, gotMiss = got[0] == -1.f && got[1] == -1.f;
        misses += wantMiss;
        if (wantMiss != gotMiss) {
          ++missMismatch;
          continue;
        }
        if (wantMiss) continue;
        double dx = std::fabs(got[0] - wx);
        dx = std::min(dx, std::fabs(dx - (kSrcW - 1)));
        const double dy = std::fabs(got[1] - wy);
        const double sinTheta = std::sin(wy * M_PI / (kSrcH - 1));
        if (sinTheta < std::sin(10 * M_PI / 180)) {
          worstNearPole = std::max({worstNearPole, dx * sinTheta, dy * sinTheta});
        } else {
          worst = std::max({worst, dx, dy});
        }
      }
    }
    EXPECT_LE(missMismatch, c.w + c.h) << "of " << misses << " misses";
    EXPECT_EQ(misses > 0, c.distance > 1.5f);
    EXPECT_LE(worst, 0.01);
    EXPECT_LE(worstNearPole, 0.01);
  }
}

// A window of no pixels has an empty map.
TEST(UvMap, AnEmptyWindowHasAnEmptyMap) {
  TkEqui2PlaneProjection p(kSrcW, kSrcH);
  TkRenderProjectParam param;
  param.viewSize = cv::Point(0, 0);
  p.UpdateParam(param);
  EXPECT_TRUE(RenderUtil::CreateUVMap(&p).empty());
}

}  // namespace
