#include "trackerv2/controller/longtermtracker/longterm_deep_tracker.h"

#include <algorithm>
#include <limits>
#include <string>

#include "trackerv2/algorithm_param.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr int kDeepIntMax = std::numeric_limits<int>::max();
constexpr int kDeepIntMin = std::numeric_limits<int>::min();

// The algorithm's keys in the order the file gives them: each network's
// model names, then its engine number (as the engine's name).
enum class LdtKind { kModel, kEngine, kSerialized };
struct LdtAlgorithmKey {
  const char* key;
  std::string vxt::AlgorithmParam::*field;
  LdtKind kind;
};
const LdtAlgorithmKey kLdtAlgorithmKeys[] = {
    {"siamrpn_template", &vxt::AlgorithmParam::siamrpn_template, LdtKind::kModel},
    {"siamrpn_template_neck", &vxt::AlgorithmParam::siamrpn_template_neck, LdtKind::kModel},
    {"siamrpn_detect", &vxt::AlgorithmParam::siamrpn_detect, LdtKind::kModel},
    {"siamrpn_head", &vxt::AlgorithmParam::siamrpn_head, LdtKind::kModel},
    {"siamrpn_template_onnx", &vxt::AlgorithmParam::siamrpn_template_onnx, LdtKind::kModel},
    {"siamrpn_search_onnx", &vxt::AlgorithmParam::siamrpn_search_onnx, LdtKind::kModel},
    {"siamrpn_template_neck_onnx", &vxt::AlgorithmParam::siamrpn_template_neck_onnx, LdtKind::kModel},
    {"siamrpn_head_onnx", &vxt::AlgorithmParam::siamrpn_head_onnx, LdtKind::kModel},
    {"siamrpn_model_engine", &vxt::AlgorithmParam::siamrpn_model_engine, LdtKind::kEngine},
    {"use_serialized_engine", nullptr, LdtKind::kSerialized},
    {"siammask_template", &vxt::AlgorithmParam::siammask_template, LdtKind::kModel},
    {"siammask_template_neck", &vxt::AlgorithmParam::siammask_template_neck, LdtKind::kModel},
    {"siammask_detect", &vxt::AlgorithmParam::siammask_detect, LdtKind::kModel},
    {"siammask_head", &vxt::AlgorithmParam::siammask_head, LdtKind::kModel},
    {"siammask_model_engine", &vxt::AlgorithmParam::siammask_model_engine, LdtKind::kEngine},
    {"fairsot", &vxt::AlgorithmParam::fairsot, LdtKind::kModel},
    {"fairsot_model_engine", &vxt::AlgorithmParam::fairsot_model_engine, LdtKind::kEngine},
};

// Every key of the section is required; an empty model name leaves the
// algorithm without that model.
int LdtReadAlgorithm(const TrackerConfigFile& file, vxt::AlgorithmParam* param) {
  for (const LdtAlgorithmKey& k : kLdtAlgorithmKeys) {
    int code = kConfigFileOk;
    switch (k.kind) {
      case LdtKind::kModel: {
        std::string name;
        code = file.GetString("model_path", k.key, &name);
        if (code == kConfigFileOk && !name.empty()) code = file.GetModelPath("model_path", k.key, &name);
        if (code == kConfigFileOk) param->*k.field = name;
        break;
      }
      case LdtKind::kEngine:
        code = file.GetEngineName("param", k.key, &(param->*k.field));
        break;
      case LdtKind::kSerialized:
        code = file.GetInt("param", k.key, &param->use_serialized_engine, kDeepIntMin, kDeepIntMax);
        break;
    }
    if (code != kConfigFileOk) return code;
  }
  return kConfigFileOk;
}

}  // namespace

LongTermDeepTracker::LongTermDeepTracker(const std::shared_ptr<TrackerAlgorithm>& tracker)
    : LongTermTracker(tracker) {}

LongTermDeepTracker::~LongTermDeepTracker() = default;

int LongTermDeepTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  // Every key is looked up checked, in the file's order; each member takes
  // its value as it is read, and the algorithm's parameters reach it only
  // when the whole file was read.
  vxt::AlgorithmParam param;
  {
    TrackerConfigFile file;
    if (file.Load(config_path, "AlgorithmParam", model_dir) != kConfigFileOk) return kError;
    if (LdtReadAlgorithm(file, &param) != kConfigFileOk) return kError;
  }
  {
    TrackerConfigFile file;
    if (file.Load(config_path, "LongtermDeepTracker", model_dir) != kConfigFileOk) return kError;
    std::string model;
    if (file.GetModelPath("model_path", "detector_model", &model) != kConfigFileOk) return kError;
    detector_model_ = model;
    int engine = 0;
    if (file.GetEngine("model_path", "detector_engine", &engine) != kConfigFileOk) return kError;
    detector_engine_ = engine;
  }
  {
    TrackerConfigFile file;
    if (file.Load(config_path, "LongtermTracker", model_dir) != kConfigFileOk) return kError;
    int value = 0;
    if (file.GetInt("param", "max_unknown_try_num", &value, kDeepIntMin, kDeepIntMax) != kConfigFileOk) return kError;
    max_unknown_try_num_ = value;
    if (file.GetInt("param", "detect_interval", &value, kDeepIntMin, kDeepIntMax) != kConfigFileOk) return kError;
    detect_interval_ = value;
  }
  {
    // The task name is kept as written: the recovery refuses a task it does
    // not know when it starts.
    TrackerConfigFile file;
    if (file.Load(config_path, "FailureRecovery", model_dir) != kConfigFileOk) return kError;
    std::string text;
    if (file.GetModelPath("model_path", "roi_reid", &text) != kConfigFileOk) return kError;
    recovery_param_.roi_reid = text;
    if (file.GetString("model_path", "roi_reid_task_type", &text) != kConfigFileOk) return kError;
    recovery_param_.roi_reid_task_type = text;
    int value = 0;
    if (file.GetEngine("model_path", "roi_reid_engine", &value) != kConfigFileOk) return kError;
    recovery_param_.roi_reid_engine = value;
    if (file.GetInt("param", "max_lost_recover_num", &value, kDeepIntMin, kDeepIntMax) != kConfigFileOk) return kError;
    recovery_param_.max_lost_recover_num = value;
    if (file.GetInt("param", "max_occlusion_lost_recover_num", &value, kDeepIntMin, kDeepIntMax) != kConfigFileOk) {
      return kError;
    }
    recovery_param_.max_occlusion_lost_recover_num = value;
    if (file.GetInt("param", "max_person_occlusion_recover_num", &value, kDeepIntMin, kDeepIntMax) != kConfigFileOk) {
      return kError;
    }
    recovery_param_.max_person_occlusion_recover_num = value;
    float threshold = 0.0f;
    if (file.GetFloat("param", "valid_recover_thr", &threshold) != kConfigFileOk) return kError;
    valid_recover_thr_ = threshold;
  }
  {
    TrackerConfigFile file;
    if (file.Load(config_path, "LongtermDeepTracker", model_dir) != kConfigFileOk) return kError;
    int value = 0;
    if (file.GetInt("param", "max_unknown_try_num", &value, kDeepIntMin, kDeepIntMax) != kConfigFileOk) return kError;
    deep_max_unknown_try_num_ = value;
    // An interval of 0 or below restarts the algorithm on every confident
    // frame.
    if (file.GetInt("param", "template_update_interval", &value, kDeepIntMin, kDeepIntMax) != kConfigFileOk) {
      return kError;
    }
    template_update_interval_ = value;
    float conf = 0.0f;
    if (file.GetFloat("param", "valid_conf", &conf) != kConfigFileOk) return kError;
    deep_valid_conf_ = conf;
    if (file.GetFloat("param", "valid_update_template_conf", &conf) != kConfigFileOk) return kError;
    valid_update_template_conf_ = conf;
  }
  return tracker_ ? tracker_->ReadParam(param) : kError;
}

int LongTermDeepTracker::UpdateNoDetection(const cv::Mat& image, const cv::Rect_<double>& box) {
  if (!tracker_ || !failure_recovery_) return kError;
  float score = 0.0f;
  const int rc = tracker_->Update(image, box, target_box_, score);
  if (rc != 0) {
    VXA_LOGE("tracking update failed\n");
    return (rc >= 250 && rc <= 252) ? rc - 245 : kError;
  }
  failure_recovery_->SetFailureStatus(NoFailure);
  const int failure = failure_recovery_->RunFailureDetect(image, box, target_box_, score, valid_conf_);
  if (failure != NoFailure) {
    // Back to the last confident view; before the first one the algorithm
    // is handed the empty memory and refuses it.
    if (tracker_->Init(template_image_, template_box_) != 0) {
      VXA_LOGE("failed to init tracker algorithm, tracking recovery failed.\n");
      return kError;
    }
  }
  if (detect_count_ < kDeepIntMax) ++detect_count_;
  if (UpdateTemplate(image, target_box_, score) != 0) {
    VXA_LOGE("failed to update tracker template.\n");
    return kError;
  }
  if (failure == NoFailure) {
    unknown_try_count_ = 0;
    return kTracked;
  }
  // Held at the limit so that a long loss cannot overflow the count.
  unknown_try_count_ = std::min(unknown_try_count_ + 1, kDeepIntMax - 1);
  if (unknown_try_count_ < max_unknown_try_num_) return kRecovering;
  VXA_LOGI("keep lost recovery %d times, but no success.\n", unknown_try_count_);
  return kLost;
}

int LongTermDeepTracker::UpdateTemplate(const cv::Mat& image, const cv::Rect_<double>& box, const float& score) {
  if (!(score > valid_update_template_conf_)) return 0;
  image.copyTo(template_image_);
  template_box_ = box;
  if (detect_count_ >= template_update_interval_) {
    VXA_LOGD("need to update template due to interval %d.\n", template_update_interval_);
    detect_count_ = 0;
    if (tracker_->Init(image, box) != 0) {
      VXA_LOGE("tracking init failed.\n");
      return kNoMatch;
    }
  }
  return 0;
}

}  // namespace vxa
