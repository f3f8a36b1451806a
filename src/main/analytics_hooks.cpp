/*
 * Connects the usage tracker to the hook points of the application, the shell and the controllers.
 * Installing stores callbacks: the tracker is configured when the init callback runs, and it
 * follows the camera once a controller is attached. Installation therefore has to come before
 * those hooks are called.
 */
#include "main/analytics_hooks.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>
#include <QtCore/QObject>

#include "app/app_service_hooks.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_services.h"
#include "main/analytics_events.h"
#include "utilities/helper/helper.h"
#include "utilities/shell_hooks.h"
#include "modules/analysis/event_tracker.h"
#include "settings/app_settings.h"

namespace Rureva {

namespace {

void AnalyticsFollowCamera(CameraController* controller) {
  AnalyticsCamera seen;
  // With no active camera the default AnalyticsCamera is passed on, so the tracker is told that
  // the camera has gone.
  if (CameraController::CameraPtr camera = controller->currentCamera()) {
    seen.present = true;
    seen.serial_number = camera->serialNum().toStdString();
    seen.model = camera->GetCameraModel();
    seen.firmware_version = camera->version().toStdString();
  }
  EventTracker::getInstance()->SetCamera(seen);
}

}  // namespace

void InstallAnalyticsHooks() {
  AppServiceHooks::SetAnalyticsInit([] {
    AppSettings* settings = AppSettings::Singleton();
    EventTracker* tracker = EventTracker::getInstance();
    // The setting is read at each query, so a changed choice counts without another Init.
    tracker->SetReportingAllowed([] { return AppSettings::Singleton()->enableReportData(); });
    tracker->SetAppContext(QCoreApplication::applicationVersion().toStdString(), QLocale().name().toStdString());
    applog::Config config;
    config.host = settings->analyticsHost().toStdString();
    config.spool_dir = settings->AnalyticsSpoolFolder().toStdString();
    config.ca_file = settings->analyticsCaFile().toStdString();
    config.timeout_s = 10;
    tracker->Init(config);
  });
  AppServiceHooks::SetReportOpenApp([](bool camera_opened) { EventTracker::getInstance()->ReportOpenApp(camera_opened); });
  AppServiceHooks::SetReportCloseApp(
      [](const std::string& close_method) { EventTracker::getInstance()->ReportCloseAppEvent(close_method); });
  AppServiceHooks::SetAnalyticsTerminate([] { EventTracker::getInstance()->Terminate(); });
  // Every report operation of the interface and the camera objects becomes
  // its usage event; the tracker drops it unless the user allows reporting.
  ShellHooks::SetEventReporter(&AnalyticsReportOperation);
  // The analytics identity of this computer, also named in crash reports.
  ShellHooks::SetAccountId([] { return Helper::GetHostUUID(); });

  ControllerServices& services = ControllerServices::Get();
  // An attach hook set earlier is kept and called first, so this assignment does not drop it.
  // Installing twice would connect the follower twice.
  auto previous_attach = services.attach;
  services.attach = [previous_attach](CameraController* controller) {
    if (previous_attach) previous_attach(controller);
    // With the controller as context the connection ends when it is destroyed, so the captured
    // pointer is not used after that.
    QObject::connect(controller, &CameraController::cameraChanged, controller,
                     [controller] { AnalyticsFollowCamera(controller); });
    // cameraChanged tells only of later changes; a camera already active at this point is reported
    // here.
    AnalyticsFollowCamera(controller);
  };
}

}  // namespace Rureva
