#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "application/bokeh/blur_config.h"

namespace vxa {
namespace bokeh {

// The rendered frame of a CPU render.
struct BokehResult {
  cv::Mat image;
};

// Renderer of the portrait bokeh. From a frame, its person mask (float,
// 0 background to 1 person, any size) and in blur mode 3 a depth map, it
// computes a circle-of-confusion (CoC) map, float, 0 = sharp, and on request
// renders the depth-of-field frame on the CPU. Frames are 8-bit BGR for image
// format 0 and planar I420 (one 8-bit channel, 3H/2 rows, W and H even) for
// image format 1.
//
// Two ways to drive it: the three-image BokehProcess computes the map and
// keeps the frame, SendToBlur hands both out; or the four-argument
// BokehProcess renders and GetResult hands out the frame. Every map is made
// into a new matrix, so a map handed out stays unchanged while later frames
// are processed. Not for use from two threads at once.
//
// Inputs are checked before use: empty, mistyped or unusable images and a
// level below 1 give kBokehInvalidInput, and no exception of the matrix
// library leaves an operation (kBokehMatrixFailure).
class Bokeh {
 public:
  explicit Bokeh(const BlurConfig& config);

  // CoC only: GetCocDepth in blur mode 3 (the depth map is read only then),
  // GetCocCuda otherwise. 0, or the refusal of an unusable mask or depth map.
  int BokehProcess(const cv::Mat& frame, const cv::Mat& mask, const cv::Mat& depth);
  // CPU render with blur radius `level` (pixels of the image blurred): the
  // mask (in blur mode 3 a ready CoC map) is turned into a CoC map, the frame
  // blurred with the kernels and, in blur mode 0, the person composited back
  // at full size. The third image is not read.
  int BokehProcess(const cv::Mat& frame, const cv::Mat& mask, const cv::Mat& unused, int level);
  // The frame kept by the last computation and its CoC map (shared headers).
  int SendToBlur(cv::Mat& frame, cv::Mat& coc);
  // The rendered frame; kBokehNoResult in blur mode 0 when nothing was
  // rendered yet.
  int GetResult(BokehResult& result);

  int BlurBGR();
  int BlurYUV420();
  // Keeps the connected regions of an 8-bit 0/1 mask that are large enough:
  // at least 3 % of the mask and a third of the second-largest region's
  // area (the whole of it in blur mode 3).
  void Filter(cv::Mat& mask);
  // The soft mask restricted to the kept person regions.
  int GetCocCuda(const cv::Mat& frame, const cv::Mat& mask);
  // The inverted, smoothed mask at the working size; refused before the
  // first render has fixed the working size.
  int GetCocCpu(const cv::Mat& frame, const cv::Mat& mask);
  // CoC growing along a sigmoid with a pixel's depth difference from the
  // person, relative to its distance from the focus depth fixed at the first
  // call.
  int GetCocDepth(const cv::Mat& frame, const cv::Mat& mask, const cv::Mat& depth);
  // CoC proportional to the depth difference from the person over a
  // background depth map rebuilt (inpainted) on every third call.
  int GetCocKeyDepth(const cv::Mat& frame, const cv::Mat& mask, const cv::Mat& depth);
  // Averages a map with the six before it (values above 1e-5 only) once
  // seven came before; earlier maps pass through. kBokehSmoothRefused for an
  // empty or non-float map or a non-empty output. A map of another size than
  // the history's starts the history over.
  int SmoothCoc(const cv::Mat& coc, cv::Mat& out);
  void ConvertToSrcBGR(const cv::Mat& frame);
  void ConvertToSrcYUV420(const cv::Mat& frame);

  // Working state, in the order it is declared; read by the tests.
  int level_ = 0;
  cv::Size work_size_{0, 0};
  float focus_depth_ = -1.0f;
  int frame_count_ = 0;
  BlurConfig config_;
  float depth_norm_ = 5.2f;
  float coc_range_ = 0.75f;
  float focus_gain_ = 1.4f;
  cv::Mat key_mask_;
  cv::Mat key_depth_;
  cv::Mat key_person_depth_;
  cv::Mat key_background_depth_;
  cv::Mat key_background_;
  cv::Mat image_;
  cv::Mat coc_;
  cv::Mat result_;
  cv::Mat guide_;
  cv::Mat mask_;
  std::vector<cv::Mat> coc_history_;
  int image_format_;

 private:
  int GetCocDepthChecked(const cv::Mat& frame, const cv::Mat& mask, const cv::Mat& depth);
  int GetCocKeyDepthChecked(const cv::Mat& frame, const cv::Mat& mask, const cv::Mat& depth);
  int RenderChecked(const cv::Mat& frame, const cv::Mat& mask, int level);
};

}  // namespace bokeh
}  // namespace vxa
