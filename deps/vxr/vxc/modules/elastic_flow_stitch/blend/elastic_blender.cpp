#include "elastic_flow_stitch/blend/elastic_blender.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "llog/llog.h"

#include "elastic_flow_stitch/blend/elastic_blender_cpu.h"
#include "elastic_flow_stitch/blend/elastic_blender_metal.h"

namespace vxc {
namespace elasticflow {

namespace {

// Work scales of the blending step at map scale 1: the seam search (used
// only for partial sweeps, full panoramas keep fixed seams) and the gain
// compensation. Blend divides each by the map scale and accepts 0.01 to 1.
constexpr double kEfsSeamScale = 0.375;
constexpr double kEfsGainScale = 0.16;
constexpr double kEfsGainScaleFull = 0.32;

int EfsFrameCount(InputMode mode) {
  switch (static_cast<int>(mode)) {
    case 5: return 5;
    case 7: case 1007: case 1207: return 7;
    case 9: case 1009: case 1109: return 9;
    case 18: case 1018: return 18;
    case 25: case 1025: case 1125: return 25;
    case 26: case 1026: return 26;
    default: return 0;
  }
}

bool EfsWorkScaleOk(double scale) { return scale >= 0.01 && scale <= 1.0; }

vxc::aError EfsRefuse(const char* function, vxc::errCode code, const char* condition) {
  crv::LLogMessage("elastic_blender", function, __LINE__, crv::kError) << "vxc: " << function << ": " << condition;
  return vxc::aError(code, condition, "vxc");
}

vxc::aError EfsNotOpen(const char* function) { return EfsRefuse(function, vxc::kUninited, "!impl_"); }

vxc::aError EfsOk() { return vxc::aError(vxc::kOk, "", "vxc"); }

}  // namespace

ElasticBlender::ElasticBlender() = default;
ElasticBlender::~ElasticBlender() = default;

bool ElasticBlender::MapScaleUsable(InputMode mode, float map_scale) {
  // The core clamps the map scale to 0.1 .. 50 before it uses it.
  if (!std::isfinite(map_scale)) return false;
  const double scale = std::min(std::max(static_cast<double>(map_scale), 0.1), 50.0);
  const int frames = EfsFrameCount(mode);
  const bool full = frames == 18 || frames == 25 || frames == 26;
  if (!full && !EfsWorkScaleOk(kEfsSeamScale / scale)) return false;
  return EfsWorkScaleOk((full ? kEfsGainScaleFull : kEfsGainScale) / scale);
}

bool ElasticBlender::HasCpuCore() { return true; }

vxc::aError ElasticBlender::Open(int width, int height, InputMode mode, float map_scale, vxc::eComputeType type) {
  if (type == vxc::CPU || type == vxc::METAL) {
    if (!MapScaleUsable(mode, map_scale)) {
      return EfsRefuse("Open", vxc::kInvalidParam, "map_scale outside the range the blending step can use");
    }
    if (width <= 0 || height <= 0) return EfsRefuse("Open", vxc::kInvalidParam, "width <= 0 || height <= 0");
  }
  if (type == vxc::CPU) {
    impl_ = std::make_shared<ElasticBlenderCPU>(mode, width, height, map_scale);
  } else if (type == vxc::METAL) {
    impl_ = std::make_shared<ElasticBlenderMetal>(mode, width, height, map_scale);
  }
  if (impl_) return EfsOk();
  return EfsRefuse("Open", vxc::kUnsupport, "!impl_");
}

vxc::aError ElasticBlender::SetPixelFormat(vxc::ePixelFormat format) {
  if (!impl_) return EfsNotOpen("SetPixelFormat");
  return impl_->SetPixelFormat(format);
}

vxc::aError ElasticBlender::SetPitchOffset(float degrees) {
  if (!impl_) return EfsNotOpen("SetPitchOffset");
  impl_->pitch_offset_ = degrees;
  return EfsOk();
}

vxc::aError ElasticBlender::SetTVKFov(float fov, bool fixed) {
  if (!impl_) return EfsNotOpen("SetTVKFov");
  return impl_->SetTVKFov(fov, fixed);
}

void ElasticBlender::SetTransformType(TransformType type) {
  if (impl_) impl_->transform_type_ = type;
}

vxc::aError ElasticBlender::SetProgressCallBack(std::function<void(float)> callback) {
  if (!impl_) return EfsNotOpen("SetProgressCallBack");
  vxc::aError err = impl_->SetProgressCallBack(std::move(callback));
  if (err.code_ != vxc::kOk) {
    crv::LLogMessage("elastic_blender", "SetProgressCallBack", __LINE__, crv::kError) << "vxc: " << err;
  }
  return err;
}

vxc::aError ElasticBlender::Init() {
  if (!impl_) return EfsNotOpen("Init");
  return impl_->Init();
}

int ElasticBlender::GetBlendId(int slot) {
  if (!impl_) {
    EfsNotOpen("GetBlendId");
    return 0;
  }
  const auto& ids = impl_->blend_ids_;
  if (slot < 0 || slot >= static_cast<int>(ids.size())) return -1;
  return ids[static_cast<size_t>(slot)];
}

vxc::aError ElasticBlender::Feed(const cv::Mat& frame) {
  if (!impl_) return EfsNotOpen("Feed");
  return impl_->Feed(frame);
}

vxc::aError ElasticBlender::Blend(cv::Mat& panorama, bool is_preview) {
  if (!impl_) return EfsNotOpen("Blend");
  return impl_->Blend(panorama, is_preview);
}

void ElasticBlender::GetPanoAngleMap(cv::Mat& pan, cv::Mat& tilt) {
  if (!impl_) {
    EfsNotOpen("GetPanoAngleMap");
    return;
  }
  pan = impl_->pan_angle_map_;
  tilt = impl_->tilt_angle_map_;
}

std::vector<cv::Point> ElasticBlender::ImgPoints2PanoPoints(const std::vector<cv::Point>& points, float pan,
                                                            float tilt, float roll, float fov, const cv::Mat& pan_map,
                                                            const cv::Mat& tilt_map) {
  if (!impl_) {
    EfsNotOpen("ImgPoints2PanoPoints");
    return {};
  }
  std::vector<cv::Point> in = points;
  return impl_->ImgPoints2PanoPoints(in, pan, tilt, roll, fov, pan_map, tilt_map);
}


}  // namespace elasticflow
}  // namespace vxc
