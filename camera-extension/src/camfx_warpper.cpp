#include "camfx_warpper.h"

#include "llog/llog.h"
#include "virtual_camera_tool.h"

namespace crv {

CamfxWarpper::CamfxWarpper() : tool_(std::make_unique<VirtualBackgroundTool>()) { tool_->InitAiModelConfig(); }

CamfxWarpper::~CamfxWarpper() = default;

bool CamfxWarpper::ApplyParam(const std::string& bytes) {
  if (bytes.empty()) return false;
  const bool ok = tool_->InitParam(bytes.data(), int(bytes.size()));
  if (!ok) LLOGW << "[Camfx] control message refused, size: " << bytes.size();
  return ok;
}

void CamfxWarpper::SetCameraName(const std::string& name) { tool_->SetCurrentCameraName(name); }

bool CamfxWarpper::ResetParam() { return tool_->ResetParam(); }

int CamfxWarpper::GetCurrentMode() { return tool_->GetCurrentMode(); }

void CamfxWarpper::ReleaseOverlayRenderResources() { tool_->ReleaseOverlayRenderResources(); }

bool CamfxWarpper::Process(corevideo::PixelBuffer* nv12, corevideo::PixelBuffer* bgra, long long timestamp_ms) {
  return tool_->HandleEffect(nv12, bgra, timestamp_ms);
}

std::string CamfxWarpper::SerialNumber(const std::string& unique_id) { return tool_->GetSerialNumber(unique_id); }

int CamfxWarpper::AlgorithmFps() { return tool_->GetAlgFps(); }

std::string CamfxWarpper::OverlayStatusJson() {
  std::string out = "[";
  bool first = true;
  for (const auto& status : tool_->GetOverlayStatuses()) {
    if (!first) out += ",";
    first = false;
    out += "{\"id\":" + std::to_string(status.id) + ",\"finished\":" + (status.finished ? "true" : "false") + "}";
  }
  return out + "]";
}

}  // namespace crv
