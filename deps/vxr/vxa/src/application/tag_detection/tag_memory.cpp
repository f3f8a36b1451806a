#include "application/tag_detection/tag_memory.h"

#include <sys/time.h>

namespace vxa {
namespace tag {

namespace {

constexpr uint64_t kTagHeaderBytes = 16;

// Blocks this large (a frame's segmentation, thresholded picture, bucket
// table) would come from a fresh mapping of zero pages on every frame, the
// system allocator's threshold for mapping being the size of the last one
// freed: the page faults cost a fifth of a detection. A thread keeps its
// last few such blocks instead and hands them out again, since every frame
// of a stream asks for the same sizes.
constexpr uint64_t kTagKeepFrom = 128 * 1024;
constexpr uint64_t kTagKeepAtMost = 64ull * 1024 * 1024;
constexpr int kTagKeptSlots = 16;

// Trivially destructible, so that blocks freed by objects that outlive the
// thread's other thread-local objects still find it; TagKeptRelease empties
// it when the thread ends.
struct TagKeptBlocks {
  void* block[kTagKeptSlots];
  uint64_t bytes[kTagKeptSlots];
  uint64_t total;
  bool closed;
  void Release() {
    for (int i = 0; i < kTagKeptSlots; ++i) {
      std::free(block[i]);
      block[i] = nullptr;
      bytes[i] = 0;
    }
    total = 0;
    closed = true;
  }
  // A kept block of at least `need` system bytes and at most twice that,
  // the smallest such; null when there is none.
  void* Take(uint64_t need, uint64_t* got) {
    int best = -1;
    for (int i = 0; i < kTagKeptSlots; ++i) {
      if (block[i] == nullptr || bytes[i] < need || bytes[i] / 2 > need) continue;
      if (best < 0 || bytes[i] < bytes[best]) best = i;
    }
    if (best < 0) return nullptr;
    void* b = block[best];
    *got = bytes[best];
    total -= bytes[best];
    block[best] = nullptr;
    bytes[best] = 0;
    return b;
  }
  // Keeps `b`, giving up the smallest kept blocks when the slots or the
  // byte budget run out; false when `b` itself is not kept.
  bool Keep(void* b, uint64_t size) {
    if (closed || size > kTagKeepAtMost) return false;
    while (true) {
      int empty = -1, smallest = -1;
      for (int i = 0; i < kTagKeptSlots; ++i) {
        if (block[i] == nullptr) {
          empty = i;
        } else if (smallest < 0 || bytes[i] < bytes[smallest]) {
          smallest = i;
        }
      }
      if (empty >= 0 && total + size <= kTagKeepAtMost) {
        block[empty] = b;
        bytes[empty] = size;
        total += size;
        return true;
      }
      if (smallest < 0) return false;
      std::free(block[smallest]);
      total -= bytes[smallest];
      block[smallest] = nullptr;
      bytes[smallest] = 0;
    }
  }
};

thread_local TagKeptBlocks g_tag_kept;

struct TagKeptRelease {
  bool armed = false;
  ~TagKeptRelease() {
    if (armed) g_tag_kept.Release();
  }
};

thread_local TagKeptRelease g_tag_kept_release;

// The system block of a user block. Its first word is the header, its
// second the bytes the system gave for it.
inline uint64_t* TagBlockBase(const void* pointer) {
  return reinterpret_cast<uint64_t*>(const_cast<char*>(static_cast<const char*>(pointer)) - kTagHeaderBytes);
}

// A block of `usable` + header bytes whose header says `usable` + 4.
void* TagObtain(uint64_t usable, bool zero) {
  if (usable > UINT64_MAX - kTagHeaderBytes - 4) return nullptr;
  const uint64_t need = usable + kTagHeaderBytes;
  uint64_t got = need;
  void* base = nullptr;
  if (need >= kTagKeepFrom) {
    base = g_tag_kept.Take(need, &got);
    if (base != nullptr && zero) std::memset(static_cast<char*>(base) + kTagHeaderBytes, 0, usable);
  }
  if (base == nullptr) {
    got = need;
    base = zero ? std::calloc(1, need) : std::malloc(need);
  }
  if (base == nullptr) return nullptr;
  static_cast<uint64_t*>(base)[0] = usable + 4;
  static_cast<uint64_t*>(base)[1] = got;
  return static_cast<char*>(base) + kTagHeaderBytes;
}

}  // namespace

void* tag_calloc(uint64_t count, uint64_t size) {
  if (size > UINT64_MAX - 4) return nullptr;
  const uint64_t each = size + 4;
  if (count != 0 && each > UINT64_MAX / count) return nullptr;
  // Four bytes of each element are the header's share.
  const uint64_t total = count * each;
  return TagObtain(total >= 4 ? total - 4 : 0, true);
}

void* tag_malloc(uint64_t size) { return TagObtain(size, false); }

void tag_free(void* pointer) {
  if (pointer == nullptr) return;
  uint64_t* base = TagBlockBase(pointer);
  const uint64_t bytes = base[1];
  if (bytes >= kTagKeepFrom && !g_tag_kept.closed) {
    g_tag_kept_release.armed = true;
    if (g_tag_kept.Keep(base, bytes)) return;
  }
  std::free(base);
}

uint64_t tag_block_header(const void* pointer) { return *TagBlockBase(pointer); }

void* tag_realloc(void* pointer, uint64_t size) {
  if (pointer == nullptr) return tag_malloc(size);
  const uint64_t usable = tag_block_header(pointer) - 4;
  if (usable >= size) return pointer;
  void* grown = tag_malloc(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, pointer, usable);
  tag_free(pointer);
  return grown;
}

tag_auto_buffer* tag_buffer_create(uint32_t capacity) {
  auto* buffer = static_cast<tag_auto_buffer*>(tag_malloc(sizeof(tag_auto_buffer)));
  if (buffer == nullptr) return nullptr;
  buffer->data = static_cast<char*>(tag_malloc(capacity));
  buffer->capacity = buffer->data != nullptr ? capacity : 0;
  buffer->used = 0;
  buffer->peak = 0;
  return buffer;
}

bool tag_buffer_update(tag_auto_buffer* buffer, uint32_t size) {
  if (buffer->capacity >= size) return true;
  if (buffer->data == nullptr) {
    buffer->data = static_cast<char*>(tag_malloc(size));
    if (buffer->data == nullptr) return false;
  } else if (tag_block_header(buffer->data) - 4 < size) {
    void* grown = tag_realloc(buffer->data, size);
    if (grown == nullptr) return false;
    buffer->data = static_cast<char*>(grown);
  }
  buffer->capacity = size;
  return true;
}

void* tag_buffer_acquire(tag_auto_buffer* buffer, uint64_t size) {
  void* at = buffer->data + buffer->used;
  buffer->used += size;
  if (buffer->used > buffer->peak) buffer->peak = buffer->used;
  return at;
}

void tag_buffer_release(tag_auto_buffer* buffer, uint64_t size) {
  if (buffer->used >= size) buffer->used -= size;
}

void tag_buffer_destory(tag_auto_buffer* buffer) {
  if (buffer == nullptr) return;
  tag_free(buffer->data);
  tag_free(buffer);
}

int64_t utime_now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

timeprofile* timeprofile_create() {
  auto* profile = static_cast<timeprofile*>(tag_calloc(1, sizeof(timeprofile)));
  if (profile == nullptr) return nullptr;
  profile->stamps = zarray_create(sizeof(profile_stamp));
  profile->start_time = utime_now();
  return profile;
}

void timeprofile_stamp(timeprofile* profile, const char* name) {
  if (profile == nullptr || profile->stamps == nullptr) return;
  profile_stamp stamp;
  std::strncpy(stamp.name, name, sizeof(stamp.name));
  stamp.name[sizeof(stamp.name) - 1] = 0;
  stamp.time = utime_now();
  zarray_add(profile->stamps, &stamp);
}

void timeprofile_clear(timeprofile* profile) {
  if (profile == nullptr) return;
  if (profile->stamps != nullptr) zarray_clear(profile->stamps);
  profile->start_time = utime_now();
}

void timeprofile_destroy(timeprofile* profile) {
  if (profile == nullptr) return;
  zarray_destroy(profile->stamps);
  tag_free(profile);
}

}  // namespace tag
}  // namespace vxa
