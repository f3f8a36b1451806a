/*
 * Keeps a person box in step with person detections and derives the reported head-and-shoulders
 * box from it on every frame. Models come from SetParameter or SetModels and must be in place
 * before Init, which seeds the person box and builds the first shoulder box. Update then picks
 * overlap matching or recovery by status_, ages the target through lost_count_ and the two
 * timestamps, and rebuilds the shoulder box last. Person and head detection write into the same
 * detections_ list, so its content is valid only within a single step.
 */
#include "trackerv2/controller/detectiontracker/shoulder_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "detector/mmdetection/mmdetection_context.h"
#include "pose_estimator/2d/pose_estimator_context.h"
#include "trackerv2/box_util.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr const char* kShoulderTrackerName = "LongTermShoulderTracker";

// Returns a context even when the model could not be opened, so the caller has to check IsOpen
// before relying on it.
std::shared_ptr<mmdet::MMDetectionContext> OpenDetector(const std::string& path, mmdet::MMDetectionTask task,
                                                        const std::string& version, int engine) {
  mmdet::MMDetectionConfig config(task, mmdet::kRatio1x1, version);
  config.detection_params.score_threshold = 0.65f;
  config.detection_params.max_per_class = static_cast<int32_t>(LongTermShoulderTracker::kMaxDetections);
  return std::make_shared<mmdet::MMDetectionContext>(path, config, static_cast<AIEngineType>(engine), false);
}

}  // namespace

LongTermShoulderTracker::LongTermShoulderTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm)
    : algorithm_(algorithm) {}

LongTermShoulderTracker::~LongTermShoulderTracker() = default;

// Ownership is shared with the caller. A null person or head detector shows up later as
// kDetectorError, while a null pose estimator just leaves the shoulder box as it was.
void LongTermShoulderTracker::SetModels(const std::shared_ptr<Detector>& person, const std::shared_ptr<Detector>& head,
                                        const std::shared_ptr<PoseEstimator>& pose) {
  person_detector_ = person;
  head_detector_ = head;
  pose_estimator_ = pose;
}

// Each value is stored as soon as it is read, so a refused file can leave a mix: if pose_model is
// missing, both detector paths are already new while the engine, the time limit and the models in
// use are still the old ones.
int LongTermShoulderTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  TrackerConfigFile file;
  if (file.Load(config_path, kShoulderTrackerName, model_dir) != kConfigFileOk) return 1;
  std::string path;
  if (file.GetModelPath("model_path", "person_detector_model", &path) != kConfigFileOk) return 1;
  person_detector_model_ = path;
  if (file.GetModelPath("model_path", "head_detector_model", &path) != kConfigFileOk) return 1;
  head_detector_model_ = path;
  if (file.GetModelPath("model_path", "pose_model", &path) != kConfigFileOk) return 1;
  pose_model_ = path;
  int value = 0;
  if (file.GetEngine("model_path", "detector_engine", &value) != kConfigFileOk) return 1;
  detector_engine_ = value;
  // Only compared with elapsed time: 0 or below gives a person up at once.
  if (file.GetInt("param", "max_lost_recover_ms", &value, std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::max()) != kConfigFileOk)
    return 1;
  max_lost_recover_ms_ = value;

  auto person = OpenDetector(person_detector_model_, mmdet::kMMDetTaskPersonCarDog, "", detector_engine_);
  auto head = OpenDetector(head_detector_model_, mmdet::kMMDetTaskHead, "a83e8ca9", detector_engine_);
  PoseEstimatorConfig pose_config;
  pose_config.mnn_params.precision = 1;
  pose_estimator_ = std::make_shared<PoseEstimatorContext>(pose_model_, pose_config,
                                                           static_cast<AIEngineType>(detector_engine_));
  // Stored before the open checks, so the members already point at the new contexts when a
  // non-zero open status is returned.
  person_detector_ = person;
  head_detector_ = head;
  int r = person->IsOpen();
  if (r != 0) {
    VXA_LOGE("LongTermShoulderTracker::Failed to create person detector.\n");
    return r;
  }
  r = head->IsOpen();
  if (r != 0) {
    VXA_LOGE("LongTermShoulderTracker::Failed to create head detector.\n");
    return r;
  }
  return 0;
}

int LongTermShoulderTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                                  std::string label) {
  if (label != "person") {
    VXA_LOGE("LongTermShoulderTracker::Target Class match failed");
    return 1;
  }
  if (image.cols <= 0 || image.rows <= 0) {
    VXA_LOGE("LongTermShoulderTracker::longterm tracker init is failed.\n");
    return 1;
  }
  // Written as a negated comparison so that a NaN size is refused too; a side of exactly 5 is also
  // too small.
  if (!(box.width > 5) || !(box.height > 5)) {
    VXA_LOGE("LongTermShoulderTracker::target bbox is too small.\n");
    return 1;
  }
  VXA_LOGI("LongTermShoulderTracker: Initialize at frame %lld with box [%f, %f] from [%f, %f]. \n", timestamp,
           box.width, box.height, box.x, box.y);
  current_time_ = last_seen_time_ = timestamp;
  lost_count_ = 0;
  target_box_ = box;
  ConstructPoseWithHead(image);
  detections_.reserve(10);
  // Set after the shoulder box is built, so a head detector failure noted there does not carry
  // over into the first Update.
  status_ = kTracking;
  return 0;
}

// Reads target_box_ and writes shoulder_box_. When the pose or the head detector fails, the
// previous shoulder box stays; when detection works but finds no head, a box is made from the
// person box alone.
void LongTermShoulderTracker::ConstructPoseWithHead(const cv::Mat& image) {
  std::vector<PoseEstimationResult> keypoints;
  if (!pose_estimator_ || pose_estimator_->PoseEstimate(image, target_box_, keypoints) != 0) {
    VXA_LOGE("LongTermShoulderTracker::ConstructPose PoseEstimate failed");
    return;
  }
  // A model with fewer keypoints than the shoulders' indices has no
  // shoulders to build on.
  if (keypoints.size() <= std::max(kLeftShoulder, kRightShoulder)) {
    VXA_LOGE("LongTermShoulderTracker::ConstructPose PoseEstimate failed");
    return;
  }
  const float x5 = keypoints[kLeftShoulder].point.x, y5 = keypoints[kLeftShoulder].point.y;
  const float x6 = keypoints[kRightShoulder].point.x, y6 = keypoints[kRightShoulder].point.y;
  const float ymax = y6 > y5 ? y6 : y5;

  // The search band spans the person's width, from a tenth of that width above the box down to the
  // lower shoulder, or a tenth of the width below the top if that is lower. A person box at (100,
  // 50) sized 80 x 200 with shoulders at y 90 and 94 gives x 100 to 180 and y 42 to 94.
  const double left = std::nearbyint(target_box_.x);
  const double right = std::nearbyint(target_box_.x + target_box_.width);
  const double top = std::nearbyint(static_cast<float>(target_box_.y - 0.1 * target_box_.width));
  const double below = target_box_.y + 0.1 * target_box_.width;
  const double bottom = std::nearbyint(static_cast<float>(std::isnan(below) ? ymax : std::max<double>(ymax, below)));
  cv::Rect area;
  // Non-finite edges leave the area empty. Clipping to the image comes before the casts, so the
  // values fit an int and image(area) stays inside the frame.
  if (std::isfinite(left) && std::isfinite(right) && std::isfinite(top) && std::isfinite(bottom)) {
    const double x0 = std::max(std::min(left, right), 0.0), x1 = std::min(std::max(left, right), double(image.cols));
    const double y0 = std::max(std::min(top, bottom), 0.0), y1 = std::min(std::max(top, bottom), double(image.rows));
    if (x1 > x0 && y1 > y0)
      area = cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
  }

  detections_.clear();
  // Starts as a failure so that a missing head detector is handled like one that reports an error.
  int r = 1;
  if (head_detector_ && area.area() > 0) r = head_detector_->Detect(image(area), detections_, true);
  else if (head_detector_) r = 0;  // nothing of the frame to search
  if (r != 0) {
    VXA_LOGE("LongTermShoulderTracker::ConstructShoulder Detect failed");
    status_ = kDetectorError;
    return;
  }
  float best_area = 0.0f;
  const ObjectDetection* head = nullptr;
  for (const ObjectDetection& d : detections_) {
    const float a = static_cast<float>(d.box.width * d.box.height);
    if (a > best_area) {
      best_area = a;
      head = &d;
    }
  }
  // The largest head wins. The width test matters because two negative sides would also give a
  // positive area.
  if (head && head->box.width > 0) {
    // Head boxes are relative to the band, so its corner is added back. With the band at (100,
    // 42), a 20 x 24 head at (30, 4) lands at (130, 46); shoulders at x 115 and 165 are widened by
    // 6 each, giving x 109 to 171, and the bottom is 94 + 9.6 = 103.6.
    const double hx = head->box.x + area.x, hy = head->box.y + area.y;
    const double hw = head->box.width, hh = head->box.height;
    const float s = static_cast<float>(0.6 * hw);
    const float xl = std::min(x5, x6) - 0.5f * s;
    const float xr = std::max(x5, x6) + 0.5f * s;
    const double l = std::isnan(xl) ? hx : std::min<double>(hx, xl);
    const double rr = std::isnan(xr) ? hx + hw : std::max<double>(hx + hw, xr);
    const double b = ymax + 0.4 * hh;
    shoulder_box_ = cv::Rect_<double>(l, hy, rr - l, b - hy);
    return;
  }
  // Without an earlier shoulder box, a square as wide as the person is used. Otherwise the earlier
  // size is kept and centred on the person: width 62 over a person at x 100, width 80, gives x
  // 109.
  if (shoulder_box_.width == 0) {
    shoulder_box_ = cv::Rect_<double>(target_box_.x, target_box_.y, target_box_.width, target_box_.width);
  } else {
    shoulder_box_.x = target_box_.x + target_box_.width * 0.5 - shoulder_box_.width * 0.5;
    shoulder_box_.y = target_box_.y;
  }
}

void LongTermShoulderTracker::UpdateFromDetector(const cv::Mat& image) {
  detections_.clear();
  if (!person_detector_ || person_detector_->Detect(image, detections_, true) != 0) {
    VXA_LOGE("LongTermShoulderTracker::UpdateFromDetector failed");
    status_ = kDetectorError;
    return;
  }
  float best = -std::numeric_limits<float>::infinity();
  const ObjectDetection* match = nullptr;
  for (const ObjectDetection& d : detections_) {
    const float iou = static_cast<float>(BoxUtil::IOU(target_box_, d.box));
    if (iou > best) {
      best = iou;
      match = &d;
    }
  }
  // A best overlap of 0.25 counts as a miss: the person box stays put and the missed-frame count
  // grows.
  if (match && best > 0.3f) {
    target_box_ = match->box;
    lost_count_ = 0;
  } else if (lost_count_ < std::numeric_limits<int>::max()) {
    ++lost_count_;
  }
}

void LongTermShoulderTracker::RecoverFromDetector(const cv::Mat& image) {
  detections_.clear();
  if (!person_detector_ || person_detector_->Detect(image, detections_, true) != 0) {
    VXA_LOGE("LongTermShoulderTracker::RecoverFromDetector failed");
    status_ = kDetectorError;
    return;
  }
  const float tx = static_cast<float>(target_box_.x + target_box_.width * 0.5);
  const float ty = static_cast<float>(target_box_.y + target_box_.height * 0.5);
  const float target_area = static_cast<float>(target_box_.area());
  float best_score = std::numeric_limits<float>::infinity();
  const ObjectDetection* best = nullptr;
  for (const ObjectDetection& d : detections_) {
    // Skips slivers under one percent of the frame width, 6.4 pixels in a 640-pixel frame.
    if (d.box.width < image.cols * 0.01) continue;
    const float dx = static_cast<float>(d.box.x + d.box.width * 0.5) - tx;
    const float dy = static_cast<float>(d.box.y + d.box.height * 0.5) - ty;
    const float dist = std::sqrt(dx * dx + dy * dy);
    const float p = target_area / static_cast<float>(d.box.area());
    // Distance is multiplied by the area ratio, taken so that it is at least 1 whether the
    // candidate is larger or smaller. A box 50 pixels away with half the target's area scores 100
    // and loses to an equal-sized one 80 away. A zero-height box never wins, as its score is
    // infinite or NaN.
    const float score = dist * std::max(p, 1.0f / p);
    if (score < best_score) {
      best_score = score;
      best = &d;
    }
  }
  if (!best) {
    if (lost_count_ < std::numeric_limits<int>::max()) ++lost_count_;
    return;
  }
  target_box_ = best->box;
  // Clearing the count keeps Update from switching straight back to recovery.
  lost_count_ = 0;
  status_ = kTracking;
}

int LongTermShoulderTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& /*box*/) {
  current_time_ = timestamp;
  if (status_ == kRecovering) {
    RecoverFromDetector(image);
  } else {
    UpdateFromDetector(image);
    // Moves on matched and missed frames alike, so during recovery it holds the time of the last
    // overlap step, and the time limit runs from there.
    last_seen_time_ = current_time_;
  }
  if (lost_count_ >= max_lost_frames_) status_ = kRecovering;
  // Checked after the miss count so that kLost overrides kRecovering.
  if (current_time_ - last_seen_time_ >= max_lost_recover_ms_) status_ = kLost;
  // Runs last because it needs this frame's person box; a head detector failure in it replaces the
  // status returned below.
  ConstructPoseWithHead(image);
  return status_;
}

}  // namespace vxa
