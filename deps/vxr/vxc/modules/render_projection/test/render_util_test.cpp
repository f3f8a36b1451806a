// The geometry helpers of the window projections on their own: which root of
// a ray/sphere hit is taken, the wrapping bilinear sampler against OpenCV's
// remap, the panorama direction map and a rotation through it against
// rotations built by cv::Rodrigues, the spherical interpolation and the
// camera orientation.

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

#include "render_projection/render_util.h"
#include "render_projection/tk_projection.h"

namespace {

using namespace vxc;  // NOLINT: test file

cv::Matx33f Rot(double rx, double ry, double rz) {
  cv::Mat R;
  cv::Rodrigues(cv::Vec3d(rx, ry, rz), R);
  cv::Matx33f out;
  cv::Mat(R).convertTo(cv::Mat(out, false), CV_32F);
  return out;
}

cv::Vec3f Apply(const cv::Matx33f& R, const TkVec3& v) { return R * cv::Vec3f(v[0], v[1], v[2]); }

// The rotation of a unit quaternion, as OpenCV builds it from axis and angle.
TkQuat QuatOf(const cv::Vec3d& axisAngle) {
  const double a = cv::norm(axisAngle);
  const cv::Vec3d u = a > 0 ? axisAngle / a : cv::Vec3d(0, 0, 0);
  const double s = std::sin(a / 2);
  return TkQuat{float(u[0] * s), float(u[1] * s), float(u[2] * s), float(std::cos(a / 2))};
}

struct HitCase {
  const char* name;
  TkVec3 origin, direction, center;
  float radius;
  bool hit;
  TkVec3 point;
};

TEST(RenderUtil, RaySphereTakesTheRootTheOriginsDepthChooses) {
  const HitCase cases[] = {
      // |origin.z| < 1: the larger root, wherever the origin is.
      {"inside, looking -z", {0, 0, 0.5f}, {0, 0, -1}, {0, 0, 0}, 1, true, {0, 0, -1}},
      {"inside, looking +z", {0, 0, 0.5f}, {0, 0, 1}, {0, 0, 0}, 1, true, {0, 0, 1}},
      {"outside at z 0, towards", {5, 0, 0}, {-1, 0, 0}, {0, 0, 0}, 1, true, {-1, 0, 0}},
      {"outside at z 0, away", {5, 0, 0}, {1, 0, 0}, {0, 0, 0}, 1, true, {1, 0, 0}},
      // |origin.z| >= 1: the larger root when positive, else the smaller.
      {"outside, towards", {0, 0, 2}, {0, 0, -1}, {0, 0, 0}, 1, true, {0, 0, -1}},
      {"outside, away", {0, 0, 2}, {0, 0, 1}, {0, 0, 0}, 1, true, {0, 0, -1}},
      {"on the sphere, away: t1 is 0", {0, 0, 1}, {0, 0, 1}, {0, 0, 0}, 1, true, {0, 0, -1}},
      {"outside, miss", {0, 0, 2}, {0, 1, 0}, {0, 0, 0}, 1, false, {7, 7, 7}},
      {"direction not unit", {0, 0, 0}, {0, 0, -2}, {0, 0, 0}, 1, true, {0, 0, -1}},
      {"shifted sphere, radius 2", {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, 2, true, {1, 2, 0}},
      {"shifted sphere, from outside", {1, 0, 5}, {0, 0, -1}, {1, 0, 0}, 2, true, {1, 0, -2}},
      {"grazing", {1, 0, 3}, {0, 0, -1}, {0, 0, 0}, 1, true, {1, 0, 0}},
  };
  for (const HitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TkVec3 out{7, 7, 7};
    const bool hit = RenderUtil::intersectRaySphere(RenderUtil::Ray{c.origin, c.direction},
                                                    RenderUtil::Sphere{c.center, c.radius}, out);
    ASSERT_EQ(hit, c.hit);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.point[k], 1e-5f) << k;
  }
}

// Columns wrap and rows clamp: the same as remap over the map with its first
// column appended after its last, replicated beyond the rows, at positions on
// remap's own 1/32 grid (where its fixed-point weights are exact).
TEST(RenderUtil, MapSamplerAgreesWithRemapOverAWrappedMap) {
  cv::Mat map(5, 8, CV_32FC3);
  cv::randu(map, cv::Scalar::all(-3), cv::Scalar::all(3));
  cv::Mat wrapped;
  cv::copyMakeBorder(map, wrapped, 0, 0, 0, 1, cv::BORDER_WRAP);
  const cv::Point2f points[] = {{0, 0},       {3.5f, 2.25f},  {7.5f, 1.5f},    {7.96875f, 0.5f}, {-0.25f, 1},
                                {-8.75f, 3},  {8.0f, 2},      {17.125f, 4.5f}, {2.5f, -1.5f},    {4.25f, 9},
                                {6.75f, 4.f}, {0.03125f, 3.96875f}};
  for (const cv::Point2f& p : points) {
    SCOPED_TRACE(testing::Message() << p);
    float x = std::fmod(p.x, 8.f);
    if (x < 0) x += 8.f;
    const cv::Mat mx(1, 1, CV_32F, cv::Scalar(x)), my(1, 1, CV_32F, cv::Scalar(p.y));
    cv::Mat ref;
    cv::remap(wrapped, ref, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    float out[3] = {99, 99, 99};
    crv::Transform::slerp10(map, p, out, 3);
    const cv::Vec3f r = ref.at<cv::Vec3f>(0, 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], r[k], 1e-5f) << k;
  }
  // Only the asked-for channels are written; an empty map writes nothing.
  float two[3] = {99, 99, 99};
  crv::Transform::slerp10(map, cv::Point2f(1, 1), two, 2);
  EXPECT_EQ(two[2], 99.f);
  EXPECT_EQ(two[0], map.at<cv::Vec3f>(1, 1)[0]);
  float none[3] = {99, 99, 99};
  crv::Transform::slerp10(cv::Mat(), cv::Point2f(0, 0), none, 3);
  crv::Transform::slerp10(cv::Mat(3, 0, CV_32FC3), cv::Point2f(0, 0), none, 3);
  EXPECT_EQ(none[0], 99.f);
}

TEST(RenderUtil, SphereMapRunsFromTheTopPoleWestward) {
  cv::Mat m(9, 16, CV_32FC3, cv::Scalar::all(5));
  RenderUtil::GenerateSphereMap(m);
  for (int j = 0; j < 16; ++j) {
    SCOPED_TRACE(j);
    const cv::Vec3f top = m.at<cv::Vec3f>(0, j), bottom = m.at<cv::Vec3f>(8, j);
    EXPECT_NEAR(cv::norm(top - cv::Vec3f(0, 0, 1)), 0, 1e-6);
    EXPECT_NEAR(cv::norm(bottom - cv::Vec3f(0, 0, -1)), 0, 1e-6);
  }
  // Equator row 4: column 0 at +x, then phi falls by 2 pi / 16 a column.
  const cv::Vec3f expect[] = {{1, 0, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 1, 0}};
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    EXPECT_NEAR(cv::norm(m.at<cv::Vec3f>(4, 4 * q) - expect[q]), 0, 1e-6);
  }
  // Row 2 is at a colatitude of pi / 4; every entry is a unit vector.
  EXPECT_NEAR(m.at<cv::Vec3f>(2, 0)[2], std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(m.at<cv::Vec3f>(2, 0)[0], std::sqrt(0.5), 1e-6);
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.cols; ++j) ASSERT_NEAR(cv::norm(m.at<cv::Vec3f>(i, j)), 1.0, 1e-6) << i << "," << j;
  cv::Mat empty(0, 4, CV_32FC3);
  RenderUtil::GenerateSphereMap(empty);
  EXPECT_TRUE(empty.empty());
  // A map of another kind has no room for three floats a pixel: untouched.
  for (const int type : {CV_32FC1, CV_8UC3, CV_64FC3}) {
    SCOPED_TRACE(type);
    cv::Mat other(4, 6, type, cv::Scalar::all(5));
    const cv::Mat before = other.clone();
    RenderUtil::GenerateSphereMap(other);
    EXPECT_EQ(cv::norm(other, before, cv::NORM_INF), 0);
  }
}

// A rotation through the direction map moves a panorama position where the
// rotation built by OpenCV moves its direction.
TEST(RenderUtil, RotationThroughTheSphereMapFollowsRodrigues) {
  const int W = 64, H = 33;
  cv::Mat sphere(H, W, CV_32FC3);
  RenderUtil::GenerateSphereMap(sphere);
  struct Case {
    float x, y;
    cv::Vec3d rot;
    float ex, ey;
  } cases[] = {
      {20, 10, {0, 0, 0}, 20, 10},                     // identity
      {37.5f, 21.25f, {0, 0, 0}, 37.5f, 21.25f},       // between grid points
      {0, 16, {0, 0, CV_PI / 2}, 48, 16},              // +x to +y: phi pi / 2
      {16, 16, {0, 0, -CV_PI / 2}, 32, 16},            // -y to -x: phi pi
      {8, 8, {0, 0, -CV_PI / 4}, 16, 8},               // a quarter turn of phi, off the equator
      {0, 16, {0, CV_PI / 2, 0}, 0, 32},               // +x to -z: the bottom pole row
      {48, 16, {CV_PI / 2, 0, 0}, 48, 0},              // +y to +z: the top row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " rot " << c.rot);
    float x = c.x, y = c.y;
    const cv::Matx33f R = Rot(c.rot[0], c.rot[1], c.rot[2]);
    RenderUtil::RotSphereMap(sphere, W, H, x, y, cv::Mat(R));
    EXPECT_NEAR(y, c.ey, 1e-2f);  // the bilinear chord between grid points
    if (c.ey > 0 && c.ey < H - 1) EXPECT_NEAR(std::fmod(x + W, float(W)), std::fmod(c.ex + W, float(W)), 1e-2f);
  }
  // The turned direction is made unit again: a scaled matrix turns as its rotation does.
  {
    float x = 8, y = 8;
    const cv::Matx33f R = 3.f * Rot(0, 0, -CV_PI / 4);
    RenderUtil::RotSphereMap(sphere, W, H, x, y, cv::Mat(R));
    EXPECT_NEAR(x, 16, 1e-2f);
    EXPECT_NEAR(y, 8, 1e-2f);
  }
  // A general rotation given as doubles, and back with its transpose.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> ux(0, W - 1), uy(4, H - 5);
  cv::Mat Rd;
  cv::Rodrigues(cv::Vec3d(0.3, -0.7, 1.1), Rd);
  for (int i = 0; i < 20; ++i) {
    const int x0 = int(ux(rng)), y0 = int(uy(rng));
    float x = float(x0), y = float(y0);
    RenderUtil::RotSphereMap(sphere, W, H, x, y, Rd);
    // Where OpenCV's rotation takes the direction of (x0, y0).
    const cv::Vec3d p = cv::Matx33d(Rd) * cv::Vec3d(sphere.at<cv::Vec3f>(y0, x0));
    const double phi = std::atan2(p[1], p[0]);
    const double theta = std::acos(p[2]);
    EXPECT_NEAR(y, (H - 1) * theta / CV_PI, 2e-3);
    const double ex = W * (phi < 0 ? -phi : 2 * CV_PI - phi) / (2 * CV_PI);
    EXPECT_NEAR(std::fmod(x, float(W)), std::fmod(ex, double(W)), 2e-3);
    cv::Mat Rt = Rd.t();
    float bx = x, by = y;
    RenderUtil::RotSphereMap(sphere, W, H, bx, by, Rt);
    EXPECT_NEAR(by, y0, 0.05);
  }
}

TEST(RenderUtil, SlerpFollowsTheGreatCircle) {
  const TkVec3 x{1, 0, 0}, y{0, 1, 0};
  const TkVec3 s = TkEqui2PlaneProjection::Slerp(x, x, 0.7f);
  EXPECT_EQ(s, x);
  const TkVec3 a{0.6f, 0.8f, 0};
  EXPECT_EQ(TkEqui2PlaneProjection::Slerp(a, a, 0.3f), a);
  for (const float r : {0.f, 0.25f, 0.5f, 1.f, 1.5f}) {
    SCOPED_TRACE(r);
    const TkVec3 v = TkEqui2PlaneProjection::Slerp(x, y, r);
    EXPECT_NEAR(v[0], std::cos(r * CV_PI / 2), 1e-6);
    EXPECT_NEAR(v[1], std::sin(r * CV_PI / 2), 1e-6);
    EXPECT_NEAR(v[2], 0, 1e-6);
  }
  // Every component enters the angle: halfway between two vectors of the
  // y-z plane is their normalised sum.
  const TkVec3 c{0, 0.6f, 0.8f}, d{0, 0.8f, 0.6f};
  const TkVec3 mid = TkEqui2PlaneProjection::Slerp(c, d, 0.5f);
  EXPECT_NEAR(mid[0], 0, 1e-6);
  EXPECT_NEAR(mid[1], std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(mid[2], std::sqrt(0.5), 1e-6);
  // Dot products beyond 1 are clamped.
  const TkVec3 big{1.0000001f, 0, 0};
  const TkVec3 b = TkEqui2PlaneProjection::Slerp(big, x, 0.5f);
  EXPECT_EQ(b, big);
}

TEST(RenderUtil, CameraOrientationIsTheQuaternionsRotation) {
  const cv::Vec3d rots[] = {{0, 0, 0}, {0, CV_PI / 2, 0}, {0.4, -0.3, 0.9}, {-1.2, 0.5, 0.1}};
  for (const cv::Vec3d& rv : rots) {
    SCOPED_TRACE(testing::Message() << rv);
    PerspectiveCamera cam;
    cam.distance = 1.5f;
    const TkQuat q = QuatOf(rv);
    cam.SetRoation(q);
    const cv::Matx33f R = Rot(rv[0], rv[1], rv[2]);
    const cv::Vec3f f = Apply(R, TkVec3{0, 0, -1}), u = Apply(R, TkVec3{0, 1, 0}), r = Apply(R, TkVec3{1, 0, 0});
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(cam.front[k], f[k], 1e-6) << k;
      EXPECT_NEAR(cam.up[k], u[k], 1e-6) << k;
      EXPECT_NEAR(cam.right[k], r[k], 1e-6) << k;
      EXPECT_NEAR(cam.position[k], -1.5f * f[k], 1e-6) << k;
    }
    EXPECT_EQ(cam.rotation.x, q.x);
    EXPECT_EQ(cam.rotation.w, q.w);
  }
  // A quaternion of norm 2 turns v into 4 R v - 3 v: front is kept as that,
  // up and right are made unit.
  PerspectiveCamera cam;
  cam.distance = 1.f;
  const cv::Vec3d rv(0, 1.2, 0);
  const TkQuat q = QuatOf(rv);
  cam.SetRoation(TkQuat{2 * q.x, 2 * q.y, 2 * q.z, 2 * q.w});
  const cv::Matx33f R = Rot(rv[0], rv[1], rv[2]);
  const cv::Vec3f f = 4.f * Apply(R, TkVec3{0, 0, -1}) - 3.f * cv::Vec3f(0, 0, -1);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(cam.front[k], f[k], 1e-5) << k;
  EXPECT_GT(cv::norm(f), 2.0);
  EXPECT_NEAR(std::hypot(cam.up[0], cam.up[1], cam.up[2]), 1.0, 1e-6);
  EXPECT_NEAR(std::hypot(cam.right[0], cam.right[1], cam.right[2]), 1.0, 1e-6);
}

// The fisheye window turns its camera where the equirectangular window turns
// its rays: with no Panini blend and no extra rotation both give the same
// panorama position (normalised there, in pixels here), and the centre pixel
// looks where OpenCV's rotation takes -z.
TEST(RenderUtil, FisheyeWindowTurnsItsCameraAsTheEquirectangularWindowTurnsItsRays) {
  const int W = 1001, H = 501;
  for (const float d : {0.f, 0.5f, 1.f}) {
    SCOPED_TRACE(d);
    TkRenderProjectParam p;
    p.fov = 70.f;
    p.distance = d;
    p.viewSize = cv::Point(81, 61);
    p.aspect = 81.f / 61.f;
    const cv::Vec3d rv(0.3, 0.7, -0.2);
    p.rotation = QuatOf(rv);
    TkFisheyeEqui2PlaneProjection fish{float(W), float(H)};
    fish.UpdateParam(p);
    TkEqui2PlaneProjection equi{float(W), float(H)};
    equi.UpdateParam(p);
    const cv::Vec3f f = Apply(Rot(rv[0], rv[1], rv[2]), TkVec3{0, 0, -1});
    const cv::Point2f c = fish.CalculateUV(40, 30);
    EXPECT_NEAR(c.x, (std::atan2(f[0], -f[2]) + CV_PI) / (2 * CV_PI), 1e-5);
    EXPECT_NEAR(c.y, std::acos(f[1]) / CV_PI, 1e-5);
    for (int y = 0; y <= 60; y += 10) {
      for (int x = 0; x <= 80; x += 10) {
        const cv::Point2f a = fish.CalculateUV(float(x), float(y)), b = equi.CalculateUV(float(x), float(y));
        ASSERT_NEAR(a.x * (W - 1), b.x, 2e-2) << x << "," << y;
        ASSERT_NEAR(a.y * (H - 1), b.y, 2e-2) << x << "," << y;
      }
    }
  }
}

// A Panini distance of 0 is the rectilinear view itself: in a square window
// the Panini ray of every pixel is the omnidirectional camera's ray at
// distance 0, so any blend of the two gives the unblended window.
TEST(RenderUtil, PaniniAtDistanceZeroIsTheRectilinearWindow) {
  TkRenderProjectParam p;
  p.fov = 60.f;
  p.distance = 0.f;
  p.viewSize = cv::Point(101, 101);
  p.rotation = QuatOf(cv::Vec3d(0.1, 0.5, 0));
  TkEqui2PlaneProjection plain{2000.f, 1000.f};
  plain.UpdateParam(p);
  p.paniniAlpha = 0.5f;
  TkEqui2PlaneProjection blended{2000.f, 1000.f};
  blended.UpdateParam(p);
  for (int y = 0; y <= 100; y += 20) {
    for (int x = 0; x <= 100; x += 20) {
      const cv::Point2f a = plain.CalculateUV(float(x), float(y)), b = blended.CalculateUV(float(x), float(y));
      ASSERT_NE(b, cv::Point2f(-1, -1)) << x << "," << y;
      EXPECT_NEAR(a.x, b.x, 1e-2) << x << "," << y;
      EXPECT_NEAR(a.y, b.y, 1e-2) << x << "," << y;
    }
  }
}


// The extra rotation is undone with the quaternion's inverse, its conjugate
// over its squared norm, so a quaternion that is not of unit length still
// has each of its components divided. The expected direction applies that
// inverse (u, w) to -z as the matrix I + 2w[u]x + 2[u]x^2.
TEST(RenderUtil, FisheyeWindowUndoesAnExtraRotationOfAnyLength) {
  const TkQuat extras[] = {
      {0.3f, -0.5f, 0.4f, 0.7f},     // squared norm 0.99
      {0.6f, 0.9f, -0.75f, 1.2f},    // squared norm 3.1725
      {-0.2f, 0.15f, 0.25f, 0.45f},  // squared norm 0.355
  };
  for (const TkQuat& e : extras) {
    SCOPED_TRACE(testing::Message() << e.x << "," << e.y << "," << e.z << "," << e.w);
    TkRenderProjectParam p;
    p.fov = 70.f;
    p.distance = 0.5f;
    p.viewSize = cv::Point(81, 61);
    p.aspect = 81.f / 61.f;
    p.extraRotation = e;
    TkFisheyeEqui2PlaneProjection fish{1000.f, 500.f};
    fish.UpdateParam(p);
    const double n2 = double(e.x) * e.x + double(e.y) * e.y + double(e.z) * e.z + double(e.w) * e.w;
    const cv::Vec3d u(-e.x / n2, -e.y / n2, -e.z / n2);
    const double w = e.w / n2;
    const cv::Matx33d ux(0, -u[2], u[1], u[2], 0, -u[0], -u[1], u[0], 0);
    const cv::Vec3d m = (cv::Matx33d::eye() + 2 * w * ux + 2 * ux * ux) * cv::Vec3d(0, 0, -1);
    // The centre pixel of an unturned camera looks along -z.
    const cv::Point2f c = fish.CalculateUV(40, 30);
    EXPECT_NEAR(c.x, (std::atan2(m[0], -m[2]) + CV_PI) / (2 * CV_PI), 1e-5);
    EXPECT_NEAR(c.y, std::acos(std::min(std::max(m[1], -1.0), 1.0)) / CV_PI, 1e-5);
  }
}

}  // namespace
