#pragma once

// What every overlay item's layer gives the compositor: the RGBA pixels to
// draw for a frame timestamp. Layers open their media only through a
// MediaPolicy, which keeps them inside the folders the system keeps overlay
// media and fonts in.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effects/config_store.h"

// RGBA pixels (straight alpha) that a layer lends the compositor until its
// next call.
struct LayerPixels {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  // Names the pixels' content: while a layer hands out the same nonzero
  // serial, the pixels are the ones it lent with it before (the compositor
  // keeps what it made of them). 0: they may change with every call.
  uint64_t serial = 0;
};

// `count` consecutive serials no layer of this process has handed out.
uint64_t NextLayerPixelsSerials(uint64_t count);

struct LayerPlaybackState {
  bool finished = false;
};

// The folders overlay media may be opened from. Paths are canonicalised
// (symbolic links and ".." resolved) and must name a regular file inside
// one of the roots; with no roots nothing may be opened.
class MediaPolicy {
 public:
  void SetRoots(const std::vector<std::string>& roots);
  std::vector<std::string> Roots() const;
  // The canonical path of an allowed file of at most `max_bytes`; false with
  // the reason in `error` otherwise.
  bool Resolve(const std::string& path, uint64_t max_bytes, std::string* canonical,
               std::string* error) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> roots_;  // as given; canonicalised at each use
};

class FontCache;

class IOverlayLayer {
 public:
  virtual ~IOverlayLayer() = default;
  virtual bool Prepare(const OverlayLayerData& item) = 0;
  virtual bool GetPixels(int64_t timestamp_ms, LayerPixels& out) = 0;
  // May be called from any thread.
  virtual LayerPlaybackState GetPlaybackState() const { return {}; }
};

// 1 image, 2 video, 3 text (needs `fonts`); null for anything else. Layers
// open media through `policy`, which must outlive them.
std::unique_ptr<IOverlayLayer> MakeOverlayLayer(int type, FontCache* fonts,
                                                const MediaPolicy* policy);
