#pragma once

// The smoother on the Metal device: the table lookup and both strengths in
// one kernel, over uploaded frames or mapped BGRA pixel buffers.

#include <memory>

#include "isp/neural_lut_smooth/neural_lut_smooth_base.h"

namespace vxc {

class MetalContext;
class MetalSampler;
class MetalComputePipelineState;
class MetalBuffer;
class MetalTexture;
class MetalCommandBuffer;

extern const char* const neural_lut_metal_kernel_srcs;
// Binds the kernel of neural_lut_metal_kernel_srcs to its code (once).
bool RegisterNeuralLutKernels();

class NeuralLutSmoothMetal : public NeuralLutSmoothBase {
 public:
  NeuralLutSmoothMetal(int width, int height);
  ~NeuralLutSmoothMetal() override;

  aError Init() override;
  aError Process(const cv::Mat& src, cv::Mat& dst, const cv::Mat& feature, float lut_alpha, float total,
                 float lumi) override;
  aError Reset(int width, int height) override;
  aError Process(CVPixelBufferRef src, CVPixelBufferRef dst, const cv::Mat& feature, float lut_alpha, float total,
                 float lumi) override;

  aError ConfigLutSmoothCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf, const std::shared_ptr<MetalTexture>& src,
                               const std::shared_ptr<MetalTexture>& dst);

 private:
  aError RunLut(const cv::Mat& feature, float lut_alpha, float total, float lumi);

  std::shared_ptr<MetalContext> ctx_;
  std::shared_ptr<MetalSampler> sl_clamp_egde_;
  std::shared_ptr<MetalComputePipelineState> lut_smooth_pl_;
  std::shared_ptr<MetalBuffer> lut_param_buf_;
  std::shared_ptr<MetalTexture> src_tex_;
  std::shared_ptr<MetalTexture> dst_tex_;
  std::shared_ptr<MetalTexture> lut_tex_;
  std::shared_ptr<MetalTexture> low_res_tex_;
};

}  // namespace vxc
