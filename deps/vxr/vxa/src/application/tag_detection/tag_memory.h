#pragma once

// Memory of the tag detector: the allocation layer every tag record comes
// from, the growable array, the scratch stacks that replace short-lived
// allocations during a detection, and the stage time stamps.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vxa {
namespace tag {

// Every block carries in front of it the number of bytes obtained for it,
// header counted as 4 bytes, so its usable size is that value minus 4. The
// header itself takes 16 bytes, so blocks stay aligned for doubles.
void* tag_calloc(uint64_t count, uint64_t size);
void* tag_malloc(uint64_t size);
void tag_free(void* pointer);
// Null: like tag_malloc. A block never shrinks. Null when a larger block
// cannot be had; the old block is then left as it was.
void* tag_realloc(void* pointer, uint64_t size);
// The recorded size of a block (usable bytes + 4).
uint64_t tag_block_header(const void* pointer);

// Simulation hooks for tests: once `refused` is above 0, the allocations
// after the next `granted` ones fail, `refused` of them in a row, as on a
// machine out of memory. Both count down as allocations are asked for.
struct TagAllocHooks {
  std::atomic<int64_t> granted{0};
  std::atomic<int64_t> refused{0};
  void Reset() {
    refused = 0;
    granted = 0;
  }
};
TagAllocHooks& tag_alloc_hooks();

struct zarray {
  uint64_t element_size;
  int32_t count;
  int32_t capacity;
  char* data;
};

inline zarray* zarray_create(uint64_t element_size) {
  auto* za = static_cast<zarray*>(tag_calloc(1, sizeof(zarray)));
  if (za != nullptr) za->element_size = element_size;
  return za;
}

inline void zarray_destroy(zarray* za) {
  if (za == nullptr) return;
  if (za->data != nullptr) tag_free(za->data);
  std::memset(za, 0, sizeof(*za));
  tag_free(za);
}

inline int zarray_size(const zarray* za) { return za->count; }

// False when the room cannot be had; the array is then unchanged.
inline bool zarray_ensure_capacity(zarray* za, int capacity) {
  if (capacity <= za->capacity) return true;
  int64_t grown = za->capacity;
  while (grown < capacity) grown = grown < 128 ? 256 : grown * 2;
  if (grown > INT32_MAX) return false;
  void* data = tag_realloc(za->data, static_cast<uint64_t>(grown) * za->element_size);
  if (data == nullptr) return false;
  za->data = static_cast<char*>(data);
  za->capacity = static_cast<int32_t>(grown);
  return true;
}

inline bool zarray_add(zarray* za, const void* element) {
  if (za->count == INT32_MAX || !zarray_ensure_capacity(za, za->count + 1)) return false;
  std::memcpy(za->data + static_cast<uint64_t>(za->count) * za->element_size, element, za->element_size);
  za->count++;
  return true;
}

inline void zarray_get(const zarray* za, int index, void* out) {
  std::memcpy(out, za->data + static_cast<uint64_t>(index) * za->element_size, za->element_size);
}

inline void* zarray_get_volatile(const zarray* za, int index) {
  return za->data + static_cast<uint64_t>(index) * za->element_size;
}

inline void zarray_set(zarray* za, int index, const void* element) {
  std::memcpy(za->data + static_cast<uint64_t>(index) * za->element_size, element, za->element_size);
}

inline void zarray_clear(zarray* za) { za->count = 0; }

// Removes one element by moving the last one into its place.
inline void zarray_remove_index_shuffle(zarray* za, int index) {
  if (index < za->count - 1) {
    std::memcpy(za->data + static_cast<uint64_t>(index) * za->element_size,
                za->data + static_cast<uint64_t>(za->count - 1) * za->element_size, za->element_size);
  }
  za->count--;
}

inline void zarray_sort(zarray* za, int (*compare)(const void*, const void*)) {
  if (za->count > 0) std::qsort(za->data, static_cast<size_t>(za->count), za->element_size, compare);
}

struct tag_auto_buffer {
  uint64_t capacity;
  char* data;
  uint64_t used;
  uint64_t peak;
};

tag_auto_buffer* tag_buffer_create(uint32_t capacity);
// False when a larger block cannot be had (the buffer is then unchanged).
bool tag_buffer_update(tag_auto_buffer* buffer, uint32_t size);
void* tag_buffer_acquire(tag_auto_buffer* buffer, uint64_t size);
void tag_buffer_release(tag_auto_buffer* buffer, uint64_t size);
void tag_buffer_destory(tag_auto_buffer* buffer);

struct profile_stamp {
  char name[32];
  int64_t time;
};

struct timeprofile {
  int64_t start_time;
  zarray* stamps;
};

int64_t utime_now();
timeprofile* timeprofile_create();
void timeprofile_stamp(timeprofile* profile, const char* name);
void timeprofile_clear(timeprofile* profile);
void timeprofile_destroy(timeprofile* profile);

}  // namespace tag
}  // namespace vxa
