/*
 * Parses H.264 parameter sets and SEI messages from unescaped NAL units into the shared
 * H264ParamSets and H264Sei structures. H264DecodeExtradata unpacks a configuration blob and hands
 * each unit to the SPS or PPS parser, which fills a new object and stores it under its id once
 * every check has passed. A PPS is read with the help of the SPS it names, so that SPS has to be
 * stored first. Picture timing takes two steps: H264DecodeSei saves the payload, and
 * H264ProcessPictureTiming reads it once the SPS is known.
 */
#include "ffvtcodec_h264_ps.h"

#include <climits>

#include "ffvtcodec_bits.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

namespace ffvt {
namespace {

// Steps over one scaling list and checks its deltas. The list values are not kept; the reader only
// has to end up on the right bit for the fields that follow.
bool H264ScalingList(BitReader& gb, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    // Once next becomes 0 no more deltas are coded and the rest of the list repeats last. From
    // last = 8, a delta of -8 gives (8 - 8 + 256) % 256 = 0 and ends the reading.
    if (next != 0) {
      const int64_t delta = gb.Se();
      if (delta < -128 || delta > 127) return false;
      next = static_cast<int>((last + delta + 256) % 256);
    }
    last = next == 0 ? last : next;
  }
  return true;
}

bool H264ScalingMatrices(BitReader& gb, int lists8x8, void* logctx) {
  // Six 4x4 lists of 16 entries come first, then the 8x8 lists of 64. Each has its own presence
  // bit, and an absent list takes no further bits.
  for (int i = 0; i < 6 + lists8x8; ++i) {
    if (gb.Bit() && !H264ScalingList(gb, i < 6 ? 16 : 64)) {
      av_log(logctx, AV_LOG_ERROR, "delta scale is invalid\n");
      return false;
    }
  }
  return true;
}

int H264DecodeHrd(BitReader& gb, H264Hrd* hrd, void* logctx) {
  // Ue() reports a bad code as a large negative number, which is still below 1 after the
  // increment, so the range check catches it too.
  const int cpb_count = gb.Ue() + 1;
  if (cpb_count < 1 || cpb_count > 32) {
    av_log(logctx, AV_LOG_ERROR, "cpb_count %d invalid\n", cpb_count);
    return AVERROR_INVALIDDATA;
  }
  gb.Bits(4);  // bit_rate_scale
  gb.Bits(4);  // cpb_size_scale
  for (int i = 0; i < cpb_count; ++i) {
    gb.UeLong();  // bit_rate_value_minus1
    gb.UeLong();  // cpb_size_value_minus1
    gb.Bit();     // cbr_flag
  }
  hrd->cpb_cnt = cpb_count;
  // The five-bit fields hold length minus one, so these lengths run from 1 to 32.
  // H264ProcessPictureTiming uses two of them as bit counts.
  hrd->initial_cpb_removal_delay_length = gb.Bits(5) + 1;
  hrd->cpb_removal_delay_length = gb.Bits(5) + 1;
  hrd->dpb_output_delay_length = gb.Bits(5) + 1;
  hrd->time_offset_length = gb.Bits(5);
  return 0;
}

int H264DecodeVui(BitReader& gb, H264Sps* sps, void* logctx) {
  static const int kSar[17][2] = {{0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                  {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                  {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};
  // With no aspect ratio in the stream, the 0/1 defaults stay. 255 means an explicit 16-bit pair,
  // and 0 to 16 index the table, so 2 gives 12:11.
  if (gb.Bit()) {
    sps->aspect_ratio_idc = gb.Bits(8);
    if (sps->aspect_ratio_idc == 255) {
      sps->sar_num = gb.Bits(16);
      sps->sar_den = gb.Bits(16);
    } else if (sps->aspect_ratio_idc < 17) {
      sps->sar_num = kSar[sps->aspect_ratio_idc][0];
      sps->sar_den = kSar[sps->aspect_ratio_idc][1];
    } else {
      av_log(logctx, AV_LOG_ERROR, "illegal aspect ratio\n");
      return AVERROR_INVALIDDATA;
    }
  }
  if (gb.Bit()) gb.Bit();  // overscan_info_present, overscan_appropriate
  sps->video_signal_type_present_flag = gb.Bit();
  if (sps->video_signal_type_present_flag) {
    sps->video_format = gb.Bits(3);
    sps->full_range = gb.Bit();
    sps->colour_description_present_flag = gb.Bit();
    if (sps->colour_description_present_flag) {
      sps->color_primaries = gb.Bits(8);
      sps->color_trc = gb.Bits(8);
      sps->colorspace = gb.Bits(8);
    }
  }
  sps->chroma_loc_info_present_flag = gb.Bit();
  if (sps->chroma_loc_info_present_flag) {
    const uint32_t top = gb.UeLong(), bottom = gb.UeLong();
    if (top > 5 || bottom > 5) {
      av_log(logctx, AV_LOG_ERROR, "chroma_sample_location_type out of range\n");
      return AVERROR_INVALIDDATA;
    }
    sps->chroma_sample_loc_type_top = static_cast<int>(top);
    sps->chroma_sample_loc_type_bottom = static_cast<int>(bottom);
  }
  sps->timing_info_present_flag = gb.Bit();
  if (sps->timing_info_present_flag) {
    sps->num_units_in_tick = gb.Bits(32);
    sps->time_scale = gb.Bits(32);
    // A zero in either field would make the frame rate meaningless. Only the timing is dropped,
    // and the rest of the VUI is still used.
    if (!sps->num_units_in_tick || !sps->time_scale) {
      av_log(logctx, AV_LOG_ERROR, "time_scale/num_units_in_tick invalid or unsupported (%u/%u)\n",
             sps->time_scale, sps->num_units_in_tick);
      sps->timing_info_present_flag = 0;
    }
    // Read even when the timing was just dropped, because the bit is in the stream and the next
    // fields would shift without it.
    sps->fixed_frame_rate_flag = gb.Bit();
  }
  sps->nal_hrd_parameters_present_flag = gb.Bit();
  if (sps->nal_hrd_parameters_present_flag && H264DecodeHrd(gb, &sps->hrd, logctx) < 0)
    return AVERROR_INVALIDDATA;
  // Both HRD blocks are written to the same sps->hrd, so when both are present the VCL values are
  // the ones that remain.
  sps->vcl_hrd_parameters_present_flag = gb.Bit();
  if (sps->vcl_hrd_parameters_present_flag && H264DecodeHrd(gb, &sps->hrd, logctx) < 0)
    return AVERROR_INVALIDDATA;
  // This single bit is present when either HRD block is, and it is not repeated for each.
  if (sps->nal_hrd_parameters_present_flag || sps->vcl_hrd_parameters_present_flag) gb.Bit();  // low_delay
  sps->pic_struct_present_flag = gb.Bit();
  sps->bitstream_restriction_flag = gb.Bit();
  if (sps->bitstream_restriction_flag) {
    gb.Bit();      // motion_vectors_over_pic_boundaries_flag
    gb.UeLong();   // max_bytes_per_pic_denom
    gb.UeLong();   // max_bits_per_mb_denom
    gb.UeLong();   // log2_max_mv_length_horizontal
    gb.UeLong();   // log2_max_mv_length_vertical
    // Both counts must lie in 0 to 16. A larger one fails the VUI, and with it the whole SPS.
    const uint32_t reorder = gb.UeLong();
    const uint32_t dec_buffering = gb.UeLong();
    if (gb.Overread()) {
      sps->num_reorder_frames = 0;
      sps->bitstream_restriction_flag = 0;
    } else if (reorder > 16 || dec_buffering > 16) {
      av_log(logctx, AV_LOG_ERROR, "Clipping illegal num_reorder_frames %u\n", reorder);
      return AVERROR_INVALIDDATA;
    } else {
      sps->num_reorder_frames = static_cast<int>(reorder);
      sps->max_dec_frame_buffering = static_cast<int>(dec_buffering);
    }
  }
  return 0;
}

// Checks a value before it is narrowed to int. INT32_MIN is excluded, which leaves the symmetric
// range -2147483647 to 2147483647.
bool FitsInt32(int64_t v) { return v > INT32_MIN && v <= INT32_MAX; }

}  // namespace

int H264DecodeSps(const uint8_t* rbsp, size_t size, const uint8_t* raw, size_t raw_size, H264ParamSets* ps,
                  void* logctx) {
  if (size < 2) return AVERROR_INVALIDDATA;
  // The reader starts after the one-byte NAL header, so its positions count from the profile byte.
  BitReader gb(rbsp + 1, size - 1);
  // The fields are collected in a new object, so an early return leaves the stored set with this
  // id untouched.
  auto sps = std::make_shared<H264Sps>();
  sps->raw.assign(raw, raw + raw_size);
  sps->profile_idc = gb.Bits(8);
  sps->constraint_set_flags = gb.Bits(8);
  sps->level_idc = gb.Bits(8);
  const int sps_id = gb.Ue();
  if (sps_id < 0 || sps_id >= 32) {
    av_log(logctx, AV_LOG_ERROR, "sps_id %d out of range\n", sps_id);
    return AVERROR_INVALIDDATA;
  }
  sps->sps_id = sps_id;
  // Only these profiles carry the chroma format, bit depth and scaling fields. The others keep the
  // defaults of 4:2:0 and 8 bits. A profile on the wrong side of this switch would misplace every
  // later field.
  switch (sps->profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135: {
      sps->chroma_format_idc = gb.Ue();
      if (sps->chroma_format_idc < 0 || sps->chroma_format_idc > 3) {
        av_log(logctx, AV_LOG_ERROR, "chroma_format_idc %d is illegal\n", sps->chroma_format_idc);
        return AVERROR_INVALIDDATA;
      }
      if (sps->chroma_format_idc == 3) sps->separate_colour_plane_flag = gb.Bit();
      // A failed Ue() stays negative after adding 8, so the check below refuses it along with
      // depths above 14.
      sps->bit_depth_luma = gb.Ue() + 8;
      sps->bit_depth_chroma = gb.Ue() + 8;
      if (sps->bit_depth_luma < 8 || sps->bit_depth_luma > 14 || sps->bit_depth_chroma < 8 ||
          sps->bit_depth_chroma > 14) {
        av_log(logctx, AV_LOG_ERROR, "illegal bit depth value (%d, %d)\n", sps->bit_depth_luma,
               sps->bit_depth_chroma);
        return AVERROR_INVALIDDATA;
      }
      gb.Bit();  // qpprime_y_zero_transform_bypass_flag
      // 4:4:4 streams code six 8x8 lists, one intra and one inter for each of three components;
      // the other formats code two.
      if (gb.Bit() && !H264ScalingMatrices(gb, sps->chroma_format_idc == 3 ? 6 : 2, logctx))
        return AVERROR_INVALIDDATA;
      break;
    }
    default:
      break;
  }
  const int log2_max_frame_num_minus4 = gb.Ue();
  if (log2_max_frame_num_minus4 < 0 || log2_max_frame_num_minus4 > 12) {
    av_log(logctx, AV_LOG_ERROR, "log2_max_frame_num_minus4 out of range (0-12): %d\n", log2_max_frame_num_minus4);
    return AVERROR_INVALIDDATA;
  }
  sps->log2_max_frame_num = log2_max_frame_num_minus4 + 4;
  // A failed code is negative and matches none of the types 0, 1 and 2, so the last branch refuses
  // it.
  sps->poc_type = gb.Ue();
  if (sps->poc_type == 0) {
    // The stored width is this value plus 4, so it runs from 4 to 16 bits.
    const int lsb = gb.Ue();
    if (lsb < 0 || lsb > 12) {
      av_log(logctx, AV_LOG_ERROR, "log2_max_poc_lsb (%d) is out of range\n", lsb);
      return AVERROR_INVALIDDATA;
    }
    sps->log2_max_poc_lsb = lsb + 4;
  } else if (sps->poc_type == 1) {
    sps->delta_pic_order_always_zero_flag = gb.Bit();
    const int64_t non_ref = gb.Se(), top_to_bottom = gb.Se();
    if (!FitsInt32(non_ref) || !FitsInt32(top_to_bottom)) {
      av_log(logctx, AV_LOG_ERROR, "offset_for_non_ref_pic or offset_for_top_to_bottom_field is out of range\n");
      return AVERROR_INVALIDDATA;
    }
    sps->offset_for_non_ref_pic = static_cast<int>(non_ref);
    sps->offset_for_top_to_bottom_field = static_cast<int>(top_to_bottom);
    const int cycle = gb.Ue();
    // The limit is the size of offset_for_ref_frame, which the loop below fills by index.
    if (cycle < 0 || cycle >= 256) {
      av_log(logctx, AV_LOG_ERROR, "poc_cycle_length overflow %d\n", cycle);
      return AVERROR_INVALIDDATA;
    }
    sps->poc_cycle_length = cycle;
    for (int i = 0; i < cycle; ++i) {
      const int64_t offset = gb.Se();
      if (!FitsInt32(offset)) {
        av_log(logctx, AV_LOG_ERROR, "offset_for_ref_frame out of range\n");
        return AVERROR_INVALIDDATA;
      }
      sps->offset_for_ref_frame[i] = static_cast<int>(offset);
    }
  } else if (sps->poc_type != 2) {
    av_log(logctx, AV_LOG_ERROR, "illegal POC type %d\n", sps->poc_type);
    return AVERROR_INVALIDDATA;
  }
  sps->ref_frame_count = gb.Ue();
  if (sps->ref_frame_count < 0 || sps->ref_frame_count > 16) {
    av_log(logctx, AV_LOG_ERROR, "too many reference frames %d\n", sps->ref_frame_count);
    return AVERROR_INVALIDDATA;
  }
  sps->gaps_in_frame_num_allowed_flag = gb.Bit();
  // UeLong() gives UINT32_MAX for an unreadable code, and adding 1 wraps that to 0, which the
  // check below refuses.
  const uint32_t mb_width = gb.UeLong() + 1u;
  const uint32_t map_height = gb.UeLong() + 1u;
  sps->frame_mbs_only_flag = gb.Bit();
  // These limits keep 16 times the macroblock count within int. The height limit is halved when
  // frame_mbs_only_flag is 0, because the height is then doubled.
  if (mb_width == 0 || map_height == 0 || mb_width >= INT_MAX / 16 ||
      map_height >= static_cast<uint32_t>(INT_MAX / (16 * (2 - sps->frame_mbs_only_flag)))) {
    av_log(logctx, AV_LOG_ERROR, "mb_width/height overflow\n");
    return AVERROR_INVALIDDATA;
  }
  sps->mb_width = static_cast<int>(mb_width);
  // Without frame_mbs_only_flag a map unit covers two macroblock rows of the frame: 34 units give
  // 68 rows, or 1088 lines.
  sps->mb_height = static_cast<int>(map_height) * (2 - sps->frame_mbs_only_flag);
  // The limits above look at each side alone; this call also refuses a width and height that are
  // too large together.
  if (av_image_check_size(16 * sps->mb_width, 16 * sps->mb_height, 0, logctx) < 0) {
    av_log(logctx, AV_LOG_ERROR, "mb_width/height overflow\n");
    return AVERROR_INVALIDDATA;
  }
  // The bit exists only when field coding is possible, so reading it for frame-only streams would
  // shift everything after it.
  if (!sps->frame_mbs_only_flag) sps->mb_aff = gb.Bit();
  sps->direct_8x8_inference_flag = gb.Bit();
  if (gb.Bit()) {  // frame_cropping_flag
    const uint32_t left = gb.UeLong(), right = gb.UeLong(), top = gb.UeLong(), bottom = gb.UeLong();
    const int vsub = sps->chroma_format_idc == 1 ? 1 : 0;
    const int hsub = (sps->chroma_format_idc == 1 || sps->chroma_format_idc == 2) ? 1 : 0;
    // Crop offsets are coded in chroma units, and vertically also in field lines when fields are
    // allowed. For frame-only 4:2:0, step_y is 1 << 1 = 2, so a bottom offset of 4 removes 8 lines
    // and 1088 becomes 1080.
    const uint32_t step_x = 1u << hsub;
    const uint32_t step_y = static_cast<uint32_t>(2 - sps->frame_mbs_only_flag) << vsub;
    const uint64_t width = 16ull * sps->mb_width, height = 16ull * sps->mb_height;
    // The limit on each offset keeps its scaled value within int, and the sums are made in 64 bits
    // so they cannot wrap. At least one column and one row must remain.
    if (left > INT_MAX / 4 / step_x || right > INT_MAX / 4 / step_x || top > INT_MAX / 4 / step_y ||
        bottom > INT_MAX / 4 / step_y || (uint64_t{left} + right) * step_x >= width ||
        (uint64_t{top} + bottom) * step_y >= height) {
      // Bad cropping does not refuse the SPS. The crop fields stay 0 and the full coded size is
      // used.
      av_log(logctx, AV_LOG_WARNING, "crop values invalid %u %u %u %u\n", left, right, top, bottom);
    } else {
      sps->crop_left = static_cast<int>(left * step_x);
      sps->crop_right = static_cast<int>(right * step_x);
      sps->crop_top = static_cast<int>(top * step_y);
      sps->crop_bottom = static_cast<int>(bottom * step_y);
    }
  }
  sps->vui_parameters_present_flag = gb.Bit();
  if (sps->vui_parameters_present_flag && H264DecodeVui(gb, sps.get(), logctx) < 0) return AVERROR_INVALIDDATA;
  // Reads past the end return zeros rather than stopping the parse, so this one check after the
  // last field is what refuses a truncated SPS.
  if (gb.Overread()) {
    av_log(logctx, AV_LOG_ERROR, "Overread SPS by %d bits\n", static_cast<int>(gb.Pos() - gb.SizeBits()));
    return AVERROR_INVALIDDATA;
  }
  // A picture parameter set naming a replaced SPS stays: streams that
  // resend a changed SPS without its PPS go on decoding with the new one.
  if (ps->cur_sps && ps->cur_sps->sps_id == sps_id && ps->cur_sps->raw != sps->raw) ps->cur_sps.reset();
  // A byte-identical resend leaves cur_sps in place. Whoever still holds the replaced set keeps it
  // alive through its shared_ptr.
  ps->sps[sps_id] = std::move(sps);
  return 0;
}

int H264DecodePps(const uint8_t* rbsp, size_t size, const uint8_t* raw, size_t raw_size, H264ParamSets* ps,
                  void* logctx) {
  if (size < 2) return AVERROR_INVALIDDATA;
  BitReader gb(rbsp + 1, size - 1);
  auto pps = std::make_shared<H264Pps>();
  pps->raw.assign(raw, raw + raw_size);
  const int pps_id = gb.Ue();
  if (pps_id < 0 || pps_id >= 256) {
    av_log(logctx, AV_LOG_ERROR, "pps_id %d out of range\n", pps_id);
    return AVERROR_INVALIDDATA;
  }
  pps->pps_id = pps_id;
  pps->sps_id = gb.Ue();
  // The range tests must come before the lookup, since sps_id is used as an array index.
  if (pps->sps_id < 0 || pps->sps_id >= 32 || !ps->sps[pps->sps_id]) {
    av_log(logctx, AV_LOG_ERROR, "sps_id %d out of range\n", pps->sps_id);
    return AVERROR_INVALIDDATA;
  }
  // This SPS supplies the picture size, bit depth, chroma format and profile that decide how the
  // rest of the PPS is read.
  const H264Sps& sps = *ps->sps[pps->sps_id];
  pps->cabac = gb.Bit();
  pps->pic_order_present = gb.Bit();
  const int groups = gb.Ue() + 1;
  if (groups < 1 || groups > 8) {
    av_log(logctx, AV_LOG_ERROR, "slice group count %d out of range\n", groups);
    return AVERROR_INVALIDDATA;
  }
  pps->slice_group_count = groups;
  if (groups > 1) {
    const int map_type = gb.Ue();
    // Turns the frame height back into map units: 120 macroblocks across and 68 rows with field
    // coding give 120 * 34 = 4080.
    const uint32_t map_units = static_cast<uint32_t>(sps.mb_width) * (sps.mb_height / (2 - sps.frame_mbs_only_flag));
    // The slice group layout is not kept. Each map type has its own fields, which are read only to
    // reach the ones after them; type 1 has none.
    if (map_type == 0) {
      for (int i = 0; i < groups; ++i) gb.UeLong();
    } else if (map_type == 2) {
      for (int i = 0; i < groups - 1; ++i) {
        gb.UeLong();
        gb.UeLong();
      }
    } else if (map_type >= 3 && map_type <= 5) {
      gb.Bit();
      gb.UeLong();
    } else if (map_type == 6) {
      // An unreadable code wraps to 0 here. The count must match the picture size from the SPS,
      // which also bounds the skip below.
      const uint32_t count = gb.UeLong() + 1u;
      if (count == 0 || count != uint32_t{map_units}) {
        av_log(logctx, AV_LOG_ERROR, "pic_size_in_map_units %u invalid\n", count);
        return AVERROR_INVALIDDATA;
      }
      // One group id is stored per map unit, in just enough bits for the group count: three groups
      // need 2 bits each. A skip past the end marks the reader and is refused at the end of the
      // parse.
      gb.Skip(static_cast<size_t>(count) * CeilLog2(groups));
    } else if (map_type != 1) {
      av_log(logctx, AV_LOG_ERROR, "slice_group_map_type %d out of range\n", map_type);
      return AVERROR_INVALIDDATA;
    }
  }
  pps->ref_count[0] = gb.Ue() + 1;
  pps->ref_count[1] = gb.Ue() + 1;
  if (pps->ref_count[0] < 1 || pps->ref_count[1] < 1 || pps->ref_count[0] > 32 || pps->ref_count[1] > 32) {
    av_log(logctx, AV_LOG_ERROR, "reference overflow (pps)\n");
    return AVERROR_INVALIDDATA;
  }
  pps->weighted_pred = gb.Bit();
  pps->weighted_bipred_idc = gb.Bits(2);
  // Two bits can hold 3, but only 0 to 2 are valid modes.
  if (pps->weighted_bipred_idc > 2) {
    av_log(logctx, AV_LOG_ERROR, "weighted_bipred_idc %d out of range\n", pps->weighted_bipred_idc);
    return AVERROR_INVALIDDATA;
  }
  // Each bit of luma depth above 8 extends the QP range downwards by 6. At 10 bits the offset is
  // 12, so the lowest accepted init_qp of -38 is stored as 0 and a coded 0 as 38.
  const int qp_bd_offset = 6 * (sps.bit_depth_luma - 8);
  const int64_t init_qp = gb.Se(), init_qs = gb.Se();
  if (init_qp < -(26 + qp_bd_offset) || init_qp > 25 || init_qs < -26 || init_qs > 25) {
    av_log(logctx, AV_LOG_ERROR, "pic_init_qp/qs out of range\n");
    return AVERROR_INVALIDDATA;
  }
  pps->init_qp = static_cast<int>(init_qp) + 26 + qp_bd_offset;
  pps->init_qs = static_cast<int>(init_qs) + 26 + qp_bd_offset;
  const int64_t chroma_offset = gb.Se();
  if (chroma_offset < -12 || chroma_offset > 12) {
    av_log(logctx, AV_LOG_ERROR, "chroma_qp_index_offset %d is out of range\n", static_cast<int>(chroma_offset));
    return AVERROR_INVALIDDATA;
  }
  // The second offset follows the first unless the optional tail below replaces it.
  pps->chroma_qp_index_offset[0] = pps->chroma_qp_index_offset[1] = static_cast<int>(chroma_offset);
  pps->deblocking_filter_parameters_present = gb.Bit();
  pps->constrained_intra_pred = gb.Bit();
  pps->redundant_pic_cnt_present = gb.Bit();
  // Some profiles carry no further fields; streams that pad them anyway
  // are read as if they did not.
  const bool more_allowed =
      !((sps.profile_idc == 66 || sps.profile_idc == 77 || sps.profile_idc == 88) && (sps.constraint_set_flags & 0xE0));
  // The tail is optional and has no flag of its own, so its presence is inferred from bits left
  // before the stop bit. It is ignored for profiles 66, 77 and 88 when any of the top three
  // constraint bits is set.
  if (!gb.Overread() && gb.MoreRbspData() && more_allowed) {
    pps->transform_8x8_mode = gb.Bit();
    // The 8x8 lists are coded only when the 8x8 transform is on; without it just the six 4x4 lists
    // can follow.
    if (gb.Bit() &&
        !H264ScalingMatrices(gb, pps->transform_8x8_mode ? (sps.chroma_format_idc == 3 ? 6 : 2) : 0, logctx))
      return AVERROR_INVALIDDATA;
    const int64_t second = gb.Se();
    if (second < -12 || second > 12) {
      av_log(logctx, AV_LOG_ERROR, "second_chroma_qp_index_offset %d is out of range\n", static_cast<int>(second));
      return AVERROR_INVALIDDATA;
    }
    pps->chroma_qp_index_offset[1] = static_cast<int>(second);
  }
  if (gb.Overread()) {
    av_log(logctx, AV_LOG_ERROR, "Overread PPS\n");
    return AVERROR_INVALIDDATA;
  }
  // Unlike for an SPS, the bytes are not compared: any PPS resent under the active id clears
  // cur_pps.
  if (ps->cur_pps && ps->cur_pps->pps_id == pps_id) ps->cur_pps.reset();
  ps->pps[pps_id] = std::move(pps);
  return 0;
}

// Walks the messages of one SEI unit, each a type, a size and a payload. Results go straight into
// sei, so messages read before a failing one keep their effect.
int H264DecodeSei(const uint8_t* rbsp, size_t size, H264Sei* sei, void* logctx) {
  size_t pos = 1;  // past the NAL header
  // Stop at the trailing bits (a last byte of 0x80).
  while (pos < size && !(pos + 1 == size && rbsp[pos] == 0x80)) {
    uint32_t type = 0, payload = 0;
    // Type and size are sums of bytes that go on while a byte is 0xFF: FF 2D gives 255 + 45 = 300.
    // The cap stops a long run of FF from overflowing the sum.
    do {
      if (pos >= size) return AVERROR_INVALIDDATA;
      type += rbsp[pos];
    } while (rbsp[pos++] == 0xFF && type < (1u << 20));
    do {
      if (pos >= size) return AVERROR_INVALIDDATA;
      payload += rbsp[pos];
    } while (rbsp[pos++] == 0xFF && payload < (1u << 20));
    // pos is at most size here, so the subtraction cannot wrap.
    if (payload > size - pos) {
      av_log(logctx, AV_LOG_ERROR, "SEI type %u size %u truncated at %zu\n", type, payload, size - pos);
      return AVERROR_INVALIDDATA;
    }
    // The reader is limited to this payload, so a short message cannot take bits from the next
    // one.
    BitReader gb(rbsp + pos, payload);
    switch (type) {
      case 1:  // picture timing
        // The widths of the delay fields come from the SPS, which is not known yet, so the bytes
        // are copied. A later picture timing message replaces an earlier one.
        sei->picture_timing_seen = true;
        sei->picture_timing.assign(rbsp + pos, rbsp + pos + payload);
        break;
      case 6: {  // recovery point
        const uint32_t count = gb.UeLong();
        // UINT32_MAX from an unreadable code also fails this test.
        if (count >= (1u << 16)) {
          av_log(logctx, AV_LOG_ERROR, "recovery_frame_cnt %u is out of range\n", count);
          return AVERROR_INVALIDDATA;
        }
        sei->recovery_frame_cnt = static_cast<int>(count);
        break;
      }
      case 45: {  // frame packing arrangement
        // The arrangement id is read only to reach the cancel flag behind it.
        gb.UeLong();
        sei->frame_packing_cancel = static_cast<int>(gb.Bit());
        break;
      }
      default:
        break;
    }
    // Moves by the declared size, not by the bits read, so unknown types and unread fields are
    // passed over.
    pos += payload;
  }
  return 0;
}

int H264ProcessPictureTiming(H264Sei* sei, const H264Sps& sps, void* logctx) {
  if (!sei->picture_timing_seen) return 0;
  BitReader gb(sei->picture_timing.data(), sei->picture_timing.size());
  // The two delays come before pic_struct and are present when either HRD block is. Their values
  // are not needed, but their widths must be right for pic_struct to be found.
  if (sps.nal_hrd_parameters_present_flag || sps.vcl_hrd_parameters_present_flag) {
    gb.Bits(sps.hrd.cpb_removal_delay_length);
    gb.Bits(sps.hrd.dpb_output_delay_length);
  }
  if (sps.pic_struct_present_flag) {
    const int pic_struct = static_cast<int>(gb.Bits(4));
    if (pic_struct > 8) {
      av_log(logctx, AV_LOG_ERROR, "pic_struct %d\n", pic_struct);
      // Clearing the flag makes a later call on the same payload return 0 instead of failing
      // again. After success the flag stays set until Reset().
      sei->picture_timing_seen = false;
      return AVERROR_INVALIDDATA;
    }
    if (gb.Overread()) {
      sei->picture_timing_seen = false;
      return AVERROR_INVALIDDATA;
    }
    sei->pic_struct = pic_struct;
  }
  return 0;
}

int H264DecodeExtradata(const uint8_t* data, size_t size, H264ParamSets* ps, void* logctx) {
  if (!data || size == 0) return 0;
  std::vector<uint8_t> rbsp;
  // The parser results are dropped on purpose of the loop: a refused unit is skipped and the
  // remaining ones are still tried. Errors returned by this function concern only the avcC layout.
  auto decode = [&](const uint8_t* nal, size_t n) {
    if (n < 1) return;
    ExtractRbsp(nal, n, n, &rbsp);
    // The low five bits of the header are the unit type, so 0x67 is 7 (SPS) and 0x68 is 8 (PPS).
    const int type = nal[0] & 0x1F;
    if (type == 7) H264DecodeSps(rbsp.data(), rbsp.size(), nal, n, ps, logctx);
    else if (type == 8) H264DecodePps(rbsp.data(), rbsp.size(), nal, n, ps, logctx);
  };
  // An avcC record starts with version byte 1, while an Annex B buffer starts with a zero byte.
  if (data[0] == 1) {
    if (size < 7) {
      av_log(logctx, AV_LOG_ERROR, "avcC %zu too short\n", size);
      return AVERROR_INVALIDDATA;
    }
    // The two low bits hold the length size minus one, so 0xFF gives 4.
    const int length_size = (data[4] & 3) + 1;
    size_t pos = 5;
    // The SPS list comes before the PPS list, which is the order H264DecodePps depends on.
    for (int list = 0; list < 2; ++list) {
      if (pos >= size) return AVERROR_INVALIDDATA;
      // The SPS count has only five bits, with reserved bits above it: 0xE1 means one SPS. The PPS
      // count uses the whole byte.
      const int count = list == 0 ? (data[pos] & 0x1F) : data[pos];
      ++pos;
      for (int i = 0; i < count; ++i) {
        if (pos + 2 > size) return AVERROR_INVALIDDATA;
        // Each unit has a 16-bit big-endian length in front: 00 19 means 25 bytes. Sets stored
        // before a truncated entry stay stored.
        const size_t n = (size_t{data[pos]} << 8) | data[pos + 1];
        pos += 2;
        if (n > size - pos) {
          av_log(logctx, AV_LOG_ERROR, "Decoding %s %d from avcC failed\n", list ? "pps" : "sps", i);
          return AVERROR_INVALIDDATA;
        }
        decode(data + pos, n);
        pos += n;
      }
    }
    return length_size;
  }
  // Units are decoded in stream order, so a PPS placed before its SPS is refused unless that SPS
  // id is already stored.
  for (const NalUnit& nal : SplitAnnexB(data, size)) decode(nal.data, nal.size);
  return 0;
}

// Adds flag bits above the 8-bit profile number. Profile 66 with 0x40 set gives 66 + 512 = 578,
// and profile 110 with 0x10 set gives 110 + 2048 = 2158. Other profiles are returned unchanged.
int H264Profile(const H264Sps& sps) {
  int profile = sps.profile_idc;
  switch (sps.profile_idc) {
    case 66:  // baseline
      profile |= (sps.constraint_set_flags & 0x40) ? (1 << 9) : 0;
      break;
    case 110: case 122: case 244:
      profile |= (sps.constraint_set_flags & 0x10) ? (1 << 11) : 0;
      break;
    default:
      break;
  }
  return profile;
}

}  // namespace ffvt
