#pragma once

// Renders a planar window out of an equirectangular panorama frame, on the
// CPU or on the Metal device.

#include <memory>
#include <vector>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "render_projection/render_buffer.h"
#include "render_projection/window_render.h"

namespace vxc {

class TkEqui2PlaneRenderBase;

class TkEqui2PlaneRender : public ITkWindowRender {
 public:
  CAMFX_API TkEqui2PlaneRender();
  CAMFX_API ~TkEqui2PlaneRender() override;

  CAMFX_API static bool IsComputeTypeSupport(eComputeType type);
  CAMFX_API aError Open(const RenderConfig& config);
  CAMFX_API aError Open(eComputeType type, int width, int height, RenderGPUDeviceInfo device);
  CAMFX_API aError UpdateParam(const TkRenderProjectParam& param);
  CAMFX_API aError RenderWindow(const std::vector<TkAlgoBuffer>& inFrames, TkAlgoBuffer* outFrame) override;
  CAMFX_API int GetType() const override { return 1; }

 private:
  aError OpenChecked(const RenderConfig& config);

  std::unique_ptr<TkEqui2PlaneRenderBase> impl_;
  bool initialized_ = false;
  RenderConfig config_;
};

}  // namespace vxc
