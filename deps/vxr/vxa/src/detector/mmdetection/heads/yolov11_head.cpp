#include "detector/mmdetection/heads/yolov11_head.h"

#include <algorithm>
#include <utility>

namespace vxa {
namespace mmdet {

namespace {

constexpr int kYolo11PairFirst = 4;
constexpr int kYolo11PairSecond = 5;
constexpr double kYolo11PairIou = 0.1;

}  // namespace

YOLOv11Head::YOLOv11Head(const MMDetectionConfig& config) : config_(config), grid_(config) {}

int YOLOv11Head::GetBboxes(const FeatureMapList& score_maps, const FeatureMapList& /*extra_maps*/,
                           const FeatureMapList& box_maps, std::vector<ObjectDetection>& detections, bool flag_a,
                           bool flag_b) {
  const int err = grid_.CheckMaps("YOLOv11Head", score_maps, box_maps, false);
  if (err != 0) return err;
  grid_.Decode(score_maps, box_maps, flag_b, false, nullptr);
  if (flag_a) {
    grid_.Suppress(config_.detection_params);
    ClasswiseNMS();
    std::vector<std::pair<int, float>> pairs;
    pairs.reserve(grid_.kept_.size());
    for (const int k : grid_.kept_) pairs.emplace_back(k, grid_.scores_[static_cast<size_t>(k)]);
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    grid_.kept_.clear();
    for (const auto& p : pairs) grid_.kept_.push_back(p.first);
  }
  grid_.Emit(detections, config_.GetClasses(), !flag_a);
  return 0;
}

void YOLOv11Head::ClasswiseNMS() {
  bool has_first = false, has_second = false;
  for (const int k : grid_.kept_) {
    has_first |= grid_.class_ids_[k] == kYolo11PairFirst;
    has_second |= grid_.class_ids_[k] == kYolo11PairSecond;
  }
  if (!has_first || !has_second) return;
  std::vector<int> pair, others;
  for (const int k : grid_.kept_) {
    const int c = grid_.class_ids_[k];
    (c == kYolo11PairFirst || c == kYolo11PairSecond ? pair : others).push_back(k);
  }
  std::sort(pair.begin(), pair.end(), [this](int a, int b) { return grid_.scores_[a] > grid_.scores_[b]; });
  std::vector<int> result;
  while (!pair.empty()) {
    const int f = pair.front();
    result.push_back(f);
    pair.erase(pair.begin());
    if (pair.empty()) break;
    std::vector<int> rest;
    for (const int a : pair) {
      if (CalculateIoU(grid_.boxes_[f], grid_.boxes_[a]) < kYolo11PairIou) rest.push_back(a);
    }
    pair.swap(rest);
  }
  others.insert(others.end(), result.begin(), result.end());
  grid_.kept_.swap(others);
}

float YOLOv11Head::CalculateIoU(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const float al = static_cast<float>(a.x), at = static_cast<float>(a.y);
  const float ar = static_cast<float>(a.x + a.width), ab = static_cast<float>(a.y + a.height);
  const float bl = static_cast<float>(b.x), bt = static_cast<float>(b.y);
  const float br = static_cast<float>(b.x + b.width), bb = static_cast<float>(b.y + b.height);
  const float iw = std::max(0.0f, std::min(ar, br) - std::max(al, bl));
  const float ih = std::max(0.0f, std::min(ab, bb) - std::max(at, bt));
  const float inter = iw * ih;
  const float area_a = (ar - al) * (ab - at);
  const float area_b = (br - bl) * (bb - bt);
  return inter / (area_a + area_b - inter);
}

}  // namespace mmdet
}  // namespace vxa
