#include "application/tag_detection/tag_memory.h"

#include <sys/mman.h>
#include <sys/time.h>

namespace vxa {
namespace tag {

namespace {

constexpr uint64_t kTagHeaderBytes = 16;

// The system block of a user block.
inline uint64_t* TagBlockBase(const void* pointer) {
  return reinterpret_cast<uint64_t*>(const_cast<char*>(static_cast<const char*>(pointer)) - kTagHeaderBytes);
}

constexpr uintptr_t kTagHugePage = 2u << 20;

// A frame-sized block is first touched right after it is handed out. Its
// whole 2 MB pages are marked as fit for huge pages, so that the kernel can
// map each of them at once instead of 4 kB at a time; it is only a hint,
// and where none can be had the block is mapped as any other.
void TagHintHugePages(void* base, uint64_t bytes) {
#if defined(MADV_HUGEPAGE)
  const uintptr_t first = (reinterpret_cast<uintptr_t>(base) + kTagHugePage - 1) & ~(kTagHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(base) + bytes) & ~(kTagHugePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)base;
  (void)bytes;
#endif
}

// True when the hooks make this allocation fail. Only a test arms them, and
// it runs the detector on one thread while they are armed.
bool TagAllocationRefused() {
  TagAllocHooks& hooks = tag_alloc_hooks();
  if (hooks.refused.load(std::memory_order_relaxed) <= 0) return false;
  if (hooks.granted.load(std::memory_order_relaxed) > 0) {
    hooks.granted.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  hooks.refused.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

// A block of `usable` + header bytes whose header says `usable` + 4.
void* TagObtain(uint64_t usable, bool zero) {
  if (usable > UINT64_MAX - kTagHeaderBytes - 4) return nullptr;
  if (TagAllocationRefused()) return nullptr;
  const uint64_t bytes = usable + kTagHeaderBytes;
  void* base = nullptr;
  if (zero) {
    base = std::calloc(1, bytes);
  } else if (usable >= kTagHugePage) {
    // Starting on a 2 MB boundary, every whole 2 MB of the block can be
    // one huge page; an uninitialised block costs nothing more for it.
    if (posix_memalign(&base, kTagHugePage, bytes) != 0) base = nullptr;
  } else {
    base = std::malloc(bytes);
  }
  if (base == nullptr) return nullptr;
  if (usable >= kTagHugePage) TagHintHugePages(base, bytes);
  *static_cast<uint64_t*>(base) = usable + 4;
  return static_cast<char*>(base) + kTagHeaderBytes;
}

}  // namespace

TagAllocHooks& tag_alloc_hooks() {
  static TagAllocHooks hooks;
  return hooks;
}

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
  std::free(TagBlockBase(pointer));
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
