#include "special_effects/deflicker/deflicker.h"

#include <cmath>
#include <exception>

#include "hpc/common/common_feature.h"
#include "llog/llog.h"
#include "special_effects/deflicker/deflicker_base.h"
#include "special_effects/deflicker/deflicker_cpu.h"
#include "special_effects/deflicker/deflicker_metal.h"

namespace vxc {

Deflicker::~Deflicker() {
  delete impl_;
  impl_ = nullptr;
}

bool Deflicker::IsComputeTypeSupport(eComputeType type) {
  return (type == eComputeType::CPU || type == eComputeType::METAL) &&
         common_feature::IsComputeTypeSupport(type, false);
}

namespace {

// Frames and the flow's luma up to 16384 pixels a side and 16384 x 8192 in
// all, the sizes the device's textures can have.
constexpr int kDeflickerMaxSide = 16384;
constexpr long long kDeflickerMaxPixels = 16384LL * 8192LL;

// The check text of the first parameter the deflicker cannot work with, or
// nullptr. Sizes of zero or less and odd frame sizes are the
// implementations' own checks.
const char* DeflickerParamsRefusal(const DeflickerParams& p) {
  if (p.width > kDeflickerMaxSide || p.height > kDeflickerMaxSide ||
      (p.width > 0 && p.height > 0 && static_cast<long long>(p.width) * p.height > kDeflickerMaxPixels))
    return "width x height exceeds 16384 x 8192 pixels";
  if (p.flow_inference_w > kDeflickerMaxSide || p.flow_inference_h > kDeflickerMaxSide ||
      (p.flow_inference_w > 0 && p.flow_inference_h > 0 &&
       static_cast<long long>(p.flow_inference_w) * p.flow_inference_h > kDeflickerMaxPixels))
    return "flow_inference_w x flow_inference_h exceeds 16384 x 8192 pixels";
  // The value bounds (minv, maxv) are the flow model's, which the deflicker
  // does not read.
  const float values[] = {p.motion_min, p.motion_max, p.motion_norm, p.flow_scale};
  for (const float v : values) {
    if (!std::isfinite(v)) return "a motion or flow parameter is not finite";
  }
  return nullptr;
}

}  // namespace

aError Deflicker::Open(eComputeType type, const DeflickerParams& params) {
  if (impl_ != nullptr) return DeflickerCheckFailed("Open", "impl_ != nullptr", static_cast<errCode>(-12));
  // Refused before anything is made, so the facade stays closed and can be
  // opened again with workable parameters.
  if (const char* check = DeflickerParamsRefusal(params)) return DeflickerCheckFailed("Open", check, kInvalidParam);
  if (type != eComputeType::CPU && type != eComputeType::METAL) {
    LLOGE << "impl_ is nullptr!";
    return aError(kUninited, "", "vxc");
  }
  aError err;
  try {
    if (type == eComputeType::CPU) {
      impl_ = new DeflickerCpu(params);
    } else {
      impl_ = new DeflickerMetal(params);
    }
    err = impl_->Init();
  } catch (const std::exception& e) {
    // Nothing the image library or an allocation throws leaves Open.
    LLOGE << "vxc: Open: " << e.what();
    err = aError(kException, e.what(), "vxc");
  }
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  compute_type_ = type;
  return aError(kOk, "", "vxc");
}

void Deflicker::SetPixelFormat(ePixelFormat format) {
  if (impl_) impl_->pixel_format_ = format;
}

void Deflicker::SetPanoMode(bool pano) {
  if (impl_) impl_->params_.motion_norm = pano ? 40.0f : 10.0f;
}

void Deflicker::SetAIFlowCallback(const DeflickerFlowFn& fn) {
  if (impl_) impl_->flow_estimator_ = fn;
}

aError Deflicker::Deflick(const cv::Mat& src, cv::Mat& dst) {
  if (!impl_) return DeflickerCheckFailed("Deflick", "!impl_", kUninited);
  try {
    return impl_->Deflick(src, dst);
  } catch (const std::exception& e) {
    // A frame the image library rejects (for example one of another type)
    // becomes an error result; nothing escapes to the caller.
    LLOGE << "vxc: Deflick: " << e.what();
    return aError(kException, e.what(), "vxc");
  }
}

void Deflicker::ResetProgress() {
  if (!impl_) {
    DeflickerCheckFailed("ResetProgress", "!impl_", kUninited);
    return;
  }
  impl_->ResetProgress();
}

}  // namespace vxc
