#pragma once

// System-wide hot keys: handlers for pressed and released hot keys and the
// registration of key chords with the window system. Key codes are the
// published virtual key codes of the keyboard (kVK_ values) and modifiers
// the Carbon modifier masks, so that callers describe a chord the same way
// on every platform; each backend turns them into what its window system
// grabs.
//
// Backends, chosen when the registrar is first asked for:
// - X11 (the Qt platform is "xcb"): passive key grabs on the root window
//   through Qt's xcb connection, each chord grabbed with and without
//   NumLock and CapsLock; a chord that another client holds is refused with
//   eventHotKeyExistsErr. Key events come back through a native event
//   filter.
// - Everywhere else (Wayland, offscreen): an in-memory registrar fed by the
//   application's own key events, so hotkeys work only while the
//   application is active (logged once).
// Tests install the in-memory registrar and press chords on it.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace carbon {

using OSStatus = int32_t;
constexpr OSStatus noErr = 0;
constexpr OSStatus paramErr = -50;
constexpr OSStatus eventHotKeyExistsErr = -9878;
constexpr OSStatus eventHotKeyInvalidErr = -9879;
constexpr OSStatus eventNotHandledErr = -9874;

// Modifier masks.
constexpr uint32_t cmdKey = 256;
constexpr uint32_t shiftKey = 512;
constexpr uint32_t optionKey = 2048;
constexpr uint32_t controlKey = 4096;

// Event kinds of the keyboard class that a handler is installed for.
constexpr uint32_t kEventHotKeyPressed = 5;
constexpr uint32_t kEventHotKeyReleased = 6;

// Virtual key codes the registrar knows.
namespace vk {
constexpr uint32_t kANSI_A = 0, kANSI_S = 1, kANSI_D = 2, kANSI_F = 3, kANSI_H = 4, kANSI_G = 5, kANSI_Z = 6,
                   kANSI_X = 7, kANSI_C = 8, kANSI_V = 9, kANSI_B = 11, kANSI_Q = 12, kANSI_W = 13,
                   kANSI_E = 14, kANSI_R = 15, kANSI_Y = 16, kANSI_T = 17, kANSI_1 = 18, kANSI_2 = 19,
                   kANSI_3 = 20, kANSI_4 = 21, kANSI_6 = 22, kANSI_5 = 23, kANSI_Equal = 24, kANSI_9 = 25,
                   kANSI_7 = 26, kANSI_Minus = 27, kANSI_8 = 28, kANSI_0 = 29, kANSI_O = 31, kANSI_U = 32,
                   kANSI_I = 34, kANSI_P = 35, kANSI_L = 37, kANSI_J = 38, kANSI_K = 40, kANSI_N = 45,
                   kANSI_M = 46, kEscape = 53, kANSI_KeypadPlus = 69, kANSI_KeypadMinus = 78,
                   kANSI_Keypad0 = 82, kANSI_Keypad1 = 83, kANSI_Keypad2 = 84, kANSI_Keypad3 = 85,
                   kANSI_Keypad4 = 86, kANSI_Keypad5 = 87, kANSI_Keypad6 = 88, kANSI_Keypad7 = 89,
                   kANSI_Keypad8 = 91, kANSI_Keypad9 = 92, kLeftArrow = 123, kRightArrow = 124,
                   kDownArrow = 125, kUpArrow = 126;
}  // namespace vk

struct EventHotKeyID {
  uint32_t signature = 0;
  uint32_t id = 0;
};

// Opaque handles; 0 is none.
using EventHotKeyRef = uint64_t;
using EventHandlerRef = uint64_t;

// Called with the id of the hot key that was pressed or released; returns
// a status like a Carbon handler (ignored by the registrar).
using EventHotKeyHandler = std::function<OSStatus(const EventHotKeyID& id)>;

class HotKeyRegistrar {
 public:
  virtual ~HotKeyRegistrar();

  OSStatus InstallEventHandler(uint32_t event_kind, EventHotKeyHandler handler, EventHandlerRef* out_ref);
  OSStatus RemoveEventHandler(EventHandlerRef ref);
  // noErr and a handle; eventHotKeyExistsErr when the chord is held by
  // another client or already registered here; eventHotKeyInvalidErr when
  // the key has no key on this keyboard; paramErr for other failures.
  OSStatus RegisterEventHotKey(uint32_t key_code, uint32_t modifiers, EventHotKeyID id, EventHotKeyRef* out_ref);
  OSStatus UnregisterEventHotKey(EventHotKeyRef ref);

  // Number of chords registered now.
  size_t RegisteredCount() const { return hot_keys_.size(); }
  size_t HandlerCount() const { return handlers_.size(); }
  // Whether hot keys reach the application while another one has the focus.
  virtual bool SystemWide() const = 0;

 protected:
  // The backend's part of a registration: grab or release the chord.
  virtual OSStatus Grab(uint32_t key_code, uint32_t modifiers) = 0;
  virtual void Ungrab(uint32_t key_code, uint32_t modifiers) = 0;
  // A backend reports the press or release of a registered chord; false
  // when the chord is not registered.
  bool Dispatch(uint32_t key_code, uint32_t modifiers, bool pressed);
  // The chord whose key is down, so that its release is reported even when
  // the modifiers were let go first.
  bool DispatchRelease(uint32_t key_code);

 private:
  struct HotKey {
    uint32_t key_code = 0;
    uint32_t modifiers = 0;
    EventHotKeyID id;
  };
  struct Handler {
    uint32_t kind = 0;
    EventHotKeyHandler handler;
  };
  uint64_t next_ref_ = 1;
  std::map<EventHotKeyRef, HotKey> hot_keys_;
  std::map<EventHandlerRef, Handler> handlers_;
  std::map<uint32_t, EventHotKeyID> down_;  // key code -> id of the pressed chord
};

// The deterministic backend: registrations in memory, chords "held by
// other clients" set by the test, presses injected by the test.
class MemoryHotKeyRegistrar : public HotKeyRegistrar {
 public:
  bool SystemWide() const override { return system_wide_; }
  void SetSystemWide(bool on) { system_wide_ = on; }
  void HoldByOtherClient(uint32_t key_code, uint32_t modifiers) { held_by_others_.insert({key_code, modifiers}); }
  bool Grabbed(uint32_t key_code, uint32_t modifiers) const { return grabbed_.count({key_code, modifiers}) > 0; }
  // True when the chord was registered and reported.
  bool Press(uint32_t key_code, uint32_t modifiers) { return Dispatch(key_code, modifiers, true); }
  bool Release(uint32_t key_code) { return DispatchRelease(key_code); }

 protected:
  OSStatus Grab(uint32_t key_code, uint32_t modifiers) override;
  void Ungrab(uint32_t key_code, uint32_t modifiers) override;

 private:
  bool system_wide_ = true;
  std::set<std::pair<uint32_t, uint32_t>> held_by_others_;
  std::set<std::pair<uint32_t, uint32_t>> grabbed_;
};

// The application's registrar (the target of handlers and registrations),
// made on first use for the running Qt platform. Needs a QGuiApplication.
HotKeyRegistrar* GetApplicationEventTarget();
// Replaces the application's registrar (tests); null drops it, and the next
// GetApplicationEventTarget makes one for the platform again.
void SetApplicationEventTarget(std::unique_ptr<HotKeyRegistrar> registrar);

}  // namespace carbon
