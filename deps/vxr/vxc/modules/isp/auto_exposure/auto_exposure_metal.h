#pragma once

// The Metal back end of auto exposure: the frame stays in its pixel buffer;
// the device reduces it, the shared algorithm computes the curves and gains
// on the host, and the device applies them and writes the destination.

#include <memory>
#include <opencv2/core/mat.hpp>
#include <vector>

#include "auto_exposure_base.h"
#include "metal/cv_pixel_buffer_pack.h"

namespace vxc {

class MetalContext;
class MetalTexture;
class MetalBuffer;
class MetalComputePipelineState;
class MetalCommandBuffer;
class MetalSampler;

// Host copy of the block the apply kernels read (byte layout shared with
// them).
struct AeApplyBlock {
  float gain_lut[256];   // exposure gain per 8-bit luma index
  float r_gain = 1.0f;   // white-balance gains of red and blue
  float b_gain = 1.0f;
  int32_t apply_wb = 0;
  int32_t inv_direct = 0;  // gamma tables of 65536 entries, read directly
  int32_t out_direct = 0;
  int32_t mode = 0;        // 0 gain and apply, 1 gain map only, 2 apply the gain map
  int32_t width = 0;
  int32_t height = 0;
  float luma_w[3] = {0.299f, 0.587f, 0.114f};  // luma weights of red, green, blue
  int32_t yuv_enc = 0;      // colour matrix and range of an NV12 frame
  int32_t color_range = 0;
  int32_t pad[3] = {0, 0, 0};
};

// The shader library source of the exposure kernels, and their registration
// with the device (done once).
extern const char* const kAeKernelSource;
void RegisterAeKernels();
// The statistics and white-balance kernels, registered by RegisterAeKernels.
void RegisterAeStatisticKernels();

class AutoExposureMetal : public AutoExposureBase {
 public:
  explicit AutoExposureMetal(ae::AeConfig config);
  ~AutoExposureMetal() override;

  // Compiles the kernels and creates the device objects; again rebuilds them.
  aError Init() override;
  // One frame, BGRA or NV12, source and destination of one size.
  aError Process(CVPixelBufferRef src, CVPixelBufferRef dst, ae::AeParams& params) override;
  using AutoExposureBase::Process;

  // Milliseconds of device time of the last frame's passes.
  double last_gpu_ms() const { return last_gpu_ms_; }

 private:
  aError UpdateSharedTexure(CVPixelBufferRef src, CVPixelBufferRef dst);
  aError UpdataParamsBuf(const cv::Mat& curve, float r_gain, float b_gain, bool wb);
  aError RunApply(int mode, const std::shared_ptr<MetalTexture>& src, const std::shared_ptr<MetalTexture>& dst);
  aError RunApplyNv12(int mode);
  // The statistics and white-balance images of the frame, encoded into
  // cmd_buf (made when empty); the caller commits it.
  aError ConfigGetStatisticImagesCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf);
  // The 16 x 16 luma image of every valid face, packed in track order; `ids`
  // names the track of each image.
  aError ConfigGetFaceImagesCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf, std::vector<int>& ids);
  void StoreDeviceFaceImages(const std::vector<int>& ids);
  // The colour-space slots of the kernels' parameter block for this frame.
  void SetColourSlots();
  void LumaWeights(float w[3]) const;

  std::shared_ptr<MetalContext> ctx_;
  std::shared_ptr<MetalComputePipelineState> apply_ae_ltm_pl_, apply_ae_ltm_nv12_pl_;
  // Statistics passes: the frame halved, then the half-size frame sampled
  // down to the statistics image.
  std::shared_ptr<MetalComputePipelineState> get_statistic_image_pl_[2], get_awb_image_pl_;
  bool stat_pl_nv12_ = false;  // the pixel format the statistics pipelines were made for
  bool colour_slots_sent_ = false;
  std::shared_ptr<MetalTexture> src_tex_, dst_tex_;
  // The frame (the luma plane of NV12) at half size, and the 64 x 64
  // statistics and white-balance images made from it.
  std::shared_ptr<MetalTexture> stat_imgs_tex_[2], awb_bgr_img_tex_;
  std::shared_ptr<MetalTexture> gain_map_tex_;
  std::shared_ptr<MetalComputePipelineState> get_face_roi_images_pl_;
  std::shared_ptr<MetalSampler> linear_sampler_;  // normalised coordinates, clamped to the edge
  // Kernel parameters (64 floats), face rectangles (16 bytes a face) and
  // face images (512 bytes a face); the face buffers grow with the tracks.
  std::shared_ptr<MetalBuffer> custom_params_buf_, face_rois_buf_, face_gray_images_buf_;
  float custom_params_[64] = {};
  std::shared_ptr<MetalBuffer> apply_param_buf_, inv_gamma_buf_, out_gamma_buf_;
  std::shared_ptr<MetalCommandBuffer> pending_apply_, pending_stat_;  // the apply pass last committed
  AeApplyBlock block_{};
  double last_gpu_ms_ = 0;
};

}  // namespace vxc
