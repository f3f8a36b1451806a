/*
 * Renders a text item into one RGBA surface and hands its pixels out for compositing. Prepare
 * compares the item with the values behind the present surface and calls RenderToSurface when one
 * differs. That call splits the content into lines and font runs, measures them, checks the size
 * and then draws them. GetPixels exposes the finished surface, so it yields nothing until a render
 * has succeeded. The surface and the stored values form one state, which Reset clears together.
 */
#include "effects/overlay/text_layer.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "effects/overlay/font_cache.h"
#include "llog/llog.h"

namespace {

const char* TextTtfError() {
  const char* e = TTF_GetError();
  return (e != nullptr && *e != '\0') ? e : "null";
}

// Returns -1 for a character that is not a hex digit, which ParseTextColor takes as a reason to
// reject the whole string.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int StyleBits(int style) {
  switch (style) {
    case 1: return TTF_STYLE_BOLD;
    case 2: return TTF_STYLE_ITALIC;
    case 3: return TTF_STYLE_UNDERLINE;
    case 4: return TTF_STYLE_BOLD | TTF_STYLE_ITALIC;
    case 5: return TTF_STYLE_BOLD | TTF_STYLE_UNDERLINE;
    case 6: return TTF_STYLE_ITALIC | TTF_STYLE_UNDERLINE;
    case 7: return TTF_STYLE_BOLD | TTF_STYLE_ITALIC | TTF_STYLE_UNDERLINE;
    default: return TTF_STYLE_NORMAL;
  }
}

// Decodes one UTF-8 character at `i` (advancing it); U+FFFD for bad bytes.
uint32_t NextCodepoint(const std::string& s, size_t& i) {
  // Needs i < s.size(). The leading bits of the first byte give the length, 0 meaning a byte that
  // can't start a character. A sequence cut off by the end of the string counts as bad too.
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask strips the length bits. For C3 A9, len is 2, C3 & 1F gives 3, and (3 << 6) | 29 hex
  // gives U+00E9.
  uint32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b >> 6) != 2) {
      // Skips just the first byte, so that a valid character starting at the unexpected byte is
      // still decoded.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

struct Run {
  TTF_Font* font;
  std::string text;
};

// A line cut into runs of characters that one font draws: the main font
// where it has the glyph, else the fallback when that has it.
std::vector<Run> SplitRuns(const std::string& line, TTF_Font* main, TTF_Font* fallback) {
  std::vector<Run> runs;
  size_t i = 0;
  while (i < line.size()) {
    const size_t start = i;
    const uint32_t cp = NextCodepoint(line, i);
    TTF_Font* f = main;
    if (fallback != nullptr && !TTF_GlyphIsProvided32(main, cp) && TTF_GlyphIsProvided32(fallback, cp)) {
      f = fallback;
    }
    // Neighbouring characters with the same font share a run. The original bytes are copied, not
    // the decoded value, and a character neither font has stays with the main font.
    if (runs.empty() || runs.back().font != f) runs.push_back({f, std::string()});
    runs.back().text.append(line, start, i - start);
  }
  return runs;
}

struct LineLayout {
  std::vector<Run> runs;
  std::vector<int> widths;
  int width = 0;
};

}  // namespace

// Accepts #RRGGBB, with alpha 255, or #RRGGBBAA; anything else gives a default TextColor.
// "#FFCC0080" becomes 255, 204, 0, 128.
TextColor ParseTextColor(const std::string& text) {
  TextColor c;
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return c;
  int v[8] = {0};
  for (size_t i = 1; i < text.size(); ++i) {
    v[i - 1] = HexDigit(text[i]);
    if (v[i - 1] < 0) return TextColor{};
  }
  c.r = static_cast<uint8_t>(v[0] * 16 + v[1]);
  c.g = static_cast<uint8_t>(v[2] * 16 + v[3]);
  c.b = static_cast<uint8_t>(v[4] * 16 + v[5]);
  c.a = text.size() == 9 ? static_cast<uint8_t>(v[6] * 16 + v[7]) : 255;
  return c;
}

TextLayer::TextLayer(FontCache* fonts) : fonts_(fonts) {}

TextLayer::~TextLayer() { Reset(); }

bool TextLayer::Prepare(const OverlayLayerData& item) {
  if (fonts_ == nullptr) return false;
  if (item.content.empty() || item.font_path.empty() || !(item.font_size > 0)) {
    Reset();
    return false;
  }
  const auto size = static_cast<int32_t>(item.font_size);
  // Only what shapes the pixels is compared, so moving, turning or fading the item doesn't render
  // the text again.
  if (item.content == text_ && item.font_path == font_path_ && size == font_size_ &&
      item.font_color == font_color_ && item.font_style == font_style_) {
    return !render_failed_ && surface_ != nullptr;
  }
  if (!RenderToSurface(item)) {
    render_failed_ = true;
    return false;
  }
  // Stored only after success: a new text that failed still differs from these values and is tried
  // again on the next call.
  text_ = item.content;
  font_path_ = item.font_path;
  font_size_ = size;
  font_color_ = item.font_color;
  font_style_ = item.font_style;
  render_failed_ = false;
  return true;
}

bool TextLayer::RenderToSurface(const OverlayLayerData& item) {
  TTF_Font* font = fonts_->Get(item.font_path, static_cast<int>(item.font_size));
  if (font == nullptr) return false;
  TTF_Font* fallback = fonts_->FallbackOf(item.font_path);
  const int style = StyleBits(item.font_style);
  // A font object keeps its style between uses, so it is set on every render, and before measuring
  // because it can change the widths.
  TTF_SetFontStyle(font, style);
  if (fallback != nullptr) TTF_SetFontStyle(fallback, style);
  const TextColor tc = ParseTextColor(item.font_color);
  const SDL_Color color{tc.r, tc.g, tc.b, tc.a};

  // Lay out first, so that an oversize text is refused before any pixels
  // are allocated for it.
  std::vector<LineLayout> lines;
  size_t begin = 0;
  while (true) {
    const size_t nl = item.content.find('\n', begin);
    // A trailing newline yields a last, empty line: it has no runs but still takes up one line of
    // height.
    const std::string line = item.content.substr(begin, nl == std::string::npos ? std::string::npos : nl - begin);
    LineLayout l;
    l.runs = SplitRuns(line, font, fallback);
    for (const Run& r : l.runs) {
      int w = 0, h = 0;
      if (TTF_SizeUTF8(r.font, r.text.c_str(), &w, &h) != 0) w = 0;
      // Pushed even when measuring failed, to keep widths and runs at matching indexes for the
      // drawing loop.
      l.widths.push_back(w);
      l.width += w;
    }
    lines.push_back(std::move(l));
    if (nl == std::string::npos) break;
    begin = nl + 1;
  }
  int ascent = TTF_FontAscent(font);
  int line_skip = TTF_FontLineSkip(font);
  // SDL_ttf reports the descent as a negative number; here it is a positive depth below the
  // baseline.
  int descent = -TTF_FontDescent(font);
  // The fallback's taller lines only where it draws a character: a text the
  // main font covers keeps the main font's lines, which the editor measured
  // its box by, and is not shrunk into that box.
  bool uses_fallback = false;
  for (const auto& l : lines) {
    for (const Run& r : l.runs) uses_fallback = uses_fallback || (r.font == fallback && !r.text.empty());
  }
  if (fallback != nullptr && uses_fallback) {
    ascent = std::max(ascent, TTF_FontAscent(fallback));
    descent = std::max(descent, -TTF_FontDescent(fallback));
    line_skip = std::max(line_skip, TTF_FontLineSkip(fallback));
  }
  // The largest ascent and descent may come from different fonts. With 28 and 6 in one, 25 and 10
  // in the other, a line needs 38 rows.
  line_skip = std::max(line_skip, ascent + descent);
  int width = 0;
  for (const auto& l : lines) width = std::max(width, l.width);
  // Multiplied in 64 bits so that a very long list of lines can't overflow before the limit check.
  const long long height = static_cast<long long>(line_skip) * static_cast<long long>(lines.size());
  if (width > kMaxSide || height > kMaxSide) {
    LLOGW << "TextLayer: rendered surface oversize " << width << "x" << height
          << ", keep previous surface (frozen until user shortens text/size)";
    // With an earlier surface this counts as success: Prepare stores the new values, and the old
    // pixels and serial stay in use.
    return surface_ != nullptr;
  }
  // Content made only of newlines has width 0; one column keeps the surface from being empty.
  if (width < 1) width = 1;

  SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, width, static_cast<int>(height), 32, SDL_PIXELFORMAT_RGBA32);
  if (out == nullptr) {
    LLOGE << "TextLayer: ConvertSurface RGBA32 failed: " << SDL_GetError();
    return false;
  }
  // Filled with the text colour at alpha 0, not with black, so that blending the soft glyph edges
  // doesn't darken their straight-alpha colour.
  SDL_FillRect(out, nullptr, SDL_MapRGBA(out->format, tc.r, tc.g, tc.b, 0));
  int y = 0;
  for (const auto& l : lines) {
    int x = 0;
    for (size_t i = 0; i < l.runs.size(); ++i) {
      const Run& r = l.runs[i];
      if (r.text.empty()) continue;
      SDL_Surface* s = TTF_RenderUTF8_Blended(r.font, r.text.c_str(), color);
      if (s == nullptr) {
        LLOGE << "TextLayer: TTF_RenderText_Blended_Wrapped failed: " << TextTtfError();
        SDL_FreeSurface(out);
        return false;
      }
      SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
      // Puts all runs on one baseline: with a line ascent of 30, a run whose font has 28 starts 2
      // rows lower.
      SDL_Rect dst{x, y + ascent - TTF_FontAscent(r.font), s->w, s->h};
      SDL_BlitSurface(s, nullptr, out, &dst);
      SDL_FreeSurface(s);
      x += l.widths[i];
    }
    y += line_skip;
  }
  // The old surface is replaced only once the new one is fully drawn, so a failure above leaves
  // the earlier pixels intact.
  if (surface_ != nullptr) SDL_FreeSurface(surface_);
  surface_ = out;
  serial_ = NextLayerPixelsSerials(1);
  return true;
}

// Gives a view, not a copy: the pointer is valid until the next successful redraw, Reset or
// destruction. Rows must be stepped by stride, which may exceed width * 4.
bool TextLayer::GetPixels(int64_t /*timestamp_ms*/, LayerPixels& out) {
  if (surface_ == nullptr) return false;
  out.data = static_cast<const uint8_t*>(surface_->pixels);
  out.width = surface_->w;
  out.height = surface_->h;
  out.stride = surface_->pitch;
  out.serial = serial_;
  return true;
}

// Clearing the stored values with the surface makes the next Prepare render even an unchanged
// text, since empty content never reaches the comparison.
void TextLayer::Reset() {
  if (surface_ != nullptr) SDL_FreeSurface(surface_);
  surface_ = nullptr;
  text_.clear();
  font_path_.clear();
  font_color_.clear();
  font_size_ = 0;
  font_style_ = 0;
  render_failed_ = false;
}
