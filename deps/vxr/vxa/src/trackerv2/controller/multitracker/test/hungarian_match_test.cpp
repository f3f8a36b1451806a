// Rectangular Hungarian assignment: random tables of every shape against
// scipy's linear_sum_assignment, the lowest-index choice between equally
// good assignments, negative costs, and the matrices it refuses.

#include "trackerv2/controller/multitracker/hungarian_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "llog/log_capture.h"
#include "tracking_oracle.h"
#include "util/vxa_log.h"

namespace {

using Matrix = std::vector<std::vector<float>>;

struct ShapeCase {
  const char* name;
  int rows, cols;
  float lo, hi;   // values drawn from [lo, hi]
  bool integers;  // whole values: many ties
};

class HungarianShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(HungarianShapes, TotalIsScipysOptimumAndPairsAreOneToOne) {
  const ShapeCase& c = GetParam();
  const int32_t level = vxa::GetLogLevel();
  vxa::SetLogLevel(vxa::kVxaLogError);  // negative tables warn per cell
  std::mt19937 rng(static_cast<unsigned>(c.rows * 31 + c.cols));
  std::uniform_real_distribution<float> u(c.lo, c.hi);
  constexpr int kTables = 24;
  std::vector<Matrix> tables;
  std::vector<std::vector<double>> flat;
  for (int k = 0; k < kTables; ++k) {
    Matrix m(static_cast<size_t>(c.rows), std::vector<float>(static_cast<size_t>(c.cols)));
    std::vector<double> f;
    for (auto& row : m) {
      for (float& v : row) {
        v = c.integers ? std::round(u(rng)) : u(rng);
        f.push_back(v);
      }
    }
    tables.push_back(m);
    flat.push_back(f);
  }
  const auto optima = trackoracle::LsaOptima(flat, c.rows, c.cols);
  ASSERT_EQ(optima.size(), tables.size()) << "scipy oracle failed";
  for (size_t k = 0; k < tables.size(); ++k) {
    std::vector<int> assignment{7, 7, 7};
    vxa::HungarianAlgorithm solver;
    const float cost = solver.Solve(tables[k], assignment);
    ASSERT_EQ(assignment.size(), static_cast<size_t>(c.rows));
    std::set<int> used;
    double sum = 0.0;
    for (size_t r = 0; r < assignment.size(); ++r) {
      const int col = assignment[r];
      if (col < 0) continue;
      ASSERT_LT(col, c.cols);
      EXPECT_TRUE(used.insert(col).second) << "column " << col << " used twice in table " << k;
      sum += tables[k][r][static_cast<size_t>(col)];
    }
    EXPECT_EQ(static_cast<int>(used.size()), optima[k].second) << "table " << k;
    const double tol = 1e-5 * std::max(1.0, std::fabs(optima[k].first)) * c.rows;
    EXPECT_NEAR(sum, optima[k].first, tol) << c.name << " table " << k;
    EXPECT_NEAR(cost, optima[k].first, tol) << c.name << " table " << k;
  }
  vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(level));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, HungarianShapes,
    ::testing::Values(ShapeCase{"square", 6, 6, 0.0f, 1.0f, false}, ShapeCase{"wide", 3, 8, 0.0f, 1.0f, false},
                      ShapeCase{"tall", 8, 3, 0.0f, 1.0f, false}, ShapeCase{"ties", 7, 7, 0.0f, 3.0f, true},
                      ShapeCase{"ties_wide", 4, 9, 0.0f, 2.0f, true}, ShapeCase{"ties_tall", 9, 4, 0.0f, 2.0f, true},
                      ShapeCase{"large_values", 6, 5, 1e5f, 1e6f, true},
                      ShapeCase{"negative", 5, 6, -10.0f, 10.0f, false}, ShapeCase{"one_row", 1, 9, 0.0f, 5.0f, false},
                      ShapeCase{"one_column", 9, 1, 0.0f, 5.0f, false},
                      ShapeCase{"tracks_by_boxes", 12, 15, 0.0f, 1.0f, false},
                      ShapeCase{"crowd", 40, 55, 0.0f, 1.0f, false}),
    [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

struct ExactCase {
  const char* name;
  Matrix costs;
  std::vector<int> assignment;
  float cost;
};

// Among equally good assignments the lowest indexes win; these are the
// choices the trackers' pairings depend on.
TEST(HungarianAlgorithm, ChoosesTheLowestIndexesAmongEqualAssignments) {
  const std::vector<ExactCase> cases = {
      {"no rows", {}, {}, 0.0f},
      {"rows without columns", {{}, {}, {}}, {-1, -1, -1}, 0.0f},
      {"equal rows", {{1, 2, 3}, {1, 2, 3}}, {1, 0}, 3.0f},
      {"two equal pairs", {{5, 5}, {5, 5}}, {0, 1}, 10.0f},
      {"three rows, two columns", {{5, 5}, {5, 5}, {5, 5}}, {0, 1, -1}, 10.0f},
      {"one column", {{0.5f}, {0.2f}, {0.9f}}, {-1, 0, -1}, 0.2f},
      {"tall with a free row", {{1, 2}, {2, 1}, {0, 0}}, {0, -1, 1}, 1.0f},
      {"square", {{4, 1, 3}, {2, 0, 5}, {3, 2, 2}}, {1, 0, 2}, 5.0f},
      {"longer rows than the first", {{4, 1}, {2, 0, -100}, {5, 3, -100}}, {1, 0, -1}, 3.0f},
      // A cost within the zero tolerance of its row's minimum ties with it,
      // so the lower column wins although the other pairing is cheaper.
      {"below the zero tolerance", {{0.1f + 5e-8f, 0.1f}, {0.1f, 0.1f}}, {0, 1}, 0.20000005f},
  };
  for (const ExactCase& c : cases) {
    std::vector<int> assignment{3};
    vxa::HungarianAlgorithm solver;
    const float cost = solver.Solve(c.costs, assignment);
    EXPECT_EQ(assignment, c.assignment) << c.name;
    EXPECT_FLOAT_EQ(cost, c.cost) << c.name;
  }
}

// Tables of a few whole values have many equally cheap assignments; the
// lowest-index rule of every search picks one of them. A step-by-step
// numpy transcription of the assignment steps says which, table by table.
// Tables of tenths moved by a few multiples of 3e-8 leave residues below
// the zero tolerance after the reductions, which the shifts must carry.
TEST(HungarianAlgorithm, TiedTablesGetTheAssignmentOfTheStepByStepRule) {
  struct TieCase {
    int rows, cols, lo, hi;
    bool jitter;
  } shapes[] = {{5, 5, 0, 3, false}, {3, 7, 0, 2, false}, {7, 3, 0, 2, false}, {6, 8, 0, 3, false},
                {8, 6, 0, 3, false}, {1, 6, 0, 1, false}, {6, 1, 0, 1, false}, {9, 9, 0, 4, false},
                {4, 6, -2, 2, false}, {7, 4, -2, 2, false}, {5, 5, 0, 2, true}, {5, 4, 0, 2, true},
                {4, 6, 0, 2, true},  {6, 6, 0, 2, true}};
  const int32_t level = vxa::GetLogLevel();
  vxa::SetLogLevel(vxa::kVxaLogError);  // negative tables warn per cell
  for (const TieCase& c : shapes) {
    SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.cols << " of " << c.lo << " .. " << c.hi);
    std::mt19937 rng(static_cast<unsigned>(c.rows * 13 + c.cols * 5 + c.lo));
    std::uniform_int_distribution<int> u(c.lo, c.hi), nudge(0, 3);
    const int kTables = c.jitter ? 200 : 40;
    std::vector<Matrix> tables;
    std::vector<double> flat;
    for (int k = 0; k < kTables; ++k) {
      Matrix m(static_cast<size_t>(c.rows), std::vector<float>(static_cast<size_t>(c.cols)));
      for (auto& row : m) {
        for (float& v : row) {
          v = c.jitter ? static_cast<float>(0.1 * u(rng) + 0.1 + 3e-8 * nudge(rng)) : static_cast<float>(u(rng));
          flat.push_back(v);
        }
      }
      tables.push_back(m);
    }
    trackoracle::OracleDir dir;
    dir.Write("cost.f64", flat);
    {
      std::ofstream f(dir.path() + "/args.json");
      f << "{\"rows\": " << c.rows << ", \"cols\": " << c.cols << "}";
    }
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxa/src/trackerv2/controller/multitracker/test/hungarian_oracle.py '" +
                            dir.path() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<double> want = dir.ReadDoubles("out.f64");
    const size_t per = static_cast<size_t>(c.rows) + 1;
    ASSERT_EQ(want.size(), per * static_cast<size_t>(kTables));
    for (size_t k = 0; k < tables.size(); ++k) {
      std::vector<int> assignment;
      vxa::HungarianAlgorithm solver;
      const float cost = solver.Solve(tables[k], assignment);
      const std::vector<int> expected(want.begin() + static_cast<std::ptrdiff_t>(k * per),
                                      want.begin() + static_cast<std::ptrdiff_t>(k * per + c.rows));
      EXPECT_EQ(assignment, expected) << "table " << k;
      EXPECT_EQ(cost, static_cast<float>(want[k * per + c.rows])) << "table " << k;
    }
  }
  vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(level));
}

TEST(HungarianAlgorithm, NegativeCostsWarnOncePerCellAndStillSolve) {
  const int32_t level = vxa::GetLogLevel();
  vxa::SetLogLevel(vxa::kVxaLogWarning);
  crv::testing::LogCapture log;
  std::vector<int> assignment;
  vxa::HungarianAlgorithm solver;
  // A cost of 0 is not negative and makes no warning.
  const float cost = solver.Solve({{-1, 2, 0}, {3, -4, 0}}, assignment);
  vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(level));
  EXPECT_EQ(assignment, (std::vector<int>{0, 1}));
  EXPECT_FLOAT_EQ(cost, -5.0f);
  const std::string text = log.Text();
  const std::string warning = "HungarianAlgorithm::assignmentoptimal: all matrix elements have  to be non-negative";
  size_t count = 0;
  for (size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << text;
}

// A short row would be read past its end and a value that is not a number
// never reaches a zero: both are refused rather than solved.
TEST(HungarianAlgorithm, RefusesShortRowsAndValuesThatAreNotFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::pair<const char*, Matrix>> cases = {
      {"short row", {{1, 2, 3}, {1, 2}}},
      {"infinity", {{1, inf}, {2, 1}}},
      {"minus infinity", {{1, 2}, {-inf, 1}}},
      {"not a number", {{nan, 2}, {2, 1}}},
  };
  const int32_t level = vxa::GetLogLevel();
  vxa::SetLogLevel(vxa::kVxaLogError);
  for (const auto& c : cases) {
    crv::testing::LogCapture log;
    std::vector<int> assignment{5, 5, 5};
    vxa::HungarianAlgorithm solver;
    EXPECT_EQ(solver.Solve(c.second, assignment), 0.0f) << c.first;
    EXPECT_EQ(assignment, (std::vector<int>{-1, -1})) << c.first;
    EXPECT_TRUE(log.ContainsError("HungarianAlgorithm")) << c.first;
  }
  vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(level));
}

}  // namespace
