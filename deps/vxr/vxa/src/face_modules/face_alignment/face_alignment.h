#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

namespace vxa {
namespace face_attr {

// Alignment statuses.
constexpr int kAlignEmptyImage = 41;
constexpr int kAlignNoLandmarks = 112;
// A landmark count other than 5, 98 or 106: no five points to align by.
constexpr int kAlignLandmarkCount = 113;
// The chosen points give no usable transform (all equal, or not finite).
constexpr int kAlignDegenerate = 114;

// Turns a face given by its landmarks into a 112 x 112 image in which the
// eye centres, the nose tip and the mouth corners lie at fixed places.
// Only reads itself: one aligner may serve several threads.
class FaceAlignment {
 public:
  FaceAlignment();

  // 0, or one of the statuses above (then `aligned` is untouched). The
  // landmark list holds 5 points (eyes, nose, mouth corners), 98 or 106.
  int AlignFace(const cv::Mat& image, const std::vector<cv::Point_<float>>& landmarks, cv::Mat* aligned) const;

  // The (dim + 1) x (dim + 1) least-squares similarity transform (uniform
  // scale, rotation, translation) that carries the rows of `src` onto those
  // of `dst` (both N x dim, 32-bit float).
  static cv::Mat SimilarTransform(const cv::Mat& src, const cv::Mat& dst);
  // Number of singular values above 0.0001.
  static int MatrixRank(const cv::Mat& m);
  // Population variance of each column (1 x cols, 32-bit float).
  static cv::Mat VarAxis0(const cv::Mat& m);

  const std::vector<cv::Point_<float>>& reference() const { return reference_; }

 private:
  std::vector<cv::Point_<float>> reference_;
};

}  // namespace face_attr
}  // namespace vxa
