#pragma once

// Removes lighting flicker from a video: each frame is merged with its
// neighbours after they have been warped onto it with an optical flow that
// the caller supplies. Frames go in one per call and come out in order after
// a delay that depends on the frame rate.

#include <functional>
#include <string>

#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "Utils/enums.h"

namespace vxc {

struct CAMFX_API DeflickerParams {
  bool enable_motion = true;  // motion-weighted merge instead of variance-weighted
  float motion_min = 0.2f;    // flow magnitude (|x| + |y|) up to which a pixel is still
  float motion_max = 1.0f;    // flow magnitude from which a pixel is moving
  float motion_norm = 10.0f;  // divisor of the frame's strong-motion level
  float flow_scale = 1.0f;    // factor on every flow vector before the motion map
  std::string model_path;     // optical-flow model file, read by the wrapper
  int width = 0;
  int height = 0;
  int flow_inference_w = 960;  // reduced luma on which flow is estimated
  int flow_inference_h = 544;
  float minv = 0.0f;
  float maxv = 1.0f;
  int hz = 50;   // mains frequency; only logged
  int fps = 30;  // chooses the processing mode
  int Deflicker_mode = 2;  // 4 widens the half window of the wide modes to 4
};

// (current frame, neighbour frame, flow out: CV_32FC2 from current to
// neighbour, in pixels of its own grid).
using DeflickerFlowFn = std::function<aError(const cv::Mat&, const cv::Mat&, cv::Mat&)>;

class DeflickerBase;

class CAMFX_API Deflicker {
 public:
  Deflicker() = default;
  ~Deflicker();
  Deflicker(const Deflicker&) = delete;
  Deflicker& operator=(const Deflicker&) = delete;

  static bool IsComputeTypeSupport(eComputeType type);

  // CPU (1) or Metal (3); a second Open returns -12.
  aError Open(eComputeType type, const DeflickerParams& params);
  void SetPixelFormat(ePixelFormat format);
  void SetPanoMode(bool pano);
  void SetAIFlowCallback(const DeflickerFlowFn& fn);
  // One frame in (or an empty image to drain): 0 with an earlier frame in
  // dst, -20 while the history fills, -21 once every frame was delivered.
  aError Deflick(const cv::Mat& src, cv::Mat& dst);
  void ResetProgress();

 private:
  eComputeType compute_type_ = eComputeType(1);
  DeflickerBase* impl_ = nullptr;
};

}  // namespace vxc
