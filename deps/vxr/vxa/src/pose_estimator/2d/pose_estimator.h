#pragma once

#include <opencv2/core/types.hpp>
#include <vector>

#include "pose_estimator/2d/pose_estimate_util.h"

namespace cv {
class Mat;
}

namespace vxa {

// Status of a context whose engine has no pose back end.
constexpr int kPoseNoEngineStatus = 140;
// Status of a context whose model file is not the registry's for its id.
constexpr int kPoseModelCheckStatus = 500;

// One person's keypoints from a frame and the person's box. One caller at a
// time per object.
class PoseEstimator {
 public:
  virtual ~PoseEstimator() = default;
  virtual int IsOpen() const = 0;
  // Appends one keypoint per heatmap of the network; nothing on failure.
  virtual int PoseEstimate(const cv::Mat& frame, const cv::Rect_<double>& box,
                           std::vector<PoseEstimationResult>& results) = 0;
};

}  // namespace vxa
