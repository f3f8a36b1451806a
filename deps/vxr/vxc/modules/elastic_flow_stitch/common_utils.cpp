/*
 * Moves coordinates between camera images and a shared projection surface, and fits smooth warps
 * between matched point lists. The forward projections turn pixels into rays with one matrix and
 * lay them on a plane, sphere, cylinder, Panini or omnidirectional surface; the backward ones
 * start from surface coordinates and give the pixel to sample. Each pair differs only in the small
 * lambda it hands to a common driver, so the two lambdas must stay exact inverses. The remaining
 * functions build rotations, apply optical flow, derive validity masks and solve a thin plate
 * spline. Work is split over rows or points with TBB, and no state is kept between calls.
 */
#include "elastic_flow_stitch/common_utils.h"

#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>

namespace vxc {
namespace elasticflow {

namespace {

// Surface units per radian or per unit of tangent. Forward lambdas multiply by it and backward
// ones divide, so a full turn on the sphere or cylinder spans 2 * pi * 300, about 1885 units.
constexpr float kSurfaceScale = 300.f;

// Calls run concurrently and in no fixed order, so fn may write only to the row or element of its
// own index.
template <typename Fn>
void cuForEach(int n, Fn fn) {
  if (n <= 0) return;
  tbb::parallel_for(tbb::blocked_range<int>(0, n, 1), [&](const tbb::blocked_range<int>& r) {
    for (int i = r.begin(); i < r.end(); ++i) fn(i);
  });
}

// Runs `project(X, Y, Z, u, v)` for every point after the forward set.
template <typename Fn>
void cuForward(const std::vector<float>& xs, const std::vector<float>& ys, std::vector<float>& us,
               std::vector<float>& vs, const cv::Mat& R, const cv::Mat& K, Fn project) {
  us.resize(xs.size());
  vs.resize(ys.size());
  std::vector<float> F, B;
  CommonUtils::SetCameraParams(K, R, F, B, 1);
  // The outputs take the lengths of their own inputs, but only the pairs present in both lists are
  // projected.
  const int n = static_cast<int>(std::min(xs.size(), ys.size()));
  cuForEach(n, [&](int i) {
    const float x = xs[i], y = ys[i];
    const float X = F[0] * x + F[1] * y + F[2];
    const float Y = F[3] * x + F[4] * y + F[5];
    const float Z = F[6] * x + F[7] * y + F[8];
    project(X, Y, Z, us[i], vs[i]);
  });
}

// Runs `direction(u, v, D)` for every map pixel (false: no source) and
// projects D with the backward set.
template <typename Fn>
void cuBackward(const cv::Mat& umap, const cv::Mat& vmap, cv::Mat& xmap, cv::Mat& ymap, const cv::Mat& R,
                const cv::Mat& K, Fn direction) {
  if (xmap.size() != umap.size() || xmap.type() != umap.type()) xmap.create(umap.size(), umap.type());
  if (ymap.size() != vmap.size() || ymap.type() != vmap.type()) ymap.create(vmap.size(), vmap.type());
  // The outputs were already given the inputs' size and type above, so a rejected pair of maps
  // leaves them sized but without values written here.
  if (umap.empty() || umap.type() != CV_32FC1 || vmap.size() != umap.size() || vmap.type() != CV_32FC1) return;
  std::vector<float> F, B;
  CommonUtils::SetCameraParams(K, R, F, B, 2);
  cuForEach(umap.rows, [&](int y) {
    const float* u = umap.ptr<float>(y);
    const float* v = vmap.ptr<float>(y);
    float* xo = xmap.ptr<float>(y);
    float* yo = ymap.ptr<float>(y);
    for (int x = 0; x < umap.cols; ++x) {
      float D[3];
      if (direction(u[x], v[x], D)) {
        const float a = B[0] * D[0] + B[1] * D[1] + B[2] * D[2];
        const float b = B[3] * D[0] + B[4] * D[1] + B[5] * D[2];
        const float w = B[6] * D[0] + B[7] * D[1] + B[8] * D[2];
        // Only rays in front of the camera have a pixel. With w negative the division would still
        // give finite coordinates, mirrored through the centre, and the map would sample the wrong
        // place.
        if (w > 0) {
          xo[x] = a / w;
          yo[x] = b / w;
          continue;
        }
      }
      xo[x] = CommonUtils::kInvalidMap;
      yo[x] = CommonUtils::kInvalidMap;
    }
  });
}

// theta is measured from the -Y axis and phi from +Z towards +X: theta 0 gives (0, -1, 0), while
// theta pi/2 with phi 0 gives (0, 0, 1).
inline void cuSphereDirection(float phi, float theta, float* D) {
  D[0] = std::sin(phi) * std::sin(theta);
  D[1] = -std::cos(theta);
  D[2] = std::cos(phi) * std::sin(theta);
}

// U(r^2) = 0.5 r^2 ln r^2, with the zero distance guarded.
inline double cuTpsKernel(double r2) {
  // Without the guard, 0 * log(0) is NaN and would spread through the whole linear system; with it
  // the result is about -1.8e-15, close to the true limit of 0.
  if (r2 == 0.0) r2 = 1e-16;
  return 0.5 * r2 * std::log(r2);
}

}  // namespace

// Mode 1 fills only the forward set, mode 2 only the backward set, and other values fill both; a
// set that is not asked for stays as it was. The products are formed in double and rounded to
// float once, at the end.
void CommonUtils::SetCameraParams(const cv::Mat& K, const cv::Mat& R, std::vector<float>& forward,
                                  std::vector<float>& backward, int mode) {
  cv::Mat k64, r64;
  K.convertTo(k64, CV_64F);
  R.convertTo(r64, CV_64F);
  if (mode != 2) {
    const cv::Mat F = r64 * k64.inv(cv::DECOMP_LU);
    forward.resize(9);
    for (int i = 0; i < 9; ++i) forward[i] = static_cast<float>(F.at<double>(i / 3, i % 3));
  }
  if (mode != 1) {
    // The transpose stands in for the inverse of R, so this undoes the forward matrix R * inv(K)
    // only while R is a pure rotation.
    const cv::Mat Bm = k64 * r64.t();
    backward.resize(9);
    for (int i = 0; i < 9; ++i) backward[i] = static_cast<float>(Bm.at<double>(i / 3, i % 3));
  }
}

void CommonUtils::Persp2PerspForward(const std::vector<float>& xs, const std::vector<float>& ys,
                                     std::vector<float>& us, std::vector<float>& vs, const cv::Mat& R,
                                     const cv::Mat& K) {
  cuForward(xs, ys, us, vs, R, K, [](float X, float Y, float Z, float& u, float& v) {
    u = kSurfaceScale * X / Z;
    v = kSurfaceScale * Y / Z;
  });
}

// u is the heading and v the angle down from the -Y pole. A ray along +Z lands at u 0, v 300 * pi
// / 2, about 471.2; the poles lie at v 0 and about 942.5.
void CommonUtils::Persp2Spher(const std::vector<float>& xs, const std::vector<float>& ys, std::vector<float>& us,
                              std::vector<float>& vs, const cv::Mat& R, const cv::Mat& K) {
  cuForward(xs, ys, us, vs, R, K, [](float X, float Y, float Z, float& u, float& v) {
    u = kSurfaceScale * std::atan2(X, Z);
    const float r = std::sqrt(X * X + Y * Y + Z * Z);
    float ratio = Y / r;
    // A zero-length ray gives 0 / 0; it is placed on the horizon instead of passing NaN on to the
    // caller.
    if (std::isnan(ratio)) ratio = 0.f;
    v = kSurfaceScale * (static_cast<float>(CV_PI) - std::acos(ratio));
  });
}

void CommonUtils::Persp2Cylind(const std::vector<float>& xs, const std::vector<float>& ys, std::vector<float>& us,
                               std::vector<float>& vs, const cv::Mat& R, const cv::Mat& K) {
  cuForward(xs, ys, us, vs, R, K, [](float X, float Y, float Z, float& u, float& v) {
    u = kSurfaceScale * std::atan2(X, Z);
    v = kSurfaceScale * Y / std::sqrt(X * X + Z * Z);
    // Only a ray with X, Y and Z all 0 gets here as NaN, from 0 / 0.
    if (std::isnan(v)) v = 0.f;
  });
}

void CommonUtils::Persp2Panini(const std::vector<float>& xs, const std::vector<float>& ys, std::vector<float>& us,
                               std::vector<float>& vs, const cv::Mat& R, const cv::Mat& K, float d) {
  cuForward(xs, ys, us, vs, R, K, [d](float X, float Y, float Z, float& u, float& v) {
    const double r = std::sqrt(double(X) * X + double(Y) * Y + double(Z) * Z);
    const double theta = std::acos(-Y / r);
    const double phi = std::atan2(X / r, Z / r);
    // Panini stretch for a viewpoint d behind the cylinder axis. With d 0 it is 1 / cos(phi), so u
    // becomes the flat 300 * tan(phi); with d 1 and phi 90 degrees it is 2, so u is 600.
    const double S = (d + 1.0) / (std::cos(phi) + d);
    u = static_cast<float>(kSurfaceScale * S * std::sin(phi));
    v = static_cast<float>(kSurfaceScale * S * std::tan(theta - CV_PI / 2));
  });
}

void CommonUtils::Persp2Omni(const std::vector<float>& xs, const std::vector<float>& ys, std::vector<float>& us,
                             std::vector<float>& vs, const cv::Mat& R, const cv::Mat& K, float xi) {
  cuForward(xs, ys, us, vs, R, K, [xi](float X, float Y, float Z, float& u, float& v) {
    // On the axis both offsets are 0, which is the centre 0.5 * 300. Returning early also keeps a
    // zero-length ray out of the divisions below.
    if (X * X + Y * Y == 0.f) {
      u = 150.f;
      v = 150.f;
      return;
    }
    const double r = std::sqrt(double(Z) * Z + double(X) * X + double(Y) * Y);
    // Rays more than about 100.6 degrees from +Z are outside the covered field and get -1, a value
    // callers must not take for a surface position.
    if (Z / r < -0.1736481776669303 - 0.01) {
      u = -1.f;
      v = -1.f;
      return;
    }
    const double s = 1.0 / (xi * r + Z);
    u = static_cast<float>(kSurfaceScale * (0.5 + X * s));
    v = static_cast<float>(kSurfaceScale * (0.5 + Y * s));
  });
}

void CommonUtils::Persp2PerspBackward(const cv::Mat& umap, const cv::Mat& vmap, cv::Mat& xmap, cv::Mat& ymap,
                                      const cv::Mat& R, const cv::Mat& K) {
  cuBackward(umap, vmap, xmap, ymap, R, K, [](float u, float v, float* D) {
    D[0] = u / kSurfaceScale;
    D[1] = v / kSurfaceScale;
    D[2] = 1.f;
    return true;
  });
}

void CommonUtils::Spher2Persp(const cv::Mat& umap, const cv::Mat& vmap, cv::Mat& xmap, cv::Mat& ymap,
                              const cv::Mat& R, const cv::Mat& K) {
  cuBackward(umap, vmap, xmap, ymap, R, K, [](float u, float v, float* D) {
    const float phi = u / kSurfaceScale;
    // Undoes v = 300 * (pi - acos(Y / r)), so cos(beta) is again the Y part of the unit ray: v 0
    // gives beta pi and Y -1.
    const float beta = static_cast<float>(CV_PI - double(v) / kSurfaceScale);
    D[0] = std::sin(phi) * std::sin(beta);
    D[1] = std::cos(beta);
    D[2] = std::cos(phi) * std::sin(beta);
    return true;
  });
}

void CommonUtils::Cylind2Persp(const cv::Mat& umap, const cv::Mat& vmap, cv::Mat& xmap, cv::Mat& ymap,
                               const cv::Mat& R, const cv::Mat& K) {
  cuBackward(umap, vmap, xmap, ymap, R, K, [](float u, float v, float* D) {
    const float phi = u / kSurfaceScale;
    D[0] = std::sin(phi);
    D[1] = v / kSurfaceScale;
    D[2] = std::cos(phi);
    return true;
  });
}

void CommonUtils::Panini2Persp(const cv::Mat& umap, const cv::Mat& vmap, cv::Mat& xmap, cv::Mat& ymap,
                               const cv::Mat& R, const cv::Mat& K, float d) {
  cuBackward(umap, vmap, xmap, ymap, R, K, [d](float u, float v, float* D) {
    const float xp = u / kSurfaceScale, yp = v / kSurfaceScale;
    double q = 1.0, phi = 0.0;
    if (xp != 0.f) {
      // With c = cos(phi), the forward formula squared gives (k + 1)c^2 + 2kdc + kd^2 - 1 = 0. For
      // u 600 and d 1, k is 1, disc is 1 and c is 0, which leads back to phi 90 degrees.
      const double k = std::pow(std::fabs(xp) / (d + 1.0), 2);
      const double dd = double(d) * d;
      const double disc = k * k * dd - (k * dd - 1.0) * (k + 1.0);
      // disc equals 1 + k(1 - d^2), so it can turn negative only for d above 1 in size, where a
      // far enough column is reached by no ray.
      if (disc < 0) return false;
      const double c = (std::sqrt(disc) - k * d) / (k + 1.0);
      // q is the inverse of the forward stretch S. It turns xp into sin(phi) and yp into the
      // tangent of the elevation; in the centre column it stays 1.
      q = (d + c) / (d + 1.0);
      phi = std::atan2(xp * q, c);
    }
    const double theta = std::atan(yp * q) + CV_PI / 2;
    cuSphereDirection(static_cast<float>(phi), static_cast<float>(theta), D);
    return true;
  });
}

void CommonUtils::Omni2Persp(const cv::Mat& umap, const cv::Mat& vmap, cv::Mat& xmap, cv::Mat& ymap,
                             const cv::Mat& R, const cv::Mat& K, float xi) {
  cuBackward(umap, vmap, xmap, ymap, R, K, [xi](float u, float v, float* D) {
    const double xn = u / kSurfaceScale - 0.5, yn = v / kSurfaceScale - 0.5;
    const double rho2 = xn * xn + yn * yn;
    const double root = 1.0 - (double(xi) * xi - 1.0) * rho2;
    if (root < 0) return false;  // beyond the mirror's field: no source pixel
    // Solves the forward formula for the ray, with depth f at offsets xn, yn. For xi 1, u 300 and
    // v 150, rho2 is 0.25, f is 0.375 and norm 0.625, giving the ray (0.8, 0, 0.6), which projects
    // forward to u 300 again.
    const double f = 1.0 - xi * (rho2 + 1.0) / (std::sqrt(root) + xi);
    const double norm = std::sqrt(f * f + rho2);
    D[0] = static_cast<float>(xn / norm);
    D[1] = static_cast<float>(yn / norm);
    D[2] = static_cast<float>(f / norm);
    // A zero divisor above yields infinity or NaN; reporting no source makes the driver store the
    // invalid marker instead.
    return std::isfinite(D[0]) && std::isfinite(D[1]) && std::isfinite(D[2]);
  });
}

cv::Mat CommonUtils::AngleToRotation(const float& alpha, const float& beta, const float& gamma) {
  const float a = static_cast<float>(alpha * CV_PI / 180.0);
  const float b = static_cast<float>(beta * CV_PI / 180.0);
  const float g = static_cast<float>(gamma * CV_PI / 180.0);
  const cv::Matx33f Rx(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
  const cv::Matx33f Ry(std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b));
  const cv::Matx33f Rz(std::cos(g), -std::sin(g), 0, std::sin(g), std::cos(g), 0, 0, 0, 1);
  // A vector is turned about Z by gamma first, then about X by alpha, then about Y by beta;
  // another order gives another rotation. The copy is needed because the product is a temporary.
  return cv::Mat(Ry * Rx * Rz, true);
}

void CommonUtils::FlowMap(const cv::Mat& flow, cv::Mat& image, const cv::Point_<float>& offset) {
  cv::Mat tx(image.size(), CV_32F), ty(image.size(), CV_32F);
  if (image.rows <= 0 || image.cols <= 0) return;
  // The flow may be larger than the image, in which case its top left part is used. On a wrong
  // type or a smaller flow the image stays unchanged.
  if (flow.type() != CV_32FC2 || flow.rows < image.rows || flow.cols < image.cols) return;
  cuForEach(image.rows, [&](int y) {
    const cv::Vec2f* f = flow.ptr<cv::Vec2f>(y);
    float* px = tx.ptr<float>(y);
    float* py = ty.ptr<float>(y);
    for (int x = 0; x < image.cols; ++x) {
      // The flow points from an output pixel to where it is read: x 10 with flow 2 and offset 1
      // samples x 13.
      px[x] = x + f[x][0] + offset.x;
      py[x] = f[x][1] + y + offset.y;
    }
  });
  cv::Mat out;
  cv::remap(image, out, tx, ty, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
  // The result replaces the caller's header and is not written into the old pixels, so other Mats
  // sharing those pixels keep their content.
  image = out;
}

void CommonUtils::CalcMaskUseMap(cv::Mat& mask, const cv::Mat& xmap, const cv::Mat& ymap, int width, int height) {
  mask = cv::Mat::zeros(xmap.rows, ymap.cols, CV_8U);
  if (xmap.type() != CV_32FC1 || ymap.type() != CV_32FC1 || xmap.size() != ymap.size() || mask.empty()) return;
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  cuForEach(xmap.rows, [&](int y) {
    const float* px = xmap.ptr<float>(y);
    const float* py = ymap.ptr<float>(y);
    uchar* m = mask.ptr<uchar>(y);
    // Marks are 1, not 255. NaN coordinates fail the comparisons and give 0.
    for (int x = 0; x < xmap.cols; ++x) m[x] = (px[x] >= 0.f && px[x] < W && py[x] >= 0.f && py[x] < H) ? 1 : 0;
  });
  // The opening drops valid specks and strips thinner than 5 pixels. The default border value
  // keeps the erosion from eating into the mask along the image edge.
  cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)),
                   cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
}

void CommonUtils::ThinPlateSpline(std::vector<cv::Point_<float>>& srcPoints,
                                  std::vector<cv::Point_<float>>& dstPoints, cv::Mat& mapX, cv::Mat& mapY,
                                  const double& regularization, std::vector<cv::Point_<float>>& anchorSrc,
                                  std::vector<cv::Point_<float>>& anchorDst, cv::Point_<float>& origin,
                                  double outlierSigma, int maxIterations, int gridStep, const cv::_InputArray&) {
  // The caller must allocate both maps beforehand, as float and of equal size; their old content
  // is overwritten with identity coordinates.
  if (mapX.type() != CV_32FC1 || mapY.type() != CV_32FC1 || mapX.size() != mapY.size() || gridStep <= 0) return;
  cuForEach(mapX.rows, [&](int y) {
    float* px = mapX.ptr<float>(y);
    float* py = mapY.ptr<float>(y);
    for (int x = 0; x < mapX.cols; ++x) {
      px[x] = static_cast<float>(x);
      py[x] = static_cast<float>(y);
    }
  });
  const int n0 = static_cast<int>(std::min(srcPoints.size(), dstPoints.size()));
  if (n0 <= 0) return;
  std::vector<double> dx(n0), dy(n0);
  cuForEach(n0, [&](int i) {
    // The spline models destination minus source and is centred on the destination points, because
    // the finished map is indexed by destination pixel.
    dx[i] = double(dstPoints[i].x) - double(srcPoints[i].x);
    dy[i] = double(dstPoints[i].y) - double(srcPoints[i].y);
  });
  int n = n0;
  cv::Mat L = cv::Mat::zeros(n + 3, n + 3, CV_64F), V = cv::Mat::zeros(n + 3, 2, CV_64F);
  // The diagonal term loosens the fit: at 0 the spline passes through every kept point, and larger
  // values trade accuracy there for smoothness.
  const double diag = 8.0 * CV_PI * regularization;
  cuForEach(n, [&](int i) {
    double* row = L.ptr<double>(i);
    for (int j = 0; j < n; ++j) {
      if (i == j) {
        row[j] = diag;
        continue;
      }
      const double ex = double(dstPoints[j].x) - dstPoints[i].x, ey = double(dstPoints[j].y) - dstPoints[i].y;
      row[j] = cuTpsKernel(ex * ex + ey * ey);
    }
  });
  cuForEach(n, [&](int i) {
    L.at<double>(n, i) = dstPoints[i].x;
    L.at<double>(n + 1, i) = dstPoints[i].y;
    L.at<double>(n + 2, i) = 1.0;
  });
  // The last three rows of V stay 0. Together with the last rows of L they force the kernel
  // weights to sum to 0 and to have no first moment in x or y.
  cuForEach(n, [&](int i) {
    L.at<double>(i, n) = dstPoints[i].x;
    L.at<double>(i, n + 1) = dstPoints[i].y;
    L.at<double>(i, n + 2) = 1.0;
    V.at<double>(i, 0) = dx[i];
    V.at<double>(i, 1) = dy[i];
  });
  cv::Mat W;
  // L is symmetric but has a zero 3 x 3 corner, so it is not positive definite and Cholesky would
  // not do.
  cv::solve(L, V, W, cv::DECOMP_LU);
  // A point whose weight is large in x or y bends the spline on its own and is flagged 0. Weights
  // are compared without subtracting the mean, as the sum condition holds it near 0.
  auto flagsFor = [](const cv::Mat& Wm, int m, double factor, std::vector<int>& flags) {
    cv::Scalar mx, sx, my, sy;
    cv::meanStdDev(Wm(cv::Rect(0, 0, 1, m)), mx, sx);
    cv::meanStdDev(Wm(cv::Rect(1, 0, 1, m)), my, sy);
    const double tx = factor * sx[0], ty = factor * sy[0];
    // Flags are int because parallel writes to neighbouring elements of a vector<bool> would race
    // on shared bits.
    flags.assign(static_cast<size_t>(m), 1);
    cuForEach(m, [&](int i) {
      if (std::fabs(Wm.at<double>(i, 0)) > tx || std::fabs(Wm.at<double>(i, 1)) > ty) flags[i] = 0;
    });
  };
  std::vector<int> index(n);
  for (int i = 0; i < n; ++i) index[i] = i;
  std::vector<int> flags;
  flagsFor(W, n, 3.0 * outlierSigma, flags);
  if (maxIterations > 0) {
    const double s2 = 2.0 * outlierSigma;
    cv::Mat Lc = L, Vc = V;
    for (int pass = 0; pass < maxIterations; ++pass) {
      int sum = 0;
      for (int f : flags) sum += f;
      // Refitting ends once nearly all points pass. With 100 points a single flagged one (99
      // against 99.73) causes another pass; with 1000, two flagged ones (998 against 997.3) are
      // tolerated and stay in.
      if (sum > 0.9973 * n) break;
      std::vector<int> keep;
      for (int i = 0; i < n; ++i)
        if (flags[i]) keep.push_back(i);
      const int m = static_cast<int>(keep.size());
      // The three affine rows and columns always survive, so the reduced system keeps its side
      // conditions.
      for (int a = 0; a < 3; ++a) keep.push_back(n + a);
      cv::Mat Ln(m + 3, m + 3, CV_64F), Vn(m + 3, 2, CV_64F);
      for (int r = 0; r < m + 3; ++r) {
        for (int c = 0; c < m + 3; ++c) Ln.at<double>(r, c) = Lc.at<double>(keep[r], keep[c]);
        Vn.at<double>(r, 0) = Vc.at<double>(keep[r], 0);
        Vn.at<double>(r, 1) = Vc.at<double>(keep[r], 1);
      }
      std::vector<int> idx;
      // keep counts within the current reduced system; going through index turns that into
      // positions in the caller's original lists.
      for (int r = 0; r < m; ++r) idx.push_back(index[keep[r]]);
      index = idx;
      Lc = Ln;
      Vc = Vn;
      n = m;
      cv::solve(Lc, Vc, W, cv::DECOMP_LU);
      flagsFor(W, n, s2, flags);
    }
  }
  // Survivors, in their input order (the index list is ascending).
  std::vector<cv::Point_<float>> src, dst;
  for (int k = 0; k < n; ++k) {
    src.push_back(srcPoints[index[k]]);
    dst.push_back(dstPoints[index[k]]);
  }
  // The caller's lists shrink to the points used, both of equal length. Entry c must match row c
  // of W, which the evaluation below relies on.
  srcPoints = src;
  dstPoints = dst;
  const int m = n;

  const int gh = mapX.rows / gridStep, gw = mapX.cols / gridStep;
  if (gh <= 0 || gw <= 0 || m <= 0) return;  // no grid: the identity maps stand
  cv::Mat GX(gh, gw, CV_64F), GY(gh, gw, CV_64F), SX = cv::Mat::zeros(gh, gw, CV_64F),
      SY = cv::Mat::zeros(gh, gw, CV_64F), T(gh, gw, CV_64F);
  cuForEach(gh, [&](int i) {
    for (int j = 0; j < gw; ++j) {
      GX.at<double>(i, j) = mapX.at<float>(i * gridStep, j * gridStep);
      GY.at<double>(i, j) = mapY.at<float>(i * gridStep, j * gridStep);
    }
  });
  // The spline is evaluated only on every gridStep-th pixel, since the cost is points times grid
  // nodes. Points are taken one after another because T is reused and the sums are shared.
  for (int c = 0; c < m; ++c) {
    const double px = dstPoints[c].x, py = dstPoints[c].y;
    cuForEach(gh, [&](int i) {
      for (int j = 0; j < gw; ++j) {
        const double ex = GX.at<double>(i, j) - px, ey = GY.at<double>(i, j) - py;
        T.at<double>(i, j) = cuTpsKernel(ex * ex + ey * ey);
      }
    });
    SX += W.at<double>(c, 0) * T;
    SY += W.at<double>(c, 1) * T;
  }
  // The affine coefficients follow the kernel weights in the order x, y, constant, as the border
  // of L was filled.
  SX += W.at<double>(m, 0) * GX + W.at<double>(m + 1, 0) * GY + W.at<double>(m + 2, 0);
  SY += W.at<double>(m, 1) * GX + W.at<double>(m + 1, 1) * GY + W.at<double>(m + 2, 1);
  // Anchors are appended to what the caller already holds. With origin (100, 50), node (8, 16) and
  // displacement (2, -1), the source is (106, 67) and the destination (108, 66).
  if (m >= 15 && origin.x >= 0 && origin.y >= 0) {
    for (int i = 0; i < gh; ++i)
      for (int j = 0; j < gw; ++j) {
        const double gx = GX.at<double>(i, j), gy = GY.at<double>(i, j);
        anchorSrc.push_back(cv::Point_<float>(static_cast<float>(origin.x + (gx - SX.at<double>(i, j))),
                                              static_cast<float>(origin.y + (gy - SY.at<double>(i, j)))));
        anchorDst.push_back(
            cv::Point_<float>(static_cast<float>(origin.x + gx), static_cast<float>(origin.y + gy)));
      }
  }
  cv::Mat sx32, sy32, rx, ry;
  SX.convertTo(sx32, CV_32F, 1, 0);
  SY.convertTo(sy32, CV_32F, 1, 0);
  cv::resize(sx32, rx, mapX.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(sy32, ry, mapY.size(), 0, 0, cv::INTER_LINEAR);
  // The maps still hold the identity, so this leaves the source position: pixel 50 with
  // displacement 3 reads from 47.
  cv::subtract(mapX, rx, mapX);
  cv::subtract(mapY, ry, mapY);
}

}  // namespace elasticflow
}  // namespace vxc
