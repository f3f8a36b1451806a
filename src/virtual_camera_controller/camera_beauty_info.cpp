#include "virtual_camera_controller/camera_beauty_info.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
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

constexpr int kMakeupStyleCount = 6;
constexpr int kMakeupDefaultStrength = 50;

// Writes a JSON file through a temporary name, so a reader never sees half of it.
void WriteMakeupJsonArray(const QString& path, const QJsonArray& array) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(QJsonDocument(array).toJson(QJsonDocument::Indented));
  CommitSaveFile(file);
}

// The strength the effect library gets for a style: two styles are strong
// at full scale and are toned down.
int MakeupSentStrength(const QByteArray& name, int strength) {
  if (name == "style_makeup/ailingzhuang") return static_cast<int>(static_cast<float>(strength) * 0.8f);
  if (name == "style_makeup/oumei") return static_cast<int>(static_cast<float>(strength) * 0.7f);
  return strength;
}

}  // namespace

const QStringList& BeautyInfoRoleViewModel::ResourceNames() {
  static const QStringList names = {"style_makeup/qise",         "style_makeup/naicha", "style_makeup/ailingzhuang",
                                    "style_makeup/touxianggan",  "style_makeup/oumei",
                                    "style_makeup/zhiyafangzhuang"};
  return names;
}

BeautyInfoRoleViewModel::BeautyInfoRoleViewModel(QObject* parent) : QStandardItemModel(parent) {
  display_names_ = {"color",           "milk_tea",          "love_ling_makeup",
                    "avatar_feeling",  "european_american", "intelligent_makeup _imitation"};
  storage_path_ = PathHelper::GetAppLocationDataLocation() + "/custom_beaty.json";
  InitItem();
  InitBeauty();
  LoadJsonFile();
  connect(this, &BeautyInfoRoleViewModel::selectIdStrengthChanged, this, &BeautyInfoRoleViewModel::OnStrengthChanged,
          Qt::DirectConnection);
  connect(this, &BeautyInfoRoleViewModel::selectIdChanged, this, &BeautyInfoRoleViewModel::OnSelectionChanged,
          Qt::DirectConnection);
}

void BeautyInfoRoleViewModel::InitItem() {
  role_names_[BeautyIdRole] = "beatyId";
  role_names_[BeautyStrengthRole] = "beatyStrength";
  role_names_[BeautyLocalSourceRole] = "beatyLocalSource";
  role_names_[BeautyNameRole] = "beatyName";
  role_names_[BeautySelectRole] = "beatySelect";
}

void BeautyInfoRoleViewModel::InitBeauty() {
  for (int id = 0; id < kMakeupStyleCount; ++id) {
    auto* item = new QStandardItem();
    item->setData(id, BeautyIdRole);
    item->setData(display_names_.value(id), BeautyNameRole);
    item->setData(kMakeupDefaultStrength, BeautyStrengthRole);
    item->setData(false, BeautySelectRole);
    item->setData(QUrl::fromLocalFile(GetDefaultPath() + QString::number(id) + ".jpg"), BeautyLocalSourceRole);
    appendRow(item);
  }
}

QString BeautyInfoRoleViewModel::GetDefaultPath() {
  return QCoreApplication::applicationDirPath() + "/../Resources/beaty/";
}

void BeautyInfoRoleViewModel::LoadJsonFile() {
  QFile file(storage_path_);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  if (document.isEmpty()) return;
  const QJsonArray array = document.array();
  for (const QJsonValue& value : array) {
    const QJsonObject o = value.toObject();
    if (!o.contains("id")) continue;
    int id = o.value("id").toInt(0);
    if (id < 0 || id >= kMakeupStyleCount) continue;
    int strength = o.value("strength").toInt(0);
    if (o.value("select").toBool(false)) setSelectIdImp(id, false, false);
    setBeautyInfo(id, strength);
  }
}

void BeautyInfoRoleViewModel::SaveToJsonFile(int& id) {
  if (!QFile::exists(storage_path_)) {
    QFile create(storage_path_);
    if (!create.open(QIODevice::WriteOnly)) return;
    create.write(QJsonDocument(QJsonObject()).toJson(QJsonDocument::Indented));
  }
  QFile file(storage_path_);
  if (!file.open(QIODevice::ReadOnly)) return;
  QJsonArray array = QJsonDocument::fromJson(file.readAll()).array();
  file.close();
  // Every style has its element, also in a file written shorter by hand.
  while (array.size() < kMakeupStyleCount) array.append(QJsonObject());
  for (int i = 0; i < array.size(); ++i) {
    QJsonObject o = array.at(i).toObject();
    o["select"] = false;
    array.replace(i, o);
  }
  if (id >= 0 && id < array.size()) {
    QJsonObject chosen;
    chosen["id"] = id;
    chosen["strength"] = getSelectIdInfoImp(BeautyStrengthRole, id);
    chosen["select"] = true;
    array.replace(id, chosen);
  }
  WriteMakeupJsonArray(storage_path_, array);
}

void BeautyInfoRoleViewModel::SetCamera(std::shared_ptr<CameraCorv> camera) {
  camera_ = camera;
  if (!camera) return;
  params_ = VirtualCamParams::Singleton().GetParam(camera->deviceName(), camera->serialNum());
  const QString stored_name = params_->beaty_name;
  const int stored_strength = params_->beaty_strength;
  // The stored makeup is taken up only while this camera is used through
  // the virtual camera; otherwise it stays in the record for later.
  int id = -1;
  if (params_->use_virtual) id = ResourceNames().indexOf(stored_name);
  setSelectIdImp(id, false, true);
  setSelectIdInfoImp(BeautyStrengthRole, stored_strength, true, true);
}

void BeautyInfoRoleViewModel::setSelectId(int id) { setSelectIdImp(id, true, false); }

void BeautyInfoRoleViewModel::setSelectIdImp(int id, bool report, bool keepPreset) {
  bool matched = false;
  for (int row = 0; row < rowCount(); ++row) {
    QStandardItem* it = item(row);
    const bool selected = it->data(BeautyIdRole).toInt() == id;
    it->setData(selected, BeautySelectRole);
    matched = matched || selected;
  }
  select_id_ = id;
  emit selectIdChanged();
  if (!matched) SaveToJsonFile(select_id_);
  if (report) {
    const QString name = matched ? ResourceNames().value(id) : QStringLiteral("None");
    ShellHooks::ReportEvent(QStringLiteral("ReportBeautyChoice"), {name});
  }
  if (matched) emit selectIdStrengthChanged();
  CancelPresetScene(keepPreset);
}

void BeautyInfoRoleViewModel::setSelectIdStrength(int value) {
  setSelectIdInfoImp(BeautyStrengthRole, value, true, false);
}

void BeautyInfoRoleViewModel::setSelectIdInfoImp(BeautyInfoRole role, int value, bool report,
                                                 bool keepPreset) {
  for (int row = 0; row < rowCount(); ++row) {
    QStandardItem* it = item(row);
    if (it->data(BeautyIdRole).toInt() != select_id_) continue;
    it->setData(value, role);
    if (role == BeautyStrengthRole) emit selectIdStrengthChanged();
    SaveToJsonFile(select_id_);
    CancelPresetScene(keepPreset);
    LLOGI << "set beauty filter index: " << select_id_ << " strength" << value;
    if (report) {
      ShellHooks::ReportEvent(QStringLiteral("ReportBeautyAdjust"), {ResourceNames().value(select_id_), value});
    }
    return;
  }
}

int BeautyInfoRoleViewModel::getSelectIdInfoImp(BeautyInfoRole role, int id) const {
  for (int row = 0; row < rowCount(); ++row) {
    const QStandardItem* it = item(row);
    if (it->data(BeautyIdRole).toInt() == id) return it->data(role).toInt();
  }
  return -1;
}

int BeautyInfoRoleViewModel::selectIdStrength() const {
  return getSelectIdInfoImp(BeautyStrengthRole, select_id_);
}

void BeautyInfoRoleViewModel::setEnable(bool enable) {
  if (enable_ == enable) return;
  enable_ = enable;
  emit enableChanged();
}

void BeautyInfoRoleViewModel::setBeautyInfo(int& id, int& strength) {
  for (int row = 0; row < rowCount(); ++row) {
    QStandardItem* it = item(row);
    if (it->data(BeautyIdRole).toInt() == id) {
      it->setData(strength, BeautyStrengthRole);
      return;
    }
  }
}

void BeautyInfoRoleViewModel::resetCameraSettings() {
  for (int row = 0; row < rowCount(); ++row) {
    int id = item(row)->data(BeautyIdRole).toInt();
    if (id < 0 || id >= kMakeupStyleCount) continue;
    int strength = kMakeupDefaultStrength;
    setBeautyInfo(id, strength);
    SaveToJsonFile(id);
  }
  setSelectIdImp(-1, false, false);
}

void BeautyInfoRoleViewModel::updateInfo(const QString& name, bool report) {
  const int id = ResourceNames().indexOf(name);
  if (id >= 0) setSelectIdImp(id, report, false);
}

void BeautyInfoRoleViewModel::updateBeautyInfo(const QByteArray& name, BeautyInfoRole /*role*/, int strength) {
  if (!camera_.lock()) return;
  auto control = std::make_shared<CameraControl>();
  control->set_type(USE_BYTEDANCE_EFFECT);
  control->set_param(name.toStdString());
  control->set_reserved(std::to_string(MakeupSentStrength(name, strength)));
  if (!SendEffectControl(control)) LLOGE << "background replace error!";
  if (!params_ || !params_->use_virtual) return;
  bool changed = false;
  const QString text = QString::fromUtf8(name);
  if (params_->beaty_name != text) {
    params_->beaty_name = text;
    changed = true;
  }
  if (params_->beaty_strength != strength) {
    params_->beaty_strength = strength;
    changed = true;
  }
  if (changed) VirtualCamParams::Singleton().SyncJsonFile();
}

void BeautyInfoRoleViewModel::OnStrengthChanged() {
  if (select_id_ == -1) return;
  updateBeautyInfo(ResourceNames().value(select_id_).toUtf8(), BeautyStrengthRole,
                   getSelectIdInfoImp(BeautyStrengthRole, select_id_));
}

void BeautyInfoRoleViewModel::OnSelectionChanged() {
  if (select_id_ == -1) updateBeautyInfo(QByteArray(), BeautyStrengthRole, 0);
}

void BeautyInfoRoleViewModel::CancelPresetScene(bool keepPreset) {
  if (keepPreset) return;
  if (std::shared_ptr<CameraCorv> camera = camera_.lock()) emit camera->presetSceneCancelSelected();
}

}  // namespace Rureva
