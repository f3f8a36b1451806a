#include "detector/mmdetection/heads/multi_yolox_head.h"

#include <cmath>

#include "detector/mmdetection/core/anchor/points_generator.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

namespace {

cv::Rect_<double> MultiYoloxDecodeBox(const std::array<float, 4>& p, const std::array<float, 4>& d) {
  const float cx = d[0] * p[2] + p[0];
  const float cy = d[1] * p[3] + p[1];
  const float w = std::exp(d[2]) * p[2];
  const float h = std::exp(d[3]) * p[3];
  return cv::Rect_<double>(cx - 0.5f * w, cy - 0.5f * h, w, h);
}

}  // namespace

MultiYOLOXHead::MultiYOLOXHead(const MMDetectionConfig& config)
    : heads_(config.GetMultiBboxHead()), config_(config) {
  input_size_ = ModelInputSize(config.GetModelDescription()->GetModelInfo());
  for (const BboxHead& head : heads_) {
    feature_sizes_.push_back(FeatureSizes(head.strides, input_size_.width, input_size_.height));
    MlvlPointGenerator points(head.strides, head.center_offset);
    std::vector<std::array<float, 4>> priors;
    points.GridPriors(feature_sizes_.back(), priors);
    priors_.push_back(std::move(priors));
  }
}

int MultiYOLOXHead::GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps,
                              const FeatureMapList& box_maps, int head_index,
                              std::vector<ObjectDetection>& detections, bool flag_a) {
  scores_.clear();
  labels_.clear();
  boxes_.clear();
  if (head_index < 0 || static_cast<size_t>(head_index) >= heads_.size()) {
    VXA_LOGE("MultiYOLOXHead: no head %d", head_index);
    return DETECTOR_INVALID_PARAMETERS;
  }
  const size_t h = static_cast<size_t>(head_index);
  num_classes_ = heads_[h].num_classes;
  const std::vector<cv::Size>& sizes = feature_sizes_[h];
  if (!score_maps.empty()) {
    if (num_classes_ <= 0) return RejectMaps("MultiYOLOXHead", "class", 0);
    // A short list names its first missing level; a level past the strides, itself.
    if (score_maps.size() > sizes.size()) return RejectMaps("MultiYOLOXHead", "class", static_cast<int>(sizes.size()));
    if (extra_maps.size() < score_maps.size()) {
      return RejectMaps("MultiYOLOXHead", "objectness", static_cast<int>(extra_maps.size()));
    }
    if (box_maps.size() < score_maps.size()) return RejectMaps("MultiYOLOXHead", "box", static_cast<int>(box_maps.size()));
    for (size_t l = 0; l < score_maps.size(); ++l) {
      const cv::Size& fs = sizes[l];
      const int level = static_cast<int>(l);
      if (!MapFits(score_maps[l], num_classes_, fs.height, fs.width)) {
        return RejectMaps("MultiYOLOXHead", "class", level);
      }
      if (!MapFits(extra_maps[l], 1, fs.height, fs.width)) return RejectMaps("MultiYOLOXHead", "objectness", level);
      if (!MapFits(box_maps[l], 4, fs.height, fs.width)) return RejectMaps("MultiYOLOXHead", "box", level);
    }
  }
  class_probs_.assign(num_classes_ > 0 ? num_classes_ : 0, 0.0f);
  size_t m = 0;
  for (size_t l = 0; l < score_maps.size(); ++l) {
    const FeatureMap<float>& cls = *score_maps[l];
    const FeatureMap<float>& obj = *extra_maps[l];
    const FeatureMap<float>& box = *box_maps[l];
    for (int y = 0; y < box.Height(); ++y) {
      for (int x = 0; x < box.Width(); ++x) {
        int best = 0;
        for (int c = 0; c < num_classes_; ++c) {
          class_probs_[c] = 1.0f / (1.0f + std::exp(-cls.At(0, c, y, x)));
          if (class_probs_[c] > class_probs_[best]) best = c;
        }
        const float o = 1.0f / (1.0f + std::exp(-obj.At(0, 0, y, x)));
        labels_.push_back(best);
        scores_.push_back(o * class_probs_[best]);
        for (int k = 0; k < 4; ++k) deltas_[k] = box.At(0, k, y, x);
        boxes_.push_back(MultiYoloxDecodeBox(priors_[h][m], deltas_));
        ++m;
      }
    }
  }
  if (flag_a) {
    // The catalogue gives no head settings of its own; such a head
    // suppresses with the configuration's.
    const DetectionParams& params =
        h < config_.head_detection_params.size() ? config_.head_detection_params[h] : config_.detection_params;
    kept_.clear();
    MultiClassNMS(boxes_, scores_, labels_, input_size_.width, params.score_threshold, params.iou_threshold,
                  params.top_k, kept_);
  }
  static const std::vector<std::string> kNoClasses;
  const std::vector<std::string>& classes =
      h < config_.multi_classes.size() ? config_.multi_classes[h] : kNoClasses;
  AppendRecords(detections, classes, labels_, scores_, boxes_, kept_, !flag_a);
  return 0;
}

void MultiYOLOXHead::BboxesDecode(const std::vector<std::array<float, 4>>& priors,
                                  const std::vector<std::array<float, 4>>& deltas,
                                  std::vector<cv::Rect_<double>>& boxes) {
  VXA_LOGI("box preds size %d", static_cast<int>(deltas.size()));
  const size_t n = std::min(priors.size(), deltas.size());
  for (size_t i = 0; i < n; ++i) boxes.push_back(MultiYoloxDecodeBox(priors[i], deltas[i]));
}

}  // namespace mmdet
}  // namespace vxa
