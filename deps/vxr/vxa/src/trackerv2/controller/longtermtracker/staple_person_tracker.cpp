/*
 * Tracks a target along one of two routes, chosen by the label given to Init: a person is followed
 * here, anything else by a delegate. SetParameter has to come first, since Init opens the models
 * it names and hands its file on to the delegate. On the person route the algorithm searches every
 * frame, and every detect_interval_ frames the distractor tracker judges the result. That verdict,
 * held in distractor_status_, decides until the next check whether the Staple filter learns and
 * what Update returns.
 */
#include "trackerv2/controller/longtermtracker/staple_person_tracker.h"

#include <limits>
#include <opencv2/core/mat.hpp>
#include <utility>

#include "detector/object_class.h"
#include "detector/yolov3_detector/yolov3_detector_context.h"
#include "roireid/roireid_config.h"
#include "roireid/roireid_context.h"
#include "trackerv2/controller/distractor_aware/distractor_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_cf_tracker.h"
#include "trackerv2/library/staple/staple_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr int kSptIntMax = std::numeric_limits<int>::max();
constexpr int kSptIntMin = std::numeric_limits<int>::min();

}  // namespace

// With any other algorithm the cast leaves staple_ null; UpdatePerson then calls the algorithm's
// own Update and skips the separate learning step.
StaplePersonTracker::StaplePersonTracker(const std::shared_ptr<TrackerAlgorithm>& tracker)
    : tracker_(tracker), staple_(std::dynamic_pointer_cast<vxt::StapleTrackerv2>(tracker)) {}

StaplePersonTracker::~StaplePersonTracker() = default;

int StaplePersonTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  TrackerConfigFile file;
  if (file.Load(config_path, "StaplePersonTracker", model_dir) != kConfigFileOk) return kError;
  // Values are read into these locals and copied to a member only on success, so a refused key
  // leaves its own member as it was.
  std::string text;
  int value = 0;
  if (file.GetModelPath("model_path", "detector_model", &text) != kConfigFileOk) return kError;
  detector_model_ = text;
  // Engine codes are kept as written: a code no engine answers to opens no
  // model, and the person Init reports that.
  if (file.GetInt("model_path", "detector_engine", &value, kSptIntMin, kSptIntMax) != kConfigFileOk) return kError;
  detector_engine_ = value;
  if (file.GetModelPath("model_path", "roi_reid", &text) != kConfigFileOk) return kError;
  roi_reid_ = text;
  if (file.GetString("model_path", "roi_reid_task_type", &text) != kConfigFileOk) return kError;
  roi_reid_task_type_ = text;
  if (file.GetInt("model_path", "roi_reid_engine", &value, kSptIntMin, kSptIntMax) != kConfigFileOk) return kError;
  roi_reid_engine_ = value;
  if (file.GetInt("param", "max_lost_recover_num", &value, kSptIntMin, kSptIntMax) != kConfigFileOk) return kError;
  max_lost_recover_num_ = value;
  // The interval divides the frame count and the lost-recovery count.
  if (file.GetInterval("param", "detect_interval", &value) != kConfigFileOk) return kError;
  detect_interval_ = value;
  // Stored last, so a refused file does not replace the paths the delegate will be configured
  // from.
  model_dir_ = model_dir;
  config_path_ = config_path;
  return 0;
}

std::shared_ptr<Detector> StaplePersonTracker::CreateDetector() {
  const Yolov3DetectionConfig config(PersonCarDog);
  return std::make_shared<Yolov3DetectorContext>(detector_model_, config, static_cast<AIEngineType>(detector_engine_));
}

std::shared_ptr<RoiReID> StaplePersonTracker::CreateReID() {
  // A task type outside the re-identification table opens no model.
  const auto task = kNameToReIDTask.find(roi_reid_task_type_);
  // InitPerson turns this null into kError.
  if (task == kNameToReIDTask.end()) return nullptr;
  const RoiReIDConfig config(task->second, "");
  return std::make_shared<RoiReIDContext>(roi_reid_, config, static_cast<AIEngineType>(roi_reid_engine_));
}

std::shared_ptr<PlaneTracker> StaplePersonTracker::CreateDelegate() {
  return std::make_shared<LongTermCFTracker>(tracker_);
}

int StaplePersonTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                              std::string label) {
  label_ = std::move(label);
  if (label_ == kPersonTarget) return InitPerson(image, timestamp, box);
  // Each start with another label builds a new delegate, so no state of an earlier target carries
  // over.
  delegate_ = CreateDelegate();
  if (!delegate_) return kError;
  if (delegate_->SetParameter(config_path_, model_dir_) != 0) return kError;
  return delegate_->Init(image, timestamp, box, label_);
}

int StaplePersonTracker::InitPerson(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  detector_ = CreateDetector();
  if (!detector_ || detector_->IsOpen() != 0) {
    VXA_LOGE("Failed to create detector.\n");
    return kError;
  }
  reid_ = CreateReID();
  if (!reid_ || reid_->IsOpen() != 0) {
    VXA_LOGE("Failed to create re-id context.\n");
    return kError;
  }
  DistractorTrackerCfg cfg;
  // The configured limit is in frames, but the distractor tracker is updated only once per
  // interval, so it is converted to checks. The defaults give 90 / 4 = 22 checks for the target
  // and 22 / 3 = 7 for a distractor, both rounded down.
  cfg.max_target_lost = max_lost_recover_num_ / detect_interval_;
  cfg.max_distractor_lost = cfg.max_target_lost / 3;
  distractor_tracker_ = std::make_shared<DistractorTracker>(detector_, reid_, cfg);
  if (distractor_tracker_->Init(image, box, timestamp) != 0) return kError;
  if (!LtStartUsable(image, box)) return kError;
  VXA_LOGI("LongtermStaple: Initialize LongTermTracker at frame %lld with box [%f, %f] from [%f, %f]. \n", timestamp,
           box.width, box.height, box.x, box.y);
  last_timestamp_ = timestamp;
  // Counting restarts so that the first check falls a full interval after the start: with an
  // interval of 4, on updates 4, 8 and so on.
  frame_count_ = 0;
  // The last check's verdict stays until the first check of this run.
  if (!tracker_ || tracker_->Init(image, box) != 0) {
    VXA_LOGE("LongtermStaple: failed to init tracker algorithm.\n");
    return kError;
  }
  return 0;
}

int StaplePersonTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  if (label_ == kPersonTarget) return UpdatePerson(image, timestamp, box);
  if (!delegate_) {
    VXA_LOGE("LongtermStaple: the tracker was not started.\n");
    return kError;
  }
  return delegate_->Update(image, timestamp, box);
}

int StaplePersonTracker::UpdatePerson(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  VXA_LOGD("Tracking frame %lld.\n", timestamp);
  if (!distractor_tracker_ || !tracker_) {
    VXA_LOGE("LongtermStaple: the tracker was not started.\n");
    return kError;
  }
  last_timestamp_ = timestamp;
  // Counted before the search, so a frame on which the algorithm fails still moves the check
  // schedule on.
  ++frame_count_;
  cv::Rect_<double> result;
  float score = 0.0f;
  // The Staple filter searches without learning: whether the frame is fit
  // to learn from is known only after the check.
  const int rc = staple_ ? staple_->Track(image, box, result, score) : tracker_->Update(image, box, result, score);
  if (rc != 0) {
    VXA_LOGE("LongtermStaple: failed to track the target.\n");
    return kError;
  }
  if (frame_count_ % detect_interval_ == 0) {
    // The distractor tracker takes in this frame before it is asked for a status, so the verdict
    // concerns the current image.
    distractor_tracker_->Update(image, result, last_timestamp_);
    distractor_status_ = distractor_tracker_->GetStatus(result);
    // A confident check restarts the algorithm on the result instead of calling UpdateModel, which
    // runs only between checks.
    if (distractor_status_ == kCheckConfident) tracker_->Init(image, result);
  } else if (distractor_status_ == kCheckConfident && staple_) {
    // Learning follows the last verdict: with an interval of 4, a doubtful check on frame 8 means
    // no learning on frames 9 to 11, and a confident one on frame 12 allows it again from frame
    // 13.
    staple_->UpdateModel(image);
  }
  target_box_ = result;
  // The verdict outlives its check, so kGone is repeated on each successfully searched frame until
  // a later check finds the person. Doubtful and lost verdicts still count as tracked.
  return distractor_status_ == kCheckNoTarget ? kGone : kTracked;
}

cv::Rect_<double> StaplePersonTracker::GetTargetPosition() {
  if (label_ == kPersonTarget || !delegate_) return target_box_;
  return delegate_->GetTargetPosition();
}

}  // namespace vxa
