#pragma once

// The panorama blender as the forbidden-area editor uses it: it stitches
// the frames of a gimbal sweep and maps frame pixels onto the panorama.
// The stitcher itself is built elsewhere and installs its factory here;
// until one is installed CreateElasticBlender answers null and the editor
// reports that stitching is not available.

#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "Utils/aError.h"
#include "Utils/enums.h"

namespace vxc {
namespace elasticflow {

enum InputMode : int32_t {};
enum TransformType : int32_t {};

class ElasticBlender {
 public:
  virtual ~ElasticBlender() = default;

  virtual vxc::aError Open(int width, int height, InputMode mode, float value, vxc::eComputeType type) = 0;
  virtual vxc::aError SetPixelFormat(vxc::ePixelFormat format) = 0;
  virtual vxc::aError SetPitchOffset(float degrees) = 0;
  virtual vxc::aError SetTVKFov(float fov, bool fixed) = 0;
  virtual void SetTransformType(TransformType type) = 0;
  virtual vxc::aError SetProgressCallBack(std::function<void(float)> callback) = 0;
  virtual vxc::aError Init() = 0;
  // Index of the frame fed in blend slot `slot`.
  virtual int GetBlendId(int slot) = 0;
  virtual vxc::aError Feed(const cv::Mat& frame) = 0;
  virtual vxc::aError Blend(cv::Mat& panorama, bool option) = 0;
  // The stitched panorama's per-pixel yaw and pitch in degrees (CV_32FC1),
  // shared with the blender.
  virtual void GetPanoAngleMap(cv::Mat& yaw, cv::Mat& pitch) = 0;
  // One panorama point per frame pixel, in order; empty without usable maps.
  virtual std::vector<cv::Point> ImgPoints2PanoPoints(const std::vector<cv::Point>& points, float yaw, float pitch,
                                                      float roll, float fov, const cv::Mat& yaw_map,
                                                      const cv::Mat& pitch_map) = 0;
};

using ElasticBlenderFactory = std::function<std::shared_ptr<ElasticBlender>()>;

// Installs (or, with an empty function, removes) the stitcher's factory.
void SetElasticBlenderFactory(ElasticBlenderFactory factory);
// A new, unopened blender; null while no stitcher is installed.
std::shared_ptr<ElasticBlender> CreateElasticBlender();
bool ElasticBlenderAvailable();

}  // namespace elasticflow
}  // namespace vxc
