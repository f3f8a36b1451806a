#pragma once

// The front-end handler of the version-3 automatic editor: one handler per
// kind of analysis. For one video a handler is configured with its model,
// creates its model context and takes its sampling interval; it then
// handles the frames one by one into a FrontendResult, condenses that into
// one score per handled frame and spreads those scores over every frame of
// the video. The defaults below do nothing and succeed.

#include <cstdint>
#include <vector>

#include <opencv2/core/types.hpp>

#include "Utils/camfx_api.h"
#include "application/autoeditor_v3/frontend/handler/autoeditor_v3_types.h"

namespace vxa {
namespace autoeditor_v3 {
namespace frontend {

class CAMFX_API BaseHandler {
 public:
  BaseHandler() = default;
  virtual ~BaseHandler();

  // Builds the model configuration and appends the MNN parameter blocks the
  // caller is to manage.
  virtual void SetModuleConfig(std::vector<MNNParams*>& params, const ModelInfo& info);
  // Creates the model context into `group`; 0 on success.
  virtual int32_t CreateModule(ModelGroup& group, const ModelInfo& info);
  virtual void SetInterval(const SampleConfig& config);
  virtual int32_t HandleFrame(FrontendResult& result, const FrontendInputInfo& input);
  // `size` is the frame size (width, height).
  virtual void HandleSampledModuleInfo(SampledModuleInfo& sampled, const FrontendResult& result,
                                       const VideoInfo& video, const cv::Size_<int>& size);
  // Whether the video holds the handler's subject.
  virtual bool HasElement(const SampledModuleInfo& sampled);
  // Runs the model again and drops the held frames; the configuration, the
  // model context and the interval stay.
  virtual void Reset();
  virtual void GetFrameBufferVector(std::vector<FrameBuffer>& out);
  virtual int32_t HandleFrameBufferVector(FrontendResult& result, const ModelGroup& group, bool flag);
  virtual int32_t HandleFullModuleInfo(FullModuleInfo& full, const SampledModuleInfo& sampled,
                                       const SampleConfig& config);
  // Between frames: whether the model runs.
  void Switch(bool on);

 protected:
  // Sampling interval in frames.
  int32_t interval_ = 0;
  bool enable_ = true;
  std::vector<FrameBuffer> frame_buffers_;
};

}  // namespace frontend
}  // namespace autoeditor_v3
}  // namespace vxa
