/*
 * Follows one person with a fast tracking algorithm that moves the box on every frame, and
 * verifies the box on every `detect_interval_`-th frame. A check detects people, describes them
 * with re-identification features and scores them against the gallery; if no score qualifies,
 * GoodMotStatus replays the recorded check frames through a separate multi-object tracker to find
 * the target by its motion. An accepted detection restarts the algorithm and feeds the gallery.
 * Confident frames must also pass a pose test before Update returns 0. Models have to be set
 * before Init, and Init has to succeed before Update; `target_box_`, `gallery_` and
 * `sample_history_` carry the target from frame to frame.
 */
#include "trackerv2/controller/longtermtracker/tvk_person_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/mmdetection/mmdetection_context.h"
#include "detector/object_class.h"
#include "pose_estimator/2d/pose_estimator_context.h"
#include "roireid/roireid_context.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/longtermtracker/tvk_gallery.h"
#include "trackerv2/iou_plus_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr const char* kPersonSection = "TvkPersonTracker";
constexpr const char* kShoulderSection = "LongTermShoulderTracker";
constexpr float kPersonDistanceCap = 0.45f;
constexpr float kPersonPositiveOverlap = 0.45f;
const cv::Size kPersonPatchSize(100, 200);
constexpr float kPersonQualify = 1.5f;
constexpr size_t kPersonKeptDetections = 5;
// Labelled check frames the replay of GoodMotStatus goes back over.
constexpr int kPersonReplayLabelled = 9;
constexpr int kPersonPoseKeypoints = 7;
// Has to stay below `kPersonPatchSize`, which it copies: objects of one source file are
// initialised in order of definition.
const tvk::GalleryRules kPersonGallery{kPersonPatchSize, TvkPersonTracker::kGalleryCapacity, kPersonPositiveOverlap,
                                       0.0001, &BoxUtil::IOU, true};

// Serves both the person and the head detector. The returned context may have failed to open, so
// the caller must ask IsOpen before using it.
std::shared_ptr<mmdet::MMDetectionContext> OpenPersonDetector(const std::string& path, mmdet::MMDetectionTask task,
                                                              const std::string& version, int engine) {
  mmdet::MMDetectionConfig config(task, mmdet::kRatio1x1, version);
  config.detection_params.score_threshold = 0.65f;
  config.detection_params.max_per_class = 30;
  return std::make_shared<mmdet::MMDetectionContext>(path, config, static_cast<AIEngineType>(engine), false);
}

}  // namespace

TvkPersonTracker::TvkPersonTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm) : algorithm_(algorithm) {}

TvkPersonTracker::~TvkPersonTracker() = default;

int TvkPersonTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  // Members are read in the file's order and each takes effect as it is
  // read: a failure leaves what came before it in place, and no model.
  // Every refusal is logged by the reader, after the tracker's name.
  const std::string prefix = "TvkPersonTracker: ";
  TrackerConfigFile file(prefix);
  if (file.Load(config_path, kPersonSection, model_dir) != kConfigFileOk) return 1;
  std::string head_model, pose_model;
  int shoulder_engine = 0;
  if (file.GetModelPath("model_path", "detector_model", &person_detector_model_) != kConfigFileOk ||
      file.GetEngine("model_path", "detector_engine", &detector_engine_) != kConfigFileOk ||
      file.GetModelPath("model_path", "roi_reid", &reid_model_) != kConfigFileOk ||
      file.GetString("model_path", "roi_reid_task_type", &reid_variant_) != kConfigFileOk ||
      file.GetEngine("model_path", "roi_reid_engine", &reid_engine_) != kConfigFileOk ||
      file.GetInt("param", "max_lost_recover_ms", &max_lost_recover_ms_, std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::max()) != kConfigFileOk ||
      // The interval divides the frame count.
      file.GetInterval("param", "detect_interval", &detect_interval_) != kConfigFileOk) {
    return 1;
  }
  // The shoulder models, from the same document.
  file.UseObject(kShoulderSection);
  // The engine key has the same name as in the person section but is read from the shoulder
  // section now. Its value goes to the head detector and the pose estimator, while the person
  // detector keeps `detector_engine_`.
  if (file.GetModelPath("model_path", "head_detector_model", &head_model) != kConfigFileOk ||
      file.GetModelPath("model_path", "pose_model", &pose_model) != kConfigFileOk ||
      file.GetEngine("model_path", "detector_engine", &shoulder_engine) != kConfigFileOk) {
    return 1;
  }
  // The name is looked up only after all keys are read, so an unknown task leaves the settings
  // written but opens no model.
  const auto task = kNameToReIDTask.find(reid_variant_);
  if (task == kNameToReIDTask.end()) {
    file.Refuse("\"roi_reid_task_type\" names no re-identification task: \"" + reid_variant_ + "\"");
    return 1;
  }

  // Models are opened one after another and the first failure returns its own status, so the
  // members for later models still hold whatever they held before the call.
  person_detector_ = OpenPersonDetector(person_detector_model_, mmdet::kMMDetTaskPersonCarDog, "", detector_engine_);
  if (const int status = person_detector_->IsOpen(); status != 0) {
    VXA_LOGE("TvkPersonTracker: Failed to create person detector.\n");
    return status;
  }
  RoiReIDConfig reid_config(task->second, "");
  reid_config.mnn_params.precision = 1;
  reid_ = std::make_shared<RoiReIDContext>(reid_model_, reid_config, static_cast<AIEngineType>(reid_engine_));
  if (const int status = reid_->IsOpen(); status != 0) {
    VXA_LOGE("TvkPersonTracker Failed to create re-id context.\n");
    return status;
  }
  head_detector_ = OpenPersonDetector(head_model, mmdet::kMMDetTaskHead, "a83e8ca9", shoulder_engine);
  if (const int status = head_detector_->IsOpen(); status != 0) {
    VXA_LOGE("TvkPersonTracker::Failed to create head detector.\n");
    return status;
  }
  PoseEstimatorConfig pose_config;
  pose_config.mnn_params.precision = 1;
  pose_ = std::make_shared<PoseEstimatorContext>(pose_model, pose_config, static_cast<AIEngineType>(shoulder_engine));
  if (const int status = pose_->IsOpen(); status != 0) {
    VXA_LOGE("TvkPersonTracker::Failed to create pose estimator.\n");
    return status;
  }
  return 0;
}

// Replaces three models without checking that they are open. A null one is accepted here, and Init
// and Update then return 1.
void TvkPersonTracker::SetModels(const std::shared_ptr<Detector>& person_detector, const std::shared_ptr<RoiReID>& reid,
                                 const std::shared_ptr<PoseEstimator>& pose) {
  person_detector_ = person_detector;
  reid_ = reid;
  pose_ = pose;
}

int TvkPersonTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                           std::string label) {
  if (label != kPersonTarget) return 1;
  if (image.cols < 1 || image.rows < 1) {
    VXA_LOGE("longterm tracker init is failed.\n");
    return 1;
  }
  // The box is used as given, without clipping to the image. A side of exactly 5 is refused.
  if (box.width <= 5 || box.height <= 5) {
    VXA_LOGE("target bbox is too small.\n");
    return 1;
  }
  if (!algorithm_ || !person_detector_ || !reid_ || !pose_) {
    VXA_LOGE("TvkPersonTracker: Init without its algorithm and models.\n");
    return 1;
  }
  // Placed after the other checks because it already points the algorithm at the new box. The
  // tracker's own members are written only once it has succeeded.
  if (algorithm_->Init(image, box) != 0) {
    VXA_LOGE("LongtermStaple: failed to init tracker algorithm.\n");
    return 1;
  }
  VXA_LOGI("LongtermStaple: Initialize LongTermTracker at frame %ld with box [%f, %f] from [%f, %f]. \n",
           static_cast<long>(timestamp), box.width, box.height, box.x, box.y);
  algorithm_ready_ = true;
  current_timestamp_ = timestamp;
  frame_counter_ = 0;
  check_frame_ = true;
  // UpdateInitSamples selects detections around this box and files its samples under frame 0, so
  // the box, the counter and the emptied gallery and history must be in place before it runs.
  target_box_ = box;
  gallery_.Clear();
  sample_history_.clear();
  tracking_state_ = 0;
  init_result_ = 0;
  first_pose_check_ = true;
  UpdateInitSamples(image, box);
  return init_result_;
}

int TvkPersonTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  current_timestamp_ = timestamp;
  ++frame_counter_;
  // With an interval of 10, frames 10, 20 and 30 are checked. The interval must not be 0, as it
  // divides the counter.
  check_frame_ = frame_counter_ % detect_interval_ == 0;
  if (!(box.width > 0) || !(box.height > 0)) {
    VXA_LOGE("TvkPersonTracker::Update: box inout size invalid.\n");
    return 1;
  }
  if (!algorithm_ || !person_detector_ || !reid_ || !pose_ || image.empty()) {
    VXA_LOGE("TvkPersonTracker::Update: no models or no image.\n");
    return 1;
  }
  detections_.clear();
  VXA_LOGD("Tracking frame %ld.\n", static_cast<long>(timestamp));
  // The algorithm moves the box first, so a check on the same frame judges the new position.
  SafeStapleUpdate(image);
  // Between checks the state stands: a target that becomes uncertain at frame 10 with an interval
  // of 10 is looked for again at frame 20, not at 11.
  if (check_frame_)
    tracking_state_ = tracking_state_ == 0 ? UpdateStatusFromConfident(image) : UpdateStatusFromConfusing(image);
  if (tracking_state_ == 0) {
    last_confident_timestamp_ = timestamp;
    // A failed pose test returns 3 but leaves the state confident and the timestamp renewed, so it
    // neither starts a search nor brings the lost result closer.
    return ConstructPoseWithHead(image) ? 0 : 3;
  }
  last_confusing_timestamp_ = timestamp;
  // The limit itself still counts as recovering: last confident at 1000 with a limit of 500, a
  // timestamp of 1500 returns 3 and 1501 returns 2.
  return timestamp - last_confident_timestamp_ > static_cast<long long>(max_lost_recover_ms_) ? 2 : 3;
}

void TvkPersonTracker::SafeStapleUpdate(const cv::Mat& image) {
  // After a failure the algorithm is not run again and the box stands still until a check or a new
  // Init restarts it. The tracking state is not changed here.
  if (!algorithm_ready_) return;
  cv::Rect_<double> moved;
  float score = 0;
  if (algorithm_->Update(image, target_box_, moved, score) == 0) {
    target_box_ = moved;
  } else {
    VXA_LOGE("Frame[%d] LongtermStaple: failed to track the target.\n", frame_counter_);
    algorithm_ready_ = false;
  }
}

bool TvkPersonTracker::ConstructPoseWithHead(const cv::Mat& image) {
  std::vector<PoseEstimationResult> points;
  // Keypoints 0 to 6 are read below, so fewer than seven count as a failed estimate.
  if (pose_->PoseEstimate(image, target_box_, points) != 0 || points.size() < kPersonPoseKeypoints) {
    VXA_LOGE("LongTermShoulderTracker::ConstructPose PoseEstimate failed");
    return false;
  }
  float head = 0;
  for (int k = 0; k < 5; ++k) head += points[static_cast<size_t>(k)].score;
  head /= 5;
  const float shoulders = (points[5].score + points[6].score) / 2;
  // The first estimate that succeeds after Init passes whatever its scores. A failed one returned
  // earlier and leaves the flag set for the next frame.
  if (first_pose_check_) {
    first_pose_check_ = false;
    return true;
  }
  // Both means must be below 0.3 to fail: 0.1 for the head with 0.5 for the shoulders still
  // passes, as does a person seen from behind with a weak head score but clear shoulders.
  return !(head < 0.3f && shoulders < 0.3f);
}

void TvkPersonTracker::UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box) {
  UpdateDetection(image);
  std::vector<TrackDetectionFeat> candidates;
  // Without paired features nothing is learned and the gallery stays empty, but Init still returns
  // 0.
  if (!UpdateFeature(image, box, &candidates)) return;
  tvk::LearnFirst(image, candidates, kPersonGallery, frame_counter_, &gallery_, &sample_history_);
}

void TvkPersonTracker::UpdateDetection(const cv::Mat& image) {
  std::vector<ObjectDetection> found;
  // The score filter below applies to whatever detector SetModels supplied, and a score of exactly
  // 0.5 is dropped. The survivors are then reduced around `target_box_`, which must be current.
  person_detector_->Detect(image, found, true);
  detections_.clear();
  for (const ObjectDetection& d : found)
    if (d.label == kPersonTarget && d.score > 0.5f) detections_.push_back(d);
  tvk::KeepNearAndLargest(target_box_, kPersonKeptDetections, &detections_);
}

bool TvkPersonTracker::UpdateFeature(const cv::Mat& image, const cv::Rect_<double>& box,
                                     std::vector<TrackDetectionFeat>* candidates) {
  // Detector boxes are not clipped: a region wholly outside the frame has
  // nothing to describe.
  const bool paired = tvk::DescribeCandidates(*reid_, image, box, static_cast<int>(kPersonClass), detections_, true,
                                              "TvkPersonTracker", candidates);
  // Recorded even when pairing failed, because GoodMotStatus needs an entry for the current frame
  // and works from boxes, not features.
  tvk::RecordCandidates(frame_counter_, *candidates, kMaxHistoryFrames, &sample_history_);
  return paired;
}

std::vector<tvk::ProposalScore> TvkPersonTracker::GetProposalScore(
    const cv::Mat& image, const std::vector<TrackDetectionFeat>& candidates) const {
  tvk::ProposalDetail detail;
  const std::vector<tvk::ProposalScore> scores =
      tvk::ScoreProposals(candidates, gallery_, kNeighbours, kPersonDistanceCap, true, &detail);
  // Drawing has no part in the result: the scores are the same with the pictures on or off.
  if (visualize_)
    tvk::ShowScoring(image, candidates, gallery_, detail, kPersonPatchSize, kNeighbours, kGalleryCapacity,
                     save_images_, visualize_dir_, frame_counter_);
  return scores;
}

// Judges the box by appearance first and falls back on the motion replay when no proposal
// qualifies. Returns 1, leaving the box and gallery untouched, when both fail.
int TvkPersonTracker::UpdateStatusFromConfident(const cv::Mat& image) {
  UpdateDetection(image);
  std::vector<TrackDetectionFeat> candidates;
  UpdateFeature(image, target_box_, &candidates);
  const std::vector<tvk::ProposalScore> scores = GetProposalScore(image, candidates);
  int best = tvk::PickProposal(scores, candidates, kPersonQualify, true, 0.0, &BoxUtil::IOU);
  // The replay's index comes from this frame's history entry, so it is checked against the scores
  // before it is used to index the candidates.
  if (best < 0 && (!GoodMotStatus(image, &best) || best < 0 || static_cast<size_t>(best) >= scores.size())) return 1;
  const size_t chosen = static_cast<size_t>(best);
  // A positive score marks a detection. When the tracked box itself was chosen, the algorithm is
  // already following it and needs no restart.
  if (candidates[chosen].detection.score > 0) {
    target_box_ = candidates[chosen].detection.box;
    if (algorithm_->Init(image, target_box_) == 0) {
      algorithm_ready_ = true;
    } else {
      VXA_LOGE("LongtermStaple: failed to init tracker algorithm.\n");
    }
  }
  const float own_score = scores[0].appearance;
  tvk::Learn(image, &candidates, chosen, kPersonGallery, frame_counter_, &gallery_, &sample_history_);
  // The tracked box carries a negative score. It is offered as a further positive sample only when
  // its own appearance score is above 3, twice the 1.5 needed to qualify.
  if (candidates[0].detection.score < 0 && own_score > 3)
    tvk::AddSamples(image, candidates, {0}, true, kPersonGallery, frame_counter_, &gallery_, &sample_history_);
  return 0;
}

int TvkPersonTracker::UpdateStatusFromConfusing(const cv::Mat& image) {
  UpdateDetection(image);
  std::vector<TrackDetectionFeat> candidates;
  UpdateFeature(image, target_box_, &candidates);
  const std::vector<tvk::ProposalScore> scores = GetProposalScore(image, candidates);
  // Unlike the confident check, no overlap function is passed: the box may have drifted off the
  // target, so closeness to it is no evidence.
  int best = tvk::PickProposal(scores, candidates, kPersonQualify, false, 0.0, nullptr);
  if (best < 0 && (!GoodMotStatus(image, &best) || best < 0 || static_cast<size_t>(best) >= scores.size())) return 1;
  const size_t chosen = static_cast<size_t>(best);
  target_box_ = candidates[chosen].detection.box;
  // The state and gallery change only after the algorithm has accepted the box. On failure the
  // state returned is still the uncertain one, and the next check tries again.
  if (algorithm_->Init(image, target_box_) != 0) {
    VXA_LOGE("LongtermStaple: failed to init tracker algorithm.\n");
    return tracking_state_;
  }
  algorithm_ready_ = true;
  tracking_state_ = 0;
  tvk::Learn(image, &candidates, chosen, kPersonGallery, frame_counter_, &gallery_, &sample_history_);
  return 0;
}

// Decides by motion when appearance cannot. It replays recorded boxes through a fresh tracker,
// requires exactly one track that overlaps the target's past and exactly one near its present box,
// and writes to `index` the detection closest to the end of the latter. Any ambiguity returns
// false.
bool TvkPersonTracker::GoodMotStatus(const cv::Mat& image, int* index) {
  // The replay's tracker makes OpenCV talk; only fatal errors are kept, for
  // the rest of the process.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_FATAL);
  if (sample_history_.empty()) return false;
  const int oldest = sample_history_.begin()->first;
  int start = frame_counter_, labelled = 0;
  // Walks back in check intervals, as entries are filed under check frames and frame 0, and stops
  // at the tenth entry with nothing unlabelled. At frame 120 with an interval of 10 and all
  // entries labelled, the replay starts at 30. Other entries do not count towards the ten, and the
  // walk does not pass the oldest entry or frame 0.
  for (int f = frame_counter_;; f -= detect_interval_) {
    start = f;
    const auto entry = sample_history_.find(f);
    if (entry != sample_history_.end() && entry->second.unlabelled == 0 && ++labelled > kPersonReplayLabelled) break;
    if (f - detect_interval_ < 0 || f - detect_interval_ < oldest) break;
  }
  IOUTrackCfg cfg{10, 30, 0, false, false, false, -1, 0.5};
  // Built anew for every call, so no tracks carry over from an earlier replay.
  mot_impl::IouPlusTracker mot(image.cols, image.rows, cfg);
  std::vector<std::pair<int, cv::Rect_<double>>> target_history;
  for (int f = start; f <= frame_counter_; f += detect_interval_) {
    const auto entry = sample_history_.find(f);
    // A check frame may have no entry, for example when Update refused an empty image.
    if (entry == sample_history_.end()) continue;
    std::vector<ObjectDetection> dets;
    for (const TrackDetectionFeat& c : entry->second.candidates) {
      dets.push_back(c.detection);
      // A score of 0 or less marks the target's own box, which gives its path through the replay.
      // It is fed to the tracker along with the detections.
      if (c.detection.score <= 0) target_history.emplace_back(f, c.detection.box);
    }
    mot.Update(dets, f);
  }
  const auto current = sample_history_.find(frame_counter_);
  if (current == sample_history_.end() || current->second.candidates.empty()) return false;
  std::vector<std::shared_ptr<mot_impl::TrackSeqV2>> tracks = mot.GetActiveTracks();
  // Lost tracks take part too, so a track that ended before the current frame can still count as a
  // match.
  for (const auto& t : mot.GetLostTracks()) tracks.push_back(t);
  int overlap_hits = 0, detection_hits = 0;
  // A plain pointer is enough because `tracks` shares ownership of what it points to until the
  // function returns.
  const mot_impl::TrackSeqV2* follow = nullptr;
  for (const auto& t : tracks) {
    // Keeps the smallest distance over all shared frames, starting at 1 for no overlap, so one
    // good frame is enough. Below 0.9 means an overlap above 0.1: 0.25 gives 0.75 and counts, 0.05
    // gives 0.95 and does not.
    float overlap_distance = 1.0f;
    for (const auto& [f, b] : target_history) {
      // The frame is copied into the lambda under its own name because C++17 does not allow a
      // structured binding to be captured directly.
      const auto it = std::find_if(t->boxes_.begin(), t->boxes_.end(),
                                   [f = f](const mot_impl::TimedBox& tb) { return tb.frame == f; });
      if (it != t->boxes_.end())
        overlap_distance = std::min(overlap_distance, static_cast<float>(1.0 - BoxUtil::IOU(it->rect, b)));
    }
    const double detection_distance = t->DistanceToDetection(current->second.candidates[0].detection);
    if (overlap_distance < 0.9f) ++overlap_hits;
    if (detection_distance < 0.9) {
      ++detection_hits;
      follow = t.get();
    }
  }
  // Zero hits leave nothing to follow, and two or more mean that people cannot be told apart by
  // motion.
  if (overlap_hits != 1 || detection_hits != 1 || follow == nullptr || follow->boxes_.empty()) return false;
  const cv::Rect_<double> last = follow->boxes_.back().rect;
  double best = 0;
  const auto& candidates = current->second.candidates;
  for (size_t i = 0; i < candidates.size(); ++i) {
    // The target's own box is passed over, so the answer is a real detection on which the
    // algorithm can be restarted.
    if (candidates[i].detection.score <= 0) continue;
    const double overlap = BoxUtil::IOU(candidates[i].detection.box, last);
    if (overlap > best) {
      best = overlap;
      *index = static_cast<int>(i);
    }
  }
  // The index may already have been written when this returns false, so callers must test the
  // result first, as both status methods do.
  if (best < kPersonPositiveOverlap) return false;
  if (visualize_) VizMOT(image, tracks);
  return true;
}

}  // namespace vxa
