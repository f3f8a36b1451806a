#pragma once

// The beauty stage: beautification and one makeup style through the effect
// SDK, in place on the engine's BGRA destination buffer.

#include <string>

#include "effects/config_store.h"
#include "effects/frame_converter.h"

class BeautyOverlay {
 public:
  BeautyOverlay(const std::string& effect_sdk_dir, BeautyState& state);
  ~BeautyOverlay();

  // True when the frame went through the stage; false when set-up failed.
  bool Apply(CVPixelBufferRef src, CVPixelBufferRef dst, long long timestamp);
  void Reset();
};
