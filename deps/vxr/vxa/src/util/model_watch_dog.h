/*
 * Declares a mutex-guarded singleton that maps pipeline keys to model records and hands them out
 * by copy, so callers hold no reference into the table.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "util/util_model_id.h"

namespace vxa {
namespace util {

enum ModelStatus : int32_t { kModelStatusLoaded = 0 };

struct WDModelInfo {
  std::string model_path;
  ModelID model_id = kModelIDNone;
  ModelStatus status = kModelStatusLoaded;
};

// Registry of the model pipelines alive in the process, keyed by pipeline.
class ModelWatchDog {
 public:
  static ModelWatchDog& Instance();

  void RegisterModel(uint64_t key, const std::string& model_path, ModelStatus status);
  void UpdateStatus(uint64_t key, ModelStatus status);
  void UnregisterModel(uint64_t key);
  // Returns false for an unknown key and leaves `out` as it was.
  bool GetModelInfo(uint64_t key, WDModelInfo& out);
  std::unordered_map<uint64_t, WDModelInfo> GetAllModels();

 private:
  ModelWatchDog() = default;

  // Touch this only with mutex_ held.
  std::unordered_map<uint64_t, WDModelInfo> models_;
  std::mutex mutex_;

  // Set by Instance() under the once flag.
  static ModelWatchDog* gInstance_;
  static std::once_flag sFlagInitWatchDog_;
};

}  // namespace util
}  // namespace vxa
