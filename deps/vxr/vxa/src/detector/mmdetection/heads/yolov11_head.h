#pragma once

#include <opencv2/core/types.hpp>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/heads/base_head.h"
#include "detector/mmdetection/heads/yolov8_head.h"

namespace vxa {
namespace mmdet {

// YOLOv8 decoding plus a cross-class suppression between the classes 4
// and 5, survivors ordered by score.
class YOLOv11Head : public BaseHead {
 public:
  explicit YOLOv11Head(const MMDetectionConfig& config);
  ~YOLOv11Head() override = default;

  using BaseHead::GetBboxes;
  int GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps, const FeatureMapList& box_maps,
                std::vector<ObjectDetection>& detections, bool flag_a, bool flag_b) override;

  void ClasswiseNMS();
  static float CalculateIoU(const cv::Rect_<double>& a, const cv::Rect_<double>& b);

 private:
  MMDetectionConfig config_;
  Yolov8CellGrid grid_;
};

}  // namespace mmdet
}  // namespace vxa
