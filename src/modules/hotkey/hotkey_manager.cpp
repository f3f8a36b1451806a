/*
 * Keeps the hotkeys in step with the settings, the display names and the key monitor. Init builds
 * hotkeys_ and hotkey_names_ for the current camera, then creates the monitor once and starts it;
 * later edits change the Hotkey, the settings and the monitor, and signal the change. The two
 * lists run in parallel by position, which is not the type: types the camera lacks are left out,
 * so without Overhead the Deskview hotkey, type 7, sits at position 6. In this code an `index` is
 * such a position and a `type` the enum value. While editing_ is set, registration is held back.
 */
#include "modules/hotkey/hotkey_manager.h"

#include <QtCore/QMetaType>

#include "carbon_hotkeys.h"
#include "controller/camera_controller.h"
#include "llog/llog.h"
#include "modules/hotkey/km_monitor.h"
#include "settings/app_settings.h"

namespace Rureva {

namespace {

struct HotkeyTypeInfo {
  const char* chord;
  const char* name_key;  // translation key of the display name; none for devices
  const char* suffix;    // appended to the translated name
};

// Indexed by Hotkey::Type, so the rows must keep the order of the enum. The device rows have no
// name key because their names come from the settings. PresetPos0 has the key 0 but the suffix "
// 10".
const HotkeyTypeInfo kHotkeyTypes[Hotkey::kTypeCount] = {
    {"Ctrl + Alt + 1", nullptr, nullptr},
    {"Ctrl + Alt + 2", nullptr, nullptr},
    {"Ctrl + Alt + 3", nullptr, nullptr},
    {"Ctrl + Alt + 4", nullptr, nullptr},
    {"Alt + T", "moreset_key_autotrack", ""},
    {"Alt + W", "moreset_key_board", ""},
    {"Alt + O", "moreset_key_Aerial", ""},
    {"Alt + D", "moreset_key_smartAerial", ""},
    {"Alt + Up", "moreset_key_top", ""},
    {"Alt + Down", "moreset_key_down", ""},
    {"Alt + Left", "moreset_key_left", ""},
    {"Alt + Right", "moreset_key_right", ""},
    {"Alt + R", "moreset_key_return", ""},
    {"Alt + +", "moreset_key_enlarge", ""},
    {"Alt + -", "moreset_key_narrow", ""},
    {"Alt + 1", "moreset_key_preset", " 1"},
    {"Alt + 2", "moreset_key_preset", " 2"},
    {"Alt + 3", "moreset_key_preset", " 3"},
    {"Alt + 4", "moreset_key_preset", " 4"},
    {"Alt + 5", "moreset_key_preset", " 5"},
    {"Alt + 6", "moreset_key_preset", " 6"},
    {"Alt + 7", "moreset_key_preset", " 7"},
    {"Alt + 8", "moreset_key_preset", " 8"},
    {"Alt + 9", "moreset_key_preset", " 9"},
    {"Alt + 0", "moreset_key_preset", " 10"},
    {"Alt + M", "moreset_key_toolbar", ""},
};

// The settings getter of each type's chord (the default chord when none is
// stored).
QString HotkeyStoredChord(AppSettings* settings, int type) {
  using Getter = QString (AppSettings::*)();
  // Also indexed by Hotkey::Type: a getter out of place would give one hotkey the stored chord of
  // another.
  static const Getter kGetters[Hotkey::kTypeCount] = {
      &AppSettings::HotkeyDevice1,         &AppSettings::HotkeyDevice2,         &AppSettings::HotkeyDevice3,
      &AppSettings::HotkeyDevice4,         &AppSettings::HotkeyTracking,        &AppSettings::HotkeyWhiteboard,
      &AppSettings::HotkeyOverhead,        &AppSettings::HotkeyDeskView,        &AppSettings::HotkeyGimbalUp,
      &AppSettings::HotkeyGimbalDown,      &AppSettings::HotkeyGimbalLeft,      &AppSettings::HotkeyGimbalRight,
      &AppSettings::HotkeyGimbalReset,     &AppSettings::HotkeyZoomIn,          &AppSettings::HotkeyZoomOut,
      &AppSettings::HotkeyPresetPosition1, &AppSettings::HotkeyPresetPosition2, &AppSettings::HotkeyPresetPosition3,
      &AppSettings::HotkeyPresetPosition4, &AppSettings::HotkeyPresetPosition5, &AppSettings::HotkeyPresetPosition6,
      &AppSettings::HotkeyPresetPosition7, &AppSettings::HotkeyPresetPosition8, &AppSettings::HotkeyPresetPosition9,
      &AppSettings::HotkeyPresetPosition0, &AppSettings::HotkeyUiModeSwitch};
  return (settings->*kGetters[type])();
}

// The caller passes 0 to 3; the last device is the default case.
QString HotkeyDeviceName(AppSettings* settings, int index) {
  switch (index) {
    case 0: return settings->HotkeyNameDevice1();
    case 1: return settings->HotkeyNameDevice2();
    case 2: return settings->HotkeyNameDevice3();
    default: return settings->HotkeyNameDevice4();
  }
}

QString HotkeyTr(const char* key) { return CrvTranslator::GetInstance()->Str(QString::fromLatin1(key)); }

// Whether the chords differ once both are in canonical form: the default
// device chords are written "Ctrl", the stored ones "Control".
bool HotkeySameChord(const QString& a, const QString& b) {
  // Each text is its own fallback, so an invalid chord is compared as it was written instead of
  // turning into something else.
  return canonicalHotkey(a, a) == canonicalHotkey(b, b);
}

}  // namespace

QString HotkeyManager::normalizeHotkey(const QString& text) { return NormalizeChord(text); }

// One shared instance, created on first use. Its callbacks are empty until they are installed,
// which the action code accepts.
HotkeyActionServices& HotkeyActionServices::Get() {
  static HotkeyActionServices services;
  return services;
}

// ---------------------------------------------------------------- object

HotkeyManager::HotkeyManager(QObject* parent) : QObject(parent) {
  // The cast gives null for a parent of another class, so each use of controller() has to check
  // the result.
  controller_ = qobject_cast<CameraController*>(parent);
  qRegisterMetaType<std::vector<Hotkey*>>("std::vector<Hotkey *>");
  CrvTranslator::GetInstance()->AddTranslationObservers(QStringLiteral("HotkeyManager"), this);
  // hasHotkeyChanges depends on chords, switches and names, so both signals are passed on as a
  // change of that property.
  connect(this, &HotkeyManager::hotkeyGroupChanged, this, &HotkeyManager::hasHotkeyChangesChanged);
  connect(this, &HotkeyManager::hotkeyNamesChanged, this, &HotkeyManager::hasHotkeyChangesChanged);
}

HotkeyManager::~HotkeyManager() {
  // The monitor is a child and is deleted only by the QObject base destructor, after the members
  // of this class are gone. Stopping it here ends its work while hotkeys_ still exists.
  if (monitor_ != nullptr) monitor_->stopMonitor();
}

CameraController* HotkeyManager::controller() const { return controller_.data(); }

void HotkeyManager::UpdateTranslation() { retranslate(); }

// Rebuilds only the names, as the chords do not depend on the language.
void HotkeyManager::retranslate() {
  InitHotkeyNames();
  emit hotkeyNamesChanged();
}

void HotkeyManager::setHotkeyNames(const QStringList& names) {
  // Setting an equal list emits nothing. The names set here are not written to the settings.
  if (names == hotkey_names_) return;
  hotkey_names_ = names;
  emit hotkeyNamesChanged();
}

bool HotkeyManager::systemWide() const {
  carbon::HotKeyRegistrar* target = carbon::GetApplicationEventTarget();
  return target != nullptr && target->SystemWide();
}

QString HotkeyManager::getDefaultHotkeyValue(int type) {
  if (type < 0 || type >= Hotkey::kTypeCount) return QString();
  return QLatin1String(kHotkeyTypes[type].chord);
}

QString HotkeyManager::getDefaultHotkeyName(int type) {
  // Only devices have a default name; type 2 gives the translated word followed by " 3". Callers
  // take the empty text as "no name to reset or compare".
  if (type < Hotkey::Device1 || type > Hotkey::Device4) return QString();
  return HotkeyTr("moreset_key_switch") + " " + QString::number(type + 1);
}

// Translates the position into a type first, because the default chords are stored by type.
QString HotkeyManager::getHotkeyDefault(int index) {
  if (!InRange(index) || hotkeys_[index] == nullptr) return QString();
  return getDefaultHotkeyValue(hotkeys_[index]->id());
}

// A linear search, since positions shift when types are left out. Null means that the current
// camera does not offer the type.
Hotkey* HotkeyManager::FindType(int type) const {
  for (Hotkey* hotkey : hotkeys_) {
    if (hotkey != nullptr && hotkey->id() == type) return hotkey;
  }
  return nullptr;
}

// ---------------------------------------------------------------- list and names

void HotkeyManager::InitHotkeyGroup() {
  CameraController* c = controller();
  CameraCorv* camera = c != nullptr ? c->camera() : nullptr;
  // Without a camera the supported types are unknown, so the list stays as it was.
  if (camera == nullptr) return;
  AppSettings* settings = AppSettings::Singleton();
  hotkeys_.clear();
  for (int type = 0; type < Hotkey::kTypeCount; ++type) {
    // InitHotkeyNames applies the same two conditions. They must change together, or names and
    // hotkeys would no longer line up by position.
    if (type == Hotkey::Overhead && !camera->isVeyra()) continue;
    if (type >= Hotkey::GimbalUp && type <= Hotkey::GimbalReset && !camera->supportPTZDrag()) continue;
    const QString raw = HotkeyStoredChord(settings, type);
    // A broken chord falls back to the type's default, while a blank one stays empty and is not
    // replaced.
    const QString saved = canonicalHotkey(raw, getDefaultHotkeyValue(type));
    auto* hotkey = new Hotkey(static_cast<Hotkey::Type>(type), saved, this);
    // This also catches valid chords in another spelling: "Control + Alt + 1" is stored again as
    // "Ctrl + Alt + 1", so the settings end up in canonical form.
    if (saved != raw) {
      LLOGW << "Invalid hotkey in settings, reset to fallback. type=" << type << " raw=" << raw.toStdString()
            << " saved=" << saved.toStdString();
      settings->UpdateHotkey(type, saved);
    }
    const bool enabled = settings->HotkeyEnabled(type);
    hotkey->setEnabled(enabled);
    settings->SetHotkeyEnabled(type, enabled);
    hotkeys_.push_back(hotkey);
  }
}

void HotkeyManager::InitHotkeyNames() {
  AppSettings* settings = AppSettings::Singleton();
  hotkey_names_.clear();
  // The first six names, four devices plus tracking and whiteboard, belong to types that no camera
  // leaves out. They can therefore be filled in before the camera is known.
  for (int i = 0; i < 4; ++i) hotkey_names_.append(HotkeyDeviceName(settings, i));
  hotkey_names_.append(HotkeyTr("moreset_key_autotrack"));
  hotkey_names_.append(HotkeyTr("moreset_key_board"));
  CameraController* c = controller();
  CameraCorv* camera = c != nullptr ? c->camera() : nullptr;
  if (camera == nullptr) return;
  for (int type = Hotkey::Overhead; type < Hotkey::kTypeCount; ++type) {
    if (type == Hotkey::Overhead && !camera->isVeyra()) continue;
    if (type >= Hotkey::GimbalUp && type <= Hotkey::GimbalReset && !camera->supportPTZDrag()) continue;
    // PresetPos3 gives the translated preset word plus " 3".
    hotkey_names_.append(HotkeyTr(kHotkeyTypes[type].name_key) + QLatin1String(kHotkeyTypes[type].suffix));
  }
}

// The lists are both rebuilt before any signal goes out, so a listener never sees new hotkeys with
// old names. The monitor then receives the new Hotkey objects.
void HotkeyManager::initHotykey() {
  InitHotkeyGroup();
  InitHotkeyNames();
  emit hotkeyNamesChanged();
  emit hotkeySizeChanged();
  if (monitor_ != nullptr) monitor_->updateMonitor(hotkeys_);
}

// Tells whether a reset would alter anything, with the state left by reloadHotkey as the
// reference: default chord, switched off, default device name. One enabled hotkey is therefore
// enough for true.
bool HotkeyManager::hasHotkeyChanges() const {
  for (size_t i = 0; i < hotkeys_.size(); ++i) {
    const Hotkey* hotkey = hotkeys_[i];
    if (hotkey == nullptr) continue;
    if (!HotkeySameChord(hotkey->key(), getDefaultHotkeyValue(hotkey->id()))) return true;
    if (hotkey->enabled()) return true;
    const QString default_name = getDefaultHotkeyName(hotkey->id());
    // The size check covers a name list shorter than the hotkey list, which setHotkeyNames allows.
    if (!default_name.isEmpty() && static_cast<int>(i) < hotkey_names_.size() && hotkey_names_[i] != default_name) {
      return true;
    }
  }
  return false;
}

void HotkeyManager::setHotkeyEnabled(int index, bool enabled) {
  if (!InRange(index) || hotkeys_[index] == nullptr || hotkeys_[index]->enabled() == enabled) return;
  Hotkey* hotkey = hotkeys_[index];
  hotkey->setEnabled(enabled);
  AppSettings* settings = AppSettings::Singleton();
  settings->SetHotkeyEnabled(hotkey->id(), enabled);
  // The global setting follows the single switches: the first hotkey switched on turns it on, and
  // the last one switched off turns it off.
  bool any = false;
  for (const Hotkey* h : hotkeys_) any = any || (h != nullptr && h->enabled());
  settings->setGlobalHotkeyEnabled(any);
  if (monitor_ != nullptr) {
    // The monitor gets the current list before it starts. During chord recording the start is left
    // out, so the recorded keys are not caught.
    monitor_->updateMonitor(hotkeys_);
    if (!editing_) monitor_->startMonitor();
  }
  emit hotkeyGroupChanged();
}

bool HotkeyManager::hotkeyEnabled(int index) const {
  if (!InRange(index) || hotkeys_[index] == nullptr) return false;
  return hotkeys_[index]->enabled();
}

// Resets to the defaults rather than reading the settings again: each listed hotkey gets its
// default chord and is switched off, in memory and in the settings.
void HotkeyManager::reloadHotkey() {
  AppSettings* settings = AppSettings::Singleton();
  for (size_t i = 0; i < hotkeys_.size(); ++i) {
    Hotkey* hotkey = hotkeys_[i];
    if (hotkey == nullptr) continue;
    const QString chord = getDefaultHotkeyValue(hotkey->id());
    LLOGI << "reload hotkey: " << i << ", type=" << hotkey->id() << ", " << chord.toStdString();
    hotkey->setKey(chord);
    hotkey->setEnabled(false);
    settings->UpdateHotkey(hotkey->id(), chord);
    settings->SetHotkeyEnabled(hotkey->id(), false);
  }
  // Old failures belong to the replaced chords. They are cleared before the monitor is updated, so
  // that failures reported from then on are kept.
  registration_failed_ids_.clear();
  emit hotkeyRegistrationFailedIndicesChanged();
  if (monitor_ != nullptr) {
    monitor_->updateMonitor(hotkeys_);
    if (!editing_) monitor_->startMonitor();
  }
  reloadHotkeyNames();
  emit hotkeyGroupChanged();
}

// Removes the stored device names and puts the defaults into the list. Names of other types are
// untouched, because their default name is empty.
void HotkeyManager::reloadHotkeyNames() {
  AppSettings::Singleton()->RemoveDeviceName();
  for (size_t i = 0; i < hotkeys_.size(); ++i) {
    if (hotkeys_[i] == nullptr) continue;
    const QString name = getDefaultHotkeyName(hotkeys_[i]->id());
    if (!name.isEmpty() && static_cast<int>(i) < hotkey_names_.size()) hotkey_names_[static_cast<int>(i)] = name;
  }
  if (CameraController* c = controller()) {
    // There are only four device names, and fewer cameras need fewer signals: with two cameras,
    // indices 0 and 1 are announced.
    const int count = std::min(4, c->cameraSize());
    for (int i = 0; i < count; ++i) emit c->toUpdateCameraDisplayName(i);
  }
  emit hotkeyNamesChanged();
}

// Position equals type for the four devices, since they come first and are never left out.
bool HotkeyManager::hotkeyNameEditable(int index) const { return index >= 0 && index <= 3; }

bool HotkeyManager::updateHotkeyName(int index, const QString& key) {
  if (index < 0 || index > 3 || index >= hotkey_names_.size()) return false;
  const QString name = key.trimmed();
  if (name.isEmpty() || name == hotkey_names_[index]) return false;
  // The four device names must differ from each other. The comparison respects case, so "Desk" and
  // "desk" can both be used.
  for (int j = 0; j < 4 && j < hotkey_names_.size(); ++j) {
    if (j != index && hotkey_names_[j] == name) {
      LLOGW << "Device name '" << name.toStdString() << "' already exists for device " << (j + 1)
            << ", keeping original name: '" << hotkey_names_[index].toStdString() << "'";
      return false;
    }
  }
  AppSettings::Singleton()->UpdateHotkeyName(index, name);
  hotkey_names_[index] = name;
  emit hotkeyNamesChanged();
  CameraController* c = controller();
  if (c == nullptr) {
    LLOGE << "NULLPTR!!!";
    return false;
  }
  emit c->toUpdateCameraDisplayName(index);
  return true;
}

// ---------------------------------------------------------------- chords

QString HotkeyManager::getConflictHotkeyName(int index, const QString& key) {
  if (!InRange(index)) return QString();
  const QString n = normalizeHotkey(key);
  for (size_t j = 0; j < hotkeys_.size(); ++j) {
    // The hotkey's own entry is skipped, so entering its present chord again is no conflict.
    // Disabled hotkeys do count.
    if (static_cast<int>(j) == index || hotkeys_[j] == nullptr) continue;
    // "Ctrl + Alt + 1" and "Control + Alt + 1" both become "control + option + 1" and therefore
    // conflict.
    if (normalizeHotkey(hotkeys_[j]->key()) != n) continue;
    LLOGW << "hotkeyValid false: index=" << index << " key=\"" << key.toStdString() << "\" normalized=\""
          << n.toStdString() << "\" conflicts with hotkey at pos=" << j << " id=" << hotkeys_[j]->id() << " key=\""
          << hotkeys_[j]->key().toStdString() << "\"";
    return static_cast<int>(j) < hotkey_names_.size() ? hotkey_names_[static_cast<int>(j)] : QString();
  }
  return QString();
}

// Tests for conflicts only. A malformed chord is caught later, by canonicalHotkey in updateHotKey.
bool HotkeyManager::hotkeyValid(int index, const QString& key) { return getConflictHotkeyName(index, key).isEmpty(); }

// Does not look for conflicts, so a caller that wants unique chords has to ask hotkeyValid first.
void HotkeyManager::updateHotKey(int index, const QString& key) {
  if (!InRange(index) || hotkeys_[index] == nullptr) {
    LLOGW << "assert failed!";
    return;
  }
  Hotkey* hotkey = hotkeys_[index];
  // The present chord is the fallback, so malformed input changes nothing, while blank input
  // clears the chord.
  const QString saved = canonicalHotkey(key, hotkey->key());
  LLOGI << "update hotkey: " << index << ", input=" << key.toStdString() << ", saved=" << saved.toStdString();
  hotkey->setKey(saved);
  AppSettings::Singleton()->UpdateHotkey(hotkey->id(), saved);
  if (monitor_ != nullptr && !editing_) {
    registration_failed_ids_.clear();
    monitor_->updateHotkey(index, saved);
  }
  emit hotkeyGroupChanged();
}

void HotkeyManager::setHotkeyEditing(bool editing) {
  if (editing == editing_) return;
  // Set before the monitor check, so that Init sees it even if the monitor is created during
  // recording. It must also be false before EnableGlobalHotKey is called below, which refuses to
  // enable while it is true.
  editing_ = editing;
  if (monitor_ == nullptr) return;
  // While a chord is recorded its keys must reach the editor, not a
  // system-wide registration.
  if (editing) {
    monitor_->EnableGlobalHotKey(false);
  } else {
    EnableGlobalHotKey(AppSettings::Singleton()->enableGlobalHotkey());
  }
}

// ---------------------------------------------------------------- registration

void HotkeyManager::Init() {
  initHotykey();
  if (!hotkeys_.empty() && monitor_ == nullptr) {
    monitor_ = new KMMonitor(hotkeys_);
    monitor_->setParent(this);
    // Made inside the creation branch, so a repeated Init does not connect twice and run each
    // action twice. Direct connections run the handler before the monitor's emit returns.
    connect(monitor_, &KMMonitor::hotkeyTriggered, this, &HotkeyManager::onHotkeyTriggered, Qt::DirectConnection);
    connect(monitor_, &KMMonitor::hotkeyPressAndHovered, this, &HotkeyManager::onHotkeyPressAndHovered,
            Qt::DirectConnection);
    connect(monitor_, &KMMonitor::hotkeyReleased, this, &HotkeyManager::onHotkeyReleased, Qt::DirectConnection);
    connect(
        monitor_, &KMMonitor::hotkeyRegistrationFailed, this,
        [this](int type) {
          // Stores the type rather than the position, because positions can change when the list
          // is rebuilt.
          registration_failed_ids_.insert(type);
          emit hotkeyRegistrationFailedIndicesChanged();
        },
        Qt::DirectConnection);
    connect(AppSettings::Singleton(), &AppSettings::applicationStateChanged, this, [this] {
      // With global hotkeys on, the keys work whether or not the application is active, so its
      // state matters only when they are off.
      if (!AppSettings::Singleton()->enableGlobalHotkey() && monitor_ != nullptr) {
        monitor_->changeMonitorWorkingState(hotkeys_);
      }
    });
  }
  if (monitor_ != nullptr) {
    monitor_->updateMonitor(hotkeys_);
    // Cleared before the start, so that failures reported while starting remain in the set.
    registration_failed_ids_.clear();
    // While a chord is being recorded the registration waits for its end.
    if (!editing_) monitor_->startMonitor();
  }
}

void HotkeyManager::EnableGlobalHotKey(bool enabled) {
  if (monitor_ == nullptr) return;
  if (enabled) registration_failed_ids_.clear();
  // Only enabling is held back during recording; switching off always goes through. The end of
  // recording calls this again with the stored setting.
  if (editing_ && enabled) return;
  monitor_->EnableGlobalHotKey(enabled);
}

bool HotkeyManager::isHotkeyRegistrationFailed(int index) const {
  if (!InRange(index) || hotkeys_[index] == nullptr) return false;
  return registration_failed_ids_.contains(hotkeys_[index]->id());
}

}  // namespace Rureva
