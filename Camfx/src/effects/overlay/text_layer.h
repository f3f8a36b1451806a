#pragma once

// The layer of text items: the text rendered once per change of its text,
// font, size, colour or style into an RGBA image, characters the font lacks
// taken from the font's fallback.

#include <cstdint>
#include <string>

#include "effects/overlay/overlay_layer.h"

struct SDL_Surface;
class FontCache;

class TextLayer : public IOverlayLayer {
 public:
  explicit TextLayer(FontCache* fonts);
  ~TextLayer() override;

  bool Prepare(const OverlayLayerData& item) override;
  bool GetPixels(int64_t timestamp_ms, LayerPixels& out) override;
  void Reset();
  bool RenderToSurface(const OverlayLayerData& item);

  static constexpr int kMaxSide = 14000;

 private:
  FontCache* fonts_;
  std::string text_;
  std::string font_path_;
  int32_t font_size_ = 0;
  std::string font_color_;
  int32_t font_style_ = 0;
  SDL_Surface* surface_ = nullptr;
  uint64_t serial_ = 0;  // of surface_'s pixels
  bool render_failed_ = false;
};

struct TextColor {
  uint8_t r = 255, g = 255, b = 255, a = 255;
};
// "#RRGGBB" or "#RRGGBBAA"; anything else is opaque white.
TextColor ParseTextColor(const std::string& text);
