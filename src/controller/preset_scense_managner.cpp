/*
 * Keeps the active camera's preset scenes as a list model and adds, updates, renames, deletes and
 * recalls them. records_ is a working copy: reloadFromCamera() fills it from the camera, edits
 * such as a rename change it and Store() hands the whole list back, while used_slots_ tracks the
 * ids in it. Adding and updating gather the application's own settings at once, then wait in
 * CollectCameraParts() for the camera's answers before the list changes. A recall passes each
 * stored part to its controller with applying_ set, so that the changes it causes do not drop the
 * selection; the image filter follows on a timer. Outside a recall, a differing video mode, zoom
 * or overlay edit leads to setCurItem(-1).
 */
#include "controller/preset_scense_managner.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "camera/camera_corv.h"
#include "controller/controller_previewer.h"
#include "controller/controller_services.h"
#include "controller/image_param_controller.h"
#include "controller/preset_scene_services.h"
#include "controller/ptz_controller.h"
#include "llog/llog.h"
#include "previewer/camera_previewer.h"
#include "utilities/helper/json_helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {

// A camera without a video stream for this long counts as asleep; its
// default preset is applied again once it streams again.
constexpr int64_t kPresetSleepAfterMs = 10000;
// A camera-reported zoom is compared with the selected preset's once the
// zoom has been still for this long.
constexpr int kPresetZoomSettleMs = 1000;
// Zoom differences below this (zoom factor x 100) keep the preset selected.
constexpr long kPresetZoomTolerance = 4;
// Bounds the slots that Add() hands out, 0 to 9, and the ids GetUsePTZId() looks at. A list read
// from the camera is not cut to this size.
constexpr int kPresetSlotCount = 10;

// Stands in for a record that was not found. The static object outlives the call, so Item() can
// return a reference to it.
const PresetSceneInfo& FreshPresetRecord() {
  static const PresetSceneInfo fresh;
  return fresh;
}

// The argument order (action, name, id, old name, new name) is what the event's receiver gets; the
// two names stay empty for actions other than a rename.
void ReportPresetManagement(const char* action, const QString& name, int id, const QString& old_name = QString(),
                            const QString& new_name = QString()) {
  ShellHooks::ReportEvent(QStringLiteral("ReportPresetManagementEvent"),
                          {QString::fromLatin1(action), name, id, old_name, new_name});
}

// Reads a scene name as a decimal number: "07" gives 7. Text that is not a number, such as "Desk",
// gives 0.
int PresetNumberOf(const QString& text) {
  bool ok = false;
  const int n = text.toInt(&ok, 10);
  return ok ? n : 0;
}

// Maps a stored smart-whiteboard mode to normal, so a scene saved with the whiteboard on still
// matches a camera that reports normal mode. Other modes pass unchanged.
int PresetStoredVideoMode(int mode) { return mode == kVideoModeSmartWhiteboard ? kVideoModeNormal : mode; }

// Whether the preview runs the vertical 4K format; false without a preview.
bool PresetPreviewIs4kVertical() {
  const CameraPreviewer* previewer = ConnectedPreviewer();
  return previewer != nullptr && previewer->is4kVertical();
}

// Uses the steady clock because the sleep detection measures a duration: a change of the system
// time must not lengthen or shorten it.
int64_t PresetSteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// What a camera zoom change captured for the comparison that follows it.
struct PresetSceneManager::ZoomCompare {
  // Taken from the selected record when the zoom changes, so the later comparison does not depend
  // on the list still holding that record.
  long preset_zoom = 0;
  int mode = 0;
  bool ai_zoom_checked = false;
  bool auto_framing_mode = false;
  bool status_bit13 = false;
  bool status_bit15 = false;
};

// CreateTimeRole gets no name in the role table; PresetSceneProxyModel asks for it by number. The
// filter and thumbnail timers have fixed 2500 ms delays and handlers, whereas the zoom timer gets
// its delay and handler in onCameraZoomChanged().
PresetSceneManager::PresetSceneManager(QObject* parent) : QAbstractListModel(parent), clock_(PresetSteadyNowMs) {
  roles_[IdRole] = "dataId";
  roles_[NameRole] = "dataName";
  roles_[SelectedRole] = "dataSelected";
  roles_[VisibleRole] = "dataVisible";
  roles_[RenamedRole] = "dataRenamed";
  roles_[ValidRole] = "dataValid";
  roles_[SourceRole] = "dataSource";
  roles_[DefaultRole] = "dataDefault";
  name_prefix_ = tr("Position ");
  filter_timer_ = new QTimer(this);
  filter_timer_->setObjectName(QStringLiteral("filter_timer"));
  filter_timer_->setSingleShot(true);
  filter_timer_->setInterval(2500);
  thumbnail_timer_ = new QTimer(this);
  thumbnail_timer_->setObjectName(QStringLiteral("thumbnail_timer"));
  thumbnail_timer_->setSingleShot(true);
  thumbnail_timer_->setInterval(2500);
  zoom_compare_timer_ = new QTimer(this);
  zoom_compare_timer_->setObjectName(QStringLiteral("zoom_compare_timer"));
  zoom_compare_timer_->setSingleShot(true);
  connect(filter_timer_, &QTimer::timeout, this, &PresetSceneManager::onFilterSettingTimeout);
  connect(thumbnail_timer_, &QTimer::timeout, this, &PresetSceneManager::onThumbnailUpdateTimeout);
  // Emitted on this object's thread, the signal runs updateModel() before the emit returns, so
  // rows can be addressed by index right afterwards.
  connect(this, &PresetSceneManager::toUpdateModel, this, &PresetSceneManager::updateModel);
}

PresetSceneManager::~PresetSceneManager() { setCameraInvalid(); }

int PresetSceneManager::rowCount(const QModelIndex&) const { return records_.size(); }

// An index outside the list answers -1. A role without a case falls through to the scene name,
// which therefore also serves the display role.
QVariant PresetSceneManager::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.row() >= records_.size()) return -1;
  const PresetSceneInfo& r = records_[index.row()];
  switch (role) {
    case IdRole:
      return r.id;
    case SelectedRole:
      return r.selected;
    case VisibleRole:
      return r.visible;
    case RenamedRole:
      return r.rename_state;
    case ValidRole:
      return r.valid;
    case SourceRole:
      // A thumbnail is either a built-in resource, which already is a URL, or a file path. Passing
      // a "qrc:" string through fromLocalFile() would turn it into a file URL that names no
      // resource.
      return r.thumbnail.startsWith(QLatin1String("qrc:")) ? QUrl(r.thumbnail) : QUrl::fromLocalFile(r.thumbnail);
    case CreateTimeRole:
      return static_cast<qint64>(r.create_time);
    case DefaultRole:
      return r.is_default;
    default:
      return r.name;
  }
}

// Resets the whole model instead of announcing single rows: views drop their indexes and read the
// list again, whatever was added, removed or renamed.
void PresetSceneManager::updateModel() {
  beginResetModel();
  endResetModel();
}

// Signals even when the number is unchanged, so a reload that swaps scenes one for one is still
// announced.
void PresetSceneManager::SetCount(int count) {
  count_ = count;
  emit presetSceneCountChanged();
}

// Turns a scene id into its row. The two differ as soon as a scene has been deleted: with ids 0, 2
// and 5, id 5 is in row 2. A row is valid until the list next changes, so callers look it up again
// after steps that may reload it.
int PresetSceneManager::RowOf(int id) const {
  for (int i = 0; i < records_.size(); ++i) {
    if (records_[i].id == id) return i;
  }
  return -1;
}

// Gives a default record for an unknown id, so callers can read a field without checking the row
// first. The reference points into records_ and must not be kept across a change of the list.
const PresetSceneInfo& PresetSceneManager::Item(int id) const {
  const int row = RowOf(id);
  return row >= 0 ? records_[row] : FreshPresetRecord();
}

// Sends the complete list, not a single record, so records_ has to be consistent before the call.
// Without a camera the change stays in memory.
void PresetSceneManager::Store() {
  auto c = camera_.lock();
  if (!c) return;
  c->UpdatePresetSceneInfo(std::vector<PresetSceneInfo>(records_.begin(), records_.end()));
}

// Replaces the time source of the sleep detection; an empty function restores the steady clock.
// Whatever is set must count milliseconds and not run backwards.
void PresetSceneManager::SetMonotonicClock(MonotonicClock clock) {
  clock_ = clock ? std::move(clock) : MonotonicClock(PresetSteadyNowMs);
}

// ---------------------------------------------------------------- binding

void PresetSceneManager::setCamera(std::shared_ptr<CameraCorv> camera) {
  // Cuts the old camera's signals first: left connected, it could still change the selection or
  // reload the list after the switch. The zoom timer is stopped because its captured values belong
  // to that camera.
  if (auto previous = camera_.lock()) QObject::disconnect(previous.get(), nullptr, this, nullptr);
  zoom_compare_timer_->stop();
  camera_ = camera;
  if (camera) {
    // Clears the per-camera state, so the new camera can have its default preset applied and is
    // not taken for one that has just been asleep.
    applying_ = false;
    default_applied_ = false;
    sleep_ = false;
    CameraCorv* c = camera.get();
    connect(c, &CameraCorv::presetSceneCancelSelected, this, &PresetSceneManager::OnCancelSelected);
    connect(c, &CameraCorv::videoAuxdataChanged, this, &PresetSceneManager::onVideoModeChanged);
    connect(c, &CameraCorv::appZoomChanged, this, &PresetSceneManager::onAppZoomChanged);
    connect(c, &CameraCorv::cameraZoomChanged, this, &PresetSceneManager::onCameraZoomChanged);
    connect(c, &CameraCorv::presetSceneInfosChanged, this, &PresetSceneManager::reloadFromCamera);
    // use is overloaded, so the cast picks the version with an id and the gimbal flag that matches
    // the signal.
    connect(c, &CameraCorv::presetSceneUseRequested, this,
            static_cast<void (PresetSceneManager::*)(int, bool)>(&PresetSceneManager::use));
    // Read once for each camera. It decides whether a rename must reach the camera before the list
    // changes and whether the default preset is applied from status reports.
    firmware_preset_ = camera->SupportFirmwarePreset();
    reloadFromCamera();
  } else {
    // Without a camera the list is emptied and the views and the count follow. setCameraInvalid()
    // differs: it leaves the records in place and signals nothing.
    records_.clear();
    used_slots_ = 0;
    emit toUpdateModel();
    SetCount(0);
  }
}

// Detaches from the camera and stops the three timers, so none of their handlers runs during or
// after destruction. Used by the destructor, hence no signals here.
void PresetSceneManager::setCameraInvalid() {
  if (auto previous = camera_.lock()) QObject::disconnect(previous.get(), nullptr, this, nullptr);
  camera_.reset();
  filter_timer_->stop();
  thumbnail_timer_->stop();
  zoom_compare_timer_->stop();
}

void PresetSceneManager::setVirtualCameraController(std::shared_ptr<const PresetVirtualCameraHooks> controller) {
  virtual_camera_controller_ = std::move(controller);
}

void PresetSceneManager::setOverlayController(std::shared_ptr<const PresetOverlayHooks> controller) {
  overlay_controller_ = std::move(controller);
  // The hooks are stored before attach runs, so an editor that calls back into the manager while
  // connecting already finds them in place.
  if (overlay_controller_ && overlay_controller_->attach) overlay_controller_->attach(this);
}

// Replaces the working copy with the camera's list, so rows and references into records_ taken
// before this call are no longer valid.
void PresetSceneManager::reloadFromCamera() {
  used_slots_ = 0;
  records_.clear();
  if (auto c = camera_.lock()) {
    records_ = c->GetPresetSceneInfos();  // copied under the camera's preset lock
    for (const auto& r : records_) {
      // Bit n stands for id n: ids 0, 2 and 5 give 1 + 4 + 32 = 37. The range check keeps the
      // shift below 64, beyond which it is undefined; such a scene stays in the list without a
      // bit.
      if (r.id >= 0 && r.id < 64) used_slots_ |= uint64_t{1} << r.id;
    }
  }
  emit toUpdateModel();
  SetCount(records_.size());
}

// ---------------------------------------------------------------- names

int PresetSceneManager::GetValidNum() const {
  // Finds the number for a new scene's name by collecting the numbers in valid names, sorting them
  // and looking for the first gap. Names "01", "02" and "04" give 1, 2, 4; at i = 2 the value 4 is
  // above 3, so 3 is returned. Without the gap, "01" to "03" give 4.
  std::vector<int> numbers;
  for (const auto& r : records_) {
    if (!r.valid) continue;
    if (!r.name.contains(name_prefix_)) {
      numbers.push_back(PresetNumberOf(r.name));
    } else {
      const QStringList parts = r.name.split(name_prefix_);
      // Splitting "Position 07" at the prefix gives an empty part and "07", hence index 1. The
      // prefix is translated, so names made in another language count as having none.
      numbers.push_back(parts.size() > 1 ? PresetNumberOf(parts[1]) : 0);
    }
  }
  std::sort(numbers.begin(), numbers.end());
  for (size_t i = 0; i < numbers.size(); ++i) {
    // Without gaps or repeats the number at position i is i + 1, so a larger one shows that i + 1
    // is free. A 0 from a name without a number does not open a gap, yet it takes up a position.
    if (numbers[i] > static_cast<int>(i) + 1) return static_cast<int>(i) + 1;
  }
  return static_cast<int>(numbers.size()) + 1;
}

// Pads to two digits, so 3 becomes "03" while 12 stays "12". The prefix is not added to the name.
QString PresetSceneManager::NewName() const { return QStringLiteral("%1").arg(GetValidNum(), 2, 10, QLatin1Char('0')); }

// Skips the scene with the id index, so a scene may keep its own name when it is edited. The
// comparison is exact, including upper and lower case.
bool PresetSceneManager::nameExist(int index, const QString& name) const {
  for (const auto& r : records_) {
    if (r.id != index && r.valid && r.name == name) return true;
  }
  return false;
}

// Gives an empty string for an unknown id, so the caller does not have to tell a missing scene
// from an unnamed one.
QVariant PresetSceneManager::name(int index) const {
  const int row = RowOf(index);
  return row >= 0 ? records_[row].name : QString();
}

// ---------------------------------------------------------------- selection

int PresetSceneManager::curItem() const {
  // The selection lives in the records themselves, so it is stored with them and comes back on a
  // reload. If several were marked, the first in list order would count.
  for (const auto& r : records_) {
    if (r.selected) return r.id;
  }
  return -1;
}

// Marks the scene with this id as selected and unmarks the others; -1, or an id not in the list,
// leaves none marked. It applies nothing of the scene: that is done in Use().
void PresetSceneManager::setCurItem(int index) {
  auto c = camera_.lock();
  if (!c) return;
  // These two checks end the call when nothing would change, which avoids a needless store and a
  // repeated curItemChanged.
  if (records_.isEmpty() && index == -1) return;
  if (!records_.isEmpty() && index == curItem()) return;
  int selected_row = -1;
  for (int i = 0; i < records_.size(); ++i) {
    records_[i].selected = records_[i].id == index;
    emit dataChanged(this->index(i), this->index(i), {SelectedRole});
    if (records_[i].selected) selected_row = i;
  }
  // Makes views ask for the newly selected scene's picture again, even though its path may be the
  // same.
  if (selected_row >= 0) emit dataChanged(this->index(selected_row), this->index(selected_row), {SourceRole});
  // Dropping the selection is also told to the camera, with 255 in place of an id. The request is
  // posted to the device worker, so this call does not wait and a failure is just logged.
  if (index == -1 && c->GetUVCExtCamera()) {
    c->PostToDevice([](uvc::UVCCameraExtendController& ext) {
      if (!ext.SetCurrentPresetId(255)) LLOGE << "failed to set preset status, id: " << 255;
    });
  }
  // Stores before signalling, so a listener that reads the scenes from the camera finds the new
  // selection.
  Store();
  emit curItemChanged(index);
}

// Turns a zero-based position in creation order into an id, the order PresetSceneProxyModel also
// sorts by. Scenes 3, 0 and 1 created at 300, 100 and 200 are ordered 0, 1, 3, so position 2 gives
// id 3. It sorts a copy, leaving the model's rows alone, and equal times keep their list order.
int PresetSceneManager::FindPresetSceneIDByDisplayIndex(int n) const {
  if (n < 0 || n >= records_.size()) return -1;
  QList<PresetSceneInfo> ordered = records_;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const PresetSceneInfo& a, const PresetSceneInfo& b) { return a.create_time < b.create_time; });
  return ordered[n].id;
}

QList<int> PresetSceneManager::GetUsePTZId() const {
  // Reads the ids back from the bit mask in ascending order. A slot held by an unfinished add is
  // not included, as it sits in adding_slots_.
  QList<int> ids;
  for (int i = 0; i < kPresetSlotCount; ++i) {
    if ((used_slots_ >> i) & 1u) ids << i;
  }
  return ids;
}

// ---------------------------------------------------------------- thumbnails

QString PresetSceneManager::GetThumbnail(const QString& serial, const QString& thumbnail_id) {
  // Builds the picture's path and makes sure its folder exists, so a writer can use the path
  // directly. It does not tell whether the picture itself exists.
  const QString dir = PathHelper::GetDocumentsLocation() + QStringLiteral("/Corvana/Rozeza-devared/Thumbnail/PTZ/");
  QDir().mkpath(dir);
  // Both parts come from outside (the camera, the preset file): they name
  // one file in the thumbnail folder, never a path out of it.
  return dir + PathHelper::SafeFileComponent(serial + thumbnail_id) + QStringLiteral(".jpg");
}

// Has the current picture written to the scene's thumbnail file and passes on the generator's
// answer. Without a generator the result is empty, which callers have to expect.
QString PresetSceneManager::GetFrame(const QString& serial, const QString& thumbnail_id) {
  const auto& generate = ControllerServices::Get().generate_thumbnail;
  return generate ? generate(GetThumbnail(serial, thumbnail_id)) : QString();
}

// Announces the picture alone, so views reload it without a full model reset and keep their scroll
// position.
void PresetSceneManager::UpdateThumbnail(int id) {
  const int row = RowOf(id);
  if (row < 0) return;
  emit dataChanged(index(row), index(row), {SourceRole});
}

// Takes the picture that Use() put off. The scene may have been deleted in the 2.5 seconds since,
// so its row is looked up now, and an empty result keeps the picture it had.
void PresetSceneManager::onThumbnailUpdateTimeout() {
  auto c = camera_.lock();
  if (!c) return;
  const int row = RowOf(pending_thumbnail_id_);
  if (row < 0) return;
  const QString thumbnail = GetFrame(c->serialNum(), records_[row].thumbnail_id);
  if (thumbnail.isEmpty()) return;
  records_[row].thumbnail = thumbnail;
  UpdateThumbnail(pending_thumbnail_id_);
}

// ---------------------------------------------------------------- overlay snapshots

QString PresetSceneManager::SaveOverlaySnapshot(int id) {
  // Writes the overlays on screen to the scene's own file and returns the aspect-ratio key they
  // were laid out for. An empty key marks a scene without overlays and is also the answer when the
  // file could not be written.
  auto c = camera_.lock();
  if (!c || !overlay_controller_) return QString();
  const PresetOverlayHooks& overlay = *overlay_controller_;
  const QString path = PathHelper::GetPresetOverlayFile(c->serialNum(), id);
  const bool enabled = overlay.enabled && overlay.enabled();
  const int items = overlay.item_count ? overlay.item_count() : 0;
  if (!enabled || items <= 0) {
    // With overlays off or no items, a file from an earlier save is removed so that it does not
    // outlive the scene's overlays.
    if (QFile::exists(path)) QFile::remove(path);
    return QString();
  }
  if (!overlay.save_scene || !overlay.save_scene(path)) {
    LLOGE << "[Preset] save overlay snapshot failed, preset_id: " << id;
    return QString();
  }
  return overlay.aspect_ratio_key ? overlay.aspect_ratio_key() : QString();
}

// Brings back a scene's overlays. The record is taken by reference, into records_, because its key
// is cleared when the file is gone.
void PresetSceneManager::ApplyOverlaySnapshot(PresetSceneInfo& record) {
  auto c = camera_.lock();
  if (!c || !overlay_controller_) return;
  const PresetOverlayHooks& overlay = *overlay_controller_;
  // An empty key means the scene was saved without overlays, so the ones on screen now are hidden
  // instead of being left over from the previous scene.
  if (record.overlay_aspect_key.isEmpty()) {
    if (overlay.hide_all_overlays) overlay.hide_all_overlays();
    return;
  }
  const QString path = PathHelper::GetPresetOverlayFile(c->serialNum(), record.id);
  if (QFile::exists(path)) {
    const QString current = overlay.aspect_ratio_key ? overlay.aspect_ratio_key() : QString();
    // Item positions fit the aspect ratio they were saved in. With another one active the snapshot
    // is skipped and the overlays on screen stay as they are; the key is kept, so the snapshot
    // applies again once the ratio matches.
    if (current != record.overlay_aspect_key) {
      LLOGI << "[Preset] overlay aspect mismatch, skip. preset_id: " << record.id
            << ", saved: " << record.overlay_aspect_key.toStdString();
      return;
    }
    if (overlay.apply_preset_overlay_snapshot) overlay.apply_preset_overlay_snapshot(path);
    return;
  }
  LLOGI << "[Preset] overlay snapshot missing, clear key. preset_id: " << record.id;
  // The cleared key is stored, so the next recall of this scene takes the short path above and
  // does not look for the file.
  record.overlay_aspect_key.clear();
  if (overlay.hide_all_overlays) overlay.hide_all_overlays();
  Store();
}

void PresetSceneManager::onOverlayMutated() {
  // Loading a snapshot edits the overlays too; without this check a recall would drop the very
  // selection it has just made.
  if (applying_.load()) return;
  auto c = camera_.lock();
  if (!c) return;
  if (curItem() != -1) setCurItem(-1);
}

// Takes a deleted overlay item out of the saved snapshots as well, so that recalling a scene does
// not bring it back. Just the scenes saved for the current aspect ratio are searched.
void PresetSceneManager::onOverlayItemRemoved(int overlay_id) {
  auto c = camera_.lock();
  if (!c || !overlay_controller_) return;
  const PresetOverlayHooks& overlay = *overlay_controller_;
  const QString current = overlay.aspect_ratio_key ? overlay.aspect_ratio_key() : QString();
  bool cleared = false;
  for (PresetSceneInfo& r : records_) {
    if (r.overlay_aspect_key.isEmpty() || r.overlay_aspect_key != current) continue;
    const QString path = PathHelper::GetPresetOverlayFile(c->serialNum(), r.id);
    PresetOverlayScene scene;
    if (!overlay.deserialize_from_file || !overlay.deserialize_from_file(path, &scene)) continue;
    const auto before = scene.items.size();
    scene.items.erase(std::remove_if(scene.items.begin(), scene.items.end(),
                                     [overlay_id](const PresetOverlayScene::Item& item) { return item.id == overlay_id; }),
                      scene.items.end());
    // A snapshot without the item is left untouched on disk.
    if (scene.items.size() == before) continue;
    if (!scene.items.isEmpty()) {
      if (!overlay.serialize_to_file || !overlay.serialize_to_file(path, scene)) {
        LLOGE << "[Preset] rewrite overlay snapshot failed, preset_id: " << r.id;
      }
    } else {
      // The last item is gone, so the file and the key go together: an empty key is how the rest
      // of the code recognises a scene without overlays. A snapshot with items 4 and 7 is
      // rewritten when 7 is deleted and removed when 4 follows.
      QFile::remove(path);
      r.overlay_aspect_key.clear();
      cleared = true;
    }
  }
  // Rewriting a file changes nothing in the records, so the list is stored just when a key was
  // cleared, and once for the whole loop.
  if (cleared) Store();
}

// ---------------------------------------------------------------- editing

void PresetSceneManager::add(bool web_control) { Add(web_control, nullptr); }

// Creates a scene from the current settings in the lowest free slot. The call returns before the
// scene is listed if the camera still has to answer; done then gets the result. It may also run
// before the return, for instance with false when no slot is free.
void PresetSceneManager::Add(bool web_control, std::function<void(bool added)> done) {
  auto finish = [done](bool added) {
    if (done) done(added);
  };
  auto c = camera_.lock();
  if (!c) return finish(false);
  int slot = -1;
  for (int i = 0; i < kPresetSlotCount; ++i) {
    // A slot counts as taken if it is listed or held by an add still waiting. With slots 0 and 1
    // used and 2 held, the new scene gets 3; two quick adds thus do not share a slot.
    if ((((used_slots_ | adding_slots_) >> i) & 1u) == 0) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    emit c->showToast(QStringLiteral("preset_scene_limit"));
    return finish(false);
  }
  PresetSceneInfo r;
  r.id = slot;
  // The number comes from the names in the list at this moment, independent of the slot: slot 0
  // may well hold scene "04".
  r.name = NewName();
  r.selected = r.visible = r.valid = true;
  r.thumbnail_id = QString::number(slot);
  r.thumbnail = GetFrame(c->serialNum(), r.thumbnail_id);
  r.create_time = QDateTime::currentMSecsSinceEpoch();
  r.ai_zoom_info = c->AddCurrentAiZoomInfo();
  r.virtual_camera_info = c->AddCurrentVirtualCameraInfo();
  if (image_param_controller_ != nullptr) r.image_filter_mode = image_param_controller_->addCurrentFilterMode();
  r.audio_direction_mode = c->audioDirectionMode();
  r.audio_capture_mode = c->audioCaptureMode();
  r.overlay_aspect_key = SaveOverlaySnapshot(slot);
  const uint64_t bit = uint64_t{1} << slot;
  // The slot is held while the camera reads the gimbal position and saves
  // the image slot; the scene is listed once both have answered.
  adding_slots_ |= bit;
  const QString name = r.name;
  std::weak_ptr<CameraCorv> asked = c;
  CollectCameraParts(r, slot, name, [this, asked, bit, slot, web_control, finish](PresetSceneInfo record) {
    // Releases the slot before any early exit, or a failed add would block it from then on. The
    // add is dropped if the camera was changed or a reload brought in a scene with the same id
    // meanwhile.
    adding_slots_ &= ~bit;
    if (!SameCamera(asked) || (used_slots_ & bit) != 0) return finish(false);
    records_.append(record);
    used_slots_ |= bit;
    // The model is reset before selecting, so that views know the new row when its dataChanged
    // arrives.
    emit toUpdateModel();
    setCurItem(slot);
    SetCount(records_.size());
    // Needed in addition to the store inside setCurItem(): the record arrives already marked as
    // selected, so with no other scene selected setCurItem() sees no change and returns early.
    Store();
    LLOGI << " add preset info: " << slot;
    if (!web_control) {
      if (auto camera = camera_.lock()) {
        ShellHooks::ReportEvent(QStringLiteral("ReportAddPresetEvent"), {camera->videoMode(), count_});
      }
      ReportPresetManagement("create", record.name, slot);
    }
    finish(true);
  });
}

// Completes a record with the gimbal position and the image settings, which the camera delivers
// later, and passes it to then once both are in. Controllers that are not set are skipped and
// leave their part of the record as it was.
void PresetSceneManager::CollectCameraParts(PresetSceneInfo record, int slot, const QString& name,
                                            std::function<void(PresetSceneInfo)> then) {
  struct Collecting {
    PresetSceneInfo record;
    // Starts at 1 for this function itself, so the collection cannot end while requests are still
    // being made. With both controllers it rises to 3; the step() at the end and the two answers
    // bring it to 0. With none, that last step() calls then at once.
    int outstanding = 1;
  };
  auto state = std::make_shared<Collecting>();
  state->record = std::move(record);
  // The answers may come after the manager is gone; the guarded pointer is then null and then is
  // not called, as it would work on a destroyed object.
  QPointer<PresetSceneManager> self(this);
  ++camera_requests_pending_;
  auto step = [self, state, then] {
    if (--state->outstanding > 0 || !self) return;
    --self->camera_requests_pending_;
    then(state->record);
  };
  // Both go to the camera's worker in this order, behind earlier requests.
  if (ptz_controller_ != nullptr) {
    // Counted before the request is made, so an answer that comes straight away is already
    // accounted for.
    ++state->outstanding;
    ptz_controller_->RequestCurrentPTZInfo(slot, name, this, [state, step](PTZInfo ptz) {
      state->record.ptz_info = std::move(ptz);
      step();
    });
  }
  if (image_param_controller_ != nullptr) {
    ++state->outstanding;
    image_param_controller_->RequestCurrentImageInfo(slot, name, [state, step](ImageInfo image) {
      state->record.image_info = std::move(image);
      step();
    });
  }
  step();
}

void PresetSceneManager::update(int index, bool web_control) { Update(index, web_control, nullptr); }

// Overwrites a scene's settings with the current ones while it keeps its id, name, creation time
// and default mark. As with adding, the list changes after the camera has answered.
void PresetSceneManager::Update(int index, bool web_control, std::function<void(bool updated)> done) {
  auto finish = [done](bool updated) {
    if (done) done(updated);
  };
  auto c = camera_.lock();
  if (!c) return finish(false);
  const int row = RowOf(index);
  if (row < 0) return finish(false);
  // Works on a copy because the list may change while the camera is asked. A part that is not
  // captured again, such as image_info without an image controller, keeps its stored value.
  PresetSceneInfo fresh = records_[row];
  const QString name = fresh.name;
  fresh.thumbnail = GetFrame(c->serialNum(), records_[row].thumbnail_id);
  fresh.ai_zoom_info = c->UpdateCurrentAiZoomInfo();
  fresh.virtual_camera_info = c->UpdateCurrentVirtualCameraInfo();
  if (image_param_controller_ != nullptr) fresh.image_filter_mode = image_param_controller_->updateCurrentFilterMode();
  fresh.audio_direction_mode = c->audioDirectionMode();
  fresh.audio_capture_mode = c->audioCaptureMode();
  fresh.overlay_aspect_key = SaveOverlaySnapshot(index);
  // Without a gimbal controller the stored position is replaced by a default one, not kept.
  if (ptz_controller_ == nullptr) fresh.ptz_info = PTZInfo();
  std::weak_ptr<CameraCorv> asked = c;
  CollectCameraParts(fresh, index, name, [this, asked, index, name, web_control, finish](PresetSceneInfo got) {
    // The list may have been reloaded, or the camera changed, meanwhile.
    const int at = RowOf(index);
    if (at < 0 || !SameCamera(asked)) return finish(false);
    // Copies the captured settings one by one instead of the whole record: a rename or a change of
    // selection made while waiting would otherwise be undone by the older copy. A new captured
    // field has to be added here as well.
    PresetSceneInfo& r = records_[at];
    r.thumbnail = got.thumbnail;
    r.ptz_info = got.ptz_info;
    r.ai_zoom_info = got.ai_zoom_info;
    r.virtual_camera_info = got.virtual_camera_info;
    r.image_filter_mode = got.image_filter_mode;
    r.image_info = got.image_info;
    r.audio_direction_mode = got.audio_direction_mode;
    r.audio_capture_mode = got.audio_capture_mode;
    r.overlay_aspect_key = got.overlay_aspect_key;
    emit toUpdateModel();
    Store();
    auto camera = camera_.lock();
    // The message also appears for a change made from the web page, while the usage reports below
    // leave those out.
    if (camera) emit camera->showToast(QStringLiteral("save_preset_%1name"));
    if (!web_control) {
      if (camera) ShellHooks::ReportEvent(QStringLiteral("ReportUpdatePresetEvent"), {camera->videoMode(), count_});
      ReportPresetManagement("update", name, index);
    }
    finish(true);
  });
}

void PresetSceneManager::del(int index) { Del(index, nullptr); }

// Removes a scene from the list along with its camera data, picture and overlay file. An id that
// is not listed counts as deleted, so repeating a deletion succeeds; without a camera the answer
// is false.
void PresetSceneManager::Del(int index, std::function<void(bool deleted)> done) {
  auto finish = [done](bool deleted) {
    if (done) done(deleted);
  };
  auto c = camera_.lock();
  if (!c) return finish(false);
  if (RowOf(index) < 0) return finish(true);
  if (ptz_controller_ != nullptr) ptz_controller_->deletePTZInfo(index);
  if (image_param_controller_ != nullptr) image_param_controller_->deleteImageInfo(index);
  // Looked up again because the deletions just requested may have led to a reload that moved or
  // removed the row.
  const int row = RowOf(index);
  if (row < 0) return finish(true);
  // The path and the name are taken while the record still exists, as both are needed after its
  // removal.
  const QString thumbnail = GetThumbnail(c->serialNum(), records_[row].thumbnail_id);
  const QString overlay = PathHelper::GetPresetOverlayFile(c->serialNum(), index);
  if (QFile::exists(overlay)) QFile::remove(overlay);
  // Frees the slot for the next Add(), which takes the lowest free one.
  used_slots_ &= ~(uint64_t{1} << index);
  const QString name = records_[row].name;
  records_.removeAt(row);
  emit toUpdateModel();
  SetCount(records_.size());
  Store();
  if (QFile::exists(thumbnail)) QFile::remove(thumbnail);
  ShellHooks::ReportEvent(QStringLiteral("ReportDelPresetEvent"), {c->videoMode(), count_});
  ReportPresetManagement("delete", name, index);
  // The list is already up to date here; the answer merely waits until the camera has worked
  // through the deletions.
  if (done) AfterCameraRequests(c, std::move(finish));
}

// Calls done when the camera has got through the requests made so far. True says that the worker
// reached this point, not that each earlier request succeeded.
void PresetSceneManager::AfterCameraRequests(const std::shared_ptr<CameraCorv>& camera,
                                             std::function<void(bool)> done) {
  // Such a camera has no worker queue to wait for, so the answer is given before the call returns.
  if (!camera->SendsFromDeviceWorker()) return done(true);
  ++camera_requests_pending_;
  auto settle = [self = QPointer<PresetSceneManager>(this), done](bool carried_out) {
    if (!self) return;
    --self->camera_requests_pending_;
    done(carried_out);
  };
  // The worker runs requests in the order they were made: this one's answer
  // comes after every earlier one's.
  camera->RequestFromDevice<bool>(
      this, [](uvc::UVCCameraExtendController&) { return true; }, settle, [settle] { settle(false); });
}

void PresetSceneManager::rename(int index, const QString& new_name) { Rename(index, new_name, nullptr); }

// Renames in the list alone, or on the camera first when it keeps presets itself, so that the two
// do not end up with different names. Names already in use are not refused here; nameExist() is
// the check for that.
void PresetSceneManager::Rename(int index, const QString& new_name, std::function<void(bool renamed)> done) {
  auto finish = [done](bool renamed) {
    if (done) done(renamed);
  };
  auto c = camera_.lock();
  if (!c) return finish(false);
  const int row = RowOf(index);
  if (row < 0) return finish(false);
  if (!firmware_preset_) {
    ApplyRename(index, new_name);
    return finish(true);
  }
  if (!c->GetUVCExtCamera()) {
    LLOGE << "failed to set preset status, id: " << index;
    return finish(false);
  }
  // The camera takes the new name first; the list follows once it has.
  const LocalPresetInfo record = JsonHelper::ToLocalPresetInfo(records_[row].ptz_info, index, new_name);
  // The selection is sent again after the record, with 255 when no scene is selected. It is read
  // here, as the function below runs on the camera's worker and must not touch records_.
  const int selected = curItem();
  const int sent = selected >= 0 ? selected : 255;
  std::weak_ptr<CameraCorv> renamed_on = c;
  ++camera_requests_pending_;
  c->RequestFromDevice<bool>(
      this,
      [record, index, sent](uvc::UVCCameraExtendController& ext) {
        if (!ext.SyncPresetInfoToCamera(record)) {
          LLOGE << "failed to set preset status, id: " << index;
          return false;
        }
        // A failure here is logged but does not undo the rename, since the camera has already
        // taken the record.
        if (!ext.SetCurrentPresetId(sent)) LLOGE << "failed to set preset status, id: " << sent;
        return true;
      },
      [this, renamed_on, index, new_name, finish](bool synced) {
        --camera_requests_pending_;
        // A list of another camera meanwhile: the name is not for it.
        if (!synced || !SameCamera(renamed_on)) return finish(false);
        ApplyRename(index, new_name);
        finish(true);
      },
      [this, finish] {
        --camera_requests_pending_;
        finish(false);
      });
}

// Reports the rename before overwriting the name, then updates the views and stores. The row is
// looked up anew because a camera's answer may lie between the request and this call.
void PresetSceneManager::ApplyRename(int index, const QString& new_name) {
  const int row = RowOf(index);
  if (row < 0) return;
  const QString old_name = records_[row].name;
  ReportPresetManagement("rename", old_name, index, old_name, new_name);
  records_[row].name = new_name;
  emit presetPosRenamed();
  emit toUpdateModel();
  Store();
}

// Tells whether a late answer still belongs to the camera in use. If the camera asked is gone and
// none is set, the answer is false, not a match of two null pointers.
bool PresetSceneManager::SameCamera(const std::weak_ptr<CameraCorv>& camera) const {
  const auto current = camera_.lock();
  return current && current == camera.lock();
}

// Returns true as soon as the request is made; the outcome is known later, through Save() and its
// callback. The name argument is not used: a new scene names itself and an updated one keeps its
// name.
bool PresetSceneManager::save(bool is_add, int index, const QString&, bool web_control) {
  if (is_add) {
    add(web_control);
  } else {
    update(index, web_control);
  }
  return true;
}

void PresetSceneManager::Save(bool is_add, int index, bool web_control, std::function<void(bool saved)> done) {
  if (is_add) {
    Add(web_control, std::move(done));
  } else {
    Update(index, web_control, std::move(done));
  }
}

// ---------------------------------------------------------------- recall

void PresetSceneManager::use(int index, bool update_ptz) { Use(index, update_ptz, nullptr); }

// Recalls a scene: it selects it, then sends each stored part to its controller. With update_ptz
// false the gimbal stays where it is and the rest is applied.
void PresetSceneManager::Use(int index, bool update_ptz, std::function<void(bool used)> done) {
  auto c = camera_.lock();
  if (!c) {
    if (done) done(false);
    return;
  }
  // With a callback, the recall runs first through the plain version and the answer is queued
  // behind its requests. The answer covers those requests, so it is also true when the recall
  // ended early, for example at the privacy question.
  if (done) {
    // Whatever the recall sends goes ahead of the answer.
    use(index, update_ptz);
    AfterCameraRequests(c, std::move(done));
    return;
  }
  // In privacy mode nothing is applied; the user is asked first, and the signal carries the id so
  // the recall can be made after a confirmation.
  if (c->privacyModeChecked()) {
    emit c->popupPrivacyConfirmation(index);
    return;
  }
  const int row = RowOf(index);
  if (row >= 0 && records_[row].selected) return;
  // Held until the end of the recall. The handlers for cancel, zoom and overlay changes check it,
  // so signals raised while the parts are applied do not deselect the scene.
  applying_ = true;
  if (row >= 0) {
    setCurItem(index);
    // A copy: the steps below may make the camera reload its list.
    const PresetSceneInfo r = records_[RowOf(index)];
    // The scene still has the placeholder picture, so a real one is taken 2.5 seconds later, when
    // the recalled view has had time to appear.
    if (r.thumbnail == QLatin1String(kDefaultThumbnail)) {
      pending_thumbnail_id_ = index;
      thumbnail_timer_->start();
    }
    if (update_ptz && ptz_controller_ != nullptr) {
      ptz_controller_->usePTZInfo(r.ptz_info, r.virtual_camera_info.smart_whiteboard_info.enable_smart_whiteboard);
    }
    if (image_param_controller_ != nullptr) image_param_controller_->useImageInfo(r.image_info);
    c->UseAiZoomInfo(r.ai_zoom_info);
    if (virtual_camera_controller_ && virtual_camera_controller_->use_virtual_camera_info) {
      virtual_camera_controller_->use_virtual_camera_info(r.virtual_camera_info,
                                                          r.ptz_info.video_mode == kVideoModeDeskView);
    }
    // The live record is needed here, as applying the snapshot may clear its overlay key; a reload
    // since the copy may have moved or removed it.
    const int at = RowOf(index);
    if (at >= 0) ApplyOverlaySnapshot(records_[at]);
    const bool vertical_4k = PresetPreviewIs4kVertical();
    // One model family takes the direction mode, the others the capture mode, and Veyra cameras
    // neither. A stored -1 means no mode was saved, and vertical 4K leaves the sound settings
    // alone.
    if (c->isQtr3()) {
      if (r.audio_direction_mode != -1 && !vertical_4k) c->setAudioDirectionMode(r.audio_direction_mode, true);
    } else if (!c->isVeyra() && r.audio_capture_mode != -1 && !vertical_4k) {
      c->setAudioCaptureMode(r.audio_capture_mode, true);
    }
    // The filter follows 2.5 seconds later and each recall restarts the timer. Scene A at 0 s and
    // scene B at 1 s give one filter change, at 3.5 s, with B's mode.
    pending_filter_mode_ = r.image_filter_mode;
    filter_timer_->start();
    ReportPresetManagement("switch", r.name, index);
  }
  applying_ = false;
}

// Runs after applying_ has been cleared, so it relies on useFilterMode(), which leaves the preset
// selection alone; an ordinary filter change would cancel it.
void PresetSceneManager::onFilterSettingTimeout() {
  auto c = camera_.lock();
  if (!c || image_param_controller_ == nullptr) return;
  image_param_controller_->useFilterMode(pending_filter_mode_);
}

// Answers false when either scene is missing, so an unknown previous scene counts as a different
// filter.
bool PresetSceneManager::isFilterEqual(int pre_index, int index) const {
  if (pre_index < 0 || index < 0) return false;
  const int a = RowOf(pre_index);
  const int b = RowOf(index);
  if (a < 0 || b < 0) return false;
  return records_[a].image_filter_mode == records_[b].image_filter_mode;
}

// Recalls by position in creation order, as a shortcut key knows no ids. A position beyond the
// list gives -1 and does nothing, apart from a log entry in privacy mode.
void PresetSceneManager::hotkeyUsePTZ(int display_index) {
  auto c = camera_.lock();
  if (!c) return;
  const int id = FindPresetSceneIDByDisplayIndex(display_index);
  if (c->privacyModeChecked()) {
    if (id >= 0) {
      emit c->popupPrivacyConfirmation(id);
    } else {
      LLOGE << "not exist preset scene display index: " << display_index;
    }
    return;
  }
  if (id >= 0 && !Item(id).selected) use(id, true);
}

// Makes the scene the default and takes the mark from the others, so one id at most holds it; -1
// clears it. The scene is not applied.
void PresetSceneManager::setDefault(int index) {
  auto c = camera_.lock();
  if (!c) return;
  int previous = -1;
  for (int i = 0; i < records_.size(); ++i) {
    // The old default is noted before its mark is overwritten, as the report of a cancelled
    // default needs its name.
    if (records_[i].is_default) previous = i;
    records_[i].is_default = records_[i].id == index;
    emit dataChanged(this->index(i), this->index(i), {DefaultRole});
  }
  emit toUpdateModel();
  if (index == -1 && previous >= 0) {
    ReportPresetManagement("cancel_default", records_[previous].name, records_[previous].id);
  } else if (index != -1 && RowOf(index) >= 0) {
    ReportPresetManagement("set_default", records_[RowOf(index)].name, index);
  }
  Store();
}

// ---------------------------------------------------------------- default preset

void PresetSceneManager::UserDefaultPresetScene() {
  if (default_applied_) return;
  LLOGI << "UserDefaultPresetScene";
  // Set before a scene is looked for, so a list without a suitable one is not searched again on
  // each status report. A new camera or a wake-up clears it.
  default_applied_ = true;
  int id = -1;
  for (const auto& r : records_) {
    if (r.is_default) id = r.id;
  }
  // Without a default the selected scene is passed on instead. Either way use() makes its own
  // checks, so privacy mode and an already selected scene still end the recall there.
  if (id == -1) {
    for (const auto& r : records_) {
      if (r.selected) id = r.id;
    }
  }
  LLOGI << "UserDefaultPresetScene: " << id;
  if (id == -1) return;
  use(id, true);
  LLOGI << "use default preset scene id:" << id;
}

// Decides from each status report whether the default preset is due, and when it may become due
// again. Cameras that can be asked for their device status do this by their activity, the others
// by a change of status_bit15.
void PresetSceneManager::updateDefaultPresetRecoverState(const VideoModeAuxiliaryData& aux_data) {
  auto c = camera_.lock();
  if (!c || !firmware_preset_) return;
  if (aux_data.status_bit15) UserDefaultPresetScene();
  if (c->isQtr2() || c->isQtr3()) {
    if (!c->GetUVCExtCamera()) {
      LLOGW << "failed to get device status when updating preset recover state";
      return;
    }
    // One status question at a time; reports that come meanwhile add none.
    if (recover_status_pending_) return;
    // Both callbacks below clear this flag and count the request down; if one did not, no further
    // status question would be asked.
    recover_status_pending_ = true;
    ++camera_requests_pending_;
    // Taken from the report now, because the answer comes later: on this model running sound
    // counts as activity even with the video closed.
    const bool uac_active = c->isQtr3() && aux_data.uac_streaming;
    std::weak_ptr<CameraCorv> asked = c;
    struct Status {
      bool read = false;
      bool camera_opened = false;
    };
    c->RequestFromDevice<Status>(
        this,
        [](uvc::UVCCameraExtendController& ext) {
          Status s;
          DeviceStatus status;
          s.read = ext.GetDeviceStatus(status);
          // The status is read just after a successful call, so a failed one does not pass on an
          // undefined value.
          s.camera_opened = s.read && status.camera_opened;
          return s;
        },
        [this, asked, uac_active](Status s) {
          recover_status_pending_ = false;
          --camera_requests_pending_;
          if (!SameCamera(asked)) return;
          if (!s.read) {
            LLOGW << "failed to get device status when updating preset recover state";
            return;
          }
          UpdateRecoverActivity(s.camera_opened || uac_active);
        },
        [this] {
          recover_status_pending_ = false;
          --camera_requests_pending_;
        });
    return;
  }
  // For the other cameras a change of the bit from off to on allows the default again. With the
  // default already applied, reports of 0, 1, 1 clear the flag on the second and apply the scene
  // on the third.
  if (aux_data.status_bit15 && !last_status_bit15_) default_applied_ = false;
}

// Works out sleep from the reports alone, with no timer of its own. Inactive reports at 0, 6 and
// 10 seconds start the count, wait, then mark the camera asleep. The next active one clears
// default_applied_, and the following report with status_bit15 applies the default. A short pause
// below ten seconds changes nothing.
void PresetSceneManager::UpdateRecoverActivity(bool active) {
  if (active) {
    if (sleep_) {
      default_applied_ = false;
      LLOGI << "reset default preset auto apply flag after device wake";
    }
    sleep_ = false;
    // -1 means that no inactive period is being measured, so the next inactive report starts from
    // zero.
    inactivity_started_ms_ = -1;
  } else if (inactivity_started_ms_ < 0) {
    inactivity_started_ms_ = clock_();
  } else if (!sleep_ && clock_() - inactivity_started_ms_ >= kPresetSleepAfterMs) {
    sleep_ = true;
    LLOGI << "device entered preset-recover sleep state";
  }
}

// ---------------------------------------------------------------- follow-ups that drop the selection

void PresetSceneManager::onVideoModeChanged(VideoMode mode, VideoModeAuxiliaryData aux_data) {
  auto c = camera_.lock();
  if (!c) return;
  // Must come before last_status_bit15_ is updated: it compares the new bit with the previous one,
  // and in the other order a change would go unnoticed.
  updateDefaultPresetRecoverState(aux_data);
  last_status_bit15_ = aux_data.status_bit15;
  const int id = curItem();
  const int row = RowOf(id);
  if (row < 0 || !records_[row].valid) return;
  // The scene no longer describes the camera once the mode differs, unless status_bit13 is set.
  // The cancel goes out as the camera's signal, so it passes the checks in OnCancelSelected()
  // before the selection is dropped.
  if (PresetStoredVideoMode(records_[row].ptz_info.video_mode) != static_cast<int>(mode) && !aux_data.status_bit13) {
    emit c->presetSceneCancelSelected();
  }
}

// A zoom set in the application drops the selection at once and on any difference. Modes in which
// the zoom changes by itself are left out: tracking, whiteboard, and auto framing with AI zoom.
void PresetSceneManager::onAppZoomChanged(long zoom, VideoMode mode, bool ai_zoom_checked) {
  auto c = camera_.lock();
  if (!c || applying_.load()) return;
  const int id = curItem();
  if (id == -1) return;
  const int row = RowOf(id);
  if (row < 0 || !records_[row].valid || records_[row].ptz_info.zoom == zoom) return;
  if (mode == kVideoModeTracking || mode == kVideoModeWhiteboard) return;
  if (mode == kVideoModeAutoFraming && ai_zoom_checked) return;
  emit c->presetSceneCancelSelected();
}

// The camera reports many steps during one zoom, so nothing is decided here: the situation is
// captured and the comparison waits until the reports stop. The reported value is not used, as
// CompareZoom() reads the zoom afresh.
void PresetSceneManager::onCameraZoomChanged(long, VideoMode mode, bool ai_zoom_checked, bool auto_framing_mode,
                                             VideoModeAuxiliaryData aux_data) {
  auto c = camera_.lock();
  if (!c || applying_.load()) return;
  const int id = curItem();
  if (id == -1 || aux_data.status_bit13 || !last_status_bit15_) return;
  const int row = RowOf(id);
  if (row < 0 || !records_[row].valid) return;
  ZoomCompare captured;
  captured.preset_zoom = static_cast<long>(records_[row].ptz_info.zoom);
  captured.mode = static_cast<int>(mode);
  captured.ai_zoom_checked = ai_zoom_checked;
  captured.auto_framing_mode = auto_framing_mode;
  captured.status_bit13 = aux_data.status_bit13;
  captured.status_bit15 = aux_data.status_bit15;
  zoom_compare_timer_->stop();
  // Removes the handler with the previous capture; otherwise each report would add one and all of
  // them would run at the timeout.
  disconnect(zoom_compare_timer_, &QTimer::timeout, this, nullptr);
  connect(zoom_compare_timer_, &QTimer::timeout, this, [this, captured] { CompareZoom(captured); });
  // Each report starts the second again: with reports 200 ms apart, the comparison runs once, a
  // second after the last.
  zoom_compare_timer_->start(kPresetZoomSettleMs);
}

// Keeps the selection if the zoom has settled near the scene's value: for 150, a reading of 153
// keeps it and 154 drops it, the difference having reached the tolerance. Zoom changes that the
// automatic modes make themselves are ignored.
void PresetSceneManager::CompareZoom(const ZoomCompare& captured) {
  auto c = camera_.lock();
  if (!c) return;
  const long current = static_cast<long>(c->GetZoomInfo().current_value);
  if (std::labs(current - captured.preset_zoom) < kPresetZoomTolerance) return;
  if (captured.mode == kVideoModeWhiteboard) return;
  if (captured.mode == kVideoModeTracking && captured.ai_zoom_checked) return;
  if (captured.mode != kVideoModeTracking && captured.auto_framing_mode && captured.ai_zoom_checked) return;
  if (captured.status_bit13 || !captured.status_bit15) return;
  LLOGI << "zoom compare timer timeout, zoom: " << current << ", preset_zoom: " << captured.preset_zoom;
  emit c->presetSceneCancelSelected();
}

void PresetSceneManager::OnCancelSelected() {
  // The common end point for cancel requests, from this class or the camera. During a recall they
  // are the echo of the recall's own changes, so they are ignored.
  auto c = camera_.lock();
  // A camera still being opened reports its own settings, not the user's changes.
  if (!c || applying_.load() || !c->Inited()) return;
  setCurItem(-1);
}

// Orders scenes from oldest to newest in ascending sort, by creation time in milliseconds, so new
// ones appear at the end even when they reuse a low slot.
bool PresetSceneProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  return sourceModel()->data(left, PresetSceneManager::CreateTimeRole).toLongLong() <
         sourceModel()->data(right, PresetSceneManager::CreateTimeRole).toLongLong();
}

}  // namespace Rureva
