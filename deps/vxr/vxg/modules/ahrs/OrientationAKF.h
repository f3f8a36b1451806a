/*
 * Declares the filter with its whole working state as public members, which the process methods
 * update in place and visitState copies to and from a buffer. Values that outlast a sample, such
 * as errorCovariance and filteredAcc, sit beside intermediate results such as innovation and gain,
 * which correct rewrites on each call.
 */
#pragma once

// Error-state Kalman filter on the attitude: the gyro propagates, the
// accelerometer (with a noise that adapts to how far the filtered
// acceleration is from 1 g) and the magnetometer correct.

#include "ahrs/GyroData.h"

namespace crv {
namespace Stabilizer {

class CAMFX_API OrientationAKF : public IGyroFilterBase {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  OrientationAKF();
  ~OrientationAKF() override;

  void reset() override;
  bool isReady() override;
  void setQ(double q) override;
  int processMain(const GyroData& sample) override;
  int processGyro(const Eigen::Vector3d& rate, double t) override;
  int processAcce(const Eigen::Vector3d& acc, double t) override;
  int processMag(const Eigen::Vector3d& mag, double t) override;
  double getFilterTimeStep() override;
  int save(void*& out) override;
  int load(void*& in) override;
  int getStorageSize() override;
  // Resets, then takes the biases and, when regular, the process noise q.
  virtual void reset(const Eigen::Matrix3d& q, const Eigen::Matrix3d& ignored, const Eigen::Vector3d& gyroBias,
                     const Eigen::Vector3d& acceBias);

  // Lasts only until the filter is initialised; from then on processAcce recomputes the
  // coefficient from the sample spacing.
  void setAcceFilterCoef(double c);
  void filterSampleTimeStep(double dt);
  void updateAccelerationCovariance(double w);
  void accObservationFunctionForNumericalJacobian(const Eigen::Matrix3d& r, Eigen::Vector3d& out);
  void magObservationFunctionForNumericalJacobian(const Eigen::Matrix3d& r, Eigen::Vector3d& out);
  void EstimateGyroBiasAndCovarianceAfterMotion();
  void EstimateAcceBiasAndCovarianceAfterMotion();

  double timeScale = 1.0;
  Eigen::Matrix3d unitMatrix = Eigen::Matrix3d::Identity();
  // Turn waiting to be multiplied onto rotation from the left; identity between calls.
  Eigen::Matrix3d deltaRotation = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d errorCovariance = Eigen::Matrix3d::Identity();
  // Scaled by the squared interval when it is added to errorCovariance.
  Eigen::Matrix3d processNoise = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d accNoise = 5.0 * Eigen::Matrix3d::Identity();
  Eigen::Matrix3d magNoise = 5.0 * Eigen::Matrix3d::Identity();
  Eigen::Matrix3d jacobian = Eigen::Matrix3d::Zero();
  Eigen::Matrix3d gain = Eigen::Matrix3d::Zero();
  Eigen::Vector3d innovation = Eigen::Vector3d::Zero();
  Eigen::Vector3d measuredDir = Eigen::Vector3d::Zero();
  Eigen::Vector3d predictedDir = Eigen::Vector3d::Zero();
  Eigen::Vector3d correction = Eigen::Vector3d::Zero();
  Eigen::Matrix3d accRotation = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d magRotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d gyroBias = Eigen::Vector3d::Zero();
  Eigen::Vector3d acceBias = Eigen::Vector3d::Zero();
  Eigen::Vector3d prevGyro = Eigen::Vector3d::Zero();
  // False makes the next interval start the average afresh instead of blending into it.
  bool stepStarted = false;
  bool stepReady = false;
  double timeStep = 0.0;
  double accTime = 0.0;
  double gyroTime = 0.0;
  double magTime = 0.0;
  // Norm of the smoothed acceleration at the previous update, kept to measure the jump to the next
  // one.
  double accNorm = 0.98;
  double normJitter = 0.0;
  double normDeviation = 0.0;
  double accNoiseUpdated = 0.0;
  int32_t stepCount = 0;
  // Smoothed acceleration in the current sensor frame, turned along with each change of attitude
  // by the gyro or accelerometer.
  Eigen::Vector3d filteredAcc = Eigen::Vector3d::Zero();
  double acceFilterCoef = 0.98;
  // The interval at which old and new acceleration would weigh the same, were the old weight not
  // kept at 0.6 or more.
  double acceFilterTau = 0.2122065907891938;
  double stillThreshold = 0.005;
  // Consecutive gyro samples below stillThreshold: from the hundredth on integration stops, and at
  // a count of 2001 accelerometer corrections stop turning the attitude too.
  int32_t stillCount = 0;

 private:
  template <typename Visit>
  void visitState(Visit&& visit);
  // The Kalman correction towards `measuredDir` of a reference direction.
  void correct(const Eigen::Vector3d& reference, Eigen::Matrix3d& work, const Eigen::Matrix3d& noise, bool hold);
};

}  // namespace Stabilizer
}  // namespace crv
