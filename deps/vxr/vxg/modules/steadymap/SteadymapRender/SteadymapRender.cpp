/*
 * Builds dense flow maps that give, for each panorama texel, the lens position it is read from,
 * corrected for the time at which that part of the image was captured. The flow-map calls take
 * orientations from the stabilizer across the readout, keep them in sampleTimes_ and sampleQuats_,
 * and hand them to a CPU loop or to the Metal runner. The CPU map is complete on return, the Metal
 * map only after Wait. The samples and gpuParam_ are shared by all calls on an object, so these
 * must not overlap. The lens size has to be known before SetGpuParam, which scales the calibration
 * to it.
 */
#include "SteadymapRender/SteadymapRender.h"

#include "SteadymapRender/SteadymapMapMetal.h"
#include "llog/llog.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstring>
#include <limits>

namespace crv {

// Wraps the map's memory without copying, so the map must outlive the result. The outer stride
// serves as the row step, which fits row-major storage: a stride of 1000 vectors gives 8000 bytes.
cv::Mat eig2cv(FlowMapRef map) {
  return cv::Mat(static_cast<int>(map.rows()), static_cast<int>(map.cols()), CV_32FC2, map.data(),
                 static_cast<size_t>(map.outerStride()) * sizeof(Eigen::Vector2f));
}

}  // namespace crv

namespace steadymap {

namespace {

// 51 samples bound 50 intervals of 0.02 each. The factor 50 in orientationAt, the kernel's table
// and the runner's buffer size all depend on this count.
constexpr int kSamples = 51;
// In lens pixels: a texel that moved less than this in one round counts as settled.
constexpr double kSettled = 4.0;
constexpr int kRefinements = 4;

// Written as x, y, z, w, the order the kernel's Load reads; Eigen's own constructor takes w first.
void StoreQuat(float* to, const Eigen::Quaterniond& q) {
  to[0] = static_cast<float>(q.x());
  to[1] = static_cast<float>(q.y());
  to[2] = static_cast<float>(q.z());
  to[3] = static_cast<float>(q.w());
}

}  // namespace

// Fills out with one smoothed orientation per time, each multiplied on the right by the correction
// c. Earlier contents are dropped even when times is empty, and the answer is 0 in every case.
int PreFillQuaternionsNew(std::shared_ptr<crv::Stabilizer::GyroStabilizer> stabilizer, Quaternions& out,
                          const std::vector<double>& times, double timestamp) {
  out.clear();
  Eigen::Quaterniond qa, qb;
  stabilizer->getSmoothedQuaternion(qa, timestamp);
  stabilizer->getSmoothedQuaternion(qb, timestamp);
  // For unit quaternions the conjugate is the inverse, so two equal readings make c the identity.
  const Eigen::Quaterniond c = qb.conjugate() * qa;
  if (times.empty()) return 0;
  out.reserve(times.size());
  for (double t : times) {
    Eigen::Quaterniond q;
    stabilizer->getSmoothedQuaternion(q, t);
    out.push_back(q * c);
  }
  return 0;
}

// Zeroes the whole record, so fields that SetGpuParam does not reach start at a known value; this
// needs the record to stay plain data.
SteadymapRender2::SteadymapRender2() { std::memset(&gpuParam_, 0, sizeof gpuParam_); }

SteadymapRender2::~SteadymapRender2() = default;

// Reads a calibration vector laid out as centre, coefficients, calibration size, focal lengths
// and, for the longer forms, xi. The length selects the layout, and at length 11 the camera model
// decides. Work goes on in the copy g, so a refused vector leaves gpuParam_ as it was.
void SteadymapRender2::SetGpuParam(Eigen::VectorXd p, double fov, int cameraModel, int flip) {
  const Eigen::Index n = p.size();
  SteadymapGpuParam g = gpuParam_;
  int coeffs = 0, sizeAt = 0;
  bool hasXi = false;
  if (n == 11 && cameraModel == CorvanaLens::PINHOLE_RADTAN) {
    // A pinhole vector has the fisheye's length but five coefficients.
    coeffs = 5, sizeAt = 7;
  } else if (n == 11) {
    // Coefficients at 2 to 5, size at 6 and 7, focal lengths at 8 and 9.
    coeffs = 4, sizeAt = 6;
  } else if (n == 12) {
    // Coefficients at 2 to 6, size at 7 and 8, focal lengths at 9 and 10, xi at 11.
    coeffs = 5, sizeAt = 7, hasXi = true;
  } else if (n == 20) {
    // Coefficients at 2 to 14, size at 15 and 16, focal lengths at 17 and 18, xi at 19.
    coeffs = 13, sizeAt = 15, hasXi = true;
  } else {
    LLOGW << "don't match correct offset version!";
    return;
  }
  const double cw = p[sizeAt], ch = p[sizeAt + 1];
  // Both sizes have to exceed 1, as the scale below divides by the size minus one. The negated
  // tests also refuse a size that is not a number.
  if (!(cw > 1.0) || !(ch > 1.0) || lensSize_.x() < 2 || lensSize_.y() < 2) {
    LLOGW << "lens or calibration size too small: " << cw << " x " << ch;
    return;
  }
  // Scales between first and last pixel, not between widths, so the middle stays the middle: from
  // 3840 to 1920 pixels kx is 1919 / 3839, and a centre at 1919.5 lands on 959.5.
  const double kx = (lensSize_.x() - 1) / (cw - 1), ky = (lensSize_.y() - 1) / (ch - 1);
  g.center[0] = static_cast<float>(p[0] * kx);
  g.center[1] = static_cast<float>(p[1] * ky);
  for (int k = 0; k < coeffs; ++k) g.distort_coeffs[k] = static_cast<float>(p[2 + k]);
  // Clears the fifth coefficient that an earlier, longer calibration may have left in the copy.
  if (n == 11 && coeffs == 4) g.distort_coeffs[4] = 0.f;
  g.focal[0] = static_cast<float>(p[sizeAt + 2] * kx);
  g.focal[1] = static_cast<float>(p[sizeAt + 3] * ky);
  if (hasXi) g.xi = static_cast<float>(p[sizeAt + 4]);
  g.src_size[0] = static_cast<float>(lensSize_.x());
  g.src_size[1] = static_cast<float>(lensSize_.y());
  // The kernel compares this with the angle from the optical axis, hence half of the full field.
  g.max_fov = static_cast<float>(fov * 0.5);
  g.camera_model = cameraModel;
  g.flip = flip != 0 ? -1.f : 1.f;
  gpuParam_ = g;
}

// Width and height matter only to Metal, whose texture is made here and whose later maps must have
// the same size. A failed Metal set-up drops the runner but keeps the compute type chosen before.
int SteadymapRender2::Init(ComputeType type, int width, int height) {
  if (type == kVulkan) return -1;
  if (type == kMetal) {
    metal_ = std::make_shared<SteadymapMapMetal>();
    if (metal_->Init(width, height) != 0) {
      metal_.reset();
      return -1;
    }
    computeType_ = kMetal;
    return 0;
  }
  computeType_ = type;
  return 0;
}

// Spreads the samples evenly from half a readout before the timestamp to half a readout after it:
// around 1.0 with a readout of 0.02 they run from 0.99 to 1.01 in steps of 0.0004. stabilizer_
// must be set, which the callers check.
int SteadymapRender2::sampleFrame(double timestamp, double readoutTime, bool usePreFill) {
  sampleTimes_.resize(kSamples);
  const double t0 = timestamp - 0.5 * readoutTime;
  for (int i = 0; i < kSamples; ++i) sampleTimes_[i] = t0 + (0.02 * i) * readoutTime;
  if (usePreFill) return PreFillQuaternionsNew(stabilizer_, sampleQuats_, sampleTimes_, timestamp);
  return stabilizer_->getMultipleQuaternions(sampleTimes_, sampleQuats_) == -1 ? -1 : 0;
}

// Blends the two samples around the fraction f of the readout, and holds the first or last one
// outside their range. The count comes from sampleQuats_, so the 52 samples of gridMap work as
// well as 51. At least one sample is needed.
Eigen::Quaterniond SteadymapRender2::orientationAt(double f) const {
  const double g = 50.0 * f;
  const double fl = std::floor(g);
  const int n = static_cast<int>(sampleQuats_.size());
  // A factor that is not a number (a lens that answered one) takes the first
  // sample, as a factor before the readout does.
  if (!(fl >= 0.0)) return sampleQuats_.front();
  // Tested before the cast to int, which keeps both i + 1 and the conversion in range.
  if (fl >= n - 1) return sampleQuats_.back();
  const int i = static_cast<int>(fl);
  return sampleQuats_[i].slerp(g - i, sampleQuats_[i + 1]);
}

// With Metal, 0 means only that the frame was handed over: FlowMapMetal returns nothing, and a
// Submit that failed shows up as -1 from Wait. The map's memory has to stay valid until then.
int SteadymapRender2::getFlowMap(crv::FlowMapRef map, const Eigen::Quaterniond& qwm, const Eigen::Quaterniond& qci,
                                 double timestamp, double readoutTime, crv::SweepMode mode,
                                 const Eigen::Vector2d& shift) {
  if (!stabilizer_) return -1;
  Eigen::Quaterniond qs;
  stabilizer_->getSmoothedQuaternion(qs, timestamp);
  const Eigen::Quaterniond q_c0_f0 = qci * qs * qwm;
  if (sampleFrame(timestamp, readoutTime, false) != 0) return -1;
  const Eigen::Vector2d timeScale = normalized_ != 0.0 ? Eigen::Vector2d(1.0, 1.0)
                                                       : Eigen::Vector2d(1.0 / lensSize_.x(), 1.0 / lensSize_.y());
  if (computeType_ == kMetal) {
    // A Metal set-up that failed after an earlier one left no runner.
    if (!metal_) return -1;
    FlowMapMetal(map, qwm, qci, q_c0_f0, mode, timeScale, shift);
  } else {
    FlowMapCpu(map, qwm, qci, q_c0_f0, mode, timeScale, shift);
  }
  return 0;
}

// Differs from getFlowMap only in its samples, which come one by one from PreFillQuaternionsNew
// instead of a single request to the stabilizer.
int SteadymapRender2::getFlowMapNew(crv::FlowMapRef map, const Eigen::Quaterniond& qwm,
                                    const Eigen::Quaterniond& qci, double timestamp, double readoutTime,
                                    crv::SweepMode mode, const Eigen::Vector2d& shift) {
  if (!stabilizer_) return -1;
  Eigen::Quaterniond qs;
  stabilizer_->getSmoothedQuaternion(qs, timestamp);
  const Eigen::Quaterniond q_c0_f0 = qci * qs * qwm;
  sampleFrame(timestamp, readoutTime, true);
  const Eigen::Vector2d timeScale = normalized_ != 0.0 ? Eigen::Vector2d(1.0, 1.0)
                                                       : Eigen::Vector2d(1.0 / lensSize_.x(), 1.0 / lensSize_.y());
  if (computeType_ == kMetal) {
    if (!metal_) return -1;
    FlowMapMetal(map, qwm, qci, q_c0_f0, mode, timeScale, shift);
  } else {
    FlowMapCpu(map, qwm, qci, q_c0_f0, mode, timeScale, shift);
  }
  return 0;
}

// Finds each texel's position with the orientation at the timestamp, then corrects it with the
// orientation at the time that position was read out, and repeats until it settles. Positions are
// computed in double and narrowed only when stored.
void SteadymapRender2::FlowMapCpu(crv::FlowMapRef map, const Eigen::Quaterniond& qwm, const Eigen::Quaterniond& qci,
                                  const Eigen::Quaterniond& q_c0_f0, crv::SweepMode mode,
                                  const Eigen::Vector2d& timeScale, const Eigen::Vector2d& shift) {
  const Eigen::Index rows = map.rows(), cols = map.cols();
  if (rows <= 0) return;
  // Brings a movement back to pixels for the settling test. Normalized positions are multiplied by
  // the lens size, so 0.001 of 1920 counts as 1.92; positions already in pixels get a factor of 1.
  const Eigen::Vector2d posScale(lensSize_.x() * timeScale.x(), lensSize_.y() * timeScale.y());
  const bool horizontal = mode == crv::SweepMode::HORIZONTAL;
  // Each task writes its own rows and only reads the samples, so no locking is needed here;
  // panoMapping_ is called from several threads at once.
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, rows), [&](const tbb::blocked_range<Eigen::Index>& range) {
    for (Eigen::Index y = range.begin(); y != range.end(); ++y) {
      for (Eigen::Index x = 0; x < cols; ++x) {
        const Eigen::Vector2d P(static_cast<double>(x), static_cast<double>(y));
        Eigen::Vector2d s;
        if (!panoMapping_(P, q_c0_f0, s)) {
          // (-1, -1) marks a texel without a lens position, the same mark the kernel writes.
          map(y, x) = Eigen::Vector2f(-1.f, -1.f);
          continue;
        }
        for (int it = 0; it < kRefinements; ++it) {
          const Eigen::Vector2d prev = s;
          const double f = horizontal ? s.x() * timeScale.x() : s.y() * timeScale.y();
          // The answer is ignored within the loop; the mapping after it decides whether the texel
          // is valid.
          panoMapping_(P, qci * orientationAt(f) * qwm, s);
          const Eigen::Vector2d d = s - prev;
          if (std::hypot(d.x() * posScale.x(), d.y() * posScale.y()) < kSettled) break;
        }
        // The loop ends with a position newer than the orientation it came from, so the time is
        // taken once more and the texel mapped a last time.
        const double f = horizontal ? s.x() * timeScale.x() : s.y() * timeScale.y();
        if (!panoMapping_(P, qci * orientationAt(f) * qwm, s)) {
          map(y, x) = Eigen::Vector2f(-1.f, -1.f);
        } else {
          map(y, x) = Eigen::Vector2f(static_cast<float>(s.x()) + static_cast<float>(shift.x()),
                                      static_cast<float>(s.y()) + static_cast<float>(shift.y()));
        }
      }
    }
  });
}

// Completes gpuParam_ with the values of this frame and submits it. The kernel forms the panorama
// direction and the lens projection itself from the record, so panoMapping_ is not consulted and
// SetGpuParam must have described the lens.
void SteadymapRender2::FlowMapMetal(crv::FlowMapRef map, const Eigen::Quaterniond& qwm,
                                    const Eigen::Quaterniond& qci, const Eigen::Quaterniond& q_c0_f0,
                                    crv::SweepMode mode, const Eigen::Vector2d& timeScale,
                                    const Eigen::Vector2d& shift) {
  StoreQuat(gpuParam_.qci, qci);
  StoreQuat(gpuParam_.qwm, qwm);
  StoreQuat(gpuParam_.q_c0_f0, q_c0_f0);
  gpuParam_.shift[0] = static_cast<float>(shift.x());
  gpuParam_.shift[1] = static_cast<float>(shift.y());
  gpuParam_.is_horizon_sweep = mode == crv::SweepMode::HORIZONTAL ? 1 : 0;
  // Despite the name this carries timeScale, which is 1 for normalized positions.
  gpuParam_.inv_src_size[0] = static_cast<float>(timeScale.x());
  gpuParam_.inv_src_size[1] = static_cast<float>(timeScale.y());
  gpuParam_.pos_scale[0] = static_cast<float>(lensSize_.x() * timeScale.x());
  gpuParam_.pos_scale[1] = static_cast<float>(lensSize_.y() * timeScale.y());
  // The runner always reads 51 orientations, so a shorter list is not handed on.
  if (!metal_ || sampleQuats_.size() < static_cast<size_t>(kSamples)) return;
  double quats[kSamples * 4];
  for (int i = 0; i < kSamples; ++i) {
    quats[4 * i] = sampleQuats_[i].x();
    quats[4 * i + 1] = sampleQuats_[i].y();
    quats[4 * i + 2] = sampleQuats_[i].z();
    quats[4 * i + 3] = sampleQuats_[i].w();
  }
  // Only a header over the caller's map; Wait later downloads into that memory.
  cv::Mat target = crv::eig2cv(map);
  metal_->Submit(gpuParam_, quats, target);
}

void SteadymapRender2::FlowMapVulkan(crv::FlowMapRef, const Eigen::Quaterniond&, const Eigen::Quaterniond&,
                                     const Eigen::Quaterniond&, crv::SweepMode, const Eigen::Vector2d&,
                                     const Eigen::Vector2d&) {}

// CPU maps are finished when getFlowMap returns, so there is nothing to wait for and the answer is
// 0.
int SteadymapRender2::Wait() {
  if (computeType_ != kMetal) return 0;
  if (!metal_) return -1;
  return metal_->Wait();
}

// Maps a single point on the CPU whatever the compute type, with one correction for the readout
// time and no further rounds. It asks the stabilizer for the exact time and leaves the shared
// samples alone. Failure is answered with infinity in both coordinates, not with the -1 of the
// maps.
Eigen::Vector2d SteadymapRender2::backMapPoint(const Eigen::Vector2d& P, const Eigen::Quaterniond& qwm,
                                               const Eigen::Quaterniond& qci, double timestamp, double readoutTime,
                                               crv::SweepMode mode, const Eigen::Vector2d& shift) {
  const double inf = std::numeric_limits<double>::infinity();
  if (!stabilizer_ || !panoMapping_) return {inf, inf};
  Eigen::Quaterniond qs;
  stabilizer_->getSmoothedQuaternion(qs, timestamp);
  Eigen::Vector2d s;
  if (!panoMapping_(P, qci * qs * qwm, s)) return {inf, inf};
  const Eigen::Vector2d timeScale = normalized_ != 0.0 ? Eigen::Vector2d(1.0, 1.0)
                                                       : Eigen::Vector2d(1.0 / lensSize_.x(), 1.0 / lensSize_.y());
  const double f = mode == crv::SweepMode::HORIZONTAL ? s.x() * timeScale.x() : s.y() * timeScale.y();
  Eigen::Quaterniond qt;
  // f counts from the start of the readout: 0.25 asks for a quarter of the readout before the
  // timestamp. It is not clamped, so a position outside the image asks for a time outside the
  // readout.
  stabilizer_->getSmoothedQuaternion(qt, timestamp - 0.5 * readoutTime + readoutTime * f);
  if (!panoMapping_(P, qci * qt * qwm, s)) return {inf, inf};
  return s + shift;
}

}  // namespace steadymap
