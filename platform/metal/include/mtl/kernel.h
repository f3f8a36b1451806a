#pragma once

// What a compute kernel sees: vector types, its thread position, and the
// textures, buffers, samplers and threadgroup memory bound for the dispatch.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mtl {

class Texture;
class Buffer;
class SamplerState;

struct uint2 {
  uint32_t x = 0, y = 0;
};

struct float2 {
  float x = 0.f, y = 0.f;
};

struct float4 {
  float x = 0.f, y = 0.f, z = 0.f, w = 0.f;
  float4() = default;
  float4(float a, float b, float c, float d) : x(a), y(b), z(c), w(d) {}
  explicit float4(float s) : x(s), y(s), z(s), w(s) {}
  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }
  float4& operator+=(const float4& o) {
    x += o.x, y += o.y, z += o.z, w += o.w;
    return *this;
  }
};
inline float4 operator+(float4 a, const float4& b) { return a += b; }
inline float4 operator-(const float4& a, const float4& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
inline float4 operator*(const float4& a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
inline float4 operator*(float s, const float4& a) { return a * s; }
inline float4 operator/(const float4& a, float s) { return {a.x / s, a.y / s, a.z / s, a.w / s}; }
inline float4 mix(const float4& a, const float4& b, float t) { return a * (1.f - t) + b * t; }

// Position of one thread of a dispatch.
struct ThreadIds {
  uint2 gid;          // in the grid
  uint2 tid;          // in its threadgroup
  uint2 group;        // the threadgroup's position in the grid of threadgroups
  uint2 group_size;   // threads per threadgroup
  uint2 group_count;  // threadgroups in the grid
};

class KernelArgs {
 public:
  static constexpr int kMaxBindings = 31;

  Texture* texture(int index) const { return Bound(index) ? textures_[index] : nullptr; }
  const SamplerState* sampler(int index) const { return Bound(index) ? samplers_[index] : nullptr; }
  // Address of the bound buffer plus its binding offset, or null.
  uint8_t* buffer(int index) const { return Bound(index) ? buffers_[index] : nullptr; }
  size_t buffer_length(int index) const { return Bound(index) ? buffer_lengths_[index] : 0; }  // bytes after the offset
  template <class T>
  T* buffer_as(int index) const {
    return reinterpret_cast<T*>(buffer(index));
  }
  // Memory shared by the threads of one threadgroup.
  uint8_t* threadgroup(int index) const { return Bound(index) ? group_memory_[index] : nullptr; }
  size_t threadgroup_length(int index) const { return Bound(index) ? group_lengths_[index] : 0; }

  // Filled by the device for each dispatch: what the encoder bound, resolved
  // once so that a kernel's lookups cost no more than an array access.
  Texture* textures_[kMaxBindings] = {};
  const SamplerState* samplers_[kMaxBindings] = {};
  uint8_t* buffers_[kMaxBindings] = {};
  size_t buffer_lengths_[kMaxBindings] = {};
  uint8_t* group_memory_[kMaxBindings] = {};
  size_t group_lengths_[kMaxBindings] = {};

 private:
  static bool Bound(int index) { return index >= 0 && index < kMaxBindings; }
};

// One phase runs for every thread of a threadgroup before the next phase
// starts: the boundary between two phases is a threadgroup barrier.
using KernelPhase = std::function<void(const KernelArgs&, const ThreadIds&)>;

// A rectangle of grid positions: columns [x_begin, x_end) of rows
// [y_begin, y_end). Grid positions run over whole threadgroups, so a block
// may reach past the data the kernel covers.
struct GridBlock {
  uint32_t x_begin = 0, x_end = 0;
  uint32_t y_begin = 0, y_end = 0;
};

// Runs every thread of a block in one call. Only for kernels whose threads
// share nothing: such a kernel sees no threadgroup memory and no barrier.
using KernelBlock = std::function<void(const KernelArgs&, const GridBlock&)>;

// A kernel is written either per thread, as phases, or per block. The block
// form, when set, is what a dispatch runs; it lets a kernel walk rows of
// pixels instead of paying a call per thread.
struct KernelDef {
  std::vector<KernelPhase> phases;
  KernelBlock block;
  // How many bands of rows a dispatch of the block form gives each worker;
  // 0 is the default. A kernel whose every block first reads a wide window
  // of rows around its own asks for fewer, taller bands, which reread less.
  uint32_t bands_per_worker = 0;
};

// Binds a kernel name that shader library sources may name. Returns false
// when the name is taken.
bool RegisterKernel(const std::string& name, KernelDef def);
bool HasKernel(const std::string& name);

}  // namespace mtl
