/*
 * Loads an image file into RGBA32 surfaces and picks the one to show at a timestamp. Prepare loads
 * only when the path changes and chooses the animated or the static loader by extension; both
 * first pass VetImage, which reads the header without decoding and refuses images over the limits.
 * GetPixels then lends a pointer into a surface, valid until Reset frees it. Each surface has its
 * own serial, by which a consumer can tell whether the pixels changed.
 */
#include "effects/overlay/image_layer.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "llog/llog.h"

namespace {

const char* SdlErrorText() {
  const char* e = SDL_GetError();
  return (e != nullptr && *e != '\0') ? e : "null";
}

// Returns its argument when the format already fits, otherwise a new surface or null. The caller
// compares the pointers to know whether the original is still to be freed.
SDL_Surface* ToRgba32(SDL_Surface* s) {
  if (s->format->format == SDL_PIXELFORMAT_RGBA32) return s;
  return SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
}

// Each byte is widened first, since shifting a promoted int by 24 would overflow from 0x80 on.
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                              (uint32_t{p[3]} << 24));
}

// Walks the blocks without decompressing them and counts image descriptors. Sizes taken from the
// file can move pos past the end, so it is compared with the data's size before each read.
bool ParseGif(const std::vector<uint8_t>& d, ImageHeaderInfo* info, std::string* error) {
  if (d.size() < 13) return (*error = "truncated GIF header", false);
  info->width = Le16(&d[6]);
  info->height = Le16(&d[8]);
  size_t pos = 13;
  // The low three bits n stand for 2^(n+1) colours of three bytes: 7 skips 256 * 3 = 768 bytes.
  if (d[10] & 0x80) pos += 3u * (1u << ((d[10] & 7) + 1));
  int frames = 0;
  // Skips chunks that each start with their length, up to one of length zero. Running off the data
  // returns false.
  auto skip_sub_blocks = [&]() -> bool {
    while (pos < d.size()) {
      const uint8_t n = d[pos++];
      if (n == 0) return true;
      pos += n;
    }
    return false;
  };
  while (true) {
    if (pos >= d.size()) return (*error = "truncated GIF", false);
    const uint8_t tag = d[pos++];
    if (tag == 0x3B) break;
    if (tag == 0x21) {
      if (pos >= d.size()) return (*error = "truncated GIF extension", false);
      ++pos;
      if (!skip_sub_blocks()) return (*error = "truncated GIF extension", false);
    } else if (tag == 0x2C) {
      if (pos + 9 > d.size()) return (*error = "truncated GIF image descriptor", false);
      // The descriptor's last byte tells of a local colour table, sized like the global one.
      const uint8_t flags = d[pos + 8];
      pos += 9;
      if (flags & 0x80) pos += 3u * (1u << ((flags & 7) + 1));
      ++pos;  // LZW minimum code size
      if (!skip_sub_blocks()) return (*error = "truncated GIF image data", false);
      ++frames;
    } else {
      return (*error = "damaged GIF block", false);
    }
  }
  if (frames < 1) return (*error = "GIF without images", false);
  info->frames = frames;
  return true;
}

// Hops from segment to segment to the first frame header, which holds the size. Starts behind the
// two-byte start marker that the caller has matched.
bool ParseJpeg(const std::vector<uint8_t>& d, ImageHeaderInfo* info, std::string* error) {
  size_t pos = 2;
  while (pos + 4 <= d.size()) {
    if (d[pos] != 0xFF) return (*error = "damaged JPEG marker", false);
    const uint8_t marker = d[pos + 1];
    // A marker may be preceded by extra 0xFF fill bytes.
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    // These markers stand alone, with no length behind them.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    const uint16_t len = Be16(&d[pos + 2]);
    // The three codes left out lie in the same range but are not frame headers.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (pos + 9 > d.size()) break;
      info->height = Be16(&d[pos + 5]);
      info->width = Be16(&d[pos + 7]);
      return true;
    }
    // The length counts its own two bytes but not the two of the marker.
    pos += 2 + len;
  }
  *error = "JPEG without a frame header";
  return false;
}

}  // namespace

// Goes by the leading bytes, not the file name. The whole file is read because a GIF's frames can
// only be counted by walking it to the end.
bool ReadImageHeader(const std::string& path, ImageHeaderInfo* info, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return (*error = "cannot open", false);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  bool ok = false;
  if (d.size() >= 24 && std::equal(kPng, kPng + 8, d.begin())) {
    if (Be32(&d[12]) != 0x49484452u) return (*error = "damaged PNG header", false);
    info->format = "png";
    // Without the limit a side above INT32_MAX could turn negative in the cast.
    info->width = static_cast<int>(std::min<uint32_t>(Be32(&d[16]), INT32_MAX));
    info->height = static_cast<int>(std::min<uint32_t>(Be32(&d[20]), INT32_MAX));
    ok = true;
  } else if (d.size() >= 6 && (std::equal(d.begin(), d.begin() + 6, "GIF87a") ||
                               std::equal(d.begin(), d.begin() + 6, "GIF89a"))) {
    info->format = "gif";
    ok = ParseGif(d, info, error);
  } else if (d.size() >= 4 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
    info->format = "jpeg";
    ok = ParseJpeg(d, info, error);
  } else if (d.size() >= 26 && d[0] == 'B' && d[1] == 'M') {
    info->format = "bmp";
    info->width = Le32(&d[18]);
    // A negative height marks rows stored top-down. INT32_MIN has no positive counterpart and
    // becomes 0, which the check at the end rejects.
    const int32_t h = Le32(&d[22]);
    info->height = h == INT32_MIN ? 0 : std::abs(h);
    ok = true;
  } else {
    *error = "not a PNG, JPEG, GIF or BMP image";
    return false;
  }
  if (!ok) return false;
  if (info->width < 1 || info->height < 1) return (*error = "image without pixels", false);
  return true;
}

ImageLayer::ImageLayer(const MediaPolicy* policy) : policy_(policy) {}

ImageLayer::~ImageLayer() { Reset(); }

bool ImageLayer::Prepare(const OverlayLayerData& item) {
  if (item.content.empty()) {
    Reset();
    path_.clear();
    return false;
  }
  // An unchanged path repeats the earlier outcome, failure included, without touching the file.
  if (item.content == path_) return !load_failed_ && !frames_.empty();
  Reset();
  path_ = item.content;
  const std::string& p = path_;
  std::string lower = p.size() > 3 ? p.substr(p.size() - 4) : std::string();
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  const bool ok = lower == ".gif" ? LoadAnimated(path_) : LoadStatic(path_);
  if (ok) {
    serial_base_ = NextLayerPixelsSerials(frames_.size());
    LLOGI << "ImageLayer: loaded " << path_ << ", animated=" << (animated_ ? 1 : 0)
          << ", frames=" << frames_.size();
    return true;
  }
  // Reset clears load_failed_, so the flag is set after it; path_ stays, which keeps the same file
  // from being tried again.
  Reset();
  load_failed_ = true;
  return false;
}

namespace {

// The checks every image passes before its decoder sees it.
bool VetImage(const MediaPolicy* policy, const std::string& path, std::string* canonical,
              ImageHeaderInfo* info) {
  std::string error;
  if (policy == nullptr) {
    error = "no overlay media folders configured";
  } else if (policy->Resolve(path, ImageLayer::kMaxFileBytes, canonical, &error) &&
             ReadImageHeader(*canonical, info, &error)) {
    // Computed in 64 bits, as two int sides can overflow an int. The limit is 67108864 pixels over
    // all frames: a 1000x1000 GIF passes with 67 frames and fails with 68.
    const uint64_t pixels = static_cast<uint64_t>(info->width) * static_cast<uint64_t>(info->height);
    if (pixels * static_cast<uint64_t>(info->frames) > ImageLayer::kMaxTotalPixels) {
      error = "image too large (" + std::to_string(info->width) + "x" + std::to_string(info->height) +
              ", " + std::to_string(info->frames) + " frames)";
    } else {
      return true;
    }
  }
  LLOGE << "ImageLayer: refused " << path << ": " << error;
  return false;
}

}  // namespace

bool ImageLayer::LoadStatic(const std::string& path) {
  std::string canonical;
  ImageHeaderInfo info;
  if (!VetImage(policy_, path, &canonical, &info)) return false;
  SDL_Surface* s = IMG_Load(canonical.c_str());
  if (s == nullptr) {
    LLOGE << "ImageLayer: IMG_Load failed: " << path << ", err=" << SdlErrorText();
    return false;
  }
  SDL_Surface* rgba = ToRgba32(s);
  // Frees the loaded surface even when the conversion gave null.
  if (rgba != s) SDL_FreeSurface(s);
  if (rgba == nullptr) {
    LLOGE << "ImageLayer: ConvertToRGBA32 failed: " << SdlErrorText();
    return false;
  }
  frames_.push_back(rgba);
  animated_ = false;
  return true;
}

bool ImageLayer::LoadAnimated(const std::string& path) {
  std::string canonical;
  ImageHeaderInfo info;
  if (!VetImage(policy_, path, &canonical, &info)) return false;
  IMG_Animation* anim = IMG_LoadAnimation(canonical.c_str());
  if (anim == nullptr) {
    LLOGE << "ImageLayer: IMG_LoadAnimation failed: " << path << ", err=" << SdlErrorText();
    return false;
  }
  if (anim->count < 1) {
    IMG_FreeAnimation(anim);
    return false;
  }
  frames_.reserve(static_cast<size_t>(anim->count));
  delays_ms_.reserve(static_cast<size_t>(anim->count));
  for (int i = 0; i < anim->count; ++i) {
    SDL_Surface* f = anim->frames[i];
    if (f == nullptr) continue;
    const int d = anim->delays != nullptr ? anim->delays[i] : 0;
    // A frame without a positive delay takes up no time in the loop and could never be picked; it
    // is kept only when it is the sole one.
    if (!(d > 0 || anim->count == 1)) continue;
    // The animation keeps its own frames; every kept frame is a fresh copy.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(f, SDL_PIXELFORMAT_RGBA32, 0);
    if (rgba == nullptr) {
      LLOGW << "ImageLayer: anim frame " << i << " ConvertSurface failed: " << SdlErrorText();
      continue;
    }
    frames_.push_back(rgba);
    delays_ms_.push_back(d);
    total_ms_ += d;
  }
  IMG_FreeAnimation(anim);
  if (frames_.empty()) return false;
  animated_ = true;
  return true;
}

bool ImageLayer::GetPixels(int64_t timestamp_ms, LayerPixels& out) {
  if (frames_.empty()) return false;
  SDL_Surface* pick = frames_.front();
  size_t picked = 0;
  if (animated_) {
    if (!started_) {
      started_ = true;
      start_ms_ = timestamp_ms;
    }
    if (total_ms_ > 0) {
      // Times before the start count as 0. With delays of 100 and 50 ms, 370 ms after the start is
      // 370 % 150 = 70 into the loop; the first sum above 70 is 100, so frame 0 shows.
      const int64_t e = std::max<int64_t>(timestamp_ms - start_ms_, 0) % total_ms_;
      int64_t sum = 0;
      pick = nullptr;
      for (size_t i = 0; i < delays_ms_.size(); ++i) {
        sum += delays_ms_[i];
        if (sum > e) {
          pick = frames_[i];
          picked = i;
          break;
        }
      }
      if (pick == nullptr) {
        pick = frames_.back();
        picked = frames_.size() - 1;
      }
    }
  }
  if (pick == nullptr) return false;
  out.data = static_cast<const uint8_t*>(pick->pixels);
  out.width = pick->w;
  out.height = pick->h;
  out.stride = pick->pitch;
  out.serial = serial_base_ + picked;
  return true;
}

void ImageLayer::Reset() {
  for (SDL_Surface* s : frames_) SDL_FreeSurface(s);
  frames_.clear();
  delays_ms_.clear();
  animated_ = false;
  total_ms_ = 0;
  start_ms_ = 0;
  started_ = false;
  load_failed_ = false;
}
