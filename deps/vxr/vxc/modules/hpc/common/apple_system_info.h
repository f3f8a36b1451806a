#pragma once

#include <string>

namespace vxc {

// Set by the first call of AppleSystemInfo::SupportArmv8_2.
extern bool support_armv8_2;

// Facts of the running operating system. Version numbers are
// major * 10000 + minor * 100 + patch (macOS 13.4.1 is 130401).
class AppleSystemInfo {
 public:
  // 0 when the system gives no macOS version (every system other than macOS).
  static int SystemVersion();
  static std::string SystemVersionString();
  // The second argument (an iOS version) is not used here.
  static bool AvailableSystemVersion(int macos_version, int ios_version);
  // Metal shading-language version for the running system, times 100.
  static int MSLVersion();
  static std::string MSLVersionString();
  static bool SupportArmv8_2();

  // Shading-language version that goes with a system version (0 below 10.11).
  static int MSLVersionOf(int system_version);

  // Tests only: answer `version` in place of the system's own version
  // (a negative value restores the real answer).
  static void OverrideSystemVersionForTest(int version);
};

}  // namespace vxc

// The machine hardware name (uname's machine field).
std::string deviceName();
