/*
 * Decides which files overlay layers may open and builds the layer object for an item's type
 * number. Resolve compares canonical paths, then checks file kind and size, and writes `canonical`
 * only on success. The roots are guarded by a mutex, while serials come from one process-wide
 * atomic counter.
 */
#include "effects/overlay/overlay_layer.h"

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdlib>

#include "effects/overlay/image_layer.h"
#include "effects/overlay/text_layer.h"
#include "effects/overlay/video_layer.h"
#include "llog/llog.h"

namespace {

std::string CanonicalOrEmpty(const std::string& path) {
  char buf[PATH_MAX];
  // realpath also fails for a path that does not exist, so an empty result covers both cases.
  if (path.empty() || realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

}  // namespace

uint64_t NextLayerPixelsSerials(uint64_t count) {
  static std::atomic<uint64_t> next{1};
  // Returns the first serial of the block: with next at 5, a count of 3 gives 5 to 7 and leaves 8.
  // Starting at 1 keeps 0 free for pixels that may change.
  return next.fetch_add(count == 0 ? 1 : count);
}

void MediaPolicy::SetRoots(const std::vector<std::string>& roots) {
  std::lock_guard<std::mutex> lock(mutex_);
  roots_ = roots;
}

std::vector<std::string> MediaPolicy::Roots() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return roots_;
}

bool MediaPolicy::Resolve(const std::string& path, uint64_t max_bytes, std::string* canonical,
                          std::string* error) const {
  const std::string c = CanonicalOrEmpty(path);
  if (c.empty()) {
    *error = "no such file";
    return false;
  }
  // Roots are resolved at each use: a folder made (or re-linked) after the
  // roots were set counts as it is now; one that does not exist holds nothing.
  bool inside = false;
  // Roots() returns a copy, so the mutex is not held during the file system calls below.
  for (const std::string& r : Roots()) {
    std::string root = CanonicalOrEmpty(r);
    if (root.empty()) continue;
    // Without the closing slash, root /a/media would also match /a/media2/x.png.
    if (root.back() != '/') root += '/';
    if (c.compare(0, root.size(), root) == 0) {
      inside = true;
      break;
    }
  }
  if (!inside) {
    *error = "outside the overlay media folders";
    return false;
  }
  struct stat st {};
  if (stat(c.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    *error = "file too large (" + std::to_string(st.st_size) + " bytes)";
    return false;
  }
  *canonical = c;
  return true;
}

std::unique_ptr<IOverlayLayer> MakeOverlayLayer(int type, FontCache* fonts,
                                                const MediaPolicy* policy) {
  switch (type) {
    case 1: return std::make_unique<ImageLayer>(policy);
    case 2: return std::make_unique<VideoLayer>(policy);
    case 3:
      if (fonts == nullptr) {
        LLOGE << "MakeOverlayLayer: Text type requires FontCache";
        return nullptr;
      }
      return std::make_unique<TextLayer>(fonts);
    default: LLOGW << "MakeOverlayLayer: unknown type=" << type; return nullptr;
  }
}
