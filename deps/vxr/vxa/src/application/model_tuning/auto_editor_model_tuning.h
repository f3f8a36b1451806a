#pragma once

// Prepares the tuning caches of the automatic editors' models: for every
// model whose cache file is missing from the cache directory, the runtime's
// tuning pass is run once. A run goes on a worker thread of its own or
// synchronously and can be cancelled between two models.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Utils/camfx_api.h"

namespace vxa {

struct PanoAeTuningModulePaths {
  std::string animal_model_path;
  std::string person_model_path;
  std::string classifier_model_path;
  std::string sport_vehicle_model_path;
  std::string landscape_model_path;
  std::string building_sculpture_model_path;
  std::string aux_person_model_path;
};

struct AutoEditorTuningModulePaths {
  std::string person_model_path;
  std::string classifier_model_path;
};

struct ZOLTTuningModulePaths {
  std::string first_model_path;
  std::string second_model_path;
};

struct TuningConfig {
  int32_t tuning_type = 0;
  PanoAeTuningModulePaths pano_ae_paths;
  AutoEditorTuningModulePaths auto_editor_paths;
  ZOLTTuningModulePaths zolt_paths;
  // Without a trailing "/".
  std::string cache_dir;
};

class ModelTuning {
 public:
  CAMFX_API static ModelTuning& GetInstance();

  // Starts a run on the worker unless one is held; always 0.
  CAMFX_API int StartAsynchTuning(const TuningConfig& config);
  // Runs and waits; with a worker held, waits for that run instead. 0 or 27.
  CAMFX_API int StartSynchTuning(const TuningConfig& config);
  // Stops the held run before its next model and collects it; the result of
  // the last run.
  CAMFX_API int CancelTuning();
  CAMFX_API bool IsTuningNow() const;
  // True when a cache file of the editors' models is missing.
  CAMFX_API bool NeedTuning(const TuningConfig& config);

  // The steps; `tuned` collects the paths tuned or found cached. 0, or 27
  // when a model failed.
  CAMFX_API int TuningPanoAE(const TuningConfig& config, std::vector<std::string>& tuned);
  CAMFX_API int TuningAutoEditor(const TuningConfig& config, std::vector<std::string>& tuned);
  CAMFX_API int TuningZOLT(const TuningConfig& config, std::vector<std::string>& tuned);
  // The run: the panoramic and the auto-editor steps.
  CAMFX_API int StartAsynchTuningImpl(const TuningConfig& config);

  ModelTuning(const ModelTuning&) = delete;
  ModelTuning& operator=(const ModelTuning&) = delete;

 private:
  ModelTuning() = default;
  ~ModelTuning();
  // Cancels and joins a held worker; safe to call more than once.
  void Shutdown();
  // Starts the worker on a copy of `config`; the caller holds mutex_.
  void StartWorkerLocked(const TuningConfig& config);
  // Joins and drops the held worker; the caller holds mutex_.
  void CollectWorkerLocked();

  static ModelTuning instance_;

  std::shared_ptr<std::thread> worker_;
  // Whether worker_ is set, for readers that take no lock.
  std::atomic<bool> worker_held_{false};
  std::mutex mutex_;
  std::atomic<bool> cancel_requested_{false};
  std::atomic<bool> synch_running_{false};
  std::atomic<int32_t> result_code_{0};
};

}  // namespace vxa
