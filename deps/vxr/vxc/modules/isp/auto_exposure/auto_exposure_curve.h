#pragma once

// Piecewise-cubic interpolation through control points: one cubic segment,
// an ordered list of segments, and the shape-preserving Hermite rule that
// builds the list from knots.

#include <string>
#include <vector>

#include "Utils/camfx_api.h"

namespace vxc {

// d*t^3 + c*t^2 + b*t + a with t = x - x0.
struct Spline {
  double a = 0;
  double b = 0;
  double c = 0;
  double d = 0;
  double x0 = 0;

  double operator()(double x) const;
  // "d(x-x0)^3 + c(x-x0)^2 + b(x-x0) + a" with default stream formatting.
  std::string Eqn() const;
};

class SplineInterpolator {
 public:
  // The segment whose interval holds x (the first segment below the first
  // knot, the last one at or past its own knot). An interpolator without
  // segments gives 0.
  double operator()(double x) const;

  std::vector<Spline> splines_;
};

// Monotonicity-preserving cubic Hermite interpolation with the slopes of
// Fritsch and Carlson and the three-point end rule. The knots must rise
// strictly and x and y must have the same length of at least two; other
// input builds no segments.
class PchipInterpolator : public SplineInterpolator {
 public:
  PchipInterpolator(std::vector<double>& x, std::vector<double>& y);

  static std::vector<double> GetDerivatives(std::vector<double>& x, std::vector<double>& y);
  static Spline GetSpline(double x0, double y0, double d0, double x1, double y1, double d1);
  // Slope at an end knot: the three-point estimate, zero when its sign
  // differs from the end secant's (a flat end interval included), limited
  // to three times the end secant where the secants change sign.
  static double EdgeCase(double h0, double h1, double m0, double m1);
};

}  // namespace vxc
