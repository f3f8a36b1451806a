/*
 * Maps a compute type to the check of its backend: CPU is accepted outright, METAL and VULKAN ask
 * their feature modules.
 */
#include "hpc/common/common_feature.h"

#include "hpc/common/metal_feature.h"
#include "hpc/vulkan/vulkan_feature.h"

namespace vxc {
namespace common_feature {

bool IsComputeTypeSupport(eComputeType type, bool vulkan_gl_share) {
  switch (type) {
    case CPU:
      return true;
    case METAL:
      return metal_feature::MetalSupport();
    case VULKAN:
      return vulkan_gl_share ? vulkan_feature::VulkanSupportGlShare()
                             : vulkan_feature::VulkanSupport();
    // A type without a case here counts as unsupported.
    default:
      return false;
  }
}

}  // namespace common_feature
}  // namespace vxc
