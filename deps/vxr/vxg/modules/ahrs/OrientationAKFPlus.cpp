/*
 * Integrates the gyro into gyroQuat and estimates alignQuat separately, so accelerometer noise
 * never enters the integral. processAcce turns each acceleration into the integral's frame,
 * averages and filters it, and update_mean_gravity corrects the alignment with the result. Only
 * processGyro rebuilds rotation from the two quaternions, so an alignment change shows up with the
 * next gyro sample.
 */
#include "ahrs/OrientationAKFPlus.h"

#include "common/Utils.h"

#include <cmath>

namespace crv {
namespace Stabilizer {

namespace {

// The unit quaternion of the rotation vector r. Below 1e-7 rad the sine and
// cosine are replaced by their first terms: the gyro step keeps the cosine's
// second-order term (1 - theta^2/8), the alignment update
// takes 1.
Eigen::Quaterniond unitFromRotvec(const Eigen::Vector3d& r, bool secondOrderScalar) {
  const double theta = r.norm();
  if (theta > 1e-7) {
    const Eigen::Vector3d v = std::sin(theta / 2.0) * r / theta;
    return Eigen::Quaterniond(std::cos(theta / 2.0), v.x(), v.y(), v.z());
  }
  const double w = secondOrderScalar ? 1.0 - theta * theta / 8.0 : 1.0;
  Eigen::Quaterniond q(w, r.x() / 2.0, r.y() / 2.0, r.z() / 2.0);
  q.normalize();
  return q;
}

}  // namespace

void GravityEstimator::Reset() { cumulativeSums.clear(); }

// Until windowLength sums are held, the mean covers all inputs. From then on it covers the newest
// windowLength - 1: with a length of 3, inputs 1, 2, 3 give sums 1, 3, 6 and (6 - 1) / 2 = 2.5. A
// zero mean is returned without normalising.
Eigen::Vector3d GravityEstimator::estimate(Eigen::Vector3d& v) {
  cumulativeSums.push_back(cumulativeSums.empty() ? v : Eigen::Vector3d(v + cumulativeSums.back()));
  const size_t n = cumulativeSums.size();
  Eigen::Vector3d m;
  if (static_cast<long long>(n) < windowLength) {
    m = cumulativeSums.back() / static_cast<double>(n);
  } else {
    m = (cumulativeSums.back() - cumulativeSums.front()) / static_cast<double>(n - 1);
    cumulativeSums.pop_front();
  }
  return m.squaredNorm() > 0.0 ? Eigen::Vector3d(m.normalized()) : m;
}

OrientationAKFPlus::OrientationAKFPlus() { OrientationAKFPlus::reset(); }
OrientationAKFPlus::~OrientationAKFPlus() = default;

void OrientationAKFPlus::reset() {
  initialised = false;
  rotation.setIdentity();
  gyroQuat.setIdentity();
  deltaQuat.setIdentity();
  alignQuat.setIdentity();
  alignCovariance = 10.0 * Eigen::Matrix3d::Identity();
  alignProcessNoise.setIdentity();
  alignNoise = 20.0 * Eigen::Matrix3d::Identity();
  gyroStarted = false;
  gravityEstimator.Reset();
  // The feedforward values, and 1 plus the feedback values, both add up to about 7.9e-9. That
  // balance rests on the last digits, so rounding a coefficient would upset it.
  Eigen::VectorXd feedback(2), feedforward(3);
  feedback << -1.9998749661083, 0.9998749740035;
  feedforward << 0.0099993768241, -0.019998745753, 0.0099993768241;
  gravityFilter.setCoeffs(feedback, feedforward);
}

bool OrientationAKFPlus::isReady() { return true; }
void OrientationAKFPlus::setQ(double /*q*/) {}
int OrientationAKFPlus::processMag(const Eigen::Vector3d& /*mag*/, double /*t*/) { return 0; }
double OrientationAKFPlus::getDeylayTime() { return 0.0005; }

int OrientationAKFPlus::processMain(const GyroData& sample) {
  processGyro(sample.gyro, sample.timestamp);
  processAcce(sample.acc, sample.timestamp);
  return 0;
}

int OrientationAKFPlus::processGyro(const Eigen::Vector3d& rate, double t) {
  double dt = 0.0;
  if (gyroStarted) {
    dt = t - gyroTime;
    // Uses the average of the previous and the current rate over the interval, negated because
    // rotation leads into the sensor frame. The first sample has no predecessor, so it only sets
    // the rate and time.
    const Eigen::Vector3d r = -dt * (angularRate + rate) / 2.0;
    deltaQuat = unitFromRotvec(r, true);
    gyroQuat = deltaQuat * gyroQuat;
    if (gyroQuat.norm() != 0.0) gyroQuat.normalize();
  }
  gyroStarted = true;
  angularRate = rate;
  gyroTime = t;
  // Read from right to left: the reference is first aligned to the integral's frame, then turned
  // into the sensor frame.
  rotation = (gyroQuat * alignQuat).toRotationMatrix();
  alignCovariance += alignProcessNoise * (dt * dt);
  return 0;
}

int OrientationAKFPlus::processAcce(const Eigen::Vector3d& acc, double /*t*/) {
  Eigen::Vector3d v = gyroQuat.toRotationMatrix().transpose() * acc;
  meanGravity = gravityEstimator.estimate(v);
  // update_mean_gravity sets initialised, so this warm-up runs just for the first acceleration
  // after a reset.
  if (!initialised) {
    for (int i = 0; i < 1000; ++i) gravityFilter.Filter(meanGravity, meanGravity);
  }
  gravityFilter.Filter(meanGravity, meanGravity);
  update_mean_gravity(meanGravity);
  gyroStarted = true;
  lastAccel = acc;
  return 0;
}

void OrientationAKFPlus::update_mean_gravity(const Eigen::Vector3d& g) {
  // The first mean fixes the alignment outright, with no blending and no change to the covariance.
  if (!initialised) {
    Eigen::Matrix3d R;
    so3FromTwoVecN(gravityRef, g, R);
    alignQuat = Eigen::Quaterniond(R);
    initialised = true;
    return;
  }
  const double gn = g.norm();
  // A zero mean carries no direction to align to.
  if (!(gn > 0.0) || !std::isfinite(gn)) return;
  const Eigen::Matrix3d Ra = alignQuat.toRotationMatrix();
  const Eigen::Vector3d h = Ra * gravityRef;
  Eigen::Matrix3d cross;
  toCrossMatrix(gravityRef, cross);
  // Derivative of Ra * exp(delta) * gravityRef at delta = 0. The small turn sits on the right of
  // Ra, so the update below must also multiply from the right.
  const Eigen::Matrix3d H = -Ra * cross;
  const Eigen::Matrix3d S = H * alignCovariance * H.transpose() + alignNoise;
  const Eigen::Matrix3d K = alignCovariance * H.transpose() * S.inverse();
  const Eigen::Vector3d delta = K * (g / gn - h);
  alignCovariance = (Eigen::Matrix3d::Identity() - K * H) * alignCovariance;
  alignQuat = alignQuat * unitFromRotvec(delta, false);
}

}  // namespace Stabilizer
}  // namespace crv
