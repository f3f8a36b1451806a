/*
 * Follows a person's head from frame to frame and uses the face to confirm or regain the identity.
 * Init seeds an IOU track and tries to register a face; each Update then detects heads, feeds them
 * to that tracker and either continues the current track or compares the faces of candidate
 * tracks. Motion following, simple recovery and re-identification share the head box, track id and
 * state, and Update derives its result from the state they leave. A head detector has to be set
 * through SetParameter or SetModels before Init can succeed.
 */
#include "trackerv2/controller/longtermtracker/tvk_face_tracker.h"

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
#include "trackerv2/box_util.h"
#include "trackerv2/iou_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr const char* kFaceTrackerName = "TvkFaceTracker";
constexpr const char* kHeadModelVersion = "1b33755b";
// The landmarks of the frontal-face test: the nose tip and the two pupils.
constexpr size_t kNoseTip = 54;
constexpr size_t kLeftPupil = 96;
constexpr size_t kRightPupil = 97;
// While lost, the similarity a stranger's face needs falls over this time.
constexpr float kReidRampMs = 3000.0f;
// ... down to this share of the similarity scale, times the scale.
constexpr float kReidFloor = 1.15f;
// Least similarity of a view of the target's own head that is learnt.
constexpr float kLearnFloor = 0.2f;

}  // namespace

TvkFaceTracker::TvkFaceTracker(std::shared_ptr<TrackerAlgorithm> algorithm) : algorithm_(std::move(algorithm)) {}

TvkFaceTracker::~TvkFaceTracker() = default;

void TvkFaceTracker::SetModels(std::shared_ptr<Detector> head_detector, std::shared_ptr<Detector> face_detector,
                               std::shared_ptr<face_recognition::FaceEngine> face_engine) {
  head_detector_ = std::move(head_detector);
  face_detector_ = std::move(face_detector);
  face_engine_ = std::move(face_engine);
}

int TvkFaceTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  TrackerConfigFile file;
  if (file.Load(config_path, kFaceTrackerName, model_dir) != kConfigFileOk) return 1;
  // Each value is kept as soon as it is read, so a refusal part-way leaves
  // the ones before it.
  std::string path;
  if (file.GetModelPath("model_path", "detector_model", &path) != kConfigFileOk) return 1;
  detector_model_ = path;
  if (file.GetModelPath("model_path", "feat_model", &path) != kConfigFileOk) return 1;
  feat_model_ = path;
  if (file.GetModelPath("model_path", "landmark_model", &path) != kConfigFileOk) return 1;
  landmark_model_ = path;
  if (file.GetModelPath("model_path", "head_model", &path) != kConfigFileOk) return 1;
  head_model_ = path;
  int value = 0;
  if (file.GetEngine("model_path", "detector_engine", &value) != kConfigFileOk) return 1;
  detector_engine_ = value;
  // Both are taken as written: a lost time of 0 or below gives a lost
  // target up at once, and the interval is only kept.
  if (file.GetInt("param", "max_lost_recover_ms", &value, std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::max()) != kConfigFileOk)
    return 1;
  max_lost_recover_ms_ = value;
  if (file.GetInt("param", "detect_interval", &value, std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::max()) != kConfigFileOk)
    return 1;
  detect_interval_ = value;

  mmdet::MMDetectionConfig head_config = FaceTrackDetectionConfig(mmdet::kMMDetTaskHead, kHeadModelVersion, 0.65f);
  mmdet::MMDetectionConfig face_config = FaceTrackDetectionConfig(mmdet::kMMDetTaskFaceAmbarella, "", 0.6f);
  // This runs before the contexts are built, so whatever it sets in the two parameter blocks is in
  // place when the detectors receive their configs.
  util::RunMultiModelSerially({&head_config.mnn_params, &face_config.mnn_params});
  const auto engine = static_cast<AIEngineType>(detector_engine_);
  auto head = std::make_shared<mmdet::MMDetectionContext>(head_model_, head_config, engine, false);
  auto face = std::make_shared<mmdet::MMDetectionContext>(detector_model_, face_config, engine, false);
  head_detector_ = head;
  face_detector_ = face;

  face_recognition::FaceRecognitionConfig settings(detector_model_, feat_model_, landmark_model_);
  settings.feature_length = 256;
  settings.detection_task = 3;
  settings.feature_task = 2;
  settings.aspect_ratio = 0;
  settings.recognition_threshold = 0.3f;
  settings.detection_score_threshold = 0.85f;
  settings.detector_version.clear();
  // The landmark model runs on the model engine whatever the file says.
  face_engine_ = std::make_shared<face_recognition::FaceEngine>(settings, detector_engine_, kAIEngineMNN);

  // The members already hold the new models at this point, so a non-zero return does not bring
  // back earlier ones.
  int r = face->IsOpen();
  if (r != 0) {
    VXA_LOGE("TvkFaceTracker::Failed to create face detector.\n");
    return r;
  }
  r = head->IsOpen();
  if (r != 0) {
    VXA_LOGE("TvkFaceTracker::Failed to create head detector.\n");
    return r;
  }
  r = face_engine_->IsOpen();
  if (r != 0) {
    VXA_LOGE("TvkFaceTracker::Failed to create face engine.\n");
    return r;
  }
  return 0;
}

// The checks on label, image and box come before any member is written, so a refused call leaves a
// running track as it was. A head detection failure is different: it returns 1 after the state has
// been reset and the track seeded, and later Update calls can still run on that track.
int TvkFaceTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) {
  if (label != kObjectClassIdToNameMapping.at(kFaceClass)) {
    VXA_LOGE("TvkFaceTracker::Target Class match failed");
    return 1;
  }
  // The negated comparisons turn away NaN as well as zero and negative sizes; infinite values are
  // left to isfinite.
  if (image.empty() || !(box.width > 0) || !(box.height > 0) || !std::isfinite(box.x) || !std::isfinite(box.y) ||
      !std::isfinite(box.width) || !std::isfinite(box.height)) {
    VXA_LOGE("TvkFaceTracker: no image or no target box to start on.\n");
    return 1;
  }
  if (algorithm_ && algorithm_->Init(image, box) != 0) {
    VXA_LOGE("TvkFaceTracker: failed to init tracker algorithm.\n");
    return 1;
  }
  VXA_LOGI("TvkFaceTracker: Initialize at frame %lld with box [%f, %f] from [%f, %f]. \n", timestamp, box.width,
           box.height, box.x, box.y);
  cur_timestamp_ = last_ok_timestamp_ = timestamp;
  frame_count_ = 0;
  detect_failed_ = 0;
  reid_candidates_.reserve(10);

  FaceTrackStart started = StartFaceTrack(image.size(), box, "head", frame_count_);
  iou_tracker_ = std::move(started.tracker);
  head_track_id_ = started.track_id;
  ObjectDetection& start = started.start;

  front_face_registered_ = false;
  track_reid_scores_.clear();
  face_features_.clear();
  head_history_.clear();
  head_state_ = kTracked;
  face_found_ = true;
  face_box_ = box;
  head_box_ = box;

  if (face_engine_) {
    // The engine can outlive a target, so the face stored for the previous one must go before a
    // new face is registered under the same name.
    face_engine_->Delete(kGoalName);
    cv::Mat frame = image;
    if (face_engine_->GetFeature(frame, start) == 0) FrontFaceInit(image, start);
  }

  std::vector<ObjectDetection> heads;
  if (!head_detector_ || head_detector_->Detect(image, heads, true) != 0) {
    VXA_LOGE("TvkFaceTracker::Init  head det failed");
    detect_failed_ = 1;
    return 1;
  }
  // The target starts with the face box as its head box and trades it for the head that overlaps
  // it most, if that is above 0.3. Overlaps of 0.25, 0.4 and 0.35 select the second head; with
  // none above 0.3 the face box stays.
  float best = 0.3f;
  for (const ObjectDetection& head : heads) {
    const float iou = static_cast<float>(BoxUtil::IOU(head.box, box));
    if (iou > best) {
      head_box_ = head.box;
      best = iou;
    }
  }
  head_history_.push_back({cur_timestamp_, head_box_});
  return detect_failed_;
}

bool TvkFaceTracker::IsFrontFace(const ObjectDetection& face) {
  // The highest index read below is 97, so at least 98 keypoints are needed.
  if (face.keypoints.size() <= std::max(kNoseTip, std::max(kLeftPupil, kRightPupil))) return false;
  const float x54 = face.keypoints[kNoseTip].x;
  const float x96 = face.keypoints[kLeftPupil].x;
  const float x97 = face.keypoints[kRightPupil].x;
  const float width = static_cast<float>(face.box.width);
  if (!(width > 0)) return false;
  const float centre = static_cast<float>(face.box.x + 0.5 * face.box.width);
  // The added 1 keeps the divisor above zero when both pupils have the same x.
  const float span = std::fabs(x97 - x96) + 1.0f;
  const float nose = FaceFoldHalf(std::fabs(x97 - x54) / span);
  const float middle = FaceFoldHalf(std::fabs(x97 - centre) / span);
  // This value keeps its sign, unlike the two distances above. Pupils at x 40 and 89 in a box 100
  // wide give 0.49 and pass; the same pupils in swapped order give -0.49 and fail.
  const float apart = (x97 - x96) / width;
  return static_cast<double>(nose) > 0.35 && static_cast<double>(middle) > 0.2 && static_cast<double>(apart) > 0.4;
}

void TvkFaceTracker::FrontFaceInit(const cv::Mat&, const ObjectDetection& face) {
  if (!face_engine_ || !IsFrontFace(face)) return;
  // The length of the first stored feature is the reference for new ones; 0 is passed while
  // nothing is stored.
  if (!FaceFeatureUsable(face.feature, face_features_.empty() ? 0 : face_features_[0].size())) {
    VXA_LOGW("TvkFaceTracker: the frontal face has no usable feature.\n");
    return;
  }
  front_face_registered_ = true;
  face_engine_->Insert(kGoalName, face.feature);
  // The track starts with the threshold as its score, not a measured similarity. At the default
  // 0.7 another track needs more than 0.9 to take over from it, until ReidEngine measures this
  // track and replaces the value.
  track_reid_scores_[head_track_id_] = reid_score_threshold_;
  face_features_.push_back(face.feature);
}

// The order of steps matters: oversized heads are removed before the tracker can extend a track
// with them, the tracker is updated before any step looks at its tracks, and the result is read
// from the state last.
int TvkFaceTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  cur_timestamp_ = timestamp;
  // The caller's box stands as the head box until a step below changes it, so it is also what
  // GetTargetPosition returns after a failed detection and where HeadSimpleRecover begins its
  // search.
  head_box_ = box;
  ++frame_count_;
  if (!iou_tracker_ || image.empty()) {
    VXA_LOGE("TvkFaceTracker::Update failed");
    detect_failed_ = 1;
    return kDetectFailed;
  }
  std::vector<ObjectDetection> heads;
  if (!head_detector_ || head_detector_->Detect(image, heads, true) != 0) {
    VXA_LOGE("TvkFaceTracker::Update failed");
    detect_failed_ = 1;
    return kDetectFailed;
  }

  // A head far larger than any the target had lately is a false detection.
  float largest = 0.0f;
  for (const HeadBoxRecord& r : head_history_)
    largest = std::max(largest, static_cast<float>(r.box.width * r.box.height));
  // Both limits must be passed. In a 1000 by 1000 frame with a largest recent head of 20,000
  // pixels, a head of 150,000 is over five times as large but under the 200,000 share, so it
  // stays. With an empty history the frame share alone decides.
  const float frame_share = 0.2f * static_cast<float>(image.rows) * static_cast<float>(image.cols);
  heads.erase(std::remove_if(heads.begin(), heads.end(),
                             [&](const ObjectDetection& h) {
                               const float area = static_cast<float>(h.box.width * h.box.height);
                               return area > 5.0f * largest && area > frame_share;
                             }),
              heads.end());
  iou_tracker_->Update(heads, frame_count_);

  if (head_state_ == kLost) {
    if (front_face_registered_) {
      FaceReid(image);
    } else {
      HeadSimpleRecover();
    }
  } else {
    // At the default interval of 10, frames 10, 20 and so on check faces in place of plain
    // following. Testing the interval first avoids a modulo by zero and lets 0 switch the check
    // off.
    if (reid_interval_ > 0 && frame_count_ % reid_interval_ == 0) {
      FaceReid(image);
    } else {
      HeadMotUpdate();
    }
    // This also runs when the step above has just lost the track, so lost time counts from this
    // frame. A frame that recovers the target does not pass here; the next one moves the timestamp
    // on.
    last_ok_timestamp_ = cur_timestamp_;
  }

  if (head_state_ != kLost) {
    RecordFaceBox(head_history_, cur_timestamp_, head_box_, kHistorySpan);
    return 0;
  }
  // At the default of 3000, a target lost for 2999 is still recovering and at 3000 it is reported
  // as lost for good. The state stays kLost either way, so a later Update can still find the
  // target and return 0.
  return cur_timestamp_ - last_ok_timestamp_ < max_lost_recover_ms_ ? kRecovering : kLostForGood;
}

void TvkFaceTracker::HeadMotUpdate() {
  if (!iou_tracker_) return;
  head_state_ = FollowFaceTrack(*iou_tracker_, head_track_id_, head_box_);
}

// Recovery for a target without a registered face: the track found from the current head box is
// taken over with no identity check. If there is none, the state stays lost and the next Update
// tries again.
void TvkFaceTracker::HeadSimpleRecover() {
  if (!iou_tracker_) return;
  const TrackSequence* nearest = NearestFaceTrack(*iou_tracker_, head_box_);
  if (!nearest) return;
  head_box_ = nearest->boxes_.back();
  head_track_id_ = static_cast<int>(nearest->id_);
  head_state_ = kTracked;
}

// When the callback returns true, ReidEngine has already moved the head box, track id and state to
// the accepted track.
void TvkFaceTracker::FaceReid(const cv::Mat& image) {
  if (!iou_tracker_) return;
  FaceReidRound(
      *iou_tracker_, reid_candidates_, head_track_id_,
      [&](const cv::Rect_<double>& head, int id) { return ReidEngine(image, head, id); }, head_box_);
}

void TvkFaceTracker::HeadLoop() {
  if (!iou_tracker_) return;
  NextFaceCandidate(*iou_tracker_, reid_candidates_);
}

void TvkFaceTracker::FaceBoxUpdate(const cv::Mat& image, const cv::Rect_<double>& head) {
  std::vector<ObjectDetection> faces;
  if (!face_detector_ || face_detector_->Detect(image, faces, true) != 0) {
    VXA_LOGE("TvkFaceTracker::FaceBoxUpdate failed");
    return;
  }
  // A face is smaller than its head, so even a good pair overlaps modestly: a 50 by 60 face inside
  // a 100 by 100 head gives 3000 / 10000 = 0.3 and passes.
  float best = 0.2f;
  const ObjectDetection* chosen = nullptr;
  for (const ObjectDetection& f : faces) {
    const float iou = static_cast<float>(BoxUtil::IOU(f.box, head));
    if (iou > best) {
      chosen = &f;
      best = iou;
    }
  }
  // If no face overlaps enough, only the flag changes and the box keeps the earlier face, so the
  // flag has to be tested before the box is used.
  face_found_ = chosen != nullptr;
  if (chosen) face_box_ = chosen->box;
}

// The engine is dereferenced without a check, so callers must have tested it, as ReidEngine does.
float TvkFaceTracker::TargetSimilarity(std::vector<float>& feature) {
  return FaceGallerySimilarity(*face_engine_, kGoalName, face_features_, feature);
}

void TvkFaceTracker::AddFeature(const std::vector<float>& feature) {
  // The first views, the registered one among them, always stay; newer
  // views take turns in the remaining places.
  AddFaceView(face_features_, feature, kKeptFeatures, kMaxFeatures);
}

// Returns true only when the target moves to `track_id`. For the track already followed it returns
// false and works through side effects instead: it registers a first frontal face, records the
// track's similarity or learns a new view.
bool TvkFaceTracker::ReidEngine(const cv::Mat& image, const cv::Rect_<double>& head, int track_id) {
  const int64_t elapsed = cur_timestamp_ - last_ok_timestamp_;
  FaceBoxUpdate(image, head);
  if (!face_found_ || !face_engine_) return false;
  ObjectDetection face;
  face.class_id = kFaceClass;
  face.label = kFaceTarget;
  face.score = 1.0f;
  face.box = face_box_;
  cv::Mat frame = image;
  if (face_engine_->GetFeature(frame, face) != 0) return false;
  if (!front_face_registered_) {
    // Only the followed track may supply the missing registration; a face from another track would
    // define the wrong person as the target.
    if (track_id == head_track_id_) FrontFaceInit(image, face);
    return false;
  }
  if (!FaceFeatureUsable(face.feature, face_features_.empty() ? 0 : face_features_[0].size())) return false;
  const float similarity = TargetSimilarity(face.feature);

  if (track_id == head_track_id_) {
    // A low value does not end the track by itself. It lowers the score that another track has to
    // beat by 0.2 further down.
    track_reid_scores_[track_id] = similarity;
    // A frontal view that is still the target but not yet well represented
    // is learnt.
    if (IsFrontFace(face) && similarity > kLearnFloor && similarity < reid_score_threshold_)
      AddFeature(face.feature);
    return false;
  }

  // With the default threshold of 0.7 the floor is 1.15 * 0.7 = 0.805. Just after the last good
  // frame the required similarity is 1 * 0.7 = 0.7, after 300 ms it is 0.9 * 0.7 = 0.63, and from
  // 585 ms on it rests at 0.805 * 0.7, about 0.56.
  const float u = 1.0f - static_cast<float>(elapsed) / kReidRampMs;
  const float required = std::max(u, kReidFloor * reid_score_threshold_) * reid_score_threshold_;
  bool take = false;
  if (head_state_ == kLost) {
    // The size demand fades with the same ramp: at first the face must cover more than 0.6 of the
    // last head area, after 1500 ms more than 0.3, and from 3000 ms on any face with an area
    // passes.
    const float face_area = static_cast<float>(face_box_.width * face_box_.height);
    const float head_area = static_cast<float>(head_box_.width * head_box_.height);
    // Without a last head box any face size passes.
    const bool big_enough = !(head_area > 0) || face_area / head_area > u * face_area_ratio_;
    take = similarity > required && big_enough;
  } else {
    // While the target is still followed, a rival must also be clearly better: if the current
    // track scored 0.6, it needs more than 0.8. A current track without a score counts as 0,
    // because the map lookup inserts that.
    take = similarity > required && similarity > track_reid_scores_[head_track_id_] + 0.2f;
  }
  if (!take) return false;
  head_box_ = head;
  head_track_id_ = track_id;
  track_reid_scores_[track_id] = reid_score_threshold_;
  head_state_ = kTracked;
  return true;
}

}  // namespace vxa
