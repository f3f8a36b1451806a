/*
 * Runs the CalcMap kernel for one frame at a time on a pipeline, a texture and two input buffers
 * that Init makes for a fixed map size. Submit fills the buffers, commits the work and returns
 * without waiting for it; Wait blocks until it is done and downloads the texture into the matrix
 * Submit was given. Init therefore comes first, and each successful Submit is good for one Wait.
 * The pixels behind the matrix have to stay alive until that Wait returns.
 */
#include "SteadymapRender/SteadymapMapMetal.h"

#include "llog/llog.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_context.h"
#include "metal/metal_texture.h"

namespace steadymap {

namespace {

constexpr size_t kParamBytes = sizeof(SteadymapGpuParam);
// 816 bytes, the least CalcMapBlock accepts for its second buffer; the 51 has to agree with the
// table there and with the loop in Submit.
constexpr size_t kQuatBytes = 51 * 4 * sizeof(float);
constexpr vxc::MetalTextureUsage kShaderWrite = 2;
constexpr vxc::MetalStorageMode kDefaultStorage = -1;

}  // namespace

SteadymapMapMetal::SteadymapMapMetal() = default;

// The context goes last, after everything that was made from it.
SteadymapMapMetal::~SteadymapMapMetal() {
  target_.release();
  commandBuffer_.reset();
  quatBuffer_.reset();
  paramBuffer_.reset();
  mapTexture_.reset();
  pipeline_.reset();
  context_.reset();
}

int SteadymapMapMetal::Init(int width, int height) {
  context_ = vxc::MetalContext::GetDefaultContext();
  if (!context_) return -1;
  // A map one row high has no latitude step: every texel's latitude would
  // divide by zero. Sizes without pixels fail at the texture below.
  if (height == 1) {
    LLOGE << "map size invalid: [" << width << " x " << height << "]";
    return -1;
  }
  // Has to come before the pipeline, which asks for the kernel by name.
  RegisterSteadymapKernels();
  pipeline_ = context_->NewPipelineState("steadymap", steadymap_map_kernel, "CalcMap");
  if (!pipeline_) {
    LLOGE << "new pipeline fail";
    return -1;
  }
  mapTexture_ = context_->NewTexture(width, height, vxc::kRG32Float, kShaderWrite, kDefaultStorage);
  if (!mapTexture_) {
    LLOGE << "new texture fail";
    return -1;
  }
  paramBuffer_ = context_->NewBuffer(kParamBytes, true);
  quatBuffer_ = context_->NewBuffer(kQuatBytes, true);
  if (!paramBuffer_ || !quatBuffer_) {
    LLOGE << "new buffer fail";
    return -1;
  }
  // Stored only once everything exists; Submit compares each map against these.
  width_ = width;
  height_ = height;
  return 0;
}

int SteadymapMapMetal::Submit(const SteadymapGpuParam& param, const double* quats, cv::Mat& map) {
  // Forgets the previous frame first, so that after any failure below Wait finds nothing pending
  // and answers -1 instead of delivering an older map.
  commandBuffer_.reset();
  target_.release();
  if (!pipeline_ || !mapTexture_ || !paramBuffer_ || !quatBuffer_) return -1;
  if (map.cols != width_ || map.rows != height_ || map.type() != CV_32FC2) {
    LLOGE << "map size change:" << "[" << map.cols << " x " << map.rows << "]";
    return -1;
  }
  float* q = static_cast<float*>(quatBuffer_->content());
  if (!q || !quats) return -1;
  // Narrows to float straight into the buffer's memory, as the kernel works in float throughout.
  for (int i = 0; i < 51 * 4; ++i) q[i] = static_cast<float>(quats[i]);
  paramBuffer_->Upload(&param, static_cast<uint32_t>(kParamBytes), 0);
  std::shared_ptr<vxc::MetalCommandBuffer> cmd = context_->NewCommandBuffer();
  if (!cmd) return -1;
  vxc::MetalComputeCommandEncoder encoder;
  vxc::aError err = encoder.Create(cmd);
  // Only an encoder that was made has an encoding to end.
  const bool created = err.code_ == 0;
  if (err.code_ == 0) err = encoder.SetComputePipelineSate(pipeline_);
  if (err.code_ == 0) err = encoder.SetTexture(mapTexture_, 0, true);
  if (err.code_ == 0) err = encoder.SetBuffer(paramBuffer_, 0, 0, true);
  if (err.code_ == 0) err = encoder.SetBuffer(quatBuffer_, 1, 0, true);
  if (err.code_ == 0) err = encoder.Dispatch(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_));
  // The first error skips the remaining steps, but an encoder that was created still gets its end.
  // The result of that second call is dropped, so the log shows the error that came first.
  if (err.code_ == 0) {
    err = encoder.EndEncoding();
  } else if (created) {
    encoder.EndEncoding();
  }
  if (err.code_ != 0) {
    LLOGE << "vxc: " << err;
    return -1;
  }
  if (cmd->Commit().code_ != 0) return -1;
  // Recorded only after a successful commit. Assigning a cv::Mat copies the header and shares the
  // pixels, so Wait writes into the caller's map.
  commandBuffer_ = cmd;
  target_ = map;
  return 0;
}

int SteadymapMapMetal::Wait() {
  if (!commandBuffer_) return -1;
  // Taken out before waiting, so a second Wait answers -1 whether or not this one succeeds.
  std::shared_ptr<vxc::MetalCommandBuffer> cmd = std::move(commandBuffer_);
  commandBuffer_.reset();
  cv::Mat target = target_;
  target_.release();
  if (cmd->WaitUntilCompleted().code_ != 0) return -1;
  if (mapTexture_->Download(target).code_ != 0) return -1;
  return 0;
}

}  // namespace steadymap
