#pragma once

#include <memory>

#include "metal/metal_resources.h"

namespace vxc {

class MetalCommandBuffer;
class MetalTexture;

// 0 reads zero outside the image, any other value clamps to the edge.
using MetalEdgeMode = int32_t;
int GetEdgeMode(MetalEdgeMode mode);

// A ready-made image filter of the device, encoded from a source texture
// into a destination texture.
class MPSImageBase {
 public:
  MPSImageBase() = default;
  MPSImageBase(const MPSImageBase&) = delete;
  MPSImageBase& operator=(const MPSImageBase&) = delete;
  virtual ~MPSImageBase();

  aError Encode2CommandBuffer(const std::shared_ptr<MetalCommandBuffer>& command_buffer,
                              const std::shared_ptr<MetalTexture>& src, const std::shared_ptr<MetalTexture>& dst);
  aError Encode2CommandBuffer(const std::shared_ptr<MetalCommandBuffer>& command_buffer, void* src, void* dst);
  void AllowReducedPrecision();
  void SetEdgeMode(MetalEdgeMode mode);

  void* kernel_ = nullptr;
  std::shared_ptr<MetalDevice> device_;

 protected:
  // Keeps a new kernel, or reports the two creation failures under `name`.
  aError Adopt(const std::shared_ptr<MetalDevice>& device, void* kernel, const char* name);
  aError Duplicate(const char* name) const;
};

class MPSConvolution : public MPSImageBase {
 public:
  aError Create(const std::shared_ptr<MetalDevice>& device, int kernel_width, int kernel_height,
                const float* weights);
};

class MPSBoxFilter : public MPSImageBase {
 public:
  aError Create(const std::shared_ptr<MetalDevice>& device, int kernel_width, int kernel_height);
};

class MPSGaussianBlur : public MPSImageBase {
 public:
  aError Create(const std::shared_ptr<MetalDevice>& device, float sigma);
};

class MPSBilinearScale : public MPSImageBase {
 public:
  aError Create(const std::shared_ptr<MetalDevice>& device);
};

class MPSThresholdBinary : public MPSImageBase {
 public:
  aError Create(const std::shared_ptr<MetalDevice>& device, float threshold_value, float maximum_value);
};

class MPSDilate : public MPSImageBase {
 public:
  aError Create(const std::shared_ptr<MetalDevice>& device, int kernel_width, int kernel_height,
                const float* values);
};

}  // namespace vxc
