/*
 * Compares boxes and views on a panorama whose left and right edges meet. The box functions first
 * shift one of the two by a full width when their centres lie more than half a width apart, and
 * then use plain flat arithmetic. The view functions turn degrees into radians, score pairs with a
 * weighted sum of absolute differences and return the scores as a matrix or as its mean.
 */
#include "application/pano_ae/common/iou.h"

#include <algorithm>
#include <cmath>

#include "application/pano_ae/common/geometry.h"

namespace vxa {
namespace pano_ae {

namespace {

constexpr double kIouPi = 3.14159265358979323846;

// A view with its angles in radians, longitude and roll shifted to [0, 2pi]
// and latitude measured from the north pole.
std::vector<float> IouToRadians(const std::vector<float>& v) {
  // The copy carries the fifth value over unscaled and returns a short vector as it came, which
  // IouViewSimilarity then scores as 0.
  std::vector<float> r = v;
  if (r.size() < 6) return r;
  const float k = static_cast<float>(kIouPi / 180.0);
  r[0] = (v[0] + 180.f) * k;
  r[1] = (90.f - v[1]) * k;
  r[2] = v[2] * k;
  r[3] = v[3] * k;
  r[5] = (v[5] + 180.f) * k;
  return r;
}

float IouViewSimilarity(const std::vector<float>& p, const std::vector<float>& q, float w) {
  // Short vectors are a caller error: they count as entirely unlike.
  if (p.size() < 6 || q.size() < 6) return 0.f;
  // Position gets the weight w for each of its two angles and the other terms share the rest, so
  // at w = 1 longitude and latitude alone count.
  const float k = (1.f - w) / 2.f;
  float p0 = p[0];
  float q0 = q[0];
  const float pi = static_cast<float>(kIouPi);
  // Takes the short way round: 170 and -170 degrees arrive as 350 and 10, the 10 becomes 370, and
  // the difference is 20.
  if (p0 - q0 > pi) {
    q0 += 2.f * pi;
  } else if (q0 - p0 > pi) {
    p0 += 2.f * pi;
  }
  const float d = w * std::fabs(p0 - q0) + w * std::fabs(p[1] - q[1]) +
                  k * (std::fabs(p[3] - q[3]) + std::fabs(p[4] - q[4])) + k * std::sin(std::fabs(p[5] - q[5]));
  // Identical views score 1, and the score falls towards 0 as the distance grows. A distance of
  // 0.349, or 20 degrees at weight 1, gives about 0.74.
  return 1.f / (1.f + d);
}

}  // namespace

float CalBboxPanoDist(cv::Rect_<double> a, cv::Rect_<double> b, int width, int height) {
  float ca = MoveXInFrame(static_cast<float>(a.x + a.width / 2.0), width);
  float cb = MoveXInFrame(static_cast<float>(b.x + b.width / 2.0), width);
  const float ya = MoveYInFrame(static_cast<float>(a.y + a.height / 2.0), height);
  const float yb = MoveYInFrame(static_cast<float>(b.y + b.height / 2.0), height);
  // The centre further left moves one turn to the right. Centres 95 and 25 on a width of 100
  // become 95 and 125, 30 apart.
  if (std::fabs(ca - cb) > static_cast<float>(width) / 2.f) {
    if (ca < cb) {
      ca += static_cast<float>(width);
    } else {
      cb += static_cast<float>(width);
    }
  }
  const float dx = std::fabs(ca - cb);
  const float dy = std::fabs(ya - yb);
  const float sw = static_cast<float>((a.width + b.width) / 2.0);
  const float sh = static_cast<float>((a.height + b.height) / 2.0);
  // Boxes overlap along an axis when their centres are closer than half the sum of their sizes.
  // The comparison is strict, so boxes that touch fall through to a gap of 0.
  if (dx < sw && dy < sh) return -1.f;
  if (dx < sw) return dy - sh;
  if (dy < sh) return dx - sw;
  return std::sqrt((dx - sw) * (dx - sw) + (dy - sh) * (dy - sh));
}

float ComputePanoIou(cv::Rect_<double> a, cv::Rect_<double> b, int width, int height, const std::string& mode) {
  const PlaneCoord ca = Bbox2CenterPoint(a, width, height, false, 0.f);
  const PlaneCoord cb = Bbox2CenterPoint(b, width, height, false, 0.f);
  // The centres were taken without wrapping and one shift of W is made at most, so both boxes
  // should be written within about the same turn.
  if (std::fabs(ca.x - cb.x) > static_cast<float>(width) / 2.f) {
    if (ca.x < cb.x) {
      a = MoveBbox({ca.x + static_cast<float>(width), ca.y}, a);
    } else {
      b = MoveBbox({cb.x + static_cast<float>(width), cb.y}, b);
    }
  }
  // Inclusive bounds add one pixel, so boxes that share just an edge still overlap by one column.
  float iw = static_cast<float>(std::min(a.x + a.width, b.x + b.width)) - static_cast<float>(std::max(a.x, b.x)) + 1.f;
  float ih =
      static_cast<float>(std::min(a.y + a.height, b.y + b.height)) - static_cast<float>(std::max(a.y, b.y)) + 1.f;
  // Both sides are clamped before multiplying, since two negative sides would otherwise give a
  // positive overlap.
  if (iw <= 0.f) iw = 0.f;
  if (ih <= 0.f) ih = 0.f;
  const float inter = iw * ih;
  const float area_a = static_cast<float>((a.width + 1.0) * (a.height + 1.0));
  const float area_b = static_cast<float>((b.width + 1.0) * (b.height + 1.0));
  float denom;
  if (mode == "bbox1") {
    denom = area_a;
  } else if (mode == "bbox2") {
    denom = area_b;
  } else {
    denom = area_a + area_b - inter;
  }
  return inter / denom;
}

std::vector<std::vector<float>> FovL1Similarity(const std::vector<std::vector<float>>& a,
                                                const std::vector<std::vector<float>>& b, float weight) {
  // One row for each view of a and one column for each view of b. With b empty the rows exist but
  // hold nothing.
  std::vector<std::vector<float>> out(a.size(), std::vector<float>(b.size(), 0.f));
  if (a.empty() || b.empty()) return out;
  std::vector<std::vector<float>> rb;
  rb.reserve(b.size());
  // The views of b are converted once up front because each row uses them again.
  for (const auto& v : b) rb.push_back(IouToRadians(v));
  for (size_t i = 0; i < a.size(); ++i) {
    const std::vector<float> p = IouToRadians(a[i]);
    for (size_t j = 0; j < rb.size(); ++j) out[i][j] = IouViewSimilarity(p, rb[j], weight);
  }
  return out;
}

float MeanFovL1Similarity(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b,
                          float weight) {
  if (a.empty() || b.empty()) return 0.f;
  const auto m = FovL1Similarity(a, b, weight);
  double sum = 0.0;
  for (const auto& row : m)
    for (float v : row) sum += v;
  return static_cast<float>(sum / static_cast<double>(a.size() * b.size()));
}

float MatrixMean(const std::vector<std::vector<float>>& m) {
  if (m.empty() || m[0].empty()) return 0.f;
  double sum = 0.0;
  // Values are counted row by row, so rows may differ in length: {1, 2} and {3} average to 2.
  size_t count = 0;
  for (const auto& row : m) {
    for (float v : row) sum += v;
    count += row.size();
  }
  return static_cast<float>(sum / static_cast<double>(count));
}

}  // namespace pano_ae
}  // namespace vxa
