#pragma once

#include <Eigen/Core>
#include <utility>
#include <vector>

namespace cv {
class Mat;
}

namespace vxa {

// One association between the tracks (rows) and the detections (columns)
// of a frame, with the outcome for one examined row.
class DistractorMatch {
 public:
  DistractorMatch();
  explicit DistractorMatch(const Eigen::MatrixXd& cost);
  // A single-channel CV_32F matrix, rows x columns.
  explicit DistractorMatch(const cv::Mat& cost);
  virtual ~DistractorMatch();
  DistractorMatch(const DistractorMatch&) = default;
  DistractorMatch& operator=(const DistractorMatch&) = default;

  // Optimal assignment: a pair is accepted (1) when assigned and cheaper
  // than threshold, rejected (-1) when assigned but not, else 0. Nothing
  // changes for a matrix without rows or columns.
  void Solve(double threshold, int row);
  // The examined row's accepted and rejected columns, and its candidate:
  // the cheapest column that the row was not assigned and no track accepted.
  void UpdateStatus(int row);
  // The columns no track accepted; all of 0..n-1 before any solve.
  std::vector<int> GetUnMatchedCols(unsigned long n) const;
  // The examined row has an accepted detection and an unclaimed competitor.
  bool HasDuplicateMatch() const;
  // Pins the accepted pairs of existing into cost_: their rows and columns
  // take masked_value, the pairs themselves matched_value.
  void MaskByExistingMatch(const Eigen::MatrixXd& existing, double matched_value, double masked_value);
  void MaskRow(int row, double value);

  Eigen::MatrixXd cost_;
  Eigen::MatrixXd status_;
  int matched_col_;
  int rejected_col_;
  int candidate_col_;
  double matched_cost_;
  double rejected_cost_;
  double candidate_cost_;
  std::vector<std::pair<int, int>> matches_;
};

}  // namespace vxa
