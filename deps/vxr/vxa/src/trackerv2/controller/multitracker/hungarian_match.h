#pragma once

#include <vector>

namespace vxa {

// Minimum-cost one-to-one assignment between the rows and the columns of a
// rectangular cost matrix (Munkres' method extended to rectangles). With
// fewer rows than columns every row gets a column; with more rows every
// column is used once and the remaining rows stay unassigned. Every search
// takes the lowest index first, which settles ties between equally good
// assignments. The object keeps nothing between calls.
class HungarianAlgorithm {
 public:
  // `costs`: rows of floats; the first row's length is the column count and
  // only that many elements of each row are read. `assignment` is replaced
  // by one entry per row: its column, or -1. Returns the total cost of the
  // assigned pairs, from the given costs. Negative costs are solved as well
  // (with one warning each). Matrices that cannot be solved (a row shorter
  // than the first, a value that is not finite, more cells than an int
  // counts) are refused with an error: every row -1 and cost 0.
  float Solve(const std::vector<std::vector<float>>& costs, std::vector<int>& assignment);

  // The solve on a column-major array of rows x cols costs (row r, column c
  // at r + rows * c); fills `assignment` (rows entries) and `cost`.
  void AssignmentOptimal(int* assignment, float* cost, const float* dist, int rows, int cols);

  // The priming and adjusting loop from a covered start, to the end of the
  // solve; fills `assignment` once every line holds a star.
  void Step3(int* assignment, float* matrix, bool* star, bool* new_star, bool* prime, bool* covered_cols,
             bool* covered_rows, int rows, int cols, int min_dim);
  // Augments along the path that starts at the primed zero (row, col), then
  // goes on as Step3 until the solve ends.
  void Step4(int* assignment, float* matrix, bool* star, bool* new_star, bool* prime, bool* covered_cols,
             bool* covered_rows, int rows, int cols, int min_dim, int row, int col);

 private:
  // The augmenting path with covers renewed; true when the assignment is
  // complete (and then built).
  bool Augment(int* assignment, bool* star, bool* new_star, bool* prime, bool* covered_cols, bool* covered_rows,
               int rows, int cols, int min_dim, int row, int col);
  static void BuildAssignment(int* assignment, const bool* star, int rows, int cols);
};

}  // namespace vxa
