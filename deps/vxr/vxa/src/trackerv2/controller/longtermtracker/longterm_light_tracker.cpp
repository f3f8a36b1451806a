/*
 * Keeps one target of unknown class with a LightTrack algorithm and decides from its confidence
 * when to doubt the result. The settings come from a file or from a record, and either way reach
 * the algorithm through ReadParam. Init gives the first frame to the algorithm and to the colour
 * and patch correlators; Update consults those two only while the target is uncertain. target_box_
 * links one update to the next: it holds the found box while tracking and the caller's box
 * otherwise. LightTrackConfidence supplies the confidence here and in the mobile-model tracker.
 */
#include "trackerv2/controller/longtermtracker/longterm_light_tracker.h"

#include <climits>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detector/object_class.h"
#include "lighttrack/light_tracker.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/failure_recovery/similar_estimator.h"
#include "trackerv2/tracker_algorithm.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace vxa {

namespace {

// Update returns these values as they stand, while Init and the error paths return literal 0 and
// 1, so the numbers must agree.
constexpr int kLightTracking = 0;
constexpr int kLightFailure = 1;
constexpr int kLightLost = 2;
constexpr int kLightUncertain = 3;

// The LightTrack coefficients this tracker runs with: a stronger size
// penalty and window and a faster size update than the algorithm's own.
void SetLongTermLightCoefficients(vxt::AlgorithmParam& p) {
  p.light_penalty_k = 0.05f;
  p.light_window_influence = 0.42f;
  p.light_lr = 0.65f;
}

}  // namespace

LongTermLightTracker::LongTermLightTracker(std::shared_ptr<TrackerAlgorithm> algorithm)
    : config_(1),
      hsv_corr_(std::make_shared<HSVCorr>()),
      patch_corr_(std::make_shared<PatchCorr>()),
      algorithm_(std::move(algorithm)) {}

LongTermLightTracker::~LongTermLightTracker() = default;

int LongTermLightTracker::SetParameter(const std::string& config_path, const std::string& model_dir) {
  TrackerConfigFile file;
  if (file.Load(config_path, "LongTermLightTracker", model_dir) != kConfigFileOk) return 1;
  vxt::AlgorithmParam param;
  // Only the engine and the time limit go into config_; the score thresholds are not read from the
  // file and keep the values config_ already has.
  if (file.GetModelPath("model_path", "template_model", &param.light_template_model) != kConfigFileOk ||
      file.GetModelPath("model_path", "search_model", &param.light_search_model) != kConfigFileOk ||
      file.GetModelPath("model_path", "head_model", &param.light_head_model) != kConfigFileOk ||
      file.GetInt("model_path", "model_engine", &config_.engine, INT_MIN, INT_MAX) != kConfigFileOk ||
      file.GetInt("param", "max_lost_recover_ms", &config_.lost_time, INT_MIN, INT_MAX) != kConfigFileOk) {
    return 1;
  }
  // Applied just before ReadParam here and in SetParameterFromObject, so that both ways of
  // configuring run with the same coefficients.
  SetLongTermLightCoefficients(param);
  param.light_engine_type = config_.engine;
  return algorithm_ ? algorithm_->ReadParam(param) : 1;
}

int LongTermLightTracker::SetParameterFromObject(const TrackerConfig& config) {
  // The solution number says which record this is: a smaller record read
  // as this one would be read past its end.
  const auto* record = const_cast<TrackerConfig&>(config).GetTrackerSolution() == 14
                           ? dynamic_cast<const LongTermLightTrackerConfig*>(&config)
                           : nullptr;
  // Both a wrong solution number and a failed cast end here, before config_ is touched.
  if (record == nullptr) {
    VXA_LOGE("LongTermLightTracker: the configuration is not a LightTrack tracker configuration.\n");
    return kNoConfigClass;
  }
  const LongTermLightTrackerConfig& light = *record;
  // The whole record is copied, thresholds included, so Update does not depend on the caller's
  // object staying alive. The copy stands even if ReadParam then refuses the parameters.
  config_ = light;
  vxt::AlgorithmParam param;
  param.light_template_model = config_.template_model;
  param.light_search_model = config_.search_model;
  param.light_head_model = config_.head_model;
  param.light_engine_type = config_.engine;
  param.light_engine_options[0] = config_.setting_a;
  param.light_engine_options[1] = config_.setting_b;
  param.light_engine_options[2] = config_.model_id;
  SetLongTermLightCoefficients(param);
  return algorithm_ ? algorithm_->ReadParam(param) : 1;
}

int LongTermLightTracker::Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box,
                               std::string label) {
  if (label != kUnknownTarget) {
    VXA_LOGE("LongTermLightTracker::Target Class match failed");
    return 1;
  }
  if (image.rows == 0 || image.cols == 0) {
    VXA_LOGE("LongTermLightTracker::longterm tracker init is failed.\n");
    return 1;
  }
  if (box.width <= 5 || box.height <= 5) {
    VXA_LOGE("LongTermLightTracker::target bbox is too small.\n");
    return 1;
  }
  // Tried before any member changes, so a refusal keeps the previous target's box, status and
  // correlators. Update relies on this null test and does not repeat it.
  if (!algorithm_ || algorithm_->Init(image, box) != 0) {
    VXA_LOGE("LongTermLightTracker: failed to init tracker algorithm.\n");
    return 1;
  }
  VXA_LOGI("LongTermLightTracker: Initialize at frame %lld with box [%f, %f] from [%f, %f]. \n", timestamp, box.width,
           box.height, box.x, box.y);
  current_ts_ = timestamp;
  last_confident_ts_ = timestamp;
  status_ = kLightTracking;
  target_box_ = box;
  // The correlators take their reference from this frame, and Update never renews it, so a
  // recovery is judged against the target's first look however long ago that was.
  hsv_corr_->Init(image, box);
  patch_corr_->Init(image, box);
  return 0;
}

float LightTrackConfidence(const TrackerAlgorithm& algorithm, float score) {
  const auto* light = dynamic_cast<const vxt::LightTracker*>(&algorithm);
  // Another kind of algorithm, or one without an implementation or map, falls back to its own
  // score. The thresholds in both trackers are then compared with that score instead of a map
  // peak.
  if (light == nullptr || !light->impl()) return score;
  std::vector<float> map;
  light->impl()->GetConfMap(map);
  if (map.empty()) return score;
  float best = map[0];
  for (float v : map)
    if (v > best) best = v;
  return best;
}

int LongTermLightTracker::Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& caller_box) {
  current_ts_ = timestamp;
  cv::Rect_<double> box;
  float score = 0.0f;
  // A failed update leaves target_box_ and last_confident_ts_ alone: the next call searches the
  // same place, and the failed frames count towards the time limit.
  if (algorithm_->Update(image, target_box_, box, score) != 0) {
    status_ = kLightFailure;
    VXA_LOGE("LongTermLightTracker::Update failed.");
    return 1;
  }
  const float conf = LightTrackConfidence(*algorithm_, score);
  // Stays 0 unless the target is uncertain, since the correlation is not computed otherwise; the
  // debug text then shows 0.
  float hsv = 0.0f;
  const double t_rec = config_.score_threshold_high;
  if (status_ == kLightUncertain) {
    // Both correlators must take in this frame's box before GetCorr is asked for their result.
    hsv_corr_->Update(image, box);
    patch_corr_->Update(image, box);
    hsv = hsv_corr_->GetCorr();
    const float patch = patch_corr_->GetCorr();
    // Two ways back: full confidence with slight agreement, or nine tenths of it with strong
    // agreement. With a threshold of 7, a confidence of 6.5 needs colours above 0.9 and a patch
    // above 0.6.
    if ((conf > t_rec && hsv > 0.1 && patch > 0.2) || (conf > 0.9 * t_rec && hsv > 0.9 && patch > 0.6)) {
      status_ = kLightTracking;
    }
  } else if (conf < 0.7 * static_cast<double>(config_.score_threshold_low)) {
    // The count goes 1, 2, and the third weak frame makes the target uncertain. During the first
    // two the status is still tracking, so the box is followed and the time limit restarts. A
    // single frame at or above the limit sets the count back to 0.
    if (low_conf_count_ < 2) {
      ++low_conf_count_;
    } else {
      status_ = kLightUncertain;
      low_conf_count_ = 0;
    }
  } else {
    low_conf_count_ = 0;
  }
  // Runs after the recovery test but before the timestamp is renewed, so a recovery on the frame
  // that reaches the limit comes too late. With a limit of 3000 and a last good frame at 1000,
  // 3999 still passes and 4000 is lost.
  if (current_ts_ - last_confident_ts_ >= config_.lost_time) {
    status_ = kLightLost;
    return status_;
  }
  if (status_ == kLightTracking) {
    target_box_ = box;
    last_confident_ts_ = current_ts_;
  } else {
    // The next search starts from the caller's box, because the one just found is not believed.
    target_box_ = caller_box;
  }
  if (debug_draw_) {
    // Copying a cv::Mat shares its pixels, so the text is drawn into the caller's frame. It is
    // placed at target_box_, which is the caller's box while uncertain.
    cv::Mat canvas = image;
    const cv::Point at(cvRound(target_box_.x), cvRound(target_box_.y));
    char text[64];
    std::snprintf(text, sizeof(text), "conf: %.2f", conf);
    cv::putText(canvas, text, at + cv::Point(0, 20), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0, 0, 255), 2, 8);
    std::snprintf(text, sizeof(text), "corr: %.2f", hsv);
    cv::putText(canvas, text, at + cv::Point(0, -10), cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0, 0, 255), 2, 8);
  }
  return status_;
}

}  // namespace vxa
