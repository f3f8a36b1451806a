/*
 * Picks a GPU by index or wraps a given native device, and answers a few questions about it.
 * References are counted by hand here, and a successful creation ends with one held by metal_id_.
 */
#include "metal/metal_device.h"

#include "llog/llog.h"
#include "mtl/metal.h"

namespace vxc {

aError MetalDevice::Create(int index) {
  if (metal_id_ != nullptr) return aError(kMetalError, "Duplicate create device.", "vxc");
  std::vector<mtl::Device*> all = mtl::CopyAllDevices();
  // The cast turns negative indexes other than -1 into huge numbers, so -2 also falls through to
  // the default device.
  if (index != -1 && static_cast<unsigned>(index) < all.size() && all[index] != nullptr) {
    // The list owns a reference to each device and the loop below drops them all, so the chosen
    // one needs its own first.
    all[index]->Retain();
    metal_id_ = mtl::Handle(all[index]);
  }
  for (mtl::Device* d : all) d->Release();
  if (metal_id_ != nullptr) return MetalOk();
  metal_id_ = mtl::Handle(mtl::CreateSystemDefaultDevice());
  if (metal_id_ == nullptr) return aError(kMetalError, "Create device failed.", "vxc");
  return MetalOk();
}

aError MetalDevice::Create(void* native_device) {
  mtl::Device* device = mtl::As<mtl::Device>(native_device);
  if (device == nullptr) return MetalCheckFailed("Create", "!metal_id_", kInvalidParam);
  // Retained before the old device is released, so that passing in the one already held does not
  // free it midway.
  device->Retain();
  mtl::Release(metal_id_);
  metal_id_ = mtl::Handle(device);
  return MetalOk();
}

void MetalDevice::MaxTextureSize2D(int& width, int& height) {
  width = 16384;
  height = 16384;
}

int MetalDevice::ListDevices() {
  std::vector<mtl::Device*> all = mtl::CopyAllDevices();
  for (size_t i = 0; i < all.size(); ++i) {
    LLOGI << "MTLDevice " << i << ": " << (all[i]->name().empty() ? std::string("null") : all[i]->name());
    all[i]->Release();
  }
  return static_cast<int>(all.size());
}

std::string MetalDevice::GetDeviceName() const {
  mtl::Device* d = mtl::As<mtl::Device>(metal_id_);
  return d != nullptr ? d->name() : std::string();
}

bool MetalDevice::IsSupports32BitFloatFiltering() const {
  mtl::Device* d = mtl::As<mtl::Device>(metal_id_);
  return d != nullptr && d->supports32BitFloatFiltering();
}

bool MetalDevice::IsUnifiedMemory() const {
  mtl::Device* d = mtl::As<mtl::Device>(metal_id_);
  return d != nullptr && d->hasUnifiedMemory();
}

}  // namespace vxc
