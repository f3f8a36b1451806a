/*
 * Declares a compute pipeline state together with the threadgroup limits of its kernel.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "metal/metal_resources.h"

namespace vxc {

class MetalFunction;

class MetalComputePipelineState : public MetalResourceOnDevice {
 public:
  aError Create(const std::shared_ptr<MetalDevice>& device, const MetalFunction& function);

  // DispatchByGroup accepts only multiples of this.
  uint32_t thread_execution_width_ = 0;
  uint32_t max_total_threads_per_threadgroup_ = 0;
};

}  // namespace vxc
