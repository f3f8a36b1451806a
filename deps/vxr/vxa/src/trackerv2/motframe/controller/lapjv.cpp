/*
 * Solves the linear assignment problem on a dense float matrix with the Jonker-Volgenant method.
 * execLapjv pads the costs to a square and lapjv_internal runs the stages in a fixed order: column
 * reduction, at most two passes of row reduction, then a shortest augmenting path for each row
 * still free. The stages share x (the column of a row), y (the row of a column, negative when
 * free), the column prices v and the list of free rows. A failed allocation travels up as -1 and
 * ends as an exception in execLapjv.
 */
#include "trackerv2/motframe/controller/lapjv.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace vxa {
namespace mot_frame {

namespace {

// Serves as infinity: column minima and second-best costs start from it, so real costs have to lie
// below it.
constexpr float kLapLarge = 1000000.0f;

template <typename T>
struct FreeDeleter {
  // The arrays come from malloc, so they must go back through free; the default deleter would call
  // delete[].
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using LapArray = std::unique_ptr<T[], FreeDeleter<T>>;

template <typename T>
LapArray<T> LapAlloc(size_t n) {
  // With granted 1 and refused 1, the next call succeeds, the one after returns null, and later
  // calls allocate normally.
  LapAllocHooks& hooks = lap_alloc_hooks();
  if (hooks.refused.load() > 0) {
    if (hooks.granted.load() > 0) {
      --hooks.granted;
    } else {
      --hooks.refused;
      return LapArray<T>();
    }
  }
  // At least one element is requested, because malloc(0) may return null and would look like a
  // failure. The contents are uninitialised.
  return LapArray<T>(static_cast<T*>(std::malloc(std::max<size_t>(n, 1) * sizeof(T))));
}

// Augmenting row reduction: one pass over the free rows; the rows it
// leaves free.
int32_t LapArrDense(uint32_t n, float** cost, uint32_t n_free_rows, uint32_t* free_rows, int32_t* x, int32_t* y,
                    float* v) {
  // Rows left free are written to the front of the array still being read. new_free_rows never
  // passes current, so no unread entry is overwritten.
  uint32_t current = 0;
  int32_t new_free_rows = 0;
  uint32_t rr_cnt = 0;
  while (current < n_free_rows) {
    rr_cnt++;
    const uint32_t free_i = free_rows[current++];
    int32_t j1 = 0;
    // The loop finds the two smallest reduced costs of the row. For 5, 3, 4 it ends with u1 = 3 at
    // column 1 and u2 = 4 at column 2, and the price of column 1 can drop by 1.
    float u1 = cost[free_i][0] - v[0];
    int32_t j2 = -1;
    float u2 = kLapLarge;
    for (uint32_t j = 1; j < n; j++) {
      const float c = cost[free_i][j] - v[j];
      if (c < u2) {
        if (c >= u1) {
          u2 = c;
          j2 = static_cast<int32_t>(j);
        } else {
          u2 = u1;
          u1 = c;
          j2 = j1;
          j1 = static_cast<int32_t>(j);
        }
      }
    }
    int32_t i0 = y[j1];
    const float v1_new = v[j1] - (u2 - u1);
    // False on a tie, and also when the difference is so small that rounding leaves the price
    // unchanged.
    const bool v1_lowers = v1_new < v[j1];
    // Bounds the retries: once the count reaches current * n, prices stay put and a displaced row
    // is left for the next stage.
    if (rr_cnt < current * n) {
      if (v1_lowers) {
        v[j1] = v1_new;
      } else if (i0 >= 0 && j2 >= 0) {
        // On a tie the second column costs the row the same and may be free, which spares a
        // displacement.
        j1 = j2;
        i0 = y[j2];
      }
      if (i0 >= 0) {
        if (v1_lowers) {
          // The displaced row goes back into the slot just read and is tried next. Without a price
          // drop it is deferred instead, or two rows could keep taking one column from each other.
          free_rows[--current] = static_cast<uint32_t>(i0);
        } else {
          free_rows[new_free_rows++] = static_cast<uint32_t>(i0);
        }
      }
    } else if (i0 >= 0) {
      free_rows[new_free_rows++] = static_cast<uint32_t>(i0);
    }
    x[free_i] = j1;
    y[j1] = static_cast<int32_t>(free_i);
  }
  return new_free_rows;
}

// Columns of smallest distance move from the to-do part to the scan part.
uint32_t LapFindDense(uint32_t n, uint32_t lo, const float* d, uint32_t* cols) {
  // cols is kept in three parts: settled before lo, at the smallest distance from lo to hi, and to
  // do from hi on. A smaller distance restarts the middle part: for distances 4, 2, 2 and lo 0,
  // cols becomes 1, 2, 0 and hi is 2.
  uint32_t hi = lo + 1;
  float mind = d[cols[lo]];
  for (uint32_t k = hi; k < n; k++) {
    const uint32_t j = cols[k];
    if (d[j] <= mind) {
      if (d[j] < mind) {
        hi = lo;
        mind = d[j];
      }
      std::swap(cols[k], cols[hi]);
      hi++;
    }
  }
  return hi;
}

// Scans the columns of the scan part; a free column reached at the current
// distance ends the search at once.
int32_t LapScanDense(uint32_t n, float** cost, uint32_t* plo, uint32_t* phi, float* d, uint32_t* cols,
                     int32_t* pred, const int32_t* y, const float* v) {
  uint32_t lo = *plo;
  uint32_t hi = *phi;
  while (lo != hi) {
    const uint32_t j = cols[lo++];
    const int32_t i = y[j];
    const float mind = d[j];
    // Subtracting h yields the distance through column j. With mind 2, a reduced cost of 1 at j
    // and 4 at j2, h is -1 and the new distance is 5.
    const float h = cost[i][j] - v[j] - mind;
    for (uint32_t k = hi; k < n; k++) {
      const uint32_t j2 = cols[k];
      const float cred_ij = cost[i][j2] - v[j2] - h;
      if (cred_ij < d[j2]) {
        d[j2] = cred_ij;
        pred[j2] = i;
        if (cred_ij == mind) {
          // Returns without storing lo and hi. The caller's cols[lo] still lies in the scan part,
          // so it still gives the final distance.
          if (y[j2] < 0) return static_cast<int32_t>(j2);
          std::swap(cols[k], cols[hi]);
          hi++;
        }
      }
    }
  }
  *plo = lo;
  *phi = hi;
  return -1;
}

// Augments along the path ending at column j back to free_i.
void LapAugment(int32_t free_i, int32_t j, const int32_t* pred, int32_t* x, int32_t* y) {
  // Each row on the path takes the column it led to and hands its old one to the row before. If
  // free row 2 reaches column 0, held by row 0, which reaches free column 1, then row 0 moves to
  // column 1 and row 2 gets column 0.
  int32_t i;
  do {
    i = pred[j];
    y[j] = i;
    std::swap(j, x[i]);
  } while (i != free_i);
}

}  // namespace

LapAllocHooks& lap_alloc_hooks() {
  static LapAllocHooks hooks;
  return hooks;
}

// Sets up x, y and v, and returns the number of free rows, listed at the front of free_rows, or -1
// when memory runs out.
int32_t _ccrrt_dense(uint32_t n, float** cost, uint32_t* free_rows, int32_t* x, int32_t* y, float* v) {
  LapArray<bool> unique = LapAlloc<bool>(n);
  if (!unique) return -1;
  for (uint32_t i = 0; i < n; i++) {
    x[i] = -1;
    v[i] = kLapLarge;
    y[i] = 0;
  }
  for (uint32_t i = 0; i < n; i++) {
    for (uint32_t j = 0; j < n; j++) {
      const float c = cost[i][j];
      if (c < v[j]) {
        v[j] = c;
        y[j] = static_cast<int32_t>(i);
      }
    }
  }
  std::memset(unique.get(), 1, n);
  // A row that is the minimum of several columns keeps the last one. With y = 0, 0, 1, row 1 takes
  // column 2, row 0 takes column 1, column 0 is freed and row 2 stays free.
  for (uint32_t jj = n; jj > 0; jj--) {
    const uint32_t j = jj - 1;
    const int32_t i = y[j];
    if (x[i] < 0) {
      x[i] = static_cast<int32_t>(j);
    } else {
      unique[i] = false;
      y[j] = -1;
    }
  }
  int32_t n_free_rows = 0;
  for (uint32_t i = 0; i < n; i++) {
    if (x[i] < 0) {
      free_rows[n_free_rows++] = i;
    } else if (unique[i]) {
      // A row that won just one column lowers that column's price by its next smallest reduced
      // cost, which makes the column easier for free rows to compete for.
      const int32_t j = x[i];
      float min = kLapLarge;
      for (uint32_t j2 = 0; j2 < n; j2++) {
        if (static_cast<int32_t>(j2) == j) continue;
        const float c = cost[i][j2] - v[j2];
        if (std::isnan(c)) continue;
        if (c < min) min = c;
      }
      v[j] -= min;
    }
  }
  return n_free_rows;
}

// A Dijkstra-style search from a free row to the nearest free column, leaving the way back in
// pred. At least one column must be free, or the loop has no end to reach.
int32_t find_path_dense(uint32_t n, float** cost, uint32_t start_i, int32_t* y, float* v, int32_t* pred) {
  LapArray<uint32_t> cols = LapAlloc<uint32_t>(n);
  LapArray<float> d = LapAlloc<float>(n);
  if (!cols || !d) return -1;
  uint32_t lo = 0, hi = 0;
  int32_t final_j = -1;
  uint32_t n_ready = 0;
  for (uint32_t i = 0; i < n; i++) {
    cols[i] = i;
    pred[i] = static_cast<int32_t>(start_i);
    d[i] = cost[start_i][i] - v[i];
  }
  while (final_j == -1) {
    if (lo == hi) {
      n_ready = lo;
      hi = LapFindDense(n, lo, d.get(), cols.get());
      for (uint32_t k = lo; k < hi; k++) {
        const uint32_t j = cols[k];
        if (y[j] < 0) final_j = static_cast<int32_t>(j);
      }
    }
    if (final_j == -1) {
      final_j = LapScanDense(n, cost, &lo, &hi, d.get(), cols.get(), pred, y, v);
    }
  }
  const float mind = d[cols[lo]];
  // Only columns settled before the final distance change price: at distance 1 with a final 3, the
  // price falls by 2. This keeps reduced costs consistent for the next search.
  for (uint32_t k = 0; k < n_ready; k++) {
    const uint32_t j = cols[k];
    v[j] += d[j] - mind;
  }
  return final_j;
}

int32_t lapjv_internal(uint32_t n, float** cost, int32_t* x, int32_t* y) {
  LapArray<uint32_t> free_rows = LapAlloc<uint32_t>(n);
  LapArray<float> v = LapAlloc<float>(n);
  LapArray<int32_t> pred = LapAlloc<int32_t>(n);
  if (!free_rows || !v || !pred) return -1;
  int ret = _ccrrt_dense(n, cost, free_rows.get(), x, y, v.get());
  if (ret < 0) return -1;
  int i = 0;
  while (ret > 0 && i < 2) {
    ret = LapArrDense(n, cost, static_cast<uint32_t>(ret), free_rows.get(), x, y, v.get());
    i++;
  }
  if (ret > 0) {
    for (int k = 0; k < ret; k++) {
      const uint32_t free_i = free_rows[static_cast<size_t>(k)];
      const int32_t j = find_path_dense(n, cost, free_i, y, v.get(), pred.get());
      if (j < 0) return -1;
      LapAugment(static_cast<int32_t>(free_i), j, pred.get(), x, y);
    }
  }
  return 0;
}

// Unmatched rows and columns get -1 when the matrix is extended. The width is taken from the first
// row, so all rows need that length. Both outputs are resized before anything can throw.
float execLapjv(const std::vector<std::vector<float>>& cost, std::vector<int>& rowsol, std::vector<int>& colsol,
                bool extend_cost, float cost_limit, bool return_cost) {
  const size_t n_rows = cost.size();
  const size_t n_cols = n_rows ? cost[0].size() : 0;
  rowsol.resize(n_rows);
  colsol.resize(n_cols);
  if (n_rows != n_cols && !extend_cost) {
    throw std::runtime_error("The `extend_cost` variable should set True");
  }
  if (n_rows == 0) return 0.0f;
  const float largest = std::numeric_limits<float>::max();
  const bool extend = cost_limit < largest || extend_cost;
  // Room for a dummy partner for each row and each column, so even leaving all of them unmatched
  // is a valid assignment.
  const size_t n = extend ? n_rows + n_cols : n_rows;
  std::vector<float> work(n * n);
  if (extend) {
    float fill;
    if (cost_limit < largest) {
      // Leaving a row and a column unmatched costs two fills, which is the limit itself. With
      // limit 0.8 the fill is 0.4, so a pair costing 0.9 loses to two dummies at 0.8.
      fill = cost_limit / 2.0f;
    } else {
      float max_cost = -1.0f;
      for (const auto& row : cost) {
        for (size_t j = 0; j < n_cols; ++j) {
          if (!std::isnan(row[j]) && row[j] > max_cost) max_cost = row[j];
        }
      }
      // With non-negative costs a dummy is dearer than any real pair, so for 2 rows and 3 columns
      // both rows are matched and one column is left over.
      fill = max_cost + 1.0f;
    }
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < n; ++j) work[i * n + j] = (i >= n_rows && j >= n_cols) ? 0.0f : fill;
    }
  }
  for (size_t i = 0; i < n_rows; ++i) {
    for (size_t j = 0; j < n_cols; ++j) work[i * n + j] = cost[i][j];
  }
  std::vector<float*> rows(n);
  // These pointers reach into work, which must not be resized while they are in use.
  for (size_t i = 0; i < n; ++i) rows[i] = &work[i * n];
  std::vector<int32_t> x(n), y(n);
  if (lapjv_internal(static_cast<uint32_t>(n), rows.data(), x.data(), y.data()) != 0) {
    throw std::runtime_error("The result of lapjv_internal() is invalid.");
  }
  float total = 0.0f;
  if (extend) {
    for (size_t i = 0; i < n; ++i) {
      // An index past the real columns is a dummy: with 3 columns, x = 4 becomes -1.
      if (x[i] >= static_cast<int32_t>(n_cols)) x[i] = -1;
      if (y[i] >= static_cast<int32_t>(n_rows)) y[i] = -1;
    }
    for (size_t i = 0; i < n_rows; ++i) rowsol[i] = x[i];
    for (size_t j = 0; j < n_cols; ++j) colsol[j] = y[j];
    if (return_cost) {
      for (size_t i = 0; i < n_rows; ++i) {
        // The total counts real pairs only; the fill paid for unmatched rows is left out.
        if (rowsol[i] != -1) total += rows[i][rowsol[i]];
      }
    }
  } else {
    // Without extension the matrix is square and each row has a real column, so no -1 can occur
    // here.
    for (size_t i = 0; i < n_rows; ++i) rowsol[i] = x[i];
    for (size_t j = 0; j < n_cols; ++j) colsol[j] = y[j];
    if (return_cost) {
      for (size_t i = 0; i < n_rows; ++i) total += rows[i][rowsol[i]];
    }
  }
  return return_cost ? total : 0.0f;
}

}  // namespace mot_frame
}  // namespace vxa
