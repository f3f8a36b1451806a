#pragma once

// The per-frame effect pipeline: the strategy of the frame's mode (or the
// plain conversion), then the beauty stage, then the overlay compositor.
// Also the strategy interface and the context every strategy shares.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "effects/config_store.h"
#include "effects/frame_converter.h"

struct AVFrame;
class BeautyOverlay;
class OverlayCompositor;

namespace vxa {
namespace rvm {
class RvmContext;
}  // namespace rvm
}  // namespace vxa

// What the strategies share; every member but model_dir refers into the
// engine core and stays valid for the engine's lifetime.
struct EffectContext {
  // Index 0 the landscape model, 1 the portrait one (width < height); empty
  // until the model thread has loaded them.
  std::array<std::reference_wrapper<std::shared_ptr<vxa::rvm::RvmContext>>, 2> segmentors;
  // BGR24 at the reduced size, refreshed before the strategy runs in modes 3, 4, 5.
  std::shared_ptr<AVFrame>& blur_frame;
  // BGR24 at the working size, refreshed before the strategy runs in mode 6.
  std::shared_ptr<AVFrame>& whiteboard_frame;
  uint64_t& width;
  uint64_t& height;
  const std::atomic<bool>& stopping;
  // The running executable's folder, ending in "/"; models lie under
  // "../Resources/models".
  std::string model_dir;

  // The segmentor for the working size's orientation; may be empty.
  std::shared_ptr<vxa::rvm::RvmContext> SegmentorForWorkingSize() const {
    return segmentors[width < height ? 1 : 0].get();
  }
};

class IEffectStrategy {
 public:
  virtual ~IEffectStrategy() = default;
  virtual bool Init(EffectContext& context) = 0;
  // Renders `input` (NV12, working size) into `dst` (BGRA, working size);
  // true when `dst` holds the effect result.
  virtual bool Apply(EffectContext& context, const UserConfig& config, CVPixelBufferRef input,
                     CVPixelBufferRef dst, long long timestamp) = 0;
  // The ControlType value the strategy serves.
  virtual int ModeId() const = 0;
};

class NormalStrategy : public IEffectStrategy {
 public:
  bool Init(EffectContext& context) override;
  bool Apply(EffectContext& context, const UserConfig& config, CVPixelBufferRef input,
             CVPixelBufferRef dst, long long timestamp) override;
  int ModeId() const override { return 2; }
};

class Pipeline {
 public:
  explicit Pipeline(EffectContext& context);
  ~Pipeline();

  void RegisterStrategy(std::shared_ptr<IEffectStrategy> strategy);
  // `mode` is a ControlType value; lets one strategy serve two modes.
  void RegisterStrategyForMode(int mode, std::shared_ptr<IEffectStrategy> strategy);
  // The beauty stage runs while `state` has its effect or template switched on.
  void SetBeautyOverlay(std::shared_ptr<BeautyOverlay> overlay, const BeautyState* state);
  void SetOverlayCompositor(std::shared_ptr<OverlayCompositor> compositor);
  bool HasStrategy(int mode) const { return strategies_.count(mode) != 0; }

  bool Process(CVPixelBufferRef input, CVPixelBufferRef dst, long long timestamp,
               const UserConfig& config, std::atomic<int>& applied_mode);

  // The name a mode has in the timing line.
  static const char* ModeName(int mode);

 private:
  EffectContext* context_;
  std::unordered_map<int32_t, std::shared_ptr<IEffectStrategy>> strategies_;
  std::shared_ptr<BeautyOverlay> beauty_overlay_;
  const BeautyState* beauty_state_ = nullptr;
  std::shared_ptr<OverlayCompositor> compositor_;
};
