#pragma once

// A gyro integral that is never corrected, times a slowly estimated
// alignment that makes the long-term mean of the accelerometer, seen in the
// integral's frame, agree with the reference gravity.

#include "ahrs/GyroData.h"
#include "filter/IIRFilter.h"

#include <deque>

namespace crv {
namespace Stabilizer {

// Normalised mean of the last inputs (of all of them until windowLength).
class CAMFX_API GravityEstimator {
 public:
  void Reset();
  Eigen::Vector3d estimate(Eigen::Vector3d& v);

  std::deque<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>> cumulativeSums;
  int windowLength = 15000;
};

class CAMFX_API OrientationAKFPlus : public IGyroFilterBase {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  OrientationAKFPlus();
  ~OrientationAKFPlus() override;

  void reset() override;
  bool isReady() override;
  void setQ(double q) override;
  int processMain(const GyroData& sample) override;
  int processGyro(const Eigen::Vector3d& rate, double t) override;
  int processAcce(const Eigen::Vector3d& acc, double t) override;
  int processMag(const Eigen::Vector3d& mag, double t) override;
  double getDeylayTime() override;

  void update_mean_gravity(const Eigen::Vector3d& g);

  iirf::IIRFilter gravityFilter;
  GravityEstimator gravityEstimator;
  double gyroTime = 0.0;
  Eigen::Quaterniond deltaQuat = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond gyroQuat = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond alignQuat = Eigen::Quaterniond::Identity();
  Eigen::Matrix3d alignCovariance = 10.0 * Eigen::Matrix3d::Identity();
  Eigen::Matrix3d alignProcessNoise = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d alignNoise = 20.0 * Eigen::Matrix3d::Identity();
  Eigen::Vector3d meanGravity = Eigen::Vector3d::Zero();
  bool gyroStarted = false;
};

}  // namespace Stabilizer
}  // namespace crv
