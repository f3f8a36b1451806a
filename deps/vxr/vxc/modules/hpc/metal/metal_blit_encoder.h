/*
 * Declares a wrapper around one Metal blit encoder, used in the order Create, copies, EndEncoding,
 * then a commit of the command buffer.
 */
#pragma once

#include <cstdint>
#include <memory>

#include <opencv2/core/types.hpp>

#include "metal/metal_resources.h"

namespace vxc {

class MetalCommandBuffer;
class MetalTexture;
class MetalBuffer;

// Metal allows one open encoder per command buffer, so this one must be ended before another is
// created on the same buffer.
class MetalBlitCommandEncoder : public MetalResourceOnDevice {
 public:
  ~MetalBlitCommandEncoder() override;

  aError Create(const std::shared_ptr<MetalCommandBuffer>& command_buffer);
  void SyncResource(const std::shared_ptr<MetalTexture>& texture);
  void CopyFromTexture(const std::shared_ptr<MetalTexture>& src, const std::shared_ptr<MetalTexture>& dst);
  void CopyFromTextureROI(const std::shared_ptr<MetalTexture>& src_tx, const cv::Rect& roi,
                          const std::shared_ptr<MetalTexture>& dst_tx, const cv::Point& origin);
  // The buffer holds roi.height rows of exactly pixel_size * roi.width bytes.
  aError CopyTextureToBuffer(void* native_id, int pixel_size, const cv::Rect& roi,
                             const std::shared_ptr<MetalBuffer>& dst_buf, int offset);
  aError CopyBufferToTexture(const std::shared_ptr<MetalBuffer>& buffer, int offset, void* native_id,
                             int pixel_size, const cv::Rect& roi);
  aError CopyFromBuffer(const std::shared_ptr<MetalBuffer>& src, const std::shared_ptr<MetalBuffer>& dst,
                        uint32_t src_offset, uint32_t dst_offset, uint32_t size);
  aError EndEncoding();

  // Shared ownership keeps the command buffer alive for the encoder's lifetime.
  std::shared_ptr<MetalCommandBuffer> command_buffer_;
  // Set by the first successful EndEncoding and never cleared.
  bool ended_ = false;

 private:
  // Returns success with nothing_to_copy set for an empty region, so callers must test both
  // results.
  aError CheckBufferCopy(const char* operation, void* native_id, int pixel_size, const cv::Rect& roi,
                         const std::shared_ptr<MetalBuffer>& buffer, int offset, bool* nothing_to_copy) const;
};

}  // namespace vxc
