/*
 * Pairs tracks with detections by lowest total cost and keeps the verdict for each cell in
 * status_. UpdateStatus derives the matched, rejected and candidate columns, their costs and
 * matches_ from status_ and cost_. A caller may therefore edit status_ and call UpdateStatus, or
 * mask cost_ and call Solve again; until then the derived fields show the older state.
 */
#include "trackerv2/controller/distractor_aware/distractor_match.h"

#include <limits>
#include <opencv2/core/mat.hpp>

#include "trackerv2/controller/distractor_aware/munkres.h"

namespace vxa {

namespace {
// Cost of a column that does not exist, so any finite cost compares as cheaper than a missing
// candidate.
constexpr double kNoCost = std::numeric_limits<double>::infinity();
}

DistractorMatch::DistractorMatch()
    : matched_col_(-1),
      rejected_col_(-1),
      candidate_col_(-1),
      matched_cost_(kNoCost),
      rejected_cost_(kNoCost),
      candidate_cost_(kNoCost) {}

DistractorMatch::DistractorMatch(const Eigen::MatrixXd& cost) : DistractorMatch() { cost_ = cost; }

DistractorMatch::DistractorMatch(const cv::Mat& cost) : DistractorMatch() {
  CV_Assert(cost.empty() || cost.type() == CV_32FC1);
  cost_.resize(cost.rows, cost.cols);
  for (int r = 0; r < cost.rows; ++r) {
    for (int c = 0; c < cost.cols; ++c) cost_(r, c) = cost.at<float>(r, c);
  }
}

DistractorMatch::~DistractorMatch() = default;

void DistractorMatch::Solve(double threshold, int row) {
  // On a fresh object status_ then stays without rows, which GetUnMatchedCols reads as not solved.
  if (cost_.rows() == 0 || cost_.cols() == 0) return;
  // Munkres works in place and marks assigned cells with 0, so it gets a copy and cost_ stays
  // intact for the threshold test. With one row {0.3, 0.9} and threshold 1.0, status_ becomes {1,
  // 0} and column 1 is the candidate; {1.4, 1.7} gives {-1, 0}.
  status_ = cost_;
  Munkres().Solve(status_);
  for (Eigen::Index c = 0; c < status_.cols(); ++c) {
    for (Eigen::Index r = 0; r < status_.rows(); ++r) {
      if (status_(r, c) == 0) {
        status_(r, c) = cost_(r, c) < threshold ? 1.0 : -1.0;
      } else {
        status_(r, c) = 0.0;
      }
    }
  }
  UpdateStatus(row);
}

void DistractorMatch::UpdateStatus(int row) {
  matched_col_ = rejected_col_ = candidate_col_ = -1;
  if (cost_.cols() > 0 && row >= 0 && row < status_.rows() && row < cost_.rows()) {
    double best = kNoCost;
    for (int c = 0; c < static_cast<int>(status_.cols()); ++c) {
      const double s = status_(row, c);
      if (s >= 1) {
        matched_col_ = c;
      } else if (s == 0) {
        // A detection another track accepted is no competitor: moving the
        // examined row onto it would give one detection two tracks.
        if (cost_(row, c) < best && !(status_.col(c).array() >= 1).any()) {
          best = cost_(row, c);
          candidate_col_ = c;
        }
      } else if (s <= -1) {
        rejected_col_ = c;
      }
    }
  }
  matched_cost_ = matched_col_ >= 0 ? cost_(row, matched_col_) : kNoCost;
  rejected_cost_ = rejected_col_ >= 0 ? cost_(row, rejected_col_) : kNoCost;
  candidate_cost_ = candidate_col_ >= 0 ? cost_(row, candidate_col_) : kNoCost;
  matches_.clear();
  for (int r = 0; r < static_cast<int>(status_.rows()); ++r) {
    for (int c = 0; c < static_cast<int>(status_.cols()); ++c) {
      if (status_(r, c) >= 1) {
        matches_.emplace_back(r, c);
        break;
      }
    }
  }
}

std::vector<int> DistractorMatch::GetUnMatchedCols(unsigned long n) const {
  std::vector<int> cols;
  if (status_.rows() == 0) {
    for (unsigned long j = 0; j < n; ++j) cols.push_back(static_cast<int>(j));
    return cols;
  }
  // A rejected column (-1) counts as unmatched too, so its detection can still start a track.
  for (int j = 0; j < static_cast<int>(status_.cols()); ++j) {
    if (!(status_.col(j).array() >= 1).any()) cols.push_back(j);
  }
  return cols;
}

bool DistractorMatch::HasDuplicateMatch() const {
  if (matched_col_ < 0 || candidate_col_ < 0 || candidate_col_ >= status_.cols()) return false;
  // Another row's rejected pair (-1) also rules the column out, hence the test for all zeros.
  return (status_.col(candidate_col_).array() == 0).all();
}

void DistractorMatch::MaskByExistingMatch(const Eigen::MatrixXd& existing, double matched_value,
                                          double masked_value) {
  const Eigen::Index rows = std::min(existing.rows(), cost_.rows());
  const Eigen::Index cols = std::min(existing.cols(), cost_.cols());
  for (Eigen::Index j = 0; j < cols; ++j) {
    if (existing.col(j).sum() >= 1) cost_.col(j).setConstant(masked_value);
  }
  // The full row is masked, even past the columns of existing, so a settled track cannot take a
  // detection that existing did not cover.
  for (Eigen::Index i = 0; i < rows; ++i) {
    if (existing.row(i).sum() >= 1) cost_.row(i).setConstant(masked_value);
  }
  // The pairs come last because the loops above overwrite them too. For a 2x2 cost and the pair
  // (0, 1), only cell (1, 0) keeps its old cost.
  for (Eigen::Index j = 0; j < cols; ++j) {
    for (Eigen::Index i = 0; i < rows; ++i) {
      if (existing(i, j) >= 1) cost_(i, j) = matched_value;
    }
  }
}

void DistractorMatch::MaskRow(int row, double value) {
  if (row >= 0 && row < cost_.rows()) cost_.row(row).setConstant(value);
}

}  // namespace vxa
