// Smoothing of orientation sequences by index.

#include "filter/SimpleFilter.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include "filter/QuaternionKernels.h"

#include <cmath>

namespace crv {

namespace {

using kernels::mean3;
using kernels::parallelInner;
using kernels::qSlerp;

// Slerping the two half-way points gives the weights 1/4, 1/2, 1/4 when the rotations share an
// axis: angles 0, 10 and 40 give midpoints 5 and 25, then 15.
Eigen::Quaterniond binomial3(const Eigen::Quaterniond& p, const Eigen::Quaterniond& c, const Eigen::Quaterniond& q) {
  return qSlerp(qSlerp(p, c, 0.5), qSlerp(c, q, 0.5), 0.5);
}

// M is a sum of outer products q q^T, so a sample counts the same as q or as -q. Such a matrix is
// symmetric with no negative eigenvalues, so its first left singular vector is the eigenvector of
// the largest one. The sign of the result is arbitrary.
Eigen::Quaterniond eigenAverage(const Eigen::Matrix4d& M) {
  Eigen::JacobiSVD<Eigen::Matrix4d, Eigen::ColPivHouseholderQRPreconditioner> svd(M, Eigen::ComputeFullU);
  const Eigen::Vector4d v = svd.matrixU().col(0);
  // Eigen stores coefficients as x, y, z, w but its constructor takes w first, hence v(3) leads.
  return Eigen::Quaterniond(v(3), v(0), v(1), v(2));
}

// Limits s to theta radians from r along the rotation d that leads from r to s. With theta 0.2 and
// a deviation of 0.5, d.w() is cos 0.25 = 0.969, below cos 0.1 = 0.995, so the result is r turned
// by 0.2 about the same axis.
Eigen::Quaterniond clampTo(const Eigen::Quaterniond& s, const Eigen::Quaterniond& r, double theta) {
  Eigen::Quaterniond d = s * r.conjugate();
  // d and -d are the same rotation; a non-negative w selects the shorter way round.
  if (d.w() < 0) d.coeffs() = -d.coeffs();
  const double ch = std::cos(theta / 2);
  // The negated test also returns s when the comparison involves a NaN. Past it w is below 1, so
  // the square root below is not zero for a unit d.
  if (!(d.w() < ch)) return s;
  const Eigen::Vector3d axis = std::sin(theta / 2) * d.vec() / std::sqrt(1 - d.w() * d.w());
  return Eigen::Quaterniond(ch, axis.x(), axis.y(), axis.z()) * r;
}

void smoothBinomial(int iterations, const SampleMask* mask, const QuaternionSeq& in, QuaternionSeq& out) {
  if (&in != &out) out = in;
  QuaternionSeq scratch(out.size());
  const long n = static_cast<long>(in.size());
  // Masked samples stop moving after pass T. Ten iterations give T = 7, so passes 0 to 7 move
  // every inner sample and passes 8 and 9 skip the masked ones; three iterations give T = 2 and
  // skip none.
  const int T = static_cast<int>(0.7 * iterations + 0.5);
  for (int p = 0; p < iterations; ++p) {
    // Each pass reads this snapshot, so the parallel bodies never read an element that another one
    // is writing.
    scratch = out;
    if (n < 3) continue;
    parallelInner(n, [&](long i) {
      if (mask && p > T && (*mask)[i] != 0) return;
      out[i] = binomial3(scratch[i - 1], scratch[i], scratch[i + 1]);
    });
  }
}

}  // namespace

void SmoothQuaternions(const QuaternionSeq& in, QuaternionSeq& out, int iterations) {
  smoothBinomial(iterations, nullptr, in, out);
}

void SmoothQuaternions(int iterations, const SampleMask& mask, const QuaternionSeq& in, QuaternionSeq& out) {
  smoothBinomial(iterations, &mask, in, out);
}

void QuaternionIteratorWindowFilterNoBoundry(QuaternionSeq& q, int iterations) {
  QuaternionSeq scratch;
  try {
    scratch = q;
  } catch (const std::exception&) {
    return;
  }
  // Both buffers start equal and the end samples are never written, so the ends survive every
  // swap.
  const long n = static_cast<long>(q.size());
  if (iterations < 1 || n < 3) return;
  for (int p = 0; p < iterations; ++p) {
    parallelInner(n, [&](long i) { scratch[i] = mean3(q[i - 1], q[i], q[i + 1]); });
    q.swap(scratch);
  }
}

// Averages a centred window by adding and removing outer products in M. out is indexed but not
// resized, so it must already hold in.size() samples. The copy in items lets in and out be the
// same sequence.
void QuaternionBoxFilter(const QuaternionSeq& in, QuaternionSeq& out, int window) {
  QuaternionSeq items;
  try {
    items = in;
  } catch (const std::exception&) {
    return;
  }
  const long n = static_cast<long>(items.size());
  const long h = std::min<long>(window / 2, n / 2 - 1);
  // Sequences too short for the window, and half-widths below 2, leave out as it was.
  if (2 * h + 2 >= n || h < 2) return;
  const long L = 2 * h + 1;
  const auto outer = [&](long i) { return Eigen::Matrix4d(items[i].coeffs() * items[i].coeffs().transpose()); };
  Eigen::Matrix4d M = Eigen::Matrix4d::Zero();
  for (long i = 0; i < L; ++i) {
    M += outer(i);
    // After an even i, M holds samples 0 to i, which are centred on i / 2. With n = 10 and window
    // = 5 this fills outputs 0, 1 and 2.
    if (i % 2 == 0) out[i / 2] = eigenAverage(M);
  }
  for (long j = 0; j < n - L; ++j) {
    M += outer(j + L);
    M -= outer(j);
    out[j + 1 + h] = eigenAverage(M);
  }
  // Only the tail is left in M, and an odd count m has a middle sample. In the same example m = 3
  // leaves samples 7 to 9 for output 8, and m = 1 leaves sample 9 for itself.
  for (long k = n - L; k < n; ++k) {
    M -= outer(k);
    const long m = n - 1 - k;
    if (m % 2 == 1) out[n - 1 - (m - 1) / 2] = eigenAverage(M);
  }
}

void QuaternionBoxFilter(QuaternionSeq& q, const QuaternionSeq& ref, const AngleLimits& limits, double maxAngle,
                         int window) {
  QuaternionBoxFilter(q, q, window);
  for (size_t i = 0; i < q.size(); ++i) {
    // The smaller of the sample's own limit and maxAngle applies; samples past the end of limits
    // use maxAngle. ref needs an entry for each sample of q.
    const double theta = i < limits.size() && limits[i] < maxAngle ? limits[i] : maxAngle;
    q[i] = clampTo(q[i], ref[i], theta);
  }
}

void QuaternionIteratorWindowFilter(QuaternionSeq& q, const QuaternionSeq& ref, const AngleLimits& limits,
                                    double maxAngle, int iterations) {
  QuaternionSeq scratch = q;
  const long n = static_cast<long>(q.size());
  if (iterations < 1 || n < 3) return;
  // The floor applies to maxAngle only; an entry of limits may still be smaller.
  const double thetaMax = std::max(1e-5, maxAngle);
  for (int p = 0; p < iterations; ++p) {
    for (long i = 1; i + 1 < n; ++i) {
      const double theta =
          static_cast<size_t>(i) < limits.size() && thetaMax > limits[i] ? limits[i] : thetaMax;
      // Limiting within each pass means the next pass averages samples already held near ref.
      scratch[i] = clampTo(mean3(q[i - 1], q[i], q[i + 1]), ref[i], theta);
    }
    q.swap(scratch);
  }
}

void SimpleQuaternionFilter(QuaternionSeq& q, double maxAngle, int iterations) {
  const QuaternionSeq orig = q;
  QuaternionSeq scratch = q;
  const double s = std::fabs(std::sin(maxAngle * 0.017453292519943295 * 0.5));
  const double c = std::cos(maxAngle * 0.017453292519943295 * 0.5);
  const long n = static_cast<long>(q.size());
  if (n < 3) return;
  const int passes = iterations >= 2 ? iterations : 1;
  for (int p = 0; p < passes; ++p) {
    for (long i = 1; i + 1 < n; ++i) {
      const Eigen::Quaterniond& a = q[i - 1];
      const Eigen::Quaterniond& b = q[i + 1];
      const double l = a.coeffs().dot(b.coeffs());
      // For unit quaternions the sum or difference chosen below has length sqrt(2 (1 + |l|)), and
      // k is its reciprocal. Choosing by the sign of l keeps that length at least sqrt 2.
      const double k = 0.5 / std::sqrt((std::fabs(l) + 1) * 0.5);
      Eigen::Quaterniond m;
      m.coeffs() = l > 0 ? Eigen::Vector4d((a.coeffs() + b.coeffs()) * k) : Eigen::Vector4d((a.coeffs() - b.coeffs()) * k);
      // The deviation is measured from the original sample, not from the last pass, so it cannot
      // build up over the passes.
      const Eigen::Quaterniond pq = m.conjugate() * orig[i];
      if (pq.w() == 0 || std::fabs(pq.w()) < c) {
        const double sigma = pq.w() < 0 ? -1.0 : 1.0;
        const Eigen::Vector3d v = s * pq.vec() / pq.vec().norm();
        // The product steps from orig[i] towards m by exactly maxAngle degrees; sigma picks the
        // matching sign when pq has a negative w.
        scratch[i] = orig[i] * Eigen::Quaterniond(-sigma * c, v.x(), v.y(), v.z());
      } else {
        scratch[i] = m;
      }
    }
    q.swap(scratch);
  }
}

}  // namespace crv
