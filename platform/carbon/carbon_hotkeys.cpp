/*
 * Keeps the registered chords and installed handlers, and turns a backend's key reports into
 * handler calls. A registration must pass the backend's Grab before it is recorded. A press is
 * matched on key and modifiers and leaves its id in down_, from which the later release is
 * answered by key code alone. The application's registrar is made on first request: X11 grabs if
 * they can be had, otherwise an event filter that feeds an in-memory registrar.
 */
#include "carbon_hotkeys.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>

#include "llog/llog.h"
#include "xcb_hotkeys.h"

namespace carbon {

HotKeyRegistrar::~HotKeyRegistrar() = default;

// Handler and hot key handles come from the same counter, so within one registrar a number never
// names both.
OSStatus HotKeyRegistrar::InstallEventHandler(uint32_t event_kind, EventHotKeyHandler handler,
                                              EventHandlerRef* out_ref) {
  if (!handler || (event_kind != kEventHotKeyPressed && event_kind != kEventHotKeyReleased)) return paramErr;
  const EventHandlerRef ref = next_ref_++;
  handlers_[ref] = Handler{event_kind, std::move(handler)};
  if (out_ref != nullptr) *out_ref = ref;
  return noErr;
}

OSStatus HotKeyRegistrar::RemoveEventHandler(EventHandlerRef ref) {
  return handlers_.erase(ref) > 0 ? noErr : paramErr;
}

OSStatus HotKeyRegistrar::RegisterEventHotKey(uint32_t key_code, uint32_t modifiers, EventHotKeyID id,
                                              EventHotKeyRef* out_ref) {
  // Cleared before any check, so a refused registration leaves the caller with 0, the value for no
  // handle.
  if (out_ref != nullptr) *out_ref = 0;
  // Checked here because a backend may accept the same chord twice: the in-memory one keeps a set,
  // and removing one of two equal registrations would free the chord for both.
  for (const auto& entry : hot_keys_) {
    if (entry.second.key_code == key_code && entry.second.modifiers == modifiers) return eventHotKeyExistsErr;
  }
  // Recorded only after the backend agreed, so a refusal leaves nothing in hot_keys_ to undo.
  const OSStatus status = Grab(key_code, modifiers);
  if (status != noErr) return status;
  const EventHotKeyRef ref = next_ref_++;
  hot_keys_[ref] = HotKey{key_code, modifiers, id};
  if (out_ref != nullptr) *out_ref = ref;
  return noErr;
}

OSStatus HotKeyRegistrar::UnregisterEventHotKey(EventHotKeyRef ref) {
  auto it = hot_keys_.find(ref);
  if (it == hot_keys_.end()) return paramErr;
  Ungrab(it->second.key_code, it->second.modifiers);
  // Forgets a press still held on this key, so its release is not reported for a chord that is
  // gone. This reads through the iterator and so has to come before the erase below.
  down_.erase(it->second.key_code);
  hot_keys_.erase(it);
  return noErr;
}

// Modifiers must be equal, not merely included: option+shift does not match a chord on option. A
// release ignores them. True means the chord is registered, even if no handler is installed.
bool HotKeyRegistrar::Dispatch(uint32_t key_code, uint32_t modifiers, bool pressed) {
  if (!pressed) return DispatchRelease(key_code);
  const HotKey* match = nullptr;
  for (const auto& entry : hot_keys_) {
    if (entry.second.key_code == key_code && entry.second.modifiers == modifiers) match = &entry.second;
  }
  if (match == nullptr) return false;
  // Copied because a handler may unregister this very hot key, which would leave match dangling.
  const EventHotKeyID id = match->id;
  // Stored before the handlers run, so that one which unregisters the chord also clears this
  // entry.
  down_[key_code] = id;
  // A handler may register or remove handlers; call a copy.
  std::vector<EventHotKeyHandler> calls;
  // The map is ordered by handle and handles only count up, so handlers run in the order they were
  // installed.
  for (const auto& entry : handlers_) {
    if (entry.second.kind == kEventHotKeyPressed) calls.push_back(entry.second.handler);
  }
  for (const auto& call : calls) call(id);
  return true;
}

// With option+Up pressed and option let go first, the release of Up still finds its id under key
// code 126.
bool HotKeyRegistrar::DispatchRelease(uint32_t key_code) {
  auto it = down_.find(key_code);
  if (it == down_.end()) return false;
  const EventHotKeyID id = it->second;
  // Removed before the calls, so a second release of the same key returns false and handlers are
  // free to change down_.
  down_.erase(it);
  std::vector<EventHotKeyHandler> calls;
  for (const auto& entry : handlers_) {
    if (entry.second.kind == kEventHotKeyReleased) calls.push_back(entry.second.handler);
  }
  for (const auto& call : calls) call(id);
  return true;
}

OSStatus MemoryHotKeyRegistrar::Grab(uint32_t key_code, uint32_t modifiers) {
  if (held_by_others_.count({key_code, modifiers}) > 0) return eventHotKeyExistsErr;
  grabbed_.insert({key_code, modifiers});
  return noErr;
}

void MemoryHotKeyRegistrar::Ungrab(uint32_t key_code, uint32_t modifiers) { grabbed_.erase({key_code, modifiers}); }

namespace {

// The virtual key code of a Qt key event, or -1 for keys no chord uses.
int CarbonKeyCodeOfQtKey(int key, bool keypad) {
  // Indexed by distance from Qt::Key_A. A table is needed because virtual key codes do not follow
  // the alphabet: A is 0, B is 11, C is 8.
  static const uint32_t kLetters[26] = {
      vk::kANSI_A, vk::kANSI_B, vk::kANSI_C, vk::kANSI_D, vk::kANSI_E, vk::kANSI_F, vk::kANSI_G,
      vk::kANSI_H, vk::kANSI_I, vk::kANSI_J, vk::kANSI_K, vk::kANSI_L, vk::kANSI_M, vk::kANSI_N,
      vk::kANSI_O, vk::kANSI_P, vk::kANSI_Q, vk::kANSI_R, vk::kANSI_S, vk::kANSI_T, vk::kANSI_U,
      vk::kANSI_V, vk::kANSI_W, vk::kANSI_X, vk::kANSI_Y, vk::kANSI_Z};
  static const uint32_t kDigits[10] = {vk::kANSI_0, vk::kANSI_1, vk::kANSI_2, vk::kANSI_3, vk::kANSI_4,
                                       vk::kANSI_5, vk::kANSI_6, vk::kANSI_7, vk::kANSI_8, vk::kANSI_9};
  static const uint32_t kKeypadDigits[10] = {vk::kANSI_Keypad0, vk::kANSI_Keypad1, vk::kANSI_Keypad2,
                                             vk::kANSI_Keypad3, vk::kANSI_Keypad4, vk::kANSI_Keypad5,
                                             vk::kANSI_Keypad6, vk::kANSI_Keypad7, vk::kANSI_Keypad8,
                                             vk::kANSI_Keypad9};
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<int>(kLetters[key - Qt::Key_A]);
  // Qt gives both digit rows the same key value, and only the keypad flag separates them: 1 is
  // code 18 on the main row and 83 on the keypad.
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    return static_cast<int>(keypad ? kKeypadDigits[key - Qt::Key_0] : kDigits[key - Qt::Key_0]);
  }
  switch (key) {
    // Where plus is the shifted equal key, Qt may report either value for the same key, so both
    // map to one code.
    case Qt::Key_Plus:
    case Qt::Key_Equal: return static_cast<int>(keypad ? vk::kANSI_KeypadPlus : vk::kANSI_Equal);
    case Qt::Key_Minus: return static_cast<int>(keypad ? vk::kANSI_KeypadMinus : vk::kANSI_Minus);
    case Qt::Key_Left: return vk::kLeftArrow;
    case Qt::Key_Right: return vk::kRightArrow;
    case Qt::Key_Up: return vk::kUpArrow;
    case Qt::Key_Down: return vk::kDownArrow;
    case Qt::Key_Escape: return vk::kEscape;
    default: return -1;
  }
}

// Where the window system offers no system-wide grab, the chords are
// matched against the application's own key events: they work while the
// application is active.
class ActiveApplicationRegistrar : public MemoryHotKeyRegistrar, public QObject {
 public:
  // A filter on the application object sees the events of the objects in its thread, so no window
  // has to be known here.
  ActiveApplicationRegistrar() {
    SetSystemWide(false);
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->installEventFilter(this);
  }
  // The registrar slot is never destroyed, so the application object may already be gone by now.
  ~ActiveApplicationRegistrar() override {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    // Each key event reaches the application object and then the window;
    // one of them is enough.
    if (!watched->isWindowType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Repeats are passed on unreported, so holding a key down gives one press and one release.
    if (key->isAutoRepeat()) return false;
    const int code = CarbonKeyCodeOfQtKey(key->key(), key->modifiers().testFlag(Qt::KeypadModifier));
    if (code < 0) return false;
    // Handled before the modifiers are read, since a release is matched by key code alone.
    if (event->type() == QEvent::KeyRelease) return Release(static_cast<uint32_t>(code));
    uint32_t mods = 0;
    if (key->modifiers().testFlag(Qt::ControlModifier)) mods |= controlKey;
    if (key->modifiers().testFlag(Qt::ShiftModifier)) mods |= shiftKey;
    if (key->modifiers().testFlag(Qt::AltModifier)) mods |= optionKey;
    if (key->modifiers().testFlag(Qt::MetaModifier)) mods |= cmdKey;
    // True stops the event here, so a registered chord does not also reach the window; other keys
    // pass through.
    return Press(static_cast<uint32_t>(code), mods);
  }
};

// Never destroyed: the hotkey owners that unregister at process exit may
// be destroyed after every other static object.
std::unique_ptr<HotKeyRegistrar>& ApplicationRegistrarSlot() {
  static auto* registrar = new std::unique_ptr<HotKeyRegistrar>();
  return *registrar;
}

std::unique_ptr<HotKeyRegistrar> MakePlatformRegistrar() {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("xcb")) {
    // A null result falls through to the warning and the in-application registrar, so the caller
    // always gets one.
    if (auto x11 = MakeXcbHotKeyRegistrar()) {
      LLOGI << "global hotkeys: X11 key grabs";
      return x11;
    }
  }
  LLOGW << "global hotkeys: the platform \"" << platform.toStdString()
        << "\" offers no system-wide key grabs; hotkeys work only while the application is active";
  return std::make_unique<ActiveApplicationRegistrar>();
}

}  // namespace

// The slot keeps ownership; the pointer holds until SetApplicationEventTarget replaces the
// registrar.
HotKeyRegistrar* GetApplicationEventTarget() {
  std::unique_ptr<HotKeyRegistrar>& slot = ApplicationRegistrarSlot();
  if (!slot) slot = MakePlatformRegistrar();
  return slot.get();
}

// The previous registrar is destroyed here with its registrations, and handles it gave out mean
// nothing to its successor.
void SetApplicationEventTarget(std::unique_ptr<HotKeyRegistrar> registrar) {
  ApplicationRegistrarSlot() = std::move(registrar);
}

}  // namespace carbon
