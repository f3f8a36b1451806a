#include "render_projection/fisheye2plane_render/fisheye_render_cpu.h"

#include <algorithm>

#include <opencv2/core.hpp>

#include "hpc/cv/cv_reinterpret_mat"
#include "llog/llog_message.h"
#include "render_projection/render_util.h"

namespace vxc {

namespace {

aError FisheyeCpuRefuse(errCode code, const char* check) {
  LLOGE << "vxc: " << "RenderWindow" << ": " << check;
  return aError(code, check, "vxc");
}

}  // namespace

aError Fisheye2PlaneRenderCpu::Init(eBitType bit, ePixelFormat format) {
  simulator_ = std::make_shared<RZTRenderSimulator>();
  config_.bit_type = bit;
  config_.pixel_format = format;
  return aError(kOk, "", "vxc");
}

bool Fisheye2PlaneRenderCpu::SplitFrameToYUVPlanes(const std::vector<TkAlgoBuffer>& inputs,
                                                   std::vector<std::vector<cv::Mat>>& planes) {
  if (inputs.size() != 4) return false;
  planes.assign(2, std::vector<cv::Mat>(2));
  for (int p = 0; p < 2; ++p) {
    for (int k = 0; k < 2; ++k) planes[p][k] = any_cast<cv::Mat>(inputs[2 * p + k].GetBuffer());
  }
  return true;
}

aError Fisheye2PlaneRenderCpu::RenderWindow(const std::vector<TkAlgoBuffer>& inputs, TkAlgoBuffer& output) {
  if (!simulator_) return FisheyeCpuRefuse(kUninited, "!simulator_");
  if (inputs.size() < 2) return FisheyeCpuRefuse(kInvalidParam, "inputs.size() < 2");
  if (!projection_ || !fisheye_maps_) return FisheyeCpuRefuse(kUninited, "!projection_ || !fisheye_maps_");
  const FisheyeMaps& maps = *fisheye_maps_;
  if (maps.pano2fisheye_map0_.type() != CV_32FC2 || maps.pano2fisheye_map1_.type() != CV_32FC2 ||
      maps.pano2fisheye_map0_.size() != maps.pano2fisheye_map1_.size() || maps.pano2fisheye_map0_.empty())
    return FisheyeCpuRefuse(kInvalidParam, "pano2fisheye maps are not two CV_32FC2 maps of one size");
  if (!maps.alpha_blend_map_.empty() && maps.alpha_blend_map_.type() != CV_32FC1)
    return FisheyeCpuRefuse(kInvalidParam, "alpha_blend_map_.type() != CV_32FC1");
  if (const char* check = nullptr; FisheyeMapsRefusal(maps, check)) return FisheyeCpuRefuse(kInvalidParam, check);
  // Two lens images, or two planes of each lens: any other list would give
  // no window at all.
  if (inputs.size() != 2 && inputs.size() != 4)
    return FisheyeCpuRefuse(kInvalidParam, "inputs.size() != 2 && inputs.size() != 4");

  const cv::Mat A = any_cast<cv::Mat>(inputs[0].GetBuffer());
  const cv::Mat B = any_cast<cv::Mat>(inputs[1].GetBuffer());
  const TkRenderProjectParam param = projection_->GetParam();
  // A window without pixels has an empty UV map, which the render map's
  // computation refuses below.
  const cv::Size window(std::max(param.viewSize.x, 0), std::max(param.viewSize.y, 0));

  // 16-bit grey samples are interpolated as 16-bit values; the window is
  // then handed out as its bytes, as the 8-bit two-channel path gives it.
  std::vector<std::vector<cv::Mat>> planes;
  std::vector<cv::Mat> outPlanes;
  if (A.type() == CV_8UC2 && B.type() == CV_8UC2) {
    planes.push_back({A, B});
    outPlanes.push_back(cv::Mat::zeros(window, CV_8UC2));
  } else if (A.type() == CV_16UC1 && B.type() == CV_16UC1) {
    planes.push_back({A, B});
    outPlanes.push_back(cv::Mat::zeros(window, CV_16UC1));
  } else {
    outPlanes.push_back(cv::Mat::zeros(window, CV_8UC2));
  }

  simulator_->render_config_ = config_;
  simulator_->SetPano2FisheyeMap(maps.pano2fisheye_map0_, maps.pano2fisheye_map1_);
  // Without a blend map lens 1 carries the whole window and lens 0 none.
  const cv::Mat alpha0 =
      maps.alpha_blend_map_.empty() ? cv::Mat(100, 200, CV_32FC1, cv::Scalar(0.f)) : maps.alpha_blend_map_;
  cv::Mat alpha1 = 1.0 - alpha0;
  simulator_->SetPanoAlpha({alpha0, alpha1});
  if (!maps.color_gain_maps_.empty()) simulator_->SetPanoColorGainMap(maps.color_gain_maps_, 1);

  const cv::Mat uv = RenderUtil::CreateUVMap(projection_.get());
  const aError err = simulator_->CalcRenderMap(uv, true);
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  if (!planes.empty()) simulator_->RenderWindow(planes, outPlanes);

  const cv::Mat rendered = outPlanes[0].type() == CV_16UC1 ? ReinterpretCVMat<CV_8UC2>(outPlanes[0]).clone()
                                                            : outPlanes[0];
  cv::Mat packed;
  if (inputs.size() == 2) {
    cv::Mat ch[2];
    cv::split(rendered, ch);
    const cv::Mat four[4] = {ch[0], ch[1], cv::Mat::zeros(window, CV_8UC1), cv::Mat(window, CV_8UC1, cv::Scalar(255))};
    cv::merge(four, 4, packed);
  } else if (inputs.size() == 4) {
    ConvertMultiPlaneToYUV420({rendered}, packed);
  }
  output = TkAlgoBuffer(MAT, any(packed));
  return aError(kOk, "", "vxc");
}

}  // namespace vxc
