/*
 * Builds the fixed format table once and maintains the list of formats on offer with its selection
 * marks. UpdateFormatModel() empties the list and refills it from table rows, SetCurItem() then
 * marks the current format, and the getters read the result. The list is held twice, as model rows
 * in the order of adding and as entries_ keyed by name, and a change has to reach both. mutex_ is
 * not recursive, so a method that holds it must not call another that locks it.
 */
#include "previewer/preview_format.h"

#include <QCoreApplication>
#include <cstdlib>
#include <vector>

namespace Rureva {
namespace {

// The order of classes and rates must match the FormatType enumerators, since a type is the row
// index plus one: after 3 rows of 4K and 5 of 1080p, 1280x720 at 60 has index 8 and type 9.
std::vector<ViewData> BuildFormatTable() {
  struct Class {
    int w, h;
    const char* label;
    bool landscape;
    std::vector<int> rates;
  };
  const std::vector<Class> classes = {
      {3840, 2160, "4K", true, {30, 25, 24}},          {1920, 1080, "1080p", true, {60, 50, 30, 25, 24}},
      {1280, 720, "720p", true, {60, 50, 30, 25, 24}}, {640, 360, "360p", true, {30, 25, 24}},
      {2176, 3840, "4K", false, {30, 25, 24}},         {1088, 1920, "1080p", false, {60, 50, 30, 25, 24}},
      {1080, 1920, "1080p", false, {60, 50, 30, 25, 24}}, {736, 1280, "720p", false, {60, 50, 30, 25, 24}},
  };
  std::vector<ViewData> table;
  for (const auto& c : classes) {
    for (int rate : c.rates) {
      ViewData v;
      v.is_landscape = c.landscape;
      // Marks 30 fps in each class from the start; format_select stays false, so no row counts as
      // selected yet.
      v.frame_select = rate == 30;
      v.width = c.w;
      v.height = c.h;
      v.frame_rate = rate;
      v.show_name = c.label;
      v.name = QStringLiteral("%1x%2P%3").arg(c.w).arg(c.h).arg(rate);
      table.push_back(v);
    }
  }
  return table;
}

const std::vector<ViewData>& FormatTable() {
  static const std::vector<ViewData> table = BuildFormatTable();
  return table;
}

}  // namespace

const ViewData& FormatTableEntry(FormatType type) {
  static const ViewData none;
  // The type becomes an index, so both ends are checked; anything outside gets the shared default
  // record, 1920x1080 at 30 with an empty name.
  if (type < 1 || type > kFormatTableSize) return none;
  return FormatTable()[size_t(type) - 1];
}

FormatType FormatTypeOf(int width, int height, int rate) {
  const auto& table = FormatTable();
  // The 30 fps row is remembered while the search goes on, as the exact rate may still follow:
  // 1280x720 at 25 passes type 11 and returns 12, while at 45 nothing matches and 11 is returned.
  // An unlisted size gives FormatNone.
  int thirty = -1;
  for (size_t i = 0; i < table.size(); ++i) {
    const ViewData& v = table[i];
    if (v.width != width || v.height != height) continue;
    if (v.frame_rate == 30) thirty = int(i);
    if (v.frame_rate == rate && rate != 30) return FormatType(i + 1);
  }
  return thirty >= 0 ? FormatType(thirty + 1) : FormatNone;
}

const QStringList& RecordContainers() {
  // Translated on the first call and then kept, so a translator installed later does not change
  // these texts.
  static const QStringList containers = {QCoreApplication::translate("QObject", "mov"),
                                         QCoreApplication::translate("QObject", "mp4"),
                                         QCoreApplication::translate("QObject", "avi")};
  return containers;
}

PreviewFormat::PreviewFormat(QObject* parent) : QStandardItemModel(parent) { InitItem(); }

void PreviewFormat::InitItem() {
  role_names_[FormatIdRole] = "formatId";
  role_names_[FormatNameRole] = "formatName";
  role_names_[FormatTypeRole] = "formatType";
  role_names_[FormatSelectRole] = "formatSelect";
  role_names_[FrameSelectRole] = "frameSelect";
  role_names_[FormatWidthRole] = "formatWidth";
  role_names_[FormatHeightRole] = "formatHeight";
  role_names_[FormatFrameRateRole] = "formatFrameRate";
  role_names_[FormatShowNameRole] = "formatShowName";
}

ViewData PreviewFormat::CreatePreviewFormat(int width, int height, int rate) {
  ViewData v;
  v.is_landscape = false;
  v.format_select = true;
  v.frame_select = true;
  v.width = width;
  v.height = height;
  v.frame_rate = rate;
  v.name = QStringLiteral("%1x%2P%3").arg(width).arg(height).arg(rate);
  // A side of 3840 means 4K, otherwise the shorter side gives the label: 1280x720 becomes "720p".
  v.show_name = (width == 3840 || height == 3840) ? QStringLiteral("4K")
                                                    : QString::number(std::min(width, height)) + "p";
  return v;
}

void PreviewFormat::AppendRowLocked(const ViewData& f) {
  auto* item = new QStandardItem;
  // The row count before the append, so the first id is 0; later removals do not renumber the ids.
  item->setData(rowCount(), FormatIdRole);
  item->setData(f.name, FormatNameRole);
  item->setData(f.is_landscape, FormatTypeRole);
  item->setData(f.format_select, FormatSelectRole);
  item->setData(f.frame_select, FrameSelectRole);
  item->setData(f.width, FormatWidthRole);
  item->setData(f.height, FormatHeightRole);
  item->setData(f.frame_rate, FormatFrameRateRole);
  item->setData(f.show_name, FormatShowNameRole);
  appendRow(item);
}

void PreviewFormat::RecountLocked() {
  lant_count_ = vertical_count_ = 0;
  for (const auto& e : entries_) (e.second.is_landscape ? lant_count_ : vertical_count_)++;
}

// Sent even when the counts are unchanged. lantCount() and verticalCount() take no lock, so a
// handler can read them while the sender still holds the mutex.
void PreviewFormat::EmitCounts() {
  emit lantCountChanged();
  emit verticalCountChanged();
}

void PreviewFormat::AddItem(const ViewData& format) {
  QMutexLocker lock(&mutex_);
  entries_.emplace(format.name, format);
  AppendRowLocked(format);
  RecountLocked();
  EmitCounts();
}

bool PreviewFormat::HasItem(const ViewData& format) {
  QMutexLocker lock(&mutex_);
  for (const auto& e : entries_) {
    if (e.second == format) return true;
  }
  return false;
}

void PreviewFormat::ClearAllFormat() {
  while (rowCount() > 0) removeRow(0);
  {
    QMutexLocker lock(&mutex_);
    entries_.clear();
  }
  lant_count_ = vertical_count_ = 0;
  EmitCounts();
}

// Removes the formats whose orientation equals the flag, so true removes the landscape ones.
void PreviewFormat::DeleteVerticalScreen(bool landscape) {
  // Runs backwards so that a removal does not shift the rows still to be visited.
  for (int r = rowCount() - 1; r >= 0; --r) {
    if (item(r)->data(FormatTypeRole).toBool() == landscape) removeRow(r);
  }
  {
    QMutexLocker lock(&mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = it->second.is_landscape == landscape ? entries_.erase(it) : std::next(it);
    }
    RecountLocked();
  }
  EmitCounts();
}

void PreviewFormat::DelItem(const QString& name) {
  QMutexLocker lock(&mutex_);
  for (int r = 0; r < rowCount(); ++r) {
    if (item(r)->data(FormatNameRole).toString() == name) {
      entries_.erase(name);
      removeRow(r);
      break;
    }
  }
  RecountLocked();
  EmitCounts();
}

bool PreviewFormat::GetCurViewData(const QString& name, ViewData& out) {
  QMutexLocker lock(&mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  out = it->second;
  return true;
}

bool PreviewFormat::IsVerticalRes(const QString& name) {
  QMutexLocker lock(&mutex_);
  auto it = entries_.find(name);
  // A name that is not listed counts as vertical here, while Is4k() answers false for it.
  return it == entries_.end() || it->second.width < it->second.height;
}

bool PreviewFormat::Is4k(const QString& name) {
  QMutexLocker lock(&mutex_);
  auto it = entries_.find(name);
  return it != entries_.end() && (it->second.width == 3840 || it->second.height == 3840);
}

// Both marks are needed: SetCurItem() leaves frame_select on one rate of every other class too, so
// that mark alone does not identify the current format. Gives -1 when no row has both.
int PreviewFormat::FirstSelectedRow() const {
  for (int r = 0; r < rowCount(); ++r) {
    const QStandardItem* i = item(r);
    if (i->data(FormatSelectRole).toBool() && i->data(FrameSelectRole).toBool()) return r;
  }
  return -1;
}

// Joins label and rate, "4K" and 25 to "4K25"; without a selected row the answer is "1080p30".
QString PreviewFormat::GetSelectShowName() const {
  const int r = FirstSelectedRow();
  if (r < 0) return QStringLiteral("1080p30");
  return item(r)->data(FormatShowNameRole).toString() + QString::number(item(r)->data(FormatFrameRateRole).toInt());
}

QString PreviewFormat::GetCurFrame() const {
  const int r = FirstSelectedRow();
  return r < 0 ? QStringLiteral("30") : QString::number(item(r)->data(FormatFrameRateRole).toInt());
}

QString PreviewFormat::GetCurrentFormatName(const ViewData& format, FormatType type) {
  QMutexLocker lock(&mutex_);
  // A format with a name is looked up by that name alone and the type is ignored; an unlisted name
  // gives an empty string.
  if (!format.name.isEmpty()) return entries_.count(format.name) ? format.name : QString();
  for (const auto& e : entries_) {
    if (FormatTypeOf(e.second.width, e.second.height, e.second.frame_rate) == type) return e.first;
  }
  return QString();
}

// Marks one format as current. All rates of its class, meaning the same label and orientation, get
// format_select, and the one at its rate also gets frame_select. In each other class only the rate
// nearest to the chosen one is marked: with 1920x1080 at 60 chosen, landscape 4K with 30, 25 and
// 24 marks 30. An unlisted name changes nothing.
void PreviewFormat::SetCurItem(const QString& name) {
  QMutexLocker lock(&mutex_);
  auto found = entries_.find(name);
  if (found == entries_.end()) return;
  const ViewData s = found->second;
  // The pointers into entries_ stay valid because nothing is inserted or erased while they are in
  // use.
  std::map<QString, std::vector<ViewData*>> groups;
  for (auto& e : entries_) {
    ViewData& v = e.second;
    if (v.show_name == s.show_name && v.is_landscape == s.is_landscape) {
      v.format_select = true;
      v.frame_select = v.frame_rate == s.frame_rate;
    } else {
      v.format_select = false;
      groups[v.show_name + "_" + (v.is_landscape ? "1" : "0")].push_back(&v);
    }
  }
  for (auto& g : groups) {
    ViewData* best = nullptr;
    for (ViewData* v : g.second) {
      v->frame_select = false;
      if (!best || std::abs(v->frame_rate - s.frame_rate) < std::abs(best->frame_rate - s.frame_rate)) best = v;
    }
    if (best) best->frame_select = true;
  }
  // FirstSelectedRow() and the views read the rows, so the new marks are copied there from
  // entries_.
  for (int r = 0; r < rowCount(); ++r) {
    QStandardItem* i = item(r);
    auto it = entries_.find(i->data(FormatNameRole).toString());
    if (it == entries_.end()) continue;
    i->setData(it->second.format_select, FormatSelectRole);
    i->setData(it->second.frame_select, FrameSelectRole);
  }
}

// The order of the add() calls becomes the row order. Call it without holding mutex_, which
// ClearAllFormat() and AddItem() lock themselves. Afterwards no row is selected until SetCurItem()
// runs.
void PreviewFormat::UpdateFormatModel(bool is_veyra, bool vertical_mode, bool use_1080x1920, bool high_frame_rate,
                                      bool allow_4k_30fps, bool low_resolution) {
  ClearAllFormat();
  const auto add = [this](int w, int h, std::initializer_list<int> rates) {
    for (int rate : rates) {
      const FormatType t = FormatTypeOf(w, h, rate);
      if (t != FormatNone) AddItem(FormatTableEntry(t));
    }
  };
  // Both portrait 1080p classes carry the same label, so only one of them is offered at a time.
  const int vw = use_1080x1920 ? 1080 : 1088;
  // The flag governs landscape 4K at 30 only; 25 and 24 are added regardless, and 2176x3840 below
  // does not depend on it.
  if (allow_4k_30fps) add(3840, 2160, {30});
  add(3840, 2160, {25, 24});
  if (!is_veyra) {
    if (high_frame_rate) {
      add(1920, 1080, {60, 50, 30, 25, 24});
      add(1280, 720, {60, 50, 30, 25, 24});
    } else {
      add(1920, 1080, {30, 25, 24});
      add(1280, 720, {30, 25, 24});
    }
    if (low_resolution) add(640, 360, {30, 25, 24});
    if (vertical_mode) {
      add(2176, 3840, {30, 25, 24});
      if (high_frame_rate) {
        add(vw, 1920, {60, 50, 30, 25, 24});
        add(736, 1280, {60, 50, 30, 25, 24});
      } else {
        add(vw, 1920, {30, 25, 24});
        add(736, 1280, {30, 25, 24});
      }
    }
  } else if (!vertical_mode) {
    // With is_veyra the rates depend on vertical_mode alone: high_frame_rate and low_resolution
    // have no effect, and portrait 4K is not added.
    add(1920, 1080, {30, 25, 24});
    add(1280, 720, {30, 25, 24});
  } else {
    add(1920, 1080, {60, 50, 30, 25, 24});
    add(1280, 720, {60, 50, 30, 25, 24});
    add(vw, 1920, {60, 50, 30, 25, 24});
    add(736, 1280, {60, 50, 30, 25, 24});
  }
  setShowRatio(vertical_mode);
}

void PreviewFormat::setShowRatio(bool show) {
  if (show_ratio_ == show) return;
  show_ratio_ = show;
  emit showRatioChanged();
}

namespace {

bool PreviewLabelIn(const QString& label, std::initializer_list<const char*> labels) {
  for (const char* l : labels) {
    if (label.contains(QLatin1String(l), Qt::CaseSensitive)) return true;
  }
  return false;
}

}  // namespace

// The label is tested before the orientation, so a row labelled "540p" is hidden whatever its
// orientation.
bool LandscapeScreenProxyModel::filterAcceptsRow(int row, const QModelIndex& parent) const {
  const QModelIndex index = sourceModel()->index(row, filterKeyColumn(), parent);
  if (!index.isValid()) return false;
  if (!PreviewLabelIn(index.data(PreviewFormat::FormatShowNameRole).toString(), {"4K", "1080p", "720p", "360p"})) {
    return false;
  }
  return index.data(PreviewFormat::FormatTypeRole).toBool();
}

// The counterpart for portrait rows; 360p is left out, which the table has in landscape only.
bool VerticalScreenProxyModel::filterAcceptsRow(int row, const QModelIndex& parent) const {
  const QModelIndex index = sourceModel()->index(row, filterKeyColumn(), parent);
  if (!index.isValid()) return false;
  if (!PreviewLabelIn(index.data(PreviewFormat::FormatShowNameRole).toString(), {"4K", "1080p", "720p"})) return false;
  return !index.data(PreviewFormat::FormatTypeRole).toBool();
}

}  // namespace Rureva
