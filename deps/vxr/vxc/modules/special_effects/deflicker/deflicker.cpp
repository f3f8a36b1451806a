#include "special_effects/deflicker/deflicker.h"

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

aError Deflicker::Open(eComputeType type, const DeflickerParams& params) {
  if (impl_ != nullptr) return DeflickerCheckFailed("Open", "impl_ != nullptr", static_cast<errCode>(-12));
  if (type == eComputeType::CPU) {
    impl_ = new DeflickerCpu(params);
  } else if (type == eComputeType::METAL) {
    impl_ = new DeflickerMetal(params);
  } else {
    LLOGE << "impl_ is nullptr!";
    return aError(kUninited, "", "vxc");
  }
  const aError err = impl_->Init();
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
