/*
 * Holds the view and the camera maps that the fisheye back ends draw from, and turns separate
 * image planes into one BGR or YUV420 image. UpdateParam checks the parameters, then updates the
 * projection and swaps the maps, which are shared with the caller and not copied. Both conversions
 * go through MergeYuvPlanes, which produces BGR from several planes; the YUV420 form converts that
 * once more.
 */
#include "render_projection/fisheye2plane_render/fisheye_render_base.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hpc/cv/cvt_color.h"
#include "llog/llog_message.h"
#include "render_projection/render_limits.h"

namespace vxc {

Fisheye2PlaneRenderBase::~Fisheye2PlaneRenderBase() = default;

aError Fisheye2PlaneRenderBase::UpdateParam(const TkRenderProjectParam& param, std::shared_ptr<FisheyeMaps> maps) {
  // Parameters that describe no view are refused before they reach the
  // projection; the previous window and maps stay.
  if (const char* check = RenderParamRefusal(param, true)) {
    crv::LLogMessage("fisheye_render_base", "UpdateParam", __LINE__, crv::kError) << "vxc: " << "UpdateParam" << ": "
                                                                                   << check;
    return aError(kInvalidParam, check, "vxc");
  }
  // Made once, with the first accepted view size; later calls only hand it new parameters.
  if (!projection_) {
    projection_ = std::make_shared<TkFisheyeEqui2PlaneProjection>(static_cast<float>(param.viewSize.x),
                                                                  static_cast<float>(param.viewSize.y));
  }
  projection_->UpdateParam(param);
  // A null pointer is stored too; RenderWindow of the CPU and Metal back ends refuses to draw
  // without maps.
  fisheye_maps_ = std::move(maps);
  return aError(kOk, "", "vxc");
}

aError Fisheye2PlaneRenderBase::SetFisheyeMaps(std::shared_ptr<FisheyeMaps> maps) {
  fisheye_maps_ = std::move(maps);
  return aError(kOk, "", "vxc");
}

aError Fisheye2PlaneRenderBase::RenderWindow(const std::vector<TkAlgoBuffer>& /*inputs*/, TkAlgoBuffer& /*output*/) {
  return aError(kOk, "", "vxc");
}

namespace {

bool MergeYuvPlanes(const std::vector<cv::Mat>& planes, cv::Mat& out) {
  if (planes.empty() || planes.size() > 3) return false;
  if (planes.size() == 1) {
    // Only the matrix header is assigned, so out shares its pixels with the input plane.
    out = planes[0];
    return true;
  }
  const cv::Mat& y = planes[0];
  if (y.empty() || y.channels() != 1) return false;
  for (const cv::Mat& p : planes) {
    // cv::merge needs equal depths, and the resizing below changes only the size.
    if (p.empty() || p.depth() != y.depth()) return false;
  }
  cv::Mat ch[3];
  ch[0] = y;
  if (planes.size() == 3) {
    // Chroma of 960x540 under 1920x1080 luma is enlarged to 1920x1080, since merging needs equal
    // sizes.
    cv::resize(planes[1], ch[1], y.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(planes[2], ch[2], y.size(), 0, 0, cv::INTER_LINEAR);
  } else {
    if (planes[1].channels() != 2) return false;
    cv::Mat uv[2];
    cv::split(planes[1], uv);
    cv::resize(uv[0], ch[1], y.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(uv[1], ch[2], y.size(), 0, 0, cv::INTER_LINEAR);
  }
  cv::Mat merged;
  cv::merge(ch, 3, merged);
  cv::cvtColor(merged, out, cv::COLOR_YUV2BGR);
  return true;
}

}  // namespace

bool Fisheye2PlaneRenderBase::ConvertMultiPlaneToBGR(const std::vector<cv::Mat>& planes, cv::Mat& out) {
  return MergeYuvPlanes(planes, out);
}

bool Fisheye2PlaneRenderBase::ConvertMultiPlaneToYUV420(const std::vector<cv::Mat>& planes, cv::Mat& out) {
  if (!MergeYuvPlanes(planes, out)) return false;
  // A single plane is passed through as it came, without conversion.
  if (planes.size() == 1) return true;
  ConvertImageFormat(out, BGR24, YUV420, out, true, FULL_RANGE, BT709);
  return true;
}

}  // namespace vxc
