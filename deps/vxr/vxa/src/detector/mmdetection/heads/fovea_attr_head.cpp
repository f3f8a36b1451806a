/*
 * Turns each grid cell into one candidate: its best class, that class's best attribute and a box
 * around the cell centre. The constructor sizes the scratch buffers from the configuration.
 * GetBboxes checks the configuration and all maps, fills five parallel candidate lists, optionally
 * suppresses within each class, and then appends records and adds the attributes to them. Buffers
 * and lists are members, so calls on one object must not overlap.
 */
#include "detector/mmdetection/heads/fovea_attr_head.h"

#include <algorithm>
#include <cmath>

#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

FoveaAttrHead::FoveaAttrHead(const MMDetectionConfig& config) : config_(config) {
  const BboxHead& head = config.GetBboxHead();
  // A negative class count becomes 0 here, because the buffer sizes below would turn it into a
  // huge unsigned number.
  num_classes_ = std::max(0, head.num_classes);
  attr_names_ = head.attr_class_names;
  attr_counts_ = head.attr_class_counts;
  strides_ = head.strides;
  base_edges_ = head.base_edges;
  input_size_ = ModelInputSize(config.GetModelDescription()->GetModelInfo());
  feature_sizes_ = FeatureSizes(strides_, input_size_.width, input_size_.height);
  delta_.assign(4, 0.0f);
  class_logits_.assign(static_cast<size_t>(num_classes_), 0.0f);
  best_attr_.assign(static_cast<size_t>(num_classes_), 0);
  best_attr_prob_.assign(static_cast<size_t>(num_classes_), 0.0f);
  attr_buffers_.resize(static_cast<size_t>(num_classes_));
  // A class without a configured count keeps an empty buffer; GetBboxes refuses such a
  // configuration before it reads one.
  for (int t = 0; t < num_classes_ && t < static_cast<int>(attr_counts_.size()); ++t) {
    attr_buffers_[t].assign(static_cast<size_t>(std::max(0, attr_counts_[t])), 0.0f);
  }
}

// Each delta is the logarithm of a distance in units of base_edge. For stride 8, column 2 and base
// edge 16 the centre is 20; zero deltas give edges 4 and 36 and, with inclusive corners, width 33.
// The box is not clipped to the input.
void FoveaAttrHead::BboxesDecode(const std::vector<float>& delta, int x, int y, int stride, int base_edge,
                                 cv::Rect_<double>& box) {
  const double cx = static_cast<double>(stride) * (x + 0.5);
  const double cy = static_cast<double>(stride) * (y + 0.5);
  const float b = static_cast<float>(base_edge);
  const float x1 = static_cast<float>(cx - b * std::exp(delta[0]));
  const float y1 = static_cast<float>(cy - b * std::exp(delta[1]));
  const float x2 = static_cast<float>(cx + b * std::exp(delta[2]));
  const float y2 = static_cast<float>(cy + b * std::exp(delta[3]));
  box = cv::Rect_<double>(x1, y1, x2 - x1 + 1.0f, y2 - y1 + 1.0f);
}

int FoveaAttrHead::GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps,
                             const FeatureMapList& box_maps, std::vector<ObjectDetection>& detections, bool flag_a,
                             bool /*flag_b*/) {
  // Emptied before the first return, so a call that ends early leaves no candidates from the
  // previous one.
  labels_.clear();
  scores_.clear();
  boxes_.clear();
  attr_index_.clear();
  attr_prob_.clear();
  kept_.clear();
  if (score_maps.empty()) return 0;
  // Every class needs at least one named attribute.
  int attr_total = 0;
  bool config_ok = num_classes_ > 0 && attr_counts_.size() >= static_cast<size_t>(num_classes_) &&
                   attr_names_.size() >= static_cast<size_t>(num_classes_);
  // Having config_ok in the loop condition stops the loop at the first bad class and keeps it from
  // indexing lists that are too short. Counts 3 and 2 add up to 5 attribute channels.
  for (int t = 0; config_ok && t < num_classes_; ++t) {
    config_ok = attr_counts_[t] >= 1 && attr_names_[t].size() >= static_cast<size_t>(attr_counts_[t]);
    attr_total += attr_counts_[t];
  }
  if (!config_ok) {
    VXA_LOGE("FoveaAttrHead: the configuration's attributes do not cover its classes");
    return DETECTOR_GET_WRONG_CONFIG;
  }
  // There is one feature size per stride, so this bound covers strides_ as well.
  if (score_maps.size() > feature_sizes_.size() || score_maps.size() > base_edges_.size()) {
    return RejectMaps("FoveaAttrHead", "class", static_cast<int>(feature_sizes_.size()));
  }
  if (extra_maps.size() < score_maps.size()) return RejectMaps("FoveaAttrHead", "attribute", 0);
  if (box_maps.size() < score_maps.size()) return RejectMaps("FoveaAttrHead", "box", 0);
  // All levels are checked before any is decoded, so a misfit leaves the caller's detections
  // unchanged.
  for (size_t l = 0; l < score_maps.size(); ++l) {
    const cv::Size& fs = feature_sizes_[l];
    const int level = static_cast<int>(l);
    if (!MapFits(score_maps[l], num_classes_, fs.height, fs.width)) return RejectMaps("FoveaAttrHead", "class", level);
    if (!MapFits(extra_maps[l], attr_total, fs.height, fs.width)) {
      return RejectMaps("FoveaAttrHead", "attribute", level);
    }
    if (!MapFits(box_maps[l], 4, fs.height, fs.width)) return RejectMaps("FoveaAttrHead", "box", level);
  }
  for (size_t l = 0; l < score_maps.size(); ++l) {
    const FeatureMap<float>& cls = *score_maps[l];
    const FeatureMap<float>& attr = *extra_maps[l];
    const FeatureMap<float>& reg = *box_maps[l];
    const int stride = static_cast<int>(strides_[l]);
    const int base_edge = static_cast<int>(base_edges_[l]);
    for (int y = 0; y < reg.Height(); ++y) {
      for (int x = 0; x < reg.Width(); ++x) {
        // First attribute channel of the current class. With counts 3 and 2, class 0 owns channels
        // 0 to 2 and class 1 owns 3 and 4.
        int offset = 0;
        int best_class = 0;
        for (int t = 0; t < num_classes_; ++t) {
          class_logits_[t] = cls.At(0, t, y, x);
          // Sigmoid is increasing, so raw scores pick the same winner and only that one needs
          // converting. On a tie the lower class stays.
          if (class_logits_[t] > class_logits_[best_class]) best_class = t;
          std::vector<float>& buf = attr_buffers_[t];
          const int count = attr_counts_[t];
          for (int i = 0; i < count; ++i) buf[i] = attr.At(0, offset + i, y, x);
          offset += count;
          // The buffer cannot be empty, since each count was checked to be at least 1. Subtracting
          // the maximum keeps exp from overflowing in this softmax over one class's attributes.
          const float top = *std::max_element(buf.begin(), buf.end());
          float sum = 0.0f;
          for (float& v : buf) {
            v = std::exp(v - top);
            sum += v;
          }
          int best = 0;
          for (int i = 0; i < count; ++i) {
            buf[i] /= sum;
            if (buf[i] > buf[best]) best = i;
          }
          best_attr_[t] = best;
          best_attr_prob_[t] = buf[best];
        }
        // Every cell is entered without a score test. The threshold is applied by the suppression,
        // so with flag_a off each cell becomes a record.
        labels_.push_back(best_class);
        scores_.push_back(1.0f / (1.0f + std::exp(-class_logits_[best_class])));
        attr_index_.push_back(best_attr_[best_class]);
        attr_prob_.push_back(best_attr_prob_[best_class]);
        for (int k = 0; k < 4; ++k) delta_[k] = reg.At(0, k, y, x);
        cv::Rect_<double> box;
        BboxesDecode(delta_, x, y, stride, base_edge, box);
        boxes_.push_back(box);
      }
    }
  }
  if (flag_a) {
    const DetectionParams& params = config_.detection_params;
    // The input width is the smallest band per class; MultiClassNMS widens it when boxes spread
    // further.
    MultiClassNMS(boxes_, scores_, labels_, input_size_.width, params.score_threshold, params.iou_threshold,
                  params.top_k, kept_);
  }
  // Records already in the list belong to the caller, so attributes are added only from this
  // position on.
  const size_t first = detections.size();
  AppendRecords(detections, config_.GetClasses(), labels_, scores_, boxes_, kept_, !flag_a);
  for (size_t n = first; n < detections.size(); ++n) {
    // Maps a record back to its candidate: with 10 earlier records, record 12 came from kept_[2],
    // or from candidate 2 when nothing was suppressed.
    const size_t k = flag_a ? static_cast<size_t>(kept_[n - first]) : n - first;
    ObjectDetection& d = detections[n];
    d.attribute = attr_names_[static_cast<size_t>(labels_[k])][static_cast<size_t>(attr_index_[k])];
    d.attribute_score = attr_prob_[k];
    // The label becomes class name and attribute together, as in "name(attribute)".
    d.label += "(" + d.attribute + ")";
  }
  return 0;
}

}  // namespace mmdet
}  // namespace vxa
