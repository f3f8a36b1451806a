#pragma once

// The CPU back end of auto exposure: the whole per-frame pipeline on images.

#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <vector>

#include "auto_exposure_base.h"

namespace vxc {

class AutoExposureCpu : public AutoExposureBase {
 public:
  explicit AutoExposureCpu(ae::AeConfig config);
  ~AutoExposureCpu() override;

  aError Init() override;
  // One frame in pixel_format_: linearised, white-balanced, exposed through
  // the frame's curves and re-encoded into out.
  aError Process(const cv::Mat& in, cv::Mat& out, ae::AeParams& params) override;
  using AutoExposureBase::Process;
  // Renders the window's EV map into params.ev_map_.
  aError RenderEvmap(ae::AeParams& params, const CrvImg_BeISP_StaticData_t& s,
                     const CrvImg_BeISP_DynamicData_t& d) override;

  aError LockAe(uint8_t lock);
  aError DebugFaceROI(const cv::Mat& image, std::vector<ae::FaceParam>& faces);
};

// A header of type TYPE over src's pixel data (src must outlive it); empty
// when the element sizes do not divide each other or the row does not split
// into whole elements.
template <int TYPE>
cv::Mat ReinterpretCVMat(cv::Mat& src);

}  // namespace vxc
