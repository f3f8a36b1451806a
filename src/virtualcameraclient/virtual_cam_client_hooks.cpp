/*
 * Connects callers that know only hook tables to the virtual camera client, the capture device
 * observer and the shared effect settings. Each entry is a lambda without captures that looks up
 * its singleton when called, so installing stores functions and asks the client nothing. Shell and
 * application hooks go through setters, while controller services are plain members assigned in
 * place. Installation has to come before the application object is built, since that object
 * already asks for the observer.
 */
#include "virtualcameraclient/virtual_cam_client_hooks.h"

#include "app/app_service_hooks.h"
#include "controller/controller_services.h"
#include "llog/llog.h"
#include "utilities/shell_hooks.h"
#include "virtualcameraclient/mac/virtual_cam_client.h"
#include "virtualcameraclient/virtualcam_param_settings.h"

namespace Rureva {

void InstallVirtualCamClientHooks() {
  ShellHooks::SetHasVirtualCamera([] { return VirtualCamClient::GetInstance().HasVirtualCamera(); });
  ShellHooks::SetVirtualCameraDocumentDir([] { return VirtualCamClient::GetInstance().GetVirtualCameraDocumentDir(); });
  ShellHooks::SetVirtualCameraExecDir([] { return VirtualCamClient::GetInstance().GetVirtualCameraExecDir(); });
  ShellHooks::SetVirtualCameraLogDir([] { return VirtualCamClient::GetInstance().GetVirtualCameraLogDir(); });
  // The application object asks for the observer while it is built, on the
  // main thread: the client (a QObject of that thread) is built with it.
  AppServiceHooks::SetCaptureDeviceObserver([]() -> QObject* {
    VirtualCamClient::GetInstance();
    return &CaptureDeviceObserver::GetInstance();
  });

  // Held by reference, so the assignments below reach the shared table; a copy would be lost on
  // return.
  ControllerServices& services = ControllerServices::Get();
  services.virtual_camera_supported = [] { return VirtualCamClient::GetInstance().SupportVirtualCamera(); };
  services.install_virtual_camera = [] { VirtualCamClient::GetInstance().InstallVirtualCamera(); };
  services.virtual_camera_awaits_approval = [] { return VirtualCamClient::GetInstance().isOpenSystempreferences(); };
  services.virtual_camera_restart_required = [] { return VirtualCamClient::GetInstance().RestartApp(); };
  services.capture_device_observer_reset = [] {
    CaptureDeviceObserver::GetInstance().UpdateDeviceInfo(QStringLiteral("Unknown"), QStringLiteral("Unknown"));
  };
  services.capture_device_update = [](const QString& device, const QString& physical_name) {
    CaptureDeviceObserver::GetInstance().UpdateDeviceInfo(device, physical_name);
  };
  services.capture_device_locked = [] { return CaptureDeviceObserver::GetInstance().Locked(); };
  services.capture_device_in_use = [] { return CaptureDeviceObserver::GetInstance().IsInUseByAnotherApplication(); };
  // The caller's three variables are passed on by reference, so GetCurFormat writes its values
  // straight into them.
  services.capture_device_format = [](int& width, int& height, int& fps) {
    return CaptureDeviceObserver::GetInstance().GetCurFormat(width, height, fps);
  };
  // Marks one record and clears the others, then saves the file: with S1 and S2 stored, "S2" gives
  // false, true, and an unknown serial leaves both false.
  services.virtual_camera_last_used = [](const QString& serial) {
    VirtualCamParams::Singleton().SetLastUsedParam(serial);
  };
  LLOGV << "virtual camera client hooks installed";
}

}  // namespace Rureva
