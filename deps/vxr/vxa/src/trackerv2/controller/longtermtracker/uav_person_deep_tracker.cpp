#include "trackerv2/controller/longtermtracker/uav_person_deep_tracker.h"

#include <limits>

#include "detector/object_class.h"
#include "roireid/roireid_context.h"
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

bool UavDeepEngineKnown(int engine) { return engine >= 0 && engine < TrackerConfigFile::kEngineCount; }

}  // namespace

UavPersonDeepTracker::UavPersonDeepTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm)
    : UavPersonTracker(algorithm) {}

int UavPersonDeepTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  TrackerConfigFile file;
  if (file.Load(config_path, kUavDeepSection, model_dir) != kConfigFileOk) return 1;
  std::string detector_model, reid_model, reid_task;
  int detector_engine = 0, reid_engine = 0, lost = 0, interval = 0;
  vxt::AlgorithmParam param;
  if (file.GetModelPath("model_path", "detector_model", &detector_model) != kConfigFileOk ||
      file.GetEngine("model_path", "detector_engine", &detector_engine) != kConfigFileOk ||
      file.GetModelPath("model_path", "roi_reid", &reid_model) != kConfigFileOk ||
      file.GetString("model_path", "roi_reid_task_type", &reid_task) != kConfigFileOk ||
      file.GetEngine("model_path", "roi_reid_engine", &reid_engine) != kConfigFileOk ||
      file.GetInt("param", "max_lost_recover_ms", &lost, 0, std::numeric_limits<int>::max()) != kConfigFileOk ||
      file.GetInterval("param", "detect_interval", &interval) != kConfigFileOk ||
      file.GetModelPath("model_path", "template_model", &param.light_template_model) != kConfigFileOk ||
      file.GetModelPath("model_path", "search_model", &param.light_search_model) != kConfigFileOk ||
      file.GetModelPath("model_path", "head_model", &param.light_head_model) != kConfigFileOk ||
      (file.Has("model_path", "tracker_engine") &&
       file.GetEngine("model_path", "tracker_engine", &param.light_engine_type) != kConfigFileOk) ||
      (file.Has("model_path", "train_arch") &&
       file.GetString("model_path", "train_arch", &param.light_model_name) != kConfigFileOk)) {
    VXA_LOGE("Error reading configuration file for tracker: %s\r\n", config_path.c_str());
    return 1;
  }
  if (kNameToReIDTask.find(reid_task) == kNameToReIDTask.end()) {
    VXA_LOGE("Error reading configuration file for tracker: %s\r\n", "unknown re-identification task type");
    return 1;
  }
  if (file.Has("model_path", "train_arch")) param.light_tracker_name = "shufflenetv2";
  if (!algorithm_) {
    VXA_LOGE("Failed to create tracker context.\n");
    return 1;
  }
  detector_model_path_ = detector_model;
  detector_engine_ = detector_engine;
  reid_model_path_ = reid_model;
  reid_task_type_ = reid_task;
  reid_engine_ = reid_engine;
  max_lost_recover_ms_ = lost;
  detect_interval_ = interval;
  if (const int status = algorithm_->ReadParam(param); status != 0) {
    VXA_LOGE("Failed to create tracker context.\n");
    return status;
  }
  return OpenDeepModels(false);
}

int UavPersonDeepTracker::SetParameterFromObject(const TrackerConfig& config) {
  const auto* deep = dynamic_cast<const UavPersonDeepTrackerConfig*>(&config);
  if (deep == nullptr) {
    VXA_LOGE("UavPersonDeepTracker: the configuration is not a UAV deep person tracker configuration.\n");
    return kRefused;
  }
  if (deep->detect_interval < 1 || deep->max_lost_recover_ms < 0) {
    VXA_LOGE("UavPersonDeepTracker: check interval %d or recovery time %d refused.\n", deep->detect_interval,
             deep->max_lost_recover_ms);
    return kRefused;
  }
  if (!UavDeepEngineKnown(deep->detector_engine) || !UavDeepEngineKnown(deep->reid_engine) ||
      !UavDeepEngineKnown(deep->tracker_engine)) {
    VXA_LOGE("UavPersonDeepTracker: engine numbers %d, %d and %d refused.\n", deep->detector_engine,
             deep->reid_engine, deep->tracker_engine);
    return kRefused;
  }
  if (kNameToReIDTask.find(deep->reid_task_type) == kNameToReIDTask.end()) {
    VXA_LOGE("UavPersonDeepTracker: re-identification task type \"%s\" refused.\n", deep->reid_task_type.c_str());
    return kRefused;
  }
  if (!algorithm_) {
    VXA_LOGE("Failed to create tracker context.\n");
    return kRefused;
  }
  detector_model_path_ = deep->detector_model_path;
  detector_engine_ = deep->detector_engine;
  detect_interval_ = deep->detect_interval;
  reid_model_path_ = deep->reid_model_path;
  reid_engine_ = deep->reid_engine;
  reid_task_type_ = deep->reid_task_type;
  detector_model_id_ = deep->detector_model_id;
  reid_model_id_ = deep->reid_model_id;
  max_lost_recover_ms_ = deep->max_lost_recover_ms;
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
  return OpenDeepModels(true);
}

int UavPersonDeepTracker::OpenDeepModels(bool from_object) {
  detector_ = from_object && detector_model_id_ != kModelIDNone
                  ? CreateDetector(detector_model_path_, detector_model_id_, detector_engine_, -1)
                  : CreateDetector(detector_model_path_, detector_engine_, -1);
  if (const int status = detector_->IsOpen(); status != 0) {
    VXA_LOGE("Failed to create detector context.\n");
    return status;
  }
  RoiReIDConfig reid_config(kNameToReIDTask.at(reid_task_type_), "");
  reid_config.mnn_params.precision = 1;
  if (from_object) reid_config.model_id = reid_model_id_;
  reid_ = std::make_shared<RoiReIDContext>(reid_model_path_, reid_config, static_cast<AIEngineType>(reid_engine_));
  if (const int status = reid_->IsOpen(); status != 0) {
    VXA_LOGE("Failed to create re-id context.\n");
    if (status == kUavDeepReIDTaskMismatch)
      VXA_LOGE(
          "Please check whether the field of roi_reid and roi_reid_task_type of UavPersonDeepTracker in the "
          "configuration file have corresponded.\n");
    return status;
  }
  return 0;
}

void UavPersonDeepTracker::UpdateDetection(const cv::Mat& image) {
  UavPersonTracker::UpdateDetection(image);
  tvk::KeepNearAndLargest(target_box_, kKeptDetections, &detections_);
}

}  // namespace vxa
