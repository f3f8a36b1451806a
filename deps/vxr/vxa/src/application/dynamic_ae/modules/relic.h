#pragma once

// The relic module: rates sampled frames with an image regression model
// whose ten outputs are read as a distribution over the ratings 1 to 10, and
// maps the mean rating onto the editor's scale (2 or less 0, 7 or more 10).

#include <memory>

#include "application/dynamic_ae/modules/module_base.h"
#include "regressor/regressor_config.h"
#include "regressor/regressor_context.h"

namespace vxa {
namespace dynamic_ae {

class Relic : public ModuleBase {
 public:
  Relic();
  ~Relic() override;
  int InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) override;
  int RunModule(const FrontendInputInfo& input) override;
  int RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) override;
  int RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) override;
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;
  void Reset() override {}

 private:
  std::shared_ptr<regressor::RegressorContext> regressor_;
  std::shared_ptr<regressor::RegressorConfig> config_;
};

}  // namespace dynamic_ae
}  // namespace vxa
