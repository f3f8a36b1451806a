#pragma once

#include <opencv2/core.hpp>

#include "application/bokeh/blur_config.h"

namespace vxa {
namespace bokeh {

// Pixel kernels of the portrait bokeh. Each takes a float frame, a
// circle-of-confusion (CoC) map of the frame's (luma) size, 0 meaning sharp,
// and a level, the blur radius in pixels; a pixel whose CoC is below 1e-7 is
// copied, every other pixel becomes a weighted mean of the neighbours whose
// disc reaches it. Rows are spread over the task scheduler; each call returns
// when the whole image is written.
//
// Every kernel checks its inputs first: an empty or mistyped image, sizes
// that do not match, an I420 shape that is not 3H/2 by W with W and H even,
// or a level below 1 is refused with kBokehInvalidInput and the output is
// left alone. 0 on success.
class BlurTools {
 public:
  // Two-stage gather blur of a BGR frame. frame: 32-bit float, 3 channels;
  // luminance and coc: 32-bit float, 1 channel, frame size; out: 8-bit,
  // 3 channels, frame size, allocated by the caller.
  static int BlurProcessOpt2BGR(const cv::Mat& frame, const cv::Mat& luminance, const cv::Mat& coc, const int& level,
                                const SpotTypes& spot_type, cv::Mat& out);
  // The same for a planar I420 frame held as 32-bit float, one channel, 3H/2
  // rows by W; brightness has the frame's shape, coc is H by W and out is
  // 8-bit of the frame's shape. Luma gathers from luma, U from U and V from V.
  static int BlurProcessOpt2YUV420(const cv::Mat& frame, const cv::Mat& brightness, const cv::Mat& coc,
                                   const int& level, const SpotTypes& spot_type, cv::Mat& out);
  // Horizontal box along the pixel's own row over the taps within the level
  // whose CoC exceeds one half. A blurred pixel without such a tap keeps its
  // own value.
  static int BlurProcessDirectBGR(const cv::Mat& frame, const cv::Mat& coc, const int& level, cv::Mat& out);
  // Single-pass blur with float output: out (32-bit float, 3 channels, frame
  // size, zero-filled by the caller) receives the weighted mean, weights
  // favouring sharp and bright neighbours; a pixel is copied only when its
  // CoC is exactly 0, or when no neighbour reaches it.
  static int BlurProcessParallel(const cv::Mat& frame, const cv::Mat& luminance, const cv::Mat& coc, const int& level,
                                 cv::Mat& out);
};

}  // namespace bokeh
}  // namespace vxa
