// The time thresholds of the camera object and its monitor, each checked just
// below and at its limit on a hand-moved clock: no test here waits for time
// to pass.

#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camera/camera_clock.h"
#include "camera/camera_corv.h"
#include "camera/camera_monitor.h"
#include "llog/log_capture.h"
#include "utilities/shell_hooks.h"
#include "camera_sim_fixture.h"
#include "camera_test_env.h"
#include "manual_camera_clock.h"

namespace {

using Rureva::CameraCorv;
using Rureva::CameraMonitor;
using Rureva::CameraTimer;

// --- the clock seam itself -------------------------------------------------

TEST(CameraClockTest, TimersFollowTheInstalledClock) {
  ManualCameraClock clock;
  CameraTimer single;
  single.setSingleShot(true);
  CameraTimer repeating;
  repeating.setInterval(700);
  int single_fired = 0;
  int repeating_fired = 0;
  QObject::connect(&single, &QTimer::timeout, [&] { ++single_fired; });
  QObject::connect(&repeating, &QTimer::timeout, [&] { ++repeating_fired; });
  single.start(100);
  repeating.start();
  EXPECT_TRUE(single.isActive());
  clock.Advance(99);
  EXPECT_EQ(single_fired, 0);
  clock.Advance(1);
  EXPECT_EQ(single_fired, 1);
  EXPECT_FALSE(single.isActive());
  clock.Advance(599);
  EXPECT_EQ(repeating_fired, 0);
  clock.Advance(1 + 700 * 2);
  EXPECT_EQ(repeating_fired, 3);
  EXPECT_TRUE(repeating.isActive());
  repeating.stop();
  clock.Advance(5000);
  EXPECT_EQ(repeating_fired, 3);
  // A restart counts from the restart.
  single.start(100);
  clock.Advance(50);
  single.start();
  clock.Advance(99);
  EXPECT_EQ(single_fired, 1);
  clock.Advance(1);
  EXPECT_EQ(single_fired, 2);
}

// --- monitor -----------------------------------------------------------------

// A monitor driven on the test's thread: its handlers are called directly at
// chosen clock times, and its signals are counted as they are emitted.
class MonitorClockTest : public CameraSimTest {
 protected:
  void SetUp() override {
    CameraSimTest::SetUp();
    clock_ = std::make_unique<ManualCameraClock>();
    cam_ = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
    const UVCCameraInfo info = InfoOf(cam_);
    controller_ = std::make_shared<uvc::UVCCameraController>(info);
    extend_ = std::make_shared<uvc::UVCCameraExtendController>(info);
    monitor_ = std::make_unique<CameraMonitor>(controller_, extend_);
    QObject::connect(monitor_.get(), &CameraMonitor::rescanDevice, [this] { ++rescans_; });
    QObject::connect(monitor_.get(), &CameraMonitor::uvcConnectFailed, [this] { ++connect_failed_; });
    QObject::connect(monitor_.get(), &CameraMonitor::gotRect, [this](std::vector<UVCRect>) { ++rects_; });
    QObject::connect(monitor_.get(), &CameraMonitor::checkTrackObjTimerStopped, [this] { ++track_stops_; });
    t0_ = clock_->Now();
  }
  void TearDown() override {
    monitor_.reset();
    CameraSimTest::TearDown();
    clock_.reset();
  }
  void VideoModePollAt(qint64 at) {
    clock_->AdvanceTo(t0_ + at);
    monitor_->onGetVideoModeTimeOut();
  }
  void TrackPollAt(qint64 at) {
    clock_->AdvanceTo(t0_ + at);
    monitor_->onGetTrackObjectTimeOut();
  }

  std::unique_ptr<ManualCameraClock> clock_;
  std::shared_ptr<sim::SimCamera> cam_;
  std::shared_ptr<uvc::UVCCameraController> controller_;
  std::shared_ptr<uvc::UVCCameraExtendController> extend_;
  std::unique_ptr<CameraMonitor> monitor_;
  qint64 t0_ = 0;
  int rescans_ = 0;
  int connect_failed_ = 0;
  int rects_ = 0;
  int track_stops_ = 0;
};

struct PollStep {
  qint64 at;  // ms after the start
  int rescans;
  int connect_failed;
};

// After a successful read, failing polls less than 2 s apart: a rescan 5 s
// after the success and every 5 s after it, the connection failure 10 s
// after it and every 10 s after that.
TEST_F(MonitorClockTest, FailedPollsRescanAfterFiveAndGiveUpAfterTenSeconds) {
  VideoModePollAt(0);
  ASSERT_EQ(rescans_ + connect_failed_, 0);
  FailVideoModeReads(*cam_);
  const PollStep steps[] = {
      {1500, 0, 0},  {3000, 0, 0},  {4500, 0, 0},  {4999, 0, 0},  {5000, 1, 0},  {6500, 1, 0},
      {8000, 1, 0},  {9500, 1, 0},  {9999, 1, 0},  {10000, 2, 1}, {11500, 2, 1}, {13000, 2, 1},
      {14500, 2, 1}, {14999, 2, 1}, {15000, 3, 1}, {16500, 3, 1}, {18000, 3, 1}, {19500, 3, 1},
      {19999, 3, 1}, {20000, 4, 2},
  };
  for (const PollStep& s : steps) {
    VideoModePollAt(s.at);
    EXPECT_EQ(rescans_, s.rescans) << "at " << s.at;
    EXPECT_EQ(connect_failed_, s.connect_failed) << "at " << s.at;
  }
}

// Without any success the failure clock starts at the first poll and no
// rescan is asked for.
TEST_F(MonitorClockTest, FailingFromTheStartReportsTheFailureOnlyAfterTenSeconds) {
  FailVideoModeReads(*cam_);
  for (qint64 at = 0; at < 10000; at += 1000) VideoModePollAt(at);
  VideoModePollAt(9999);
  EXPECT_EQ(connect_failed_, 0);
  VideoModePollAt(10000);
  EXPECT_EQ(connect_failed_, 1);
  EXPECT_EQ(rescans_, 0);
}

// Polls 2 s or more apart (a long status period, or polling switched off for
// a while) restart the failure clock: their gaps do not count.
TEST_F(MonitorClockTest, PollGapsOfTwoSecondsDoNotCountAsFailureTime) {
  struct Case {
    qint64 gap;
    int failures_by_30s;
  } cases[] = {{1999, 2}, {2000, 0}};
  FailVideoModeReads(*cam_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    monitor_ = std::make_unique<CameraMonitor>(controller_, extend_);
    int failures = 0;
    QObject::connect(monitor_.get(), &CameraMonitor::uvcConnectFailed, [&failures] { ++failures; });
    t0_ = clock_->Now() + 100000;
    for (qint64 at = 0; at <= 30000; at += c.gap) VideoModePollAt(at);
    EXPECT_EQ(failures, c.failures_by_30s);
  }
}

TEST_F(MonitorClockTest, ModeNoneCountsAsASuccessfulRead) {
  VideoModePollAt(0);
  FailVideoModeReads(*cam_);
  VideoModePollAt(4000);
  cam_->ClearFaults();
  cam_->ScriptReply(sim::Unit::kXu1, 2, ModeRecord(255, 0, 0x0800, 0));
  VideoModePollAt(4500);
  FailVideoModeReads(*cam_);
  VideoModePollAt(9499);
  EXPECT_EQ(rescans_, 0);
  VideoModePollAt(9500);
  EXPECT_EQ(rescans_, 1);
}

// Empty lists for 60 s stop the tracked-object poll; a list with an object
// in between starts the 60 s anew.
TEST_F(MonitorClockTest, EmptyTrackListsStopThePollAfterSixtySeconds) {
  monitor_->Init();
  const std::vector<uint8_t> none(49, 0);
  std::vector<uint8_t> one(49, 0);
  one[0] = 1;
  one[1] = 0x10;
  one[7] = 0x10;
  cam_->ScriptReply(sim::Unit::kXu2, 24, none, 1000);
  TrackPollAt(0);
  TrackPollAt(59999);
  EXPECT_EQ(track_stops_, 0);
  EXPECT_EQ(rects_, 2);
  TrackPollAt(60000);
  EXPECT_EQ(track_stops_, 1);
  EXPECT_EQ(rects_, 2);  // the stopping poll sends no list
  // The clock starts again with the next empty list.
  TrackPollAt(60001);
  cam_->ScriptReply(sim::Unit::kXu2, 24, one, 1);
  TrackPollAt(90000);
  cam_->ScriptReply(sim::Unit::kXu2, 24, none, 1000);
  TrackPollAt(90001);
  TrackPollAt(150000);
  EXPECT_EQ(track_stops_, 1);
  TrackPollAt(150001);
  EXPECT_EQ(track_stops_, 2);
}

// Each tracked-object count that differs from the one known last (first the
// one the video mode set, then the one last read) is reported once as a
// usage event with the tracking type.
TEST_F(MonitorClockTest, EveryChangeOfTheTrackedCountIsReportedOnce) {
  std::vector<std::pair<QString, QVariantList>> reported;
  Rureva::ShellHooks::SetEventReporter(
      [&reported](const QString& operation, const QVariantList& args) { reported.emplace_back(operation, args); });
  struct ClearReporter {
    ~ClearReporter() { Rureva::ShellHooks::SetEventReporter(nullptr); }
  } clear_reporter;
  monitor_->Init();
  monitor_->SetTrackingInitState("face", 1);
  auto objects = [](int n) {
    std::vector<uint8_t> reply(49, 0);
    reply[0] = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i) {
      reply[1 + 8 * i + 4] = 0x10;
      reply[1 + 8 * i + 6] = 0x10;
    }
    return reply;
  };
  qint64 at = 0;
  for (int n : {1, 2, 2, 1, 3, 3}) {
    cam_->ScriptReply(sim::Unit::kXu2, 24, objects(n), 1);
    TrackPollAt(at += 200);
  }
  EXPECT_EQ(rects_, 6);
  const std::vector<int> expected = {2, 1, 3};
  ASSERT_EQ(reported.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(reported[i].first, QStringLiteral("ReportTrackSuccessEvent"));
    ASSERT_EQ(reported[i].second.size(), 2);
    EXPECT_EQ(reported[i].second[0].toString(), QStringLiteral("face"));
    EXPECT_EQ(reported[i].second[1].toInt(), expected[i]);
  }
}

// --- camera object -------------------------------------------------------------

class CameraClockThresholdTest : public CameraSimTest {
 protected:
  void SetUp() override {
    CameraSimTest::SetUp();
    clock_ = std::make_unique<ManualCameraClock>();
  }
  void TearDown() override {
    CameraSimTest::TearDown();
    clock_.reset();
  }
  std::unique_ptr<CameraCorv> Open(uint16_t pid = 0x4C04, const std::string& firmware = "v3.3.0.8_build1") {
    cam_ = AddCamera(pid, firmware, "VY2A00EF56");
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam_));
    camera->Init();
    EXPECT_NE(camera->monitor(), nullptr);
    cam_->ClearTranscript();
    return camera;
  }
  // A valid state report from the camera.
  static VideoModeAuxiliaryData Report(std::initializer_list<int> bits = {}) {
    VideoModeAuxiliaryData aux;
    aux.status_bit11 = 1;
    for (int b : bits) aux.value_changed[b] = true;
    return aux;
  }
  // The camera takes a report with the given change bits and settles.
  static bool Changes(CameraCorv& camera, std::initializer_list<int> bits = {}) {
    camera.HandleDataChanged(Report(bits).value_changed);
    return DeviceRequestsSettled(camera);
  }

  std::unique_ptr<ManualCameraClock> clock_;
  std::shared_ptr<sim::SimCamera> cam_;
};

// The reports that wait for a quiet period go out exactly when it ends.
TEST_F(CameraClockThresholdTest, DeferredReportsGoOutWhenTheirTimeIsUp) {
  struct Case {
    const char* event;
    qint64 after_ms;
    std::function<void(CameraCorv&)> trigger;
  } cases[] = {
      {"ReportZoomEvent", 5000, [](CameraCorv& c) { c.onZoomChangedFromCamera(200); }},
      {"ReportAdjustImageEvent", 3000, [](CameraCorv& c) {
         c.setBrightness(0.75, false, false);
         // The quiet period starts when the camera has taken the change.
         EXPECT_TRUE(DeviceRequestsSettled(c));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    auto camera = Open();
    c.trigger(*camera);
    clock_->Advance(c.after_ms - 1);
    EXPECT_EQ(EventCount(c.event), 0);
    clock_->Advance(1);
    EXPECT_EQ(EventCount(c.event), 1);
    clock_->Advance(3 * c.after_ms);
    EXPECT_EQ(EventCount(c.event), 1);
    camera.reset();
    std::lock_guard<std::mutex> lock(events_->mutex);
    events_->list.clear();
  }
}

// One zoom report covers a burst: it opens with the first change and carries
// the zoom reached 5 s later.
TEST_F(CameraClockThresholdTest, ZoomReportCarriesTheZoomReachedAtItsEnd) {
  auto camera = Open();
  camera->onZoomChangedFromCamera(200);
  clock_->Advance(2000);
  camera->onZoomChangedFromCamera(250);
  clock_->Advance(2999);
  EXPECT_EQ(EventCount("ReportZoomEvent"), 0);
  clock_->Advance(1);
  const auto reports = EventArgs("ReportZoomEvent");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].at(0).toString(), "gesture");
  EXPECT_EQ(reports[0].at(1).toInt(), 200);
  EXPECT_EQ(reports[0].at(2).toInt(), 250);
}

TEST_F(CameraClockThresholdTest, FirmwareDataIsCollectedTenSecondsAfterTheCameraAnnouncesIt) {
  auto camera = Open();
  VideoModeAuxiliaryData aux = Report();
  // A report that announces nothing collects nothing.
  camera->CameraVideoModeChanged(kVideoModeNormal, aux, false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  clock_->Advance(10001);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(Requests(cam_, sim::Unit::kXu2, 1, sim::kGetCur), 0);
  aux.status_bit5 = true;
  camera->CameraVideoModeChanged(kVideoModeNormal, aux, false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  clock_->Advance(9999);
  EXPECT_EQ(Requests(cam_, sim::Unit::kXu2, 1, sim::kGetCur), 0);
  clock_->Advance(1);
  // Read on the camera's worker, reported once read.
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_GT(Requests(cam_, sim::Unit::kXu2, 1, sim::kGetCur), 0);
  const auto records = EventArgs("ReportFirmwareData");
  ASSERT_EQ(records.size(), 1u);
  // The record travels as read, zero padding included.
  EXPECT_TRUE(records[0].at(0).toString().startsWith("boot=ok;temp=41;fan=off"));
}

// Firmware data is collected from third-generation cameras whatever their
// firmware, and from the others only on firmware newer than v3.0.1.8_build1.
TEST_F(CameraClockThresholdTest, FirmwareDataIsCollectedOnlyFromFirmwareThatHasIt) {
  struct Row {
    uint16_t pid;
    const char* firmware;
    bool collected;
  };
  const Row rows[] = {
      {0x4C06, "v0.3.5.8_build1", true},  {0x4C05, "v0.1.0.0_build0", true},
      {0x4C04, "v3.3.0.8_build1", true},  {0x4C04, "v3.0.1.8_build2", true},
      {0x4C04, "v3.0.1.8_build1", false}, {0x4C03, "v3.0.0.9_build9", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.firmware) + " on " + std::to_string(row.pid));
    auto camera = Open(row.pid, row.firmware);
    VideoModeAuxiliaryData aux = Report();
    aux.status_bit5 = true;
    camera->CameraVideoModeChanged(kVideoModeNormal, aux, false, true);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    clock_->Advance(10000);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_EQ(Requests(cam_, sim::Unit::kXu2, 1, sim::kGetCur) > 0, row.collected);
    EXPECT_EQ(EventCount("ReportFirmwareData"), row.collected ? 1 : 0);
    camera.reset();
    bus_->Detach(cam_);
    std::lock_guard<std::mutex> lock(events_->mutex);
    events_->list.clear();
  }
}

// Preset reloads asked for by the camera come at most every 3001 ms, each
// flag on its own clock, both started when the object is built; a refused
// reload ends the report there.
TEST_F(CameraClockThresholdTest, PresetReloadsWaitThreeThousandAndOneMilliseconds) {
  const qint64 built = clock_->Now();
  auto camera = Open();
  QSignalSpy use(camera.get(), &CameraCorv::presetSceneUseRequested);
  QSignalSpy reloads(camera.get(), &CameraCorv::presetSceneInfosChanged);
  ASSERT_TRUE(Changes(*camera));  // the first report is skipped
  clock_->AdvanceTo(built + 3000);
  ASSERT_TRUE(Changes(*camera, {21, 22}));
  EXPECT_EQ(reloads.count(), 0);
  EXPECT_EQ(use.count(), 0);  // bit 22 waits with the rest of the report
  ASSERT_TRUE(Changes(*camera, {28}));
  EXPECT_EQ(reloads.count(), 0);
  clock_->Advance(1);
  ASSERT_TRUE(Changes(*camera, {21}));
  EXPECT_EQ(reloads.count(), 1);
  EXPECT_EQ(use.count(), 1);
  ASSERT_TRUE(Changes(*camera, {28}));
  EXPECT_EQ(reloads.count(), 2);
  // Both clocks restarted just now.
  clock_->Advance(3000);
  ASSERT_TRUE(Changes(*camera, {21}));
  ASSERT_TRUE(Changes(*camera, {28}));
  EXPECT_EQ(reloads.count(), 2);
  clock_->Advance(1);
  ASSERT_TRUE(Changes(*camera, {21, 28}));
  EXPECT_EQ(reloads.count(), 3);  // bit 28 is left to bit 21
  ASSERT_TRUE(Changes(*camera, {28}));
  EXPECT_EQ(reloads.count(), 4);
}

// A preset reload flag that came too early stays refused when the gap ends
// while its report is still being read: the report's reads stopped there.
TEST_F(CameraClockThresholdTest, PresetReloadRefusedWhenAskedStaysRefused) {
  const qint64 built = clock_->Now();
  auto camera = Open();
  QSignalSpy use(camera.get(), &CameraCorv::presetSceneUseRequested);
  QSignalSpy reloads(camera.get(), &CameraCorv::presetSceneInfosChanged);
  ASSERT_TRUE(Changes(*camera));  // the first report is skipped
  clock_->AdvanceTo(built + 3000);
  camera->HandleDataChanged(Report({21}).value_changed);
  clock_->Advance(1);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(reloads.count(), 0);
  EXPECT_EQ(use.count(), 0);
  ASSERT_TRUE(Changes(*camera, {21}));
  EXPECT_EQ(reloads.count(), 1);
  EXPECT_EQ(use.count(), 1);
}

// The tracking-area exception is frozen for 3000 ms after the first report
// and taken from the reports after that.
TEST_F(CameraClockThresholdTest, TrackAreaStatusSettlesForThreeSeconds) {
  auto camera = Open();
  QSignalSpy spy(camera.get(), &CameraCorv::trackAreaStatusExceptionChanged);
  camera->CameraVideoModeChanged(kVideoModeNormal, Report(), false, true);  // connection report
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  camera->CameraVideoModeChanged(kVideoModeNormal, Report(), false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  const qint64 first = clock_->Now();
  VideoModeAuxiliaryData exception = Report();
  exception.track_area_exception = true;
  clock_->AdvanceTo(first + 3000);
  camera->CameraVideoModeChanged(kVideoModeNormal, exception, false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(spy.count(), 0);
  clock_->Advance(1);
  camera->CameraVideoModeChanged(kVideoModeNormal, exception, false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(spy.count(), 1);
  camera->CameraVideoModeChanged(kVideoModeNormal, Report(), false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(spy.count(), 2);
}

// After the user turns privacy off, the camera's reports cannot turn it back
// on for 1000 ms: through the device worker, and at once on a camera not yet
// started.
TEST_F(CameraClockThresholdTest, PrivacyReportsAreIgnoredForOneSecondAfterTurningItOff) {
  for (const char* path : {"worker", "direct"}) {
    SCOPED_TRACE(path);
    const bool worker = std::string(path) == "worker";
    std::unique_ptr<CameraCorv> camera;
    if (worker) {
      camera = Open();
    } else {
      cam_ = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00PG02");
      camera = std::make_unique<CameraCorv>(InfoOf(cam_));
    }
    ASSERT_EQ(camera->SendsFromDeviceWorker(), worker);
    camera->setPrivacyModeChecked(true);
    camera->setPrivacyModeChecked(false);
    // The shield starts once the camera took the switch.
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    VideoModeAuxiliaryData on = Report();
    on.privacy = true;
    clock_->Advance(999);
    camera->CameraVideoModeChanged(kVideoModeNormal, on, false, true);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_FALSE(camera->privacyModeChecked());
    clock_->Advance(1);
    camera->CameraVideoModeChanged(kVideoModeNormal, on, false, true);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_TRUE(camera->privacyModeChecked());
    camera.reset();
    bus_->Detach(cam_);
  }
}

// With the stream closed, the auto-tracking request tries every 700 ms, ten
// times, then gives up.
TEST_F(CameraClockThresholdTest, AutoTrackingWaitsTenAttemptsOfSevenHundredMilliseconds) {
  auto camera = Open();
  auto status = cam_->ControlBytes(sim::Unit::kXu1, 11);
  status[3] = 0;  // stream closed
  cam_->SetControlBytes(sim::Unit::kXu1, 11, status);
  camera->autoTrackClicked(CameraCorv::App);
  // The first status read answers before the clock moves; so does each
  // attempt, as a tick waits while the camera has not answered.
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  auto attempts = [&] {
    EXPECT_TRUE(DeviceRequestsSettled(*camera));
    return Requests(cam_, sim::Unit::kXu1, 11, sim::kGetCur) - 1;
  };
  EXPECT_EQ(attempts(), 0);
  clock_->Advance(699);
  EXPECT_EQ(attempts(), 0);
  clock_->Advance(1);
  EXPECT_EQ(attempts(), 1);
  for (int i = 2; i <= 9; ++i) {
    clock_->Advance(700);
    EXPECT_EQ(attempts(), i);
  }
  clock_->Advance(699);
  EXPECT_EQ(attempts(), 9);
  clock_->Advance(1);
  EXPECT_EQ(attempts(), 10);
  for (int i = 0; i < 5; ++i) {
    clock_->Advance(700);
    EXPECT_EQ(attempts(), 10);
  }
}

// A target chosen while auto tracking is requested starts tracking, but not
// again within 501 ms of the last start (a time shared by all cameras).
TEST_F(CameraClockThresholdTest, AutoTrackingStartsAtMostEveryFiveHundredAndOneMilliseconds) {
  auto camera = Open();
  camera->autoTrackClicked(CameraCorv::App);  // asks for tracking; no preview, so it waits
  // The camera refuses the mode, so each start is only an attempt and the
  // object stays out of tracking.
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu1);
  fault.selector = 2;
  fault.request = sim::kSetCur;
  fault.count = -1;
  cam_->InjectFault(fault);
  // Counted once the camera answered the target, then the mode asked after it.
  auto starts = [&] {
    EXPECT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_TRUE(DeviceRequestsSettled(*camera));
    return Requests(cam_, sim::Unit::kXu1, 2, sim::kSetCur);
  };
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  clock_->Advance(1000);
  camera->selectRect(0, 0.5f, 0.5f, 0.1f, 0.1f);
  ASSERT_EQ(starts(), 1);
  clock_->Advance(500);
  camera->selectRect(0, 0.5f, 0.5f, 0.1f, 0.1f);
  EXPECT_EQ(starts(), 1);
  clock_->Advance(1);
  camera->selectRect(0, 0.5f, 0.5f, 0.1f, 0.1f);
  EXPECT_EQ(starts(), 2);
}

// A last start later than the clock reads (the clock was set back since)
// holds back no start.
TEST_F(CameraClockThresholdTest, AStartAfterTheClockWasSetBackIsNotHeldBack) {
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu1);
  fault.selector = 2;
  fault.request = sim::kSetCur;
  fault.count = -1;
  auto starts = [&](CameraCorv& camera) {
    EXPECT_TRUE(DeviceRequestsSettled(camera));
    EXPECT_TRUE(DeviceRequestsSettled(camera));
    return Requests(cam_, sim::Unit::kXu1, 2, sim::kSetCur);
  };
  {
    auto camera = Open();
    camera->autoTrackClicked(CameraCorv::App);
    cam_->InjectFault(fault);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    clock_->Advance(1000);
    camera->selectRect(0, 0.5f, 0.5f, 0.1f, 0.1f);
    ASSERT_EQ(starts(*camera), 1);
  }
  // The system clock reads a quarter of an hour before that start.
  clock_.reset();
  auto camera = Open();
  camera->autoTrackClicked(CameraCorv::App);
  cam_->InjectFault(fault);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  camera->selectRect(0, 0.5f, 0.5f, 0.1f, 0.1f);
  EXPECT_EQ(starts(*camera), 1);
}

// Applying an image template re-reads the image parameters 1000 ms later,
// once the camera has applied the slot.
TEST_F(CameraClockThresholdTest, TemplateValuesAreReadBackOneSecondAfterApplying) {
  auto camera = Open();
  QSignalSpy brightness(camera.get(), &CameraCorv::brightnessChanged);
  ASSERT_TRUE(camera->useImageTemplate(1));
  cam_->SetControlBytes(sim::Unit::kProcessing, 0x02, {32, 0});  // the slot's brightness
  clock_->Advance(999);
  EXPECT_EQ(brightness.count(), 0);
  clock_->Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return brightness.count() == 1; }));
  EXPECT_DOUBLE_EQ(camera->brightness(), 0.75);  // 32 on -64..64
}

// A template applied from the remote-control server's thread is read back
// on the camera object's thread a second later too.
TEST_F(CameraClockThresholdTest, TemplateAppliedOffTheCameraThreadIsReadBackOneSecondLater) {
  auto camera = Open();
  QSignalSpy brightness(camera.get(), &CameraCorv::brightnessChanged);
  bool applied = false;
  std::thread caller([&] { applied = camera->useImageTemplate(1); });
  caller.join();
  ASSERT_TRUE(applied);
  // The timer is made on the camera object's thread, from its event loop.
  QCoreApplication::processEvents();
  cam_->SetControlBytes(sim::Unit::kProcessing, 0x02, {32, 0});
  clock_->Advance(999);
  QCoreApplication::processEvents();
  EXPECT_EQ(brightness.count(), 0);
  clock_->Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return brightness.count() == 1; }));
  EXPECT_DOUBLE_EQ(camera->brightness(), 0.75);
}

// A slot the camera refused to apply changed nothing: nothing is read back.
TEST_F(CameraClockThresholdTest, RefusedTemplateIsNotReadBack) {
  auto camera = Open();
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu2);
  fault.selector = 4;
  fault.request = sim::kSetCur;
  fault.count = -1;
  cam_->InjectFault(fault);
  QSignalSpy brightness(camera.get(), &CameraCorv::brightnessChanged);
  camera->useImageTemplate(1);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  cam_->SetControlBytes(sim::Unit::kProcessing, 0x02, {32, 0});
  cam_->ClearTranscript();
  clock_->Advance(1000);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(Requests(cam_, sim::Unit::kProcessing, 0x02, sim::kGetCur), 0);
  EXPECT_EQ(brightness.count(), 0);
}

// Records, as they are asked for, the moves and zooms the camera object hands
// to its monitor.
class MonitorRequests : public QObject {
 public:
  explicit MonitorRequests(CameraMonitor* monitor) {
    connect(monitor, &CameraMonitor::toSetZoom, this, [this](long z) { Add(zooms, z); }, Qt::DirectConnection);
    connect(
        monitor, &CameraMonitor::toMovePanTilt, this,
        [this](double p, double t) { Add(moves, std::make_pair(p, t)); }, Qt::DirectConnection);
    connect(
        monitor, &CameraMonitor::toAddPanTile, this,
        [this](double p, double t) { Add(drags, std::make_pair(p, t)); }, Qt::DirectConnection);
  }
  template <typename T>
  std::vector<T> Get(const std::vector<T>& list) {
    std::lock_guard<std::mutex> lock(mutex);
    return list;
  }
  template <typename T, typename V>
  void Add(std::vector<T>& list, V v) {
    std::lock_guard<std::mutex> lock(mutex);
    list.push_back(v);
  }
  std::mutex mutex;
  std::vector<long> zooms;
  std::vector<std::pair<double, double>> moves;
  std::vector<std::pair<double, double>> drags;
};

using Moves = std::vector<std::pair<double, double>>;

// A zoom within 100 ms of the last immediate one waits 100 ms in the zoom
// timer, restarted by every new value; one 101 ms later goes at once and
// drops the waiting value.
TEST_F(CameraClockThresholdTest, ZoomIsThrottledToOneCommandPerHundredMilliseconds) {
  auto camera = Open();
  MonitorRequests sent(camera->monitor());
  QSignalSpy app_zoom(camera.get(), &CameraCorv::appZoomChanged);
  clock_->Advance(1000);
  camera->setZoom(1.5);
  EXPECT_EQ(sent.Get(sent.zooms), (std::vector<long>{150}));
  clock_->Advance(50);
  camera->setZoom(2.0);
  clock_->Advance(50);
  camera->setZoom(2.2);  // still within 100 ms: restarts the wait
  EXPECT_EQ(sent.Get(sent.zooms).size(), 1u);
  EXPECT_EQ(camera->zoom(), 1.5);
  clock_->Advance(99);
  EXPECT_EQ(sent.Get(sent.zooms).size(), 1u);
  clock_->Advance(1);
  EXPECT_EQ(sent.Get(sent.zooms), (std::vector<long>{150, 220}));
  EXPECT_EQ(camera->zoom(), 2.2);
  EXPECT_EQ(app_zoom.count(), 1);
  camera->setZoom(2.5);
  EXPECT_EQ(sent.Get(sent.zooms).back(), 250);
  clock_->Advance(100);
  camera->setZoom(3.0);
  clock_->Advance(1);
  camera->setZoom(3.5);
  EXPECT_EQ(sent.Get(sent.zooms), (std::vector<long>{150, 220, 250, 350}));
  clock_->Advance(1000);
  EXPECT_EQ(sent.Get(sent.zooms).size(), 4u);
}

// A factor outside 1.0..4.0 is held to 100..400 hundredths before it is
// logged and rounded to tens, whatever range the camera reported.
TEST_F(CameraClockThresholdTest, ZoomFactorIsHeldToOneToFourBeforeRounding) {
  auto camera = Open();
  MonitorRequests sent(camera->monitor());
  struct Case {
    double factor;
    const char* logged;
    long sent;  // 0: already there, nothing sent
  };
  const Case cases[] = {
      {4.5, "set zoom : 400", 400}, {4.0, "set zoom : 400", 0},   {1.549, "set zoom : 154", 150},
      {0.5, "set zoom : 100", 100}, {1.0, "set zoom : 100", 0},   {1.55, "set zoom : 155", 160},
      {-2.0, "set zoom : 100", 100},{3.999, "set zoom : 399", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    clock_->Advance(1000);
    const size_t before = sent.Get(sent.zooms).size();
    const crv::testing::LogCapture log;
    camera->setZoom(c.factor);
    // The monitor logs the rounded value in the same words: only the camera
    // object's own line counts.
    std::istringstream lines(log.Text());
    bool logged = false;
    for (std::string line; std::getline(lines, line);) {
      const std::string tail = std::string(":  ") + c.logged;
      logged |= line.find(" I camera_ptz_param.cpp:") != std::string::npos && line.size() >= tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    }
    EXPECT_TRUE(logged) << log.Text();
    const auto zooms = sent.Get(sent.zooms);
    if (c.sent == 0) {
      EXPECT_EQ(zooms.size(), before);
    } else {
      ASSERT_EQ(zooms.size(), before + 1);
      EXPECT_EQ(zooms.back(), c.sent);
    }
  }
}

// A speed of at most 1e-6 on each axis counts as standing: it goes at once as
// it was given, even within 100 ms of a move, and deselects no scene.
TEST_F(CameraClockThresholdTest, JoystickSpeedsUpToOneMillionthAreAStop) {
  auto camera = Open();
  MonitorRequests sent(camera->monitor());
  QSignalSpy cancelled(camera.get(), &CameraCorv::presetSceneCancelSelected);
  const std::pair<double, double> stops[] = {{0, 1e-6}, {1e-6, 0}, {-1e-6, 1e-6}};
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.first);
    SCOPED_TRACE(stop.second);
    clock_->Advance(1000);
    camera->movePanTilt(0.3, 0, false);
    const int cancels = cancelled.count();
    const size_t before = sent.Get(sent.moves).size();
    clock_->Advance(10);
    camera->movePanTilt(stop.first, stop.second, false);
    ASSERT_EQ(sent.Get(sent.moves).size(), before + 1);
    EXPECT_EQ(sent.Get(sent.moves).back(), stop);
    EXPECT_EQ(cancelled.count(), cancels);
  }
}

// A zoom set directly opens the zoom report too: one event 5 s later, from
// the first value to the one reached.
TEST_F(CameraClockThresholdTest, DirectZoomOpensOneReportForItsBurst) {
  auto camera = Open();
  clock_->Advance(1000);
  camera->setZoom(2.0);
  clock_->Advance(1000);
  camera->setZoom(3.0);
  clock_->Advance(3999);
  EXPECT_EQ(EventCount("ReportZoomEvent"), 0);
  clock_->Advance(1);
  const auto reports = EventArgs("ReportZoomEvent");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].at(0).toString(), "app");
  EXPECT_EQ(reports[0].at(1).toInt(), 200);
  EXPECT_EQ(reports[0].at(2).toInt(), 300);
}

// Joystick moves: within 100 ms of the last immediate move the speeds wait in
// the pan-tilt timer; a stop never waits.
TEST_F(CameraClockThresholdTest, JoystickIsThrottledButStopsAtOnce) {
  auto camera = Open();
  MonitorRequests sent(camera->monitor());
  // Settles the process-wide last-move time whatever ran before.
  camera->movePanTilt(0.3, 0, false);
  clock_->Advance(1000);
  const size_t before = sent.Get(sent.moves).size();
  camera->movePanTilt(0.3, 0, false);
  ASSERT_EQ(sent.Get(sent.moves).size(), before + 1);
  clock_->Advance(100);
  camera->movePanTilt(-0.9, 0.2, false);
  EXPECT_EQ(sent.Get(sent.moves).size(), before + 1);
  // 101 ms after the last immediate move goes at once and drops the waiting one.
  clock_->Advance(1);
  camera->movePanTilt(0.9, 0, false);
  ASSERT_EQ(sent.Get(sent.moves).size(), before + 2);
  EXPECT_EQ(sent.Get(sent.moves).back(), std::make_pair(0.8, 0.0));
  clock_->Advance(10);
  camera->movePanTilt(0.3, 0.3, false);
  camera->movePanTilt(0, 0, false);  // a stop goes at once and drops the waiting move
  ASSERT_EQ(sent.Get(sent.moves).size(), before + 3);
  EXPECT_EQ(sent.Get(sent.moves).back(), std::make_pair(0.0, 0.0));
  clock_->Advance(1000);
  EXPECT_EQ(sent.Get(sent.moves).size(), before + 3);
  // A waiting move goes 100 ms after it was asked for.
  camera->movePanTilt(0.3, 0, false);
  clock_->Advance(50);
  camera->movePanTilt(-0.9, 0.2, false);
  clock_->Advance(99);
  EXPECT_EQ(sent.Get(sent.moves).size(), before + 4);
  clock_->Advance(1);
  ASSERT_EQ(sent.Get(sent.moves).size(), before + 5);
  EXPECT_EQ(sent.Get(sent.moves).back(), std::make_pair(-0.8, 0.4));
}

// A mirrored picture turns the drag's pan around; a step equal to the last
// one sent is not sent again, even after the throttle's window.
TEST_F(CameraClockThresholdTest, DragFollowsTheMirrorAndSkipsARepeatedStep) {
  auto camera = Open();
  MonitorRequests sent(camera->monitor());
  for (bool mirror : {false, true}) {
    SCOPED_TRACE(mirror);
    camera->setMirrorChecked(mirror);
    ASSERT_TRUE(WaitUntil([&] { return camera->mirrorChecked() == mirror; }));
    const double sign = mirror ? -1 : 1;
    clock_->Advance(1000);
    const size_t before = sent.Get(sent.drags).size();
    camera->dragMovePanTilt(3, -2);
    ASSERT_EQ(sent.Get(sent.drags).size(), before + 1);
    EXPECT_EQ(sent.Get(sent.drags).back(), std::make_pair(sign * 3, -2.0));
    clock_->Advance(100);
    camera->dragMovePanTilt(3, -2);
    clock_->Advance(100);
    camera->dragMovePanTilt(3 + 5e-7, -2 - 5e-7);
    EXPECT_EQ(sent.Get(sent.drags).size(), before + 1);
  }
}

// Drag steps less than 100 ms after the last one are dropped; a zero step
// always passes. A nudge ends with a stop 100 ms later.
TEST_F(CameraClockThresholdTest, DragStepsAreDroppedWithinHundredMillisecondsAndNudgesStopAfterThem) {
  auto camera = Open();
  MonitorRequests sent(camera->monitor());
  const double sign = camera->mirrorChecked() ? -1 : 1;
  clock_->Advance(1000);
  camera->dragMovePanTilt(1, 1);
  clock_->Advance(99);
  camera->dragMovePanTilt(2, 2);
  EXPECT_EQ(sent.Get(sent.drags), (Moves{{sign * 1, 1}}));
  clock_->Advance(1);
  camera->dragMovePanTilt(2, 2);
  camera->dragMovePanTilt(0, 0);
  EXPECT_EQ(sent.Get(sent.drags), (Moves{{sign * 1, 1}, {sign * 2, 2}, {0, 0}}));

  camera->addPanTilt(0.5, 0, false);
  // The stop is timed from the camera's answer to the step.
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
  QCoreApplication::processEvents();
  const size_t moves = sent.Get(sent.moves).size();
  clock_->Advance(99);
  EXPECT_EQ(sent.Get(sent.moves).size(), moves);
  clock_->Advance(1);
  ASSERT_EQ(sent.Get(sent.moves).size(), moves + 1);
  EXPECT_EQ(sent.Get(sent.moves).back(), std::make_pair(0.0, 0.0));
}

}  // namespace

// A press that finds the stream open gives the request ten attempts again,
// one of them at once, even while a waiting request's timer still runs.
TEST_F(CameraClockThresholdTest, AutoTrackingWithTheStreamOpenStartsTenNewAttempts) {
  auto camera = Open();
  auto status = cam_->ControlBytes(sim::Unit::kXu1, 11);
  const uint8_t open = status[3];
  status[3] = 0;  // stream closed
  cam_->SetControlBytes(sim::Unit::kXu1, 11, status);
  camera->autoTrackClicked(CameraCorv::App);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  auto reads = [&] {
    EXPECT_TRUE(DeviceRequestsSettled(*camera));
    return Requests(cam_, sim::Unit::kXu1, 11, sim::kGetCur);
  };
  // Each tick waits until the camera answered the last read.
  for (int i = 0; i < 3; ++i) {
    clock_->Advance(700);
    reads();
  }
  ASSERT_EQ(reads(), 1 + 3);
  // The stream opens, but no preview runs: the attempts go on.
  status[3] = open;
  cam_->SetControlBytes(sim::Unit::kXu1, 11, status);
  camera->autoTrackClicked(CameraCorv::App);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(reads(), 4 + 1 + 1);  // the press's own read, then the first attempt
  for (int i = 0; i < 15; ++i) {
    clock_->Advance(700);
    reads();
  }
  EXPECT_EQ(reads(), 6 + 9);
}
