#pragma once

namespace vxc {
namespace metal_feature {

// Whether the GPU layer may be used: a default context exists and the system
// meets the layer's version requirement. Probed once per process.
bool MetalSupport();
// Metal Performance Shaders and texture arrays (macOS 10.13 or later).
bool MpsSupport();
bool ArraySupport();
// Largest 2D texture of the default device.
void MetalLimitTextureSize2D(int& width, int& height);

// Whether the system meets a macOS version requirement of the GPU layer. On a
// system without a macOS version the requirement does not apply (the layer
// there is our own and its device answers for itself).
bool MetalSystemVersionGate(int macos_version);

}  // namespace metal_feature
}  // namespace vxc
