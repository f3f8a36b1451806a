/*
 * Fills and edits the camera list by writing role values into one QStandardItem per row. Rows are
 * found again by a stored value, the serial number for update details and the camera index for a
 * new name, so neither search depends on the row's position.
 */
#include "controller/camera_device_info.h"

namespace Rureva {

CameraDeviceInfo::CameraDeviceInfo(QObject* parent) : QStandardItemModel(parent) { Init(); }

// These strings are the names the interface's delegates use and must match them exactly, including
// the lower-case "cameratype".
void CameraDeviceInfo::Init() {
  static_assert(CameraIndexRole == 256, "list roles start at 256");
  roles_[CameraIndexRole] = "cameraIndex";
  roles_[CameraNameRole] = "cameraName";
  roles_[CameraSerialRole] = "cameraSerial";
  roles_[CameraNewVersionRole] = "cameraNewVersion";
  roles_[CameraVersionRole] = "cameraVersion";
  roles_[CameraUpgradeRole] = "cameraUpgrade";
  roles_[CameraUpdateRole] = "cameraUpdate";
  roles_[CameraSelectRole] = "cameraSelect";
  roles_[CameraColorRole] = "cameraColor";
  roles_[CameraUpdateNotesRole] = "cameraUpdateNotes";
  roles_[CameraTypeRole] = "cameratype";
}

// The last three arguments are all bool, so a swapped pair compiles unnoticed: colour, update,
// upgrade. The item is filled before appendRow, so views receive a complete row. No row starts out
// selected.
void CameraDeviceInfo::addItem(int index, const QString& name, const QString& serial, const QString& version,
                               const QString& new_version, const QStringList& update_notes, int camera_type,
                               bool color, bool update, bool upgrade) {
  auto* item = new QStandardItem;
  item->setData(index, CameraIndexRole);
  item->setData(name, CameraNameRole);
  item->setData(serial, CameraSerialRole);
  item->setData(version, CameraVersionRole);
  item->setData(new_version, CameraNewVersionRole);
  item->setData(color, CameraColorRole);
  item->setData(upgrade, CameraUpgradeRole);
  item->setData(false, CameraSelectRole);
  item->setData(update, CameraUpdateRole);
  item->setData(update_notes, CameraUpdateNotesRole);
  item->setData(camera_type, CameraTypeRole);
  appendRow(item);  // the model owns the item
}

// Goes through all rows without stopping at the first match; an unknown serial number changes
// nothing.
void CameraDeviceInfo::SetEnableUpdate(const QString& serial, const QString& new_version,
                                       const QStringList& update_notes, bool update, bool upgrade) {
  for (int r = 0; r < rowCount(); ++r) {
    QStandardItem* it = item(r);
    if (it->data(CameraSerialRole).toString() != serial) continue;
    it->setData(update, CameraUpdateRole);
    it->setData(upgrade, CameraUpgradeRole);
    it->setData(new_version, CameraNewVersionRole);
    it->setData(update_notes, CameraUpdateNotesRole);
  }
}

void CameraDeviceInfo::UpdateDeviceName(int index, const QString& name) {
  for (int r = 0; r < rowCount(); ++r) {
    QStandardItem* it = item(r);
    // Compares the stored index, not r, and ends at the first match.
    if (it->data(CameraIndexRole).toInt() == index) {
      it->setData(name, CameraNameRole);
      return;
    }
  }
}

// Removes rows one at a time, which also deletes their items; the role names stay.
void CameraDeviceInfo::Clear() {
  while (rowCount() > 0) removeRow(0);
}

}  // namespace Rureva
