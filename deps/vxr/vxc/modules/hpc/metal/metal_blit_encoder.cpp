/*
 * Records GPU copies between textures and buffers into a command buffer through one Metal blit
 * encoder. Create opens the encoder, the copy methods append commands to it, and EndEncoding
 * closes it. Nothing has been copied when a copy method returns: the work runs after the command
 * buffer is committed, which Metal allows only once encoding has ended. The two copies between a
 * texture region and a buffer share CheckBufferCopy, while the texture copies log their failures
 * instead of returning them.
 */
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

// Drops the reference that kept the command buffer wrapper alive while this encoder existed.
MetalBlitCommandEncoder::~MetalBlitCommandEncoder() { command_buffer_.reset(); }

// An encoder object serves one command buffer and cannot be opened again, even after EndEncoding,
// since metal_id_ stays set. The fields are filled only after the native encoder exists, so a
// failed call can be retried.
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

// In Metal this makes GPU writes to a managed-storage resource visible to the CPU, once the
// command buffer has completed. It therefore has to be recorded after the commands that write the
// texture.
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
  // Copies slice 0, level 0 only. The extent comes from src, so dst must be at least as large and
  // have a compatible pixel format.
  BlitOf(metal_id_)->copyFromTexture(mtl::As<mtl::Texture>(src->NativeTexture()), 0, 0, {0, 0, 0},
                                     {src->GetWidth(), src->GetHeight(), 1},
                                     mtl::As<mtl::Texture>(dst->NativeTexture()), 0, 0, {0, 0, 0});
}

void MetalBlitCommandEncoder::CopyFromTextureROI(const std::shared_ptr<MetalTexture>& src_tx, const cv::Rect& roi,
                                                 const std::shared_ptr<MetalTexture>& dst_tx,
                                                 const cv::Point& origin) {
  // An empty region is a silent no-op, tested even before the encoder itself.
  if (roi.width == 0 || roi.height == 0) return;
  if (metal_id_ == nullptr) {
    LLOGE << "vxc: " << "CopyFromTextureROI" << ": " << "nullptr == metal_id_";
    return;
  }
  // The far edge is exclusive: in a texture 64 wide, x = 32 with width 32 reaches 64 and passes,
  // while x = 33 reaches 65 and is refused.
  if (roi.x < 0 || roi.y < 0 || roi.x + roi.width > src_tx->GetWidth() || roi.y + roi.height > src_tx->GetHeight()) {
    LLOGE << "vxc: " << "CopyFromTextureROI" << ": "
          << "roi.x < 0 || roi.y < 0 || roi.x + roi.width > src_tx->GetWidth() || roi.y + roi.height > "
             "src_tx->GetHeight()";
    return;
  }
  // The region keeps its size at the destination, so only its position changes and the far edge is
  // tested again from origin.
  if (origin.x + roi.width > dst_tx->GetWidth() || origin.y + roi.height > dst_tx->GetHeight()) {
    LLOGE << "vxc: " << "CopyFromTextureROI" << ": "
          << "origin.x + roi.width > dst_tx->GetWidth() || origin.y + roi.height > dst_tx->GetHeight()";
    return;
  }
  BlitOf(metal_id_)->copyFromTexture(mtl::As<mtl::Texture>(src_tx->NativeTexture()), 0, 0, {roi.x, roi.y, 0},
                                     {roi.width, roi.height, 1}, mtl::As<mtl::Texture>(dst_tx->NativeTexture()), 0,
                                     0, {origin.x, origin.y, 0});
}

// Checks shared by the copies between a texture region and packed buffer
// rows. A negative offset or pixel size would turn into a huge unsigned
// offset or pitch, so both are refused before any size arithmetic.
aError MetalBlitCommandEncoder::CheckBufferCopy(const char* operation, void* native_id, int pixel_size,
                                                const cv::Rect& roi, const std::shared_ptr<MetalBuffer>& buffer,
                                                int offset, bool* nothing_to_copy) const {
  *nothing_to_copy = false;
  // The encoder and texture are checked before the empty region, so an empty copy still reports
  // those two errors.
  if (metal_id_ == nullptr) return MetalCheckFailed(operation, "nullptr == metal_id_", kUninited);
  mtl::Texture* tex = mtl::As<mtl::Texture>(native_id);
  if (tex == nullptr) return MetalCheckFailed(operation, "nullptr == native_id", kInvalidParam);
  // Reported as success with the flag set, because the caller must then skip the blit: Metal does
  // not accept a copy of zero extent.
  if (roi.width == 0 || roi.height == 0) {
    *nothing_to_copy = true;
    return MetalOk();
  }
  // The sums are widened to 64 bits because x + width could overflow an int and wrap to a negative
  // number that passes the comparison.
  if (roi.x < 0 || roi.y < 0 || roi.width < 0 || roi.height < 0 ||
      static_cast<int64_t>(roi.x) + roi.width > tex->width() ||
      static_cast<int64_t>(roi.y) + roi.height > tex->height()) {
    return MetalCheckFailed(operation, kRoiCondition, kInvalidParam);
  }
  if (offset < 0 || pixel_size <= 0) return MetalCheckFailed(operation, "offset < 0 || pixel_size <= 0", kInvalidParam);
  // Rows are packed, so the bytes needed are a plain product. A 16x8 region of 4-byte pixels at
  // offset 256 needs 4 * 16 * 8 + 256 = 768 bytes, and a buffer of 767 is refused.
  const int64_t needed = static_cast<int64_t>(pixel_size) * roi.width * roi.height + offset;
  if (!buffer || static_cast<int64_t>(buffer->Size()) < needed) {
    return MetalCheckFailed(operation, "roi.area() * pixel_size + offset > dst_buf->Size()", kInvalidParam);
  }
  return MetalOk();
}

aError MetalBlitCommandEncoder::CopyTextureToBuffer(void* native_id, int pixel_size, const cv::Rect& roi,
                                                    const std::shared_ptr<MetalBuffer>& dst_buf, int offset) {
  bool nothing_to_copy = false;
  aError err = CheckBufferCopy("CopyTextureToBuffer", native_id, pixel_size, roi, dst_buf, offset, &nothing_to_copy);
  // One return covers both cases: err holds the failure, or success when the region is empty.
  if (err.code_ != kOk || nothing_to_copy) return err;
  // Tight pitch without alignment padding: 100 pixels of 4 bytes give 400. pixel_size must equal
  // the texture's real bytes per pixel, which is not checked against its format.
  const size_t row_pitch = static_cast<size_t>(pixel_size) * static_cast<size_t>(roi.width);
  BlitOf(metal_id_)->copyFromTextureToBuffer(mtl::As<mtl::Texture>(native_id), 0, 0, {roi.x, roi.y, 0},
                                             {roi.width, roi.height, 1}, mtl::As<mtl::Buffer>(dst_buf->metal_id_),
                                             static_cast<size_t>(offset), row_pitch, 0);
  return MetalOk();
}

aError MetalBlitCommandEncoder::CopyBufferToTexture(const std::shared_ptr<MetalBuffer>& buffer, int offset,
                                                    void* native_id, int pixel_size, const cv::Rect& roi) {
  bool nothing_to_copy = false;
  aError err = CheckBufferCopy("CopyBufferToTexture", native_id, pixel_size, roi, buffer, offset, &nothing_to_copy);
  if (err.code_ != kOk || nothing_to_copy) return err;
  const size_t row_pitch = static_cast<size_t>(pixel_size) * static_cast<size_t>(roi.width);
  // The region's position applies to the texture only; the buffer is read from offset onwards. The
  // 0 after the pitch is the bytes per image, which Metal ignores for a single 2D slice.
  BlitOf(metal_id_)->copyFromBufferToTexture(mtl::As<mtl::Buffer>(buffer->metal_id_), static_cast<size_t>(offset),
                                             row_pitch, 0, {roi.width, roi.height, 1},
                                             mtl::As<mtl::Texture>(native_id), 0, 0, {roi.x, roi.y, 0});
  return MetalOk();
}

// Offsets and size are in bytes and go to Metal as given, so the caller must keep offset + size
// within both buffers.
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
  // Metal forbids ending an encoder twice, so a repeated call returns success without reaching it.
  if (ended_) return MetalOk();
  if (metal_id_ == nullptr) return aError(kMetalError, "MetalBlitCommandEncoder is not created.", "vxc");
  BlitOf(metal_id_)->endEncoding();
  ended_ = true;
  return MetalOk();
}

}  // namespace vxc
