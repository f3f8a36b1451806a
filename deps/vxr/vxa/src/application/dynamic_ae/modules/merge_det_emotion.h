#pragma once

// The merged detection and the emotion module as one module: the detector
// runs first on a frame and the emotion module then classifies the faces it
// found on that frame.

#include <memory>
#include <vector>

#include "application/dynamic_ae/modules/module_base.h"

namespace vxa {
namespace dynamic_ae {

class Emotion;
class MergedDetect;

class MergeDetAndEmotion : public ModuleBase {
 public:
  MergeDetAndEmotion();
  ~MergeDetAndEmotion() override;
  // 0, or the code of the first sub-module that fails. A failing detector
  // leaves the module as it was; a failing emotion module still replaces
  // both sub-modules.
  int InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) override;
  // 702 before a successful InitModule; else the detector's code, or the
  // emotion module's when the detector succeeded.
  int RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) override;
  void Reset() override {}
  void SetIsPano(bool) override {}

  MergedDetect* Detector() const { return merge_det_.get(); }
  Emotion* EmotionModule() const { return emotion_.get(); }

 private:
  // Declared first so that it is destroyed last: the emotion module points
  // at it.
  std::unique_ptr<MergedDetect> merge_det_;
  std::unique_ptr<Emotion> emotion_;
};

}  // namespace dynamic_ae
}  // namespace vxa
