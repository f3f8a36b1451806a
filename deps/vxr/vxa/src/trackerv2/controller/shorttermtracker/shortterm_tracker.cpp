#include "trackerv2/controller/shorttermtracker/shortterm_tracker.h"

#include <cmath>
#include <opencv2/core/mat.hpp>
#include <utility>

#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/longtermtracker/longterm_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// Algorithm engine numbers of a configuration object, as the algorithms
// name their engines.
const char* const kShortTermEngineNames[] = {"coreml", "mnn", "tensorrt"};
constexpr int kShortTermEngineCount = 3;

}  // namespace

ShortTermTracker::ShortTermTracker(const std::shared_ptr<TrackerAlgorithm>& tracker) : tracker_(tracker) {}

ShortTermTracker::~ShortTermTracker() = default;

int ShortTermTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  // Both sections are read before anything changes: a refused file leaves
  // the threshold and the algorithm as they were.
  vxt::AlgorithmParam param;
  {
    TrackerConfigFile file;
    if (file.Load(config_path, "AlgorithmParam", model_dir) != kConfigFileOk) return kError;
    // As in the long-term trackers' algorithm section: model names are
    // taken by name (a missing one reads as null, not a string), numbers
    // with the checked lookup.
    file.LookUpStringsByName();
    if (LtReadAlgorithmSection(file, &param) != kConfigFileOk) return kError;
  }
  float conf = 0.0f;
  {
    TrackerConfigFile file;
    if (file.Load(config_path, "ShorttermTracker", model_dir) != kConfigFileOk) return kError;
    if (file.GetFloat("param", "valid_conf", &conf) != kConfigFileOk) return kError;
  }
  if (!tracker_) {
    VXA_LOGE("no tracking algorithm to configure.\n");
    return kError;
  }
  valid_conf_ = conf;
  return tracker_->ReadParam(param);
}

int ShortTermTracker::SetParameterFromObject(const TrackerConfig& config) {
  // The class is checked before any field is read: the caller may hand over
  // any tracker's configuration.
  if (const auto* staple = dynamic_cast<const ShortTermStapleTrackerConfig*>(&config)) {
    valid_conf_ = staple->valid_conf;
    return 0;
  }
  const auto* siam = dynamic_cast<const ShortTermSiamTrackerConfig*>(&config);
  if (siam == nullptr) {
    VXA_LOGE("ShortTermTracker: unsupported tracker config.\n");
    return kUnsupportedConfig;
  }
  // The engine number indexes the engine-name table.
  if (siam->engine < 0 || siam->engine >= kShortTermEngineCount) {
    VXA_LOGE("ShortTermTracker: unknown model engine %d.\n", siam->engine);
    return kUnsupportedConfig;
  }
  if (!tracker_) {
    VXA_LOGE("no tracking algorithm to configure.\n");
    return kError;
  }
  vxt::AlgorithmParam param;
  param.siamrpn_template = siam->template_model;
  param.siamrpn_template_neck = siam->template_neck_model;
  param.siamrpn_detect = siam->detect_model;
  param.siamrpn_head = siam->head_model;
  param.siamrpn_flag = true;
  param.siamrpn_model_engine = kShortTermEngineNames[siam->engine];
  param.template_model_id = siam->model_ids[0];
  param.template_neck_model_id = siam->model_ids[1];
  param.detect_model_id = siam->model_ids[2];
  param.head_model_id = siam->model_ids[3];
  valid_conf_ = siam->valid_conf;
  return tracker_->ReadParam(param);
}

int ShortTermTracker::Init(const cv::Mat& image, long long, const cv::Rect_<double>& box, std::string label) {
  // Anything else about the box is for the algorithm to judge.
  if (!LtStartUsable(image, box)) return kError;
  label_ = std::move(label);
  if (!tracker_ || tracker_->Init(image, box) != 0) {
    VXA_LOGE("failed to init tracker algorithm.\n");
    return kError;
  }
  return 0;
}

int ShortTermTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  frame_id_ = timestamp;
  VXA_LOGD("Tracking frame %lld\n.", timestamp);
  float score = 0.0f;
  if (!tracker_ || tracker_->Update(image, box, target_box_, score) != 0) {
    VXA_LOGE("tracking update failed.\n");
    return kError;
  }
  // A score of no number is no confidence at all, whatever the threshold.
  if (std::isnan(score) || valid_conf_ > score) {
    VXA_LOGE("tracking result confidence is too low.\n");
    return kLowConfidence;
  }
  return kTracked;
}

}  // namespace vxa
