#include "detector/mmdetection/heads/yolox_head.h"

#include <cmath>

#include "detector/mmdetection/core/anchor/points_generator.h"

namespace vxa {
namespace mmdet {

namespace {

cv::Rect_<double> YoloxDecodeBox(const std::array<float, 4>& p, const std::array<float, 4>& t) {
  const float cx = t[0] * p[2] + p[0];
  const float cy = t[1] * p[3] + p[1];
  const float w = std::exp(t[2]) * p[2];
  const float h = std::exp(t[3]) * p[3];
  return cv::Rect_<double>(cx - 0.5f * w, cy - 0.5f * h, w, h);
}

}  // namespace

YOLOXHead::YOLOXHead(const MMDetectionConfig& config) : config_(config) {
  const BboxHead& head = config.GetBboxHead();
  num_classes_ = head.num_classes;
  const cv::Size input = ModelInputSize(config.GetModelDescription()->GetModelInfo());
  input_width_ = input.width;
  input_height_ = input.height;
  feature_sizes_ = FeatureSizes(head.strides, input_width_, input_height_);
  MlvlPointGenerator points(head.strides, head.center_offset);
  points.GridPriors(feature_sizes_, priors_);
  class_logits_.assign(num_classes_ > 0 ? num_classes_ : 0, 0.0f);
}

int YOLOXHead::GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps,
                         const FeatureMapList& box_maps, std::vector<ObjectDetection>& detections, bool flag_a,
                         bool /*flag_b*/) {
  if (!score_maps.empty()) {
    if (num_classes_ <= 0) return RejectMaps("YOLOXHead", "class", 0);
    // A short list names its first missing level; a level past the strides, itself.
    if (score_maps.size() > feature_sizes_.size()) return RejectMaps("YOLOXHead", "class", static_cast<int>(feature_sizes_.size()));
    if (extra_maps.size() < score_maps.size()) {
      return RejectMaps("YOLOXHead", "objectness", static_cast<int>(extra_maps.size()));
    }
    if (box_maps.size() < score_maps.size()) return RejectMaps("YOLOXHead", "box", static_cast<int>(box_maps.size()));
    for (size_t l = 0; l < score_maps.size(); ++l) {
      const cv::Size& fs = feature_sizes_[l];
      const int level = static_cast<int>(l);
      if (!MapFits(score_maps[l], num_classes_, fs.height, fs.width)) return RejectMaps("YOLOXHead", "class", level);
      if (!MapFits(extra_maps[l], 1, fs.height, fs.width)) return RejectMaps("YOLOXHead", "objectness", level);
      if (!MapFits(box_maps[l], 4, fs.height, fs.width)) return RejectMaps("YOLOXHead", "box", level);
    }
  }
  scores_.clear();
  class_ids_.clear();
  boxes_.clear();
  size_t i = 0;
  for (size_t l = 0; l < score_maps.size(); ++l) {
    const FeatureMap<float>& cls = *score_maps[l];
    const FeatureMap<float>& obj = *extra_maps[l];
    const FeatureMap<float>& box = *box_maps[l];
    for (int r = 0; r < box.Height(); ++r) {
      for (int c = 0; c < box.Width(); ++c) {
        int best = 0;
        for (int k = 0; k < num_classes_; ++k) {
          class_logits_[k] = cls.At(0, k, r, c);
          if (class_logits_[k] > class_logits_[best]) best = k;
        }
        const float p = 1.0f / (1.0f + std::exp(-class_logits_[best]));
        const float q = 1.0f / (1.0f + std::exp(-obj.At(0, 0, r, c)));
        class_ids_.push_back(best);
        scores_.push_back(q * p);
        for (int j = 0; j < 4; ++j) box_terms_[j] = box.At(0, j, r, c);
        boxes_.push_back(YoloxDecodeBox(priors_[i], box_terms_));
        ++i;
      }
    }
  }
  const bool all = !flag_a;
  if (flag_a) {
    kept_.clear();
    MultiClassNMS(boxes_, scores_, class_ids_, input_width_, config_.detection_params.score_threshold,
                  config_.detection_params.iou_threshold, config_.detection_params.top_k, kept_);
  }
  BaseHead::AppendRecords(detections, config_.GetClasses(), class_ids_, scores_, boxes_, kept_, all);
  return 0;
}

void YOLOXHead::BboxesDecode(const std::vector<std::array<float, 4>>& priors,
                             const std::vector<std::array<float, 4>>& deltas, std::vector<cv::Rect_<double>>& boxes) {
  const size_t n = std::min(priors.size(), deltas.size());
  for (size_t i = 0; i < n; ++i) boxes.push_back(YoloxDecodeBox(priors[i], deltas[i]));
}

}  // namespace mmdet
}  // namespace vxa
