#pragma once

// The highlight module: classifies a run of frames as one clip into
// highlight, meaningful, meaningless and waste, and derives the highlight,
// doing, highlight-waste and waste-filter scores of the run.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/modules/module_base.h"
#include "classifier/classifier_context.h"
#include "classifier/classify_config.h"

namespace vxa {
namespace dynamic_ae {

class Highlight : public ModuleBase {
 public:
  Highlight();
  ~Highlight() override;
  int InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) override;
  int RunModule(const FrontendInputInfo& input) override;
  int RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) override;
  // Classifies the first highlight_stack_num frames, which must all have the
  // first one's size and be 8-bit three-channel images (709 otherwise).
  int RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) override;
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;
  void Reset() override {}

  // One per-frame series from sampled scores: spread, optionally raised by
  // the people series `mask`, median smoothed, spread, borders zeroed.
  int GetFullInfo(FullModuleItem& full, const SampledModuleItem& sampled, const std::vector<float>& mask,
                  const VideoInfo& video, float rate, float mask_factor, float median_factor, bool use_mask,
                  bool zero_borders);

 private:
  std::unique_ptr<ClassifierContext> classifier_;
  std::shared_ptr<ClassificationConfig> config_;
  std::map<std::string, float> highlight_weights_{
      {"highlight", 1.0f}, {"meaningful", 0.58f}, {"meaningless", 0.0f}, {"waste", -0.5f}};
  std::map<std::string, float> doing_weights_{
      {"highlight", 1.0f}, {"meaningful", 1.0f}, {"meaningless", 0.0f}, {"waste", 0.0f}};
};

}  // namespace dynamic_ae
}  // namespace vxa
