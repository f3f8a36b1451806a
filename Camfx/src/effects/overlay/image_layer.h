#pragma once

// The layer of image items: a still picture, or an animated GIF looped by
// frame timestamps.

#include <cstdint>
#include <string>
#include <vector>

#include "effects/overlay/overlay_layer.h"

struct SDL_Surface;

class ImageLayer : public IOverlayLayer {
 public:
  explicit ImageLayer(const MediaPolicy* policy);
  ~ImageLayer() override;

  bool Prepare(const OverlayLayerData& item) override;
  bool GetPixels(int64_t timestamp_ms, LayerPixels& out) override;
  void Reset();

  bool LoadStatic(const std::string& path);
  bool LoadAnimated(const std::string& path);

  // Limits on what is decoded: bytes of the file and pixels over all
  // frames of an animation. A side may be longer than a layer texture
  // holds: the compositor draws such a picture from its top-left part.
  static constexpr uint64_t kMaxFileBytes = 64ull << 20;
  static constexpr uint64_t kMaxTotalPixels = 64ull << 20;

 private:
  const MediaPolicy* policy_;
  std::string path_;
  bool animated_ = false;
  std::vector<SDL_Surface*> frames_;
  std::vector<int32_t> delays_ms_;
  int64_t total_ms_ = 0;
  int64_t start_ms_ = 0;
  bool started_ = false;
  bool load_failed_ = false;
  uint64_t serial_base_ = 0;  // the serial of frames_[0]; one more per frame
};

// What the header of an image file says, read without decoding it.
struct ImageHeaderInfo {
  std::string format;  // "png", "jpeg", "gif" or "bmp"
  int width = 0;
  int height = 0;
  int frames = 1;  // GIF: image descriptors in the file
};
// False (with the reason) for a file of another format or a damaged header.
bool ReadImageHeader(const std::string& path, ImageHeaderInfo* info, std::string* error);
