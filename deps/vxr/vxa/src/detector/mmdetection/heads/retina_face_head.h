#pragma once

#include <opencv2/core/types.hpp>
#include <array>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/heads/base_head.h"

namespace vxa {
namespace mmdet {

// Single-class anchor-based faces with landmark points.
class RetinaFaceHead : public BaseHead {
 public:
  explicit RetinaFaceHead(const MMDetectionConfig& config);
  ~RetinaFaceHead() override = default;

  using BaseHead::GetBboxes;
  int GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps, const FeatureMapList& box_maps,
                std::vector<ObjectDetection>& detections, bool flag_a, bool flag_b) override;

 private:
  float max_ratio_ = 4.1351666f;
  int point_count_ = 0;
  float landmark_scale_ = 0.0f;
  cv::Size input_size_;
  std::vector<float> means_;
  std::vector<float> stds_;
  std::vector<std::vector<std::array<float, 4>>> anchors_;
  std::vector<cv::Size> feature_sizes_;
  std::vector<int> anchors_per_cell_;
  MMDetectionConfig config_;
  std::vector<float> score_buffer_;
  std::array<float, 4> delta_{};
  std::vector<float> landmark_buffer_;
  std::vector<float> scores_;
  std::vector<int> labels_;
  std::vector<cv::Rect_<double>> boxes_;
  std::vector<std::vector<cv::Point2f>> points_;
  std::vector<int> kept_;
};

}  // namespace mmdet
}  // namespace vxa
