/*
 * Holds the overlays of one scene as rows of a Qt item model and moves them to and from a protobuf
 * file, one file per camera serial and aspect key. serial_ and aspect_key_ decide storage_path_,
 * and changing either reloads the rows from the new file. A load runs from file to
 * OverlaySceneData, drops items whose media is gone, fills the rows and then emits sceneLoaded.
 * Saving does not follow by itself: row edits stay in memory until a caller passes a scene to
 * saveToStorage(). next_id_ is kept beyond the ids in the rows where the int range allows.
 */
#include "virtual_camera_controller/overlay_item_model.h"

#include "virtual_camera_controller/overlay_helper.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QSignalBlocker>
#include <QtCore/QUrl>

#include <cstdio>

#include <algorithm>
#include <limits>
#include <string>

#include "VirtualCameraMessage.pb.h"
#include "llog/llog.h"
#include "utilities/helper/path_helper.h"
#include "utilities/helper/save_file.h"

namespace Rureva {

// Unknown numbers, 0 included, read as image. Both the file reader and the row reader use this, so
// a strange number cannot reach an OverlayItemData.
OverlayItemType OverlayItemTypeFromInt(int value) {
  switch (value) {
    case 2: return OverlayItemType::Video;
    case 3: return OverlayItemType::Text;
    case 4: return OverlayItemType::Other;
    default: return OverlayItemType::Image;
  }
}

OverlayItemModel::OverlayItemModel(QObject* parent) : QStandardItemModel(parent) {
  // Inside a constructor the virtual call reaches this class's table, not one a subclass may
  // define.
  setItemRoleNames(roleNames());
}

// Views bind to these strings, so renaming one breaks them without a compile error. A new field
// needs an entry here and a line in both updateItem() and dataFromItem(), and in toProtoItem() and
// fromProtoItem() if it is to be stored.
QHash<int, QByteArray> OverlayItemModel::roleNames() const {
  return {{IdRole, "overlayId"},           {TypeRole, "overlayType"},         {XRole, "overlayX"},
          {YRole, "overlayY"},             {WidthRole, "overlayWidth"},       {HeightRole, "overlayHeight"},
          {ZIndexRole, "overlayZIndex"},   {RotationRole, "overlayRotation"}, {ScaleRole, "overlayScale"},
          {OpacityRole, "overlayOpacity"}, {LockedRole, "overlayLocked"},     {VisibleRole, "overlayVisible"},
          {MirrorHRole, "overlayMirrorH"}, {MirrorVRole, "overlayMirrorV"},   {PausedRole, "overlayPaused"},
          {NoLoopRole, "overlayNoLoop"},   {NameRole, "overlayName"},         {ContentRole, "overlayContent"},
          {AnchorXRole, "overlayAnchorX"}, {AnchorYRole, "overlayAnchorY"},   {FontPathRole, "overlayFontPath"},
          {FontSizeRole, "overlayFontSize"}, {FontColorRole, "overlayFontColor"},
          {FontStyleRole, "overlayFontStyle"}};
}

// For serial "ABC", key "16_9" gives "ABC_overlay_scene.pb" and "9_16" gives
// "ABC_overlay_scene_9_16.pb". An empty result means there is no storage, and the load and save
// functions take it that way.
QString OverlayItemModel::buildStoragePath(const QString& serial, const QString& key) {
  if (serial.isEmpty()) return QString();
  // The serial number and the key name a file: neither may lead out of the
  // overlay folder.
  for (const QString& part : {serial, key}) {
    // A bad part is refused rather than cleaned up, since two different serials could otherwise
    // end in the same file.
    if (part == "." || part == ".." || part.contains('/') || part.contains('\\') || part.contains(QChar(0))) {
      LLOGW << "refused overlay scene file name part: " << part.toStdString();
      return QString();
    }
  }
  const QString name = key == "16_9" ? serial + "_overlay_scene.pb" : serial + "_overlay_scene_" + key + ".pb";
  return PathHelper::GetVirtualCameraDocumentPath() + "/overlay/" + name;
}

void OverlayItemModel::toProtoItem(const OverlayItemData& item, OverlayItem* out) {
  if (out == nullptr) return;
  out->set_id(item.id);
  out->set_type(static_cast<OverlayType>(static_cast<int>(item.type)));
  out->set_x(item.x);
  out->set_y(item.y);
  out->set_width(item.width);
  out->set_height(item.height);
  out->set_z_index(item.zIndex);
  out->set_rotation(item.rotation);
  out->set_scale(item.scale);
  out->set_opacity(item.opacity);
  out->set_locked(item.locked);
  out->set_visible(item.visible);
  out->set_mirror_h(item.mirrorH);
  out->set_mirror_v(item.mirrorV);
  out->set_paused(item.paused);
  out->set_no_loop(item.noLoop);
  out->set_content(item.content.toStdString());
  out->set_anchor_x(item.anchorX);
  out->set_anchor_y(item.anchorY);
  // An empty name is left out of the message, so a reader sees it as absent and keeps the default
  // of OverlayItemData.
  if (!item.name.isEmpty()) out->set_name(item.name.toStdString());
  // Font fields are written for text items alone; on any other type they do not survive a save and
  // load.
  if (item.type == OverlayItemType::Text) {
    OverlayFontInfo* font = out->mutable_font_info();
    // The engine finds fonts by file name in its fonts folder; an item
    // without a font keeps an empty name, which a reader resolves in its
    // own interface language.
    font->set_font_path(QFileInfo(item.fontPath).fileName().toStdString());
    font->set_font_size(item.fontSize);
    font->set_font_color(item.fontColor.toStdString());
    // A style outside 0 to 7 is stored as 0, and fromProtoItem() applies the same range when
    // reading.
    const int style = item.fontStyle >= 0 && item.fontStyle <= 7 ? item.fontStyle : 0;
    font->set_font_style(static_cast<OverlayFontStyle>(style));
  }
}

// Starts from a default OverlayItemData. Anchors, name and font replace its values only when the
// message holds them, while the plain fields are copied whether present or not.
OverlayItemData OverlayItemModel::fromProtoItem(const OverlayItem& item) {
  OverlayItemData d;
  d.id = item.id();
  d.type = OverlayItemTypeFromInt(item.type());
  d.x = item.x();
  d.y = item.y();
  d.width = item.width();
  d.height = item.height();
  d.zIndex = item.z_index();
  d.rotation = item.rotation();
  d.scale = item.scale();
  d.opacity = item.opacity();
  d.locked = item.locked();
  d.visible = item.visible();
  d.content = QString::fromStdString(item.content());
  // Flags a file leaves out read as false: an item stored without
  // "no_loop" loops, as it did for the version that wrote it.
  d.mirrorH = item.mirror_h();
  d.mirrorV = item.mirror_v();
  d.paused = item.paused();
  d.noLoop = item.no_loop();
  if (item.has_anchor_x()) d.anchorX = item.anchor_x();
  if (item.has_anchor_y()) d.anchorY = item.anchor_y();
  if (item.has_name()) d.name = QString::fromStdString(item.name());
  if (item.has_font_info()) {
    const OverlayFontInfo& font = item.font_info();
    // The file holds a bare font name; here it becomes a full path in this machine's fonts folder,
    // which is why a scene can move between computers.
    d.fontPath = resolveFontPathFromFileName(QString::fromStdString(font.font_path()));
    d.fontSize = font.font_size();
    d.fontColor = QString::fromStdString(font.font_color());
    d.fontStyle = font.font_style() >= 0 && font.font_style() <= 7 ? font.font_style() : 0;
  }
  return d;
}

OverlaySceneData OverlayItemModel::fromProtoScene(const OverlayScene& message) {
  OverlaySceneData scene;
  // Without a stored selection the default of OverlaySceneData stands.
  if (message.has_selected_id()) scene.selectedId = message.selected_id();
  for (const OverlayItem& item : message.items()) scene.items.push_back(fromProtoItem(item));
  // Files of versions that did not store the switch show their items.
  scene.enabled = message.has_enabled() ? message.enabled() : !scene.items.isEmpty();
  return scene;
}

QString OverlayItemModel::resolveFontPathFromFileName(const QString& name) {
  // Directories are dropped before the checks: "../other/Lora-Regular.ttf" is reduced to
  // "Lora-Regular.ttf" and accepted, while "fonts/.." is reduced to ".." and replaced below.
  QString file = name.isEmpty() ? OverlayHelper::defaultFontFile() : QFileInfo(name).fileName();
  // Only a file of the font folder itself: a name that climbs out of it
  // (or names the folder) gives the default font.
  if (file.isEmpty() || file == QLatin1String(".") || file == QLatin1String("..") || file.contains(QChar(0)) ||
      file.contains(QLatin1Char('\\'))) {
    file = OverlayHelper::defaultFontFile();
  }
  return OverlayHelper::resolveFontPathFromFileName(file);
}

bool OverlayItemModel::serializeToFile(const QString& path, const OverlaySceneData& scene) {
  if (path.isEmpty()) {
    LLOGE << "serializeToFile: empty overlay storage path";
    return false;
  }
  const QString folder = QFileInfo(path).absolutePath();
  // mkpath() also succeeds when the folder already exists, so this is not limited to the first
  // save.
  if (!QDir().mkpath(folder)) {
    LLOGE << "create overlay storage dir failed: " << folder.toStdString();
    return false;
  }
  OverlayScene message;
  // A negative id means nothing is selected and is left out of the message.
  if (scene.selectedId >= 0) message.set_selected_id(scene.selectedId);
  message.set_enabled(scene.enabled);
  for (const OverlayItemData& item : scene.items) toProtoItem(item, message.add_items());
  std::string bytes;
  // The scene is turned into bytes before the file is opened, so a failure here leaves the stored
  // scene as it was.
  if (!message.SerializeToString(&bytes)) {
    LLOGE << "serialize overlay scene failed: " << path.toStdString();
    return false;
  }
  // The engine may read the file at any moment: it only ever sees a whole
  // scene, the old one or the new one.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    LLOGE << "open overlay storage file failed: " << path.toStdString() << ": " << file.errorString().toStdString();
    return false;
  }
  QString why;
  // A short write counts as a failure. The QSaveFile is then destroyed without a commit, which
  // discards its temporary file and keeps the old scene.
  if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
    why = file.errorString();
  } else if (CommitSaveFile(file, &why)) {
    return true;
  }
  LLOGE << "serialize overlay scene failed: " << path.toStdString() << ": " << why.toStdString();
  return false;
}

bool OverlayItemModel::deserializeFromFile(const QString& path, OverlaySceneData& scene) {
  // Cleared first, so after any failure the caller holds an empty scene and not leftovers from an
  // earlier one.
  scene = OverlaySceneData{};
  // A missing file is an ordinary case, such as a camera without overlays yet, and returns false
  // without a log entry.
  if (path.isEmpty() || !QFileInfo(path).isFile()) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    LLOGE << "open overlay storage file failed: " << path.toStdString();
    return false;
  }
  if (file.size() > kMaxSceneFileBytes) {
    LLOGE << "deserialize overlay scene failed: " << path.toStdString() << ": file too large (" << file.size()
          << " bytes)";
    return false;
  }
  // Read as it comes, not into a buffer of the largest size allowed: a
  // scene is usually a few hundred bytes.
  QByteArray bytes;
  // The size test above relies on what the file reports, so the limit is applied again to what
  // really arrives. The loop may pass it by part of one chunk, and the check after it then refuses
  // the scene.
  while (bytes.size() <= kMaxSceneFileBytes) {
    const QByteArray chunk = file.read(64 * 1024);
    // End of file and a read error both give an empty chunk; what was read so far goes to the
    // parser.
    if (chunk.isEmpty()) break;
    bytes += chunk;
  }
  OverlayScene message;
  if (bytes.size() > kMaxSceneFileBytes || !message.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()))) {
    LLOGE << "deserialize overlay scene failed: " << path.toStdString();
    return false;
  }
  scene = fromProtoScene(message);
  return true;
}

// Carries a scene over to another canvas shape: ids, content, fonts, opacity, stacking and flags
// stay, while place, size, rotation, scale and anchor are reset. The selection is not copied.
OverlaySceneData OverlayItemModel::inheritWithDefaultGeometry(const OverlaySceneData& scene) {
  OverlaySceneData out;
  out.enabled = scene.enabled;
  out.items = scene.items;
  for (OverlayItemData& item : out.items) {
    item.x = 0.5f;
    item.y = 0.5f;
    // Zero marks the item as not yet sized; OverlayHelper::updateMediaOverlaySizeFromPixelSize()
    // then starts it at 240 pixels wide.
    item.width = 0;
    item.height = 0;
    item.rotation = 0;
    item.scale = 1;
    item.anchorX = 0.5f;
    item.anchorY = 0.5f;
  }
  return out;
}

// Writes each field under its own role, the reverse of dataFromItem(). On a cell already in the
// model every changed role is announced separately, which is why new cells are filled before they
// are added and upsertItem() mutes the model.
void OverlayItemModel::updateItem(QStandardItem* cell, const OverlayItemData& item) const {
  if (cell == nullptr) return;
  cell->setData(item.id, IdRole);
  cell->setData(static_cast<int>(item.type), TypeRole);
  cell->setData(item.x, XRole);
  cell->setData(item.y, YRole);
  cell->setData(item.width, WidthRole);
  cell->setData(item.height, HeightRole);
  cell->setData(item.zIndex, ZIndexRole);
  cell->setData(item.rotation, RotationRole);
  cell->setData(item.scale, ScaleRole);
  cell->setData(item.opacity, OpacityRole);
  cell->setData(item.locked, LockedRole);
  cell->setData(item.visible, VisibleRole);
  cell->setData(item.mirrorH, MirrorHRole);
  cell->setData(item.mirrorV, MirrorVRole);
  cell->setData(item.paused, PausedRole);
  cell->setData(item.noLoop, NoLoopRole);
  cell->setData(item.name, NameRole);
  cell->setData(item.content, ContentRole);
  cell->setData(item.anchorX, AnchorXRole);
  cell->setData(item.anchorY, AnchorYRole);
  cell->setData(item.fontPath, FontPathRole);
  cell->setData(item.fontSize, FontSizeRole);
  cell->setData(item.fontColor, FontColorRole);
  cell->setData(item.fontStyle, FontStyleRole);
}

// Unlike setItems() alone, this can also lower next_id_: it is worked out afresh from the scene,
// so ids 3 and 7 give 8 and an empty scene gives 1.
void OverlayItemModel::applyScene(const OverlaySceneData& scene) {
  setItems(scene.items);
  int largest = 0;
  for (const OverlayItemData& item : scene.items) largest = std::max(largest, item.id);
  // Has to follow setItems(), because IdAfter() may search the rows for a free id.
  next_id_ = IdAfter(largest);
}

void OverlayItemModel::setItems(const QList<OverlayItemData>& items) {
  clearItems();
  for (const OverlayItemData& item : items) {
    // Filled before it is added, so views never see a row without values.
    auto* cell = new QStandardItem(item.name);
    updateItem(cell, item);
    appendRow(cell);  // owned by the model
    // Raises next_id_ but does not lower it, so an id given out earlier is not offered again
    // merely because the rows were replaced.
    if (item.id >= next_id_) next_id_ = IdAfter(item.id);
  }
}

int OverlayItemModel::IdAfter(int largest) const {
  // A scene file may hold any id, the largest an int can take among them:
  // then the lowest positive id no row uses is the next one.
  if (largest < std::numeric_limits<int>::max()) return std::max(1, largest + 1);
  // With rows 1, 2 and 2147483647 this returns 3. The search ends because a finite number of rows
  // cannot take every positive id.
  int id = 1;
  while (rowForId(id) >= 0) ++id;
  return id;
}

// The id decides: a known one updates its row in place, an unknown one adds a row at the end.
void OverlayItemModel::upsertItem(const OverlayItemData& item) {
  const int row = rowForId(item.id);
  if (row < 0) {
    auto* cell = new QStandardItem(item.name);
    updateItem(cell, item);
    appendRow(cell);  // owned by the model
  } else {
    // One change for the row, not one per field.
    {
      // Silences every signal of the model, not just dataChanged. The block around it ends the
      // silence before the emit below, which would otherwise be swallowed as well.
      const QSignalBlocker quiet(this);
      // The parameter hides the model's item() function, hence the this->.
      updateItem(this->item(row), item);
    }
    // No roles are named, which tells views that any of them may have changed.
    emit dataChanged(index(row, 0), index(row, 0));
  }
  if (item.id >= next_id_) next_id_ = IdAfter(item.id);
}

// next_id_ stays as it is, so the removed id is not handed straight to the next item.
bool OverlayItemModel::removeItemById(int id) {
  const int row = rowForId(id);
  if (row < 0) return false;
  removeRow(row);
  return true;
}

// Leaves next_id_ alone; callers that start over set it to 1 themselves.
void OverlayItemModel::clearItems() { removeRows(0, rowCount()); }

// A row out of range gives a default item rather than an error, so a caller that must tell the two
// apart has to check the row first.
OverlayItemData OverlayItemModel::itemAt(int row) const {
  return dataFromItem(row >= 0 && row < rowCount() ? item(row) : nullptr);
}

// A role that was not set reads as 0, false or empty text, not as the default of OverlayItemData.
// Only a null cell gives those defaults.
OverlayItemData OverlayItemModel::dataFromItem(const QStandardItem* cell) const {
  OverlayItemData d;
  if (cell == nullptr) return d;
  d.id = cell->data(IdRole).toInt();
  d.type = OverlayItemTypeFromInt(cell->data(TypeRole).toInt());
  d.x = cell->data(XRole).toFloat();
  d.y = cell->data(YRole).toFloat();
  d.width = cell->data(WidthRole).toFloat();
  d.height = cell->data(HeightRole).toFloat();
  d.zIndex = cell->data(ZIndexRole).toInt();
  d.rotation = cell->data(RotationRole).toFloat();
  d.scale = cell->data(ScaleRole).toFloat();
  d.opacity = cell->data(OpacityRole).toFloat();
  d.locked = cell->data(LockedRole).toBool();
  d.visible = cell->data(VisibleRole).toBool();
  d.mirrorH = cell->data(MirrorHRole).toBool();
  d.mirrorV = cell->data(MirrorVRole).toBool();
  d.paused = cell->data(PausedRole).toBool();
  d.noLoop = cell->data(NoLoopRole).toBool();
  d.name = cell->data(NameRole).toString();
  d.content = cell->data(ContentRole).toString();
  d.anchorX = cell->data(AnchorXRole).toFloat();
  d.anchorY = cell->data(AnchorYRole).toFloat();
  d.fontPath = cell->data(FontPathRole).toString();
  d.fontSize = cell->data(FontSizeRole).toFloat();
  d.fontColor = cell->data(FontColorRole).toString();
  d.fontStyle = cell->data(FontStyleRole).toInt();
  return d;
}

// Items come in row order, which is not necessarily their stacking order; zIndex holds that.
QList<OverlayItemData> OverlayItemModel::allItems() const {
  QList<OverlayItemData> items;
  for (int row = 0; row < rowCount(); ++row) items.push_back(itemAt(row));
  return items;
}

// Searches from the top, so if a file holds the same id twice, updates and removals reach the
// first of the two.
int OverlayItemModel::rowForId(int id) const {
  for (int row = 0; row < rowCount(); ++row) {
    if (item(row)->data(IdRole).toInt() == id) return row;
  }
  return -1;
}

int OverlayItemModel::itemCount() const { return rowCount(); }

// ---- camera, bucket and scene files ----

void OverlayItemModel::SetStoragePath(const QString& path) {
  // An unchanged path sends no signal.
  if (path == storage_path_) return;
  storage_path_ = path;
  emit storagePathChanged();
}

// Lets go of camera_ first; BindSerial() alone leaves it in place.
void OverlayItemModel::setSerialNumber(const QString& serial) {
  camera_.reset();
  BindSerial(serial);
}

void OverlayItemModel::BindSerial(const QString& serial) {
  // An empty serial unbinds the model: rows and path are cleared before the signals go out, so
  // listeners find it already empty. No file is touched.
  if (serial.isEmpty()) {
    serial_.clear();
    storage_path_.clear();
    clearItems();
    next_id_ = 1;
    emit storagePathChanged();
    emit sceneLoaded(-1);
    return;
  }
  // There is no shortcut for an unchanged serial: binding it again reloads the file and discards
  // unsaved rows.
  serial_ = serial;
  // A serial that buildStoragePath() refuses leaves the path empty, and the load below then
  // reports an empty scene.
  SetStoragePath(buildStoragePath(serial_, aspect_key_));
  LLOGI << "buildStoragePath: " << storage_path_.toStdString();
  loadFromStorage();
}

// The rows are replaced by those of the new key's file. Edits worth keeping must be saved before
// this call, while storage_path_ still names the old file.
void OverlayItemModel::setAspectRatio(const QString& key) {
  if (key == aspect_key_) return;
  aspect_key_ = key;
  SetStoragePath(serial_.isEmpty() ? QString() : buildStoragePath(serial_, aspect_key_));
  loadFromStorage();
}

bool OverlayItemModel::loadFromStorage() {
  // Reset before anything can fail, so each early return leaves an empty model and not the
  // previous scene. sceneLoaded is emitted on every way out, with -1 when nothing is selected.
  clearItems();
  next_id_ = 1;
  stored_enabled_ = false;
  if (storage_path_.isEmpty()) {
    emit sceneLoaded(-1);
    return false;
  }
  OverlaySceneData scene;
  if (!deserializeFromFile(storage_path_, scene)) {
    // A file that is there but does not read is kept aside: the next save
    // would otherwise replace the user's scene without a trace.
    if (QFileInfo(storage_path_).isFile()) KeepDamagedFileAside(storage_path_);
    emit sceneLoaded(-1);
    return false;
  }
  stored_enabled_ = scene.enabled;
  // The shortened scene is written back at once, so the file agrees with the rows and the next
  // load does not meet the same missing items.
  if (dropMissingMedia(scene)) {
    bool selected_kept = false;
    // The selected item may be among those dropped; the selection is then cleared so that it does
    // not name a row that is gone.
    for (const OverlayItemData& item : scene.items) selected_kept = selected_kept || item.id == scene.selectedId;
    if (!selected_kept) scene.selectedId = -1;
    // A failed rewrite is only logged: the shortened scene is still shown, and the next load drops
    // the same items again.
    if (!serializeToFile(storage_path_, scene)) {
      LLOGE << "rewrite overlay scene without missing media failed: " << storage_path_.toStdString();
    }
  }
  // The rows must be in place before the signal, as listeners may look up the selected id at once.
  applyScene(scene);
  emit sceneLoaded(scene.selectedId);
  return true;
}

// Stores the scene it is given and does not collect the rows itself. Without a bound camera it
// returns false and writes nothing.
bool OverlayItemModel::saveToStorage(const OverlaySceneData& scene) {
  if (storage_path_.isEmpty()) return false;
  return serializeToFile(storage_path_, scene);
}

// Sets the switch in the stored scene of every aspect key of the bound camera, leaving the model's
// rows alone. The four keys are those OverlayHelper::aspectRatioKey() can return; a new key has to
// be added here too.
void OverlayItemModel::propagateEnabledToAllBuckets(bool enabled) {
  if (serial_.isEmpty()) return;
  for (const char* key : {"16_9", "9_16", "4_3", "3_4"}) {
    const QString path = buildStoragePath(serial_, QString::fromLatin1(key));
    OverlaySceneData scene;
    // A key without a file is skipped, so no empty scenes are created, and a file that does not
    // read is left where it is.
    if (path.isEmpty() || !QFileInfo::exists(path) || !deserializeFromFile(path, scene)) continue;
    // Files that already agree are not rewritten.
    if (scene.enabled == enabled) continue;
    scene.enabled = enabled;
    // A failure is logged by serializeToFile() and does not keep the remaining keys from being
    // updated.
    serializeToFile(path, scene);
  }
}

bool OverlayItemModel::dropMissingMedia(OverlaySceneData& scene) {
  bool dropped = false;
  // Runs from the end, because removing an entry shifts those behind it, and these have been
  // visited already.
  for (int i = scene.items.size() - 1; i >= 0; --i) {
    const OverlayItemData& item = scene.items[i];
    // Text and other items name no media file, so there is nothing to look for.
    if (item.type != OverlayItemType::Image && item.type != OverlayItemType::Video) continue;
    const QUrl url(item.content);
    const QString local = url.isLocalFile() ? url.toLocalFile() : item.content;
    // Media may lie anywhere: a picture added while no virtual camera was
    // installed is used where the user keeps it.
    if (!local.isEmpty() && QFileInfo(local).isFile()) continue;
    // An item with empty content ends here too. The log line has to come before removeAt(), since
    // `item` refers to the entry about to be removed.
    LLOGI << "overlay media missing, drop item id=" << item.id << " content=" << item.content.toStdString();
    scene.items.removeAt(i);
    dropped = true;
  }
  return dropped;
}

void OverlayItemModel::KeepDamagedFileAside(const QString& path) {
  // The UTC time down to the millisecond gives each damaged file a name of its own, so an earlier
  // one is not overwritten, and the names sort by age.
  const QString aside =
      path + QStringLiteral(".damaged-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
  // The new name lies in the same folder, so this is a plain rename without copying. If it fails,
  // the damaged file stays in place and loading goes on with an empty scene.
  if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0) {
    LLOGE << "overlay scene file " << path.toStdString() << " is damaged, kept as " << aside.toStdString();
  } else {
    LLOGE << "overlay scene file " << path.toStdString() << " is damaged and could not be moved aside";
  }
}

}  // namespace Rureva
