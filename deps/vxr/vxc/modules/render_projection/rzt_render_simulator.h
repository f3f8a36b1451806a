#pragma once

// Renders a planar window out of the two lens images of a dual-fisheye
// camera with the stitcher's window machinery: panorama-level lens maps,
// weights and gains are pulled through the window's panorama map into
// window-level maps, and each image plane is rendered through them.

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "Utils/aError.h"
#include "render_projection/render_buffer.h"
#include "window_render_simulator/map_maker_render.h"

namespace vxc {

class FusedWindow;
class RZTRenderSimulatorRevisions;

class RZTRenderSimulator {
 public:
  RZTRenderSimulator();
  ~RZTRenderSimulator();

  void SetPano2FisheyeMap(const cv::Mat& map0, const cv::Mat& map1);
  void SetPanoAlpha(const std::vector<cv::Mat>& alphas);
  void SetPanoColorGainMap(const std::vector<cv::Mat>& gainMaps, int mode);
  // `render2panoMap`: window rows by columns of panorama positions,
  // normalised to 0..1 when `normalized`.
  aError CalcRenderMap(const cv::Mat& render2panoMap, bool normalized);
  // Plane i of the frame (its lens images in lens order) into outputs[i],
  // which holds a matrix of the window size and the type to produce.
  aError RenderWindow(const std::vector<std::vector<cv::Mat>>& planes, std::vector<cv::Mat>& outputs);

  std::vector<cv::Mat> pano2fisheye_maps_;
  std::vector<cv::Mat> pano_alphas_;
  std::vector<std::vector<cv::Mat>> pano_color_gain_maps_;
  std::shared_ptr<stitcher::MapMakerRender> map_maker_;
  stitcher::RenderWindowParams window_params_;
  std::vector<cv::Mat> render2fisheye_maps_;
  std::vector<cv::Mat> render_alphas_;
  std::vector<std::vector<cv::Mat>> render_color_gain_maps_;
  cv::Vec2f invalid_map_value_{-1.f, -1.f};
  RenderConfig render_config_;
  int fisheye_layout_ = 0;
  int color_gain_mode_ = 1;

 private:
  friend class RZTRenderSimulatorRevisions;
  aError CalcRenderMapAt(const cv::Mat& render2panoMap, bool normalized, uint64_t revision);
  // Runs handed over for the render map of `known_revision_` (see
  // RZTRenderSimulatorRevisions), passed to the map maker with that map.
  uint64_t known_revision_ = 0;
  int known_cols_ = 0, known_rows_ = 0;
  std::vector<cv::Vec3i> known_runs_;
  // The two lenses' window maps and alphas are written by the map maker
  // straight into the rows of one stacked matrix each (lens 0 on top), the
  // layout the stitch renderer reads, so that no frame stacks them again.
  cv::Mat stacked_maps_;
  cv::Mat stacked_alphas_;
  // The container of the last window maps, kept while they are the ones
  // it was filled from.
  std::shared_ptr<stitcher::MapContainer> container_;
  std::vector<const uchar*> container_key_;
  std::vector<const uchar*> ContainerKey() const;
  // From the second frame drawn with the same window maps on, the window
  // is drawn from per-pixel records of those maps (a view that changes
  // every frame never pays for them).
  std::unique_ptr<FusedWindow> fused_;
  int container_frames_ = 0;
  bool FusedEligible(const std::vector<std::vector<cv::Mat>>& planes) const;
};

}  // namespace vxc
