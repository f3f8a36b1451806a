#include "trackerv2/motframe/controller/lapjv.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "tracking_oracle.h"

namespace {

using vxa::mot_frame::execLapjv;
using Matrix = std::vector<std::vector<float>>;

const float kInf = std::numeric_limits<float>::infinity();

enum class Fill { kUniform, kNegative, kTiedSmallInts, kAllEqual, kSomeInfinite, kNarrow };

Matrix MakeCost(int rows, int cols, Fill fill, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::uniform_int_distribution<int> small(0, 2);
  Matrix m(rows, std::vector<float>(cols));
  for (auto& row : m) {
    for (float& c : row) {
      switch (fill) {
        case Fill::kUniform: c = u(rng) * 10.0f; break;
        case Fill::kNegative: c = u(rng) * 10.0f - 5.0f; break;
        case Fill::kTiedSmallInts: c = static_cast<float>(small(rng)); break;
        case Fill::kAllEqual: c = 0.25f; break;
        case Fill::kSomeInfinite: c = u(rng) < 0.3f ? kInf : u(rng) * 4.0f; break;
        // Every cost near the dearest one and below 2: pairs are worth
        // taking only because the dummy cost is the dearest cost plus one.
        case Fill::kNarrow: c = 1.8f + u(rng) * 0.1f; break;
      }
    }
  }
  return m;
}

std::vector<double> RowMajor(const Matrix& m) {
  std::vector<double> v;
  for (const auto& row : m) v.insert(v.end(), row.begin(), row.end());
  return v;
}

// rowsol and colsol describe one matching and agree with each other.
void ExpectConsistent(const std::vector<int>& rowsol, const std::vector<int>& colsol) {
  int paired = 0;
  for (size_t i = 0; i < rowsol.size(); ++i) {
    if (rowsol[i] < 0) continue;
    ++paired;
    ASSERT_LT(rowsol[i], static_cast<int>(colsol.size()));
    EXPECT_EQ(colsol[rowsol[i]], static_cast<int>(i));
  }
  int col_paired = 0;
  for (int r : colsol) col_paired += r >= 0;
  EXPECT_EQ(paired, col_paired);
}

struct Case {
  const char* name;
  int rows, cols;
  Fill fill;
  bool extend;
  float limit;  // FLT_MAX: no limit
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LapjvOracle : public ::testing::TestWithParam<Case> {};

// The total of the chosen pairs (plus limit / 2 for every row and column
// left alone, when there is a limit) is scipy's optimum.
TEST_P(LapjvOracle, TotalCostIsScipysOptimum) {
  const Case& c = GetParam();
  const bool limited = c.limit < FLT_MAX;
  std::vector<std::vector<double>> costs;
  std::vector<double> ours;
  std::vector<int> ours_pairs;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    const Matrix cost = MakeCost(c.rows, c.cols, c.fill, seed * 31 + c.rows);
    std::vector<int> rowsol, colsol;
    const float result = execLapjv(cost, rowsol, colsol, c.extend, c.limit, true);
    ASSERT_EQ(rowsol.size(), static_cast<size_t>(c.rows));
    ASSERT_EQ(colsol.size(), static_cast<size_t>(c.cols));
    ExpectConsistent(rowsol, colsol);
    double real = 0;
    int pairs = 0;
    for (int i = 0; i < c.rows; ++i) {
      if (rowsol[i] < 0) continue;
      real += cost[i][rowsol[i]];
      ++pairs;
      if (limited) {
        EXPECT_LE(cost[i][rowsol[i]], c.limit);
      }
    }
    EXPECT_NEAR(result, real, 1e-4 * std::max(1.0, std::fabs(real)));
    costs.push_back(RowMajor(cost));
    ours.push_back(real + (limited ? (c.rows - pairs + c.cols - pairs) * (c.limit / 2.0) : 0.0));
    ours_pairs.push_back(pairs);
  }
  const auto best = trackoracle::LsaOptima(costs, c.rows, c.cols,
                                           limited ? c.limit : std::numeric_limits<double>::infinity());
  ASSERT_EQ(best.size(), costs.size()) << "oracle failed";
  for (size_t k = 0; k < costs.size(); ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_NEAR(ours[k], best[k].first, 1e-4 * std::max(1.0, std::fabs(best[k].first)));
    if (!limited) {
      EXPECT_EQ(ours_pairs[k], std::min(c.rows, c.cols));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, LapjvOracle,
    ::testing::Values(Case{"square", 6, 6, Fill::kUniform, false, FLT_MAX},
                      Case{"square_large", 40, 40, Fill::kUniform, false, FLT_MAX},
                      Case{"square_extended", 8, 8, Fill::kUniform, true, FLT_MAX},
                      Case{"wide", 4, 7, Fill::kUniform, true, FLT_MAX},
                      Case{"tall", 9, 3, Fill::kUniform, true, FLT_MAX},
                      Case{"negative", 7, 7, Fill::kNegative, false, FLT_MAX},
                      Case{"negative_wide", 5, 8, Fill::kNegative, true, FLT_MAX},
                      Case{"tied", 9, 9, Fill::kTiedSmallInts, false, FLT_MAX},
                      Case{"tied_tall", 10, 6, Fill::kTiedSmallInts, true, FLT_MAX},
                      Case{"all_equal", 5, 5, Fill::kAllEqual, false, FLT_MAX},
                      Case{"narrow_square_extended", 5, 5, Fill::kNarrow, true, FLT_MAX},
                      Case{"narrow_wide", 4, 6, Fill::kNarrow, true, FLT_MAX},
                      Case{"narrow_tall", 6, 3, Fill::kNarrow, true, FLT_MAX},
                      Case{"limit", 6, 5, Fill::kUniform, true, 5.0f},
                      Case{"limit_tied", 7, 7, Fill::kTiedSmallInts, true, 1.5f},
                      Case{"infinite_limit", 5, 6, Fill::kSomeInfinite, true, 3.0f},
                      Case{"infinite_tall", 12, 4, Fill::kSomeInfinite, true, 2.5f}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Lapjv, FixedCases) {
  std::vector<int> rowsol, colsol;
  EXPECT_EQ(execLapjv({{7.0f}}, rowsol, colsol, false, FLT_MAX, true), 7.0f);
  EXPECT_EQ(rowsol, std::vector<int>{0});

  for (bool extend : {false, true}) {
    EXPECT_EQ(execLapjv({{1, 2}, {2, 1}}, rowsol, colsol, extend, FLT_MAX, true), 2.0f);
    EXPECT_EQ(rowsol, (std::vector<int>{0, 1}));
    EXPECT_EQ(colsol, (std::vector<int>{0, 1}));
  }
  EXPECT_EQ(execLapjv({{1, 2}, {2, 1}}, rowsol, colsol, false, FLT_MAX, false), 0.0f);

  // The association step's limit: a pair dearer than the limit stays apart.
  EXPECT_EQ(execLapjv({{0.02f}}, rowsol, colsol, true, 0.01f, true), 0.0f);
  EXPECT_EQ(rowsol, std::vector<int>{-1});
  EXPECT_EQ(colsol, std::vector<int>{-1});
  EXPECT_FLOAT_EQ(execLapjv({{0.005f}}, rowsol, colsol, true, 0.01f, true), 0.005f);
  EXPECT_EQ(rowsol, std::vector<int>{0});

  EXPECT_EQ(execLapjv({}, rowsol, colsol, false, FLT_MAX, true), 0.0f);
  EXPECT_TRUE(rowsol.empty());
  EXPECT_TRUE(colsol.empty());
}

// Among equal-cost optima the solver's own order decides. Traced by hand
// through column reduction and the first augmenting row reduction pass:
// column 2 goes to row 0, then row 1 takes it after lowering its price
// (row 0 is freed), row 0 takes column 0, and row 2, tied between columns 0
// and 1, moves to column 1 because column 0 is held.
TEST(Lapjv, TiedOptimaFollowTheRowReductionOrder) {
  std::vector<int> rowsol, colsol;
  const Matrix tied = {{0, 0, 0}, {1, 1, 0}, {2, 2, 1}};
  EXPECT_EQ(execLapjv(tied, rowsol, colsol, false, FLT_MAX, true), 2.0f);
  EXPECT_EQ(rowsol, (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(colsol, (std::vector<int>{0, 2, 1}));
}

// Two-by-two tables whose assignment follows from a corner of the solver,
// with and without the extension:
// - rounding: row 1 is free after column reduction; its cheapest column (1)
//   is held by row 0 and its second (column 0) is dearer by only 0.005, a
//   step the price of column 1 (500000) cannot take in single precision. The
//   price stays, and the row takes its second column instead of freeing row
//   0, though in exact arithmetic that pairing is 0.005 dearer.
// - dear column: no cost of column 0 is below the solver's starting minimum
//   of 1e6, so the column reduction finds no cheapest row for it and leaves
//   it on row 0. Row 1 then starts free and the augmentation gives it column
//   1: scipy's optimum, 5e6 + 2 (the other pairing costs 7e6 + 1).
TEST(Lapjv, TwoByTwoCornersOfTheSolver) {
  struct Corner {
    const char* name;
    Matrix cost;
    float total;
    std::vector<int> rowsol;
  } corners[] = {
      {"rounding", {{0.0f, 500000.0f}, {0.505f, 500000.5f}}, 500000.5f, {1, 0}},
      {"dear column", {{5e6f, 1.0f}, {7e6f, 2.0f}}, 5000002.0f, {0, 1}},
  };
  for (const Corner& c : corners) {
    for (bool extend : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (extend ? ", extended" : ""));
      std::vector<int> rowsol, colsol;
      EXPECT_EQ(execLapjv(c.cost, rowsol, colsol, extend, FLT_MAX, true), c.total);
      EXPECT_EQ(rowsol, c.rowsol);
      // A permutation of two is its own inverse.
      EXPECT_EQ(colsol, c.rowsol);
    }
  }
}

// The same table through the solver's own entry points, with arrays that
// held other values before: column reduction sets every entry it reads.
// Column 1's cheapest row is 0, which then keeps column 1 and gives up
// column 0 (it is the cheapest row of both); row 1 is the one free row.
TEST(Lapjv, TheSolverStartsFromItsOwnValuesWhateverTheArraysHeld) {
  float row0[] = {5e6f, 1.0f};
  float row1[] = {7e6f, 2.0f};
  float* cost[] = {row0, row1};
  uint32_t free_rows[2] = {7, 7};
  int32_t x[2] = {1, 1};
  int32_t y[2] = {1, 1};
  float v[2] = {3.0f, 3.0f};
  ASSERT_EQ(vxa::mot_frame::_ccrrt_dense(2, cost, free_rows, x, y, v), 1);
  EXPECT_EQ(free_rows[0], 1u);
  EXPECT_EQ(x[0], 1);
  EXPECT_EQ(x[1], -1);
  EXPECT_EQ(y[0], -1);
  EXPECT_EQ(y[1], 0);
  EXPECT_EQ(v[0], 1e6f);
  // Row 0 is not unique: no reduction transfer lowers its column's price.
  EXPECT_EQ(v[1], 1.0f);

  int32_t xs[2] = {1, 1};
  int32_t ys[2] = {1, 1};
  ASSERT_EQ(vxa::mot_frame::lapjv_internal(2, cost, xs, ys), 0);
  EXPECT_EQ(xs[0], 0);
  EXPECT_EQ(xs[1], 1);
  EXPECT_EQ(ys[0], 0);
  EXPECT_EQ(ys[1], 1);
}

// Working memory running out at any of the solver's arrays, or at two in a
// row, fails the solve (and execLapjv throws); with every array there the
// same matrix is solved as before.
TEST(Lapjv, AnyWorkingArrayThatCannotBeHadFailsTheSolve) {
  // Costs i * j: the reduction leaves rows free, so the path searches run
  // too; the optimum pairs the rows with the columns in reverse order
  // (the rearrangement inequality), 56 in all.
  const uint32_t n = 8;
  std::vector<float> work(n * n);
  Matrix cost(n, std::vector<float>(n));
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) cost[i][j] = work[i * n + j] = static_cast<float>(i * j);
  std::vector<float*> rows(n);
  for (uint32_t i = 0; i < n; ++i) rows[i] = &work[i * n];
  std::vector<int32_t> x0(n), y0(n);
  ASSERT_EQ(vxa::mot_frame::lapjv_internal(n, rows.data(), x0.data(), y0.data()), 0);
  float total = 0.0f;
  for (uint32_t i = 0; i < n; ++i) total += cost[i][static_cast<size_t>(x0[i])];
  EXPECT_EQ(total, 56.0f);
  vxa::mot_frame::LapAllocHooks& hooks = vxa::mot_frame::lap_alloc_hooks();
  for (const int64_t refused : {1, 2}) {
    int64_t reached_rounds = 0;
    for (int64_t granted = 0; granted < 10000; ++granted) {
      std::vector<int32_t> x(n, 7), y(n, 7);
      hooks.granted = granted;
      hooks.refused = refused;
      const int32_t rc = vxa::mot_frame::lapjv_internal(n, rows.data(), x.data(), y.data());
      const bool reached = hooks.refused.load() < refused;
      hooks.Reset();
      if (!reached) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(x, x0);
        EXPECT_EQ(y, y0);
        break;
      }
      ++reached_rounds;
      EXPECT_EQ(rc, -1) << granted << " granted, " << refused << " refused";
    }
    // Past the three arrays of the solve and the reduction's own: the
    // path searches' arrays were refused too.
    EXPECT_GT(reached_rounds, 5) << refused << " refused";
  }
  std::vector<int> rowsol, colsol;
  hooks.granted = 5;
  hooks.refused = 1;
  EXPECT_THROW(execLapjv(cost, rowsol, colsol, false, std::numeric_limits<float>::max(), true), std::runtime_error);
  hooks.Reset();
  EXPECT_EQ(execLapjv(cost, rowsol, colsol, false, std::numeric_limits<float>::max(), true), 56.0f);
}

TEST(Lapjv, RectangularNeedsTheExtension) {
  std::vector<int> rowsol, colsol;
  const Matrix wide = {{1, 2, 3}, {3, 1, 2}};
  try {
    execLapjv(wide, rowsol, colsol, false, FLT_MAX, true);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The `extend_cost` variable should set True");
  }
  execLapjv(wide, rowsol, colsol, true, FLT_MAX, true);
  EXPECT_EQ(rowsol, (std::vector<int>{0, 1}));
  EXPECT_EQ(colsol, (std::vector<int>{0, 1, -1}));
}

// Equal-cost optima are many in tables of a few whole values; which one the
// solver returns follows from its scan orders, its price updates and its
// row reduction passes. A step-by-step single-precision transcription of
// the solver in Python says which, table by table, for square, extended and
// limited problems; the uniform tables check the same on unique optima.
TEST(Lapjv, AssignmentsAreThoseOfTheStepByStepSolver) {
  struct StepCase {
    const char* name;
    int rows, cols;
    Fill fill;
    bool extend;
    float limit;
  } cases[] = {
      {"tied_square", 7, 7, Fill::kTiedSmallInts, false, FLT_MAX},
      {"tied_square_large", 16, 16, Fill::kTiedSmallInts, false, FLT_MAX},
      {"tied_wide", 5, 9, Fill::kTiedSmallInts, true, FLT_MAX},
      {"tied_tall", 9, 4, Fill::kTiedSmallInts, true, FLT_MAX},
      {"tied_limit", 6, 8, Fill::kTiedSmallInts, true, 1.5f},
      {"all_equal_extended", 4, 6, Fill::kAllEqual, true, FLT_MAX},
      {"uniform_square", 12, 12, Fill::kUniform, false, FLT_MAX},
      {"uniform_limit", 8, 6, Fill::kUniform, true, 6.0f},
      {"negative_wide", 5, 7, Fill::kNegative, true, FLT_MAX},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr unsigned kTables = 30;
    std::vector<Matrix> tables;
    std::vector<double> flat;
    for (unsigned k = 0; k < kTables; ++k) {
      tables.push_back(MakeCost(c.rows, c.cols, c.fill, 1000 + k * 7 + static_cast<unsigned>(c.rows * c.cols)));
      const std::vector<double> f = RowMajor(tables.back());
      flat.insert(flat.end(), f.begin(), f.end());
    }
    trackoracle::OracleDir dir;
    dir.Write("cost.f64", flat);
    {
      std::ofstream f(dir.path() + "/args.json");
      f.precision(9);
      f << "{\"rows\": " << c.rows << ", \"cols\": " << c.cols << ", \"extend\": " << (c.extend ? "true" : "false");
      if (c.limit < FLT_MAX) f << ", \"limit\": " << c.limit;
      f << "}";
    }
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxa/src/trackerv2/motframe/controller/test/lapjv_oracle.py '" + dir.path() +
                            "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<double> want = dir.ReadDoubles("out.f64");
    const size_t per = static_cast<size_t>(c.rows + c.cols + 1);
    ASSERT_EQ(want.size(), per * kTables);
    for (size_t k = 0; k < tables.size(); ++k) {
      std::vector<int> rowsol, colsol;
      const float total = execLapjv(tables[k], rowsol, colsol, c.extend, c.limit, true);
      const auto at = want.begin() + static_cast<std::ptrdiff_t>(k * per);
      EXPECT_EQ(rowsol, std::vector<int>(at, at + c.rows)) << "table " << k;
      EXPECT_EQ(colsol, std::vector<int>(at + c.rows, at + c.rows + c.cols)) << "table " << k;
      EXPECT_EQ(total, static_cast<float>(want[k * per + per - 1])) << "table " << k;
    }
  }
}

}  // namespace
