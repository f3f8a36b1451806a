/*
 * Creates Metal Performance Shaders image filters and records them into command buffers. Each
 * filter's Create refuses a second kernel, builds its own kind and hands it to Adopt, which stores
 * it with the device or reports the failure. From then on the base class treats every filter
 * alike, as an ImageKernel that it configures, encodes and finally releases. Create therefore has
 * to come before the setters and the encoding.
 */
#include "metal/mps_resources.h"

#include "metal/metal_command_buffer.h"
#include "metal/metal_device.h"
#include "metal/metal_texture.h"
#include "mtl/mps.h"

namespace vxc {

namespace {

// A null device gives a null native device.
mtl::Device* NativeDeviceOf(const std::shared_ptr<MetalDevice>& device) {
  return device ? mtl::As<mtl::Device>(device->metal_id_) : nullptr;
}

}  // namespace

int GetEdgeMode(MetalEdgeMode mode) { return mode == 0 ? mtl::mps::kEdgeModeZero : mtl::mps::kEdgeModeClamp; }

// The kernel is released while device_ still holds the device it was made on.
MPSImageBase::~MPSImageBase() {
  if (kernel_ != nullptr) {
    mtl::Release(kernel_);
    kernel_ = nullptr;
  }
  device_.reset();
}

// Only builds the error; the existing kernel stays usable.
aError MPSImageBase::Duplicate(const char* name) const {
  return aError(kMetalError, std::string("Duplicate create ") + name + ".", "vxc");
}

// Takes over the caller's reference to the kernel, which the destructor releases. On a null kernel
// the members stay untouched, so Create can be called again.
aError MPSImageBase::Adopt(const std::shared_ptr<MetalDevice>& device, void* kernel, const char* name) {
  if (kernel == nullptr) return aError(kMetalError, std::string("Create ") + name + " failed.", "vxc");
  kernel_ = kernel;
  device_ = device;
  return MetalOk();
}

aError MPSImageBase::Encode2CommandBuffer(const std::shared_ptr<MetalCommandBuffer>& command_buffer,
                                          const std::shared_ptr<MetalTexture>& src,
                                          const std::shared_ptr<MetalTexture>& dst) {
  // For a texture that views bi-planar video, NativeTexture yields plane 0, so only luma is
  // filtered. To filter chroma, pass the handle from GetSharedTextureId(1) to the overload below.
  return Encode2CommandBuffer(command_buffer, src ? src->NativeTexture() : nullptr, dst ? dst->NativeTexture() : nullptr);
}

aError MPSImageBase::Encode2CommandBuffer(const std::shared_ptr<MetalCommandBuffer>& command_buffer, void* src,
                                          void* dst) {
  mtl::mps::ImageKernel* kernel = mtl::As<mtl::mps::ImageKernel>(kernel_);
  if (kernel != nullptr && command_buffer) {
    // This only records the filter. The pixels change once the command buffer is committed and the
    // GPU has run it, so dst must not be read before that.
    kernel->encode(mtl::As<mtl::CommandBuffer>(command_buffer->metal_id_), mtl::As<mtl::Texture>(src),
                   mtl::As<mtl::Texture>(dst));
  }
  return MetalOk();
}

void MPSImageBase::AllowReducedPrecision() {
  // Without a kernel this does nothing and the request is not remembered, so it has to follow
  // Create. SetEdgeMode works the same way.
  if (auto* kernel = mtl::As<mtl::mps::ImageKernel>(kernel_)) kernel->setOptions(mtl::mps::kOptionsAllowReducedPrecision);
}

void MPSImageBase::SetEdgeMode(MetalEdgeMode mode) {
  if (auto* kernel = mtl::As<mtl::mps::ImageKernel>(kernel_)) kernel->setEdgeMode(GetEdgeMode(mode));
}

// weights holds kernel_width x kernel_height values, so a 3x3 kernel reads 9 floats.
aError MPSConvolution::Create(const std::shared_ptr<MetalDevice>& device, int kernel_width, int kernel_height,
                              const float* weights) {
  if (kernel_ != nullptr) return Duplicate("MPSConvolution");
  return Adopt(device,
               mtl::Handle(mtl::mps::ImageKernel::NewConvolution(NativeDeviceOf(device), kernel_width, kernel_height,
                                                                 weights)),
               "MPSConvolution");
}

aError MPSBoxFilter::Create(const std::shared_ptr<MetalDevice>& device, int kernel_width, int kernel_height) {
  if (kernel_ != nullptr) return Duplicate("MPSBoxFilter");
  return Adopt(device, mtl::Handle(mtl::mps::ImageKernel::NewBox(NativeDeviceOf(device), kernel_width, kernel_height)),
               "MPSBoxFilter");
}

aError MPSGaussianBlur::Create(const std::shared_ptr<MetalDevice>& device, float sigma) {
  if (kernel_ != nullptr) return Duplicate("MPSGaussianBlur");
  return Adopt(device, mtl::Handle(mtl::mps::ImageKernel::NewGaussianBlur(NativeDeviceOf(device), sigma)),
               "MPSGaussianBlur");
}

// No scale factor is given, since the size of the destination decides it: 1920x1080 into 960x540
// halves both sides.
aError MPSBilinearScale::Create(const std::shared_ptr<MetalDevice>& device) {
  if (kernel_ != nullptr) return Duplicate("MPSBilinearScale");
  return Adopt(device, mtl::Handle(mtl::mps::ImageKernel::NewBilinearScale(NativeDeviceOf(device))),
               "MPSBilinearScale");
}

// Pixels above threshold_value become maximum_value and the rest 0: with 0.5 and 1.0, 0.7 gives
// 1.0 and 0.5 gives 0. Errors use the name MPSImageThresholdBinary, not the class name.
aError MPSThresholdBinary::Create(const std::shared_ptr<MetalDevice>& device, float threshold_value,
                                  float maximum_value) {
  if (kernel_ != nullptr) return Duplicate("MPSImageThresholdBinary");
  return Adopt(device,
               mtl::Handle(mtl::mps::ImageKernel::NewThresholdBinary(NativeDeviceOf(device), threshold_value,
                                                                     maximum_value)),
               "MPSImageThresholdBinary");
}

// values holds one float per kernel cell, subtracted from the pixel under it before the maximum is
// taken; all zeros give a plain maximum over the rectangle.
aError MPSDilate::Create(const std::shared_ptr<MetalDevice>& device, int kernel_width, int kernel_height,
                         const float* values) {
  if (kernel_ != nullptr) return Duplicate("MPSDilate");
  return Adopt(device,
               mtl::Handle(mtl::mps::ImageKernel::NewDilate(NativeDeviceOf(device), kernel_width, kernel_height,
                                                            values)),
               "MPSDilate");
}

}  // namespace vxc
