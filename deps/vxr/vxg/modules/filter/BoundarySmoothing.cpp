// Orientation smoothing held inside the valid view boundary.

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <exception>

#include "filter/FilterUtils.h"
#include "filter/ProjectBoundry.h"
#include "filter/QuaternionKernels.h"
#include "filter/SimpleFilter.h"

namespace crv {

namespace {

// The per-sample angle: the limit where one is given below the threshold.
double sampleLimit(const AngleLimits& limits, size_t i, double threshold) {
  // A limit can only tighten the threshold: with threshold 0.3, a limit of 0.1 gives 0.1 and one
  // of 0.5 leaves 0.3. Samples past the end of the limits keep the threshold, so an empty list is
  // valid.
  return i < limits.size() && threshold > limits[i] ? limits[i] : threshold;
}

bool coversSequence(const QuaternionSeq& q, const QuaternionSeq& ref) { return ref.size() >= q.size(); }

// Checks the first entries of index, as many as needed; each must name a non-null boundary. The
// list must be non-empty even when needed is 0, so a caller may read list[0] afterwards.
bool validList(const BoundaryList& list, const BoundaryIndex& index, size_t needed) {
  if (list.empty() || index.size() < needed) return false;
  for (size_t i = 0; i < needed; ++i) {
    if (index[i] < 0 || static_cast<size_t>(index[i]) >= list.size() || !list[static_cast<size_t>(index[i])]) return false;
  }
  return true;
}

// Rolls q about its own x axis, which stays fixed, until its y or z axis is horizontal. Only a
// roll whose cosine exceeds cosLimit is applied: at 0.9, a roll of 20 degrees (0.94) is levelled
// and one of 30 degrees (0.87) returns q unchanged.
Eigen::Quaterniond relativeHorizonRectify(const Eigen::Quaterniond& q, double cosLimit) {
  const Eigen::Matrix3d r = q.toRotationMatrix();
  const Eigen::Vector3d c0 = r.col(0);
  const Eigen::Vector3d c2 = r.col(2);
  const Eigen::Vector3d up(0, 0, 1);
  // Within about 15 degrees of the vertical, up and the x axis are almost parallel and their cross
  // product gives no dependable horizontal direction.
  if (std::fabs(c0.dot(up)) >= 0.966) return q;
  Eigen::Vector3d v1 = up.cross(c0).normalized();
  Eigen::Vector3d v2 = c0.cross(v1).normalized();
  // More than 45 degrees from the line of v2, v1 is the nearer axis. One vector is negated in the
  // swap so that c0, v1, v2 stay right-handed, as the quaternion conversion needs; a roll of 100
  // degrees becomes one of 10.
  if (std::fabs(c2.dot(v2)) < 0.7071067811865476) {
    const Eigen::Vector3d turned = -v2;
    v2 = v1;
    v1 = turned;
  }
  double p = c2.dot(v2);
  if (p < 0) {
    v1 = -v1;
    v2 = -v2;
    p = -p;
  }
  if (!(cosLimit < p)) return q;
  Eigen::Matrix3d level;
  level.col(0) = c0;
  level.col(1) = v1;
  level.col(2) = v2;
  return Eigen::Quaterniond(level);
}

// The largest change of any sample between two passes, as a half angle,
// is below 0.001745 rad (or not a number).
bool converged(const QuaternionSeq& now, const QuaternionSeq& before) {
  double x = 1.0;
  for (size_t k = 0; k < now.size(); ++k) {
    const Eigen::Quaterniond r = now[k].conjugate() * before[k];
    const double sq = r.coeffs().squaredNorm();
    const double len = sq > 0 ? std::sqrt(sq) : 1.0;
    // This is the cosine of half the turn between the passes, so the smallest value marks the
    // sample that moved most. The absolute value makes q and -q count as equal.
    x = std::min(x, std::fabs(r.w()) / len);
  }
  const double angle = std::acos(x);
  // A half angle of 0.001745 rad is a turn of about 0.2 degrees. An empty sequence leaves x at 1
  // and counts as converged.
  return !(angle >= 0.001745);
}

// The loop of the iterated filters: `step(i, input)` gives scratch[i] from
// the pass's input; the buffers are exchanged after every pass.
template <typename Step>
void iterate(QuaternionSeq& q, int iterations, bool converge, bool parallel, Step step) {
  // A full copy is needed because the passes fill only inner samples: both buffers must hold the
  // same first and last sample to survive the swaps. If the copy throws, q is still untouched.
  QuaternionSeq scratch;
  try {
    scratch = q;
  } catch (const std::exception&) {
    return;
  }
  // The loop tests its count only after a pass, so without this return a count of 0 would still
  // filter once.
  if (iterations <= 0) return;
  const long n = static_cast<long>(q.size());
  for (int p = 1;; ++p) {
    if (n >= 3) {
      // Each sample is computed from the previous pass alone, so the order within a pass does not
      // matter and the work can be split.
      const QuaternionSeq& input = q;
      if (parallel) {
        kernels::parallelInner(n, [&](long i) { scratch[static_cast<size_t>(i)] = step(static_cast<size_t>(i), input); });
      } else {
        for (long i = 1; i + 1 < n; ++i) scratch[static_cast<size_t>(i)] = step(static_cast<size_t>(i), input);
      }
    }
    q.swap(scratch);
    if (converge && converged(q, scratch)) return;
    if (p >= iterations) return;
  }
}

Eigen::Quaterniond smoothed(const QuaternionSeq& in, size_t i) { return kernels::mean3(in[i - 1], in[i], in[i + 1]); }

}  // namespace

// Smooths the whole sequence first, then pulls each sample back to within its limit of b[i].
// boundryConstrainOrient does not consult the boundary, which here supplies only the threshold.
void QuaternionBoxFilterWithBoundry(QuaternionSeq& q, const QuaternionSeq& b, const AngleLimits& limits,
                                    BoundaryPtr boundary, int window) {
  if (!boundary || !coversSequence(q, b)) return;
  QuaternionBoxFilter(q, q, window);
  const double lower = boundary->getMinimalRotateThreshold();
  for (size_t i = 0; i < q.size(); ++i) {
    q[i] = boundryConstrainOrient(q[i], b[i], boundary, sampleLimit(limits, i, lower));
  }
}

void QuaternionConstrainedBoxFilter(QuaternionSeq& q, const QuaternionSeq& b, const AngleLimits& limits,
                                    BoundaryPtr boundary, int window, double maxAngle) {
  if (!boundary || !coversSequence(q, b)) return;
  QuaternionBoxFilter(q, q, window);
  const double upperThreshold = boundary->getMaxinalRotatThreshold();
  // The cap for a sample ends up as the smallest of maxAngle, the boundary's maximum and
  // limits[i]: 0.4, 0.6 and 0.2 give 0.2.
  const double upper = maxAngle < upperThreshold ? maxAngle : upperThreshold;
  const double lower = boundary->getMinimalRotateThreshold();
  for (size_t i = 0; i < q.size(); ++i) {
    q[i] = boundryConstrainOrient2(q[i], b[i], boundary, lower, sampleLimit(limits, i, upper));
  }
}

void QuaternionConstrainedBoxFilter(QuaternionSeq& q, const QuaternionSeq& b, const AngleLimits& limits,
                                    const BoundaryList& boundaries, const BoundaryIndex& index, int window) {
  // The end samples are constrained here too, so index needs an entry for every sample.
  if (!coversSequence(q, b) || !validList(boundaries, index, q.size())) return;
  QuaternionBoxFilter(q, q, window);
  for (size_t i = 0; i < q.size(); ++i) {
    const BoundaryPtr& boundary = boundaries[static_cast<size_t>(index[i])];
    q[i] = boundryConstrainOrient2(q[i], b[i], boundary, boundary->getMinimalRotateThreshold(),
                                   sampleLimit(limits, i, boundary->getMaxinalRotatThreshold()));
  }
}

void QuatConstrainedBoxFilterWithRelHorizonRectification(QuaternionSeq& q, const QuaternionSeq& b,
                                                         const AngleLimits& limits, BoundaryPtr boundary,
                                                         double cosLimit, int window) {
  if (!boundary || !coversSequence(q, b)) return;
  QuaternionBoxFilter(q, q, window);
  const double upper = boundary->getMaxinalRotatThreshold();
  const double lower = boundary->getMinimalRotateThreshold();
  for (size_t i = 0; i < q.size(); ++i) {
    // Levelling comes before the constraint; in the other order the roll could carry the view back
    // out of the boundary.
    q[i] = relativeHorizonRectify(q[i], cosLimit);
    q[i] = boundryConstrainOrient2(q[i], b[i], boundary, lower, sampleLimit(limits, i, upper));
  }
}

void QuatConstrainedBoxFilterWithHorizonRectification(QuaternionSeq& q, const QuaternionSeq& b, const QuaternionSeq& c,
                                                      BoundaryPtr boundary, int window) {
  // The boundary may be null here: boundryConstrainOrientWithHorizonRectification then returns its
  // third argument, which leaves the box-filtered sample.
  if (!coversSequence(q, b) || !coversSequence(q, c)) return;
  QuaternionBoxFilter(q, q, window);
  for (size_t i = 0; i < q.size(); ++i) q[i] = boundryConstrainOrientWithHorizonRectification(b[i], c[i], q[i], boundary);
}

void QuaternionIteratorWindowFilterWithBoundry(QuaternionSeq& q, const QuaternionSeq& b, const AngleLimits& limits,
                                               BoundaryPtr boundary, int iterations) {
  if (!boundary || !coversSequence(q, b)) return;
  const double lower = boundary->getMinimalRotateThreshold();
  // The constraint is part of every pass, so the next pass averages samples already pulled back.
  // The first and last samples are neither smoothed nor constrained.
  iterate(q, iterations, false, true, [&](size_t i, const QuaternionSeq& in) {
    return boundryConstrainOrient(smoothed(in, i), b[i], boundary, sampleLimit(limits, i, lower));
  });
}

void QuaternionIteratorWindowFilterWithBoundry2(QuaternionSeq& q, const QuaternionSeq& b, const AngleLimits& limits,
                                                BoundaryPtr boundary, int iterations, bool converge) {
  if (!boundary || !coversSequence(q, b)) return;
  const double upper = boundary->getMaxinalRotatThreshold();
  const bool pano = boundary->getSourceLayout() == 2;
  // The pano variant has no early exit for views inside the boundary. Otherwise lower is 0, so a
  // turn that misses that exit is measured against the boundary's threshold for its axis, however
  // small it is.
  const double lower = pano ? boundary->getMinimalRotateThreshold() : 0.0;
  iterate(q, iterations, converge, true, [&](size_t i, const QuaternionSeq& in) {
    const double u = sampleLimit(limits, i, upper);
    return pano ? boundryConstrainOrientPano(smoothed(in, i), b[i], boundary, lower, u)
                : boundryConstrainOrient2(smoothed(in, i), b[i], boundary, lower, u);
  });
}

void QuaternionIteratorWindowFilterWithBoundry2(QuaternionSeq& q, const QuaternionSeq& b, const AngleLimits& limits,
                                                const BoundaryList& boundaries, const BoundaryIndex& index,
                                                int iterations, bool converge) {
  // The last sample is never filtered, so index may be one entry short. The test for 0 keeps the
  // unsigned subtraction from wrapping.
  const size_t needed = q.size() > 0 ? q.size() - 1 : 0;
  if (!coversSequence(q, b) || !validList(boundaries, index, needed) || !boundaries[0]) return;
  // Entry 0 settles the layout and the lower limit for the whole sequence, while the upper limit
  // comes from each sample's own boundary. It has its own null test above because index may not
  // refer to it.
  const bool pano = boundaries[0]->getSourceLayout() == 2;
  const double lower = pano ? boundaries[0]->getMinimalRotateThreshold() : 0.0;
  iterate(q, iterations, converge, true, [&](size_t i, const QuaternionSeq& in) {
    const BoundaryPtr& boundary = boundaries[static_cast<size_t>(index[i])];
    const double u = sampleLimit(limits, i, boundary->getMaxinalRotatThreshold());
    return pano ? boundryConstrainOrientPano(smoothed(in, i), b[i], boundary, lower, u)
                : boundryConstrainOrient2(smoothed(in, i), b[i], boundary, lower, u);
  });
}

void QuatConstrainedIteratorWindowFilterWithRelHorizonRectification(QuaternionSeq& q, const QuaternionSeq& b,
                                                                   const AngleLimits& limits, BoundaryPtr boundary,
                                                                   double minAngle, int iterations) {
  if (!boundary || !coversSequence(q, b)) return;
  const double upper = boundary->getMaxinalRotatThreshold();
  // A turn no larger than lower, or than the sample's cap if that is smaller, is kept even when
  // the view is outside the boundary.
  const double lower = std::max(1e-5, minAngle);
  iterate(q, iterations, false, false, [&](size_t i, const QuaternionSeq& in) {
    return boundryConstrainOrient2(smoothed(in, i), b[i], boundary, lower, sampleLimit(limits, i, upper));
  });
}

void QuatConstrainedIterWindowFilterWithHorizonRectification(QuaternionSeq& q, const QuaternionSeq& b,
                                                            const QuaternionSeq& c, BoundaryPtr boundary,
                                                            int iterations, bool converge) {
  if (!coversSequence(q, b) || !coversSequence(q, c)) return;
  iterate(q, iterations, converge, true, [&](size_t i, const QuaternionSeq& in) {
    return boundryConstrainOrientWithHorizonRectification(b[i], c[i], smoothed(in, i), boundary);
  });
}

// Bisects the path from out to q2 for the point where the view comes inside. The start is taken to
// be outside and q2 inside; neither is tested here. Seven halvings bring hi within 1/128 of a
// single crossing: one at 0.3 ends at 39/128, about 0.305.
void BoundaryConstrainOrient(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2, Eigen::Quaterniond& out,
                             const BoundaryPtr& boundary) {
  if (!boundary) return;
  const Eigen::Quaterniond start = out;
  double lo = 0.0;
  double hi = 1.0;
  for (int k = 0; k < 7; ++k) {
    const double mid = (hi + lo) * 0.5;
    const Eigen::Quaterniond o = kernels::qSlerp(start, q2, mid);
    if (boundary->checkIfOutOfBoundry(q1.conjugate() * o)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // Unlike lo, hi was found inside whenever it moved. If no midpoint was inside, it is still 1 and
  // the result is q2.
  out = kernels::qSlerp(start, q2, hi);
}

void QuaternionWindowFilterWithBoundry(QuaternionSeq& q, const QuaternionSeq& b, const QuaternionSeq& c,
                                       const AngleLimits& /*limits*/, const BoundaryPtr& boundary, int iterations) {
  if (!boundary || !coversSequence(q, b) || !coversSequence(q, c)) return;
  QuaternionSeq scratch = q;
  if (iterations <= 0) return;
  const long n = static_cast<long>(q.size());
  for (int p = 0; p < iterations; ++p) {
    if (n >= 3) {
      kernels::parallelInner(n, [&](long l) {
        const size_t i = static_cast<size_t>(l);
        q[i] = smoothed(scratch, i);
        Eigen::Quaterniond r = c[i].conjugate() * q[i];
        if (r.coeffs().squaredNorm() > 0) r.normalize();
        // The boundary is checked relative to c[i], while b[i] is the orientation to retreat
        // towards. This test also establishes the outside start that the bisection assumes.
        if (boundary->checkIfOutOfBoundry(r)) BoundaryConstrainOrient(c[i], b[i], q[i], boundary);
      });
    }
    scratch = q;
  }
}

}  // namespace crv
