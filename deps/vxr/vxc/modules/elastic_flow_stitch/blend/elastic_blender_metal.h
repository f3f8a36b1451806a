#pragma once

// The compute-device back end of the stitching core. It takes NV12 pixel
// buffers and moves the projection of frame pixels into the panorama boxes
// (coverage masks, uv maps and the resampling with colour conversion to
// RGBA) onto the device; range, rotations, flow, seams and blending stay
// with the core on the CPU. Its blend sources and panorama are RGBA, so the
// blended panorama comes back in RGB order.

#include <cstdint>
#include <memory>
#include <vector>

#include "elastic_flow_stitch/blend/elastic_blender_base.h"

namespace vxc {
class MetalContext;
class MetalComputePipelineState;
class MetalSampler;
class MetalTexture;
class MetalBuffer;
class MetalCommandBuffer;

namespace elasticflow {

// Parameters of the map kernels, as the kernels read them.
struct MetalMapParams {
  float u_min;
  float v_min;
  float x_off;
  float y_off;
  float k_rinv[9];
};
static_assert(sizeof(MetalMapParams) == 52, "map kernel parameters are 52 bytes");

// Parameters of the NV12-to-RGBA remap kernel: a 3x3 matrix stored by
// columns of four floats, the luma offset and the output size.
struct MetalRemapParams {
  float yuv_mat[3][4];
  float y_off;
  uint32_t w;
  uint32_t h;
  uint32_t pad;
};
static_assert(sizeof(MetalRemapParams) == 64, "remap kernel parameters are 64 bytes");

// The library text that names the back end's kernels, and the key under
// which the context caches it.
extern const char* const kElasticMetalLibraryKey;
extern const char* const kElasticMetalKernels;
// Binds the back end's kernels to their names once per process.
void RegisterElasticMetalKernels();

class ElasticBlenderMetal : public ElasticBlenderBase {
 public:
  ElasticBlenderMetal(InputMode mode, int width, int height, float scale);
  ~ElasticBlenderMetal() override;

  using ElasticBlenderBase::Blend;
  using ElasticBlenderBase::Feed;
  vxc::aError Init() override;
  vxc::aError ComputeGlobalMap() override;
  // Frames come as pixel buffers only.
  vxc::aError Feed(const cv::Mat& src) override;
  vxc::aError Feed(CVPixelBufferRef buffer) override;
  vxc::aError Blend(cv::Mat& out, bool is_preview) override;

  vxc::aError ConfigGenMaskCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf);
  vxc::aError ConfigCalcMapCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf, std::shared_ptr<MetalTexture>& dst_mask,
                                  std::shared_ptr<MetalTexture>& uv_map, std::shared_ptr<MetalBuffer>& params);
  vxc::aError ConfigRemapYuv2RGBAImageCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf,
                                             std::shared_ptr<MetalTexture>& nv12_tex,
                                             std::shared_ptr<MetalTexture>& map_tex,
                                             std::shared_ptr<MetalBuffer>& rgba_buf,
                                             std::shared_ptr<MetalBuffer>& trans_buf, const cv::Size& size);

  std::shared_ptr<MetalContext> ctx_;
  std::shared_ptr<MetalComputePipelineState> gen_mask_pl_;
  std::shared_ptr<MetalComputePipelineState> calcu_map_pl_;
  std::shared_ptr<MetalComputePipelineState> yuv_get_maped_image_pl_;
  std::shared_ptr<MetalSampler> sl_mirror_;
  std::shared_ptr<MetalSampler> sl_border_;
  std::shared_ptr<MetalTexture> undist_map_tex_;
  std::shared_ptr<MetalTexture> init_mask_tex_;
  std::shared_ptr<MetalTexture> src_nv12_tex_;
  std::vector<std::shared_ptr<MetalTexture>> mask_texs_;
  std::vector<std::shared_ptr<MetalTexture>> uv_map_texs_;
  std::shared_ptr<MetalBuffer> roi_rgba_buf_;
  std::shared_ptr<MetalBuffer> blend_src_rgba_buf_;
  std::shared_ptr<MetalBuffer> calc_map_param_bufs_[2];
  std::shared_ptr<MetalBuffer> trans_buf_;
  MetalRemapParams trans_params_{};
  int max_roi_area_ = 0;
  int max_scaled_area_ = 0;

 private:
  void ReleaseDeviceObjects();
  vxc::aError FeedNormal(const cv::Mat& first_pass, const cv::Mat& masked, int pos, int idx, const cv::Rect& box,
                         const cv::Size& scaled);
  void FeedLineViewFrame(CVPixelBufferRef buffer, const cv::Mat& masked, int idx, const cv::Rect& box,
                         const cv::Size& scaled);
};

}  // namespace elasticflow
}  // namespace vxc
