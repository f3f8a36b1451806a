#pragma once

#include <cstdint>
#include <string>

namespace vxt {

// Settings of the FEAR algorithm: its section of AlgorithmParam and the base
// of its configuration.
struct FearTrackerParam {
  std::string template_model;
  std::string track_model;
  // Registry ids of the two models above, 0 for not checked.
  int32_t template_model_id = 0;
  int32_t track_model_id = 0;
  // 0 CoreML, 1 MNN.
  int32_t engine_type = 1;
  // Score-grid step in search-input pixels.
  int32_t stride = 16;
  int32_t template_size = 128;
  int32_t search_size = 256;
  // Weight of the scale and aspect-change penalty.
  float penalty_k = 0.062f;
  // Weight of the cosine window in the final score.
  float window_influence = 0.38f;
  // Size learning rate.
  float lr = 0.5f;
};

// What a target tracker hands its tracking algorithm: one section per
// algorithm family, each read by the algorithms of that family. Sections
// that no algorithm reads keep their defaults.
struct AlgorithmParam {
  // SiamRPN algorithm.
  std::string siamrpn_template;
  std::string siamrpn_template_neck;
  std::string siamrpn_detect;
  std::string siamrpn_head;
  // Registry ids of the four models above, 0 for none.
  int template_model_id = 0;
  int template_neck_model_id = 0;
  int detect_model_id = 0;
  int head_model_id = 0;
  std::string siamrpn_template_onnx;
  std::string siamrpn_search_onnx;
  std::string siamrpn_template_neck_onnx;
  std::string siamrpn_head_onnx;
  // "coreml" runs on CoreML, anything else on MNN.
  std::string siamrpn_model_engine = "mnn";
  bool siamrpn_flag = false;
  int use_serialized_engine = 1;
  int siamrpn_exemplar_size = 127;
  int siamrpn_instance_size = 255;
  int siamrpn_search_size = 415;
  int siamrpn_stride = 8;
  float siamrpn_context_amount = 0.14f;
  float siamrpn_penalty_k = 0.35f;
  float siamrpn_min_lr = 0.001f;
  float siamrpn_window_influence = 0.55f;
  float siamrpn_lost_score = 0.85f;
  float siamrpn_found_score = 0.95f;

  // SiamMask algorithm.
  std::string siammask_template;
  std::string siammask_template_neck;
  std::string siammask_detect;
  std::string siammask_head;
  std::string siammask_model_engine = "mnn";
  int siammask_exemplar_size = 127;
  int siammask_instance_size = 255;
  int siammask_stride = 8;
  int siammask_anchor_num = 8;
  float siammask_context_amount = 0.14f;
  float siammask_penalty_k = 0.35f;
  float siammask_min_lr = 0.001f;
  float siammask_window_influence = 0.55f;
  int siammask_mask_size = 63;
  float siammask_seg_threshold = 0.85f;
  float siammask_lost_score = 0.15f;
  int siammask_flag_a = 1;
  int siammask_flag_b = 1;
  int siammask_pad_top = 3;
  int siammask_pad_bottom = 3;
  int siammask_pad_left = 3;
  int siammask_pad_right = 3;

  // FairSOT algorithm.
  std::string fairsot;
  std::string fairsot_model_engine = "mnn";
  int fairsot_input_width = 1088;
  int fairsot_input_height = 608;
  int fairsot_channels = 3;
  float fairsot_half_width = 544.0f;
  float fairsot_half_height = 304.0f;
  float fairsot_max_width = 1088.0f;
  float fairsot_max_height = 1088.0f;
  int fairsot_output_width = 272;
  int fairsot_output_height = 152;
  float fairsot_conf_threshold = 0.1f;
  bool fairsot_flag = true;
  float fairsot_nms_threshold = 0.9f;
  double fairsot_match_threshold = 0.6;
  double fairsot_lost_threshold = 0.85;

  // LightTrack algorithm: the leading fields of its configuration, each
  // prefixed with light_.
  std::string light_template_model;
  std::string light_search_model;
  std::string light_head_model;
  // Registry ids of the three models above, 0 for none.
  int32_t light_template_model_id = 0;
  int32_t light_search_model_id = 0;
  int32_t light_head_model_id = 0;
  // Read only when the engine type is 3.
  int32_t light_engine_options[3] = {0, 0, 0};
  // 0 CoreML, 1 MNN.
  int32_t light_engine_type = 1;
  std::string light_model_name = "official";
  std::string light_tracker_name = "light";
  int32_t light_stride = 16;
  int32_t light_template_size = 127;
  int32_t light_search_size = 255;
  float light_penalty_k = 0.007f;
  float light_window_influence = 0.225f;
  float light_lr = 0.5f;
  float light_context_amount = 0.465f;

  // FEAR algorithm.
  FearTrackerParam fear_param;
};

}  // namespace vxt
