#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/model_info.h"
#include "util/util_model_id.h"

namespace vxa {

struct ModelFileInfo {
  std::string model_name;
  std::string compatible_name;
  int32_t memory = 0;
};

struct JsonInfo {
  std::string model_dir_mnn;
  std::string model_dir_coreml;
  std::string json_file_mnn;
  std::string json_file_coreml;
};

// The registry record of one model id.
struct ModelInfo {
  ModelFileInfo mnn;
  ModelFileInfo coreml;
  ModelFileInfo snpe;
  JsonInfo json_info;
};

struct ModelJsonConfig {
  ModelJsonConfig();
  std::string ios_text;
  std::string android_text;
  std::string atelier_text;
};

class ModelForm {
 public:
  ModelForm();

  void SetIOSMap(const std::string& text);
  void SetAndroidMap(const std::string& text);
  void SetAtelierMap(const std::string& text);
  void ConvertMap();

  ModelInfo GetIOSModelInfo(const ModelID& id) const;
  ModelInfo GetAndroidModelInfo(const ModelID& id) const;
  ModelInfo GetAtelierModelInfo(const ModelID& id) const;
  ModelID GetModelIDFromName(const std::string& name, Platform platform) const;

 private:
  using IdMap = std::unordered_map<int32_t, ModelInfo>;
  using NameMap = std::unordered_map<std::string, ModelID>;

  IdMap ios_ids_;
  NameMap ios_names_;
  IdMap android_ids_;
  NameMap android_names_;
  IdMap atelier_ids_;
  NameMap atelier_names_;
};

// The process-wide registry. No platform is selected until a host calls
// SetPlatform; until then name lookups answer 0 and records are empty.
class ModelInteract {
 public:
  static ModelInteract& GetInstance();

  void SetPlatform(const Platform& platform);
  Platform GetPlatform() const;
  ModelInfo GetModelInfo(const ModelID& id) const;
  ModelID GetModelIDFromName(const std::string& name) const;

 private:
  ModelInteract();
  Platform platform_;
  ModelForm form_;
  static ModelInteract instance_;
};

// 0 when the file of `path` is the registered file of `id` for the engine,
// 201 for an engine other than CoreML or MNN, 500 otherwise.
int32_t Check(const std::string& model_path, const ModelID& id, const AIEngineType& engine);
int32_t Check(const std::vector<std::string>& model_paths, const std::vector<ModelID>& ids,
              const AIEngineType& engine);

}  // namespace vxa
