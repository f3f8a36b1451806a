#pragma once

#include <opencv2/core/types.hpp>
#include <array>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/heads/base_head.h"

namespace vxa {
namespace mmdet {

// Anchor-based boxes with sigmoid or softmax class scores, suppressed per
// class.
class AnchorHead : public BaseHead {
 public:
  explicit AnchorHead(const MMDetectionConfig& config);
  ~AnchorHead() override = default;

  using BaseHead::GetBboxes;
  int GetBboxes(const FeatureMapList& cls_scores, const FeatureMapList& bbox_preds, bool with_nms,
                std::vector<std::vector<cv::Rect_<double>>>& boxes, std::vector<std::vector<float>>& scores,
                std::vector<std::vector<int>>& keep) override;
  // Appends every anchor's best-class candidate to its class's lists.
  int GetBboxesSingle(const FeatureMapList& cls_scores, const FeatureMapList& bbox_preds,
                      std::vector<std::vector<cv::Rect_<double>>>& boxes, std::vector<std::vector<float>>& scores);
  bool UseSigmoidCls() const { return use_sigmoid_; }

 private:
  float max_ratio_ = 4.1351666f;
  cv::Size input_size_;
  bool use_sigmoid_ = false;
  bool background_first_ = false;
  int class_channels_ = 0;
  std::vector<float> means_;
  std::vector<float> stds_;
  std::array<float, 4> delta_{};
  std::vector<float> score_buffer_;
  std::vector<std::vector<std::array<float, 4>>> anchors_;
  std::vector<cv::Size> feature_sizes_;
  std::vector<int> anchors_per_cell_;
  MMDetectionConfig config_;
};

// The anchors of every level as the anchor and face heads lay them out.
void MakeLevelAnchors(const BboxHead& head, const cv::Size& input_size,
                      std::vector<std::vector<std::array<float, 4>>>& anchors, std::vector<cv::Size>& feature_sizes,
                      std::vector<int>& anchors_per_cell);

}  // namespace mmdet
}  // namespace vxa
