/*
 * Wraps a Metal texture that either has storage of its own or views the memory of a pixel buffer,
 * and moves pixels between it and cv::Mat or CVPixelBuffer memory. The creation methods leave
 * different state behind: metal_id_ for a single texture, shared_texture_ for views of a caller's
 * buffer, pixel_buffer_pack_ for a buffer made here. The transfers follow that state, with
 * whole-image copies going to the pack when there is one and the others to the texture itself.
 * Size and format fields are filled at creation, and the transfers check their arguments against
 * them, so a create call has to succeed first.
 */
#include "metal/metal_texture.h"

#include <opencv2/core.hpp>

#include "llog/llog.h"
#include "metal/metal_device.h"
#include "mtl/metal.h"

namespace vxc {

namespace {

namespace cvf = ::corevideo::fmt;

// The step of the last dimension is the byte size of one element: a 640 wide CV_8UC4 matrix has
// step[0] = 2560 or more and step[1] = 4. A default-constructed matrix has dims 0 and gives 0,
// which also avoids indexing step with -1.
size_t TexMatElemSize(const cv::Mat& m) { return m.dims > 0 ? m.step[m.dims - 1] : 0; }

bool IsBiPlanar8(uint32_t type) {
  return type == cvf::k420BiPlanarVideo || type == cvf::k420BiPlanarFull || type == cvf::k420BiPlanarVideoAlt ||
         type == cvf::k420BiPlanarFullAlt || type == cvf::k420BiPlanarVideoAlt2 || type == cvf::k420BiPlanarFullAlt2;
}

bool IsBiPlanar10(uint32_t type) {
  // Both 4:2:0 and 4:2:2 types belong here, since only the chroma plane's height differs and that
  // is read from the buffer itself.
  return type == cvf::k420BiPlanar10Video || type == cvf::k422BiPlanar10Video || type == cvf::k420BiPlanar10Full ||
         type == cvf::k422BiPlanar10Full;
}

// Picks the texture format when the caller of CreateSharedTexture passes kInvalid. Bi-planar types
// never get this far, and an unlisted type returns kInvalid, which the caller turns into an error.
MetalPixelFormat FormatOfBufferType(uint32_t type) {
  switch (type) {
    case cvf::kOneComponent8: return kR8Unorm;
    case cvf::kOneComponent16Half: return kR16Float;
    case cvf::kOneComponent32Float: return kR32Float;
    case cvf::kTwoComponent8: return kRG8Unorm;
    case cvf::kTwoComponent16Half: return kRG16Float;
    case cvf::kTwoComponent32Float: return kRG32Float;
    case cvf::k32BGRA:
    case cvf::k32RGBA: return kRGBA8Unorm;
    case cvf::k64RGBAHalf: return kRGBA16Float;
    case cvf::k128RGBAFloat: return kRGBA32Float;
    default: return kInvalid;
  }
}

// Usage attribute of a share: only read, write or both are handed on.
int ShareUsageAttribute(MetalTextureUsage usage) { return usage >= 1 && usage <= 3 ? usage : -1; }

mtl::Texture* TextureOf(void* handle) { return mtl::As<mtl::Texture>(handle); }

}  // namespace

// The enum already carries the device's numbers, so the case list works as an allow-list rather
// than a translation. A value outside it is logged and becomes 0, the same number as kInvalid. A
// new format has to be added here and in GetMetalFormatSize, or its size stays 0.
int GetMTLFormat(MetalPixelFormat format) {
  switch (format) {
    case kA8Unorm: case kR8Unorm: case kR8Snorm: case kR8Uint: case kR8Sint:
    case kR16Unorm: case kR16Snorm: case kR16Uint: case kR16Sint: case kR16Float:
    case kRG8Unorm: case kRG8Snorm: case kRG8Uint: case kRG8Sint:
    case kR32Uint: case kR32Sint: case kR32Float:
    case kRG16Unorm: case kRG16Snorm: case kRG16Uint: case kRG16Sint: case kRG16Float:
    case kRGBA8Unorm: case kRGBA8Unorm_sRGB: case kRGBA8Snorm: case kRGBA8Uint: case kRGBA8Sint:
    case kBGRA8Unorm: case kBGRA8Unorm_sRGB:
    case kRGB10A2Unorm: case kRGB10A2Uint: case kRG11B10Float: case kRGB9E5Float:
    case kRG32Uint: case kRG32Sint: case kRG32Float:
    case kRGBA16Unorm: case kRGBA16Snorm: case kRGBA16Uint: case kRGBA16Sint: case kRGBA16Float:
    case kRGBA32Uint: case kRGBA32Sint: case kRGBA32Float:
      return static_cast<int>(format);
    default:
      LLOGW << "Convert MetalPixelFormat err: case " << static_cast<unsigned>(format) << " NOT implemented";
      return 0;
  }
}

int GetMTLUsage(const MetalTextureUsage& usage) {
  // Accepted values are sums of the usage bits, for example 5 for shader read plus render target,
  // and they pass through unchanged. Bit 8 has no meaning here, so 8 to 15 are logged and become
  // 0.
  if ((usage >= 0 && usage <= 7) || (usage >= 16 && usage <= 20) || usage == 22 || usage == 23) return usage;
  LLOGW << "Convert MetalTextureUsage err: case " << static_cast<unsigned>(usage) << " NOT implemented";
  return 0;
}

// Unlisted values fall back to shared, and so would -1. Create therefore tests for -1 first and
// leaves the descriptor's default alone.
int GetStorageMode(MetalStorageMode mode) {
  if (mode == 1) return mtl::kStorageModeManaged;
  if (mode == 2) return mtl::kStorageModePrivate;
  return mtl::kStorageModeShared;
}

int GetCPUCacheMode(MetalCPUCacheMode mode) {
  return mode == 1 ? mtl::kCPUCacheModeWriteCombined : mtl::kCPUCacheModeDefaultCache;
}

// Bytes per pixel, that is channels times channel size: kRG16Float is 2 x 2 = 4 and kRGBA32Float
// is 4 x 4 = 16. The result is stored as format_size_ and compared with matrix and pixel buffer
// element sizes, so a wrong entry makes valid transfers fail. Unknown formats give 0.
int GetMetalFormatSize(MetalPixelFormat format) {
  switch (format) {
    case kA8Unorm: case kR8Unorm: case kR8Snorm: case kR8Uint: case kR8Sint: return 1;
    case kR16Unorm: case kR16Snorm: case kR16Uint: case kR16Sint: case kR16Float:
    case kRG8Unorm: case kRG8Snorm: case kRG8Uint: case kRG8Sint: return 2;
    case kR32Uint: case kR32Sint: case kR32Float:
    case kRG16Unorm: case kRG16Snorm: case kRG16Uint: case kRG16Sint: case kRG16Float:
    case kRGBA8Unorm: case kRGBA8Unorm_sRGB: case kRGBA8Snorm: case kRGBA8Uint: case kRGBA8Sint:
    case kBGRA8Unorm: case kBGRA8Unorm_sRGB:
    case kRGB10A2Unorm: case kRGB10A2Uint: case kRG11B10Float: case kRGB9E5Float: return 4;
    case kRG32Uint: case kRG32Sint: case kRG32Float:
    case kRGBA16Unorm: case kRGBA16Snorm: case kRGBA16Uint: case kRGBA16Sint: case kRGBA16Float: return 8;
    case kRGBA32Uint: case kRGBA32Sint: case kRGBA32Float: return 16;
    default: return 0;
  }
}

// Chooses the pixel buffer type that backs an inner texture. Signed, unsigned and normalized
// variants share one type because the buffer type fixes only the channel count and width. Formats
// without a counterpart, such as kA8Unorm or the 16-bit normalized ones, give 0.
uint32_t CvtMetalPixelFormat(MetalPixelFormat format) {
  switch (format) {
    case kR8Unorm: case kR8Snorm: case kR8Uint: case kR8Sint: return cvf::kOneComponent8;
    case kR16Float: return cvf::kOneComponent16Half;
    case kRG8Unorm: case kRG8Snorm: case kRG8Uint: case kRG8Sint: return cvf::kTwoComponent8;
    case kR32Float: return cvf::kOneComponent32Float;
    case kRG16Float: return cvf::kTwoComponent16Half;
    case kRGBA8Unorm: case kRGBA8Snorm: case kRGBA8Uint: case kRGBA8Sint:
    case kBGRA8Unorm: case kBGRA8Unorm_sRGB: return cvf::k32BGRA;
    case kRG32Float: return cvf::kTwoComponent32Float;
    case kRGBA16Float: return cvf::k64RGBAHalf;
    case kRGBA32Float: return cvf::k128RGBAFloat;
    default: return 0;
  }
}

// ---------------------------------------------------------------- plane set

InternalSharedTexture::InternalSharedTexture(CVPixelBufferRef buffer) : pixel_buffer_(buffer) {
  // This reference keeps the pixel memory alive for as long as the plane textures view it,
  // whatever the caller does with its own reference. The destructor gives it back.
  if (pixel_buffer_ != nullptr) pixel_buffer_->Retain();
}

InternalSharedTexture::~InternalSharedTexture() {
  // Release runs from the viewer to the viewed: the textures, then the CoreVideo references they
  // came from, then the buffer that holds the pixels.
  for (void* t : textures_) mtl::Release(t);
  for (corevideo::PlaneTexture* r : texture_refs_) r->Release();
  if (pixel_buffer_ != nullptr) pixel_buffer_->Release();
}

// Planes must be added in order, since a texture's position in textures_ is its plane number.
// plane_count_ grows along with both vectors and is the bound that GetSharedTextureId checks. The
// texture gets a reference of its own, separate from the one taken over with the CoreVideo object.
void InternalSharedTexture::AddTexture(corevideo::PlaneTexture* reference, void* texture) {
  texture_refs_.push_back(reference);
  mtl::Retain(texture);
  textures_.push_back(texture);
  ++plane_count_;
}

// ---------------------------------------------------------------- texture

MetalTexture::~MetalTexture() {
  if (metal_id_ != nullptr && !shared_texture_) {
    // Marking the contents empty lets Metal discard them at once, so anyone else still holding
    // this texture can no longer rely on its pixels.
    if (mtl::Texture* t = TextureOf(metal_id_)) t->setPurgeableState(mtl::kPurgeableEmpty);
    mtl::Release(metal_id_);
    metal_id_ = nullptr;
  }
  // The plane textures go before the cache that produced them. The pack goes last because an inner
  // texture, released above, views its pixel buffer.
  shared_texture_.reset();
  if (texture_cache_ != nullptr) {
    texture_cache_->Release();
    texture_cache_ = nullptr;
  }
  pixel_buffer_pack_.reset();
}

aError MetalTexture::Create(const std::shared_ptr<MetalDevice>& device, int width, int height, MetalPixelFormat format,
                            MetalTextureUsage usage, MetalStorageMode storage, MetalCPUCacheMode cache) {
  // An object takes one texture in its life; nothing but the destructor clears metal_id_. After a
  // failed attempt metal_id_ is still null, so Create may be tried again.
  if (metal_id_ != nullptr) return aError(kMetalError, "Duplicate create MetalTexture.", "vxc");
  mtl::TextureDescriptor d;
  d.pixel_format = GetMTLFormat(format);
  d.width = width;
  d.height = height;
  d.usage = GetMTLUsage(usage);
  // With -1 the descriptor keeps the storage mode it was constructed with, and the same holds for
  // the cache mode below.
  if (storage != -1) d.storage_mode = GetStorageMode(storage);
  if (cache != -1) d.cpu_cache_mode = GetCPUCacheMode(cache);
  // A null device is not reported separately; it ends in the general creation error below. The
  // fields are written only after the texture exists.
  mtl::Device* native = device ? mtl::As<mtl::Device>(device->metal_id_) : nullptr;
  mtl::Texture* texture = native != nullptr ? native->newTexture(d) : nullptr;
  if (texture == nullptr) return aError(kMetalError, "Create MetalTexture failed.", "vxc");
  metal_id_ = mtl::Handle(texture);
  device_ = device;
  width_ = width;
  height_ = height;
  pixel_format_ = format;
  usage_ = usage;
  format_size_ = GetMetalFormatSize(format);
  return MetalOk();
}

// Views the caller's buffer without copying pixels. metal_id_ stays null, so the method may be
// called again with another buffer, for example for each video frame, and the views then move to
// that buffer. The planes are reached through GetSharedTextureId, or NativeTexture for plane 0.
aError MetalTexture::CreateSharedTexture(const std::shared_ptr<MetalDevice>& device, CVPixelBufferRef buffer,
                                         MetalTextureUsage usage, MetalPixelFormat format) {
  if (metal_id_ != nullptr) return MetalCheckFailed("CreateSharedTexture", "nullptr != metal_id_", kMetalError);
  if (buffer == nullptr) return MetalCheckFailed("CreateSharedTexture", "nullptr == pixel_buffer", kInvalidParam);
  // Comparing addresses is enough here: the plane set retains its buffer, so the address cannot be
  // reused for a different buffer in the meantime.
  if (shared_texture_ && shared_texture_->pixel_buffer_ == buffer) return MetalOk();
  // The cache is created on the first call and kept for later buffers. device_ is set together
  // with it, so the device argument of later calls has no effect.
  if (texture_cache_ == nullptr) {
    mtl::Device* native = device ? mtl::As<mtl::Device>(device->metal_id_) : nullptr;
    const int status = corevideo::TextureCache::Create(native, &texture_cache_);
    if (status != corevideo::kReturnSuccess) {
      LLOGE << "CVMetalTextureCacheCreate failed:" << status;
      return aError(kMetalError, "CVMetalTextureCacheCreate error: " + std::to_string(status), "vxc");
    }
    device_ = device;
  }
  const int attribute = ShareUsageAttribute(usage);
  const uint32_t type = buffer->PixelFormatType();
  // Bi-planar video becomes two textures, and the format argument plays no part. An 8-bit 4:2:0
  // buffer of 1920x1080 gives a kR8Unorm luma texture of 1920x1080 and a kRG8Unorm chroma texture
  // of 960x540. The 10-bit types use 16-bit channels instead.
  if (IsBiPlanar8(type) || IsBiPlanar10(type)) {
    const bool ten = IsBiPlanar10(type);
    // Assigning the new set drops this object's hold on the previous one, and with it the previous
    // buffer unless someone else shares that set.
    shared_texture_ = std::make_shared<InternalSharedTexture>(buffer);
    const int formats[2] = {ten ? kR16Unorm : kR8Unorm, ten ? kRG16Unorm : kRG8Unorm};
    const char* missing[2] = {"yTextureRef == nullptr", "uvTextureRef == nullptr"};
    for (size_t p = 0; p < 2; ++p) {
      corevideo::PlaneTexture* ref = nullptr;
      const int status = texture_cache_->CreateTextureFromImage(buffer, attribute, formats[p], buffer->WidthOfPlane(p),
                                                                buffer->HeightOfPlane(p), p, &ref);
      // A plane set left half made would pass for a view of this buffer on
      // the next call; without it the next call maps the buffer again.
      if (status != corevideo::kReturnSuccess) {
        shared_texture_.reset();
        return MetalCheckFailed("CreateSharedTexture", "status != kCVReturnSuccess", kMetalError);
      }
      if (ref == nullptr) {
        shared_texture_.reset();
        return MetalCheckFailed("CreateSharedTexture", missing[p], kMetalError);
      }
      // The set now owns ref, so it must not be released here.
      shared_texture_->AddTexture(ref, ref->Texture());
    }
    // Size and format describe the luma plane only. Matrix transfers on such a texture therefore
    // reach plane 0 and expect one channel: 1 byte per pixel for 8-bit video, 2 for 10-bit.
    width_ = static_cast<int>(buffer->WidthOfPlane(0));
    height_ = static_cast<int>(buffer->HeightOfPlane(0));
    pixel_format_ = ten ? kR16Unorm : kR8Unorm;
    format_size_ = GetMetalFormatSize(pixel_format_);
    // Flushing lets the cache recycle textures no longer in use, such as those of the plane set
    // just replaced. Without it they could pile up as buffers change.
    texture_cache_->Flush(0);
    return MetalOk();
  }
  // An explicit format wins over the one derived from the buffer type, which also makes buffer
  // types missing from FormatOfBufferType usable.
  MetalPixelFormat metal_format = format != kInvalid ? format : FormatOfBufferType(type);
  if (metal_format == kInvalid) {
    return MetalCheckFailed("CreateSharedTexture", "MetalPixelFormat::kInvalid == metal_format", kMetalError);
  }
  shared_texture_ = std::make_shared<InternalSharedTexture>(buffer);
  corevideo::PlaneTexture* ref = nullptr;
  const int status = texture_cache_->CreateTextureFromImage(buffer, attribute, GetMTLFormat(metal_format),
                                                            buffer->Width(), buffer->Height(), 0, &ref);
  if (status != corevideo::kReturnSuccess) {
    shared_texture_.reset();
    return MetalCheckFailed("CreateSharedTexture", "status != kCVReturnSuccess", kMetalError);
  }
  if (ref == nullptr) {
    shared_texture_.reset();
    return MetalCheckFailed("CreateSharedTexture", "textureRef == nullptr", kMetalError);
  }
  shared_texture_->AddTexture(ref, ref->Texture());
  width_ = static_cast<int>(buffer->Width());
  height_ = static_cast<int>(buffer->Height());
  pixel_format_ = metal_format;
  format_size_ = GetMetalFormatSize(metal_format);
  texture_cache_->Flush(0);
  return MetalOk();
}

aError MetalTexture::CreatePixelBufferTexture(const std::shared_ptr<MetalDevice>& device, CVPixelBufferRef buffer,
                                              MetalPixelFormat format) {
  if (metal_id_ != nullptr) {
    LLOGE << "The texture is already created.";
    return aError(kMetalError, "", "vxc");
  }
  if (buffer == nullptr) return MetalCheckFailed("CreatePixelBufferTexture", "nullptr == pixel_buf_ref", kInvalidParam);
  // Planar buffers cannot be seen as one texture, so bi-planar video has to go through
  // CreateSharedTexture.
  if (buffer->PlaneCount() != 0) {
    return MetalCheckFailed("CreatePixelBufferTexture", "0 != CVPixelBufferGetPlaneCount(pixel_buf_ref)", kUnsupport);
  }
  // Only bytes per pixel are compared, not channel layout: a buffer with 4 bytes per pixel accepts
  // kR32Float as well as kBGRA8Unorm.
  if (GetPixelBufferFormatSize(buffer->PixelFormatType()) != GetMetalFormatSize(format)) {
    return MetalCheckFailed("CreatePixelBufferTexture",
                            "GetPixelBufferFormatSize(buf_format) != GetMetalFormatSize(format)", kInvalidParam);
  }
  // The new cache stays in a local variable until its creation has succeeded, so a failure leaves
  // the old cache and device in place.
  corevideo::TextureCache* cache = nullptr;
  mtl::Device* native = device ? mtl::As<mtl::Device>(device->metal_id_) : nullptr;
  const int cache_status = corevideo::TextureCache::Create(native, &cache);
  if (cache_status != corevideo::kReturnSuccess) {
    LLOGE << "CVMetalTextureCacheCreate failed:" << cache_status;
    return aError(kMetalError, "CVMetalTextureCacheCreate error: " + std::to_string(cache_status), "vxc");
  }
  if (texture_cache_ != nullptr) texture_cache_->Release();
  texture_cache_ = cache;
  device_ = device;
  shared_texture_ = std::make_shared<InternalSharedTexture>(buffer);
  corevideo::PlaneTexture* ref = nullptr;
  const int status = texture_cache_->CreateTextureFromImage(buffer, -1, GetMTLFormat(format), buffer->Width(),
                                                            buffer->Height(), 0, &ref);
  if (status != corevideo::kReturnSuccess) {
    return MetalCheckFailed("CreatePixelBufferTexture", "status != kCVReturnSuccess", kMetalError);
  }
  if (ref == nullptr) return MetalCheckFailed("CreatePixelBufferTexture", "textureRef == nullptr", kMetalError);
  shared_texture_->AddTexture(ref, ref->Texture());
  mtl::Retain(ref->Texture());
  // With metal_id_ set, the texture also passes CheckPixelBufferTransfer, which a view made by
  // CreateSharedTexture does not.
  metal_id_ = ref->Texture();
  width_ = static_cast<int>(buffer->Width());
  height_ = static_cast<int>(buffer->Height());
  pixel_format_ = format;
  format_size_ = GetMetalFormatSize(format);
  return MetalOk();
}

// Makes a pixel buffer of the given size and a texture over it, so that CPU code and the GPU work
// on the same memory. Whole-image transfers then go through the pack instead of the texture.
aError MetalTexture::CreateInnerPixelbufferTexture(const std::shared_ptr<MetalDevice>& device, int width, int height,
                                                   MetalPixelFormat format) {
  if (metal_id_ != nullptr) {
    return MetalCheckFailed("CreateInnerPixelbufferTexture", "nullptr != metal_id_", kMetalError);
  }
  pixel_buffer_pack_ = std::make_shared<CVPixelBufferPack>(width, height, CvtMetalPixelFormat(format), false);
  corevideo::TextureCache* cache = nullptr;
  mtl::Device* native = device ? mtl::As<mtl::Device>(device->metal_id_) : nullptr;
  const int cache_status = corevideo::TextureCache::Create(native, &cache);
  if (cache_status != corevideo::kReturnSuccess) {
    return aError(kMetalError, "CVMetalTextureCacheCreate error: " + std::to_string(cache_status), "vxc");
  }
  corevideo::PlaneTexture* ref = nullptr;
  // A pack without a buffer, for instance after a failed allocation, is turned into an error
  // status, so the cache is never asked to map a null buffer.
  const int status = pixel_buffer_pack_->cv_px_buf_ == nullptr
                         ? static_cast<int>(corevideo::kReturnInvalidArgument)
                         : cache->CreateTextureFromImage(pixel_buffer_pack_->cv_px_buf_, -1, GetMTLFormat(format),
                                                         width, height, 0, &ref);
  if (status != corevideo::kReturnSuccess) {
    cache->Release();
    return aError(kMetalError, "CVMetalTextureCacheCreateTextureFromImage error: " + std::to_string(status), "vxc");
  }
  void* texture = ref != nullptr ? ref->Texture() : nullptr;
  // The retain has to come before ref is released, because ref may hold the only other reference
  // to the texture.
  mtl::Retain(texture);
  if (ref != nullptr) ref->Release();
  if (texture == nullptr) {
    cache->Release();
    return aError(kMetalError, "Create MetalTexture failed.", "vxc");
  }
  // From here nothing can fail. The local cache becomes the member, replacing any earlier one,
  // while the error paths above release it themselves.
  metal_id_ = texture;
  if (texture_cache_ != nullptr) texture_cache_->Release();
  texture_cache_ = cache;
  device_ = device;
  width_ = width;
  height_ = height;
  pixel_format_ = format;
  format_size_ = GetMetalFormatSize(format);
  return MetalOk();
}

void* MetalTexture::NativeTexture() const {
  return metal_id_ != nullptr ? metal_id_ : GetSharedTextureId(0);
}

int MetalTexture::PlaneCount() const { return shared_texture_ ? shared_texture_->plane_count_ : 0; }

// Plane 0 is luma and plane 1 chroma for bi-planar video; other shares have plane 0 only. The
// result lives as long as the current plane set, so it must be fetched again after
// CreateSharedTexture maps another buffer.
void* MetalTexture::GetSharedTextureId(int plane) const {
  if (!shared_texture_ || plane < 0 || plane >= shared_texture_->plane_count_) return nullptr;
  return shared_texture_->textures_[plane];
}

aError MetalTexture::Upload(const cv::Mat& mat) {
  if (pixel_buffer_pack_) return pixel_buffer_pack_->Upload(mat);
  mtl::Texture* tex = TextureOf(NativeTexture());
  if (tex == nullptr) return MetalCheckFailed("Upload", "!tex_id", kMetalError);
  if (mat.cols != width_ || mat.rows != height_) {
    return MetalCheckFailed("Upload", "mat.cols != width_ || mat.rows != height_", kMetalError);
  }
  if (TexMatElemSize(mat) != static_cast<size_t>(format_size_)) {
    return MetalCheckFailed("Upload", "mat.elemSize() != format_size_", kMetalError);
  }
  // step[0] is the distance between rows in bytes, so a matrix that is a window into a larger one
  // uploads correctly although its rows are not adjacent.
  tex->ReplaceRegion({0, 0, 0}, {mat.cols, mat.rows, 1}, 0, mat.data, mat.step[0]);
  return MetalOk();
}

// Common gate for the two ROI transfers, which rely on it for a non-null texture. The rectangle
// may touch the border: with width_ 100 and x 90, 10 columns fit and 11 are refused.
aError MetalTexture::CheckRoi(const char* operation, const cv::Mat& mat, int x, int y) const {
  if (TextureOf(NativeTexture()) == nullptr) return MetalCheckFailed(operation, "!tex_id", kMetalError);
  if (static_cast<size_t>(format_size_) != TexMatElemSize(mat)) {
    return MetalCheckFailed(operation, "format_size_ != mat.elemSize()", kInvalidParam);
  }
  // Widened so that a rectangle near the int limit cannot wrap into range.
  if (x < 0 || y < 0 || static_cast<int64_t>(x) + mat.cols > width_ || static_cast<int64_t>(y) + mat.rows > height_) {
    return MetalCheckFailed(operation, "x < 0 || y < 0 || x + mat.cols > width_ || y + mat.rows > height_",
                            kInvalidParam);
  }
  return MetalOk();
}

// Unlike the whole-image Upload, this writes to the texture even when a pack exists.
aError MetalTexture::UploadToROI(const cv::Mat& mat, int x, int y) {
  aError err = CheckRoi("UploadToROI", mat, x, y);
  if (err.code_ != kOk) return err;
  mtl::Texture* tex = TextureOf(NativeTexture());
  tex->ReplaceRegion({x, y, 0}, {mat.cols, mat.rows, 1}, 0, mat.data, mat.step[0]);
  return MetalOk();
}

aError MetalTexture::Download(cv::Mat& mat) {
  if (pixel_buffer_pack_) return pixel_buffer_pack_->Download(mat);
  mtl::Texture* tex = TextureOf(NativeTexture());
  if (tex == nullptr) return MetalCheckFailed("Download", "!tex_id", kMetalError);
  // The matrix must already be allocated with the right size and element size, as this path never
  // resizes it.
  if (mat.cols != width_ || mat.rows != height_ || TexMatElemSize(mat) != static_cast<size_t>(format_size_)) {
    return aError(kMetalError, "Download failed: CVMat size not match.", "vxc");
  }
  // GetBytes does not wait for the GPU, so commands that write the texture must have completed
  // before the call.
  tex->GetBytes(mat.data, mat.step[0], {0, 0, 0}, {mat.cols, mat.rows, 1}, 0);
  return MetalOk();
}

aError MetalTexture::DownloadFromROI(cv::Mat& mat, int x, int y) {
  aError err = CheckRoi("DownloadFromROI", mat, x, y);
  if (err.code_ != kOk) return err;
  mtl::Texture* tex = TextureOf(NativeTexture());
  tex->GetBytes(mat.data, mat.step[0], {x, y, 0}, {mat.cols, mat.rows, 1}, 0);
  return MetalOk();
}

// Checks shared by the pixel-buffer transfers: a texture of its own and a
// buffer of the same size and bytes per pixel.
aError MetalTexture::CheckPixelBufferTransfer(const char* operation, CVPixelBufferRef buffer) const {
  // Tests metal_id_ rather than NativeTexture, so views made by CreateSharedTexture are turned
  // away here. A null buffer is reported as a size mismatch.
  if (TextureOf(metal_id_) == nullptr) return MetalCheckFailed(operation, "!metal_id_", kMetalError);
  if (buffer == nullptr || static_cast<int>(buffer->Width()) != width_ ||
      static_cast<int>(buffer->Height()) != height_) {
    return aError(kMetalError, std::string(operation) + " failed: CVPixelBuffer size not match.", "vxc");
  }
  if (GetPixelBufferFormatSize(buffer->PixelFormatType()) != GetMetalFormatSize(pixel_format_)) {
    return aError(kMetalError, std::string(operation) + " failed: CVPixelBuffer format not match.", "vxc");
  }
  return MetalOk();
}

aError MetalTexture::Upload(CVPixelBufferRef buffer) {
  if (pixel_buffer_pack_) return pixel_buffer_pack_->CopyFrom(buffer);
  aError err = CheckPixelBufferTransfer("Upload", buffer);
  if (err.code_ != kOk) return err;
  mtl::Texture* tex = TextureOf(metal_id_);
  // The base address is only valid between lock and unlock, so each exit after this point has to
  // unlock.
  if (buffer->LockBaseAddress(0) != corevideo::kReturnSuccess) {
    return aError(kMetalError, "Upload failed: Could not lock CVPixelBuffer base address.", "vxc");
  }
  if (buffer->BaseAddress() == nullptr) {
    buffer->UnlockBaseAddress(0);
    return aError(kMetalError, "Upload failed: CVPixelBuffer base address is null.", "vxc");
  }
  // The buffer's own row length is used because rows may be padded: 1000 pixels of 4 bytes need
  // 4000 bytes but may occupy more.
  tex->ReplaceRegion({0, 0, 0}, {width_, height_, 1}, 0, buffer->BaseAddress(), buffer->BytesPerRow());
  buffer->UnlockBaseAddress(0);
  return MetalOk();
}

aError MetalTexture::Download(CVPixelBufferRef buffer) {
  if (pixel_buffer_pack_) return pixel_buffer_pack_->CopyTo(buffer);
  aError err = CheckPixelBufferTransfer("Download", buffer);
  if (err.code_ != kOk) return err;
  mtl::Texture* tex = TextureOf(metal_id_);
  // A buffer that cannot be locked is left untouched.
  if (buffer->LockBaseAddress(0) != corevideo::kReturnSuccess) {
    return aError(kMetalError, "Download failed: Could not lock CVPixelBuffer base address.", "vxc");
  }
  // Rows are written at the buffer's own pitch, so any padding between them is kept. As with the
  // matrix version, GPU writes must have finished first.
  tex->GetBytes(buffer->BaseAddress(), buffer->BytesPerRow(), {0, 0, 0}, {width_, height_, 1}, 0);
  buffer->UnlockBaseAddress(0);
  return MetalOk();
}

}  // namespace vxc
