/*
 * Aligns a face by fitting a similarity transform from five of its landmarks to five fixed
 * reference points, then warping the image with it. AlignFace picks the points, SimilarTransform
 * fits them from means, cross-covariance and singular values, and the result is checked before
 * anything is written to the output. The pairing is by position, so the order of the picked points
 * must match the order of the reference points.
 */
#include "face_modules/face_alignment/face_alignment.h"

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace vxa {
namespace face_attr {

namespace {

constexpr int kAlignedSide = 112;

// Column means of a float matrix; not a number for every column without rows.
cv::Mat AlignColumnMeans(const cv::Mat& m) {
  cv::Mat mean(1, m.cols, CV_32F);
  for (int c = 0; c < m.cols; ++c) {
    float sum = 0.0f;
    for (int r = 0; r < m.rows; ++r) sum += m.at<float>(r, c);
    mean.at<float>(0, c) = m.rows > 0 ? sum / static_cast<float>(m.rows) : std::numeric_limits<float>::quiet_NaN();
  }
  return mean;
}

cv::Mat AlignLessMean(const cv::Mat& m, const cv::Mat& mean) {
  // Rows of a cv::Mat share its memory, so the subtraction needs a clone to leave the caller's
  // matrix unchanged.
  cv::Mat out = m.clone();
  for (int r = 0; r < m.rows; ++r) out.row(r) -= mean;
  return out;
}

// The five points (eye centres, nose tip, mouth corners) of a landmark set;
// false for a count that has none.
bool AlignPickPoints(const std::vector<cv::Point_<float>>& landmarks, cv::Mat* points) {
  // Each table lists landmark indices in the order of `reference_`: with 106 points, landmark 46
  // comes third and is paired with (56.0252, 71.7366).
  static const int k106[] = {104, 105, 46, 84, 90};
  static const int k98[] = {96, 97, 54, 76, 82};
  static const int k5[] = {0, 1, 2, 3, 4};
  const int* pick = nullptr;
  if (landmarks.size() == 106) {
    pick = k106;
  } else if (landmarks.size() == 98) {
    pick = k98;
  } else if (landmarks.size() == 5) {
    pick = k5;
  } else {
    return false;
  }
  *points = cv::Mat(5, 2, CV_32F);
  for (int i = 0; i < 5; ++i) {
    points->at<float>(i, 0) = landmarks[static_cast<size_t>(pick[i])].x;
    points->at<float>(i, 1) = landmarks[static_cast<size_t>(pick[i])].y;
  }
  return true;
}

}  // namespace

// These targets are pixel positions in the aligned image, so they go together with kAlignedSide;
// changing one without the other shifts or crops the face.
FaceAlignment::FaceAlignment()
    : reference_{{38.2946f, 51.6963f}, {73.5318f, 51.5014f}, {56.0252f, 71.7366f}, {41.5493f, 92.3655f},
                 {70.7299f, 92.2041f}} {}

int FaceAlignment::MatrixRank(const cv::Mat& m) {
  cv::Mat w;
  cv::SVD::compute(m.clone(), w, cv::SVD::NO_UV);
  int rank = 0;
  for (int i = 0; i < w.rows * w.cols; ++i) {
    // The threshold is absolute, not relative to the largest value: singular values of 5 and
    // 0.00005 count as rank 1.
    if (w.at<float>(i) > 0.0001f) ++rank;
  }
  return rank;
}

cv::Mat FaceAlignment::VarAxis0(const cv::Mat& m) {
  const cv::Mat dm = AlignLessMean(m, AlignColumnMeans(m));
  // Divides by the number of rows, not one less: a column of 1 and 3 has mean 2 and variance 1.
  return AlignColumnMeans(dm.mul(dm));
}

cv::Mat FaceAlignment::SimilarTransform(const cv::Mat& src, const cv::Mat& dst) {
  const int n = src.rows;
  const int dim = src.cols;
  const cv::Mat src_mean = AlignColumnMeans(src);
  const cv::Mat dst_mean = AlignColumnMeans(dst);
  const cv::Mat src_dm = AlignLessMean(src, src_mean);
  const cv::Mat dst_dm = AlignLessMean(dst, dst_mean);
  // The dim x dim cross-covariance, with destination along the rows and source along the columns.
  // Its singular values give the scale further down.
  const cv::Mat a = dst_dm.t() * src_dm / static_cast<float>(n);

  cv::Mat d = cv::Mat::ones(dim, 1, CV_32F);
  if (cv::determinant(a) < 0) d.at<float>(dim - 1) = -1.0f;
  cv::Mat t = cv::Mat::eye(dim + 1, dim + 1, CV_32F);
  cv::Mat s, u, vt;
  cv::SVD::compute(a, s, u, vt);
  const int rank = MatrixRank(a);
  // `r` is a view of the top-left block of `t`, so copying into it fills the result directly.
  cv::Mat r = t(cv::Rect(0, 0, dim, dim));
  // The rotation by the cross-covariance's rank, then negated and
  // transposed; for the points of a face this is U diag(d) V^T.
  if (rank == 0) {
    // No spread at all: nothing to rotate by.
  } else if (rank == dim - 1) {
    if (cv::determinant(u) * cv::determinant(vt) > 0) {
      cv::Mat(u * vt).copyTo(r);
    } else {
      d.at<float>(dim - 1) = -1.0f;
      cv::Mat(u * cv::Mat::diag(d) * vt).copyTo(r);
    }
  } else {
    cv::Mat(-u.t() * (cv::Mat::diag(d) * vt.t())).copyTo(r);
  }
  cv::Mat(-r.t()).copyTo(r);
  // Total variance of the source points over all columns. It is zero when the points coincide; the
  // scale then becomes not a number, which AlignFace detects in the finished matrix.
  const float var = static_cast<float>(cv::sum(VarAxis0(src_dm))[0]);
  double spread = 0.0;
  for (int i = 0; i < dim; ++i) spread += static_cast<double>(d.at<float>(i)) * s.at<float>(i);
  const float scale = static_cast<float>((1.0 / var) * spread);
  // The shift carries the scaled and rotated source mean onto the destination mean. It must be
  // computed while `r` is still unscaled, or the scale would count twice.
  const cv::Mat shift = dst_mean.t() - scale * (r * src_mean.t());
  shift.copyTo(t(cv::Rect(dim, 0, 1, dim)));
  r *= scale;
  return t;
}

int FaceAlignment::AlignFace(const cv::Mat& image, const std::vector<cv::Point_<float>>& landmarks,
                             cv::Mat* aligned) const {
  if (image.data == nullptr || image.dims == 0 || image.total() == 0) return kAlignEmptyImage;
  if (landmarks.empty()) return kAlignNoLandmarks;
  cv::Mat source;
  if (!AlignPickPoints(landmarks, &source)) return kAlignLandmarkCount;
  cv::Mat destination(5, 2, CV_32F);
  for (int i = 0; i < 5; ++i) {
    destination.at<float>(i, 0) = reference_[static_cast<size_t>(i)].x;
    destination.at<float>(i, 1) = reference_[static_cast<size_t>(i)].y;
  }
  const cv::Mat m = SimilarTransform(source, destination);
  // The top two rows form the 2 x 3 matrix that warpAffine takes; the last row is always 0, 0, 1.
  const cv::Mat affine = m(cv::Rect(0, 0, 3, 2));
  // All points equal (or not finite) give no scale: nothing to warp by.
  if (!cv::checkRange(affine) || cv::determinant(affine(cv::Rect(0, 0, 2, 2))) <= 0) return kAlignDegenerate;
  // The matrix maps source to aligned pixels, and warpAffine inverts it itself because
  // WARP_INVERSE_MAP is not set. Cloning the input lets `aligned` be the same matrix as `image`.
  // Areas outside the source turn black.
  cv::warpAffine(image.clone(), *aligned, affine, cv::Size(kAlignedSide, kAlignedSide), cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT, cv::Scalar::all(0));
  return 0;
}

}  // namespace face_attr
}  // namespace vxa
