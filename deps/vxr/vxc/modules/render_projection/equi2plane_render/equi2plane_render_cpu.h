#pragma once

#include <opencv2/core/mat.hpp>

#include "render_projection/equi2plane_render/equi2plane_render_base.h"

namespace vxc {

// Resamples each frame through a per-pixel map of source positions that is
// rebuilt only when the window parameters change.
class TkEqui2PlaneRenderCpu : public TkEqui2PlaneRenderBase {
 public:
  aError Init(int width, int height, RenderGPUDeviceInfo device) override;
  aError UpdateParam(const TkRenderProjectParam& param) override;
  aError RenderWindow(const std::vector<TkAlgoBuffer>& inFrames, TkAlgoBuffer* outFrame) override;

 private:
  cv::Mat mapxy_;
};

}  // namespace vxc
