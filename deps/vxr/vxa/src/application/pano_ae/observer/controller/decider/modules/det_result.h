#pragma once

// One object the panoramic observer saw: a box on the panorama with the
// class names and scores merged into it, a summary text and a weight.

#include <cstdint>
#include <map>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>


namespace vxa {
namespace pano_ae {

// Keys of the weight items; 2 and 3 count for person-like objects only.
enum WeightKey : int32_t {
  kWeightKey0 = 0,
  kWeightKey1 = 1,
  kWeightKey2 = 2,
  kWeightKey3 = 3,
  kWeightKey4 = 4,
  kWeightKey5 = 5,
};

namespace observer {

class DetResult {
 public:
  // An empty item map gives the six keys with 0.
  DetResult(const cv::Rect2d& bbox, const std::vector<std::string>& class_names, const std::vector<float>& scores,
            const std::map<WeightKey, float>& weight_items, const float& weight_scale);

  const cv::Rect2d& GetBbox() const { return bbox_; }
  void SetBbox(const cv::Rect2d& bbox) { bbox_ = bbox; }
  const std::vector<std::string>& GetClassNames() const { return class_names_; }
  const std::vector<float>& GetScore() const { return score_; }
  const std::string& GetClsNameShuttle() const { return cls_name_shuttle_; }
  float GetWeight() const { return weight_; }
  void SetWeight(float weight) { weight_ = weight; }
  float GetWeightItem(const WeightKey& key) const;
  std::map<WeightKey, float> GetAllWeightItem() const { return weight_items_; }
  void SetWeightItem(const WeightKey& key, float value) { weight_items_[key] = value; }
  void AddClsNameAndScore(const std::string& name, const float& score);
  // True when a name of `names` is one of this object's names.
  bool FindClsName(const std::vector<std::string>& names) const;
  // Adds the coefficient-weighted sum of the items to the weight; a key
  // without a coefficient throws std::out_of_range.
  void CalWeight();
  // Rebuilds the summary text ("Person(87),Rider(45)") and the weight,
  // scaling the positive items.
  void completed();

 private:
  cv::Rect2d bbox_;
  std::string cls_name_shuttle_;
  std::vector<std::string> class_names_;
  std::vector<float> score_;
  std::map<WeightKey, float> weight_items_;
  float weight_ = 0.f;
  float weight_scale_ = 1.f;
};

}  // namespace observer
}  // namespace pano_ae
}  // namespace vxa
