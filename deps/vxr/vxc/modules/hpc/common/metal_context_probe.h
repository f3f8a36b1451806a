#pragma once

namespace vxc {
namespace metal_feature {

// Seam to the GPU layer, linked only when that layer is built.
bool DefaultMetalContextExists();
void DefaultMetalMaxTextureSize2D(int& width, int& height);

}  // namespace metal_feature
}  // namespace vxc
