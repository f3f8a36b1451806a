/*
 * Keeps the pixel format settings of BlendTools and uses them to choose how frames are compensated
 * and blended. SetPixelFormat derives channels_ and reduce_memory_ from the format, so assigning
 * pixel_format_ directly leaves those two stale. For NV12 the blending variant also depends on
 * gains_, so compensation has to come before blending.
 */
#include "elastic_flow_stitch/blend/blend_common.h"

#include <opencv2/stitching/detail/seam_finders.hpp>

#include "llog/llog.h"

namespace vxc {
namespace elasticflow {

namespace {

vxc::aError BtOk() { return vxc::aError(vxc::kOk, "", "vxc"); }

vxc::aError BtUnsupportedFormat(vxc::ePixelFormat format) {
  return vxc::aError(vxc::kUnsupport, "unsupport format:" + vxc::PixelFormat2Str(format), "vxc");
}

bool BtAcceptedFormat(vxc::ePixelFormat format) {
  return format == vxc::RGB24 || format == vxc::BGR24 || format == vxc::BGRA32 || format == vxc::RGBA32 ||
         format == vxc::NV12;
}

}  // namespace

BlendTools::BlendTools() { ResetSeamFinder(); }

BlendTools::~BlendTools() = default;

void BlendTools::ResetSeamFinder() {
  seam_finder_ = std::make_unique<cv::detail::GraphCutSeamFinder>(cv::detail::GraphCutSeamFinderBase::COST_COLOR,
                                                                  10000.f, 1000.f);
}

vxc::aError BlendTools::MLPCompensator(double mlp_scale) {
  if (!BtAcceptedFormat(pixel_format_)) return BtUnsupportedFormat(pixel_format_);
  return MLPCompensatorRGBX(mlp_scale);
}

vxc::aError BlendTools::TemplateBlender(cv::Mat& pano, cv::Mat& pano_mask) {
  switch (pixel_format_) {
    case vxc::RGB24:
    case vxc::BGR24:
    case vxc::BGRA32:
    case vxc::RGBA32:
      return TemplateBlenderRGBX(pano, pano_mask);
    case vxc::NV12:
      // One gain map per frame selects the variant that applies the gains; any other count takes
      // the general one.
      if (gains_.size() == images_.size()) return TemplateBlenderNV12(pano, pano_mask);
      return TemplateBlenderRGBX(pano, pano_mask);
    default:
      return BtUnsupportedFormat(pixel_format_);
  }
}

std::vector<cv::Point> BlendTools::PanoPoint2RoisPoints(cv::Point point) {
  std::vector<cv::Point> out;
  out.reserve(corners_.size());
  for (size_t i = 0; i < corners_.size(); ++i) {
    // With the point (120, 40), a corner at (100, 30) gives (20, 10), inside a 64x48 frame; a
    // corner at (100, 50) gives (20, -10), outside. Right and bottom edges are exclusive.
    const cv::Point local = point - corners_[i];
    const bool inside = local.x >= 0 && local.y >= 0 && local.x < sizes_[i].width && local.y < sizes_[i].height;
    out.push_back(inside ? local : cv::Point(-1, -1));
  }
  return out;
}

vxc::aError BlendTools::SetPixelFormat(vxc::ePixelFormat format) {
  // Replaced before the check, so with raw input even YV12 is accepted and stored as RGB24.
  if (raw_input_) format = vxc::RGB24;
  if (!BtAcceptedFormat(format)) {
    static const char* kCondition =
        "format != ePixelFormat::RGB24 && format != ePixelFormat::BGR24 && format != ePixelFormat::RGBA32 && "
        "format != ePixelFormat::BGRA32 && format != ePixelFormat::NV12";
    crv::LLogMessage("blend_common", "SetPixelFormat", __LINE__, crv::kError) << "vxc: SetPixelFormat: " << kCondition;
    // Returns before any member changes, so the previous format stays in force.
    return vxc::aError(vxc::kUnsupport, kCondition, "vxc");
  }
  pixel_format_ = format;
  channels_ = format == vxc::NV12 ? 1 : (format == vxc::BGRA32 || format == vxc::RGBA32) ? 4 : 3;
  if (format == vxc::NV12) return BtOk();
  // NV12 does not switch this back on: after NV12, BGR24, NV12 it is still false.
  reduce_memory_ = false;
  crv::LLogMessage("blend_common", "SetPixelFormat", __LINE__, crv::kInfo) << "Reduce memory mode only support NV12!";
  return BtOk();
}

vxc::aError BlendTools::SetRawInput(bool raw) {
  raw_input_ = raw;
  // Turning raw input off does not bring back the earlier format; RGB24 stays until the next
  // SetPixelFormat.
  if (raw) SetPixelFormat(vxc::RGB24);
  return BtOk();
}

void BlendTools::SetColorRange(vxc::eColorRange range) { color_range_ = range; }

}  // namespace elasticflow
}  // namespace vxc
