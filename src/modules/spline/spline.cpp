/*
 * Evaluates a curve piece by piece from a padded point list. The constructor adds one extension
 * point at each end, and GetPoint reads the four entries starting at the part's index, so the part
 * runs between the middle two for the Catmull-Rom, linear and centripetal types. Insertion and
 * removal shift the index by one to skip the leading extension point.
 */
#include "modules/spline/spline.h"

#include <cmath>

#include "llog/llog.h"

namespace Rureva {

ControlPoint::ControlPoint(float size, float x, float y, QObject* parent)
    : QObject(parent), x_(x), y_(y), size_(static_cast<int>(size)) {}

// The copy has no parent, so whoever makes it must delete it.
ControlPoint::ControlPoint(const ControlPoint& other)
    : QObject(nullptr), x_(other.x_), y_(other.y_), size_(other.size_) {}

void ControlPoint::Update(float x, float y) {
  x_ = x;
  y_ = y;
}

Spline::Spline(const QList<QPointF>& points) : points_(points) {
  // A shorter list stays unpadded. GetNumParts is then negative and GetPoint refuses every index.
  if (points_.size() < 2) {
    LLOGW << "assert failed!";
    return;
  }
  const QPointF first = points_.front();
  const QPointF last = points_.back();
  // The extension points must lie apart from the end points, or the centripetal knots would
  // coincide and divide by zero.
  points_.prepend(first + QPointF(-0.1, 0.1));
  points_.append(last + QPointF(0.1, -0.1));
}

// With n control points the list has n + 2 entries, which gives n - 1 parts.
int Spline::GetNumParts() const { return static_cast<int>(points_.size()) - 3; }

void Spline::AddPoint(int index, const QPointF& point) { points_.insert(index + 1, point); }

void Spline::DelPoint(int index) {
  if (index < 0 || index >= static_cast<int>(points_.size()) - 2) {
    LLOGW << "assert failed!";
    return;
  }
  points_.removeAt(index + 1);
}

namespace {

struct SplineVec2f {
  float x;
  float y;
};

SplineVec2f SplineMix(float a, const SplineVec2f& p, float b, const SplineVec2f& q) {
  return {a * p.x + b * q.x, a * p.y + b * q.y};
}

// The fourth root of the squared length is the square root of the distance: a step of (0.3, 0.4)
// is 0.5 long and gives about 0.707.
float SplineKnotStep(const SplineVec2f& a, const SplineVec2f& b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  return std::pow(dx * dx + dy * dy, 0.25f);
}

}  // namespace

QPointF Spline::GetPoint(float t, int index, SplineType type) {
  if (index < 0 || index >= static_cast<int>(points_.size()) - 3) {
    LLOGW << "assert failed!";
    return QPointF(0, 0);
  }
  SplineVec2f p[4];
  for (int i = 0; i < 4; ++i) {
    const QPointF& q = points_[index + i];
    p[i] = {static_cast<float>(q.x()), static_cast<float>(q.y())};
  }
  const float t2 = t * t;
  const float t3 = t2 * t;
  SplineVec2f r{0, 0};
  switch (static_cast<int>(type)) {
    case CatmullRom: {
      const float w0 = -t3 + 2 * t2 - t;
      const float w1 = 3 * t3 - 5 * t2 + 2;
      const float w2 = -3 * t3 + 4 * t2 + t;
      const float w3 = t3 - t2;
      r.x = 0.5f * (w0 * p[0].x + w1 * p[1].x + w2 * p[2].x + w3 * p[3].x);
      r.y = 0.5f * (w0 * p[0].y + w1 * p[1].y + w2 * p[2].y + w3 * p[3].y);
      break;
    }
    case Linear:
      r = {p[1].x + t * (p[2].x - p[1].x), p[1].y + t * (p[2].y - p[1].y)};
      break;
    case Hermite: {
      const float w0 = 2 * t3 - 3 * t2 + 1;
      const float w1 = t3 - 2 * t2 + t;
      const float w2 = -2 * t3 + 3 * t2;
      const float w3 = t3 - t2;
      r.x = w0 * p[0].x + w1 * p[1].x + w2 * p[2].x + w3 * p[3].x;
      r.y = w0 * p[0].y + w1 * p[1].y + w2 * p[2].y + w3 * p[3].y;
      break;
    }
    // t is mapped onto the knot span from p[1] to p[2], then three rounds of mixing narrow four
    // points to one. Neighbours in the same place make a span zero and the result non-finite, so
    // callers must filter samples.
    case Centripetal: {
      const float k0 = 0;
      const float k1 = k0 + SplineKnotStep(p[0], p[1]);
      const float k2 = k1 + SplineKnotStep(p[1], p[2]);
      const float k3 = k2 + SplineKnotStep(p[2], p[3]);
      const float T = k1 + t * (k2 - k1);
      const SplineVec2f a1 = SplineMix((k1 - T) / (k1 - k0), p[0], (T - k0) / (k1 - k0), p[1]);
      const SplineVec2f a2 = SplineMix((k2 - T) / (k2 - k1), p[1], (T - k1) / (k2 - k1), p[2]);
      const SplineVec2f a3 = SplineMix((k3 - T) / (k3 - k2), p[2], (T - k2) / (k3 - k2), p[3]);
      const SplineVec2f b1 = SplineMix((k2 - T) / (k2 - k0), a1, (T - k0) / (k2 - k0), a2);
      const SplineVec2f b2 = SplineMix((k3 - T) / (k3 - k1), a2, (T - k1) / (k3 - k1), a3);
      r = SplineMix((k2 - T) / (k2 - k1), b1, (T - k1) / (k2 - k1), b2);
      break;
    }
    default:
      break;
  }
  return QPointF(r.x, r.y);
}

}  // namespace Rureva
