#pragma once

// The classifier set-up the classifying analysis modules share: a task's
// configuration with the run settings of the module's model item, and the
// classifier facade opened on the item's model.

#include <chrono>
#include <memory>
#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "classifier/classifier_context.h"
#include "classifier/classify_config.h"
#include "application/dynamic_ae/modules/module_base.h"

namespace vxa {
namespace dynamic_ae {

// Replaces `config` and `classifier`; appends the configuration's MNN run
// parameters to `params` for an MNN item. Returns the classifier's open
// status (0 = ready).
int OpenModuleClassifier(ClassificationTask task, const ModelInfoItem& item, std::vector<MNNParams*>& params,
                         std::shared_ptr<ClassificationConfig>& config, std::unique_ptr<ClassifierContext>& classifier);

// Elapsed steady-clock time since `start` in milliseconds, whole microseconds.
double ElapsedMs(std::chrono::steady_clock::time_point start);

// A module that classifies the single frame of each task and reduces the
// class scores to one score of its own part of the frame's result.
class FrameClassifierModule : public ModuleBase {
 public:
  ~FrameClassifierModule() override;
  int InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) override;
  int RunModule(const FrontendInputInfo& input) override;
  int RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) override;
  int RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) override;
  void Reset() override {}

 protected:
  using Part = cvflow::AutoEditorScoreResult cvflow::AutoEditorFrontendResult::*;
  using Sampled = SampledModuleItem SampledModuleInfo::*;
  FrameClassifierModule(ClassificationTask task, size_t item, Part part, Sampled sampled, const char* name,
                        bool log_code);
  virtual float FrameScore(const std::vector<ClassificationResult>& results) const = 0;

  std::unique_ptr<ClassifierContext> classifier_;
  std::shared_ptr<ClassificationConfig> config_;

 private:
  ClassificationTask task_;
  size_t item_;
  Part part_;
  Sampled sampled_;
  const char* name_;
  bool log_code_;
};

// Zeroes both series before the first and after the last sampled frame;
// series that inconsistent sampled lists left empty stay empty.
void HandleSpreadBorder(FullModuleItem& item, const std::vector<int>& frame_ids, int frame_count);

}  // namespace dynamic_ae
}  // namespace vxa
