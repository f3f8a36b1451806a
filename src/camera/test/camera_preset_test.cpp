#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

#include "camera/camera_corv.h"
#include "camera_sim_fixture.h"
#include "camera_test_env.h"

namespace {

using Rureva::CameraCorv;

class CameraPresetTest : public CameraSimTest {
 protected:
  std::unique_ptr<CameraCorv> Open(uint16_t pid = 0x4C06) {
    cam_ = AddCamera(pid, pid >= 0x4C05 ? "v0.3.5.8_build1" : "v3.3.0.8_build1", "VY3A00EF56");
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
  camera->UsePTZInfo(info, false);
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
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 2).empty());

  camera->setPrivacyModeChecked(true);
  QSignalSpy popup(camera.get(), &CameraCorv::popupPrivacyConfirmation);
  PTZInfo overhead;
  overhead.video_mode = kVideoModeOverhead;
  camera->UsePTZInfo(overhead, false);
  ASSERT_EQ(popup.count(), 1);
  EXPECT_EQ(popup.at(0).at(0).toInt(), 0);
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 2).empty());
}

}  // namespace
