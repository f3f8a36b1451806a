/*
 * Answers questions about the operating system from one integer, the system version, which the
 * version strings, the comparison and the shading-language version all derive from. SystemVersion
 * returns the test override if one is set and otherwise 0, so without an override every positive
 * version requirement fails.
 */
#include "hpc/common/apple_system_info.h"

#include <sys/utsname.h>

#include <atomic>
#include <mutex>

#include "llog/llog.h"

namespace vxc {

bool support_armv8_2 = false;

namespace {

// Negative means no override; 0 is a valid one and stands for a system without a macOS version.
std::atomic<int> g_system_version_override{-1};

int RealSystemVersion() {
  // The process-information object that carries the macOS version exists
  // only on macOS; here the system has no macOS version to report.
  static std::once_flag logged;
  std::call_once(logged, [] {
    struct utsname name {};
    std::string system = uname(&name) == 0 ? std::string(name.sysname) + " " + name.release
                                           : std::string("unknown");
    LLOGI << "AppleSystemInfo: not macOS (" << system << "), no macOS version";
  });
  return 0;
}

}  // namespace

int AppleSystemInfo::SystemVersion() {
  const int override_version = g_system_version_override.load(std::memory_order_relaxed);
  if (override_version >= 0) return override_version;
  return RealSystemVersion();
}

std::string AppleSystemInfo::SystemVersionString() {
  const int v = SystemVersion();
  // 130401 splits into 13, 1304 % 100 = 4 and 1, giving "13.4.1".
  return std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." +
         std::to_string(v % 100);
}

bool AppleSystemInfo::AvailableSystemVersion(int macos_version, int /*ios_version*/) {
  return SystemVersion() >= macos_version;
}

int AppleSystemInfo::MSLVersionOf(int v) {
  // Thresholds must stay in descending order because the first match wins: 130401 returns 230
  // here, and 101300 falls through to 200.
  if (v >= 101600) return 230;
  if (v >= 101500) return 220;
  if (v >= 101400) return 210;
  if (v >= 101300) return 200;
  if (v >= 101200) return 120;
  if (v >= 101100) return 110;
  return 0;
}

int AppleSystemInfo::MSLVersion() { return MSLVersionOf(SystemVersion()); }

std::string AppleSystemInfo::MSLVersionString() {
  const int v = MSLVersion();
  // 230 becomes "2.3"; an unknown version, 0, becomes "0.0".
  return std::to_string(v / 100) + "." + std::to_string(v % 100 / 10);
}

bool AppleSystemInfo::SupportArmv8_2() {
  // This build runs on x86-64.
  support_armv8_2 = false;
  return support_armv8_2;
}

void AppleSystemInfo::OverrideSystemVersionForTest(int version) {
  g_system_version_override.store(version, std::memory_order_relaxed);
}

}  // namespace vxc

std::string deviceName() {
  struct utsname name {};
  // A failed uname gives an empty string.
  if (uname(&name) != 0) return std::string();
  return name.machine;
}
