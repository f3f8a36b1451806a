#pragma once

#include <opencv2/core/types.hpp>
#include <array>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/heads/base_head.h"

namespace vxa {
namespace mmdet {

// YOLOX boxes: best class times objectness, exponential sizes around the
// cell's point prior.
class YOLOXHead : public BaseHead {
 public:
  explicit YOLOXHead(const MMDetectionConfig& config);
  ~YOLOXHead() override = default;

  using BaseHead::GetBboxes;
  int GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps, const FeatureMapList& box_maps,
                std::vector<ObjectDetection>& detections, bool flag_a, bool flag_b) override;

  // Appends one decoded box per prior and box-term entry.
  void BboxesDecode(const std::vector<std::array<float, 4>>& priors, const std::vector<std::array<float, 4>>& deltas,
                    std::vector<cv::Rect_<double>>& boxes);

 private:
  std::array<float, 4> box_terms_{};
  std::vector<float> class_logits_;
  int num_classes_ = 0;
  int input_width_ = 0;
  int input_height_ = 0;
  std::vector<cv::Size> feature_sizes_;
  std::vector<std::array<float, 4>> priors_;
  MMDetectionConfig config_;
  std::vector<float> scores_;
  std::vector<int> class_ids_;
  std::vector<cv::Rect_<double>> boxes_;
  std::vector<int> kept_;
};

}  // namespace mmdet
}  // namespace vxa
