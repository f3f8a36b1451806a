#pragma once

#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"
#include "render_projection/fisheye2plane_render/fisheye_maps.h"
#include "render_projection/render_buffer.h"
#include "render_projection/tk_projection.h"

namespace vxc {

// What the fisheye back ends share: the window projection, the camera's maps
// and the render configuration.
class Fisheye2PlaneRenderBase {
 public:
  virtual ~Fisheye2PlaneRenderBase();
  virtual aError Init(eBitType bit, ePixelFormat format) = 0;
  virtual aError UpdateParam(const TkRenderProjectParam& param, std::shared_ptr<FisheyeMaps> maps);
  virtual aError SetFisheyeMaps(std::shared_ptr<FisheyeMaps> maps);
  virtual aError RenderWindow(const std::vector<TkAlgoBuffer>& inputs, TkAlgoBuffer& output);

  int GetType() const { return 3; }
  // One plane is taken as it is; two (luma, interleaved chroma) or three
  // (Y, U, V) are brought to the luma size and converted. False for other
  // plane counts, leaving `out` alone.
  CAMFX_API static bool ConvertMultiPlaneToBGR(const std::vector<cv::Mat>& planes, cv::Mat& out);
  CAMFX_API static bool ConvertMultiPlaneToYUV420(const std::vector<cv::Mat>& planes, cv::Mat& out);

 protected:
  std::shared_ptr<TkFisheyeEqui2PlaneProjection> projection_;
  std::shared_ptr<FisheyeMaps> fisheye_maps_;
  RenderConfig config_;
};

// One row of lens 1's weights `b` made one minus lens 0's `a` where its bits
// differ (wholly when `fresh`, without reading it). Takes the AVX2 form
// where the processor has it.
void FisheyeAlphaRow(const float* a, float* b, int n, bool fresh);
// The forms by themselves (the AVX2 ones only on a processor that has it).
void FisheyeAlphaRowPlain(const float* a, float* b, int n, bool fresh);
#if defined(__x86_64__)
void FisheyeAlphaRowAvx2(const float* a, float* b, int n, bool fresh);
#endif

}  // namespace vxc
