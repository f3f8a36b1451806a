#include "trackerv2/controller/distractor_aware/munkres.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace vxa {

void Munkres::Squared(const Eigen::MatrixXd& m) {
  const int rows = static_cast<int>(m.rows()), cols = static_cast<int>(m.cols());
  n_ = std::max(rows, cols);
  if (rows != cols) {
    w_ = Eigen::MatrixXd::Constant(n_, n_, m.maxCoeff());
    w_.topLeftCorner(rows, cols) = m;
  } else {
    w_ = m;
  }
}

void Munkres::ReplaceInfinities() {
  const double inf = std::numeric_limits<double>::infinity();
  double largest = w_(0, 0);
  for (int c = 0; c < n_; ++c) {
    for (int r = 0; r < n_; ++r) {
      const double v = w_(r, c);
      if (v == inf) continue;
      if (largest == inf || v > largest) largest = v;
    }
  }
  const double replacement = largest == inf ? 0.0 : largest + 1.0;
  for (int c = 0; c < n_; ++c) {
    for (int r = 0; r < n_; ++r) {
      if (w_(r, c) == inf) w_(r, c) = replacement;
    }
  }
}

void Munkres::Reduce(bool columns_first) {
  auto reduce_rows = [this] {
    for (int r = 0; r < n_; ++r) {
      double lo = w_(r, 0);
      for (int c = 1; c < n_ && lo > 0; ++c) lo = std::min(lo, w_(r, c));
      if (lo > 0) w_.row(r).array() -= lo;
    }
  };
  auto reduce_cols = [this] {
    for (int c = 0; c < n_; ++c) {
      double lo = w_(0, c);
      for (int r = 1; r < n_ && lo > 0; ++r) lo = std::min(lo, w_(r, c));
      if (lo > 0) w_.col(c).array() -= lo;
    }
  };
  if (columns_first) {
    reduce_cols();
    reduce_rows();
  } else {
    reduce_rows();
    reduce_cols();
  }
}

void Munkres::StarFirstZeros() {
  std::vector<bool> starred_col(n_, false);
  for (int r = 0; r < n_; ++r) {
    for (int c = 0; c < n_; ++c) {
      if (w_(r, c) == 0 && !starred_col[c]) {
        mask_(r, c) = kStar;
        starred_col[c] = true;
        break;
      }
    }
  }
}

bool Munkres::CoverStarredColumns() {
  int stars = 0;
  for (int c = 0; c < n_; ++c) {
    for (int r = 0; r < n_; ++r) {
      if (mask_(r, c) == kStar) {
        col_cover_[c] = true;
        ++stars;
        break;
      }
    }
  }
  return stars >= n_;
}

bool Munkres::PrimeZeros() {
  for (;;) {
    int zr = -1, zc = -1;
    for (int r = 0; r < n_ && zr < 0; ++r) {
      if (row_cover_[r]) continue;
      for (int c = 0; c < n_; ++c) {
        if (!col_cover_[c] && w_(r, c) == 0) {
          zr = r;
          zc = c;
          break;
        }
      }
    }
    if (zr < 0) return false;
    mask_(zr, zc) = kPrime;
    int star_col = -1;
    for (int c = 0; c < n_; ++c) {
      if (mask_(zr, c) == kStar) {
        star_col = c;
        break;
      }
    }
    if (star_col < 0) {
      prime_row_ = zr;
      prime_col_ = zc;
      return true;
    }
    row_cover_[zr] = true;
    col_cover_[star_col] = false;
  }
}

void Munkres::Augment() {
  std::vector<std::pair<int, int>> seq{{prime_row_, prime_col_}};
  auto in_seq = [&seq](int r, int c) { return std::find(seq.begin(), seq.end(), std::make_pair(r, c)) != seq.end(); };
  for (;;) {
    const int col = seq.back().second;
    int star_row = -1;
    for (int r = 0; r < n_; ++r) {
      if (mask_(r, col) == kStar && !in_seq(r, col)) {
        star_row = r;
        break;
      }
    }
    if (star_row < 0) break;
    seq.emplace_back(star_row, col);
    int prime_col = -1;
    for (int c = 0; c < n_; ++c) {
      if (mask_(star_row, c) == kPrime && !in_seq(star_row, c)) {
        prime_col = c;
        break;
      }
    }
    if (prime_col < 0) break;  // a prime always follows a star here; stop rather than loop
    seq.emplace_back(star_row, prime_col);
  }
  for (const auto& p : seq) mask_(p.first, p.second) = mask_(p.first, p.second) == kStar ? kPlain : kStar;
  for (int c = 0; c < n_; ++c) {
    for (int r = 0; r < n_; ++r) {
      if (mask_(r, c) == kPrime) mask_(r, c) = kPlain;
    }
  }
  std::fill(row_cover_.begin(), row_cover_.end(), false);
  std::fill(col_cover_.begin(), col_cover_.end(), false);
}

bool Munkres::AddSmallestUncovered() {
  double h = DBL_MAX;
  bool found = false;
  for (int r = 0; r < n_; ++r) {
    if (row_cover_[r]) continue;
    for (int c = 0; c < n_; ++c) {
      if (!col_cover_[c] && w_(r, c) != 0 && w_(r, c) < h) {
        h = w_(r, c);
        found = true;
      }
    }
  }
  // Only not-a-number entries left uncovered: no step can make a zero.
  if (!found) return false;
  for (int r = 0; r < n_; ++r) {
    if (row_cover_[r]) w_.row(r).array() += h;
  }
  for (int c = 0; c < n_; ++c) {
    if (!col_cover_[c]) w_.col(c).array() -= h;
  }
  return true;
}

void Munkres::Solve(Eigen::MatrixXd& m) {
  const int rows = static_cast<int>(m.rows()), cols = static_cast<int>(m.cols());
  if (rows == 0 || cols == 0) return;
  Squared(m);
  ReplaceInfinities();
  Reduce(rows >= cols);
  mask_ = Eigen::MatrixXi::Zero(n_, n_);
  row_cover_.assign(n_, false);
  col_cover_.assign(n_, false);
  StarFirstZeros();
  bool stuck = false;
  while (!stuck && !CoverStarredColumns()) {
    while (!PrimeZeros()) {
      if (!AddSmallestUncovered()) {
        stuck = true;
        break;
      }
    }
    if (!stuck) Augment();
  }
  for (int c = 0; c < n_; ++c) {
    for (int r = 0; r < n_; ++r) w_(r, c) = mask_(r, c) == kStar ? 0.0 : -1.0;
  }
  m = w_.topLeftCorner(rows, cols);
}

}  // namespace vxa
