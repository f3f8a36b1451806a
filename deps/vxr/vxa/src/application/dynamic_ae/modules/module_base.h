#pragma once

// The interface every analysis module of the automatic editor implements.
// The dispatcher runs modules only through the frame-task variant of
// RunModule, Reset and SetIsPano.

#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"

namespace vxa {
namespace dynamic_ae {

struct FullModuleInfo;

struct FrontendInputInfo {
  int32_t frame_id = 0;
  cv::Mat image;
  std::vector<FrameItem> frames;
};

class ModuleBase {
 public:
  virtual ~ModuleBase() = default;
  virtual int InitModule(std::vector<MNNParams*>& /*params*/, const ModelInfo& /*info*/) { return 0; }
  virtual int RunModule(const FrontendInputInfo& /*input*/) { return 0; }
  virtual int RunModule(const FrontendInputInfo& /*input*/, SampledModuleInfo& /*info*/) { return 0; }
  // Runs on the frames of one task and writes the module's own members of `record`.
  virtual int RunModule(int /*frame_id*/, const std::vector<FrameItem>& /*frames*/,
                        cvflow::AutoEditorFrontendResult& /*record*/) {
    return 0;
  }
  virtual int GetSampledModuleInfo(SampledModuleInfo& /*info*/) { return 0; }
  virtual int GetFullModuleInfo(const SampledModuleInfo& /*info*/, FullModuleInfo& /*full*/) { return 0; }
  virtual void Reset() {}
  virtual void SetIsPano(bool /*is_pano*/) {}
  // Appends the results of the area's last frames; only the shake module has any.
  virtual int GetTailSampleResult(SampledModuleInfo& /*info*/, bool /*flag*/) { return 0; }

  float sample_fps = 5.0f;  // rate of the inferred frame stream
  ModuleConfig module_config_;
  int32_t run_count = 0;
  double run_ms = 0.0;
};

}  // namespace dynamic_ae
}  // namespace vxa
