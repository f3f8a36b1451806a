/*
 * Opens fonts through SDL_ttf and lends out pointers to them. Get moves a known path to the front
 * and sets its size; an unknown path is opened together with its folder's fallback, and
 * InsertFront closes the entry at the back once capacity is exceeded. FallbackOf only looks up, so
 * it follows a Get for the same path.
 */
#include "effects/overlay/font_cache.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include "llog/llog.h"

const char* const kFallbackFontFile = "DroidSansFallbackFull.ttf";

namespace {

const char* TtfErrorText() {
  const char* e = TTF_GetError();
  return (e != nullptr && *e != '\0') ? e : "null";
}

}  // namespace

FontCache::FontCache(const MediaPolicy* policy) : policy_(policy) {
  if (TTF_Init() == 0) {
    ttf_ready_ = true;
  } else {
    LLOGE << "FontCache: TTF_Init failed: " << TtfErrorText();
  }
}

FontCache::~FontCache() {
  // Fonts have to be closed before TTF_Quit shuts the library down.
  for (auto& e : lru_) {
    if (e.second.fallback != nullptr) TTF_CloseFont(e.second.fallback);
    if (e.second.font != nullptr) TTF_CloseFont(e.second.font);
  }
  lru_.clear();
  if (ttf_ready_) TTF_Quit();
}

TTF_Font* FontCache::OpenChecked(const std::string& path, int size, std::string* error) const {
  std::string canonical;
  if (policy_ == nullptr) {
    *error = "no overlay media folders configured";
    return nullptr;
  }
  if (!policy_->Resolve(path, kMaxFontBytes, &canonical, error)) return nullptr;
  // Opens the path the policy resolved, not the one passed in.
  TTF_Font* f = TTF_OpenFont(canonical.c_str(), size);
  if (f == nullptr) *error = TtfErrorText();
  return f;
}

TTF_Font* FontCache::Get(const std::string& path, int size) {
  if (!ttf_ready_ || size <= 0 || path.empty()) return nullptr;
  for (auto it = lru_.begin(); it != lru_.end(); ++it) {
    if (it->first != path) continue;
    // Relinks the node without copying it, so pointers already lent out stay valid.
    lru_.splice(lru_.begin(), lru_, it);
    FontEntry& e = lru_.front().second;
    // A failed path is remembered until evicted, so it is not reopened and logged at each call.
    if (e.font == nullptr) return nullptr;
    // One font object serves all sizes of a path: this also resizes the font earlier callers hold.
    if (TTF_SetFontSize(e.font, size) != 0) {
      LLOGE << "FontCache: TTF_SetFontSize failed: " << path << ", size=" << size
            << ", err=" << TtfErrorText();
      return nullptr;
    }
    if (e.fallback != nullptr) TTF_SetFontSize(e.fallback, size);
    return e.font;
  }
  std::string error;
  TTF_Font* font = OpenChecked(path, size, &error);
  if (font == nullptr) {
    LLOGE << "FontCache: TTF_OpenFont failed: " << path << ", size=" << size << ", err=" << error;
    InsertFront(path, FontEntry{});
    return nullptr;
  }
  const size_t slash = path.find_last_of("/\\");
  // The separator is kept: "fonts/a.ttf" looks in "fonts/", a bare name in the working folder.
  const std::string fallback_path =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kFallbackFontFile;
  TTF_Font* fallback = nullptr;
  if (fallback_path != path) {
    fallback = OpenChecked(fallback_path, size, &error);
    if (fallback == nullptr) {
      LLOGE << "FontCache: open fallback failed: " << fallback_path << ", err=" << error;
    }
  }
  InsertFront(path, FontEntry{font, fallback});
  return font;
}

TTF_Font* FontCache::FallbackOf(const std::string& path) const {
  for (const auto& e : lru_) {
    if (e.first == path) return e.second.fallback;
  }
  return nullptr;
}

void FontCache::InsertFront(const std::string& path, const FontEntry& entry) {
  lru_.emplace_front(path, entry);
  if (lru_.size() > kCapacity) {
    FontEntry& last = lru_.back().second;
    if (last.font != nullptr) TTF_CloseFont(last.font);
    if (last.fallback != nullptr) TTF_CloseFont(last.fallback);
    lru_.pop_back();
  }
}
