#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "render_projection/fisheye2plane_render/fisheye_render_base.h"
#include "render_projection/rzt_render_simulator.h"

namespace vxc {

// Renders the window through the render simulator, the whole sequence on
// every frame: the record's panorama maps and weights are handed to it with
// the window's UV map (made again whenever the window's parameters change),
// and the simulator, whose map maker keeps the window maps while everything
// they are made of holds the same values, draws the lens images.
class Fisheye2PlaneRenderCpu : public Fisheye2PlaneRenderBase {
 public:
  aError Init(eBitType bit, ePixelFormat format) override;
  aError RenderWindow(const std::vector<TkAlgoBuffer>& inputs, TkAlgoBuffer& output) override;

  // Four buffers as two planes of the two lenses, plane-major.
  static bool SplitFrameToYUVPlanes(const std::vector<TkAlgoBuffer>& inputs, std::vector<std::vector<cv::Mat>>& planes);

 private:
  std::shared_ptr<RZTRenderSimulator> simulator_;
  // Buffers used again from frame to frame: lens 1's weights and the
  // window drawn for two buffers.
  cv::Mat alpha1_;
  cv::Mat rendered_;
  // The colour gains a 16-bit lens takes: each two-channel entry as one
  // offset a sample.
  std::vector<cv::Mat> gains16_;
  // The window's UV map, a function of the projection's parameters alone
  // (the projection keeps the size it was made with): made again whenever
  // they differ, in any bit, from those it was made from.
  cv::Mat uv_;
  bool uv_valid_ = false;
  TkRenderProjectParam uv_param_;
  // Counts the UV maps made, so that the map maker knows an unchanged map
  // by its number instead of comparing its values.
  uint64_t uv_revision_ = 0;
  // The runs of lens 1's weights that the window maps of UV map
  // `alpha_runs_revision_` read at weights of `alpha_runs_size_`; only
  // those are made from lens 0's (none other is ever read).
  std::vector<cv::Vec3i> alpha_runs_;
  bool alpha_runs_whole_ = true;
  uint64_t alpha_runs_revision_ = 0;
  cv::Size alpha_runs_size_;
};

}  // namespace vxc
