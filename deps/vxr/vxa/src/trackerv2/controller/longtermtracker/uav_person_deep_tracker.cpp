/*
 * Extends the UAV person tracker with the settings and model loading of a three-model light
 * tracking algorithm, and thins the person detections before a check uses them. Both setters
 * follow one order: gather and check the settings, hand the algorithm its parameters through
 * ReadParam, then open the detector and the re-identification model. A failure stops the sequence,
 * so later models are not opened. Init, Update and the status decisions come from the base class,
 * which reaches the detection override through a virtual call.
 */
#include "trackerv2/controller/longtermtracker/uav_person_deep_tracker.h"

#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/longtermtracker/tvk_gallery.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "trackerv2/uav_person_tracker_config.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr const char* kUavDeepSection = "UavPersonDeepTracker";
// The open status of a re-identification model whose input does not match
// its task type.
constexpr int kUavDeepReIDTaskMismatch = 262;

}  // namespace

UavPersonDeepTracker::UavPersonDeepTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm)
    : UavPersonTracker(algorithm) {}

// Each read is tried only while failed is null, so the first bad key ends the reading. Base
// settings stored by then stay, while param is local and is dropped before the algorithm sees it.
int UavPersonDeepTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  TrackerConfigFile file;
  if (file.Load(config_path, kUavDeepSection, model_dir) != kConfigFileOk) return 1;
  vxt::AlgorithmParam param;
  const char* failed = ReadFileSettings(file);
  if (failed == nullptr && file.GetModelPath("model_path", "template_model", &param.light_template_model) != kConfigFileOk)
    failed = "template_model";
  if (failed == nullptr && file.GetModelPath("model_path", "search_model", &param.light_search_model) != kConfigFileOk)
    failed = "search_model";
  if (failed == nullptr && file.GetModelPath("model_path", "head_model", &param.light_head_model) != kConfigFileOk)
    failed = "head_model";
  // The engine and train_arch keys are optional: without them AlgorithmParam keeps its own
  // defaults, but a key that is present and unreadable still fails.
  if (failed == nullptr && file.Has("model_path", "tracker_engine") &&
      file.GetEngine("model_path", "tracker_engine", &param.light_engine_type) != kConfigFileOk)
    failed = "tracker_engine";
  if (failed == nullptr && file.Has("model_path", "train_arch") &&
      file.GetString("model_path", "train_arch", &param.light_model_name) != kConfigFileOk)
    failed = "train_arch";
  // The reader has logged why it stopped.
  if (failed != nullptr) return 1;
  if (file.Has("model_path", "train_arch")) param.light_tracker_name = "shufflenetv2";
  if (!algorithm_) {
    VXA_LOGE("Failed to create tracker context.\n");
    return 1;
  }
  if (const int status = algorithm_->ReadParam(param); status != 0) {
    VXA_LOGE("Failed to create tracker context.\n");
    return status;
  }
  const char *failure = nullptr, *hint = nullptr;
  const int status = OpenDeepModels(false, &failure, &hint);
  if (failure != nullptr) VXA_LOGE("%s", failure);
  if (hint != nullptr) VXA_LOGE("%s", hint);
  return status;
}

int UavPersonDeepTracker::SetParameterFromObject(const TrackerConfig& config) {
  const auto* deep = dynamic_cast<const UavPersonDeepTrackerConfig*>(&config);
  if (deep == nullptr) {
    VXA_LOGE("UavPersonDeepTracker: the configuration is not a UAV deep person tracker configuration.\n");
    return kRefused;
  }
  if (!ObjectSettingsInRange(kUavDeepSection, deep->detect_interval,
                             {deep->detector_engine, deep->reid_engine, deep->tracker_engine}, deep->reid_task_type))
    return kRefused;
  if (!algorithm_) {
    VXA_LOGE("Failed to create tracker context.\n");
    return kRefused;
  }
  // Nothing is stored until the class, the ranges and the algorithm pointer have passed. From here
  // on the new settings stay even when a model fails to open.
  AdoptObjectSettings(*deep);
  vxt::AlgorithmParam param;
  param.light_model_name = deep->model_variant;
  param.light_template_model = deep->template_model_path;
  param.light_search_model = deep->search_model_path;
  param.light_head_model = deep->head_model_path;
  param.light_engine_type = deep->tracker_engine;
  param.light_template_model_id = deep->template_model_id;
  param.light_search_model_id = deep->search_model_id;
  param.light_head_model_id = deep->head_model_id;
  if (const int status = algorithm_->ReadParam(param); status != 0) {
    VXA_LOGE("Failed to create tracker context.\n");
    return status;
  }
  const char *failure = nullptr, *hint = nullptr;
  const int status = OpenDeepModels(true, &failure, &hint);
  if (failure != nullptr) VXA_LOGE("%s", failure);
  if (hint != nullptr) VXA_LOGE("%s", hint);
  return status;
}

int UavPersonDeepTracker::OpenDeepModels(bool from_object, const char** failure, const char** hint) {
  // The re-identification model runs at low precision.
  const int status = OpenModels(from_object, failure, 1, true);
  // OpenModels opens the detector first and returns its status on failure, so this number belongs
  // to the re-identification model only when the detector reports itself open.
  if (status == kUavDeepReIDTaskMismatch && detector_ && detector_->IsOpen() == 0)
    *hint =
        "Please check whether the field of roi_reid and roi_reid_task_type of UavPersonDeepTracker in the "
        "configuration file have corresponded.\n";
  return status;
}

// The trimming works around target_box_, so callers must have set it first: Init does so before
// sampling, Update after the algorithm's step.
void UavPersonDeepTracker::UpdateDetection(const cv::Mat& image) {
  UavPersonTracker::UpdateDetection(image);
  tvk::KeepNearAndLargest(target_box_, kKeptDetections, &detections_);
}

}  // namespace vxa
