#pragma once

#include <memory>
#include <string>

#include "Utils/aError.h"

namespace vxc {

class MetalDevice;

// Base of every GPU wrapper: the native object, holding one reference.
class MetalResource {
 public:
  MetalResource() = default;
  MetalResource(const MetalResource&) = delete;
  MetalResource& operator=(const MetalResource&) = delete;
  virtual ~MetalResource();

  void* metal_id_ = nullptr;
};

// A wrapper made on a device; keeps the device alive.
class MetalResourceOnDevice : public MetalResource {
 public:
  ~MetalResourceOnDevice() override;

  std::shared_ptr<MetalDevice> device_;
};

// Success value of the GPU layer.
aError MetalOk();
// A failed check: logs "vxc: <operation>: <condition>" once and returns the
// condition as the error's message.
aError MetalCheckFailed(const char* operation, const std::string& condition, errCode code);
// Logs "vxc: " and the error.
void LogMetalError(const aError& error);

}  // namespace vxc
