#include "controller/preset_scense_managner.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <algorithm>

#include "camera/camera_corv.h"
#include "controller/controller_services.h"
#include "controller/image_param_controller.h"
#include "controller/ptz_controller.h"
#include "llog/llog.h"
#include "utilities/helper/json_helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {

const PresetSceneInfo& FreshPresetRecord() {
  static const PresetSceneInfo fresh;
  return fresh;
}

void ReportPresetManagement(const char* action, const QString& name, int id, const QString& old_name = QString(),
                            const QString& new_name = QString()) {
  ShellHooks::ReportEvent(QStringLiteral("ReportPresetManagementEvent"),
                          {QString::fromLatin1(action), name, id, old_name, new_name});
}

// The camera's toast signal carries the key to the interface. Cameras built
// without it get the key logged instead.
void ShowCameraToast(CameraCorv* camera, const QString& key) {
  if (camera->metaObject()->indexOfSignal("showToast(QString)") >= 0) {
    QMetaObject::invokeMethod(camera, "showToast", Qt::DirectConnection, Q_ARG(QString, key));
  } else {
    LLOGW << "toast: " << key.toStdString();
  }
}

int PresetNumberOf(const QString& text) {
  bool ok = false;
  const int n = text.toInt(&ok, 10);
  return ok ? n : 0;
}

}  // namespace

PresetSceneManager::PresetSceneManager(QObject* parent) : QAbstractListModel(parent) {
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
  filter_timer_->setSingleShot(true);
  filter_timer_->setInterval(2500);
  connect(filter_timer_, &QTimer::timeout, this, &PresetSceneManager::onFilterSettingTimeout);
  connect(this, &PresetSceneManager::toUpdateModel, this, &PresetSceneManager::updateModel);
}

PresetSceneManager::~PresetSceneManager() { setCameraInvalid(); }

int PresetSceneManager::rowCount(const QModelIndex&) const { return records_.size(); }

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
      return r.thumbnail.startsWith(QLatin1String("qrc:")) ? QUrl(r.thumbnail) : QUrl::fromLocalFile(r.thumbnail);
    case CreateTimeRole:
      return static_cast<qint64>(r.create_time);
    case DefaultRole:
      return r.is_default;
    default:
      return r.name;
  }
}

void PresetSceneManager::updateModel() {
  beginResetModel();
  endResetModel();
}

void PresetSceneManager::SetCount(int count) {
  count_ = count;
  emit presetSceneCountChanged();
}

int PresetSceneManager::RowOf(int id) const {
  for (int i = 0; i < records_.size(); ++i) {
    if (records_[i].id == id) return i;
  }
  return -1;
}

const PresetSceneInfo& PresetSceneManager::Item(int id) const {
  const int row = RowOf(id);
  return row >= 0 ? records_[row] : FreshPresetRecord();
}

void PresetSceneManager::Store() {
  auto c = camera_.lock();
  if (!c) return;
  c->UpdatePresetSceneInfo(std::vector<PresetSceneInfo>(records_.begin(), records_.end()));
}

// ---------------------------------------------------------------- binding

void PresetSceneManager::setCamera(std::shared_ptr<CameraCorv> camera) {
  if (auto previous = camera_.lock()) QObject::disconnect(previous.get(), nullptr, this, nullptr);
  camera_ = camera;
  if (camera) {
    applying_ = false;
    default_applied_ = false;
    connect(camera.get(), &CameraCorv::presetSceneCancelSelected, this, &PresetSceneManager::OnCancelSelected);
    connect(camera.get(), &CameraCorv::presetSceneInfosChanged, this, &PresetSceneManager::reloadFromCamera);
    connect(camera.get(), &CameraCorv::presetSceneUseRequested, this,
            [this](int index, bool update_ptz) { use(index, update_ptz); });
    firmware_preset_ = camera->SupportFirmwarePreset();
    reloadFromCamera();
  } else {
    records_.clear();
    used_slots_ = 0;
    emit toUpdateModel();
    SetCount(0);
  }
}

void PresetSceneManager::setCameraInvalid() {
  if (auto previous = camera_.lock()) QObject::disconnect(previous.get(), nullptr, this, nullptr);
  camera_.reset();
  filter_timer_->stop();
}

void PresetSceneManager::reloadFromCamera() {
  used_slots_ = 0;
  records_.clear();
  if (auto c = camera_.lock()) {
    records_ = c->GetPresetSceneInfos();  // copied under the camera's preset lock
    for (const auto& r : records_) {
      if (r.id >= 0 && r.id < 64) used_slots_ |= uint64_t{1} << r.id;
    }
  }
  emit toUpdateModel();
  SetCount(records_.size());
}

// ---------------------------------------------------------------- names

int PresetSceneManager::GetValidNum() const {
  std::vector<int> numbers;
  for (const auto& r : records_) {
    if (!r.valid) continue;
    if (!r.name.contains(name_prefix_)) {
      numbers.push_back(PresetNumberOf(r.name));
    } else {
      const QStringList parts = r.name.split(name_prefix_);
      numbers.push_back(parts.size() > 1 ? PresetNumberOf(parts[1]) : 0);
    }
  }
  std::sort(numbers.begin(), numbers.end());
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] > static_cast<int>(i) + 1) return static_cast<int>(i) + 1;
  }
  return static_cast<int>(numbers.size()) + 1;
}

QString PresetSceneManager::NewName() const { return QStringLiteral("%1").arg(GetValidNum(), 2, 10, QLatin1Char('0')); }

bool PresetSceneManager::nameExist(int index, const QString& name) const {
  for (const auto& r : records_) {
    if (r.id != index && r.valid && r.name == name) return true;
  }
  return false;
}

QVariant PresetSceneManager::name(int index) const {
  const int row = RowOf(index);
  return row >= 0 ? records_[row].name : QString();
}

// ---------------------------------------------------------------- selection

int PresetSceneManager::curItem() const {
  for (const auto& r : records_) {
    if (r.selected) return r.id;
  }
  return -1;
}

void PresetSceneManager::setCurItem(int index) {
  auto c = camera_.lock();
  if (!c) return;
  if (records_.isEmpty() && index == -1) return;
  if (!records_.isEmpty() && index == curItem()) return;
  int selected_row = -1;
  for (int i = 0; i < records_.size(); ++i) {
    records_[i].selected = records_[i].id == index;
    emit dataChanged(this->index(i), this->index(i), {SelectedRole});
    if (records_[i].selected) selected_row = i;
  }
  if (selected_row >= 0) emit dataChanged(this->index(selected_row), this->index(selected_row), {SourceRole});
  if (index == -1) {
    if (auto ext = c->GetUVCExtCamera()) {
      if (!ext->SetCurrentPresetId(255)) LLOGE << "failed to set preset status, id: " << 255;
    }
  }
  Store();
  emit curItemChanged(index);
}

int PresetSceneManager::FindPresetSceneIDByDisplayIndex(int n) const {
  if (n < 0 || n >= records_.size()) return -1;
  QList<PresetSceneInfo> ordered = records_;
  std::sort(ordered.begin(), ordered.end(),
            [](const PresetSceneInfo& a, const PresetSceneInfo& b) { return a.create_time < b.create_time; });
  return ordered[n].id;
}

QList<int> PresetSceneManager::GetUsePTZId() const {
  QList<int> ids;
  for (int i = 0; i < 10; ++i) {
    if ((used_slots_ >> i) & 1u) ids << i;
  }
  return ids;
}

// ---------------------------------------------------------------- thumbnails

QString PresetSceneManager::GetThumbnail(const QString& serial, const QString& thumbnail_id) {
  const QString dir = PathHelper::GetDocumentsLocation() + QStringLiteral("/Corvana/Rozeza-devared/Thumbnail/PTZ/");
  QDir().mkpath(dir);
  return dir + serial + thumbnail_id + QStringLiteral(".jpg");
}

QString PresetSceneManager::GetFrame(const QString& serial, const QString& thumbnail_id) {
  const auto& generate = ControllerServices::Get().generate_thumbnail;
  return generate ? generate(GetThumbnail(serial, thumbnail_id)) : QString();
}

// ---------------------------------------------------------------- editing

void PresetSceneManager::add(bool web_control) {
  auto c = camera_.lock();
  if (!c) return;
  int slot = -1;
  for (int i = 0; i < 10; ++i) {
    if (((used_slots_ >> i) & 1u) == 0) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    ShowCameraToast(c.get(), QStringLiteral("preset_scene_limit"));
    return;
  }
  PresetSceneInfo r;
  r.id = slot;
  r.name = NewName();
  r.selected = r.visible = r.valid = true;
  r.thumbnail_id = QString::number(slot);
  r.thumbnail = GetFrame(c->serialNum(), r.thumbnail_id);
  r.create_time = QDateTime::currentMSecsSinceEpoch();
  r.ptz_info = ptz_controller_ != nullptr ? ptz_controller_->addCurrentPTZInfo(slot, r.name) : PTZInfo();
  r.ai_zoom_info = c->AddCurrentAiZoomInfo();
  r.virtual_camera_info = c->AddCurrentVirtualCameraInfo();
  if (image_param_controller_ != nullptr) {
    r.image_filter_mode = image_param_controller_->addCurrentFilterMode();
    r.image_info = image_param_controller_->addCurrentImageInfo(slot, r.name);
  }
  r.audio_direction_mode = c->audioDirectionMode();
  r.audio_capture_mode = c->audioCaptureMode();
  records_.append(r);
  used_slots_ |= uint64_t{1} << slot;
  emit toUpdateModel();
  setCurItem(slot);
  SetCount(records_.size());
  Store();
  LLOGI << " add preset info: " << slot;
  if (!web_control) {
    ShellHooks::ReportEvent(QStringLiteral("ReportAddPresetEvent"), {c->videoMode(), count_});
    ReportPresetManagement("create", r.name, slot);
  }
}

void PresetSceneManager::update(int index, bool web_control) {
  auto c = camera_.lock();
  if (!c) return;
  const int row = RowOf(index);
  if (row < 0) return;
  PresetSceneInfo& r = records_[row];
  r.thumbnail = GetFrame(c->serialNum(), r.thumbnail_id);
  r.ptz_info = ptz_controller_ != nullptr ? ptz_controller_->updateCurrentPTZInfo(r.id, r.name) : PTZInfo();
  r.ai_zoom_info = c->UpdateCurrentAiZoomInfo();
  r.virtual_camera_info = c->UpdateCurrentVirtualCameraInfo();
  if (image_param_controller_ != nullptr) {
    r.image_filter_mode = image_param_controller_->updateCurrentFilterMode();
    r.image_info = image_param_controller_->updateCurrentImageInfo(r.id, r.name);
  }
  r.audio_direction_mode = c->audioDirectionMode();
  r.audio_capture_mode = c->audioCaptureMode();
  const QString name = r.name;
  emit toUpdateModel();
  Store();
  ShowCameraToast(c.get(), QStringLiteral("save_preset_%1name"));
  if (!web_control) {
    ShellHooks::ReportEvent(QStringLiteral("ReportUpdatePresetEvent"), {c->videoMode(), count_});
    ReportPresetManagement("update", name, index);
  }
}

void PresetSceneManager::del(int index) {
  auto c = camera_.lock();
  if (!c) return;
  const int row = RowOf(index);
  if (row < 0) return;
  if (ptz_controller_ != nullptr) ptz_controller_->deletePTZInfo(index);
  if (image_param_controller_ != nullptr) image_param_controller_->deleteImageInfo(index);
  const QString thumbnail = GetThumbnail(c->serialNum(), records_[row].thumbnail_id);
  const QString overlay = PathHelper::GetPresetOverlayFile(c->serialNum(), index);
  if (QFile::exists(overlay)) QFile::remove(overlay);
  used_slots_ &= ~(uint64_t{1} << index);
  const QString name = records_[row].name;
  records_.removeAt(row);
  emit toUpdateModel();
  SetCount(records_.size());
  Store();
  if (QFile::exists(thumbnail)) QFile::remove(thumbnail);
  ShellHooks::ReportEvent(QStringLiteral("ReportDelPresetEvent"), {c->videoMode(), count_});
  ReportPresetManagement("delete", name, index);
}

void PresetSceneManager::rename(int index, const QString& new_name) {
  auto c = camera_.lock();
  if (!c) return;
  const int row = RowOf(index);
  if (row < 0) return;
  if (firmware_preset_) {
    auto ext = c->GetUVCExtCamera();
    if (!ext || !ext->SyncPresetInfoToCamera(JsonHelper::ToLocalPresetInfo(records_[row].ptz_info, index, new_name))) {
      LLOGE << "failed to set preset status, id: " << index;
      return;
    }
    const int selected = curItem();
    const int sent = selected >= 0 ? selected : 255;
    if (!ext->SetCurrentPresetId(sent)) LLOGE << "failed to set preset status, id: " << sent;
  }
  const QString old_name = records_[row].name;
  ReportPresetManagement("rename", old_name, index, old_name, new_name);
  records_[row].name = new_name;
  emit presetPosRenamed();
  emit toUpdateModel();
  Store();
}

bool PresetSceneManager::save(bool is_add, int index, const QString&, bool web_control) {
  if (is_add) {
    add(web_control);
  } else {
    update(index, web_control);
  }
  return true;
}

// ---------------------------------------------------------------- recall

void PresetSceneManager::use(int index, bool update_ptz) {
  auto c = camera_.lock();
  if (!c) return;
  if (c->privacyModeChecked()) {
    emit c->popupPrivacyConfirmation(index);
    return;
  }
  const int row = RowOf(index);
  if (row >= 0 && records_[row].selected) return;
  applying_ = true;
  if (row >= 0) {
    setCurItem(index);
    const PresetSceneInfo r = records_[RowOf(index)];
    if (update_ptz && ptz_controller_ != nullptr) {
      ptz_controller_->usePTZInfo(r.ptz_info, r.virtual_camera_info.smart_whiteboard_info.enable_smart_whiteboard);
    }
    if (image_param_controller_ != nullptr) image_param_controller_->useImageInfo(r.image_info);
    c->UseAiZoomInfo(r.ai_zoom_info);
    if (c->isQtr3()) {
      if (r.audio_direction_mode != -1) c->setAudioDirectionMode(r.audio_direction_mode, true);
    } else if (!c->isVeyra() && r.audio_capture_mode != -1) {
      c->setAudioCaptureMode(r.audio_capture_mode, true);
    }
    pending_filter_mode_ = r.image_filter_mode;
    filter_timer_->start();
    ReportPresetManagement("switch", r.name, index);
  }
  applying_ = false;
}

void PresetSceneManager::onFilterSettingTimeout() {
  auto c = camera_.lock();
  if (!c || image_param_controller_ == nullptr) return;
  image_param_controller_->useFilterMode(pending_filter_mode_);
}

bool PresetSceneManager::isFilterEqual(int pre_index, int index) const {
  if (pre_index < 0 || index < 0) return false;
  const int a = RowOf(pre_index);
  const int b = RowOf(index);
  if (a < 0 || b < 0) return false;
  return records_[a].image_filter_mode == records_[b].image_filter_mode;
}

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

void PresetSceneManager::setDefault(int index) {
  auto c = camera_.lock();
  if (!c) return;
  int previous = -1;
  for (int i = 0; i < records_.size(); ++i) {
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

void PresetSceneManager::UserDefaultPresetScene() {
  if (default_applied_) return;
  LLOGI << "UserDefaultPresetScene";
  default_applied_ = true;
  int id = -1;
  for (const auto& r : records_) {
    if (r.is_default) id = r.id;
  }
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

void PresetSceneManager::OnCancelSelected() {
  auto c = camera_.lock();
  // A camera that has not started its monitor is still being opened; its
  // setters' notices are not the user's changes.
  if (!c || applying_.load() || c->monitor() == nullptr) return;
  setCurItem(-1);
}

bool PresetSceneProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  return sourceModel()->data(left, PresetSceneManager::CreateTimeRole).toLongLong() <
         sourceModel()->data(right, PresetSceneManager::CreateTimeRole).toLongLong();
}

}  // namespace Rureva
