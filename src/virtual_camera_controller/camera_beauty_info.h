#pragma once

// The six makeup styles of the virtual camera, each with one strength: the
// list QML shows, the strengths kept in "custom_beaty.json" and the active
// camera's choice kept in its virtual-camera record. Every choice and
// strength change is sent to the camera extension.

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QStandardItemModel>

#include <memory>

namespace Rureva {

class CameraCorv;
class VirtualCamParam;

enum BeautyInfoRole {
  BeautyIdRole = Qt::UserRole,
  BeautyStrengthRole,
  BeautyLocalSourceRole,
  BeautyNameRole,
  BeautySelectRole,
};

class BeautyInfoRoleViewModel : public QStandardItemModel {
  Q_OBJECT
  Q_PROPERTY(int selectId READ selectIndex WRITE setSelectId NOTIFY selectIdChanged)
  Q_PROPERTY(int selectIdStrength READ selectIdStrength WRITE setSelectIdStrength NOTIFY selectIdStrengthChanged)
  Q_PROPERTY(bool enable READ enable WRITE setEnable NOTIFY enableChanged)

 public:
  // The effect resource names, indexed by style id.
  static const QStringList& ResourceNames();

  explicit BeautyInfoRoleViewModel(QObject* parent = nullptr);

  QHash<int, QByteArray> roleNames() const override { return role_names_; }

  void InitItem();
  void InitBeauty();
  void LoadJsonFile();
  void SaveToJsonFile(int& id);
  static QString GetDefaultPath();
  void SetCamera(std::shared_ptr<CameraCorv> camera);

  void setSelectId(int id);
  void setSelectIdImp(int id, bool report, bool keepPreset);
  void setSelectIdStrength(int value);
  void setSelectIdInfoImp(BeautyInfoRole role, int value, bool report, bool keepPreset);
  int getSelectIdInfoImp(BeautyInfoRole role, int id) const;
  int selectIndex() const { return select_id_; }
  int selectIdStrength() const;
  bool enable() const { return enable_; }
  void setEnable(bool enable);
  void setBeautyInfo(int& id, int& strength);
  void resetCameraSettings();
  void updateInfo(const QString& name, bool report);
  void updateBeautyInfo(const QByteArray& name, BeautyInfoRole role, int strength);

  const QString& storagePath() const { return storage_path_; }

 signals:
  void selectIdChanged();
  void selectIdStrengthChanged();
  void enableChanged();

 private:
  void OnStrengthChanged();
  void OnSelectionChanged();
  void CancelPresetScene(bool keepPreset);

  QHash<int, QByteArray> role_names_;
  QString storage_path_;
  int select_id_ = -1;
  bool enable_ = false;
  QStringList display_names_;
  std::weak_ptr<CameraCorv> camera_;
  std::shared_ptr<VirtualCamParam> params_;
};

}  // namespace Rureva
