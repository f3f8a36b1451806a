#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "areas_test_env.h"
#include "controller/track_area_surface.h"

namespace {

using Rureva::TrackAreaSurface;

std::vector<uint8_t> TrackRecord(bool enable, const std::vector<int16_t>& limits, uint8_t status = 0) {
  std::vector<uint8_t> r(19, 0);
  r[0] = enable ? 1 : 0;
  for (size_t i = 0; i < limits.size() && i < 8; ++i) std::memcpy(&r[2 + 2 * i], &limits[i], 2);
  r[18] = status;
  return r;
}

int16_t LimitOf(const std::vector<uint8_t>& record, int i) {
  int16_t v = 0;
  std::memcpy(&v, &record[2 + 2 * i], 2);
  return v;
}

class AreasTrackSurfaceTest : public AreasSimTest {
 protected:
  void SetUp() override {
    AreasSimTest::SetUp();
    camera_ = OpenCamera("VY3C00TA01");
    sim_ = sims_.back();
  }
  void TearDown() override {
    surface_.reset();
    camera_.reset();
    AreasSimTest::TearDown();
  }
  void OpenPage(const std::vector<int16_t>& limits, int rotation = 0) {
    sim_->SetControlBytes(sim::Unit::kXu3, 31, TrackRecord(true, limits));
    camera_->setCameraRotate(rotation);
    surface_->setEnterSettingPage(true);
    ASSERT_TRUE(AreasSettle(*surface_));
    ASSERT_TRUE(surface_->enterSettingPage());
    ASSERT_EQ(surface_->cameraRotate(), rotation);
  }
  std::vector<std::vector<uint8_t>> TrackWrites() { return Sets(sim_, sim::Unit::kXu3, 31); }

  std::shared_ptr<Rureva::CameraCorv> camera_;
  std::shared_ptr<sim::SimCamera> sim_;
  std::unique_ptr<TrackAreaSurface> surface_ = std::make_unique<TrackAreaSurface>();
};

TEST_F(AreasTrackSurfaceTest, OpeningMarksEditingAndClosingClearsIt) {
  OpenPage({-1000, 1000, 300, -300, -450, 450, 300, -300});
  EXPECT_TRUE(surface_->enableTrackArea());
  EXPECT_FLOAT_EQ(surface_->leftMargin(), -100.0f);
  EXPECT_FLOAT_EQ(surface_->topMargin(), 30.0f);
  surface_->setEnterSettingPage(false);
  ASSERT_TRUE(AreasSettle(*surface_));
  const auto writes = TrackWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0][1], 1);
  EXPECT_EQ(writes[1][1], 0);
  EXPECT_FALSE(surface_->enterSettingPage());
}

TEST_F(AreasTrackSurfaceTest, WithoutCameraThePageStaysClosed) {
  SetActive(nullptr);
  QSignalSpy page(surface_.get(), &TrackAreaSurface::enterSettingPageChanged);
  surface_->setEnterSettingPage(true);
  ASSERT_TRUE(AreasSettle(*surface_));
  EXPECT_FALSE(surface_->enterSettingPage());
  EXPECT_EQ(page.count(), 1);
}

struct MarginCase {
  int rotation;
  int yaw, pitch;
  const char* edge;
  bool accepted;
  int slot;  // record element written, when accepted
};

// Writing a margin takes the gimbal's position; a span under ten degrees is
// refused.
TEST_F(AreasTrackSurfaceTest, MarginTakesTheGimbalPosition) {
  const MarginCase cases[] = {
      {0, -123, 0, "left", true, 0},   {0, 101, 0, "left", false, 0},  {0, 100, 0, "left", true, 0},
      {0, 0, -250, "bottom", true, 3}, {0, 0, 250, "bottom", false, 3}, {2, 123, 0, "left", true, 1},
      {1, 0, -50, "left", true, 7},    {3, 40, 0, "top", true, 5},
      // The screen value is the raw angle turned by the rotation: each of
      // these lies within ten degrees of its opposite margin only so.
      {2, -950, 0, "left", false, 1},  {3, 0, -250, "left", false, 6}, {1, 400, 0, "top", false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << " " << c.edge << " at " << c.yaw << "," << c.pitch);
    surface_ = std::make_unique<TrackAreaSurface>();
    // Right edge at 20 degrees under rotation 0, top at 30.
    OpenPage({-1000, 200, 300, -300, -450, 450, 300, -300}, c.rotation);
    surface_->onGetPTZFromCamera(c.yaw, c.pitch);
    sim_->ClearTranscript();
    QSignalSpy small_h(surface_.get(), &TrackAreaSurface::horizontalMarginToSmall);
    QSignalSpy small_v(surface_.get(), &TrackAreaSurface::verticalMarginToSmall);
    surface_->setProperty((std::string(c.edge) + "Margin").c_str(), 55.5f);  // the value is not used
    ASSERT_TRUE(AreasSettle(*surface_));
    const auto writes = TrackWrites();
    if (c.accepted) {
      ASSERT_EQ(writes.size(), 1u);
      const int raw = (std::strcmp(c.edge, "left") == 0) == (c.rotation == 0 || c.rotation == 2) ? c.yaw : c.pitch;
      EXPECT_EQ(LimitOf(writes[0], c.slot), raw);
      EXPECT_EQ(small_h.count() + small_v.count(), 0);
    } else {
      EXPECT_TRUE(writes.empty());
      EXPECT_EQ(small_h.count() + small_v.count(), 1);
    }
    surface_->setEnterSettingPage(false);
    ASSERT_TRUE(AreasSettle(*surface_));
  }
}

TEST_F(AreasTrackSurfaceTest, RotationTurnsTheScreenMargins) {
  OpenPage({-1000, 800, 300, -200, -450, 450, 250, -350}, 2);
  EXPECT_FLOAT_EQ(surface_->leftMargin(), -80.0f);
  EXPECT_FLOAT_EQ(surface_->rightMargin(), 100.0f);
  EXPECT_FLOAT_EQ(surface_->topMargin(), 20.0f);
  EXPECT_FLOAT_EQ(surface_->bottomMargin(), -30.0f);
  surface_->setEnterSettingPage(false);
  ASSERT_TRUE(AreasSettle(*surface_));
  camera_->setCameraRotate(1);
  surface_->onCameraRotatedChanged();
  EXPECT_FLOAT_EQ(surface_->leftMargin(), -35.0f);
  EXPECT_FLOAT_EQ(surface_->rightMargin(), 25.0f);
  EXPECT_FLOAT_EQ(surface_->topMargin(), 45.0f);
  EXPECT_FLOAT_EQ(surface_->bottomMargin(), -45.0f);
}

TEST_F(AreasTrackSurfaceTest, EditGuardHoldsTheGimbalInsideTheOppositeLimit) {
  OpenPage({-1000, 300, 300, -300, -450, 450, 300, -300});
  surface_->setEditState(3);
  QSignalSpy reach(surface_.get(), &TrackAreaSurface::reachTheThreshold);
  int out_yaw = 0;
  int out_pitch = 0;
  EXPECT_FALSE(surface_->canUpdatePTZPosition(250, 40, out_yaw, out_pitch));
  EXPECT_EQ(out_yaw, 200);
  EXPECT_EQ(out_pitch, 40);
  EXPECT_TRUE(surface_->canUpdatePTZPosition(150, 40, out_yaw, out_pitch));
  surface_->onGetPTZFromCamera(250, 40);
  EXPECT_EQ(reach.count(), 1);
  EXPECT_FLOAT_EQ(surface_->currentYaw(), 25.0f);
  surface_->setEditState(0);
  EXPECT_TRUE(surface_->canUpdatePTZPosition(2500, 40, out_yaw, out_pitch));
}

TEST_F(AreasTrackSurfaceTest, PositionIsIgnoredWhileClosed) {
  QSignalSpy yaw(surface_.get(), &TrackAreaSurface::currentYawChanged);
  surface_->onGetPTZFromCamera(300, 100);
  EXPECT_EQ(yaw.count(), 0);
  EXPECT_FLOAT_EQ(surface_->currentYaw(), 0.0f);
}

TEST_F(AreasTrackSurfaceTest, ResetKeepsTheSwitch) {
  sim_->SetControlBytes(sim::Unit::kXu3, 31, TrackRecord(false, {-10, 10, 10, -10, -10, 10, 10, -10}));
  surface_->onCameraChanged();
  ASSERT_TRUE(AreasSettle(*surface_));
  EXPECT_FALSE(surface_->enableTrackArea());
  surface_->resetTrackArea();
  ASSERT_TRUE(AreasSettle(*surface_));
  const auto writes = TrackWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0][0], 0);
  const int16_t expected[8] = {-1000, 1000, 300, -300, -450, 450, 300, -300};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(LimitOf(writes[0], i), expected[i]) << i;
}

TEST_F(AreasTrackSurfaceTest, StatusIsAcknowledged) {
  for (uint8_t status : {0, 3}) {
    sim_->SetControlBytes(sim::Unit::kXu3, 31, TrackRecord(true, {-500, 600, 200, -100}, status));
    sim_->ClearTranscript();
    QSignalSpy spy(surface_.get(), &TrackAreaSurface::statusExceptionChanged);
    surface_->onTrackAreaStatusExceptionChanged();
    ASSERT_TRUE(AreasSettle(*surface_));
    EXPECT_EQ(spy.count(), status != 0 ? 1 : 0);
    if (status != 0) {
      EXPECT_EQ(spy.at(0).at(0).toInt(), 3);
    }
    const auto writes = TrackWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0][18], 0);
    // The record read replaces the surface's copy.
    EXPECT_FLOAT_EQ(surface_->leftMargin(), -50.0f);
    EXPECT_FLOAT_EQ(surface_->bottomMargin(), -10.0f);
  }
}

TEST_F(AreasTrackSurfaceTest, SwitchReportsAnalytics) {
  sim_->SetControlBytes(sim::Unit::kXu3, 31, TrackRecord(false, {-1000, 1000, 300, -300, -450, 450, 300, -300}));
  surface_->onCameraChanged();
  surface_->setEnableTrackArea(true);
  ASSERT_TRUE(AreasSettle(*surface_));
  EXPECT_TRUE(surface_->enableTrackArea());
  const auto events = EventArgs("ReportAreaTrackingOperationEvent");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at(0).toString(), "enable");
  EXPECT_EQ(events[0].at(1).toString(), "true");
  EXPECT_EQ(events[0].at(2).toString(), "-100.000000,100.000000,30.000000,-30.000000");
}

// Mirroring switched off by opening the page comes back on the camera it was
// switched off on, not on whichever camera is active when the page closes.
TEST_F(AreasTrackSurfaceTest, MirrorIsRestoredOnItsOwnCamera) {
  camera_->setMirrorChecked(true);
  ASSERT_TRUE(camera_->mirrorChecked());
  QSignalSpy toast(surface_.get(), &TrackAreaSurface::closeMirrorToast);
  OpenPage({-1000, 1000, 300, -300, -450, 450, 300, -300});
  EXPECT_EQ(toast.count(), 1);
  EXPECT_FALSE(camera_->mirrorChecked());

  auto other = OpenCamera("VY3C00TA02");
  ASSERT_FALSE(other->mirrorChecked());
  surface_->setEnterSettingPage(false);
  ASSERT_TRUE(AreasSettle(*surface_));
  EXPECT_FALSE(other->mirrorChecked());
  EXPECT_TRUE(camera_->mirrorChecked());
}

TEST_F(AreasTrackSurfaceTest, FailedCloseKeepsThePageOpen) {
  OpenPage({-1000, 1000, 300, -300, -450, 450, 300, -300});
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu3);
  fault.selector = 31;
  fault.request = sim::kSetCur;
  sim_->InjectFault(fault);
  surface_->setEnterSettingPage(false);
  ASSERT_TRUE(AreasSettle(*surface_));
  EXPECT_TRUE(surface_->enterSettingPage());
}

// The edit guard under every rotation, worked from the screen table: the
// record below gives the margins (left, right, top, bottom) of
// (-100, 30, 25, -20) under rotation 0, (-35, 35, 45, -45) under 1,
// (-30, 100, 20, -25) under 2 and (-35, 35, 45, -45) under 3.
TEST_F(AreasTrackSurfaceTest, EditGuardUnderEveryRotation) {
  const std::vector<int16_t> limits = {-1000, 300, 250, -200, -450, 450, 350, -350};
  struct Case {
    int rotation;
    int edit;  // 1 top, 2 bottom, 3 left, 4 right
    int yaw, pitch;
    bool allowed;
    int out_yaw, out_pitch;
  };
  const Case cases[] = {
      {0, 4, -950, 40, false, -900, 40},  // x -95 under left + 10 = -90
      {0, 4, -850, 40, true, 0, 0},
      {0, 3, 250, 40, false, 200, 40},    // x 25 over right - 10 = 20
      {0, 3, 200, 40, true, 0, 0},        // at the limit itself
      {0, 4, -900, 40, true, 0, 0},
      {0, 1, 0, -250, false, 0, -100},    // y -25 under bottom + 10 = -10
      {0, 2, 0, 200, false, 0, 150},      // y 20 over top - 10 = 15
      {1, 4, 60, -300, false, 60, -250},  // x = pitch / 10: -30 under -25
      {1, 2, -400, 90, false, -350, 90},  // y = -yaw / 10: 40 over 35
      {1, 2, -300, 90, true, 0, 0},
      {2, 3, -950, 40, false, -900, 40},  // x = -yaw / 10: 95 over 90
      {2, 3, -850, 40, true, 0, 0},
      {2, 2, 80, -150, false, 80, -100},  // y = -pitch / 10: 15 over 10
      {2, 4, 250, 40, false, 200, 40},    // x -25 under left + 10 = -20
      {3, 1, -400, 70, false, -350, 70},  // y = yaw / 10: -40 under -35
      {3, 3, 0, -300, false, 0, -250},    // x = -pitch / 10: 30 over 25
      {3, 1, -300, 70, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << " edit " << c.edit << " at " << c.yaw << ","
                                    << c.pitch);
    surface_ = std::make_unique<TrackAreaSurface>();
    OpenPage(limits, c.rotation);
    surface_->setEditState(c.edit);
    int out_yaw = 0;
    int out_pitch = 0;
    EXPECT_EQ(surface_->canUpdatePTZPosition(c.yaw, c.pitch, out_yaw, out_pitch), c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(out_yaw, c.out_yaw);
      EXPECT_EQ(out_pitch, c.out_pitch);
    }
    surface_->setEnterSettingPage(false);
    ASSERT_TRUE(AreasSettle(*surface_));
    // With the page closed every position is allowed, whatever the edit.
    EXPECT_TRUE(surface_->canUpdatePTZPosition(c.yaw, c.pitch, out_yaw, out_pitch));
  }
}

// A reported yaw moves the screen x under rotations 0 and 2 and the screen
// y under 1 and 3; a reported pitch the other one.
TEST_F(AreasTrackSurfaceTest, PositionReportsNotifyTheScreenAxisTheyMove) {
  for (const int rotation : {0, 1, 2, 3}) {
    SCOPED_TRACE(rotation);
    surface_ = std::make_unique<TrackAreaSurface>();
    OpenPage({-1000, 1000, 300, -300, -450, 450, 300, -300}, rotation);
    QSignalSpy x(surface_.get(), &TrackAreaSurface::currentYawChanged);
    QSignalSpy y(surface_.get(), &TrackAreaSurface::currentPitchChanged);
    const bool portrait = rotation == 1 || rotation == 3;
    surface_->onGetPTZFromCamera(120, 0);  // the yaw alone changes
    EXPECT_EQ(x.count(), portrait ? 0 : 1);
    EXPECT_EQ(y.count(), portrait ? 1 : 0);
    surface_->onGetPTZFromCamera(120, -70);  // the pitch alone changes
    EXPECT_EQ(x.count(), 1);
    EXPECT_EQ(y.count(), 1);
    surface_->onGetPTZFromCamera(120, -70);  // nothing changes
    EXPECT_EQ(x.count() + y.count(), 2);
    const float screen_x[4] = {12.0f, -7.0f, -12.0f, 7.0f};
    const float screen_y[4] = {-7.0f, -12.0f, 7.0f, 12.0f};
    EXPECT_FLOAT_EQ(surface_->currentYaw(), screen_x[rotation]);
    EXPECT_FLOAT_EQ(surface_->currentPitch(), screen_y[rotation]);
    surface_->setEnterSettingPage(false);
    ASSERT_TRUE(AreasSettle(*surface_));
  }
}

// The camera's answer to the opening comes after another camera became
// active: it is dropped and the page stays closed.
TEST_F(AreasTrackSurfaceTest, AnOpeningAnsweredAfterACameraChangeLeavesThePageClosed) {
  sim_->SetControlBytes(sim::Unit::kXu3, 31, TrackRecord(true, {-1000, 1000, 300, -300, -450, 450, 300, -300}));
  QSignalSpy page(surface_.get(), &TrackAreaSurface::enterSettingPageChanged);
  surface_->setEnterSettingPage(true);
  auto other = OpenCamera("VY3C00TA03");  // active from now on
  ASSERT_TRUE(AreasSettle(*surface_));
  EXPECT_FALSE(surface_->enterSettingPage());
  EXPECT_EQ(page.count(), 0);
}

}  // namespace

