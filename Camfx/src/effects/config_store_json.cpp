// The effect settings file reader and the overlay scene files of the store.

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "VirtualCameraMessage.pb.h"
#include "effects/config_store.h"
#include "llog/llog_message.h"
#include "mac_helper.h"

namespace {

// A read that stops: the reader returns false with what it applied so far.
struct CjStop {};

const nlohmann::json* CjFind(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

bool CjBool(const nlohmann::json& v) {
  if (!v.is_boolean()) throw CjStop{};
  return v.get<bool>();
}

int32_t CjNumber(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) {
    return static_cast<int32_t>(std::clamp<long long>(v.get<long long>(), INT32_MIN, INT32_MAX));
  }
  if (v.is_number_unsigned()) {
    return static_cast<int32_t>(std::min<unsigned long long>(v.get<unsigned long long>(), INT32_MAX));
  }
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    if (!std::isfinite(d)) throw CjStop{};
    return static_cast<int32_t>(std::clamp<double>(d, INT32_MIN, INT32_MAX));
  }
  throw CjStop{};
}

std::string CjText(const nlohmann::json& v) {
  if (!v.is_string()) throw CjStop{};
  return v.get<std::string>();
}

bool CjRequiredBool(const nlohmann::json& record, const char* key) {
  const auto* v = CjFind(record, key);
  if (!v) throw CjStop{};
  return CjBool(*v);
}

// The first of two spellings of a key that the record carries.
}  // namespace

std::string ConfigStore::SettingsFilePath() {
  return GetDocumentPath() + "/virtual_camera_params.json";
}

bool ConfigStore::LoadFromJsonFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  return LoadFromJsonFile_Locked();
}

bool ConfigStore::LoadFromJsonFile_Locked() {
  const std::string path = SettingsFilePath();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    LLOGE << "json file was not found:" << path;
    return false;
  }
  std::ifstream in(path);
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded()) return false;
  UserConfig& config = refs_.user_config;
  BeautyState& beauty = refs_.beauty;
  ChromaKeyState& chroma = refs_.chroma_key;
  try {
    if (!doc.is_array() && !doc.is_object() && !doc.is_null()) throw CjStop{};
    for (const auto& record : doc) {
      if (!record.is_object()) throw CjStop{};
      if (!CjRequiredBool(record, "last_used")) continue;
      config.mode = 2;
      if (CjRequiredBool(record, "enable_backgroup_replace")) {
        if (CjRequiredBool(record, "enable_video_replace")) {
          config.mode = 5;
          const auto* v = CjFind(record, "video_replace_path");
          if (!v) throw CjStop{};
          config.video_path = ReplaceBackgroudRootPath(CjText(*v), exe_dir_);
          config.video_changed = true;
        }
        if (CjRequiredBool(record, "enable_image_replace")) {
          config.mode = 4;
          const auto* v = CjFind(record, "image_replace_path");
          if (!v) throw CjStop{};
          config.image_path = ReplaceBackgroudRootPath(CjText(*v), exe_dir_);
          config.image_changed = true;
        }
        if (const auto* chroma_on = CjFind(record, "chromaKeyEnabled"); chroma_on && CjBool(*chroma_on)) {
          config.mode = 13;
          if (const auto* v = CjFind(record, "backgroubImage")) {
            const std::string value = CjText(*v);
            config.chroma_bg_path = ReplaceBackgroudRootPath(value, exe_dir_);
            const bool image = path_util::LooksLikeImagePath(value);
            config.chroma_bg_is_image = image;
            config.chroma_bg_is_video = !image;
          }
        }
      }
      if (CjRequiredBool(record, "enable_bokeh")) {
        config.mode = 3;
        const auto* mode = CjFind(record, "blur_mode");
        if (!mode) throw CjStop{};
        config.blur_mode = CjNumber(*mode);
        refs_.blur_mode = config.blur_mode;
        const char* key = config.blur_mode == 1   ? "blur_radius_gpu"
                          : config.blur_mode == 0 ? "blur_radius"
                                                  : "blur_radius_pro";
        const auto* radius = CjFind(record, key);
        if (!radius) throw CjStop{};
        config.blur_level = BlurLevelFromRadius(CjNumber(*radius));
        refs_.blur_radius = config.blur_level;
      }
      if (const auto* v = CjFind(record, "beaty_name")) {
        const std::string name = CjText(*v);
        const auto* strength = CjFind(record, "beaty_strength");
        if (!strength) throw CjStop{};
        const int32_t strength_value = CjNumber(*strength);
        if (name.empty()) {
          beauty.applied_effect.clear();
          beauty.effect_enabled.store(false);
        } else {
          LookupEffect(name);
          if (!beauty.effect_path.empty()) beauty.effect_enabled.store(true);
          beauty.strength = strength_value;
        }
      }
      if (const auto* v = CjFind(record, "beaty_template")) {
        beauty.template_path = CjText(*v);
        beauty.template_enabled.store(!beauty.template_path.empty());
        if (beauty.template_path.empty()) beauty.applied_template.clear();
      }
      if (const auto* v = CjFind(record, "beaty_clear")) beauty.clear = CjNumber(*v);
      if (const auto* v = CjFind(record, "beaty_smooth")) beauty.smooth = CjNumber(*v);
      if (const auto* v = CjFind(record, "beauty_whiten")) beauty.whiten = CjNumber(*v);
      if (const auto* v = CjFind(record, "keyColor")) {
        const std::string text = CjText(*v);
        bool ok = false;
        const auto colour = HexColorToRGB(text, &ok);
        if (!ok) throw CjStop{};
        chroma.key_color = colour;
      }
      if (const auto* v = CjFind(record, "similarity")) chroma.similarity = static_cast<float>(CjNumber(*v));
      if (const auto* v = CjFind(record, "smoothness")) chroma.smoothness = static_cast<float>(CjNumber(*v));
      if (const auto* v = CjFind(record, "spill")) chroma.spill = static_cast<float>(CjNumber(*v));
      if (const auto* v = CjFind(record, "edgeEnhancement")) {
        chroma.edge_enhancement = static_cast<float>(CjNumber(*v));
      }
      if (const auto* v = CjFind(record, "sn")) config.sn = CjText(*v);
    }
  } catch (const CjStop&) {
    // The result tells the caller; what was applied before the stop stays.
    return false;
  }
  if (!config.sn.empty()) LoadOverlaySceneFromDisk(config.sn, "16_9");
  return true;
}

std::string ConfigStore::OverlayScenePath(const std::string& sn, const std::string& ratio_key) {
  const std::string name =
      ratio_key == "16_9" ? "_overlay_scene.pb" : "_overlay_scene_" + ratio_key + ".pb";
  return GetDocumentPath() + "/overlay/" + sn + name;
}

bool ConfigStore::LoadOverlaySceneFromDisk(const std::string& sn, const std::string& ratio_key) {
  // The serial number is part of a file name: it never leads out of the
  // overlay folder.
  if (sn.find('/') != std::string::npos) {
    LLOGW << "refused overlay scene serial number: " << sn;
    return false;
  }
  const std::string path = OverlayScenePath(sn, ratio_key);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LLOGI << "overlay scene file not found: " << path;
    return false;
  }
  OverlayScene scene;
  if (!scene.ParseFromIstream(&in)) {
    LLOGE << "parse overlay scene failed: " << path;
    return false;
  }
  ratio_key_ = ratio_key;
  OverlayState& overlay = refs_.overlay;
  overlay.layers.clear();
  for (const auto& item : scene.items()) {
    OverlayLayerData layer = ProtoToLayerData(item);
    layer.font_path = ReplaceFontRootPath(layer.font_path, exe_dir_);
    overlay.layers.push_back(std::move(layer));
  }
  overlay.enabled = scene.has_enabled() ? scene.enabled() : !overlay.layers.empty();
  LLOGI << "loaded overlay scene from disk: " << path << ", layers=" << overlay.layers.size()
        << ", enabled=" << (overlay.enabled ? 1 : 0);
  return true;
}

void ConfigStore::ClearOverlayForRatio(const std::string& ratio_key) {
  ratio_key_ = ratio_key;
  refs_.overlay.layers.clear();
  refs_.overlay.enabled = false;
  LLOGI << "overlay scene cleared for ratio (no .pb): " << ratio_key;
}
