#pragma once

// The overlay items of the active camera: the item and scene records, the
// rows the editor's lists show, and the scene files the effect engine reads
// (one serialized OverlayScene per camera and preview aspect ratio).

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QStandardItemModel>

#include <memory>

class OverlayItem;
class OverlayScene;

namespace Rureva {

class CameraCorv;

enum class OverlayItemType { Image = 1, Video = 2, Text = 3, Other = 4 };

// Values outside video, text and other read as image.
OverlayItemType OverlayItemTypeFromInt(int value);

struct OverlayItemData {
  int id = 0;
  OverlayItemType type = OverlayItemType::Image;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  int zIndex = 0;
  float rotation = 0;
  float scale = 1;
  float opacity = 1;
  bool locked = false;
  bool visible = true;
  bool mirrorH = false;
  bool mirrorV = false;
  bool paused = false;
  bool noLoop = true;
  QString name;
  QString content;
  float anchorX = 0.5f;
  float anchorY = 0.5f;
  QString fontPath;
  float fontSize = 24;
  QString fontColor = QStringLiteral("#FFFFFF");
  int fontStyle = 0;
};

struct OverlaySceneData {
  int selectedId = -1;
  QList<OverlayItemData> items;
  bool enabled = false;
};

class OverlayItemModel : public QStandardItemModel {
  Q_OBJECT

 public:
  enum Roles {
    IdRole = Qt::UserRole,
    TypeRole,
    XRole,
    YRole,
    WidthRole,
    HeightRole,
    ZIndexRole,
    RotationRole,
    ScaleRole,
    OpacityRole,
    LockedRole,
    VisibleRole,
    MirrorHRole,
    MirrorVRole,
    PausedRole,
    NoLoopRole,
    NameRole,
    ContentRole,
    AnchorXRole,
    AnchorYRole,
    FontPathRole,
    FontSizeRole,
    FontColorRole,
    FontStyleRole,
  };

  // Scene files above this size are refused unread.
  static constexpr qint64 kMaxSceneFileBytes = 4 * 1024 * 1024;

  explicit OverlayItemModel(QObject* parent = nullptr);

  QHash<int, QByteArray> roleNames() const override;

  static QString buildStoragePath(const QString& serial, const QString& key);
  static bool serializeToFile(const QString& path, const OverlaySceneData& scene);
  static bool deserializeFromFile(const QString& path, OverlaySceneData& scene);
  static OverlaySceneData inheritWithDefaultGeometry(const OverlaySceneData& scene);
  static void toProtoItem(const OverlayItemData& item, OverlayItem* out);
  static OverlayItemData fromProtoItem(const OverlayItem& item);
  static OverlaySceneData fromProtoScene(const OverlayScene& scene);
  // A stored font, given by its file name (any folder part is ignored), in
  // this application's font folder; the default font for an empty name.
  static QString resolveFontPathFromFileName(const QString& name);

  // Drops image and video items whose file is gone or lies outside the
  // media folder, each logged; true when any was dropped.
  static bool dropMissingMedia(OverlaySceneData& scene);

  // Binds the camera (never owned): its serial number chooses the scene
  // files, and the current bucket is loaded. Without a camera the rows are
  // emptied and nothing is stored.
  void setCamera(const std::shared_ptr<CameraCorv>& camera);
  // The same for a camera known only by its serial number.
  void setSerialNumber(const QString& serial);
  QString serialNumber() const { return serial_; }
  // Switches the bucket to another aspect key and loads it.
  void setAspectRatio(const QString& key);
  QString aspectRatio() const { return aspect_key_; }
  QString storagePath() const { return storage_path_; }
  // The enabled flag of the last scene file that loaded.
  bool storedEnabled() const { return stored_enabled_; }
  // Replaces the rows by the current bucket's file; false when there is
  // none or it does not read (a damaged file is kept aside first).
  bool loadFromStorage();
  bool saveToStorage(const OverlaySceneData& scene);
  // Rewrites the enabled flag of every stored bucket of the camera.
  void propagateEnabledToAllBuckets(bool enabled);

  void applyScene(const OverlaySceneData& scene);
  void setItems(const QList<OverlayItemData>& items);
  void upsertItem(const OverlayItemData& item);
  bool removeItemById(int id);
  void clearItems();

  QList<OverlayItemData> allItems() const;
  OverlayItemData itemAt(int row) const;
  int rowForId(int id) const;
  int itemCount() const;
  int nextId() const { return next_id_; }
  void updateItem(QStandardItem* cell, const OverlayItemData& item) const;
  OverlayItemData dataFromItem(const QStandardItem* cell) const;

 signals:
  void storagePathChanged();
  void sceneLoaded(int selected_id);

 private:
  void BindSerial(const QString& serial);
  void SetStoragePath(const QString& path);
  static void KeepDamagedFileAside(const QString& path);
  // The id a new item takes when `largest` is the largest one in use.
  int IdAfter(int largest) const;

  int next_id_ = 1;
  QString storage_path_;
  QString serial_;
  QString aspect_key_ = QStringLiteral("16_9");
  std::weak_ptr<CameraCorv> camera_;
  bool stored_enabled_ = false;
};

}  // namespace Rureva
