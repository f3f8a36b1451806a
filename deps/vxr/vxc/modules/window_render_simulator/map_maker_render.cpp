/*
 * Turns a view window into per-pixel lookup maps: where each output pixel reads the panorama, and
 * from there the lens positions, blend alphas and colour gains it needs. CalcRenderMaps drives it:
 * it builds a render map through a stereographic or Panini projection, or takes the one set from
 * outside, then reads every input map through it. That step runs as one fused pass, with AVX2
 * where possible, or as one remap per map. The render map, the window parameters and the panorama
 * direction table persist between calls. After a successful run RememberMade records the inputs,
 * and SameAsMade lets a later call with equal inputs keep its outputs. The record is marked
 * invalid before any output is touched, so a failed run cannot be mistaken for a finished one.
 */
#include "window_render_simulator/map_maker_render.h"
#include "window_render_simulator/map_maker_revisions.h"

#include <tbb/blocked_range.h>
#include <tbb/combinable.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "llog/llog_message.h"
#include "window_render_simulator/common/map_operation.h"
#include "window_render_simulator/common/remap.h"
#include "window_render_simulator/common/transform.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vxc {
namespace stitcher {

namespace {

constexpr float kMmTwoPi = 6.2831855f;
constexpr double kMmPi = 3.141592653589793;

aError MmOk() { return aError(kOk, "", "vxc"); }
aError MmInvalid(const std::string& check = "") { return aError(kInvalidParam, check, "vxc"); }

// This has to be a macro: __LINE__ expands where it is used, while a function would stamp this one
// line on all messages.
#define MM_LOG_ERROR(fn) crv::LLogMessage("map_maker_render.cpp", fn, __LINE__, crv::kError)

// R(theta) = (1 + d) sin(theta) / (cos(theta) + d): radial window coordinate
// of a ray theta off the axis at unit focal factor.
double MmRadial(double theta, double d) { return (1.0 + d) * std::sin(theta) / (std::cos(theta) + d); }

// Both ends are excluded, so at a weight of exactly 0 or 1, or NaN, nothing is blended and
// projectionType alone picks the projection.
bool MmBlends(const RenderWindowParams& p) { return p.paniniWeight > 0.f && p.paniniWeight < 1.f; }

bool MmIsRotation(const cv::Mat& r) { return !r.empty() && r.rows == 3 && r.cols == 3 && r.type() == CV_32FC1; }

// The window point a projection of `type` is handed for the normalised
// window position (s, t).
cv::Vec2d MmWindowPoint(const RenderWindowParams& p, RenderWindowProjectionType type, double s, double t) {
  // The unit of the returned point depends on the projection: panorama pixels, window pixels or
  // plain fractions. A projection therefore has to be paired with its own type, as
  // CalcRender2PanoMap does when it passes kStereographic and kPanini explicitly for the two
  // halves of a blend.
  switch (type) {
    case kEquirectCrop: {
      // The whole panorama is 360 / hfov windows wide and 180 / vfov windows high, and the window
      // sits in its middle. With width 1000 and hfov 90 the panorama has 4000 columns, so ox =
      // (4000 - 1000) / 2 = 1500 and s runs over columns 1500 to 2500.
      const float ox = (std::trunc(360.f / p.hfov * p.width) - p.width) * 0.5f;
      const float oy = (std::trunc(180.f / p.vfov * p.height) - p.height) * 0.5f;
      return cv::Vec2d(ox + static_cast<double>(p.width) * s, oy + static_cast<double>(p.height) * t);
    }
    case kPixelPlane:
      return cv::Vec2d(static_cast<double>(p.width) * s, static_cast<double>(p.height) * t);
    case kPanini:
      // The span of width + 1 agrees with the image_size_ that PaniniProjection::SetUp stores, 2 *
      // cx_ + 1: for width 100, s = 1 gives 101.
      return cv::Vec2d((static_cast<double>(p.width) + 1.0) * s, (static_cast<double>(p.height) + 1.0) * t);
    default:
      // Any other type, kStereographic among them, is handed the fractions themselves, so its
      // centre and focal factors have to be in units of the window's size.
      return cv::Vec2d(s, t);
  }
}

// Ray of window pixel (r, c) in panorama axes, unit length; false where the
// projection has none.
bool MmPixelRay(const ProjectionBase& projection, const RenderWindowParams& p, RenderWindowProjectionType type,
                int width, int height, int r, int c, bool rotate, cv::Vec3f& out) {
  // Dividing by width - 1 puts the first column at 0 and the last at exactly 1; with width 5,
  // column 2 gives 0.5. A width or height of 1 would divide by zero, which is why
  // MmCheckMapRequest has to pass before this is called.
  const double s = static_cast<double>(static_cast<float>(c) / static_cast<float>(width - 1));
  const double t = static_cast<double>(static_cast<float>(r) / static_cast<float>(height - 1));
  cv::Vec3d ray;
  // On false, out is left unset, so the caller has to write its own filler value.
  if (!projection.BackProject(MmWindowPoint(p, type, s, t), ray)) return false;
  cv::Vec3f v(static_cast<float>(ray[0]), static_cast<float>(ray[1]), static_cast<float>(ray[2]));
  if (rotate) RotateSphereCoord(p.rotation, v, false);
  const double x = v[0], y = v[1], z = v[2];
  // The length is divided out because CalcRender2PanoMapImpl takes the z component as a cosine. A
  // ray of length zero becomes NaN here, which that method's isfinite test turns into its filler
  // value.
  const double n = std::sqrt(x * x + y * y + z * z);
  out = cv::Vec3f(static_cast<float>(x / n), static_cast<float>(y / n), static_cast<float>(z / n));
  return true;
}

// The rotation is checked just when it is to be applied, so a window whose rotation is empty can
// still be mapped with rotate false, as CalcRenderMaps does.
aError MmCheckMapRequest(const std::shared_ptr<ProjectionBase>& projection, int width, int height,
                         const RenderWindowParams& params, bool rotate) {
  if (!projection) return MmInvalid("projection == nullptr");
  // One column or row would divide by zero; a negative size cannot be made.
  if (width <= 1 || height <= 1) return MmInvalid("width <= 1 || height <= 1");
  if (rotate && !MmIsRotation(params.rotation)) return MmInvalid("rotation is not a 3x3 CV_32FC1 matrix");
  return MmOk();
}

// Keeps the present buffer when shape and type already agree. SameAsMade recognises outputs by
// their data address, so reallocating here on each call would defeat it. Old contents stay in
// place, and a write goes through to every other cv::Mat header that shares the buffer.
template <typename Elem>
void MmEnsure(cv::Mat& m, int rows, int cols, int type) {
  if (m.rows != rows || m.cols != cols || m.type() != type || m.dims != 2) m.create(rows, cols, type);
}

// Bilinear read of a float map at a position clamped to it; neighbours at +1
// clamped to the last row or column.
template <typename V>
V MmClampedSample(const cv::Mat& m, float row, float col) {
  // Clamping comes before the split into whole and fractional part. In a map of 4 rows, row 3.7
  // becomes 3, so both neighbours are row 3 and fy is 0; row 1.25 reads rows 1 and 2 with fy =
  // 0.25.
  row = std::min(std::max(row, 0.f), static_cast<float>(m.rows - 1));
  col = std::min(std::max(col, 0.f), static_cast<float>(m.cols - 1));
  // std::min and std::max hand a NaN first argument back, since each comparison with it is false.
  // Without these two lines the casts to int below would be undefined for NaN.
  if (row != row) row = 0.f;
  if (col != col) col = 0.f;
  const int r0 = static_cast<int>(row), c0 = static_cast<int>(col);
  const int r1 = std::min(r0 + 1, m.rows - 1), c1 = std::min(c0 + 1, m.cols - 1);
  const float fy = row - static_cast<float>(r0), fx = col - static_cast<float>(c0);
  const V* p0 = m.ptr<V>(r0);
  const V* p1 = m.ptr<V>(r1);
  // Four equal corners are returned as they are, because the weighted sum could round away from
  // them. The alpha updates depend on this: an area of exactly 1 has to stay 1 to be left out of
  // their a < 1 test.
  if (p0[c0] == p0[c1] && p0[c0] == p1[c0] && p0[c0] == p1[c1]) return p0[c0];
  return (p0[c0] * (1.f - fx) + p0[c1] * fx) * (1.f - fy) + (p1[c0] * (1.f - fx) + p1[c1] * fx) * fy;
}

}  // namespace

// Picks the focal factors so that a ray hfov / 2 off the axis lands cx_ away from the centre, at
// the window's edge. For d = 0 and hfov = 90 the radial value is tan 45 = 1 and fx equals cx_; for
// d = 1 and hfov = 180 it is 2 and fx is again cx_. With vfov at or below zero the vertical factor
// copies the horizontal one.
bool StereographicProjection::SetFov(double hfov, double vfov, double d) {
  d_ = d;
  const double fx = cx_ * (1.0 + d) / MmRadial(hfov * 0.5 * kMmPi / 180.0, d);
  const double fy = vfov > 0 ? cy_ * (1.0 + d) / MmRadial(vfov * 0.5 * kMmPi / 180.0, d) : fx;
  // A zero factor has no inverse for BackProject. On this path d_ has already been replaced while
  // the factors keep their former values, so the projection must be dropped, as
  // InitRenderProjection does.
  if (fx == 0.0) return false;
  fx_ = fx;
  fy_ = fy;
  inv_fx_ = 1.0 / fx_;
  inv_fy_ = 1.0 / fy_;
  return true;
}

bool StereographicProjection::Project(const cv::Vec3d& ray, cv::Vec2d& point) const {
  const double X = ray[0], Y = ray[1], Z = ray[2], d = d_;
  // For a unit ray, d + Z would be negative here and the point would come out mirrored through the
  // centre. The refusal also writes (-2, -2) into point, whereas the Panini version leaves its
  // point untouched.
  if (Z < -d) {
    point = cv::Vec2d(-2, -2);
    return false;
  }
  const double r2 = X * X + Y * Y;
  if (r2 > 0) {
    // Multiplying d by the ray's length makes the result independent of that length. With d = 1
    // the ray (1, 0, 0) gives k = 1 / (1 + 0) = 1 and lands at cx_ + fx_, which for hfov = 180 is
    // the right edge, 2 * cx_.
    const double k = 1.0 / (d * std::sqrt(Z * Z + r2) + Z);
    point = cv::Vec2d(cx_ + X * fx_ * k, cy_ + Y * fy_ * k);
  } else {
    point = cv::Vec2d(cx_, cy_);
  }
  return true;
}

// Inverts Project in closed form. With e the squared distance from the centre in focal units,
// cos(theta) + d equals (sqrt(f) + d) / (1 + e), which gives the z that belongs to a and b before
// scaling to unit length. For d = 1, a = 1, b = 0: e = 1, f = 1, z = 1 - 2 / 2 = 0, so the ray is
// (1, 0, 0).
bool StereographicProjection::BackProject(const cv::Vec2d& point, cv::Vec3d& ray) const {
  const double d = d_;
  const double a = (point[0] - cx_) * inv_fx_;
  const double b = (point[1] - cy_) * inv_fy_;
  const double e = a * a + b * b;
  const double f = 1.0 - (d * d - 1.0) * e;
  // A negative f means that no ray reaches this point. It takes a d above 1 in magnitude: for d =
  // 2 and e = 1, f = 1 - 3 = -2.
  if (f < 0) {
    ray = cv::Vec3d(0, 0, 0);
    return false;
  }
  const double z = 1.0 - (e + 1.0) * d / (std::sqrt(f) + d);
  const double t = 1.0 / std::sqrt(z * z + e);
  ray = cv::Vec3d(a * t, b * t, z * t);
  return true;
}

// One focal factor serves both axes, so the vertical field of view follows from the window's shape
// rather than from a parameter. With width 200, height 100, hfov 90 and d = 0, R is 1, fx_ is 100
// and vfov_ is 2 * atan(0.5), about 53 degrees. A negative d has no valid field of view, and both
// Project and BackProject refuse it.
void PaniniProjection::SetUp(double width, double height, double hfov, double d) {
  cx_ = static_cast<float>(width) / 2.f;
  cy_ = static_cast<float>(height) / 2.f;
  image_size_ = cv::Vec2d(2 * cx_ + 1, 2 * cy_ + 1);
  hfov_ = hfov * kMmPi / 180.0;
  d_ = d;
  const double R = MmRadial(hfov_ / 2, d);
  vfov_ = d >= 0 ? 2 * std::atan((height / width) * R) : std::numeric_limits<double>::quiet_NaN();
  fx_ = fy_ = cx_ / R;
  inv_fx_ = inv_fy_ = 1.0 / fx_;
}

// Expects a ray of unit length, because Y is read as the sine of the latitude b; a Y outside -1 to
// 1 would give NaN. The ray is split into latitude b and longitude phi, and the factor k from phi
// scales both the horizontal sine and the vertical tangent.
bool PaniniProjection::Project(const cv::Vec3d& ray, cv::Vec2d& point) const {
  const double X = ray[0], Y = ray[1], Z = ray[2], d = d_;
  const double b = std::acos(-Y) - kMmPi / 2;
  // tan(b) grows without bound towards the poles, and c, the cosine of b, would reach zero as a
  // divisor. Rays more than 88 degrees from the horizon are therefore refused.
  if (std::fabs(b) > 88 * deg2rad_) return false;
  const double c = std::sin(kMmPi / 2 + b);
  const double phi = std::atan2(X / c, Z / c);
  if (d < 0) return false;
  // Keeps the divisor of k positive and away from zero. With d = 1 a ray straight behind has
  // cos(phi) = -1, so the sum is 0 and there is no point for it.
  if (std::cos(phi) + d < 0.001) return false;
  const double k = (d + 1) / (std::cos(phi) + d);
  point = cv::Vec2d(std::sin(phi) * k * fx_ + cx_, std::tan(b) * k * fy_ + cy_);
  return true;
}

// Recovers cos(phi) from the horizontal position by solving a quadratic, then undoes the scaling k
// through h = 1 / k, which the vertical position needs as well. With d = 1 and g = 1: l = 0.25, D
// = 1, xc = 0.75 / 1.25 = 0.6, h = 0.8, and phi = atan2(0.8, 0.6), about 53 degrees.
bool PaniniProjection::BackProject(const cv::Vec2d& point, cv::Vec3d& ray) const {
  const double d = d_;
  if (d < 0) return false;
  const double g = (point[0] - cx_) * inv_fx_;
  double h = 1, phi = 0;
  // On the centre column h = 1 and phi = 0 already hold, so the quadratic is skipped.
  if (g != 0) {
    const double l = std::pow(std::fabs(g) / (d + 1), 2);
    const double D = l * l * d * d - (l * d * d - 1) * (1 + l);
    // D reduces to 1 + l - l * d * d, so it can turn negative for d above 1 when the point is too
    // far out to be reached by a ray.
    if (D < 0) return false;
    const double xc = (std::sqrt(D) - l * d) / (1 + l);
    h = (d + xc) / (d + 1);
    phi = std::atan2(g * h, xc);
  }
  const double A = std::atan((point[1] - cy_) * inv_fy_ * h) + kMmPi / 2;
  // A is the latitude plus 90 degrees, so sin(A) is the latitude's cosine and -cos(A) its sine.
  // This rebuilds the axes that Project takes apart: Y vertical, Z along the view axis.
  cv::Vec3d v(std::sin(phi) * std::sin(A), -std::cos(A), std::cos(phi) * std::sin(A));
  ray = v / cv::norm(v);
  return true;
}

// The marker is compared with the corners of lens maps, which are then left out of the blend, and
// is written where no corner remains. SameAsMade compares it too, so a new marker makes the window
// maps anew.
void MapMakerRender::SetInvalidMapValue(cv::Vec2f value, bool flag) {
  invalid_map_value_ = value;
  invalid_map_value_flag_ = flag;
}

// Decides whether the next render map built holds panorama positions (two channels) or directions
// (three). The render map held at that moment is not converted.
void MapMakerRender::SetUseRender2SphereMap(bool flag) { use_render2sphere_map_ = flag; }

// Shares the caller's pixels instead of copying them, so a later write to that matrix changes what
// the next CalcRenderMaps reads.
void MapMakerRender::SetRender2PanoMap(const cv::Mat& map, bool normalized) {
  render2pano_map_ = map;
  render2pano_map_normalized_ = normalized;
  // A map handed in this way is known by its values alone.
  render2pano_revision_ = 0;
}

// A blend builds both projections whatever projectionType says; otherwise just the matching one is
// built. The test for an unsupported type looks at the pointers, so callers must pass them in
// empty. Without a blend, kEquirectCrop and kPixelPlane end there with kCanceled.
aError MapMakerRender::InitRenderProjection(std::shared_ptr<StereographicProjection>& stereographic,
                                            std::shared_ptr<PaniniProjection>& panini,
                                            const RenderWindowParams& params) {
  const bool blend = MmBlends(params);
  if (params.projectionType == kStereographic || blend) {
    stereographic = std::make_shared<StereographicProjection>();
    if (!stereographic->SetFov(params.hfov, params.vfov, params.distance)) {
      MM_LOG_ERROR("InitRenderProjection") << "StereographicProjection SetFov failed";
      return aError(kCanceled, "", "vxc");
    }
  }
  if (params.projectionType == kPanini || blend) {
    panini = std::make_shared<PaniniProjection>();
    panini->SetUp(params.width, params.height, params.hfov, params.distance);
  }
  if (!stereographic && !panini) {
    MM_LOG_ERROR("InitRenderProjection") << "render projection type is not supported!";
    return aError(kCanceled, "", "vxc");
  }
  return MmOk();
}

aError MapMakerRender::CalcRender2PanoMapImpl(const std::shared_ptr<ProjectionBase>& projection, cv::Mat& map,
                                              int width, int height, const RenderWindowParams& params,
                                              RenderWindowProjectionType type, bool rotate) {
  const aError check = MmCheckMapRequest(projection, width, height, params, rotate);
  if (check.code_ != kOk) return check;
  MmEnsure<cv::Vec2f>(map, height, width, CV_32FC2);
  const ProjectionBase& proj = *projection;
  // Each task writes one row and shares just read access to the projection and the parameters, so
  // rows need no lock.
  tbb::parallel_for(0, height, [&](int r) {
    cv::Vec2f* out = map.ptr<cv::Vec2f>(r);
    for (int c = 0; c < width; ++c) {
      cv::Vec3f v;
      if (!MmPixelRay(proj, params, type, width, height, r, c, rotate, v)) {
        // The buffer may hold an earlier map, so pixels without a ray have to be written as well.
        out[c] = cv::Vec2f(0.f, 0.f);
        continue;
      }
      const float phi = std::atan2(v[1], v[0]);
      const float theta = std::acos(v[2]);
      if (!std::isfinite(phi) || !std::isfinite(theta)) {
        out[c] = cv::Vec2f(0.f, 0.f);
        continue;
      }
      // phi lies between minus and plus half a turn; three full turns are added so that fmod sees
      // a positive number and its result stays positive. phi = 90 degrees gives 2.75 turns and u =
      // 0.75, phi = -90 gives 3.25 turns and u = 0.25. This is the same direction of travel as the
      // columns of CalcPano2SphereMap.
      out[c] = cv::Vec2f(std::fmod(3.f * kMmTwoPi - phi, kMmTwoPi) / kMmTwoPi,
                         static_cast<float>(static_cast<double>(theta) / kMmPi));
    }
  });
  return MmOk();
}

aError MapMakerRender::CalcRender2SphereMapImpl(const std::shared_ptr<ProjectionBase>& projection, cv::Mat& map,
                                                int width, int height, const RenderWindowParams& params,
                                                RenderWindowProjectionType type, bool rotate) {
  const aError check = MmCheckMapRequest(projection, width, height, params, rotate);
  if (check.code_ != kOk) return check;
  MmEnsure<cv::Vec3f>(map, height, width, CV_32FC3);
  const ProjectionBase& proj = *projection;
  tbb::parallel_for(0, height, [&](int r) {
    cv::Vec3f* out = map.ptr<cv::Vec3f>(r);
    for (int c = 0; c < width; ++c) {
      cv::Vec3f v;
      // Real directions have unit length, so the zero vector cannot be mistaken for one. The same
      // zero vector is handed to the 3D remap calls further down.
      out[c] = MmPixelRay(proj, params, type, width, height, r, c, rotate, v) ? v : cv::Vec3f(0.f, 0.f, 0.f);
    }
  });
  return MmOk();
}

aError MapMakerRender::CalcRender2PanoMap(cv::Mat& map, int width, int height, const RenderWindowParams& params,
                                          bool rotate) {
  std::shared_ptr<StereographicProjection> stereo;
  std::shared_ptr<PaniniProjection> panini;
  aError e = InitRenderProjection(stereo, panini, params);
  if (e.code_ != kOk) {
    MM_LOG_ERROR("CalcRender2PanoMap") << e;
    return e;
  }
  if (MmBlends(params)) {
    // The two projections are mapped into matrices of their own and mixed per channel: with
    // paniniWeight 0.25 a pixel becomes 0.75 of the stereographic position plus 0.25 of the Panini
    // one. Nothing is written to map until both have succeeded.
    cv::Mat a, b;
    e = CalcRender2PanoMapImpl(stereo, a, width, height, params, kStereographic, rotate);
    if (e.code_ == kOk) e = CalcRender2PanoMapImpl(panini, b, width, height, params, kPanini, rotate);
    if (e.code_ != kOk) return e;
    MmEnsure<cv::Vec2f>(map, height, width, CV_32FC2);
    cv::addWeighted(a, 1.0 - params.paniniWeight, b, params.paniniWeight, 0.0, map);
    return MmOk();
  }
  if (params.projectionType == kStereographic) {
    return CalcRender2PanoMapImpl(stereo, map, width, height, params, params.projectionType, rotate);
  }
  // InitRenderProjection has refused all types but these two when there is no blend, so panini is
  // set here.
  return CalcRender2PanoMapImpl(panini, map, width, height, params, params.projectionType, rotate);
}

aError MapMakerRender::CalcRender2SphereMap(cv::Mat& map, int width, int height, const RenderWindowParams& params,
                                            bool rotate) {
  std::shared_ptr<StereographicProjection> stereo;
  std::shared_ptr<PaniniProjection> panini;
  aError e = InitRenderProjection(stereo, panini, params);
  if (e.code_ != kOk) {
    MM_LOG_ERROR("CalcRender2SphereMap") << e;
    return e;
  }
  if (MmBlends(params)) {
    cv::Mat a, b;
    e = CalcRender2SphereMapImpl(stereo, a, width, height, params, kStereographic, rotate);
    if (e.code_ == kOk) e = CalcRender2SphereMapImpl(panini, b, width, height, params, kPanini, rotate);
    if (e.code_ != kOk) return e;
    MmEnsure<cv::Vec3f>(map, height, width, CV_32FC3);
    // The mix is taken component by component and not scaled back to unit length: halfway between
    // two directions 90 degrees apart, the vector is about 0.71 long.
    cv::addWeighted(a, 1.0 - params.paniniWeight, b, params.paniniWeight, 0.0, map);
    return MmOk();
  }
  if (params.projectionType == kStereographic) {
    return CalcRender2SphereMapImpl(stereo, map, width, height, params, params.projectionType, rotate);
  }
  if (params.projectionType == kPanini) {
    return CalcRender2SphereMapImpl(panini, map, width, height, params, params.projectionType, rotate);
  }
  return MmOk();
}

// Works in place as well: when out is sphereMap itself, MmEnsure keeps the buffer, and each vector
// is copied before it is turned and written back. RotateSphereCoord gets true as its last argument
// here and false in MmPixelRay, so the two calls are not interchangeable.
aError MapMakerRender::RotateRender2SphereMap(const cv::Mat& sphereMap, const cv::Mat& rotation, cv::Mat& out) {
  if (sphereMap.empty() || rotation.empty()) return MmInvalid();
  if (sphereMap.type() != CV_32FC3 || !MmIsRotation(rotation)) return MmInvalid();
  MmEnsure<cv::Vec3f>(out, sphereMap.rows, sphereMap.cols, CV_32FC3);
  for (int r = 0; r < sphereMap.rows; ++r) {
    const cv::Vec3f* in = sphereMap.ptr<cv::Vec3f>(r);
    cv::Vec3f* o = out.ptr<cv::Vec3f>(r);
    for (int c = 0; c < sphereMap.cols; ++c) {
      cv::Vec3f v = in[c];
      RotateSphereCoord(rotation, v, true);
      o[c] = v;
    }
  }
  return MmOk();
}

aError MapMakerRender::InitPano2SphereMap(int width, int height) {
  // The table depends on nothing but its size, so a matching size is enough to reuse it. It is
  // replaced after success alone, which keeps the former table when a size is refused.
  if (pano2sphere_map_.cols == width && pano2sphere_map_.rows == height) return MmOk();
  cv::Mat m;
  const aError e = CalcPano2SphereMap(m, width, height);
  if (e.code_ != kOk) {
    MM_LOG_ERROR("InitPano2SphereMap") << "vxc: " << e;
    return e;
  }
  pano2sphere_map_ = m;
  return MmOk();
}

// Builds the direction of every panorama pixel, with z towards the first row. Rows divide by
// height - 1 so that both poles have a row of their own, which is why a height of 1 is refused.
// Columns divide by width, since column 0 and a column numbered width would be the same meridian.
aError MapMakerRender::CalcPano2SphereMap(cv::Mat& map, int width, int height) {
  if (width <= 0 || height <= 1) {
    static const char* kCheck = "map_width <= 0 || map_height <= 1";
    MM_LOG_ERROR("CalcPano2SphereMap") << "vxc: " << "CalcPano2SphereMap" << ": " << kCheck;
    return MmInvalid(kCheck);
  }
  MmEnsure<cv::Vec3f>(map, height, width, CV_32FC3);
  tbb::parallel_for(0, height, [&](int r) {
    const float theta = static_cast<float>(r * kMmPi / (height - 1));
    const float st = std::sin(theta), ct = std::cos(theta);
    cv::Vec3f* out = map.ptr<cv::Vec3f>(r);
    for (int c = 0; c < width; ++c) {
      // The angle falls as the column rises. With width 4, column 1 has phi = 270 degrees, and on
      // the equator its direction is (0, -1, 0).
      const float phi = kMmTwoPi - kMmTwoPi * static_cast<float>(c) / static_cast<float>(width);
      out[c] = cv::Vec3f(st * std::cos(phi), st * std::sin(phi), ct);
    }
  });
  return MmOk();
}

namespace {

// The corners and weights of one bilinear read (Slerp's, for a point in
// pixels, wrapping columns and clamped rows), worked out once and used for
// every map of one size.
struct MmTaps {
  // In the weight names the first digit is the row and the second the column: w01 belongs to (y0,
  // x1) and w10 to (y1, x0). The four weights add up to 1 apart from rounding.
  int x0, x1, y0, y1;
  float w00, w01, w10, w11;
};

// a and b are the shares of the first column and the first row. For x = 10.25 and y = 4.5: a =
// 0.75, b = 0.5, so w00 = 0.375, w01 = 0.125, w10 = 0.375 and w11 = 0.125. MmFusedRowAvx2 repeats
// these operations in this order, so rearranging one of the two alone can change the last bits.
inline MmTaps MmTapsAt(int cols, int rows, float x, float y) {
  using namespace slerp_detail;
  x = SlerpAxis(x, static_cast<float>(cols), true);
  y = SlerpAxis(y, static_cast<float>(rows), false);
  MmTaps t;
  t.x0 = static_cast<int>(x);
  t.y0 = static_cast<int>(y);
  t.x1 = SlerpSecond(t.x0, cols, true);
  t.y1 = SlerpSecond(t.y0, rows, false);
  const float a = static_cast<float>(t.x0) + (1.f - x);
  const float b = static_cast<float>(t.y0) + (1.f - y);
  const float ab = a * b;
  t.w00 = ab;
  t.w01 = b - ab;
  t.w10 = a - ab;
  t.w11 = ((1.f - a) - b) + ab;
  return t;
}

// Slerp's blend of a lens map at those taps, corners holding the miss
// marker left out.
inline cv::Vec2f MmLensAt(const cv::Mat& m, const MmTaps& t, const cv::Vec2f& invalid) {
  const cv::Vec2f* r0 = m.ptr<cv::Vec2f>(t.y0);
  const cv::Vec2f* r1 = m.ptr<cv::Vec2f>(t.y1);
  const cv::Vec2f &p00 = r0[t.x0], &p01 = r0[t.x1], &p10 = r1[t.x0], &p11 = r1[t.x1];
  float w00 = t.w00, w01 = t.w01, w10 = t.w10, w11 = t.w11;
  if (slerp_detail::SlerpEqual(p00, invalid)) w00 = 0.f;
  if (slerp_detail::SlerpEqual(p01, invalid)) w01 = 0.f;
  if (slerp_detail::SlerpEqual(p10, invalid)) w10 = 0.f;
  if (slerp_detail::SlerpEqual(p11, invalid)) w11 = 0.f;
  // Leaving a corner out lowers the sum, and the division below brings the rest back to full
  // weight. If the corner with weight 0.125 is the marker, s is 0.875 and the remaining three are
  // divided by that.
  const float s = ((w00 + w01) + w10) + w11;
  // Covers the case of four marker corners and also a marker corner that carries all the weight,
  // such as a read exactly on a marked pixel. Without it the division would be 0 / 0.
  if (s == 0.f) return invalid;
  cv::Vec2f v;
  for (int c = 0; c < 2; ++c) v[c] = ((w00 * p00[c] + w01 * p01[c]) + w10 * p10[c]) + w11 * p11[c];
  // A division by exactly 1 changes nothing (each channel divided, as the
  // sampler does: cv::Vec's /= multiplies by a reciprocal instead).
  if (s != 1.f) {
    v[0] = v[0] / s;
    v[1] = v[1] / s;
  }
  return v;
}

// Alphas have no marker, so all four corners count and no division is needed. The order of the
// additions is the one MmFusedRowAvx2 uses.
inline float MmAlphaAt(const cv::Mat& m, const MmTaps& t) {
  const float* r0 = m.ptr<float>(t.y0);
  const float* r1 = m.ptr<float>(t.y1);
  return ((t.w00 * r0[t.x0] + t.w01 * r0[t.x1]) + t.w10 * r1[t.x0]) + t.w11 * r1[t.x1];
}

// One set of taps serves every map of a kind, so all must share the first map's size as well as
// the type. An empty list gives false, and maps[0] is not touched in that case.
bool MmAllOf(const std::vector<cv::Mat>& maps, int type) {
  for (const cv::Mat& m : maps) {
    if (m.empty() || m.type() != type || m.dims != 2 || m.size() != maps[0].size()) return false;
  }
  return !maps.empty();
}

#if defined(__x86_64__)
// The processor is asked once; the static is initialised on first use, which C++ guarantees to
// happen once even with several threads.
bool MmHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Two lens maps and two alphas of one size, read eight window pixels at a
// time: the taps, blends and divisions of MmTapsAt, MmLensAt and MmAlphaAt
// lane by lane, in the same order and without fused multiply-adds, so the
// same bits. A group of eight with a pixel the scalar code treats apart
// (past the poles, not a position, a column to wrap) is left to the caller,
// which the returned flags name (bit g for group g of the row's groups).
struct MmVecMaps {
  // lens and alpha point at the first element of each map. One cols, rows, sx and sy serve both
  // kinds, so the alphas must have the lens maps' size, while the row steps of the two kinds may
  // differ. sx and sy turn fractions into pixels: the column count and the row count less one.
  const float* lens[2];
  const float* alpha[2];
  int lensStep, alphaStep;  // in Vec2f and in floats
  int cols, rows;
  float sx, sy;
  cv::Vec2f invalid;
};

__attribute__((target("avx2"), always_inline)) inline __m256 MmMissAvx2(__m256 p, __m256 inv) {
  const __m256 e = _mm256_cmp_ps(p, inv, _CMP_EQ_OQ);
  // The permute swaps the two floats of each pair, so after the AND both lanes are set just when
  // both components equal the marker. A pair that matches in its first float alone gives (1, 0)
  // and (0, 1), which combine to nothing.
  return _mm256_and_ps(e, _mm256_permute_ps(e, 0xB1));
}

// Eight floats at the element indices `j` of `base`, one load each: on
// processors whose gather instruction runs as microcode, single loads put
// together are several times faster, and they move the same bits.
__attribute__((target("avx2"), always_inline)) inline __m256 MmLoad8Avx2(const float* base, __m256i j) {
  alignas(32) int32_t k[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(k), j);
  const __m128 lo = _mm_setr_ps(base[k[0]], base[k[1]], base[k[2]], base[k[3]]);
  const __m128 hi = _mm_setr_ps(base[k[4]], base[k[5]], base[k[6]], base[k[7]]);
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// Four pairs of floats (four lens map positions) at the pair indices `i`
// of `base`, each pair one 64-bit load.
__attribute__((target("avx2"), always_inline)) inline __m256 MmLoadPairs4Avx2(const double* base, __m128i i) {
  alignas(16) int32_t k[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(k), i);
  // The doubles merely carry the bits of two floats. No arithmetic is done on them, so the index
  // counts pairs and the values arrive unchanged.
  const __m128d lo = _mm_loadh_pd(_mm_load_sd(base + k[0]), base + k[1]);
  const __m128d hi = _mm_loadh_pd(_mm_load_sd(base + k[2]), base + k[3]);
  return _mm256_castpd_ps(_mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1));
}

// One half (four pixels) of a lens map's blend: corners read as pairs of
// floats, the pixel weights spread over both components.
__attribute__((target("avx2"), always_inline)) inline __m256 MmLensHalfAvx2(const double* base, __m128i i00,
                                                                            __m128i i01, __m128i i10, __m128i i11,
                                                                            __m256 w00, __m256 w01, __m256 w10,
                                                                            __m256 w11, __m256 inv) {
  const __m256 p00 = MmLoadPairs4Avx2(base, i00);
  const __m256 p01 = MmLoadPairs4Avx2(base, i01);
  const __m256 p10 = MmLoadPairs4Avx2(base, i10);
  const __m256 p11 = MmLoadPairs4Avx2(base, i11);
  // A corner holding the miss marker in both components weighs nothing.
  w00 = _mm256_andnot_ps(MmMissAvx2(p00, inv), w00);
  w01 = _mm256_andnot_ps(MmMissAvx2(p01, inv), w01);
  w10 = _mm256_andnot_ps(MmMissAvx2(p10, inv), w10);
  w11 = _mm256_andnot_ps(MmMissAvx2(p11, inv), w11);
  const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(w00, w01), w10), w11);
  __m256 v = _mm256_add_ps(_mm256_mul_ps(w00, p00), _mm256_mul_ps(w01, p01));
  v = _mm256_add_ps(v, _mm256_mul_ps(w10, p10));
  v = _mm256_add_ps(v, _mm256_mul_ps(w11, p11));
  const __m256 one = _mm256_set1_ps(1.f);
  // The order of these two selections matters. Where the sum is 0 the division yields NaN, and the
  // last line replaces that with the marker. Where the sum is exactly 1 the undivided value is
  // kept, as in MmLensAt.
  v = _mm256_blendv_ps(v, _mm256_div_ps(v, sum), _mm256_cmp_ps(sum, one, _CMP_NEQ_UQ));
  return _mm256_blendv_ps(v, inv, _mm256_cmp_ps(sum, _mm256_setzero_ps(), _CMP_EQ_OQ));
}

// Handles at most 64 groups of eight pixels a call, since each group needs a bit in the returned
// word. Groups named in the result have not been written to any output, and pixels past the last
// full group are not touched either; the caller has to fill both.
__attribute__((target("avx2"))) uint64_t MmFusedRowAvx2(const MmVecMaps& M, const cv::Vec2f* m, int W,
                                                        cv::Vec2f* out0, cv::Vec2f* out1, float* a0, float* a1) {
  uint64_t left = 0;
  const __m256 one = _mm256_set1_ps(1.f), zero = _mm256_setzero_ps();
  const __m256 fcols = _mm256_set1_ps(static_cast<float>(M.cols));
  const __m256 lastY = _mm256_set1_ps(static_cast<float>(M.rows) - 1.f);
  const __m256 vsx = _mm256_set1_ps(M.sx), vsy = _mm256_set1_ps(M.sy);
  const __m256i icols = _mm256_set1_epi32(M.cols), lastCol = _mm256_set1_epi32(M.cols - 1);
  const __m256i lastRow = _mm256_set1_epi32(M.rows - 1), ione = _mm256_set1_epi32(1);
  const __m256i lstep = _mm256_set1_epi32(M.lensStep), astep = _mm256_set1_epi32(M.alphaStep);
  const __m256 inv = _mm256_setr_ps(M.invalid[0], M.invalid[1], M.invalid[0], M.invalid[1], M.invalid[0],
                                    M.invalid[1], M.invalid[0], M.invalid[1]);
  const __m256i lowDup = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), highDup = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  const int groups = std::min(W / 8, 64);
  for (int g = 0; g < groups; ++g) {
    const int x = g * 8;
    const float* pf = reinterpret_cast<const float*>(m + x);
    const __m256 lo = _mm256_loadu_ps(pf), hi = _mm256_loadu_ps(pf + 8);
    // Splits eight interleaved (u, v) pairs into one register of u and one of v. The shuffle works
    // within 128-bit halves and gives u0 u1 u4 u5 | u2 u3 u6 u7; the permute 0xD8 swaps the middle
    // pairs to put them in order.
    const __m256 u = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
    const __m256 v = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
    const __m256 X = _mm256_mul_ps(u, vsx);
    // A position, inside the poles, on a column that needs no wrap.
    const __m256 ok = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(_mm256_mul_ps(u, zero), zero, _CMP_EQ_OQ),
                      _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GE_OQ), _mm256_cmp_ps(v, one, _CMP_LE_OQ))),
        _mm256_and_ps(_mm256_cmp_ps(X, zero, _CMP_GE_OQ), _mm256_cmp_ps(X, fcols, _CMP_LT_OQ)));
    // u * 0 is NaN for an infinite or NaN u, so the comparison with 0 fails for both. A u of
    // exactly 1 gives X = cols, which is not below fcols and would need a wrap. One such lane is
    // enough to hand the whole group back.
    if (_mm256_movemask_ps(ok) != 0xFF) {
      left |= uint64_t{1} << g;
      continue;
    }
    __m256 Y = _mm256_mul_ps(v, vsy);
    Y = _mm256_max_ps(_mm256_min_ps(Y, lastY), zero);
    // Truncation equals rounding down here, because X and Y are known not to be negative.
    const __m256i x0 = _mm256_cvttps_epi32(X), y0 = _mm256_cvttps_epi32(Y);
    __m256i x1 = _mm256_add_epi32(x0, ione);
    // The right neighbour of the last column is column 0: with 100 columns, x0 = 99 gives 100,
    // which exceeds 99 and has 100 taken off. Rows do not wrap, so the last row is its own lower
    // neighbour.
    x1 = _mm256_sub_epi32(x1, _mm256_and_si256(_mm256_cmpgt_epi32(x1, lastCol), icols));
    x1 = _mm256_max_epi32(_mm256_min_epi32(x1, lastCol), _mm256_setzero_si256());
    const __m256i y1 = _mm256_max_epi32(_mm256_min_epi32(_mm256_add_epi32(y0, ione), lastRow), _mm256_setzero_si256());
    const __m256 a = _mm256_add_ps(_mm256_cvtepi32_ps(x0), _mm256_sub_ps(one, X));
    const __m256 b = _mm256_add_ps(_mm256_cvtepi32_ps(y0), _mm256_sub_ps(one, Y));
    const __m256 ab = _mm256_mul_ps(a, b);
    const __m256 w00 = ab, w01 = _mm256_sub_ps(b, ab), w10 = _mm256_sub_ps(a, ab);
    const __m256 w11 = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(one, a), b), ab);
    // Alphas: eight lanes.
    const __m256i r0 = _mm256_mullo_epi32(y0, astep), r1 = _mm256_mullo_epi32(y1, astep);
    // Element indices are row * step + column in 32-bit lanes. They cannot overflow because
    // CalcRenderLensMapsFused takes this path just when rows times step stays below 2147483647.
    const __m256i j00 = _mm256_add_epi32(r0, x0), j01 = _mm256_add_epi32(r0, x1), j10 = _mm256_add_epi32(r1, x0),
                  j11 = _mm256_add_epi32(r1, x1);
    float* aout[2] = {a0 + x, a1 + x};
    for (int k = 0; k < 2; ++k) {
      const float* A = M.alpha[k];
      __m256 s = _mm256_add_ps(_mm256_mul_ps(w00, MmLoad8Avx2(A, j00)), _mm256_mul_ps(w01, MmLoad8Avx2(A, j01)));
      s = _mm256_add_ps(s, _mm256_mul_ps(w10, MmLoad8Avx2(A, j10)));
      s = _mm256_add_ps(s, _mm256_mul_ps(w11, MmLoad8Avx2(A, j11)));
      _mm256_storeu_ps(aout[k], s);
    }
    // Lens maps: four pixels a half, each position one pair of floats.
    const __m256i q0 = _mm256_mullo_epi32(y0, lstep), q1 = _mm256_mullo_epi32(y1, lstep);
    const __m256i i00 = _mm256_add_epi32(q0, x0), i01 = _mm256_add_epi32(q0, x1), i10 = _mm256_add_epi32(q1, x0),
                  i11 = _mm256_add_epi32(q1, x1);
    // A lens position is two floats, so each pixel's weight is needed twice in a row. lowDup turns
    // w0..w7 into w0 w0 w1 w1 w2 w2 w3 w3 for the first four pixels, highDup does the same for the
    // last four, and h00 to h11 split the corner indices the same way.
    const __m256 d00[2] = {_mm256_permutevar8x32_ps(w00, lowDup), _mm256_permutevar8x32_ps(w00, highDup)};
    const __m256 d01[2] = {_mm256_permutevar8x32_ps(w01, lowDup), _mm256_permutevar8x32_ps(w01, highDup)};
    const __m256 d10[2] = {_mm256_permutevar8x32_ps(w10, lowDup), _mm256_permutevar8x32_ps(w10, highDup)};
    const __m256 d11[2] = {_mm256_permutevar8x32_ps(w11, lowDup), _mm256_permutevar8x32_ps(w11, highDup)};
    const __m128i h00[2] = {_mm256_castsi256_si128(i00), _mm256_extracti128_si256(i00, 1)};
    const __m128i h01[2] = {_mm256_castsi256_si128(i01), _mm256_extracti128_si256(i01, 1)};
    const __m128i h10[2] = {_mm256_castsi256_si128(i10), _mm256_extracti128_si256(i10, 1)};
    const __m128i h11[2] = {_mm256_castsi256_si128(i11), _mm256_extracti128_si256(i11, 1)};
    cv::Vec2f* mout[2] = {out0 + x, out1 + x};
    for (int k = 0; k < 2; ++k) {
      const double* base = reinterpret_cast<const double*>(M.lens[k]);
      for (int h = 0; h < 2; ++h) {
        const __m256 r = MmLensHalfAvx2(base, h00[h], h01[h], h10[h], h11[h], d00[h], d01[h], d10[h], d11[h], inv);
        _mm256_storeu_ps(reinterpret_cast<float*>(mout[k] + 4 * h), r);
      }
    }
  }
  return left;
}
#endif

}  // namespace

// The lens maps and the alphas of a window in one pass over the render map:
// what CalcRender2FisheyeMap and CalcRenderAlpha make with the panorama
// remap (normalised render map, no rotation, outputs of the render map's
// size), to the bit, with the read position of each map size worked out
// once per window pixel. False when the inputs are not of that form; the
// per-map path then does the work (and reports what it refuses).
bool MapMakerRender::CalcRenderLensMapsFused(const std::vector<cv::Mat>& lensMaps,
                                             const std::vector<cv::Mat>& panoAlphas, std::vector<cv::Mat>& outMaps,
                                             std::vector<cv::Mat>& outAlphas, int alphaWidth, int alphaHeight) {
  const cv::Mat& renderMap = render2pano_map_;
  // With directions, pixel positions or a rotation, the read position is no longer the stored
  // fraction times the map size, and that product is all this pass computes.
  if (use_render2sphere_map_ || !render2pano_map_normalized_ || !render_params_.rotation.empty()) return false;
  if (renderMap.empty() || renderMap.type() != CV_32FC2 || renderMap.dims != 2 || renderMap.cols <= 1) return false;
  if (!MmAllOf(lensMaps, CV_32FC2) || !MmAllOf(panoAlphas, CV_32FC1)) return false;
  // One loop over the render map writes lens maps and alphas together, so both outputs must have
  // its size.
  if (alphaWidth != renderMap.cols || alphaHeight != renderMap.rows) return false;
  const int W = renderMap.cols, H = renderMap.rows;
  // The outputs are resized after the last refusal, so returning false leaves them as they were.
  outMaps.resize(lensMaps.size());
  for (cv::Mat& m : outMaps) MmEnsure<cv::Vec2f>(m, H, W, CV_32FC2);
  outAlphas.resize(panoAlphas.size());
  for (cv::Mat& m : outAlphas) MmEnsure<float>(m, H, W, CV_32FC1);
  const cv::Vec2f invalid = invalid_map_value_;
  const int lc = lensMaps[0].cols, lr = lensMaps[0].rows, ac = panoAlphas[0].cols, ar = panoAlphas[0].rows;
  // Columns scale by the full count because they wrap, rows by the count less one because both
  // poles have a row. In a lens map of 100 x 51 the position (0.25, 0.5) reads column 25, row 25.
  // CalcRender2FisheyeMap and CalcRenderAlpha pass the same scale to the remap.
  const float lsx = static_cast<float>(lc), lsy = static_cast<float>(lr - 1);
  const float asx = static_cast<float>(ac), asy = static_cast<float>(ar - 1);
  const size_t nl = lensMaps.size(), na = panoAlphas.size();
  const bool sameSize = ac == lc && ar == lr;
#if defined(__x86_64__)
  // Two lenses and two alphas of the lens maps' size: eight pixels at a
  // time where the processor has AVX2 and every index fits 32 bits.
  MmVecMaps vm{};
  bool vector = MmHasAvx2() && nl == 2 && na == 2 && sameSize;
  if (vector) {
    for (int k = 0; k < 2; ++k) {
      const cv::Mat& L = lensMaps[static_cast<size_t>(k)];
      const cv::Mat& A = panoAlphas[static_cast<size_t>(k)];
      // The vector code has one step for both lens maps and one for both alphas, counted in whole
      // elements, so the steps must divide evenly and agree. The size limit is computed in double
      // so that the check itself cannot overflow.
      vector = vector && L.step[0] % sizeof(cv::Vec2f) == 0 && A.step[0] % sizeof(float) == 0 &&
               L.step[0] == lensMaps[0].step[0] && A.step[0] == panoAlphas[0].step[0] &&
               static_cast<double>(L.rows) * static_cast<double>(L.step[0] / sizeof(cv::Vec2f)) < 2147483647.0 &&
               static_cast<double>(A.rows) * static_cast<double>(A.step[0] / sizeof(float)) < 2147483647.0;
      vm.lens[k] = L.ptr<float>(0);
      vm.alpha[k] = A.ptr<float>(0);
    }
    vm.lensStep = static_cast<int>(lensMaps[0].step[0] / sizeof(cv::Vec2f));
    vm.alphaStep = static_cast<int>(panoAlphas[0].step[0] / sizeof(float));
    vm.cols = lc;
    vm.rows = lr;
    vm.sx = lsx;
    vm.sy = lsy;
    vm.invalid = invalid;
  }
#endif
  tbb::parallel_for(0, H, [&](int y) {
    const cv::Vec2f* m = renderMap.ptr<cv::Vec2f>(y);
    std::vector<cv::Vec2f*> mapRows(nl);
    std::vector<float*> alphaRows(na);
    for (size_t i = 0; i < nl; ++i) mapRows[i] = outMaps[i].ptr<cv::Vec2f>(y);
    for (size_t i = 0; i < na; ++i) alphaRows[i] = outAlphas[i].ptr<float>(y);
    auto pixel = [&](int x) __attribute__((always_inline)) {
      // The range test on the second coordinate is written as a negation so that NaN fails it too.
      // The first coordinate just has to be finite, since columns wrap.
      const cv::Vec2f p = m[x];
      // Past the poles, or not a position: no lens and no weight.
      if (!std::isfinite(p[0]) || !(p[1] >= 0.f && p[1] <= 1.f)) {
        for (size_t i = 0; i < nl; ++i) mapRows[i][x] = invalid;
        for (size_t i = 0; i < na; ++i) alphaRows[i][x] = 0.f;
        return;
      }
      const MmTaps lt = MmTapsAt(lc, lr, p[0] * lsx, p[1] * lsy);
      for (size_t i = 0; i < nl; ++i) mapRows[i][x] = MmLensAt(lensMaps[i], lt, invalid);
      // When the alphas have the lens maps' size the taps are the same, so they are worked out
      // once for the pixel.
      const MmTaps at = sameSize ? lt : MmTapsAt(ac, ar, p[0] * asx, p[1] * asy);
      for (size_t i = 0; i < na; ++i) alphaRows[i][x] = MmAlphaAt(panoAlphas[i], at);
    };
    int from = 0;
#if defined(__x86_64__)
    if (vector) {
      // Up to 64 groups of eight a call; the groups it leaves are taken
      // pixel by pixel.
      while (from + 8 <= W) {
        // With W = 1000 the first call takes 64 groups, 512 pixels, and the second the remaining
        // 61 groups, 488 pixels. With W = 1003 the last three pixels go to the scalar loop at the
        // end of the row.
        const int span = std::min((W - from) / 8, 64) * 8;
        const uint64_t left = MmFusedRowAvx2(vm, m + from, span, mapRows[0] + from, mapRows[1] + from,
                                             alphaRows[0] + from, alphaRows[1] + from);
        for (int g = 0; g < span / 8; ++g) {
          // A clear bit means that the group is already written. A set bit means that none of its
          // eight pixels is, including those that were not the cause.
          if (!(left & (uint64_t{1} << g))) continue;
          for (int x = from + 8 * g; x < from + 8 * g + 8; ++x) pixel(x);
        }
        from += span;
      }
    }
#endif
    // Does the tail of a row after the vector part, or the whole row when the vector path is not
    // in use, because from is then still 0.
    for (int x = from; x < W; ++x) pixel(x);
  });
  return true;
}

// ---- what the last window maps were made from ----

namespace {

// Reads are tracked in blocks of this many pixels a side, so a few pixels too many are kept and
// compared in exchange for short run lists. MmReadBlocks4Avx2 divides by it with a shift of 4,
// which its static_assert guards.
constexpr int kMmReadBlock = 16;

// Whether two matrices hold the same bytes (a 0 and a -0, or two NaNs of
// other bits, count as different: the maps are then made again).
bool MmSameBytes(const cv::Mat& a, const cv::Mat& b) {
  // Two empty matrices are equal whatever their type or shape.
  if (a.empty() && b.empty()) return true;
  if (a.dims != b.dims || a.rows != b.rows || a.cols != b.cols || a.type() != b.type()) return false;
  if (a.empty()) return true;
  if (a.dims != 2) return false;
  // The length is that of the pixels in a row, without padding, and rows are compared one by one,
  // so two matrices with different steps can still be equal.
  const size_t bytes = static_cast<size_t>(a.cols) * a.elemSize();
  // The flag lets other tasks stop early; relaxed order is enough, because the result is read
  // after parallel_for has joined them.
  std::atomic<bool> same{true};
  tbb::parallel_for(tbb::blocked_range<int>(0, a.rows, 32), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      if (!same.load(std::memory_order_relaxed)) return;
      if (std::memcmp(a.ptr(y), b.ptr(y), bytes) != 0) same.store(false, std::memory_order_relaxed);
    }
  });
  return same.load();
}

// The blocks of a cols x rows panorama map that bilinear reads at the
// render map's normalised positions can touch (scale (cols, rows - 1),
// columns wrapping, rows clamped, one pixel of margin each side), as runs
// (row, first column, end column). False when a position is not a finite
// number of moderate size, whose read cannot be bounded this way.
#if defined(__x86_64__)
// Four render map positions at once: their 16-pixel blocks (first and last
// column block, first and last row block) where all four read away from
// the panorama's edges, so that no column wraps and no row is clamped.
// False when one of them does not (or is not a finite position of moderate
// size); the caller then takes the four one by one.
__attribute__((target("avx2"))) bool MmReadBlocks4Avx2(const float* p, double sx, double sy, int cols, int rows,
                                                       int32_t* bx0, int32_t* bx1, int32_t* by0, int32_t* by1) {
  const __m256 lo = _mm256_loadu_ps(p);  // x0 y0 x1 y1 x2 y2 x3 y3
  const __m256 xy = _mm256_castpd_ps(_mm256_permute4x64_pd(
      _mm256_castps_pd(_mm256_permute_ps(lo, _MM_SHUFFLE(3, 1, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
  // Within each half x x y y, then the pairs put in order: x0 x1 x2 x3 | y0 y1 y2 y3.
  const __m128 xs = _mm256_castps256_ps128(xy), ys = _mm256_extractf128_ps(xy, 1);
  const __m256d fx = _mm256_mul_pd(_mm256_cvtps_pd(xs), _mm256_set1_pd(sx));
  const __m256d fy = _mm256_mul_pd(_mm256_cvtps_pd(ys), _mm256_set1_pd(sy));
  // Inside [1, cols - 3] and [1, rows - 3] after the floor (NaN fails).
  const __m256d ffx = _mm256_floor_pd(fx), ffy = _mm256_floor_pd(fy);
  // A bilinear read with its margin covers columns x - 1 to x + 2. With 100 columns the largest x
  // let through is 97, which reads 96 to 99 and so stays inside.
  const __m256d okx = _mm256_and_pd(_mm256_cmp_pd(ffx, _mm256_set1_pd(1.0), _CMP_GE_OQ),
                                    _mm256_cmp_pd(ffx, _mm256_set1_pd(static_cast<double>(cols) - 3.0), _CMP_LE_OQ));
  const __m256d oky = _mm256_and_pd(_mm256_cmp_pd(ffy, _mm256_set1_pd(1.0), _CMP_GE_OQ),
                                    _mm256_cmp_pd(ffy, _mm256_set1_pd(static_cast<double>(rows) - 3.0), _CMP_LE_OQ));
  if (_mm256_movemask_pd(_mm256_and_pd(okx, oky)) != 0xF) return false;
  const __m128i xi = _mm256_cvttpd_epi32(ffx), yi = _mm256_cvttpd_epi32(ffy);
  const __m128i one = _mm_set1_epi32(1), two = _mm_set1_epi32(2);
  static_assert(kMmReadBlock == 16, "blocks of 16 pixels");
  // Four neighbouring pixels inside the panorama touch at most two blocks along an axis, so the
  // first and the last name them all. x = 31 covers 30 to 33, which gives blocks 1 and 2.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bx0), _mm_srai_epi32(_mm_sub_epi32(xi, one), 4));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bx1), _mm_srai_epi32(_mm_add_epi32(xi, two), 4));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(by0), _mm_srai_epi32(_mm_sub_epi32(yi, one), 4));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(by1), _mm_srai_epi32(_mm_add_epi32(yi, two), 4));
  return true;
}

bool MmReadHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// Marks the touched blocks in parallel, merges the marks and turns them into runs of columns per
// row. RememberMade uses the result to keep just the input values a window depends on. On false,
// runs is empty and the caller has to treat the whole map as read.
bool MmReadRuns(const cv::Mat& renderMap, int cols, int rows, std::vector<cv::Vec3i>& runs) {
  runs.clear();
  if (cols <= 0 || rows <= 0 || renderMap.type() != CV_32FC2 || renderMap.dims != 2) return false;
  // Rounded up so that a partial block at the right or bottom edge counts: 100 columns make 7
  // blocks.
  const int bw = (cols + kMmReadBlock - 1) / kMmReadBlock, bh = (rows + kMmReadBlock - 1) / kMmReadBlock;
  const double sx = cols, sy = rows - 1;
  const size_t blocks = static_cast<size_t>(bw) * static_cast<size_t>(bh);
  // Each thread marks a table of its own, which avoids shared writes; the tables are combined with
  // OR once the loop is done.
  tbb::combinable<std::vector<uchar>> marks([blocks] { return std::vector<uchar>(blocks, 0); });
  std::atomic<bool> bounded{true};
  tbb::parallel_for(tbb::blocked_range<int>(0, renderMap.rows, 8), [&](const tbb::blocked_range<int>& r) {
    // Locals, so that the byte stores into the marks cannot make the
    // compiler read the map's header and the marks' address again.
    uchar* const m = marks.local().data();
    const int W = renderMap.cols;
    const int64_t ncols = cols;
    auto wrap = [ncols](int64_t v) {
      // Most columns need no wrap, and no division to find it.
      if (v >= 0 && v < ncols) return static_cast<int>(v) / kMmReadBlock;
      // The remainder of a negative number is negative or zero in C++, so the width is added back:
      // with 100 columns, column -1 becomes 99 and falls into block 6.
      v %= ncols;
      return static_cast<int>(v < 0 ? v + ncols : v) / kMmReadBlock;
    };
    auto clampRow = [rows](int64_t v) {
      return static_cast<int>(v < 0 ? 0 : (v >= rows ? rows - 1 : v)) / kMmReadBlock;
    };
    int64_t last = -1;
    auto mark = [&](int bx0, int bx1, int by0, int by1) __attribute__((always_inline)) {
      // Packs the four block numbers into one number that differs for each combination.
      // Neighbouring window pixels often read the same blocks, and comparing with the last key
      // saves writing the same marks again.
      const int64_t key = ((static_cast<int64_t>(by0) * bh + by1) * bw + bx0) * bw + bx1;
      if (key == last) return;
      last = key;
      m[static_cast<size_t>(by0) * bw + bx0] = 1;
      m[static_cast<size_t>(by0) * bw + bx1] = 1;
      m[static_cast<size_t>(by1) * bw + bx0] = 1;
      m[static_cast<size_t>(by1) * bw + bx1] = 1;
    };
#if defined(__x86_64__)
    const bool four = MmReadHasAvx2();
#else
    const bool four = false;
#endif
    for (int y = r.begin(); y < r.end(); ++y) {
      const cv::Vec2f* p = renderMap.ptr<cv::Vec2f>(y);
      for (int x = 0; x < W; ++x) {
#if defined(__x86_64__)
        // Four positions at a time away from the panorama's edges.
        if (four && x + 4 <= W) {
          int32_t bx0[4], bx1[4], by0[4], by1[4];
          if (MmReadBlocks4Avx2(reinterpret_cast<const float*>(p + x), sx, sy, cols, rows, bx0, bx1, by0, by1)) {
            for (int k = 0; k < 4; ++k) mark(bx0[k], bx1[k], by0[k], by1[k]);
            // Together with the loop's own ++x this moves on by the four positions just marked.
            x += 3;
            continue;
          }
        }
#endif
        const double fx = static_cast<double>(p[x][0]) * sx, fy = static_cast<double>(p[x][1]) * sy;
        // Written as a negation so that NaN is caught as well. The limit also keeps the casts to
        // int64_t below within range.
        if (!(std::fabs(fx) < 1e6) || !(std::fabs(fy) < 1e6)) {
          bounded.store(false, std::memory_order_relaxed);
          return;
        }
        int64_t xi = static_cast<int64_t>(fx), yi = static_cast<int64_t>(fy);
        // The cast truncates towards zero, so negative positions need one step down to be rounded
        // down: -0.25 becomes 0 and then -1.
        if (fx < static_cast<double>(xi)) --xi;
        if (fy < static_cast<double>(yi)) --yi;
        mark(wrap(xi - 1), wrap(xi + 2), clampRow(yi - 1), clampRow(yi + 2));
      }
    }
  });
  if (!bounded.load()) return false;
  std::vector<uchar> all(blocks, 0);
  marks.combine_each([&all](const std::vector<uchar>& m) {
    for (size_t i = 0; i < m.size(); ++i) all[i] |= m[i];
  });
  for (int by = 0; by < bh; ++by) {
    const uchar* row = all.data() + static_cast<size_t>(by) * bw;
    for (int bx = 0; bx < bw;) {
      if (!row[bx]) {
        ++bx;
        continue;
      }
      // Joins neighbouring marked blocks into one run and repeats it for each pixel row of the
      // block row. With 100 columns, blocks 1 and 2 of the first block row give (y, 16, 48) for y
      // = 0 to 15. The runs do not overlap, which lets RememberMade copy them in parallel.
      int end = bx;
      while (end < bw && row[end]) ++end;
      const int x0 = bx * kMmReadBlock, x1 = std::min(cols, end * kMmReadBlock);
      for (int y = by * kMmReadBlock; y < std::min(rows, (by + 1) * kMmReadBlock); ++y) runs.emplace_back(y, x0, x1);
      bx = end;
    }
  }
  return true;
}

}  // namespace

void MapMakerRevisions::SetRender2PanoMap(MapMakerRender& maker, const cv::Mat& map, bool normalized,
                                          uint64_t revision) {
  maker.SetRender2PanoMap(map, normalized);
  // Has to come second, because MapMakerRender::SetRender2PanoMap resets the number to 0. A
  // nonzero number is a promise by the caller: SameAsMade then compares the matrix header and not
  // the values, so changed values need a new number.
  maker.render2pano_revision_ = revision;
}

bool MapMakerRevisions::ReadRuns(const cv::Mat& renderMap, int cols, int rows, std::vector<cv::Vec3i>& runs) {
  return MmReadRuns(renderMap, cols, rows, runs);
}

// Hands over runs worked out beforehand, so that RememberMade need not scan the render map. They
// are taken as given when the number and the map size agree, so they must be what ReadRuns yields
// for that render map. Number 0 has no effect, because RememberMade asks for a nonzero one.
void MapMakerRevisions::SetKnownReadRuns(MapMakerRender& maker, uint64_t revision, int cols, int rows,
                                         const std::vector<cv::Vec3i>& runs) {
  maker.known_runs_.revision = revision;
  maker.known_runs_.cols = cols;
  maker.known_runs_.rows = rows;
  maker.known_runs_.runs = runs;
}

std::vector<const cv::Mat*> MapMakerRender::InputList(const std::vector<cv::Mat>& lensMaps,
                                                      const std::vector<cv::Mat>& panoAlphas,
                                                      const std::vector<std::vector<cv::Mat>>& panoColorGains) {
  // A null entry closes each list, so that maps moved from one list to
  // another are other inputs.
  std::vector<const cv::Mat*> list;
  // The list holds pointers into the caller's vectors and is good just while these are not
  // resized; CalcRenderMaps uses it within one call. Two lens maps, two alphas and one lens with
  // one gain give L L null A A null G null.
  for (const cv::Mat& m : lensMaps) list.push_back(&m);
  list.push_back(nullptr);
  for (const cv::Mat& m : panoAlphas) list.push_back(&m);
  list.push_back(nullptr);
  for (const std::vector<cv::Mat>& lens : panoColorGains) {
    for (const cv::Mat& m : lens) list.push_back(&m);
    list.push_back(nullptr);
  }
  return list;
}

std::vector<cv::Mat> MapMakerRender::OutputHeaders(const std::vector<cv::Mat>& outMaps,
                                                   const std::vector<cv::Mat>& outAlphas,
                                                   const std::vector<std::vector<cv::Mat>>& outColorGains) {
  // These copies are headers that share pixels with the outputs. Kept in made_, they also hold a
  // reference to buffers that cv::Mat allocated, so such an address cannot be given to another
  // matrix while SameAsMade still compares against it.
  std::vector<cv::Mat> list(outMaps.begin(), outMaps.end());
  list.push_back(cv::Mat());
  list.insert(list.end(), outAlphas.begin(), outAlphas.end());
  for (const std::vector<cv::Mat>& lens : outColorGains) {
    list.push_back(cv::Mat());
    list.insert(list.end(), lens.begin(), lens.end());
  }
  return list;
}

// Decides whether the outputs still hold what a new run would write. Settings, counts and headers
// come first because they cost little; the comparisons of pixel values come after them, and the
// first difference ends the check.
bool MapMakerRender::SameAsMade(const std::vector<const cv::Mat*>& inputs, const std::vector<cv::Mat>& outputs,
                                int alphaWidth, int alphaHeight) const {
  const MadeFrom& m = made_;
  if (!m.valid || m.sphere != use_render2sphere_map_ || m.normalized != render2pano_map_normalized_) return false;
  // Written as negated equality, so a marker containing NaN does not match itself and the maps are
  // made again on each call.
  if (!(m.invalid[0] == invalid_map_value_[0]) || !(m.invalid[1] == invalid_map_value_[1])) return false;
  if (m.alpha_width != alphaWidth || m.alpha_height != alphaHeight) return false;
  if (inputs.size() != m.shapes.size() || outputs.size() != m.outputs.size()) return false;
  if (m.revision == 0 && m.written.size() != outputs.size()) return false;
  // The outputs must still be the matrices the maps were written to.
  for (size_t i = 0; i < outputs.size(); ++i) {
    const cv::Mat &a = outputs[i], &b = m.outputs[i];
    if (a.data != b.data || a.dims != b.dims || a.rows != b.rows || a.cols != b.cols || a.type() != b.type())
      return false;
    if (a.dims == 2 && !a.empty() && a.step[0] != b.step[0]) return false;
  }
  // The caller of an unnumbered render map owns its outputs and may have
  // written into them since: they must still hold the maps as made.
  if (m.revision == 0) {
    for (size_t i = 0; i < outputs.size(); ++i) {
      if (!MmSameBytes(outputs[i], m.written[i])) return false;
    }
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!inputs[i]) {
      // A null separator was recorded as four times -1. A separator at another place means that a
      // map has moved to another list, even when the total count is the same.
      if (m.shapes[i] != cv::Vec4i(-1, -1, -1, -1)) return false;
      continue;
    }
    const cv::Mat& x = *inputs[i];
    if (cv::Vec4i(x.rows, x.cols, x.type(), x.dims) != m.shapes[i] || (x.dims > 2)) return false;
  }
  if (m.revision != 0 || render2pano_revision_ != 0) {
    // The same revision of the same matrix holds the same values.
    const cv::Mat &a = render2pano_map_, &b = m.render_map;
    // With a number, equal header fields and an equal number stand in for comparing the values.
    // Going from a numbered map to an unnumbered one, or back, fails here because the numbers
    // differ.
    if (m.revision != render2pano_revision_ || a.data != b.data || a.dims != b.dims || a.rows != b.rows ||
        a.cols != b.cols || a.type() != b.type() || (a.dims == 2 && !a.empty() && a.step[0] != b.step[0]))
      return false;
  } else if (!MmSameBytes(render2pano_map_, m.render_map)) {
    return false;
  }
  if (!MmSameBytes(render_params_.rotation, m.rotation)) return false;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Separators and empty inputs have no read set; their shape was already compared above.
    if (!inputs[i] || m.set_of[i] < 0) continue;
    const cv::Mat& x = *inputs[i];
    const ReadSet& set = m.sets[static_cast<size_t>(m.set_of[i])];
    const size_t es = x.elemSize();
    const uchar* kept = m.values[i].data();
    std::atomic<bool> same{true};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, set.runs.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t k = r.begin(); k < r.end(); ++k) {
        if (!same.load(std::memory_order_relaxed)) return;
        const cv::Vec3i& run = set.runs[k];
        // Compares just the pixels the window reads, so a change elsewhere in an input does not
        // cause the maps to be made again. The kept values are packed run after run, with
        // starts[k] counted in elements and not in bytes.
        if (std::memcmp(x.ptr(run[0]) + static_cast<size_t>(run[1]) * es, kept + set.starts[k] * es,
                        static_cast<size_t>(run[2] - run[1]) * es) != 0)
          same.store(false, std::memory_order_relaxed);
      }
    });
    if (!same.load()) return false;
  }
  return true;
}

void MapMakerRender::RememberMade(const std::vector<const cv::Mat*>& inputs, const std::vector<cv::Mat>& outputs,
                                  int alphaWidth, int alphaHeight) {
  MadeFrom& m = made_;
  // Cleared first and set again in the last line, so that an exception from an allocation in
  // between leaves no half-filled record that counts as valid.
  m.valid = false;
  m.revision = render2pano_revision_;
  if (m.revision != 0) {
    // A numbered map is kept as a shared header, as its number vouches for the values. An
    // unnumbered one has to be copied in full, since the caller may write into the shared pixels
    // later and the comparison would then be of the map with itself.
    m.render_map = render2pano_map_;
  } else {
    render2pano_map_.copyTo(m.render_map);
  }
  if (render_params_.rotation.empty()) {
    m.rotation = cv::Mat();
  } else {
    render_params_.rotation.copyTo(m.rotation);
  }
  m.sphere = use_render2sphere_map_;
  m.normalized = render2pano_map_normalized_;
  m.invalid = invalid_map_value_;
  m.alpha_width = alphaWidth;
  m.alpha_height = alphaHeight;
  m.outputs = outputs;
  m.written.clear();
  if (m.revision == 0) {
    // Full copies of the outputs are needed just for unnumbered render maps, where SameAsMade also
    // checks that the caller has not written into them.
    m.written.resize(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) outputs[i].copyTo(m.written[i]);
  }
  // Without sphere directions, rotation or pixel positions, every map of a
  // kind is read at the render map's positions scaled by the size of the
  // kind's first map; a map of another size, or any other set-up, is kept
  // whole.
  const bool readsAtPositions = !use_render2sphere_map_ && render2pano_map_normalized_ &&
                                render_params_.rotation.empty() && render2pano_map_.type() == CV_32FC2 &&
                                render2pano_map_.dims == 2;
  m.sets.clear();
  m.set_of.assign(inputs.size(), -1);
  m.shapes.assign(inputs.size(), cv::Vec4i(-1, -1, -1, -1));
  m.values.resize(inputs.size());
  m.list_of.assign(inputs.size(), -1);
  // Kinds in list order: lens maps, alphas, then every colour gain (all of
  // which take the first gain map's scale).
  const cv::Mat* firsts[3] = {nullptr, nullptr, nullptr};
  int kind = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // clear and resize keep the vectors' capacity, so repeated runs with equal sizes can reuse the
    // memory.
    m.values[i].clear();
    if (!inputs[i]) {
      // The first separator moves from lens maps to alphas, the second to gains. Later separators
      // divide the gains of one lens from the next, and the index stays at 2.
      kind = std::min(kind + 1, 2);
      continue;
    }
    const cv::Mat& x = *inputs[i];
    if (!firsts[kind]) firsts[kind] = &x;
    const cv::Mat* first = firsts[kind];
    m.shapes[i] = cv::Vec4i(x.rows, x.cols, x.type(), x.dims);
    m.list_of[i] = kind;
    if (x.empty() || x.dims != 2) continue;
    // Reads are scaled by the first map of the kind, so for a map of another size the runs worked
    // out from its own size would not describe what is read.
    const bool whole = !readsAtPositions || x.size() != first->size();
    int found = -1;
    // Maps of equal size share one set, so two lens maps and two alphas of one size need a single
    // scan of the render map.
    for (size_t s = 0; s < m.sets.size(); ++s) {
      if (m.sets[s].cols == x.cols && m.sets[s].rows == x.rows && m.sets[s].whole == whole) found = static_cast<int>(s);
    }
    if (found < 0) {
      ReadSet set;
      set.cols = x.cols;
      set.rows = x.rows;
      const bool known = !whole && render2pano_revision_ != 0 && known_runs_.revision == render2pano_revision_ &&
                         known_runs_.cols == x.cols && known_runs_.rows == x.rows;
      if (known) set.runs = known_runs_.runs;
      // MmReadRuns is called just when the map is not kept whole and no runs are known. If it
      // cannot bound the reads, the set falls back to whole.
      set.whole = whole || (!known && !MmReadRuns(render2pano_map_, x.cols, x.rows, set.runs));
      if (set.whole) {
        set.runs.clear();
        for (int y = 0; y < x.rows; ++y) set.runs.emplace_back(y, 0, x.cols);
      }
      set.starts.resize(set.runs.size());
      for (size_t k = 0; k < set.runs.size(); ++k) {
        // starts is a running sum of run lengths: runs (0, 16, 48) and (1, 16, 48) start at 0 and
        // 32 and make 64 elements.
        set.starts[k] = set.elements;
        set.elements += static_cast<size_t>(set.runs[k][2] - set.runs[k][1]);
      }
      bool again = false;
      for (size_t s = 0; s < m.sets.size(); ++s) {
        // A second search is needed because a failed MmReadRuns may have just turned this set into
        // a whole one, and a whole set of that size may already be in the list.
        if (m.sets[s].cols == set.cols && m.sets[s].rows == set.rows && m.sets[s].whole == set.whole) {
          found = static_cast<int>(s);
          again = true;
        }
      }
      if (!again) {
        m.sets.push_back(std::move(set));
        found = static_cast<int>(m.sets.size() - 1);
      }
    }
    m.set_of[i] = found;
    const ReadSet& set = m.sets[static_cast<size_t>(found)];
    const size_t es = x.elemSize();
    m.values[i].resize(set.elements * es);
    uchar* out = m.values[i].data();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, set.runs.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t k = r.begin(); k < r.end(); ++k) {
        const cv::Vec3i& run = set.runs[k];
        uchar* to = out + set.starts[k] * es;
        // Every run has its own stretch of the buffer, so the tasks do not write to the same
        // bytes.
        std::memcpy(to, x.ptr(run[0]) + static_cast<size_t>(run[1]) * es, static_cast<size_t>(run[2] - run[1]) * es);
      }
    });
  }
  m.valid = true;
}

// The steps depend on their order: render map, window parameters, direction table, the check for
// unchanged inputs, and then the outputs. force skips both reuses, that of the render map and that
// of the window maps. An error from one of the steps is returned at once.
aError MapMakerRender::CalcRenderMaps(const RenderWindowParams& params, const std::vector<cv::Mat>& lensMaps,
                                      const std::vector<cv::Mat>& panoAlphas,
                                      const std::vector<std::vector<cv::Mat>>& panoColorGains,
                                      std::vector<cv::Mat>& outMaps, std::vector<cv::Mat>& outAlphas,
                                      std::vector<std::vector<cv::Mat>>& outColorGains, int renderWidth,
                                      int renderHeight, int alphaWidth, int alphaHeight, bool force,
                                      bool useOutsideRenderMap) {
  static const char* kFn = "CalcRenderMaps";
  if (useOutsideRenderMap && render2pano_map_.empty()) {
    crv::LLogMessage("map_maker_render.cpp", kFn, __LINE__, crv::kInfo) << "outside render2pano_map is empty";
    return aError(kUninited, "", "vxc");
  }
  if (!useOutsideRenderMap) {
    const RenderWindowParams& last = render_params_;
    // The cache key is the window's fields of view, distance, size and
    // projection (neither the rotation, which the remaps apply, nor the
    // Panini blend weight); a map of another size than the one asked for is
    // never handed out.
    const bool same = !render2pano_map_.empty() && params.hfov == last.hfov && params.vfov == last.vfov &&
                      params.distance == last.distance && params.width == last.width &&
                      params.height == last.height && params.projectionType == last.projectionType &&
                      render2pano_map_.cols == renderWidth && render2pano_map_.rows == renderHeight;
    if (force || !same) {
      cv::Mat fresh;
      // Built without the rotation, which the remaps apply to each read instead; turning the view
      // therefore needs no new render map.
      const aError e = use_render2sphere_map_ ? CalcRender2SphereMap(fresh, renderWidth, renderHeight, params, false)
                                              : CalcRender2PanoMap(fresh, renderWidth, renderHeight, params, false);
      if (e.code_ != kOk) {
        MM_LOG_ERROR(kFn) << "vxc: " << e;
        return e;
      }
      // Stored after success alone, so a failed build leaves the former map and parameters in
      // place. The new map has a buffer of its own, so matrices that share the old one are not
      // overwritten.
      render2pano_map_ = fresh;
      render2pano_map_normalized_ = true;
      render2pano_revision_ = 0;
    }
  }
  // Must come after the comparison above, where last refers to this same member. The rotation
  // matrix is shared with the caller, which is why RememberMade copies it.
  render_params_ = params;
  if (!use_render2sphere_map_) {
    if (lensMaps.empty()) {
      static const char* kCheck = "lensMaps.empty()";
      MM_LOG_ERROR(kFn) << "vxc: " << kFn << ": " << kCheck;
      return MmInvalid(kCheck);
    }
    // The panorama path is handed a direction for each panorama pixel in a table of the first lens
    // map's size. This is also why lens maps are required here, while the direction mode can do
    // without them.
    const aError e = InitPano2SphereMap(lensMaps[0].cols, lensMaps[0].rows);
    if (e.code_ != kOk) {
      MM_LOG_ERROR(kFn) << "vxc: " << e;
      return e;
    }
  }
  const cv::Mat& rotation = render_params_.rotation;
  // Alphas without a size of their own take the window's.
  int aw = alphaWidth, ah = alphaHeight;
  // The window's size is taken just when both are negative. A single negative value goes on
  // unchanged and is refused by CalcRenderAlpha.
  if (aw < 0 && ah < 0) {
    aw = renderWidth;
    ah = renderHeight;
  }
  // Window maps made from the same render map, settings and input values
  // (where the window reads them) would be the same: the outputs, still
  // the ones they were written to, keep them.
  const std::vector<const cv::Mat*> inputs = InputList(lensMaps, panoAlphas, panoColorGains);
  if (!force && SameAsMade(inputs, OutputHeaders(outMaps, outAlphas, outColorGains), aw, ah)) return MmOk();
  // From here on the outputs are being overwritten, so the old record must not survive an error
  // halfway.
  made_.valid = false;
  ++maps_made_;
  auto colorGains = [&]() -> aError {
    if (panoColorGains.empty()) return MmOk();
    const aError e = CalcRenderColorGainMap(render2pano_map_, pano2sphere_map_, panoColorGains, rotation,
                                            outColorGains, use_render2sphere_map_, render2pano_map_normalized_);
    if (e.code_ != kOk) {
      MM_LOG_ERROR(kFn) << "vxc: " << e;
      return e;
    }
    return MmOk();
  };
  auto lensMapsAndAlphas = [&]() -> aError {
    // Without alphas the fused pass is not tried, and after a false from it the two separate calls
    // below do the same work.
    if (!panoAlphas.empty() && CalcRenderLensMapsFused(lensMaps, panoAlphas, outMaps, outAlphas, aw, ah))
      return MmOk();
    if (!lensMaps.empty()) {
      const aError e = CalcRender2FisheyeMap(render2pano_map_, pano2sphere_map_, lensMaps, rotation, outMaps,
                                             invalid_map_value_, use_render2sphere_map_, render2pano_map_normalized_);
      if (e.code_ != kOk) {
        MM_LOG_ERROR(kFn) << "vxc: " << e;
        return e;
      }
    }
    if (!panoAlphas.empty()) {
      const aError e = CalcRenderAlpha(render2pano_map_, pano2sphere_map_, panoAlphas, rotation, outAlphas, aw, ah,
                                       use_render2sphere_map_, render2pano_map_normalized_);
      if (e.code_ != kOk) {
        MM_LOG_ERROR(kFn) << "vxc: " << e;
        return e;
      }
    }
    return MmOk();
  };
  aError e = lensMapsAndAlphas();
  if (e.code_ == kOk) e = colorGains();
  // The output headers are collected again, because the run may have resized the vectors or
  // allocated new buffers since the check above.
  if (e.code_ == kOk) RememberMade(inputs, OutputHeaders(outMaps, outAlphas, outColorGains), aw, ah);
  return e;
}

aError MapMakerRender::CalcRender2FisheyeMap(const cv::Mat& renderMap, const cv::Mat& pano2sphereMap,
                                             const std::vector<cv::Mat>& lensMaps, const cv::Mat& rotation,
                                             std::vector<cv::Mat>& outMaps, cv::Vec2f invalidValue, bool sphere,
                                             bool normalized) {
  if (lensMaps.empty()) return MmInvalid();
  outMaps.resize(lensMaps.size());
  // The first map's size sets the scale for all: 100 columns and 51 rows give (100, 50).
  const cv::Vec<int, 2> scale(lensMaps[0].cols, lensMaps[0].rows - 1);
  for (size_t i = 0; i < lensMaps.size(); ++i) {
    MmEnsure<cv::Vec2f>(outMaps[i], renderMap.rows, renderMap.cols, CV_32FC2);
    // MmEnsure may return a buffer that still holds the last window, so pixels the remap does not
    // write would otherwise show old values.
    outMaps[i].setTo(cv::Scalar::all(0));
    const aError e =
        sphere ? RemapWithPanoSrcAnd3DMapVal<float, 2>(lensMaps[i], renderMap, rotation, outMaps[i], {}, {},
                                                       {false, true}, {false, false}, {true, true},
                                                       cv::Vec3f(0, 0, 0), invalidValue)
               : RemapWithPanoSrc<float, 2>(lensMaps[i], renderMap, pano2sphereMap, rotation, outMaps[i], normalized,
                                            scale, {}, {}, {false, true}, {false, false}, {false, true},
                                            cv::Vec2f(0, 0), invalidValue);
    if (e.code_ != kOk) {
      MM_LOG_ERROR("CalcRender2FisheyeMap") << "vxc: " << e;
      return e;
    }
  }
  return MmOk();
}

aError MapMakerRender::CalcRenderAlpha(const cv::Mat& renderMap, const cv::Mat& pano2sphereMap,
                                       const std::vector<cv::Mat>& alphas, const cv::Mat& rotation,
                                       std::vector<cv::Mat>& outAlphas, int alphaWidth, int alphaHeight, bool sphere,
                                       bool normalized) {
  if (alphas.empty()) return MmInvalid();
  // A negative size cannot be made; an empty one is refused by the remap.
  if (alphaWidth < 0 || alphaHeight < 0) return MmInvalid("alphaWidth < 0 || alphaHeight < 0");
  outAlphas.resize(alphas.size());
  const cv::Vec<int, 2> scale(alphas[0].cols, alphas[0].rows - 1);
  for (size_t i = 0; i < alphas.size(); ++i) {
    // Alphas may have a size other than the render map's, unlike lens maps and gains, whose
    // outputs take the render map's rows and columns.
    MmEnsure<float>(outAlphas[i], alphaHeight, alphaWidth, CV_32FC1);
    outAlphas[i].setTo(cv::Scalar::all(0));
    const aError e =
        sphere ? RemapWithPanoSrcAnd3DMapVal<float, 1>(alphas[i], renderMap, rotation, outAlphas[i], {}, {},
                                                       {false, true}, {false, false}, {true, false},
                                                       cv::Vec3f(0, 0, 0), cv::Vec<float, 1>(0.f))
               : RemapWithPanoSrc<float, 1>(alphas[i], renderMap, pano2sphereMap, rotation, outAlphas[i], normalized,
                                            scale, {}, {}, {false, true}, {false, false}, {false, false},
                                            cv::Vec2f(0, 0), cv::Vec<float, 1>(0.f));
    if (e.code_ != kOk) {
      MM_LOG_ERROR("CalcRenderAlpha") << "vxc: " << e;
      return e;
    }
  }
  return MmOk();
}

namespace {

template <typename T, int N>
aError MmRemapGain(const cv::Mat& src, const cv::Mat& renderMap, const cv::Mat& pano2sphereMap,
                   const cv::Mat& rotation, cv::Mat& dst, bool sphere, bool normalized, cv::Vec<int, 2> scale) {
  // T and N must describe src.type(); the switch in CalcRenderColorGainMap chooses them from it.
  if (sphere) {
    return RemapWithPanoSrcAnd3DMapVal<T, N>(src, renderMap, rotation, dst, {}, {}, {false, true}, {false, false},
                                             {true, false}, cv::Vec3f(0, 0, 0), cv::Vec<T, N>::all(0));
  }
  return RemapWithPanoSrc<T, N>(src, renderMap, pano2sphereMap, rotation, dst, normalized, scale, {}, {},
                                {false, true}, {false, false}, {false, false}, cv::Vec2f(0, 0),
                                cv::Vec<T, N>::all(0));
}

}  // namespace

aError MapMakerRender::CalcRenderColorGainMap(const cv::Mat& renderMap, const cv::Mat& pano2sphereMap,
                                              const std::vector<std::vector<cv::Mat>>& gains, const cv::Mat& rotation,
                                              std::vector<std::vector<cv::Mat>>& outGains, bool sphere,
                                              bool normalized) {
  // The first gain map has to exist because its size scales the reads of all the others. Later
  // lenses may have an empty list, which yields an empty output list.
  if (gains.empty() || gains[0].empty()) return MmInvalid();
  outGains.resize(gains.size());
  for (size_t i = 0; i < gains.size(); ++i) {
    outGains[i].resize(gains[i].size());
    for (size_t j = 0; j < gains[i].size(); ++j) {
      const cv::Mat& src = gains[i][j];
      cv::Mat& dst = outGains[i][j];
      MmEnsure<float>(dst, renderMap.rows, renderMap.cols, src.type());
      dst.setTo(cv::Scalar::all(0));
      const cv::Vec<int, 2> scale(gains[0][0].cols, gains[0][0].rows - 1);
      aError e = MmOk();
      // The element type decides which template runs. For a type not listed, the output keeps the
      // zeros set above and the loop goes on.
      switch (src.type()) {
        case CV_32FC3: e = MmRemapGain<float, 3>(src, renderMap, pano2sphereMap, rotation, dst, sphere, normalized, scale); break;
        case CV_16SC1: e = MmRemapGain<short, 1>(src, renderMap, pano2sphereMap, rotation, dst, sphere, normalized, scale); break;
        case CV_16SC2: e = MmRemapGain<short, 2>(src, renderMap, pano2sphereMap, rotation, dst, sphere, normalized, scale); break;
        default: break;
      }
      if (e.code_ != kOk) {
        MM_LOG_ERROR("CalcRenderColorGainMap") << "vxc: " << e;
        return e;
      }
    }
  }
  return MmOk();
}

aError MapMakerRender::CalcRotationFromRenderSystermToPanoRenderSysterm(const cv::Mat& base, cv::Mat& out, float yaw,
                                                                        float pitch, float roll,
                                                                        RenderWindowProjectionType type) {
  cv::Mat m;
  if (!base.empty()) {
    if (!MmIsRotation(base)) return MmInvalid("base is not a 3x3 CV_32FC1 matrix");
    // Cloned because the rotations below write into the matrix. The caller's base stays as it was,
    // even when out is the same matrix.
    m = base.clone();
  } else {
    m = cv::Mat::eye(3, 3, CV_32FC1);
  }
  float* a = m.ptr<float>();
  // Each call multiplies on the right, giving base * yaw * pitch * roll. Matrix products do not
  // commute, so another order would be another view.
  rotYaw(yaw, a);
  rotPitch(pitch, a);
  rotRoll(roll, a);
  // Two fixed quarter turns at the right end of the product act first on a column vector, before
  // roll, pitch, yaw and base. For kEquirectCrop they are left out.
  if (type != kEquirectCrop) {
    rotRoll(-90.f, a);
    rotPitch(-90.f, a);
  }
  out = m;
  return MmOk();
}

aError MapMakerRender::UpdateRotationInRenderWindowParams(const cv::Mat& base, RenderWindowParams& params, float yaw,
                                                          float pitch, float roll) {
  // Passing params.rotation as base adds the new angles to the turn already there. The member gets
  // a new matrix instead of new values, so copies of params that share the old matrix keep theirs.
  return CalcRotationFromRenderSystermToPanoRenderSysterm(base, params.rotation, yaw, pitch, roll,
                                                          params.projectionType);
}

namespace {

// Re-weights alpha a of one pixel by the two lenses' weight maps; false
// leaves the pixel as it was. `direct` reads the coordinate maps at (r, c).
bool MmDynamicAlpha(const std::vector<cv::Mat>& coordMaps, const std::vector<cv::Mat>& weightMaps, bool direct,
                    int r, int c, float ratioX, float ratioY, float& a) {
  // The callers pass an alpha strictly between 0 and 1; the two lenses start with a and 1 - a. The
  // value is changed just before true is returned, so on false the caller can go on using it as it
  // was.
  float w[2] = {a, 1.f - a};
  float lensW[2] = {0.f, 0.f};
  for (int j = 0; j < 2; ++j) {
    if (!(w[j] > 0.f)) continue;
    cv::Vec2f uv;
    if (direct) {
      uv = coordMaps[j].ptr<cv::Vec2f>(r)[c];
    } else {
      const cv::Mat& cm = coordMaps[j];
      const int tr = std::min(std::max(static_cast<int>(static_cast<float>(r) * ratioY), 0), cm.rows - 1);
      const int tc = std::min(std::max(static_cast<int>(static_cast<float>(c) * ratioX), 0), cm.cols - 1);
      // The check reads the one texel at the truncated position, before interpolation, and a low
      // second coordinate from either lens leaves the pixel as it was. The direct path does not
      // make this check.
      if (cm.ptr<cv::Vec2f>(tr)[tc][1] < 0.7f) return false;
      uv = MmClampedSample<cv::Vec2f>(cm, static_cast<float>(r) * ratioY, static_cast<float>(c) * ratioX);
    }
    const cv::Mat& wm = weightMaps[j];
    // The position is scaled by the full row and column count, so a coordinate of 1 falls one past
    // the end and MmClampedSample brings it back to the last row or column.
    lensW[j] = MmClampedSample<float>(wm, uv[1] * static_cast<float>(wm.rows), uv[0] * static_cast<float>(wm.cols));
  }
  // Scales each lens's share by its weight and normalises the sum to 1. With a = 0.25 and weights
  // 0.8 and 0.4: n0 = 0.2, n1 = 0.3, and the new alpha is 0.4.
  const float n0 = a * lensW[0], n1 = (1.f - a) * lensW[1];
  // If neither share is positive there is nothing to divide by, and the pixel keeps its alpha.
  if (!(n0 > 0.f || n1 > 0.f)) return false;
  const float sum = n0 + n1;
  a = n0 / (sum > 0.f ? sum : 1.f);
  return true;
}

// Both coordinate maps must have one size, because a single pair of ratios addresses them; the
// weight maps may have sizes of their own.
bool MmDynamicInputsOk(const std::vector<cv::Mat>& coordMaps, const std::vector<cv::Mat>& weightMaps) {
  if (coordMaps.size() < 2 || weightMaps.size() < 2) return false;
  for (int j = 0; j < 2; ++j) {
    if (coordMaps[j].empty() || coordMaps[j].type() != CV_32FC2) return false;
    if (weightMaps[j].empty() || weightMaps[j].type() != CV_32FC1) return false;
    if (coordMaps[j].size() != coordMaps[0].size()) return false;
  }
  return true;
}

}  // namespace

// Works in place: the new alpha replaces the one it was computed from, so a second call weights
// the pixels again. The overload below reads from static alphas instead and can be repeated with
// the same result.
aError MapMakerRender::UpdateDynamicRenderAlpha(const std::vector<cv::Mat>& coordMaps,
                                                const std::vector<cv::Mat>& weightMaps, std::vector<cv::Mat>& alphas) {
  if (alphas.size() < 2 || alphas[0].empty() || alphas[0].type() != CV_32FC1) return MmInvalid();
  if (!MmDynamicInputsOk(coordMaps, weightMaps)) return MmInvalid();
  cv::Mat& a0 = alphas[0];
  const bool direct = a0.cols == coordMaps[0].cols && a0.rows == coordMaps[0].rows;
  // Lines up the first and last columns of both maps. With 101 alpha columns and 51 map columns
  // the ratio is 0.5, and column 100 reads column 50. A single column has no span, so it reads
  // column 0.
  const float ratioX = a0.cols > 1 ? static_cast<float>(coordMaps[0].cols - 1) / static_cast<float>(a0.cols - 1) : 0.f;
  const float ratioY = a0.rows > 1 ? static_cast<float>(coordMaps[0].rows - 1) / static_cast<float>(a0.rows - 1) : 0.f;
  tbb::parallel_for(0, a0.rows, [&](int r) {
    float* row = a0.ptr<float>(r);
    for (int c = 0; c < a0.cols; ++c) {
      float a = row[c];
      // Pixels of exactly 0 or 1 belong to one lens alone, so just the overlap between the lenses
      // is weighted again.
      if (!(a > 0.f && a < 1.f)) continue;
      if (MmDynamicAlpha(coordMaps, weightMaps, direct, r, c, ratioX, ratioY, a)) row[c] = a;
    }
  });
  // The second alpha is derived from the finished first one, so the pair adds up to 1 whatever the
  // second held before.
  cv::subtract(cv::Scalar::all(1.0), a0, alphas[1]);
  return MmOk();
}

aError MapMakerRender::UpdateDynamicRenderAlpha(const std::vector<cv::Mat>& coordMaps,
                                                const std::vector<cv::Mat>& weightMaps,
                                                const std::vector<cv::Mat>& staticAlphas,
                                                std::vector<cv::Mat>& outAlphas, int width, int height) {
  if (staticAlphas.empty() || staticAlphas[0].empty() || staticAlphas[0].type() != CV_32FC1) return MmInvalid();
  // The static alphas must have the coordinate maps' size, because the same two ratios address
  // both.
  if (!MmDynamicInputsOk(coordMaps, weightMaps) || staticAlphas[0].size() != coordMaps[0].size()) return MmInvalid();
  if (width <= 0 || height <= 0) return MmInvalid();
  // Outputs are created just when the list is empty. Matrices handed in must already have the
  // asked size and type; they are refused rather than reallocated.
  if (outAlphas.empty()) outAlphas = {cv::Mat(height, width, CV_32FC1), cv::Mat(height, width, CV_32FC1)};
  if (outAlphas.size() < 2) return MmInvalid();
  for (int j = 0; j < 2; ++j) {
    if (outAlphas[j].rows != height || outAlphas[j].cols != width || outAlphas[j].type() != CV_32FC1) {
      return MmInvalid();
    }
  }
  const cv::Mat& s0 = staticAlphas[0];
  const float ratioX = width > 1 ? static_cast<float>(coordMaps[0].cols - 1) / static_cast<float>(width - 1) : 0.f;
  const float ratioY = height > 1 ? static_cast<float>(coordMaps[0].rows - 1) / static_cast<float>(height - 1) : 0.f;
  cv::Mat& o0 = outAlphas[0];
  tbb::parallel_for(0, height, [&](int r) {
    float* row = o0.ptr<float>(r);
    for (int c = 0; c < width; ++c) {
      float a = MmClampedSample<float>(s0, static_cast<float>(r) * ratioY, static_cast<float>(c) * ratioX);
      // The result can be ignored, since on false a still holds the interpolated static alpha, and
      // that is what is to be written.
      if (a > 0.f && a < 1.f) MmDynamicAlpha(coordMaps, weightMaps, false, r, c, ratioX, ratioY, a);
      row[c] = a;
    }
  });
  cv::subtract(cv::Scalar::all(1.0), o0, outAlphas[1]);
  return MmOk();
}

}  // namespace stitcher
}  // namespace vxc
