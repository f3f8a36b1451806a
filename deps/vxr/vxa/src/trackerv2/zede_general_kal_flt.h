#pragma once

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

namespace vxa {

// Linear Kalman filter of a box as centre x, centre y, area and aspect
// ratio, with general 4 x 4 matrices. Every field is zero until the owner
// sets the matrices and calls Init.
class ZedeGeneralKalFlt {
 public:
  // F, H and Q identity; R = noise on the diagonal. State and covariance stay.
  void SetSystemDefaultParam(float noise);
  // F, H and Q identity; R = diag(r0, r1, r2, r3).
  void SetIndividualParam(float r0, float r1, float r2, float r3);
  cv::Rect_<double> Init(const cv::Rect_<double>& box);
  cv::Rect_<double> Propagate();
  cv::Rect_<double> Update(const cv::Rect_<double>& box);

  static cv::Vec4d BoxToState(const cv::Rect_<double>& box);
  static cv::Rect_<double> StateToBox(const cv::Vec4d& state);

  cv::Vec4d x;
  cv::Matx44d F;
  cv::Matx44d H;
  cv::Matx44d K;
  cv::Matx44d P;
  cv::Matx44d Q;
  cv::Matx44d R;
};

}  // namespace vxa
