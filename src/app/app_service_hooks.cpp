#include "app/app_service_hooks.h"

#include <mutex>

namespace Rureva {

namespace {

struct AppHookTable {
  AppServiceHooks::VoidFn create_controllers;
  AppServiceHooks::VoidFn create_meeting_manager;
  AppServiceHooks::VoidFn register_qml_types;
  AppServiceHooks::VoidFn check_client_update;
  std::function<void(QQmlApplicationEngine*)> engine_created;
  AppServiceHooks::VoidFn start_popup_manager;
  AppServiceHooks::VoidFn update_translation;
  AppServiceHooks::VoidFn analytics_init;
  std::function<void(bool)> report_open_app;
  std::function<void(const std::string&)> report_close_app;
  AppServiceHooks::VoidFn analytics_terminate;
  std::function<void(bool)> close_preview;
  std::function<void(int)> stop_recording;
  AppServiceHooks::VoidFn device_changed;
  std::function<void(QObject*, QEvent*)> app_mouse_press;
  AppServiceHooks::BoolFn beginner_guide_popup_open;
  std::function<QObject*()> capture_device_observer;
  AppServiceHooks::BoolFn manual_color_picking_get;
  std::function<void(bool)> manual_color_picking_set;
  AppServiceHooks::VoidFn register_teleprompter_qml_types;
};

std::mutex& AppHookMutex() {
  static std::mutex mutex;
  return mutex;
}

AppHookTable& AppHooks() {
  static AppHookTable table;
  return table;
}

template <typename Fn>
void SetAppHook(Fn AppHookTable::*member, Fn fn) {
  std::lock_guard<std::mutex> lock(AppHookMutex());
  AppHooks().*member = std::move(fn);
}

// Copies the hook under the lock and calls it outside, so a hook may set
// hooks itself.
template <typename Fn>
Fn GetAppHook(Fn AppHookTable::*member) {
  std::lock_guard<std::mutex> lock(AppHookMutex());
  return AppHooks().*member;
}

template <typename Fn, typename... Args>
bool CallAppHook(Fn AppHookTable::*member, Args&&... args) {
  Fn fn = GetAppHook(member);
  if (!fn) return false;
  fn(std::forward<Args>(args)...);
  return true;
}

}  // namespace

void AppServiceHooks::SetCreateControllers(VoidFn fn) { SetAppHook(&AppHookTable::create_controllers, std::move(fn)); }
bool AppServiceHooks::CreateControllers() { return CallAppHook(&AppHookTable::create_controllers); }
void AppServiceHooks::SetCreateMeetingManager(VoidFn fn) {
  SetAppHook(&AppHookTable::create_meeting_manager, std::move(fn));
}
bool AppServiceHooks::CreateMeetingManager() { return CallAppHook(&AppHookTable::create_meeting_manager); }
void AppServiceHooks::SetRegisterQmlTypes(VoidFn fn) { SetAppHook(&AppHookTable::register_qml_types, std::move(fn)); }
bool AppServiceHooks::RegisterQmlTypes() { return CallAppHook(&AppHookTable::register_qml_types); }
void AppServiceHooks::SetRegisterTeleprompterQmlTypes(VoidFn fn) {
  SetAppHook(&AppHookTable::register_teleprompter_qml_types, std::move(fn));
}
bool AppServiceHooks::RegisterTeleprompterQmlTypes() {
  return CallAppHook(&AppHookTable::register_teleprompter_qml_types);
}
void AppServiceHooks::SetCheckClientUpdate(VoidFn fn) { SetAppHook(&AppHookTable::check_client_update, std::move(fn)); }
bool AppServiceHooks::CheckClientUpdate() { return CallAppHook(&AppHookTable::check_client_update); }
void AppServiceHooks::SetEngineCreated(std::function<void(QQmlApplicationEngine*)> fn) {
  SetAppHook(&AppHookTable::engine_created, std::move(fn));
}
bool AppServiceHooks::EngineCreated(QQmlApplicationEngine* engine) {
  return CallAppHook(&AppHookTable::engine_created, engine);
}
void AppServiceHooks::SetStartPopupManager(VoidFn fn) { SetAppHook(&AppHookTable::start_popup_manager, std::move(fn)); }
bool AppServiceHooks::StartPopupManager() { return CallAppHook(&AppHookTable::start_popup_manager); }
void AppServiceHooks::SetUpdateTranslation(VoidFn fn) { SetAppHook(&AppHookTable::update_translation, std::move(fn)); }
bool AppServiceHooks::UpdateTranslation() { return CallAppHook(&AppHookTable::update_translation); }

void AppServiceHooks::SetAnalyticsInit(VoidFn fn) { SetAppHook(&AppHookTable::analytics_init, std::move(fn)); }
bool AppServiceHooks::AnalyticsInit() { return CallAppHook(&AppHookTable::analytics_init); }
void AppServiceHooks::SetReportOpenApp(std::function<void(bool)> fn) {
  SetAppHook(&AppHookTable::report_open_app, std::move(fn));
}
bool AppServiceHooks::ReportOpenApp(bool cameraOpened) {
  return CallAppHook(&AppHookTable::report_open_app, cameraOpened);
}
void AppServiceHooks::SetReportCloseApp(std::function<void(const std::string&)> fn) {
  SetAppHook(&AppHookTable::report_close_app, std::move(fn));
}
bool AppServiceHooks::ReportCloseApp(const std::string& closeMethod) {
  return CallAppHook(&AppHookTable::report_close_app, closeMethod);
}
void AppServiceHooks::SetAnalyticsTerminate(VoidFn fn) { SetAppHook(&AppHookTable::analytics_terminate, std::move(fn)); }
bool AppServiceHooks::AnalyticsTerminate() { return CallAppHook(&AppHookTable::analytics_terminate); }

void AppServiceHooks::SetClosePreview(std::function<void(bool)> fn) {
  SetAppHook(&AppHookTable::close_preview, std::move(fn));
}
bool AppServiceHooks::ClosePreview(bool closeWhiteboard) {
  return CallAppHook(&AppHookTable::close_preview, closeWhiteboard);
}
void AppServiceHooks::SetStopRecording(std::function<void(int)> fn) {
  SetAppHook(&AppHookTable::stop_recording, std::move(fn));
}
bool AppServiceHooks::StopRecording(int reason) { return CallAppHook(&AppHookTable::stop_recording, reason); }

void AppServiceHooks::SetDeviceChanged(VoidFn fn) { SetAppHook(&AppHookTable::device_changed, std::move(fn)); }
bool AppServiceHooks::DeviceChanged() { return CallAppHook(&AppHookTable::device_changed); }
void AppServiceHooks::SetAppMousePress(std::function<void(QObject*, QEvent*)> fn) {
  SetAppHook(&AppHookTable::app_mouse_press, std::move(fn));
}
bool AppServiceHooks::AppMousePress(QObject* watched, QEvent* event) {
  return CallAppHook(&AppHookTable::app_mouse_press, watched, event);
}
void AppServiceHooks::SetBeginnerGuidePopupOpen(BoolFn fn) {
  SetAppHook(&AppHookTable::beginner_guide_popup_open, std::move(fn));
}
bool AppServiceHooks::BeginnerGuidePopupOpen() {
  BoolFn fn = GetAppHook(&AppHookTable::beginner_guide_popup_open);
  return fn ? fn() : false;
}

void AppServiceHooks::SetCaptureDeviceObserver(std::function<QObject*()> fn) {
  SetAppHook(&AppHookTable::capture_device_observer, std::move(fn));
}
QObject* AppServiceHooks::CaptureDeviceObserver() {
  std::function<QObject*()> fn = GetAppHook(&AppHookTable::capture_device_observer);
  return fn ? fn() : nullptr;
}
void AppServiceHooks::SetManualColorPicking(BoolFn get, std::function<void(bool)> set) {
  std::lock_guard<std::mutex> lock(AppHookMutex());
  AppHooks().manual_color_picking_get = std::move(get);
  AppHooks().manual_color_picking_set = std::move(set);
}
bool AppServiceHooks::HasManualColorPicking() {
  return static_cast<bool>(GetAppHook(&AppHookTable::manual_color_picking_get));
}
bool AppServiceHooks::ManualColorPicking() {
  BoolFn fn = GetAppHook(&AppHookTable::manual_color_picking_get);
  return fn ? fn() : false;
}
void AppServiceHooks::SetManualColorPicking(bool enable) {
  CallAppHook(&AppHookTable::manual_color_picking_set, enable);
}

void AppServiceHooks::ResetAll() {
  std::lock_guard<std::mutex> lock(AppHookMutex());
  AppHooks() = AppHookTable();
}

}  // namespace Rureva
