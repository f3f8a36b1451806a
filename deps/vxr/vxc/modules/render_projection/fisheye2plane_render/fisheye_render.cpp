/*
 * Puts one interface in front of the CPU and Metal fisheye renderers: Open picks the back end, and
 * UpdateParam and RenderWindow pass their calls on to it. Open has to succeed once before the
 * other two reach a back end, which initialized_ records; until then they refuse with kUninited.
 * Calls into the back end go through RenderGuarded, whose aError is returned to the caller.
 */
#include "render_projection/fisheye2plane_render/fisheye_render.h"

#include "hpc/common/metal_feature.h"
#include "hpc/cuda/cud_feature.h"
#include "hpc/vulkan/vulkan_feature.h"
#include "llog/llog_message.h"
#include "render_projection/fisheye2plane_render/fisheye_render_cpu.h"
#include "render_projection/fisheye2plane_render/fisheye_render_metal.h"
#include "render_projection/render_guard.h"

namespace vxc {

namespace {

aError FisheyeFacadeRefuse(const char* function, errCode code, const char* check, const char* message) {
  crv::LLogMessage("fisheye_render", function, __LINE__, crv::kError) << "vxc: " << function << ": " << check;
  return aError(code, message, "vxc");
}

}  // namespace

Fisheye2PlaneRender::Fisheye2PlaneRender() = default;
Fisheye2PlaneRender::~Fisheye2PlaneRender() = default;

bool Fisheye2PlaneRender::IsComputeTypeSupport(eComputeType type) {
  switch (type) {
    case CPU:
      return true;
    case METAL:
      return metal_feature::MetalSupport();
    case CUDA:
      return cud_feature::CudaSupport();
    case VULKAN:
      return vulkan_feature::VulkanSupport();
    default:
      return false;
  }
}

aError Fisheye2PlaneRender::Open(eComputeType type, eBitType bit, ePixelFormat format) {
  if (initialized_) return FisheyeFacadeRefuse("Open", kCanceled, "initialized_", "duplicated init");
  if (type == METAL) {
    impl_ = std::make_shared<Fisheye2PlaneRenderMetal>();
  } else if (type == CPU) {
    impl_ = std::make_shared<Fisheye2PlaneRenderCpu>();
  } else {
    // The other types, CUDA and VULKAN included, have no back end here, whatever
    // IsComputeTypeSupport answers for the device. Nothing has changed yet, so Open may be called
    // again with another type.
    return aError(kUnsupport, "", "vxc");
  }
  const aError err = RenderGuarded("Open", [&] { return impl_->Init(bit, format); });
  if (err.code_ != kOk) {
    crv::LLogMessage("fisheye_render", "Open", __LINE__, crv::kError) << "vxc: " << err;
    return err;
  }
  // Set only after Init has succeeded, so a failed Open can be tried again; the next try replaces
  // the impl_ left behind.
  initialized_ = true;
  return aError(kOk, "", "vxc");
}

aError Fisheye2PlaneRender::UpdateParam(const TkRenderProjectParam& param, std::shared_ptr<FisheyeMaps> maps) {
  if (!initialized_) return FisheyeFacadeRefuse("UpdateParam", kUninited, "!initialized_", "!initialized_");
  if (!impl_) return aError(kUninited, "", "vxc");
  return RenderGuarded("UpdateParam", [&] { return impl_->UpdateParam(param, std::move(maps)); });
}

aError Fisheye2PlaneRender::RenderWindow(const std::vector<TkAlgoBuffer>& inputs, TkAlgoBuffer& output) {
  if (!initialized_) return FisheyeFacadeRefuse("RenderWindow", kUninited, "!initialized_", "!initialized_");
  if (!impl_) return aError(kUninited, "", "vxc");
  return RenderGuarded("RenderWindow", [&] { return impl_->RenderWindow(inputs, output); });
}

aError Fisheye2PlaneRender::RenderWindow(const std::vector<TkAlgoBuffer>& inputs, TkAlgoBuffer* output) {
  // Checked ahead of initialized_, so a null output is answered with kInvalidParam even before
  // Open.
  if (output == nullptr) return FisheyeFacadeRefuse("RenderWindow", kInvalidParam, "output == nullptr", "output == nullptr");
  return RenderWindow(inputs, *output);
}

}  // namespace vxc
