// Whole-sequence box, FIR and direction smoothing.

#include "common/Utils.h"
#include "filter/SimpleFilter.h"

#include <cmath>

namespace crv {

namespace {

// Centred means over 2h + 1 values, the window shrinking at both ends.
template <typename Get, typename Set, typename Value>
void shrinkingBox(long N, long h, Get get, Set set, Value zero) {
  if (N <= 0) return;
  // A negative half-width, which a negative w can produce, acts as 0 and copies the values.
  if (h < 0) h = 0;
  // One running sum: grown by two per output at the start, slid in the
  // middle, shrunk by two at the end.
  Value sum = zero;
  long lo = 0, hi = -1;  // the window [lo, hi]
  for (long j = 0; j < N; ++j) {
    // The window is limited by the nearer end. For N = 6 and h = 2, m runs 0, 1, 2, 2, 1, 0 and
    // the windows are [0,0], [0,2], [0,4], [1,5], [3,5], [5,5]. Values are read again when they
    // leave, so get must not see what set writes.
    const long m = std::min(h, std::min(j, N - 1 - j));
    while (hi < j + m) sum += get(++hi);
    while (lo < j - m) sum -= get(lo++);
    while (hi > j + m) sum -= get(hi--);
    set(j, sum / static_cast<double>(2 * m + 1));
  }
}

// For unit a and b, half their sum has length sqrt((a.b + 1) / 2), so the division restores unit
// length: perpendicular vectors give 0.707 for both. Opposite vectors have no midpoint and must
// not be passed.
Eigen::Vector3d unitMidpoint(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return (a + b) * 0.5 / std::sqrt((a.dot(b) + 1.0) * 0.5);
}

Eigen::Vector3d pulledBack(const Eigen::Vector3d& m, const Eigen::Vector3d& u, double t) {
  Eigen::Vector3d out;
  slerp(m, u, out, t);
  return out;
}

// Selects the pull fraction for each inner midpoint: none, the caller's t, or one that grows with
// the distance from the input.
enum class Pull { None, Fixed, ByDeviation };

void smoothDirections(Vector3dSeq& dirs, int n, Pull pull, double t, double maxDeg, bool cycle) {
  const long N = static_cast<long>(dirs.size());
  // An open sequence needs an inner sample between two ends; a closed one only needs a neighbour.
  if (cycle ? N < 2 : N < 3) return;
  const Vector3dSeq input = dirs;
  const double c = std::cos(maxDeg * 0.017453292519943295);
  Vector3dSeq prev = dirs, next = dirs;
  for (int pass = 0; pass < std::max(n, 1); ++pass) {
    for (long k = 0; k < N; ++k) {
      const bool end = k == 0 || k == N - 1;
      if (end && !cycle) {
        // Both choices give the input's end sample, since the ends of prev never change in an open
        // sequence.
        next[k] = pull == Pull::Fixed ? input[k] : prev[k];
        continue;
      }
      // Adding N before the remainder keeps the index non-negative: with N = 5, sample 0 has left
      // neighbour 4 and sample 4 has right neighbour 0.
      const Eigen::Vector3d& left = prev[(k + N - 1) % N];
      const Eigen::Vector3d& right = prev[(k + 1) % N];
      const Eigen::Vector3d mid = unitMidpoint(left, right);
      switch (pull) {
        case Pull::None: next[k] = mid; break;
        case Pull::Fixed: next[k] = pulledBack(mid, input[k], t); break;
        case Pull::ByDeviation: {
          // R is negative while the midpoint lies within maxDeg of the input, and there is then no
          // pull. Beyond that the fraction is half the cosine gap: a limit of 60 degrees and a dot
          // product of 0.2 give R = 0.3 and a fraction of 0.15.
          const double R = c - input[k].dot(mid);
          next[k] = pulledBack(mid, input[k], R < 0.0 ? 0.0 : R * 0.5);
          break;
        }
      }
    }
    // next is filled completely before the swap, so each pass works only on the results of the one
    // before.
    prev.swap(next);
  }
  dirs = prev;
}

}  // namespace

void BoxFilter1d(std::vector<double, Eigen::aligned_allocator<double>>& values, int r) {
  if (r < 0) return;
  // The copy keeps the original values available to the running sum while values is overwritten.
  const std::vector<double, Eigen::aligned_allocator<double>> in = values;
  shrinkingBox(static_cast<long>(in.size()), r, [&](long i) { return in[i]; },
               [&](long j, double v) { values[j] = v; }, 0.0);
}

void BoxFilter3d(const Vector3dSeq& input, Vector3dSeq& output, int w) {
  if (input.empty()) return;
  // Copying first allows input and output to be the same object.
  const Vector3dSeq in = input;
  output = in;
  // w | 1 raises an even width to the next odd one: w = 4 becomes 5, so h is 2. The explicit zero
  // matters because Eigen leaves a default-constructed vector uninitialised.
  shrinkingBox(static_cast<long>(in.size()), ((w | 1) - 1) / 2, [&](long i) { return in[i]; },
               [&](long j, const Eigen::Vector3d& v) { output[j] = v; }, Eigen::Vector3d(Eigen::Vector3d::Zero()));
}

void BoxFilter3d(const Eigen::Matrix3Xd& input, Eigen::Matrix3Xd& output, int w) {
  if (input.cols() == 0) return;
  const Eigen::Matrix3Xd in = input;
  output = in;
  shrinkingBox(static_cast<long>(in.cols()), ((w | 1) - 1) / 2, [&](long i) { return Eigen::Vector3d(in.col(i)); },
               [&](long j, const Eigen::Vector3d& v) { output.col(j) = v; }, Eigen::Vector3d(Eigen::Vector3d::Zero()));
}

void LowPassFilter(Eigen::Matrix3Xd& m, double fc, double fs, int r) {
  const int F = 2 * r + 1;
  FirCoefs h;
  createFIRCoefs(h, fc, fs, F);
  const long N = m.cols();
  Eigen::Matrix3Xd padded = Eigen::Matrix3Xd::Zero(3, N + F);
  // The r leading zero columns centre the taps, so output i covers input columns i - r to i + r.
  // With r = 6, column 0 combines six zeros with columns 0 to 6, and results near the ends are
  // damped.
  padded.middleCols(r, N) = m;
  for (long i = 0; i < N; ++i) {
    Eigen::Vector3d acc = Eigen::Vector3d::Zero();
    for (int j = 0; j < F; ++j) acc += h[j] * padded.col(i + j);
    m.col(i) = acc;
  }
}

void LowPassProcessGyroData(std::vector<Stabilizer::GyroData, Eigen::aligned_allocator<Stabilizer::GyroData>>& samples,
                            double fc, double fs, int r) {
  const int F = 2 * r + 1;
  FirCoefs h;
  createFIRCoefs(h, fc, fs, F);
  const long N = static_cast<long>(samples.size());
  // No output remains once the taps are as many as the samples, so the list is emptied.
  if (F >= N) {
    samples.clear();
    return;
  }
  std::vector<Stabilizer::GyroData, Eigen::aligned_allocator<Stabilizer::GyroData>> out(N - F);
  // Output i covers samples i to i + 2r without padding: 100 samples with r = 6 leave 87.
  for (long i = 0; i < N - F; ++i) {
    Stabilizer::GyroData s;
    s.acc.setZero();
    s.gyro.setZero();
    s.mag.setZero();
    s.timestamp = 0.0;
    for (int j = 0; j < F; ++j) {
      const Stabilizer::GyroData& x = samples[i + j];
      s.acc += h[j] * x.acc;
      s.gyro += h[j] * x.gyro;
      s.mag += h[j] * x.mag;
      // The time is weighted by the same taps, which sum to 1, so it carries the same delay as the
      // filtered values.
      s.timestamp += h[j] * x.timestamp;
    }
    out[i] = s;
  }
  samples.swap(out);
}

void filterViewPort(Vector3dSeq& dirs, int n) { smoothDirections(dirs, n, Pull::None, 0.0, 0.0, false); }

void filterViewPort(Vector3dSeq& dirs, float t, int n) { smoothDirections(dirs, n, Pull::Fixed, t, 0.0, false); }

void SpherePositionFilter(Vector3dSeq& dirs, double maxDeg, int n) {
  // The 0.0 for t is not used, because this mode computes its own fraction for each sample.
  smoothDirections(dirs, n, Pull::ByDeviation, 0.0, maxDeg, false);
}

void SpherePositionCycleFilter(Vector3dSeq& dirs, double maxDeg, int n) {
  // Closing the sequence makes the first and last samples neighbours, so they are smoothed as
  // well.
  smoothDirections(dirs, n, Pull::ByDeviation, 0.0, maxDeg, true);
}

}  // namespace crv
