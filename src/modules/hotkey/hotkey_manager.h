#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <vector>

#include "modules/hotkey/hotkey.h"
#include "modules/hotkey/hotkey_chord.h"
#include "modules/translation/crv_translator.h"

Q_DECLARE_INTERFACE(Rureva::IDynamicUpdate, "IDynamicUpdate")

namespace Rureva {

class CameraController;
class KMMonitor;

// What the actions ask of the rest of the application that the camera
// controller does not answer; unset parts answer as an application without
// that service (no page open, no forced update, no analytics).
struct HotkeyActionServices {
  std::function<bool()> forbidden_area_page_open;
  std::function<bool()> smartboard_on;
  std::function<bool()> track_area_page_open;
  std::function<bool()> vertical_preview;
  std::function<bool()> force_update;
  std::function<void(const QByteArray& key, const QString& function)> report;

  static HotkeyActionServices& Get();
};

// The hotkeys of the active camera as the interface shows and edits them,
// their system-wide registration through the key monitor, and the actions
// the monitor's presses run. Built by the camera controller (its parent);
// main thread.
class HotkeyManager : public QObject, public IDynamicUpdate {
  Q_OBJECT
  Q_INTERFACES(Rureva::IDynamicUpdate)
  Q_PROPERTY(std::vector<Hotkey*> hotkeyGroup READ hotkeyGroup NOTIFY hotkeyGroupChanged)
  Q_PROPERTY(int hotkeySize READ hotkeySize NOTIFY hotkeySizeChanged)
  Q_PROPERTY(QStringList hotkeyNames READ hotkeyNames WRITE setHotkeyNames NOTIFY hotkeyNamesChanged)
  Q_PROPERTY(bool hasHotkeyChanges READ hasHotkeyChanges NOTIFY hasHotkeyChangesChanged)
  Q_PROPERTY(bool systemWide READ systemWide CONSTANT)

 public:
  explicit HotkeyManager(QObject* parent);
  ~HotkeyManager() override;

  void UpdateTranslation() override;

  std::vector<Hotkey*> hotkeyGroup() const { return hotkeys_; }
  int hotkeySize() const { return static_cast<int>(hotkeys_.size()); }
  QStringList hotkeyNames() const { return hotkey_names_; }
  void setHotkeyNames(const QStringList& names);
  bool hasHotkeyChanges() const;
  // Whether the chords fire while another application has the focus; where
  // the window system has no grabs they fire only while this one is active.
  bool systemWide() const;

  static QString getDefaultHotkeyValue(int type);
  static QString getDefaultHotkeyName(int type);
  static QString normalizeHotkey(const QString& text);

  void InitHotkeyGroup();
  void InitHotkeyNames();
  void Init();
  void EnableGlobalHotKey(bool enabled);
  KMMonitor* monitor() const { return monitor_; }

  Q_INVOKABLE void updateHotKey(int index, const QString& key);
  Q_INVOKABLE bool hotkeyValid(int index, const QString& key);
  Q_INVOKABLE void initHotykey();
  Q_INVOKABLE bool hotkeyNameEditable(int index) const;
  Q_INVOKABLE bool updateHotkeyName(int index, const QString& key);
  Q_INVOKABLE void retranslate();
  Q_INVOKABLE void reloadHotkey();
  Q_INVOKABLE QString getHotkeyDefault(int index);
  Q_INVOKABLE void setHotkeyEnabled(int index, bool enabled);
  Q_INVOKABLE bool hotkeyEnabled(int index) const;
  Q_INVOKABLE void setHotkeyEditing(bool editing);
  Q_INVOKABLE QString getConflictHotkeyName(int index, const QString& key);
  Q_INVOKABLE bool isHotkeyRegistrationFailed(int index) const;

 public slots:
  void onHotkeyTriggered(int index);
  void onHotkeyPressAndHovered(const QString& key);
  void onHotkeyReleased(const QString& key);

 signals:
  void hotkeyNamesChanged();
  void hotkeySizeChanged();
  void hotkeyGroupChanged();
  void hasHotkeyChangesChanged();
  void hotkeyRegistrationFailedIndicesChanged();

 private:
  CameraController* controller() const;
  void reloadHotkeyNames();
  Hotkey* FindType(int type) const;
  bool InRange(int index) const { return index >= 0 && index < static_cast<int>(hotkeys_.size()); }
  // Runs the action of `type`; false when the camera's mode blocks it.
  bool RunAction(int type, QString* function);

  KMMonitor* monitor_ = nullptr;
  QStringList hotkey_names_;
  std::vector<Hotkey*> hotkeys_;
  bool editing_ = false;
  QSet<int> registration_failed_ids_;
  QPointer<CameraController> controller_;
};

}  // namespace Rureva
