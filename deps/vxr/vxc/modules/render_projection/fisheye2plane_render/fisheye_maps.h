#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

namespace vxc {

// Precomputed maps of a dual-fisheye camera over its panorama, filled once by
// the caller and only read by the renderers.
struct FisheyeMaps {
  cv::Mat pano2fisheye_map0_;  // CV_32FC2: normalised position in lens 0's image
  cv::Mat pano2fisheye_map1_;  // CV_32FC2: the same for lens 1
  cv::Mat alpha_blend_map_;    // CV_32FC1: weight of lens 0, may be empty
  cv::Mat extra_map_;
  std::vector<cv::Mat> color_gain_maps_;  // lens 0 in the top half, lens 1 below
};

}  // namespace vxc
