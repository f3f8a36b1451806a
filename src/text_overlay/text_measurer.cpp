/*
 * Measures text by splitting it at newlines and sizing each line with SDL_ttf. Measure checks its
 * arguments, takes the mutex, gets an open font from GetFont at the wanted size, sets the style
 * and passes the font to MeasurerSizeLines. The open fonts sit in a small list ordered by last
 * use, and the mutex covers both that list and the size and style held by each font.
 */
#include "text_overlay/text_measurer.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <string>

#include "llog/llog.h"

namespace {

// Gives the log a visible word when SDL has no error text, and never streams a null pointer.
const char* MeasurerSdlError() {
  const char* e = SDL_GetError();
  return (e != nullptr && *e != '\0') ? e : "null";
}

// Maps an overlay style number to SDL_ttf flags: 5 gives bold with underline, while 0, 8 or -1
// fall to normal.
int MeasurerStyleFlags(int style) {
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

// The size of `text` with lines broken only at '\n': the widest line by
// the width of each, and one line step per line, the step being at least
// the font's ascent plus descent so that lines never overlap. The engine's
// text layer draws with exactly this layout.
bool MeasurerSizeLines(TTF_Font* font, const std::string& text, int* width, int* height) {
  int widest = 0;
  long long lines = 0;
  size_t begin = 0;
  while (true) {
    // A trailing newline leaves one more, empty line: "a\n" counts 2 lines, and an empty text
    // counts 1.
    const size_t nl = text.find('\n', begin);
    const std::string line = text.substr(begin, nl == std::string::npos ? std::string::npos : nl - begin);
    int w = 0, h = 0;
    if (TTF_SizeUTF8(font, line.c_str(), &w, &h) != 0) return false;
    widest = std::max(widest, w);
    ++lines;
    if (nl == std::string::npos) break;
    begin = nl + 1;
  }
  // TTF_FontDescent is negative below the baseline, so subtracting it adds. With skip 36, ascent
  // 30 and descent -8 the step is 38, and three lines take 114 pixels.
  const int step = std::max(TTF_FontLineSkip(font), TTF_FontAscent(font) - TTF_FontDescent(font));
  const long long total = lines * step;
  // The total is held in a long long so that it can be compared with the largest int before
  // narrowing. The error is set here because the caller logs SDL's error text.
  if (total > 0x7fffffffLL) {
    SDL_SetError("text too tall");
    return false;
  }
  *width = widest;
  *height = static_cast<int>(total);
  return true;
}

}  // namespace

namespace Rureva {

TextMeasurer& TextMeasurer::Instance() {
  static TextMeasurer instance;
  return instance;
}

TextMeasurer::TextMeasurer() {
  if (TTF_Init() == 0) {
    ttf_ready_ = true;
  } else {
    LLOGE << "TextMeasurer: TTF_Init failed: " << MeasurerSdlError();
  }
}

TextMeasurer::~TextMeasurer() {
  // Fonts must be closed while SDL_ttf is still initialized, so this comes before TTF_Quit.
  for (auto& e : font_cache_) {
    if (e.font != nullptr) TTF_CloseFont(e.font);
  }
  font_cache_.clear();
  if (ttf_ready_) TTF_Quit();
}

bool TextMeasurer::Measure(const QString& text, const QString& font_path, int point_size, int style,
                           int& width, int& height) {
  width = 0;
  height = 0;
  if (!ttf_ready_ || point_size <= 0 || font_path.isEmpty()) return false;
  // Held until the size is known: another call could otherwise resize, restyle or close the same
  // font midway.
  std::lock_guard<std::mutex> lock(mutex_);
  TTF_Font* font = GetFont(font_path, point_size);
  if (font == nullptr) return false;
  TTF_SetFontStyle(font, MeasurerStyleFlags(style));
  if (!MeasurerSizeLines(font, text.toStdString(), &width, &height)) {
    LLOGE << "TextMeasurer: TTF_GetStringSizeWrapped failed: " << MeasurerSdlError();
    width = 0;
    height = 0;
    return false;
  }
  return true;
}

std::list<QString> TextMeasurer::CachedFontPaths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::list<QString> paths;
  for (const auto& e : font_cache_) paths.push_back(e.path);
  return paths;
}

// The caller must hold mutex_. The cache owns the returned font, which a later call may close, so
// it must not be kept.
TTF_Font* TextMeasurer::GetFont(const QString& path, int point_size) {
  for (auto it = font_cache_.begin(); it != font_cache_.end(); ++it) {
    if (it->path != path) continue;
    // Splicing moves the entry to the front without copying it, and the iterator stays valid.
    font_cache_.splice(font_cache_.begin(), font_cache_, it);
    FontCacheEntry& e = font_cache_.front();
    // Entries are keyed by path alone; another size is set on the open font instead of opening the
    // file again.
    if (e.font != nullptr && TTF_SetFontSize(e.font, point_size) == 0) return e.font;
    LLOGE << "TextMeasurer: cached font invalid, reopen: path=" << path.toStdString()
          << " size=" << point_size << " err=" << MeasurerSdlError();
    if (e.font != nullptr) TTF_CloseFont(e.font);
    font_cache_.pop_front();
    break;
  }
  const std::string utf8_path = path.toStdString();
  TTF_Font* font = TTF_OpenFont(utf8_path.c_str(), point_size);
  if (font == nullptr) {
    LLOGE << "TextMeasurer: TTF_OpenFont failed: path=" << utf8_path << " size=" << point_size
          << " err=" << MeasurerSdlError();
    return nullptr;
  }
  // With a, c, b cached, adding d gives d, a, c and closes b. The new font goes in front first, so
  // it is never the one dropped.
  font_cache_.push_front(FontCacheEntry{path, font});
  if (font_cache_.size() > kFontCacheCapacity) {
    if (font_cache_.back().font != nullptr) TTF_CloseFont(font_cache_.back().font);
    font_cache_.pop_back();
  }
  return font;
}

}  // namespace Rureva
