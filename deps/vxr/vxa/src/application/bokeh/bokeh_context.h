#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "application/bokeh/blur_config.h"

namespace vxa {

class Segmentor;
class DepthEstimator;

namespace bokeh {

class Bokeh;

// The processed frame of BokehContextProcess.
struct BokehContextResult {
  cv::Mat image;
};

// The built-in self-test picture (PNG, 256 x 144, head and shoulders) and its
// reference person matte (PNG, 8-bit grey).
extern const std::vector<unsigned char> img_data;
extern const std::vector<unsigned char> mask_data;

// Portrait bokeh of camera frames: segments each frame (beside depth
// estimation in blur mode 3) and hands the person matte and depth map to the
// renderer, which computes the frame's circle-of-confusion map for a GPU blur
// or background replacement. Also renders blurred frames and replaces
// backgrounds on the CPU.
//
// Order: construct, Open, then per frame BokehContextProcess and SendToBlur,
// or BlurImage / BackGroundCap with a frame and map handed out earlier. One
// thread at a time per context. Integer results are 0 on success; images that
// cannot be used give kBokehInvalidInput (3), an unopened context
// kBokehNotOpen (106).
class BokehContext {
 public:
  explicit BokehContext(BlurConfig& config);
  ~BokehContext();

  BokehContext(const BokehContext&) = delete;
  BokehContext& operator=(const BokehContext&) = delete;

  // Binds the models and makes a new renderer. 106 when the segmentor is
  // missing or not open, when a given depth estimator is not open, or in blur
  // mode 3 without any depth estimator.
  int Open(std::shared_ptr<Segmentor> segmentor, std::shared_ptr<DepthEstimator> depth_estimator);
  // Segments the frame (1 or 3 channels) and computes its CoC map; a level
  // below 1 passes the frame through without segmenting. A failed
  // segmentation or depth estimation keeps the previous frame's matte or depth
  // map.
  int BokehContextProcess(const cv::Mat& frame, int level, BokehContextResult& result);
  // The frame of the last computation and its CoC map (shared headers).
  int SendToBlur(cv::Mat& frame, cv::Mat& coc);
  // CPU render: the frame is replaced by its blurred form, the person from
  // the matte kept sharp.
  int BlurImage(cv::Mat& frame, const cv::Mat& matte, int& level);
  int BokehProcess(int unused);
  int Segment();
  int DepthEstimate();
  // Agreement (0 to 1) of the segmentor's matte of the built-in picture with
  // its reference matte, over their boundary bands.
  float SegValidation();
  // CPU background replacement: where the map (1 person, 0 background) is
  // low, the frame takes the background, which must have the frame's size
  // and layout.
  int BackGroundCap(cv::Mat& frame, const cv::Mat& background, const cv::Mat& map);
  // The compositing of BackGroundCap for BGR and I420 frames; they write
  // nothing when the images do not fit together.
  void CapBGR(cv::Mat& frame, const cv::Mat& background, const cv::Mat& map);
  void CapYUV420(cv::Mat& frame, const cv::Mat& background, const cv::Mat& map);

 private:
  struct Tasks;

  BlurConfig config_;
  std::shared_ptr<Segmentor> segmentor_;
  std::shared_ptr<Bokeh> bokeh_;
  std::shared_ptr<DepthEstimator> depth_estimator_;
  cv::Mat image_;
  cv::Mat mask_;
  cv::Mat depth_;
  std::unique_ptr<Tasks> task_group_;
};

}  // namespace bokeh
}  // namespace vxa
