#pragma once

// The strategy of chroma key (mode 13): every pixel of the key colour is
// replaced by a background picture or a looping background video.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "effects/pipeline.h"
#include "effects/strategy_util.h"

namespace vxb {
namespace bokeh_blur {
class ChromaKeyFilterWrapper;
}  // namespace bokeh_blur
}  // namespace vxb

class ChromaKeyStrategy : public IEffectStrategy {
 public:
  enum class LoadKind { Image = 0, Video = 1 };

  // `state` outlives the strategy; its values are read on every frame.
  explicit ChromaKeyStrategy(const ChromaKeyState& state);
  ~ChromaKeyStrategy() override;

  bool Init(EffectContext& context) override;
  bool Apply(EffectContext& context, const UserConfig& config, CVPixelBufferRef input, CVPixelBufferRef dst,
             long long timestamp) override;
  int ModeId() const override { return 13; }

  // Called on the frame thread, without the strategy's lock held, when the
  // keyer reports that it has no background.
  void SetReloadHandler(std::function<void(const std::string&)> handler);
  // A picture (fitted to the working size) or a video for the shared reader.
  bool LoadBackground(EffectContext& context, LoadKind kind, const std::string& path);

  bool EnsureBgraBuffer(size_t width, size_t height);
  void ReleaseBgraBuffer();

  // For tests: the BGRA scratch buffer and its pool (either may be null).
  CVPixelBufferRef ScratchBuffer() const { return scratch_; }
  const corevideo::PixelBufferPool* ScratchPool() const { return pool_; }

 private:
  const ChromaKeyState& state_;
  std::shared_ptr<vxb::bokeh_blur::ChromaKeyFilterWrapper> filter_;
  cv::Mat background_;  // BGRA
  std::function<void(const std::string&)> reload_handler_;
  corevideo::PixelBufferPool* pool_ = nullptr;
  CVPixelBufferRef scratch_ = nullptr;
  size_t scratch_width_ = 0;
  size_t scratch_height_ = 0;
  std::array<double, 4> last_key_{{-1.0, -1.0, -1.0, -1.0}};
  // Keeps LoadBackground (settings thread) and Apply (frame thread) from
  // calling into the keyer at the same time.
  std::mutex filter_mutex_;
};
