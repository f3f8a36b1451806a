#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

namespace Rureva {

// The promotional pop-ups: tells the interface when the application comes
// to the foreground (its state turns active, the main window is shown, the
// interface mode changes), and opens the pop-ups' links. A link is opened
// only when it is an https address.
class AdPopupManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool initialized READ initialized NOTIFY initializedChanged)

 public:
  static AdPopupManager* GetSingleton();

  // Connects the foreground trigger; once, later calls do nothing.
  // `ui_mode_source` is the object whose curUIModeChanged() signal reports a
  // change of the interface mode (none: not followed).
  void Init(QObject* ui_mode_source = nullptr);
  bool initialized() const { return initialized_; }

  // Opens `url` in the system's browser; false, opening nothing, when it is
  // not an absolute https address with a host.
  Q_INVOKABLE bool openLink(const QString& url);
  static bool IsOpenableLink(const QString& url);

 signals:
  void initializedChanged();
  void foregroundTriggered();

 private:
  explicit AdPopupManager(QObject* parent = nullptr);
  bool initialized_ = false;
};

}  // namespace Rureva
