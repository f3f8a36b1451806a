#pragma once

// The video-scene module: 21 scene-class scores per sampled frame from a
// multi-label classifier. A frame much wider (or taller) than square is
// classified as two overlapping crops and each class keeps its higher score.

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "application/dynamic_ae/modules/module_base.h"
#include "classifier/classifier_context.h"
#include "classifier/classify_config.h"

namespace vxa {
namespace dynamic_ae {

// The scene tiles of an 8-bit BGR frame: the whole frame, or its two
// overlapping two-thirds crops when one side exceeds 1.5 times the other,
// each letterboxed into a black square and scaled to 256 x 256 RGB floats in
// 0 .. 1; as channel planes when `change_layout`. Returns 0, or 2 (nothing
// appended) for an empty or not 8-bit three-channel image.
int PreProccessSplit256(const cv::Mat& source, std::vector<cv::Mat>& tiles, bool change_layout);

class Scene : public ModuleBase {
 public:
  Scene();
  ~Scene() override;
  int InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) override;
  int RunModule(const FrontendInputInfo& input) override;
  int RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) override;
  int RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) override;
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;
  void Reset() override {}

  // The crops of a frame, without letterboxing or scaling; 2 for an empty image.
  int Preprocess(std::vector<cv::Mat>& crops, const cv::Mat& source);
  // Appends the best result of each class position over the tiles' lists;
  // 704 without lists, 708 when a tile has fewer results than the first.
  int PostProcess(std::vector<ClassificationResult>& out,
                  const std::vector<std::vector<ClassificationResult>>& per_tile);
  static std::vector<float> GetScore(const std::vector<ClassificationResult>& results);

  bool change_layout() const { return change_layout_; }

 private:
  std::unique_ptr<ClassifierContext> classifier_;
  std::shared_ptr<ClassificationConfig> config_;
  bool change_layout_ = true;
};

}  // namespace dynamic_ae
}  // namespace vxa
