#pragma once

#include "Utils/enums.h"

namespace vxc {
namespace common_feature {

// Whether an algorithm may be opened on `type`. `vulkan_gl_share` asks for
// Vulkan with OpenGL sharing.
bool IsComputeTypeSupport(eComputeType type, bool vulkan_gl_share);

}  // namespace common_feature
}  // namespace vxc
