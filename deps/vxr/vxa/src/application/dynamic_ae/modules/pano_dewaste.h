#pragma once

// The panorama de-waste module: a two-class classifier per sampled frame of
// a panoramic video; 10 (usable) when the first class is at least as likely
// as the second, else 0 (waste).

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "application/dynamic_ae/modules/module_base.h"
#include "classifier/classifier_context.h"
#include "classifier/classify_config.h"

namespace vxa {
namespace dynamic_ae {

// The classifier input of an 8-bit BGR frame: stretched to 224 x 224 with
// the Pillow-compatible resampling, RGB floats in 0 .. 1, as channel planes
// when `planar`. Empty for an image that is not 8-bit three-channel.
cv::Mat PreProess(const cv::Mat& image, bool planar);

// 0 when the first of two class scores is below the second, else 10; 0 for
// any other number of results.
float GetPanoDewasteScore(const std::vector<ClassificationResult>& results);

class PanoDewaste : public ModuleBase {
 public:
  PanoDewaste();
  ~PanoDewaste() override;
  int InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) override;
  // The module scores frame tasks only: 708.
  int RunModule(const FrontendInputInfo& input) override;
  int RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) override;
  int RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) override;
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;
  void Reset() override {}

  bool change_layout() const { return change_layout_; }

 private:
  std::unique_ptr<ClassifierContext> classifier_;
  std::shared_ptr<ClassificationConfig> config_;
  bool change_layout_ = true;
};

}  // namespace dynamic_ae
}  // namespace vxa
