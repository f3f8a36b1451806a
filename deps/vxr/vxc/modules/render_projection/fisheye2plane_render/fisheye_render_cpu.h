#pragma once

#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "render_projection/fisheye2plane_render/fisheye_render_base.h"
#include "render_projection/rzt_render_simulator.h"

namespace vxc {

// Renders the window through the render simulator: the camera's panorama
// maps are pulled through the window's UV map once per view (a new window,
// new parameters or another set of maps), and every frame of that view is
// drawn through the window maps so made.
class Fisheye2PlaneRenderCpu : public Fisheye2PlaneRenderBase {
 public:
  aError Init(eBitType bit, ePixelFormat format) override;
  aError RenderWindow(const std::vector<TkAlgoBuffer>& inputs, TkAlgoBuffer& output) override;

  // Four buffers as two planes of the two lenses, plane-major.
  static bool SplitFrameToYUVPlanes(const std::vector<TkAlgoBuffer>& inputs, std::vector<std::vector<cv::Mat>>& planes);

 private:
  // What the window maps were made from: the window parameters and the
  // maps record with the headers of its matrices (a record whose matrices
  // were replaced, or resized, is another calibration). The headers keep
  // the data they name alive, so no new matrix can take their place.
  struct ViewKey {
    bool valid = false;
    TkRenderProjectParam param;
    std::shared_ptr<FisheyeMaps> maps;
    std::vector<cv::Mat> headers;
  };
  static std::vector<cv::Mat> MapHeaders(const FisheyeMaps& maps);
  static bool SameHeaders(const std::vector<cv::Mat>& a, const std::vector<cv::Mat>& b);
  aError PrepareView(const FisheyeMaps& maps, const TkRenderProjectParam& param);

  std::shared_ptr<RZTRenderSimulator> simulator_;
  // Maps record whose matrices passed the refusals (their values are not
  // looked at again while the record and its headers stay).
  ViewKey checked_maps_;
  // The maps record loaded into the simulator, and the view whose window
  // maps it holds (valid only with that record).
  ViewKey loaded_;
  ViewKey view_;
  cv::Mat uv_;
  cv::Mat rendered_;
};

}  // namespace vxc
