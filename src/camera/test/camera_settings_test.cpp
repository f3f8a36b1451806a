#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "camera/camera_corv.h"
#include "llog/log_capture.h"
#include "camera_sim_fixture.h"
#include "camera_test_env.h"

namespace {

using Rureva::CameraCorv;

class CameraSettingsTest : public CameraSimTest {
 protected:
  std::unique_ptr<CameraCorv> Open(uint16_t pid, const std::string& firmware, const std::string& serial = "VY2A00EF56") {
    cam_ = AddCamera(pid, firmware, serial);
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam_));
    camera->Init();
    // The monitor is up (its start-up reads are done) once it polls.
    EXPECT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur) > 0; }));
    cam_->ClearTranscript();
    return camera;
  }
  // An opened camera (worker true), which sends through its device worker,
  // or one not yet started, which sends at once.
  std::unique_ptr<CameraCorv> OpenedOrNot(bool worker, uint16_t pid, const std::string& firmware,
                                          const std::string& serial) {
    if (worker) return Open(pid, firmware, serial);
    cam_ = AddCamera(pid, firmware, serial);
    return std::make_unique<CameraCorv>(InfoOf(cam_));
  }
  // A camera that has had its connection report and its first state report,
  // which is skipped: the next report is the first it acts on.
  std::unique_ptr<CameraCorv> OpenPastTheFirstReport() {
    auto camera = Open(0x4C04, "v3.3.0.8_build1");
    for (int i = 0; i < 2; ++i) {
      camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);
      if (!DeviceRequestsSettled(*camera)) return nullptr;
    }
    return camera;
  }
  // A valid state report from the camera with the given change flags.
  static VideoModeAuxiliaryData Report(std::initializer_list<int> bits) {
    VideoModeAuxiliaryData aux;
    aux.status_bit11 = 1;
    for (int b : bits) aux.value_changed[b] = true;
    return aux;
  }
  std::shared_ptr<sim::SimCamera> cam_;
};

TEST_F(CameraSettingsTest, ChangeReportsSkipTheFirstAndAfterAppPresses) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  auto mask = cam_->ControlBytes(sim::Unit::kXu1, 27);
  mask[0] |= 1 << 3;
  cam_->SetControlBytes(sim::Unit::kXu1, 27, mask);
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);  // connection report
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({9}), false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_FALSE(camera->mirrorChecked());  // the first report is skipped
  camera->setAppUIPressed(true);
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({9}), false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_FALSE(camera->mirrorChecked());  // skipped after an app press
  QSignalSpy spy(camera.get(), &CameraCorv::mirrorCheckedChanged);
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({9}), false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_TRUE(camera->mirrorChecked());
  EXPECT_EQ(spy.count(), 1);
}

// A setting changed here while a camera-side change is being read back keeps
// its new value: the read-back was asked first and ran before the change on
// the camera's worker. A later report reads what the camera then has.
TEST_F(CameraSettingsTest, ReadBackAskedBeforeAChangeHereKeepsTheNewerValue) {
  auto camera = OpenPastTheFirstReport();
  ASSERT_TRUE(camera);
  camera->setAutoWhiteBalance(false, false, false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  ASSERT_FALSE(camera->autoWhiteBalance());
  cam_->SetControlBytes(sim::Unit::kProcessing, 0x0A, {0xD4, 0x17});  // 6100 K set on the camera
  camera->HandleDataChanged(Report({0}).value_changed);
  camera->setWhiteBalance(5200, false, false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(camera->whiteBalance(), 5200);
  const auto wire = cam_->ControlBytes(sim::Unit::kProcessing, 0x0A);
  ASSERT_GE(wire.size(), 2u);
  EXPECT_EQ(wire[0] | (wire[1] << 8), 5200);
  cam_->SetControlBytes(sim::Unit::kProcessing, 0x0A, {0xD4, 0x17});
  camera->HandleDataChanged(Report({0}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(camera->whiteBalance(), 6100);
}

TEST_F(CameraSettingsTest, ChangeReportReadsOnlyWhatItNames) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  // Flags without a reaction read nothing.
  cam_->ClearTranscript();
  camera->HandleDataChanged(Report({23, 25, 27}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  // The reading goes through the device worker, where the monitor's own
  // polls of the video mode and the zoom may come meanwhile.
  for (const auto& t : cam_->Transcript()) {
    const bool poll = (t.unit == sim::Unit::kXu1 && t.selector == 2) ||
                      (t.unit == sim::Unit::kTerminal && t.selector == 0x0B);
    EXPECT_TRUE(poll || t.request != sim::kGetCur) << int(t.unit) << "/" << int(t.selector);
  }
  // Power-line 3 shows anti-flicker 0; 2 shows 2.
  camera->setAntiFlash(2);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  cam_->SetControlBytes(sim::Unit::kProcessing, 0x05, {3});
  camera->HandleDataChanged(Report({8}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(camera->antiFlash(), 0);
  // White balance 5049 shows 5000; a failed white-balance read stops the
  // report before brightness.
  cam_->SetControlBytes(sim::Unit::kProcessing, 0x0A, {0xB9, 0x13});
  camera->HandleDataChanged(Report({0}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(camera->whiteBalance(), 5000);
  cam_->InjectFault(Failing(sim::Unit::kProcessing, 0x0B, sim::kGetCur));
  cam_->SetControlBytes(sim::Unit::kProcessing, 0x02, {64, 0});
  camera->HandleDataChanged(Report({0, 1}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_DOUBLE_EQ(camera->brightness(), 0.5);
}

// Settings read back from a change report: image-group changes drop the
// selected preset scene, switch changes do not; the focus value is read only
// while focus is manual; a failed read of the function map handles no flag.
TEST_F(CameraSettingsTest, ChangeReportFollowsAiZoomFocusAndFunctionMap) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  QSignalSpy cancels(camera.get(), &CameraCorv::presetSceneCancelSelected);
  QSignalSpy ai_zoom(camera.get(), &CameraCorv::aiZoomCheckedChanged);
  QSignalSpy composition(camera.get(), &CameraCorv::compositionTypeChanged);

  auto mask = cam_->ControlBytes(sim::Unit::kXu1, 27);
  const bool ai_target = !camera->aiZoomChecked();
  mask[0] = static_cast<uint8_t>(ai_target ? (mask[0] | 1) : (mask[0] & ~1));
  cam_->SetControlBytes(sim::Unit::kXu1, 27, mask);
  const int style = camera->compositionType() == 2 ? 3 : 2;
  cam_->SetControlBytes(sim::Unit::kXu1, 19, {static_cast<uint8_t>(style)});
  camera->HandleDataChanged(Report({13}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(camera->aiZoomChecked(), ai_target);
  EXPECT_EQ(camera->compositionType(), style);
  EXPECT_EQ(ai_zoom.count(), 1);
  EXPECT_EQ(composition.count(), 1);
  EXPECT_EQ(cancels.count(), 2);

  mask[0] ^= 1 << 3;  // mirror
  cam_->SetControlBytes(sim::Unit::kXu1, 27, mask);
  const bool mirror_before = camera->mirrorChecked();
  camera->HandleDataChanged(Report({9}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_NE(camera->mirrorChecked(), mirror_before);
  EXPECT_EQ(cancels.count(), 2);

  cam_->SetControlBytes(sim::Unit::kTerminal, 0x08, {0});
  cam_->SetControlBytes(sim::Unit::kTerminal, 0x06, {0x2C, 0x01});
  camera->HandleDataChanged(Report({10}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_FALSE(camera->autoFocusChecked());
  EXPECT_DOUBLE_EQ(camera->manualFocusValue(), 300);
  cam_->SetControlBytes(sim::Unit::kTerminal, 0x08, {1});
  camera->HandleDataChanged(Report({10}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  ASSERT_TRUE(camera->autoFocusChecked());
  cam_->SetControlBytes(sim::Unit::kTerminal, 0x06, {0xF4, 0x01});
  camera->HandleDataChanged(Report({11}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_DOUBLE_EQ(camera->manualFocusValue(), 300);  // automatic focus: not read

  ASSERT_FALSE(camera->supportSoundWall());
  cam_->ClearTranscript();
  camera->HandleDataChanged(Report({29}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(Requests(cam_, sim::Unit::kXu2, 31, sim::kGetCur), 0);

  cam_->InjectFault(Failing(sim::Unit::kXu1, 27, sim::kGetCur, -1));
  const double brightness = camera->brightness();
  auto level = cam_->ControlBytes(sim::Unit::kProcessing, 0x02);
  level[0] = static_cast<uint8_t>(level[0] + 7);
  cam_->SetControlBytes(sim::Unit::kProcessing, 0x02, level);
  mask[0] ^= 1 << 3;
  cam_->SetControlBytes(sim::Unit::kXu1, 27, mask);
  camera->HandleDataChanged(Report({1, 9}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_DOUBLE_EQ(camera->brightness(), brightness);
  EXPECT_NE(camera->mirrorChecked(), mirror_before);
}

// Each flag of a change report reads its own setting back and shows it with
// its own signal; image-group settings also drop the selected preset scene.
TEST_F(CameraSettingsTest, EachChangeFlagReadsItsOwnSetting) {
  using Shown = std::function<double(const CameraCorv&)>;
  using Setup = std::function<void(sim::SimCamera&)>;
  auto function_bit = [](int bit) {
    return Setup([bit](sim::SimCamera& c) {
      auto mask = c.ControlBytes(sim::Unit::kXu1, 27);
      mask[bit / 8] = static_cast<uint8_t>(mask[bit / 8] ^ (1 << (bit % 8)));
      c.SetControlBytes(sim::Unit::kXu1, 27, mask);
    });
  };
  struct Row {
    const char* name;
    int bit;
    Setup on_camera;
    Shown shown;
    void (CameraCorv::*signal)();
    int cancels;
  };
  const Row rows[] = {
      {"compensation 1.5 EV", 5,
       [](sim::SimCamera& c) {
         if (c.ControlBytes(sim::Unit::kXu1, 9).size() >= 2) {
           c.SetControlBytes(sim::Unit::kXu1, 9, {150, 0});
         } else {
           c.SetControlBytes(sim::Unit::kXu1, 9, {15});
         }
       },
       [](const CameraCorv& k) { return k.compensation(); }, &CameraCorv::compensationChanged, 1},
      {"tracking speed 0", 14, [](sim::SimCamera& c) { c.SetControlBytes(sim::Unit::kXu1, 18, {0}); },
       [](const CameraCorv& k) { return k.trackingSpeed(); }, &CameraCorv::trackingSpeedChanged, 1},
      {"vertical flip", 17, function_bit(12), [](const CameraCorv& k) { return k.verticallyMirrorChecked(); },
       &CameraCorv::verticallyMirrorCheckedChanged, 0},
      {"vertical mode", 18, function_bit(5), [](const CameraCorv& k) { return k.enableVerticalMode(); },
       &CameraCorv::verticalModeChanged, 0},
      {"low resolution", 19, function_bit(13), [](const CameraCorv& k) { return k.lowResolution(); },
       &CameraCorv::lowResolutionChanged, 0},
      {"HDR", 20, function_bit(2), [](const CameraCorv& k) { return k.hdrChecked(); },
       &CameraCorv::hdrCheckedStateChanged, 0},
      {"stronger privacy", 24, function_bit(11), [](const CameraCorv& k) { return k.ultiPrivacyModeChecked(); },
       &CameraCorv::ultiPrivacyModeChanged, 0},
      {"all gestures", 15, function_bit(4), [](const CameraCorv& k) { return k.enableAllGestures(); },
       &CameraCorv::enableAllGesturesChanged, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto camera = Open(0x4C04, "v3.3.0.8_build1");
    camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    const double before = row.shown(*camera);
    row.on_camera(*cam_);
    QSignalSpy spy(camera.get(), row.signal);
    QSignalSpy cancels(camera.get(), &CameraCorv::presetSceneCancelSelected);
    camera->HandleDataChanged(Report({row.bit}).value_changed);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_NE(row.shown(*camera), before);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(cancels.count(), row.cancels);
    camera.reset();
    bus_->Detach(cam_);
  }
}

// Bit 22 asks the camera which preset it is on and selects it without
// moving the gimbal.
TEST_F(CameraSettingsTest, PresetFlagSelectsTheCamerasCurrentPreset) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  cam_->SetControlBytes(sim::Unit::kXu3, 27, {3});
  QSignalSpy spy(camera.get(), &CameraCorv::presetSceneUseRequested);
  camera->HandleDataChanged(Report({22}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toInt(), 3);
  EXPECT_FALSE(spy.at(0).at(1).toBool());
}

TEST_F(CameraSettingsTest, GesturesOffOnTheCameraSwitchAllGesturesOff) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  camera->setEnableAllGestures(true);
  ASSERT_TRUE(camera->enableAllGestures());
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  cam_->SetControlBytes(sim::Unit::kXu1, 5, {0x11, 0, 0, 0});  // OK and rock only
  camera->HandleDataChanged(Report({12}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_TRUE(camera->useGestureOK());
  EXPECT_TRUE(camera->useGestureRock());
  EXPECT_FALSE(camera->enableAllGestures());
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  const auto sets = Sets(cam_, sim::Unit::kXu1, 27);
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.back()[0] & (1 << 4), 0);
}

TEST_F(CameraSettingsTest, PrivacyOffIsShieldedFromStaleReports) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  camera->setPrivacyModeChecked(true);
  ASSERT_TRUE(WaitUntil([&] { return !Sets(cam_, sim::Unit::kXu2, 15).empty(); }));
  ASSERT_EQ(Sets(cam_, sim::Unit::kXu2, 15).back().at(0), 1);
  camera->setPrivacyModeChecked(false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 15).back().at(0), 0);
  VideoModeAuxiliaryData stale = Report({});
  stale.privacy = true;
  camera->CameraVideoModeChanged(kVideoModeNormal, stale, false, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_FALSE(camera->privacyModeChecked());
}

TEST_F(CameraSettingsTest, HdrOnClearsCompensationExceptOnQtr3) {
  const std::pair<uint16_t, bool> cases[] = {{0x4C04, true}, {0x4C06, false}};
  for (const auto& c : cases) {
    auto camera = Open(c.first, c.first == 0x4C04 ? "v3.3.0.8_build1" : "v0.3.5.8_build1");
    cam_->SetControlBytes(sim::Unit::kXu1, 9, {50, 0});
    camera->setCompensation(1.0f, false, true);
    ASSERT_FLOAT_EQ(camera->compensation(), 1.0f);
    camera->setHdrChecked(true);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_TRUE(camera->hdrChecked());
    EXPECT_EQ(camera->compensation() == 0.0f, c.second) << c.first;
    camera.reset();
    bus_->Detach(cam_);
  }
}

// HDR on clears the exposure compensation (not on QTR3 cameras). HDR off
// takes the exposure the camera falls back to: its automatic-exposure
// switch, then its ISO and shutter (automatic exposure off) or its
// compensation (on); a switch that cannot be read keeps the one shown. The
// same through the device worker and at once on a camera not yet started.
TEST_F(CameraSettingsTest, HdrSwitchTakesTheExposureTheCameraFallsBackTo) {
  struct Case {
    const char* name;
    uint16_t pid;
    bool on;
    int camera_ae;  // the camera's automatic exposure; -1: it cannot be read
    bool shown_ae;  // the object's before the switch
    bool is_h5;
    bool apply_preset;
    // Expected.
    bool ae;
    int ae_signals;
    float compensation;
    int compensation_signals;
    int iso;  // -1: no ISO read
  };
  const Case cases[] = {
      {"on, QTR2", 0x4C04, true, 1, true, false, false, true, 0, 0.0f, 1, -1},
      {"on, QTR3, from a preset", 0x4C06, true, 1, true, false, true, true, 0, 1.0f, 0, -1},
      {"off, camera on manual exposure", 0x4C04, false, 0, true, false, false, false, 1, 1.0f, 0, 8},
      {"off, camera on automatic exposure, from the phone", 0x4C04, false, 1, false, true, false, true, 1, 1.5f, 1,
       -1},
      {"off, switch unreadable, automatic shown", 0x4C04, false, -1, true, false, false, true, 0, 1.5f, 1, -1},
      {"off, switch unreadable, manual shown", 0x4C04, false, -1, false, false, false, false, 0, 1.0f, 0, 8},
  };
  int serial = 0;
  for (const char* path : {"worker", "direct"}) {
    const bool worker = std::string(path) == "worker";
    for (const auto& c : cases) {
      // A camera not yet started does not know its model yet.
      if (!worker && c.pid == 0x4C06) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + path);
      const char* firmware = c.pid == 0x4C06 ? "v0.3.5.8_build1" : "v3.3.0.8_build1";
      const std::string serial_num = "VY2A00HD" + std::to_string(++serial);
      std::unique_ptr<CameraCorv> camera;
      if (worker) {
        camera = Open(c.pid, firmware, serial_num);
      } else {
        cam_ = AddCamera(c.pid, firmware, serial_num);
        camera = std::make_unique<CameraCorv>(InfoOf(cam_));
      }
      ASSERT_EQ(camera->SendsFromDeviceWorker(), worker);
      // The object's exposure before the switch.
      camera->setAutoExposure(c.shown_ae, false, true);
      cam_->SetControlBytes(sim::Unit::kXu1, 9, {50, 0});
      camera->setCompensation(1.0f, false, true);
      if (!c.on) camera->setHdrCheckedImp(true, false, true);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      ASSERT_EQ(camera->autoExposure(), c.shown_ae);
      ASSERT_EQ(camera->hdrChecked(), !c.on);
      camera->setCompensation(1.0f, false, true);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      ASSERT_FLOAT_EQ(camera->compensation(), 1.0f);
      const int iso_before = camera->iso();
      // What the camera falls back to.
      uvc::UVCCameraExtendController vendor(InfoOf(cam_));
      uvc::UVCCameraController standard(InfoOf(cam_));
      ASSERT_TRUE(vendor.EnableAutoExposure(c.camera_ae == 1));
      ASSERT_TRUE(vendor.SetISOValue(640));
      ASSERT_TRUE(standard.SetShutterSpeed(500));
      ASSERT_TRUE(vendor.SetExposureCompensation(1.5f));
      if (c.camera_ae < 0) {
        cam_->InjectFault(Failing(sim::Unit::kXu1, 30, sim::kGetCur, -1));
      }
      cam_->ClearTranscript();
      QSignalSpy hdr(camera.get(), &CameraCorv::hdrCheckedStateChanged);
      QSignalSpy ae(camera.get(), &CameraCorv::autoExposureChanged);
      QSignalSpy compensation(camera.get(), &CameraCorv::compensationChanged);
      QSignalSpy iso(camera.get(), &CameraCorv::isoChanged);
      QSignalSpy shutter(camera.get(), &CameraCorv::shutterChanged);
      QSignalSpy cancel(camera.get(), &CameraCorv::presetSceneCancelSelected);
      const int reports = EventCount("ReportAdjustCameraEvent");
      camera->setHdrCheckedImp(c.on, c.is_h5, c.apply_preset);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      EXPECT_EQ(camera->hdrChecked(), c.on);
      const auto bytes = cam_->ControlBytes(sim::Unit::kXu1, 27);
      EXPECT_EQ((bytes.at(0) >> 2) & 1, c.on ? 1 : 0);
      EXPECT_EQ(hdr.count(), 1);
      EXPECT_EQ(camera->autoExposure(), c.ae);
      EXPECT_EQ(ae.count(), c.ae_signals);
      EXPECT_FLOAT_EQ(camera->compensation(), c.compensation);
      EXPECT_EQ(compensation.count(), c.compensation_signals);
      if (c.iso >= 0) {
        EXPECT_EQ(camera->iso(), c.iso);
        EXPECT_EQ(iso.count(), 1);
        EXPECT_EQ(shutter.count(), 1);
        // The shutter list (8000 ... 30) is read when the camera starts.
        if (worker) EXPECT_EQ(camera->shutter(), 12);
      } else {
        EXPECT_EQ(camera->iso(), iso_before);
        EXPECT_EQ(iso.count() + shutter.count(), 0);
      }
      EXPECT_EQ(EventCount("ReportAdjustCameraEvent"), reports + (c.is_h5 ? 0 : 1));
      EXPECT_EQ(cancel.count(), c.apply_preset ? 0 : 1);
      // The same switch again sends nothing.
      cam_->ClearFaults();
      cam_->ClearTranscript();
      camera->setHdrCheckedImp(c.on, false, false);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 27).empty());
      EXPECT_EQ(hdr.count(), 1);
      camera.reset();
      bus_->Detach(cam_);
    }
  }
}

// The privacy switch reaches the camera once per change; a change the
// camera refuses leaves the camera's state shown, and switching privacy on
// starts no shield against the camera's reports. The same through the
// device worker and at once on a camera not yet started.
TEST_F(CameraSettingsTest, PrivacySwitchIsSentOnceAndARefusalKeepsTheCamerasState) {
  for (const char* path : {"worker", "direct"}) {
    SCOPED_TRACE(path);
    const bool worker = std::string(path) == "worker";
    auto camera = OpenedOrNot(worker, 0x4C04, "v3.3.0.8_build1", worker ? "VY2A00PV01" : "VY2A00PV02");
    ASSERT_EQ(camera->SendsFromDeviceWorker(), worker);
    ASSERT_FALSE(camera->privacyModeChecked());
    QSignalSpy spy(camera.get(), &CameraCorv::privacyModeChanged);
    camera->setPrivacyModeChecked(true);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_TRUE(camera->privacyModeChecked());
    ASSERT_EQ(Sets(cam_, sim::Unit::kXu2, 15).size(), 1u);
    EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 15)[0].at(0), 1);
    EXPECT_EQ(spy.count(), 1);
    camera->setPrivacyModeChecked(true);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 15).size(), 1u) << "the same state was sent again";
    EXPECT_EQ(spy.count(), 1);
    // Switching on shields nothing: a report of privacy off is taken at once
    // (checked before the camera's own reports can come in).
    VideoModeAuxiliaryData off = Report({});
    off.privacy = false;
    camera->CameraVideoModeChanged(kVideoModeNormal, off, false, true);
    EXPECT_FALSE(camera->privacyModeChecked());
    EXPECT_EQ(spy.count(), 2);
    camera->setPrivacyModeChecked(true);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    ASSERT_TRUE(camera->privacyModeChecked());

    cam_->InjectFault(Failing(sim::Unit::kXu2, 15, sim::kSetCur));
    const int emitted = spy.count();
    camera->setPrivacyModeChecked(false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_TRUE(camera->privacyModeChecked());
    EXPECT_EQ(cam_->ControlBytes(sim::Unit::kXu2, 15).at(0), 1);
    // Shown at once on the worker's path and put back on the refusal.
    EXPECT_EQ(spy.count(), emitted + (worker ? 2 : 0));
    camera.reset();
    bus_->Detach(cam_);
  }
}

// Switching the automatic exposure reads back what the camera then applies
// (the compensation when it turns on, the ISO and shutter it holds when it
// turns off). A value chosen here before that read came back is newer: it
// stays shown, and the camera ends with it.
TEST_F(CameraSettingsTest, ExposureReadAfterTheSwitchDoesNotUndoANewerChange) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  uvc::UVCCameraExtendController probe(InfoOf(cam_));
  struct Case {
    const char* name;
    bool auto_exposure;
    std::function<void()> change;
    std::function<void()> check;
  } cases[] = {
      {"compensation chosen as the automatic exposure turns on", true,
       [&] { camera->setCompensation(1.5f, false, false); },
       [&] {
         EXPECT_FLOAT_EQ(camera->compensation(), 1.5f);
         float read = 0;
         ASSERT_TRUE(probe.GetExposureCompensation(read));
         EXPECT_NEAR(read, 1.5f, 0.05);
       }},
      {"ISO chosen as the automatic exposure turns off", false, [&] { camera->setIso(3, false, false); },
       [&] {
         EXPECT_EQ(camera->iso(), 3);
         unsigned short read = 0;
         ASSERT_TRUE(probe.GetISOValue(read));
         EXPECT_EQ(read, 200);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camera->setAutoExposure(!c.auto_exposure, false, false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    camera->setAutoExposure(c.auto_exposure, false, false);
    c.change();
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_EQ(camera->autoExposure(), c.auto_exposure);
    c.check();
  }
}

// Switching the automatic exposure on shows the compensation the camera then
// applies; switching it off leaves the one shown. The same through the device
// worker and at once on a camera not yet started.
TEST_F(CameraSettingsTest, AutoExposureOnShowsTheCamerasCompensation) {
  for (const bool worker : {true, false}) {
    SCOPED_TRACE(worker ? "worker" : "direct");
    std::unique_ptr<CameraCorv> camera;
    if (worker) {
      camera = Open(0x4C04, "v3.3.0.8_build1", "VY2A00CP01");
    } else {
      cam_ = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00CP02");
      camera = std::make_unique<CameraCorv>(InfoOf(cam_));
    }
    ASSERT_EQ(camera->SendsFromDeviceWorker(), worker);
    camera->setAutoExposure(false, false, false);
    camera->setCompensation(1.0f, false, false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    ASSERT_FALSE(camera->autoExposure());
    ASSERT_FLOAT_EQ(camera->compensation(), 1.0f);
    uvc::UVCCameraExtendController vendor(InfoOf(cam_));
    ASSERT_TRUE(vendor.SetExposureCompensation(-1.5f));
    float on_camera = 0;
    ASSERT_TRUE(vendor.GetExposureCompensation(on_camera));

    QSignalSpy compensation(camera.get(), &CameraCorv::compensationChanged);
    camera->setAutoExposure(true, false, false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_TRUE(camera->autoExposure());
    EXPECT_FLOAT_EQ(camera->compensation(), on_camera);
    EXPECT_NEAR(camera->compensation(), -1.5f, 0.05);
    EXPECT_EQ(compensation.count(), 1);

    ASSERT_TRUE(vendor.SetExposureCompensation(0.5f));
    camera->setAutoExposure(false, false, false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_FALSE(camera->autoExposure());
    EXPECT_FLOAT_EQ(camera->compensation(), on_camera) << "switching off reads no compensation";
    EXPECT_EQ(compensation.count(), 1);
  }
}

// Automatic exposure switched off on the camera: the report takes the
// camera's ISO and shutter as list indexes (ISO 640 is the ninth entry of
// 100, 125, ... 3200; 1/500 s the thirteenth of 8000, 6400, ... 30).
TEST_F(CameraSettingsTest, AutoExposureOffOnTheCameraTakesItsIsoAndShutter) {
  auto camera = OpenPastTheFirstReport();
  ASSERT_TRUE(camera);
  camera->setAutoExposure(true, false, false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  ASSERT_TRUE(camera->autoExposure());
  uvc::UVCCameraExtendController vendor(InfoOf(cam_));
  uvc::UVCCameraController standard(InfoOf(cam_));
  ASSERT_TRUE(vendor.EnableAutoExposure(false));
  ASSERT_TRUE(vendor.SetISOValue(640));
  ASSERT_TRUE(standard.SetShutterSpeed(500));
  QSignalSpy iso(camera.get(), &CameraCorv::isoChanged);
  QSignalSpy shutter(camera.get(), &CameraCorv::shutterChanged);
  QSignalSpy cancel(camera.get(), &CameraCorv::presetSceneCancelSelected);
  camera->HandleDataChanged(Report({7}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_FALSE(camera->autoExposure());
  EXPECT_EQ(camera->iso(), 8);
  EXPECT_EQ(camera->shutter(), 12);
  EXPECT_EQ(iso.count(), 1);
  EXPECT_EQ(shutter.count(), 1);
  EXPECT_GE(cancel.count(), 1);
}


// The camera's white-balance mode byte (UVC: 1 automatic, 0 manual) decides
// the automatic switch shown; each change shows once and drops the scene.
TEST_F(CameraSettingsTest, ChangeReportTakesTheWhiteBalanceModeOfTheCamera) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);  // connection report
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);  // the first report is skipped
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  QSignalSpy spy(camera.get(), &CameraCorv::autoWhiteBalanceChanged);
  QSignalSpy cancels(camera.get(), &CameraCorv::presetSceneCancelSelected);
  const bool before = camera->autoWhiteBalance();
  const uint8_t wb_now_lo = cam_->ControlBytes(sim::Unit::kProcessing, 0x0A)[0];
  const uint8_t wb_now_hi = cam_->ControlBytes(sim::Unit::kProcessing, 0x0A)[1];
  for (bool on : {!before, !before, before}) {
    cam_->SetControlBytes(sim::Unit::kProcessing, 0x0B, {static_cast<uint8_t>(on ? 1 : 0)});
    // The temperature stays as shown, so only the mode can drop the scene.
    cam_->SetControlBytes(sim::Unit::kProcessing, 0x0A, {wb_now_lo, wb_now_hi});
    camera->HandleDataChanged(Report({0}).value_changed);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_EQ(camera->autoWhiteBalance(), on);
  }
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(cancels.count(), 2);
}

// With manual focus, a focus-value flag reads the focus and the report goes
// on to the flags after it; a report without it reads no focus at all.
TEST_F(CameraSettingsTest, ManualFocusReportGoesOnToTheFlagsAfterIt) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);  // connection report
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  camera->CameraVideoModeChanged(kVideoModeNormal, Report({}), false, true);  // the first report is skipped
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  cam_->SetControlBytes(sim::Unit::kTerminal, 0x08, {0});
  cam_->SetControlBytes(sim::Unit::kTerminal, 0x06, {0x2C, 0x01});
  camera->HandleDataChanged(Report({10}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  ASSERT_FALSE(camera->autoFocusChecked());
  ASSERT_DOUBLE_EQ(camera->manualFocusValue(), 300);

  const int speed = camera->trackingSpeed() == 0 ? 1 : 0;
  cam_->SetControlBytes(sim::Unit::kXu1, 18, {static_cast<uint8_t>(speed)});
  cam_->SetControlBytes(sim::Unit::kTerminal, 0x06, {0xF4, 0x01});
  camera->HandleDataChanged(Report({11, 14}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_DOUBLE_EQ(camera->manualFocusValue(), 500);
  EXPECT_EQ(camera->trackingSpeed(), speed);

  const int other_speed = speed == 0 ? 1 : 0;
  cam_->SetControlBytes(sim::Unit::kXu1, 18, {static_cast<uint8_t>(other_speed)});
  cam_->ClearTranscript();
  camera->HandleDataChanged(Report({14}).value_changed);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(camera->trackingSpeed(), other_speed);
  EXPECT_EQ(Requests(cam_, sim::Unit::kTerminal, 0x06, sim::kGetCur), 0);
}
TEST_F(CameraSettingsTest, HorizontalCorrectionFollowsTheCameraOnlyOnAChange) {
  auto camera = OpenPastTheFirstReport();
  ASSERT_TRUE(camera);
  uvc::UVCCameraExtendController vendor(InfoOf(cam_));
  QSignalSpy spy(camera.get(), &CameraCorv::horizontalCorrectionCheckStateChanged);
  const bool before = camera->horizontalCorrectionChecked();
  for (bool on : {!before, !before, before}) {
    ASSERT_TRUE(vendor.EnableHorizontalCorrection(on));
    camera->HandleDataChanged(Report({26}).value_changed);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_EQ(camera->horizontalCorrectionChecked(), on);
  }
  // Once on, once back; the repeated report changes nothing.
  EXPECT_EQ(spy.count(), 2);
}

TEST_F(CameraSettingsTest, AudioCaptureModeFromPresetIsNotReported) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  QSignalSpy cancel(camera.get(), &CameraCorv::presetSceneCancelSelected);
  camera->setAudioCaptureMode(2, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 20).back(), std::vector<uint8_t>{2});
  EXPECT_EQ(cancel.count(), 0);
  EXPECT_EQ(EventCount("ReportSwitchVoicePlusEvent"), 0);
  camera->setAudioCaptureMode(3, false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  ASSERT_EQ(EventCount("ReportSwitchVoicePlusEvent"), 1);
  EXPECT_TRUE(EventArgs("ReportSwitchVoicePlusEvent")[0].at(0).toString().isEmpty());
  EXPECT_EQ(cancel.count(), 1);
}

// A manual change leaves the selected scene as it shows, before the camera
// answers: a scene recalled in the meantime is the newer choice, and the
// answer to the older change must not drop it. The answer (taken or
// refused) leaves the selection alone.
TEST_F(CameraSettingsTest, ManualChangeLeavesTheSceneAtOnce) {
  struct Case {
    const char* name;
    uint16_t pid;
    const char* firmware;
    sim::Unit unit;
    uint8_t selector;
    std::function<void(CameraCorv&)> change;
    std::function<int(CameraCorv&)> shown;
  };
  const Case cases[] = {
      {"HDR", 0x4C04, "v3.3.0.8_build1", sim::Unit::kXu1, 27,
       [](CameraCorv& c) { c.setHdrChecked(!c.hdrChecked()); }, [](CameraCorv& c) { return int(c.hdrChecked()); }},
      {"audio capture mode", 0x4C04, "v3.3.0.8_build1", sim::Unit::kXu2, 20,
       [](CameraCorv& c) { c.setAudioCaptureMode(c.audioCaptureMode() == 0 ? 2 : 0, false); },
       [](CameraCorv& c) { return c.audioCaptureMode(); }},
      {"audio direction mode", 0x4C06, "v0.3.5.8_build1", sim::Unit::kXu2, 31,
       [](CameraCorv& c) { c.setAudioDirectionMode(c.audioDirectionMode() == 1 ? 2 : 1, false); },
       [](CameraCorv& c) { return c.audioDirectionMode(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto camera = Open(c.pid, c.firmware, std::string("VY2A00PS") + std::to_string(c.selector));
    ASSERT_TRUE(camera->SendsFromDeviceWorker());
    QSignalSpy cancel(camera.get(), &CameraCorv::presetSceneCancelSelected);
    const int before = c.shown(*camera);
    sim::Fault refuse;
    refuse.unit = static_cast<int>(c.unit);
    refuse.selector = c.selector;
    refuse.request = sim::kSetCur;
    cam_->InjectFault(refuse);
    c.change(*camera);
    EXPECT_EQ(cancel.count(), 1) << "the scene stayed selected until the camera answered";
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_EQ(c.shown(*camera), before);
    cam_->ClearFaults();
    c.change(*camera);
    EXPECT_EQ(cancel.count(), 2);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_NE(c.shown(*camera), before);
    EXPECT_EQ(cancel.count(), 2) << "the answer left the scene again";
    camera.reset();
    bus_->Detach(cam_);
  }
}

// The stronger privacy mode and the vertical flip are extended functions 11
// and 12 of the camera's function word; each change made here is reported
// as a camera adjustment.
TEST_F(CameraSettingsTest, PrivacyAndFlipSwitchTheirFunctionsAndReportTheAdjustment) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  struct Switch {
    const char* name;
    int bit;
    std::function<void(bool)> set;
    std::function<bool()> shown;
    const char* signal;
  };
  const Switch switches[] = {
      {"stronger privacy", 11, [&](bool on) { camera->setUltiPrivacyModeChecked(on); },
       [&] { return camera->ultiPrivacyModeChecked(); }, SIGNAL(ultiPrivacyModeChanged())},
      {"vertical flip", 12, [&](bool on) { camera->setVerticallyMirrorChecked(on); },
       [&] { return camera->verticallyMirrorChecked(); }, SIGNAL(verticallyMirrorCheckedChanged())},
  };
  // Through the device worker, then at once from a camera not yet started.
  for (const char* path : {"worker", "direct"}) {
    if (std::string(path) == "direct") {
      camera.reset();
      camera = std::make_unique<CameraCorv>(InfoOf(cam_));
      ASSERT_FALSE(camera->SendsFromDeviceWorker());
    }
    for (const auto& s : switches) {
      SCOPED_TRACE(std::string(s.name) + ", " + path);
      ASSERT_FALSE(s.shown());
      QSignalSpy spy(camera.get(), s.signal);
      const int reports = EventCount("ReportAdjustCameraEvent");
      for (bool on : {true, false}) {
        s.set(on);
        ASSERT_TRUE(DeviceRequestsSettled(*camera));
        EXPECT_EQ(s.shown(), on);
        const auto bytes = cam_->ControlBytes(sim::Unit::kXu1, 27);
        const int word = bytes.at(0) | (bytes.at(1) << 8);
        EXPECT_EQ((word >> s.bit) & 1, on ? 1 : 0);
        EXPECT_EQ(word & ~(1 << s.bit) & 0x1800, 0) << "another function was switched";
      }
      EXPECT_EQ(spy.count(), 2);
      ASSERT_EQ(EventCount("ReportAdjustCameraEvent"), reports + 2);
      EXPECT_EQ(EventArgs("ReportAdjustCameraEvent").back(), QVariantList{false});
      cam_->ClearTranscript();
      s.set(false);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 27).empty());
      EXPECT_EQ(spy.count(), 2);
    }
  }
}

// Tracking and whiteboard defaults, the preset index and the AI-zoom part of presets.
TEST_F(CameraSettingsTest, DefaultModesPresetIndexAndAiZoomEntries) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  QSignalSpy track(camera.get(), &CameraCorv::defaultTrackModeChanged);
  QSignalSpy board(camera.get(), &CameraCorv::defaultWhiteBoardModeChanged);
  QSignalSpy cancel(camera.get(), &CameraCorv::presetSceneCancelSelected);
  const int track_mode = camera->defaultTrackMode() == 1 ? 0 : 1;
  camera->setDefaultTrackMode(track_mode);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(camera->defaultTrackMode(), track_mode);
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 26), (std::vector<std::vector<uint8_t>>{{uint8_t(track_mode)}}));
  camera->setDefaultTrackMode(track_mode);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 26).size(), 1u);
  EXPECT_EQ(track.count(), 1);

  cam_->ClearTranscript();
  const int board_mode = camera->defaultWhiteBoardMode() + 1;
  camera->setDefaultWhiteBoardMode(board_mode);
  camera->setDefaultWhiteBoardMode(board_mode);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(camera->defaultWhiteBoardMode(), board_mode);
  EXPECT_EQ(board.count(), 1);
  for (const auto& t : cam_->Transcript()) EXPECT_NE(t.request, sim::kSetCur) << "selector " << int(t.selector);

  camera->setPTZPresetIndex(3);
  camera->setPTZPresetIndex(0);
  EXPECT_EQ(cancel.count(), 0);
  camera->setPTZPresetIndex(-1);
  EXPECT_EQ(cancel.count(), 1);

  AiZoomInfo info;
  info.enable_ai_zoom = !camera->aiZoomChecked();
  info.composition_style = camera->compositionType() == 2 ? 1 : 2;
  camera->UseAiZoomInfo(info);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(camera->aiZoomChecked(), info.enable_ai_zoom);
  EXPECT_EQ(camera->compositionType(), info.composition_style);
  EXPECT_EQ(cancel.count(), 1) << "applying a preset's part cancelled the preset";
  const AiZoomInfo captured = camera->AddCurrentAiZoomInfo();
  EXPECT_EQ(captured.enable_ai_zoom, info.enable_ai_zoom);
  EXPECT_EQ(captured.composition_style, info.composition_style);
  const AiZoomInfo updated = camera->UpdateCurrentAiZoomInfo();
  EXPECT_EQ(updated.enable_ai_zoom, info.enable_ai_zoom);
  EXPECT_EQ(updated.composition_style, info.composition_style);
}

// The capture mode is reported by name; the QTR3 direction mode by number,
// and it is read back from the camera on request.
TEST_F(CameraSettingsTest, AudioModesAreReportedAndTheDirectionModeReadBack) {
  // Through the device worker, then at once on a camera not yet started.
  for (const char* path : {"worker", "direct"}) {
    SCOPED_TRACE(path);
    const bool worker = std::string(path) == "worker";
    std::unique_ptr<CameraCorv> camera;
    if (worker) {
      camera = Open(0x4C04, "v3.3.0.8_build1", "VY2A00AC01");
    } else {
      cam_ = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00AC02");
      camera = std::make_unique<CameraCorv>(InfoOf(cam_));
    }
    ASSERT_EQ(camera->SendsFromDeviceWorker(), worker);
    QSignalSpy capture(camera.get(), &CameraCorv::audioCaptureModeChanged);
    QSignalSpy cancel(camera.get(), &CameraCorv::presetSceneCancelSelected);
    const std::pair<int, const char*> names[] = {{2, "standard"}, {0, "near"}, {1, "far"}, {3, ""}};
    const int reported = EventCount("ReportSwitchVoicePlusEvent");
    int changes = 0;
    for (const auto& n : names) {
      SCOPED_TRACE(n.first);
      camera->setAudioCaptureMode(n.first, false);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      ++changes;
      EXPECT_EQ(camera->audioCaptureMode(), n.first);
      EXPECT_EQ(capture.count(), changes);
      EXPECT_EQ(cancel.count(), changes);
      EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 20).back(), std::vector<uint8_t>{uint8_t(n.first)});
      ASSERT_EQ(EventCount("ReportSwitchVoicePlusEvent"), reported + changes);
      EXPECT_EQ(EventArgs("ReportSwitchVoicePlusEvent").back().at(0).toString().toStdString(), n.second);
    }
    camera.reset();
    bus_->Detach(cam_);
  }
  auto camera = Open(0x4C06, "v0.3.5.8_build1");
  QSignalSpy cancel(camera.get(), &CameraCorv::presetSceneCancelSelected);
  QSignalSpy direction(camera.get(), &CameraCorv::audioDirectionModeChanged);
  const int first = camera->audioDirectionMode() == 2 ? 1 : 2;
  camera->setAudioDirectionMode(first, false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 31).back(), std::vector<uint8_t>{uint8_t(first)});
  ASSERT_EQ(EventCount("ReportAudioModeEvent"), 1);
  EXPECT_EQ(EventArgs("ReportAudioModeEvent").back(), QVariantList{first});
  EXPECT_EQ(cancel.count(), 1);
  camera->setAudioDirectionMode(3, true);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 31).back(), std::vector<uint8_t>{3});
  EXPECT_EQ(camera->audioDirectionMode(), 3);
  EXPECT_EQ(EventCount("ReportAudioModeEvent"), 1);
  EXPECT_EQ(cancel.count(), 1);
  EXPECT_EQ(direction.count(), 2);
  const size_t sent = Sets(cam_, sim::Unit::kXu2, 31).size();
  camera->setAudioDirectionMode(3, false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 31).size(), sent) << "the same mode was sent again";
  EXPECT_EQ(direction.count(), 2);
  EXPECT_EQ(EventCount("ReportAudioModeEvent"), 1);

  cam_->SetControlBytes(sim::Unit::kXu2, 31, {0});
  camera->UpdateAudioDirectionMode();
  ASSERT_TRUE(WaitUntil([&] { return direction.count() == 3; }));
  EXPECT_EQ(camera->audioDirectionMode(), 0);
  camera->UpdateAudioDirectionMode();
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(direction.count(), 3);

  // A camera not yet started reads at once.
  CameraCorv direct(InfoOf(cam_));
  ASSERT_FALSE(direct.SendsFromDeviceWorker());
  const int held = direct.audioDirectionMode() == 2 ? 1 : 2;
  cam_->SetControlBytes(sim::Unit::kXu2, 31, {uint8_t(held)});
  QSignalSpy direct_direction(&direct, &CameraCorv::audioDirectionModeChanged);
  direct.UpdateAudioDirectionMode();
  EXPECT_EQ(direct.audioDirectionMode(), held);
  EXPECT_EQ(direct_direction.count(), 1);
}

// A default tracking mode the camera refuses is not kept: a camera not yet
// started, which sends at once, keeps its mode and announces nothing; an
// opened one shows the change at once and puts the camera's mode back.
TEST_F(CameraSettingsTest, RefusedDefaultTrackModeKeepsTheCamerasMode) {
  for (const char* path : {"worker", "direct"}) {
    SCOPED_TRACE(path);
    const bool worker = std::string(path) == "worker";
    auto camera = OpenedOrNot(worker, 0x4C04, "v3.3.0.8_build1", worker ? "VY2A00DT01" : "VY2A00DT02");
    ASSERT_EQ(camera->SendsFromDeviceWorker(), worker);
    const int before = camera->defaultTrackMode();
    const int asked = before == 1 ? 0 : 1;
    QSignalSpy spy(camera.get(), &CameraCorv::defaultTrackModeChanged);
    cam_->InjectFault(Failing(sim::Unit::kXu2, 26, sim::kSetCur));
    camera->setDefaultTrackMode(asked);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_EQ(camera->defaultTrackMode(), before);
    EXPECT_EQ(spy.count(), worker ? 2 : 0);
    EXPECT_TRUE(Sets(cam_, sim::Unit::kXu2, 26).empty());
    // The next request is sent again and kept.
    camera->setDefaultTrackMode(asked);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_EQ(camera->defaultTrackMode(), asked);
    EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 26), (std::vector<std::vector<uint8_t>>{{uint8_t(asked)}}));
    camera.reset();
    bus_->Detach(cam_);
  }
}

// Calls from other threads (the remote control's, for one) are carried out
// on the camera's own thread, which is where its change signals come from.
TEST_F(CameraSettingsTest, SettersCalledFromAnotherThreadRunOnTheCamerasThread) {
  auto camera = Open(0x4C06, "v0.3.5.8_build1");
  struct Setter {
    const char* name;
    std::function<void()> call;
    void (CameraCorv::*signal)();
  };
  const int direction = camera->audioDirectionMode() == 2 ? 1 : 2;
  const int track = camera->defaultTrackMode() == 1 ? 0 : 1;
  const int capture = camera->audioCaptureMode() == 2 ? 0 : 2;
  const bool hdr = !camera->hdrChecked();
  const Setter setters[] = {
      {"direction mode", [&] { camera->setAudioDirectionMode(direction, false); }, &CameraCorv::audioDirectionModeChanged},
      {"default track mode", [&] { camera->setDefaultTrackMode(track); }, &CameraCorv::defaultTrackModeChanged},
      {"capture mode", [&] { camera->setAudioCaptureMode(capture, false); }, &CameraCorv::audioCaptureModeChanged},
      {"HDR", [&] { camera->setHdrChecked(hdr); }, &CameraCorv::hdrCheckedStateChanged},
      {"privacy", [&] { camera->setPrivacyModeChecked(true); }, &CameraCorv::privacyModeChanged},
      {"stronger privacy", [&] { camera->setUltiPrivacyModeChecked(true); }, &CameraCorv::ultiPrivacyModeChanged},
      {"vertical flip", [&] { camera->setVerticallyMirrorChecked(true); }, &CameraCorv::verticallyMirrorCheckedChanged},
  };
  for (const auto& s : setters) {
    SCOPED_TRACE(s.name);
    std::atomic<int> emitted{0};
    std::atomic<bool> on_own_thread{true};
    QThread* own = camera->thread();
    QObject receiver;
    QMetaObject::Connection c = QObject::connect(
        camera.get(), s.signal, &receiver, [&] {
          if (QThread::currentThread() != own) on_own_thread = false;
          ++emitted;
        },
        Qt::DirectConnection);
    std::thread caller(s.call);
    caller.join();
    ASSERT_TRUE(WaitUntil([&] { return emitted.load() > 0 && camera->DeviceRequestsPending() == 0; }));
    EXPECT_TRUE(on_own_thread.load());
    QObject::disconnect(c);
  }
  EXPECT_EQ(camera->audioDirectionMode(), direction);
  EXPECT_EQ(camera->defaultTrackMode(), track);
  EXPECT_EQ(camera->audioCaptureMode(), capture);
  EXPECT_EQ(camera->hdrChecked(), hdr);
  EXPECT_TRUE(camera->privacyModeChecked());
  EXPECT_TRUE(camera->ultiPrivacyModeChecked());
  EXPECT_TRUE(camera->verticallyMirrorChecked());
}

TEST_F(CameraSettingsTest, VerticalFormatForcesAudioModeLocally) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  ASSERT_EQ(camera->audioCaptureMode(), 1);
  EXPECT_EQ(camera->SyncAudioModeForVerticalFormat("2176x3840P30").toStdString(),
            "4k30_not_support_audio_near_mode, switch_liveborad_mode");
  EXPECT_EQ(camera->audioCaptureMode(), 2);
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu2, 20).empty());
  EXPECT_EQ(camera->SyncAudioModeForVerticalFormat("1920x1080P30").toStdString(),
            "res_change_detected, switch_far_mode");
  EXPECT_EQ(camera->audioCaptureMode(), 1);
  EXPECT_TRUE(camera->SyncAudioModeForVerticalFormat("1920x1080P30").isEmpty());
}

// A camera already in the mode the vertical 4K format needs is left alone.
TEST_F(CameraSettingsTest, VerticalFormatLeavesAModeAlreadyInPlace) {
  struct Case {
    uint16_t pid;
    const char* firmware;
    std::function<void(CameraCorv&)> prepare;
  };
  const Case cases[] = {
      {0x4C04, "v3.3.0.8_build1", [](CameraCorv& c) { c.setAudioCaptureMode(2, true); }},
      {0x4C06, "v0.3.5.8_build1", [](CameraCorv& c) { c.setAudioDirectionMode(3, true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    auto camera = Open(c.pid, c.firmware);
    c.prepare(*camera);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    const int capture = camera->audioCaptureMode();
    const int direction = camera->audioDirectionMode();
    QSignalSpy cancel(camera.get(), &CameraCorv::presetSceneCancelSelected);
    EXPECT_TRUE(camera->SyncAudioModeForVerticalFormat("2176x3840P30").isEmpty());
    EXPECT_EQ(camera->audioCaptureMode(), capture);
    EXPECT_EQ(camera->audioDirectionMode(), direction);
    EXPECT_EQ(cancel.count(), 0);
    camera.reset();
    bus_->Detach(cam_);
  }
}

// Leaving the vertical 4K format reads the mode back from the camera. A read
// that fails is no mode: the forced mode stays, nothing is announced, and
// the next format change reads again; a camera that really is in mode 0 is
// taken at its word.
TEST_F(CameraSettingsTest, FailedAudioModeReadBackKeepsTheForcedMode) {
  struct Case {
    const char* name;
    uint16_t pid;
    const char* firmware;
    uint8_t selector;
    int forced;
  };
  const Case cases[] = {
      {"capture mode", 0x4C04, "v3.3.0.8_build1", 20, 2},
      {"direction mode", 0x4C06, "v0.3.5.8_build1", 31, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto camera = Open(c.pid, c.firmware, std::string("VY2A00AM0") + std::to_string(c.selector % 10));
    auto mode = [&] { return c.selector == 20 ? camera->audioCaptureMode() : camera->audioDirectionMode(); };
    ASSERT_FALSE(camera->SyncAudioModeForVerticalFormat("2176x3840P30").isEmpty());
    ASSERT_EQ(mode(), c.forced);
    cam_->SetControlBytes(sim::Unit::kXu2, c.selector, {0});
    QSignalSpy capture(camera.get(), &CameraCorv::audioCaptureModeChanged);
    QSignalSpy direction(camera.get(), &CameraCorv::audioDirectionModeChanged);
    cam_->InjectFault(Failing(sim::Unit::kXu2, c.selector, sim::kGetCur, -1));
    EXPECT_TRUE(camera->SyncAudioModeForVerticalFormat("1920x1080P30").isEmpty());
    EXPECT_EQ(mode(), c.forced) << "a failed read was taken for mode 0";
    EXPECT_EQ(capture.count() + direction.count(), 0);
    cam_->ClearFaults();
    EXPECT_FALSE(camera->SyncAudioModeForVerticalFormat("1920x1080P30").isEmpty()) << "the return went unannounced";
    EXPECT_EQ(mode(), 0);
    EXPECT_TRUE(camera->SyncAudioModeForVerticalFormat("1920x1080P30").isEmpty());
  }
}

// A change shows at once; when the camera refuses the latest change of a
// setting, the value the camera holds comes back with the change signal.
// An earlier refused change is settled by the later one's answer.
TEST_F(CameraSettingsTest, RefusedChangesPutTheCameraValueBack) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  const auto le16 = [](const std::vector<uint8_t>& b) { return b.at(0) | (b.at(1) << 8); };
  ASSERT_GE(camera->isoList().size(), 8);
  struct Setting {
    const char* name;
    sim::Unit unit;
    uint8_t selector;
    std::function<double()> shown;
    std::function<void(double)> set;
    const char* signal;
    // The setting as the camera holds it, from its control's bytes.
    std::function<int(const std::vector<uint8_t>&)> held;
    // The value each round starts from, then two values to set, each with
    // what the camera then holds.
    double start;
    double values[2];
    int held_for[2];
    // Switching it off is announced once the camera's value that comes with
    // it has been read, not at once; a refused switch-off never is.
    bool off_announced_later = false;
  };
  const Setting settings[] = {
      {"mirror", sim::Unit::kXu1, 27, [&] { return camera->mirrorChecked() ? 1.0 : 0.0; },
       [&](double v) { camera->setMirrorChecked(v != 0); }, SIGNAL(mirrorCheckedChanged()),
       [](const std::vector<uint8_t>& b) { return (b.at(0) >> 3) & 1; }, 0, {1, 0}, {1, 0}},
      {"vertical flip", sim::Unit::kXu1, 27, [&] { return camera->verticallyMirrorChecked() ? 1.0 : 0.0; },
       [&](double v) { camera->setVerticallyMirrorChecked(v != 0); }, SIGNAL(verticallyMirrorCheckedChanged()),
       [](const std::vector<uint8_t>& b) { return (b.at(1) >> 4) & 1; }, 0, {1, 0}, {1, 0}},
      // The camera's range is -64..64.
      {"brightness", sim::Unit::kProcessing, 0x02, [&] { return camera->brightness(); },
       [&](double v) { camera->setBrightness(v, false, false); }, SIGNAL(brightnessChanged()),
       [](const std::vector<uint8_t>& b) { return static_cast<int>(static_cast<int16_t>(b.at(0) | (b.at(1) << 8))); },
       0.5, {0.25, 0.75}, {-32, 32}},
      {"ISO", sim::Unit::kXu1, 25, [&] { return static_cast<double>(camera->iso()); },
       [&](double v) { camera->setIso(static_cast<int>(v), false, false); }, SIGNAL(isoChanged()), le16, 5, {6, 7},
       {camera->isoList().value(6), camera->isoList().value(7)}},
      {"white balance", sim::Unit::kProcessing, 0x0A, [&] { return static_cast<double>(camera->whiteBalance()); },
       [&](double v) { camera->setWhiteBalance(static_cast<int>(v), false, false); }, SIGNAL(whiteBalanceChanged()),
       le16, 5000, {4000, 6000}, {4000, 6000}},
      {"automatic white balance", sim::Unit::kProcessing, 0x0B,
       [&] { return camera->autoWhiteBalance() ? 1.0 : 0.0; },
       [&](double v) { camera->setAutoWhiteBalance(v != 0, false, false); }, SIGNAL(autoWhiteBalanceChanged()),
       [](const std::vector<uint8_t>& b) { return static_cast<int>(b.at(0)); }, 1, {0, 1}, {0, 1}, true},
  };
  struct Scenario {
    const char* name;
    int changes;
    int refused;  // which change the camera refuses
    int shows;    // index into the values, -1 for the value before
    int emitted;
  };
  const Scenario scenarios[] = {
      {"one change, refused", 1, 0, -1, 2},
      {"refused, then taken", 2, 0, 1, 2},
      {"taken, then refused", 2, 1, 0, 3},
  };
  for (const auto& setting : settings) {
    for (const auto& scenario : scenarios) {
      SCOPED_TRACE(std::string(setting.name) + ": " + scenario.name);
      setting.set(setting.start);
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      const double before = setting.shown();
      ASSERT_EQ(before, setting.start);
      const int held_before = setting.held(cam_->ControlBytes(setting.unit, setting.selector));
      const double* sequence = setting.values;
      const int* held_for = setting.held_for;
      sim::Fault refuse;
      refuse.unit = static_cast<int>(setting.unit);
      refuse.selector = setting.selector;
      refuse.request = sim::kSetCur;
      refuse.skip = scenario.refused;
      cam_->InjectFault(refuse);
      QSignalSpy spy(camera.get(), setting.signal);
      int announced = 0;
      for (int i = 0; i < scenario.changes; ++i) {
        setting.set(sequence[i]);
        EXPECT_EQ(setting.shown(), sequence[i]) << "change " << i << " did not show at once";
        announced += setting.off_announced_later && sequence[i] == 0 ? 0 : 1;
      }
      EXPECT_EQ(spy.count(), announced);
      const bool refused_off = setting.off_announced_later && sequence[scenario.refused] == 0;
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      cam_->ClearFaults();
      const double shown = scenario.shows < 0 ? before : sequence[scenario.shows];
      const int held = scenario.shows < 0 ? held_before : held_for[scenario.shows];
      EXPECT_EQ(setting.shown(), shown);
      EXPECT_EQ(setting.held(cam_->ControlBytes(setting.unit, setting.selector)), held);
      EXPECT_EQ(spy.count(), scenario.emitted - (refused_off ? 1 : 0));
    }
  }
}

// An audio mode changed on the camera that cannot be read back is no mode:
// the shown one stays, unannounced, and the rest of the report is handled.
TEST_F(CameraSettingsTest, FailedAudioModeReadOfAChangeReportKeepsTheShownMode) {
  struct Case {
    const char* name;
    uint16_t pid;
    const char* firmware;
    uint8_t selector;
    int bit;
  };
  const Case cases[] = {
      {"capture mode, audio flag", 0x4C04, "v3.3.0.8_build1", 20, 16},
      {"capture mode, capture flag", 0x4C04, "v3.3.0.8_build1", 20, 30},
      {"direction mode", 0x4C06, "v0.3.5.8_build1", 31, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto camera = Open(c.pid, c.firmware, std::string("VY2A00AR") + std::to_string(c.bit));
    auto mode = [&] { return c.selector == 20 ? camera->audioCaptureMode() : camera->audioDirectionMode(); };
    camera->HandleDataChanged(Report({}).value_changed);  // the first report is skipped
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    cam_->SetControlBytes(sim::Unit::kXu2, c.selector, {2});
    camera->HandleDataChanged(Report({c.bit}).value_changed);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    ASSERT_EQ(mode(), 2);
    cam_->SetControlBytes(sim::Unit::kXu2, c.selector, {0});
    auto functions = cam_->ControlBytes(sim::Unit::kXu1, 27);
    functions[0] = static_cast<uint8_t>(functions[0] ^ (1 << 3));
    cam_->SetControlBytes(sim::Unit::kXu1, 27, functions);
    const bool mirror = !camera->mirrorChecked();
    cam_->InjectFault(Failing(sim::Unit::kXu2, c.selector, sim::kGetCur, -1));
    QSignalSpy capture(camera.get(), &CameraCorv::audioCaptureModeChanged);
    QSignalSpy direction(camera.get(), &CameraCorv::audioDirectionModeChanged);
    camera->HandleDataChanged(Report({c.bit, 9}).value_changed);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_EQ(mode(), 2) << "a failed read was taken for mode 0";
    EXPECT_EQ(capture.count() + direction.count(), 0);
    EXPECT_EQ(camera->mirrorChecked(), mirror);
    cam_->ClearFaults();
    camera->HandleDataChanged(Report({c.bit}).value_changed);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_EQ(mode(), 0);
    EXPECT_EQ(capture.count() + direction.count(), 1);
  }
}

TEST_F(CameraSettingsTest, ResetDependsOnModelAndFirmware) {
  struct Case {
    const char* firmware;
    bool full_sequence;
  } cases[] = {{"v2.5.6.8_build6", true}, {"v2.5.6.9_build6", true}, {"v2.5.6.8_build7", false}};
  int virtual_resets = 0;
  QString reset_serial;
  CameraCorv::SetVirtualCameraHooks(nullptr, [&](const QString&, const QString& serial) {
    ++virtual_resets;
    reset_serial = serial;
  });
  for (const Case& c : cases) {
    auto camera = Open(0x4C04, c.firmware);
    QSignalSpy infos(camera.get(), &CameraCorv::presetSceneInfosChanged);
    virtual_resets = 0;
    camera->resetCameraSettings();
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_EQ(virtual_resets, 1) << c.firmware;
    EXPECT_EQ(reset_serial, "VY2A00EF56");
    const auto restore = Sets(cam_, sim::Unit::kXu2, 12);
    const auto factory = Sets(cam_, sim::Unit::kXu1, 14);
    if (c.full_sequence) {
      ASSERT_EQ(restore.size(), 2u) << c.firmware;
      EXPECT_EQ(restore.front(), std::vector<uint8_t>{1});
      EXPECT_EQ(restore.back(), std::vector<uint8_t>{0});
      EXPECT_TRUE(factory.empty());
    } else {
      EXPECT_TRUE(restore.empty()) << c.firmware;
      ASSERT_EQ(factory.size(), 1u);
      EXPECT_EQ(factory[0], std::vector<uint8_t>{0x81});
    }
    EXPECT_EQ(infos.count(), 1);
    // Once the reset is over, changes are reported again.
    const int reports = EventCount("ReportAdjustCameraEvent");
    camera->setVerticallyMirrorChecked(!camera->verticallyMirrorChecked());
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_EQ(EventCount("ReportAdjustCameraEvent"), reports + 1) << c.firmware;
    camera.reset();
    bus_->Detach(cam_);
  }
  CameraCorv::SetVirtualCameraHooks(nullptr, nullptr);
}

// What a reset leaves on the camera, by model: an older QTR2 (PTZ or host
// unit) gets its settings one by one between the two restore commands, with
// the gimbal record zeroed, and ends in auto tracking (PTZ) or the normal
// mode (host); a first-generation camera gets its own shorter sequence.
TEST_F(CameraSettingsTest, ResetSequencesLeaveTheCameraInItsDefaults) {
  struct Case {
    const char* name;
    uint16_t pid;
    const char* firmware;
    bool qtr2_sequence;
    int last_mode;  // the video mode the reset ends in; -1: none sent
  };
  const Case cases[] = {
      {"QTR2 PTZ unit", 0x4C04, "v2.5.6.8_build6", true, kVideoModeTracking},
      {"QTR2 host unit", 0x4C03, "v2.5.6.8_build6", true, kVideoModeNormal},
      {"first generation", 0x4C01, "v0.2.19.0_build1", false, -1},
  };
  const auto int32_at = [](const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int32_t>(b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
                                (static_cast<uint32_t>(b.at(at + 3)) << 24));
  };
  const auto function_bit = [this](int bit) {
    const auto b = cam_->ControlBytes(sim::Unit::kXu1, 27);
    return ((b.at(0) | (b.at(1) << 8)) >> bit) & 1;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto camera = Open(c.pid, c.firmware, std::string("VY2A00RS") + std::to_string(c.pid & 0xF));
    // Away from every default the reset restores.
    camera->setTrackingSpeed(2);
    camera->setAntiFlash(1);
    camera->setCompositionTypeImp(0, true);
    camera->setHdrChecked(true);
    if (c.qtr2_sequence) {
      camera->setAudioCaptureMode(0, true);
      camera->setUltiPrivacyModeChecked(true);
      camera->setVerticallyMirrorChecked(true);
      camera->setDefaultTrackMode(1);
      camera->setPitch(30, "slider");
    }
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    ASSERT_TRUE(camera->hdrChecked());
    ASSERT_EQ(camera->trackingSpeed(), 2);
    ASSERT_EQ(camera->antiFlash(), 1);
    ASSERT_EQ(camera->compositionType(), 0);
    if (c.qtr2_sequence) {
      ASSERT_EQ(camera->audioCaptureMode(), 0);
      ASSERT_EQ(camera->defaultTrackMode(), 1);
      ASSERT_DOUBLE_EQ(camera->pitch(), 30);
    }
    cam_->ClearTranscript();
    camera->resetCameraSettings();
    ASSERT_TRUE(DeviceRequestsSettled(*camera));

    EXPECT_FALSE(camera->hdrChecked());
    EXPECT_EQ(function_bit(2), 0);
    EXPECT_EQ(camera->trackingSpeed(), 1);
    EXPECT_EQ(camera->antiFlash(), 0);
    EXPECT_EQ(camera->compositionType(), 1);
    if (!c.qtr2_sequence) {
      EXPECT_TRUE(Sets(cam_, sim::Unit::kXu2, 12).empty());
      camera.reset();
      bus_->Detach(cam_);
      continue;
    }
    EXPECT_EQ(camera->audioCaptureMode(), 1);
    EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 20).back(), std::vector<uint8_t>{1});
    EXPECT_FALSE(camera->ultiPrivacyModeChecked());
    EXPECT_FALSE(camera->verticallyMirrorChecked());
    EXPECT_EQ(function_bit(11), 0);
    EXPECT_EQ(function_bit(12), 0);
    EXPECT_DOUBLE_EQ(camera->pitch(), 45);
    // The restore commands frame the settings the reset sends.
    std::vector<sim::TranscriptEntry> sets;
    for (const auto& t : cam_->Transcript()) {
      if (t.request == sim::kSetCur && t.result == 0) sets.push_back(t);
    }
    ASSERT_FALSE(sets.empty());
    EXPECT_TRUE(sets.front().unit == sim::Unit::kXu2 && sets.front().selector == 12 &&
                sets.front().data == std::vector<uint8_t>{1});
    size_t restored = sets.size();
    for (size_t i = 0; i < sets.size(); ++i) {
      if (sets[i].unit == sim::Unit::kXu2 && sets[i].selector == 12 && sets[i].data == std::vector<uint8_t>{0}) {
        restored = i;
      }
    }
    ASSERT_LT(restored, sets.size());
    for (size_t i = restored + 1; i < sets.size(); ++i) {
      const bool setting = (sets[i].unit == sim::Unit::kXu2 &&
                            (sets[i].selector == 15 || sets[i].selector == 20 || sets[i].selector == 26)) ||
                           (sets[i].unit == sim::Unit::kXu1 && sets[i].selector == 27);
      EXPECT_FALSE(setting) << "selector " << int(sets[i].selector) << " after the closing restore";
    }
    // The gimbal record of the normal mode: angles 0, zoom 100, desk pitch -450.
    const auto modes = Sets(cam_, sim::Unit::kXu1, 2);
    ASSERT_GE(modes.size(), 2u);
    const auto& zeroed = modes.front();
    EXPECT_EQ(zeroed.at(0), kVideoModeNormal);
    if (c.pid == 0x4C03) {
      EXPECT_EQ(zeroed.at(38) | (zeroed.at(39) << 8), 0xFFFF) << "host position x";
      EXPECT_EQ(zeroed.at(40) | (zeroed.at(41) << 8), 0xFFFF) << "host position y";
    } else {
      EXPECT_EQ(int32_at(zeroed, 38), 0) << "yaw";
    }
    EXPECT_EQ(int32_at(zeroed, 42), 0) << "pitch";
    EXPECT_EQ(int32_at(zeroed, 46), 0) << "roll";
    EXPECT_EQ(static_cast<int16_t>(zeroed.at(50) | (zeroed.at(51) << 8)), 100) << "zoom";
    EXPECT_EQ(modes.back().at(0), c.last_mode);
    if (c.last_mode == kVideoModeTracking) {
      EXPECT_EQ(camera->defaultTrackMode(), 0);
      EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 26).back(), std::vector<uint8_t>{0});
    } else {
      EXPECT_EQ(camera->defaultTrackMode(), 1);
      EXPECT_TRUE(Sets(cam_, sim::Unit::kXu2, 26).empty());
    }
    camera.reset();
    bus_->Detach(cam_);
  }
}

TEST_F(CameraSettingsTest, FilterIsSentAndReported) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  QSignalSpy cancel(camera.get(), &CameraCorv::presetSceneCancelSelected);
  EXPECT_FALSE(camera->setFilterMode(-1, false));
  EXPECT_EQ(EventCount("ReportSwitchFilterEvent"), 0);
  EXPECT_TRUE(camera->setFilterMode(3, false));
  EXPECT_EQ(camera->filterMode(), 3);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 22).back(), std::vector<uint8_t>{3});
  EXPECT_EQ(camera->filterMode(), 3);
  EXPECT_EQ(EventCount("ReportFinishFilterEvent"), 1);
  EXPECT_EQ(cancel.count(), 1);
  EXPECT_TRUE(camera->setFilterMode(3, true));
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 22).size(), 2u);
  EXPECT_EQ(EventCount("ReportSwitchFilterEvent"), 2);
  EXPECT_EQ(EventCount("ReportFinishFilterEvent"), 1);
}

TEST_F(CameraSettingsTest, TemplatesCoverSlotsOneToSeven) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  // Slots 0, 1 and 8 marked used: only slot 1 is a template slot.
  cam_->SetControlBytes(sim::Unit::kXu2, 4, {0x01, 1, 0x03, 0x01, 0, 0, 0, 0, 0, 0, 0});
  camera->InitTemplate();
  const auto names = camera->GetTemplateInfos();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names.begin()->first, 1);
  EXPECT_EQ(camera->GetCurTemplateId(), 1);
  cam_->ClearTranscript();
  EXPECT_FALSE(camera->useImageTemplate(200));
  EXPECT_FALSE(camera->useImageTemplate(-1));
  EXPECT_EQ(Requests(cam_, sim::Unit::kXu2, 4, sim::kSetCur), 0);
  QSignalSpy brightness(camera.get(), &CameraCorv::brightnessChanged);
  EXPECT_TRUE(camera->useImageTemplate(1));
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  const auto sets = Sets(cam_, sim::Unit::kXu2, 4);
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.back().at(1), 1);
  EXPECT_EQ(sets.back().at(10), 2);
  EXPECT_TRUE(WaitUntil([&] { return brightness.count() == 1; }));
  camera->ClearTemplate();
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_TRUE(camera->GetTemplateInfos().empty());
}

// A slot the camera applied whose record then cannot be read back: the
// request still succeeds and the copy of the record stays as it was.
TEST_F(CameraSettingsTest, AnAppliedTemplateWhoseRecordCannotBeReadKeepsTheRecord) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  cam_->SetControlBytes(sim::Unit::kXu2, 4, {0x01, 1, 0x06, 0, 0, 0, 0, 0, 0, 0, 0});
  camera->InitTemplate();
  ASSERT_EQ(camera->GetCurTemplateId(), 1);
  // The apply reads the record once before it sends the slot; the read
  // after it fails.
  sim::Fault fault = Failing(sim::Unit::kXu2, 4, sim::kGetCur);
  fault.skip = 1;
  cam_->InjectFault(fault);
  bool answered = false;
  bool applied = false;
  camera->RequestImageTemplate(2, camera.get(), [&](bool ok) {
    answered = true;
    applied = ok;
  });
  ASSERT_TRUE(WaitUntil([&] { return answered; }));
  EXPECT_TRUE(applied);
  ASSERT_FALSE(Sets(cam_, sim::Unit::kXu2, 4).empty());
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 4).back().at(1), 2);
  EXPECT_EQ(camera->GetCurTemplateId(), 1);
}

// Names are read for the used template slots 1 to 7 only; a name that cannot
// be read lists its slot with an empty name; a record that cannot be read
// keeps what was known. Clearing deletes exactly those slots on the camera.
TEST_F(CameraSettingsTest, TemplateSlotsOneToSevenAreNamedAndCleared) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  uvc::UVCCameraExtendController probe(InfoOf(cam_));
  ASSERT_TRUE(probe.SetImageTemplateName(2, "2 Lecture"));
  ASSERT_TRUE(probe.SetImageTemplateName(3, "3 Desk"));
  ASSERT_TRUE(probe.SetImageTemplateName(8, "8 Beyond"));
  const uint64_t used = 1ull | 1ull << 2 | 1ull << 3 | 1ull << 8 | 1ull << 63;
  std::vector<uint8_t> record(11, 0);
  record[0] = 0x01;
  record[1] = 2;
  for (int i = 0; i < 8; ++i) record[2 + i] = static_cast<uint8_t>((used >> (8 * i)) & 0xFF);
  cam_->SetControlBytes(sim::Unit::kXu2, 4, record);
  using Names = std::map<int, QString>;
  camera->InitTemplate();
  EXPECT_EQ(camera->GetTemplateInfos(), (Names{{2, "2 Lecture"}, {3, "3 Desk"}}));
  EXPECT_EQ(camera->GetCurTemplateId(), 2);
  cam_->InjectFault(Failing(sim::Unit::kXu2, 5, sim::kGetCur, 2));
  camera->InitTemplate();
  EXPECT_EQ(camera->GetTemplateInfos(), (Names{{2, ""}, {3, ""}}));
  camera->SetTemplateInfo(3, "3 Desk");
  cam_->InjectFault(Failing(sim::Unit::kXu2, 4, sim::kGetCur));
  camera->InitTemplate();
  EXPECT_EQ(camera->GetTemplateInfos(), (Names{{2, ""}, {3, "3 Desk"}}));
  cam_->ClearTranscript();
  camera->ClearTemplate();
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_TRUE(camera->GetTemplateInfos().empty());
  const auto sets = Sets(cam_, sim::Unit::kXu2, 4);
  ASSERT_EQ(sets.size(), 2u);
  for (const auto& s : sets) EXPECT_EQ(s.at(10), 0) << "a deletion";
  ImageTemplateInfo after;
  ASSERT_TRUE(probe.GetImageTemplateInfo(after));
  EXPECT_EQ(after.slot_mask, 1ull | 1ull << 8 | 1ull << 63);
}

// A filter the camera refuses leaves the one it took before; the reset's
// filter 0 goes out and is reported as switched off, without the finish event.
TEST_F(CameraSettingsTest, RefusedFilterKeepsTheCamerasFilter) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  ASSERT_TRUE(camera->setFilterMode(3, false));
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  cam_->InjectFault(Failing(sim::Unit::kXu2, 22, sim::kSetCur));
  camera->setFilterMode(5, false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(camera->filterMode(), 3);
  EXPECT_EQ(EventCount("ReportFinishFilterEvent"), 1);
  QSignalSpy cancel(camera.get(), &CameraCorv::presetSceneCancelSelected);
  EXPECT_TRUE(camera->setFilterMode(0, true));
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 22).back(), std::vector<uint8_t>{0});
  EXPECT_EQ(camera->filterMode(), 0);
  EXPECT_EQ(EventArgs("ReportSwitchFilterEvent").back(), (QVariantList{0, false}));
  EXPECT_EQ(EventCount("ReportFinishFilterEvent"), 1);
  EXPECT_EQ(cancel.count(), 0);
}

// A filter chosen off the camera object's thread (the remote-control
// server's) goes to the camera from the caller's thread and is kept and
// reported there.
TEST_F(CameraSettingsTest, FilterChosenOffTheCameraThreadIsSentByTheCaller) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  QSignalSpy changed(camera.get(), &CameraCorv::filterModeChanged);
  QSignalSpy cancel(camera.get(), &CameraCorv::presetSceneCancelSelected);
  auto offThread = [&](int mode, bool preset) {
    bool taken = false;
    std::thread caller([&] { taken = camera->setFilterMode(mode, preset); });
    caller.join();
    return taken;
  };
  EXPECT_TRUE(offThread(4, false));
  EXPECT_EQ(camera->filterMode(), 4);
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 22).back(), std::vector<uint8_t>{4});
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(cancel.count(), 1);
  EXPECT_EQ(EventArgs("ReportSwitchFilterEvent").back(), (QVariantList{4, true}));
  EXPECT_EQ(EventArgs("ReportFinishFilterEvent").back(), (QVariantList{4, true}));

  EXPECT_TRUE(offThread(6, true));
  EXPECT_EQ(camera->filterMode(), 6);
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(cancel.count(), 1);
  EXPECT_EQ(EventCount("ReportSwitchFilterEvent"), 2);
  EXPECT_EQ(EventCount("ReportFinishFilterEvent"), 1);

  cam_->InjectFault(Failing(sim::Unit::kXu2, 22, sim::kSetCur));
  EXPECT_FALSE(offThread(2, false));
  EXPECT_EQ(camera->filterMode(), 6);
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(cancel.count(), 1);
  EXPECT_EQ(EventCount("ReportSwitchFilterEvent"), 3) << "reported before the request";
  EXPECT_EQ(EventCount("ReportFinishFilterEvent"), 1);
}

// One template deleted off the camera object's thread: the answer says
// whether the camera deleted it; the record kept is the one read after the
// deletion, or the one read before when that read or the deletion fails; the
// name goes only with a deletion.
TEST_F(CameraSettingsTest, RemovingOneTemplateKeepsTheRecordOfItsLastGoodRead) {
  struct Case {
    const char* name;
    int request;  // the failing request on the template record, -1: none
    int skip;     // matching requests that pass first
    bool removed;
    int current;  // the current slot id kept: 10 + the count of the read it came from, -1 as before
    bool name_kept;
    const char* error;
  } cases[] = {
      {"deleted", -1, 0, true, 13, false, nullptr},
      {"read after the deletion fails", sim::kGetCur, 2, true, 11, false, nullptr},
      {"deletion refused", sim::kSetCur, 0, false, 11, true, "Del image template info error!"},
      {"first read fails", sim::kGetCur, 0, false, -1, true, "get image template info error!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto camera = Open(0x4C04, "v3.3.0.8_build1");
    camera->SetTemplateInfo(3, "3 Desk");
    camera->SetTemplateInfo(5, "5 Hall");
    const int before = camera->GetCurTemplateId();
    // Every read of the record names a new current slot: 11, 12, 13...
    auto reads = std::make_shared<std::atomic<int>>(0);
    cam_->SetReplyFunction(sim::Unit::kXu2, 4, [reads] {
      const uint64_t used = 1ull << 3 | 1ull << 5;
      std::vector<uint8_t> record(11, 0);
      record[1] = static_cast<uint8_t>(10 + ++*reads);
      for (int i = 0; i < 8; ++i) record[2 + i] = static_cast<uint8_t>(used >> (8 * i));
      return record;
    });
    if (c.request >= 0) {
      sim::Fault fault;
      fault.unit = static_cast<int>(sim::Unit::kXu2);
      fault.selector = 4;
      fault.request = c.request;
      fault.skip = c.skip;
      fault.count = 1;
      cam_->InjectFault(fault);
    }
    cam_->ClearTranscript();
    const crv::testing::LogCapture log;
    bool removed = !c.removed;
    std::thread caller([&] { removed = camera->removeImageTemplate(3); });
    caller.join();
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(camera->GetCurTemplateId(), c.current >= 0 ? c.current : before);
    EXPECT_EQ(camera->GetTemplateInfos().count(3), c.name_kept ? 1u : 0u);
    EXPECT_EQ(camera->GetTemplateInfos().count(5), 1u);
    if (c.error != nullptr) {
      EXPECT_TRUE(log.ContainsError(c.error)) << log.Text();
    } else {
      EXPECT_FALSE(log.Contains("template info error")) << log.Text();
    }
    const auto sets = Sets(cam_, sim::Unit::kXu2, 4);
    if (c.removed) {
      ASSERT_EQ(sets.size(), 1u);
      uint64_t mask = 0;
      for (int i = 0; i < 8; ++i) mask |= uint64_t(sets[0].at(2 + i)) << (8 * i);
      EXPECT_EQ(mask, 1ull << 5) << "slot 3 cleared, slot 5 kept";
      EXPECT_EQ(sets[0].at(10), 0) << "a deletion";
    }
  }
}

// From the interface thread the deletion goes to the camera behind the
// requests before it; a slot without a name here is deleted all the same.
TEST_F(CameraSettingsTest, RemovingATemplateWithoutANameStillDeletesIt) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  std::vector<uint8_t> record(11, 0);
  record[2] = 1u << 2 | 1u << 4;
  cam_->SetControlBytes(sim::Unit::kXu2, 4, record);
  camera->SetTemplateInfo(4, "4 Stage");
  cam_->ClearTranscript();
  EXPECT_TRUE(camera->removeImageTemplate(2));
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  const auto sets = Sets(cam_, sim::Unit::kXu2, 4);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].at(2), 1u << 4);
  EXPECT_EQ(sets[0].at(10), 0);
  EXPECT_EQ(camera->GetTemplateInfos().count(2), 0u);
  EXPECT_EQ(camera->GetTemplateInfos().count(4), 1u);
}

// Clearing deletes the used slots 1 to 7 one by one, logs each, also one
// whose deletion failed, and forgets every name; from either thread.
TEST_F(CameraSettingsTest, ClearingTemplatesDeletesEachUsedSlotFromEitherThread) {
  for (const bool off_thread : {true, false}) {
    SCOPED_TRACE(off_thread ? "off the camera thread" : "on the camera thread");
    auto camera = Open(0x4C04, "v3.3.0.8_build1");
    const uint64_t used = 1ull | 1ull << 2 | 1ull << 3 | 1ull << 8 | 1ull << 63;
    std::vector<uint8_t> record(11, 0);
    record[1] = 3;
    for (int i = 0; i < 8; ++i) record[2 + i] = static_cast<uint8_t>(used >> (8 * i));
    cam_->SetControlBytes(sim::Unit::kXu2, 4, record);
    camera->SetTemplateInfo(2, "2 Lecture");
    camera->SetTemplateInfo(6, "6 Gone");
    cam_->InjectFault(Failing(sim::Unit::kXu2, 4, sim::kSetCur));
    cam_->ClearTranscript();
    const crv::testing::LogCapture log;
    if (off_thread) {
      std::thread caller([&] { camera->ClearTemplate(); });
      caller.join();
    } else {
      camera->ClearTemplate();
    }
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_TRUE(camera->GetTemplateInfos().empty());
    EXPECT_TRUE(log.Contains("remove image template, id: 2")) << log.Text();
    EXPECT_TRUE(log.Contains("remove image template, id: 3")) << log.Text();
    EXPECT_FALSE(log.Contains("remove image template, id: 1")) << log.Text();
    EXPECT_FALSE(log.Contains("remove image template, id: 8")) << log.Text();
    EXPECT_EQ(Requests(cam_, sim::Unit::kXu2, 4, sim::kSetCur), 2) << "slots 2 and 3";
    const auto after = cam_->ControlBytes(sim::Unit::kXu2, 4);
    uint64_t mask = 0;
    for (int i = 0; i < 8; ++i) mask |= uint64_t(after.at(2 + i)) << (8 * i);
    EXPECT_EQ(mask, used & ~(1ull << 3)) << "slot 2's deletion failed";
    EXPECT_EQ(camera->GetCurTemplateId(), 3);
  }
}

// With no used template slot nothing is deleted, and the record just read is
// kept; a record that cannot be read stops the clearing before anything.
TEST_F(CameraSettingsTest, ClearingWithoutTemplatesKeepsTheRecordJustRead) {
  for (const bool off_thread : {true, false}) {
    SCOPED_TRACE(off_thread ? "off the camera thread" : "on the camera thread");
    auto camera = Open(0x4C04, "v3.3.0.8_build1");
    auto clear = [&] {
      if (off_thread) {
        std::thread caller([&] { camera->ClearTemplate(); });
        caller.join();
      } else {
        camera->ClearTemplate();
      }
      return DeviceRequestsSettled(*camera);
    };
    std::vector<uint8_t> record(11, 0);
    record[1] = 6;
    record[2] = 1;     // slot 0 only
    record[3] = 0x01;  // slot 8
    cam_->SetControlBytes(sim::Unit::kXu2, 4, record);
    camera->SetTemplateInfo(6, "6 Hall");
    cam_->InjectFault(Failing(sim::Unit::kXu2, 4, sim::kGetCur));
    const int before = camera->GetCurTemplateId();
    {
      const crv::testing::LogCapture log;
      ASSERT_TRUE(clear());
      EXPECT_TRUE(log.ContainsError("get image template info error!")) << log.Text();
    }
    EXPECT_EQ(camera->GetTemplateInfos().count(6), 1u) << "names stay when the record cannot be read";
    EXPECT_EQ(camera->GetCurTemplateId(), before);
    cam_->ClearTranscript();
    ASSERT_TRUE(clear());
    EXPECT_EQ(Requests(cam_, sim::Unit::kXu2, 4, sim::kSetCur), 0);
    EXPECT_TRUE(camera->GetTemplateInfos().empty());
    EXPECT_EQ(camera->GetCurTemplateId(), 6);
  }
}

// Applying a slot keeps the record read after it, which names the applied
// slot; from the remote-control server's thread the answer is the camera's.
TEST_F(CameraSettingsTest, AppliedTemplateBecomesTheCurrentSlot) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  std::vector<uint8_t> record(11, 0);
  record[1] = 1;
  record[2] = 1u << 1 | 1u << 3 | 1u << 4;
  cam_->SetControlBytes(sim::Unit::kXu2, 4, record);
  EXPECT_TRUE(camera->useImageTemplate(3));
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(camera->GetCurTemplateId(), 3);

  bool applied = false;
  std::thread caller([&] { applied = camera->useImageTemplate(4); });
  caller.join();
  EXPECT_TRUE(applied);
  EXPECT_EQ(camera->GetCurTemplateId(), 4);
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 4).back().at(10), 2) << "an apply";

  // A record that cannot be read after the apply leaves the one kept before.
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu2);
  fault.selector = 4;
  fault.request = sim::kGetCur;
  fault.skip = 1;
  fault.count = 1;
  cam_->InjectFault(fault);
  std::thread again([&] { applied = camera->useImageTemplate(1); });
  again.join();
  EXPECT_TRUE(applied);
  EXPECT_EQ(camera->GetCurTemplateId(), 4);

  fault.request = sim::kSetCur;
  fault.skip = 0;
  cam_->InjectFault(fault);
  const crv::testing::LogCapture log;
  std::thread refused([&] { applied = camera->useImageTemplate(3); });
  refused.join();
  EXPECT_FALSE(applied);
  EXPECT_TRUE(log.ContainsError("set image template info error!")) << log.Text();
  EXPECT_EQ(camera->GetCurTemplateId(), 4);
}

// A filter asked for with an answer: the answer is the camera's, the switch
// is reported either way, and a refused filter is not taken.
TEST_F(CameraSettingsTest, RequestedFilterAnswersWithTheCamerasVerdict) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  QObject context;
  std::vector<bool> answers;
  camera->RequestFilterMode(3, false, &context, [&](bool taken) { answers.push_back(taken); });
  ASSERT_TRUE(WaitUntil([&] { return answers.size() == 1; }));
  EXPECT_TRUE(answers[0]);
  EXPECT_EQ(camera->filterMode(), 3);
  EXPECT_EQ(EventArgs("ReportSwitchFilterEvent").back(), (QVariantList{3, true}));
  EXPECT_EQ(EventCount("ReportFinishFilterEvent"), 1);
  cam_->InjectFault(Failing(sim::Unit::kXu2, 22, sim::kSetCur));
  camera->RequestFilterMode(5, false, &context, [&](bool taken) { answers.push_back(taken); });
  ASSERT_TRUE(WaitUntil([&] { return answers.size() == 2; }));
  EXPECT_FALSE(answers[1]);
  EXPECT_EQ(camera->filterMode(), 3);
  EXPECT_EQ(EventCount("ReportSwitchFilterEvent"), 2);
  EXPECT_EQ(EventCount("ReportFinishFilterEvent"), 1);
  camera->RequestFilterMode(-1, false, &context, [&](bool taken) { answers.push_back(taken); });
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_FALSE(answers[2]);
  EXPECT_EQ(EventCount("ReportSwitchFilterEvent"), 2);
}

// The current slot id travels as a signed byte: 0xFF reads as -1.
TEST_F(CameraSettingsTest, CurrentSlotIdIsASignedByte) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1");
  cam_->SetControlBytes(sim::Unit::kXu2, 4, {0x01, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  camera->InitTemplate();
  EXPECT_EQ(camera->GetCurTemplateId(), -1);
  EXPECT_TRUE(camera->GetTemplateInfos().empty());
  cam_->SetControlBytes(sim::Unit::kXu2, 4, {0x01, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  camera->InitTemplate();
  EXPECT_EQ(camera->GetCurTemplateId(), 127);
}

// A serial number is outside input: it never names a file outside the
// camera folders of the documents folder.
TEST_F(CameraSettingsTest, SerialNumberNeverEscapesTheProductFolder) {
  auto camera = Open(0x4C04, "v3.3.0.8_build1", "../../../escape");
  camera->resetCameraSettings();
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const QString product = docs + "/Corvana/Rozeza-devared/";
  int found = 0;
  QDirIterator it(CameraQtEnvironment::Home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (!path.contains("escape")) continue;
    ++found;
    EXPECT_TRUE(QFileInfo(path).canonicalFilePath().startsWith(QFileInfo(product).canonicalFilePath() + "/"))
        << path.toStdString();
  }
  EXPECT_GT(found, 0);
}

}  // namespace
