#pragma once

// Pre-processing of pixel buffers on the GPU: the frame's planes are viewed
// as textures without a copy, and one pass per destination pixel resizes
// and converts them to BGRA, which is then read back as BGR.

#include <memory>

#include <opencv2/core.hpp>

#include "Utils/camfx_api.h"
#include "face_detect_context/image_process_cpu.h"

namespace vxc {
class MetalContext;
class MetalTexture;
class MetalBuffer;
class MetalComputePipelineState;

// The YUV to RGB coefficients of (enc, range) as 3 rows x 4 columns of
// floats: per output channel the factors of Y, Cb and Cr and the range's
// offset; the rows are red, green, blue, or blue, green, red for BGR24 and
// BGRA32 outputs. Empty for an unknown standard or range.
CAMFX_API cv::Mat GetYuv2RGBMatrix(eYuvEnc enc, eColorRange range, ePixelFormat out_format);
}  // namespace vxc

namespace vxb {

class ImageProcessMetal : public ImageProcessCpu {
 public:
  using ImageProcessCpu::ImageProcessCpu;
  ~ImageProcessMetal() override;
  vxc::aError Init() override;
  using ImageProcessCpu::PreProcess;
  vxc::aError PreProcess(::corevideo::PixelBuffer* in, cv::Mat& out) override;

  std::shared_ptr<vxc::MetalContext> ctx_;
  std::shared_ptr<vxc::MetalTexture> src_tex_;
  std::shared_ptr<vxc::MetalTexture> dst_bgra_tex_;
  std::shared_ptr<vxc::MetalBuffer> cvt_params_buf_;
  std::shared_ptr<vxc::MetalComputePipelineState> resize_pl_nv12_;
  std::shared_ptr<vxc::MetalComputePipelineState> resize_pl_bgra_;
  cv::Mat dst_bgra_mat_;
};

}  // namespace vxb
