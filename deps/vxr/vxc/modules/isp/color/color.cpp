/*
 * Turns a camera's calibration matrices and white balance into one matrix from camera RGB to
 * linear sRGB and applies it to 16-bit pixels. With two calibration lights, the scene's colour
 * temperature is estimated first and decides how the two matrices are mixed. The mix is then
 * combined with the sRGB primaries, normalised and inverted. Temperature and chromaticity
 * conversions in both directions support this.
 */
#include "isp/color/color.h"

#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "llog/llog.h"

namespace vxc {
namespace isp {

const cv::Matx<float, 3, 3> xyz_srgb(0.412453f, 0.35758f, 0.180423f, 0.212671f, 0.71516f, 0.072169f, 0.019334f,
                                     0.119193f, 0.950227f);

namespace {

// Indexed by light code minus one. The zero entries, codes 5 to 8, give the same result as a code
// outside the table.
const float kColorIlluminantKelvin[24] = {5500, 4150, 2850, 5500, 0,    0,    0,    0,    5500, 6500, 7500, 6400,
                                          5050, 4150, 3525, 2925, 2850, 5500, 6500, 5500, 6500, 7500, 5000, 3200};

cv::Matx<float, 3, 3> ColorInverse(const cv::Matx<float, 3, 3>& m) {
  const double det = cv::determinant(m);
  // A singular matrix gives all zeros, a result of its own that the caller can receive without an
  // exception.
  if (det == 0.0) return cv::Matx<float, 3, 3>::zeros();
  return m.inv(cv::DECOMP_LU);
}

std::pair<float, float> ColorChromaticity(const cv::Vec3f& wb, const cv::Matx<float, 3, 3>& xyz_to_cam) {
  // Normalising makes the inverse's rows sum to 1, so a white balance of (1, 1, 1) maps to equal
  // X, Y and Z and hence to x = y = 1/3.
  const cv::Matx<float, 3, 3> a = Normalize(ColorInverse(xyz_to_cam));
  const cv::Vec3f xyz = a * wb;
  const float sum = xyz[0] + xyz[1] + xyz[2];
  return {xyz[0] / sum, xyz[1] / sum};
}

}  // namespace

float IlluminantToTemperature(uint32_t code) {
  return code >= 1 && code <= 24 ? kColorIlluminantKelvin[code - 1] : 0.f;
}

ColorProfile GetColorProfile() {
  LLOGE << "not implemented yet.";
  return ColorProfile();
}

bool IsIdentity(const cv::Matx<float, 3, 3>& m) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!(m(i, j) == (i == j ? 1.f : 0.f))) return false;
  return true;
}

cv::Matx<float, 3, 3> Normalize(cv::Matx<float, 3, 3> m) {
  for (int i = 0; i < 3; ++i) {
    // After the division (1, 1, 1) maps to itself, which keeps white neutral. The row sum must not
    // be 0. The argument is a copy, so the caller's matrix stays as it was.
    const float s = m(i, 0) + m(i, 1) + m(i, 2);
    for (int j = 0; j < 3; ++j) m(i, j) /= s;
  }
  return m;
}

cv::Matx<float, 3, 3> ComputeColorMatrix(const ColorProfile& profile, const cv::Vec3f& white_balance) {
  if (!profile.has_matrix) return cv::Matx<float, 3, 3>::eye();
  cv::Matx<float, 3, 3> m = profile.color_matrix1;
  if (profile.dual_illuminant) {
    const float t1 = IlluminantToTemperature(profile.calibration_illuminant1);
    const float t2 = IlluminantToTemperature(profile.calibration_illuminant2);
    const float t =
        color::EstimateColorTemperature(white_balance, t1, t2, profile.color_matrix1, profile.color_matrix2);
    // Outside the calibrated range the nearer matrix is used unmixed. These tests expect the first
    // illuminant to be the cooler in kelvin, t1 < t2.
    if (t <= t1) {
      m = profile.color_matrix1;
    } else if (t >= t2) {
      m = profile.color_matrix2;
    } else {
      // The weight is linear in 1 / temperature. For t1 = 2850, t2 = 6500 and t = 4000, g is about
      // 0.49, so both matrices count almost equally.
      const float g = (1.f / t - 1.f / t2) / (1.f / t1 - 1.f / t2);
      m = profile.color_matrix1 * g + profile.color_matrix2 * (1.f - g);
    }
  }
  // The product leads from linear sRGB through XYZ to camera RGB. It is normalised before it is
  // inverted, so that the returned inverse also keeps white at white.
  const cv::Matx<float, 3, 3> c = Normalize(m * xyz_srgb);
  if (IsIdentity(c)) return cv::Matx<float, 3, 3>::eye();
  return ColorInverse(c);
}

aError ConvertCameraRGB2SRGB(cv::Mat& image, uint16_t white, const ColorProfile& profile,
                             const cv::Vec3f& white_balance) {
  return color::ConvertCameraRGB2SRGB(image, white, ComputeColorMatrix(profile, white_balance));
}

namespace color {

float CIExyToTemperature(float x, float y) {
  // The small constant keeps the divisor from being 0 at y = 0.1735. For x = 0.3127, y = 0.3290, n
  // is about 0.154 and the result about 6500 K.
  const double n = -(static_cast<double>(x) - 0.3366) / (static_cast<double>(y) - 0.1735 + 1e-7);
  const double t = -949.86315 + 6253.80338 * std::exp(n / 0.92159) + 28.70599 * std::exp(n / 0.20039) +
                   0.00004 * std::exp(n / 0.07125);
  return static_cast<float>(t);
}

std::pair<float, float> TemperatureToCIExy(float t) {
  // The negated test also sends NaN to the fallback point.
  if (!(t >= 1667.f && t <= 25000.f)) {
    LLOGW << "vxc:: incorrect color temperature!";
    return {0.34f, 0.35f};
  }
  // The square is rounded to float before it is widened, and T3 builds on it; squaring in double
  // would change the last digits of the result.
  const float t2f = t * t;
  const double T = t, T2 = t2f, T3 = T * T2;
  double xd;
  if (t <= 4000.f)
    xd = -266123900.0 / T3 - 234358.9 / T2 + 877.6956 / T + 0.17991;
  else
    xd = -3.0258469e9 / T3 + 2107037.9 / T2 + 222.6347 / T + 0.24039;
  // y is computed from x after rounding to float, so the returned pair is consistent.
  const float x = static_cast<float>(xd);
  const double X = x;
  double yd;
  if (t <= 2222.f)
    yd = -1.1063814 * X * X * X - 1.3481102 * X * X + 2.18555832 * X - 0.20219683;
  else if (t <= 4000.f)
    yd = -0.9549476 * X * X * X - 1.37418593 * X * X + 2.09137015 * X - 0.16748867;
  else
    yd = 3.081758 * X * X * X - 5.8733867 * X * X + 3.75112997 * X - 0.37001483;
  return {x, static_cast<float>(yd)};
}

float EstimateColorTemperature(const cv::Vec3f& white_balance, const cv::Matx<float, 3, 3>& xyz_to_cam) {
  const auto xy = ColorChromaticity(white_balance, xyz_to_cam);
  return CIExyToTemperature(xy.first, xy.second);
}

float EstimateColorTemperature(const cv::Vec3f& white_balance, float t1, float t2, const cv::Matx<float, 3, 3>& m1,
                               const cv::Matx<float, 3, 3>& m2) {
  float x = 0.34f, y = 0.35f;
  const float inv_t2 = 1.f / t2;
  const float span = 1.f / t1 - inv_t2;
  // The matrix depends on the temperature and the temperature on the matrix, so the two are solved
  // by repetition from a starting point near white. The weight w is not limited to 0..1, so the
  // matrices are extrapolated beyond t1 and t2. Both temperatures must be nonzero and differ, as
  // they end up in divisors.
  for (int pass = 0; pass < 30; ++pass) {
    const float t = CIExyToTemperature(x, y);
    const float w = (1.f / t - inv_t2) / span;
    const cv::Matx<float, 3, 3> m = m1 * w + m2 * (1.f - w);
    const auto next = ColorChromaticity(white_balance, m);
    if (std::fabs(next.first - x) + std::fabs(next.second - y) < 1e-7f) {
      x = next.first;
      y = next.second;
      return CIExyToTemperature(x, y);
    }
    // If 30 passes do not settle, the points may be swinging between two values; the midpoint of
    // the last two is taken.
    if (pass == 29) {
      x = 0.5f * (x + next.first);
      y = 0.5f * (y + next.second);
      break;
    }
    x = next.first;
    y = next.second;
  }
  return CIExyToTemperature(x, y);
}

float EstimateColorTemperature(const DngImageParams& params) {
  const ColorProfile& p = params.color_profile;
  if (!p.dual_illuminant) return EstimateColorTemperature(params.white_balance, p.color_matrix1);
  return EstimateColorTemperature(params.white_balance, IlluminantToTemperature(p.calibration_illuminant1),
                                  IlluminantToTemperature(p.calibration_illuminant2), p.color_matrix1,
                                  p.color_matrix2);
}

aError ConvertCameraRGB2SRGB(cv::Mat& image, uint16_t white, const cv::Matx<float, 3, 3>& m) {
  if (image.empty() || image.type() != CV_16UC3) {
    LLOGE << "vxc: input should be CV_16UC3";
    return aError(kInvalidParam, "", "vxc");
  }
  // Returns before any pixel is touched.
  if (IsIdentity(m)) return aError(kOk, "", "vxc");
  const float top = static_cast<float>(white);
  tbb::parallel_for(tbb::blocked_range<int>(0, image.rows), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      cv::Vec<uint16_t, 3>* row = image.ptr<cv::Vec<uint16_t, 3>>(y);
      for (int x = 0; x < image.cols; ++x) {
        // All three inputs are read before the first write, since the results replace them in the
        // same pixel.
        const float c0 = row[x][0], c1 = row[x][1], c2 = row[x][2];
        for (int i = 0; i < 3; ++i) {
          float v = std::nearbyint(m(i, 0) * c0 + m(i, 1) * c1 + m(i, 2) * c2);
          // Limited before the cast, because converting a float outside the range of uint16_t is
          // undefined.
          v = std::min(std::max(v, 0.f), 65535.f);
          row[x][i] = static_cast<uint16_t>(std::min(v, top));
        }
      }
    }
  });
  return aError(kOk, "", "vxc");
}

}  // namespace color
}  // namespace isp
}  // namespace vxc
