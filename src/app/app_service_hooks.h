#pragma once

#include <QtCore/QString>

#include <functional>
#include <string>

class QEvent;
class QObject;
class QQmlApplicationEngine;

namespace Rureva {

// Where the application shell meets the services that later join the
// application: camera controller, previewer, analytics, meetings, virtual
// camera, pop-ups, update tasks and the teleprompter. Each service installs
// its hooks before the start-up runs them (see InstallServiceHooks in
// src/main); an unset hook does nothing and answers as an application
// without that service. Set the hooks on the main thread before the event
// loop starts; calls come from the main thread.
class AppServiceHooks {
 public:
  using VoidFn = std::function<void()>;
  using BoolFn = std::function<bool()>;

  // --- start-up
  // Creates the camera controller and the meeting manager, in that order.
  static void SetCreateControllers(VoidFn fn);
  static bool CreateControllers();
  // Creates the meeting manager; run by the start-up right after the
  // controllers and before the QML types are registered.
  static void SetCreateMeetingManager(VoidFn fn);
  static bool CreateMeetingManager();
  // Registers the QML types and singletons of the services.
  static void SetRegisterQmlTypes(VoidFn fn);
  static bool RegisterQmlTypes();
  static void SetCheckClientUpdate(VoidFn fn);
  static bool CheckClientUpdate();
  static void SetEngineCreated(std::function<void(QQmlApplicationEngine*)> fn);
  static bool EngineCreated(QQmlApplicationEngine* engine);
  // Runs once the event loop has started (pop-up manager).
  static void SetStartPopupManager(VoidFn fn);
  static bool StartPopupManager();
  // Starts the check for a newer translation package.
  static void SetUpdateTranslation(VoidFn fn);
  static bool UpdateTranslation();

  // --- analytics
  static void SetAnalyticsInit(VoidFn fn);
  static bool AnalyticsInit();
  static void SetReportOpenApp(std::function<void(bool cameraOpened)> fn);
  static bool ReportOpenApp(bool cameraOpened);
  static void SetReportCloseApp(std::function<void(const std::string& closeMethod)> fn);
  static bool ReportCloseApp(const std::string& closeMethod);
  static void SetAnalyticsTerminate(VoidFn fn);
  static bool AnalyticsTerminate();

  // --- previewer
  static void SetClosePreview(std::function<void(bool)> fn);
  static bool ClosePreview(bool closeWhiteboard);
  // `reason` is the previewer's finish-record reason number.
  static void SetStopRecording(std::function<void(int reason)> fn);
  static bool StopRecording(int reason);

  // --- camera controller
  static void SetDeviceChanged(VoidFn fn);
  static bool DeviceChanged();
  // `event` is a copy owned by the caller for the duration of the call.
  static void SetAppMousePress(std::function<void(QObject*, QEvent*)> fn);
  static bool AppMousePress(QObject* watched, QEvent* event);
  static void SetBeginnerGuidePopupOpen(BoolFn fn);
  static bool BeginnerGuidePopupOpen();  // false without a controller

  // --- virtual camera client
  // The capture-device observer: an object with a deviceChanged() signal.
  static void SetCaptureDeviceObserver(std::function<QObject*()> fn);
  static QObject* CaptureDeviceObserver();  // null without a client
  // Manual key-colour picking of the virtual camera controller.
  static void SetManualColorPicking(BoolFn get, std::function<void(bool)> set);
  static bool HasManualColorPicking();
  static bool ManualColorPicking();
  static void SetManualColorPicking(bool enable);

  // --- teleprompter
  // Registers the teleprompter's QML singletons; run by RegisterQmlTypes of
  // the start-up, after the hook above.
  static void SetRegisterTeleprompterQmlTypes(VoidFn fn);
  static bool RegisterTeleprompterQmlTypes();

  // Clears every hook (tests).
  static void ResetAll();
};

}  // namespace Rureva
