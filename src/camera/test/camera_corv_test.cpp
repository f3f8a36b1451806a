#include <QtCore/QDateTime>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_corv.h"
#include "camera_sim_fixture.h"
#include "camera_test_env.h"
#include "llog/llog.h"
#include "llog/log_capture.h"
#include "settings/app_settings.h"

namespace {

using Rureva::CameraCorv;

struct ModelRow {
  uint16_t pid;
  const char* firmware;
  const char* serial;
  const char* model;
  bool veyra, qtr2, qtr3, host;
  const char* display_prefix;
};

const ModelRow kModels[] = {
    {0x4C01, "v1.3.2.0_build1", "VY1A00AB12", "veyra1", true, false, false, false, "Veyra-"},
    {0x4C03, "v3.3.0.8_build1", "VY2C00CD34", "veyra2_main", false, true, false, true, "Veyra 2C-"},
    {0x4C04, "v3.3.0.8_build1", "VY2A00EF56", "veyra2_gimbal", false, true, false, false, "Veyra 2-"},
    {0x4C05, "v0.3.5.8_build1", "VY3B00GH78", "veyra2C_pro", false, false, true, true, "Veyra 2C Pro-"},
    {0x4C06, "v0.3.5.8_build1", "VY3E00IJ90", "veyra2_pro", false, false, true, false, "Veyra 2 Pro-"},
};

bool Bit(const std::vector<uint8_t>& bytes, int bit) { return (bytes.at(bit / 8) >> (bit % 8)) & 1; }

class CameraCorvTest : public CameraSimTest {};

// Each supported model opens against the simulated camera, shows its identity,
// and every group of settings reaches the wire, the property and its signal.
TEST_F(CameraCorvTest, EveryModelOpensAndDrivesEachSettingGroup) {
  for (const ModelRow& row : kModels) {
    SCOPED_TRACE(row.model);
    auto cam = AddCamera(row.pid, row.firmware, row.serial);
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    camera->Init();
    EXPECT_TRUE(camera->InitSucceed());
    EXPECT_EQ(camera->serialNum().toStdString(), row.serial);
    EXPECT_EQ(camera->serialNumSimple().toStdString(), std::string(row.serial).substr(4));
    EXPECT_EQ(camera->version().toStdString(), row.firmware);
    EXPECT_EQ(camera->GetCameraModel(), row.model);
    EXPECT_EQ(camera->isVeyra(), row.veyra);
    EXPECT_EQ(camera->isQtr2(), row.qtr2);
    EXPECT_EQ(camera->isQtr3(), row.qtr3);
    EXPECT_EQ(camera->isHostCamera(), row.host);
    EXPECT_TRUE(camera->displayName().startsWith(row.display_prefix)) << camera->displayName().toStdString();
    EXPECT_NE(camera->monitor(), nullptr);
    EXPECT_FALSE(camera->ptzVersion().isEmpty());

    // Vendor function bits: read-modify-write of the 16-bit mask.
    {
      QSignalSpy spy(camera.get(), &CameraCorv::mirrorCheckedChanged);
      const bool target = !camera->mirrorChecked();
      cam->ClearTranscript();
      camera->setMirrorChecked(target);
      // Shown at once; the command follows from the camera's worker.
      EXPECT_EQ(camera->mirrorChecked(), target);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      auto sets = Sets(cam, sim::Unit::kXu1, 27);
      ASSERT_EQ(sets.size(), 1u);
      EXPECT_EQ(Bit(sets[0], 3), target);
      EXPECT_EQ(camera->mirrorChecked(), target);
      EXPECT_EQ(spy.count(), 1);
      camera->setMirrorChecked(target);  // unchanged: nothing sent, nothing emitted
      EXPECT_EQ(Sets(cam, sim::Unit::kXu1, 27).size(), 1u);
      EXPECT_EQ(spy.count(), 1);
    }
    {
      QSignalSpy spy(camera.get(), &CameraCorv::enableStartupParamsChanged);
      const bool target = !camera->enableStartupParams();
      cam->ClearTranscript();
      camera->setProperty("enableStartupParams", target);
      EXPECT_EQ(camera->enableStartupParams(), target);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      auto sets = Sets(cam, sim::Unit::kXu1, 27);
      ASSERT_EQ(sets.size(), 1u);
      EXPECT_EQ(Bit(sets[0], 6), target);
      EXPECT_EQ(spy.count(), 1);
    }
    // Gesture mask.
    {
      QSignalSpy spy(camera.get(), &CameraCorv::useGestureOKChanged);
      const bool target = !camera->useGestureOK();
      cam->ClearTranscript();
      camera->setUseGestureOK(target);
      EXPECT_EQ(camera->useGestureOK(), target);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      auto sets = Sets(cam, sim::Unit::kXu1, 5);
      ASSERT_EQ(sets.size(), 1u);
      EXPECT_EQ(Bit(sets[0], 0), target);
      EXPECT_EQ(camera->useGestureOK(), target);
      EXPECT_EQ(spy.count(), 1);
    }
    // Tracking speed.
    {
      QSignalSpy spy(camera.get(), &CameraCorv::trackingSpeedChanged);
      const int target = camera->trackingSpeed() == 0 ? 2 : 0;
      cam->ClearTranscript();
      camera->setTrackingSpeed(target);
      EXPECT_EQ(camera->trackingSpeed(), target);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      auto sets = Sets(cam, sim::Unit::kXu1, 18);
      ASSERT_EQ(sets.size(), 1u);
      EXPECT_EQ(sets[0].at(0), target);
      EXPECT_EQ(spy.count(), 1);
    }
    // Image: a fraction of the control's range (brightness -64..64 here).
    {
      QSignalSpy spy(camera.get(), &CameraCorv::brightnessChanged);
      cam->ClearTranscript();
      camera->setBrightness(0.75, false, false);
      EXPECT_DOUBLE_EQ(camera->brightness(), 0.75);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      auto sets = Sets(cam, sim::Unit::kProcessing, 0x02);
      ASSERT_EQ(sets.size(), 1u);
      EXPECT_EQ(static_cast<int16_t>(sets[0][0] | (sets[0][1] << 8)), 32);
      EXPECT_DOUBLE_EQ(camera->brightness(), 0.75);
      EXPECT_EQ(spy.count(), 1);
    }
    // Exposure: switching off writes ISO and shutter first, then the switch.
    {
      QSignalSpy spy(camera.get(), &CameraCorv::autoExposureChanged);
      ASSERT_TRUE(camera->autoExposure());
      cam->ClearTranscript();
      camera->setAutoExposure(false, false, false);
      EXPECT_FALSE(camera->autoExposure()) << "the switch did not show at once";
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      auto sets = Sets(cam, sim::Unit::kXu1, 30);
      ASSERT_EQ(sets.size(), 1u);
      EXPECT_EQ(sets[0].at(0), 1);
      EXPECT_FALSE(camera->autoExposure());
      EXPECT_EQ(spy.count(), 1);
      EXPECT_EQ(Sets(cam, sim::Unit::kXu1, 25).size(), 1u);
    }
    // Anti-flicker through the standard power-line control.
    {
      QSignalSpy spy(camera.get(), &CameraCorv::antiFlashChanged);
      cam->ClearTranscript();
      const int target = camera->antiFlash() == 0 ? 2 : 0;
      camera->setAntiFlash(target);
      EXPECT_EQ(camera->antiFlash(), target);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      auto sets = Sets(cam, sim::Unit::kProcessing, 0x05);
      ASSERT_EQ(sets.size(), 1u);
      EXPECT_EQ(sets[0].at(0), camera->antiFlash() == 0 ? 3 : 2);
      EXPECT_EQ(spy.count(), 1);
    }
    // Video mode.
    {
      QSignalSpy mode_spy(camera.get(), &CameraCorv::videoModeChanged);
      QSignalSpy overhead_spy(camera.get(), &CameraCorv::overheadShotModeChanged);
      cam->ClearTranscript();
      camera->setVideoModeToCamera(kVideoModeOverhead);
      EXPECT_TRUE(camera->overheadShotMode()) << "the mode did not show at once";
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      auto sets = Sets(cam, sim::Unit::kXu1, 2);
      ASSERT_EQ(sets.size(), 1u);
      EXPECT_EQ(sets[0].at(0), 5);
      EXPECT_EQ(camera->videoMode(), 5);
      EXPECT_TRUE(camera->overheadShotMode());
      EXPECT_TRUE(camera->specSceneMode());
      EXPECT_EQ(mode_spy.count(), 1);
      EXPECT_EQ(overhead_spy.count(), 1);
      camera->setVideoModeToCamera(kVideoModeOverhead);  // same mode: nothing sent
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      EXPECT_EQ(Sets(cam, sim::Unit::kXu1, 2).size(), 1u);
    }
    // Zoom goes through the monitor.
    {
      cam->ClearTranscript();
      camera->setZoom(2.5);
      ASSERT_TRUE(WaitUntil([&] { return !Sets(cam, sim::Unit::kTerminal, 0x0B).empty(); }));
      const auto zoom = Sets(cam, sim::Unit::kTerminal, 0x0B).back();
      EXPECT_EQ(zoom[0] | (zoom[1] << 8), 250);
      EXPECT_DOUBLE_EQ(camera->zoom(), 2.5);
    }
    // The video driver has no way to the terminal's roll: the model has no
    // roll adjustment here, keeps its roll and sends nothing for it.
    {
      EXPECT_FALSE(camera->rollAvailable());
      EXPECT_FALSE(camera->supportRollAdjustment());
      QSignalSpy spy(camera.get(), &CameraCorv::rollChanged);
      cam->ClearTranscript();
      camera->setRoll(3.0);
      EXPECT_DOUBLE_EQ(camera->roll(), 0.0);
      EXPECT_EQ(spy.count(), 0);
      for (const auto& t : cam->Transcript()) EXPECT_FALSE(t.unit == sim::Unit::kTerminal && t.selector == 0x0F);
    }
    // Audio: capture mode on the models that have it, direction mode on QTR3.
    if (camera->supportAudioCaptureMode()) {
      QSignalSpy spy(camera.get(), &CameraCorv::audioCaptureModeChanged);
      const int target = camera->audioCaptureMode() == 2 ? 0 : 2;
      camera->setAudioCaptureMode(target, false);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      EXPECT_EQ(Sets(cam, sim::Unit::kXu2, 20).back().at(0), target);
      EXPECT_EQ(spy.count(), 1);
    }
    if (camera->isQtr3()) {
      QSignalSpy spy(camera.get(), &CameraCorv::audioDirectionModeChanged);
      const int target = camera->audioDirectionMode() == 2 ? 1 : 2;
      camera->setAudioDirectionMode(target, false);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      EXPECT_EQ(Sets(cam, sim::Unit::kXu2, 31).back().at(0), target);
      EXPECT_EQ(spy.count(), 1);
    }
    camera.reset();
    bus_->Detach(cam);
  }
}

TEST_F(CameraCorvTest, InitReadsValuesThroughTheirRules) {
  // A driver that maps the terminal's roll, so that the roll can be read.
  kernel_->MapRollControl(true);
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  // White balance 4567 K shows 4550; roll -35 (tenths) shows -3.5 degrees.
  cam->SetControlBytes(sim::Unit::kProcessing, 0x0A, {0xD7, 0x11});
  cam->SetControlBytes(sim::Unit::kTerminal, 0x0F, {0xDD, 0xFF});
  // Power-line 3 (automatic) shows anti-flicker 0.
  cam->SetControlBytes(sim::Unit::kProcessing, 0x05, {3});
  // White-balance mode 0 (manual): automatic white balance is off.
  cam->SetControlBytes(sim::Unit::kProcessing, 0x0B, {0});
  // Function mask without "all gestures": L, V and palm are switched off.
  cam->SetControlBytes(sim::Unit::kXu1, 27, {0x00, 0x00, 0x00, 0x00});
  cam->SetControlBytes(sim::Unit::kXu1, 5, {0x1F, 0, 0, 0});
  // Brightness -32 on its range -64..64 shows the fraction 0.25.
  cam->SetControlBytes(sim::Unit::kProcessing, 0x02, {0xE0, 0xFF});
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  EXPECT_DOUBLE_EQ(camera.brightness(), 0.25);
  EXPECT_EQ(camera.whiteBalance(), 4550);
  EXPECT_TRUE(camera.rollAvailable());
  EXPECT_DOUBLE_EQ(camera.roll(), -3.5);
  EXPECT_FALSE(camera.autoWhiteBalance());
  EXPECT_EQ(camera.antiFlash(), 0);
  EXPECT_FALSE(camera.useGestureL());
  EXPECT_FALSE(camera.useGestureV());
  EXPECT_FALSE(camera.useGesturePalm());
  EXPECT_TRUE(camera.useGestureOK());
  EXPECT_TRUE(camera.useGestureRock());
  auto gesture_sets = Sets(cam, sim::Unit::kXu1, 5);
  ASSERT_FALSE(gesture_sets.empty());
  EXPECT_EQ(gesture_sets.back().at(0) & 0x0E, 0);

  // A second Init sends nothing of its own. The monitor keeps polling the
  // mode, and a mode change the first report set off may still read the
  // device status, in whatever request form the channel uses (its length
  // first, then the value): those two selectors are background traffic.
  // The monitor starts on its own thread (reading the zoom range first) and
  // then polls: a poll after Init returned means it is up.
  const int polls_by_init = Requests(cam, sim::Unit::kXu1, 2, sim::kGetCur);
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam, sim::Unit::kXu1, 2, sim::kGetCur) > polls_by_init; }));
  auto own_requests = [&cam] {
    std::vector<std::string> own;
    for (const auto& t : cam->Transcript()) {
      const bool background = t.unit == sim::Unit::kXu1 && (t.selector == 2 || t.selector == 11) &&
                              (t.request & 0x80) != 0;
      if (!background) {
        own.push_back("unit " + std::to_string(int(t.unit)) + " selector " + std::to_string(t.selector) +
                      " request " + std::to_string(t.request));
      }
    }
    return own;
  };
  // The first Init read the values above on other selectors, so a second one
  // that read again would show here.
  EXPECT_GT(own_requests().size(), 5u);
  cam->ClearTranscript();
  camera.Init();
  EXPECT_EQ(own_requests(), std::vector<std::string>{});
}

// Automatic exposure and automatic focus show what the camera reports at
// start-up, on as well as off, and start-up applies each of them once with
// the value read, so the camera and the dependent settings follow it.
TEST_F(CameraCorvTest, InitShowsTheCamerasAutomaticExposureAndFocus) {
  struct Row {
    uint8_t exposure_mode;  // 2 automatic, 1 manual
    uint8_t focus_auto;     // 1 automatic, 0 manual
    bool exposure, focus;
  };
  const Row rows[] = {{2, 1, true, true}, {1, 0, false, false}, {2, 0, true, false}, {1, 1, false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.exposure_mode) + "/" + std::to_string(row.focus_auto));
    auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
    cam->SetControlBytes(sim::Unit::kXu1, 30, {row.exposure_mode});
    cam->SetControlBytes(sim::Unit::kTerminal, 0x08, {row.focus_auto});
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    camera->Init();
    EXPECT_EQ(camera->autoExposure(), row.exposure);
    EXPECT_EQ(camera->autoFocusChecked(), row.focus);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    const auto exposure_sets = Sets(cam, sim::Unit::kXu1, 30);
    ASSERT_EQ(exposure_sets.size(), 1u);
    EXPECT_EQ(exposure_sets[0].at(0), row.exposure_mode);
    const auto focus_sets = Sets(cam, sim::Unit::kTerminal, 0x08);
    ASSERT_EQ(focus_sets.size(), 1u);
    EXPECT_EQ(focus_sets[0].at(0), row.focus_auto);
    camera.reset();
    bus_->Detach(cam);
  }
}

// A new video device number shows in the identity handed out and in the
// object's "video_device_number" property.
TEST_F(CameraCorvTest, NewVideoDeviceNumberReachesTheIdentity) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  const int before = camera.GetUVCCameraInfo().capture_index;
  EXPECT_EQ(camera.property("video_device_number").toInt(), before);
  camera.UpdateVideoDeviceIndex(before + 7);
  EXPECT_EQ(camera.GetUVCCameraInfo().capture_index, before + 7);
  EXPECT_EQ(camera.property("video_device_number").toInt(), before + 7);
  EXPECT_EQ(camera.GetUVCCameraInfo().unique_id, InfoOf(cam).unique_id);
}

// The host microphone-volume setting goes to the camera as bit 15 of its
// function word; only a refused write is logged as an error.
TEST_F(CameraCorvTest, MicrophoneVolumeSettingReachesTheCamera) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
  camera->Init();
  auto* settings = Rureva::AppSettings::Singleton();
  const bool saved = settings->enableHostAdjustMicrophoneVolume();
  for (const bool value : {true, false}) {
    SCOPED_TRACE(value);
    settings->setEnableHostAdjustMicrophoneVolume(value);
    cam->ClearTranscript();
    const crv::testing::LogCapture log;
    camera->UpdateAudioVolumeSetting();
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    const auto sets = Sets(cam, sim::Unit::kXu1, 27);
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(Bit(sets.back(), 15), value);
    EXPECT_FALSE(log.Contains("failed to set audio system volume"));
  }
  cam->InjectFault(Failing(sim::Unit::kXu1, 27, sim::kSetCur, -1));
  const crv::testing::LogCapture refused;
  camera->UpdateAudioVolumeSetting();
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_TRUE(refused.ContainsError("failed to set audio system volume: 0"));
  settings->setEnableHostAdjustMicrophoneVolume(saved);
}

// The gimbal's firmware version shows in decimal; an unanswered request shows
// "Unknown".
TEST_F(CameraCorvTest, InitShowsTheGimbalVersionInDecimal) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "unanswered" : "answered");
    auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
    if (fails) {
      sim::Fault fault;
      fault.unit = static_cast<int>(sim::Unit::kXu1);
      fault.selector = 4;
      fault.request = sim::kGetCur;
      fault.count = -1;
      cam->InjectFault(fault);
    }
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    camera->Init();
    // The simulated gimbal reports version word 0x00020107.
    EXPECT_EQ(camera->ptzVersion().toStdString(), fails ? "Unknown" : std::to_string(0x00020107));
    camera.reset();
    bus_->Detach(cam);
  }
}

// Each gesture flag comes from its own bit of the gesture mask (bit 0 OK,
// 1 palm, 2 L, 3 V, 4 rock); a gesture the mask has off stays off.
TEST_F(CameraCorvTest, InitTakesEachGestureFromItsOwnBit) {
  struct Row {
    uint8_t mask;
    bool ok, palm, l, v, rock;
  };
  const Row rows[] = {
      {0x01, true, false, false, false, false}, {0x02, false, true, false, false, false},
      {0x04, false, false, true, false, false}, {0x08, false, false, false, true, false},
      {0x10, false, false, false, false, true}, {0x0E, false, true, true, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.mask));
    auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
    cam->SetControlBytes(sim::Unit::kXu1, 27, {0x10, 0x00, 0x00, 0x00});  // all gestures on
    cam->SetControlBytes(sim::Unit::kXu1, 5, {row.mask, 0, 0, 0});
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    camera->Init();
    EXPECT_TRUE(camera->enableAllGestures());
    EXPECT_EQ(camera->useGestureOK(), row.ok);
    EXPECT_EQ(camera->useGesturePalm(), row.palm);
    EXPECT_EQ(camera->useGestureL(), row.l);
    EXPECT_EQ(camera->useGestureV(), row.v);
    EXPECT_EQ(camera->useGestureRock(), row.rock);
    camera.reset();
    bus_->Detach(cam);
  }
}

// The storage-open counter is reset to 0 only when it is not 0 already, and
// first-generation cameras are not asked for it.
TEST_F(CameraCorvTest, InitResetsANonZeroStorageOpenCount) {
  struct Row {
    uint16_t pid;
    const char* firmware;
    uint8_t count;
    int reads, resets;
  };
  const Row rows[] = {
      {0x4C04, "v3.3.0.8_build1", 7, 1, 1},
      {0x4C04, "v3.3.0.8_build1", 0, 1, 0},
      {0x4C01, "v1.3.2.0_build1", 7, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.pid) + " count " + std::to_string(row.count));
    auto cam = AddCamera(row.pid, row.firmware, "VY2A00EF56");
    cam->SetControlBytes(sim::Unit::kXu2, 29, {row.count, 0, 0, 0});
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    camera->Init();
    EXPECT_EQ(Requests(cam, sim::Unit::kXu2, 29, sim::kGetCur), row.reads);
    const auto sets = Sets(cam, sim::Unit::kXu2, 29);
    ASSERT_EQ(static_cast<int>(sets.size()), row.resets);
    if (row.resets == 1) {
      EXPECT_EQ(sets[0], (std::vector<uint8_t>{0, 0, 0, 0}));
    }
    camera.reset();
    bus_->Detach(cam);
  }
}

// With automatic focus off the lens position is read and shown; with it on
// the position is not read at all.
TEST_F(CameraCorvTest, InitReadsTheManualFocusOnlyWithAutoFocusOff) {
  for (const bool auto_focus : {false, true}) {
    SCOPED_TRACE(auto_focus ? "auto focus" : "manual focus");
    auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
    cam->SetControlBytes(sim::Unit::kTerminal, 0x08, {static_cast<uint8_t>(auto_focus ? 1 : 0)});
    cam->SetControlBytes(sim::Unit::kTerminal, 0x06, {0x37, 0x01});  // 311
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    camera->Init();
    EXPECT_TRUE(camera->InitSucceed());
    EXPECT_EQ(camera->autoFocusChecked(), auto_focus);
    // The range read asks for the current value too; with manual focus the
    // position is read before the range, by the switch to manual focus and
    // once more after it.
    EXPECT_EQ(Requests(cam, sim::Unit::kTerminal, 0x06, sim::kGetCur), auto_focus ? 1 : 4);
    EXPECT_EQ(camera->manualFocusValue(), auto_focus ? 0 : 311);
    camera.reset();
    bus_->Detach(cam);
  }
}

// The tracking-area switch is read on the third-generation models only.
TEST_F(CameraCorvTest, InitReadsTheTrackAreaSwitchOnThirdGenerationOnly) {
  struct Row {
    uint16_t pid;
    const char* firmware;
    uint8_t enable;
    bool shown;
    int reads;
  };
  const Row rows[] = {
      {0x4C06, "v0.3.5.8_build1", 1, true, 1},
      {0x4C06, "v0.3.5.8_build1", 0, false, 1},
      {0x4C04, "v3.3.0.8_build1", 1, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.pid) + " enable " + std::to_string(row.enable));
    auto cam = AddCamera(row.pid, row.firmware, "VY3E00IJ90");
    std::vector<uint8_t> area(19, 0);
    area[0] = row.enable;
    cam->SetControlBytes(sim::Unit::kXu3, 31, area);
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    camera->Init();
    EXPECT_EQ(camera->enableTrackAreaInfo(), row.shown);
    EXPECT_EQ(Requests(cam, sim::Unit::kXu3, 31, sim::kGetCur), row.reads);
    camera.reset();
    bus_->Detach(cam);
  }
}

// Horizontal correction on at start: the first report that the correction
// is out of range shows the notice, later ones do not.
TEST_F(CameraCorvTest, HorizontalCorrectionOnAtStartShowsItsNoticeOnce) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  cam->SetControlBytes(sim::Unit::kXu2, 28, {1});
  CameraCorv camera(InfoOf(cam));
  QSignalSpy spy(&camera, &CameraCorv::showHorizontalCorrectionErrorToast);
  camera.Init();
  ASSERT_TRUE(camera.horizontalCorrectionChecked());
  // Bit 6 of the state word: the correction is out of range.
  cam->ScriptReply(sim::Unit::kXu1, 2, ModeRecord(0, 0, (1u << 11) | (1u << 6), 0), 4);
  ASSERT_TRUE(WaitUntil([&] {
    QCoreApplication::processEvents();
    return spy.count() >= 1;
  }));
  const int polls = Requests(cam, sim::Unit::kXu1, 2, sim::kGetCur);
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam, sim::Unit::kXu1, 2, sim::kGetCur) > polls + 4; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 1);
}

// After the connection report, a camera report hands over its microphone,
// rotation and tracking-area states, each with its own signal; the first
// tracking-area state counts at once.
TEST_F(CameraCorvTest, ModeReportHandsOverMicrophoneRotationAndTrackAreaState) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  ASSERT_TRUE(camera.audioDeviceValid());
  ASSERT_FALSE(camera.uacStreaming());
  ASSERT_EQ(camera.cameraRotate(), 0);
  ASSERT_FALSE(camera.trackAreaStatusException());
  VideoModeAuxiliaryData aux;
  aux.status_bit11 = 1;
  camera.CameraVideoModeChanged(kVideoModeNormal, aux, false, true);  // the connection report
  QSignalSpy valid(&camera, &CameraCorv::audioDeviceValidChanged);
  QSignalSpy streaming(&camera, &CameraCorv::uacStreamingChanged);
  QSignalSpy rotate(&camera, &CameraCorv::cameraRotateChanged);
  QSignalSpy area(&camera, &CameraCorv::trackAreaStatusExceptionChanged);
  aux.audio_device_valid = false;
  aux.uac_streaming = true;
  aux.camera_rotate = 2;
  aux.track_area_exception = true;
  camera.CameraVideoModeChanged(kVideoModeNormal, aux, false, true);
  EXPECT_FALSE(camera.audioDeviceValid());
  EXPECT_TRUE(camera.uacStreaming());
  EXPECT_EQ(camera.cameraRotate(), 2);
  EXPECT_TRUE(camera.trackAreaStatusException());
  // The same report again changes nothing and emits nothing.
  camera.CameraVideoModeChanged(kVideoModeNormal, aux, false, true);
  EXPECT_EQ(valid.count(), 1);
  EXPECT_EQ(streaming.count(), 1);
  EXPECT_EQ(rotate.count(), 1);
  EXPECT_EQ(area.count(), 1);
}

// The pan-tilt and zoom controls are asked again on every report of a mode
// other than normal, tracking and framing; a report of normal mode that
// changes nothing asks nothing.
TEST_F(CameraCorvTest, ReportsOfSceneModesReevaluateThePtzControls) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  ASSERT_EQ(camera.videoMode(), 0);
  VideoModeAuxiliaryData aux;
  QSignalSpy pan_tilt(&camera, &CameraCorv::enablePanTiltChanged);
  QSignalSpy zoom(&camera, &CameraCorv::enableZoomChanged);
  struct Step {
    VideoMode mode;
    int emitted;
  };
  const Step steps[] = {
      {kVideoModeNormal, 0}, {kVideoModeOverhead, 2}, {kVideoModeOverhead, 1}, {kVideoModeAutoFraming, 1},
      {kVideoModeAutoFraming, 0}, {kVideoModeNormal, 1}, {kVideoModeNormal, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.mode));
    pan_tilt.clear();
    zoom.clear();
    camera.CameraVideoModeChanged(step.mode, aux, false, false);
    EXPECT_EQ(camera.videoMode(), static_cast<int>(step.mode));
    EXPECT_EQ(pan_tilt.count(), step.emitted);
    EXPECT_EQ(zoom.count(), step.emitted);
  }
}

// A mode button judges the mode the camera is in: after the camera left
// whiteboard by itself, the whiteboard button asks for whiteboard again.
TEST_F(CameraCorvTest, ModeButtonFollowsAModeTheCameraLeftByItself) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  camera.whiteBoardClicked(CameraCorv::App);
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  ASSERT_EQ(camera.videoMode(), 4);
  // The camera's reports say normal mode from now on.
  cam->ScriptReply(sim::Unit::kXu1, 2, ModeRecord(0, 0, 1u << 11, 0), 100000);
  ASSERT_TRUE(WaitUntil([&] { return camera.videoMode() == 0; }));
  cam->ClearTranscript();
  camera.whiteBoardClicked(CameraCorv::App);
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  std::vector<int> sent;
  for (const auto& s : Sets(cam, sim::Unit::kXu1, 2)) sent.push_back(s.at(0));
  EXPECT_EQ(sent, std::vector<int>{4});
}

// Vertical mode set to its current value sends nothing, yet still tells the
// interface and analytics; a change is sent once.
TEST_F(CameraCorvTest, VerticalModeUnchangedSendsNothingButStillSignals) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  ASSERT_FALSE(camera.enableVerticalMode());
  QSignalSpy spy(&camera, &CameraCorv::verticalModeChanged);
  const int reports = EventCount("ReportAdjustCameraEvent");
  cam->ClearTranscript();
  camera.setVerticalModeEnabled(false);
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  EXPECT_TRUE(Sets(cam, sim::Unit::kXu1, 27).empty());
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(EventCount("ReportAdjustCameraEvent"), reports + 1);
  camera.setVerticalModeEnabled(true);
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  const auto sets = Sets(cam, sim::Unit::kXu1, 27);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(Bit(sets[0], 5));
  EXPECT_TRUE(camera.enableVerticalMode());
  EXPECT_EQ(spy.count(), 2);
}

// Before the camera is opened the composition goes straight to the camera,
// once per change.
TEST_F(CameraCorvTest, CompositionBeforeInitGoesStraightToTheCamera) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  ASSERT_EQ(camera.compositionType(), 1);
  QSignalSpy spy(&camera, &CameraCorv::compositionTypeChanged);
  cam->ClearTranscript();
  camera.setCompositionType(1);
  EXPECT_TRUE(Sets(cam, sim::Unit::kXu1, 19).empty());
  camera.setCompositionType(2);
  const auto sets = Sets(cam, sim::Unit::kXu1, 19);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].at(0), 2);
  EXPECT_EQ(camera.compositionType(), 2);
  EXPECT_EQ(spy.count(), 1);
}

// A camera without horizontal correction or smart adjustment keeps the
// switch for the interface only: it changes and signals, and nothing is sent.
TEST_F(CameraCorvTest, SwitchesTheCameraLacksSendNothing) {
  const struct {
    const char* name;
    uint16_t pid;
    const char* firmware;
    const char* serial;
    bool (CameraCorv::*supported)() const;
    bool (CameraCorv::*checked)() const;
    void (CameraCorv::*set)(bool);
    void (CameraCorv::*changed)();
    sim::Unit unit;
    uint8_t selector;
  } cases[] = {
      {"horizontal correction", 0x4C01, "v1.3.2.0_build1", "VY1A00AB12", &CameraCorv::supportHorizontalCorrection,
       &CameraCorv::horizontalCorrectionChecked, &CameraCorv::setHorizontalCorrectionChecked,
       &CameraCorv::horizontalCorrectionCheckStateChanged, sim::Unit::kXu2, 28},
      {"smart adjustment", 0x4C03, "v3.3.0.8_build1", "VY2C00CD34", &CameraCorv::supportSmartAdjustment,
       &CameraCorv::smartAdjustmentChecked, &CameraCorv::setSmartAdjustmentChecked,
       &CameraCorv::smartAdjustmentCheckStateChanged, sim::Unit::kXu1, 27},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cam = AddCamera(c.pid, c.firmware, c.serial);
    CameraCorv camera(InfoOf(cam));
    camera.Init();
    ASSERT_FALSE((camera.*c.supported)());
    QSignalSpy spy(&camera, c.changed);
    cam->ClearTranscript();
    const bool before = (camera.*c.checked)();
    (camera.*c.set)(!before);
    ASSERT_TRUE(DeviceRequestsSettled(camera));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_NE((camera.*c.checked)(), before);
    for (const auto& t : cam->Transcript()) {
      EXPECT_FALSE(t.unit == c.unit && t.selector == c.selector && t.request == sim::kSetCur);
    }
  }
}

struct SwitchRow {
  const char* name;
  sim::Unit unit;
  uint8_t selector;
  int bit;  // the switch's bit in the mask sent; -1: the byte sent is the value
  std::function<void(CameraCorv&, int)> set;
  std::function<int(const CameraCorv&)> shown;
  const char* signal;  // the property's change signal
  bool emits;          // whether the setter emits it
  int start;           // set first when it differs from the value at construction
  int value;
  int sent;
  bool reported;
  bool repeat_signals;
  bool repeat_reports;
  const char* taken_log;    // the line logged when the camera takes the change
  const char* refused_log;  // the error line when it refuses it; null: not checked
  char taken_level = 'V';   // the level of `taken_log`
};

// What the camera received for the row's switch: its bit of the mask, or the byte.
int SentValue(const SwitchRow& row, const std::vector<uint8_t>& bytes) {
  if (row.bit < 0) return bytes.at(0);
  return (bytes.at(row.bit / 8) >> (row.bit % 8)) & 1;
}

// The tracking, framing and gesture switches, with what each sends.
std::vector<SwitchRow> TrackingSwitchRows() {
  return {
      {"mirror", sim::Unit::kXu1, 27, 3, [](CameraCorv& c, int v) { c.setMirrorChecked(v); },
       [](const CameraCorv& c) { return int(c.mirrorChecked()); }, SIGNAL(mirrorCheckedChanged()), true, 0, 1, 1, true,
       false, false, "set mirror: 1", "failed to set mirror: 1"},
      {"auto tracking", sim::Unit::kXu1, 27, 8, [](CameraCorv& c, int v) { c.setAutoTrackingEnabled(v); },
       [](const CameraCorv& c) { return int(c.enableAutoTracking()); }, SIGNAL(enableAutoTrackingChanged()), true, 0, 1, 1,
       true, false, false, "set enable_auto_tracking: 1", "failed to set enable_auto_tracking: 1"},
      {"single-tap tracking", sim::Unit::kXu1, 27, 7, [](CameraCorv& c, int v) { c.setSingleTapTrackingEnabled(v); },
       [](const CameraCorv& c) { return int(c.enableSingleTapTracking()); }, SIGNAL(enableSingleTapTrackingChanged()), true,
       0, 1, 1, true, false, false, "set enable_single_tap_tracking: 1", "failed to set enable_single_tap_tracking: 1"},
      {"all gestures", sim::Unit::kXu1, 27, 4, [](CameraCorv& c, int v) { c.setEnableAllGestures(v); },
       [](const CameraCorv& c) { return int(c.enableAllGestures()); }, SIGNAL(enableAllGesturesChanged()), true, 0, 1, 1,
       true, false, false, "set enable all gestures: 1", "failed to set enable all gestures status: 1"},
      {"AI zoom", sim::Unit::kXu1, 27, 0, [](CameraCorv& c, int v) { c.setAiZoomChecked(v); },
       [](const CameraCorv& c) { return int(c.aiZoomChecked()); }, SIGNAL(aiZoomCheckedChanged()), true, 0, 1, 1, true,
       false, false, "set ai zoom: 1", "failed to set ai zoom: 1"},
      {"AI zoom from the phone", sim::Unit::kXu1, 27, 0, [](CameraCorv& c, int v) { c.setAiZoomChecked(v, true); },
       [](const CameraCorv& c) { return int(c.aiZoomChecked()); }, SIGNAL(aiZoomCheckedChanged()), true, 0, 1, 1, false,
       false, false, "set ai zoom: 1", "failed to set ai zoom: 1"},
      {"vertical mode", sim::Unit::kXu1, 27, 5, [](CameraCorv& c, int v) { c.setVerticalModeEnabled(v); },
       [](const CameraCorv& c) { return int(c.enableVerticalMode()); }, SIGNAL(verticalModeChanged()), true, 0, 1, 1, true,
       true, true, "set vertical mode: 1", "failed to set vertical mode!", 'I'},
      {"forced vertical", sim::Unit::kXu1, 27, 10, [](CameraCorv& c, int v) { c.setForcedVertical(v); },
       [](const CameraCorv& c) { return int(c.forcedVertical()); }, SIGNAL(forcedVerticalChanged()), true, 0, 1, 1, true,
       true, true, "set forced vertical: 1", "forced vertical"},
      {"low resolution", sim::Unit::kXu1, 27, 13, [](CameraCorv& c, int v) { c.setLowResolution(v); },
       [](const CameraCorv& c) { return int(c.lowResolution()); }, SIGNAL(lowResolutionChanged()), true, 0, 1, 1, true, false, true, "set low resolution mode: 1",
       "low resolution", 'I'},
      {"gesture OK", sim::Unit::kXu1, 5, 0, [](CameraCorv& c, int v) { c.setUseGestureOK(v); },
       [](const CameraCorv& c) { return int(c.useGestureOK()); }, SIGNAL(useGestureOKChanged()), true, 0, 1, 1, true, false,
       false, "set gesture to 1", "failed to set gesture"},
      {"gesture palm", sim::Unit::kXu1, 5, 1, [](CameraCorv& c, int v) { c.setUseGesturePalm(v); },
       [](const CameraCorv& c) { return int(c.useGesturePalm()); }, SIGNAL(useGesturePalmChanged()), true, 0, 1, 1, true,
       false, false, "set gesture to 1", "failed to set gesture"},
      {"gesture L", sim::Unit::kXu1, 5, 2, [](CameraCorv& c, int v) { c.setUseGestureL(v); },
       [](const CameraCorv& c) { return int(c.useGestureL()); }, SIGNAL(useGestureLChanged()), true, 0, 1, 1, true, false,
       false, "set gesture to 1", "failed to set gesture"},
      {"gesture V", sim::Unit::kXu1, 5, 3, [](CameraCorv& c, int v) { c.setUseGestureV(v); },
       [](const CameraCorv& c) { return int(c.useGestureV()); }, SIGNAL(useGestureVChanged()), true, 0, 1, 1, true, false,
       false, "set gesture to 1", "failed to set gesture"},
      {"gesture rock", sim::Unit::kXu1, 5, 4, [](CameraCorv& c, int v) { c.setUseGestureRock(v); },
       [](const CameraCorv& c) { return int(c.useGestureRock()); }, SIGNAL(useGestureRockChanged()), true, 0, 1, 1, true,
       false, false, "set gesture to 1", "failed to set gesture"},
      {"tracking speed", sim::Unit::kXu1, 18, -1, [](CameraCorv& c, int v) { c.setTrackingSpeed(v); },
       [](const CameraCorv& c) { return c.trackingSpeed(); }, SIGNAL(trackingSpeedChanged()), true, 1, 2, 2, true, false,
       false, "set tracking speed: 2", "failed to set tracking speed: 2"},
      {"tracking speed from the phone", sim::Unit::kXu1, 18, -1, [](CameraCorv& c, int v) { c.setTrackingSpeed(v, true); },
       [](const CameraCorv& c) { return c.trackingSpeed(); }, SIGNAL(trackingSpeedChanged()), true, 1, 0, 0, false, false,
       false, "set tracking speed: 0", "failed to set tracking speed: 0"},
      {"composition", sim::Unit::kXu1, 19, -1, [](CameraCorv& c, int v) { c.setCompositionType(v); },
       [](const CameraCorv& c) { return c.compositionType(); }, SIGNAL(compositionTypeChanged()), true, 1, 3, 3, true, false,
       false, "set composition style: 3", "failed to set composition type: 3"},
      {"anti-flicker 60 Hz", sim::Unit::kProcessing, 0x05, -1, [](CameraCorv& c, int v) { c.setAntiFlash(v); },
       [](const CameraCorv& c) { return c.antiFlash(); }, SIGNAL(antiFlashChanged()), true, 0, 2, 2, true, false, false, "set power line frequency: 2", "failed to set power line frequency: 2"},
      // Off is sent as the camera's automatic setting and shown as off.
      {"anti-flicker off", sim::Unit::kProcessing, 0x05, -1, [](CameraCorv& c, int v) { c.setAntiFlash(v); },
       [](const CameraCorv& c) { return c.antiFlash(); }, SIGNAL(antiFlashChanged()), true, 1, 0, 3, true, false, false, "set power line frequency: 3", "failed to set power line frequency: 0"},
      {"audio denoise", sim::Unit::kXu1, 7, -1, [](CameraCorv& c, int v) { c.setAudioDenoise(v); },
       [](const CameraCorv& c) { return int(c.audioDenoise()); }, SIGNAL(audioDenoiseChanged()), true, 0, 1, 1, false,
       false, false, "change audio denoise : 1", "failed to set audio denoise: 1"},
  };
}

// Switches a camera offers by model and firmware, known once it is opened.
std::vector<SwitchRow> SupportGatedSwitchRows() {
  return {
      {"smart adjustment", sim::Unit::kXu1, 27, 9, [](CameraCorv& c, int v) { c.setSmartAdjustmentChecked(v); },
       [](const CameraCorv& c) { return int(c.smartAdjustmentChecked()); }, SIGNAL(smartAdjustmentCheckStateChanged()),
       true, 0, 1, 1, true, false, false, "set smart Adjustment: 1", "failed to set smart Adjustment: 1"},
      {"horizontal correction", sim::Unit::kXu2, 28, -1,
       [](CameraCorv& c, int v) { c.setHorizontalCorrectionChecked(v); },
       [](const CameraCorv& c) { return int(c.horizontalCorrectionChecked()); },
       SIGNAL(horizontalCorrectionCheckStateChanged()), true, 0, 1, 1, true, false, false, "set horizontal correction: 1", "failed to set horizontal correction: 1"},
  };
}

// Each switch reaches the camera with its own bit or byte: from an opened
// camera on the main thread through its device worker, and at once from one
// not yet opened or from one used on the thread that opened it; the property,
// its signal and the adjustment report follow the camera's answer. The same
// value again sends nothing (vertical mode and forced vertical still signal
// and report, low resolution still reports); a change the camera refuses
// keeps the property, silent and unreported.
TEST_F(CameraCorvTest, TrackingAndFramingSwitchesReachTheCameraOnce) {
  int serial = 0;
  for (const char* path : {"worker", "not yet opened", "opened off the main thread"}) {
    const bool worker = std::string(path) == "worker";
    const bool off_main = std::string(path) == "opened off the main thread";
    auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00SW0" + std::to_string(++serial));
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    // Off the main thread every call is made on the camera's own thread,
    // where the camera ends; also when a check below gives up early.
    std::optional<CameraOwnerThread<CameraCorv>> owner;
    if (off_main) owner.emplace(camera);
    auto run = [&](const std::function<void()>& fn) {
      if (!off_main) return fn();
      ASSERT_TRUE(owner->Run(fn));
    };
    if (worker || off_main) run([&] { camera->Init(); });
    bool from_worker = !worker;
    run([&] { from_worker = camera->SendsFromDeviceWorker(); });
    ASSERT_EQ(from_worker, worker);
    std::vector<SwitchRow> rows = TrackingSwitchRows();
    // A camera not yet opened does not know its model's switches yet.
    if (worker || off_main) {
      const std::vector<SwitchRow> gated = SupportGatedSwitchRows();
      rows.insert(rows.end(), gated.begin(), gated.end());
    }
    for (const SwitchRow& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", " + path);
      auto set = [&](int v) { run([&] { row.set(*camera, v); }); };
      if (row.shown(*camera) != row.start) set(row.start);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      ASSERT_EQ(row.shown(*camera), row.start);
      QSignalSpy spy(camera.get(), row.signal);
      const int reports = EventCount("ReportAdjustCameraEvent");
      cam->ClearTranscript();

      // Refused: nothing kept or reported. Through the worker the change
      // shows at once and the camera's value is put back.
      cam->InjectFault(Failing(row.unit, row.selector, sim::kSetCur));
      const crv::testing::LogCapture refused_log;
      set(row.value);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      EXPECT_EQ(row.shown(*camera), row.start);
      const int refused_signals = worker && row.emits ? 2 : 0;
      EXPECT_EQ(spy.count(), refused_signals);
      EXPECT_EQ(EventCount("ReportAdjustCameraEvent"), reports);
      EXPECT_TRUE(Sets(cam, row.unit, row.selector).empty());
      if (row.refused_log) EXPECT_TRUE(refused_log.ContainsError(row.refused_log)) << row.refused_log;

      // Taken: sent once, shown, signalled and reported.
      const crv::testing::LogCapture taken_log;
      set(row.value);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      EXPECT_TRUE(taken_log.ContainsAt(row.taken_level, row.taken_log)) << row.taken_log;
      const auto sets = Sets(cam, row.unit, row.selector);
      ASSERT_EQ(sets.size(), 1u);
      EXPECT_EQ(SentValue(row, sets[0]), row.sent);
      EXPECT_EQ(row.shown(*camera), row.value);
      EXPECT_EQ(spy.count(), refused_signals + (row.emits ? 1 : 0));
      EXPECT_EQ(EventCount("ReportAdjustCameraEvent"), reports + (row.reported ? 1 : 0));

      // The same value again sends nothing.
      set(row.value);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      EXPECT_EQ(Sets(cam, row.unit, row.selector).size(), 1u);
      EXPECT_EQ(row.shown(*camera), row.value);
      EXPECT_EQ(spy.count(), refused_signals + (row.emits ? (row.repeat_signals ? 2 : 1) : 0));
      EXPECT_EQ(EventCount("ReportAdjustCameraEvent"),
                reports + (row.reported ? 1 : 0) + (row.repeat_reports ? 1 : 0));
    }
    camera.reset();
    bus_->Detach(cam);
  }
}

// A switch set from another thread (the remote control's) is carried out on
// the camera's own thread: nothing reaches the camera before that thread
// takes the call up.
TEST_F(CameraCorvTest, TrackingAndFramingSwitchesFromAnotherThreadWaitForTheCamerasThread) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00SW03");
  auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
  camera->Init();
  ASSERT_TRUE(camera->SendsFromDeviceWorker());
  std::vector<SwitchRow> rows = TrackingSwitchRows();
  const std::vector<SwitchRow> gated = SupportGatedSwitchRows();
  rows.insert(rows.end(), gated.begin(), gated.end());
  for (const SwitchRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.shown(*camera) != row.start) row.set(*camera, row.start);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    cam->ClearTranscript();
    // This thread is held in the join, so it cannot take the call up yet.
    std::thread caller([&] { row.set(*camera, row.value); });
    caller.join();
    EXPECT_TRUE(Sets(cam, row.unit, row.selector).empty()) << "sent from the calling thread";
    EXPECT_EQ(row.shown(*camera), row.start);
    ASSERT_TRUE(WaitUntil([&] {
      QCoreApplication::processEvents();
      return row.shown(*camera) == row.value && camera->DeviceRequestsPending() == 0;
    }));
    const auto sets = Sets(cam, row.unit, row.selector);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(SentValue(row, sets[0]), row.sent);
  }
}

// Switching AI zoom on shows the composition the camera then reports: a host
// unit's half body shows as head unless a preset is being applied, and an
// unreadable style shows head. Switching it off reads nothing. Through the
// device worker and, on a camera not yet opened, at once.
TEST_F(CameraCorvTest, AiZoomOnShowsTheCompositionTheCameraReports) {
  const struct {
    const char* name;
    bool worker;
    uint16_t pid;
    int style;  // -1: the read fails
    bool apply_preset;
    int shown;  // -1: the camera refuses the switch
  } cases[] = {
      {"gimbal, half body", true, 0x4C04, 2, false, 2},
      {"host unit, half body", true, 0x4C03, 2, false, 1},
      {"host unit, half body, from a preset", true, 0x4C03, 2, true, 2},
      {"host unit, whole body", true, 0x4C03, 3, false, 3},
      {"unreadable style", true, 0x4C04, -1, false, 1},
      {"refused", true, 0x4C04, 3, false, -1},
      {"not yet opened, whole body", false, 0x4C04, 3, false, 3},
      {"not yet opened, refused", false, 0x4C04, 3, false, -1},
      {"not yet opened, unreadable style", false, 0x4C04, -1, false, 1},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cam = AddCamera(c.pid, "v3.3.0.8_build1", "VY2A00AZ" + std::to_string(++serial));
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    if (c.worker) camera->Init();
    ASSERT_EQ(camera->SendsFromDeviceWorker(), c.worker);
    if (camera->aiZoomChecked()) camera->setAiZoomCheckedImp(false, false, false);
    // A composition that none of the cases shows.
    camera->setCompositionTypeImp(0, true);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    ASSERT_FALSE(camera->aiZoomChecked());
    ASSERT_EQ(camera->compositionType(), 0);
    if (c.style >= 0) {
      cam->SetControlBytes(sim::Unit::kXu1, 19, {uint8_t(c.style)});
    } else {
      cam->InjectFault(Failing(sim::Unit::kXu1, 19, sim::kGetCur, -1));
    }
    QSignalSpy composition(camera.get(), &CameraCorv::compositionTypeChanged);
    QSignalSpy cancel(camera.get(), &CameraCorv::presetSceneCancelSelected);
    if (c.shown < 0) {
      // The composition is neither read nor changed, and the selected
      // scene stays.
      cam->InjectFault(Failing(sim::Unit::kXu1, 27, sim::kSetCur));
      cam->ClearTranscript();
      camera->setAiZoomCheckedImp(true, false, c.apply_preset);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      EXPECT_FALSE(camera->aiZoomChecked());
      EXPECT_EQ(camera->compositionType(), 0);
      EXPECT_EQ(composition.count(), 0);
      EXPECT_EQ(cancel.count(), 0);
      EXPECT_EQ(Requests(cam, sim::Unit::kXu1, 19, sim::kGetCur), 0);
      camera.reset();
      bus_->Detach(cam);
      continue;
    }
    camera->setAiZoomCheckedImp(true, false, c.apply_preset);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_TRUE(camera->aiZoomChecked());
    EXPECT_EQ(camera->compositionType(), c.shown);
    EXPECT_EQ(composition.count(), 1);
    EXPECT_EQ(cancel.count(), c.apply_preset ? 0 : 1);

    cam->ClearFaults();
    cam->SetControlBytes(sim::Unit::kXu1, 19, {uint8_t(c.shown == 3 ? 2 : 3)});
    cam->ClearTranscript();
    camera->setAiZoomCheckedImp(false, false, false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_FALSE(camera->aiZoomChecked());
    EXPECT_EQ(camera->compositionType(), c.shown);
    EXPECT_EQ(composition.count(), 1);
    EXPECT_EQ(Requests(cam, sim::Unit::kXu1, 19, sim::kGetCur), 0);
    camera.reset();
    bus_->Detach(cam);
  }
}

// Switching AI zoom on takes the composition the camera reports, "none" (0)
// included.
TEST_F(CameraCorvTest, AiZoomOnTakesTheCompositionNone) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  if (camera.aiZoomChecked()) {
    camera.setAiZoomChecked(false);
    ASSERT_TRUE(DeviceRequestsSettled(camera));
  }
  ASSERT_NE(camera.compositionType(), 0);
  cam->SetControlBytes(sim::Unit::kXu1, 19, {0});
  camera.setAiZoomChecked(true);
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  EXPECT_TRUE(camera.aiZoomChecked());
  EXPECT_EQ(camera.compositionType(), 0);
}


// Anti-flicker set to its current value sends nothing and emits nothing.
TEST_F(CameraCorvTest, AntiFlickerUnchangedSendsNothing) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  QSignalSpy spy(&camera, &CameraCorv::antiFlashChanged);
  cam->ClearTranscript();
  camera.setAntiFlash(camera.antiFlash());
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  EXPECT_TRUE(Sets(cam, sim::Unit::kProcessing, 0x05).empty());
  EXPECT_EQ(spy.count(), 0);
}

TEST_F(CameraCorvTest, UnreadableDeviceInfoStillCompletesInit) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu1);
  fault.selector = 3;
  fault.request = sim::kGetCur;
  fault.count = -1;
  cam->InjectFault(fault);
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  EXPECT_FALSE(camera.InitSucceed());
  EXPECT_FALSE(camera.isVeyra() || camera.isQtr2() || camera.isQtr3() || camera.isHostCamera());
  EXPECT_TRUE(camera.GetCameraModel().empty());
  EXPECT_NE(camera.monitor(), nullptr);
  // Steps skipped only on first-generation models still run.
  EXPECT_GT(Requests(cam, sim::Unit::kXu2, 29, sim::kGetCur), 0);
}

// Each start-up read that fails marks the camera as not cleanly opened;
// those the object can do without (denoise, anti-flicker, tracking speed)
// do not. An unreadable zoom range leaves the record at 100..400, zoom 100.
TEST_F(CameraCorvTest, FailedStartUpReadsMarkTheCameraNotCleanlyOpened) {
  const struct {
    const char* name;
    sim::Unit unit;
    int selector;
    bool succeeds;
  } cases[] = {
      {"white-balance temperature", sim::Unit::kProcessing, 0x0A, false},
      {"white-balance mode", sim::Unit::kProcessing, 0x0B, false},
      {"auto focus", sim::Unit::kTerminal, 0x08, false},
      {"zoom range", sim::Unit::kTerminal, 0x0B, false},
      {"auto exposure", sim::Unit::kXu1, 30, false},
      {"gestures", sim::Unit::kXu1, 5, false},
      {"brightness range", sim::Unit::kProcessing, 0x02, false},
      {"contrast range", sim::Unit::kProcessing, 0x03, false},
      {"saturation range", sim::Unit::kProcessing, 0x07, false},
      {"sharpness range", sim::Unit::kProcessing, 0x08, false},
      {"anti-flicker", sim::Unit::kProcessing, 0x05, true},
      {"tracking speed", sim::Unit::kXu1, 18, true},
      {"denoise", sim::Unit::kXu1, 7, true},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00IF" + std::to_string(++serial));
    // The zoom the camera reports differs from the record's defaults.
    cam->SetControlBytes(sim::Unit::kTerminal, 0x0B, {0xFA, 0x00});
    sim::Fault fault;
    fault.unit = static_cast<int>(c.unit);
    fault.selector = c.selector;
    fault.count = -1;
    cam->InjectFault(fault);
    CameraCorv camera(InfoOf(cam));
    camera.Init();
    EXPECT_EQ(camera.InitSucceed(), c.succeeds);
    const auto& zoom = camera.GetZoomInfo();
    if (c.selector == 0x0B && c.unit == sim::Unit::kTerminal) {
      EXPECT_EQ(zoom.min_value, 100);
      EXPECT_EQ(zoom.max_value, 400);
      EXPECT_EQ(zoom.current_value, 100);
    } else {
      EXPECT_EQ(zoom.current_value, 250);
    }
  }
}

// The composition style is read only with AI zoom on; a failed read, or AI
// zoom off, shows type 1. Only third-generation cameras are asked for their
// audio direction mode.
TEST_F(CameraCorvTest, InitReadsTheCompositionStyleOnlyWithAiZoomOn) {
  const struct {
    const char* name;
    uint16_t pid;
    bool ai_zoom;
    bool readable;
    int composition;
    int direction_reads;
  } cases[] = {
      {"AI zoom on", 0x4C04, true, true, 2, 0},
      {"AI zoom on, unreadable", 0x4C04, true, false, 1, 0},
      {"AI zoom off", 0x4C04, false, true, 1, 0},
      {"third generation", 0x4C06, true, true, 2, 1},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cam = AddCamera(c.pid, c.pid == 0x4C06 ? "v0.3.5.8_build1" : "v3.3.0.8_build1",
                         "VY2A00CS" + std::to_string(++serial));
    auto mask = cam->ControlBytes(sim::Unit::kXu1, 27);
    ASSERT_GE(mask.size(), 2u);
    mask[0] = static_cast<uint8_t>(c.ai_zoom ? (mask[0] | 1) : (mask[0] & ~1));
    cam->SetControlBytes(sim::Unit::kXu1, 27, mask);
    cam->SetControlBytes(sim::Unit::kXu1, 19, {2});
    if (!c.readable) {
      sim::Fault fault;
      fault.unit = static_cast<int>(sim::Unit::kXu1);
      fault.selector = 19;
      fault.count = -1;
      cam->InjectFault(fault);
    }
    CameraCorv camera(InfoOf(cam));
    camera.Init();
    EXPECT_EQ(camera.aiZoomChecked(), c.ai_zoom);
    EXPECT_EQ(camera.compositionType(), c.composition);
    if (!c.ai_zoom) EXPECT_EQ(Requests(cam, sim::Unit::kXu1, 19, sim::kGetCur), 0);
    EXPECT_EQ(Requests(cam, sim::Unit::kXu2, 31, sim::kGetCur) > 0 ? 1 : 0, c.direction_reads);
  }
}

TEST_F(CameraCorvTest, UnreadableSerialGivesUnknownIdentity) {
  auto cam = AddCamera(0x4C06, "v0.3.5.8_build1", "VY3E00IJ90");
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu1);
  fault.selector = 12;
  fault.request = sim::kGetCur;
  fault.count = -1;
  cam->InjectFault(fault);
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  EXPECT_FALSE(camera.InitSucceed());
  EXPECT_EQ(camera.serialNum(), "Unknown");
  EXPECT_EQ(camera.serialNumSimple(), "nknown");
  EXPECT_FALSE(camera.whiteVer());
  EXPECT_EQ(camera.displayName(), "Veyra-Unknown");
}

TEST_F(CameraCorvTest, HostPtzSendsRatiosOnce) {
  auto cam = AddCamera(0x4C05, "v0.3.5.8_build1", "VY3B00GH78");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  QSignalSpy spy(&camera, &CameraCorv::hostPTZChanged);
  cam->ClearTranscript();
  camera.setHostPTZ();  // 0.5, 0.5 -> 32767, 32767
  camera.setHostPTZ();
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  auto sets = Sets(cam, sim::Unit::kXu2, 19);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0][2] | (sets[0][3] << 8), 32767);
  EXPECT_EQ(sets[0][4] | (sets[0][5] << 8), 32767);
  EXPECT_EQ(sets[0][6], 20);
  EXPECT_EQ(sets[0][7], 20);
  EXPECT_EQ(spy.count(), 1);
}

// Making the object gives the camera the host's clock, in microseconds
// since the epoch, and reads nothing; neither the upgrade check nor Init
// sends it again.
TEST_F(CameraCorvTest, MakingTheObjectSendsTheHostClockAndNothingElse) {
  auto cam = AddCamera(0x4C06, "v0.3.5.8_build1", "VY3A00EF01");
  cam->ClearTranscript();
  const qint64 before_us = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000;
  auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
  const qint64 after_us = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000;
  // The driver may ask the control's length before it writes it.
  for (const auto& t : cam->Transcript()) {
    EXPECT_EQ(t.unit, sim::Unit::kXu2) << "making the object reached another control";
    EXPECT_EQ(t.selector, 7) << "making the object reached another control";
  }
  const auto clocks = Sets(cam, sim::Unit::kXu2, 7);
  ASSERT_EQ(clocks.size(), 1u);
  ASSERT_EQ(clocks[0].size(), 8u);
  qint64 sent = 0;
  for (int i = 7; i >= 0; --i) sent = (sent << 8) | clocks[0][i];
  EXPECT_GE(sent, before_us);
  EXPECT_LE(sent, after_us);
  EXPECT_FALSE(camera->IsUpgrading());
  camera->Init();
  EXPECT_EQ(Sets(cam, sim::Unit::kXu2, 7).size(), 1u) << "the clock went out again";
}

// A new object names itself after the camera record, in its accessors and
// in the dynamic properties the views read, holds the fixed ISO list and
// has its eight timers with their intervals and modes.
TEST_F(CameraCorvTest, NewObjectTakesItsNamesAndHasItsListsAndTimers) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF58");
  UVCCameraInfo info = InfoOf(cam);
  info.capture_index = 5;
  info.name = "Veyra Test";
  CameraCorv camera(info);
  EXPECT_EQ(camera.friendlyName(), QStringLiteral("Veyra Test"));
  EXPECT_EQ(camera.deviceName(), QString::fromStdString(info.unique_id));
  EXPECT_EQ(camera.property("friendly_name").toString(), QStringLiteral("Veyra Test"));
  EXPECT_EQ(camera.property("display_name").toString(), QString::fromStdString(info.unique_id));
  EXPECT_EQ(camera.property("video_device_number").toInt(), 5);
  EXPECT_EQ(camera.GetUVCCameraInfo().capture_index, 5);
  EXPECT_EQ(camera.isoList(), (QList<int>{100, 125, 160, 200, 250, 320, 400, 500, 640, 800, 1000, 1250, 1600, 2000,
                                          2500, 3200}));
  std::multiset<std::pair<int, bool>> timers;
  for (const QTimer* t : camera.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
    timers.emplace(t->interval(), t->isSingleShot());
  }
  const std::multiset<std::pair<int, bool>> expected = {{100, true},   {100, true},  {100, true}, {700, false},
                                                        {10000, true}, {5000, true}, {3000, true}, {1000, true}};
  EXPECT_EQ(timers, expected);
}

TEST_F(CameraCorvTest, IsUpgradingAnswersFromDeviceStatus) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  EXPECT_FALSE(camera.IsUpgrading());
  EXPECT_EQ(camera.version().toStdString(), "v3.3.0.8_build1");  // filled before Init
  EXPECT_EQ(camera.GetUuid().toStdString(), cam->identity().uuid);
  // Once the UUID is known, a check asks the status and nothing more.
  cam->ClearTranscript();
  EXPECT_FALSE(camera.IsUpgrading());
  EXPECT_EQ(Requests(cam, sim::Unit::kXu1, 3, sim::kGetCur), 0);
  cam->ScriptReply(sim::Unit::kXu1, 11, {0x10, 0x20, 0x00, 0x01, 0x01, 0, 0, 0});
  cam->ClearTranscript();
  EXPECT_TRUE(camera.IsUpgrading());
  EXPECT_EQ(Requests(cam, sim::Unit::kXu1, 3, sim::kGetCur), 0);
}

// A failed mode request must not leave the monitor's poll switched off: the
// poll also notices a camera that stopped answering.
TEST_F(CameraCorvTest, FailedModeRequestKeepsPolling) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu1);
  fault.selector = 2;
  fault.request = sim::kSetCur;
  cam->InjectFault(fault);
  QSignalSpy mode_spy(&camera, &CameraCorv::videoModeChanged);
  camera.setVideoModeToCamera(kVideoModeWhiteboard);
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  // Shown at once, then the camera's mode back.
  EXPECT_EQ(camera.videoMode(), 0);
  EXPECT_EQ(mode_spy.count(), 2);
  // Let queued switches reach the monitor, then expect fresh polls.
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam, sim::Unit::kXu1, 2, sim::kSetCur) == 1; }));
  cam->ClearTranscript();
  EXPECT_TRUE(WaitUntil([&] { return Requests(cam, sim::Unit::kXu1, 2, sim::kGetCur) >= 3; }));
}

// Changes made on the camera reach the object through the monitor: the mode
// report's change mask names what to read back.
TEST_F(CameraCorvTest, CameraSideChangesReachTheObject) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  ASSERT_FALSE(camera.mirrorChecked());
  QSignalSpy mirror_spy(&camera, &CameraCorv::mirrorCheckedChanged);
  QSignalSpy overhead_spy(&camera, &CameraCorv::overheadShotModeChanged);
  QSignalSpy brightness_spy(&camera, &CameraCorv::brightnessChanged);
  QSignalSpy cancel_spy(&camera, &CameraCorv::presetSceneCancelSelected);

  // The camera's firmware reports a valid state from the start; the object
  // takes the first report as the connection and skips the next one.
  ASSERT_TRUE(WaitUntil([&] { return EventCount("ReportCameraConnectionEvent") == 1; }));
  const int polls = Requests(cam, sim::Unit::kXu1, 2, sim::kGetCur);
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam, sim::Unit::kXu1, 2, sim::kGetCur) > polls + 3; }));
  QCoreApplication::processEvents();

  // Then it turns its mirror on and its brightness to the maximum by itself.
  auto mask = cam->ControlBytes(sim::Unit::kXu1, 27);
  mask[0] |= 1 << 3;
  cam->CameraSideChange(sim::Unit::kXu1, 27, mask, 9);
  cam->CameraSideChange(sim::Unit::kProcessing, 0x02, {64, 0}, 1);
  ASSERT_TRUE(WaitUntil([&] { return camera.mirrorChecked(); }));
  ASSERT_TRUE(WaitUntil([&] { return camera.brightness() == 1.0; }));
  EXPECT_EQ(mirror_spy.count(), 1);
  EXPECT_EQ(overhead_spy.count(), 0);
  EXPECT_EQ(brightness_spy.count(), 1);
  EXPECT_GE(cancel_spy.count(), 1);
}

// A mode the camera enters by itself (a gesture) reaches the object through
// the monitor and is reported with the unknown trigger.
TEST_F(CameraCorvTest, CameraSideModeChangeReachesTheObject) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  QSignalSpy overhead_spy(&camera, &CameraCorv::overheadShotModeChanged);
  cam->ScriptReply(sim::Unit::kXu1, 2, ModeRecord(5, 0, 0x0800, 0), 100000);
  ASSERT_TRUE(WaitUntil([&] { return camera.videoMode() == 5; }));
  EXPECT_EQ(overhead_spy.count(), 1);
  auto switches = EventArgs("ReportSwitchModeEvent");
  ASSERT_FALSE(switches.empty());
  EXPECT_EQ(switches.back().at(0).toInt(), 0);
  EXPECT_EQ(switches.back().at(2).toInt(), 5);
}

TEST_F(CameraCorvTest, StateReportWithoutValidFlagOnlyResetsConnectionReport) {
  auto cam = AddCamera(0x4C06, "v0.3.5.8_build1", "VY3E00IJ90");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  // Privacy on but the state report not valid: privacy and clicks follow,
  // the mode does not.
  cam->ScriptReply(sim::Unit::kXu1, 2, ModeRecord(5, 0, 0x0001 | (1 << 2), 0), 100000);
  ASSERT_TRUE(WaitUntil([&] { return camera.privacyModeChecked(); }));
  EXPECT_EQ(camera.cameraClicked(), 1);
  EXPECT_EQ(camera.videoMode(), 0);
}

TEST_F(CameraCorvTest, WhiteboardFailureReportedOncePerEntry) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  QSignalSpy failed(&camera, &CameraCorv::enterVideoModeFailed);
  QSignalSpy toast(&camera, &CameraCorv::enterWhiteBoardFailedToast);
  cam->ScriptReply(sim::Unit::kXu1, 2, ModeRecord(4, 0, 0x0800, 0), 100000);
  ASSERT_TRUE(WaitUntil([&] { return camera.whiteBoardMode(); }));
  cam->ScriptReply(sim::Unit::kXu1, 2, ModeRecord(4, 3, 0x0800, 0), 100000);
  ASSERT_TRUE(WaitUntil([&] { return toast.count() >= 1; }));
  // Several failure reports in a row raise it once.
  const int polls = Requests(cam, sim::Unit::kXu1, 2, sim::kGetCur);
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam, sim::Unit::kXu1, 2, sim::kGetCur) > polls + 3; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(toast.count(), 1);
  ASSERT_EQ(failed.count(), 1);
  EXPECT_EQ(failed.at(0).at(0).toInt(), 1);
}

// A mode asked for from the device worker shows at once, and a request made
// before the camera answered is judged against the mode on its way.
TEST_F(CameraCorvTest, ModeRequestsFromTheWorkerFollowEachOther) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  ASSERT_EQ(camera.videoMode(), 0);
  QSignalSpy modes(&camera, &CameraCorv::videoModeChanged);
  cam->ClearTranscript();
  camera.requestVideoModeToCamera(kVideoModeOverhead, {});
  EXPECT_EQ(camera.videoMode(), kVideoModeOverhead);
  camera.requestVideoModeToCamera(kVideoModeOverhead, {});  // on its way already: nothing more sent
  camera.requestVideoModeToCamera(kVideoModeNormal, {});
  EXPECT_EQ(camera.videoMode(), 0);
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  const auto sent = Sets(cam, sim::Unit::kXu1, 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at(0), kVideoModeOverhead);
  EXPECT_EQ(sent[1].at(0), kVideoModeNormal);
  EXPECT_EQ(camera.videoMode(), 0);
  EXPECT_GE(modes.count(), 2);
  VideoMode read = kVideoModeNone;
  VideoModeAuxiliaryData aux;
  uvc::UVCCameraExtendController probe(InfoOf(cam));
  ASSERT_TRUE(probe.GetVideoMode(read, aux));
  EXPECT_EQ(read, kVideoModeNormal);
}

// The camera refuses the mode: the mode it had comes back and the monitor's
// poll, which also notices a camera that stopped answering, is switched on
// again.
TEST_F(CameraCorvTest, RefusedModeRequestFromTheWorkerKeepsModeAndPolling) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu1);
  fault.selector = 2;
  fault.request = sim::kSetCur;
  cam->InjectFault(fault);
  QSignalSpy mode_spy(&camera, &CameraCorv::videoModeChanged);
  camera.requestVideoModeToCamera(kVideoModeWhiteboard, {});
  EXPECT_TRUE(camera.whiteBoardMode());
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  EXPECT_EQ(Requests(cam, sim::Unit::kXu1, 2, sim::kSetCur), 1);
  EXPECT_EQ(camera.videoMode(), 0);
  EXPECT_FALSE(camera.whiteBoardMode());
  EXPECT_EQ(mode_spy.count(), 2);
  cam->ClearTranscript();
  EXPECT_TRUE(WaitUntil([&] { return Requests(cam, sim::Unit::kXu1, 2, sim::kGetCur) >= 3; }));
}

TEST_F(CameraCorvTest, CallsFromOtherThreadsRunOnTheObjectThread) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  QThread* seen = nullptr;
  QObject::connect(&camera, &CameraCorv::videoModeChanged, &camera, [&] { seen = QThread::currentThread(); },
                   Qt::DirectConnection);
  QThread* mirror_seen = nullptr;
  QObject::connect(&camera, &CameraCorv::mirrorCheckedChanged, &camera,
                   [&] { mirror_seen = QThread::currentThread(); }, Qt::DirectConnection);
  std::unique_ptr<QThread> remote(QThread::create([&] {
    camera.setVideoModeToCamera(kVideoModeOverhead);
    camera.setMirrorChecked(true);
  }));
  remote->start();
  remote->wait();
  ASSERT_TRUE(WaitUntil([&] { return camera.videoMode() == 5 && camera.mirrorChecked(); }));
  EXPECT_EQ(seen, camera.thread());
  EXPECT_EQ(mirror_seen, camera.thread());
}

TEST_F(CameraCorvTest, FirmwareGatesFollowTheVersionText) {
  struct Case {
    uint16_t pid;
    const char* firmware;
    bool resolution_notify;
    bool portrait_text;
  } cases[] = {
      {0x4C04, "v3.0.8.8_build1", true, false},  // the one listed version, compared as text
      {0x4C04, "v3.0.9.8_build1", false, false},
      {0x4C04, "v3.0.9.8_build2", true, false},
      {0x4C04, "v3.2.7.8_build1", true, true},
      {0x4C04, "V3.2.7.8_build1", true, true},   // the threshold itself, any case
      {0x4C06, "v0.1.0.0_build0", true, true},
      {0x4C01, "v9.9.9.9_build9", true, false},
  };
  for (const Case& c : cases) {
    auto cam = AddCamera(c.pid, c.firmware, "VY2A00EF56");
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    camera->Init();
    EXPECT_EQ(camera->supportResolutionChangedNotify(), c.resolution_notify) << c.firmware;
    EXPECT_EQ(camera->usePortraitResolutionText(), c.portrait_text) << c.firmware;
    camera.reset();
    bus_->Detach(cam);
  }
}

TEST_F(CameraCorvTest, PresetAndReminderGatesAreStrictlyNewerByModel) {
  struct Case {
    uint16_t pid;
    const char* firmware;
    bool preset;
    bool reminder;
  } cases[] = {
      {0x4C06, "v0.1.6.8_build0", false, false},
      {0x4C06, "v0.2.5.8_build1", true, false},
      {0x4C05, "v0.2.5.8_build2", true, true},
      {0x4C04, "v3.2.6.8_build0", false, false},
      {0x4C04, "v3.2.6.8_build1", true, false},
      {0x4C04, "v3.2.6.8_build4", true, false},
      {0x4C03, "v3.2.6.8_build5", true, true},
      {0x4C01, "v9.9.9.9_build9", false, false},
  };
  for (const Case& c : cases) {
    auto cam = AddCamera(c.pid, c.firmware, "VY2A00EF56");
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    camera->Init();
    EXPECT_EQ(camera->SupportFirmwarePreset(), c.preset) << std::hex << c.pid << " " << c.firmware;
    EXPECT_EQ(camera->supportMeetingReminder(), c.reminder) << std::hex << c.pid << " " << c.firmware;
    camera.reset();
    bus_->Detach(cam);
  }
}

// Only first-generation firmware from 1.3.5.15 on streams a 4K preview at
// 30 fps; every later model does.
TEST_F(CameraCorvTest, FourKThirtyFpsFollowsFirstGenerationFirmware) {
  struct Case {
    uint16_t pid;
    const char* firmware;
    bool allowed;
  } cases[] = {
      {0x4C01, "v1.3.5.14_build2", false},  // the last version without it
      {0x4C01, "v1.3.5.15_build0", true},
      {0x4C01, "v1.4.0.0_build1", true},
      {0x4C01, "v1.2.9.20_build1", false},  // first differing part decides
      {0x4C01, "v2.0.0.0_build1", true},
      {0x4C01, "v1.3.5.20", false},          // no build part
      {0x4C01, "v1.3.x.20_build1", false},   // a part that is not a number counts as 0
      {0x4C01, "v1.3.5.14.1_build1", false},  // only the first four parts count
      {0x4C01, "v1.3.5.14.999999_build1", false},
      {0x4C04, "v0.0.0.1", true},
      {0x4C05, "v0.3.5.8_build1", true},
  };
  for (const Case& c : cases) {
    auto cam = AddCamera(c.pid, c.firmware, "VY1A00AB12");
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    camera->Init();
    EXPECT_EQ(camera->Enable30FPSOn4KPreview(), c.allowed) << c.firmware;
    camera.reset();
    bus_->Detach(cam);
  }
}

// Interface-only state: stored through the property, signalled once per
// change, and never sent to the camera.
TEST_F(CameraCorvTest, InterfaceStateIsKeptWithoutCommands) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  struct Case {
    const char* property;
    QVariant value;
    QMetaMethod signal;
  } cases[] = {
      {"deviceUpgradeshowInfo", true, QMetaMethod::fromSignal(&CameraCorv::deviceUpgradeShowInfoChanged)},
      {"otherChecked", true, QMetaMethod::fromSignal(&CameraCorv::otherCheckedChanged)},
      {"compatibilityChecked", true, QMetaMethod::fromSignal(&CameraCorv::compatibilityCheckedChanged)},
      {"cameraClicked", 3, QMetaMethod::fromSignal(&CameraCorv::cameraClickedChanged)},
  };
  auto set_curs = [&] {
    int n = 0;
    for (const auto& t : cam->Transcript()) n += t.request == sim::kSetCur ? 1 : 0;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    QSignalSpy spy(&camera, c.signal);
    cam->ClearTranscript();
    ASSERT_TRUE(camera.setProperty(c.property, c.value));
    EXPECT_EQ(camera.property(c.property), c.value);
    EXPECT_EQ(spy.count(), 1);
    camera.setProperty(c.property, c.value);  // unchanged: no signal
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(set_curs(), 0);
  }
  QSignalSpy mirror(&camera, &CameraCorv::mirrorCheckedChanged);
  const bool target = !camera.mirrorChecked();
  cam->ClearTranscript();
  camera.SetUiMirrorStatus(target);
  camera.SetUiMirrorStatus(target);
  EXPECT_EQ(camera.mirrorChecked(), target);
  EXPECT_EQ(mirror.count(), 1);
  EXPECT_EQ(set_curs(), 0);
}

// Cameras pass the upgrade task's notices on; a camera object has the very
// signals the task has, so one stands in for it here.
TEST_F(CameraCorvTest, UpgradeTaskNoticesReachEveryLaterCamera) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv before(InfoOf(cam));
  auto task = std::make_unique<CameraCorv>(InfoOf(cam));
  CameraCorv::SetFirmwareUpgradeTask(task.get());
  CameraCorv after(InfoOf(cam));
  QSignalSpy important_before(&before, &CameraCorv::importantUpdateChanged);
  QSignalSpy important(&after, &CameraCorv::importantUpdateChanged);
  QSignalSpy downloaded(&after, &CameraCorv::downloadFinished);
  QSignalSpy notes(&after, &CameraCorv::updateNotesChanged);
  emit task->importantUpdateChanged();
  emit task->downloadFinished();
  emit task->downloadFinished();
  emit task->updateNotesChanged();
  EXPECT_EQ(important.count(), 1);
  EXPECT_EQ(downloaded.count(), 2);
  EXPECT_EQ(notes.count(), 1);
  EXPECT_EQ(important_before.count(), 0);
  // A task gone away is forgotten: a later camera does not look at it at all
  // (a pointer kept past the task's end would be asked for its signals). An
  // object without the signals gets no connection, only the camera's own
  // notice for each missing signal, and Qt is never asked to connect a
  // signal that does not exist.
  QStringList qt_warnings;
  static QStringList* qt_sink = nullptr;
  qt_sink = &qt_warnings;
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { qt_sink->append(text); });
  const crv::testing::LogCapture gone_log;
  task.reset();
  { CameraCorv without_task(InfoOf(cam)); }
  const QString after_task_gone = QString::fromStdString(gone_log.Text());
  QObject plain;
  const crv::testing::LogCapture plain_log;
  CameraCorv::SetFirmwareUpgradeTask(&plain);
  { CameraCorv with_plain(InfoOf(cam)); }
  CameraCorv::SetFirmwareUpgradeTask(nullptr);
  const QString after_plain = QString::fromStdString(plain_log.Text());
  qInstallMessageHandler(previous);
  qt_sink = nullptr;
  EXPECT_FALSE(after_task_gone.contains("firmware upgrade task")) << after_task_gone.toStdString();
  EXPECT_EQ(after_plain.count("firmware upgrade task has no signal"), 3) << after_plain.toStdString();
  EXPECT_FALSE(qt_warnings.join('\n').contains("No such signal")) << qt_warnings.join('\n').toStdString();
}

// The camera's "correction at its limit" report raises the notice once per
// arming; switching correction on again re-arms it, and with correction off
// nothing is shown. The same on an opened camera (the switch goes through the
// device worker) and on one whose monitor runs before it was opened (the
// switch is made at once).
TEST_F(CameraCorvTest, HorizontalCorrectionNoticeShownOncePerArming) {
  for (const char* path : {"worker", "direct"}) {
    SCOPED_TRACE(path);
    const bool worker = std::string(path) == "worker";
    auto cam = AddCamera(0x4C06, "v0.3.5.8_build1", worker ? "VY3E00IJ90" : "VY3E00IJ91");
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    if (worker) {
      camera->Init();
    } else {
      camera->StartMonitor();
    }
    ASSERT_EQ(camera->SendsFromDeviceWorker(), worker);
    QSignalSpy notice(camera.get(), &CameraCorv::showHorizontalCorrectionErrorToast);
    // Scripted reports with the limit flag (status bit 6), then waits until the
    // monitor has polled past them and the object has handled them.
    auto limit_reports = [&](int count) {
      const int before = Requests(cam, sim::Unit::kXu1, 2, sim::kGetCur);
      cam->ScriptReply(sim::Unit::kXu1, 2, ModeRecord(0, 0, (1u << 6) | (1u << 11), 0), count);
      ASSERT_TRUE(WaitUntil([&] { return Requests(cam, sim::Unit::kXu1, 2, sim::kGetCur) > before + count + 1; }));
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      QCoreApplication::processEvents();
    };
    auto set = [&](bool on) {
      camera->setHorizontalCorrectionChecked(on);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      ASSERT_EQ(camera->horizontalCorrectionChecked(), on);
    };
    if (camera->horizontalCorrectionChecked()) set(false);
    limit_reports(2);
    EXPECT_EQ(notice.count(), 0);

    set(true);
    limit_reports(3);
    EXPECT_EQ(notice.count(), 1);

    set(false);
    set(true);
    limit_reports(2);
    EXPECT_EQ(notice.count(), 2);
    camera.reset();
    bus_->Detach(cam);
  }
}

// Mode buttons toggle: the first press asks for the mode, the second returns
// to normal. A request for the mode already shown sends nothing; desk view
// waits for the camera to report it; a hotkey's request is not reported as a
// mode switch of its own.
TEST_F(CameraCorvTest, ModeButtonsToggleAndReportTheirTrigger) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  ASSERT_EQ(camera.videoMode(), 0);
  QSignalSpy modes(&camera, &CameraCorv::videoModeChanged);
  QSignalSpy cancels(&camera, &CameraCorv::presetSceneCancelSelected);
  cam->ClearTranscript();

  camera.setVideoModeToCamera(kVideoModeNormal);
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  EXPECT_TRUE(Sets(cam, sim::Unit::kXu1, 2).empty());
  EXPECT_EQ(modes.count(), 0);

  camera.whiteBoardClicked(CameraCorv::App);
  EXPECT_EQ(camera.videoMode(), kVideoModeWhiteboard);
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  auto sent = Sets(cam, sim::Unit::kXu1, 2);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], kVideoModeWhiteboard);
  EXPECT_EQ(std::vector<uint8_t>(sent[0].begin() + 2, sent[0].begin() + 38), std::vector<uint8_t>(36, 0));
  EXPECT_EQ(camera.videoMode(), kVideoModeWhiteboard);
  EXPECT_EQ(camera.defaultWhiteBoardMode(), 0);
  EXPECT_EQ(cancels.count(), 1);
  auto switches = EventArgs("ReportSwitchModeEvent");
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0], (QVariantList{int(CameraCorv::App), 0, int(kVideoModeWhiteboard)}));

  camera.whiteBoardClicked(CameraCorv::App);
  EXPECT_EQ(camera.videoMode(), kVideoModeNormal);
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  sent = Sets(cam, sim::Unit::kXu1, 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1][0], kVideoModeNormal);
  EXPECT_EQ(camera.videoMode(), kVideoModeNormal);
  EXPECT_TRUE(camera.whiteboardExtendData().empty());

  camera.overheadShotClicked(CameraCorv::Hotkey);
  EXPECT_EQ(camera.videoMode(), kVideoModeOverhead);
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  EXPECT_EQ(EventArgs("ReportSwitchModeEvent").size(), 2u);  // the hotkey's own switch is not reported
  camera.overheadShotClicked(CameraCorv::App);
  ASSERT_EQ(camera.videoMode(), kVideoModeNormal);
  ASSERT_TRUE(DeviceRequestsSettled(camera));

  const int mode_signals = modes.count();
  camera.deskViewClicked(CameraCorv::App);
  EXPECT_EQ(camera.videoMode(), kVideoModeNormal);
  EXPECT_EQ(modes.count(), mode_signals);
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  sent = Sets(cam, sim::Unit::kXu1, 2);
  EXPECT_EQ(sent.back()[0], kVideoModeDeskView);
  EXPECT_EQ(cancels.count(), 5);
}

// One mode button after another goes straight to the new mode: nothing
// leaves tracking, so no normal mode is sent in between.
TEST_F(CameraCorvTest, ModeButtonFromAnotherModeSendsOnlyTheNewMode) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  camera.whiteBoardClicked(CameraCorv::App);
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  ASSERT_EQ(camera.videoMode(), kVideoModeWhiteboard);
  cam->ClearTranscript();
  camera.overheadShotClicked(CameraCorv::App);
  ASSERT_TRUE(DeviceRequestsSettled(camera));
  EXPECT_EQ(camera.videoMode(), kVideoModeOverhead);
  EXPECT_EQ(camera.GetPreVideoMode(), kVideoModeWhiteboard);
  const auto sent = Sets(cam, sim::Unit::kXu1, 2);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], kVideoModeOverhead);
  const auto switches = EventArgs("ReportSwitchModeEvent");
  ASSERT_FALSE(switches.empty());
  EXPECT_EQ(switches.back(), (QVariantList{int(CameraCorv::App), int(kVideoModeWhiteboard), int(kVideoModeOverhead)}));
}

TEST_F(CameraCorvTest, DestroyWithoutInitDoesNotWait) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
  EXPECT_EQ(camera->monitor(), nullptr);
  EXPECT_FALSE(camera->Inited());
  // Without a monitor thread there is nothing to join: the object goes at
  // once, well inside one status period of a running monitor.
  QElapsedTimer clock;
  clock.start();
  camera.reset();
  EXPECT_LT(clock.elapsed(), 250) << "destroying a camera that never started waited";
}

TEST_F(CameraCorvTest, DestructionJoinsTheMonitor) {
  auto cam = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
  camera->Init();
  EXPECT_TRUE(camera->Inited());
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam, sim::Unit::kXu1, 2, sim::kGetCur) > 0; }));
  camera.reset();
  cam->ClearTranscript();
  QThread::msleep(3 * CameraQtEnvironment::StatusPeriodMs());
  EXPECT_TRUE(cam->Transcript().empty());
}

}  // namespace

namespace {

// Identity by serial number and product id: the fifth character of the serial
// marks a white body, the short serial is its last six characters, and the
// display name takes its prefix from the camera type.
TEST_F(CameraCorvTest, SerialAndProductGiveIdentityAndDisplayName) {
  struct Case {
    uint16_t pid;
    const char* serial;
    bool white;
    int type;
    const char* simple;
    const char* display;
  } cases[] = {
      {0x4C06, "VY3AE0IJ90", true, 7, "E0IJ90", "Veyra 2 Pro-E0IJ90"},
      {0x4C06, "VY3AD0IJ90", false, 5, "D0IJ90", "Veyra 2 Pro-D0IJ90"},
      {0x4C03, "VY2AC0CD34", true, 4, "C0CD34", "Veyra 2C-C0CD34"},
      {0x4C04, "VY2A00EF56", false, 1, "00EF56", "Veyra 2-00EF56"},
      {0x4C05, "VY3BEGH78", true, 8, "BEGH78", "Veyra 2C Pro-BEGH78"},
      {0x4C04, "VY2C", false, 1, "VY2C", "Veyra 2-VY2C"},  // too short to tell the colour
      {0x4C04, "VY2AC", true, 3, "VY2AC", "Veyra 2-VY2AC"},  // just long enough
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    auto cam = AddCamera(c.pid, "v3.3.0.8_build1", c.serial);
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    camera->Init();
    EXPECT_EQ(camera->whiteVer(), c.white);
    EXPECT_EQ(camera->GetCameraType(), c.type);
    EXPECT_EQ(camera->serialNumSimple().toStdString(), c.simple);
    EXPECT_EQ(camera->displayName().toStdString(), c.display);
    camera.reset();
    bus_->Detach(cam);
  }
}

// The gates that ask for a strictly newer firmware than a fixed version.
TEST_F(CameraCorvTest, FeatureGatesNeedStrictlyNewerFirmware) {
  struct Case {
    uint16_t pid;
    const char* firmware;
    bool auto_tracking_by_camera;
    bool forced_vertical;
    bool startup_params;
  } cases[] = {
      {0x4C01, "v1.1.2.0_build0", false, false, false},
      {0x4C01, "v1.1.2.0_build1", false, false, true},
      {0x4C01, "v1.1.4.0_build0", false, false, true},
      {0x4C01, "v1.1.4.0_build1", true, false, true},
      {0x4C01, "v1.3.1.8_build7", true, false, true},
      {0x4C01, "v1.3.1.8_build8", true, true, true},
      {0x4C04, "v0.0.0.1_build0", true, false, false},  // not first generation: always triggered
      {0x4C01, "bogus", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firmware);
    auto cam = AddCamera(c.pid, c.firmware, "VY1A00AB12");
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    camera->Init();
    EXPECT_EQ(camera->supportAutoTrackingTriggeredByCamera(), c.auto_tracking_by_camera);
    EXPECT_EQ(camera->supportForcedVerticalAndRollAdjustment(), c.forced_vertical);
    EXPECT_EQ(camera->supportSetStartupParamsToCamera(), c.startup_params);
    camera.reset();
    bus_->Detach(cam);
  }
}

// Each function bit the camera reports lands in its own flag; two
// complementary masks show every flag both ways and catch swapped bits.
TEST_F(CameraCorvTest, FunctionBitsLandInTheirFlags) {
  for (const uint16_t mask : {uint16_t{0x5555}, uint16_t{0xAAAA}}) {
    SCOPED_TRACE(mask);
    auto cam = AddCamera(0x4C06, "v0.3.5.8_build1", "VY3A00EF01");
    cam->SetControlBytes(sim::Unit::kXu1, 27,
                         {static_cast<uint8_t>(mask & 0xFF), static_cast<uint8_t>(mask >> 8), 0, 0});
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam));
    camera->Init();
    auto bit = [mask](int n) { return ((mask >> n) & 1) != 0; };
    EXPECT_EQ(camera->aiZoomChecked(), bit(0));
    EXPECT_EQ(camera->hdrChecked(), bit(2));
    EXPECT_EQ(camera->mirrorChecked(), bit(3));
    EXPECT_EQ(camera->enableAllGestures(), bit(4));
    EXPECT_EQ(camera->enableVerticalMode(), bit(5));
    EXPECT_EQ(camera->enableStartupParams(), bit(6));
    EXPECT_EQ(camera->enableSingleTapTracking(), bit(7));
    EXPECT_EQ(camera->enableAutoTracking(), bit(8));
    EXPECT_EQ(camera->smartAdjustmentChecked(), bit(9));
    EXPECT_EQ(camera->forcedVertical(), bit(10));
    EXPECT_EQ(camera->ultiPrivacyModeChecked(), bit(11));
    EXPECT_EQ(camera->verticallyMirrorChecked(), bit(12));
    EXPECT_EQ(camera->lowResolution(), bit(13));
    EXPECT_EQ(camera->enableTrackForbiddenArea(), bit(14));
    camera.reset();
    bus_->Detach(cam);
  }
}

// The position is a fraction of 65535, truncated, and limited to the range;
// the zoom value travels in the first two bytes.
TEST_F(CameraCorvTest, HostPtzRatiosAreTruncatedAndLimited) {
  auto cam = AddCamera(0x4C05, "v0.3.5.8_build1", "VY3B00GH78");
  CameraCorv camera(InfoOf(cam));
  camera.Init();
  struct Case {
    double x, y;
    int rx, ry;
  } cases[] = {
      {65535, 0, 65535, 0},
      {1.9, 32767.99, 1, 32767},
      {70000, -5, 65535, 0},  // past either end: held at the limits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    camera.onHostLocationChangedFromCamera(c.x, c.y);
    cam->ClearTranscript();
    camera.setHostPTZ();
    ASSERT_TRUE(DeviceRequestsSettled(camera));
    auto sets = Sets(cam, sim::Unit::kXu2, 19);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0][0] | (sets[0][1] << 8), static_cast<int>(camera.GetZoomInfo().current_value) & 0xFFFF);
    EXPECT_EQ(sets[0][2] | (sets[0][3] << 8), c.rx);
    EXPECT_EQ(sets[0][4] | (sets[0][5] << 8), c.ry);
  }
}

}  // namespace

namespace {

// Before Init the start-up switch goes to the camera at once: an unchanged
// value sends nothing, and a refused write keeps the old value unannounced.
TEST_F(CameraCorvTest, StartupParamsSwitchBeforeInitGoesStraightToTheCamera) {
  auto cam = AddCamera(0x4C06, "v0.3.5.8_build1", "VY3A00EF01");
  CameraCorv camera(InfoOf(cam));
  ASSERT_FALSE(camera.enableStartupParams());
  QSignalSpy spy(&camera, &CameraCorv::enableStartupParamsChanged);
  cam->ClearTranscript();
  camera.setStartupParamsEnabled(false);
  EXPECT_TRUE(Sets(cam, sim::Unit::kXu1, 27).empty());
  camera.setStartupParamsEnabled(true);
  auto sets = Sets(cam, sim::Unit::kXu1, 27);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(Bit(sets[0], 6));
  EXPECT_TRUE(camera.enableStartupParams());
  EXPECT_EQ(spy.count(), 1);
  camera.setStartupParamsEnabled(true);
  EXPECT_EQ(Sets(cam, sim::Unit::kXu1, 27).size(), 1u);
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu1);
  fault.selector = 27;
  fault.request = sim::kSetCur;
  fault.count = -1;
  cam->InjectFault(fault);
  camera.setStartupParamsEnabled(false);
  EXPECT_TRUE(camera.enableStartupParams());
  EXPECT_EQ(spy.count(), 1);
}

}  // namespace
