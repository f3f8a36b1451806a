/*
 * Connects the firmware, client update, translation and pop-up services to the application by
 * filling in callback tables that other modules call later. Both install functions wrap the
 * controller's attach callback and keep the one they find, so both take effect whichever is
 * installed first, provided they run before a controller is attached. Attaching then applies the
 * service hosts, routes the firmware task's answers to the controller and registers objects for
 * QML. The remaining callbacks look up their singletons when they are called.
 */
#include "modules/network/network_hooks.h"

#include <QtCore/QPointer>
#include <QtQml/QQmlEngine>

#include <utility>

#include "app/app_service_hooks.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_services.h"
#include "llog/llog.h"
#include "modules/develop/develop_model.h"
#include "modules/analysis/event_tracker.h"
#include "modules/network/ad_popup_manager.h"
#include "modules/network/client_upgrade_task.h"
#include "modules/network/firmware_upgrade_task.h"
#include "modules/network/network_manager.h"
#include "settings/app_settings.h"

namespace Rureva {

namespace {

// Reads the settings anew on each call, and callers run it just before they use a service, so a
// host changed in the settings reaches the next check. The client task keeps its own support host,
// hence the second call.
void NetApplyServiceHosts() {
  AppSettings* settings = AppSettings::Singleton();
  NetWorkManager::SetCommonServiceHosts(settings->commonServiceHost(), settings->commonServiceTestHost());
  ClientUpgradeTask::SetSupportHost(settings->supportSiteHost());
}

}  // namespace

void InstallFirmwareTaskHooks() {
  ControllerServices& services = ControllerServices::Get();
  // Taken by value before the assignment below: a callback that read services.attach when called
  // would find itself there and recurse without end.
  auto previous_attach = services.attach;
  // The controller is built before any camera object: every camera made
  // later relays the task's notices.
  services.attach = [previous_attach](CameraController* controller) {
    if (previous_attach) previous_attach(controller);
    NetApplyServiceHosts();
    FirmwareUpgradeTask* task = FirmwareUpgradeTask::Singleton();
    // The sinks stay in a singleton task that can outlive the controller. The guarded pointer
    // turns null when the controller is destroyed, and late answers are then dropped.
    QPointer<CameraController> link(controller);
    task->SetVersionAnswerSink([link](const VersionInfo& info) {
      if (link) link->EnableUpdateVersionInfo(info);
    });
    task->SetDownloadedSink([link] {
      if (link) link->setEnableShowUpgrade(true);
    });
    task->SetReenumeratedSink([link](const QString& device_name) {
      if (link) link->ReopenCamera(device_name);
    });
    FirmwareEventReports reports;
    reports.download_started = [](const QString& version) {
      EventTracker::getInstance()->ReportStartDownloadFirmwareEvent(version.toStdString());
    };
    reports.upgrade_started = [](const QString& version) {
      EventTracker::getInstance()->ReportStartUpdateFwEvent(version.toStdString());
    };
    reports.upgrade_finished = [](bool success, long long upload_ms, long long total_ms, const QString& old_version,
                                  const QString& new_version, const QString& reason) {
      EventTracker::getInstance()->ReportFinishUpdateFwEvent(success, upload_ms, total_ms, old_version.toStdString(),
                                                             new_version.toStdString(), reason.toStdString());
    };
    task->SetEventReports(std::move(reports));
    CameraCorv::SetFirmwareUpgradeTask(task);
    // QML does not take ownership of a registered instance, and the name has to be registered
    // before a QML document that uses FWTask is loaded.
    qmlRegisterSingletonInstance("Rureva", 1, 0, "FWTask", task);
  };
  services.firmware_bind = [](CameraCorv* camera) { FirmwareUpgradeTask::Singleton()->Init(camera); };
  services.firmware_check_new = [] { FirmwareUpgradeTask::Singleton()->checkNew(); };
  services.firmware_check_camera = [](const QString& serial, const QString& version, quint16 pid) {
    CameraVersionInfo info;
    info.serial_num_ = serial;
    info.firmware_version_ = version;
    info.pid_ = pid;
    FirmwareUpgradeTask::Singleton()->checkCameraVersionInfo(info);
  };
  services.firmware_update_notes = [](quint16 pid) { return FirmwareUpgradeTask::Singleton()->GetUpdateNotesByPid(pid); };
  services.firmware_new_version = [](quint16 pid) { return FirmwareUpgradeTask::Singleton()->GetNewVersionByPid(pid); };
  services.firmware_important = [](quint16 pid) { return FirmwareUpgradeTask::Singleton()->GetImportantUpdateByPid(pid); };
  // The replug and upgrade records are reached through static functions, so this callback needs no
  // task instance.
  services.firmware_remove_replug = [](const QString& uuid) { FirmwareUpgradeTask::RemoveShouldReplugUUID(uuid); };
  // The developer page's upgrade from a local file shares the replug list
  // and the record of cameras being upgraded.
  DevelopServices develop = Develop::Services();
  develop.addUpgradeCamera = [](const QString& uuid, const QString& version) {
    FirmwareUpgradeTask::AddUpgradeCamera(uuid, version);
  };
  develop.isShouldReplugUUID = [](const QString& uuid) { return FirmwareUpgradeTask::IsShouldReplugUUID(uuid); };
  develop.addShouldReplugUUID = [](const QString& uuid) { FirmwareUpgradeTask::AddShouldReplugUUID(uuid); };
  // Only three entries were replaced in a local copy; writing the whole table back keeps the other
  // entries and makes the new ones take effect.
  Develop::SetServices(std::move(develop));
}

void InstallNetworkServiceHooks() {
  // The hosts have to be in place before checkNewVersion, because a check with an empty host sends
  // nothing.
  AppServiceHooks::SetCheckClientUpdate([] {
    NetApplyServiceHosts();
    qmlRegisterSingletonInstance("Rureva", 1, 0, "AppUpgradeTask", ClientUpgradeTask::Singleton());
    ClientUpgradeTask::Singleton()->checkNewVersion();
  });
  // The pop-up manager is known to the interface from the start and
  // follows the controller's interface mode once the event loop runs.
  static QPointer<CameraController> popup_mode_source;
  ControllerServices& services = ControllerServices::Get();
  auto previous_attach = services.attach;
  services.attach = [previous_attach](CameraController* controller) {
    if (previous_attach) previous_attach(controller);
    // The variable is static, so this callback and the start callback below share it without
    // capturing it. It reads as null before the first attach and after the controller is
    // destroyed.
    popup_mode_source = controller;
    qmlRegisterSingletonInstance("Rureva", 1, 0, "AdPopup", AdPopupManager::GetSingleton());
  };
  AppServiceHooks::SetStartPopupManager([] { AdPopupManager::GetSingleton()->Init(popup_mode_source.data()); });
  AppServiceHooks::SetUpdateTranslation([] {
    NetApplyServiceHosts();
    // False means that no request was sent. A request that fails later is reported through the
    // manager's translation hook, not here.
    if (!NetWorkManager::Singleton()->UpdateTranslation()) {
      LLOGI << "translation update skipped: no common service host is set";
    }
  });
}

}  // namespace Rureva
