#pragma once

// The overlay items of the active camera: the item and scene records, the
// rows the editor's lists show, and the scene files the effect engine reads
// (one serialized OverlayScene per camera and preview aspect ratio).

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QStandardItemModel>

class OverlayItem;

namespace Rureva {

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

  void applyScene(const OverlaySceneData& scene);
  void upsertItem(const OverlayItemData& item);
  bool removeItemById(int id);
  void clearItems();

  QList<OverlayItemData> allItems() const;
  OverlayItemData itemAt(int row) const;
  int rowForId(int id) const;
  int itemCount() const;
  int nextId() const { return next_id_; }

 private:
  static void FillCell(QStandardItem* cell, const OverlayItemData& item);
  void WriteRow(int row, const OverlayItemData& item);
  // The id a new item takes when `largest` is the largest one in use.
  int IdAfter(int largest) const;

  int next_id_ = 1;
};

}  // namespace Rureva
