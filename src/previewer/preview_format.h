/*
 * Ties together the numbering of the built-in table, the record that describes one format and the
 * Qt models that offer formats to the interface. A FormatType leads to a table row, a copy of that
 * row goes into PreviewFormat, and each proxy model shows the rows of one orientation. The
 * selection marks travel inside the record and are exposed through the model's roles.
 */
#pragma once

// The preview formats: the format record, the built-in table of 34 formats
// by resolution class and frame rate, the record containers, and the list
// model of the formats offered for the current camera with its landscape
// and vertical views.

#include <QMutex>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>
#include <map>

namespace Rureva {

struct ViewData {
  bool is_landscape = false;
  // Marks the resolution class, while frame_select marks a rate within a class; the current format
  // has both.
  bool format_select = false;
  bool frame_select = false;
  int32_t width = 1920;
  int32_t height = 1080;
  int32_t frame_rate = 30;
  QString show_name;
  QString name;

  // Name, label and marks are left out, so a listed format still equals its table entry after its
  // marks have changed.
  bool operator==(const ViewData& o) const {
    return width == o.width && height == o.height && frame_rate == o.frame_rate;
  }
  bool operator!=(const ViewData& o) const { return !(*this == o); }
};

// The values are table positions counted from 1 and must keep the order of BuildFormatTable(); 0
// is left for no format.
enum FormatType : int32_t {
  FormatNone = 0,
  Format3840x2160P30, Format3840x2160P25, Format3840x2160P24,
  Format1920x1080P60, Format1920x1080P50, Format1920x1080P30, Format1920x1080P25, Format1920x1080P24,
  Format1280x720P60, Format1280x720P50, Format1280x720P30, Format1280x720P25, Format1280x720P24,
  Format640x360P30, Format640x360P25, Format640x360P24,
  Format2176x3840P30, Format2176x3840P25, Format2176x3840P24,
  Format1088x1920P60, Format1088x1920P50, Format1088x1920P30, Format1088x1920P25, Format1088x1920P24,
  Format1080x1920P60, Format1080x1920P50, Format1080x1920P30, Format1080x1920P25, Format1080x1920P24,
  Format736x1280P60, Format736x1280P50, Format736x1280P30, Format736x1280P25, Format736x1280P24,
};

// Row `type` of the table (1 .. 34); FormatNone gives a default record.
const ViewData& FormatTableEntry(FormatType type);
// Landscape has 3 + 5 + 5 + 3 = 16 rows and portrait 3 + 5 + 5 + 5 = 18. FormatTableEntry() uses
// this as its upper bound, so it must equal the number of rows built.
constexpr int kFormatTableSize = 34;
// The format type of a size and rate: the class by exact size, within it
// 24, 25, 50 or 60 where the class has that rate, else its 30 fps row.
FormatType FormatTypeOf(int width, int height, int rate);

// The record containers "mov", "mp4" and "avi", translated.
const QStringList& RecordContainers();

class PreviewFormat : public QStandardItemModel {
  Q_OBJECT
  Q_PROPERTY(int lantCount READ lantCount NOTIFY lantCountChanged)
  Q_PROPERTY(int verticalCount READ verticalCount NOTIFY verticalCountChanged)
  Q_PROPERTY(bool showFrameRate READ showFrameRate NOTIFY showFrameRateChanged)
  Q_PROPERTY(bool showRatio READ showRatio WRITE setShowRatio NOTIFY showRatioChanged)

 public:
  enum Roles {
    // Equal to Qt::UserRole, the first role Qt leaves to applications; the others count up from
    // it. A new role also needs a name in InitItem().
    FormatIdRole = 256,
    FormatNameRole,
    FormatTypeRole,
    FormatSelectRole,
    FrameSelectRole,
    FormatWidthRole,
    FormatHeightRole,
    FormatFrameRateRole,
    FormatShowNameRole,
  };

  explicit PreviewFormat(QObject* parent = nullptr);

  QHash<int, QByteArray> roleNames() const override { return role_names_; }

  static ViewData CreatePreviewFormat(int width, int height, int rate);
  void AddItem(const ViewData& format);
  bool HasItem(const ViewData& format);
  void ClearAllFormat();
  void DeleteVerticalScreen(bool landscape);
  void DelItem(const QString& name);
  bool GetCurViewData(const QString& name, ViewData& out);
  bool IsVerticalRes(const QString& name);
  bool Is4k(const QString& name);
  QString GetSelectShowName() const;
  QString GetCurFrame() const;
  QString GetCurrentFormatName(const ViewData& format, FormatType type);
  void SetCurItem(const QString& name);
  void UpdateFormatModel(bool is_veyra, bool vertical_mode, bool use_1080x1920, bool high_frame_rate,
                         bool allow_4k_30fps, bool low_resolution);

  int lantCount() const { return lant_count_; }
  int verticalCount() const { return vertical_count_; }
  bool showFrameRate() const { return true; }
  bool showRatio() const { return show_ratio_; }
  void setShowRatio(bool show);

 signals:
  void lantCountChanged();
  void verticalCountChanged();
  void showFrameRateChanged();
  void showRatioChanged();
  void selectShowNameChanged();

 private:
  void InitItem();
  void RecountLocked();
  void EmitCounts();
  void AppendRowLocked(const ViewData& format);
  int FirstSelectedRow() const;

  QHash<int, QByteArray> role_names_;
  // Methods whose names end in Locked expect the caller to hold this.
  QMutex mutex_;
  // The listed formats by ViewData::name, so iteration runs in name order, while the rows keep the
  // order of adding.
  std::map<QString, ViewData> entries_;
  // Recomputed from entries_ when formats are added or removed, not counted from the rows.
  int32_t lant_count_ = 0;
  int32_t vertical_count_ = 0;
  bool show_ratio_ = false;
};

// The source model has to supply PreviewFormat's roles, since the filter reads label and
// orientation through them.
class LandscapeScreenProxyModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit LandscapeScreenProxyModel(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
};

class VerticalScreenProxyModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit VerticalScreenProxyModel(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
};

}  // namespace Rureva

// Allows the record to be stored in a QVariant.
Q_DECLARE_METATYPE(Rureva::ViewData)
Q_DECLARE_METATYPE(Rureva::FormatType)
