#include "airecording/helper/screen_mark_capture_helper.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QSaveFile>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>

#include "airecording/helper/ai_record_helper.h"
#include "llog/llog.h"
#include "window_sharing.h"

namespace Rureva {

namespace {

// Qt grabs the screen only through an X11 connection; a Wayland compositor
// hands screen contents to no client without a portal dialog, and Qt's grab
// there yields null pixmaps or black pictures.
bool ScreenGrabUnavailable() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

ScopedSelfWindowHider::ScopedSelfWindowHider() {
  const QWindowList all = QGuiApplication::allWindows();
  windows_.reserve(all.size());
  for (QWindow* window : all) {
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
  if (ScreenGrabUnavailable()) {
    LLOGE << "CaptureAllMonitorsToMarkFiles: screen capture is not available on the "
          << QGuiApplication::platformName().toStdString() << " platform; no screen shot taken";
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
    const QPixmap pixmap = screen->grabWindow(0, 0, 0, geometry.width(), geometry.height());
    LLOGI << "CaptureAllMonitorsToMarkFiles pixmap " << index << " size " << pixmap.width() << "x" << pixmap.height()
          << " geometry " << geometry.x() << "," << geometry.y() << " " << geometry.width() << "x"
          << geometry.height();
    if (pixmap.isNull()) {
      LLOGE << "CaptureAllMonitorsToMarkFiles: pixmap is null for screen " << index;
      continue;
    }
    QString path;
    if (!AiRecordHelper::ResolveMeetingMarkPath(recordingFolderPath, MeetingMarkPathRole::ScreenMarkJpg, markId,
                                                index, path)) {
      LLOGE << "CaptureAllMonitorsToMarkFiles: failed to resolve path for screen " << index;
      continue;
    }
    // Written aside and renamed, so that no half picture is ever listed.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && pixmap.save(&file, "JPG", 100) && file.commit()) {
      outPaths.append(path);
    } else {
      LLOGE << "CaptureAllMonitorsToMarkFiles: failed to save JPG: " << path.toUtf8().toStdString();
    }
  }
}

}  // namespace Rureva

void WaitForWindowHideToTakeEffect(int milliseconds) {
  QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds);
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}
