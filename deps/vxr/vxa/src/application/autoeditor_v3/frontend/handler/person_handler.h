#pragma once

// The person handler: runs the person detector on every n-th frame of a
// video and scores a handled frame 1 when it holds a person box of at least
// 6 % of the frame's width and height. Switched off, it records a box over
// the central half of each handled frame instead of running the detector.

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "Utils/camfx_api.h"
#include "application/autoeditor_v3/frontend/handler/base_handler.h"

namespace vxa {
namespace mmdet {
class MMDetectionConfig;
}  // namespace mmdet

namespace autoeditor_v3 {
namespace frontend {

// Status of a handler used out of order (no configuration, no interval).
constexpr int32_t kHandlerInternalError = 336;

class CAMFX_API PersonHandler : public BaseHandler {
 public:
  PersonHandler();
  ~PersonHandler() override;

  void SetModuleConfig(std::vector<MNNParams*>& params, const ModelInfo& info) override;
  int32_t CreateModule(ModelGroup& group, const ModelInfo& info) override;
  void SetInterval(const SampleConfig& config) override;
  int32_t HandleFrame(FrontendResult& result, const FrontendInputInfo& input) override;
  void HandleSampledModuleInfo(SampledModuleInfo& sampled, const FrontendResult& result, const VideoInfo& video,
                               const cv::Size_<int>& size) override;
  bool HasElement(const SampledModuleInfo& sampled) override;
  int32_t HandleFullModuleInfo(FullModuleInfo& full, const SampledModuleInfo& sampled,
                               const SampleConfig& config) override;

  // Creates the detector as CreateModule does, keeping the GPU mode: for
  // the model tuning, which writes the tuning cache itself.
  int32_t Tunning(ModelGroup& group, const ModelInfo& info);
  // The detector on one image; 0 or the detector's status.
  int32_t RunModule(std::vector<ObjectDetection>& detections, const cv::Mat& image,
                    std::shared_ptr<mmdet::MMDetectionContext> detector);
  const char* GetModelVersion() const;

 private:
  std::shared_ptr<mmdet::MMDetectionConfig> config_;
  const char* model_version_;
};

}  // namespace frontend
}  // namespace autoeditor_v3
}  // namespace vxa
