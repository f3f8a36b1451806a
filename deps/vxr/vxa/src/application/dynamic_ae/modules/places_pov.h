#pragma once

// The places module (10 for an outdoor frame) and the point-of-view module
// (10 for a frame seen from the holder's own eyes), each from one image
// classifier per sampled frame.

#include <vector>

#include "application/dynamic_ae/modules/classifier_module.h"

namespace vxa {
namespace dynamic_ae {

class Places : public FrameClassifierModule {
 public:
  Places();
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;

 protected:
  float FrameScore(const std::vector<ClassificationResult>& results) const override;
};

class Pov : public FrameClassifierModule {
 public:
  Pov();
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;

 protected:
  float FrameScore(const std::vector<ClassificationResult>& results) const override;
};

}  // namespace dynamic_ae
}  // namespace vxa
