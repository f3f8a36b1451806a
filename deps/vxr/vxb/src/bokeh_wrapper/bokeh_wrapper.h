#pragma once

#include <deque>
#include <memory>
#include <opencv2/core.hpp>

#include "Utils/aError.h"
#include "metal/cv_pixel_buffer_pack.h"

namespace vxa {
class Segmentor;
class DepthEstimator;
namespace bokeh {
class BokehContext;
struct BlurConfig;
}  // namespace bokeh
}  // namespace vxa

namespace vxc {
class BokehBlurMetal;
}

namespace vxb {
namespace bokeh_blur {

// Background blur of camera frames behind the person. The segmentation of a
// small working copy runs on the CPU while the GPU blurs the previous camera
// frame with the map computed one call earlier: every output is the previous
// frame, blurred, and the first frame after InitBlur is passed through
// unblurred. The same pipeline serves the GPU background replacement.
//
// Order: construct, Open, InitBlur (again whenever the frame size, the spot
// switch or the mode changes), then one run per frame, all from one thread.
// The run operations return 0, or kPassThroughFailed when the destination was
// not written and the caller has to fill it itself.
class BokehWrapper {
 public:
  static constexpr int kPassThroughFailed = 430;

  BokehWrapper();
  ~BokehWrapper();
  BokehWrapper(const BokehWrapper&) = delete;
  BokehWrapper& operator=(const BokehWrapper&) = delete;

  // Makes a new GPU blur for NV12 frames of width x height and restarts the
  // pipeline, whatever the arguments were before.
  vxc::aError InitBlur(int width, int height, bool spot, int mode);
  // The portrait bokeh context's Open result (0 or 106).
  int Open(vxa::bokeh::BlurConfig& config, std::shared_ptr<vxa::Segmentor> segmentor,
           std::shared_ptr<vxa::DepthEstimator> depth_estimator);
  // frame: the working copy (8-bit BGR) of the camera frame in `src` (NV12);
  // dst: a 32-bit BGRA buffer of the source's size. An empty frame drains
  // the queued frame, if any.
  int RunBLur(cv::Mat frame, vxc::CVPixelBufferRef src, vxc::CVPixelBufferRef dst, int level);
  int RunBackGroundCap(cv::Mat frame, vxc::CVPixelBufferRef src, vxc::CVPixelBufferRef dst);
  // Matrix forms, on I420 frames, in place; `output` gets the previous frame.
  int RunBlur(cv::Mat& frame, cv::Mat& output, int level);
  int RunBackGroundCap(cv::Mat& frame, cv::Mat& output);
  vxc::aError UpdateBackGround(cv::Mat& background);

  std::deque<vxc::CVPixelBufferRef> source_buffers_;  // one retain each
  std::deque<cv::Mat> frames_;
  std::deque<cv::Mat> maps_;
  std::shared_ptr<vxc::BokehBlurMetal> blur_;
  std::shared_ptr<vxa::bokeh::BokehContext> context_;
  bool use_gpu_ = true;
  cv::Mat background_;

 private:
  enum class GpuPass { kBlur, kBackGroundCap };

  int RunPixelBuffers(const char* operation, GpuPass pass, const cv::Mat& frame, vxc::CVPixelBufferRef src,
                      vxc::CVPixelBufferRef dst, int level);
  int RunMatrices(GpuPass pass, cv::Mat& frame, cv::Mat& output, int level);
  vxc::aError RenderQueued(GpuPass pass, vxc::CVPixelBufferRef dst, int level);
  void PopQueuedBuffer();
  void ClearQueues();

  // The frame size of the last successful InitBlur; 0 before.
  int init_width_ = 0;
  int init_height_ = 0;
};

}  // namespace bokeh_blur
}  // namespace vxb
