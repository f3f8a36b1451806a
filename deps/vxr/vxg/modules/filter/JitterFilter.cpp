/*
 * Holds the last three gyro samples and passes on the middle one, averaged from its neighbours if
 * it spikes.
 */
#include "filter/JitterFilter.h"

namespace crv {

JitterFilter::JitterFilter() : threshold_(25.0) {}

bool JitterFilter::isJitterData(const Stabilizer::GyroData& previous, const Stabilizer::GyroData& current,
                                const Stabilizer::GyroData& next) const {
  // Positive only if both differences point broadly the same way. For rates 0, 40, 0 it is 1600,
  // above the limit 1250; a ramp 0, 40, 80 gives -1600.
  const double product = (current.gyro - previous.gyro).dot(current.gyro - next.gyro);
  return product > (threshold_ + threshold_) * threshold_;
}

bool JitterFilter::filterGyrodata(const Stabilizer::GyroData& in, Stabilizer::GyroData& out) {
  recent_.push_back(in);
  if (recent_.size() != 3) {
    out = in;
    return false;
  }
  const Stabilizer::GyroData& p = recent_[0];
  const Stabilizer::GyroData& m = recent_[1];
  const Stabilizer::GyroData& n = recent_[2];
  if (isJitterData(p, m, n)) {
    Stabilizer::GyroData repaired;
    repaired.acc = (p.acc + n.acc) * 0.5;
    repaired.gyro = (p.gyro + n.gyro) * 0.5;
    repaired.mag = (p.mag + n.mag) * 0.5;
    repaired.timestamp = m.timestamp;
    out = repaired;
  } else {
    out = m;
  }
  // Two raw samples stay, so every later call emits.
  recent_.pop_front();
  return true;
}

void JitterFilter::reset() { recent_.clear(); }

}  // namespace crv
