#pragma once

// The state behind SC2VideoInterface: the analysis front end of the cloud
// mix editor and what the host handed over. Not exported; the interface's
// own tests read it.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/frontend/dispatcher.h"
#include "application/dynamic_ae/modules/camera_holder.h"
#include "sky_cut/cloud_mix_editor/sc2_video_interface.h"

namespace vxb {
namespace sky_cut_v2 {

// Two front ends over the same model set, the camera-holder module and the
// result slots of a video.
class SC2FrontEnd {
 public:
  explicit SC2FrontEnd(const vxa::dynamic_ae::ModelInfo& models);

  SC2FrontEnd(const SC2FrontEnd&) = delete;
  SC2FrontEnd& operator=(const SC2FrontEnd&) = delete;

  vxa::dynamic_ae::FrontendImpl dynamic_ae_frontend_t0_;
  vxa::dynamic_ae::FrontendImpl dynamic_ae_frontend_t0back_;
  vxa::dynamic_ae::CameraHolder camera_holder_;
  std::unique_ptr<vxa::dynamic_ae::SampledModuleInfo> sampled_info_t0_;
  std::unique_ptr<vxa::dynamic_ae::SampledModuleInfo> sampled_info_t0back_;
  std::unique_ptr<vxa::dynamic_ae::cvflow::AutoEditorFrontendResult> frontend_result_;
  // 0 when both front ends opened and the module initialised, else the
  // first failure's code.
  int error_code_ = 0;
};

// Internal, although nested in an exported class.
class __attribute__((visibility("hidden"))) SC2VideoInterface::SC2VideoInterfaceImpl {
 public:
  explicit SC2VideoInterfaceImpl(const std::string& config);

  SC2VideoInterfaceImpl(const SC2VideoInterfaceImpl&) = delete;
  SC2VideoInterfaceImpl& operator=(const SC2VideoInterfaceImpl&) = delete;

  std::string config_;
  SC2VideoInfo video_info_;
  std::unique_ptr<SC2FrontEnd> front_end_;
  std::vector<SC2ImuForWordDirectionItem::ImuForwardDirectionData> imu_forward_direction_data_;
  std::map<int, SC2BottomPointItem::BottomPointData> bottom_points_;
};

// The editor's model set: the default set with the models of the cloud mix
// editor in `folder`.
vxa::dynamic_ae::ModelInfo CloudMixModelSet(const std::string& folder);

}  // namespace sky_cut_v2
}  // namespace vxb
