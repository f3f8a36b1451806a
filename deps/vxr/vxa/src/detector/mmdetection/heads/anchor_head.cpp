/*
 * Decodes class and box-delta maps into candidate boxes grouped by class, then suppresses each
 * class on its own. The constructor lays out every level's anchors once, through MakeLevelAnchors.
 * GetBboxes calls GetBboxesSingle, which walks the maps in the order of those anchors and appends
 * candidates, and then fills the index lists of survivors. Decoding writes to the members
 * score_buffer_ and delta_, so calls on one object must not overlap.
 */
#include "detector/mmdetection/heads/anchor_head.h"

#include <chrono>
#include <cmath>

#include "detector/mmdetection/core/anchor/anchor_generator.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

namespace {

// Counts whole microseconds before dividing, so fractions of a millisecond survive: 1234
// microseconds give 1.234.
double AnchorHeadMsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count() /
         1000.0;
}

}  // namespace

// Replaces all three outputs with one entry per stride. A level without a base size keeps no
// anchors, a 0 x 0 feature size and a count of 0.
void MakeLevelAnchors(const BboxHead& head, const cv::Size& input_size,
                      std::vector<std::vector<std::array<float, 4>>>& anchors, std::vector<cv::Size>& feature_sizes,
                      std::vector<int>& anchors_per_cell) {
  const size_t levels = head.strides.size();
  anchors.assign(levels, {});
  feature_sizes.assign(levels, cv::Size(0, 0));
  anchors_per_cell.assign(levels, 0);
  // Without configured base sizes the stride doubles as the base size, so stride 8 gives base size
  // 8.
  const std::vector<float>& base_sizes = head.anchor_base_sizes.empty() ? head.strides : head.anchor_base_sizes;
  const std::vector<cv::Size> sizes = BaseHead::FeatureSizes(head.strides, input_size.width, input_size.height);
  for (size_t i = 0; i < levels && i < base_sizes.size(); ++i) {
    float center = 0.0f;
    if (head.use_anchor_centers) {
      // Configured centers count only when there is one for each level; otherwise the center is
      // half the stride, 8 for stride 16.
      center = head.anchor_centers.size() == levels ? head.anchor_centers[i] : head.strides[i] * 0.5f;
    }
    AnchorGenerator generator(static_cast<int>(base_sizes[i]), head.anchor_scales, head.anchor_ratios, true, center,
                              head.center_offset);
    feature_sizes[i] = sizes[i];
    anchors_per_cell[i] = static_cast<int>(generator.BaseAnchors().size());
    // GetBboxesSingle reads this list with one running index, so it relies on the order row,
    // column, base anchor.
    generator.GridAnchors(sizes[i], anchors[i], static_cast<int>(head.strides[i]));
  }
}

AnchorHead::AnchorHead(const MMDetectionConfig& config) : config_(config) {
  const BboxHead& head = config.GetBboxHead();
  use_sigmoid_ = head.use_sigmoid_cls;
  background_first_ = head.background_first;
  means_ = head.target_means;
  stds_ = head.target_stds;
  // A model without a usable input shape gives 0 x 0 here, which leaves every level with an empty
  // feature size.
  input_size_ = ModelInputSize(config.GetModelDescription()->GetModelInfo());
  // With sigmoid scores num_classes includes a background that has no channel of its own. For 81
  // classes this gives 80 channels with sigmoid and 81 with softmax, and 80 foreground classes
  // either way.
  class_channels_ = head.num_classes - (use_sigmoid_ ? 1 : 0);
  VXA_LOGV("generate anchors ...\n");
  MakeLevelAnchors(head, input_size_, anchors_, feature_sizes_, anchors_per_cell_);
  // A negative count would turn into a huge size, hence the floor at 0; GetBboxesSingle refuses
  // such a configuration before it uses the buffer.
  score_buffer_.assign(class_channels_ > 0 ? class_channels_ : 0, 0.0f);
}

// Checks every level first and decodes in a second pass, so an error return leaves the caller's
// lists as they were. On success candidates are added behind whatever the lists already hold.
int AnchorHead::GetBboxesSingle(const FeatureMapList& cls_scores, const FeatureMapList& bbox_preds,
                                std::vector<std::vector<cv::Rect_<double>>>& boxes,
                                std::vector<std::vector<float>>& scores) {
  const int c_count = class_channels_;
  // Foreground classes: every channel with sigmoid scores, all but the
  // background with softmax.
  const int foreground = use_sigmoid_ ? c_count : c_count - 1;
  if (c_count <= 0 || foreground <= 0 || means_.size() < 4 || stds_.size() < 4) {
    VXA_LOGE("AnchorHead: the configuration has no usable classes or box statistics");
    return DETECTOR_GET_WRONG_CONFIG;
  }
  if (boxes.size() < static_cast<size_t>(foreground) || scores.size() < static_cast<size_t>(foreground)) {
    VXA_LOGE("AnchorHead: %d classes need as many result lists", foreground);
    return DETECTOR_INVALID_PARAMETERS;
  }
  // Fewer maps than anchor levels are accepted and the remaining levels are ignored; more would
  // index past anchors_.
  if (cls_scores.size() > anchors_.size()) return RejectMaps("AnchorHead", "class", static_cast<int>(anchors_.size()));
  if (bbox_preds.size() < cls_scores.size()) return RejectMaps("AnchorHead", "box", static_cast<int>(bbox_preds.size()));
  for (size_t l = 0; l < cls_scores.size(); ++l) {
    if (!cls_scores[l] || !bbox_preds[l]) return RejectMaps("AnchorHead", "class", static_cast<int>(l));
    // The anchor count follows from the channels: 240 channels for 80 classes are 3 anchors per
    // cell.
    const int a_count = cls_scores[l]->Channel() / c_count;
    const int h = bbox_preds[l]->Height();
    const int w = bbox_preds[l]->Width();
    // The decoding pass skips levels by the same test. The two must stay alike, or a level that
    // was not checked here would be decoded.
    if (h <= 0 || w <= 0 || a_count <= 0) continue;
    const cv::Size& fs = feature_sizes_[l];
    // The running anchor index below has no bound check. It stays within anchors_[l] because the
    // map must have the very grid and anchor count the anchors were generated for.
    if (a_count != anchors_per_cell_[l] || !MapFits(cls_scores[l], a_count * c_count, fs.height, fs.width)) {
      return RejectMaps("AnchorHead", "class", static_cast<int>(l));
    }
    if (!MapFits(bbox_preds[l], 4 * a_count, fs.height, fs.width)) {
      return RejectMaps("AnchorHead", "box", static_cast<int>(l));
    }
  }
  const float threshold = config_.detection_params.score_threshold;
  // The inverse sigmoid of the threshold lets raw scores be compared directly, so exp runs only
  // for accepted anchors. A threshold of 0.5 becomes 0, and 0.05 becomes about -2.94.
  const float logit_threshold = -std::log(1.0f / threshold - 1.0f);
  for (size_t l = 0; l < cls_scores.size(); ++l) {
    const FeatureMap<float>& cls = *cls_scores[l];
    const FeatureMap<float>& reg = *bbox_preds[l];
    const int h = reg.Height();
    const int w = reg.Width();
    const int a_count = cls.Channel() / c_count;
    if (h <= 0 || w <= 0 || a_count <= 0) continue;
    size_t j = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // The index j advances in the loop header, so a rejected anchor's continue still moves on
        // to the next anchor.
        for (int a = 0; a < a_count; ++a, ++j) {
          for (int c = 0; c < c_count; ++c) score_buffer_[c] = cls.At(0, a * c_count + c, y, x);
          float score = 0.0f;
          int label = 0;
          if (use_sigmoid_) {
            int best = 0;
            for (int c = 1; c < c_count; ++c) {
              if (score_buffer_[c] > score_buffer_[best]) best = c;
            }
            // Written as a negated comparison so that a NaN score is rejected too.
            if (!(score_buffer_[best] > logit_threshold)) continue;
            score = 1.0f / (1.0f + std::exp(-score_buffer_[best]));
            label = best;
          } else {
            // Subtracting the largest score makes the largest exponent 0, so exp cannot overflow
            // and the sum is at least 1. Scores 100 and 98 become 1 and 0.135, then 0.881 and
            // 0.119.
            float top = score_buffer_[0];
            for (int c = 1; c < c_count; ++c) top = std::max(top, score_buffer_[c]);
            float sum = 0.0f;
            for (int c = 0; c < c_count; ++c) {
              score_buffer_[c] = std::exp(score_buffer_[c] - top);
              sum += score_buffer_[c];
            }
            for (int c = 0; c < c_count; ++c) score_buffer_[c] /= sum;
            // The background stays in the softmax sum but cannot win. With 4 channels the search
            // covers 1 to 3 when the background is first and 0 to 2 when it is last; the label is
            // 0 to 2 in both cases.
            const int lo = background_first_ ? 1 : 0;
            const int hi = background_first_ ? c_count : c_count - 1;
            int best = lo;
            for (int c = lo + 1; c < hi; ++c) {
              if (score_buffer_[c] > score_buffer_[best]) best = c;
            }
            if (!(score_buffer_[best] > threshold)) continue;
            score = score_buffer_[best];
            label = background_first_ ? best - 1 : best;
          }
          // The deltas are shared by all classes, four channels per anchor: anchor 2 reads
          // channels 8 to 11.
          for (int k = 0; k < 4; ++k) delta_[k] = reg.At(0, 4 * a + k, y, x);
          cv::Rect_<double> box;
          Delta2Bbox(anchors_[l][j], delta_, means_, stds_, max_ratio_, input_size_, box);
          // Score and box go in together, so one index addresses both lists of a class.
          scores[label].push_back(score);
          boxes[label].push_back(box);
        }
      }
    }
  }
  return 0;
}

int AnchorHead::GetBboxes(const FeatureMapList& cls_scores, const FeatureMapList& bbox_preds, bool with_nms,
                          std::vector<std::vector<cv::Rect_<double>>>& boxes, std::vector<std::vector<float>>& scores,
                          std::vector<std::vector<int>>& keep) {
  // The loop below runs over all of scores, which may be longer than the number of foreground
  // classes, so the other two lists must reach as far.
  if (keep.size() < scores.size() || boxes.size() < scores.size()) {
    VXA_LOGE("AnchorHead: the result lists differ in length");
    return DETECTOR_INVALID_PARAMETERS;
  }
  auto t0 = std::chrono::steady_clock::now();
  const int err = GetBboxesSingle(cls_scores, bbox_preds, boxes, scores);
  if (err != 0) return err;
  VXA_LOGV("get candidates cost: %lf\n", AnchorHeadMsSince(t0));
  t0 = std::chrono::steady_clock::now();
  const DetectionParams& params = config_.detection_params;
  for (size_t c = 0; c < scores.size(); ++c) {
    if (with_nms) {
      VXA_LOGV("class id: %d, the number of candidates: %ld\n", static_cast<int>(c),
               static_cast<long>(scores[c].size()));
      if (!scores[c].empty()) {
        SafeNmsBoxes(boxes[c], scores[c], params.score_threshold, params.iou_threshold, params.top_k, keep[c]);
      }
    } else {
      // Without suppression every candidate survives in decoding order: three candidates give 0,
      // 1, 2.
      keep[c].resize(scores[c].size());
      for (size_t k = 0; k < keep[c].size(); ++k) keep[c][k] = static_cast<int>(k);
      VXA_LOGW("nms bypassed\n");
    }
    // A limit below 1 means no limit. NMSBoxes returns indices by falling score, so after
    // suppression the cut drops the lowest scores.
    if (params.max_per_class >= 1 && keep[c].size() > static_cast<size_t>(params.max_per_class)) {
      keep[c].resize(static_cast<size_t>(params.max_per_class));
    }
  }
  VXA_LOGV("nms cost: %lf\n", AnchorHeadMsSince(t0));
  return 0;
}

}  // namespace mmdet
}  // namespace vxa
