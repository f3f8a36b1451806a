#pragma once

// The tone-curve part of the exposure model. From an 8-bit luma statistics
// image it builds a normalised histogram and its cumulative sum, follows a
// smoothed black and white point, and places anchors: for a few histogram
// percentiles, where the frame reaches the percentile and the level it
// should reach, moved toward the latter by a bounded step. The anchors, a
// mid point from the owner and optional face shifts are the control points
// of one Bezier curve, sampled into a 256-entry tone curve that the owner
// takes smoothed from frame to frame.

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "origin_v3/crvimg_param.h"

namespace vxc {
namespace origin_v3 {

class Tonecurve {
 public:
  Tonecurve();
  ~Tonecurve() = default;

  // Rebuilds the tone curve of a frame from its 8-bit statistics image.
  int Update(crvimg_tonecurve_s* params, cv::Mat& image8, double tone_mean, double face_luma, double lv,
             float face_index, float tonegreen_evc);
  // Rebuilds it from a 16 x 16 8-bit face image; -1 when no pixel counts.
  int Update(crvimg_facetone_s* params, cv::Mat& face, double face_target, double lv);

  int CalcHistoStat(crvimg_tonecurve_s* params, uint16_t* hist, uint16_t* cdf, cv::Mat image, double lv);
  int CalcHistoStat(crvimg_facetone_s* params, uint16_t* hist, uint16_t* cdf, cv::Mat image);
  template <int C, int R>
  int GetYuvHisto(uint32_t* total, uint16_t* hist, std::array<std::array<uint8_t, C>, R> weights,
                  const uint8_t* level_weights, const cv::Mat& image);
  int Hist2Point(crvimg_tonecurve_s* params, uint16_t& midgray, double lv, float tonegreen_evc);
  int Hist2Point(crvimg_facetone_s* params, uint16_t& mean, double lv);
  int AnchorPointCalc(uint16_t x, uint16_t y, crvimg_tonecurve_s* params, float face_index);
  int AnchorPointCalc(uint16_t x, uint16_t y);
  int AnchorPointFaceShift(crvimg_tonecurve_s* params, std::vector<uint16_t>& xs, std::vector<uint16_t>& ys,
                           uint16_t face_luma, float face_index);
  void AnchorLog(const char* name, std::vector<uint16_t> xs, std::vector<uint16_t> ys);
  template <int N>
  int InterpolateLutTarget(uint16_t x, const uint16_t* breakpoints, const uint16_t (*rows)[N], uint16_t* out,
                           uint16_t count);
  template <int N, typename T>
  int Interpolate2DLutTarget(uint16_t x, const uint16_t* breakpoints, const T (*tables)[N][N], T (*out)[N],
                             uint16_t count);
  double GetAdjustRatio(uint32_t x, const uint16_t* breakpoints, const double* values);

  // Point of the Bezier curve with all the control points at t in [0, 1];
  // throws std::out_of_range outside it.
  cv::Point2f computeBezierPoint(float t, std::vector<cv::Point2f> points);
  // 256 points of the curve, each coordinate clamped to [lower, upper].
  std::vector<cv::Point2f> BezierCurveCal(std::vector<cv::Point2f> points, float lower, float upper);
  float interpolate(float x, const std::vector<cv::Point2f>& curve);

  // curve * i / reference into the tone curve, or the identity when almost
  // all of curve lies on one side of the identity.
  int MidFix(cv::Mat& curve, cv::Mat& reference);
  // The handed-out curve, moved toward the tone curve by rate.
  cv::Mat CalcCurrValid(float rate);
  // Relaxes the tone curve, and the black and white values, toward neutral.
  void LinerTarget(float rate);
  void ResetParams();

  cv::Mat tone_curve_;
  cv::Mat valid_curve_;
  double tone_target_ = 0.0;
  float bp_black_ = 0.0f;
  float bp_black_step_ = 0.0f;
  float bp_white_ = 0.0f;
  float bp_white_step_ = 0.0f;
  bool log_enable_ = false;
  uint16_t hist_[256] = {};
  uint16_t hist_cdf_[256] = {};
  uint16_t tone_anchor_x_[6] = {};
  uint16_t tone_anchor_y_[6] = {};
  uint16_t face_anchor_x_[4] = {};
  uint16_t face_anchor_y_[4] = {};
  bool face_shift_enable_ = false;
  uint16_t face_luma_ = 0;
  std::vector<cv::Point2f> anchors_;

 private:
  void FillCurve(const std::vector<cv::Point2f>& curve);
};

}  // namespace origin_v3
}  // namespace vxc
