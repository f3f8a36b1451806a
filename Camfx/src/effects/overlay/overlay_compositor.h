#pragma once

// Draws the overlay items of the engine's overlay state onto each frame.

#include <cstdint>
#include <vector>

#include "effects/config_store.h"
#include "effects/frame_converter.h"

class OverlayCompositor {
 public:
  struct LayerStatus {
    int32_t id = 0;
    bool finished = false;
  };

  explicit OverlayCompositor(const OverlayState& state);
  ~OverlayCompositor();

  bool Apply(CVPixelBufferRef frame, int64_t timestamp_ms);
  std::vector<LayerStatus> SnapshotOverlayStatus() const;
  void ReleaseRenderResources();
};
