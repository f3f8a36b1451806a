#include "detector/mmdetection/heads/yolov5_head.h"

#include "detector/mmdetection/core/anchor/yolo_anchor_generator.h"

namespace vxa {
namespace mmdet {

YOLOv5Head::YOLOv5Head(const MMDetectionConfig& config) : config_(config) {
  const BboxHead& head = config.GetBboxHead();
  num_classes_ = head.num_classes;
  strides_ = head.strides;
  const cv::Size input = ModelInputSize(config.GetModelDescription()->GetModelInfo());
  input_width_ = input.width;
  input_height_ = input.height;
  feature_sizes_ = FeatureSizes(strides_, input_width_, input_height_);
  YOLOAnchorGenerator generator(strides_, head.anchor_base_sizes);
  anchors_per_cell_ = generator.NumBaseAnchors();
  generator.GridAnchors(feature_sizes_, anchors_);
  class_scores_.assign(num_classes_ > 0 ? num_classes_ : 0, 0.0f);
}

int YOLOv5Head::GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps,
                          const FeatureMapList& box_maps, std::vector<ObjectDetection>& detections, bool flag_a,
                          bool flag_b) {
  scores_.clear();
  class_ids_.clear();
  boxes_.clear();
  if (score_maps.empty()) return 0;
  if (num_classes_ <= 0 || !score_maps[0]) return RejectMaps("YOLOv5Head", "class", 0);
  const int a_count = score_maps[0]->Channel() / num_classes_;
  // Fewer channels than classes: no anchor, no candidate.
  if (a_count == 0) return 0;
  if (a_count != anchors_per_cell_) return RejectMaps("YOLOv5Head", "class", 0);
  // A short list names its first missing level; a level past the strides, itself.
  if (score_maps.size() > feature_sizes_.size()) {
    return RejectMaps("YOLOv5Head", "class", static_cast<int>(feature_sizes_.size()));
  }
  if (extra_maps.size() < score_maps.size()) {
    return RejectMaps("YOLOv5Head", "objectness", static_cast<int>(extra_maps.size()));
  }
  if (box_maps.size() < score_maps.size()) return RejectMaps("YOLOv5Head", "box", static_cast<int>(box_maps.size()));
  for (size_t l = 0; l < score_maps.size(); ++l) {
    const cv::Size& fs = feature_sizes_[l];
    const int level = static_cast<int>(l);
    if (!MapFits(score_maps[l], a_count * num_classes_, fs.height, fs.width)) {
      return RejectMaps("YOLOv5Head", "class", level);
    }
    if (!MapFits(extra_maps[l], a_count, fs.height, fs.width)) return RejectMaps("YOLOv5Head", "objectness", level);
    if (!MapFits(box_maps[l], 4 * a_count, fs.height, fs.width)) return RejectMaps("YOLOv5Head", "box", level);
  }
  size_t total = 0;
  for (size_t l = 0; l < box_maps.size() && l < score_maps.size(); ++l) {
    total += static_cast<size_t>(box_maps[l]->Height()) * a_count * box_maps[l]->Width();
  }
  scores_.reserve(total);
  class_ids_.reserve(total);
  boxes_.reserve(total);
  const float width = static_cast<float>(input_width_);
  size_t i = 0;
  for (size_t l = 0; l < score_maps.size(); ++l) {
    const FeatureMap<float>& cls = *score_maps[l];
    const FeatureMap<float>& obj = *extra_maps[l];
    const FeatureMap<float>& box = *box_maps[l];
    const double s = static_cast<double>(strides_[l]);
    for (int r = 0; r < box.Height(); ++r) {
      for (int c = 0; c < box.Width(); ++c) {
        for (int a = 0; a < a_count; ++a) {
          int best = 0;
          for (int k = 0; k < num_classes_; ++k) {
            class_scores_[k] = cls.At(0, a * num_classes_ + k, r, c);
            if (class_scores_[k] > class_scores_[best]) best = k;
          }
          const float o = obj.At(0, a, r, c);
          class_ids_.push_back(best);
          scores_.push_back(class_scores_[best] * o);
          for (int j = 0; j < 4; ++j) box_terms_[j] = box.At(0, 4 * a + j, r, c);
          const std::array<float, 4>& an = anchors_[i];
          const float cx = (an[0] + an[2]) * 0.5f;
          const float cy = (an[1] + an[3]) * 0.5f;
          const float aw = an[2] - an[0];
          const float ah = an[3] - an[1];
          const double tw2 = static_cast<double>(2.0f * box_terms_[2]);
          const double th2 = static_cast<double>(2.0f * box_terms_[3]);
          const float w = static_cast<float>(static_cast<double>(aw) * (tw2 * tw2));
          const float h = static_cast<float>(static_cast<double>(ah) * (th2 * th2));
          float x1 = static_cast<float>((static_cast<double>(box_terms_[0]) - 0.5) * 2.0 * s + cx -
                                        static_cast<double>(0.5f * w));
          const float y1 = static_cast<float>((static_cast<double>(box_terms_[1]) - 0.5) * 2.0 * s + cy -
                                              static_cast<double>(0.5f * h));
          if (flag_b && x1 < 0.0f) x1 += width;
          boxes_.emplace_back(x1, y1, w, h);
          ++i;
        }
      }
    }
  }
  if (flag_a) {
    kept_.clear();
    MultiClassNMS(boxes_, scores_, class_ids_, input_width_, config_.detection_params.score_threshold,
                  config_.detection_params.iou_threshold, config_.detection_params.top_k, kept_);
  }
  AppendRecords(detections, config_.GetClasses(), class_ids_, scores_, boxes_, kept_, !flag_a);
  return 0;
}

}  // namespace mmdet
}  // namespace vxa
