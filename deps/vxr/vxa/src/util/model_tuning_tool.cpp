/*
 * Opens a model once through MNNPipeline with a cache path in its parameters, unless a file
 * already exists at that path. The path joins the cache folder and the model's file name. The
 * pipeline itself is not kept: it is timed while opening, asked for its status and destroyed, and
 * the caller learns only whether that worked.
 */
#include "util/model_tuning_tool.h"

#include <chrono>

#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/tools/file_utils.h"
#include "util/vxa_log.h"

namespace vxa {

bool ModelTuningTool::Tuning(const std::string& model_path, const std::string& cache_dir,
                             const std::shared_ptr<util::ModelDescription>& description) {
  return Tuning(model_path, cache_dir, description, true);
}

bool ModelTuningTool::Tuning(const std::string& model_path, const std::string& cache_dir,
                             const std::shared_ptr<util::ModelDescription>& description, bool gpu) {
  const size_t slash = model_path.rfind('/');
  const std::string name = slash == std::string::npos ? model_path : model_path.substr(slash + 1);
  // Only the file name is kept: /m/face.mnn with folder /c gives /c/cache_face.mnn, so same-named
  // models need separate cache folders.
  const std::string cache_path = cache_dir + "/cache_" + name;
  if (file_utils::FileExists(cache_path)) {
    VXA_LOGI("ModelTuningTool use tuned model: %s \n", cache_path.c_str());
    return true;
  }
  MNNParams params;
  params.forward_type = gpu ? 1 : 6;
  params.precision = 1;
  params.num_thread = 4;
  params.gpu_mode = gpu ? 16 : 1;
  params.cache_file = cache_path;
  const auto start = std::chrono::steady_clock::now();
  auto pipeline = std::make_unique<util::MNNPipeline>(model_path, description, params);
  const auto end = std::chrono::steady_clock::now();
  // Zero means open. The status must be read before the pipeline is destroyed.
  const int32_t status = pipeline->IsOpen();
  pipeline.reset();
  if (status == 0) {
    const double seconds = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1e9;
    VXA_LOGI("ModelTuningTool %s tuning time %f s", model_path.c_str(), seconds);
    VXA_LOGI("ModelTuningTool tuning model save path: %s \n", cache_path.c_str());
    return true;
  }
  VXA_LOGI("ModelTuningTool tuning %s failed \n", cache_path.c_str());
  return false;
}

}  // namespace vxa
