#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QDirIterator>
#include <QtCore/QStandardPaths>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <QtMultimedia/QVideoSink>
#include <cstdlib>
#include <functional>
#include <vector>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "avfoundation/v4l2_io.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "audio/audio_controller.h"
#include "controller/controller_previewer.h"
#include "controller/controller_services.h"
#include "previewer/camera_previewer.h"
#include "controller/preset_scense_managner.h"
#include "controller/track_area_services.h"
#include "controller/track_area_surface.h"
#include "controller/track_forbidden_area_surface.h"
#include "controller_test_env.h"
#include "modules/spline/spline.h"
#include "sim/sim_video.h"
#include "modules/spline/spline_manager.h"
#include "settings/app_settings.h"
#include "modules/translation/crv_translator.h"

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

// Brings the settings tab that holds `item` to the front and scrolls the
// item into view, as a person would before pressing it.
void ShowInSidePanel(QQuickItem* item) {
  QQuickItem* stack = item;
  while (stack && stack->objectName() != "cameraSideStack") stack = stack->parentItem();
  if (!stack) return;
  for (QQuickItem* page = item; page; page = page->parentItem()) {
    if (page->parentItem() == stack) {
      const int index = stack->childItems().indexOf(page);
      if (QObject* tabs = stack->window()->findChild<QObject*>("cameraSideTabs")) tabs->setProperty("currentIndex", index);
      break;
    }
  }
  for (QQuickItem* p = item->parentItem(); p && p != stack; p = p->parentItem()) {
    if (p->inherits("QQuickFlickable")) {
      const QPointF at = item->mapToItem(p->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
      const double top = std::max(0.0, at.y() - 8);
      const double room = p->property("contentHeight").toDouble() - p->height();
      p->setProperty("contentY", std::min(top, std::max(0.0, room)));
      break;
    }
  }
  WaitUntil([item] { return item->isVisible() && item->width() > 0; }, 5000);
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
    Rureva::InstallPreviewerHooks([this, kernel](CameraController* controller) {
      auto services = std::make_shared<Rureva::ControllerPreviewServices>(controller);
      auto* previewer = new Rureva::CameraPreviewer(services, controller, avf::MakeSimulatedV4l2Io(kernel));
      // The area editors' surfaces and the microphones, as the application
      // makes them for the page.
      services->CreateSurfaces(previewer);
      services->CreateAudioController(previewer);
      qmlRegisterSingletonInstance<QObject>("Rureva", 1, 0, "AudioController", services->audioController());
      preview_services_ = services;
      return previewer;
    });
    // The image panel holds the exposure-curve editor, which start-up
    // registers beside the controller.
    qmlRegisterSingletonInstance("Rureva", 1, 0, "SplineManager", Rureva::SplineManager::Singleton());
    qmlRegisterUncreatableType<Rureva::ControlPoint>("Rureva", 1, 0, "ControlPoint", "from the manager");
    // The page's colours and texts are registered by the test environment,
    // which serves every engine of the suite.
    Rureva::CrvTranslator::GetInstance()->onChangeLanguage("English");
  }
  void TearDown() override {
    Rureva::ControllerServices::Reset();
    Rureva::TrackAreaServices::Reset();
    SimCameraTest::TearDown();
  }

  Rureva::TrackAreaSurface track_area_surface_;
  std::weak_ptr<Rureva::ControllerPreviewServices> preview_services_;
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
  ShowInSidePanel(right);
  ASSERT_TRUE(WaitUntil([&] { return right->isEnabled(); }));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CenterInWindow(right).toPoint());
  ASSERT_TRUE(WaitUntil([&] { return Sets(b, sim::Unit::kXu1, 22).size() == 2; }));
  EXPECT_EQ(Sets(b, sim::Unit::kXu1, 22)[0], (std::vector<uint8_t>{255, 5, 0, 1}));
  EXPECT_TRUE(Sets(a, sim::Unit::kXu1, 22).empty());

  // "Save current" keeps the scene of camera B.
  auto* save = page->findChild<QQuickItem*>("addPreset");
  ASSERT_NE(save, nullptr);
  ShowInSidePanel(save);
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
  ShowInSidePanel(area_button);
  ASSERT_TRUE(WaitUntil([&] { return area_button->isVisible() && area_button->width() > 0; }));
  QTest::mouseClick(main_win, Qt::LeftButton, Qt::NoModifier, CenterInWindow(area_button).toPoint());
  ASSERT_TRUE(WaitUntil([&] { return track_area_surface_.enterSettingPage(); }));
  main_win->close();
}

// The effects falling behind raise a tip on the camera page: "OK" hides it
// until the next time, "Don't show again" silences it for the rest of the run.
TEST_F(CameraControlPageTest, SideTabsShowTheirWholeLabelsInEveryLanguage) {
  auto a = AddCamera(0x4C04, "VY2A000001");
  CameraController controller;
  CameraController::RegisterQmlTypes(&controller);
  Rureva::RegisterPreviewerQmlTypes();
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller.cameraSize() == 1 && !controller.refreshingCameras(); }));

  QQmlApplicationEngine engine;
  QQuickWindow* window = LoadShownWindow(engine, kPageHost);
  ASSERT_NE(window, nullptr);
  QQuickItem* bar = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    bar = window->findChild<QQuickItem*>("cameraSideTabs");
    return bar != nullptr && bar->isVisible() && bar->width() > 0;
  }));
  Rureva::CrvTranslator* translator = Rureva::CrvTranslator::GetInstance();
  const QVariantList languages = translator->availableLanguages();
  ASSERT_GT(languages.size(), 1);
  for (const QVariant& entry : languages) {
    const QString language = entry.toMap().value("id").toString();
    translator->onChangeLanguage(language);
    QCoreApplication::processEvents();
    for (const char* name : {"imageTab", "gimbalTab", "presetsTab"}) {
      auto* tab = window->findChild<QQuickItem*>(name);
      ASSERT_NE(tab, nullptr) << name;
      // A tab narrower than its label and padding elides the label; one
      // past the bar's edge is out of sight. The bar lays itself out again
      // for the new labels on a later turn of the event loop.
      const QString label = tab->property("text").toString();
      WaitUntil(
          [&] {
            return tab->width() + 0.5 >= tab->implicitWidth() &&
                   tab->mapToItem(bar, QPointF(tab->width(), 0)).x() <= bar->width() + 0.5;
          },
          2000);
      EXPECT_GE(tab->width() + 0.5, tab->implicitWidth())
          << language.toStdString() << ": " << label.toStdString() << " is cut";
      EXPECT_LE(tab->mapToItem(bar, QPointF(tab->width(), 0)).x(), bar->width() + 0.5)
          << language.toStdString() << ": " << label.toStdString() << " lies past the bar";
    }
  }
  translator->onChangeLanguage("English");
}

TEST_F(CameraControlPageTest, LowFrameRateTipShowsUntilTheUserSilencesIt) {
  auto a = AddCamera(0x4C04, "VY2A000001");
  CameraController controller;
  CameraController::RegisterQmlTypes(&controller);
  Rureva::RegisterPreviewerQmlTypes();
  Rureva::CameraPreviewer* previewer = Rureva::ConnectedPreviewer();
  ASSERT_NE(previewer, nullptr);
  ASSERT_FALSE(Rureva::AppSettings::Singleton()->enableFPSToLowTip());
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller.cameraSize() == 1 && !controller.refreshingCameras(); }));

  QQmlApplicationEngine engine;
  QQuickWindow* window = LoadShownWindow(engine, kPageHost);
  ASSERT_NE(window, nullptr);
  QQuickItem* tip = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    tip = window->findChild<QQuickItem*>("lowFpsTip");
    return tip != nullptr;
  }));
  EXPECT_FALSE(tip->isVisible());
  auto* text = window->findChild<QQuickItem*>("lowFpsTipText");
  ASSERT_NE(text, nullptr);
  const QString tip_key = QStringLiteral("low_fps_tip");
  EXPECT_NE(text->property("text").toString(), tip_key);
  EXPECT_EQ(text->property("text").toString(), Rureva::CrvTranslator::GetInstance()->Str(tip_key));

  struct Answer {
    const char* button;
    bool silenced;
  };
  for (const Answer& answer : {Answer{"lowFpsTipClose", false}, Answer{"lowFpsTipHide", true}}) {
    // The previewer relays the rate monitor's warning.
    emit previewer->promptFPSToLow();
    ASSERT_TRUE(WaitUntil([&] { return tip->isVisible() && tip->width() > 0; })) << answer.button;
    auto* button = window->findChild<QQuickItem*>(answer.button);
    ASSERT_NE(button, nullptr);
    // Where the page's layout has put it once the tip took its room.
    QRectF last;
    ASSERT_TRUE(WaitUntil([&] {
      const QRectF now = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
      const bool settled = button->isVisible() && button->width() > 0 && now == last;
      last = now;
      return settled;
    }));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CenterInWindow(button).toPoint());
    ASSERT_TRUE(WaitUntil([&] { return !tip->isVisible(); })) << answer.button;
    EXPECT_EQ(Rureva::AppSettings::Singleton()->enableFPSToLowTip(), answer.silenced) << answer.button;
  }
  window->close();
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
  // draws no video; the picture is checked on the run's X display.
  EXPECT_TRUE(ControllerTestsUseXvfb()) << "Xvfb did not start: the preview's picture is not checked";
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
    // The simulated camera streams 720p at 30 fps only.
    if (value.toString() == "1280x720P30") {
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
  EXPECT_EQ(notice->property("text").toString(), "The preview is closed");
  window->close();
}


// ffprobe's answer for one entry of the file's first video stream.
QString ProbeVideo(const QString& path, const char* entry) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", QString("stream=") + entry, "-of",
                      "default=nw=1:nk=1", path});
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList FilesIn(const QString& folder, const QString& pattern) {
  return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}

void Click(QQuickWindow* window, QQuickItem* item) {
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CenterInWindow(item).toPoint());
}

class CapturePageTest : public CameraControlPageTest {
 protected:
  void SetUp() override {
    CameraControlPageTest::SetUp();
    // No sound server: the recordings are silent and start without one.
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse-native", 1);
    ASSERT_TRUE(photos_.isValid());
    ASSERT_TRUE(movies_.isValid());
    Rureva::AppSettings::Singleton()->setCapturePath(photos_.path());
    Rureva::AppSettings::Singleton()->setRecordingPath(movies_.path());
  }
  void TearDown() override {
    unsetenv("PULSE_SERVER");
    CameraControlPageTest::TearDown();
  }

  QQuickItem* Find(QQuickWindow* window, const char* name) {
    QQuickItem* item = nullptr;
    WaitUntil([&] {
      item = window->findChild<QQuickItem*>(name);
      return item != nullptr && item->width() > 0;
    });
    return item;
  }

  QTemporaryDir photos_;
  QTemporaryDir movies_;
};

TEST_F(CapturePageTest, ButtonsTakeAPhotoAndRecordPauseResumeAndStopAMovie) {
  AddCamera(0x4C05, "VY3A000001");
  CameraController controller;
  CameraController::RegisterQmlTypes(&controller);
  Rureva::RegisterPreviewerQmlTypes();
  Rureva::CameraPreviewer* previewer = Rureva::ConnectedPreviewer();
  ASSERT_NE(previewer, nullptr);
  QQmlApplicationEngine engine;
  QQuickWindow* window = LoadShownWindow(engine, kPageHost);
  ASSERT_NE(window, nullptr);

  QQuickItem* photo = Find(window, "photoButton");
  QQuickItem* record = Find(window, "recordButton");
  QQuickItem* pause = Find(window, "pauseButton");
  QQuickItem* state = Find(window, "recordingState");
  ASSERT_TRUE(photo && record && pause && state);
  // Without a picture there is nothing to photograph or record.
  EXPECT_FALSE(photo->isEnabled());
  EXPECT_FALSE(record->isEnabled());
  EXPECT_FALSE(pause->isEnabled());
  EXPECT_EQ(state->property("text").toString(), "Not recording");

  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return previewer->state() == Rureva::PreviewRecordEnums::PreviewState::Previewing; }));
  ASSERT_TRUE(WaitUntil([&] { return photo->isEnabled() && record->isEnabled(); }));
  EXPECT_FALSE(pause->isEnabled());
  // A person presses the button once the picture shows.
  auto* output = window->findChild<QQuickItem*>("previewOutput");
  ASSERT_NE(output, nullptr);
  auto* sink = output->property("videoSink").value<QVideoSink*>();
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return sink->videoFrame().isValid(); }));

  // The photo button writes a picture of the current format into the
  // photo folder.
  const QPointF photo_at = photo->mapToScene(QPointF(0, 0));
  Click(window, photo);
  ASSERT_TRUE(WaitUntil([&] { return FilesIn(photos_.path(), "*.JPG").size() == 1; }, 30000));
  const QString photo_path = photos_.path() + "/" + FilesIn(photos_.path(), "*.JPG").first();
  const cv::Mat picture = cv::imread(photo_path.toStdString(), cv::IMREAD_COLOR);
  ASSERT_FALSE(picture.empty()) << "OpenCV cannot read " << photo_path.toStdString();
  EXPECT_EQ(picture.cols, 1920);
  EXPECT_EQ(picture.rows, 1080);
  QQuickItem* notice = Find(window, "captureNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->property("text").toString().contains(photos_.path())) << notice->property("text").toString().toStdString();
  // The status line took its room without moving the buttons.
  QCoreApplication::processEvents();
  EXPECT_EQ(photo->mapToScene(QPointF(0, 0)), photo_at) << "the buttons moved when the status line appeared";

  // No sound server, so no microphone: the page says before and when
  // recording that the movie will have no sound.
  QQuickItem* no_mic = Find(window, "noMicrophoneNotice");
  ASSERT_NE(no_mic, nullptr);
  EXPECT_TRUE(no_mic->isVisible());
  EXPECT_TRUE(no_mic->property("text").toString().contains("no sound")) << no_mic->property("text").toString().toStdString();
  // Recording without sound leaves nothing to warn of; the line goes and
  // the buttons stay where they are.
  QQuickItem* mute = Find(window, "muteRecording");
  ASSERT_NE(mute, nullptr);
  for (const bool muted : {true, false}) {
    Click(window, mute);
    ASSERT_TRUE(WaitUntil([&] { return previewer->muteRecording() == muted; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(no_mic->property("text").toString().isEmpty(), muted);
    EXPECT_EQ(photo->mapToScene(QPointF(0, 0)), photo_at) << "the buttons moved when the line " << (muted ? "went" : "came");
  }

  // Record: the button turns into "Stop", pause becomes possible and the
  // elapsed time runs.
  Click(window, record);
  auto* toast = window->findChild<QQuickItem*>("cameraToast");
  ASSERT_NE(toast, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return toast->isVisible(); }));
  EXPECT_TRUE(toast->property("text").toString().contains("No microphone found"))
      << toast->property("text").toString().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return previewer->recorderState() == Rureva::PreviewRecordEnums::RecorderState::Recording; },
                        30000));
  ASSERT_TRUE(WaitUntil([&] { return state->property("text").toString() == "Recording"; }));
  EXPECT_EQ(record->property("text").toString(), "Stop");
  EXPECT_TRUE(pause->isEnabled());
  QQuickItem* elapsed = Find(window, "recordingTime");
  ASSERT_NE(elapsed, nullptr);
  // "MM:SS" as seconds; a late tick of the display may skip one.
  auto shown_seconds = [&] {
    const QStringList ms = elapsed->property("text").toString().split(':');
    return ms.size() == 2 ? ms[0].toInt() * 60 + ms[1].toInt() : -1;
  };
  ASSERT_TRUE(WaitUntil([&] { return shown_seconds() >= 1; }, 30000))
      << elapsed->property("text").toString().toStdString();

  Click(window, pause);
  ASSERT_TRUE(WaitUntil([&] { return previewer->recorderState() == Rureva::PreviewRecordEnums::RecorderState::Paused; }));
  const int paused_at = shown_seconds();
  ASSERT_TRUE(WaitUntil([&] { return state->property("text").toString() == "Paused"; }));
  EXPECT_EQ(pause->property("text").toString(), "Resume");
  EXPECT_TRUE(record->isEnabled()) << "a paused recording can be stopped";
  Click(window, pause);
  ASSERT_TRUE(WaitUntil([&] { return previewer->recorderState() == Rureva::PreviewRecordEnums::RecorderState::Recording; }));
  EXPECT_EQ(pause->property("text").toString(), "Pause");
  ASSERT_TRUE(WaitUntil([&] { return shown_seconds() > paused_at; }, 30000))
      << elapsed->property("text").toString().toStdString();

  Click(window, record);
  ASSERT_TRUE(WaitUntil([&] { return previewer->recorderState() == Rureva::PreviewRecordEnums::RecorderState::Idle; },
                        30000));
  ASSERT_TRUE(WaitUntil([&] { return state->property("text").toString() == "Not recording"; }));
  EXPECT_EQ(record->property("text").toString(), "Record");
  EXPECT_FALSE(pause->isEnabled());
  EXPECT_FALSE(elapsed->isVisible());
  const QStringList movies = FilesIn(movies_.path(), "*.mp4");
  ASSERT_EQ(movies.size(), 1) << movies.join(",").toStdString();
  const QString movie = movies_.path() + "/" + movies.first();
  EXPECT_EQ(ProbeVideo(movie, "width"), "1920");
  EXPECT_EQ(ProbeVideo(movie, "height"), "1080");
  bool ok = false;
  const double seconds = ProbeVideo(movie, "duration").toDouble(&ok);
  ASSERT_TRUE(ok) << "ffprobe cannot read " << movie.toStdString();
  EXPECT_GE(seconds, 1.5) << "about two seconds were recorded";
  // Without a microphone the movie has no sound track.
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of", "csv=p=0", movie});
  ASSERT_TRUE(probe.waitForFinished(30000));
  EXPECT_EQ(probe.exitCode(), 0);
  EXPECT_TRUE(QString::fromUtf8(probe.readAllStandardOutput()).trimmed().isEmpty()) << "an audio stream was written";
  EXPECT_TRUE(notice->property("text").toString().contains(movies_.path()));
  window->close();
}

// Control points of the curve file the editor keeps for `serial`.
QJsonArray StoredCurve(const QString& serial) {
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  QDirIterator it(docs, {serial + "_curve.json"}, QDir::Files, QDirIterator::Subdirectories);
  if (!it.hasNext()) return QJsonArray();
  QFile f(it.next());
  if (!f.open(QIODevice::ReadOnly)) return QJsonArray();
  return QJsonDocument::fromJson(f.readAll()).object().value("curve_info").toArray();
}

// The curve records the camera received on its vendor curve selector,
// decoded from the packets: 256 levels each.
std::vector<std::vector<uint16_t>> ReceivedCurves(const std::shared_ptr<sim::SimCamera>& cam) {
  std::vector<std::vector<uint16_t>> out;
  std::vector<uint16_t> current;
  for (const auto& t : cam->Transcript()) {
    if (t.unit != sim::Unit::kXu1 || t.selector != 16 || t.request != sim::kSetCur || t.result != 0) continue;
    const auto& b = t.data;
    const size_t first = b[0];
    const bool more = b[1] == 2 && b[2] == 0;
    const size_t count = more ? 126 : 256 - first;
    current.resize(first + count);
    for (size_t i = 0; i < count; ++i) current[first + i] = uint16_t(b[3 + 2 * i] | (b[4 + 2 * i] << 8));
    if (!more) {
      out.push_back(current);
      current.clear();
    }
  }
  return out;
}

bool IsIdentityCurve(const std::vector<uint16_t>& v) {
  if (v.size() != 256 || v[255] != 1023) return false;
  for (int e = 0; e < 255; ++e) {
    if (v[e] != e * 4) return false;
  }
  return true;
}

TEST_F(CameraControlPageTest, CurveEditorAddsDragsDeletesAndResetsTheCameraCurve) {
  auto sim = AddCamera(0x4C05, "VY3A000002");
  CameraController controller;
  CameraController::RegisterQmlTypes(&controller);
  Rureva::RegisterPreviewerQmlTypes();
  QQmlApplicationEngine engine;
  QQuickWindow* window = LoadShownWindow(engine, kPageHost);
  ASSERT_NE(window, nullptr);
  QQuickItem* canvas = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    canvas = window->findChild<QQuickItem*>("defSplineCanvas");
    return canvas != nullptr && canvas->width() > 0;
  }));
  EXPECT_EQ(canvas->width(), 238);
  EXPECT_EQ(canvas->height(), 160);
  EXPECT_FALSE(canvas->isEnabled()) << "no camera, no curve";
  ShowInSidePanel(canvas);

  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller.camera() != nullptr && canvas->isEnabled(); }));
  // Activation sends the stored curve: the identity on a new camera.
  ASSERT_TRUE(WaitUntil([&] { return !ReceivedCurves(sim).empty(); }));
  EXPECT_TRUE(IsIdentityCurve(ReceivedCurves(sim).back()));
  ASSERT_TRUE(WaitUntil([&] { return canvas->property("controlPoints").toList().size() == 2; }));
  auto* del = window->findChild<QQuickItem*>("curveDelete");
  auto* reset = window->findChild<QQuickItem*>("curveReset");
  ASSERT_TRUE(del != nullptr && reset != nullptr);
  EXPECT_FALSE(del->isEnabled()) << "the end points cannot be deleted";
  EXPECT_TRUE(reset->isEnabled());

  const auto at = [&](double fx, double fy) {
    return canvas->mapToScene(QPointF(fx * canvas->width(), fy * canvas->height())).toPoint();
  };
  // A press on the straight line adds a point there.
  sim->ClearTranscript();
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at(0.5, 0.5));
  ASSERT_TRUE(WaitUntil([&] { return StoredCurve("VY3A000002").size() == 3; }));
  ASSERT_TRUE(WaitUntil([&] { return !ReceivedCurves(sim).empty(); }));
  QJsonObject middle = StoredCurve("VY3A000002").at(1).toObject();
  EXPECT_NEAR(middle.value("x:").toDouble(), 0.5, 0.02);
  EXPECT_NEAR(middle.value("y:").toDouble(), 0.5, 0.02);

  // Dragging it up brightens the middle tones the camera receives.
  sim->ClearTranscript();
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at(0.5, 0.5));
  for (int step = 1; step <= 5; ++step) QTest::mouseMove(window, at(0.5, 0.5 - 0.05 * step));
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at(0.5, 0.25));
  ASSERT_TRUE(WaitUntil([&] {
    const auto stored = StoredCurve("VY3A000002");
    return stored.size() == 3 && std::abs(stored.at(1).toObject().value("y:").toDouble() - 0.25) < 0.02;
  }));
  std::vector<uint16_t> sent;
  ASSERT_TRUE(WaitUntil([&] {
    const auto curves = ReceivedCurves(sim);
    if (curves.empty()) return false;
    sent = curves.back();
    return sent.size() == 256 && sent[128] > 700;
  })) << "the dragged curve did not reach the camera";
  for (int i = 1; i < 256; ++i) ASSERT_GE(sent[i], sent[i - 1]) << "the curve falls at " << i;
  EXPECT_EQ(sent[255], 1023);
  // The bent curve with its selected point, for a person to look at.
  const QImage shot = window->grabWindow();
  const QString path = QDir::current().absoluteFilePath("controller_curve_editor.png");
  ASSERT_TRUE(shot.save(path));
  std::cout << "screenshot: " << path.toStdString() << "\n";

  // The view keeps a dragged point inside its neighbours: dragged to the
  // top right corner it stops one hundredth short of the right end point.
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at(0.5, 0.25));
  QTest::mouseMove(window, at(0.8, 0.1));
  QTest::mouseMove(window, at(0.999, 0.001));
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at(0.999, 0.001));
  ASSERT_TRUE(WaitUntil([&] { return StoredCurve("VY3A000002").at(1).toObject().value("x:").toDouble() > 0.95; }));
  middle = StoredCurve("VY3A000002").at(1).toObject();
  EXPECT_LE(middle.value("x:").toDouble(), 0.99 + 1e-4);
  EXPECT_GE(middle.value("y:").toDouble(), 0.01 - 1e-4);
  EXPECT_EQ(canvas->property("selectedIndex").toInt(), 1);

  // Delete removes the selected point; the straight line goes back to the
  // camera.
  ASSERT_TRUE(del->isEnabled());
  sim->ClearTranscript();
  Click(window, del);
  ASSERT_TRUE(WaitUntil([&] { return StoredCurve("VY3A000002").size() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return !ReceivedCurves(sim).empty(); }));
  EXPECT_TRUE(IsIdentityCurve(ReceivedCurves(sim).back()));
  EXPECT_EQ(canvas->property("selectedIndex").toInt(), -1);

  // Reset undoes a bent curve.
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at(0.25, 0.75));
  ASSERT_TRUE(WaitUntil([&] { return StoredCurve("VY3A000002").size() == 3; }));
  sim->ClearTranscript();
  Click(window, reset);
  ASSERT_TRUE(WaitUntil([&] { return StoredCurve("VY3A000002").size() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return !ReceivedCurves(sim).empty(); }));
  EXPECT_TRUE(IsIdentityCurve(ReceivedCurves(sim).back()));

  // A press far from the curve adds nothing.
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at(0.05, 0.05));
  EXPECT_EQ(canvas->property("controlPoints").toList().size(), 2);

  window->close();
}

}  // namespace

namespace {

// Frames reaching `sink` within `window_ms` of wall time, counted until
// there are more than `rate` per second of the window: a stream that keeps
// its frames coming answers at once, one that stalls takes the whole window.
int FramesFasterThan(QVideoSink* sink, double rate, int window_ms) {
  int frames = 0;
  const auto c = QObject::connect(sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame& f) { frames += f.isValid(); });
  QElapsedTimer clock;
  clock.start();
  WaitUntil([&] { return frames * 1000.0 > rate * window_ms || clock.elapsed() >= window_ms; }, window_ms + 5000);
  QObject::disconnect(c);
  return frames;
}

TEST_F(CameraControlPageTest, FormatChosenInTheListIsTheFormatTheCameraDelivers) {
  auto sim = AddCamera(0x4C04, "VY2A000009", "v3.2.8.0_build1");
  sim->SetFrameSizes(sim::VeyraCaptureFormats());
  CameraController controller;
  CameraController::RegisterQmlTypes(&controller);
  Rureva::RegisterPreviewerQmlTypes();
  Rureva::CameraPreviewer* previewer = Rureva::ConnectedPreviewer();
  ASSERT_NE(previewer, nullptr);
  QQmlApplicationEngine engine;
  QQuickWindow* window = LoadShownWindow(engine, kPageHost);
  ASSERT_NE(window, nullptr);
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return previewer->state() == Rureva::PreviewRecordEnums::PreviewState::Previewing; }));
  QQuickItem* output = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (output = window->findChild<QQuickItem*>("previewOutput")) != nullptr; }));
  auto* sink = output->property("videoSink").value<QVideoSink*>();
  auto* box = window->findChild<QQuickItem*>("previewFormat");
  ASSERT_TRUE(sink != nullptr && box != nullptr);

  // Each format is offered once, with its frame rate in its text.
  ASSERT_TRUE(WaitUntil([&] { return box->property("count").toInt() > 0; }));
  QStringList texts;
  for (int i = 0; i < box->property("count").toInt(); ++i) {
    QString text;
    ASSERT_TRUE(QMetaObject::invokeMethod(box, "textAt", Q_RETURN_ARG(QString, text), Q_ARG(int, i)));
    texts << text;
  }
  EXPECT_EQ(texts.removeDuplicates(), 0) << texts.join(" | ").toStdString();
  for (const QString& text : texts) EXPECT_TRUE(text.endsWith(" fps")) << text.toStdString();
  EXPECT_TRUE(texts.contains("4K · 25 fps")) << texts.join(" | ").toStdString();
  EXPECT_TRUE(texts.contains("1080p · 60 fps")) << texts.join(" | ").toStdString();

  // A choice in the box is what the camera streams: the camera's frame
  // clock runs at the choice's rate, and its frames, of the choice's size,
  // keep reaching the picture. (How many of them a busy test machine decodes
  // and draws per second is a benchmark's question, not this test's.)
  struct Case {
    const char* text;
    int width, height, rate;
  };
  for (const Case& c : {Case{"1080p · 60 fps", 1920, 1080, 60}, Case{"720p · 24 fps", 1280, 720, 24},
                        Case{"4K · 25 fps", 3840, 2160, 25}}) {
    SCOPED_TRACE(c.text);
    const int index = texts.indexOf(c.text);
    ASSERT_GE(index, 0);
    box->setProperty("currentIndex", index);
    ASSERT_TRUE(QMetaObject::invokeMethod(box, "activated", Q_ARG(int, index)));
    ASSERT_TRUE(WaitUntil([&] {
      const QVideoFrame f = sink->videoFrame();
      return f.isValid() && f.size() == QSize(c.width, c.height) && !previewer->resolutionSwitching();
    }, 30000)) << sink->videoFrame().size().width() << "x" << sink->videoFrame().size().height();
    // Past the first status check of the camera, the choice still stands.
    ASSERT_TRUE(WaitUntil([&] { return !previewer->cameraStatusCheckPending(); }));
    const std::pair<uint32_t, uint32_t> interval = kernel_->StreamInterval(*sim);
    EXPECT_EQ(interval, std::make_pair(1u, uint32_t(c.rate))) << "the camera streams one frame every "
                                                              << interval.first << "/" << interval.second << " s";
    EXPECT_GT(FramesFasterThan(sink, 1.0, 2000), 2) << "frames reaching the picture in 2 s";
    EXPECT_EQ(sink->videoFrame().size(), QSize(c.width, c.height));
    QString shown;
    QMetaObject::invokeMethod(box, "textAt", Q_RETURN_ARG(QString, shown), Q_ARG(int, box->property("currentIndex").toInt()));
    EXPECT_EQ(shown, c.text) << "the box shows the format in use";
  }
  // Nothing went wrong, so no error was shown.
  auto* toast = window->findChild<QQuickItem*>("cameraToast");
  ASSERT_NE(toast, nullptr);
  EXPECT_FALSE(toast->isVisible() && toast->property("isError").toBool())
      << toast->property("text").toString().toStdString();

  window->close();
}

TEST_F(CameraControlPageTest, FormatTheCameraDoesNotDeliverIsReportedAndNotShownAsInUse) {
  // This camera streams 1080p and 720p only, though its model offers 4K.
  AddCamera(0x4C04, "VY2A000010");
  CameraController controller;
  CameraController::RegisterQmlTypes(&controller);
  Rureva::RegisterPreviewerQmlTypes();
  Rureva::CameraPreviewer* previewer = Rureva::ConnectedPreviewer();
  ASSERT_NE(previewer, nullptr);
  QQmlApplicationEngine engine;
  QQuickWindow* window = LoadShownWindow(engine, kPageHost);
  ASSERT_NE(window, nullptr);
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return previewer->state() == Rureva::PreviewRecordEnums::PreviewState::Previewing; }));
  auto* box = window->findChild<QQuickItem*>("previewFormat");
  auto* toast = window->findChild<QQuickItem*>("cameraToast");
  QQuickItem* output = window->findChild<QQuickItem*>("previewOutput");
  ASSERT_TRUE(box && toast && output);
  auto* sink = output->property("videoSink").value<QVideoSink*>();
  ASSERT_TRUE(WaitUntil([&] { return box->property("count").toInt() > 0 && sink->videoFrame().isValid(); }));
  int index = -1;
  for (int i = 0; i < box->property("count").toInt() && index < 0; ++i) {
    QString text;
    QMetaObject::invokeMethod(box, "textAt", Q_RETURN_ARG(QString, text), Q_ARG(int, i));
    if (text == "4K · 25 fps") index = i;
  }
  ASSERT_GE(index, 0);
  box->setProperty("currentIndex", index);
  ASSERT_TRUE(QMetaObject::invokeMethod(box, "activated", Q_ARG(int, index)));
  ASSERT_TRUE(WaitUntil([&] { return toast->isVisible() && toast->property("isError").toBool(); }, 30000))
      << "the user was not told";
  const QString told = toast->property("text").toString();
  EXPECT_TRUE(told.contains("4K · 25 fps") && told.contains("1080p · 30 fps")) << told.toStdString();
  EXPECT_EQ(sink->videoFrame().size(), QSize(1920, 1080));
  EXPECT_EQ(previewer->curFormat(), "1920x1080P30") << "the list shows a format the camera does not deliver";
  EXPECT_EQ(box->property("currentValue").toString(), "1920x1080P30");
  window->close();
}

}  // namespace

namespace {

int16_t ControlValue(const std::shared_ptr<sim::SimCamera>& cam, sim::Unit unit, uint8_t selector) {
  const std::vector<uint8_t> b = cam->ControlBytes(unit, selector);
  if (b.empty()) return INT16_MIN;
  return b.size() == 1 ? int16_t(b[0]) : int16_t(b[0] | (b[1] << 8));
}

TEST_F(CameraControlPageTest, ImagePanelAndPresetRowsReachTheCamera) {
  auto sim = AddCamera(0x4C04, "VY2A000011", "v3.2.8.0_build1");
  CameraController controller;
  CameraController::RegisterQmlTypes(&controller);
  // The area editors ask this controller for the camera: left to their
  // default, they would make the application's own controller, whose
  // previewer would then take the preset thumbnails from a preview that
  // never runs.
  Rureva::TrackAreaServices::Get().active_camera = [&controller] { return controller.currentCamera(); };
  Rureva::RegisterPreviewerQmlTypes();
  QQmlApplicationEngine engine;
  QQuickWindow* window = LoadShownWindow(engine, kPageHost);
  ASSERT_NE(window, nullptr);
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller.camera() != nullptr; }));
  auto find = [&](const char* name) {
    QQuickItem* item = nullptr;
    WaitUntil([&] { return (item = window->findChild<QQuickItem*>(name)) != nullptr; });
    return item;
  };
  auto press = [&](QQuickItem* item) {
    ShowInSidePanel(item);
    ASSERT_TRUE(WaitUntil([&] { return item->isEnabled(); }));
    Click(window, item);
  };

  // The brightness "+" raises the camera's brightness control (processing
  // unit, selector 2) by about three hundredths of its range.
  QQuickItem* up = find("brightnessRowUp");
  ASSERT_NE(up, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return controller.camera()->DeviceRequestsPending() == 0; }));
  const int16_t before = ControlValue(sim, sim::Unit::kProcessing, 2);
  press(up);
  ASSERT_TRUE(WaitUntil([&] { return ControlValue(sim, sim::Unit::kProcessing, 2) > before; }))
      << "brightness stayed at " << before;

  // Auto white balance off: the camera's automatic white balance (selector
  // 0x0B) goes off and the manual temperature appears in its range.
  QQuickItem* awb = find("autoWhiteBalance");
  QQuickItem* wb = find("whiteBalance");
  ASSERT_TRUE(awb && wb);
  EXPECT_FALSE(wb->isVisible());
  press(awb);
  ASSERT_TRUE(WaitUntil([&] { return ControlValue(sim, sim::Unit::kProcessing, 0x0B) == 0; }));
  ASSERT_TRUE(WaitUntil([&] { return wb->isVisible(); }));
  auto* wb_slider = wb->findChild<QQuickItem*>("whiteBalanceSlider");
  ASSERT_NE(wb_slider, nullptr);
  EXPECT_LT(wb_slider->property("from").toDouble(), wb_slider->property("to").toDouble());

  // With HDR on, the curve waits and its notice offers the way out, which
  // the user can take: HDR goes off and the curve can be edited.
  controller.camera()->setHdrChecked(true);
  QQuickItem* canvas = find("defSplineCanvas");
  QQuickItem* hdr_off = find("curveHdrOff");
  ASSERT_TRUE(canvas && hdr_off);
  ASSERT_TRUE(WaitUntil([&] { return !canvas->isEnabled() && hdr_off->isVisible(); }));
  press(hdr_off);
  ASSERT_TRUE(WaitUntil([&] { return canvas->isEnabled(); }));
  EXPECT_FALSE(controller.camera()->hdrChecked());

  // A preset saved here, with the live picture as its thumbnail, and
  // recalled with a click on its row takes the gimbal back to where it was
  // saved.
  auto* sink = find("previewOutput")->property("videoSink").value<QVideoSink*>();
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return sink->videoFrame().isValid(); }));
  QQuickItem* save = find("addPreset");
  ASSERT_NE(save, nullptr);
  int32_t pan0 = 0, tilt0 = 0;
  sim->GimbalPosition(pan0, tilt0);
  press(save);
  ASSERT_TRUE(WaitUntil([&] { return controller.presetSceneManager()->presetSceneCount() == 1; }));
  controller.ptzController()->addPanTilt(1.0, 0.0);
  ASSERT_TRUE(WaitUntil([&] { return !Sets(sim, sim::Unit::kXu1, 22).empty(); }));
  sim->AdvanceTime(3000);
  int32_t pan1 = 0, tilt1 = 0;
  sim->GimbalPosition(pan1, tilt1);
  ASSERT_GE(pan1 - pan0, 100);
  // Moving by hand leaves the saved preset, so that a click recalls it.
  ASSERT_TRUE(WaitUntil([&] { return controller.presetSceneManager()->getSelectId() == -1; }))
      << "the preset stayed selected after the gimbal moved";
  QQuickItem* list = find("presetList");
  ASSERT_NE(list, nullptr);
  // The list makes its rows again whenever the camera's preset list is
  // read back, so a row is looked up afresh for each use.
  auto find_row = [&]() -> QQuickItem* {
    for (QQuickItem* child : list->property("contentItem").value<QQuickItem*>()->childItems()) {
      if (child->objectName() == "presetRow0") return child;
    }
    return nullptr;
  };
  QPointer<QQuickItem> row;
  ASSERT_TRUE(WaitUntil([&] { return (row = find_row()) != nullptr; }));
  ShowInSidePanel(row);
  ASSERT_TRUE(WaitUntil([&] { return row->width() > 0; }));
  // The row's thumbnail is the picture saved with the preset.
  auto* thumb = row->findChild<QQuickItem*>("presetThumbnail");
  ASSERT_NE(thumb, nullptr);
  const QUrl thumb_url = thumb->property("source").toUrl();
  EXPECT_TRUE(thumb_url.isValid() && !thumb_url.isEmpty());
  if (thumb_url.isLocalFile()) {
    EXPECT_FALSE(cv::imread(thumb_url.toLocalFile().toStdString()).empty()) << thumb_url.toString().toStdString();
  }
  // A click that met a row being made again is clicked again, as a user
  // would when nothing happened.
  QElapsedTimer since_click;
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (!since_click.isValid() ||
            (since_click.elapsed() > 2000 && controller.presetSceneManager()->getSelectId() == -1)) {
          if (QQuickItem* current = find_row(); current != nullptr && current->width() > 0) {
            Click(window, current);
            since_click.start();
          }
        }
        sim->AdvanceTime(200);
        int32_t pan = 0, tilt = 0;
        sim->GimbalPosition(pan, tilt);
        return std::abs(pan - pan0) <= 5;
      },
      30000))
      << "the gimbal did not go back";
  // A status poll read before the recall reached the camera may still mark
  // no preset; the camera's next one names the recalled preset.
  EXPECT_TRUE(WaitUntil([&] {
    sim->AdvanceTime(200);
    return controller.presetSceneManager()->getSelectId() >= 0;
  })) << "the recalled preset is not the selected one";
  const QImage shot = window->grabWindow();
  ASSERT_TRUE(shot.save(QDir::current().absoluteFilePath("controller_presets_tab.png")));
  window->close();
}

}  // namespace

namespace {

// Mean grey-level difference between `picture` and the simulated camera's
// own rendering of the scene at `pose`, both shrunk to 160 x 90 by OpenCV.
// The frame marker's row of blocks at the top is left out.
double DifferenceFromScene(const QImage& picture, const sim::Pose& pose) {
  cv::Mat scene(1080, 1920, CV_8UC4);
  sim::RenderScene(pose, scene.cols, scene.rows, 0, scene.data, scene.step);
  const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  const cv::Mat shown(argb.height(), argb.width(), CV_8UC4, const_cast<uchar*>(argb.constBits()),
                      size_t(argb.bytesPerLine()));
  cv::Mat a, b, grey_a, grey_b, diff;
  cv::cvtColor(scene, grey_a, cv::COLOR_BGRA2GRAY);
  cv::cvtColor(shown, grey_b, cv::COLOR_BGRA2GRAY);
  cv::resize(grey_a, a, cv::Size(160, 90), 0, 0, cv::INTER_AREA);
  cv::resize(grey_b, b, cv::Size(160, 90), 0, 0, cv::INTER_AREA);
  cv::absdiff(a.rowRange(3, 90), b.rowRange(3, 90), diff);
  return cv::mean(diff)[0];
}

// The part of a window's picture that `item` covers.
QImage PartOf(const QImage& shot, QQuickItem* item, const QRectF& local) {
  const QRectF r = item->mapRectToScene(local);
  const qreal dpr = shot.devicePixelRatio();
  return shot.copy(QRectF(r.topLeft() * dpr, r.size() * dpr).toAlignedRect());
}

// Each area page shows the camera's live picture in its own view while it
// is open; once it closes, the page's preview shows the live picture again.
// What the simulated camera renders for its pose is the judge, and a pose
// turned well away shows that the comparison tells pictures apart.
TEST_F(CameraControlPageTest, AreaPagesShowTheLivePictureAndTheMainPreviewKeepsIt) {
  auto sim = AddCamera(0x4C06, "VY3C000001");
  CameraController controller;
  CameraController::RegisterQmlTypes(&controller);
  Rureva::RegisterPreviewerQmlTypes();
  Rureva::CameraPreviewer* previewer = Rureva::ConnectedPreviewer();
  ASSERT_NE(previewer, nullptr);
  const auto services = preview_services_.lock();
  ASSERT_TRUE(services && services->trackAreaSurface() && services->trackForbiddenAreaSurface());
  qmlRegisterSingletonInstance<QObject>("Rureva", 1, 0, "TrackAreaSurface", services->trackAreaSurface());
  qmlRegisterSingletonInstance<QObject>("Rureva", 1, 0, "TrackForbiddenAreaSurface",
                                        services->trackForbiddenAreaSurface());
  Rureva::TrackAreaServices::Get().active_camera = [&controller] { return controller.currentCamera(); };
  QQmlApplicationEngine engine;
  QQuickWindow* window = LoadShownWindow(engine, kPageHost);
  ASSERT_NE(window, nullptr);
  QQuickItem* output = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (output = window->findChild<QQuickItem*>("previewOutput")) != nullptr; }));
  auto* main_sink = output->property("videoSink").value<QVideoSink*>();
  ASSERT_NE(main_sink, nullptr);
  int main_frames = 0;
  QObject::connect(main_sink, &QVideoSink::videoFrameChanged,
                   [&](const QVideoFrame& f) { main_frames += f.isValid(); });
  controller.onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return previewer->state() == Rureva::PreviewRecordEnums::PreviewState::Previewing; }));
  ASSERT_TRUE(WaitUntil([&] { return main_frames >= 3; }));
  const sim::Pose pose = sim::PoseOf(*sim);
  sim::Pose away = pose;
  away.pan_deg += 40;
  const double unlike = DifferenceFromScene(main_sink->videoFrame().toImage(), away);
  const double like = DifferenceFromScene(main_sink->videoFrame().toImage(), pose);
  ASSERT_LT(like * 3, unlike) << "the main preview does not show the camera's scene";

  struct Case {
    const char* button;
    const char* view;
    QObject* surface;
    // The switch of an area whose page shows nothing while it is off.
    const char* area_switch;
  };
  for (const Case c :
       {Case{"trackAreaButton", "trackAreaView", services->trackAreaSurface(), "trackAreaSwitch"},
        Case{"forbiddenAreaButton", "forbiddenAreaView", services->trackForbiddenAreaSurface(), nullptr}}) {
    SCOPED_TRACE(c.button);
    QQuickItem* button = window->findChild<QQuickItem*>(c.button);
    ASSERT_NE(button, nullptr);
    ShowInSidePanel(button);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CenterInWindow(button).toPoint());
    QQuickItem* view = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      view = window->findChild<QQuickItem*>(c.view);
      return view != nullptr && view->isVisible() && view->width() > 0;
    }));
    auto* sink = view->property("videoSink").value<QVideoSink*>();
    ASSERT_NE(sink, nullptr);
    int frames = 0;
    QObject::connect(sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame& f) { frames += f.isValid(); });
    ASSERT_TRUE(WaitUntil([&] { return c.surface->property("enterSettingPage").toBool(); }));
    if (c.area_switch != nullptr) {
      ASSERT_FALSE(c.surface->property("enableTrackArea").toBool());
      const int main_at_open = main_frames;
      ASSERT_TRUE(WaitUntil([&] { return main_frames >= main_at_open + 5; }));
      EXPECT_EQ(frames, 0) << "the page shows the camera while its area is off";
      QQuickItem* area_switch = window->findChild<QQuickItem*>(c.area_switch);
      ASSERT_NE(area_switch, nullptr);
      QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CenterInWindow(area_switch).toPoint());
      ASSERT_TRUE(WaitUntil([&] { return c.surface->property("enableTrackArea").toBool(); }));
    }
    ASSERT_TRUE(WaitUntil([&] { return frames >= 3; })) << "the page's view gets no picture";
    const QImage page_picture = sink->videoFrame().toImage();
    EXPECT_LT(DifferenceFromScene(page_picture, pose), unlike / 2) << "the page's view is not the camera's picture";
    // Both views show the camera while the page is open.
    const int main_before = main_frames;
    EXPECT_TRUE(WaitUntil([&] { return main_frames >= main_before + 3; }))
        << "the main preview stops while the page is open";
    if (ControllerTestsUseXvfb()) {
      const QImage shot = window->grabWindow();
      const QRectF content = view->property("contentRect").toRectF();
      ASSERT_FALSE(content.isEmpty());
      EXPECT_LT(DifferenceFromScene(PartOf(shot, view, content), pose), unlike / 2)
          << "the page's view on screen is not the camera's picture";
    }

    QObject* loader = window->findChild<QObject*>("areaLoader");
    ASSERT_NE(loader, nullptr);
    // The pop-up's controls: its own close button and the page's.
    QObject* popup = window->findChild<QObject*>("areaPopup");
    ASSERT_NE(popup, nullptr);
    auto* popup_content = popup->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(popup_content, nullptr);
    std::vector<QQuickItem*> controls;
    std::function<void(QQuickItem*)> gather = [&](QQuickItem* item) {
      const QString name = item->objectName();
      if (item->isVisible() && (name == "areaPopupClose" || name.startsWith("edit_") || name == "resetTrackArea" ||
                                name == "trackAreaSwitch" || name == "forbiddenSwitch"))
        controls.push_back(item);
      for (QQuickItem* child : item->childItems()) gather(child);
    };
    gather(popup_content);
    ASSERT_GE(controls.size(), 2u);
    // A notice that the page shows (an edit refused at a limit) leaves every
    // control free to be pressed.
    QObject* area_page = loader->property("item").value<QObject*>();
    ASSERT_NE(area_page, nullptr);
    if (QQuickItem* notice = window->findChild<QQuickItem*>("trackAreaNotice")) {
      ASSERT_TRUE(QMetaObject::invokeMethod(area_page, "notify",
                                            Q_ARG(QVariant, QString("A notice long enough to take two lines of the "
                                                                    "pop-up, as the translated ones of the tracking "
                                                                    "area's limits do in some languages."))));
      ASSERT_TRUE(WaitUntil([&] { return notice->isVisible() && notice->height() > 0; }));
      const QRectF on_screen = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()));
      for (QQuickItem* control : controls)
        EXPECT_FALSE(on_screen.intersects(control->mapRectToScene(QRectF(0, 0, control->width(), control->height()))))
            << "the notice covers " << control->objectName().toStdString();
    }
    // The pop-up's close button ends the page.
    QQuickItem* close = window->findChild<QQuickItem*>("areaPopupClose");
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(close->isVisible());
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, CenterInWindow(close).toPoint());
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(WaitUntil([&] {
      return loader->property("item").value<QObject*>() == nullptr && !c.surface->property("enterSettingPage").toBool();
    }));
    // The page's preview goes on with new pictures of the camera.
    const int before = main_frames;
    ASSERT_TRUE(WaitUntil([&] { return main_frames >= before + 3 && main_sink->videoFrame().isValid(); }))
        << "the main preview has no picture after the page closed";
    EXPECT_LT(DifferenceFromScene(main_sink->videoFrame().toImage(), pose), unlike / 2);
    if (ControllerTestsUseXvfb()) {
      QImage shown;
      const QRectF content = output->property("contentRect").toRectF();
      ASSERT_FALSE(content.isEmpty());
      // The modal popup's dimming fades as it closes.
      EXPECT_TRUE(WaitUntil([&] {
        shown = PartOf(window->grabWindow(), output, content);
        return DifferenceFromScene(shown, pose) < unlike / 2;
      })) << "the main preview on screen differs from the camera's picture by "
          << DifferenceFromScene(shown, pose);
    }
  }
  window->close();
}

}  // namespace
