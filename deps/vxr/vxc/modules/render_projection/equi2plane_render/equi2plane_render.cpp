/*
 * Puts one class in front of the CPU and Metal back ends: it checks a configuration, creates the
 * back end that matches its type and forwards calls to it. An `Open` has to succeed before
 * `UpdateParam` and `RenderWindow`, which return `kUninited` until then. Opening and the forwarded
 * calls run through `RenderGuarded`, under the name of the public method.
 */
#include "render_projection/equi2plane_render/equi2plane_render.h"

#include "hpc/common/metal_feature.h"
#include "llog/llog_message.h"
#include "render_projection/equi2plane_render/equi2plane_render_cpu.h"
#include "render_projection/equi2plane_render/equi2plane_render_metal.h"
#include "render_projection/render_guard.h"
#include "render_projection/render_limits.h"

namespace vxc {

namespace {

// Uses the failed condition both as log text and as error message, so the two can be matched.
aError EquiFacadeRefuse(const char* function, errCode code, const char* check) {
  LLOGE << "vxc: " << function << ": " << check;
  return aError(code, check, "vxc");
}

}  // namespace

TkEqui2PlaneRender::TkEqui2PlaneRender() = default;
TkEqui2PlaneRender::~TkEqui2PlaneRender() = default;

// `Open` does not ask this itself, so a caller who wants to know about Metal beforehand has to.
bool TkEqui2PlaneRender::IsComputeTypeSupport(eComputeType type) {
  if (type == CPU) return true;
  if (type == METAL) return metal_feature::MetalSupport();
  return false;
}

aError TkEqui2PlaneRender::Open(const RenderConfig& config) {
  return RenderGuarded("Open", [&] { return OpenChecked(config); });
}

aError TkEqui2PlaneRender::OpenChecked(const RenderConfig& config) {
  // Comes before `config_` and `impl_` are touched, so a second `Open` is refused without
  // disturbing the back end in use.
  if (initialized_) return EquiFacadeRefuse("Open", static_cast<errCode>(-12), "initialized_");
  if (config.equi2plane_config == nullptr)
    return EquiFacadeRefuse("Open", kInvalidParam, "config.equi2plane_config == nullptr");
  config_ = config;
  const eComputeType type = config.type;
  const int width = config.equi2plane_config->src_width, height = config.equi2plane_config->src_height;
  // Missing device information counts as a default-made one.
  const RenderGPUDeviceInfo device = config.device_info ? *config.device_info : RenderGPUDeviceInfo{};
  {
    // Logged ahead of the size and device checks, so the values of a refused configuration are on
    // record before its error.
    crv::LLogMessage line(crv::LLogBaseName(__FILE__), __func__, __LINE__, crv::kInfo);
    line << "t=" << GetComputeTypeStr(type) << " w=" << width << " h=" << height << " d=";
    if (device.device_id) {
      line << device.device_id;
    } else {
      line << "null";
    }
  }
  if (width < 1) return EquiFacadeRefuse("Open", kInvalidParam, "src_width < 1");
  if (height < 1) return EquiFacadeRefuse("Open", kInvalidParam, "src_height < 1");
  if (!RenderSizeFits(width, height))
    return EquiFacadeRefuse("Open", kInvalidParam, "src_width x src_height exceeds 16384 x 8192 pixels");
  if (type == CPU && device.device_id != nullptr)
    return EquiFacadeRefuse("Open", kInvalidParam, "type == eComputeType::CPU && device_id != nullptr");
  if (type == METAL) {
    impl_ = std::make_unique<TkEqui2PlaneRenderMetal>();
  } else if (type == CPU) {
    impl_ = std::make_unique<TkEqui2PlaneRenderCpu>();
  } else {
    return aError(kUnsupport, "", "vxc");
  }
  if (!impl_) return EquiFacadeRefuse("Open", kException, "nullptr == impl_");
  // `initialized_` is set only after this succeeds. After a failure `Open` may be called again,
  // and a new back end then replaces this one.
  const aError err = impl_->Init(width, height, device);
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  initialized_ = true;
  return aError(kOk, "", "vxc");
}

// Wraps the separate values in a `RenderConfig`, so both forms pass the same checks. The
// configuration holds its own copy of the device structure.
aError TkEqui2PlaneRender::Open(eComputeType type, int width, int height, RenderGPUDeviceInfo device) {
  RenderConfig config;
  config.type = type;
  config.device_info = std::make_shared<RenderGPUDeviceInfo>(device);
  config.equi2plane_config = std::make_shared<Equi2planeConfig>();
  config.equi2plane_config->src_width = width;
  config.equi2plane_config->src_height = height;
  return Open(config);
}

aError TkEqui2PlaneRender::UpdateParam(const TkRenderProjectParam& param) {
  // `impl_` is null until `Open` has created a back end, so this test has to precede the call
  // through it.
  if (!initialized_) return EquiFacadeRefuse("UpdateParam", kUninited, "!initialized_");
  return RenderGuarded("UpdateParam", [&] { return impl_->UpdateParam(param); });
}

aError TkEqui2PlaneRender::RenderWindow(const std::vector<TkAlgoBuffer>& inFrames, TkAlgoBuffer* outFrame) {
  if (!initialized_) return EquiFacadeRefuse("RenderWindow", kUninited, "!initialized_");
  return RenderGuarded("RenderWindow", [&] { return impl_->RenderWindow(inFrames, outFrame); });
}

}  // namespace vxc
