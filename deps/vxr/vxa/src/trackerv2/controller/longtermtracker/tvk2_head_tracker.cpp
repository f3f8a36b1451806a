/*
 * Follows one person through a video and keeps a box for the person and one for the head.
 * SetParameterFromObject has to succeed first, because it opens the models and builds the filters
 * and track pools; Init then seeds the appearance galleries from a given box, and Update runs once
 * per frame. Each frame yields candidate boxes from a detector, or from template or staple
 * matching between detections; candidates are scored by re-identification against positive and
 * negative galleries, and the winner becomes target_box_. track_state_ (0 followed, 1 lost) is set
 * by that step and read by the occlusion, gallery and head steps after it, so their order matters.
 * The head step runs last and works from a head detector guided either by the person box or by
 * keypoints.
 */
#include "trackerv2/controller/longtermtracker/tvk2_head_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "detector/mmdetection/mmdetection_context.h"
#include <map>
#include <opencv2/imgproc.hpp>

#include "detector/object_class.h"
#include "roireid/roireid_config.h"
#include "roireid/roireid_context.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/longtermtracker/box_kalman_filter.h"
#include "trackerv2/controller/longtermtracker/person_sample_steps.h"
#include "trackerv2/controller/longtermtracker/tvk2_head_utils.h"
#include "trackerv2/controller/longtermtracker/tvk2_single_iou_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// The engine table of the configurations: 0 to 3 map onto themselves.
bool Tvk2EngineKnown(int engine) { return engine >= 0 && engine < TrackerConfigFile::kEngineCount; }

// The model's precision choice "low", and the schedule setting the four
// models share.
constexpr int kTvk2LowPrecision = 1;
constexpr int kTvk2ComputeUnits = 2;
constexpr int kTvk2MaxDetections = 30;

// max(value / divisor, floor) in integers.
int Tvk2PerLightFrame(int value, int divisor, int floor) { return std::max(value / divisor, floor); }

}  // namespace

namespace {

// Rounds position and size separately, with halves going to the even number in the default
// rounding mode (2.5 gives 2, 3.5 gives 4). The far edge can therefore differ by one pixel from
// the rounded far edge: x 0.6 and width 0.6 give 1 and 1, so the box ends at 2 although 1.2 rounds
// to 1.
cv::Rect Tvk2RoundedBox(const cv::Rect_<double>& b) {
  return cv::Rect(static_cast<int>(std::nearbyint(b.x)), static_cast<int>(std::nearbyint(b.y)),
                  static_cast<int>(std::nearbyint(b.width)), static_cast<int>(std::nearbyint(b.height)));
}

// Counts detections whose horizontal centre lies less than two target widths from the target's;
// vertical distance plays no part. A target at x 100 with width 50 has its centre at 125, so
// centres strictly between 25 and 225 count. The target's own detection is included, which is why
// callers test for exactly 1 when they want a target without neighbours.
int Tvk2NearCount(const std::vector<ObjectDetection>& dets, const cv::Rect_<double>& target) {
  int n = 0;
  const double tc = target.x + target.width / 2;
  for (const ObjectDetection& d : dets) {
    if (std::fabs(static_cast<float>((d.box.x + d.box.width / 2) - tc)) < 2 * target.width) ++n;
  }
  return n;
}

}  // namespace

// Stores the algorithm but opens no model, so Init refuses until SetParameterFromObject has
// succeeded. The algorithm may be null: each use of it is guarded, and light strategy 3 then
// simply holds the box between detections.
Tvk2HeadTracker::Tvk2HeadTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm)
    : config_(2, true), algorithm_(algorithm) {}

Tvk2HeadTracker::~Tvk2HeadTracker() = default;

// Ignores both strings and changes no setting. The error code it returns tells a caller that the
// configuration has to be handed over as an object instead.
int Tvk2HeadTracker::SetParameter(const std::string&, const std::string&) {
  VXA_LOGW("Tvk2HeadTracker::SetParameter has been deprecated! Please use Tvk2HeadTracker::SetParameterFromObject.");
  return kNoConfigClass;
}

// Keeps shared ownership of the models but does not put them to use: that happens in the next
// SetParameterFromObject, and there only when all four are non-null. With one of them missing, the
// other three are passed over as well and the contexts are built from the configured files.
void Tvk2HeadTracker::SetModels(const std::shared_ptr<Detector>& person, const std::shared_ptr<Detector>& light_person,
                                const std::shared_ptr<Detector>& head, const std::shared_ptr<RoiReID>& reid) {
  given_person_ = person;
  given_light_ = light_person;
  given_head_ = head;
  given_reid_ = reid;
}

// Stops at the first rule that fails and logs that reason alone, so a configuration with two
// mistakes needs two attempts to show both. Being static in effect and called before config_ is
// assigned, it lets a refused configuration leave the previous one in force.
int Tvk2HeadTracker::CheckConfig(const Tvk2HeadTrackerConfig& c) {
  const char* reason = nullptr;
  if (!Tvk2EngineKnown(c.person_det_.engine_) || !Tvk2EngineKnown(c.light_person_det_.engine_) ||
      !Tvk2EngineKnown(c.head_det_.engine_) || !Tvk2EngineKnown(c.person_reid_.engine_)) {
    reason = "an engine outside 0 to 3";
  } else if (kNameToReIDTask.find(c.person_reid_.task_name_) == kNameToReIDTask.end()) {
    reason = "a re-identification task other than \"tiny\" or \"full\"";
  } else if (c.detect_interval_ == 0 || c.light_interval_ == 0) {
    // Both divide the frame count.
    reason = "a detection interval of 0";
  } else if (c.light_max_detections_ < 0) {
    reason = "a negative number of light detections kept";
  } else if (c.space_ratio_decay_ms_ == 0 || c.space_range_grow_ms_ == 0) {
    // Each divides the time since the last tracked frame capped by itself;
    // with 0 that is 0 / 0, which would fail every proposal of the space test.
    reason = "a proposal-space period of 0";
  } else if (!std::isfinite(c.head_filter_noise_) || c.head_filter_noise_ < 0.0f) {
    // A negative measurement noise makes the head filters' gain exceed 1 and
    // their boxes diverge; one that is not finite makes them not a number.
    reason = "a head filter noise that is negative or not finite";
  }
  if (reason == nullptr) return 0;
  VXA_LOGE("Tvk2HeadTracker::Refused configuration: %s.\n", reason);
  return kInvalidConfig;
}

// Builds the settings shared by the three detectors. The overlap threshold is written only when
// nms is true; the head model is configured with false and so keeps whatever its parameters start
// with.
mmdet::MMDetectionConfig Tvk2HeadTracker::DetectionConfig(int task, const std::string& version, float score,
                                                          bool nms) const {
  mmdet::MMDetectionConfig det(static_cast<mmdet::MMDetectionTask>(task), static_cast<mmdet::InputAspectRatio>(0),
                               version);
  det.detection_params.score_threshold = score;
  det.detection_params.max_per_class = kTvk2MaxDetections;
  if (nms) det.detection_params.iou_threshold = det_nms_thresh_;
  det.mnn_params.precision = kTvk2LowPrecision;
  det.coreml_params.compute_units = kTvk2ComputeUnits;
  return det;
}

// Returns 0 on success, kWrongConfigClass for another solution's object, kInvalidConfig for a
// refused value, or the first model's own error code. The work runs in a fixed order: check, copy
// the settings, obtain the models, build filters and pools, adapt the frame limits, and set
// configured_ last.
int Tvk2HeadTracker::SetParameterFromObject(const TrackerConfig& object) {
  // The id operation is not const in the framework; it only reads.
  if (const_cast<TrackerConfig&>(object).GetTrackerSolution() != kSolution) {
    VXA_LOGE("Tvk2HeadTracker::Failed to create internel tracker, invalid traker type.\n");
    return kWrongConfigClass;
  }
  // The cast is unchecked, so it relies on the solution id compared just above; without that test
  // an object of another class would be read as this one.
  const auto& given = static_cast<const Tvk2HeadTrackerConfig&>(object);
  const int check = CheckConfig(given);
  if (check != 0) return check;
  config_ = given;
  // Stays false until the last step. If a model fails to open, the function returns early and Init
  // and Update keep refusing, even when an earlier configuration had worked.
  configured_ = false;

  // Adopted models are checked for being open before the members are assigned, so a closed one
  // leaves the detectors of an earlier configuration in place. The built contexts in the other
  // branch are assigned first and checked afterwards.
  if (given_person_ && given_light_ && given_head_ && given_reid_) {
    for (const auto& [model, what] :
         {std::pair<int, const char*>{given_person_->IsOpen(), "person detector"},
          {given_light_->IsOpen(), "light person detector"},
          {given_reid_->IsOpen(), "re-id context"},
          {given_head_->IsOpen(), "head detector"}}) {
      if (model != 0) {
        VXA_LOGE("Tvk2HeadTracker::Failed to create %s.\n", what);
        return model;
      }
    }
    person_detector_ = given_person_;
    light_person_detector_ = given_light_;
    head_detector_ = given_head_;
    reid_context_ = given_reid_;
  } else {
    // The four models share one runtime and run one after another; the
    // contexts are checked in turn and the first failure ends the set-up
    // with its code, leaving the contexts made so far in place.
    mmdet::MMDetectionConfig person =
        DetectionConfig(config_.person_det_.task_, config_.person_det_.version_, config_.person_det_.score_thresh_, true);
    mmdet::MMDetectionConfig light = DetectionConfig(config_.light_person_det_.task_, config_.light_person_det_.version_,
                                                     config_.light_person_det_.score_thresh_, true);
    mmdet::MMDetectionConfig head = DetectionConfig(5, config_.head_det_.version_, config_.head_det_.score_thresh_, false);
    RoiReIDConfig reid(kNameToReIDTask.at(config_.person_reid_.task_name_), "");
    reid.mnn_params.precision = kTvk2LowPrecision;
    reid.coreml_params.compute_units = kTvk2ComputeUnits;
    // Reaches into the four parameter blocks through pointers, so it has to come after each block
    // is filled in and before the contexts are constructed from them.
    util::RunMultiModelSerially({&person.mnn_params, &light.mnn_params, &head.mnn_params, &reid.mnn_params});
    // Paths are formed by plain concatenation, so the directory needs its trailing separator:
    // "models" and "a.mnn" would give "modelsa.mnn".
    const std::string& dir = config_.model_dir_;
    auto person_ctx = std::make_shared<mmdet::MMDetectionContext>(
        dir + config_.person_det_.model_, person, static_cast<AIEngineType>(config_.person_det_.engine_), false);
    auto light_ctx =
        std::make_shared<mmdet::MMDetectionContext>(dir + config_.light_person_det_.model_, light,
                                                    static_cast<AIEngineType>(config_.light_person_det_.engine_), false);
    auto head_ctx = std::make_shared<mmdet::MMDetectionContext>(
        dir + config_.head_det_.model_, head, static_cast<AIEngineType>(config_.head_det_.engine_), false);
    auto reid_ctx = std::make_shared<RoiReIDContext>(dir + config_.person_reid_.model_, reid,
                                                     static_cast<AIEngineType>(config_.person_reid_.engine_));
    person_detector_ = person_ctx;
    light_person_detector_ = light_ctx;
    head_detector_ = head_ctx;
    reid_context_ = reid_ctx;
    for (const auto& [code, what] : {std::pair<int, const char*>{person_ctx->IsOpen(), "person detector"},
                                     {light_ctx->IsOpen(), "light person detector"},
                                     {reid_ctx->IsOpen(), "re-id context"},
                                     {head_ctx->IsOpen(), "head detector"}}) {
      if (code != 0) {
        VXA_LOGE("Tvk2HeadTracker::Failed to create %s.\n", what);
        return code;
      }
    }
  }

  alt_search_period_ = config_.alt_search_period_ms_;
  // Both filters start with the same measurement noise. head_filter_ smooths the head box itself,
  // while shoulder_filter_ smooths a head-sized box placed on the shoulder midpoint, from which
  // the head can be inferred when it is not detected.
  head_filter_ = std::make_shared<BoxKalmanFilter>(config_.head_filter_noise_);
  shoulder_filter_ = std::make_shared<BoxKalmanFilter>(config_.head_filter_noise_);
  single_iou_tracker_ = std::make_shared<Tvk2SingleIouTracker>(single_iou_thresh_, single_iou_max_miss_);
  head_tracker::Tvk2MultiIouTrackerCfg person_cfg;
  person_cfg.status_iou_threshold = 0.2f;
  person_cfg.status_ioa_threshold = 0.3f;
  person_cfg.occlusion_iou_threshold = 0.1f;
  head_tracker::Tvk2MultiIouTrackerCfg head_cfg;
  head_cfg.status_iou_threshold = 0.05f;
  head_cfg.status_ioa_threshold = 0.05f;
  head_cfg.occlusion_iou_threshold = 1.1920929e-07f;
  // The two pools differ only in the status and occlusion thresholds set above; the person pool
  // asks for clearly more overlap than the head pool. Everything assigned in this loop is common
  // to both.
  for (auto* c : {&person_cfg, &head_cfg}) {
    c->iou_threshold = 0.3f;
    c->prev_det_frames = 3;
    c->start_score_threshold = 0.5f;
    c->kalman_param = 1.0f;
    c->pool_block_size = 16;
    c->lost_threshold = 5.0f;
    c->distance_type = head_tracker::Hiou;
  }
  person_mot_ = std::make_shared<head_tracker::Tvk2MultiIouTracker>(person_cfg);
  head_mot_ = std::make_shared<head_tracker::Tvk2MultiIouTracker>(head_cfg);

  const int strategy = config_.light_strategy_;
  if (strategy != 0) {
    // Frame limits are divided by the light interval with an integer quotient and then held at a
    // floor. With an interval of 5 and a floor of 10, a limit of 47 becomes 9 and is raised to 10,
    // while 100 becomes 20. The floors keep a long interval from shrinking a limit to zero.
    const int j = config_.light_interval_;
    pos_match_max_frames_ = Tvk2PerLightFrame(pos_match_max_frames_, j, 3);
    empty_frames_span_ = Tvk2PerLightFrame(empty_frames_span_, j, 10);
    iou_assoc_max_frames_ = Tvk2PerLightFrame(iou_assoc_max_frames_, j, 3);
    empty_frames_start_ = Tvk2PerLightFrame(empty_frames_start_, j, 3);
    low_score_max_frames_ = Tvk2PerLightFrame(low_score_max_frames_, j, 5);
    max_forced_frames_ = Tvk2PerLightFrame(max_forced_frames_, j, 20);
    switch_confirm_frames_ = Tvk2PerLightFrame(switch_confirm_frames_, j, 3);
    person_track_ids_.SetStep(j);
    min_id_frames_ = 6;
    empty_reid_score_thresh_ = 0.9f;
    // These two strategies pass through frames on which no person detector runs and the person
    // pool is not fed. Association by pool tracks is therefore switched off in this tracker's copy
    // of the settings, which sends detection frames through NormalDetTrackerUpdate too.
    if (strategy == 2 || strategy == 3) {
      config_.use_person_mot_ = false;
      head_det_history_len_ = Tvk2PerLightFrame(kpt_head_history_len_, j, 3);
      kpt_head_history_len_ = Tvk2PerLightFrame(head_det_history_len_, j, 6);
      kpt_miss_max_ = 5;
      kpt_reliable_below_ = 1;
      kpt_unreliable_from_ = 4;
    }
  }
  // Run type 1 lowers the four overlap limits to just above zero, so that any real overlap passes.
  // The other run types demand a fair overlap with the last head and most of the head lying on the
  // person.
  if (config_.run_type_ == 1) {
    head_det_iou_thresh_ = head_det_ioa_thresh_ = kpt_cand_iou_thresh_ = det_cand_iou_thresh_ = 1.1920929e-07f;
  } else {
    head_det_iou_thresh_ = 0.3f;
    head_det_ioa_thresh_ = 0.8f;
    kpt_cand_iou_thresh_ = 0.2f;
    det_cand_iou_thresh_ = 0.2f;
  }
  light_max_detections_ = config_.light_max_detections_;
  configured_ = true;
  return 0;
}

// Starts tracking a new target and returns 0, or 1 when it refuses. The label must be the name of
// the person class. The early checks come before anything is changed, so a call refused there
// leaves the running target as it was.
int Tvk2HeadTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                          std::string label) {
  if (label != kObjectClassIdToNameMapping.at(kPersonClass)) return 1;
  if (image.rows <= 0 || image.cols <= 0) {
    VXA_LOGE("longterm tracker init is failed.\n");
    return 1;
  }
  // Written as negated comparisons so that a size that is not a number is refused as well. A side
  // of exactly 5 pixels is still too small.
  if (!(box.width > 5) || !(box.height > 5)) {
    VXA_LOGE("target bbox is too small.\n");
    return 1;
  }
  // The head detector is missing from this test because CreateHeadBox copes without one: it finds
  // no head and falls back on a box expected from the person's proportions.
  if (!configured_ || !person_detector_ || !light_person_detector_ || !reid_context_ || !single_iou_tracker_ ||
      !person_mot_ || !head_mot_) {
    VXA_LOGE("Tvk2HeadTracker::Init: the tracker has no models.\n");
    return 1;
  }
  VXA_LOGI("TVK2HeadTracker: Initialize TVK2HeadTracker at timestamp %lld with box [%f, %f] from [%f, %f]. \n",
           timestamp, box.width, box.height, box.x, box.y);
  timestamp_ = timestamp;
  frame_count_ = 0;
  is_detect_frame_ = true;
  // Has to be set before UpdateInitSamples, since the detection step filters, counts and sorts
  // detections relative to target_box_ and would otherwise work around the previous target.
  target_box_ = box;
  target_detection_.box = box;
  pos_feats_ = neg_feats_ = conf_feats_ = init_neg_feats_ = cv::Mat();
  pos_crops_.clear();
  neg_crops_.clear();
  conf_crops_.clear();
  init_neg_crops_.clear();
  detections_.clear();
  person_focus_boxes_.clear();
  focus_boxes_.clear();
  occlusion_list_.clear();
  conf_samples_pending_ = never_crowded_ = iou_assoc_allowed_ = true;
  det_chose_strategy_ = kNearestCenter;
  light_det_chose_strategy_ = kClosestArea;
  stable_count_ = unstable_count_ = iou_assoc_frames_ = track_state_ = lost_status_ = 0;
  lost_frames_ = low_score_frames_ = pos_match_frames_ = empty_frames_ = 0;
  last_tracked_ts_ = timestamp;
  // Depends on the galleries having been emptied and on the lost counters being zero, because
  // UpdateDetection reads those counters to choose how many detections to keep and which
  // detector's results come first.
  UpdateInitSamples(image, box);
  if (light_strategy() == 2) TakeTemplate(image);
  if (light_strategy() == 3 && algorithm_) {
    if (algorithm_->Init(image, box) != 0) {
      VXA_LOGE("Tvk2HeadTracker::Init: staple tracker init box failed.\n");
      return 1;
    }
    VXA_LOGI("Tvk2HeadTracker::Init: staple tracker init box successfully.\n");
  }
  near_detection_count_ = 0;
  head_rejected_ = false;
  head_size_history_.clear();
  head_box_history_.clear();
  target_box_history_.clear();
  head_box_ = cv::Rect_<double>();
  head_miss_count_ = head_hit_count_ = head_lost_ = 0;
  head_offset_[0] = head_offset_[1] = 0.0f;
  head_filter_started_ = false;
  head_accept_ts_ = head_history_ts_ = timestamp_;
  // The size histories are empty and head_box_ has no area at this point. A head scoring below
  // accept_score_ is compared with that empty box, gets a ratio of 0 and is rejected; a stronger
  // one skips that comparison. After a rejection head_box_ starts from the expected box.
  CreateHeadBox(image);
  kpt_miss_count_ = 0;
  kpt_reliable_ = true;
  head_det_history_.clear();
  kpt_head_history_.clear();
  scale_history_.clear();
  last_head_boxes_.clear();
  last_person_boxes_.clear();
  head_det_ts_ = timestamp_;
  head_person_offset_[0] = head_person_offset_[1] = head_shoulder_offset_[0] = head_shoulder_offset_[1] = 0.0;
  shoulder_filter_count_ = size_refresh_wait_ = 0;
  single_iou_tracker_->Reset(target_box_);
  sot_match_count_ = 0;
  alt_search_ = false;
  alt_search_period_ = 500;
  alt_search_ts_ = timestamp;
  person_track_ids_.records_.clear();
  head_track_ids_.records_.clear();
  person_mot_->Reset();
  head_mot_->Reset();
  other_track_id_ = bound_head_det_id_ = -1;
  forced_frames_ = switch_count_ = 0;
  scale_jump_ts_ = head_bound_ts_ = timestamp_;
  ClearOtherTrack();
  ClearIoUTrack();
  return 0;
}

// Fills the galleries from the first picture. Proposal 0 is the given box itself, as UpdateFeature
// puts it in front, and it is stored unconditionally; further positives and the negatives come
// from the detections around it.
void Tvk2HeadTracker::UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box) {
  UpdateDetection(image, true);
  const std::vector<TrackDetectionFeat> feats = UpdateFeature(image, box);
  std::vector<int> pos, neg;
  GetCleanSamples(feats, pos, neg, true);
  UpdateSampleList(image, feats, {0}, kPositive);
  UpdateSampleList(image, feats, pos, kPositive);
  UpdateSampleList(image, feats, neg, kNegative);
  // This assignment shares the matrix data with neg_feats_ instead of copying it. That holds up
  // because galleries are not written in place: appending and halving both build a new matrix and
  // rebind the member. Code that edited rows directly would alter both galleries.
  init_neg_feats_ = neg_feats_;
  init_neg_crops_ = neg_crops_;
}

// Returns 0 when the person is followed or a bound head stands in, 3 when the loss is recent, 2
// when it has lasted longer, and 1 when the call is refused. The box argument is merely checked
// for a positive size; tracking continues from target_box_. The frame counter advances even on a
// refused call.
int Tvk2HeadTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  timestamp_ = timestamp;
  ++frame_count_;
  // CheckConfig has excluded intervals of 0, which would divide by zero here. With a detection
  // interval of 10 and a light interval of 3, frame 9 is a light frame, frame 10 a detection frame
  // and frame 30 both, in which case DetTrackerUpdate treats it as a detection frame.
  is_detect_frame_ = frame_count_ % config_.detect_interval_ == 0;
  is_light_frame_ = frame_count_ % config_.light_interval_ == 0;
  if (!(box.width > 0) || !(box.height > 0)) {
    VXA_LOGE("Tvk2HeadTracker::Update: box inout size invalid.\n");
    return 1;
  }
  if (!configured_ || image.empty()) return 1;
  VXA_LOGD("Tracking frame %lld.\n", timestamp);
  DetTrackerUpdate(image);
  // Flips between two ways of searching for a target that has been lost for long: one phase looks
  // around the last position, the other mirrors the light detector's region and prefers detections
  // near the last centre. The flag has no effect while lost_status_ is below 2.
  if (timestamp_ - alt_search_ts_ > alt_search_period_) {
    alt_search_ts_ = timestamp_;
    alt_search_ = !alt_search_;
  }
  OnHeadUpdate(image);
  // Runs after the detection step, so that step has worked with the lost_status_ of the previous
  // frame. The status goes to 1 on loss and to 2 once more than long_lost_ms_ have passed since
  // the last followed frame; one followed frame resets it to 0.
  if (track_state_ == 0) {
    last_tracked_ts_ = timestamp_;
    lost_status_ = 0;
  } else {
    if (track_state_ == 1) last_lost_ts_ = timestamp_;
    lost_status_ = timestamp_ - last_tracked_ts_ > config_.long_lost_ms_ ? 2 : 1;
  }
  if (debug_view_) ShowDebug("person_head_mot", BuildTrackView(image), std::string());
  if (config_.bind_head_track_ && track_state_ == 1 && head_mot_) {
    // The head track bound to the target stands in for the lost person.
    const head_tracker::PersonTrackSequence* head = head_mot_->GetTrack(GetBindHeadTrackId());
    if (head != nullptr && !head->history_.empty()) {
      head_lost_ = 0;
      head_box_ = head->history_.back().box;
      // Moves the expected box onto the head's centre and keeps its size. For a head at x 100 with
      // width 30 the centre is 115, so an expected box 40 wide is placed at x 95.
      expected_head_box_.x = head_box_.x + head_box_.width / 2 - expected_head_box_.width / 2;
      expected_head_box_.y = head_box_.y + head_box_.height / 2 - expected_head_box_.height / 2;
      // Refreshing this time keeps the loss counted as recent after the head track ends, and it
      // also holds back the keypoint miss counter, which OnHeadUpdateWithKpt raises only some time
      // after the last bound frame.
      head_bound_ts_ = timestamp_;
      return 0;
    }
  }
  if (track_state_ == 0) return 0;
  const bool recent = timestamp_ - last_tracked_ts_ <= config_.lost_report_ms_ ||
                      (config_.bind_head_track_ && timestamp_ - head_bound_ts_ <= config_.lost_report_ms_);
  return recent ? 3 : 2;
}

// Chooses the tracking step for this frame and then runs the bookkeeping in an order that matters.
// The occlusion entry comes first, because the confident samples react to never_crowded_ and the
// stability count to TargetIsolated, both of which that entry can change.
int Tvk2HeadTracker::DetTrackerUpdate(const cv::Mat& image) {
  if (is_detect_frame_) {
    track_state_ = TwoCameraDetTrackerUpdate(image);
  } else {
    switch (light_strategy()) {
      case 0: track_state_ = LightNormalTrackerUpdate(image); break;
      case 1: track_state_ = LightPersonIouTrackerUpdate(image); break;
      case 2: track_state_ = LightTemplMatchTrackerUpdate(image); break;
      case 3: track_state_ = LightStapleTrackerUpdate(image); break;
      default: track_state_ = 1; break;
    }
  }
  TrackOcclusionListUpate();
  UpdateConfSampleList();
  // Counts frames on which the target is followed, stands clear of others and has a single
  // detection nearby. GoodIouAssociate trusts overlap alone only after a long enough run of such
  // frames.
  const bool stable = TargetIsolated() && track_state_ == 0 && near_detection_count_ == 1;
  if (stable) {
    ++stable_count_;
    unstable_count_ = 0;
  } else {
    // Tolerates short disturbances: the counter is compared before it is raised, so with a limit
    // of 3 the first three unstable frames keep the stable run and the fourth resets it.
    if (unstable_count_++ >= stable_reset_frames_) stable_count_ = 0;
  }
  // Keeps the counter bounded without losing the verdict drawn from it. With a span of 50, a count
  // of 101 drops to 51, which is still above the span.
  if (stable_count_ > 2 * stable_span_) stable_count_ -= stable_span_;
  // The template is renewed only on frames that ran a person detector. Renewing it from a box that
  // template matching itself produced would let small errors add up from frame to frame.
  if (light_strategy() == 2 && track_state_ == 0 && (is_detect_frame_ || is_light_frame_)) TakeTemplate(image);
  InitStaple(image);
  return track_state_;
}

// The pool is fed before MotDetTrackerUpdate inserts the previous target at the front of the list.
// That is why a track's detection index d later names proposal d + 1; swapping the two steps would
// shift every track to a neighbour.
int Tvk2HeadTracker::TwoCameraDetTrackerUpdate(const cv::Mat& image) {
  std::vector<ObjectDetection> dets = UpdateDetection(image, false);
  if (config_.use_person_mot_) {
    person_mot_->Update(dets, frame_count_);
    return MotDetTrackerUpdate(image, dets, is_detect_frame_);
  }
  return NormalDetTrackerUpdate(image, dets, is_detect_frame_);
}

// Runs the light detector and the full association on each frame it is called for; the light
// interval merely decides whether the galleries may learn from the result.
int Tvk2HeadTracker::LightNormalTrackerUpdate(const cv::Mat& image) {
  std::vector<ObjectDetection> dets = UpdateLightDetection(image, true);
  if (config_.use_person_mot_) {
    person_mot_->Update(dets, frame_count_);
    return MotDetTrackerUpdate(image, dets, is_light_frame_);
  }
  return NormalDetTrackerUpdate(image, dets, is_light_frame_);
}

// Feeds the person pool on every call so that its tracks have no gaps, but computes
// re-identification features only on light frames. In between, the detection overlapping the
// target most takes over if it exceeds the threshold. A lost target is not searched for there: the
// state stays as it was until a light or detection frame.
int Tvk2HeadTracker::LightPersonIouTrackerUpdate(const cv::Mat& image) {
  std::vector<ObjectDetection> dets = UpdateLightDetection(image, true);
  if (config_.use_person_mot_) person_mot_->Update(dets, frame_count_);
  if (is_light_frame_) {
    return config_.use_person_mot_ ? MotDetTrackerUpdate(image, dets, true) : NormalDetTrackerUpdate(image, dets, true);
  }
  if (track_state_ == 0) {
    double best = -1.0;
    const ObjectDetection* chosen = nullptr;
    for (const ObjectDetection& d : dets) {
      const double iou = BoxUtil::IOU(d.box, target_box_);
      if (iou > best) {
        best = iou;
        chosen = &d;
      }
    }
    if (chosen != nullptr && best > light_iou_update_thresh_) {
      target_detection_ = *chosen;
      target_box_ = chosen->box;
    }
  }
  return track_state_;
}

// Between light frames the box is moved by template matching and no detector runs. The state is
// returned unchanged, so a poor match can neither lose the target nor recover it.
int Tvk2HeadTracker::LightTemplMatchTrackerUpdate(const cv::Mat& image) {
  if (is_light_frame_) {
    std::vector<ObjectDetection> dets = UpdateLightDetection(image, true);
    return NormalDetTrackerUpdate(image, dets, true);
  }
  detections_.clear();
  TrackByTemplMatch(image, target_box_);
  // The followed box stands as the single detection, with a score of -1 to mark that no detector
  // produced it. The occlusion step then sees the target overlapping itself and nobody else.
  ObjectDetection own;
  own.box = target_box_;
  own.score = -1.0f;
  detections_.push_back(own);
  return track_state_;
}

// Has the same shape as the template variant, with the external algorithm moving the box. While
// the target is lost TrackByStaple returns at once, so recovery waits for a light or detection
// frame.
int Tvk2HeadTracker::LightStapleTrackerUpdate(const cv::Mat& image) {
  if (is_light_frame_) {
    std::vector<ObjectDetection> dets = UpdateLightDetection(image, true);
    return NormalDetTrackerUpdate(image, dets, true);
  }
  detections_.clear();
  TrackByStaple(image, target_box_);
  ObjectDetection own;
  own.box = target_box_;
  own.score = -1.0f;
  detections_.push_back(own);
  return track_state_;
}

// Cuts a region, resizes it to the given size and converts it to normalised grey values. The
// region is clipped first, so one that sticks out of the picture is stretched to the full size.
// take_stats stores mean and spread, which later search patches reuse so that both sides share one
// scale: with mean 100 and spread 20, grey 140 becomes 2.
void Tvk2HeadTracker::GetRoiMatchImg(const cv::Mat& image, const cv::Rect& roi, const cv::Size& size, cv::Mat& out,
                                     bool take_stats) {
  const cv::Rect r = roi & cv::Rect(0, 0, image.cols, image.rows);
  if (r.area() <= 0 || size.width <= 0 || size.height <= 0) {
    out = cv::Mat();
    return;
  }
  cv::Mat patch, grey;
  cv::resize(image(r), patch, size, 0, 0, cv::INTER_LINEAR);
  if (patch.channels() == 3) {
    cv::cvtColor(patch, grey, cv::COLOR_BGR2GRAY);
  } else if (patch.channels() == 4) {
    cv::cvtColor(patch, grey, cv::COLOR_BGRA2GRAY);
  } else {
    grey = patch;
  }
  grey.convertTo(grey, CV_32F);
  if (take_stats) cv::meanStdDev(grey, templ_mean_, templ_stddev_);
  if (templ_mean_.empty()) {
    out = grey;
    return;
  }
  // A uniform template (a covered lens) has no spread: its values are then
  // not numbers, no response passes the match threshold and the box stays.
  out = (grey - templ_mean_.at<double>(0)) / templ_stddev_.at<double>(0);
}

// Records the template together with the number of picture pixels per template pixel: a target 96
// wide and a template 32 wide give a scale of 3. TrackByTemplMatch shrinks its search area by the
// same factors, so both are compared at one size.
void Tvk2HeadTracker::TakeTemplate(const cv::Mat& image) {
  GetRoiMatchImg(image, Tvk2RoundedBox(target_box_), templ_size_, templ_, true);
  templ_scale_[0] = target_box_.width / templ_size_.width;
  templ_scale_[1] = target_box_.height / templ_size_.height;
}

// Keeps the external algorithm in step with boxes that came from a detector. A confident detection
// restarts it at target_box_; a weak one just runs it on this frame and drops the box it proposes,
// so that a doubtful box does not become its new starting point.
void Tvk2HeadTracker::InitStaple(const cv::Mat& image) {
  if (light_strategy() != 3 || track_state_ != 0 || !(is_detect_frame_ || is_light_frame_) || !algorithm_) return;
  if (target_detection_.score < det_score_thresh_) {
    cv::Rect_<double> ignored;
    float score = 0.0f;
    algorithm_->Update(image, target_box_, ignored, score);
    return;
  }
  if (algorithm_->Init(image, target_box_) != 0) VXA_LOGW("Tvk2HeadTracker::UpdateStapleInit: init tracker failed.\n");
}

int Tvk2HeadTracker::TrackByStaple(const cv::Mat& image, cv::Rect_<double>& box) {
  if (track_state_ != 0 || !algorithm_) return track_state_;
  cv::Rect_<double> moved;
  float score = 0.0f;
  int r = algorithm_->Update(image, box, moved, score);
  // A jump away from the old box is taken as a failure: the algorithm is restarted at the old
  // position and the box stays where it was. The restart's result replaces the first one, so an
  // error from either call that remains in r leaves the target untouched.
  if (static_cast<float>(BoxUtil::IOU(moved, box)) < templ_iou_thresh_) {
    r = algorithm_->Init(image, box);
    moved = box;
  }
  if (r != 0) {
    VXA_LOGE("Tvk2HeadTracker::TrackByStaple: error happend in staple tracker.\n");
    return track_state_;
  }
  box = moved;
  target_detection_ = ObjectDetection();
  target_detection_.box = moved;
  target_detection_.score = -1.0f;
  return track_state_;
}

int Tvk2HeadTracker::TrackByTemplMatch(const cv::Mat& image, cv::Rect_<double>& box) {
  if (track_state_ != 0 || templ_.empty()) return track_state_;
  const float w = static_cast<float>(target_box_.width), h = static_cast<float>(target_box_.height);
  // The search area is a square with the area of the padded box. For a box of 40 by 120 the
  // padding p is 40, the padded size 120 by 200, and with a search scale of 1 the side is the root
  // of 24000, about 155 pixels.
  const float p = (w + h) / 4;
  const float side = std::sqrt((w + 2 * p) * (h + 2 * p) * templ_search_scale_);
  const float cx = static_cast<float>(target_box_.x + target_box_.width / 2),
              cy = static_cast<float>(target_box_.y + target_box_.height / 2);
  const cv::Point a(static_cast<int>(std::lround(cx - side / 2)), static_cast<int>(std::lround(cy - side / 2)));
  const cv::Point b(static_cast<int>(std::lround(cx + side / 2)), static_cast<int>(std::lround(cy + side / 2)));
  cv::Rect square = cv::Rect(a, b) & cv::Rect(0, 0, image.cols, image.rows);
  // Besides an empty search area this excludes scales that are zero or not a number, since both
  // are divisors in the next step.
  if (square.width < 1 || square.height < 1 || !(templ_scale_[0] > 0) || !(templ_scale_[1] > 0)) return track_state_;
  const cv::Size patch_size(static_cast<int>(square.width / templ_scale_[0]),
                            static_cast<int>(square.height / templ_scale_[1]));
  // Template matching needs a picture at least as large as the template in both directions. Near
  // the border the clipped square can fall short of that, and the box is then held for this frame.
  if (patch_size.width < templ_.cols || patch_size.height < templ_.rows) return track_state_;
  cv::Mat patch, response;
  GetRoiMatchImg(image, square, patch_size, patch, false);
  if (patch.empty()) return track_state_;
  cv::matchTemplate(patch, templ_, response, cv::TM_CCORR_NORMED);
  // Stretches the responses of this frame to the range 0 to 1, so the threshold below is relative
  // to the best response present, not an absolute quality. A poor frame still has a peak near 1,
  // which is why the overlap tests after it have to reject false matches.
  cv::normalize(response, response, 0.0, 1.0, cv::NORM_MINMAX);
  const double sx = templ_scale_[0], sy = templ_scale_[1];
  cv::Rect_<double> best_iou_box, best_v_box;
  double best_iou = -1.0, best_v = -1.0;
  for (int i = 0; i < response.rows; ++i) {
    for (int j = 0; j < response.cols; ++j) {
      const float v = response.at<float>(i, j);
      if (!(v > templ_match_thresh_)) continue;
      // Maps a response position back to the picture. Column 10 with a scale of 3 in a square
      // starting at x 50 gives x 80, and the box gets the template's size multiplied by the same
      // scale.
      const cv::Rect_<double> cand(std::round(j * sx + square.x), std::round(i * sy + square.y),
                                   std::round(templ_.cols * sx), std::round(templ_.rows * sy));
      const double iou = BoxUtil::IOU(cand, target_box_);
      if (iou > templ_iou_thresh_ && iou > best_iou) {
        best_iou = iou;
        best_iou_box = cand;
      }
      if (v > best_v) {
        best_v = v;
        best_v_box = cand;
      }
    }
  }
  if (debug_view_) {
    cv::Mat vis = image.clone();
    cv::rectangle(vis, cv::Rect(target_box_), cv::Scalar(0, 255, 0), 2, cv::LINE_AA);
    if (best_v >= 0) cv::rectangle(vis, cv::Rect(best_v_box), cv::Scalar(0, 0, 255), 2, cv::LINE_AA);
    if (best_iou >= 0) cv::rectangle(vis, cv::Rect(best_iou_box), cv::Scalar(255, 0, 0), 2, cv::LINE_AA);
    ShowDebug("search", patch, std::string());
    ShowDebug("tmpl", templ_, std::string());
    ShowDebug("result", response, std::string());
    ShowDebug("templ match vis", vis, std::string());
  }
  // The strongest response wins if it also overlaps the current box well enough. Otherwise the
  // candidate with the largest overlap among the strong ones is used, which favours staying close
  // over a better match further away. When neither clears the overlap limit, the box is left
  // unchanged.
  cv::Rect_<double> chosen;
  double chosen_iou = 0.0;
  const double v_iou = best_v >= 0 ? BoxUtil::IOU(best_v_box, target_box_) : 0.0;
  if (best_v >= 0 && static_cast<float>(v_iou) > templ_best_iou_thresh_) {
    chosen = best_v_box;
    chosen_iou = v_iou;
  } else if (best_iou >= 0) {
    chosen = best_iou_box;
    chosen_iou = best_iou;
  }
  if (chosen_iou > templ_iou_thresh_) {
    box = chosen;
    target_detection_ = ObjectDetection();
    target_detection_.box = chosen;
    target_detection_.score = -1.0f;
  }
  return track_state_;
}

// ---- Detections and proposals of a frame ----


std::vector<ObjectDetection> Tvk2HeadTracker::UpdateDetection(const cv::Mat& image, bool init) {
  // Sets how many detections survive: one limit for the first picture, another while the target
  // has been lost for long, and the usual one otherwise.
  const int k = init ? init_sample_limit_ : (lost_status_ == 2 ? lost_det_keep_ : det_keep_);
  // While the last position is still meaningful, surplus detections are ranked by distance to it.
  // After a long loss the position says little and similarity in area takes over, except in the
  // alternate search phases, which return to distance.
  det_chose_strategy_ = (lost_status_ < 2 || alt_search_) ? kNearestCenter : kClosestArea;
  std::vector<ObjectDetection> raw;
  if (person_detector_) person_detector_->Detect(image, raw, true);
  person_focus_boxes_.clear();
  for (const ObjectDetection& d : raw) {
    // Collected from the raw results, before the score filter, so even a weak detection on the
    // target widens the region the light detector examines.
    if (BoxUtil::IOA(d.box, target_box_) > focus_ioa_thresh_) person_focus_boxes_.push_back(d.box);
  }
  detections_.clear();
  for (const ObjectDetection& d : raw) {
    if (person_steps::KeepPersonDetection(d, target_box_, det_score_thresh_, det_target_ioa_thresh_, det_keep_score_))
      detections_.push_back(d);
  }
  // Counted before the list is trimmed, as trimming could hide neighbours. When the light detector
  // runs further down, UpdateLightDetection replaces this number with its own count.
  near_detection_count_ = Tvk2NearCount(detections_, target_box_);
  NormalUpdateDetection(detections_, det_chose_strategy_, k);
  if (light_person_detector_) {
    // The order of the two sources decides who survives the cut to k at the end. Soon after the
    // target was seen, the light detector's results go first and the full-picture ones are added
    // if distinct. After a longer loss the full picture leads, and the light detector is asked
    // only when there is room left.
    if (lost_frames_ < low_score_max_frames_) {
      std::vector<ObjectDetection> merged = UpdateLightDetection(image, false);
      AppendDistinctDetections(merged, detections_.cbegin(), detections_.cend());
      detections_ = merged;
    } else if (static_cast<int>(detections_.size()) < k) {
      const std::vector<ObjectDetection> light = UpdateLightDetection(image, false);
      AppendDistinctDetections(detections_, light.cbegin(), light.cend());
    }
  }
  if (static_cast<int>(detections_.size()) > k) detections_.resize(static_cast<size_t>(k));
  return detections_;
}

// Builds the proposal list: entry 0 is the given box and entry i + 1 is detections_[i]. With an
// empty box entry 0 is missing, which callers notice by comparing list sizes. If re-identification
// fails, the proposals come back without features, so the pairing by index still holds.
std::vector<TrackDetectionFeat> Tvk2HeadTracker::UpdateFeature(const cv::Mat& image, const cv::Rect_<double>& box) {
  std::vector<TrackDetectionFeat> proposals;
  if (box.width > 0 && box.height > 0) proposals.emplace_back(box, kPersonClass, -1);
  for (const ObjectDetection& d : detections_) {
    TrackDetectionFeat p;
    p.detection = d;
    proposals.push_back(p);
  }
  if (proposals.empty() || !reid_context_) return proposals;
  std::vector<cv::Rect> rois;
  rois.reserve(proposals.size());
  for (const TrackDetectionFeat& p : proposals) rois.push_back(Tvk2RoundedBox(p.detection.box));
  cv::Mat rows;
  const int r = reid_context_->GetRoiFeature(image, rois, &rows);
  if (r != 0) {
    VXA_LOGW("Tvk2HeadTracker: re-identification failed with %d.\n", r);
    return proposals;
  }
  std::vector<cv::Mat> unit = UnitFeatureRows(rows, proposals.size());
  for (size_t i = 0; i < proposals.size(); ++i) proposals[i].feature = unit[i];
  return proposals;
}

// Differs between start and tracking in the overlap limit for negatives; the init flag is also
// handed on to the selection itself.
void Tvk2HeadTracker::GetCleanSamples(const std::vector<TrackDetectionFeat>& proposals, std::vector<int>& pos,
                                      std::vector<int>& neg, bool init) const {
  person_steps::SelectCleanSamples(proposals, pos_iou_thresh_, bg_iou_thresh_,
                                   init ? init_neg_ioa_thresh_ : neg_ioa_thresh_, pos_iou_sum_thresh_, init, pos, neg);
}

// Returns a reference so that callers append to the member itself. GalleryCrops and
// GalleryCapacity follow the same cases, and the three have to be extended together when a sample
// type is added.
cv::Mat& Tvk2HeadTracker::GalleryFeats(SampleType type) {
  switch (type) {
    case kNegative: return neg_feats_;
    case kInitNegative: return init_neg_feats_;
    case kIouPositive: return iou_pos_feats_;
    case kIouNegative: return iou_neg_feats_;
    case kOtherPositive: return other_pos_feats_;
    case kOtherNegative: return other_neg_feats_;
    case kPositive: break;
  }
  return pos_feats_;
}

std::vector<cv::Mat>& Tvk2HeadTracker::GalleryCrops(SampleType type) {
  switch (type) {
    case kNegative: return neg_crops_;
    case kInitNegative: return init_neg_crops_;
    case kIouPositive: return iou_pos_crops_;
    case kIouNegative: return iou_neg_crops_;
    case kOtherPositive: return other_pos_crops_;
    case kOtherNegative: return other_neg_crops_;
    case kPositive: break;
  }
  return pos_crops_;
}

int Tvk2HeadTracker::GalleryCapacity(SampleType type) const {
  switch (type) {
    case kNegative: return pos_sample_capacity_ * neg_capacity_factor_;
    case kInitNegative: return init_sample_limit_;
    case kIouPositive:
    case kIouNegative: return iou_sample_capacity_;
    case kOtherPositive:
    case kOtherNegative: return other_sample_capacity_;
    case kPositive: break;
  }
  return pos_sample_capacity_;
}

// Adds the chosen proposals to one gallery. Indices outside the list are skipped, and so are
// proposals without a feature, so the call may add fewer rows than it was given indices, or none.
void Tvk2HeadTracker::UpdateSampleList(const cv::Mat& image, const std::vector<TrackDetectionFeat>& proposals,
                                       const std::vector<int>& indices, SampleType type) {
  if (proposals.empty() || indices.empty()) return;
  cv::Mat rows;
  std::vector<cv::Rect_<double>> boxes;
  for (int i : indices) {
    if (i < 0 || static_cast<size_t>(i) >= proposals.size()) continue;
    const TrackDetectionFeat& p = proposals[static_cast<size_t>(i)];
    boxes.push_back(p.detection.box);
    // A gallery holds rows of one length: a row of another model is not mixed in.
    cv::Mat& gallery = GalleryFeats(type);
    if (!p.feature.empty() && (gallery.empty() || p.feature.cols == gallery.cols)) MatConcactV(rows, p.feature.clone());
  }
  cv::Mat& feats = GalleryFeats(type);
  std::vector<cv::Mat>& crops = GalleryCrops(type);
  // Makes room before the new rows are added and does not count them. With a capacity of 100, 99
  // rows are halved to 50 first, whereas 98 rows plus 5 new ones give 103, which the next call
  // brings down to 52.
  if (feats.rows + 1 >= GalleryCapacity(type)) HalveGallery(feats, crops);
  if (debug_view_) {
    const cv::Rect whole(0, 0, image.cols, image.rows);
    for (const cv::Rect_<double>& b : boxes) {
      // One crop per noted box, so that halving keeps each crop beside the
      // sample it came from: a box with nothing of the frame under it gets a
      // grey crop.
      const cv::Rect r = Tvk2RoundedBox(b) & whole;
      cv::Mat crop;
      if (r.area() > 0) {
        cv::resize(image(r), crop, crop_size_, 0, 0, cv::INTER_LINEAR);
      } else {
        crop = cv::Mat(crop_size_, image.empty() ? CV_8UC3 : image.type(), cv::Scalar::all(128));
      }
      crops.push_back(crop);
    }
  }
  MatConcactV(feats, rows);
}

// Takes one snapshot of the positive gallery per target, at the first loss or the first crowded
// frame, so these rows date from before the target could be mistaken for a neighbour. The flag is
// cleared even when there was nothing to copy.
void Tvk2HeadTracker::UpdateConfSampleList() {
  if (!conf_samples_pending_) return;
  const bool due = track_state_ == 1 || (track_state_ == 0 && !never_crowded_);
  if (!due) return;
  const int n = pos_feats_.rows;
  if (n > 0) {
    // Spreads the picks over the whole gallery. With 20 rows and a wish for 8 the step is 20 / 8 =
    // 2, which takes rows 0, 2, up to 18, so ten rows: the number is a guide, not a limit. Holding
    // the divisor at 1 or more avoids a division by zero.
    const int step = n / std::min(n, std::max(conf_top_k_, 1));
    for (int r = 0; r < n; r += step) {
      MatConcactV(conf_feats_, pos_feats_.row(r).clone());
      if (debug_view_ && static_cast<size_t>(r) < pos_crops_.size()) conf_crops_.push_back(pos_crops_[static_cast<size_t>(r)]);
    }
  }
  conf_samples_pending_ = false;
}

// Forgets the rival track: its samples, its id and the count of frames that spoke for it. Clearing
// the count also lifts the waiting period in MotDetTrackerUpdate, so calling this there can let a
// box be accepted in the same frame.
void Tvk2HeadTracker::ClearOtherTrack() {
  other_pos_feats_ = cv::Mat();
  other_neg_feats_ = cv::Mat();
  other_pos_crops_.clear();
  other_neg_crops_.clear();
  other_track_id_ = -1;
  switch_count_ = 0;
}

// Drops the samples gathered while the target was followed by its track alone, without support
// from re-identification.
void Tvk2HeadTracker::ClearIoUTrack() {
  iou_pos_feats_ = cv::Mat();
  iou_neg_feats_ = cv::Mat();
  iou_pos_crops_.clear();
  iou_neg_crops_.clear();
}

// ---- Scoring ----

void Tvk2HeadTracker::GetProposalScore(const cv::Mat& image, const std::vector<TrackDetectionFeat>& proposals,
                                       std::vector<ProposalScore>& scores) const {
  std::vector<cv::Rect2d> debug_boxes;
  std::vector<std::vector<std::pair<float, int>>> debug_pos, debug_neg;
  std::vector<std::vector<float>> debug_sums(2);
  // Only proposals with a feature take part; their rows are paired back
  // to their proposals by index.
  cv::Mat q;
  std::vector<size_t> owner;
  for (size_t i = 0; i < proposals.size(); ++i) {
    const cv::Mat& f = proposals[i].feature;
    if (f.empty() || (!q.empty() && f.cols != q.cols)) continue;
    MatConcactV(q, f);
    owner.push_back(i);
  }
  // The confident and initial rows come first and the growing galleries after them. The debug view
  // lines up its crops in the same order, since the neighbour lists refer to rows of these joined
  // matrices. The clones keep the joining away from the members.
  cv::Mat p = conf_feats_.clone(), n = init_neg_feats_.clone();
  MatConcactV(p, pos_feats_);
  MatConcactV(n, neg_feats_);
  cv::Mat dp, dn, d0;
  // A gallery whose rows have another length than the query is left out. Its distance matrix stays
  // empty, the neighbour lists come out empty and the matching score becomes 0.
  if (!q.empty() && (p.empty() || p.cols == q.cols)) FeatureDistance(q, p, dp);
  if (!q.empty() && (n.empty() || n.cols == q.cols)) FeatureDistance(q, n, dn);
  if (!q.empty() && (conf_feats_.empty() || conf_feats_.cols == q.cols)) FeatureDistance(q, conf_feats_, d0);

  auto nearest = [](const cv::Mat& d, int row, size_t k) {
    std::vector<std::pair<float, int>> list;
    if (d.empty()) return list;
    list = SortRow(d.row(row));
    if (list.size() > k) list.resize(k);
    return list;
  };
  // One entry per proposal, also for those without a feature, which keep the default score. This
  // keeps scores and proposals paired by index for all callers.
  std::vector<ProposalScore> out(proposals.size());
  for (size_t r = 0; r < owner.size(); ++r) {
    const int row = static_cast<int>(r);
    const auto lp = nearest(dp, row, reid_top_k_), ln = nearest(dn, row, reid_top_k_),
               l0 = nearest(d0, row, static_cast<size_t>(std::max(conf_top_k_, 0)));
    auto conf_sum = [](const std::vector<std::pair<float, int>>& l) {
      float c = 0.0f;
      for (const auto& e : l) c += SimilarityToConf(e.first);
      return c;
    };
    // Gives the smallest distance, limited to cap, and the plain mean. An empty list yields cap
    // and 1, meaning no similarity.
    auto near_mean = [](const std::vector<std::pair<float, int>>& l, float cap, float& nearest_d, float& mean) {
      nearest_d = cap;
      mean = 1.0f;
      if (l.empty()) return;
      float sum = 0.0f;
      for (const auto& e : l) {
        nearest_d = std::min(nearest_d, e.first);
        sum += e.first;
      }
      mean = sum / static_cast<float>(l.size());
    };
    float np = 0, ap = 0, nn = 0, an = 0, n0 = 0, a0 = 0, mp = 0, mn = 0, unused = 0;
    near_mean(lp, 1.0f, np, ap);
    near_mean(ln, 1.0f, nn, an);
    near_mean(l0, 1.0f, n0, a0);
    near_mean(lp, reid_dist_cap_, mp, unused);
    near_mean(ln, reid_dist_cap_, mn, unused);
    ProposalScore s;
    // Positive distances of 0.1, 0.2 and 0.3 have a nearest of 0.1 and a mean of 0.2, which gives
    // 1 - 0.5 * 0.3 = 0.85. Negatives at 0.5 and 0.7 give 1 - 0.5 * 1.1 = 0.45. An empty gallery
    // scores 0 on its side.
    s.pos_score = lp.empty() ? 0.0f : static_cast<float>(1.0 - 0.5 * static_cast<double>(np + ap));
    s.neg_score = ln.empty() ? 0.0f : static_cast<float>(1.0 - 0.5 * static_cast<double>(nn + an));
    s.conf_diff = conf_sum(lp) - conf_sum(ln);
    // A proposal identical to every positive and confident sample has a
    // weight of 0: its ratio is infinite, or not a number when it is also
    // identical to a negative sample.
    const float w = static_cast<float>(0.005 * a0 + (0.985 * mp + 0.01 * ap));
    // Sets the nearest negative against a weight dominated by the nearest positive. With the
    // distances 0.1, 0.2 and 0.3, a confident mean of 0.2, a negative at 0.5 and a cap of at least
    // 0.5, the weight is 0.001 + 0.0985 + 0.002 = 0.1015 and the ratio about 4.9.
    s.dist_ratio = mn / w;
    out[owner[r]] = s;
    if (debug_view_) {
      debug_boxes.push_back(proposals[owner[r]].detection.box);
      debug_pos.push_back(lp);
      debug_neg.push_back(ln);
      debug_sums[0].push_back(conf_sum(lp));
      debug_sums[1].push_back(conf_sum(ln));
    }
  }
  if (debug_view_) {
    std::string query_path, sample_path;
    if (debug_save_) {
      char name[512];
      std::snprintf(name, sizeof(name), "%s/%04d_query.png", debug_dir_.c_str(), frame_count_);
      query_path = name;
      std::snprintf(name, sizeof(name), "%s/%04d_sample.png", debug_dir_.c_str(), frame_count_);
      sample_path = name;
    }
    std::vector<cv::Mat> positives = conf_crops_, negatives = init_neg_crops_;
    positives.insert(positives.end(), pos_crops_.begin(), pos_crops_.end());
    negatives.insert(negatives.end(), neg_crops_.begin(), neg_crops_.end());
    ShowDebug("visualization of pos vs neg queries",
              BuildPosNegQuery(image, debug_boxes, positives, negatives, debug_pos, debug_neg, debug_sums), query_path);
    ShowDebug("samples", BuildGallery(positives, negatives), sample_path);
  }
  // Appends instead of replacing, so callers have to pass an empty vector for the indices to
  // match.
  scores.insert(scores.end(), out.begin(), out.end());
}

// Tells whether a person could have got from the reference to the candidate in the time since the
// last followed frame, judged by distance and height. The bounds loosen as that time grows. The
// test is waived when switched off and for a while after a scale jump.
bool Tvk2HeadTracker::CheckProposalSpace(const cv::Size& image_size, const ObjectDetection& candidate,
                                         const ObjectDetection& reference) {
  if (!config_.check_proposal_space_) return true;
  if (timestamp_ - scale_jump_ts_ < config_.scale_jump_hold_ms_) return true;
  const int dt = static_cast<int>(timestamp_ - last_tracked_ts_);
  const float iou = static_cast<float>(BoxUtil::IOU(reference.box, candidate.box));
  // Distance is tested only for boxes that do not overlap. In a picture of 1920 by 1080 the
  // diagonal is about 2203; a reference 100 wide starts with 300 pixels, and halfway through the
  // growth period the allowance is 300 + 1903 / 2, about 1251. After the full period it equals the
  // diagonal.
  if (!(iou >= 1.1920929e-07f)) {
    const float diag = static_cast<float>(std::sqrt(static_cast<double>(image_size.width) * image_size.width +
                                                    static_cast<double>(image_size.height) * image_size.height));
    const float base = static_cast<float>(3.0 * reference.box.width);
    if (diag > base) {
      const double dx = (reference.box.x + reference.box.width / 2) - (candidate.box.x + candidate.box.width / 2);
      const double dy = (reference.box.y + reference.box.height / 2) - (candidate.box.y + candidate.box.height / 2);
      const float dist = static_cast<float>(std::sqrt(dx * dx + dy * dy));
      const float grow = static_cast<float>(config_.space_range_grow_ms_);
      const float allowed =
          static_cast<float>(std::min(config_.space_range_grow_ms_, dt)) * std::max(0.0f, diag - base) / grow + base;
      if (dist > allowed) return false;
    }
  }
  // The required height ratio falls in a straight line from 0.6 to 0. With a decay of 3000 ms it
  // is 0.6 at once, 0.3 after 1500 ms and 0 from 3000 ms on, when height no longer excludes a
  // candidate.
  const double decay = config_.space_ratio_decay_ms_;
  const float floor = static_cast<float>(0.6f - std::min(decay, static_cast<double>(dt)) * 0.6f / decay);
  // A box of no height has the ratio 0 (the quotient the other way is
  // infinite), which only the fully decayed floor admits; two of no height
  // compare as not a number and never pass.
  const float ratio = static_cast<float>(
      std::min(reference.box.height / candidate.box.height, candidate.box.height / reference.box.height));
  return floor <= ratio;
}

bool Tvk2HeadTracker::CheckFromConfusingReID(const TrackDetectionFeat& proposal) const {
  return MatchesPositiveGallery(proposal.feature, pos_feats_, confusing_reid_top_k_, config_.confusing_reid_dist_,
                                config_.confusing_reid_ratio_);
}

bool Tvk2HeadTracker::CheckIoUFeats() const {
  return IoUFeatsLookLikeTarget(iou_pos_feats_, pos_feats_, reid_top_k_, iou_feats_count_);
}

// ---- Detection choice ----

void Tvk2HeadTracker::NormalUpdateDetection(std::vector<ObjectDetection>& detections, const DetChoseStategy& strategy,
                                            int count) const {
  // Trims the list only when it is longer than count. Detections that overlap the target and have
  // a similar area are all kept, even beyond count; the remaining places go to the best of the
  // rest. Callers that need a hard limit cut the list afterwards.
  if (static_cast<int>(detections.size()) <= count) return;
  const double target_area = target_box_.width * target_box_.height;
  std::vector<ObjectDetection> kept, rest;
  for (const ObjectDetection& d : detections) {
    const float r = static_cast<float>(d.box.width * d.box.height / target_area);
    // Expresses the area difference as a factor of at least 1 in either direction. Against a
    // target of 5000, an area of 900 gives 5.6 and counts as near, 800 gives 6.25 and does not.
    // Two empty areas divide to not a number, which fails the comparison below.
    const float ratio = std::isnan(r) ? 1.0f / r : std::max(r, 1.0f / r);
    const bool near = static_cast<double>(static_cast<float>(BoxUtil::IOU(d.box, target_box_))) > 0.1 && ratio < 6.0f;
    (near ? kept : rest).push_back(d);
  }
  const double tx = target_box_.x + target_box_.width * 0.5, ty = target_box_.y + target_box_.height * 0.5;
  // Smaller keys are better. The largest area is therefore negated, and the distance is left
  // squared since only the order matters.
  auto key = [&](const ObjectDetection& d) -> double {
    const double area = d.box.width * d.box.height;
    if (strategy == kLargestArea) return -area;
    if (strategy == kClosestArea) return std::fabs(area - target_area);
    const double cx = d.box.x + d.box.width * 0.5, cy = d.box.y + d.box.height * 0.5;
    return static_cast<float>((cx - tx) * (cx - tx) + (cy - ty) * (cy - ty));
  };
  std::sort(rest.begin(), rest.end(), [&](const ObjectDetection& a, const ObjectDetection& b) { return key(a) < key(b); });
  const int room = count - static_cast<int>(kept.size());
  for (int i = 0; i < room && static_cast<size_t>(i) < rest.size(); ++i) kept.push_back(rest[static_cast<size_t>(i)]);
  detections = kept;
}

// The range must not belong to kept, as appending can move that vector's storage and invalidate
// the iterators. UpdateDetection keeps to this by merging between two separate lists.
void Tvk2HeadTracker::AppendDistinctDetections(std::vector<ObjectDetection>& kept,
                                               std::vector<ObjectDetection>::const_iterator first,
                                               std::vector<ObjectDetection>::const_iterator last) const {
  person_steps::AppendDistinctDetections(kept, first, last, merge_iou_thresh_);
}

// Runs the light detector on a region around the target and returns its results in picture
// coordinates. With store set they also become detections_; without it the member is left alone,
// which UpdateDetection needs because it still has to merge its own list.
std::vector<ObjectDetection> Tvk2HeadTracker::UpdateLightDetection(const cv::Mat& image, bool store) {
  focus_boxes_.clear();
  if (use_focus_boxes_) {
    for (const ObjectDetection& d : detections_)
      if (BoxUtil::IOA(d.box, target_box_) > focus_ioa_thresh_) focus_boxes_.push_back(d.box);
  }
  // Adds boxes from the last full-picture detection, so the region still covers them on later
  // frames that run the light detector alone.
  focus_boxes_.insert(focus_boxes_.end(), person_focus_boxes_.begin(), person_focus_boxes_.end());
  light_roi_ = PersonFocusRoiCreate(image, target_box_);
  std::vector<ObjectDetection> found;
  if (light_roi_.area() > 0 && light_person_detector_) {
    if (light_person_detector_->Detect(image(light_roi_), found, true) != 0)
      VXA_LOGE("Tvk2HeadTracker::Light Person Detect failed");
    for (ObjectDetection& d : found) {
      // Boxes and keypoints are relative to the cropped region and both have to be shifted. Moving
      // only the box would place the head derived from the keypoints elsewhere in the picture.
      d.box.x += light_roi_.x;
      d.box.y += light_roi_.y;
      for (cv::Point2f& k : d.keypoints) {
        k.x += static_cast<float>(light_roi_.x);
        k.y += static_cast<float>(light_roi_.y);
      }
    }
  }
  std::vector<ObjectDetection> kept;
  for (const ObjectDetection& d : found) {
    if (person_steps::KeepPersonDetection(d, target_box_, det_score_thresh_, det_target_ioa_thresh_, det_keep_score_))
      kept.push_back(d);
  }
  near_detection_count_ = Tvk2NearCount(kept, target_box_);
  NormalUpdateDetection(kept, light_det_chose_strategy_, light_max_detections_);
  if (!store) return kept;
  detections_ = kept;
  if (static_cast<int>(detections_.size()) > light_max_detections_)
    detections_.resize(static_cast<size_t>(light_max_detections_));
  return detections_;
}

namespace {

// A square of side `side` centred on (cx, cy), moved inside the image and
// clipped; empty when a side is below 1.
cv::Rect Tvk2PlacedSquare(double cx, double cy, int side, const cv::Size& image) {
  int x = static_cast<int>(cx - side / 2.0), y = static_cast<int>(cy - side / 2.0);
  // Shifts the square into the picture, keeping its size where possible. With a limit of 640 and a
  // size of 200, a start of -50 becomes 0 and a start of 500 becomes 439, so it ends at 639. A
  // square larger than the picture gets a negative start and is cut by the intersection below.
  auto place = [](int start, int size, int limit) {
    if (start < 0) start = 0;
    const int far = start + size;
    if (far >= limit) start -= far - limit + 1;
    return start;
  };
  x = place(x, side, image.width);
  y = place(y, side, image.height);
  const cv::Rect r = cv::Rect(x, y, side, side) & cv::Rect(0, 0, image.width, image.height);
  return (r.width < 1 || r.height < 1) ? cv::Rect() : r;
}

}  // namespace

// Chooses the part of the picture for the light detector: a square around the target joined with
// the focus boxes, or other regions once the target has been missing for a while. Returns an empty
// rectangle when the box or the picture is empty.
cv::Rect Tvk2HeadTracker::PersonFocusRoiCreate(const cv::Mat& image, const cv::Rect_<double>& box) const {
  if (!(box.width > 0) || !(box.height > 0) || image.empty()) return cv::Rect();
  const cv::Size size(image.cols, image.rows);
  const bool long_lost = lost_frames_ >= low_score_max_frames_;
  const double m = std::max(size.width, size.height) * (long_lost ? focus_roi_image_scale_lost_ : focus_roi_image_scale_);
  const double l = std::max(box.width, box.height), o = focus_roi_max_scale_ * l;
  // Limits the enlarged target size o to the picture-based size m, unless the target alone already
  // exceeds m. With m at 960 and a factor of 3, a target of 200 gives 600, one of 400 gives 960
  // instead of 1200, and one of 1000 gives 3000, which is clipped to the picture later.
  const double side = (l < m && m < o) ? m : o;
  const double cx = box.x + box.width / 2, cy = box.y + box.height / 2;
  const cv::Rect_<double> whole(0, 0, size.width, size.height);
  cv::Rect_<double> u;
  bool have_u = false;
  if (!focus_boxes_.empty()) {
    cv::Rect_<double> all = focus_boxes_.front();
    for (const auto& f : focus_boxes_) all |= f;
    // Adds a margin of 5 percent on each side of the joined focus boxes, so that people at the
    // edge are not cut off, and clips the result to the picture.
    all = cv::Rect_<double>(all.x - 0.05 * all.width, all.y - 0.05 * all.height, all.width * 1.1, all.height * 1.1) &
          whole;
    have_u = all.width > 0 && all.height > 0;
    u = all;
  }
  const cv::Rect r = Tvk2PlacedSquare(cx, cy, static_cast<int>(side), size);
  cv::Rect_<double> b;
  if (have_u && r.area() > 0) {
    b = u | cv::Rect_<double>(r);
  } else if (have_u) {
    b = u;
  } else {
    b = r;
  }
  // After a longer loss the focus boxes are out of date and are ignored. A target larger than m
  // leads to the whole picture, otherwise a square of side m is placed at the last position.
  if (long_lost) {
    if (l > m) {
      b = whole;
    } else {
      b = Tvk2PlacedSquare(cx, cy, static_cast<int>(m), size);
      if (lost_status_ == 2 && alt_search_) {
        // Mirrors the square along the longer side of the picture to look on the opposite side. In
        // a picture 1920 wide, a square at x 100 with width 960 moves to x 860. A square picture
        // is mirrored in both directions.
        if (size.width >= size.height) b.x = size.width - b.x - b.width;
        if (size.height >= size.width) b.y = size.height - b.y - b.height;
      }
    }
  }
  const cv::Rect out = cv::Rect(static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.width),
                                static_cast<int>(b.height)) &
                       cv::Rect(0, 0, size.width, size.height);
  return (out.width <= 0 || out.height <= 0) ? cv::Rect() : out;
}

// Records for each followed frame whether the target stood clear of other detections, keeping a
// limited number of entries. After a gap longer than low_score_max_frames_ the old entries say
// nothing about the present and are dropped before the new one is added.
void Tvk2HeadTracker::TrackOcclusionListUpate() {
  if (track_state_ != 0) return;
  if (static_cast<int>(occlusion_list_.size()) >= occlusion_list_len_ && !occlusion_list_.empty())
    occlusion_list_.erase(occlusion_list_.begin());
  if (!occlusion_list_.empty() && frame_count_ - occlusion_list_.back().first > low_score_max_frames_)
    occlusion_list_.clear();
  // The target's own detection is usually part of this sum and adds about 1. A neighbour
  // overlapping by 0.3 then brings it to 1.3, so the threshold has to be read with that 1
  // included.
  float sum = 0.0f;
  for (const ObjectDetection& d : detections_) sum = static_cast<float>(sum + BoxUtil::IOU(target_box_, d.box));
  const bool isolated = occlusion_iou_sum_thresh_ > sum;
  occlusion_list_.emplace_back(frame_count_, isolated);
  if (!isolated) never_crowded_ = false;
}

// One crowded entry in the remembered frames is enough to say no. It also says no while there are
// too few entries, so after a reset the target has to be seen clear for several frames before the
// galleries learn from it again.
bool Tvk2HeadTracker::TargetIsolated() const {
  for (const auto& e : occlusion_list_)
    if (!e.second) return false;
  return static_cast<int>(occlusion_list_.size()) >= std::min(occlusion_list_len_, occlusion_min_frames_);
}

// Finds the detection overlapping the target most and tells whether overlap can be trusted without
// a full appearance match. It asks for a confident detection, enough overlap, more likeness to the
// positives than to the negatives, and a long stable run. associated is filled even when the
// answer is no, so it must not be used without checking the result.
bool Tvk2HeadTracker::GoodIouAssociate(const std::vector<TrackDetectionFeat>& proposals,
                                       const std::vector<ProposalScore>& scores, ObjectDetection& associated,
                                       float score_bound) const {
  if (proposals.size() < 2 || scores.size() != proposals.size()) return false;
  size_t best = 0;
  double best_iou = -1.0;
  // Starts at 1 because entry 0 is the previous target box, which overlaps itself completely and
  // would win each time.
  for (size_t i = 1; i < proposals.size(); ++i) {
    const double iou = BoxUtil::IOU(proposals[i].detection.box, target_box_);
    if (iou > best_iou) {
      best_iou = iou;
      best = i;
    }
  }
  associated = proposals[best].detection;
  const float thr = (TargetIsolated() && near_detection_count_ == 1) ? assoc_iou_thresh_isolated_ : assoc_iou_thresh_;
  if (det_score_thresh_ > associated.score || thr > best_iou) return false;
  const ProposalScore& s = scores[best];
  return s.pos_score > score_bound && s.pos_score > s.neg_score && stable_count_ > stable_span_;
}

bool Tvk2HeadTracker::GoodPosMatchStatus(const std::vector<ObjectDetection>& detections,
                                         const std::vector<ProposalScore>& scores, int& index) const {
  index = -1;
  // `detections` holds the previous target at its front, like the proposals.
  const size_t n = detections.size();
  if (n < 2 || scores.size() != n) return false;
  // While the target was seen recently, overlap and appearance are added up. Later the overlap
  // weight becomes 0, since the old position no longer counts, and the separate late threshold
  // applies to the appearance part alone.
  const bool recent = lost_frames_ < low_score_max_frames_;
  const float w = recent ? 1.0f : 0.0f, thr = recent ? pos_match_thresh_ : pos_match_thresh_late_;
  float best = 0.0f;
  int at = 0;
  for (size_t i = 1; i < n; ++i) {
    const float overlap = static_cast<float>(BoxUtil::IOU(target_box_, detections[i].box));
    const float combined = pos_match_iou_weight_ * w * overlap + pos_match_score_weight_ * scores[i].pos_score;
    if (combined > best) {
      best = combined;
      at = static_cast<int>(i);
    }
  }
  if (!(best > thr) || at <= 0) return false;
  const ProposalScore& s = scores[static_cast<size_t>(at)];
  if (s.pos_score > reid_score_thresh_ && s.pos_score > s.neg_score) {
    index = at;
    return true;
  }
  return false;
}

bool Tvk2HeadTracker::ReIDPasses(const ProposalScore& s, float bound) const {
  return (s.conf_diff >= 1.5f || s.dist_ratio >= 1.5f) && s.pos_score > bound && s.pos_score > s.neg_score;
}

bool Tvk2HeadTracker::GoodSpaceSotStatus(const std::shared_ptr<Tvk2SingleIouTracker>& tracker,
                                         const std::vector<TrackDetectionFeat>& proposals,
                                         const std::vector<ProposalScore>& scores, int& index, bool need_alone) const {
  return person_steps::SotVouchedProposal(tracker.get(), proposals, scores, need_alone, det_score_thresh_,
                                          sot_reid_score_thresh_, index);
}

// Looks for the target in falling order of evidence: appearance, then position with some
// appearance, then the single-object tracker, and finally overlap alone. Returns 0 with
// target_box_ moved, or 1 for a loss. The detections passed in must be a copy of detections_,
// because UpdateFeature builds its proposals from that member and the two lists are paired by
// index.
int Tvk2HeadTracker::NormalDetTrackerUpdate(const cv::Mat& image, std::vector<ObjectDetection>& detections,
                                            bool update_gallery) {
  if (single_iou_tracker_) {
    if (sot_match_count_ > sot_max_matches_ || track_state_ != 0) single_iou_tracker_->stopped_ = 1;
    single_iou_tracker_->Update(detections, frame_count_);
  }
  // Has to be evaluated before the previous target is inserted below; from then on the list is not
  // empty even when no person was detected.
  const float bound = person_steps::RampedThreshold(empty_frames_, detections.empty(), empty_frames_start_,
                                                    empty_frames_span_, reid_score_thresh_, empty_reid_score_thresh_);
  ObjectDetection previous = target_detection_;
  previous.score = -1.0f;
  detections.insert(detections.begin(), previous);
  const std::vector<TrackDetectionFeat> proposals = UpdateFeature(image, target_box_);
  std::vector<ProposalScore> scores;
  GetProposalScore(image, proposals, scores);
  // Proposals, scores and the list pair by index; a list that does not
  // pair (an empty target box) is not associated by index.
  if (proposals.size() != detections.size()) {
    ++lost_frames_;
    return 1;
  }
  // Both maps are sorted by conf_diff, so the last entry is the best. local holds the candidates
  // overlapping a target that is still followed and is preferred further down, which keeps a
  // look-alike across the picture from winning by a slightly better score.
  std::multimap<double, size_t> all, local;
  for (size_t i = 0; i < proposals.size(); ++i) {
    if (!ReIDPasses(scores[i], bound)) continue;
    all.emplace(static_cast<double>(scores[i].conf_diff), i);
    if (track_state_ == 0 && BoxUtil::IOU(proposals[i].detection.box, target_box_) > 0)
      local.emplace(static_cast<double>(scores[i].conf_diff), i);
  }
  ObjectDetection associated;
  const bool iou_ok = GoodIouAssociate(proposals, scores, associated, assoc_score_thresh_) && use_iou_assoc_;
  int pos_index = -1;
  // Counts frames carried by position since appearance last matched. With a limit of 3 the first
  // two are accepted, and the third makes the test further down fail, leaving overlap as the last
  // resort. A match by appearance, or a frame without detections, sets the count back to 0.
  if (!all.empty() || detections.size() < 2) {
    pos_match_frames_ = 0;
  } else if (iou_ok && GoodPosMatchStatus(detections, scores, pos_index)) {
    ++pos_match_frames_;
    local.emplace(static_cast<double>(scores[static_cast<size_t>(pos_index)].conf_diff),
                  static_cast<size_t>(pos_index));
  }
  int sot_index = -1;
  if (all.empty() && local.empty() && use_sot_ &&
      GoodSpaceSotStatus(single_iou_tracker_, proposals, scores, sot_index, true)) {
    local.emplace(static_cast<double>(scores[static_cast<size_t>(sot_index)].conf_diff),
                  static_cast<size_t>(sot_index));
    ++sot_match_count_;
  }
  if (pos_match_frames_ < pos_match_max_frames_ && (!local.empty() || !all.empty())) {
    const auto& map = local.empty() ? all : local;
    auto last = std::prev(map.end());
    TrackDetectionFeat best = proposals[last->second];
    // A best candidate with a weak detection score gives way to the runner-up if that one was
    // detected confidently and covers much the same place. Both then show the same person, and the
    // confident box fits better.
    if (map.size() > 1) {
      const TrackDetectionFeat& second = proposals[std::prev(last)->second];
      if (det_score_thresh_ > best.detection.score && second.detection.score > det_score_thresh_ &&
          BoxUtil::IOU(second.detection.box, best.detection.box) > second_proposal_iou_thresh_)
        best = second;
    }
    // A weak detection may carry the target for a limited number of frames: with a limit of 30,
    // thirty in a row are accepted and the next reports a loss. Setting lost_frames_ to the limit
    // skips the recent-loss stage, so the next search already uses the wider region.
    if (det_score_thresh_ > best.detection.score) {
      if (low_score_frames_++ >= low_score_max_frames_) {
        lost_frames_ = low_score_max_frames_;
        return 1;
      }
    } else {
      low_score_frames_ = 0;
    }
    target_box_ = best.detection.box;
    target_detection_ = best.detection;
    lost_frames_ = 0;
    track_state_ = 0;
    // The galleries learn from a frame only when the choice is well supported. Matches by position
    // are excluded, as a wrong one would teach the tracker another person's looks; a match vouched
    // for by the single-object tracker is stored even off the update frames.
    if (pos_index == -1 && ((update_gallery && TargetIsolated()) || sot_index != -1)) {
      std::vector<TrackDetectionFeat> labelled = proposals;
      // Slot 0 holds the box from before this frame. Samples are sorted into positive and negative
      // by their overlap with slot 0, so the new box has to be put there first.
      labelled[0] = best;
      std::vector<int> pos, neg;
      GetCleanSamples(labelled, pos, neg, false);
      UpdateSampleList(image, labelled, pos, kPositive);
      UpdateSampleList(image, labelled, neg, kNegative);
    }
    iou_assoc_allowed_ = true;
    iou_assoc_frames_ = 0;
    return 0;
  }
  // Last resort: the box follows the overlapping detection, but target_detection_, the galleries
  // and lost_frames_ stay as they are. With a limit of 3 this works for four frames, after which
  // it is barred until a better supported match succeeds.
  if (iou_ok && iou_assoc_allowed_) {
    target_box_ = associated.box;
    track_state_ = 0;
    if (iou_assoc_frames_++ >= iou_assoc_max_frames_) iou_assoc_allowed_ = false;
    return 0;
  }
  ++lost_frames_;
  return 1;
}

namespace {

// Gives -1 for a missing track or one without history. Callers add 1, so that case lands on slot
// 0, the previous target, and not on one of this frame's detections.
int Tvk2NewestDetIndex(const head_tracker::PersonTrackSequence* t) {
  return (t == nullptr || t->history_.empty()) ? -1 : t->history_.back().det_index;
}

// The best entry of a candidate map and the second-best swap: a best with a
// low detection score gives way to a confident second that overlaps it.
template <typename Map>
TrackDetectionFeat Tvk2BestOf(const Map& map, const std::vector<TrackDetectionFeat>& proposals, float score_thresh,
                              float second_iou) {
  // Requires at least one entry, as there is no element before the end of an empty map.
  // MotDetTrackerUpdate returns before this call when it has no candidate.
  auto last = std::prev(map.end());
  TrackDetectionFeat best = proposals[last->second];
  if (map.size() > 1) {
    const TrackDetectionFeat& second = proposals[std::prev(last)->second];
    if (score_thresh > best.detection.score && second.detection.score > score_thresh &&
        BoxUtil::IOU(second.detection.box, best.detection.box) > second_iou)
      best = second;
  }
  return best;
}

}  // namespace

// Picks training samples with help from the person pool. While the target's track is unbroken and
// its latest scores all passed, people with a solid track of their own can serve as negatives even
// in a crowd. Other negatives, and the positive, require the target to be isolated.
void Tvk2HeadTracker::GetTrackCleanSamples(const std::vector<TrackDetectionFeat>& proposals, std::vector<int>& pos,
                                           std::vector<int>& neg) const {
  pos.clear();
  neg.clear();
  const int n = static_cast<int>(proposals.size());
  bool clean = false;
  if (!person_track_ids_.records_.empty() && person_track_ids_.records_.back().track_id != -1 && !proposals.empty() &&
      person_mot_) {
    const auto& record = person_track_ids_.records_.back();
    const head_tracker::PersonTrackSequence* t = person_mot_->GetTrack(record.track_id);
    if (t != nullptr && !t->IsSeqLost(frame_count_, clean_track_frames_, 1)) {
      clean = true;
      const auto& scores = record.reid_scores;
      // Looks at the newest scores first, one more than clean_track_frames_ at most. A single
      // failing score ends the clean state; a record that has no scores yet leaves it as it is.
      const size_t look = std::min(scores.size(), static_cast<size_t>(clean_track_frames_ + 1));
      for (size_t k = 0; k < look && clean; ++k) {
        const ProposalScore& sc = scores[scores.size() - 1 - k];
        clean = (sc.conf_diff >= 1.5f || sc.dist_ratio >= 1.5f) && sc.pos_score > reid_score_thresh_ &&
                sc.pos_score > sc.neg_score;
      }
    }
  }
  if (n < 2) return;
  const person_steps::SampleCandidates c =
      person_steps::SplitSampleCandidates(proposals, pos_iou_thresh_, bg_iou_thresh_, false);
  const bool isolated = TargetIsolated();
  for (int b : c.neg) {
    const head_tracker::PersonTrackSequence* own =
        person_mot_ ? person_mot_->GetTrack(proposals[static_cast<size_t>(b)].track_id) : nullptr;
    // A bound of -1 means the detection may not be used at all. Otherwise it becomes a negative
    // when the part of it covered by the positives stays below the chosen bound.
    double bound = -1.0;
    if (clean && own != nullptr && own->state_ == head_tracker::Active &&
        !own->IsSeqLost(frame_count_, clean_track_frames_, 1)) {
      bound = clean_track_neg_ioa_thresh_;
    } else if (isolated) {
      bound = track_neg_ioa_thresh_;
    }
    if (bound >= 0.0 && person_steps::CoveredByPositives(c, b) < bound) neg.push_back(b);
  }
  const int p = isolated ? person_steps::LonePositive(c, pos_iou_sum_thresh_) : -1;
  if (p >= 0) pos.push_back(p);
}

// Follows the target by joining pool tracks with appearance. It continues the known track if that
// is sound, otherwise takes the best appearance match within reach. A change to another track has
// to be confirmed over several frames, collecting that track's samples meanwhile. The box, the
// records and the main galleries are changed only after those checks.
int Tvk2HeadTracker::MotDetTrackerUpdate(const cv::Mat& image, std::vector<ObjectDetection>& detections,
                                         bool update_gallery) {
  if (!person_mot_) return NormalDetTrackerUpdate(image, detections, update_gallery);
  const ProposalScore none{-1.0f, -1.0f, -1.0f, -1.0f};
  // A frame that begins lost is recorded as track -1 with scores of -1. This makes the length of
  // the gap available below and keeps such a record from passing as a clean one.
  if (track_state_ == 1) {
    person_track_ids_.UpdateTrackId(-1, timestamp_);
    person_track_ids_.UpdateReIDScore(none);
  }
  ObjectDetection previous = target_detection_;
  previous.score = -1.0f;
  detections.insert(detections.begin(), previous);
  std::vector<TrackDetectionFeat> proposals = UpdateFeature(image, target_box_);
  std::vector<ProposalScore> scores;
  GetProposalScore(image, proposals, scores);
  if (proposals.size() != detections.size()) return 1;
  const int count = static_cast<int>(proposals.size());
  // Track ids by proposal: the newest entry's detection index d names
  // proposal d + 1; an index outside this frame's list names none.
  std::map<int, int> track_of;
  for (const head_tracker::PersonTrackSequence* t : person_mot_->GetActiveTracks())
    track_of.emplace(Tvk2NewestDetIndex(t) + 1, t->track_id_);
  for (int i = 0; i < count; ++i) {
    const auto it = track_of.find(i);
    if (it != track_of.end()) proposals[static_cast<size_t>(i)].track_id = it->second;
  }
  std::multimap<double, size_t> a, b;
  for (int i = 0; i < count; ++i)
    if (ReIDPasses(scores[static_cast<size_t>(i)], reid_score_thresh_))
      a.emplace(static_cast<double>(scores[static_cast<size_t>(i)].conf_diff), static_cast<size_t>(i));

  const auto& records = person_track_ids_.records_;
  const int last_id = records.empty() ? -1 : records.back().track_id;
  const int last_frames = records.empty() ? -1 : records.back().frames;
  auto usable = [&](const head_tracker::PersonTrackSequence* t) {
    return t != nullptr && t->state_ == head_tracker::Active &&
           !t->IsSeqOcclu(frame_count_, track_occlusion_frames_, track_gap_frames_) &&
           !t->IsSeqLost(frame_count_, track_lost_frames_, track_gap_frames_);
  };
  // The last track is continued only after it has been held for more than min_id_frames_. If the
  // newest record is a short gap of -1, the record before it counts instead: records of 7 and then
  // -1 go on with track 7 while the gap is shorter than max_unknown_id_frames_.
  bool follow = usable(person_mot_->GetTrack(last_id)) && last_frames > min_id_frames_;
  if (last_id == -1 && last_frames < max_unknown_id_frames_) {
    const int prev = records.size() == 2 ? records.front().track_id : -1;
    if (usable(person_mot_->GetTrack(prev))) follow = true;
  }
  if (follow && !records.empty()) {
    int id = records.back().track_id;
    if (id == -1 && records.size() == 2) id = records.front().track_id;
    const head_tracker::PersonTrackSequence* t = id == -1 ? nullptr : person_mot_->GetTrack(id);
    if (t != nullptr) {
      bool found = false;
      for (const auto& [key, i] : a) {
        if (proposals[i].track_id == t->track_id_) {
          b.emplace(key, i);
          forced_frames_ = 0;
          found = true;
          break;
        }
      }
      // The track is still good but appearance does not confirm it. The target may ride on the
      // track alone for max_forced_frames_ frames, and samples from that time go into a separate
      // gallery. When the allowance is used up, b stays empty and the search by appearance below
      // takes over.
      if (!found && forced_frames_ < max_forced_frames_) {
        const int j = Tvk2NewestDetIndex(t) + 1;
        if (j >= 0 && j < count) {
          b.emplace(static_cast<double>(scores[static_cast<size_t>(j)].conf_diff), static_cast<size_t>(j));
          ++forced_frames_;
        }
      }
    }
  }
  // Without a track to follow, each appearance match that passes the space test is a candidate.
  // Overlap with a target that is still followed adds a bonus to the key, so the nearby one wins
  // over a similar-looking person elsewhere.
  if (b.empty()) {
    for (const auto& [key, i] : a) {
      if (!CheckProposalSpace(cv::Size(image.cols, image.rows), proposals[i].detection, target_detection_)) continue;
      const float w = (track_state_ == 0 && BoxUtil::IOU(proposals[i].detection.box, target_box_) >
                                                1.1920928955078125e-07)
                          ? 1.0f
                          : 0.0f;
      b.emplace(static_cast<double>(static_cast<float>(key) + static_cast<float>(overlap_key_bonus_) * w), i);
      forced_frames_ = 0;
    }
  }
  // Appearance has confirmed a choice in this frame or no forced run is active, so the provisional
  // samples are no longer needed. They can only be merged further down while a forced run lasts.
  if (forced_frames_ == 0) ClearIoUTrack();
  if (b.empty()) return 1;
  TrackDetectionFeat best = Tvk2BestOf(b, proposals, det_score_thresh_, second_proposal_iou_thresh_);

  // After a loss of this length the old track tells nothing, so the best match is treated as a
  // rival to be confirmed without comparing track ids.
  const bool direct = track_state_ == 1 && timestamp_ - last_tracked_ts_ >= config_.mot_direct_switch_ms_;
  bool candidate = direct;
  if (!direct) {
    const head_tracker::PersonTrackSequence* t = person_mot_->GetTrack(best.track_id);
    if (t == nullptr || t->state_ != head_tracker::Active) {
      ClearOtherTrack();
    } else if (records.empty() || records.back().track_id == -1) {
      if (records.size() == 2 && records.front().track_id == best.track_id) {
        ClearOtherTrack();
      } else {
        // Stretches the window to the length of the gap. A track reported as lost or occluded
        // within it may well be the target under a new id and needs no confirmation. One without
        // such a break existed while the target was missing, and it has to prove itself over
        // several frames unless its id is the last known one.
        const int w = std::max({track_lost_frames_, track_occlusion_frames_, records.empty() ? -1 : records.back().frames});
        if (t->IsSeqLost(frame_count_, w, track_gap_frames_) || t->IsSeqOcclu(frame_count_, w, track_gap_frames_)) {
          ClearOtherTrack();
        } else {
          candidate = t->track_id_ != last_id;
          if (!candidate) ClearOtherTrack();
        }
      }
    } else if (t->track_id_ == last_id) {
      ClearOtherTrack();
    } else {
      candidate = true;
    }
  }
  if (candidate) {
    // The count and the samples belong to one rival. When another track takes the lead, both start
    // again, so frames speaking for different people do not add up to a confirmation.
    if (other_track_id_ == -1 || other_track_id_ != best.track_id) {
      ClearOtherTrack();
      other_track_id_ = best.track_id;
    }
    ++switch_count_;
    if (update_gallery) {
      std::vector<TrackDetectionFeat> copy = proposals;
      copy[0] = best;
      std::vector<int> p, n;
      GetCleanSamples(copy, p, n, false);
      UpdateSampleList(image, copy, p, kOtherPositive);
      UpdateSampleList(image, copy, n, kOtherNegative);
    }
  }
  // A strong match with the positive gallery during a loss ends the waiting at once: clearing the
  // rival sets switch_count_ to 0, which lets the test below pass, and the frame may also train
  // the galleries.
  if (track_state_ == 1 && CheckFromConfusingReID(best)) {
    update_gallery = true;
    ClearOtherTrack();
  }
  // Enough samples of the rival make it part of the target's galleries. The clear at the end also
  // resets switch_count_, so the box can be accepted in this same frame.
  if (other_pos_feats_.rows >= other_track_merge_rows_) {
    MatConcactV(pos_feats_, other_pos_feats_);
    pos_crops_.insert(pos_crops_.end(), other_pos_crops_.begin(), other_pos_crops_.end());
    MatConcactV(neg_feats_, other_neg_feats_);
    neg_crops_.insert(neg_crops_.end(), other_neg_crops_.begin(), other_neg_crops_.end());
    ClearOtherTrack();
  }
  // Samples from the forced run join the main galleries only after they have been found to
  // resemble the target, which keeps a track that slipped onto someone else from spoiling them.
  if (iou_pos_feats_.rows >= iou_feats_count_ && CheckIoUFeats()) {
    MatConcactV(pos_feats_, iou_pos_feats_);
    pos_crops_.insert(pos_crops_.end(), iou_pos_crops_.begin(), iou_pos_crops_.end());
    MatConcactV(neg_feats_, iou_neg_feats_);
    neg_crops_.insert(neg_crops_.end(), iou_neg_crops_.begin(), iou_neg_crops_.end());
    ClearIoUTrack();
  }
  if (det_score_thresh_ > best.detection.score) {
    if (low_score_frames_++ >= low_score_max_frames_) {
      lost_frames_ = low_score_max_frames_;
      return 1;
    }
  } else {
    low_score_frames_ = 0;
  }
  // Copied because ClearOtherTrack resets the member before the copy is used again below. With a
  // confirmation length of 3, counts 1 and 2 report a loss and go on waiting, 3 accepts the new
  // track, and 0 means that no change is pending.
  const int n = switch_count_;
  if (n > 0 && n < switch_confirm_frames_) return 1;
  ProposalScore reid = none;
  if (best.track_id != -1) {
    // Looks up the score of the track's own newest detection. Slot 0 is excluded by the lower
    // bound of 1, as it stands for the old box and not for a detection of this frame.
    const int j = Tvk2NewestDetIndex(person_mot_->GetTrack(best.track_id)) + 1;
    if (j >= 1 && j < count) reid = scores[static_cast<size_t>(j)];
  }
  person_track_ids_.UpdateTrackId(best.track_id, timestamp_);
  person_track_ids_.UpdateReIDScore(reid);
  target_box_ = best.detection.box;
  target_detection_ = best.detection;
  lost_frames_ = 0;
  track_state_ = 0;
  ClearOtherTrack();
  // A confirmed change of track trains the galleries even off the update frames. Samples go to the
  // provisional galleries as long as forced_frames_ shows that the track alone is carrying the
  // target.
  if (update_gallery || n >= switch_confirm_frames_) {
    proposals[0] = best;
    std::vector<int> p, ng;
    GetTrackCleanSamples(proposals, p, ng);
    UpdateSampleList(image, proposals, p, forced_frames_ != 0 ? kIouPositive : kPositive);
    UpdateSampleList(image, proposals, ng, forced_frames_ != 0 ? kIouNegative : kNegative);
  }
  return 0;
}

// Returns the head track that can stand in for a lost person, or -1. If the newest record is a
// gap, the record before it is used and the window grows by the length of the gap: a window of 10
// and a gap of 4 frames check 14 frames. A track lost or occluded within the window is refused.
int Tvk2HeadTracker::GetBindHeadTrackId() const {
  if (!head_mot_) return -1;
  int window = std::max(track_lost_frames_, track_occlusion_frames_);
  const auto& records = head_track_ids_.records_;
  if (records.empty()) return -1;
  int id = records.back().track_id;
  if (id == -1 && records.size() == 2) {
    id = records.front().track_id;
    if (id != -1) window += records.back().frames;
  }
  if (id == -1) return -1;
  const head_tracker::PersonTrackSequence* t = head_mot_->GetTrack(id);
  if (t == nullptr || t->IsSeqLost(frame_count_, window, head_track_gap_frames_) ||
      t->IsSeqOcclu(frame_count_, window, head_track_gap_frames_))
    return -1;
  return id;
}

// ---- Head of the followed person ----

void Tvk2HeadTracker::CreateHeadBox(const cv::Mat& image) {
  head_detections_.clear();
  const float scale = near_detection_count_ < 2 ? head_roi_scale_ : head_roi_scale_crowded_;
  // The search region hangs from the top of the person and scales with the person's width. For a
  // target at x 100, y 200 and width 80, with scale 2, up 0.5 and down 1, c is 160 and the region
  // runs from x 60 to 220 and y 120 to 360. A separate scale applies when several people are near.
  const float c = static_cast<float>(scale * target_box_.width);
  const double cx = target_box_.x + target_box_.width / 2;
  int x0 = static_cast<int>(std::nearbyint(cx - c / 2.0)), x1 = static_cast<int>(std::nearbyint(cx + c / 2.0));
  int y0 = static_cast<int>(std::nearbyint(target_box_.y - static_cast<double>(head_roi_up_ * c)));
  int y1 = static_cast<int>(std::nearbyint(target_box_.y + static_cast<double>(head_roi_down_ * c)));
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  head_roi_ = cv::Rect(cv::Point(x0, y0), cv::Point(x1, y1)) & cv::Rect(0, 0, image.cols, image.rows);
  if (head_roi_.width <= 0 || head_roi_.height <= 0) head_roi_ = cv::Rect();
  // A region outside the picture is handed on as an empty picture, which
  // the detector refuses: no head this frame.
  if (head_detector_) {
    if (head_detector_->Detect(image(head_roi_), head_detections_, true) != 0)
      VXA_LOGE("Tvk2HeadTracker::CreateHeadBox Detect failed");
    for (ObjectDetection& d : head_detections_) {
      d.box.x += head_roi_.x;
      d.box.y += head_roi_.y;
    }
  }
  auto ratio = [](double a, double b) {
    return (a > 0 && b > 0) ? static_cast<float>(std::min(a / b, b / a)) : 0.0f;
  };
  ObjectDetection best;
  bool accepted = GetTrackingHeadMatchResult(detections_, head_detections_, target_box_, best);
  // A weakly scored head is accepted only if it closely resembles the last one: at least half the
  // width ratio, 0.9 of the height ratio and an overlap of 0.5.
  if (accepted && best.score < config_.head_det_.accept_score_) {
    accepted = ratio(best.box.width, head_box_.width) >= 0.5f && ratio(best.box.height, head_box_.height) >= 0.9f &&
               static_cast<float>(BoxUtil::IOU(best.box, head_box_)) >= 0.5f;
  }
  if (accepted) {
    const double rw = best.box.width / target_box_.width, rh = best.box.height / target_box_.height;
    accepted = rw >= 0.08 && rw <= 1.0 && rh >= 0.08 && rh <= 1.0;
  }
  if (accepted && !head_box_history_.empty()) {
    const cv::Rect_<double>& last = head_box_history_.back();
    // The longer the last recorded head lies back, the more change is allowed. With 3 gap frames
    // the limit is 165 ms: below it an overlap of 0.1 and a size ratio of 0.8 are required. At 330
    // ms the ratio is 0.8 - 0.7 * 330 / 495, about 0.33, then 0.1 after 495 ms and 0 after 990 ms.
    const long long g = timestamp_ - head_history_ts_;
    const long long limit = 33LL * head_gap_frames_ + 66;
    float r = 0.8f;
    if (g < limit) {
      accepted = BoxUtil::IOU(best.box, last) >= 0.1;
    } else if (g > 990) {
      r = 0.0f;
    } else if (g > 495) {
      r = 0.1f;
    } else {
      r = 0.8f - 0.7f * static_cast<float>(g) / 495.0f;
    }
    accepted = accepted && ratio(best.box.width, last.width) >= r && ratio(best.box.height, last.height) >= r;
  }
  if (accepted) {
    head_rejected_ = false;
    head_box_ = best.box;
    head_accept_ts_ = timestamp_;
    bound_head_det_id_ = -1;
  } else {
    head_rejected_ = true;
  }
  cv::Size2f size;
  // Until enough head sizes have been recorded, a square proportional to the person's width serves
  // as the expected size; after that it is the mean of the recorded sizes.
  if (head_size_history_.size() < reid_top_k_) {
    const float w = static_cast<float>(default_head_scale_ * target_box_.width);
    size = cv::Size2f(w, w);
  } else {
    float sw = 0.0f, sh = 0.0f;
    for (const auto& h : head_size_history_) {
      sw += static_cast<float>(h.width);
      sh += static_cast<float>(h.height);
    }
    size = cv::Size2f(sw / static_cast<float>(head_size_history_.size()), sh / static_cast<float>(head_size_history_.size()));
  }
  expected_head_box_ = cv::Rect_<double>(static_cast<float>(target_box_.x + target_box_.width / 2 - size.width / 2),
                                         static_cast<float>(target_box_.y + 0.1 * target_box_.width), size.width,
                                         size.height);
  // Happens before any head has been accepted. Giving head_box_ a size here matters because later
  // steps shift and compare this box even on frames where the detector finds nothing.
  if (head_box_.width == 0) {
    if (!head_size_history_.empty()) {
      const auto& last = head_size_history_.back();
      const double ex = expected_head_box_.x + expected_head_box_.width / 2,
                   ey = expected_head_box_.y + expected_head_box_.height / 2;
      head_box_ = cv::Rect_<double>(ex - last.width / 2, ey - last.height / 2, last.width, last.height);
    } else {
      head_box_ = expected_head_box_;
    }
  }
  if (accepted) {
    head_miss_count_ = 0;
    ++head_hit_count_;
  } else {
    ++head_miss_count_;
    head_hit_count_ = 0;
  }
}

// Filters the head relative to the middle of the person's upper edge, so the person's own movement
// causes no lag. With the anchor at (140, 50), a head at (120, 55) enters as (-20, 5), and the
// anchor is added back afterwards. When no head was accepted for head_hold_ms_, the filter starts
// afresh instead of pulling towards an outdated place.
cv::Rect_<double> Tvk2HeadTracker::HeadFilterUpdate(const cv::Rect_<double>& box) {
  const double ax = target_box_.x + target_box_.width / 2, ay = target_box_.y;
  const cv::Rect2d input(box.x - ax, box.y - ay, box.width, box.height);
  if (timestamp_ - head_accept_ts_ > head_hold_ms_ || !head_filter_) {
    head_filter_ = std::make_shared<BoxKalmanFilter>(config_.head_filter_noise_);
    head_filter_started_ = false;
  }
  cv::Rect2d out;
  if (head_filter_started_) {
    out = head_filter_->Update(input);
  } else {
    out = head_filter_->Init(input);
    head_filter_started_ = true;
  }
  return cv::Rect_<double>(out.x + ax, out.y + ay, out.width, out.height);
}

// Assigns heads to all detected persons and not just to the target, so that a neighbour's head is
// claimed by the neighbour. Returns false when no person overlaps the target enough or that person
// received no acceptable head.
bool Tvk2HeadTracker::GetTrackingHeadMatchResult(const std::vector<ObjectDetection>& persons,
                                                 const std::vector<ObjectDetection>& heads,
                                                 const cv::Rect_<double>& target, ObjectDetection& head) const {
  if (persons.empty() || heads.empty()) return false;
  const int np = static_cast<int>(persons.size()), nh = static_cast<int>(heads.size());
  cv::Mat score(np, nh, CV_32F, cv::Scalar(0.0f));
  for (int p = 0; p < np; ++p) {
    const cv::Rect_<double>& pb = persons[static_cast<size_t>(p)].box;
    for (int h = 0; h < nh; ++h) {
      const cv::Rect_<double>& hb = heads[static_cast<size_t>(h)].box;
      const float m = static_cast<float>(std::min(pb.width, pb.height));
      // Leaves the score at 0 for heads whose width does not suit the person, measured against the
      // person's shorter side. Such pairs can still be formed in the loop below but end up marked
      // as refused.
      if (hb.width < head_match_min_width_ * m || hb.width > head_match_max_width_ * m) continue;
      const double ioa = BoxUtil::IOA(hb, pb), iou = BoxUtil::IOU(hb, pb);
      if (ioa < head_match_min_ioa_) continue;
      const float hcx = static_cast<float>(hb.x + hb.width / 2), hcy = static_cast<float>(hb.y + hb.height / 2);
      const float dx = static_cast<float>(std::fabs(hcx - (pb.x + pb.width / 2)) / (head_match_dist_norm_ * pb.width));
      const float dy = static_cast<float>(std::fabs(hcy - pb.y) / (head_match_dist_norm_ * pb.height));
      const float tx = dx <= 1.0f ? 1.0f - dx : 0.0f, ty = dy <= 1.0f ? 1.0f - dy : 0.0f;
      score.at<float>(p, h) = head_match_dist_weights_[0] * tx + head_match_dist_weights_[1] * ty +
                              head_match_overlap_weights_[0] * static_cast<float>(ioa) +
                              head_match_overlap_weights_[1] * static_cast<float>(iou);
    }
  }
  cv::Mat assign(np, nh, CV_32S, cv::Scalar(0));
  // Greedy assignment: the best remaining pair is fixed, and its row and column are set to -1.
  // With scores 0.9 and 0.8 for person 0 and 0.85 and 0.1 for person 1, person 0 takes head 0 and
  // person 1 is left with head 1 at 0.1. The loop ends because each pass removes a row and a
  // column.
  for (;;) {
    float best = 0.0f;
    int bp = -1, bh = -1;
    for (int h = 0; h < nh; ++h)
      for (int p = 0; p < np; ++p)
        if (score.at<float>(p, h) >= best) {
          best = score.at<float>(p, h);
          bp = p;
          bh = h;
        }
    if (bp < 0) break;
    assign.at<int>(bp, bh) = best >= head_match_min_ioa_ ? 1 : -1;
    score.row(bp).setTo(-1.0f);
    score.col(bh).setTo(-1.0f);
  }
  int chosen = 0;
  double best_iou = 0.0;
  for (int p = 0; p < np; ++p) {
    const double iou = BoxUtil::IOU(target, persons[static_cast<size_t>(p)].box);
    if (iou > best_iou) {
      best_iou = iou;
      chosen = p;
    }
  }
  if (!(best_iou > person_match_min_iou_)) return false;
  int sum = 0, plus = -1;
  for (int h = 0; h < nh; ++h) {
    sum += assign.at<int>(chosen, h);
    if (assign.at<int>(chosen, h) == 1) plus = h;
  }
  // Each row of assign has at most one entry that is not 0, so the sum is 1 exactly when this
  // person was given a head with a sufficient score.
  if (sum != 1 || plus < 0) return false;
  head = heads[static_cast<size_t>(plus)];
  return true;
}

void Tvk2HeadTracker::OnHeadUpdateWithPerson(const cv::Mat& image) {
  CreateHeadBox(image);
  const float tx = static_cast<float>(target_box_.x + target_box_.width / 2), ty = static_cast<float>(target_box_.y);
  // While the head is not detected it keeps its last distance from the person and moves along. The
  // stored offset is the person's upper middle minus the head's upper left corner, so subtracting
  // it again restores that corner.
  if (head_rejected_) {
    head_box_.x = tx - head_offset_[0];
    head_box_.y = ty - head_offset_[1];
  } else {
    head_offset_[0] = tx - static_cast<float>(head_box_.x);
    head_offset_[1] = ty - static_cast<float>(head_box_.y);
  }
  cv::Rect_<double> v = expected_head_box_;
  const float cx = static_cast<float>(head_box_.x + head_box_.width / 2),
              cy = static_cast<float>(head_box_.y + head_box_.height / 2);
  const float dx = static_cast<float>(std::fabs(cx - (v.x + v.width / 2))), dy = static_cast<float>(std::fabs(cy - v.y));
  const float hh = static_cast<float>(head_box_.height);
  // The expected box takes over the head box only if a head was accepted recently and lies near
  // the expected place. A longer run of hits lifts the sideways condition and uses its own
  // vertical limit, which serves someone leaning over.
  const bool follows = timestamp_ - head_accept_ts_ < head_hold_ms_ &&
                       ((dx < expected_follow_dx_ * target_box_.width && dy < expected_follow_dy_ * hh) ||
                        (head_hit_count_ > head_gap_frames_ && dy < expected_follow_dy_confirmed_ * hh));
  if (follows) v = head_box_;
  if (use_head_filter_) v = HeadFilterUpdate(v);
  // Without a detection the expected box is limited in size relative to the person. It shrinks
  // about its horizontal middle and keeps its upper edge, so it stays under the top of the head.
  if (head_rejected_) {
    const double w = std::min(rejected_expected_width_ * target_box_.width, v.width);
    const double h = std::min(rejected_expected_aspect_ * w, v.height);
    v = cv::Rect_<double>(v.x + v.width / 2 - w / 2, v.y, w, h);
  }
  const double x0 = std::max(v.x, 0.0), y0 = std::max(v.y, 0.0);
  const double x1 = std::min(v.x + v.width, static_cast<double>(image.cols)),
               y1 = std::min(v.y + v.height, static_cast<double>(image.rows));
  expected_head_box_ = (x1 - x0 > 0 && y1 - y0 > 0) ? cv::Rect_<double>(x0, y0, x1 - x0, y1 - y0) : cv::Rect_<double>();
  const size_t bound = 2 * reid_top_k_;
  auto push = [bound](std::vector<cv::Rect_<double>>& history, const cv::Rect_<double>& box) {
    history.push_back(box);
    if (history.size() > bound) history.erase(history.begin());
  };
  // Records one size every reid_top_k_ frames, so the mean used by CreateHeadBox covers a longer
  // time. The test for a positive value has to come first, as it guards the division.
  if (!head_rejected_ && reid_top_k_ > 0 && static_cast<uint64_t>(frame_count_) % reid_top_k_ == 0)
    push(head_size_history_, head_box_);
  // Works with a margin in both directions: with 3 gap frames the fourth miss in a row declares
  // the head lost and the fourth hit brings it back. In between the previous verdict stands, which
  // avoids flicker.
  if (head_miss_count_ > head_gap_frames_ || track_state_ != 0) {
    head_lost_ = 1;
  } else if (head_hit_count_ > head_gap_frames_) {
    head_lost_ = 0;
  }
  if (!head_rejected_ && head_lost_ == 0) {
    head_history_ts_ = timestamp_;
    push(head_box_history_, head_box_);
    push(target_box_history_, target_box_);
  }
}

void Tvk2HeadTracker::OnHeadUpdate(const cv::Mat& image) {
  if (config_.use_keypoints_) {
    OnHeadUpdateWithKpt(image);
  } else {
    OnHeadUpdateWithPerson(image);
  }
  if (!config_.bind_head_track_ || !head_mot_) return;
  // The list must reach the pool in its original order, because bound_head_det_id_ is an index
  // into head_detections_ and is compared with the detection index each track stores.
  head_mot_->Update(head_detections_, frame_count_);
  int id = -1;
  for (const head_tracker::PersonTrackSequence* t : head_mot_->GetActiveTracks()) {
    if (Tvk2NewestDetIndex(t) == bound_head_det_id_) {
      id = t->track_id_;
      break;
    }
  }
  head_track_ids_.UpdateTrackId(id, timestamp_);
}

// ---- Heads from person keypoints ----

namespace {

constexpr size_t kTvk2KptPoints = 13;  // nose to hips
constexpr size_t kTvk2KptScores = 7;   // nose to shoulders

cv::Point2d Tvk2Centre(const cv::Rect_<double>& b) { return {b.x + b.width / 2, b.y + b.height / 2}; }

cv::Rect_<double> Tvk2Centred(const cv::Point2d& c, double w, double h) { return {c.x - w / 2, c.y - h / 2, w, h}; }

float Tvk2HeightRatio(double a, double b) {
  return (a > 0 && b > 0) ? static_cast<float>(std::min(a / b, b / a)) : 0.0f;
}

double Tvk2Len(const cv::Point2f& a, const cv::Point2f& b) {
  const cv::Point2f d = a - b;
  return std::sqrt(static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y);
}

}  // namespace

// Guards the direct indexing elsewhere: the keypoint code reads points up to 12 and scores up to 6
// without further checks.
bool Tvk2HeadTracker::KeypointsUsable(const ObjectDetection& person) {
  return person.keypoints.size() >= kTvk2KptPoints && person.keypoint_scores.size() >= kTvk2KptScores;
}

// Estimates a head from body points. Its width is the largest of several body measures and at
// least 5 pixels, so a turned face or a hidden limb does not shrink it. If points 3 and 4 lie 20
// apart and dominate, the width is 22 and the height 26.4. With too few points the last head box
// is returned.
cv::Rect_<double> Tvk2HeadTracker::GetHeadFromKpt(const std::vector<cv::Point2f>& k) const {
  if (k.size() < kTvk2KptPoints) return head_box_;
  const cv::Rect_<double>& p = target_detection_.box;
  const float e = (k[3].x + k[4].x) / 2;
  const float sizes[] = {static_cast<float>(std::max(Tvk2Len(k[9], k[7]), Tvk2Len(k[10], k[8])) / 2),
                         static_cast<float>(0.08 * std::min(p.width, p.height)),
                         static_cast<float>(std::max(Tvk2Len(k[7], k[5]), Tvk2Len(k[8], k[6])) / 2),
                         static_cast<float>(0.4 * Tvk2Len(k[11], k[12])),
                         static_cast<float>(Tvk2Len(k[5], k[6]) / 2),
                         static_cast<float>(2 * std::fabs(e - k[0].x)),
                         static_cast<float>(1.1 * Tvk2Len(k[3], k[4]))};
  float l = 5.0f;
  for (float v : sizes) l = std::max(l, v);
  const double cy = (0.6 * l + k[3].y + k[4].y + k[1].y + k[2].y) / 4;
  return Tvk2Centred({e, cy}, l, 1.2 * l);
}

// Accepts a box holding at least two of the first five points, so one misplaced point neither
// proves nor excludes a head. The left and upper edges belong to the box, the right and lower ones
// do not.
bool Tvk2HeadTracker::CheckHeadFromKptContain(const cv::Rect_<double>& box, const std::vector<cv::Point2f>& k) {
  if (k.size() < 5) return false;
  int n = 0;
  for (size_t i = 0; i < 5; ++i)
    n += (box.x <= k[i].x && k[i].x < box.x + box.width && box.y <= k[i].y && k[i].y < box.y + box.height) ? 1 : 0;
  return n >= 2;
}

cv::Rect_<double> Tvk2HeadTracker::GetRoIHeadDetection(const cv::Mat& image, const cv::Point2d& c,
                                                       std::vector<ObjectDetection>& heads) {
  const cv::Rect_<double>& p = target_detection_.box;
  // The region is a square of 1.5 times the person's longer side, with the expected head at 40
  // percent of its height. For a person of 80 by 200 the side is 300; a centre at (400, 100) puts
  // it at x 250 and, since -20 lies outside, at y 0.
  const float s = static_cast<float>(1.5 * std::max(p.width, p.height));
  auto place = [s](float start, float limit) {
    if (start < 0) return 0.0f;
    const float far = start + s;
    if (far > limit - 1) start -= far - limit + 1;
    return start;
  };
  const float x = place(static_cast<float>(c.x - 0.5 * s), static_cast<float>(image.cols));
  const float y = place(static_cast<float>(c.y - 0.4 * s), static_cast<float>(image.rows));
  cv::Rect_<double> region = cv::Rect_<double>(x, y, s, s) & cv::Rect_<double>(0, 0, image.cols, image.rows);
  if (!(region.width > 0) || !(region.height > 0)) region = cv::Rect_<double>();
  // A region that rounds to no whole pixel (or has none) is handed on as an
  // empty picture, which the detector refuses.
  const cv::Rect crop = cv::Rect(static_cast<int>(std::nearbyint(region.x)), static_cast<int>(std::nearbyint(region.y)),
                                 static_cast<int>(std::nearbyint(region.width)),
                                 static_cast<int>(std::nearbyint(region.height))) &
                        cv::Rect(0, 0, image.cols, image.rows);
  if (!head_detector_) return region;
  if (head_detector_->Detect(image(crop), heads, true) != 0)
    VXA_LOGE("Tvk2HeadTracker::LocalGetRoIHeadDetection Detect failed");
  for (ObjectDetection& d : heads) {
    d.box.x += region.x;
    d.box.y += region.y;
  }
  return region;
}

// Searches around the head estimated from the keypoints when there are enough of them, and around
// the last head box otherwise.
std::vector<ObjectDetection> Tvk2HeadTracker::UpdateHeadDetection(const cv::Mat& image, bool keep) {
  const cv::Point2d centre = KeypointsUsable(target_detection_)
                                 ? Tvk2Centre(GetHeadFromKpt(target_detection_.keypoints))
                                 : Tvk2Centre(head_box_);
  std::vector<ObjectDetection> heads;
  GetRoIHeadDetection(image, centre, heads);
  if (keep) head_detections_ = heads;
  return head_detections_;
}

// Predicts the head from the last known offsets, once from the shoulder midpoint and once from the
// person's upper middle, and takes the guess that overlaps the given head more. Until the shoulder
// filter has warmed up its score is slightly negative, so the person-based guess wins even without
// any overlap.
cv::Rect_<double> Tvk2HeadTracker::GetHeadFromOffset(const cv::Rect_<double>& head) const {
  float s1 = -1.1920929e-07f;
  cv::Rect_<double> shoulder;
  const auto& k = target_detection_.keypoints;
  if (shoulder_filter_count_ >= shoulder_filter_warmup_ && k.size() >= kTvk2KptPoints) {
    const cv::Point2f mid = (k[5] + k[6]) * 0.5f;
    shoulder = Tvk2Centred({head_shoulder_offset_[0] + mid.x, head_shoulder_offset_[1] + mid.y}, head.width, head.height);
    s1 = static_cast<float>(BoxUtil::IOU(shoulder, head));
  }
  const cv::Rect_<double>& p = target_detection_.box;
  const cv::Rect_<double> person = Tvk2Centred(
      {p.x + p.width / 2 + head_person_offset_[0], p.y + head_person_offset_[1]}, head.width, head.height);
  const float s2 = static_cast<float>(BoxUtil::IOU(person, head));
  return std::max(1.1920929e-07f, s2) > s1 ? person : shoulder;
}

bool Tvk2HeadTracker::GetAvgKptHeadBoxSize(const std::deque<cv::Rect_<double>>& boxes, cv::Point2d& size) const {
  // Needs a full window and reports false otherwise, leaving size untouched. Only the newest
  // entries are averaged, so the result follows a person who comes closer.
  if (avg_size_window_ <= 0 || boxes.size() < static_cast<size_t>(avg_size_window_)) return false;
  double w = 0, h = 0;
  for (size_t i = boxes.size() - static_cast<size_t>(avg_size_window_); i < boxes.size(); ++i) {
    w += boxes[i].width;
    h += boxes[i].height;
  }
  size = cv::Point2d(w / avg_size_window_, h / avg_size_window_);
  return true;
}

cv::Rect_<double> Tvk2HeadTracker::UpdateBoxSize(const cv::Point2d& size, const cv::Rect_<double>& box) {
  // Changes the size about the centre. A box with a height close to its width keeps its own
  // proportions: 40 by 44 has a ratio of 1.1, so a new width of 50 gives a height of 55. Other
  // shapes take the given height as well.
  const float a = static_cast<float>(box.height / box.width);
  const double h = (a > 0.75f && a < 1.25f) ? a * size.x : size.y;
  return Tvk2Centred(Tvk2Centre(box), size.x, h);
}

// Compares the two newest scales. When they differ strongly, everything measured in pixels is
// converted by the same factor: going from 100 to 150 turns an offset of 20 into 30. The filters
// restart, as their state belongs to the old scale. The return value reports a jump beyond a
// second limit.
bool Tvk2HeadTracker::CheckLargeRatioChange() {
  if (scale_history_.size() < 2) return false;
  const float n = scale_history_.back(), p = scale_history_[scale_history_.size() - 2];
  if (!(n > 0) || !(p > 0)) return false;
  const float r = std::max(n / p, p / n);
  if (r > scale_change_ratio_) {
    const double k = n / p;
    for (double* o : {head_person_offset_, head_shoulder_offset_}) {
      o[0] *= k;
      o[1] *= k;
    }
    for (cv::Rect_<double>* b : {&head_box_, &expected_head_box_}) {
      b->width *= k;
      b->height *= k;
    }
    auto keep = [k](std::deque<cv::Rect_<double>>& d, size_t n_keep) {
      while (d.size() > n_keep) d.pop_front();
      for (auto& b : d) {
        b.width *= k;
        b.height *= k;
      }
    };
    keep(head_det_history_, static_cast<size_t>(avg_size_window_ / 2 + 1));
    keep(kpt_head_history_, static_cast<size_t>(std::max(avg_size_window_, 0)));
    head_filter_started_ = false;
    shoulder_filter_count_ = 0;
  }
  return r > scale_jump_ratio_;
}

// Counts a failure of the keypoints and updates kpt_reliable_ with a margin. With limits of 1 and
// 4, counts 1 to 3 leave the verdict alone: four failures from 0 make the keypoints unreliable,
// and the count then has to fall back to 0. The time of a change is noted because the size refresh
// waits for a steady phase.
void Tvk2HeadTracker::RaiseKptMiss() {
  kpt_miss_count_ = std::min(kpt_miss_count_ + 1, kpt_miss_max_);
  const bool was = kpt_reliable_;
  if (kpt_miss_count_ < kpt_reliable_below_) kpt_reliable_ = true;
  if (kpt_miss_count_ >= kpt_unreliable_from_) kpt_reliable_ = false;
  if (was != kpt_reliable_) kpt_switch_ts_ = timestamp_;
}

// Mirrors RaiseKptMiss and does not go below 0. Both apply the same two limits, so the verdict
// depends on the count and on the verdict before it, not on which of the two ran.
void Tvk2HeadTracker::LowerKptMiss() {
  kpt_miss_count_ = std::max(kpt_miss_count_, 1) - 1;
  const bool was = kpt_reliable_;
  if (kpt_miss_count_ < kpt_reliable_below_) kpt_reliable_ = true;
  if (kpt_miss_count_ >= kpt_unreliable_from_) kpt_reliable_ = false;
  if (was != kpt_reliable_) kpt_switch_ts_ = timestamp_;
}

// Finds the head from keypoints and detections together. Without usable keypoints it takes a
// fitting detection or the predicted place; with them it prefers a checked detection and falls
// back on the best of several estimates. A lost person ends the step early with the head marked as
// lost and the filters restarted.
void Tvk2HeadTracker::OnHeadUpdateWithKpt(const cv::Mat& image) {
  const bool big = CheckLargeRatioChange();
  if (track_state_ != 0) {
    if (timestamp_ - head_bound_ts_ >= 276) RaiseKptMiss();
    head_filter_started_ = false;
    shoulder_filter_count_ = 0;
    head_lost_ = 1;
    return;
  }
  bound_head_det_id_ = -1;
  const std::vector<cv::Point2f>& k = target_detection_.keypoints;
  const std::vector<float>& sc = target_detection_.keypoint_scores;
  const cv::Rect_<double> p = target_detection_.box;
  // A copy is taken because head_box_ may be resized further down, while the comparisons of this
  // frame refer to the box of the previous one.
  const cv::Rect_<double> h0 = head_box_;
  cv::Rect_<double> out;
  bool keypoint_path = false;
  if (!KeypointsUsable(target_detection_)) {
    bool found = false;
    if (kpt_miss_count_ < kpt_reliable_below_) {
      UpdateHeadDetection(image, true);
      double best = -1.0;
      for (const ObjectDetection& d : head_detections_) {
        const double iou = BoxUtil::IOU(d.box, head_box_);
        if (iou > head_det_iou_thresh_ && Tvk2HeightRatio(d.box.height, head_box_.height) > 0.8f &&
            BoxUtil::IOA(d.box, target_box_) > head_det_ioa_thresh_ && iou > best) {
          best = iou;
          out = d.box;
          found = true;
        }
      }
      if (found) head_det_ts_ = timestamp_;
    }
    if (!found) out = GetHeadFromOffset(head_box_);
  } else {
    keypoint_path = true;
    const cv::Rect_<double> q = GetHeadFromKpt(k);
    const cv::Point2d qc = Tvk2Centre(q);
    const float f = sc[0] + sc[1] + sc[2] + sc[3] + sc[4];
    if ((sc[5] + sc[6]) / 2 >= 0.7f && shoulder_filter_) {
      const cv::Point2f mid = (k[5] + k[6]) * 0.5f;
      const cv::Rect2d b = Tvk2Centred({mid.x, mid.y}, h0.width, h0.height);
      const cv::Rect2d filtered = shoulder_filter_count_ != 0 ? shoulder_filter_->Update(b) : shoulder_filter_->Init(b);
      if (filtered.width > 0) shoulder_box_ = filtered;
      // The count stops just above the warm-up length, which is all that GetHeadFromOffset asks
      // for. One frame with uncertain shoulders sets it to 0, so the filter begins again and the
      // shoulder-based guess is withheld until it has warmed up.
      shoulder_filter_count_ = std::min(shoulder_filter_count_ + 1, shoulder_filter_warmup_ + 1);
    } else {
      shoulder_filter_count_ = 0;
    }
    const float mx = 0.08f * static_cast<float>(std::nearbyint(h0.width)),
                my = 0.08f * static_cast<float>(std::nearbyint(h0.height));
    const bool inside = mx <= qc.x && qc.x <= image.cols - mx && mx <= qc.y && qc.y <= image.rows - my;
    int best = -1;
    bool accepted = false;
    if (inside) {
      UpdateHeadDetection(image, true);
      // A detection has to score more than 1. Holding two face points gives 1.5 and is enough
      // alone. Without them, an overlap of 0.4 passes only with the extra point for a good
      // position, giving 1.4; overlap by itself cannot exceed 1.
      float best_score = 1.0f;
      for (size_t i = 0; i < head_detections_.size(); ++i) {
        const ObjectDetection& d = head_detections_[i];
        const float u = static_cast<float>(BoxUtil::IOU(d.box, h0));
        const float good = (u > head_det_iou_thresh_ && BoxUtil::IOA(d.box, p) > head_det_ioa_thresh_) ? 1.0f : 0.0f;
        const float score = u + 1.5f * (CheckHeadFromKptContain(d.box, k) ? 1.0f : 0.0f) + good;
        if (score > best_score) {
          best_score = score;
          best = static_cast<int>(i);
        }
      }
      if (best >= 0) {
        const cv::Rect_<double> d = head_detections_[static_cast<size_t>(best)].box;
        const float rw = static_cast<float>(d.width / p.width), rh = static_cast<float>(d.height / p.height);
        const cv::Point2d dc = Tvk2Centre(d);
        float mean = 0.0f;
        for (float v : sc) mean += v;
        mean /= static_cast<float>(sc.size());
        // The head has to measure between 0.08 and 1 times the person in both directions and have
        // its centre on the person. One nearly as tall as the person is refused when the keypoints
        // are very certain, since a clearly visible body contradicts it.
        accepted = rw >= 0.08f && rw <= 1.0f && rh >= 0.08f && rh <= 1.0f && p.x <= dc.x && dc.x < p.x + p.width &&
                   p.y <= dc.y && dc.y < p.y + p.height && !(rh > 0.9f && mean > 0.95f);
        if (accepted && !head_det_history_.empty() && kpt_reliable_) {
          const long long t = timestamp_ - head_det_ts_;
          // Allows more change in height the longer the last accepted detection lies back: 0.85 up
          // to 165 ms, about 0.67 at 330 ms and no limit after 659 ms.
          const float g = t < 165 ? 0.85f : (t > 659 ? 0.0f : 0.85f - 0.55f * static_cast<float>(t - 165) / 495.0f);
          if (g > Tvk2HeightRatio(d.height, head_det_history_.back().height)) accepted = false;
        }
        if (accepted) {
          size_t m = 0;
          for (const auto& e : kpt_head_history_) m += Tvk2HeightRatio(e.height, d.height) > kpt_size_match_ratio_;
          for (const auto& e : head_det_history_) m += Tvk2HeightRatio(e.height, d.height) > det_size_match_ratio_;
          // The remembered heights vote: at least half of them, rounded down, must agree with the
          // new one. With 7 entries 3 are enough, and with none the test passes.
          accepted = m >= (kpt_head_history_.size() + head_det_history_.size()) / 2;
        }
        if (accepted) {
          out = d;
          head_det_ts_ = timestamp_;
          head_det_history_.push_back(d);
          kpt_head_history_.push_back(q);
          LowerKptMiss();
          bound_head_det_id_ = best;
        }
      }
    }
    cv::Point2d w0(h0.width, h0.height);
    // If the keypoints have been steady but no head was detected for 495 ms, the size is refreshed
    // from recent keypoint heads. A similar width is taken over at once; a different one has to
    // persist for more than size_refresh_delay_ frames, so a brief misreading does not resize the
    // head.
    if (kpt_miss_count_ < kpt_reliable_below_ && timestamp_ - kpt_switch_ts_ >= 495 && timestamp_ - head_det_ts_ >= 495) {
      cv::Point2d a;
      if (!GetAvgKptHeadBoxSize(kpt_head_history_, a)) {
        size_refresh_wait_ = 0;
      } else {
        const float rw = Tvk2HeightRatio(a.x, w0.x);
        if (rw > kpt_size_match_ratio_ || size_refresh_wait_ > size_refresh_delay_) {
          size_refresh_wait_ = 0;
          w0 = a;
          head_box_ = UpdateBoxSize(a, head_box_);
        } else {
          ++size_refresh_wait_;
        }
      }
    } else {
      size_refresh_wait_ = 0;
    }
    if (!accepted) {
      const cv::Rect_<double> o = GetHeadFromOffset(head_box_);
      // Faint face points count as a failure of the keypoints, and the head is placed by its last
      // offset. Clear ones count as a success even without an accepted detection.
      if (f / 5 < face_kpt_score_thresh_) {
        RaiseKptMiss();
        out = o;
      } else {
        if (!inside) {
          out = o;
        } else {
          const cv::Rect_<double> k1 = Tvk2Centred(qc, w0.x, w0.y);
          // After a scale jump the overlap with the old head box means little. The keypoint
          // estimate is used unless the offset guess lies elsewhere and mostly on the person.
          if (big) {
            out = (BoxUtil::IOU(o, k1) < 0.3 && BoxUtil::IOA(o, p) > 0.8) ? o : k1;
          } else {
            // Three estimates compete by their overlap with the last head: the refused detection,
            // the keypoints and the offsets. The first two gain 0.3 for a good position, so
            // overlaps of 0.5, 0.6 and 0.7 become 0.8, 0.9 and 0.7 and the keypoints win. The tiny
            // addition to kv makes the keypoints beat a missing detection or one without overlap.
            cv::Rect_<double> dbox;
            float ds = -1.1920929e-07f;
            if (best >= 0) {
              dbox = Tvk2Centred(Tvk2Centre(head_detections_[static_cast<size_t>(best)].box), w0.x, w0.y);
              const float v = static_cast<float>(BoxUtil::IOU(dbox, head_box_));
              ds = (v > det_cand_iou_thresh_ && BoxUtil::IOA(dbox, p) > 0.7) ? v + 0.3f : v;
            }
            const float kv = static_cast<float>(BoxUtil::IOU(k1, head_box_) + 1.1920928955078125e-07);
            const float ks = (kv > kpt_cand_iou_thresh_ && BoxUtil::IOA(k1, p) > 0.7) ? kv + 0.3f : kv;
            const float os = BoxUtil::IOA(o, p) >= 0.8 ? static_cast<float>(BoxUtil::IOU(o, head_box_)) : 0.0f;
            out = dbox;
            float top = ds;
            if (ks > top) {
              top = ks;
              out = k1;
            }
            if (os > top) out = o;
          }
        }
        LowerKptMiss();
        kpt_head_history_.push_back(q);
      }
    }
  }
  if (keypoint_path) {
    const cv::Point2d oc = Tvk2Centre(out), sc2 = Tvk2Centre(shoulder_box_);
    head_shoulder_offset_[0] = oc.x - sc2.x;
    head_shoulder_offset_[1] = oc.y - sc2.y;
  }
  // Brings the head to between 0.08 and 1 times the person's size while keeping its proportions;
  // the first case that applies is used. For a person 300 tall, a head of 20 by 15 is below the
  // minimum height of 24 and becomes 32 by 24.
  if (out.width > 0 && out.height > 0 && p.width > 0 && p.height > 0) {
    const float a = static_cast<float>(out.width / out.height);
    if (out.height < 0.08 * p.height) {
      out.width = a * 0.08 * p.height;
      out.height = 0.08 * p.height;
    } else if (out.height > p.height) {
      out.width = a * p.height;
      out.height = p.height;
    } else if (out.width < 0.08 * p.width) {
      out.height = 0.08 * p.width / a;
      out.width = 0.08 * p.width;
    } else if (out.width > p.width) {
      out.height = p.width / a;
      out.width = p.width;
    }
  }
  // Removing one entry is enough, as a frame adds at most one to each history.
  if (static_cast<int>(kpt_head_history_.size()) > kpt_head_history_len_) kpt_head_history_.pop_front();
  if (static_cast<int>(head_det_history_.size()) > head_det_history_len_) head_det_history_.pop_front();
  const cv::Point2d oc = Tvk2Centre(out);
  // Stored before filtering, so GetHeadFromOffset predicts from the measured place and not from a
  // smoothed one that trails behind.
  head_person_offset_[0] = oc.x - (p.x + p.width / 2);
  head_person_offset_[1] = oc.y - p.y;
  if (head_filter_ && out.width > 0 && out.height > 0) {
    const cv::Rect2d filtered = head_filter_started_ ? head_filter_->Update(out) : head_filter_->Init(out);
    // If the filter returns no usable size, the unfiltered box is taken. When out itself is empty,
    // neither branch runs and the last head box stays.
    head_box_ = filtered.width > 0 ? cv::Rect_<double>(filtered) : out;
    head_filter_started_ = true;
  } else if (out.width > 0 && out.height > 0) {
    head_box_ = out;
  }
  head_lost_ = kpt_reliable_ ? 0 : 1;
  const cv::Point2d hc = Tvk2Centre(head_box_);
  // The expected box follows the head's centre on each frame, but its size changes only in the
  // block below. This keeps a view framed by it from pulsing with small changes in the detected
  // size.
  expected_head_box_ = Tvk2Centred(hc, expected_head_box_.width, expected_head_box_.height);
  // True only on frames with an accepted detection. The size is then renewed the first time, when
  // the person touches the upper or lower border, or when head and person both changed height
  // strongly. A jump of the head alone is taken for a misreading.
  if (head_det_ts_ == timestamp_) {
    auto jump = [](double a, double b) { return (a > 0 && b > 0) ? std::max(a / b, b / a) : 0.0; };
    const bool record =
        last_head_boxes_.empty() || p.y <= border_margin_ || p.y + p.height >= image.rows - border_margin_ ||
        (jump(head_box_.height, last_head_boxes_.back().height) > config_.head_jump_ratio_ &&
         !last_person_boxes_.empty() && jump(p.height, last_person_boxes_.back().height) >= config_.head_jump_ratio_);
    if (record) {
      if (!config_.smooth_expected_size_) {
        expected_head_box_ = head_box_;
      } else {
        // Blends the old expected size with the head's. With a weight of 0.8, a width of 40 and a
        // head of 50 give 42.
        const double b = expected_size_blend_;
        expected_head_box_ = Tvk2Centred(hc, b * expected_head_box_.width + (1 - b) * head_box_.width,
                                         b * expected_head_box_.height + (1 - b) * head_box_.height);
      }
      last_head_boxes_.push_back(head_box_);
      last_person_boxes_.push_back(p);
      if (last_head_boxes_.size() >= 3) last_head_boxes_.pop_front();
      if (last_person_boxes_.size() >= 3) last_person_boxes_.pop_front();
    }
  }
  if (debug_view_) ShowDebug("head visualz", BuildHeadView(image), std::string());
}

// ---- Feature rows ----

void Tvk2HeadTracker::MatConcactV(cv::Mat& dst, const cv::Mat& src) {
  if (src.empty()) return;
  if (dst.empty()) {
    dst = src;
    return;
  }
  // Joins into a new matrix and rebinds dst. Other matrices sharing the old data, such as the
  // initial negatives, therefore keep their rows.
  cv::Mat out;
  cv::vconcat(dst, src, out);
  dst = out;
}

void Tvk2HeadTracker::MatConcactH(cv::Mat& dst, const cv::Mat& src) {
  if (src.empty()) return;
  if (dst.empty()) {
    dst = src;
    return;
  }
  cv::Mat out;
  cv::hconcat(dst, src, out);
  dst = out;
}

// Scales each row to length 1, so a row of 3 and 4 becomes 0.6 and 0.8; FeatureDistance relies on
// this. If the number or type of rows does not fit, none is used, because rows could no longer be
// matched to boxes. The result has one entry per box, empty where no feature is available.
std::vector<cv::Mat> Tvk2HeadTracker::UnitFeatureRows(const cv::Mat& model_rows, size_t boxes) {
  std::vector<cv::Mat> rows(boxes);
  if (model_rows.empty() || boxes == 0) return rows;
  if (static_cast<size_t>(model_rows.rows) != boxes || model_rows.type() != CV_32FC1) {
    VXA_LOGW("Tvk2HeadTracker: %d feature rows of type %d for %zu regions, none used.\n", model_rows.rows,
             model_rows.type(), boxes);
    return rows;
  }
  for (int i = 0; i < model_rows.rows; ++i) {
    const cv::Mat row = model_rows.row(i);
    const double squared = row.dot(row);
    // A zero row has no direction, and one with infinite or undefined values would spread them
    // into every distance. Its entry stays empty and the other rows are still used.
    if (!std::isfinite(squared) || !(squared > 0.0)) {
      VXA_LOGW("Tvk2HeadTracker: feature row %d has no direction, not used.\n", i);
      continue;
    }
    rows[static_cast<size_t>(i)] = row * (1.0 / std::sqrt(squared));
  }
  return rows;
}

// Cosine distance of all rows of a to all rows of b: 0 for the same direction, 1 for unrelated
// ones and 2 for opposite ones, given rows of length 1. If either side is empty, out is left
// untouched, so callers pass an empty matrix and find it still empty.
void Tvk2HeadTracker::FeatureDistance(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) {
  if (a.rows <= 0 || b.rows <= 0) return;
  out = 1.0 - a * b.t();
}

// Sorts the distances in ascending order and keeps the column with each, which is the gallery row
// it belongs to. It reads row 0 as float, so a matrix of several rows has to be passed one row at
// a time.
std::vector<std::pair<float, int>> Tvk2HeadTracker::SortRow(const cv::Mat& row) {
  std::vector<std::pair<float, int>> pairs;
  if (row.empty()) return pairs;
  pairs.reserve(static_cast<size_t>(row.cols));
  for (int c = 0; c < row.cols; ++c) pairs.emplace_back(row.at<float>(0, c), c);
  std::sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  return pairs;
}

float Tvk2HeadTracker::SimilarityToConf(float distance) {
  // Distances up to 0.05 count as identical and give 1. Beyond that the value drops fast: 0.1
  // gives about 0.84, 0.2 about 0.21 and 0.3 about 0.01, so the sums in GetProposalScore are
  // governed by the very close samples.
  const float m = static_cast<float>(std::max(static_cast<double>(distance) - 0.05, 0.0));
  return std::exp(-69.0f * m * m);
}

// Keeps every second row starting with the first, so 5 rows leave 0, 2 and 4. Old and new samples
// are thinned evenly, and row 0, the oldest, survives each time. The crops are thinned by the same
// pattern to stay beside their rows.
void Tvk2HeadTracker::HalveGallery(cv::Mat& feats, std::vector<cv::Mat>& crops) {
  if (!feats.empty()) {
    cv::Mat kept((feats.rows + 1) / 2, feats.cols, feats.type());
    for (int j = 0; j < kept.rows; ++j) feats.row(2 * j).copyTo(kept.row(j));
    feats = kept;
  }
  if (!crops.empty()) {
    std::vector<cv::Mat> kept;
    for (size_t j = 0; j < crops.size(); j += 2) kept.push_back(crops[j]);
    crops.swap(kept);
  }
}

bool Tvk2HeadTracker::IoUFeatsLookLikeTarget(const cv::Mat& iou_pos, const cv::Mat& pos, size_t top_k, int count) {
  cv::Mat d;
  FeatureDistance(iou_pos, pos, d);
  std::vector<float> nearest;
  float smallest = 1.0f;
  for (int i = 0; i < d.rows; ++i) {
    auto sorted = SortRow(d.row(i));
    if (sorted.size() > top_k) sorted.resize(top_k);
    if (sorted.empty()) continue;
    nearest.push_back(sorted.front().first);
    smallest = std::min(smallest, sorted.front().first);
  }
  std::sort(nearest.begin(), nearest.end());
  // Keeps the count closest rows. The caller asks only when at least that many rows exist, and
  // with an empty positive gallery smallest remains 1, so the final test refuses.
  nearest.resize(static_cast<size_t>(std::max(count, 0)), 0.0f);
  double ratio = 0.0;
  float mean = 1.0f;
  if (!nearest.empty()) {
    const auto below = std::count_if(nearest.begin(), nearest.end(), [](float v) { return v < 0.3; });
    ratio = static_cast<double>(below) / static_cast<double>(nearest.size());
    mean = std::accumulate(nearest.begin(), nearest.end(), 0.0f) / static_cast<float>(nearest.size());
  }
  // All three conditions must hold. Nearest distances of 0.2, 0.25 and 0.5 pass: the smallest is
  // below 0.25, the mean is about 0.32 and two of three lie below 0.3.
  return smallest < 0.25f && mean < 0.35 && ratio >= 0.3;
}

bool Tvk2HeadTracker::MatchesPositiveGallery(const cv::Mat& feature, const cv::Mat& pos, int top_k, float dist,
                                             float ratio) {
  if (feature.empty() || pos.empty()) return false;
  cv::Mat d;
  FeatureDistance(feature, pos, d);
  const auto sorted = SortRow(d.row(0));
  // Uses fewer neighbours when the gallery is small. With 10 neighbours, 7 of them within dist
  // give 0.7, which passes a ratio of 0.6 but not one of 0.7, as equality is not enough.
  const int n = std::min(top_k, static_cast<int>(sorted.size()));
  if (n <= 0) return false;
  int m = 0;
  for (int i = 0; i < n; ++i) m += sorted[static_cast<size_t>(i)].first < dist ? 1 : 0;
  return static_cast<float>(m) / static_cast<float>(n) > ratio;
}

}  // namespace vxa
