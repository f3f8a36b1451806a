/*
 * Draws a window in two stages that share the window-level maps: one call computes them from the
 * panorama-level maps, the other packs them into a container and draws each plane of a frame
 * through it. Lens maps and alphas have to be set before the maps are calculated, and the maps
 * calculated before drawing, or the calls return kUninited; gains are optional. The container, its
 * frame count and the fused records all belong to one set of window maps and are dropped together
 * when that set changes.
 */
#include "render_projection/rzt_render_simulator.h"
#include "render_projection/rzt_render_simulator_revisions.h"

#include <opencv2/core.hpp>

#include <cstdint>

#include "llog/llog_message.h"
#include "render_projection/fused_window.h"
#include "window_render_simulator/map_maker_revisions.h"
#include "window_render_simulator/stitch_render.h"

namespace vxc {

RZTRenderSimulator::RZTRenderSimulator() = default;
RZTRenderSimulator::~RZTRenderSimulator() = default;

// The matrices are kept as headers onto the caller's pixels, not as copies, so the caller must not
// reuse that memory for something else while the maps are in use.
void RZTRenderSimulator::SetPano2FisheyeMap(const cv::Mat& map0, const cv::Mat& map1) {
  pano2fisheye_maps_.resize(2);
  pano2fisheye_maps_[0] = map0;
  pano2fisheye_maps_[1] = map1;
}

void RZTRenderSimulator::SetPanoAlpha(const std::vector<cv::Mat>& alphas) { pano_alphas_ = alphas; }

// Each gain map holds both lenses stacked, lens 0 on top. A map of 80 rows is cut into rows 0 to
// 39 for lens 0 and 40 to 79 for lens 1, as views without a copy. A map smaller than the first
// leaves an empty matrix at its index, so the indices still match the input. An empty list changes
// neither the maps nor the mode.
void RZTRenderSimulator::SetPanoColorGainMap(const std::vector<cv::Mat>& gainMaps, int mode) {
  if (gainMaps.empty()) return;
  const int w = gainMaps[0].cols, h = gainMaps[0].rows / 2;
  pano_color_gain_maps_.assign(2, std::vector<cv::Mat>(gainMaps.size()));
  for (size_t i = 0; i < gainMaps.size(); ++i) {
    // Maps of another size than the first cannot be cut the same way.
    if (gainMaps[i].cols < w || gainMaps[i].rows < 2 * h) continue;
    pano_color_gain_maps_[0][i] = gainMaps[i](cv::Rect(0, 0, w, h));
    pano_color_gain_maps_[1][i] = gainMaps[i](cv::Rect(0, h, w, h));
  }
  color_gain_mode_ = mode;
}

aError RZTRenderSimulator::CalcRenderMap(const cv::Mat& render2panoMap, bool normalized) {
  return CalcRenderMapAt(render2panoMap, normalized, 0);
}

aError RZTRenderSimulatorRevisions::CalcRenderMap(RZTRenderSimulator& sim, const cv::Mat& render2panoMap,
                                                  bool normalized, uint64_t revision) {
  return sim.CalcRenderMapAt(render2panoMap, normalized, revision);
}

// Both public entries end here; the plain one passes revision 0, which names no version of the
// map. The checks come before any state is touched, so a refused call keeps the earlier window
// maps.
aError RZTRenderSimulator::CalcRenderMapAt(const cv::Mat& render2panoMap, bool normalized, uint64_t revision) {
  if (pano2fisheye_maps_.empty() || pano_alphas_.empty() || render2panoMap.data == nullptr ||
      render2panoMap.total() == 0) {
    crv::LLogMessage("rzt_render_simulator", "CalcRenderMap", __LINE__, crv::kError) << "not inited";
    return aError(kUninited, "", "vxc");
  }
  if (!map_maker_) {
    map_maker_ = std::make_shared<stitcher::MapMakerRender>();
    map_maker_->SetUseRender2SphereMap(false);
    map_maker_->SetInvalidMapValue(invalid_map_value_, true);
  }
  stitcher::MapMakerRevisions::SetRender2PanoMap(*map_maker_, render2panoMap, normalized, revision);
  // Runs are used once and only for the revision they were found for: clearing the number stops
  // them from being handed over again. Runs of another revision stay waiting until their map
  // arrives or newer runs replace them.
  if (known_revision_ != 0 && known_revision_ == revision) {
    stitcher::MapMakerRevisions::SetKnownReadRuns(*map_maker_, known_revision_, known_cols_, known_rows_, known_runs_);
    known_revision_ = 0;
  }
  const int w = render2panoMap.cols, h = render2panoMap.rows;
  // Two lenses: their window maps become the two halves of one stacked
  // matrix, which the map maker fills in place (it keeps outputs of the
  // right size and type).
  auto bands = [w, h](cv::Mat& stacked, std::vector<cv::Mat>& out, int type) {
    // The matrix is reallocated only when its shape or type changes, so a window of constant size
    // keeps its memory. The two outputs are views of its rows: for h = 64, rows 0 to 63 and 64 to
    // 127.
    if (stacked.rows != 2 * h || stacked.cols != w || stacked.type() != type) stacked.create(2 * h, w, type);
    out.assign({stacked.rowRange(0, h), stacked.rowRange(h, 2 * h)});
  };
  if (pano2fisheye_maps_.size() == 2) bands(stacked_maps_, render2fisheye_maps_, CV_32FC2);
  if (pano_alphas_.size() == 2) bands(stacked_alphas_, render_alphas_, CV_32FC1);
  // The count is read before the call and compared after it because the maps are rewritten in
  // place: their addresses stay the same, so ContainerKey alone would not notice new contents.
  const uint64_t made = stitcher::MapMakerRevisions::MapsMade(*map_maker_);
  const aError e =
      map_maker_->CalcRenderMaps(window_params_, pano2fisheye_maps_, pano_alphas_, pano_color_gain_maps_,
                                 render2fisheye_maps_, render_alphas_, render_color_gain_maps_, w, h, w, h, false, true);
  // What was drawn from the last window maps serves while the map maker
  // keeps them.
  if (stitcher::MapMakerRevisions::MapsMade(*map_maker_) != made) {
    container_.reset();
    container_frames_ = 0;
    if (fused_) fused_->Clear();
  }
  return e;
}

void RZTRenderSimulatorRevisions::SetKnownReadRuns(RZTRenderSimulator& sim, uint64_t revision, int cols, int rows,
                                                   const std::vector<cv::Vec3i>& runs) {
  sim.known_revision_ = revision;
  sim.known_cols_ = cols;
  sim.known_rows_ = rows;
  sim.known_runs_ = runs;
}

// Identifies a set of window maps by data addresses alone, in a fixed order of maps, alphas and
// gains. It catches replaced matrices but not rewritten contents, which CalcRenderMapAt handles by
// dropping the container.
std::vector<const uchar*> RZTRenderSimulator::ContainerKey() const {
  std::vector<const uchar*> key;
  for (const cv::Mat& m : render2fisheye_maps_) key.push_back(m.data);
  for (const cv::Mat& m : render_alphas_) key.push_back(m.data);
  for (const std::vector<cv::Mat>& lens : render_color_gain_maps_) {
    for (const cv::Mat& m : lens) key.push_back(m.data);
  }
  return key;
}

// Draws plane by plane, choosing for each between the fused paths and the stitch renderer. The
// checks run before any drawing, so a refused call leaves the outputs as they were.
aError RZTRenderSimulator::RenderWindow(const std::vector<std::vector<cv::Mat>>& planes, std::vector<cv::Mat>& outputs) {
  if (render2fisheye_maps_.empty() || render2fisheye_maps_[0].empty() || render_alphas_.empty()) {
    crv::LLogMessage("rzt_render_simulator", "RenderWindow", __LINE__, crv::kError)
        << "vxc: " << "RenderWindow" << ": " << "render2fisheye_maps_.empty()";
    return aError(kUninited, "render2fisheye_maps_.empty()", "vxc");
  }
  if (outputs.size() < planes.size()) {
    crv::LLogMessage("rzt_render_simulator", "RenderWindow", __LINE__, crv::kError)
        << "vxc: " << "RenderWindow" << ": " << "outputs.size() < planes.size()";
    return aError(kInvalidParam, "outputs.size() < planes.size()", "vxc");
  }
  // The container is filled once per set of window maps and then serves
  // every frame drawn with them.
  std::vector<const uchar*> key = ContainerKey();
  if (!container_ || key != container_key_) {
    auto container = std::make_shared<stitcher::MapContainer>();
    auto stack = [](const std::vector<cv::Mat>& maps, const cv::Mat& stacked) {
      cv::Mat out;
      if (maps.size() == 2) {
        // Halves written in place by the map maker are the stacked matrix.
        if (!stacked.empty() && maps[0].data == stacked.data && maps[0].rows * 2 == stacked.rows &&
            maps[1].data == stacked.ptr(maps[0].rows) && maps[0].cols == stacked.cols &&
            maps[1].size() == maps[0].size() && maps[0].type() == stacked.type() && maps[1].type() == stacked.type()) {
          // This assignment shares memory, so the container reads the very rows the map maker
          // wrote. The conditions prove that both halves lie back to back in the stacked matrix;
          // otherwise vconcat makes a copy.
          out = stacked;
        } else {
          cv::vconcat(maps[0], maps[1], out);
        }
      } else if (!maps.empty()) {
        out = maps[0];
      }
      return out;
    };
    container->map = stack(render2fisheye_maps_, stacked_maps_);
    container->alpha = stack(render_alphas_, stacked_alphas_);
    if (!render_color_gain_maps_.empty()) {
      const size_t n = render_color_gain_maps_[0].size();
      container->color_gain_maps.resize(n);
      for (size_t i = 0; i < n; ++i) {
        if (render_color_gain_maps_.size() == 2 && i < render_color_gain_maps_[1].size()) {
          cv::vconcat(render_color_gain_maps_[0][i], render_color_gain_maps_[1][i], container->color_gain_maps[i]);
        } else {
          container->color_gain_maps[i] = render_color_gain_maps_[0][i];
        }
      }
    }
    const cv::Mat& first = render2fisheye_maps_[0];
    container->cam_mask =
        cv::Mat(first.rows, first.cols, CV_8UC1, cv::Scalar(render2fisheye_maps_.size() == 2 ? 3 : 1));
    container_ = container;
    container_key_ = std::move(key);
    container_frames_ = 0;
    if (fused_) fused_->Clear();
  }
  ++container_frames_;
  // Set on every frame, since SetPanoColorGainMap can change the mode while the container is kept.
  container_->color_gain_mode = color_gain_mode_;
  stitcher::StitchRender render;
  render.fisheye_layout_ = static_cast<stitcher::FisheyeLayout>(fisheye_layout_);
  render.Init(render_config_.pixel_format, render_config_.bit_type, container_, true, invalid_map_value_);
  // Eligibility is decided once for the whole frame; size and type are then checked for each
  // plane, so one frame can mix fused and ordinary drawing.
  const bool fused = FusedEligible(planes);
  const double maxValue = stitcher::StitchRender::GetMaxVal(render_config_.bit_type)[0];
  for (size_t i = 0; i < planes.size(); ++i) {
    if (fused && outputs[i].size() == render2fisheye_maps_[0].size() && !planes[i].empty() &&
        outputs[i].type() == planes[i][0].type()) {
      // The count rises once per call, not per plane. The first frame after a refill sees 1 and is
      // drawn directly; the next sees 2 and builds the records.
      if (container_frames_ < 2) {
        if (FusedWindow::DrawDirect(render2fisheye_maps_, render_alphas_, planes[i], maxValue, invalid_map_value_,
                                    outputs[i]))
          continue;
        render.RenderWindow(planes[i], cv::Mat(), outputs[i], static_cast<int>(i), cv::Vec4f(0, 0, 0, 0));
        continue;
      }
      if (!fused_) fused_ = std::make_unique<FusedWindow>();
      // Records are rebuilt only when the present ones do not fit this plane. The second test is
      // needed because a build may still not give fitting records, and the plane then falls
      // through to the renderer below.
      if (!fused_->Fits(planes[i], outputs[i], maxValue, invalid_map_value_))
        fused_->Build(render2fisheye_maps_, render_alphas_, planes[i], maxValue, invalid_map_value_);
      if (fused_->Fits(planes[i], outputs[i], maxValue, invalid_map_value_)) {
        fused_->Render(planes[i], outputs[i]);
        continue;
      }
    }
    render.RenderWindow(planes[i], cv::Mat(), outputs[i], static_cast<int>(i), cv::Vec4f(0, 0, 0, 0));
  }
  return aError(kOk, "", "vxc");
}

// Needs the container, so RenderWindow calls it only after filling that.
bool RZTRenderSimulator::FusedEligible(const std::vector<std::vector<cv::Mat>>& planes) const {
  // The records draw what the stitch renderer draws for two lenses whose
  // window maps are the destination's size, without colour gains or
  // panorama alpha; anything else is drawn by the renderer itself.
  if (!container_ || !container_->color_gain_maps.empty() || !container_->pano_float_map_0.empty()) return false;
  if (render2fisheye_maps_.size() != 2 || render_alphas_.size() != 2) return false;
  for (const std::vector<cv::Mat>& p : planes) {
    if (p.size() != 2) return false;
  }
  return true;
}

}  // namespace vxc
