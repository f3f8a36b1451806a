/*
 * Holds the overlay scene in item_model_ and mirrors it to the virtual camera as USE_OVERLAY
 * messages. The usual edit runs through mutateOverlay: change a copy of the item, put it back,
 * send it, then CommitScene saves and emits overlayMutated. While overlays are off no item
 * messages go out, but edits are still stored, and switching on sends the whole scene again. A
 * scene belongs to a serial number and an aspect key, so setCamera or bindScene has to run before
 * changeAspectKey can carry items over. Measured widths and heights are fractions of a reference
 * canvas chosen by the aspect key.
 */
#include "virtual_camera_controller/overlay_controller.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <cmath>

#include "VirtualCameraMessage.pb.h"
#include "camera/camera_corv.h"
#include "llog/llog.h"
#include "virtual_camera_controller/effect_control_sender.h"
#include "modules/analysis/event_tracker.h"
#include "modules/translation/crv_translator.h"
#include "settings/app_settings.h"
#include "text_overlay/text_measurer.h"
#include "utilities/helper/helper.h"
#include "utilities/shell_hooks.h"
#include "virtualcameraclient/virtualcam_param_settings.h"
#include "virtual_camera_controller/overlay_helper.h"

namespace Rureva {

namespace {

// Sets a flag for the life of the scope and puts the old value back.
class OcFlagScope {
 public:
  // old_ takes the current value before the body overwrites it, so scopes can nest: with the flag
  // already true, an inner scope puts back true and the outer one puts back false.
  OcFlagScope(bool& flag, bool value) : flag_(flag), old_(flag) { flag_ = value; }
  ~OcFlagScope() { flag_ = old_; }
  OcFlagScope(const OcFlagScope&) = delete;
  OcFlagScope& operator=(const OcFlagScope&) = delete;

 private:
  // A reference, so the flag has to outlive the scope object.
  bool& flag_;
  bool old_;
};

// Message body for a layer that should disappear: the id with visible set to false. It serves
// where the real item has already left the model or belongs to the scene being left.
OverlayItemData OcPlaceholder(int id) {
  OverlayItemData item;
  item.id = id;
  item.visible = false;
  return item;
}

// Copies a media file into the media folder under a name made of the kind,
// the item id, the time and the source's suffix. Without the extension
// nobody reads that folder: the item then uses the file where it lies.
// Empty on failure.
QString copyOverlayMediaToVirtualCameraDocument(const QString& path, OverlayItemType kind, int id) {
  const QString local = OverlayHelper::localFilePath(path);
  if (!ShellHooks::HasVirtualCamera()) return local;
  const QFileInfo source(local);
  if (!source.exists() || !source.isFile()) {
    LLOGE << "overlay media source not found: " << local.toStdString();
    return QString();
  }
  const QString folder = OverlayHelper::mediaFolder();
  if (folder.isEmpty() || !QDir().mkpath(folder)) {
    LLOGE << "create overlay media dir failed: " << folder.toStdString();
    return QString();
  }
  QString name = QStringLiteral("overlay_%1_%2_%3")
                     .arg(kind == OverlayItemType::Video ? QStringLiteral("video") : QStringLiteral("image"))
                     .arg(id)
                     .arg(QDateTime::currentMSecsSinceEpoch());
  // The suffix comes after the file name's last dot, so it holds no folder.
  const QString suffix = source.suffix();
  if (!suffix.isEmpty()) name += QLatin1Char('.') + suffix;
  const QString dest = QDir(folder).absoluteFilePath(name);
  // Has to come before the removal below: a source that already lies at the destination would
  // otherwise be deleted before it could be copied.
  if (QFileInfo(dest).absoluteFilePath() == source.absoluteFilePath()) return source.absoluteFilePath();
  // A file left under the same name (the same id in the same millisecond)
  // gives way to the new copy.
  QFile::remove(dest);
  const QString temp = dest + QStringLiteral(".part");
  // QFile::copy and QFile::rename refuse to overwrite, so leftovers under both names go first.
  // Copying to the ".part" name and renaming at the end means the final name appears only once the
  // copy is complete.
  QFile::remove(temp);
  if (!QFile::copy(local, temp) || !QFile::rename(temp, dest)) {
    QFile::remove(temp);
    LLOGE << "copy overlay media failed, source: " << local.toStdString() << ", dest: " << dest.toStdString();
    return QString();
  }
  return dest;
}

// Deletes a media file only when it lies below the media folder, because an item may also point at
// the user's own file, as it does when no extension is present.
void removeCopiedOverlayMedia(const QString& media) {
  if (media.isEmpty()) return;
  const QString local = OverlayHelper::localFilePath(media);
  const QString folder = QFileInfo(OverlayHelper::mediaFolder()).absoluteFilePath();
  if (local.isEmpty() || folder.isEmpty()) return;
  const QString file = QFileInfo(local).absoluteFilePath();
  // The slash after the folder keeps siblings out: with the folder "/a/media", "/a/media/x.png"
  // matches and "/a/media2/x.png" does not.
  if (!file.startsWith(folder + QLatin1Char('/')) || !QFileInfo::exists(file)) return;
  if (QFile::remove(file)) {
    LLOGI << "removed copied overlay media: " << file.toStdString();
  } else {
    LLOGE << "remove copied overlay media failed: " << file.toStdString();
  }
}

bool OcResolutionExceeded(const QSize& size) {
  // An invalid QSize has sides of -1. An unknown size is not counted as exceeded here; the checks
  // that follow in the callers still have to accept the file.
  if (size.width() < 0 || size.height() < 0) return false;
  return (size.width() > 1920 && size.height() > 1088) || (size.width() > 1080 && size.height() > 1920);
}

// A scale factor: the value when it is finite and above 0, else 1.
double OcPositiveOrOne(double value) { return std::isfinite(value) && value > 0 ? value : 1.0; }

// Falls back to the key as visible text when there is no translator.
QString OcTranslated(const char* key) {
  CrvTranslator* tr = CrvTranslator::GetInstance();
  return tr ? tr->Str(QString::fromLatin1(key)) : QString::fromLatin1(key);
}

// A missing file counts as 0 bytes and so passes a size limit; the limit alone does not show that
// the file exists.
qint64 OcFileSize(const QString& path) {
  const QFileInfo info(OverlayHelper::localFilePath(path));
  return info.exists() ? info.size() : 0;
}

}  // namespace

// ---- analytics ----

void OverlayController::ReportSticker(const char* action) const {
  if (!suppress_analytics_) EventTracker::getInstance()->ReportStickerMaterialManagement(action);
}

// The report depends on the item's type, so the item must still be in the model when this is
// called.
void OverlayController::reportPreviewManagement(int id, const QString& action_type) const {
  if (suppress_analytics_) return;
  OverlayItemData item;
  if (!FindItem(id, &item)) return;
  const std::string action = action_type.toStdString();
  EventTracker* tracker = EventTracker::getInstance();
  switch (item.type) {
    case OverlayItemType::Image: tracker->ReportImagePreviewManagement(action); break;
    case OverlayItemType::Video: tracker->ReportVideoPreviewManagement(action); break;
    case OverlayItemType::Text: tracker->ReportTextPreviewManagement(action); break;
    default: break;
  }
}

// ---- view model and sort proxy ----

bool OverlaySortFilterProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  // Higher z-index counts as less, so an ascending sort puts the front layer in row 0. Equal
  // z-indexes fall back to the lower id, which keeps the order definite: (z 2, id 7), (z 1, id 3),
  // (z 1, id 5).
  const int lz = left.data(OverlayItemModel::ZIndexRole).toInt();
  const int rz = right.data(OverlayItemModel::ZIndexRole).toInt();
  if (lz != rz) return lz > rz;
  return left.data(OverlayItemModel::IdRole).toInt() < right.data(OverlayItemModel::IdRole).toInt();
}

// ---- scenes, cameras and enabling ----

OverlayController::OverlayController(QObject* parent)
    : QObject(parent),
      item_model_(new OverlayItemModel(this)),
      view_model_(new OverlayViewModel(this)),
      sorted_model_(new OverlaySortFilterProxyModel(this)) {
  // Both view_model_ and sorted_model_ read the same item_model_, so one upsertItem serves both.
  // The dynamic filter lets the proxy sort again when item data changes.
  view_model_->setItemModel(item_model_);
  sorted_model_->setSourceModel(item_model_);
  sorted_model_->setSortRole(OverlayItemModel::ZIndexRole);
  sorted_model_->setDynamicSortFilter(true);
  sorted_model_->sort(0, Qt::AscendingOrder);
}

OverlayController::~OverlayController() = default;

QString OverlayController::storagePath() const { return item_model_->storagePath(); }

QStringList OverlayController::fontFamilies() const {
  QStringList families;
  for (const QString& file : OverlayHelper::availableFontFiles()) families << QFileInfo(file).completeBaseName();
  return families;
}

// A null out turns this into a plain test for existence, as selectOverlay uses it. When the id is
// unknown, out is left untouched.
bool OverlayController::FindItem(int id, OverlayItemData* out) const {
  const std::optional<OverlayItemData> item = view_model_->findOverlayById(id);
  if (!item) return false;
  if (out) *out = *item;
  return true;
}

void OverlayController::setCamera(std::shared_ptr<CameraCorv> camera) {
  camera_ = camera;
  // The key goes in before the camera, so that item_model_ already has the preview's aspect ratio
  // when it is handed the camera. ApplyBoundScene comes last because it reads the stored state of
  // the newly bound scene.
  if (previewer_.aspect_key) item_model_->setAspectRatio(previewer_.aspect_key());
  item_model_->setCamera(camera);
  ApplyBoundScene(camera);
}

// Binds a scene by its key alone. With camera_ reset, persistEnabledPreference returns at once, so
// switching overlays on or off then leaves the camera's parameters and the other buckets alone.
void OverlayController::bindScene(const QString& serial, const QString& aspect_key) {
  camera_.reset();
  item_model_->setAspectRatio(aspect_key);
  item_model_->setSerialNumber(serial);
  ApplyBoundScene(nullptr);
}

// Decides whether the newly bound scene starts enabled. Overlays are wanted if either the stored
// scene or the camera's parameters say so, but they run only on the virtual preview. With a wanted
// scene on the physical preview the target is off, and restore_on_virtual_ remembers to switch on
// later.
void OverlayController::ApplyBoundScene(const std::shared_ptr<CameraCorv>& camera) {
  bool wanted = item_model_->storedEnabled();
  bool on_virtual = previewer_.is_virtual ? previewer_.is_virtual() : true;
  if (camera) {
    if (std::shared_ptr<VirtualCamParam> params =
            VirtualCamParams::Singleton().GetParam(camera->deviceName(), camera->serialNum())) {
      wanted = wanted || params->overlay_enabled;
      on_virtual = params->use_virtual;
    }
  }
  const bool target = wanted && on_virtual;
  if (target != enabled()) {
    // persist is false: this state was derived from stored values, and writing it back would turn
    // "wanted but not on the virtual preview" into a stored "off".
    setEnabledInternal(target, on_virtual, false);
  } else if (enabled()) {
    // Already on and staying on: setEnabledInternal would return early, so the new scene's items
    // have to be sent here.
    syncSceneToService();
  }
  // Set after the switch above, because setEnabledInternal clears this flag when it changes state
  // outside a previewer callback.
  restore_on_virtual_ = wanted && !on_virtual;
  if (view_model_->selectedId() != -1) view_model_->setSelectedIdState(-1);
  refreshOverlayAvailable();
}

// Runs the whole binding again for the current camera. Does nothing once the camera object is gone
// or when the scene was bound without one.
void OverlayController::reloadStorageForVirtualCameraReady() {
  std::shared_ptr<CameraCorv> camera = camera_.lock();
  if (!camera) return;
  LLOGI << "[Overlay] reload storage after virtual camera ready";
  setCamera(camera);
}

// Each callback in the link may be empty. Without is_virtual the preview counts as virtual, and
// without is_4k as not 4K.
void OverlayController::setPreviewerLink(PreviewerLink link) {
  previewer_ = std::move(link);
  refreshOverlayAvailable();
}

void OverlayController::onPreviewerVirtualChanged() {
  // While this flag is set, setEnabledInternal neither clears restore_on_virtual_ nor persists. A
  // switch caused by the preview therefore does not overwrite the user's own choice.
  OcFlagScope in_callback(in_previewer_callback_, true);
  const bool on_virtual = previewer_.is_virtual ? previewer_.is_virtual() : true;
  if (on_virtual) {
    if (restore_on_virtual_ && item_model_->itemCount() > 0 && !enabled()) {
      setEnabledInternal(true, true, true);
      restore_on_virtual_ = false;
    }
  } else if (enabled()) {
    // Recorded before overlays go off, so that the next change to the virtual preview brings them
    // back. If the user switches them on or off in between, setEnabledInternal drops this wish.
    restore_on_virtual_ = true;
    setEnabledInternal(false, true, true);
  }
}

void OverlayController::refreshOverlayAvailable() {
  // Availability is limited only for a 4K preview on a machine without support for it. In that
  // case the selection and list editing are closed as well, since neither can be used.
  if (!(previewer_.is_4k && previewer_.is_4k())) {
    view_model_->setOverlayAvailableState(true);
    return;
  }
  const bool supported = Helper::Support4kOverlay();
  view_model_->setOverlayAvailableState(supported);
  if (!supported) {
    if (view_model_->selectedId() != -1) view_model_->setSelectedIdState(-1);
    view_model_->setOverlayListEditing(false);
  }
}

// Writes the choice to both places that ApplyBoundScene combines with "or": the scene buckets and
// the camera's parameters. Clearing just one of them would switch overlays back on at the next
// binding.
void OverlayController::persistEnabledPreference(bool enable) {
  std::shared_ptr<CameraCorv> camera = camera_.lock();
  if (!camera) return;
  item_model_->propagateEnabledToAllBuckets(enable);
  std::shared_ptr<VirtualCamParam> params =
      VirtualCamParams::Singleton().GetParam(camera->deviceName(), camera->serialNum());
  if (params && params->overlay_enabled != enable) {
    params->overlay_enabled = enable;
    VirtualCamParams::Singleton().SyncJsonFile();
  }
}

void OverlayController::onAspectRatioChanged() {
  if (previewer_.aspect_key) changeAspectKey(previewer_.aspect_key());
}

void OverlayController::changeAspectKey(const QString& aspect_key) {
  // Before a camera is bound there is no scene to move and nothing to tell
  // the extension: only the bucket key follows the preview.
  if (item_model_->serialNumber().isEmpty()) {
    item_model_->setAspectRatio(aspect_key);
    return;
  }
  // The key is the same, so no scene moves. Text sizes are still checked and the service is told
  // the current state again.
  if (aspect_key == item_model_->aspectRatio()) {
    refreshAllTextOverlaySizes();
    if (enabled()) syncSceneToService();
    sendEnabledToService(enabled());
    return;
  }
  // The moves below are not edits by the user, so overlayMutated stays silent until this function
  // returns.
  OcFlagScope quiet(suppress_mutated_, true);
  // Saves under the old key while the model still carries it; after setAspectRatio the same call
  // would write to the new bucket.
  CommitScene();
  OverlaySceneData old_scene;
  old_scene.items = item_model_->allItems();
  old_scene.selectedId = view_model_->selectedId();
  old_scene.enabled = enabled();
  // Takes the old layers off the service while their ids are known. The new bucket may hold other
  // ids, and nothing later would hide the ones missing from it.
  clearServiceLayers(old_scene.items);
  const QString new_path = OverlayItemModel::buildStoragePath(item_model_->serialNumber(), aspect_key);
  // Read before the key changes, so that a file saved under the new key from here on cannot pass
  // for one that was there before.
  const bool had_file = !new_path.isEmpty() && QFileInfo::exists(new_path);
  item_model_->setAspectRatio(aspect_key);
  // A bucket that has never been saved inherits the items of the scene just left, with default
  // geometry. For example, going from 16_9 with three items to a 9_16 bucket without a file gives
  // three items there; with a file, even one that lists no items, nothing is inherited.
  if (!had_file && !old_scene.items.isEmpty()) {
    item_model_->applyScene(OverlayItemModel::inheritWithDefaultGeometry(old_scene));
    recomputeInheritedGeometry();
    CommitScene();
  }
  if (view_model_->selectedId() != -1) view_model_->setSelectedIdState(-1);
  if (enabled()) syncSceneToService();
  sendEnabledToService(enabled());
}

bool OverlayController::enabled() const { return view_model_->enabled(); }

void OverlayController::setEnabled(bool enable) { setEnabledInternal(enable, true, true); }

// Changes the on/off state and informs the service. switch_preview first brings up the virtual
// preview when switching on; persist stores the choice and is ignored inside a previewer callback.
// A call that asks for the current state does nothing, not even send.
void OverlayController::setEnabledInternal(bool enable, bool switch_preview, bool persist) {
  if (enabled() == enable) return;
  // A switch that does not come from the preview cancels the pending restore; inside the callback
  // the flag is still needed.
  if (!in_previewer_callback_) restore_on_virtual_ = false;
  if (enable && switch_preview) SwitchPreviewToVirtual();
  bool sent = true;
  if (enable) {
    // The state becomes true only after the service took the message, so callers check enabled()
    // afterwards to see whether switching on worked. The scene follows last, because
    // applyOverlayParam sends nothing while enabled() is false.
    sent = sendEnabledToService(true);
    if (sent) {
      view_model_->setEnabledState(true);
      syncSceneToService();
    }
  } else {
    view_model_->setEnabledState(false);
    if (view_model_->selectedId() != -1) view_model_->setSelectedIdState(-1);
    sent = sendEnabledToService(false);
  }
  if (!sent) {
    LLOGE << "set overlay enabled failed";
    if (enable) emit overlayApplyFailed();
    return;
  }
  if (persist && !in_previewer_callback_) {
    persistEnabledPreference(enable);
    CommitScene();
  }
}

void OverlayController::SwitchPreviewToVirtual() {
  // Acts only if the link can both tell the mode and change it, and the preview is not virtual
  // yet.
  if (previewer_.is_virtual && !previewer_.is_virtual() && previewer_.switch_to_virtual) previewer_.switch_to_virtual();
}

// Selecting an item, that is an id above 0, also brings up the virtual preview and switches
// overlays on. Other values just set the selection. The selection is part of the saved scene,
// hence the commit, but it does not count as a mutation.
void OverlayController::setSelectedId(int id) {
  if (id > 0) SwitchPreviewToVirtual();
  if (id > 0 && !enabled()) setEnabledInternal(true, true, true);
  view_model_->setSelectedIdState(id);
  OcFlagScope quiet(suppress_mutated_, true);
  CommitScene();
}

// With a path, loads that file, drops items whose media is missing and restores its selection;
// without one, reloads the bound bucket. A scene with items switches overlays on. On failure it
// returns false before any state is sent and before sceneLoaded.
bool OverlayController::loadScene(const QString& file_path) {
  if (!file_path.isEmpty()) {
    OverlaySceneData scene;
    if (!OverlayItemModel::deserializeFromFile(file_path, scene)) return false;
    OverlayItemModel::dropMissingMedia(scene);
    item_model_->applyScene(scene);
    view_model_->setSelectedIdState(scene.selectedId);
  } else if (!item_model_->loadFromStorage()) {
    return false;
  }
  if (item_model_->itemCount() > 0 && !enabled()) setEnabledInternal(true, true, true);
  // After a successful switch just above, this sends the scene a second time; when overlays were
  // on already, it is the only send.
  if (enabled()) syncSceneToService();
  emit sceneLoaded();
  return true;
}

// An empty path means the bound bucket. If no scene is bound and storagePath is empty, nothing is
// written and the result is false. An explicit path gets a copy of the same scene, including
// selection and enabled state.
bool OverlayController::saveScene(const QString& file_path) {
  OverlaySceneData scene;
  scene.selectedId = view_model_->selectedId();
  scene.enabled = enabled();
  scene.items = item_model_->allItems();
  const QString target = file_path.isEmpty() ? storagePath() : file_path;
  if (target.isEmpty()) return false;
  const bool saved =
      file_path.isEmpty() ? item_model_->saveToStorage(scene) : OverlayItemModel::serializeToFile(target, scene);
  if (!saved) return false;
  emit sceneSaved();
  return true;
}

int OverlayController::stickerCount() const { return item_model_ ? item_model_->itemCount() : 0; }

bool OverlayController::stickerSwitchOn() const { return enabled(); }

// Lists the kinds present once each and in a fixed order, whatever the order of the items: two
// texts and an image give "image,text". An empty scene, or one with none of the three kinds, gives
// "none".
std::string OverlayController::trackingStickerTypes() const {
  if (!item_model_ || item_model_->itemCount() == 0) return "none";
  bool kinds[3] = {false, false, false};
  for (const OverlayItemData& item : item_model_->allItems()) {
    if (item.type == OverlayItemType::Image) kinds[0] = true;
    if (item.type == OverlayItemType::Video) kinds[1] = true;
    if (item.type == OverlayItemType::Text) kinds[2] = true;
  }
  std::string out;
  const char* names[3] = {"image", "video", "text"};
  for (int i = 0; i < 3; ++i) {
    if (!kinds[i]) continue;
    if (!out.empty()) out += ',';
    out += names[i];
  }
  return out.empty() ? "none" : out;
}

bool OverlayController::overlayFinished(int id) const { return view_model_->overlayFinished(id); }

// The common end of an edit. Inside an interactive session it only notes that a save is due, so a
// drag with hundreds of steps writes the file once, in endInteractiveSession.
void OverlayController::CommitScene() {
  if (interactive_depth_ > 0) {
    pending_save_ = true;
    return;
  }
  saveScene();
  if (!suppress_mutated_) emit overlayMutated();
}

// The first check that fails emits its own signal and ends the test, so the user sees one reason
// per file. The order of the checks therefore decides which reason is shown.
bool OverlayController::addVideoOverlaySupported(const QString& path) {
  if (OcResolutionExceeded(OverlayHelper::videoPixelSize(path))) {
    emit overlayVideoResolutionExceeded();
    return false;
  }
  // Written as a negated "at most" so that a NaN rate is refused too: 30 passes, 60 and NaN do
  // not.
  if (!(OverlayHelper::videoFrameRate(path) <= 32.0)) {
    emit overlayVideoFrameRateExceeded();
    return false;
  }
  if (OcFileSize(path) > kMaxVideoBytes) {
    emit overlayVideoFileSizeExceeded();
    return false;
  }
  if (!OverlayHelper::videoDecodable(path)) {
    emit overlayVideoDecodableExceeded();
    return false;
  }
  return true;
}

// Works like the video check without the frame rate, with its own size limit and signals.
bool OverlayController::addImageOverlaySupported(const QString& path) {
  if (OcResolutionExceeded(OverlayHelper::imagePixelSize(path))) {
    emit overlayImageResolutionExceeded();
    return false;
  }
  if (OcFileSize(path) > kMaxImageBytes) {
    emit overlayImageFileSizeExceeded();
    return false;
  }
  if (!OverlayHelper::imageDecodable(path)) {
    emit overlayImageDecodableExceeded();
    return false;
  }
  return true;
}

// ---- messages to the extension ----

bool OverlayController::applyOverlayParam(int param_type, const OverlayItemData& item) {
  // While overlays are off, skipping the message counts as success. mutateOverlay relies on this:
  // edits made in the off state are still committed, and setEnabledInternal sends them with the
  // scene later.
  if (!enabled()) return true;
  auto control = std::make_shared<CameraControl>();
  control->set_type(USE_OVERLAY);
  control->set_param_type(static_cast<ControlParamType>(param_type));
  control->set_open_vb(true);
  // The whole item goes into the message whatever param_type says; param_type tells the service
  // which aspect changed.
  OverlayItemModel::toProtoItem(item, control->mutable_overlay_item());
  LLOGI << "[OverlayProto] -> service param_type=" << param_type << " payload=" << control->ShortDebugString();
  const bool sent = SendEffectControl(control);
  if (!sent) {
    LLOGE << "apply overlay param failed, type: " << param_type;
    emit overlayApplyFailed();
  }
  return sent;
}

// Goes directly to SendEffectControl rather than through applyOverlayParam, which would drop it
// while overlays are off, and that is the state in which "switch on" must get through.
bool OverlayController::sendEnabledToService(bool enable) {
  auto control = std::make_shared<CameraControl>();
  control->set_type(USE_OVERLAY);
  control->set_param_type(None);
  control->set_open_vb(enable);
  return SendEffectControl(control);
}

// The shared path for edits to one item. edit works on a copy, which upsertItem puts back before
// sending. Returns false for an unknown id or a failed send; in the second case the model keeps
// the edit, but it is neither saved nor announced by this call. The next commit will include it.
bool OverlayController::mutateOverlay(int id, const std::function<void(OverlayItemData&)>& edit, int param_type) {
  const int row = item_model_->rowForId(id);
  if (row < 0) return false;
  OverlayItemData item = item_model_->itemAt(row);
  edit(item);
  item_model_->upsertItem(item);
  const bool sent = applyOverlayParam(param_type, item);
  if (sent) CommitScene();
  return sent;
}

void OverlayController::syncSceneToService() {
  // A visible item sends its content, and a text its font information too; a hidden one only needs
  // to be reported hidden. Call this only when overlays are on, otherwise nothing is sent.
  for (const OverlayItemData& item : item_model_->allItems()) {
    if (item.visible) {
      applyOverlayParam(kParamContent, item);
      if (item.type == OverlayItemType::Text) applyOverlayParam(kParamFontInfo, item);
    } else {
      applyOverlayParam(kParamVisible, item);
    }
  }
}

void OverlayController::clearServiceLayers(const QList<OverlayItemData>& items) {
  // Uses placeholders instead of the items, so that the layers go away without touching the
  // visibility stored in the model.
  for (const OverlayItemData& item : items) applyOverlayParam(kParamVisible, OcPlaceholder(item.id));
}

void OverlayController::hideAllOverlays() {
  // Saves once after the loop and only if something was hidden, and without overlayMutated. Items
  // that are already hidden cause no message.
  OcFlagScope quiet(suppress_mutated_, true);
  bool hid = false;
  for (OverlayItemData item : item_model_->allItems()) {
    if (!item.visible) continue;
    item.visible = false;
    item_model_->upsertItem(item);
    applyOverlayParam(kParamVisible, item);
    hid = true;
  }
  if (hid) CommitScene();
}

// Applies the remembered look of a preset to the items that still exist. With current items 1, 2,
// 3 and a snapshot of 1 visible, 2 hidden and 5 visible: 5 is dropped and the file rewritten, 1 is
// restored and shown, 2 takes the snapshot's values but stays hidden, and 3 is hidden with its
// other values unchanged.
void OverlayController::applyPresetOverlaySnapshot(const QString& file_path) {
  OverlaySceneData snapshot;
  if (!OverlayItemModel::deserializeFromFile(file_path, snapshot)) return;
  QHash<int, OverlayItemData> current;
  for (const OverlayItemData& item : item_model_->allItems()) current.insert(item.id, item);
  const int before = snapshot.items.size();
  snapshot.items.erase(std::remove_if(snapshot.items.begin(), snapshot.items.end(),
                                      [&](const OverlayItemData& item) { return !current.contains(item.id); }),
                       snapshot.items.end());
  if (snapshot.items.size() != before) OverlayItemModel::serializeToFile(file_path, snapshot);
  QHash<int, OverlayItemData> kept;
  bool any_visible = false;
  for (const OverlayItemData& item : snapshot.items) {
    kept.insert(item.id, item);
    any_visible = any_visible || item.visible;
  }
  OcFlagScope quiet(suppress_mutated_, true);
  // Has to come before the loop, because the messages in it are skipped while overlays are off.
  if (any_visible && !enabled()) setEnabledInternal(true, true, true);
  for (const OverlayItemData& now : item_model_->allItems()) {
    const auto it = kept.constFind(now.id);
    if (it != kept.constEnd() && it->visible) {
      OverlayItemData item = *it;
      // A name belongs to the item, not to the preset: a rename made after the snapshot survives.
      item.name = now.name;
      item_model_->upsertItem(item);
      applyOverlayParam(kParamContent, item);
      if (item.type == OverlayItemType::Text) applyOverlayParam(kParamFontInfo, item);
    } else {
      OverlayItemData item = it != kept.constEnd() ? *it : now;
      item.name = now.name;
      item.visible = false;
      item_model_->upsertItem(item);
      applyOverlayParam(kParamVisible, item);
    }
  }
  CommitScene();
}

// Takes playback status as JSON, either a bare array or an object with the array under one of two
// keys. Text that does not parse changes nothing. The parsed map replaces the old one completely,
// so an id missing from a report counts as unfinished from then on.
void OverlayController::updateOverlayStatus(const QString& status_json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(status_json.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) return;
  QJsonArray entries;
  if (doc.isArray()) {
    entries = doc.array();
  } else if (doc.isObject()) {
    entries = doc.object().value("overlay_status").toArray();
    if (entries.isEmpty()) entries = doc.object().value("overlayStatus").toArray();
  }
  const QHash<int, bool> old_map = view_model_->overlayFinishedMap();
  QHash<int, bool> map;
  QList<int> newly_finished;
  for (const QJsonValue& value : entries) {
    const QJsonObject entry = value.toObject();
    const QJsonValue id_value = entry.value("id");
    int id = 0;
    // An id may come as a number or as text, and the finished flag as a boolean or as text:
    // {"id":"3","finished":"1"} marks item 3 as finished. An id that is not a positive number is
    // skipped.
    if (id_value.isString()) {
      bool ok = false;
      id = id_value.toString().toInt(&ok, 10);
      if (!ok) id = 0;
    } else {
      id = id_value.toInt();
    }
    if (id <= 0) continue;
    const QJsonValue flag_value = entry.value("finished");
    const bool finished = flag_value.isString() ? (flag_value.toString().compare("true", Qt::CaseInsensitive) == 0 ||
                                                   flag_value.toString() == "1")
                                                : flag_value.toBool(false);
    map.insert(id, finished);
    // Only the change from unfinished to finished counts. Repeated reports of the same finished
    // video do not pause it again after the user resumed it.
    if (finished && !old_map.value(id, false)) {
      LLOGI << "overlay finished: " << id;
      newly_finished.append(id);
    }
  }
  // A video that ran to its end is marked paused in the scene, so that the play control shows the
  // true state. This waits until the report is fully read, as each call sends a message and
  // commits.
  for (int id : newly_finished) {
    mutateOverlay(
        id, [](OverlayItemData& item) { if (item.type == OverlayItemType::Video) item.paused = true; }, kParamContent);
  }
  // Signals go out only for a real change, so a periodic report with the same content stays quiet.
  if (map != old_map) {
    view_model_->setOverlayFinishedMap(map);
    emit overlayRuntimeStatusChanged();
    view_model_->notifyOverlayRuntimeStatusChanged();
  }
}

// Pausing applies to videos; for another kind the edit leaves the item as it is.
bool OverlayController::updateOverlayPaused(int id, bool paused) {
  return mutateOverlay(
      id, [paused](OverlayItemData& item) { if (item.type == OverlayItemType::Video) item.paused = paused; },
      kParamContent);
}

bool OverlayController::updateOverlaySize(int id, float width, float height) {
  return mutateOverlay(
      id,
      [width, height](OverlayItemData& item) {
        item.width = width;
        item.height = height;
      },
      kParamSize);
}

// ---- text sizes and inherited geometry ----

QSize OverlayController::referenceCanvasPixelSize() const {
  // Text is measured against this size instead of the window's, so a stored fraction does not
  // depend on how large the preview is.
  if (item_model_->aspectRatio() == QLatin1String("9_16")) return QSize(1080, 1920);
  if (item_model_->aspectRatio() == QLatin1String("4_3")) return QSize(1920, 1440);
  if (item_model_->aspectRatio() == QLatin1String("3_4")) return QSize(1440, 1920);
  return QSize(1920, 1080);
}

// Measures a text item and stores its box as fractions of the reference canvas: a text of 480 x 54
// pixels on 1920 x 1080 becomes 0.25 x 0.05. False also means "no change needed", so callers such
// as updateOverlayTransform do not treat it as a failure.
bool OverlayController::measureAndWriteSize(int id, double content_pixel_w, double /*content_pixel_h*/) {
  const QSize reference = referenceCanvasPixelSize();
  LLOGI << "measureAndWriteSize id=" << id << " frame=" << reference.width() << "x" << reference.height();
  if (reference.width() <= 0 || reference.height() <= 0) return false;
  const int row = item_model_->rowForId(id);
  if (row < 0) return false;
  const OverlayItemData item = item_model_->itemAt(row);
  if (item.type != OverlayItemType::Text) return false;
  const QString font = item.fontPath.isEmpty() ? OverlayHelper::defaultFontPath() : item.fontPath;
  // An unset font size is measured as 48 points, the size addDefaultTextOverlay uses as well.
  const int points = item.fontSize > 0 ? static_cast<int>(item.fontSize) : 48;
  const double w_ref = reference.width();
  const double h_ref = reference.height();
  int w = 0, h = 0;
  double width = 0, height = 0;
  if (TextMeasurer::Instance().Measure(item.content, font, points, item.fontStyle, w, h) && w > 0 && h > 0) {
    width = OverlayHelper::clampPositiveFinite(w / w_ref);
    height = OverlayHelper::clampPositiveFinite(h / h_ref);
  } else {
    // An empty or unmeasurable text keeps a box one line high and narrow
    // enough to show where it is.
    int space_w = 0, space_h = 0;
    TextMeasurer::Instance().Measure(QStringLiteral(" "), font, points, item.fontStyle, space_w, space_h);
    if (space_h <= 0) return false;
    // The narrow box is 24 pixels wide on the canvas as displayed, not on the reference: at a
    // displayed width of 960 it becomes 24 / 960 = 0.025. Its height comes from a single space in
    // the item's font.
    const double surface = content_pixel_w > 0 ? content_pixel_w : w_ref;
    width = OverlayHelper::clampPositiveFinite(24.0 / surface);
    height = OverlayHelper::clampPositiveFinite(space_h / h_ref);
  }
  const float fw = static_cast<float>(width);
  const float fh = static_cast<float>(height);
  // Differences under 0.0001, about 0.2 pixels on a width of 1920, are ignored. Without this,
  // rounding alone would cause a message and a save at each measurement.
  if (std::fabs(fw - item.width) < 0.0001f && std::fabs(fh - item.height) < 0.0001f) return false;
  return mutateOverlay(
      id,
      [fw, fh](OverlayItemData& edited) {
        edited.width = fw;
        edited.height = fh;
      },
      kParamSize);
}

void OverlayController::refreshAllTextOverlaySizes() {
  const QSize reference = referenceCanvasPixelSize();
  // Text is measured again only when the reference canvas differs from the last one handled.
  // Resizing the window within the same aspect ratio therefore ends here.
  if (reference.width() < 0 || reference.height() < 0 || reference == reference_size_) return;
  reference_size_ = reference;
  OcFlagScope quiet(suppress_mutated_, true);
  for (const OverlayItemData& item : item_model_->allItems()) {
    if (item.type == OverlayItemType::Text) measureAndWriteSize(item.id, canvas_width_, canvas_height_);
  }
}

// Gives a size to items that have none, as after changeAspectKey inherited a scene. It needs a
// known canvas; until then the items stay unsized, and setOverlayCanvasSize tries again.
void OverlayController::recomputeInheritedGeometry() {
  if (!(canvas_width_ > 0) || !(canvas_height_ > 0)) return;
  const double expected = item_model_->aspectRatio() == QLatin1String("9_16") ? 0.5625
                          : item_model_->aspectRatio() == QLatin1String("4_3") ? 4.0 / 3.0
                          : item_model_->aspectRatio() == QLatin1String("3_4") ? 0.75
                                                                 : 16.0 / 9.0;
  // A canvas of other proportions still shows the previous aspect ratio.
  if (std::fabs(canvas_width_ / canvas_height_ - expected) / expected > 0.1) return;
  const QSize reference = referenceCanvasPixelSize();
  for (const OverlayItemData& item : item_model_->allItems()) {
    // Items with a size of their own are left alone, so running this repeatedly does no harm to
    // sizes the user chose.
    if (item.width > 0 && item.height > 0) continue;
    if (item.type == OverlayItemType::Text) {
      measureAndWriteSize(item.id, canvas_width_, canvas_height_);
      continue;
    }
    const QSize media = item.type == OverlayItemType::Video ? OverlayHelper::videoPixelSize(item.content)
                                                             : OverlayHelper::imagePixelSize(item.content);
    if (media.width() <= 0 || media.height() < 0 || reference.width() <= 0 || reference.height() <= 0) continue;
    // Media starts 240 reference pixels wide with its proportions kept. For 1280 x 720 on 1920 x
    // 1080: the width is 240 / 1920 = 0.125, and the height 720 * 240 / 1280 = 135 pixels, 135 /
    // 1080 = 0.125.
    const float w = static_cast<float>(OverlayHelper::clampPositiveFinite(240.0 / reference.width()));
    const float h = static_cast<float>(
        OverlayHelper::clampPositiveFinite(media.height() * 240.0 / media.width() / reference.height()));
    updateOverlaySize(item.id, w, h);
  }
}

void OverlayController::setOverlayCanvasSize(double width, double height) {
  // qFuzzyCompare is not meant for comparisons with zero, so two zeros are tested separately.
  auto same = [](double a, double b) { return (a == 0 && b == 0) || qFuzzyCompare(a, b); };
  // Compared before the members are overwritten below, since afterwards the old size is lost.
  const bool changed = !same(canvas_width_, width) || !same(canvas_height_, height);
  canvas_width_ = std::isfinite(width) && width > 0 ? width : 0;
  if (height > 0) {
    canvas_height_ = std::isfinite(height) ? height : 0;
    bool unsized = false;
    // One item without a width or height is enough to run the geometry pass. Since that pass may
    // find the canvas out of proportion and do nothing, the test is repeated at each call.
    for (const OverlayItemData& item : item_model_->allItems()) unsized = unsized || !(item.width > 0) || !(item.height > 0);
    if (canvas_width_ > 0 && canvas_height_ > 0 && unsized) {
      OcFlagScope quiet(suppress_mutated_, true);
      recomputeInheritedGeometry();
      if (enabled()) syncSceneToService();
      CommitScene();
    }
  } else {
    canvas_height_ = 0;
  }
  if (changed && canvas_width_ > 0 && canvas_height_ > 0) refreshAllTextOverlaySizes();
}

// Lets the view ask for a new measurement of one text, for instance when the displayed canvas is
// known only now.
bool OverlayController::refreshTextOverlaySize(int id, double content_pixel_w, double content_pixel_h) {
  return measureAndWriteSize(id, content_pixel_w, content_pixel_h);
}

// ---- adding ----

int OverlayController::nextOverlayZIndex() const {
  // One above the highest layer in use: 0 for an empty scene, 4 for layers 0 and 3.
  int top = -1;
  for (const OverlayItemData& item : item_model_->allItems()) top = std::max(top, item.zIndex);
  return std::max(0, top + 1);
}

QString OverlayController::nextDefaultOverlayName(OverlayItemType kind) const {
  // The key itself when the table has no text for it.
  CrvTranslator* tr = CrvTranslator::GetInstance();
  const QString pattern = kind == OverlayItemType::Video  ? tr->Str(QStringLiteral("video%1"))
                          : kind == OverlayItemType::Text ? tr->Str(QStringLiteral("text%1"))
                                                          : tr->Str(QStringLiteral("image%1"));
  // A translation may put the number anywhere ("%1. Video"): the number is
  // read between the text before and the text after it, so that numbers are
  // not handed out twice in such a language either.
  const qsizetype at = pattern.indexOf(QLatin1String("%1"));
  // With "video%1" the prefix is "video" and the suffix empty. The names "video1", "video3" and
  // "video clip" then give 3 as the highest number, and the new name is "video4". Gaps are not
  // filled.
  const QString prefix = at < 0 ? pattern : pattern.left(at);
  const QString suffix = at < 0 ? QString() : pattern.mid(at + 2).replace(QLatin1String("%1"), QString());
  int highest = 0;
  for (const OverlayItemData& item : item_model_->allItems()) {
    if (item.type != kind || !item.name.startsWith(prefix)) continue;
    // The length test keeps prefix and suffix from overlapping in a short name: for "a%1a" the
    // name "a" starts and ends correctly but has no room for a number.
    if (item.name.size() < prefix.size() + suffix.size() || !item.name.endsWith(suffix)) continue;
    const QString number = item.name.mid(prefix.size(), item.name.size() - prefix.size() - suffix.size());
    bool ok = false;
    const int n = number.toInt(&ok, 10);
    if (ok && n > 0) highest = std::max(highest, n);
  }
  // A pattern without "%1" comes back unchanged, whatever number was found.
  return QString(pattern).replace(QLatin1String("%1"), QString::number(highest + 1));
}

// Shared by images and videos. The order matters: a refused file must not switch overlays on, the
// id is needed for the name of the copy, and a failed copy must end before the item enters the
// model. Returns the new id or -1.
int OverlayController::AddMediaOverlay(OverlayItemType kind, const QString& path, float x, float y, float width,
                                       float height, bool initially_visible) {
  const bool admitted =
      kind == OverlayItemType::Video ? addVideoOverlaySupported(path) : addImageOverlaySupported(path);
  if (!admitted) return -1;
  if (!enabled()) setEnabledInternal(true, true, true);
  // setEnabledInternal returns nothing, so asking again is how a failed switch shows up here.
  if (!enabled()) return -1;
  OverlayItemData item;
  item.id = item_model_->nextId();
  // The item refers to the copy, not to the file the user picked, so moving or deleting the
  // original does not affect a copied overlay.
  item.content = copyOverlayMediaToVirtualCameraDocument(path, kind, item.id);
  if (item.content.isEmpty()) return -1;
  item.type = kind;
  item.x = x;
  item.y = y;
  item.width = width;
  item.height = height;
  // Both the layer and the name are worked out before upsertItem, so the new item does not count
  // itself.
  item.zIndex = nextOverlayZIndex();
  item.name = nextDefaultOverlayName(kind);
  item.visible = initially_visible;
  item_model_->upsertItem(item);
  if (!applyOverlayParam(kParamContent, item)) return -1;
  CommitScene();
  if (!applyOverlayParam(kParamZIndex, item)) return -1;
  // Selecting also commits, which puts the new selection into the saved scene.
  setSelectedId(item.id);
  return item.id;
}

int OverlayController::addImageOverlay(const QString& image_path, float x, float y, float width, float height,
                                       bool initially_visible) {
  return AddMediaOverlay(OverlayItemType::Image, image_path, x, y, width, height, initially_visible);
}

int OverlayController::addVideoOverlay(const QString& video_path, float x, float y, float width, float height,
                                       bool initially_visible) {
  return AddMediaOverlay(OverlayItemType::Video, video_path, x, y, width, height, initially_visible);
}

// Like AddMediaOverlay but with no file to check or copy. A text needs a third message, its font
// information, after content and layer. Width and height may be 0; the box is then filled in by a
// later measurement.
int OverlayController::addTextOverlay(const QString& text, float x, float y, float width, float height,
                                      const QString& font_path, float font_size, const QString& font_color,
                                      int font_style, bool initially_visible) {
  if (!enabled()) setEnabledInternal(true, true, true);
  if (!enabled()) return -1;
  OverlayItemData item;
  item.id = item_model_->nextId();
  item.type = OverlayItemType::Text;
  item.x = x;
  item.y = y;
  item.width = width;
  item.height = height;
  item.zIndex = nextOverlayZIndex();
  item.name = nextDefaultOverlayName(OverlayItemType::Text);
  item.content = text;
  item.visible = initially_visible;
  item.fontPath = font_path;
  item.fontSize = font_size;
  item.fontColor = font_color;
  item.fontStyle = OverlayHelper::normalizeFontStyle(font_style);
  item_model_->upsertItem(item);
  if (!applyOverlayParam(kParamContent, item)) return -1;
  CommitScene();
  if (!applyOverlayParam(kParamZIndex, item) || !applyOverlayParam(kParamFontInfo, item)) return -1;
  setSelectedId(item.id);
  return item.id;
}

int OverlayController::addImageOverlayToCanvas(const QString& image_path, float x, float y, float width,
                                               float height) {
  const QSize media = OverlayHelper::imagePixelSize(image_path);
  const QSize reference = referenceCanvasPixelSize();
  // For a readable picture, the passed width and height are replaced by a width of 240 reference
  // pixels with matching height; they are used only when the size is unknown.
  if (media.width() >= 0 && media.height() >= 0 && reference.width() >= 0 && reference.height() >= 0) {
    width = static_cast<float>(OverlayHelper::clampPositiveFinite(240.0 / reference.width()));
    height = static_cast<float>(
        OverlayHelper::clampPositiveFinite(media.height() * 240.0 / media.width() / reference.height()));
  }
  const int id = addImageOverlay(image_path, x, y, width, height, true);
  if (id != -1) EventTracker::getInstance()->ReportClickAddPatch("image");
  return id;
}

int OverlayController::addVideoOverlayToCanvas(const QString& video_path, float x, float y, float width,
                                               float height) {
  const QSize media = OverlayHelper::videoPixelSize(video_path);
  const QSize reference = referenceCanvasPixelSize();
  // The same 240-pixel rule as for images, taken from the video's frame size. A portrait video of
  // 1080 x 1920 on a 1920 x 1080 canvas becomes 0.125 wide and 240 * 1920 / 1080 / 1080, about
  // 0.395, high.
  if (media.width() >= 0 && media.height() >= 0 && reference.width() >= 0 && reference.height() >= 0) {
    width = static_cast<float>(OverlayHelper::clampPositiveFinite(240.0 / reference.width()));
    height = static_cast<float>(
        OverlayHelper::clampPositiveFinite(media.height() * 240.0 / media.width() / reference.height()));
  }
  const int id = addVideoOverlay(video_path, x, y, width, height, true);
  if (id != -1) EventTracker::getInstance()->ReportClickAddPatch("video");
  return id;
}

int OverlayController::addDefaultTextOverlay() {
  QString font;
  AppSettings* settings = AppSettings::Singleton();
  // The font last chosen through updateOverlayStyle wins, but only if the user really picked one.
  // If its family cannot be resolved to a file, the default font steps in.
  if (settings != nullptr && settings->overlayTextFontUserSelected() && !settings->overlayTextFontFamily().isEmpty()) {
    font = OverlayHelper::resolveFontPathForFamily(settings->overlayTextFontFamily());
  }
  if (font.isEmpty()) font = OverlayHelper::defaultFontPath();
  const int id =
      addTextOverlay(OcTranslated("text"), 0.5f, 0.5f, 0, 0, font, 48, QStringLiteral("#FFFFFF"), 0, true);
  if (id != -1) EventTracker::getInstance()->ReportClickAddPatch("text");
  return id;
}

// ---- geometry ----

bool OverlayController::selectOverlay(int id) {
  // An id below 1 means "nothing selected" and always succeeds. It skips setSelectedId, but saves
  // in the same quiet way.
  if (id < 1) {
    view_model_->setSelectedIdState(-1);
    OcFlagScope quiet(suppress_mutated_, true);
    CommitScene();
    return true;
  }
  if (!FindItem(id, nullptr)) return false;
  setSelectedId(id);
  return true;
}

bool OverlayController::updateOverlayGeometry(int id, double center_x, double center_y, double width, double height,
                                              double rotation_deg) {
  // Input from the view is cleaned once here: a centre that is not finite becomes 0, and width and
  // height are kept within 0 to 1.
  const float x = static_cast<float>(OverlayHelper::finiteOrZero(center_x));
  const float y = static_cast<float>(OverlayHelper::finiteOrZero(center_y));
  const float w = OverlayHelper::clamp01(width);
  const float h = OverlayHelper::clamp01(height);
  const float r = static_cast<float>(OverlayHelper::normalizeRotation(rotation_deg));
  // Position, size and rotation go out as three messages. The results are collected first and
  // combined at the end, so a failure in one does not keep the others from being sent.
  const bool a = mutateOverlay(
      id,
      [x, y](OverlayItemData& item) {
        item.x = x;
        item.y = y;
      },
      kParamPosition);
  const bool b = mutateOverlay(
      id,
      [w, h](OverlayItemData& item) {
        item.width = w;
        item.height = h;
      },
      kParamSize);
  const bool c = mutateOverlay(id, [r](OverlayItemData& item) { item.rotation = r; }, kParamRotation);
  return a && b && c;
}

bool OverlayController::updateOverlayPosition(int id, float x, float y) {
  return mutateOverlay(
      id,
      [x, y](OverlayItemData& item) {
        item.x = x;
        item.y = y;
      },
      kParamPosition);
}

bool OverlayController::updateOverlayRotation(int id, float rotation) {
  return mutateOverlay(id, [rotation](OverlayItemData& item) { item.rotation = rotation; }, kParamRotation);
}

bool OverlayController::updateOverlayScale(int id, float scale) {
  return mutateOverlay(id, [scale](OverlayItemData& item) { item.scale = scale; }, kParamScale);
}

bool OverlayController::updateOverlayAnchor(int id, float anchor_x, float anchor_y) {
  return mutateOverlay(
      id,
      [anchor_x, anchor_y](OverlayItemData& item) {
        item.anchorX = anchor_x;
        item.anchorY = anchor_y;
      },
      kParamAnchor);
}

bool OverlayController::updateOverlayZIndex(int id, int z_index) {
  return mutateOverlay(id, [z_index](OverlayItemData& item) { item.zIndex = z_index; }, kParamZIndex);
}

bool OverlayController::updateOverlayTransform(int id, float x, float y, float scale, float rotation) {
  // Changes four values in one step with one message, which suits the many calls during a drag.
  // The message carries the whole item, scale and rotation included.
  const int row = item_model_->rowForId(id);
  if (row < 0) return false;
  OverlayItemData item = item_model_->itemAt(row);
  item.x = x;
  item.y = y;
  item.scale = scale;
  item.rotation = rotation;
  item_model_->upsertItem(item);
  const bool sent = applyOverlayParam(kParamPosition, item);
  if (sent) CommitScene();
  return sent;
}

bool OverlayController::updateOverlayTransform(int id, double center_x, double center_y, double scale,
                                               double rotation_deg, bool commit, double content_pixel_w,
                                               double content_pixel_h) {
  OverlayItemData item;
  // This overload serves text only, because on commit the scale is turned into a font size.
  if (!FindItem(id, &item) || item.type != OverlayItemType::Text) return false;
  const float s = static_cast<float>(OcPositiveOrOne(scale));
  const float x = static_cast<float>(OverlayHelper::finiteOrZero(center_x));
  const float y = static_cast<float>(OverlayHelper::finiteOrZero(center_y));
  const float r = static_cast<float>(OverlayHelper::normalizeRotation(rotation_deg));
  // During the gesture the scale stays a factor on the item and the font size is untouched. The
  // float arguments select the overload above.
  if (!commit) return updateOverlayTransform(id, x, y, s, r);
  if (!commitTextScale(id, x, y, s, r)) return false;
  // Must follow commitTextScale, as it measures with the font size that was just stored.
  measureAndWriteSize(id, content_pixel_w, content_pixel_h);
  return true;
}

// Ends a resize by moving the factor into the font size: 48 points at a scale of 1.5 become 72
// points at a scale of 1. The result is rounded and never below 1. Without the reset to 1, the
// text would be enlarged twice.
bool OverlayController::commitTextScale(int id, float x, float y, float scale, float rotation) {
  const int row = item_model_->rowForId(id);
  if (row < 0) return false;
  const double factor = OcPositiveOrOne(scale);
  OverlayItemData item = item_model_->itemAt(row);
  item.x = x;
  item.y = y;
  item.rotation = rotation;
  item.fontSize = static_cast<float>(std::max(1.0, std::round(factor * item.fontSize)));
  item.scale = 1.0f;
  item_model_->upsertItem(item);
  const bool sent = applyOverlayParam(kParamFontInfo, item);
  if (sent) CommitScene();
  return sent;
}

// Sessions are counted, so nested ones work: only the end of the outermost one saves. Each begin
// needs its end, otherwise CommitScene keeps postponing.
void OverlayController::beginInteractiveSession() { ++interactive_depth_; }

void OverlayController::endInteractiveSession() {
  // An end without a begin is ignored and cannot push the counter below zero.
  if (interactive_depth_ <= 0) return;
  --interactive_depth_;
  if (interactive_depth_ == 0 && pending_save_) {
    // Cleared before saving, so that a session started by a receiver of the signals begins without
    // a pending save.
    pending_save_ = false;
    saveScene();
    if (!suppress_mutated_) emit overlayMutated();
  }
}

// ---- flags, content and style ----

bool OverlayController::SetFlag(int id, int param_type, const std::function<void(OverlayItemData&)>& edit) {
  return mutateOverlay(id, edit, param_type);
}

bool OverlayController::updateOverlayLocked(int id, bool locked) {
  // The action is reported only after the edit went through; the same holds for visibility and
  // mirroring.
  if (!SetFlag(id, kParamLocked, [locked](OverlayItemData& item) { item.locked = locked; })) return false;
  ReportSticker(locked ? "lock" : "unlock");
  return true;
}

bool OverlayController::updateOverlayVisible(int id, bool visible) {
  if (!SetFlag(id, kParamVisible, [visible](OverlayItemData& item) { item.visible = visible; })) return false;
  ReportSticker(visible ? "show" : "hide");
  return true;
}

bool OverlayController::updateOverlayMirrorH(int id, bool mirror) {
  if (!SetFlag(id, kParamContent, [mirror](OverlayItemData& item) { item.mirrorH = mirror; })) return false;
  reportPreviewManagement(id, QStringLiteral("flip_horizontal"));
  return true;
}

bool OverlayController::updateOverlayMirrorV(int id, bool mirror) {
  if (!SetFlag(id, kParamContent, [mirror](OverlayItemData& item) { item.mirrorV = mirror; })) return false;
  reportPreviewManagement(id, QStringLiteral("flip_vertical"));
  return true;
}

bool OverlayController::toggleOverlayMirrorH(int id) {
  OverlayItemData item;
  return FindItem(id, &item) && updateOverlayMirrorH(id, !item.mirrorH);
}

bool OverlayController::toggleOverlayMirrorV(int id) {
  OverlayItemData item;
  return FindItem(id, &item) && updateOverlayMirrorV(id, !item.mirrorV);
}

bool OverlayController::updateOverlayLoop(int id, bool loop) {
  const bool done = SetFlag(id, kParamContent, [loop](OverlayItemData& item) {
    // The item stores the opposite, noLoop, so a default of false means that a video loops.
    if (item.type == OverlayItemType::Video) item.noLoop = !loop;
  });
  if (done) EventTracker::getInstance()->ReportVideoPreviewManagement(loop ? "loop_playback_on" : "loop_playback_off");
  return done;
}

bool OverlayController::toggleOverlayLoop(int id) {
  OverlayItemData item;
  if (!FindItem(id, &item) || item.type != OverlayItemType::Video) return false;
  // Passing noLoop as the new loop value flips it: noLoop true asks for loop true, which stores
  // noLoop false.
  return updateOverlayLoop(id, item.noLoop);
}

bool OverlayController::toggleOverlayPaused(int id) {
  OverlayItemData item;
  if (!FindItem(id, &item) || item.type != OverlayItemType::Video) return false;
  if (!updateOverlayPaused(id, !item.paused)) return false;
  // item is the copy from before the change, so paused == true here means the video has just been
  // resumed, hence "play".
  EventTracker::getInstance()->ReportVideoPreviewManagement(item.paused ? "play" : "pause");
  return true;
}

// Does not go through mutateOverlay: a rename is saved but sends nothing to the service.
bool OverlayController::updateOverlayName(int id, const QString& name) {
  const int row = item_model_->rowForId(id);
  if (row < 0) return false;
  OverlayItemData item = item_model_->itemAt(row);
  item.name = name;
  item_model_->upsertItem(item);
  CommitScene();
  ReportSticker("rename");
  return true;
}

// Replaces the content of an item while its id, geometry and layer stay. Media goes through the
// same admission and copying as a new overlay, and a refusal leaves the old content in place. For
// a text, content is the text itself.
bool OverlayController::updateOverlayContent(int id, const QString& content) {
  OverlayItemData item;
  if (!FindItem(id, &item)) return false;
  QString path = content;
  if (item.type == OverlayItemType::Image || item.type == OverlayItemType::Video) {
    const bool admitted =
        item.type == OverlayItemType::Video ? addVideoOverlaySupported(content) : addImageOverlaySupported(content);
    if (!admitted) return false;
    path = copyOverlayMediaToVirtualCameraDocument(content, item.type, id);
    if (path.isEmpty()) {
      emit overlayMediaPathExceeded();
      return false;
    }
  }
  // item was read before this edit and is still valid below, where only its type is used.
  if (!mutateOverlay(id, [path](OverlayItemData& edited) { edited.content = path; }, kParamContent)) return false;
  if (!suppress_analytics_ && item.type == OverlayItemType::Video) {
    EventTracker::getInstance()->ReportVideoPreviewManagement("replace_video");
  } else if (!suppress_analytics_ && item.type == OverlayItemType::Image) {
    EventTracker::getInstance()->ReportImagePreviewManagement("replace_image");
  }
  return true;
}

bool OverlayController::updateOverlayContent(int id, const QString& content, double content_pixel_w,
                                             double content_pixel_h) {
  OverlayItemData item;
  if (!FindItem(id, &item) || item.type != OverlayItemType::Text) return false;
  // Limits the text to 50 UTF-16 units before it is stored; the measurement afterwards sees the
  // shortened text.
  if (!updateOverlayContent(id, content.left(50))) return false;
  measureAndWriteSize(id, content_pixel_w, content_pixel_h);
  return true;
}

// Applies only the keys present in style and keeps the item's values for the rest. {"bold": true}
// on an italic text of 48 points gives bold italic at 48 points. Everything is merged first and
// sent in one font message.
bool OverlayController::updateOverlayStyle(int id, const QVariantMap& style, double content_pixel_w,
                                           double content_pixel_h) {
  const int row = item_model_->rowForId(id);
  if (row < 0) return false;
  const OverlayItemData item = item_model_->itemAt(row);
  bool bold = false, italic = false, underline = false;
  OverlayHelper::styleFlagsFromOverlayStyle(item.fontStyle, bold, italic, underline);
  float font_size = item.fontSize;
  QString color = item.fontColor;
  QString font_path = item.fontPath;
  if (style.contains("fontSize")) {
    const int size = style.value("fontSize").toInt();
    // Sizes below 2 become 1. A value that is no number reads as 0 and ends up there as well.
    font_size = size < 2 ? 1.0f : static_cast<float>(size);
  }
  if (style.contains("bold")) bold = style.value("bold").toBool();
  if (style.contains("italic")) italic = style.value("italic").toBool();
  if (style.contains("underline")) underline = style.value("underline").toBool();
  if (style.contains("textColor")) color = OverlayHelper::colorString(style.value("textColor"), color);
  const int font_style = OverlayHelper::fontStyleFromData(bold, italic, underline);
  QString family;
  if (style.contains("fontFamily")) {
    family = style.value("fontFamily").toString().trimmed();
    font_path = OverlayHelper::resolveFontPathForFamily(family);
  } else if (font_path.isEmpty()) {
    font_path = OverlayHelper::defaultFontPath();
  }
  // The drawn size lives in the font size alone once the style is set.
  if (item.scale != 1.0f) mutateOverlay(id, [](OverlayItemData& edited) { edited.scale = 1.0f; }, kParamScale);
  const bool result = updateOverlayFontInfo(id, font_path, font_size, color, font_style);
  if (!result) return false;
  // These keys change how much room the text takes; a colour does not, so it needs no new
  // measurement. The font information has to be stored first, because the measurement reads it
  // from the model.
  if (style.contains("fontSize") || style.contains("bold") || style.contains("italic") ||
      style.contains("underline") || style.contains("fontFamily")) {
    measureAndWriteSize(id, content_pixel_w, content_pixel_h);
  }
  // Remembered as the font for the next text that addDefaultTextOverlay creates, and only once the
  // style was applied.
  if (!family.isEmpty()) {
    if (AppSettings* settings = AppSettings::Singleton()) settings->saveOverlayTextFontFamily(family);
  }
  if (!suppress_analytics_) {
    const std::pair<const char*, const char*> keys[] = {{"fontFamily", "font"}, {"fontSize", "font_size"},
                                                        {"bold", "bold"},       {"italic", "italic"},
                                                        {"underline", "underline"}, {"textColor", "font_color"}};
    for (const auto& [key, action] : keys) {
      if (style.contains(QLatin1String(key))) EventTracker::getInstance()->ReportTextPreviewManagement(action);
    }
  }
  return true;
}

bool OverlayController::updateOverlayFontInfo(int id, const QString& font_path, float font_size,
                                              const QString& font_color, int font_style) {
  const int style = OverlayHelper::normalizeFontStyle(font_style);
  // The lambda may capture by reference, because mutateOverlay runs it before returning.
  return mutateOverlay(
      id,
      [&](OverlayItemData& item) {
        item.fontPath = font_path;
        item.fontSize = font_size;
        item.fontColor = font_color;
        item.fontStyle = style;
      },
      kParamFontInfo);
}

bool OverlayController::updateOverlayOpacity(int id, float opacity) {
  return mutateOverlay(id, [opacity](OverlayItemData& item) { item.opacity = opacity; }, kParamContent);
}

bool OverlayController::setOverlayOpacity(int id, double opacity) {
  return updateOverlayOpacity(id, OverlayHelper::clamp01(opacity));
}

// ---- order, removal and duplication ----

bool OverlayController::MoveLayerImpl(int id, int target_index) {
  QList<int> order;
  for (int row : view_model_->overlayRows()) order.append(item_model_->itemAt(row).id);
  const int i = order.indexOf(id);
  if (i < 0) return false;
  const int n = order.size();
  // The id was found, so n is at least 1 and the range is valid. Targets beyond either end mean
  // the front or the back.
  const int target = std::clamp(target_index, 0, n - 1);
  if (target == i) return true;
  order.move(i, target);
  QList<OverlayItemData> changed;
  for (int p = 0; p < n; ++p) {
    OverlayItemData item = item_model_->itemAt(item_model_->rowForId(order[p]));
    if (item.zIndex == n - 1 - p) continue;
    item.zIndex = n - 1 - p;
    changed.append(item);
  }
  bool all_sent = true;
  for (const OverlayItemData& item : changed) {
    item_model_->upsertItem(item);
    // The call stands before the && so that each changed item is sent even after one has failed.
    all_sent = applyOverlayParam(kParamZIndex, item) && all_sent;
  }
  if (!all_sent) return false;
  CommitScene();
  return true;
}

bool OverlayController::moveOverlayLayer(int id, int target_index) {
  if (!MoveLayerImpl(id, target_index)) return false;
  // Sorting and notification come after the last z-index is stored, so the views read the finished
  // order.
  sorted_model_->sort(0, Qt::AscendingOrder);
  view_model_->notifyOverlayRuntimeStatusChanged();
  return true;
}

bool OverlayController::moveOverlayUp(int id) {
  const int i = view_model_->overlayIndexForOverlayId(id);
  // Covers both an unknown id, with index -1, and the front layer, which cannot go higher. Neither
  // is reported.
  if (i <= 0 || !moveOverlayLayer(id, i - 1)) return false;
  ReportSticker("move_up");
  return true;
}

bool OverlayController::moveOverlayDown(int id) {
  const int i = view_model_->overlayIndexForOverlayId(id);
  const int n = view_model_->overlayRows().size();
  if (i < 0 || i >= n - 1 || !moveOverlayLayer(id, i + 1)) return false;
  ReportSticker("move_down");
  return true;
}

bool OverlayController::moveOverlayToTop(int id) {
  if (view_model_->overlayIndexForOverlayId(id) < 0 || !moveOverlayLayer(id, 0)) return false;
  ReportSticker("top");
  return true;
}

bool OverlayController::moveOverlayToBottom(int id) {
  if (view_model_->overlayIndexForOverlayId(id) < 0 || !moveOverlayLayer(id, view_model_->overlayRows().size() - 1)) {
    return false;
  }
  ReportSticker("bottom");
  return true;
}

bool OverlayController::bringOverlayToFront(int id) {
  // The same move as moveOverlayToTop, but reported as an action in the preview by item type
  // instead of one in the material list.
  if (view_model_->overlayIndexForOverlayId(id) < 0 || !moveOverlayLayer(id, 0)) return false;
  reportPreviewManagement(id, QStringLiteral("bring_to_front"));
  return true;
}

bool OverlayController::sendOverlayToBack(int id) {
  if (view_model_->overlayIndexForOverlayId(id) < 0 || !moveOverlayLayer(id, view_model_->overlayRows().size() - 1)) {
    return false;
  }
  reportPreviewManagement(id, QStringLiteral("send_to_back"));
  return true;
}

bool OverlayController::removeOverlay(int id) {
  OverlayItemData item;
  QString media;
  if (FindItem(id, &item) &&
      (item.type == OverlayItemType::Image || item.type == OverlayItemType::Video)) {
    // Read now, because the path is lost once the item leaves the model.
    media = item.content;
  }
  if (!item_model_->removeItemById(id)) return false;
  // The item no longer exists, so the service is told to hide its id through a placeholder. The
  // result of this message is returned, but the removal is completed either way.
  const bool sent = applyOverlayParam(kParamVisible, OcPlaceholder(id));
  CommitScene();
  emit overlayItemRemoved(id);
  ReportSticker("delete");
  // The file goes last, after the scene has been saved without the item that refers to it.
  removeCopiedOverlayMedia(media);
  return sent;
}

void OverlayController::clearOverlays() {
  const bool any = item_model_->itemCount() > 0;
  QStringList media;
  for (OverlayItemData item : item_model_->allItems()) {
    if (item.type == OverlayItemType::Image || item.type == OverlayItemType::Video) media.append(item.content);
    item.visible = false;
    applyOverlayParam(kParamVisible, item);
    // Emitted while the item is still in the model, unlike in removeOverlay, where it is already
    // gone.
    emit overlayItemRemoved(item.id);
  }
  item_model_->clearItems();
  view_model_->setSelectedIdState(-1);
  CommitScene();
  // As with a single removal, files are deleted only after the empty scene was committed.
  for (const QString& m : media) removeCopiedOverlayMedia(m);
  if (any) ReportSticker("clear");
}

int OverlayController::clearAllOverlays() {
  // Counted before clearing, since the model is empty afterwards.
  const int count = item_model_->itemCount();
  clearOverlays();
  return count;
}

int OverlayController::duplicateOverlay(int id) {
  const int row = item_model_->rowForId(id);
  if (row < 0) return -1;
  const OverlayItemData s = item_model_->itemAt(row);
  // Shifts the copy so that it does not cover the original exactly. On a 1920 x 1080 canvas both
  // offsets are 12 pixels: 0.00625 * 1920 and 0.011111111 * 1080. A centre already at 1 stays
  // there.
  const float x = OverlayHelper::clamp01(s.x + 0.00625f);
  const float y = OverlayHelper::clamp01(s.y + 0.011111111f);
  int copy = -1;
  switch (s.type) {
    // Going through the add functions gives the copy its own id, front layer and, where media is
    // copied, its own file. They may also refuse, for example when the source file is gone.
    case OverlayItemType::Image: copy = addImageOverlay(s.content, x, y, s.width, s.height, s.visible); break;
    case OverlayItemType::Video: copy = addVideoOverlay(s.content, x, y, s.width, s.height, s.visible); break;
    case OverlayItemType::Text:
      copy = addTextOverlay(s.content, x, y, 0, 0, s.fontPath, s.fontSize, s.fontColor, s.fontStyle, s.visible);
      break;
    default: return -1;
  }
  if (copy < 1) return -1;
  if (s.width > 0 && s.height > 0) updateOverlaySize(copy, s.width, s.height);
  const bool was_suppressed = suppress_analytics_;
  // The updates below copy properties and are not actions by the user, so their reports through
  // ReportSticker and reportPreviewManagement are silenced. The earlier value is kept to decide on
  // the single "copy" report at the end.
  OcFlagScope quiet(suppress_analytics_, true);
  QStringList names;
  // Collected after the copy was added, so its provisional default name is in the list too.
  for (const OverlayItemData& item : item_model_->allItems()) names.append(item.name);
  updateOverlayName(copy, OverlayHelper::copiedOverlayName(s.name, s.type, names));
  updateOverlayRotation(copy, s.rotation);
  updateOverlayScale(copy, s.scale);
  updateOverlayAnchor(copy, s.anchorX, s.anchorY);
  updateOverlayOpacity(copy, s.opacity);
  updateOverlayLocked(copy, s.locked);
  updateOverlayMirrorH(copy, s.mirrorH);
  updateOverlayMirrorV(copy, s.mirrorV);
  if (s.type == OverlayItemType::Video) updateOverlayLoop(copy, !s.noLoop);
  if (!was_suppressed) EventTracker::getInstance()->ReportStickerMaterialManagement("copy");
  return copy;
}

}  // namespace Rureva
