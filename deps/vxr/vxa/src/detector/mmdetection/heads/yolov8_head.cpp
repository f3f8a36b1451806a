#include "detector/mmdetection/heads/yolov8_head.h"

#include <cmath>

#include "detector/mmdetection/core/anchor/points_generator.h"

namespace vxa {
namespace mmdet {

Yolov8CellGrid::Yolov8CellGrid(const MMDetectionConfig& config) {
  const BboxHead& head = config.GetBboxHead();
  num_classes_ = head.num_classes;
  const cv::Size input = BaseHead::ModelInputSize(config.GetModelDescription()->GetModelInfo());
  input_width_ = input.width;
  input_height_ = input.height;
  feature_sizes_ = BaseHead::FeatureSizes(head.strides, input_width_, input_height_);
  size_t cells = 0;
  for (const cv::Size& s : feature_sizes_) cells += static_cast<size_t>(s.width) * s.height;
  scores_.reserve(cells);
  class_ids_.reserve(cells);
  boxes_.reserve(cells);
  MlvlPointGenerator points(head.strides, head.center_offset);
  points.GridPriors(feature_sizes_, priors_);
  class_probs_.assign(num_classes_ > 0 ? num_classes_ : 0, 0.0f);
}

int Yolov8CellGrid::CheckMaps(const char* head, const FeatureMapList& score_maps, const FeatureMapList& box_maps,
                              bool alt_layout) const {
  if (score_maps.empty()) return 0;
  if (num_classes_ <= 0) return BaseHead::RejectMaps(head, "class", 0);
  if (score_maps.size() > feature_sizes_.size()) return BaseHead::RejectMaps(head, "class", static_cast<int>(feature_sizes_.size()));
  if (box_maps.size() < score_maps.size()) return BaseHead::RejectMaps(head, "box", static_cast<int>(box_maps.size()));
  for (size_t l = 0; l < score_maps.size(); ++l) {
    const cv::Size& fs = feature_sizes_[l];
    const int level = static_cast<int>(l);
    if (!BaseHead::MapFits(score_maps[l], num_classes_, fs.height, fs.width)) {
      return BaseHead::RejectMaps(head, "class", level);
    }
    const auto& box = box_maps[l];
    if (alt_layout) {
      // Rows are the box map's channels and the distances its rows; the
      // columns index its channels too, so the grid must be square.
      if (!box || box->Channel() != fs.height || box->Height() < 4 || box->Width() != fs.width ||
          fs.width != fs.height) {
        return BaseHead::RejectMaps(head, "box", level);
      }
    } else if (!BaseHead::MapFits(box, 4, fs.height, fs.width)) {
      return BaseHead::RejectMaps(head, "box", level);
    }
  }
  return 0;
}

void Yolov8CellGrid::Decode(const FeatureMapList& score_maps, const FeatureMapList& box_maps, bool wrap,
                            bool alt_layout, std::vector<int>* wrapped) {
  scores_.clear();
  class_ids_.clear();
  boxes_.clear();
  const float width = static_cast<float>(input_width_);
  int i = 0;
  for (size_t l = 0; l < score_maps.size(); ++l) {
    const FeatureMap<float>& cls = *score_maps[l];
    const FeatureMap<float>& box = *box_maps[l];
    const int rows = alt_layout ? box.Channel() : box.Height();
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < box.Width(); ++c) {
        int best = 0;
        for (int k = 0; k < num_classes_; ++k) {
          class_probs_[k] = 1.0f / (1.0f + std::exp(-cls.At(0, k, r, c)));
          if (class_probs_[k] > class_probs_[best]) best = k;
        }
        class_ids_.push_back(best);
        scores_.push_back(class_probs_[best]);
        float d[4];
        for (int j = 0; j < 4; ++j) d[j] = alt_layout ? box.At(0, c, j, r) : box.At(0, j, r, c);
        const std::array<float, 4>& p = priors_[i];
        float x1 = p[0] - d[0] * p[2];
        const float y1 = p[1] - d[1] * p[3];
        const float w = (p[0] + d[2] * p[2]) - x1;
        const float h = (p[1] + d[3] * p[3]) - y1;
        if (wrap && x1 < 0.0f) {
          if (wrapped) wrapped->push_back(i);
          x1 += width;
        }
        boxes_.emplace_back(x1, y1, w, h);
        ++i;
      }
    }
  }
}

void Yolov8CellGrid::Suppress(const DetectionParams& params) {
  kept_.clear();
  BaseHead::MultiClassNMS(boxes_, scores_, class_ids_, input_width_, params.score_threshold, params.iou_threshold,
                          params.top_k, kept_);
}

void Yolov8CellGrid::Emit(std::vector<ObjectDetection>& detections, const std::vector<std::string>& classes,
                          bool all) const {
  BaseHead::AppendRecords(detections, classes, class_ids_, scores_, boxes_, kept_, all);
}

YOLOv8Head::YOLOv8Head(const MMDetectionConfig& config) : config_(config), grid_(config) {}

int YOLOv8Head::GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& /*extra_maps*/,
                          const FeatureMapList& box_maps, std::vector<ObjectDetection>& detections, bool flag_a,
                          bool flag_b) {
  const int err = grid_.CheckMaps("YOLOv8Head", score_maps, box_maps, false);
  if (err != 0) return err;
  grid_.Decode(score_maps, box_maps, flag_b, false, nullptr);
  if (flag_a) grid_.Suppress(config_.detection_params);
  grid_.Emit(detections, config_.GetClasses(), !flag_a);
  return 0;
}

}  // namespace mmdet
}  // namespace vxa
