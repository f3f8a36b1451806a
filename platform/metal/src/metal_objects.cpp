/*
 * Implements the device side of a Metal-like API in ordinary process memory. Device creates the
 * other objects, which hold a reference to it, and most creation paths first consult the failure
 * hooks so that callers can be made to see null results. Kernels enter a global registry by name;
 * library source text selects from it, and the chosen definition passes from library to function
 * to pipeline state. Textures are rows of bytes, either owned or borrowed from a buffer, and are
 * decoded to and encoded from float4 pixels by the format fields that SetFormat caches. Registry
 * and thread limits are guarded by mutexes, hook counters are atomic.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "mtl/metal.h"
#include "mtl/device_limits.h"
#include "metal_internal.h"

namespace mtl {

namespace {

// Object's constructor and destructor keep this balanced, so LiveObjects reports what has not been
// deleted yet, including the process-wide device once it exists.
std::atomic<int> g_live_objects{0};

enum Component { kUnorm8, kSnorm8, kUint8, kSint8, kUnorm16, kSnorm16, kUint16, kSint16, kHalf, kFloat, kUint32, kSint32 };

// Layout of one pixel: as many values of a single component type as there are channels, packed
// without gaps. PixelFormatSize and the pixel addressing in Texture both rest on that.
struct FormatInfo {
  int channels;
  Component component;
  bool bgra;  // stored B, G, R, A; read as R, G, B, A
};

bool LookupFormat(int format, FormatInfo* info) {
  // An unlisted format returns false and leaves *info untouched; PixelFormatSize turns that into
  // 0, which the texture factories refuse. The sRGB variants share the entry of their plain
  // format, so their bytes are decoded as stored value over 255, with no transfer curve.
  switch (format) {
    case kA8Unorm: *info = {1, kUnorm8, false}; return true;
    case kR8Unorm: *info = {1, kUnorm8, false}; return true;
    case kR8Snorm: *info = {1, kSnorm8, false}; return true;
    case kR8Uint: *info = {1, kUint8, false}; return true;
    case kR8Sint: *info = {1, kSint8, false}; return true;
    case kR16Unorm: *info = {1, kUnorm16, false}; return true;
    case kR16Snorm: *info = {1, kSnorm16, false}; return true;
    case kR16Uint: *info = {1, kUint16, false}; return true;
    case kR16Sint: *info = {1, kSint16, false}; return true;
    case kR16Float: *info = {1, kHalf, false}; return true;
    case kRG8Unorm: *info = {2, kUnorm8, false}; return true;
    case kRG8Snorm: *info = {2, kSnorm8, false}; return true;
    case kRG8Uint: *info = {2, kUint8, false}; return true;
    case kRG8Sint: *info = {2, kSint8, false}; return true;
    case kR32Uint: *info = {1, kUint32, false}; return true;
    case kR32Sint: *info = {1, kSint32, false}; return true;
    case kR32Float: *info = {1, kFloat, false}; return true;
    case kRG16Unorm: *info = {2, kUnorm16, false}; return true;
    case kRG16Snorm: *info = {2, kSnorm16, false}; return true;
    case kRG16Uint: *info = {2, kUint16, false}; return true;
    case kRG16Sint: *info = {2, kSint16, false}; return true;
    case kRG16Float: *info = {2, kHalf, false}; return true;
    case kRGBA8Unorm:
    case kRGBA8Unorm_sRGB: *info = {4, kUnorm8, false}; return true;
    case kRGBA8Snorm: *info = {4, kSnorm8, false}; return true;
    case kRGBA8Uint: *info = {4, kUint8, false}; return true;
    case kRGBA8Sint: *info = {4, kSint8, false}; return true;
    case kBGRA8Unorm:
    case kBGRA8Unorm_sRGB: *info = {4, kUnorm8, true}; return true;
    case kRG32Uint: *info = {2, kUint32, false}; return true;
    case kRG32Sint: *info = {2, kSint32, false}; return true;
    case kRG32Float: *info = {2, kFloat, false}; return true;
    case kRGBA16Unorm: *info = {4, kUnorm16, false}; return true;
    case kRGBA16Snorm: *info = {4, kSnorm16, false}; return true;
    case kRGBA16Uint: *info = {4, kUint16, false}; return true;
    case kRGBA16Sint: *info = {4, kSint16, false}; return true;
    case kRGBA16Float: *info = {4, kHalf, false}; return true;
    case kRGBA32Uint: *info = {4, kUint32, false}; return true;
    case kRGBA32Sint: *info = {4, kSint32, false}; return true;
    case kRGBA32Float: *info = {4, kFloat, false}; return true;
    default: return false;
  }
}

int ComponentSize(Component c) {
  switch (c) {
    case kUnorm8: case kSnorm8: case kUint8: case kSint8: return 1;
    case kUnorm16: case kSnorm16: case kUint16: case kSint16: case kHalf: return 2;
    default: return 4;
  }
}

float HalfToFloat(uint16_t h) {
  // Moves the sign from bit 15 to bit 31. The exponent is rebiased from 15 to 127 and the 10-bit
  // mantissa moves up 13 places to fill 23 bits, so 0x3c00 (exponent 15, mantissa 0) becomes
  // exponent 127, which is 1.0.
  const uint32_t sign = (h & 0x8000u) << 16;
  uint32_t exp = (h >> 10) & 0x1f;
  uint32_t mant = h & 0x3ff;
  uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {
      // A subnormal half is a normal float, so the mantissa is shifted up until its leading one
      // reaches bit 10, with the exponent lowered once per shift. For 0x0200 one shift gives
      // exponent 112, which is 2^-15; for 0x0001 ten shifts give 103, which is 2^-24.
      exp = 127 - 15 + 1;
      while ((mant & 0x400) == 0) {
        mant <<= 1;
        --exp;
      }
      // The leading one is implicit in a normal float and has to be masked off.
      mant &= 0x3ff;
      bits = sign | (exp << 23) | (mant << 13);
    }
  } else if (exp == 31) {
    // Exponent 31 marks infinity or NaN; keeping the mantissa keeps the two apart.
    bits = sign | 0x7f800000u | (mant << 13);
  } else {
    bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

uint16_t FloatToHalf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  // Rebiased to the half's exponent: 1..30 is a normal half, 31 and above overflows to infinity, 0
  // and below needs a subnormal or becomes zero.
  const int exp = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
  uint32_t mant = bits & 0x7fffffu;
  // Infinity stays infinity. A NaN becomes a quiet NaN with its sign, and its payload is dropped.
  if (((bits >> 23) & 0xff) == 0xff) return sign | 0x7c00u | (mant ? 0x200u : 0u);
  if (exp >= 31) return sign | 0x7c00u;
  if (exp <= 0) {
    // Below 2^-25, half of the smallest subnormal, everything rounds to a signed zero.
    if (exp < -10) return sign;
    mant |= 0x800000u;
    // With the implicit one restored, the mantissa is shifted into units of 2^-24. exp runs from 0
    // to -10 here, so shift is 14..24: 2^-15 has exp 0 and gives 0x800000 >> 14 = 0x200.
    const int shift = 14 - exp;
    uint32_t half = mant >> shift;
    const uint32_t rest = mant & ((1u << shift) - 1);
    const uint32_t mid = 1u << (shift - 1);
    // Rounds to nearest with ties to even. A carry out of the ten mantissa bits gives 0x400, which
    // is the smallest normal half, so no correction is needed.
    if (rest > mid || (rest == mid && (half & 1u))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = (static_cast<uint32_t>(exp) << 10) | (mant >> 13);
  const uint32_t rest = mant & 0x1fffu;
  // Ties go to even here too, and a carry runs on into the exponent. 65520 lies midway between
  // 0x7bff (65504) and the next step; 0x7bff is odd, so it becomes 0x7c00, infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
  return static_cast<uint16_t>(sign | half);
}

float LoadComponent(const uint8_t* p, Component c) {
  switch (c) {
    case kUnorm8: return p[0] / 255.f;
    // The signed range has one more negative value than positive: -128 / 127 would fall below -1,
    // so both -128 and -127 read as -1. The 16-bit case does the same for -32768.
    case kSnorm8: return std::max(static_cast<int8_t>(p[0]) / 127.f, -1.f);
    case kUint8: return p[0];
    case kSint8: return static_cast<int8_t>(p[0]);
    // memcpy is used because a row may start at an address that is not aligned for the component
    // type.
    case kUnorm16: { uint16_t v; std::memcpy(&v, p, 2); return v / 65535.f; }
    case kSnorm16: { int16_t v; std::memcpy(&v, p, 2); return std::max(v / 32767.f, -1.f); }
    case kUint16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case kSint16: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case kHalf: { uint16_t v; std::memcpy(&v, p, 2); return HalfToFloat(v); }
    case kFloat: { float v; std::memcpy(&v, p, 4); return v; }
    case kUint32: { uint32_t v; std::memcpy(&v, p, 4); return static_cast<float>(v); }
    case kSint32: { int32_t v; std::memcpy(&v, p, 4); return static_cast<float>(v); }
  }
  return 0.f;
}

// NaN becomes the lower bound, since converting it to an integer has no defined result. For snorm
// formats that means NaN is stored as -1, for unorm and unsigned ones as 0.
float Clamp(float v, float lo, float hi) { return std::isnan(v) ? lo : std::min(std::max(v, lo), hi); }

void StoreComponent(uint8_t* p, Component c, float v) {
  switch (c) {
    // Scales and rounds where a plain cast would truncate. In the default rounding mode lrint
    // sends ties to even: 0.5 * 255 = 127.5 is stored as 128. StoreUnorm8 has to give the same
    // bytes, because WriteRow uses it where Write uses this.
    case kUnorm8: p[0] = static_cast<uint8_t>(std::lrint(Clamp(v, 0.f, 1.f) * 255.f)); return;
    case kSnorm8: p[0] = static_cast<uint8_t>(static_cast<int8_t>(std::lrint(Clamp(v, -1.f, 1.f) * 127.f))); return;
    case kUint8: p[0] = static_cast<uint8_t>(std::lrint(Clamp(v, 0.f, 255.f))); return;
    case kSint8: p[0] = static_cast<uint8_t>(static_cast<int8_t>(std::lrint(Clamp(v, -128.f, 127.f)))); return;
    case kUnorm16: { uint16_t x = static_cast<uint16_t>(std::lrint(Clamp(v, 0.f, 1.f) * 65535.f)); std::memcpy(p, &x, 2); return; }
    case kSnorm16: { int16_t x = static_cast<int16_t>(std::lrint(Clamp(v, -1.f, 1.f) * 32767.f)); std::memcpy(p, &x, 2); return; }
    case kUint16: { uint16_t x = static_cast<uint16_t>(std::lrint(Clamp(v, 0.f, 65535.f))); std::memcpy(p, &x, 2); return; }
    case kSint16: { int16_t x = static_cast<int16_t>(std::lrint(Clamp(v, -32768.f, 32767.f))); std::memcpy(p, &x, 2); return; }
    case kHalf: { uint16_t x = FloatToHalf(v); std::memcpy(p, &x, 2); return; }
    case kFloat: std::memcpy(p, &v, 4); return;
    case kUint32: { uint32_t x = static_cast<uint32_t>(std::llrint(Clamp(v, 0.f, 4294967295.f))); std::memcpy(p, &x, 4); return; }
    case kSint32: { int32_t x = static_cast<int32_t>(std::llrint(Clamp(v, -2147483648.f, 2147483647.f))); std::memcpy(p, &x, 4); return; }
  }
}

// The mutex and the map are created on first use, so RegisterKernel works even when called from
// static initialisers of other source files.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, KernelDef>& Registry() {
  static std::map<std::string, KernelDef> kernels;
  return kernels;
}

// Resolves an address mode for one axis; returns -1 for "outside, reads zero".
int Address(int c, int n, int mode) {
  if (c >= 0 && c < n) return c;
  switch (mode) {
    // C++ remainders take the sign of the dividend, hence the second step: for n = 4, c = -1 gives
    // -1, then 3.
    case kAddressRepeat: return ((c % n) + n) % n;
    case kAddressMirrorRepeat: {
      const int period = 2 * n;
      int m = ((c % period) + period) % period;
      // The second half of each period runs backwards. With n = 4 the period is 8: c = 4 reads
      // texel 3, c = 7 reads 0, and c = -1 becomes 7 and also reads 0.
      return m < n ? m : period - 1 - m;
    }
    case kAddressMirrorClampToEdge: {
      // Mirrors once about the left edge, then clamps: with n = 4, c = -2 reads texel 1, while c =
      // -6 becomes 5 and reads texel 3.
      int m = c < 0 ? -c - 1 : c;
      return m >= n ? n - 1 : m;
    }
    case kAddressClampToZero: return -1;
    default: return c < 0 ? 0 : n - 1;
  }
}

}  // namespace

// ---------------------------------------------------------------- objects

Object::Object() { g_live_objects.fetch_add(1); }
Object::~Object() { g_live_objects.fetch_sub(1); }
void Object::Release() {
  // The thread that takes the count from 1 to 0 deletes the object. Release ordering publishes
  // each owner's earlier writes, and acquire ordering lets the deleting thread see them before the
  // destructor runs.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}
int LiveObjects() { return g_live_objects.load(); }

void Hooks::Reset() {
  // Puts switches, failure counts and statistics back to their start values. The calls at the end
  // cover state kept outside this struct: the thread limits and the four countdowns.
  no_device = false;
  no_unified_memory = false;
  fail_compile = 0;
  fail_allocation = 0;
  fail_pipeline = 0;
  fail_queue = 0;
  fail_command_buffer = 0;
  fail_encoder = 0;
  fail_sampler = 0;
  fail_event = 0;
  fail_kernel_object = 0;
  device_requests = 0;
  compiles = 0;
  managed_textures = 0;
  dispatches = 0;
  SetMaxThreadsPerThreadgroup("", 0);
  FailAllocationAt(0);
  FailPipelineAt(0);
  FailCommandBufferAt(0);
  FailExecutionAt(0);
}

Hooks& hooks() {
  static Hooks instance;
  return instance;
}

namespace {

// Guards g_thread_limits only; the countdowns below are atomics and need no lock.
std::mutex g_limits_mutex;
std::map<std::string, uint32_t> g_thread_limits;  // by kernel name; "" for the rest
std::atomic<int> g_allocation_countdown{0};       // > 0: allocations left until the failing one
std::atomic<int> g_pipeline_countdown{0};         // > 0: pipelines left until the failing one
std::atomic<int> g_command_buffer_countdown{0};   // > 0: command buffers left until the failing one
std::atomic<int> g_execution_countdown{0};        // > 0: buffer runs left until the failing one

// Counts one call down to the armed one: true for the n-th.
bool MtlCountdownFires(std::atomic<int>& countdown) {
  int n = countdown.load();
  // A failed exchange reloads n, so the loop tests the fresh value, and concurrent callers each
  // take a different step. Armed with 3, two calls return false, the third returns true and the
  // counter rests at 0, disarmed.
  while (n > 0) {
    if (countdown.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}

uint32_t ThreadLimit(const std::string& function) {
  std::lock_guard<std::mutex> lock(g_limits_mutex);
  // The kernel's own limit wins, then the general entry, then 1024.
  auto it = g_thread_limits.find(function);
  if (it == g_thread_limits.end()) it = g_thread_limits.find("");
  return it == g_thread_limits.end() ? 1024u : it->second;
}

// One texture or buffer allocation: true when it is to fail.
bool TakeAllocationFailure() {
  // A hit on this hook returns before the countdown is touched, so that allocation does not count
  // towards the n-th one.
  if (TakeFailure(hooks().fail_allocation)) return true;
  return MtlCountdownFires(g_allocation_countdown);
}

}  // namespace

void SetMaxThreadsPerThreadgroup(const std::string& function, uint32_t limit) {
  std::lock_guard<std::mutex> lock(g_limits_mutex);
  // Zero removes a limit. For a named kernel only its own entry goes, and it falls back to the
  // general limit; for an empty name the whole table is cleared, named entries included.
  if (limit == 0) {
    if (function.empty()) {
      g_thread_limits.clear();
    } else {
      g_thread_limits.erase(function);
    }
  } else {
    g_thread_limits[function] = limit;
  }
}

// Zero or a negative number disarms the countdown. Arming again replaces whatever was left of an
// earlier one.
void FailAllocationAt(int n) { g_allocation_countdown = n > 0 ? n : 0; }
void FailPipelineAt(int n) { g_pipeline_countdown = n > 0 ? n : 0; }
void FailCommandBufferAt(int n) { g_command_buffer_countdown = n > 0 ? n : 0; }
void FailExecutionAt(int n) { g_execution_countdown = n > 0 ? n : 0; }

bool TakeCommandBufferFailure() {
  if (TakeFailure(hooks().fail_command_buffer)) return true;
  return MtlCountdownFires(g_command_buffer_countdown);
}

bool TakeExecutionFailure() { return MtlCountdownFires(g_execution_countdown); }

// Fails the next n calls, one per count, whereas MtlCountdownFires lets n - 1 calls pass and fails
// a single one. The exchange loop makes sure that concurrent callers never consume the same count.
bool TakeFailure(std::atomic<int>& counter) {
  int n = counter.load();
  while (n > 0) {
    if (counter.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

int PixelFormatSize(int format) {
  FormatInfo info;
  if (!LookupFormat(format, &info)) return 0;
  // Bytes per pixel, for example 2 channels * 2 bytes = 4 for kRG16Float.
  return info.channels * ComponentSize(info.component);
}

int PixelFormatChannels(int format) {
  FormatInfo info;
  return LookupFormat(format, &info) ? info.channels : 0;
}

bool PixelFormatRoundTrips(int format) {
  FormatInfo info;
  if (!LookupFormat(format, &info)) return false;
  switch (info.component) {
    // Every value is a float exactly, or a normalised value whose scaling
    // back rounds to it. Not so: snorm minimums (read as -1, written as the
    // negated maximum), half NaN payloads, 32-bit integers beyond 2^24.
    case kUnorm8: case kUint8: case kSint8:
    case kUnorm16: case kUint16: case kSint16:
    case kFloat: return true;
    default: return false;
  }
}

bool RegisterKernel(const std::string& name, KernelDef def) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // emplace leaves an existing entry alone, so the first registration of a name stays and a second
  // one returns false.
  return Registry().emplace(name, std::move(def)).second;
}

bool HasKernel(const std::string& name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return Registry().count(name) != 0;
}

// ---------------------------------------------------------------- texture

Texture::~Texture() {
  // buffer_ is set only for plane textures and holds the retain taken in MakePlaneTexture.
  // Textures made from a Buffer keep it through alias_ instead.
  if (buffer_ != nullptr) buffer_->Release();
}

int Texture::setPurgeableState(int state) {
  const int old = purgeable_;
  if (state != kPurgeableKeepCurrent) purgeable_ = state;
  // Emptying discards the pixels, shown here by zeroing them. Only owned storage is touched: own_
  // is empty for a texture over a Buffer, and plane textures are excluded by buffer_.
  if (state == kPurgeableEmpty && buffer_ == nullptr) std::fill(own_.begin(), own_.end(), 0);
  return old;
}

bool Texture::ReplaceRegion(Origin origin, Size size, int level, const void* bytes,
                            size_t bytes_per_row) {
  // A region that does not fit is refused as a whole, never clipped, and nothing is written in
  // that case.
  const size_t pixel = static_cast<size_t>(PixelFormatSize(format_));
  // A two-dimensional texture has one slice: a region starts at depth 0 and is one deep.
  if (level != 0 || bytes == nullptr || origin.z != 0 || size.depth != 1 || origin.x < 0 || origin.y < 0 ||
      size.width < 0 || size.height < 0 || origin.x + size.width > width_ || origin.y + size.height > height_ ||
      bytes_per_row < pixel * static_cast<size_t>(size.width)) {
    return false;
  }
  const auto* src = static_cast<const uint8_t*>(bytes);
  for (int r = 0; r < size.height; ++r) {
    // Source and texture each have their own row stride, so rows are copied one at a time and
    // padding between them is left alone. With 4-byte pixels, origin (2, 1) and a stride of 64,
    // the first row lands at byte 72.
    std::memcpy(data_ + (origin.y + r) * bytes_per_row_ + origin.x * pixel, src + r * bytes_per_row,
                pixel * size.width);
  }
  return true;
}

bool Texture::GetBytes(void* bytes, size_t bytes_per_row, Origin origin, Size size, int level) const {
  const size_t pixel = static_cast<size_t>(PixelFormatSize(format_));
  // A two-dimensional texture has one slice: a region starts at depth 0 and is one deep.
  if (level != 0 || bytes == nullptr || origin.z != 0 || size.depth != 1 || origin.x < 0 || origin.y < 0 ||
      size.width < 0 || size.height < 0 || origin.x + size.width > width_ || origin.y + size.height > height_ ||
      bytes_per_row < pixel * static_cast<size_t>(size.width)) {
    return false;
  }
  auto* dst = static_cast<uint8_t*>(bytes);
  for (int r = 0; r < size.height; ++r) {
    // The mirror image of ReplaceRegion: the caller's padding bytes beyond the region's width stay
    // unchanged.
    std::memcpy(dst + r * bytes_per_row, data_ + (origin.y + r) * bytes_per_row_ + origin.x * pixel,
                pixel * size.width);
  }
  return true;
}

void Texture::SetFormat(int format) {
  format_ = format;
  FormatInfo info;
  // The factories look the format up before creating a texture, so they do not reach this return;
  // taking it would leave the cached fields below as they were.
  if (!LookupFormat(format, &info)) return;
  channels_ = info.channels;
  component_ = info.component;
  component_size_ = ComponentSize(info.component);
  bgra_ = info.bgra;
}

void Texture::CheckKernelAccess(int usage_bit) const {
  // Usage is enforced only while kernel_binds_ is nonzero, so host code can read and write a
  // texture whatever its usage. Unknown usage permits everything.
  if (kernel_binds_.load(std::memory_order_relaxed) == 0 || usage_ == kTextureUsageUnknown) return;
  // usage_bit may combine several bits, and one of them is enough, which is how RowBytes accepts
  // read or write.
  if ((usage_ & usage_bit) == 0) {
    throw std::logic_error(usage_bit == kTextureUsageShaderRead    ? "texture read without shader-read usage"
                           : usage_bit == kTextureUsageShaderWrite ? "texture written without shader-write usage"
                                                                   : "texture used by a kernel without shader usage");
  }
}

float4 Texture::Read(int x, int y) const {
  CheckKernelAccess(kTextureUsageShaderRead);
  // Outside the texture all four components are zero, alpha included, unlike the alpha of 1 that a
  // format without alpha gives inside it.
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || channels_ == 0) return float4(0.f);
  const auto component = static_cast<Component>(component_);
  const uint8_t* p = data_ + y * bytes_per_row_ + static_cast<size_t>(x) * channels_ * component_size_;
  // The single stored channel is alpha here, so it goes into w and the colour reads as zero.
  if (format_ == kA8Unorm) return float4(0.f, 0.f, 0.f, LoadComponent(p, component));
  // Channels the format lacks keep these defaults: a kR8Unorm byte of 255 reads as (1, 0, 0, 1).
  float4 v(0.f, 0.f, 0.f, 1.f);
  for (int c = 0; c < channels_; ++c) v[c] = LoadComponent(p + c * component_size_, component);
  if (bgra_) std::swap(v.x, v.z);
  return v;
}

void Texture::Write(const float4& value, int x, int y) {
  CheckKernelAccess(kTextureUsageShaderWrite);
  // Writes outside the texture are dropped.
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || channels_ == 0) return;
  const auto component = static_cast<Component>(component_);
  uint8_t* p = data_ + y * bytes_per_row_ + static_cast<size_t>(x) * channels_ * component_size_;
  if (format_ == kA8Unorm) {
    StoreComponent(p, component, value.w);
    return;
  }
  float4 v = value;
  // Swapping red and blue on a copy puts the channels into stored B, G, R, A order before they are
  // encoded.
  if (bgra_) std::swap(v.x, v.z);
  for (int c = 0; c < channels_; ++c) StoreComponent(p + c * component_size_, component, v[c]);
}

namespace {

// The 8-bit normalised values as LoadComponent gives them.
struct Unorm8Table {
  float value[256];
  Unorm8Table() {
    for (int i = 0; i < 256; ++i) value[i] = i / 255.f;
  }
};
const Unorm8Table kUnorm8Table;

// StoreComponent for 8-bit normalised values: clamp (NaN to 0), scale and
// round half to even as lrint does in the default rounding mode. Adding and
// taking away 2^23 leaves a value of 0..255 rounded to an integer.
inline uint8_t StoreUnorm8(float v) {
  const float c = v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
  const float r = (c * 255.f + 8388608.f) - 8388608.f;
  return static_cast<uint8_t>(static_cast<int>(r));
}

}  // namespace

uint8_t* Texture::RowBytes(int y) const {
  // The stored bytes serve reading and writing alike: a kernel may take
  // them from a texture it may read or write.
  CheckKernelAccess(kTextureUsageShaderRead | kTextureUsageShaderWrite);
  // Callers get null for a row outside the texture. The pointer is writable although the method is
  // const, and the row holds stored bytes, so BGRA order and component type are the caller's
  // concern.
  if (y < 0 || y >= height_ || data_ == nullptr) return nullptr;
  return data_ + static_cast<size_t>(y) * bytes_per_row_;
}

void Texture::ReadRow(int x, int y, int count, float4* out) const {
  if (count <= 0) return;
  CheckKernelAccess(kTextureUsageShaderRead);
  // Pixels outside the texture read as zero, as Read gives them.
  const int begin = std::max(x, 0), end = std::min(x + count, width_);
  if (y < 0 || y >= height_ || channels_ == 0 || begin >= end) {
    std::fill(out, out + count, float4(0.f));
    return;
  }
  // The parts left and right of the texture are zeroed and the middle is decoded below. For x =
  // -2, count = 5 and width 4, begin is 0 and end is 3: out[0] and out[1] become zero and
  // out[2..4] take pixels 0..2.
  std::fill(out, out + (begin - x), float4(0.f));
  std::fill(out + (end - x), out + count, float4(0.f));
  float4* o = out + (begin - x);
  const int n = end - begin;
  const uint8_t* p = data_ + static_cast<size_t>(y) * bytes_per_row_ +
                     static_cast<size_t>(begin) * channels_ * component_size_;
  // The branches for common formats must give the same values as Read, which serves the remaining
  // ones pixel by pixel. kA8Unorm has to be kept out of the second branch because its channel
  // belongs in w, not x.
  if (component_ == kUnorm8 && channels_ == 4) {
    const float* t = kUnorm8Table.value;
    const int r = bgra_ ? 2 : 0, b = bgra_ ? 0 : 2;
    for (int i = 0; i < n; ++i, p += 4) o[i] = float4(t[p[r]], t[p[1]], t[p[b]], t[p[3]]);
  } else if (component_ == kUnorm8 && format_ != kA8Unorm) {
    const float* t = kUnorm8Table.value;
    for (int i = 0; i < n; ++i) {
      float4 v(0.f, 0.f, 0.f, 1.f);
      for (int c = 0; c < channels_; ++c) v[c] = t[*p++];
      o[i] = v;
    }
  } else if (component_ == kFloat && channels_ == 4) {
    // Stored pixels already have the layout of float4, four floats in R, G, B, A order, so the
    // bytes are copied unchanged.
    std::memcpy(static_cast<void*>(o), p, static_cast<size_t>(n) * sizeof(float4));
  } else {
    for (int i = 0; i < n; ++i) o[i] = Read(begin + i, y);
  }
}

void Texture::WriteRow(const float4* values, int x, int y, int count) {
  CheckKernelAccess(kTextureUsageShaderWrite);
  const int begin = std::max(x, 0), end = std::min(x + count, width_);
  // The range is clipped and the rest of values is skipped, as Write drops pixels outside the
  // texture.
  if (y < 0 || y >= height_ || channels_ == 0 || begin >= end) return;
  // When x is negative, the leading values belong to clipped pixels: for x = -2 the first pixel
  // written takes values[2].
  const float4* v = values + (begin - x);
  const int n = end - begin;
  uint8_t* p = data_ + static_cast<size_t>(y) * bytes_per_row_ +
               static_cast<size_t>(begin) * channels_ * component_size_;
  // These branches match Write for their formats; the clamping and rounding of StoreUnorm8 equal
  // those of StoreComponent.
  if (component_ == kUnorm8 && channels_ == 4) {
    const int r = bgra_ ? 2 : 0, b = bgra_ ? 0 : 2;
    for (int i = 0; i < n; ++i, p += 4) {
      p[r] = StoreUnorm8(v[i].x);
      p[1] = StoreUnorm8(v[i].y);
      p[b] = StoreUnorm8(v[i].z);
      p[3] = StoreUnorm8(v[i].w);
    }
  } else if (component_ == kUnorm8 && format_ != kA8Unorm) {
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < channels_; ++c) *p++ = StoreUnorm8(v[i][c]);
    }
  } else if (component_ == kFloat && channels_ == 4) {
    std::memcpy(p, static_cast<const void*>(v), static_cast<size_t>(n) * sizeof(float4));
  } else {
    for (int i = 0; i < n; ++i) Write(v[i], begin + i, y);
  }
}

float4 Texture::Sample(const SamplerState& sampler, float2 coord) const {
  const SamplerDescriptor& d = sampler.descriptor();
  float u = coord.x, v = coord.y;
  if (d.normalized_coordinates) {
    u *= static_cast<float>(width_);
    v *= static_cast<float>(height_);
  }
  // Any coordinate is addressed, as on a GPU: far or not-a-number ones
  // become a position well outside the texture before the conversion to
  // texel indices.
  constexpr float kFar = 1e7f;
  // The negated test also catches NaN, which then fails u > 0 and goes to the negative side. 1e7
  // fits an int with room to spare, so the casts and the x0 + 1 below are well defined.
  if (!(std::fabs(u) < kFar)) u = u > 0.f ? kFar : -kFar;
  if (!(std::fabs(v) < kFar)) v = v > 0.f ? kFar : -kFar;
  auto fetch = [&](int x, int y) {
    const int ax = Address(x, width_, d.s_address);
    const int ay = Address(y, height_, d.t_address);
    // With clamp-to-zero, one axis being outside is enough to make the texel zero, and linear
    // filtering then blends the edge towards zero.
    if (ax < 0 || ay < 0) return float4(0.f);
    return Read(ax, ay);
  };
  // Magnification and minification differ only in which filter applies;
  // without mipmaps both sample level 0.
  const int filter = d.mag_filter;
  // Linear filtering applies as soon as either filter asks for it; nearest needs both to be
  // nearest.
  if (filter != kSamplerFilterLinear && d.min_filter != kSamplerFilterLinear) {
    return fetch(static_cast<int>(std::floor(u)), static_cast<int>(std::floor(v)));
  }
  // Texel centres lie at half coordinates, so this shift makes whole numbers fall on centres. For
  // u = 2.25, fu is 1.75, x0 is 1 and tx is 0.75: a quarter of texel 1 and three quarters of texel
  // 2.
  const float fu = u - 0.5f, fv = v - 0.5f;
  const int x0 = static_cast<int>(std::floor(fu)), y0 = static_cast<int>(std::floor(fv));
  const float tx = fu - x0, ty = fv - y0;
  const float4 top = mix(fetch(x0, y0), fetch(x0 + 1, y0), tx);
  const float4 bottom = mix(fetch(x0, y0 + 1), fetch(x0 + 1, y0 + 1), tx);
  return mix(top, bottom, ty);
}

// ---------------------------------------------------------------- simple objects

Buffer::~Buffer() = default;

int Buffer::setPurgeableState(int state) {
  const int old = purgeable_;
  // Only the state is recorded. Unlike a texture, a buffer keeps its bytes even when set to
  // kPurgeableEmpty.
  if (state != kPurgeableKeepCurrent) purgeable_ = state;
  return old;
}

SamplerState::~SamplerState() = default;
Function::~Function() = default;
ComputePipelineState::~ComputePipelineState() = default;
CommandQueue::~CommandQueue() = default;
SharedEventListener::~SharedEventListener() = default;

SharedEventListener* SharedEventListener::Create(DispatchQueue* queue) {
  if (queue == nullptr) return nullptr;
  auto* listener = new SharedEventListener();
  listener->queue_ = Ref<DispatchQueue>::Share(queue);
  return listener;
}

Library::~Library() = default;

std::vector<std::string> Library::functionNames() const {
  std::vector<std::string> names;
  for (const auto& k : kernels_) names.push_back(k.first);
  return names;
}

Function* Library::newFunctionWithName(const std::string& name) {
  auto it = kernels_.find(name);
  // Only names listed in this library's source are found, even if the global registry knows more.
  if (it == kernels_.end()) return nullptr;
  auto* f = new Function();
  f->device_ = device_;
  f->name_ = name;
  f->kernel_ = it->second;
  return f;
}

// ---------------------------------------------------------------- device

Device::~Device() = default;

Device* CreateSystemDefaultDevice() {
  // Counted before the no_device test, so requests that get null are counted as well.
  hooks().device_requests.fetch_add(1);
  if (hooks().no_device.load()) return nullptr;
  // One device for the process: its own reference is never dropped.
  static Device* device = new Device();
  // Each successful call hands out one more reference, which the caller has to release.
  device->Retain();
  return device;
}

std::vector<Device*> CopyAllDevices() {
  std::vector<Device*> all;
  if (hooks().no_device.load()) return all;
  Device* d = CreateSystemDefaultDevice();
  // Takes back the count that the call above added, so listing devices does not show up as a
  // request.
  hooks().device_requests.fetch_sub(1);
  all.push_back(d);
  return all;
}

// Library source text: "//" comments, blank lines, one "library <name>" line
// first, then one "kernel <name>" line per kernel the library exports.
Library* Device::newLibraryWithSource(const std::string& source, std::string* error) {
  auto fail = [&](const std::string& text) -> Library* {
    if (error != nullptr) *error = text;
    return nullptr;
  };
  // Counted before any failure, so injected and genuine errors are included.
  hooks().compiles.fetch_add(1);
  if (TakeFailure(hooks().fail_compile)) return fail("compilation failed (injected)");
  std::istringstream in(source);
  std::string line, label;
  std::map<std::string, KernelDef> kernels;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const size_t comment = line.find("//");
    // Comments go first, so a line holding nothing else has no keyword and is skipped. Such lines
    // still advance number, which keeps the line numbers in error messages correct.
    if (comment != std::string::npos) line.erase(comment);
    std::istringstream words(line);
    std::string keyword, name, extra;
    if (!(words >> keyword)) continue;
    const std::string where = "program_source:" + std::to_string(number) + ": error: ";
    // A statement is exactly two words; a missing name and a third word are both errors.
    if (!(words >> name) || (words >> extra)) return fail(where + "expected one name after '" + keyword + "'");
    if (keyword == "library") {
      if (!label.empty()) return fail(where + "library named twice");
      label = name;
    } else if (keyword == "kernel") {
      if (label.empty()) return fail(where + "kernel before the library line");
      // The lock is taken for each kernel line, and the definition is copied while it is held. The
      // library then works from its own copies, and naming a kernel twice merely stores it again.
      std::lock_guard<std::mutex> lock(RegistryMutex());
      auto it = Registry().find(name);
      if (it == Registry().end()) return fail(where + "unknown kernel '" + name + "'");
      kernels[name] = it->second;
    } else {
      return fail(where + "unknown statement '" + keyword + "'");
    }
  }
  // Reached by empty source as well. A library line without any kernels is accepted and gives a
  // library that exports nothing.
  if (label.empty()) return fail("program_source: error: no library line");
  auto* library = new Library();
  library->device_ = Ref<Device>::Share(this);
  library->label_ = label;
  library->kernels_ = std::move(kernels);
  return library;
}

Library* Device::newLibraryWithFile(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened never reaches the compiler, so it is not counted in compiles and
  // uses up no injected failure.
  if (!file) {
    if (error != nullptr) *error = "library file '" + path + "' could not be opened";
    return nullptr;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return newLibraryWithSource(text.str(), error);
}

ComputePipelineState* Device::newComputePipelineStateWithFunction(Function* function,
                                                                  std::string* error) {
  if (function == nullptr) {
    if (error != nullptr) *error = "no function";
    return nullptr;
  }
  // The countdown runs only if the first hook did not fire, and a null function has returned
  // already, so neither case counts towards the n-th pipeline.
  if (TakeFailure(hooks().fail_pipeline) || MtlCountdownFires(g_pipeline_countdown)) {
    if (error != nullptr) *error = "pipeline creation failed (injected)";
    return nullptr;
  }
  auto* state = new ComputePipelineState();
  state->device_ = Ref<Device>::Share(this);
  state->name_ = function->name();
  state->kernel_ = function->kernel();
  // The limit is looked up once, here. Changing it with SetMaxThreadsPerThreadgroup affects
  // pipelines created afterwards.
  state->max_threads_ = ThreadLimit(state->name_);
  return state;
}

CommandQueue* Device::newCommandQueue() {
  if (TakeFailure(hooks().fail_queue)) return nullptr;
  auto* queue = new CommandQueue();
  queue->device_ = Ref<Device>::Share(this);
  return queue;
}

SamplerState* Device::newSamplerState(const SamplerDescriptor& descriptor) {
  if (TakeFailure(hooks().fail_sampler)) return nullptr;
  auto* sampler = new SamplerState();
  sampler->device_ = Ref<Device>::Share(this);
  sampler->desc_ = descriptor;
  return sampler;
}

Texture* Device::newTexture(const TextureDescriptor& d) {
  const int pixel = PixelFormatSize(d.pixel_format);
  // Descriptors are checked before the failure hooks, so an invalid one does not count as an
  // allocation.
  if (pixel == 0 || d.width <= 0 || d.height <= 0 || d.width > 16384 || d.height > 16384) return nullptr;
  if (TakeAllocationFailure()) return nullptr;
  auto* t = new Texture();
  t->device_ = Ref<Device>::Share(this);
  t->SetFormat(d.pixel_format);
  t->width_ = d.width;
  t->height_ = d.height;
  t->usage_ = d.usage;
  t->storage_ = d.storage_mode;
  t->cache_mode_ = d.cpu_cache_mode;
  // Rows are packed tightly: a 3-pixel row of 4-byte pixels takes 12 bytes.
  t->bytes_per_row_ = static_cast<size_t>(pixel) * d.width;
  // Memory the process cannot get is a failed allocation, not an exception.
  try {
    t->own_.assign(t->bytes_per_row_ * d.height, 0);
  } catch (const std::exception&) {
    // Release deletes the half-built texture, which also gives back its device reference.
    t->Release();
    return nullptr;
  }
  // Taken only after assign, which is what allocates the storage; resizing own_ later would leave
  // this pointer dangling.
  t->data_ = t->own_.data();
  if (d.storage_mode == kStorageModeManaged) hooks().managed_textures.fetch_add(1);
  return t;
}

Buffer* Device::newBuffer(size_t length, int options) {
  if (length == 0 || TakeAllocationFailure()) return nullptr;
  auto* b = new Buffer();
  b->device_ = Ref<Device>::Share(this);
  // newTextureWithDescriptor refuses buffers with this flag.
  b->private_ = (options & kResourceStorageModePrivate) != 0;
  try {
    b->data_.assign(length, 0);
  } catch (const std::exception&) {
    b->Release();
    return nullptr;
  }
  return b;
}

Texture* Buffer::newTextureWithDescriptor(const TextureDescriptor& d, size_t offset, size_t bytes_per_row) {
  const size_t pixel = static_cast<size_t>(PixelFormatSize(d.pixel_format));
  if (pixel == 0 || private_ || d.width <= 0 || d.height <= 0 || d.width > 16384 || d.height > 16384) return nullptr;
  // Offset and stride must be whole pixels, and the stride may exceed the row's pixels but not
  // fall short of them.
  if (offset % pixel != 0 || bytes_per_row % pixel != 0 || bytes_per_row < pixel * d.width) return nullptr;
  // The last row needs only its pixels, not a full stride: a 3x2 texture of 4-byte pixels with
  // stride 16 needs 16 + 12 = 28 bytes.
  const size_t need = bytes_per_row * (d.height - 1) + pixel * d.width;
  // Testing the offset first keeps the subtraction from wrapping below zero.
  if (offset > data_.size() || data_.size() - offset < need) return nullptr;
  if (TakeAllocationFailure()) return nullptr;
  auto* t = new Texture();
  t->device_ = device_;
  t->SetFormat(d.pixel_format);
  t->width_ = d.width;
  t->height_ = d.height;
  t->usage_ = d.usage;
  t->storage_ = kStorageModeShared;
  t->cache_mode_ = d.cpu_cache_mode;
  t->bytes_per_row_ = bytes_per_row;
  // The texture shares the buffer's bytes, so writes through one are seen through the other.
  // alias_ keeps the buffer alive as long as the texture exists.
  t->data_ = data_.data() + offset;
  t->alias_ = Ref<Object>::Share(this);
  return t;
}

SharedEvent* Device::newSharedEvent() {
  if (TakeFailure(hooks().fail_event)) return nullptr;
  auto* e = new SharedEvent();
  e->device_ = Ref<Device>::Share(this);
  return e;
}

void* Device::MakePlaneTexture(const corevideo::PlaneView& view) {
  const int pixel = PixelFormatSize(view.pixel_format);
  // A stride shorter than one row of pixels would make rows overlap, so it is refused along with a
  // missing base or buffer.
  if (pixel == 0 || view.base == nullptr || view.buffer == nullptr ||
      static_cast<size_t>(pixel) * view.width > view.bytes_per_row) {
    return nullptr;
  }
  auto* t = new Texture();
  t->device_ = Ref<Device>::Share(this);
  t->SetFormat(view.pixel_format);
  t->width_ = static_cast<int>(view.width);
  t->height_ = static_cast<int>(view.height);
  // A negative usage means the view did not specify one; it becomes read-only for kernels.
  t->usage_ = view.usage < 0 ? kTextureUsageShaderRead : view.usage;
  t->storage_ = kStorageModeShared;
  t->data_ = view.base;
  t->bytes_per_row_ = view.bytes_per_row;
  // The pixels belong to this buffer, so the texture retains it until ~Texture releases it.
  t->buffer_ = view.buffer->Retain();
  return Handle(t);
}

// Drops the reference that MakePlaneTexture handed out as an opaque handle.
void Device::ReleasePlaneTexture(void* texture) { mtl::Release(texture); }

}  // namespace mtl
