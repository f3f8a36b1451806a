/*
 * Turns raw detections into DetResult objects and filters them, with overlaps measured by
 * ComputePanoIou. NmsPano and GetDetResult are two ways in: the first drops overlapping
 * detections, the second merges them into larger boxes. HandleCamholder and HandelRider then work
 * on finished results, adding the role's name and score to the object it overlaps and refreshing
 * that object through completed(). The Remove methods shorten a result list in place. The methods
 * share no changing state; the thresholds and names in the protected members are only read here.
 */
#include "application/pano_ae/observer/controller/decider/modules/base_context.h"

#include <algorithm>
#include <cmath>
#include <queue>

#include "application/pano_ae/common/iou.h"
#include "application/pano_ae/common/view_utils.h"
#include "application/pano_ae/observer/controller/decider/utils/detect_context.h"
#include "classifier/classifier_context.h"
#include "detector/mmdetection/configs/config.h"
#include "util/vxa_log.h"

namespace vxa {
namespace pano_ae {
namespace observer {

namespace {

// Suppression and merging compare boxes on a panorama of this size.
constexpr int kBaseFrameWidth = 1280;
constexpr int kBaseFrameHeight = 640;
// The best overlap has to exceed these two limits before a camera holder or a rider is folded into
// another object; an overlap equal to the limit does not count.
constexpr float kBaseCamholderIou = 0.3f;
constexpr float kBaseRiderIou = 0.2f;
constexpr float kBaseCoveredByPerson = 0.8f;

// The empty weight map makes the DetResult constructor set its weight items to zero, and the scale
// of 1 leaves weights unchanged.
DetResult BaseResultOf(const ObjectDetection& d) {
  return DetResult(d.box, {d.label}, {d.score}, {}, 1.0f);
}

// The score of the first name `name` of a result, -1 when it has none.
float BaseScoreOfName(const DetResult& r, const std::string& name) {
  const auto& names = r.GetClassNames();
  for (size_t i = 0; i < names.size(); ++i) {
    // A name without a matching score entry yields 0, which still ranks above the -1 of a missing
    // name.
    if (names[i] == name) return i < r.GetScore().size() ? r.GetScore()[i] : 0.0f;
  }
  return -1.0f;
}

bool BaseHasName(const DetResult& r, const std::string& name) {
  const auto& names = r.GetClassNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

double BaseArea(const ObjectDetection& d) { return d.box.width * d.box.height; }

}  // namespace

// These defaults do nothing and report 0, so a derived class overrides just the entry points it
// supports.
int BaseContext::ModuleRun(const cv::Mat&, ModelResult&, bool) { return 0; }
int BaseContext::ModuleRun(const cv::Mat&, const cv::Mat&, ModelResult&) { return 0; }
int BaseContext::GetScore(const cv::Mat&, float&) { return 0; }
int BaseContext::IsOpen() const { return 0; }

std::shared_ptr<mmdet::PanoMMDetectionContext> BaseContext::CreateDetector(
    const std::shared_ptr<mmdet::MMDetectionConfig>& config, const std::string& model_path, const int& option,
    const int& engine, const float& score_threshold) {
  if (!config) {
    VXA_LOGE("config is nullptr");
    return nullptr;
  }
  // The caller's own configuration object is changed, which anyone else holding the same pointer
  // will see. The settings must be written before the context is constructed from it.
  config->detection_params.score_threshold = score_threshold;
  config->detection_params.top_k = 1000;
  config->detection_params.max_per_class = 30;
  config->detection_params.nms_type = "nms";
  config->engine_value0 = option;
  config->engine_data_types = {0};
  config->engine_value1 = 7;
  // Other engines keep whatever resize_input the configuration already had.
  if (engine == 3) config->resize_input = false;
  return std::make_shared<mmdet::PanoMMDetectionContext>(model_path, *config, static_cast<AIEngineType>(engine));
}

std::shared_ptr<ClassifierContext> BaseContext::CreateClassifier(const std::shared_ptr<ClassificationConfig>& config,
                                                                 const std::string& model_path, const int& engine) {
  if (!config) {
    VXA_LOGE("config is nullptr");
    return nullptr;
  }
  return std::make_shared<ClassifierContext>(model_path, *config, static_cast<AIEngineType>(engine));
}

std::vector<DetResult> BaseContext::NmsPano(std::vector<ObjectDetection>& detections) {
  // Descending order puts the strongest remaining detection at the front, so each round's survivor
  // is settled and is never dropped by a weaker one.
  std::sort(detections.begin(), detections.end(),
            [](const ObjectDetection& a, const ObjectDetection& b) { return a.score > b.score; });
  std::vector<DetResult> out;
  while (!detections.empty()) {
    // This is a copy because the erase below would overwrite the element a reference points to.
    const ObjectDetection top = detections.front();
    detections.erase(detections.begin());
    out.push_back(BaseResultOf(top));
    std::vector<ObjectDetection> kept;
    kept.reserve(detections.size());
    for (const auto& d : detections) {
      // The exemption works one way: a rider or camera holder is not dropped, but as the top entry
      // it can still suppress others. For other labels an overlap of exactly 0.5 is already enough
      // to be dropped.
      if (d.label == "Rider" || d.label == "Camholder" ||
          ComputePanoIou(top.box, d.box, kBaseFrameWidth, kBaseFrameHeight, "union") < nms_iou_threshold_) {
        kept.push_back(d);
      }
    }
    detections.swap(kept);
  }
  return out;
}

// Splits the holders from the rest in one pass, then looks for a home for the strongest one. The
// remaining holders are discarded, and on equal scores the first seen wins. The pointer to the
// best holder stays valid because it refers to the input list, which is not modified.
std::vector<DetResult> BaseContext::HandleCamholder(const std::vector<DetResult>& results) {
  std::vector<DetResult> out;
  const DetResult* best = nullptr;
  float best_score = -1.0f;
  for (const auto& r : results) {
    if (!BaseHasName(r, "Camholder")) {
      out.push_back(r);
      continue;
    }
    const float s = BaseScoreOfName(r, "Camholder");
    if (s > best_score) {
      best_score = s;
      best = &r;
    }
  }
  if (best == nullptr) return out;
  int match = -1;
  float best_iou = 0.0f;
  for (size_t i = 0; i < out.size(); ++i) {
    const float iou = ComputePanoIou(best->GetBbox(), out[i].GetBbox(), kBaseFrameWidth, kBaseFrameHeight, "union");
    // Of the overlaps 0.35 and 0.6, both above the limit, the second object is chosen.
    if (iou > kBaseCamholderIou && iou > best_iou) {
      best_iou = iou;
      match = static_cast<int>(i);
    }
  }
  if (match >= 0) {
    // The object keeps its own box and gains only the name and score. completed() has to follow,
    // as the label text is built from the names.
    out[static_cast<size_t>(match)].AddClsNameAndScore("Camholder", best_score);
    out[static_cast<size_t>(match)].completed();
    return out;
  }
  out.push_back(*best);
  return out;
}

// Works in two passes so that matching sees only the non-rider objects: riders are appended in the
// second pass, and thus never fold into one another. Appending at the end also keeps the indices
// stored in matches valid.
std::vector<DetResult> BaseContext::HandelRider(const std::vector<DetResult>& results) {
  std::vector<DetResult> out;
  std::vector<std::pair<const DetResult*, float>> riders;
  for (const auto& r : results) {
    if (BaseHasName(r, rider_name_)) {
      riders.emplace_back(&r, BaseScoreOfName(r, rider_name_));
    } else {
      out.push_back(r);
    }
  }
  if (riders.empty()) return out;
  std::vector<float> rider_scores(out.size(), 0.0f);
  std::vector<int> matches(riders.size(), -1);
  for (size_t k = 0; k < riders.size(); ++k) {
    float best = kBaseRiderIou;
    for (size_t i = 0; i < out.size(); ++i) {
      const float iou =
          ComputePanoIou(riders[k].first->GetBbox(), out[i].GetBbox(), kBaseFrameWidth, kBaseFrameHeight, "union");
      if (iou > best) {
        best = iou;
        matches[k] = static_cast<int>(i);
      }
    }
    if (matches[k] >= 0) {
      // Riders sharing an object leave their highest score here: with 0.6 and 0.8 the object gets
      // 0.8.
      float& s = rider_scores[static_cast<size_t>(matches[k])];
      s = std::max(s, riders[k].second);
    }
  }
  for (size_t k = 0; k < riders.size(); ++k) {
    if (matches[k] < 0) {
      out.push_back(*riders[k].first);
      continue;
    }
    DetResult& entry = out[static_cast<size_t>(matches[k])];
    // The name is added once per object, so a second rider on the same object changes nothing.
    if (!entry.FindClsName({rider_name_})) {
      entry.AddClsNameAndScore(rider_name_, rider_scores[static_cast<size_t>(matches[k])]);
      entry.completed();
    }
  }
  return out;
}

// Keeps a heap of the k largest boxes seen so far and replaces its smallest whenever a larger one
// arrives. The first detection is pushed without looking at k, so even k = 0 yields one entry.
// Camera holders compete for places by area like the others, so one outside the k largest is not
// considered.
std::vector<ObjectDetection> BaseContext::GetLargestKResults(const std::vector<ObjectDetection>& detections,
                                                             const int& k) {
  std::vector<ObjectDetection> collected;
  if (detections.empty()) return collected;
  const auto larger = [](const ObjectDetection& a, const ObjectDetection& b) {
    return static_cast<float>(BaseArea(a)) > static_cast<float>(BaseArea(b));
  };
  // The smallest area on top.
  std::priority_queue<ObjectDetection, std::vector<ObjectDetection>, decltype(larger)> heap(larger);
  heap.push(detections[0]);
  for (size_t i = 1; i < detections.size(); ++i) {
    if (static_cast<int>(heap.size()) < k) {
      heap.push(detections[i]);
    } else if (static_cast<float>(BaseArea(heap.top())) < static_cast<float>(BaseArea(detections[i]))) {
      heap.pop();
      heap.push(detections[i]);
    }
  }
  bool have_holder = false;
  ObjectDetection holder;
  float holder_score = -1.0f;
  while (!heap.empty()) {
    const ObjectDetection d = heap.top();
    heap.pop();
    if (d.label == camholder_name_) {
      // Several holders collapse into the one with the best score, so the result can be shorter
      // than k.
      if (d.score > holder_score) {
        holder_score = d.score;
        holder = d;
        have_holder = true;
      }
      continue;
    }
    collected.push_back(d);
  }
  // The heap yields areas in ascending order; reversing gives largest first, which GetDetResult
  // relies on when it takes the front entry as its seed.
  std::reverse(collected.begin(), collected.end());
  if (have_holder) {
    const float area = static_cast<float>(BaseArea(holder));
    // The holder goes before the first smaller box to keep the descending order, or at the end
    // when none is smaller.
    auto it = std::find_if(collected.begin(), collected.end(),
                           [area](const ObjectDetection& d) { return static_cast<float>(BaseArea(d)) < area; });
    collected.insert(it, holder);
  }
  return collected;
}

// Takes the largest remaining box as a seed, absorbs the boxes that overlap it, and repeats with
// those left over. The input list is used up on the way: it is cut to the ten largest, and on
// return holds only what remained after the fifth object.
std::vector<DetResult> BaseContext::GetDetResult(std::vector<ObjectDetection>& detections) {
  const int k = detections.size() < 11 ? static_cast<int>(detections.size()) : 10;
  detections = GetLargestKResults(detections, k);
  std::vector<DetResult> out;
  while (!detections.empty() && out.size() < 5) {
    ObjectDetection top = detections.front();
    DetResult r = BaseResultOf(top);
    std::vector<ObjectDetection> stay;
    for (size_t i = 1; i < detections.size(); ++i) {
      ObjectDetection d = detections[i];
      // The seed grows as it absorbs, so later boxes are compared with the enlarged box and the
      // order of the list affects the outcome.
      const float iou = ComputePanoIou(top.box, d.box, kBaseFrameWidth, kBaseFrameHeight, "union");
      if (iou <= merge_iou_threshold_) {
        stay.push_back(d);
        continue;
      }
      // A box running past the right edge is moved to negative x before the union. A seed at x
      // 1250, width 60 becomes -30 to 30; joined with 5 to 45 it spans -30 to 45, stored as x
      // 1250, width 75.
      if (top.box.x + top.box.width > kBaseFrameWidth) top.box.x -= kBaseFrameWidth;
      if (d.box.x + d.box.width > kBaseFrameWidth) d.box.x -= kBaseFrameWidth;
      const double x1 = std::min(top.box.x, d.box.x);
      const double y1 = std::min(top.box.y, d.box.y);
      const double x2 = std::max(top.box.x + top.box.width, d.box.x + d.box.width);
      const double y2 = std::max(top.box.y + top.box.height, d.box.y + d.box.height);
      top.box = cv::Rect2d(x1 < 0 ? x1 + kBaseFrameWidth : x1, y1, x2 - x1, y2 - y1);
      r.SetBbox(top.box);
      // Names are added without a duplicate test, so two merged persons give two entries.
      r.AddClsNameAndScore(d.label, d.score);
    }
    detections.swap(stay);
    out.push_back(r);
  }
  return out;
}

int BaseContext::RemoveVehicleDet(std::vector<DetResult>& results) {
  // One "Car" among the names is enough, so a merged object goes as a whole even if it also holds
  // other classes.
  results.erase(std::remove_if(results.begin(), results.end(),
                               [](const DetResult& r) { return BaseHasName(r, "Car"); }),
                results.end());
  return 0;
}

int BaseContext::RemoveSmallDet(std::vector<DetResult>& results, const int& width, const int& height,
                                const float& min_view_fov, const std::vector<std::string>& names) {
  const BboxValidator validator(width, height, min_view_fov == -1.0f ? 0.12f : min_view_fov);
  std::vector<DetResult> kept;
  kept.reserve(results.size());
  for (auto& r : results) {
    // With names given, a result carrying more names than the list is kept unchecked: for the list
    // {"Dog"}, a result named "Dog" and "Person" passes whatever its size.
    const bool checked = names.empty() || (r.GetClassNames().size() <= names.size() && r.FindClsName(names));
    // A box that is too large is dropped as well, since any non-zero code counts.
    if (checked && validator.Validate(r.GetBbox()) != 0) continue;
    kept.push_back(r);
  }
  results.swap(kept);
  return 0;
}

int BaseContext::RemoveFalseDet(const std::vector<DetResult>& persons, std::vector<DetResult>& others,
                                const int& width, const int& height) {
  std::vector<DetResult> kept;
  for (const auto& d : others) {
    bool covered = false;
    for (const auto& p : persons) {
      // The overlap is measured on the caller's frame size, not on the 1280 x 640 base, so both
      // lists must use that frame's coordinates.
      if (ComputePanoIou(d.GetBbox(), p.GetBbox(), width, height, "bbox1") > kBaseCoveredByPerson) {
        covered = true;
        break;
      }
    }
    if (!covered) kept.push_back(d);
  }
  others.swap(kept);
  return 0;
}

bool BaseContext::IsBoxAvailable(const cv::Rect2d& box, const cv::Size& size, const float& ratio) {
  const double left = std::ceil(box.x);
  const double top = std::ceil(box.y);
  const double right = std::ceil(box.x + box.width);
  const double bottom = std::ceil(box.y + box.height);
  const float w = static_cast<float>(right - left) / static_cast<float>(size.width);
  const float h = static_cast<float>(bottom - top) / static_cast<float>(size.height);
  // The smaller share decides: a 320 x 128 box in a 1280 x 640 image has shares 0.25 and 0.2, so
  // it fails a ratio of 0.25.
  return std::min(w, h) >= ratio;
}

// Gives 1 as soon as one box is large enough, and 0 for an empty list; detection scores play no
// part.
float BaseContext::GetScoreFromBoxes(const std::vector<ObjectDetection>& detections, const cv::Size& size,
                                     const float& ratio) {
  for (const auto& d : detections) {
    if (IsBoxAvailable(d.box, size, ratio)) return 1.0f;
  }
  return 0.0f;
}

}  // namespace observer
}  // namespace pano_ae
}  // namespace vxa
