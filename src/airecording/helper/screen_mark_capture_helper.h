#pragma once

#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QWindow>

#include <functional>

class QImage;
class QPixmap;
class QScreen;

namespace Rureva {

// Takes the application's visible top-level windows out of screen captures
// for as long as it lives, so that a screen mark shows what the user looks
// at rather than this application. GUI thread; a local object.
class ScopedSelfWindowHider {
 public:
  ScopedSelfWindowHider();
  ~ScopedSelfWindowHider();
  ScopedSelfWindowHider(const ScopedSelfWindowHider&) = delete;
  ScopedSelfWindowHider& operator=(const ScopedSelfWindowHider&) = delete;

  // Makes the listed windows capturable again; only the first call acts.
  void Restore();

  // The windows taken out, in the order of QGuiApplication::allWindows; an
  // entry reads null once its window is destroyed.
  const QList<QPointer<QWindow>>& windows() const { return windows_; }

 private:
  QList<QPointer<QWindow>> windows_;
  bool restored_ = false;
};

// Grabs every monitor and writes one JPEG per monitor into the mark cache of
// `recordingFolderPath`, named after the mark id and the monitor's index in
// QGuiApplication::screens. `outPaths` is cleared and then lists the files
// written, in monitor order. A monitor that cannot be grabbed or written is
// logged and left out. Where the window system lets no application grab the
// screen, nothing is written and that is logged. GUI thread.
void CaptureAllMonitorsToMarkFiles(const QString& recordingFolderPath, const QString& markId,
                                   QList<QString>& outPaths);

// Where the Qt grab takes a monitor's picture: `area` is in the screen's own
// coordinates. Unset (the default), QScreen::grabWindow of the whole screen.
// For tests, which cannot make a window system fail a grab.
using ScreenGrabFunction = std::function<QPixmap(QScreen* screen, const QRect& area)>;
void SetScreenGrabFunction(ScreenGrabFunction grab);

// How screen marks are taken on this desktop: Qt grabs the screen where it
// draws through an X server or by itself (offscreen); a Wayland compositor
// shows no client the screen, so there the desktop portal takes the
// picture where the session bus has one, and otherwise nothing can. An X
// client of a Wayland session (XWayland) takes the portal's picture too
// where there is a portal, since its X server sees only X windows.
enum class ScreenMarkRoute { QtGrab, Portal, Unavailable };
ScreenMarkRoute ChooseScreenMarkRoute(const QString& platformName, bool waylandSession, bool portalPresent);

// The whole desktop through the desktop portal, written as the mark files
// the Qt grab writes: one per monitor, cut out by QScreen::geometry, when
// the picture has the monitors' layout (at one scale for all of them); else
// the whole picture as the file of monitor 0. Waits at most `timeoutMs` for
// the portal. GUI thread.
void CaptureAllMonitorsThroughPortalToMarkFiles(const QString& recordingFolderPath, const QString& markId,
                                                QList<QString>& outPaths, int timeoutMs);

// The portal's picture of the whole desktop as mark files: `monitors` are
// the geometries of QGuiApplication::screens in order (an empty rectangle
// for a screen that is gone). One file per monitor when the picture has
// their layout at one scale and no two of them overlap; else the whole
// picture as the file of monitor 0. `outPaths` is cleared first.
void SaveDesktopPictureToMarkFiles(const QImage& desktop, const QList<QRect>& monitors,
                                   const QString& recordingFolderPath, const QString& markId,
                                   QList<QString>& outPaths);

}  // namespace Rureva

// Lets the window system apply a change of our windows before a grab: the GUI
// thread keeps handling events for `milliseconds` (and a little more while
// already pending events are handled).
void WaitForWindowHideToTakeEffect(int milliseconds);

// Told the length of every such wait as it begins; unset by default. For
// tests, which can bound a wait's length from below only.
void SetWindowHideWaitObserver(std::function<void(int milliseconds)> observer);
