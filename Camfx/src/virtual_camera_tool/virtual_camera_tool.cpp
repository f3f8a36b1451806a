/*
 * Forwards the public calls to one implementation object created in the constructor, handing its
 * results back unchanged. The exception is the VideoFrame form of HandleEffect, which never
 * reaches that object. The engine's state lives behind the shared pointer, so copies of a tool
 * drive the same engine.
 */
#include "virtual_camera_tool.h"

#include <utility>

#include "virtual_camera_tool_imp.h"

VirtualBackgroundTool::VirtualBackgroundTool()
    : imp_(std::make_shared<VirtualBackgroundToolImp>()) {}

bool VirtualBackgroundTool::InitParam(const void* data, int size) {
  return imp_->InitParam(data, size);
}

bool VirtualBackgroundTool::InitAiModelConfig() { return imp_->InitAiModelConfig(); }

bool VirtualBackgroundTool::HandleEffect(CVPixelBufferRef src, CVPixelBufferRef dst,
                                         long long timestamp) {
  return imp_->HandleEffect(src, dst, timestamp);
}

// Reports no frame and leaves both arguments untouched, whatever the engine's state; callers need
// the pixel buffer form.
bool VirtualBackgroundTool::HandleEffect(VideoFrame&, VideoFrame&) { return false; }

int VirtualBackgroundTool::GetCurrentMode() { return imp_->GetCurrentMode(); }

bool VirtualBackgroundTool::ResetParam() { return imp_->ResetParam(); }

void VirtualBackgroundTool::SetCurrentCameraName(std::string name) {
  imp_->SetCurrentCameraName(std::move(name));
}

std::string VirtualBackgroundTool::GetSerialNumber(const std::string& name) {
  return imp_->GetSerialNumber(name);
}

int VirtualBackgroundTool::GetAlgFps() { return imp_->GetAlgFps(); }

std::vector<VirtualBackgroundTool::OverlayStatus> VirtualBackgroundTool::GetOverlayStatuses() {
  return imp_->GetOverlayStatuses();
}

void VirtualBackgroundTool::ReleaseOverlayRenderResources() {
  imp_->ReleaseOverlayRenderResources();
}
