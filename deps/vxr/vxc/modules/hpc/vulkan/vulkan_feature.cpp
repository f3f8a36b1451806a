/*
 * Answers each Vulkan query with a constant and keeps no state, so calling EnableVulkanSupport
 * does not change what VulkanSupport returns and the calls may come in any order.
 */
#include "hpc/vulkan/vulkan_feature.h"

namespace vxc {
namespace vulkan_feature {

void EnableVulkanSupport() {}
void DisableVulkanSupport() {}
void VulkanResetBeforeProgramExit() {}
bool VulkanSupport() { return false; }
bool VulkanSupportNotConfig() { return false; }
bool VulkanSupportGlShare() { return false; }
bool VulkanSupportYCrCbSampler() { return false; }
aError VulkanTest() { return aError(kUnsupport, "", "vxc"); }
aError VulkanProbeProcess() { return aError(kUnsupport, "", "vxc"); }
void VulkanLimitTextureSize2D(int& /*width*/, int& /*height*/) {}

}  // namespace vulkan_feature
}  // namespace vxc
