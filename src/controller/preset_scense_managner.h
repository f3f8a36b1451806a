#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QList>
#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "utilities/helper/preset_records.h"

class QTimer;
enum VideoMode : int32_t;
struct VideoModeAuxiliaryData;

namespace Rureva {

class CameraCorv;
class ImageParamController;
class PtzController;
struct PresetOverlayHooks;
struct PresetVirtualCameraHooks;

// The preset scenes of the active camera as a list model: adding, updating,
// deleting, renaming and recalling them, the selection, the default preset
// and the overlay snapshots kept with them. The camera owns the list and
// its file; the manager edits a copy and hands the whole list back after
// every change. Lives on the main thread.
class PresetSceneManager : public QAbstractListModel {
  Q_MOC_INCLUDE("camera/camera_corv.h")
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
  // A monotonic clock in milliseconds; tests drive time through it.
  using MonotonicClock = std::function<int64_t()>;

  explicit PresetSceneManager(QObject* parent = nullptr);
  ~PresetSceneManager() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override { return roles_; }

  void setCamera(std::shared_ptr<CameraCorv> camera);
  void setCameraInvalid();
  // Null hooks: no such controller.
  void setVirtualCameraController(std::shared_ptr<const PresetVirtualCameraHooks> controller);
  void setImageParamController(ImageParamController* controller) { image_param_controller_ = controller; }
  void setPtzController(PtzController* controller) { ptz_controller_ = controller; }
  void setOverlayController(std::shared_ptr<const PresetOverlayHooks> controller);
  void SetMonotonicClock(MonotonicClock clock);

  int presetSceneCount() const { return count_; }
  // Camera requests of the manager whose answers have not come back.
  int cameraRequestsPending() const { return camera_requests_pending_; }
  const PresetSceneInfo& Item(int id) const;
  int FindPresetSceneIDByDisplayIndex(int n) const;
  int GetValidNum() const;
  QString NewName() const;
  QList<int> GetUsePTZId() const;
  bool save(bool is_add, int index, const QString& name, bool web_control);
  // Adds a scene, or updates scene `index`, with the camera's gimbal
  // position and image slot read on its device worker; `done` hears once
  // whether the scene was stored, after the camera answered.
  void Save(bool is_add, int index, bool web_control, std::function<void(bool saved)> done);
  void Add(bool web_control, std::function<void(bool added)> done);
  void Update(int index, bool web_control, std::function<void(bool updated)> done);
  void hotkeyUsePTZ(int display_index);
  void UserDefaultPresetScene();
  void updateDefaultPresetRecoverState(const VideoModeAuxiliaryData& aux_data);
  // The thumbnail file of a preset and the preview frame written to it.
  static QString GetThumbnail(const QString& serial, const QString& thumbnail_id);
  static QString GetFrame(const QString& serial, const QString& thumbnail_id);
  void UpdateThumbnail(int id);
  // Writes the preset's overlay snapshot; returns the aspect-ratio key to
  // keep with the preset, empty when it has none.
  QString SaveOverlaySnapshot(int id);
  void ApplyOverlaySnapshot(PresetSceneInfo& record);

  Q_INVOKABLE void add(bool web_control);
  Q_INVOKABLE void add() { add(false); }
  Q_INVOKABLE void update(int index, bool web_control);
  Q_INVOKABLE void update(int index) { update(index, false); }
  Q_INVOKABLE void del(int index);
  // As del: the scene leaves the list at once and the camera frees its slots
  // on its device worker; `done` hears once the camera has done so, or at
  // once when there is no such scene (true: the scene is not there), false
  // when the camera went first.
  void Del(int index, std::function<void(bool deleted)> done);
  Q_INVOKABLE void rename(int index, const QString& new_name);
  // As rename; `done` hears once whether the new name was taken (by the
  // camera first where the camera keeps the scenes).
  void Rename(int index, const QString& new_name, std::function<void(bool renamed)> done);
  Q_INVOKABLE int getSelectId() const { return curItem(); }
  Q_INVOKABLE void use(int index, bool update_ptz);
  Q_INVOKABLE void use(int index) { use(index, true); }
  // As use; `done` hears once the camera has carried out the recall's
  // immediate commands (false when there is no camera, or it went first).
  void Use(int index, bool update_ptz, std::function<void(bool used)> done);
  Q_INVOKABLE void setDefault(int index);
  Q_INVOKABLE bool isFilterEqual(int pre_index, int index) const;

 public slots:
  bool nameExist(int index, const QString& name) const;
  QVariant name(int index) const;
  void setCurItem(int index);
  int curItem() const;
  void updateModel();
  void reloadFromCamera();
  void onThumbnailUpdateTimeout();
  void onFilterSettingTimeout();
  void onVideoModeChanged(VideoMode mode, VideoModeAuxiliaryData aux_data);
  void onAppZoomChanged(long zoom, VideoMode mode, bool ai_zoom_checked);
  void onCameraZoomChanged(long zoom, VideoMode mode, bool ai_zoom_checked, bool auto_framing_mode,
                           VideoModeAuxiliaryData aux_data);
  void onOverlayMutated();
  void onOverlayItemRemoved(int overlay_id);

 signals:
  void curItemChanged(int index);
  void toUpdateModel();
  void presetSceneCountChanged();
  void presetPosRenamed();

 private:
  struct ZoomCompare;
  void Store();
  int RowOf(int id) const;
  void SetCount(int count);
  void OnCancelSelected();
  void CompareZoom(const ZoomCompare& captured);
  void ApplyRename(int index, const QString& new_name);
  // `done` hears, on this thread, once every request made of `camera` before
  // this call has been carried out: false when the camera went first.
  void AfterCameraRequests(const std::shared_ptr<CameraCorv>& camera, std::function<void(bool)> done);
  // Whether `camera` is still the manager's camera.
  bool SameCamera(const std::weak_ptr<CameraCorv>& camera) const;
  // The activity half of the default-preset recovery, with the camera's answer.
  void UpdateRecoverActivity(bool active);

  std::atomic<bool> applying_{false};
  QHash<int, QByteArray> roles_;
  QList<PresetSceneInfo> records_;
  QString name_prefix_;
  uint64_t used_slots_ = 0;
  bool firmware_preset_ = false;
  int count_ = 0;
  bool default_applied_ = false;
  QTimer* filter_timer_ = nullptr;
  QTimer* thumbnail_timer_ = nullptr;
  QTimer* zoom_compare_timer_ = nullptr;
  int pending_filter_mode_ = 0;
  int pending_thumbnail_id_ = -1;
  std::weak_ptr<CameraCorv> camera_;
  // The inactivity stopwatch: its start on the monotonic clock, -1 while
  // it is invalid.
  int64_t inactivity_started_ms_ = -1;
  MonotonicClock clock_;
  bool sleep_ = false;
  std::shared_ptr<const PresetVirtualCameraHooks> virtual_camera_controller_;
  ImageParamController* image_param_controller_ = nullptr;
  PtzController* ptz_controller_ = nullptr;
  std::shared_ptr<const PresetOverlayHooks> overlay_controller_;
  // What the manager reads of the last video-mode report's auxiliary data:
  // bit 15 of its status word.
  bool last_status_bit15_ = false;
  // A device-status question of the default-preset recovery is out.
  bool recover_status_pending_ = false;
  int camera_requests_pending_ = 0;
  // Slots of scenes being added, whose camera parts are still being read.
  uint64_t adding_slots_ = 0;
  // Reads the gimbal position and saves the image slot of a scene on the
  // camera's worker; `then` gets `record` with them filled in.
  void CollectCameraParts(PresetSceneInfo record, int slot, const QString& name,
                          std::function<void(PresetSceneInfo)> then);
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
