#pragma once

// Sliding-window mean and block-to-block change of a stream of 3-vectors,
// remembering both of the last window in which the stream was still.

#include "Utils/camfx_api.h"
#include "ahrs/Deque.h"

#include <Eigen/Core>

namespace crv {

class CAMFX_API InertialStatistic {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  // The mean window holds at least 2 * halfWidth + 1 samples.
  InertialStatistic(int windowSize, int halfWidth);
  ~InertialStatistic();

  int Process(const Eigen::Vector3d& x, double timestamp);
  Eigen::Vector3d GetCurrentMeanValue() const;
  Eigen::Vector3d GetCurrentVarValue() const;
  Eigen::Vector3d GetLastStillMeanValue() const;
  Eigen::Vector3d GetLastStillVarValue() const;
  // Empties both windows; the last still values stay.
  void clearWindows();

  int windowSize() const { return windowSize_; }

 private:
  using Ring = Deque<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;
  Eigen::Vector3d lastStillMean_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d lastStillVar_ = Eigen::Vector3d::Zero();
  int windowSize_;
  int halfWidth_;
  double varThreshold_ = 5e-6;
  double meanThreshold_ = 0.03;
  Ring sums_;
  Ring varSums_;
};

}  // namespace crv
