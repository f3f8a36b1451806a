#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simple_class/usb_bus.h"
#include "uvc_camera.h"

namespace {

class PlainDevice : public sim::UsbDeviceModel {
 public:
  PlainDevice(uint16_t vid, uint16_t pid) : vid_(vid), pid_(pid) {}
  sim::UsbDeviceIdentity Identity() const override {
    sim::UsbDeviceIdentity id;
    id.vendor_id = vid_;
    id.product_id = pid_;
    return id;
  }
  int ClaimInterface(int) override { return 0; }
  int ReleaseInterface(int) override { return 0; }
  int ControlTransfer(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, uint16_t,
                      unsigned) override {
    return sim::kUsbErrorPipe;
  }
  int BulkTransfer(uint8_t, uint8_t*, int, int*, unsigned) override { return sim::kUsbErrorPipe; }

 private:
  uint16_t vid_;
  uint16_t pid_;
};

struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<DeviceWatcherEvent, std::string>> events;

  void Add(DeviceWatcherEvent e, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    events.emplace_back(e, text);
    cv.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= n; });
  }
  std::vector<DeviceWatcherEvent> Kinds() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<DeviceWatcherEvent> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }
};

class WatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("VEYRA_SIMULATOR", "in-process", 1);
    sim::UsbBus::Instance().Reset();
  }
  void TearDown() override { sim::UsbBus::Instance().Reset(); }
  sim::UsbBus::DeviceId Plug(uint16_t vid, uint16_t pid, uint8_t port) {
    return sim::UsbBus::Instance().Attach(std::make_shared<PlainDevice>(vid, pid), 1, {port});
  }
};

TEST_F(WatcherTest, ReportsSupportedCamerasOnly) {
  const auto before = Plug(0x2E1A, 0x4C04, 9);  // present before the watch starts
  Seen seen;
  uvc::UVCCameraDeviceWatcher watcher;
  ASSERT_TRUE(watcher.StartWatch(
      [&](DeviceWatcherEvent e, const std::string& text) { seen.Add(e, text); }));
  // Devices that must not be reported go first: events arrive in order, so
  // once the supported camera's event is in, the others have been judged.
  const auto other_vendor = Plug(0x1234, 0x4C01, 1);
  const auto hole = Plug(0x2E1A, 0x4C02, 2);
  const auto simple_class = Plug(0x2E1A, 0x4C07, 3);
  const auto cam = Plug(0x2E1A, 0x4C01, 4);
  ASSERT_TRUE(seen.WaitFor(1));
  sim::UsbBus::Instance().Detach(other_vendor);
  sim::UsbBus::Instance().Detach(hole);
  sim::UsbBus::Instance().Detach(simple_class);
  sim::UsbBus::Instance().Detach(cam);
  sim::UsbBus::Instance().Detach(before);
  ASSERT_TRUE(seen.WaitFor(3));
  watcher.StopWatch();
  EXPECT_EQ(seen.Kinds(), (std::vector<DeviceWatcherEvent>{kDeviceArrived, kDeviceLeft, kDeviceLeft}));
  for (const auto& e : seen.events) EXPECT_EQ(e.second, "");
}

TEST_F(WatcherTest, EveryProductOfTheFamilyIsReported) {
  Seen seen;
  uvc::UVCCameraDeviceWatcher watcher;
  ASSERT_TRUE(watcher.StartWatch(
      [&](DeviceWatcherEvent e, const std::string& text) { seen.Add(e, text); }));
  const uint16_t products[] = {0x00C2, 0x4C01, 0x4C03, 0x4C04, 0x4C05, 0x4C06};
  uint8_t port = 1;
  for (uint16_t pid : products) Plug(0x2E1A, pid, port++);
  EXPECT_TRUE(seen.WaitFor(6));
  watcher.StopWatch();
  EXPECT_EQ(seen.Kinds().size(), 6u);
}

TEST_F(WatcherTest, NothingAfterStopAndRestartWorks) {
  Seen seen;
  uvc::UVCCameraDeviceWatcher watcher;
  watcher.StopWatch();  // never started: returns at once
  ASSERT_TRUE(watcher.StartWatch([&](DeviceWatcherEvent e, const std::string& t) { seen.Add(e, t); }));
  EXPECT_FALSE(watcher.StartWatch([](DeviceWatcherEvent, const std::string&) {}))
      << "a second start without a stop is refused";
  watcher.StopWatch();
  Plug(0x2E1A, 0x4C01, 1);
  // The event waits in no context now; a new watch does not see it either.
  ASSERT_TRUE(watcher.StartWatch([&](DeviceWatcherEvent e, const std::string& t) { seen.Add(e, t); }));
  Plug(0x2E1A, 0x4C03, 2);
  ASSERT_TRUE(seen.WaitFor(1));
  watcher.StopWatch();
  EXPECT_EQ(seen.Kinds(), (std::vector<DeviceWatcherEvent>{kDeviceArrived}));
}

TEST_F(WatcherTest, EmptyCallbackDropsEventsAndDestructionStops) {
  {
    uvc::UVCCameraDeviceWatcher watcher;
    ASSERT_TRUE(watcher.StartWatch(DeviceWatcherCallback()));
    Plug(0x2E1A, 0x4C01, 1);
  }  // the last owner going stops and joins the event thread
  SUCCEED();
}

TEST_F(WatcherTest, StartFailsCleanlyWithoutHotplugOrContext) {
  uvc::UVCCameraDeviceWatcher watcher;
  sim::UsbBus::Instance().SetHotplugSupported(false);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(watcher.StartWatch([](DeviceWatcherEvent, const std::string&) {}));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("hot plug capability are not supported on this platform:"), std::string::npos)
      << log;
  sim::UsbBus::Instance().SetHotplugSupported(true);
  sim::UsbBus::Instance().SetInitFailure(-99);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(watcher.StartWatch([](DeviceWatcherEvent, const std::string&) {}));
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("fail to init: -99, LIBUSB_ERROR_OTHER"), std::string::npos) << log;
  sim::UsbBus::Instance().SetInitFailure(0);
  EXPECT_TRUE(watcher.StartWatch([](DeviceWatcherEvent, const std::string&) {}));
  watcher.StopWatch();
}

}  // namespace
