#pragma once

#include <QtWidgets/QSystemTrayIcon>

#include "modules/translation/crv_translator.h"

class QAction;
class QMenu;

namespace Rureva {

// The application's icon in the desktop's tray with its menu: preferences,
// main window, toolbar, AI recording and quit.
class SystemTrayIcon : public QSystemTrayIcon, public IDynamicUpdate {
  Q_OBJECT
 public:
  SystemTrayIcon();
  SystemTrayIcon(const QIcon& icon, QObject* parent);
  ~SystemTrayIcon() override;

  Q_INVOKABLE void translate();
  void UpdateAiRecordingVisible();
  QMenu* menu() const { return menu_; }

 signals:
  void showSettingsChanged();
  void showMainWindowChanged();
  void showToolbarChanged();
  void quitAppToggled();
  void aiRecordingToggled();

 public slots:
  void UpdateTranslation() override;

 private slots:
  void onActivated(QSystemTrayIcon::ActivationReason reason);
  void onQuitToggled(bool checked);

 private:
  QMenu* menu_ = nullptr;
  QAction* preferences_ = nullptr;
  QAction* showMain_ = nullptr;
  QAction* showToolbar_ = nullptr;
  QAction* quit_ = nullptr;
  QAction* aiRecording_ = nullptr;
};

}  // namespace Rureva
