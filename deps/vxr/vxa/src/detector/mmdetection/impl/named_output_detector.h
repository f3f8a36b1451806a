#pragma once

#include <string>
#include <vector>

#include "detector/mmdetection/mmdetector.h"

namespace vxa {
namespace mmdet {

// A back end whose outputs are read by name: each role's getter empties the
// list and reads that role's names, taken from the record the detector was
// made with or last reset to.
class NamedOutputDetector : public MMDetector {
 public:
  int GetBBoxPreds(FeatureMapList& maps) final { return ReadRole(model_extra_info_.box_output_names, maps); }
  int GetScorePreds(FeatureMapList& maps) final { return ReadRole(model_extra_info_.cls_output_names, maps); }
  int GetObjectnessPreds(FeatureMapList& maps) final { return ReadRole(model_extra_info_.obj_output_names, maps); }
  int GetAttrPreds(FeatureMapList& maps) final { return ReadRole(model_extra_info_.attr_output_names, maps); }
  int GetPointPreds(FeatureMapList& maps) final { return ReadRole(model_extra_info_.kpt_output_names, maps); }
  void ResetModelExtraInfo(const ModelExtraInfo& info) final { model_extra_info_ = info; }

 protected:
  explicit NamedOutputDetector(const ModelExtraInfo& info) : model_extra_info_(info) {}

  // Appends one map per name; an engine code when an output is missing.
  virtual int GetMaps(const std::vector<std::string>& names, FeatureMapList& maps) = 0;

  ModelExtraInfo model_extra_info_;

 private:
  int ReadRole(const std::vector<std::string>& names, FeatureMapList& maps) {
    maps.clear();
    return GetMaps(names, maps);
  }
};

}  // namespace mmdet
}  // namespace vxa
