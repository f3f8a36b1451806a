/*
 * Declares a Qt item model that QML binds to through its properties, together with the role
 * numbers its rows use. The three selected-level properties have no fields of their own: their
 * getters look up the row of select_id_, so they follow the current selection. Each of those
 * levels has its own setter and change signal, while setSelectIdImp and setSelectIdInfoImp take
 * extra flags for reporting and for keeping a preset.
 */
#pragma once

// The three beauty templates of the virtual camera, each with whitening,
// smoothing and clarity levels: the list QML shows, each camera's levels in
// a file of that camera, and the active camera's choice in its
// virtual-camera record. Every level is sent to the camera extension.

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QStandardItemModel>

#include <memory>

namespace Rureva {

class CameraCorv;
class VirtualCamParam;

// The values start at Qt::UserRole (256) so that they cannot clash with Qt's own roles, and they
// count up in order: whitening is 257, smoothing 258, clarity 259. A new role belongs at the end,
// since an insertion renumbers those after it.
enum BeautyTemplateInfoRole {
  BeautyTemplateIdRole = Qt::UserRole,
  BeautyTemplateWhiteningRole,
  BeautyTemplateSmoothRole,
  BeautyTemplateClearRole,
  BeautyTemplateLocalSourceRole,
  BeautyTemplateNameRole,
  BeautyTemplateSelectRole,
};

class BeautyTemplateInfoRoleViewModel : public QStandardItemModel {
  Q_OBJECT
  Q_PROPERTY(int selectId READ selectIndex WRITE setSelectId NOTIFY selectIdChanged)
  Q_PROPERTY(int selectIdWhitening READ selectIdWhitening WRITE setSelectIdWhitening NOTIFY selectIdWhiteningChanged)
  Q_PROPERTY(int selectIdSmooth READ selectIdSmooth WRITE setSelectIdSmooth NOTIFY selectIdSmoothChanged)
  Q_PROPERTY(int selectIdClear READ selectIdClear WRITE setSelectIdClear NOTIFY selectIdClearChanged)
  Q_PROPERTY(bool hasChanges READ hasChanges NOTIFY hasChangesChanged)
  Q_PROPERTY(bool enable READ enable WRITE setEnable NOTIFY enableChanged)
  Q_PROPERTY(int RoleWhitening READ roleWhitening CONSTANT)
  Q_PROPERTY(int RoleSmooth READ roleSmooth CONSTANT)
  Q_PROPERTY(int RoleClear READ roleClear CONSTANT)

 public:
  static const QStringList& TemplateNames();

  explicit BeautyTemplateInfoRoleViewModel(QObject* parent = nullptr);

  QHash<int, QByteArray> roleNames() const override { return role_names_; }

  void InitItem();
  void InitBeauty();
  void LoadJsonFile();
  void SaveToJsonFile();
  void ResetToDefaultValues();
  void SetCamera(std::shared_ptr<CameraCorv> camera);

  void setSelectId(int id);
  void setSelectIdImp(int id, bool report, bool keepPreset);
  void setSelectIdWhitening(int level);
  void setSelectIdSmooth(int level);
  void setSelectIdClear(int level);
  void setSelectIdInfoImp(BeautyTemplateInfoRole role, int value, bool report, bool keepPreset);
  int getSelectIdInfoImp(BeautyTemplateInfoRole role, int id) const;
  int selectIndex() const { return select_id_; }
  // Reads through select_id_ at call time, so after a selection change the same property can give
  // another value without any level having been edited.
  int selectIdWhitening() const { return getSelectIdInfoImp(BeautyTemplateWhiteningRole, select_id_); }
  int selectIdSmooth() const { return getSelectIdInfoImp(BeautyTemplateSmoothRole, select_id_); }
  int selectIdClear() const { return getSelectIdInfoImp(BeautyTemplateClearRole, select_id_); }
  bool enable() const { return enable_; }
  void setEnable(bool enable);
  void setBeautyInfo(int& id, int& whitening, int& smooth, int& clear);
  void resetCameraSettings();
  void updateInfo(const QString& name, bool report);
  Q_INVOKABLE int getDefaultValue(int role, int templateId) const;
  bool hasChanges() const;
  Q_INVOKABLE void resetCurrentTemplate();
  void updateBeautyTemplateInfo(const QByteArray& name, BeautyTemplateInfoRole role, int value);

  // Gives QML the numeric role, which it can pass back as the first argument of getDefaultValue.
  int roleWhitening() const { return BeautyTemplateWhiteningRole; }
  int roleSmooth() const { return BeautyTemplateSmoothRole; }
  int roleClear() const { return BeautyTemplateClearRole; }
  const QString& storagePath() const { return storage_path_; }

 signals:
  void selectIdChanged();
  void selectIdWhiteningChanged();
  void selectIdSmoothChanged();
  void selectIdClearChanged();
  void hasChangesChanged();
  void enableChanged();

 private:
  void OnLevelChanged(BeautyTemplateInfoRole role);
  void OnSelectionChanged();
  void CancelPresetScene(bool keepPreset);

  QHash<int, QByteArray> role_names_;
  QString storage_path_;
  // The selection starts at -1, before any template has been chosen.
  int select_id_ = -1;
  bool enable_ = false;
  QStringList template_names_;
  // Held weakly, so this model does not keep the camera alive. It must be locked before each use,
  // and the result can be null.
  std::weak_ptr<CameraCorv> camera_;
  std::shared_ptr<VirtualCamParam> params_;
};

}  // namespace Rureva
