/*
 * Puts the application's icon in the system tray, with a menu for preferences, the main window,
 * the toolbar, AI recording and quitting. The constructor builds the menu and wires its actions,
 * and the translator and the camera signal later refresh the texts and the visibility of the
 * recording entry. Quitting is decided here, while a double click is handed to the shell hooks.
 */
#include "modules/systemtray/system_tray_icon.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QAction>
#include <QtGui/QIcon>
#include <QtWidgets/QMenu>

#include "llog/llog.h"
#include "settings/app_settings.h"
#include "utilities/helper/qml_helper.h"
#include "utilities/shell_hooks.h"

// The icon lives in this static library's resources, which must be
// registered before the first use.
static QIcon TrayIconResource() {
  // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this function stands at global
  // scope.
  Q_INIT_RESOURCE(system_tray);
  return QIcon(":/image/system_tray");
}

namespace Rureva {

SystemTrayIcon::SystemTrayIcon() : SystemTrayIcon(TrayIconResource(), nullptr) {}

SystemTrayIcon::SystemTrayIcon(const QIcon& icon, QObject* parent) : QSystemTrayIcon(icon, parent) {
  // A QMenu accepts only a widget as parent and the tray icon is not one, so the destructor
  // deletes it. The actions are children of the menu and go with it.
  menu_ = new QMenu();
  preferences_ = new QAction(menu_);
  showMain_ = new QAction(menu_);
  showToolbar_ = new QAction(menu_);
  quit_ = new QAction(menu_);
  aiRecording_ = new QAction(menu_);
  // Sets the texts of all five actions, so it must come after they are created.
  translate();
  connect(preferences_, &QAction::triggered, this, &SystemTrayIcon::showSettingsChanged);
  connect(showMain_, &QAction::triggered, this, &SystemTrayIcon::showMainWindowChanged);
  connect(showToolbar_, &QAction::triggered, this, &SystemTrayIcon::showToolbarChanged);
  connect(aiRecording_, &QAction::triggered, this, &SystemTrayIcon::aiRecordingToggled);
  connect(quit_, &QAction::triggered, this, &SystemTrayIcon::onQuitToggled);
  menu_->addAction(preferences_);
  menu_->addAction(showMain_);
  menu_->addAction(showToolbar_);
  menu_->addAction(aiRecording_);
  menu_->addAction(quit_);
  // The desktop shows the context menu itself on a right click.
  setContextMenu(menu_);
  setToolTip(AppSettings::Singleton()->appName());
  connect(this, &QSystemTrayIcon::activated, this, &SystemTrayIcon::onActivated);
  connect(ShellSignals::Instance(), &ShellSignals::cameraChanged, this,
          &SystemTrayIcon::UpdateAiRecordingVisible);
  // The signal only reports later changes, so the starting state is set by hand.
  UpdateAiRecordingVisible();
  CrvTranslator::GetInstance()->AddTranslationObservers(objectName(), this);
}

SystemTrayIcon::~SystemTrayIcon() {
  // Detached first so that the base class, destroyed later, holds no pointer to a deleted menu.
  setContextMenu(nullptr);
  delete menu_;
}

void SystemTrayIcon::translate() {
  CrvTranslator* t = CrvTranslator::GetInstance();
  preferences_->setText(t->Str("system_pre"));
  showMain_->setText(t->Str("system_showMain"));
  showToolbar_->setText(t->Str("system_showtool"));
  quit_->setText(t->Str("system_exit"));
  aiRecording_->setText(t->Str("start.airecord"));
}

void SystemTrayIcon::UpdateTranslation() { translate(); }

void SystemTrayIcon::UpdateAiRecordingVisible() {
  QString serial, firmware;
  // Only the returned flag matters; the serial and firmware outputs are discarded.
  aiRecording_->setVisible(ShellHooks::ActiveCameraFacts(&serial, &firmware));
}

void SystemTrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason) {
  LLOGI << "SystemTrayIcon::onActivated: " << static_cast<int>(reason);
  if (reason == QSystemTrayIcon::Context) {
    LLOGI << "right clicked (Context)";
  } else if (reason == QSystemTrayIcon::DoubleClick) {
    LLOGI << "double clicked";
    LLOGI << "cur preview state: " << ShellHooks::PreviewState();
    ShellHooks::StartShowUITimer();
  }
}

void SystemTrayIcon::onQuitToggled(bool) {
  QmlHelper::Singleton()->quitApp("system_tray");
  // When a recording needs confirmation, the slot only emits a signal and returns, leaving the
  // icon visible and the application running.
  if (QmlHelper::Singleton()->appExitNeedsRecordingConfirm()) {
    emit quitAppToggled();
    return;
  }
  hide();
  // Asks the event loop to end and returns at once, so the icon is hidden beforehand.
  QCoreApplication::quit();
}

}  // namespace Rureva
