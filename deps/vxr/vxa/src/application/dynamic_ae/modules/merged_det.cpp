#include "application/dynamic_ae/modules/merged_det.h"

#include <algorithm>
#include <cmath>

#include "application/dynamic_ae/utils/module_util.h"

namespace vxa {
namespace dynamic_ae {

namespace {

double Iou(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  const double inter = (w > 0 && h > 0) ? w * h : 0.0;
  return inter / (a.area() + b.area() - inter);
}

bool ConfidenceCounts(float c) { return c > 0.f || std::fabs(c) < 1e-6f; }

void ListDetections(const std::vector<ObjectDetection>& dets, DetResult& res) {
  for (const auto& d : dets) {
    res.confs.push_back(d.score);
    res.bbox.push_back(d.box);
  }
}

}  // namespace

bool IsFaceCenterInImageCenter(cv::Rect2d box, int width, int height, float ratio) {
  const float cx = static_cast<float>(box.x + 0.5 * box.width);
  const float cy = static_cast<float>(box.y + 0.5 * box.height);
  const float mx = static_cast<float>(width / 2);
  const float my = static_cast<float>(height / 2);
  const float ex = ratio * static_cast<float>(width) * 0.5f;
  const float ey = ratio * static_cast<float>(height) * 0.5f;
  return mx - ex <= cx && cx <= mx + ex && my - ey <= cy && cy <= my + ey;
}

void GetFaceDistortionResult(const cv::Size& size, const std::vector<ObjectDetection>& faces,
                             cvflow::AutoEditorDetResult& out) {
  out.valid = true;
  out.dets.clear();
  cv::Rect2d largest;  // empty until a face with an area is met
  double largest_area = 0.0;
  for (const auto& f : faces) {
    if (f.label != "face") continue;
    out.dets.emplace_back(f.label, f.score, f.box);
    const double area = f.box.width * f.box.height;
    if (area > largest_area) {
      largest = f.box;
      largest_area = area;
    }
  }
  const float limit = IsFaceCenterInImageCenter(largest, size.width, size.height, 0.6f) ? 9.0f : 7.0f;
  const double side = std::max(largest.width, largest.height);
  const double share = side * side / static_cast<double>(size.width * size.height) * 100.0;
  out.score = static_cast<double>(limit) > share ? 10.0f : 0.0f;
}

void GetPcdScoreAndBox(const cv::Size& size, const std::vector<ObjectDetection>& adults,
                       const std::vector<ObjectDetection>& children, float& score, DetResult& res) {
  int count = 0;
  for (const auto* list : {&adults, &children}) {
    ListDetections(*list, res);
    for (const auto& d : *list) count += ConfidenceCounts(d.score) && IsBoxAvailable(d.box, size, 0.06f);
  }
  score = count > 0 ? 1.0f : 0.0f;
}

void GetBabyScoreAndBox(const cv::Size& size, const std::vector<ObjectDetection>& dets, float& score,
                        DetResult& res) {
  ListDetections(dets, res);
  int count = 0;
  for (const auto& d : dets) count += ConfidenceCounts(d.score) && IsBoxAvailable(d.box, size, 0.06f);
  score = count > 0 ? 1.0f : 0.0f;
}

void GetAnimalScoreAndBox(const cv::Size& size, const std::vector<ObjectDetection>& dets, float& score,
                          DetResult& res) {
  ListDetections(dets, res);
  int count = 0;
  for (const auto& d : dets) count += IsBoxAvailable(d.box, size, 0.06f);
  score = count > 0 ? 1.0f : 0.0f;
}

void GetFaceScoreAndBox(const cv::Size& size, const std::vector<ObjectDetection>& dets, float& score,
                        DetResult& res) {
  ListDetections(dets, res);
  int count = 0;
  for (const auto& d : dets) count += IsBoxAvailable(d.box, size, 0.06f) && FilterBorder(d.box, size, 0.05f);
  score = count > 0 ? 1.0f : 0.0f;
}

void UpdateChildren2AdultsOverFrames2(float iou_threshold, std::vector<ObjectDetection>& adults,
                                      std::vector<ObjectDetection>& new_adults,
                                      std::vector<ObjectDetection>& children) {
  size_t i = 0;
  while (i < children.size()) {
    bool moved = false;
    for (const auto& adult : adults) {
      if (Iou(children[i].box, adult.box) > static_cast<double>(iou_threshold)) {
        children[i].label = adult.label;
        children[i].class_id = adult.class_id;
        new_adults.push_back(children[i]);
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        moved = true;
        break;
      }
    }
    if (!moved) ++i;
    if (&adults != &new_adults) adults = new_adults;
  }
}

}  // namespace dynamic_ae
}  // namespace vxa
