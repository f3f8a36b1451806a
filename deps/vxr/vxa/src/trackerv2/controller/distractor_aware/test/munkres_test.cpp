#include "trackerv2/controller/distractor_aware/munkres.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tracking_oracle.h"

namespace {

const double kMunkresInf = std::numeric_limits<double>::infinity();

enum class MunkresFill { kUniform, kNegative, kTied, kAllEqual, kSomeInfinite };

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
        case MunkresFill::kSomeInfinite: m(r, c) = u(rng) < 0.25 ? kMunkresInf : u(rng) * 2.0; break;
      }
    }
  }
  return m;
}

// The costs the solver optimises: +inf counts as the largest finite cost + 1.
std::vector<double> Effective(const Eigen::MatrixXd& m) {
  double largest = -kMunkresInf;
  for (Eigen::Index i = 0; i < m.size(); ++i) {
    if (std::isfinite(m.data()[i])) largest = std::max(largest, m.data()[i]);
  }
  std::vector<double> v;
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
void PrintTo(const MunkresCase& c, std::ostream* os) { *os << c.name; }

class MunkresOracle : public ::testing::TestWithParam<MunkresCase> {};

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
    EXPECT_EQ(CheckMarks(out), std::min(c.rows, c.cols));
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
  ASSERT_EQ(best.size(), costs.size()) << "oracle failed";
  for (size_t k = 0; k < costs.size(); ++k) {
    EXPECT_NEAR(totals[k], best[k].first, 1e-9 * std::max(1.0, std::fabs(best[k].first))) << "seed " << k + 1;
  }
}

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

TEST(Munkres, FixedCases) {
  struct MunkresCase {
    Eigen::MatrixXd cost, expect;
  } cases[] = {
      {MunkresRows({{5.0}}), MunkresRows({{0}})},
      {MunkresRows({{0.9, 0.1, 0.5}, {0.2, 0.8, 0.4}}), MunkresRows({{-1, 0, -1}, {0, -1, -1}})},
      {MunkresRows({{0.9, 0.1}, {0.2, 0.8}, {0.5, 0.4}}), MunkresRows({{-1, 0}, {0, -1}, {-1, -1}})},
      {MunkresRows({{kMunkresInf, 1}, {2, 3}}), MunkresRows({{-1, 0}, {0, -1}})},
      {MunkresRows({{kMunkresInf, kMunkresInf}, {kMunkresInf, kMunkresInf}}), MunkresRows({{0, -1}, {-1, 0}})},
      // Ties follow the scan order: row i takes column i.
      {MunkresRows({{2, 2, 2, 2}, {2, 2, 2, 2}, {2, 2, 2, 2}}), MunkresRows({{0, -1, -1, -1}, {-1, 0, -1, -1}, {-1, -1, 0, -1}})},
      {MunkresRows({{1, 1}, {1, 1}, {1, 1}}), MunkresRows({{0, -1}, {-1, 0}, {-1, -1}})},
  };
  for (const MunkresCase& c : cases) {
    Eigen::MatrixXd m = c.cost;
    vxa::Munkres().Solve(m);
    EXPECT_EQ(m, c.expect) << "cost\n" << c.cost << "\ngot\n" << m;
  }
}

}  // namespace
