// A simulated camera and its simple-class device, joined, driven through the
// in-process seam.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform_usb/usb.h"
#include "sim/sim_camera.h"
#include "simple_class/camera_binding.h"
#include "simple_class/usb_bus.h"

namespace {

class SimpleClassBindingTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("VEYRA_SIMULATOR", "in-process", 1);
    sim::UsbBus::Instance().Reset();
    ASSERT_EQ(pusb::Init(&ctx_), pusb::kSuccess);
  }
  void TearDown() override {
    pusb::Exit(ctx_);
    sim::UsbBus::Instance().Reset();
  }
  std::shared_ptr<sim::SimCamera> Camera(uint16_t pid, const std::string& version) {
    sim::CameraIdentity id;
    id.product_id = pid;
    id.firmware_version = version;
    return std::make_shared<sim::SimCamera>(id);
  }
  pusb::Context* ctx_ = nullptr;
};

TEST_F(SimpleClassBindingTest, IdsFollowProductAndFirmware) {
  struct Case {
    uint16_t pid;
    std::string version;
    uint16_t vid_expected;
    uint16_t pid_expected;
  };
  const std::vector<Case> cases = {
      {0x4C04, "v3.3.0.8_build1", 0x2E1A, 0x4C07},
      {0x4C04, "v3.3.0.7_build9", 0x4255, 0x1234},
      {0x4C01, "v1.4.8.7_fac_build1", 0x4255, 0x1234},
      {0x00C2, "v0.0.0.1_build1", 0x2E1A, 0x4C07},
  };
  for (const auto& c : cases) {
    auto camera = Camera(c.pid, c.version);
    auto binding = sim::SimpleClassBinding::Bind(camera);
    camera->EnterSimpleClass();
    pusb::Pause(3000);
    pusb::DeviceHandle* h = pusb::OpenDeviceWithVidPid(ctx_, c.vid_expected, c.pid_expected);
    EXPECT_NE(h, nullptr) << c.version;
    if (h != nullptr) pusb::Close(h);
    binding->device()->Unplug();
    EXPECT_EQ(camera->state(), sim::UsbState::kDetached) << "the camera goes with its device";
  }
}

TEST_F(SimpleClassBindingTest, ReturnsWithTheOldVersionWithoutAnImage) {
  auto camera = Camera(0x4C04, "v3.3.0.8_build7");
  auto binding = sim::SimpleClassBinding::Bind(camera);
  camera->EnterSimpleClass();
  pusb::Pause(3000);
  pusb::DeviceHandle* h = pusb::OpenDeviceWithVidPid(ctx_, 0x2E1A, 0x4C07);
  ASSERT_NE(h, nullptr);
  unsigned char zero = 0;
  ASSERT_EQ(pusb::ControlTransfer(h, 0x41, 0x01, 2, 0, &zero, 1, 10000), 1);
  pusb::Close(h);
  pusb::Pause(8000);
  EXPECT_EQ(camera->state(), sim::UsbState::kUvc);
  EXPECT_EQ(camera->identity().firmware_version, "v3.3.0.8_build7");
  EXPECT_EQ(binding->accepted_images(), 0);
}

TEST_F(SimpleClassBindingTest, NextVersionRaisesTheBuildNumber) {
  EXPECT_EQ(sim::NextFirmwareVersion("v1.2.3.4_build9"), "v1.2.3.4_build10");
  EXPECT_EQ(sim::NextFirmwareVersion("v0.3.5.8_fac_build2"), "v0.3.5.8_fac_build3");
  EXPECT_EQ(sim::NextFirmwareVersion("odd"), "odd_1");
  // A build word without a number after it is no build number.
  EXPECT_EQ(sim::NextFirmwareVersion("v1.2.3.4_build"), "v1.2.3.4_build_1");
  EXPECT_EQ(sim::NextFirmwareVersion("v1.2.3.4_build7b"), "v1.2.3.4_build7b_1");
}

// A camera pulled off the bus while it restarts stays off the bus.
TEST_F(SimpleClassBindingTest, ACameraUnpluggedWhileRestartingStaysAway) {
  auto camera = Camera(0x4C04, "v3.3.0.8_build7");
  auto binding = sim::SimpleClassBinding::Bind(camera);
  camera->EnterSimpleClass();
  pusb::Pause(3000);
  pusb::DeviceHandle* h = pusb::OpenDeviceWithVidPid(ctx_, 0x2E1A, 0x4C07);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(pusb::ClaimInterface(h, 1), pusb::kErrorNotFound) << "only interface 0 is claimable";
  EXPECT_EQ(pusb::ClaimInterface(h, 0), pusb::kSuccess);
  unsigned char zero = 0;
  ASSERT_EQ(pusb::ControlTransfer(h, 0x41, 0x01, 2, 0, &zero, 1, 10000), 1);
  pusb::Close(h);
  camera->Unplug();
  pusb::Pause(8000);
  EXPECT_EQ(camera->state(), sim::UsbState::kDetached);
}

}  // namespace
