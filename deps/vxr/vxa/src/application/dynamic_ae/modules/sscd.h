#pragma once

// The copy-detection feature module: a 512-value image descriptor of every
// sampled frame from a neural feature extractor; near-duplicate frames have
// near descriptors.

#include <memory>

#include "application/dynamic_ae/modules/module_base.h"
#include "perception/feature_extractor/feature_extractor.h"

namespace vxa {
namespace dynamic_ae {

class SscdExtractor : public ModuleBase {
 public:
  SscdExtractor();
  ~SscdExtractor() override;
  int InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) override;
  int RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) override;
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;

 private:
  std::shared_ptr<FeatureExtractorConfig> config_;
  std::shared_ptr<FeatureExtractorContext> feature_extractor_;
};

}  // namespace dynamic_ae
}  // namespace vxa
