#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace vxa {
namespace mot_frame {

// Dense linear assignment by shortest augmenting paths (Jonker-Volgenant)
// on an n x n single-precision cost matrix given as n row pointers.

// Column reduction and reduction transfer; the number of free rows left,
// -1 when working memory cannot be had.
int32_t _ccrrt_dense(uint32_t n, float** cost, uint32_t* free_rows, int32_t* x, int32_t* y, float* v);
// The free column that ends the shortest augmenting path from start_i.
int32_t find_path_dense(uint32_t n, float** cost, uint32_t start_i, int32_t* y, float* v, int32_t* pred);
// x[i]: column of row i, y[j]: row of column j. 0, or -1 without memory.
int32_t lapjv_internal(uint32_t n, float** cost, int32_t* x, int32_t* y);

// Simulation hook for tests: once `refused` is above 0, the working arrays
// after the next `granted` ones cannot be had, `refused` of them in a row,
// as on a machine out of memory. Both count down as arrays are asked for.
struct LapAllocHooks {
  std::atomic<int64_t> granted{0};
  std::atomic<int64_t> refused{0};
  void Reset() {
    refused = 0;
    granted = 0;
  }
};
LapAllocHooks& lap_alloc_hooks();

// Rows are paired with columns at the smallest summed cost. A rectangular
// matrix needs extend_cost; with the extension a pair costing more than
// cost_limit is never chosen (each side left alone costs cost_limit / 2).
// rowsol[i] = column of row i or -1, colsol[j] = row of column j or -1.
// Returns the summed cost of the pairs when return_cost, else 0. Throws
// std::runtime_error for a rectangular matrix without extend_cost and
// when the solver fails.
float execLapjv(const std::vector<std::vector<float>>& cost, std::vector<int>& rowsol, std::vector<int>& colsol,
                bool extend_cost, float cost_limit, bool return_cost);

}  // namespace mot_frame
}  // namespace vxa
