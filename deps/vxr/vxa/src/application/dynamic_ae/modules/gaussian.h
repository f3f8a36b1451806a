#pragma once

// The Gaussian module: a bell-shaped per-frame weight over the whole video,
// highest in the middle frame.

#include "application/dynamic_ae/modules/module_base.h"

namespace vxa {
namespace dynamic_ae {

class Gaussian : public ModuleBase {
 public:
  int InitModule(std::vector<MNNParams*>& /*params*/, const ModelInfo& /*info*/) override { return 0; }
  int RunModule(const FrontendInputInfo& /*input*/) override { return 0; }
  int GetSampledModuleInfo(SampledModuleInfo& /*info*/) override { return 0; }
  // Appends one weight per frame (0 to 10) to the gaussian series.
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;
};

}  // namespace dynamic_ae
}  // namespace vxa
