#pragma once

// Kernels shared by the orientation-sequence smoothers: the spherical
// interpolation, the three-sample spherical mean and one parallel pass over
// the inner samples.

#include <Eigen/Geometry>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

namespace crv {
namespace kernels {

inline Eigen::Quaterniond qSlerp(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, double t) {
  return a.slerp(t, b);
}

inline Eigen::Quaterniond mean3(const Eigen::Quaterniond& p, const Eigen::Quaterniond& c, const Eigen::Quaterniond& q) {
  return qSlerp(qSlerp(p, c, 1.0 / 3), qSlerp(c, q, 2.0 / 3), 0.5);
}

// body(i) for i = 1 ... n - 2, each index once, waited for.
template <typename Body>
void parallelInner(long n, Body body) {
  tbb::task_group_context context;
  tbb::parallel_for(tbb::blocked_range<long>(1, n - 1, 1),
                    [&](const tbb::blocked_range<long>& range) {
                      for (long i = range.begin(); i != range.end(); ++i) body(i);
                    },
                    tbb::auto_partitioner(), context);
}

}  // namespace kernels
}  // namespace crv
