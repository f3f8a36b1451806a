// The cloud mix editor's built-in model set: eleven items of a default set
// replaced, each with its file in the model folder, the MNN engine and
// normal precision; every other item and both flags as a default set has
// them.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sky_cut/cloud_mix_editor/sc2_video_interface_impl.h"

namespace vxb {
namespace sky_cut_v2 {
namespace {

TEST(CloudMixModelSet, ElevenItemsAtTheirPositionsWithNormalPrecision) {
  const std::map<size_t, std::string> files = {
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
  const vxa::dynamic_ae::ModelInfo defaults;
  const vxa::dynamic_ae::ModelInfo set = CloudMixModelSet("/models/here");
  ASSERT_EQ(set.items.size(), 16u);
  for (size_t i = 0; i < set.items.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& item = set.items[i];
    const auto& plain = defaults.items[i];
    const auto file = files.find(i);
    if (file != files.end()) {
      EXPECT_EQ(item.model_path, "/models/here/" + file->second);
      EXPECT_EQ(item.engine, vxa::kAIEngineMNN);
      EXPECT_EQ(static_cast<int>(item.engine), 1);
      EXPECT_EQ(item.mnn_params.precision, 0);
    } else {
      EXPECT_TRUE(item.model_path.empty());
      EXPECT_EQ(item.engine, plain.engine);
      EXPECT_EQ(item.mnn_params.precision, 1);
    }
    // The other run parameters stay as a default item has them.
    EXPECT_EQ(item.mnn_params.forward_type, plain.mnn_params.forward_type);
    EXPECT_EQ(item.mnn_params.num_thread, plain.mnn_params.num_thread);
    EXPECT_EQ(item.mnn_params.gpu_mode, plain.mnn_params.gpu_mode);
  }
  EXPECT_EQ(set.hsv_feature_flag, defaults.hsv_feature_flag);
  EXPECT_EQ(set.modify_model_path, defaults.modify_model_path);
}

}  // namespace
}  // namespace sky_cut_v2
}  // namespace vxb
