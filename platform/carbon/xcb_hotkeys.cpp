/*
 * Claims key chords from the X server and turns the key events that Qt receives back into hot key
 * dispatches. Grabbing goes from a Carbon key code through a keysym to a hardware keycode, and the
 * event filter walks the same path backwards. Both directions read one keyboard table, fetched at
 * construction and again when the server announces a new mapping. The connection is borrowed from
 * Qt and becomes null once the application object is gone, after which grabs fail and events are
 * ignored.
 */
#include "xcb_hotkeys.h"

#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "llog/llog.h"

namespace carbon {

namespace {

// X11 key symbols of the virtual key codes that chords use.
uint32_t XcbKeysymOfCarbonKey(uint32_t key_code) {
  struct Entry {
    uint32_t key_code;
    uint32_t keysym;
  };
  // Letters are listed by their lower-case symbol, so the Shift of a chord lives only in the
  // modifier mask. A key that is not listed cannot be grabbed.
  static const Entry kTable[] = {
      {vk::kANSI_A, 'a'}, {vk::kANSI_B, 'b'}, {vk::kANSI_C, 'c'}, {vk::kANSI_D, 'd'}, {vk::kANSI_E, 'e'},
      {vk::kANSI_F, 'f'}, {vk::kANSI_G, 'g'}, {vk::kANSI_H, 'h'}, {vk::kANSI_I, 'i'}, {vk::kANSI_J, 'j'},
      {vk::kANSI_K, 'k'}, {vk::kANSI_L, 'l'}, {vk::kANSI_M, 'm'}, {vk::kANSI_N, 'n'}, {vk::kANSI_O, 'o'},
      {vk::kANSI_P, 'p'}, {vk::kANSI_Q, 'q'}, {vk::kANSI_R, 'r'}, {vk::kANSI_S, 's'}, {vk::kANSI_T, 't'},
      {vk::kANSI_U, 'u'}, {vk::kANSI_V, 'v'}, {vk::kANSI_W, 'w'}, {vk::kANSI_X, 'x'}, {vk::kANSI_Y, 'y'},
      {vk::kANSI_Z, 'z'}, {vk::kANSI_0, '0'}, {vk::kANSI_1, '1'}, {vk::kANSI_2, '2'}, {vk::kANSI_3, '3'},
      {vk::kANSI_4, '4'}, {vk::kANSI_5, '5'}, {vk::kANSI_6, '6'}, {vk::kANSI_7, '7'}, {vk::kANSI_8, '8'},
      {vk::kANSI_9, '9'}, {vk::kANSI_Equal, '='}, {vk::kANSI_Minus, '-'},
      {vk::kANSI_Keypad0, 0xffb0}, {vk::kANSI_Keypad1, 0xffb1}, {vk::kANSI_Keypad2, 0xffb2},
      {vk::kANSI_Keypad3, 0xffb3}, {vk::kANSI_Keypad4, 0xffb4}, {vk::kANSI_Keypad5, 0xffb5},
      {vk::kANSI_Keypad6, 0xffb6}, {vk::kANSI_Keypad7, 0xffb7}, {vk::kANSI_Keypad8, 0xffb8},
      {vk::kANSI_Keypad9, 0xffb9}, {vk::kANSI_KeypadPlus, 0xffab}, {vk::kANSI_KeypadMinus, 0xffad},
      {vk::kLeftArrow, 0xff51}, {vk::kUpArrow, 0xff52}, {vk::kRightArrow, 0xff53}, {vk::kDownArrow, 0xff54},
      {vk::kEscape, 0xff1b}};
  for (const Entry& e : kTable) {
    if (e.key_code == key_code) return e.keysym;
  }
  // Zero is X's NoSymbol; KeycodeOf turns it into "no such key".
  return 0;
}

constexpr uint32_t kXcbNumLockKeysym = 0xff7f;
// The modifier bits that a chord may contain. Events also carry lock and mouse button bits:
// Ctrl+Shift with Caps Lock on and NumLock on Mod2 arrives as 0x17, and this mask reduces it to
// 0x05, Ctrl+Shift alone.
constexpr uint16_t kXcbChordMask =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Has to stay the mirror of CarbonModifiersOfXcb: a pair changed on one side only would grab one
// chord and dispatch another.
uint16_t XcbModifiersOfCarbon(uint32_t modifiers) {
  uint16_t mask = 0;
  if (modifiers & controlKey) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & shiftKey) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & optionKey) mask |= XCB_MOD_MASK_1;
  if (modifiers & cmdKey) mask |= XCB_MOD_MASK_4;
  return mask;
}

uint32_t CarbonModifiersOfXcb(uint16_t state) {
  uint32_t modifiers = 0;
  if (state & XCB_MOD_MASK_CONTROL) modifiers |= controlKey;
  if (state & XCB_MOD_MASK_SHIFT) modifiers |= shiftKey;
  if (state & XCB_MOD_MASK_1) modifiers |= optionKey;
  if (state & XCB_MOD_MASK_4) modifiers |= cmdKey;
  return modifiers;
}

class XcbHotKeyRegistrar : public HotKeyRegistrar, public QAbstractNativeEventFilter {
 public:
  XcbHotKeyRegistrar(xcb_connection_t* connection, QGuiApplication* app) : connection_(connection), app_(app) {
    // The root window of the first screen. A key grab on the root takes effect whichever window
    // below it has the focus.
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    LoadKeyboard();
    app->installNativeEventFilter(this);
    // Qt closes its connection with the application object; nothing may be
    // sent on it after that.
    app_gone_ = QObject::connect(app, &QObject::destroyed, [this] { connection_ = nullptr; });
  }
  ~XcbHotKeyRegistrar() override {
    // The lambda captures this object, so it is cut off before the object goes. app_ reads null if
    // the application was destroyed first, and then there is no filter to remove.
    QObject::disconnect(app_gone_);
    if (app_) app_->removeNativeEventFilter(this);
  }

  bool SystemWide() const override { return true; }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || connection_ == nullptr) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events made with SendEvent; the lower seven bits are the event type.
    const uint8_t kind = event->response_type & 0x7f;
    if (kind == XCB_MAPPING_NOTIFY) {
      // Keycodes may now carry other symbols, so the table is read anew. Returning false lets Qt
      // handle the same notification.
      LoadKeyboard();
      return false;
    }
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    const uint32_t key_code = CarbonKeyOf(key->detail);
    if (key_code == kNoKey) return false;
    // A release is matched by its key alone, because the modifiers may have been let go first and
    // then be missing from the event's state.
    if (kind == XCB_KEY_RELEASE) return DispatchRelease(key_code);
    return Dispatch(key_code, CarbonModifiersOfXcb(key->state & kXcbChordMask), true);
  }

 protected:
  // X matches a grab against the exact modifier state, so the chord is grabbed once for each
  // combination of Caps Lock and NumLock. Otherwise it would stop working as soon as a lock is on.
  OSStatus Grab(uint32_t key_code, uint32_t modifiers) override {
    if (connection_ == nullptr) return paramErr;
    const xcb_keycode_t keycode = KeycodeOf(key_code);
    if (keycode == 0) return eventHotKeyInvalidErr;
    const uint16_t mask = XcbModifiersOfCarbon(modifiers);
    std::array<uint16_t, 4> grabbed{};
    size_t grabbed_count = 0;
    OSStatus status = noErr;
    for (uint16_t extra : LockVariants()) {
      xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, mask | extra, keycode,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      // Waits for the server's verdict on this one grab. XCB_ACCESS means that another client
      // already holds the combination. The error is allocated by xcb and has to be freed here.
      if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        status = error->error_code == XCB_ACCESS ? eventHotKeyExistsErr : paramErr;
        std::free(error);
        break;
      }
      grabbed[grabbed_count++] = extra;
    }
    if (status != noErr) {
      // A chord is ours in every lock state or not at all.
      for (size_t i = 0; i < grabbed_count; ++i) xcb_ungrab_key(connection_, keycode, root_, mask | grabbed[i]);
      // Ungrab requests are only queued by xcb and would otherwise wait for later traffic.
      xcb_flush(connection_);
    }
    return status;
  }

  void Ungrab(uint32_t key_code, uint32_t modifiers) override {
    if (connection_ == nullptr) return;
    const xcb_keycode_t keycode = KeycodeOf(key_code);
    if (keycode == 0) return;
    const uint16_t mask = XcbModifiersOfCarbon(modifiers);
    for (uint16_t extra : LockVariants()) xcb_ungrab_key(connection_, keycode, root_, mask | extra);
    xcb_flush(connection_);
  }

 private:
  // Lies outside the key codes 0 to 127 that CarbonKeyOf tries; 0 could not serve, being the
  // Carbon code of the A key.
  static constexpr uint32_t kNoKey = 0xffffffffu;

  // Without NumLock on the keyboard its variants repeat the first two,
  // which X takes as the same grab again.
  std::array<uint16_t, 4> LockVariants() const {
    // With NumLock on Mod2 (0x10) these are 0, 0x02, 0x10 and 0x12; without NumLock they are 0,
    // 0x02, 0 and 0x02.
    return {0, XCB_MOD_MASK_LOCK, num_lock_mask_, static_cast<uint16_t>(num_lock_mask_ | XCB_MOD_MASK_LOCK)};
  }

  // The keyboard map: which key code carries which symbols, and which
  // modifier bit NumLock sets.
  void LoadKeyboard() {
    // Emptied before the request, so that a failed reload leaves no symbols: lookups then return 0
    // and Grab reports an invalid hot key.
    keysyms_.clear();
    num_lock_mask_ = 0;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    min_keycode_ = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<uint8_t>(count)),
        nullptr);
    if (mapping == nullptr) {
      LLOGW << "global hotkeys: the X server gave no keyboard map";
      return;
    }
    per_code_ = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping));
    std::free(mapping);
    // Searches the table just filled, so it has to come after the assignment to keysyms_.
    const xcb_keycode_t num_lock = KeycodeOfKeysym(kXcbNumLockKeysym);
    xcb_get_modifier_mapping_reply_t* mods =
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
    if (mods == nullptr || num_lock == 0) {
      // Freeing null does nothing, so this serves both the missing reply and the missing NumLock
      // key.
      std::free(mods);
      return;
    }
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods);
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < mods->keycodes_per_modifier; ++i) {
        // The reply is eight rows, one per modifier bit, of keycodes_per_modifier entries. NumLock
        // found in row 4 gives 1 << 4, which is Mod2.
        if (codes[modifier * mods->keycodes_per_modifier + i] == num_lock) {
          num_lock_mask_ = static_cast<uint16_t>(1u << modifier);
        }
      }
    }
    std::free(mods);
  }

  xcb_keycode_t KeycodeOfKeysym(uint32_t keysym) const {
    if (per_code_ == 0) return 0;
    for (size_t i = 0; i < keysyms_.size(); ++i) {
      // The table holds per_code_ symbols for each keycode in turn. With a lowest keycode of 8 and
      // 7 symbols per code, index 213 gives 8 + 213 / 7 = 38. The first match wins when several
      // keys carry the symbol.
      if (keysyms_[i] == keysym) return static_cast<xcb_keycode_t>(min_keycode_ + i / per_code_);
    }
    return 0;
  }

  xcb_keycode_t KeycodeOf(uint32_t key_code) const {
    const uint32_t keysym = XcbKeysymOfCarbonKey(key_code);
    return keysym == 0 ? 0 : KeycodeOfKeysym(keysym);
  }

  // Inverse of KeycodeOf, found by trying the key codes in turn, so both directions agree on the
  // key even when a symbol occurs twice.
  uint32_t CarbonKeyOf(xcb_keycode_t keycode) const {
    for (uint32_t key_code = 0; key_code < 128; ++key_code) {
      if (XcbKeysymOfCarbonKey(key_code) != 0 && KeycodeOf(key_code) == keycode) return key_code;
    }
    return kNoKey;
  }

  // Owned by Qt and never closed here.
  xcb_connection_t* connection_;
  QPointer<QGuiApplication> app_;
  QMetaObject::Connection app_gone_;
  xcb_window_t root_ = 0;
  std::vector<xcb_keysym_t> keysyms_;
  int per_code_ = 0;
  int min_keycode_ = 0;
  uint16_t num_lock_mask_ = 0;
};

}  // namespace

std::unique_ptr<HotKeyRegistrar> MakeXcbHotKeyRegistrar() {
  // The cast gives null when there is no application object or it has no GUI, and the native
  // interface is null on platforms other than X11, such as Wayland.
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
  return std::make_unique<XcbHotKeyRegistrar>(x11->connection(), app);
}

}  // namespace carbon
