/*
 * Turns panorama positions into directions on the unit sphere, rotates them and turns them back,
 * and reads lens bits from a mask. A panorama point is looked up in a direction map, multiplied by
 * the matrix and sent through one shared direction-to-fractions helper, which the two
 * sphere-to-panorama functions also end in. Arguments are checked before outputs are written, so a
 * refused call leaves them unchanged. No state is kept between calls, which lets remap.h call in
 * from parallel rows.
 */
#include "window_render_simulator/common/map_operation.h"

#include <cmath>

#include "window_render_simulator/common/slerp.h"

namespace vxc {
namespace stitcher {

namespace {

constexpr float kMapOpTwoPi = 6.2831855f;
constexpr double kMapOpPi = 3.141592653589793;

aError MapOpOk() { return aError(kOk, "", "vxc"); }
aError MapOpInvalid() { return aError(kInvalidParam, "", "vxc"); }

// Tests shape and element type only, not orthonormality, so a scaling matrix passes and lengths
// may change under MapOpApply.
bool MapOpIsRotation(const cv::Mat& r) {
  return !r.empty() && r.rows == 3 && r.cols == 3 && r.type() == CV_32FC1;
}

cv::Vec3f MapOpApply(const cv::Mat& r, const cv::Vec3f& d) {
  const float* r0 = r.ptr<float>(0);
  const float* r1 = r.ptr<float>(1);
  const float* r2 = r.ptr<float>(2);
  return cv::Vec3f(r0[0] * d[0] + r0[1] * d[1] + r0[2] * d[2], r1[0] * d[0] + r1[1] * d[1] + r1[2] * d[2],
                   r2[0] * d[0] + r2[1] * d[1] + r2[2] * d[2]);
}

// Fractions (u, v) of a unit direction on the panorama.
void MapOpDirToFractions(const cv::Vec3f& d, float& u, double& v) {
  const float theta = std::acos(d[2]);
  const float phi = std::atan2(d[1], d[0]);
  // The fmod result lies in [0, 2pi), so u lies in (0, 1]: direction (0, 1, 0) gives phi = pi/2
  // and u = 0.75, while phi = 0 gives 1, not 0. Scaled by W that is column W, which a wrapping
  // sampler brings back to 0.
  u = (kMapOpTwoPi - std::fmod(phi + kMapOpTwoPi, kMapOpTwoPi)) / kMapOpTwoPi;
  v = static_cast<double>(theta) / kMapOpPi;
}

}  // namespace

aError RotatePanoCoord(const cv::Mat& rotation, const cv::Mat& panoSphereMap, float& x, float& y,
                       bool normalized) {
  if (panoSphereMap.empty() || rotation.empty()) return MapOpInvalid();
  // A matrix of another shape or type would be read past its end.
  if (!MapOpIsRotation(rotation) || panoSphereMap.type() != CV_32FC3) return MapOpInvalid();
  const int W = panoSphereMap.cols;
  const int H = panoSphereMap.rows;
  cv::Vec2f p(x, y);
  if (normalized) p = cv::Vec2f(x * static_cast<float>(W), y * static_cast<float>(H - 1));
  cv::Vec3f d;
  // Columns wrap and rows clamp; p is already in pixels, and the default invalid value goes unused
  // because skipping is off.
  Slerp<float, 3>(panoSphereMap, p, d, true, false, false, false, cv::Vec3f(), false);
  cv::Vec3f r = MapOpApply(rotation, d);
  const float n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  // Blending neighbouring unit vectors shortens them, and acos needs z within [-1, 1], so the
  // length is restored first.
  r /= n;
  float u = 0.f;
  double v = 0.0;
  MapOpDirToFractions(r, u, v);
  if (normalized) {
    x = u;
    y = static_cast<float>(v);
  } else {
    x = u * static_cast<float>(W);
    y = static_cast<float>(static_cast<double>(H - 1) * v);
  }
  return MapOpOk();
}

aError RotateSphereCoord(const cv::Mat& rotation, cv::Vec3f& spherePoint, bool normalize) {
  if (rotation.empty() || !MapOpIsRotation(rotation)) return MapOpInvalid();
  cv::Vec3f r = MapOpApply(rotation, spherePoint);
  // RemapWithPanoSrcAnd3DMapVal can leave this off, since ConvertSphereCoordToPanoCoord divides by
  // the length itself.
  if (normalize) r /= std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  spherePoint = r;
  return MapOpOk();
}

aError ConvertSphereCoordToPanoCoord(cv::Vec3f spherePoint, cv::Vec2f& panoPoint, int panoWidth,
                                     int panoHeight, bool normalized) {
  const double x = spherePoint[0], y = spherePoint[1], z = spherePoint[2];
  // Takes a vector of non-zero length; the remap caller filters out zero ones beforehand. (0, 0,
  // -2) with panoHeight 5 gives v = 1 and row 4.
  const double inv = 1.0 / std::sqrt(0.0 + x * x + y * y + z * z);
  const cv::Vec3f d(static_cast<float>(x * inv), static_cast<float>(y * inv), static_cast<float>(z * inv));
  float u = 0.f;
  double v = 0.0;
  MapOpDirToFractions(d, u, v);
  if (normalized) {
    panoPoint = cv::Vec2f(u, static_cast<float>(v));
  } else {
    panoPoint = cv::Vec2f(u * static_cast<float>(panoWidth), static_cast<float>((panoHeight - 1) * v));
  }
  return MapOpOk();
}

aError GetBottomPointOnPano(const cv::Mat& rotation, int panoWidth, int panoHeight, bool downAlongY,
                            cv::Vec2f& panoPoint, bool normalized) {
  if (rotation.empty() || !MapOpIsRotation(rotation)) return MapOpInvalid();
  const cv::Vec3f d = downAlongY ? cv::Vec3f(0.f, -1.f, 0.f) : cv::Vec3f(0.f, 0.f, -1.f);
  cv::Mat inverse;
  cv::Vec3f r = d;
  // A singular matrix has no inverse to undo: the down direction stays.
  if (cv::invert(rotation, inverse, cv::DECOMP_LU) != 0 && !inverse.empty()) {
    // With an identity matrix and downAlongY, (0, -1, 0) gives u = 0.25 and v = 0.5: column 100,
    // row 100 of a 400 x 201 panorama.
    r = MapOpApply(inverse, d);
    r /= std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  }
  float u = 0.f;
  double v = 0.0;
  MapOpDirToFractions(r, u, v);
  if (normalized) {
    panoPoint = cv::Vec2f(u, static_cast<float>(v));
  } else {
    panoPoint = cv::Vec2f(u * static_cast<float>(panoWidth), static_cast<float>(v * (panoHeight - 1)));
  }
  return MapOpOk();
}

uint8_t GetCamIndex(const cv::Mat& camMask, float x, float y) {
  if (camMask.empty() || camMask.type() != CV_8UC1) return 0;
  const int cols = camMask.cols;
  const int rows = camMask.rows;
  // Positions off the mask are brought onto it (columns wrap, rows clamp)
  // instead of reading memory beside it.
  int x0 = std::fabs(x) < 1e9f ? static_cast<int>(x) : 0;
  // Casting a float beyond the int range is undefined, and NaN fails the comparison, so both fall
  // back to 0.
  int y0 = std::fabs(y) < 1e9f ? static_cast<int>(y) : 0;
  // The % operator keeps the sign, hence the added cols and second %: with 8 columns, -1 gives 7.
  x0 = ((x0 % cols) + cols) % cols;
  y0 = y0 < 0 ? 0 : (y0 > rows - 1 ? rows - 1 : y0);
  const int x1 = x0 + 1 < cols ? x0 + 1 : 0;
  const int y1 = y0 + 1 < rows ? y0 + 1 : rows - 1;
  const uint8_t* r0 = camMask.ptr<uint8_t>(y0);
  const uint8_t* r1 = camMask.ptr<uint8_t>(y1);
  // Where lenses meet, neighbours 1, 1, 2, 2 give 3, so both bits are reported.
  return static_cast<uint8_t>(r0[x0] | r0[x1] | r1[x0] | r1[x1]);
}

}  // namespace stitcher
}  // namespace vxc
