#pragma once

#include <vector>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "render_projection/render_buffer.h"

namespace vxc {

// What the equirectangular and the fisheye window renderers have in common.
class CAMFX_API ITkWindowRender {
 public:
  virtual ~ITkWindowRender() = default;
  // 1 equirectangular source, 3 fisheye lenses.
  virtual int GetType() const = 0;
  virtual aError RenderWindow(const std::vector<TkAlgoBuffer>& inFrames, TkAlgoBuffer* outFrame) = 0;

  RenderConfig render_config_;
};

}  // namespace vxc
