#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <QtMultimedia/QVideoSink>
#include <cstdlib>
#include <iostream>

#include "avfoundation/v4l2_io.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_previewer.h"
#include "controller/controller_services.h"
#include "previewer/camera_previewer.h"
#include "controller/preset_scense_managner.h"
#include "controller/track_area_services.h"
#include "controller/track_area_surface.h"
#include "controller_test_env.h"

namespace {

using Rureva::CameraController;

constexpr const char kPageHost[] = R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    width: 900; height: 560; visible: true
    Loader { anchors.fill: parent; source: "qrc:/controller/qml/CameraControlPage.qml" }
}
)";

QPointF CenterInWindow(QQuickItem* item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// Loads `qml` (one window) into `engine`, failing the test on any QML
// warning; the window once it is on screen, or null.
QQuickWindow* LoadShownWindow(QQmlApplicationEngine& engine, const char* qml) {
  QObject::connect(&engine, &QQmlApplicationEngine::warnings, [](const QList<QQmlError>& list) {
    for (const auto& e : list) ADD_FAILURE() << e.toString().toStdString();
  });
  engine.loadData(qml);
  if (engine.rootObjects().size() != 1) return nullptr;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  return window != nullptr && QTest::qWaitForWindowExposed(window) ? window : nullptr;
}

// The page runs with the application's previewer over the controller,
// capturing from the simulated cameras.
class CameraControlPageTest : public SimCameraTest {
 protected:
  void SetUp() override {
    SimCameraTest::SetUp();
    Rureva::ControllerServices::Reset();
    auto kernel = kernel_;
    Rureva::InstallPreviewerHooks([kernel](CameraController* controller) {
      return new Rureva::CameraPreviewer(std::make_shared<Rureva::ControllerPreviewServices>(controller), controller,
                                         avf::MakeSimulatedV4l2Io(kernel));
    });
  }
  void TearDown() override {
    Rureva::ControllerServices::Reset();
    Rureva::TrackAreaServices::Reset();
    SimCameraTest::TearDown();
  }

  Rureva::TrackAreaSurface track_area_surface_;
};

TEST_F(CameraControlPageTest, PageSwitchesCamerasAndMovesTheGimbal) {
  auto a = AddCamera(0x4C04, "VY2A000001");
  auto b = AddCamera(0x4C05, "VY2B000002");
  CameraController controller;
  CameraController::RegisterQmlTypes(&controller);
  Rureva::RegisterPreviewerQmlTypes();
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller.cameraSize() == 2 && !controller.refreshingCameras(); }));

  QQmlApplicationEngine engine;
  QQuickWindow* window = LoadShownWindow(engine, kPageHost);
  ASSERT_NE(window, nullptr);
  QQuickItem* page = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    page = window->findChild<QQuickItem*>("cameraControlPage");
    return page != nullptr && page->width() > 0;
  }));

  // Switch to the second camera the way the camera box does.
  ASSERT_TRUE(QMetaObject::invokeMethod(page, "selectCamera", Q_ARG(QVariant, 1)));
  ASSERT_EQ(controller.cameraIdx(), 1);
  ASSERT_EQ(controller.camera()->serialNum(), "VY2B000002");
  auto* serial = page->findChild<QQuickItem*>("cameraSerial");
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->property("text").toString(), "VY2B000002");

  // A click on the pad's right arrow steps the gimbal of camera B.
  a->ClearTranscript();
  b->ClearTranscript();
  auto* right = page->findChild<QQuickItem*>("panRight");
  ASSERT_NE(right, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return right->isEnabled(); }));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CenterInWindow(right).toPoint());
  ASSERT_TRUE(WaitUntil([&] { return Sets(b, sim::Unit::kXu1, 22).size() == 2; }));
  EXPECT_EQ(Sets(b, sim::Unit::kXu1, 22)[0], (std::vector<uint8_t>{255, 5, 0, 1}));
  EXPECT_TRUE(Sets(a, sim::Unit::kXu1, 22).empty());

  // "Save current" keeps the scene of camera B.
  auto* save = page->findChild<QQuickItem*>("addPreset");
  ASSERT_NE(save, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CenterInWindow(save).toPoint());
  ASSERT_TRUE(WaitUntil([&] { return controller.presetSceneManager()->presetSceneCount() == 1; }));
  auto* presets = page->findChild<QQuickItem*>("presetList");
  ASSERT_NE(presets, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return presets->property("count").toInt() == 1; }));

  // The picture of the page, for a person to look at.
  const QImage shot = window->grabWindow();
  ASSERT_FALSE(shot.isNull());
  const QString path = QDir::current().absoluteFilePath("controller_camera_page.png");
  ASSERT_TRUE(shot.save(path));
  std::cout << "screenshot (" << (ControllerTestsUseXvfb() ? "Xvfb" : "offscreen") << "): " << path.toStdString()
            << "\n";
  int distinct = 0;
  const QRgb first = shot.pixel(0, 0);
  for (int y = 0; y < shot.height(); y += 7) {
    for (int x = 0; x < shot.width(); x += 7) distinct += shot.pixel(x, y) != first ? 1 : 0;
  }
  EXPECT_GT(distinct, 50) << "the page drew nothing";
  window->close();
}

constexpr const char kMainWindowHost[] = R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    objectName: "mainWin"
    width: 900; height: 560; visible: true
    Loader { objectName: "toolbarLoader"; source: "qrc:/controller/qml/CameraToolbar.qml" }
    Loader { anchors.fill: parent; source: "qrc:/controller/qml/CameraControlPage.qml" }
}
)";

TEST_F(CameraControlPageTest, ToolbarZoomsTheActiveCameraAndLeadsBackToTheMainWindow) {
  auto a = AddCamera(0x4C04, "VY2A000001");
  CameraController controller;
  CameraController::RegisterQmlTypes(&controller);
  Rureva::RegisterPreviewerQmlTypes();
  qmlRegisterSingletonInstance<QObject>("Rureva", 1, 0, "TrackAreaSurface", &track_area_surface_);
  ASSERT_TRUE(WaitForShowUiTick(&controller));
  Rureva::TrackAreaServices::Get().active_camera = [&controller] { return controller.currentCamera(); };
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller.cameraSize() == 1 && !controller.refreshingCameras(); }));

  QQmlApplicationEngine engine;
  QQuickWindow* main_win = LoadShownWindow(engine, kMainWindowHost);
  ASSERT_NE(main_win, nullptr);
  controller.SetQmlEngine(&engine);
  QQuickItem* to_toolbar = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    to_toolbar = main_win->findChild<QQuickItem*>("showToolbarButton");
    return to_toolbar != nullptr && to_toolbar->width() > 0;
  }));
  QTest::mouseClick(main_win, Qt::LeftButton, Qt::NoModifier, CenterInWindow(to_toolbar).toPoint());
  ASSERT_EQ(controller.curUIMode(), CameraController::Toolbar);
  EXPECT_FALSE(main_win->isVisible());
  auto* bar = main_win->findChild<QQuickWindow*>("bar");
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(bar));

  auto* zoom_in = bar->findChild<QQuickItem*>("toolbarZoomIn");
  ASSERT_NE(zoom_in, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return zoom_in->isEnabled() && zoom_in->width() > 0; }));
  const double zoom = controller.camera()->zoom();
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, CenterInWindow(zoom_in).toPoint());
  ASSERT_TRUE(WaitUntil([&] { return controller.camera()->zoom() > zoom; }));

  auto* back = bar->findChild<QQuickItem*>("toolbarMainWindow");
  ASSERT_NE(back, nullptr);
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, CenterInWindow(back).toPoint());
  EXPECT_EQ(controller.curUIMode(), CameraController::MainWindow);
  EXPECT_TRUE(main_win->isVisible());
  EXPECT_FALSE(bar->isVisible());

  // The tracking-area button opens the area editor on the previewer's surface.
  auto* area_button = main_win->findChild<QQuickItem*>("trackAreaButton");
  ASSERT_NE(area_button, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return area_button->isVisible() && area_button->width() > 0; }));
  QTest::mouseClick(main_win, Qt::LeftButton, Qt::NoModifier, CenterInWindow(area_button).toPoint());
  ASSERT_TRUE(WaitUntil([&] { return track_area_surface_.enterSettingPage(); }));
  main_win->close();
}

}  // namespace

namespace {

// Mean absolute difference of two pictures' grey levels, over a coarse grid.
double PictureDifference(const QImage& a, const QImage& b) {
  const QImage sa = a.convertToFormat(QImage::Format_Grayscale8).scaled(64, 36);
  const QImage sb = b.convertToFormat(QImage::Format_Grayscale8).scaled(64, 36);
  double sum = 0;
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 64; ++x) sum += std::abs(qGray(sa.pixel(x, y)) - qGray(sb.pixel(x, y)));
  }
  return sum / (64 * 36);
}

TEST_F(CameraControlPageTest, PageShowsTheLivePictureThatFollowsTheGimbal) {
  auto sim = AddCamera(0x4C05, "VY3A000001");
  CameraController controller;
  CameraController::RegisterQmlTypes(&controller);
  Rureva::RegisterPreviewerQmlTypes();
  Rureva::CameraPreviewer* previewer = Rureva::ConnectedPreviewer();
  ASSERT_NE(previewer, nullptr);

  QQmlApplicationEngine engine;
  QQuickWindow* window = LoadShownWindow(engine, kPageHost);
  ASSERT_NE(window, nullptr);
  QQuickItem* output = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    output = window->findChild<QQuickItem*>("previewOutput");
    return output != nullptr;
  }));
  auto* sink = output->property("videoSink").value<QVideoSink*>();
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(previewer->videoSurface(), sink) << "the page hands its video sink to the previewer";

  // The first scan makes the camera active; its picture reaches the page.
  int frames = 0;
  QObject::connect(sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame& f) { frames += f.isValid(); });
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller.camera() != nullptr; }));
  ASSERT_TRUE(WaitUntil([&] { return previewer->state() == Rureva::PreviewRecordEnums::PreviewState::Previewing; }));
  ASSERT_TRUE(WaitUntil([&] { return frames >= 3; }));
  const QImage before = sink->videoFrame().toImage();
  ASSERT_FALSE(before.isNull());
  EXPECT_EQ(before.size(), QSize(1920, 1080));

  // The format box lists the previewer's formats and shows the current one.
  auto* format_box = window->findChild<QQuickItem*>("previewFormat");
  ASSERT_NE(format_box, nullptr);
  EXPECT_GT(format_box->property("count").toInt(), 1);
  EXPECT_EQ(format_box->property("currentValue").toString(), previewer->curFormat());

  // A gimbal move through the PTZ controller turns the picture.
  int32_t pan0 = 0, tilt0 = 0;
  sim->GimbalPosition(pan0, tilt0);
  // A step to the right starts a relative move; the simulated gimbal turns
  // as the camera's clock runs, until the step's stop arrives.
  sim->ClearTranscript();
  controller.ptzController()->addPanTilt(1.0, 0.0);
  ASSERT_TRUE(WaitUntil([&] { return !Sets(sim, sim::Unit::kXu1, 22).empty(); }));
  sim->AdvanceTime(3000);
  int32_t pan1 = 0, tilt1 = 0;
  sim->GimbalPosition(pan1, tilt1);
  ASSERT_GE(pan1 - pan0, 100) << "the gimbal did not turn to the right";
  QImage after;
  ASSERT_TRUE(WaitUntil([&] {
    after = sink->videoFrame().toImage();
    return !after.isNull() && PictureDifference(before, after) > 8.0;
  })) << "difference " << PictureDifference(before, after);

  // The page with the picture, for a person to look at.
  ASSERT_TRUE(WaitUntil([&] { return frames >= 10; }));
  const QImage shot = window->grabWindow();
  ASSERT_FALSE(shot.isNull());
  const QString path = QDir::current().absoluteFilePath("controller_camera_preview.png");
  ASSERT_TRUE(shot.save(path));
  std::cout << "screenshot (" << (ControllerTestsUseXvfb() ? "Xvfb" : "offscreen") << "): " << path.toStdString()
            << "\n";
  auto* notice = window->findChild<QQuickItem*>("previewNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->isVisible()) << "a notice covers the live picture";
  auto* frame_item = window->findChild<QQuickItem*>("previewFrame");
  ASSERT_NE(frame_item, nullptr);
  // Qt's offscreen platform renders with the software scene graph, which
  // draws no video; only a real display shows the picture.
  if (ControllerTestsUseXvfb()) {
    const QPointF centre = CenterInWindow(frame_item) * shot.devicePixelRatio();
    const QRgb px = shot.pixel(centre.toPoint());
    EXPECT_NE(px & 0xFFFFFF, 0u) << "the preview area stayed black";
  }

  // Choosing another format in the box restarts the capture in it.
  QString wanted;
  const int count = format_box->property("count").toInt();
  for (int i = 0; i < count && wanted.isEmpty(); ++i) {
    QVariant value;
    ASSERT_TRUE(QMetaObject::invokeMethod(format_box, "valueAt", Q_RETURN_ARG(QVariant, value), Q_ARG(int, i)));
    if (value.toString().startsWith("1280x720")) {
      wanted = value.toString();
      format_box->setProperty("currentIndex", i);
      ASSERT_TRUE(QMetaObject::invokeMethod(format_box, "activated", Q_ARG(int, i)));
    }
  }
  ASSERT_FALSE(wanted.isEmpty()) << "no 720p format offered";
  EXPECT_EQ(previewer->curFormat(), wanted);
  ASSERT_TRUE(WaitUntil([&] {
    const QVideoFrame f = sink->videoFrame();
    return f.isValid() && f.size() == QSize(1280, 720);
  }));
  EXPECT_EQ(format_box->property("currentValue").toString(), wanted);

  // Closing the preview by the user leaves the picture empty.
  previewer->closePreviewByUser();
  EXPECT_EQ(previewer->state(), Rureva::PreviewRecordEnums::PreviewState::PreviewClosed);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->property("text").toString(), "Preview is closed");
  window->close();
}

}  // namespace
