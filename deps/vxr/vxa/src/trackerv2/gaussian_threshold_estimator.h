#pragma once

#include <cstddef>
#include <vector>

#include "trackerv2/tracking_threshold_estimator_base.h"

namespace vxa {

// Fits one Gaussian to the positive and one to the negative distances of a
// sliding window of frames and moves the threshold toward the point where
// the two count-weighted densities are equal, clamped to [min, max].
class GaussianThresholdEstimator : public TrackingThresholdEstimatorBase {
 public:
  struct ThresholdSample {
    int frame;
    double distance;
  };

  // The threshold starts at `init_threshold`, which may lie outside
  // [min, max]; only an estimate is clamped.
  GaussianThresholdEstimator(double min_threshold, double max_threshold, double init_threshold, double update_rate,
                             int window);

  void AddPositive(int frame, double distance) override;
  void AddNegative(int frame, double distance) override;
  double GetCurThreshold() override;
  double GetMinThreshold() override { return min_threshold_; }
  double GetMaxThreshold() override { return max_threshold_; }

  void Update();
  double GetGaussianThreshold() const;

  const std::vector<ThresholdSample>& positives() const { return positives_; }
  const std::vector<ThresholdSample>& negatives() const { return negatives_; }

  // Most samples of either kind kept. The window trims old samples only
  // once both kinds are plentiful, so a scene with one object (positives,
  // never a negative) would otherwise grow its list every frame.
  static constexpr size_t kMaxSamples = 4096;

 private:
  static void Append(std::vector<ThresholdSample>& list, int frame, double distance);

  std::vector<ThresholdSample> positives_;
  std::vector<ThresholdSample> negatives_;
  double min_threshold_;
  double max_threshold_;
  double init_threshold_;
  double cur_threshold_;
  double update_rate_;
  int window_;
  size_t min_samples_ = 10;
  int last_frame_ = 0;
};

}  // namespace vxa
