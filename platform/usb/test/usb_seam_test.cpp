#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform_usb/backend.h"
#include "platform_usb/usb.h"
#include "simple_class/usb_bus.h"

namespace {

// A device that echoes control data and counts what reaches it.
class EchoDevice : public sim::UsbDeviceModel {
 public:
  EchoDevice(uint16_t vid, uint16_t pid) : vid_(vid), pid_(pid) {}
  sim::UsbDeviceIdentity Identity() const override {
    sim::UsbDeviceIdentity id;
    id.vendor_id = vid_;
    id.product_id = pid_;
    id.device_class = 0xEF;
    return id;
  }
  int ClaimInterface(int n) override { return n == 0 ? 0 : sim::kUsbErrorNotFound; }
  int ReleaseInterface(int) override { return 0; }
  int ControlTransfer(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t* data, uint16_t length,
                      unsigned) override {
    ++controls;
    if (data != nullptr && length > 0) data[0] ^= 0xFF;
    return length;
  }
  int BulkTransfer(uint8_t, uint8_t*, int length, int* transferred, unsigned) override {
    *transferred = length;
    return 0;
  }
  int controls = 0;

 private:
  uint16_t vid_;
  uint16_t pid_;
};

struct SeenEvent {
  int event;
  uint16_t vid;
  uint16_t pid;
};

struct HotplugLog {
  std::vector<SeenEvent> events;
  int return_value = 0;
};

int RecordHotplug(pusb::Context*, pusb::Device* device, int event, void* user_data) {
  auto* log = static_cast<HotplugLog*>(user_data);
  pusb::DeviceDescriptor d;
  EXPECT_EQ(pusb::GetDeviceDescriptor(device, &d), pusb::kSuccess);
  log->events.push_back({event, d.idVendor, d.idProduct});
  return log->return_value;
}

class UsbSeamTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("VEYRA_SIMULATOR", "in-process", 1);
    sim::UsbBus::Instance().Reset();
    ASSERT_TRUE(pusb::IsSimulated());
    ASSERT_EQ(pusb::Init(&ctx_), pusb::kSuccess);
  }
  void TearDown() override {
    pusb::Exit(ctx_);
    sim::UsbBus::Instance().Reset();
  }
  void Drain() {
    timeval tv{0, 1000};
    ASSERT_EQ(pusb::HandleEventsTimeoutCompleted(ctx_, &tv, nullptr), pusb::kSuccess);
  }
  pusb::Context* ctx_ = nullptr;
};

TEST_F(UsbSeamTest, HotplugFiltersByIdsAndDeliversOnlyWhileEventsAreHandled) {
  struct Case {
    int vendor;
    int product;
    std::vector<int> expected;  // event values seen for the two devices' arrival and removal
  };
  const std::vector<Case> cases = {
      {pusb::kHotplugMatchAny, pusb::kHotplugMatchAny, {1, 1, 2, 2}},
      {0x2E1A, pusb::kHotplugMatchAny, {1, 2}},
      {0x2E1A, 0x4C02, {}},
  };
  for (const auto& c : cases) {
    HotplugLog log;
    pusb::HotplugCallbackHandle h = 0;
    ASSERT_EQ(pusb::HotplugRegisterCallback(ctx_, pusb::kHotplugDeviceArrived | pusb::kHotplugDeviceLeft,
                                            0, c.vendor, c.product, pusb::kHotplugMatchAny,
                                            RecordHotplug, &log, &h),
              pusb::kSuccess);
    auto& bus = sim::UsbBus::Instance();
    const auto a = bus.Attach(std::make_shared<EchoDevice>(0x2E1A, 0x4C01), 1, {2});
    const auto b = bus.Attach(std::make_shared<EchoDevice>(0x1234, 0x0001), 1, {3});
    EXPECT_TRUE(log.events.empty()) << "events arrive only inside event handling";
    bus.Detach(a);
    bus.Detach(b);
    Drain();
    std::vector<int> seen;
    for (const auto& e : log.events) seen.push_back(e.event);
    EXPECT_EQ(seen, c.expected) << c.vendor << ":" << c.product;
    pusb::HotplugDeregisterCallback(ctx_, h);
  }
}

TEST_F(UsbSeamTest, EnumerateFlagReportsPresentDevicesAndNonZeroReturnDisarms) {
  auto& bus = sim::UsbBus::Instance();
  bus.Attach(std::make_shared<EchoDevice>(0x2E1A, 0x4C03), 1, {1});
  HotplugLog log;
  log.return_value = 1;
  pusb::HotplugCallbackHandle h = 0;
  ASSERT_EQ(pusb::HotplugRegisterCallback(ctx_, pusb::kHotplugDeviceArrived, 1,
                                          pusb::kHotplugMatchAny, pusb::kHotplugMatchAny,
                                          pusb::kHotplugMatchAny, RecordHotplug, &log, &h),
            pusb::kSuccess);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_EQ(log.events[0].pid, 0x4C03);
  bus.Attach(std::make_shared<EchoDevice>(0x2E1A, 0x4C04), 1, {2});
  bus.Attach(std::make_shared<EchoDevice>(0x2E1A, 0x4C05), 1, {3});
  Drain();
  // The first delivered event returned 1 and ended the registration.
  ASSERT_EQ(log.events.size(), 2u);
  EXPECT_EQ(log.events[1].pid, 0x4C04);
}

TEST_F(UsbSeamTest, HandleEventsReturnsAtItsDeadlineWithoutEvents) {
  timeval tv{0, 20000};
  EXPECT_EQ(pusb::HandleEventsTimeoutCompleted(ctx_, &tv, nullptr), pusb::kSuccess);
}

TEST_F(UsbSeamTest, DeviceListCarriesBusAndPortPath) {
  auto& bus = sim::UsbBus::Instance();
  bus.Attach(std::make_shared<EchoDevice>(0x2E1A, 0x4C07), 3, {1, 4, 2});
  pusb::Device** list = nullptr;
  ASSERT_EQ(pusb::GetDeviceList(ctx_, &list), 1);
  EXPECT_EQ(pusb::GetBusNumber(list[0]), 3);
  uint8_t ports[7] = {};
  ASSERT_EQ(pusb::GetPortNumbers(list[0], ports, 7), 3);
  EXPECT_EQ(std::vector<uint8_t>(ports, ports + 3), (std::vector<uint8_t>{1, 4, 2}));
  EXPECT_EQ(pusb::GetPortNumbers(list[0], ports, 2), pusb::kErrorOverflow);
  EXPECT_EQ(list[1], nullptr);
  pusb::FreeDeviceList(list, 1);
}

TEST_F(UsbSeamTest, TransfersReachTheDeviceUntilItLeaves) {
  auto& bus = sim::UsbBus::Instance();
  auto dev = std::make_shared<EchoDevice>(0x2E1A, 0x4C07);
  const auto id = bus.Attach(dev, 1, {1});
  EXPECT_EQ(pusb::OpenDeviceWithVidPid(ctx_, 0x2E1A, 0x4C08), nullptr);
  pusb::DeviceHandle* h = pusb::OpenDeviceWithVidPid(ctx_, 0x2E1A, 0x4C07);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(pusb::ReleaseInterface(h, 0), pusb::kErrorNotFound) << "not claimed yet";
  EXPECT_EQ(pusb::ClaimInterface(h, 1), pusb::kErrorNotFound);
  EXPECT_EQ(pusb::ClaimInterface(h, 0), pusb::kSuccess);
  unsigned char byte = 0x0F;
  EXPECT_EQ(pusb::ControlTransfer(h, 0x41, 1, 2, 0, &byte, 1, 100), 1);
  EXPECT_EQ(byte, 0xF0);
  bus.Detach(id);
  int moved = -1;
  unsigned char buf[4] = {};
  EXPECT_EQ(pusb::ControlTransfer(h, 0x41, 1, 2, 0, &byte, 1, 100), pusb::kErrorNoDevice);
  EXPECT_EQ(pusb::BulkTransfer(h, 0x01, buf, 4, &moved, 100), pusb::kErrorNoDevice);
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(pusb::ReleaseInterface(h, 0), pusb::kErrorNoDevice);
  EXPECT_EQ(dev->controls, 1);
  pusb::Close(h);
}

TEST_F(UsbSeamTest, HostFaultsAndSimulatedPauses) {
  auto& bus = sim::UsbBus::Instance();
  EXPECT_EQ(pusb::HasCapability(pusb::kCapHasHotplug), 1);
  bus.SetHotplugSupported(false);
  EXPECT_EQ(pusb::HasCapability(pusb::kCapHasHotplug), 0);
  bus.SetInitFailure(pusb::kErrorNoMem);
  pusb::Context* other = nullptr;
  EXPECT_EQ(pusb::Init(&other), pusb::kErrorNoMem);
  EXPECT_EQ(other, nullptr);
  EXPECT_STREQ(pusb::ErrorName(pusb::kErrorNoMem), "LIBUSB_ERROR_NO_MEM");
  const uint64_t before = bus.NowMs();
  pusb::Pause(5000);
  EXPECT_EQ(bus.NowMs(), before + 5000);
}

TEST_F(UsbSeamTest, ScheduledActionsRunAtTheirSimulatedTime) {
  auto& bus = sim::UsbBus::Instance();
  std::vector<std::string> order;
  bus.Schedule(300, [&] { order.push_back("b@" + std::to_string(bus.NowMs())); });
  bus.Schedule(100, [&] {
    order.push_back("a@" + std::to_string(bus.NowMs()));
    bus.Schedule(50, [&] { order.push_back("c@" + std::to_string(bus.NowMs())); });
  });
  pusb::Pause(120);
  EXPECT_EQ(order, (std::vector<std::string>{"a@100"}));
  pusb::Pause(1000);
  EXPECT_EQ(order, (std::vector<std::string>{"a@100", "c@150", "b@300"}));
  EXPECT_EQ(bus.NowMs(), 1120u);
}

// The real backend on a machine without USB devices: it starts, lists
// nothing of ours and opens nothing.
TEST(UsbLibusbBackendTest, StartsAndFindsNoSimpleClassDevice) {
  pusb::Backend& real = pusb::LibusbBackend();
  pusb::Context* ctx = nullptr;
  const int rc = real.Init(&ctx);
  if (rc != pusb::kSuccess) GTEST_SKIP() << "libusb cannot start here: " << pusb::ErrorName(rc);
  pusb::Device** list = nullptr;
  const ssize_t n = real.GetDeviceList(ctx, &list);
  EXPECT_GE(n, 0);
  if (n >= 0) real.FreeDeviceList(list, 1);
  EXPECT_EQ(real.OpenDeviceWithVidPid(ctx, 0x2E1A, 0x4C07), nullptr);
  real.Exit(ctx);
}

}  // namespace
