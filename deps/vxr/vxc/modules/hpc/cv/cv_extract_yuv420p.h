#pragma once

// Planar YUV 4:2:0 frames held in one single-channel 8-bit image of 3H/2
// rows (Y, then U, then V, each plane packed row after row), and views of
// their planes that share the frame's pixels.

#include <opencv2/core.hpp>

#include "Utils/camfx_api.h"

namespace vxc {

// The view of plane `panel` (0 Y, 1 U, 2 V) of `yuv_img`, or an empty image
// (with one error line) when the image is not such a frame. The view does not
// keep the pixels alive.
cv::Mat GetPanelinYUV420p(const cv::Mat& yuv_img, int panel);

// A frame and its three plane views. `yuv` holds a share of the buffer; the
// views must be rebuilt with UpdatePanels whenever `yuv` is reallocated.
struct CAMFX_API YUV420PlanarMat {
  YUV420PlanarMat() = default;
  explicit YUV420PlanarMat(const cv::Mat& yuv_img);

  void UpdatePanels();

  cv::Mat yuv;
  cv::Mat y;
  cv::Mat u;
  cv::Mat v;
};

}  // namespace vxc
