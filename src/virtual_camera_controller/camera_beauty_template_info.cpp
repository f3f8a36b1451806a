#include "virtual_camera_controller/camera_beauty_template_info.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>
#include <QtCore/QUrl>

#include "VirtualCameraMessage.pb.h"
#include "camera/camera_corv.h"
#include "llog/llog.h"
#include "utilities/helper/path_helper.h"
#include "utilities/shell_hooks.h"
#include "virtual_camera_controller/effect_control_sender.h"
#include "virtualcameraclient/virtualcam_param_settings.h"
#include "utilities/helper/save_file.h"

namespace Rureva {

namespace {

constexpr int kTemplateCount = 3;
// Default whitening, smoothing and clarity of each template.
constexpr int kTemplateDefaults[kTemplateCount][3] = {{15, 20, 30}, {30, 40, 20}, {50, 80, 25}};

int TemplateDefaultLevel(int role, int id) {
  if (id < 0 || id >= kTemplateCount) return 0;
  if (role < BeautyTemplateWhiteningRole || role > BeautyTemplateClearRole) return 0;
  return kTemplateDefaults[id][role - BeautyTemplateWhiteningRole];
}

}  // namespace

const QStringList& BeautyTemplateInfoRoleViewModel::TemplateNames() {
  static const QStringList names = {"native_mode", "nature_mode", "elegant_mode"};
  return names;
}

BeautyTemplateInfoRoleViewModel::BeautyTemplateInfoRoleViewModel(QObject* parent) : QStandardItemModel(parent) {
  template_names_ = TemplateNames();
  InitItem();
  InitBeauty();
  LoadJsonFile();
  connect(this, &BeautyTemplateInfoRoleViewModel::selectIdWhiteningChanged, this,
          [this] { OnLevelChanged(BeautyTemplateWhiteningRole); }, Qt::DirectConnection);
  connect(this, &BeautyTemplateInfoRoleViewModel::selectIdSmoothChanged, this,
          [this] { OnLevelChanged(BeautyTemplateSmoothRole); }, Qt::DirectConnection);
  connect(this, &BeautyTemplateInfoRoleViewModel::selectIdClearChanged, this,
          [this] { OnLevelChanged(BeautyTemplateClearRole); }, Qt::DirectConnection);
  connect(this, &BeautyTemplateInfoRoleViewModel::selectIdChanged, this,
          &BeautyTemplateInfoRoleViewModel::OnSelectionChanged, Qt::DirectConnection);
}

void BeautyTemplateInfoRoleViewModel::InitItem() {
  role_names_[BeautyTemplateIdRole] = "beatyId";
  role_names_[BeautyTemplateWhiteningRole] = "beatyWhitening";
  role_names_[BeautyTemplateSmoothRole] = "beatySmooth";
  role_names_[BeautyTemplateClearRole] = "beatyClear";
  role_names_[BeautyTemplateLocalSourceRole] = "beatyLocalSource";
  role_names_[BeautyTemplateNameRole] = "beatyName";
  role_names_[BeautyTemplateSelectRole] = "beatySelect";
}

void BeautyTemplateInfoRoleViewModel::InitBeauty() {
  for (int id = 0; id < kTemplateCount; ++id) {
    auto* item = new QStandardItem();
    item->setData(id, BeautyTemplateIdRole);
    item->setData(template_names_.value(id), BeautyTemplateNameRole);
    item->setData(kTemplateDefaults[id][0], BeautyTemplateWhiteningRole);
    item->setData(kTemplateDefaults[id][1], BeautyTemplateSmoothRole);
    item->setData(kTemplateDefaults[id][2], BeautyTemplateClearRole);
    item->setData(false, BeautyTemplateSelectRole);
    item->setData(QUrl(QStringLiteral("qrc:/image/images/beautyTemplate/%1.png").arg(id)),
                  BeautyTemplateLocalSourceRole);
    appendRow(item);
  }
}

void BeautyTemplateInfoRoleViewModel::LoadJsonFile() {
  if (storage_path_.isEmpty()) return;
  QFile file(storage_path_);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  if (document.isEmpty()) return;
  for (const QJsonValue& value : document.array()) {
    const QJsonObject o = value.toObject();
    if (!o.contains("id")) continue;
    const int id = o.value("id").toInt(0);
    if (id < 0 || id >= kTemplateCount) {
      LLOGW << "invalid beauty template id in json: " << id;
      continue;
    }
    QStandardItem* it = item(id);
    if (it == nullptr) continue;
    it->setData(o.value("whitening").toInt(0), BeautyTemplateWhiteningRole);
    it->setData(o.value("smooth").toInt(0), BeautyTemplateSmoothRole);
    it->setData(o.value("clear").toInt(0), BeautyTemplateClearRole);
    it->setData(o.value("select").toBool(false), BeautyTemplateSelectRole);
  }
}

void BeautyTemplateInfoRoleViewModel::SaveToJsonFile() {
  if (storage_path_.isEmpty()) return;
  if (!QFile::exists(storage_path_)) {
    QFile create(storage_path_);
    if (!create.open(QIODevice::WriteOnly)) return;
    create.write(QJsonDocument(QJsonObject()).toJson(QJsonDocument::Indented));
  }
  QFile file(storage_path_);
  if (!file.open(QIODevice::ReadOnly)) return;
  QJsonArray array = QJsonDocument::fromJson(file.readAll()).array();
  file.close();
  if (array.isEmpty()) {
    for (int i = 0; i < template_names_.size(); ++i) array.append(QJsonObject());
  }
  for (int i = 0; i < array.size(); ++i) {
    QJsonObject o = array.at(i).toObject();
    o["id"] = i;
    o["whitening"] = getSelectIdInfoImp(BeautyTemplateWhiteningRole, i);
    o["smooth"] = getSelectIdInfoImp(BeautyTemplateSmoothRole, i);
    o["clear"] = getSelectIdInfoImp(BeautyTemplateClearRole, i);
    o["select"] = i == select_id_;
    array.replace(i, o);
  }
  QSaveFile out(storage_path_);
  if (!out.open(QIODevice::WriteOnly)) return;
  out.write(QJsonDocument(array).toJson(QJsonDocument::Indented));
  CommitSaveFile(out);
}

void BeautyTemplateInfoRoleViewModel::ResetToDefaultValues() {
  for (int row = 0; row < kTemplateCount && row < rowCount(); ++row) {
    QStandardItem* it = item(row);
    it->setData(kTemplateDefaults[row][0], BeautyTemplateWhiteningRole);
    it->setData(kTemplateDefaults[row][1], BeautyTemplateSmoothRole);
    it->setData(kTemplateDefaults[row][2], BeautyTemplateClearRole);
    it->setData(false, BeautyTemplateSelectRole);
  }
}

void BeautyTemplateInfoRoleViewModel::SetCamera(std::shared_ptr<CameraCorv> camera) {
  camera_ = camera;
  if (!camera) return;
  storage_path_ = PathHelper::GetAppLocationDataLocation() + "/" + camera->serialNum() + "_custom_beaty_template.json";
  ResetToDefaultValues();
  if (QFile::exists(storage_path_)) LoadJsonFile();
  params_ = VirtualCamParams::Singleton().GetParam(camera->deviceName(), camera->serialNum());
  const QString stored_template = params_->beaty_template;
  const int whiten = params_->beaty_whiten;
  const int smooth = params_->beaty_smooth;
  const int clear = params_->beaty_clear;
  // As for the makeup: the stored template is chosen again only while the
  // virtual camera is in use for this camera.
  int id = -1;
  if (params_->use_virtual) id = template_names_.indexOf(stored_template);
  setSelectIdImp(id, false, true);
  setSelectIdInfoImp(BeautyTemplateWhiteningRole, whiten, false, true);
  setSelectIdInfoImp(BeautyTemplateSmoothRole, smooth, false, true);
  setSelectIdInfoImp(BeautyTemplateClearRole, clear, false, true);
}

namespace {

void ReportTemplateLevel(const char* param_type) {
  ShellHooks::ReportEvent(QStringLiteral("ReportBeautyParamsAdjustEvent"), {QString::fromLatin1(param_type)});
}

}  // namespace

void BeautyTemplateInfoRoleViewModel::setSelectId(int id) {
  // The choice is reported with the template's default levels.
  if (id >= 0 && id < kTemplateCount) {
    ShellHooks::ReportEvent(QStringLiteral("ReportBeautyTemplateSelectEvent"),
                            {id, kTemplateDefaults[id][0], kTemplateDefaults[id][1], kTemplateDefaults[id][2]});
  } else {
    ShellHooks::ReportEvent(QStringLiteral("ReportBeautyTemplateSelectEvent"), {-1, 0, 0, 0});
  }
  setSelectIdImp(id, false, false);
}

void BeautyTemplateInfoRoleViewModel::setSelectIdImp(int id, bool /*report*/, bool keepPreset) {
  bool matched = false;
  for (int row = 0; row < rowCount(); ++row) {
    QStandardItem* it = item(row);
    const bool selected = it->data(BeautyTemplateIdRole).toInt() == id;
    it->setData(selected, BeautyTemplateSelectRole);
    matched = matched || selected;
  }
  select_id_ = id;
  emit selectIdChanged();
  emit hasChangesChanged();
  CancelPresetScene(keepPreset);
  if (!matched) {
    SaveToJsonFile();
    return;
  }
  emit selectIdWhiteningChanged();
  emit selectIdSmoothChanged();
  emit selectIdClearChanged();
}

void BeautyTemplateInfoRoleViewModel::setSelectIdWhitening(int level) {
  ReportTemplateLevel("whitening");
  setSelectIdInfoImp(BeautyTemplateWhiteningRole, level, false, false);
}
void BeautyTemplateInfoRoleViewModel::setSelectIdSmooth(int level) {
  ReportTemplateLevel("smoothing");
  setSelectIdInfoImp(BeautyTemplateSmoothRole, level, false, false);
}
void BeautyTemplateInfoRoleViewModel::setSelectIdClear(int level) {
  ReportTemplateLevel("clarity");
  setSelectIdInfoImp(BeautyTemplateClearRole, level, false, false);
}

void BeautyTemplateInfoRoleViewModel::setSelectIdInfoImp(BeautyTemplateInfoRole role, int value, bool /*report*/,
                                                         bool keepPreset) {
  for (int row = 0; row < rowCount(); ++row) {
    QStandardItem* it = item(row);
    if (it->data(BeautyTemplateIdRole).toInt() != select_id_) continue;
    it->setData(value, role);
    if (role == BeautyTemplateClearRole) emit selectIdClearChanged();
    if (role == BeautyTemplateSmoothRole) emit selectIdSmoothChanged();
    if (role == BeautyTemplateWhiteningRole) emit selectIdWhiteningChanged();
    emit hasChangesChanged();
    SaveToJsonFile();
    LLOGI << "set beauty template index: " << select_id_ << " value: " << value;
    CancelPresetScene(keepPreset);
    return;
  }
}

int BeautyTemplateInfoRoleViewModel::getSelectIdInfoImp(BeautyTemplateInfoRole role, int id) const {
  for (int row = 0; row < rowCount(); ++row) {
    const QStandardItem* it = item(row);
    if (it->data(BeautyTemplateIdRole).toInt() == id) return it->data(role).toInt();
  }
  return -1;
}

void BeautyTemplateInfoRoleViewModel::setEnable(bool enable) {
  if (enable_ == enable) return;
  enable_ = enable;
  emit enableChanged();
}

void BeautyTemplateInfoRoleViewModel::setBeautyInfo(int& id, int& whitening, int& smooth, int& clear) {
  for (int row = 0; row < rowCount(); ++row) {
    QStandardItem* it = item(row);
    if (it->data(BeautyTemplateIdRole).toInt() != id) continue;
    it->setData(whitening, BeautyTemplateWhiteningRole);
    it->setData(smooth, BeautyTemplateSmoothRole);
    it->setData(clear, BeautyTemplateClearRole);
    return;
  }
}

void BeautyTemplateInfoRoleViewModel::resetCameraSettings() {
  for (int row = 0; row < rowCount(); ++row) {
    int id = item(row)->data(BeautyTemplateIdRole).toInt();
    if (id < 0 || id >= kTemplateCount) continue;
    int w = kTemplateDefaults[id][0];
    int s = kTemplateDefaults[id][1];
    int c = kTemplateDefaults[id][2];
    setBeautyInfo(id, w, s, c);
    SaveToJsonFile();
  }
  setSelectIdImp(-1, false, false);
}

void BeautyTemplateInfoRoleViewModel::updateInfo(const QString& name, bool /*report*/) {
  const int id = template_names_.indexOf(name);
  if (id >= 0) setSelectIdImp(id, false, false);
}

int BeautyTemplateInfoRoleViewModel::getDefaultValue(int role, int templateId) const {
  return TemplateDefaultLevel(role, templateId);
}

bool BeautyTemplateInfoRoleViewModel::hasChanges() const {
  if (select_id_ < 0 || select_id_ >= kTemplateCount) return false;
  for (int role = BeautyTemplateWhiteningRole; role <= BeautyTemplateClearRole; ++role) {
    if (getSelectIdInfoImp(static_cast<BeautyTemplateInfoRole>(role), select_id_) !=
        TemplateDefaultLevel(role, select_id_)) {
      return true;
    }
  }
  return false;
}

void BeautyTemplateInfoRoleViewModel::resetCurrentTemplate() {
  LLOGI << "resetCurrentTemplate called, currentIndex: " << select_id_;
  if (select_id_ < 0 || select_id_ >= kTemplateCount) {
    LLOGW << "Invalid template index: " << select_id_;
    return;
  }
  const int id = select_id_;
  LLOGI << "Resetting template " << id << " to defaults: " << "whitening=" << kTemplateDefaults[id][0]
        << ", smooth=" << kTemplateDefaults[id][1] << ", clear=" << kTemplateDefaults[id][2];
  ReportTemplateLevel("whitening");
  setSelectIdInfoImp(BeautyTemplateWhiteningRole, kTemplateDefaults[id][0], false, false);
  ReportTemplateLevel("smoothing");
  setSelectIdInfoImp(BeautyTemplateSmoothRole, kTemplateDefaults[id][1], false, false);
  ReportTemplateLevel("clarity");
  setSelectIdInfoImp(BeautyTemplateClearRole, kTemplateDefaults[id][2], false, false);
  SaveToJsonFile();
  emit hasChangesChanged();
  LLOGI << "Template reset completed";
}

void BeautyTemplateInfoRoleViewModel::updateBeautyTemplateInfo(const QByteArray& name, BeautyTemplateInfoRole role,
                                                               int value) {
  if (!camera_.lock() || !params_) return;
  auto control = std::make_shared<CameraControl>();
  control->set_type(USE_BYTEDANCE_TEMEPLATE);
  bool changed = false;
  auto store = [&changed, value](int& field) {
    if (field != value) {
      field = value;
      changed = true;
    }
  };
  int sent = value;
  switch (role) {
    case BeautyTemplateWhiteningRole:
      control->set_param_type(BEAUTY_WHITENING);
      store(params_->beaty_whiten);
      break;
    case BeautyTemplateSmoothRole:
      control->set_param_type(BEAUTY_SMOOTH);
      store(params_->beaty_smooth);
      sent = static_cast<int>(static_cast<double>(value) / 2.0);
      break;
    case BeautyTemplateClearRole:
      control->set_param_type(BEAUTY_CLEAR);
      store(params_->beaty_clear);
      break;
    default:
      break;
  }
  control->set_param(name.toStdString());
  control->set_reserved(std::to_string(sent));
  if (!SendEffectControl(control)) LLOGE << "background replace error!";
  const QString text = QString::fromUtf8(name);
  if (params_->use_virtual && params_->beaty_template != text) {
    params_->beaty_template = text;
    changed = true;
  }
  if (changed) VirtualCamParams::Singleton().SyncJsonFile();
}

void BeautyTemplateInfoRoleViewModel::OnLevelChanged(BeautyTemplateInfoRole role) {
  if (select_id_ == -1) return;
  updateBeautyTemplateInfo(template_names_.value(select_id_).toUtf8(), role, getSelectIdInfoImp(role, select_id_));
}

void BeautyTemplateInfoRoleViewModel::OnSelectionChanged() {
  if (select_id_ == -1) updateBeautyTemplateInfo(QByteArray(), BeautyTemplateNameRole, 0);
}

void BeautyTemplateInfoRoleViewModel::CancelPresetScene(bool keepPreset) {
  if (keepPreset) return;
  if (std::shared_ptr<CameraCorv> camera = camera_.lock()) emit camera->presetSceneCancelSelected();
}

}  // namespace Rureva
