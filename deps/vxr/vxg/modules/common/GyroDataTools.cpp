// Cleaning and analysis of recorded inertial sample sequences.

#include "common/Utils.h"

#include <Eigen/SVD>

#include <cmath>

namespace crv {

// Replaces each block of factor samples by its mean, timestamp included. A factor below 1, or one
// not smaller than the sample count, empties the list.
void DownSamplingGyroDatas(GyroDataList& samples, int factor) {
  const long n = static_cast<long>(samples.size());
  if (factor < 1 || factor >= n) {
    samples.clear();
    return;
  }
  long blocks = 0;
  // A further block is taken only if samples remain after it: 10 samples with factor 4 give two
  // blocks, 8 samples give one.
  for (long start = 0; blocks == 0 || start + factor < n; start += factor) {
    Stabilizer::GyroData m;
    m.acc.setZero();
    m.gyro.setZero();
    m.mag.setZero();
    m.timestamp = 0.0;
    for (long j = start; j < start + factor; ++j) {
      m.acc += samples[j].acc;
      m.gyro += samples[j].gyro;
      m.mag += samples[j].mag;
      m.timestamp += samples[j].timestamp;
    }
    m.acc /= factor;
    m.gyro /= factor;
    m.mag /= factor;
    m.timestamp /= factor;
    // Writing in place is possible because the block index never passes the start of the block
    // just read.
    samples[blocks++] = m;
  }
  samples.resize(blocks);
}

void FilterInvalidGyroDatas(GyroDataList& samples, const Eigen::Vector3d& bias, const Eigen::Vector3d&, double maxGap) {
  size_t kept = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    bool ok = true;
    // A NaN rate fails the comparison too, so that sample is dropped.
    for (int k = 0; k < 3; ++k) ok = ok && std::fabs(samples[i].gyro[k] + bias[k]) < 34.90498709;
    if (ok) samples[kept++] = samples[i];
  }
  samples.resize(kept);
  const size_t n = samples.size();
  // Start indices of the gap-free runs, closed by n. Times 0, 1, 2, 10, 11 with maxGap 5 give 0,
  // 3, 5, and the first run is kept because it lasts 2 against 1.
  std::vector<size_t> splits{0};
  for (size_t j = 1; j < n; ++j)
    if (samples[j].timestamp - samples[j - 1].timestamp > maxGap) splits.push_back(j);
  splits.push_back(n);
  if (splits.size() <= 2) return;
  size_t best = 0;
  double longest = -1.0;
  for (size_t k = 0; k + 1 < splits.size(); ++k) {
    const double d = samples[splits[k + 1] - 1].timestamp - samples[splits[k]].timestamp;
    if (d > longest) {
      longest = d;
      best = k;
    }
  }
  // Runs of a single sample last zero time; if there is nothing longer, the list is emptied.
  if (!(longest > 0.0)) {
    samples.clear();
    return;
  }
  GyroDataList run(samples.begin() + splits[best], samples.begin() + splits[best + 1]);
  samples.swap(run);
}

// Looks for channels stuck at one value near the end of their range, and reports the distance from
// there to the limit. Channels 0 to 2 are gyro axes, 3 to 5 accelerometer axes.
void EstimateDrift(const GyroDataList& samples, Eigen::Vector3d& gyroOffset, Eigen::Vector3d& accOffset,
                   double accRange, double gyroRange) {
  gyroOffset.setZero();
  accOffset.setZero();
  if (samples.size() < 2) return;
  int counts[6] = {0, 0, 0, 0, 0, 0};
  for (size_t i = 1; i < samples.size(); ++i) {
    for (int c = 0; c < 6; ++c) {
      const bool gyro = c < 3;
      const int k = c % 3;
      const double v = gyro ? samples[i].gyro[k] : samples[i].acc[k];
      const double prev = gyro ? samples[i - 1].gyro[k] : samples[i - 1].acc[k];
      counts[c] = v == prev ? counts[c] + 1 : 0;
      // Sixteen exact repeats are needed, that is 17 equal samples. With a range of 35, a value
      // held at 34 gives 1 and one held at -34 gives -1.
      if (counts[c] < 16) continue;
      const double range = gyro ? gyroRange : accRange;
      double& out = gyro ? gyroOffset[k] : accOffset[k];
      if (v > range / 2)
        out = range - v;
      else if (v < -range / 2)
        out = -range - v;
      else
        counts[c] = 0;
    }
  }
}

// Estimates the rotation that takes rates of the second sensor into the frame of the first, from
// samples paired by time. Both lists must be in ascending time order, as the search index e only
// moves forward.
bool CalcRotation(const GyroDataList& first, const GyroDataList& second, Eigen::Matrix3d& R) {
  const Eigen::Matrix3d fallback = Eigen::Vector3d(-1, -1, 1).asDiagonal();
  if (first.size() <= 9 || second.size() <= 9) {
    R = fallback;
    return false;
  }
  size_t i = 0;
  for (size_t j = 0; j < first.size(); ++j)
    if (first[j].timestamp > second.front().timestamp) {
      i = j;
      break;
    }
  if (i + 10 > first.size()) return false;
  std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>> a, b;
  size_t e = 1;
  for (size_t j = i; j < first.size() && first[j].timestamp <= second.back().timestamp; ++j) {
    const double t = first[j].timestamp;
    for (size_t k = e; k < second.size(); ++k)
      if (second[k].timestamp > t) {
        e = k;
        break;
      }
    const double span = second[e].timestamp - second[e - 1].timestamp;
    // Weight of the earlier neighbour: for neighbours at 10 and 12 and t = 11.5 it is 0.25.
    const double w = span != 0.0 ? (second[e].timestamp - t) / span : 0.0;
    a.push_back(first[j].gyro);
    b.push_back((1.0 - w) * second[e].gyro + w * second[e - 1].gyro);
  }
  const size_t m = a.size();
  // Thins long recordings: 1500 pairs give a stride of 3 and 500 pairs used.
  const size_t u = m < 500 ? 1 : m / 500;
  Eigen::Matrix3d aa = Eigen::Matrix3d::Zero(), ab = Eigen::Matrix3d::Zero();
  for (size_t k = 0; k < m; k += u) {
    aa += a[k] * a[k].transpose();
    ab += a[k] * b[k].transpose();
  }
  // A sensor that did not turn about all three axes gives no estimate.
  const double det = aa.determinant();
  // The determinant grows with the cube of the matrix scale, so comparing it with the cubed norm
  // makes the test independent of the unit of the rates.
  if (m == 0 || !(std::fabs(det) > 1e-12 * std::pow(aa.norm(), 3)) || !std::isfinite(det)) {
    R = fallback;
    return false;
  }
  // Least-squares solution of a^T * X = b^T over the pairs; the SVD then replaces X by the nearest
  // orthogonal matrix.
  const Eigen::Matrix3d X = aa.inverse() * ab;
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(X, Eigen::ComputeFullU | Eigen::ComputeFullV);
  R = svd.matrixU() * svd.matrixV().transpose();
  // Only estimates close to the fallback's half turn about z are accepted; for a deviation about a
  // single coordinate axis the limit is about 18 degrees.
  if (std::fabs(R(0, 0) + 1) <= 0.05 && std::fabs(R(1, 1) + 1) <= 0.05 && std::fabs(R(2, 2) - 1) <= 0.05) return true;
  R = fallback;
  return false;
}

}  // namespace crv
