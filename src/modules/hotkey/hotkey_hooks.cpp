/*
 * Connects the hotkeys to the controller and the previewer through callbacks, so it can run before
 * either exists. The attach callback builds the manager and stores it in a weak link; the other
 * controller callbacks look it up there and do nothing while it is null. The action callbacks ask
 * the previewer at the moment of each press, so no page or mode state is kept here.
 */
#include "modules/hotkey/hotkey_hooks.h"

#include <QtCore/QPointer>
#include <QtQml/QQmlEngine>

#include "controller/camera_controller.h"
#include "controller/controller_previewer.h"
#include "controller/controller_services.h"
#include "controller/track_area_surface.h"
#include "controller/track_forbidden_area_surface.h"
#include "llog/llog.h"
#include "modules/hotkey/hotkey_manager.h"
#include "modules/network/client_upgrade_task.h"
#include "previewer/camera_previewer.h"
#include "settings/app_settings.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {

// Never destroyed: the controller that owns the manager goes at process
// exit, after the other static objects.
QPointer<HotkeyManager>& HotkeyManagerLink() {
  // QPointer turns null by itself when the manager is destroyed, so a late caller gets null
  // instead of a dangling pointer.
  static auto* manager = new QPointer<HotkeyManager>();
  return *manager;
}

// Finds the surface by its type anywhere below the previewer. No previewer or no such surface
// counts as a closed page.
template <typename Surface>
bool HotkeySurfacePageOpen() {
  CameraPreviewer* previewer = ConnectedPreviewer();
  if (previewer == nullptr) return false;
  auto* surface = previewer->findChild<Surface*>();
  return surface != nullptr && surface->enterSettingPage();
}

}  // namespace

HotkeyManager* ConnectedHotkeyManager() { return HotkeyManagerLink().data(); }

void InstallHotkeyHooks() {
  ControllerServices& services = ControllerServices::Get();
  // The callback installed before is kept and run first; plain assignment would cut it off. A
  // second installation would chain this callback to itself and build two managers for one
  // controller.
  auto previous_attach = services.attach;
  services.attach = [previous_attach](CameraController* controller) {
    if (previous_attach) previous_attach(controller);
    auto* manager = new HotkeyManager(controller);
    HotkeyManagerLink() = manager;
    // QML can use the Hotkey enum values but cannot create a Hotkey.
    qmlRegisterUncreatableType<Hotkey>("Rureva", 1, 0, "Hotkey", "hotkeys come from the hotkey manager");
    qmlRegisterSingletonInstance("Rureva", 1, 0, "HotkeyManager", manager);
  };
  services.hotkeys_init = [] {
    if (HotkeyManager* manager = ConnectedHotkeyManager()) manager->Init();
  };
  services.hotkeys_enable_global = [](bool enable) {
    if (HotkeyManager* manager = ConnectedHotkeyManager()) manager->EnableGlobalHotKey(enable);
  };
  InstallHotkeyActionServices();
  LLOGV << "hotkey hooks installed";
}

void InstallHotkeyActionServices() {
  HotkeyActionServices& actions = HotkeyActionServices::Get();
  actions.forbidden_area_page_open = HotkeySurfacePageOpen<TrackForbiddenAreaSurface>;
  actions.track_area_page_open = HotkeySurfacePageOpen<TrackAreaSurface>;
  // The smart-whiteboard view is the previewer's child of that name.
  actions.smartboard_on = [] {
    CameraPreviewer* previewer = ConnectedPreviewer();
    if (previewer == nullptr) return false;
    QObject* view = previewer->findChild<QObject*>(QStringLiteral("smartWhiteboardSurface"), Qt::FindDirectChildrenOnly);
    // The property is read by name, so a view without it gives an invalid variant, which reads as
    // false.
    return view != nullptr && view->property("isSmartboard").toBool();
  };
  actions.vertical_preview = [] {
    CameraPreviewer* previewer = ConnectedPreviewer();
    return previewer != nullptr && previewer->isVerticalResolution();
  };
  actions.force_update = [] { return ClientUpgradeTask::Singleton()->forceUpdate(); };
  // The order of the arguments matters to the receiver of the event: chord, action name, global
  // flag.
  actions.report = [](const QByteArray& key, const QString& function) {
    ShellHooks::ReportEvent(QStringLiteral("ReportHotKeyEvent"),
                            {QString::fromUtf8(key), function, AppSettings::Singleton()->enableGlobalHotkey()});
  };
}

}  // namespace Rureva
