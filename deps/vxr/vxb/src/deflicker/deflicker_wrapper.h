#pragma once

// The ready-to-use deflicker: the deflicker facade driven by an optical-flow
// model. Open it once with a compute type and the parameters (whose
// model_path names the flow model), set the pixel format and the panorama
// mode, then pass one frame per Deflick call and end a stream with empty
// images until the result is -21.

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "Utils/enums.h"
#include "special_effects/deflicker/deflicker.h"

namespace vxa {
namespace flow {
class FlowEstimator;
}
}  // namespace vxa

namespace vxb {

class CAMFX_API DeflickerWrapper {
 public:
  DeflickerWrapper() = default;
  ~DeflickerWrapper();
  DeflickerWrapper(const DeflickerWrapper&) = delete;
  DeflickerWrapper& operator=(const DeflickerWrapper&) = delete;

  static bool IsComputeTypeSupport(vxc::eComputeType type);

  vxc::aError Open(vxc::eComputeType compute_type, const vxc::DeflickerParams& params);
  void SetPixelFormat(vxc::ePixelFormat format);
  void SetPanoMode(bool pano);
  // -11 "!deflicker_" before Open has created a facade.
  vxc::aError Deflick(const cv::Mat& src, cv::Mat& dst);
  void ResetProgress();

 private:
  vxc::Deflicker* deflicker_ = nullptr;
  vxa::flow::FlowEstimator* ai_flow_estimator_ = nullptr;
};

}  // namespace vxb
