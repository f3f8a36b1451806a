/*
 * Turns a sequence of acceleration vectors into a smooth gravity sequence, in the caller's own
 * vector. Refinement goes from a plain moving mean, through one long-term direction per block, to
 * weights that favour stretches whose mean has a length near 1 and lies near that direction, and
 * ends in a low-pass run. The functions share no state, but after thinning the half window must be
 * counted in thinned entries.
 */
#include "ahrs/GravityEstimator.h"

#include "filter/IIRFilter.h"

#include <cmath>
#include <fstream>

namespace crv {

GravityEstimator2::GravityEstimator2() = default;
GravityEstimator2::~GravityEstimator2() = default;

bool GravityEstimator2::DownSample(Vectors& v, int k) {
  const long n = static_cast<long>(v.size());
  if (k < 1 || n < 2L * k) return false;
  const double scale = 1.0 / k;
  size_t blocks = 0;
  // Writing at blocks never overtakes reading at h, so the means can overwrite v in place. A later
  // block must start before n - k: 11 entries with k = 5 give blocks at 0 and 5, and the last
  // entry is dropped.
  for (long h = 0; blocks == 0 || h < n - k; h += k) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (long j = h; j < h + k; ++j) sum += v[j];
    v[blocks++] = sum * scale;
  }
  v.resize(blocks);
  return true;
}

bool GravityEstimator2::RefineGravity(Vectors& v, int n) {
  const long L = static_cast<long>(v.size());
  if (n < 1 || L <= 2L * n) return false;
  Vectors prefix(L);
  Eigen::Vector3d run = Eigen::Vector3d::Zero();
  for (long j = 0; j < L; ++j) prefix[j] = run += v[j];

  // Local means and their edges.
  Vectors local(L);
  for (long k = n; k < L - n; ++k) local[k] = (prefix[k + n] - prefix[k - n]) / (2.0 * n + 1.0);
  for (long k = 0; k < n; ++k) local[k] = local[n];
  for (long k = L - n; k < L; ++k) local[k] = local[L - n - 1];

  // Long-term direction of each block, the tail joining the last block when short.
  const long W = std::min<long>(L, 5000);
  Vectors dir(L);
  long start = 0;
  for (; start <= L - W; start += W) {
    Eigen::Vector3d m = Eigen::Vector3d::Zero();
    for (long i = start; i < start + W; ++i) m += local[i];
    m /= static_cast<double>(W);
    if (m.norm() == 0.0) return false;
    for (long i = start; i < start + W; ++i) dir[i] = m.normalized();
  }
  const long r = L - start;
  if (r > 0) {
    // With L = 11000 the 1000 left over are under 1750 and take the direction of the block before;
    // with L = 12000 the 2000 left get their own.
    if (r < 0.35 * W) {
      for (long i = start; i < L; ++i) dir[i] = dir[start - 1];
    } else {
      Eigen::Vector3d m = Eigen::Vector3d::Zero();
      for (long i = start; i < L; ++i) m += local[i];
      m /= static_cast<double>(r);
      if (m.norm() == 0.0) return false;
      for (long i = start; i < L; ++i) dir[i] = m.normalized();
    }
  }

  // Weights: magnitude near 1 g and direction near the block's.
  std::vector<double> w(L, 0.0);
  double wMean = 0.0;
  for (long k = 0; k < L; ++k) {
    const Eigen::Vector3d& P = local[k];
    const Eigen::Vector3d& D = dir[k];
    const double S = P.norm();
    const double den = P.dot(D) + S * D.norm();
    // S + 1/S is least at S = 1, so the first factor peaks there: S = 1.25 and S = 0.8 both give
    // exp(-0.5), about 0.61. The quotient in the second is the tangent of half the angle between P
    // and D.
    if (S > 0.001 && D.norm() > 0.001 && den > 0.0)
      w[k] = std::exp(10.0 * (2.0 - S - 1.0 / S)) * std::exp(-5.0 * P.cross(D).norm() / den);
    wMean += w[k];
  }
  wMean /= static_cast<double>(L);
  for (long k = 0; k < L; ++k) local[k] = w[k] * v[k];

  for (long i = n; i < L - n; ++i) {
    double sw = 0.0;
    Eigen::Vector3d sb = Eigen::Vector3d::Zero();
    for (long j = i - n; j < i + n; ++j) {
      sw += w[j];
      sb += local[j];
    }
    // A window with too little weight repeats the result before it, or keeps the block direction
    // at i = n.
    if (sw > 2.0 * n * 0.3 * wMean)
      dir[i] = sb / sw;
    else if (i > n)
      dir[i] = dir[i - 1];
  }
  for (long k = 0; k < n; ++k) dir[k] = dir[n];
  for (long k = L - n; k < L; ++k) dir[k] = dir[L - n - 1];

  std::vector<double> A, B;
  Eigen::Matrix3Xd m(3, L);
  for (long k = 0; k < L; ++k) m.col(k) = dir[k];
  if (iirf::getButterCoeff(3, 33.0, 0.05, A, B, Stabilizer::LOWPASS) == 0) iirf::filtFilt(B, A, m, m);
  for (long k = 0; k < L; ++k) v[k] = m.col(k);
  return true;
}

bool GravityEstimator2::LogoutGravity(const std::string& path, const Vectors& v) {
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out) return true;
  for (const Eigen::Vector3d& g : v) out << g.transpose() << std::endl;
  out << "\n";
  return true;
}

}  // namespace crv
