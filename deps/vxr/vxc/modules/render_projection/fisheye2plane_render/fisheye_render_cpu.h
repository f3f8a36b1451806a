#pragma once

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
  // The refusals look at a record's values once per set of matrices in it
  // (a record is read only once handed over): the maps record and the
  // headers of its matrices, which keep the data they name alive.
  struct CheckedMaps {
    bool valid = false;
    std::shared_ptr<FisheyeMaps> maps;
    std::vector<cv::Mat> headers;
  };
  static std::vector<cv::Mat> MapHeaders(const FisheyeMaps& maps);
  static bool SameHeaders(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b);

  std::shared_ptr<RZTRenderSimulator> simulator_;
  CheckedMaps checked_maps_;
  // Buffers used again from frame to frame: lens 1's weights and the
  // window drawn for two buffers.
  cv::Mat alpha1_;
  cv::Mat rendered_;
  // The window's UV map, a function of the projection's parameters alone
  // (the projection keeps the size it was made with): made again whenever
  // they differ, in any bit, from those it was made from.
  cv::Mat uv_;
  bool uv_valid_ = false;
  TkRenderProjectParam uv_param_;
};

}  // namespace vxc
