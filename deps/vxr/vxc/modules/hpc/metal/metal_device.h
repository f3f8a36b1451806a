#pragma once

#include <string>

#include "metal/metal_resources.h"

namespace vxc {

class MetalDevice : public MetalResource {
 public:
  // Index -1, or any index not below the number of GPUs, selects the system
  // default device.
  aError Create(int index);
  // Wraps a native device object, taking a reference of its own.
  aError Create(void* native_device);

  static void MaxTextureSize2D(int& width, int& height);
  // Logs every GPU and returns their number.
  static int ListDevices();

  std::string GetDeviceName() const;
  bool IsSupports32BitFloatFiltering() const;
  bool IsUnifiedMemory() const;
};

}  // namespace vxc
