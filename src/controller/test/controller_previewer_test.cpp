#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "avfoundation/capture.h"
#include "avfoundation/v4l2_io.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_previewer.h"
#include "controller/controller_services.h"
#include "controller_test_env.h"
#include "previewer/camera_previewer.h"

namespace {

using Rureva::CameraController;
using Rureva::CameraPreviewer;

// Records what the previewer hands on of the camera's video-mode reports.
class RecordingPreviewServices : public Rureva::ControllerPreviewServices {
 public:
  using ControllerPreviewServices::ControllerPreviewServices;
  void OnGetPTZFromCamera(int pan, int tilt) override { ptz.emplace_back(pan, tilt); }
  void SetSmartboard(bool on) override {
    smartboard.push_back(on);
    if (on_smartboard) on_smartboard();
  }
  std::vector<std::pair<int, int>> ptz;
  std::vector<bool> smartboard;
  std::function<void()> on_smartboard;
};

class ControllerPreviewerTest : public SimCameraTest {
 protected:
  void SetUp() override {
    SimCameraTest::SetUp();
    Rureva::ControllerServices::Reset();
    auto kernel = kernel_;
    Rureva::InstallPreviewerHooks([this, kernel](CameraController* controller) {
      services_ = std::make_shared<RecordingPreviewServices>(controller);
      return new CameraPreviewer(services_, controller, avf::MakeSimulatedV4l2Io(kernel));
    });
  }
  void TearDown() override {
    Rureva::ControllerServices::Reset();
    SimCameraTest::TearDown();
  }
  std::shared_ptr<RecordingPreviewServices> services_;

  // The controller's previewer once the camera found by a scan previews;
  // null when it does not.
  static CameraPreviewer* PreviewingCamera(CameraController& controller) {
    CameraPreviewer* previewer = Rureva::ConnectedPreviewer();
    if (previewer == nullptr) return nullptr;
    controller.onRefreshingCameras();
    const bool previewing = WaitUntil([&] {
      return controller.camera() != nullptr &&
             previewer->state() == Rureva::PreviewRecordEnums::PreviewState::Previewing;
    });
    return previewing ? previewer : nullptr;
  }
};

// A video-mode report with the gimbal at `pan` (yaw) and `tilt` (pitch): the
// record holds the yaw in its `tilt` field (bytes 38..41) and the pitch in
// its `pan` field (bytes 42..45).
VideoModeAuxiliaryData Report(int pan, int tilt, int clicked) {
  VideoModeAuxiliaryData aux;
  aux.tilt = pan;
  aux.pan = tilt;
  aux.status_value = clicked;
  return aux;
}

TEST_F(ControllerPreviewerTest, ActiveCameraIsTheCaptureDeviceOfTheControllersCamera) {
  auto sim = AddCamera(0x4C05, "VY3A000001");
  CameraController controller;
  ASSERT_NE(Rureva::ConnectedPreviewer(), nullptr);
  EXPECT_EQ(services_->ActiveCamera(), nullptr);
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller.camera() != nullptr && !controller.refreshingCameras(); }));

  Rureva::PreviewCamera* camera = services_->ActiveCamera();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->serialNum(), "VY3A000001");
  // The capture layer's id of the camera, not the name shown to the user.
  const auto devices = avf::ListCaptureDevices(*avf::MakeSimulatedV4l2Io(kernel_));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(camera->displayName().toStdString(), devices[0].unique_id);
  EXPECT_TRUE(camera->isQtr3());
  EXPECT_TRUE(camera->HasExtensionController());
  auto requests = camera->DeviceRequests();
  ASSERT_NE(requests, nullptr);
  bool open = false;
  EXPECT_TRUE(requests->GetStreamOpen(open));
  EXPECT_TRUE(requests->GetAudioNoiseStatus());
}

TEST_F(ControllerPreviewerTest, PreviewChoicesAreKeptPerCamera) {
  auto a = AddCamera(0x4C04, "VY2A000001");
  auto b = AddCamera(0x4C05, "VY2B000002");
  CameraController controller;
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller.cameraSize() == 2 && !controller.refreshingCameras(); }));
  controller.setCameraIdx(0);
  const QString first = controller.camera()->serialNum();
  EXPECT_EQ(services_->GetFormatId(), "1920x1080P30");
  EXPECT_FALSE(services_->UsePreview()) << "a camera's preview starts open";
  services_->SetFormatId("1280x720P30");
  services_->SetUsePreview(true);
  controller.setCameraIdx(1);
  ASSERT_NE(controller.camera()->serialNum(), first);
  EXPECT_EQ(services_->GetFormatId(), "1920x1080P30");
  EXPECT_FALSE(services_->UsePreview());
  controller.setCameraIdx(0);
  EXPECT_EQ(services_->GetFormatId(), "1280x720P30");
  EXPECT_TRUE(services_->UsePreview());
}

TEST_F(ControllerPreviewerTest, VideoModeReportsReachThePreviewerOnlyFromTheActiveCamera) {
  AddCamera(0x4C04, "VY2A000001");
  AddCamera(0x4C04, "VY2B000002");
  CameraController controller;
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller.cameraSize() == 2 && !controller.refreshingCameras(); }));
  controller.setCameraIdx(0);
  Rureva::CameraCorv* a = controller.camera();
  controller.setCameraIdx(1);
  Rureva::CameraCorv* b = controller.camera();
  ASSERT_NE(a, b);
  controller.setCameraIdx(0);
  ASSERT_EQ(controller.camera(), a);
  services_->ptz.clear();
  services_->smartboard.clear();

  // Camera-body controls 1 (tracking) and 2 (home) switch the smart
  // whiteboard off; the pan and tilt reach the area views.
  emit a->videoAuxdataChanged(static_cast<VideoMode>(a->videoMode()), Report(120, -40, 2));
  ASSERT_EQ(services_->ptz.size(), 1u);
  EXPECT_EQ(services_->ptz[0], std::make_pair(120, -40));
  EXPECT_EQ(services_->smartboard, std::vector<bool>{false});
  emit a->videoAuxdataChanged(static_cast<VideoMode>(a->videoMode()), Report(5, 6, 0));
  EXPECT_EQ(services_->ptz.size(), 2u);
  EXPECT_EQ(services_->smartboard.size(), 1u);

  // After the switch only the new camera's reports count, once each.
  controller.setCameraIdx(1);
  services_->ptz.clear();
  emit a->videoAuxdataChanged(static_cast<VideoMode>(a->videoMode()), Report(1, 1, 0));
  EXPECT_TRUE(services_->ptz.empty());
  emit b->videoAuxdataChanged(static_cast<VideoMode>(b->videoMode()), Report(7, 8, 0));
  EXPECT_EQ(services_->ptz, (std::vector<std::pair<int, int>>{{7, 8}}));

  // Back and forth does not double the connection.
  controller.setCameraIdx(0);
  controller.setCameraIdx(1);
  services_->ptz.clear();
  emit b->videoAuxdataChanged(static_cast<VideoMode>(b->videoMode()), Report(9, 9, 0));
  EXPECT_EQ(services_->ptz.size(), 1u);
}

TEST_F(ControllerPreviewerTest, ControllerCameraChangeStartsThePreviewOfTheActiveCamera) {
  auto sim = AddCamera(0x4C04, "VY2A000001");
  CameraController controller;
  CameraPreviewer* previewer = Rureva::ConnectedPreviewer();
  ASSERT_NE(previewer, nullptr);
  QVideoSink sink;
  int frames = 0;
  QObject::connect(&sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame& f) { frames += f.isValid(); });
  previewer->setVideoSurface(&sink);
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller.camera() != nullptr; }));
  ASSERT_TRUE(WaitUntil([&] { return previewer->state() == Rureva::PreviewRecordEnums::PreviewState::Previewing; }));
  ASSERT_TRUE(WaitUntil([&] { return frames >= 3; }));
  EXPECT_TRUE(previewer->curFormat().startsWith("1920x1080"));
  EXPECT_EQ(Rureva::ControllerServices::Get().previewer_state(), 4);
  EXPECT_TRUE(controller.camera()->previewActive());

  // Preset thumbnails come from the live picture.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("thumb.jpg");
  EXPECT_EQ(Rureva::ControllerServices::Get().generate_thumbnail(path), path);
  QImage thumb(path);
  ASSERT_FALSE(thumb.isNull());
  EXPECT_GT(thumb.width(), thumb.height()) << "a landscape picture gives a landscape thumbnail";

  // The user closes the preview: no more frames reach the view.
  previewer->closePreviewByUser();
  EXPECT_EQ(previewer->state(), Rureva::PreviewRecordEnums::PreviewState::PreviewClosed);
  EXPECT_EQ(Rureva::ControllerServices::Get().previewer_state(), 1);
  EXPECT_FALSE(controller.camera()->previewActive());
  EXPECT_TRUE(Rureva::ControllerServices::Get().generate_thumbnail(dir.filePath("closed.jpg")).isEmpty());
  previewer->setVideoSurface(nullptr);
}

// A factory reset closes the preview and resets the previewer's own
// settings; firmware up to v2.5.6.8_build6 forgets its stream format with
// the reset, so the previewer is reset too and the picture comes back.
TEST_F(ControllerPreviewerTest, FactoryResetClosesThePreviewAndResetsThePreviewer) {
  const struct {
    const char* firmware;
    bool previewer_reset;
  } cases[] = {{"v3.3.0.8_build1", false}, {"v2.5.6.8_build6", true}};
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firmware);
    auto sim = AddCamera(0x4C04, "VY2A00FR0" + std::to_string(++serial), c.firmware);
    CameraController controller;
    CameraPreviewer* previewer = PreviewingCamera(controller);
    ASSERT_NE(previewer, nullptr);
    services_->smartboard.clear();
    bool closed = false;
    QObject::connect(previewer, &CameraPreviewer::stateChanged, [&] {
      closed = closed || previewer->state() == Rureva::PreviewRecordEnums::PreviewState::PreviewClosed;
    });
    controller.resetCameraSettings(0);
    EXPECT_TRUE(closed) << "the preview was closed";
    EXPECT_EQ(services_->smartboard, std::vector<bool>{false}) << "the previewer's settings were reset";
    if (c.previewer_reset) {
      EXPECT_TRUE(WaitUntil(
          [&] { return previewer->state() == Rureva::PreviewRecordEnums::PreviewState::Previewing; }));
    } else {
      QCoreApplication::processEvents();
      EXPECT_EQ(previewer->state(), Rureva::PreviewRecordEnums::PreviewState::PreviewClosed);
    }
    bus_->Detach(sim);
  }
}

// The restart indicator shows when the reset leaves the picture running or
// the camera still in a mode that changes its stream: vertical video or low
// resolution. A preview closed by the reset of an ordinary camera shows none.
TEST_F(ControllerPreviewerTest, FactoryResetRestartsTheCameraWhenItsStreamStaysChanged) {
  const struct {
    const char* name;
    bool reopened;
    bool vertical;
    bool low_resolution;
    bool restart;
  } cases[] = {
      {"closed", false, false, false, false},
      {"picture reopened", true, false, false, true},
      {"vertical", false, true, false, true},
      {"low resolution", false, false, true, true},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = AddCamera(0x4C04, "VY2A00RS0" + std::to_string(++serial), "v3.3.0.8_build1");
    CameraController controller;
    CameraPreviewer* previewer = PreviewingCamera(controller);
    ASSERT_NE(previewer, nullptr);
    Rureva::CameraCorv* camera = controller.camera();
    if (c.vertical) {
      camera->setVerticalModeEnabled(true);
      ASSERT_TRUE(WaitUntil([&] { return camera->enableVerticalMode(); }));
    }
    if (c.low_resolution) {
      camera->setLowResolution(true);
      ASSERT_TRUE(WaitUntil([&] { return camera->lowResolution(); }));
    }
    ASSERT_TRUE(WaitUntil([&] { return previewer->state() == Rureva::PreviewRecordEnums::PreviewState::Previewing; }));
    // The picture is opened again while the reset runs, once the preview
    // has closed and the previewer's settings are being reset.
    if (c.reopened) {
      services_->on_smartboard = [&] {
        services_->on_smartboard = nullptr;
        previewer->openPreviewByUser();
      };
    }
    QSignalSpy restart(&controller, &CameraController::cameraRestart);
    controller.resetCameraSettings(0);
    services_->on_smartboard = nullptr;
    EXPECT_EQ(restart.count(), c.restart ? 1 : 0);
    bus_->Detach(sim);
  }
}

TEST_F(ControllerPreviewerTest, SwitchingTheActiveCameraSwitchesThePicture) {
  auto a = AddCamera(0x4C04, "VY2A000001");
  auto b = AddCamera(0x4C05, "VY2B000002");
  CameraController controller;
  CameraPreviewer* previewer = Rureva::ConnectedPreviewer();
  QVideoSink sink;
  int frames = 0;
  QObject::connect(&sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame& f) { frames += f.isValid(); });
  previewer->setVideoSurface(&sink);
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller.cameraSize() == 2 && !controller.refreshingCameras(); }));
  auto sim_of = [&](Rureva::CameraCorv* camera) { return camera->serialNum() == "VY2A000001" ? a : b; };

  // Whichever camera is active streams; the other one is held still, so
  // each frame that arrives comes from the active camera.
  for (int index : {0, 1, 0}) {
    controller.setCameraIdx(index);
    auto active = sim_of(controller.camera());
    auto other = active == a ? b : a;
    kernel_->SetVideoStalled(*other, true);
    kernel_->SetVideoStalled(*active, false);
    ASSERT_TRUE(WaitUntil([&] { return previewer->state() == Rureva::PreviewRecordEnums::PreviewState::Previewing; }));
    const int seen = frames;
    ASSERT_TRUE(WaitUntil([&] { return frames >= seen + 3; })) << "camera " << index;
  }
  previewer->setVideoSurface(nullptr);
}

}  // namespace
