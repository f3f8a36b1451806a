#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <cstdint>
#include <vector>

class QTimer;

namespace Rureva {

class Hotkey;

// Registers the chords of the hotkey list with the system, so that they
// fire while other applications have the focus, and reports presses and
// releases by hotkey type. The registrations and the attached handlers are
// kept per process: one monitor registers at a time. Main thread.
class KMMonitor : public QObject {
  Q_OBJECT

 public:
  explicit KMMonitor(const std::vector<Hotkey*>& hotkeys);
  ~KMMonitor() override;

  // Replace the list the next registration reads; registrations stay.
  void updateMonitor(const std::vector<Hotkey*>& hotkeys);
  // Releases every registration and handler; the argument is not used.
  void stopMonitor(const std::vector<Hotkey*>& hotkeys = {});
  void EnableGlobalHotKey(bool enable);
  void RegisterHotkeys();
  // After a chord change: registers the whole list again when global
  // hotkeys are on.
  void updateHotkey(int position, const QString& key);
  void onKeyPressed(const QString& id);
  void onKeyReleased(const QString& id);

  // The virtual key codes of one main-key character (a keypad key first
  // where there is one); empty for characters no chord uses.
  static std::vector<uint32_t> letterToKeyCodes(QChar c);
  // The modifier mask of a chord text, found by words anywhere in it.
  static uint32_t ModifierMaskOf(const QString& chord);
  // The key codes of a chord's main key; empty when it cannot register.
  static std::vector<uint32_t> KeyCodesOf(const QString& chord);

 public slots:
  void startMonitor();
  void changeMonitorWorkingState(const std::vector<Rureva::Hotkey*>& hotkeys);

 signals:
  void hotkeyTriggered(int code);
  void hotkeyPressAndHovered(QString key);
  void hotkeyReleased(QString key);
  void hotkeyRegistrationFailed(int index);

 private:
  std::vector<Hotkey*> hotkeys_;
  QTimer* repeat_timer_ = nullptr;
};

}  // namespace Rureva
