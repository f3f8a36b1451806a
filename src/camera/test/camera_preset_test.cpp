#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <tuple>
#include <vector>

#include "camera/camera_corv.h"
#include "camera_sim_fixture.h"
#include "camera_test_env.h"
#include "sim/sim_video.h"

namespace {

using Rureva::CameraCorv;

class CameraPresetTest : public CameraSimTest {
 protected:
  std::unique_ptr<CameraCorv> Open(uint16_t pid = 0x4C06, const char* firmware = nullptr) {
    if (!firmware) firmware = pid >= 0x4C05 ? "v0.3.5.8_build1" : "v3.3.0.8_build1";
    cam_ = AddCamera(pid, firmware, "VY3A00EF56");
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam_));
    camera->Init();
    cam_->ClearTranscript();
    return camera;
  }
  void TearDown() override {
    CameraCorv::SetVerticalPreviewQuery(nullptr);
    CameraSimTest::TearDown();
  }
  std::shared_ptr<sim::SimCamera> cam_;
};

TEST_F(CameraPresetTest, CaptureWritesTheCameraSlotWithAWholeCharacterName) {
  auto camera = Open();
  ASSERT_TRUE(camera->SupportFirmwarePreset());
  // One ASCII letter and forty two-byte letters: 81 bytes, cut to 63 so that
  // no letter is split.
  const QString name = "a" + QString(40, QChar(0x00E9));
  const PTZInfo info = camera->AddCurrentPTZInfo(3, name);
  EXPECT_EQ(info.firmware_preset_id, 3);
  const auto sets = Sets(cam_, sim::Unit::kXu3, 28);
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0].size(), 127u);
  EXPECT_EQ(sets[0][0], 3);
  EXPECT_EQ(sets[0][1], 1);
  const QByteArray stored(reinterpret_cast<const char*>(sets[0].data() + 2), 64);
  const QByteArray text = stored.left(stored.indexOf('\0'));
  EXPECT_EQ(text.size(), 63);
  EXPECT_EQ(QString::fromUtf8(text), "a" + QString(31, QChar(0x00E9)));
}

TEST_F(CameraPresetTest, FailedSlotWriteLeavesNoSlot) {
  auto camera = Open();
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu3);
  fault.selector = 28;
  fault.request = sim::kSetCur;
  cam_->InjectFault(fault);
  EXPECT_EQ(camera->AddCurrentPTZInfo(2, "desk").firmware_preset_id, -1);
}

TEST_F(CameraPresetTest, CaptureInWhiteboardOrTrackingWithAiZoomKeepsNoZoom) {
  auto camera = Open();
  camera->CameraVideoModeChanged(kVideoModeWhiteboard, VideoModeAuxiliaryData(), false, false);
  EXPECT_EQ(camera->AddCurrentPTZInfo(1, "board").zoom, 0);
  camera->CameraVideoModeChanged(kVideoModeOverhead, VideoModeAuxiliaryData(), false, false);
  EXPECT_EQ(camera->AddCurrentPTZInfo(1, "top").zoom, 100);
}

TEST_F(CameraPresetTest, DeleteClearsTheSlot) {
  auto camera = Open();
  camera->DeletePTZInfo(5);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  const auto sets = Sets(cam_, sim::Unit::kXu3, 28);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0][0], 5);
  EXPECT_EQ(sets[0][1], 0);
  EXPECT_EQ(sets[0][115] | (sets[0][116] << 8), 100);
}

TEST_F(CameraPresetTest, ApplyingATrackingSceneSendsOneCommandAndSelectsTheSlot) {
  auto camera = Open();
  PTZInfo info;
  info.video_mode = kVideoModeTracking;
  info.yaw = 120;
  info.pitch = -40;
  info.zoom = 200;
  info.firmware_preset_id = 4;
  QSignalSpy mode_spy(camera.get(), &CameraCorv::videoModeChanged);
  QSignalSpy zoom_spy(camera.get(), &CameraCorv::zoomChanged);
  camera->UsePTZInfo(info, false);
  // The object takes the scene's zoom at once, without a signal: the
  // camera's next zoom report refreshes the interface.
  EXPECT_EQ(camera->GetZoomInfo().current_value, 200);
  EXPECT_EQ(zoom_spy.count(), 0);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  const auto modes = Sets(cam_, sim::Unit::kXu1, 2);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0][0], 1);
  EXPECT_EQ(static_cast<int16_t>(modes[0][50] | (modes[0][51] << 8)), 200);
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu3, 27).back().at(0), 4);
  EXPECT_EQ(camera->videoMode(), 0);
  EXPECT_EQ(mode_spy.count(), 1);
  EXPECT_EQ(EventCount("ReportZoomEvent"), 1);
}

TEST_F(CameraPresetTest, NothingIsAppliedInPrivacyModeOrDeskViewOnAPortraitPreview) {
  auto camera = Open();
  PTZInfo desk;
  desk.video_mode = kVideoModeDeskView;
  CameraCorv::SetVerticalPreviewQuery([] { return true; });
  camera->UsePTZInfo(desk, false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 2).empty());

  camera->setPrivacyModeChecked(true);
  QSignalSpy popup(camera.get(), &CameraCorv::popupPrivacyConfirmation);
  PTZInfo overhead;
  overhead.video_mode = kVideoModeOverhead;
  camera->UsePTZInfo(overhead, false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  ASSERT_EQ(popup.count(), 1);
  EXPECT_EQ(popup.at(0).at(0).toInt(), 0);
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 2).empty());
}

// The successful sets of the camera as (unit, selector, first byte), in order.
std::vector<std::tuple<sim::Unit, int, int>> SetOrder(const std::shared_ptr<sim::SimCamera>& cam) {
  std::vector<std::tuple<sim::Unit, int, int>> order;
  for (const auto& t : cam->Transcript()) {
    if (t.request != sim::kSetCur || t.result != 0) continue;
    order.emplace_back(t.unit, t.selector, t.data.empty() ? -1 : t.data[0]);
  }
  return order;
}

// From the interface thread the scene's commands go to the device worker:
// the camera sees the mode, then the default tracking mode the scene
// implies, then the firmware slot, and the object follows once it answered.
TEST_F(CameraPresetTest, ATrackingSceneSendsModeThenDefaultTrackingModeThenSlot) {
  auto camera = Open();
  ASSERT_TRUE(camera->SupportFirmwarePreset());
  if (camera->defaultTrackMode() != 1) camera->setDefaultTrackMode(1);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  ASSERT_EQ(camera->defaultTrackMode(), 1);
  cam_->ClearTranscript();
  PTZInfo info;
  info.video_mode = kVideoModeTracking;
  info.zoom = 150;
  info.firmware_preset_id = 6;
  QSignalSpy track_spy(camera.get(), &CameraCorv::defaultTrackModeChanged);
  camera->UsePTZInfo(info, false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  const auto order = SetOrder(cam_);
  const std::vector<std::tuple<sim::Unit, int, int>> expected = {
      {sim::Unit::kXu1, 2, kVideoModeTracking}, {sim::Unit::kXu2, 26, 0}, {sim::Unit::kXu3, 27, 6}};
  std::vector<std::tuple<sim::Unit, int, int>> seen;
  for (const auto& step : order) {
    if (std::find(expected.begin(), expected.end(), step) != expected.end()) seen.push_back(step);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(camera->defaultTrackMode(), 0);
  EXPECT_EQ(track_spy.count(), 1);
}

// A refused mode command ends the recall there: no default tracking mode, no
// slot, no zoom report, and the object's mode stays.
TEST_F(CameraPresetTest, ARefusedSceneModeSendsNothingMore) {
  auto camera = Open();
  if (camera->defaultTrackMode() != 1) camera->setDefaultTrackMode(1);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu1);
  fault.selector = 2;
  fault.request = sim::kSetCur;
  cam_->InjectFault(fault);
  cam_->ClearTranscript();
  PTZInfo info;
  info.video_mode = kVideoModeTracking;
  info.firmware_preset_id = 6;
  QSignalSpy mode_spy(camera.get(), &CameraCorv::videoModeChanged);
  camera->UsePTZInfo(info, false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu2, 26).empty());
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu3, 27).empty());
  EXPECT_EQ(camera->defaultTrackMode(), 1);
  EXPECT_EQ(mode_spy.count(), 0);
  EXPECT_EQ(EventCount("ReportZoomEvent"), 0);
}

// First-generation firmware: a scene leaving the overhead mode has the camera
// out of it before the gimbal moves and the zoom follows.
TEST_F(CameraPresetTest, OldInterfaceLeavesOverheadBeforeItMoves) {
  auto camera = Open(0x4C01, "v0.2.19.0_build1");
  // The camera and the object in the overhead mode.
  ASSERT_TRUE(camera->GetUVCExtCamera()->SetVideoMode(kVideoModeOverhead, VideoModeAuxiliaryData()));
  camera->CameraVideoModeChanged(kVideoModeOverhead, VideoModeAuxiliaryData(), false, false);
  ASSERT_EQ(camera->videoMode(), kVideoModeOverhead);
  cam_->ClearTranscript();
  PTZInfo scene;
  scene.video_mode = kVideoModeNormal;
  scene.pitch = 20;
  scene.yaw = -10;
  scene.zoom = 200;
  camera->UsePTZInfo(scene, false);
  ASSERT_TRUE(WaitUntil([&] { return !Sets(cam_, sim::Unit::kTerminal, 0x0B).empty(); }));
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_EQ(camera->videoMode(), kVideoModeNormal);
  int mode_at = -1, move_at = -1, zoom_at = -1;
  const auto order = SetOrder(cam_);
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& [unit, selector, first] = order[i];
    if (unit == sim::Unit::kXu1 && selector == 2 && first == kVideoModeNormal && mode_at < 0) mode_at = int(i);
    if (unit == sim::Unit::kXu1 && selector == 26 && move_at < 0) move_at = int(i);
    if (unit == sim::Unit::kTerminal && selector == 0x0B && zoom_at < 0) zoom_at = int(i);
  }
  ASSERT_GE(mode_at, 0);
  EXPECT_LT(mode_at, move_at);
  EXPECT_LT(move_at, zoom_at);
}

std::vector<uint8_t> PanTiltBytes(int32_t first, int32_t second) {
  std::vector<uint8_t> b(8, 0);
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<uint8_t>(static_cast<uint32_t>(first) >> (8 * i));
    b[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(second) >> (8 * i));
  }
  return b;
}

int32_t Int32At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<int32_t>(b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
                              (static_cast<uint32_t>(b.at(at + 3)) << 24));
}

// First-generation firmware keeps the gimbal position as an absolute
// pan-tilt pair in 1/360 units: a scene stores it truncated toward zero and
// sends it back scaled, and the zoom goes through the ordinary zoom path.
TEST_F(CameraPresetTest, OldInterfaceStoresAndRestoresTheAbsolutePosition) {
  auto camera = Open(0x4C01, "v0.2.19.0_build1");
  EXPECT_FALSE(camera->SupportFirmwarePreset());
  cam_->ScriptReply(sim::Unit::kXu1, 26, PanTiltBytes(7300, -3700));
  const PTZInfo info = camera->AddCurrentPTZInfo(1, "door");
  EXPECT_EQ(info.pitch, 20);
  EXPECT_EQ(info.yaw, -10);
  EXPECT_EQ(info.zoom, 100);
  EXPECT_EQ(info.video_mode, 0);
  EXPECT_EQ(info.firmware_preset_id, -1);
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu3, 28).empty());

  PTZInfo scene = info;
  scene.zoom = 200;
  QSignalSpy tracking_asked(camera.get(), &CameraCorv::presetSceneCancelSelected);
  camera->UsePTZInfo(scene, false);
  ASSERT_TRUE(WaitUntil([&] { return !Sets(cam_, sim::Unit::kXu1, 26).empty(); }));
  const auto moves = Sets(cam_, sim::Unit::kXu1, 26);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(Int32At(moves[0], 0), 7200);
  EXPECT_EQ(Int32At(moves[0], 4), -3600);
  // A plain scene does not start tracking.
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  EXPECT_NE(camera->GetNextVideoMode(), kVideoModeTracking);
  EXPECT_EQ(tracking_asked.count(), 0);
  const auto zooms = EventArgs("ReportZoomEvent");
  ASSERT_EQ(zooms.size(), 1u);
  EXPECT_EQ(zooms[0].at(0).toString(), "preset");
  EXPECT_EQ(zooms[0].at(1).toInt(), 100);
  EXPECT_EQ(zooms[0].at(2).toInt(), 200);
  ASSERT_TRUE(WaitUntil([&] { return !Sets(cam_, sim::Unit::kTerminal, 0x0B).empty(); }));
  const auto zoom_sets = Sets(cam_, sim::Unit::kTerminal, 0x0B);
  EXPECT_EQ(zoom_sets.back().at(0) | (zoom_sets.back().at(1) << 8), 200);
}

// A scene keeps the gimbal position in tenths of a degree on both
// interfaces, whatever unit the wire uses: the old interface reads and sends
// the absolute pan-tilt pair in arc seconds (and keeps pan in `pitch`, tilt in
// `yaw`); the new one takes yaw (pan) and pitch (tilt) from the video-mode
// record. Applying the scene turns the gimbal back to where it was.
TEST_F(CameraPresetTest, ScenePositionRoundTripsThroughTheGimbal) {
  struct Case {
    uint16_t pid;
    const char* firmware;
    int32_t pan, tilt;  // tenths of a degree
    int64_t stored_yaw, stored_pitch;
  } cases[] = {
      {0x4C01, "v0.2.19.0_build1", 20, -10, -10, 20},
      {0x4C04, "v3.3.0.8_build1", 30, -20, 30, -20},
  };
  auto aim = [this](int32_t pan, int32_t tilt) {
    std::vector<uint8_t> arc = PanTiltBytes(pan * 360, tilt * 360);
    uint16_t done = 0;
    ASSERT_EQ(cam_->ControlRequest(sim::kSetCur, cam_->UnitId(sim::Unit::kTerminal), 0x0D, arc.data(), 8, &done), 0);
    cam_->AdvanceTime(5000);
  };
  // The user may nudge the gimbal and pick the scene before the nudge's own
  // stop is due: that stop, a moment later, must not halt the gimbal on its
  // way to the scene (a stop ends every move of the camera).
  for (const Case& c : cases) for (const bool nudged : {false, true}) {
    SCOPED_TRACE(testing::Message() << c.firmware << (nudged ? " after a nudge" : ""));
    auto camera = Open(c.pid, c.firmware);
    aim(c.pan, c.tilt);
    const PTZInfo info = camera->AddCurrentPTZInfo(1, "window");
    EXPECT_EQ(info.yaw, c.stored_yaw);
    EXPECT_EQ(info.pitch, c.stored_pitch);

    aim(0, 0);
    cam_->ClearTranscript();
    if (nudged) camera->addPanTilt(0.5, 0, false);
    camera->UsePTZInfo(info, false);
    ASSERT_TRUE(WaitUntil([&] { return !Sets(cam_, sim::Unit::kXu1, c.pid == 0x4C01 ? 26 : 2).empty(); }));
    // Past the time the nudge's stop would have come.
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(WaitUntil([&] { return since.elapsed() > 500 && camera->DeviceRequestsPending() == 0; }));
    cam_->AdvanceTime(5000);
    if (nudged) {
      // The nudge ends in a stop: no direction on either axis.
      const auto relative = Sets(cam_, sim::Unit::kXu1, 22);
      ASSERT_FALSE(relative.empty());
      ASSERT_EQ(relative.back().size(), 4u);
      EXPECT_EQ(relative.back()[0], 0);
      EXPECT_EQ(relative.back()[2], 0);
    }
    int32_t pan = 0, tilt = 0;
    cam_->GimbalPosition(pan, tilt);
    EXPECT_EQ(pan, c.pan);
    EXPECT_EQ(tilt, c.tilt);
    // The picture follows.
    EXPECT_DOUBLE_EQ(sim::PoseOf(*cam_).pan_deg, c.pan / 10.0);
  }
}

// Absolute pan-tilt through the video-mode command turns the gimbal: pan in
// whole degrees to the yaw, tilt to the pitch.
TEST_F(CameraPresetTest, AbsolutePanTiltTurnsTheGimbal) {
  auto camera = Open(0x4C04);
  camera->setPanTilt(12L, -7L, false);
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
  cam_->AdvanceTime(5000);
  int32_t pan = 0, tilt = 0;
  cam_->GimbalPosition(pan, tilt);
  EXPECT_EQ(pan, 120);
  EXPECT_EQ(tilt, -70);
}

TEST_F(CameraPresetTest, OldInterfaceWhiteboardSceneOnlySwitchesTheMode) {
  auto camera = Open(0x4C01, "v0.2.19.0_build1");
  PTZInfo scene;
  scene.video_mode = kVideoModeWhiteboard;
  scene.zoom = 300;
  scene.whiteboard_extend = std::vector<uint8_t>(36, 0);
  scene.whiteboard_extend[0] = 0x11;
  scene.whiteboard_extend[35] = 0x22;
  camera->UsePTZInfo(scene, false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  const auto modes = Sets(cam_, sim::Unit::kXu1, 2);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0][0], kVideoModeWhiteboard);
  EXPECT_EQ(modes[0][2], 0x11);
  EXPECT_EQ(modes[0][37], 0x22);
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 26).empty());
  EXPECT_EQ(EventCount("ReportZoomEvent"), 0);
  // The camera's report of the new mode names the scene as its cause.
  camera->CameraVideoModeChanged(kVideoModeWhiteboard, VideoModeAuxiliaryData(), false, false);
  const auto switches = EventArgs("ReportSwitchModeEvent");
  ASSERT_FALSE(switches.empty());
  EXPECT_EQ(switches.back(), (QVariantList{3, kVideoModeNormal, kVideoModeWhiteboard}));
}

// Capturing in whiteboard mode keeps the whiteboard data the camera sent
// when it entered the mode; a scene captured in any other mode keeps the
// default (36 zero bytes).
TEST_F(CameraPresetTest, CaptureInWhiteboardModeKeepsTheCamerasWhiteboardData) {
  auto camera = Open();
  camera->whiteBoardClicked(CameraCorv::App);
  ASSERT_EQ(camera->videoMode(), kVideoModeWhiteboard);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  // The camera finds the board and reports its corners with the mode.
  cam_->AdvanceTime(2500);
  std::vector<uint8_t> board(36);
  for (size_t i = 0; i < board.size(); ++i) board[i] = static_cast<uint8_t>(0x40 + i);
  ASSERT_TRUE(WaitUntil([&] { return camera->whiteboardExtendData() == board; }));
  const PTZInfo on_board = camera->AddCurrentPTZInfo(2, "board");
  EXPECT_EQ(on_board.video_mode, kVideoModeWhiteboard);
  EXPECT_EQ(on_board.zoom, 0);
  EXPECT_EQ(on_board.whiteboard_extend, board);

  camera->whiteBoardClicked(CameraCorv::App);
  ASSERT_EQ(camera->videoMode(), kVideoModeNormal);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  const PTZInfo off_board = camera->AddCurrentPTZInfo(3, "room");
  EXPECT_EQ(off_board.video_mode, kVideoModeNormal);
  EXPECT_EQ(off_board.whiteboard_extend, std::vector<uint8_t>(36, 0));
}

// First-generation firmware in the overhead mode: a roll that cannot be
// read ends the capture with the position read so far, in video mode 0 and
// without a camera slot. (A camera without a camera terminal answers no
// roll request.)
TEST_F(CameraPresetTest, OldInterfaceOverheadCaptureWithoutARollKeepsThePositionOnly) {
  sim::CameraIdentity id;
  id.product_id = 0x4C01;
  id.name = "Veyra";
  id.firmware_version = "v0.2.19.0_build1";
  id.serial = "VY1A00RL01";
  id.busnum = static_cast<uint8_t>(++next_bus_);
  id.terminal_id = 0;
  cam_ = std::make_shared<sim::SimCamera>(id);
  bus_->Attach(cam_);
  auto camera = std::make_unique<CameraCorv>(InfoOf(cam_));
  camera->Init();
  ASSERT_TRUE(camera->GetUVCExtCamera()->SetVideoMode(kVideoModeOverhead, VideoModeAuxiliaryData()));
  camera->CameraVideoModeChanged(kVideoModeOverhead, VideoModeAuxiliaryData(), false, false);
  ASSERT_EQ(camera->videoMode(), kVideoModeOverhead);
  cam_->ScriptReply(sim::Unit::kXu1, 26, PanTiltBytes(7300, -3700));
  const PTZInfo info = camera->AddCurrentPTZInfo(1, "desk");
  EXPECT_EQ(info.pitch, 20);
  EXPECT_EQ(info.yaw, -10);
  EXPECT_EQ(info.roll, 0);
  EXPECT_EQ(info.video_mode, kVideoModeNormal);
  EXPECT_EQ(info.firmware_preset_id, -1);
}

// A tracking or framing scene sets the object's mode to 0 (the camera's next
// report of its mode is then a change the scene made), resumes the effects a
// board or desk mode had paused and makes its kind the default tracking
// mode; a desk-view scene only marks desk view as the next mode; a plain
// scene touches none of that.
TEST_F(CameraPresetTest, ASceneOfTrackingOrFramingLeavesTheObjectsModeAtZero) {
  struct Case {
    const char* name;
    int scene_mode;
    bool mode_reset;
    int track_mode_before;
    int track_mode_after;
    int next_mode;  // -1: unchanged
    int mode_before = kVideoModeWhiteboard;
  };
  const Case cases[] = {
      {"tracking", kVideoModeTracking, true, 1, 0, -1},
      {"framing", kVideoModeAutoFraming, true, 0, 1, -1},
      {"desk view", kVideoModeDeskView, false, 1, 1, kVideoModeDeskView},
      {"normal", kVideoModeNormal, false, 0, 0, -1},
      {"tracking from desk view", kVideoModeTracking, true, 1, 0, -1, kVideoModeDeskView},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto camera = Open();
    // The camera's own reports would overtake the object's mode.
    cam_->SetStateReportValid(false);
    camera->setDefaultTrackMode(c.track_mode_before);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    ASSERT_EQ(camera->defaultTrackMode(), c.track_mode_before);
    cam_->ClearTranscript();
    camera->CameraVideoModeChanged(static_cast<VideoMode>(c.mode_before), VideoModeAuxiliaryData(), false, false);
    ASSERT_EQ(camera->videoMode(), c.mode_before);
    const int next_before = camera->GetNextVideoMode();
    ASSERT_NE(camera->monitor(), nullptr);
    QSignalSpy polling(camera->monitor(), &Rureva::CameraMonitor::checkTrack);
    std::vector<int> modes_shown;
    QObject context;
    QObject::connect(camera.get(), &CameraCorv::videoModeChanged, &context,
                     [&] { modes_shown.push_back(camera->videoMode()); });
    QSignalSpy resumed(camera.get(), &CameraCorv::resumeApplyEffect);
    PTZInfo scene;
    scene.video_mode = c.scene_mode;
    camera->UsePTZInfo(scene, false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    ASSERT_EQ(Sets(cam_, sim::Unit::kXu1, 2).size(), 1u);
    if (c.mode_reset) {
      EXPECT_EQ(modes_shown, std::vector<int>{kVideoModeNormal});
      EXPECT_EQ(camera->videoMode(), kVideoModeNormal);
    } else {
      EXPECT_TRUE(modes_shown.empty());
      EXPECT_EQ(camera->videoMode(), c.mode_before);
    }
    // The tracked-object polling stops for every scene and starts again
    // only for a tracking one.
    std::vector<bool> checks;
    for (const auto& args : polling) checks.push_back(args.at(0).toBool());
    EXPECT_EQ(checks, c.scene_mode == kVideoModeTracking ? (std::vector<bool>{false, true}) : std::vector<bool>{false});
    EXPECT_EQ(resumed.count(), c.mode_reset ? 1 : 0);
    EXPECT_EQ(camera->defaultTrackMode(), c.track_mode_after);
    EXPECT_EQ(camera->GetNextVideoMode(), c.next_mode < 0 ? next_before : c.next_mode);
    camera.reset();
    bus_->Detach(cam_);
  }
}

// A tracking scene whose default-tracking-mode command the camera refuses
// still moves there and selects its slot, but the default tracking mode
// shown stays the camera's.
TEST_F(CameraPresetTest, ARefusedDefaultTrackingModeOfASceneKeepsTheShownMode) {
  auto camera = Open();
  if (camera->defaultTrackMode() != 1) camera->setDefaultTrackMode(1);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  ASSERT_EQ(camera->defaultTrackMode(), 1);
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu2);
  fault.selector = 26;
  fault.request = sim::kSetCur;
  cam_->InjectFault(fault);
  cam_->ClearTranscript();
  QSignalSpy track(camera.get(), &CameraCorv::defaultTrackModeChanged);
  PTZInfo scene;
  scene.video_mode = kVideoModeTracking;
  scene.firmware_preset_id = 5;
  camera->UsePTZInfo(scene, false);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  ASSERT_EQ(Sets(cam_, sim::Unit::kXu1, 2).size(), 1u);
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu2, 26).empty());
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu3, 27).back().at(0), 5);
  EXPECT_EQ(camera->defaultTrackMode(), 1);
  EXPECT_EQ(track.count(), 0);
  EXPECT_EQ(EventCount("ReportZoomEvent"), 1);
}

// A camera object whose monitor never started applies nothing.
TEST_F(CameraPresetTest, WithoutAMonitorASceneIsNotApplied) {
  cam_ = AddCamera(0x4C06, "v0.3.5.8_build1", "VY3A00EF56");
  CameraCorv camera(InfoOf(cam_));
  ASSERT_EQ(camera.monitor(), nullptr);
  cam_->ClearTranscript();
  PTZInfo scene;
  scene.video_mode = kVideoModeTracking;
  camera.UsePTZInfo(scene, false);
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 2).empty());
  EXPECT_EQ(EventCount("ReportZoomEvent"), 0);
}

// Only a desk-view scene carries its host pitch to the camera and the
// object; any other scene sends the default pitch.
TEST_F(CameraPresetTest, OnlyADeskViewSceneSendsItsHostPitch) {
  struct Case {
    int scene_mode;
    int16_t wire_pitch;
    int pitch_signals;
  };
  for (const Case& c : {Case{kVideoModeDeskView, -312, 1}, Case{kVideoModeNormal, -450, 0}}) {
    SCOPED_TRACE(c.scene_mode);
    auto camera = Open();
    QSignalSpy pitch(camera.get(), &CameraCorv::pitchChanged);
    PTZInfo scene;
    scene.video_mode = c.scene_mode;
    scene.host_pitch = -312.7;
    camera->UsePTZInfo(scene, false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    const auto modes = Sets(cam_, sim::Unit::kXu1, 2);
    ASSERT_EQ(modes.size(), 1u);
    ASSERT_GE(modes[0].size(), 54u);
    EXPECT_EQ(static_cast<int16_t>(modes[0][52] | (modes[0][53] << 8)), c.wire_pitch);
    EXPECT_EQ(pitch.count(), c.pitch_signals);
    camera.reset();
    bus_->Detach(cam_);
  }
}

// A host unit (no gimbal drag) keeps its position as the two halves of the
// host-position field; the yaw stays at its default. Pitch, roll and zoom
// come from the video-mode record as on every new-interface camera.
TEST_F(CameraPresetTest, HostUnitCaptureKeepsTheHostPosition) {
  auto camera = Open(0x4C05, "v0.3.5.8_build1");
  ASSERT_FALSE(camera->supportPTZDrag());
  std::vector<uint8_t> reply(56, 0);
  auto put = [&reply](size_t at, int bytes, int64_t v) {
    for (int i = 0; i < bytes; ++i) reply[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  };
  put(38, 2, 0x1234);
  put(40, 2, 0xABCD);
  put(42, 4, -40);
  put(46, 4, 15);
  put(50, 2, 150);
  cam_->ScriptReply(sim::Unit::kXu1, 2, reply);
  const PTZInfo info = camera->AddCurrentPTZInfo(2, "stage");
  EXPECT_EQ(info.host_ptzx, 4660.0);
  EXPECT_EQ(info.host_ptzy, 43981.0);
  EXPECT_EQ(info.yaw, 1);
  EXPECT_EQ(info.pitch, -40);
  EXPECT_EQ(info.roll, 15);
  EXPECT_EQ(info.zoom, 150);
}

TEST_F(CameraPresetTest, OldInterfaceUnreadablePositionGivesAnEmptyScene) {
  auto camera = Open(0x4C01, "v0.2.19.0_build1");
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu1);
  fault.selector = 26;
  fault.count = -1;
  cam_->InjectFault(fault);
  const PTZInfo info = camera->AddCurrentPTZInfo(1, "door");
  EXPECT_EQ(info.yaw, PTZInfo().yaw);
  EXPECT_EQ(info.pitch, PTZInfo().pitch);
  EXPECT_EQ(info.firmware_preset_id, -1);
}


// First-generation firmware keeps the roll of a scene only in the overhead
// mode: a scene of any other mode keeps roll 0 whatever the camera's roll.
// Where the video driver gives no way to the roll control at all, there is
// no roll to keep, and an overhead scene is still an overhead scene.
TEST_F(CameraPresetTest, OldInterfaceCapturesTheRollInOverheadOnly) {
  struct Case {
    const char* name;
    bool roll_mapped;
    VideoMode mode;
    int64_t roll;
  } cases[] = {
      {"normal, roll readable", true, kVideoModeNormal, 0},
      {"overhead, roll readable", true, kVideoModeOverhead, -35},
      {"overhead, no roll control", false, kVideoModeOverhead, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kernel_->MapRollControl(c.roll_mapped);
    auto camera = Open(0x4C01, "v0.2.19.0_build1");
    ASSERT_EQ(camera->rollAvailable(), c.roll_mapped);
    // Roll -35 tenths of a degree on the camera terminal.
    cam_->SetControlBytes(sim::Unit::kTerminal, 0x0F, {0xDD, 0xFF});
    if (c.mode != kVideoModeNormal) {
      ASSERT_TRUE(camera->GetUVCExtCamera()->SetVideoMode(c.mode, VideoModeAuxiliaryData()));
      camera->CameraVideoModeChanged(c.mode, VideoModeAuxiliaryData(), false, false);
      ASSERT_EQ(camera->videoMode(), c.mode);
    }
    cam_->ScriptReply(sim::Unit::kXu1, 26, PanTiltBytes(7300, -3700));
    const PTZInfo info = camera->AddCurrentPTZInfo(1, "desk");
    EXPECT_EQ(info.pitch, 20);
    EXPECT_EQ(info.yaw, -10);
    EXPECT_EQ(info.roll, c.roll);
    EXPECT_EQ(info.video_mode, c.mode);
  }
}

// An old-interface scene that changes the camera's mode marks the camera's
// next report of a new mode as the scene's doing; a scene of the mode the
// camera is in leaves the mark alone.
TEST_F(CameraPresetTest, AnOldInterfaceSceneMarksTheModeChangeItCauses) {
  struct Case {
    VideoMode from;
    VideoMode scene;
    int trigger;  // of the next mode change the camera reports
  } cases[] = {
      {kVideoModeNormal, kVideoModeOverhead, CameraCorv::Preset},
      {kVideoModeNormal, kVideoModeWhiteboard, CameraCorv::Preset},
      {kVideoModeNormal, kVideoModeDeskView, CameraCorv::Preset},
      {kVideoModeOverhead, kVideoModeOverhead, CameraCorv::Unknow},
      {kVideoModeWhiteboard, kVideoModeWhiteboard, CameraCorv::Unknow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.scene);
    auto camera = Open(0x4C01, "v0.2.19.0_build1");
    if (c.from != kVideoModeNormal) {
      ASSERT_TRUE(camera->GetUVCExtCamera()->SetVideoMode(c.from, VideoModeAuxiliaryData()));
      camera->CameraVideoModeChanged(c.from, VideoModeAuxiliaryData(), false, false);
      ASSERT_EQ(camera->videoMode(), c.from);
    }
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    const size_t reported = EventArgs("ReportSwitchModeEvent").size();
    PTZInfo scene;
    scene.video_mode = c.scene;
    camera->UsePTZInfo(scene, false);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    // The camera then reports a mode other than the one the object shows.
    const VideoMode next = camera->videoMode() == kVideoModeTracking ? kVideoModeNormal : kVideoModeTracking;
    camera->CameraVideoModeChanged(next, VideoModeAuxiliaryData(), true, false);
    const auto switches = EventArgs("ReportSwitchModeEvent");
    ASSERT_GT(switches.size(), reported);
    EXPECT_EQ(switches[reported].at(0).toInt(), c.trigger);
  }
}


// A camera opened off the main thread makes its requests at once, on its
// own thread: an old-interface whiteboard scene has switched the camera by
// the time the call returns, even while the device worker is busy.
TEST_F(CameraPresetTest, OffTheMainThreadAnOldInterfaceWhiteboardSceneSwitchesAtOnce) {
  cam_ = AddCamera(0x4C01, "v0.2.19.0_build1", "VY1A00WB01");
  auto camera = std::make_unique<CameraCorv>(InfoOf(cam_));
  CameraOwnerThread<CameraCorv> owner(camera);
  auto run = [&](const std::function<void()>& fn) { ASSERT_TRUE(owner.Run(fn)); };
  std::promise<void> release;
  bool released = false;
  auto let_worker_go = [&] {
    if (!released) release.set_value();
    released = true;
  };
  // The worker goes on before the camera ends there, also when a check
  // gives up.
  struct Finally {
    std::function<void()> fn;
    ~Finally() { fn(); }
  } finish{[&] { let_worker_go(); }};
  run([&] { camera->Init(); });
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  cam_->ClearTranscript();
  std::shared_future<void> go = release.get_future().share();
  camera->PostToDevice([go](uvc::UVCCameraExtendController&) { go.wait(); });

  PTZInfo scene;
  scene.video_mode = kVideoModeWhiteboard;
  scene.whiteboard_extend = std::vector<uint8_t>(36, 0x5A);
  size_t sent_on_return = 0;
  run([&] {
    camera->UsePTZInfo(scene, false);
    sent_on_return = Sets(cam_, sim::Unit::kXu1, 2).size();
  });
  let_worker_go();
  EXPECT_EQ(sent_on_return, 1u);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  const auto modes = Sets(cam_, sim::Unit::kXu1, 2);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0][0], kVideoModeWhiteboard);
  EXPECT_EQ(modes[0][2], 0x5A);
  EXPECT_EQ(modes[0][37], 0x5A);
}

}  // namespace
