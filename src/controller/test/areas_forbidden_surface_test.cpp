#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "areas_test_env.h"
#include "controller/track_forbidden_area_surface.h"
#include "llog/log_capture.h"

namespace {

using Rureva::TrackFirboiddenAreaModel;
using Rureva::TrackForbiddenAreaSurface;

// The tilt angle (pitch) of a video-mode command: bytes 42..45.
int32_t TiltOf(const std::vector<uint8_t>& video_mode) {
  int32_t tilt = 0;
  std::memcpy(&tilt, video_mode.data() + 42, 4);
  return tilt;
}

// The pan angle (yaw) of a video-mode command: bytes 38..41.
int32_t PanOf(const std::vector<uint8_t>& video_mode) {
  int32_t pan = 0;
  std::memcpy(&pan, video_mode.data() + 38, 4);
  return pan;
}

// The states a surface passes through, in the order they are set (on
// whichever thread sets them).
class StateLog {
 public:
  explicit StateLog(TrackForbiddenAreaSurface* surface) : surface_(surface) {
    connection_ = QObject::connect(surface, &TrackForbiddenAreaSurface::panoImageStateChanged, surface,
                                   [this] {
                                     std::lock_guard<std::mutex> lock(mutex_);
                                     seen_.push_back(surface_->panoImageState());
                                   }, Qt::DirectConnection);
  }
  ~StateLog() { QObject::disconnect(connection_); }
  bool Saw(TrackForbiddenAreaSurface::PanoImageState state) const { return At(state) >= 0; }
  // Where the state was first set, or -1.
  long At(TrackForbiddenAreaSurface::PanoImageState state) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find(seen_.begin(), seen_.end(), state);
    return it == seen_.end() ? -1 : static_cast<long>(it - seen_.begin());
  }

 private:
  TrackForbiddenAreaSurface* surface_;
  QMetaObject::Connection connection_;
  mutable std::mutex mutex_;
  std::vector<TrackForbiddenAreaSurface::PanoImageState> seen_;
};

class AreasForbiddenSurfaceTest : public AreasSimTest {
 protected:
  void SetUp() override {
    AreasSimTest::SetUp();
    camera_ = OpenCamera("VY3C00FB01");
    sim_ = sims_.back();
  }
  void TearDown() override {
    ReleaseFrames();
    surface_.reset();
    camera_.reset();
    AreasSimTest::TearDown();
  }

  // Preview frames: small BGR images whose first byte numbers them.
  void ServeFrames() {
    auto& services = Rureva::TrackAreaServices::Get();
    services.newest_frame = [this](cv::Mat& out) {
      std::unique_lock<std::mutex> lock(frame_mutex_);
      ++frames_asked_;
      frame_cv_.notify_all();
      frame_cv_.wait(lock, [this] { return !hold_frames_ || released_ || frames_asked_ <= frames_allowed_; });
      if (on_frame_) on_frame_(frames_asked_);
      out = cv::Mat(36, 64, CV_8UC3, cv::Scalar(frames_asked_, 80, 160));
    };
  }
  void InstallBlender() {
    auto log = blend_log_;
    vxc::elasticflow::SetElasticBlenderFactory([log] { return std::make_shared<FakeElasticBlender>(log); });
  }
  bool WaitFrameAsked(int n) {
    std::unique_lock<std::mutex> lock(frame_mutex_);
    return frame_cv_.wait_for(lock, std::chrono::seconds(20), [&] { return frames_asked_ >= n; });
  }
  void ReleaseFrames() {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    released_ = true;
    frame_cv_.notify_all();
  }
  // Held frames up to the n-th in all are served.
  void AllowFrames(int n) {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    frames_allowed_ = n;
    frame_cv_.notify_all();
  }
  // Makes `call`, which waits for the run under way, on this thread while
  // another one lets the held frames up to the n-th go. The pause gives the
  // call time to begin waiting; a call that does not wait returns before the
  // frames go.
  void CallWhileFramesGo(const std::function<void()>& call, int n) {
    std::atomic<bool> calling{false};
    std::thread letter([&] {
      while (!calling.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      AllowFrames(n);
    });
    calling = true;
    call();
    letter.join();
  }
  // The camera's tracking-area record switched on with these limits, the
  // setting page entered and the gimbal at its centre: the record's bytes.
  std::vector<uint8_t> TrackingAreaOn(const int16_t (&limits)[8]) {
    std::vector<uint8_t> track(19, 0);
    track[0] = 1;
    std::memcpy(&track[2], limits, 16);
    sim_->SetControlBytes(sim::Unit::kXu3, 31, track);
    surface_->setEnterSettingPage(true);
    EXPECT_TRUE(Settle());
    VideoModeAuxiliaryData centred;
    centred.pan = 0;
    centred.tilt = 0;
    camera_->onGotVideoMode(kVideoModeNormal, centred);
    return track;
  }
  std::vector<int32_t> SweepPans() {
    std::vector<int32_t> pans;
    for (const auto& s : Sets(sim_, sim::Unit::kXu1, 2)) pans.push_back(PanOf(s));
    return pans;
  }
  bool Settle() { return AreasSettle(*surface_); }
  // A sweep from the open page, held while it takes its first frame.
  void StartSweepHeldAtTheFirstFrame() {
    hold_frames_ = true;
    ServeFrames();
    InstallBlender();
    surface_->SetSweepSettleMs(0);
    surface_->setEnterSettingPage(true);
    ASSERT_TRUE(Settle());
    sim_->ClearTranscript();
    surface_->startPanoImageGenerate();
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(WaitFrameAsked(1));
  }
  // A sweep stopped while its first frame was being taken: it ends in None
  // with that frame only, one move and nothing fed to the stitcher.
  void ExpectSweepEndedAtTheFirstFrame() {
    ASSERT_TRUE(AreasWaitUntil([&] { return !surface_->panoGenerateRunning(); }, 30000));
    ASSERT_TRUE(WaitRunEnded());
    EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::None);
    {
      std::lock_guard<std::mutex> lock(frame_mutex_);
      EXPECT_EQ(frames_asked_, 1);
    }
    EXPECT_EQ(SweepPans(), (std::vector<int32_t>{-1370}));
    std::lock_guard<std::mutex> lock(blend_log_->mutex);
    EXPECT_TRUE(blend_log_->fed.empty());
  }

  bool WaitRunEnded() {
    return Settle() && AreasWaitUntil([&] { return !surface_->panoGenerateRunning(); }, 30000) &&
           AreasWaitUntil([&] {
             const auto s = surface_->panoImageState();
             return s == TrackForbiddenAreaSurface::None || s == TrackForbiddenAreaSurface::Success;
           });
  }

  std::shared_ptr<Rureva::CameraCorv> camera_;
  std::shared_ptr<sim::SimCamera> sim_;
  std::unique_ptr<TrackForbiddenAreaSurface> surface_ = std::make_unique<TrackForbiddenAreaSurface>();
  std::shared_ptr<FakeElasticBlender::Log> blend_log_ = std::make_shared<FakeElasticBlender::Log>();
  std::mutex frame_mutex_;
  std::condition_variable frame_cv_;
  int frames_asked_ = 0;
  int frames_allowed_ = 0;
  bool hold_frames_ = false;
  bool released_ = false;
  std::function<void(int)> on_frame_;
};

// The landscape sweep's pans, in order.
constexpr int32_t kForbiddenSweepPans[7] = {-1370, -910, -450, 10, 470, 930, 1370};

TEST_F(AreasForbiddenSurfaceTest, NewSurfaceDefaults) {
  EXPECT_TRUE(surface_->enableForbiddenArea());
  EXPECT_EQ(surface_->trackForboddenCurID(), -1);
  EXPECT_FLOAT_EQ(surface_->moveSelectPanoImage(), 0.0f);
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::None);
  EXPECT_EQ(surface_->trackFirboiddenSingleton()->GetCount(), 0);
}

// Areas are read when the page opens, edited, and written back whole when
// it closes; the camera is told editing starts and ends.
TEST_F(AreasForbiddenSurfaceTest, PageEditsAreasAndWritesThemBack) {
  sim_->SetControlBytes(sim::Unit::kXu2, 21, Payload({Record(0x81, 100, -50, 188, 671, 1886, 1677)}));
  MoveGimbal(sim_, 300, 60);
  surface_->setEnterSettingPage(true);
  ASSERT_TRUE(surface_->enterSettingPage());
  ASSERT_TRUE(Settle());
  auto* model = surface_->trackFirboiddenSingleton();
  ASSERT_EQ(model->GetCount(), 1);
  EXPECT_EQ(surface_->lastPan(), 300);
  EXPECT_EQ(surface_->lastTilt(), 60);
  EXPECT_NEAR(surface_->moveSelectPanoImage(), (300 + 1370) / 2740.0 * 420.0, 1e-3);

  QSignalSpy count(surface_.get(), &TrackForbiddenAreaSurface::trackForboddenCurCountChanged);
  surface_->addForiddenAreaIgnoreFailed(QRect(QPoint(0, 0), QPoint(264, 148)));
  surface_->addForiddenAreaIgnoreFailed(QRect(QPoint(265, 149), QPoint(529, 297)));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(surface_->trackForboddenCurID(), 3);
  surface_->deleteForbiddenArea(2);
  MoveGimbal(sim_, -400, 0);
  surface_->updateForiddenArea(3, QRect(QPoint(0, 149), QPoint(264, 297)));
  surface_->useForiddenArea(1, 0);
  surface_->deleteForbiddenArea(5);  // unknown: nothing
  ASSERT_TRUE(Settle());
  EXPECT_EQ(count.count(), 4);
  EXPECT_EQ(model->GetCount(), 2);
  EXPECT_TRUE(Sets(sim_, sim::Unit::kXu2, 21).empty()) << "nothing is sent before the page closes";

  surface_->setEnterSettingPage(false);
  ASSERT_TRUE(Settle());
  const auto writes = Sets(sim_, sim::Unit::kXu2, 21);
  ASSERT_EQ(writes.size(), 1u);
  const auto records = Records(writes[0]);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id_flag, 0x01);
  EXPECT_EQ(static_cast<int16_t>(records[0].view_width), 100);
  EXPECT_EQ(static_cast<int16_t>(records[0].view_height), -50);
  EXPECT_EQ(records[0].left, 169);  // (9, 19) back to ten-thousandths
  EXPECT_EQ(records[0].top, 637);
  EXPECT_EQ(records[1].id_flag, 0x83);
  EXPECT_EQ(static_cast<int16_t>(records[1].view_width), -400);
  EXPECT_EQ(static_cast<int16_t>(records[1].view_height), 0);
  EXPECT_EQ(records[1].left, 0);
  EXPECT_EQ(records[1].top, 5000);
  EXPECT_EQ(records[1].width, 5000);
  EXPECT_EQ(records[1].height, 5000);
  const auto editing = Sets(sim_, sim::Unit::kXu2, 23);
  ASSERT_EQ(editing.size(), 2u);
  EXPECT_EQ(editing[0].at(0), 1);
  EXPECT_EQ(editing[1].at(0), 0);
}

TEST_F(AreasForbiddenSurfaceTest, AreasNeverReadAreNeverWritten) {
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu2);
  fault.selector = 21;
  fault.request = sim::kGetCur;
  fault.count = -1;
  sim_->InjectFault(fault);
  surface_->setEnterSettingPage(true);
  surface_->addForiddenAreaIgnoreFailed(QRect(0, 0, 50, 50));
  surface_->setEnterSettingPage(false);
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(Sets(sim_, sim::Unit::kXu2, 21).empty());
  const auto editing = Sets(sim_, sim::Unit::kXu2, 23);
  ASSERT_FALSE(editing.empty());
  EXPECT_EQ(editing.back().at(0), 0);
}

TEST_F(AreasForbiddenSurfaceTest, SelectionScaleMovesTheGimbal) {
  surface_->setEnterSettingPage(true);
  ASSERT_TRUE(Settle());
  sim_->ClearTranscript();
  surface_->setMoveSelectPanoImage(105.0f);
  ASSERT_TRUE(Settle());
  auto sets = Sets(sim_, sim::Unit::kXu1, 2);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(PanOf(sets[0]), -685);
  EXPECT_EQ(surface_->lastPan(), -685);
  EXPECT_FLOAT_EQ(surface_->moveSelectPanoImage(), 105.0f);

  // A report that maps onto the current selection changes nothing.
  QSignalSpy moved(surface_.get(), &TrackForbiddenAreaSurface::moveSelectPanoImageChanged);
  surface_->onGetPTZFromCamera(-685, surface_->lastTilt());
  ASSERT_TRUE(Settle());
  EXPECT_EQ(moved.count(), 0);
  // While QML drags, reports are ignored.
  surface_->setDragActive(true);
  surface_->onGetPTZFromCamera(1370, 0);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(moved.count(), 0);
  surface_->setDragActive(false);
  surface_->onGetPTZFromCamera(1370, 0);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(moved.count(), 1);
  EXPECT_FLOAT_EQ(surface_->moveSelectPanoImage(), 420.0f);
}

TEST_F(AreasForbiddenSurfaceTest, SweepStitchesSavesAndShowsThePanorama) {
  ServeFrames();
  InstallBlender();
  surface_->SetSweepSettleMs(0);
  MoveGimbal(sim_, 200, 50);
  surface_->setEnterSettingPage(true);
  ASSERT_TRUE(Settle());
  sim_->ClearTranscript();
  QSignalSpy states(surface_.get(), &TrackForbiddenAreaSurface::panoImageStateChanged);
  const crv::testing::LogCapture capture;
  surface_->startPanoImageGenerate();
  ASSERT_TRUE(WaitRunEnded());
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Success);
  // The stitcher's progress (all done, here) is logged as a percentage.
  EXPECT_TRUE(capture.Contains("=====> Progress rate: 100%"));
  EXPECT_EQ(SweepPans(), (std::vector<int32_t>{-1370, -910, -450, 10, 470, 930, 1370, 200}));
  {
    std::lock_guard<std::mutex> lock(blend_log_->mutex);
    // The run's stitcher works on the frames; the model's maps the preview.
    EXPECT_EQ(blend_log_->opened_sizes, (std::vector<cv::Size>{{64, 36}, {1920, 1080}}));
    EXPECT_EQ(blend_log_->inited, 1);
    // Fed in the blender's order: frames 1, 3, 5, 7, 2, 4, 6.
    EXPECT_EQ(blend_log_->fed_first_pixel, (std::vector<int>{1, 3, 5, 7, 2, 4, 6}));
  }
  const QString prefix = surface_->trackFirboiddenSingleton()->GetPanoImagePath();
  for (const char* name : {"%1_0_0.jpg", "%1_1_0.jpg", "%1_0_1.jpg", "%1_1_1.jpg"}) {
    const cv::Mat image = cv::imread(QString::fromLatin1(name).arg(prefix).toStdString());
    ASSERT_FALSE(image.empty()) << name;
    EXPECT_EQ(image.cols, 530);
    EXPECT_EQ(image.rows, 62);
  }
  EXPECT_EQ(surface_->panoImageUrl(), QUrl::fromLocalFile(prefix + "_0_0.jpg"));
  EXPECT_TRUE(QFile::exists(prefix + "yaw_pich.yml"));
  EXPECT_EQ(QFileInfo(prefix + "yaw_map.bin").size(), 448 * 36 * 4);

  // The panorama is found again when the page opens.
  TrackForbiddenAreaSurface again;
  again.setEnterSettingPage(true);
  ASSERT_TRUE(AreasSettle(again));
  EXPECT_EQ(again.panoImageState(), TrackForbiddenAreaSurface::Success);
  EXPECT_TRUE(again.trackFirboiddenSingleton()->HasPanoBlender());

  surface_->delPanoImageGenerate();
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::None);
  EXPECT_FALSE(QFile::exists(prefix + "_0_0.jpg"));
  EXPECT_FALSE(QFile::exists(prefix + "yaw_pich.yml"));
  EXPECT_TRUE(surface_->panoImageUrl().toLocalFile().isEmpty());
}

// A stitcher that blends the frames in the order they were taken.
class InOrderBlender : public FakeElasticBlender {
 public:
  using FakeElasticBlender::FakeElasticBlender;
  int GetBlendId(int slot) override { return slot >= 0 && slot < 7 ? slot : -1; }
};

// The camera refuses a move of the sweep: the sweep ends there, the gimbal
// goes back where it was, and the frames taken so far go to the stitcher.
TEST_F(AreasForbiddenSurfaceTest, RefusedSweepMoveStitchesTheFramesTaken) {
  struct Case {
    int refused;  // moves that go through before the refused one
    bool in_order;
    std::vector<int> fed;  // first pixels of the frames fed, in feeding order
    const char* message;
    bool success;
  };
  const Case cases[] = {
      // No frame taken: no stitcher either.
      {0, false, {}, "pano blender not ready, image count: 0", false},
      // Four frames taken; the blender's third slot names the fifth frame.
      {4, false, {1, 3}, "invalid blend id: 4", false},
      // Four frames taken and a blend order they cover: a panorama all the same.
      {4, true, {1, 2, 3, 4}, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "refused after " << c.refused << (c.in_order ? ", in order" : ""));
    {
      std::lock_guard<std::mutex> lock(frame_mutex_);
      frames_asked_ = 0;
    }
    ServeFrames();
    auto log = std::make_shared<FakeElasticBlender::Log>();
    if (c.in_order) {
      vxc::elasticflow::SetElasticBlenderFactory([log] { return std::make_shared<InOrderBlender>(log); });
    } else {
      vxc::elasticflow::SetElasticBlenderFactory([log] { return std::make_shared<FakeElasticBlender>(log); });
    }
    surface_->SetSweepSettleMs(0);
    MoveGimbal(sim_, 200, 50);
    surface_->setEnterSettingPage(true);
    ASSERT_TRUE(Settle());
    sim_->ClearTranscript();
    sim::Fault fault;
    fault.unit = static_cast<int>(sim::Unit::kXu1);
    fault.selector = 2;
    fault.request = sim::kSetCur;
    fault.skip = c.refused;
    sim_->InjectFault(fault);
    const StateLog states(surface_.get());
    const crv::testing::LogCapture capture;
    surface_->startPanoImageGenerate();
    ASSERT_TRUE(WaitRunEnded());
    EXPECT_TRUE(capture.ContainsError("failed to set current ptz info"));
    // The move back went through.
    EXPECT_FALSE(capture.Contains("restore to set current ptz info"));
    if (c.message) EXPECT_TRUE(capture.ContainsError(c.message));
    std::vector<int32_t> pans(std::begin(kForbiddenSweepPans), std::begin(kForbiddenSweepPans) + c.refused);
    pans.push_back(200);
    EXPECT_EQ(SweepPans(), pans);
    {
      std::lock_guard<std::mutex> lock(log->mutex);
      EXPECT_EQ(log->fed_first_pixel, c.fed);
    }
    ASSERT_TRUE(states.Saw(TrackForbiddenAreaSurface::Fail));
    if (!c.fed.empty()) {
      EXPECT_LT(states.At(TrackForbiddenAreaSurface::Fail), states.At(TrackForbiddenAreaSurface::Genernate));
    }
    const QString prefix = surface_->trackFirboiddenSingleton()->GetPanoImagePath();
    EXPECT_EQ(surface_->panoImageState(),
              c.success ? TrackForbiddenAreaSurface::Success : TrackForbiddenAreaSurface::None);
    EXPECT_EQ(QFile::exists(prefix + "_0_0.jpg"), c.success);
    if (c.success) {
      const cv::Mat image = cv::imread((prefix + "_0_0.jpg").toStdString());
      EXPECT_EQ(image.size(), cv::Size(530, 62));
    }
    surface_->delPanoImageGenerate();
    surface_->setEnterSettingPage(false);
    ASSERT_TRUE(Settle());
  }
}

// A stitcher that fails, or throws, at one of its steps.
class FailingBlender : public FakeElasticBlender {
 public:
  enum Step { kNone, kOpen, kInit, kBlend, kCvThrow, kStdThrow, kOtherThrow };
  FailingBlender(std::shared_ptr<Log> log, Step step) : FakeElasticBlender(std::move(log)), step_(step) {}
  vxc::aError Open(int w, int h, vxc::elasticflow::InputMode m, float v, vxc::eComputeType t) override {
    FakeElasticBlender::Open(w, h, m, v, t);
    return step_ == kOpen ? vxc::aError(vxc::kInvalidParam, "open", "fake") : Ok();
  }
  vxc::aError Init() override {
    FakeElasticBlender::Init();
    return step_ == kInit ? vxc::aError(vxc::kUninited, "init", "fake") : Ok();
  }
  vxc::aError Feed(const cv::Mat& frame) override {
    if (step_ == kCvThrow) CV_Error(cv::Error::StsBadArg, "fake feed broke");
    if (step_ == kStdThrow) throw std::runtime_error("fake feed broke");
    if (step_ == kOtherThrow) throw 42;
    return FakeElasticBlender::Feed(frame);
  }
  vxc::aError Blend(cv::Mat& panorama, bool preview) override {
    if (step_ == kBlend) return vxc::aError(vxc::kException, "blend", "fake");
    return FakeElasticBlender::Blend(panorama, preview);
  }

 private:
  Step step_;
};

// Each failure of a run logs its own line and ends the run in Fail, then
// None, with no panorama; the gimbal goes back only after the sweep.
TEST_F(AreasForbiddenSurfaceTest, EachFailureOfTheRunLogsItsLine) {
  enum Fault { kNoFault, kPositionUnread, kNoFrame, kMoveBackRefused };
  struct Case {
    const char* name;
    Fault fault;
    FailingBlender::Step step;
    std::vector<const char*> errors;  // error lines
    bool stitched;  // Genernate was reached
  };
  const Case cases[] = {
      {"position unread", kPositionUnread, FailingBlender::kNone, {"failed to get current ptz info"}, false},
      {"no preview frame", kNoFrame, FailingBlender::kNone, {"failed to get pano source frame"}, false},
      {"move back refused", kMoveBackRefused, FailingBlender::kNone, {"restore to set current ptz info"}, false},
      {"stitcher not opened", kNoFault, FailingBlender::kOpen,
       {"failed to open blender", "pano blender not ready, image count: 7"}, false},
      {"stitcher not set up", kNoFault, FailingBlender::kInit,
       {"failed to init blender", "pano blender not ready, image count: 7"}, false},
      {"blend failed", kNoFault, FailingBlender::kBlend, {"failed to init blender"}, true},
      {"OpenCV error", kNoFault, FailingBlender::kCvThrow, {"cv exception in pano image generate: ", "fake feed broke"},
       true},
      {"standard exception", kNoFault, FailingBlender::kStdThrow,
       {"exception in pano image generate: fake feed broke"}, true},
      {"other exception", kNoFault, FailingBlender::kOtherThrow, {"unknown exception in pano image generate"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault == kNoFrame) {
      Rureva::TrackAreaServices::Get().newest_frame = [](cv::Mat& out) { out = cv::Mat(); };
    } else {
      ServeFrames();
    }
    auto log = std::make_shared<FakeElasticBlender::Log>();
    const FailingBlender::Step step = c.step;
    vxc::elasticflow::SetElasticBlenderFactory([log, step] { return std::make_shared<FailingBlender>(log, step); });
    surface_->SetSweepSettleMs(0);
    MoveGimbal(sim_, 200, 50);
    surface_->setEnterSettingPage(true);
    ASSERT_TRUE(Settle());
    sim_->ClearTranscript();
    if (c.fault != kNoFault) {
      sim::Fault fault;
      fault.unit = static_cast<int>(sim::Unit::kXu1);
      fault.selector = 2;
      fault.request = c.fault == kPositionUnread ? sim::kGetCur : sim::kSetCur;
      if (c.fault == kMoveBackRefused) fault.skip = 7;
      if (c.fault == kNoFrame) fault.count = 0;
      if (fault.count != 0) sim_->InjectFault(fault);
    }
    const StateLog states(surface_.get());
    const crv::testing::LogCapture capture;
    surface_->startPanoImageGenerate();
    ASSERT_TRUE(WaitRunEnded());
    for (const char* line : c.errors) EXPECT_TRUE(capture.ContainsError(line)) << line << "\n" << capture.Text();
    EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::None);
    EXPECT_TRUE(states.Saw(TrackForbiddenAreaSurface::Fail));
    EXPECT_EQ(states.Saw(TrackForbiddenAreaSurface::Genernate), c.stitched);
    const std::vector<int32_t> pans = SweepPans();
    if (c.fault == kPositionUnread) {
      EXPECT_TRUE(pans.empty());
    } else if (c.fault == kNoFrame) {
      EXPECT_EQ(pans, (std::vector<int32_t>{-1370}));
    } else {
      std::vector<int32_t> all(std::begin(kForbiddenSweepPans), std::end(kForbiddenSweepPans));
      if (c.fault != kMoveBackRefused) all.push_back(200);
      EXPECT_EQ(pans, all);
    }
    const QString prefix = surface_->trackFirboiddenSingleton()->GetPanoImagePath();
    EXPECT_FALSE(QFile::exists(prefix + "_0_0.jpg"));
    EXPECT_FALSE(QFile::exists(prefix + "yaw_pich.yml"));
    surface_->setEnterSettingPage(false);
    ASSERT_TRUE(Settle());
  }
}

// The stitcher answers kEagain to every frame but the last; a frame it
// refuses is logged and the run goes on with the next one.
class AnsweringBlender : public FakeElasticBlender {
 public:
  AnsweringBlender(std::shared_ptr<Log> log, int refuse_at) : FakeElasticBlender(std::move(log)), refuse_at_(refuse_at) {}
  vxc::aError Feed(const cv::Mat& frame) override {
    FakeElasticBlender::Feed(frame);
    ++fed_;
    if (fed_ == refuse_at_) return vxc::aError(vxc::kInvalidParam, "refused", "fake");
    return fed_ < 7 ? vxc::aError(vxc::kEagain, "", "fake") : Ok();
  }

 private:
  int refuse_at_;
  int fed_ = 0;
};

TEST_F(AreasForbiddenSurfaceTest, FeedAnswersDecideTheRun) {
  // 0: no frame is refused; 3: the third frame is.
  for (const int refuse_at : {0, 3}) {
    ServeFrames();
    auto log = blend_log_;
    {
      std::lock_guard<std::mutex> lock(log->mutex);
      log->fed.clear();
    }
    vxc::elasticflow::SetElasticBlenderFactory(
        [log, refuse_at] { return std::make_shared<AnsweringBlender>(log, refuse_at); });
    surface_->SetSweepSettleMs(0);
    surface_->setEnterSettingPage(true);
    ASSERT_TRUE(Settle());
    std::atomic<bool> failed{false};
    QObject::connect(surface_.get(), &TrackForbiddenAreaSurface::panoImageStateChanged, surface_.get(),
                     [&] {
                       if (surface_->panoImageState() == TrackForbiddenAreaSurface::Fail) failed = true;
                     }, Qt::DirectConnection);
    const crv::testing::LogCapture capture;
    surface_->startPanoImageGenerate();
    ASSERT_TRUE(Settle() && AreasWaitUntil([&] { return !surface_->panoGenerateRunning(); }, 30000));
    // kEagain is no refusal; the refused frame is logged.
    EXPECT_EQ(capture.ContainsError("failed to feed image"), refuse_at != 0) << refuse_at;
    const QString prefix = surface_->trackFirboiddenSingleton()->GetPanoImagePath();
    EXPECT_TRUE(QFile::exists(prefix + "_0_0.jpg")) << refuse_at;
    EXPECT_FALSE(failed.load()) << refuse_at;
    EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Success) << refuse_at;
    {
      std::lock_guard<std::mutex> lock(log->mutex);
      EXPECT_EQ(log->fed.size(), 7u) << "the frames after a refused one are fed too: " << refuse_at;
    }
    surface_->delPanoImageGenerate();
    QObject::disconnect(surface_.get(), &TrackForbiddenAreaSurface::panoImageStateChanged, surface_.get(), nullptr);
    surface_->setEnterSettingPage(false);
    ASSERT_TRUE(Settle());
  }
}

// A portrait preview sweeps the tilt at the pan the page read and keeps the
// stitched size; a square one is no portrait: the pan sweeps and the image is
// reduced.
TEST_F(AreasForbiddenSurfaceTest, PortraitSweepTurnsTheTiltAndKeepsTheImageSize) {
  using Poses = std::vector<std::pair<int32_t, int32_t>>;
  const struct {
    QSize format;
    Poses poses;  // then back where the page found the gimbal
    bool reduced;
  } cases[] = {
      {QSize(1080, 1920),
       {{200, 850}, {200, 642}, {200, 434}, {200, 226}, {200, 18}, {200, -190}, {200, -400}, {200, 50}},
       false},
      {QSize(1080, 1080),
       {{-1370, 50}, {-910, 50}, {-450, 50}, {10, 50}, {470, 50}, {930, 50}, {1370, 50}, {200, 50}},
       true},
  };
  ServeFrames();
  InstallBlender();
  surface_->SetSweepSettleMs(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format.width() << "x" << c.format.height());
    SetFormat(c.format);
    MoveGimbal(sim_, 200, 50);
    surface_->setEnterSettingPage(true);
    ASSERT_TRUE(Settle());
    sim_->ClearTranscript();
    surface_->startPanoImageGenerate();
    ASSERT_TRUE(WaitRunEnded());
    ASSERT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Success);
    Poses poses;
    for (const auto& s : Sets(sim_, sim::Unit::kXu1, 2)) poses.emplace_back(PanOf(s), TiltOf(s));
    EXPECT_EQ(poses, c.poses);
    const QString prefix = surface_->trackFirboiddenSingleton()->GetPanoImagePath();
    const cv::Mat image = cv::imread(QString("%1_0_0.jpg").arg(prefix).toStdString());
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.size() == cv::Size(530, 62), c.reduced);  // only landscape panoramas are reduced
  }
}

// A stitcher whose panorama is a single pixel.
class OnePixelBlender : public FakeElasticBlender {
 public:
  using FakeElasticBlender::FakeElasticBlender;
  vxc::aError Blend(cv::Mat& panorama, bool preview) override {
    FakeElasticBlender::Blend(panorama, preview);
    panorama = cv::Mat(1, 1, CV_8UC3, cv::Scalar(10, 20, 30));
    return Ok();
  }
};

// Only an image without pixels is no panorama: a single pixel is saved.
TEST_F(AreasForbiddenSurfaceTest, AOnePixelPortraitPanoramaIsSaved) {
  ServeFrames();
  auto log = blend_log_;
  vxc::elasticflow::SetElasticBlenderFactory([log] { return std::make_shared<OnePixelBlender>(log); });
  surface_->SetSweepSettleMs(0);
  SetFormat(QSize(1080, 1920));
  surface_->setEnterSettingPage(true);
  ASSERT_TRUE(Settle());
  surface_->startPanoImageGenerate();
  ASSERT_TRUE(WaitRunEnded());
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Success);
  const QString prefix = surface_->trackFirboiddenSingleton()->GetPanoImagePath();
  const cv::Mat image = cv::imread((prefix + "_1_1.jpg").toStdString());
  EXPECT_EQ(image.size(), cv::Size(1, 1));
}

TEST_F(AreasForbiddenSurfaceTest, MirroredCameraStitchesMirroredFramesAndShowsTheMirroredImage) {
  ServeFrames();
  InstallBlender();
  surface_->SetSweepSettleMs(0);
  camera_->setMirrorChecked(true);
  ASSERT_TRUE(camera_->mirrorChecked());
  surface_->setEnterSettingPage(true);
  surface_->startPanoImageGenerate();
  ASSERT_TRUE(WaitRunEnded());
  ASSERT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Success);
  const QString prefix = surface_->trackFirboiddenSingleton()->GetPanoImagePath();
  EXPECT_EQ(surface_->panoImageUrl(), QUrl::fromLocalFile(prefix + "_1_0.jpg"));
}

// Without a stitcher no blender opens: the sweep takes its seven frames,
// turns back and ends without a panorama.
TEST_F(AreasForbiddenSurfaceTest, WithoutStitcherTheSweepEndsWithoutAPanorama) {
  ServeFrames();
  surface_->SetSweepSettleMs(0);
  surface_->setEnterSettingPage(true);
  ASSERT_TRUE(Settle());
  sim_->ClearTranscript();
  std::atomic<bool> failed{false};
  QObject::connect(surface_.get(), &TrackForbiddenAreaSurface::panoImageStateChanged, surface_.get(),
                   [&] {
                     if (surface_->panoImageState() == TrackForbiddenAreaSurface::Fail) failed = true;
                   }, Qt::DirectConnection);
  surface_->startPanoImageGenerate();
  ASSERT_TRUE(WaitRunEnded());
  QObject::disconnect(surface_.get(), &TrackForbiddenAreaSurface::panoImageStateChanged, surface_.get(), nullptr);
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::None);
  EXPECT_TRUE(failed.load());
  EXPECT_EQ(Sets(sim_, sim::Unit::kXu1, 2).size(), 8u) << "seven sweep positions and the way back";
  EXPECT_TRUE(surface_->panoImageUrl().toLocalFile().isEmpty());
}

TEST_F(AreasForbiddenSurfaceTest, NoActiveCameraEndsInNone) {
  InstallBlender();
  SetActive(nullptr);
  surface_->startPanoImageGenerate();
  ASSERT_TRUE(WaitRunEnded());
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::None);
  EXPECT_TRUE(Sets(sim_, sim::Unit::kXu1, 2).empty());
}

// A start while a run is under way waits for that run to end, then starts
// a new one; the first run's end notice, handled later, changes nothing.
TEST_F(AreasForbiddenSurfaceTest, SecondStartWaitsForTheRunUnderWay) {
  hold_frames_ = true;
  ServeFrames();
  InstallBlender();
  surface_->SetSweepSettleMs(0);
  surface_->setEnterSettingPage(true);
  surface_->startPanoImageGenerate();
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(WaitFrameAsked(1));
  ASSERT_TRUE(surface_->panoGenerateRunning());
  // The first run takes its seven frames; the second one is held at its first.
  CallWhileFramesGo([&] { surface_->startPanoImageGenerate(); }, 7);
  {
    std::lock_guard<std::mutex> lock(blend_log_->mutex);
    EXPECT_EQ(blend_log_->fed.size(), 7u) << "the first run had ended when the start returned";
  }
  EXPECT_TRUE(surface_->panoGenerateRunning());
  ASSERT_TRUE(WaitFrameAsked(8));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Scan);
  AllowFrames(14);
  ASSERT_TRUE(WaitRunEnded());
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Success);
  std::lock_guard<std::mutex> lock(blend_log_->mutex);
  EXPECT_EQ(blend_log_->fed.size(), 14u);
}

// Deleting the panorama while a sweep is taking its frames ends the sweep
// and waits for it: when the call returns, no image of either run is left.
TEST_F(AreasForbiddenSurfaceTest, DeleteDuringASweepWaitsForItAndRemovesTheImages) {
  ServeFrames();
  InstallBlender();
  surface_->SetSweepSettleMs(0);
  surface_->setEnterSettingPage(true);
  surface_->startPanoImageGenerate();
  ASSERT_TRUE(WaitRunEnded());
  ASSERT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Success);
  const QString prefix = surface_->trackFirboiddenSingleton()->GetPanoImagePath();
  ASSERT_TRUE(QFile::exists(prefix + "_0_0.jpg"));

  int asked = 0;
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    hold_frames_ = true;
    frames_allowed_ = frames_asked_;
    asked = frames_asked_;
  }
  surface_->startPanoImageGenerate();
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(WaitFrameAsked(asked + 1));
  CallWhileFramesGo([&] { surface_->delPanoImageGenerate(); }, asked + 7);
  EXPECT_FALSE(surface_->panoGenerateRunning());
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::None);
  EXPECT_FALSE(QFile::exists(prefix + "_0_0.jpg"));
  EXPECT_FALSE(QFile::exists(prefix + "yaw_pich.yml"));
  EXPECT_TRUE(surface_->panoImageUrl().toLocalFile().isEmpty());
  std::lock_guard<std::mutex> lock(frame_mutex_);
  EXPECT_EQ(frames_asked_, asked + 1) << "the stopped run took no frame after the one it was taking";
}

TEST_F(AreasForbiddenSurfaceTest, StopDuringTheWaitEndsTheRunWithoutFiles) {
  ServeFrames();
  InstallBlender();
  surface_->SetSweepSettleMs(600000);
  surface_->setEnterSettingPage(true);
  surface_->startPanoImageGenerate();
  ASSERT_TRUE(AreasWaitUntil([&] { return surface_->panoImageState() == TrackForbiddenAreaSurface::Scan; }));
  surface_->stopPanoImageGenerate();
  // The run has ended at its next check when the call returns.
  EXPECT_FALSE(surface_->panoGenerateRunning());
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::None);
  const QString prefix = surface_->trackFirboiddenSingleton()->GetPanoImagePath();
  EXPECT_FALSE(QFile::exists(prefix + "_0_0.jpg"));
  EXPECT_FALSE(QFile::exists(prefix + "yaw_pich.yml"));
}

// The camera is unplugged and dropped by everyone else mid-sweep: the run
// keeps its own reference, fails its moves, and the camera object is
// released on the main thread once the run has ended.
TEST_F(AreasForbiddenSurfaceTest, SweepSurvivesTheCameraBeingUnplugged) {
  ServeFrames();
  InstallBlender();
  surface_->SetSweepSettleMs(0);
  surface_->setEnterSettingPage(true);
  std::weak_ptr<Rureva::CameraCorv> watch = camera_;
  std::atomic<bool> unplugged{false};
  on_frame_ = [&](int n) {
    if (n == 3 && !unplugged.exchange(true)) {
      sim_->Unplug();
      SetActive(nullptr);
    }
  };
  surface_->startPanoImageGenerate();
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(WaitFrameAsked(3));
  ASSERT_TRUE(AreasWaitUntil([&] { return unplugged.load(); }));
  camera_.reset();
  ASSERT_TRUE(WaitRunEnded());
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::None);
  EXPECT_TRUE(AreasWaitUntil([&] { return watch.expired(); }));
  // The page can still be used and closed without a camera.
  surface_->setEnterSettingPage(false);
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(surface_->enterSettingPage());
}

TEST_F(AreasForbiddenSurfaceTest, TrackingAreaDecidesWhetherToAsk) {
  // Tracking area on with tight limits: a box at the far right lies outside.
  const int16_t limits[8] = {-1000, -600, 10, -10, -10, 10, 10, -10};
  std::vector<uint8_t> track = TrackingAreaOn(limits);
  QSignalSpy exceed(surface_.get(), &TrackForbiddenAreaSurface::forbiddenAreaExeceed);
  const QRect far_right(QPoint(440, 100), QPoint(489, 150));
  surface_->addForiddenArea(far_right);
  ASSERT_TRUE(Settle());
  ASSERT_EQ(exceed.count(), 1);
  EXPECT_EQ(exceed.at(0).at(0).toRect(), far_right);
  EXPECT_EQ(surface_->trackFirboiddenSingleton()->GetCount(), 0);

  // The camera that answers after it stopped being the active one decides
  // nothing: no question, no area.
  surface_->addForiddenArea(far_right);
  SetActive(nullptr);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(exceed.count(), 1);
  EXPECT_EQ(surface_->trackFirboiddenSingleton()->GetCount(), 0);
  SetActive(camera_);

  track[0] = 0;  // tracking area off: added without asking
  sim_->SetControlBytes(sim::Unit::kXu3, 31, track);
  auto track_reads = [this] {
    int n = 0;
    for (const auto& t : sim_->Transcript()) n += t.unit == sim::Unit::kXu3 && t.selector == 31 && t.request == sim::kGetCur;
    return n;
  };
  const int reads_before = track_reads();
  surface_->addForiddenArea(far_right);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(track_reads() - reads_before, 1) << "the switch alone is read";
  EXPECT_EQ(exceed.count(), 1);
  EXPECT_EQ(surface_->trackFirboiddenSingleton()->GetCount(), 1);
}

// The camera judges the whole drawn box, not only its centre: a box centred
// inside the tracking area whose right edge lies beyond it is asked about.
// Both log lines give the box by its centre and size, in view pixels and
// as fractions of the 530 x 298 view.
TEST_F(AreasForbiddenSurfaceTest, TheWholeDrawnBoxIsJudgedAndLogged) {
  // Horizontal limits -600..-420 widen by 357 to -957..-63; vertically wide.
  const int16_t limits[8] = {-600, -420, 300, -300, -450, 450, 300, -300};
  TrackingAreaOn(limits);
  QSignalSpy exceed(surface_.get(), &TrackForbiddenAreaSurface::forbiddenAreaExeceed);
  // 106 x 60 pixels from (133, 120): centre (186, 150), fractions 0.35 wide
  // 0.2; its corners sit at 0.25 and 0.45 of the width.
  const QRect box(QPoint(133, 120), QPoint(238, 179));
  crv::testing::LogCapture log;
  surface_->addForiddenArea(box);
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(log.Contains("addForiddenArea rect: x: 186 y: 150 width: 106 height: 60")) << log.Text();
  EXPECT_TRUE(log.Contains("addForiddenArea uvc_rect: x: 0.350943 y: 0.503356 width: 0.2 height: 0.201342"))
      << log.Text();
  ASSERT_EQ(exceed.count(), 1);
  EXPECT_EQ(exceed.at(0).at(0).toRect(), box);
  EXPECT_EQ(surface_->trackFirboiddenSingleton()->GetCount(), 0);

  // Moved left by 53 pixels (0.1 of the width) the whole box lies inside.
  crv::testing::LogCapture odd;
  surface_->addForiddenArea(box.translated(-53, 1).adjusted(0, 0, 0, 1));
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(odd.Contains("addForiddenArea rect: x: 133 y: 151.5 width: 106 height: 61")) << odd.Text();
  EXPECT_EQ(exceed.count(), 1);
  EXPECT_EQ(surface_->trackFirboiddenSingleton()->GetCount(), 1);
}

}  // namespace

namespace {

TEST_F(AreasForbiddenSurfaceTest, FramesShowOnlyWhileThePageIsOpen) {
  QVideoSink sink;
  surface_->setVideoSurface(&sink);
  QSignalSpy res(surface_.get(), &TrackForbiddenAreaSurface::previewResChanged);
  QSignalSpy moved(surface_.get(), &TrackForbiddenAreaSurface::moveSelectPanoImageChanged);
  const QVideoFrame frame(QVideoFrameFormat(QSize(64, 36), QVideoFrameFormat::Format_BGRA8888));
  surface_->onProcessVideoFrame(frame);
  EXPECT_EQ(res.count(), 1);
  EXPECT_EQ(moved.count(), 1);  // the selection box is placed again
  EXPECT_FALSE(sink.videoFrame().isValid()) << "closed page: the view is cleared";
  surface_->setEnterSettingPage(true);
  ASSERT_TRUE(Settle());
  surface_->onProcessVideoFrame(frame);
  EXPECT_EQ(res.count(), 1) << "same size";
  EXPECT_EQ(sink.videoFrame().size(), QSize(64, 36));
  surface_->stop();
  EXPECT_FALSE(sink.videoFrame().isValid());
  surface_->onProcessVideoFrame(QVideoFrame());  // invalid: dropped
  EXPECT_FALSE(sink.videoFrame().isValid());
}

}  // namespace

namespace {

// Writes the expected panorama files with numpy alone: the preview frames
// as the test serves them (turned as the camera's settings say), laid side
// by side in the stand-in stitcher's order, a landscape reduction to
// 530 x 62 by bilinear interpolation over pixel centres, and the three
// mirrored copies; each JPEG read back must stay within its encoding's loss
// of the picture it names.
constexpr char kPanoImagesOracle[] = R"(
import sys
import numpy as np
import cv2
prefix, mirror, vflip = sys.argv[1], sys.argv[2] == '1', sys.argv[3] == '1'
frames = []
for n in range(1, 8):
    rows = np.arange(36).reshape(36, 1).repeat(64, 1)
    cols = np.arange(64).reshape(1, 64).repeat(36, 0)
    f = np.stack([np.full((36, 64), 30 * n), rows * 7, cols * 4], axis=2).astype(np.float64)
    if mirror:
        f = f[:, ::-1]
    if vflip:
        f = f[::-1, :]
    frames.append(f)
pano = np.concatenate([frames[i] for i in (0, 2, 4, 6, 1, 3, 5)], axis=1)

def axis(n_out, n_in):
    s = (np.arange(n_out) + 0.5) * n_in / n_out - 0.5
    s = np.clip(s, 0, n_in - 1)
    i0 = np.floor(s).astype(int)
    i1 = np.minimum(i0 + 1, n_in - 1)
    return i0, i1, s - i0

y0, y1, wy = axis(62, pano.shape[0])
x0, x1, wx = axis(530, pano.shape[1])
top = pano[y0][:, x0] * (1 - wx)[None, :, None] + pano[y0][:, x1] * wx[None, :, None]
bottom = pano[y1][:, x0] * (1 - wx)[None, :, None] + pano[y1][:, x1] * wx[None, :, None]
small = top * (1 - wy)[:, None, None] + bottom * wy[:, None, None]
expected = {'_0_0': small, '_1_0': small[:, ::-1], '_0_1': small[::-1, :], '_1_1': small[::-1, ::-1]}
for name, want in expected.items():
    got = cv2.imread(prefix + name + '.jpg')
    if got is None or got.shape != want.shape:
        print(name, 'missing or', None if got is None else got.shape)
        continue
    diff = np.abs(got.astype(np.float64) - want)
    print(name, round(float(diff.mean()), 2), round(float(np.percentile(diff, 99)), 1))
)";

QStringList PanoImagesOracle(const QString& prefix, bool mirror, bool vflip) {
  QProcess p;
  p.start("/usr/bin/python3", {"-c", kPanoImagesOracle, prefix, mirror ? "1" : "0", vflip ? "1" : "0"});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    ADD_FAILURE() << p.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split('\n');
}

TEST_F(AreasForbiddenSurfaceTest, PanoramaFilesAreTheStitchedImageReducedAndMirrored) {
  struct Case {
    bool mirror;
    bool vflip;
    const char* shown;
  };
  for (const Case c : {Case{false, false, "_0_0.jpg"}, Case{true, true, "_1_1.jpg"}, Case{false, true, "_0_1.jpg"}}) {
    SCOPED_TRACE(c.shown);
    int served = 0;
    Rureva::TrackAreaServices::Get().newest_frame = [&served](cv::Mat& out) {
      ++served;
      out.create(36, 64, CV_8UC3);
      for (int r = 0; r < 36; ++r) {
        for (int col = 0; col < 64; ++col) {
          out.at<cv::Vec3b>(r, col) = cv::Vec3b(static_cast<uchar>(30 * served), static_cast<uchar>(7 * r),
                                                static_cast<uchar>(4 * col));
        }
      }
    };
    InstallBlender();
    surface_->SetSweepSettleMs(0);
    camera_->setMirrorChecked(c.mirror);
    camera_->setVerticallyMirrorChecked(c.vflip);
    ASSERT_EQ(camera_->mirrorChecked(), c.mirror);
    ASSERT_EQ(camera_->verticallyMirrorChecked(), c.vflip);
    surface_->setEnterSettingPage(true);
    ASSERT_TRUE(Settle());
    surface_->startPanoImageGenerate();
    ASSERT_TRUE(WaitRunEnded());
    ASSERT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Success);
    ASSERT_EQ(served, 7);
    const QString prefix = surface_->trackFirboiddenSingleton()->GetPanoImagePath();
    EXPECT_EQ(surface_->panoImageUrl(), QUrl::fromLocalFile(prefix + c.shown));
    const QStringList lines = PanoImagesOracle(prefix, c.mirror, c.vflip);
    ASSERT_EQ(lines.size(), 4) << lines.join("; ").toStdString();
    for (const QString& line : lines) {
      const QStringList f = line.split(' ');
      ASSERT_EQ(f.size(), 3) << line.toStdString();
      // Mean and 99th percentile of the absolute error, in grey levels:
      // the encoding's loss, which is largest at the frames' hard edges. A
      // wrong turn or order of the frames costs tens of levels on average.
      EXPECT_LT(f[1].toDouble(), 2.5) << line.toStdString();
      EXPECT_LT(f[2].toDouble(), 40.0) << line.toStdString();
    }
    surface_->delPanoImageGenerate();
    surface_->setEnterSettingPage(false);
    ASSERT_TRUE(Settle());
    camera_->setMirrorChecked(false);
    camera_->setVerticallyMirrorChecked(false);
  }
}

}  // namespace

namespace {

// A camera mounted upside down sweeps from the right end of the strip to
// the left and, unmirrored, shows the left-right mirrored image.
TEST_F(AreasForbiddenSurfaceTest, UpsideDownCameraSweepsFromTheRightAndShowsTheMirroredImage) {
  ServeFrames();
  InstallBlender();
  surface_->SetSweepSettleMs(0);
  camera_->setCameraRotate(2);
  ASSERT_EQ(camera_->cameraRotate(), 2);
  MoveGimbal(sim_, 200, 50);
  surface_->setEnterSettingPage(true);
  ASSERT_TRUE(Settle());
  sim_->ClearTranscript();
  surface_->startPanoImageGenerate();
  ASSERT_TRUE(WaitRunEnded());
  ASSERT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Success);
  EXPECT_EQ(SweepPans(), (std::vector<int32_t>{1370, 930, 470, 10, -450, -910, -1370, 200}));
  std::vector<std::pair<int32_t, int32_t>> poses;
  for (const auto& s : Sets(sim_, sim::Unit::kXu1, 2)) poses.emplace_back(PanOf(s), TiltOf(s));
  for (const auto& pose : poses) EXPECT_EQ(pose.second, 50) << pose.first;  // the tilt the page read
  const QString prefix = surface_->trackFirboiddenSingleton()->GetPanoImagePath();
  EXPECT_EQ(surface_->panoImageUrl(), QUrl::fromLocalFile(prefix + "_1_0.jpg"));
}

}  // namespace

namespace {

// Deleting the panorama, or closing the page, stops a sweep under way
// without waiting for it: it takes no frame after the one it is waiting
// for, moves the gimbal no further and stitches nothing.
TEST_F(AreasForbiddenSurfaceTest, DeleteStopsTheSweepUnderWay) {
  StartSweepHeldAtTheFirstFrame();
  CallWhileFramesGo([&] { surface_->delPanoImageGenerate(); }, 1);
  EXPECT_FALSE(surface_->panoGenerateRunning());
  ExpectSweepEndedAtTheFirstFrame();
}

}  // namespace

namespace {

TEST_F(AreasForbiddenSurfaceTest, ClosingThePageEndsTheSweepUnderWay) {
  StartSweepHeldAtTheFirstFrame();
  surface_->setEnterSettingPage(false);  // would deadlock here if it waited
  EXPECT_TRUE(surface_->panoGenerateRunning());
  ReleaseFrames();
  ExpectSweepEndedAtTheFirstFrame();
  const QString prefix = surface_->trackFirboiddenSingleton()->GetPanoImagePath();
  EXPECT_FALSE(QFile::exists(prefix + "_0_0.jpg"));
}

// A camera change shows the panorama picture on disk; a folder in the
// picture's place is no panorama and shows none.
TEST_F(AreasForbiddenSurfaceTest, CameraChangeShowsOnlyAPanoramaFileOnDisk) {
  const QString image = surface_->trackFirboiddenSingleton()->GetPanoImagePath() + "_0_0.jpg";
  ASSERT_FALSE(image.startsWith("_"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(image).absolutePath()));
  ASSERT_TRUE(cv::imwrite(image.toStdString(), cv::Mat(36, 64, CV_8UC3, cv::Scalar(40, 80, 160))));
  surface_->onCameraChanged();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(surface_->panoImageUrl().toLocalFile(), image);
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Success);

  ASSERT_TRUE(QFile::remove(image));
  ASSERT_TRUE(QDir().mkpath(image));
  surface_->onCameraChanged();
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(surface_->panoImageUrl().toLocalFile().isEmpty());
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::None);
  EXPECT_TRUE(QDir().rmdir(image));
}

// Picking an id the model does not hold turns the gimbal to pan 0, tilt 0.
TEST_F(AreasForbiddenSurfaceTest, PickingAnUnknownAreaTurnsTheGimbalToPanAndTiltZero) {
  surface_->setEnterSettingPage(true);
  ASSERT_TRUE(Settle());
  surface_->addForiddenAreaIgnoreFailed(QRect(100, 60, 40, 30));
  ASSERT_TRUE(Settle());
  ASSERT_EQ(surface_->trackFirboiddenSingleton()->GetCount(), 1);
  sim_->ClearTranscript();
  surface_->selectedForiddenArea(surface_->trackForboddenCurID() + 40);
  ASSERT_TRUE(Settle());
  const auto sets = Sets(sim_, sim::Unit::kXu1, 2);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(PanOf(sets[0]), 0);
  EXPECT_EQ(TiltOf(sets[0]), 0);
}

// Closing the page writes the loaded areas back; a write the camera refuses
// is logged with the number of areas, an accepted one is not.
TEST_F(AreasForbiddenSurfaceTest, ARefusedAreaWriteIsLoggedWithItsCount) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "accepted");
    surface_->setEnterSettingPage(true);
    ASSERT_TRUE(Settle());
    surface_->clearAllForbiddenArea();
    surface_->addForiddenAreaIgnoreFailed(QRect(0, 0, 50, 50));
    surface_->addForiddenAreaIgnoreFailed(QRect(200, 100, 50, 50));
    ASSERT_TRUE(Settle());
    sim_->ClearTranscript();
    if (refuse) {
      sim::Fault fault;
      fault.unit = static_cast<int>(sim::Unit::kXu2);
      fault.selector = 21;
      fault.request = sim::kSetCur;
      fault.count = -1;
      sim_->InjectFault(fault);
    }
    const crv::testing::LogCapture log;
    surface_->setEnterSettingPage(false);
    ASSERT_TRUE(Settle());
    sim_->ClearFaults();
    EXPECT_EQ(log.ContainsError("failed to set forbidden area infos, count: 2"), refuse) << log.Text();
    EXPECT_FALSE(log.Contains("skip writing forbidden area")) << log.Text();
    EXPECT_FALSE(Sets(sim_, sim::Unit::kXu2, 23).empty()) << "editing ends either way";
  }
}

// The selection moves the gimbal only while the page is open and only to a
// new place.
TEST_F(AreasForbiddenSurfaceTest, SelectionMovesNothingWhileClosedOrUnchanged) {
  sim_->ClearTranscript();
  surface_->setMoveSelectPanoImage(105.0f);
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(Sets(sim_, sim::Unit::kXu1, 2).empty());
  EXPECT_FLOAT_EQ(surface_->moveSelectPanoImage(), 0.0f);

  surface_->setEnterSettingPage(true);
  ASSERT_TRUE(Settle());
  surface_->setMoveSelectPanoImage(105.0f);
  ASSERT_TRUE(Settle());
  ASSERT_EQ(surface_->lastPan(), -685);
  sim_->ClearTranscript();
  surface_->setMoveSelectPanoImage(105.0f);
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(Sets(sim_, sim::Unit::kXu1, 2).empty());
}

// A stop with no run under way leaves a saved panorama shown.
TEST_F(AreasForbiddenSurfaceTest, StopAfterASavedPanoramaKeepsIt) {
  ServeFrames();
  InstallBlender();
  surface_->SetSweepSettleMs(0);
  surface_->setEnterSettingPage(true);
  surface_->startPanoImageGenerate();
  ASSERT_TRUE(WaitRunEnded());
  ASSERT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Success);
  const QUrl shown = surface_->panoImageUrl();
  surface_->OnPanoGenerateThreadFinished(1);  // the end notice of the surface's first run
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Success);
  QSignalSpy states(surface_.get(), &TrackForbiddenAreaSurface::panoImageStateChanged);
  surface_->stopPanoImageGenerate();
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Success);
  EXPECT_EQ(states.count(), 0);
  EXPECT_EQ(surface_->panoImageUrl(), shown);
  // Any state but None and Success goes back to None, by a stop or by the
  // end notice of the latest run, not of an earlier one.
  surface_->setPanoImageState(TrackForbiddenAreaSurface::Fail);
  surface_->OnPanoGenerateThreadFinished(0);
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Fail);
  surface_->OnPanoGenerateThreadFinished(1);
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::None);
  surface_->setPanoImageState(TrackForbiddenAreaSurface::Fail);
  surface_->stopPanoImageGenerate();
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::None);
}

// Opening the page takes the switch from the camera's extended function of
// the forbidden areas, whichever way it stands.
TEST_F(AreasForbiddenSurfaceTest, OpeningTakesTheSwitchFromTheCamerasFunction) {
  for (const bool on : {false, true, false}) {
    SCOPED_TRACE(on);
    auto ext = camera_->GetUVCExtCamera();
    ASSERT_TRUE(ext);
    ASSERT_TRUE(ext->EnableExtendFuncWork(kExtendTrackForbiddenArea, on));
    surface_->setEnterSettingPage(true);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(surface_->enableForbiddenArea(), on);
    surface_->setEnterSettingPage(false);
    ASSERT_TRUE(Settle());
  }
}

// With the camera mirrored the strip runs the other way: selection 105 is
// pan +685, and pans -1370, 0 and +1370 show at 420, 210 and 0.
TEST_F(AreasForbiddenSurfaceTest, MirroredCameraTurnsTheSelectionScale) {
  camera_->setMirrorChecked(true);
  ASSERT_TRUE(camera_->mirrorChecked());
  surface_->setEnterSettingPage(true);
  ASSERT_TRUE(Settle());
  sim_->ClearTranscript();
  surface_->setMoveSelectPanoImage(105.0f);
  ASSERT_TRUE(Settle());
  const auto sets = Sets(sim_, sim::Unit::kXu1, 2);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(PanOf(sets[0]), 685);
  EXPECT_EQ(surface_->lastPan(), 685);
  const std::pair<int, float> reports[] = {{-1370, 420.0f}, {0, 210.0f}, {1370, 0.0f}};
  for (const auto& r : reports) {
    surface_->onGetPTZFromCamera(r.first, surface_->lastTilt() + 1);
    ASSERT_TRUE(Settle());
    EXPECT_FLOAT_EQ(surface_->moveSelectPanoImage(), r.second) << r.first;
  }
}

// Closing the page keeps a saved panorama; a state left over from a run
// that has ended goes back to None.
TEST_F(AreasForbiddenSurfaceTest, ClosingThePageKeepsASavedPanorama) {
  ServeFrames();
  InstallBlender();
  surface_->SetSweepSettleMs(0);
  surface_->setEnterSettingPage(true);
  surface_->startPanoImageGenerate();
  ASSERT_TRUE(WaitRunEnded());
  ASSERT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Success);
  surface_->OnPanoGenerateThreadFinished(1);  // the run's worker is joined
  surface_->setEnterSettingPage(false);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::Success);
  surface_->setEnterSettingPage(true);
  ASSERT_TRUE(Settle());
  surface_->setPanoImageState(TrackForbiddenAreaSurface::Fail);
  surface_->setEnterSettingPage(false);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::None);
}

// A box inside an enabled tracking area is added without asking; after a
// camera change with no panorama on disk no image is shown.
TEST_F(AreasForbiddenSurfaceTest, ABoxInsideTheTrackingAreaIsAddedAndNoPanoramaShowsNone) {
  std::vector<uint8_t> track(19, 0);
  track[0] = 1;
  const int16_t limits[8] = {-1000, 1000, 300, -300, -450, 450, 300, -300};
  std::memcpy(&track[2], limits, 16);
  sim_->SetControlBytes(sim::Unit::kXu3, 31, track);
  surface_->setEnterSettingPage(true);
  ASSERT_TRUE(Settle());
  VideoModeAuxiliaryData centred;
  centred.pan = 0;
  centred.tilt = 0;
  camera_->onGotVideoMode(kVideoModeNormal, centred);
  QSignalSpy exceed(surface_.get(), &TrackForbiddenAreaSurface::forbiddenAreaExeceed);
  surface_->addForiddenArea(QRect(QPoint(240, 130), QPoint(289, 170)));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(exceed.count(), 0);
  EXPECT_EQ(surface_->trackFirboiddenSingleton()->GetCount(), 1);

  surface_->onCameraChanged();
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(surface_->panoImageUrl().toLocalFile().isEmpty());
  EXPECT_EQ(surface_->panoImageState(), TrackForbiddenAreaSurface::None);
}

}  // namespace

