#include <QtCore/QThread>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "camera/camera_monitor.h"
#include "camera_sim_fixture.h"
#include "camera_test_env.h"

namespace {

using Rureva::CameraMonitor;

TEST(CameraMonitorMathTest, ReportedZoomIsClampedAndRoundedToTens) {
  const std::pair<long, long> cases[] = {{0, 100},   {57, 100},  {123, 120},  {125, 130},
                                         {399, 400}, {401, 400}, {1000, 400}, {-5, 100}};
  for (const auto& c : cases) EXPECT_EQ(CameraMonitor::NormaliseReportedZoom(c.first), c.second) << c.first;
}

TEST(CameraMonitorMathTest, RequestedZoomRoundsHalvesAwayFromZero) {
  const std::pair<long, long> cases[] = {{155, 160}, {154, 150}, {145, 150}, {-15, -20}, {100, 100}};
  for (const auto& c : cases) EXPECT_EQ(CameraMonitor::RoundZoomToTen(c.first), c.second) << c.first;
}

TEST(CameraMonitorMathTest, RelativeAxisSpeedAndDirection) {
  struct Case {
    double value;
    int64_t speed;
    int32_t direction;
  } cases[] = {{0.4, 4, 255},  {-0.4, 4, 1}, {0.8, 8, 255}, {1.0, 10, 255},
               {0.0, 1, 0},    {-1.0, 10, 1}, {std::numeric_limits<double>::quiet_NaN(), 1, 0},
               {std::numeric_limits<double>::infinity(), 1, 0}, {-std::numeric_limits<double>::infinity(), 1, 0},
               {1e300, 1, 0}};
  for (const Case& c : cases) {
    const CameraControlRelativeInfo info = CameraMonitor::RelativeAxis(c.value);
    EXPECT_EQ(info.speed, c.speed) << c.value;
    EXPECT_EQ(info.direction, c.direction) << c.value;
  }
}

// Records a monitor's signals on the test's thread: the monitor emits on its
// own thread, and the connection queues each emission over.
class MonitorRecorder : public QObject {
 public:
  explicit MonitorRecorder(CameraMonitor* monitor) {
    connect(monitor, &CameraMonitor::gotVideoMode, this,
            [this](VideoMode mode, VideoModeAuxiliaryData) { modes.push_back(mode); });
    connect(monitor, &CameraMonitor::zoomChangedFromCamera, this, [this](long zoom) { zooms.push_back(zoom); });
    connect(monitor, &CameraMonitor::enterWhiteBoardFailed, this, [this] { ++whiteboard_failed; });
    connect(monitor, &CameraMonitor::allTimersStopped, this, [this] { ++stopped; });
  }
  std::vector<VideoMode> modes;
  std::vector<long> zooms;
  int whiteboard_failed = 0;
  int stopped = 0;
};

// A monitor on its own thread over one simulated camera.
class CameraMonitorTest : public CameraSimTest {
 protected:
  void Start(const std::string& firmware = "v3.3.0.8_build1") {
    cam_ = AddCamera(0x4C04, firmware, "VY2A00EF56");
    const UVCCameraInfo info = InfoOf(cam_);
    controller_ = std::make_shared<uvc::UVCCameraController>(info);
    extend_ = std::make_shared<uvc::UVCCameraExtendController>(info);
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName("camera_monitor_test");
    monitor_ = new CameraMonitor(controller_, extend_);
    monitor_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::started, monitor_, &CameraMonitor::Init);
    QObject::connect(thread_.get(), &QThread::finished, monitor_, &QObject::deleteLater);
    thread_->start();
  }
  void Stop() {
    if (!thread_) return;
    QMetaObject::invokeMethod(monitor_, "stopAllTimers", Qt::QueuedConnection);
    thread_->quit();
    thread_->wait();
    thread_.reset();
  }
  void TearDown() override {
    Stop();
    CameraSimTest::TearDown();
  }

  std::shared_ptr<sim::SimCamera> cam_;
  std::shared_ptr<uvc::UVCCameraController> controller_;
  std::shared_ptr<uvc::UVCCameraExtendController> extend_;
  std::unique_ptr<QThread> thread_;
  CameraMonitor* monitor_ = nullptr;
};

TEST_F(CameraMonitorTest, PollDeliversModeZoomAndWhiteboardEvents) {
  Start();
  MonitorRecorder rec(monitor_);
  cam_->ScriptReply(sim::Unit::kXu1, 2, ModeRecord(4, 3, 0x0800, 0, 123), 100000);
  ASSERT_TRUE(WaitUntil([&] { return rec.modes.size() >= 4 && rec.modes.back() == kVideoModeWhiteboard; }));
  EXPECT_EQ(rec.whiteboard_failed, 1);
  ASSERT_FALSE(rec.zooms.empty());
  EXPECT_EQ(rec.zooms.back(), 120);
}

TEST_F(CameraMonitorTest, ModeNoneGivesNoSignal) {
  Start();
  MonitorRecorder rec(monitor_);
  cam_->ScriptReply(sim::Unit::kXu1, 2, ModeRecord(255, 0, 0x0800, 0), 100000);
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur) > 5; }));
  QCoreApplication::processEvents();
  const size_t seen = rec.modes.size();
  cam_->ClearTranscript();
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur) > 3; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(rec.modes.size(), seen);
}

TEST_F(CameraMonitorTest, MovesRetryUntilAccepted) {
  Start();
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu1);
  fault.selector = 22;
  fault.request = sim::kSetCur;
  fault.count = 2;
  cam_->InjectFault(fault);
  monitor_->MovePanTilt(0.4, -0.8);
  ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kXu1, 22).size() == 1; }));
  EXPECT_EQ(Requests(cam_, sim::Unit::kXu1, 22, sim::kSetCur), 3);
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu1, 22)[0], (std::vector<uint8_t>{255, 4, 1, 8}));
}

// A speed that is not a finite number sends nothing; the next good move
// still goes out.
TEST_F(CameraMonitorTest, NonFiniteSpeedsAreRefused) {
  Start();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, double> bad[] = {{nan, 0.4}, {0.4, nan}, {inf, 0}, {0, -inf}, {1e300, 0}};
  for (const auto& b : bad) {
    monitor_->MovePanTilt(b.first, b.second);
    monitor_->AddPanTilt(b.first, b.second);
  }
  monitor_->SetRoll(nan);
  monitor_->MovePanTilt(0.4, -0.8);
  ASSERT_TRUE(WaitUntil([&] { return !Sets(cam_, sim::Unit::kXu1, 22).empty(); }));
  // Requests run in order on the monitor's thread: the good move is the
  // first and only one sent.
  const auto sets = Sets(cam_, sim::Unit::kXu1, 22);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0], (std::vector<uint8_t>{255, 4, 1, 8}));
  EXPECT_TRUE(Sets(cam_, sim::Unit::kTerminal, 0x0F).empty());
}

TEST_F(CameraMonitorTest, ZoomGivesUpAfterFiveAttempts) {
  Start();
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kTerminal);
  fault.selector = 0x0B;
  fault.request = sim::kSetCur;
  fault.count = -1;
  cam_->InjectFault(fault);
  monitor_->SetZoom(155);
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kTerminal, 0x0B, sim::kSetCur) == 5; }));
  cam_->ClearFaults();
  monitor_->SetZoom(145);
  ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kTerminal, 0x0B).size() == 1; }));
  const auto sent = Sets(cam_, sim::Unit::kTerminal, 0x0B)[0];
  EXPECT_EQ(sent[0] | (sent[1] << 8), 150);
  EXPECT_EQ(Requests(cam_, sim::Unit::kTerminal, 0x0B, sim::kSetCur), 6);
}

TEST_F(CameraMonitorTest, StoppedMonitorIgnoresRequests) {
  Start();
  MonitorRecorder rec(monitor_);
  QMetaObject::invokeMethod(monitor_, "stopAllTimers", Qt::QueuedConnection);
  ASSERT_TRUE(WaitUntil([&] { return rec.stopped == 1; }));
  cam_->ClearTranscript();
  monitor_->SetZoom(200);
  monitor_->MovePanTilt(1, 1);
  monitor_->SetPanTilt(10, 10);
  monitor_->SetRoll(2.9);
  // Anything the requests queued on the monitor's thread has run once a
  // call queued after them has.
  ASSERT_TRUE(QMetaObject::invokeMethod(monitor_, [] {}, Qt::BlockingQueuedConnection));
  QCoreApplication::processEvents();
  for (const auto& t : cam_->Transcript()) EXPECT_NE(t.request, sim::kSetCur);
  EXPECT_EQ(Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur), 0);
}

TEST_F(CameraMonitorTest, ResetUsesZoomRangeMinimum) {
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur) > 0; }));
  monitor_->ResetPTZ();
  ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kTerminal, 0x0B).size() == 1; }));
  const auto zoom = Sets(cam_, sim::Unit::kTerminal, 0x0B)[0];
  EXPECT_EQ(zoom[0] | (zoom[1] << 8), 100);
  const auto pan_tilt = Sets(cam_, sim::Unit::kXu1, 26);
  ASSERT_EQ(pan_tilt.size(), 1u);
  EXPECT_EQ(pan_tilt[0], std::vector<uint8_t>(8, 0));
}

TEST_F(CameraMonitorTest, PresetPositionFollowsModeWithZoomOnOldInterface) {
  Start("v0.2.19.4_build1");
  VideoModeAuxiliaryData aux;
  aux.zoom = 250;
  monitor_->SetPresetPositionParams(kVideoModeOverhead, aux);
  ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kTerminal, 0x0B).size() == 1; }));
  const auto modes = Sets(cam_, sim::Unit::kXu1, 2);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].at(0), 5);
  const auto zoom = Sets(cam_, sim::Unit::kTerminal, 0x0B)[0];
  EXPECT_EQ(zoom[0] | (zoom[1] << 8), 250);
}

TEST_F(CameraMonitorTest, PresetPositionOnNewInterfaceSetsModeOnly) {
  Start("v3.3.0.8_build1");
  VideoModeAuxiliaryData aux;
  aux.zoom = 250;
  monitor_->SetPresetPositionParams(kVideoModeOverhead, aux);
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kXu1, 3, sim::kGetCur) >= 1; }));
  // Give the step a further period to show it has stopped.
  const int polls = Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur);
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur) > polls + 2; }));
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu1, 2).size(), 1u);
  EXPECT_TRUE(Sets(cam_, sim::Unit::kTerminal, 0x0B).empty());
}

}  // namespace
