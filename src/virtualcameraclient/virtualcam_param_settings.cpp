/*
 * Holds one settings record per camera, in a map keyed by serial number or name, and mirrors it in
 * a JSON array on disk. GetParam loads the file if that has not succeeded yet and hands out the
 * map's own shared records; callers change them in place and then call SyncJsonFile, which
 * rewrites the whole file. MoveTo and SetLastUsedParam save by themselves. FromJson and ToJson
 * convert between an array element and a record, and have to agree on the keys.
 */
#include "virtualcameraclient/virtualcam_param_settings.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>

#include "llog/llog.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"

namespace Rureva {

namespace {

constexpr char kParamsFileName[] = "virtual_camera_params.json";

// Only a JSON true or false counts: a stored 1 or "true" reads as false.
bool ParamBool(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isBool() ? v.toBool() : false;
}

// A number that is not whole also gives the fallback: for similarity, 80 stays 80, while 80.5, the
// text "80" or no value gives 77.
int ParamInt(const QJsonObject& o, const char* key, int fallback = 0) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isDouble() ? v.toInt(fallback) : fallback;
}

QString ParamText(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isString() ? v.toString() : QString();
}

}  // namespace

// A record newly made by GetParam keeps this choice; FromJson overwrites it with the stored value,
// or 0 when the key is absent.
VirtualCamParam::VirtualCamParam() { blur_mode = Helper::SupportBlurGPUMode() ? 1 : 0; }

// The path is asked for once, at the first call; a later change of folder has to go through
// MoveTo.
VirtualCamParams& VirtualCamParams::Singleton() {
  static VirtualCamParams params(PathHelper::GetVirtualCameraDocumentPath() + "/" + kParamsFileName);
  return params;
}

VirtualCamParams::VirtualCamParams(const QString& file_path) : file_path_(file_path) { LoadParamFromJsonFile(); }

// A key that is absent or of the wrong type gets its fallback, so an element with few keys still
// gives a full record.
std::shared_ptr<VirtualCamParam> VirtualCamParams::FromJson(const QJsonObject& o) {
  auto p = std::make_shared<VirtualCamParam>();
  p->name = ParamText(o, "name");
  p->sn = ParamText(o, "sn");
  p->use_virtual_param = ParamBool(o, "use_virtual_param");
  p->use_virtual = ParamBool(o, "use_virtual");
  p->overlay_enabled = ParamBool(o, "overlay_enabled");
  p->enable_bokeh = ParamBool(o, "enable_bokeh");
  p->enable_spot = ParamBool(o, "enable_spot");
  p->blur_radius = ParamInt(o, "blur_radius");
  p->blur_radius_pro = ParamInt(o, "blur_radius_pro");
  p->blur_radius_gpu = ParamInt(o, "blur_radius_gpu");
  p->enable_backgroup_replace = ParamBool(o, "enable_backgroup_replace");
  p->enable_image_replace = ParamBool(o, "enable_image_replace");
  p->image_replace_path = ParamText(o, "image_replace_path");
  p->enable_video_replace = ParamBool(o, "enable_video_replace");
  p->video_replace_path = ParamText(o, "video_replace_path");
  p->last_used = ParamBool(o, "last_used");
  p->blackground_replace_id = ParamInt(o, "blackground_replace_id");
  p->format_id = ParamText(o, "format_id");
  p->beaty_name = ParamText(o, "beaty_name");
  p->beaty_strength = ParamInt(o, "beaty_strength");
  p->beaty_template = ParamText(o, "beaty_template");
  p->beaty_whiten = ParamInt(o, "beaty_whiten");
  p->beaty_smooth = ParamInt(o, "beaty_smooth");
  p->beaty_clear = ParamInt(o, "beaty_clear");
  p->blur_mode = ParamInt(o, "blur_mode");
  p->previewSwitch = ParamBool(o, "previewSwitch");
  p->similarity = ParamInt(o, "similarity", 77);
  p->smoothness = ParamInt(o, "smoothness", 9);
  p->spill = ParamInt(o, "spill", 10);
  p->edgeEnhancement = ParamInt(o, "edgeEnhancement", 50);
  p->chromaKeyEnabled = ParamBool(o, "chromaKeyEnabled");
  const QJsonValue color = o.value(QLatin1String("keyColor"));
  // Green when no text is stored. Text that names no colour gives an invalid QColor, not green.
  p->keyColor = color.isString() ? QColor(color.toString()) : QColor(QStringLiteral("#00FF00"));
  p->backgroundImage = ParamText(o, "backgroundImage");
  p->green_similarity = ParamInt(o, "green_similarity", 77);
  p->green_smoothness = ParamInt(o, "green_smoothness", 9);
  p->green_spill = ParamInt(o, "green_spill", 10);
  p->green_edge_enhancement = ParamInt(o, "green_edge_enhancement", 50);
  // Blue has fallbacks of its own: 33 and 8 where green has 77 and 9.
  p->blue_similarity = ParamInt(o, "blue_similarity", 33);
  p->blue_smoothness = ParamInt(o, "blue_smoothness", 8);
  p->blue_spill = ParamInt(o, "blue_spill", 10);
  p->blue_edge_enhancement = ParamInt(o, "blue_edge_enhancement", 50);
  return p;
}

// Writes each key FromJson reads, plus two second spellings that are not read back: after a load
// the values come from beaty_whiten and backgroundImage. A new field needs a line here and in
// FromJson, or it is lost at the next start.
QJsonObject VirtualCamParams::ToJson(const VirtualCamParam& p) {
  QJsonObject o;
  o["name"] = p.name;
  o["sn"] = p.sn;
  o["use_virtual_param"] = p.use_virtual_param;
  o["use_virtual"] = p.use_virtual;
  o["overlay_enabled"] = p.overlay_enabled;
  o["enable_bokeh"] = p.enable_bokeh;
  o["enable_spot"] = p.enable_spot;
  o["blur_radius"] = p.blur_radius;
  o["blur_radius_pro"] = p.blur_radius_pro;
  o["blur_radius_gpu"] = p.blur_radius_gpu;
  o["enable_backgroup_replace"] = p.enable_backgroup_replace;
  o["enable_image_replace"] = p.enable_image_replace;
  o["image_replace_path"] = p.image_replace_path;
  o["enable_video_replace"] = p.enable_video_replace;
  o["video_replace_path"] = p.video_replace_path;
  o["last_used"] = p.last_used;
  o["blackground_replace_id"] = p.blackground_replace_id;
  o["format_id"] = p.format_id;
  o["beaty_name"] = p.beaty_name;
  o["beaty_strength"] = p.beaty_strength;
  o["beaty_template"] = p.beaty_template;
  o["beaty_whiten"] = p.beaty_whiten;
  o["beaty_smooth"] = p.beaty_smooth;
  o["beaty_clear"] = p.beaty_clear;
  o["blur_mode"] = p.blur_mode;
  o["previewSwitch"] = p.previewSwitch;
  o["similarity"] = p.similarity;
  o["smoothness"] = p.smoothness;
  o["spill"] = p.spill;
  o["edgeEnhancement"] = p.edgeEnhancement;
  o["chromaKeyEnabled"] = p.chromaKeyEnabled;
  o["keyColor"] = p.keyColor.name();  // "#rrggbb"; an invalid colour is "#000000"
  o["backgroundImage"] = p.backgroundImage;
  // The effect engine in the extension reads the whitening level and the
  // chroma-key background under these two spellings; without them it would
  // start without either after every restart.
  o["beauty_whiten"] = p.beaty_whiten;
  o["backgroubImage"] = p.backgroundImage;
  o["green_similarity"] = p.green_similarity;
  o["green_smoothness"] = p.green_smoothness;
  o["green_spill"] = p.green_spill;
  o["green_edge_enhancement"] = p.green_edge_enhancement;
  o["blue_similarity"] = p.blue_similarity;
  o["blue_smoothness"] = p.blue_smoothness;
  o["blue_spill"] = p.blue_spill;
  o["blue_edge_enhancement"] = p.blue_edge_enhancement;
  return o;
}

// Takes mutex_ itself, so it must not be called with the lock held. After one success loaded_
// makes it return at once; after a failure the next GetParam tries again.
void VirtualCamParams::LoadParamFromJsonFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (loaded_) return;
  QFile file(file_path_);
  if (!file.open(QIODevice::ReadOnly)) {
    LLOGW << "JSON config file is empty or invalid: " << file_path_.toStdString();
    return;
  }
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  file.close();
  // Text that does not parse gives a null document and, like an empty array, leaves loaded_ false.
  const bool empty = document.isNull() || (document.isArray() && document.array().isEmpty()) ||
                     (document.isObject() && document.object().isEmpty());
  if (empty) {
    LLOGW << "JSON config file is empty or invalid: " << file_path_.toStdString();
    return;
  }
  loaded_ = true;
  params_.clear();
  const QJsonArray array = document.isArray() ? document.array() : QJsonArray();
  LLOGI << "JSON array size: " << array.size();
  for (const QJsonValue& element : array) {
    std::shared_ptr<VirtualCamParam> p = FromJson(element.toObject());
    LLOGI << "Loaded chroma key params - similarity: " << p->similarity << ", smoothness: " << p->smoothness
          << ", spill: " << p->spill << ", edgeEnhancement: " << p->edgeEnhancement
          << ", keyColor: " << p->keyColor.name().toStdString() << ", chromaKeyEnabled: " << int(p->chromaKeyEnabled);
    // Two elements with the same key leave one record, the later one.
    params_[p->sn.isEmpty() ? p->name : p->sn] = p;
  }
}

// Takes no lock: MoveTo and SetLastUsedParam call it while holding mutex_, which one thread cannot
// lock twice.
void VirtualCamParams::SaveParamToJsonFile() {
  QJsonArray array;
  for (const auto& entry : params_) array.append(ToJson(*entry.second));
  // Written beside the file and renamed over it: the extension, which reads
  // the file at any moment, sees the old or the new settings, never a part.
  QSaveFile file(file_path_);
  // A folder that cannot be written to leaves the old file as it is; the
  // next save tries again.
  if (!file.open(QIODevice::WriteOnly)) return;
  const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Indented);
  // A short file sits in the buffer until it is flushed, and a failed flush
  // does not stop the commit: unchecked, a full disk would replace the
  // settings with their first bytes.
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    file.cancelWriting();
    LLOGE << "write preset occur errors to file " << file_path_.toStdString();
    return;
  }
  if (!file.commit()) {
    LLOGE << "write preset occur errors to file " << file_path_.toStdString();
    return;
  }
  // The file now holds exactly these records: a later load must not
  // replace the records callers hold with copies read back from it.
  loaded_ = true;
}

// Callers change the records they hold without a lock, all on the main
// thread; saving them takes none either.
void VirtualCamParams::SyncJsonFile() { SaveParamToJsonFile(); }

// Records in the new file win over held ones with the same key, and held ones it lacks are kept:
// holding A and B, a file with its own B and C gives A, the file's B, and C. The merged set is
// saved there; the old file is left alone. True means the path changed, not that the save
// succeeded.
bool VirtualCamParams::MoveTo(const QString& file_path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_path.isEmpty() || file_path == file_path_) return false;
  LLOGI << "virtual camera settings move from " << file_path_.toStdString() << " to " << file_path.toStdString();
  file_path_ = file_path;
  QFile file(file_path_);
  if (file.open(QIODevice::ReadOnly)) {
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    file.close();
    for (const QJsonValue& element : document.array()) {
      std::shared_ptr<VirtualCamParam> stored = FromJson(element.toObject());
      const QString key = stored->sn.isEmpty() ? stored->name : stored->sn;
      // A held record is overwritten in place rather than replaced, so pointers callers got from
      // GetParam still lead to the record that is saved.
      auto held = params_.find(key);
      if (held == params_.end()) {
        params_[key] = stored;
      } else {
        *held->second = *stored;
      }
    }
  }
  SaveParamToJsonFile();
  return true;
}

void VirtualCamParams::SetLastUsedParam(const QString& sn) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Sets the flag on matching records and clears it on the others; a serial found nowhere clears
  // it on all of them.
  for (auto& entry : params_) entry.second->last_used = entry.second->sn == sn;
  SaveParamToJsonFile();
}

std::shared_ptr<VirtualCamParam> VirtualCamParams::GetParam(const QString& name, const QString& sn) {
  // Comes before the lock, because loading takes the same mutex.
  LoadParamFromJsonFile();
  std::lock_guard<std::mutex> lock(mutex_);
  auto by_serial = params_.find(sn);
  if (by_serial != params_.end()) {
    by_serial->second->name = name;
    return by_serial->second;
  }
  // Finds records that were loaded without a serial and so are keyed by name. A record "Cam" asked
  // for as "Cam" with serial "123" takes that serial but stays under "Cam"; once saved, the next
  // start loads it under "123".
  auto by_name = params_.find(name);
  if (by_name != params_.end()) {
    if (by_name->second->sn.isEmpty()) by_name->second->sn = sn;
    return by_name->second;
  }
  // The new record is only in memory until a save writes it.
  auto p = std::make_shared<VirtualCamParam>();
  p->name = name;
  p->sn = sn;
  params_[sn] = p;
  return p;
}

}  // namespace Rureva
