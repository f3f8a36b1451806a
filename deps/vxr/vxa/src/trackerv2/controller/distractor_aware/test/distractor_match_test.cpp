#include "trackerv2/controller/distractor_aware/distractor_match.h"

#include <gtest/gtest.h>

#include <limits>
#include <opencv2/core.hpp>

namespace {

using Pairs = std::vector<std::pair<int, int>>;
const double kMatchInf = std::numeric_limits<double>::infinity();

Eigen::MatrixXd MatchRows(std::initializer_list<std::initializer_list<double>> rows) {
  Eigen::MatrixXd m(rows.size(), rows.begin()->size());
  int r = 0;
  for (const auto& row : rows) {
    int c = 0;
    for (double v : row) m(r, c++) = v;
    ++r;
  }
  return m;
}

TEST(DistractorMatch, SingleCellAcceptedOrRejectedByTheThreshold) {
  vxa::DistractorMatch below(MatchRows({{0.4}}));
  below.Solve(1.0, 0);
  EXPECT_EQ(below.status_, MatchRows({{1}}));
  EXPECT_EQ(below.matched_col_, 0);
  EXPECT_DOUBLE_EQ(below.matched_cost_, 0.4);
  EXPECT_EQ(below.rejected_col_, -1);
  EXPECT_EQ(below.rejected_cost_, kMatchInf);
  EXPECT_EQ(below.matches_, (Pairs{{0, 0}}));

  vxa::DistractorMatch at(MatchRows({{1.0}}));  // not strictly below: rejected
  at.Solve(1.0, 0);
  EXPECT_EQ(at.status_, MatchRows({{-1}}));
  EXPECT_EQ(at.matched_col_, -1);
  EXPECT_EQ(at.rejected_col_, 0);
  EXPECT_DOUBLE_EQ(at.rejected_cost_, 1.0);
  EXPECT_TRUE(at.matches_.empty());
  EXPECT_EQ(at.GetUnMatchedCols(1), std::vector<int>{0});  // a rejected column counts as unmatched
}

TEST(DistractorMatch, ExaminedRowSeesItsCompetitor) {
  cv::Mat cost = (cv::Mat_<float>(2, 3) << 0.2f, 0.5f, 0.9f, 0.3f, 0.1f, 0.8f);
  vxa::DistractorMatch m(cost);
  m.Solve(1.0, 0);
  EXPECT_EQ(m.status_, MatchRows({{1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(m.matched_col_, 0);
  // Column 1 is row 1's, so row 0's competitor is the detection nobody took.
  EXPECT_EQ(m.candidate_col_, 2);
  EXPECT_NEAR(m.candidate_cost_, 0.9, 1e-7);
  EXPECT_EQ(m.matches_, (Pairs{{0, 0}, {1, 1}}));
  EXPECT_EQ(m.GetUnMatchedCols(99), std::vector<int>{2});
  EXPECT_TRUE(m.HasDuplicateMatch());

  // A detection nobody took, cheaper for row 0 than anything but its match.
  vxa::DistractorMatch dup(MatchRows({{0.2, 0.3, 0.9}, {0.6, 0.9, 0.1}}));
  dup.Solve(1.0, 0);
  EXPECT_EQ(dup.matched_col_, 0);
  EXPECT_EQ(dup.candidate_col_, 1);
  EXPECT_TRUE(dup.HasDuplicateMatch());

  // The same candidate column, but another row's assignment there was
  // rejected: not a free competitor.
  vxa::DistractorMatch rejected(MatchRows({{0.2, 0.3, 0.9}, {0.6, 0.5, 0.9}, {0.7, 2.0, 0.95}}));
  rejected.Solve(1.0, 0);
  rejected.status_ = MatchRows({{1, 0, 0}, {0, 0, 1}, {0, -1, 0}});
  rejected.UpdateStatus(0);
  EXPECT_EQ(rejected.candidate_col_, 1);
  EXPECT_FALSE(rejected.HasDuplicateMatch());
}

TEST(DistractorMatch, EmptyAndUnsolved) {
  vxa::DistractorMatch fresh;
  EXPECT_EQ(fresh.GetUnMatchedCols(4), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(fresh.HasDuplicateMatch());
  EXPECT_EQ(fresh.matched_cost_, kMatchInf);
  EXPECT_EQ(fresh.candidate_col_, -1);

  vxa::DistractorMatch m(MatchRows({{0.1, 0.9}}));
  m.Solve(0.5, 0);
  const Eigen::MatrixXd before = m.status_;
  m.cost_.resize(1, 0);
  m.Solve(0.5, 0);  // no columns: the earlier outcome stays
  EXPECT_EQ(m.status_, before);
  EXPECT_EQ(m.matched_col_, 0);
}

TEST(DistractorMatch, MaskingPinsExistingPairs) {
  vxa::DistractorMatch m(MatchRows({{0.3, 0.2, 0.7}, {0.1, 0.6, 0.4}, {0.5, 0.5, 0.5}}));
  const Eigen::MatrixXd original = m.cost_;
  m.MaskByExistingMatch(Eigen::MatrixXd::Zero(3, 2), 0.0, 9.0);
  EXPECT_EQ(m.cost_, original);

  // Another association accepted track 2 with detection 0 (it knows only
  // the first two detections).
  m.MaskByExistingMatch(MatchRows({{0, 0}, {0, 0}, {1, 0}}), 0.0, 9.0);
  EXPECT_EQ(m.cost_, MatchRows({{9, 0.2, 0.7}, {9, 0.6, 0.4}, {0, 9, 9}}));
  m.Solve(1.0, 2);
  EXPECT_EQ(m.matched_col_, 0);
  EXPECT_EQ(m.matches_, (Pairs{{0, 1}, {1, 2}, {2, 0}}));

  m.MaskRow(1, 5.0);
  EXPECT_EQ(m.cost_.row(1), Eigen::RowVector3d(5, 5, 5));
  m.MaskRow(0, 6.0);  // the target's row
  EXPECT_EQ(m.cost_.row(0), Eigen::RowVector3d(6, 6, 6));
  // A row outside the table changes nothing.
  const Eigen::MatrixXd masked = m.cost_;
  m.MaskRow(-1, 7.0);
  m.MaskRow(3, 7.0);
  EXPECT_EQ(m.cost_, masked);
}

// The examined row's own accepted pair is pinned like any other: the row
// and the column are closed, the pair itself kept cheapest.
TEST(DistractorMatch, MaskingPinsTheExaminedRowToo) {
  vxa::DistractorMatch m(MatchRows({{0.3, 0.2, 0.7}, {0.1, 0.6, 0.4}}));
  m.MaskByExistingMatch(MatchRows({{0, 1}, {0, 0}}), 0.0, 9.0);
  EXPECT_EQ(m.cost_, MatchRows({{9, 0, 9}, {0.1, 9, 0.4}}));
  m.Solve(1.0, 0);
  EXPECT_EQ(m.matched_col_, 1);
  EXPECT_EQ(m.matches_, (Pairs{{0, 1}, {1, 0}}));
}

// Solving again rewrites the examined row's outcome: a match that the new
// threshold rejects is no longer reported as a match.
TEST(DistractorMatch, SolvingAgainReplacesTheOutcome) {
  vxa::DistractorMatch m(MatchRows({{0.4, 0.9}}));
  m.Solve(1.0, 0);
  ASSERT_EQ(m.matched_col_, 0);
  m.Solve(0.3, 0);
  EXPECT_EQ(m.status_, MatchRows({{-1, 0}}));
  EXPECT_EQ(m.matched_col_, -1);
  EXPECT_EQ(m.matched_cost_, kMatchInf);
  EXPECT_EQ(m.rejected_col_, 0);
  EXPECT_DOUBLE_EQ(m.rejected_cost_, 0.4);
  EXPECT_EQ(m.candidate_col_, 1);
  EXPECT_TRUE(m.matches_.empty());
}

// A row outside the table has no outcome of its own; the accepted pairs of
// all rows are still listed.
TEST(DistractorMatch, ExaminedRowOutsideTheTableHasNoOutcome) {
  for (int row : {-1, 2, 3}) {
    vxa::DistractorMatch m(MatchRows({{0.2, 0.5, 0.9}, {0.3, 0.1, 0.8}}));
    m.Solve(1.0, row);
    EXPECT_EQ(m.matched_col_, -1) << row;
    EXPECT_EQ(m.rejected_col_, -1) << row;
    EXPECT_EQ(m.candidate_col_, -1) << row;
    EXPECT_EQ(m.matched_cost_, kMatchInf) << row;
    EXPECT_EQ(m.candidate_cost_, kMatchInf) << row;
    EXPECT_EQ(m.matches_, (Pairs{{0, 0}, {1, 1}})) << row;
  }
}

// A matched row with nothing left unassigned has no competitor.
TEST(DistractorMatch, NoDuplicateWithoutACandidate) {
  for (int rows : {1, 3, 64}) {
    Eigen::MatrixXd cost = Eigen::MatrixXd::Constant(rows, rows, 0.5);
    for (int i = 0; i < rows; ++i) cost(i, i) = 0.1;
    vxa::DistractorMatch m(cost);
    m.Solve(1.0, 0);
    EXPECT_EQ(m.matched_col_, 0) << rows;
    EXPECT_EQ(m.candidate_col_, -1) << rows;
    EXPECT_FALSE(m.HasDuplicateMatch()) << rows;
  }
}

// A row whose assignment was rejected has no accepted detection, so a free
// competitor is no duplicate.
TEST(DistractorMatch, NoDuplicateWithoutAnAcceptedPair) {
  vxa::DistractorMatch m(MatchRows({{1.5, 2.0}}));
  m.Solve(1.0, 0);
  EXPECT_EQ(m.matched_col_, -1);
  EXPECT_EQ(m.rejected_col_, 0);
  EXPECT_EQ(m.candidate_col_, 1);
  EXPECT_FALSE(m.HasDuplicateMatch());
}

// Of the columns nobody took, the examined row's competitor is the
// cheapest, the first of equal costs.
TEST(DistractorMatch, CandidateIsTheCheapestFreeColumnFirstOfEquals) {
  struct Case {
    std::vector<double> row;
    int candidate;
    double cost;
  };
  const Case cases[] = {{{0.1, 0.3, 0.9}, 1, 0.3}, {{0.1, 0.9, 0.3}, 2, 0.3}, {{0.1, 0.5, 0.5, 0.5}, 1, 0.5},
                        {{0.1, 0.7, 0.2, 0.4}, 2, 0.2}};
  for (const Case& c : cases) {
    Eigen::MatrixXd cost(1, static_cast<Eigen::Index>(c.row.size()));
    for (std::size_t i = 0; i < c.row.size(); ++i) cost(0, static_cast<Eigen::Index>(i)) = c.row[i];
    vxa::DistractorMatch m(cost);
    m.Solve(1.0, 0);
    EXPECT_EQ(m.matched_col_, 0);
    EXPECT_EQ(m.candidate_col_, c.candidate) << c.row.size();
    EXPECT_DOUBLE_EQ(m.candidate_cost_, c.cost) << c.row.size();
    EXPECT_TRUE(m.HasDuplicateMatch());
  }
}

}  // namespace
