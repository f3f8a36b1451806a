/*
 * Guards the stitching core behind a handle that may be empty. Open picks the core's class by
 * compute type, and the remaining calls work on whatever core is then in place. A call made too
 * early is logged with the name of the calling function and answered with an error code or an
 * empty result. Settings such as pitch and projection are plain values in the core, which it reads
 * when it builds its rotations and maps, so they have to be set before that.
 */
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

// The log gets the caller's name as text, because __LINE__ here gives the line of this helper for
// every caller.
vxc::aError EfsRefuse(const char* function, vxc::errCode code, const char* condition) {
  crv::LLogMessage("elastic_blender", function, __LINE__, crv::kError) << "vxc: " << function << ": " << condition;
  return vxc::aError(code, condition, "vxc");
}

vxc::aError EfsNotOpen(const char* function) { return EfsRefuse(function, vxc::kUninited, "!impl_"); }

vxc::aError EfsOk() { return vxc::aError(vxc::kOk, "", "vxc"); }

}  // namespace

ElasticBlender::ElasticBlender() = default;
ElasticBlender::~ElasticBlender() = default;

bool ElasticBlender::HasCpuCore() { return true; }

vxc::aError ElasticBlender::Open(int width, int height, InputMode mode, float map_scale, vxc::eComputeType type) {
  // The core clamps the map scale to 0.1 .. 50, which leaves a NaN as it is;
  // its first Feed would then size its maps from NaN and throw.
  if ((type == vxc::CPU || type == vxc::METAL) && std::isnan(map_scale)) {
    return EfsRefuse("Open", vxc::kInvalidParam, "map_scale is not a number");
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
  // This only stores the angle. The rotations are not rebuilt until the next SetTVKFov.
  impl_->pitch_offset_ = degrees;
  return EfsOk();
}

vxc::aError ElasticBlender::SetTVKFov(float fov, bool fixed) {
  if (!impl_) return EfsNotOpen("SetTVKFov");
  return impl_->SetTVKFov(fov, fixed);
}

void ElasticBlender::SetTransformType(TransformType type) {
  // With no core the call has no effect and leaves no log entry.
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
    // 0 is also a valid capture index, so a caller cannot tell this case from the return value.
    // Before a successful Init the order is still empty and the answer is -1 instead.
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
  // The core takes its points by non-const reference, so it is given a copy.
  std::vector<cv::Point> in = points;
  return impl_->ImgPoints2PanoPoints(in, pan, tilt, roll, fov, pan_map, tilt_map);
}


}  // namespace elasticflow
}  // namespace vxc
