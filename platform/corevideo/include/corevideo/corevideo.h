#pragma once

// Pixel buffers for the imaging layer: reference-counted images with one or
// more planes in CPU memory, four-character pixel format types, lockable base
// addresses, a texture cache that hands out zero-copy views of plane
// memory to a GPU device, and one that shows surface-backed buffers to an
// OpenGL context as textures.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corevideo {

using OSType = uint32_t;

constexpr OSType FourCC(char a, char b, char c, char d) {
  return (static_cast<OSType>(static_cast<unsigned char>(a)) << 24) |
         (static_cast<OSType>(static_cast<unsigned char>(b)) << 16) |
         (static_cast<OSType>(static_cast<unsigned char>(c)) << 8) |
         static_cast<OSType>(static_cast<unsigned char>(d));
}

// Status values; 0 is success.
enum Return : int32_t {
  kReturnSuccess = 0,
  kReturnError = -6660,
  kReturnInvalidArgument = -6661,
  kReturnAllocationFailed = -6662,
  kReturnInvalidPixelFormat = -6680,
  kReturnInvalidSize = -6681,
  kReturnPixelBufferNotOpenGLCompatible = -6683,
  kReturnUnlocked = -6690,
};

// Pixel format types understood by the layer.
namespace fmt {
constexpr OSType kOneComponent8 = FourCC('L', '0', '0', '8');
constexpr OSType kTwoComponent8 = FourCC('2', 'C', '0', '8');
constexpr OSType kOneComponent16Half = FourCC('L', '0', '0', 'h');
constexpr OSType kOneComponent32Float = FourCC('L', '0', '0', 'f');
constexpr OSType kTwoComponent16Half = FourCC('2', 'C', '0', 'h');
constexpr OSType kTwoComponent32Float = FourCC('2', 'C', '0', 'f');
constexpr OSType k32BGRA = FourCC('B', 'G', 'R', 'A');
constexpr OSType k32RGBA = FourCC('R', 'G', 'B', 'A');
constexpr OSType k64RGBAHalf = FourCC('R', 'G', 'h', 'A');
constexpr OSType k64ARGB = FourCC('b', '6', '4', 'a');
constexpr OSType k64RGBALE = FourCC('l', '6', '4', 'r');
constexpr OSType k128RGBAFloat = FourCC('R', 'G', 'f', 'A');
constexpr OSType k422YpCbCr8 = FourCC('2', 'v', 'u', 'y');
constexpr OSType k422YpCbCr8_yuvs = FourCC('y', 'u', 'v', 's');
constexpr OSType k420BiPlanarVideo = FourCC('4', '2', '0', 'v');
constexpr OSType k420BiPlanarFull = FourCC('4', '2', '0', 'f');
constexpr OSType k420BiPlanarVideoAlt = FourCC('&', '8', 'v', '0');
constexpr OSType k420BiPlanarFullAlt = FourCC('&', '8', 'f', '0');
constexpr OSType k420BiPlanarVideoAlt2 = FourCC('-', '8', 'v', '0');
constexpr OSType k420BiPlanarFullAlt2 = FourCC('-', '8', 'f', '0');
constexpr OSType k420BiPlanar10Video = FourCC('x', '4', '2', '0');
constexpr OSType k422BiPlanar10Video = FourCC('x', '4', '2', '2');
constexpr OSType k420BiPlanar10Full = FourCC('x', 'f', '2', '0');
constexpr OSType k422BiPlanar10Full = FourCC('x', 'f', '2', '2');
constexpr OSType k420Planar = FourCC('y', '4', '2', '0');
constexpr OSType k420PlanarFull = FourCC('f', '4', '2', '0');
}  // namespace fmt

// Called once when a buffer made over caller memory goes away.
using PlanarReleaseCallback = void (*)(void* refcon, const void* data, size_t data_size, size_t plane_count,
                                       const void** planes);

struct PixelBufferAttributes {
  bool metal_compatible = false;
  bool opengl_compatible = false;
  size_t bytes_per_row_alignment = 64;  // rows of every plane start on this boundary
  // Backed by a surface that GPU APIs share in place (an IOSurface
  // properties entry); only such buffers can be wrapped as OpenGL textures.
  bool iosurface = false;
};

// The shared surface behind a pixel buffer.
struct IOSurface {
  uint32_t id;
};
using IOSurfaceRef = const IOSurface*;

// Failures a test can inject: each counter fails that many of the next calls.
struct Faults {
  std::atomic<int> fail_create{0};
  std::atomic<int> fail_pool_create{0};  // returns kReturnAllocationFailed
  std::atomic<int> fail_lock{0};
  std::atomic<int> fail_cache_create{0};
  std::atomic<int> fail_texture_create{0};  // returns kReturnError
  std::atomic<int> null_texture{0};         // returns success but no texture
  std::atomic<int> fail_gl_cache_create{0};    // OpenGL texture cache: returns kReturnError
  std::atomic<int> fail_gl_texture_create{0};  // returns kReturnError
  std::atomic<int> null_gl_texture{0};         // returns success but no texture
  void Reset();
};
Faults& faults();

// Number of pixel buffers alive in the process (for leak checks in tests).
int LivePixelBuffers();

class PixelBuffer {
 public:
  // Creates a buffer holding one reference; the caller releases it.
  static Return Create(size_t width, size_t height, OSType format,
                       const PixelBufferAttributes* attributes, PixelBuffer** out);

  // Wraps planes the caller owns, without copying; the release callback
  // runs when the last reference goes. data_size is 0 when the planes do not
  // lie one after another in one block.
  static Return CreateWithPlanarBytes(size_t width, size_t height, OSType format, size_t data_size,
                                      size_t plane_count, void* const* plane_bases, const size_t* plane_widths,
                                      const size_t* plane_heights, const size_t* plane_bytes_per_row,
                                      PlanarReleaseCallback release, void* refcon, PixelBuffer** out);

  PixelBuffer* Retain();
  void Release();
  int RetainCount() const { return refs_.load(); }

  size_t Width() const { return width_; }
  size_t Height() const { return height_; }
  OSType PixelFormatType() const { return format_; }
  // 0 for a single-plane buffer.
  size_t PlaneCount() const { return planar_ ? planes_.size() : 0; }
  size_t WidthOfPlane(size_t plane) const;
  size_t HeightOfPlane(size_t plane) const;
  size_t BytesPerRowOfPlane(size_t plane) const;
  // Plane 0's values for a planar buffer.
  size_t BytesPerRow() const { return planes_[0].bytes_per_row; }
  size_t DataSize() const { return data_size_; }
  // False once anything was written past the end of the pixel data.
  bool GuardIntact() const;
  const PixelBufferAttributes& Attributes() const { return attributes_; }
  // Null when the buffer has no shared surface behind it.
  IOSurfaceRef GetIOSurface() const { return surface_.id != 0 ? &surface_ : nullptr; }

  Return LockBaseAddress(uint32_t flags);
  Return UnlockBaseAddress(uint32_t flags);
  int LockCount() const { return lock_count_.load(); }
  // Times the base address was locked so far (for inspection): a GPU that
  // writes the buffer's surface in place does not lock it.
  int LockCalls() const { return lock_calls_.load(); }
  // Flags of the last lock and unlock (for inspection): 1 is read-only.
  uint32_t LastLockFlags() const { return last_lock_flags_.load(); }
  uint32_t LastUnlockFlags() const { return last_unlock_flags_.load(); }
  // Addresses stay valid for the buffer's life; locking is bookkeeping.
  void* BaseAddress() { return BaseAddressOfPlane(0); }
  void* BaseAddressOfPlane(size_t plane);

 private:
  struct Plane {
    size_t width, height, bytes_per_pixel, bytes_per_row, offset;
  };
  PixelBuffer() = default;
  ~PixelBuffer();

  std::atomic<int> refs_{1};
  std::atomic<int> lock_count_{0};
  std::atomic<int> lock_calls_{0};
  std::atomic<uint32_t> last_lock_flags_{0};
  std::atomic<uint32_t> last_unlock_flags_{0};
  size_t width_ = 0, height_ = 0;
  OSType format_ = 0;
  bool planar_ = false;
  PixelBufferAttributes attributes_;
  std::vector<Plane> planes_;
  std::vector<uint8_t> data_;  // pixel data, then a guard band
  size_t data_size_ = 0;
  std::vector<uint8_t*> external_;  // planes of caller memory, when wrapped
  PlanarReleaseCallback release_ = nullptr;
  void* release_refcon_ = nullptr;
  IOSurface surface_{0};
};

// Makes pixel buffers of one size and format with the attributes it was
// created with.
class PixelBufferPool {
 public:
  // Fails, making no pool, for the size or format a buffer could not have.
  static Return Create(size_t width, size_t height, OSType format, const PixelBufferAttributes* attributes,
                       PixelBufferPool** out);
  PixelBufferPool* Retain();
  void Release();

  // A new buffer holding one reference; the caller releases it.
  Return CreatePixelBuffer(PixelBuffer** out);
  size_t Width() const { return width_; }
  size_t Height() const { return height_; }
  OSType PixelFormatType() const { return format_; }
  const PixelBufferAttributes& Attributes() const { return attributes_; }

 private:
  PixelBufferPool() = default;
  ~PixelBufferPool();
  std::atomic<int> refs_{1};
  size_t width_ = 0, height_ = 0;
  OSType format_ = 0;
  PixelBufferAttributes attributes_;
};

// Pixel-buffer pools alive in the process (for leak checks in tests).
int LivePixelBufferPools();

// What the texture cache tells a device about the plane memory it may view.
struct PlaneView {
  PixelBuffer* buffer;  // the device retains it for as long as its texture lives
  uint8_t* base;
  size_t bytes_per_row;
  size_t width, height;
  int pixel_format;  // the device's own pixel format number
  int usage;         // -1 when the caller gave no usage attribute
};

// A device that can make textures over plane memory.
class TextureMaker {
 public:
  virtual ~TextureMaker() = default;
  // Returns a new texture holding one reference, or null.
  virtual void* MakePlaneTexture(const PlaneView& view) = 0;
  virtual void ReleasePlaneTexture(void* texture) = 0;
};

// One texture over one plane of a pixel buffer; keeps the buffer alive.
class PlaneTexture {
 public:
  PlaneTexture* Retain();
  void Release();
  // The device's texture; owned by this object.
  void* Texture() const { return texture_; }
  PixelBuffer* Buffer() const { return buffer_; }

 private:
  friend class TextureCache;
  PlaneTexture() = default;
  ~PlaneTexture();
  std::atomic<int> refs_{1};
  TextureMaker* maker_ = nullptr;
  PixelBuffer* buffer_ = nullptr;
  void* texture_ = nullptr;
};

class TextureCache {
 public:
  static Return Create(TextureMaker* device, TextureCache** out);
  TextureCache* Retain();
  void Release();

  // usage -1 means no usage attribute. On success *out holds one reference
  // (null when the device made no texture).
  Return CreateTextureFromImage(PixelBuffer* buffer, int usage, int pixel_format, size_t width,
                                size_t height, size_t plane, PlaneTexture** out);
  void Flush(uint64_t options);
  int FlushCount() const { return flush_count_.load(); }
  int RetainCount() const { return refs_.load(); }

 private:
  TextureCache() = default;
  ~TextureCache() = default;
  std::atomic<int> refs_{1};
  std::atomic<int> flush_count_{0};
  TextureMaker* maker_ = nullptr;
};

// What an OpenGL context does for its texture cache. Both calls run with
// the context current on the calling thread.
class OpenGLTextureMaker {
 public:
  virtual ~OpenGLTextureMaker() = default;
  // A texture showing the buffer's pixels; false when the context makes none.
  virtual bool MakeBufferTexture(PixelBuffer* buffer, uint32_t* target, uint32_t* name) = 0;
  // Ends the texture; what was drawn into it is in the buffer afterwards.
  virtual void ReleaseBufferTexture(PixelBuffer* buffer, uint32_t target, uint32_t name) = 0;
};

// One OpenGL texture over a surface-backed pixel buffer; keeps the buffer
// alive. Its target and name are the context's.
class OpenGLTexture {
 public:
  OpenGLTexture* Retain();
  void Release();
  uint32_t Target() const { return target_; }
  uint32_t Name() const { return name_; }
  PixelBuffer* Buffer() const { return buffer_; }

 private:
  friend class OpenGLTextureCache;
  OpenGLTexture() = default;
  ~OpenGLTexture();
  std::atomic<int> refs_{1};
  OpenGLTextureMaker* maker_ = nullptr;
  PixelBuffer* buffer_ = nullptr;
  uint32_t target_ = 0;
  uint32_t name_ = 0;
};

// Textures of one OpenGL context over surface-backed pixel buffers.
class OpenGLTextureCache {
 public:
  static Return Create(OpenGLTextureMaker* context, OpenGLTextureCache** out);
  OpenGLTextureCache* Retain();
  void Release();

  // On success *out holds one reference (null when the context made no
  // texture). A buffer without a surface is not OpenGL compatible.
  Return CreateTextureFromImage(PixelBuffer* buffer, OpenGLTexture** out);
  void Flush(uint64_t options);
  int FlushCount() const { return flush_count_.load(); }

 private:
  OpenGLTextureCache() = default;
  ~OpenGLTextureCache();
  std::atomic<int> refs_{1};
  std::atomic<int> flush_count_{0};
  OpenGLTextureMaker* maker_ = nullptr;
};

// OpenGL texture caches and textures alive in the process (for leak checks),
// and textures made since the process started.
int LiveOpenGLTextureCaches();
int LiveOpenGLTextures();
int OpenGLTexturesMade();

}  // namespace corevideo
