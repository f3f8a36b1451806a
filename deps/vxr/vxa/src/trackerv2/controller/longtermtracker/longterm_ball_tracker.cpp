#include "trackerv2/controller/longtermtracker/longterm_ball_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "detector/object_class.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/longtermtracker/longterm_siamrpn_settings.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr const char* kBallLabel = "ball";

bool BallBoxUsable(const cv::Rect_<double>& b) {
  return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height) &&
         b.width > 0 && b.height > 0;
}

double BallIou(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  const double inter = (w > 0 && h > 0) ? w * h : 0.0;
  const double uni = a.area() + b.area() - inter;
  const double iou = inter / uni;
  return (uni > 0 && std::isfinite(iou)) ? iou : 0.0;
}

// The rounded region of `box` (ties to even), or an empty one when it does
// not lie wholly inside the image.
cv::Rect BallRegion(const cv::Mat& image, const cv::Rect_<double>& box) {
  if (!BallBoxUsable(box)) return {};
  const cv::Rect r(static_cast<int>(std::nearbyint(box.x)), static_cast<int>(std::nearbyint(box.y)),
                   static_cast<int>(std::nearbyint(box.width)), static_cast<int>(std::nearbyint(box.height)));
  if (r.width < 1 || r.height < 1 || r.x < 0 || r.y < 0 || r.x + r.width > image.cols || r.y + r.height > image.rows)
    return {};
  return r;
}

}  // namespace

LongTermBallTracker::LongTermBallTracker(const std::shared_ptr<TrackerAlgorithm>& tracker) : LongTermTracker(tracker) {}

int LongTermBallTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  // The file names no model id: the one a record gave is kept. The values
  // read before a refused key are taken; the algorithm only gets a whole
  // file's parameters.
  LtSiamRpnSettings settings = Settings();
  vxt::AlgorithmParam param;
  const bool whole = LtReadSiamRpnFile(config_path, model_dir, {"LongtermBallTracker", false}, &settings, &param) == kConfigFileOk;
  return Configure(settings, whole ? &param : nullptr);
}

int LongTermBallTracker::SetParameterFromObject(const TrackerConfig& config) {
  LtSiamRpnSettings settings;
  vxt::AlgorithmParam param;
  const int code = LtSiamRpnFromRecord(config, 7, &settings, &param);
  if (code != 0) return code;
  return Configure(settings, &param);
}

LtSiamRpnSettings LongTermBallTracker::Settings() const {
  LtSiamRpnSettings settings;
  settings.detector_model = detector_model_;
  settings.detector_engine = detector_engine_;
  settings.detector_model_id = mmdet_model_id_;
  settings.max_unknown_try_num = max_unknown_try_num_;
  settings.valid_conf = valid_conf_;
  settings.det_score_thr = det_score_thr_;
  return settings;
}

int LongTermBallTracker::Configure(const LtSiamRpnSettings& settings, const vxt::AlgorithmParam* param) {
  detector_model_ = settings.detector_model;
  detector_engine_ = settings.detector_engine;
  mmdet_model_id_ = settings.detector_model_id;
  max_unknown_try_num_ = settings.max_unknown_try_num;
  valid_conf_ = settings.valid_conf;
  det_score_thr_ = settings.det_score_thr;
  if (!param) return kError;
  return tracker_ ? tracker_->ReadParam(*param) : kError;
}

std::shared_ptr<Detector> LongTermBallTracker::CreateDetector() {
  mmdet::MMDetectionConfig config(mmdet::kMMDetTaskBall, mmdet::kRatio1x1, "");
  config.detection_params.top_k = 1000;
  config.detection_params.score_threshold = det_score_thr_;
  config.detection_params.max_per_class = 30;
  config.detection_params.nms_type = "nms";
  config.model_id = mmdet_model_id_;
  return std::make_shared<mmdet::MMDetectionContext>(detector_model_, config,
                                                     static_cast<AIEngineType>(detector_engine_), false);
}

bool LongTermBallTracker::CutTemplate(const cv::Mat& image, const cv::Rect_<double>& box) {
  const cv::Rect r = BallRegion(image, box);
  if (r.empty()) return false;
  cv::resize(image(r), template_, template_size_, 0, 0, cv::INTER_LINEAR);
  return true;
}

int LongTermBallTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                              std::string label) {
  if (image.cols < 1 || image.rows < 1 || image.type() != CV_8UC3) {
    VXA_LOGE("longterm tracker init is failed.\n");
    return kError;
  }
  if (!BallBoxUsable(box) || box.width + box.height <= 10) {
    VXA_LOGE("target bbox is too small.\n");
    return kError;
  }
  VXA_LOGI("Initialize LongTermBallTracker at frame %lld, with box: [%f, %f] from [%f, %f].\n", timestamp,
           box.width, box.height, box.x, box.y);
  detector_ = CreateDetector();
  if (!detector_ || detector_->IsOpen() != 0) {
    VXA_LOGE("Failed to create detector.\n");
    return kError;
  }
  label_ = std::move(label);
  unknown_try_count_ = 0;
  if (label_ != kBallLabel) {
    VXA_LOGE("target class is not ball.\n");
    return kError;
  }
  // The template must come from inside the frame: check it before the
  // algorithm learns the box.
  if (BallRegion(image, box).empty()) {
    VXA_LOGE("target bbox is outside the image.\n");
    return kError;
  }
  if (!tracker_ || tracker_->Init(image, box) != 0) {
    VXA_LOGE("failed to init tracker algorithm.\n");
    return kError;
  }
  CutTemplate(image, box);
  return kTracked;
}

int LongTermBallTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) {
  ball_frame_index_ = timestamp;
  VXA_LOGD("Tracking frame %lld.\n", ball_frame_index_);
  if (label_ == kBallLabel) return UpdateWithFailureRecovery(image, box);
  VXA_LOGE("tracking target is not a ball\n");
  return kError;
}

int LongTermBallTracker::UpdateWithFailureRecovery(const cv::Mat& image, const cv::Rect_<double>& box) {
  // The ball is found again by the hue of its colour, which a frame without
  // three 8-bit channels does not have: the conversion would throw at the
  // first weak step. Such a frame is refused before anything is moved.
  if (image.type() != CV_8UC3) {
    VXA_LOGE("tracking update failed.\n");
    return kError;
  }
  float score = 0.0f;
  const int c = tracker_->Update(image, box, target_box_, score);
  if (c != 0) {
    VXA_LOGE("tracking update failed.\n");
    return (c >= 250 && c <= 252) ? c - 245 : kError;
  }
  if (score >= valid_conf_) {
    unknown_try_count_ = 0;
    return kTracked;
  }
  ++unknown_try_count_;
  cv::Rect_<double> candidate = target_box_;
  if (unknown_try_count_ < max_unknown_try_num_) {
    if (ReInitFromLowConf(image, candidate) != 0 || BallRegion(image, candidate).empty() ||
        tracker_->Init(image, candidate) != 0) {
      VXA_LOGE("failed to init tracker algorithm, tracking recovery failed.\n");
      return kRecovering;
    }
    target_box_ = candidate;
    CutTemplate(image, candidate);
    return kTracked;
  }
  VXA_LOGI("keep lost recovery %d times, but no success.\n", unknown_try_count_);
  return kLost;
}

cv::Mat LongTermBallTracker::BuildHist(const cv::Mat& image) {
  cv::Mat hsv;
  cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV);
  const int channels[] = {0};
  const int bins[] = {180};
  const float range[] = {0.0f, 180.0f};
  const float* ranges[] = {range};
  cv::Mat hist;
  cv::calcHist(&hsv, 1, channels, cv::Mat(), hist, 1, bins, ranges, true, false);
  const double total = cv::sum(hist)[0];
  if (total > 0) hist /= total;
  return hist;
}

int LongTermBallTracker::ReInitFromLowConf(const cv::Mat& image, cv::Rect_<double>& box) {
  const std::vector<ObjectDetection> detections = Detect(image);
  const cv::Mat reference = BuildHist(template_);
  std::vector<ObjectDetection> candidates;
  for (const ObjectDetection& d : detections) {
    const cv::Rect r = BallRegion(image, d.box);
    if (r.empty()) continue;
    cv::Mat patch;
    cv::resize(image(r), patch, template_size_, 0, 0, cv::INTER_LINEAR);
    const double distance = cv::compareHist(reference, BuildHist(patch), cv::HISTCMP_BHATTACHARYYA);
    if (distance <= 0.6) candidates.push_back(d);
  }
  double best_iou = -1.0;
  size_t best = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const double iou = BallIou(box, candidates[i].box);
    const cv::Rect_<double> inter = box & candidates[i].box;
    VXA_LOGI("intersect box [%f, %f] from [%f, %f], iou: %f\n", inter.width, inter.height, inter.x, inter.y, iou);
    if (iou > best_iou) {
      best_iou = iou;
      best = i;
    }
  }
  if (candidates.empty()) {
    VXA_LOGW("are max element null, judge object loss.\n");
    return kNoMatch;
  }
  if (best_iou > 0.1) {
    box = candidates[best].box;
    VXA_LOGI("redetect success, find intersect box.\n");
    return 0;
  }
  cv::Rect_<double> scratch = box;
  if (static_cast<double>(unknown_try_count_) < 0.2 * max_unknown_try_num_ ||
      ReInitFromLost(candidates, scratch) != 0) {
    VXA_LOGW("iou too small, false: %f\n", best_iou);
    return kNoMatch;
  }
  // The nearest plausible candidate proves the ball is still about; the
  // best-overlapping one is taken, as on a clear overlap.
  box = candidates[best].box;
  VXA_LOGI("redetect success, find intersect box.\n");
  return 0;
}

int LongTermBallTracker::ReInitFromLost(const std::vector<ObjectDetection>& detections,
                                        cv::Rect_<double>& box) const {
  auto plausible = [&box](const cv::Rect_<double>& d) {
    const double r = (box.width * box.height) / (d.width * d.height);
    return std::isfinite(r) && r > 0.3 && r < 3.0;
  };
  if (detections.size() == 1 && detections[0].score > det_score_thr_ && plausible(detections[0].box)) {
    box = detections[0].box;
    VXA_LOGI("recover from detector success, find intersect box.\n");
    return 0;
  }
  const double factor = detections.size() < 6 ? 3.0 : 0.5;
  const float radius = static_cast<float>(std::sqrt(box.width * box.width + box.height * box.height) * factor);
  const float cx = static_cast<float>(box.x + 0.5 * box.width);
  const float cy = static_cast<float>(box.y + 0.5 * box.height);
  float best_distance = std::numeric_limits<float>::infinity();
  const ObjectDetection* best = nullptr;
  for (const ObjectDetection& d : detections) {
    const float dx = static_cast<float>(d.box.x + 0.5 * d.box.width) - cx;
    const float dy = static_cast<float>(d.box.y + 0.5 * d.box.height) - cy;
    const float distance = std::sqrt(dx * dx + dy * dy);
    if (!(distance <= radius) || !plausible(d.box)) continue;
    if (distance < best_distance) {
      best_distance = distance;
      best = &d;
    }
  }
  if (best == nullptr) {
    VXA_LOGW("no nearby detection box.\n");
    return kNoMatch;
  }
  box = best->box;
  VXA_LOGI("redetect success, find intersect box.\n");
  return 0;
}

}  // namespace vxa
