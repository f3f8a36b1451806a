/*
 * Turns classifier and detector outputs into per-frame scores, many of them a plain 10 or 0. The
 * classifier functions look up labels and apply thresholds. On the detection side, raw class
 * scores are resolved to one label, overlaps and surplus boxes can be removed, and the result
 * functions test box size and position against the frame. Scenery takes its own path: the largest
 * acceptable target is picked and graded by how well it fills the middle of the picture. No state
 * is kept between calls.
 */
#include "application/autoeditor_v3.5/cvflow/frontend/utils/frame_scores.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vxa {
namespace dynamic_ae {
namespace cvflow {

float GetHighLightAndDoingResult(const std::vector<ClassificationResult>& results,
                                 const std::map<std::string, float>& weights) {
  float sum = 0.f;
  for (const ClassificationResult& r : results) {
    auto it = weights.find(r.label);
    if (it != weights.end()) sum += r.score * it->second;
  }
  return std::min(1.0f, sum);
}

// Only the first entry is examined, so the order of the list matters. An empty list and a score of
// exactly 0.5 both give 10.
float GetHlWasteResult(const std::vector<ClassificationResult>& results) {
  if (results.empty()) return 10.0f;
  return (results.front().label == "waste" && results.front().score > 0.5f) ? 0.0f : 10.0f;
}

float GetHlWasteFilterResult(const std::vector<ClassificationResult>& results) {
  float sum = 0.f;
  for (const ClassificationResult& r : results)
    if (r.label == "meaningless" || r.label == "waste") sum += r.score;
  // The sum is compared as a double: a lone float 0.9 is slightly below 0.9 and still gives 10.
  return static_cast<double>(sum) >= 0.9 ? 0.0f : 10.0f;
}

// If the label occurs more than once the last entry wins; without it the score is 0.
float GetOccScore(const std::vector<ClassificationResult>& results) {
  float score = 0.f;
  for (const ClassificationResult& r : results)
    if (r.label == "clean") score = r.score;
  return score;
}

float GetPlacesScore(const std::vector<ClassificationResult>& results) {
  for (const ClassificationResult& r : results)
    if (r.label == "outdoor" && r.score > 0.5f) return 10.0f;
  return 0.0f;
}

float GetPovScore(const std::vector<ClassificationResult>& results) {
  // Compared as a double, so a float 0.6, which is slightly above 0.6, already passes.
  for (const ClassificationResult& r : results)
    if (r.label == "pov" && static_cast<double>(r.score) > 0.6) return 10.0f;
  return 0.0f;
}

// Takes the larger score position by position without comparing labels, so both lists must use the
// same class order. The output is as long as the first list; missing entries in the second are
// skipped.
std::vector<float> GetVideoSceneScores(const std::vector<ClassificationResult>& results_a,
                                       const std::vector<ClassificationResult>& results_b) {
  std::vector<float> out;
  out.reserve(results_a.size());
  for (size_t i = 0; i < results_a.size(); ++i) {
    float v = results_a[i].score;
    if (i < results_b.size() && results_b[i].score > v) v = results_b[i].score;
    out.push_back(v);
  }
  return out;
}

// Measures the box on whole pixels by rounding both edges up, then requires the smaller of its two
// frame shares to reach min_ratio. A box at x 10.2 with width 5.5 spans 11 to 16, so 5 pixels.
bool IsBoxAvailable(const cv::Rect_<double>& box, const cv::Size_<int>& size, float min_ratio) {
  const int w = static_cast<int>(std::ceil(box.x + box.width)) - static_cast<int>(std::ceil(box.x));
  const int h = static_cast<int>(std::ceil(box.y + box.height)) - static_cast<int>(std::ceil(box.y));
  const float rw = static_cast<float>(w) / static_cast<float>(size.width);
  const float rh = static_cast<float>(h) / static_cast<float>(size.height);
  return std::min(rw, rh) >= min_ratio;
}

// True only when the box lies strictly inside a margin on all four sides. A width of 1000 with
// ratio 0.05 requires x above 50 and a right edge below 950.
bool FilterBorder(cv::Rect_<double> box, cv::Size_<int> size, float ratio) {
  const float fw = static_cast<float>(size.width);
  const float fh = static_cast<float>(size.height);
  const int mx = static_cast<int>(fw * ratio);
  const int my = static_cast<int>(fh * ratio);
  const int rx = static_cast<int>(fw - fw * ratio);
  const int ry = static_cast<int>(fh - fh * ratio);
  return box.x > mx && box.x + box.width < rx && box.y > my && box.y + box.height < ry;
}

namespace {

// Two 10x10 boxes shifted by 5 along one axis give 50 / 150, about 0.33. Two boxes without area
// give 0 / 0, not a number, which callers must expect.
double IoU(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double iw = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double ih = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  const double inter = (iw > 0 && ih > 0) ? iw * ih : 0.0;
  return inter / (a.width * a.height + b.width * b.height - inter);
}

void SortByScore(std::vector<ObjectDetection>& dets) {
  std::sort(dets.begin(), dets.end(),
            [](const ObjectDetection& a, const ObjectDetection& b) { return a.score > b.score; });
}

// Every detection is copied into the result, including those `counts` rejects; the predicate only
// decides whether the score is 10 or 0. Earlier detections in `result` are discarded.
template <typename Counts>
void FillDetResult(const cv::Size_<int>& size, const std::vector<const std::vector<ObjectDetection>*>& lists,
                   Counts counts, AutoEditorDetResult& result) {
  result.valid = true;
  result.dets.clear();
  bool any = false;
  for (const auto* list : lists) {
    for (const ObjectDetection& det : *list) {
      result.dets.emplace_back(det.label, det.score, det.box);
      if (counts(det, size)) any = true;
    }
  }
  result.score = any ? 10.0f : 0.0f;
}

// Indexed by the class id chosen in SelectObjects, so the order must match its branches.
const char* const kMergedNames[] = {"adult", "child", "face", "animal", "mascot"};

}  // namespace

float CalcIoU(const cv::Rect_<double>& a, const cv::Rect_<double>& b) { return static_cast<float>(IoU(a, b)); }

// Gives each detection the first class that passes, not the highest score: 0.15 for class 0 beats
// 0.9 for class 2. Class 1 goes first but must also exceed class 0. `out` is cleared at the start,
// so it must not be the same vector as `raw`.
int SelectObjects(float animal_threshold, const std::vector<ObjectDetection>& raw, std::vector<ObjectDetection>& out) {
  out.clear();
  for (const ObjectDetection& det : raw) {
    if (det.class_scores.size() < 4) continue;  // not a merged-detector output
    const float s0 = det.class_scores[0];
    const float s1 = det.class_scores[1];
    const float s2 = det.class_scores[2];
    const float s3 = det.class_scores[3];
    int cls = -1;
    float score = 0.f;
    if (s1 >= 0.5f && s1 > s0) { cls = 1; score = s1; }
    else if (s0 >= 0.1f) { cls = 0; score = s0; }
    else if (s2 >= 0.5f) { cls = 2; score = s2; }
    else if (s3 >= animal_threshold) { cls = 3; score = s3; }
    if (cls < 0) continue;
    ObjectDetection kept;
    kept.class_id = cls;
    kept.label = kMergedNames[cls];
    kept.score = score;
    kept.box = det.box;
    out.push_back(std::move(kept));
  }
  return 0;
}

// Greedy suppression: the best remaining box is kept and those overlapping it too much are
// dropped, until none remain. `keep` receives indices into `dets` by falling score and is appended
// to, not cleared.
int CustomNms(const std::vector<ObjectDetection>& dets, float iou_threshold, float /*second_threshold*/,
              std::vector<int32_t>& keep) {
  std::vector<int32_t> order(dets.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return dets[a].score > dets[b].score; });
  while (!order.empty()) {
    const int32_t best = order.front();
    keep.push_back(best);
    std::vector<int32_t> rest;
    for (size_t k = 1; k < order.size(); ++k) {
      const double overlap = IoU(dets[best].box, dets[order[k]].box);
      // A not-a-number overlap suppresses, like a full one.
      if (!(overlap < iou_threshold)) continue;
      rest.push_back(order[k]);
    }
    order.swap(rest);
  }
  return 0;
}

// Keeps at most the eight highest scores, in falling order.
void SortAndClipDetectObjects(std::vector<ObjectDetection>& dets) {
  SortByScore(dets);
  if (dets.size() > 8) dets.erase(dets.begin() + 8, dets.end());
}

// Drops a child box that nearly coincides with an adult box, at an overlap above 0.8, so one
// person is not listed as both. The remaining children keep their order.
void UpdateChildrenToAdult(const std::vector<ObjectDetection>& adults, std::vector<ObjectDetection>& children) {
  if (adults.empty()) return;
  children.erase(std::remove_if(children.begin(), children.end(),
                                [&](const ObjectDetection& child) {
                                  for (const ObjectDetection& adult : adults)
                                    if (CalcIoU(child.box, adult.box) > 0.8f) return true;
                                  return false;
                                }),
                 children.end());
}

void GetPcdResult(const cv::Size_<int>& size, const std::vector<ObjectDetection>& first,
                  const std::vector<ObjectDetection>& second, AutoEditorDetResult& result) {
  FillDetResult(size, {&first, &second},
                [](const ObjectDetection& d, const cv::Size_<int>& s) {
                  // A score of zero does not count here, whereas GetBabyResult accepts it.
                  return d.score > 0 && IsBoxAvailable(d.box, s, 0.06f);
                },
                result);
}

void GetBabyResult(const cv::Size_<int>& size, const std::vector<ObjectDetection>& dets, AutoEditorDetResult& result) {
  FillDetResult(size, {&dets},
                [](const ObjectDetection& d, const cv::Size_<int>& s) {
                  return d.score >= 0 && IsBoxAvailable(d.box, s, 0.06f);
                },
                result);
}

void GetAnimalResult(const cv::Size_<int>& size, const std::vector<ObjectDetection>& dets,
                     AutoEditorDetResult& result) {
  // Size alone decides here; the detection's score is not consulted.
  FillDetResult(size, {&dets},
                [](const ObjectDetection& d, const cv::Size_<int>& s) { return IsBoxAvailable(d.box, s, 0.06f); },
                result);
}

void GetFaceResult(const cv::Size_<int>& size, const std::vector<ObjectDetection>& dets, AutoEditorDetResult& result) {
  FillDetResult(size, {&dets},
                [](const ObjectDetection& d, const cv::Size_<int>& s) {
                  // Faces must also keep clear of the outer 5 percent of the frame, so one cut off
                  // at the edge does not count.
                  return IsBoxAvailable(d.box, s, 0.06f) && FilterBorder(d.box, s, 0.05f);
                },
                result);
}

// Selects the largest allowed target and grades its placement as 10, 7 or 3, or 0 when nothing
// qualifies. `largest` receives a copy of the winner.
float GetSceneryScore(cv::Size_<int> size, const std::vector<ObjectDetection>& dets,
                      const std::vector<std::string>& targets, std::unique_ptr<LargestInfo>& largest) {
  const ObjectDetection* best = nullptr;
  double best_area = 0.0;
  const float fw = static_cast<float>(size.width);
  const float fh = static_cast<float>(size.height);
  for (const ObjectDetection& det : dets) {
    if (std::find(targets.begin(), targets.end(), det.label) == targets.end()) continue;
    if (!IsBoxAvailable(det.box, size, 0.04f)) continue;
    const auto x = static_cast<float>(det.box.x);
    const auto y = static_cast<float>(det.box.y);
    const auto w = static_cast<float>(det.box.width);
    const auto h = static_cast<float>(det.box.height);
    // Sculptures within 10 pixels of the top, left or right edge are skipped. The last term
    // reduces to (fh - h) / fh, so boxes taller than 90 percent of the frame go too.
    if (det.label == "sculpture" && (y < 10 || x < 10 || fw - (x + w) < 10 || (fh - (y + h) + y) / fh < 0.1f))
      continue;
    if (det.label == "amusement" && y < 10 && fh - (y + h) < 10) continue;
    if (det.label == "skyscrapers" && y < 10) continue;
    const double area = det.box.width * det.box.height;
    // The strict comparison keeps the earlier of two equal areas and never selects a box without
    // area.
    if (area > best_area) {
      best_area = area;
      best = &det;
    }
  }
  // Cleared first so that a pointer from an earlier call does not survive when nothing qualifies.
  largest.reset();
  if (best != nullptr) {
    largest.reset(new LargestInfo{best->class_id, best->label, best->score, best->box});
  }
  if (best_area == 0.0 || best == nullptr) return 0.0f;
  const cv::Rect_<double>& b = best->box;
  const double W = size.width;
  const double H = size.height;
  const double cx = (b.x + b.width / 2) / W;
  const double cy = (b.y + b.height / 2) / H;
  const double r = b.width * b.height / (W * H);
  // p is the relative centre along the longer frame side and q along the shorter; a square frame
  // is treated like a portrait one.
  const double p = W > H ? cx : cy;
  const double q = W > H ? cy : cx;
  // These four bounds intersect the box with the middle cell of a 3x3 division of the frame.
  const double left = std::max(b.x, W / 3);
  const double right = std::min(b.x + b.width, 2 * W / 3);
  const double top = std::max(b.y, H / 3);
  const double bottom = std::min(b.y + b.height, 2 * H / 3);
  auto off_centre = [&]() { return (q > 0.45 && p > 0.2 && p < 0.55 && r > 0.06) ? 7.0f : 3.0f; };
  // The box misses the middle cell; without this test two negative extents would multiply to a
  // positive overlap.
  if (right < left || bottom < top) return off_centre();
  // Share of the middle cell covered. In a 1200x900 frame, a 600x400 box at (300, 250) covers it
  // fully, so o = 1; with p = 0.5 and r = 0.22 the score is 10.
  const double o = (right - left) * (bottom - top) / (W / 3 * (H / 3));
  if (o > 0.5 && p > 0.4 && p < 0.6 && r > 0.12) return 10.0f;
  if (o > 0.2) return 7.0f;
  return off_centre();
}

AutoEditorDetResult GetSceneryDetResult(cv::Size_<int> size, std::vector<ObjectDetection>&& dets) {
  static const std::vector<std::string> kTargets = {"lighthouse", "chinese",  "western",  "landmark", "sculpture",
                                                    "fountain",   "fireworks", "ice",     "lighting", "amusement"};
  // Clipping precedes the label filter, so only the eight best detections of any label compete. It
  // also reorders and shortens the caller's vector, which is bound by reference.
  SortAndClipDetectObjects(dets);
  AutoEditorDetResult result;
  std::unique_ptr<LargestInfo> largest;
  result.score = GetSceneryScore(size, dets, kTargets, largest);
  if (largest) result.dets.emplace_back(largest->label, largest->score, largest->box);
  return result;
}

}  // namespace cvflow
}  // namespace dynamic_ae
}  // namespace vxa
