/*
 * Forwards auto exposure calls to one back end, chosen in Open and held in impl_. Open must
 * succeed first: initialized_ guards both frame calls and ResetProgress, while the setters only
 * need impl_ to exist. The two static functions go straight to AutoExposureBase and work without
 * an open object.
 */
#include "auto_exposure.h"

#include "auto_exposure_base.h"
#include "auto_exposure_cpu.h"
#include "auto_exposure_metal.h"
#include "hpc/common/common_feature.h"
#include "llog/llog.h"

namespace vxc {

namespace {

aError NotOpen(const char* function) {
  LLOGE << "vxc: " << function << ": !initialized_";
  return aError(kUninited, "!initialized_", "vxc");
}

}  // namespace

AutoExposure::AutoExposure() = default;

// Defined here because the header only forward-declares AutoExposureBase, and unique_ptr needs the
// complete type to delete it.
AutoExposure::~AutoExposure() { impl_.reset(); }

bool AutoExposure::IsComputeTypeSupport(eComputeType type) { return common_feature::IsComputeTypeSupport(type, true); }

aError AutoExposure::Open(const ae::AeConfig& config, eComputeType type) {
  // An unsupported type is turned away before anything changes, so a back end opened earlier stays
  // usable.
  if (type != CPU && type != METAL) return aError(kUnsupport, "", "vxc");
  // The implementation is replaced: until its own Init succeeds the facade
  // must not hand it frames, whatever an earlier Open achieved.
  initialized_ = false;
  if (type == CPU) {
    impl_ = std::make_unique<AutoExposureCpu>(config);
  } else {
    impl_ = std::make_unique<AutoExposureMetal>(config);
  }
  if (impl_ == nullptr) {
    LLOGE << "vxc: Open: nullptr == impl_";
    return aError(kUninited, "nullptr == impl_", "vxc");
  }
  const aError e = impl_->Init();
  // After a failed Init the new back end stays in impl_: setters still reach it, but Process and
  // ResetProgress refuse.
  if (e.code_ != kOk) {
    LLOGE << "vxc: " << e;
    return e;
  }
  initialized_ = true;
  return aError(kOk, "", "vxc");
}

void AutoExposure::SetPixelFormat(ePixelFormat fmt) {
  // The value is stored in the back end, so a later Open that replaces the object drops it and it
  // must be set again.
  if (impl_) impl_->pixel_format_ = fmt;
}

void AutoExposure::SetColorSpace(eYuvEnc enc, eColorRange range) {
  if (impl_) impl_->SetColorSpace(enc, range);
}

void AutoExposure::SetGlobalFaceAe(bool on) {
  if (impl_) impl_->global_face_ae_ = on;
}

void AutoExposure::SetAutoWhiteBalance(bool on) {
  if (impl_) impl_->awb_enable_ = on;
}

void AutoExposure::SetEvMap(bool on) {
  if (impl_) impl_->ev_map_enable_ = on;
}

aError AutoExposure::Process(const cv::Mat& in, cv::Mat& out, ae::AeParams& params) {
  if (!initialized_) return NotOpen("Process");
  return impl_->Process(in, out, params);
}

aError AutoExposure::Process(CVPixelBufferRef in, CVPixelBufferRef out, ae::AeParams& params) {
  if (!initialized_) return NotOpen("Process");
  return impl_->Process(in, out, params);
}

aError AutoExposure::ResetProgress(double time) {
  if (!initialized_) return NotOpen("ResetProgress");
  return impl_->ResetProgress(time);
}

aError AutoExposure::CalcEvMap(const std::vector<uint8_t>&, cv::Mat&) {
  // An object that is not open reports kUninited; an open one reports kUnsupport.
  if (!initialized_) return NotOpen("CalcEvMap");
  LLOGE << "Unsupport now";
  return aError(kUnsupport, "", "vxc");
}

aError AutoExposure::CalcEvMap(const CrvImg_BeISP_StaticData_t& s, const CrvImg_BeISP_DynamicData_t& d,
                               std::vector<cv::Mat>& maps, int kind) {
  return AutoExposureBase::CalcEvMap(s, d, maps, kind);
}

aError AutoExposure::GetDynamicData(const std::vector<uint8_t>& records, uint32_t layout, double time,
                                    CrvImg_BeISP_DynamicData_t& out) {
  return AutoExposureBase::GetDynamicData(records, layout, time, out);
}

}  // namespace vxc
