/*
 * Tracks without a detector by keeping a remembered confident frame to fall back on.
 * UpdateNoDetection runs the algorithm, lets failure_recovery_ judge the score, restarts from the
 * remembered frame on failure, and then passes the result to UpdateTemplate. UpdateTemplate
 * refreshes that memory and, once detect_count_ reaches the interval, restarts the algorithm on
 * the current frame. SetParameter fills the thresholds both depend on, and tracker_ and
 * failure_recovery_ must exist before the first update.
 */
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

}  // namespace

LongTermDeepTracker::LongTermDeepTracker(const std::shared_ptr<TrackerAlgorithm>& tracker)
    : LongTermTracker(tracker) {}

LongTermDeepTracker::~LongTermDeepTracker() = default;

int LongTermDeepTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  // Every key is looked up checked, in the file's order; each member takes
  // its value as it is read, and the algorithm's parameters reach it only
  // when the whole file was read.
  vxt::AlgorithmParam param;
  if (ReadAlgorithmSection(config_path, model_dir, &param) != kConfigFileOk) return kError;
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
    // The same key name appears in two sections and fills two members. UpdateNoDetection counts
    // failures against this one, not against the value from "LongtermDeepTracker".
    if (file.GetInt("param", "max_unknown_try_num", &value, kDeepIntMin, kDeepIntMax) != kConfigFileOk) return kError;
    max_unknown_try_num_ = value;
    if (file.GetInt("param", "detect_interval", &value, kDeepIntMin, kDeepIntMax) != kConfigFileOk) return kError;
    detect_interval_ = value;
  }
  if (ReadRecoverySection(config_path, "FailureRecovery", model_dir) != 0) return kError;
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
  // Without an algorithm the answer is kError, although the members already hold the new settings.
  return tracker_ ? tracker_->ReadParam(param) : kError;
}

// A frame judged a failure adds one to the run of failures, and a good frame sets it back to 0.
// With a limit of 3, two failures in a row answer kRecovering and the third kLost. kLost does not
// stop anything here: the next call runs the algorithm again and can return to kTracked.
int LongTermDeepTracker::UpdateNoDetection(const cv::Mat& image, const cv::Rect_<double>& box) {
  if (!tracker_ || !failure_recovery_) return kError;
  float score = 0.0f;
  const int rc = tracker_->Update(image, box, target_box_, score);
  if (rc != 0) {
    VXA_LOGE("tracking update failed\n");
    // Codes 250, 251 and 252 become 5, 6 and 7; other failures become kError.
    return (rc >= 250 && rc <= 252) ? rc - 245 : kError;
  }
  // Reset before the check so that a status left by an earlier frame is not carried into this one.
  failure_recovery_->SetFailureStatus(NoFailure);
  const int failure = failure_recovery_->RunFailureDetect(image, box, target_box_, score, valid_conf_);
  // The restart does not undo the verdict: target_box_ keeps what the algorithm gave for this
  // frame, and the frame still counts as a failure below.
  if (failure != NoFailure) {
    // Back to the last confident view; before the first one the algorithm
    // is handed the empty memory and refuses it.
    if (tracker_->Init(template_image_, template_box_) != 0) {
      VXA_LOGE("failed to init tracker algorithm, tracking recovery failed.\n");
      return kError;
    }
  }
  // Counted before UpdateTemplate, so with an interval of 10 the tenth frame after a reset is
  // already due. Failed frames count too, and the count stops at the int maximum instead of
  // overflowing.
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
  // The comparison is strict, and written so that a not-a-number score is turned away as well.
  if (!(score > valid_update_template_conf_)) return 0;
  // A deep copy, because the memory must outlive the caller's frame, whose buffer may be reused
  // for the next one.
  image.copyTo(template_image_);
  template_box_ = box;
  if (detect_count_ >= template_update_interval_) {
    VXA_LOGD("need to update template due to interval %d.\n", template_update_interval_);
    // Reset before the restart, so a failed one waits a full interval before it is tried again. If
    // the count is due on a weak frame, it stays due until the next confident one.
    detect_count_ = 0;
    if (tracker_->Init(image, box) != 0) {
      VXA_LOGE("tracking init failed.\n");
      return kNoMatch;
    }
  }
  return 0;
}

}  // namespace vxa
