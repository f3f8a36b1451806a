/*
 * Builds two analysis front ends and a camera-holder module from a fixed set of MNN models, then
 * keeps per-video state for a host. Construction runs from the model table through the model set
 * to the front end, which stays allocated even when opening fails, so later calls dereference it
 * without a null check. A start replaces the result slots and hands both front ends the same
 * range. A finish clears the description and the three flags but leaves the front end, its slots
 * and the handed-over data in place.
 */
#include "sky_cut/cloud_mix_editor/sc2_video_interface.h"

#include <utility>

#include "sky_cut/cloud_mix_editor/sc2_video_interface_impl.h"
#include "util/tools/log_guard.h"
#include "util/vxa_log.h"

#ifndef VEYRA_CLOUD_MIX_MODEL_DIR
#define VEYRA_CLOUD_MIX_MODEL_DIR "models/cloud_mix"
#endif

namespace vxb {
namespace sky_cut_v2 {

namespace {

using vxa::dynamic_ae::ModelInfo;

// The position is stored explicitly because the table has gaps: 3 and 9 do not appear, so a row's
// place in the table is not its index in the model set.
struct CloudMixModel {
  size_t position;
  const char* file;
};

// The model file of each analysis the cloud mix editor runs, by its
// position in the model set.
constexpr CloudMixModel kCloudMixModels[] = {
    {0, "20250108_mergedetect_58f76a62_320sz_simple.FP32_281.mnn"},
    {1, "20250219_scenery_det_59ad1c07_simple.FP32_281.mnn"},
    {2, "hl_tsm_epoch26_20250220_b654ce16_simple.FP32_281.mnn"},
    {4, "occlusion-1128-in3channel-nosigmod_63b2b324_simple.FP32_281.mnn"},
    {5, "relic_20241211_21ae0e7f_simple.FP32_281.mnn"},
    {6, "cls_emotion_104M_76617c49_simple.FP32_281.mnn"},
    {7, "cls_pov_20241016_legs_pos_best_epoch11_21d86f2b_simple.FP32_281.mnn"},
    {8, "places_45688f84.FP32.mnn"},
    {10, "ae35_cls_scenetags_mb2_1875cfd7_withoutSigmoid_simple.FP32_281.mnn"},
    {11, "mobilenetv2_256_simclr_simple.FP32_281.mnn"},
    {12, "mobileclip_s2_onnx11_ori_simplified_simple.FP32_281.mnn"},
};

// Builds the front end; a failed initialisation is logged and kept.
void GetFrontEnd(const ModelInfo& models, std::unique_ptr<SC2FrontEnd>& front_end) {
  front_end = std::make_unique<SC2FrontEnd>(models);
  // The constructor reports failure only through this field, so it has to be read here, once the
  // object is complete.
  if (front_end->error_code_ != 0) {
    VXA_LOGE("GetFrontEnd: init frontend failed, error code is %d", front_end->error_code_);
  }
}

}  // namespace

ModelInfo CloudMixModelSet(const std::string& folder) {
  ModelInfo models;
  for (const CloudMixModel& model : kCloudMixModels) {
    // Written through a reference into a default-built set, so positions the table omits keep
    // their defaults. With the built-in folder, position 8 gets the path
    // models/cloud_mix/places_45688f84.FP32.mnn.
    vxa::dynamic_ae::ModelInfoItem& item = models.items[model.position];
    item.model_path = folder + "/" + model.file;
    item.engine = vxa::kAIEngineMNN;
    item.mnn_params.precision = 0;  // normal precision
  }
  return models;
}

SC2FrontEnd::SC2FrontEnd(const ModelInfo& models)
    : dynamic_ae_frontend_t0_(models), dynamic_ae_frontend_t0back_(models) {
  // The guard gets the field's address rather than its value, so the assignments below are visible
  // through it. Declared first, it is still alive at each early return.
  vxa::log_util::LogGuard guard("sc2_video_interface", &error_code_);
  // Both front ends are already constructed by now; the checks run in order and stop at the first
  // failure, so a later step cannot overwrite that code and the camera holder is then not
  // initialised.
  error_code_ = dynamic_ae_frontend_t0_.IsOpen();
  if (error_code_ != 0) {
    VXA_LOGE("CameraHolder, error: dynamic_ae_frontend_t0_ open failed, error_code is %d", error_code_);
    return;
  }
  error_code_ = dynamic_ae_frontend_t0back_.IsOpen();
  if (error_code_ != 0) {
    VXA_LOGE("CameraHolder, error: dynamic_ae_sampled_info_t0back_ open failed, error_code is %d", error_code_);
    return;
  }
  std::vector<vxa::MNNParams*> params;
  error_code_ = camera_holder_.InitModule(params, vxa::dynamic_ae::ModelInfoItem());
  if (error_code_ != 0) {
    VXA_LOGE("SC2FrontEnd, error: InitModule failed, error_code is %d", error_code_);
  } else {
    error_code_ = 0;
  }
}

SC2VideoInterface::SC2VideoInterfaceImpl::SC2VideoInterfaceImpl(const std::string& config) : config_(config) {
  // The models come from the compile-time folder; the config string is stored but has no influence
  // on which ones are chosen.
  GetFrontEnd(CloudMixModelSet(VEYRA_CLOUD_MIX_MODEL_DIR), front_end_);
}

SC2VideoInterface::SC2VideoInterface(const std::string& config)
    : impl_(std::make_unique<SC2VideoInterfaceImpl>(config)) {}

// Defined here, where the implementation class is complete, because the header only declares it
// and unique_ptr needs the full type to delete it.
SC2VideoInterface::~SC2VideoInterface() = default;

int SC2VideoInterface::StartVideoProcess(const SC2VideoInfo& info) {
  SC2FrontEnd& front = *impl_->front_end_;
  front.dynamic_ae_frontend_t0_.Reset();
  front.dynamic_ae_frontend_t0back_.Reset();
  // Assigning new objects destroys the previous video's slots, so a pointer taken from a slot
  // before a start must not be used after it.
  front.sampled_info_t0_ = std::make_unique<vxa::dynamic_ae::SampledModuleInfo>();
  front.sampled_info_t0back_ = std::make_unique<vxa::dynamic_ae::SampledModuleInfo>();
  front.frontend_result_ = std::make_unique<vxa::dynamic_ae::cvflow::AutoEditorFrontendResult>();
  impl_->video_info_ = info;
  const std::pair<int, int> range{0, impl_->video_info_.frame_count};
  front.dynamic_ae_frontend_t0_.SetInferArea(range, range, 5);
  front.dynamic_ae_frontend_t0back_.SetInferArea(range, range, 5);
  video_started_ = true;
  return 0;
}

int SC2VideoInterface::SetImuForwardDirectionData(const SC2ImuForWordDirectionItem& item) {
  // Guards against copying the kept vector onto itself; the flag is raised either way, and also
  // for an empty item.
  if (&item.imu_forward_direction_data != &impl_->imu_forward_direction_data_) {
    impl_->imu_forward_direction_data_ = item.imu_forward_direction_data;
  }
  imu_data_set_ = true;
  return 0;
}

int SC2VideoInterface::SetBottomPointData(const SC2BottomPointItem& item) {
  if (&item.bottom_points != &impl_->bottom_points_) impl_->bottom_points_ = item.bottom_points;
  bottom_point_set_ = true;
  return 0;
}

int SC2VideoInterface::ProcessInferenceT0Frame(const SC2FrameItem& /*frame*/) { return 0; }

int SC2VideoInterface::ProcessInferenceT0BackFrame(const SC2FrameItem& /*frame*/) { return 0; }

int SC2VideoInterface::ProcessInferenceFullFrame(const SC2FrameItem& /*frame*/) { return 0; }

int SC2VideoInterface::FinishVideoProcess() {
  SC2VideoInfo& info = impl_->video_info_;
  info.fps = 0.0f;
  info.height = 0;
  info.width = 0;
  info.frame_count = 0;
  // Swapping with a temporary hands the old buffer to that temporary, which frees it at the end of
  // the statement; clear() would normally keep the capacity.
  std::string().swap(info.video_name);
  video_started_ = false;
  imu_data_set_ = false;
  bottom_point_set_ = false;
  return 0;
}

}  // namespace sky_cut_v2
}  // namespace vxb
