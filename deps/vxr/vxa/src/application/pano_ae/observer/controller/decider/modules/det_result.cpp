/*
 * Holds one detected object with its names, scores and weight items, and condenses them into a
 * label text and a single weight. Names and scores are parallel lists that AddClsNameAndScore
 * extends together. completed() rebuilds the text and weight from them, so it has to run again
 * after a name is added.
 */
#include "application/pano_ae/observer/controller/decider/modules/det_result.h"

#include <algorithm>
#include <stdexcept>

#include "detector/detector_classes_set.h"

namespace vxa {
namespace pano_ae {
namespace observer {

namespace {

// Keys with coefficient 0 add nothing to the total, whatever their item holds. A key outside the
// table throws, so a new key needs an entry here.
float DetResultCoefficient(WeightKey key) {
  static const std::map<WeightKey, float> coefficients = {{kWeightKey0, 0.0f}, {kWeightKey1, 1.0f},
                                                          {kWeightKey2, 0.5f}, {kWeightKey3, 0.5f},
                                                          {kWeightKey4, 0.0f}, {kWeightKey5, 0.0f}};
  const auto it = coefficients.find(key);
  if (it == coefficients.end()) throw std::out_of_range("map::at:  key not found");
  return it->second;
}

const std::vector<std::string>& DetResultPersonNames() {
  static const std::vector<std::string> names = DetectorClassesSet().person_rbkc_classes;
  return names;
}

}  // namespace

DetResult::DetResult(const cv::Rect2d& bbox, const std::vector<std::string>& class_names,
                     const std::vector<float>& scores, const std::map<WeightKey, float>& weight_items,
                     const float& weight_scale)
    : bbox_(bbox), class_names_(class_names), score_(scores), weight_scale_(weight_scale) {
  if (weight_items.empty()) {
    // Filling in the keys with zeros lets the later loops run over the same set of items.
    for (int k = kWeightKey0; k <= kWeightKey5; ++k) weight_items_[static_cast<WeightKey>(k)] = 0.0f;
  } else {
    weight_items_ = weight_items;
  }
}

float DetResult::GetWeightItem(const WeightKey& key) const {
  const auto it = weight_items_.find(key);
  return it == weight_items_.end() ? 0.0f : it->second;
}

void DetResult::AddClsNameAndScore(const std::string& name, const float& score) {
  class_names_.push_back(name);
  score_.push_back(score);
}

bool DetResult::FindClsName(const std::vector<std::string>& names) const {
  for (const auto& n : names) {
    if (std::find(class_names_.begin(), class_names_.end(), n) != class_names_.end()) return true;
  }
  return false;
}

void DetResult::CalWeight() {
  // Uses the items as stored, without the scaling and the person test that completed() applies.
  for (const auto& item : weight_items_) weight_ += item.second * DetResultCoefficient(item.first);
}

void DetResult::completed() {
  cls_name_shuttle_.clear();
  weight_ = 0.0f;
  for (size_t i = 0; i < class_names_.size(); ++i) {
    const float score = i < score_.size() ? score_[i] : 0.0f;
    // Scores appear as truncated percentages: "Person" with 0.756 becomes "Person(75)".
    cls_name_shuttle_ += class_names_[i] + "(" + std::to_string(static_cast<int>(score * 100.0f)) + "),";
  }
  if (!cls_name_shuttle_.empty() && cls_name_shuttle_.back() == ',') cls_name_shuttle_.pop_back();
  const bool person_like = FindClsName(DetResultPersonNames());
  for (auto& item : weight_items_) {
    // These two items count only for an object with at least one person class name; otherwise they
    // are cleared for good.
    if ((item.first == kWeightKey2 || item.first == kWeightKey3) && !person_like) {
      item.second = 0.0f;
      continue;
    }
    // The scaled value is stored back, so GetWeightItem returns it afterwards. With scale 0.5,
    // items 0.4 for kWeightKey1 and 0.6 for kWeightKey2 give 0.2 + 0.3 * 0.5 = 0.35 for a person.
    if (item.second > 0.0f) item.second *= weight_scale_;
    weight_ += item.second * DetResultCoefficient(item.first);
  }
}

}  // namespace observer
}  // namespace pano_ae
}  // namespace vxa
