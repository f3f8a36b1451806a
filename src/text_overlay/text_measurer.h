#pragma once

// The pixel size of a text drawn with a font file, point size and style.
// The overlay editor sizes its text overlays with it, so it measures the way
// the effect engine's text layer lays text out: lines break only at newline
// characters, the width is the widest line and every line takes one line
// step of the font.

#include <QtCore/QString>

#include <list>
#include <mutex>

typedef struct _TTF_Font TTF_Font;

namespace Rureva {

class TextMeasurer {
 public:
  static TextMeasurer& Instance();

  TextMeasurer();
  ~TextMeasurer();
  TextMeasurer(const TextMeasurer&) = delete;
  TextMeasurer& operator=(const TextMeasurer&) = delete;

  // True when the text was measured; `width` and `height` are 0 first, so a
  // failed measurement leaves 0 x 0. `style` is an overlay font style (0
  // normal, 1 to 7 the bold, italic and underline combinations).
  bool Measure(const QString& text, const QString& font_path, int point_size, int style,
               int& width, int& height);

  // The paths of the open fonts, most recently used first.
  std::list<QString> CachedFontPaths() const;

  static constexpr size_t kFontCacheCapacity = 3;

 private:
  struct FontCacheEntry {
    QString path;
    TTF_Font* font = nullptr;
  };

  TTF_Font* GetFont(const QString& path, int point_size);

  bool ttf_ready_ = false;
  std::list<FontCacheEntry> font_cache_;
  mutable std::mutex mutex_;
};

}  // namespace Rureva
