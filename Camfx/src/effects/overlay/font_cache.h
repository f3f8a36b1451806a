#pragma once

// The text layers' fonts: at most three font files open at once, most
// recently used first, each with the fallback font of its folder for the
// characters it lacks.

#include <list>
#include <string>
#include <utility>

#include "effects/overlay/overlay_layer.h"

typedef struct _TTF_Font TTF_Font;

// The fallback font the program ships beside its fonts: a font with the CJK
// and other scripts that Latin fonts lack.
extern const char* const kFallbackFontFile;

class FontCache {
 public:
  struct FontEntry {
    TTF_Font* font = nullptr;      // null: the path failed to open
    TTF_Font* fallback = nullptr;  // null: none
  };

  // Fonts are opened only through `policy`, which must outlive the cache.
  explicit FontCache(const MediaPolicy* policy);
  ~FontCache();
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;

  // The font at `size` points, owned by the cache and valid until a later
  // Get evicts it; null when it cannot be had.
  TTF_Font* Get(const std::string& path, int size);
  // The fallback attached to the font last returned for `path` (or null).
  TTF_Font* FallbackOf(const std::string& path) const;
  void InsertFront(const std::string& path, const FontEntry& entry);

  static constexpr uint64_t kMaxFontBytes = 64ull << 20;
  static constexpr size_t kCapacity = 3;

 private:
  TTF_Font* OpenChecked(const std::string& path, int size, std::string* error) const;

  const MediaPolicy* policy_;
  bool ttf_ready_ = false;
  std::list<std::pair<std::string, FontEntry>> lru_;
};
