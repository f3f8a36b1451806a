#pragma once

#include <cstdint>
#include <memory>

#include "metal/metal_resources.h"

namespace vxc {

class MetalBuffer : public MetalResourceOnDevice {
 public:
  ~MetalBuffer() override;

  // Shared storage is visible to the CPU; private storage is not.
  aError Create(const std::shared_ptr<MetalDevice>& device, uint64_t length, bool shared);
  // Wraps a native buffer, taking a reference of its own.
  aError Create(const std::shared_ptr<MetalDevice>& device, void* native_buffer, uint64_t length);

  // CPU copies; a range that does not lie inside the buffer copies nothing.
  void Upload(const void* src);
  void Upload(const void* src, uint32_t count, uint32_t offset);
  void Download(void* dst);
  void Download(void* dst, uint32_t count, uint32_t offset);
  void Memset(uint8_t value);
  void* content() const;
  uint64_t Size() const { return size_; }

  uint64_t size_ = 0;
  bool external_ = false;

 private:
  bool RangeOk(uint64_t count, uint64_t offset, const char* operation) const;
};

}  // namespace vxc
