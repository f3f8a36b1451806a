#pragma once

#include "mtl/metal.h"

namespace mtl {

struct KernelArgs::Bindings {
  Ref<Texture> textures[kMaxBindings];
  Ref<Buffer> buffers[kMaxBindings];
  size_t offsets[kMaxBindings] = {};
  Ref<SamplerState> samplers[kMaxBindings];
  size_t threadgroup_lengths[kMaxBindings] = {};
};

}  // namespace mtl
