/*
 * Supplies the decoding, checking and suppression steps that box heads share, plus default
 * GetBboxes forms that leave their outputs alone. A head derives grid sizes with FeatureSizes,
 * checks its maps with MapFits, decodes candidates into parallel lists and passes them to
 * SafeNmsBoxes or MultiClassNMS. The resulting indices point into those candidate lists, and
 * AppendRecords uses them to build finished records. The helpers hold no state between calls.
 */
#include "detector/mmdetection/heads/base_head.h"

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>

#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

int BaseHead::GetBboxes(const FeatureMapList& /*cls_scores*/, const FeatureMapList& /*bbox_preds*/,
                        bool /*with_nms*/, std::vector<std::vector<cv::Rect_<double>>>& /*boxes*/,
                        std::vector<std::vector<float>>& /*scores*/, std::vector<std::vector<int>>& /*keep*/) {
  return 0;
}

int BaseHead::GetBboxes(const FeatureMapList& /*score_maps*/, const FeatureMapList& /*extra_maps*/,
                        const FeatureMapList& /*box_maps*/, std::vector<ObjectDetection>& /*detections*/,
                        bool /*flag_a*/, bool /*flag_b*/) {
  return 0;
}

int BaseHead::GetBboxes(const FeatureMapList& /*score_maps*/, const FeatureMapList& /*extra_maps*/,
                        const FeatureMapList& /*box_maps*/, int /*head_index*/,
                        std::vector<ObjectDetection>& /*detections*/, bool /*flag_a*/) {
  return 0;
}

// Works on the first n entries, n being the length of the shortest list. The indices in keep refer
// to the caller's lists, because shifting does not reorder the boxes.
void BaseHead::MultiClassNMS(std::vector<cv::Rect_<double>>& boxes, const std::vector<float>& scores,
                             const std::vector<int>& labels, int offset, float score_threshold, float nms_threshold,
                             int top_k, std::vector<int>& keep) {
  keep.clear();
  const size_t n = std::min({boxes.size(), scores.size(), labels.size()});
  if (n == 0) return;
  // The band of a class must be wider than the whole spread of the boxes:
  // a box that leaves [0, offset) (a wrapped panorama box, an unclipped
  // one) would otherwise reach into the next class's band and suppress a
  // box of another class.
  double lo = 0.0, hi = 0.0;
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    const cv::Rect_<double>& b = boxes[i];
    // Taking both edges through min and max also covers a box with a negative width.
    const double l = std::min(b.x, b.x + b.width);
    const double r = std::max(b.x, b.x + b.width);
    // One infinite or NaN edge would spoil the span, and with it the shift of every other box.
    if (!std::isfinite(l) || !std::isfinite(r)) continue;
    lo = any ? std::min(lo, l) : l;
    hi = any ? std::max(hi, r) : r;
    any = true;
  }
  double span = static_cast<double>(offset);
  // Boxes reaching from -50 to 700 with an offset of 640 give a span of 751. Class 1 then starts
  // at 701 at the earliest, past the right edge of class 0; a shift of 640 would start it at 590.
  if (any) span = std::max(span, std::floor(hi - lo) + 1.0);
  // The shifted boxes are a copy: shifting the caller's boxes and back
  // would round their coordinates.
  std::vector<cv::Rect_<double>> shifted(boxes.begin(), boxes.begin() + static_cast<long>(n));
  for (size_t i = 0; i < n; ++i) {
    if (labels[i] != 0) shifted[i].x += static_cast<double>(labels[i]) * span;
  }
  // NMSBoxes demands as many scores as boxes, so the scores are cut to n as well.
  std::vector<float> s(scores.begin(), scores.begin() + static_cast<long>(n));
  SafeNmsBoxes(shifted, s, score_threshold, nms_threshold, top_k, keep);
}

// Needs at least four means and four stds. Anchor (0, 0, 15, 15) with all-zero scaled deltas has
// side 16 and center 7.5, so the corners come out as 0 and 15 and the box as (0, 0, 16, 16).
void BaseHead::Delta2Bbox(const std::array<float, 4>& anchor, const std::array<float, 4>& delta,
                          const std::vector<float>& means, const std::vector<float>& stds, float max_ratio,
                          const cv::Size& max_shape, cv::Rect_<double>& box) {
  const float dx = delta[0] * stds[0] + means[0];
  const float dy = delta[1] * stds[1] + means[1];
  // Bounds the size change to a factor of exp(max_ratio) either way, which keeps exp from
  // overflowing on a wild delta. The ratio must not be negative, since clamp needs ordered bounds.
  const float dw = std::clamp(delta[2] * stds[2] + means[2], -max_ratio, max_ratio);
  const float dh = std::clamp(delta[3] * stds[3] + means[3], -max_ratio, max_ratio);
  const float px = (anchor[0] + anchor[2]) * 0.5f;
  const float py = (anchor[1] + anchor[3]) * 0.5f;
  const float pw = anchor[2] - anchor[0] + 1.0f;
  const float ph = anchor[3] - anchor[1] + 1.0f;
  const float gw = pw * std::exp(dw);
  const float gh = ph * std::exp(dh);
  const float gx = px + pw * dx;
  const float gy = py + ph * dy;
  float x1 = gx - 0.5f * gw + 0.5f;
  float x2 = gx + 0.5f * gw - 0.5f;
  float y1 = gy - 0.5f * gh + 0.5f;
  float y2 = gy + 0.5f * gh - 0.5f;
  // An unknown size of 0 means no clipping. It also must not reach clamp, whose upper bound would
  // be -1, below the lower one.
  if (max_shape.width > 0) {
    const float hi = static_cast<float>(max_shape.width - 1);
    x1 = std::clamp(x1, 0.0f, hi);
    x2 = std::clamp(x2, 0.0f, hi);
  }
  if (max_shape.height > 0) {
    const float hi = static_cast<float>(max_shape.height - 1);
    y1 = std::clamp(y1, 0.0f, hi);
    y2 = std::clamp(y2, 0.0f, hi);
  }
  // The corners are inclusive, hence the added 1: a box clipped down to a single column still has
  // width 1.
  box = cv::Rect_<double>(x1, y1, x2 - x1 + 1.0f, y2 - y1 + 1.0f);
}

// Returns a reference, so the list must outlive its use; the static empty string gives a missing
// name an equally lasting object.
const std::string& BaseHead::ClassName(const std::vector<std::string>& names, int id) {
  static const std::string kNone;
  if (id < 0 || static_cast<size_t>(id) >= names.size()) return kNone;
  return names[static_cast<size_t>(id)];
}

bool BaseHead::MapFits(const std::shared_ptr<FeatureMap<float>>& map, int channels, int height, int width) {
  // Surplus channels are accepted, while the grid must match exactly. A null map ends the test
  // before it is dereferenced.
  return map && map->Channel() >= channels && map->Height() == height && map->Width() == width;
}

void BaseHead::AppendRecords(std::vector<ObjectDetection>& detections, const std::vector<std::string>& classes,
                             const std::vector<int>& class_ids, const std::vector<float>& scores,
                             const std::vector<cv::Rect_<double>>& boxes, const std::vector<int>& kept, bool all) {
  const size_t n = all ? scores.size() : kept.size();
  detections.reserve(detections.size() + n);
  for (size_t m = 0; m < n; ++m) {
    // The class ids, scores and boxes are parallel lists: a kept value of 5 selects entry 5 of
    // each.
    const size_t k = all ? m : static_cast<size_t>(kept[m]);
    ObjectDetection d;
    d.class_id = class_ids[k];
    d.label = ClassName(classes, d.class_id);
    d.score = scores[k];
    d.box = boxes[k];
    detections.push_back(std::move(d));
  }
}

int BaseHead::RejectMaps(const char* head, const char* what, int level) {
  VXA_LOGE("%s: the %s map of level %d does not fit the configuration", head, what, level);
  return DETECTOR_INVALID_OUTPUT_SHAPES;
}

void BaseHead::SafeNmsBoxes(const std::vector<cv::Rect_<double>>& boxes, const std::vector<float>& scores,
                            float score_threshold, float nms_threshold, int top_k, std::vector<int>& keep) {
  keep.clear();
  if (boxes.empty()) return;
  try {
    // The 1.0f keeps the overlap threshold constant during the run. A positive top_k limits how
    // many of the best-scored boxes are considered.
    cv::dnn::NMSBoxes(boxes, scores, score_threshold, nms_threshold, keep, 1.0f, top_k);
  } catch (const cv::Exception& e) {
    VXA_LOGE("suppression refused: %s", e.what());
    // Drops any partial result, so a refused call ends with no survivors.
    keep.clear();
  }
}

std::vector<cv::Size> BaseHead::FeatureSizes(const std::vector<float>& strides, int width, int height) {
  std::vector<cv::Size> sizes;
  for (const float s : strides) {
    // The negated comparison also catches a NaN stride. An entry is added even then, so that index
    // i still belongs to stride i.
    if (!(s >= 1.0f) || !std::isfinite(s) || width <= 0 || height <= 0) {
      sizes.emplace_back(0, 0);
      continue;
    }
    // Rounds up so that a partly covered cell counts: width 1333 at stride 32 is 41.66 and gives
    // 42.
    sizes.emplace_back(static_cast<int>(std::ceil(static_cast<float>(width) / s)),
                       static_cast<int>(std::ceil(static_cast<float>(height) / s)));
  }
  return sizes;
}

cv::Size BaseHead::ModelInputSize(const util::ModelInfo& info) {
  if (info.input_shapes.empty() || info.input_shapes[0].size() < 4) return cv::Size(0, 0);
  // Size takes the width first, so the shape 1, 3, 480, 640 becomes 640 x 480.
  return cv::Size(info.input_shapes[0][3], info.input_shapes[0][2]);
}

}  // namespace mmdet
}  // namespace vxa
