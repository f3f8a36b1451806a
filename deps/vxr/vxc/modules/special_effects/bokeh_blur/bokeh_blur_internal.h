#pragma once

// Helpers shared by the operations of BokehBlurMetal.

#include <memory>
#include <string>

#include "Utils/aError.h"

namespace vxc {

class MetalCommandBuffer;
class MetalComputeCommandEncoder;
class MetalComputePipelineState;
class MetalContext;
class MetalTexture;
class MetalBuffer;

namespace bokeh_internal {

// Replaces `cmd` by a new command buffer of `ctx`; -30 "nullptr == cmd"
// (logged) when none can be made.
aError NewCommandBuffer(const char* operation, const std::shared_ptr<MetalContext>& ctx,
                        std::shared_ptr<MetalCommandBuffer>& cmd);

// Commits `cmd` and waits for it; a failed commit, wait or run of the
// recorded work is logged and returned.
aError CommitAndWait(const char* operation, const std::shared_ptr<MetalCommandBuffer>& cmd);
// Waits for a committed `cmd` and checks that its work ran.
aError Wait(const char* operation, const std::shared_ptr<MetalCommandBuffer>& cmd);

// Encodes passes into one compute encoder of a command buffer. Every step
// is checked; after the first failure the rest does nothing and Finish
// logs it ("vxc: " and the error) and returns it.
class PassEncoder {
 public:
  explicit PassEncoder(const std::shared_ptr<MetalCommandBuffer>& cmd);
  ~PassEncoder();
  PassEncoder(const PassEncoder&) = delete;
  PassEncoder& operator=(const PassEncoder&) = delete;

  PassEncoder& Pipeline(const std::shared_ptr<MetalComputePipelineState>& cpl);
  PassEncoder& Texture(const std::shared_ptr<MetalTexture>& texture, int index, bool written = false);
  // One plane of a texture that views a pixel buffer.
  PassEncoder& Plane(const std::shared_ptr<MetalTexture>& texture, int plane, int index, bool written = false);
  PassEncoder& Buffer(const std::shared_ptr<MetalBuffer>& buffer, int index);
  PassEncoder& Dispatch(int width, int height);
  // Over the size of `texture`.
  PassEncoder& DispatchOver(const std::shared_ptr<MetalTexture>& texture);
  aError Finish();

 private:
  void Keep(const aError& err);
  std::shared_ptr<MetalComputeCommandEncoder> encoder_;
  aError error_;
  bool failed_ = false;
};

}  // namespace bokeh_internal
}  // namespace vxc
