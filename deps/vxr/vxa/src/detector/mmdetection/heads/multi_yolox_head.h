#pragma once

#include <opencv2/core/types.hpp>
#include <array>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/heads/base_head.h"

namespace vxa {
namespace mmdet {

// Several YOLOX heads over one backbone, each with its own strides, classes
// and detection settings; decoded one head per call.
class MultiYOLOXHead : public BaseHead {
 public:
  explicit MultiYOLOXHead(const MMDetectionConfig& config);
  ~MultiYOLOXHead() override = default;

  using BaseHead::GetBboxes;
  int GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps, const FeatureMapList& box_maps,
                int head_index, std::vector<ObjectDetection>& detections, bool flag_a) override;

  void BboxesDecode(const std::vector<std::array<float, 4>>& priors, const std::vector<std::array<float, 4>>& deltas,
                    std::vector<cv::Rect_<double>>& boxes);

 private:
  std::vector<BboxHead> heads_;
  cv::Size input_size_;
  std::vector<std::vector<std::array<float, 4>>> priors_;
  std::vector<std::vector<cv::Size>> feature_sizes_;
  MMDetectionConfig config_;
  int num_classes_ = 1;
  std::vector<float> class_probs_;
  std::array<float, 4> deltas_{};
  std::vector<float> scores_;
  std::vector<int> labels_;
  std::vector<cv::Rect_<double>> boxes_;
  std::vector<int> kept_;
};

}  // namespace mmdet
}  // namespace vxa
