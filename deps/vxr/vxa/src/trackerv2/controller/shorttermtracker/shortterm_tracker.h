#pragma once

#include <opencv2/core/types.hpp>
#include <memory>
#include <string>

#include "trackerv2/plane_tracker.h"
#include "trackerv2/tracker_config.h"

namespace vxa {

class TrackerAlgorithm;

// Settings of the short-term tracker paired with the Staple algorithm
// (solution 5): only the confidence threshold.
class ShortTermStapleTrackerConfig : public TrackerConfig {
 public:
  ShortTermStapleTrackerConfig() = default;
  ShortTermStapleTrackerConfig(const ShortTermStapleTrackerConfig&) = default;
  ~ShortTermStapleTrackerConfig() = default;
  int GetTrackerSolution() override { return 5; }

  float valid_conf = 0.85f;
};

// Settings of the short-term tracker paired with the Siamese algorithm
// (solution 6): its four model files, as they are (no folder is added),
// with the registry ids they are checked against (0: no check).
class ShortTermSiamTrackerConfig : public TrackerConfig {
 public:
  ShortTermSiamTrackerConfig() = default;
  ShortTermSiamTrackerConfig(const ShortTermSiamTrackerConfig&) = default;
  ~ShortTermSiamTrackerConfig() = default;
  int GetTrackerSolution() override { return 6; }

  std::string template_model;
  std::string template_neck_model;
  std::string detect_model;
  std::string head_model;
  // Template, template neck, detect and head, in that order.
  ModelID model_ids[4] = {kModelIDNone, kModelIDNone, kModelIDNone, kModelIDNone};
  // Algorithm engine number: 0 "coreml", 1 "mnn", 2 "tensorrt".
  int engine = 1;
  float valid_conf = 0.85f;
};

// The plainest tracker: its algorithm alone moves the box from frame to
// frame, and a step whose score falls below the threshold is reported, with
// no detector and no recovery.
class ShortTermTracker : public PlaneTracker {
 public:
  static constexpr int kTracked = 0;
  static constexpr int kError = 1;
  // Update: the step's score lies below the threshold.
  static constexpr int kLowConfidence = 2;
  // SetParameterFromObject: not a short-term configuration, or one whose
  // values cannot be used.
  static constexpr int kUnsupportedConfig = 34;

  explicit ShortTermTracker(const std::shared_ptr<TrackerAlgorithm>& tracker);
  ~ShortTermTracker() override;

  // Sections "AlgorithmParam" (every key required) and "ShorttermTracker"
  // ("param" / "valid_conf"). 1 when the file is refused, with nothing
  // changed; else the algorithm's answer to its parameters.
  int SetParameter(const std::string& config_path, const std::string& model_dir) override;
  // A ShortTermStapleTrackerConfig sets the threshold only; a
  // ShortTermSiamTrackerConfig also hands its models to the algorithm and
  // returns the algorithm's answer. 34 for anything else, unchanged.
  int SetParameterFromObject(const TrackerConfig& config) override;
  // 0, or 1 for an empty frame, a box whose width and height add up to 10
  // or less, or an algorithm that refuses the box.
  int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  // 0 tracked, 1 the algorithm failed, 2 its score is below the threshold
  // (the new box is kept all the same).
  int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) override;
  cv::Rect_<double> GetTargetPosition() override { return target_box_; }

  float valid_conf() const { return valid_conf_; }
  const std::string& label() const { return label_; }

 private:
  std::shared_ptr<TrackerAlgorithm> tracker_;
  float valid_conf_ = 0.85f;
  std::string label_;
  long long frame_id_ = 0;
  cv::Rect_<double> target_box_;
};

}  // namespace vxa
