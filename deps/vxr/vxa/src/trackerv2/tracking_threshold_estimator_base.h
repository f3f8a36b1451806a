#pragma once

namespace vxa {

// An association threshold learnt from the distances of accepted pairs
// (positives) and of the nearest rejected alternatives (negatives).
class TrackingThresholdEstimatorBase {
 public:
  virtual ~TrackingThresholdEstimatorBase() = default;
  virtual void AddPositive(int frame, double distance) = 0;
  virtual void AddNegative(int frame, double distance) = 0;
  // The current threshold, after folding in the samples seen so far.
  virtual double GetCurThreshold() = 0;
  virtual double GetMinThreshold() = 0;
  virtual double GetMaxThreshold() = 0;
};

}  // namespace vxa
