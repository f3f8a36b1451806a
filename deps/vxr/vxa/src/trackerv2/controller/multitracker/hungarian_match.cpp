/*
 * Pairs rows with columns at the lowest total cost, using each row and each column at most once.
 * Solve checks the nested cost table and flattens it column by column, and AssignmentOptimal
 * reduces a working copy so that cheap cells become zeros. Stars mark chosen zeros, primes mark
 * candidates, and the cover flags say which rows and columns a search may skip. Step3 searches and
 * shifts values until Augment has placed a star in as many columns as the smaller side has, and
 * BuildAssignment then turns the stars into column numbers. All steps share the flag arrays that
 * AssignmentOptimal owns.
 */
#include "trackerv2/controller/multitracker/hungarian_match.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "util/vxa_log.h"

namespace vxa {

namespace {

// A working value below this in magnitude counts as zero.
constexpr float kHungarianZero = FLT_EPSILON;

// An absolute tolerance, because repeated subtracting and adding can leave a tiny remainder where
// a zero belongs.
bool HungarianIsZero(float v) { return std::fabs(v) < kHungarianZero; }

}  // namespace

// Gives one entry per row: its column, or -1 for a row left without one. The first row sets the
// column count, so extra values in longer rows are ignored. An unusable table yields -1 for each
// row and cost 0, which the return value alone does not tell apart from a free match.
float HungarianAlgorithm::Solve(const std::vector<std::vector<float>>& costs, std::vector<int>& assignment) {
  assignment.clear();
  if (costs.empty()) return 0.0f;
  const size_t rows = costs.size();
  const size_t cols = costs[0].size();
  // Cell counts must fit an int. The separate row test matters when there are no columns, since
  // the product is then 0 whatever the row count.
  bool usable = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) <=
                    static_cast<uint64_t>(std::numeric_limits<int>::max()) &&
                rows <= static_cast<size_t>(std::numeric_limits<int>::max());
  for (size_t r = 0; usable && r < rows; ++r) {
    if (costs[r].size() < cols) {
      VXA_LOGE("HungarianAlgorithm: row %zu holds %zu costs, fewer than the %zu of the first row", r, costs[r].size(),
               cols);
      usable = false;
      break;
    }
    for (size_t c = 0; c < cols; ++c) {
      if (!std::isfinite(costs[r][c])) {
        VXA_LOGE("HungarianAlgorithm: cost of row %zu, column %zu is not a finite number", r, c);
        usable = false;
        break;
      }
    }
  }
  if (!usable) {
    assignment.assign(rows, -1);
    return 0.0f;
  }
  const int n_rows = static_cast<int>(rows);
  const int n_cols = static_cast<int>(cols);
  std::vector<float> dist(rows * cols);
  for (size_t r = 0; r < rows; ++r) {
    // Column-major layout: cell (r, c) lies at r + rows * c, and the later steps index the same
    // way.
    for (size_t c = 0; c < cols; ++c) dist[r + rows * c] = costs[r][c];
  }
  std::vector<int> result(rows, -1);
  float cost = 0.0f;
  AssignmentOptimal(result.data(), &cost, dist.data(), n_rows, n_cols);
  assignment.insert(assignment.end(), result.begin(), result.end());
  return cost;
}

void HungarianAlgorithm::AssignmentOptimal(int* assignment, float* cost, const float* dist, int rows, int cols) {
  *cost = 0.0f;
  for (int r = 0; r < rows; ++r) assignment[r] = -1;
  const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  std::vector<float> matrix(cells);
  for (size_t i = 0; i < cells; ++i) {
    if (dist[i] < 0.0f) {
      VXA_LOGW("HungarianAlgorithm::assignmentoptimal: all matrix elements have  to be non-negative");
    }
    // Negative costs are logged but still used; the reduction below lifts the lowest value of each
    // row or column to 0.
    matrix[i] = dist[i];
  }
  // std::vector<bool> packs bits; the steps take plain flag arrays.
  std::unique_ptr<bool[]> covered_cols(new bool[static_cast<size_t>(cols) + 1]());
  std::unique_ptr<bool[]> covered_rows(new bool[static_cast<size_t>(rows) + 1]());
  std::unique_ptr<bool[]> star(new bool[cells + 1]());
  std::unique_ptr<bool[]> prime(new bool[cells + 1]());
  std::unique_ptr<bool[]> new_star(new bool[cells + 1]());
  float* m = matrix.data();
  const size_t R = static_cast<size_t>(rows);
  int min_dim;
  // Reducing along the smaller side gives each of its lines a zero. For costs {4,1},{2,1} the rows
  // become {3,0},{1,0}; row 0 stars column 1, and row 1 finds that column taken, so one star of
  // two is placed and Step3 must go on.
  if (rows <= cols) {
    min_dim = rows;
    for (int r = 0; r < rows; ++r) {
      float lowest = m[static_cast<size_t>(r)];
      for (int c = 1; c < cols; ++c) {
        const float v = m[r + R * static_cast<size_t>(c)];
        if (v < lowest) lowest = v;
      }
      for (int c = 0; c < cols; ++c) m[r + R * static_cast<size_t>(c)] -= lowest;
    }
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        if (HungarianIsZero(m[r + R * static_cast<size_t>(c)]) && !covered_cols[static_cast<size_t>(c)]) {
          star[r + R * static_cast<size_t>(c)] = true;
          covered_cols[static_cast<size_t>(c)] = true;
          break;
        }
      }
    }
  } else {
    min_dim = cols;
    for (int c = 0; c < cols; ++c) {
      float* column = m + R * static_cast<size_t>(c);
      float lowest = column[0];
      for (int r = 1; r < rows; ++r) {
        if (column[r] < lowest) lowest = column[r];
      }
      for (int r = 0; r < rows; ++r) column[r] -= lowest;
    }
    for (int c = 0; c < cols; ++c) {
      for (int r = 0; r < rows; ++r) {
        if (HungarianIsZero(m[r + R * static_cast<size_t>(c)]) && !covered_rows[static_cast<size_t>(r)]) {
          star[r + R * static_cast<size_t>(c)] = true;
          covered_cols[static_cast<size_t>(c)] = true;
          // Row covers serve here only to keep two stars out of one row. They are cleared after
          // the loop because Step3 starts with all rows uncovered.
          covered_rows[static_cast<size_t>(r)] = true;
          break;
        }
      }
    }
    for (int r = 0; r < rows; ++r) covered_rows[static_cast<size_t>(r)] = false;
  }
  int covered = 0;
  for (int c = 0; c < cols; ++c) covered += covered_cols[static_cast<size_t>(c)] ? 1 : 0;
  if (covered == min_dim) {
    BuildAssignment(assignment, star.get(), rows, cols);
  } else {
    Step3(assignment, m, star.get(), new_star.get(), prime.get(), covered_cols.get(), covered_rows.get(), rows, cols,
          min_dim);
  }
  for (int r = 0; r < rows; ++r) {
    // Summed from the untouched input, as the working matrix no longer holds real costs. In the
    // {4,1},{2,1} example the result is 1 + 2 = 3.
    if (assignment[r] >= 0) *cost += dist[r + R * static_cast<size_t>(assignment[r])];
  }
}

void HungarianAlgorithm::Step3(int* assignment, float* matrix, bool* star, bool* new_star, bool* prime,
                               bool* covered_cols, bool* covered_rows, int rows, int cols, int min_dim) {
  const size_t R = static_cast<size_t>(rows);
  for (;;) {
    bool zero_found = false;
    for (int c = 0; c < cols; ++c) {
      if (covered_cols[c]) continue;
      for (int r = 0; r < rows; ++r) {
        if (covered_rows[r] || !HungarianIsZero(matrix[r + R * static_cast<size_t>(c)])) continue;
        prime[r + R * static_cast<size_t>(c)] = true;
        int star_col = -1;
        for (int k = 0; k < cols; ++k) {
          if (star[r + R * static_cast<size_t>(k)]) {
            star_col = k;
            break;
          }
        }
        if (star_col < 0) {
          if (Augment(assignment, star, new_star, prime, covered_cols, covered_rows, rows, cols, min_dim, r, c)) {
            return;
          }
          // A new pass over fresh covers.
          zero_found = true;
          c = cols;
          break;
        }
        // The row's star blocks this zero, so the cover moves from the star's column to the row.
        // That exposes other zeros in the column, and the row now holds exactly one prime, which
        // Augment relies on.
        covered_rows[r] = true;
        covered_cols[star_col] = false;
        zero_found = true;
        break;
      }
    }
    // Uncovering a column may expose zeros to the left of the scan, so the search repeats until a
    // pass finds none.
    if (zero_found) continue;
    // No uncovered zero: shift by the smallest uncovered value.
    float h = FLT_MAX;
    for (int r = 0; r < rows; ++r) {
      if (covered_rows[r]) continue;
      for (int c = 0; c < cols; ++c) {
        if (covered_cols[c]) continue;
        const float v = matrix[r + R * static_cast<size_t>(c)];
        if (v < h) h = v;
      }
    }
    if (h == FLT_MAX) {
      // Nothing left uncovered: the stars are all the solve can give.
      BuildAssignment(assignment, star, rows, cols);
      return;
    }
    // Together the two loops lower uncovered cells by h, raise doubly covered ones by h and leave
    // the rest alone, so stars and primes stay zero. At least one new uncovered zero appears:
    // {3,0},{1,0} with column 1 covered has h = 1 and becomes {2,0},{0,0}.
    for (int r = 0; r < rows; ++r) {
      if (!covered_rows[r]) continue;
      for (int c = 0; c < cols; ++c) matrix[r + R * static_cast<size_t>(c)] += h;
    }
    for (int c = 0; c < cols; ++c) {
      if (covered_cols[c]) continue;
      for (int r = 0; r < rows; ++r) matrix[r + R * static_cast<size_t>(c)] -= h;
    }
  }
}

// Makes one augmentation from the given primed zero, then hands over to Step3 if columns still
// lack a star. Step3 itself calls Augment directly and loops.
void HungarianAlgorithm::Step4(int* assignment, float* matrix, bool* star, bool* new_star, bool* prime,
                               bool* covered_cols, bool* covered_rows, int rows, int cols, int min_dim, int row,
                               int col) {
  if (Augment(assignment, star, new_star, prime, covered_cols, covered_rows, rows, cols, min_dim, row, col)) return;
  Step3(assignment, matrix, star, new_star, prime, covered_cols, covered_rows, rows, cols, min_dim);
}

// Starts at a primed zero whose row has no star and alternates between the star in its column and
// the prime in that star's row, swapping them for a net gain of one star. With a star at (0,0) and
// primes at (1,0) and (0,1), starting at (1,0) leaves stars at (1,0) and (0,1). Returns true once
// the assignment is written.
bool HungarianAlgorithm::Augment(int* assignment, bool* star, bool* new_star, bool* prime, bool* covered_cols,
                                 bool* covered_rows, int rows, int cols, int min_dim, int row, int col) {
  const size_t R = static_cast<size_t>(rows);
  const size_t cells = R * static_cast<size_t>(cols);
  // The path is traced in `star` while changes go to `new_star`, so a star just placed is not
  // mistaken for the next one to remove.
  std::memcpy(new_star, star, cells * sizeof(bool));
  new_star[row + R * static_cast<size_t>(col)] = true;
  auto star_in_col = [&](int c) {
    for (int r = 0; r < rows; ++r) {
      if (star[r + R * static_cast<size_t>(c)]) return r;
    }
    return -1;
  };
  int star_row = star_in_col(col);
  while (star_row >= 0) {
    new_star[star_row + R * static_cast<size_t>(col)] = false;
    int prime_col = -1;
    for (int c = 0; c < cols; ++c) {
      if (prime[star_row + R * static_cast<size_t>(c)]) {
        prime_col = c;
        break;
      }
    }
    if (prime_col < 0) break;  // every covered row holds a prime; kept as a guard
    new_star[star_row + R * static_cast<size_t>(prime_col)] = true;
    col = prime_col;
    star_row = star_in_col(col);
  }
  std::memcpy(star, new_star, cells * sizeof(bool));
  // Primes and row covers belong to the old stars and would mislead the next search.
  std::memset(prime, 0, cells * sizeof(bool));
  std::memset(covered_rows, 0, R * sizeof(bool));
  int covered = 0;
  for (int c = 0; c < cols; ++c) {
    // Only uncovered columns need a look: a column that had a star still has one after the swap.
    if (!covered_cols[c]) {
      for (int r = 0; r < rows; ++r) {
        if (star[r + R * static_cast<size_t>(c)]) {
          covered_cols[c] = true;
          break;
        }
      }
    }
    covered += covered_cols[c] ? 1 : 0;
  }
  if (covered == min_dim) {
    BuildAssignment(assignment, star, rows, cols);
    return true;
  }
  return false;
}

// Rows without a star keep -1; with 3 rows and 2 columns, at least one row does.
void HungarianAlgorithm::BuildAssignment(int* assignment, const bool* star, int rows, int cols) {
  const size_t R = static_cast<size_t>(rows);
  for (int r = 0; r < rows; ++r) {
    assignment[r] = -1;
    for (int c = 0; c < cols; ++c) {
      if (star[r + R * static_cast<size_t>(c)]) {
        assignment[r] = c;
        break;
      }
    }
  }
}

}  // namespace vxa
