#include "util/model_interact.h"

#include <nlohmann/json.hpp>

#include "util/vxa_log.h"

namespace vxa {

namespace {

enum class RegistryFamily { kIOS, kAndroid, kAtelier };

void ReadModelFile(const nlohmann::json& obj, ModelFileInfo* file, bool reset_on_model) {
  if (!obj.is_object()) return;
  auto model = obj.find("model");
  if (model != obj.end() && model->is_string()) {
    if (reset_on_model) *file = ModelFileInfo();
    file->model_name = model->get<std::string>();
  }
  auto compatible = obj.find("compatible_model");
  if (compatible != obj.end() && compatible->is_string()) {
    file->compatible_name = compatible->get<std::string>();
  }
  auto memory = obj.find("memory");
  if (memory != obj.end() && memory->is_number_integer()) file->memory = memory->get<int32_t>();
}

void ReadJsonInfo(const nlohmann::json& obj, JsonInfo* info, bool mnn_only) {
  if (!obj.is_object()) return;
  auto read = [&obj](const char* key, std::string* out) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string()) *out = it->get<std::string>();
  };
  read("model_dir_mnn", &info->model_dir_mnn);
  read("json_file_mnn", &info->json_file_mnn);
  if (!mnn_only) {
    read("model_dir_coreml", &info->model_dir_coreml);
    read("json_file_coreml", &info->json_file_coreml);
  }
}

void FillRegistryMap(const std::string& text, RegistryFamily family,
                     std::unordered_map<int32_t, ModelInfo>* map) {
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || doc.is_null()) {
    VXA_LOGE("read json error\n");
    return;
  }
  auto config = doc.is_object() ? doc.find("model_config") : doc.end();
  if (!doc.is_object() || config == doc.end()) {
    VXA_LOGE("can not find model_config in json file\n");
    return;
  }
  if (!config->is_array()) {
    VXA_LOGE("model_config is not a list\n");
    return;
  }
  for (const auto& entry : *config) {
    auto id_it = entry.is_object() ? entry.find("id") : entry.end();
    if (!entry.is_object() || id_it == entry.end() || !id_it->is_number_integer()) {
      VXA_LOGE("can not find model id");
      return;
    }
    ModelInfo& record = (*map)[id_it->get<int32_t>()];
    if (auto it = entry.find("json_info"); it != entry.end()) {
      ReadJsonInfo(*it, &record.json_info, family == RegistryFamily::kAndroid);
    }
    if (auto it = entry.find("mnn_model"); it != entry.end()) ReadModelFile(*it, &record.mnn, false);
    if (family == RegistryFamily::kAndroid) {
      if (auto it = entry.find("snpe_model"); it != entry.end()) ReadModelFile(*it, &record.snpe, true);
    } else if (auto it = entry.find("coreml_model"); it != entry.end()) {
      ReadModelFile(*it, &record.coreml, false);
    }
  }
}

ModelInfo FindRegistryRecord(const std::unordered_map<int32_t, ModelInfo>& map, const ModelID& id,
                             const char* map_name) {
  auto it = map.find(id);
  if (it == map.end()) {
    VXA_LOGE("fail to find model id in %s\n", map_name);
    return ModelInfo();
  }
  return it->second;
}

std::string RegistryFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int32_t CheckRegistryFile(const std::string& path, const ModelID& id, const AIEngineType& engine) {
  const std::string name = RegistryFileName(path);
  ModelFileInfo file;
  if (engine == kAIEngineCoreML) {
    file = ModelInteract::GetInstance().GetModelInfo(id).coreml;
  } else if (engine == kAIEngineMNN) {
    file = ModelInteract::GetInstance().GetModelInfo(id).mnn;
  } else {
    VXA_LOGE("unsupport engine type\n");
    return 201;
  }
  return (name == file.model_name || name == file.compatible_name) ? 0 : 500;
}

}  // namespace

ModelForm::ModelForm() {
  ModelJsonConfig config;
  SetIOSMap(config.ios_text);
  SetAndroidMap(config.android_text);
  SetAtelierMap(config.atelier_text);
  ConvertMap();
}

void ModelForm::SetIOSMap(const std::string& text) {
  FillRegistryMap(text, RegistryFamily::kIOS, &ios_ids_);
}

void ModelForm::SetAndroidMap(const std::string& text) {
  FillRegistryMap(text, RegistryFamily::kAndroid, &android_ids_);
}

void ModelForm::SetAtelierMap(const std::string& text) {
  FillRegistryMap(text, RegistryFamily::kAtelier, &atelier_ids_);
}

void ModelForm::ConvertMap() {
  auto enter = [](NameMap* names, const std::string& name, int32_t id) {
    if (!name.empty()) (*names)[name] = static_cast<ModelID>(id);
  };
  for (const auto& [id, record] : android_ids_) {
    enter(&android_names_, record.mnn.model_name, id);
    enter(&android_names_, record.snpe.model_name, id);
  }
  android_names_["null"] = kModelIDNone;
  for (const auto& [id, record] : ios_ids_) {
    enter(&ios_names_, record.mnn.model_name, id);
    enter(&ios_names_, record.coreml.model_name, id);
  }
  ios_names_["null"] = kModelIDNone;
  for (const auto& [id, record] : atelier_ids_) {
    enter(&atelier_names_, record.mnn.model_name, id);
    enter(&atelier_names_, record.coreml.model_name, id);
  }
  atelier_names_["null"] = kModelIDNone;
}

ModelInfo ModelForm::GetIOSModelInfo(const ModelID& id) const {
  return FindRegistryRecord(ios_ids_, id, "map_ios");
}

ModelInfo ModelForm::GetAndroidModelInfo(const ModelID& id) const {
  return FindRegistryRecord(android_ids_, id, "map_android");
}

ModelInfo ModelForm::GetAtelierModelInfo(const ModelID& id) const {
  return FindRegistryRecord(atelier_ids_, id, "map_atelier");
}

ModelID ModelForm::GetModelIDFromName(const std::string& name, Platform platform) const {
  if (name.empty()) {
    VXA_LOGE("empty model name");
    return kModelIDNone;
  }
  std::vector<const NameMap*> order;
  switch (platform) {
    case kPlatformNotSet:
      VXA_LOGE("wrong platfrom name");
      return kModelIDNone;
    case kPlatformAndroid:
      order = {&android_names_, &ios_names_, &atelier_names_};
      break;
    case kPlatformIOS:
      order = {&ios_names_, &atelier_names_};
      break;
    case kPlatformAtelier:
      order = {&atelier_names_};
      break;
    default:
      return kModelIDNone;
  }
  for (const NameMap* names : order) {
    auto it = names->find(name);
    if (it != names->end()) return it->second;
  }
  return kModelIDNone;
}

ModelInteract ModelInteract::instance_;

ModelInteract::ModelInteract() : platform_(kPlatformNotSet) {}

ModelInteract& ModelInteract::GetInstance() { return instance_; }

void ModelInteract::SetPlatform(const Platform& platform) { platform_ = platform; }

Platform ModelInteract::GetPlatform() const { return platform_; }

ModelInfo ModelInteract::GetModelInfo(const ModelID& id) const {
  switch (platform_) {
    case kPlatformAndroid:
      return form_.GetAndroidModelInfo(id);
    case kPlatformIOS:
      return form_.GetIOSModelInfo(id);
    case kPlatformAtelier:
      return form_.GetAtelierModelInfo(id);
    case kPlatformNotSet:
      VXA_LOGE("haven't set platform\n");
      return ModelInfo();
    default:
      return ModelInfo();
  }
}

ModelID ModelInteract::GetModelIDFromName(const std::string& name) const {
  return form_.GetModelIDFromName(name, platform_);
}

int32_t Check(const std::string& model_path, const ModelID& id, const AIEngineType& engine) {
  if (model_path.empty()) return 500;
  return CheckRegistryFile(model_path, id, engine);
}

int32_t Check(const std::vector<std::string>& model_paths, const std::vector<ModelID>& ids,
              const AIEngineType& engine) {
  if (ids.size() < model_paths.size()) return 500;
  for (size_t i = 0; i < model_paths.size(); ++i) {
    const int32_t rc = CheckRegistryFile(model_paths[i], ids[i], engine);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace vxa
