/*
 * Learns a distance threshold from samples labelled positive or negative. The two Add methods
 * store samples and note the latest frame. Nothing is computed until GetCurThreshold calls Update,
 * which drops expired samples, asks GetGaussianThreshold for an estimate and blends it into
 * cur_threshold_. That value feeds back, since it also selects the samples used for the next fit.
 */
#include "trackerv2/gaussian_threshold_estimator.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core/utils/logger.hpp>

#include "util/timelog.h"

namespace vxa {

GaussianThresholdEstimator::GaussianThresholdEstimator(double min_threshold, double max_threshold,
                                                       double init_threshold, double update_rate, int window)
    : min_threshold_(min_threshold),
      max_threshold_(max_threshold),
      init_threshold_(init_threshold),
      cur_threshold_(init_threshold),
      update_rate_(update_rate),
      window_(window) {}

void GaussianThresholdEstimator::Append(std::vector<ThresholdSample>& list, int frame, double distance) {
  // Makes room before the push, so a full list loses its oldest sample and stays at kMaxSamples.
  if (list.size() >= kMaxSamples) list.erase(list.begin(), list.begin() + static_cast<long>(list.size() - kMaxSamples + 1));
  list.push_back({frame, distance});
}

void GaussianThresholdEstimator::AddPositive(int frame, double distance) {
  Append(positives_, frame, distance);
  last_frame_ = frame;
}

void GaussianThresholdEstimator::AddNegative(int frame, double distance) {
  Append(negatives_, frame, distance);
  last_frame_ = frame;
}

// Not a plain getter: each call may move the threshold one more step, even if no sample came in
// between.
double GaussianThresholdEstimator::GetCurThreshold() {
  TimeLog timer("gaussian_classifier");
  Update();
  timer.toc();
  return cur_threshold_;
}

void GaussianThresholdEstimator::Update() {
  if (positives_.size() < min_samples_ || negatives_.size() < min_samples_) return;
  // With last_frame_ 100 and a window of 30 the cutoff is 70, so frames 71 to 100 stay. The scan
  // below stops at the first newer sample and so relies on frames being added in ascending order.
  const int cutoff = last_frame_ - window_;
  for (auto* list : {&positives_, &negatives_}) {
    size_t k = 0;
    while (k < list->size() && (*list)[k].frame <= cutoff) ++k;
    // Expired samples go only if more than min_samples_ remain; otherwise the list keeps them all.
    if (k > 0 && list->size() - k > min_samples_) list->erase(list->begin(), list->begin() + static_cast<long>(k));
  }
  const double g = GetGaussianThreshold();
  // A sigma of 0 makes the estimate NaN. It would pass both clamp comparisons and then stay in
  // cur_threshold_ through the blend.
  if (std::isnan(g)) {
    CV_LOG_WARNING(nullptr, "Zephrin_MOT: You've got NaN in threshold estimation.");
    return;
  }
  // With a rate of 0.1, an estimate of 0.5 moves a threshold of 0.3 to 0.32.
  double t = g * update_rate_ + (1 - update_rate_) * cur_threshold_;
  if (min_threshold_ > t) t = min_threshold_;
  if (t > max_threshold_) t = max_threshold_;
  cur_threshold_ = t;
}

namespace {
struct GaussFit {
  double n = 0, mean = 0, sigma = 0;
};

template <typename Keep>
GaussFit FitSamples(const std::vector<GaussianThresholdEstimator::ThresholdSample>& all, Keep keep) {
  std::vector<double> v;
  for (const auto& s : all)
    if (keep(s.distance)) v.push_back(s.distance);
  // A spread needs two values, so the oldest samples step in regardless of the filter.
  if (v.size() < 2) {
    for (size_t i = 0; i < 2 && i < all.size(); ++i) v.push_back(all[i].distance);
  }
  GaussFit f;
  f.n = static_cast<double>(v.size());
  for (double d : v) f.mean += d;
  f.mean /= f.n;
  double ss = 0;
  for (double d : v) ss += (d - f.mean) * (d - f.mean);
  f.sigma = std::sqrt(ss / f.n);
  return f;
}
}  // namespace

// Equating the logarithms of the two weighted densities gives a*x^2 + b*x + c = 0. Means 0.2 and
// 0.6, sigmas 0.1 and 0.2 and equal counts give a = -37.5, b = 5, c = 3.19 and roots -0.23 and
// 0.37; the first is not between the means, so 0.37 is returned.
double GaussianThresholdEstimator::GetGaussianThreshold() const {
  const double cur = cur_threshold_;
  const GaussFit p = FitSamples(positives_, [cur](double d) { return d < cur; });
  const GaussFit n = FitSamples(negatives_, [cur](double d) { return d > cur; });
  const double vp = p.sigma * p.sigma;
  const double vn = n.sigma * n.sigma;
  const double a = 1 / (2 * vn) - 1 / (2 * vp);
  const double b = p.mean / vp - n.mean / vn;
  const double c = n.mean * n.mean / (2 * vn) - p.mean * p.mean / (2 * vp) - std::log(p.sigma / n.sigma) +
                   std::log(p.n / n.n);
  const double disc = std::max(0.0, b * b - 4 * a * c);
  const double x1 = (-b + std::sqrt(disc)) / (2 * a);
  if (p.mean < x1 && x1 < n.mean) return x1;
  return (-b - std::sqrt(disc)) / (2 * a);
}

}  // namespace vxa
