/*
 * Owns or wraps a Metal buffer and copies bytes between it and CPU memory. One of the two Create
 * forms sets the handle and size, and the copy methods then pass through RangeOk before they touch
 * content(). These are immediate CPU accesses that do not wait for the GPU, so callers must order
 * them against running command buffers themselves.
 */
#include "metal/metal_buffer.h"

#include <cstring>

#include "llog/llog.h"
#include "metal/metal_device.h"
#include "mtl/metal.h"

namespace vxc {

MetalBuffer::~MetalBuffer() {
  if (metal_id_ != nullptr) {
    // Marking the contents empty lets the system reclaim the memory at once. A wrapped buffer may
    // still be in use by its other holders, so only its reference is dropped.
    if (!external_) {
      if (mtl::Buffer* b = mtl::As<mtl::Buffer>(metal_id_)) b->setPurgeableState(mtl::kPurgeableEmpty);
    }
    mtl::Release(metal_id_);
    metal_id_ = nullptr;
  }
}

aError MetalBuffer::Create(const std::shared_ptr<MetalDevice>& device, uint64_t length, bool shared) {
  if (metal_id_ != nullptr) return aError(kMetalError, "Duplicate create MetalBuffer.", "vxc");
  mtl::Device* native = device ? mtl::As<mtl::Device>(device->metal_id_) : nullptr;
  mtl::Buffer* buffer = native != nullptr ? native->newBuffer(static_cast<size_t>(length),
                                                              shared ? mtl::kResourceStorageModeShared
                                                                     : mtl::kResourceStorageModePrivate)
                                          : nullptr;
  if (buffer == nullptr) return aError(kMetalError, "Create MetalBuffer failed.", "vxc");
  metal_id_ = mtl::Handle(buffer);
  size_ = length;
  external_ = false;
  device_ = device;
  return MetalOk();
}

aError MetalBuffer::Create(const std::shared_ptr<MetalDevice>& device, void* native_buffer, uint64_t length) {
  if (metal_id_ != nullptr) return aError(kMetalError, "Duplicate create MetalBuffer.", "vxc");
  mtl::Buffer* buffer = mtl::As<mtl::Buffer>(native_buffer);
  if (buffer == nullptr) return aError(kMetalError, "Create MetalBuffer failed.", "vxc");
  // Balances the Release in the destructor, which runs for both kinds of buffer.
  buffer->Retain();
  metal_id_ = mtl::Handle(buffer);
  size_ = length;
  external_ = true;
  device_ = device;
  return MetalOk();
}

// Null before Create, and also for private storage, which has no CPU address.
void* MetalBuffer::content() const {
  mtl::Buffer* b = mtl::As<mtl::Buffer>(metal_id_);
  return b != nullptr ? b->contents() : nullptr;
}

bool MetalBuffer::RangeOk(uint64_t count, uint64_t offset, const char* operation) const {
  mtl::Buffer* b = mtl::As<mtl::Buffer>(metal_id_);
  if (b == nullptr || b->contents() == nullptr) {
    LLOGE << "vxc: " << operation << ": " << "nullptr == content()";
    return false;
  }
  // A wrapped buffer may be shorter than the size it was given.
  const uint64_t limit = std::min<uint64_t>(size_, b->length());
  // Testing offset first keeps limit - offset from wrapping, and avoids the sum offset + count,
  // which could overflow. With a limit of 100, offset 90 and count 20 fail because 20 > 10.
  if (offset > limit || count > limit - offset) {
    LLOGE << "vxc: " << operation << ": " << "offset + count > Size()";
    return false;
  }
  return true;
}

// The whole-buffer forms take the 64-bit size as it is, so a buffer above
// 4 GiB is copied whole and not cut at the 32-bit count of the ranged forms.
void MetalBuffer::Upload(const void* src) {
  // If a wrapped buffer is shorter than size_, this copies nothing rather than a part: size_ 4096
  // over a native length of 1024 is refused, while a ranged upload of 1024 bytes passes.
  if (src == nullptr || size_ == 0 || !RangeOk(size_, 0, "Upload")) return;
  std::memcpy(content(), src, static_cast<size_t>(size_));
}

void MetalBuffer::Upload(const void* src, uint32_t count, uint32_t offset) {
  if (src == nullptr || count == 0 || !RangeOk(count, offset, "Upload")) return;
  std::memcpy(static_cast<uint8_t*>(content()) + offset, src, count);
}

void MetalBuffer::Download(void* dst) {
  if (dst == nullptr || size_ == 0 || !RangeOk(size_, 0, "Download")) return;
  std::memcpy(dst, content(), static_cast<size_t>(size_));
}

void MetalBuffer::Download(void* dst, uint32_t count, uint32_t offset) {
  if (dst == nullptr || count == 0 || !RangeOk(count, offset, "Download")) return;
  std::memcpy(dst, static_cast<const uint8_t*>(content()) + offset, count);
}

void MetalBuffer::Memset(uint8_t value) {
  if (size_ == 0 || !RangeOk(size_, 0, "Memset")) return;
  std::memset(content(), value, static_cast<size_t>(size_));
}

}  // namespace vxc
