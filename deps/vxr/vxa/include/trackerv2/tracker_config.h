#pragma once

#include <string>

#include "util/util_model_id.h"

namespace vxa {

class ModelInteract;

// Engine numbers of the configurations: 0 CoreML, 1 MNN; 2 is MNN with
// the decrypted ".mnn" model files where a configuration says so.
constexpr int kTrackerEngineCoreML = 0;
constexpr int kTrackerEngineMNN = 1;
constexpr int kTrackerEngineMNNPlain = 2;

// Settings and model file names of one kind of target tracker, held by
// value in its tracker and copied in by SetParameterFromObject. Never
// deleted through this base: it has no virtual destructor.
class TrackerConfig {
 public:
  virtual int GetTrackerSolution() = 0;

  // Makes GetModelName turn MNN names ending in ".crv" into ".mnn".
  void SetEncrypt(bool enable);
  bool encrypt() const { return encrypt_; }
  // The model file name of `id` for the engine (0 CoreML, 1 MNN); empty
  // for any other engine or an id the registry lacks.
  std::string GetModelName(const ModelID& id, int engine) const;

 protected:
  TrackerConfig();
  TrackerConfig(const TrackerConfig&) = default;
  TrackerConfig& operator=(const TrackerConfig&) = default;
  ~TrackerConfig() = default;

  // Whether the registry's platform serves `engine` (MNN on Android,
  // CoreML on iOS); logs the mismatch under the configuration's name.
  bool PlatformServes(int engine, const char* config_name) const;

  ModelInteract* model_registry_;
  bool encrypt_ = false;
};

// Long-term tracker on the LightTrack algorithm. Its models only exist for
// MNN: they are MNN models whichever engine was asked for.
class LongTermLightTrackerConfig : public TrackerConfig {
 public:
  explicit LongTermLightTrackerConfig(int engine);
  int GetTrackerSolution() override { return 14; }

  std::string template_model;
  std::string search_model;
  std::string head_model;
  int engine = 1;
  int setting_a = 0;
  int setting_b = 0;
  int model_id = 0;
  // Time since the last confident frame after which the target is lost.
  int lost_time = 3000;
  float score_threshold_low = 6.0f;
  float score_threshold_high = 7.0f;
};

// Long-term tracker on the FEAR algorithm; names its models itself.
class LongTermFearTrackerConfig : public TrackerConfig {
 public:
  explicit LongTermFearTrackerConfig(int engine);
  int GetTrackerSolution() override { return 23; }

  std::string template_model = "feartrack_template_f2c67e14.FP16.mnn";
  std::string tracker_model = "feartrack_tracker_a0625511.FP16.mnn";
  int engine = 1;
  int lost_time = 3000;
  int setting = 3;
  float score_threshold_low = 6.0f;
  float score_threshold_high = 7.0f;
};

// Long-term ball tracker on the Siamese algorithm with a ball detector.
// Model paths are used as they stand (no model folder in front); engine
// keys index the engine tables (detector 0 to 3, Siamese 0 CoreML, 1 MNN,
// 2 TensorRT).
class LongTermBallTrackerConfig : public TrackerConfig {
 public:
  int GetTrackerSolution() override { return 7; }

  std::string detector_model;
  int detector_engine = 1;
  std::string siamrpn_template;
  std::string siamrpn_template_neck;
  std::string siamrpn_detect;
  std::string siamrpn_head;
  // 0 skips the check of the detector model's name.
  int detector_model_id = 0;
  int siamrpn_template_id = 0;
  int siamrpn_template_neck_id = 0;
  int siamrpn_detect_id = 0;
  int siamrpn_head_id = 0;
  int siamrpn_engine = 1;
  // Weak frames in a row after which the ball is given up; at least 1.
  int max_unknown_try_num = 10;
  float valid_conf = 0.85f;
  float det_score_thr = 0.55f;
};

// Long-term head tracker on the Siamese algorithm with a head and a person
// detector; the same conventions as the ball tracker's record.
class LongTermHeadTrackerConfig : public TrackerConfig {
 public:
  int GetTrackerSolution() override { return 8; }

  std::string detector_model;
  int detector_engine = 1;
  std::string person_detector_model;
  int person_detector_engine = 1;
  std::string siamrpn_template;
  std::string siamrpn_template_neck;
  std::string siamrpn_detect;
  std::string siamrpn_head;
  int detector_model_id = 0;
  // Not read by the tracker.
  int reserved = 0;
  int siamrpn_template_id = 0;
  int siamrpn_template_neck_id = 0;
  int siamrpn_detect_id = 0;
  int siamrpn_head_id = 0;
  int max_unknown_try_num = 10;
  // Weak frames after which the head is looked for inside the nearest
  // person; at least 0.
  int max_low_conf_try_num = 2;
  float valid_conf = 0.85f;
  float det_score_thr = 0.55f;
  int siamrpn_engine = 1;
};

// Head tracker with a person detector, a head detector and
// re-identification. Each field is named after its key in the
// configuration file.
class TvkHeadTrackerConfig : public TrackerConfig {
 public:
  // `kind` chooses the model files: 1 the MNN ones, 0 the CoreML ones.
  explicit TvkHeadTrackerConfig(int kind);
  int GetTrackerSolution() override { return 18; }

  std::string detector_model_;
  int detector_engine_ = 1;
  std::string roi_reid_;
  // Re-identification task: "tiny" or "full".
  std::string roi_reid_task_type_ = "tiny";
  int roi_reid_engine_ = 1;
  std::string head_detector_model_;
  int head_engine_ = 1;
  // How long after the last confident frame a target still counts as
  // recoverable, in milliseconds.
  int max_lost_recover_ms_ = 3000;
  // The detection and re-identification check runs on every n-th update.
  int detect_interval_ = 6;
};

// Pet tracker with two pet detectors and re-identification.
class LongTermPetTrackerConfig : public TrackerConfig {
 public:
  explicit LongTermPetTrackerConfig(int engine);
  int GetTrackerSolution() override { return 28; }

  std::string det_model;
  int det_engine = 1;
  std::string second_det_model;
  int second_det_engine = 1;
  std::string reid_model;
  std::string reid_version = "tiny";
  int reid_engine = 1;
  int lost_time = 5000;
  int setting_a = 3;
  int det_interval = 5;
  int setting_b = 5;
  float threshold = 0.3f;
  int requested_engine;
};

// Horse tracker with a horse detector and re-identification.
class LongTermHorseTrackerConfig : public TrackerConfig {
 public:
  explicit LongTermHorseTrackerConfig(int engine);
  int GetTrackerSolution() override { return 24; }

  std::string det_model;
  int det_engine = 1;
  std::string reid_model;
  int setting_a = 0;
  int setting_b = 0;
  std::string reid_version = "tiny";
  int reid_engine = 1;
  int lost_time = 3000;
  int det_interval = 2;
};

// Model records of the second-generation head tracker. Each names its
// model only when the registry has a platform.
struct PersonDetConfig {
  PersonDetConfig();
  int task_ = 2;
  std::string model_;
  std::string version_ = "bc1f83c5";
  int engine_ = 1;
  float score_thresh_ = 0.3f;
};

struct LightPersonDetConfig {
  LightPersonDetConfig();
  int task_ = 2;
  std::string model_;
  std::string version_ = "5bf8f20a";
  int engine_ = 1;
  float score_thresh_ = 0.3f;
};

struct HeadDetConfig {
  HeadDetConfig();
  std::string model_;
  std::string version_ = "1b33755b";
  int engine_ = 1;
  float score_thresh_ = 0.3f;
  float accept_score_ = 0.55f;
};

struct PersonReIDConfig {
  PersonReIDConfig();
  std::string model_;
  std::string task_name_ = "tiny";
  int engine_ = 1;
};

// Second-generation head tracker: three detectors, re-identification and
// its timing (milliseconds). Run types 1 and 2 take the MNN models, 0 the
// CoreML ones; any other keeps the records' defaults.
class Tvk2HeadTrackerConfig : public TrackerConfig {
 public:
  Tvk2HeadTrackerConfig(int run_type, bool use_keypoints);
  int GetTrackerSolution() override { return solution_; }

  PersonDetConfig person_det_;
  LightPersonDetConfig light_person_det_;
  HeadDetConfig head_det_;
  PersonReIDConfig person_reid_;
  // A lost target tracked within this long is still reported as recently
  // lost.
  int lost_report_ms_ = 5000;
  // Lost for longer than this, the lost status becomes 2.
  int long_lost_ms_ = 3000;
  int alt_search_period_ms_ = 500;
  // The person detector runs on every n-th update, the light person
  // detector on every n-th of the other.
  int detect_interval_ = 6;
  int light_interval_ = 3;
  int light_max_detections_ = 5;
  // 0 light detections every frame, 1 IOU follow, 2 template matching,
  // 3 the Staple tracker.
  int light_strategy_ = 1;
  float head_jump_ratio_ = 1.05f;
  // Heads from the light detector's body keypoints instead of from person
  // boxes.
  bool use_keypoints_;
  bool use_person_mot_ = false;
  bool bind_head_track_ = false;
  bool check_proposal_space_ = false;
  bool smooth_expected_size_ = false;
  float head_filter_noise_ = 1.0f;
  int mot_direct_switch_ms_ = 3000;
  int space_ratio_decay_ms_ = 3000;
  int space_range_grow_ms_ = 3000;
  int scale_jump_hold_ms_ = 2000;
  float confusing_reid_dist_ = 0.25f;
  float confusing_reid_ratio_ = 0.3f;
  // Prefix of every model path, joined without a separator.
  std::string model_dir_;
  int solution_ = 27;
  int run_type_;
};

// Panorama person tracker: a person detector, a light person detector run
// on a focus region, re-identification and the LightTrack models. Engine 2
// is MNN with the ".mnn" model files. Times are milliseconds; model paths
// are relative to model_root, joined without a separator; a model id other
// than 0 makes the model's context check the file name first.
class PanoPersonDeepDetTrackerConfig : public TrackerConfig {
 public:
  explicit PanoPersonDeepDetTrackerConfig(int engine);
  int GetTrackerSolution() override { return config_id; }

  int person_det_task = 2;
  std::string person_det_model_path;
  std::string person_det_version = "5bf8f20a";
  ModelID person_det_model_id = kModelIDNone;
  int person_det_engine = 1;
  float person_det_score_threshold = 0.3f;
  int light_det_task = 2;
  std::string light_det_model_path;
  std::string light_det_version = "5bf8f20a";
  ModelID light_det_model_id = kModelIDNone;
  int light_det_engine = 1;
  float light_det_score_threshold = 0.3f;
  std::string reid_model_path;
  // "tiny" or "full": the re-identification task.
  std::string reid_version = "tiny";
  ModelID reid_model_id = kModelIDNone;
  int reid_engine = 1;
  std::string tracker_template_model_path;
  std::string tracker_search_model_path;
  std::string tracker_head_model_path;
  std::string tracker_model_version = "mmtracking";
  int tracker_engine = 1;
  ModelID tracker_template_model_id = kModelIDNone;
  ModelID tracker_search_model_id = kModelIDNone;
  ModelID tracker_head_model_id = kModelIDNone;
  // MNN back end of both person detectors and the re-identification model.
  int mnn_forward_type = 0;
  int lost_timeout_ms = 3000;
  int tracker_grace_ms = 2000;
  int lost_level_ms = 3000;
  int side_toggle_period_ms = 500;
  // Light detection on every n-th frame, the person detector on every
  // m-th.
  int light_det_interval = 3;
  int person_det_interval = 6;
  int max_detections = 3;
  bool use_person_mot = true;
  bool use_space_check = true;
  bool use_kalman = true;
  bool use_normal_tracker = true;
  int mot_window_ms = 3000;
  int space_check_ramp_ms = 3000;
  float reid_confusion_distance = 0.25f;
  float reid_confusion_ratio = 0.3f;
  // 0 a normal-tracker step on every frame, 1 light detection steps.
  int track_type = 1;
  std::string model_root;
  int config_id = 29;
};

// Multi-person trackers: the head, light head and person detectors, the
// re-identification model, and the timing, limits and switches of the
// family. Every tracker of the family reads this one record; the defaults
// below are a caller's starting point (MNN engines, the person detector
// "bc1f83c5", timings in milliseconds and frames).
class TvkMultiPersonTrackerConfig : public TrackerConfig {
 public:
  TvkMultiPersonTrackerConfig() = default;
  TvkMultiPersonTrackerConfig(const TvkMultiPersonTrackerConfig&) = default;
  TvkMultiPersonTrackerConfig& operator=(const TvkMultiPersonTrackerConfig&) = default;
  int GetTrackerSolution() override { return 26; }

  std::string head_det_model_;
  int head_det_engine_ = 1;
  std::string head_det_version_;
  std::string light_head_det_model_;
  int light_head_det_engine_ = 1;
  std::string light_head_det_version_;
  std::string person_det_model_;
  int person_det_engine_ = 1;
  std::string person_det_version_ = "bc1f83c5";
  // Score threshold of the person detector; also the smallest person score
  // the lead tracker's person step takes.
  float person_det_threshold_ = 0.3f;
  std::string reid_model_;
  // "tiny" or "full".
  std::string reid_task_name_ = "tiny";
  int reid_engine_ = 1;
  // Timestamp difference after which a lost target is reported long lost.
  int lost_timeout_ = 3000;
  // Frames between the lead tracker's person steps and its duplicate-track
  // checks.
  int person_step_interval_ = 3;
  int merge_interval_ = 30;
  // Most lost frames for which a lost target track still counts as a target.
  int target_lost_limit_ = 30;
  // Fraction of the frame the lead keeps from each edge.
  float lead_margin_ = 0.05f;
  // System-default parameter of every head record's box filter.
  float head_filter_param_ = 1.0f;
  // Process noise of the head tracks' Kalman filters.
  float head_process_noise_ = 1.0f;
  bool use_box_smoothing_ = true;
  bool use_merge_ = true;
  bool use_time_schedule_ = false;
  bool use_head_crop_ = false;
  bool use_detection_crop_ = false;
  // Most person detections fed to the person multi-object tracker.
  int max_persons_ = 10;
};

}  // namespace vxa
