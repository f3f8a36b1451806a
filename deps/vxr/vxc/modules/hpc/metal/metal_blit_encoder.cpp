#include "metal/metal_blit_encoder.h"

#include "llog/llog.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_texture.h"
#include "mtl/metal.h"

namespace vxc {

namespace {

mtl::BlitCommandEncoder* BlitOf(void* handle) { return mtl::As<mtl::BlitCommandEncoder>(handle); }

const char kRoiCondition[] =
    "roi.x < 0 || roi.y < 0 || roi.x + roi.width > tex.width || roi.y + roi.height > tex.height";

}  // namespace

MetalBlitCommandEncoder::~MetalBlitCommandEncoder() { command_buffer_.reset(); }

aError MetalBlitCommandEncoder::Create(const std::shared_ptr<MetalCommandBuffer>& command_buffer) {
  if (metal_id_ != nullptr) return aError(kMetalError, "Duplicate create MetalBlitCommandEncoder.", "vxc");
  mtl::CommandBuffer* cb = command_buffer ? mtl::As<mtl::CommandBuffer>(command_buffer->metal_id_) : nullptr;
  mtl::BlitCommandEncoder* encoder = cb != nullptr ? cb->blitCommandEncoder() : nullptr;
  if (encoder == nullptr) return aError(kMetalError, "Create MetalBlitCommandEncoder failed.", "vxc");
  metal_id_ = mtl::Handle(encoder);
  device_ = command_buffer->device_;
  command_buffer_ = command_buffer;
  return MetalOk();
}

void MetalBlitCommandEncoder::SyncResource(const std::shared_ptr<MetalTexture>& texture) {
  if (metal_id_ == nullptr) {
    LLOGE << "vxc: MetalBlitCommandEncoder is not created.";
    return;
  }
  if (!texture) return;
  BlitOf(metal_id_)->synchronizeResource(mtl::As<mtl::Texture>(texture->NativeTexture()));
}

void MetalBlitCommandEncoder::CopyFromTexture(const std::shared_ptr<MetalTexture>& src,
                                              const std::shared_ptr<MetalTexture>& dst) {
  if (metal_id_ == nullptr) {
    LLOGE << "vxc: MetalBlitCommandEncoder is not created.";
    return;
  }
  if (!src || !dst) return;
  BlitOf(metal_id_)->copyFromTexture(mtl::As<mtl::Texture>(src->NativeTexture()), 0, 0, {0, 0, 0},
                                     {src->GetWidth(), src->GetHeight(), 1},
                                     mtl::As<mtl::Texture>(dst->NativeTexture()), 0, 0, {0, 0, 0});
}

void MetalBlitCommandEncoder::CopyFromTextureROI(const std::shared_ptr<MetalTexture>& src_tx, const cv::Rect& roi,
                                                 const std::shared_ptr<MetalTexture>& dst_tx,
                                                 const cv::Point& origin) {
  if (roi.width == 0 || roi.height == 0) return;
  if (metal_id_ == nullptr) {
    LLOGE << "vxc: " << "CopyFromTextureROI" << ": " << "nullptr == metal_id_";
    return;
  }
  if (roi.x < 0 || roi.y < 0 || roi.x + roi.width > src_tx->GetWidth() || roi.y + roi.height > src_tx->GetHeight()) {
    LLOGE << "vxc: " << "CopyFromTextureROI" << ": "
          << "roi.x < 0 || roi.y < 0 || roi.x + roi.width > src_tx->GetWidth() || roi.y + roi.height > "
             "src_tx->GetHeight()";
    return;
  }
  if (origin.x + roi.width > dst_tx->GetWidth() || origin.y + roi.height > dst_tx->GetHeight()) {
    LLOGE << "vxc: " << "CopyFromTextureROI" << ": "
          << "origin.x + roi.width > dst_tx->GetWidth() || origin.y + roi.height > dst_tx->GetHeight()";
    return;
  }
  BlitOf(metal_id_)->copyFromTexture(mtl::As<mtl::Texture>(src_tx->NativeTexture()), 0, 0, {roi.x, roi.y, 0},
                                     {roi.width, roi.height, 1}, mtl::As<mtl::Texture>(dst_tx->NativeTexture()), 0,
                                     0, {origin.x, origin.y, 0});
}

aError MetalBlitCommandEncoder::CopyTextureToBuffer(void* native_id, int pixel_size, const cv::Rect& roi,
                                                    const std::shared_ptr<MetalBuffer>& dst_buf, int offset) {
  if (metal_id_ == nullptr) return MetalCheckFailed("CopyTextureToBuffer", "nullptr == metal_id_", kUninited);
  mtl::Texture* tex = mtl::As<mtl::Texture>(native_id);
  if (tex == nullptr) return MetalCheckFailed("CopyTextureToBuffer", "nullptr == native_id", kInvalidParam);
  if (roi.width == 0 || roi.height == 0) return MetalOk();
  if (roi.x < 0 || roi.y < 0 || roi.x + roi.width > tex->width() || roi.y + roi.height > tex->height()) {
    return MetalCheckFailed("CopyTextureToBuffer", kRoiCondition, kInvalidParam);
  }
  const int64_t row_pitch = static_cast<int64_t>(pixel_size) * roi.width;
  const int64_t needed = row_pitch * roi.height + offset;
  if (!dst_buf || static_cast<int64_t>(dst_buf->Size()) < needed) {
    return MetalCheckFailed("CopyTextureToBuffer", "roi.area() * pixel_size + offset > dst_buf->Size()", kInvalidParam);
  }
  BlitOf(metal_id_)->copyFromTextureToBuffer(tex, 0, 0, {roi.x, roi.y, 0}, {roi.width, roi.height, 1},
                                             mtl::As<mtl::Buffer>(dst_buf->metal_id_), static_cast<size_t>(offset),
                                             static_cast<size_t>(row_pitch), 0);
  return MetalOk();
}

aError MetalBlitCommandEncoder::CopyBufferToTexture(const std::shared_ptr<MetalBuffer>& buffer, int offset,
                                                    void* native_id, int pixel_size, const cv::Rect& roi) {
  if (metal_id_ == nullptr) return MetalCheckFailed("CopyBufferToTexture", "nullptr == metal_id_", kUninited);
  mtl::Texture* tex = mtl::As<mtl::Texture>(native_id);
  if (tex == nullptr) return MetalCheckFailed("CopyBufferToTexture", "nullptr == native_id", kInvalidParam);
  if (roi.width == 0 || roi.height == 0) return MetalOk();
  if (roi.x < 0 || roi.y < 0 || roi.x + roi.width > tex->width() || roi.y + roi.height > tex->height()) {
    return MetalCheckFailed("CopyBufferToTexture", kRoiCondition, kInvalidParam);
  }
  const int64_t row_pitch = static_cast<int64_t>(pixel_size) * roi.width;
  const int64_t needed = row_pitch * roi.height + offset;
  if (!buffer || static_cast<int64_t>(buffer->Size()) < needed) {
    return MetalCheckFailed("CopyBufferToTexture", "roi.area() * pixel_size + offset > dst_buf->Size()", kInvalidParam);
  }
  BlitOf(metal_id_)->copyFromBufferToTexture(mtl::As<mtl::Buffer>(buffer->metal_id_), static_cast<size_t>(offset),
                                             static_cast<size_t>(row_pitch), 0, {roi.width, roi.height, 1}, tex, 0, 0,
                                             {roi.x, roi.y, 0});
  return MetalOk();
}

aError MetalBlitCommandEncoder::CopyFromBuffer(const std::shared_ptr<MetalBuffer>& src,
                                               const std::shared_ptr<MetalBuffer>& dst, uint32_t src_offset,
                                               uint32_t dst_offset, uint32_t size) {
  if (!src || !dst || metal_id_ == nullptr) {
    return aError(kMetalError, "MetalBlitCommandEncoder is not created.", "vxc");
  }
  BlitOf(metal_id_)->copyFromBuffer(mtl::As<mtl::Buffer>(src->metal_id_), src_offset,
                                    mtl::As<mtl::Buffer>(dst->metal_id_), dst_offset, size);
  return MetalOk();
}

aError MetalBlitCommandEncoder::EndEncoding() {
  if (ended_) return MetalOk();
  if (metal_id_ == nullptr) return aError(kMetalError, "MetalBlitCommandEncoder is not created.", "vxc");
  BlitOf(metal_id_)->endEncoding();
  ended_ = true;
  return MetalOk();
}

}  // namespace vxc
