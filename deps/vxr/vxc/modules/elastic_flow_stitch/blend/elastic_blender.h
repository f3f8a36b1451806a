#pragma once

// The one entry into the panorama stitcher. A thin handle: Open makes the
// stitching core for a compute back end, every other operation checks that a
// core exists and forwards to it. The operations are virtual so that callers
// can stand a recording double in for the stitcher in their own tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "Utils/aError.h"
#include "Utils/enums.h"

namespace vxc {
namespace elasticflow {

// Capture pattern: how many frames at which gimbal positions.
enum InputMode : int32_t {
  INPUT_MODE_5 = 5,
  INPUT_MODE_7 = 7,
  INPUT_MODE_9 = 9,
  INPUT_MODE_18 = 18,
  INPUT_MODE_1007 = 1007,
  INPUT_MODE_1009 = 1009,
  INPUT_MODE_1018 = 1018,
  INPUT_MODE_1025 = 1025,
  INPUT_MODE_1026 = 1026,
  INPUT_MODE_1109 = 1109,
  INPUT_MODE_1125 = 1125,
  // The camera's horizontal sweep of seven gimbal positions.
  INPUT_MODE_1207 = 1207,
};

// Projection of the panorama plane.
enum TransformType : int32_t {
  TRANSFORM_SPHERE = 0,
  TRANSFORM_PERSPECTIVE = 1,
  TRANSFORM_CYLINDER = 2,
  TRANSFORM_PANINI = 3,
  TRANSFORM_OMNI = 4,
};

class ElasticBlenderBase;

class ElasticBlender {
 public:
  ElasticBlender();
  virtual ~ElasticBlender();
  ElasticBlender(const ElasticBlender&) = delete;
  ElasticBlender& operator=(const ElasticBlender&) = delete;

  // Compute type CPU or METAL makes a new core that replaces an earlier one;
  // the core clamps the map scale to 0.1 .. 50. A NaN map scale is refused
  // (-10) and leaves an earlier core in place.
  virtual vxc::aError Open(int width, int height, InputMode mode, float map_scale, vxc::eComputeType type);
  virtual vxc::aError SetPixelFormat(vxc::ePixelFormat format);
  // Tilt of the sweep in degrees; set it before SetTVKFov.
  virtual vxc::aError SetPitchOffset(float degrees);
  virtual vxc::aError SetTVKFov(float fov, bool fixed);
  virtual void SetTransformType(TransformType type);
  virtual vxc::aError SetProgressCallBack(std::function<void(float)> callback);
  virtual vxc::aError Init();
  // Capture index of the frame to feed at position `slot`; -1 outside the
  // feed order.
  virtual int GetBlendId(int slot);
  virtual vxc::aError Feed(const cv::Mat& frame);
  virtual vxc::aError Blend(cv::Mat& panorama, bool is_preview);
  // The panorama's per-pixel pan and tilt in degrees (CV_32FC1), shared with
  // the core.
  virtual void GetPanoAngleMap(cv::Mat& pan, cv::Mat& tilt);
  // One panorama point per frame pixel, in order; empty without a core or
  // without usable maps.
  virtual std::vector<cv::Point> ImgPoints2PanoPoints(const std::vector<cv::Point>& points, float pan, float tilt,
                                                      float roll, float fov, const cv::Mat& pan_map,
                                                      const cv::Mat& tilt_map);

  // Whether this build holds the CPU stitching core that Open(..., CPU)
  // makes.
  static bool HasCpuCore();

 protected:
  std::shared_ptr<ElasticBlenderBase> impl_;
};

}  // namespace elasticflow
}  // namespace vxc
