#pragma once

#include <opencv2/core/types.hpp>
#include <array>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/heads/base_head.h"

namespace vxa {
namespace mmdet {

// The per-cell decoding that the YOLOv8, YOLOv8 keypoint and YOLOv11 heads
// share: one point prior per cell, the best sigmoid class, four distances.
class Yolov8CellGrid {
 public:
  explicit Yolov8CellGrid(const MMDetectionConfig& config);

  // 0 when the maps fit the configuration; with `alt_layout` a box map is
  // (1, rows, 4, columns) instead of (1, 4, rows, columns).
  int CheckMaps(const char* head, const FeatureMapList& score_maps, const FeatureMapList& box_maps,
                bool alt_layout) const;
  // Fills the candidates; `wrapped`, when given, receives the cells moved
  // by the panorama wrap.
  void Decode(const FeatureMapList& score_maps, const FeatureMapList& box_maps, bool wrap, bool alt_layout,
              std::vector<int>* wrapped);
  // Class-aware suppression of the candidates into `kept`.
  void Suppress(const DetectionParams& params);
  // Appends one record per kept candidate (`all`: per candidate), with
  // class, label, score and box.
  void Emit(std::vector<ObjectDetection>& detections, const std::vector<std::string>& classes, bool all) const;

  int num_classes_ = 0;
  std::vector<float> class_probs_;
  int input_width_ = 0;
  int input_height_ = 0;
  std::vector<cv::Size> feature_sizes_;
  std::vector<std::array<float, 4>> priors_;
  std::vector<int> kept_;
  std::vector<float> scores_;
  std::vector<int> class_ids_;
  std::vector<cv::Rect_<double>> boxes_;
};

// Anchor-free YOLOv8-style boxes: one candidate per cell.
class YOLOv8Head : public BaseHead {
 public:
  explicit YOLOv8Head(const MMDetectionConfig& config);
  ~YOLOv8Head() override = default;

  using BaseHead::GetBboxes;
  int GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps, const FeatureMapList& box_maps,
                std::vector<ObjectDetection>& detections, bool flag_a, bool flag_b) override;

 protected:
  MMDetectionConfig config_;
  Yolov8CellGrid grid_;
};

}  // namespace mmdet
}  // namespace vxa
