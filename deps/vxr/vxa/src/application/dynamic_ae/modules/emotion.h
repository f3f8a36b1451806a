#pragma once

// The emotion module: classifies the usable faces that the paired merged
// detection module found on the same frame as expressive or neutral; the
// frame's score is the best class weight (10 expressive, 0 neutral).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "application/dynamic_ae/modules/module_base.h"
#include "classifier/classifier_context.h"
#include "classifier/classify_config.h"

namespace vxa {
namespace dynamic_ae {

class MergedDetect;

class Emotion : public ModuleBase {
 public:
  struct FaceItem {
    cv::Rect rect;
    std::vector<ClassificationResult> results;
  };

  Emotion();
  ~Emotion() override;
  int InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) override;
  // The module whose latest faces are classified; not owned.
  int SetMergedDet(MergedDetect* merged);
  int RunModule(const FrontendInputInfo& input) override;
  int RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) override;
  int RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) override;
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;
  void Reset() override {}

  // 1 for an expressive usable face, else 0, over already classified faces.
  static float GetScore(const cv::Size& size, const std::vector<FaceItem>& faces);

  std::map<std::string, float> class_weights{{"expressive", 10.0f}, {"neutral", 0.0f}};
  float box_ratio = 0.06f;
  float border_ratio = 0.05f;

 private:
  MergedDetect* merged_module_ = nullptr;
  std::shared_ptr<ClassificationConfig> cls_config_;
  std::unique_ptr<ClassifierContext> classifier_;
};

}  // namespace dynamic_ae
}  // namespace vxa
