#include "trackerv2/controller/longtermtracker/tvk2_head_tracker.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "detector/mmdetection/mmdetection_context.h"
#include "roireid/roireid_config.h"
#include "roireid/roireid_context.h"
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

Tvk2HeadTracker::Tvk2HeadTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm)
    : config_(2, true), algorithm_(algorithm) {}

Tvk2HeadTracker::~Tvk2HeadTracker() = default;

int Tvk2HeadTracker::SetParameter(const std::string&, const std::string&) {
  VXA_LOGW("Tvk2HeadTracker::SetParameter has been deprecated! Please use Tvk2HeadTracker::SetParameterFromObject.");
  return kNoConfigClass;
}

void Tvk2HeadTracker::SetModels(const std::shared_ptr<Detector>& person, const std::shared_ptr<Detector>& light_person,
                                const std::shared_ptr<Detector>& head, const std::shared_ptr<RoiReID>& reid) {
  given_person_ = person;
  given_light_ = light_person;
  given_head_ = head;
  given_reid_ = reid;
}

int Tvk2HeadTracker::CheckConfig(const Tvk2HeadTrackerConfig& c) {
  const char* reason = nullptr;
  if (!Tvk2EngineKnown(c.person_det.engine) || !Tvk2EngineKnown(c.light_person_det.engine) ||
      !Tvk2EngineKnown(c.head_det.engine) || !Tvk2EngineKnown(c.reid.engine)) {
    reason = "an engine outside 0 to 3";
  } else if (kNameToReIDTask.find(c.reid.version) == kNameToReIDTask.end()) {
    reason = "a re-identification task other than \"tiny\" or \"full\"";
  } else if (c.det_interval <= 0 || c.second_det_interval <= 0) {
    reason = "a detection interval that is not positive";
  } else if (c.setting_c < 0 || c.setting_c > 3) {
    reason = "a light strategy other than 0 to 3";
  } else if (c.setting_b <= 0) {
    reason = "no light detections kept";
  } else if (c.setting_a < 0 || c.lost_time < 0 || c.long_lost_time < 0 || c.time_a < 0 || c.time_d < 0) {
    reason = "a negative duration";
  } else if (c.time_b <= 0 || c.time_c <= 0) {
    // Both are divisors of the proposal-space test.
    reason = "a proposal-space period that is not positive";
  } else if (!std::isfinite(c.factor_a) || !std::isfinite(c.factor_b) || !(c.factor_b > 0.0f) ||
             !std::isfinite(c.threshold_a) || !std::isfinite(c.threshold_b)) {
    reason = "a ratio or noise level that is not a positive finite number";
  } else if (!std::isfinite(c.person_det.threshold) || !std::isfinite(c.light_person_det.threshold) ||
             !std::isfinite(c.head_det.threshold) || !std::isfinite(c.head_det.second_threshold)) {
    reason = "a detector score that is not a number";
  }
  if (reason == nullptr) return 0;
  VXA_LOGE("Tvk2HeadTracker::Refused configuration: %s.\n", reason);
  return kInvalidConfig;
}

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

int Tvk2HeadTracker::SetParameterFromObject(const TrackerConfig& object) {
  // The id operation is not const in the framework; it only reads.
  if (const_cast<TrackerConfig&>(object).GetTrackerSolution() != kSolution) {
    VXA_LOGE("Tvk2HeadTracker::Failed to create internel tracker, invalid traker type.\n");
    return kWrongConfigClass;
  }
  const auto& given = static_cast<const Tvk2HeadTrackerConfig&>(object);
  const int check = CheckConfig(given);
  if (check != 0) return check;
  config_ = given;
  configured_ = false;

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
    mmdet::MMDetectionConfig person = DetectionConfig(config_.person_det.task, config_.person_det.version,
                                                      config_.person_det.threshold, true);
    mmdet::MMDetectionConfig light = DetectionConfig(config_.light_person_det.task, config_.light_person_det.version,
                                                     config_.light_person_det.threshold, true);
    mmdet::MMDetectionConfig head = DetectionConfig(5, config_.head_det.version, config_.head_det.threshold, false);
    RoiReIDConfig reid(kNameToReIDTask.at(config_.reid.version), "");
    reid.mnn_params.precision = kTvk2LowPrecision;
    reid.coreml_params.compute_units = kTvk2ComputeUnits;
    util::RunMultiModelSerially({&person.mnn_params, &light.mnn_params, &head.mnn_params, &reid.mnn_params});
    const std::string& dir = config_.name;
    auto person_ctx = std::make_shared<mmdet::MMDetectionContext>(
        dir + config_.person_det.model_name, person, static_cast<AIEngineType>(config_.person_det.engine), false);
    auto light_ctx = std::make_shared<mmdet::MMDetectionContext>(
        dir + config_.light_person_det.model_name, light, static_cast<AIEngineType>(config_.light_person_det.engine),
        false);
    auto head_ctx = std::make_shared<mmdet::MMDetectionContext>(
        dir + config_.head_det.model_name, head, static_cast<AIEngineType>(config_.head_det.engine), false);
    auto reid_ctx = std::make_shared<RoiReIDContext>(dir + config_.reid.model_name, reid,
                                                     static_cast<AIEngineType>(config_.reid.engine));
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

  alt_search_period_ = config_.setting_a;
  use_person_mot_ = config_.flag_a;

  const int strategy = config_.setting_c;
  if (strategy != 0) {
    const int j = config_.second_det_interval;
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
    if (strategy == 2 || strategy == 3) {
      use_person_mot_ = false;
      head_det_history_len_ = Tvk2PerLightFrame(kpt_head_history_len_, j, 3);
      kpt_head_history_len_ = Tvk2PerLightFrame(head_det_history_len_, j, 6);
      kpt_miss_max_ = 5;
      kpt_reliable_below_ = 1;
      kpt_unreliable_from_ = 4;
    }
  }
  if (config_.requested_engine == 1) {
    head_det_iou_thresh_ = head_det_ioa_thresh_ = kpt_cand_iou_thresh_ = det_cand_iou_thresh_ = 1.1920929e-07f;
  } else {
    head_det_iou_thresh_ = 0.3f;
    head_det_ioa_thresh_ = 0.8f;
    kpt_cand_iou_thresh_ = 0.2f;
    det_cand_iou_thresh_ = 0.2f;
  }
  light_max_detections_ = config_.setting_b;
  configured_ = true;
  return 0;
}

int Tvk2HeadTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                          std::string label) {
  if (label != "person") return 1;
  if (image.rows <= 0 || image.cols <= 0) {
    VXA_LOGE("longterm tracker init is failed.\n");
    return 1;
  }
  if (!(box.width > 5) || !(box.height > 5)) {
    VXA_LOGE("target bbox is too small.\n");
    return 1;
  }
  if (!configured_) {
    VXA_LOGE("Tvk2HeadTracker::Init: the tracker has no models.\n");
    return 1;
  }
  VXA_LOGI("TVK2HeadTracker: Initialize TVK2HeadTracker at timestamp %lld with box [%f, %f] from [%f, %f]. \n",
           timestamp, box.width, box.height, box.x, box.y);
  timestamp_ = timestamp;
  frame_count_ = 0;
  target_box_ = box;
  return 0;
}

int Tvk2HeadTracker::Update(const cv::Mat&, long long timestamp, const cv::Rect_<double>& box) {
  timestamp_ = timestamp;
  ++frame_count_;
  if (!(box.width > 0) || !(box.height > 0)) {
    VXA_LOGE("Tvk2HeadTracker::Update: box inout size invalid.\n");
    return 1;
  }
  return 0;
}

// ---- Feature rows ----

void Tvk2HeadTracker::MatConcactV(cv::Mat& dst, const cv::Mat& src) {
  if (src.empty()) return;
  if (dst.empty()) {
    dst = src;
    return;
  }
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
    if (!std::isfinite(squared) || !(squared > 0.0)) {
      VXA_LOGW("Tvk2HeadTracker: feature row %d has no direction, not used.\n", i);
      continue;
    }
    rows[static_cast<size_t>(i)] = row * (1.0 / std::sqrt(squared));
  }
  return rows;
}

void Tvk2HeadTracker::FeatureDistance(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) {
  if (a.rows <= 0 || b.rows <= 0) return;
  out = 1.0 - a * b.t();
}

std::vector<std::pair<float, int>> Tvk2HeadTracker::SortRow(const cv::Mat& row) {
  std::vector<std::pair<float, int>> pairs;
  if (row.empty()) return pairs;
  pairs.reserve(static_cast<size_t>(row.cols));
  for (int c = 0; c < row.cols; ++c) pairs.emplace_back(row.at<float>(0, c), c);
  std::sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  return pairs;
}

float Tvk2HeadTracker::SimilarityToConf(float distance) {
  const float m = static_cast<float>(std::max(static_cast<double>(distance) - 0.05, 0.0));
  return std::exp(-69.0f * m * m);
}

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
  nearest.resize(static_cast<size_t>(std::max(count, 0)), 0.0f);
  double ratio = 0.0;
  float mean = 1.0f;
  if (!nearest.empty()) {
    const auto below = std::count_if(nearest.begin(), nearest.end(), [](float v) { return v < 0.3; });
    ratio = static_cast<double>(below) / static_cast<double>(nearest.size());
    mean = std::accumulate(nearest.begin(), nearest.end(), 0.0f) / static_cast<float>(nearest.size());
  }
  return smallest < 0.25f && mean < 0.35 && ratio >= 0.3;
}

bool Tvk2HeadTracker::MatchesPositiveGallery(const cv::Mat& feature, const cv::Mat& pos, int top_k, float dist,
                                             float ratio) {
  if (feature.empty() || pos.empty()) return false;
  cv::Mat d;
  FeatureDistance(feature, pos, d);
  const auto sorted = SortRow(d.row(0));
  const int n = std::min(top_k, static_cast<int>(sorted.size()));
  if (n <= 0) return false;
  int m = 0;
  for (int i = 0; i < n; ++i) m += sorted[static_cast<size_t>(i)].first < dist ? 1 : 0;
  return static_cast<float>(m) / static_cast<float>(n) > ratio;
}

}  // namespace vxa
