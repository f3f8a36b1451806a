#pragma once

// Removes single-sample spikes of the angular rate at the cost of one
// sample of delay.

#include "Utils/camfx_api.h"
#include "ahrs/GyroData.h"

#include <Eigen/Core>

#include <deque>

namespace crv {

class CAMFX_API JitterFilter {
 public:
  JitterFilter();
  // Emits the sample received one call earlier (repaired when it was a
  // spike) and returns true; copies `in` and returns false while filling.
  // `out` may be `in`.
  bool filterGyrodata(const Stabilizer::GyroData& in, Stabilizer::GyroData& out);
  bool isJitterData(const Stabilizer::GyroData& previous, const Stabilizer::GyroData& current,
                    const Stabilizer::GyroData& next) const;
  void reset();

 private:
  std::deque<Stabilizer::GyroData, Eigen::aligned_allocator<Stabilizer::GyroData>> recent_;
  double threshold_;
};

}  // namespace crv
