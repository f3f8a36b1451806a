/*
 * Provides the setup and parameter checks shared by the back ends. `Init` fixes the source size,
 * and `UpdateParam` then validates a window and passes it to the projection.
 */
#include "render_projection/equi2plane_render/equi2plane_render_base.h"

#include "llog/llog_message.h"
#include "render_projection/render_limits.h"

namespace vxc {

TkEqui2PlaneRenderBase::TkEqui2PlaneRenderBase() = default;
TkEqui2PlaneRenderBase::~TkEqui2PlaneRenderBase() = default;

aError TkEqui2PlaneRenderBase::Init(int width, int height, RenderGPUDeviceInfo /*device*/) {
  // Replaces the whole projection, so parameters given before `Init` would be lost.
  projection_ = TkEqui2PlaneProjection(static_cast<float>(width), static_cast<float>(height));
  mapSize_ = cv::Size(width, height);
  initialized_ = true;
  return aError(kOk, "", "vxc");
}

aError TkEqui2PlaneRenderBase::UpdateParam(const TkRenderProjectParam& param) {
  // Refused sets return before the projection or `viewSize_` changes, which keeps the last
  // accepted view in force.
  if (param.viewSize.x <= 0 || param.viewSize.y <= 0) {
    const char* check = "param.viewSize.x <= 0 || param.viewSize.y <= 0";
    LLOGE << "vxc: " << "UpdateParam" << ": " << check;
    return aError(kInvalidParam, check, "vxc");
  }
  // A window that would render nothing (or no window at all) is refused
  // before any map is sized for it.
  if (const char* check = RenderParamRefusal(param, false)) {
    LLOGE << "vxc: " << "UpdateParam" << ": " << check;
    return aError(kInvalidParam, check, "vxc");
  }
  projection_.UpdateParam(param);
  // Read back from the projection, so the size matches the parameters it holds.
  viewSize_ = cv::Size(projection_.GetParam().viewSize.x, projection_.GetParam().viewSize.y);
  return aError(kOk, "", "vxc");
}

}  // namespace vxc
