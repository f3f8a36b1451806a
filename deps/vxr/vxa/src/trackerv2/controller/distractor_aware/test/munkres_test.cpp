/*
 * Exercises the in-place assignment solver vxa::Munkres, whose Solve replaces a cost table with
 * marks: 0 for a chosen cell, -1 for the others. Seeded random tables are judged by their total
 * cost against an external optimum, since several assignments can be equally cheap. Small
 * handwritten tables and the output of a Python script then pin down the exact cells, ties
 * included. Because Solve overwrites its argument, each test keeps the costs apart from the table
 * it passes in.
 */
#include "trackerv2/controller/distractor_aware/munkres.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tracking_oracle.h"

namespace {

const double kMunkresInf = std::numeric_limits<double>::infinity();

enum class MunkresFill { kUniform, kNegative, kTied, kAllEqual, kSomeInfinite };

// Fully determined by its arguments, so a failing seed can be replayed. The tied fill draws from
// 0, 0.25, 0.5 and 0.75, which doubles hold exactly, so equal costs compare equal; the negative
// fill spans -3 to 1.
Eigen::MatrixXd MakeMunkresCost(int rows, int cols, MunkresFill fill, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<int> small(0, 3);
  Eigen::MatrixXd m(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      switch (fill) {
        case MunkresFill::kUniform: m(r, c) = u(rng); break;
        case MunkresFill::kNegative: m(r, c) = u(rng) * 4.0 - 3.0; break;
        case MunkresFill::kTied: m(r, c) = small(rng) * 0.25; break;
        case MunkresFill::kAllEqual: m(r, c) = 0.7; break;
        // A finite cell draws twice and an infinite one once, so changing this expression shifts
        // the values of all later cells for the same seed.
        case MunkresFill::kSomeInfinite: m(r, c) = u(rng) < 0.25 ? kMunkresInf : u(rng) * 2.0; break;
      }
    }
  }
  return m;
}

// The costs the solver optimises: +inf counts as the largest finite cost + 1.
std::vector<double> Effective(const Eigen::MatrixXd& m) {
  // Starting from -inf rather than 0 keeps the maximum right for tables whose finite entries are
  // all negative.
  double largest = -kMunkresInf;
  for (Eigen::Index i = 0; i < m.size(); ++i) {
    if (std::isfinite(m.data()[i])) largest = std::max(largest, m.data()[i]);
  }
  std::vector<double> v;
  // Eigen stores this matrix by columns, which did not matter for the maximum, but the result must
  // be row by row: callers read cell (r, c) at r * cols + c.
  for (int r = 0; r < m.rows(); ++r) {
    for (int c = 0; c < m.cols(); ++c) v.push_back(std::isfinite(m(r, c)) ? m(r, c) : largest + 1.0);
  }
  return v;
}

// Each row and column holds at most one 0, everything else is -1; the
// number of the chosen cells.
int CheckMarks(const Eigen::MatrixXd& out) {
  int chosen = 0;
  for (int r = 0; r < out.rows(); ++r) {
    for (int c = 0; c < out.cols(); ++c) {
      // Only the EXPECT forms work here, because googletest's fatal ASSERT macros need a function
      // returning void.
      EXPECT_TRUE(out(r, c) == 0.0 || out(r, c) == -1.0) << r << "," << c;
      chosen += out(r, c) == 0.0;
    }
    EXPECT_LE((out.row(r).array() == 0.0).count(), 1) << "row " << r;
  }
  for (int c = 0; c < out.cols(); ++c) EXPECT_LE((out.col(c).array() == 0.0).count(), 1) << "col " << c;
  return chosen;
}

struct MunkresCase {
  const char* name;
  int rows, cols;
  MunkresFill fill;
};
// googletest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const MunkresCase& c, std::ostream* os) { *os << c.name; }

class MunkresOracle : public ::testing::TestWithParam<MunkresCase> {};

// The totals are compared, not the cells, so any cheapest assignment passes. All four tables of a
// case are collected first and handed to the oracle in one call.
TEST_P(MunkresOracle, TotalCostIsScipysOptimum) {
  const MunkresCase& c = GetParam();
  std::vector<std::vector<double>> costs;
  std::vector<double> totals;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    const Eigen::MatrixXd cost = MakeMunkresCost(c.rows, c.cols, c.fill, seed * 17 + c.cols);
    Eigen::MatrixXd out = cost;
    vxa::Munkres().Solve(out);
    ASSERT_EQ(out.rows(), c.rows);
    ASSERT_EQ(out.cols(), c.cols);
    // The smaller side must be fully matched: a 9 x 4 table needs exactly 4 chosen cells. Without
    // this count, an assignment that left rows out could look cheap.
    EXPECT_EQ(CheckMarks(out), std::min(c.rows, c.cols));
    // Infinite cells are priced as the solver prices them, so a total that has to include one
    // stays finite and comparable.
    const std::vector<double> eff = Effective(cost);
    double total = 0;
    for (int r = 0; r < c.rows; ++r) {
      for (int k = 0; k < c.cols; ++k) {
        if (out(r, k) == 0.0) total += eff[r * c.cols + k];
      }
    }
    costs.push_back(eff);
    totals.push_back(total);
  }
  const auto best = trackoracle::LsaOptima(costs, c.rows, c.cols);
  // The loop below indexes best by table, so a short answer has to stop the test here.
  ASSERT_EQ(best.size(), costs.size()) << "oracle failed";
  for (size_t k = 0; k < costs.size(); ++k) {
    // The tolerance is relative for optima above 1 in size and a flat 1e-9 below that, so an
    // optimum near 0 does not demand exact equality.
    EXPECT_NEAR(totals[k], best[k].first, 1e-9 * std::max(1.0, std::fabs(best[k].first))) << "seed " << k + 1;
  }
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tables, MunkresOracle,
                         ::testing::Values(MunkresCase{"square", 6, 6, MunkresFill::kUniform}, MunkresCase{"square_large", 30, 30, MunkresFill::kUniform},
                                           MunkresCase{"wide", 3, 8, MunkresFill::kUniform}, MunkresCase{"tall", 9, 4, MunkresFill::kUniform},
                                           MunkresCase{"negative", 6, 6, MunkresFill::kNegative},
                                           MunkresCase{"negative_wide", 4, 7, MunkresFill::kNegative},
                                           MunkresCase{"negative_tall", 7, 3, MunkresFill::kNegative}, MunkresCase{"tied", 8, 8, MunkresFill::kTied},
                                           MunkresCase{"tied_wide", 5, 9, MunkresFill::kTied},
                                           MunkresCase{"all_equal", 6, 4, MunkresFill::kAllEqual},
                                           MunkresCase{"infinite", 7, 7, MunkresFill::kSomeInfinite},
                                           MunkresCase{"infinite_tall", 8, 5, MunkresFill::kSomeInfinite}),
                         [](const ::testing::TestParamInfo<MunkresCase>& info) { return std::string(info.param.name); });

// The width comes from the first row, so there must be at least one row and none may be longer
// than the first. Empty tables are therefore built directly with Eigen in the cases below.
Eigen::MatrixXd MunkresRows(std::initializer_list<std::initializer_list<double>> rows) {
  Eigen::MatrixXd m(rows.size(), rows.begin()->size());
  int r = 0;
  for (const auto& row : rows) {
    int c = 0;
    for (double v : row) m(r, c++) = v;
    ++r;
  }
  return m;
}

// Marks are compared cell by cell. In the 2 x 3 case the cheapest pair is 0.1 + 0.2 = 0.3, so row
// 0 takes column 1 and row 1 column 0. With one +inf beside 1, 2 and 3, it counts as 4, and 1 + 2
// beats 4 + 3.
TEST(Munkres, FixedCases) {
  struct MunkresCase {
    Eigen::MatrixXd cost, expect;
  } cases[] = {
      {MunkresRows({{5.0}}), MunkresRows({{0}})},
      {MunkresRows({{0.9, 0.1, 0.5}, {0.2, 0.8, 0.4}}), MunkresRows({{-1, 0, -1}, {0, -1, -1}})},
      {MunkresRows({{0.9, 0.1}, {0.2, 0.8}, {0.5, 0.4}}), MunkresRows({{-1, 0}, {0, -1}, {-1, -1}})},
      {MunkresRows({{kMunkresInf, 1}, {2, 3}}), MunkresRows({{-1, 0}, {0, -1}})},
      {MunkresRows({{kMunkresInf, kMunkresInf}, {kMunkresInf, kMunkresInf}}), MunkresRows({{0, -1}, {-1, 0}})},
      // The largest finite entry (3) lies in the first column: +inf and the
      // padding column count 4, so row 2 is worth its 3 and row 1 stays
      // alone; counting +inf as 3 would tie and give row 0 its +inf instead.
      {MunkresRows({{kMunkresInf, 0}, {kMunkresInf, 0}, {3, 2}}), MunkresRows({{-1, 0}, {-1, -1}, {0, -1}})},
      // Several rounds of priming and augmenting; after each round every
      // prime is erased, those of row 0 too.
      {MunkresRows({{3, 2, 0.5, 0.5}, {2, 1, 2, 1}, {1, 1, 0.5, 0.5}, {0.5, 1, 0.5, 0}, {3, 0.5, 0, 1}}),
       MunkresRows({{-1, -1, -1, 0}, {-1, -1, -1, -1}, {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, 0, -1}})},
      // Ties follow the scan order: row i takes column i.
      {MunkresRows({{2, 2, 2, 2}, {2, 2, 2, 2}, {2, 2, 2, 2}}), MunkresRows({{0, -1, -1, -1}, {-1, 0, -1, -1}, {-1, -1, 0, -1}})},
      {MunkresRows({{1, 1}, {1, 1}, {1, 1}}), MunkresRows({{0, -1}, {-1, 0}, {-1, -1}})},
      // No track or no detection: nothing to pair, the table stays as it came.
      {Eigen::MatrixXd(0, 3), Eigen::MatrixXd(0, 3)},
      {Eigen::MatrixXd(2, 0), Eigen::MatrixXd(2, 0)},
  };
  for (const MunkresCase& c : cases) {
    Eigen::MatrixXd m = c.cost;
    vxa::Munkres().Solve(m);
    EXPECT_EQ(m, c.expect) << "cost\n" << c.cost << "\ngot\n" << m;
  }
}

// Tables of a few values have many equally cheap assignments; the scan
// orders, the reduction order of each shape and the squaring decide which
// one comes out. A step-by-step transcription of the solver in Python says
// which, table by table.
TEST(Munkres, TiedTablesGetTheAssignmentOfTheStepByStepSolver) {
  const MunkresCase shapes[] = {{"tied", 6, 6, MunkresFill::kTied},          {"tied_large", 12, 12, MunkresFill::kTied},
                                {"tied_wide", 4, 8, MunkresFill::kTied},     {"tied_tall", 8, 3, MunkresFill::kTied},
                                {"infinite", 6, 6, MunkresFill::kSomeInfinite},
                                {"infinite_wide", 4, 7, MunkresFill::kSomeInfinite},
                                {"negative_tall", 7, 4, MunkresFill::kNegative},
                                {"all_equal_tall", 5, 3, MunkresFill::kAllEqual}};
  for (const MunkresCase& c : shapes) {
    SCOPED_TRACE(c.name);
    constexpr unsigned kTables = 30;
    std::vector<Eigen::MatrixXd> tables;
    std::vector<double> flat;
    for (unsigned k = 0; k < kTables; ++k) {
      tables.push_back(MakeMunkresCost(c.rows, c.cols, c.fill, 500 + k * 11 + static_cast<unsigned>(c.rows)));
      // Tables lie end to end, each row by row; the script's answer is read back in the same
      // layout.
      for (int r = 0; r < c.rows; ++r) {
        for (int q = 0; q < c.cols; ++q) flat.push_back(tables.back()(r, q));
      }
    }
    trackoracle::OracleDir dir;
    dir.Write("cost.f64", flat);
    {
      // The inner scope closes the stream, which flushes the file before the script is started.
      std::ofstream f(dir.path() + "/args.json");
      f << "{\"rows\": " << c.rows << ", \"cols\": " << c.cols << "}";
    }
    // The single quotes keep a directory path containing spaces together as one shell argument.
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxa/src/trackerv2/controller/distractor_aware/test/munkres_oracle.py '" +
                            dir.path() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<double> want = dir.ReadDoubles("out.f64");
    const size_t per = static_cast<size_t>(c.rows * c.cols);
    ASSERT_EQ(want.size(), per * kTables);
    for (size_t k = 0; k < tables.size(); ++k) {
      Eigen::MatrixXd m = tables[k];
      vxa::Munkres().Solve(m);
      Eigen::MatrixXd expect(c.rows, c.cols);
      for (int r = 0; r < c.rows; ++r) {
        // For 4 x 8 tables per is 32, so cell (1, 3) of table 2 is at 2 * 32 + 1 * 8 + 3 = 75.
        for (int q = 0; q < c.cols; ++q) expect(r, q) = want[k * per + static_cast<size_t>(r * c.cols + q)];
      }
      EXPECT_EQ(m, expect) << "table " << k << "\ncost\n" << tables[k];
    }
  }
}

}  // namespace
