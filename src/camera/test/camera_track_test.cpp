#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "camera/camera_corv.h"
#include "camera_sim_fixture.h"
#include "camera_test_env.h"

namespace {

using Rureva::CameraCorv;

float FloatAt(const std::vector<uint8_t>& b, size_t at) {
  float f = 0;
  std::memcpy(&f, b.data() + at, 4);
  return f;
}

class CameraTrackTest : public CameraSimTest {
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

// With the preview running, one person in view is chosen by itself and auto
// tracking starts once.
TEST_F(CameraTrackTest, SinglePersonIsTrackedWithoutAsking) {
  Rureva::ShellHooks::SetPreviewState([] { return 4; });
  auto camera = Open();
  camera->autoTrackClicked(CameraCorv::App);
  ASSERT_TRUE(WaitUntil([&] { return camera->videoMode() == 1; }));
  const auto targets = Sets(cam_, sim::Unit::kXu1, 21);
  ASSERT_GE(targets.size(), 1u);
  // The sim reports one person at x .5, y .25, w .1, h 1: the centre goes out
  // with a zero size.
  EXPECT_FLOAT_EQ(FloatAt(targets[0], 0), 0.55f);
  EXPECT_FLOAT_EQ(FloatAt(targets[0], 4), 0.75f);
  EXPECT_FLOAT_EQ(FloatAt(targets[0], 8), 0.0f);
  int tracking_requests = 0;
  for (const auto& s : Sets(cam_, sim::Unit::kXu1, 2)) tracking_requests += s.at(0) == 1 ? 1 : 0;
  EXPECT_EQ(tracking_requests, 1);
  EXPECT_FALSE(camera->selectingPerson());
}

TEST_F(CameraTrackTest, SeveralPeopleAreOfferedInTheMainWindowAndChosenInTheToolbar) {
  auto camera = Open();
  camera->autoTrackClicked(CameraCorv::App);  // no preview: the request waits
  ASSERT_EQ(camera->GetNextVideoMode(), 1);
  const std::vector<UVCRect> people = {{0.1f, 0.1f, 0.1f, 0.2f}, {0.4f, 0.2f, 0.3f, 0.3f}, {0.7f, 0.1f, 0.3f, 0.3f}};
  QSignalSpy selecting(camera.get(), &CameraCorv::selectingPersonChanged);
  camera->onGotRect(people);
  EXPECT_TRUE(camera->selectingPerson());
  ASSERT_EQ(camera->rects().size(), 3);
  EXPECT_EQ(camera->rects()[1]->kind(), 1);
  EXPECT_FLOAT_EQ(camera->rects()[2]->x(), 0.7f);
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 21).empty());

  camera->UpdateUIMode(false);
  camera->onGotRect(people);
  // Equal areas: the first of them wins.
  const auto targets = Sets(cam_, sim::Unit::kXu1, 21);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_FLOAT_EQ(FloatAt(targets[0], 0), 0.55f);
  EXPECT_FLOAT_EQ(FloatAt(targets[0], 4), 0.35f);
  EXPECT_FALSE(camera->selectingPerson());
  EXPECT_EQ(selecting.count(), 2);
}

TEST_F(CameraTrackTest, ReportsInTrackingModeShowNothing) {
  auto camera = Open();
  camera->CameraVideoModeChanged(kVideoModeTracking, VideoModeAuxiliaryData(), false, false);
  camera->onGotRect({{0.1f, 0.1f, 0.1f, 0.2f}});
  EXPECT_TRUE(camera->rects().isEmpty());
  camera->CameraVideoModeChanged(kVideoModeAutoFraming, VideoModeAuxiliaryData(), false, false);
  camera->onGotRect({{0.1f, 0.1f, 0.1f, 0.2f}, {0.5f, 0.1f, 0.1f, 0.2f}});
  ASSERT_EQ(camera->rects().size(), 2);
  EXPECT_EQ(camera->rects()[0]->kind(), 0);
}

TEST_F(CameraTrackTest, DrawnBoxesFollowTheMonitor) {
  auto camera = Open();
  QSignalSpy spy(camera.get(), &CameraCorv::drawRectsChanged);
  camera->setDrawTrackingRects(true);
  ASSERT_TRUE(WaitUntil([&] { return spy.count() >= 1; }));
  camera->setDrawTrackingRects(false);
  EXPECT_TRUE(camera->drawRects().isEmpty());
}

TEST_F(CameraTrackTest, TrackingAreaOnlyLimitsQtr3) {
  auto camera = Open(0x4C04);
  EXPECT_TRUE(camera->TrackAreaContainSelectedObj({0.99f, 0.99f, 0.5f, 0.5f}, false));
}

}  // namespace
