/*
 * Builds pixel buffers, either in memory of their own or over planes the caller supplies, and
 * wraps them as device or OpenGL textures. A format is first turned into a list of plane shapes,
 * from which sizes, row strides and offsets follow; pools run the same checks and then create
 * buffers on request. Textures hold a reference on their buffer, so pixel memory outlives every
 * texture made through the caches. Objects start with one reference and delete themselves when the
 * last one is released. Process-wide atomic counters track live objects and let tests inject
 * failures, which are consumed after the arguments have been checked.
 */
#include "corevideo/corevideo.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace corevideo {

namespace {

std::atomic<int> g_live_pixel_buffers{0};
std::atomic<int> g_live_pixel_buffer_pools{0};
std::atomic<int> g_live_gl_caches{0};
std::atomic<int> g_live_gl_textures{0};
std::atomic<int> g_gl_textures_made{0};
// Starts at 1 because a surface id of 0 means that the buffer has no surface.
std::atomic<uint32_t> g_next_surface_id{1};

// Uses up one injected failure if any is left. A failed exchange reloads n, so threads racing for
// the last one cannot both take it or push the counter below zero.
bool TakeFault(std::atomic<int>& counter) {
  int n = counter.load();
  while (n > 0) {
    if (counter.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

// The size of one plane relative to the image: a shift of 1 halves that dimension, 0 keeps it. For
// interleaved chroma, bytes_per_pixel covers the whole pair of samples.
struct PlaneShape {
  int width_shift, height_shift;  // chroma subsampling of the plane, as a power of two
  size_t bytes_per_pixel;
};

// Plane shapes of a format; an empty result is an unknown format.
std::vector<PlaneShape> ShapesOf(OSType format, bool* planar) {
  *planar = false;
  switch (format) {
    case fmt::kOneComponent8:
      return {{0, 0, 1}};
    case fmt::kTwoComponent8:
    case fmt::kOneComponent16Half:
    case fmt::k422YpCbCr8:
    case fmt::k422YpCbCr8_yuvs:
      return {{0, 0, 2}};
    case fmt::k32BGRA:
    case fmt::k32RGBA:
    case fmt::kOneComponent32Float:
    case fmt::kTwoComponent16Half:
      return {{0, 0, 4}};
    case fmt::kTwoComponent32Float:
    case fmt::k64RGBAHalf:
    case fmt::k64ARGB:
    case fmt::k64RGBALE:
      return {{0, 0, 8}};
    case fmt::k128RGBAFloat:
      return {{0, 0, 16}};
    case fmt::k420BiPlanarVideo:
    case fmt::k420BiPlanarFull:
    case fmt::k420BiPlanarVideoAlt:
    case fmt::k420BiPlanarFullAlt:
    case fmt::k420BiPlanarVideoAlt2:
    case fmt::k420BiPlanarFullAlt2:
      *planar = true;
      // Full-size luma, then interleaved chroma halved both ways: a 1920x1080 image has a 960x540
      // second plane with 2 bytes per pixel.
      return {{0, 0, 1}, {1, 1, 2}};
    case fmt::k420BiPlanar10Video:
    case fmt::k420BiPlanar10Full:
      *planar = true;
      return {{0, 0, 2}, {1, 1, 4}};
    case fmt::k422BiPlanar10Video:
    case fmt::k422BiPlanar10Full:
      *planar = true;
      // 4:2:2 halves the chroma width but keeps its height, so 1920x1080 gives a 960x1080 second
      // plane.
      return {{0, 0, 2}, {1, 0, 4}};
    case fmt::k420Planar:
    case fmt::k420PlanarFull:
      *planar = true;
      return {{0, 0, 1}, {1, 1, 1}, {1, 1, 1}};
    default:
      return {};
  }
}

// Size and fill value of the band placed after the pixel data, which GuardIntact checks for
// overwrites.
constexpr size_t kGuardBytes = 256;
constexpr uint8_t kGuardByte = 0xA5;

// Rounds up to a multiple of alignment, which need not be a power of two: 100 with alignment 64
// gives 163 / 64 * 64 = 128. An alignment of 0 or 1 leaves the value alone.
size_t AlignUp(size_t value, size_t alignment) {
  if (alignment <= 1) return value;
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

// Each counter is cleared by its own atomic store, so a call running in parallel may see some of
// them reset and others not.
void Faults::Reset() {
  fail_create = 0;
  fail_pool_create = 0;
  fail_lock = 0;
  fail_cache_create = 0;
  fail_texture_create = 0;
  null_texture = 0;
  fail_gl_cache_create = 0;
  fail_gl_texture_create = 0;
  null_gl_texture = 0;
}

Faults& faults() {
  static Faults instance;
  return instance;
}

int LivePixelBuffers() { return g_live_pixel_buffers.load(); }

Return PixelBuffer::Create(size_t width, size_t height, OSType format,
                           const PixelBufferAttributes* attributes, PixelBuffer** out) {
  if (out == nullptr) return kReturnInvalidArgument;
  *out = nullptr;
  // Each side may be 1 to 65536 pixels.
  if (width == 0 || height == 0 || width > (1u << 16) || height > (1u << 16)) return kReturnInvalidSize;
  bool planar = false;
  std::vector<PlaneShape> shapes = ShapesOf(format, &planar);
  if (shapes.empty()) return kReturnInvalidPixelFormat;
  if (TakeFault(faults().fail_create)) return kReturnAllocationFailed;

  auto* buffer = new PixelBuffer();
  ++g_live_pixel_buffers;  // the destructor counts it down on every path
  if (attributes != nullptr) buffer->attributes_ = *attributes;
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->format_ = format;
  buffer->planar_ = planar;
  size_t offset = 0;
  for (const PlaneShape& s : shapes) {
    Plane p;
    // Rounds up so that an odd edge keeps its chroma sample: width 5 with shift 1 gives (5 + 1) >>
    // 1 = 3.
    p.width = (width + (1u << s.width_shift) - 1) >> s.width_shift;
    p.height = (height + (1u << s.height_shift) - 1) >> s.height_shift;
    p.bytes_per_pixel = s.bytes_per_pixel;
    p.bytes_per_row = AlignUp(p.width * s.bytes_per_pixel, buffer->attributes_.bytes_per_row_alignment);
    p.offset = offset;
    // Planes lie back to back. A 100x50 bi-planar 8-bit 4:2:0 image with 64-byte alignment has
    // 128-byte rows in both planes: luma takes 6400 bytes, chroma starts at 6400 and takes 128 *
    // 25 = 3200, making 9600 in total.
    offset += p.bytes_per_row * p.height;
    buffer->planes_.push_back(p);
  }
  buffer->data_size_ = offset;
  if (buffer->attributes_.iosurface) buffer->surface_.id = g_next_surface_id.fetch_add(1);
  try {
    // The zero fill covers pixels and guard band together; the band then gets its own pattern
    // below.
    buffer->data_.assign(offset + kGuardBytes, 0);
  } catch (const std::exception&) {
    // No release callback has been set at this point, so the destructor merely adjusts the live
    // count and frees the members.
    delete buffer;
    return kReturnAllocationFailed;
  }
  std::fill(buffer->data_.begin() + static_cast<std::ptrdiff_t>(offset), buffer->data_.end(), kGuardByte);
  *out = buffer;
  return kReturnSuccess;
}

int LivePixelBufferPools() { return g_live_pixel_buffer_pools.load(); }

Return PixelBufferPool::Create(size_t width, size_t height, OSType format, const PixelBufferAttributes* attributes,
                               PixelBufferPool** out) {
  if (out == nullptr) return kReturnInvalidArgument;
  *out = nullptr;
  if (width == 0 || height == 0 || width > (1u << 16) || height > (1u << 16)) return kReturnInvalidSize;
  bool planar = false;
  // Checking the format here lets a bad one fail when the pool is made and not at its first
  // buffer.
  if (ShapesOf(format, &planar).empty()) return kReturnInvalidPixelFormat;
  if (TakeFault(faults().fail_pool_create)) return kReturnAllocationFailed;
  auto* pool = new PixelBufferPool();
  ++g_live_pixel_buffer_pools;
  pool->width_ = width;
  pool->height_ = height;
  pool->format_ = format;
  if (attributes != nullptr) pool->attributes_ = *attributes;
  *out = pool;
  return kReturnSuccess;
}

PixelBufferPool::~PixelBufferPool() { --g_live_pixel_buffer_pools; }

PixelBufferPool* PixelBufferPool::Retain() {
  refs_.fetch_add(1);
  return this;
}

void PixelBufferPool::Release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

// Nothing is recycled: each call allocates a fresh buffer, which keeps no link to the pool and may
// outlive it. The fail_create fault applies here too.
Return PixelBufferPool::CreatePixelBuffer(PixelBuffer** out) {
  return PixelBuffer::Create(width_, height_, format_, &attributes_, out);
}

Return PixelBuffer::CreateWithPlanarBytes(size_t width, size_t height, OSType format, size_t data_size,
                                          size_t plane_count, void* const* plane_bases, const size_t* plane_widths,
                                          const size_t* plane_heights, const size_t* plane_bytes_per_row,
                                          PlanarReleaseCallback release, void* refcon, PixelBuffer** out) {
  if (out == nullptr || plane_bases == nullptr || plane_widths == nullptr || plane_heights == nullptr ||
      plane_bytes_per_row == nullptr)
    return kReturnInvalidArgument;
  *out = nullptr;
  if (width == 0 || height == 0 || width > (1u << 16) || height > (1u << 16)) return kReturnInvalidSize;
  bool planar = false;
  const std::vector<PlaneShape> shapes = ShapesOf(format, &planar);
  // Single-plane formats are refused even with a plane_count of 1, and the count must match the
  // format exactly.
  if (!planar || shapes.size() != plane_count) return kReturnInvalidPixelFormat;
  for (size_t i = 0; i < plane_count; ++i) {
    // A row must hold all its pixels: a chroma plane 960 wide at 2 bytes per pixel needs at least
    // 1920 bytes per row. Plane widths and heights are otherwise taken as the caller gives them,
    // without comparison to the image size.
    if (plane_bases[i] == nullptr || plane_bytes_per_row[i] < plane_widths[i] * shapes[i].bytes_per_pixel)
      return kReturnInvalidArgument;
  }
  // Up to here no buffer exists, so a failed call never runs the release callback and the planes
  // stay the caller's responsibility.
  if (TakeFault(faults().fail_create)) return kReturnAllocationFailed;
  auto* buffer = new PixelBuffer();
  ++g_live_pixel_buffers;
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->format_ = format;
  buffer->planar_ = true;
  for (size_t i = 0; i < plane_count; ++i) {
    // The offset is unused for wrapped planes; BaseAddressOfPlane takes their addresses from
    // external_, which has one entry per plane in the same order.
    buffer->planes_.push_back({plane_widths[i], plane_heights[i], shapes[i].bytes_per_pixel, plane_bytes_per_row[i], 0});
    buffer->external_.push_back(static_cast<uint8_t*>(plane_bases[i]));
  }
  buffer->data_size_ = data_size;
  buffer->release_ = release;
  buffer->release_refcon_ = refcon;
  *out = buffer;
  return kReturnSuccess;
}

PixelBuffer::~PixelBuffer() {
  if (release_ != nullptr) {
    // Copied into an array of const pointers to match the callback's signature. The array lives
    // only for the duration of the call, so the callback must not keep its address.
    std::vector<const void*> planes(external_.begin(), external_.end());
    release_(release_refcon_, external_.empty() ? nullptr : external_[0], data_size_, planes.size(), planes.data());
  }
  --g_live_pixel_buffers;
}

bool PixelBuffer::GuardIntact() const {
  // Wrapped memory has no guard band to inspect, so it counts as intact.
  if (!external_.empty()) return true;
  for (size_t i = data_size_; i < data_.size(); ++i) {
    if (data_[i] != kGuardByte) return false;
  }
  return true;
}

PixelBuffer* PixelBuffer::Retain() {
  refs_.fetch_add(1);
  return this;
}

void PixelBuffer::Release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

size_t PixelBuffer::WidthOfPlane(size_t plane) const {
  // An out-of-range plane gives 0 here and in the height and row getters, and a null base address.
  return plane < planes_.size() ? planes_[plane].width : 0;
}

size_t PixelBuffer::HeightOfPlane(size_t plane) const {
  return plane < planes_.size() ? planes_[plane].height : 0;
}

size_t PixelBuffer::BytesPerRowOfPlane(size_t plane) const {
  return plane < planes_.size() ? planes_[plane].bytes_per_row : 0;
}

void* PixelBuffer::BaseAddressOfPlane(size_t plane) {
  if (plane >= planes_.size()) return nullptr;
  // Own memory is one block indexed by plane offset; wrapped planes each have their own address.
  return external_.empty() ? data_.data() + planes_[plane].offset : external_[plane];
}

Return PixelBuffer::LockBaseAddress(uint32_t flags) {
  // Calls and flags are recorded before the injected failure, so LockCalls includes failed
  // attempts while LockCount covers successful locks.
  lock_calls_.fetch_add(1);
  last_lock_flags_.store(flags);
  if (TakeFault(faults().fail_lock)) return kReturnError;
  lock_count_.fetch_add(1);
  return kReturnSuccess;
}

// The loop takes one lock off without letting the count fall below zero, even when threads unlock
// at once. With no lock held it returns kReturnUnlocked, though the flags are still recorded.
Return PixelBuffer::UnlockBaseAddress(uint32_t flags) {
  last_unlock_flags_.store(flags);
  int n = lock_count_.load();
  while (n > 0) {
    if (lock_count_.compare_exchange_weak(n, n - 1)) return kReturnSuccess;
  }
  return kReturnUnlocked;
}

PlaneTexture* PlaneTexture::Retain() {
  refs_.fetch_add(1);
  return this;
}

void PlaneTexture::Release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

PlaneTexture::~PlaneTexture() {
  // The device's texture goes first because it views the buffer's memory, which the following
  // Release may free.
  if (texture_ != nullptr) maker_->ReleasePlaneTexture(texture_);
  if (buffer_ != nullptr) buffer_->Release();
}

Return TextureCache::Create(TextureMaker* device, TextureCache** out) {
  if (out == nullptr) return kReturnInvalidArgument;
  *out = nullptr;
  if (device == nullptr) return kReturnInvalidArgument;
  if (TakeFault(faults().fail_cache_create)) return kReturnError;
  auto* cache = new TextureCache();
  // The device is borrowed, not owned. Textures copy this pointer and use it when they are
  // destroyed, so the device must outlive both the cache and its textures; the cache itself may go
  // earlier.
  cache->maker_ = device;
  *out = cache;
  return kReturnSuccess;
}

TextureCache* TextureCache::Retain() {
  refs_.fetch_add(1);
  return this;
}

void TextureCache::Release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

Return TextureCache::CreateTextureFromImage(PixelBuffer* buffer, int usage, int pixel_format,
                                            size_t width, size_t height, size_t plane,
                                            PlaneTexture** out) {
  if (out == nullptr) return kReturnInvalidArgument;
  *out = nullptr;
  if (buffer == nullptr) return kReturnInvalidArgument;
  // PlaneCount reports 0 for a single-plane buffer, which still has plane 0 to view.
  const size_t planes = buffer->PlaneCount() == 0 ? 1 : buffer->PlaneCount();
  if (plane >= planes) return kReturnInvalidArgument;
  // A view never reaches past the plane it was made from.
  if (width == 0 || height == 0 || width > buffer->WidthOfPlane(plane) ||
      height > buffer->HeightOfPlane(plane)) {
    // Views may be smaller than the plane but not larger: plane 1 of a 1920x1080 4:2:0 buffer
    // allows up to 960x540.
    return kReturnInvalidArgument;
  }
  if (TakeFault(faults().fail_texture_create)) return kReturnError;
  // This path returns success with *out still null, so callers must test the pointer as well as
  // the status. A device that returns null yields kReturnError instead.
  if (TakeFault(faults().null_texture)) return kReturnSuccess;
  PlaneView view{buffer, static_cast<uint8_t*>(buffer->BaseAddressOfPlane(plane)),
                 buffer->BytesPerRowOfPlane(plane), width, height, pixel_format, usage};
  void* texture = maker_->MakePlaneTexture(view);
  if (texture == nullptr) return kReturnError;
  auto* result = new PlaneTexture();
  result->maker_ = maker_;
  result->buffer_ = buffer->Retain();
  result->texture_ = texture;
  *out = result;
  return kReturnSuccess;
}

// The cache stores no textures, so a flush only adds to the count and ignores its options.
void TextureCache::Flush(uint64_t) { flush_count_.fetch_add(1); }

OpenGLTexture* OpenGLTexture::Retain() {
  refs_.fetch_add(1);
  return this;
}

void OpenGLTexture::Release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

OpenGLTexture::~OpenGLTexture() {
  // Runs on the last Release, which therefore has to happen with the OpenGL context current. The
  // buffer is still referenced here because the context may write drawn pixels back into it.
  maker_->ReleaseBufferTexture(buffer_, target_, name_);
  buffer_->Release();
  --g_live_gl_textures;
}

Return OpenGLTextureCache::Create(OpenGLTextureMaker* context, OpenGLTextureCache** out) {
  if (out == nullptr) return kReturnInvalidArgument;
  *out = nullptr;
  if (context == nullptr) return kReturnInvalidArgument;
  if (TakeFault(faults().fail_gl_cache_create)) return kReturnError;
  auto* cache = new OpenGLTextureCache();
  cache->maker_ = context;
  ++g_live_gl_caches;
  *out = cache;
  return kReturnSuccess;
}

OpenGLTextureCache::~OpenGLTextureCache() { --g_live_gl_caches; }

OpenGLTextureCache* OpenGLTextureCache::Retain() {
  refs_.fetch_add(1);
  return this;
}

void OpenGLTextureCache::Release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

Return OpenGLTextureCache::CreateTextureFromImage(PixelBuffer* buffer, OpenGLTexture** out) {
  if (out == nullptr) return kReturnInvalidArgument;
  *out = nullptr;
  if (buffer == nullptr) return kReturnInvalidArgument;
  // The context views the surface's memory as it is: one BGRA plane.
  if (buffer->GetIOSurface() == nullptr || buffer->PixelFormatType() != fmt::k32BGRA ||
      buffer->PlaneCount() != 0) {
    return kReturnPixelBufferNotOpenGLCompatible;
  }
  if (TakeFault(faults().fail_gl_texture_create)) return kReturnError;
  if (TakeFault(faults().null_gl_texture)) return kReturnSuccess;
  uint32_t target = 0, name = 0;
  if (!maker_->MakeBufferTexture(buffer, &target, &name)) return kReturnError;
  auto* texture = new OpenGLTexture();
  texture->maker_ = maker_;
  texture->buffer_ = buffer->Retain();
  texture->target_ = target;
  texture->name_ = name;
  ++g_live_gl_textures;
  // Never decremented, unlike the live count, so it gives the total made over the process
  // lifetime.
  ++g_gl_textures_made;
  *out = texture;
  return kReturnSuccess;
}

void OpenGLTextureCache::Flush(uint64_t) { flush_count_.fetch_add(1); }

int LiveOpenGLTextureCaches() { return g_live_gl_caches.load(); }
int LiveOpenGLTextures() { return g_live_gl_textures.load(); }
int OpenGLTexturesMade() { return g_gl_textures_made.load(); }

}  // namespace corevideo
