#pragma once

#include <opencv2/core/types.hpp>
#include <array>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/heads/base_head.h"

namespace vxa {
namespace mmdet {

// Anchor-based YOLOv5 boxes from probability maps (no logistic applied).
class YOLOv5Head : public BaseHead {
 public:
  explicit YOLOv5Head(const MMDetectionConfig& config);
  ~YOLOv5Head() override = default;

  using BaseHead::GetBboxes;
  int GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps, const FeatureMapList& box_maps,
                std::vector<ObjectDetection>& detections, bool flag_a, bool flag_b) override;

 private:
  std::array<float, 4> box_terms_{};
  std::vector<float> class_scores_;
  int num_classes_ = 0;
  int input_width_ = 0;
  int input_height_ = 0;
  std::vector<float> strides_;
  std::vector<std::array<float, 4>> anchors_;
  MMDetectionConfig config_;
  std::vector<float> scores_;
  std::vector<int> class_ids_;
  std::vector<cv::Rect_<double>> boxes_;
  std::vector<int> kept_;
  std::vector<cv::Size> feature_sizes_;
  int anchors_per_cell_ = 0;
};

}  // namespace mmdet
}  // namespace vxa
