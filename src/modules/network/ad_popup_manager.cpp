#include "modules/network/ad_popup_manager.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>

#include "llog/llog.h"

namespace Rureva {

AdPopupManager* AdPopupManager::GetSingleton() {
  static AdPopupManager* instance = new AdPopupManager(QCoreApplication::instance());
  return instance;
}

AdPopupManager::AdPopupManager(QObject* parent) : QObject(parent) {}

void AdPopupManager::Init(QObject* ui_mode_source) {
  if (initialized_) return;
  initialized_ = true;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) emit foregroundTriggered();
    });
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible) emit foregroundTriggered();
      });
    }
  }
  if (ui_mode_source) connect(ui_mode_source, SIGNAL(curUIModeChanged()), this, SIGNAL(foregroundTriggered()));
  emit initializedChanged();
}

bool AdPopupManager::IsOpenableLink(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty() &&
         parsed.userInfo().isEmpty();
}

bool AdPopupManager::openLink(const QString& url) {
  if (!IsOpenableLink(url)) {
    LLOGW << "pop-up link refused: not an https address";
    return false;
  }
  return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

}  // namespace Rureva
