/*
 * Captures the desktop into the JPEG files of a screen mark and takes the application's own
 * windows out of captures. A capture picks its route from the platform name, the session and the
 * portal's presence: the Qt route grabs screen by screen, the portal route gets one picture and
 * cuts it by the monitors' geometry. Both routes end in the same JPEG writer, which lists a path
 * only once its file is committed. The capture itself neither hides windows nor waits, so a caller
 * has to order hiding, waiting, capturing and restoring.
 */
#include "airecording/helper/screen_mark_capture_helper.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QSaveFile>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>

#include <cmath>

#include "airecording/helper/ai_record_helper.h"
#include "llog/llog.h"
#include "screenshot_portal.h"
#include "window_sharing.h"
#include "utilities/helper/save_file.h"

namespace Rureva {

namespace {

// A portal may first ask the user whether this program may take screen
// shots at all; that question gets time to be answered.
constexpr int kPortalScreenshotTimeoutMs = 60000;

ScreenGrabFunction& ScreenGrabSlot() {
  static ScreenGrabFunction grab;
  return grab;
}

// Writes `image` as the JPEG of monitor `index`; the path on success.
bool SaveScreenMarkJpg(const QImage& image, const QString& recordingFolderPath, const QString& markId, int index,
                       QList<QString>& outPaths) {
  QString path;
  // The monitor index becomes part of the file name: mark "500" on monitor 0 is written to
  // markscache/500_0.jpg.
  if (!AiRecordHelper::ResolveMeetingMarkPath(recordingFolderPath, MeetingMarkPathRole::ScreenMarkJpg, markId, index,
                                              path)) {
    LLOGE << "CaptureAllMonitorsToMarkFiles: failed to resolve path for screen " << index;
    return false;
  }
  // Written aside and renamed, so that no half picture is ever listed.
  QSaveFile file(path);
  // The order counts: a picture that failed to encode never reaches the commit, so a file already
  // at that path keeps its content.
  if (file.open(QIODevice::WriteOnly) && image.save(&file, "JPG", 100) && CommitSaveFile(file)) {
    outPaths.append(path);
    return true;
  }
  LLOGE << "CaptureAllMonitorsToMarkFiles: failed to save JPG: " << path.toUtf8().toStdString();
  return false;
}

}  // namespace

ScreenMarkRoute ChooseScreenMarkRoute(const QString& platformName, bool waylandSession, bool portalPresent) {
  if (platformName.startsWith(QLatin1String("wayland"))) {
    // A native Wayland client is decided by the portal alone; `waylandSession` matters only for
    // "xcb" below. So "xcb" in a Wayland session without a portal still falls through to the Qt
    // grab.
    return portalPresent ? ScreenMarkRoute::Portal : ScreenMarkRoute::Unavailable;
  }
  // Through XWayland the X server holds only the X clients' windows: the
  // desktop's own picture comes from the portal where there is one.
  if (platformName == QLatin1String("xcb") && waylandSession && portalPresent) return ScreenMarkRoute::Portal;
  return ScreenMarkRoute::QtGrab;
}

void CaptureAllMonitorsThroughPortalToMarkFiles(const QString& recordingFolderPath, const QString& markId,
                                                QList<QString>& outPaths, int timeoutMs) {
  outPaths.clear();
  const screenshotportal::Result shot = screenshotportal::TakeScreenshot(timeoutMs);
  if (shot.outcome != screenshotportal::Outcome::kTaken) {
    LLOGE << "CaptureAllMonitorsToMarkFiles: the desktop portal took no screen shot ("
          << screenshotportal::OutcomeName(shot.outcome) << "): " << shot.detail.toUtf8().toStdString();
    return;
  }
  QList<QRect> monitors;
  const QList<QScreen*> screens = QGuiApplication::screens();
  // A missing screen is entered as an empty rectangle instead of being skipped, because the
  // position in this list is the index in the file name.
  for (QScreen* screen : screens) monitors.append(screen != nullptr ? screen->geometry() : QRect());
  SaveDesktopPictureToMarkFiles(shot.image, monitors, recordingFolderPath, markId, outPaths);
}

void SaveDesktopPictureToMarkFiles(const QImage& desktop, const QList<QRect>& monitors,
                                   const QString& recordingFolderPath, const QString& markId,
                                   QList<QString>& outPaths) {
  outPaths.clear();
  QRect layout;
  for (const QRect& monitor : monitors) {
    if (!monitor.isEmpty()) layout = layout.united(monitor);
  }
  // The picture is in device pixels; one scale must fit both directions.
  bool per_monitor = !layout.isEmpty();
  double scale = 1.0;
  if (per_monitor) {
    // Two 1920x1080 monitors side by side make a 3840x1080 layout. A 7680x2160 picture gives scale
    // 2 and fits exactly; a 3840x2160 picture gives scale 1, is 1080 rows too high and is kept
    // whole. The tolerance of under one pixel absorbs fractional scales.
    scale = double(desktop.width()) / layout.width();
    per_monitor = std::abs(desktop.height() - layout.height() * scale) < 1.0;
  }
  // Mirrored or overlapping monitors show the same part of the desktop
  // twice: the picture is kept whole.
  for (int i = 0; per_monitor && i < monitors.size(); ++i) {
    // Monitors that only share an edge do not intersect: one that is 1920 wide at x 0 ends at
    // column 1919.
    for (int j = i + 1; j < monitors.size(); ++j) {
      if (monitors[i].intersects(monitors[j])) per_monitor = false;
    }
  }
  LLOGI << "CaptureAllMonitorsToMarkFiles portal picture size " << desktop.width() << "x" << desktop.height()
        << " monitors " << monitors.size() << " layout " << layout.width() << "x" << layout.height()
        << (per_monitor ? ", cut per monitor" : ", kept whole");
  if (!per_monitor) {
    SaveScreenMarkJpg(desktop, recordingFolderPath, markId, 0, outPaths);
    return;
  }
  for (int index = 0; index < monitors.size(); ++index) {
    if (monitors[index].isEmpty()) continue;
    // The picture starts at the layout's top left corner, which may be negative. With monitors at
    // x -1920 and x 0, the second one's part starts at 1920, or at pixel 3840 with scale 2.
    const QRect part = monitors[index].translated(-layout.topLeft());
    const QRect cut(qRound(part.x() * scale), qRound(part.y() * scale), qRound(part.width() * scale),
                    qRound(part.height() * scale));
    // Rounding can push a cut past the picture's edge, and QImage::copy would fill the excess with
    // blank pixels, hence the intersection. A monitor that fails to save does not stop the others.
    SaveScreenMarkJpg(desktop.copy(cut & desktop.rect()), recordingFolderPath, markId, index, outPaths);
  }
}

ScopedSelfWindowHider::ScopedSelfWindowHider() {
  const QWindowList all = QGuiApplication::allWindows();
  windows_.reserve(all.size());
  for (QWindow* window : all) {
    // Only windows visible at this moment are covered; one shown later stays capturable. Skipping
    // hidden windows also keeps winId() from creating native windows for them.
    if (window == nullptr || !window->isVisible() || !window->isTopLevel()) continue;
    windowsharing::SetWindowCaptureExcluded(uintptr_t(window->winId()), true);
    windows_.append(QPointer<QWindow>(window));
  }
}

ScopedSelfWindowHider::~ScopedSelfWindowHider() {
  Restore();
  windows_.clear();
}

void ScopedSelfWindowHider::Restore() {
  // An explicit call and the destructor may both come here, so the flag lets only the first
  // through. The list keeps its entries until destruction.
  if (restored_) return;
  restored_ = true;
  for (const QPointer<QWindow>& window : windows_) {
    if (window.isNull()) continue;
    windowsharing::SetWindowCaptureExcluded(uintptr_t(window->winId()), false);
  }
}

void CaptureAllMonitorsToMarkFiles(const QString& recordingFolderPath, const QString& markId,
                                   QList<QString>& outPaths) {
  outPaths.clear();
  const QString platform = QGuiApplication::platformName();
  const bool wayland_session =
      platform.startsWith(QLatin1String("wayland")) || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  // The portal is looked for only in a Wayland session; a plain X11 or offscreen run never asks
  // the session bus.
  switch (ChooseScreenMarkRoute(platform, wayland_session, wayland_session && screenshotportal::PortalPresent())) {
    case ScreenMarkRoute::QtGrab:
      break;
    case ScreenMarkRoute::Portal:
      CaptureAllMonitorsThroughPortalToMarkFiles(recordingFolderPath, markId, outPaths, kPortalScreenshotTimeoutMs);
      return;
    case ScreenMarkRoute::Unavailable:
      LLOGE << "CaptureAllMonitorsToMarkFiles: screen capture is not available on the " << platform.toStdString()
            << " platform without a desktop portal on the session bus; no screen shot taken";
      return;
  }
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (int index = 0; index < screens.size(); ++index) {
    QScreen* screen = screens.at(index);
    if (screen == nullptr) continue;
    const QRect geometry = screen->geometry();
    // With window 0 the offsets count from the screen's own corner: the
    // desktop position of a monitor right of another would grab past the
    // monitor's edge.
    const QRect area(0, 0, geometry.width(), geometry.height());
    const QPixmap pixmap = ScreenGrabSlot() ? ScreenGrabSlot()(screen, area)
                                            : screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    // The pixmap's size is in device pixels and the geometry in logical ones, so the two differ on
    // a scaled screen.
    LLOGI << "CaptureAllMonitorsToMarkFiles pixmap " << index << " size " << pixmap.width() << "x" << pixmap.height()
          << " geometry " << geometry.x() << "," << geometry.y() << " " << geometry.width() << "x"
          << geometry.height();
    if (pixmap.isNull()) {
      LLOGE << "CaptureAllMonitorsToMarkFiles: pixmap is null for screen " << index;
      continue;
    }
    SaveScreenMarkJpg(pixmap.toImage(), recordingFolderPath, markId, index, outPaths);
  }
}

// Passing an empty function brings back QScreen::grabWindow.
void SetScreenGrabFunction(ScreenGrabFunction grab) { ScreenGrabSlot() = std::move(grab); }

}  // namespace Rureva

namespace {

std::function<void(int)>& WindowHideWaitObserverSlot() {
  static std::function<void(int)> observer;
  return observer;
}

}  // namespace

void SetWindowHideWaitObserver(std::function<void(int milliseconds)> observer) {
  WindowHideWaitObserverSlot() = std::move(observer);
}

void WaitForWindowHideToTakeEffect(int milliseconds) {
  if (WindowHideWaitObserverSlot()) WindowHideWaitObserverSlot()(milliseconds);
  // This call returns as soon as nothing is pending, so it cannot serve as the wait. The timer
  // starts after it, which makes `milliseconds` the lower bound: for 200, up to about 200 of
  // pending events and then 200 of the loop. Any handler may run meanwhile, so callers must expect
  // changed state.
  QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds);
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}
