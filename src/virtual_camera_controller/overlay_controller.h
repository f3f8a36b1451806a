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
#include <QtCore/QSize>
#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <functional>
#include <string>
#include <memory>

#include "virtual_camera_controller/overlay_item_model.h"
#include "virtual_camera_controller/overlay_view_model.h"

class CameraControl;

namespace Rureva {

class CameraCorv;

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
  // The families a text can be written in: the shipped font files, in their
  // order.
  Q_PROPERTY(QStringList fontFamilies READ fontFamilies CONSTANT)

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
  QString aspectKey() const { return item_model_->aspectRatio(); }
  Q_INVOKABLE QString storagePath() const;
  QStringList fontFamilies() const;

  OverlayItemModel* itemModel() const { return item_model_; }
  OverlayViewModel* viewModel() const { return view_model_; }
  QAbstractItemModel* sortedItemModel() const { return sorted_model_; }

  bool enabled() const;
  Q_INVOKABLE void setEnabled(bool enable);
  void setEnabledInternal(bool enable, bool switch_preview, bool persist);
  // Writes the switch into every stored bucket of the camera and into the
  // camera's "overlay_enabled" setting.
  void persistEnabledPreference(bool enable);
  void reloadStorageForVirtualCameraReady();

  // What the controller needs of the preview: whether it shows the
  // virtual camera (and a way to make it), and whether its format is 4K.
  struct PreviewerLink {
    std::function<bool()> is_virtual;
    std::function<void()> switch_to_virtual;
    std::function<bool()> is_4k;
    // The aspect key of the preview's current format.
    std::function<QString()> aspect_key;
  };
  void setPreviewerLink(PreviewerLink link);
  void setSelectedId(int id);

  Q_INVOKABLE bool loadScene(const QString& file_path = QString());
  Q_INVOKABLE bool saveScene(const QString& file_path = QString());
  Q_INVOKABLE bool overlayFinished(int id) const;
  // What the analytics report of a camera connection tells of overlays.
  int stickerCount() const;
  bool stickerSwitchOn() const;
  // The kinds present, "image", "video", "text" in this order joined by
  // ","; "none" for an empty scene.
  std::string trackingStickerTypes() const;
  // Reports an edit made in the preview, by the item's kind.
  Q_INVOKABLE void reportPreviewManagement(int id, const QString& action_type) const;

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

  // Text sizes and the sizes of unsized items. Text is measured against a
  // reference canvas of the current aspect ratio, the picture size the
  // engine draws the overlay on, so the stored fractions fit the rendered
  // text whatever size the preview has on screen.
  QSize referenceCanvasPixelSize() const;
  bool measureAndWriteSize(int id, double content_pixel_w, double content_pixel_h);
  void refreshAllTextOverlaySizes();
  void recomputeInheritedGeometry();
  Q_INVOKABLE void setOverlayCanvasSize(double width, double height);
  Q_INVOKABLE bool refreshTextOverlaySize(int id, double content_pixel_w, double content_pixel_h);

  // Adding.
  Q_INVOKABLE int addImageOverlay(const QString& image_path, float x, float y, float width, float height,
                                  bool initially_visible = true);
  Q_INVOKABLE int addVideoOverlay(const QString& video_path, float x, float y, float width, float height,
                                  bool initially_visible = true);
  Q_INVOKABLE int addTextOverlay(const QString& text, float x, float y, float width, float height,
                                 const QString& font_path, float font_size, const QString& font_color,
                                 int font_style, bool initially_visible = true);
  Q_INVOKABLE int addImageOverlayToCanvas(const QString& image_path, float x, float y, float width, float height);
  Q_INVOKABLE int addVideoOverlayToCanvas(const QString& video_path, float x, float y, float width, float height);
  Q_INVOKABLE int addDefaultTextOverlay();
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
  Q_INVOKABLE bool updateOverlayTransform(int id, float x, float y, float scale, float rotation);
  // The text form: `commit` false shows a live scale, true turns it into a
  // font size and measures the new box. With five arguments QML reaches the
  // form above.
  Q_INVOKABLE bool updateOverlayTransform(int id, double center_x, double center_y, double scale,
                                          double rotation_deg, bool commit, double content_pixel_w = 0,
                                          double content_pixel_h = 0);
  Q_INVOKABLE bool commitTextScale(int id, float x, float y, float scale, float rotation);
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
  // A text item's text (its first 50 characters), measured anew.
  Q_INVOKABLE bool updateOverlayContent(int id, const QString& content, double content_pixel_w,
                                        double content_pixel_h);
  Q_INVOKABLE bool updateOverlayStyle(int id, const QVariantMap& style, double content_pixel_w = 0,
                                      double content_pixel_h = 0);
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
  Q_INVOKABLE bool bringOverlayToFront(int id);
  Q_INVOKABLE bool sendOverlayToBack(int id);
  Q_INVOKABLE bool removeOverlay(int id);
  Q_INVOKABLE void clearOverlays();
  Q_INVOKABLE int clearAllOverlays();
  Q_INVOKABLE int duplicateOverlay(int id);

 public slots:
  void updateOverlayStatus(const QString& status_json);
  // The preview's format changed: the scene follows its aspect key.
  void onAspectRatioChanged();
  // The preview left or came back to the virtual camera: overlays go off
  // with it and come back with it, without touching the stored wish.
  void onPreviewerVirtualChanged();
  // Overlays are offered on a 4K preview only where the platform can.
  void refreshOverlayAvailable();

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
  bool FindItem(int id, OverlayItemData* out) const;
  // Decides the switch for a freshly bound scene.
  void ApplyBoundScene(const std::shared_ptr<CameraCorv>& camera);
  int AddMediaOverlay(OverlayItemType kind, const QString& path, float x, float y, float width, float height,
                      bool initially_visible);
  bool MoveLayerImpl(int id, int target_index);
  void SwitchPreviewToVirtual();
  void ReportSticker(const char* action) const;
  bool SetFlag(int id, int param_type, const std::function<void(OverlayItemData&)>& edit);

  OverlayItemModel* item_model_;
  OverlayViewModel* view_model_;
  OverlaySortFilterProxyModel* sorted_model_;
  std::weak_ptr<CameraCorv> camera_;
  int interactive_depth_ = 0;
  bool pending_save_ = false;
  bool suppress_mutated_ = false;
  double canvas_width_ = 0;
  double canvas_height_ = 0;
  QSize reference_size_{-1, -1};
  PreviewerLink previewer_;
  bool restore_on_virtual_ = false;
  bool in_previewer_callback_ = false;
  // Set while a duplication replays the source's look on the copy.
  bool suppress_analytics_ = false;
};

}  // namespace Rureva
