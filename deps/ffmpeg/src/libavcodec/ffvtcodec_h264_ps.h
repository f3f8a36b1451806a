#pragma once

// H.264 sequence and picture parameter sets and the SEI messages the
// picture-order parser needs. Every decoder keeps the raw unit beside the
// parsed fields, so the configuration record can carry the unit exactly as
// it stands in the stream.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ffvt {

class BitReader;

struct H264Hrd {
  int cpb_cnt = 0;
  int initial_cpb_removal_delay_length = 24;
  int cpb_removal_delay_length = 24;
  int dpb_output_delay_length = 24;
  int time_offset_length = 24;
};

struct H264Sps {
  std::vector<uint8_t> raw;  // the escaped NAL unit, header included
  int sps_id = 0;
  int profile_idc = 0;
  int constraint_set_flags = 0;  // the whole constraint byte
  int level_idc = 0;
  int chroma_format_idc = 1;
  int separate_colour_plane_flag = 0;
  int bit_depth_luma = 8;
  int bit_depth_chroma = 8;
  int log2_max_frame_num = 4;
  int poc_type = 0;
  int log2_max_poc_lsb = 4;
  int delta_pic_order_always_zero_flag = 0;
  int offset_for_non_ref_pic = 0;
  int offset_for_top_to_bottom_field = 0;
  int poc_cycle_length = 0;
  std::array<int, 256> offset_for_ref_frame{};
  int ref_frame_count = 0;
  int gaps_in_frame_num_allowed_flag = 0;
  int mb_width = 0;
  int mb_height = 0;  // in frame macroblocks
  int frame_mbs_only_flag = 1;
  int mb_aff = 0;
  int direct_8x8_inference_flag = 0;
  int crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;  // in luma samples
  // VUI
  int vui_parameters_present_flag = 0;
  int aspect_ratio_idc = 0;
  int sar_num = 0, sar_den = 1;
  int video_signal_type_present_flag = 0;
  int video_format = 5;
  int full_range = -1;  // -1 when not signalled
  int colour_description_present_flag = 0;
  int color_primaries = 2, color_trc = 2, colorspace = 2;
  int chroma_loc_info_present_flag = 0;
  int chroma_sample_loc_type_top = 0, chroma_sample_loc_type_bottom = 0;
  int timing_info_present_flag = 0;
  uint32_t num_units_in_tick = 0, time_scale = 0;
  int fixed_frame_rate_flag = 0;
  int nal_hrd_parameters_present_flag = 0;
  int vcl_hrd_parameters_present_flag = 0;
  H264Hrd hrd;
  int pic_struct_present_flag = 0;
  int bitstream_restriction_flag = 0;
  int num_reorder_frames = 0;
  int max_dec_frame_buffering = 0;
};

struct H264Pps {
  std::vector<uint8_t> raw;
  int pps_id = 0;
  int sps_id = 0;
  int cabac = 0;
  int pic_order_present = 0;  // bottom_field_pic_order_in_frame_present_flag
  int slice_group_count = 1;
  int ref_count[2] = {1, 1};
  int weighted_pred = 0;
  int weighted_bipred_idc = 0;
  int init_qp = 26, init_qs = 26;
  int chroma_qp_index_offset[2] = {0, 0};
  int deblocking_filter_parameters_present = 0;
  int constrained_intra_pred = 0;
  int redundant_pic_cnt_present = 0;
  int transform_8x8_mode = 0;
};

struct H264ParamSets {
  std::array<std::shared_ptr<const H264Sps>, 32> sps;
  std::array<std::shared_ptr<const H264Pps>, 256> pps;
  std::shared_ptr<const H264Sps> cur_sps;
  std::shared_ptr<const H264Pps> cur_pps;
};

// SEI messages of one access unit.
struct H264Sei {
  int recovery_frame_cnt = -1;
  int frame_packing_cancel = -1;
  // The picture-timing payload waits for the slice that names its SPS.
  bool picture_timing_seen = false;
  std::vector<uint8_t> picture_timing;
  int pic_struct = -1;  // -1 until processed
  void Reset() {
    recovery_frame_cnt = -1;
    frame_packing_cancel = -1;
    picture_timing_seen = false;
    picture_timing.clear();
    pic_struct = -1;
  }
};

// Parse one unit's RBSP (the NAL header byte included) into the sets.
// Return 0 or a negative error; a refused unit leaves the sets unchanged.
int H264DecodeSps(const uint8_t* rbsp, size_t size, const uint8_t* raw, size_t raw_size, H264ParamSets* ps,
                  void* logctx);
int H264DecodePps(const uint8_t* rbsp, size_t size, const uint8_t* raw, size_t raw_size, H264ParamSets* ps,
                  void* logctx);
int H264DecodeSei(const uint8_t* rbsp, size_t size, H264Sei* sei, void* logctx);
// Reads the waiting picture-timing payload with the slice's SPS.
int H264ProcessPictureTiming(H264Sei* sei, const H264Sps& sps, void* logctx);
// Reads avcC or Annex B parameter sets into the sets; returns the NAL
// length size for avcC (0 for Annex B) or a negative error.
int H264DecodeExtradata(const uint8_t* data, size_t size, H264ParamSets* ps, void* logctx);
// The profile as the codec context reports it (constrained and intra bits).
int H264Profile(const H264Sps& sps);

}  // namespace ffvt
