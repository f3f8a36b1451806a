/*
 * Turns the chord texts of a hotkey list into system-wide key registrations and turns the system's
 * callbacks into Qt signals that carry the hotkey type. Starting a monitor attaches a pressed and
 * a released handler, then registers a key code and modifier mask for each chord that has a key
 * code. The type travels as the registration's id, so a callback needs no lookup in the list.
 * Registrations and handler handles sit in process-wide tables, while the list and the repeat
 * timer belong to the monitor. The global hotkey setting is checked on start and on a chord
 * update.
 */
#include "modules/hotkey/km_monitor.h"

#include <QtCore/QMap>
#include <QtCore/QTimer>
#include <QtCore/QVariant>

#include <mutex>

#include "carbon_hotkeys.h"
#include "llog/llog.h"
#include "modules/hotkey/hotkey.h"
#include "settings/app_settings.h"

namespace Rureva {

namespace {

// The process's registrations: hotkey type -> its system handles (a digit,
// plus and minus hold two: keypad key and main key). These tables are never
// destroyed: the manager that releases them may go at process exit, after
// the other static objects.
QMap<int, QList<carbon::EventHotKeyRef>>& MonitorRegistrations() {
  static auto* table = new QMap<int, QList<carbon::EventHotKeyRef>>();
  return *table;
}

// A handle of 0 means that the handler is not attached; the destructor and stopMonitor rely on
// this.
struct MonitorHandlers {
  carbon::EventHandlerRef pressed = 0;
  carbon::EventHandlerRef released = 0;
};

MonitorHandlers& MonitorAttachedHandlers() {
  static auto* handlers = new MonitorHandlers();
  return *handlers;
}

std::mutex& MonitorUpdateMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

void MonitorUnregisterAll() {
  carbon::HotKeyRegistrar* target = carbon::GetApplicationEventTarget();
  QMap<int, QList<carbon::EventHotKeyRef>>& table = MonitorRegistrations();
  for (const QList<carbon::EventHotKeyRef>& refs : table) {
    for (carbon::EventHotKeyRef ref : refs) target->UnregisterEventHotKey(ref);
  }
  // Without the clear, the next call would release the same handles a second time.
  table.clear();
}

}  // namespace

KMMonitor::KMMonitor(const std::vector<Hotkey*>& hotkeys) : hotkeys_(hotkeys) {}

// The installed handlers capture this, so they must be gone before the object is. The repeat timer
// is a child and still exists here: QObject deletes children only in its own destructor, which
// runs later.
KMMonitor::~KMMonitor() {
  // A monitor never leaves handlers that point at it.
  MonitorHandlers& handlers = MonitorAttachedHandlers();
  if (handlers.pressed != 0 || handlers.released != 0) stopMonitor();
}

// The pointers are copied but not owned. The hotkeys must stay alive as long as they are in the
// list, because RegisterHotkeys reads id and chord through them.
void KMMonitor::updateMonitor(const std::vector<Hotkey*>& hotkeys) { hotkeys_ = hotkeys; }

void KMMonitor::changeMonitorWorkingState(const std::vector<Rureva::Hotkey*>& hotkeys) { hotkeys_ = hotkeys; }

void KMMonitor::startMonitor() {
  // Stopping comes before the setting is checked, so a start with global hotkeys off still
  // releases everything. It also empties the handler handles, which the installs below would
  // otherwise overwrite, leaving the old handlers attached with no way to remove them.
  stopMonitor();
  if (!AppSettings::Singleton()->enableGlobalHotkey()) return;
  carbon::HotKeyRegistrar* target = carbon::GetApplicationEventTarget();
  MonitorHandlers& handlers = MonitorAttachedHandlers();
  target->InstallEventHandler(
      carbon::kEventHotKeyPressed,
      [this](const carbon::EventHotKeyID& id) {
        LLOGI << "Hotkey pressed (system callback): id=" << id.id;
        onKeyPressed(QString::number(id.id));
        return carbon::noErr;
      },
      &handlers.pressed);
  target->InstallEventHandler(
      carbon::kEventHotKeyReleased,
      [this](const carbon::EventHotKeyID& id) {
        onKeyReleased(QString::number(id.id));
        return carbon::noErr;
      },
      &handlers.released);
  RegisterHotkeys();
}

void KMMonitor::stopMonitor(const std::vector<Hotkey*>& /*hotkeys*/) {
  MonitorUnregisterAll();
  carbon::HotKeyRegistrar* target = carbon::GetApplicationEventTarget();
  MonitorHandlers& handlers = MonitorAttachedHandlers();
  if (handlers.pressed != 0) target->RemoveEventHandler(handlers.pressed);
  if (handlers.released != 0) target->RemoveEventHandler(handlers.released);
  handlers = MonitorHandlers();
  // With the released handler gone, no release can end a held zoom chord, so the repeat has to end
  // here.
  if (repeat_timer_ != nullptr) repeat_timer_->stop();
}

void KMMonitor::EnableGlobalHotKey(bool enable) {
  if (enable) {
    startMonitor();
  } else {
    stopMonitor();
  }
}

// "Ctrl + Alt + 1" gives controlKey | optionKey, 4096 + 2048 = 6144. A modifier named twice or by
// two of its words sets the same bit once.
uint32_t KMMonitor::ModifierMaskOf(const QString& chord) {
  uint32_t mask = 0;
  if (chord.contains("control", Qt::CaseInsensitive) || chord.contains("ctrl", Qt::CaseInsensitive)) {
    mask |= carbon::controlKey;
  }
  if (chord.contains("shift", Qt::CaseInsensitive)) mask |= carbon::shiftKey;
  if (chord.contains("option", Qt::CaseInsensitive) || chord.contains("alt", Qt::CaseInsensitive)) {
    mask |= carbon::optionKey;
  }
  if (chord.contains("command", Qt::CaseInsensitive) || chord.contains("meta", Qt::CaseInsensitive) ||
      chord.contains("super", Qt::CaseInsensitive)) {
    mask |= carbon::cmdKey;
  }
  return mask;
}

std::vector<uint32_t> KMMonitor::letterToKeyCodes(QChar c) {
  static const uint32_t kLetters[26] = {
      carbon::vk::kANSI_A, carbon::vk::kANSI_B, carbon::vk::kANSI_C, carbon::vk::kANSI_D, carbon::vk::kANSI_E,
      carbon::vk::kANSI_F, carbon::vk::kANSI_G, carbon::vk::kANSI_H, carbon::vk::kANSI_I, carbon::vk::kANSI_J,
      carbon::vk::kANSI_K, carbon::vk::kANSI_L, carbon::vk::kANSI_M, carbon::vk::kANSI_N, carbon::vk::kANSI_O,
      carbon::vk::kANSI_P, carbon::vk::kANSI_Q, carbon::vk::kANSI_R, carbon::vk::kANSI_S, carbon::vk::kANSI_T,
      carbon::vk::kANSI_U, carbon::vk::kANSI_V, carbon::vk::kANSI_W, carbon::vk::kANSI_X, carbon::vk::kANSI_Y,
      carbon::vk::kANSI_Z};
  static const uint32_t kDigits[10] = {carbon::vk::kANSI_0, carbon::vk::kANSI_1, carbon::vk::kANSI_2,
                                       carbon::vk::kANSI_3, carbon::vk::kANSI_4, carbon::vk::kANSI_5,
                                       carbon::vk::kANSI_6, carbon::vk::kANSI_7, carbon::vk::kANSI_8,
                                       carbon::vk::kANSI_9};
  static const uint32_t kKeypadDigits[10] = {
      carbon::vk::kANSI_Keypad0, carbon::vk::kANSI_Keypad1, carbon::vk::kANSI_Keypad2, carbon::vk::kANSI_Keypad3,
      carbon::vk::kANSI_Keypad4, carbon::vk::kANSI_Keypad5, carbon::vk::kANSI_Keypad6, carbon::vk::kANSI_Keypad7,
      carbon::vk::kANSI_Keypad8, carbon::vk::kANSI_Keypad9};
  // Upper-casing lets "t" and "T" share one table entry; 'T' - 'A' = 19 is then the index.
  const char16_t u = c.toUpper().unicode();
  if (u >= u'A' && u <= u'Z') return {kLetters[u - u'A']};
  if (u >= u'0' && u <= u'9') return {kKeypadDigits[u - u'0'], kDigits[u - u'0']};
  // The main key for plus is the one with the equals sign. No shift is added to the mask, so "Alt
  // + +" fires on Alt with that key alone.
  if (u == u'+') return {carbon::vk::kANSI_KeypadPlus, carbon::vk::kANSI_Equal};
  if (u == u'-') return {carbon::vk::kANSI_KeypadMinus, carbon::vk::kANSI_Minus};
  return {};
}

// The main key is what follows the last blank. "Alt + +" yields "+" and two codes, "Alt + Up"
// yields the arrow's code, and "Escape" or an empty chord yields none. Arrow names must match in
// case, as the canonical form writes them.
std::vector<uint32_t> KMMonitor::KeyCodesOf(const QString& chord) {
  QString text = QString::fromLocal8Bit(chord.toLocal8Bit()).trimmed();
  const int blank = text.lastIndexOf(' ');
  const QString token = (blank >= 0 ? text.mid(blank + 1) : text).trimmed();
  if (token.size() == 1) return letterToKeyCodes(token.at(0));
  if (token == QLatin1String("Up")) return {carbon::vk::kUpArrow};
  if (token == QLatin1String("Left")) return {carbon::vk::kLeftArrow};
  if (token == QLatin1String("Down")) return {carbon::vk::kDownArrow};
  if (token == QLatin1String("Right")) return {carbon::vk::kRightArrow};
  return {};
}

void KMMonitor::RegisterHotkeys() {
  carbon::HotKeyRegistrar* target = carbon::GetApplicationEventTarget();
  QMap<int, QList<carbon::EventHotKeyRef>>& table = MonitorRegistrations();
  for (Hotkey* hotkey : hotkeys_) {
    if (hotkey == nullptr) continue;
    const QString chord = hotkey->key();
    const std::vector<uint32_t> codes = KeyCodesOf(chord);
    // A chord without a key code is skipped silently: no handle, no failure signal.
    if (codes.empty()) continue;
    const uint32_t mods = ModifierMaskOf(chord);
    QList<carbon::EventHotKeyRef> refs;
    for (uint32_t code : codes) {
      carbon::EventHotKeyRef ref = 0;
      // Both codes of a digit, plus or minus carry the same id, so either key reports the same
      // type. Each is registered by itself: if one is refused, the handle of the other is still
      // kept.
      const carbon::OSStatus status =
          target->RegisterEventHotKey(code, mods, {0, static_cast<uint32_t>(hotkey->id())}, &ref);
      if (status == carbon::noErr) {
        LLOGI << "RegisterEventHotKey: key=\"" << chord.toStdString() << "\" keyCode=" << code << " mods=" << mods
              << " id=" << hotkey->id() << " ok";
      } else {
        LLOGW << "RegisterEventHotKey: key=\"" << chord.toStdString() << "\" id=" << hotkey->id()
              << " FAILED OSStatus=" << status
              << (status == carbon::eventHotKeyExistsErr ? " (eventHotKeyExistsErr, hotkey already in use)" : "");
        // Only a chord already in use is signalled; other errors are just logged.
        if (status == carbon::eventHotKeyExistsErr) emit hotkeyRegistrationFailed(hotkey->id());
      }
      if (ref != 0) refs.append(ref);
    }
    // Two hotkeys of one type do not occur; keep any handles all the same.
    table[hotkey->id()] += refs;
  }
}

// Reads the chord from the hotkey itself, so the new one must be stored there before this call.
// The handlers stay as they are; only the registrations are replaced.
void KMMonitor::updateHotkey(int /*position*/, const QString& /*key*/) {
  std::lock_guard<std::mutex> lock(MonitorUpdateMutex());
  if (!AppSettings::Singleton()->enableGlobalHotkey()) return;
  // Needed first because RegisterHotkeys appends to the table and would add a second set of
  // handles.
  MonitorUnregisterAll();
  RegisterHotkeys();
}

void KMMonitor::onKeyPressed(const QString& id) {
  if (repeat_timer_ == nullptr) {
    repeat_timer_ = new QTimer(this);
    repeat_timer_->setInterval(100);
    repeat_timer_->setSingleShot(false);
    connect(repeat_timer_, &QTimer::timeout, this,
            [this] { emit hotkeyTriggered(repeat_timer_->property("type").toInt()); });
  }
  // Any new press ends the repeat of the one before: pressing Whiteboard while zoom in is held
  // stops the zooming.
  repeat_timer_->stop();
  const int type = id.toInt();
  if (type == Hotkey::ZoomIn || type == Hotkey::ZoomOut) {
    repeat_timer_->setProperty("type", type);
    repeat_timer_->start();
  }
  // Fires at once, with the first repeat 100 ms later. Coming after the start, a slot that stops
  // the monitor also stops the repeat.
  emit hotkeyTriggered(type);
}

// Any release ends the repeat, whichever chord it belongs to. The id is passed on as text, while
// presses are reported as a number.
void KMMonitor::onKeyReleased(const QString& id) {
  if (repeat_timer_ != nullptr) repeat_timer_->stop();
  emit hotkeyReleased(id);
}

}  // namespace Rureva
