#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "util/model_info.h"

namespace vxa {
namespace face_attr {

// The landmark model's tensors, its input normalisation and how a face box
// becomes its input.
struct LandmarksModelExtraInfo : public util::ModelInfo {
  std::vector<float> mean;
  std::vector<float> multiplier;
  // The square cut around a face is this many times its longer side.
  float enlarge = 0.0f;
  int32_t point_count = 0;
};

class LandmarksModelDescription : public util::ModelDescription {
 public:
  LandmarksModelDescription() { info_.description = "Landmarks"; }
  const util::ModelInfo& GetModelInfo() const override { return info_; }
  const LandmarksModelExtraInfo& GetExtraInfo() const { return info_; }
  void SetExtraInfo(const LandmarksModelExtraInfo& info) { info_ = info; }

 private:
  LandmarksModelExtraInfo info_;
};

// Engine parameters and the model description. Copies share one
// description.
class LandmarksConfig {
 public:
  LandmarksConfig();

  const std::shared_ptr<util::ModelDescription>& GetModelDescription() const { return model_description_; }
  const LandmarksModelExtraInfo& GetExtraInfo() const;

  MNNParams mnn_params;
  CoremlParams coreml_params;

 private:
  std::shared_ptr<util::ModelDescription> model_description_;
};

}  // namespace face_attr
}  // namespace vxa
