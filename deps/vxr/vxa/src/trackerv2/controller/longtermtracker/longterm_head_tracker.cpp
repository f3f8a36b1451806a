#include "trackerv2/controller/longtermtracker/longterm_head_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "detector/object_class.h"
#include "detector/yolov3_detector/yolov3_detector_context.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/longtermtracker/longterm_siamrpn_settings.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr const char* kHeadLabel = "head";

double HeadIou(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  const double inter = (w > 0 && h > 0) ? w * h : 0.0;
  const double uni = a.area() + b.area() - inter;
  const double iou = inter / uni;
  return (uni > 0 && std::isfinite(iou)) ? iou : 0.0;
}

// The first detection overlapping `box` best, or -1 for none.
int HeadBestOverlap(const std::vector<ObjectDetection>& detections, const cv::Rect_<double>& box, double* best_iou,
                    bool labelled_only) {
  int best = -1;
  *best_iou = 0.0;
  for (size_t i = 0; i < detections.size(); ++i) {
    const ObjectDetection& d = detections[i];
    double iou = 0.0;
    if (!labelled_only || d.label == kPersonTarget || d.label == kHeadLabel) iou = HeadIou(d.box, box);
    VXA_LOGD("intersect with detection %zu, iou: %f\n", i, iou);
    if (best < 0 || iou > *best_iou) {
      best = static_cast<int>(i);
      *best_iou = iou;
    }
  }
  return best;
}

}  // namespace

LongTermHeadTracker::LongTermHeadTracker(const std::shared_ptr<TrackerAlgorithm>& tracker)
    : LongTermTracker(tracker) {}

LongTermHeadTracker::~LongTermHeadTracker() = default;

int LongTermHeadTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  // The file names no model id: the one a record gave is kept. The values
  // read before a refused key are taken; the algorithm only gets a whole
  // file's parameters.
  LtSiamRpnSettings settings = Settings();
  vxt::AlgorithmParam param;
  const bool whole = LtReadSiamRpnFile(config_path, model_dir, {"LongTermHeadTracker", true}, &settings, &param) == kConfigFileOk;
  return Configure(settings, whole ? &param : nullptr);
}

int LongTermHeadTracker::SetParameterFromObject(const TrackerConfig& config) {
  LtSiamRpnSettings settings;
  vxt::AlgorithmParam param;
  const int code = LtSiamRpnFromRecord(config, 8, &settings, &param);
  if (code != 0) return code;
  return Configure(settings, &param);
}

LtSiamRpnSettings LongTermHeadTracker::Settings() const {
  LtSiamRpnSettings settings;
  settings.detector_model = detector_model_;
  settings.detector_engine = detector_engine_;
  settings.detector_model_id = mmdet_model_id_;
  settings.person_detector_model = person_detector_model_;
  settings.person_detector_engine = person_detector_engine_;
  settings.max_low_conf_try_num = max_low_conf_try_num_;
  settings.max_unknown_try_num = max_unknown_try_num_;
  settings.valid_conf = valid_conf_;
  settings.det_score_thr = det_score_thr_;
  return settings;
}

int LongTermHeadTracker::Configure(const LtSiamRpnSettings& settings, const vxt::AlgorithmParam* param) {
  detector_model_ = settings.detector_model;
  detector_engine_ = settings.detector_engine;
  mmdet_model_id_ = settings.detector_model_id;
  person_detector_model_ = settings.person_detector_model;
  person_detector_engine_ = settings.person_detector_engine;
  max_unknown_try_num_ = settings.max_unknown_try_num;
  max_low_conf_try_num_ = settings.max_low_conf_try_num;
  valid_conf_ = settings.valid_conf;
  det_score_thr_ = settings.det_score_thr;
  if (!param) return kError;
  return tracker_ ? tracker_->ReadParam(*param) : kError;
}

std::shared_ptr<Detector> LongTermHeadTracker::CreateDetector() {
  mmdet::MMDetectionConfig config(mmdet::kMMDetTaskHead, mmdet::kRatio1x1, "");
  config.detection_params.top_k = 1000;
  config.detection_params.score_threshold = det_score_thr_;
  config.detection_params.max_per_class = 30;
  config.detection_params.nms_type = "nms";
  config.model_id = mmdet_model_id_;
  return std::make_shared<mmdet::MMDetectionContext>(detector_model_, config,
                                                     static_cast<AIEngineType>(detector_engine_), false);
}

std::shared_ptr<Detector> LongTermHeadTracker::CreatePersonDetector() {
  const Yolov3DetectionConfig config(PersonCarDog);
  return std::make_shared<Yolov3DetectorContext>(person_detector_model_, config,
                                                 static_cast<AIEngineType>(person_detector_engine_));
}

int LongTermHeadTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                              std::string label) {
  if (!LtStartUsable(image, box)) return kError;
  VXA_LOGI("Initialize LongTermHeadTracker at frame %lld, with box [%f, %f] from [%f, %f].\n", timestamp, box.width,
           box.height, box.x, box.y);
  detector_ = CreateDetector();
  if (!detector_ || detector_->IsOpen() != 0) {
    VXA_LOGE("Failed to create detector.\n");
    return kError;
  }
  person_detector_ = CreatePersonDetector();
  if (!person_detector_ || person_detector_->IsOpen() != 0) {
    VXA_LOGE("Failed to create detector.\n");
    return kError;
  }
  label_ = std::move(label);
  unknown_try_count_ = 0;
  if (label_ != kHeadLabel) {
    VXA_LOGE("target class is not head.\n");
    return kError;
  }
  if (!tracker_ || tracker_->Init(image, box) != 0) {
    VXA_LOGE("failed to init tracker algorithm.\n");
    return kError;
  }
  head_lost_ = false;
  return kTracked;
}

int LongTermHeadTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  head_frame_index_ = timestamp;
  VXA_LOGD("Tracking frame %lld.\n", head_frame_index_);
  if (label_ == kHeadLabel) return UpdateWithFailureRecovery(image, box);
  VXA_LOGE("tracking target is not a head\n");
  return kError;
}

int LongTermHeadTracker::UpdateWithFailureRecovery(const cv::Mat& image, const cv::Rect_<double>& box) {
  float score = 0.0f;
  if (!head_lost_) {
    if (tracker_->Update(image, box, target_box_, score) != 0) {
      VXA_LOGE("tracking update failed\n");
      return kError;
    }
    if (score >= valid_conf_) {
      unknown_try_count_ = 0;
      if (head_assist_counter_ >= head_detect_interval_) {
        head_assist_counter_ = 0;
        if (RunDetectAssist(image, target_box_) != 0) VXA_LOGW("Run detect assist failed.\n");
      }
      ++head_assist_counter_;
      return kTracked;
    }
  }
  ++unknown_try_count_;
  cv::Rect_<double> candidate = target_box_;
  if (unknown_try_count_ < max_unknown_try_num_ && valid_conf_ > score) {
    if (ReInitFromLowConf(image, candidate) != 0 || tracker_->Init(image, candidate) != 0) {
      head_lost_ = true;
      VXA_LOGE("failed to init tracker algorithm, tracking recovery failed.\n");
      return kRecovering;
    }
  }
  if (unknown_try_count_ < max_unknown_try_num_) {
    target_box_ = candidate;
    head_lost_ = false;
    return kTracked;
  }
  VXA_LOGI("keep lost recovery %d times, but no success.\n", unknown_try_count_);
  return kLost;
}

int LongTermHeadTracker::RunDetectAssist(const cv::Mat& image, const cv::Rect_<double>& box) {
  VXA_LOGI("**************RunDetectAssist***************\n");
  const std::vector<ObjectDetection> heads = Detect(image);
  VXA_LOGD("cur box: [%f, %f] from [%f, %f].\n", box.width, box.height, box.x, box.y);
  double best_iou = 0.0;
  const int best = HeadBestOverlap(heads, box, &best_iou, false);
  if (best < 0) {
    VXA_LOGW("RunDetectAssist: are max element null, judge object loss.\n");
    return kNoMatch;
  }
  if (best_iou <= 0.1) {
    VXA_LOGW("RunDetectAssist: iou too small, false: %f.\n", best_iou);
    return kNoMatch;
  }
  target_box_ = heads[static_cast<size_t>(best)].box;
  tracker_->Init(image, target_box_);
  VXA_LOGI("RunDetectAssist: redetect success, find intersect box.\n");
  return 0;
}

std::vector<ObjectDetection> LongTermHeadTracker::DetectPersons(const cv::Mat& image, bool persons_only) {
  std::vector<ObjectDetection> all;
  std::vector<ObjectDetection> kept;
  if (!person_detector_) return kept;
  if (person_detector_->Detect(image, all, true) != 0) return kept;
  for (const ObjectDetection& d : all) {
    if (persons_only && d.label != kPersonTarget) continue;
    kept.push_back(d);
  }
  return kept;
}

int LongTermHeadTracker::ReInitFromLost(const cv::Mat& image, const std::vector<ObjectDetection>& heads,
                                        cv::Rect_<double>& box) {
  const std::vector<ObjectDetection> persons = DetectPersons(image, true);
  const float cx = static_cast<float>(box.x + 0.5 * box.width);
  const float cy = static_cast<float>(box.y + 0.5 * box.height);
  float nearest = 1000000.0f;
  cv::Rect_<double> reference;
  for (const ObjectDetection& p : persons) {
    VXA_LOGD("person det : %s, [%f, %f] from [%f, %f].\n", p.label.c_str(), p.box.width, p.box.height, p.box.x,
             p.box.y);
    const float dx = static_cast<float>(p.box.x + 0.5 * p.box.width) - cx;
    const float dy = static_cast<float>(p.box.y + 0.5 * p.box.height) - cy;
    const float distance = std::sqrt(dx * dx + dy * dy);
    if (distance < nearest) {
      nearest = distance;
      reference = p.box;
    }
  }
  double best_iou = 0.0;
  const int best = HeadBestOverlap(heads, reference, &best_iou, false);
  if (best < 0) {
    VXA_LOGW("ReInitFromLost: are max element null, judge object loss.\n");
    return kNoMatch;
  }
  if (best_iou <= 0.01) {
    VXA_LOGW("ReInitFromLost: iou too small, false: %f.\n", best_iou);
    return kNoMatch;
  }
  box = heads[static_cast<size_t>(best)].box;
  VXA_LOGI("ReInitFromLost: redetect success, find intersect box.\n");
  return 0;
}

int LongTermHeadTracker::ReInitFromLowConf(const cv::Mat& image, cv::Rect_<double>& box) {
  const std::vector<ObjectDetection> heads = Detect(image);
  const std::vector<ObjectDetection> persons = DetectPersons(image, false);
  if (heads.empty() && persons.empty()) {
    VXA_LOGW("ReInitFromLowConf: detection results is empty.\n");
    return kNoMatch;
  }
  const bool on_persons = heads.empty();
  const std::vector<ObjectDetection>& work = on_persons ? persons : heads;
  double best_iou = 0.0;
  const int best = HeadBestOverlap(work, box, &best_iou, true);
  if (on_persons && best_iou > 0.01) {
    box = work[static_cast<size_t>(best)].box;
    VXA_LOGI("ReInitFromLowConf: redetect success, find person intersect box.\n");
    return 0;
  }
  if (!on_persons && best_iou > 0.1) {
    box = work[static_cast<size_t>(best)].box;
    VXA_LOGI("ReInitFromLowConf: redetect success, find head intersect box.\n");
    return 0;
  }
  cv::Rect_<double> scratch = box;
  // Without heads the search through the person finds none and fails.
  if (unknown_try_count_ >= max_low_conf_try_num_ && ReInitFromLost(image, heads, scratch) == 0) {
    // The person confirms a head is there; the best-overlapping head is taken.
    box = work[static_cast<size_t>(best)].box;
    VXA_LOGI("ReInitFromLowConf: redetect success, find head intersect box.\n");
    return 0;
  }
  VXA_LOGW("ReInitFromLowConf: iou too small, false: %f.\n", best_iou);
  return kNoMatch;
}

}  // namespace vxa
