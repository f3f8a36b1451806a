/*
 * Tunes the models of the panorama and the auto editor one after another on a single worker
 * thread, skipping those that already have a cache file. Each step builds an ordered list of model
 * paths and tuning calls, which one shared loop walks until a model fails or a cancel is seen.
 * Starting, waiting, cancelling and shutting down take the same mutex, while the cancel flag, the
 * held flag and the result are atomics, so the worker and status queries need no lock. A worker
 * counts as held until someone joins it, even after its run has ended.
 */
#include "application/model_tuning/auto_editor_model_tuning.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "application/autoeditor_v3/frontend/handler/person_handler.h"
#include "zolt/zolt_config.h"
#include "application/pano_ae/observer/controller/decider/modules/observer_detectors.h"
#include "classifier/classify_config.h"
#include "detector/mmdetection/configs/config.h"
#include "util/model_dencrypt.h"
#include "util/model_tuning_tool.h"
#include "util/model_watch_dog.h"
#include "util/tools/file_utils.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr int kTuningFailed = 27;
// The panorama's auxiliary person model.
constexpr const char* kTuningAuxPersonVersion = "72dbef50";
// Used for the panorama's classifier and the editor's alike, and by the priming below.
constexpr ClassificationTask kTuningClassifierTask = kWasteFullTsm;

// Only the file name survives: "/m/a.mnn" with cache directory "/c" gives "/c/cache_a.mnn". Models
// of the same file name in different folders therefore share one cache file, and a path ending in
// "/" gives just "cache_".
std::string TuningCacheFile(const std::string& cache_dir, const std::string& model_path) {
  const size_t slash = model_path.rfind('/');
  const std::string base = slash == std::string::npos ? model_path : model_path.substr(slash + 1);
  return cache_dir + "/cache_" + base;
}

using TuningCall = std::function<bool(const std::string& path)>;

// One model of a step: 1 to go on, 0 to end the step with success (a
// cancellation), -1 for a failure.
int TuningOne(const std::atomic<bool>& cancel, const TuningConfig& config, const std::string& path,
              std::vector<std::string>& tuned, const TuningCall& tune) {
  // Checked before the cache lookup, so after a cancel not even cached models are added to
  // `tuned`.
  if (cancel.load()) return 0;
  // The same path may stand in two fields or in two steps that share `tuned`; it is handled and
  // listed once.
  if (std::find(tuned.begin(), tuned.end(), path) != tuned.end()) return 1;
  if (file_utils::FileExists(TuningCacheFile(config.cache_dir, path))) {
    tuned.push_back(path);
    return 1;
  }
  if (!tune(path)) {
    VXA_LOGE("Tuning model %s init failed", path.c_str());
    return -1;
  }
  tuned.push_back(path);
  return 1;
}

// The returned call keeps a reference to `config` but its own copy of `version`, so `config` must
// outlive it. The detector's description is built only when the call runs, hence not for cached or
// cancelled models.
TuningCall TuningDetectorCall(const TuningConfig& config, int task, mmdet::InputAspectRatio ratio,
                              const std::string& version) {
  return [&config, task, ratio, version](const std::string& path) {
    const mmdet::MMDetectionConfig det(static_cast<mmdet::MMDetectionTask>(task), ratio, version);
    return ModelTuningTool::Tuning(path, config.cache_dir, det.GetModelDescription());
  };
}

TuningCall TuningClassifierCall(const TuningConfig& config) {
  return [&config](const std::string& path) {
    const ClassificationConfig cls(kTuningClassifierTask);
    return ModelTuningTool::Tuning(path, config.cache_dir, cls.GetModelDescription());
  };
}

// `path` points into the caller's TuningConfig, which must stay alive and unchanged while the
// items are in use.
struct TuningItem {
  const std::string* path;
  TuningCall call;
};

// Works strictly in list order. If the third of seven models fails, the first two are in `tuned`,
// the last four are never tried and the result is 27. A return of 0 means either that the list was
// finished or that it was cancelled.
int TuningSteps(const std::atomic<bool>& cancel, const TuningConfig& config, const std::vector<TuningItem>& items,
                std::vector<std::string>& tuned) {
  for (const auto& item : items) {
    const int r = TuningOne(cancel, config, *item.path, tuned, item.call);
    if (r == 0) return 0;
    if (r < 0) return kTuningFailed;
  }
  return 0;
}

// Builds once what a run reads of the model catalogue and the runtime's
// registries, so that those objects exist before the exit handler below is
// registered: the handler then runs before they are destroyed, while a
// stopped worker may still be finishing its current model.
void TuningPrimeStatics() {
  const struct {
    mmdet::MMDetectionTask task;
    mmdet::InputAspectRatio ratio;
    const char* version;
  } rows[] = {{mmdet::kMMDetTaskPersonRBKC, mmdet::kRatioReserved, "94d45304"},
              {mmdet::kMMDetTaskBuildingSculpture, mmdet::kRatioReserved, "a6ed42cf"},
              {mmdet::kMMDetTaskLandscape, mmdet::kRatioReserved, "41138f9d"},
              {mmdet::kMMDetTaskAnimal4, mmdet::kRatioReserved, "6b2f64e6"},
              {mmdet::kMMDetTaskVehicleSport, mmdet::kRatioReserved, "3e0ac5c9"},
              {mmdet::kMMDetTaskSinglePerson, mmdet::kRatioReserved, kTuningAuxPersonVersion},
              {mmdet::kMMDetTaskPerson, mmdet::kRatio1x1, autoeditor_v3::frontend::PersonHandler().GetModelVersion()}};
  for (const auto& row : rows) {
    const mmdet::MMDetectionConfig det(row.task, row.ratio, row.version);
    (void)det;
  }
  const ClassificationConfig cls(kTuningClassifierTask);
  (void)cls;
  util::ModelWatchDog::Instance();
  ModelDencrypt::GetInstance();
}

}  // namespace

ModelTuning ModelTuning::instance_;

ModelTuning& ModelTuning::GetInstance() { return instance_; }

ModelTuning::~ModelTuning() { Shutdown(); }

void ModelTuning::Shutdown() {
  // Set before the lock is taken: a synchronous start may hold the mutex while it joins its
  // worker, and this lets that run end at its next model.
  cancel_requested_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  CollectWorkerLocked();
}

void ModelTuning::CollectWorkerLocked() {
  // Joining with mutex_ held cannot deadlock, because the worker's run never takes that mutex.
  if (worker_ && worker_->joinable()) worker_->join();
  worker_.reset();
  // Cleared only after the join, so IsTuningNow() does not report idle while the worker is still
  // running.
  worker_held_ = false;
}

void ModelTuning::StartWorkerLocked(const TuningConfig& config) {
  // A worker still held when the program ends is stopped and joined before
  // the objects it uses go away (static objects built after an exit handler
  // is registered are destroyed before it runs, hence one registration per
  // worker, after the priming).
  TuningPrimeStatics();
  std::atexit([] { ModelTuning::GetInstance().Shutdown(); });
  // `config` is captured by value: the caller's object may be gone before the run ends, and the
  // tuning calls refer to this copy.
  worker_ = std::make_shared<std::thread>([this, config] {
    pthread_setname_np(pthread_self(), "vxa_tuning");
    StartAsynchTuningImpl(config);
  });
  worker_held_ = true;
}

int ModelTuning::StartAsynchTuning(const TuningConfig& config) {
  cancel_requested_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  // A run that has finished but was not collected also counts as held. A new one needs
  // CancelTuning() or StartSynchTuning() first.
  if (worker_) return 0;
  StartWorkerLocked(config);
  return 0;
}

int ModelTuning::StartSynchTuning(const TuningConfig& config) {
  // Raised before waiting for the mutex, so that queries already see the run as active.
  synch_running_ = true;
  cancel_requested_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!worker_) StartWorkerLocked(config);
  CollectWorkerLocked();
  // A cancel that cut this run short is used up here and does not stop a step called directly
  // afterwards.
  cancel_requested_ = false;
  synch_running_ = false;
  return result_code_.load();
}

int ModelTuning::CancelTuning() {
  cancel_requested_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (worker_) {
    // Set again under the lock, since a start that ran in between may have cleared the request.
    cancel_requested_ = true;
    CollectWorkerLocked();
    // Reset only after the join; earlier, the worker could miss the request and go on. Without a
    // worker the request stays set.
    cancel_requested_ = false;
  }
  synch_running_ = false;
  return result_code_.load();
}

bool ModelTuning::IsTuningNow() const { return synch_running_.load() || worker_held_.load(); }

// Also has a side effect: when a cache is missing, a pending cancel is cleared, so a step called
// next does run.
bool ModelTuning::NeedTuning(const TuningConfig& config) {
  const std::string* paths[] = {&config.pano_ae_paths.animal_model_path,
                                &config.pano_ae_paths.person_model_path,
                                &config.pano_ae_paths.classifier_model_path,
                                &config.pano_ae_paths.sport_vehicle_model_path,
                                &config.pano_ae_paths.landscape_model_path,
                                &config.pano_ae_paths.building_sculpture_model_path,
                                &config.auto_editor_paths.person_model_path,
                                &config.auto_editor_paths.classifier_model_path};
  int cached = 0;
  for (const std::string* p : paths) {
    if (file_utils::FileExists(TuningCacheFile(config.cache_dir, *p))) ++cached;
  }
  // Counts fields, not distinct files: a path used in two fields counts twice, so eight is still
  // reached. With seven found the answer is true.
  if (cached != 8) {
    cancel_requested_ = false;
    return true;
  }
  return false;
}

int ModelTuning::TuningPanoAE(const TuningConfig& config, std::vector<std::string>& tuned) {
  using pano_ae::observer::AnimalDetector;
  using pano_ae::observer::BSDetector;
  using pano_ae::observer::LandScapeDetector;
  using pano_ae::observer::PersonDetector;
  using pano_ae::observer::SportEqVehicleDetector;
  const auto& p = config.pano_ae_paths;
  const mmdet::InputAspectRatio r = mmdet::kRatioReserved;
  // The order here decides which models are ready after a cancel or failure.
  const std::vector<TuningItem> items = {
      {&p.person_model_path,
       TuningDetectorCall(config, mmdet::kMMDetTaskPersonRBKC, r, PersonDetector().GetModelVersion())},
      {&p.building_sculpture_model_path,
       TuningDetectorCall(config, mmdet::kMMDetTaskBuildingSculpture, r, BSDetector().GetModelVersion())},
      {&p.landscape_model_path,
       TuningDetectorCall(config, mmdet::kMMDetTaskLandscape, r, LandScapeDetector().GetModelVersion())},
      {&p.animal_model_path,
       TuningDetectorCall(config, mmdet::kMMDetTaskAnimal4, r, AnimalDetector().GetModelVersion())},
      {&p.sport_vehicle_model_path,
       TuningDetectorCall(config, mmdet::kMMDetTaskVehicleSport, r, SportEqVehicleDetector().GetModelVersion())},
      {&p.classifier_model_path, TuningClassifierCall(config)},
      {&p.aux_person_model_path, TuningDetectorCall(config, mmdet::kMMDetTaskSinglePerson, r, kTuningAuxPersonVersion)},
  };
  return TuningSteps(cancel_requested_, config, items, tuned);
}

int ModelTuning::TuningAutoEditor(const TuningConfig& config, std::vector<std::string>& tuned) {
  const auto& p = config.auto_editor_paths;
  // The editor's person handler names the release of its model.
  const std::string person_version = autoeditor_v3::frontend::PersonHandler().GetModelVersion();
  const std::vector<TuningItem> items = {
      {&p.person_model_path, TuningDetectorCall(config, mmdet::kMMDetTaskPerson, mmdet::kRatio1x1, person_version)},
      {&p.classifier_model_path, TuningClassifierCall(config)},
  };
  return TuningSteps(cancel_requested_, config, items, tuned);
}

// Not part of the worker's run, so callers invoke it themselves. It obeys the same cancel flag and
// cache check as the other steps.
int ModelTuning::TuningZOLT(const TuningConfig& config, std::vector<std::string>& tuned) {
  const auto& p = config.zolt_paths;
  const std::vector<TuningItem> items = {
      {&p.first_model_path,
       [&config](const std::string& path) {
         const ZoltConfig zolt(ZoltIDTask{}, true, "");
         return ModelTuningTool::Tuning(path, config.cache_dir, zolt.GetBackboneModelDescription(), true);
       }},
      {&p.second_model_path,
       [&config](const std::string& path) {
         const ZoltConfig zolt(ZoltIDTask{}, true, "");
         return ModelTuningTool::Tuning(path, config.cache_dir, zolt.GetBackboneModelDescription());
       }},
  };
  return TuningSteps(cancel_requested_, config, items, tuned);
}

int ModelTuning::StartAsynchTuningImpl(const TuningConfig& config) {
  // Shared by both steps, so a classifier path given to both is tuned once.
  std::vector<std::string> tuned;
  const int pano = TuningPanoAE(config, tuned);
  // Runs even if the panorama step failed; 27 from either step makes the whole run 27. After a
  // cancel the flag is still set, so this step ends at its first model.
  const int editor = TuningAutoEditor(config, tuned);
  const int result = (pano == kTuningFailed || editor == kTuningFailed) ? kTuningFailed : 0;
  // Stored before the thread ends, so whoever joins the worker reads this run's result.
  result_code_ = result;
  return result;
}

}  // namespace vxa
