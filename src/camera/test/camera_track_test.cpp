#include <QtTest/QSignalSpy>
#include <QtCore/QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "camera/camera_corv.h"
#include "camera/camera_monitor.h"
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
  // Starts of tracking are held back for 501 ms after the last one, across
  // cameras: a test that waits for its own start lets an earlier test's
  // start age first.
  static void AfterTheLastStart() { QThread::msleep(510); }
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
  AfterTheLastStart();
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

// Pressing auto tracking while the camera tracks asks to stop: normal mode is sent.
TEST_F(CameraTrackTest, SecondPressWhileTrackingLeavesTracking) {
  Rureva::ShellHooks::SetPreviewState([] { return 4; });
  auto camera = Open();
  AfterTheLastStart();
  camera->autoTrackClicked(CameraCorv::App);
  ASSERT_TRUE(WaitUntil([&] { return camera->videoMode() == 1; }));
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  cam_->ClearTranscript();
  camera->autoTrackClicked(CameraCorv::App);
  ASSERT_TRUE(WaitUntil([&] { return camera->videoMode() == 0; }));
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  const auto modes = Sets(cam_, sim::Unit::kXu1, 2);
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0].at(0), 0);
  EXPECT_EQ(camera->GetNextVideoMode(), 0);
  EXPECT_EQ(camera->GetPreVideoMode(), 1);
}

// Auto tracking asked from tracking mode (2) or higher leaves that mode
// before it looks for a person; from normal mode it only looks. (Whether
// tracking then starts is throttled across cameras, so it is not awaited.)
TEST_F(CameraTrackTest, AutoTrackingFromAnotherModeLeavesItFirst) {
  Rureva::ShellHooks::SetPreviewState([] { return 4; });
  for (const int from : {2, 0}) {
    SCOPED_TRACE(from);
    auto camera = Open();
    if (from != 0) {
      camera->setVideoModeToCamera(static_cast<VideoMode>(from));
      ASSERT_TRUE(DeviceRequestsSettled(*camera));
      ASSERT_TRUE(WaitUntil([&] { return camera->videoMode() == from; }));
    }
    cam_->ClearTranscript();
    camera->autoTrackClicked(CameraCorv::App);
    ASSERT_TRUE(WaitUntil([&] { return camera->gettingTrackObjs() || camera->videoMode() == 1; }));
    // The mode change goes out from the device worker: it may still be on
    // its way when the look for a person has begun.
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    const auto sets = Sets(cam_, sim::Unit::kXu1, 2);
    const bool left_first = !sets.empty() && sets[0].at(0) == 0;
    EXPECT_EQ(left_first, from != 0);
    camera.reset();
    bus_->Detach(cam_);
  }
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
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  // Equal areas: the first of them wins.
  const auto targets = Sets(cam_, sim::Unit::kXu1, 21);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_FLOAT_EQ(FloatAt(targets[0], 0), 0.55f);
  EXPECT_FLOAT_EQ(FloatAt(targets[0], 4), 0.35f);
  EXPECT_FALSE(camera->selectingPerson());
  EXPECT_EQ(selecting.count(), 2);
}

// While a person is looked for, a report of nobody shows the no-face hint;
// a report of somebody takes it away.
TEST_F(CameraTrackTest, NobodyInViewWhileLookingShowsTheNoFaceHint) {
  auto camera = Open();
  camera->autoTrackClicked(CameraCorv::App);  // no preview: the request waits
  ASSERT_EQ(camera->GetNextVideoMode(), 1);
  camera->readyAutoTrack();
  ASSERT_TRUE(camera->gettingTrackObjs());
  camera->onGotRect({});
  EXPECT_TRUE(camera->trackNoFaceHint());
  camera->UpdateUIMode(true);
  camera->onGotRect({{0.1f, 0.1f, 0.1f, 0.2f}, {0.5f, 0.1f, 0.1f, 0.2f}});
  EXPECT_FALSE(camera->trackNoFaceHint());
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

// Head reports in normal mode with no tracking asked for choose nobody:
// nothing goes to the camera and the list stays empty.
TEST_F(CameraTrackTest, HeadsReportedWithoutATrackingRequestChooseNobody) {
  auto camera = Open();
  ASSERT_EQ(camera->videoMode(), 0);
  QSignalSpy changed(camera.get(), &CameraCorv::rectsChanged);
  camera->onGotRect({{0.1f, 0.1f, 0.1f, 0.2f}});
  camera->onGotRect({{0.1f, 0.1f, 0.1f, 0.2f}, {0.5f, 0.1f, 0.2f, 0.4f}});
  EXPECT_EQ(changed.count(), 2);
  EXPECT_TRUE(camera->rects().isEmpty());
  EXPECT_FALSE(camera->selectingPerson());
  QThread::msleep(300);
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 21).empty());
}

TEST_F(CameraTrackTest, DrawnBoxesFollowTheMonitor) {
  // The camera's draw-box answer (extension unit 1, selector 8): the box
  // type, the count, then per box x, y, width, height (floats) and a value.
  struct Box {
    float x, y, w, h;
  };
  const std::vector<Box> boxes = {{0.125f, 0.25f, 0.5f, 0.375f}, {0.75f, 0.0625f, 0.1875f, 0.625f}};
  std::vector<uint8_t> reply = {1, static_cast<uint8_t>(boxes.size())};
  for (const Box& b : boxes) {
    const float fields[4] = {b.x, b.y, b.w, b.h};
    const size_t at = reply.size();
    reply.resize(at + 20, 0);
    std::memcpy(&reply[at], fields, sizeof fields);
    reply[at + 16] = 7;
  }
  auto camera = Open();
  // Every read of the boxes answers with these two until told otherwise.
  cam_->ScriptReply(sim::Unit::kXu1, 8, reply, -1);
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur) > 0; }));
  camera->setDrawTrackingRects(true);
  ASSERT_TRUE(WaitUntil([&] { return camera->drawRects().size() == static_cast<int>(boxes.size()); }))
      << camera->drawRects().size() << " drawn";
  const QList<Rureva::DetectedRect*> drawn = camera->drawRects();
  for (size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(drawn[static_cast<int>(i)]->x(), boxes[i].x);
    EXPECT_FLOAT_EQ(drawn[static_cast<int>(i)]->y(), boxes[i].y);
    EXPECT_FLOAT_EQ(drawn[static_cast<int>(i)]->w(), boxes[i].w);
    EXPECT_FLOAT_EQ(drawn[static_cast<int>(i)]->h(), boxes[i].h);
  }
  // The camera's next answer replaces them: no boxes, none drawn.
  cam_->ScriptReply(sim::Unit::kXu1, 8, {1, 0}, -1);
  ASSERT_TRUE(WaitUntil([&] { return camera->drawRects().isEmpty(); }));
  // Switched off, nothing is drawn although the camera reports boxes.
  cam_->ScriptReply(sim::Unit::kXu1, 8, reply, -1);
  ASSERT_TRUE(WaitUntil([&] { return camera->drawRects().size() == static_cast<int>(boxes.size()); }));
  camera->setDrawTrackingRects(false);
  EXPECT_TRUE(camera->drawRects().isEmpty());
}

// The camera's tracking-area record: switch, editing flag, eight limits
// (landscape left, right, top, bottom, then the same for portrait), status.
std::vector<uint8_t> TrackAreaRecord(bool enable, const int (&limits)[8]) {
  std::vector<uint8_t> r(19, 0);
  r[0] = enable ? 1 : 0;
  for (int i = 0; i < 8; ++i) {
    r[2 + 2 * i] = static_cast<uint8_t>(limits[i] & 0xFF);
    r[3 + 2 * i] = static_cast<uint8_t>((limits[i] >> 8) & 0xFF);
  }
  return r;
}

// The gimbal position of the next video-mode report the object handles.
std::pair<int, int> WaitForGimbal(CameraCorv* camera) {
  std::pair<int, int> pos{0, 0};
  bool seen = false;
  auto conn = QObject::connect(camera, &CameraCorv::videoAuxdataChanged,
                               [&](VideoMode, VideoModeAuxiliaryData aux) {
                                 pos = {static_cast<int16_t>(aux.tilt & 0xFFFF), static_cast<int16_t>(aux.pan & 0xFFFF)};
                                 seen = true;
                               });
  EXPECT_TRUE(WaitUntil([&] { return seen; }));
  QObject::disconnect(conn);
  return pos;
}

// The same switched-on record whose limits lie far from the gimbal refuses a
// target on a QTR3 gimbal only; other models never ask for the record.
TEST_F(CameraTrackTest, TrackingAreaOnlyLimitsQtr3) {
  const int far[8] = {2000, 2100, 2000, 1900, 2000, 2100, 2000, 1900};
  const struct {
    uint16_t pid;
    bool limited;
  } cases[] = {{0x4C04, false}, {0x4C03, false}, {0x4C06, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    auto camera = Open(c.pid);
    if (c.limited) WaitForGimbal(camera.get());
    cam_->SetControlBytes(sim::Unit::kXu3, 31, TrackAreaRecord(true, far));
    cam_->ClearTranscript();
    EXPECT_EQ(camera->TrackAreaContainSelectedObj({0.5f, 0.5f, 0.5f, 0.5f}, false), !c.limited);
    EXPECT_EQ(Requests(cam_, sim::Unit::kXu3, 31, sim::kGetCur) > 0, c.limited);
    camera.reset();
    bus_->Detach(cam_);
  }
}

// On a QTR3 gimbal the target must lie strictly inside the tracking area
// widened by half the view (357 x 284 position units at zoom 1); the view
// centre maps to the gimbal position itself.
TEST_F(CameraTrackTest, Qtr3TrackingAreaBoundsTheTarget) {
  auto camera = Open(0x4C06);
  const auto [yaw, pitch] = WaitForGimbal(camera.get());
  ASSERT_DOUBLE_EQ(camera->zoom(), 1.0);
  const int l = yaw - 100, r = yaw + 100, t = pitch + 100, b = pitch - 100;
  struct Case {
    const char* name;
    bool enable;
    int limits[8];
    int rotate;
    UVCRect rect;
    bool point_only;
    bool inside;
  } cases[] = {
      {"around the target", true, {l, r, t, b, l, r, t, b}, 0, {0.5f, 0.5f, 0, 0}, true, true},
      {"left bound on the target", true, {yaw + 357, r + 400, t, b, l, r, t, b}, 0, {0.5f, 0.5f, 0, 0}, true, false},
      {"left bound just short", true, {yaw + 356, r + 400, t, b, l, r, t, b}, 0, {0.5f, 0.5f, 0, 0}, true, true},
      {"right bound on the target", true, {l - 400, yaw - 357, t, b, l, r, t, b}, 0, {0.5f, 0.5f, 0, 0}, true, false},
      {"top bound on the target", true, {l, r, pitch - 284, b - 400, l, r, t, b}, 0, {0.5f, 0.5f, 0, 0}, true, false},
      {"bottom bound on the target", true, {l, r, t + 400, pitch + 284, l, r, t, b}, 0, {0.5f, 0.5f, 0, 0}, true, false},
      {"switched off", false, {yaw + 2000, yaw + 2100, t, b, l, r, t, b}, 0, {0.5f, 0.5f, 0, 0}, true, true},
      // A point-sized area: the centre fits, the corners of a full-view box do not.
      {"centre of a wide box", true, {yaw, yaw, pitch, pitch, l, r, t, b}, 0, {0.5f, 0.5f, 1, 1}, true, true},
      {"corners of a wide box", true, {yaw, yaw, pitch, pitch, l, r, t, b}, 0, {0.5f, 0.5f, 1, 1}, false, false},
      // Only the corners count. The horizontal scale steps from 0.0138 to
      // 0.0128 at u = -0.3, so the left corners of this box (x = 0.19) map
      // 224.6 units left of the gimbal while a point of its top edge at
      // x = 0.205 maps 230.5 units left: with the left bound 227 units left,
      // the box is inside; with the bound 223 units left its left corners are not.
      {"left corners inside, the top edge beyond them is not tested", true, {yaw + 130, r + 400, t, b, l, r, t, b}, 0,
       {0.235f, 0.5f, 0.09f, 0.1f}, false, true},
      {"left corners just outside", true, {yaw + 134, r + 400, t, b, l, r, t, b}, 0, {0.235f, 0.5f, 0.09f, 0.1f},
       false, false},
      // Portrait rotations use the second group of limits.
      {"portrait inside", true, {yaw + 2000, yaw + 2100, t, b, l, r, t, b}, 1, {0.5f, 0.5f, 0, 0}, true, true},
      {"portrait outside", true, {l, r, t, b, yaw + 2000, yaw + 2100, t, b}, 3, {0.5f, 0.5f, 0, 0}, true, false},
      {"upside down uses landscape", true, {yaw + 2000, yaw + 2100, t, b, l, r, t, b}, 2, {0.5f, 0.5f, 0, 0}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cam_->SetControlBytes(sim::Unit::kXu3, 31, TrackAreaRecord(c.enable, c.limits));
    camera->setCameraRotate(c.rotate);
    EXPECT_EQ(camera->TrackAreaContainSelectedObj(c.rect, c.point_only), c.inside);
  }
}

// Zoomed in, the view covers less of the gimbal's range: at zoom 2 the area
// is widened by 178.5 x 142 position units.
TEST_F(CameraTrackTest, Qtr3TrackingAreaWideningShrinksWithZoom) {
  auto camera = Open(0x4C06);
  const auto [yaw, pitch] = WaitForGimbal(camera.get());
  cam_->SetControlBytes(sim::Unit::kTerminal, 0x0B, {200, 0});
  camera->onZoomChangedFromCamera(200);
  ASSERT_DOUBLE_EQ(camera->zoom(), 2.0);
  const int l = yaw - 100, r = yaw + 100, t = pitch + 100, b = pitch - 100;
  const struct {
    const char* name;
    int limits[8];
    bool inside;
  } cases[] = {
      {"left bound half a view short", {yaw + 178, r + 400, t, b, l, r, t, b}, true},
      {"left bound past half a view", {yaw + 179, r + 400, t, b, l, r, t, b}, false},
      {"right bound past half a view", {l - 400, yaw - 179, t, b, l, r, t, b}, false},
      {"top bound half a view short", {l, r, pitch - 141, b - 400, l, r, t, b}, true},
      {"top bound on half a view", {l, r, pitch - 142, b - 400, l, r, t, b}, false},
      {"bottom bound on half a view", {l, r, t + 400, pitch + 142, l, r, t, b}, false},
  };
  camera->setCameraRotate(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cam_->SetControlBytes(sim::Unit::kXu3, 31, TrackAreaRecord(true, c.limits));
    EXPECT_EQ(camera->TrackAreaContainSelectedObj({0.5f, 0.5f, 0, 0}, true), c.inside);
  }
}

// The host unit reports no gimbal position, so no target can be placed and
// none is refused; an unreadable record refuses nothing either.
TEST_F(CameraTrackTest, Qtr3TrackingAreaNeverBlocksWithoutPositionOrRecord) {
  const int far[8] = {2000, 2100, 2000, 1900, 2000, 2100, 2000, 1900};
  {
    auto camera = Open(0x4C05);
    WaitForGimbal(camera.get());
    cam_->SetControlBytes(sim::Unit::kXu3, 31, TrackAreaRecord(true, far));
    EXPECT_TRUE(camera->TrackAreaContainSelectedObj({0.5f, 0.5f, 0, 0}, true));
    camera.reset();
    bus_->Detach(cam_);
  }
  auto camera = Open(0x4C06);
  WaitForGimbal(camera.get());
  cam_->SetControlBytes(sim::Unit::kXu3, 31, TrackAreaRecord(true, far));
  EXPECT_FALSE(camera->TrackAreaContainSelectedObj({0.5f, 0.5f, 0, 0}, true));
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu3);
  fault.selector = 31;
  fault.count = -1;
  cam_->InjectFault(fault);
  EXPECT_TRUE(camera->TrackAreaContainSelectedObj({0.5f, 0.5f, 0, 0}, true));
}

// A person chosen while auto tracking is asked for, on a QTR3 gimbal: the
// camera's tracking area is read first; a target outside it is never sent,
// the user is told and the camera stays in its normal mode; one inside is
// sent.
TEST_F(CameraTrackTest, ChosenPersonIsCheckedAgainstTheTrackingAreaBeforeItIsSent) {
  auto camera = Open(0x4C06);
  const auto [yaw, pitch] = WaitForGimbal(camera.get());
  const int around[8] = {yaw - 100, yaw + 100, pitch + 100, pitch - 100, yaw - 100, yaw + 100, pitch + 100, pitch - 100};
  const int far[8] = {yaw + 2000, yaw + 2100, pitch + 100, pitch - 100, yaw + 2000, yaw + 2100, pitch + 100, pitch - 100};
  struct Case {
    const char* name;
    const int* limits;
    bool inside;
  } cases[] = {{"outside", far, false}, {"inside", around, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int limits[8];
    std::copy(c.limits, c.limits + 8, limits);
    cam_->SetControlBytes(sim::Unit::kXu3, 31, TrackAreaRecord(true, limits));
    camera->autoTrackClicked(CameraCorv::App);  // no preview: tracking is asked for and waits
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    ASSERT_EQ(camera->GetNextVideoMode(), kVideoModeTracking);
    cam_->ClearTranscript();
    QSignalSpy exceeded(camera.get(), &CameraCorv::trackingAreaExceeded);
    camera->selectRect(0, 0.5f, 0.5f, 0.1f, 0.1f);
    // Nothing is decided before the camera's record is read.
    EXPECT_EQ(exceeded.count(), 0);
    ASSERT_TRUE(WaitUntil([&] {
      return c.inside ? !Sets(cam_, sim::Unit::kXu1, 21).empty() : exceeded.count() > 0;
    }));
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_GE(Requests(cam_, sim::Unit::kXu3, 31, sim::kGetCur), 1);
    EXPECT_EQ(exceeded.count(), c.inside ? 0 : 1);
    EXPECT_EQ(Sets(cam_, sim::Unit::kXu1, 21).size(), c.inside ? 1u : 0u);
    if (c.inside) {
      // Tracking starts unless another start came within 501 ms.
      camera->exitTrackingMode();
    } else {
      EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 2).empty()) << "the normal mode shown was sent again";
      EXPECT_EQ(camera->videoMode(), kVideoModeNormal);
      EXPECT_FALSE(camera->gettingTrackObjs());
    }
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
  }
}

// Before Init the camera object sends a chosen person straight to the camera:
// outside auto tracking and auto framing the centre goes out with a zero
// size; in auto framing nothing goes out; in auto tracking only a head chosen
// by the user (kind 2) does. Every call withdraws the offer of people.
TEST_F(CameraTrackTest, ChosenPersonBeforeInitGoesStraightToTheCamera) {
  const struct {
    const char* name;
    VideoMode mode;
    int kind;
    bool sent;
  } cases[] = {
      {"normal, automatic pick", kVideoModeNormal, 0, true},
      {"normal, user's pick", kVideoModeNormal, 2, true},
      {"auto framing", kVideoModeAutoFraming, 0, false},
      {"auto framing, user's pick", kVideoModeAutoFraming, 2, false},
      {"tracking, automatic pick", kVideoModeTracking, 0, false},
      {"tracking, user's pick", kVideoModeTracking, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cam_ = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
    CameraCorv camera(InfoOf(cam_));
    camera.CameraVideoModeChanged(c.mode, VideoModeAuxiliaryData(), false, false);
    ASSERT_EQ(camera.videoMode(), c.mode);
    cam_->ClearTranscript();
    camera.selectRect(c.kind, 0.55f, 0.75f, 0.1f, 1.0f);
    const auto targets = Sets(cam_, sim::Unit::kXu1, 21);
    ASSERT_EQ(targets.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_FLOAT_EQ(FloatAt(targets[0], 0), 0.55f);
      EXPECT_FLOAT_EQ(FloatAt(targets[0], 4), 0.75f);
      EXPECT_FLOAT_EQ(FloatAt(targets[0], 8), 0.0f);
      EXPECT_FLOAT_EQ(FloatAt(targets[0], 12), 0.0f);
    }
    EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 2).empty()) << "no tracking was asked for";
    bus_->Detach(cam_);
  }
}

// The same picks on a camera that is up: they go through its device worker
// and reach the camera as the centre with a zero size; with the preview
// running, a target set outside tracking mode ends the search for people.
TEST_F(CameraTrackTest, ChosenPersonOnARunningCameraGoesOutWithZeroSize) {
  const struct {
    const char* name;
    VideoMode mode;
    int kind;
    bool sent;
    bool search_ended;
  } cases[] = {
      {"normal, automatic pick", kVideoModeNormal, 0, true, true},
      {"normal, user's pick", kVideoModeNormal, 2, true, true},
      {"auto framing, user's pick", kVideoModeAutoFraming, 2, false, false},
      {"tracking, automatic pick", kVideoModeTracking, 0, false, false},
      {"tracking, user's pick", kVideoModeTracking, 2, true, false},
  };
  Rureva::ShellHooks::SetPreviewState([] { return 4; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto camera = Open();
    camera->CameraVideoModeChanged(c.mode, VideoModeAuxiliaryData(), false, false);
    ASSERT_EQ(camera->videoMode(), c.mode);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    cam_->ClearTranscript();
    ASSERT_NE(camera->monitor(), nullptr);
    QSignalSpy polling(camera->monitor(), &Rureva::CameraMonitor::checkTrack);
    camera->selectRect(c.kind, 0.55f, 0.75f, 0.1f, 1.0f);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    const auto targets = Sets(cam_, sim::Unit::kXu1, 21);
    ASSERT_EQ(targets.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      ASSERT_GE(targets[0].size(), 16u);
      EXPECT_FLOAT_EQ(FloatAt(targets[0], 0), 0.55f);
      EXPECT_FLOAT_EQ(FloatAt(targets[0], 4), 0.75f);
      EXPECT_FLOAT_EQ(FloatAt(targets[0], 8), 0.0f);
      EXPECT_FLOAT_EQ(FloatAt(targets[0], 12), 0.0f);
    }
    EXPECT_FALSE(camera->selectingPerson());
    int stops = 0;
    for (const auto& args : polling) stops += args.at(0).toBool() ? 0 : 1;
    EXPECT_EQ(stops, c.search_ended ? 1 : 0);
    camera.reset();
    bus_->Detach(cam_);
  }
}

// Whether a person is in view, asked from the colour picker's thread: it waits
// for the camera's own list (the first generation keeps it under another
// command); a failed read counts as a person.
TEST_F(CameraTrackTest, PersonInViewIsReadFromTheModelsOwnList) {
  std::vector<uint8_t> one_old(17, 0);  // count, then x, y, w, h as floats
  one_old[0] = 1;
  const float rect[4] = {0.25f, 0.25f, 0.125f, 0.5f};
  std::memcpy(&one_old[1], rect, sizeof rect);
  const struct {
    const char* name;
    uint16_t pid;
    sim::Unit unit;
    uint8_t selector;
    std::vector<uint8_t> reply;  // empty: the camera's own answer
    bool fail;
    bool person;
  } cases[] = {
      {"somebody", 0x4C04, sim::Unit::kXu2, 24, {}, false, true},
      {"nobody", 0x4C04, sim::Unit::kXu2, 24, {0}, false, false},
      {"read fails", 0x4C04, sim::Unit::kXu2, 24, {}, true, true},
      {"first generation, nobody", 0x4C01, sim::Unit::kXu1, 20, {0}, false, false},
      {"first generation, somebody", 0x4C01, sim::Unit::kXu1, 20, one_old, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto camera = Open(c.pid);
    if (!c.reply.empty()) cam_->ScriptReply(c.unit, c.selector, c.reply, -1);
    if (c.fail) {
      sim::Fault fault;
      fault.unit = static_cast<int>(c.unit);
      fault.selector = c.selector;
      fault.request = sim::kGetCur;
      fault.count = -1;
      cam_->InjectFault(fault);
    }
    std::atomic<bool> done{false}, stop{false}, answer{false};
    std::thread picker([&] {
      answer = camera->HasTrackObj([&] { return stop.load(); });
      done = true;
    });
    const bool answered = WaitUntil([&] { return done.load(); });
    stop = true;
    picker.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.load(), c.person);
    EXPECT_GE(Requests(cam_, c.unit, c.selector, sim::kGetCur), 1);
    // The interface does not wait: it gets what the last read found.
    EXPECT_EQ(camera->HasTrackObj(), c.person);
    ASSERT_TRUE(DeviceRequestsSettled(*camera));
    EXPECT_EQ(camera->HasTrackObj(), c.person);
    camera.reset();
    bus_->Detach(cam_);
  }
}

// The tracking-area settings opening ends the search for a person: the hint
// that nobody is in view and the offer of people go, and the camera's list is
// no longer read.
TEST_F(CameraTrackTest, StopSelectingEndsTheSearchForAPerson) {
  auto camera = Open();
  cam_->ScriptReply(sim::Unit::kXu2, 24, {0}, -1);
  camera->autoTrackClicked(CameraCorv::App);  // no preview: tracking is asked for and waits
  ASSERT_EQ(camera->GetNextVideoMode(), 1);
  camera->readyAutoTrack();
  ASSERT_TRUE(camera->gettingTrackObjs());
  ASSERT_TRUE(WaitUntil([&] { return camera->trackNoFaceHint(); }));
  camera->UpdateUIMode(true);
  // An offer of people stands as well (the hint goes with the non-empty list
  // and comes back with the monitor's next empty one).
  camera->onGotRect({{0.1f, 0.1f, 0.1f, 0.2f}, {0.5f, 0.1f, 0.1f, 0.2f}});
  ASSERT_TRUE(camera->selectingPerson());
  ASSERT_TRUE(WaitUntil([&] { return camera->trackNoFaceHint(); }));
  QSignalSpy hint(camera.get(), &CameraCorv::trackNoFaceHintChanged);
  QSignalSpy selecting(camera.get(), &CameraCorv::selectingPersonChanged);
  camera->stopSelecting();
  EXPECT_FALSE(camera->trackNoFaceHint());
  EXPECT_FALSE(camera->selectingPerson());
  EXPECT_FALSE(camera->gettingTrackObjs());
  EXPECT_EQ(hint.count(), 1);
  EXPECT_EQ(selecting.count(), 1);
  // Once the monitor's thread has taken the stop, no list is read while the
  // camera's mode is polled several times over.
  CameraMonitor* monitor = camera->monitor();
  ASSERT_NE(monitor, nullptr);
  QMetaObject::invokeMethod(monitor, [] {}, Qt::BlockingQueuedConnection);
  cam_->ClearTranscript();
  ASSERT_TRUE(WaitUntil([&] { return Requests(cam_, sim::Unit::kXu1, 2, sim::kGetCur) >= 15; }));
  EXPECT_EQ(Requests(cam_, sim::Unit::kXu2, 24, sim::kGetCur), 0);
  EXPECT_FALSE(camera->trackNoFaceHint());
}

// The interface thread never waits for the camera's list: while the read
// hangs, it gets what the last read found (a person, before any read).
TEST_F(CameraTrackTest, PersonInViewNeverHoldsTheInterfaceThread) {
  auto camera = Open();
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
  sim::Fault hang;
  hang.kind = sim::Fault::kHang;
  hang.unit = static_cast<int>(sim::Unit::kXu2);
  hang.selector = 24;
  hang.request = sim::kGetCur;
  hang.count = 1;
  cam_->InjectFault(hang);
  std::atomic<bool> returned{false}, released{false};
  std::thread releaser([&] {
    // Lets the read go once the interface has its answer, or after 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && !(returned && cam_->HangingRequests() > 0)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    released = true;
    const auto held = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cam_->HangingRequests() == 0 && std::chrono::steady_clock::now() < held) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    cam_->ReleaseHangs();
  });
  const bool person = camera->HasTrackObj();
  const bool waited = released.load();
  returned = true;
  releaser.join();
  EXPECT_FALSE(waited) << "the interface waited for the camera";
  EXPECT_TRUE(person);
  ASSERT_TRUE(DeviceRequestsSettled(*camera));
}

// Before Init, with no monitor or worker yet, the list is read at once.
TEST_F(CameraTrackTest, PersonInViewBeforeInitIsReadAtOnce) {
  cam_ = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2A00EF56");
  CameraCorv camera(InfoOf(cam_));
  ASSERT_EQ(camera.monitor(), nullptr);
  EXPECT_TRUE(camera.HasTrackObj());
  cam_->ScriptReply(sim::Unit::kXu2, 24, {0}, -1);
  EXPECT_FALSE(camera.HasTrackObj());
}

}  // namespace
