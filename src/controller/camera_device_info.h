/*
 * Declares an item model whose rows are read by named roles and changed through a few methods that
 * look a row up by its stored values.
 */
#pragma once

#include <QtCore/QStringList>
#include <QtGui/QStandardItemModel>

namespace Rureva {

// The camera selector's list model: one row per connected camera, in the
// order of the controller's camera list.
class CameraDeviceInfo : public QStandardItemModel {
  Q_OBJECT
 public:
  // The values run on from 256 to 266 in this order. A new role also needs its name in Init, or
  // delegates cannot reach it.
  enum Roles {
    CameraIndexRole = Qt::UserRole,  // 256
    CameraNameRole,
    CameraSerialRole,
    CameraNewVersionRole,
    CameraVersionRole,
    CameraUpgradeRole,
    CameraUpdateRole,
    CameraSelectRole,
    CameraColorRole,
    CameraUpdateNotesRole,
    CameraTypeRole,
  };

  explicit CameraDeviceInfo(QObject* parent = nullptr);

  // This override is what lets QML delegates use the names in place of the numbers.
  QHash<int, QByteArray> roleNames() const override { return roles_; }

  void addItem(int index, const QString& name, const QString& serial, const QString& version,
               const QString& new_version, const QStringList& update_notes, int camera_type, bool color,
               bool update, bool upgrade);
  void SetEnableUpdate(const QString& serial, const QString& new_version, const QStringList& update_notes,
                       bool update, bool upgrade);
  // index is the value given to addItem, not a row number.
  void UpdateDeviceName(int index, const QString& name);
  void Clear();

 private:
  void Init();
  QHash<int, QByteArray> roles_;
};

}  // namespace Rureva
