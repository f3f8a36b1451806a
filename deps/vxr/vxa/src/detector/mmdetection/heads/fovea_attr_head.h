/*
 * Declares a head that answers the three-list form of GetBboxes and holds its scratch buffers and
 * candidate lists as members, so their storage is reused from call to call.
 */
#pragma once

#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/heads/base_head.h"

namespace vxa {
namespace mmdet {

// Anchor-free boxes from log-distances around each cell centre, with the
// best attribute of the winning class.
class FoveaAttrHead : public BaseHead {
 public:
  explicit FoveaAttrHead(const MMDetectionConfig& config);
  ~FoveaAttrHead() override = default;

  using BaseHead::GetBboxes;
  int GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps, const FeatureMapList& box_maps,
                std::vector<ObjectDetection>& detections, bool flag_a, bool flag_b) override;

  // The position x, y is a cell index, not a pixel, and delta must hold four values.
  static void BboxesDecode(const std::vector<float>& delta, int x, int y, int stride, int base_edge,
                           cv::Rect_<double>& box);

 private:
  MMDetectionConfig config_;
  int num_classes_ = 0;
  std::vector<float> strides_;
  std::vector<float> base_edges_;
  std::vector<int> attr_counts_;
  std::vector<std::vector<std::string>> attr_names_;
  cv::Size input_size_;
  std::vector<cv::Size> feature_sizes_;
  std::vector<float> delta_;
  std::vector<float> class_logits_;
  // One buffer per class, as long as that class's attribute count.
  std::vector<std::vector<float>> attr_buffers_;
  std::vector<int> best_attr_;
  std::vector<float> best_attr_prob_;
  // Entry k of this list and the next four describes the same candidate.
  std::vector<int> labels_;
  std::vector<float> scores_;
  std::vector<cv::Rect_<double>> boxes_;
  std::vector<int> attr_index_;
  std::vector<float> attr_prob_;
  // Indices of the surviving candidates; stays empty when suppression is off.
  std::vector<int> kept_;
};

}  // namespace mmdet
}  // namespace vxa
