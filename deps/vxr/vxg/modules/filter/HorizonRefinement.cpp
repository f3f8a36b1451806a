/*
 * Levels a sequence of orientations by limited rolls about their own x axes. refineToHorizonQuat
 * drives it: rectifyRelativeHorizonQuat finds each levelled form and its roll angle and flags the
 * small ones, then calcWeights turns long unflagged runs, found by findContinuousZeros, into
 * fading weights. The angles and weights together decide how far each orientation moves towards
 * its levelled form.
 */
#include "filter/FilterUtils.h"

#include <algorithm>
#include <cmath>

namespace crv {

void rectifyRelativeHorizonQuat(const HorizonQuaternions& orientations, HorizonValues& angles,
                                HorizonQuaternions& rectified, HorizonFlags& flags, double c, double e) {
  const size_t n = std::min({orientations.size(), angles.size(), rectified.size(), flags.size()});
  for (size_t i = 0; i < n; ++i) {
    const Eigen::Matrix3d r = orientations[i].toRotationMatrix();
    const Eigen::Vector3d x = r.col(0);
    const Eigen::Vector3d z = r.col(2);
    // A skipped sample keeps the caller's presets. refineToHorizonQuat presets angle 0 and the
    // orientation itself, so it comes out unchanged, though its zero flag still counts towards a
    // run.
    if (std::fabs(x.z()) >= e) continue;
    Eigen::Vector3d h(-x.y(), x.x(), 0.0);
    if (h.squaredNorm() > 0.0) h.normalize();
    Eigen::Vector3d g = x.cross(h);
    if (g.squaredNorm() > 0.0) g.normalize();
    // This swap and the sign flip below keep the axes right-handed and bring g within 45 degrees
    // of z: a roll of 60 degrees becomes 30 the other way.
    if (std::fabs(z.dot(g)) < 0.7071067811865476) {
      const Eigen::Vector3d turned = -g;
      g = h;
      h = turned;
    }
    if (z.dot(g) < 0.0) {
      g = -g;
      h = -h;
    }
    angles[i] = std::acos(std::min(1.0, z.dot(g)));
    Eigen::Matrix3d level;
    level.col(0) = x;
    level.col(1) = h;
    level.col(2) = g;
    rectified[i] = Eigen::Quaterniond(level);
    if (angles[i] < 2.0 * c) flags[i] = 1;
  }
}

void findContinuousZeros(const HorizonFlags& flags, HorizonRuns& runs) {
  int start = -1;
  const int size = static_cast<int>(flags.size());
  for (int i = 0; i < size; ++i) {
    if (flags[static_cast<size_t>(i)] == 0 && start < 0) start = i;
    if (flags[static_cast<size_t>(i)] == 1 && start >= 0) {
      runs.emplace_back(start, i - 1);
      start = -1;
    }
  }
  if (start >= 0) runs.emplace_back(start, size - 1);
}

void calcWeights(int n, const HorizonFlags& flags, HorizonValues& weights) {
  if (n < 0 || weights.size() < flags.size()) return;
  HorizonRuns runs;
  findContinuousZeros(flags, runs);
  const int last = static_cast<int>(flags.size()) - 1;
  auto ramp = [n](int j) { return 1.0 - static_cast<double>(j + 1) / n; };
  auto zero = [&weights](int from, int to) {
    for (int k = from; k <= to; ++k) weights[static_cast<size_t>(k)] = 0.0;
  };
  for (const auto& [s, t] : runs) {
    if (s == 0 && t == last) {
      std::fill(weights.begin(), weights.end(), 0.0);
      return;
    }
    // Shorter runs keep the caller's weights, and longer ones have room for two ramps. With n = 2,
    // a run from 10 to 15 gets 0.5, 0, 0, 0, 0, 0.5.
    if (t - s <= 2 * n) continue;
    if (s == 0) {
      for (int j = 0; j < n; ++j) weights[static_cast<size_t>(t - j)] = ramp(j);
      zero(0, t - n);
    } else if (t == last) {
      for (int j = 0; j < n; ++j) weights[static_cast<size_t>(s + j)] = ramp(j);
      zero(s + n, t);
    } else {
      for (int j = 0; j < n; ++j) {
        weights[static_cast<size_t>(s + j)] = ramp(j);
        weights[static_cast<size_t>(t - j)] = ramp(j);
      }
      zero(s + n, t - n);
    }
  }
}

void refineToHorizonQuat(HorizonQuaternions& orientations, int n, double c, double e) {
  // A negative ramp would write outside its run, and without a positive
  // limit the fraction c / a is not defined.
  if (n < 0 || !(c > 0.0)) return;
  const size_t size = orientations.size();
  HorizonValues angles(size, 0.0);
  HorizonQuaternions rectified = orientations;
  HorizonFlags flags(size, 0);
  rectifyRelativeHorizonQuat(orientations, angles, rectified, flags, c, e);
  HorizonValues weights(size, 1.0);
  calcWeights(n, flags, weights);
  for (size_t i = 0; i < size; ++i) {
    const double a = angles[i];
    double t = 0.0;
    if (a < c) {
      orientations[i] = rectified[i];
      continue;
    }
    // From c upwards the roll is held to c, scaled by the weight from 2c on. With c = 0.1, an
    // angle of 0.15 gives t = 0.67, a roll of 0.1; an angle of 0.4 at weight 0.5 gives t = 0.125,
    // a roll of 0.05.
    if (a < 2.0 * c) {
      t = c / a;
    } else if (a < 0.6632251157578452 && weights[i] > 0.0) {
      t = weights[i] * c / a;
    } else {
      continue;
    }
    orientations[i] = orientations[i].slerp(t, rectified[i]);
  }
}

}  // namespace crv
