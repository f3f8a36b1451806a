#pragma once

// The strategy of background blur (mode 3): keeps a background-blur wrapper
// prepared for the current frame size and hands each frame to it.

#include <cstdint>
#include <memory>

#include "effects/pipeline.h"
#include "effects/strategy_util.h"

namespace vxb {
namespace bokeh_blur {
class BokehWrapper;
}  // namespace bokeh_blur
}  // namespace vxb

class BlurStrategy : public IEffectStrategy {
 public:
  BlurStrategy();
  ~BlurStrategy() override;

  // Forgets the prepared size, spot flag and mode; returns true.
  bool Init(EffectContext& context) override;
  // Blur modes: 0 the normal blur, 1 the same blur as the application's
  // GPU choice, 2 the lens blur with the depth model (the normal blur when
  // that model cannot be loaded). The output trails the input by one frame.
  bool Apply(EffectContext& context, const UserConfig& config, CVPixelBufferRef input, CVPixelBufferRef dst,
             long long timestamp) override;
  int ModeId() const override { return 3; }

  // Creates and opens the normal wrapper on the segmentor of the working
  // orientation; kept only when it opened.
  bool InitNormal(EffectContext& context, bool flag);
  // Loads the depth model and opens the lens-blur wrapper; kept only when
  // it opened.
  bool InitDeep(EffectContext& context, bool flag);

  // For tests.
  std::shared_ptr<vxb::bokeh_blur::BokehWrapper> NormalWrapper() const;
  std::shared_ptr<vxb::bokeh_blur::BokehWrapper> DeepWrapper() const;

 private:
  std::shared_ptr<vxb::bokeh_blur::BokehWrapper> normal_;
  std::shared_ptr<vxb::bokeh_blur::BokehWrapper> deep_;
  bool portrait_ = false;
  uint64_t last_width_ = 0;
  uint64_t last_height_ = 0;
  bool last_spot_ = false;
  int last_mode_ = 0;
  bool deep_tried_ = false;  // the depth model is loaded once, on demand
};
