#pragma once

#include <opencv2/core/types.hpp>
#include <vector>

#include "detector/mmdetection/heads/yolov8_head.h"

namespace vxa {
namespace mmdet {

// YOLOv8 boxes with keypoints (x offset, y offset, score logit per keypoint)
// decoded for every survivor of the suppression.
class YOLOv8KptHead : public YOLOv8Head {
 public:
  YOLOv8KptHead(const MMDetectionConfig& config, bool keypoint_flag);
  ~YOLOv8KptHead() override = default;

  using BaseHead::GetBboxes;
  int GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps, const FeatureMapList& box_maps,
                std::vector<ObjectDetection>& detections, bool flag_a, bool flag_b) override;

 private:
  std::vector<int> level_end_offsets_;
  std::vector<cv::Size> level_sizes_;
  bool keypoint_flag_ = false;
};

}  // namespace mmdet
}  // namespace vxa
