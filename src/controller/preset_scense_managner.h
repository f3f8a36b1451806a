#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QList>
#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QVariant>

#include <atomic>
#include <memory>

#include "utilities/helper/preset_records.h"

class QTimer;

namespace Rureva {

class CameraCorv;
class ImageParamController;
class PtzController;

// The preset scenes of the active camera as a list model: adding, updating,
// deleting, renaming and recalling them, the selection and the default
// preset. The camera owns the list and its file; the manager edits a copy
// and hands the whole list back after every change.
class PresetSceneManager : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int presetSceneCount READ presetSceneCount NOTIFY presetSceneCountChanged)

 public:
  enum Roles {
    IdRole = Qt::UserRole,  // 256
    NameRole,
    SelectedRole,
    VisibleRole,
    RenamedRole,
    ValidRole,
    SourceRole,
    CreateTimeRole,
    DefaultRole,
  };
  static constexpr const char* kDefaultThumbnail = "qrc:/image/images/default_thumbnail.png";

  explicit PresetSceneManager(QObject* parent = nullptr);
  ~PresetSceneManager() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override { return roles_; }

  void setCamera(std::shared_ptr<CameraCorv> camera);
  void setCameraInvalid();
  void setImageParamController(ImageParamController* controller) { image_param_controller_ = controller; }
  void setPtzController(PtzController* controller) { ptz_controller_ = controller; }

  int presetSceneCount() const { return count_; }
  const PresetSceneInfo& Item(int id) const;
  int FindPresetSceneIDByDisplayIndex(int n) const;
  int GetValidNum() const;
  QString NewName() const;
  QList<int> GetUsePTZId() const;
  bool save(bool is_add, int index, const QString& name, bool web_control);
  void hotkeyUsePTZ(int display_index);
  void UserDefaultPresetScene();
  // The thumbnail file of a preset and the preview frame written to it.
  static QString GetThumbnail(const QString& serial, const QString& thumbnail_id);
  static QString GetFrame(const QString& serial, const QString& thumbnail_id);

  Q_INVOKABLE void add(bool web_control);
  Q_INVOKABLE void add() { add(false); }
  Q_INVOKABLE void update(int index, bool web_control);
  Q_INVOKABLE void update(int index) { update(index, false); }
  Q_INVOKABLE void del(int index);
  Q_INVOKABLE void rename(int index, const QString& new_name);
  Q_INVOKABLE int getSelectId() const { return curItem(); }
  Q_INVOKABLE void use(int index, bool update_ptz);
  Q_INVOKABLE void use(int index) { use(index, true); }
  Q_INVOKABLE void setDefault(int index);
  Q_INVOKABLE bool isFilterEqual(int pre_index, int index) const;

 public slots:
  bool nameExist(int index, const QString& name) const;
  QVariant name(int index) const;
  void setCurItem(int index);
  int curItem() const;
  void updateModel();
  void reloadFromCamera();
  void onFilterSettingTimeout();

 signals:
  void curItemChanged(int index);
  void toUpdateModel();
  void presetSceneCountChanged();
  void presetPosRenamed();

 private:
  void Store();
  int RowOf(int id) const;
  void SetCount(int count);
  void OnCancelSelected();

  QHash<int, QByteArray> roles_;
  std::atomic<bool> applying_{false};
  QList<PresetSceneInfo> records_;
  QString name_prefix_;
  uint64_t used_slots_ = 0;
  bool firmware_preset_ = false;
  int count_ = 0;
  bool default_applied_ = false;
  QTimer* filter_timer_ = nullptr;
  int pending_filter_mode_ = 0;
  std::weak_ptr<CameraCorv> camera_;
  ImageParamController* image_param_controller_ = nullptr;
  PtzController* ptz_controller_ = nullptr;
};

// Lists the presets newest first (the controller sorts it descending).
class PresetSceneProxyModel : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

}  // namespace Rureva
