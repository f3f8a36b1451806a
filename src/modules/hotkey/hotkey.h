#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

namespace Rureva {

// One of the application's keyboard shortcuts: its type (what it does), its
// chord text and whether it is switched on.
class Hotkey : public QObject {
  Q_OBJECT
  Q_PROPERTY(int id READ id CONSTANT)
  Q_PROPERTY(QString key READ key CONSTANT)
  Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

 public:
  enum Type {
    Device1 = 0,
    Device2,
    Device3,
    Device4,
    AutoTracking,
    Whiteboard,
    Overhead,
    Deskview,
    GimbalUp,
    GimbalDown,
    GimbalLeft,
    GimbalRight,
    GimbalReset,
    ZoomIn,
    ZoomOut,
    PresetPos1,
    PresetPos2,
    PresetPos3,
    PresetPos4,
    PresetPos5,
    PresetPos6,
    PresetPos7,
    PresetPos8,
    PresetPos9,
    PresetPos0,
    UiModeSwitch,
  };
  Q_ENUM(Type)
  static constexpr int kTypeCount = 26;

  Hotkey(Type id, const QString& key, QObject* parent);

  int id() const { return id_; }
  Type type() const { return id_; }
  QString key() const { return key_; }
  // Replaces the chord; emits nothing (the manager signals the list).
  void setKey(const QString& key);
  bool enabled() const { return enabled_; }
  // Always emits enabledChanged, so a check box the user toggled against
  // a refused change snaps back.
  void setEnabled(bool enabled);

 signals:
  void enabledChanged();

 private:
  const Type id_;
  QString key_;
  bool enabled_ = true;
};

}  // namespace Rureva
