#include "trackerv2/controller/longtermtracker/longterm_fear_tracker.h"

#include <climits>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detector/object_class.h"
#include "feartrack/fear_tracker.h"
#include "feartrack/fear_tracker_impl.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/failure_recovery/similar_estimator.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

constexpr int kFearTracking = 0;
constexpr int kFearFailure = 1;
constexpr int kFearGivenUp = 2;
constexpr int kFearLost = 3;

// The peak of the FEAR confidence map after the latest update (the first
// largest); an algorithm without a map is judged by the score it gave.
float FearConfidence(const TrackerAlgorithm& algorithm, float score) {
  const auto* fear = dynamic_cast<const vxt::FearTracker*>(&algorithm);
  if (fear == nullptr || !fear->impl()) return score;
  std::vector<float> map;
  fear->impl()->GetConfMap(map);
  if (map.empty()) return score;
  float best = map[0];
  for (float v : map)
    if (v > best) best = v;
  return best;
}

}  // namespace

LongTermFEARTracker::LongTermFEARTracker(std::shared_ptr<TrackerAlgorithm> algorithm)
    : config_(1),
      hsv_corr_(std::make_shared<HSVCorr>()),
      patch_corr_(std::make_shared<PatchCorr>()),
      algorithm_(std::move(algorithm)) {}

LongTermFEARTracker::~LongTermFEARTracker() = default;

int LongTermFEARTracker::StartAlgorithm(const std::string& template_model, const std::string& track_model,
                                        int engine) {
  vxt::AlgorithmParam param;
  param.fear_param.template_model = template_model;
  param.fear_param.track_model = track_model;
  param.fear_param.engine_type = engine;
  algorithm_ = std::make_shared<vxt::FearTracker>();
  const int rc = algorithm_->ReadParam(param);
  if (rc != 0) VXA_LOGE("Failed to create tracker context.\n");
  return rc;
}

int LongTermFEARTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  // The model names go to the algorithm only; the engine and the time
  // limit are kept as they are read, even when a later key is refused.
  TrackerConfigFile file;
  if (file.Load(config_path, "LongTermFEARTracker", model_dir) != kConfigFileOk) return 1;
  std::string template_model;
  std::string track_model;
  if (file.GetModelPath("model_path", "template_model", &template_model) != kConfigFileOk ||
      file.GetModelPath("model_path", "track_model", &track_model) != kConfigFileOk ||
      file.GetInt("model_path", "model_engine", &config_.engine, INT_MIN, INT_MAX) != kConfigFileOk ||
      file.GetInt("param", "max_lost_recover_ms", &config_.lost_time, INT_MIN, INT_MAX) != kConfigFileOk) {
    return 1;
  }
  return StartAlgorithm(template_model, track_model, config_.engine);
}

int LongTermFEARTracker::SetParameterFromObject(const TrackerConfig& config) {
  // The solution number says which record this is: a smaller record read
  // as this one would be read past its end.
  const auto* record = const_cast<TrackerConfig&>(config).GetTrackerSolution() == 23
                           ? dynamic_cast<const LongTermFearTrackerConfig*>(&config)
                           : nullptr;
  if (record == nullptr) {
    VXA_LOGE("LongTermFEARTracker: the configuration is not a FEAR tracker configuration.\n");
    return kNoConfigClass;
  }
  config_ = *record;
  return StartAlgorithm(config_.template_model, config_.tracker_model, config_.engine);
}

int LongTermFEARTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                              std::string label) {
  if (label != kUnknownTarget) {
    VXA_LOGE("LongTermFEARTracker::Target Class match failed");
    return 1;
  }
  if (image.rows == 0 || image.cols == 0) {
    VXA_LOGE("LongTermFEARTracker::longterm tracker init is failed.\n");
    return 1;
  }
  if (!(box.width > 5) || !(box.height > 5)) {
    VXA_LOGE("LongTermFEARTracker::target bbox is too small.\n");
    return 1;
  }
  if (!algorithm_ || algorithm_->Init(image, box) != 0) {
    VXA_LOGE("LongTermFEARTracker: failed to init tracker algorithm.\n");
    return 1;
  }
  VXA_LOGI("LongTermFEARTracker: Initialize at frame %lld with box [%f, %f] from [%f, %f]. \n", timestamp, box.width,
           box.height, box.x, box.y);
  current_ts_ = timestamp;
  last_good_ts_ = timestamp;
  status_ = kFearTracking;
  target_box_ = box;
  hsv_corr_->Init(image, box);
  patch_corr_->Init(image, box);
  return 0;
}

int LongTermFEARTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& caller_box) {
  current_ts_ = timestamp;
  cv::Rect_<double> box;
  float score = 0.0f;
  if (!algorithm_ || algorithm_->Update(image, target_box_, box, score) != 0) {
    status_ = kFearFailure;
    VXA_LOGE("LongTermFEARTracker::Update failed.");
    return status_;
  }
  const double conf = FearConfidence(*algorithm_, score);
  hsv_corr_->Update(image, box);
  const double corr = hsv_corr_->GetCorr();
  patch_corr_->Update(image, box);
  // Time since the last accepted box.
  const auto since_good = [this] { return current_ts_ - last_good_ts_; };
  bool accept = false;
  if (status_ == kFearLost && conf > 0.9 && corr > 0.6) {
    status_ = kFearTracking;
    if (since_good() >= config_.lost_time) {
      status_ = kFearGivenUp;
      return status_;
    }
    accept = true;
  } else if (status_ != kFearLost) {
    const bool doubtful = conf < 0.9 || corr < 0.2;
    if (!doubtful) {
      low_conf_count_ = 0;
    } else if (low_conf_count_ < 2) {
      ++low_conf_count_;
    } else {
      status_ = kFearLost;
      low_conf_count_ = 0;
    }
  }
  if (!accept) {
    if (since_good() >= config_.lost_time) {
      status_ = kFearGivenUp;
      return status_;
    }
    accept = status_ == kFearTracking;
  }
  if (accept) {
    target_box_ = box;
    last_good_ts_ = current_ts_;
  } else {
    target_box_ = caller_box;
  }
  if (draw_info_ && !image.empty()) {
    cv::Mat canvas = image;
    const cv::Point at(cvRound(target_box_.x), cvRound(target_box_.y));
    char text[64];
    std::snprintf(text, sizeof(text), "conf: %.2f", conf);
    cv::putText(canvas, text, at + cv::Point(0, 20), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0, 0, 255), 2, 8);
    std::snprintf(text, sizeof(text), "corr: %.2f", corr);
    cv::putText(canvas, text, at + cv::Point(0, -10), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0, 0, 255), 2, 8);
  }
  return status_;
}

}  // namespace vxa
