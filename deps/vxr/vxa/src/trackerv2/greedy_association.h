#pragma once

#include <Eigen/Core>

namespace vxa {

// Greedy pairing of tracks (rows) with detections (columns): the cheapest
// remaining pair is taken again and again, detection by detection and then
// track by track on ties, until every remaining cost is `none` or more. A
// taken pair is marked 1 in `association` when `accept(track, cost)` says
// so, else -1; either way its row and column leave the table.
template <typename Accept>
void GreedyAssociate(const Eigen::MatrixXd& distances, double none, const Accept& accept,
                     Eigen::MatrixXd& association) {
  association.setZero(distances.rows(), distances.cols());
  Eigen::MatrixXd w = distances;
  for (;;) {
    Eigen::Index bt = -1, bd = -1;
    double best = none;
    for (Eigen::Index d = 0; d < w.cols(); ++d)
      for (Eigen::Index t = 0; t < w.rows(); ++t)
        if (w(t, d) < best) {
          best = w(t, d);
          bt = t;
          bd = d;
        }
    if (bt < 0) return;
    association(bt, bd) = accept(bt, best) ? 1.0 : -1.0;
    w.row(bt).setConstant(none);
    w.col(bd).setConstant(none);
  }
}

}  // namespace vxa
