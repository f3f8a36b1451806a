/*
 * Parses HEVC VPS, SPS and PPS NAL units and selected SEI messages into the structures held in
 * HevcParamSets and HevcSei. Each parameter set parser builds a new object, reads fields strictly
 * in bitstream order, range-checks them and stores the object after the last check, so a rejected
 * unit leaves the tables as they were. Order matters across units: an SPS needs its VPS already
 * stored, and a PPS needs its SPS, whose sizes and bit depth bound the PPS fields. Values that are
 * not kept are still read, because later fields can only be found by consuming earlier ones.
 * Replacing a VPS or SPS with different bytes drops the sets that depend on it.
 * HevcDecodeExtradata feeds the same parsers from either hvcC or Annex B data.
 */
#include "ffvtcodec_hevc_ps.h"

#include <climits>

#include "ffvtcodec_bits.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

namespace ffvt {
namespace {

constexpr int kMaxSubLayers = 7;
constexpr int kMaxDpbSize = 16;
// Default active reference counts in a PPS may equal this limit, while explicitly coded short-term
// counts must stay below it, giving at most 15 per direction.
constexpr int kMaxRefs = 16;
constexpr int kMaxShortTermRps = 64;
constexpr int kMaxLongTermRefPics = 32;

// Reads the general profile and level, then steps over the per-sub-layer ones. The highest
// sub-layer is described by the general fields, so the loops cover max_sub_layers - 1 entries.
int HevcDecodePtl(BitReader& gb, int max_sub_layers, HevcPtl* ptl, void* logctx) {
  ptl->profile_space = gb.Bits(2);
  ptl->tier_flag = gb.Bit();
  ptl->profile_idc = gb.Bits(5);
  ptl->profile_compatibility_flags = gb.Bits(32);
  ptl->constraint_flags = (uint64_t{gb.Bits(16)} << 32) | gb.Bits(32);
  ptl->level_idc = gb.Bits(8);
  int profile_present[kMaxSubLayers] = {}, level_present[kMaxSubLayers] = {};
  for (int i = 0; i < max_sub_layers - 1; ++i) {
    profile_present[i] = gb.Bit();
    level_present[i] = gb.Bit();
  }
  if (max_sub_layers > 1) {
    // The presence flags are padded to eight pairs of bits. With max_sub_layers = 3, two pairs
    // were read above and six are dropped here, 16 bits in total. With a single sub-layer there is
    // no padding.
    for (int i = max_sub_layers - 1; i < 8; ++i) gb.Bits(2);
  }
  for (int i = 0; i < max_sub_layers - 1; ++i) {
    // A sub-layer profile takes 88 bits (2 + 1 + 5 + 32 + 48), the same layout as the general
    // profile without its level. The level is a separate 8 bits, present under its own flag.
    if (profile_present[i]) gb.Skip(88);
    if (level_present[i]) gb.Skip(8);
  }
  if (gb.Overread()) {
    av_log(logctx, AV_LOG_ERROR, "PTL information too short\n");
    return AVERROR_INVALIDDATA;
  }
  return 0;
}

// Consumes one sub-layer's HRD table without keeping it. It does no checking itself and returns 0;
// HevcDecodeHrd tests for overread after calling it, and keeps cpb_count within 1 to 32.
int HevcDecodeSubLayerHrd(BitReader& gb, int cpb_count, int sub_pic) {
  for (int i = 0; i < cpb_count; ++i) {
    gb.UeLong();
    gb.UeLong();
    if (sub_pic) {
      gb.UeLong();
      gb.UeLong();
    }
    gb.Bit();
  }
  return 0;
}

// Walks the HRD syntax to move the reader past it; no value is stored. An error here makes the
// calling VPS or VUI parser reject its whole unit, since the position of the following fields
// would be unknown.
int HevcDecodeHrd(BitReader& gb, int common, int max_sub_layers, void* logctx) {
  int nal = 0, vcl = 0, sub_pic = 0;
  if (common) {
    nal = gb.Bit();
    vcl = gb.Bit();
    if (nal || vcl) {
      sub_pic = gb.Bit();
      if (sub_pic) gb.Skip(8 + 5 + 1 + 5);
      gb.Skip(4 + 4);
      if (sub_pic) gb.Skip(4);
      gb.Skip(5 + 5 + 5);
    }
  }
  for (int i = 0; i < max_sub_layers; ++i) {
    const int fixed_general = gb.Bit();
    // A set general flag implies the fixed-rate-within-CVS flag, so that one is read only when the
    // general flag is 0. The low-delay bit exists only for a non-fixed rate, and when it is set no
    // count is coded and cpb_count stays 1.
    int fixed_cvs = 1, low_delay = 0;
    if (!fixed_general) fixed_cvs = gb.Bit();
    if (fixed_cvs) gb.UeLong();
    else low_delay = gb.Bit();
    int cpb_count = 1;
    if (!low_delay) {
      cpb_count = gb.Ue() + 1;
      if (cpb_count < 1 || cpb_count > 32) {
        av_log(logctx, AV_LOG_ERROR, "nb_cpb %d invalid\n", cpb_count);
        return AVERROR_INVALIDDATA;
      }
    }
    if (nal) HevcDecodeSubLayerHrd(gb, cpb_count, sub_pic);
    if (vcl) HevcDecodeSubLayerHrd(gb, cpb_count, sub_pic);
    if (gb.Overread()) return AVERROR_INVALIDDATA;
  }
  return 0;
}

// Validates and skips scaling lists for both SPS and PPS. The coefficients are discarded, but each
// must be read because the number of bits they take is variable.
int HevcScalingListData(BitReader& gb, void* logctx) {
  for (int size_id = 0; size_id < 4; ++size_id) {
    // The largest size has lists for matrix ids 0 and 3 only, hence the step of 3.
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      if (!gb.Bit()) {
        const int delta = gb.Ue();
        // The delta points back to an earlier list of the same size and may not reach before id 0.
        // For size_id 3 it counts in steps of 3: at matrix_id 3, delta 1 refers to list 0 and is
        // accepted, while delta 2 gives 6 > 3 and is rejected.
        if (delta < 0 || (size_id == 3 ? delta * 3 : delta) > matrix_id) {
          av_log(logctx, AV_LOG_ERROR, "Invalid delta in scaling list data: %d.\n", delta);
          return AVERROR_INVALIDDATA;
        }
      } else {
        const int coefs = size_id == 0 ? 16 : 64;
        // Only the two larger sizes carry a separate DC value. It is coded minus 8, so coded
        // values -7 to 247 map to the valid range 1 to 255.
        if (size_id > 1) {
          const int64_t dc = gb.Se() + 8;
          if (dc < 1 || dc > 255) {
            av_log(logctx, AV_LOG_ERROR, "scaling_list_dc_coef out of range\n");
            return AVERROR_INVALIDDATA;
          }
        }
        for (int i = 0; i < coefs; ++i) {
          const int64_t delta = gb.Se();
          if (delta < -128 || delta > 127) {
            av_log(logctx, AV_LOG_ERROR, "scaling_list_delta_coef out of range\n");
            return AVERROR_INVALIDDATA;
          }
        }
      }
      if (gb.Overread()) return AVERROR_INVALIDDATA;
    }
  }
  return 0;
}

// Fills the VUI part of an SPS. The caller must already have set chroma_format_idc, max_sub_layers
// and the conformance window, because the display window is scaled by the first and added to the
// last.
int HevcDecodeVui(BitReader& gb, HevcSps* sps, void* logctx) {
  static const int kSar[17][2] = {{0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                  {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                  {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};
  if (gb.Bit()) {
    const int idc = gb.Bits(8);
    // Indices below 17 pick a ratio from the table and 255 means an explicit 16-bit pair. Other
    // indices only cause a warning and leave the stored ratio untouched, as no extra bits follow
    // them.
    if (idc < 17) {
      sps->sar_num = kSar[idc][0];
      sps->sar_den = kSar[idc][1];
    } else if (idc == 255) {
      sps->sar_num = gb.Bits(16);
      sps->sar_den = gb.Bits(16);
    } else {
      av_log(logctx, AV_LOG_WARNING, "Unknown SAR index: %u.\n", idc);
    }
  }
  // Overscan: the second flag is coded only if the first is set, and neither is kept.
  if (gb.Bit()) gb.Bit();
  sps->video_signal_type_present_flag = gb.Bit();
  if (sps->video_signal_type_present_flag) {
    gb.Bits(3);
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
    // Both locations are validated, but only the top field's is stored.
    if (top > 5 || bottom > 5) {
      av_log(logctx, AV_LOG_ERROR, "chroma_sample_loc_type out of range\n");
      return AVERROR_INVALIDDATA;
    }
    sps->chroma_sample_loc_type_top = static_cast<int>(top);
  }
  gb.Bit();  // neutral_chroma_indication_flag
  sps->field_seq_flag = gb.Bit();
  sps->frame_field_info_present_flag = gb.Bit();
  if (gb.Bit()) {  // default_display_window_flag: applied to the output window
    const int hmult = (sps->chroma_format_idc == 1 || sps->chroma_format_idc == 2) ? 2 : 1;
    const int vmult = sps->chroma_format_idc == 1 ? 2 : 1;
    const uint32_t left = gb.UeLong(), right = gb.UeLong(), top = gb.UeLong(), bottom = gb.UeLong();
    // The limit of INT_MAX / 4 leaves room for two additions. One offset is at most 536870911,
    // doubled 1073741822, and the conformance window already in win_* has the same bound, so their
    // sum of 2147483644 still fits in an int.
    if (left > INT_MAX / 4 || right > INT_MAX / 4 || top > INT_MAX / 4 || bottom > INT_MAX / 4) {
      av_log(logctx, AV_LOG_ERROR, "Invalid default display window\n");
      return AVERROR_INVALIDDATA;
    }
    sps->win_left += static_cast<int>(left) * hmult;
    sps->win_right += static_cast<int>(right) * hmult;
    sps->win_top += static_cast<int>(top) * vmult;
    sps->win_bottom += static_cast<int>(bottom) * vmult;
  }
  sps->vui_timing_info_present_flag = gb.Bit();
  if (sps->vui_timing_info_present_flag) {
    sps->vui_num_units_in_tick = gb.Bits(32);
    sps->vui_time_scale = gb.Bits(32);
    if (gb.Bit()) gb.UeLong();  // poc_proportional_to_timing, num_ticks_poc_diff_one_minus1
    if (gb.Bit() && HevcDecodeHrd(gb, 1, sps->max_sub_layers, logctx) < 0) return AVERROR_INVALIDDATA;
  }
  if (gb.Bit()) {  // bitstream_restriction_flag
    // The three flags here and the four values after the segmentation field are read only to keep
    // the reader in step.
    gb.Bits(3);
    const uint32_t seg = gb.UeLong();
    if (seg > 4095) {
      av_log(logctx, AV_LOG_ERROR, "min_spatial_segmentation_idc %u out of range\n", seg);
      return AVERROR_INVALIDDATA;
    }
    sps->min_spatial_segmentation_idc = static_cast<int>(seg);
    gb.UeLong();
    gb.UeLong();
    gb.UeLong();
    gb.UeLong();
  }
  return 0;
}

// Looks up the pixel format by bit depth (row) and chroma_format_idc (column). chroma is used as
// an index unchecked here, so the caller must have limited it to 0 to 3. A depth without a row,
// such as 11, yields AV_PIX_FMT_NONE.
int HevcPixFmt(int chroma, int depth) {
  static const int kFmt[4][4] = {
      {AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P},
      {AV_PIX_FMT_GRAY9, AV_PIX_FMT_YUV420P9, AV_PIX_FMT_YUV422P9, AV_PIX_FMT_YUV444P9},
      {AV_PIX_FMT_GRAY10, AV_PIX_FMT_YUV420P10, AV_PIX_FMT_YUV422P10, AV_PIX_FMT_YUV444P10},
      {AV_PIX_FMT_GRAY12, AV_PIX_FMT_YUV420P12, AV_PIX_FMT_YUV422P12, AV_PIX_FMT_YUV444P12}};
  const int row = depth == 8 ? 0 : depth == 9 ? 1 : depth == 10 ? 2 : depth == 12 ? 3 : -1;
  return row < 0 ? AV_PIX_FMT_NONE : kFmt[row][chroma];
}

}  // namespace

// Decodes one short-term reference picture set, either coded explicitly or predicted from an
// earlier set. idx is the set's position and count the number in the SPS; idx == count means the
// set comes from a slice header. While an SPS is parsed, rps points into sets itself. That works
// because rps is cleared first and the reference is an entry with a lower index. Set 0 has nothing
// before it, so it has no prediction flag.
int HevcDecodeShortTermRps(BitReader& gb, int idx, int count, const std::vector<HevcShortTermRps>& sets,
                           HevcShortTermRps* rps, void* logctx) {
  *rps = HevcShortTermRps();
  const int inter = idx != 0 ? static_cast<int>(gb.Bit()) : 0;
  if (inter) {
    int delta_idx = 1;
    // Within the SPS the reference is simply the previous set. A slice header may reach further
    // back: with idx = 3 and a delta_idx of 2 it uses sets[1]. Keeping delta_idx between 1 and idx
    // keeps the index inside the sets already decoded.
    if (idx == count) {
      delta_idx = gb.Ue() + 1;
      if (delta_idx < 1 || delta_idx > idx) {
        av_log(logctx, AV_LOG_ERROR, "Invalid value of delta_idx in slice header RPS: %d > %d.\n", delta_idx, idx);
        return AVERROR_INVALIDDATA;
      }
    }
    const HevcShortTermRps& ref = sets[idx - delta_idx];
    const int sign = gb.Bit();
    // The addition is unsigned, so a coded value of 0xFFFFFFFF wraps to 0 and fails the lower
    // bound instead of passing as a small delta.
    const uint32_t abs_delta = gb.UeLong() + 1u;
    if (abs_delta < 1 || abs_delta > 32768) {
      av_log(logctx, AV_LOG_ERROR, "Invalid value of abs_delta_rps: %u\n", abs_delta);
      return AVERROR_INVALIDDATA;
    }
    const int delta_rps = (1 - 2 * sign) * static_cast<int>(abs_delta);
    const int n = ref.NumDeltaPocs();
    // One slot for each delta of the reference set, at most 32, plus one at index n for the
    // reference picture itself. Slots run through the negative deltas first, then the positive
    // ones.
    uint8_t used[33] = {}, use_delta[33] = {};
    for (int j = 0; j <= n; ++j) {
      used[j] = static_cast<uint8_t>(gb.Bit());
      // A picture used by the current one is kept implicitly. For an unused picture a second bit
      // decides: 1 keeps it in the set for later pictures, 0 drops it.
      use_delta[j] = used[j] ? 1 : static_cast<uint8_t>(gb.Bit());
    }
    bool full = false;
    // Both helpers refuse an entry beyond 32 and raise full instead, so the merge can run to its
    // end and the error is reported once afterwards.
    auto put0 = [&](int d, uint8_t u) {
      if (rps->num_negative >= 32) return void(full = true);
      rps->delta_poc_s0[rps->num_negative] = d;
      rps->used_s0[rps->num_negative++] = u;
    };
    auto put1 = [&](int d, uint8_t u) {
      if (rps->num_positive >= 32) return void(full = true);
      rps->delta_poc_s1[rps->num_positive] = d;
      rps->used_s1[rps->num_positive++] = u;
    };
    // Builds the negative list ordered from nearest to farthest. Shifted positives are visited
    // from the largest down, then delta_rps itself, then the shifted negatives. With reference
    // negatives {-1, -3}, positives {2}, delta_rps -4 and all entries kept, the result is -2, -4,
    // -5, -7. A shifted delta of 0 would be the current picture, so it enters neither list.
    for (int j = ref.num_positive - 1; j >= 0; --j) {
      const int d = ref.delta_poc_s1[j] + delta_rps;
      if (d < 0 && use_delta[ref.num_negative + j]) put0(d, used[ref.num_negative + j]);
    }
    if (delta_rps < 0 && use_delta[n]) put0(delta_rps, used[n]);
    for (int j = 0; j < ref.num_negative; ++j) {
      const int d = ref.delta_poc_s0[j] + delta_rps;
      if (d < 0 && use_delta[j]) put0(d, used[j]);
    }
    // The positive list mirrors this, walking the negatives backwards first. The same reference
    // with delta_rps +2 gives 1, 2, 4, while -3 becomes -1 and belongs to the negative list.
    for (int j = ref.num_negative - 1; j >= 0; --j) {
      const int d = ref.delta_poc_s0[j] + delta_rps;
      if (d > 0 && use_delta[j]) put1(d, used[j]);
    }
    if (delta_rps > 0 && use_delta[n]) put1(delta_rps, used[n]);
    for (int j = 0; j < ref.num_positive; ++j) {
      const int d = ref.delta_poc_s1[j] + delta_rps;
      if (d > 0 && use_delta[ref.num_negative + j]) put1(d, used[ref.num_negative + j]);
    }
    if (full || rps->NumDeltaPocs() > 32) {
      av_log(logctx, AV_LOG_ERROR, "Invalid num_delta_pocs: %d\n", rps->NumDeltaPocs());
      return AVERROR_INVALIDDATA;
    }
  } else {
    const int neg = gb.Ue(), pos = gb.Ue();
    if (neg < 0 || pos < 0 || neg >= kMaxRefs || pos >= kMaxRefs) {
      av_log(logctx, AV_LOG_ERROR, "Too many refs in a short term RPS.\n");
      return AVERROR_INVALIDDATA;
    }
    // Explicit deltas are coded as the distance to the previous entry minus 1. Coded values 0 and
    // 1 become steps of 1 and 2, giving -1 and -3. The positive list starts again from 0 and
    // counts upwards.
    int poc = 0;
    for (int i = 0; i < neg; ++i) {
      const uint32_t d = gb.UeLong() + 1u;
      if (d < 1 || d > 32768) {
        av_log(logctx, AV_LOG_ERROR, "Invalid value of delta_poc: %u\n", d);
        return AVERROR_INVALIDDATA;
      }
      poc -= static_cast<int>(d);
      rps->delta_poc_s0[i] = poc;
      rps->used_s0[i] = static_cast<uint8_t>(gb.Bit());
    }
    poc = 0;
    for (int i = 0; i < pos; ++i) {
      const uint32_t d = gb.UeLong() + 1u;
      if (d < 1 || d > 32768) {
        av_log(logctx, AV_LOG_ERROR, "Invalid value of delta_poc: %u\n", d);
        return AVERROR_INVALIDDATA;
      }
      poc += static_cast<int>(d);
      rps->delta_poc_s1[i] = poc;
      rps->used_s1[i] = static_cast<uint8_t>(gb.Bit());
    }
    rps->num_negative = neg;
    rps->num_positive = pos;
  }
  return gb.Overread() ? AVERROR_INVALIDDATA : 0;
}

// Parses a VPS. rbsp is the payload used for reading and starts with the two-byte NAL header that
// is skipped here; raw is the unit as received, kept so that a later copy can be compared byte for
// byte.
int HevcDecodeVps(const uint8_t* rbsp, size_t size, const uint8_t* raw, size_t raw_size, HevcParamSets* ps,
                  void* logctx) {
  if (size < 3) return AVERROR_INVALIDDATA;
  BitReader gb(rbsp + 2, size - 2);
  auto vps = std::make_shared<HevcVps>();
  vps->raw.assign(raw, raw + raw_size);
  vps->vps_id = gb.Bits(4);
  gb.Bits(2);  // base layer internal and available
  gb.Bits(6);  // max_layers_minus1
  vps->max_sub_layers = gb.Bits(3) + 1;
  vps->temporal_id_nesting_flag = gb.Bit();
  if (gb.Bits(16) != 0xFFFF) {
    av_log(logctx, AV_LOG_ERROR, "vps_reserved_ffff_16bits is not 0xffff\n");
    return AVERROR_INVALIDDATA;
  }
  // The 3-bit field plus 1 can reach 8, one more than allowed.
  if (vps->max_sub_layers > kMaxSubLayers) {
    av_log(logctx, AV_LOG_ERROR, "vps_max_sub_layers out of range: %d\n", vps->max_sub_layers);
    return AVERROR_INVALIDDATA;
  }
  if (HevcDecodePtl(gb, vps->max_sub_layers, &vps->ptl, logctx) < 0) return AVERROR_INVALIDDATA;
  const int ordering = gb.Bit();
  // Without per-sub-layer ordering info, only the entry of the highest sub-layer is coded. For
  // max_sub_layers = 3 the loop then runs once, with i = 2.
  for (int i = ordering ? 0 : vps->max_sub_layers - 1; i < vps->max_sub_layers; ++i) {
    const int dpb = gb.Ue() + 1;
    const int reorder = gb.Ue();
    gb.UeLong();
    if (dpb < 1 || dpb > kMaxDpbSize) {
      av_log(logctx, AV_LOG_ERROR, "vps_max_dec_pic_buffering_minus1 out of range: %d\n", dpb - 1);
      return AVERROR_INVALIDDATA;
    }
    if (reorder < 0 || reorder > dpb - 1) av_log(logctx, AV_LOG_WARNING, "vps_max_num_reorder_pics out of range\n");
  }
  const int max_layer_id = gb.Bits(6);
  const int layer_sets = gb.Ue() + 1;
  // Checks the flag count against the bits left before skipping them. Three layer sets with
  // max_layer_id 1 need (3 - 1) * 2 = 4 flags, as the first set has none coded.
  if (layer_sets < 1 || layer_sets > 1024 ||
      static_cast<int64_t>(layer_sets - 1) * (max_layer_id + 1) > static_cast<int64_t>(gb.SizeBits() - gb.Pos())) {
    av_log(logctx, AV_LOG_ERROR, "too many layer_id_included_flags\n");
    return AVERROR_INVALIDDATA;
  }
  gb.Skip(static_cast<size_t>(layer_sets - 1) * (max_layer_id + 1));
  vps->timing_info_present_flag = gb.Bit();
  if (vps->timing_info_present_flag) {
    vps->num_units_in_tick = gb.Bits(32);
    vps->time_scale = gb.Bits(32);
    if (gb.Bit()) gb.UeLong();
    const int hrds = gb.Ue();
    if (hrds < 0 || hrds > layer_sets) {
      av_log(logctx, AV_LOG_ERROR, "vps_num_hrd_parameters %d is invalid\n", hrds);
      return AVERROR_INVALIDDATA;
    }
    for (int i = 0; i < hrds; ++i) {
      gb.UeLong();  // hrd_layer_set_idx
      // The first HRD has no flag for its common part; it is taken as present.
      const int common = i > 0 ? static_cast<int>(gb.Bit()) : 1;
      if (HevcDecodeHrd(gb, common, vps->max_sub_layers, logctx) < 0) return AVERROR_INVALIDDATA;
    }
  }
  if (gb.Overread()) {
    av_log(logctx, AV_LOG_ERROR, "Overread VPS\n");
    return AVERROR_INVALIDDATA;
  }
  const int id = vps->vps_id;
  // A changed VPS ends the sequence parameter sets built on it, and theirs
  // the picture parameter sets.
  if (ps->vps[id] && ps->vps[id]->raw != vps->raw) {
    // A repeated VPS with identical bytes does not get here, so its dependents survive. The PPS
    // loop must run before sps.reset(), since it still reads sps->sps_id.
    for (auto& sps : ps->sps) {
      if (!sps || sps->vps_id != id) continue;
      for (auto& pps : ps->pps) {
        if (pps && pps->sps_id == sps->sps_id) pps.reset();
      }
      sps.reset();
    }
    ps->cur_vps.reset();
    ps->cur_sps.reset();
    ps->cur_pps.reset();
  }
  ps->vps[id] = std::move(vps);
  return 0;
}

// Parses an SPS whose VPS must already be stored. Many fields set limits or bit widths for later
// ones, so both the reading order and the early range checks matter.
int HevcDecodeSps(const uint8_t* rbsp, size_t size, const uint8_t* raw, size_t raw_size, HevcParamSets* ps,
                  void* logctx) {
  if (size < 3) return AVERROR_INVALIDDATA;
  BitReader gb(rbsp + 2, size - 2);
  auto sps = std::make_shared<HevcSps>();
  sps->raw.assign(raw, raw + raw_size);
  sps->vps_id = gb.Bits(4);
  if (!ps->vps[sps->vps_id]) {
    av_log(logctx, AV_LOG_ERROR, "VPS %d does not exist\n", sps->vps_id);
    return AVERROR_INVALIDDATA;
  }
  sps->max_sub_layers = gb.Bits(3) + 1;
  if (sps->max_sub_layers > kMaxSubLayers) {
    av_log(logctx, AV_LOG_ERROR, "sps_max_sub_layers out of range: %d\n", sps->max_sub_layers);
    return AVERROR_INVALIDDATA;
  }
  sps->temporal_id_nesting_flag = gb.Bit();
  if (HevcDecodePtl(gb, sps->max_sub_layers, &sps->ptl, logctx) < 0) return AVERROR_INVALIDDATA;
  const int sps_id = gb.Ue();
  if (sps_id < 0 || sps_id >= 16) {
    av_log(logctx, AV_LOG_ERROR, "SPS id out of range: %d\n", sps_id);
    return AVERROR_INVALIDDATA;
  }
  sps->sps_id = sps_id;
  sps->chroma_format_idc = gb.Ue();
  if (sps->chroma_format_idc < 0 || sps->chroma_format_idc > 3) {
    av_log(logctx, AV_LOG_ERROR, "chroma_format_idc %d is invalid\n", sps->chroma_format_idc);
    return AVERROR_INVALIDDATA;
  }
  if (sps->chroma_format_idc == 3) sps->separate_colour_plane_flag = gb.Bit();
  const uint32_t width = gb.UeLong(), height = gb.UeLong();
  // The INT_MAX tests come before the casts to int below, and av_image_check_size rejects
  // dimensions too large for picture buffers.
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX ||
      av_image_check_size(width, height, 0, logctx) < 0)
    return AVERROR_INVALIDDATA;
  sps->width = static_cast<int>(width);
  sps->height = static_cast<int>(height);
  if (gb.Bit()) {  // conformance_window_flag
    // Offsets are coded in chroma units: 2x2 luma samples for 4:2:0, 2x1 for 4:2:2 and 1x1
    // otherwise. In 4:2:0 a bottom offset of 4 removes 8 rows, turning 1088 into 1080.
    const int hmult = (sps->chroma_format_idc == 1 || sps->chroma_format_idc == 2) ? 2 : 1;
    const int vmult = sps->chroma_format_idc == 1 ? 2 : 1;
    const uint32_t left = gb.UeLong(), right = gb.UeLong(), top = gb.UeLong(), bottom = gb.UeLong();
    if (left > INT_MAX / 4 || right > INT_MAX / 4 || top > INT_MAX / 4 || bottom > INT_MAX / 4) {
      av_log(logctx, AV_LOG_ERROR, "Invalid conformance window\n");
      return AVERROR_INVALIDDATA;
    }
    sps->win_left = static_cast<int>(left) * hmult;
    sps->win_right = static_cast<int>(right) * hmult;
    sps->win_top = static_cast<int>(top) * vmult;
    sps->win_bottom = static_cast<int>(bottom) * vmult;
  }
  sps->bit_depth = gb.Ue() + 8;
  sps->bit_depth_chroma = gb.Ue() + 8;
  if (sps->bit_depth < 8 || sps->bit_depth_chroma < 8) return AVERROR_INVALIDDATA;
  // For monochrome the chroma depth has no meaning, so a difference is accepted there.
  if (sps->chroma_format_idc && sps->bit_depth_chroma != sps->bit_depth) {
    av_log(logctx, AV_LOG_ERROR, "Luma bit depth (%d) is different from chroma bit depth (%d), this is unsupported.\n",
           sps->bit_depth, sps->bit_depth_chroma);
    return AVERROR_INVALIDDATA;
  }
  sps->pix_fmt = HevcPixFmt(sps->chroma_format_idc, sps->bit_depth);
  if (sps->pix_fmt == AV_PIX_FMT_NONE) {
    av_log(logctx, AV_LOG_ERROR, "Only bit depths 8, 9, 10 and 12 are supported, "
           "chroma_format_idc is %d, depth is %d\n", sps->chroma_format_idc, sps->bit_depth);
    return AVERROR_INVALIDDATA;
  }
  const int lsb = gb.Ue() + 4;
  if (lsb < 4 || lsb > 16) {
    av_log(logctx, AV_LOG_ERROR, "log2_max_pic_order_cnt_lsb_minus4 out range: %d\n", lsb - 4);
    return AVERROR_INVALIDDATA;
  }
  sps->log2_max_poc_lsb = lsb;
  const int ordering = gb.Bit();
  for (int i = ordering ? 0 : sps->max_sub_layers - 1; i < sps->max_sub_layers; ++i) {
    int dpb = gb.Ue() + 1;
    const int reorder = gb.Ue();
    gb.UeLong();
    if (dpb < 1 || dpb > kMaxDpbSize) {
      av_log(logctx, AV_LOG_ERROR, "sps_max_dec_pic_buffering_minus1 out of range: %d\n", dpb - 1);
      return AVERROR_INVALIDDATA;
    }
    if (reorder < 0 || reorder > kMaxDpbSize - 1) {
      av_log(logctx, AV_LOG_ERROR, "sps_max_num_reorder_pics out of range: %d\n", reorder);
      return AVERROR_INVALIDDATA;
    }
    // A reorder depth that does not fit the buffer enlarges the buffer instead of failing: dpb 2
    // with reorder 3 becomes 4. As reorder is at most 15, dpb stays within 16. The VPS parser
    // merely warns in this case.
    if (reorder > dpb - 1) dpb = reorder + 1;
    sps->max_dec_pic_buffering[i] = dpb;
    sps->num_reorder_pics[i] = reorder;
  }
  if (!ordering) {
    // Copies the one coded entry down, so that lookups for lower sub-layers find valid values.
    for (int i = 0; i < sps->max_sub_layers - 1; ++i) {
      sps->max_dec_pic_buffering[i] = sps->max_dec_pic_buffering[sps->max_sub_layers - 1];
      sps->num_reorder_pics[i] = sps->num_reorder_pics[sps->max_sub_layers - 1];
    }
  }
  const int min_cb = gb.Ue() + 3;
  const int diff_cb = gb.Ue();
  const int min_tb = gb.Ue() + 2;
  const int diff_tb = gb.Ue();
  const int depth_inter = gb.Ue(), depth_intra = gb.Ue();
  // These values are base-2 logarithms. Bounding them before they are added or used as shift
  // counts keeps that arithmetic in range; a min_cb of 3 with diff_cb 3 gives log2_ctb_size 6, a
  // 64x64 CTB.
  if (min_cb < 3 || min_cb > 30) {
    av_log(logctx, AV_LOG_ERROR, "Invalid value %d for log2_min_cb_size", min_cb);
    return AVERROR_INVALIDDATA;
  }
  if (diff_cb < 0 || diff_cb > 30) {
    av_log(logctx, AV_LOG_ERROR, "Invalid value %d for log2_diff_max_min_coding_block_size", diff_cb);
    return AVERROR_INVALIDDATA;
  }
  if (min_tb < 2 || min_tb >= min_cb) {
    av_log(logctx, AV_LOG_ERROR, "Invalid value for log2_min_tb_size");
    return AVERROR_INVALIDDATA;
  }
  if (diff_tb < 0 || diff_tb > 30) {
    av_log(logctx, AV_LOG_ERROR, "Invalid value %d for log2_diff_max_min_transform_block_size", diff_tb);
    return AVERROR_INVALIDDATA;
  }
  sps->log2_min_cb_size = min_cb;
  sps->log2_ctb_size = min_cb + diff_cb;
  sps->log2_min_tb_size = min_tb;
  sps->log2_max_trafo_size = min_tb + diff_tb;
  if (sps->log2_ctb_size > 6 || sps->log2_ctb_size < 4) {
    av_log(logctx, AV_LOG_ERROR, "CTB size out of range: 2^%d\n", sps->log2_ctb_size);
    return AVERROR_INVALIDDATA;
  }
  if (depth_inter < 0 || depth_inter > sps->log2_ctb_size - min_tb || depth_intra < 0 ||
      depth_intra > sps->log2_ctb_size - min_tb) {
    av_log(logctx, AV_LOG_ERROR, "max_transform_hierarchy_depth out of range\n");
    return AVERROR_INVALIDDATA;
  }
  // Transform blocks may exceed neither the CTB nor 32x32 (log2 of 5).
  if (sps->log2_max_trafo_size > (sps->log2_ctb_size < 5 ? sps->log2_ctb_size : 5)) {
    av_log(logctx, AV_LOG_ERROR, "max transform block size out of range: %d\n", sps->log2_max_trafo_size);
    return AVERROR_INVALIDDATA;
  }
  // The coded size must be a multiple of the smallest coding block. A height of 1080 passes with
  // 8x8 blocks but fails with 16x16, where a stream codes 1088 and crops.
  if ((sps->width & ((1 << min_cb) - 1)) || (sps->height & ((1 << min_cb) - 1))) {
    av_log(logctx, AV_LOG_ERROR, "Invalid coded frame dimensions.\n");
    return AVERROR_INVALIDDATA;
  }
  // Rounds up so that a partial CTB at the edge counts. For 1920x1080 with 64x64 CTBs this gives
  // 30 by 17. The PPS parser limits its tile counts with these values.
  sps->ctb_width = (sps->width + (1 << sps->log2_ctb_size) - 1) >> sps->log2_ctb_size;
  sps->ctb_height = (sps->height + (1 << sps->log2_ctb_size) - 1) >> sps->log2_ctb_size;
  // The second bit says whether lists are coded and exists only when the first enables scaling
  // lists; the short-circuit keeps the reader aligned with that.
  if (gb.Bit() && gb.Bit() && HevcScalingListData(gb, logctx) < 0) return AVERROR_INVALIDDATA;
  sps->amp_enabled_flag = gb.Bit();
  sps->sao_enabled_flag = gb.Bit();
  sps->pcm_enabled_flag = gb.Bit();
  if (sps->pcm_enabled_flag) {
    const int pcm_luma = gb.Bits(4) + 1, pcm_chroma = gb.Bits(4) + 1;
    const int pcm_min = gb.Ue() + 3;
    const int pcm_diff = gb.Ue();
    gb.Bit();
    if (pcm_luma > sps->bit_depth || pcm_chroma > sps->bit_depth_chroma) {
      av_log(logctx, AV_LOG_ERROR, "PCM bit depth (%d, %d) is greater than normal bit depth (%d)\n", pcm_luma,
             pcm_chroma, sps->bit_depth);
      return AVERROR_INVALIDDATA;
    }
    if (pcm_min < 3 || pcm_min > 5 || pcm_diff < 0 || pcm_min + pcm_diff > 5) {
      av_log(logctx, AV_LOG_ERROR, "PCM block size out of range\n");
      return AVERROR_INVALIDDATA;
    }
  }
  sps->num_short_term_ref_pic_sets = gb.Ue();
  if (sps->num_short_term_ref_pic_sets < 0 || sps->num_short_term_ref_pic_sets > kMaxShortTermRps) {
    av_log(logctx, AV_LOG_ERROR, "Too many short term RPS: %d.\n", sps->num_short_term_ref_pic_sets);
    return AVERROR_INVALIDDATA;
  }
  // Sized before the loop because each call gets the vector and a pointer to one of its elements;
  // growing it during the loop would invalidate them.
  sps->st_rps.resize(sps->num_short_term_ref_pic_sets);
  for (int i = 0; i < sps->num_short_term_ref_pic_sets; ++i) {
    if (HevcDecodeShortTermRps(gb, i, sps->num_short_term_ref_pic_sets, sps->st_rps, &sps->st_rps[i], logctx) < 0)
      return AVERROR_INVALIDDATA;
  }
  sps->long_term_ref_pics_present_flag = gb.Bit();
  if (sps->long_term_ref_pics_present_flag) {
    sps->num_long_term_ref_pics_sps = gb.Ue();
    if (sps->num_long_term_ref_pics_sps < 0 || sps->num_long_term_ref_pics_sps > kMaxLongTermRefPics) {
      av_log(logctx, AV_LOG_ERROR, "Too many long term ref pics: %d.\n", sps->num_long_term_ref_pics_sps);
      return AVERROR_INVALIDDATA;
    }
    for (int i = 0; i < sps->num_long_term_ref_pics_sps; ++i) {
      // The width of each entry is the POC LSB length read earlier. The values are dropped and
      // only their number is kept.
      gb.Bits(sps->log2_max_poc_lsb);
      gb.Bit();
    }
  }
  sps->temporal_mvp_enabled_flag = gb.Bit();
  gb.Bit();  // strong_intra_smoothing_enabled_flag
  sps->vui_present = gb.Bit();
  if (sps->vui_present && HevcDecodeVui(gb, sps.get(), logctx) < 0) return AVERROR_INVALIDDATA;
  if (gb.Overread()) {
    av_log(logctx, AV_LOG_ERROR, "Overread SPS by %d bits\n", static_cast<int>(gb.Pos() - gb.SizeBits()));
    return AVERROR_INVALIDDATA;
  }
  // The sums are 64-bit because two offsets can together exceed an int. A window that leaves no
  // visible samples is cleared rather than treated as an error. This runs after the VUI, which may
  // have widened the window.
  if (int64_t{sps->width} <= int64_t{sps->win_left} + sps->win_right ||
      int64_t{sps->height} <= int64_t{sps->win_top} + sps->win_bottom) {
    av_log(logctx, AV_LOG_WARNING, "Invalid visible frame dimensions: displaying the whole video surface.\n");
    sps->win_left = sps->win_right = sps->win_top = sps->win_bottom = 0;
  }
  if (ps->sps[sps_id] && ps->sps[sps_id]->raw != sps->raw) {
    // The stored PPSs were range-checked against the old SPS, so they must be sent again after a
    // change. The current sets are released only if they use this id, unlike a VPS change, which
    // clears them regardless.
    for (auto& pps : ps->pps) {
      if (pps && pps->sps_id == sps_id) pps.reset();
    }
    if (ps->cur_pps && ps->cur_pps->sps_id == sps_id) ps->cur_pps.reset();
    if (ps->cur_sps && ps->cur_sps->sps_id == sps_id) ps->cur_sps.reset();
  }
  ps->sps[sps_id] = std::move(sps);
  return 0;
}

// Parses a PPS up to the slice header extension flag and ignores what follows. Its SPS must be
// stored already, as it supplies the bit depth, block sizes and picture size in CTBs used as
// limits.
int HevcDecodePps(const uint8_t* rbsp, size_t size, const uint8_t* raw, size_t raw_size, HevcParamSets* ps,
                  void* logctx) {
  if (size < 3) return AVERROR_INVALIDDATA;
  BitReader gb(rbsp + 2, size - 2);
  auto pps = std::make_shared<HevcPps>();
  pps->raw.assign(raw, raw + raw_size);
  const int pps_id = gb.Ue();
  if (pps_id < 0 || pps_id >= 64) {
    av_log(logctx, AV_LOG_ERROR, "PPS id out of range: %d\n", pps_id);
    return AVERROR_INVALIDDATA;
  }
  pps->pps_id = pps_id;
  pps->sps_id = gb.Ue();
  if (pps->sps_id < 0 || pps->sps_id >= 16) {
    av_log(logctx, AV_LOG_ERROR, "SPS id out of range: %d\n", pps->sps_id);
    return AVERROR_INVALIDDATA;
  }
  if (!ps->sps[pps->sps_id]) {
    av_log(logctx, AV_LOG_ERROR, "SPS %u does not exist.\n", pps->sps_id);
    return AVERROR_INVALIDDATA;
  }
  const HevcSps& sps = *ps->sps[pps->sps_id];
  pps->dependent_slice_segments_enabled_flag = gb.Bit();
  pps->output_flag_present_flag = gb.Bit();
  pps->num_extra_slice_header_bits = gb.Bits(3);
  gb.Bit();  // sign_data_hiding_enabled_flag
  pps->cabac_init_present_flag = gb.Bit();
  pps->num_ref_idx_l0_default_active = gb.Ue() + 1;
  pps->num_ref_idx_l1_default_active = gb.Ue() + 1;
  if (pps->num_ref_idx_l0_default_active < 1 || pps->num_ref_idx_l0_default_active > kMaxRefs ||
      pps->num_ref_idx_l1_default_active < 1 || pps->num_ref_idx_l1_default_active > kMaxRefs) {
    av_log(logctx, AV_LOG_ERROR, "Too many default refs in PPS: %d/%d.\n", pps->num_ref_idx_l0_default_active,
           pps->num_ref_idx_l1_default_active);
    return AVERROR_INVALIDDATA;
  }
  const int64_t init_qp = gb.Se();
  // The lower bound widens by 6 for each bit of depth above 8: -26 for 8-bit video, -38 for
  // 10-bit.
  if (init_qp < -(26 + 6 * (sps.bit_depth - 8)) || init_qp > 25) {
    av_log(logctx, AV_LOG_ERROR, "init_qp_minus26 out of range\n");
    return AVERROR_INVALIDDATA;
  }
  gb.Bit();  // constrained_intra_pred_flag
  gb.Bit();  // transform_skip_enabled_flag
  if (gb.Bit()) {
    const int depth = gb.Ue();
    if (depth < 0 || depth > sps.log2_ctb_size - sps.log2_min_cb_size) {
      av_log(logctx, AV_LOG_ERROR, "diff_cu_qp_delta_depth %d is invalid\n", depth);
      return AVERROR_INVALIDDATA;
    }
  }
  const int64_t cb = gb.Se(), cr = gb.Se();
  if (cb < -12 || cb > 12 || cr < -12 || cr > 12) {
    av_log(logctx, AV_LOG_ERROR, "pps_cb_qp_offset or pps_cr_qp_offset out of range\n");
    return AVERROR_INVALIDDATA;
  }
  gb.Bit();  // pps_slice_chroma_qp_offsets_present_flag
  gb.Bit();  // weighted_pred_flag
  gb.Bit();  // weighted_bipred_flag
  gb.Bit();  // transquant_bypass_enabled_flag
  pps->tiles_enabled_flag = gb.Bit();
  pps->entropy_coding_sync_enabled_flag = gb.Bit();
  if (pps->tiles_enabled_flag) {
    const int cols = gb.Ue() + 1, rows = gb.Ue() + 1;
    if (cols < 1 || cols > sps.ctb_width) {
      av_log(logctx, AV_LOG_ERROR, "num_tile_columns_minus1 out of range: %d\n", cols - 1);
      return AVERROR_INVALIDDATA;
    }
    if (rows < 1 || rows > sps.ctb_height) {
      av_log(logctx, AV_LOG_ERROR, "num_tile_rows_minus1 out of range: %d\n", rows - 1);
      return AVERROR_INVALIDDATA;
    }
    if (!gb.Bit()) {  // not uniform
      // The last column and row are not coded and take what remains, so the coded sizes must add
      // up to less than the picture. With 30 CTBs and coded widths 10 and 10, the third column
      // gets 10. The 64-bit sum cannot wrap on large coded values.
      int64_t sum = 0;
      for (int i = 0; i < cols - 1; ++i) sum += int64_t{gb.UeLong()} + 1;
      if (sum >= sps.ctb_width) {
        av_log(logctx, AV_LOG_ERROR, "Invalid tile widths.\n");
        return AVERROR_INVALIDDATA;
      }
      sum = 0;
      for (int i = 0; i < rows - 1; ++i) sum += int64_t{gb.UeLong()} + 1;
      if (sum >= sps.ctb_height) {
        av_log(logctx, AV_LOG_ERROR, "Invalid tile heights.\n");
        return AVERROR_INVALIDDATA;
      }
    }
    gb.Bit();  // loop_filter_across_tiles_enabled_flag
  }
  gb.Bit();  // pps_loop_filter_across_slices_enabled_flag
  if (gb.Bit()) {  // deblocking_filter_control_present_flag
    gb.Bit();      // deblocking_filter_override_enabled_flag
    // This bit disables deblocking; the two offsets are coded only when it is 0.
    if (!gb.Bit()) {
      const int64_t beta = gb.Se(), tc = gb.Se();
      if (beta < -6 || beta > 6 || tc < -6 || tc > 6) {
        av_log(logctx, AV_LOG_ERROR, "pps_beta_offset_div2 or pps_tc_offset_div2 out of range\n");
        return AVERROR_INVALIDDATA;
      }
    }
  }
  if (gb.Bit() && HevcScalingListData(gb, logctx) < 0) return AVERROR_INVALIDDATA;
  pps->lists_modification_present_flag = gb.Bit();
  const int merge = gb.Ue() + 2;
  if (merge < 2 || merge > sps.log2_ctb_size) {
    av_log(logctx, AV_LOG_ERROR, "log2_parallel_merge_level_minus2 out of range: %d\n", merge - 2);
    return AVERROR_INVALIDDATA;
  }
  pps->slice_header_extension_present_flag = gb.Bit();
  if (gb.Overread()) {
    av_log(logctx, AV_LOG_ERROR, "Overread PPS\n");
    return AVERROR_INVALIDDATA;
  }
  // The current PPS is released whenever its id arrives again, even with unchanged bytes, in
  // contrast to the byte comparison used for VPS and SPS.
  if (ps->cur_pps && ps->cur_pps->pps_id == pps_id) ps->cur_pps.reset();
  ps->pps[pps_id] = std::move(pps);
  return 0;
}

// Walks the messages of an SEI unit, picking up the picture structure and the active SPS id from
// prefix SEI and stepping over the rest. Messages take effect in order, so values set before a
// later error remain in sei.
int HevcDecodeSei(const uint8_t* rbsp, size_t size, const HevcParamSets& ps, HevcSei* sei, void* logctx) {
  // The NAL type sits in bits 1 to 6 of the first byte; 0x4E gives 39, a prefix SEI.
  const int prefix = size > 0 && ((rbsp[0] >> 1) & 0x3F) == 39;
  size_t pos = 2;
  // A single 0x80 as the last byte is the RBSP trailing bits, not another message.
  while (pos < size && !(pos + 1 == size && rbsp[pos] == 0x80)) {
    uint32_t type = 0, payload = 0;
    // Type and size are each coded as a run of 0xFF bytes plus a final byte, all added up: FF 05
    // means 260. The cap stops a long run of 0xFF from growing the sum without limit.
    do {
      if (pos >= size) return AVERROR_INVALIDDATA;
      type += rbsp[pos];
    } while (rbsp[pos++] == 0xFF && type < (1u << 20));
    do {
      if (pos >= size) return AVERROR_INVALIDDATA;
      payload += rbsp[pos];
    } while (rbsp[pos++] == 0xFF && payload < (1u << 20));
    if (payload > size - pos) {
      av_log(logctx, AV_LOG_ERROR, "SEI type %u size %u truncated\n", type, payload);
      return AVERROR_INVALIDDATA;
    }
    // The reader is confined to this payload, and pos later advances by the full payload size, so
    // a partly read message does not disturb the next one.
    BitReader gb(rbsp + pos, payload);
    if (prefix && type == 1) {
      // Whether a picture timing message starts with pic_struct depends on the SPS. Before an SPS
      // is current, the id from the last active parameter sets message selects it.
      const HevcSps* sps = ps.cur_sps ? ps.cur_sps.get() : ps.sps[sei->active_sps_id].get();
      if (!sps) return AVERROR_INVALIDDATA;
      if (sps->frame_field_info_present_flag) {
        const int pic_struct = gb.Bits(4);
        sei->picture_struct = 0;
        if (pic_struct == 2 || pic_struct == 10 || pic_struct == 12) sei->picture_struct = 2;  // bottom field
        else if (pic_struct == 1 || pic_struct == 9 || pic_struct == 11) sei->picture_struct = 1;  // top field
        else if (pic_struct == 7 || pic_struct == 8) sei->picture_struct = 3;  // frame doubled or tripled
      }
    } else if (prefix && type == 129) {  // active parameter sets
      gb.Bits(4);
      gb.Bits(2);
      const int count = gb.Ue() + 1;
      if (count < 1 || count > 16) {
        av_log(logctx, AV_LOG_ERROR, "num_sps_ids_minus1 %d invalid\n", count - 1);
        return AVERROR_INVALIDDATA;
      }
      // Only the first listed id is used; any others are left unread.
      const int id = gb.Ue();
      if (id < 0 || id >= 16) {
        av_log(logctx, AV_LOG_ERROR, "active_seq_parameter_set_id %d invalid\n", id);
        return AVERROR_INVALIDDATA;
      }
      sei->active_sps_id = id;
    }
    pos += payload;
  }
  return 0;
}

// Loads the parameter sets from codec extradata. Returns the NAL length size (1 to 4) for hvcC, 0
// for Annex B or empty input, and a negative error for a broken hvcC container. A parameter set
// that fails to parse does not stop the rest, because the parsers' results are not passed on.
int HevcDecodeExtradata(const uint8_t* data, size_t size, HevcParamSets* ps, void* logctx) {
  if (!data || size == 0) return 0;
  std::vector<uint8_t> rbsp;
  auto decode = [&](const uint8_t* nal, size_t n) {
    // Both header bytes must be present before the type is read. The rbsp buffer is shared between
    // calls, so its contents last only until the next unit.
    if (n < 2) return;
    ExtractRbsp(nal, n, n, &rbsp);
    switch ((nal[0] >> 1) & 0x3F) {
      case 32: HevcDecodeVps(rbsp.data(), rbsp.size(), nal, n, ps, logctx); break;
      case 33: HevcDecodeSps(rbsp.data(), rbsp.size(), nal, n, ps, logctx); break;
      case 34: HevcDecodePps(rbsp.data(), rbsp.size(), nal, n, ps, logctx); break;
      default: break;
    }
  };
  // Annex B data starts with 00 00 01 or 00 00 00 01, so a nonzero byte in the first two or a
  // third byte above 1 indicates hvcC. Its fixed part, including the array count, is 23 bytes
  // long.
  if (size > 3 && (data[0] || data[1] || data[2] > 1)) {  // hvcC
    if (size < 23) return AVERROR_INVALIDDATA;
    const int length_size = (data[21] & 3) + 1;
    const int arrays = data[22];
    size_t pos = 23;
    for (int i = 0; i < arrays; ++i) {
      if (pos + 3 > size) return AVERROR_INVALIDDATA;
      // The array's own type byte is ignored, since decode takes the type from each NAL header.
      // Every length is checked against the remaining bytes before use.
      const int count = (data[pos + 1] << 8) | data[pos + 2];
      pos += 3;
      for (int j = 0; j < count; ++j) {
        if (pos + 2 > size) return AVERROR_INVALIDDATA;
        const size_t n = (size_t{data[pos]} << 8) | data[pos + 1];
        pos += 2;
        if (n > size - pos) {
          av_log(logctx, AV_LOG_ERROR, "Invalid NAL unit size in extradata.\n");
          return AVERROR_INVALIDDATA;
        }
        decode(data + pos, n);
        pos += n;
      }
    }
    return length_size;
  }
  for (const NalUnit& nal : SplitAnnexB(data, size)) decode(nal.data, nal.size);
  return 0;
}

}  // namespace ffvt
