/*
 * Follows one target over many frames by pairing a frame-to-frame algorithm with a failure
 * recovery that judges its results. SetParameter stores the settings, Init builds a detector and a
 * recovery from them and starts the algorithm, and Update then handles each frame. A target
 * labelled kUnknownTarget is only tracked and judged, while any other label must match a detection
 * at Init and can be found again after a loss. For those targets in_recovery_ carries the state
 * between frames: while it is set the algorithm rests and the recovery searches.
 */
#include "trackerv2/controller/longtermtracker/longterm_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "detector/object_class.h"
#include "detector/yolov3_detector/yolov3_detector_context.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

// Intersection over union. Two 10 x 10 boxes shifted by 5 along x share 50 of 150 units, which
// gives 0.33.
double LtIou(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  // Both sides must be tested: for boxes apart in both directions w and h are negative, and their
  // product would pass for an overlap.
  const double inter = (w > 0 && h > 0) ? w * h : 0.0;
  const double uni = a.area() + b.area() - inter;
  const double iou = inter / uni;
  // Boxes without area overlap nothing.
  return (uni > 0 && std::isfinite(iou)) ? iou : 0.0;
}

}  // namespace

// Every key of the algorithm section is required, read in the order the
// files have always listed them (each engine after its models), so that
// the first one missing is the one reported. Every model name follows the
// model folder, an empty one too.
int LtReadAlgorithmSection(const TrackerConfigFile& file, vxt::AlgorithmParam* param) {
  using P = vxt::AlgorithmParam;
  // Each row sets exactly one of the three member pointers. The loop tests path, then engine, and
  // takes number for granted, so a row with none set would go through a null member pointer.
  struct Key {
    const char* name;
    std::string P::*path;    // a model name, or
    std::string P::*engine;  // an engine number kept as its name, or
    int P::*number;          // a plain integer
  };
  static const Key kKeys[] = {
      {"siamrpn_template", &P::siamrpn_template, nullptr, nullptr},
      {"siamrpn_template_neck", &P::siamrpn_template_neck, nullptr, nullptr},
      {"siamrpn_detect", &P::siamrpn_detect, nullptr, nullptr},
      {"siamrpn_head", &P::siamrpn_head, nullptr, nullptr},
      {"siamrpn_template_onnx", &P::siamrpn_template_onnx, nullptr, nullptr},
      {"siamrpn_search_onnx", &P::siamrpn_search_onnx, nullptr, nullptr},
      {"siamrpn_template_neck_onnx", &P::siamrpn_template_neck_onnx, nullptr, nullptr},
      {"siamrpn_head_onnx", &P::siamrpn_head_onnx, nullptr, nullptr},
      {"siamrpn_model_engine", nullptr, &P::siamrpn_model_engine, nullptr},
      {"use_serialized_engine", nullptr, nullptr, &P::use_serialized_engine},
      {"siammask_template", &P::siammask_template, nullptr, nullptr},
      {"siammask_template_neck", &P::siammask_template_neck, nullptr, nullptr},
      {"siammask_detect", &P::siammask_detect, nullptr, nullptr},
      {"siammask_head", &P::siammask_head, nullptr, nullptr},
      {"siammask_model_engine", nullptr, &P::siammask_model_engine, nullptr},
      {"fairsot", &P::fairsot, nullptr, nullptr},
      {"fairsot_model_engine", nullptr, &P::fairsot_model_engine, nullptr},
  };
  // Fields are filled as the keys are read, so a failure midway leaves param partly changed.
  // ReadAlgorithmSection passes in a copy for that reason.
  for (const Key& key : kKeys) {
    int code = kConfigFileOk;
    if (key.path) {
      std::string path;
      code = file.GetModelPath("model_path", key.name, &path);
      if (code == kConfigFileOk) param->*key.path = path;
    } else if (key.engine) {
      code = file.GetEngineName("param", key.name, &(param->*key.engine));
    } else {
      code = file.GetInt("param", key.name, &(param->*key.number), kIntMin, kIntMax);
    }
    if (code != kConfigFileOk) return code;
  }
  return kConfigFileOk;
}

// A null algorithm is accepted here; SetParameter, Init and Update each answer it with kError.
LongTermTracker::LongTermTracker(const std::shared_ptr<TrackerAlgorithm>& tracker) : tracker_(tracker) {}

LongTermTracker::~LongTermTracker() = default;

// The detector and recovery settings take effect at the next Init, which builds both objects from
// them; detect_interval_ and max_unknown_try_num_ are read on each frame that needs them. A
// failure midway keeps the members already stored, but the algorithm receives nothing.
int LongTermTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  // The algorithm's section first: its parameters reach the algorithm only
  // when the whole file was read. Strings are looked up by name.
  vxt::AlgorithmParam param;
  if (ReadAlgorithmSection(config_path, model_dir, &param, true) != kConfigFileOk) return kError;
  {
    TrackerConfigFile file;
    if (file.Load(config_path, "LongtermTracker", model_dir) != kConfigFileOk) return kError;
    file.LookUpStringsByName();
    std::string model;
    if (file.GetModelPath("model_path", "detector_model", &model) != kConfigFileOk) return kError;
    detector_model_ = model;
    // Values go through a local so that a key that cannot be read leaves its member as it was.
    int engine = 0;
    if (file.GetEngine("model_path", "detector_engine", &engine) != kConfigFileOk) return kError;
    detector_engine_ = engine;
    int value = 0;
    if (file.GetInt("param", "max_unknown_try_num", &value, kIntMin, kIntMax) != kConfigFileOk) return kError;
    max_unknown_try_num_ = value;
    // An interval of 0 or below runs the detection assist on every good
    // frame.
    if (file.GetInt("param", "detect_interval", &value, kIntMin, kIntMax) != kConfigFileOk) return kError;
    detect_interval_ = value;
  }
  if (ReadRecoverySection(config_path, "FailureRecovery", model_dir, true) != 0) return kError;
  // Without an algorithm the files are still read and stored, and the call then reports kError.
  return tracker_ ? tracker_->ReadParam(param) : kError;
}

// Fills recovery_param_ key by key and stops at the first one that fails, leaving the earlier ones
// stored. The recovery sees the values only when CreateFailureRecovery hands them over during
// Init.
int LongTermTracker::ReadRecoverySection(const std::string& config_path, const char* section,
                                         const std::string& model_dir, bool strings_by_name) {
  TrackerConfigFile file;
  if (file.Load(config_path, section, model_dir) != kConfigFileOk) return kError;
  if (strings_by_name) file.LookUpStringsByName();
  std::string text;
  if (file.GetModelPath("model_path", "roi_reid", &text) != kConfigFileOk) return kError;
  recovery_param_.roi_reid = text;
  // Kept as written: the recovery refuses a task it does not know when it
  // starts.
  if (file.GetString("model_path", "roi_reid_task_type", &text) != kConfigFileOk) return kError;
  recovery_param_.roi_reid_task_type = text;
  int value = 0;
  if (file.GetEngine("model_path", "roi_reid_engine", &value) != kConfigFileOk) return kError;
  recovery_param_.roi_reid_engine = value;
  if (file.GetInt("param", "max_lost_recover_num", &value, kIntMin, kIntMax) != kConfigFileOk) return kError;
  recovery_param_.max_lost_recover_num = value;
  if (file.GetInt("param", "max_occlusion_lost_recover_num", &value, kIntMin, kIntMax) != kConfigFileOk) return kError;
  recovery_param_.max_occlusion_lost_recover_num = value;
  if (file.GetInt("param", "max_person_occlusion_recover_num", &value, kIntMin, kIntMax) != kConfigFileOk) return kError;
  recovery_param_.max_person_occlusion_recover_num = value;
  float threshold = 0.0f;
  if (file.GetFloat("param", "valid_recover_thr", &threshold) != kConfigFileOk) return kError;
  recovery_param_.valid_recover_thr = threshold;
  return 0;
}

// Returns the config file's own code instead of kError, so a caller can tell the failures apart.
int LongTermTracker::ReadAlgorithmSection(const std::string& config_path, const std::string& model_dir,
                                          vxt::AlgorithmParam* param, bool strings_by_name) {
  TrackerConfigFile file;
  int code = file.Load(config_path, "AlgorithmParam", model_dir);
  if (code != kConfigFileOk) return code;
  if (strings_by_name) file.LookUpStringsByName();
  // Starting from the caller's values lets fields that no key covers keep them, and *param changes
  // only when the whole section was read.
  vxt::AlgorithmParam read = *param;
  code = LtReadAlgorithmSection(file, &read);
  if (code == kConfigFileOk) *param = read;
  return code;
}

std::shared_ptr<Detector> LongTermTracker::CreateDetector() {
  const Yolov3DetectionConfig config(PersonCarDog);
  return std::make_shared<Yolov3DetectorContext>(detector_model_, config, static_cast<AIEngineType>(detector_engine_));
}

// Needs detector_ and label_, so Init must have set both before this runs.
std::shared_ptr<FailureRecovery> LongTermTracker::CreateFailureRecovery() {
  return std::make_shared<FailureRecovery>(detector_, recovery_param_, label_);
}

bool LtStartUsable(const cv::Mat& image, const cv::Rect_<double>& box) {
  if (image.cols < 1 || image.rows < 1) {
    VXA_LOGE("longterm tracker init is failed.\n");
    return false;
  }
  // The test is on the sum of the sides: 5 x 5 is refused, while 8 x 3 passes with 11.
  if (box.width + box.height <= 10) {
    VXA_LOGE("target bbox is too small.\n");
    return false;
  }
  return true;
}

int LongTermTracker::Init(const cv::Mat& image, long long, const cv::Rect_<double>& box, std::string label) {
  if (!LtStartUsable(image, box)) return kError;
  if (!tracker_) {
    VXA_LOGE("failed to init tracker algorithm.\n");
    return kError;
  }
  // Built for an unknown target too, since the recovery is handed the detector whatever the label;
  // a detector that does not open therefore fails Init for every target.
  detector_ = CreateDetector();
  // IsOpen reports success with 0, so a nonzero result is the failure.
  if (!detector_ || detector_->IsOpen() != 0) {
    VXA_LOGE("Failed to create detector.\n");
    return kError;
  }
  label_ = std::move(label);
  unknown_try_count_ = 0;
  detect_count_ = 0;
  person_occluded_ = false;

  // For an unknown target the recovery starts from the caller's box, an empty detection list and
  // index 0.
  cv::Rect_<double> recovery_box = box;
  std::vector<ObjectDetection> detections;
  int index = 0;
  if (label_ != kUnknownTarget) {
    if (InitWithDetections(image, box, detections, index) != 0) {
      VXA_LOGE("failed to init longterm tracker.\n");
      return kError;
    }
    recovery_box = detections[static_cast<size_t>(index)].box;
  }
  // The algorithm learns the caller's box; the recovery remembers the
  // detection, which is what it will look for again.
  if (tracker_->Init(image, box) != 0) {
    VXA_LOGE("failed to init tracker algorithm.\n");
    return kError;
  }
  return InitFailureRecovery(image, recovery_box, detections, index);
}

// Keeps only detections carrying the target's label. An empty result can mean that nothing matched
// or that there is no detector.
std::vector<ObjectDetection> LongTermTracker::Detect(const cv::Mat& image) {
  std::vector<ObjectDetection> all;
  std::vector<ObjectDetection> kept;
  if (!detector_) return kept;
  detector_->Detect(image, all, true);
  for (const ObjectDetection& d : all) {
    if (d.label != label_) continue;
    VXA_LOGD("det : %s, box [%f, %f] from [%f, %f]\n", d.label.c_str(), d.box.width, d.box.height, d.box.x, d.box.y);
    kept.push_back(d);
  }
  return kept;
}

// Picks the detection that overlaps the caller's box best. index is written only on success, while
// detections is filled even when the match is refused.
int LongTermTracker::InitWithDetections(const cv::Mat& image, const cv::Rect_<double>& box,
                                        std::vector<ObjectDetection>& detections, int& index) {
  detections = Detect(image);
  // Starting below any possible overlap lets the first detection be taken even at 0. The strict
  // comparison below keeps the earlier of two equal ones.
  double best_iou = -1.0;
  size_t best = 0;
  for (size_t i = 0; i < detections.size(); ++i) {
    const ObjectDetection& d = detections[i];
    VXA_LOGD("det : %s, box: [%f, %f] from [%f, %f], conf: %f.\n", d.label.c_str(), d.box.width, d.box.height, d.box.x,
             d.box.y, d.score);
    const double iou = LtIou(box, d.box);
    if (iou > best_iou) {
      best_iou = iou;
      best = i;
    }
  }
  if (detections.empty()) {
    VXA_LOGW("Do not find valid detections.\n");
    return kNoMatch;
  }
  // Two 100 x 100 boxes shifted by 80 share 2000 of 18000 pixels, 0.11, and match; shifted by 85
  // they reach only 0.08 and are refused.
  if (best_iou <= 0.1) {
    VXA_LOGW("IOU is too small.\n");
    return kNoMatch;
  }
  index = static_cast<int>(best);
  return 0;
}

// Each start gets a new recovery object, so nothing the previous target left in the old one
// carries over.
int LongTermTracker::InitFailureRecovery(const cv::Mat& image, const cv::Rect_<double>& box,
                                         const std::vector<ObjectDetection>& detections, const int& index) {
  failure_recovery_ = CreateFailureRecovery();
  if (!failure_recovery_ || failure_recovery_->Init(image, box, detections, index) != 0) {
    VXA_LOGE("failed to init failure recovery.\n");
    return kError;
  }
  return 0;
}

int LongTermTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  // The caller's timestamp doubles as the frame's id.
  frame_id_ = timestamp;
  VXA_LOGD("Tracking frame %lld.\n", timestamp);
  // The recovery exists from the first successful Init on.
  if (!failure_recovery_ || !tracker_) {
    VXA_LOGE("longterm tracker is not initialized.\n");
    return kError;
  }
  // A frame without pixels is no evidence either way: while recovering it
  // would spend one of the recovery's attempts, and enough of them give the
  // target up for good.
  if (image.empty()) {
    VXA_LOGE("tracking update failed\n");
    return kError;
  }
  if (label_ == kUnknownTarget) return UpdateNoDetection(image, box);
  return UpdateWithFailureRecovery(image, box);
}

// The algorithm runs on every frame here, even after kLost, so the target can come back without a
// new Init. target_box_ takes the algorithm's result directly, also on frames judged as failures.
int LongTermTracker::UpdateNoDetection(const cv::Mat& image, const cv::Rect_<double>& box) {
  float score = 0.0f;
  if (tracker_->Update(image, box, target_box_, score) != 0) {
    VXA_LOGE("tracking update failed\n");
    return kError;
  }
  // Cleared first so that this frame is not judged with a status set earlier.
  failure_recovery_->SetFailureStatus(NoFailure);
  if (failure_recovery_->RunFailureDetect(image, box, target_box_, score, valid_conf_) == NoFailure) {
    unknown_try_count_ = 0;
    return kTracked;
  }
  ++unknown_try_count_;
  // With a limit of 3, two failed frames in a row return kRecovering and the third and later ones
  // kLost. One good frame sets the count back to 0. A limit of 1 or less gives kLost at the first
  // failure.
  if (unknown_try_count_ < max_unknown_try_num_) return kRecovering;
  VXA_LOGI("keep lost recovery %d times, but no success.\n", unknown_try_count_);
  // Held at the limit so that a long loss cannot overflow the count.
  unknown_try_count_ = std::min(unknown_try_count_, kIntMax - 1);
  return kLost;
}

// Has two states. While tracking, the algorithm moves the box and the recovery judges it; a
// failure starts the search within the same frame. While in recovery the algorithm is skipped
// until the judgement clears or a detection restarts both.
int LongTermTracker::UpdateWithFailureRecovery(const cv::Mat& image, const cv::Rect_<double>& box) {
  cv::Rect_<double> work = box;
  float score = 0.0f;
  // In recovery work stays the caller's box and score stays 0, and the failure check below
  // receives those values.
  if (!in_recovery_) {
    const int rc = tracker_->Update(image, box, work, score);
    if (rc != 0) {
      VXA_LOGE("tracking update failed\n");
      // Codes 250 to 252 are passed on as 5 to 7; any other failure becomes kError.
      return (rc >= 250 && rc <= 252) ? rc - 245 : kError;
    }
  }
  const FailureStatus status = failure_recovery_->RunFailureDetect(image, box, work, score, valid_conf_);
  target_box_ = work;
  if (status == NoFailure) {
    in_recovery_ = false;
    // With an interval of 3 the assist runs on the third, sixth and ninth good frame. Frames in
    // recovery do not count, and a restart from a detection begins the count again.
    if (++detect_count_ >= detect_interval_) {
      VXA_LOGD("need to detect due to interval %d.\n", detect_interval_);
      detect_count_ = 0;
      // The frame is reported as tracked whatever the assist finds; an occlusion is only noted as
      // a status in the recovery object.
      if (RunDetectAssist(image, work) != 0) VXA_LOGW("Run detect assist failed.\n");
    }
    return kTracked;
  }

  in_recovery_ = true;
  std::vector<ObjectDetection> detections;
  int index = 0;
  const FailureStatus found = failure_recovery_->RunFailureRecovery(image, detections, work, index);
  // in_recovery_ stays set on both returns, so the next frame goes on searching, after kLost as
  // well.
  if (found == RecoveryFailed) return kLost;
  if (found != NoFailure) return kRecovering;
  if (detections.empty()) {
    if (Reinit(image, work, status, detections, index) != 0) {
      VXA_LOGE("failed to Reinit tracker.\n");
      return kError;
    }
  } else {
    // The sign is tested before the cast, because a negative index would turn into a huge unsigned
    // one.
    if (index < 0 || static_cast<size_t>(index) >= detections.size()) {
      VXA_LOGE("failed to init tracker algorithm, tracking recovery failed.\n");
      return kError;
    }
    work = detections[static_cast<size_t>(index)].box;
    // Both must restart from the same box: the algorithm learns the target's new place and the
    // recovery takes it as the reference for later checks. If either fails, in_recovery_ stays set
    // and the next frame searches again.
    if (tracker_->Init(image, work) != 0) {
      VXA_LOGE("failed to init tracker algorithm, tracking recovery failed.\n");
      return kError;
    }
    if (failure_recovery_->Init(image, work, detections, index) != 0) {
      VXA_LOGE("failed to init failure recovery, tracking recovery failed.\n");
      return kError;
    }
  }
  // Reached only after both restarts have succeeded, so a failed one does not move the reported
  // box to the detection.
  target_box_ = work;
  detect_count_ = 0;
  in_recovery_ = false;
  return kTracked;
}

// Looks for a second person close to a tracked person and, if the recovery confirms it, marks an
// occlusion. It uses failure_recovery_ without a check, so it may run only after Update's own test
// for null.
int LongTermTracker::RunDetectAssist(const cv::Mat& image, const cv::Rect_<double>& box) {
  VXA_LOGI("**************RunDetectAssist***************\n");
  // Returning here spares other targets the cost of a detector run.
  if (label_ != kPersonTarget) return 0;
  const std::vector<ObjectDetection> detections = Detect(image);
  // The target box doubled about its centre, clipped to the frame.
  const cv::Point2f centre(static_cast<float>(box.x + box.width / 2), static_cast<float>(box.y + box.height / 2));
  // The doubled side is cut to whole pixels before it is halved. A 50 x 80 box at (100, 100) has
  // its centre at (125, 140), so the region spans x from 75 to 175 and y from 60 to 220 before
  // clipping.
  const double hw = static_cast<double>(static_cast<long long>(2 * box.width)) / 2;
  const double hh = static_cast<double>(static_cast<long long>(2 * box.height)) / 2;
  const double x0 = std::max(0.0, centre.x - hw), y0 = std::max(0.0, centre.y - hh);
  const double x1 = std::min(static_cast<double>(image.cols - 1), centre.x + hw);
  const double y1 = std::min(static_cast<double>(image.rows - 1), centre.y + hh);
  int kept = 0;
  for (const ObjectDetection& d : detections) {
    const double w = std::min(x1, d.box.x + d.box.width) - std::max(x0, d.box.x);
    const double h = std::min(y1, d.box.y + d.box.height) - std::max(y0, d.box.y);
    if (w > 0 && h > 0 && d.score > 0.5f) ++kept;
  }
  // The target's own detection is not left out of the count, so it takes two for a neighbour to be
  // present.
  if (kept < 2) return 0;
  // Takes whatever box the check writes, so that target_box_ keeps the tracked position.
  cv::Rect_<double> scratch;
  if (failure_recovery_->RunNearPersonFailureDetect(image, box, scratch, person_occluded_) == 36) {
    failure_recovery_->SetFailureStatus(PersonOcclusion);
    VXA_LOGW("Find person occlusion.\n");
  }
  return 0;
}

int LongTermTracker::Reinit(const cv::Mat& image, const cv::Rect_<double>& box, const FailureStatus& status,
                            const std::vector<ObjectDetection>& detections, int index) {
  if (status != NoFailure) {
    VXA_LOGE("failure status is not NoFailure, reinit failed\n");
    return kNoMatch;
  }
  if (tracker_->Init(image, box) != 0) {
    VXA_LOGE("failed to init tracker algorithm, tracking recovery failed.\n");
    return kNoMatch;
  }
  return failure_recovery_->Init(image, box, detections, index);
}

}  // namespace vxa
