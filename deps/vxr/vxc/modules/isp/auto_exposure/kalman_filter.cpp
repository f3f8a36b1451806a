/*
 * Runs the predict and correct cycle on public matrices that start at zero, so the owner must fill
 * in the models before use. Coast writes only the predicted pair, Predict also copies it into the
 * current pair, and Update corrects from the predicted pair. The smoothed innovation and
 * observation persist between updates and set the measurement noise.
 */
#include "kalman_filter.h"

#include <cmath>
#include <limits>

namespace vxc {

namespace {

// The inverse of S. The tracker's matrices keep S diagonal, where an
// infinite noise entry must invert to 0 rather than spoil the whole inverse
// as a general decomposition would.
Eigen::MatrixXd KfInverseOf(const Eigen::MatrixXd& S) {
  bool diagonal = S.rows() == S.cols();
  // The test is for exact zeros; a NaN off the diagonal also fails it and leads to the general
  // inverse.
  for (Eigen::Index r = 0; r < S.rows() && diagonal; ++r)
    for (Eigen::Index c = 0; c < S.cols() && diagonal; ++c) diagonal = r == c || S(r, c) == 0;
  if (diagonal) {
    Eigen::MatrixXd inv = Eigen::MatrixXd::Zero(S.rows(), S.cols());
    // 1 / infinity is 0, which later zeroes that coordinate's column of the gain.
    for (Eigen::Index i = 0; i < S.rows(); ++i) inv(i, i) = 1.0 / S(i, i);
    return inv;
  }
  return S.inverse();
}

}  // namespace

KalmanFilter::KalmanFilter(uint32_t num_states, uint32_t num_obs)
    : state_(Eigen::VectorXd::Zero(num_states)),
      state_predict_(Eigen::VectorXd::Zero(num_states)),
      covariance_(Eigen::MatrixXd::Zero(num_states, num_states)),
      covariance_predict_(Eigen::MatrixXd::Zero(num_states, num_states)),
      transition_(Eigen::MatrixXd::Zero(num_states, num_states)),
      process_noise_(Eigen::MatrixXd::Zero(num_states, num_states)),
      observation_model_(Eigen::MatrixXd::Zero(num_obs, num_states)),
      measurement_noise_(Eigen::MatrixXd::Zero(num_obs, num_obs)),
      innovation_smooth_(Eigen::VectorXd::Zero(num_obs)),
      observation_smooth_(Eigen::VectorXd::Zero(num_obs)),
      num_states_(num_states),
      num_obs_(num_obs) {}

void KalmanFilter::Coast() {
  // Reads state_ without changing it, so repeated calls with no Predict or Update between them
  // give the same prediction.
  state_predict_ = transition_ * state_;
  covariance_predict_ = transition_ * covariance_ * transition_.transpose() + process_noise_;
}

void KalmanFilter::Predict() {
  Coast();
  state_ = state_predict_;
  covariance_ = covariance_predict_;
}

Eigen::VectorXd KalmanFilter::PredictionToObservation(const Eigen::VectorXd& state) const {
  return observation_model_ * state;
}

void KalmanFilter::Update(const Eigen::VectorXd& z) {
  const Eigen::VectorXd z_pred = PredictionToObservation(state_predict_);
  const Eigen::VectorXd y = z - z_pred;

  // The smoothed values start at zero, so the first update seeds them directly. A smoothed width
  // or height below 1 restarts the smoothing in the same way.
  if (observation_smooth_.size() < 4 || observation_smooth_(2) < 1 || observation_smooth_(3) < 1) {
    innovation_smooth_ = y;
    observation_smooth_ = z_pred;
  } else {
    // Widened from float on purpose of value: 0.3f and 0.3 differ as doubles, so plain double
    // literals would shift the results slightly.
    const double a = static_cast<double>(0.3f);
    const double b = static_cast<double>(0.7f);
    innovation_smooth_ = 0.5 * innovation_smooth_ + 0.5 * y;
    observation_smooth_ = a * z_pred + b * observation_smooth_;
  }

  // The widths scale the x noise and the heights the y noise. A smoothed
  // innovation of exactly 0 gives an infinite noise: that coordinate keeps
  // its prediction.
  if (num_obs_ >= 4) {
    const Eigen::VectorXd& s = observation_smooth_;
    const Eigen::VectorXd& e = innovation_smooth_;
    // With a smoothed width of 100, a smoothed innovation of 5 gives noise 20 and one of 10 gives
    // noise 10.
    measurement_noise_(0, 0) = s(2) / std::fabs(e(0));
    measurement_noise_(1, 1) = s(3) / std::fabs(e(1));
    measurement_noise_(2, 2) = 0.25 * s(2) / std::fabs(e(2));
    measurement_noise_(3, 3) = 0.5 * s(3) / std::fabs(e(3));
  }

  const Eigen::MatrixXd& H = observation_model_;
  const Eigen::MatrixXd S = H * covariance_predict_ * H.transpose() + measurement_noise_;
  const Eigen::MatrixXd S_inv = KfInverseOf(S);
  // Uses the noise just adapted above; a coordinate with infinite noise adds nothing to the sum.
  nis_ = y.size() == 0 ? 0.0f : static_cast<float>(y.transpose() * S_inv * y);
  const Eigen::MatrixXd K = covariance_predict_ * H.transpose() * S_inv;
  // Starts from the prediction, not from state_, so a second Update replaces the first correction
  // instead of adding to it.
  state_ = state_predict_ + K * y;
  const Eigen::MatrixXd I = Eigen::MatrixXd::Identity(num_states_, num_states_);
  covariance_ = (I - K * H) * covariance_predict_;
}

float KalmanFilter::CalculateLogLikelihood(const Eigen::VectorXd& y, const Eigen::MatrixXd& S) const {
  // The log-determinant is twice the sum of the logs of the Cholesky diagonal, which needs S
  // positive definite. For S = diag(4, 9) the diagonal is 2 and 3, giving 2 ln 6 = ln 36.
  const Eigen::LLT<Eigen::MatrixXd> llt(S);
  const Eigen::MatrixXd L = llt.matrixL();
  float logdet = 0.0f;
  for (Eigen::Index i = 0; i < L.rows(); ++i) logdet = static_cast<float>(logdet + std::log(L(i, i)));
  logdet *= 2.0f;
  const double maha = y.size() == 0 ? 0.0 : static_cast<double>(y.transpose() * S.inverse() * y);
  const float result = static_cast<float>(-0.5 * (num_obs_ * 1.8378770664093453 + maha + logdet));
  // NaN compares false with everything, so a very low finite score takes its place and still ranks
  // last among ordinary values.
  return std::isnan(result) ? -1e30f : result;
}

}  // namespace vxc
