#pragma once

// Kuhn-Munkres assignment over a small dense matrix: starred and primed
// zeros with row and column covers. The face tracker pairs detections with
// tracks through it.

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace vxc {

// A dense matrix stored as separately allocated rows.
template <typename T>
class Matrix {
 public:
  Matrix() = default;
  Matrix(size_t rows, size_t columns) { resize(rows, columns, T()); }
  Matrix(const Matrix& other) { *this = other; }
  Matrix& operator=(const Matrix& other) {
    if (this == &other) return *this;
    cells_ = other.cells_;
    rows_ = other.rows_;
    columns_ = other.columns_;
    return *this;
  }

  // Takes the new shape; cells both shapes share keep their values, every
  // other cell gets fill (a matrix without storage yet is zero-filled).
  void resize(size_t rows, size_t columns, T fill = T()) {
    const bool had_storage = !cells_.empty();
    std::vector<std::vector<T>> cells(rows, std::vector<T>(columns, had_storage ? fill : T()));
    for (size_t r = 0; r < rows && r < rows_; ++r)
      for (size_t c = 0; c < columns && c < columns_; ++c) cells[r][c] = cells_[r][c];
    cells_.swap(cells);
    rows_ = rows;
    columns_ = columns;
  }

  T& operator()(size_t row, size_t column) { return cells_[row][column]; }
  const T& operator()(size_t row, size_t column) const { return cells_[row][column]; }
  size_t rows() const { return rows_; }
  size_t columns() const { return columns_; }

  // The largest cell, scanned from (0, 0) row by row.
  T max() const {
    T best = rows_ && columns_ ? cells_[0][0] : T();
    for (size_t r = 0; r < rows_; ++r)
      for (size_t c = 0; c < columns_; ++c)
        if (cells_[r][c] > best) best = cells_[r][c];
    return best;
  }

 private:
  std::vector<std::vector<T>> cells_;
  size_t rows_ = 0;
  size_t columns_ = 0;
};

template <typename Data>
class Munkres {
 public:
  // Solves the assignment of the costs in m (any shape with at least one row
  // and one column). On return every assigned cell holds 0 and every other
  // cell -1; at most one cell per row and per column is assigned.
  void solve(Matrix<Data>& m);

  // Subtracts each line's positive minimum from the line: the lines are the
  // columns when over_columns is set, else the rows.
  static void minimize_along_direction(Matrix<Data>& matrix, bool over_columns);

 private:
  enum Mark { kNormal = 0, kStar = 1, kPrime = 2 };
  enum Step { kStarStep, kCoverStep, kZeroSearch, kPath, kNewZeros, kFinish };

  Step cover_step();
  Step zero_search();
  Step step4();
  Step step5();
  bool find_uncovered_zero(size_t& row, size_t& col) const;

  Matrix<int> mask_;
  Matrix<Data> work_;
  std::vector<bool> row_covered_;
  std::vector<bool> col_covered_;
  size_t save_row_ = 0;
  size_t save_col_ = 0;
};

template <typename Data>
void Munkres<Data>::minimize_along_direction(Matrix<Data>& matrix, bool over_columns) {
  const size_t outer = over_columns ? matrix.columns() : matrix.rows();
  const size_t inner = over_columns ? matrix.rows() : matrix.columns();
  auto at = [&](size_t line, size_t k) -> Data& { return over_columns ? matrix(k, line) : matrix(line, k); };
  for (size_t line = 0; line < outer; ++line) {
    double min = at(line, 0);
    if (!(min > 0)) continue;
    for (size_t k = 1; k < inner && min > 0; ++k) {
      const double v = at(line, k);
      if (v < min) min = v;
    }
    if (min > 0)
      for (size_t k = 0; k < inner; ++k) at(line, k) = static_cast<Data>(at(line, k) - min);
  }
}

template <typename Data>
void Munkres<Data>::solve(Matrix<Data>& m) {
  const size_t rows = m.rows();
  const size_t columns = m.columns();
  if (rows == 0 || columns == 0) return;
  const size_t size = rows > columns ? rows : columns;

  work_ = m;
  if (rows != columns) work_.resize(size, size, m.max());
  mask_ = Matrix<int>();
  mask_.resize(size, size, kNormal);
  row_covered_.assign(size, false);
  col_covered_.assign(size, false);

  // Infinities, and cells that are not a number, become one above the
  // largest finite cost (0 when there is none): such a cell is worse than
  // any real pairing, and the zero search and the new-zero step then never
  // meet a cell they cannot use. A cost of minus infinity becomes one below
  // the smallest finite cost.
  double best = std::numeric_limits<double>::quiet_NaN();
  double least = best;
  for (size_t r = 0; r < size; ++r)
    for (size_t c = 0; c < size; ++c) {
      const double v = work_(r, c);
      if (!std::isfinite(v)) continue;
      if (std::isnan(best) || v > best) best = v;
      if (std::isnan(least) || v < least) least = v;
    }
  const Data high = std::isnan(best) ? Data(0) : static_cast<Data>(best + 1);
  const Data low = std::isnan(least) ? Data(0) : static_cast<Data>(least - 1);
  for (size_t r = 0; r < size; ++r)
    for (size_t c = 0; c < size; ++c) {
      const double v = work_(r, c);
      if (std::isnan(v) || v == std::numeric_limits<double>::infinity())
        work_(r, c) = high;
      else if (v == -std::numeric_limits<double>::infinity())
        work_(r, c) = low;
    }

  minimize_along_direction(work_, rows >= columns);
  minimize_along_direction(work_, rows < columns);

  Step step = kStarStep;
  while (step != kFinish) {
    switch (step) {
      case kStarStep:
        for (size_t r = 0; r < size; ++r)
          for (size_t c = 0; c < size; ++c) {
            if (work_(r, c) != 0) continue;
            bool star_above = false;
            for (size_t k = 0; k < r && !star_above; ++k) star_above = mask_(k, c) == kStar;
            if (star_above) continue;
            mask_(r, c) = kStar;
            break;
          }
        step = kCoverStep;
        break;
      case kCoverStep:
        step = cover_step();
        break;
      case kZeroSearch:
        step = zero_search();
        break;
      case kPath:
        step = step4();
        break;
      case kNewZeros:
        step = step5();
        break;
      case kFinish:
        break;
    }
  }

  for (size_t r = 0; r < size; ++r)
    for (size_t c = 0; c < size; ++c) work_(r, c) = mask_(r, c) == kStar ? Data(0) : Data(-1);
  work_.resize(rows, columns);
  m = work_;
  row_covered_.clear();
  col_covered_.clear();
}

template <typename Data>
typename Munkres<Data>::Step Munkres<Data>::cover_step() {
  const size_t size = work_.rows();
  size_t stars = 0;
  for (size_t r = 0; r < size; ++r)
    for (size_t c = 0; c < size; ++c)
      if (mask_(r, c) == kStar) {
        col_covered_[c] = true;
        ++stars;
      }
  return stars >= size ? kFinish : kZeroSearch;
}

template <typename Data>
bool Munkres<Data>::find_uncovered_zero(size_t& row, size_t& col) const {
  const size_t size = work_.rows();
  for (size_t r = 0; r < size; ++r) {
    if (row_covered_[r]) continue;
    for (size_t c = 0; c < size; ++c) {
      if (col_covered_[c]) continue;
      if (work_(r, c) == 0) {
        row = r;
        col = c;
        return true;
      }
    }
  }
  return false;
}

template <typename Data>
typename Munkres<Data>::Step Munkres<Data>::zero_search() {
  const size_t size = work_.rows();
  for (;;) {
    if (!find_uncovered_zero(save_row_, save_col_)) return kNewZeros;
    mask_(save_row_, save_col_) = kPrime;
    size_t star_col = size;
    for (size_t c = 0; c < size; ++c)
      if (mask_(save_row_, c) == kStar) {
        star_col = c;
        break;
      }
    if (star_col == size) return kPath;
    row_covered_[save_row_] = true;
    col_covered_[star_col] = false;
  }
}

template <typename Data>
typename Munkres<Data>::Step Munkres<Data>::step4() {
  const size_t size = work_.rows();
  struct Pos {
    size_t r, c;
  };
  std::vector<Pos> seq{{save_row_, save_col_}};
  auto listed = [&](size_t r, size_t c) {
    for (const Pos& p : seq)
      if (p.r == r && p.c == c) return true;
    return false;
  };
  size_t col = save_col_;
  for (;;) {
    size_t star_row = size;
    for (size_t r = 0; r < size; ++r)
      if (mask_(r, col) == kStar && !listed(r, col)) {
        star_row = r;
        break;
      }
    if (star_row == size) break;
    seq.push_back({star_row, col});
    size_t prime_col = size;
    for (size_t c = 0; c < size; ++c)
      if (mask_(star_row, c) == kPrime && !listed(star_row, c)) {
        prime_col = c;
        break;
      }
    if (prime_col == size) break;
    seq.push_back({star_row, prime_col});
    col = prime_col;
  }
  for (const Pos& p : seq) {
    int& mark = mask_(p.r, p.c);
    if (mark == kStar)
      mark = kNormal;
    else if (mark == kPrime)
      mark = kStar;
  }
  for (size_t r = 0; r < size; ++r)
    for (size_t c = 0; c < size; ++c)
      if (mask_(r, c) == kPrime) mask_(r, c) = kNormal;
  row_covered_.assign(size, false);
  col_covered_.assign(size, false);
  return kCoverStep;
}

template <typename Data>
typename Munkres<Data>::Step Munkres<Data>::step5() {
  const size_t size = work_.rows();
  double h = std::numeric_limits<double>::max();
  bool found = false;
  for (size_t r = 0; r < size; ++r) {
    if (row_covered_[r]) continue;
    for (size_t c = 0; c < size; ++c) {
      if (col_covered_[c]) continue;
      const double v = work_(r, c);
      if (v != 0 && !std::isnan(v) && v < h) {
        h = v;
        found = true;
      }
    }
  }
  // Every uncovered cell is finite and non-zero here, so a minimum exists;
  // without one no new zero can appear and the search ends with the stars
  // it has rather than alternating for ever.
  if (!found) return kFinish;
  for (size_t r = 0; r < size; ++r)
    if (row_covered_[r])
      for (size_t c = 0; c < size; ++c) work_(r, c) = static_cast<Data>(work_(r, c) + h);
  for (size_t c = 0; c < size; ++c)
    if (!col_covered_[c])
      for (size_t r = 0; r < size; ++r) work_(r, c) = static_cast<Data>(work_(r, c) - h);
  return kZeroSearch;
}

}  // namespace vxc
