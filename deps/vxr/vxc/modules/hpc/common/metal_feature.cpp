/*
 * Decides whether Metal and its optional features may be used. MetalSupport combines the context
 * probe with a version gate and caches the answer in metal_support; the MPS and array checks add a
 * stricter gate on top.
 */
#include "hpc/common/metal_feature.h"

#include <atomic>
#include <mutex>

#include "hpc/common/apple_system_info.h"
#include "hpc/common/metal_context_probe.h"
#include "llog/llog.h"

namespace vxc {
namespace metal_feature {

namespace {
// -1 until probed, then 0 (no Metal) or 1.
std::atomic<int> metal_support{-1};
}  // namespace

bool MetalSystemVersionGate(int macos_version) {
  if (AppleSystemInfo::SystemVersion() != 0) {
    return AppleSystemInfo::AvailableSystemVersion(macos_version, 100000);
  }
  static std::once_flag logged;
  std::call_once(logged, [] {
    LLOGI << "metal_feature: not macOS, the GPU layer is not bound to a macOS version";
  });
  return true;
}

bool MetalSupport() {
  const int known = metal_support.load();
  if (known >= 0) return known != 0;
  // A missing context is cached too, so one created after the first call goes unnoticed.
  if (!DefaultMetalContextExists()) {
    metal_support.exchange(0);
    return false;
  }
  LLOGI << "system version:" << AppleSystemInfo::SystemVersionString()
        << " metal version:" << AppleSystemInfo::MSLVersionString();
  const int supported = MetalSystemVersionGate(101200) ? 1 : 0;
  // Threads racing on the first call may each probe; the atomic only keeps the stored value whole.
  metal_support.exchange(supported);
  return supported == 1;
}

bool MpsSupport() { return MetalSupport() && MetalSystemVersionGate(101300); }

bool ArraySupport() { return MetalSupport() && MetalSystemVersionGate(101300); }

void MetalLimitTextureSize2D(int& width, int& height) {
  DefaultMetalMaxTextureSize2D(width, height);
}

}  // namespace metal_feature
}  // namespace vxc
