#include "detector/mmdetection/heads/yolov8_kpt_head.h"

#include <algorithm>
#include <cmath>

namespace vxa {
namespace mmdet {

YOLOv8KptHead::YOLOv8KptHead(const MMDetectionConfig& config, bool keypoint_flag)
    : YOLOv8Head(config), keypoint_flag_(keypoint_flag) {}

int YOLOv8KptHead::GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& extra_maps,
                             const FeatureMapList& box_maps, std::vector<ObjectDetection>& detections, bool flag_a,
                             bool flag_b) {
  int err = grid_.CheckMaps("YOLOv8KptHead", score_maps, box_maps, keypoint_flag_);
  if (err != 0) return err;
  if (score_maps.empty()) return 0;
  if (extra_maps.size() < score_maps.size() || !extra_maps[0]) {
    return RejectMaps("YOLOv8KptHead", "keypoint", static_cast<int>(extra_maps.size()));
  }
  const int k_count = extra_maps[0]->Channel() / 3;
  for (size_t l = 0; l < score_maps.size(); ++l) {
    const cv::Size& fs = grid_.feature_sizes_[l];
    if (!MapFits(extra_maps[l], 3 * k_count, fs.height, fs.width)) {
      return RejectMaps("YOLOv8KptHead", "keypoint", static_cast<int>(l));
    }
  }
  // The level table follows the grid the maps were checked against.
  if (level_end_offsets_.empty()) {
    int end = 0;
    for (const cv::Size& fs : grid_.feature_sizes_) {
      level_sizes_.push_back(fs);
      end += fs.width * fs.height;
      level_end_offsets_.push_back(end);
    }
  }
  std::vector<int> wrapped;
  grid_.Decode(score_maps, box_maps, flag_b, keypoint_flag_, &wrapped);
  if (!flag_a) {
    grid_.Emit(detections, config_.GetClasses(), true);
    return 0;
  }
  grid_.Suppress(config_.detection_params);
  const size_t first = detections.size();
  grid_.Emit(detections, config_.GetClasses(), false);
  std::sort(wrapped.begin(), wrapped.end());
  const float width = static_cast<float>(grid_.input_width_);
  for (size_t n = 0; n < grid_.kept_.size(); ++n) {
    const int i = grid_.kept_[n];
    size_t l = 0;
    while (l < level_end_offsets_.size() && level_end_offsets_[l] <= i) ++l;
    if (l >= score_maps.size()) continue;
    const int q = i - (l == 0 ? 0 : level_end_offsets_[l - 1]);
    const int row = q / level_sizes_[l].width;
    const int column = q % level_sizes_[l].width;
    const bool is_wrapped = flag_b && std::binary_search(wrapped.begin(), wrapped.end(), i);
    const std::array<float, 4>& p = grid_.priors_[static_cast<size_t>(i)];
    const FeatureMap<float>& kpt = *extra_maps[l];
    ObjectDetection& d = detections[first + n];
    std::vector<cv::Point2f> points;
    std::vector<float> scores;
    points.reserve(static_cast<size_t>(k_count));
    scores.reserve(static_cast<size_t>(k_count));
    for (int j = 0; j < k_count; ++j) {
      scores.push_back(1.0f / (1.0f + std::exp(-kpt.At(0, 3 * j + 2, row, column))));
      const float kx = kpt.At(0, 3 * j, row, column);
      const float ky = kpt.At(0, 3 * j + 1, row, column);
      float x = static_cast<float>(static_cast<double>((kx + kx) * p[2] + p[0]) + static_cast<double>(p[2]) * -0.5);
      const float y =
          static_cast<float>(static_cast<double>((ky + ky) * p[3] + p[1]) + static_cast<double>(p[3]) * -0.5);
      if (is_wrapped) x += width;
      points.emplace_back(x, y);
    }
    d.keypoints.swap(points);
    d.keypoint_scores.swap(scores);
  }
  return 0;
}

}  // namespace mmdet
}  // namespace vxa
