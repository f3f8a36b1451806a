// Brings the orientation histories of further stabilisers onto the attitude
// of the first: the relative rotation measured on a grid of times, smoothed
// within a degree of the measurement, and applied to every stored sample.

#include "SteadymapMultiSystem/SteadymapMultiSystem.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace steadymap {

namespace {

// cos 0.5 degrees: a half-angle within 0.5 degrees is a turn within 1 degree.
constexpr double kWithinOneDegree = 0.9999619230641713;
// Wanted spacing of the grid. AlignAttitudeToWn stretches or shrinks it so that a whole number of
// steps fills the shared span.
constexpr double kGridStep = 0.06666666666666667;
// Samples per parallel task in FixRotation; each chunk finds its own place in the grid, so chunks
// do not depend on each other.
constexpr size_t kChunk = 32;

using QuaternionList = MultiSteadymapSystem::QuaternionList;

}  // namespace

// Three smoothing passes, each held within the limit of the input as it was on entry, not of the
// previous pass, so the drift does not add up. The limit is the cosine of half the allowed angle.
// Both end entries stay as measured, and a list under three entries has nothing between them to
// smooth.
void smoothTrajectory(QuaternionList& L, double limit) {
  const QuaternionList O = L;
  const size_t n = L.size();
  if (n < 3) return;
  for (int pass = 0; pass < 3; ++pass) {
    // Neighbours are read from this snapshot, so the parallel writes to L cannot leak into other
    // entries of the same pass.
    const QuaternionList S = L;
    tbb::parallel_for(size_t(1), n - 1, [&](size_t i) {
      // The two slerps and their midpoint weigh the three neighbours about equally: turns of 0,
      // 4.5 and 0 degrees about one axis give 1.5 and 1.5, hence 1.5.
      const Eigen::Quaterniond a = S[i - 1].slerp(1.0 / 3.0, S[i]);
      const Eigen::Quaterniond b = S[i].slerp(2.0 / 3.0, S[i + 1]);
      const Eigen::Quaterniond r = a.slerp(0.5, b);
      L[i] = r;
      const Eigen::Quaterniond delta = r * O[i].conjugate();
      const double sq = delta.coeffs().squaredNorm();
      const double norm = sq > 0.0 ? std::sqrt(sq) : 1.0;
      // The absolute value makes q and -q, which are the same rotation, count as equally close.
      const double nu = std::fabs(delta.w()) / norm;
      if (nu < limit) {
        // Bisects for the smallest pull back towards the measurement that meets the limit. The
        // upper bound starts at the measurement itself and moves only to points that pass, so the
        // result taken from it stays within the limit. A result 3 degrees off needs more than 2/3
        // of the way, and seven halvings settle on 86/128, about 0.98 degrees off.
        double lo = 0.0, hi = 1.0;
        for (int step = 0; step < 7; ++step) {
          const double t = (lo + hi) * 0.5;
          const Eigen::Quaterniond c = r.slerp(t, O[i]);
          L[i] = c;
          if (std::fabs(c.coeffs().dot(O[i].coeffs())) > limit)
            hi = t;
          else
            lo = t;
        }
        L[i] = r.slerp(hi, O[i]);
      }
    });
  }
}

// Fills delta[k - 1][c] with the turn that takes stabiliser k onto stabiliser 0 at time c. When
// the inputs are refused the lists stay empty, and FixRotation then skips them.
void MultiSteadymapSystem::GetSmoothDeltaQuat(const GyroList& gyros, const Timestamps& timestamps,
                                              const QuaternionList& base, DeltaTable& delta) {
  const size_t N = gyros.size();
  const size_t m = timestamps.size();
  delta.assign(N > 0 ? N - 1 : 0, QuaternionList());
  // Every stabiliser needs its mounting rotation and a history to read.
  if (N < 2 || base.size() < N) return;
  for (size_t k = 0; k < N; ++k)
    if (!gyros[k]) return;
  // Sized before the loop, so that tasks only write separate elements and no list reallocates
  // under them.
  for (QuaternionList& list : delta) list.resize(m);
  if (m > 0) {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, m, 1),
        [&](const tbb::blocked_range<size_t>& range) {
          QuaternionList q(N);
          for (size_t c = range.begin(); c != range.end(); ++c) {
            for (size_t k = 0; k < N; ++k) {
              Eigen::Quaterniond s;
              gyros[k]->getSmoothedQuaternion(s, timestamps[c]);
              q[k] = base[k] * s;
            }
            // For unit quaternions q[k] * delta equals q[0], which is why FixRotation multiplies
            // on the right.
            for (size_t k = 1; k < N; ++k) delta[k - 1][c] = q[k].conjugate() * q[0];
          }
        },
        tbb::simple_partitioner());
  }
  for (QuaternionList& list : delta) smoothTrajectory(list, kWithinOneDegree);
}

// Stabiliser 0 is the reference and is left alone. The grid must rise strictly, since
// interpolation divides by its intervals.
void MultiSteadymapSystem::FixRotation(GyroList& gyros, double start, double end, const Timestamps& G,
                                       DeltaTable D) {
  const size_t N = gyros.size();
  const long g = static_cast<long>(G.size());
  if (g < 2) return;
  for (size_t k = 1; k < N && k - 1 < D.size(); ++k) {
    const QuaternionList& d = D[k - 1];
    if (!gyros[k] || static_cast<long>(d.size()) < g) continue;
    // The rings are rewritten under the stabiliser's own lock. The loop runs
    // isolated so that this thread, while it waits, takes no unrelated task
    // that would ask the same stabiliser for its lock again.
    gyros[k]->EditHistory([&](crv::QuaternionDeque& R, const crv::DoubleDeque& T) {
      const size_t n = std::min(R.size(), T.size());
      tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, n / kChunk + 1, 1),
            [&](const tbb::blocked_range<size_t>& chunks) {
              for (size_t c = chunks.begin(); c != chunks.end(); ++c) {
                long h = -1;
                bool first = true;
                // The first sample inside the span is located by bisection, later ones by a short
                // scan from the previous interval. This relies on the times in T rising.
                for (size_t j = kChunk * c; j < std::min(n, kChunk * c + kChunk); ++j) {
                  const double tau = T[j];
                  Eigen::Quaterniond q;
                  if (start < tau && tau <= end) {
                    if (first) {
                      long lo = 0, hi = g - 1;
                      while (lo + 1 < hi) {
                        const long mid = static_cast<long>((lo + hi) * 0.5);
                        if (G[static_cast<size_t>(mid)] > tau)
                          hi = mid;
                        else
                          lo = mid;
                      }
                      h = G[static_cast<size_t>(lo + 1)] <= tau ? lo + 1 : lo;
                      first = false;
                    } else {
                      // The scan moves on by at most three intervals per sample. From h = 5 it
                      // looks at grid points 5 to 8: if point 7 is the first one later than tau,
                      // the interval is 6.
                      const long from = std::max(h, 0L), to = std::min(g - 1, h + 4);
                      long found = -1;
                      for (long i = from; i < to; ++i)
                        if (G[static_cast<size_t>(i)] > tau) {
                          found = i;
                          break;
                        }
                      h = found >= 0 ? found - 1 : to - 1;
                    }
                    // A sample at the span's end lies in the last interval.
                    h = std::min(std::max(h, 0L), g - 2);
                    const double u = (tau - G[static_cast<size_t>(h)]) /
                                     (G[static_cast<size_t>(h + 1)] - G[static_cast<size_t>(h)]);
                    q = d[static_cast<size_t>(h)].slerp(u, d[static_cast<size_t>(h + 1)]);
                  } else if (tau > end) {
                    // Outside the shared span nothing was measured, so the nearest end's
                    // correction is held.
                    q = d.back();
                  } else {
                    q = d.front();
                  }
                  R[j] = R[j] * q;
                }
              }
            },
            tbb::simple_partitioner());
      });
    });
  }
}

// Measures first and rewrites afterwards, over the span that all histories cover. A null
// stabiliser ends the call before any history changes.
void MultiSteadymapSystem::AlignAttitudeToWn(GyroList& gyros, const QuaternionList& base) {
  const size_t N = gyros.size();
  if (N <= 1) return;
  double start = -std::numeric_limits<double>::infinity();
  double end = std::numeric_limits<double>::infinity();
  for (const GyroPtr& s : gyros) {
    if (!s) return;
    start = std::max(start, s->getAheadTimestamp());
    end = std::min(end, s->getTailTimestamp());
  }
  // Rounds to the nearest whole number of steps: a span of 1.01 gives 15.65, cut to 15, and a real
  // step of about 0.0673.
  const long steps = static_cast<long>((end - start) / kGridStep + 0.5);
  // Histories that share less than half a grid step have nothing to align.
  if (!(steps >= 1)) return;
  const double step = (end - start) / static_cast<double>(steps);
  Timestamps grid(static_cast<size_t>(steps) + 1);
  for (long c = 0; c <= steps; ++c) grid[static_cast<size_t>(c)] = start + static_cast<double>(c) * step;
  DeltaTable table(N - 1);
  GetSmoothDeltaQuat(gyros, grid, base, table);
  FixRotation(gyros, start, end, grid, table);
}

}  // namespace steadymap
