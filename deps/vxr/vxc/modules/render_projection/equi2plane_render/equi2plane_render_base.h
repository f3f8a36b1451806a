#pragma once

#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>

#include "Utils/aError.h"
#include "render_projection/render_buffer.h"
#include "render_projection/tk_projection.h"

namespace vxc {

// What the equirectangular back ends share: the source size, the window
// projection and the last parameter set that was accepted.
class TkEqui2PlaneRenderBase {
 public:
  TkEqui2PlaneRenderBase();
  virtual ~TkEqui2PlaneRenderBase();
  virtual aError Init(int width, int height, RenderGPUDeviceInfo device);
  virtual aError UpdateParam(const TkRenderProjectParam& param);
  virtual aError RenderWindow(const std::vector<TkAlgoBuffer>& inFrames, TkAlgoBuffer* outFrame) = 0;
  int GetType() const { return 1; }

 protected:
  bool initialized_ = false;
  cv::Size mapSize_{1, 1};
  cv::Size viewSize_{1, 1};
  TkEqui2PlaneProjection projection_{1.f, 1.f};
  std::shared_ptr<TkRenderProjectParam> last_param_;
};

}  // namespace vxc
