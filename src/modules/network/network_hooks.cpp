#include "modules/network/network_hooks.h"

#include <QtQml/QQmlEngine>

#include "app/app_service_hooks.h"
#include "llog/llog.h"
#include "modules/network/client_upgrade_task.h"
#include "modules/network/network_manager.h"
#include "settings/app_settings.h"

namespace Rureva {

namespace {

void NetApplyServiceHosts() {
  AppSettings* settings = AppSettings::Singleton();
  NetWorkManager::SetCommonServiceHosts(settings->commonServiceHost(), settings->commonServiceTestHost());
  ClientUpgradeTask::SetSupportHost(settings->supportSiteHost());
}

}  // namespace

void InstallNetworkServiceHooks() {
  AppServiceHooks::SetCheckClientUpdate([] {
    NetApplyServiceHosts();
    qmlRegisterSingletonInstance("Rureva", 1, 0, "AppUpgradeTask", ClientUpgradeTask::Singleton());
    ClientUpgradeTask::Singleton()->checkNewVersion();
  });
  AppServiceHooks::SetUpdateTranslation([] {
    NetApplyServiceHosts();
    if (!NetWorkManager::Singleton()->UpdateTranslation()) {
      LLOGI << "translation update skipped: no common service host is set";
    }
  });
}

}  // namespace Rureva
