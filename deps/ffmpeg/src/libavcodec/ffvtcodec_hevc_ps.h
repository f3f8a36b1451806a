#pragma once

// HEVC video, sequence and picture parameter sets (with profile-tier-level,
// VUI, HRD and short-term reference picture sets) and the SEI messages the
// picture-order parser reads. The raw unit is kept beside the fields.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ffvt {

class BitReader;

struct HevcPtl {
  int profile_space = 0;
  int tier_flag = 0;
  int profile_idc = 0;
  uint32_t profile_compatibility_flags = 0;  // flag j in bit 31 - j
  uint64_t constraint_flags = 0;             // the 48 bits after the compatibility flags
  int level_idc = 0;
};

struct HevcShortTermRps {
  int num_negative = 0;
  int num_positive = 0;
  std::array<int, 32> delta_poc_s0{};
  std::array<int, 32> delta_poc_s1{};
  std::array<uint8_t, 32> used_s0{};
  std::array<uint8_t, 32> used_s1{};
  int NumDeltaPocs() const { return num_negative + num_positive; }
};

struct HevcVps {
  std::vector<uint8_t> raw;
  int vps_id = 0;
  int max_sub_layers = 1;
  int temporal_id_nesting_flag = 0;
  HevcPtl ptl;
  int timing_info_present_flag = 0;
  uint32_t num_units_in_tick = 0, time_scale = 0;
};

struct HevcSps {
  std::vector<uint8_t> raw;
  int sps_id = 0;
  int vps_id = 0;
  int max_sub_layers = 1;
  int temporal_id_nesting_flag = 0;
  HevcPtl ptl;
  int chroma_format_idc = 1;
  int separate_colour_plane_flag = 0;
  int width = 0, height = 0;
  int win_left = 0, win_right = 0, win_top = 0, win_bottom = 0;  // output window, luma samples
  int bit_depth = 8, bit_depth_chroma = 8;
  int pix_fmt = -1;
  int log2_max_poc_lsb = 4;
  int max_dec_pic_buffering[7] = {};
  int num_reorder_pics[7] = {};
  int log2_min_cb_size = 3, log2_ctb_size = 4, log2_min_tb_size = 2, log2_max_trafo_size = 2;
  int ctb_width = 0, ctb_height = 0;
  int pcm_enabled_flag = 0;
  int amp_enabled_flag = 0, sao_enabled_flag = 0;
  int num_short_term_ref_pic_sets = 0;
  std::vector<HevcShortTermRps> st_rps;
  int long_term_ref_pics_present_flag = 0;
  int num_long_term_ref_pics_sps = 0;
  int temporal_mvp_enabled_flag = 0;
  // VUI
  int vui_present = 0;
  int sar_num = 0, sar_den = 1;
  int video_signal_type_present_flag = 0;
  int full_range = 0;
  int colour_description_present_flag = 0;
  int color_primaries = 2, color_trc = 2, colorspace = 2;
  int chroma_loc_info_present_flag = 0;
  int chroma_sample_loc_type_top = 0;
  int field_seq_flag = 0;
  int frame_field_info_present_flag = 0;
  int vui_timing_info_present_flag = 0;
  uint32_t vui_num_units_in_tick = 0, vui_time_scale = 0;
  int min_spatial_segmentation_idc = 0;
};

struct HevcPps {
  std::vector<uint8_t> raw;
  int pps_id = 0;
  int sps_id = 0;
  int dependent_slice_segments_enabled_flag = 0;
  int output_flag_present_flag = 0;
  int num_extra_slice_header_bits = 0;
  int cabac_init_present_flag = 0;
  int num_ref_idx_l0_default_active = 1, num_ref_idx_l1_default_active = 1;
  int tiles_enabled_flag = 0;
  int entropy_coding_sync_enabled_flag = 0;
  int lists_modification_present_flag = 0;
  int slice_header_extension_present_flag = 0;
};

struct HevcParamSets {
  std::array<std::shared_ptr<const HevcVps>, 16> vps;
  std::array<std::shared_ptr<const HevcSps>, 16> sps;
  std::array<std::shared_ptr<const HevcPps>, 64> pps;
  std::shared_ptr<const HevcVps> cur_vps;
  std::shared_ptr<const HevcSps> cur_sps;
  std::shared_ptr<const HevcPps> cur_pps;
};

struct HevcSei {
  int active_sps_id = 0;
  int picture_struct = 0;  // an AVPictureStructure value, 0 unknown
  void Reset() { picture_struct = 0; }
};

// Each parser takes the unit's RBSP from its two-byte NAL header on and the
// raw unit; 0 or a negative error, a refused unit leaves the sets as they
// were.
int HevcDecodeVps(const uint8_t* rbsp, size_t size, const uint8_t* raw, size_t raw_size, HevcParamSets* ps,
                  void* logctx);
int HevcDecodeSps(const uint8_t* rbsp, size_t size, const uint8_t* raw, size_t raw_size, HevcParamSets* ps,
                  void* logctx);
int HevcDecodePps(const uint8_t* rbsp, size_t size, const uint8_t* raw, size_t raw_size, HevcParamSets* ps,
                  void* logctx);
int HevcDecodeSei(const uint8_t* rbsp, size_t size, const HevcParamSets& ps, HevcSei* sei, void* logctx);
// One short-term reference picture set; idx == sps.num_short_term_ref_pic_sets
// reads the form of a slice header. The sets read so far are sets[0..idx).
int HevcDecodeShortTermRps(BitReader& gb, int idx, int count, const std::vector<HevcShortTermRps>& sets,
                           HevcShortTermRps* rps, void* logctx);
// hvcC or Annex B parameter sets; the NAL length size for hvcC (0 for
// Annex B) or a negative error.
int HevcDecodeExtradata(const uint8_t* data, size_t size, HevcParamSets* ps, void* logctx);

}  // namespace ffvt
