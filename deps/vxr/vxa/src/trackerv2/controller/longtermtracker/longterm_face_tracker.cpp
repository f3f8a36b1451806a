/*
 * Follows one face by detecting faces on each frame, linking them into tracks by overlap and
 * remembering which track is the target. Models come from SetParameter or SetModels, then Init
 * starts the track, and Update drives the rest. Update chooses between plain track following,
 * comparison of face features and two position-based recoveries, depending on tracking_state_, the
 * time since the target was last seen and whether a frontal view has been enrolled. These steps
 * communicate through target_box_, target_track_id_ and tracking_state_, so a step that takes over
 * a new track has to set all three together.
 */
#include "trackerv2/controller/longtermtracker/longterm_face_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/core/mat.hpp>

#include "application/face_recognition/database/database.h"
#include "application/face_recognition/face_engine/face_engine.h"
#include "detector/detector.h"
#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "detector/object_class.h"
#include "trackerv2/controller/longtermtracker/face_track_steps.h"
#include "trackerv2/controller/longtermtracker/face_track_support.h"
#include "trackerv2/iou_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr const char* kLtfTrackerName = "LongTermFaceTracker";
// Landmarks of the frontal test: the nose tip and the two pupils.
constexpr size_t kLtfNoseTip = 54;
constexpr size_t kLtfLeftPupil = 96;
constexpr size_t kLtfRightPupil = 97;

}  // namespace

LongTermFaceTracker::LongTermFaceTracker(std::shared_ptr<TrackerAlgorithm> algorithm)
    : algorithm_(std::move(algorithm)) {}

LongTermFaceTracker::~LongTermFaceTracker() = default;

// Takes ready-made models in place of those SetParameter builds. Init refuses to start without a
// detector, while a null engine only turns off enrolment and feature comparison.
void LongTermFaceTracker::SetModels(std::shared_ptr<Detector> detector,
                                    std::shared_ptr<face_recognition::FaceEngine> engine) {
  detector_ = std::move(detector);
  face_engine_ = std::move(engine);
}

int LongTermFaceTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  TrackerConfigFile file;
  if (file.Load(config_path, kLtfTrackerName, model_dir) != kConfigFileOk) return 1;
  // Each value is kept as it is read: a refused key leaves those before it
  // in force.
  if (file.GetModelPath("model_path", "detector_model", &detector_model_) != kConfigFileOk ||
      file.GetModelPath("model_path", "feat_model", &feat_model_) != kConfigFileOk ||
      file.GetModelPath("model_path", "landmark_model", &landmark_model_) != kConfigFileOk ||
      file.GetEngine("model_path", "detector_engine", &detector_engine_) != kConfigFileOk ||
      // A recovery time of 0 or less reports a lost target as lost for good
      // at once; the interval is only kept.
      file.GetInt("param", "max_lost_recover_ms", &max_lost_recover_ms_, std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::max()) != kConfigFileOk ||
      file.GetInt("param", "detect_interval", &detect_interval_, std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::max()) != kConfigFileOk ||
      file.GetBool("param", "occ_active", &occ_active_) != kConfigFileOk)
    return 1;

  const mmdet::MMDetectionConfig config = FaceTrackDetectionConfig(mmdet::kMMDetTaskFaceAmbarella, "", 0.6f);
  auto detector = std::make_shared<mmdet::MMDetectionContext>(detector_model_, config,
                                                              static_cast<AIEngineType>(detector_engine_), false);
  detector_ = detector;
  // The detector's own code is passed up, so a failure here need not be 1.
  const int r = detector->IsOpen();
  if (r != 0) {
    VXA_LOGE("LongTermFaceTracker::Failed to create detector.\n");
    return r;
  }
  face_recognition::FaceRecognitionConfig settings(detector_model_, feat_model_, landmark_model_);
  face_engine_ = std::make_shared<face_recognition::FaceEngine>(settings, detector_engine_, kAIEngineMNN);
  return 0;
}

// The checks and the algorithm's start come before the tracking state is reset, so a refused call
// leaves the previous target's track and gallery in place. Both sides of the box must exceed 5
// pixels.
int LongTermFaceTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                              std::string label) {
  if (label != kFaceTarget) {
    VXA_LOGE("LongTermFaceTracker::Target Class match failed");
    return 1;
  }
  if (image.rows == 0 || image.cols == 0) {
    VXA_LOGE("LongTermFaceTracker::longterm tracker init is failed.\n");
    return 1;
  }
  if (box.width <= 5 || box.height <= 5) {
    VXA_LOGE("LongTermFaceTracker::target bbox is too small.\n");
    return 1;
  }
  if (!detector_) {
    VXA_LOGE("LongTermFaceTracker::longterm tracker init is failed.\n");
    return 1;
  }
  // The algorithm is optional; without one the face is followed by detection alone.
  if (algorithm_ && algorithm_->Init(image, box) != 0) {
    VXA_LOGE("LongTermFaceTracker: failed to init tracker algorithm.\n");
    return 1;
  }
  VXA_LOGI("LongTermFaceTracker: Initialize at frame %lld with box [%f, %f] from [%f, %f]. \n", timestamp, box.width,
           box.height, box.x, box.y);
  // With both times equal, a target that starts without a track has its recovery time counted from
  // this call.
  cur_timestamp_ = last_seen_timestamp_ = timestamp;
  frame_index_ = 0;
  status_ = 0;
  candidates_.clear();

  FaceTrackStart started = StartFaceTrack(image.size(), box, kFaceTarget, frame_index_, track_factory_);
  iou_tracker_ = std::move(started.tracker);
  // Without a track the target is lost until recovered.
  target_track_id_ = started.track_id;
  ObjectDetection& start = started.start;

  front_face_enrolled_ = false;
  track_similarity_.clear();
  face_gallery_.clear();
  box_history_.clear();
  tracking_state_ = target_track_id_ < 0 ? kLost : kTracked;

  if (face_engine_) {
    // The engine keeps its entry under kGoalName across targets, so the previous face is removed
    // before the new one can be enrolled.
    face_engine_->Delete(kGoalName);
    cv::Mat frame = image;
    face_engine_->GetFeature(frame, start);
    // Has to follow GetFeature, whose results it tests, and the resets above, which would wipe the
    // enrolment.
    FrontFaceInit(image, start);
  }
  return status_;
}

// Judges the pose from horizontal positions only. With the box at x 100 and width 100, pupils at
// 130 and 180 and the nose at 155, the divisor is 51, the nose ratio 25 / 51 = 0.49, the box
// centre ratio 30 / 51 = 0.59 and the pupil distance 50 / 100 = 0.5 of the width. The two ratios
// pass through FaceFoldHalf before they meet their limits.
bool LongTermFaceTracker::IsFrontFace(const ObjectDetection& face) {
  // The highest index used is 97, so at least 98 landmarks are needed.
  if (face.keypoints.size() <= std::max(kLtfNoseTip, std::max(kLtfLeftPupil, kLtfRightPupil))) return false;
  const float a = face.keypoints[kLtfRightPupil].x;
  const float c = face.keypoints[kLtfLeftPupil].x;
  const float n = face.keypoints[kLtfNoseTip].x;
  const float s = a - c;
  // The added 1 keeps the divisions defined when both pupils share one x.
  const float e = std::fabs(s) + 1.0f;
  const float m1 = FaceFoldHalf(std::fabs(a - n) / e);
  const float cx = static_cast<float>(0.5 * face.box.width + face.box.x);
  const float m2 = FaceFoldHalf(std::fabs(a - cx) / e);
  // Keeps its sign: pupils in swapped order give a negative value and fail the test.
  const float apart = static_cast<float>(static_cast<double>(s) / face.box.width);
  return m1 > 0.35f && m2 > 0.2f && apart > 0.4f;
}

// Called from Init and, until it succeeds, from ReidEngine on the target's own track. Success
// moves the recovery of a lost target in Update from nearness to feature comparison.
void LongTermFaceTracker::FrontFaceInit(const cv::Mat&, const ObjectDetection& face) {
  if (!face_engine_ || !IsFrontFace(face)) return;
  // A view the gallery cannot compare (a feature network answering zeros
  // or not-a-number) would match no face ever, and while it is enrolled a
  // lost target is no longer looked for by nearness.
  if (!FaceFeatureUsable(face.feature, 0)) return;
  front_face_enrolled_ = true;
  face_engine_->Insert(kGoalName, face.feature);
  track_similarity_[target_track_id_] = base_similarity_;
  face_gallery_.push_back(face.feature);
}

// The caller's box replaces target_box_ before anything runs, and the recoveries measure distance
// and size from it. A failed detection returns early with tracking_state_ unchanged, though the
// frame index and time have moved on.
int LongTermFaceTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& caller_box) {
  cur_timestamp_ = timestamp;
  target_box_ = caller_box;
  ++frame_index_;
  std::vector<ObjectDetection> detections;
  if (!iou_tracker_ || !detector_ || image.empty() || detector_->Detect(image, detections, true) != 0) {
    VXA_LOGE("LongTermFaceTracker::FaceMotUpdate failed");
    status_ = 1;
    return kDetectFailed;
  }

  // A face far larger than any the target had lately is a false detection.
  double largest = 0.0;
  // In a 1920x1080 frame the share is 414720. With a largest recent face of 40000, a box of 450000
  // exceeds both limits and is dropped, while one of 300000 stays. With no history yet, the frame
  // share alone decides.
  for (const BoxRecord& r : box_history_) largest = std::max(largest, r.box.width * r.box.height);
  const double frame_share = 0.2 * image.rows * image.cols;
  detections.erase(std::remove_if(detections.begin(), detections.end(),
                                  [&](const ObjectDetection& d) {
                                    const double area = d.box.width * d.box.height;
                                    return area > 5.0 * largest && area > frame_share;
                                  }),
                   detections.end());
  // The steps below read the tracks, so this frame's detections must be linked first.
  iou_tracker_->Update(detections, frame_index_);

  // An enrolled target lost only briefly is first sought by position, if occ_active_ allows it,
  // and by features when that finds nothing. Once the window has passed, only features count.
  if (tracking_state_ == kLost) {
    if (!front_face_enrolled_) {
      FaceSimpleRecover();
    } else if (cur_timestamp_ - last_seen_timestamp_ > occlusion_window_ms_ || !occ_active_) {
      FaceReid(image);
    } else if (!FaceOccluded()) {
      FaceReid(image);
    }
  } else {
    // reid_period_ must not be 0, as it is the divisor here.
    if (frame_index_ % reid_period_ != 0) {
      FaceMotUpdate();
    } else {
      FaceReid(image);
    }
    // Also set on the frame where the track is lost, so the recovery time counts from that frame.
    last_seen_timestamp_ = cur_timestamp_;
  }

  if (tracking_state_ != kLost) {
    RecordFaceBox(box_history_, cur_timestamp_, target_box_, kHistorySpan);
    return 0;
  }
  // With a limit of 3000, a target last seen at 10000 is recovering at 12999 and lost for good at
  // 13000. Later calls still search and can bring it back.
  return cur_timestamp_ - last_seen_timestamp_ < max_lost_recover_ms_ ? kRecovering : kLostForGood;
}

void LongTermFaceTracker::FaceMotUpdate() {
  tracking_state_ = FollowFaceTrack(*iou_tracker_, target_track_id_, target_box_);
}

void LongTermFaceTracker::FaceLoop() { NextFaceCandidate(*iou_tracker_, candidates_); }

// The callback does more than answer: when ReidEngine returns true, it has already moved the
// target to the new track. candidates_ carries over between frames until Init clears it.
void LongTermFaceTracker::FaceReid(const cv::Mat& image) {
  if (!iou_tracker_) return;
  FaceReidRound(
      *iou_tracker_, candidates_, target_track_id_,
      [&](const cv::Rect_<double>& box, int id) { return ReidEngine(image, box, id); }, target_box_);
}

// Looks only at position, never at the face itself. With no track to take, the target stays lost.
void LongTermFaceTracker::FaceSimpleRecover() {
  const TrackSequence* nearest = NearestFaceTrack(*iou_tracker_, target_box_);
  if (!nearest) return;
  target_box_ = nearest->boxes_.back();
  target_track_id_ = static_cast<int>(nearest->id_);
  tracking_state_ = kTracked;
}

// Returns true when it has taken over a track, not merely when something is hidden. The first
// track close enough wins, even if a later one is nearer. The limits scale with that track's box:
// for one of 50x60, the centres must be less than 60 apart in x and 120 in y.
bool LongTermFaceTracker::FaceOccluded() {
  const cv::Rect_<double> b = target_box_;
  for (const TrackSequencePtr& t : iou_tracker_->active_tracks_) {
    if (t->boxes_.empty()) continue;
    const cv::Rect_<double> box = t->boxes_.back();
    const float dx = static_cast<float>(std::fabs((box.x + 0.5 * box.width) - (b.x + 0.5 * b.width)));
    const float dy = static_cast<float>(std::fabs((box.y + 0.5 * box.height) - (b.y + 0.5 * b.height)));
    if (dx < 1.2f * static_cast<float>(box.width) && dy < 2.0f * static_cast<float>(box.height)) {
      target_box_ = box;
      target_track_id_ = static_cast<int>(t->id_);
      // Position alone is weak evidence, so the track starts at half the base. With a base of 0.4,
      // a rival must then exceed 0.2 + 0.2 = 0.4 instead of 0.6 to displace it.
      track_similarity_[target_track_id_] = 0.5f * base_similarity_;
      tracking_state_ = kTracked;
      return true;
    }
  }
  return false;
}

// Dereferences face_engine_, so callers must have checked it, as ReidEngine does.
float LongTermFaceTracker::TargetSimilarity(std::vector<float>& feature) {
  return FaceGallerySimilarity(*face_engine_, kGoalName, face_gallery_, feature);
}

// Compares one track's face with the enrolled target and answers true only when the target moves
// to that track. The factor e falls with the time unseen: at half of max_lost_recover_ms_ it is
// 0.5, and past the limit it is negative.
bool LongTermFaceTracker::ReidEngine(const cv::Mat& image, const cv::Rect_<double>& box, int track_id) {
  if (!face_engine_) return false;
  const float e = static_cast<float>(1.0 - static_cast<double>(cur_timestamp_ - last_seen_timestamp_) /
                                               static_cast<double>(max_lost_recover_ms_));
  ObjectDetection record;
  record.class_id = kFaceClass;
  record.label = kFaceTarget;
  record.score = 1.0f;
  record.box = box & cv::Rect_<double>(0, 0, image.cols, image.rows);
  if (record.box.area() <= 0) record.box = cv::Rect_<double>();
  cv::Mat frame = image;
  face_engine_->GetFeature(frame, record);
  // Before enrolment there is nothing to compare with, so only the target's own track is examined,
  // as a possible first view.
  if (!front_face_enrolled_) {
    if (track_id == target_track_id_) FrontFaceInit(image, record);
    return false;
  }
  const float b = similarity_hook_ ? similarity_hook_(track_id, record.feature) : TargetSimilarity(record.feature);

  // The target's own track never counts as a switch; its stored similarity is refreshed as the
  // mark rivals have to beat. Only a frontal view scoring between 0.2 and the base joins the
  // gallery.
  if (track_id == target_track_id_) {
    track_similarity_[track_id] = b;
    if (IsFrontFace(record) && b > 0.2f && b < base_similarity_) {
      AddFaceView(face_gallery_, record.feature, kKeptViews, kMaxViews);
    }
    return false;
  }

  // The bar drops while the target is unseen, down to a floor. With a base of 0.5 it is 1 * 0.5 =
  // 0.5 at first, and from e = 0.575 downwards it stays at 0.575 * 0.5 = 0.29.
  const float threshold = std::max(e, 1.15f * base_similarity_) * base_similarity_;
  bool take = false;
  if (tracking_state_ == kLost) {
    const float target_area = static_cast<float>(target_box_.width * target_box_.height);
    const float ratio = static_cast<float>(record.box.width * record.box.height) / target_area;
    // Beside a last box of no area any face passes (the ratio is infinite).
    take = b > threshold && ratio > e * area_ratio_factor_;
  } else {
    // The margin of 0.2 keeps the target from jumping back and forth between faces that score
    // nearly alike.
    take = b > threshold && b > track_similarity_[target_track_id_] + 0.2f;
  }
  if (!take) return false;
  // The track's own box is kept, not the copy clipped to the image for the feature.
  target_box_ = box;
  target_track_id_ = track_id;
  // Stores the base rather than the score just measured; the next comparison of this track
  // replaces it.
  track_similarity_[track_id] = base_similarity_;
  tracking_state_ = kTracked;
  return true;
}

}  // namespace vxa
