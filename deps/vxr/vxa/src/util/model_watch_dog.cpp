/*
 * Keeps a process-wide table from a pipeline key to its model path, model id and status. Each
 * method that touches the table holds the same mutex for its whole body, so threads see whole
 * entries. An entry lives from RegisterModel until UnregisterModel is called with the same key.
 */
#include "util/model_watch_dog.h"

#include "util/model_interact.h"
#include "util/vxa_log.h"

namespace vxa {
namespace util {

ModelWatchDog* ModelWatchDog::gInstance_ = nullptr;
std::once_flag ModelWatchDog::sFlagInitWatchDog_;

ModelWatchDog& ModelWatchDog::Instance() {
  // Built once even when several threads call first together; it is not deleted, so the reference
  // stays valid.
  std::call_once(sFlagInitWatchDog_, [] { gInstance_ = new ModelWatchDog(); });
  return *gInstance_;
}

void ModelWatchDog::RegisterModel(uint64_t key, const std::string& model_path, ModelStatus status) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t sep = model_path.find_last_of("/\\");
  const std::string name = sep == std::string::npos ? model_path : model_path.substr(sep + 1);
  const ModelID id = ModelInteract::GetInstance().GetModelIDFromName(name);
  // Registering a key again replaces its old entry.
  models_[key] = WDModelInfo{model_path, id, status};
  VXA_LOGI("RegisterModel [%llu: %d_%s]", static_cast<unsigned long long>(key), static_cast<int>(id),
           model_path.c_str());
}

void ModelWatchDog::UpdateStatus(uint64_t key, ModelStatus status) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = models_.find(key);
  // An unknown key is ignored, and no entry is created for it.
  if (it != models_.end()) it->second.status = status;
}

void ModelWatchDog::UnregisterModel(uint64_t key) {
  std::lock_guard<std::mutex> lock(mutex_);
  VXA_LOGI("UnregisterModel [%llu]", static_cast<unsigned long long>(key));
  models_.erase(key);
}

bool ModelWatchDog::GetModelInfo(uint64_t key, WDModelInfo& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = models_.find(key);
  if (it == models_.end()) return false;
  out = it->second;
  return true;
}

std::unordered_map<uint64_t, WDModelInfo> ModelWatchDog::GetAllModels() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy can be walked without the lock.
  return models_;
}

}  // namespace util
}  // namespace vxa
