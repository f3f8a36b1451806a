#pragma once

// Renders a planar window out of the two lens images of a dual-fisheye
// frame, on the CPU or on the Metal device.

#include <memory>
#include <vector>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "render_projection/fisheye2plane_render/fisheye_maps.h"
#include "render_projection/render_buffer.h"
#include "render_projection/window_render.h"

namespace vxc {

class Fisheye2PlaneRenderBase;

class Fisheye2PlaneRender : public ITkWindowRender {
 public:
  CAMFX_API Fisheye2PlaneRender();
  CAMFX_API ~Fisheye2PlaneRender() override;

  CAMFX_API static bool IsComputeTypeSupport(eComputeType type);
  CAMFX_API aError Open(eComputeType type, eBitType bit, ePixelFormat format);
  CAMFX_API aError UpdateParam(const TkRenderProjectParam& param, std::shared_ptr<FisheyeMaps> maps);
  CAMFX_API int GetType() const override { return 3; }
  CAMFX_API aError RenderWindow(const std::vector<TkAlgoBuffer>& inputs, TkAlgoBuffer* output) override;
  CAMFX_API aError RenderWindow(const std::vector<TkAlgoBuffer>& inputs, TkAlgoBuffer& output);

 private:
  std::shared_ptr<Fisheye2PlaneRenderBase> impl_;
  bool initialized_ = false;
};

}  // namespace vxc
