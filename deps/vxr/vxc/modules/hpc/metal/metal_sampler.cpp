/*
 * Converts filter and address choices into a Metal sampler descriptor and builds the sampler state
 * from it, storing the handle and the device only once that state exists.
 */
#include "metal/metal_sampler.h"

#include "metal/metal_device.h"
#include "mtl/metal.h"

namespace vxc {

int GetSamplerFilter(MetalSamplerFilter filter) {
  return filter == kSamplerLinear ? mtl::kSamplerFilterLinear : mtl::kSamplerFilterNearest;
}

int GetSamplerAddressMode(MetalSamplerAddressMode mode) {
  switch (static_cast<int>(mode)) {
    case 3: return mtl::kAddressMirrorRepeat;
    case 4: return mtl::kAddressClampToZero;
    default: return mtl::kAddressClampToEdge;
  }
}

aError MetalSampler::Create(const std::shared_ptr<MetalDevice>& device, MetalSamplerAddressMode address_mode,
                            MetalSamplerFilter min_filter, MetalSamplerFilter mag_filter, bool normalized) {
  if (!device) return MetalCheckFailed("Create", "nullptr == device", kMetalError);
  mtl::SamplerDescriptor d;
  d.min_filter = GetSamplerFilter(min_filter);
  // d.min_filter must be set before this line, because -1 copies the value already converted.
  // Passed through GetSamplerFilter, -1 would come out as nearest even when minification is
  // linear.
  d.mag_filter = mag_filter == kSamplerSameAsMin ? d.min_filter : GetSamplerFilter(mag_filter);
  d.s_address = d.t_address = d.r_address = GetSamplerAddressMode(address_mode);
  d.normalized_coordinates = normalized;
  mtl::Device* native = mtl::As<mtl::Device>(device->metal_id_);
  // A device object without a native handle ends in the same error as a refused sampler.
  mtl::SamplerState* state = native != nullptr ? native->newSamplerState(d) : nullptr;
  if (state == nullptr) return MetalCheckFailed("Create", "nullptr == metal_id_", kMetalError);
  metal_id_ = mtl::Handle(state);
  device_ = device;
  return MetalOk();
}

}  // namespace vxc
