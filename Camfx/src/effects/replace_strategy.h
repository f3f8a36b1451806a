#pragma once

// The strategy of background replacement with a picture (mode 4) or a
// looping video (mode 5): the person of the camera frame over the chosen
// background. One object serves both modes.

#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "effects/pipeline.h"
#include "effects/strategy_util.h"

namespace vxa {
namespace bokeh {
class BokehContext;
}  // namespace bokeh
}  // namespace vxa

namespace vxc {
class BokehBlurMetal;
}  // namespace vxc

class ReplaceStrategy : public IEffectStrategy {
 public:
  ReplaceStrategy();
  ~ReplaceStrategy() override;

  bool Init(EffectContext& context) override;
  bool Apply(EffectContext& context, const UserConfig& config, CVPixelBufferRef input, CVPixelBufferRef dst,
             long long timestamp) override;
  int ModeId() const override { return 4; }

  // A new segmentation context on the segmentor of the working orientation
  // and a new, unprepared compositor.
  bool InitContexts(EffectContext& context, bool flag);
  // Prepares the compositor for the working size (and hands it the loaded
  // picture again, so that mode 4 goes on after a size change).
  bool InitReplaceProcess(int width, int height);
  // A picture, fitted to the working size; false (background unchanged)
  // for a missing, unreadable or undecodable file.
  bool LoadImage(EffectContext& context, const std::string& path);
  // Opens the process-wide background video reader on the file.
  bool OpenVideo(int width, int height, const std::string& path);

  // For tests: the loaded picture (I420 at the working size).
  cv::Mat BackgroundImage();

 private:
  bool ApplyImage(EffectContext& context, CVPixelBufferRef input, CVPixelBufferRef dst);
  bool ApplyVideo(EffectContext& context, const UserConfig& config, CVPixelBufferRef input, CVPixelBufferRef dst,
                  long long timestamp);

  std::shared_ptr<vxa::bokeh::BokehContext> context_;
  std::shared_ptr<vxc::BokehBlurMetal> process_;
  cv::Mat background_;  // I420
  std::mutex image_mutex_;
  std::mutex video_mutex_;
  bool portrait_ = false;
};
