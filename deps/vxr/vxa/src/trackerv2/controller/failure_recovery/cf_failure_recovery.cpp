/*
 * Specialises the failure checks while leaving recovery to the base class. Init restarts the score
 * statistics and the occlusion model, DetectLost feeds every finite score into the running mean,
 * and the person checks ask the detection tracker that the base Init creates. The near-person
 * result is kept in near_person_, which the base's RunFailureDetect reads later.
 */
#include "trackerv2/controller/failure_recovery/cf_failure_recovery.h"

#include <cmath>

#include "trackerv2/controller/distractor_aware/detection_tracker.h"
#include "trackerv2/controller/failure_recovery/failure_recovery_util.h"
#include "trackerv2/controller/failure_recovery/occlution_detection.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {
// A score below this share of the running mean is a loss.
constexpr float kMeanScoreShare = 0.4f;
}  // namespace

CFFailureRecovery::CFFailureRecovery(const std::shared_ptr<Detector>& detector, const FailureRecoveryConfig& config,
                                     const std::string& label)
    : FailureRecovery(detector, config, label) {}

CFFailureRecovery::~CFFailureRecovery() = default;

int CFFailureRecovery::Init(const cv::Mat& image, const cv::Rect_<double>& box,
                            const std::vector<ObjectDetection>& detections, int index) {
  const int rc = FailureRecovery::Init(image, box, detections, index);
  if (rc != 0) return rc;
  occlusion_detector_ = std::make_shared<OcclutionDetect>();
  score_sum_ = 0.0f;
  score_count_ = 0;
  const int status = occlusion_detector_->Init(image, box);
  if (status != 0) {
    // Without a model every later check reads as no occlusion.
    occlusion_detector_.reset();
  }
  return status;
}

bool CFFailureRecovery::DetectLost(const float& score, const float& threshold) {
  // Returning before the sum is touched matters: one NaN added to it would make every later mean
  // NaN and disable that comparison.
  if (!std::isfinite(score)) return true;
  ++score_count_;
  score_sum_ += score;
  // The mean includes the current score, so the count is at least 1. After 1.0, 1.0 and 0.2 the
  // mean is 0.73 and the limit 0.29, so 0.2 is a loss even under a threshold of 0.1.
  return score < threshold || score < kMeanScoreShare * score_sum_ / static_cast<float>(score_count_);
}

bool CFFailureRecovery::DetectOcclusion(const cv::Mat& image, const cv::Rect_<double>& box) {
  bool occluded = false;
  if (!occlusion_detector_ || occlusion_detector_->Update(image, box, occluded) != 0) {
    VXA_LOGI("Occlusion detector run fail, return NoFailure.\n");
    return false;
  }
  return occluded;
}

FailureStatus CFFailureRecovery::DetectPersonOcclusion(const cv::Mat& image, const cv::Rect_<double>& box) {
  if (!detection_tracker_) return NoFailure;
  // The box the tracker reports is dropped; only its verdict counts here.
  cv::Rect_<double> scratch;
  return detection_tracker_->Update(image, box, Detect(image), scratch) == kDetTrackOcclusion ? PersonOcclusion
                                                                                             : NoFailure;
}

int CFFailureRecovery::RunNearPersonFailureDetect(const cv::Mat& image, const cv::Rect_<double>& box,
                                                  cv::Rect_<double>& out_box, bool& near_person) {
  // On this early return neither out_box nor near_person is written.
  if (!IsPerson() || !detection_tracker_) return 0;
  const int rc = detection_tracker_->Update(image, box, Detect(image), out_box);
  near_person = rc == kDetTrackOcclusion || rc == kDetTrackPersonNear;
  near_person_ = near_person;
  if (rc == kDetTrackFound || rc == kDetTrackPersonNear) {
    VXA_LOGI("No near person occlusion failure.\n");
    // With another person close by, the crop could show both, so the older reference is kept.
    if (!near_person_) TakeReference(image, out_box);
    return 0;
  }
  if (rc == kDetTrackNoDetection) return kDetTrackTargetMissing;
  return rc;
}

}  // namespace vxa
