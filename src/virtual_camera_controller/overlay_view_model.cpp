/*
 * Answers reads about the selected overlay item by looking it up in the bound model at the moment
 * of the call, so a changed row needs no cache update here. A read takes selectedId(), passes it
 * to findOverlayById(), or to selectedTextItem() for text-only values, and falls back to a neutral
 * value when no item comes back. In the other direction, model signals arrive through the
 * connections made in setItemModel() and go out again as this object's own change signals, which
 * make QML read anew. The state setters compare first and emit only on a real change.
 */
#include "virtual_camera_controller/overlay_view_model.h"

#include <QtCore/QFileInfo>

#include <algorithm>
#include <cmath>

#include "virtual_camera_controller/overlay_helper.h"

namespace Rureva {

namespace {

// Used when no text item is selected or its stored size is unusable; it differs from the 24 that a
// fresh OverlayItemData carries.
constexpr int kOvmDefaultFontSize = 48;
const char* const kOvmWhite = "#FFFFFF";

}  // namespace

OverlayViewModel::OverlayViewModel(QObject* parent) : QObject(parent) {}

// The stored selection id is left alone here: it is simply looked up in the new model, and
// selectedId() gives -1 if that model has no such row.
void OverlayViewModel::setItemModel(OverlayItemModel* model) {
  if (model == item_model_) return;
  // The kept handles cut just the connections made below; without this the former model would go
  // on triggering signals here. A handle whose model is already destroyed is harmless to
  // disconnect.
  for (const QMetaObject::Connection& c : connections_) disconnect(c);
  connections_.clear();
  item_model_ = model;
  if (model) {
    auto changed = [this] { EmitModelChanged(); };
    connections_ << connect(model, &QAbstractItemModel::modelReset, this, changed)
                 << connect(model, &QAbstractItemModel::rowsInserted, this, changed)
                 << connect(model, &QAbstractItemModel::rowsRemoved, this, changed)
                 << connect(model, &QAbstractItemModel::dataChanged, this, changed)
                 << connect(model, &OverlayItemModel::storagePathChanged, this,
                            &OverlayViewModel::storagePathChanged)
                 << connect(model, &OverlayItemModel::sceneLoaded, this, [this](int selected_id) {
                      // This emits nothing when the new scene selects the same id as the old one,
                      // say 3 in both, although item 3 may now be different. The
                      // EmitModelChanged() after it covers that case.
                      setSelectedIdState(selected_id);
                      EmitModelChanged();
                    });
  }
  // Emitted only after item_model_ and the connections are in place, so a handler that reads back
  // at once sees the new model. Unbinding emits as well, since counts and selection then read as
  // empty.
  emit itemModelChanged();
  emit overlayCountChanged();
  emit itemCountChanged();
  emit selectedIdChanged();
  emit selectedIndexChanged();
  emit selectedItemChanged();
}

// Reports the selected id too, although selected_id_ is untouched: selectedId() depends on the
// rows, so removing the selected row turns it into -1.
void OverlayViewModel::EmitModelChanged() {
  emit overlayCountChanged();
  emit itemCountChanged();
  emit selectedIdChanged();
  emit selectedIndexChanged();
  emit selectedItemChanged();
}

void OverlayViewModel::setEnabledState(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  emit enabledChanged();
}

void OverlayViewModel::setOverlayAvailableState(bool available) {
  if (overlay_available_ == available) return;
  overlay_available_ = available;
  emit overlayAvailableChanged();
}

int OverlayViewModel::selectedId() const {
  // The stored id survives while its row is absent. With 5 stored, removing item 5 makes this -1,
  // and adding it again makes it 5 without a new selection.
  return item_model_ && item_model_->rowForId(selected_id_) >= 0 ? selected_id_ : -1;
}

void OverlayViewModel::setSelectedIdState(int id) {
  // Compares with the stored id, not with selectedId(), so an id whose row has not arrived yet can
  // be set in advance.
  if (id == selected_id_) return;
  selected_id_ = id;
  emit selectedIdChanged();
  emit selectedIndexChanged();
  emit selectedItemChanged();
}

void OverlayViewModel::setOverlayListEditing(bool editing) {
  if (overlay_list_editing_ == editing) return;
  overlay_list_editing_ = editing;
  emit overlayListEditingChanged();
}

// Changes no state. The finished flags live outside the model, so no model signal reports them and
// this has to be called to make QML read them again.
void OverlayViewModel::notifyOverlayRuntimeStatusChanged() {
  emit selectedIndexChanged();
  emit selectedItemChanged();
}

std::optional<OverlayItemData> OverlayViewModel::findOverlayById(int id) const {
  // Also catches the -1 of selectedId(), which is why the getters below can pass it on unchecked.
  if (id <= 0 || !item_model_) return std::nullopt;
  const int row = item_model_->rowForId(id);
  if (row < 0) return std::nullopt;
  return item_model_->itemAt(row);
}

std::optional<OverlayItemData> OverlayViewModel::selectedTextItem() const {
  std::optional<OverlayItemData> item = findOverlayById(selectedId());
  if (item && item->type == OverlayItemType::Text) return item;
  return std::nullopt;
}

QList<int> OverlayViewModel::overlayRows() const {
  QList<int> rows;
  if (!item_model_) return rows;
  const int n = item_model_->itemCount();
  // Items are fetched once up front, so the sort compares these copies instead of asking the model
  // at each comparison. items[n] belongs to model row n, and only `rows` is reordered.
  QList<OverlayItemData> items;
  for (int row = 0; row < n; ++row) {
    rows.append(row);
    items.append(item_model_->itemAt(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [&items](int a, int b) {
    const OverlayItemData& x = items[a];
    const OverlayItemData& y = items[b];
    // Rows 0, 1, 2 with z-index 1, 5, 5 and ids 7, 9, 4 come out as 2, 1, 0: both fives go first,
    // and id 4 beats id 9.
    return x.zIndex != y.zIndex ? x.zIndex > y.zIndex : x.id < y.id;
  });
  return rows;
}

int OverlayViewModel::overlayIndexForOverlayId(int id) const {
  if (!item_model_) return -1;
  const int row = item_model_->rowForId(id);
  // Translates a model row into a front-to-back position, two numbers that must not be mixed up:
  // an item in row 0 with the lowest z-index of three has position 2.
  return row < 0 ? -1 : static_cast<int>(overlayRows().indexOf(row));
}

int OverlayViewModel::selectedType() const {
  const auto item = findOverlayById(selectedId());
  // 0 lies outside OverlayItemType, whose values start at 1, so it means that nothing is selected.
  return item ? static_cast<int>(item->type) : 0;
}

bool OverlayViewModel::selectedLocked() const {
  const auto item = findOverlayById(selectedId());
  return item && item->locked;
}

QString OverlayViewModel::selectedContent() const {
  const auto item = selectedTextItem();
  return item ? item->content : QString();
}

double OverlayViewModel::selectedCenterX() const {
  const auto item = findOverlayById(selectedId());
  // Without a selection the centre reads as 0.5, while width and height read as 0.
  return item ? static_cast<double>(item->x) : 0.5;
}

double OverlayViewModel::selectedCenterY() const {
  const auto item = findOverlayById(selectedId());
  return item ? static_cast<double>(item->y) : 0.5;
}

double OverlayViewModel::selectedWidth() const {
  const auto item = findOverlayById(selectedId());
  return item ? static_cast<double>(item->width) : 0.0;
}

double OverlayViewModel::selectedHeight() const {
  const auto item = findOverlayById(selectedId());
  return item ? static_cast<double>(item->height) : 0.0;
}

double OverlayViewModel::selectedScale() const {
  const auto item = findOverlayById(selectedId());
  // "Not greater than 0" also takes in NaN.
  return item && item->scale > 0 ? static_cast<double>(item->scale) : 1.0;
}

QString OverlayViewModel::selectedFontPath() const {
  const auto item = selectedTextItem();
  return item ? item->fontPath : QString();
}

QString OverlayViewModel::selectedFontFamily() const {
  const auto item = selectedTextItem();
  return OverlayHelper::familyFromFontPath(item ? item->fontPath : QString());
}

int OverlayViewModel::selectedFontSize() const {
  const auto item = selectedTextItem();
  // Written as a negated comparison so that NaN takes the default along with zero and negative
  // sizes.
  if (!item || !(item->fontSize > 0)) return kOvmDefaultFontSize;
  // Sizes beyond an int's range do not fit a font either.
  if (item->fontSize >= 2147483647.0f) return kOvmDefaultFontSize;
  // Drops the fraction, so 36.9 gives 36. The range checks must stay ahead of the cast, because
  // converting a float that does not fit an int is undefined.
  return static_cast<int>(std::trunc(item->fontSize));
}

bool OverlayViewModel::selectedBold() const {
  const auto item = selectedTextItem();
  bool bold = false, italic = false, underline = false;
  // Without a text item the call is skipped and the flags keep their false.
  if (item) OverlayHelper::styleFlagsFromOverlayStyle(item->fontStyle, bold, italic, underline);
  return bold;
}

bool OverlayViewModel::selectedItalic() const {
  const auto item = selectedTextItem();
  bool bold = false, italic = false, underline = false;
  if (item) OverlayHelper::styleFlagsFromOverlayStyle(item->fontStyle, bold, italic, underline);
  return italic;
}

bool OverlayViewModel::selectedUnderline() const {
  const auto item = selectedTextItem();
  bool bold = false, italic = false, underline = false;
  if (item) OverlayHelper::styleFlagsFromOverlayStyle(item->fontStyle, bold, italic, underline);
  return underline;
}

QColor OverlayViewModel::selectedTextColor() const {
  const auto item = selectedTextItem();
  const QColor color = QColor::fromString(item ? item->fontColor : QString::fromLatin1(kOvmWhite));
  // Second fallback: a text item may hold a colour string that does not parse, and QML then gets
  // white instead of an invalid colour.
  return color.isValid() ? color : QColor::fromString(QString::fromLatin1(kOvmWhite));
}

double OverlayViewModel::selectedOpacity() const {
  const auto item = findOverlayById(selectedId());
  if (!item) return 1.0;
  const double opacity = item->opacity;
  // A NaN opacity reads as fully opaque, as an absent item does.
  if (std::isnan(opacity)) return 1.0;
  // Limits the value for display only, 1.5 to 1.0 and -0.2 to 0.0; the item keeps its own. NaN has
  // to be gone by now, since clamp would hand it through.
  return std::clamp(opacity, 0.0, 1.0);
}

bool OverlayViewModel::selectedVisible() const {
  const auto item = findOverlayById(selectedId());
  return item && item->visible;
}

bool OverlayViewModel::selectedMirrorH() const {
  const auto item = findOverlayById(selectedId());
  return item && item->mirrorH;
}

bool OverlayViewModel::selectedMirrorV() const {
  const auto item = findOverlayById(selectedId());
  return item && item->mirrorV;
}

bool OverlayViewModel::selectedOverlayPaused() const {
  const auto item = findOverlayById(selectedId());
  // The type test matters because every item record has a paused flag, whatever its type.
  return item && item->type == OverlayItemType::Video && item->paused;
}

bool OverlayViewModel::selectedOverlayLoop() const {
  const auto item = findOverlayById(selectedId());
  // The record stores the opposite, noLoop, which starts as true; a video therefore loops only
  // once that flag is cleared.
  return item && item->type == OverlayItemType::Video && !item->noLoop;
}

bool OverlayViewModel::selectedOverlayFinished() const {
  const auto item = findOverlayById(selectedId());
  // Whether playback has ended comes from the finished map by item id, not from the item record.
  return item && item->type == OverlayItemType::Video && overlayFinished(item->id);
}

}  // namespace Rureva
