#pragma once

// Post-processing of world-frame accelerations into a smooth gravity
// sequence: block means to thin the sequence, a robust weighted window
// mean with a zero-phase low-pass, and a text dump for inspection.

#include "Utils/camfx_api.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <string>
#include <vector>

namespace crv {

class CAMFX_API GravityEstimator2 {
 public:
  using Vectors = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;

  GravityEstimator2();
  ~GravityEstimator2();

  // Replaces v by its weighted window mean over a half window of n samples,
  // low-pass filtered. False, v unchanged, when n < 1, v holds no more than
  // 2n entries or a block's mean direction is the zero vector.
  static bool RefineGravity(Vectors& v, int n);
  // Replaces v by the means of consecutive blocks of k entries. False, v
  // unchanged, when k < 1 or v holds fewer than 2k entries.
  static bool DownSample(Vectors& v, int k);
  // One line per vector; a path that cannot be opened writes nothing.
  static bool LogoutGravity(const std::string& path, const Vectors& v);
};

}  // namespace crv
