#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <optional>
#include <thread>

#include "appkit/appkit.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/camera_device_info.h"
#include "controller/camera_log_copy.h"
#include "controller/controller_develop.h"
#include "modules/develop/develop_model.h"
#include "controller/controller_services.h"
#include "controller/image_param_controller.h"
#include "controller/preset_scene_services.h"
#include "controller/preset_scense_managner.h"
#include "controller_test_env.h"
#include "llog/llog.h"
#include "llog/log_capture.h"
#include "../../camera/test/manual_camera_clock.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/version_info.h"
#include "utilities/shell_hooks.h"

namespace {

using Rureva::CameraController;
using Rureva::CameraCorv;
using Rureva::ControllerServices;
using Rureva::ShellHooks;

// The application's windows as the controller looks them up: the main
// window "mainWin" holding the toolbar component "toolbar" with its own
// window "bar".
constexpr char kWindowsQml[] = R"(
import QtQuick
import QtQuick.Window
Window {
    objectName: "mainWin"
    width: 320; height: 200
    visible: true
    Item {
        objectName: "toolbar"
        Window { objectName: "bar"; width: 200; height: 40; visible: false }
    }
}
)";

// Analytics reports the controller makes, as "operation(arg,arg)".
class ReportLog {
 public:
  ReportLog() {
    ShellHooks::SetEventReporter([this](const QString& op, const QVariantList& args) {
      QStringList parts;
      for (const QVariant& a : args) parts << a.toString();
      lines_ << op + "(" + parts.join(",") + ")";
    });
  }
  ~ReportLog() { ShellHooks::SetEventReporter(nullptr); }
  QStringList Matching(const QString& op) const { return lines_.filter(op + "("); }
  void Clear() { lines_.clear(); }

 private:
  QStringList lines_;
};

struct AppWindows {
  QQuickWindow* main_win = nullptr;
  QQuickWindow* bar = nullptr;
};

class WindowModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ControllerServices::Reset();
    controller_ = std::make_unique<CameraController>();
    ASSERT_TRUE(WaitForShowUiTick(controller_.get()));
  }
  void TearDown() override {
    controller_.reset();
    engine_.reset();
    ControllerServices::Reset();
  }

  AppWindows LoadWindows() {
    engine_ = std::make_unique<QQmlApplicationEngine>();
    engine_->loadData(kWindowsQml);
    EXPECT_FALSE(engine_->rootObjects().isEmpty());
    QObject* root = engine_->rootObjects().value(0);
    AppWindows w;
    w.main_win = qobject_cast<QQuickWindow*>(root);
    w.bar = root ? root->findChild<QQuickWindow*>("bar") : nullptr;
    controller_->SetQmlEngine(engine_.get());
    return w;
  }

  std::unique_ptr<QQmlApplicationEngine> engine_;
  std::unique_ptr<CameraController> controller_;
};

TEST_F(WindowModeTest, ToolbarAndMainWindowSwapAndReportTheMode) {
  AppWindows w = LoadWindows();
  ASSERT_NE(w.main_win, nullptr);
  ASSERT_NE(w.bar, nullptr);
  ReportLog reports;
  QSignalSpy tool_win(controller_.get(), &CameraController::showToolWinChanged);
  controller_->SwitchUIMode();
  EXPECT_EQ(controller_->curUIMode(), CameraController::Toolbar);
  EXPECT_TRUE(controller_->showToolWin());
  EXPECT_EQ(tool_win.count(), 1);
  EXPECT_TRUE(w.bar->isVisible());
  EXPECT_FALSE(w.main_win->isVisible());
  EXPECT_EQ(reports.Matching("ReportWindowSwitchStatusEvent"), QStringList{"ReportWindowSwitchStatusEvent(0,1)"});

  // The toolbar's close button: tray only, the flag cleared silently; the
  // next toolbar announces the flag again.
  w.bar->hide();
  controller_->setCurUIMode(CameraController::SystemTray);
  EXPECT_FALSE(controller_->showToolWin());
  EXPECT_EQ(tool_win.count(), 1);
  // From the tray the hotkey brings the main window, not the toolbar.
  controller_->SwitchUIMode();
  EXPECT_EQ(controller_->curUIMode(), CameraController::MainWindow);
  EXPECT_TRUE(w.main_win->isVisible());
  EXPECT_FALSE(w.bar->isVisible());
  controller_->ShowToolbar();
  EXPECT_EQ(tool_win.count(), 2);
  EXPECT_EQ(controller_->curUIMode(), CameraController::Toolbar);
}

TEST_F(WindowModeTest, MaximisedMainWindowLeavesThatStateBeforeTheToolbarShows) {
  AppWindows w = LoadWindows();
  ASSERT_NE(w.main_win, nullptr);
  w.main_win->showMaximized();
  ASSERT_TRUE(WaitUntil([&] { return w.main_win->visibility() == QWindow::Maximized; }, 3000));
  ManualCameraClock clock;
  controller_->ShowToolbar();
  EXPECT_NE(w.main_win->visibility(), QWindow::Maximized);
  EXPECT_EQ(controller_->curUIMode(), CameraController::MainWindow);
  EXPECT_TRUE(controller_->showToolWin());
  // A second after the window left that state, not a moment before.
  clock.Advance(999);
  QCoreApplication::processEvents();
  EXPECT_EQ(controller_->curUIMode(), CameraController::MainWindow);
  EXPECT_TRUE(w.main_win->isVisible());
  EXPECT_FALSE(w.bar->isVisible());
  clock.Advance(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(controller_->curUIMode(), CameraController::Toolbar);
  EXPECT_FALSE(w.main_win->isVisible());
  EXPECT_TRUE(w.bar->isVisible());
}

// The window that the delayed step would show may be gone by then: the
// step is dropped, and the mode stays the main window's.
TEST_F(WindowModeTest, ABarClosedDuringTheDelayIsNotShown) {
  AppWindows w = LoadWindows();
  ASSERT_NE(w.main_win, nullptr);
  ASSERT_NE(w.bar, nullptr);
  w.main_win->showMaximized();
  ASSERT_TRUE(WaitUntil([&] { return w.main_win->visibility() == QWindow::Maximized; }, 3000));
  ManualCameraClock clock;
  controller_->ShowToolbar();
  delete w.bar;
  clock.Advance(1000);
  QCoreApplication::processEvents();
  EXPECT_EQ(controller_->curUIMode(), CameraController::MainWindow);
  EXPECT_TRUE(w.main_win->isVisible());
}

TEST_F(WindowModeTest, WithoutWindowsOnlyTheToolWindowFlagChanges) {
  controller_->ShowToolbar();  // no engine at all
  EXPECT_TRUE(controller_->showToolWin());
  EXPECT_EQ(controller_->curUIMode(), CameraController::MainWindow);
  EXPECT_EQ(controller_->getCurScreenY(), 0);

  QQmlApplicationEngine empty;  // an engine without root objects
  controller_->SetQmlEngine(&empty);
  EXPECT_EQ(controller_->getCurScreenY(), 0);
  controller_->setShowToolWin(false);
  controller_->ShowToolbar();
  EXPECT_TRUE(controller_->showToolWin());
  EXPECT_EQ(controller_->curUIMode(), CameraController::MainWindow);
  controller_->ShowMainWindow();
  EXPECT_EQ(controller_->curUIMode(), CameraController::MainWindow);
  // A second engine never replaces the first.
  QQmlApplicationEngine other;
  controller_->SetQmlEngine(&other);
  EXPECT_EQ(controller_->qmlEngine(), &empty);
  controller_->SetQmlEngine(nullptr);
  EXPECT_EQ(controller_->qmlEngine(), &empty);
}

// Windows are found by name: an engine whose window is not "mainWin", or
// whose toolbar has no "bar", moves no window and keeps the mode.
TEST_F(WindowModeTest, WindowsMissingByNameMoveNothing) {
  const char* const layouts[] = {
      R"(import QtQuick
import QtQuick.Window
Window { objectName: "otherWin"; width: 100; height: 100; visible: true
  Item { objectName: "toolbar"; Window { objectName: "bar"; width: 50; height: 20 } } })",
      R"(import QtQuick
import QtQuick.Window
Window { objectName: "mainWin"; width: 100; height: 100; visible: true
  Item { objectName: "toolbar"; Window { objectName: "other"; width: 50; height: 20 } } })",
      R"(import QtQuick
import QtQuick.Window
Window { objectName: "mainWin"; width: 100; height: 100; visible: true
  Window { objectName: "bar"; width: 50; height: 20 } })",
  };
  for (const char* qml : layouts) {
    SCOPED_TRACE(qml);
    controller_ = std::make_unique<CameraController>();
    ASSERT_TRUE(WaitForShowUiTick(controller_.get()));
    QQmlApplicationEngine engine;
    engine.loadData(qml);
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    controller_->SetQmlEngine(&engine);
    auto* root = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_NE(root, nullptr);
    controller_->ShowToolbar();
    EXPECT_TRUE(controller_->showToolWin());
    EXPECT_EQ(controller_->curUIMode(), CameraController::MainWindow);
    EXPECT_TRUE(root->isVisible());
    controller_->setCurUIMode(CameraController::Toolbar);
    controller_->ShowMainWindow();
    EXPECT_EQ(controller_->curUIMode(), CameraController::Toolbar);
    EXPECT_EQ(controller_->getCurScreenY(), 0);
    controller_.reset();
  }
}

TEST_F(WindowModeTest, ShowUiTimerShowsTheMainWindowOnceAndRepeatsTheConnectionNotice) {
  AppWindows w = LoadWindows();
  w.main_win->hide();
  controller_->setCurUIMode(CameraController::SystemTray);
  controller_->setCameraInitFailed(true);
  QSignalSpy failed(controller_.get(), &CameraController::cameraInitFailedChanged);
  QSignalSpy mode(controller_.get(), &CameraController::curUIModeChanged);
  controller_->StartShowUITimer();
  EXPECT_FALSE(w.main_win->isVisible());
  ASSERT_TRUE(WaitUntil([&] { return w.main_win->isVisible(); }, 3000));
  EXPECT_EQ(controller_->curUIMode(), CameraController::MainWindow);
  EXPECT_EQ(w.main_win->visibility(), QWindow::Windowed);
  EXPECT_EQ(failed.count(), 1);
  // One tick only: the tick stopped its own timer, so no second one can come.
  EXPECT_TRUE(WaitForShowUiTick(controller_.get(), 0));
  QCoreApplication::processEvents();
  EXPECT_EQ(mode.count(), 1);
  EXPECT_EQ(failed.count(), 1);
}

TEST_F(WindowModeTest, PlainPropertiesAnnounceOnlyChanges) {
  QSignalSpy virtual_pop(controller_.get(), &CameraController::virtualPopChanged);
  controller_->setVirtualPop(QPoint(10, 20));
  controller_->setVirtualPop(QPoint(10, 20));
  controller_->setVirtualPop(QPoint(10, 21));  // same x, other y
  EXPECT_EQ(virtual_pop.count(), 2);

  QSignalSpy secondary(controller_.get(), &CameraController::hasSecondaryPopupChanged);
  controller_->setHasSecondaryPopup(true);
  controller_->setHasSecondaryPopup(true);
  EXPECT_EQ(secondary.count(), 1);

  ReportLog reports;
  QSignalSpy mode(controller_.get(), &CameraController::curUIModeChanged);
  controller_->setCurUIMode(CameraController::MainWindow);  // unchanged: still reported
  EXPECT_EQ(mode.count(), 1);
  EXPECT_EQ(reports.Matching("ReportWindowSwitchStatusEvent").size(), 1);

  // The colour theme is written and announced on every call; whether the
  // interface is light is announced when it changes, from a dark start.
  controller_->setUiColorMode(CameraController::DeepColor);
  ASSERT_FALSE(controller_->isLightMode());
  QSignalSpy colour(controller_.get(), &CameraController::uiColorModeChanged);
  QSignalSpy light(controller_.get(), &CameraController::isLightModeChanged);
  controller_->setUiColorMode(CameraController::LightColor);
  controller_->setUiColorMode(CameraController::LightColor);
  EXPECT_EQ(colour.count(), 2);
  EXPECT_EQ(light.count(), 1);
  EXPECT_TRUE(controller_->isLightMode());
  EXPECT_EQ(Rureva::AppSettings::Singleton()->GetUIColorMode(), 1);
  controller_->setUiColorMode(CameraController::DeepColor);
  EXPECT_FALSE(controller_->isLightMode());
  EXPECT_EQ(Rureva::AppSettings::Singleton()->GetUIColorMode(), 0);
  EXPECT_EQ(controller_->uiColorMode(), CameraController::DeepColor);
  controller_->setUiColorMode(CameraController::LightColor);
  EXPECT_EQ(controller_->uiColorMode(), CameraController::LightColor);
}

// On a machine without any screen the sizes fall back to 1920 by 1080 and
// the geometries are null rectangles. The check runs in a process of its
// own, whose offscreen platform has no screen.
TEST(ScreenGeometryWithoutScreensTest, SizesFallBackAndGeometriesAreNull) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile config(dir.filePath("no-screens.json"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write("{\"screens\": []}");
  config.close();
  qputenv("CONTROLLER_TEST_PLATFORM", ("offscreen:configfile=" + config.fileName()).toUtf8());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's log capture goes into this process's folder.
  crv::testing::LogCapture::Path();
  auto body = [] {
    if (QGuiApplication::primaryScreen() != nullptr) return 2;
    const crv::testing::LogCapture log;
    Rureva::CameraController controller;
    QObject not_a_window;
    const bool ok = controller.primaryScreenW() == 1920 && controller.primaryScreenH() == 1080 &&
                    controller.screenAvailableGeometry().isNull() &&
                    controller.screenAvailableGeometryForWindow(nullptr).isNull() &&
                    controller.screenAvailableGeometryForWindow(&not_a_window).isNull() &&
                    log.ContainsError("NULLPTR!!!");
    if (!ok) return 1;
    // Before the engine is known.
    const crv::testing::LogCapture asked;
    if (controller.getCurScreenY() != 0 || !asked.Contains("engine_ is null!")) return 3;
    return 0;
  };
  // _Exit: the child leaves without tearing the Qt application down.
  // The child runs this test from its start, so it made a folder of its own.
  EXPECT_EXIT(
      {
        const int rc = body();
        dir.remove();
        std::_Exit(rc);
      },
      ::testing::ExitedWithCode(0), "");
  qunsetenv("CONTROLLER_TEST_PLATFORM");
}

// A screen whose reported height is negative gives the fixed height, with
// a warning; a width of 0 is a size like any other. The check runs in a
// process of its own, whose offscreen platform has one such screen.
TEST(ScreenGeometryWithoutScreensTest, NegativeHeightFallsBackZeroWidthStays) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile config(dir.filePath("negative-screen.json"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write(R"({"screens": [{"name": "odd", "x": 0, "y": 0, "width": 0, "height": -480}]})");
  config.close();
  qputenv("CONTROLLER_TEST_PLATFORM", ("offscreen:configfile=" + config.fileName()).toUtf8());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's log capture goes into this process's folder.
  crv::testing::LogCapture::Path();
  auto body = []() -> int {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return 2;
    if (screen->geometry().width() != 0 || screen->geometry().height() >= 0) return 3;
    const crv::testing::LogCapture log;
    Rureva::CameraController controller;
    if (controller.primaryScreenW() != 0) return 4;
    if (controller.primaryScreenH() != 1080) return 5;
    std::istringstream lines(log.Text());
    int warnings = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" W ") != std::string::npos && line.find("assert failed!") != std::string::npos) ++warnings;
    }
    if (warnings != 1) return 6;
    return log.Contains("NULLPTR!!!") ? 7 : 0;
  };
  // The child runs this test from its start, so it made a folder of its own.
  EXPECT_EXIT(
      {
        const int rc = body();
        dir.remove();
        std::_Exit(rc);
      },
      ::testing::ExitedWithCode(0), "");
  qunsetenv("CONTROLLER_TEST_PLATFORM");
}

// The toolbar's screen top is the top edge of the full geometry of the
// screen the bar window lies on, whichever screen that is; a window's
// available geometry is that of its own screen. The check runs in
// a process of its own, whose offscreen platform has two screens, one above
// the other.
TEST(ToolbarScreenTopTest, TheBarsOwnScreenGivesTheTopEdge) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile config(dir.filePath("two-screens.json"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write(R"({"screens": [{"name": "upper", "x": 0, "y": 0, "width": 1280, "height": 720},
                               {"name": "lower", "x": 200, "y": 720, "width": 1920, "height": 1080}]})");
  config.close();
  qputenv("CONTROLLER_TEST_PLATFORM", ("offscreen:configfile=" + config.fileName()).toUtf8());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's log capture goes into this process's folder.
  crv::testing::LogCapture::Path();
  auto body = []() -> int {
    QScreen* upper = nullptr;
    QScreen* lower = nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
      if (screen->name() == QLatin1String("upper")) upper = screen;
      if (screen->name() == QLatin1String("lower")) lower = screen;
    }
    if (upper == nullptr || lower == nullptr) return 2;
    Rureva::CameraController controller;
    QQmlApplicationEngine engine;
    engine.loadData(kWindowsQml);
    if (engine.rootObjects().isEmpty()) return 3;
    auto* bar = engine.rootObjects().first()->findChild<QQuickWindow*>("bar");
    if (bar == nullptr) return 4;
    controller.SetQmlEngine(&engine);
    // The main window stays where it opened; only the bar moves.
    bar->setScreen(lower);
    if (bar->screen() != lower) return 5;
    if (controller.getCurScreenY() != 720) return 6;
    bar->setScreen(upper);
    if (controller.getCurScreenY() != 0) return 7;
    // A window's own screen gives its available geometry, not the primary.
    QScreen* other = QGuiApplication::primaryScreen() == upper ? lower : upper;
    bar->setScreen(other);
    if (other->availableGeometry() == QGuiApplication::primaryScreen()->availableGeometry()) return 10;
    if (controller.screenAvailableGeometryForWindow(bar) != other->availableGeometry()) return 8;
    return 0;
  };
  // _Exit: the child leaves without tearing the Qt application down.
  // The child runs this test from its start, so it made a folder of its own.
  EXPECT_EXIT(
      {
        const int rc = body();
        dir.remove();
        std::_Exit(rc);
      },
      ::testing::ExitedWithCode(0), "");
  qunsetenv("CONTROLLER_TEST_PLATFORM");
}

TEST_F(WindowModeTest, ScreenGeometryAnswersForAnyObject) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(controller_->primaryScreenW(), screen->geometry().width());
  EXPECT_EQ(controller_->primaryScreenH(), screen->geometry().height());
  const QRect primary = controller_->screenAvailableGeometry();
  EXPECT_EQ(controller_->screenAvailableGeometryForWindow(nullptr), primary);
  QObject not_a_window;
  EXPECT_EQ(controller_->screenAvailableGeometryForWindow(&not_a_window), primary);
  AppWindows w = LoadWindows();
  EXPECT_EQ(controller_->screenAvailableGeometryForWindow(w.main_win), w.main_win->screen()->availableGeometry());
  EXPECT_EQ(controller_->getCurScreenY(), w.bar->screen()->geometry().top());
}

// ---------------------------------------------------------------- with cameras

class ControllerCameraTest : public SimCameraTest {
 protected:
  void SetUp() override {
    SimCameraTest::SetUp();
    ControllerServices::Reset();
    a_ = AddCamera(0x4C04, "VY2A000001", "v3.1.0.9_build1");
    b_ = AddCamera(0x4C05, "VY2B000002", "v3.1.0.9_build1");
    controller_ = std::make_unique<CameraController>();
    controller_->onRefreshingCameras();
    ASSERT_TRUE(WaitUntil([&] { return controller_->cameraSize() == 2 && !controller_->refreshingCameras(); }));
    ASSERT_TRUE(WaitForShowUiTick(controller_.get()));
  }
  void TearDown() override {
    controller_.reset();
    engine_.reset();
    ControllerServices::Reset();
    SimCameraTest::TearDown();
  }

  QVariant Role(int row, int role) const {
    Rureva::CameraDeviceInfo* model = controller_->deviceInfoModel();
    return model->data(model->index(row, 0), role);
  }

  std::unique_ptr<QQmlApplicationEngine> engine_;
  std::shared_ptr<sim::SimCamera> a_, b_;
  std::unique_ptr<CameraController> controller_;
};

TEST_F(ControllerCameraTest, ToolbarGivesWayWhileNoCameraIsConnectedAndReturnsWithTheNext) {
  engine_ = std::make_unique<QQmlApplicationEngine>();
  engine_->loadData(kWindowsQml);
  controller_->SetQmlEngine(engine_.get());
  auto* main_win = qobject_cast<QQuickWindow*>(engine_->rootObjects().value(0));
  ASSERT_NE(main_win, nullptr);
  const CameraController::CameraPtr camera = controller_->currentCamera();

  // In the main window the loss of the camera changes nothing.
  controller_->setCamera(nullptr);
  EXPECT_FALSE(CameraController::ToolbarRestorePending());
  controller_->setCamera(camera);
  EXPECT_EQ(controller_->curUIMode(), CameraController::MainWindow);

  controller_->ShowToolbar();
  ASSERT_EQ(controller_->curUIMode(), CameraController::Toolbar);
  controller_->setCamera(nullptr);
  EXPECT_TRUE(CameraController::ToolbarRestorePending());
  ASSERT_TRUE(WaitUntil([&] { return controller_->curUIMode() == CameraController::MainWindow; }, 3000));
  EXPECT_TRUE(main_win->isVisible());
  controller_->setCamera(camera);
  EXPECT_EQ(controller_->curUIMode(), CameraController::Toolbar);
  EXPECT_FALSE(CameraController::ToolbarRestorePending());
  EXPECT_FALSE(main_win->isVisible());
}

// The active camera is told the preview runs only while the previewer is
// in its previewing state (4).
TEST_F(ControllerCameraTest, OnlyThePreviewingStateMarksTheCamerasPreviewActive) {
  CameraCorv* camera = controller_->camera();
  ASSERT_NE(camera, nullptr);
  int state = 0;
  ControllerServices::Get().previewer_state = [&state] { return state; };
  for (const int s : {4, 0, 4, 3, 4, 5, 1, 2}) {
    state = s;
    controller_->onPreviewerStateChanged();
    EXPECT_EQ(camera->previewActive(), s == 4) << s;
  }
}

TEST_F(ControllerCameraTest, EscapeEndsAColourPickAndEveryPressReachesTheCamera) {
  int cancelled = 0;
  ControllerServices::Get().cancel_manual_color_pick = [&] {
    ++cancelled;
    return true;
  };
  QMouseEvent click(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  controller_->onAppMousePressEvent(nullptr, &click);
  QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  controller_->onAppMousePressEvent(nullptr, &other);
  EXPECT_EQ(cancelled, 0);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  controller_->onAppMousePressEvent(nullptr, &escape);
  EXPECT_EQ(cancelled, 1);
  controller_->onAppMousePressEvent(nullptr, nullptr);  // no event: nothing more
  EXPECT_EQ(cancelled, 1);
}

// In the toolbar there is no room to offer the people in view: the camera
// chooses one itself; the main window offers them.
TEST_F(ControllerCameraTest, TheToolbarLetsTheCameraChooseThePersonToTrack) {
  CameraCorv* camera = controller_->camera();
  ASSERT_NE(camera, nullptr);
  const std::vector<UVCRect> people = {{0.1f, 0.1f, 0.1f, 0.2f}, {0.4f, 0.2f, 0.3f, 0.3f}, {0.7f, 0.1f, 0.3f, 0.3f}};
  controller_->setCurUIMode(CameraController::Toolbar);
  camera->autoTrackClicked(CameraCorv::App);
  camera->readyAutoTrack();
  ASSERT_TRUE(camera->gettingTrackObjs());
  camera->onGotRect(people);
  EXPECT_FALSE(camera->selectingPerson());
}

// A press in the application (or a phone's change, which the remote-control
// server passes on as one) tells the active camera that the next change it
// reports is the user's own doing: that report is passed over, and the
// camera reads back what the report after it names.
TEST_F(ControllerCameraTest, APressInTheApplicationMakesTheCameraPassOverItsNextChangeReport) {
  CameraCorv* camera = controller_->camera();
  ASSERT_NE(camera, nullptr);
  const std::shared_ptr<sim::SimCamera> sim_camera = camera->serialNum() == "VY2A000001" ? a_ : b_;
  ASSERT_EQ(camera->serialNum().toStdString(), sim_camera->identity().serial);
  // The camera passes over the first report after it starts by itself:
  // reports go out until one is read.
  bool read = false;
  for (int i = 0; i < 3 && !read; ++i) {
    sim_camera->CameraSideChange(sim::Unit::kXu1, 18, {2}, 14);
    read = WaitUntil([&] { return camera->trackingSpeed() == 2; }, 3000);
  }
  ASSERT_TRUE(read);
  // A report of the loop may still be on its way (on a loaded machine one
  // can take longer than a round): the camera handles reports in order, so
  // once a last one is read every earlier one has been handled and none is
  // left to take the press's place.
  sim_camera->CameraSideChange(sim::Unit::kXu1, 18, {3}, 14);
  ASSERT_TRUE(WaitUntil([&] { return camera->trackingSpeed() == 3; }));
  sim_camera->CameraSideChange(sim::Unit::kXu1, 18, {2}, 14);
  ASSERT_TRUE(WaitUntil([&] { return camera->trackingSpeed() == 2; }));
  QMouseEvent click(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  const std::vector<std::pair<const char*, std::function<void()>>> presses = {
      {"press", [&] { controller_->onAppMousePressEvent(nullptr, &click); }},
      {"remote change", [&] { controller_->setAppUIPressed(true); }},
  };
  uint8_t flicker = 1;
  for (const auto& press : presses) {
    SCOPED_TRACE(press.first);
    press.second();
    // Reports that the camera has not yet sent would reach it as one: the
    // second change is made once the first report has been read.
    sim_camera->ClearTranscript();
    sim_camera->CameraSideChange(sim::Unit::kXu1, 18, {1}, 14);  // passed over
    ASSERT_TRUE(WaitUntil([&] {
      for (const sim::TranscriptEntry& t : sim_camera->Transcript()) {
        if (t.request == sim::kGetCur && t.unit == sim::Unit::kXu1 && t.selector == 2 && t.data.size() >= 60 &&
            (t.data[57] & (1 << (14 - 8))) != 0) {
          return true;
        }
      }
      return false;
    }));
    flicker = flicker == 1 ? 2 : 1;
    sim_camera->CameraSideChange(sim::Unit::kProcessing, 0x05, {flicker}, 8);  // read
    ASSERT_TRUE(WaitUntil([&] { return camera->antiFlash() == flicker; }));
    EXPECT_EQ(camera->trackingSpeed(), 2);
    // The camera's own speed goes back, unreported, for the next round.
    sim_camera->SetControlBytes(sim::Unit::kXu1, 18, {2});
  }
  // Without a press the next report is read again.
  sim_camera->CameraSideChange(sim::Unit::kXu1, 18, {1}, 14);
  EXPECT_TRUE(WaitUntil([&] { return camera->trackingSpeed() == 1; }));
}

TEST_F(ControllerCameraTest, CameraListRowsShowKnownFirmware) {
  Rureva::AppSettings* settings = Rureva::AppSettings::Singleton();
  struct Case {
    const char* name;
    QString newest;     // newest firmware the update check knows
    bool important;
    QString downloaded;  // firmware already downloaded for the product id
    bool update;
    bool upgrade;
  };
  const std::vector<Case> cases = {
      {"nothing known", "", false, "", false, false},
      {"same version", "v3.1.0.9_build1", false, "", false, false},
      {"newer, not downloaded", "v3.1.0.10_build1", false, "", true, false},
      {"newer and downloaded", "v3.1.0.10_build1", false, "v3.1.0.10_build1", false, true},
      {"newer, important, downloaded", "v3.1.0.10_build1", true, "v3.1.0.10_build1", true, false},
      {"newer, an older download", "v3.1.0.10_build1", false, "v3.1.0.8_build1", true, false},
  };
  ReportLog reports;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& services = ControllerServices::Get();
    services.firmware_new_version = [&c](quint16) { return c.newest; };
    services.firmware_important = [&c](quint16) { return c.important; };
    services.firmware_update_notes = [](quint16) { return QStringList{"note one"}; };
    QStringList checked;
    services.firmware_check_camera = [&checked](const QString& sn, const QString&, quint16) { checked << sn; };
    // One firmware is kept downloaded at a time: camera B's.
    settings->UpdateDownloadedFirmware(c.downloaded, QByteArray("fw"), 0x4C05);
    QSignalSpy idx(controller_.get(), &CameraController::cameraIdxChanged);
    controller_->updateCameraDeviceInfo();
    ASSERT_EQ(controller_->deviceInfoModel()->rowCount(), 2);
    EXPECT_EQ(idx.count(), 1);
    EXPECT_EQ(controller_->cameraIdx(), 0);
    EXPECT_EQ(Role(1, Rureva::CameraDeviceInfo::CameraUpdateRole).toBool(), c.update);
    EXPECT_EQ(Role(1, Rureva::CameraDeviceInfo::CameraUpgradeRole).toBool(), c.upgrade);
    // Camera A has nothing downloaded: a newer firmware is to be downloaded.
    EXPECT_EQ(Role(0, Rureva::CameraDeviceInfo::CameraUpdateRole).toBool(), c.update || c.upgrade);
    EXPECT_FALSE(Role(0, Rureva::CameraDeviceInfo::CameraUpgradeRole).toBool());
    EXPECT_EQ(controller_->showRedDot(), c.update || c.upgrade);
    // Only the camera that is not active is checked here.
    EXPECT_EQ(checked, QStringList{"VY2B000002"});
  }
}

TEST_F(ControllerCameraTest, FirmwareAnswersUpdateTheirCamerasRow) {
  controller_->updateCameraDeviceInfo();
  CameraCorv* b = controller_->cameraList()[1];
  auto answer = [](const QString& sn, bool success, const QString& version, const QString& notes) {
    Rureva::VersionInfo info;
    info.success_ = success;
    info.serial_num_ = sn;
    info.new_version_ = version;
    info.notes_ = notes;
    info.pid_ = 0x4C05;
    return info;
  };
  controller_->EnableUpdateVersionInfo(answer("VY2B000002", true, "v3.1.0.12_build1", "first\n\nsecond\n"));
  EXPECT_EQ(Role(1, Rureva::CameraDeviceInfo::CameraNewVersionRole).toString(), "v3.1.0.12_build1");
  EXPECT_EQ(Role(1, Rureva::CameraDeviceInfo::CameraUpdateNotesRole).toStringList(), (QStringList{"first", "second"}));
  EXPECT_TRUE(Role(1, Rureva::CameraDeviceInfo::CameraUpdateRole).toBool());
  EXPECT_TRUE(b->deviceUpgradeshowInfo());
  EXPECT_TRUE(controller_->showRedDot());

  struct Case {
    const char* name;
    Rureva::VersionInfo info;
  };
  const std::vector<Case> clearing = {
      {"failed check", answer("VY2B000002", false, "v3.1.0.12_build1", "x")},
      {"unparseable version", answer("VY2B000002", true, "3.1-beta", "x")},
  };
  for (const Case& c : clearing) {
    SCOPED_TRACE(c.name);
    controller_->EnableUpdateVersionInfo(answer("VY2B000002", true, "v3.1.0.12_build1", "n"));
    controller_->EnableUpdateVersionInfo(c.info);
    EXPECT_EQ(Role(1, Rureva::CameraDeviceInfo::CameraNewVersionRole).toString(), "");
    EXPECT_TRUE(Role(1, Rureva::CameraDeviceInfo::CameraUpdateNotesRole).toStringList().isEmpty());
    EXPECT_FALSE(Role(1, Rureva::CameraDeviceInfo::CameraUpdateRole).toBool());
    EXPECT_FALSE(Role(1, Rureva::CameraDeviceInfo::CameraUpgradeRole).toBool());
  }
  // A camera that is not connected: nothing changes.
  controller_->EnableUpdateVersionInfo(answer("VY2B000002", true, "v3.1.0.12_build1", "n"));
  controller_->EnableUpdateVersionInfo(answer("NOT-CONNECTED", false, "", ""));
  EXPECT_EQ(Role(1, Rureva::CameraDeviceInfo::CameraNewVersionRole).toString(), "v3.1.0.12_build1");

  // An answer from another thread reaches the model on the interface thread.
  std::thread worker(
      [&] { controller_->EnableUpdateVersionInfo(answer("VY2B000002", true, "v3.1.0.9_build1", "older")); });
  worker.join();
  ASSERT_TRUE(WaitUntil([&] { return Role(1, Rureva::CameraDeviceInfo::CameraNewVersionRole).toString().isEmpty(); }));
  EXPECT_EQ(Role(1, Rureva::CameraDeviceInfo::CameraUpdateNotesRole).toStringList(), QStringList{"older"});
}

TEST_F(ControllerCameraTest, RecalledExposureCurveReachesOnlyTheCameraItWasRecalledOn) {
  ImageInfo info;
  info.enable_auto_focus = true;
  info.exposure_curve = {QPointF(0, 0), QPointF(128, 150), QPointF(255, 255)};
  // Without a switch the curve reaches camera A once the image settings
  // have settled.
  controller_->imageParamController()->useImageInfo(info);
  ASSERT_TRUE(WaitUntil([&] { return !Sets(a_, sim::Unit::kXu1, 16).empty(); }, 5000));

  // A switch to camera B in the meantime: neither camera gets it. The
  // controller says so in the log when the curve is due; the test waits for
  // that moment.
  QTemporaryDir log_dir;
  ASSERT_TRUE(log_dir.isValid());
  const QString log_path = log_dir.filePath("controller.log");
  ASSERT_FALSE(crv::LLog::Instance().DupLogToFile(log_path.toStdString(), false));
  auto logged = [&log_path](const char* text) {
    QFile f(log_path);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
  };
  controller_->imageParamController()->useImageInfo(info);
  controller_->setCameraIdx(1);
  // What the switch itself sends (camera B's own curve) goes first.
  ASSERT_TRUE(WaitUntil([&] {
    for (auto* camera : controller_->cameraList()) {
      if (camera->DeviceRequestsPending() != 0) return false;
    }
    return true;
  }));
  a_->ClearTranscript();
  b_->ClearTranscript();
  const bool dropped = WaitUntil([&] { return logged("preset exposure curve dropped"); }, 5000);
  crv::LLog::Instance().DupLogToFile("/dev/null", false);
  ASSERT_TRUE(dropped);
  QCoreApplication::processEvents();
  EXPECT_TRUE(Sets(a_, sim::Unit::kXu1, 16).empty());
  EXPECT_TRUE(Sets(b_, sim::Unit::kXu1, 16).empty());
}

TEST_F(ControllerCameraTest, ActivatingACameraOffersTheVirtualCameraWhenItIsMissing) {
  const struct {
    const char* name;
    bool supported;
    bool installed;
    bool removed_by_user;
    bool install;
  } cases[] = {
      {"missing", true, false, false, true},
      {"not supported here", false, false, false, false},
      {"installed", true, true, false, false},
      {"removed by the user", true, false, true, false},
  };
  const CameraController::CameraPtr camera = controller_->currentCamera();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int installs = 0;
    auto& services = ControllerServices::Get();
    services.virtual_camera_supported = [&c] { return c.supported; };
    services.install_virtual_camera = [&installs] { ++installs; };
    ShellHooks::SetHasVirtualCamera([&c] { return c.installed; });
    Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(c.removed_by_user);
    controller_->setCamera(nullptr);
    controller_->setCamera(camera);
    EXPECT_EQ(installs, c.install ? 1 : 0);
  }
  ShellHooks::SetHasVirtualCamera(nullptr);
  Rureva::AppSettings::Singleton()->setUserUninstallVirtualCamera(false);
}

TEST_F(ControllerCameraTest, HostVolumePermissionReachesEveryCameraThatHasIt) {
  // Camera A's firmware is too old for it; camera B (pro model) has it.
  ASSERT_FALSE(controller_->cameraList()[0]->supportAllowHostAdjustVolume());
  ASSERT_TRUE(controller_->cameraList()[1]->supportAllowHostAdjustVolume());
  ASSERT_EQ(controller_->camera(), controller_->cameraList()[0]);
  Rureva::AppSettings* settings = Rureva::AppSettings::Singleton();
  // The cameras send from their workers: each has sent what it was asked
  // before the count starts, and before it is read.
  auto settled = [&] {
    return WaitUntil([&] {
      for (CameraCorv* c : controller_->cameraList()) {
        if (c->DeviceRequestsPending() != 0) return false;
      }
      return true;
    });
  };
  settings->setEnableHostAdjustMicrophoneVolume(false);
  ASSERT_TRUE(settled());
  a_->ClearTranscript();
  b_->ClearTranscript();
  settings->setEnableHostAdjustMicrophoneVolume(true);  // B is not the active camera
  ASSERT_TRUE(settled());
  EXPECT_EQ(SetCount(a_), 0);
  EXPECT_EQ(SetCount(b_), 1);
}

TEST_F(ControllerCameraTest, MicrophoneNamesFollowTheirCameraFamily) {
  // Camera B (second family, pro model) reports its microphone unusable.
  CameraCorv* b = controller_->cameraList()[1];
  ASSERT_TRUE(b->isQtr3());
  VideoModeAuxiliaryData aux;
  aux.status_bit11 = 1;
  aux.audio_device_valid = false;
  QSignalSpy valid(controller_.get(), &CameraController::audioDeviceValidChanged);
  for (int i = 0; i < 2; ++i) b->onGotVideoMode(static_cast<VideoMode>(b->videoMode()), aux);
  ASSERT_FALSE(b->audioDeviceValid());
  EXPECT_EQ(valid.count(), 1);
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"Veyra 2C Pro Microphone", false},
      {"veyra 2 pro microphone", false},
      {"Veyra 2C Microphone", true},  // the other family's name: camera A's microphone is fine
      {"USB Headset", true},
  };
  for (const auto& c : cases) EXPECT_EQ(controller_->audioDeviceValid(c.name), c.valid) << c.name;
}

TEST_F(ControllerCameraTest, FirstFamilyMicrophoneNamesLeaveTheProNamesAlone) {
  // Camera A (first family) reports its microphone unusable; B's is fine.
  CameraCorv* a = controller_->cameraList()[0];
  ASSERT_TRUE(a->isQtr2());
  VideoModeAuxiliaryData aux;
  aux.status_bit11 = 1;
  aux.audio_device_valid = false;
  for (int i = 0; i < 2; ++i) a->onGotVideoMode(static_cast<VideoMode>(a->videoMode()), aux);
  ASSERT_FALSE(a->audioDeviceValid());
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"Veyra 2 Microphone", false},
      {"veyra 2c microphone", false},
      {"Veyra 2 Pro Microphone", true},  // judged against the second family only
      {"VEYRA 2C PRO Microphone", true},
      {"USB Headset", true},
      {"None", false},
  };
  for (const auto& c : cases) EXPECT_EQ(controller_->audioDeviceValid(c.name), c.valid) << c.name;
}

TEST_F(ControllerCameraTest, TheNoticeOfAFailedCameraEndsWhenThatCameraLeaves) {
  // A third camera answers no request, so it does not open.
  auto c = AddCamera(0x4C06, "VY2C000003");
  sim::Fault refuse;
  refuse.count = -1;
  c->InjectFault(refuse);
  controller_->onDeviceChanged();
  ASSERT_TRUE(WaitUntil([&] { return controller_->cameraSize() == 3 && !controller_->refreshingCameras(); }));
  int failed_at = -1;
  for (int i = 0; i < 3; ++i) {
    if (!controller_->cameraList()[i]->InitSucceed()) failed_at = i;
  }
  ASSERT_GE(failed_at, 0);
  controller_->setCameraInitFailed(true);
  QSignalSpy failed(controller_.get(), &CameraController::cameraInitFailedChanged);

  // A camera that opened leaves: the notice stays.
  bus_->Detach(b_);
  controller_->onDeviceChanged();
  ASSERT_TRUE(WaitUntil([&] { return controller_->cameraSize() == 2 && !controller_->refreshingCameras(); }));
  EXPECT_TRUE(controller_->cameraInitFailed());
  EXPECT_EQ(failed.count(), 0);

  // The camera that did not open leaves: the notice goes, once.
  bus_->Detach(c);
  controller_->onDeviceChanged();
  ASSERT_TRUE(WaitUntil([&] { return controller_->cameraSize() == 1 && !controller_->refreshingCameras(); }));
  EXPECT_FALSE(controller_->cameraInitFailed());
  EXPECT_EQ(failed.count(), 1);
}

TEST_F(ControllerCameraTest, ATakenOverListForgetsUpgradeNotices) {
  CameraCorv* b = controller_->cameraList()[1];
  b->setDeviceUpgradeShowInfo(true);
  QStringList replug_dropped;
  ControllerServices::Get().firmware_remove_replug = [&](const QString& uuid) { replug_dropped << uuid; };
  auto c = AddCamera(0x4C06, "VY2C000003");
  controller_->onDeviceChanged();
  ASSERT_TRUE(WaitUntil([&] { return controller_->cameraSize() == 3 && !controller_->refreshingCameras(); }));
  EXPECT_FALSE(b->deviceUpgradeshowInfo());
  // Every camera opened by the scan leaves the replug list.
  EXPECT_EQ(replug_dropped.size(), 3);
  EXPECT_TRUE(replug_dropped.contains(b->GetUuid()));
}

// Each camera type has its own device picture; other values have none.
TEST_F(ControllerCameraTest, DevicePicturesFollowTheCameraType) {
  const char* const pictures[] = {
      "Veyra1.png",   "QTR2PTZ.png",      "QTR2Host.png",      "QTR2PTZWhite.png", "QTR2HostWhite.png",
      "QTR3PTZ.png",  "QTR3Host.png",     "QTR3PTZWhite.png",  "QTR3HostWhite.png",
  };
  for (int type = 0; type < 9; ++type) {
    EXPECT_EQ(controller_->getCameraImage(type), QString("qrc:/image/images/device/") + pictures[type]) << type;
  }
  EXPECT_TRUE(controller_->getCameraImage(9).isEmpty());
  EXPECT_TRUE(controller_->getCameraImage(-1).isEmpty());
}

TEST_F(ControllerCameraTest, TooManyBackgroundsIsToldByItsKey) {
  QSignalSpy toast(controller_.get(), &CameraController::showToast);
  controller_->showBackgroundCountExceedToast();
  ASSERT_EQ(toast.count(), 1);
  EXPECT_EQ(toast.at(0).at(0).toString(), "background_count_exceed");
}

// The index follows the active camera to its place in the list, and only
// the other camera is checked.
TEST_F(ControllerCameraTest, TheIndexIsTheActiveCamerasPlaceInTheList) {
  QStringList checked;
  ControllerServices::Get().firmware_check_camera = [&checked](const QString& sn, const QString&, quint16) {
    checked << sn;
  };
  controller_->setCameraIdx(1);
  ASSERT_EQ(controller_->camera()->serialNum(), controller_->cameraList()[1]->serialNum());
  QSignalSpy idx(controller_.get(), &CameraController::cameraIdxChanged);
  controller_->updateCameraDeviceInfo();
  EXPECT_EQ(controller_->deviceInfoModel()->rowCount(), 2);
  EXPECT_EQ(controller_->cameraIdx(), 1);
  EXPECT_EQ(idx.count(), 1);
  EXPECT_EQ(checked, QStringList{controller_->cameraList()[0]->serialNum()});
}

// Without an active camera the list still has every camera's row, no
// camera is checked, and the index points at the first camera.
TEST_F(ControllerCameraTest, WithoutAnActiveCameraTheIndexIsTheFirstCamera) {
  QStringList checked;
  ControllerServices::Get().firmware_check_camera = [&checked](const QString& sn, const QString&, quint16) {
    checked << sn;
  };
  controller_->setCamera(nullptr);
  QSignalSpy idx(controller_.get(), &CameraController::cameraIdxChanged);
  controller_->updateCameraDeviceInfo();
  EXPECT_EQ(controller_->deviceInfoModel()->rowCount(), 2);
  EXPECT_EQ(controller_->cameraIdx(), 0);
  EXPECT_EQ(idx.count(), 1);
  EXPECT_TRUE(checked.isEmpty());
}

TEST_F(ControllerCameraTest, NoCameraEmptiesTheListAndClearsTheRedDot) {
  controller_->setShowRedDot(true);
  bus_->Detach(a_);
  bus_->Detach(b_);
  controller_->onDeviceChanged();
  ASSERT_TRUE(WaitUntil([&] { return controller_->cameraSize() == 0 && !controller_->refreshingCameras(); }));
  EXPECT_EQ(controller_->deviceInfoModel()->rowCount(), 0);
  EXPECT_FALSE(controller_->showRedDot());
  EXPECT_EQ(controller_->cameraIdx(), -1);
}

TEST_F(ControllerCameraTest, ConnectionFailureOfTheActiveCameraRaisesTheNoticeOnce) {
  QSignalSpy failed(controller_.get(), &CameraController::cameraInitFailedChanged);
  controller_->onUvcConnectionFailed("VY2B000002");  // not the active camera
  EXPECT_FALSE(controller_->cameraInitFailed());
  emit controller_->camera()->uvcConnectionFailed(controller_->camera()->serialNum());
  EXPECT_TRUE(controller_->cameraInitFailed());
  controller_->onUvcConnectionFailed(controller_->camera()->serialNum());
  EXPECT_EQ(failed.count(), 1);
}

TEST_F(ControllerCameraTest, ResetOutsideTheListStillSwitchesOffHostVolume) {
  Rureva::AppSettings::Singleton()->setEnableHostAdjustMicrophoneVolume(true);
  QSignalSpy restart(controller_.get(), &CameraController::cameraRestart);
  ReportLog reports;
  controller_->resetCameraSettings(-1);
  controller_->resetCameraSettings(2);
  EXPECT_FALSE(Rureva::AppSettings::Singleton()->enableHostAdjustMicrophoneVolume());
  EXPECT_EQ(restart.count(), 0);
  EXPECT_TRUE(reports.Matching("ReportAdjustCameraEvent").isEmpty());

  controller_->resetCameraSettings(0);
  EXPECT_EQ(reports.Matching("ReportAdjustCameraEvent"), QStringList{"ReportAdjustCameraEvent(true)"});
}

TEST_F(ControllerCameraTest, DeveloperOptionsReachTheActiveCamera) {
  std::shared_ptr<Rureva::DevelopCamera> dev = Rureva::MakeDevelopCamera(controller_->currentCamera());
  EXPECT_TRUE(dev->HasVendorInterface());
  EXPECT_EQ(dev->GetUuid(), controller_->camera()->GetUuid());
  EXPECT_EQ(dev->version(), "v3.1.0.9_build1");
  QObject context;
  std::optional<bool> upgrading;
  dev->ReadUpgrading(&context, [&](std::optional<bool> answer) { upgrading = answer; });
  ASSERT_TRUE(WaitUntil([&] { return upgrading.has_value(); }, 30000));
  EXPECT_FALSE(*upgrading);
  a_->ClearTranscript();
  b_->ClearTranscript();
  std::vector<bool> answers;
  auto record = [&answers](bool ok) { answers.push_back(ok); };
  dev->SetDrawBoxType(2, &context, record);
  // Not a draw-box type: refused at once, before anything reaches the camera.
  dev->SetDrawBoxType(7, &context, record);
  dev->SetDrawBoxType(-1, &context, record);
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  ASSERT_TRUE(WaitUntil([&] { return answers.size() == 3; }));
  EXPECT_TRUE(answers[2]);
  EXPECT_EQ(SetCount(a_), 1);
  EXPECT_EQ(SetCount(b_), 0);
}

TEST_F(ControllerCameraTest, StreamStateOfTheActiveCamera) {
  // The camera's device-status answer (extension unit 1, selector 11): its
  // fourth byte is 1 while some program streams from the camera.
  ASSERT_NE(controller_->camera(), nullptr);
  struct Case {
    std::vector<uint8_t> status;
    bool opened;
  };
  const std::vector<Case> cases = {{{0, 0, 0, 1, 0}, true},
                                   {{0, 0, 0, 0, 0}, false},
                                   {{1, 1, 1, 2, 1}, false},
                                   {{0, 0, 1, 1, 0}, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> answer = c.status;
    answer.resize(8, 0);  // the control's length
    for (const auto& camera : {a_, b_}) camera->SetControlBytes(sim::Unit::kXu1, 11, answer);
    EXPECT_EQ(controller_->IsCameraOpened(), c.opened) << testing::PrintToString(c.status);
  }
  controller_->setCamera(nullptr);
  EXPECT_FALSE(controller_->IsCameraOpened());
}

TEST_F(ControllerCameraTest, RemoteRequestsRunOnTheInterfaceThread) {
  QSignalSpy changed(controller_.get(), &CameraController::cameraChanged);
  std::thread server([&] {
    emit controller_->toSetCurCamera(1);
    emit controller_->toSetWebControl(true);
  });
  server.join();
  ASSERT_TRUE(WaitUntil([&] { return changed.count() == 1 && controller_->webControl(); }));
  EXPECT_EQ(controller_->camera()->serialNum(), "VY2B000002");

  QSignalSpy renamed(controller_.get(), &CameraController::webUpdateDeviceName);
  controller_->webChangeDeviceName("Desk", "NO-SUCH-SERIAL");
  EXPECT_EQ(renamed.count(), 0);
  controller_->webChangeDeviceName("Desk", "VY2B000002");
  ASSERT_EQ(renamed.count(), 1);
  EXPECT_EQ(renamed[0][0].toInt(), 1);
  EXPECT_EQ(renamed[0][1].toString(), "Desk");
  controller_->webChangeDeviceName("Wall", "VY2A000001");  // the first in the list
  ASSERT_EQ(renamed.count(), 2);
  EXPECT_EQ(renamed[1][0].toInt(), 0);
  EXPECT_EQ(renamed[1][1].toString(), "Wall");

  controller_->setCamera(nullptr);
  emit controller_->toSetMirrorChecked(true);  // no camera: nothing to do
  QCoreApplication::processEvents();
}

// ---------------------------------------------------------------- without cameras

TEST(CameraControllerRemoteStateTest, ControlChangesReportOnceAndTellWhoEndedThem) {
  ControllerServices::Reset();
  ReportLog reports;
  CameraController controller;
  QSignalSpy control(&controller, &CameraController::webControlChanged);
  controller.setWebControl(true, false);
  controller.setWebControl(true, false);
  EXPECT_EQ(control.count(), 2);
  EXPECT_EQ(reports.Matching("ReportRemoteControlOnEvent").size(), 1);

  controller.disconnectLink();  // no server: nothing, no toast
  EXPECT_TRUE(controller.webControl());
  int disconnects = 0;
  ControllerServices::Get().disconnect_remote_client = [&] { ++disconnects; };
  QSignalSpy toast(&controller, &CameraController::showToast);
  controller.disconnectLink();
  EXPECT_EQ(disconnects, 1);
  ASSERT_EQ(toast.count(), 1);
  EXPECT_EQ(toast[0][0].toString(), "remote_control_disconnected");
  controller.setWebControl(false, true);  // the server's answer
  controller.setWebControl(true, false);
  controller.setWebControl(false, true);  // the phone left
  controller.setWebControl(true, false);
  controller.setWebControl(false, false);  // the phone's heartbeat stopped
  const QStringList off = reports.Matching("ReportRemoteControlOffEvent");
  ASSERT_EQ(off.size(), 3);
  const struct {
    const char* manual;
    const char* trigger;
  } expected[] = {{"true", "controller"}, {"true", "phone"}, {"false", "phone"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(off[i].toStdString());
    const QStringList args = off[i].section('(', 1).chopped(1).split(',');
    ASSERT_EQ(args.size(), 3);
    EXPECT_EQ(args[0], expected[i].manual);
    // Seconds under control: each spell here lasts well under one.
    bool number = false;
    const double secs = args[1].toDouble(&number);
    EXPECT_TRUE(number);
    EXPECT_GE(secs, 0.0);
    EXPECT_LE(secs, 5.0);
    EXPECT_EQ(args[2], expected[i].trigger);
  }
  ControllerServices::Reset();
}

TEST(CameraControllerRemoteStateTest, ChangedServerAddressCarriesAStoredToken) {
  ControllerServices::Reset();
  CameraController controller;
  QSignalSpy test(&controller, &CameraController::serverInfoChangeTest);
  const QString info = controller.changeServerInfo("ip=127.0.0.1&port=9000");
  ASSERT_EQ(test.count(), 1);
  EXPECT_EQ(test[0][0].toString(), info);
  ASSERT_TRUE(info.startsWith("ip=127.0.0.1&port=9000&token=")) << info.toStdString();
  const QString token = info.section("&token=", 1).section('&', 0, 0);
  EXPECT_TRUE(Rureva::AppSettings::Singleton()->TokenValid(token));
}

TEST(CameraControllerPanelsTest, PrivacyPagesFollowTheLastPermissionNotice) {
  ControllerServices::Reset();
  auto system = std::make_shared<platform::appkit::ScriptedSystem>();
  auto previous = platform::appkit::CurrentSystem();
  platform::appkit::SetCurrentSystem(system);
  CameraController controller;
  controller.openMacSystemPrivacyPanel();  // no notice yet: both pages
  EXPECT_EQ(system->launched.size(), 2u);
  QSignalSpy shown(&controller, &CameraController::showSystemPermissionsChanged);
  controller.SetShowSystemPermissions(true, /*microphone_denied=*/true, /*camera_denied=*/false);
  controller.SetShowSystemPermissions(true, true, false);
  EXPECT_EQ(shown.count(), 2);  // announced every time
  EXPECT_TRUE(controller.showSystemPermissions());
  system->launched.clear();
  controller.openMacSystemPrivacyPanel();
  EXPECT_EQ(system->launched.size(), 1u);
  // Each page follows its own flag of the last notice.
  controller.SetShowSystemPermissions(true, /*microphone_denied=*/false, /*camera_denied=*/true);
  system->launched.clear();
  controller.openMacSystemPrivacyPanel();
  EXPECT_EQ(system->launched.size(), 1u);
  controller.SetShowSystemPermissions(false, false, false);
  EXPECT_FALSE(controller.showSystemPermissions());
  system->launched.clear();
  controller.openMacSystemPrivacyPanel();
  EXPECT_TRUE(system->launched.empty());
  platform::appkit::SetCurrentSystem(previous);
}

TEST(CameraControllerPanelsTest, PresetScenesGetTheEffectServicesTheApplicationHas) {
  ControllerServices::Reset();
  auto overlay = std::make_shared<Rureva::PresetOverlayHooks>();
  Rureva::PresetSceneManager* attached = nullptr;
  overlay->attach = [&](Rureva::PresetSceneManager* manager) { attached = manager; };
  ControllerServices::Get().preset_overlay = overlay;
  CameraController controller;
  EXPECT_EQ(attached, controller.presetSceneManager());
  ControllerServices::Reset();
}

TEST(CameraControllerPanelsTest, FactoryResetResetsThePreviewerOfOlderCameras) {
  const struct {
    bool first_generation;
    bool qtr3;
    const char* version;
    bool reset;
  } cases[] = {
      {true, false, "v3.0.0.0_build1", true},    // first generation: always
      {false, true, "v1.0.0.0_build1", false},   // third family: never
      {false, false, "v2.5.6.8_build6", true},   // second family up to this firmware
      {false, false, "v2.5.6.8_build5", true},
      {false, false, "v2.5.6.9_build6", true},   // the fourth number is not compared
      {false, false, "v2.5.7.0_build6", false},
      {false, false, "v2.5.6.8_build7", false},
      {false, false, "v2.6.0.0_build1", false},
      {false, false, "unknown", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CameraController::FactoryResetResetsPreviewer(c.first_generation, c.qtr3, c.version), c.reset)
        << c.version;
  }
}

TEST(CameraControllerPanelsTest, DevicePictureByCameraType) {
  ControllerServices::Reset();
  CameraController controller;
  EXPECT_EQ(controller.getCameraImage(0), "qrc:/image/images/device/Veyra1.png");
  EXPECT_EQ(controller.getCameraImage(4), "qrc:/image/images/device/QTR2HostWhite.png");
  EXPECT_EQ(controller.getCameraImage(8), "qrc:/image/images/device/QTR3HostWhite.png");
  EXPECT_EQ(controller.getCameraImage(9), "");
  EXPECT_EQ(controller.getCameraImage(-1), "");
}

// Opening the log folder copies the extension's log of the day into the
// folder named by the local date, year_month_day. The date is formatted by
// the C library here. The check runs in a process of its own: the
// extension's folder is read once per process.
TEST(CameraLogCopyTest, TheExtensionLogGoesIntoTodaysFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's log capture goes into this process's folder.
  crv::testing::LogCapture::Path();
  auto body = []() -> int {
    QTemporaryDir root;
    if (!root.isValid()) return 2;
    qputenv("XDG_DATA_HOME", (root.path() + "/data").toUtf8());
    const QString source = root.path() + "/ext";
    if (!QDir().mkpath(source)) return 3;
    Rureva::ShellHooks::SetVirtualCameraLogDir([source] { return source; });
    QFile log(source + "/system_extension.log");
    if (!log.open(QIODevice::WriteOnly) || log.write("today") != 5) return 4;
    log.close();
    const auto today = [] {
      char day[16] = {};
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      std::strftime(day, sizeof(day), "%Y_%m_%d", &local);
      return QString::fromLatin1(day);
    };
    const QString day = today();
    // The day's folder exists already (the log set-up makes it).
    const QString target = Rureva::Helper::LogDirectory() + "/" + day;
    if (!QDir().mkpath(target)) return 5;
    Rureva::CameraController controller;
    controller.copyVirtualCameraLogFolder();
    if (today() != day) return 0;  // midnight passed meanwhile: nothing to judge
    QFile copy(target + "/system_extension.log");
    if (!copy.open(QIODevice::ReadOnly)) return 6;
    return copy.readAll() == "today" ? 0 : 7;
  };
  EXPECT_EXIT(std::_Exit(body()), ::testing::ExitedWithCode(0), "");
}

TEST(CameraLogCopyTest, TodaysExtensionLogIsCopiedOldOnesDeletedOthersLeft) {
  QTemporaryDir root;
  const QString source = root.path() + "/ext";
  const QString target = root.path() + "/app/2026_12_17";
  ASSERT_TRUE(QDir().mkpath(source));
  ASSERT_TRUE(QDir().mkpath(target));
  auto write = [](const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  write(source + "/system_extension.log", "today");
  write(source + "/system_extension.log.1.log", "yesterday");
  write(source + "/other.log", "other");
  write(source + "/camera_extension.log", "not the extension's own log");
  write(target + "/system_extension.log", "stale copy");
  const QDateTime now = QDateTime::currentDateTime();
  {
    QFile old(source + "/system_extension.log.1.log");
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    ASSERT_TRUE(old.setFileTime(now.addDays(-1), QFileDevice::FileModificationTime));
  }

  Rureva::CopyExtensionLogs(source, target, now);
  QFile copy(target + "/system_extension.log");
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), "today");  // replaced the stale copy
  EXPECT_FALSE(QFile::exists(target + "/system_extension.log.1.log"));  // modified yesterday: left
  EXPECT_TRUE(QFile::exists(source + "/system_extension.log.1.log"));
  EXPECT_FALSE(QFile::exists(target + "/other.log"));
  EXPECT_FALSE(QFile::exists(target + "/camera_extension.log"));

  // Ten days on, the extension's logs go; other files stay.
  Rureva::CopyExtensionLogs(source, target, now.addDays(10));
  EXPECT_FALSE(QFile::exists(source + "/system_extension.log"));
  EXPECT_FALSE(QFile::exists(source + "/system_extension.log.1.log"));
  EXPECT_TRUE(QFile::exists(source + "/other.log"));
  EXPECT_TRUE(QFile::exists(source + "/camera_extension.log"));
  // Nine days on: kept.
  write(source + "/system_extension.log", "new");
  Rureva::CopyExtensionLogs(source, target, now.addDays(9));
  EXPECT_TRUE(QFile::exists(source + "/system_extension.log"));
}

}  // namespace
