#pragma once

// The duplicate-feature module: the colour-histogram fingerprint of every
// sampled frame, which the editor compares to find similar sections.

#include <memory>

#include "application/autoeditor_v3.5/cvflow/frontend/modules/hsv_hist_feature.h"
#include "application/dynamic_ae/modules/module_base.h"

namespace vxa {
namespace dynamic_ae {

class DedupFeat : public ModuleBase {
 public:
  DedupFeat();
  ~DedupFeat() override;
  int InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) override;
  int RunModule(const FrontendInputInfo& input) override;
  int RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) override;
  int RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) override;
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;
  void Reset() override {}

 private:
  std::unique_ptr<cvflow::HsvHistFeatExtractor> hsv_hist_feat_extractor_;
};

}  // namespace dynamic_ae
}  // namespace vxa
