#pragma once

// The state both back ends of the smoother share: the style callback, the
// frame counter, the identity and current tables, and the temporal blend.

#include <opencv2/core.hpp>

#include "isp/neural_lut_smooth/neural_lut_smooth.h"

namespace vxc {

// Parameter block of the Metal kernel (20 bytes).
struct NeuralLutParams {
  int32_t lut_range = 0;
  int32_t lut_stride = 0;
  int32_t lut_size = 0;
  float lumi = 0.f;
  float total = 0.f;
};
static_assert(sizeof(NeuralLutParams) == 20, "kernel parameter block");

// Logs "vxc: <function>: <text>" and returns the error carrying the text.
aError NeuralLutCheckFailed(const char* function, const char* text, errCode code);

class NeuralLutSmoothBase {
 public:
  NeuralLutSmoothBase(int width, int height) : width_(width), height_(height) {}
  virtual ~NeuralLutSmoothBase() = default;

  virtual aError Init();
  virtual aError Process(const cv::Mat& src, cv::Mat& dst, const cv::Mat& feature, float lut_alpha, float total,
                         float lumi) = 0;
  virtual aError Reset(int width, int height);
  virtual aError Process(CVPixelBufferRef src, CVPixelBufferRef dst, const cv::Mat& feature, float lut_alpha,
                         float total, float lumi);

  void ResetFeatureStyle();
  void SetLutMat(cv::Mat& lut);
  aError UpdateNeuralLut(const cv::Mat& image, const cv::Mat& feature, float lut_alpha, cv::Mat& lut_out);
  static void AdjustLuminance(const cv::Mat& src, cv::Mat& dst, float lumi);
  static void AdjustTotalStrength(const cv::Mat& src, cv::Mat& dst, float total);

  UpdateNeuralLutFn fn_update_lut_;
  int width_;
  int height_;
  int frame_count_ = 0;
  int update_interval_ = 1;
  cv::Size low_res_size_{256, 256};
  cv::Mat low_res_mat_;
  cv::Mat lut_mat_;
  cv::Mat cur_lut_mat_;
  NeuralLutParams lut_params_;
  ePixelFormat pixel_format_ = BGR24;
};

class NeuralLutSmoothCpu : public NeuralLutSmoothBase {
 public:
  using NeuralLutSmoothBase::NeuralLutSmoothBase;
  using NeuralLutSmoothBase::Process;
  aError Process(const cv::Mat& src, cv::Mat& dst, const cv::Mat& feature, float lut_alpha, float total,
                 float lumi) override;
};

}  // namespace vxc
