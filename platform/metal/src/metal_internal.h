#pragma once

#include "mtl/metal.h"

namespace mtl {

// What an encoder has bound, kept alive by the dispatches that use it.
struct KernelBindings {
  Ref<Texture> textures[KernelArgs::kMaxBindings];
  Ref<Buffer> buffers[KernelArgs::kMaxBindings];
  size_t offsets[KernelArgs::kMaxBindings] = {};
  Ref<SamplerState> samplers[KernelArgs::kMaxBindings];
  size_t threadgroup_lengths[KernelArgs::kMaxBindings] = {};
};

// Resolves the bindings into the arguments a kernel reads (threadgroup
// memory excluded).
void BindKernelArgs(const KernelBindings& bindings, KernelArgs* args);

// One command buffer creation, or one run of a committed buffer: true when
// an armed FailCommandBufferAt / FailExecutionAt picks this one.
bool TakeCommandBufferFailure();
bool TakeExecutionFailure();

}  // namespace mtl
