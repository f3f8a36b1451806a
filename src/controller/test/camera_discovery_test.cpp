#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <future>

#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/camera_device_discovery.h"
#include "controller/camera_device_info.h"
#include "controller/camera_hotplug_monitor.h"
#include "controller_test_env.h"
#include "iokit/kernel_seam.h"
#include "sim/sim_client.h"
#include "testing/sim_host_process.h"

namespace {

using Rureva::CameraController;
using Rureva::CameraDeviceDiscovery;
using Rureva::CameraDeviceInfo;

UVCCameraInfo Device(const std::string& id, int index = 0) {
  UVCCameraInfo info;
  info.unique_id = id;
  info.capture_index = index;
  return info;
}

TEST(CameraDeviceDiscoveryTest, ComparesDeviceSetsByIdentifier) {
  struct Case {
    const char* what;
    std::vector<UVCCameraInfo> previous;
    std::vector<UVCCameraInfo> current;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"both empty", {}, {}, false},
      {"first camera", {}, {Device("0x1002e1a4c04")}, true},
      {"last camera gone", {Device("0x1002e1a4c04")}, {}, true},
      {"same set, other order", {Device("a"), Device("b")}, {Device("b"), Device("a")}, false},
      {"capture index moved only", {Device("a", 0)}, {Device("a", 3)}, false},
      {"one replaced by another", {Device("a"), Device("b")}, {Device("a"), Device("c")}, true},
      {"identifier differs in case", {Device("0xab")}, {Device("0xAB")}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CameraDeviceDiscovery::HandleDeviceChanged(c.previous, c.current), c.changed) << c.what;
  }
}

class CameraDiscoveryTest : public SimCameraTest {
 protected:
  static bool ScanIdle(CameraController& c) { return !c.refreshingCameras(); }
  static void Scan(CameraController& c) {
    c.onRefreshingCameras();
    ASSERT_TRUE(WaitUntil([&] { return ScanIdle(c); }));
  }
};

TEST_F(CameraDiscoveryTest, FirstScanWithoutCamerasLeavesNothingActive) {
  CameraController controller;
  QSignalSpy list_spy(&controller, &CameraController::cameraListChanged);
  Scan(controller);
  EXPECT_EQ(controller.camera(), nullptr);
  EXPECT_EQ(controller.cameraSize(), 0);
  EXPECT_EQ(list_spy.count(), 0);
}

TEST_F(CameraDiscoveryTest, PluggedCamerasAreListedBySerialAndUnpluggedOnesDropped) {
  auto b = AddCamera(0x4C04, "VY2B000002");
  auto a = AddCamera(0x4C05, "VY2A000001");
  CameraController controller;
  QSignalSpy size_spy(&controller, &CameraController::cameraSizeChanged);
  Scan(controller);
  ASSERT_EQ(controller.cameraSize(), 2);
  EXPECT_EQ(controller.cameraList()[0]->serialNum(), "VY2A000001");
  EXPECT_EQ(controller.cameraList()[1]->serialNum(), "VY2B000002");
  ASSERT_NE(controller.camera(), nullptr);
  EXPECT_EQ(controller.camera()->serialNum(), "VY2A000001");
  EXPECT_GE(size_spy.count(), 1);
  EXPECT_EQ(controller.deviceInfoModel()->rowCount(), 2);
  EXPECT_EQ(controller.deviceInfoModel()->item(1)->data(CameraDeviceInfo::CameraSerialRole).toString(),
            "VY2B000002");
  EXPECT_EQ(controller.GetCameraIndexBySn("VY2B000002"), 1);
  EXPECT_EQ(controller.GetCameraIndexBySn("vy2b000002"), -1);
  EXPECT_EQ(controller.GetCameraBySn("nope"), nullptr);

  // A third camera joins without taking over.
  Rureva::CameraCorv* active = controller.camera();
  auto c = AddCamera(0x4C04, "VY2C000003");
  controller.onDeviceChanged();
  ASSERT_TRUE(WaitUntil([&] { return controller.cameraSize() == 3 && ScanIdle(controller); }));
  EXPECT_EQ(controller.camera(), active);

  // The active camera goes away: the first remaining one in serial order
  // takes over; with none left nothing is active.
  bus_->Detach(a);
  controller.onDeviceChanged();
  ASSERT_TRUE(WaitUntil([&] { return controller.cameraSize() == 2 && ScanIdle(controller); }));
  ASSERT_NE(controller.camera(), nullptr);
  EXPECT_EQ(controller.camera()->serialNum(), "VY2B000002");
  bus_->Detach(b);
  bus_->Detach(c);
  controller.onDeviceChanged();
  ASSERT_TRUE(WaitUntil([&] { return controller.cameraSize() == 0 && ScanIdle(controller); }));
  EXPECT_EQ(controller.camera(), nullptr);
  EXPECT_EQ(controller.deviceInfoModel()->rowCount(), 0);
}

TEST_F(CameraDiscoveryTest, RefreshDuringAScanIsDroppedAndTheScanNeverSticks) {
  AddCamera(0x4C04, "VY2A000001");
  CameraController controller;
  controller.onRefreshingCameras();
  controller.onRefreshingCameras();  // dropped: a scan is in progress
  ASSERT_TRUE(WaitUntil([&] { return controller.cameraSize() == 1 && ScanIdle(controller); }));
  // Back to back refreshes keep working; the last one finds the new camera
  // even when it arrives while the previous scan's thread is still ending.
  for (int i = 0; i < 5; ++i) {
    controller.onRefreshingCameras();
    ASSERT_TRUE(WaitUntil([&] { return ScanIdle(controller); })) << i;
  }
  AddCamera(0x4C05, "VY2B000002");
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller.cameraSize() == 2 && ScanIdle(controller); }));
}

// A camera sent to its simple class and back (a log download) is a new
// device: the controller is told so once it is back on the bus, gives it a
// new object that is the active camera, and says so only once a scan begun
// after it has ended, whatever scan was under way when it was told.
TEST_F(CameraDiscoveryTest, ACameraSentBackIsTakenUpAnewBeforeItIsSaidToBeBack) {
  auto a = AddCamera(0x4C04, "VY2A000001");
  AddCamera(0x4C05, "VY2B000002");
  CameraController controller;
  Scan(controller);
  ASSERT_EQ(controller.cameraSize(), 2);
  Rureva::CameraCorv* before = controller.camera();
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(before->serialNum(), "VY2A000001");
  const QString device = before->deviceName();

  struct Told {
    QString device;
    bool anew;
    QString active;
  };
  std::vector<Told> told;
  QObject::connect(&controller, &CameraController::cameraReopened, &controller, [&](const QString& name) {
    Rureva::CameraCorv* now = controller.camera();
    told.push_back({name, now != before, now ? now->serialNum() : QString()});
  });
  // Away and back between two scans; the controller is told while a scan is
  // under way, which may have listed the bus before: the one after it tells.
  bus_->Detach(a);
  bus_->Attach(a);
  controller.onRefreshingCameras();
  controller.ReopenCamera(device);
  ASSERT_TRUE(WaitUntil([&] { return !told.empty() && ScanIdle(controller); }));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].device, device);
  EXPECT_TRUE(told[0].anew) << "the object of the device that left is still the active camera";
  EXPECT_EQ(told[0].active, "VY2A000001");
}

// The controller is told of the camera's return before a scan found it
// gone, and the scan that follows lists the bus while it is still away:
// another camera stands in, and the camera takes its place again once a
// scan lists it.
TEST_F(CameraDiscoveryTest, ACameraSentBackAndListedAwayTakesItsPlaceAgain) {
  auto a = AddCamera(0x4C04, "VY2A000001");
  AddCamera(0x4C05, "VY2B000002");
  CameraController controller;
  Scan(controller);
  ASSERT_NE(controller.camera(), nullptr);
  ASSERT_EQ(controller.camera()->serialNum(), "VY2A000001");
  QSignalSpy reopened(&controller, &CameraController::cameraReopened);
  bus_->Detach(a);
  controller.ReopenCamera(controller.camera()->deviceName());
  ASSERT_TRUE(WaitUntil([&] { return reopened.count() == 1 && ScanIdle(controller); }));
  ASSERT_EQ(controller.cameraSize(), 1);
  ASSERT_NE(controller.camera(), nullptr);
  EXPECT_EQ(controller.camera()->serialNum(), "VY2B000002");

  bus_->Attach(a);
  controller.onDeviceChanged();
  ASSERT_TRUE(WaitUntil([&] { return controller.cameraSize() == 2 && ScanIdle(controller); }));
  ASSERT_NE(controller.camera(), nullptr);
  EXPECT_EQ(controller.camera()->serialNum(), "VY2A000001");
}

TEST_F(CameraDiscoveryTest, ListSignalsAreEmittedWithoutTheListLockHeld) {
  AddCamera(0x4C04, "VY2A000001");
  CameraController controller;
  int lookups = 0;
  bool lock_free = true;
  // A receiver on another thread looks a camera up while the signal is
  // being delivered; with the lock held it would block until the handler
  // returned.
  auto check = [&] {
    auto lookup = std::async(std::launch::async, [&] { return controller.GetCameraIndexBySn("VY2A000001"); });
    lock_free = lock_free && lookup.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    lookup.wait();
    ++lookups;
  };
  QObject::connect(&controller, &CameraController::cameraListChanged, &controller, check, Qt::DirectConnection);
  QObject::connect(&controller, &CameraController::cameraChanged, &controller, check, Qt::DirectConnection);
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller.cameraSize() == 1 && !controller.refreshingCameras(); }));
  EXPECT_GE(lookups, 2);
  EXPECT_TRUE(lock_free);
}

TEST_F(CameraDiscoveryTest, HotplugMonitorFollowsTheSimulatedBus) {
  Rureva::CameraHotplugMonitor monitor(nullptr, Rureva::CameraHotplugMonitor::Backend::KernelSeam, 20);
  QSignalSpy spy(&monitor, &Rureva::CameraHotplugMonitor::deviceChanged);
  ASSERT_TRUE(monitor.Start());
  ASSERT_TRUE(WaitUntil([&] { return monitor.ListingCount() >= 1; }));
  auto cam = AddCamera(0x4C04, "VY2A000001");
  ASSERT_TRUE(WaitUntil([&] { return spy.count() == 1; }));
  bus_->Detach(cam);
  ASSERT_TRUE(WaitUntil([&] { return spy.count() == 2; }));
  monitor.Stop();
}

// The simulated bus's host stops answering (as a hung device would): the
// interface thread keeps handling events while the monitor's listing waits,
// and the monitor carries on once the host answers again.
TEST(CameraHotplugStallTest, InterfaceKeepsRunningWhileTheHostIsPaused) {
  simtest::SimHostProcess host;
  ASSERT_TRUE(host.Start(VEYRA_SIMULATOR_PROGRAM, {"--camera", "4c04"}));
  auto kernel = std::make_shared<simtest::CountingKernel>(std::make_shared<sim::RemoteKernel>(host.path(), 30000));
  iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(kernel));
  {
    Rureva::CameraHotplugMonitor monitor(nullptr, Rureva::CameraHotplugMonitor::Backend::KernelSeam, 20);
    QSignalSpy changes(&monitor, &Rureva::CameraHotplugMonitor::deviceChanged);
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(WaitUntil([&] { return monitor.ListingCount() >= 2; }));

    host.Pause();
    // A listing waits for the host: one begun after the pause, or one that
    // was already on its way when the host stopped answering.
    ASSERT_TRUE(WaitUntil([&] { return kernel->Ended() < kernel->Begun(); }));
    // Ticks of a zero timer that found a listing waiting on the host: the
    // interface thread ran while the device did not answer.
    int ticks = 0;
    QTimer zero;
    zero.setInterval(0);
    QObject::connect(&zero, &QTimer::timeout, [&] { ticks += kernel->Ended() < kernel->Begun() ? 1 : 0; });
    zero.start();
    EXPECT_TRUE(WaitUntil([&] { return ticks >= 200; })) << "the interface thread stopped: " << ticks << " ticks";
    zero.stop();

    host.Resume();
    const int listed = monitor.ListingCount();
    ASSERT_TRUE(WaitUntil([&] { return monitor.ListingCount() >= listed + 2; }));
    EXPECT_EQ(changes.count(), 0) << "a stalled listing was taken for a change";
    monitor.Stop();
  }
  iokit::SetKernelSeam(nullptr);
}

TEST(CameraDeviceInfoTest, RowsCarryTheirRolesAndFollowUpdates) {
  CameraDeviceInfo model;
  EXPECT_EQ(model.roleNames().value(256), "cameraIndex");
  EXPECT_EQ(model.roleNames().value(266), "cameratype");
  model.addItem(0, "Desk", "SN1", "v1", "", {}, 3, true, false, false);
  model.addItem(1, "Room", "SN2", "v1", "", {}, 3, false, false, false);
  model.SetEnableUpdate("SN2", "v2", {"faster"}, true, false);
  model.UpdateDeviceName(1, "Hall");
  model.UpdateDeviceName(7, "nobody");
  EXPECT_EQ(model.item(1)->data(CameraDeviceInfo::CameraNameRole).toString(), "Hall");
  EXPECT_TRUE(model.item(1)->data(CameraDeviceInfo::CameraUpdateRole).toBool());
  EXPECT_EQ(model.item(1)->data(CameraDeviceInfo::CameraUpdateNotesRole).toStringList(), QStringList{"faster"});
  EXPECT_FALSE(model.item(0)->data(CameraDeviceInfo::CameraUpdateRole).toBool());
  EXPECT_FALSE(model.item(0)->data(CameraDeviceInfo::CameraSelectRole).toBool());
  model.Clear();
  EXPECT_EQ(model.rowCount(), 0);

  // Rows are found by their camera index, not their position: the first
  // row of an index takes a new name; an update reaches every row of its serial.
  model.addItem(2, "Desk", "SN1", "v1", "", {}, 3, false, false, false);
  model.addItem(0, "Room", "SN2", "v1", "", {}, 3, false, false, false);
  model.addItem(0, "Hall", "SN2", "v1", "", {}, 3, false, false, false);
  model.UpdateDeviceName(2, "Office");
  model.UpdateDeviceName(0, "Studio");
  model.SetEnableUpdate("SN2", "v3", {}, false, true);
  const QStringList names = {model.item(0)->data(CameraDeviceInfo::CameraNameRole).toString(),
                             model.item(1)->data(CameraDeviceInfo::CameraNameRole).toString(),
                             model.item(2)->data(CameraDeviceInfo::CameraNameRole).toString()};
  EXPECT_EQ(names, (QStringList{"Office", "Studio", "Hall"}));
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(model.item(r)->data(CameraDeviceInfo::CameraUpgradeRole).toBool(), r > 0) << r;
    EXPECT_EQ(model.item(r)->data(CameraDeviceInfo::CameraNewVersionRole).toString(), r > 0 ? "v3" : "") << r;
  }
}

}  // namespace

namespace {

TEST(CameraHotplugMonitorTest, UdevListenerStartsAndStopsPromptly) {
  // Without a udev netlink socket (containers) the listener logs and ends
  // by itself; either way Stop must join it.
  Rureva::CameraHotplugMonitor monitor(nullptr, Rureva::CameraHotplugMonitor::Backend::Udev);
  EXPECT_EQ(monitor.backend(), Rureva::CameraHotplugMonitor::Backend::Udev);
  ASSERT_TRUE(monitor.Start());
  monitor.Stop();
  monitor.Stop();
  ASSERT_TRUE(monitor.Start());  // restartable
}

}  // namespace
