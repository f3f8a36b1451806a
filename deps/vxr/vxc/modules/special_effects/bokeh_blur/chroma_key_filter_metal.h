#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bokeh_blur/chroma_key_filter.h"
#include "metal/cv_pixel_buffer_pack.h"

namespace vxc {

class MetalContext;
class MetalTexture;
class MetalBuffer;
class MetalCommandBuffer;
class MetalComputeCommandEncoder;
class MetalComputePipelineState;

// Ends a compute encoding on every way out of an encoding function. It
// refers to the encoder without owning it.
class EndComputeEncodingGuard {
 public:
  explicit EndComputeEncodingGuard(MetalComputeCommandEncoder* encoder);
  ~EndComputeEncodingGuard();
  EndComputeEncodingGuard(const EndComputeEncodingGuard&) = delete;
  EndComputeEncodingGuard& operator=(const EndComputeEncodingGuard&) = delete;

  aError EndEncoding();

  std::shared_ptr<MetalComputeCommandEncoder> encoder_;
  bool ended = false;
};

namespace bokeh_blur {

// Text of the keying kernel library, compiled under the key
// "chroma_key_metal_kernel_srcs".
extern const char* const chroma_key_metal_kernel_srcs;
// Binds the library's kernels to their names; safe to call many times.
bool RegisterChromaKeyKernels();

// Tuning values as the kernels read them (buffer layout).
struct FilterParams {
  float similarity_val;
  float smoothness_val;
  float spill_val;
  float edge_enhancement;
};
static_assert(sizeof(FilterParams) == 16, "FilterParams is four floats");

// A square convolution kernel, row by row, and its side.
struct GaussianKernelParams {
  float gauss_kernel[25];
  int32_t kernel_size;
};
static_assert(sizeof(GaussianKernelParams) == 104, "GaussianKernelParams is 25 floats and an int");

// The chroma keyer on the GPU: keys 32-bit BGRA (or RGBA) pixel buffers
// against the key colour with one of three pipelines. One keyer object
// serves one pipeline, one call at a time; every call waits for its GPU work.
class ChromaKeyFilterMetal : public ChromaKeyFilter {
 public:
  ChromaKeyFilterMetal();
  ~ChromaKeyFilterMetal() override;

  aError Init() override;
  // The image form is not offered by the GPU keyer.
  aError ApplyFilter(cv::Mat& src, float similarity, float smoothness, float spill, float edge_enhancement,
                     cv::Mat& dst) override;
  aError SetBackGroundImg(cv::Mat& img) override;

  // First pipeline: masks, detail and composite over the background.
  aError ApplyFilter(CVPixelBufferRef in, float similarity, float smoothness, float spill, float edge_enhancement,
                     CVPixelBufferRef out);
  // Version-3 keying over the background.
  aError ApplyFilterV3(CVPixelBufferRef in, float similarity, float smoothness, float spill, float edge_enhancement,
                       CVPixelBufferRef out);
  // The keying alpha alone (1 keeps the frame, 0 is the key colour).
  aError GetAlphaV3(CVPixelBufferRef in, float similarity, float smoothness, float spill, float edge_enhancement,
                    CVPixelBufferRef out);

  aError ConfigFilterCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd);
  aError ConfigCmdBufV3(std::shared_ptr<MetalCommandBuffer>& cmd);
  aError ConfigCmdBufAlpha(std::shared_ptr<MetalCommandBuffer>& cmd);

  std::shared_ptr<MetalContext> ctx_;
  std::shared_ptr<MetalTexture> in_tex_;
  std::shared_ptr<MetalTexture> out_tex_;
  std::shared_ptr<MetalTexture> back_ground_tex_;
  std::shared_ptr<MetalTexture> full_mask_tex_;
  std::shared_ptr<MetalTexture> filter_full_tex_;
  std::shared_ptr<MetalTexture> dilate_full_tex_;
  std::shared_ptr<MetalTexture> detail_tex_;
  std::shared_ptr<MetalTexture> gray_tex_;
  std::shared_ptr<MetalTexture> spill_mask_tex_;
  std::shared_ptr<MetalTexture> guass_blur_tex_;
  std::shared_ptr<MetalTexture> filtered_dist_tex_;
  std::shared_ptr<MetalBuffer> chroma_key_buf_;
  std::shared_ptr<MetalBuffer> filter_params_buf_;
  std::shared_ptr<MetalBuffer> gauss_kernel_buf_;
  std::shared_ptr<MetalComputePipelineState> filter_cpl_;
  std::shared_ptr<MetalComputePipelineState> get_mask_cpl_;
  std::shared_ptr<MetalComputePipelineState> get_detail_cpl_;
  std::shared_ptr<MetalComputePipelineState> laplacian_cpl_;
  std::shared_ptr<MetalComputePipelineState> dilate_cpl_;
  std::shared_ptr<MetalComputePipelineState> get_out_cpl_;
  std::shared_ptr<MetalComputePipelineState> get_dist_cpl_;
  std::shared_ptr<MetalComputePipelineState> gaussian_blur_cpl_;
  std::shared_ptr<MetalComputePipelineState> get_alpha_cpl_;
  std::shared_ptr<MetalComputePipelineState> keyed_frame_cpl_;

  // Tables of what each pipeline makes and encodes.
  struct TextureSlot;
  struct PipelineSlot;
  struct Pass;

 private:

  // The steps every pipeline shares before encoding: bind the buffers,
  // check them, and make what this pipeline lacks.
  aError Prepare(const char* operation, CVPixelBufferRef in, int in_usage, CVPixelBufferRef out, bool out_is_colour,
                 const TextureSlot* textures, int texture_count, const PipelineSlot* pipelines, int pipeline_count);
  aError EncodePasses(std::shared_ptr<MetalCommandBuffer>& cmd, const Pass* passes, int count);
  aError Run(const char* operation, aError (ChromaKeyFilterMetal::*config)(std::shared_ptr<MetalCommandBuffer>&));
  void UploadUniforms(const FilterParams& params);

  // Name of the kernel that get_out_cpl_ holds: the three pipelines share
  // the slot, so a pipeline re-makes it when it holds another's kernel.
  std::string out_kernel_;
  // Version 3 runs as the green key's one pass (else as its passes).
  bool one_pass_ = false;
};

}  // namespace bokeh_blur
}  // namespace vxc
