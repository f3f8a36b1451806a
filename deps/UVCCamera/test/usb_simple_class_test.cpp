/*
 * Table checks of three lookups that need no attached device: the choice of USB id by product and
 * firmware version, the unpacking of a location id into bus and port path, and the firmware target
 * path per product. The first one also reports through its log, so that test captures stderr
 * around each call and compares both the result and the warning.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uvc_camera.h"
#include "uvc_camera_usb_jobs.h"

namespace {

TEST(SimpleClassIdsTest, ChoiceByProductAndFirmwareVersion) {
  struct Case {
    uint16_t pid;
    std::string version;
    bool use_new;
    std::string warning;  // expected in the log, empty for none
  };
  const std::vector<Case> cases = {
      {0x4C01, "v1.4.8.8_build1", true, ""},
      {0x4C01, "v1.4.8.7_build9", false, ""},
      {0x4C01, "v1.5.0.0_build1", true, ""},
      {0x4C01, "v1.4.9.0_build0", true, ""},
      {0x4C01, "v0.9.9.9_build7", false, ""},
      {0x4C02, "v6.0.6.7_build1", false, ""},
      {0x4C03, "v3.2.9.9_build1", false, ""},
      {0x4C04, "v3.3.0.8_build1", true, ""},
      {0x4C05, "v0.3.5.8_fac_build2", true, ""},
      {0x4C06, "v0.3.5.7_fac_build2", false, ""},
      // the build number never decides
      {0x4C03, "v3.3.0.7_build999", false, ""},
      {0x00C2, "v0.0.0.1_build1", true, "unknown camera pid: c2, fallback to new usb id"},
      {0x4C07, "v9.9.9.9_build1", true, "unknown camera pid: 4c07, fallback to new usb id"},
      {0x4C03, "", true, "unable to parse firmware version: , fallback to new usb id"},
      {0x4C03, "v3.3.0_build1", true, "unable to parse firmware version: v3.3.0_build1"},
      {0x4C03, "3.3.0.8", true, "unable to parse firmware version: 3.3.0.8"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const bool got = uvc::UseNewSimpleClassUsbId(c.pid, c.version);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.use_new) << std::hex << c.pid << " " << c.version;
    // A row without a warning must be decided by its version, not by the fallback that happens to
    // give the same answer.
    if (c.warning.empty()) {
      EXPECT_EQ(log.find("fallback"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    }
  }
}

TEST(SimpleClassIdsTest, LocationIdUnpacksBusAndPortPath) {
  struct Case {
    uint32_t location_id;
    bool known;
    uint8_t bus;
    std::vector<uint8_t> ports;
  };
  // The top byte is the bus and each following hex digit a port, up to a zero digit: 0x01230000
  // gives bus 1, ports 2 and 3.
  const std::vector<Case> cases = {
      {0x01230000u, true, 1, {2, 3}},
      {0x02100000u, true, 2, {1}},
      {0x14123456u, true, 0x14, {1, 2, 3, 4, 5, 6}},
      {0x01000000u, false, 1, {}},  // a bus without a port is no device
      {0xFFFFFFFFu, false, 0, {}},
      {0u, false, 0, {}},
  };
  for (const auto& c : cases) {
    const auto loc = uvc::usbjobs::LocationFromId(c.location_id);
    EXPECT_EQ(loc.known, c.known) << std::hex << c.location_id;
    // Only the flag counts for an unknown location, so the bus in those rows is not compared.
    if (!c.known) continue;
    EXPECT_EQ(loc.bus_number, c.bus);
    EXPECT_EQ(loc.port_path, c.ports);
  }
}

// Products 0x00C2 and 0x4C01 share one target.
TEST(SimpleClassIdsTest, FirmwareTargetNames) {
  EXPECT_EQ(uvc::usbjobs::FirmwareTargetName(0x00C2), "a:\\CorvanaRurEvaFW.bin");
  EXPECT_EQ(uvc::usbjobs::FirmwareTargetName(0x4C01), "a:\\CorvanaRurEvaFW.bin");
  EXPECT_EQ(uvc::usbjobs::FirmwareTargetName(0x4C03), "a:\\CorvanaVEYRA2CFW_HOST.bin");
  EXPECT_EQ(uvc::usbjobs::FirmwareTargetName(0x4C04), "a:\\CorvanaVEYRA2FW_GIMBAL.bin");
  EXPECT_EQ(uvc::usbjobs::FirmwareTargetName(0x4C05), "a:\\CorvanaVEYRA2CPROFW_HOST.bin");
  EXPECT_EQ(uvc::usbjobs::FirmwareTargetName(0x4C06), "a:\\CorvanaVEYRA2PROFW_GIMBAL.bin");
  EXPECT_EQ(uvc::usbjobs::FirmwareTargetName(0x4C02), "");
}

}  // namespace
