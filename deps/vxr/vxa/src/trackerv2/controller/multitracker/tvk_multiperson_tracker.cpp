/*
 * Puts two multi-person trackers behind one set of calls and keeps a copy of what the serving one
 * produced. SetParameterFromObject comes first: it validates the configuration, builds the models
 * and multi-object trackers, and only as its last step passes them on, so both trackers hold
 * pointers to the same objects. Init then starts the tracker of the requested mode and settles
 * which one later calls reach. After a start or an update, TakeResults copies the target position
 * and tracked boxes, and the collective box is derived from those copies.
 */
#include "trackerv2/controller/multitracker/tvk_multiperson_tracker.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "detector/mmdetection/mmdetection_context.h"
#include "roireid/roireid_context.h"
#include "trackerv2/controller/longtermtracker/box_kalman_filter.h"
#include "trackerv2/controller/multitracker/multiperson_config_check.h"
#include "trackerv2/controller/multitracker/tvk_head_mot.h"
#include "trackerv2/controller/multitracker/tvk_lead_multiperson_tracker.h"
#include "trackerv2/controller/multitracker/tvk_nolead_multiperson_tracker.h"
#include "trackerv2/controller/multitracker/tvk_person_mot.h"
#include "trackerv2/tracker_config.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr float kFacadeFilterNoise = 10.0f;
constexpr float kHeadScoreThreshold = 0.1f;
constexpr int kMaxDetections = 30;
constexpr float kHeadNmsThreshold = 0.3f;
constexpr int kMnnLowPrecision = 1;
constexpr int kCoreMLComputeUnits = 2;
// Both trackers refuse an Init they cannot start with this code.
constexpr int kInitRefused = 1;

// A template because the detector and re-identification configurations are separate types that
// both carry these two parameter blocks. It has to run before a context is constructed from the
// configuration.
template <typename Config>
void ShareRuntimeSettings(Config& config) {
  config.mnn_params.precision = kMnnLowPrecision;
  config.coreml_params.compute_units = kCoreMLComputeUnits;
}

// Both the full and the light head detector are set up here, so they differ only in version, model
// and engine. The low score floor lets weak heads through; DetectHeads applies the caller's own
// threshold afterwards.
mmdet::MMDetectionConfig HeadDetectionConfig(const std::string& version) {
  mmdet::MMDetectionConfig config(mmdet::kMMDetTaskHead, mmdet::kRatio1x1, version);
  config.detection_params.score_threshold = kHeadScoreThreshold;
  config.detection_params.max_per_class = kMaxDetections;
  config.detection_params.iou_threshold = kHeadNmsThreshold;
  ShareRuntimeSettings(config);
  return config;
}

}  // namespace

int TvkMultiPersonTracker::PersonLandmarks(const mmdet::MMDetectionConfig& config) {
  const mmdet::BboxHead& head = config.GetBboxHead();
  if (head.head_type != mmdet::KYOLOv8KptHead) return head.num_keypoints;
  // A keypoint head reads three channels (x, y, score) per landmark from
  // its keypoint maps, which every keypoint row names among its outputs.
  const mmdet::ModelExtraInfo& info = config.GetModelDescription()->GetExtraInfo();
  const std::vector<std::string>& names = info.output_names;
  if (info.kpt_output_names.empty()) return 0;
  // A name that is not found gives an index equal to names.size(), which the next test turns into
  // 0 when there are no more shapes than names. Dimension 1 of the shape is the channel count, so
  // a map shaped 1 x 51 x N gives 51 / 3 = 17 landmarks.
  const auto map = std::find(names.begin(), names.end(), info.kpt_output_names[0]);
  const size_t at = static_cast<size_t>(map - names.begin());
  if (at >= info.output_shapes.size() || info.output_shapes[at].size() < 2) return 0;
  return info.output_shapes[at][1] / 3;
}

TvkMultiPersonTracker::TvkMultiPersonTracker() {
  box_filter_ = std::make_shared<BoxKalmanFilter>(kFacadeFilterNoise);
  target_ids_ = std::make_shared<TargetIdSet>();
  target_ids_->max_load_factor(1.0f);
  head_infos_ = std::make_shared<HeadInfoMap>();
  head_infos_->max_load_factor(1.0f);
  lead_tracker_ = std::make_shared<TvkLeadMultiPersonTracker>();
  no_lead_tracker_ = std::make_shared<TvkNoLeadMultiPersonTracker>();
}

TvkMultiPersonTracker::~TvkMultiPersonTracker() {
  // Both trackers are let go while the base class still holds the shared detectors and
  // multi-object trackers, so those outlive the facade's references to the trackers.
  lead_tracker_.reset();
  no_lead_tracker_.reset();
}

mot_frame::MOTFrameCfg TvkMultiPersonTracker::PersonMotConfig() {
  mot_frame::MOTFrameCfg cfg;
  cfg.lost_threshold = 5;
  // The largest 32-bit unsigned value, which puts this threshold as far away as a 32-bit count can
  // reach.
  cfg.finish_threshold = 4294967295u;
  cfg.feature_interval = 1;
  cfg.face_feature_interval = 3;
  cfg.reserved_interval = 1;
  cfg.new_track_score_thr = 0.5;
  cfg.ass_score_thr = 0.1;
  cfg.reserved_flag = false;
  cfg.check_hist_seq = false;
  cfg.limit_history = true;
  cfg.predictor_type = TrackPredictorFactory::kNone;
  cfg.reserved_count = 1;
  cfg.reserved_value = 0;
  return cfg;
}

void TvkMultiPersonTracker::KeepMeasuredBoxOnVirtual(HeadTrackSequence* track) {
  // The hook needs a current and a previous entry, so a track with a single entry keeps the box it
  // was given. Entries that are not virtual are left alone too.
  if (track == nullptr || track->history_.size() < 2 || !track->history_.back().is_virtual) return;
  const cv::Rect2d& before = track->history_[track->history_.size() - 2].measured_box;
  const double x0 = before.x, x1 = before.x + before.width;
  const double y0 = before.y, y1 = before.y + before.height;
  // Sorting the two corners turns a negative size into a positive one: x = 10 with width -4 gives
  // corners 10 and 6, stored as x = 6 with width 4.
  track->history_.back().measured_box =
      cv::Rect2d(std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0));
}

int TvkMultiPersonTracker::SetParameterFromObject(const TrackerConfig& config) {
  const TvkMultiPersonTrackerConfig* mp = AsMultiPersonConfig(config);
  if (mp == nullptr) {
    VXA_LOGE("TvkMultiPersonTracker::SetParameterFromObject: the configuration is not a multi-person tracker "
             "configuration.\n");
    return kWrongConfigClass;
  }
  MultiPersonModelKinds kinds;
  // The model kinds are resolved before config_ is assigned, so a refused configuration leaves the
  // previous one in force. The engines and the re-identification task used below all come from
  // this lookup.
  if (ResolveMultiPersonModels(*mp, &kinds) != 0) return kInvalidConfig;
  // A copy is kept, so the caller may change or destroy its own object after this call.
  config_ = std::make_shared<TvkMultiPersonTrackerConfig>(*mp);

  mmdet::MMDetectionConfig head_config = HeadDetectionConfig(config_->head_det_version_);
  mmdet::MMDetectionConfig light_config = HeadDetectionConfig(config_->light_head_det_version_);
  mmdet::MMDetectionConfig person_config(mmdet::kMMDetTaskPerson33, mmdet::kRatio1x1, config_->person_det_version_);
  // The person threshold comes from the configuration, while its overlap threshold stays at the
  // default of MMDetectionConfig, unlike the head detectors, which set their own.
  person_config.detection_params.score_threshold = config_->person_det_threshold_;
  person_config.detection_params.max_per_class = kMaxDetections;
  ShareRuntimeSettings(person_config);
  RoiReIDConfig reid_config(kinds.reid_task, "");
  ShareRuntimeSettings(reid_config);

  // The call takes the addresses of the four parameter blocks, so it stands between filling the
  // configurations and constructing the contexts from them. On failure no context has been
  // replaced yet.
  const int runtime = util::RunMultiModelSerially(
      {&head_config.mnn_params, &light_config.mnn_params, &person_config.mnn_params, &reid_config.mnn_params});
  if (runtime != 0) {
    VXA_LOGE("TvkHeadTracker shared common runtime error");
    return runtime;
  }

  head_detector_ = std::make_shared<mmdet::MMDetectionContext>(config_->head_det_model_, head_config,
                                                               kinds.head_det_engine, false);
  person_detector_ = std::make_shared<mmdet::MMDetectionContext>(config_->person_det_model_, person_config,
                                                                 kinds.person_det_engine, false);
  roi_reid_ = std::make_shared<RoiReIDContext>(config_->reid_model_, reid_config, kinds.reid_engine);
  light_head_detector_ = std::make_shared<mmdet::MMDetectionContext>(config_->light_head_det_model_, light_config,
                                                                     kinds.light_head_det_engine, false);
  // Constructors return no status, so each context is asked whether it opened. The first nonzero
  // answer ends the set-up before the person tracker is given a detector or model that is not
  // open.
  if (const int status = head_detector_->IsOpen(); status != 0) {
    VXA_LOGE("TvkMultiPersonTracker::SetParameterFromObject: failed to create head detector.\n");
    return status;
  }
  if (const int status = person_detector_->IsOpen(); status != 0) {
    VXA_LOGE("TvkMultiPersonTracker::SetParameterFromObject: failed to create person detector.\n");
    return status;
  }
  if (const int status = roi_reid_->IsOpen(); status != 0) {
    VXA_LOGE("TvkMultiPersonTracker::SetParameterFromObject: failed to create roi reid.\n");
    return status;
  }
  if (const int status = light_head_detector_->IsOpen(); status != 0) {
    VXA_LOGE("TvkMultiPersonTracker::SetParameterFromObject: failed to create light head detector.\n");
    return status;
  }
  // The landmark steps read these from every person; a model that gives
  // fewer leaves the trackers with the head detector's heads alone (they
  // never read past a person's list).
  const int landmarks = PersonLandmarks(person_config);
  if (landmarks < kLandmarksUsed) {
    VXA_LOGW("TvkMultiPersonTracker::SetParameterFromObject: the person model gives %d landmarks, fewer than %d: "
             "heads come from the head detector only.\n",
             landmarks, kLandmarksUsed);
  }

  // The person tracker runs on the same detector and re-identification objects that were just
  // opened, so this must follow the checks above.
  person_mot_ = std::make_shared<TvkPersonMotWrapper>(-1, -1);
  if (const int status = person_mot_->CreateTracker(PersonMotConfig(), person_detector_, roi_reid_); status != 0) {
    VXA_LOGE("TvkMultiPersonTracker::SetParameterFromObject: failed to create person mot.\n");
    return status;
  }

  TvkHeadMotWrapperCfg head_cfg;
  head_cfg.match_threshold = 0.3f;
  head_cfg.history_length = 5;
  head_cfg.start_score = 0.5f;
  head_cfg.process_noise = config_->head_process_noise_;
  head_cfg.pool_block_size = 16;
  head_cfg.max_misses = 8.0f;
  // The hook is a static member, so the head tracker can call it without a pointer back to the
  // facade.
  head_cfg.update_hook = &TvkMultiPersonTracker::KeepMeasuredBoxOnVirtual;
  head_mot_ = std::make_shared<TvkHeadMotWrapper>(head_cfg);

  // Reached only when every step succeeded. Until here both trackers still point at the objects of
  // the previous set-up, so they never see a half-built mixture.
  ShareWithTrackers();
  return 0;
}

void TvkMultiPersonTracker::ShareWithTrackers() {
  // Copies shared pointers, so the facade and both trackers own the objects together. Replacing
  // one of the facade's pointers later has no effect on the trackers until this runs again.
  // SetConfig resolves the model kinds once more and keeps its old configuration if that fails.
  const auto share = [this](TvkMultiPlaneTracker& t) {
    t.SetConfig(config_);
    t.target_ids_ = target_ids_;
    t.head_infos_ = head_infos_;
    t.box_filter_ = box_filter_;
    t.person_mot_ = person_mot_;
    t.head_mot_ = head_mot_;
    t.head_detector_ = head_detector_;
    t.light_head_detector_ = light_head_detector_;
    t.person_detector_ = person_detector_;
  };
  share(*no_lead_tracker_);
  share(*lead_tracker_);
}

// Chooses by lead_mode_, the mode that was started, and not by requested_lead_mode_, which may
// already name the other tracker.
PlaneTracker& TvkMultiPersonTracker::Serving() {
  if (lead_mode_) return *lead_tracker_;
  return *no_lead_tracker_;
}

void TvkMultiPersonTracker::TakeResults(const cv::Mat& img) {
  // The cast gives the conditional expression a common type, since the two trackers are sibling
  // classes. The boxes must be copied before the collective box is updated, because
  // GetRangeValidBox reads the facade's tracked_boxes_.
  const TvkMultiPlaneTracker& serving =
      lead_mode_ ? static_cast<const TvkMultiPlaneTracker&>(*lead_tracker_) : *no_lead_tracker_;
  target_position_ = Serving().GetTargetPosition();
  tracked_boxes_ = serving.GetTrackedBoxes();
  UpdateCollectiveBox(cv::Size(img.cols, img.rows));
}

int TvkMultiPersonTracker::Init(const cv::Mat& img, long long timestamp, const cv::Rect_<double>& box,
                                std::string label) {
  const bool lead = requested_lead_mode_;
  int rc = 0;
  if (lead) {
    // The label is passed by copy here because a second Init may need it again; the no-lead branch
    // has a single call and can move it.
    rc = lead_tracker_->Init(img, timestamp, box, label);
    // The retry happens at most once, and only with a person tracker present. UpdatePersonMot
    // gives that tracker this frame, so a person who had no track yet can hold the lead's head on
    // the second attempt.
    if (rc == TvkLeadMultiPersonTracker::kLeadNotFound && lead_tracker_->person_mot_) {
      lead_tracker_->UpdatePersonMot(img);
      rc = lead_tracker_->Init(img, timestamp, box, label);
    }
  } else {
    rc = no_lead_tracker_->Init(img, timestamp, box, std::move(label));
  }
  // When the no-lead tracker is running and a lead start is refused, this returns with lead_mode_
  // and the stored results untouched. The request stays set, so the next Init tries the lead mode
  // again. Any other outcome, including a refusal by the tracker already serving, goes on to take
  // that tracker's results.
  if (rc == kInitRefused && lead != lead_mode_) return rc;
  lead_mode_ = lead;
  TakeResults(img);
  return rc;
}

int TvkMultiPersonTracker::Update(const cv::Mat& img, long long timestamp, const cv::Rect_<double>& box) {
  const int rc = Serving().Update(img, timestamp, box);
  // Results are taken whatever the return code, so the stored position and boxes match the serving
  // tracker's state even after a failed update.
  TakeResults(img);
  return rc;
}

cv::Rect_<double> TvkMultiPersonTracker::GetTargetPosition() { return target_position_; }

bool TvkMultiPersonTracker::GetPersonDetection(const cv::Mat& img, std::vector<ObjectDetection>& out, bool detect) {
  // The request goes to the serving tracker, so the list handed out is that tracker's own and not
  // the facade's inherited one.
  if (lead_mode_) return lead_tracker_->GetPersonDetection(img, out, detect);
  return no_lead_tracker_->GetPersonDetection(img, out, detect);
}

bool TvkMultiPersonTracker::GetHeadDetection(const cv::Mat& img, std::vector<ObjectDetection>& out, bool detect) {
  if (lead_mode_) return lead_tracker_->GetHeadDetection(img, out, detect);
  return no_lead_tracker_->GetHeadDetection(img, out, detect);
}

std::vector<cv::Rect2d> TvkMultiPersonTracker::GetRangeValidBox() const {
  std::vector<cv::Rect2d> boxes;
  for (const TrackedBox& b : tracked_boxes_) {
    // The test is is_target, not is_valid, so a target whose head is currently hidden still counts
    // towards the collective box.
    if (b.is_target) boxes.push_back(b.head_box);
  }
  return boxes;
}

// Takes the outermost edges of the target heads. Heads at (100, 50) sized 40 x 40 and at (300, 80)
// sized 50 x 60 give edges 100, 50, 350 and 140, so the box is (100, 50) sized 250 x 90.
void TvkMultiPersonTracker::UpdateCollectiveBox(const cv::Size& frame) {
  const std::vector<cv::Rect2d> boxes = GetRangeValidBox();
  if (!boxes.empty()) {
    double left = boxes[0].x, top = boxes[0].y;
    double right = boxes[0].x + boxes[0].width, bottom = boxes[0].y + boxes[0].height;
    for (const cv::Rect2d& b : boxes) {
      left = std::min(left, b.x);
      top = std::min(top, b.y);
      right = std::max(right, b.x + b.width);
      bottom = std::max(bottom, b.y + b.height);
    }
    if (right - left >= 1.0 && bottom - top >= 1.0) {
      collective_box_ = cv::Rect2d(left, top, right - left, bottom - top);
      return;
    }
  }
  // The middle uses integer division while the half size does not, so an odd dimension shifts the
  // box by half a pixel: a 641 x 480 frame gives x = 320 - 320.5 = -0.5 and y = 0.
  const float w = static_cast<float>(frame.width), h = static_cast<float>(frame.height);
  collective_box_ = cv::Rect2d(static_cast<float>(frame.width / 2) - w / 2.0f,
                               static_cast<float>(frame.height / 2) - h / 2.0f, w, h);
}

}  // namespace vxa
