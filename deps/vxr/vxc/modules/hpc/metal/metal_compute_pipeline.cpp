/*
 * Turns a shader function into a compute pipeline state and reads from it the thread counts that
 * the compute encoder uses to size threadgroups.
 */
#include "metal/metal_compute_pipeline.h"

#include "metal/metal_device.h"
#include "metal/metal_function.h"
#include "mtl/metal.h"

namespace vxc {

aError MetalComputePipelineState::Create(const std::shared_ptr<MetalDevice>& device, const MetalFunction& function) {
  if (metal_id_ != nullptr) return aError(kMetalError, "Duplicate create MetalComputePipelineState.", "vxc");
  std::string error;
  mtl::ComputePipelineState* state = mtl::As<mtl::Device>(device->metal_id_)
                                         ->newComputePipelineStateWithFunction(
                                             mtl::As<mtl::Function>(function.metal_id_), &error);
  if (state == nullptr) {
    return aError(kMetalError, "Create MetalComputePipelineState failed: " + error, "vxc");
  }
  metal_id_ = mtl::Handle(state);
  // Read only after creation succeeded; on failure both counts stay zero, which
  // SetComputePipelineSate treats as no pipeline.
  thread_execution_width_ = state->threadExecutionWidth();
  max_total_threads_per_threadgroup_ = state->maxTotalThreadsPerThreadgroup();
  device_ = device;
  return MetalOk();
}

}  // namespace vxc
