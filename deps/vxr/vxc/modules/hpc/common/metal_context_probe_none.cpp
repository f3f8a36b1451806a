#include "hpc/common/metal_context_probe.h"

namespace vxc {
namespace metal_feature {

// Built when the library is linked without the GPU layer.
bool DefaultMetalContextExists() { return false; }
void DefaultMetalMaxTextureSize2D(int& /*width*/, int& /*height*/) {}

}  // namespace metal_feature
}  // namespace vxc
