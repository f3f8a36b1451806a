#pragma once

#include <memory>
#include <string>

#include "trackerv2/algorithm_param.h"
#include "util/model_info.h"

namespace vxt {

// Template network: the 128 x 128 target patch in, the correlation kernel out.
class FearTrackerTemplateModelDescription : public vxa::util::ModelDescription {
 public:
  FearTrackerTemplateModelDescription();
  const vxa::util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  vxa::util::ModelInfo info_;
};

// Search network: the kernel and the 256 x 256 search patch in, the box-side
// distances and the raw class score of every score-map cell out.
class FearTrackerSearchModelDescription : public vxa::util::ModelDescription {
 public:
  FearTrackerSearchModelDescription();
  const vxa::util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  vxa::util::ModelInfo info_;
};

// The FEAR settings with the tensors of its two networks.
class FearTrackerConfig : public FearTrackerParam {
 public:
  FearTrackerConfig();
  virtual ~FearTrackerConfig() = default;
  FearTrackerConfig(const FearTrackerConfig&) = default;
  FearTrackerConfig& operator=(const FearTrackerConfig&) = default;

  // Shared between copies of the configuration and the model back ends.
  std::shared_ptr<vxa::util::ModelDescription> template_description;
  std::shared_ptr<vxa::util::ModelDescription> search_description;
};

}  // namespace vxt
