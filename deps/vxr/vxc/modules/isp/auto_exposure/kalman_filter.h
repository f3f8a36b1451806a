#pragma once

// A linear Kalman filter over dynamic-size double matrices, with a
// measurement noise that adapts to the smoothed innovation: a large steady
// innovation lowers the noise and lets the measurement pull harder.

#include <cstdint>

#include <Eigen/Dense>

namespace vxc {

class KalmanFilter {
 public:
  KalmanFilter(uint32_t num_states, uint32_t num_obs);
  virtual ~KalmanFilter() = default;
  KalmanFilter(const KalmanFilter&) = default;
  KalmanFilter& operator=(const KalmanFilter&) = default;

  // Predicted state and covariance: F x and F P F^T + Q.
  virtual void Coast();
  // Coast, then adopts the prediction as the current state.
  void Predict();
  virtual Eigen::VectorXd PredictionToObservation(const Eigen::VectorXd& state) const;
  // Measurement update with observation z; a Predict must come first.
  virtual void Update(const Eigen::VectorXd& z);
  // Gaussian log-likelihood of innovation y under covariance S.
  float CalculateLogLikelihood(const Eigen::VectorXd& y, const Eigen::MatrixXd& S) const;

  Eigen::VectorXd state_;
  Eigen::VectorXd state_predict_;
  Eigen::MatrixXd covariance_;
  Eigen::MatrixXd covariance_predict_;
  Eigen::MatrixXd transition_;
  Eigen::MatrixXd process_noise_;
  Eigen::MatrixXd observation_model_;
  Eigen::MatrixXd measurement_noise_;
  Eigen::VectorXd innovation_smooth_;
  Eigen::VectorXd observation_smooth_;
  uint32_t num_states_;
  uint32_t num_obs_;
  float nis_ = 0.0f;
};

}  // namespace vxc
