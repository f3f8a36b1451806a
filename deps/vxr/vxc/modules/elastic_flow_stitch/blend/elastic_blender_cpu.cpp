/*
 * Feeding computes the global maps on first use, turns the arrival position into a layout slot
 * through blend_ids_ and hands that slot's maps, box, coverage and blend size to the core.
 * Blending lets the core build the panorama, then either returns it whole with its mask or trims
 * it to the inner covered rectangle. Feeds must come in arrival order, since feed_count_ alone
 * decides which slot a frame belongs to.
 */
#include "elastic_flow_stitch/blend/elastic_blender_cpu.h"

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <sstream>

#include "llog/llog.h"

namespace vxc {
namespace elasticflow {

namespace {

void ebcStepError(const char* function, const vxc::aError& e) {
  crv::LLogMessage("elastic_blender_cpu", function, __LINE__, crv::kError) << "vxc: " << e;
}

// The integer division drops what is below a microsecond, so logs show at most three decimals:
// 1234567 ns gives 1234 and then 1.234 ms.
double ebcMs(std::chrono::steady_clock::duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 1000) / 1000.0;
}

}  // namespace

ElasticBlenderCPU::ElasticBlenderCPU(InputMode mode, int width, int height, float scale)
    : ElasticBlenderBase(mode, width, height, scale) {}

ElasticBlenderCPU::~ElasticBlenderCPU() = default;

vxc::aError ElasticBlenderCPU::Feed(const cv::Mat& src) {
  if (!global_map_ready_) {
    const vxc::aError e = ComputeGlobalMap();
    if (e.code_ != vxc::kOk) {
      ebcStepError("Feed", e);
      return e;
    }
  }
  // A frame past the last is refused by the core's own count check, before
  // the feed order is read.
  if (feed_count_ >= num_images_)
    return ElasticBlenderBase::Feed(src, cv::Mat(), cv::Mat(), cv::Rect(), cv::noArray(), cv::Size());
  const int slot = blend_ids_[feed_count_];
  return ElasticBlenderBase::Feed(src, global_maps_x_[slot], global_maps_y_[slot], pano_rois_[slot],
                                  global_masks_[slot], roi_sizes_[slot]);
}

vxc::aError ElasticBlenderCPU::Blend(cv::Mat& out, bool is_preview) {
  const auto t0 = std::chrono::steady_clock::now();
  cv::Mat pano, mask;
  const vxc::aError e = ElasticBlenderBase::Blend(pano, mask, is_preview);
  if (e.code_ != vxc::kOk) {
    ebcStepError("Blend", e);
    return e;
  }
  const auto tb = std::chrono::steady_clock::now() - t0;
  if (pano.empty() || mask.empty()) return vxc::aError(vxc::kException, "", "vxc");
  // This mode leaves before any trimming, so the output and blend_mask_ have the size of the whole
  // blended panorama.
  if (StoredMode() == 1109) {
    blend_mask_ = mask;
    out = pano;
    return vxc::aError(vxc::kOk, "", "vxc");
  }
  // Layouts of 18 or more frames keep their full extent; only the bottom is refined, and the angle
  // maps stay uncropped.
  if (num_images_ >= 18) {
    const vxc::aError r = RefineBottomCircle(pano, mask, bottom_ratio_, bottom_circle_flag_);
    if (r.code_ != vxc::kOk) {
      ebcStepError("Blend", r);
      return r;
    }
    blend_mask_ = mask;
    out = pano;
    return vxc::aError(vxc::kOk, "", "vxc");
  }
  const cv::Rect rect = GetInnerRectRefine(mask, 5, num_images_ == 5 ? fixed_angles_.load() : false);
  const auto ti = std::chrono::steady_clock::now() - t0;
  if (rect.width <= 0 || rect.height <= 0) {
    const vxc::aError c(vxc::kException, "no fully covered rectangle in the panorama", "vxc");
    ebcStepError("Blend", c);
    return c;
  }
  // Crop from the whole-plane angle maps, so that blending again crops the
  // same maps and not the already cropped ones.
  CropSweepAngleMaps(pano.size(), rect);
  // pano(rect) is only a view; the clone gives the caller compact pixels of its own and lets the
  // full panorama be freed.
  out = pano(rect).clone();
  const auto tt = std::chrono::steady_clock::now() - t0;
  std::ostringstream s;
  s << "Blend" << " total:" << ebcMs(tt) << ", Blend:" << ebcMs(tb) << ", GetInnerRectRefine:" << (ebcMs(ti) - ebcMs(tb))
    << ", result_clone:" << (ebcMs(tt) - ebcMs(ti));
  crv::LLogMessage("elastic_blender_cpu", "Blend", __LINE__, crv::kInfo) << s.str();
  return vxc::aError(vxc::kOk, "", "vxc");
}

}  // namespace elasticflow
}  // namespace vxc
