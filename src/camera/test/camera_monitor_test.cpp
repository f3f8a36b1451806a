#include <QtCore/QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "camera/camera_monitor.h"
#include "llog/log_capture.h"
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
  void Start(const std::string& firmware = "v3.3.0.8_build1", uint16_t pid = 0x4C04,
             const sim::Fault* fault = nullptr) {
    cam_ = AddCamera(pid, firmware, "VY2A00EF56");
    if (fault) cam_->InjectFault(*fault);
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
  const sim::Fault fault = Failing(sim::Unit::kTerminal, 0x0B, sim::kSetCur, -1);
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

// Every move the camera keeps refusing is tried five times and then given
// up with its own line; the next move is tried afresh.
TEST_F(CameraMonitorTest, MovesGiveUpAfterFiveAttempts) {
  Start();
  const struct {
    const char* name;
    uint8_t selector;
    std::function<void()> move;
    char level;
    const char* given_up;
  } moves[] = {
      {"relative", 22, [&] { monitor_->MovePanTilt(0.4, -0.8); }, 'V', "failed to set pan or tilt relative"},
      {"added", 22, [&] { monitor_->AddPanTilt(0.4, -0.8); }, 'V', "failed to add pan tilt"},
      {"absolute", 26, [&] { monitor_->SetPanTilt(100, -50); }, 'E', "failed to set pan tilt"},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.name);
    cam_->ClearTranscript();
    crv::testing::LogCapture log;
    cam_->InjectFault(Failing(sim::Unit::kXu1, m.selector, sim::kSetCur, -1));
    m.move();
    ASSERT_TRUE(WaitUntil([&] { return log.ContainsAt(m.level, m.given_up); }));
    EXPECT_EQ(Requests(cam_, sim::Unit::kXu1, m.selector, sim::kSetCur), 5);
    cam_->ClearFaults();
    m.move();
    ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kXu1, m.selector).size() == 1; }));
    EXPECT_EQ(Requests(cam_, sim::Unit::kXu1, m.selector, sim::kSetCur), 6);
  }
}

// Each poll switch starts and stops its own poll: while the video-mode poll
// is off the drawn-box poll (every 200 ms) goes on alone, and the other way
// round for three box periods.
TEST_F(CameraMonitorTest, PollSwitchesStartAndStopTheirOwnPoll) {
  Start();
  auto reads = [this](uint8_t selector) { return Requests(cam_, sim::Unit::kXu1, selector, sim::kGetCur); };
  auto settle = [this] { ASSERT_TRUE(QMetaObject::invokeMethod(monitor_, [] {}, Qt::BlockingQueuedConnection)); };
  constexpr uint8_t kModes = 2;
  constexpr uint8_t kBoxes = 8;
  monitor_->SetCheckVideoMode(true);
  ASSERT_TRUE(WaitUntil([&] { return reads(kModes) > 0; }));

  monitor_->SetCheckVideoMode(false);
  monitor_->setCheckDrawRects(true);
  settle();
  const int modes = reads(kModes);
  const int boxes = reads(kBoxes);
  // Eight box polls span more than one video-mode period.
  ASSERT_TRUE(WaitUntil([&] { return reads(kBoxes) > boxes + 8; }));
  EXPECT_EQ(reads(kModes), modes) << "the video mode is read with its poll off";
  monitor_->SetCheckVideoMode(true);
  ASSERT_TRUE(WaitUntil([&] { return reads(kModes) > modes; }));

  monitor_->setCheckDrawRects(false);
  settle();
  const int boxes_after = reads(kBoxes);
  const int modes_after = reads(kModes);
  // Three box periods, with the video-mode poll going on meanwhile.
  const auto off_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] {
    return reads(kModes) >= modes_after + 2 &&
           std::chrono::steady_clock::now() - off_since >= std::chrono::milliseconds(600);
  }));
  EXPECT_EQ(reads(kBoxes), boxes_after) << "the boxes are read with their poll off";
}

// A zoom range the camera does not give stays zero: the reset then zooms
// to 0, which the camera's driver refuses, so the zoom is given up.
TEST_F(CameraMonitorTest, UnreadableZoomRangeResetsToZero) {
  crv::testing::LogCapture log;
  const sim::Fault fault = Failing(sim::Unit::kTerminal, 0x0B, sim::kGetMin, -1);
  Start("v3.3.0.8_build1", 0x4C04, &fault);
  ASSERT_TRUE(WaitUntil([&] { return log.ContainsError("failed to get zoom range from uvc!"); }));
  monitor_->ResetPTZ();
  ASSERT_TRUE(WaitUntil([&] { return log.ContainsError("failed to set zoom: 0"); }));
  EXPECT_TRUE(Sets(cam_, sim::Unit::kTerminal, 0x0B).empty());
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu1, 26).size(), 1u);
}

// This system's video driver has no roll control: a roll is tried five
// times, 50 ms apart, and then given up with an error.
TEST_F(CameraMonitorTest, RollGivesUpAfterFiveAttempts) {
  crv::testing::LogCapture log;
  Start();
  const auto start = std::chrono::steady_clock::now();
  monitor_->SetRoll(-2.9);
  ASSERT_TRUE(WaitUntil([&] { return log.ContainsError("failed to set roll"); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(log.Text().find("set roll : "), std::string::npos);
}

// With a driver that reaches the camera terminal's roll, a roll is tried
// at most five times: a camera that refuses four times takes the fifth,
// and one that refuses five times is given up on and keeps its roll.
TEST_F(CameraMonitorTest, RollIsTriedAtMostFiveTimes) {
  struct Case {
    int refusals;
    bool taken;
  } cases[] = {{4, true}, {5, false}};
  kernel_->MapRollControl(true);
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusals);
    crv::testing::LogCapture log;
    cam_->SetControlBytes(sim::Unit::kTerminal, 0x0F, {0, 0});
    cam_->ClearTranscript();
    cam_->InjectFault(Failing(sim::Unit::kTerminal, 0x0F, sim::kSetCur, c.refusals));
    monitor_->SetRoll(-2.9);
    ASSERT_TRUE(WaitUntil([&] {
      return log.Text().find("set roll : ") != std::string::npos || log.ContainsError("failed to set roll");
    }));
    // Anything still queued on the monitor's thread has run.
    ASSERT_TRUE(QMetaObject::invokeMethod(monitor_, [] {}, Qt::BlockingQueuedConnection));
    EXPECT_EQ(Requests(cam_, sim::Unit::kTerminal, 0x0F, sim::kSetCur), 5);
    const std::vector<uint8_t> held = cam_->ControlBytes(sim::Unit::kTerminal, 0x0F);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(int16_t(held[0] | (held[1] << 8)), c.taken ? -2 : 0);
    EXPECT_EQ(log.Text().find("set roll : -2") != std::string::npos, c.taken);
    EXPECT_EQ(log.ContainsError("failed to set roll"), !c.taken);
  }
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

// Each status the camera reports in its mode record, over several polls in a
// row: some notices come on every poll, the others only when the status
// first appears. The host position comes only when both its values are set.
TEST_F(CameraMonitorTest, StatusNoticesComeOnEveryPollOrOnFirstSight) {
  struct Case {
    const char* name;
    uint16_t pid;
    uint8_t mode, status;
    uint16_t state_word;
    // -1: on every poll with this status; otherwise the exact count.
    int whiteboard_data, whiteboard_success, detect, whiteboard_failed, desk_view_failed, horizontal, host;
  } cases[] = {
      {"whiteboard entered", 0x4C04, 4, 2, 0, -1, 1, 0, 0, 0, 0, -1},
      {"whiteboard seen", 0x4C04, 3, 1, 0, 0, 0, -1, 0, 0, 0, -1},
      {"whiteboard failed", 0x4C04, 4, 3, 0, 0, 0, 0, 1, 0, 0, -1},
      {"desk view failed", 0x4C04, 6, 17, 0, 0, 0, 0, 0, 1, 0, -1},
      {"status 17 outside desk view", 0x4C04, 3, 17, 0, 0, 0, 0, 0, 0, 0, -1},
      {"horizontal correction exceeded", 0x4C04, 3, 0, 1 << 6, 0, 0, 0, 0, 0, -1, -1},
      {"host position with one value zero", 0x4C03, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("v3.3.0.8_build1", c.pid);
    struct Seen {
      int polls = 0, whiteboard_data = 0, whiteboard_success = 0, detect = 0, whiteboard_failed = 0,
          desk_view_failed = 0, horizontal = 0, host = 0;
      std::vector<std::pair<double, double>> host_values;
    } seen;
    QObject context;
    const uint8_t status = c.status;
    // Polls before the script took hold report the camera's own status.
    QObject::connect(monitor_, &CameraMonitor::gotVideoMode, &context,
                     [&seen, status](VideoMode, VideoModeAuxiliaryData aux) {
                       if (aux.state == status) ++seen.polls;
                     });
    QObject::connect(monitor_, &CameraMonitor::enterWhiteboardMode, &context,
                     [&seen](std::vector<uint8_t> bytes) { seen.whiteboard_data += bytes.empty() ? 0 : 1; });
    QObject::connect(monitor_, &CameraMonitor::enterWhiteBoardSuccess, &context, [&seen] { ++seen.whiteboard_success; });
    QObject::connect(monitor_, &CameraMonitor::detectWhiteBoard, &context, [&seen] { ++seen.detect; });
    QObject::connect(monitor_, &CameraMonitor::enterWhiteBoardFailed, &context, [&seen] { ++seen.whiteboard_failed; });
    QObject::connect(monitor_, &CameraMonitor::enterDeskViewFailed, &context, [&seen] { ++seen.desk_view_failed; });
    QObject::connect(monitor_, &CameraMonitor::horizontalCorrectExceed, &context, [&seen] { ++seen.horizontal; });
    QObject::connect(monitor_, &CameraMonitor::hostLocationChangedFromCamera, &context, [&seen](double x, double y) {
      ++seen.host;
      seen.host_values.emplace_back(x, y);
    });
    cam_->ScriptReply(sim::Unit::kXu1, 2, ModeRecord(c.mode, c.status, c.state_word, 0), 100000);
    ASSERT_TRUE(WaitUntil([&] { return seen.polls >= 4; }));
    // Everything the monitor emitted is queued to this thread once it has stopped.
    Stop();
    QCoreApplication::processEvents();
    auto expect = [&seen](int want, int got, const char* what) {
      if (want < 0) {
        EXPECT_GE(got, seen.polls) << what;
      } else {
        EXPECT_EQ(got, want) << what;
      }
    };
    expect(c.whiteboard_data, seen.whiteboard_data, "whiteboard data");
    expect(c.whiteboard_success, seen.whiteboard_success, "whiteboard success");
    expect(c.detect, seen.detect, "whiteboard detected");
    expect(c.whiteboard_failed, seen.whiteboard_failed, "whiteboard failed");
    expect(c.desk_view_failed, seen.desk_view_failed, "desk view failed");
    expect(c.horizontal, seen.horizontal, "horizontal correction");
    expect(c.host, seen.host, "host position");
    // The gimbal model's record carries no position: the record's own 65535, 65535.
    if (c.host < 0 && !seen.host_values.empty()) {
      EXPECT_EQ(seen.host_values.back(), std::make_pair(65535.0, 65535.0));
    }
    bus_->Detach(cam_);
  }
}

// The drawn-box poll sends every read list, an empty one too, and nothing for
// a failed read.
TEST_F(CameraMonitorTest, DrawnBoxPollSendsEmptyListsButNotFailures) {
  Start();
  int lists = 0;
  size_t last_size = 99;
  QObject context;
  QObject::connect(monitor_, &CameraMonitor::gotDrawRects, &context, [&](std::vector<DrawBoxInfo> boxes) {
    ++lists;
    last_size = boxes.size();
  });
  cam_->ScriptReply(sim::Unit::kXu1, 8, {0, 0}, 100000);
  monitor_->setCheckDrawRects(true);
  ASSERT_TRUE(WaitUntil([&] { return lists >= 2; }));
  EXPECT_EQ(last_size, 0u);
  const sim::Fault fault = Failing(sim::Unit::kXu1, 8, sim::kGetCur, -1);
  cam_->InjectFault(fault);
  const int before = Requests(cam_, sim::Unit::kXu1, 8, sim::kGetCur);
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kXu1, 8, sim::kGetCur) > before + 2; }));
  QCoreApplication::processEvents();
  const int seen = lists;
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kXu1, 8, sim::kGetCur) > before + 5; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(lists, seen);
}

// Switching the tracked-object poll off tells the camera object to clear its
// objects, and the poll sends no more lists.
TEST_F(CameraMonitorTest, TrackPollSwitchedOffStopsAndClears) {
  Start();
  int lists = 0;
  int cleared = 0;
  QObject context;
  QObject::connect(monitor_, &CameraMonitor::gotRect, &context, [&](std::vector<UVCRect>) { ++lists; });
  QObject::connect(monitor_, &CameraMonitor::checkTrackObjTimerStopped, &context, [&] { ++cleared; });
  monitor_->SetCheckTrack(true);
  ASSERT_TRUE(WaitUntil([&] { return lists >= 2; }));
  EXPECT_EQ(cleared, 0);
  monitor_->SetCheckTrack(false);
  ASSERT_TRUE(WaitUntil([&] { return cleared == 1; }));
  const int seen = lists;
  const int polls = Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur);
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur) > polls + 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(lists, seen);
  EXPECT_EQ(cleared, 1);
}

// Empty tracked-object lists keep coming until a full minute of them; the
// first ones neither stop the poll nor clear the camera object's objects.
TEST_F(CameraMonitorTest, FewEmptyTrackListsKeepThePollRunning) {
  Start();
  int lists = 0;
  int cleared = 0;
  QObject context;
  QObject::connect(monitor_, &CameraMonitor::gotRect, &context, [&](std::vector<UVCRect>) { ++lists; });
  QObject::connect(monitor_, &CameraMonitor::checkTrackObjTimerStopped, &context, [&] { ++cleared; });
  cam_->ScriptReply(sim::Unit::kXu1, 24, {0}, 100000);
  cam_->ScriptReply(sim::Unit::kXu2, 24, {0}, 100000);
  monitor_->SetCheckTrack(true);
  ASSERT_TRUE(WaitUntil([&] { return lists >= 3; }));
  EXPECT_EQ(cleared, 0);
}

// Failed video-mode reads report a lost connection only after ten seconds of
// them, not on each failure.
TEST_F(CameraMonitorTest, FailedModeReadsDoNotReportALostConnectionAtOnce) {
  Start();
  int lost = 0;
  QObject context;
  QObject::connect(monitor_, &CameraMonitor::uvcConnectFailed, &context, [&] { ++lost; });
  const sim::Fault fault = Failing(sim::Unit::kXu1, 2, sim::kGetCur, -1);
  cam_->InjectFault(fault);
  const int before = Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur);
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur) > before + 3; }));
  Stop();
  QCoreApplication::processEvents();
  EXPECT_EQ(lost, 0);
}

// A failed read forgets the mode the camera last reported, so a preset of
// that same mode sends it again instead of taking it for already set.
TEST_F(CameraMonitorTest, AFailedModeReadMakesAPresetSendItsModeAgain) {
  crv::testing::LogCapture log;
  Start();
  MonitorRecorder rec(monitor_);
  cam_->ScriptReply(sim::Unit::kXu1, 2, ModeRecord(4, 0, 0x0800, 0), 100000);
  ASSERT_TRUE(WaitUntil([&] { return !rec.modes.empty() && rec.modes.back() == kVideoModeWhiteboard; }));
  cam_->InjectFault(Failing(sim::Unit::kXu1, 2, sim::kGetCur, -1));
  ASSERT_TRUE(WaitUntil([&] { return log.ContainsError("failed to get video mode"); }));
  const int info_reads = Requests(cam_, sim::Unit::kXu1, 3, sim::kGetCur);
  VideoModeAuxiliaryData aux;
  aux.zoom = 250;
  monitor_->SetPresetPositionParams(kVideoModeWhiteboard, aux);
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kXu1, 3, sim::kGetCur) > info_reads; }));
  const auto modes = Sets(cam_, sim::Unit::kXu1, 2);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].at(0), 4);
}

// The preset's zoom follows only once the poll has seen the preset's mode,
// and only for a zoom above 0; an old-interface camera is asked for the mode
// again while it reports another one.
TEST_F(CameraMonitorTest, PresetZoomWaitsForTheModeAndNeedsAZoomAboveZero) {
  struct Case {
    const char* name;
    int16_t zoom;
    bool mode_reported;  // the camera's mode reply follows the mode it was set to
    bool zoomed;
  };
  const Case cases[] = {
      {"mode not reached yet", 250, false, false},
      {"zoom of 1", 1, true, true},
      {"zoom of 0", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Start("v0.2.19.4_build1");
    if (!c.mode_reported) cam_->ScriptReply(sim::Unit::kXu1, 2, ModeRecord(0, 0, 0x0800, 0), 100000);
    ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur) >= 1; }));
    VideoModeAuxiliaryData aux;
    aux.zoom = c.zoom;
    monitor_->SetPresetPositionParams(kVideoModeOverhead, aux);
    if (c.zoomed) {
      ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kTerminal, 0x0B, sim::kSetCur) >= 1; }));
    } else if (!c.mode_reported) {
      // The second step sends the mode again and still no zoom.
      ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kXu1, 2).size() >= 2; }));
      ASSERT_TRUE(QMetaObject::invokeMethod(monitor_, [] {}, Qt::BlockingQueuedConnection));
      EXPECT_EQ(Requests(cam_, sim::Unit::kTerminal, 0x0B, sim::kSetCur), 0);
    } else {
      // The first step has run; polls for longer than a step show no second.
      ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kXu1, 3, sim::kGetCur) >= 1; }));
      const int step_polls = Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur);
      const int polls_per_step = 1200 / CameraQtEnvironment::StatusPeriodMs();
      ASSERT_TRUE(WaitUntil(
          [&] { return Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur) >= step_polls + 2 * polls_per_step; }));
      ASSERT_TRUE(QMetaObject::invokeMethod(monitor_, [] {}, Qt::BlockingQueuedConnection));
      EXPECT_EQ(Requests(cam_, sim::Unit::kTerminal, 0x0B, sim::kSetCur), 0);
      EXPECT_EQ(Sets(cam_, sim::Unit::kXu1, 2).size(), 1u);
      EXPECT_EQ(Requests(cam_, sim::Unit::kXu1, 3, sim::kGetCur), 1) << "the step has stopped";
    }
  }
}

}  // namespace
