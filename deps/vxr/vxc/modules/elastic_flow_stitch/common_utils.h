#pragma once

// Geometry of the panorama stitcher: the projections between frames and the
// panorama surfaces (perspective, sphere, cylinder, Panini, omnidirectional;
// 300 surface units per radian), flow maps and coverage masks, and the
// thin-plate spline warp. Stateless; results mark invalid pixels instead of
// reporting errors.

#include <opencv2/core.hpp>

#include <vector>

namespace vxc {
namespace elasticflow {

class CommonUtils {
 public:
  // The invalid mark of the backward maps.
  static constexpr float kInvalidMap = -1e16f;

  // mode 1: forward set R * K^-1 only; mode 2: backward set K * R^T only;
  // otherwise both.
  static void SetCameraParams(const cv::Mat& K, const cv::Mat& R, std::vector<float>& forward,
                              std::vector<float>& backward, int mode);

  static void Persp2PerspForward(const std::vector<float>& xs, const std::vector<float>& ys, std::vector<float>& us,
                                 std::vector<float>& vs, const cv::Mat& R, const cv::Mat& K);
  static void Persp2Spher(const std::vector<float>& xs, const std::vector<float>& ys, std::vector<float>& us,
                          std::vector<float>& vs, const cv::Mat& R, const cv::Mat& K);
  static void Persp2Cylind(const std::vector<float>& xs, const std::vector<float>& ys, std::vector<float>& us,
                           std::vector<float>& vs, const cv::Mat& R, const cv::Mat& K);
  static void Persp2Panini(const std::vector<float>& xs, const std::vector<float>& ys, std::vector<float>& us,
                           std::vector<float>& vs, const cv::Mat& R, const cv::Mat& K, float d);
  static void Persp2Omni(const std::vector<float>& xs, const std::vector<float>& ys, std::vector<float>& us,
                         std::vector<float>& vs, const cv::Mat& R, const cv::Mat& K, float xi);

  static void Persp2PerspBackward(const cv::Mat& umap, const cv::Mat& vmap, cv::Mat& xmap, cv::Mat& ymap,
                                  const cv::Mat& R, const cv::Mat& K);
  static void Spher2Persp(const cv::Mat& umap, const cv::Mat& vmap, cv::Mat& xmap, cv::Mat& ymap, const cv::Mat& R,
                          const cv::Mat& K);
  static void Cylind2Persp(const cv::Mat& umap, const cv::Mat& vmap, cv::Mat& xmap, cv::Mat& ymap, const cv::Mat& R,
                           const cv::Mat& K);
  static void Panini2Persp(const cv::Mat& umap, const cv::Mat& vmap, cv::Mat& xmap, cv::Mat& ymap, const cv::Mat& R,
                           const cv::Mat& K, float d);
  static void Omni2Persp(const cv::Mat& umap, const cv::Mat& vmap, cv::Mat& xmap, cv::Mat& ymap, const cv::Mat& R,
                         const cv::Mat& K, float xi);

  // Ry(beta) * Rx(alpha) * Rz(gamma), angles in degrees.
  static cv::Mat AngleToRotation(const float& alpha, const float& beta, const float& gamma);

  // Warps `image` in place along `flow` (CV_32FC2, at least the image's
  // size) plus `offset`, bilinear, 0 outside.
  static void FlowMap(const cv::Mat& flow, cv::Mat& image, const cv::Point_<float>& offset);
  // 1 where the tables point inside a width x height source, opened by 5 x 5.
  static void CalcMaskUseMap(cv::Mat& mask, const cv::Mat& xmap, const cv::Mat& ymap, int width, int height);

  // Regularised thin-plate spline of the displacements dstPoints - srcPoints
  // at the nodes dstPoints, refitted without weight outliers; fills the
  // caller-sized CV_32FC1 maps with the backward warp and appends the grid's
  // anchors when `origin` is not negative.
  static void ThinPlateSpline(std::vector<cv::Point_<float>>& srcPoints, std::vector<cv::Point_<float>>& dstPoints,
                              cv::Mat& mapX, cv::Mat& mapY, const double& regularization,
                              std::vector<cv::Point_<float>>& anchorSrc, std::vector<cv::Point_<float>>& anchorDst,
                              cv::Point_<float>& origin, double outlierSigma, int maxIterations, int gridStep,
                              const cv::_InputArray& reserved);
};

}  // namespace elasticflow
}  // namespace vxc
