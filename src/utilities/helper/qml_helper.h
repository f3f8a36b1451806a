/*
 * Gives QML one object to call for leaving and restarting the application, event reports, the
 * clipboard, dialog folders and window settings. Control comes in through the invokable methods,
 * which Qt's meta-object system finds by name, converting QML values to the parameter types. News
 * goes back through the two signals, and one of them also drives bindings on the rectangle
 * property. The window methods take a plain QObject pointer, so QML can pass a window by its id.
 */
#pragma once

#include <QtCore/QObject>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtGui/QColor>

class QWindow;

namespace Rureva {

// Small services the QML interface needs that belong to no controller.
class QmlHelper : public QObject {
  Q_OBJECT
  Q_PROPERTY(QRect aiRecordPosition READ aiRecordPosition NOTIFY aiRecordPositionChanged)

 public:
  static QmlHelper* Singleton();

  // The constructor is public, so an instance can exist beside the one from Singleton(); each has
  // its own rectangle and emits its own signals.
  explicit QmlHelper(QObject* parent = nullptr);

  // The property has no WRITE accessor, so QML cannot assign to it. Bindings read this getter
  // again only after aiRecordPositionChanged, so code that changes the field has to emit that
  // signal.
  QRect aiRecordPosition() const { return aiRecordPosition_; }

  Q_INVOKABLE void quitApp(QString reason);
  Q_INVOKABLE bool appExitNeedsRecordingConfirm() const;
  Q_INVOKABLE int appExitRecordingConfirmType() const;
  Q_INVOKABLE void languageChangedApp();
  Q_INVOKABLE void restartApp();
  Q_INVOKABLE void restartRoot();
  Q_INVOKABLE QString getUrlBySystemRegion();
  Q_INVOKABLE void reportGestureGuideVisibleChangeEvent(bool visible);
  Q_INVOKABLE void reportShowAboutCollectionWinEvent(bool is_about_win);
  Q_INVOKABLE void reportWhetherAllowDataCollectionEvent(bool is_about_win, bool allow);
  Q_INVOKABLE void reportGreenScreenToggleClickEvent(bool is_on);
  Q_INVOKABLE void reportGreenScreenConfirmEvent(bool is_confirm);
  Q_INVOKABLE void reportGreenScreenSettingClickEvent();
  Q_INVOKABLE void reportGreenScreenColorSelectEvent(QColor color);
  Q_INVOKABLE void reportGreenScreenPipetteClickEvent();
  // QML may leave the argument out, which then counts as 30.
  Q_INVOKABLE QStringList getLogDateDirectories(int maxCount = 30);
  Q_INVOKABLE void copyToClipboard(QString text);
  Q_INVOKABLE void openLegalNotice();
  Q_INVOKABLE void setAiRecordPosition(QObject* item, int width, int height);
  Q_INVOKABLE void macApplyMainWindowChrome(QObject* window);
  Q_INVOKABLE void macApplyToolbarBarChrome(QObject* window);
  Q_INVOKABLE void macApplyFixedPopupChrome(QObject* window);
  Q_INVOKABLE bool setWindowCaptureProtected(QObject* window, bool enabled);
  Q_INVOKABLE void setWindowCollectionBehavior(QObject* window);
  Q_INVOKABLE void setWindowFullScreenAuxiliaryBehavior(QObject* window);
  Q_INVOKABLE void resetWindowFullScreenAuxiliaryBehavior(QObject* window, bool keepFloatingLevel = false);
  Q_INVOKABLE bool restoreMinimizedWindow(QObject* window);
  Q_INVOKABLE void setWindowBorderless(QObject* window);
  Q_INVOKABLE void setWindowAbovePopupLevel(QObject* window);
  Q_INVOKABLE void setWindowChildWindow(QObject* child_window, QObject* parent_window);
  Q_INVOKABLE bool isWindowFullScreen(QObject* window);
  Q_INVOKABLE bool isOurApplicationActive();
  // The folder a file or folder dialog opens in: `folder` (a path or a
  // file URL) when it is a folder; when it is missing, created if `create`
  // (the folder a setting names); otherwise the home folder.
  Q_INVOKABLE QUrl dialogFolder(const QString& folder, bool create = false) const;

 signals:
  void aiRecordPositionChanged();
  void languageChanged(QString local);

 private:
  // Starts as a null rectangle, 0 wide and 0 high, so a binding may read it before a position was
  // set.
  QRect aiRecordPosition_;
};

}  // namespace Rureva
