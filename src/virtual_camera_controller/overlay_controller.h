#pragma once

// The overlay editor's controller: the scene of the active camera (one
// stored scene per camera and preview aspect ratio), the on/off switch, and
// every edit, each forwarded to the camera extension as one control message
// carrying the whole item and then saved to the scene file the effect
// engine reads.

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <functional>
#include <memory>

#include "virtual_camera_controller/overlay_item_model.h"

class CameraControl;

namespace Rureva {

class CameraCorv;

// The editor's QML state over the item model.
class OverlayViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
  Q_PROPERTY(int selectedId READ selectedId NOTIFY selectedIdChanged)
  Q_PROPERTY(bool overlayAvailable READ overlayAvailable NOTIFY overlayAvailableChanged)
  Q_PROPERTY(bool listEditing READ listEditing WRITE setListEditing NOTIFY listEditingChanged)

 public:
  explicit OverlayViewModel(QObject* parent = nullptr);

  void setItemModel(OverlayItemModel* model) { item_model_ = model; }
  OverlayItemModel* itemModel() const { return item_model_; }

  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);
  int selectedId() const { return selected_id_; }
  void setSelectedId(int id);
  bool overlayAvailable() const { return available_; }
  void setOverlayAvailable(bool available);
  bool listEditing() const { return list_editing_; }
  void setListEditing(bool editing);
  const QMap<int, bool>& finishedMap() const { return finished_; }
  void setFinishedMap(const QMap<int, bool>& map) { finished_ = map; }

  // The item of `id`; false when there is none.
  bool findOverlayById(int id, OverlayItemData* out) const;
  // Item ids from the top layer down: higher z-index first, ties by id.
  QList<int> overlayRows() const;
  int overlayIndexForOverlayId(int id) const;
  void notifyOverlayRuntimeStatusChanged() { emit selectedIdChanged(); }

 signals:
  void enabledChanged();
  void selectedIdChanged();
  void overlayAvailableChanged();
  void listEditingChanged();

 private:
  QPointer<OverlayItemModel> item_model_;
  bool enabled_ = false;
  int selected_id_ = -1;
  bool available_ = true;
  bool list_editing_ = false;
  QMap<int, bool> finished_;
};

// The layer order of the item list QML shows.
class OverlaySortFilterProxyModel : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

class OverlayController : public QObject {
  Q_OBJECT
  Q_PROPERTY(Rureva::OverlayViewModel* viewModel READ viewModel CONSTANT)
  Q_PROPERTY(QAbstractItemModel* sortedItemModel READ sortedItemModel CONSTANT)

 public:
  // Parameter types of the overlay messages (as the message definition
  // numbers them).
  enum ParamType {
    kParamNone = 1,
    kParamPosition = 17,
    kParamSize = 18,
    kParamRotation = 19,
    kParamScale = 20,
    kParamAnchor = 21,
    kParamZIndex = 23,
    kParamLocked = 24,
    kParamVisible = 25,
    kParamContent = 26,
    kParamFontInfo = 27,
  };

  static constexpr qint64 kMaxImageBytes = 10485760;
  static constexpr qint64 kMaxVideoBytes = 524288000;

  explicit OverlayController(QObject* parent = nullptr);
  ~OverlayController() override;

  // Binds the scene of `camera` in the current aspect bucket.
  void setCamera(std::shared_ptr<CameraCorv> camera);
  // Binds the stored scene of a serial number and aspect key; with overlays
  // on, the whole scene is sent.
  void bindScene(const QString& serial, const QString& aspect_key);
  // Moves the scene to another aspect bucket: the old bucket is saved, the
  // extension's layers hidden, and an empty new bucket inherits the items
  // centred and unsized.
  void changeAspectKey(const QString& aspect_key);
  QString aspectKey() const { return aspect_key_; }
  Q_INVOKABLE QString storagePath() const;

  OverlayItemModel* itemModel() const { return item_model_; }
  OverlayViewModel* viewModel() const { return view_model_; }
  QAbstractItemModel* sortedItemModel() const { return sorted_model_; }

  bool enabled() const;
  Q_INVOKABLE void setEnabled(bool enable);
  void setEnabledInternal(bool enable, bool persist);
  void setSelectedId(int id);

  Q_INVOKABLE bool loadScene(const QString& file_path = QString());
  Q_INVOKABLE bool saveScene(const QString& file_path = QString());
  Q_INVOKABLE bool overlayFinished(int id) const;

  bool addVideoOverlaySupported(const QString& path);
  bool addImageOverlaySupported(const QString& path);

  // Messages to the extension.
  bool applyOverlayParam(int param_type, const OverlayItemData& item);
  bool sendEnabledToService(bool enable);
  bool mutateOverlay(int id, const std::function<void(OverlayItemData&)>& edit, int param_type);
  void syncSceneToService();
  void clearServiceLayers(const QList<OverlayItemData>& items);
  Q_INVOKABLE void hideAllOverlays();
  void applyPresetOverlaySnapshot(const QString& file_path);
  Q_INVOKABLE bool updateOverlayPaused(int id, bool paused);
  Q_INVOKABLE bool updateOverlaySize(int id, float width, float height);

  // Adding.
  Q_INVOKABLE int addImageOverlay(const QString& image_path, float x, float y, float width, float height,
                                  bool initially_visible = true);
  Q_INVOKABLE int addVideoOverlay(const QString& video_path, float x, float y, float width, float height,
                                  bool initially_visible = true);
  Q_INVOKABLE int addTextOverlay(const QString& text, float x, float y, float width, float height,
                                 const QString& font_path, float font_size, const QString& font_color,
                                 int font_style, bool initially_visible = true);
  int nextOverlayZIndex() const;
  QString nextDefaultOverlayName(OverlayItemType kind) const;

  // Geometry.
  Q_INVOKABLE bool selectOverlay(int id);
  Q_INVOKABLE bool updateOverlayGeometry(int id, double center_x, double center_y, double width, double height,
                                         double rotation_deg);
  Q_INVOKABLE bool updateOverlayPosition(int id, float x, float y);
  Q_INVOKABLE bool updateOverlayRotation(int id, float rotation);
  Q_INVOKABLE bool updateOverlayScale(int id, float scale);
  Q_INVOKABLE bool updateOverlayAnchor(int id, float anchor_x, float anchor_y);
  Q_INVOKABLE bool updateOverlayZIndex(int id, int z_index);
  Q_INVOKABLE void beginInteractiveSession();
  Q_INVOKABLE void endInteractiveSession();

  // Flags, content and style.
  Q_INVOKABLE bool updateOverlayLocked(int id, bool locked);
  Q_INVOKABLE bool updateOverlayVisible(int id, bool visible);
  Q_INVOKABLE bool updateOverlayMirrorH(int id, bool mirror);
  Q_INVOKABLE bool updateOverlayMirrorV(int id, bool mirror);
  Q_INVOKABLE bool toggleOverlayMirrorH(int id);
  Q_INVOKABLE bool toggleOverlayMirrorV(int id);
  Q_INVOKABLE bool updateOverlayLoop(int id, bool loop);
  Q_INVOKABLE bool toggleOverlayLoop(int id);
  Q_INVOKABLE bool toggleOverlayPaused(int id);
  Q_INVOKABLE bool updateOverlayName(int id, const QString& name);
  Q_INVOKABLE bool updateOverlayContent(int id, const QString& content);
  Q_INVOKABLE bool updateOverlayFontInfo(int id, const QString& font_path, float font_size,
                                         const QString& font_color, int font_style);
  Q_INVOKABLE bool updateOverlayOpacity(int id, float opacity);
  Q_INVOKABLE bool setOverlayOpacity(int id, double opacity);

  // Order, removal and duplication.
  Q_INVOKABLE bool moveOverlayLayer(int id, int target_index);
  Q_INVOKABLE bool moveOverlayUp(int id);
  Q_INVOKABLE bool moveOverlayDown(int id);
  Q_INVOKABLE bool moveOverlayToTop(int id);
  Q_INVOKABLE bool moveOverlayToBottom(int id);
  Q_INVOKABLE bool removeOverlay(int id);
  Q_INVOKABLE void clearOverlays();
  Q_INVOKABLE int clearAllOverlays();
  Q_INVOKABLE int duplicateOverlay(int id);

 public slots:
  void updateOverlayStatus(const QString& status_json);

 signals:
  void overlayApplyFailed();
  void overlayVideoResolutionExceeded();
  void overlayVideoFileSizeExceeded();
  void overlayVideoFrameRateExceeded();
  void overlayVideoDecodableExceeded();
  void overlayImageResolutionExceeded();
  void overlayImageFileSizeExceeded();
  void overlayImageDecodableExceeded();
  void overlayMediaPathExceeded();
  void sceneLoaded();
  void sceneSaved();
  void overlayRuntimeStatusChanged();
  void overlayMutated();
  void overlayItemRemoved(int id);

 private:
  // Saves now, or once the interactive edit ends.
  void CommitScene();
  bool LoadFromStorage(bool* stored_enabled = nullptr);
  // Drops media items whose files lie outside the media folder.
  static void DropForeignMedia(OverlaySceneData& scene, const QString& source);
  int AddMediaOverlay(OverlayItemType kind, const QString& path, float x, float y, float width, float height,
                      bool initially_visible);
  bool MoveLayerImpl(int id, int target_index);
  bool SetFlag(int id, int param_type, const std::function<void(OverlayItemData&)>& edit);

  OverlayItemModel* item_model_;
  OverlayViewModel* view_model_;
  OverlaySortFilterProxyModel* sorted_model_;
  std::weak_ptr<CameraCorv> camera_;
  QString serial_;
  QString aspect_key_ = QStringLiteral("16_9");
  int interactive_depth_ = 0;
  bool pending_save_ = false;
  bool suppress_mutated_ = false;
};

}  // namespace Rureva
