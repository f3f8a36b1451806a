#pragma once

#include <memory>
#include <string>

#include "util/model_info.h"

namespace vxa {

// Prepares the tuning cache of a model once: when the cache file is absent,
// the model is opened with GPU parameters naming it.
class ModelTuningTool {
 public:
  static bool Tuning(const std::string& model_path, const std::string& cache_dir,
                     const std::shared_ptr<util::ModelDescription>& description);
  static bool Tuning(const std::string& model_path, const std::string& cache_dir,
                     const std::shared_ptr<util::ModelDescription>& description, bool gpu);
};

}  // namespace vxa
