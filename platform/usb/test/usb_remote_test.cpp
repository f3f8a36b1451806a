// The simulated USB bus of a simulator host, reached over its socket: a
// camera told to switch shows up in the simple class for another process,
// takes an image and comes back under a new firmware version.

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform_usb/backend.h"
#include "sim/sim_camera.h"
#include "sim/sim_extensions.h"
#include "sim/sim_host.h"
#include "sim/sim_kernel.h"
#include "simple_class/camera_binding.h"
#include "simple_class/usb_bus.h"

namespace {

struct HotplugSeen {
  pusb::Backend* backend = nullptr;
  std::vector<std::pair<int, uint16_t>> events;
};

int RemoteRecordHotplug(pusb::Context*, pusb::Device* device, int event, void* user_data) {
  auto* seen = static_cast<HotplugSeen*>(user_data);
  pusb::DeviceDescriptor d;
  seen->backend->GetDeviceDescriptor(device, &d);
  seen->events.emplace_back(event, d.idProduct);
  return 0;
}

class UsbRemoteTest : public testing::Test {
 protected:
  void SetUp() override {
    sim::UsbBus::Instance().Reset();
    dir_ = testing::TempDir() + "usbrem_" + std::to_string(getpid());
    std::system(("rm -rf '" + dir_ + "'").c_str());
    bus_ = std::make_shared<sim::SimBus>();
    sim::CameraIdentity id;
    id.product_id = 0x4C04;
    id.firmware_version = "v3.3.0.8_build4";
    id.busnum = 2;
    id.port_path = {1, 3};
    camera_ = std::make_shared<sim::SimCamera>(id);
    bus_->Attach(camera_);
    host_ = std::make_unique<sim::SimHost>(std::make_shared<sim::SimKernel>(bus_));
    sim::InstallSimpleClass(*host_, bus_);
    std::string error;
    ASSERT_TRUE(host_->Start(dir_ + "/sim.sock", &error)) << error;
    remote_ = pusb::MakeRemoteSimulatedBackend(dir_ + "/sim.sock");
  }
  void TearDown() override {
    host_->Stop();
    sim::UsbBus::Instance().Reset();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string dir_;
  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimCamera> camera_;
  std::unique_ptr<sim::SimHost> host_;
  std::unique_ptr<pusb::Backend> remote_;
};

TEST_F(UsbRemoteTest, UploadThroughTheSocketAndReturnUnderANewVersion) {
  pusb::Backend& b = *remote_;
  pusb::Context* ctx = nullptr;
  ASSERT_EQ(b.Init(&ctx), pusb::kSuccess);
  EXPECT_EQ(b.HasCapability(pusb::kCapHasHotplug), 1);
  EXPECT_EQ(b.OpenDeviceWithVidPid(ctx, 0x2E1A, 0x4C07), nullptr);

  camera_->EnterSimpleClass();
  b.Pause(3000);  // the re-enumeration
  pusb::Device** list = nullptr;
  ASSERT_EQ(b.GetDeviceList(ctx, &list), 1);
  pusb::DeviceDescriptor d;
  ASSERT_EQ(b.GetDeviceDescriptor(list[0], &d), pusb::kSuccess);
  EXPECT_EQ(d.idVendor, 0x2E1A);
  EXPECT_EQ(d.idProduct, 0x4C07);
  EXPECT_EQ(b.GetBusNumber(list[0]), 2);
  uint8_t ports[7];
  ASSERT_EQ(b.GetPortNumbers(list[0], ports, 7), 2);
  EXPECT_EQ(ports[0], 1);
  EXPECT_EQ(ports[1], 3);
  pusb::DeviceHandle* h = nullptr;
  ASSERT_EQ(b.Open(list[0], &h), pusb::kSuccess);
  b.FreeDeviceList(list, 1);
  ASSERT_EQ(b.ClaimInterface(h, 0), pusb::kSuccess);

  std::vector<unsigned char> record(137, 0);
  record[0] = 3;  // three bytes
  record[8] = 1;
  const std::string name = "a:\\x.bin";
  std::copy(name.begin(), name.end(), record.begin() + 9);
  ASSERT_EQ(b.ControlTransfer(h, 0x41, 0x01, 4, 0, record.data(), 137, 10000), 137);
  std::vector<unsigned char> chunk(0x80000, 0);
  chunk[0] = 'a';
  chunk[1] = 'b';
  chunk[2] = 'c';
  int moved = 0;
  ASSERT_EQ(b.BulkTransfer(h, 0x01, chunk.data(), 0x80000, &moved, 60000), pusb::kSuccess);
  EXPECT_EQ(moved, 0x80000);
  std::vector<unsigned char> status(137, 0xEE);
  ASSERT_EQ(b.ControlTransfer(h, 0xC1, 0x81, 4, 0, status.data(), 137, 10000), 137);
  EXPECT_EQ(status[8], 2);
  EXPECT_EQ(status[0], 3);
  unsigned char zero = 0;
  ASSERT_EQ(b.ControlTransfer(h, 0x41, 0x01, 2, 0, &zero, 1, 10000), 1);
  EXPECT_EQ(b.ControlTransfer(h, 0xC1, 0x81, 4, 0, status.data(), 137, 10000),
            pusb::kErrorNoDevice);
  b.Close(h);

  EXPECT_EQ(camera_->state(), sim::UsbState::kSimpleClass) << "still restarting";
  b.Pause(8000);
  EXPECT_EQ(camera_->state(), sim::UsbState::kUvc);
  EXPECT_EQ(camera_->identity().firmware_version, "v3.3.0.8_build5");
  b.Exit(ctx);
}

TEST_F(UsbRemoteTest, HotplugEventsArriveByPolling) {
  pusb::Backend& b = *remote_;
  pusb::Context* ctx = nullptr;
  ASSERT_EQ(b.Init(&ctx), pusb::kSuccess);
  HotplugSeen seen;
  seen.backend = &b;
  pusb::HotplugCallbackHandle handle = 0;
  ASSERT_EQ(b.HotplugRegisterCallback(ctx, pusb::kHotplugDeviceArrived | pusb::kHotplugDeviceLeft, 0,
                                      0x2E1A, pusb::kHotplugMatchAny, pusb::kHotplugMatchAny,
                                      RemoteRecordHotplug, &seen, &handle),
            pusb::kSuccess);
  camera_->EnterSimpleClass();
  b.Pause(3000);
  camera_->Unplug();  // the device goes with the camera
  timeval tv{5, 0};
  for (int i = 0; i < 10 && seen.events.size() < 2; ++i) {
    ASSERT_EQ(b.HandleEventsTimeoutCompleted(ctx, &tv, nullptr), pusb::kSuccess);
  }
  ASSERT_EQ(seen.events.size(), 2u);
  EXPECT_EQ(seen.events[0], (std::pair<int, uint16_t>{pusb::kHotplugDeviceArrived, 0x4C07}));
  EXPECT_EQ(seen.events[1], (std::pair<int, uint16_t>{pusb::kHotplugDeviceLeft, 0x4C07}));
  b.HotplugDeregisterCallback(ctx, handle);
  b.Exit(ctx);
}

TEST_F(UsbRemoteTest, NoHostMeansNoContext) {
  auto nowhere = pusb::MakeRemoteSimulatedBackend(dir_ + "/nobody.sock");
  pusb::Context* ctx = reinterpret_cast<pusb::Context*>(1);
  EXPECT_EQ(nowhere->Init(&ctx), pusb::kErrorNoDevice);
  EXPECT_EQ(ctx, nullptr);
}

}  // namespace
