/*
 * Gives the QML side one object for application-level actions: exit and restart decisions, event
 * reports, clipboard, macOS window styling and folder lookup. Most methods are thin: they turn the
 * QObject that QML hands over into a window or item, then pass its native id or plain values to
 * the window functions, ShellHooks, Helper or AppSettings. An object of the wrong type is ignored
 * or answered with false. The state kept here is the last AI record rectangle, which decides
 * whether a change signal is sent.
 */
#include "utilities/helper/qml_helper.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <cmath>

#include "llog/llog.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/mac/mac_ui_helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {
namespace {

// Recorder idle and the meeting states that need a confirmation.
const int kRecorderIdle = 0;
const int kMeetingRecording = 1;
const int kMeetingPaused = 2;

QWindow* AsWindow(QObject* object) { return qobject_cast<QWindow*>(object); }

// A window, or the window of a Quick item.
QWindow* AsWindowOrItemWindow(QObject* object) {
  if (QWindow* window = AsWindow(object)) return window;
  if (auto* item = qobject_cast<QQuickItem*>(object)) return item->window();
  return nullptr;
}

// Creates the platform window when there is none yet, so styling can be applied before the window
// is first shown. Answers 0 for a null window, which callers take as "nothing to do".
long NativeIdCreating(QWindow* window) {
  if (!window) return 0;
  if (!window->handle()) window->create();
  return static_cast<long>(window->winId());
}

// winId() would itself create a missing platform window, so the handle is tested first. This suits
// calls that undo or restore something, where a window that was never created has nothing to
// change.
long NativeIdExisting(QWindow* window) {
  if (!window || !window->handle()) return 0;
  return static_cast<long>(window->winId());
}

void Report(const char* operation, const QVariantList& args) {
  ShellHooks::ReportEvent(QString::fromLatin1(operation), args);
}

}  // namespace

// The lock makes the first call create exactly one object even when threads race for it. The
// object has no parent and belongs to the thread that made that first call.
QmlHelper* QmlHelper::Singleton() {
  static QMutex mutex;
  static QmlHelper* instance = nullptr;
  QMutexLocker<QMutex> lock(&mutex);
  if (!instance) instance = new QmlHelper(nullptr);
  return instance;
}

QmlHelper::QmlHelper(QObject* parent) : QObject(parent) {}

void QmlHelper::quitApp(QString) {}

// A busy recorder decides at once and the meeting is not asked. A negative meeting state means no
// confirmation, whatever the upload count. Otherwise pending uploads alone are enough: recorder 0,
// meeting 0 and two uploads give true.
bool QmlHelper::appExitNeedsRecordingConfirm() const {
  const int recorder = ShellHooks::RecorderState();
  if (recorder > kRecorderIdle) return true;
  const int meeting = ShellHooks::MeetingState();
  if (meeting < 0) return false;
  return meeting == kMeetingRecording || meeting == kMeetingPaused || ShellHooks::MeetingUploadCount() > 0;
}

// Tests in the same order as appExitNeedsRecordingConfirm, so the two must change together. 0
// stands both for a busy recorder and for nothing to confirm, so only the other method tells these
// apart. Recorder 0, meeting 0 and two uploads give 3; a paused meeting gives 2 even with uploads
// pending.
int QmlHelper::appExitRecordingConfirmType() const {
  const int recorder = ShellHooks::RecorderState();
  if (recorder > kRecorderIdle) return 0;
  const int meeting = ShellHooks::MeetingState();
  if (meeting < 0) return 0;
  if (meeting == kMeetingRecording) return 1;
  if (meeting == kMeetingPaused) return 2;
  return ShellHooks::MeetingUploadCount() >= 1 ? 3 : 0;
}

// The language is read from the settings at this moment, so the new one must be stored there
// before the call, or listeners receive the old one.
void QmlHelper::languageChangedApp() { emit languageChanged(AppSettings::Singleton()->curLanguage()); }

// The number becomes the return value of the application's exec(), which sets this end apart from
// quit(), where it is 0.
void QmlHelper::restartApp() { QCoreApplication::exit(711); }

void QmlHelper::restartRoot() {
  rebootComptuter();
  QCoreApplication::quit();
}

QString QmlHelper::getUrlBySystemRegion() { return Helper::GetUrlBySystemRegion(); }

void QmlHelper::reportGestureGuideVisibleChangeEvent(bool visible) {
  Report("ReportGestureGuideEvent", {visible});
}
void QmlHelper::reportShowAboutCollectionWinEvent(bool is_about_win) {
  Report("ReportShowAboutCollectionWinEvent", {is_about_win});
}
void QmlHelper::reportWhetherAllowDataCollectionEvent(bool is_about_win, bool allow) {
  Report("ReportWhetherAllowDataCollectionEvent", {is_about_win, allow});
}
void QmlHelper::reportGreenScreenToggleClickEvent(bool is_on) {
  Report("ReportGreenScreenToggleClickEvent", {is_on});
}
void QmlHelper::reportGreenScreenConfirmEvent(bool is_confirm) {
  Report("ReportGreenScreenConfirmEvent", {is_confirm});
}
void QmlHelper::reportGreenScreenSettingClickEvent() { Report("ReportGreenScreenSettingClickEvent", {}); }
void QmlHelper::reportGreenScreenColorSelectEvent(QColor color) {
  const QString rgb = QString("%1,%2,%3").arg(color.red()).arg(color.green()).arg(color.blue());
  // The comparison includes alpha and the colour model, so only opaque RGB green or blue matches;
  // other colours send no event. Green is reported as "green", "0,255,0", "preset".
  if (color == QColor::fromRgb(0, 255, 0, 255)) {
    Report("ReportGreenScreenColorSelectEvent", {QByteArray("green"), rgb.toUtf8(), QByteArray("preset")});
  } else if (color == QColor::fromRgb(0, 0, 255, 255)) {
    Report("ReportGreenScreenColorSelectEvent", {QByteArray("blue"), rgb.toUtf8(), QByteArray("preset")});
  }
}
void QmlHelper::reportGreenScreenPipetteClickEvent() { Report("ReportGreenScreenPipetteClickEvent", {}); }

QStringList QmlHelper::getLogDateDirectories(int maxCount) { return Helper::GetLogDateDirectories(maxCount); }

void QmlHelper::copyToClipboard(QString text) {
  // The clipboard needs a QGuiApplication; with a plain core application, or none, the text is
  // dropped.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text, QClipboard::Clipboard);
}

void QmlHelper::openLegalNotice() {
  const QString path = Helper::LegalNoticePath();
  if (QFileInfo::exists(path)) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  } else {
    LLOGW << "Legal notice file not found: " << path.toStdString();
  }
}

void QmlHelper::setAiRecordPosition(QObject* object, int width, int height) {
  auto* item = qobject_cast<QQuickItem*>(object);
  if (!item || !item->window() || !item->window()->contentItem()) return;
  // Maps the item's top-left corner into window coordinates, so nested parents and their offsets
  // are accounted for.
  const QPointF pos = item->mapToItem(item->window()->contentItem(), QPointF(0, 0));
  // A width or height of zero or less means "use the item's own size".
  if (width <= 0) width = static_cast<int>(item->width());
  if (height <= 0) height = static_cast<int>(item->height());
  // Truncation goes towards zero, also for negative results: an item at x 100.5 gives 76, one at x
  // 10.5 gives -13.
  const int x = static_cast<int>(std::trunc(pos.x() - 24));
  const int y = static_cast<int>(std::trunc(pos.y() - 24));
  const QRect rect(x, y, width, height);
  // An unchanged rectangle sends no signal, so repeated calls during layout don't wake the
  // bindings.
  if (rect == aiRecordPosition_) return;
  aiRecordPosition_ = rect;
  emit aiRecordPositionChanged();
}

void QmlHelper::macApplyMainWindowChrome(QObject* object) {
  const long id = NativeIdCreating(AsWindowOrItemWindow(object));
  if (id == 0) return;
  disableColorSpaceConversion(static_cast<unsigned long long>(id));
  SetWindowFrameless(id, false, true);
}

void QmlHelper::macApplyToolbarBarChrome(QObject* object) {
  const long id = NativeIdCreating(AsWindowOrItemWindow(object));
  if (id != 0) SetWindowFrameless(id, false, false);
}

void QmlHelper::macApplyFixedPopupChrome(QObject* object) {
  const long id = NativeIdCreating(AsWindowOrItemWindow(object));
  if (id != 0) SetWindowFrameless(id, false, false);
}

// Accepts a window only, not a Quick item. True means a native window was found: in develop mode
// the capture setting is left untouched and the answer is still true.
bool QmlHelper::setWindowCaptureProtected(QObject* object, bool enabled) {
  const long id = NativeIdCreating(AsWindow(object));
  if (id == 0) return false;
  if (!AppSettings::Singleton()->enableDevelop()) SetWindowCaptureExcluded(id, enabled);
  return true;
}

void QmlHelper::setWindowCollectionBehavior(QObject* object) {
  if (QWindow* window = AsWindow(object)) SetWindowCollectionBehavior(static_cast<long>(window->winId()));
}

void QmlHelper::setWindowFullScreenAuxiliaryBehavior(QObject* object) {
  const long id = NativeIdCreating(AsWindow(object));
  if (id != 0) SetWindowFullScreenAuxiliaryBehavior(id);
}

void QmlHelper::resetWindowFullScreenAuxiliaryBehavior(QObject* object, bool keepFloatingLevel) {
  const long id = NativeIdExisting(AsWindow(object));
  if (id != 0) ResetWindowFullScreenAuxiliaryBehavior(id, keepFloatingLevel);
}

bool QmlHelper::restoreMinimizedWindow(QObject* object) {
  const long id = NativeIdExisting(AsWindow(object));
  if (id == 0) return false;
  return RestoreMinimizedWindow(id);
}

void QmlHelper::setWindowBorderless(QObject* object) {
  if (QWindow* window = AsWindow(object)) SetWindowBorderless(static_cast<long>(window->winId()));
}

void QmlHelper::setWindowAbovePopupLevel(QObject* object) {
  if (QWindow* window = AsWindow(object)) SetWindowAbovePopupLevel(static_cast<long>(window->winId()));
}

// Both objects must be windows, otherwise nothing is linked. winId() creates either native window
// if it is missing.
void QmlHelper::setWindowChildWindow(QObject* child_window, QObject* parent_window) {
  QWindow* child = AsWindow(child_window);
  QWindow* parent = AsWindow(parent_window);
  if (!child || !parent) return;
  SetWindowChildWindow(static_cast<long>(child->winId()), static_cast<long>(parent->winId()));
}

bool QmlHelper::isWindowFullScreen(QObject* object) {
  QWindow* window = AsWindow(object);
  if (!window) return false;
  return IsWindowFullScreen(static_cast<long>(window->winId()));
}

bool QmlHelper::isOurApplicationActive() { return IsOurApplicationActive(); }

QUrl QmlHelper::dialogFolder(const QString& folder, bool create) const {
  const QUrl given(folder);
  const QString path = given.isLocalFile() ? given.toLocalFile() : folder;
  // Only a full path names a folder: a relative one would be taken from the
  // process's working folder, which means nothing to the user.
  if (!path.isEmpty() && QDir::isAbsolutePath(path)) {
    const QFileInfo info(path);
    if (info.isDir()) return QUrl::fromLocalFile(info.absoluteFilePath());
    // A path that exists but is a file is never replaced; it falls through to the home folder, as
    // does a missing folder when `create` is false or creation fails. The caller thus always gets
    // a local folder URL.
    if (create && !info.exists()) {
      if (QDir().mkpath(path)) return QUrl::fromLocalFile(QDir::cleanPath(path));
      LLOGW << "dialog folder could not be created: " << path.toStdString();
    }
  }
  return QUrl::fromLocalFile(QDir::homePath());
}

}  // namespace Rureva
