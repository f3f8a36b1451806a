#pragma once

// Draws the overlay items of the engine's overlay state onto each frame, in
// place: every item's layer gives RGBA pixels, placed by the item's
// position, size, anchor, rotation, scale, opacity and mirror flags and
// drawn in ascending z order over the frame on the compute device.

#include <cstdint>
#include <memory>
#include <string>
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
  OverlayCompositor(const OverlayCompositor&) = delete;
  OverlayCompositor& operator=(const OverlayCompositor&) = delete;

  // False when `frame` is null or the compute device could not be set up.
  bool Apply(CVPixelBufferRef frame, int64_t timestamp_ms);
  // One entry per layer held; may be called from any thread.
  std::vector<LayerStatus> SnapshotOverlayStatus() const;
  void ReleaseRenderResources();
  // The folders overlay images, videos and fonts may be opened from
  // (canonicalised; nothing outside them is opened). Empty until set.
  void SetMediaRoots(const std::vector<std::string>& roots);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
