#pragma once

// Simulation controls beside mtl::hooks(), for a device that differs from
// the default one in its limits or fails one allocation, pipeline or
// command buffer in particular.
// Hooks::Reset clears them too.

#include <cstdint>
#include <string>

namespace mtl {

// The maximum total threads per thread group that the pipelines made from
// now on report for kernel `function`; an empty name sets it for every
// kernel without a limit of its own. 0 gives back the device's 1024.
void SetMaxThreadsPerThreadgroup(const std::string& function, uint32_t limit);

// Fails only the n-th texture or buffer allocation from now on (n >= 1);
// 0 disarms it.
void FailAllocationAt(int n);

// Fails only the n-th compute pipeline creation from now on (n >= 1);
// 0 disarms it.
void FailPipelineAt(int n);

// Fails only the n-th command buffer creation from now on (n >= 1);
// 0 disarms it.
void FailCommandBufferAt(int n);

// The n-th command buffer run from now on (n >= 1) runs none of its work and
// ends with kStatusError, as after a device fault; 0 disarms it.
void FailExecutionAt(int n);

}  // namespace mtl
