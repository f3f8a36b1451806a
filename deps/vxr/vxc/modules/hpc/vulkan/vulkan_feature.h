#pragma once

#include "Utils/aError.h"

namespace vxc {
namespace vulkan_feature {

// No Vulkan back end is built into this library: the switches do nothing and
// every probe answers "not supported".
void EnableVulkanSupport();
void DisableVulkanSupport();
void VulkanResetBeforeProgramExit();
bool VulkanSupport();
bool VulkanSupportNotConfig();
bool VulkanSupportGlShare();
bool VulkanSupportYCrCbSampler();
aError VulkanTest();
aError VulkanProbeProcess();
// Leaves its arguments unchanged.
void VulkanLimitTextureSize2D(int& width, int& height);

}  // namespace vulkan_feature
}  // namespace vxc
