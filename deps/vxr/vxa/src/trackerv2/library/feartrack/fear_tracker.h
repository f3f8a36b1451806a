#pragma once

#include <memory>

#include "trackerv2/fear_tracker_config.h"
#include "trackerv2/library/impl_tracker_algorithm.h"

namespace vxt {

class FearTrackerImpl;

// The FEAR Siamese tracker as a tracking algorithm: ReadParam names the two
// networks and the engine, Init builds the kernel, Update follows the box.
class FearTracker : public ImplTrackerAlgorithm<FearTrackerImpl> {
 public:
  FearTracker();
  ~FearTracker() override;

  // Takes the model names and ids, engine, penalty, window weight and size
  // rate of the FEAR section; the grid step and crop sizes stay this
  // tracker's own. Returns the creation status of the new implementation.
  int ReadParam(const vxt::AlgorithmParam& param) override;

  const FearTrackerConfig& config() const { return config_; }

 private:
  FearTrackerConfig config_;
};

}  // namespace vxt
