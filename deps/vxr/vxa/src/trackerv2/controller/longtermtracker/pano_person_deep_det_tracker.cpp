#include "trackerv2/controller/longtermtracker/pano_person_deep_det_tracker.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "detector/mmdetection/mmdetection_context.h"
#include "detector/object_class.h"
#include "roireid/roireid_config.h"
#include "roireid/roireid_context.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/longtermtracker/tvk2_head_utils.h"
#include "trackerv2/controller/longtermtracker/tvk2_single_iou_tracker.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "trackerv2/zede_general_kal_flt.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr int kPanoLowPrecision = 1;
constexpr int kPanoComputeUnits = 2;
constexpr int kPanoMaxDetections = 30;
// The LightTrack family whose networks are known to fit each other, and its
// models in the registry (template, search, head).
constexpr const char* kPanoStandardLightFamily = "official";
constexpr int kPanoStandardTemplateId = 112;
constexpr int kPanoStandardSearchId = 113;
constexpr int kPanoStandardHeadId = 114;

const std::string& PanoPersonLabel() { return kObjectClassIdToNameMapping.at(kPersonClass); }

bool PanoEngineKnown(int engine) { return engine >= 0 && engine < TrackerConfigFile::kEngineCount; }

cv::Rect PanoRoundBox(const cv::Rect_<double>& b) {
  return cv::Rect(static_cast<int>(std::nearbyint(b.x)), static_cast<int>(std::nearbyint(b.y)),
                  static_cast<int>(std::nearbyint(b.width)), static_cast<int>(std::nearbyint(b.height)));
}

cv::Point2d PanoCentre(const cv::Rect_<double>& b) { return {b.x + b.width / 2.0, b.y + b.height / 2.0}; }

// A w x h rectangle centred on (cx, cy), moved into a W x H frame: a side
// that runs over the far edge is shifted back so that it ends at the last
// pixel; (0, 0, 0, 0) when nothing of it is left.
cv::Rect PanoPlaceRect(double cx, double cy, double w, double h, int W, int H) {
  auto place = [](double c, double s, int limit) {
    int start = static_cast<int>(c - s / 2.0);
    if (start < 0) {
      start = 0;
    } else {
      const int end = static_cast<int>(c + s / 2.0);
      if (end >= limit) start = start + limit - 1 - end;
    }
    return start;
  };
  const int x0 = place(cx, w, W), y0 = place(cy, h, H);
  const int x = std::max(x0, 0), y = std::max(y0, 0);
  const int rw = std::min(W, x0 + static_cast<int>(w)) - x;
  const int rh = std::min(H, y0 + static_cast<int>(h)) - y;
  if (rw < 1 || rh < 1) return cv::Rect();
  return cv::Rect(x, y, rw, rh);
}

cv::Rect PlaceSquare(const cv::Point2d& centre, double side, int W, int H) {
  return PanoPlaceRect(centre.x, centre.y, side, side, W, H);
}

cv::Mat ComputeIouMatrix(const std::vector<TrackDetectionFeat>& feats) {
  const int n = static_cast<int>(feats.size());
  cv::Mat m(n, n, CV_64F, cv::Scalar(1.0));
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      m.at<double>(i, j) = m.at<double>(j, i) =
          BoxUtil::IOU(feats[static_cast<size_t>(i)].detection.box, feats[static_cast<size_t>(j)].detection.box);
  return m;
}

cv::Mat ComputeIoaMatrix(const std::vector<TrackDetectionFeat>& feats) {
  const int n = static_cast<int>(feats.size());
  cv::Mat m(n, n, CV_64F, cv::Scalar(1.0));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      m.at<double>(i, j) =
          BoxUtil::IOA(feats[static_cast<size_t>(i)].detection.box, feats[static_cast<size_t>(j)].detection.box);
  return m;
}

// Kept person detections: a person score above the floor, and either mostly
// inside the target or scored high enough to matter anywhere.
bool PanoKeepPerson(const ObjectDetection& d, const cv::Rect_<double>& target, float score_floor, float keep_ioa,
                    float high_score) {
  if (d.label != PanoPersonLabel() || !(d.score > score_floor)) return false;
  return BoxUtil::IOA(d.box, target) > keep_ioa || d.score > high_score;
}

int PanoNearbyCount(const std::vector<ObjectDetection>& detections, const cv::Rect_<double>& target) {
  const double cx = target.x + target.width / 2.0;
  int n = 0;
  for (const ObjectDetection& d : detections)
    if (std::abs(d.box.x + d.box.width / 2.0 - cx) < 2.0 * target.width) ++n;
  return n;
}

}  // namespace

PanoPersonDeepDetTracker::PanoPersonDeepDetTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm)
    : config_(kTrackerEngineMNN), normal_tracker_(algorithm) {}

PanoPersonDeepDetTracker::~PanoPersonDeepDetTracker() = default;

int PanoPersonDeepDetTracker::SetParameter(const std::string&, const std::string&) {
  VXA_LOGW(
      "PanoPersonDeepDetTracker::SetParameter has been deprecated! Please use "
      "PanoPersonDeepDetTracker::SetParameterFromObject.");
  return kNoConfigClass;
}

void PanoPersonDeepDetTracker::SetModels(const std::shared_ptr<Detector>& person,
                                         const std::shared_ptr<Detector>& light_person,
                                         const std::shared_ptr<RoiReID>& reid) {
  given_person_ = person;
  given_light_ = light_person;
  given_reid_ = reid;
}

int PanoPersonDeepDetTracker::CheckConfig(const PanoPersonDeepDetTrackerConfig& c) {
  const char* reason = nullptr;
  if (!PanoEngineKnown(c.person_det_engine) || !PanoEngineKnown(c.light_det_engine) ||
      !PanoEngineKnown(c.reid_engine)) {
    reason = "a model engine outside 0 to 3";
  } else if (c.tracker_engine < 0 || c.tracker_engine > 2) {
    reason = "a tracker engine outside 0 to 2";
  } else if (kNameToReIDTask.find(c.reid_version) == kNameToReIDTask.end()) {
    reason = "a re-identification version other than \"tiny\" or \"full\"";
  } else if (c.light_det_interval <= 0 || c.person_det_interval <= 0) {
    // Both are divisors: of the frame count and of the per-frame limits.
    reason = "a detection interval that is not positive";
  } else if (c.side_toggle_period_ms <= 0) {
    reason = "a side toggle period that is not positive";
  } else if (c.max_detections <= 0) {
    reason = "no light detections kept";
  } else if (c.lost_timeout_ms < 0 || c.tracker_grace_ms < 0 || c.lost_level_ms < 0 || c.mot_window_ms < 0 ||
             c.space_check_ramp_ms <= 0) {
    reason = "a negative duration or a space check ramp that is not positive";
  } else if (c.track_type != 0 && c.track_type != 1) {
    reason = "a track type other than 0 or 1";
  } else if (!std::isfinite(c.person_det_score_threshold) || !std::isfinite(c.light_det_score_threshold) ||
             !std::isfinite(c.reid_confusion_distance) || !std::isfinite(c.reid_confusion_ratio)) {
    reason = "a threshold that is not a number";
  }
  if (reason == nullptr) return 0;
  VXA_LOGE("PanoPersonDeepDetTracker: refused configuration: %s.\n", reason);
  return kInvalidConfig;
}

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
  const int result = normal_tracker_->ReadParam(param);
  if (result == 0 || config_.tracker_model_version == kPanoStandardLightFamily) return result;
  // The other family's networks may not fit each other (a head fed by
  // features of another width): the algorithm refuses them, and the
  // tracker runs on the standard models instead.
  VXA_LOGW(
      "PanoPersonDeepDetTracker: the LightTrack models of version %s were refused (%d), using the %s models "
      "instead.\n",
      config_.tracker_model_version.c_str(), result, kPanoStandardLightFamily);
  const int engine = config_.tracker_engine == kTrackerEngineCoreML ? kTrackerEngineCoreML : kTrackerEngineMNN;
  param.light_template_model = root + config_.GetModelName(static_cast<ModelID>(kPanoStandardTemplateId), engine);
  param.light_search_model = root + config_.GetModelName(static_cast<ModelID>(kPanoStandardSearchId), engine);
  param.light_head_model = root + config_.GetModelName(static_cast<ModelID>(kPanoStandardHeadId), engine);
  param.light_template_model_id = param.light_search_model_id = param.light_head_model_id = 0;
  param.light_model_name = kPanoStandardLightFamily;
  const int fallback = normal_tracker_->ReadParam(param);
  if (fallback == 0) config_.tracker_model_version = kPanoStandardLightFamily;
  return fallback;
}

int PanoPersonDeepDetTracker::SetParameterFromObject(const TrackerConfig& object) {
  // The id is checked before the object is read as this tracker's class:
  // an object of another tracker has other fields.
  if (const_cast<TrackerConfig&>(object).GetTrackerSolution() != kSolution) {
    VXA_LOGE("PanoPersonDeepDetTracker::Failed to create internel tracker, invalid traker type.\n");
    return kWrongConfigClass;
  }
  const auto& given = static_cast<const PanoPersonDeepDetTrackerConfig&>(object);
  const int check = CheckConfig(given);
  if (check != 0) return check;
  config_ = given;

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
    const int runtime = util::RunMultiModelSerially({&person.mnn_params, &light.mnn_params, &reid.mnn_params});
    if (runtime != 0) {
      VXA_LOGE("PanoPersonDeepDetTracker shared common runtime error");
      return runtime;
    }
    const std::string& root = config_.model_root;
    person_detector_ = std::make_shared<mmdet::MMDetectionContext>(
        root + config_.person_det_model_path, person, static_cast<AIEngineType>(config_.person_det_engine), false);
    if (config_.person_det_model_path == config_.light_det_model_path) {
      light_person_detector_ = person_detector_;
    } else {
      light_person_detector_ = std::make_shared<mmdet::MMDetectionContext>(
          root + config_.light_det_model_path, light, static_cast<AIEngineType>(config_.light_det_engine), false);
    }
    reid_ = std::make_shared<RoiReIDContext>(root + config_.reid_model_path, reid,
                                             static_cast<AIEngineType>(config_.reid_engine));
  }

  // A light-detection track type switches the normal tracker on below, so
  // it needs its models then as well.
  if (config_.use_normal_tracker || config_.track_type != 0) {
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

  if (config_.track_type != 0) {
    const int d = config_.light_det_interval;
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
    config_.use_person_mot = false;
    config_.use_normal_tracker = true;
  }
  light_max_detections_ = config_.max_detections;
  return 0;
}

// ---- Start ----

int PanoPersonDeepDetTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                                   std::string label) {
  if (label != PanoPersonLabel()) return 1;
  if (image.cols < 1 || image.rows < 1) {
    VXA_LOGE("PanoPersonDeepDetTracker: init is failed.\n");
    return 1;
  }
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

  timestamp_ = timestamp;
  frame_count_ = 0;
  person_det_due_ = true;
  target_box_ = box;
  target_det_.box = box;

  for (cv::Mat* g : {&pos_gallery_, &neg_gallery_, &conf_gallery_, &init_neg_gallery_}) g->release();
  for (std::vector<cv::Mat>* c : {&pos_crops_, &neg_crops_, &conf_crops_, &init_neg_crops_}) c->clear();
  detections_.clear();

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

  UpdateInitSamples(image, box);

  sot_->Reset(target_box_);
  sot_count_ = 0;
  side_toggle_ = false;
  side_toggle_period_ms_ = 500;
  last_toggle_ts_ = timestamp;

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
  } else {
    visual_box_ = target_box_;
  }

  if (config_.use_normal_tracker) {
    if (!normal_tracker_ || normal_tracker_->Init(image, box) != 0) {
      VXA_LOGI("PanoPersonDeepDetTracker: init normal tracker failed!.\n");
      return 1;
    }
    normal_tracker_active_ = true;
    normal_tracker_fresh_ = true;
    tracker_low_score_count_ = 0;
  }
  return init_result_;
}

void PanoPersonDeepDetTracker::UpdateInitSamples(const cv::Mat& image, const cv::Rect_<double>& box) {
  UpdateDetection(image, true);
  const std::vector<TrackDetectionFeat> feats = UpdateFeature(image, box);
  std::vector<int> positives, negatives;
  GetCleanSamples(feats, positives, negatives, true);
  UpdateSampleList(image, feats, {0}, POS_SAMPLE);
  UpdateSampleList(image, feats, positives, POS_SAMPLE);
  UpdateSampleList(image, feats, negatives, NEG_SAMPLE);
  init_neg_gallery_ = neg_gallery_;
  init_neg_crops_ = neg_crops_;
}

void PanoPersonDeepDetTracker::ClearOtherTrack(bool reset_switch_count) {
  other_pos_gallery_.release();
  other_neg_gallery_.release();
  other_pos_crops_.clear();
  other_neg_crops_.clear();
  target_track_id_ = -1;
  same_id_count_ = 0;
  if (reset_switch_count) switch_count_ = 0;
}

void PanoPersonDeepDetTracker::ClearIoUTrack() {
  iou_pos_gallery_.release();
  iou_neg_gallery_.release();
  iou_pos_crops_.clear();
  iou_neg_crops_.clear();
  iou_track_count_ = 0;
}

// The per-frame step needs the proposal scoring and the multi-person
// association, which this build does not have yet: the target is reported
// lost and the state is left as Init made it.
int PanoPersonDeepDetTracker::Update(const cv::Mat&, long long, const cv::Rect_<double>&) {
  VXA_LOGE("PanoPersonDeepDetTracker: per-frame tracking is not available in this build.\n");
  return 2;
}

// ---- Features and sample galleries ----

std::vector<TrackDetectionFeat> PanoPersonDeepDetTracker::UpdateFeature(const cv::Mat& image,
                                                                        const cv::Rect_<double>& box) {
  std::vector<TrackDetectionFeat> feats;
  if (box.width > 0 && box.height > 0) feats.emplace_back(box, kPersonClass, -1);
  for (size_t i = 0; i < detections_.size(); ++i) {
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
    feats[static_cast<size_t>(r)].feature = row * (1.0 / norm);
  }
  return feats;
}

void PanoPersonDeepDetTracker::GetCleanSamples(const std::vector<TrackDetectionFeat>& feats,
                                               std::vector<int>& positives, std::vector<int>& negatives,
                                               bool first_frame) {
  positives.clear();
  negatives.clear();
  const int n = static_cast<int>(feats.size());
  if (n < 2) return;
  const cv::Mat U = ComputeIouMatrix(feats);
  const cv::Mat A = ComputeIoaMatrix(feats);
  std::vector<int> pos_candidates, neg_candidates;
  for (int i = 1; i < n; ++i) {
    const double iou = U.at<double>(0, i);
    if (iou > pos_iou_threshold_) {
      pos_candidates.push_back(i);
    } else if (iou < neg_iou_threshold_ || first_frame) {
      neg_candidates.push_back(i);
    }
  }
  const double limit = first_frame ? init_neg_ioa_threshold_ : neg_ioa_threshold_;
  for (int j : neg_candidates) {
    double covered = 0.0;
    if (pos_candidates.empty()) {
      covered = A.at<double>(j, 0);
    } else {
      for (int p : pos_candidates) covered += A.at<double>(j, p);
    }
    if (covered < limit) negatives.push_back(j);
  }
  if (pos_candidates.size() == 1) {
    const int p = pos_candidates[0];
    double s = 0.0;
    for (int c = 1; c < n; ++c) s += U.at<double>(p, c);
    if (s < pos_iou_sum_threshold_) positives.push_back(p);
  }
}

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
  if (gallery.rows + 1 >= capacity && gallery.rows > 0) {
    cv::Mat kept;
    for (int r = 0; r < gallery.rows; r += 2) kept.push_back(gallery.row(r));
    gallery = kept;
    std::vector<cv::Mat> kept_crops;
    for (size_t c = 0; c < crops.size(); c += 2) kept_crops.push_back(crops[c]);
    crops = std::move(kept_crops);
  }
  if (viz_enabled_) {
    const cv::Rect frame(0, 0, image.cols, image.rows);
    for (const cv::Rect_<double>& b : boxes) {
      const cv::Rect r = PanoRoundBox(b) & frame;
      cv::Mat crop(crop_size_, image.type(), cv::Scalar::all(0));
      if (r.area() > 0) cv::resize(image(r), crop, crop_size_, 0, 0, cv::INTER_LINEAR);
      crops.push_back(crop.clone());
    }
  }
  MatConcactV(gallery, rows);
}

void PanoPersonDeepDetTracker::UpdateConfSampleList() {
  if (!conf_samples_pending_) return;
  if (!(status_ == 1 || (status_ == 0 && !never_occluded_))) return;
  const int r = pos_gallery_.rows;
  if (r > 0) {
    const int step = r / std::min(r, std::max(conf_gallery_step_, 1));
    for (int k = 0; k < r; k += step) {
      MatConcactV(conf_gallery_, pos_gallery_.row(k).clone());
      if (viz_enabled_ && k < static_cast<int>(pos_crops_.size()))
        conf_crops_.push_back(pos_crops_[static_cast<size_t>(k)].clone());
    }
  }
  conf_samples_pending_ = false;
}

void PanoPersonDeepDetTracker::MatConcactV(cv::Mat& a, const cv::Mat& b) {
  if (a.data == nullptr || a.empty()) {
    a = b;
  } else if (b.data != nullptr && !b.empty()) {
    cv::Mat both;
    cv::vconcat(a, b, both);
    a = both;
  }
}

void PanoPersonDeepDetTracker::MatConcactH(cv::Mat& a, const cv::Mat& b) {
  if (a.data == nullptr || a.empty()) {
    a = b;
  } else if (b.data != nullptr && !b.empty()) {
    cv::Mat both;
    cv::hconcat(a, b, both);
    a = both;
  }
}

// ---- Detection pass and focus region ----

cv::Rect PanoPersonDeepDetTracker::PersonFocusRoiCreate(const cv::Mat& image, const cv::Rect_<double>& b,
                                                        const float& ratio, const bool& allow_full) {
  if (!(b.width > 0) || !(b.height > 0)) return cv::Rect();
  const int W = image.cols, H = image.rows;
  const bool long_lost = lost_det_count_ >= lost_det_limit_;
  const double base = std::max(W, H) * static_cast<double>(long_lost ? roi_base_fraction_lost_ : roi_base_fraction_);
  const double L = std::max(b.width, b.height);
  const double r = ratio <= 0.0f ? roi_ratio_ : ratio;
  double side = base;
  if (roi_max_fraction_ * base <= L || r * L <= base) side = r * L;
  const cv::Point2d c = PanoCentre(b);

  cv::Rect U;
  if (!nearby_boxes_.empty()) {
    cv::Rect_<double> all = nearby_boxes_[0];
    for (const cv::Rect_<double>& n : nearby_boxes_) all |= n;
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
  if (static_cast<double>(s2) / std::min(W, H) <= roi_full_fraction_) {
    R = PlaceSquare(cv::Point2d(C.x + C.width / 2.0, C.y + C.height / 2.0), s2, W, H);
  } else {
    R = cv::Rect(0, 0, W, H);
  }
  if (allow_full && long_lost) {
    if (L <= base) {
      R = PlaceSquare(c, base, W, H);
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
  const int N = first_frame ? init_max_detections_ : (lost_level_ == 2 ? lost_max_detections_ : max_detections_);
  det_strategy_ = (lost_level_ <= 1 || (lost_level_ == 2 && side_toggle_)) ? kNearestCenter : kClosestArea;

  cv::Mat input = image;
  cv::Point offset(0, 0);
  const int64_t e = zoom_period_ms_ > 0 ? (timestamp_ - last_confident_ts_) % zoom_period_ms_ : 0;
  if (zoom_start_ms_ < e && e < zoom_end_ms_) {
    const cv::Rect R = PersonFocusRoiCreate(image, target_box_, 3.0f, false);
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
    if (code != 0) VXA_LOGE("PanoPersonDeepDetTracker: person detection failed (%d).\n", code);
  }
  for (ObjectDetection& d : found) {
    d.box.x += offset.x;
    d.box.y += offset.y;
  }

  overlap_boxes_.clear();
  for (const ObjectDetection& d : found)
    if (BoxUtil::IOA(d.box, target_box_) > overlap_ioa_threshold_) overlap_boxes_.push_back(d.box);
  detections_.clear();
  for (const ObjectDetection& d : found)
    if (PanoKeepPerson(d, target_box_, det_score_threshold_, keep_ioa_threshold_, det_high_score_threshold_))
      detections_.push_back(d);
  nearby_person_count_ = PanoNearbyCount(detections_, target_box_);
  NormalUpdateDetection(detections_, det_strategy_, N);

  const cv::Rect F = PersonFocusRoiCreate(image, target_box_, -1.0f, true);
  if (F.width < W - roi_margin_ || F.height < H - roi_margin_) {
    if (lost_det_count_ < lost_det_limit_) {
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
  if (status_ == 1) {
    target_det_.score = det_score_threshold_;
    normal_tracker_fresh_ = false;
  }
  if (status_ == 0 && target_det_.score > det_score_threshold_) {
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
  if (score < tracker_low_score_) {
    ++tracker_low_score_count_;
    if (tracker_low_score_count_ >= tracker_low_score_limit_) normal_tracker_active_ = false;
  }
  target_box_ = box;
  target_det_.box = box;
}

void PanoPersonDeepDetTracker::TrackOcclusionListUpate() {
  if (status_ != 0) return;
  if (static_cast<int>(occlusion_list_.size()) >= occlusion_list_capacity_ && !occlusion_list_.empty())
    occlusion_list_.erase(occlusion_list_.begin());
  if (!occlusion_list_.empty() && frame_count_ - occlusion_list_.back().frame > lost_det_limit_)
    occlusion_list_.clear();
  double s = 0.0;
  for (const ObjectDetection& d : detections_) s += BoxUtil::IOU(target_box_, d.box);
  OcclusionRecord record;
  record.frame = frame_count_;
  record.clear = s < occlusion_iou_sum_threshold_;
  occlusion_list_.push_back(record);
  if (!record.clear) never_occluded_ = false;
}

std::vector<ObjectDetection> PanoPersonDeepDetTracker::UpdateLightDetection(const cv::Mat& image, bool store) {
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
    if (PanoKeepPerson(d, target_box_, det_score_threshold_, keep_ioa_threshold_, det_high_score_threshold_))
      kept.push_back(d);
  }
  nearby_person_count_ = PanoNearbyCount(kept, target_box_);
  NormalUpdateDetection(kept, light_det_strategy_, light_max_detections_);
  if (!store) return kept;
  if (static_cast<int>(kept.size()) > light_max_detections_)
    kept.resize(static_cast<size_t>(std::max(light_max_detections_, 0)));
  detections_ = kept;
  return detections_;
}

void PanoPersonDeepDetTracker::NormalUpdateDetection(std::vector<ObjectDetection>& detections,
                                                     const DetChoseStategy& strategy, int max_count) {
  if (static_cast<int>(detections.size()) <= max_count) return;
  const double target_area = target_box_.area();
  std::vector<ObjectDetection> near, others;
  for (const ObjectDetection& d : detections) {
    const double r = target_area > 0 ? d.box.area() / target_area : 0.0;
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
  const int room = max_count - static_cast<int>(near.size());
  if (room > 0 && static_cast<int>(others.size()) > room) others.resize(static_cast<size_t>(room));
  if (room <= 0) others.clear();
  near.insert(near.end(), others.begin(), others.end());
  detections = std::move(near);
}

void PanoPersonDeepDetTracker::MergeDetections(std::vector<ObjectDetection>& into,
                                               const std::vector<ObjectDetection>& from) const {
  const size_t before = into.size();
  for (const ObjectDetection& d : from) {
    bool duplicate = false;
    for (size_t i = 0; i < before && !duplicate; ++i) duplicate = BoxUtil::IOU(into[i].box, d.box) > merge_iou_threshold_;
    if (!duplicate) into.push_back(d);
  }
}

}  // namespace vxa
