// What a pressed or released hotkey does to the active camera, the gimbal,
// the preset positions and the interface.
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/preset_scense_managner.h"
#include "controller/ptz_controller.h"
#include "llog/llog.h"
#include "modules/hotkey/hotkey_manager.h"
#include "settings/app_settings.h"

namespace Rureva {

namespace {

// A question nobody has installed counts as "no". Calling an empty std::function would throw, so
// the action code goes through here instead of calling the services directly.
bool HotkeyAsk(const std::function<bool()>& question) { return question && question(); }

// Names used for the log and the usage report, not the translated ones shown to the user. The
// entries are indexed by Hotkey::Type, so a new type needs its name at the same position.
// PresetPos0 comes last of the presets and is called "Preset Position 10".
const char* const kHotkeyFunctionNames[Hotkey::kTypeCount] = {
    "Device 1",          "Device 2",          "Device 3",          "Device 4",          "Tracking",
    "Whiteboard",        "Overhead",          "Deskview",          "Gimbal Up",         "Gimbal Down",
    "Gimbal Left",       "Gimbal Right",      "Gimbal Reset",      "Zoom In",           "Zoom Out",
    "Preset Position 1", "Preset Position 2", "Preset Position 3", "Preset Position 4", "Preset Position 5",
    "Preset Position 6", "Preset Position 7", "Preset Position 8", "Preset Position 9", "Preset Position 10",
    "Switch UI Mode"};

}  // namespace

// Runs one action without null or range checks: onHotkeyTriggered must have checked the
// controller, its camera, both helper objects and the type first. False means that a current
// camera mode forbids the action, and the caller then reports nothing. True with `function` left
// empty means that the camera lacks the feature and nothing was done.
bool HotkeyManager::RunAction(int type, QString* function) {
  CameraController* c = controller();
  CameraCorv* camera = c->camera();
  PtzController* ptz = c->ptzController();
  const bool whiteboard = camera->whiteBoardMode();
  const bool overhead = camera->overheadShotMode();
  const bool smart = camera->smartWhiteMode();
  const QString name = QLatin1String(kHotkeyFunctionNames[type]);
  switch (type) {
    case Hotkey::Device1:
    case Hotkey::Device2:
    case Hotkey::Device3:
    case Hotkey::Device4:
      // Device1 to Device4 have the values 0 to 3, so the type serves directly as the camera
      // index.
      c->setCameraIdx(type);
      *function = name;
      return true;
    case Hotkey::AutoTracking:
      if (whiteboard || overhead) return false;
      // The same key starts auto framing or auto tracking, depending on the camera's default track
      // mode.
      if (camera->defaultTrackMode() != 0) {
        camera->autoFramingClicked(CameraCorv::Hotkey);
      } else {
        camera->autoTrackClicked(CameraCorv::Hotkey);
      }
      *function = name;
      return true;
    case Hotkey::Whiteboard:
      if (overhead) return false;
      camera->whiteBoardClicked(CameraCorv::Hotkey);
      *function = name;
      return true;
    case Hotkey::Overhead:
      if (whiteboard) return false;
      // A camera without this mode is not treated as a refusal: the case ends with true and no
      // name.
      if (camera->isVeyra()) {
        camera->overheadShotClicked(CameraCorv::Hotkey);
        *function = name;
      }
      return true;
    case Hotkey::Deskview:
      // Besides the two camera modes, a vertical preview also blocks the desk view.
      if (whiteboard || overhead || HotkeyAsk(HotkeyActionServices::Get().vertical_preview)) return false;
      camera->deskViewClicked(CameraCorv::Hotkey);
      *function = name;
      return true;
    case Hotkey::GimbalUp:
    case Hotkey::GimbalDown:
    case Hotkey::GimbalLeft:
    case Hotkey::GimbalRight: {
      if (whiteboard || overhead || smart) return false;
      if (!camera->supportPTZDrag()) return true;
      static const double kPan[] = {0, 0, 0.5, -0.5};
      static const double kTilt[] = {0.5, -0.5, 0, 0};
      // The tables are indexed from GimbalUp, so the four directions must stay consecutive and in
      // this order. GimbalLeft is 10 and GimbalUp is 8, which gives index 2: pan 0.5, tilt 0. The
      // movement is ended by onHotkeyReleased, which sends 0, 0.
      ptz->movePanTilt(kPan[type - Hotkey::GimbalUp], kTilt[type - Hotkey::GimbalUp], false);
      *function = name;
      return true;
    }
    case Hotkey::GimbalReset:
      // Overhead mode does not block the reset, although it blocks the four directions.
      if (whiteboard || smart) return false;
      ptz->resetPTZ(false);
      *function = name;
      return true;
    case Hotkey::ZoomIn:
    case Hotkey::ZoomOut:
      if (smart) return false;
      if (type == Hotkey::ZoomIn) {
        ptz->addZoom(0.1);
      } else {
        ptz->reduceZoom(0.1);
      }
      *function = name;
      return true;
    case Hotkey::UiModeSwitch:
      c->SwitchUIMode();
      *function = name;
      return true;
    default:
      // The ten presets land here. PresetPos1 is 15 and gives position 0; PresetPos0 is 24 and
      // gives position 9. A new type without its own case would also end up here, with a wrong
      // position.
      c->presetSceneManager()->hotkeyUsePTZ(type - Hotkey::PresetPos1);
      *function = name;
      return true;
  }
}

// `index` is a Hotkey::Type value, not a position in hotkeys_. The checks run from cheap to
// specific: objects present, type in range, hotkey listed and enabled, no forced update, and the
// application active unless global hotkeys are on.
void HotkeyManager::onHotkeyTriggered(int index) {
  CameraController* c = controller();
  if (c == nullptr || c->camera() == nullptr || c->presetSceneManager() == nullptr || c->ptzController() == nullptr) {
    return;
  }
  if (index < 0 || index >= Hotkey::kTypeCount) return;
  // Types the current camera does not offer are not in the list, so a press for one of them ends
  // here.
  Hotkey* hotkey = FindType(index);
  if (hotkey == nullptr || !hotkey->enabled()) return;
  HotkeyActionServices& services = HotkeyActionServices::Get();
  if (HotkeyAsk(services.force_update)) return;
  AppSettings* settings = AppSettings::Singleton();
  if (!settings->enableGlobalHotkey() && !settings->ApplicationActive()) return;
  QString function;
  const bool page_open = HotkeyAsk(services.forbidden_area_page_open) || HotkeyAsk(services.smartboard_on) ||
                         HotkeyAsk(services.track_area_page_open);
  // While one of these pages is open, no action runs and privacy mode is left as it is.
  if (!page_open) {
    CameraCorv* camera = c->camera();
    // Presets are the one group that does not switch privacy mode off here.
    const bool preset = index >= Hotkey::PresetPos1 && index <= Hotkey::PresetPos0;
    if (!preset && camera->privacyModeChecked()) {
      LLOGI << "Exiting privacy mode before hotkey execution";
      camera->setPrivacyModeChecked(false);
    }
    if (!RunAction(index, &function)) {
      LLOGW << "assert failed!";
      return;
    }
  }
  LLOGI << "function: " << function.toStdString();
  if (services.report) services.report(hotkey->key().toUtf8(), function);
}

// `key` carries the type as a number in text form, unlike onHotkeyPressAndHovered, which receives
// a chord. Releasing "8" to "11", the gimbal directions, stops the movement that the press began;
// other types need nothing on release.
void HotkeyManager::onHotkeyReleased(const QString& key) {
  AppSettings* settings = AppSettings::Singleton();
  if (!settings->enableGlobalHotkey() && !settings->ApplicationActive()) return;
  CameraController* c = controller();
  if (c == nullptr || c->camera() == nullptr || c->ptzController() == nullptr) return;
  const int type = key.toInt();
  Hotkey* hotkey = FindType(type);
  if (hotkey != nullptr && !hotkey->enabled()) return;
  if (key.isEmpty()) {
    c->ptzController()->movePanTilt(0, 0, false);
    return;
  }
  if (hotkey == nullptr) return;
  LLOGI << "type: " << type;
  if (type >= Hotkey::GimbalUp && type <= Hotkey::GimbalRight) c->ptzController()->movePanTilt(0, 0, false);
}

// Finds the hotkey by its chord, comparing normalized texts so that "Ctrl" and "Control" match.
// The first match ends the search, even when it is disabled.
void HotkeyManager::onHotkeyPressAndHovered(const QString& key) {
  CameraController* c = controller();
  if (c == nullptr || c->camera() == nullptr) return;
  const QString wanted = normalizeHotkey(key);
  AppSettings* settings = AppSettings::Singleton();
  for (Hotkey* hotkey : hotkeys_) {
    if (hotkey == nullptr || normalizeHotkey(hotkey->key()) != wanted) continue;
    if (hotkey->enabled() && (settings->enableGlobalHotkey() || settings->ApplicationActive())) {
      // Passes the type from id(), not the loop position, because onHotkeyTriggered looks the
      // hotkey up by type.
      onHotkeyTriggered(hotkey->id());
    }
    return;
  }
}

}  // namespace Rureva
