/*
 * Keeps running sums of the samples, so that a window mean needs just the two ends of a buffer.
 * Process extends the sums, puts squared block changes into a second buffer of running sums, and
 * stores both window means as the last still values when they are under their thresholds on all
 * three axes.
 */
#include "ahrs/InertialStatistic.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace crv {

namespace {

// Differences of running sums drop the oldest sample: samples 1, 2, 3, 4 are held as 1, 3, 6, 10,
// and (10 - 1) / 3 = 3 is the mean of 2, 3, 4.
template <typename Ring>
Eigen::Vector3d windowMean(const Ring& ring) {
  const size_t n = ring.size();
  if (n < 2) return Eigen::Vector3d::Zero();
  return (ring.back() - ring.front()) / static_cast<double>(n - 1);
}

}  // namespace

InertialStatistic::InertialStatistic(int windowSize, int halfWidth)
    : windowSize_(std::max(windowSize, 2 * halfWidth + 1)), halfWidth_(halfWidth) {
  const long long w = windowSize_;
  if (w + 2 > 64) sums_.reserve(static_cast<size_t>(w + 2));
  const long long v = w - 2LL * halfWidth_ + 2;
  if (v > 64) varSums_.reserve(static_cast<size_t>(v));
}

InertialStatistic::~InertialStatistic() = default;

int InertialStatistic::Process(const Eigen::Vector3d& x, double /*timestamp*/) {
  const Eigen::Vector3d S = sums_.empty() ? x : Eigen::Vector3d(x + sums_.back());
  sums_.push_back(S);
  const size_t c = static_cast<size_t>(std::max(halfWidth_, 0));
  const size_t n = sums_.size();
  if (n > 2 * c) {
    // The second difference is the sum of the newest c samples minus the sum of the c before them.
    // For samples 1 to 5 and c = 2 it is 15 - 2 * 6 + 1 = 4, which is 9 - 5.
    const Eigen::Vector3d& s0 = sums_[n - 1];
    const Eigen::Vector3d& s1 = sums_[n - 1 - c];
    const Eigen::Vector3d& s2 = sums_[n - 1 - 2 * c];
    const Eigen::Vector3d q = ((s0 - 2.0 * s1 + s2) / static_cast<double>(c + 1)).array().square().matrix();
    varSums_.push_back(varSums_.empty() ? q : Eigen::Vector3d(q + varSums_.back()));
  }
  // Infinity fails the threshold tests below, so a window that is not yet full cannot replace the
  // still values.
  const Eigen::Vector3d inf = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
  Eigen::Vector3d v = inf;
  const long long changeWindow = static_cast<long long>(windowSize_) - 2LL * halfWidth_;
  if (static_cast<long long>(varSums_.size()) > changeWindow) {
    v = windowMean(varSums_);
    varSums_.pop_front();
  }
  Eigen::Vector3d u = inf;
  if (static_cast<long long>(sums_.size()) > windowSize_) {
    u = windowMean(sums_);
    sums_.pop_front();
  }
  if ((u.array().abs() < meanThreshold_).all() && (v.array().abs() < varThreshold_).all()) {
    lastStillMean_ = u;
    lastStillVar_ = v;
  }
  return 0;
}

Eigen::Vector3d InertialStatistic::GetCurrentMeanValue() const { return windowMean(sums_); }
Eigen::Vector3d InertialStatistic::GetCurrentVarValue() const { return windowMean(varSums_); }
Eigen::Vector3d InertialStatistic::GetLastStillMeanValue() const { return lastStillMean_; }
Eigen::Vector3d InertialStatistic::GetLastStillVarValue() const { return lastStillVar_; }

void InertialStatistic::clearWindows() {
  sums_.clear();
  varSums_.clear();
}

}  // namespace crv
