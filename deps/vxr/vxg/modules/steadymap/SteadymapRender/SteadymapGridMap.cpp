// The compact flow maps: a coarse grid over the lens image whose nodes hold
// their displacement in signed 1/16 pixel.

#include "SteadymapRender/SteadymapRender.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace steadymap {

namespace {

// Sample i lies at 0.02 * i of the readout, so 52 samples reach to 1.02, one step past its end.
// orientationAt takes the count from sampleQuats_, so a factor of 1.01 still blends samples 50 and
// 51 here, where 51 samples would already hold the last one.
constexpr int kGridSamples = 52;
constexpr double kStretchSine = 0.065971654343409;
constexpr double kStretchCubicA = 0.07823718750361;
constexpr double kStretchCubicB = 0.058085490344373;

// The smallest power of two at or above ceil(extent / intervals).
int NodeStep(int extent, Eigen::Index intervals) {
  // An integer division rounded up; intervals must not be zero. An extent of 1920 over 60
  // intervals gives 32 and a step of 32, while over 50 intervals it gives 39 and a step of 64.
  const long ratio = (static_cast<long>(extent) + intervals - 1) / intervals;
  int step = 1;
  while (step < ratio) step *= 2;
  return step;
}

// A displacement in 1/16 pixel: half a step added and the fraction cut
// toward zero, as the grid's readers decode it. Held in the signed 16-bit
// range instead of wrapping, so that a displacement out of range keeps its
// sign.
int16_t FixedPoint(double pixels) {
  // 1.53 pixels become 24.48, then 24.98, and are stored as 24; -1.53 pixels become -23.98 and are
  // stored as -23.
  const double v = std::trunc(pixels * 16.0 + 0.5);
  // The negated comparison also catches a value that is not a number, which ends at -32768. Both
  // limits have to be tested before the cast, because converting a double outside the int16_t
  // range is undefined.
  if (!(v > std::numeric_limits<int16_t>::min())) return std::numeric_limits<int16_t>::min();
  if (v > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  return static_cast<int16_t>(v);
}

}  // namespace

// The four getFlowMap overloads differ only in what they put here before calling gridMap. qwm and
// qci have no default, as Eigen leaves a new quaternion uninitialised, so an overload has to set
// both.
struct SteadymapRender2::GridOptions {
  Eigen::Quaterniond qwm, qci;
  double timestamp = 0.0, readoutTime = 0.0;
  crv::SweepMode mode = crv::SweepMode::HORIZONTAL;
  Eigen::Vector2d add = Eigen::Vector2d::Zero();  // shift, or minus the offset
  bool refine = true;
  bool stretch = false;
  // Two opposite corners, x and y of the first and then of the second, in grid nodes like
  // warpCenter, because gridMap compares them with node indices. Read only when stretch is set, as
  // are the ratios.
  Eigen::Vector4f rect = Eigen::Vector4f::Zero();
  Eigen::Vector2d warpCenter = Eigen::Vector2d::Zero();
  double ratioA = 1.0, ratioB = 1.0;
};

// Maps each node twice or more: first with the orientation at the timestamp, then with the one at
// the moment its lens position was read out. The samples go into sampleTimes_ and sampleQuats_
// before the parallel loop, which only reads them, so two calls on one object must not overlap.
int SteadymapRender2::gridMap(crv::GridMapRef grid, const GridOptions& o) {
  if (!stabilizer_) return -1;
  // A grid without nodes is left as it is once the orientations are read;
  // node spacing divides by the intervals between nodes.
  const bool noNodes = grid.rows() == 0 || grid.cols() == 0;
  // A single row or column has zero intervals, and NodeStep would divide by that.
  if (!noNodes && (grid.rows() < 2 || grid.cols() < 2)) return -1;
  Eigen::Quaterniond qs;
  stabilizer_->getSmoothedQuaternion(qs, o.timestamp);
  // Eigen products turn a vector by the rightmost factor first: qwm, then the smoothed
  // orientation, then qci.
  const Eigen::Quaterniond q_c0_f0 = o.qci * qs * o.qwm;
  // Because the step is rounded up to a power of two, the last nodes may lie beyond the image:
  // 1920 pixels and 51 columns give a step of 64 and a last node at 3200.
  const int stepX = NodeStep(lensSize_.x(), grid.cols() - 1);
  const int stepY = NodeStep(lensSize_.y(), grid.rows() - 1);
  // Turns a mapped position into a fraction of the readout. A normalized position is such a
  // fraction already; one in pixels is divided by the lens size.
  const Eigen::Vector2d timeScale = normalized_ != 0.0 ? Eigen::Vector2d(1.0, 1.0)
                                                       : Eigen::Vector2d(1.0 / lensSize_.x(), 1.0 / lensSize_.y());
  sampleTimes_.resize(kGridSamples);
  // The timestamp marks the middle of the readout, so sampling starts half a readout earlier.
  const double t0 = o.timestamp - 0.5 * o.readoutTime;
  for (int i = 0; i < kGridSamples - 1; ++i) sampleTimes_[i] = t0 + (0.02 * i) * o.readoutTime;
  sampleTimes_[kGridSamples - 1] = t0 + 1.02 * o.readoutTime;
  if (stabilizer_->getMultipleQuaternions(sampleTimes_, sampleQuats_) == -1) return -1;
  if (noNodes) return 0;

  const double Wr = static_cast<double>(o.rect[2] - o.rect[0]);
  const double Hr = static_cast<double>(o.rect[3] - o.rect[1]);
  // The size the rectangle is scaled to; one side keeps its length and the other follows ratioA
  // and ratioB. With Hr 90, ratioA 1 and ratioB 0.75, B becomes 120; with Wr 160, ratioA 1 and
  // ratioB 1.5, A becomes 240.
  double A = 0.0, B = 0.0;
  if (o.stretch) {
    if (o.ratioB < 1.0) {
      A = Wr, B = Hr * o.ratioA / o.ratioB;
    } else {
      A = Wr * o.ratioB / o.ratioA, B = Hr;
    }
  }
  const bool horizontal = o.mode == crv::SweepMode::HORIZONTAL;
  const Eigen::Index rows = grid.rows(), cols = grid.cols();
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, rows), [&](const tbb::blocked_range<Eigen::Index>& range) {
    for (Eigen::Index y = range.begin(); y != range.end(); ++y) {
      for (Eigen::Index x = 0; x < cols; ++x) {
        Eigen::Vector2d P(static_cast<double>(x), static_cast<double>(y));
        if (o.stretch) {
          const double cx = o.warpCenter.x(), cy = o.warpCenter.y();
          // Runs from -1 to 1 across a rectangle centred on warpCenter.
          const double nx = (P.x() - cx) / (0.5 * Wr), ny = (P.y() - cy) / (0.5 * Hr);
          double X, Y;
          // The longer side of the scaled size gets the sine and the other the cubic. Both terms
          // vanish at -1, 0 and 1, so centre and edges stay in place and only the points between
          // them move.
          if (A > B) {
            // Pushes outward, most at half way: with Wr 160 and nx 0.5 the shift is 80 * 0.066,
            // about 5.3 nodes.
            X = P.x() + 0.5 * Wr * kStretchSine * std::sin(M_PI * nx);
            // ny cubed minus ny is negative between 0 and 1, so this pulls toward the centre, and
            // more strongly the farther nx is from 0.
            Y = P.y() + 0.5 * Hr * (kStretchCubicA * nx * nx + kStretchCubicB) * (ny * ny * ny - ny);
          } else {
            X = P.x() + 0.5 * Wr * (kStretchCubicA * ny * ny + kStretchCubicB) * (nx * nx * nx - nx);
            Y = P.y() + 0.5 * Hr * kStretchSine * std::sin(M_PI * ny);
          }
          P = Eigen::Vector2d(cx + (X - cx) * A / Wr, cy + (Y - cy) * B / Hr);
        }
        Eigen::Vector2d s;
        // A node the mapping refuses keeps the value the caller had in the grid.
        if (!panoMapping_(P, q_c0_f0, s)) continue;
        if (o.refine) {
          // Position and capture time depend on each other, so they are solved in turn: the
          // position gives a time, the time an orientation, and that a new position, at most four
          // times.
          for (int it = 0; it < 4; ++it) {
            const Eigen::Vector2d prev = s;
            const double f = horizontal ? s.x() * timeScale.x() : s.y() * timeScale.y();
            panoMapping_(P, o.qci * orientationAt(f) * o.qwm, s);
            if ((s - prev).norm() < 4.0) break;
          }
        }
        // Runs with and without refinement. With refine off, this is the one step that accounts
        // for the readout time.
        const double f = horizontal ? s.x() * timeScale.x() : s.y() * timeScale.y();
        panoMapping_(P, o.qci * orientationAt(f) * o.qwm, s);
        // The node's own image position is subtracted, leaving a displacement. Node 3 at step 64
        // stands at 192; mapped to 200.5 with nothing added it holds 8.5 pixels, stored as 136.
        const Eigen::Vector2d d = s - Eigen::Vector2d(static_cast<double>(x * stepX), static_cast<double>(y * stepY)) + o.add;
        grid(y, x) = crv::GridVec(FixedPoint(d.x()), FixedPoint(d.y()));
      }
    }
  });
  return 0;
}

int SteadymapRender2::getFlowMap(crv::GridMapRef grid, const Eigen::Quaterniond& qwm, const Eigen::Quaterniond& qci,
                                 double timestamp, double readoutTime, crv::SweepMode mode,
                                 const Eigen::Vector2d& shift) {
  GridOptions o;
  o.qwm = qwm, o.qci = qci, o.timestamp = timestamp, o.readoutTime = readoutTime, o.mode = mode, o.add = shift;
  return gridMap(grid, o);
}

int SteadymapRender2::getFlowMap(crv::GridMapRef grid, const Eigen::Quaterniond& qwm, const Eigen::Quaterniond& qci,
                                 double timestamp, double readoutTime, crv::SweepMode mode,
                                 const Eigen::Vector2d& shift, const Eigen::Vector4f& rect,
                                 const Eigen::Vector2d& warpCenter, double stretchRatioA, double stretchRatioB) {
  GridOptions o;
  o.qwm = qwm, o.qci = qci, o.timestamp = timestamp, o.readoutTime = readoutTime, o.mode = mode, o.add = shift;
  o.stretch = true, o.rect = rect, o.warpCenter = warpCenter, o.ratioA = stretchRatioA, o.ratioB = stretchRatioB;
  return gridMap(grid, o);
}

// An offset ahead of the quaternions selects this form: it is subtracted instead of added, and the
// refinement loop is skipped.
int SteadymapRender2::getFlowMap(crv::GridMapRef grid, const Eigen::Vector2d& offset, const Eigen::Quaterniond& qwm,
                                 const Eigen::Quaterniond& qci, double timestamp, double readoutTime,
                                 crv::SweepMode mode) {
  GridOptions o;
  o.qwm = qwm, o.qci = qci, o.timestamp = timestamp, o.readoutTime = readoutTime, o.mode = mode, o.add = -offset;
  o.refine = false;
  return gridMap(grid, o);
}

int SteadymapRender2::getFlowMap(crv::GridMapRef grid, const Eigen::Vector2d& offset, const Eigen::Quaterniond& qwm,
                                 const Eigen::Quaterniond& qci, double timestamp, double readoutTime,
                                 crv::SweepMode mode, const Eigen::Vector4f& rect, const Eigen::Vector2d& warpCenter,
                                 double stretchRatioA, double stretchRatioB) {
  GridOptions o;
  o.qwm = qwm, o.qci = qci, o.timestamp = timestamp, o.readoutTime = readoutTime, o.mode = mode, o.add = -offset;
  o.refine = false;
  o.stretch = true, o.rect = rect, o.warpCenter = warpCenter, o.ratioA = stretchRatioA, o.ratioB = stretchRatioB;
  return gridMap(grid, o);
}

}  // namespace steadymap
