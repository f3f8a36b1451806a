#include "frame_pool.h"

#include <algorithm>

namespace crv {

FramePtr AdoptFrame(corevideo::PixelBuffer* buffer) {
  if (buffer == nullptr) return nullptr;
  return FramePtr(buffer, [](corevideo::PixelBuffer* b) { b->Release(); });
}

namespace {
// Held by the pool alone: no published frame, no frame being sent and no
// texture of the effect library keeps it.
bool PoolBufferFree(const FramePtr& buffer) { return buffer.use_count() == 1 && buffer->RetainCount() == 1; }
}  // namespace

FramePool::FramePool(size_t width, size_t height, corevideo::OSType format, size_t max_buffers)
    : width_(width), height_(height), format_(format), max_buffers_(max_buffers) {}

FramePtr FramePool::Take(corevideo::Return* status) {
  if (status != nullptr) *status = corevideo::kReturnSuccess;
  for (const FramePtr& buffer : buffers_) {
    if (PoolBufferFree(buffer)) return buffer;
  }
  if (buffers_.size() >= max_buffers_) {
    if (status != nullptr) *status = corevideo::kReturnAllocationFailed;
    return nullptr;
  }
  // Surface-backed, so that the effect library's GPU stages write into the
  // frames in place.
  corevideo::PixelBufferAttributes attributes;
  attributes.iosurface = true;
  corevideo::PixelBuffer* raw = nullptr;
  const corevideo::Return made = corevideo::PixelBuffer::Create(width_, height_, format_, &attributes, &raw);
  if (made != corevideo::kReturnSuccess || raw == nullptr) {
    if (status != nullptr) *status = made != corevideo::kReturnSuccess ? made : corevideo::kReturnError;
    return nullptr;
  }
  buffers_.push_back(AdoptFrame(raw));
  return buffers_.back();
}

void FramePool::Flush() {
  buffers_.erase(std::remove_if(buffers_.begin(), buffers_.end(), PoolBufferFree), buffers_.end());
}

}  // namespace crv
