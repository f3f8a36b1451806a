/*
 * Ties the camera controller and the previewer to the application shell by filling in the shell's
 * callback slots. Installing creates neither of them; the lambdas look up the controller or the
 * connected previewer when they are called. At start-up they build the controller, expose it to
 * QML and arrange the first scan; afterwards they pass on device changes, mouse presses and
 * closing requests. Those that need the previewer do nothing or give a neutral answer while there
 * is none.
 */
#include "controller/controller_hooks.h"

#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlContext>

#include "app/app_service_hooks.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_develop.h"
#include "controller/controller_previewer.h"
#include "controller/controller_services.h"
#include "controller/remote_qr_image_provider.h"
#include "llog/llog.h"
#include "previewer/camera_previewer.h"
#include "utilities/helper/json_helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

void InstallCameraControllerHooks() {
  // The controller builds the previewer when it is built itself.
  InstallPreviewerHooks();
  InstallDevelopCameraHooks();
  AppServiceHooks::SetCreateControllers([] {
    CameraController* controller = CameraController::GetSingleton();
    QObject::connect(controller, &CameraController::cameraChanged, ShellSignals::Instance(),
                     &ShellSignals::cameraChanged);
    // Comes after the connection above, so the shell is already listening when a hot-plug leads to
    // a camera change.
    controller->StartHotplugMonitor();
  });
  AppServiceHooks::SetRegisterQmlTypes([] {
    // Comes first: fetching the singleton makes sure the controller and its previewer exist, and
    // RegisterPreviewerQmlTypes() registers nothing without a previewer.
    CameraController::RegisterQmlTypes(CameraController::GetSingleton());
    RegisterPreviewerQmlTypes();
  });
  AppServiceHooks::SetEngineCreated([](QQmlApplicationEngine* engine) {
    CameraController::GetSingleton()->SetQmlEngine(engine);
    // The engine takes ownership of the provider, so nothing here deletes it.
    engine->addImageProvider(QStringLiteral("remoteqr"), new RemoteQrImageProvider);
    engine->rootContext()->setContextProperty(QStringLiteral("cameraPageSource"),
                                              QStringLiteral("qrc:/controller/qml/CameraControlPage.qml"));
    engine->rootContext()->setContextProperty(QStringLiteral("toolbarSource"),
                                              QStringLiteral("qrc:/controller/qml/CameraToolbar.qml"));
    // The first scan starts once the main window has loaded.
    QObject::connect(
        engine, &QQmlApplicationEngine::objectCreated, CameraController::GetSingleton(),
        [](QObject* object, const QUrl&) {
          // objectCreated also fires with a null object when loading fails. That emission uses up
          // the single-shot connection too, so no scan is started from here afterwards.
          if (object != nullptr) CameraController::GetSingleton()->onRefreshingCameras();
        },
        Qt::SingleShotConnection);
  });
  AppServiceHooks::SetDeviceChanged([] { CameraController::GetSingleton()->onDeviceChanged(); });
  AppServiceHooks::SetAppMousePress([](QObject* watched, QEvent* event) {
    CameraController::GetSingleton()->onAppMousePressEvent(watched, event);
  });
  AppServiceHooks::SetBeginnerGuidePopupOpen([] { return CameraController::GetSingleton()->hasBeginnerGuidePopup(); });
  ShellHooks::SetShowMainWindow([] { CameraController::GetSingleton()->ShowMainWindow(); });
  ShellHooks::SetStartShowUITimer([] { CameraController::GetSingleton()->StartShowUITimer(); });
  ShellHooks::SetShowSystemPermissions([](bool show, bool microphone_denied, bool camera_denied) {
    CameraController::GetSingleton()->SetShowSystemPermissions(show, microphone_denied, camera_denied);
  });
  ShellHooks::SetActiveCameraFacts([](QString* serial, QString* firmware) {
    CameraCorv* camera = CameraController::GetSingleton()->camera();
    // False leaves both outputs as they were. Either pointer may be null, so a caller can ask for
    // one fact, or for none just to learn whether a camera is active.
    if (camera == nullptr) return false;
    if (serial != nullptr) *serial = camera->serialNum();
    if (firmware != nullptr) *firmware = camera->version();
    return true;
  });
  // The previewer the controller builds answers the shell's questions about
  // the preview and the recording, and closes both at shutdown.
  ShellHooks::SetPreviewState(ConnectedPreviewState);
  ShellHooks::SetRecorderState(ConnectedRecorderState);
  AppServiceHooks::SetClosePreview([](bool close_whiteboard) {
    if (CameraPreviewer* previewer = ConnectedPreviewer()) previewer->closePreview(close_whiteboard);
  });
  AppServiceHooks::SetStopRecording([](int reason) {
    if (CameraPreviewer* previewer = ConnectedPreviewer()) {
      previewer->stopRecording(static_cast<PreviewRecordEnums::FinishRecordReason>(reason));
    }
  });
  // A reload of a camera's preset scenes takes the current scene's
  // thumbnail from the live preview.
  JsonHelper::SetThumbnailGenerator([](const QString& path) {
    // Looked up at each call, so a generator set after this installation is used as well; without
    // one the result is an empty string.
    const auto& generate = ControllerServices::Get().generate_thumbnail;
    return generate ? generate(path) : QString();
  });
  LLOGV << "camera controller hooks installed";
}

}  // namespace Rureva
