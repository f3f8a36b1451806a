/*
 * Follows one person through panorama frames by detecting people, describing them with
 * re-identification features and choosing the proposal that best resembles the target.
 * SetParameterFromObject builds the models and comes before Init, which fills the first sample
 * galleries; Update then runs one pass per frame. In a pass the single-target algorithm may move
 * the box first, then detections are scored against positive and negative samples, and
 * NormalDetTrackerUpdate or MotDetTrackerUpdate decides. The result, 0 or 1, lands in status_,
 * which steers the bookkeeping behind it and the next pass. Proposal 0 stands for the target's own
 * box, so detection k sits at index k + 1 of the feature and score lists.
 */
#include "trackerv2/controller/longtermtracker/pano_person_deep_det_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "detector/mmdetection/mmdetection_context.h"
#include "detector/object_class.h"
#include "roireid/roireid_config.h"
#include "roireid/roireid_context.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/longtermtracker/person_sample_steps.h"
#include "trackerv2/controller/longtermtracker/tvk2_head_utils.h"
#include "trackerv2/controller/longtermtracker/tvk2_single_iou_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/zede_general_kal_flt.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr int kPanoLowPrecision = 1;
constexpr int kPanoComputeUnits = 2;
constexpr int kPanoMaxDetections = 30;

const std::string& PanoPersonLabel() { return kObjectClassIdToNameMapping.at(kPersonClass); }

// Position and size are rounded separately, and with the default rounding mode halves go to the
// even neighbour: 2.5 becomes 2 and 3.5 becomes 4. The result is not clipped to the frame.
cv::Rect PanoRoundBox(const cv::Rect_<double>& b) {
  return cv::Rect(static_cast<int>(std::nearbyint(b.x)), static_cast<int>(std::nearbyint(b.y)),
                  static_cast<int>(std::nearbyint(b.width)), static_cast<int>(std::nearbyint(b.height)));
}

cv::Point2d PanoCentre(const cv::Rect_<double>& b) { return {b.x + b.width / 2.0, b.y + b.height / 2.0}; }

// A w x h rectangle centred on (cx, cy), moved into a W x H frame: a side
// that runs over the far edge is shifted back so that it ends at the last
// pixel; (0, 0, 0, 0) when nothing of it is left.
cv::Rect PanoPlaceRect(double cx, double cy, double w, double h, int W, int H) {
  // Finds the start along one axis. With centre 950, size 200 and limit 1000 the start is 850 and
  // the end 1050, so the start moves back to 850 + 999 - 1050 = 799.
  auto place = [](double c, double s, int limit) {
    int start = static_cast<int>(c - s / 2.0);
    if (start < 0) {
      start = 0;
    } else {
      const int end = static_cast<int>(c + s / 2.0);
      // The shift can push the start below 0 when the size exceeds the frame: centre 700, size
      // 1200 and limit 1000 give 100 + 999 - 1300 = -201. The clamping below deals with that.
      if (end >= limit) start = start + limit - 1 - end;
    }
    return start;
  };
  const int x0 = place(cx, w, W), y0 = place(cy, h, H);
  const int x = std::max(x0, 0), y = std::max(y0, 0);
  // The far edge is taken from the unclamped start, so a start of -201 with size 1200 leaves a
  // width of 999 and not 1000.
  const int rw = std::min(W, x0 + static_cast<int>(w)) - x;
  const int rh = std::min(H, y0 + static_cast<int>(h)) - y;
  if (rw < 1 || rh < 1) return cv::Rect();
  return cv::Rect(x, y, rw, rh);
}

cv::Rect PlaceSquare(const cv::Point2d& centre, double side, int W, int H) {
  return PanoPlaceRect(centre.x, centre.y, side, side, W, H);
}

// Counts detections whose centre lies within two target widths of the target's centre, looking at
// the horizontal distance alone; for a target 50 wide that is less than 100 pixels. The target's
// own detection is counted as well, which is why callers read a count of 1 as "nobody else near".
int PanoNearbyCount(const std::vector<ObjectDetection>& detections, const cv::Rect_<double>& target) {
  const double cx = target.x + target.width / 2.0;
  int n = 0;
  for (const ObjectDetection& d : detections)
    if (std::abs(d.box.x + d.box.width / 2.0 - cx) < 2.0 * target.width) ++n;
  return n;
}

}  // namespace

// The algorithm may be null here; SetParameterFromObject refuses that with kNoNormalTracker once
// the configuration asks for the normal tracker.
PanoPersonDeepDetTracker::PanoPersonDeepDetTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm)
    : config_(kTrackerEngineMNN), normal_tracker_(algorithm) {}

PanoPersonDeepDetTracker::~PanoPersonDeepDetTracker() = default;

// Changes no state: configuration goes through SetParameterFromObject, and callers of this
// override get kNoConfigClass.
int PanoPersonDeepDetTracker::SetParameter(const std::string&, const std::string&) {
  VXA_LOGW(
      "PanoPersonDeepDetTracker::SetParameter has been deprecated! Please use "
      "PanoPersonDeepDetTracker::SetParameterFromObject.");
  return kNoConfigClass;
}

// Takes effect at the next SetParameterFromObject, and just when all three pointers are set; with
// one of them null the three models are opened from the configured paths instead.
void PanoPersonDeepDetTracker::SetModels(const std::shared_ptr<Detector>& person,
                                         const std::shared_ptr<Detector>& light_person,
                                         const std::shared_ptr<RoiReID>& reid) {
  given_person_ = person;
  given_light_ = light_person;
  given_reid_ = reid;
}

// Answers 0 or kInvalidConfig and logs the first reason found. It has to run before the
// configuration is stored: the version name is later looked up with at(), which throws for an
// unknown key, and the intervals are used in divisions and remainders.
int PanoPersonDeepDetTracker::CheckConfig(const PanoPersonDeepDetTrackerConfig& c) {
  const char* reason = nullptr;
  if (kNameToReIDTask.find(c.reid_version) == kNameToReIDTask.end()) {
    reason = "a re-identification version other than \"tiny\" or \"full\"";
  } else if (c.light_det_interval == 0 || c.person_det_interval == 0) {
    // Both are divisors: of the frame count and of the per-frame limits.
    reason = "a detection interval of 0";
  } else if (c.max_detections < 0) {
    // The light detections are cut to this many.
    reason = "a negative number of light detections";
  }
  if (reason == nullptr) return 0;
  VXA_LOGE("PanoPersonDeepDetTracker: refused configuration: %s.\n", reason);
  return kInvalidConfig;
}

// The root is joined to the paths by plain concatenation, so it must bring its own trailing
// separator. The answer is the algorithm's own code, 0 for success.
int PanoPersonDeepDetTracker::ConfigureNormalTracker() {
  vxt::AlgorithmParam param;
  const std::string& root = config_.model_root;
  param.light_template_model = root + config_.tracker_template_model_path;
  param.light_search_model = root + config_.tracker_search_model_path;
  param.light_head_model = root + config_.tracker_head_model_path;
  param.light_template_model_id = static_cast<int32_t>(config_.tracker_template_model_id);
  param.light_search_model_id = static_cast<int32_t>(config_.tracker_search_model_id);
  param.light_head_model_id = static_cast<int32_t>(config_.tracker_head_model_id);
  param.light_engine_type = config_.tracker_engine;
  param.light_model_name = config_.tracker_model_version;
  return normal_tracker_->ReadParam(param);
}

int PanoPersonDeepDetTracker::SetParameterFromObject(const TrackerConfig& object) {
  // An object of another tracker's class has other fields: it is never read
  // as this one's. This class's object answers its id only at the end.
  const auto* own = dynamic_cast<const PanoPersonDeepDetTrackerConfig*>(&object);
  if (own == nullptr) {
    VXA_LOGE("PanoPersonDeepDetTracker::Failed to create internel tracker, invalid traker type.\n");
    return kWrongConfigClass;
  }
  const PanoPersonDeepDetTrackerConfig& given = *own;
  const int check = CheckConfig(given);
  if (check != 0) return check;
  // From here on config_ holds the new values even if a later step fails. The steps below read
  // config_ and not the argument.
  config_ = given;

  // Builds the settings for both detectors, which differ in task, version, model id and score
  // threshold; the overlap threshold, the per-class limit and the runtime settings are common to
  // them.
  auto detection_config = [&](int task, const std::string& version, ModelID id, float score) {
    mmdet::MMDetectionConfig det(static_cast<mmdet::MMDetectionTask>(task), static_cast<mmdet::InputAspectRatio>(0),
                                 version);
    det.model_id = static_cast<int32_t>(id);
    det.detection_params.score_threshold = score;
    det.detection_params.iou_threshold = det_nms_threshold_;
    det.detection_params.max_per_class = kPanoMaxDetections;
    det.mnn_params.forward_type = config_.mnn_forward_type;
    det.mnn_params.precision = kPanoLowPrecision;
    det.coreml_params.compute_units = kPanoComputeUnits;
    return det;
  };

  // Models handed in through SetModels replace the opened ones as a set, and the detector and
  // re-identification settings of the configuration are then not applied to them.
  if (given_person_ && given_light_ && given_reid_) {
    person_detector_ = given_person_;
    light_person_detector_ = given_light_;
    reid_ = given_reid_;
  } else {
    mmdet::MMDetectionConfig person = detection_config(config_.person_det_task, config_.person_det_version,
                                                       config_.person_det_model_id, config_.person_det_score_threshold);
    mmdet::MMDetectionConfig light = detection_config(config_.light_det_task, config_.light_det_version,
                                                      config_.light_det_model_id, config_.light_det_score_threshold);
    RoiReIDConfig reid(kNameToReIDTask.at(config_.reid_version), "");
    reid.model_id = config_.reid_model_id;
    reid.mnn_params.forward_type = config_.mnn_forward_type;
    reid.mnn_params.precision = kPanoLowPrecision;
    reid.coreml_params.compute_units = kPanoComputeUnits;
    // Works on pointers to the three parameter blocks, so it has to come before the contexts below
    // are constructed from those blocks.
    const int runtime = util::RunMultiModelSerially({&person.mnn_params, &light.mnn_params, &reid.mnn_params});
    if (runtime != 0) {
      VXA_LOGE("PanoPersonDeepDetTracker shared common runtime error");
      return runtime;
    }
    const std::string& root = config_.model_root;
    person_detector_ = std::make_shared<mmdet::MMDetectionContext>(
        root + config_.person_det_model_path, person, static_cast<AIEngineType>(config_.person_det_engine), false);
    // Equal paths share one detector instance, which saves loading the model twice. The light pass
    // then runs with the person detector's settings, its score threshold included.
    if (config_.person_det_model_path == config_.light_det_model_path) {
      light_person_detector_ = person_detector_;
    } else {
      light_person_detector_ = std::make_shared<mmdet::MMDetectionContext>(
          root + config_.light_det_model_path, light, static_cast<AIEngineType>(config_.light_det_engine), false);
    }
    reid_ = std::make_shared<RoiReIDContext>(root + config_.reid_model_path, reid,
                                             static_cast<AIEngineType>(config_.reid_engine));
  }

  // The algorithm is configured before the open checks, so its failure is the one reported when
  // several parts fail.
  if (config_.use_normal_tracker) {
    if (!normal_tracker_) {
      VXA_LOGE("PanoPersonDeepDetTracker: Failed to create normal tracker context.\n");
      return kNoNormalTracker;
    }
    const int result = ConfigureNormalTracker();
    if (result != 0) {
      VXA_LOGE("PanoPersonDeepDetTracker: Failed to create normal tracker context.\n");
      return result;
    }
  }

  // IsOpen answers a code here, with 0 for open. All three are asked while the list is built, and
  // the first non-zero code in the order person, light, re-identification is returned.
  for (const auto& [code, message] :
       {std::pair<int, const char*>{person_detector_->IsOpen(),
                                    "PanoPersonDeepDetTracker: Failed to create person detector.\n"},
        {light_person_detector_->IsOpen(), "PanoPersonDeepDetTracker: Failed to create light person detector.\n"},
        {reid_->IsOpen(), "PanoPersonDeepDetTracker: Failed to create re-id context.\n"}}) {
    if (code != 0) {
      VXA_LOGE("%s", message);
      return code;
    }
  }

  side_toggle_period_ms_ = config_.side_toggle_period_ms;
  // Both trackers are created after the models have proved usable. Init refuses to start while
  // either pointer is null, so a first configuration that failed earlier cannot be started.
  sot_ = std::make_shared<Tvk2SingleIouTracker>(sot_iou_threshold_, sot_max_misses_);
  head_tracker::Tvk2MultiIouTrackerCfg mot;
  mot.iou_threshold = 0.3f;
  mot.prev_det_frames = 3;
  mot.status_iou_threshold = 0.1f;
  mot.status_ioa_threshold = 0.3f;
  mot.occlusion_iou_threshold = 0.1f;
  mot.start_score_threshold = 0.5f;
  mot.kalman_param = 1.0f;
  mot.pool_block_size = 16;
  mot.lost_threshold = 5.0f;
  mot.update_callback = nullptr;
  mot.distance_type = head_tracker::Hiou;
  mot_ = std::make_shared<head_tracker::Tvk2MultiIouTracker>(mot);

  // In the light modes the decision step runs once per light detection and not once per frame, so
  // limits counted in steps are divided by the interval to cover a similar number of frames.
  if (config_.track_type != 0) {
    const int d = config_.light_det_interval;
    // Divides by the interval but does not go below a floor. With an interval of 3, a value of 30
    // and the floor 10, 30 / 3 = 10 is less than 11 and gives 10; with an interval of 2 the result
    // is 15.
    auto per_step = [d](int value, int floor, int below) { return value / d < below ? floor : value / d; };
    pos_match_limit_ = per_step(pos_match_limit_, 3, 4);
    ramp_length_ = per_step(ramp_length_, 10, 11);
    match_count_limit_ = per_step(match_count_limit_, 3, 4);
    ramp_start_ = per_step(ramp_start_, 3, 4);
    track_id_manager_.SetStep(d);
    ramp_max_conf_ = 0.9f;
    if (config_.use_person_mot) {
      VXA_LOGW(
          "PanoPersonDeepDetTracker: can't use person mot if track_type != NORMAL_TRACK. it will be forced it to "
          "false!");
    }
    // MotDetTrackerUpdate needs the per-frame track history, so these modes decide through
    // NormalDetTrackerUpdate, while the normal tracker moves the box between detections.
    config_.use_person_mot = false;
    config_.use_normal_tracker = true;
  }
  // Caps the list of a light pass; CheckConfig has already refused negative values, which would
  // turn into a huge size in the resize of UpdateLightDetection.
  light_max_detections_ = config_.max_detections;
  if (config_.config_id != kSolution) {
    VXA_LOGE("PanoPersonDeepDetTracker::Failed to create internel tracker, invalid traker type.\n");
    return kWrongConfigClass;
  }
  return 0;
}

// ---- Start ----

int PanoPersonDeepDetTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                                   std::string label) {
  // The detectors and the galleries deal with persons, so a target with another label is turned
  // away before any state changes.
  if (label != PanoPersonLabel()) return 1;
  if (image.cols < 1 || image.rows < 1) {
    VXA_LOGE("PanoPersonDeepDetTracker: init is failed.\n");
    return 1;
  }
  // Written as a negated comparison so that a NaN size is refused too. A box of exactly 5 pixels
  // is still too small.
  if (!(box.width > 5.0) || !(box.height > 5.0)) {
    VXA_LOGE("PanoPersonDeepDetTracker: target Bbox is too small.\n");
    return 1;
  }
  if (!person_detector_ || !reid_ || !sot_ || !mot_) {
    // Not configured: there is nothing to detect or describe the target
    // with.
    VXA_LOGE("PanoPersonDeepDetTracker: init is failed.\n");
    return 1;
  }
  VXA_LOGI("PanoPersonDeepDetTracker: init at timestamp %ld with box [%f, %f] from [%f, %f]. \n",
           static_cast<long>(timestamp), box.width, box.height, box.x, box.y);

  // The target box must be in place before UpdateInitSamples, because the detection pass filters,
  // counts and sorts detections relative to target_box_.
  timestamp_ = timestamp;
  frame_count_ = 0;
  person_det_due_ = true;
  target_box_ = box;
  target_det_.box = box;

  // Samples of an earlier target would pull the scores towards the wrong person, so galleries and
  // their crops are emptied together. The side galleries are emptied further down, when the person
  // tracks are in use.
  for (cv::Mat* g : {&pos_gallery_, &neg_gallery_, &conf_gallery_, &init_neg_gallery_}) g->release();
  for (std::vector<cv::Mat>* c : {&pos_crops_, &neg_crops_, &conf_crops_, &init_neg_crops_}) c->clear();
  detections_.clear();

  // Arms the one-time copy that UpdateConfSampleList makes at the first loss or occlusion of this
  // target.
  conf_samples_pending_ = true;
  never_occluded_ = true;
  det_strategy_ = kNearestCenter;
  light_det_strategy_ = kClosestArea;
  occlusion_list_.clear();
  overlap_boxes_.clear();
  nearby_boxes_.clear();
  early_phase_ = true;
  solo_count_ = solo_miss_count_ = match_count_ = nearby_person_count_ = 0;
  last_confident_ts_ = timestamp;
  status_ = init_result_ = lost_level_ = 0;
  lost_det_count_ = mot_lost_count_ = pos_match_count_ = ramp_count_ = 0;

  // Runs after the resets above, since the detection pass reads the timestamps, lost_level_ and
  // lost_det_count_ and the samples are appended to the galleries just emptied.
  UpdateInitSamples(image, box);

  sot_->Reset(target_box_);
  sot_count_ = 0;
  side_toggle_ = false;
  side_toggle_period_ms_ = 500;
  last_toggle_ts_ = timestamp;

  // Track ids and records belong to the previous target; a stale record would bind the new target
  // to an old track in MotDetTrackerUpdate.
  if (config_.use_person_mot) {
    track_id_manager_.records_.clear();
    mot_->Reset();
    target_track_id_ = -1;
    iou_track_frames_ = switch_count_ = same_id_count_ = iou_track_count_ = other_track_checks_ = 0;
    ClearOtherTrack(true);
    ClearIoUTrack();
  }

  if (config_.use_kalman) {
    kalman_ = std::make_shared<ZedeGeneralKalFlt>();
    kalman_->SetSystemDefaultParam(1.0f);
    kalman_->SetIndividualParam(0.5f, 0.5f, 6.0f, 6.0f);
    visual_box_ = kalman_->Init(target_box_);
    kalman_started_ = true;
  }

  // A refused start of the algorithm fails the whole Init, although the galleries are filled by
  // then.
  if (config_.use_normal_tracker) {
    if (!normal_tracker_ || normal_tracker_->Init(image, box) != 0) {
      VXA_LOGI("PanoPersonDeepDetTracker: init normal tracker failed!.\n");
      return 1;
    }
    normal_tracker_active_ = true;
    // A freshly started algorithm sits out the next UpdateNormalTracker. InitNormalTracker drops
    // the flag at the end of that frame unless it starts the algorithm again.
    normal_tracker_fresh_ = true;
    tracker_low_score_count_ = 0;
  }
  return init_result_;
}

// Detects people in the first frame and sorts them into samples. Entry 0 of the features is the
// given box itself, so the target becomes a positive sample even if no detection matches it,
// provided a feature could be computed.
void PanoPersonDeepDetTracker::UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box) {
  UpdateDetection(image, true);
  const std::vector<TrackDetectionFeat> feats = UpdateFeature(image, box);
  std::vector<int> positives, negatives;
  GetCleanSamples(feats, positives, negatives, true);
  UpdateSampleList(image, feats, {0}, POS_SAMPLE);
  UpdateSampleList(image, feats, positives, POS_SAMPLE);
  UpdateSampleList(image, feats, negatives, NEG_SAMPLE);
  // Keeps the first frame's negatives apart, so that later thinning of neg_gallery_ cannot lose
  // them; GetProposalScore compares with both. Sharing the data is fine because galleries are
  // replaced by new matrices when they grow or shrink and are not written in place.
  init_neg_gallery_ = neg_gallery_;
  init_neg_crops_ = neg_crops_;
}

// Drops what was collected while the target seemed to be on another track. Passing false keeps
// switch_count_, which goes on counting frames of doubt even when the suspected track changes.
void PanoPersonDeepDetTracker::ClearOtherTrack(bool reset_switch_count) {
  other_pos_gallery_.release();
  other_neg_gallery_.release();
  other_pos_crops_.clear();
  other_neg_crops_.clear();
  target_track_id_ = -1;
  same_id_count_ = 0;
  if (reset_switch_count) switch_count_ = 0;
}

// Drops samples gathered while the target was followed by overlap alone. It leaves
// iou_track_frames_ to the caller.
void PanoPersonDeepDetTracker::ClearIoUTrack() {
  iou_pos_gallery_.release();
  iou_neg_gallery_.release();
  iou_pos_crops_.clear();
  iou_neg_crops_.clear();
  iou_track_count_ = 0;
}

// ---- Per-frame update ----

int PanoPersonDeepDetTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  // The argument `box` is checked for size but not followed; the tracker works from its own
  // target_box_. Frames count from 1 after Init, so with an interval of 5 the person detector is
  // due at frames 5, 10 and 15.
  timestamp_ = timestamp;
  frame_count_ += 1;
  person_det_due_ = frame_count_ % config_.person_det_interval == 0;
  light_det_due_ = frame_count_ % config_.light_det_interval == 0;
  if (!(box.width > 0) || !(box.height > 0)) {
    VXA_LOGE("PanoPersonDeepDetTracker::Update: box inout size invalid.\n");
    return 1;
  }
  if (!person_detector_ || !reid_ || !sot_ || !mot_ || !(target_box_.width > 0) || !(target_box_.height > 0)) {
    // Nothing to update against: a failed frame, as any other.
    VXA_LOGE("PanoPersonDeepDetTracker::Update: the tracker was not started.\n");
    return 1;
  }
  // Sets status_ for this frame. The timing code below must come after it, because
  // last_confident_ts_ moves forward just on frames with status 0.
  DetTrackerUpdate(image);
  // Flips the side searched by a long-lost target. The flag also alternates the order in which
  // UpdateDetection prefers people at lost level 2.
  if (timestamp - last_toggle_ts_ > side_toggle_period_ms_) {
    last_toggle_ts_ = timestamp;
    side_toggle_ = !side_toggle_;
  }
  if (status_ == 0) {
    last_confident_ts_ = timestamp;
    lost_level_ = 0;
  } else {
    last_recovery_ts_ = timestamp;
    // Level 1 is a short loss and level 2 a long one; level 2 changes the detection limit and lets
    // the focus region switch sides.
    lost_level_ = timestamp - last_confident_ts_ > config_.lost_level_ms ? 2 : 1;
    // Lost frames enter the record list under track id -1. MotDetTrackerUpdate reads such an entry
    // as a gap and can return to the track recorded before it.
    if (config_.use_person_mot) {
      track_id_manager_.UpdateTrackId(-1, timestamp);
      track_id_manager_.UpdateReIDScore({-1.0f, -1.0f, -1.0f, -1.0f});
    }
  }
  UpdateVisualBox();
  if (viz_enabled_) VisualTrackResults(image);
  if (status_ == 0) return 0;
  // Turns the time since the last confident frame into the answer. With a grace of 500 ms and a
  // timeout of 3000 ms, a loss of 300 ms still answers 0 while the normal tracker is active, 1000
  // ms answers 3 and 3500 ms answers 2.
  const int64_t since = timestamp - last_confident_ts_;
  if (normal_tracker_active_ && since < config_.tracker_grace_ms) return 0;
  return since > config_.lost_timeout_ms ? 2 : 3;
}

// Runs one frame in a fixed order. The algorithm moves the box first so that detection looks
// around the new position; the occlusion list and the sample copy need the new status_; the
// algorithm is restarted last, on the box finally chosen.
void PanoPersonDeepDetTracker::DetTrackerUpdate(const cv::Mat& image) {
  UpdateNormalTracker(image);
  // A frame that no branch below handles keeps the value 1 and counts as lost.
  int result = 1;
  if (person_det_due_) {
    result = TwoCameraDetTrackerUpdate(image);
  } else if (config_.track_type == 1) {
    result = LightTrackerUpdate(image);
  } else if (config_.track_type == 0) {
    result = NormalTrackerUpdate(image);
  }
  status_ = result;
  TrackOcclusionListUpate();
  UpdateConfSampleList();
  // Counts frames in which the target stands clear and alone, which GoodIouAssociate needs before
  // it accepts overlap as evidence. With solo_step_ 10 the counter falls from 21 to 11, so it
  // stays bounded yet above the required 10.
  if (TargetClear() && status_ == 0 && nearby_person_count_ == 1) {
    solo_count_ += 1;
    solo_miss_count_ = 0;
    if (solo_count_ > 2 * solo_step_) solo_count_ -= solo_step_;
  } else {
    // Single bad frames are tolerated: the solo count is wiped once solo_miss_limit_ misses have
    // been counted since the last good frame.
    if (solo_miss_count_ >= solo_miss_limit_) {
      solo_count_ = 0;
    } else if (solo_count_ > 2 * solo_step_) {
      solo_count_ -= solo_step_;
    }
    solo_miss_count_ += 1;
  }
  InitNormalTracker(image);
}

// Works on a copy of detections_, because ScoreProposals inserts the target in front of the list
// it is given. The track update must see the list before that insertion, as its det_index values
// count from the first real detection.
int PanoPersonDeepDetTracker::TwoCameraDetTrackerUpdate(const cv::Mat& image) {
  std::vector<ObjectDetection> detections = UpdateDetection(image, false);
  if (config_.use_person_mot) {
    mot_->Update(detections, frame_count_);
    return MotDetTrackerUpdate(image, detections, person_det_due_);
  }
  return NormalDetTrackerUpdate(image, detections, person_det_due_);
}

// Uses the light detector on frames without a person detection. Detection runs on each such frame;
// light_det_due_ merely decides whether new samples may be learned.
int PanoPersonDeepDetTracker::NormalTrackerUpdate(const cv::Mat& image) {
  std::vector<ObjectDetection> detections = UpdateLightDetection(image, true);
  if (config_.use_person_mot) {
    mot_->Update(detections, frame_count_);
    return MotDetTrackerUpdate(image, detections, light_det_due_);
  }
  return NormalDetTrackerUpdate(image, detections, light_det_due_);
}

int PanoPersonDeepDetTracker::LightTrackerUpdate(const cv::Mat& image) {
  if (!light_det_due_) {
    // The normal tracker carries the box; a score at the floor keeps it
    // from being restarted on its own box.
    target_det_.score = det_score_threshold_;
    return status_;
  }
  std::vector<ObjectDetection> detections = UpdateLightDetection(image, true);
  return NormalDetTrackerUpdate(image, detections, true);
}

// The threshold depends on the running ramp_count_ and on whether the frame has detections, and is
// capped through ramp_max_conf_. It must be asked before ScoreProposals, which makes the list
// non-empty.
float PanoPersonDeepDetTracker::MatchThreshold(bool no_detections) {
  return person_steps::RampedThreshold(ramp_count_, no_detections, ramp_start_, ramp_length_, match_conf_threshold_,
                                       ramp_max_conf_);
}

// Puts the target's last detection in front of the list and scores the whole list. UpdateFeature
// builds its entries from target_box_ and detections_, so the lengths agree as long as the list
// was copied from detections_ and the box has a size; otherwise the indices would not match and
// the pass ends as a loss.
bool PanoPersonDeepDetTracker::ScoreProposals(const cv::Mat& image, std::vector<ObjectDetection>& detections,
                                              std::vector<TrackDetectionFeat>& features,
                                              std::vector<ProposalScore>& scores) {
  ObjectDetection own = target_det_;
  // The old box is not a detection of this frame, so it gets a score that real detections do not
  // have.
  own.score = -1.0f;
  detections.insert(detections.begin(), own);
  features = UpdateFeature(image, target_box_);
  if (features.size() != detections.size()) {
    lost_det_count_ += 1;
    return false;
  }
  GetProposalScore(image, features, scores);
  return true;
}

namespace {

// An appearance candidate: clearly nearer the positives than the
// negatives, and likely enough to be the target.
bool PanoLooksLikeTarget(const PanoPersonDeepDetTracker::ProposalScore& s, float threshold) {
  // One of the two margins is enough: a difference of 1.2 with a ratio of 1.6 passes if the
  // positive score, say 0.7, also beats the threshold and the negative score.
  return (s.conf_diff >= 1.5f || s.dist_ratio >= 1.5f) && s.pos_score > threshold && s.pos_score > s.neg_score;
}

// (key, proposal index) lists kept in ascending key order, equal keys in
// the order they came: the last entry is the choice.
using PanoRanked = std::vector<std::pair<float, int>>;

// The sort has to be stable, since the caller takes back() and equal keys must resolve to the
// proposal that came last.
void PanoRank(PanoRanked& list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

int PanoPersonDeepDetTracker::NormalDetTrackerUpdate(const cv::Mat& image, std::vector<ObjectDetection>& detections,
                                                     bool update_samples) {
  if (sot_) {
    // The overlap tracker is stopped when it has vouched for the target too many times or the
    // target was lost, so that it cannot carry the box on without appearance. It is updated before
    // the target is inserted into the list.
    if (sot_count_ > sot_count_limit_ || status_ != 0) sot_->stopped_ = 1;
    sot_->Update(detections, frame_count_);
  }
  const float t = MatchThreshold(detections.empty());
  std::vector<TrackDetectionFeat> features;
  std::vector<ProposalScore> scores;
  if (!ScoreProposals(image, detections, features, scores)) return 1;

  // A holds the proposals accepted by appearance and position, B those of them that also overlap
  // the current box. B wins when it has entries: a candidate with difference 1.8 on the target is
  // taken before a distant one with 3.0.
  PanoRanked A, B;
  for (size_t i = 0; i < features.size(); ++i) {
    if (!PanoLooksLikeTarget(scores[i], t)) continue;
    if (!CheckProposalSpace(image.size(), features[i].detection, target_det_)) continue;
    A.emplace_back(scores[i].conf_diff, static_cast<int>(i));
    if (status_ == 0 && BoxUtil::IOU(features[i].detection.box, target_box_) > 0.0)
      B.emplace_back(scores[i].conf_diff, static_cast<int>(i));
  }
  ObjectDetection overlap;
  const bool iou_ok = GoodIouAssociate(features, scores, overlap, normal_det_threshold_) && use_normal_det_check_;
  int p = -1, s = -1;
  // Without an appearance candidate, overlap and a fused score may stand in. The size test asks
  // for at least one real detection beside the target's own entry. B is still empty here, because
  // its entries so far came along with A.
  if (A.empty() && detections.size() >= 2) {
    if (iou_ok && GoodPosMatchStatus(detections, scores, p)) {
      // Counts weak matches since the last appearance candidate. With a limit of 3 the first two
      // are accepted; the third raises the count to 3 and fails the test below.
      pos_match_count_ += 1;
      B.emplace_back(scores[static_cast<size_t>(p)].conf_diff, p);
    }
  } else {
    pos_match_count_ = 0;
  }
  // Last resort: the overlap tracker's proposal, used when appearance and the fused match both
  // found nothing. sot_count_ limits how often this may happen.
  if (A.empty() && B.empty() && use_sot_ && GoodSpaceSotStatus(sot_, features, scores, s, true)) {
    B.emplace_back(scores[static_cast<size_t>(s)].conf_diff, s);
    sot_count_ += 1;
  } else {
    s = -1;
  }
  PanoRank(A);
  PanoRank(B);
  if (pos_match_count_ < pos_match_limit_ && (!A.empty() || !B.empty())) {
    const size_t chosen = static_cast<size_t>((B.empty() ? A : B).back().second);
    target_box_ = features[chosen].detection.box;
    target_det_ = features[chosen].detection;
    lost_det_count_ = 0;
    status_ = 0;
    // Learns from appearance matches when this is a sampling frame and the target stood clear in
    // the recorded frames, and from the overlap tracker's proposals. A weak match through p
    // teaches nothing, as a wrong person would then enter the galleries.
    if ((p == -1 && update_samples && TargetClear()) || s != -1) {
      // Slot 0 is the target's place in the sample selection, so the chosen proposal is copied
      // there and replaces the old box.
      features[0] = features[chosen];
      std::vector<int> positives, negatives;
      GetCleanSamples(features, positives, negatives, false);
      UpdateSampleList(image, features, positives, POS_SAMPLE);
      UpdateSampleList(image, features, negatives, NEG_SAMPLE);
    }
    // An accepted match renews the allowance for the overlap-only fallback below.
    early_phase_ = true;
    match_count_ = 0;
    return 0;
  }
  // Follows the best overlapping detection without learning from it or touching target_det_. With
  // match_count_limit_ 3 this succeeds on four frames, counts 0 to 3, and then stays shut until a
  // match above succeeds.
  if (iou_ok && early_phase_) {
    target_box_ = overlap.box;
    status_ = 0;
    if (match_count_ >= match_count_limit_) early_phase_ = false;
    match_count_ += 1;
    return 0;
  }
  lost_det_count_ += 1;
  return 1;
}

namespace {

// Moves the samples of a side gallery (an IOU-phase or another track's)
// behind those of a main one; the crops follow the rows.
void PanoTakeSamples(cv::Mat& gallery, std::vector<cv::Mat>& crops, const cv::Mat& from,
                     const std::vector<cv::Mat>& from_crops) {
  // No capacity is checked here; the gallery may grow past its limit until the next
  // UpdateSampleList thins it. The caller clears the side gallery afterwards.
  PanoPersonDeepDetTracker::MatConcactV(gallery, from);
  crops.insert(crops.end(), from_crops.begin(), from_crops.end());
}

}  // namespace

int PanoPersonDeepDetTracker::MotDetTrackerUpdate(const cv::Mat& image, std::vector<ObjectDetection>& detections,
                                                  bool update_samples) {
  using head_tracker::PersonTrackSequence;
  const float t = MatchThreshold(detections.empty());
  std::vector<TrackDetectionFeat> features;
  std::vector<ProposalScore> scores;
  if (!ScoreProposals(image, detections, features, scores)) return 1;
  const int n = static_cast<int>(features.size());

  // The proposal a track's newest entry names; -1 when it names none (an
  // index outside this pass's list is taken as none).
  auto proposal_of = [&](const PersonTrackSequence* track) {
    if (track == nullptr || track->history_.empty()) return -1;
    // A track counts detections from 0, while the lists here have the target in front: det_index 2
    // is proposal 3.
    const int d = track->history_.back().det_index;
    return d >= 0 && d + 1 < n ? d + 1 : -1;
  };
  // A proposal carries the id of the first active track that names it; later tracks naming the
  // same one are ignored.
  std::vector<bool> named(static_cast<size_t>(n), false);
  for (const PersonTrackSequence* track : mot_->GetActiveTracks()) {
    const int at = proposal_of(track);
    if (at < 0 || named[static_cast<size_t>(at)]) continue;
    features[static_cast<size_t>(at)].track_id = track->track_id_;
    named[static_cast<size_t>(at)] = true;
  }
  auto track_of = [&](int id) -> const PersonTrackSequence* { return id == -1 ? nullptr : mot_->GetTrack(id); };
  // A track can bind the target if it is active and has been neither occluded nor lost within its
  // window.
  auto live = [&](int id) {
    const PersonTrackSequence* track = track_of(id);
    return track != nullptr && track->state_ == head_tracker::Active &&
           !track->IsSeqOcclu(frame_count_, track_occlusion_window_, track_state_limit_) &&
           !track->IsSeqLost(frame_count_, track_lost_window_, track_state_limit_);
  };
  auto id_at = [&](int index) { return features[static_cast<size_t>(index)].track_id; };

  // Candidates by appearance alone, best last. The position check is left to the free search
  // below, so a bound track may be found again at any distance.
  PanoRanked C;
  for (int i = 0; i < n; ++i)
    if (PanoLooksLikeTarget(scores[static_cast<size_t>(i)], t)) C.emplace_back(scores[static_cast<size_t>(i)].conf_diff, i);
  PanoRank(C);
  // Tells whether the best candidate belongs to track `id`. A best candidate without a track does
  // not count against it when it is the only one or when the runner-up carries the id; an id of -1
  // has nothing to contradict.
  auto top_candidate = [&](int id) {
    if (id == -1) return true;
    if (C.empty()) return false;
    const int last = id_at(C.back().second);
    if (last == id) return true;
    return last == -1 && (C.size() == 1 || id_at(C[C.size() - 2].second) == id);
  };

  const auto& records = track_id_manager_.records_;
  const bool has_record = !records.empty();
  const int newest_id = has_record ? records.back().track_id : -1;
  const int newest_frames = has_record ? records.back().frames : -1;
  const bool two_records = records.size() == 2;
  // The track the target is bound to. With the records 7 followed by -1, the target was lost from
  // track 7, so 7 is still the id to look for.
  const int bound = newest_id == -1 && two_records ? records.front().track_id : newest_id;

  PanoRanked S;
  // The bound track is used after it has held the target for more than record_min_count_ frames,
  // or, across a gap, while the gap is shorter than lost_record_max_count_ and the earlier track
  // is still live.
  const bool usable = has_record && ((live(newest_id) && newest_frames > record_min_count_) ||
                                     (newest_id == -1 && newest_frames < lost_record_max_count_ && two_records &&
                                      live(records.front().track_id)));
  if (usable && bound != -1 && other_track_checks_ < other_track_max_checks_) {
    const auto found = std::find_if(C.begin(), C.end(), [&](const auto& e) { return id_at(e.second) == bound; });
    if (found != C.end()) {
      // Counts frames in which somebody else looks more like the target than the bound track does;
      // one frame with the bound track on top clears the count.
      other_track_checks_ = top_candidate(bound) ? 0 : other_track_checks_ + 1;
      S.push_back(*found);
      iou_track_frames_ = 0;
    } else {
      // Others look like the target while the bound track does not, which is also evidence against
      // the binding.
      if (!C.empty()) other_track_checks_ += 1;
      const int at = proposal_of(track_of(bound));
      if (iou_track_frames_ < iou_track_max_frames_ && at > 0) {
        // Followed by overlap alone until appearance confirms it again.
        S.emplace_back(scores[static_cast<size_t>(at)].conf_diff, at);
        iou_track_frames_ += 1;
      }
    }
  }
  // Free search without a usable binding. Candidates on the current box get score_scale_ added to
  // their key: with a scale of 100, a difference of 1.8 on the target becomes 101.8 and beats a
  // distant 3.0.
  if (S.empty()) {
    for (const auto& e : C) {
      const TrackDetectionFeat& f = features[static_cast<size_t>(e.second)];
      if (!CheckProposalSpace(image.size(), f.detection, target_det_)) continue;
      const bool on_target = status_ == 0 && BoxUtil::IOU(f.detection.box, target_box_) > 1.1920929e-7;
      S.emplace_back(e.first + static_cast<float>(score_scale_) * (on_target ? 1.0f : 0.0f), e.second);
      iou_track_frames_ = 0;
    }
    PanoRank(S);
    if (!S.empty()) other_track_checks_ = top_candidate(id_at(S.back().second)) ? 0 : other_track_checks_ + 1;
  }
  // Too many contradicting frames make the pass give up the target, even if a proposal was found
  // in this frame.
  if (other_track_checks_ >= other_track_max_checks_) S.clear();
  // Samples of an overlap-only stretch have no further use once the stretch has ended, and must
  // not mix with those of the next one.
  if (iou_track_frames_ == 0) ClearIoUTrack();
  if (S.empty()) {
    lost_det_count_ += 1;
    return 1;
  }
  PanoRank(S);
  int best = S.back().second;
  // The best proposal has a weak detection. A better scored runner-up that overlaps it enough is
  // taken to cover the same person and replaces it.
  if (features[static_cast<size_t>(best)].detection.score < det_score_threshold_) {
    const int second = S.size() >= 2 ? S[S.size() - 2].second : -1;
    if (second >= 0 && features[static_cast<size_t>(second)].detection.score > det_score_threshold_ &&
        BoxUtil::IOU(features[static_cast<size_t>(second)].detection.box,
                     features[static_cast<size_t>(best)].detection.box) > mot_rescue_iou_threshold_) {
      best = second;
      mot_lost_count_ = 0;
    } else {
      // The limit is tested before counting, so with lost_det_limit_ 5 five weak frames pass and
      // the sixth is refused.
      const bool exhausted = mot_lost_count_ >= lost_det_limit_;
      mot_lost_count_ += 1;
      if (exhausted) return 1;
    }
  } else {
    mot_lost_count_ = 0;
  }
  const TrackDetectionFeat& chosen = features[static_cast<size_t>(best)];

  // Decides whether the chosen track agrees with the identity held so far. Soon after a confident
  // frame it does if the track is unknown or inactive, is the recorded one, or was itself lost or
  // occluded lately, which explains a change of id. Another track that was steadily visible points
  // to a different person.
  bool keep_binding = false;
  if (timestamp_ - last_confident_ts_ < config_.mot_window_ms) {
    const PersonTrackSequence* T = track_of(chosen.track_id);
    if (T == nullptr || T->state_ != head_tracker::Active) {
      keep_binding = true;
    } else if (newest_id != -1 && newest_id == T->track_id_) {
      keep_binding = true;
    } else if (has_record && newest_id == -1 && two_records && records.front().track_id == T->track_id_) {
      keep_binding = true;
    } else {
      // The window covers the whole time the newest record has lasted, so an interruption of the
      // new track at the time of the change is still found.
      const int w = std::max({track_lost_window_, newest_frames, track_occlusion_window_});
      keep_binding = T->IsSeqLost(frame_count_, w, track_state_limit_) ||
                     T->IsSeqOcclu(frame_count_, w, track_state_limit_);
    }
  }
  if (keep_binding) {
    ClearOtherTrack(true);
  } else {
    // same_id_count_ counts successive choices of one foreign track, switch_count_ all frames in
    // doubt. Either one can confirm the change further down.
    if (target_track_id_ != -1 && target_track_id_ == chosen.track_id) {
      same_id_count_ += 1;
    } else {
      ClearOtherTrack(false);
      same_id_count_ = chosen.track_id != -1 ? 1 : 0;
    }
    target_track_id_ = chosen.track_id;
    switch_count_ += 1;
    if (update_samples) {
      // Selects samples on a copy, because `chosen` refers into `features` and the list is needed
      // unchanged below. The samples wait in the side gallery until the change is confirmed.
      std::vector<TrackDetectionFeat> copy = features;
      copy[0] = chosen;
      std::vector<int> positives, negatives;
      GetCleanSamples(copy, positives, negatives, false);
      UpdateSampleList(image, copy, positives, OTHER_POS_SAMPLE);
      UpdateSampleList(image, copy, negatives, OTHER_NEG_SAMPLE);
    }
  }
  // While the target is lost, a proposal very close to many positive samples ends the doubt at
  // once and may be learned from.
  if (CheckFromConfusingReID(chosen)) {
    update_samples = true;
    ClearOtherTrack(true);
  }
  // The samples of the overlap-only stretch proved to show the same person, so they join the main
  // galleries.
  if (CheckIoUFeats()) {
    PanoTakeSamples(pos_gallery_, pos_crops_, iou_pos_gallery_, iou_pos_crops_);
    PanoTakeSamples(neg_gallery_, neg_crops_, iou_neg_gallery_, iou_neg_crops_);
    ClearIoUTrack();
  }
  // The allowance for following by overlap alone is used up without confirmation, so the frame
  // counts as lost.
  if (iou_track_frames_ >= iou_track_max_frames_) return 1;
  // The foreign track was chosen often enough in a row: its samples are adopted. Clearing with
  // true also zeroes switch_count_, which lets this frame pass the test below.
  if (same_id_count_ >= same_id_min_count_) {
    PanoTakeSamples(pos_gallery_, pos_crops_, other_pos_gallery_, other_pos_crops_);
    PanoTakeSamples(neg_gallery_, neg_crops_, other_neg_gallery_, other_neg_crops_);
    ClearOtherTrack(true);
  }
  // A change still in doubt reports a loss and leaves the target box alone. After
  // switch_count_limit_ such frames the new track is accepted even without a stable id, but the
  // waiting samples are dropped.
  if (switch_count_ > 0 && switch_count_ < switch_count_limit_) return 1;
  if (switch_count_ >= switch_count_limit_) {
    update_samples = true;
    ClearOtherTrack(true);
  }

  // The record keeps the scores of the proposal its track names, or -1 in each field when the
  // choice has no track.
  ProposalScore score{-1.0f, -1.0f, -1.0f, -1.0f};
  const int at = proposal_of(track_of(chosen.track_id));
  if (at >= 0) score = scores[static_cast<size_t>(at)];
  track_id_manager_.UpdateTrackId(chosen.track_id, timestamp_);
  track_id_manager_.UpdateReIDScore(score);
  const TrackDetectionFeat accepted = chosen;
  target_box_ = accepted.detection.box;
  target_det_ = accepted.detection;
  lost_det_count_ = 0;
  status_ = 0;
  ClearOtherTrack(true);
  if (update_samples) {
    features[0] = accepted;
    std::vector<int> positives, negatives;
    GetTrackCleanSamples(features, positives, negatives);
    // Samples taken during an overlap-only stretch go to their own gallery until CheckIoUFeats
    // confirms them. Adding 1 relies on the negative type standing directly behind its positive
    // partner in the enum.
    const SampleType type = iou_track_frames_ != 0 ? IOU_POS_SAMPLE : POS_SAMPLE;
    UpdateSampleList(image, features, positives, type);
    UpdateSampleList(image, features, negatives, static_cast<SampleType>(type + 1));
  }
  return 0;
}

// Smooths the box for display; target_box_ itself stays unfiltered. A loss stops the filter, and
// the next tracked frame starts it anew on the found box, so the shown box does not glide over
// from the old place.
void PanoPersonDeepDetTracker::UpdateVisualBox() {
  visual_box_ = target_box_;
  if (!config_.use_kalman || !kalman_) return;
  if (status_ == 1) {
    kalman_started_ = false;
    return;
  }
  if (status_ == 0 && !kalman_started_) {
    visual_box_ = kalman_->Init(target_box_);
    kalman_started_ = true;
  }
  kalman_->Propagate();
  visual_box_ = kalman_->Update(target_box_);
}

// ---- Features and sample galleries ----

std::vector<TrackDetectionFeat> PanoPersonDeepDetTracker::UpdateFeature(const cv::Mat& image,
                                                                        const cv::Rect_<double>& box) {
  std::vector<TrackDetectionFeat> feats;
  // The box takes entry 0 and pushes the detections back by one. ScoreProposals depends on this
  // and notices a missing entry by the length of the list.
  if (box.width > 0 && box.height > 0) feats.emplace_back(box, kPersonClass, -1);
  for (size_t i = 0; i < detections_.size(); ++i) {
    // The tag is the position in detections_. It travels into target_det_ with the chosen entry,
    // so UpdateNormalTracker can tell the target's own detection from the others.
    detections_[i].tag = static_cast<int32_t>(i);
    TrackDetectionFeat f;
    f.detection = detections_[i];
    feats.push_back(std::move(f));
  }
  if (feats.empty() || !reid_) return feats;
  std::vector<cv::Rect> regions;
  regions.reserve(feats.size());
  for (const TrackDetectionFeat& f : feats) regions.push_back(PanoRoundBox(f.detection.box));
  cv::Mat rows;
  reid_->GetRoiFeature(image, regions, &rows);
  if (rows.rows != static_cast<int>(feats.size()) || rows.cols < 1) {
    // Rows cannot be paired with boxes by position any more.
    VXA_LOGE("PanoPersonDeepDetTracker: %d feature rows for %d boxes, no features this frame.\n", rows.rows,
             static_cast<int>(feats.size()));
    return feats;
  }
  cv::Mat rows32;
  rows.convertTo(rows32, CV_32F);
  for (int r = 0; r < rows32.rows; ++r) {
    const cv::Mat row = rows32.row(r);
    const double norm = cv::norm(row, cv::NORM_L2);
    // A row without length has no direction to compare.
    if (!(norm > 0.0) || !std::isfinite(norm)) continue;
    // Unit length turns the product in FeatureDistance into a cosine: (3, 4) has length 5 and
    // becomes (0.6, 0.8).
    feats[static_cast<size_t>(r)].feature = row * (1.0 / norm);
  }
  return feats;
}

// The first frame uses its own overlap limit for negatives, since those samples are kept for the
// target's whole life.
void PanoPersonDeepDetTracker::GetCleanSamples(const std::vector<TrackDetectionFeat>& feats,
                                               std::vector<int>& positives, std::vector<int>& negatives,
                                               bool first_frame) {
  person_steps::SelectCleanSamples(feats, pos_iou_threshold_, neg_iou_threshold_,
                                   first_frame ? init_neg_ioa_threshold_ : neg_ioa_threshold_, pos_iou_sum_threshold_,
                                   first_frame, positives, negatives);
}

// Gallery, Crops and Capacity must agree on the types they know; a type missing from one of them
// would fall through to the positive samples there.
cv::Mat& PanoPersonDeepDetTracker::Gallery(SampleType type) {
  switch (type) {
    case kNegative: return neg_gallery_;
    case kInitNegative: return init_neg_gallery_;
    case kIouPositive: return iou_pos_gallery_;
    case kIouNegative: return iou_neg_gallery_;
    case kOtherPositive: return other_pos_gallery_;
    case kOtherNegative: return other_neg_gallery_;
    case kPositive:
    default: return pos_gallery_;
  }
}

std::vector<cv::Mat>& PanoPersonDeepDetTracker::Crops(SampleType type) {
  switch (type) {
    case kNegative: return neg_crops_;
    case kInitNegative: return init_neg_crops_;
    case kIouPositive: return iou_pos_crops_;
    case kIouNegative: return iou_neg_crops_;
    case kOtherPositive: return other_pos_crops_;
    case kOtherNegative: return other_neg_crops_;
    case kPositive:
    default: return pos_crops_;
  }
}

// A gallery at this size is thinned before new rows come in. Negatives get a multiple of the
// positive limit, while the side galleries have limits of their own.
int PanoPersonDeepDetTracker::Capacity(SampleType type) const {
  switch (type) {
    case kNegative: return gallery_capacity_ * neg_capacity_factor_;
    case kInitNegative: return init_max_detections_;
    case kIouPositive:
    case kIouNegative: return iou_gallery_capacity_;
    case kOtherPositive:
    case kOtherNegative: return other_gallery_capacity_;
    case kPositive:
    default: return gallery_capacity_;
  }
}

// Appends the features of the chosen proposals to one gallery and skips those that are missing or
// of another width, which vconcat would refuse. Indices outside the list are skipped too.
void PanoPersonDeepDetTracker::UpdateSampleList(const cv::Mat& image, const std::vector<TrackDetectionFeat>& feats,
                                                const std::vector<int>& indices, SampleType type) {
  if (feats.empty() || indices.empty()) return;
  cv::Mat& gallery = Gallery(type);
  std::vector<cv::Mat>& crops = Crops(type);
  std::vector<cv::Rect_<double>> boxes;
  cv::Mat rows;
  for (int i : indices) {
    if (i < 0 || i >= static_cast<int>(feats.size())) continue;
    const TrackDetectionFeat& f = feats[static_cast<size_t>(i)];
    // A sample without a feature has nothing to compare against later.
    if (f.feature.empty() || f.feature.rows != 1 || (!gallery.empty() && f.feature.cols != gallery.cols) ||
        (!rows.empty() && f.feature.cols != rows.cols))
      continue;
    boxes.push_back(f.detection.box);
    rows.push_back(f.feature);
  }
  if (rows.empty()) return;

  const int capacity = Capacity(type);
  // Drops every second row when one more would reach the limit. With a capacity of 10 and 9 rows,
  // rows 0, 2, 4, 6 and 8 stay. Row 0 survives each time, and old and recent samples thin out
  // alike.
  if (gallery.rows + 1 >= capacity && gallery.rows > 0) {
    cv::Mat kept;
    for (int r = 0; r < gallery.rows; r += 2) kept.push_back(gallery.row(r));
    gallery = kept;
    std::vector<cv::Mat> kept_crops;
    // Crops are thinned in the same pattern so that crop k goes on showing row k.
    for (size_t c = 0; c < crops.size(); c += 2) kept_crops.push_back(crops[c]);
    crops = std::move(kept_crops);
  }
  if (viz_enabled_) {
    const cv::Rect frame(0, 0, image.cols, image.rows);
    for (const cv::Rect_<double>& b : boxes) {
      const cv::Rect r = PanoRoundBox(b) & frame;
      // A box outside the frame leaves a black crop; leaving it out would shift the following
      // crops against their rows.
      cv::Mat crop(crop_size_, image.type(), cv::Scalar::all(0));
      if (r.area() > 0) cv::resize(image(r), crop, crop_size_, 0, 0, cv::INTER_LINEAR);
      crops.push_back(crop.clone());
    }
  }
  MatConcactV(gallery, rows);
}

// Copies part of the positive samples once per target, at its first loss or first occlusion. This
// set is compared in addition to pos_gallery_, so appearance from before the trouble keeps its
// weight even if later samples are poor.
void PanoPersonDeepDetTracker::UpdateConfSampleList() {
  if (!conf_samples_pending_) return;
  if (!(status_ == 1 || (status_ == 0 && !never_occluded_))) return;
  const int r = pos_gallery_.rows;
  if (r > 0) {
    // Spreads the copy over the whole gallery: 20 rows with conf_gallery_step_ 5 give a step of 4
    // and rows 0, 4, 8, 12 and 16. Integer division can yield more rows than asked for: 7 rows
    // give a step of 1 and all 7 are copied.
    const int step = r / std::min(r, std::max(conf_gallery_step_, 1));
    for (int k = 0; k < r; k += step) {
      MatConcactV(conf_gallery_, pos_gallery_.row(k).clone());
      if (viz_enabled_ && k < static_cast<int>(pos_crops_.size()))
        conf_crops_.push_back(pos_crops_[static_cast<size_t>(k)].clone());
    }
  }
  conf_samples_pending_ = false;
}

// Appends the rows of b to a. An empty a takes over b's header and shares its data; otherwise a
// new matrix is built, so other holders of the old a are not affected. Both need the same width
// and type.
void PanoPersonDeepDetTracker::MatConcactV(cv::Mat& a, const cv::Mat& b) {
  if (a.data == nullptr || a.empty()) {
    a = b;
  } else if (b.data != nullptr && !b.empty()) {
    cv::Mat both;
    cv::vconcat(a, b, both);
    a = both;
  }
}

// The counterpart for columns; here both matrices need the same number of rows and the same type.
void PanoPersonDeepDetTracker::MatConcactH(cv::Mat& a, const cv::Mat& b) {
  if (a.data == nullptr || a.empty()) {
    a = b;
  } else if (b.data != nullptr && !b.empty()) {
    cv::Mat both;
    cv::hconcat(a, b, both);
    a = both;
  }
}

// ---- Proposal scores and association checks ----

float PanoPersonDeepDetTracker::SimilarityToConf(float distance) {
  // Distances up to 0.05 count as full confidence, then it drops quickly: 0.15 gives exp(-0.69),
  // about 0.50, and 0.25 gives exp(-2.76), about 0.06.
  const double m = std::max(static_cast<double>(distance) - 0.05, 0.0);
  return static_cast<float>(std::exp(-69.0 * m * m));
}

// Cosine distance between unit rows, with one result row per row of q and one column per row of g.
// An empty or mismatched input gives an empty matrix, which NearestList turns into an empty list.
cv::Mat PanoPersonDeepDetTracker::FeatureDistance(const cv::Mat& q, const cv::Mat& g) {
  if (q.rows < 1 || g.rows < 1 || q.cols != g.cols || q.type() != g.type()) return cv::Mat();
  cv::Mat d = 1.0 - q * g.t();
  // Rounding puts the distance of a row to itself a hair below 0.
  cv::max(d, 0.0, d);
  cv::min(d, 2.0, d);
  return d;
}

// Lists the k smallest distances of one row in ascending order, each with its gallery row, or
// fewer if the gallery is smaller.
PanoPersonDeepDetTracker::Matches PanoPersonDeepDetTracker::NearestList(const cv::Mat& d, int row, size_t k) {
  Matches list;
  if (d.empty() || row < 0 || row >= d.rows) return list;
  list.reserve(static_cast<size_t>(d.cols));
  for (int c = 0; c < d.cols; ++c) list.emplace_back(d.at<float>(row, c), c);
  const size_t n = std::min(k, list.size());
  std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n), list.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  list.resize(n);
  return list;
}

namespace {

// The smallest distance of a list, at most `cap` (`cap` for an empty list).
float PanoMinDistance(const PanoPersonDeepDetTracker::Matches& l, float cap) {
  float m = cap;
  for (const auto& e : l) m = std::min(m, e.first);
  return m;
}

float PanoMeanDistance(const PanoPersonDeepDetTracker::Matches& l) {
  // An empty list counts as distance 1. With a cap of 1 for the minimum, an empty gallery thus
  // gives a score of 1 - 0.5 * (1 + 1) = 0.
  if (l.empty()) return 1.0f;
  double s = 0.0;
  for (const auto& e : l) s += e.first;
  return static_cast<float>(s / static_cast<double>(l.size()));
}

// The sum grows with the number of near samples and is at most the list's length; three samples at
// distance 0.15 give about 1.5.
float PanoConfSum(const PanoPersonDeepDetTracker::Matches& l) {
  float s = 0.0f;
  for (const auto& e : l) s += PanoPersonDeepDetTracker::SimilarityToConf(e.first);
  return s;
}

}  // namespace

void PanoPersonDeepDetTracker::GetProposalScore(const cv::Mat& image, const std::vector<TrackDetectionFeat>& features,
                                                std::vector<ProposalScore>& scores) {
  // Only proposals with a feature (all of one width) take part; their rows
  // are paired back to the proposals by index.
  cv::Mat q;
  // Maps feature row r back to its proposal. Proposals without a feature keep a default-made
  // score, so the result still has one entry per proposal.
  std::vector<size_t> owner;
  for (size_t i = 0; i < features.size(); ++i) {
    const cv::Mat& f = features[i].feature;
    if (f.empty() || f.rows != 1 || f.type() != CV_32F || (!q.empty() && f.cols != q.cols)) continue;
    MatConcactV(q, f);
    owner.push_back(i);
  }
  // The fixed samples go in front of the running ones. The crop lists at the end are joined in the
  // same order, because the neighbour lists refer to rows of these joined galleries.
  cv::Mat gpos = conf_gallery_.clone(), gneg = init_neg_gallery_.clone();
  MatConcactV(gpos, pos_gallery_);
  MatConcactV(gneg, neg_gallery_);
  const cv::Mat dp = FeatureDistance(q, gpos), dn = FeatureDistance(q, gneg), dc = FeatureDistance(q, conf_gallery_);

  std::vector<ProposalScore> out(features.size());
  std::vector<cv::Rect2d> viz_boxes;
  std::vector<Matches> viz_pos, viz_neg;
  std::vector<std::vector<float>> viz_sums(2);
  for (size_t r = 0; r < owner.size(); ++r) {
    const int row = static_cast<int>(r);
    const Matches p = NearestList(dp, row, top_k_);
    const Matches n = NearestList(dn, row, top_k_);
    const Matches c = NearestList(dc, row, static_cast<size_t>(std::max(conf_gallery_step_, 0)));
    ProposalScore s;
    // Averages the nearest and the mean distance: 0.1 and 0.3 give 1 - 0.5 * 0.4 = 0.8.
    s.pos_score = 1.0f - 0.5f * (PanoMinDistance(p, 1.0f) + PanoMeanDistance(p));
    s.neg_score = 1.0f - 0.5f * (PanoMinDistance(n, 1.0f) + PanoMeanDistance(n));
    const float pos_conf = PanoConfSum(p), neg_conf = PanoConfSum(n);
    s.conf_diff = pos_conf - neg_conf;
    // The nearest positive dominates. With a mean of 0.3 to the fixed samples, a nearest positive
    // at 0.1 and a positive mean of 0.2, the sum is 0.0015 + 0.0985 + 0.002 = 0.102; a nearest
    // negative at 0.2 then gives a ratio of about 1.96.
    const double denom = 0.005 * PanoMeanDistance(c) + 0.985 * PanoMinDistance(p, min_distance_cap_) +
                         0.01 * PanoMeanDistance(p);
    const double num = PanoMinDistance(n, min_distance_cap_);
    // A proposal identical to every positive sample has no weighted
    // distance: any negative distance then makes the ratio unbounded.
    s.dist_ratio = denom > 0.0 ? static_cast<float>(num / denom) : (num > 0.0 ? std::numeric_limits<float>::max() : 0.0f);
    out[owner[r]] = s;
    if (viz_enabled_) {
      viz_boxes.push_back(features[owner[r]].detection.box);
      viz_pos.push_back(p);
      viz_neg.push_back(n);
      viz_sums[0].push_back(pos_conf);
      viz_sums[1].push_back(neg_conf);
    }
  }
  // Appends to the list, so `scores` must arrive empty for its indices to match the proposals.
  scores.insert(scores.end(), out.begin(), out.end());
  if (!viz_enabled_) return;
  std::string query_file, sample_file;
  if (viz_save_) {
    char name[1024];
    // The frame number is padded to four digits, so frame 7 writes 0007_query.png. A path longer
    // than the buffer is cut off.
    std::snprintf(name, sizeof(name), "%s/%04d_query.png", viz_folder_.c_str(), frame_count_);
    query_file = name;
    std::snprintf(name, sizeof(name), "%s/%04d_sample.png", viz_folder_.c_str(), frame_count_);
    sample_file = name;
  }
  std::vector<cv::Mat> positives = conf_crops_, negatives = init_neg_crops_;
  positives.insert(positives.end(), pos_crops_.begin(), pos_crops_.end());
  negatives.insert(negatives.end(), neg_crops_.begin(), neg_crops_.end());
  VizPosNegQuery(image, viz_boxes, positives, negatives, viz_pos, viz_neg, viz_sums, query_file);
  VizGallery(positives, negatives, sample_file);
}

bool PanoPersonDeepDetTracker::CheckProposalSpace(const cv::Size& frame_size, const ObjectDetection& proposal,
                                                  const ObjectDetection& target) const {
  // Limits how far the target may have moved since it was last seen. A proposal that overlaps the
  // old box passes without a distance test.
  if (!config_.use_space_check) return true;
  if (static_cast<float>(BoxUtil::IOU(proposal.box, target.box)) >= 1.1920929e-7f) return true;
  const double diag = std::sqrt(static_cast<double>(frame_size.width) * frame_size.width +
                                static_cast<double>(frame_size.height) * frame_size.height);
  const double base = 3.0 * target.box.width;
  if (diag <= base) return true;
  const double ramp = config_.space_check_ramp_ms;
  const double t = std::min(static_cast<double>(timestamp_ - last_confident_ts_), ramp);
  // The allowed distance grows from three target widths to the frame's diagonal. In a 4000 x 3000
  // frame with a target 100 wide and a ramp of 2000 ms, it is 300 at first and 300 + 1000 * 4700 /
  // 2000 = 2650 after one second.
  const double allowed = base + t * std::max(diag - base, 0.0) / ramp;
  const cv::Point2d a = PanoCentre(proposal.box), b = PanoCentre(target.box);
  // The negated form accepts the proposal when the radius is NaN, as a ramp of 0 makes it.
  return !(std::hypot(a.x - b.x, a.y - b.y) > allowed);
}

// Asks, for a lost target, whether enough of the nearest positive samples lie very close. If 8 of
// the 10 nearest are under the distance limit, the share of 0.8 passes a ratio of 0.7. A proposal
// without a feature answers false.
bool PanoPersonDeepDetTracker::CheckFromConfusingReID(const TrackDetectionFeat& feature) const {
  if (status_ != 1) return false;
  const cv::Mat d = FeatureDistance(feature.feature, pos_gallery_);
  const Matches l = NearestList(d, 0, static_cast<size_t>(std::max(confusion_top_count_, 0)));
  if (l.empty()) return false;
  const auto c = std::count_if(l.begin(), l.end(),
                               [&](const auto& e) { return e.first < config_.reid_confusion_distance; });
  return static_cast<float>(c) / static_cast<float>(l.size()) > config_.reid_confusion_ratio;
}

// Judges the samples of an overlap-only stretch together: each gets its distance to the nearest
// main positives, and the best iou_feats_limit_ of them must convince as a group.
bool PanoPersonDeepDetTracker::CheckIoUFeats() const {
  if (status_ != 0 || iou_feats_limit_ < 1 || iou_pos_gallery_.rows < iou_feats_limit_) return false;
  const cv::Mat d = FeatureDistance(iou_pos_gallery_, pos_gallery_);
  if (d.empty()) return false;
  std::vector<float> nearest;
  for (int r = 0; r < d.rows; ++r) nearest.push_back(PanoMinDistance(NearestList(d, r, top_k_), 1.0f));
  const float overall = std::min(1.0f, *std::min_element(nearest.begin(), nearest.end()));
  std::sort(nearest.begin(), nearest.end());
  // The row count was checked at the top, so this shortens the list and does not pad it with
  // zeros, which would look like perfect matches.
  nearest.resize(static_cast<size_t>(iou_feats_limit_));
  const auto below = std::count_if(nearest.begin(), nearest.end(), [](float m) { return m < 0.3f; });
  const double frac = static_cast<double>(below) / static_cast<double>(nearest.size());
  double mean = 0.0;
  for (float m : nearest) mean += m;
  mean /= static_cast<double>(nearest.size());
  // For example, the distances 0.2, 0.28, 0.33, 0.4 and 0.45 pass: the smallest is under 0.25, the
  // mean is 0.332 and two of five lie under 0.3.
  return overall < 0.25f && mean < 0.35 && frac >= 0.3;
}

// True when the list is long enough and no entry is marked as occluded. Taking the smaller of both
// counts keeps the condition reachable if the list may hold fewer entries than the check asks for.
bool PanoPersonDeepDetTracker::TargetClear() const {
  for (const OcclusionRecord& r : occlusion_list_)
    if (!r.clear) return false;
  return static_cast<int>(occlusion_list_.size()) >= std::min(occlusion_list_capacity_, occlusion_check_count_);
}

bool PanoPersonDeepDetTracker::GoodIouAssociate(const std::vector<TrackDetectionFeat>& features,
                                                const std::vector<ProposalScore>& scores, ObjectDetection& out,
                                                float min_similarity) {
  if (features.size() < 2 || scores.size() != features.size()) return false;
  // Starts at 1, because entry 0 is the old box and would overlap itself perfectly.
  size_t best = 1;
  double best_iou = BoxUtil::IOU(features[1].detection.box, target_box_);
  for (size_t i = 2; i < features.size(); ++i) {
    const double iou = BoxUtil::IOU(features[i].detection.box, target_box_);
    if (iou > best_iou) {
      best_iou = iou;
      best = i;
    }
  }
  out = features[best].detection;
  // Less overlap is enough when nobody stands near who could be mistaken for the target.
  const float limit = TargetClear() && nearby_person_count_ == 1 ? iou_assoc_low_ : iou_assoc_high_;
  const ProposalScore& s = scores[best];
  // Besides overlap and detection score, appearance must not speak against the detection and the
  // target must have been clear and alone for more than solo_step_ counted frames.
  return out.score >= det_score_threshold_ && static_cast<float>(best_iou) >= limit && s.pos_score > min_similarity &&
         s.pos_score > s.neg_score && solo_count_ > solo_step_;
}

bool PanoPersonDeepDetTracker::GoodPosMatchStatus(const std::vector<ObjectDetection>& detections,
                                                  const std::vector<ProposalScore>& scores, int& index) {
  index = -1;
  if (detections.empty() || scores.size() != detections.size()) return false;
  const bool recent = lost_det_count_ < lost_det_limit_;
  // After a long loss the old box says little, so the overlap term drops out and a separate
  // threshold applies to appearance alone. With weights of 0.5, an overlap of 0.8 and a score of
  // 0.6 fuse to 0.7 while the loss is recent.
  const float w = recent ? 1.0f : 0.0f;
  const float threshold = recent ? pos_match_threshold_ : pos_match_threshold_lost_;
  int b = 0;
  float best = 0.0f;
  for (size_t k = 0; k < detections.size(); ++k) {
    const float fused = pos_match_weight1_ * w * static_cast<float>(BoxUtil::IOU(target_box_, detections[k].box)) +
                        pos_match_weight2_ * scores[k].pos_score;
    if (k == 0 || fused > best) {
      best = fused;
      b = static_cast<int>(k);
    }
  }
  const ProposalScore& s = scores[static_cast<size_t>(b)];
  // The best proposal alone is tested; if it fails on appearance, the next best is not tried.
  // Index 0, the target's old box, can win as well.
  if (best > threshold && s.pos_score > match_conf_threshold_ && s.pos_score > s.neg_score) {
    index = b;
    return true;
  }
  return false;
}

bool PanoPersonDeepDetTracker::GoodSpaceSotStatus(const std::shared_ptr<Tvk2SingleIouTracker>& sot,
                                                  const std::vector<TrackDetectionFeat>& features,
                                                  const std::vector<ProposalScore>& scores, int& index,
                                                  bool require_uncrowded) {
  return person_steps::SotVouchedProposal(sot.get(), features, scores, require_uncrowded, det_score_threshold_,
                                          sot_match_threshold_, index);
}

// Selects samples for the multi-person path, where the track ids allow some negatives to be
// learned even while the target is not clear.
void PanoPersonDeepDetTracker::GetTrackCleanSamples(const std::vector<TrackDetectionFeat>& features,
                                                    std::vector<int>& positives, std::vector<int>& negatives) {
  positives.clear();
  negatives.clear();
  auto track_usable = [&](int id) {
    const head_tracker::PersonTrackSequence* t = mot_ && id != -1 ? mot_->GetTrack(id) : nullptr;
    return t != nullptr && !t->IsSeqLost(frame_count_, track_sample_limit_, 1) ? t : nullptr;
  };
  bool trusted = false;
  if (!track_id_manager_.records_.empty() && !features.empty()) {
    // The newest record is the track just accepted, as MotDetTrackerUpdate updates the records
    // before it calls this. It must not be lost and must have a sufficient history of scores.
    const auto& record = track_id_manager_.records_.back();
    trusted = track_usable(record.track_id) != nullptr &&
              record.reid_scores.size() >= static_cast<size_t>(std::max(track_sample_limit_, 0));
  }
  if (features.size() < 2) return;
  const person_steps::SampleCandidates c =
      person_steps::SplitSampleCandidates(features, pos_iou_threshold_, neg_iou_threshold_, false);
  const bool clear = TargetClear();
  for (int j : c.neg) {
    const head_tracker::PersonTrackSequence* own = track_usable(features[static_cast<size_t>(j)].track_id);
    // A person on an active track of their own gets that track's limit. Others are used when the
    // target is clear and are otherwise skipped, since they might be a part of the target.
    double limit = -1.0;
    if (trusted && own != nullptr && own->state_ == head_tracker::Active) {
      limit = track_trusted_neg_ioa_threshold_;
    } else if (clear) {
      limit = track_neg_ioa_threshold_;
    } else {
      continue;
    }
    if (limit >= 0.0 && person_steps::CoveredByPositives(c, j) < limit) negatives.push_back(j);
  }
  // A positive is taken from a clear target alone; under occlusion the box would show parts of
  // another person.
  const int p = clear ? person_steps::LonePositive(c, pos_iou_sum_threshold_) : -1;
  if (p >= 0) positives.push_back(p);
}

// ---- Detection pass and focus region ----

cv::Rect PanoPersonDeepDetTracker::PersonFocusRoiCreate(const cv::Mat& image, const cv::Rect_<double>& b,
                                                        const float& ratio, const bool& allow_full) {
  if (!(b.width > 0) || !(b.height > 0)) return cv::Rect();
  const int W = image.cols, H = image.rows;
  const bool long_lost = lost_det_count_ >= lost_det_limit_;
  // The reference size is a fraction of the longer frame side, and a different fraction applies
  // after a long loss.
  const double base = std::max(W, H) * static_cast<double>(long_lost ? roi_base_fraction_lost_ : roi_base_fraction_);
  const double L = std::max(b.width, b.height);
  const double r = ratio <= 0.0f ? roi_ratio_ : ratio;
  // The square is `r` times the target but normally no larger than `base`; close targets are the
  // exception. With base 1000, r 3 and roi_max_fraction_ 0.8, a target of 200 gives 600, one of
  // 400 gives 1000 and one of 900 gives 2700.
  double side = base;
  if (roi_max_fraction_ * base <= L || r * L <= base) side = r * L;
  const cv::Point2d c = PanoCentre(b);

  cv::Rect U;
  if (!nearby_boxes_.empty()) {
    cv::Rect_<double> all = nearby_boxes_[0];
    for (const cv::Rect_<double>& n : nearby_boxes_) all |= n;
    // Grows the union by 5 percent on each side. The origin moves before the size changes, because
    // the shift is computed from the old size.
    all.x -= 0.05 * all.width;
    all.y -= 0.05 * all.height;
    all.width *= 1.1;
    all.height *= 1.1;
    const cv::Rect_<double> clipped = all & cv::Rect_<double>(0, 0, W, H);
    if (clipped.width > 0 && clipped.height > 0) U = cv::Rect(clipped);
  }
  const cv::Rect S = PlaceSquare(c, side, W, H);
  cv::Rect C;
  if (!S.empty() && !U.empty()) {
    C = S | U;
  } else if (U.empty()) {
    C = S;
  } else {
    C = U;
  }
  const int s2 = std::max(C.width, C.height);
  cv::Rect R;
  // A region that would nearly fill the shorter side of the frame is replaced by the whole frame.
  if (static_cast<double>(s2) / std::min(W, H) <= roi_full_fraction_) {
    R = PlaceSquare(cv::Point2d(C.x + C.width / 2.0, C.y + C.height / 2.0), s2, W, H);
  } else {
    R = cv::Rect(0, 0, W, H);
  }
  if (allow_full && long_lost) {
    // After a long loss the region built above is discarded in favour of a square of `base` around
    // the last position, or the whole frame for a target larger than that.
    if (L <= base) {
      R = PlaceSquare(c, base, W, H);
      // Mirrors the region's centre about the middle of the longer axis: in a frame 4000 wide, a
      // square at x 300 with width 1000 has its centre at 800 and moves by 2400, to centre 3200.
      if (lost_level_ == 2 && side_toggle_) {
        // Looks on the other side of the panorama, where a person who
        // walked around the camera reappears.
        if (W >= H) R.x += 2 * (W / 2 - (R.x + R.width / 2));
        if (H >= W) R.y += 2 * (H / 2 - (R.y + R.height / 2));
      }
    } else {
      R = cv::Rect(0, 0, W, H);
    }
  }
  R &= cv::Rect(0, 0, W, H);
  if (R.width < 1 || R.height < 1) return cv::Rect();
  return R;
}

std::vector<ObjectDetection> PanoPersonDeepDetTracker::UpdateDetection(const cv::Mat& image, bool first_frame) {
  const int W = image.cols, H = image.rows;
  // The first frame and a long loss have limits of their own. At lost level 2 the strategy
  // alternates with side_toggle_ between people near the old place and people of a similar size.
  const int N = first_frame ? init_max_detections_ : (lost_level_ == 2 ? lost_max_detections_ : max_detections_);
  det_strategy_ = (lost_level_ <= 1 || (lost_level_ == 2 && side_toggle_)) ? kNearestCenter : kClosestArea;

  cv::Mat input = image;
  cv::Point offset(0, 0);
  // Measures the time since the last confident frame within a repeating period. Inside the zoom
  // window the detector sees a crop around the target instead of the whole frame.
  const int64_t e = zoom_period_ms_ > 0 ? (timestamp_ - last_confident_ts_) % zoom_period_ms_ : 0;
  if (zoom_start_ms_ < e && e < zoom_end_ms_) {
    const cv::Rect R = PersonFocusRoiCreate(image, target_box_, 3.0f, false);
    // The crop widens with time: with zoom_scale_ 0.5 it is 1.5 times the focus region one second
    // into the window.
    const double g = zoom_scale_ * (static_cast<double>(e - zoom_start_ms_) / 1000.0) + 1.0;
    const double cx = std::round((2.0 * R.x + R.width) / 2.0), cy = std::round((2.0 * R.y + R.height) / 2.0);
    zoom_roi_ = PanoPlaceRect(cx, cy, R.width * g, R.height * g, W, H);
    if (!zoom_roi_.empty()) {
      input = image(zoom_roi_);
      offset = zoom_roi_.tl();
    }
  }

  std::vector<ObjectDetection> found;
  if (person_detector_) {
    const int code = person_detector_->Detect(input, found, true);
    // A failed detection is logged and the pass goes on with whatever is in the list, so the frame
    // can still be rescued by the light pass.
    if (code != 0) VXA_LOGE("PanoPersonDeepDetTracker: person detection failed (%d).\n", code);
  }
  // The detector reports positions within the crop; everything after this works in frame
  // coordinates.
  for (ObjectDetection& d : found) {
    d.box.x += offset.x;
    d.box.y += offset.y;
  }

  // Taken from the unfiltered detections, so that even a weak one lying on the target later widens
  // the focus region.
  overlap_boxes_.clear();
  for (const ObjectDetection& d : found)
    if (BoxUtil::IOA(d.box, target_box_) > overlap_ioa_threshold_) overlap_boxes_.push_back(d.box);
  detections_.clear();
  for (const ObjectDetection& d : found)
    if (person_steps::KeepPersonDetection(d, target_box_, det_score_threshold_, keep_ioa_threshold_, det_high_score_threshold_))
      detections_.push_back(d);
  // Counted before the list is cut to N, so that dropped people still count as company. If a light
  // pass follows below, its own count replaces this one.
  nearby_person_count_ = PanoNearbyCount(detections_, target_box_);
  NormalUpdateDetection(detections_, det_strategy_, N);

  const cv::Rect F = PersonFocusRoiCreate(image, target_box_, -1.0f, true);
  // A second pass over the focus region pays off when that region is clearly smaller than the
  // frame.
  if (F.width < W - roi_margin_ || F.height < H - roi_margin_) {
    if (lost_det_count_ < lost_det_limit_) {
      // Needs detections_ to be filled already, as the light pass builds its region from them.
      // While the loss is short its results go first and so win over duplicates and survive the
      // cut; after a long loss they merely fill free places.
      std::vector<ObjectDetection> D = UpdateLightDetection(image, false);
      MergeDetections(D, detections_);
      detections_ = std::move(D);
    } else if (static_cast<int>(detections_.size()) < N) {
      MergeDetections(detections_, UpdateLightDetection(image, false));
    }
  }
  if (static_cast<int>(detections_.size()) > N) detections_.resize(static_cast<size_t>(N));
  return detections_;
}

// ---- Normal tracker, occlusion list and light detection ----

void PanoPersonDeepDetTracker::InitNormalTracker(const cv::Mat& image) {
  if (!config_.use_normal_tracker || !normal_tracker_) return;
  // A lost target gets the floor score, so a box accepted afterwards without a new detection does
  // not restart the algorithm: the test below asks for strictly more.
  if (status_ == 1) {
    target_det_.score = det_score_threshold_;
    normal_tracker_fresh_ = false;
  }
  if (status_ == 0 && target_det_.score > det_score_threshold_) {
    // Restarts on each well-detected frame, which keeps the algorithm's template current and lifts
    // an earlier stop.
    if (normal_tracker_->Init(image, target_box_) != 0) {
      VXA_LOGE("PanoPersonDeepDetTracker: failed to init tracker algorithm.\n");
      return;
    }
    normal_tracker_active_ = true;
    normal_tracker_fresh_ = true;
    tracker_low_score_count_ = 0;
    return;
  }
  normal_tracker_fresh_ = false;
}

void PanoPersonDeepDetTracker::UpdateNormalTracker(const cv::Mat& image) {
  if (!config_.use_normal_tracker || !normal_tracker_ || !normal_tracker_active_ || normal_tracker_fresh_) return;
  // Compares with the detections of the previous pass, since this runs before the new ones are
  // made. The tag keeps the target's own detection out of the comparison.
  for (const ObjectDetection& d : detections_) {
    if (d.tag == target_det_.tag) continue;
    if (BoxUtil::IOA(target_det_.box, d.box) > 0.9 && BoxUtil::HIOU(target_det_.box, d.box) < 0.3) {
      // Another person stands in front of the target: the algorithm would
      // follow them.
      normal_tracker_active_ = false;
      return;
    }
  }
  cv::Rect_<double> box;
  float score = 0.0f;
  if (normal_tracker_->Update(image, target_box_, box, score) != 0) {
    normal_tracker_active_ = false;
    VXA_LOGE("PanoPersonDeepDetTracker: failed to update tracker algorithm.\n");
    return;
  }
  // Low scores add up from one start of the algorithm to the next; good frames in between do not
  // clear them. The box of a low-scored frame is still taken over.
  if (score < tracker_low_score_) {
    ++tracker_low_score_count_;
    if (tracker_low_score_count_ >= tracker_low_score_limit_) normal_tracker_active_ = false;
  }
  target_box_ = box;
  // The detection box follows too, because CheckProposalSpace and the target's own proposal start
  // from it.
  target_det_.box = box;
}

void PanoPersonDeepDetTracker::TrackOcclusionListUpate() {
  if (status_ != 0) return;
  // Holds the latest tracked frames up to the capacity. A gap of more than lost_det_limit_ frames
  // empties the list, since what was seen before it says nothing about the present surroundings.
  if (static_cast<int>(occlusion_list_.size()) >= occlusion_list_capacity_ && !occlusion_list_.empty())
    occlusion_list_.erase(occlusion_list_.begin());
  if (!occlusion_list_.empty() && frame_count_ - occlusion_list_.back().frame > lost_det_limit_)
    occlusion_list_.clear();
  double s = 0.0;
  // The target's own detection is part of the sum: 0.9 for itself and 0.4 for a neighbour make
  // 1.3, so the threshold has to leave room for the first share.
  for (const ObjectDetection& d : detections_) s += BoxUtil::IOU(target_box_, d.box);
  OcclusionRecord record;
  record.frame = frame_count_;
  record.clear = s < occlusion_iou_sum_threshold_;
  occlusion_list_.push_back(record);
  // Stays false until the next Init and thereby lets UpdateConfSampleList make its copy while the
  // target is still tracked.
  if (!record.clear) never_occluded_ = false;
}

std::vector<ObjectDetection> PanoPersonDeepDetTracker::UpdateLightDetection(const cv::Mat& image, bool store) {
  // Rebuilds the boxes that widen the region from the last stored detections and from the overlaps
  // of the last person detection; this must precede PersonFocusRoiCreate, which reads them.
  nearby_boxes_.clear();
  for (const ObjectDetection& d : detections_)
    if (BoxUtil::IOA(d.box, target_box_) > overlap_ioa_threshold_) nearby_boxes_.push_back(d.box);
  nearby_boxes_.insert(nearby_boxes_.end(), overlap_boxes_.begin(), overlap_boxes_.end());
  light_roi_ = PersonFocusRoiCreate(image, target_box_, -1.0f, true);

  std::vector<ObjectDetection> found;
  if (light_person_detector_ && !light_roi_.empty()) {
    if (light_person_detector_->Detect(image(light_roi_), found, true) != 0)
      VXA_LOGE("PanoPersonDeepDetTracker::Light Person Detect failed");
  }
  std::vector<ObjectDetection> kept;
  for (ObjectDetection& d : found) {
    d.box.x += light_roi_.x;
    d.box.y += light_roi_.y;
    if (person_steps::KeepPersonDetection(d, target_box_, det_score_threshold_, keep_ioa_threshold_, det_high_score_threshold_))
      kept.push_back(d);
  }
  nearby_person_count_ = PanoNearbyCount(kept, target_box_);
  NormalUpdateDetection(kept, light_det_strategy_, light_max_detections_);
  // UpdateDetection passes false because it merges the result into detections_ itself and still
  // needs the old list for that.
  if (!store) return kept;
  // NormalUpdateDetection may leave more than the limit, as it does not drop detections that lie
  // on the target.
  if (static_cast<int>(kept.size()) > light_max_detections_) kept.resize(static_cast<size_t>(light_max_detections_));
  detections_ = kept;
  return detections_;
}

void PanoPersonDeepDetTracker::NormalUpdateDetection(std::vector<ObjectDetection>& detections,
                                                     const DetChoseStategy& strategy, int max_count) {
  // A list within the limit keeps the detector's order; sorting takes place just when something
  // has to go.
  if (static_cast<int>(detections.size()) <= max_count) return;
  const double target_area = target_box_.area();
  std::vector<ObjectDetection> near, others;
  for (const ObjectDetection& d : detections) {
    const double r = target_area > 0 ? d.box.area() / target_area : 0.0;
    // The areas may differ by a factor below 6 either way. For a target of 20000 square pixels, a
    // detection of 3000 has the ratio 0.15, whose inverse 6.67 is too much.
    const bool similar = r > 0 && std::max(r, 1.0 / r) < 6.0;
    if (BoxUtil::IOU(d.box, target_box_) > 0.1 && similar) {
      near.push_back(d);
    } else {
      others.push_back(d);
    }
  }
  const cv::Point2d c = PanoCentre(target_box_);
  auto key = [&](const ObjectDetection& d) {
    switch (strategy) {
      // Negated because the sort is ascending and the smallest key is kept first. The centre
      // distance is left squared, which does not change the order.
      case kLargestArea: return -d.box.area();
      case kClosestArea: return std::abs(d.box.area() - target_area);
      case kNearestCenter:
      default: {
        const cv::Point2d v = PanoCentre(d.box) - c;
        return v.dot(v);
      }
    }
  };
  std::stable_sort(others.begin(), others.end(),
                   [&](const ObjectDetection& a, const ObjectDetection& b) { return key(a) < key(b); });
  // Detections on the target come first and are all kept; the others share what is left. With a
  // limit of 5 and two on the target, the best three others stay.
  const int room = max_count - static_cast<int>(near.size());
  if (room > 0 && static_cast<int>(others.size()) > room) others.resize(static_cast<size_t>(room));
  if (room <= 0) others.clear();
  near.insert(near.end(), others.begin(), others.end());
  detections = std::move(near);
}

// The list in `into` has priority: entries of `from` are added behind it if they are distinct from
// those present, judged by merge_iou_threshold_.
void PanoPersonDeepDetTracker::MergeDetections(std::vector<ObjectDetection>& into,
                                               const std::vector<ObjectDetection>& from) const {
  person_steps::AppendDistinctDetections(into, from.cbegin(), from.cend(), merge_iou_threshold_);
}

}  // namespace vxa
