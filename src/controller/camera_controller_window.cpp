// The application's forms (main window, toolbar, tray only), its colour
// theme, screen geometry for the interface's pop-ups, and the interface
// events the controller passes on to the active camera.

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickWindow>

#include "camera/camera_clock.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_services.h"
#include "controller/preset_scense_managner.h"
#include "llog/llog.h"
#include "settings/app_settings.h"
#include "utilities/mac/mac_ui_helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {

// Counts the show-UI timer's ticks since it was last started; feeds only
// its log line.
int kRepeatShowUITimes = 0;

// Set when the toolbar gave way to the main window because no camera was
// left; cleared when a camera is active again and the toolbar is back.
bool g_toolbar_restore = false;

// The application's windows, found by object name below the engine's first
// root object.
struct AppWindows {
  // All three pointers are borrowed from the QML object tree and may be gone after the next return
  // to the event loop; code that keeps them longer needs a QPointer. After a false result from
  // FindAppWindows some of them may still be set.
  QQuickWindow* main_win = nullptr;
  QObject* toolbar = nullptr;
  QQuickWindow* bar = nullptr;
};

// The root is tested first because findChild looks only at descendants. A root with the right name
// that is not a QQuickWindow does not match, and the search goes on below it.
QQuickWindow* FindQuickWindow(QObject* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (auto* window = qobject_cast<QQuickWindow*>(root); window != nullptr && root->objectName() == name) {
    return window;
  }
  return root->findChild<QQuickWindow*>(name, Qt::FindChildrenRecursively);
}

// The same search without the window type, for the toolbar, which need not be a window itself.
QObject* FindObject(QObject* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  return root->findChild<QObject*>(name, Qt::FindChildrenRecursively);
}

// False (with the log line) when the engine is missing or has no root
// object, or when a window is missing.
bool FindAppWindows(QQmlApplicationEngine* engine, AppWindows* out) {
  if (engine == nullptr) return false;
  const QList<QObject*> roots = engine->rootObjects();
  if (roots.isEmpty()) {
    LLOGW << "assert failed!";
    return false;
  }
  QObject* root = roots.first();
  out->toolbar = FindObject(root, QStringLiteral("toolbar"));
  out->main_win = FindQuickWindow(root, QStringLiteral("mainWin"));
  // The bar is searched for below the toolbar, not below the root, so without a toolbar there is
  // no bar either and the lookup fails as a whole.
  out->bar = out->toolbar != nullptr ? FindQuickWindow(out->toolbar, QStringLiteral("bar")) : nullptr;
  return out->toolbar != nullptr && out->main_win != nullptr && out->bar != nullptr;
}

// The primary screen's width or height; 1920 by 1080 without a screen or
// for a negative size.
int PrimaryScreenSide(bool width) {
  const int fallback = width ? 1920 : 1080;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    LLOGE << "NULLPTR!!!";
    return fallback;
  }
  const int side = width ? screen->geometry().width() : screen->geometry().height();
  // Only a negative side is replaced; a side of 0 is returned as it is.
  if (side < 0) {
    LLOGW << "assert failed!";
    return fallback;
  }
  return side;
}

}  // namespace

// True between the two halves of ApplyToolbarRestoreRule: the toolbar has given way and waits for
// a camera.
bool CameraController::ToolbarRestorePending() { return g_toolbar_restore; }

// Records and announces a mode but shows or hides no window; ShowToolbar and ShowMainWindow do
// that before they call it. There is no test for an unchanged mode, so setting the same one again
// reports and signals again.
void CameraController::setCurUIMode(UIMode mode) {
  // Reported before the assignment below, because the event carries the old mode and the new one.
  ShellHooks::ReportEvent(QStringLiteral("ReportWindowSwitchStatusEvent"),
                          {static_cast<int>(cur_ui_mode_), static_cast<int>(mode)});
  cur_ui_mode_ = mode;
  switch (mode) {
    case MainWindow:
      LLOGI << "switch to main_window";
      break;
    case Toolbar:
      LLOGI << "switch to toolbar";
      break;
    // With the flag cleared, the next ShowToolbar calls setShowToolWin(true), which then sees a
    // change and emits its signal.
    case SystemTray:
      LLOGI << "switch to system tray";
      // The interface hid the toolbar itself; no notification.
      show_tool_win_ = false;
      break;
  }
  emit curUIModeChanged();
  // The camera is told only whether the main window is up: true for MainWindow, false for both
  // Toolbar and SystemTray.
  if (cur_camera_) {
    cur_camera_->UpdateUIMode(mode == MainWindow);
    emit preset_scene_manager_->presetSceneCountChanged();
  }
}

// A toggle between two of the three modes: from the tray, as from the toolbar, it leads to the
// main window.
void CameraController::SwitchUIMode() {
  if (cur_ui_mode_ != MainWindow) {
    ShowMainWindow();
  } else {
    ShowToolbar();
  }
}

// The switch is complete only when show_bar has run. For a maximised or full-screen main window
// that is a second later, and until then cur_ui_mode_ keeps its old value.
void CameraController::ShowToolbar() {
  if (!show_tool_win_) setShowToolWin(true);
  AppWindows windows;
  if (!FindAppWindows(engine_, &windows)) return;
  // show_bar may run after the windows were destroyed; a QPointer is null by then, where a plain
  // pointer would dangle.
  QPointer<QQuickWindow> main_win(windows.main_win);
  QPointer<QQuickWindow> bar(windows.bar);
  auto show_bar = [this, main_win, bar] {
    if (!main_win || !bar) return;
    bar->setColor(Qt::transparent);
    // The bar is shown before the main window is hidden, so there is no step at which both are
    // hidden. The mode changes last, when the windows already match it.
    bar->show();
    main_win->hide();
    setCurUIMode(Toolbar);
  };
  const QWindow::Visibility visibility = windows.main_win->visibility();
  if (visibility == QWindow::FullScreen || visibility == QWindow::Maximized) {
    windows.main_win->setVisibility(QWindow::Windowed);
    // The window manager needs a moment to leave the maximised or
    // full-screen state before the window can be hidden.
    CameraTimer::SingleShot(1000, this, show_bar);
  } else {
    show_bar();
  }
}

// Brings the main window back in the state it has now, so a maximised or full-screen one is not
// shrunk. Any other state, hidden and minimised included, goes through showNormal. When a window
// cannot be found, nothing is shown and the mode stays as it was.
void CameraController::ShowMainWindow() {
  AppWindows windows;
  if (!FindAppWindows(engine_, &windows)) return;
  const QWindow::Visibility visibility = windows.main_win->visibility();
  LLOGI << "Visibility type: " << static_cast<int>(visibility);
  if (visibility == QWindow::FullScreen) {
    windows.main_win->showFullScreen();
  } else if (visibility == QWindow::Maximized) {
    windows.main_win->showMaximized();
  } else {
    windows.main_win->showNormal();
  }
  windows.bar->hide();
  setCurUIMode(MainWindow);
}

// Does nothing when the main window is already the current mode, which spares a second report and
// signal from setCurUIMode.
void CameraController::onShowMainWindow() {
  if (cur_ui_mode_ != MainWindow) ShowMainWindow();
}

// Shows nothing itself: the window appears when showUI runs, and showUI stops the timer again.
void CameraController::StartShowUITimer() {
  LLOGI << "StartShowUITimer";
  kRepeatShowUITimes = 0;
  show_ui_timer_->start(300);
}

void CameraController::showUI() {
  // The count runs downwards from the 0 set in StartShowUITimer, so the first tick after a start
  // logs -1.
  --kRepeatShowUITimes;
  LLOGI << "show UI! kRepeatShowUITimes = " << kRepeatShowUITimes;
  const ControllerServices& services = ControllerServices::Get();
  // previewer_state is an optional callback; -1 in the log stands for one that is not set.
  LLOGI << "cur preview state: " << (services.previewer_state ? services.previewer_state() : -1);
  ShowMainWindow();
  // One start is meant to show the window once; without the stop a later tick would call
  // ShowMainWindow again.
  show_ui_timer_->stop();
  // The window just shown opens its notice of an abnormal connection.
  if (camera_init_failed_) emit cameraInitFailedChanged();
}

// Works on the current state, so it can be called after any change of the active camera. Example:
// the camera goes away in Toolbar mode, the timer is started and the flag becomes true; when a
// camera is active again, the toolbar returns and the flag is cleared. Losing the camera in the
// main window or the tray changes nothing here.
void CameraController::ApplyToolbarRestoreRule() {
  if (cur_camera_ && g_toolbar_restore) {
    ShowToolbar();
    g_toolbar_restore = false;
  } else if (!cur_camera_ && cur_ui_mode_ == Toolbar) {
    StartShowUITimer();
    g_toolbar_restore = true;
  }
}

// The first engine that is not null is kept; later calls have no effect.
void CameraController::SetQmlEngine(QQmlApplicationEngine* engine) {
  if (engine != nullptr && engine_ == nullptr) engine_ = engine;
}

void CameraController::showDragGuideToUser() { emit showDragGuide(); }

// ---------------------------------------------------------------- plain properties

void CameraController::setShowToolWin(bool show) {
  // The test for an unchanged value, repeated in the setters below, keeps a property bound in both
  // directions from signalling in a circle. The field is written before the signal so that
  // handlers read the new value.
  if (show == show_tool_win_) return;
  show_tool_win_ = show;
  emit showToolWinChanged();
  ShellHooks::ReportEvent(QStringLiteral("SetShowToolWin"), {show});
}

void CameraController::setIsLightMode(bool light) {
  if (light == is_light_mode_) return;
  is_light_mode_ = light;
  emit isLightModeChanged();
}

void CameraController::setVirtualPop(const QPoint& point) {
  if (point == virtual_pop_) return;
  virtual_pop_ = point;
  emit virtualPopChanged();
}

void CameraController::setFirmwarePop(const QPoint& point) {
  if (point == firmware_pop_) return;
  firmware_pop_ = point;
  emit firmwarePopChanged();
}

void CameraController::setRemotePop(const QPoint& point) {
  if (point == remote_pop_) return;
  remote_pop_ = point;
  emit remotePopChanged();
}

void CameraController::setHasSecondaryPopup(bool open) {
  if (open == has_secondary_popup_) return;
  has_secondary_popup_ = open;
  LLOGI << "set Has Secondary Popup : " << open;
  emit hasSecondaryPopupChanged();
}

void CameraController::setHasBeginnerGuidePopup(bool open) {
  if (open == has_beginner_guide_popup_) return;
  has_beginner_guide_popup_ = open;
  emit hasBeginnerGuidePopupChanged();
}

void CameraController::setShowRedDot(bool show) {
  if (show == show_red_dot_) return;
  show_red_dot_ = show;
  emit showRedDotChanged();
}

// Unlike the plain setters it has no test for an unchanged mode: choosing AutoColor again reads
// the system's setting anew. isLightModeChanged still goes out only when the resulting light or
// dark value differs.
void CameraController::setUiColorMode(UIColorMode mode) {
  ui_color_mode_ = mode;
  switch (mode) {
    case AutoColor:
      setIsLightMode(IsMacDefaultLightMode());
      break;
    case LightColor:
      setIsLightMode(true);
      break;
    case DeepColor:
      setIsLightMode(false);
      break;
  }
  // The settings receive the mode as a number, so the enumerators' values must stay in step with
  // what the settings hold.
  AppSettings::Singleton()->SetUIColorMode(static_cast<int>(mode));
  emit uiColorModeChanged();
}

// ---------------------------------------------------------------- relays to the camera

bool CameraController::enableVerticalMode() const { return cur_camera_ ? cur_camera_->enableVerticalMode() : false; }

// quiet suppresses only the report, not the change to the camera. The report does not depend on
// there being an active camera.
void CameraController::setVerticalModeEnabled(bool enabled, bool quiet) {
  if (cur_camera_) cur_camera_->setVerticalModeEnabled(enabled);
  if (!quiet) ShellHooks::ReportEvent(QStringLiteral("ReportAdjustCameraEvent"), {false});
}

bool CameraController::lowResolution() const { return cur_camera_ ? cur_camera_->lowResolution() : false; }

void CameraController::setLowResolution(bool on) {
  if (cur_camera_) cur_camera_->setLowResolution(on);
}

bool CameraController::showAudioVolumeSetting() const {
  return cur_camera_ ? cur_camera_->supportAllowHostAdjustVolume() : false;
}

void CameraController::setAppUIPressed(bool pressed) {
  if (cur_camera_) cur_camera_->setAppUIPressed(pressed);
}

// Only state 4 counts as an active preview; any other state, or a missing callback, tells the
// camera that it is inactive.
void CameraController::onPreviewerStateChanged() {
  if (!cur_camera_) return;
  const ControllerServices& services = ControllerServices::Get();
  cur_camera_->SetPreviewActive(services.previewer_state && services.previewer_state() == 4);
}

// Whatever the event is, even null, the camera learns that the interface was pressed. Only an
// Escape key press goes on to cancel a manual colour pick.
void CameraController::onAppMousePressEvent(QObject* /*watched*/, QEvent* event) {
  if (cur_camera_) cur_camera_->setAppUIPressed(true);
  if (event == nullptr || event->type() != QEvent::KeyPress) return;
  // The cast is valid because the line above let only KeyPress events through.
  if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return;
  const ControllerServices& services = ControllerServices::Get();
  if (services.cancel_manual_color_pick) services.cancel_manual_color_pick();
}

// Passes on the setting's present value, so the same slot serves for switching the hotkeys on and
// off.
void CameraController::onEnableGlobalHotkey() {
  const ControllerServices& services = ControllerServices::Get();
  if (services.hotkeys_enable_global) services.hotkeys_enable_global(AppSettings::Singleton()->enableGlobalHotkey());
}

void CameraController::onEnableHostAdjustVolumeChanged() {
  // The list cannot change while the commands go out.
  std::lock_guard<std::mutex> lock(camera_list_mutex_);
  // Goes to every listed camera that supports the setting, not just the active one. The mutex is
  // not recursive, so nothing called in this loop may lock camera_list_mutex_ again.
  for (const auto& camera : camera_list_) {
    if (camera->supportAllowHostAdjustVolume()) camera->UpdateAudioVolumeSetting();
  }
}

// ---------------------------------------------------------------- screens

int CameraController::primaryScreenW() { return PrimaryScreenSide(true); }

int CameraController::primaryScreenH() { return PrimaryScreenSide(false); }

// The area left free by panels and docks, unlike the full size given by primaryScreenW and
// primaryScreenH. Without a screen it is an empty rectangle, not 1920 by 1080.
QRect CameraController::screenAvailableGeometry() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect();
}

// Uses the screen the window is on; a null object, one that is not a QQuickWindow or a window
// without a screen falls back to the primary screen.
QRect CameraController::screenAvailableGeometryForWindow(QObject* window) {
  if (auto* quick = qobject_cast<QQuickWindow*>(window); quick != nullptr && quick->screen() != nullptr) {
    return quick->screen()->availableGeometry();
  }
  return screenAvailableGeometry();
}

// The top edge of the toolbar's screen in desktop coordinates: 1080 for a screen placed directly
// below one that starts at 0 and is 1080 high, negative for one above the origin. It does its own
// lookup because, unlike FindAppWindows, it does not need the main window. 0 also stands for a bar
// or screen that was not found.
int CameraController::getCurScreenY() {
  if (engine_ == nullptr) {
    LLOGI << "engine_ is null!";
    return 0;
  }
  const QList<QObject*> roots = engine_->rootObjects();
  if (roots.isEmpty()) return 0;
  QObject* toolbar = FindObject(roots.first(), QStringLiteral("toolbar"));
  QQuickWindow* bar = toolbar != nullptr ? FindQuickWindow(toolbar, QStringLiteral("bar")) : nullptr;
  if (bar == nullptr) return 0;
  if (bar->screen() == nullptr) {
    LLOGI << "screen is null!";
    return 0;
  }
  return bar->screen()->geometry().top();
}

}  // namespace Rureva
