#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVideoSink>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <memory>

#include "failing_movie_io.h"
#include "preview_record_session/mac/mac_camera_previewer.h"
#include "preview_record_session/mac/mac_camera_recorder.h"
#include "preview_record_session/preview_record_session.h"
#include "preview_record_session/previewer.h"
#include "preview_record_session/recorder.h"
#include "previewer/camera_previewer.h"
#include "previewer/preview_services.h"
#include "avfoundation/capture.h"
#include "sim/sim_client.h"
#include "sim_video.h"
#include "previewer_test_app.h"
#include "iokit/kernel_seam.h"
#include "llog/log_capture.h"
#include "testing/process_events.h"
#include "testing/sim_host_process.h"
#include "testing/stalled_host.h"
#include "uvc_camera.h"

namespace {

using Rureva::PreviewRecordEnums;
using PState = PreviewRecordEnums::PreviewState;
using RState = PreviewRecordEnums::RecorderState;

class FakeCamera : public Rureva::PreviewCamera {
 public:
  QString displayName() const override { return display_name; }
  QString serialNum() const override { return "SN1"; }
  bool isVeyra() const override { return veyra; }
  bool isQtr3() const override { return qtr3; }
  bool enableVerticalMode() const override { return vertical; }
  bool Enable30FPSOn4KPreview() const override { return true; }
  bool lowResolution() const override { return true; }
  bool horizontalCorrectionChecked() const override { return horizontal_correction; }
  QString version() const override { return firmware; }
  bool supportResolutionChangedNotify() const override { return reports_resolution; }
  bool supportSmartAdjustment() const override { return false; }
  bool supportHorizontalCorrection() const override { return horizontal_correction_supported; }
  bool forcedVertical() const override { return forced_vertical; }
  bool enableTrackForbiddenArea() const override { return false; }
  int videoMode() const override { return mode; }
  bool HasExtensionController() const override { return true; }
  std::shared_ptr<uvc::UVCCameraExtendController> GetUVCExtCamera() const override { return ext; }
  // The answers below, unless the camera talks to a simulated device.
  std::shared_ptr<Rureva::PreviewDeviceRequests> DeviceRequests() const override {
    if (ext) return Rureva::MakeExtensionDeviceRequests(ext);
    return std::make_shared<Requests>(const_cast<FakeCamera*>(this));
  }
  Rureva::PreviewAudioModeRead AudioModeReadFor(const QString& format) const override {
    if (format == "2176x3840P30") return Rureva::PreviewAudioModeRead::kNone;
    return qtr3 ? Rureva::PreviewAudioModeRead::kDirection : Rureva::PreviewAudioModeRead::kCapture;
  }
  QString SyncAudioModeForVerticalFormat(const QString& format, bool read, int read_mode) override {
    audio_syncs.push_back({format, read, read_mode});
    return audio_answer;
  }
  void AdoptVideoModeRead(bool read, int read_mode) override { adopted_modes.emplace_back(read, read_mode); }
  void presetSceneCancelSelected() override { ++preset_cancels; }

  QString display_name = "0x12000003564fef8";
  bool veyra = false, qtr3 = false, vertical = false, horizontal_correction = false;
  bool reports_resolution = true, forced_vertical = false, horizontal_correction_supported = true;
  QString firmware = "V3.2.7.8_build1";
  int mode = 0;
  int preset_cancels = 0;
  struct AudioSync {
    QString format;
    bool read;
    int mode;
  };
  std::vector<AudioSync> audio_syncs;
  QString audio_answer;
  std::vector<std::pair<bool, int>> adopted_modes;
  std::shared_ptr<uvc::UVCCameraExtendController> ext;
  // Read by the previewer's worker thread.
  std::atomic<bool> answers{true}, stream_open{true}, stream_open_answers{true}, play_res_ok{false};
  std::atomic<int> device_mode{0};
  std::atomic<unsigned> play_w{0}, play_h{0};
  std::atomic<unsigned short> play_fps{0};
  std::atomic<int> play_res_reads{0};
  // Holds the streaming-size answer back, as a slow camera would.
  std::atomic<bool> hold_answers{false};
  // Holds the stream-open answer back in the same way.
  std::atomic<bool> hold_stream_open{false};

 private:
  class Requests : public Rureva::PreviewDeviceRequests {
   public:
    explicit Requests(FakeCamera* camera) : camera_(camera) {}
    bool GetCameraPlayRes(unsigned& w, unsigned& h, unsigned short& f) override {
      ++camera_->play_res_reads;
      // Bounded, so a check made on the interface thread fails the test
      // instead of hanging it.
      for (int i = 0; camera_->hold_answers && i < 20000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!camera_->play_res_ok) return false;
      w = camera_->play_w;
      h = camera_->play_h;
      f = camera_->play_fps;
      return true;
    }
    bool GetStreamOpen(bool& open) override {
      for (int i = 0; camera_->hold_stream_open && i < 20000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      open = camera_->stream_open;
      return camera_->stream_open_answers;
    }
    bool GetAudioNoiseStatus() override { return camera_->answers; }
    bool GetVideoMode(int& mode) override {
      mode = camera_->device_mode;
      return camera_->answers;
    }
    bool GetAudioMode(bool direction, int& mode) override {
      mode = direction ? 3 : 1;
      return camera_->answers;
    }

   private:
    FakeCamera* camera_;
  };
};

class FakeServices : public Rureva::PreviewServices {
 public:
  Rureva::PreviewCamera* ActiveCamera() override { return camera; }
  bool HasInstallController() override { return true; }
  bool HasVirtualCamera() override { return virtual_installed; }
  bool SyncHasVirtualCamera() override { return virtual_installed; }
  QString GetFormatId() override { return format_id; }
  void SetFormatId(const QString& f) override { format_id = f; }
  bool UsePreview() override { return closed_by_user; }
  void SetUsePreview(bool closed) override { closed_by_user = closed; }
  bool UseVirtualCamera() override { return use_virtual; }
  void SetUseVirtualCamera(bool use) override { use_virtual = use; }
  void UpdateDeviceInfo(const QString& device, const QString&) override { watched = device; }
  bool Locked() override { return locked; }
  bool GetCurFormat(int& w, int& h, int& f) override {
    if (!locked) return false;
    w = locked_w;
    h = locked_h;
    f = 30;
    return true;
  }
  void SetSmartboard(bool on) override { smartboard.push_back(on); }
  void CloseSmartWhiteboard() override { ++smart_closes; }
  void SwitchCamera() override { ++camera_switches; }
  void SetEnableForbiddenArea(bool enable) override { forbidden_area.push_back(enable); }
  void OnGetPTZFromCamera(int pan, int tilt) override { ptz.emplace_back(pan, tilt); }
  void ReportPreviewChangeEvent(const std::string& reason, bool opened) override {
    if (opened) {
      ++preview_opened_events;
    } else {
      preview_closed_reasons.push_back(reason);
    }
  }
  void ReportRecordingEndEvent(const std::string& reason, float, int seconds) override {
    end_reasons.push_back(reason);
    end_seconds.push_back(seconds);
  }
  void ReportScreenShotEvent(int size_kb, bool success) override {
    screenshots.push_back(success);
    screenshot_kb.push_back(size_kb);
  }
  Rureva::AudioDeviceInfo CurrentInputDevice() override {
    Rureva::AudioDeviceInfo d;
    d.name = "USB Mic";
    d.unique_id = "usb-mic-7";
    return d;
  }
  void ReportRecordingStartEvent(const std::string& microphone) override { start_events.push_back(microphone); }
  void ReportMicrophoneOperationEvent(const std::string& action, const std::string& status,
                                      const std::string& camera_serial, const std::string& microphone) override {
    microphone_events.push_back(action + "/" + status + "/" + camera_serial + "/" + microphone);
  }
  QString SelectedAudioDeviceName() override { return "USB Mic"; }
  int CheckPermissionWithPrompt(int type, bool prompt) override {
    permission_asks.push_back(QString("%1%2").arg(type == 0 ? "mic" : "cam").arg(prompt ? "+prompt" : ""));
    return type == 0 ? mic_permission : cam_permission;
  }
  void SetShowSystemPermissions(bool show, bool microphone_denied, bool camera_denied) override {
    permission_hints.push_back({show, microphone_denied, camera_denied});
  }
  bool EnableDevelop() override { return false; }
  bool UserUnInstallVirtualCamera() override { return false; }
  QString RecordingPath() override { return folder; }
  QString CapturePath() override { return folder; }
  QString RecordFormat() override { return record_format; }
  void SetRecordFormat(const QString& f) override { record_format = f; }

  Rureva::PreviewCamera* camera = nullptr;
  bool virtual_installed = false, closed_by_user = false, use_virtual = false, locked = false;
  int locked_w = 0, locked_h = 0;
  QString format_id = "1280x720P30";
  QString watched;
  QString folder;
  QString record_format = "mp4";
  std::vector<bool> smartboard;
  int smart_closes = 0;
  int camera_switches = 0;
  int preview_opened_events = 0;
  std::vector<bool> forbidden_area;
  std::vector<std::pair<int, int>> ptz;
  std::vector<std::string> preview_closed_reasons, end_reasons;
  std::vector<bool> screenshots;
  std::vector<int> end_seconds, screenshot_kb;
  std::vector<std::string> start_events, microphone_events;
  // Permission answers: 0 not determined, 2 denied, 3 granted.
  int mic_permission = 3, cam_permission = 3;
  QStringList permission_asks;
  std::vector<std::vector<bool>> permission_hints;
};

// Points PulseAudio clients at nothing: recordings here are video only.
class PreviewerNoSound {
 public:
  PreviewerNoSound() { setenv("PULSE_SERVER", "unix:/nonexistent/pulse-native", 1); }
  ~PreviewerNoSound() { unsetenv("PULSE_SERVER"); }
};

class CameraPreviewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previewer_test::App();
    ASSERT_TRUE(dir_.isValid());
    services_ = std::make_shared<FakeServices>();
    services_->folder = dir_.path();
    kernel_ = std::make_shared<simvideo::SimVideoKernel>();
    sim_camera_ = kernel_->AddCamera(simvideo::CameraNodeConfig());
    previewer_ = std::make_unique<Rureva::CameraPreviewer>(services_, nullptr, kernel_);
  }
  void TearDown() override { previewer_.reset(); }
  void PlugCamera() {
    services_->camera = &camera_;
    previewer_->onCameraChanged();
  }
  int CaptureFps() const {
    auto* capture = dynamic_cast<Rureva::MacCameraPreviewer*>(previewer_->session()->previewer());
    return capture ? capture->fps() : -1;
  }
  // Starts a status check that the camera holds unanswered (it will say
  // 1080p at 30 fps); the count of its streaming-size reads before it.
  int StartHeldStatusCheck() {
    camera_.play_res_ok = true;
    camera_.play_w = 1920;
    camera_.play_h = 1080;
    camera_.play_fps = 30;
    camera_.hold_answers = true;
    const int reads = camera_.play_res_reads;
    previewer_->onCheckCameraStatusTimeout();
    return reads;
  }
  QSize FrameSize() const { return previewer_->session()->GetVideoFrame().size(); }
  bool WaitFrame(QSize size) {
    return QTest::qWaitFor([&] { return FrameSize() == size; }, 20000);
  }

  QTemporaryDir dir_;
  std::shared_ptr<FakeServices> services_;
  std::shared_ptr<simvideo::SimVideoKernel> kernel_;
  int sim_camera_ = 0;
  FakeCamera camera_;
  std::unique_ptr<Rureva::CameraPreviewer> previewer_;
};

TEST_F(CameraPreviewerTest, CameraChangeOpensTheStoredFormat) {
  QSignalSpy changed(previewer_.get(), &Rureva::CameraPreviewer::cameraChanged);
  camera_.reports_resolution = false;
  PlugCamera();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(previewer_->state(), PState::Previewing);
  EXPECT_EQ(previewer_->curFormat(), "1280x720P30");
  EXPECT_EQ(services_->watched, "0x12000003564fef8");
  EXPECT_TRUE(previewer_->enableHDR());
  EXPECT_TRUE(previewer_->cameraStatusTimerActive());
  EXPECT_FALSE(previewer_->resolutionSwitching());
  ASSERT_TRUE(WaitFrame(QSize(1280, 720)));
  // Every orientation class of the list is offered in its views.
  EXPECT_GT(previewer_->formatManager()->landscape_proxy_->rowCount(), 0);
}

// The camera's host stops answering while the preview runs (as a hung
// device would): the capture fails, and while the preview is reopened the
// interface thread keeps handling events. Once the host answers again the
// preview runs again.
TEST_F(CameraPreviewerTest, InterfaceKeepsRunningWhileTheCameraStalls) {
  simtest::SimHostProcess host;
  ASSERT_TRUE(host.Start(VEYRA_SIMULATOR_PROGRAM, {"--camera", "4c04", "--all-formats"}));
  auto kernel = std::make_shared<simtest::CountingKernel>(std::make_shared<sim::RemoteKernel>(host.path(), 10000));
  auto io = avf::MakeSimulatedV4l2Io(kernel);
  const auto devices = avf::ListCaptureDevices(*io);
  ASSERT_EQ(devices.size(), 1u);
  previewer_ = std::make_unique<Rureva::CameraPreviewer>(services_, nullptr, io);
  camera_.display_name = QString::fromStdString(devices[0].unique_id);
  PlugCamera();
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->state() == PState::Previewing; }, 20000));
  ASSERT_TRUE(WaitFrame(QSize(1280, 720)));
  QSignalSpy errors(previewer_->session(), &Rureva::PreviewRecordSession::previewerError);
  QSignalSpy restarts(previewer_->session(), &Rureva::PreviewRecordSession::previewRestartFinished);

  host.Pause();
  ASSERT_TRUE(QTest::qWaitFor([&] { return errors.count() >= 1; }, 30000)) << "the stall was not noticed";
  // Ticks of a zero timer that found a request waiting on the stalled
  // camera: the interface thread ran while the device did not answer.
  int ticks = 0;
  QTimer zero;
  zero.setInterval(0);
  QObject::connect(&zero, &QTimer::timeout, [&] { ticks += kernel->Ended() < kernel->Begun() ? 1 : 0; });
  zero.start();
  EXPECT_TRUE(simtest::ProcessEventsUntil([&] { return ticks >= 200 || restarts.count() > 0; }, 30000));
  EXPECT_GE(ticks, 200) << "the interface thread stopped while the camera stalled";
  EXPECT_EQ(restarts.count(), 0) << "the restart ended while the camera was still stalled";
  zero.stop();

  host.Resume();
  ASSERT_TRUE(QTest::qWaitFor([&] { return restarts.count() >= 1; }, 60000));
  if (!restarts.last().at(0).toBool()) {
    // The reopening gave up while the camera was silent; the next start
    // works as usual.
    previewer_->startPreview();
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->state() == PState::Previewing; }, 20000));
  QSignalSpy frames(previewer_->session(), &Rureva::PreviewRecordSession::updateVideoFrame);
  ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count() >= 3; }, 20000)) << "no frames after the stall";
  EXPECT_FALSE(previewer_->resolutionSwitching());
  previewer_.reset();
}

// The host stops answering while a status check asks the camera for its
// streaming size over the vendor extension: the interface thread keeps
// running while the check waits, and once the host answers the check ends
// and the preview goes on.
TEST_F(CameraPreviewerTest, InterfaceKeepsRunningWhileAStatusCheckWaits) {
  simtest::SimHostProcess host;
  ASSERT_TRUE(host.Start(VEYRA_SIMULATOR_PROGRAM, {"--camera", "4c04", "--all-formats"}));
  auto kernel = std::make_shared<simtest::CountingKernel>(std::make_shared<sim::RemoteKernel>(host.path(), 30000));
  iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(kernel));
  std::vector<UVCCameraInfo> list;
  bool has_virtual = false;
  uvc::GetUVCCameraList(list, has_virtual);
  ASSERT_EQ(list.size(), 1u);
  camera_.ext = std::make_shared<uvc::UVCCameraExtendController>(list[0]);
  auto io = avf::MakeSimulatedV4l2Io(kernel);
  const auto devices = avf::ListCaptureDevices(*io);
  ASSERT_EQ(devices.size(), 1u);
  previewer_ = std::make_unique<Rureva::CameraPreviewer>(services_, nullptr, io);
  camera_.display_name = QString::fromStdString(devices[0].unique_id);
  camera_.reports_resolution = false;
  PlugCamera();
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->state() == PState::Previewing; }, 20000));
  ASSERT_TRUE(WaitFrame(QSize(1280, 720)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !previewer_->cameraStatusCheckPending(); }, 20000));
  EXPECT_TRUE(previewer_->cameraStatusTimerActive());

  host.Pause();
  previewer_->onCheckCameraStatusTimeout();  // a tick of the status timer
  // Ticks of a zero timer that found the check waiting on the stalled host.
  int ticks = 0;
  QTimer zero;
  zero.setInterval(0);
  QObject::connect(&zero, &QTimer::timeout, [&] {
    ticks += previewer_->cameraStatusCheckPending() && kernel->Ended() < kernel->Begun() ? 1 : 0;
  });
  zero.start();
  EXPECT_TRUE(
      simtest::ProcessEventsUntil([&] { return ticks >= 200 || !previewer_->cameraStatusCheckPending(); }, 30000));
  EXPECT_GE(ticks, 200) << "the interface thread stopped while the status check waited";
  EXPECT_TRUE(previewer_->cameraStatusCheckPending()) << "the check ended while the camera was stalled";
  // A request waits on the host: the check's own, or one of the capture's
  // that was on its way when the host stopped answering and holds the
  // check's behind it.
  EXPECT_LT(kernel->Ended(), kernel->Begun());
  // Timer ticks meanwhile do not pile further requests onto the camera.
  for (int i = 0; i < 5; ++i) previewer_->onCheckCameraStatusTimeout();
  zero.stop();

  host.Resume();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !previewer_->cameraStatusCheckPending(); }, 60000))
      << "the status check never ended";
  if (previewer_->state() != PState::Previewing) previewer_->startPreview();
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->state() == PState::Previewing; }, 20000));
  QSignalSpy frames(previewer_->session(), &Rureva::PreviewRecordSession::updateVideoFrame);
  ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count() >= 3; }, 20000)) << "no frames after the stall";
  // A later check is answered as usual, and the preview follows the
  // streaming size the camera itself reports.
  uint32_t w = 0, h = 0;
  uint16_t f = 0;
  ASSERT_TRUE(camera_.ext->GetCameraPlayRes(w, h, f));
  previewer_->onCheckCameraStatusTimeout();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !previewer_->cameraStatusCheckPending(); }, 20000));
  EXPECT_EQ(previewer_->curFormat(), QString("%1x%2P%3").arg(w).arg(h).arg(f));
  previewer_.reset();
  camera_.ext.reset();
  iokit::SetKernelSeam(nullptr);
}

// The host stops answering while the previewer asks the camera over its
// vendor extension on a camera change (preview closed by the user), after a
// preview started and on a resolution report: the interface thread keeps
// running while each request waits, and once the host answers the previewer
// carries on with the camera's answer.
TEST_F(CameraPreviewerTest, InterfaceKeepsRunningWhileEachVendorRequestWaits) {
  simtest::SimHostProcess host;
  ASSERT_TRUE(host.Start(VEYRA_SIMULATOR_PROGRAM, {"--camera", "4c04"}));
  auto kernel = std::make_shared<simtest::CountingKernel>(std::make_shared<sim::RemoteKernel>(host.path(), 30000));
  iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(kernel));
  std::vector<UVCCameraInfo> list;
  bool has_virtual = false;
  uvc::GetUVCCameraList(list, has_virtual);
  ASSERT_EQ(list.size(), 1u);
  camera_.ext = std::make_shared<uvc::UVCCameraExtendController>(list[0]);
  // The test's own view of the camera.
  uvc::UVCCameraExtendController probe(list[0]);
  ASSERT_TRUE(probe.SetAudioCaptureMode(static_cast<AudioCaptureMode>(0)));
  ASSERT_TRUE(probe.SetVideoMode(kVideoModeAutoFraming, VideoModeAuxiliaryData()));
  QSignalSpy changed(previewer_.get(), &Rureva::CameraPreviewer::cameraChanged);

  struct Case {
    const char* name;
    std::function<void()> trigger;  // with the host paused
    std::function<void()> check;    // with the host answering again
  };
  const Case cases[] = {
      {"camera change with the preview closed by the user",
       [&] {
         services_->closed_by_user = true;
         PlugCamera();
       },
       [&] {
         ASSERT_EQ(changed.count(), 1);
         EXPECT_EQ(previewer_->state(), PState::PreviewClosed);
         uint32_t w = 0, h = 0;
         uint16_t f = 0;
         ASSERT_TRUE(probe.GetCameraPlayRes(w, h, f));
         EXPECT_EQ(previewer_->curFormat(), QString("%1x%2P%3").arg(w).arg(h).arg(f));
         previewer_->openPreviewByUser();
         EXPECT_EQ(previewer_->state(), PState::Previewing);
       }},
      {"preview started: the video mode is read again", [&] { previewer_->onPreviewStartedResync(); },
       [&] {
         VideoMode mode = kVideoModeNormal;
         VideoModeAuxiliaryData aux;
         ASSERT_TRUE(probe.GetVideoMode(mode, aux));
         ASSERT_FALSE(camera_.adopted_modes.empty());
         EXPECT_EQ(camera_.adopted_modes.back(), std::make_pair(true, static_cast<int>(mode)));
         EXPECT_EQ(mode, kVideoModeAutoFraming);
       }},
      {"resolution report: the audio mode is read back",
       [&] {
         ASSERT_NE(previewer_->curFormat(), "1280x720P30");
         previewer_->onResChanged(1280, 720, 30);
       },
       [&] {
         AudioCaptureMode mode{};
         ASSERT_TRUE(probe.GetAudioCaptureMode(mode));
         ASSERT_FALSE(camera_.audio_syncs.empty());
         const auto& sync = camera_.audio_syncs.back();
         EXPECT_EQ(sync.format, "1280x720P30");
         EXPECT_TRUE(sync.read);
         EXPECT_EQ(sync.mode, static_cast<int>(mode));
         EXPECT_EQ(previewer_->curFormat(), "1280x720P30");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->deviceRequestsPending() == 0; }, 20000));
    ASSERT_FALSE(previewer_->resolutionSwitching());
    simtest::RunWhileHostStalled(host, *kernel, c.trigger,
                                 [&] { return previewer_->deviceRequestsPending() > 0; });
    if (::testing::Test::HasFatalFailure()) break;
    c.check();
    if (::testing::Test::HasFatalFailure()) break;
  }
  previewer_.reset();
  camera_.ext.reset();
  iokit::SetKernelSeam(nullptr);
}

// A camera change whose streaming-size answer comes after a later change is
// dropped: only the later change goes on.
TEST_F(CameraPreviewerTest, CameraChangeWaitingForTheCameraGivesWayToALaterChange) {
  QSignalSpy changed(previewer_.get(), &Rureva::CameraPreviewer::cameraChanged);
  services_->closed_by_user = true;
  camera_.play_res_ok = true;
  camera_.play_w = 1920;
  camera_.play_h = 1080;
  camera_.play_fps = 30;
  camera_.hold_answers = true;
  PlugCamera();
  ASSERT_TRUE(QTest::qWaitFor([&] { return camera_.play_res_reads == 1; }, 20000));
  FakeCamera other;
  other.display_name = camera_.display_name;
  services_->closed_by_user = false;
  services_->camera = &other;
  previewer_->onCameraChanged();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(previewer_->state(), PState::Previewing);
  camera_.hold_answers = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->deviceRequestsPending() == 0; }, 20000));
  QCoreApplication::processEvents();
  EXPECT_EQ(changed.count(), 1) << "the earlier change went on after the later one";
  EXPECT_EQ(previewer_->state(), PState::Previewing);
  previewer_.reset();
}

// A streaming-size answer with a zero in it is no stream to follow.
TEST_F(CameraPreviewerTest, AStreamingSizeWithAZeroIsNotApplied) {
  services_->format_id = "1280x720P30";
  camera_.play_res_ok = false;
  PlugCamera();
  ASSERT_EQ(previewer_->state(), PState::Previewing);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !previewer_->cameraStatusCheckPending(); }, 20000));
  ASSERT_EQ(previewer_->curFormat(), "1280x720P30");
  const struct {
    unsigned w, h;
    unsigned short f;
  } answers[] = {{1920, 1080, 0}, {1920, 0, 30}, {0, 1080, 30}};
  camera_.play_res_ok = true;
  for (const auto& a : answers) {
    camera_.play_w = a.w;
    camera_.play_h = a.h;
    camera_.play_fps = a.f;
    const int reads = camera_.play_res_reads;
    previewer_->onCheckCameraStatusTimeout();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return camera_.play_res_reads == reads + 1 && !previewer_->cameraStatusCheckPending(); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(previewer_->curFormat(), "1280x720P30") << a.w << "x" << a.h << "@" << a.f;
  }
}

// Before any preview of the camera there is no stream to ask about: the
// status tick asks the camera nothing.
TEST_F(CameraPreviewerTest, NoStatusCheckBeforeThePreviewHasAState) {
  services_->camera = &camera_;
  ASSERT_EQ(previewer_->state(), PState::PreviewNull);
  camera_.play_res_ok = true;
  camera_.play_w = 1920;
  camera_.play_h = 1080;
  camera_.play_fps = 30;
  const int reads = camera_.play_res_reads;
  previewer_->onCheckCameraStatusTimeout();
  EXPECT_FALSE(previewer_->cameraStatusCheckPending());
  QCoreApplication::processEvents();
  EXPECT_EQ(camera_.play_res_reads, reads);
}

// At a camera change the capture opens at the stored format's rate; the
// virtual camera is previewed at 30 frames a second at most, whatever rate
// is chosen, and a first-generation camera is never previewed through it.
TEST_F(CameraPreviewerTest, CameraChangeOpensTheCaptureAtTheStoredRate) {
  const QString virtual_id = Rureva::CameraPreviewer::kVirtualCameraId;
  const struct {
    const char* name;
    const char* format;
    bool use_virtual, first_generation;
    bool is_virtual;
    int fps;
  } cases[] = {
      {"60 fps, the camera itself", "1920x1080P60", false, false, false, 60},
      {"60 fps, through the virtual camera", "1920x1080P60", true, false, true, 30},
      {"a first-generation camera asked for the virtual camera", "1280x720P30", true, true, false, 30},
      {"30 fps, through the virtual camera", "1280x720P30", true, false, true, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services_->camera = nullptr;
    previewer_->onCameraChanged();
    services_->format_id = c.format;
    services_->virtual_installed = true;
    services_->use_virtual = c.use_virtual;
    camera_.veyra = c.first_generation;
    PlugCamera();
    EXPECT_EQ(previewer_->isVirtual(), c.is_virtual);
    EXPECT_EQ(services_->watched, c.is_virtual ? virtual_id : camera_.display_name);
    ASSERT_EQ(previewer_->state(), PState::Previewing);
    EXPECT_EQ(CaptureFps(), c.fps);
  }
  // A rate above 30 chosen while the virtual camera is previewed is kept as
  // the choice, but the capture runs at 30.
  ASSERT_TRUE(previewer_->isVirtual());
  previewer_->setCurFormat("1920x1080P60");
  EXPECT_EQ(previewer_->curFormat(), "1920x1080P60");
  EXPECT_EQ(CaptureFps(), 30);
}

// A camera whose preview the user closed is asked for its streaming size at
// a camera change; only a size with width, height and rate all set chooses
// the format, any zero leaves the stored choice.
TEST_F(CameraPreviewerTest, CameraChangeFollowsTheStreamingSizeOnlyWithoutAZero) {
  const struct {
    unsigned w, h;
    unsigned short f;
    const char* format;
  } cases[] = {
      {1920, 1080, 30, "1920x1080P30"},
      {1920, 1080, 0, "1280x720P30"},
      {1920, 0, 30, "1280x720P30"},
      {0, 1080, 30, "1280x720P30"},
  };
  camera_.play_res_ok = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "@" << c.f);
    services_->camera = nullptr;
    previewer_->onCameraChanged();
    services_->format_id = "1280x720P30";
    services_->closed_by_user = true;
    camera_.play_w = c.w;
    camera_.play_h = c.h;
    camera_.play_fps = c.f;
    QSignalSpy changed(previewer_.get(), &Rureva::CameraPreviewer::cameraChanged);
    PlugCamera();
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == 1; }, 20000));
    EXPECT_EQ(previewer_->curFormat(), c.format);
    EXPECT_EQ(previewer_->state(), PState::PreviewClosed);
  }
}

// A streaming size outside the format table leaves the format without a
// type: the list then holds the empty record it was rebuilt with, no name,
// and width, height and rate all 0.
TEST_F(CameraPreviewerTest, AStreamingSizeOutsideTheTableListsTheEmptyRecordWithZeroSize) {
  camera_.play_res_ok = true;
  camera_.play_w = 1000;
  camera_.play_h = 1000;
  camera_.play_fps = 30;
  services_->closed_by_user = true;
  QSignalSpy changed(previewer_.get(), &Rureva::CameraPreviewer::cameraChanged);
  PlugCamera();
  ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == 1; }, 20000));
  const auto* model = previewer_->formatManager()->format_model_;
  int unnamed = 0;
  for (int r = 0; r < model->rowCount(); ++r) {
    const QStandardItem* row = model->item(r);
    if (!row->data(Rureva::PreviewFormat::FormatNameRole).toString().isEmpty()) continue;
    ++unnamed;
    EXPECT_EQ(row->data(Rureva::PreviewFormat::FormatWidthRole).toInt(), 0);
    EXPECT_EQ(row->data(Rureva::PreviewFormat::FormatHeightRole).toInt(), 0);
    EXPECT_EQ(row->data(Rureva::PreviewFormat::FormatFrameRateRole).toInt(), 0);
  }
  EXPECT_EQ(unnamed, 1);
}

// A streaming size that arrives after the camera changed belongs to the old
// camera and is dropped; one that arrives for the same camera is applied.
// While an answer is awaited, further ticks ask nothing more.
TEST_F(CameraPreviewerTest, LateStatusAnswersOfAnEarlierCameraAreDropped) {
  struct Case {
    const char* name;
    bool camera_changed;
    const char* format_after;
  };
  const Case cases[] = {
      {"same camera", false, "1920x1080P30"},
      {"camera changed meanwhile", true, "1280x720P30"},
  };
  FakeCamera other;  // answers no streaming size
  for (const auto& c : cases) {
    services_->format_id = "1280x720P30";
    camera_.play_res_ok = false;
    PlugCamera();
    ASSERT_EQ(previewer_->state(), PState::Previewing) << c.name;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !previewer_->cameraStatusCheckPending(); }, 20000)) << c.name;
    ASSERT_EQ(previewer_->curFormat(), "1280x720P30") << c.name;
    const int reads = StartHeldStatusCheck();
    EXPECT_TRUE(previewer_->cameraStatusCheckPending()) << c.name;
    ASSERT_TRUE(QTest::qWaitFor([&] { return camera_.play_res_reads == reads + 1; }, 20000)) << c.name;
    for (int i = 0; i < 3; ++i) {
      previewer_->onCheckCameraStatusTimeout();
      QCoreApplication::processEvents();
    }
    EXPECT_EQ(camera_.play_res_reads, reads + 1) << c.name << ": a second check started while one waited";
    if (c.camera_changed) {
      services_->camera = &other;
      previewer_->onCameraChanged();
    }
    camera_.hold_answers = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !previewer_->cameraStatusCheckPending(); }, 20000)) << c.name;
    QCoreApplication::processEvents();
    EXPECT_EQ(previewer_->curFormat(), c.format_after) << c.name;
  }
  previewer_.reset();
}

// A status check still waiting on the camera when the user picks another
// format: the preview that the switch starts finds the check running and
// asks nothing, and the check's answer, from before the switch, is dropped.
// The camera is then asked again, so what it streams after the switch is
// still found out (here it keeps 1080p, whatever was picked).
TEST_F(CameraPreviewerTest, AStatusCheckOverlappingAFormatSwitchIsAskedAgainAfterIt) {
  PlugCamera();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !previewer_->cameraStatusCheckPending(); }, 20000));
  ASSERT_FALSE(previewer_->cameraStatusTimerActive()) << "no timer asks again: the camera reports its changes";
  const int reads = StartHeldStatusCheck();
  ASSERT_TRUE(QTest::qWaitFor([&] { return camera_.play_res_reads == reads + 1; }, 20000));
  previewer_->setCurFormat("1280x720P25");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return previewer_->state() == PState::Previewing && !previewer_->resolutionSwitching(); }, 20000));
  ASSERT_TRUE(previewer_->cameraStatusCheckPending());
  camera_.hold_answers = false;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return camera_.play_res_reads >= reads + 2 && !previewer_->cameraStatusCheckPending(); }, 20000))
      << "the camera was not asked again after the switch";
  QCoreApplication::processEvents();
  EXPECT_EQ(previewer_->curFormat(), "1920x1080P30");
  previewer_.reset();
}

TEST_F(CameraPreviewerTest, ClosedByUserStaysClosedUntilOpened) {
  services_->closed_by_user = true;
  camera_.veyra = true;
  QSignalSpy changed(previewer_.get(), &Rureva::CameraPreviewer::cameraChanged);
  // Without the streaming size the camera change stops early.
  PlugCamera();
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->deviceRequestsPending() == 0; }, 20000));
  EXPECT_EQ(previewer_->state(), PState::PreviewNull);
  EXPECT_EQ(changed.count(), 0);
  camera_.play_res_ok = true;
  camera_.play_w = 1280;
  camera_.play_h = 720;
  camera_.play_fps = 30;
  previewer_->onCameraChanged();
  ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == 1; }, 20000));
  EXPECT_EQ(previewer_->state(), PState::PreviewClosed);
  EXPECT_EQ(previewer_->previewStreamMainDesc(), "camera_colose_preview");
  EXPECT_EQ(previewer_->previewStreamUseDesc(), "veyra1_select_third_app_stream_video");
  EXPECT_EQ(kernel_->OpenHandles(), 0);
  previewer_->startPreview();  // refused while closed by the user
  EXPECT_EQ(previewer_->state(), PState::PreviewClosed);
  previewer_->openPreviewByUser();
  EXPECT_EQ(previewer_->state(), PState::Previewing);
  EXPECT_FALSE(services_->closed_by_user);
  EXPECT_TRUE(previewer_->previewStreamMainDesc().isEmpty());
}

// Closing the preview by hand takes the format chosen as the stream's: a
// later report of that stream changes nothing. Losing the camera puts the
// stream back to 1080p at 30 fps.
TEST_F(CameraPreviewerTest, AClosedPreviewTakesTheChosenFormatAsTheStream) {
  PlugCamera();
  ASSERT_TRUE(WaitFrame(QSize(1280, 720)));
  previewer_->setCurFormat("640x360P24");
  ASSERT_TRUE(WaitFrame(QSize(640, 360)));
  previewer_->closePreviewByUser();
  ASSERT_NE(previewer_->state(), PState::Previewing);
  const Rureva::ViewData& stream = previewer_->formatManager()->stream_format_;
  EXPECT_EQ(stream.name, "640x360P24");
  EXPECT_EQ(QSize(stream.width, stream.height), QSize(640, 360));
  EXPECT_EQ(stream.frame_rate, 24);
  QSignalSpy changed(previewer_.get(), &Rureva::CameraPreviewer::curFormatChanged);
  previewer_->onResChanged(640, 360, 24);
  EXPECT_EQ(changed.count(), 0);

  services_->camera = nullptr;
  previewer_->onCameraChanged();
  EXPECT_EQ(stream.name, "1920x1080P30");
  EXPECT_EQ(QSize(stream.width, stream.height), QSize(1920, 1080));
  EXPECT_EQ(stream.frame_rate, 30);
}

TEST_F(CameraPreviewerTest, StateChangesAndClosedPreviewReasons) {
  PlugCamera();
  QSignalSpy states(previewer_.get(), &Rureva::CameraPreviewer::stateChanged);
  previewer_->setState(PState::Previewing);  // already there
  EXPECT_EQ(states.count(), 0);
  previewer_->closePreview(false);
  EXPECT_EQ(states.count(), 2);  // Closing, then Closed
  EXPECT_TRUE(services_->preview_closed_reasons.empty());
  previewer_->startPreview();
  // The capture itself reports the close: the camera still answers.
  previewer_->session()->StopPreview();
  ASSERT_TRUE(QTest::qWaitFor([&] { return services_->preview_closed_reasons.size() == 1; }, 20000));
  EXPECT_EQ(services_->preview_closed_reasons[0], "others");
  previewer_->startPreview();
  camera_.answers = false;
  previewer_->session()->StopPreview();
  ASSERT_TRUE(QTest::qWaitFor([&] { return services_->preview_closed_reasons.size() == 2; }, 20000));
  EXPECT_EQ(services_->preview_closed_reasons.back(), "camera_disconnected");
}

TEST_F(CameraPreviewerTest, StateTextsFollowTheStateAndTheCamera) {
  const struct {
    PState state;
    bool camera, first_generation, qtr3;
    const char* main;
    const char* use;
  } cases[] = {
      {PState::PreviewClosed, false, false, false, "camera_colose_preview", ""},
      {PState::PreviewClosed, true, false, false, "camera_colose_preview", "select_third_app_stream_video"},
      {PState::PreviewClosed, true, true, false, "camera_colose_preview", "veyra1_select_third_app_stream_video"},
      {PState::PreviewVirtualStreamNotSupport, true, false, true, "camera_not_open_vectical_setting",
       "open_vectical_setting_guidelines_1"},
      {PState::PreviewVirtualStreamNotSupport, false, false, false, "camera_not_open_vectical_setting",
       "open_vectical_setting_guidelines"},
      {PState::PreviewOccupied, true, false, false, "", ""},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.main) + "/" + c.use;
    camera_.veyra = c.first_generation;
    camera_.qtr3 = c.qtr3;
    services_->camera = c.camera ? &camera_ : nullptr;
    previewer_->setPreviewStreamUseDescArg("arg");
    previewer_->setState(PState::PreviewClosing);
    previewer_->setResolutionSwitching(true);
    QSignalSpy states(previewer_.get(), &Rureva::CameraPreviewer::stateChanged);
    QSignalSpy formats(previewer_.get(), &Rureva::CameraPreviewer::curFormatChanged);
    previewer_->setState(c.state);
    EXPECT_EQ(previewer_->state(), c.state) << name;
    EXPECT_EQ(previewer_->previewStreamMainDesc(), c.main) << name;
    EXPECT_EQ(previewer_->previewStreamUseDesc(), c.use) << name;
    EXPECT_EQ(previewer_->previewStreamUseDescArg(), "") << name;
    EXPECT_FALSE(previewer_->resolutionSwitching()) << name;  // a state other than PreviewNull ends a switch
    EXPECT_EQ(states.count(), 1) << name;
    EXPECT_EQ(formats.count(), 1) << name;
  }
  previewer_->setResolutionSwitching(true);
  previewer_->setState(PState::PreviewNull);
  EXPECT_TRUE(previewer_->resolutionSwitching());
  EXPECT_EQ(previewer_->previewStreamMainDesc(), "");
  EXPECT_TRUE(services_->preview_closed_reasons.empty());
}

// Every state change is logged with the state's own name.
TEST_F(CameraPreviewerTest, AStateChangeLogsTheNewStatesName) {
  const struct {
    PState state;
    const char* name;
  } cases[] = {
      {PState::Previewing, "Previewing"},
      {PState::PreviewClosed, "PreviewClosed"},
      {PState::PreviewClosing, "PreviewClosing"},
      {PState::PreviewOccupied, "PreviewOccupied"},
      {PState::PreviewVirtualStreamOccupied, "PreviewVirtualStreamOccupied"},
      {PState::PreviewVirtualStreamNotSupport, "PreviewVirtualStreamNotSupport"},
      {PState::PreviewNull, "PreviewNull"},
  };
  for (const auto& c : cases) {
    crv::testing::LogCapture log;
    previewer_->setState(c.state);
    EXPECT_TRUE(log.ContainsAt('I', std::string("preview state changed to : ") + c.name)) << c.name << "\n"
                                                                                         << log.Text();
  }
}

// A change straight from Previewing to PreviewClosed is reported with the
// user's close or the camera's absence as its reason.
TEST_F(CameraPreviewerTest, ClosedPreviewReasonsForTheUserAndAMissingCamera) {
  PlugCamera();
  ASSERT_EQ(previewer_->state(), PState::Previewing);
  services_->camera = nullptr;
  previewer_->session()->StopPreview();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !services_->preview_closed_reasons.empty(); }, 20000));
  EXPECT_EQ(services_->preview_closed_reasons, std::vector<std::string>{"camera_disconnected"});

  PlugCamera();
  ASSERT_EQ(previewer_->state(), PState::Previewing);
  // The same camera again, its preview stored as closed by the user.
  services_->closed_by_user = true;
  camera_.play_res_ok = true;
  previewer_->onCameraChanged();
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->state() == PState::PreviewClosed; }, 20000));
  EXPECT_EQ(services_->preview_closed_reasons,
            (std::vector<std::string>{"camera_disconnected", "main_window_clicked"}));
}

// The virtual camera is told to follow a newly chosen camera only while it
// is installed, and only when the camera really changed; no program has to
// hold its stream for that (nothing here is locked), and the camera chosen
// while it was not installed counts as the one it follows.
TEST_F(CameraPreviewerTest, TheVirtualCameraFollowsAChangedCameraOnlyWhenInstalled) {
  const QString first = "0x12000003564fef8", second = "0x22000003564fef8";
  struct Step {
    const char* name;
    bool installed;
    QString camera;
    int switches;  // in all, after the step
  } steps[] = {
      {"first camera, not installed", false, first, 0},
      {"second camera, not installed", false, second, 0},
      {"the same camera once installed", true, second, 0},
      {"back to the first camera", true, first, 1},
      {"the same camera again", true, first, 1},
      {"the second camera while uninstalled", false, second, 1},
      {"the first camera once installed again", true, first, 2},
  };
  services_->camera = &camera_;
  for (const auto& s : steps) {
    services_->virtual_installed = s.installed;
    camera_.display_name = s.camera;
    previewer_->onCameraChanged();
    EXPECT_EQ(services_->camera_switches, s.switches) << s.name;
  }
}

// Once the preview runs, the camera is asked to read its video mode again,
// whatever its generation (a first-generation camera ignores the answer
// itself); the opened preview is reported two seconds later.
TEST_F(CameraPreviewerTest, APreviewStartReadsTheVideoModeAgain) {
  PlugCamera();
  ASSERT_EQ(previewer_->state(), PState::Previewing);
  // The start's own report and read first.
  ASSERT_TRUE(QTest::qWaitFor([&] { return services_->preview_opened_events == 1; }, 20000));
  for (const bool first_generation : {false, true}) {
    SCOPED_TRACE(first_generation ? "first generation" : "later generation");
    ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->deviceRequestsPending() == 0; }, 20000));
    camera_.veyra = first_generation;
    camera_.adopted_modes.clear();
    camera_.device_mode = 4;
    const int opened = services_->preview_opened_events;
    previewer_->onPreviewStartedResync();
    ASSERT_TRUE(QTest::qWaitFor([&] { return services_->preview_opened_events == opened + 1; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->deviceRequestsPending() == 0; }, 20000));
    EXPECT_EQ(camera_.adopted_modes, (std::vector<std::pair<bool, int>>{{true, 4}}));
  }
}

// The virtual camera went away since it was chosen: the next start opens
// the camera itself.
TEST_F(CameraPreviewerTest, AStartWithoutTheVirtualCameraOpensTheCamera) {
  services_->virtual_installed = true;
  services_->use_virtual = true;
  PlugCamera();
  EXPECT_TRUE(previewer_->isVirtual());
  EXPECT_EQ(services_->watched, "4BA85DDE-7965-43F0-BEF3-EF2BD91FB4D3");
  services_->virtual_installed = false;
  QSignalSpy virtual_changed(previewer_.get(), &Rureva::CameraPreviewer::isVirtualChanged);
  previewer_->startPreview();
  EXPECT_FALSE(previewer_->isVirtual());
  EXPECT_GE(virtual_changed.count(), 1);
  EXPECT_EQ(services_->watched, "0x12000003564fef8");
  ASSERT_TRUE(WaitFrame(QSize(1280, 720)));
}

TEST_F(CameraPreviewerTest, FormatChoicesRestartTheCapture) {
  PlugCamera();
  QSignalSpy toast(previewer_.get(), &Rureva::CameraPreviewer::toastDescChanged);
  previewer_->setCurFormat("1920x1080P60");
  EXPECT_EQ(previewer_->curFormat(), "1920x1080P60");
  EXPECT_EQ(services_->format_id, "1920x1080P60");
  EXPECT_EQ(previewer_->toastDesc(), "1080P 60F doesn`t support HDR");
  ASSERT_TRUE(WaitFrame(QSize(1920, 1080)));
  previewer_->setCurFormat("640x360P24");
  ASSERT_TRUE(WaitFrame(QSize(640, 360)));
  EXPECT_EQ(previewer_->selectShowName(), "360p24");
}

TEST_F(CameraPreviewerTest, LockedPortraitStreamWithoutVerticalModeIsNotPreviewed) {
  services_->locked = true;
  services_->locked_w = 1080;
  services_->locked_h = 1920;
  QSignalSpy locked(previewer_.get(), &Rureva::CameraPreviewer::streamLocked);
  PlugCamera();
  EXPECT_GE(locked.count(), 1);
  EXPECT_EQ(previewer_->state(), PState::PreviewVirtualStreamNotSupport);
  EXPECT_EQ(previewer_->previewStreamMainDesc(), "camera_not_open_vectical_setting");
  EXPECT_EQ(previewer_->previewStreamUseDesc(), "open_vectical_setting_guidelines");
  EXPECT_EQ(kernel_->OpenHandles(), 0);
}

// Another program's landscape lock is previewed at its size, also on a
// camera whose vertical mode is off.
TEST_F(CameraPreviewerTest, ALockedStreamThatTheCameraCanShowIsPreviewedAtItsSize) {
  services_->locked = true;
  services_->locked_w = 1920;
  services_->locked_h = 1080;
  PlugCamera();
  EXPECT_NE(previewer_->state(), PState::PreviewVirtualStreamNotSupport);
  EXPECT_FALSE(previewer_->isVerticalResolution());
  ASSERT_TRUE(WaitFrame(QSize(1920, 1080)));
}

// A stored vertical 4K format marks the camera change as vertical 4K and
// passes the camera's note on its audio mode to the interface; no note, no
// signal.
TEST_F(CameraPreviewerTest, ACameraChangeToVertical4kSyncsTheAudioMode) {
  camera_.vertical = true;
  services_->format_id = "2176x3840P30";
  for (const QString& answer : {QString("vertical_4k_audio_note"), QString()}) {
    SCOPED_TRACE(answer.toStdString());
    camera_.audio_answer = answer;
    camera_.audio_syncs.clear();
    QSignalSpy note(previewer_.get(), &Rureva::CameraPreviewer::vertical4k30SupportAudioMode);
    services_->camera = nullptr;
    previewer_->onCameraChanged();
    EXPECT_FALSE(previewer_->is4kVertical());
    PlugCamera();
    EXPECT_EQ(previewer_->curFormat(), "2176x3840P30");
    EXPECT_TRUE(previewer_->is4kVertical());
    ASSERT_EQ(camera_.audio_syncs.size(), 1u);
    EXPECT_EQ(camera_.audio_syncs[0].format, "2176x3840P30");
    if (answer.isEmpty()) {
      EXPECT_EQ(note.count(), 0);
    } else {
      ASSERT_EQ(note.count(), 1);
      EXPECT_EQ(note[0][0].toString(), answer);
    }
  }
}

// A first-generation camera in a 3840x2160 format is not offered HDR, even
// at a rate that would allow it in 1080p.
TEST_F(CameraPreviewerTest, AFirstGenerationCameraIn4kIsNotOfferedHdr) {
  camera_.veyra = true;
  services_->format_id = "3840x2160P30";
  PlugCamera();
  ASSERT_EQ(previewer_->curFormat(), "3840x2160P30");
  ASSERT_TRUE(QObject::disconnect(previewer_->session(), &Rureva::PreviewRecordSession::updateVideoFrame,
                                  previewer_.get(), &Rureva::CameraPreviewer::onUpdateVideoData));
  previewer_->setState(PState::Previewing);
  const QVideoFrame frame(QVideoFrameFormat(QSize(16, 16), QVideoFrameFormat::Format_BGRA8888));
  QElapsedTimer window;
  for (int round = 0; round < 2; ++round) {  // the second window holds 30 frames
    window.start();
    for (int i = 0; i < 29; ++i) previewer_->onUpdateVideoData(frame);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.elapsed() > 1050; }, 5000));
    previewer_->onUpdateVideoData(frame);
  }
  EXPECT_FALSE(previewer_->enableHDR());
}

TEST_F(CameraPreviewerTest, UnplugDuringAResolutionSwitchDoesNotStickTheSwitch) {
  PlugCamera();
  kernel_->Unplug(sim_camera_);
  previewer_->setCurFormat("1920x1080P30");
  EXPECT_FALSE(previewer_->resolutionSwitching());
  // Later choices are still heard.
  previewer_->setCurFormat("1280x720P25");
  EXPECT_EQ(previewer_->curFormat(), "1280x720P25");
}

TEST_F(CameraPreviewerTest, ResolutionReports) {
  PlugCamera();
  QSignalSpy vertical4k(previewer_.get(), &Rureva::CameraPreviewer::is4kVerticalChanged);
  QSignalSpy formats(previewer_.get(), &Rureva::CameraPreviewer::curFormatChanged);
  previewer_->onResChanged(1920, 1080, 30);
  const int after_first = formats.count();
  EXPECT_GT(after_first, 0);
  previewer_->onResChanged(1920, 1080, 30);  // the same stream again: nothing
  EXPECT_EQ(formats.count(), after_first);
  QSignalSpy vertical(previewer_.get(), &Rureva::CameraPreviewer::isVerticalResolutionChanged);
  previewer_->onResChanged(1080, 1080, 30);  // square: not taller than wide
  EXPECT_FALSE(previewer_->isVerticalResolution());
  EXPECT_EQ(vertical.count(), 0);
  camera_.vertical = true;
  previewer_->onResChanged(2176, 3840, 30);
  EXPECT_TRUE(previewer_->is4kVertical());
  EXPECT_EQ(vertical4k.count(), 1);
  EXPECT_TRUE(previewer_->isVerticalResolution());
  camera_.vertical = false;
  previewer_->onResChanged(1088, 1920, 30);
  EXPECT_FALSE(previewer_->is4kVertical());
  EXPECT_EQ(previewer_->state(), PState::PreviewVirtualStreamNotSupport);
  // A landscape stream again, with the camera's stream open: the preview
  // leaves that state and takes the reported format.
  camera_.stream_open = true;
  previewer_->onResChanged(1280, 720, 30);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return previewer_->state() != PState::PreviewVirtualStreamNotSupport; }, 20000));
  EXPECT_EQ(previewer_->curFormat(), "1280x720P30");
}

// A portrait stream the camera cannot show is left behind only when the
// camera says its stream is open; a camera that cannot say lets the
// reported format through without leaving that state.
TEST_F(CameraPreviewerTest, TheRefusedPortraitStateIsLeftOnlyForAnOpenStream) {
  struct Case {
    bool answers, open;
    int w, h, fps;
    const char* format;
    bool leaves, takes_format;
  };
  const Case cases[] = {
      {true, false, 1280, 720, 30, "1280x720P30", false, false},
      {true, true, 1280, 720, 25, "1280x720P25", true, true},
      {false, false, 640, 360, 24, "640x360P24", false, true},
  };
  PlugCamera();
  camera_.vertical = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    previewer_->onResChanged(1088, 1920, 30);
    ASSERT_EQ(previewer_->state(), PState::PreviewVirtualStreamNotSupport);
    const QString before = previewer_->curFormat();
    camera_.stream_open_answers = c.answers;
    camera_.stream_open = c.open;
    previewer_->onResChanged(c.w, c.h, c.fps);
    ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->deviceRequestsPending() == 0; }, 20000));
    EXPECT_EQ(previewer_->state() != PState::PreviewVirtualStreamNotSupport, c.leaves);
    EXPECT_EQ(previewer_->curFormat(), c.takes_format ? QString(c.format) : before);
  }
}

// The preview closed by the user while the camera was being asked whether
// its stream is open stays closed when the answer comes.
TEST_F(CameraPreviewerTest, AStreamOpenAnswerAfterTheUserClosedThePreviewChangesNothing) {
  PlugCamera();
  camera_.vertical = false;
  previewer_->onResChanged(1088, 1920, 30);
  ASSERT_EQ(previewer_->state(), PState::PreviewVirtualStreamNotSupport);
  const QString before = previewer_->curFormat();
  camera_.hold_stream_open = true;
  camera_.stream_open = true;
  previewer_->onResChanged(1280, 720, 30);
  previewer_->closePreviewByUser();
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->state() == PState::PreviewClosed; }, 10000));
  camera_.hold_stream_open = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->deviceRequestsPending() == 0; }, 20000));
  EXPECT_EQ(previewer_->state(), PState::PreviewClosed);
  EXPECT_EQ(previewer_->curFormat(), before);
}

// A first-generation camera is offered HDR unless it streams about 60 fps:
// the frames of each window of a little more than a second are counted,
// and a count of 55 to 65 takes HDR away. The frames are handed over by
// the test alone, so each window holds exactly the frames given.
TEST_F(CameraPreviewerTest, AFirstGenerationCameraNearSixtyFramesASecondIsNotOfferedHdr) {
  camera_.veyra = true;
  PlugCamera();
  ASSERT_EQ(previewer_->state(), PState::Previewing);
  ASSERT_TRUE(WaitFrame(QSize(1280, 720)));
  // The camera's own frames stop reaching the previewer; the capture runs on.
  ASSERT_TRUE(QObject::disconnect(previewer_->session(), &Rureva::PreviewRecordSession::updateVideoFrame,
                                  previewer_.get(), &Rureva::CameraPreviewer::onUpdateVideoData));
  const QVideoFrame frame(QVideoFrameFormat(QSize(16, 16), QVideoFrameFormat::Format_BGRA8888));
  QElapsedTimer window;
  // Waits out the window that began with the frame given last, then gives
  // the frame that ends it.
  auto end_window = [&] {
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.elapsed() > 1050; }, 5000));
    previewer_->onUpdateVideoData(frame);
    window.start();
  };
  window.start();
  previewer_->onUpdateVideoData(frame);
  end_window();  // whatever the counters held before, a window starts now
  struct Case {
    int frames;
    bool hdr;
  };
  for (const Case c : {Case{54, true}, Case{55, false}, Case{60, false}, Case{65, false}, Case{66, true}}) {
    SCOPED_TRACE(c.frames);
    for (int i = 0; i < c.frames - 1; ++i) previewer_->onUpdateVideoData(frame);
    end_window();
    EXPECT_EQ(previewer_->enableHDR(), c.hdr);
  }
  ASSERT_EQ(previewer_->state(), PState::Previewing);
}

TEST_F(CameraPreviewerTest, RecordsIntoUniquelyNamedFiles) {
  PreviewerNoSound no_sound;
  PlugCamera();
  QSignalSpy finished(previewer_.get(), &Rureva::CameraPreviewer::recordFinished);
  std::vector<QString> files;
  for (int i = 0; i < 2; ++i) {
    previewer_->startRecording();
    previewer_->startRecording();  // ignored: not idle
    ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->recorderState() == RState::Recording; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->session()->recorder()->lastDuration() >= 200; }, 20000));
    files.push_back(previewer_->session()->GetRecordFile());
    previewer_->stopRecording(PreviewRecordEnums::FinishRecordReason::AppClosed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->recorderState() == RState::Idle; }, 20000));
  }
  ASSERT_EQ(finished.count(), 2);
  EXPECT_TRUE(finished[0][0].toBool());
  EXPECT_EQ(previewer_->toastDesc(), dir_.path());
  EXPECT_NE(files[0], files[1]);
  EXPECT_TRUE(QFileInfo::exists(files[0]));
  EXPECT_TRUE(QFileInfo::exists(files[1]));
  EXPECT_TRUE(QRegularExpression("/\\d{8}-\\d{6}(-\\d+)?\\.mp4$").match(files[0]).hasMatch()) << files[0].toStdString();
  EXPECT_EQ(services_->end_reasons, (std::vector<std::string>{"app_closed", "app_closed"}));
  EXPECT_EQ(previewer_->recordingTime(), "00:00");
}

TEST_F(CameraPreviewerTest, DiskWatchdogEndsTheRecordingWithItsMessage) {
  PreviewerNoSound no_sound;
  PlugCamera();
  QSignalSpy errors(previewer_.get(), &Rureva::CameraPreviewer::recordErrorOccurred);
  previewer_->startRecording();
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->recorderState() == RState::Recording; }, 20000));
  auto* recorder = previewer_->session()->recorder();
  recorder->SetFreeSpaceQuery([](const QString&) { return qint64(0); });
  recorder->onCheckRecordDiskSpaceTimeout();
  ASSERT_TRUE(QTest::qWaitFor([&] { return errors.count() == 1; }, 20000));
  EXPECT_EQ(errors[0][0].toString(), "recording_stop_tip_because_storage_lower_200MB");
  EXPECT_EQ(services_->end_reasons.back(), "insufficient_disk_space");
}

TEST_F(CameraPreviewerTest, DiskFullWhileWritingIsReportedAsAFailedRecording) {
  PreviewerNoSound no_sound;
  PlugCamera();
  auto disk = std::make_shared<simvideo::FailingMovieFileIo>();
  auto* recorder = qobject_cast<Rureva::MacCameraRecorder*>(previewer_->session()->recorder());
  ASSERT_NE(recorder, nullptr);
  recorder->SetMovieFileIo(disk);
  QSignalSpy errors(previewer_.get(), &Rureva::CameraPreviewer::recordErrorOccurred);
  QSignalSpy finished(previewer_.get(), &Rureva::CameraPreviewer::recordFinished);
  previewer_->startRecording();
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->recorderState() == RState::Recording; }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->lastDuration() >= 1200; }, 20000));
  disk->SetFreeBytes(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->recorderState() == RState::Idle; }, 20000));
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors[0][0].toString(), "video_disk_no_enough");
  EXPECT_EQ(finished.count(), 0);
  EXPECT_EQ(services_->end_reasons, std::vector<std::string>{"insufficient_disk_space"});
  // The part recorded before the disk filled up is kept for the user.
  EXPECT_GT(QFileInfo(previewer_->session()->GetRecordFile()).size(), 0);
}

TEST_F(CameraPreviewerTest, RegistersTheTypesItsNeighboursQueue) {
  for (const char* name : {"std::shared_ptr<Rureva::PreviewFormat>", "std::vector<Rureva::PreviewFormat*>",
                           "QList<QPoint>", "PreviewRecordEnums::PreviewState", "RecoderStatus"}) {
    EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;
  }
}

TEST_F(CameraPreviewerTest, PhotosOnlyWhilePreviewing) {
  QSignalSpy captured(previewer_.get(), &Rureva::CameraPreviewer::captureFinished);
  previewer_->capturePic();
  EXPECT_EQ(captured.count(), 0);
  PlugCamera();
  ASSERT_TRUE(WaitFrame(QSize(1280, 720)));
  previewer_->capturePic();
  previewer_->capturePic();
  ASSERT_EQ(captured.count(), 2);
  EXPECT_TRUE(captured[0][0].toBool());
  EXPECT_EQ(previewer_->toastDesc(), dir_.path());
  const QStringList photos = QDir(dir_.path()).entryList({"*.JPG"});
  ASSERT_EQ(photos.size(), 2);  // the same second never replaces a photo
  EXPECT_EQ(QImage(dir_.filePath(photos[0])).size(), QSize(1280, 720));
  EXPECT_EQ(services_->screenshots, (std::vector<bool>{true, true}));
  // Sizes in thousands of bytes, truncated.
  std::vector<int> kb;
  for (const QString& photo : photos) kb.push_back(int(QFileInfo(dir_.filePath(photo)).size() / 1000));
  std::vector<int> reported = services_->screenshot_kb;
  std::sort(kb.begin(), kb.end());
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, kb);
}

// A 4K photo at full quality weighs over a megabyte, where thousands of
// bytes and any coarser unit no longer floor to the same number.
TEST_F(CameraPreviewerTest, ALargePhotoIsReportedInThousandsOfBytes) {
  // Grain that no encoder can squeeze: every pixel drawn at random.
  QImage grain(3840, 2160, QImage::Format_RGB32);
  uint32_t seed = 12345;
  for (int y = 0; y < grain.height(); ++y) {
    auto* line = reinterpret_cast<uint32_t*>(grain.scanLine(y));
    for (int x = 0; x < grain.width(); ++x) line[x] = (seed = seed * 1664525u + 1013904223u) >> 8;
  }
  QTemporaryDir scene_dir;
  const QString scene = scene_dir.filePath("grain.png");
  ASSERT_TRUE(grain.save(scene));
  std::string error;
  const auto video = sim::SceneVideo::Load(scene.toStdString(), &error);
  ASSERT_TRUE(video) << error;
  kernel_->Camera(sim_camera_)->SetSceneVideo(video);
  services_->format_id = "3840x2160P30";
  PlugCamera();
  ASSERT_TRUE(WaitFrame(QSize(3840, 2160)));
  previewer_->capturePic();
  const QStringList photos = QDir(dir_.path()).entryList({"*.JPG"});
  ASSERT_EQ(photos.size(), 1);
  const qint64 bytes = QFileInfo(dir_.filePath(photos[0])).size();
  ASSERT_GE(bytes, 1001000);
  EXPECT_EQ(services_->screenshot_kb, std::vector<int>{int(bytes / 1000)});
}

// The capture folder cannot hold a file (its path runs through a plain
// file): the photo is reported as failed with the error toast, and nothing
// is left behind.
TEST_F(CameraPreviewerTest, APhotoThatCannotBeWrittenIsReportedAsFailed) {
  PlugCamera();
  ASSERT_TRUE(WaitFrame(QSize(1280, 720)));
  QFile blocker(dir_.filePath("not-a-folder"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  services_->folder = blocker.fileName() + "/photos";
  previewer_->setToastDesc("earlier");
  QSignalSpy captured(previewer_.get(), &Rureva::CameraPreviewer::captureFinished);
  QSignalSpy toast(previewer_.get(), &Rureva::CameraPreviewer::toastDescChanged);
  previewer_->capturePic();
  ASSERT_EQ(captured.count(), 1);
  EXPECT_FALSE(captured[0][0].toBool());
  EXPECT_EQ(previewer_->toastDesc(), "video_screen_error");
  EXPECT_EQ(toast.count(), 1);
  EXPECT_EQ(services_->screenshots, std::vector<bool>{false});
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"not-a-folder"});
}

// A start asks both permissions without a prompt, prompts for those not
// yet determined, shows the system hint when one was denied, and goes on in
// every case. Without a camera the session cannot record, so each start
// ends at once.
TEST_F(CameraPreviewerTest, RecordingStartsAskPermissionsAndGoOn) {
  const struct {
    int mic, cam;
    QStringList asks;
    std::vector<std::vector<bool>> hints;
  } cases[] = {
      {3, 3, {"mic", "cam"}, {}},
      {0, 3, {"mic", "cam", "mic+prompt"}, {}},
      {0, 0, {"mic", "cam", "mic+prompt", "cam+prompt"}, {}},
      {2, 3, {"mic", "cam"}, {{true, true, false}}},
      {3, 2, {"mic", "cam"}, {{true, false, true}}},
      {2, 0, {"mic", "cam", "cam+prompt"}, {{true, true, false}}},
  };
  for (const auto& c : cases) {
    services_->mic_permission = c.mic;
    services_->cam_permission = c.cam;
    services_->permission_asks.clear();
    services_->permission_hints.clear();
    services_->start_events.clear();
    previewer_->startRecording();
    const std::string name = c.asks.join(",").toStdString();
    EXPECT_EQ(services_->permission_asks, c.asks) << name;
    EXPECT_EQ(services_->permission_hints, c.hints) << name;
    EXPECT_EQ(services_->start_events, std::vector<std::string>{"USB Mic"}) << name;
    ASSERT_EQ(previewer_->recorderState(), RState::Idle) << name;
  }
  // The recording takes the session's mute flag and the audio controller's
  // current microphone.
  previewer_->setMuteRecording(true);
  previewer_->startRecording();
  const Rureva::RecorderParam& param = previewer_->session()->recorder()->param();
  EXPECT_TRUE(param.mute);
  EXPECT_EQ(param.audio_device.unique_id, "usb-mic-7");
  EXPECT_EQ(param.audio_device.name, "USB Mic");
}

TEST_F(CameraPreviewerTest, MicrophoneReportsNameTheCameraAndTheMuteState) {
  previewer_->setMuteRecording(true);  // no camera: muted, nothing reported
  EXPECT_TRUE(previewer_->muteRecording());
  previewer_->onInputDeviceSwitchedByUser();
  EXPECT_TRUE(services_->microphone_events.empty());
  services_->camera = &camera_;
  QSignalSpy changed(previewer_.get(), &Rureva::CameraPreviewer::muteRecordingChanged);
  previewer_->setMuteRecording(true);  // unchanged: nothing
  previewer_->onInputDeviceSwitchedByUser();
  previewer_->setMuteRecording(false);
  previewer_->onInputDeviceSwitchedByUser();
  EXPECT_FALSE(previewer_->muteRecording());
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(services_->microphone_events,
            (std::vector<std::string>{"switch_device/mute/SN1/USB Mic", "unmute/unmute/SN1/USB Mic",
                                      "switch_device/unmute/SN1/USB Mic"}));
}

// The recorder's final report decides what the interface is told: the
// recorded seconds and the reason reach the analytics, the time shown goes
// back to 00:00, and an empty file left under the recording's name goes.
TEST_F(CameraPreviewerTest, TheFinalRecorderReportEndsTheRecording) {
  using RError = PreviewRecordEnums::RecorderError;
  previewer_->startRecording();  // without a camera it ends at once, naming its file
  const QString file = previewer_->session()->GetRecordFile();
  ASSERT_FALSE(file.isEmpty());
  services_->end_reasons.clear();
  services_->end_seconds.clear();
  const struct {
    RError error;
    bool empty_file;  // an empty file lies under the recording's name
    const char* message;  // recordErrorOccurred, or none for a finish
    const char* reason;
  } cases[] = {
      {RError::CameraDisconnected, false, "screen_stuttering", "camera_disconnected"},
      {RError::AudioDeviceOpenError, true, "video_record_error", "others"},
      {RError::InsufficientDiskSpace, true, "recording_stop_tip_because_storage_lower_200MB",
       "insufficient_disk_space"},
  };
  for (const auto& c : cases) {
    if (c.empty_file) {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QSignalSpy errors(previewer_.get(), &Rureva::CameraPreviewer::recordErrorOccurred);
    QSignalSpy finished(previewer_.get(), &Rureva::CameraPreviewer::recordFinished);
    QSignalSpy states(previewer_.get(), &Rureva::CameraPreviewer::recorderStateChanged);
    previewer_->onRecordingTimeChanged(7400);
    previewer_->onRecorderStateChanged(RState::Idle, c.error);
    EXPECT_EQ(states.count(), 1) << c.message;
    ASSERT_EQ(errors.count(), 1) << c.message;
    EXPECT_EQ(errors[0][0].toString(), c.message);
    EXPECT_EQ(finished.count(), 0) << c.message;
    EXPECT_EQ(services_->end_reasons.back(), c.reason);
    EXPECT_EQ(services_->end_seconds.back(), 7) << c.message;
    EXPECT_EQ(previewer_->recordingTime(), "00:00") << c.message;
    EXPECT_FALSE(QFileInfo::exists(file)) << c.message;
  }
  // A clean end whose file holds nothing is no finished recording, and the
  // empty file goes too.
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  previewer_->setToastDesc("earlier");
  QSignalSpy errors(previewer_.get(), &Rureva::CameraPreviewer::recordErrorOccurred);
  QSignalSpy finished(previewer_.get(), &Rureva::CameraPreviewer::recordFinished);
  previewer_->onRecorderStateChanged(RState::Idle, RError::NoError);
  ASSERT_EQ(finished.count(), 1);
  EXPECT_FALSE(finished[0][0].toBool());
  EXPECT_EQ(errors.count(), 0);
  EXPECT_EQ(previewer_->toastDesc(), "earlier");
  EXPECT_FALSE(QFileInfo::exists(file));
  EXPECT_EQ(services_->end_reasons.size(), 4u);
  // A single byte is a written recording: it is finished and stays.
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write("x", 1), 1);
  }
  QSignalSpy written(previewer_.get(), &Rureva::CameraPreviewer::recordFinished);
  previewer_->onRecorderStateChanged(RState::Idle, RError::NoError);
  ASSERT_EQ(written.count(), 1);
  EXPECT_TRUE(written[0][0].toBool());
  EXPECT_NE(previewer_->toastDesc(), "earlier");
  EXPECT_TRUE(QFileInfo::exists(file));
  EXPECT_EQ(services_->end_reasons.size(), 5u);
  // A state that is not the end finishes nothing.
  previewer_->onRecordingTimeChanged(3000);
  previewer_->onRecorderStateChanged(RState::Stopping, RError::NoError);
  EXPECT_EQ(services_->end_reasons.size(), 5u);
  EXPECT_EQ(previewer_->recordingTime(), "00:03");
}

TEST_F(CameraPreviewerTest, RecordFormatIndex) {
  QSignalSpy changed(previewer_.get(), &Rureva::CameraPreviewer::recordFormatIndexChanged);
  EXPECT_EQ(previewer_->recordFormatIndex(), 1);
  previewer_->setRecordFormatIndex(2);  // out of range: refused
  previewer_->setRecordFormatIndex(-1);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(services_->record_format, "mp4");
  previewer_->setRecordFormatIndex(0);
  EXPECT_EQ(services_->record_format, "mov");
  previewer_->setRecordFormatIndex(0);
  EXPECT_EQ(changed.count(), 2);  // also when unchanged
}

TEST_F(CameraPreviewerTest, VirtualCameraSelection) {
  PlugCamera();
  QSignalSpy virt(previewer_.get(), &Rureva::CameraPreviewer::isVirtualChanged);
  QSignalSpy high(previewer_.get(), &Rureva::CameraPreviewer::closeHighFrameToast);
  previewer_->setVirtual(true);  // not installed
  EXPECT_FALSE(previewer_->isVirtual());
  EXPECT_EQ(virt.count(), 1);

  services_->virtual_installed = true;
  previewer_->setCurFormat("1920x1080P60");
  previewer_->setVirtual(true);
  EXPECT_EQ(high.count(), 1);
  EXPECT_EQ(high[0][0].toString(), "60");
  EXPECT_TRUE(previewer_->isVirtual());
  EXPECT_TRUE(services_->use_virtual);
  EXPECT_EQ(camera_.preset_cancels, 1);
  EXPECT_EQ(previewer_->curFormat(), "1920x1080P30");  // at most 30 fps with the virtual camera
  EXPECT_EQ(services_->watched, Rureva::CameraPreviewer::kVirtualCameraId);
  EXPECT_FALSE(previewer_->resolutionSwitching());  // no such device here: the switch ends

  previewer_->setVirtual(false);
  EXPECT_FALSE(previewer_->isVirtual());
  EXPECT_EQ(services_->watched, "0x12000003564fef8");
}

// Only the high rates that the virtual camera ends are announced; the
// formats offered stay the camera's own.
TEST_F(CameraPreviewerTest, TheVirtualCameraAnnouncesOnlyTheHighRatesItEnds) {
  PlugCamera();
  services_->virtual_installed = true;
  const auto* model = previewer_->formatManager()->format_model_;
  const struct {
    const char* format;
    const char* toast;  // none for a rate the virtual camera keeps
    const char* in_use;
  } cases[] = {
      {"1920x1080P30", nullptr, "1920x1080P30"},
      {"1920x1080P50", "50", "1920x1080P30"},
      {"1920x1080P60", "60", "1920x1080P30"},
      {"1280x720P25", nullptr, "1280x720P25"},
  };
  for (const auto& c : cases) {
    previewer_->setVirtual(false);
    previewer_->setCurFormat(c.format);
    ASSERT_EQ(previewer_->curFormat(), c.format);
    const int rows = model->rowCount();
    QSignalSpy high(previewer_.get(), &Rureva::CameraPreviewer::closeHighFrameToast);
    previewer_->setVirtual(true);
    EXPECT_TRUE(previewer_->isVirtual()) << c.format;
    ASSERT_EQ(high.count(), c.toast ? 1 : 0) << c.format;
    if (c.toast) EXPECT_EQ(high[0][0].toString(), c.toast);
    EXPECT_EQ(previewer_->curFormat(), c.in_use);
    EXPECT_EQ(model->rowCount(), rows) << c.format;
  }
}

// A stream outside the table that the camera reports at a high rate is
// shown at 30 fps of its size with the virtual camera.
TEST_F(CameraPreviewerTest, TheVirtualCameraTakesAReportedFastStreamTo30) {
  PlugCamera();
  previewer_->onResChanged(2560, 1440, 60);
  ASSERT_EQ(previewer_->curFormat(), "2560x1440P60");
  services_->virtual_installed = true;
  previewer_->setVirtual(true);
  EXPECT_TRUE(previewer_->isVirtual());
  EXPECT_EQ(previewer_->curFormat(), "2560x1440P30");
}

// A virtual camera that went away cannot stay selected.
TEST_F(CameraPreviewerTest, ASelectionAfterTheVirtualCameraWentAwayClearsIt) {
  PlugCamera();
  services_->virtual_installed = true;
  previewer_->setVirtual(true);
  ASSERT_TRUE(previewer_->isVirtual());
  services_->virtual_installed = false;
  QSignalSpy virt(previewer_.get(), &Rureva::CameraPreviewer::isVirtualChanged);
  previewer_->setVirtual(true);
  EXPECT_FALSE(previewer_->isVirtual());
  EXPECT_EQ(virt.count(), 1);
}

TEST_F(CameraPreviewerTest, TheClientsOpenRequestIsRefusedWhileThePreviewIsClosedOrClosing) {
  PlugCamera();
  ASSERT_TRUE(WaitFrame(QSize(1280, 720)));
  services_->virtual_installed = true;
  const QString camera_id = camera_.display_name;
  for (const PState s : {PState::PreviewClosed, PState::PreviewClosing, PState::PreviewOccupied}) {
    previewer_->setState(s);
    previewer_->onRequestOpenVirtualCamera(camera_id, false, true);
    EXPECT_FALSE(previewer_->isVirtual()) << int(s);
    EXPECT_FALSE(previewer_->virtualStatus()) << int(s);
  }
  previewer_->setState(PState::Previewing);
  previewer_->onRequestOpenVirtualCamera(camera_id, false, true);
  EXPECT_TRUE(previewer_->isVirtual());
  EXPECT_TRUE(previewer_->virtualStatus());
}

// Opening the preview for the virtual camera does not undo the user's close.
TEST_F(CameraPreviewerTest, OpeningForTheVirtualCameraKeepsTheUsersClose) {
  PlugCamera();
  ASSERT_TRUE(WaitFrame(QSize(1280, 720)));
  previewer_->closePreviewByUser();
  ASSERT_EQ(previewer_->state(), PState::PreviewClosed);
  EXPECT_TRUE(previewer_->openVirtualCamera());
  EXPECT_EQ(previewer_->state(), PState::Previewing);
  EXPECT_TRUE(previewer_->openVirtualCamera());  // already previewing
  previewer_->closePreview(false);
  previewer_->startPreview();  // still refused: the user closed it
  EXPECT_EQ(previewer_->state(), PState::PreviewClosed);
}

TEST_F(CameraPreviewerTest, TheEffectRateIsAnnouncedWhenItChanges) {
  QSignalSpy changed(previewer_.get(), &Rureva::CameraPreviewer::algFpsChanged);
  for (const int fps : {12, 12, 25, 0}) previewer_->setAlgFps(fps);
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(previewer_->algFps(), 0);
  previewer_->setAlgFps(18);
  EXPECT_EQ(previewer_->algFps(), 18);
  EXPECT_EQ(changed.count(), 4);
}

TEST_F(CameraPreviewerTest, VideoModeReportsAuxiliaryData) {
  PlugCamera();
  ASSERT_EQ(previewer_->state(), PState::Previewing);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !previewer_->cameraStatusCheckPending(); }, 20000));
  struct Case {
    const char* name;
    bool first_generation;
    bool reports_resolution;
    Rureva::PreviewVideoModeAux aux;
    bool smartboard_off;
    bool status_read;
  };
  auto aux = [](int click, bool privacy, bool resolution_changed) {
    Rureva::PreviewVideoModeAux a;
    a.pan = 120;
    a.tilt = -35;
    a.camera_click = click;
    a.privacy = privacy;
    a.resolution_changed = resolution_changed;
    return a;
  };
  const Case cases[] = {
      {"plain report", false, true, aux(0, false, false), false, false},
      {"privacy on", false, true, aux(0, true, false), true, false},
      {"tracking pressed on the camera", false, true, aux(1, false, false), true, false},
      {"return home pressed", false, true, aux(2, false, false), true, false},
      {"another button", false, true, aux(7, false, false), false, false},
      {"resolution changed", false, true, aux(0, false, true), false, true},
      {"resolution flag from a camera that does not report it", false, false, aux(0, false, true), false, false},
      {"first generation", true, true, aux(1, true, true), false, false},
  };
  for (const auto& c : cases) {
    camera_.veyra = c.first_generation;
    camera_.reports_resolution = c.reports_resolution;
    services_->smartboard.clear();
    services_->ptz.clear();
    const int reads = camera_.play_res_reads;
    previewer_->onVideoModeChanged(camera_.mode, c.aux);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !previewer_->cameraStatusCheckPending(); }, 20000)) << c.name;
    EXPECT_EQ(services_->smartboard, c.smartboard_off ? std::vector<bool>{false} : std::vector<bool>{}) << c.name;
    EXPECT_EQ(camera_.play_res_reads - reads, c.status_read ? 1 : 0) << c.name;
    if (c.first_generation) {
      EXPECT_TRUE(services_->ptz.empty()) << c.name;
    } else {
      EXPECT_EQ(services_->ptz, (std::vector<std::pair<int, int>>{{120, -35}})) << c.name;
    }
  }
}

TEST_F(CameraPreviewerTest, VideoModesPauseAndResumeEffects) {
  PlugCamera();
  struct Case {
    bool is_virtual;
    int current, mode;
    int pauses, resumes, smart_closes;
  } cases[] = {
      // With the virtual camera: whiteboard and desk view pause the effects,
      // except coming from a smart whiteboard, which is only closed.
      {true, 0, 4, 1, 0, 0},
      {true, 0, 6, 1, 0, 0},
      {true, 8, 4, 0, 0, 1},
      {true, 10, 6, 0, 0, 1},
      {true, 0, 10, 1, 0, 0},
      {true, 4, 10, 1, 0, 0},
      {true, 0, 8, 0, 0, 0},
      // Leaving whiteboard or desk view resumes them; leaving a smart
      // whiteboard closes it and resumes them, but not into mode 8.
      {true, 4, 0, 0, 1, 0},
      {true, 6, 1, 0, 1, 0},
      {true, 4, 8, 0, 1, 0},
      {true, 10, 0, 0, 1, 1},
      {true, 8, 7, 0, 1, 1},
      {true, 10, 8, 0, 0, 0},
      // Without it: whiteboard and smart-whiteboard mode 10 pause them, desk
      // view does not; leaving a whiteboard mode brings back what its start
      // paused, so that the effects do not stay off after the whiteboard.
      {false, 0, 4, 1, 0, 0},
      {false, 0, 6, 0, 0, 0},
      {false, 0, 10, 1, 0, 0},
      {false, 0, 8, 0, 0, 0},
      {false, 4, 0, 0, 1, 0},
      {false, 10, 0, 0, 1, 0},
      {false, 8, 1, 0, 1, 0},
      {false, 4, 6, 0, 1, 0},
      {false, 6, 0, 0, 0, 0},
      {false, 7, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    services_->virtual_installed = c.is_virtual;
    previewer_->setVirtual(c.is_virtual);
    camera_.mode = c.current;
    QSignalSpy pauses(previewer_.get(), &Rureva::CameraPreviewer::pauseApplyEffect);
    QSignalSpy resumes(previewer_.get(), &Rureva::CameraPreviewer::resumeApplyEffect);
    const int closes = services_->smart_closes;
    previewer_->onVideoModeChanged(c.mode, Rureva::PreviewVideoModeAux());
    EXPECT_EQ(pauses.count(), c.pauses) << c.is_virtual << " " << c.current << "->" << c.mode;
    EXPECT_EQ(resumes.count(), c.resumes) << c.is_virtual << " " << c.current << "->" << c.mode;
    EXPECT_EQ(services_->smart_closes - closes, c.smart_closes) << c.current << "->" << c.mode;
  }
}

// With the camera's forced-vertical setting on, each request flips the
// orientation; with it off a vertical orientation is cleared, and a
// landscape one is left alone without a signal.
TEST_F(CameraPreviewerTest, ForcedVerticalRequests) {
  PlugCamera();
  ASSERT_FALSE(previewer_->isVerticalResolution());
  const struct {
    bool forced;
    bool vertical_after;
    int notices;
  } steps[] = {{true, true, 1}, {true, false, 1}, {true, true, 1}, {false, false, 1}, {false, false, 0}};
  for (const auto& s : steps) {
    camera_.forced_vertical = s.forced;
    QSignalSpy changed(previewer_.get(), &Rureva::CameraPreviewer::isVerticalResolutionChanged);
    previewer_->onRequestForcedVerticalChanged();
    EXPECT_EQ(previewer_->isVerticalResolution(), s.vertical_after) << s.forced;
    EXPECT_EQ(changed.count(), s.notices) << s.forced;
  }
}

// Horizontal correction switched on turns the forbidden tracking areas off,
// on a camera that supports it; otherwise the request changes nothing.
TEST_F(CameraPreviewerTest, HorizontalCorrectionTurnsTheForbiddenAreasOff) {
  previewer_->onRequestSetTrackForbiddenArea();  // no camera
  EXPECT_TRUE(services_->forbidden_area.empty());
  PlugCamera();
  const struct {
    bool supported, on;
    bool turned_off;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    camera_.horizontal_correction_supported = c.supported;
    camera_.horizontal_correction = c.on;
    services_->forbidden_area.clear();
    previewer_->onRequestSetTrackForbiddenArea();
    EXPECT_EQ(services_->forbidden_area, c.turned_off ? std::vector<bool>{false} : std::vector<bool>{})
        << c.supported << c.on;
  }
}

TEST_F(CameraPreviewerTest, VideoSurfaceShowsFramesAndSurvivesItsDestruction) {
  PlugCamera();
  ASSERT_TRUE(WaitFrame(QSize(1280, 720)));
  auto sink = std::make_unique<QVideoSink>();
  previewer_->setVideoSurface(sink.get());  // a new sink closes and reopens the preview
  ASSERT_TRUE(QTest::qWaitFor([&] { return sink->videoFrame().size() == QSize(1280, 720); }, 20000));
  sink.reset();  // the view went away without unbinding
  EXPECT_EQ(previewer_->videoSurface(), nullptr);
  QSignalSpy frames(previewer_->session(), &Rureva::PreviewRecordSession::updateVideoFrame);
  EXPECT_TRUE(QTest::qWaitFor([&] { return frames.count() >= 3; }, 20000));  // none reaches the destroyed sink
  previewer_->setVideoSurface(nullptr);
  EXPECT_EQ(previewer_->state(), PState::Previewing);  // no sink was left to close
  QVideoSink next;
  previewer_->setVideoSurface(&next);
  previewer_->setVideoSurface(nullptr);  // unbinding closes the preview
  EXPECT_EQ(previewer_->state(), PState::PreviewClosed);
}

TEST_F(CameraPreviewerTest, SettingsResetHoldsRestartsAndTheNextVirtualRequest) {
  PlugCamera();
  ASSERT_TRUE(WaitFrame(QSize(1280, 720)));
  services_->virtual_installed = true;
  services_->record_format = "mov";
  previewer_->ResetPreviewerSettings();
  EXPECT_EQ(services_->record_format, "mp4");
  EXPECT_FALSE(services_->use_virtual);
  EXPECT_EQ(previewer_->curFormat(), "1920x1080P30");  // the default, chosen without a restart
  previewer_->setCurFormat("640x360P30");
  EXPECT_EQ(previewer_->curFormat(), "640x360P30");
  EXPECT_EQ(FrameSize(), QSize(1280, 720));  // still the old capture
  // The first matching request of the virtual-camera client is skipped, the next is heard.
  const QString camera_id = camera_.display_name;
  previewer_->onRequestOpenVirtualCamera("another-camera", false, true);
  EXPECT_TRUE(previewer_->virtualCameraOpened()->load());
  previewer_->onRequestOpenVirtualCamera(camera_id, false, true);
  EXPECT_FALSE(previewer_->isVirtual());
  previewer_->resetPreviewer();
  ASSERT_TRUE(WaitFrame(QSize(640, 360)));
  previewer_->setCurFormat("1280x720P30");
  ASSERT_TRUE(WaitFrame(QSize(1280, 720)));  // choices restart the capture again
  previewer_->onRequestOpenVirtualCamera(camera_id, false, false);
  EXPECT_TRUE(previewer_->isVirtual());
  EXPECT_TRUE(previewer_->virtualStatus());
  EXPECT_FALSE(previewer_->virtualCameraOpened()->load());
  previewer_->onNotifyVirtualNoRunning();
  EXPECT_FALSE(previewer_->virtualStatus());
}

TEST_F(CameraPreviewerTest, LostMicrophoneEndsTheRecordingAndRestartsTheCapture) {
  PreviewerNoSound no_sound;
  PlugCamera();
  QSignalSpy errors(previewer_.get(), &Rureva::CameraPreviewer::recordErrorOccurred);
  QSignalSpy states(previewer_.get(), &Rureva::CameraPreviewer::stateChanged);
  previewer_->onAudioInputLostDuringRecording();  // not recording: nothing
  EXPECT_EQ(errors.count(), 0);
  previewer_->setMuteRecording(true);
  EXPECT_TRUE(previewer_->muteRecording());
  previewer_->startRecording();
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->recorderState() == RState::Recording; }, 20000));
  EXPECT_EQ(states.count(), 0);  // starting a recording leaves the capture alone
  previewer_->onAudioInputLostDuringRecording();
  ASSERT_TRUE(QTest::qWaitFor([&] { return errors.count() == 1; }, 20000));
  EXPECT_EQ(errors[0][0].toString(), "recording_stop_tip_because_mic_disconnect");
  EXPECT_EQ(services_->end_reasons.back(), "others");
  // The capture was reopened at the first recorder report after the stop.
  EXPECT_GE(states.count(), 2);
  EXPECT_EQ(previewer_->state(), PState::Previewing);
  previewer_->stopRecording();  // not running any more: only a warning
  EXPECT_EQ(services_->end_reasons.size(), 1u);
  // The restart was asked for once: the next recording's reports leave the
  // capture as it is.
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->recorderState() == RState::Idle; }, 20000));
  const int before = states.count();
  previewer_->startRecording();
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->recorderState() == RState::Recording; }, 20000));
  previewer_->stopRecording();
  ASSERT_TRUE(QTest::qWaitFor([&] { return previewer_->recorderState() == RState::Idle; }, 20000));
  EXPECT_EQ(states.count(), before);
  EXPECT_EQ(previewer_->state(), PState::Previewing);
}

TEST_F(CameraPreviewerTest, RecordingTimeText) {
  QSignalSpy changed(previewer_.get(), &Rureva::CameraPreviewer::recordingTimeChanged);
  previewer_->onRecordingTimeChanged(1999);
  previewer_->onRecordingTimeChanged(1001);
  EXPECT_EQ(changed.count(), 1);
  previewer_->onRecordingTimeChanged((62 * 60 + 5) * 1000);
  EXPECT_EQ(previewer_->recordingTime(), "62:05");
}

}  // namespace
