#pragma once

#include <opencv2/core/types.hpp>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "util/feature_map.h"
#include "util/model_info.h"

namespace vxa {
namespace mmdet {

using FeatureMapList = std::vector<std::shared_ptr<FeatureMap<float>>>;

// A box head turns a detection model's output maps into boxes. Each head
// answers one of the three forms; the others do nothing and return 0.
// A form returns 0, or a detector error code when the maps do not fit the
// configuration the head was built from (nothing is then read or written).
class BaseHead {
 public:
  virtual ~BaseHead() = default;

  // Anchor form: per class, candidate boxes, their scores and the indices
  // of the survivors.
  virtual int GetBboxes(const FeatureMapList& cls_scores, const FeatureMapList& bbox_preds, bool with_nms,
                        std::vector<std::vector<cv::Rect_<double>>>& boxes, std::vector<std::vector<float>>& scores,
                        std::vector<std::vector<int>>& keep);
  // Three-list form: finished records, appended to `detections`. `flag_a`
  // switches suppression on; `flag_b` is the panorama-input setting.
  virtual int GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps,
                        const FeatureMapList& box_maps, std::vector<ObjectDetection>& detections, bool flag_a,
                        bool flag_b);
  // Multi-head form: the three-list form for head `head_index` of a model
  // with several heads.
  virtual int GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps,
                        const FeatureMapList& box_maps, int head_index, std::vector<ObjectDetection>& detections,
                        bool flag_a);

  // Class-aware suppression in one pass: the boxes of each class are moved
  // into a band of their own before one suppression over all of them.
  // `boxes` is left as it came.
  static void MultiClassNMS(std::vector<cv::Rect_<double>>& boxes, const std::vector<float>& scores,
                            const std::vector<int>& labels, int offset, float score_threshold, float nms_threshold,
                            int top_k, std::vector<int>& keep);
  // One regression delta (dx, dy, dw, dh) against an inclusive-corner anchor.
  static void Delta2Bbox(const std::array<float, 4>& anchor, const std::array<float, 4>& delta,
                         const std::vector<float>& means, const std::vector<float>& stds, float max_ratio,
                         const cv::Size& max_shape, cv::Rect_<double>& box);

 // Shared by the heads.
  // The name at `id`, or an empty name for an id the list does not have.
  static const std::string& ClassName(const std::vector<std::string>& names, int id);
  // A map that exists with at least `channels` channels and exactly the
  // given height and width.
  static bool MapFits(const std::shared_ptr<FeatureMap<float>>& map, int channels, int height, int width);
  // Appends one record (class, label, score, box) per kept index, or per
  // candidate when `all` is set, and keeps the caller's records whole.
  static void AppendRecords(std::vector<ObjectDetection>& detections, const std::vector<std::string>& classes,
                            const std::vector<int>& class_ids, const std::vector<float>& scores,
                            const std::vector<cv::Rect_<double>>& boxes, const std::vector<int>& kept, bool all);
  // Logs and returns DETECTOR_INVALID_OUTPUT_SHAPES.
  static int RejectMaps(const char* head, const char* what, int level);
  // cv::dnn::NMSBoxes that reports its refusals instead of throwing.
  static void SafeNmsBoxes(const std::vector<cv::Rect_<double>>& boxes, const std::vector<float>& scores,
                           float score_threshold, float nms_threshold, int top_k, std::vector<int>& keep);
  // Feature size of every stride: (ceil(w / s), ceil(h / s)) in single
  // precision; a stride below 1 gives an empty level.
  static std::vector<cv::Size> FeatureSizes(const std::vector<float>& strides, int width, int height);
  // (width, height) of the model's first input, read as N, C, H, W; 0 x 0
  // when the record has no such input.
  static cv::Size ModelInputSize(const util::ModelInfo& info);
};

}  // namespace mmdet
}  // namespace vxa
