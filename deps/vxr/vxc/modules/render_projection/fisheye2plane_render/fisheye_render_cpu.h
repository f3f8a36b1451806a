#pragma once

#include <memory>
#include <vector>

#include "render_projection/fisheye2plane_render/fisheye_render_base.h"
#include "render_projection/rzt_render_simulator.h"

namespace vxc {

// Renders the window through the render simulator: the camera's panorama
// maps are pulled through the window's UV map on every frame.
class Fisheye2PlaneRenderCpu : public Fisheye2PlaneRenderBase {
 public:
  aError Init(eBitType bit, ePixelFormat format) override;
  aError RenderWindow(const std::vector<TkAlgoBuffer>& inputs, TkAlgoBuffer& output) override;

  // Four buffers as two planes of the two lenses, plane-major.
  static bool SplitFrameToYUVPlanes(const std::vector<TkAlgoBuffer>& inputs, std::vector<std::vector<cv::Mat>>& planes);

 private:
  std::shared_ptr<RZTRenderSimulator> simulator_;
};

}  // namespace vxc
