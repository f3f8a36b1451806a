#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "metal/cv_pixel_buffer_pack.h"
#include "metal/metal_resources.h"

namespace cv {
class Mat;
}
namespace corevideo {
class TextureCache;
class PlaneTexture;
}  // namespace corevideo

namespace vxc {

// Values are the device's own pixel format numbers.
enum MetalPixelFormat : int32_t {
  kInvalid = 0,
#define MTL_PIXEL_FORMAT(name, number) k##name = number,
#include "mtl/pixel_formats.inc"
#undef MTL_PIXEL_FORMAT
  // Packed formats the device does not hold.
  kRGB10A2Unorm = 90,
  kRGB10A2Uint = 91,
  kRG11B10Float = 92,
  kRGB9E5Float = 93,
};

// Usage bits: 1 shader read, 2 shader write, 4 render target, 16 pixel-format view.
using MetalTextureUsage = int32_t;
// 0 shared, 1 managed, 2 private; -1 leaves the default.
using MetalStorageMode = int32_t;
// 0 default cache, 1 write-combined; -1 leaves the default.
using MetalCPUCacheMode = int32_t;

int GetMTLFormat(MetalPixelFormat format);
int GetMTLUsage(const MetalTextureUsage& usage);
int GetStorageMode(MetalStorageMode mode);
int GetCPUCacheMode(MetalCPUCacheMode mode);
int GetMetalFormatSize(MetalPixelFormat format);
uint32_t CvtMetalPixelFormat(MetalPixelFormat format);

// The textures that view the planes of one pixel buffer.
class InternalSharedTexture {
 public:
  explicit InternalSharedTexture(CVPixelBufferRef buffer);
  ~InternalSharedTexture();
  InternalSharedTexture(const InternalSharedTexture&) = delete;
  InternalSharedTexture& operator=(const InternalSharedTexture&) = delete;

  // Takes over the reference; retains the texture.
  void AddTexture(corevideo::PlaneTexture* reference, void* texture);

  int plane_count_ = 0;
  CVPixelBufferRef pixel_buffer_ = nullptr;
  std::vector<corevideo::PlaneTexture*> texture_refs_;
  std::vector<void*> textures_;
};

class MetalTexture : public MetalResourceOnDevice {
 public:
  ~MetalTexture() override;

  aError Create(const std::shared_ptr<MetalDevice>& device, int width, int height, MetalPixelFormat format,
                MetalTextureUsage usage, MetalStorageMode storage, MetalCPUCacheMode cache);
  aError CreateSharedTexture(const std::shared_ptr<MetalDevice>& device, CVPixelBufferRef buffer,
                             MetalTextureUsage usage, MetalPixelFormat format);
  aError CreatePixelBufferTexture(const std::shared_ptr<MetalDevice>& device, CVPixelBufferRef buffer,
                                  MetalPixelFormat format);
  aError CreateInnerPixelbufferTexture(const std::shared_ptr<MetalDevice>& device, int width, int height,
                                       MetalPixelFormat format);

  aError Upload(const cv::Mat& mat);
  aError UploadToROI(const cv::Mat& mat, int x, int y);
  aError Download(cv::Mat& mat);
  aError DownloadFromROI(cv::Mat& mat, int x, int y);
  aError Upload(CVPixelBufferRef buffer);
  aError Download(CVPixelBufferRef buffer);

  int PlaneCount() const;
  // Not owned by the caller; null without that plane.
  void* GetSharedTextureId(int plane) const;
  // The texture itself, or plane 0 of a texture that views a pixel buffer.
  void* NativeTexture() const;
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }

  int width_ = 0;
  int height_ = 0;
  int format_size_ = 0;
  std::shared_ptr<CVPixelBufferPack> pixel_buffer_pack_;
  MetalPixelFormat pixel_format_ = kInvalid;
  MetalTextureUsage usage_ = 0;
  corevideo::TextureCache* texture_cache_ = nullptr;
  std::shared_ptr<InternalSharedTexture> shared_texture_;

 private:
  aError CheckRoi(const char* operation, const cv::Mat& mat, int x, int y) const;
  aError CheckPixelBufferTransfer(const char* operation, CVPixelBufferRef buffer) const;
};

}  // namespace vxc
