#include "modules/log_uploader/log_uploader_hooks.h"

#include <QtCore/QPointer>
#include <QtQml/QQmlEngine>

#include "controller/camera_controller.h"
#include "controller/controller_services.h"
#include "modules/log_uploader/camera_log_export.h"
#include "modules/log_uploader/camera_log_uploader.h"

namespace Rureva {

namespace {
// The longest an export waits for the camera list after the camera is back
// on the bus (the camera's start-up and a scan on a busy machine).
constexpr int kLogExportReopenWaitMs = 30000;

QPointer<CameraLogUploader>& LogUploaderInstance() {
  static QPointer<CameraLogUploader> instance;
  return instance;
}
QPointer<CameraLogExport>& LogExportInstance() {
  static QPointer<CameraLogExport> instance;
  return instance;
}
}  // namespace

void InstallLogUploaderHooks() {
  ControllerServices& services = ControllerServices::Get();
  auto previous_attach = services.attach;
  services.attach = [previous_attach](CameraController* controller) {
    if (previous_attach) previous_attach(controller);
    qRegisterMetaType<CameraLogUploader*>("CameraLogUploader*");
    LogUploaderInstance() = new CameraLogUploader(controller);
    LogExportInstance() = new CameraLogExport(controller);
    // After the log download the camera is back as a new device: the
    // controller opens it anew, as after any other return to the bus.
    QObject::connect(LogExportInstance().data(), &CameraLogExport::cameraReenumerated, controller,
                     &CameraController::ReopenCamera);
    // The export is over once the camera is in the list again, so that the
    // user's first change after it reaches the camera.
    QObject::connect(controller, &CameraController::cameraReopened, LogExportInstance().data(),
                     &CameraLogExport::CameraReopened);
    LogExportInstance()->WaitForReopen(kLogExportReopenWaitMs);
    qmlRegisterSingletonInstance("Rureva", 1, 0, "CameraLogExport", LogExportInstance().data());
  };
  services.log_uploader = []() -> QObject* { return LogUploaderInstance().data(); };
  auto previous_switch = services.camera_switched;
  services.camera_switched = [previous_switch](const std::shared_ptr<CameraCorv>& camera) {
    if (previous_switch) previous_switch(camera);
    if (CameraLogUploader* uploader = LogUploaderInstance()) uploader->SetCamera(camera);
    if (CameraLogExport* exporter = LogExportInstance()) exporter->SetCamera(camera);
  };
}

}  // namespace Rureva
