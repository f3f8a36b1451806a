#pragma once

// The motion module: whether a noticeable part of the picture moves between
// two consecutive sampled frames, from the dense optical flow of their
// lightness images; 10 moving, 0 still.

#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include "application/autoeditor_v3.5/cvflow/frontend/modules/motion_and_shake.h"
#include "application/dynamic_ae/modules/module_base.h"

namespace vxa {
namespace dynamic_ae {

// The lightness (L of L*a*b*) of a BGR image scaled to the given longer side.
cv::Mat OpticalFlowPreprocess(const cv::Mat& image, int long_side);

class Motion : public ModuleBase {
 public:
  Motion();
  ~Motion() override;
  int InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) override;
  int RunModule(const FrontendInputInfo& input) override;
  int RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) override;
  int RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) override;
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;
  void Reset() override;

 private:
  cv::Mat prev_gray_;
  int32_t prev_frame_id_ = -1;
  cvflow::Motion motion_{0.25};
  cv::Ptr<cv::DISOpticalFlow> dis_;
};

}  // namespace dynamic_ae
}  // namespace vxa
