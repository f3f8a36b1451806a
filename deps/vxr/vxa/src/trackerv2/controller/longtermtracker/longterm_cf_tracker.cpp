/*
 * Loads the correlation-filter tracker's settings and puts the filter back on the target from
 * detector results. RunDetectAssist takes one of two paths by label_: a person target goes through
 * the recovery object's near-person check, other targets through box overlap with fresh
 * detections. Both paths and Reinit end in a restart of tracker_, which is either full (Init) or
 * soft (ReInit) depending on person_occluded_. The recovery object comes from
 * CreateFailureRecovery, so the detector, recovery parameters and label have to be set before that
 * call.
 */
#include "trackerv2/controller/longtermtracker/longterm_cf_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "detector/object_class.h"
#include "trackerv2/controller/failure_recovery/cf_failure_recovery.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr int kCfIntMax = std::numeric_limits<int>::max();
constexpr int kCfIntMin = std::numeric_limits<int>::min();

}  // namespace

LongTermCFTracker::LongTermCFTracker(const std::shared_ptr<TrackerAlgorithm>& tracker) : LongTermTracker(tracker) {}

// Members change one by one as their keys are read, so a refused key leaves the earlier values in
// force. The integer keys accept the whole int range, zero and negatives included.
int LongTermCFTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  {
    TrackerConfigFile file;
    if (file.Load(config_path, "LongtermCFTracker", model_dir) != kConfigFileOk) return kError;
    std::string model;
    if (file.GetModelPath("model_path", "detector_model", &model) != kConfigFileOk) return kError;
    detector_model_ = model;
    int value = 0;
    if (file.GetEngine("model_path", "detector_engine", &value) != kConfigFileOk) return kError;
    detector_engine_ = value;
    if (file.GetInt("param", "max_unknown_try_num", &value, kCfIntMin, kCfIntMax) != kConfigFileOk) return kError;
    max_unknown_try_num_ = value;
    if (file.GetInt("param", "detect_interval", &value, kCfIntMin, kCfIntMax) != kConfigFileOk) return kError;
    detect_interval_ = value;
    float conf = 0.0f;
    if (file.GetFloat("param", "valid_conf", &conf) != kConfigFileOk) return kError;
    valid_conf_ = conf;
  }
  return ReadRecoverySection(config_path, "CFFailureRecovery", model_dir);
}

std::shared_ptr<FailureRecovery> LongTermCFTracker::CreateFailureRecovery() {
  return std::make_shared<CFFailureRecovery>(detector_, recovery_param_, label_);
}

int LongTermCFTracker::RunDetectAssist(const cv::Mat& image, const cv::Rect_<double>& box) {
  VXA_LOGI("**************RunDetectAssist***************\n");
  const std::vector<ObjectDetection> detections = Detect(image);
  VXA_LOGD("cur box: [%f, %f] from [%f, %f]\n", box.width, box.height, box.x, box.y);
  cv::Rect_<double> new_box;
  if (label_ != kPersonTarget) {
    // Starting below zero lets the first detection win even with no overlap, so best is a valid
    // index whenever the list is not empty.
    double best_iou = -1.0;
    size_t best = 0;
    for (size_t i = 0; i < detections.size(); ++i) {
      const cv::Rect_<double>& b = detections[i].box;
      const double x0 = std::max(box.x, b.x), y0 = std::max(box.y, b.y);
      const double w = std::min(box.x + box.width, b.x + b.width) - x0;
      const double h = std::min(box.y + box.height, b.y + b.height) - y0;
      // Both sides must be positive: for boxes apart on both axes, two negative lengths would
      // multiply to a positive area.
      const double inter = (w > 0 && h > 0) ? w * h : 0.0;
      const double uni = box.area() + b.area() - inter;
      double iou = inter / uni;
      // Two boxes without area give 0 / 0; such a pair counts as no overlap.
      if (!(uni > 0) || !std::isfinite(iou)) iou = 0.0;
      VXA_LOGD("intersect box: [%f, %f] from [%f, %f], iou: %f\n", w > 0 && h > 0 ? w : 0.0, w > 0 && h > 0 ? h : 0.0,
               x0, y0, iou);
      if (iou > best_iou) {
        best_iou = iou;
        best = i;
      }
    }
    if (detections.empty()) {
      VXA_LOGW("are max element null, judge object loss.\n");
      return kNoMatch;
    }
    // For two 100x100 boxes, a shift of 50 along x gives 5000 / 15000 = 0.33 and is accepted; a
    // shift of 90 gives 1000 / 19000 = 0.05 and is refused.
    if (best_iou <= 0.1) {
      VXA_LOGW("iou too small, false: %f\n", best_iou);
      return kNoMatch;
    }
    // The filter restarts on the detection; the recovery keeps its state.
    tracker_->Init(image, detections[best].box);
    VXA_LOGI("redetect success, find intersect box.\n");
    return 0;
  }

  const int r = failure_recovery_->RunNearPersonFailureDetect(image, box, new_box, person_occluded_);
  // Code 36 only marks the occlusion and reports success: neither the filter nor the box is
  // touched. Other nonzero codes go to the caller as they are.
  if (r == 36) {
    failure_recovery_->SetFailureStatus(PersonOcclusion);
    VXA_LOGW("Find person occlusion.\n");
    return 0;
  }
  if (r != 0) return r;
  if (person_occluded_) return tracker_->ReInit(image, new_box);
  // The filter restarts first and the recovery follows only on success, so a failed restart leaves
  // the recovery's state as it was.
  if (tracker_->Init(image, new_box) != 0) {
    VXA_LOGE("failed to init tracker algorithm, tracking recovery failed.\n");
    return kNoMatch;
  }
  return failure_recovery_->Init(image, new_box, {}, 0);
}

int LongTermCFTracker::Reinit(const cv::Mat& image, const cv::Rect_<double>& box, const FailureStatus& status,
                              const std::vector<ObjectDetection>& detections, int index) {
  // A PersonOcclusion status forces the full restart even while person_occluded_ is set; other
  // statuses then move the filter softly and skip the recovery's Init.
  if (status != PersonOcclusion && person_occluded_) return tracker_->ReInit(image, box);
  if (tracker_->Init(image, box) != 0) {
    VXA_LOGE("failed to init tracker algorithm, tracking recovery failed.\n");
    return kNoMatch;
  }
  return failure_recovery_->Init(image, box, detections, index);
}

}  // namespace vxa
