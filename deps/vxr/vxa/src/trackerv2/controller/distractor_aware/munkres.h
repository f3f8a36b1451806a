#pragma once

#include <Eigen/Core>
#include <utility>
#include <vector>

namespace vxa {

// Linear assignment on a rectangular cost matrix by the Hungarian method.
// A solver keeps nothing between calls; callers make one per solve.
class Munkres {
 public:
  // On return m keeps its shape and holds 0 on the chosen cells and -1
  // elsewhere: at most one 0 per row and per column, min(rows, cols) of
  // them, at the smallest total cost. +inf costs count as one more than the
  // largest finite cost. m must not be empty.
  void Solve(Eigen::MatrixXd& m);

 private:
  enum Mark : int { kPlain = 0, kStar = 1, kPrime = 2 };

  void Squared(const Eigen::MatrixXd& m);
  void ReplaceInfinities();
  void Reduce(bool columns_first);
  void StarFirstZeros();
  // Covers the starred columns; true when every line holds a star.
  bool CoverStarredColumns();
  // Primes uncovered zeros; true when one without a star in its row was
  // found (its place kept for the augmenting sequence).
  bool PrimeZeros();
  void Augment();
  // False when no uncovered entry can be subtracted.
  bool AddSmallestUncovered();

  Eigen::MatrixXd w_;
  Eigen::MatrixXi mask_;
  std::vector<bool> row_cover_;
  std::vector<bool> col_cover_;
  int n_ = 0;
  int prime_row_ = -1;
  int prime_col_ = -1;
};

}  // namespace vxa
