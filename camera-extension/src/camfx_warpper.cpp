/*
 * Passes each call to the VirtualBackgroundTool made in the constructor, so _tool is set before
 * any method runs and none checks it. Only argument and result forms change here: text to pointer
 * and length, overlay statuses to JSON, capture time to milliseconds.
 */
#include "camfx_warpper.h"

#include "virtual_camera_tool.h"

namespace crv {

CamfxTools::CamfxTools() : _tool(std::make_shared<VirtualBackgroundTool>()) {}

CamfxTools::~CamfxTools() = default;

bool CamfxTools::initConfigParam(const std::string& data) {
  return _tool->InitParam(data.data(), static_cast<int>(data.size()));
}

bool CamfxTools::initAiModelConfig() { return _tool->InitAiModelConfig(); }

bool CamfxTools::resetParam() { return _tool->ResetParam(); }

int CamfxTools::getCurrentMode() { return _tool->GetCurrentMode(); }

void CamfxTools::setCameraName(const std::string& name) { _tool->SetCurrentCameraName(name); }

std::string CamfxTools::getSerialNumber(const std::string& name) { return _tool->GetSerialNumber(name); }

int CamfxTools::getAlgFps() { return _tool->GetAlgFps(); }

nlohmann::ordered_json CamfxTools::getOverlayStatuses() {
  // Made an array explicitly, so that no overlays gives [] and not null.
  nlohmann::ordered_json statuses = nlohmann::ordered_json::array();
  for (const auto& status : _tool->GetOverlayStatuses())
    statuses.push_back({{"id", status.id}, {"finished", status.finished}});
  return statuses;
}

bool CamfxTools::handleEffect(const avf::VideoSample& sample, corevideo::PixelBuffer* destination) {
  // The capture time in milliseconds: value x 1000 / timescale, the
  // sample's clock counting microseconds; truncated toward zero.
  const int64_t timestamp = sample.pts_us() * 1000 / 1000000;
  // For example, a sample at 33,366 us is passed on with timestamp 33.
  return _tool->HandleEffect(sample.buffer(), destination, timestamp);
}

void CamfxTools::releaseOverlayRenderResources() { _tool->ReleaseOverlayRenderResources(); }

}  // namespace crv
