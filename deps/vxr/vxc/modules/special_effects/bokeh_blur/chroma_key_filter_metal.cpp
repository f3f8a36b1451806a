#include "bokeh_blur/chroma_key_filter_metal.h"

#include <opencv2/imgproc.hpp>

#include "llog/llog.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"
#include "mtl/metal.h"

namespace vxc {

// ---------------------------------------------------------------- encoding guard

EndComputeEncodingGuard::EndComputeEncodingGuard(MetalComputeCommandEncoder* encoder)
    : encoder_(encoder, [](MetalComputeCommandEncoder*) {}) {}

EndComputeEncodingGuard::~EndComputeEncodingGuard() {
  if (!ended && encoder_) encoder_->EndEncoding();
  encoder_.reset();
}

aError EndComputeEncodingGuard::EndEncoding() {
  if (ended) return MetalOk();
  if (!encoder_) return aError(kMetalError, "", "vxc");
  aError err = encoder_->EndEncoding();
  if (err.code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  ended = true;
  return MetalOk();
}

namespace bokeh_blur {

namespace {

constexpr const char* kChromaKeyLibrary = "chroma_key_metal_kernel_srcs";

bool ChromaKeyIsColourFormat(uint32_t type) {
  return type == corevideo::fmt::k32BGRA || type == corevideo::fmt::k32RGBA;
}

}  // namespace

using CkMetal = ChromaKeyFilterMetal;

struct ChromaKeyFilterMetal::TextureSlot {
  std::shared_ptr<MetalTexture> CkMetal::*field;
  const char* name;
  MetalPixelFormat format;
};

struct ChromaKeyFilterMetal::PipelineSlot {
  std::shared_ptr<MetalComputePipelineState> CkMetal::*field;
  const char* name;
  const char* kernel;
};

// One dispatch: its pipeline, textures and buffers by binding index, and
// the texture whose size is the grid.
struct ChromaKeyFilterMetal::Pass {
  struct Binding {
    std::shared_ptr<MetalTexture> CkMetal::*texture;
    bool written;
  };
  std::shared_ptr<MetalComputePipelineState> CkMetal::*pipeline;
  Binding textures[7];
  int texture_count;
  std::shared_ptr<MetalBuffer> CkMetal::*buffers[3];
  int buffer_count;
  std::shared_ptr<MetalTexture> CkMetal::*grid;
};

// ---------------------------------------------------------------- tables

static const CkMetal::TextureSlot kCkFirstTextures[] = {
    {&CkMetal::full_mask_tex_, "full_mask_tex_", kR32Float},
    {&CkMetal::detail_tex_, "detail_tex_", kR32Float},
    {&CkMetal::gray_tex_, "gray_tex_", kR8Unorm},
    {&CkMetal::spill_mask_tex_, "spill_mask_tex_", kR32Float},
};
static const CkMetal::PipelineSlot kCkFirstPipelines[] = {
    {&CkMetal::filter_cpl_, "filter_cpl_", "get_all_mask"},
    {&CkMetal::get_out_cpl_, "get_out_cpl_", "get_final_output_v2"},
    {&CkMetal::get_detail_cpl_, "get_detail_cpl_", "get_detail_val"},
};
static const CkMetal::Pass kCkFirstPasses[] = {
    {&CkMetal::filter_cpl_,
     {{&CkMetal::in_tex_, false}, {&CkMetal::full_mask_tex_, true}, {&CkMetal::spill_mask_tex_, true}, {&CkMetal::gray_tex_, true}},
     4,
     {&CkMetal::chroma_key_buf_, &CkMetal::filter_params_buf_},
     2,
     &CkMetal::out_tex_},
    {&CkMetal::get_detail_cpl_, {{&CkMetal::gray_tex_, false}, {&CkMetal::detail_tex_, true}}, 2, {}, 0, &CkMetal::out_tex_},
    {&CkMetal::get_out_cpl_,
     {{&CkMetal::in_tex_, false},
      {&CkMetal::back_ground_tex_, false},
      {&CkMetal::full_mask_tex_, false},
      {&CkMetal::detail_tex_, false},
      {&CkMetal::spill_mask_tex_, false},
      {&CkMetal::out_tex_, true}},
     6,
     {&CkMetal::filter_params_buf_},
     1,
     &CkMetal::out_tex_},
};

static const CkMetal::TextureSlot kCkV3Textures[] = {
    {&CkMetal::full_mask_tex_, "full_mask_tex_", kR32Float},
    {&CkMetal::spill_mask_tex_, "spill_mask_tex_", kR32Float},
    {&CkMetal::dilate_full_tex_, "dilate_full_tex_", kR32Float},
    {&CkMetal::filter_full_tex_, "filter_full_tex_", kR32Float},
    {&CkMetal::gray_tex_, "gray_tex_", kR8Unorm},
    {&CkMetal::detail_tex_, "detail_tex_", kR32Float},
    {&CkMetal::guass_blur_tex_, "guass_blur_tex_", kR32Float},
    {&CkMetal::filtered_dist_tex_, "filtered_dist_tex_", kR32Float},
};
static const CkMetal::PipelineSlot kCkV3Pipelines[] = {
    {&CkMetal::get_mask_cpl_, "get_mask_cpl_", "get_all_mask"},
    {&CkMetal::laplacian_cpl_, "laplacian_cpl_", "laplacian_edge_detection"},
    {&CkMetal::get_detail_cpl_, "get_detail_cpl_", "get_detail_val"},
    {&CkMetal::get_out_cpl_, "get_out_cpl_", "get_final_output"},
    {&CkMetal::dilate_cpl_, "dilate_cpl_", "dilate_edge"},
    {&CkMetal::get_dist_cpl_, "get_dist_cpl_", "get_filtered_dist"},
    {&CkMetal::gaussian_blur_cpl_, "gaussian_blur_cpl_", "gaussian_blur"},
    {&CkMetal::get_alpha_cpl_, "get_alpha_cpl_", "get_alpha_mask"},
    {&CkMetal::keyed_frame_cpl_, "keyed_frame_cpl_", "get_keyed_frame"},
};

static const CkMetal::TextureSlot kCkAlphaTextures[] = {
    {&CkMetal::full_mask_tex_, "full_mask_tex_", kR32Float},
    {&CkMetal::spill_mask_tex_, "spill_mask_tex_", kR32Float},
    {&CkMetal::gray_tex_, "gray_tex_", kR8Unorm},
    {&CkMetal::detail_tex_, "detail_tex_", kR32Float},
    {&CkMetal::guass_blur_tex_, "guass_blur_tex_", kR32Float},
    {&CkMetal::filtered_dist_tex_, "filtered_dist_tex_", kR32Float},
};
static const CkMetal::PipelineSlot kCkAlphaPipelines[] = {
    {&CkMetal::get_mask_cpl_, "get_mask_cpl_", "get_all_mask"},
    {&CkMetal::get_detail_cpl_, "get_detail_cpl_", "get_detail_val"},
    {&CkMetal::get_out_cpl_, "get_out_cpl_", "get_final_alpha"},
    {&CkMetal::get_dist_cpl_, "get_dist_cpl_", "get_filtered_dist"},
    {&CkMetal::gaussian_blur_cpl_, "gaussian_blur_cpl_", "gaussian_blur"},
    {&CkMetal::get_alpha_cpl_, "get_alpha_cpl_", "get_alpha_mask"},
};

// Version 3 of the green key, masks and composite in one pass.
static const CkMetal::Pass kCkGreenKeyedPass = {
    &CkMetal::keyed_frame_cpl_,
    {{&CkMetal::in_tex_, false}, {&CkMetal::back_ground_tex_, false}, {&CkMetal::out_tex_, true}},
    3,
    {&CkMetal::chroma_key_buf_, &CkMetal::filter_params_buf_, &CkMetal::gauss_kernel_buf_},
    3,
    &CkMetal::out_tex_};

// The mask stage of version 3 and of the alpha mask.
static const CkMetal::Pass kCkGreenMaskPasses[] = {
    {&CkMetal::get_dist_cpl_,
     {{&CkMetal::in_tex_, false}, {&CkMetal::filtered_dist_tex_, true}},
     2,
     {&CkMetal::chroma_key_buf_, &CkMetal::filter_params_buf_},
     2,
     &CkMetal::filtered_dist_tex_},
    {&CkMetal::gaussian_blur_cpl_,
     {{&CkMetal::filtered_dist_tex_, false}, {&CkMetal::guass_blur_tex_, true}},
     2,
     {&CkMetal::gauss_kernel_buf_},
     1,
     &CkMetal::guass_blur_tex_},
    {&CkMetal::get_alpha_cpl_,
     {{&CkMetal::guass_blur_tex_, false},
      {&CkMetal::in_tex_, false},
      {&CkMetal::full_mask_tex_, true},
      {&CkMetal::spill_mask_tex_, true},
      {&CkMetal::gray_tex_, true}},
     5,
     {&CkMetal::chroma_key_buf_, &CkMetal::filter_params_buf_},
     2,
     &CkMetal::full_mask_tex_},
};
static const CkMetal::Pass kCkOtherMaskPass = {
    &CkMetal::get_mask_cpl_,
    {{&CkMetal::in_tex_, false}, {&CkMetal::full_mask_tex_, true}, {&CkMetal::spill_mask_tex_, true}, {&CkMetal::gray_tex_, true}},
    4,
    {&CkMetal::chroma_key_buf_, &CkMetal::filter_params_buf_},
    2,
    &CkMetal::full_mask_tex_};

static const CkMetal::Pass kCkV3TailPasses[] = {
    {&CkMetal::laplacian_cpl_,
     {{&CkMetal::full_mask_tex_, false}, {&CkMetal::filter_full_tex_, true}},
     2,
     {},
     0,
     &CkMetal::full_mask_tex_},
    {&CkMetal::get_detail_cpl_, {{&CkMetal::gray_tex_, false}, {&CkMetal::detail_tex_, true}}, 2, {}, 0, &CkMetal::full_mask_tex_},
    {&CkMetal::dilate_cpl_,
     {{&CkMetal::filter_full_tex_, false}, {&CkMetal::dilate_full_tex_, true}},
     2,
     {},
     0,
     &CkMetal::full_mask_tex_},
    {&CkMetal::get_out_cpl_,
     {{&CkMetal::in_tex_, false},
      {&CkMetal::full_mask_tex_, false},
      {&CkMetal::dilate_full_tex_, false},
      {&CkMetal::detail_tex_, false},
      {&CkMetal::spill_mask_tex_, false},
      {&CkMetal::back_ground_tex_, false},
      {&CkMetal::out_tex_, true}},
     7,
     {&CkMetal::filter_params_buf_},
     1,
     &CkMetal::out_tex_},
};

static const CkMetal::Pass kCkAlphaTailPasses[] = {
    {&CkMetal::get_detail_cpl_, {{&CkMetal::gray_tex_, false}, {&CkMetal::detail_tex_, true}}, 2, {}, 0, &CkMetal::full_mask_tex_},
    {&CkMetal::get_out_cpl_,
     {{&CkMetal::full_mask_tex_, false}, {&CkMetal::detail_tex_, false}, {&CkMetal::out_tex_, true}},
     3,
     {&CkMetal::filter_params_buf_},
     1,
     &CkMetal::out_tex_},
};

// ---------------------------------------------------------------- keyer

ChromaKeyFilterMetal::ChromaKeyFilterMetal() {
  RegisterChromaKeyKernels();
  ctx_ = MetalContext::GetDefaultContext();
  if (!ctx_) {
    MetalCheckFailed("ChromaKeyFilterMetal", "nullptr == ctx_", kMetalError);
    return;
  }
  chroma_key_buf_ = ctx_->NewBuffer(sizeof(float) * 2, true);
  if (!chroma_key_buf_) {
    MetalCheckFailed("ChromaKeyFilterMetal", "nullptr == chroma_key_buf_", kMetalError);
    return;
  }
  filter_params_buf_ = ctx_->NewBuffer(sizeof(FilterParams), true);
  if (!filter_params_buf_) {
    MetalCheckFailed("ChromaKeyFilterMetal", "nullptr == filter_params_buf_", kMetalError);
    return;
  }
  GaussianKernelParams gauss{};
  const cv::Mat taps = cv::getGaussianKernel(5, 0.5, CV_32F);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) gauss.gauss_kernel[i * 5 + j] = taps.at<float>(i) * taps.at<float>(j);
  }
  gauss.kernel_size = 5;
  gauss_kernel_buf_ = ctx_->NewBuffer(sizeof(GaussianKernelParams), true);
  if (!gauss_kernel_buf_) {
    MetalCheckFailed("ChromaKeyFilterMetal", "nullptr == gauss_kernel_buf_", kMetalError);
    return;
  }
  gauss_kernel_buf_->Upload(&gauss);
}

ChromaKeyFilterMetal::~ChromaKeyFilterMetal() = default;

aError ChromaKeyFilterMetal::Init() {
  LLOGI << "it is no use for ChromaKeyFilterMetal.";
  return MetalOk();
}

aError ChromaKeyFilterMetal::ApplyFilter(cv::Mat&, float, float, float, float, cv::Mat&) {
  LLOGI << "no implement cv Mat interface, please use CVPixelBufferRef interface.";
  return MetalOk();
}

aError ChromaKeyFilterMetal::SetBackGroundImg(cv::Mat& img) {
  if (!ctx_) return MetalCheckFailed("SetBackGroundImg", "nullptr == ctx_", kMetalError);
  if (back_ground_tex_ && back_ground_tex_->width_ == img.cols && back_ground_tex_->height_ == img.rows) {
    return back_ground_tex_->Upload(img);
  }
  back_ground_tex_ = ctx_->NewTexture(img.cols, img.rows, kRGBA8Unorm, 3, -1);
  if (!back_ground_tex_) return MetalCheckFailed("SetBackGroundImg", "nullptr == back_ground_tex_", kMetalError);
  return back_ground_tex_->Upload(img);
}

aError ChromaKeyFilterMetal::Prepare(const char* operation, CVPixelBufferRef in, int in_usage, CVPixelBufferRef out,
                                     bool out_is_colour, const TextureSlot* textures, int texture_count,
                                     const PipelineSlot* pipelines, int pipeline_count) {
  if (out == nullptr) return aError(kInvalidParam, "input or output CVPixelBufferRef can't nullptr", "vxc");
  // A keyer whose constructor could not make its context or a uniform
  // buffer refuses every call.
  if (!ctx_) return MetalCheckFailed(operation, "nullptr == ctx_", kMetalError);
  if (!chroma_key_buf_) return MetalCheckFailed(operation, "nullptr == chroma_key_buf_", kMetalError);
  if (!filter_params_buf_) return MetalCheckFailed(operation, "nullptr == filter_params_buf_", kMetalError);
  if (!gauss_kernel_buf_) return MetalCheckFailed(operation, "nullptr == gauss_kernel_buf_", kMetalError);

  aError err = ctx_->GetMetalSharedTextures(in, in_tex_, in_usage, kInvalid);
  if (err.code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  err = ctx_->GetMetalSharedTextures(out, out_tex_, 2, kInvalid);
  if (err.code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  // The kernels read the frame as four 8-bit components and every pass
  // covers the output with textures of the input's size: other formats and
  // unequal sizes are refused before anything runs.
  if (!ChromaKeyIsColourFormat(in->PixelFormatType())) {
    return MetalCheckFailed(operation, "input is not a 32-bit BGRA or RGBA pixel buffer", kInvalidParam);
  }
  if (out_is_colour && !ChromaKeyIsColourFormat(out->PixelFormatType())) {
    return MetalCheckFailed(operation, "output is not a 32-bit BGRA or RGBA pixel buffer", kInvalidParam);
  }
  if (in_tex_->width_ != out_tex_->width_ || in_tex_->height_ != out_tex_->height_) {
    return MetalCheckFailed(operation, "input and output sizes differ", kInvalidParam);
  }

  const int width = in_tex_->width_, height = in_tex_->height_;
  bool remake = false;
  for (int i = 0; i < texture_count; ++i) {
    const std::shared_ptr<MetalTexture>& t = this->*textures[i].field;
    if (!t || t->width_ != width || t->height_ != height) remake = true;
  }
  if (remake) {
    for (int i = 0; i < texture_count; ++i) {
      std::shared_ptr<MetalTexture>& t = this->*textures[i].field;
      t.reset();
      t = ctx_->NewTexture(width, height, textures[i].format, 3, -1);
      if (!t) return MetalCheckFailed(operation, std::string("nullptr == ") + textures[i].name, kMetalError);
    }
  }

  for (int i = 0; i < pipeline_count; ++i) {
    std::shared_ptr<MetalComputePipelineState>& p = this->*pipelines[i].field;
    const bool out_slot = pipelines[i].field == &CkMetal::get_out_cpl_;
    if (out_slot && p && out_kernel_ != pipelines[i].kernel) p.reset();
    if (p) continue;
    p = ctx_->NewPipelineState(kChromaKeyLibrary, chroma_key_metal_kernel_srcs, pipelines[i].kernel);
    if (!p) return MetalCheckFailed(operation, std::string("nullptr == ") + pipelines[i].name, kMetalError);
    if (out_slot) out_kernel_ = pipelines[i].kernel;
  }
  return MetalOk();
}

void ChromaKeyFilterMetal::UploadUniforms(const FilterParams& params) {
  const cv::Vec<float, 2> key = KeyChroma();
  const float pair[2] = {key[0], key[1]};
  chroma_key_buf_->Upload(pair);
  filter_params_buf_->Upload(&params);
}

aError ChromaKeyFilterMetal::EncodePasses(std::shared_ptr<MetalCommandBuffer>& cmd, const Pass* passes, int count) {
  cmd = ctx_->NewCommandBuffer();
  if (!cmd) return MetalCheckFailed("EncodePasses", "nullptr == cmd", kMetalError);
  MetalComputeCommandEncoder encoder;
  aError err = encoder.Create(cmd);
  if (err.code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  EndComputeEncodingGuard guard(&encoder);
  for (int p = 0; p < count; ++p) {
    const Pass& pass = passes[p];
    err = encoder.SetComputePipelineSate(this->*pass.pipeline);
    for (int i = 0; err.code_ == kOk && i < pass.texture_count; ++i) {
      err = encoder.SetTexture(this->*pass.textures[i].texture, i, pass.textures[i].written);
    }
    for (int i = 0; err.code_ == kOk && i < pass.buffer_count; ++i) {
      err = encoder.SetBuffer(this->*pass.buffers[i], i, 0, false);
    }
    if (err.code_ == kOk) {
      const std::shared_ptr<MetalTexture>& grid = this->*pass.grid;
      err = encoder.Dispatch(static_cast<uint32_t>(grid->width_), static_cast<uint32_t>(grid->height_));
    }
    if (err.code_ != kOk) {
      LogMetalError(err);
      return err;
    }
  }
  return guard.EndEncoding();
}

aError ChromaKeyFilterMetal::Run(const char* operation,
                                 aError (ChromaKeyFilterMetal::*config)(std::shared_ptr<MetalCommandBuffer>&)) {
  std::shared_ptr<MetalCommandBuffer> cmd;
  aError err = (this->*config)(cmd);
  if (err.code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  err = cmd->Commit();
  if (err.code_ == kOk) err = cmd->WaitUntilCompleted();
  if (err.code_ != kOk) {
    LogMetalError(err);
    return err;
  }
  // The wait returns also when the work failed part way; the output is
  // then not what the call promises.
  const mtl::CommandBuffer* native = mtl::As<mtl::CommandBuffer>(cmd->metal_id_);
  if (native == nullptr || native->status() != mtl::kStatusCompleted) {
    return MetalCheckFailed(operation, "the command buffer did not complete", kMetalError);
  }
  return MetalOk();
}

aError ChromaKeyFilterMetal::ApplyFilter(CVPixelBufferRef in, float similarity, float smoothness, float spill,
                                         float edge_enhancement, CVPixelBufferRef out) {
  aError err = Prepare("ApplyFilter", in, 3, out, true, kCkFirstTextures, 4, kCkFirstPipelines, 3);
  if (err.code_ != kOk) return err;
  UploadUniforms({similarity / 100.f, smoothness / 100.f, spill / 100.f, edge_enhancement / 100.f});
  return Run("ApplyFilter", &CkMetal::ConfigFilterCmdBuf);
}

aError ChromaKeyFilterMetal::ConfigFilterCmdBuf(std::shared_ptr<MetalCommandBuffer>& cmd) {
  if (!back_ground_tex_) return aError(kException, "BACKGROUND_IMAGE_NOT_SET", "vxc");
  return EncodePasses(cmd, kCkFirstPasses, 3);
}

aError ChromaKeyFilterMetal::ApplyFilterV3(CVPixelBufferRef in, float similarity, float smoothness, float spill,
                                           float edge_enhancement, CVPixelBufferRef out) {
  // The green key's one pass keeps its intermediate rows to itself. Its
  // bands read the frame a few rows beyond themselves, which a frame keyed
  // in place has overwritten by then: that one takes the passes.
  one_pass_ = is_green_ && in != out;
  aError err = Prepare("ApplyFilterV3", in, 1, out, true, kCkV3Textures, one_pass_ ? 0 : 8, kCkV3Pipelines, 9);
  if (err.code_ != kOk) return err;
  const float similarity_max = is_green_ ? similarity_max_[0] : similarity_max_[1];
  UploadUniforms({similarity / similarity_max, smoothness / 100.f, spill / 100.f, edge_enhancement / 100.f});
  return Run("ApplyFilterV3", &CkMetal::ConfigCmdBufV3);
}

aError ChromaKeyFilterMetal::ConfigCmdBufV3(std::shared_ptr<MetalCommandBuffer>& cmd) {
  if (!back_ground_tex_) return aError(kException, "BACKGROUND_IMAGE_NOT_SET", "vxc");
  if (one_pass_) return EncodePasses(cmd, &kCkGreenKeyedPass, 1);
  Pass passes[7];
  int count = 0;
  if (is_green_) {
    for (const Pass& p : kCkGreenMaskPasses) passes[count++] = p;
  } else {
    passes[count++] = kCkOtherMaskPass;
  }
  for (const Pass& p : kCkV3TailPasses) passes[count++] = p;
  return EncodePasses(cmd, passes, count);
}

aError ChromaKeyFilterMetal::GetAlphaV3(CVPixelBufferRef in, float similarity, float smoothness, float spill,
                                        float edge_enhancement, CVPixelBufferRef out) {
  aError err = Prepare("GetAlphaV3", in, 1, out, false, kCkAlphaTextures, 6, kCkAlphaPipelines, 6);
  if (err.code_ != kOk) return err;
  UploadUniforms({similarity / 100.f, smoothness / 100.f, spill / 100.f, edge_enhancement / 100.f});
  return Run("GetAlphaV3", &CkMetal::ConfigCmdBufAlpha);
}

aError ChromaKeyFilterMetal::ConfigCmdBufAlpha(std::shared_ptr<MetalCommandBuffer>& cmd) {
  Pass passes[5];
  int count = 0;
  if (is_green_) {
    for (const Pass& p : kCkGreenMaskPasses) passes[count++] = p;
  } else {
    passes[count++] = kCkOtherMaskPass;
  }
  for (const Pass& p : kCkAlphaTailPasses) passes[count++] = p;
  return EncodePasses(cmd, passes, count);
}

}  // namespace bokeh_blur
}  // namespace vxc
