#include "detector/mmdetection/heads/retina_face_head.h"

#include <algorithm>
#include <cmath>

#include "detector/mmdetection/heads/anchor_head.h"
#include "util/vxa_log.h"

namespace vxa {
namespace mmdet {

RetinaFaceHead::RetinaFaceHead(const MMDetectionConfig& config) : config_(config) {
  const BboxHead& head = config.GetBboxHead();
  point_count_ = std::max(0, head.num_keypoints);
  landmark_scale_ = head.keypoint_variance;
  means_ = head.target_means;
  stds_ = head.target_stds;
  input_size_ = ModelInputSize(config.GetModelDescription()->GetModelInfo());
  score_buffer_.assign(2, 0.0f);
  landmark_buffer_.assign(static_cast<size_t>(2 * point_count_), 0.0f);
  VXA_LOGV("generate anchors ...\n");
  MakeLevelAnchors(head, input_size_, anchors_, feature_sizes_, anchors_per_cell_);
}

int RetinaFaceHead::GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps,
                              const FeatureMapList& box_maps, std::vector<ObjectDetection>& detections, bool flag_a,
                              bool /*flag_b*/) {
  scores_.clear();
  labels_.clear();
  boxes_.clear();
  points_.clear();
  kept_.clear();
  if (score_maps.empty() || !score_maps[0] || score_maps[0]->Channel() < 2) return 0;
  if (means_.size() < 4 || stds_.size() < 4) {
    VXA_LOGE("RetinaFaceHead: the configuration has no box statistics");
    return DETECTOR_GET_WRONG_CONFIG;
  }
  const int a_count = score_maps[0]->Channel() / 2;
  const int k2 = 2 * point_count_;
  if (score_maps.size() > anchors_.size()) return RejectMaps("RetinaFaceHead", "score", 0);
  if (box_maps.size() < score_maps.size()) return RejectMaps("RetinaFaceHead", "box", 0);
  if (extra_maps.size() < score_maps.size()) return RejectMaps("RetinaFaceHead", "landmark", 0);
  for (size_t l = 0; l < score_maps.size(); ++l) {
    const cv::Size& fs = feature_sizes_[l];
    const int level = static_cast<int>(l);
    if (a_count != anchors_per_cell_[l] || !MapFits(score_maps[l], 2 * a_count, fs.height, fs.width)) {
      return RejectMaps("RetinaFaceHead", "score", level);
    }
    if (!MapFits(box_maps[l], 4 * a_count, fs.height, fs.width)) return RejectMaps("RetinaFaceHead", "box", level);
    if (!MapFits(extra_maps[l], k2 * a_count, fs.height, fs.width)) {
      return RejectMaps("RetinaFaceHead", "landmark", level);
    }
  }
  const float threshold = config_.detection_params.score_threshold;
  for (size_t l = 0; l < score_maps.size(); ++l) {
    const FeatureMap<float>& cls = *score_maps[l];
    const FeatureMap<float>& reg = *box_maps[l];
    const FeatureMap<float>& lmk = *extra_maps[l];
    size_t j = 0;
    for (int y = 0; y < reg.Height(); ++y) {
      for (int x = 0; x < reg.Width(); ++x) {
        for (int a = 0; a < a_count; ++a, ++j) {
          score_buffer_[0] = cls.At(0, 2 * a, y, x);
          score_buffer_[1] = cls.At(0, 2 * a + 1, y, x);
          const float top = std::max(score_buffer_[0], score_buffer_[1]);
          const float e0 = std::exp(score_buffer_[0] - top);
          const float e1 = std::exp(score_buffer_[1] - top);
          const float p = e0 / (e0 + e1);
          if (!(p >= threshold)) continue;
          scores_.push_back(p);
          labels_.push_back(0);
          for (int k = 0; k < 4; ++k) delta_[k] = reg.At(0, 4 * a + k, y, x);
          const std::array<float, 4>& an = anchors_[l][j];
          cv::Rect_<double> box;
          Delta2Bbox(an, delta_, means_, stds_, max_ratio_, input_size_, box);
          boxes_.push_back(box);
          for (int i = 0; i < k2; ++i) landmark_buffer_[i] = lmk.At(0, k2 * a + i, y, x);
          const float cx = (an[0] + an[2]) * 0.5f;
          const float cy = (an[1] + an[3]) * 0.5f;
          const float w = an[2] - an[0];
          const float h = an[3] - an[1];
          std::vector<cv::Point2f> pts;
          pts.reserve(static_cast<size_t>(point_count_));
          for (int q = 0; q < point_count_; ++q) {
            pts.emplace_back(cx + landmark_buffer_[2 * q] * landmark_scale_ * w,
                             cy + landmark_buffer_[2 * q + 1] * landmark_scale_ * h);
          }
          points_.push_back(std::move(pts));
        }
      }
    }
  }
  if (flag_a) {
    const DetectionParams& params = config_.detection_params;
    MultiClassNMS(boxes_, scores_, labels_, input_size_.width, params.score_threshold, params.iou_threshold,
                  params.top_k, kept_);
  }
  const size_t first = detections.size();
  AppendRecords(detections, config_.GetClasses(), labels_, scores_, boxes_, kept_, !flag_a);
  for (size_t n = first; n < detections.size(); ++n) {
    const size_t k = flag_a ? static_cast<size_t>(kept_[n - first]) : n - first;
    detections[n].keypoints = points_[k];
  }
  return 0;
}

}  // namespace mmdet
}  // namespace vxa
