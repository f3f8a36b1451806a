// Batch paths of the gyro processor: a whole recorded clip is integrated at
// once and its orientation history levelled with the long-term gravity
// direction; gravity estimation and the horizontal-acceleration check look
// at a batch without the orientation filter.

#include "ahrs/GravityEstimator.h"
#include "ahrs/GyroStabilizerImpl.h"
#include "common/Utils.h"
#include "filter/IIRFilter.h"

#include <cmath>
#include <deque>
#include <functional>

namespace crv {
namespace Stabilizer {

namespace {

using BatchVectors = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;

// Selects what batchIntegrate leaves in w for each history entry. RunningSum stores the sum up to
// and including the entry, so the sum over a window is the difference of two entries; PerSample
// stores the rotated acceleration itself and Iir its filtered value. None leaves w empty.
enum class BatchAccum { None, RunningSum, PerSample, Iir };

// The history orientation q carries reference axes to sensor axes, because batchIntegrate
// multiplies the negated turn on the left, so its conjugate brings a sample back to the reference
// frame.
Eigen::Vector3d batchToReference(const Eigen::Quaterniond& q, const Eigen::Vector3d& v) {
  return q.conjugate() * v;
}

// Unit quaternion for the rotation vector theta. Up to smallAngle the division by phi is avoided:
// sin(phi / 2) / phi is close to 1/2 there, so the vector part is theta / 2, and the scalar part
// is 1 or, with secondOrder, the cosine series 1 - phi * phi / 8. A zero theta gives the identity.
Eigen::Quaterniond batchStep(const Eigen::Vector3d& theta, double smallAngle, bool secondOrder) {
  const double phi = theta.norm();
  Eigen::Quaterniond d;
  if (phi > smallAngle) {
    const Eigen::Vector3d axis = theta / phi * std::sin(phi * 0.5);
    d = Eigen::Quaterniond(std::cos(phi * 0.5), axis.x(), axis.y(), axis.z());
  } else {
    d = Eigen::Quaterniond(secondOrder ? 1.0 - phi * phi / 8.0 : 1.0, theta.x() * 0.5, theta.y() * 0.5,
                           theta.z() * 0.5);
  }
  if (d.norm() > 0.0) d.normalize();
  return d;
}

// The frame whose third column is z, its heading fixed by r.
Eigen::Quaterniond batchGravityFrame(const Eigen::Vector3d& z, const Eigen::Vector3d& r) {
  // x comes out as the part of r perpendicular to z, scaled to length one, so frames built with
  // one r keep a common heading while z varies. When z and r are parallel their product vanishes,
  // and r is nudged along the third axis to get a usable y. For z = (0, 0, 1) and r = (1, 0, 0)
  // the frame is the identity.
  Eigen::Vector3d y = z.cross(r);
  if (y.norm() < 1e-8) y = z.cross(r + Eigen::Vector3d(0.0, 0.0, 1e-5));
  if (y.norm() > 0.0) y.normalize();
  const Eigen::Vector3d x = y.cross(z);
  Eigen::Matrix3d f;
  f.col(0) = x;
  f.col(1) = y;
  f.col(2) = z;
  return Eigen::Quaterniond(f);
}

Eigen::Vector3d batchNormalised(const Eigen::Vector3d& v) { return v.norm() > 0.0 ? v.normalized() : v; }

// The factor goes on the right, the reference side, so every entry moves to the new reference
// frame while the rotation between two entries stays the same.
void batchTurnHistory(GyroProcessImpl& p, const Eigen::Quaterniond& turn) {
  for (size_t j = 0; j < p.rotations.size(); ++j) {
    Eigen::Quaterniond q = p.rotations[j] * turn;
    if (q.norm() > 0.0) q.normalize();
    p.rotations[j] = q;
  }
}

// Integrates the batch into the history (identity at the first released
// sample, then one orientation per sample at the mid-point of its step) and
// collects the world-frame accelerations in w. The jitter filter is emptied
// first so that a repeated batch gives the same history and w never holds
// more than n - 2 entries. A batch of fewer than three samples still resets
// the processor, but none of its samples leaves the jitter filter: the
// history stays empty and w has no entry. Returns 0, or -10 when stopped.
int batchIntegrate(GyroProcessImpl& p, const GyroDataVector& samples, bool aligned, BatchAccum accum,
                   bool checkStop, BatchVectors& w) {
  const size_t n = samples.size();
  p.reset();
  p.jitterFilter->reset();
  p.setCacheSize(static_cast<int>(n) - 2);
  w.clear();
  w.reserve(n > 2 ? n - 2 : 0);

  GyroData s0;
  // The jitter filter holds samples back at first. The loop feeds it until one comes out, and next
  // then marks the first sample not fed yet.
  size_t next = 0;
  bool released = false;
  while (next < n && !released) released = p.jitterFilter->filterGyrodata(samples[next++], s0);
  if (!released) return 0;
  if (!aligned) AlignAxes(s0, p.gyroType);

  p.pushGLMatrix(Eigen::Quaterniond::Identity(), s0.timestamp);
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  Eigen::Vector3d omegaPrev = s0.gyro;
  double tPrev = s0.timestamp;
  Eigen::Vector3d bias = Eigen::Vector3d::Zero();
  // s0 needs no rotation because q is still the identity. This entry keeps w in step with the
  // history, and RunningSum needs it as its first w.back().
  if (accum != BatchAccum::None) w.push_back(s0.acc);

  // At most the first 2000 samples go through the statistic before integration, so that a still
  // mean found there can already correct the first steps. The loop below feeds them again, from
  // next on.
  if (p.inertialStatistic) {
    for (size_t k = 0; k < std::min<size_t>(n, 2000); ++k) {
      GyroData c = samples[k];
      if (!aligned) AlignAxes(c, p.gyroType);
      p.inertialStatistic->Process(c.gyro, c.timestamp);
    }
  }

  iirf::IIRFilter f1, f2;
  if (accum == BatchAccum::Iir) {
    Eigen::VectorXd fb(2), ff(3);
    fb << -1.99874965, 0.99875044;
    ff << 0.00999395, -0.01998711, 0.00999395;
    f1.setCoeffs(fb, ff);
    f2.setCoeffs(fb, ff);
  }

  size_t c = 0;
  for (size_t i = next; i < n; ++i) {
    ++c;
    if (checkStop && c % 10000 == 0 && p.forceTermination) return -10;
    GyroData s = samples[i];
    p.inputCount += 1;
    p.jitterFilter->filterGyrodata(s, s);
    if (!aligned) AlignAxes(s, p.gyroType);
    if (p.inertialStatistic) {
      p.inertialStatistic->Process(s.gyro, s.timestamp);
      bias = p.inertialStatistic->GetLastStillMeanValue();
    }
    const Eigen::Vector3d omega = s.gyro - bias;
    const double dt = s.timestamp - tPrev;
    // Trapezoidal rule with the sign turned round, since q maps reference to sensor: rates of 0.9
    // and 1.1 over a dt of 0.01 give a theta of -0.01.
    const Eigen::Vector3d theta = -0.5 * dt * (omegaPrev + omega);
    q = batchStep(theta, 1e-5, false) * q;
    if (q.norm() > 0.0) q.normalize();
    // CalcHorizonAccel adds the same 0.001 when it queries the history, so the two must change
    // together.
    p.pushGLMatrix(q, (tPrev + s.timestamp) * 0.5 + 0.001);
    tPrev = s.timestamp;
    omegaPrev = omega;
    const Eigen::Vector3d a = batchToReference(q, s.acc);
    switch (accum) {
      case BatchAccum::RunningSum: w.push_back(w.back() + a); break;
      case BatchAccum::PerSample: w.push_back(a); break;
      case BatchAccum::Iir: {
        Eigen::Vector3d y;
        f1.Filter(a, y);
        f2.Filter(y, y);
        w.push_back(y);
        break;
      }
      case BatchAccum::None: break;
    }
  }
  if (checkStop && p.forceTermination) return -10;
  return 0;
}

bool batchTimesFinite(const GyroDataVector& samples) {
  for (const GyroData& s : samples)
    if (!std::isfinite(s.timestamp)) return false;
  return true;
}

// Not a number when a sample has no finite time: such a batch has no
// sample interval, and every caller refuses it.
double batchInterval(const GyroDataVector& samples, double stored) {
  if (!batchTimesFinite(samples)) return std::nan("");
  const size_t n = samples.size();
  if (n < 3) return stored;
  return (samples.back().timestamp - samples.front().timestamp) / static_cast<double>(n - 1);
}

}  // namespace

namespace {

// Levels the integrated history with the box-averaged gravity of the
// running sums w. The raw-count batch keeps the directions in double
// precision, tests the short batch against the sample count and does not
// poll p.forceTermination.
int batchLevelWithBoxGravity(GyroProcessImpl& p, const BatchVectors& w, size_t sampleCount, bool rawBatch) {
  const long N = static_cast<long>(w.size());
  if (N == 0) return 0;
  const bool stop = !rawBatch;
  // gravityWindow / sampleInterval is the window in samples. With 2 and 0.005 that is 400, and the
  // path that is not raw goes on only when N is at least 403, so 2h = 400 stays below N and a full
  // window exists.
  const bool isShort = rawBatch ? p.gravityWindow / p.sampleInterval > static_cast<double>(sampleCount)
                                : p.gravityWindow / p.sampleInterval + 3.0 > static_cast<double>(N);
  if (isShort) {
    // The last running sum over N is the mean acceleration. The turn takes (0, 0, -1) to its
    // direction, so in the levelled frame that mean points along -z.
    const Eigen::Vector3d g = batchNormalised(w[N - 1] / static_cast<double>(N));
    batchTurnHistory(p, Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d(0, 0, -1), g));
    return 0;
  }

  // This tests the running sums themselves. A single one shorter than 0.01 is enough to give up
  // separate frames per entry and level everything with one mean direction.
  bool allLarge = true;
  for (const Eigen::Vector3d& v : w) allLarge = allLarge && v.norm() >= 0.01;
  const long h = static_cast<long>(std::floor(p.gravityWindow * 0.5 / p.sampleInterval));
  BatchVectors b(N, Eigen::Vector3d::Zero());
  for (long k = h; k < N - h; ++k) {
    if (rawBatch) {
      b[k] = batchNormalised((w[k + h] - w[k - h]) / (2.0 * h + 1.0));
    } else {
      // The difference is taken in double before the cast, because the sums of a long batch grow
      // large and float would lose the small difference. The divisor has no bearing on the
      // direction, as the result is normalised.
      Eigen::Vector3f d = (w[k + h] - w[k - h]).cast<float>();
      d /= static_cast<float>(2 * h + 1);
      if (d.norm() > 0.0f) d.normalize();
      b[k] = d.cast<double>();
    }
  }
  for (long k = 0; k < h; ++k) b[k] = b[h];
  for (long k = N - h; k < N; ++k) b[k] = b[N - h - 1];

  std::vector<double> A, Bc;
  if (iirf::getButterCoeff(2, 1.0 / p.sampleInterval, 0.02, A, Bc, LOWPASS) != 0) return -1;
  Eigen::Matrix3Xd m(3, N);
  for (long k = 0; k < N; ++k) m.col(k) = b[k];
  // filtFilt handles the whole batch in one call, so the stop flag is read right before and after
  // it. Up to here the rotations are integrated but not levelled.
  if (stop && p.forceTermination) return -10;
  iirf::filtFilt(Bc, A, m, m);
  if (stop && p.forceTermination) return -10;
  for (long k = 0; k < N; ++k) b[k] = rawBatch ? Eigen::Vector3d(m.col(k)) : Eigen::Vector3d(m.col(k).cast<float>().cast<double>());

  // The X axis after tilting (0, 0, -1) onto the first gravity direction. With b[0] = (0, 0, -1),
  // r is (1, 0, 0) and the frame for -b[0] is the identity, so a level start keeps its heading.
  const Eigen::Vector3d r =
      Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d(0, 0, -1), b[0]) * Eigen::Vector3d::UnitX();
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  if (!allLarge) {
    for (long k = 0; k < N; ++k) mean += b[k];
    mean = batchNormalised(-mean / static_cast<double>(N));
  }
  const Eigen::Quaterniond common = batchGravityFrame(mean, r);
  for (size_t j = 0; j < p.rotations.size(); ++j) {
    // A stop here leaves the entries before j levelled and the rest not, so the history is mixed
    // after -10.
    if (stop && j % 10000 == 0 && p.forceTermination) return -10;
    const Eigen::Quaterniond f =
        allLarge ? batchGravityFrame(batchNormalised(-b[std::min<long>(static_cast<long>(j), N - 1)]), r) : common;
    Eigen::Quaterniond q = p.rotations[j] * f;
    if (q.norm() > 0.0) q.normalize();
    p.rotations[j] = q;
  }
  return 0;
}

}  // namespace

int GyroProcessImpl::inputGyroDataBatchWithBoxGravityFilter(const GyroDataVector& samples, bool alignGravity,
                                                            bool aligned) {
  // The interval is checked before batchIntegrate resets anything, so -2 leaves the processor as
  // it was. Written as !(interval > 0.0), the test also refuses a NaN.
  const double interval = batchInterval(samples, sampleInterval);
  if (!(interval > 0.0)) return -2;
  sampleInterval = interval;
  BatchVectors w;
  const int rc =
      batchIntegrate(*this, samples, aligned, alignGravity ? BatchAccum::RunningSum : BatchAccum::None, true, w);
  if (rc != 0 || !alignGravity) return rc;
  return batchLevelWithBoxGravity(*this, w, samples.size(), false);
}

// Levels each entry with its own filtered acceleration instead of a window mean. The unnamed flag
// has no effect, and forceTermination is not polled.
int GyroProcessImpl::inputGyroDataBatch2(const GyroDataVector& samples, bool, bool aligned) {
  // Times are checked first because batchInterval would return NaN for them, and the next line
  // would store it in sampleInterval.
  if (samples.empty() || !batchTimesFinite(samples)) return -1;
  sampleInterval = batchInterval(samples, sampleInterval);
  BatchVectors w;
  if (batchIntegrate(*this, samples, aligned, BatchAccum::Iir, false, w) != 0 || w.empty()) return -1;
  const Eigen::Vector3d r =
      Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d(0, 0, -1), batchNormalised(w[0])) * Eigen::Vector3d::UnitX();
  for (size_t k = 0; k < rotations.size() && k < w.size(); ++k) {
    Eigen::Quaterniond q = rotations[k] * batchGravityFrame(batchNormalised(-w[k]), r);
    if (q.norm() > 0.0) q.normalize();
    rotations[k] = q;
  }
  updateMeanQuaternion();
  return 0;
}

// Per-sample accelerations are thinned and refined by GravityEstimator2, then spread over the
// history again by interpolation. A batch shorter than the gravity window gets one mean direction
// instead.
int GyroProcessImpl::inputGyroDataBatchWithGravityFitting(const GyroDataVector& samples, bool alignGravity,
                                                          bool aligned) {
  const double interval = batchInterval(samples, sampleInterval);
  if (!(interval > 0.0)) return -2;
  sampleInterval = interval;
  BatchVectors w;
  const int rc =
      batchIntegrate(*this, samples, aligned, alignGravity ? BatchAccum::PerSample : BatchAccum::None, false, w);
  if (rc != 0 || !alignGravity) return rc;
  const size_t N = w.size();
  if (N == 0) return 0;

  if (gravityWindow / sampleInterval > static_cast<double>(samples.size())) {
    Eigen::Vector3d g = Eigen::Vector3d::Zero();
    for (const Eigen::Vector3d& v : w) g += v;
    g = batchNormalised(g / static_cast<double>(N));
    batchTurnHistory(*this, Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d(0, 0, -1), g));
    return 0;
  }

  // A thinned block covers about 0.0667 of time: an interval of 0.005 gives u = 14, and with
  // gravityWindow = 2 the half window shrinks from 200 samples to 14 entries. When DownSample
  // returns false, w is untouched and factor must stay 1.
  const int u = static_cast<int>(std::ceil(0.0667 / sampleInterval));
  int factor = 1;
  if (u >= 2 && GravityEstimator2::DownSample(w, u)) factor = u;
  const int half = static_cast<int>(std::floor(gravityWindow * 0.5 / sampleInterval) * (1.0 / factor));
  GravityEstimator2::RefineGravity(w, half);

  const Eigen::Vector3d r =
      Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d(0, 0, -1), batchNormalised(w[0])) * Eigen::Vector3d::UnitX();
  const size_t last = w.size() - 1;
  std::function<Eigen::Vector3d(size_t)> gravityAt;
  if (factor == 1) {
    gravityAt = [&w, last](size_t j) { return w[std::min(j, last)]; };
  } else {
    const double inv = 1.0 / factor;
    // Entry j falls at j / factor among the thinned ones: j = 35 with factor 14 gives c = 2.5, the
    // even mix of w[2] and w[3]. From last on, the final entry is held.
    gravityAt = [&w, last, inv](size_t j) -> Eigen::Vector3d {
      const double c = j * inv;
      const size_t e = static_cast<size_t>(std::floor(c));
      if (e < last) return (1.0 - (c - e)) * w[e] + (c - e) * w[e + 1];
      return w[last];
    };
  }
  for (size_t j = 0; j < rotations.size(); ++j) {
    Eigen::Quaterniond q = rotations[j] * batchGravityFrame(batchNormalised(-gravityAt(j)), r);
    if (q.norm() > 0.0) q.normalize();
    rotations[j] = q;
  }
  return 0;
}

// Returns one gravity vector per integrated sample and pushes no orientation into the history,
// though reset and setCacheSize are still called. The result is empty for fewer than three
// samples, an interval that is not positive, no sample out of the jitter filter or a failed filter
// design.
GyroProcessImpl::Vector3dVector GyroProcessImpl::calcGravity(const GyroDataVector& samples, bool, bool alreadyAligned) {
  Vector3dVector out;
  const size_t n = samples.size();
  if (n < 3) return out;
  const double interval = batchInterval(samples, sampleInterval);
  if (!(interval > 0.0)) return out;
  sampleInterval = interval;

  reset();
  jitterFilter->reset();
  setCacheSize(static_cast<int>(n - 2));
  BatchVectors c;
  c.reserve(n - 2);
  GyroData s0;
  size_t next = 0;
  bool released = false;
  while (next < n && !released) released = jitterFilter->filterGyrodata(samples[next++], s0);
  if (!released) return out;
  if (!alreadyAligned) AlignAxes(s0, gyroType);
  c.push_back(s0.acc);
  Eigen::Vector3d omegaPrev = s0.gyro;
  double tPrev = s0.timestamp;
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  Eigen::Vector3d bias = Eigen::Vector3d::Zero();
  if (inertialStatistic) {
    for (size_t k = 0; k < std::min<size_t>(n, 2000); ++k) {
      GyroData s = samples[k];
      if (!alreadyAligned) AlignAxes(s, gyroType);
      inertialStatistic->Process(s.gyro, s.timestamp);
    }
  }
  for (size_t i = next; i < n; ++i) {
    GyroData s = samples[i];
    inputCount += 1;
    jitterFilter->filterGyrodata(s, s);
    if (!alreadyAligned) AlignAxes(s, gyroType);
    if (inertialStatistic) {
      inertialStatistic->Process(s.gyro, s.timestamp);
      bias = inertialStatistic->GetLastStillMeanValue();
    }
    const Eigen::Vector3d omega = s.gyro - bias;
    const Eigen::Vector3d theta = -0.5 * (omegaPrev + omega) * (s.timestamp - tPrev);
    q = batchStep(theta, 1e-7, true) * q;
    if (q.norm() > 0.0) q.normalize();
    c.push_back(c.back() + batchToReference(q, s.acc));
    omegaPrev = omega;
    tPrev = s.timestamp;
  }

  const long L = static_cast<long>(c.size());
  const long h = static_cast<long>(std::floor(gravityWindow * 0.5 / sampleInterval));
  Vector3dVector g(L, Eigen::Vector3d::Zero());
  if (L <= 2 * h) {
    // No full window: one mean direction for the whole batch.
    const Eigen::Vector3d mean = batchNormalised(c[L - 1] / static_cast<double>(L));
    for (long k = 0; k < L; ++k) g[k] = mean;
  } else {
    for (long k = h; k < L - h; ++k) g[k] = batchNormalised((c[k + h] - c[k - h]) / (2.0 * h + 1.0));
    if (h > 0) {
      for (long k = 0; k < h; ++k) g[k] = batchNormalised(g[h]);
      for (long k = L - h; k < L; ++k) g[k] = batchNormalised(g[L - h - 1]);
    }
  }
  std::vector<double> A, B;
  if (iirf::getButterCoeff(2, 1.0 / sampleInterval, 0.02, A, B, LOWPASS) != 0) return out;
  Eigen::Matrix3Xd m(3, L);
  for (long k = 0; k < L; ++k) m.col(k) = g[k];
  iirf::filtFilt(B, A, m, m);
  // The low-pass output is copied as it is, so the returned vectors need not have length one.
  for (long k = 0; k < L; ++k) g[k] = m.col(k);
  return g;
}

namespace {
// One body for both calcMainRotation overloads. f is the direction that qm carries onto (-1, 0,
// 0); the lookAt frame built from it goes on the reference side of qm.
template <typename List>
Eigen::Quaterniond batchMainRotation(const List& samples, GYROTYPE type, bool alreadyAligned) {
  const Eigen::Quaterniond qm = getMainRotation(samples, type, alreadyAligned);
  const Eigen::Vector3d f = qm.conjugate() * Eigen::Vector3d(-1.0, 0.0, 0.0);
  const Eigen::Quaterniond ql(lookAt(f, Eigen::Vector3d::Zero(), Eigen::Vector3d(0.0, 0.0, 1.0)));
  return qm * ql;
}
}  // namespace

Eigen::Quaterniond GyroProcessImpl::calcMainRotation(const GyroDataVector& samples, GYROTYPE type,
                                                     bool alreadyAligned) {
  return batchMainRotation(samples, type, alreadyAligned);
}

Eigen::Quaterniond GyroProcessImpl::calcMainRotation(const std::vector<GyroRawData>& samples, GYROTYPE type,
                                                     bool alreadyAligned) {
  return batchMainRotation(samples, type, alreadyAligned);
}

// Returns 1 when the mean horizontal acceleration over a long sliding window reaches
// horizonThreshold in five readings in a row, 0 when it does not, and a negative code for too few
// samples (-1, -2) or history entries (-3). Orientations come from the history, so the batch must
// have been integrated first.
int GyroProcessImpl::CalcHorizonAccel(const GyroDataVector& samples) {
  const size_t n = samples.size();
  if (n == 0) return -1;
  const double dt = n > 1 ? (samples.back().timestamp - samples.front().timestamp) / static_cast<double>(n - 1)
                          : std::nan("");
  // c is half the window and s the spacing of the readings. In the fast case the window has 4001
  // samples, the first reading falls at i = 4100, and the shortest accepted batch, 6000 samples,
  // yields 19 readings, enough for a run of five.
  const bool fast = std::isnan(dt) || dt < 0.0015;
  const size_t s = fast ? 100 : 50;
  const size_t c = fast ? 2000 : 1000;
  if (n < 3 * c) return -2;
  if (timestamps.size() < 3 * c) return -3;
  const double window = static_cast<double>(2 * c + 1);
  std::deque<double> xs, ys;
  double sx = 0.0, sy = 0.0;
  std::vector<double> mags;
  for (size_t i = 1; i + 1 < n; ++i) {
    GyroData a = samples[i];
    AlignAxes(a, gyroType);
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    getSmoothedQuaternion(a.timestamp + 0.001, q);
    const Eigen::Vector3d v = -(q.conjugate() * a.acc);
    xs.push_back(v.x());
    ys.push_back(v.y());
    // Once the window is full, the oldest value leaves as the new one enters, so sx and sy stay
    // the sums of the newest 2c + 1 values.
    if (xs.size() > 2 * c + 1) {
      sx += v.x() - xs.front();
      sy += v.y() - ys.front();
      xs.pop_front();
      ys.pop_front();
      if (i % s == 0) mags.push_back(std::hypot(sx / window, sy / window));
    } else {
      sx += v.x();
      sy += v.y();
    }
  }
  int run = 0;
  for (double m : mags) {
    // A single reading below the threshold sets run back to zero: four high, one low and four high
    // still give 0.
    run = m * 9.8 >= horizonThreshold ? run + 1 : 0;
    if (run >= 5) return 1;
  }
  return 0;
}

}  // namespace Stabilizer
}  // namespace crv

namespace crv {
namespace Stabilizer {

// Picks the path by filterType: 10 levels with the box mean, 6 feeds the samples one by one, and
// other values use gravity fitting, where 12 integrates without levelling.
int GyroProcessImpl::inputGyroDataBatch(const GyroDataVector& samples, bool backward, bool aligned) {
  const size_t n = samples.size();
  if (n == 0) return -1;
  if (!batchTimesFinite(samples)) return -2;
  // Too few samples to derive an interval, so the stored one is used. filterType itself is
  // overwritten, and later calls see 6 as well.
  if (n < 3) {
    filterType = 6;
    backward = false;
  } else {
    sampleInterval = (samples.back().timestamp - samples.front().timestamp) / static_cast<double>(n - 1);
  }
  if (sampleInterval <= 0.0) return -2;
  if (filterType == 10) {
    int rc;
    try {
      rc = inputGyroDataBatchWithBoxGravityFilter(samples, true, aligned);
    } catch (const std::exception&) {
      return -3;
    }
    if (rc == -10 || rc == -2) return rc;
  } else if (filterType == 6) {
    if (inputGyroDataBatchWithFilter(samples, backward, aligned) == -10) return -10;
  } else {
    if (inputGyroDataBatchWithGravityFitting(samples, filterType != 12, aligned) == -2) return -2;
  }
  // The check queries the history, so it comes after the integration. Its negative codes end up in
  // zDirectionFlag too.
  if (calcZDirection) zDirectionFlag = CalcHorizonAccel(samples);
  updateMeanQuaternion();
  return 0;
}

int GyroProcessImpl::inputGyroDataBatchWithFilter(const GyroDataVector& samples, bool backward, bool aligned) {
  const size_t n = samples.size();
  setCacheSize(static_cast<int>(n));
  for (size_t i = 0; i < n; ++i) {
    if (i % 10000 == 0 && forceTermination) return -10;
    inputGyroData(samples[i], aligned);
  }
  if (backward && filterType == 6) {
    // The jitter filter is emptied because time now runs the other way. The loop visits n - 1 down
    // to 0.
    jitterFilter->reset();
    for (size_t i = n; i-- > 0;) {
      if (i % 10000 == 0 && forceTermination) return -10;
      inputGyroDataBackWard(samples[i], aligned);
    }
  }
  return 0;
}

// Returns -1 without an orientation filter or while the FIR filter has seen fewer samples than
// taps, 1 while the jitter filter holds the sample back, and otherwise the result of processMain;
// just this last case adds to the history. processMutex is a plain std::mutex, so a caller must
// not hold it already.
int GyroProcessImpl::inputGyroData(const GyroRawData& sample, bool aligned) {
  std::lock_guard<std::mutex> lock(processMutex);
  if (!orientFilter) return -1;
  GyroData s = toGyroData(sample);
  // The statistic works in sensor axes here, so its mean is subtracted before AlignAxes;
  // batchIntegrate aligns first and subtracts after. Either way sample and mean must share the
  // same axes.
  inertialStatistic->Process(s.gyro, s.timestamp);
  s.gyro -= inertialStatistic->GetLastStillMeanValue();
  // Counted before the jitter filter, so samples held back there also count towards tapCount.
  inputCount += 1;
  if (!jitterFilter->filterGyrodata(s, s)) return 1;
  if (usePreFilter) {
    s = firFilter->filter(s);
    if (firFilter->tapCount() > inputCount) return -1;
  }
  if (!aligned) AlignAxes(s, gyroType);
  const int r = orientFilter->processMain(s);
  pushGLMatrix(Eigen::Quaterniond(orientFilter->rotation), s.timestamp);
  lastTimestamp = s.timestamp;
  return r;
}

// Types 10 and 12 integrate the whole batch at once without polling forceTermination, and a
// failure in integration or levelling comes back as -1. Other types go sample by sample, and back
// again when backward is set.
int GyroProcessImpl::inputGyroDataBatch(const std::vector<GyroRawData>& samples, bool backward, bool aligned) {
  const size_t n = samples.size();
  if (n == 0) return -1;
  GyroDataVector converted;
  converted.reserve(n);
  for (const GyroRawData& r : samples) converted.push_back(toGyroData(r));
  if (n >= 3)
    sampleInterval = (converted.back().timestamp - converted.front().timestamp) / static_cast<double>(n - 1);
  if (filterType == 10 || filterType == 12) {
    BatchVectors w;
    const bool level = filterType == 10;
    if (batchIntegrate(*this, converted, aligned, level ? BatchAccum::RunningSum : BatchAccum::None, false, w) != 0)
      return -1;
    if (level && batchLevelWithBoxGravity(*this, w, n, true) != 0) return -1;
  } else {
    setCacheSize(static_cast<int>(n));
    for (const GyroRawData& r : samples) inputGyroData(r, aligned);
    if (backward) {
      jitterFilter->reset();
      for (size_t i = n; i-- > 0;) inputGyroDataBackWard(converted[i], aligned);
    }
  }
  updateMeanQuaternion();
  return 0;
}

namespace {

// Finds one orientation per clip in a batch of several clips. A marker sample, known by a
// timestamp of -1e-4 or less, opens a clip and carries its number, counted from 1, in acc.x; the
// samples up to the next marker belong to it. The history entry gets that number as its time, so
// it is looked up by clip.
int batchMultiClips(GyroProcessImpl& p, const GyroDataVector& samples, const GyroProcessImpl::TargetTimes& targetTimes,
                    bool useViewDirection, const Eigen::Vector3d& viewDirection, bool aligned) {
  // A time that is not a number would sit in the history and poison every
  // query; the batch is refused before anything is touched.
  if (!batchTimesFinite(samples)) return -2;
  const size_t n = samples.size();
  p.setCacheSize(static_cast<int>(n));
  std::vector<size_t> marks;
  for (size_t i = 0; i < n; ++i)
    if (samples[i].timestamp <= -1e-4) marks.push_back(i);
  if (marks.empty()) return 0;
  if (!p.orientFilter) return -1;
  marks.push_back(n);
  const auto corrected = [&](const Eigen::Quaterniond& q) {
    const Eigen::Vector3d v = q.conjugate() * viewDirection;
    return Eigen::Quaterniond(q * Eigen::Quaterniond(lookAt(v, Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 1))));
  };
  Eigen::Quaterniond prev = Eigen::Quaterniond::Identity();
  for (size_t j = 0; j + 1 < marks.size(); ++j) {
    const double index = std::round(samples[marks[j]].acc.x());
    // A marker without a target time names no clip of this batch.
    if (!(index >= 1.0) || index > static_cast<double>(targetTimes.size())) continue;
    const size_t k = static_cast<size_t>(index);
    // Both filters start afresh so that no state of theirs crosses from one clip into the next.
    p.orientFilter->reset();
    p.jitterFilter->reset();
    const double target = targetTimes[k - 1];
    double tPrev = -1.0;
    bool found = false;
    for (size_t i = marks[j] + 1; i < marks[j + 1] && !found; ++i) {
      GyroData s = samples[i];
      if (!p.jitterFilter->filterGyrodata(s, s)) continue;
      if (!aligned) AlignAxes(s, p.gyroType);
      p.orientFilter->processMain(s);
      const Eigen::Quaterniond q(p.orientFilter->rotation);
      const double t = s.timestamp;
      // The first sample past the target ends the search. With target 0.52 between tPrev 0.50 and
      // t 0.54 the slerp weight is 0.5. When the first orientation of the clip is already past the
      // target, it is taken as it is.
      if (t > target && target >= tPrev) {
        Eigen::Quaterniond r = tPrev > -1.0 ? prev.slerp((target - tPrev) / (t - tPrev), q) : q;
        if (useViewDirection) r = corrected(r);
        p.pushGLMatrix(r, static_cast<double>(k));
        found = true;
      } else {
        prev = q;
        tPrev = t;
      }
    }
    if (!found) {
      if (useViewDirection) prev = corrected(prev);
      p.pushGLMatrix(prev, static_cast<double>(k));
    }
  }
  return 0;
}

}  // namespace

int GyroProcessImpl::inputGyroDataMultiBatch(const GyroDataVector& samples, const TargetTimes& targetTimes,
                                             bool useViewDirection, const Eigen::Vector3d& viewDirection,
                                             bool aligned) {
  return batchMultiClips(*this, samples, targetTimes, useViewDirection, viewDirection, aligned);
}

int GyroProcessImpl::inputGyroDataMultiBatch(const std::vector<GyroRawData>& samples, const TargetTimes& targetTimes,
                                             bool useViewDirection, const Eigen::Vector3d& viewDirection,
                                             bool aligned) {
  GyroDataVector converted;
  converted.reserve(samples.size());
  // Markers are looked for after this conversion, in the timestamp and acc.x that toGyroData
  // yields.
  for (const GyroRawData& r : samples) converted.push_back(toGyroData(r));
  return batchMultiClips(*this, converted, targetTimes, useViewDirection, viewDirection, aligned);
}

}  // namespace Stabilizer
}  // namespace crv
