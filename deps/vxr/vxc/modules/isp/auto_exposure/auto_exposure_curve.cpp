#include "auto_exposure_curve.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <sstream>

#include "auto_exposure_base.h"
#include "llog/llog.h"

namespace vxc {

// --- Spline segments ---------------------------------------------------------

double Spline::operator()(double x) const {
  const double t = x - x0;
  return d * t * t * t + c * t * t + b * t + a;
}

std::string Spline::Eqn() const {
  std::ostringstream s;
  s << d << "(x-" << x0 << ")^3 + " << c << "(x-" << x0 << ")^2 + " << b << "(x-" << x0 << ") + " << a;
  return s.str();
}

double SplineInterpolator::operator()(double x) const {
  if (splines_.empty()) return 0.0;
  size_t i = 0;
  while (i < splines_.size() && !(splines_[i].x0 > x)) ++i;
  if (i == splines_.size()) return splines_.back()(x);
  return splines_[std::max<size_t>(i, 1) - 1](x);
}

namespace {

bool ValidKnots(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() < 2 || x.size() != y.size()) return false;
  for (size_t k = 0; k < x.size(); ++k) {
    if (!std::isfinite(x[k]) || !std::isfinite(y[k])) return false;
    if (k > 0 && !(x[k] > x[k - 1])) return false;
  }
  return true;
}

}  // namespace

PchipInterpolator::PchipInterpolator(std::vector<double>& x, std::vector<double>& y) {
  if (!ValidKnots(x, y)) return;
  const std::vector<double> s = GetDerivatives(x, y);
  splines_.reserve(x.size() - 1);
  for (size_t k = 0; k + 1 < x.size(); ++k) {
    splines_.push_back(GetSpline(x[k], y[k], s[k], x[k + 1], y[k + 1], s[k + 1]));
  }
}

std::vector<double> PchipInterpolator::GetDerivatives(std::vector<double>& x, std::vector<double>& y) {
  const size_t n = std::min(x.size(), y.size());
  if (n < 2) return std::vector<double>(x.size(), 0.0);
  std::vector<double> h(n - 1), m(n - 1);
  for (size_t k = 0; k + 1 < n; ++k) {
    h[k] = x[k + 1] - x[k];
    m[k] = (y[k + 1] - y[k]) / h[k];
  }
  if (n == 2) return {m[0], m[0]};
  std::vector<double> out;
  out.reserve(n);
  out.push_back(EdgeCase(h[0], h[1], m[0], m[1]));
  for (size_t k = 1; k + 1 < n; ++k) {
    if (m[k - 1] == 0 || m[k] == 0 || m[k - 1] * m[k] < 0) {
      out.push_back(0.0);
    } else {
      const double w1 = 2 * h[k] + h[k - 1];
      const double w2 = h[k] + 2 * h[k - 1];
      out.push_back(1.0 / ((w1 / m[k - 1] + w2 / m[k]) / (w1 + w2)));
    }
  }
  out.push_back(EdgeCase(h[n - 2], h[n - 3], m[n - 2], m[n - 3]));
  return out;
}

Spline PchipInterpolator::GetSpline(double x0, double y0, double d0, double x1, double y1, double d1) {
  Spline s;
  const double h = x1 - x0;
  s.a = y0;
  s.b = d0;
  s.x0 = x0;
  s.c = (3 * (y1 - y0) / h - 2 * d0 - d1) / h;
  s.d = ((d0 + d1) / h + 2 * (y0 - y1) / (h * h)) / h;
  return s;
}

double PchipInterpolator::EdgeCase(double h0, double h1, double m0, double m1) {
  const double s = ((2 * h0 + h1) * m0 - h0 * m1) / (h0 + h1);
  // Strict products: a flat end interval (m0 = 0) keeps the three-point
  // estimate, so the curve may dip slightly past a flat end.
  if (m0 * s < 0) return 0.0;
  if (m0 * m1 < 0 && std::fabs(s) > 3 * std::fabs(m0)) return 3 * m0;
  return s;
}

// --- Curve forms -------------------------------------------------------------

aError AutoExposureBase::InterCurve(const unsigned char* data, int data_len, cv::Mat& out, int size, int cv_type) {
  if (data == nullptr || data_len < 64) {
    LLOGE << "vxc: InterCurve: data_len < 64";
    return aError(kInvalidParam, "data_len < 64", "vxc");
  }
  if (cv_type != CV_8U && cv_type != CV_16U && cv_type != CV_32F) {
    LLOGE << "vxc: InterCurve: cv_type != CV_8U && cv_type != CV_16U && cv_type != CV_32F";
    return aError(kInvalidParam, "cv_type != CV_8U && cv_type != CV_16U && cv_type != CV_32F", "vxc");
  }
  if (size < 1) {
    LLOGE << "vxc: InterCurve: size < 1";
    return aError(kInvalidParam, "size < 1", "vxc");
  }
  std::vector<double> x(32), y(32);
  for (int k = 0; k < 32; ++k) {
    x[k] = data[2 * k];
    y[k] = data[2 * k + 1];
    // A damaged block must not yield a curve drawn through folded knots.
    if (k > 0 && !(x[k] > x[k - 1])) {
      LLOGE << "vxc: InterCurve: control point x values do not rise";
      return aError(kInvalidParam, "control point x values do not rise", "vxc");
    }
  }
  const PchipInterpolator pchip(x, y);
  cv::Mat row(1, size, CV_32F);
  float* r = row.ptr<float>(0);
  for (int i = 0; i < size; ++i) r[i] = static_cast<float>(pchip(i));
  row.convertTo(out, cv_type, 1, 0);
  return aError(kOk, "", "vxc");
}

double AutoExposureBase::Interpolate(double x, const std::vector<double>& xs, const cv::Mat& ys) {
  const int count = static_cast<int>(ys.total());
  if (count == 0) return 0.0;
  const double* y = ys.ptr<double>(0);
  const size_t k = static_cast<size_t>(std::lower_bound(xs.begin(), xs.end(), x) - xs.begin());
  if (k == 0) return y[0];
  if (k < static_cast<size_t>(count) && k < xs.size()) {
    return (x - xs[k - 1]) * (y[k] - y[k - 1]) / (xs[k] - xs[k - 1]) + y[k - 1];
  }
  return y[count - 1];
}

cv::Mat AutoExposureBase::CvtNormal(const cv::Mat& curve, int type, double lo, double hi, int n) {
  const int depth = CV_MAT_DEPTH(type);
  if (n < 1) return cv::Mat(1, 0, depth);
  cv::Mat c64;
  curve.reshape(1, 1).convertTo(c64, CV_64F);
  const int len = c64.cols;
  cv::Mat v(1, n, CV_64F);
  double* out = v.ptr<double>(0);
  if (len < 1) {
    v.setTo(lo);
  } else {
    double mn = 0, mx = 0;
    cv::minMaxLoc(c64, &mn, &mx);
    // A flat curve has no span to stretch: every entry lands on lo.
    const double span = mx - mn;
    cv::Mat norm(1, len, CV_64F);
    for (int j = 0; j < len; ++j) {
      norm.at<double>(0, j) = span > 0 ? (c64.at<double>(0, j) - mn) / span * (hi - lo) + lo : lo;
    }
    if (len == 1) {
      v.setTo(norm.at<double>(0, 0));
    } else {
      std::vector<double> q(len);
      for (int j = 0; j < len; ++j) q[j] = static_cast<double>(j) / (len - 1) * len;
      for (int i = 0; i < n; ++i) {
        const double p = n > 1 ? static_cast<double>(i) / (n - 1) * len : 0.0;
        out[i] = Interpolate(p, q, norm);
      }
    }
  }
  if (type != CV_32F && type != CV_64F) {
    for (int i = 0; i < n; ++i) out[i] = std::round(out[i]);
  }
  cv::Mat result;
  v.convertTo(result, depth);
  return result;
}

namespace {

// Inverse of a non-decreasing forward curve given by its (value, index)
// pairs below max.
template <typename Value, typename Pair>
void SurvivingPairs(std::vector<Pair>& pairs, Value max) {
  pairs.insert(pairs.begin(), Pair{Value(0), Value(0)});
  pairs.push_back(Pair{max, max});
  std::vector<Pair> kept;
  kept.reserve(pairs.size());
  for (const Pair& p : pairs) {
    if (!kept.empty() && p.first == kept.back().first) continue;
    kept.push_back(p);
  }
  pairs.swap(kept);
}

cv::Mat InverseU16(const std::vector<int>& values, int max) {
  using Pair = std::pair<int, int>;
  std::vector<Pair> pairs;
  for (size_t e = 0; e < values.size(); ++e) {
    if (values[e] < max) pairs.push_back({values[e], static_cast<int>(e)});
  }
  SurvivingPairs<int, Pair>(pairs, max);
  std::vector<int> keys(pairs.size());
  for (size_t k = 0; k < pairs.size(); ++k) keys[k] = pairs[k].first;
  cv::Mat out(1, max + 1, CV_16U);
  uint16_t* o = out.ptr<uint16_t>(0);
  for (int j = 0; j <= max; ++j) {
    const size_t k = static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), j) - keys.begin());
    int64_t r;
    if (k == 0) {
      r = pairs[0].second;
    } else if (k < pairs.size()) {
      r = int64_t(pairs[k].second - pairs[k - 1].second) * (j - pairs[k - 1].first) /
              (pairs[k].first - pairs[k - 1].first) +
          pairs[k - 1].second;
    } else {
      r = pairs.back().second;
    }
    o[j] = cv::saturate_cast<uint16_t>(r);
  }
  return out;
}

}  // namespace

cv::Mat AutoExposureBase::GetInverseCurveFLT(const cv::Mat& curve, int max) {
  // A negative range has no row to hold it.
  if (curve.type() != CV_32FC1 || max < 0) {
    LLOGE << "Unsupport type";
    return cv::Mat();
  }
  using Pair = std::pair<float, float>;
  std::vector<Pair> pairs;
  const cv::Mat c = curve.isContinuous() ? curve : curve.clone();
  const float* v = c.ptr<float>();
  const size_t total = c.total();
  for (size_t e = 0; e < total; ++e) {
    if (v[e] < static_cast<float>(max)) pairs.push_back({v[e], static_cast<float>(e)});
  }
  SurvivingPairs<float, Pair>(pairs, static_cast<float>(max));
  std::vector<float> keys(pairs.size());
  for (size_t k = 0; k < pairs.size(); ++k) keys[k] = pairs[k].first;
  cv::Mat out(1, max + 1, CV_32F);
  float* o = out.ptr<float>(0);
  for (int j = 0; j <= max; ++j) {
    const float t = static_cast<float>(j);
    const size_t k = static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), t) - keys.begin());
    if (k == 0) {
      o[j] = pairs[0].second;
    } else if (k < pairs.size()) {
      o[j] = (pairs[k].second - pairs[k - 1].second) * (t - pairs[k - 1].first) /
                 (pairs[k].first - pairs[k - 1].first) +
             pairs[k - 1].second;
    } else {
      o[j] = pairs.back().second;
    }
  }
  return out;
}

cv::Mat AutoExposureBase::GetInverseCurveU16(const cv::Mat& curve, int max) {
  // Indices past 65535 do not fit the 16-bit result.
  if (curve.type() != CV_16UC1 || max < 0 || max > 65535) {
    LLOGE << "Unsupport type";
    return cv::Mat();
  }
  const cv::Mat c = curve.isContinuous() ? curve : curve.clone();
  const uint16_t* v = c.ptr<uint16_t>();
  std::vector<int> values(v, v + c.total());
  return InverseU16(values, max);
}

cv::Mat AutoExposureBase::GetInverseCurve(const cv::Mat& curve) {
  if (curve.channels() != 1 || (curve.depth() != CV_16U && curve.depth() != CV_8U)) {
    LLOGE << "Unsupport type";
    return cv::Mat();
  }
  const int max = curve.depth() == CV_16U ? 65535 : 255;
  std::vector<int> values;
  if (!curve.empty()) {
    cv::Mat c32;
    curve.reshape(1, 1).convertTo(c32, CV_32S);
    values.assign(c32.ptr<int>(), c32.ptr<int>() + c32.total());
  }
  return InverseU16(values, max);
}

cv::Mat AutoExposureBase::InterpCurveU16_255_65535(cv::Mat curve) {
  cv::Mat out(1, 65536, CV_16U, cv::Scalar(0));
  if (curve.total() < 256) {
    LLOGE << "vxc: InterpCurveU16_255_65535: curve.total() < 256";
    return out;
  }
  cv::Mat p32;
  curve.reshape(1, 1).convertTo(p32, CV_32F);
  const float* p = p32.ptr<float>(0);
  uint16_t* o = out.ptr<uint16_t>(0);
  o[0] = cv::saturate_cast<uint16_t>(static_cast<int64_t>(p[0] * 257.0f));
  o[65535] = cv::saturate_cast<uint16_t>(static_cast<int64_t>(p[255] * 257.0f));
  const float r = static_cast<float>(255.0 / 65535.0);
  for (int i = 1; i < 65535; ++i) {
    const float x = static_cast<float>(i) * r;
    const int k = std::min(static_cast<int>(x), 254);
    const float f = x - static_cast<float>(k);
    const float v = (f * (p[k + 1] - p[k]) + p[k]) * 257.0f;
    o[i] = static_cast<uint16_t>(std::clamp(std::nearbyint(v), 0.0f, 65535.0f));
  }
  return out;
}

// --- Applying curves -----------------------------------------------------------

namespace {

// Entry i serves the inputs 256 i .. 256 i + 255, linear within the band.
inline uint16_t TableStep(const uint16_t* t, uint32_t v) {
  const uint32_t i = v >> 8;
  const uint32_t j = std::min<uint32_t>(i + 1, 255);
  const int32_t w = static_cast<int32_t>(v & 255);
  // Rounded step, floored also where the table falls (no unsigned wrap).
  const int32_t num = (int32_t(t[j]) - int32_t(t[i])) * w + 128;
  const int32_t step = num >= 0 ? num / 256 : -((-num + 255) / 256);
  const int32_t r = int32_t(t[i]) + step;
  return static_cast<uint16_t>(std::clamp(r, 0, 65535));
}

aError ApplyTables(const cv::Mat& src, cv::Mat& dst, const uint16_t* const* tables, int count) {
  if (src.depth() != CV_16U) {
    LLOGE << "vxc: ApplyCurvesU16: src.depth() != CV_16U";
    return aError(kInvalidParam, "src.depth() != CV_16U", "vxc");
  }
  for (int k = 0; k < count; ++k) {
    if (tables[k] == nullptr) {
      LLOGE << "vxc: ApplyCurvesU16: table == nullptr";
      return aError(kInvalidParam, "table == nullptr", "vxc");
    }
  }
  const cv::Mat in = src;  // keeps the source alive when dst is src
  if (dst.rows != in.rows || dst.cols != in.cols || dst.type() != in.type()) dst.create(in.rows, in.cols, in.type());
  const int width = in.cols * in.channels();
  tbb::parallel_for(0, in.rows, [&](int y) {
    const uint16_t* s = in.ptr<uint16_t>(y);
    uint16_t* d = dst.ptr<uint16_t>(y);
    for (int x = 0; x < width; ++x) {
      uint32_t v = s[x];
      for (int k = 0; k < count; ++k) v = TableStep(tables[k], v);
      d[x] = static_cast<uint16_t>(v);
    }
  });
  return aError(kOk, "", "vxc");
}

}  // namespace

aError AutoExposureBase::ApplyCurvesU16(const cv::Mat& src, cv::Mat& dst, const void* table1) {
  const uint16_t* t[1] = {static_cast<const uint16_t*>(table1)};
  return ApplyTables(src, dst, t, 1);
}

aError AutoExposureBase::ApplyCurvesU16(const cv::Mat& src, cv::Mat& dst, const void* table1, const void* table2) {
  const uint16_t* t[2] = {static_cast<const uint16_t*>(table1), static_cast<const uint16_t*>(table2)};
  return ApplyTables(src, dst, t, 2);
}

aError AutoExposureBase::ApplyCurvesU16(const cv::Mat& src, cv::Mat& dst, const void* table1, const void* table2,
                                        const void* table3) {
  const uint16_t* t[3] = {static_cast<const uint16_t*>(table1), static_cast<const uint16_t*>(table2),
                          static_cast<const uint16_t*>(table3)};
  return ApplyTables(src, dst, t, 3);
}

cv::Mat AutoExposureBase::ApplyLUT16(const cv::Mat& src, const cv::Mat& lut) {
  cv::Mat result = src.clone();
  if (src.depth() != CV_16U || lut.empty()) {
    LLOGE << "vxc: ApplyLUT16: src.depth() != CV_16U || lut.empty()";
    return result;
  }
  cv::Mat table;
  lut.reshape(1, 1).convertTo(table, CV_16U);
  const bool direct = table.cols >= 257;
  if ((direct && table.cols < 65536) || (!direct && table.cols < 256)) {
    LLOGE << "vxc: ApplyLUT16: lut has neither 256 nor 65536 entries";
    return result;
  }
  const uint16_t* t = table.ptr<uint16_t>(0);
  const int width = result.cols * result.channels();
  tbb::parallel_for(0, result.rows, [&](int y) {
    uint16_t* r = result.ptr<uint16_t>(y);
    for (int x = 0; x < width; ++x) {
      const uint16_t v = r[x];
      if (direct) {
        r[x] = t[v];
        continue;
      }
      const int hi = v >> 8;
      const float a = static_cast<float>(hi);
      const float b = static_cast<float>(v) / 256.0f;
      float c = t[hi];
      if (b > a) {
        const int u = std::min(hi + 1, 255);
        const float d = t[u];
        if (b >= static_cast<float>(u)) {
          c = d;
        } else {
          c = c + (d - c) * (b - a) / (static_cast<float>(u) - a);
        }
      }
      r[x] = static_cast<uint16_t>(c);
    }
  });
  return result;
}

cv::Mat AutoExposureBase::CurveApply(const cv::Mat& image, const cv::Mat& curve) {
  if (image.depth() == CV_16U) return ApplyLUT16(image, curve);
  if (image.depth() == CV_8U) {
    cv::Mat lut = CvtNormal(curve, CV_8U, 0, 255, 256);
    cv::Mat out;
    cv::LUT(image, lut, out);
    return out;
  }
  LLOGI << "img type is: " << image.type();
  LLOGE << "Unsupport type";
  return image.clone();
}

cv::Mat AutoExposureBase::CurveMix(const cv::Mat& first, const cv::Mat& second, int fov) {
  // An empty curve has no row to reshape: it reads as one of no entries.
  cv::Mat f16, s16;
  if (!first.empty()) first.reshape(1, 1).convertTo(f16, CV_16U);
  if (!second.empty()) second.reshape(1, 1).convertTo(s16, CV_16U);
  const int n = f16.cols;
  cv::Mat result(1, n, CV_16U, cv::Scalar(0));
  double c = 1.0;
  if (fov >= 1) {
    const uint16_t* x = param_->xfov_table;
    const double* m = param_->mix_strength;
    if (fov <= x[0]) {
      c = m[0];
    } else if (fov >= x[5]) {
      c = m[5];
    } else {
      int f = 5;
      for (int k = 1; k <= 4; ++k) {
        if (x[k] >= fov) {
          f = k;
          break;
        }
      }
      c = (fov - x[f - 1]) * (m[f] - m[f - 1]) / (x[f] - x[f - 1]) + m[f - 1];
    }
  }
  if (f16.cols != s16.cols) LLOGE << "MisMatched Curve Lengths!";
  if (n == 0 || s16.cols == 0) return result;
  const uint16_t* a = f16.ptr<uint16_t>(0);
  const uint16_t* b = s16.ptr<uint16_t>(0);
  const int last = s16.cols - 1;
  uint16_t* r = result.ptr<uint16_t>(0);
  for (int i = 0; i < n; ++i) {
    const uint16_t v = a[i];
    if (n <= 256) {
      const double s = v / 257.0;
      const int t = std::min(static_cast<int>(s), last);
      const int u = std::min({t + 1, 255, last});
      const float cc = static_cast<float>(s);
      float d = b[t];
      if (cc > static_cast<float>(t) && u > t) {
        const float e = b[u];
        d = cc >= static_cast<float>(u) ? e : d + (e - d) * (cc - t) / static_cast<float>(u - t);
      }
      r[i] = static_cast<uint16_t>(d);
    } else {
      r[i] = b[std::min<int>(v, last)];
    }
  }
  if (fov >= 1) {
    // The strength blends towards the line 256 i; values past the 16 bits
    // of an entry are held at its ends.
    for (int i = 0; i < n; ++i) {
      const double id = 256.0 * i;
      const double v = (r[i] - id) * c + id;
      r[i] = static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
    }
  }
  return result;
}

void AutoExposureBase::LogForCurve(const char* name, const cv::Mat& curve, int bits) {
  if (name == nullptr || curve.empty() || curve.total() < 256) {
    LLOGI << "LogForCurve : Invalid input err!!!";
    return;
  }
  char buf[100];
  int used = std::snprintf(buf, sizeof(buf), "%s", name);
  if (used < 0 || used >= static_cast<int>(sizeof(buf))) {
    LLOGI << "LogForCurve : Log buffer overflow err!!!";
    return;
  }
  const cv::Mat c = curve.isContinuous() ? curve : curve.clone();
  const bool is_float = c.depth() == CV_32F;
  for (int k = 0; k <= 250; k += 25) {
    const size_t room = sizeof(buf) - static_cast<size_t>(used);
    int w;
    if (is_float) {
      const float v = c.ptr<float>(0)[k];
      w = std::snprintf(buf + used, room, "%5.0f", bits == 16 ? v / 256.0f : v);
    } else {
      const int v = c.depth() == CV_8U ? c.ptr<uint8_t>(0)[k] : c.ptr<uint16_t>(0)[k];
      w = std::snprintf(buf + used, room, "%5d", bits == 16 ? (v >> 8) : v);
    }
    if (w < 0 || static_cast<size_t>(w) >= room) {
      LLOGI << "LogForCurve : Log buffer overflow err!!!";
      return;
    }
    used += w;
  }
  LLOGI << "[ALGO]" << buf;
}

void AutoExposureBase::SaveCurve(const cv::Mat&, const char*) {}

}  // namespace vxc
