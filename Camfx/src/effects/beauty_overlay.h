#pragma once

// The beauty stage: beautification (smoothing, whitening, clarity,
// sharpening) and one makeup style through the effect SDK, in place on the
// engine's BGRA destination buffer. Runs on the frame thread only.

#include <memory>
#include <string>

#include "effects/config_store.h"
#include "effects/frame_converter.h"

class EffectHandle;

class BeautyOverlay {
 public:
  // `effect_sdk_dir` ends with "/"; the SDK's models lie in its
  // "ModelResource.bundle".
  BeautyOverlay(const std::string& effect_sdk_dir, BeautyState& state);
  ~BeautyOverlay();
  BeautyOverlay(const BeautyOverlay&) = delete;
  BeautyOverlay& operator=(const BeautyOverlay&) = delete;

  // True when the frame went through the stage (processed, or left as it was
  // because no node applies); false when set-up failed. `timestamp` in ms.
  bool Apply(CVPixelBufferRef src, CVPixelBufferRef dst, long long timestamp);
  // Drops the SDK; the next Apply sets everything up again.
  void Reset();

 private:
  std::string effect_sdk_dir_;
  BeautyState& state_;
  std::shared_ptr<EffectHandle> handle_;
  bool initialised_ = false;
  int32_t init_width_ = 0;
  int32_t init_height_ = 0;
};
