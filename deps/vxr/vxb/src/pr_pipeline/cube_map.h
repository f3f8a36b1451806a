#pragma once

// A cube map of scalar samples: six square faces of cube_width x cube_width
// samples stacked in one matrix (face f in rows f * cube_width onwards, the
// row the v and the column the u coordinate), with the conversion between
// face coordinates and rays and a bilinear lookup by direction.

#include <cmath>
#include <functional>

#include <Eigen/Core>

namespace crv {

template <typename T>
class CubeMap {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  using Matrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
  using Vec2 = Eigen::Matrix<T, 2, 1>;
  using Vec3 = Eigen::Matrix<T, 3, 1>;

  // The face coordinate of pixel p is (2 p - cube_width) / scale.
  CubeMap(int cube_width, T scale) : data(6 * static_cast<Eigen::Index>(cube_width), cube_width), scale(scale),
                                     cube_width(cube_width) {}

  void UpdateCubeData(const std::function<T(const Vec3&)>& fn) {
    for (Eigen::Index i = 0; i < data.rows(); ++i)
      for (Eigen::Index j = 0; j < data.cols(); ++j)
        data(i, j) = fn(toRay(static_cast<int>(i / cube_width), Vec2(static_cast<T>(j), static_cast<T>(i % cube_width))));
  }

  Vec3 toRay(int face, const Vec2& uv) const {
    const T w = static_cast<T>(cube_width);
    const T s = (2 * uv.x() - w) / scale, t = (2 * uv.y() - w) / scale;
    switch (face) {
      case 0: return Vec3(1, t, -s);
      case 1: return Vec3(-1, t, s);
      case 2: return Vec3(s, 1, -t);
      case 3: return Vec3(s, -1, t);
      case 4: return Vec3(s, t, 1);
      case 5: return Vec3(-s, t, -1);
      default: return Vec3(0, 0, 0);
    }
  }

  int toCubeUV(const Vec3& dir, Vec2& uv) const {
    const T x = dir.x(), y = dir.y(), z = dir.z();
    const T ax = std::abs(x), ay = std::abs(y), az = std::abs(z);
    int face = -1;
    T a = -1, b = 1, d = -1;
    if (x > 0 && ax >= ay && az <= ax) {
      face = 0, a = -z, b = y, d = ax;
    } else if (!(x > 0) && ax >= ay && az <= ax) {
      face = 1, a = z, b = y, d = ax;
    } else if (ax <= ay && y > 0 && az <= ay) {
      face = 2, a = x, b = -z, d = ay;
    } else if (!(y > 0) && ax <= ay && az <= ay) {
      face = 3, a = x, b = z, d = ay;
    } else if (az >= ax && z > 0 && az >= ay) {
      face = 4, a = x, b = y, d = az;
    } else if (!(z > 0) && az >= ax && az >= ay) {
      face = 5, a = -x, b = y, d = az;
    }
    const T w = static_cast<T>(cube_width);
    uv = Vec2((scale * a / d + w) / 2, (scale * b / d + w) / 2);
    return face;
  }

  // Bilinear lookup; along the last row or column of a face only the
  // samples inside it are used.
  T operator()(const Vec3& dir) const {
    Vec2 uv;
    const int f = toCubeUV(dir, uv);
    if (f < 0) return T(0);
    const T u = uv.x(), v = uv.y();
    const T L = static_cast<T>(cube_width - 1);
    const Eigen::Index w = cube_width;
    const Eigen::Index r0 = f * w + static_cast<Eigen::Index>(std::floor(v));
    const Eigen::Index c0 = static_cast<Eigen::Index>(std::floor(u));
    const T du = u - std::floor(u), dv = v - std::floor(v);
    if (u < L && v < L) {
      return (1 - dv) * ((1 - du) * data(r0, c0) + du * data(r0, c0 + 1)) +
             dv * ((1 - du) * data(r0 + 1, c0) + du * data(r0 + 1, c0 + 1));
    }
    if (u < L) {
      const Eigen::Index R = f * w + w - 1;
      return (1 - du) * data(R, c0) + du * data(R, c0 + 1);
    }
    if (v < L) return (1 - dv) * data(r0, w - 1) + dv * data(r0 + 1, w - 1);
    return data(f * w + w - 1, w - 1);
  }

  int getCubeWidth() const { return cube_width; }
  Matrix GetCubeMap() const { return data; }
  void SmoothThreshold() {}

  Matrix data;
  T scale;
  int cube_width;
};

}  // namespace crv
