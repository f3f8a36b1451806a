/*
 * Supplies neutral defaults for the handler steps, so a derived handler overrides just the ones it
 * needs. The state kept here is the interval, the run switch and the held frames; the default
 * HandleFrame touches none of them.
 */
#include "application/autoeditor_v3/frontend/handler/base_handler.h"

namespace vxa {
namespace autoeditor_v3 {
namespace frontend {

BaseHandler::~BaseHandler() = default;

void BaseHandler::SetModuleConfig(std::vector<MNNParams*>& /*params*/, const ModelInfo& /*info*/) {}

int32_t BaseHandler::CreateModule(ModelGroup& /*group*/, const ModelInfo& /*info*/) { return 0; }

void BaseHandler::SetInterval(const SampleConfig& /*config*/) {}

int32_t BaseHandler::HandleFrame(FrontendResult& /*result*/, const FrontendInputInfo& /*input*/) { return 0; }

void BaseHandler::HandleSampledModuleInfo(SampledModuleInfo& /*sampled*/, const FrontendResult& /*result*/,
                                          const VideoInfo& /*video*/, const cv::Size_<int>& /*size*/) {}

bool BaseHandler::HasElement(const SampledModuleInfo& /*sampled*/) { return true; }

// Turning the switch back on undoes an earlier Switch(false), so that setting does not carry over
// a reset.
void BaseHandler::Reset() {
  enable_ = true;
  frame_buffers_.clear();
}

// Copies the list but not the pixels: writing into a returned image also changes the held one.
void BaseHandler::GetFrameBufferVector(std::vector<FrameBuffer>& out) {
  if (&out != &frame_buffers_) out = frame_buffers_;
}

int32_t BaseHandler::HandleFrameBufferVector(FrontendResult& /*result*/, const ModelGroup& /*group*/,
                                             bool /*flag*/) {
  return 0;
}

int32_t BaseHandler::HandleFullModuleInfo(FullModuleInfo& /*full*/, const SampledModuleInfo& /*sampled*/,
                                          const SampleConfig& /*config*/) {
  return 0;
}

void BaseHandler::Switch(bool on) { enable_ = on; }

}  // namespace frontend
}  // namespace autoeditor_v3
}  // namespace vxa
