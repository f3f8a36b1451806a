#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include <memory>
#include <optional>
#include <vector>

#include "camera/camera_corv.h"
#include "camera_sim_fixture.h"
#include "camera_test_env.h"
#include "llog/log_capture.h"
#include "manual_camera_clock.h"
#include "modules/spline/spline_manager.h"
#include "uvc_camera.h"

namespace {

using Rureva::CameraCorv;

int16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<int16_t>(b.at(at) | (b.at(at + 1) << 8)); }
int32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<int32_t>(b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (uint32_t(b.at(at + 3)) << 24));
}

class CameraPtzImageTest : public CameraSimTest {
 protected:
  std::unique_ptr<CameraCorv> Open(uint16_t pid = 0x4C04) {
    cam_ = AddCamera(pid, pid >= 0x4C05 ? "v0.3.5.8_build1" : "v3.3.0.8_build1", "VY2A00EF56");
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam_));
    camera->Init();
    cam_->ClearTranscript();
    return camera;
  }
  std::shared_ptr<sim::SimCamera> cam_;
};

// Where a setter of an opened camera runs: from the interface thread, whose
// requests go to the camera's device worker, or on a thread of its own that
// the object lives on, where each request goes out within the call.
enum class SetterPath { kWorker, kDirect };

const char* PathName(SetterPath path) { return path == SetterPath::kWorker ? "worker" : "direct"; }

// Runs `fn` the way `path` says and waits until the camera has answered.
class PathRunner {
 public:
  PathRunner(CameraCorv& camera, SetterPath path) : camera_(camera), path_(path) {
    if (path_ == SetterPath::kDirect) {
      thread_.setObjectName(QStringLiteral("camera-direct"));
      thread_.start();
      camera_.moveToThread(&thread_);
    }
  }
  ~PathRunner() {
    if (path_ == SetterPath::kDirect) {
      QThread* home = QCoreApplication::instance()->thread();
      Run([this, home] { camera_.moveToThread(home); });
      thread_.quit();
      thread_.wait();
    }
  }
  ::testing::AssertionResult Run(const std::function<void()>& fn) {
    if (path_ == SetterPath::kDirect) {
      QMetaObject::invokeMethod(&camera_, fn, Qt::BlockingQueuedConnection);
      return ::testing::AssertionSuccess();
    }
    fn();
    if (!DeviceRequestsSettled(camera_)) return ::testing::AssertionFailure() << "requests did not settle";
    return ::testing::AssertionSuccess();
  }

 private:
  CameraCorv& camera_;
  SetterPath path_;
  QThread thread_;
};

// Names of the camera's signals in the order they were emitted, on any thread.
class SignalLog {
 public:
  template <typename Signal>
  void Watch(CameraCorv* camera, Signal signal, const char* name) {
    connections_.push_back(QObject::connect(
        camera, signal, camera,
        [this, name] { Note(name); },
        Qt::DirectConnection));
  }
  ~SignalLog() {
    for (const auto& c : connections_) QObject::disconnect(c);
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.clear();
  }
  void Note(const char* name) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.emplace_back(name);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
  std::vector<QMetaObject::Connection> connections_;
};

int CountOf(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

TEST_F(CameraPtzImageTest, ZoomIsClampedRoundedAndHandedToTheMonitor) {
  auto camera = Open();
  QSignalSpy app_zoom(camera.get(), &CameraCorv::appZoomChanged);
  camera->setZoom(1.55);
  ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kTerminal, 0x0B).size() == 1; }));
  EXPECT_EQ(Le16(Sets(cam_, sim::Unit::kTerminal, 0x0B)[0], 0), 160);
  ASSERT_EQ(app_zoom.count(), 1);
  EXPECT_EQ(app_zoom.at(0).at(0).value<long>(), 160);
  // Beyond the range: 400, immediately or after the throttle's timer.
  camera->setZoom(9.0);
  ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kTerminal, 0x0B).size() == 2; }));
  EXPECT_EQ(Le16(Sets(cam_, sim::Unit::kTerminal, 0x0B)[1], 0), 400);
  ASSERT_TRUE(WaitUntil([&] { return camera->zoom() == 4.0; }));
  QSignalSpy zoom_spy(camera.get(), &CameraCorv::zoomChanged);
  camera->setZoom(4.0);  // unchanged: signal only
  EXPECT_EQ(zoom_spy.count(), 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(Sets(cam_, sim::Unit::kTerminal, 0x0B).size(), 2u);
}

// The factor is held to 1.0..4.0 before anything is sent, whatever the
// camera would take: the object's zoom and the preset manager's report hold
// the clamped value at once.
TEST_F(CameraPtzImageTest, ZoomFactorsOutsideOneToFourAreClampedBeforeSending) {
  ManualCameraClock clock;
  auto camera = Open();
  const struct {
    double factor;
    long sent;
  } cases[] = {{2.0, 200}, {0.5, 100}, {9.0, 400}, {-3.0, 100}, {4.04, 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    clock.Advance(200);  // past the throttle: each call goes out at once
    QSignalSpy app_zoom(camera.get(), &CameraCorv::appZoomChanged);
    camera->setZoom(c.factor);
    ASSERT_EQ(app_zoom.count(), 1);
    EXPECT_EQ(app_zoom.at(0).at(0).value<long>(), c.sent);
    EXPECT_DOUBLE_EQ(camera->zoom(), c.sent / 100.0);
    ASSERT_TRUE(WaitUntil([&] {
      const auto sets = Sets(cam_, sim::Unit::kTerminal, 0x0B);
      return !sets.empty() && Le16(sets.back(), 0) == c.sent;
    }));
  }
}

TEST_F(CameraPtzImageTest, DeskViewPitchTravelsInTheVideoModeRecord) {
  auto camera = Open();
  QSignalSpy spy(camera.get(), &CameraCorv::pitchChanged);
  // A phone's pitch whose tenths of a degree do not fit the record is refused.
  for (double refused : {5200.0, -5200.0, std::numeric_limits<double>::quiet_NaN()}) camera->setPitch(refused);
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu1, 2).size(), 0u);
  EXPECT_EQ(spy.count(), 0);
  camera->setPitch(45);
  // The slider's value shows before the camera has it.
  EXPECT_EQ(camera->pitch(), 45);
  EXPECT_EQ(spy.count(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kXu1, 2).size() == 1; }));
  EXPECT_EQ(Le16(Sets(cam_, sim::Unit::kXu1, 2)[0], 52), -450);
  camera->setPitch(10);
  ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kXu1, 2).size() == 2; }));
  EXPECT_EQ(Le16(Sets(cam_, sim::Unit::kXu1, 2).back(), 52), -800);
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(camera->pitch(), 10);
}

// The desk-view pitch the camera holds is read back through the worker; a
// failed read answers nothing rather than a made-up pitch.
TEST_F(CameraPtzImageTest, HostPitchIsReadBackFromTheCamera) {
  auto camera = Open();
  camera->setPitch(45);
  ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kXu1, 2).size() == 1; }));
  const int16_t sent = Le16(Sets(cam_, sim::Unit::kXu1, 2)[0], 52);
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
  QObject context;
  std::vector<std::optional<float>> answers;
  auto ask = [&] {
    const size_t before = answers.size();
    camera->RequestHostPitchFromCamera(&context, [&](std::optional<float> pitch) { answers.push_back(pitch); });
    return WaitUntil([&] { return answers.size() == before + 1; });
  };
  ASSERT_TRUE(ask());
  ASSERT_TRUE(answers.back().has_value());
  EXPECT_EQ(*answers.back(), sent);
  FailVideoModeReads(*cam_);
  ASSERT_TRUE(ask());
  EXPECT_FALSE(answers.back().has_value());
}

// Absolute pan-tilt in camera units: pan is the yaw at bytes 38..41 of the
// video-mode command, tilt the pitch at bytes 42..45; the integer form sends
// tenths of a degree.
TEST_F(CameraPtzImageTest, AbsolutePanTiltPutsPanInYawAndTiltInPitch) {
  auto camera = Open();
  camera->setPanTilt(123.9f, -45.2f, false);
  ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kXu1, 2).size() == 1; }));
  auto sets = Sets(cam_, sim::Unit::kXu1, 2);
  EXPECT_EQ(Le32(sets[0], 38), 123);
  EXPECT_EQ(Le32(sets[0], 42), -45);
  EXPECT_EQ(Le32(sets[0], 46), 3610);  // roll not given
  camera->setPanTilt(12L, -7L, false);
  ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kXu1, 2).size() == 2; }));
  sets = Sets(cam_, sim::Unit::kXu1, 2);
  EXPECT_EQ(Le32(sets[1], 38), 120);
  EXPECT_EQ(Le32(sets[1], 42), -70);
}

TEST_F(CameraPtzImageTest, NudgeSendsAndStopsThroughTheMonitor) {
  auto camera = Open();
  camera->addPanTilt(0.5, 0, true);
  ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kXu1, 22).size() == 2; }));
  const auto sets = Sets(cam_, sim::Unit::kXu1, 22);
  EXPECT_EQ(sets[0], (std::vector<uint8_t>{255, 5, 0, 1}));
  EXPECT_EQ(sets[1], (std::vector<uint8_t>{0, 1, 0, 1}));
  auto clicks = EventArgs("ReportMoveJoystickEvent");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_TRUE(clicks[0].at(0).toBool());
  EXPECT_TRUE(clicks[0].at(1).toBool());
}

// A phone may send any number as a step's speed; one that does not fit the
// command's integer is refused and sends nothing, and the next step goes on.
TEST_F(CameraPtzImageTest, StepSpeedsThatDoNotFitAreRefused) {
  auto camera = Open();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double pan, tilt;
  } refused[] = {{2.12506e+22, 0}, {0, -2.12506e+22}, {nan, 0}, {0, nan}, {inf, 0}, {0, -inf}};
  for (const auto& r : refused) camera->addPanTilt(r.pan, r.tilt, true);
  camera->addPanTilt(-0.5, 0, true);
  ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kXu1, 22).size() == 2; }));
  const auto sets = Sets(cam_, sim::Unit::kXu1, 22);
  EXPECT_EQ(sets[0], (std::vector<uint8_t>{1, 5, 0, 1}));
  EXPECT_EQ(sets[1], (std::vector<uint8_t>{0, 1, 0, 1}));
}

// A joystick move goes from the camera model through the monitor and the
// UVC layer to the camera, and the gimbal turns the way the speed's sign
// says: positive pan to larger pan angles, positive tilt to larger tilt.
TEST_F(CameraPtzImageTest, JoystickMoveTurnsTheGimbalTheWayOfItsSign) {
  struct Case {
    double pan, tilt;
    int pan_sign, tilt_sign;
  } cases[] = {{0.5, 0, 1, 0}, {-0.5, 0, -1, 0}, {0, 0.7, 0, 1}, {0, -0.7, 0, -1}, {0.3, -0.3, 1, -1}};
  auto sign = [](int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
  auto camera = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pan << "," << c.tilt);
    camera->setPanTilt(0L, 0L, false);
    ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
    cam_->AdvanceTime(5000);
    int32_t pan0 = 1, tilt0 = 1;
    cam_->GimbalPosition(pan0, tilt0);
    ASSERT_EQ(pan0, 0);
    ASSERT_EQ(tilt0, 0);
    cam_->ClearTranscript();
    camera->movePanTilt(c.pan, c.tilt, false);
    ASSERT_TRUE(WaitUntil([&] { return !Sets(cam_, sim::Unit::kXu1, 22).empty(); }));
    cam_->AdvanceTime(1000);
    int32_t pan = 0, tilt = 0;
    cam_->GimbalPosition(pan, tilt);
    EXPECT_EQ(sign(pan), c.pan_sign) << pan;
    EXPECT_EQ(sign(tilt), c.tilt_sign) << tilt;
    camera->movePanTilt(0, 0, false);
    ASSERT_TRUE(WaitUntil([&] {
      const auto sets = Sets(cam_, sim::Unit::kXu1, 22);
      return !sets.empty() && sets.back()[0] == 0 && sets.back()[2] == 0;
    }));
  }
}

TEST_F(CameraPtzImageTest, DragEndsWithDecayingSteps) {
  auto camera = Open();
  camera->dragMovePanTilt(20, 10);
  camera->dragDropTransition();
  // 20/10, then 13/6, 8/4, 5/2, 3/1, 2/0 and the stop.
  ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kXu1, 22).size() == 7; }));
  const auto sets = Sets(cam_, sim::Unit::kXu1, 22);
  EXPECT_EQ(sets[1], (std::vector<uint8_t>{255, static_cast<uint8_t>(13 * 9 + 1), 255, 6 * 9 + 1}));
  EXPECT_EQ(sets[5], (std::vector<uint8_t>{255, 2 * 9 + 1, 0, 1}));
  EXPECT_EQ(sets[6], (std::vector<uint8_t>{0, 1, 0, 1}));
}

TEST_F(CameraPtzImageTest, ResetInDeskViewAndOverheadUsesTheVideoModeRecord) {
  auto camera = Open();
  const std::pair<VideoMode, int> cases[] = {{kVideoModeDeskView, -450}, {kVideoModeOverhead, -802}};
  for (const auto& c : cases) {
    camera->CameraVideoModeChanged(c.first, VideoModeAuxiliaryData(), false, false);
    // The gimbal is turned and rolled first, so the reset has to clear them.
    camera->setPanTilt(12L, -7L, false);
    ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
    cam_->AdvanceTime(5000);
    int32_t yaw = 0, tilt = 0;
    cam_->GimbalPosition(yaw, tilt);
    ASSERT_EQ(yaw, 120);
    cam_->ClearTranscript();
    camera->resetPTZ(false);
    ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
    const auto sets = Sets(cam_, sim::Unit::kXu1, 2);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].at(0), c.first);
    EXPECT_EQ(Le32(sets[0], 38), 0);
    EXPECT_EQ(Le32(sets[0], 42), c.second);
    EXPECT_EQ(Le32(sets[0], 46), 0);
    EXPECT_EQ(Le16(sets[0], 50), 100);
  }
  EXPECT_EQ(EventCount("ReportResetPTZEvent"), 2);
}

// In tracking and framing the reset re-centres the framing bias and zooms
// out; in the other ordinary modes the monitor takes the gimbal home and the
// bias stays; a host camera in tracking sends nothing.
TEST_F(CameraPtzImageTest, ResetCentresTheBiasOnlyInTrackingAndFraming) {
  const struct {
    VideoMode mode;
    bool ai_zoom;
  } bias_cases[] = {{kVideoModeTracking, false}, {kVideoModeAutoFraming, false}, {kVideoModeTracking, true}};
  int touch_pad_resets = 0;
  for (const auto& c : bias_cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " ai zoom " << c.ai_zoom);
    auto camera = Open();
    camera->setAiZoomChecked(c.ai_zoom);
    ASSERT_TRUE(WaitUntil([&] { return camera->aiZoomChecked() == c.ai_zoom; }));
    camera->setZoom(2.0);
    ASSERT_TRUE(WaitUntil([&] { return camera->zoom() == 2.0; }));
    // A zoom within the throttle of the last one goes out on a timer: the
    // transcript is cleared once the camera has it.
    ASSERT_TRUE(WaitUntil([&] {
      const auto zooms = Sets(cam_, sim::Unit::kTerminal, 0x0B);
      return !zooms.empty() && Le16(zooms.back(), 0) == 200;
    }));
    ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
    cam_->ClearTranscript();
    // The camera's own reports (one follows the AI-zoom change) carry its
    // mode, normal here: the mode under test is set just before the reset.
    camera->CameraVideoModeChanged(c.mode, VideoModeAuxiliaryData(), false, false);
    ASSERT_EQ(camera->videoMode(), c.mode);
    camera->resetPTZ(true);
    if (!c.ai_zoom) {
      ASSERT_TRUE(WaitUntil([&] { return Sets(cam_, sim::Unit::kTerminal, 0x0B).size() == 1; }));
      EXPECT_EQ(Le16(Sets(cam_, sim::Unit::kTerminal, 0x0B)[0], 0), 100);
    }
    ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
    if (c.ai_zoom) EXPECT_EQ(camera->zoom(), 2.0);
    ASSERT_TRUE(WaitUntil([&] { return !Sets(cam_, sim::Unit::kXu1, 24).empty(); }));
    const auto bias = Sets(cam_, sim::Unit::kXu1, 24);
    ASSERT_EQ(bias.size(), 1u);
    EXPECT_EQ(bias[0], (std::vector<uint8_t>{0xFF, 0x7F, 0xFF, 0x7F}));
    // From the phone page: the touch-pad event, not the reset-PTZ one.
    EXPECT_EQ(EventCount("ReportH5AdjustTouchPadEvent"), ++touch_pad_resets);
    EXPECT_EQ(EventCount("ReportResetPTZEvent"), 0);
    camera.reset();
    bus_->Detach(cam_);
  }
  {
    auto camera = Open();
    camera->CameraVideoModeChanged(kVideoModeNormal, VideoModeAuxiliaryData(), false, false);
    camera->setZoom(2.0);
    ASSERT_TRUE(WaitUntil([&] { return camera->zoom() == 2.0; }));
    // A zoom within the throttle of the last one goes out on a timer: the
    // transcript is cleared once the camera has it.
    ASSERT_TRUE(WaitUntil([&] {
      const auto zooms = Sets(cam_, sim::Unit::kTerminal, 0x0B);
      return !zooms.empty() && Le16(zooms.back(), 0) == 200;
    }));
    ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
    cam_->ClearTranscript();
    QSignalSpy zoom_spy(camera.get(), &CameraCorv::zoomChanged);
    camera->resetPTZ(false);
    EXPECT_EQ(camera->zoom(), 1.0);
    EXPECT_GE(zoom_spy.count(), 1);
    ASSERT_TRUE(WaitUntil([&] {
      const auto zooms = Sets(cam_, sim::Unit::kTerminal, 0x0B);
      return !zooms.empty() && Le16(zooms.back(), 0) == 100;
    }));
    ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
    EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 24).empty());
    EXPECT_EQ(EventCount("ReportResetPTZEvent"), 1);
    camera.reset();
    bus_->Detach(cam_);
  }
  auto host = Open(0x4C05);
  host->CameraVideoModeChanged(kVideoModeTracking, VideoModeAuxiliaryData(), false, false);
  host->resetPTZ(false);
  ASSERT_TRUE(WaitUntil([&] { return host->DeviceRequestsPending() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 24).empty());
  EXPECT_TRUE(Sets(cam_, sim::Unit::kTerminal, 0x0B).empty());
  EXPECT_EQ(EventCount("ReportResetPTZEvent"), 1);
}

TEST_F(CameraPtzImageTest, ModeDecidesWhichControlsAreAllowed) {
  struct Case {
    uint16_t pid;
    VideoMode mode;
    bool pan_tilt;
    bool zoom;
  } cases[] = {
      {0x4C04, kVideoModeWhiteboard, false, false}, {0x4C04, kVideoModeOverhead, false, true},
      {0x4C04, kVideoModeAutoFraming, true, true},  {0x4C05, kVideoModeAutoFraming, false, true},
      {0x4C05, kVideoModeDeskView, false, true},    {0x4C04, kVideoModeSmartWhiteboard, false, false},
      {0x4C04, kVideoModeTracking, true, true},
  };
  for (const Case& c : cases) {
    auto camera = Open(c.pid);
    camera->CameraVideoModeChanged(c.mode, VideoModeAuxiliaryData(), false, false);
    EXPECT_EQ(camera->enablePanTilt(), c.pan_tilt) << c.pid << " " << c.mode;
    EXPECT_EQ(camera->enableZoom(), c.zoom) << c.pid << " " << c.mode;
    camera.reset();
    bus_->Detach(cam_);
  }
}

TEST_F(CameraPtzImageTest, HostCameraIgnoresJoystick) {
  auto camera = Open(0x4C05);
  camera->movePanTilt(1, 1, false);
  QCoreApplication::processEvents();
  EXPECT_EQ(EventCount("ReportMoveJoystickEvent"), 0);
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 22).empty());
}

TEST_F(CameraPtzImageTest, ZoomAndHostPositionReportedByTheCamera) {
  auto camera = Open(0x4C05);
  QSignalSpy camera_zoom(camera.get(), &CameraCorv::cameraZoomChanged);
  QSignalSpy zoom(camera.get(), &CameraCorv::zoomChanged);
  camera->onZoomChangedFromCamera(200);
  camera->onZoomChangedFromCamera(200);
  ASSERT_EQ(camera_zoom.count(), 1);
  // The zoom, with the camera outside auto framing.
  EXPECT_EQ(camera_zoom.at(0).at(0).toLongLong(), 200);
  EXPECT_FALSE(camera_zoom.at(0).at(3).toBool());
  EXPECT_EQ(zoom.count(), 2);
  EXPECT_DOUBLE_EQ(camera->zoom(), 2.0);

  QSignalSpy host(camera.get(), &CameraCorv::hostPTZChanged);
  camera->onHostLocationChangedFromCamera(65535, 0.25 * 65535);
  EXPECT_DOUBLE_EQ(camera->hostPTZX(), 1.0);
  EXPECT_DOUBLE_EQ(camera->hostPTZY(), 0.25);
  // A change within 1e-6 keeps the stored fractions but still notifies.
  camera->onHostLocationChangedFromCamera(65535 * (1.0 - 1e-7), 0.25 * 65535);
  EXPECT_DOUBLE_EQ(camera->hostPTZX(), 1.0);
  EXPECT_EQ(host.count(), 2);
  // A phone's position that is not a number is not stored.
  QSignalSpy moved_x(camera.get(), &CameraCorv::hostPTZXChanged);
  camera->setHostPTZX(std::numeric_limits<double>::quiet_NaN());
  camera->setHostPTZY(-std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(camera->hostPTZX(), 1.0);
  EXPECT_DOUBLE_EQ(camera->hostPTZY(), 0.25);
  EXPECT_EQ(moved_x.count(), 0);
  // The position goes out as ratios once.
  cam_->ClearTranscript();
  camera->setHostPTZ();
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  const auto sets = Sets(cam_, sim::Unit::kXu2, 19);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0][2] | (sets[0][3] << 8), 65535);
  EXPECT_EQ(sets[0][0] | (sets[0][1] << 8), 200);
  // A report 5e-7 or exactly 1e-6 from the stored fractions keeps them, one
  // 2e-6 away is taken.
  camera->setHostPTZY(1e-6);
  ASSERT_DOUBLE_EQ(camera->hostPTZY(), 1e-6);
  camera->onHostLocationChangedFromCamera(65535, 0);
  EXPECT_DOUBLE_EQ(camera->hostPTZY(), 1e-6);
  camera->onHostLocationChangedFromCamera(65535, 65535 * 1.5e-6);
  EXPECT_DOUBLE_EQ(camera->hostPTZY(), 1e-6);
  camera->onHostLocationChangedFromCamera(65535, 65535 * 3e-6);
  EXPECT_NEAR(camera->hostPTZY(), 3e-6, 1e-12);
  camera->onHostLocationChangedFromCamera(65535 * (1 - 5e-7), 65535 * 3e-6);
  EXPECT_DOUBLE_EQ(camera->hostPTZX(), 1.0);
  camera->setHostPTZX(1e-6);
  ASSERT_DOUBLE_EQ(camera->hostPTZX(), 1e-6);
  camera->onHostLocationChangedFromCamera(0, 65535 * 3e-6);
  EXPECT_DOUBLE_EQ(camera->hostPTZX(), 1e-6);
}

// The camera's ISO maps to the nearest list entry; values past the list's
// ends show as that end, not as the lowest ISO.
TEST_F(CameraPtzImageTest, IsoReadBackMapsToNearestEntry) {
  auto camera = Open();
  // 1125 lies halfway between 1000 and 1250: the tie goes to the higher entry.
  const std::pair<uint16_t, int> cases[] = {{100, 0}, {115, 1},    {400, 6}, {410, 6},   {460, 7},
                                            {140, 1}, {1125, 11}, {50, 0},  {3200, 15}, {6400, 15}};
  for (const auto& c : cases) {
    cam_->SetControlBytes(sim::Unit::kXu1, 25, {uint8_t(c.first), uint8_t(c.first >> 8), 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(camera->getIsoFromCamera(), c.second) << c.first;
  }
  // A failed read shows the last entry.
  cam_->SetControlBytes(sim::Unit::kXu1, 25, {uint8_t(400 & 0xFF), uint8_t(400 >> 8), 0, 0, 0, 0, 0, 0});
  cam_->InjectFault(Failing(sim::Unit::kXu1, 25, sim::kGetCur, -1));
  EXPECT_EQ(camera->getIsoFromCamera(), 15);
  cam_->ClearFaults();
}

// Both ends of the ISO and shutter lists are indexes that can be chosen; past them
// nothing is sent.
TEST_F(CameraPtzImageTest, IsoAndShutterIndexesFromFirstToLast) {
  auto camera = Open();
  const struct {
    int index;
    int sent;  // -1: nothing
  } cases[] = {{0, 100}, {15, 3200}, {16, -1}, {-1, -1}};
  for (const auto& c : cases) {
    cam_->ClearTranscript();
    camera->setIso(c.index, false, false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    const auto sets = Sets(cam_, sim::Unit::kXu1, 25);
    if (c.sent < 0) {
      EXPECT_TRUE(sets.empty()) << c.index;
      continue;
    }
    ASSERT_FALSE(sets.empty()) << c.index;
    EXPECT_EQ(Le16(sets.back(), 0), c.sent) << c.index;
    EXPECT_EQ(camera->iso(), c.index);
  }
  // The same for the shutter list, 8000 first and 30 last.
  const struct {
    int index;
    int sent;
  } shutters[] = {{0, 8000}, {24, 30}, {25, -1}, {-1, -1}};
  for (const auto& c : shutters) {
    cam_->ClearTranscript();
    camera->setShutter(c.index, false, false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    const auto sets = Sets(cam_, sim::Unit::kXu1, 0x1D);
    if (c.sent < 0) {
      EXPECT_TRUE(sets.empty()) << c.index;
      continue;
    }
    ASSERT_FALSE(sets.empty()) << c.index;
    EXPECT_EQ(static_cast<uint16_t>(Le16(sets.back(), 0)), c.sent) << c.index;
    EXPECT_EQ(camera->shutter(), c.index);
  }
}

// The shutter list runs from 8000 down to 30: a value between two entries
// takes the nearer one (a tie the later, shorter-time entry), and a value
// outside the list, at either end, shows as the last entry.
TEST_F(CameraPtzImageTest, ShutterReadBackMapsToNearestEntry) {
  auto camera = Open();
  // 35 lies halfway between 40 and 30.
  const std::pair<uint16_t, int> cases[] = {{8000, 0}, {7000, 1}, {1000, 9}, {950, 9},  {900, 10}, {35, 24},
                                            {30, 24},  {20, 24},  {10, 24},  {9000, 24}, {10000, 24}};
  for (const auto& c : cases) {
    cam_->SetControlBytes(sim::Unit::kXu1, 0x1D, {uint8_t(c.first), uint8_t(c.first >> 8)});
    EXPECT_EQ(camera->getShutterFromCamera(), c.second) << c.first;
  }
  // A failed read shows the last entry.
  cam_->SetControlBytes(sim::Unit::kXu1, 0x1D, {uint8_t(1000 & 0xFF), uint8_t(1000 >> 8)});
  cam_->InjectFault(Failing(sim::Unit::kXu1, 0x1D, sim::kGetCur, -1));
  EXPECT_EQ(camera->getShutterFromCamera(), 24);
  cam_->ClearFaults();
}

// The read-back never looks past the list's last entry. A list built from
// an initialiser list has no room beyond its entries, so in the build with
// bounds checks a look past the end is trapped, unlike in the camera's own
// list, which grows as it is read and keeps spare room.
TEST_F(CameraPtzImageTest, ShutterReadBackStaysInsideAListWithoutSpareRoom) {
  auto camera = Open();
  uvc::UVCCameraController standard(InfoOf(cam_));
  const QList<qreal> list{8000, 4000, 2000, 1000};
  ASSERT_EQ(list.capacity(), list.size());
  // 3000 lies halfway between 4000 and 2000.
  const std::pair<uint16_t, int> cases[] = {{8000, 0}, {3000, 2}, {1000, 3}, {9000, 3}, {500, 3}};
  for (const auto& c : cases) {
    cam_->SetControlBytes(sim::Unit::kXu1, 0x1D, {uint8_t(c.first), uint8_t(c.first >> 8)});
    EXPECT_EQ(CameraCorv::ReadShutterIndexOf(standard, list), c.second) << c.first;
  }
}

// Read-backs use the same scale as the setters: the position in the
// control's own range.
TEST_F(CameraPtzImageTest, ImageReadBackMapsThroughTheControlRange) {
  auto camera = Open();
  cam_->SetControlBytes(sim::Unit::kProcessing, 0x02, {32, 0});  // -64..64
  cam_->SetControlBytes(sim::Unit::kProcessing, 0x08, {7, 0});   // 0..7
  bool read = false;
  camera->GetImagingProperties([&] { read = true; });
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_TRUE(read);
  EXPECT_DOUBLE_EQ(camera->brightness(), 0.75);
  EXPECT_DOUBLE_EQ(camera->sharpeningLevel(), 1.0);
  // Writing the value back sends the same raw value.
  camera->setBrightness(0.5, false, false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(Le16(Sets(cam_, sim::Unit::kProcessing, 0x02).back(), 0), 0);
}

// A picture control whose range cannot be read at opening shows 0 and has
// the range {0, 0}, which sends 0 for every position; a later good read
// gives the control its range, which a later failed read does not take away.
TEST_F(CameraPtzImageTest, UnreadableRangeKeepsTheLastGoodOne) {
  // Brightness, -64..64. The driver reads the range for every setting too,
  // so the fault is limited to the reads of the camera model.
  auto range_fault = [](uint8_t request, int count) {
    sim::Fault f;
    f.unit = static_cast<int>(sim::Unit::kProcessing);
    f.selector = 0x02;
    f.request = request;
    f.count = count;
    return f;
  };
  auto failed_reads = [this](uint8_t request) {
    int n = 0;
    for (const auto& t : cam_->Transcript()) {
      n += (t.unit == sim::Unit::kProcessing && t.selector == 0x02 && t.request == request && t.result != 0);
    }
    return n;
  };
  for (uint8_t request : {sim::kGetMax, sim::kGetMin}) {
    SCOPED_TRACE(int(request));
    cam_ = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
    cam_->InjectFault(range_fault(request, 2));
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam_));
    crv::testing::LogCapture log;
    camera->Init();
    ASSERT_EQ(failed_reads(request), 2) << "the model read the range other than expected";
    EXPECT_TRUE(log.ContainsError("failed to get brightness value from uvc")) << log.Text();
    EXPECT_EQ(camera->brightness(), 0.0);
    EXPECT_DOUBLE_EQ(camera->contrast(), 0.5) << "a control that was read lost its value";
    cam_->ClearTranscript();
    camera->setBrightness(0.75, false, false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    ASSERT_EQ(Sets(cam_, sim::Unit::kProcessing, 0x02).size(), 1u);
    EXPECT_EQ(Le16(Sets(cam_, sim::Unit::kProcessing, 0x02)[0], 0), 0);
    cam_->ClearTranscript();
    // The other controls read their ranges and work.
    camera->setContrast(0.25, false, false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    ASSERT_EQ(Sets(cam_, sim::Unit::kProcessing, 0x03).size(), 1u);
    EXPECT_EQ(Le16(Sets(cam_, sim::Unit::kProcessing, 0x03)[0], 0), 25);
    // Once the camera answers, the range is read and settings go out.
    // What needs the range read follows the read.
    camera->GetImagingProperties([&] { camera->setBrightness(0.75, false, false); });
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    ASSERT_EQ(Sets(cam_, sim::Unit::kProcessing, 0x02).size(), 1u);
    EXPECT_EQ(Le16(Sets(cam_, sim::Unit::kProcessing, 0x02)[0], 0), 32);
    // A later failed read keeps that range.
    cam_->ClearTranscript();
    cam_->InjectFault(range_fault(request, 1));
    bool read = false;
    camera->GetImagingProperties([&] { read = true; });
    ASSERT_TRUE(WaitUntil([&] { return read; }));
    ASSERT_EQ(failed_reads(request), 1);
    camera->setBrightness(1.0, false, false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    ASSERT_EQ(Sets(cam_, sim::Unit::kProcessing, 0x02).size(), 1u);
    EXPECT_EQ(Le16(Sets(cam_, sim::Unit::kProcessing, 0x02)[0], 0), 64);
    camera.reset();
    cam_->ClearFaults();
    bus_->Detach(cam_);
  }
}

TEST_F(CameraPtzImageTest, ExposureSwitchOffKeepsAutomaticValuesAsManual) {
  auto camera = Open();
  ASSERT_TRUE(camera->autoExposure());
  QSignalSpy iso(camera.get(), &CameraCorv::isoChanged);
  QSignalSpy shutter(camera.get(), &CameraCorv::shutterChanged);
  camera->setAutoExposure(false, false, false);
  EXPECT_FALSE(camera->autoExposure()) << "the switch did not show at once";
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_FALSE(camera->autoExposure());
  EXPECT_EQ(camera->IsoValue(), 400);
  EXPECT_EQ(camera->ShutterValue(), 1000);
  EXPECT_EQ(iso.count(), 1);
  EXPECT_EQ(shutter.count(), 1);
  // ISO and shutter go out while automatic exposure is still on.
  const auto transcript = cam_->Transcript();
  size_t iso_at = 0, switch_at = 0;
  for (size_t i = 0; i < transcript.size(); ++i) {
    const auto& t = transcript[i];
    if (t.request != sim::kSetCur || t.unit != sim::Unit::kXu1) continue;
    if (t.selector == 25) iso_at = i;
    if (t.selector == 30) switch_at = i;
  }
  EXPECT_LT(iso_at, switch_at);
}

TEST_F(CameraPtzImageTest, WhiteBalanceOutsideRangeIsRefused) {
  auto camera = Open();
  QSignalSpy spy(camera.get(), &CameraCorv::whiteBalanceChanged);
  const int before = camera->whiteBalance();
  camera->setWhiteBalance(9000, false, false);
  EXPECT_EQ(camera->whiteBalance(), before);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_TRUE(Sets(cam_, sim::Unit::kProcessing, 0x0A).empty());
  camera->setWhiteBalance(5000, false, false);
  EXPECT_EQ(camera->whiteBalance(), 5000);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(Le16(Sets(cam_, sim::Unit::kProcessing, 0x0A).back(), 0), 5000);
}

// Both ends of the camera's range are taken, and a temperature is sent as
// given (only read-backs are floored to 50); one past either end is refused
// but still answered with the signal and the preset deselection.
TEST_F(CameraPtzImageTest, WhiteBalanceRangeEndsAreTakenAndOnePastIsRefused) {
  auto camera = Open();
  QSignalSpy cancel(camera.get(), &CameraCorv::presetSceneCancelSelected);
  const int lo = camera->whiteBalanceMin();
  const int hi = camera->whiteBalanceMax();
  ASSERT_LT(lo + 20, hi);
  int cancels = 0;
  for (int v : {lo, hi, lo + 20}) {
    SCOPED_TRACE(v);
    camera->setWhiteBalance(v, false, false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_EQ(camera->whiteBalance(), v);
    ASSERT_FALSE(Sets(cam_, sim::Unit::kProcessing, 0x0A).empty());
    EXPECT_EQ(Le16(Sets(cam_, sim::Unit::kProcessing, 0x0A).back(), 0), v);
    EXPECT_EQ(cancel.count(), ++cancels);
  }
  const size_t sent = Sets(cam_, sim::Unit::kProcessing, 0x0A).size();
  for (int v : {lo - 1, hi + 1}) {
    SCOPED_TRACE(v);
    QSignalSpy changed(camera.get(), &CameraCorv::whiteBalanceChanged);
    camera->setWhiteBalance(v, false, false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_EQ(camera->whiteBalance(), lo + 20);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(cancel.count(), ++cancels);
  }
  EXPECT_EQ(Sets(cam_, sim::Unit::kProcessing, 0x0A).size(), sent);
}

// Switching automatic white balance off keeps the temperature the camera had
// chosen, floored to a multiple of 50, and shows it before the switch.
TEST_F(CameraPtzImageTest, WhiteBalanceSwitchedOffTakesTheCamerasTemperatureFirst) {
  const struct {
    uint16_t raw;
    int shown;
  } temperatures[] = {{4523, 4500}, {4550, 4550}, {2899, 2850}};
  for (const SetterPath path : {SetterPath::kWorker, SetterPath::kDirect}) {
    SCOPED_TRACE(PathName(path));
    auto camera = Open();
    PathRunner run(*camera, path);
    SignalLog log;
    log.Watch(camera.get(), &CameraCorv::whiteBalanceChanged, "temperature");
    log.Watch(camera.get(), &CameraCorv::autoWhiteBalanceChanged, "auto");
    for (const auto& t : temperatures) {
      SCOPED_TRACE(t.raw);
      ASSERT_TRUE(run.Run([&] { camera->setAutoWhiteBalance(true, false, false); }));
      ASSERT_TRUE(camera->autoWhiteBalance());
      cam_->SetControlBytes(sim::Unit::kProcessing, 0x0A, {uint8_t(t.raw), uint8_t(t.raw >> 8)});
      cam_->ClearTranscript();
      log.Clear();
      ASSERT_TRUE(run.Run([&] { camera->setAutoWhiteBalance(false, false, false); }));
      EXPECT_FALSE(camera->autoWhiteBalance());
      EXPECT_EQ(camera->whiteBalance(), t.shown);
      EXPECT_EQ(log.Names(), (std::vector<std::string>{"temperature", "auto"}));
      EXPECT_EQ(Sets(cam_, sim::Unit::kProcessing, 0x0B), (std::vector<std::vector<uint8_t>>{{0}}));
      // The temperature is read once the camera has left automatic mode.
      const auto transcript = cam_->Transcript();
      size_t mode_at = transcript.size(), read_at = transcript.size();
      for (size_t i = 0; i < transcript.size(); ++i) {
        const auto& e = transcript[i];
        if (e.unit != sim::Unit::kProcessing) continue;
        if (e.selector == 0x0B && e.request == sim::kSetCur && mode_at == transcript.size()) mode_at = i;
        if (e.selector == 0x0A && e.request == sim::kGetCur) read_at = i;
      }
      ASSERT_LT(read_at, transcript.size());
      EXPECT_LT(mode_at, read_at);
      EXPECT_TRUE(Sets(cam_, sim::Unit::kProcessing, 0x0A).empty()) << "the read-back was sent back";
    }
  }
}

// When the temperature cannot be read after the switch, the stored
// temperature stays and nothing more is told.
TEST_F(CameraPtzImageTest, WhiteBalanceSwitchedOffWithAnUnreadableTemperatureKeepsTheOldOne) {
  for (const SetterPath path : {SetterPath::kWorker, SetterPath::kDirect}) {
    SCOPED_TRACE(PathName(path));
    auto camera = Open();
    PathRunner run(*camera, path);
    ASSERT_TRUE(run.Run([&] { camera->setAutoWhiteBalance(true, false, false); }));
    ASSERT_TRUE(run.Run([&] { camera->setWhiteBalance(5150, false, true); }));
    ASSERT_EQ(camera->whiteBalance(), 5150);
    cam_->SetControlBytes(sim::Unit::kProcessing, 0x0A, {uint8_t(4523 & 0xFF), uint8_t(4523 >> 8)});
    cam_->InjectFault(Failing(sim::Unit::kProcessing, 0x0A, sim::kGetCur));
    SignalLog log;
    log.Watch(camera.get(), &CameraCorv::whiteBalanceChanged, "temperature");
    log.Watch(camera.get(), &CameraCorv::autoWhiteBalanceChanged, "auto");
    ASSERT_TRUE(run.Run([&] { camera->setAutoWhiteBalance(false, false, false); }));
    EXPECT_FALSE(camera->autoWhiteBalance());
    EXPECT_EQ(camera->whiteBalance(), 5150);
    EXPECT_EQ(CountOf(log.Names(), "temperature"), 0);
    EXPECT_EQ(CountOf(log.Names(), "auto"), 0);
    EXPECT_EQ(Sets(cam_, sim::Unit::kProcessing, 0x0B).back(), (std::vector<uint8_t>{0}));
    cam_->ClearFaults();
  }
}

// The reset puts white balance and exposure back to automatic, the
// compensation to 0, the four picture controls to the middle of their ranges
// and focus to automatic, in that order; resets the exposure curve; reports
// itself once as a reset (not for the phone's reset, and never through the
// delayed report of a change); and leaves the selected scene last. A second
// reset finds everything in place and sends only the white-balance mode.
TEST_F(CameraPtzImageTest, ResetPutsTheImageSettingsBackInOrder) {
  ManualCameraClock clock;
  using Control = std::pair<sim::Unit, uint8_t>;
  const Control wb_mode{sim::Unit::kProcessing, 0x0B}, exposure{sim::Unit::kXu1, 30},
      compensation{sim::Unit::kXu1, 9}, brightness{sim::Unit::kProcessing, 0x02},
      contrast{sim::Unit::kProcessing, 0x03}, saturation{sim::Unit::kProcessing, 0x07},
      sharpness{sim::Unit::kProcessing, 0x08}, auto_focus{sim::Unit::kTerminal, 0x08};
  const std::vector<Control> image_controls = {wb_mode,    exposure,   compensation, brightness,
                                               contrast,   saturation, sharpness,    auto_focus};
  auto image_sets = [&] {
    std::vector<std::pair<Control, std::vector<uint8_t>>> out;
    for (const auto& e : cam_->Transcript()) {
      const Control c{e.unit, e.selector};
      if (e.request == sim::kSetCur && e.result == 0 &&
          std::find(image_controls.begin(), image_controls.end(), c) != image_controls.end()) {
        out.emplace_back(c, e.data);
      }
    }
    return out;
  };
  auto reports = [this](bool reset) {
    int n = 0;
    for (const auto& args : EventArgs(QStringLiteral("ReportAdjustImageEvent"))) {
      n += args.size() == 1 && args[0].toBool() == reset;
    }
    return n;
  };
  for (const SetterPath path : {SetterPath::kWorker, SetterPath::kDirect}) {
    for (const bool from_phone : {false, true}) {
      SCOPED_TRACE(std::string(PathName(path)) + (from_phone ? ", phone" : ", window"));
      {
        std::lock_guard<std::mutex> lock(events_->mutex);
        events_->list.clear();
      }
      auto camera = Open();
      // The exposure curve belongs to the active camera.
      Rureva::SplineManager::SetActiveCameraSource([&camera]() -> Rureva::CurveCamera* { return camera.get(); });
      struct NoActiveCameraAfter {
        ~NoActiveCameraAfter() { Rureva::SplineManager::SetActiveCameraSource(nullptr); }
      } no_active_camera_after;
      uvc::UVCCameraController probe(InfoOf(cam_));
      auto middle = [&probe](bool (uvc::UVCCameraController::*range)(CameraControlInfo&)) {
        CameraControlInfo info;
        EXPECT_TRUE((probe.*range)(info));
        const int raw = static_cast<int>((info.max_value - info.min_value) * 0.5 + info.min_value);
        return std::vector<uint8_t>{uint8_t(raw & 0xFF), uint8_t((raw >> 8) & 0xFF)};
      };
      const auto mid_brightness = middle(&uvc::UVCCameraController::GetBrightnessRange);
      const auto mid_contrast = middle(&uvc::UVCCameraController::GetContrastRange);
      const auto mid_saturation = middle(&uvc::UVCCameraController::GetSaturationRange);
      const auto mid_sharpness = middle(&uvc::UVCCameraController::GetSharpnessRange);
      PathRunner run(*camera, path);
      ASSERT_TRUE(run.Run([&] {
        camera->setAutoWhiteBalance(false, false, false);
        camera->setAutoExposure(false, false, false);
        camera->setCompensation(1.0f, false, false);
        camera->setBrightness(0.75, false, false);
        camera->setContrast(0.25, false, false);
        camera->setSaturation(0.75, false, false);
        camera->setSharpeningLevel(0.25, false, false);
        camera->setAutoFocusCheckedImp(false, false);
      }));
      ASSERT_TRUE(run.Run([&] { camera->setAutoFocusCheckedImp(false, false); }));
      ASSERT_FALSE(camera->autoFocusChecked());
      ASSERT_FALSE(camera->autoExposure());
      // The switch of the exposure loaded the curve into the editor.
      ASSERT_TRUE(WaitUntil([] { return !Rureva::SplineManager::Singleton()->getControlPoint().isEmpty(); }));
      clock.Advance(4000);
      ASSERT_TRUE(run.Run([] {}));
      ASSERT_EQ(reports(false), 1) << "the changes before the reset were not reported";

      for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "second reset" : "first reset");
        cam_->ClearTranscript();
        {
          std::lock_guard<std::mutex> lock(events_->mutex);
          events_->list.clear();
        }
        SignalLog log;
        log.Watch(camera.get(), &CameraCorv::presetSceneCancelSelected, "cancel");
        QObject::connect(Rureva::SplineManager::Singleton(), &Rureva::SplineManager::pointChanged, camera.get(),
                         [&log] { log.Note("curve"); }, Qt::DirectConnection);
        std::vector<std::string> during;
        ASSERT_TRUE(run.Run([&] {
          camera->resetImageSettings(from_phone);
          during = log.Names();
        }));
        QObject::disconnect(Rureva::SplineManager::Singleton(), &Rureva::SplineManager::pointChanged, camera.get(),
                            nullptr);
        // The curve's reset leaves the scene as any edit of the curve does;
        // the reset itself leaves it once more at its end.
        const auto curve = std::find(during.rbegin(), during.rend(), "curve");
        ASSERT_NE(curve, during.rend()) << "the exposure curve was not reset";
        EXPECT_EQ(std::vector<std::string>(during.rbegin(), curve), (std::vector<std::string>{"cancel", "cancel"}))
            << ::testing::PrintToString(during);
        if (second) {
          EXPECT_EQ(image_sets(), (decltype(image_sets()){{wb_mode, {1}}}));
        } else {
          const decltype(image_sets()) expected = {
              {wb_mode, {1}},         {exposure, {2}},        {compensation, {0, 0}},  {brightness, mid_brightness},
              {contrast, mid_contrast}, {saturation, mid_saturation}, {sharpness, mid_sharpness}, {auto_focus, {1}}};
          const auto sent = image_sets();
          ASSERT_EQ(sent.size(), expected.size());
          for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].first, expected[i].first) << i;
            // The compensation's width depends on the firmware; it is 0 either way.
            if (sent[i].first == compensation) {
              EXPECT_TRUE(std::all_of(sent[i].second.begin(), sent[i].second.end(), [](uint8_t b) { return b == 0; }));
            } else {
              EXPECT_EQ(sent[i].second, expected[i].second) << i;
            }
          }
          EXPECT_TRUE(camera->autoWhiteBalance());
          EXPECT_TRUE(camera->autoExposure());
          EXPECT_FLOAT_EQ(camera->compensation(), 0.0f);
          EXPECT_DOUBLE_EQ(camera->brightness(), 0.5);
          EXPECT_DOUBLE_EQ(camera->contrast(), 0.5);
          EXPECT_DOUBLE_EQ(camera->saturation(), 0.5);
          EXPECT_DOUBLE_EQ(camera->sharpeningLevel(), 0.5);
          EXPECT_TRUE(camera->autoFocusChecked());
        }
        EXPECT_EQ(reports(true), from_phone ? 0 : 1);
        clock.Advance(4000);
        ASSERT_TRUE(run.Run([] {}));
        EXPECT_EQ(reports(false), 0) << "a setter of the reset started the delayed report";
        EXPECT_EQ(reports(true), from_phone ? 0 : 1);
      }
      // After the reset a change is reported again.
      ASSERT_TRUE(run.Run([&] { camera->setBrightness(0.75, false, false); }));
      clock.Advance(4000);
      ASSERT_TRUE(run.Run([] {}));
      EXPECT_EQ(reports(false), 1) << "the reset did not end";
    }
  }
}

// The phone's reset comes from the remote-control thread: it runs on the
// camera's own thread as one reset, so none of its setters starts the
// delayed report of a change, and the phone's reset reports nothing.
TEST_F(CameraPtzImageTest, ResetFromAnotherThreadRunsAsOneResetOnTheCamerasThread) {
  ManualCameraClock clock;
  auto camera = Open();
  camera->setBrightness(0.75, false, false);
  camera->setContrast(0.25, false, false);
  camera->setAutoWhiteBalance(false, false, false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  clock.Advance(4000);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  {
    std::lock_guard<std::mutex> lock(events_->mutex);
    events_->list.clear();
  }
  std::thread phone([&] { camera->resetImageSettings(true); });
  phone.join();
  ASSERT_TRUE(WaitUntil([&] { return camera->autoWhiteBalance() && camera->brightness() == 0.5; }));
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_DOUBLE_EQ(camera->contrast(), 0.5);
  clock.Advance(4000);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(EventCount(QStringLiteral("ReportAdjustImageEvent")), 0);
}

// Each read-back logs what it read, or its failure as an error.
TEST_F(CameraPtzImageTest, ReadBacksLogTheValueOrTheFailure) {
  auto camera = Open();
  const struct {
    const char* name;
    sim::Unit unit;
    uint8_t selector;
    std::vector<uint8_t> bytes;
    std::function<void()> read;
    const char* read_line;
    const char* failed_line;
  } reads[] = {
      {"iso", sim::Unit::kXu1, 25, {uint8_t(640 & 0xFF), uint8_t(640 >> 8), 0, 0, 0, 0, 0, 0},
       [&] { camera->getIsoFromCamera(); }, "get iso from uvc_extend: 640", "failed to get iso from uvc_extend"},
      {"shutter", sim::Unit::kXu1, 0x1D, {uint8_t(500 & 0xFF), uint8_t(500 >> 8)},
       [&] { camera->getShutterFromCamera(); }, "get shutter from uvc_extend: 500",
       "failed to get shutter speed from uvc_extend"},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    cam_->SetControlBytes(r.unit, r.selector, r.bytes);
    {
      crv::testing::LogCapture log;
      r.read();
      EXPECT_TRUE(log.ContainsAt('I', r.read_line)) << log.Text();
      EXPECT_FALSE(log.Contains(r.failed_line)) << log.Text();
    }
    cam_->InjectFault(Failing(r.unit, r.selector, sim::kGetCur, -1));
    {
      crv::testing::LogCapture log;
      r.read();
      EXPECT_TRUE(log.ContainsError(r.failed_line)) << log.Text();
      EXPECT_FALSE(log.Contains(r.read_line)) << log.Text();
    }
    cam_->ClearFaults();
  }
}

}  // namespace
