#pragma once

// The shake module: how steady the camera is, from the optical flow between
// consecutive sampled frames fed to the shake analyser; its packed direction
// and angle measures become 10 (steady) or 0 (shaky) per sample, with
// thresholds chosen by the video's scene group.

#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include "application/autoeditor_v3.5/cvflow/frontend/modules/shake.h"
#include "application/dynamic_ae/modules/module_base.h"

namespace vxa {
namespace dynamic_ae {

class Shake : public ModuleBase {
 public:
  Shake();
  ~Shake() override;
  int InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) override;
  int RunModule(const FrontendInputInfo& input) override;
  int RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) override;
  int RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) override;
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override;
  void Reset() override;
  void SetIsPano(bool is_pano) override { is_pano_ = is_pano; }
  int GetTailSampleResult(SampledModuleInfo& info, bool is_pano) override;

  const cvflow::Shake& Analyser() const { return *shake_; }

 private:
  static std::unique_ptr<cvflow::Shake> NewAnalyser();

  bool is_pano_ = false;
  cv::Mat prev_gray_;
  int32_t prev_frame_id_ = -1;
  std::unique_ptr<cvflow::Shake> shake_;
  cv::Ptr<cv::DISOpticalFlow> dis_;
};

}  // namespace dynamic_ae
}  // namespace vxa
