/*
 * Tracks a rotation that takes reference directions into the sensor frame, starting from the first
 * accelerometer sample. processMain brings the gyro state up to the sample time, then lets
 * processAcce correct it; processMag is a separate entry for the magnetometer. Both corrections go
 * through correct, which leaves the turn in deltaRotation for its caller to apply and set back to
 * identity. The methods pass data through shared members such as measuredDir and jacobian, so
 * calls on one instance must not overlap.
 */
#include "ahrs/OrientationAKF.h"

#include "common/Utils.h"

#include <Eigen/SVD>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace crv {
namespace Stabilizer {

namespace {

// The factor 1e7 in correct is the inverse of this step, so the two must change together.
constexpr double kJacobianStep = 1e-7;

// Rotation vector of the shortest turn of direction a onto direction b.
Eigen::Vector3d shortestRotvec(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Eigen::Matrix3d& work) {
  so3FromTwoVecN(a, b, work);
  const Eigen::AngleAxisd aa{Eigen::Quaterniond(work)};
  if (aa.angle() > 0.0) return aa.angle() * aa.axis();
  return Eigen::Vector3d::Zero();
}

// A zero vector comes back unchanged, which avoids a division by zero.
Eigen::Vector3d normalisedOrSame(const Eigen::Vector3d& v) {
  const double n = v.norm();
  return n > 0.0 ? Eigen::Vector3d(v / n) : v;
}

double sarrus(const Eigen::Matrix3d& m) {
  return m(0, 0) * m(1, 1) * m(2, 2) + m(0, 1) * m(1, 2) * m(2, 0) + m(0, 2) * m(1, 0) * m(2, 1) -
         m(0, 2) * m(1, 1) * m(2, 0) - m(0, 0) * m(1, 2) * m(2, 1) - m(0, 1) * m(1, 0) * m(2, 2);
}

}  // namespace

OrientationAKF::OrientationAKF() = default;
OrientationAKF::~OrientationAKF() = default;

// Size, save and load all walk this one list, so their layouts agree. Adding, removing or
// reordering a field changes the layout, and a buffer saved before that no longer fits.
template <typename Visit>
void OrientationAKF::visitState(Visit&& visit) {
  auto raw = [&](auto& field) { visit(static_cast<void*>(&field), sizeof(field)); };
  auto mat = [&](auto& m) { visit(static_cast<void*>(m.data()), sizeof(double) * m.size()); };
  raw(initialised);
  raw(accRange);
  raw(gyroRange);
  mat(gravityRef);
  mat(magRef);
  mat(rotation);
  mat(angularRate);
  mat(lastAccel);
  raw(timeScale);
  mat(unitMatrix);
  mat(deltaRotation);
  mat(errorCovariance);
  mat(processNoise);
  mat(accNoise);
  mat(magNoise);
  mat(jacobian);
  mat(gain);
  mat(innovation);
  mat(measuredDir);
  mat(predictedDir);
  mat(correction);
  mat(accRotation);
  mat(magRotation);
  mat(gyroBias);
  mat(acceBias);
  mat(prevGyro);
  raw(stepStarted);
  raw(stepReady);
  raw(timeStep);
  raw(accTime);
  raw(gyroTime);
  raw(magTime);
  raw(accNorm);
  raw(normJitter);
  raw(normDeviation);
  raw(accNoiseUpdated);
  raw(stepCount);
  mat(filteredAcc);
  raw(acceFilterCoef);
  raw(acceFilterTau);
  raw(stillThreshold);
  raw(stillCount);
}

int OrientationAKF::getStorageSize() {
  size_t size = 0;
  visitState([&](void*, size_t n) { size += n; });
  return static_cast<int>(size);
}

// The buffer comes from malloc and passes to the caller, who has to release it with free. If the
// allocation fails, out is null and the result is 0.
int OrientationAKF::save(void*& out) {
  const int size = getStorageSize();
  char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
  if (!buffer) {
    out = nullptr;
    return 0;
  }
  size_t offset = 0;
  visitState([&](void* p, size_t n) {
    std::memcpy(buffer + offset, p, n);
    offset += n;
  });
  out = buffer;
  return size;
}

// The buffer must hold at least getStorageSize() bytes in the visitState layout, since no length
// is passed in. It stays with the caller.
int OrientationAKF::load(void*& in) {
  if (!in) return 0;
  const char* buffer = static_cast<const char*>(in);
  size_t offset = 0;
  visitState([&](void* p, size_t n) {
    std::memcpy(p, buffer + offset, n);
    offset += n;
  });
  return getStorageSize();
}

// processNoise returns to identity, so a value given to setQ has to be set again afterwards.
// Clearing stepStarted makes the next gyro interval restart the step average and its count.
void OrientationAKF::reset() {
  IGyroFilterBase::reset();
  timeStep = accTime = gyroTime = magTime = 0.0;
  stepStarted = false;
  deltaRotation.setIdentity();
  errorCovariance = unitMatrix;
  processNoise = unitMatrix;
  accNoise = 5.0 * unitMatrix;
  filteredAcc.setZero();
  normJitter = normDeviation = 0.0;
  jacobian.setZero();
  gain.setZero();
  innovation.setZero();
  measuredDir.setZero();
  predictedDir.setZero();
  correction.setZero();
  gyroBias.setZero();
  acceBias.setZero();
}

void OrientationAKF::reset(const Eigen::Matrix3d& q, const Eigen::Matrix3d& /*ignored*/,
                           const Eigen::Vector3d& gyroBiasIn, const Eigen::Vector3d& acceBiasIn) {
  // This has to come first, because it zeroes the biases and sets the process noise to identity,
  // which then stays in force if q has a zero or NaN determinant.
  reset();
  gyroBias = gyroBiasIn;
  acceBias = acceBiasIn;
  const double det = sarrus(q);
  if (det != 0.0 && !std::isnan(det)) processNoise = q;
}

// Zero stands for "no accelerometer sample yet", so a first sample stamped exactly 0 does not make
// the filter ready.
bool OrientationAKF::isReady() { return accTime != 0.0; }

void OrientationAKF::setQ(double q) { processNoise = q * unitMatrix; }

// The tiny constant keeps the result above zero before any interval has been measured.
double OrientationAKF::getFilterTimeStep() { return 0.6 * timeStep + 1e-13; }

void OrientationAKF::setAcceFilterCoef(double c) { acceFilterCoef = c; }

// Exponential average of the interval length: 0.002 followed by 0.004 gives 0.95 * 0.002 + 0.05 *
// 0.004 = 0.0021. The first interval is taken as it is, and so is the next one while the average
// is still zero.
void OrientationAKF::filterSampleTimeStep(double dt) {
  const double s = std::fabs(dt);
  if (!stepStarted || timeStep <= 0.0) {
    timeStep = s;
    stepCount = 1;
    stepStarted = true;
    return;
  }
  timeStep = 0.95 * timeStep + 0.050000000000000044 * s;
  stepReady = stepCount >= 10;
  ++stepCount;
}

// The measurement noise grows with the distance of the norm w from 1 and with its jumps between
// samples. The term w + 1/w - 2 is zero at w = 1 and equal for w and 1/w; at w = 1.1 it is about
// 0.0091, so m is about 0.55. A steady norm of 1 lets sigma settle at 2.5, a variance of 6.25. For
// w = 0 the term is infinite and the cap of 30 applies.
void OrientationAKF::updateAccelerationCovariance(double w) {
  const double jump = std::fabs(w - accNorm);
  accNorm = w;
  accNoiseUpdated = 1.0;
  const double m = std::min(30.0, 60.0 * std::fabs(w + 1.0 / w - 2.0));
  normJitter = 0.15 * normJitter + 0.85 * jump;
  normDeviation = 0.5 * normDeviation + 0.5 * m * m;
  const double sigma = normDeviation + std::min(2.5 + 6.0 * normJitter / 0.2, 8.5);
  accNoise = sigma * sigma * unitMatrix;
}

// measuredDir must be set beforehand; predictedDir and accRotation are overwritten.
void OrientationAKF::accObservationFunctionForNumericalJacobian(const Eigen::Matrix3d& r, Eigen::Vector3d& out) {
  predictedDir = r * gravityRef;
  out = shortestRotvec(predictedDir, measuredDir, accRotation);
}

void OrientationAKF::magObservationFunctionForNumericalJacobian(const Eigen::Matrix3d& r, Eigen::Vector3d& out) {
  predictedDir = r * magRef;
  out = shortestRotvec(predictedDir, measuredDir, magRotation);
}

void OrientationAKF::EstimateGyroBiasAndCovarianceAfterMotion() {}
void OrientationAKF::EstimateAcceBiasAndCovarianceAfterMotion() {}

int OrientationAKF::processGyro(const Eigen::Vector3d& rate, double t) {
  const Eigen::Vector3d omega = rate - gyroBias;
  if (initialised) {
    const double dt = (t - gyroTime) * timeScale;
    filterSampleTimeStep(dt);
    // Across a longer gap the rate is not integrated, but the time and rate below are still
    // stored, so the next interval starts from this sample.
    if (!(std::fabs(dt) >= 0.5)) {
      bool hold = false;
      if ((rate.array().abs() > stillThreshold).any()) {
        stillCount = 0;
      } else {
        // Integration stops from the hundredth consecutive sample with all raw rates within
        // stillThreshold. One larger rate on any axis restarts the count.
        hold = stillCount++ > 98;
      }
      deltaRotation.setIdentity();
      if (!hold) {
        // The sign is negative because fixed directions turn opposite to the sensor when seen in
        // its frame. A backward step uses the rate stored by the previous call.
        const Eigen::Vector3d r = -(dt < 0.0 ? angularRate : omega) * dt;
        const double angle = r.norm();
        if (angle > 0.0 && std::isfinite(angle)) so3FromMu(r, deltaRotation);
      }
      rotation = deltaRotation * rotation;
      // The smoothed acceleration is a sensor-frame vector, so it has to turn along before it is
      // blended with the next sample.
      filteredAcc = deltaRotation * filteredAcc;
      errorCovariance = deltaRotation * errorCovariance * deltaRotation.transpose() + processNoise * (dt * dt);
      deltaRotation.setIdentity();
    }
  }
  gyroTime = t;
  angularRate = omega;
  return 0;
}

// Computes gain, covariance and correcting turn, but leaves rotation alone. The caller must set
// measuredDir first, and afterwards predictedDir holds the last perturbed prediction.
void OrientationAKF::correct(const Eigen::Vector3d& reference, Eigen::Matrix3d& work, const Eigen::Matrix3d& noise,
                             bool hold) {
  predictedDir = rotation * reference;
  innovation = shortestRotvec(predictedDir, measuredDir, work);
  for (int k = 0; k < 3; ++k) {
    Eigen::Matrix3d step;
    so3FromMu(kJacobianStep * Eigen::Vector3d::Unit(k), step);
    predictedDir = step * rotation * reference;
    const Eigen::Vector3d rk = shortestRotvec(predictedDir, measuredDir, work);
    // Each column is the change of the innovation for a small turn about one sensor axis. A turn
    // about the measured direction itself has almost no effect once the prediction agrees, so H is
    // close to singular and the added noise keeps S invertible.
    jacobian.col(k) = (innovation - rk) * 1e7;
  }
  const Eigen::Matrix3d& H = jacobian;
  const Eigen::Matrix3d& P = errorCovariance;
  const Eigen::Matrix3d S = H * P * H.transpose() + noise;
  // S transposed times the inverse of S * S^T equals the inverse of S: for S = 2I it is 2I / 4 =
  // 0.5I. The small term added to the singular values prevents a division by zero.
  const Eigen::Matrix3d A = S * S.transpose();
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Vector3d inv = (svd.singularValues().array() + 2.220446049250313e-16).inverse().matrix();
  const Eigen::Matrix3d Apinv = svd.matrixV() * inv.asDiagonal() * svd.matrixU().transpose();
  gain = P * H.transpose() * S.transpose() * Apinv;
  errorCovariance = (unitMatrix - gain * H) * errorCovariance;
  correction = gain * innovation;
  // Holding suppresses only the turn; the covariance above has already been reduced.
  if (hold) {
    deltaRotation.setIdentity();
  } else {
    so3FromMu(correction, deltaRotation);
  }
}

int OrientationAKF::processAcce(const Eigen::Vector3d& acc, double t) {
  const Eigen::Vector3d a = acc - acceBias;
  measuredDir = a;
  if (!initialised) {
    if (filteredAcc.norm() < 0.001) {
      filteredAcc = a;
    } else {
      filteredAcc = acceFilterCoef * filteredAcc + (1.0 - acceFilterCoef) * a;
    }
    so3FromTwoVecN(gravityRef, normalisedOrSame(filteredAcc), rotation);
    initialised = true;
    // The next gyro interval is measured from here, not from an earlier stamp.
    gyroTime = t;
    accTime = t;
    return 0;
  }
  const double d = std::fabs(t - accTime);
  // The old value's weight falls as the gap grows: d = 0.01 gives about 0.955, and the floor of
  // 0.6 is reached near d = 0.14.
  double c = std::max(0.6, 1.0 - d / (acceFilterTau + d));
  acceFilterCoef = c;
  // Early on this makes the filter follow new samples faster: a stepCount of 1 limits the old
  // weight to 0.5, and 3 limits it to 0.75.
  c = std::min(c, 1.0 - 1.0 / (stepCount + 1.0));
  Eigen::Vector3d old = filteredAcc;
  const double oldNorm = old.norm();
  if (oldNorm > 0.0 && oldNorm < 0.3) old /= oldNorm;
  filteredAcc = (1.0 - c) * a + c * old;
  const double w = filteredAcc.norm();
  updateAccelerationCovariance(w);
  measuredDir = w * w > 0.0 ? Eigen::Vector3d(filteredAcc / w) : filteredAcc;
  correct(gravityRef, accRotation, accNoise, stillCount >= 2001);
  rotation = deltaRotation * rotation;
  filteredAcc = deltaRotation * filteredAcc;
  errorCovariance = deltaRotation * errorCovariance * deltaRotation.transpose();
  deltaRotation.setIdentity();
  accTime = t;
  return 0;
}

int OrientationAKF::processMag(const Eigen::Vector3d& mag, double t) {
  const Eigen::Vector3d m = normalisedOrSame(mag);
  const Eigen::Vector3d up = rotation.col(2);
  // The double cross product removes the part of m along up, so the field's vertical part does not
  // enter. With up = (0, 0, 1) and m = (0.6, 0, -0.8) the result is (1, 0, 0).
  measuredDir = normalisedOrSame(up.cross(normalisedOrSame(m.cross(up))));
  if (magTime == 0.0) {
    magTime = t;
    return 0;
  }
  correct(magRef, magRotation, magNoise, false);
  rotation = deltaRotation * rotation;
  errorCovariance = deltaRotation * errorCovariance * deltaRotation.transpose();
  deltaRotation.setIdentity();
  magTime = t;
  return 0;
}

int OrientationAKF::processMain(const GyroData& sample) {
  const double ts = sample.timestamp;
  if (initialised) {
    const double D = ts - gyroTime;
    // After a gap this long only the clock moves, and the attitude waits for the accelerometer
    // correction.
    if (std::fabs(D) >= 0.8) {
      gyroTime = ts;
    } else {
      // Medium gaps are filled with rates interpolated from prevGyro to the new sample in steps of
      // 0.002. A gap of 0.007 gives calls at 0, 0.002, 0.004 and 0.006, and the call after the
      // loops covers the last 0.001.
      if (std::fabs(D) > 0.005) {
        const double start = gyroTime;
        double tau = start;
        if (D > 0.0 && ts > start) {
          do {
            const double s = (tau - start) / D;
            processGyro(s * sample.gyro + (1.0 - s) * prevGyro, tau);
            tau += 0.002;
          } while (tau < ts);
        } else if (D < 0.0 && ts < start) {
          do {
            const double s = (tau - start) / D;
            processGyro(s * sample.gyro + (1.0 - s) * prevGyro, tau);
            tau -= 0.002;
          } while (tau > ts);
        }
      }
      processGyro(sample.gyro, ts);
    }
  }
  processAcce(sample.acc, ts);
  prevGyro = sample.gyro;
  return 0;
}

}  // namespace Stabilizer
}  // namespace crv
