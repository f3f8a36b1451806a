/*
 * Runs the camera watcher against the simulated USB bus: tests attach and detach fake devices, the
 * watcher's event thread judges each hot-plug event, and its callback records the accepted ones in
 * a locked list. The test thread waits on that list for a total number of events, then stops the
 * watcher before it makes its final comparison. Other tests make the bus refuse a context,
 * hot-plug support or a registration, and check that a failed start leaves nothing behind. The bus
 * is shared by the whole process, so the fixture resets it before and after each test.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform_usb/usb.h"
#include "simple_class/usb_bus.h"
#include "uvc_camera.h"
#include "uvc_camera_imp.h"

namespace {

// The watcher tests need only the vendor and product ids. Claims succeed and transfers answer with
// a pipe error, so no data ever moves.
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

// A device whose descriptor cannot be read.
class UnreadableDevice : public PlainDevice {
 public:
  // The ids are those of a supported camera, so the descriptor error alone keeps this device from
  // being reported.
  UnreadableDevice() : PlainDevice(0x2E1A, 0x4C01) {}
  sim::UsbDeviceIdentity Identity() const override {
    sim::UsbDeviceIdentity id = PlainDevice::Identity();
    id.descriptor_error = sim::kUsbErrorIo;
    return id;
  }
};

// Filled on the watcher's event thread and read on the test thread, hence the mutex around each
// method's access. The callbacks hold it by reference, so it has to exist for as long as events
// can arrive.
struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<DeviceWatcherEvent, std::string>> events;

  void Add(DeviceWatcherEvent e, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    events.emplace_back(e, text);
    cv.notify_all();
  }
  // Counts all events since construction, not new ones: after WaitFor(1), WaitFor(3) needs two
  // more. It returns false after 10 s of real time, and true also when more than n have arrived,
  // so an exact count needs a separate check.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= n; });
  }
  // Returns a copy made under the lock, so the caller can compare it while events may still be
  // coming in.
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
  // Puts the device on bus 1 with a one-step port path; devices attached at the same time are
  // given different ports.
  sim::UsbBus::DeviceId Plug(uint16_t vid, uint16_t pid, uint8_t port) {
    return sim::UsbBus::Instance().Attach(std::make_shared<PlainDevice>(vid, pid), 1, {port});
  }
};

TEST_F(WatcherTest, ReportsSupportedCamerasOnly) {
  // Its arrival must not be reported, as it came before the watch, but its removal during the
  // watch must be.
  const auto before = Plug(0x2E1A, 0x4C04, 9);  // present before the watch starts
  // Declared ahead of the watcher and so destroyed after it: if an assertion leaves the test
  // early, the watcher stops its thread while the list still exists.
  Seen seen;
  uvc::UVCCameraDeviceWatcher watcher;
  ASSERT_TRUE(watcher.StartWatch(
      [&](DeviceWatcherEvent e, const std::string& text) { seen.Add(e, text); }));
  // Devices that must not be reported go first: events arrive in order, so
  // once the supported camera's event is in, the others have been judged.
  const auto other_vendor = Plug(0x1234, 0x4C01, 1);
  // Right vendor, but a product that is not among the reported ones, so the vendor id alone cannot
  // be enough.
  const auto hole = Plug(0x2E1A, 0x4C02, 2);
  const auto simple_class = Plug(0x2E1A, 0x4C07, 3);
  const auto cam = Plug(0x2E1A, 0x4C01, 4);
  ASSERT_TRUE(seen.WaitFor(1));
  // The unsupported devices leave first too, so a wrongly reported removal would come ahead of the
  // expected ones and upset the comparison below.
  sim::UsbBus::Instance().Detach(other_vendor);
  sim::UsbBus::Instance().Detach(hole);
  sim::UsbBus::Instance().Detach(simple_class);
  sim::UsbBus::Instance().Detach(cam);
  sim::UsbBus::Instance().Detach(before);
  // Three in total: the arrival of cam, then the removals of cam and of the camera that was there
  // before.
  ASSERT_TRUE(seen.WaitFor(3));
  watcher.StopWatch();
  EXPECT_EQ(seen.Kinds(), (std::vector<DeviceWatcherEvent>{kDeviceArrived, kDeviceLeft, kDeviceLeft}));
  // Read without the lock, which is fine only because the watcher has been stopped.
  for (const auto& e : seen.events) EXPECT_EQ(e.second, "");
}

TEST_F(WatcherTest, EveryProductOfTheFamilyIsReported) {
  Seen seen;
  uvc::UVCCameraDeviceWatcher watcher;
  ASSERT_TRUE(watcher.StartWatch(
      [&](DeviceWatcherEvent e, const std::string& text) { seen.Add(e, text); }));
  const uint16_t products[] = {0x00C2, 0x4C01, 0x4C03, 0x4C04, 0x4C05, 0x4C06};
  uint8_t port = 1;
  // The ports run from 1 to 6, one for each product.
  for (uint16_t pid : products) Plug(0x2E1A, pid, port++);
  EXPECT_TRUE(seen.WaitFor(6));
  watcher.StopWatch();
  // The wait above is also satisfied by more than six events; the count after the stop must be
  // exact, so a product reported twice fails here.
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

// A device that notes which threads ask for its identity: the watcher's
// event thread asks while it handles the device's hot-plug event.
class IdentityWatchedDevice : public PlainDevice {
 public:
  using PlainDevice::PlainDevice;
  // The bus or the test may ask for the identity on other threads, so the flag is set only when
  // the calling thread bears the watcher's thread name.
  sim::UsbDeviceIdentity Identity() const override {
    // Linux thread names take at most 16 bytes, the terminating zero included.
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    if (std::string(name) == "usb-hotplug") asked_by_event_thread = true;
    return PlainDevice::Identity();
  }
  // Mutable because Identity() is const, atomic because the event thread sets it while the test
  // thread polls it.
  mutable std::atomic<bool> asked_by_event_thread{false};
};

// Threads of this process with the given name.
int ThreadsNamed(const std::string& wanted) {
  int n = 0;
  // Linux lists each thread of the process as a directory here, with its name in the file comm.
  DIR* dir = opendir("/proc/self/task");
  // Not 0, so that an unreadable list cannot pass for one without such threads.
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    // A thread may end between the listing and this open; the name then stays empty and is not
    // counted.
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == wanted) ++n;
  }
  closedir(dir);
  return n;
}

// The same, once no thread of that name is left or 10 s have passed: a
// joined thread leaves the process's task list a moment after the join.
int ThreadsNamedOnceSettled(const std::string& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ThreadsNamed(wanted) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Counted anew after the loop, so after a timeout the caller sees how many threads are still
  // there.
  return ThreadsNamed(wanted);
}

TEST_F(WatcherTest, EmptyCallbackDropsEventsAndDestructionStops) {
  // The earlier tests' watchers have joined their threads.
  ASSERT_EQ(ThreadsNamedOnceSettled("usb-hotplug"), 0);
  {
    // The inner scope ends the watcher without a call to StopWatch, so its destructor has to do
    // the stopping.
    uvc::UVCCameraDeviceWatcher watcher;
    ASSERT_TRUE(watcher.StartWatch(DeviceWatcherCallback()));
    auto device = std::make_shared<IdentityWatchedDevice>(0x2E1A, 0x4C01);
    sim::UsbBus::Instance().Attach(device, 1, {1});
    // The event of a supported camera reaches the watcher, which has no one
    // to hand it to; calling the empty callback would end the process.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // With no callback to record anything, the identity request is the sign that the event was
    // handled.
    while (!device->asked_by_event_thread.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(device->asked_by_event_thread.load());
  }  // the last owner going stops and joins the event thread
  EXPECT_EQ(ThreadsNamedOnceSettled("usb-hotplug"), 0);
}

TEST_F(WatcherTest, StartFailsCleanlyWithoutHotplugOrContext) {
  uvc::UVCCameraDeviceWatcher watcher;
  sim::UsbBus::Instance().SetHotplugSupported(false);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(watcher.StartWatch([](DeviceWatcherEvent, const std::string&) {}));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("hot plug capability are not supported on this platform:"), std::string::npos)
      << log;
  // The first fault has to go before the next is set, or the start would have two reasons to fail
  // and the log could name either.
  sim::UsbBus::Instance().SetHotplugSupported(true);
  sim::UsbBus::Instance().SetInitFailure(-99);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(watcher.StartWatch([](DeviceWatcherEvent, const std::string&) {}));
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("fail to init: -99, LIBUSB_ERROR_OTHER"), std::string::npos) << log;
  sim::UsbBus::Instance().SetInitFailure(0);
  // The same watcher starts after two failures, so neither may leave it marked as running.
  EXPECT_TRUE(watcher.StartWatch([](DeviceWatcherEvent, const std::string&) {}));
  watcher.StopWatch();
}

TEST_F(WatcherTest, EveryFailedStartLeavesNoContextBehind) {
  struct Case {
    const char* name;
    int init_failure;
    bool hotplug;
    // How many registrations are accepted before one is refused: 0 refuses the arrival callback, 1
    // accepts it and refuses the removal callback, -1 refuses none.
    int registrations_that_succeed;
    const char* log;
  };
  const Case cases[] = {
      {"no context", -99, true, -1, "fail to init: -99, LIBUSB_ERROR_OTHER"},
      {"no hot-plug", 0, false, -1, "hot plug capability are not supported on this platform:"},
      {"arrival refused", 0, true, 0, "Error to register usb arrived callback"},
      {"removal refused", 0, true, 1, "Error to register usb left callback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::UsbBus::Instance().Reset();
    // Taken after the reset and before the watcher starts, as the base that the later counts must
    // return to.
    const size_t contexts_before = sim::UsbBus::Instance().ListenerCount();
    sim::UsbBus::Instance().SetInitFailure(c.init_failure);
    sim::UsbBus::Instance().SetHotplugSupported(c.hotplug);
    sim::UsbBus::Instance().SetHotplugRegistrationFailure(c.registrations_that_succeed);
    uvc::UVCCameraDeviceWatcher watcher;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(watcher.StartWatch([](DeviceWatcherEvent, const std::string&) {}));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    // With the removal refused, a context and an accepted arrival registration already exist, so
    // that start has the most to undo.
    EXPECT_EQ(sim::UsbBus::Instance().ListenerCount(), contexts_before)
        << "every context the start created has been ended";
    // Idle: a stop has no context left to end a second time.
    watcher.StopWatch();
    EXPECT_EQ(sim::UsbBus::Instance().ListenerCount(), contexts_before);
    // Idle again: once the fault is gone, a start works.
    sim::UsbBus::Instance().Reset();
    Seen seen;
    ASSERT_TRUE(
        watcher.StartWatch([&](DeviceWatcherEvent e, const std::string& t) { seen.Add(e, t); }));
    Plug(0x2E1A, 0x4C01, 1);
    EXPECT_TRUE(seen.WaitFor(1));
    watcher.StopWatch();
    EXPECT_EQ(sim::UsbBus::Instance().ListenerCount(), contexts_before);
  }
}

TEST_F(WatcherTest, AnUnreadableDeviceDisarmsNeitherRegistration) {
  Seen seen;
  uvc::UVCCameraDeviceWatcher watcher;
  ASSERT_TRUE(watcher.StartWatch(
      [&](DeviceWatcherEvent e, const std::string& text) { seen.Add(e, text); }));
  testing::internal::CaptureStderr();
  // Attaching and detaching it takes both the arrival and the removal callback through the
  // descriptor error. In libusb a callback that returns nonzero is deregistered, so the readable
  // camera that follows shows whether both are still armed.
  const auto unreadable = sim::UsbBus::Instance().Attach(std::make_shared<UnreadableDevice>(), 1, {1});
  sim::UsbBus::Instance().Detach(unreadable);
  const auto cam = Plug(0x2E1A, 0x4C03, 2);
  // Kept in a variable rather than asserted, so that the capture is ended and the watcher stopped
  // whatever the outcome.
  const bool arrived = seen.WaitFor(1);
  sim::UsbBus::Instance().Detach(cam);
  const bool left = seen.WaitFor(2);
  const std::string log = testing::internal::GetCapturedStderr();
  watcher.StopWatch();
  EXPECT_TRUE(arrived);
  EXPECT_TRUE(left);
  EXPECT_EQ(seen.Kinds(), (std::vector<DeviceWatcherEvent>{kDeviceArrived, kDeviceLeft}));
  EXPECT_NE(log.find("fail to get device descriptor: -1, LIBUSB_ERROR_IO"), std::string::npos)
      << log;
  // Events are handled in waits of 100 ms, so a stop is never held up longer.
  EXPECT_EQ(sim::UsbBus::Instance().LongestEventWait(), 100000);
}

// A stop lets go of the owner's callback and what it holds.
TEST_F(WatcherTest, StopReleasesTheCallback) {
  auto held = std::make_shared<int>(7);
  uvc::UVCCameraDeviceWatcher watcher;
  ASSERT_TRUE(watcher.StartWatch([held](DeviceWatcherEvent, const std::string&) {}));
  // How many copies the watcher makes is its own affair; at least one must exist while it runs,
  // and none after the stop, when only the test's own pointer counts.
  EXPECT_GT(held.use_count(), 1);
  watcher.StopWatch();
  EXPECT_EQ(held.use_count(), 1);
}

// Only arrival and removal are passed on; another event value is logged.
TEST_F(WatcherTest, AnEventOtherThanArrivalOrRemovalIsOnlyLogged) {
  UVCCameraDeviceWatcherImp imp;
  Seen seen;
  ASSERT_TRUE(imp.StartWatch([&](DeviceWatcherEvent e, const std::string& t) { seen.Add(e, t); }));
  // This message is looked for on stdout, unlike the start failures above, which go to stderr.
  testing::internal::CaptureStdout();
  // 3 is neither the arrival nor the removal value, and the call is made directly, without a
  // device on the bus.
  imp.ProcessEvent(3, std::string());
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Error: unsupported hot plug events"), std::string::npos) << log;
  // Removal goes first and each call has its own text, so swapped kinds, a changed order or a lost
  // text would show.
  imp.ProcessEvent(pusb::kHotplugDeviceLeft, "x");
  imp.ProcessEvent(pusb::kHotplugDeviceArrived, "y");
  imp.StopWatch();
  // Two events for three calls: the unsupported one added none. The assertion also guards the
  // indexing below.
  ASSERT_EQ(seen.events.size(), 2u);
  EXPECT_EQ(seen.events[0], std::make_pair(kDeviceLeft, std::string("x")));
  EXPECT_EQ(seen.events[1], std::make_pair(kDeviceArrived, std::string("y")));
}

}  // namespace
