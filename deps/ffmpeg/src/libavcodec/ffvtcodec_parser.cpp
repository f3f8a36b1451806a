/*
 * Reads just enough of an H.264 or HEVC access unit to report its picture type, key-frame flag,
 * size, format, field order and picture order count, without decoding it. Each parse call splits
 * the buffer at start codes, feeds parameter sets and SEI to their decoders, and hands the first
 * slice to the slice parser. That parser looks up the sets the slice names and derives the order
 * count from state kept from earlier pictures. Access units must therefore arrive in decoding
 * order, and parameter sets must come before the slices that use them.
 */
#include "ffvtcodec_parser.h"

#include <climits>
#include <cstring>
#include <new>

#include "ffvtcodec_bits.h"
#include "ffvtcodec_parser_state.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/rational.h>
}

namespace ffvt {
namespace {

// Slices whose header is all the parser reads are converted only this far.
constexpr size_t kShortSliceBytes = 60;
// For slices whose header must be read past the order count: H.264 reference slices other than
// IDR, and all HEVC slices.
constexpr size_t kLongSliceBytes = 1000;

// Builds the parser around a context of its own, so what a parse writes to profile, level or frame
// rate never touches the caller's context. A null avctx gives a parser with default parameters;
// any failure frees what was built and returns null.
FFVTCodecParser* NewParser(AVCodecContext* avctx) {
  auto* s = static_cast<FFVTCodecParser*>(av_mallocz(sizeof(FFVTCodecParser)));
  if (!s) return nullptr;
  s->avctx = avcodec_alloc_context3(avctx ? avctx->codec : nullptr);
  AVCodecParameters* par = avcodec_parameters_alloc();
  if (!s->avctx || !par) {
    avcodec_parameters_free(&par);
    avcodec_free_context(&s->avctx);
    av_free(s);
    return nullptr;
  }
  if (avctx) {
    if (avcodec_parameters_from_context(par, avctx) < 0 || avcodec_parameters_to_context(s->avctx, par) < 0) {
      avcodec_parameters_free(&par);
      avcodec_free_context(&s->avctx);
      av_free(s);
      return nullptr;
    }
    // AVCodecParameters carries no time base, so it is copied directly, along with the frame rate.
    s->avctx->time_base = avctx->time_base;
    s->avctx->framerate = avctx->framerate;
  }
  avcodec_parameters_free(&par);
  return s;
}

// Leaves priv_data alone, since its type is not known here: the caller deletes the codec state
// first.
void FreeParser(FFVTCodecParser** parser) {
  FFVTCodecParser* s = *parser;
  avcodec_free_context(&s->avctx);
  av_free(s);
  *parser = nullptr;
}

// Picture order count of an H.264 picture; field_poc holds the field values
// of the picture so far (INT_MAX for a field not yet seen).
int H264InitPoc(int field_poc_out[2], int* pic_poc, const H264Sps& sps, H264Poc* pc, int structure, int ref_idc) {
  const int64_t max_frame_num = int64_t{1} << sps.log2_max_frame_num;
  int64_t field_poc[2];
  int64_t frame_num_offset = pc->prev_frame_num_offset;
  // A frame_num lower than the previous one means the counter wrapped. With 4 bits, going from 15
  // to 0 adds 16 to the offset, so offset plus frame_num keeps rising.
  if (pc->frame_num < pc->prev_frame_num) frame_num_offset += max_frame_num;
  if (frame_num_offset > INT_MAX) return AVERROR_INVALIDDATA;
  pc->frame_num_offset = static_cast<int>(frame_num_offset);
  if (sps.poc_type == 0) {
    const int max_poc_lsb = 1 << sps.log2_max_poc_lsb;
    int64_t msb;
    // Only the low bits are coded, so a jump of half the range or more is read as a wrap. With
    // max_poc_lsb 16 and a previous MSB of 0, going from LSB 14 to 2 raises the MSB to 16 and
    // gives 18; a jump from 2 up to 14 lowers the MSB by 16 instead.
    if (pc->poc_lsb < pc->prev_poc_lsb && pc->prev_poc_lsb - pc->poc_lsb >= max_poc_lsb / 2)
      msb = int64_t{pc->prev_poc_msb} + max_poc_lsb;
    else if (pc->poc_lsb > pc->prev_poc_lsb && pc->prev_poc_lsb - pc->poc_lsb < -max_poc_lsb / 2)
      msb = int64_t{pc->prev_poc_msb} - max_poc_lsb;
    else
      msb = pc->prev_poc_msb;
    if (msb > INT_MAX || msb < INT_MIN) return AVERROR_INVALIDDATA;
    pc->poc_msb = static_cast<int>(msb);
    field_poc[0] = field_poc[1] = msb + pc->poc_lsb;
    if (structure == 3) field_poc[1] += pc->delta_poc_bottom;
  } else if (sps.poc_type == 1) {
    // With an empty cycle abs_frame_num stays 0, which also keeps the divisions below from running
    // with a zero divisor.
    int64_t abs_frame_num = sps.poc_cycle_length != 0 ? frame_num_offset + pc->frame_num : 0;
    if (ref_idc == 0 && abs_frame_num > 0) --abs_frame_num;
    int64_t expected_delta_per_cycle = 0;
    for (int i = 0; i < sps.poc_cycle_length; ++i) expected_delta_per_cycle += sps.offset_for_ref_frame[i];
    int64_t expected = 0;
    if (abs_frame_num > 0) {
      // Whole cycles are added in one product, then the offsets up to this position. With offsets
      // 2 and 4 and abs_frame_num 3, one full cycle gives 6 and the first offset 2 more, so 8.
      const int64_t cycle_cnt = (abs_frame_num - 1) / sps.poc_cycle_length;
      const int64_t in_cycle = (abs_frame_num - 1) % sps.poc_cycle_length;
      expected = cycle_cnt * expected_delta_per_cycle;
      for (int64_t i = 0; i <= in_cycle; ++i) expected += sps.offset_for_ref_frame[i];
    }
    if (ref_idc == 0) expected += sps.offset_for_non_ref_pic;
    field_poc[0] = expected + pc->delta_poc[0];
    field_poc[1] = field_poc[0] + sps.offset_for_top_to_bottom_field;
    if (structure == 3) field_poc[1] += pc->delta_poc[1];
  } else {
    // Order count follows decoding order here: at offset 0, frame_num 3 gives 6 for a reference
    // picture and 5 for a non-reference one.
    int64_t poc = 2 * (frame_num_offset + pc->frame_num);
    if (!ref_idc) --poc;
    field_poc[0] = field_poc[1] = poc;
  }
  // The sums are kept in 64 bits so that one too large for int is noticed here and refused, not
  // wrapped.
  if (field_poc[0] != static_cast<int>(field_poc[0]) || field_poc[1] != static_cast<int>(field_poc[1]))
    return AVERROR_INVALIDDATA;
  // Structure 1 is a top field, 2 a bottom field and 3 a frame. A lone field leaves the other
  // entry at INT_MAX, so the minimum taken below is the field that is present.
  if (structure != 2) field_poc_out[0] = static_cast<int>(field_poc[0]);
  if (structure != 1) field_poc_out[1] = static_cast<int>(field_poc[1]);
  *pic_poc = field_poc_out[0] < field_poc_out[1] ? field_poc_out[0] : field_poc_out[1];
  return 0;
}

// Takes the PPS defaults unless the slice overrides them. Intra slices read no bits and get zero
// counts, and both outputs are also zeroed on error.
int H264ParseRefCount(BitReader& gb, const H264Pps& pps, int slice_type_nos, int structure, int ref_count[2],
                      int* list_count, void* logctx) {
  // The limit applies to count minus one: 16 references for a frame, 32 for a field. The
  // arithmetic is unsigned, so a count of 0 wraps to a huge value and is refused too.
  const uint32_t max = structure == 3 ? 15 : 31;
  if (slice_type_nos == AV_PICTURE_TYPE_I) {
    *list_count = 0;
    ref_count[0] = ref_count[1] = 0;
    return 0;
  }
  uint32_t count[2] = {static_cast<uint32_t>(pps.ref_count[0]), static_cast<uint32_t>(pps.ref_count[1])};
  if (gb.Bit()) {  // num_ref_idx_active_override_flag
    count[0] = gb.UeLong() + 1u;
    count[1] = slice_type_nos == AV_PICTURE_TYPE_B ? gb.UeLong() + 1u : 1u;
  }
  *list_count = slice_type_nos == AV_PICTURE_TYPE_B ? 2 : 1;
  if (count[0] - 1 > max || (*list_count == 2 && count[1] - 1 > max)) {
    av_log(logctx, AV_LOG_ERROR, "reference overflow %u > %u or %u > %u\n", count[0] - 1, max, count[1] - 1, max);
    ref_count[0] = ref_count[1] = 0;
    *list_count = 0;
    return AVERROR_INVALIDDATA;
  }
  // Reached with an excessive list 1 only when the slice does not use that list, so a PPS default
  // too large for a frame is cleared, not reported.
  if (count[1] - 1 > max) count[1] = 0;
  ref_count[0] = static_cast<int>(count[0]);
  ref_count[1] = static_cast<int>(count[1]);
  return 0;
}

// The weights themselves are not kept. The table is walked only to bring the reader to the
// reference marking bits behind it, so each field has to be consumed exactly as coded.
int H264SkipPredWeightTable(BitReader& gb, const H264Sps& sps, const int ref_count[2], int slice_type_nos,
                            void* logctx) {
  const uint32_t luma_denom = gb.UeLong();
  if (luma_denom > 7) {
    av_log(logctx, AV_LOG_ERROR, "luma_log2_weight_denom %u is out of range\n", luma_denom);
    return AVERROR_INVALIDDATA;
  }
  // Chroma denominators and weights are absent from the bitstream for monochrome and for
  // separately coded colour planes; reading them anyway would shift everything after.
  const bool chroma = sps.chroma_format_idc != 0 && !sps.separate_colour_plane_flag;
  if (chroma) {
    const uint32_t chroma_denom = gb.UeLong();
    if (chroma_denom > 7) {
      av_log(logctx, AV_LOG_ERROR, "chroma_log2_weight_denom %u is out of range\n", chroma_denom);
      return AVERROR_INVALIDDATA;
    }
  }
  const int lists = slice_type_nos == AV_PICTURE_TYPE_B ? 2 : 1;
  for (int list = 0; list < lists; ++list) {
    for (int i = 0; i < ref_count[list]; ++i) {
      if (gb.Bit()) {
        const int64_t weight = gb.Se(), offset = gb.Se();
        if (weight < -128 || weight > 127 || offset < -128 || offset > 127) {
          av_log(logctx, AV_LOG_ERROR, "Out of range weight\n");
          return AVERROR_INVALIDDATA;
        }
      }
      if (chroma && gb.Bit()) {
        for (int j = 0; j < 2; ++j) {
          const int64_t weight = gb.Se(), offset = gb.Se();
          if (weight < -128 || weight > 127 || offset < -128 || offset > 127) {
            av_log(logctx, AV_LOG_ERROR, "Out of range weight\n");
            return AVERROR_INVALIDDATA;
          }
        }
      }
    }
  }
  return 0;
}

// 1 when the slice resets the reference memory, 0 when not, or an error.
int H264ScanMmcoReset(BitReader& gb, const H264ParserState& p, int pict_type, int structure, void* logctx) {
  // Masking folds the switching types onto the plain ones: AV_PICTURE_TYPE_SI (5) becomes I (1)
  // and SP (6) becomes P (2).
  const int slice_type_nos = pict_type & 3;
  const H264Pps& pps = *p.ps.cur_pps;
  const H264Sps& sps = *p.ps.cur_sps;
  // The reader must stand right after the order count fields, and cur_pps and cur_sps must already
  // be those of this slice, because they decide which of the following fields exist.
  if (pps.redundant_pic_cnt_present) gb.UeLong();
  if (slice_type_nos == AV_PICTURE_TYPE_B) gb.Bit();  // direct_spatial_mv_pred
  int ref_count[2], list_count;
  if (H264ParseRefCount(gb, pps, slice_type_nos, structure, ref_count, &list_count, logctx) < 0)
    return AVERROR_INVALIDDATA;
  if (slice_type_nos != AV_PICTURE_TYPE_I) {
    for (int list = 0; list < list_count; ++list) {
      // A clear flag means this list has no reordering commands. Otherwise commands 0 to 2 each
      // carry one operand and 3 ends the list.
      if (!gb.Bit()) continue;
      for (int index = 0;; ++index) {
        const int idc = gb.Ue31();
        if (idc < 3) {
          gb.UeLong();
        } else if (idc > 3) {
          av_log(logctx, AV_LOG_ERROR, "illegal reordering_of_pic_nums_idc %d\n", idc);
          return AVERROR_INVALIDDATA;
        } else {
          break;
        }
        // Tested after the read, so a list of one reference may hold one command and then the
        // closing 3, but not a second command.
        if (index >= ref_count[list]) {
          av_log(logctx, AV_LOG_ERROR, "reference count %d overflow\n", index);
          return AVERROR_INVALIDDATA;
        }
      }
    }
  }
  // Explicit weights are coded only for P slices with weighted_pred and B slices with bipred mode
  // 1; in other modes there is no table to skip.
  if ((pps.weighted_pred && slice_type_nos == AV_PICTURE_TYPE_P) ||
      (pps.weighted_bipred_idc == 1 && slice_type_nos == AV_PICTURE_TYPE_B)) {
    if (H264SkipPredWeightTable(gb, sps, ref_count, slice_type_nos, logctx) < 0) return AVERROR_INVALIDDATA;
  }
  // A clear flag selects sliding-window marking, which cannot reset anything. Otherwise operations
  // are read until 0 ends them or 5, which drops all references, is found. Operation 3 carries two
  // operands, 1, 2, 4 and 6 carry one.
  if (gb.Bit()) {  // adaptive_ref_pic_marking_mode_flag
    for (int i = 0; i < 66; ++i) {
      const int op = gb.Ue31();
      if (op > 6) {
        av_log(logctx, AV_LOG_ERROR, "illegal memory management control operation %d\n", op);
        return AVERROR_INVALIDDATA;
      }
      if (op == 0) return 0;
      if (op == 5) return 1;
      if (op == 1 || op == 3) gb.UeLong();  // difference_of_pic_nums_minus1
      if (op == 2 || op == 3 || op == 4 || op == 6) gb.UeLong();
    }
  }
  return 0;
}

// Monochrome shares the 4:2:0 formats. Luma depths other than 8, 9 and 10 give AV_PIX_FMT_NONE,
// and the slice is still parsed.
int H264Format(const H264Sps& sps) {
  const int c = sps.chroma_format_idc;
  switch (sps.bit_depth_luma) {
    case 8: return c == 3 ? AV_PIX_FMT_YUV444P : c == 2 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
    case 9: return c == 3 ? AV_PIX_FMT_YUV444P9 : c == 2 ? AV_PIX_FMT_YUV422P9 : AV_PIX_FMT_YUV420P9;
    case 10: return c == 3 ? AV_PIX_FMT_YUV444P10 : c == 2 ? AV_PIX_FMT_YUV422P10 : AV_PIX_FMT_YUV420P10;
    default: return AV_PIX_FMT_NONE;
  }
}

// Fills the result from one slice header and then advances the order count state. The prev_ values
// move only after everything that can fail has passed, so a refused slice leaves them as they
// were.
int H264ParseSlice(FFVTCodecParser* s, H264ParserState* p, int nal_type, int ref_idc, bool capped) {
  AVCodecContext* avctx = s->avctx;
  static const int kGolombToPict[5] = {AV_PICTURE_TYPE_P, AV_PICTURE_TYPE_B, AV_PICTURE_TYPE_I, AV_PICTURE_TYPE_SP,
                                       AV_PICTURE_TYPE_SI};
  // The first byte is the NAL header; the caller has checked that at least one byte follows it.
  BitReader gb(p->buffer.data() + 1, p->buffer.size() - 1);
  gb.UeLong();  // first_mb_in_slice
  const int slice_type = gb.Ue31();
  s->pict_type = kGolombToPict[slice_type % 5];
  // A recovery point SEI earlier in the same access unit makes the picture a point to start from,
  // even without an IDR slice.
  if (p->sei.recovery_frame_cnt >= 0) s->key_frame = 1;
  const int pps_id = gb.Ue();
  if (pps_id < 0 || pps_id >= 256) {
    av_log(avctx, AV_LOG_ERROR, "pps_id %u out of range\n", static_cast<unsigned>(pps_id));
    return -1;
  }
  if (!p->ps.pps[pps_id]) {
    av_log(avctx, AV_LOG_ERROR, "non-existing PPS %u referenced\n", static_cast<unsigned>(pps_id));
    return -1;
  }
  const auto pps = p->ps.pps[pps_id];
  const auto sps = p->ps.sps[pps->sps_id];
  if (!sps) {
    av_log(avctx, AV_LOG_ERROR, "non-existing SPS %u referenced\n", static_cast<unsigned>(pps->sps_id));
    return -1;
  }
  p->ps.cur_pps = pps;
  p->ps.cur_sps = sps;
  // With at most one reference frame and an intra slice, the picture is also reported as a key
  // frame.
  if (sps->ref_frame_count <= 1 && pps->ref_count[0] <= 1 && s->pict_type == AV_PICTURE_TYPE_I) s->key_frame = 1;
  // The width of frame_num comes from the SPS, so the sets had to be resolved before this read.
  p->poc.frame_num = static_cast<int>(gb.Bits(sps->log2_max_frame_num));

  // Macroblocks are 16 samples wide and high: 120 by 68 gives 1920 by 1088, and a bottom crop of 8
  // leaves 1080. A crop that leaves nothing falls back to the coded size.
  s->coded_width = 16 * sps->mb_width;
  s->coded_height = 16 * sps->mb_height;
  s->width = s->coded_width - (sps->crop_right + sps->crop_left);
  s->height = s->coded_height - (sps->crop_top + sps->crop_bottom);
  if (s->width <= 0 || s->height <= 0) {
    s->width = s->coded_width;
    s->height = s->coded_height;
  }
  s->format = H264Format(*sps);
  avctx->profile = H264Profile(*sps);
  avctx->level = sps->level_idc;

  // The timing message is interpreted only now because that needs the SPS the slice refers to. A
  // failure is logged and the slice goes on.
  if (p->sei.picture_timing_seen && H264ProcessPictureTiming(&p->sei, *sps, avctx) < 0)
    av_log(avctx, AV_LOG_ERROR, "Error processing the picture timing SEI\n");

  if (sps->frame_mbs_only_flag) {
    p->picture_structure = 3;
  } else if (gb.Bit()) {  // field_pic_flag
    p->picture_structure = 1 + static_cast<int>(gb.Bit());
  } else {
    p->picture_structure = 3;
  }
  if (nal_type == 5) gb.UeLong();  // idr_pic_id
  if (sps->poc_type == 0) {
    p->poc.poc_lsb = static_cast<int>(gb.Bits(sps->log2_max_poc_lsb));
    p->poc.delta_poc_bottom = 0;
    if (pps->pic_order_present && p->picture_structure == 3) {
      const int64_t d = gb.Se();
      // The value is read as 64 bits and must fit an int; INT32_MIN itself is refused as well.
      if (d <= INT32_MIN || d > INT32_MAX) return -1;
      p->poc.delta_poc_bottom = static_cast<int>(d);
    }
  }
  if (sps->poc_type == 1) {
    p->poc.delta_poc[0] = p->poc.delta_poc[1] = 0;
    if (!sps->delta_pic_order_always_zero_flag) {
      const int64_t d0 = gb.Se();
      int64_t d1 = 0;
      if (pps->pic_order_present && p->picture_structure == 3) d1 = gb.Se();
      if (d0 <= INT32_MIN || d0 > INT32_MAX || d1 <= INT32_MIN || d1 > INT32_MAX) return -1;
      p->poc.delta_poc[0] = static_cast<int>(d0);
      p->poc.delta_poc[1] = static_cast<int>(d1);
    }
  }
  // A slice cut at the byte limit can run out of bits without being damaged, so running past the
  // end is an error only when the whole unit was converted.
  if (!capped && gb.Overread()) {
    av_log(avctx, AV_LOG_ERROR, "slice header truncated\n");
    return -1;
  }
  int field_poc[2] = {INT_MAX, INT_MAX};
  if (H264InitPoc(field_poc, &s->output_picture_number, *sps, &p->poc, p->picture_structure, ref_idc) < 0)
    return -1;

  int got_reset = 0;
  // IDR slices use another marking syntax and non-reference slices have none, so only the
  // remaining reference slices are scanned.
  if (ref_idc && nal_type != 5) {
    got_reset = H264ScanMmcoReset(gb, *p, s->pict_type, p->picture_structure, avctx);
    if (got_reset < 0) return -1;
  }
  // A memory reset makes the next picture count as if it followed an IDR. The frame_num state
  // moves on every picture, while the order count anchor below moves on reference pictures only.
  p->poc.prev_frame_num = got_reset ? 0 : p->poc.frame_num;
  p->poc.prev_frame_num_offset = got_reset ? 0 : p->poc.frame_num_offset;
  if (ref_idc != 0) {
    if (!got_reset) {
      p->poc.prev_poc_msb = p->poc.poc_msb;
      p->poc.prev_poc_lsb = p->poc.poc_lsb;
    } else {
      p->poc.prev_poc_msb = 0;
      // After a reset the top field's count becomes the next anchor; a bottom field has none, so 0
      // is used.
      p->poc.prev_poc_lsb = p->picture_structure == 2 ? 0 : field_poc[0];
    }
  }

  const int pic_struct = (sps->pic_struct_present_flag && p->sei.picture_timing_seen) ? p->sei.pic_struct : -1;
  // Counts the fields shown beyond the first: a plain frame gives 1, a single field 0, a frame
  // with one field repeated 2, and frame tripling (8) 5.
  static const int kRepeat[9] = {1, 0, 0, 1, 1, 2, 2, 3, 5};
  if (pic_struct >= 0 && pic_struct <= 8) s->repeat_pict = kRepeat[pic_struct];
  else s->repeat_pict = p->picture_structure == 3 ? 1 : 0;

  if (p->picture_structure == 3) {
    s->picture_structure = AV_PICTURE_STRUCTURE_FRAME;
    // The signalled display order wins. Without it the field with the lower order count comes
    // first, and equal counts mean progressive.
    if (pic_struct >= 0) {
      s->field_order = (pic_struct == 3 || pic_struct == 5)   ? AV_FIELD_TT
                       : (pic_struct == 4 || pic_struct == 6) ? AV_FIELD_BB
                                                              : AV_FIELD_PROGRESSIVE;
    } else {
      s->field_order = field_poc[0] < field_poc[1]   ? AV_FIELD_TT
                       : field_poc[0] > field_poc[1] ? AV_FIELD_BB
                                                     : AV_FIELD_PROGRESSIVE;
    }
  } else {
    s->picture_structure =
        p->picture_structure == 1 ? AV_PICTURE_STRUCTURE_TOP_FIELD : AV_PICTURE_STRUCTURE_BOTTOM_FIELD;
    // A field with the same frame_num as the last one and the opposite parity completes its pair,
    // so the earlier field's parity gives the order. For the first field of a pair the order is
    // still unknown.
    if (p->poc.frame_num == p->last_frame_num && p->last_picture_structure != AV_PICTURE_STRUCTURE_UNKNOWN &&
        p->last_picture_structure != AV_PICTURE_STRUCTURE_FRAME && p->last_picture_structure != s->picture_structure) {
      s->field_order = p->last_picture_structure == AV_PICTURE_STRUCTURE_TOP_FIELD ? AV_FIELD_TT : AV_FIELD_BB;
    } else {
      s->field_order = AV_FIELD_UNKNOWN;
    }
    p->last_picture_structure = s->picture_structure;
    p->last_frame_num = p->poc.frame_num;
  }
  return 0;
}

// POC of an HEVC picture from its LSB and the last temporal-layer-0 anchor.
bool HevcComputePoc(const HevcSps& sps, int poc_tid0, int poc_lsb, int nal_type, int* poc) {
  // With 4 LSB bits and an anchor of 30, the anchor splits into LSB 14 and MSB 16; a coded LSB of
  // 1 is then a wrap and yields 33.
  const int64_t max_lsb = int64_t{1} << sps.log2_max_poc_lsb;
  // The remainder keeps the anchor's sign: an anchor below 0 has an LSB
  // below 0 and an MSB of 0 until it is a whole cycle down.
  const int64_t prev_lsb = poc_tid0 % max_lsb;
  // An anchor of -3 gives an MSB of 0. A coded LSB of 15 lies more than half a cycle above -3, so
  // the MSB drops to -16 and the result is -1.
  const int64_t prev_msb = int64_t{poc_tid0} - prev_lsb;
  int64_t msb;
  if (poc_lsb < prev_lsb && prev_lsb - poc_lsb >= max_lsb / 2) msb = prev_msb + max_lsb;
  else if (poc_lsb > prev_lsb && poc_lsb - prev_lsb > max_lsb / 2) msb = prev_msb - max_lsb;
  else msb = prev_msb;
  if (nal_type >= 16 && nal_type <= 18) msb = 0;  // a broken link starts over
  const int64_t v = msb + poc_lsb;
  if (v > INT_MAX || v < INT_MIN) return false;
  *poc = static_cast<int>(v);
  return true;
}

// 1 when a picture's first slice was read, 2 for a dependent slice segment
// (the walk goes on), 0 when the picture is skipped, or an error.
int HevcParseSlice(FFVTCodecParser* s, HevcParserState* p, int nal_type, int temporal_id, bool capped) {
  AVCodecContext* avctx = s->avctx;
  BitReader gb(p->buffer.data() + 2, p->buffer.size() - 2);
  p->first_slice_in_pic_flag = gb.Bit();
  // The first slice of an IDR or broken-link picture reopens the random access decision, which is
  // settled again further down once the order count is known.
  if (nal_type >= 16 && nal_type <= 20 && p->first_slice_in_pic_flag) p->max_ra = INT_MAX;
  s->field_order = p->sei.picture_struct;
  s->picture_structure = p->sei.picture_struct;
  if (nal_type >= 16 && nal_type <= 23) {
    s->key_frame = 1;
    p->no_output_of_prior_pics_flag = gb.Bit();
  }
  const int pps_id = gb.Ue();
  if (pps_id < 0 || pps_id >= 64 || !p->ps.pps[pps_id]) {
    av_log(avctx, AV_LOG_ERROR, "PPS id out of range: %d\n", pps_id);
    return AVERROR_INVALIDDATA;
  }
  p->pps_id = pps_id;
  const auto pps = p->ps.pps[pps_id];
  // The PPS may name an SPS that has not arrived, so the lookup is checked at each slice, not
  // taken for granted.
  if (pps->sps_id >= 16 || !p->ps.sps[pps->sps_id]) {
    av_log(avctx, AV_LOG_ERROR, "SPS id out of range: %d\n", pps->sps_id);
    return AVERROR_INVALIDDATA;
  }
  const auto sps = p->ps.sps[pps->sps_id];
  // Sets are compared by pointer. The active VPS is looked up again only when the SPS object
  // changes.
  if (sps != p->ps.cur_sps) {
    p->ps.cur_sps = sps;
    p->ps.cur_vps = p->ps.vps[sps->vps_id];
  }
  p->ps.cur_pps = pps;

  s->coded_width = sps->width;
  s->coded_height = sps->height;
  s->width = sps->width - (sps->win_left + sps->win_right);
  s->height = sps->height - (sps->win_top + sps->win_bottom);
  s->format = sps->pix_fmt;
  avctx->profile = sps->ptl.profile_idc;
  avctx->level = sps->ptl.level_idc;
  uint32_t num = 0, den = 0;
  // Timing in the VPS takes precedence over the VUI timing of the SPS. When neither has it, the
  // frame rate stays as it was.
  if (p->ps.cur_vps && p->ps.cur_vps->timing_info_present_flag) {
    num = p->ps.cur_vps->num_units_in_tick;
    den = p->ps.cur_vps->time_scale;
  } else if (sps->vui_timing_info_present_flag) {
    num = sps->vui_num_units_in_tick;
    den = sps->vui_time_scale;
  }
  // Units per tick over time scale is a duration, so the outputs are passed swapped to get a rate:
  // 1001 and 60000 give 60000/1001.
  if (num != 0 && den != 0) av_reduce(&avctx->framerate.den, &avctx->framerate.num, num, den, 1 << 30);

  if (!p->first_slice_in_pic_flag) {
    p->dependent_slice_segment_flag = pps->dependent_slice_segments_enabled_flag ? static_cast<int>(gb.Bit()) : 0;
    const uint32_t ctbs = static_cast<uint32_t>(sps->ctb_width) * static_cast<uint32_t>(sps->ctb_height);
    // The address takes just enough bits for the CTB count. A 30 by 17 picture has 510 CTBs and
    // uses 9 bits, so the values 510 and 511 can be coded and are refused.
    const uint32_t addr = gb.Bits(CeilLog2(ctbs));
    if (addr >= ctbs) {
      av_log(avctx, AV_LOG_ERROR, "Invalid slice segment address: %u.\n", addr);
      return AVERROR_INVALIDDATA;
    }
    p->slice_segment_addr = static_cast<int>(addr);
    // A dependent segment takes the rest of its header from an earlier slice, so there is nothing
    // more to read and the caller moves on to the next unit.
    if (p->dependent_slice_segment_flag) return 2;
  } else {
    p->dependent_slice_segment_flag = 0;
    p->slice_segment_addr = 0;
  }
  gb.Skip(pps->num_extra_slice_header_bits);
  p->slice_type = gb.Ue();
  if (p->slice_type < 0 || p->slice_type > 2) {
    av_log(avctx, AV_LOG_ERROR, "Unknown slice type: %d.\n", p->slice_type);
    return AVERROR_INVALIDDATA;
  }
  s->pict_type = p->slice_type == 2 ? AV_PICTURE_TYPE_I : p->slice_type == 1 ? AV_PICTURE_TYPE_P : AV_PICTURE_TYPE_B;
  p->pic_output_flag = pps->output_flag_present_flag ? static_cast<int>(gb.Bit()) : 1;
  if (sps->separate_colour_plane_flag) p->colour_plane_id = static_cast<int>(gb.Bits(2));
  // IDR pictures carry no order count bits, and their count is 0 by definition.
  if (nal_type != 19 && nal_type != 20) {
    p->pic_order_cnt_lsb = static_cast<int>(gb.Bits(sps->log2_max_poc_lsb));
    if (!HevcComputePoc(*sps, p->poc_tid0, p->pic_order_cnt_lsb, nal_type, &p->poc)) {
      av_log(avctx, AV_LOG_ERROR, "POC out of range\n");
      return AVERROR_INVALIDDATA;
    }
  } else {
    p->pic_order_cnt_lsb = 0;
    p->poc = 0;
  }
  if (!capped && gb.Overread()) {
    av_log(avctx, AV_LOG_ERROR, "slice header truncated\n");
    return AVERROR_INVALIDDATA;
  }
  s->output_picture_number = p->poc;
  // Only pictures of temporal layer 0 that others may rely on become the anchor: sub-layer
  // non-reference types 0, 2 and 4 and leading types 6 to 9 are left out. The update must follow
  // the computation, which uses the old anchor.
  if (temporal_id == 0 && nal_type != 0 && nal_type != 2 && nal_type != 4 && nal_type != 6 && nal_type != 7 &&
      nal_type != 8 && nal_type != 9)
    p->poc_tid0 = p->poc;

  if (p->first_slice_in_pic_flag) {
    // INT_MAX means no starting point has been seen yet. A CRA or broken-link picture then sets
    // the threshold to its own count, while an IDR sets INT_MIN because nothing after it needs to
    // be dropped.
    if (p->max_ra == INT_MAX) {
      if (nal_type == 16 || nal_type == 17 || nal_type == 18 || nal_type == 21) {
        p->max_ra = p->poc;
        av_log(avctx, AV_LOG_INFO, "change max_ra to %d\n", p->max_ra);
      } else if (nal_type == 19 || nal_type == 20) {
        p->max_ra = INT_MIN;
        av_log(avctx, AV_LOG_INFO, "idr nal. change max_ra to INT_MIN, poc %d\n", p->poc);
      }
    }
    // Types 8 and 9 may refer to pictures before the starting point. After starting at a CRA with
    // count 32, one with count 28 cannot be rebuilt and is marked as skipped; the return is still
    // 0, so callers have to look at skip.
    if (nal_type == 8 || nal_type == 9) {
      if (p->poc <= p->max_ra) {
        s->skip = 1;
        return 0;
      }
      if (nal_type == 9) {
        av_log(avctx, AV_LOG_INFO, "change max_ra to INT_MIN, poc: %d\n", p->poc);
        p->max_ra = INT_MIN;
      }
    }
  }
  return 1;
}

// Clears only the per-picture verdicts. Size, format and order count keep the values of the last
// slice read.
void ResetResult(FFVTCodecParser* s) {
  s->pict_type = AV_PICTURE_TYPE_I;
  s->key_frame = 0;
  s->picture_structure = AV_PICTURE_STRUCTURE_UNKNOWN;
  s->skip = 0;
}

}  // namespace
}  // namespace ffvt

using ffvt::H264ParserState;
using ffvt::HevcParserState;

FFVTCodecParser* ffvtcodec_h264_parser_alloc(AVCodecContext* avctx) {
  FFVTCodecParser* s = ffvt::NewParser(avctx);
  if (!s) return nullptr;
  // The state has C++ members, so it is created with new and must be deleted through its own type,
  // unlike the zeroed parser struct around it.
  auto* state = new (std::nothrow) H264ParserState();
  if (!state) {
    ffvt::FreeParser(&s);
    return nullptr;
  }
  s->priv_data = state;
  return s;
}

FFVTCodecParser* ffvtcodec_hevc_parser_alloc(AVCodecContext* avctx) {
  FFVTCodecParser* s = ffvt::NewParser(avctx);
  if (!s) return nullptr;
  auto* state = new (std::nothrow) HevcParserState();
  if (!state) {
    ffvt::FreeParser(&s);
    return nullptr;
  }
  s->priv_data = state;
  return s;
}

static int H264ParseUnits(FFVTCodecParser* s, const uint8_t* buf, int buf_size) {
  if (!s || !s->priv_data) return -1;
  auto* p = static_cast<H264ParserState*>(s->priv_data);
  AVCodecContext* avctx = s->avctx;
  // Extradata is looked at on the first call only, whether or not there was any; sets that come
  // later have to be in the stream.
  if (!p->got_first) {
    p->got_first = 1;
    if (avctx->extradata_size > 0) {
      const int r = ffvt::H264DecodeExtradata(avctx->extradata, avctx->extradata_size, &p->ps, avctx);
      p->nal_length_size = r > 0 ? r : 0;
    }
    // Every input is scanned for start codes, whatever the extradata was.
    p->is_avc = 0;
  }
  // Done before the empty-input test, so an empty call returns 0 with the verdicts and SEI
  // cleared.
  ffvt::ResetResult(s);
  p->sei.Reset();
  if (!buf || buf_size <= 0) return 0;
  const bool q264 = buf_size >= 4 && std::memcmp(buf, "Q264", 4) == 0;
  for (const ffvt::NalUnit& nal : ffvt::SplitAnnexB(buf, static_cast<size_t>(buf_size))) {
    const int nal_type = nal.data[0] & 0x1F;
    const int ref_idc = (nal.data[0] >> 5) & 3;
    size_t limit = nal.size;
    // IDR and non-reference slices are never scanned for a memory reset, so 60 bytes are enough;
    // other slices may carry long reordering and weight tables first.
    if (nal_type == 1 || nal_type == 5) limit = (nal_type == 5 || ref_idc == 0) ? ffvt::kShortSliceBytes : ffvt::kLongSliceBytes;
    const bool capped = limit < nal.size;
    ffvt::ExtractRbsp(nal.data, nal.size, limit, &p->buffer);
    const uint8_t* rbsp = p->buffer.data();
    const size_t n = p->buffer.size();
    switch (nal_type) {
      case 7:
        // Results of the set and SEI decoders are not checked. A refused set leaves the old ones
        // in place, and a slice naming a set that does not exist fails on its own.
        ffvt::H264DecodeSps(rbsp, n, nal.data, nal.size, &p->ps, avctx);
        break;
      case 8:
        ffvt::H264DecodePps(rbsp, n, nal.data, nal.size, &p->ps, avctx);
        break;
      case 6:
        ffvt::H264DecodeSei(rbsp, n, &p->sei, avctx);
        break;
      case 5:
        s->key_frame = 1;
        // An IDR restarts the order count, so the history is zeroed before its slice is parsed.
        p->poc.prev_frame_num = 0;
        p->poc.prev_frame_num_offset = 0;
        p->poc.prev_poc_msb = 0;
        p->poc.prev_poc_lsb = 0;
        [[fallthrough]];
      case 1:
        if (n < 2) return -1;
        // The first slice settles the picture and ends the walk; units behind it are not read.
        return ffvt::H264ParseSlice(s, p, nal_type, ref_idc, capped) < 0 ? -1 : 0;
      default:
        break;
    }
  }
  // Input that starts with these four bytes may come without a picture; elsewhere reaching this
  // point is an error.
  if (q264) return 0;
  av_log(avctx, AV_LOG_ERROR, "missing picture in access unit with size %d\n", buf_size);
  return -1;
}

// The working buffers grow with the input: running out of memory is the
// caller's AVERROR(ENOMEM), not an exception thrown through C callers.
int ffvtcodec_h264_parse(FFVTCodecParser* s, const uint8_t* buf, int buf_size) {
  try {
    return H264ParseUnits(s, buf, buf_size);
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
}

static int HevcParseUnits(FFVTCodecParser* s, const uint8_t* buf, int buf_size) {
  if (!s || !s->priv_data) return -1;
  auto* p = static_cast<HevcParserState*>(s->priv_data);
  AVCodecContext* avctx = s->avctx;
  // Unlike in the H.264 path, the flag is set only once extradata exists, so extradata added to
  // the context after the first call is still read.
  if (!p->extradata_read && avctx->extradata_size > 0) {
    const int r = ffvt::HevcDecodeExtradata(avctx->extradata, avctx->extradata_size, &p->ps, avctx);
    p->nal_length_size = r > 0 ? r : 0;
    p->is_nalff = 0;
    p->extradata_read = 1;
  }
  ffvt::ResetResult(s);
  p->sei.Reset();
  if (buf && buf_size > 0) {
    for (const ffvt::NalUnit& nal : ffvt::SplitAnnexB(buf, static_cast<size_t>(buf_size))) {
      if (nal.size < 2) continue;
      // The two header bytes hold the type in 6 bits, the layer in 6 and the temporal id plus one
      // in 3. Bytes 0x40 0x01 give type 32, layer 0 and temporal id 0.
      const int nal_type = (nal.data[0] >> 1) & 0x3F;
      const int layer_id = ((nal.data[0] & 1) << 5) | (nal.data[1] >> 3);
      const int temporal_id = (nal.data[1] & 7) - 1;
      if (temporal_id < 0 || layer_id != 0) continue;  // not a unit of the base layer
      const bool slice = nal_type <= 9 || (nal_type >= 16 && nal_type <= 21);
      const size_t limit = slice ? ffvt::kLongSliceBytes : nal.size;
      const bool capped = limit < nal.size;
      ffvt::ExtractRbsp(nal.data, nal.size, limit, &p->buffer);
      const uint8_t* rbsp = p->buffer.data();
      const size_t n = p->buffer.size();
      switch (nal_type) {
        case 32: ffvt::HevcDecodeVps(rbsp, n, nal.data, nal.size, &p->ps, avctx); break;
        case 33: ffvt::HevcDecodeSps(rbsp, n, nal.data, nal.size, &p->ps, avctx); break;
        case 34: ffvt::HevcDecodePps(rbsp, n, nal.data, nal.size, &p->ps, avctx); break;
        case 39:
        case 40: ffvt::HevcDecodeSei(rbsp, n, p->ps, &p->sei, avctx); break;
        // The end of a sequence or bitstream makes the next picture a fresh start, so the random
        // access decision reopens. The walk ends here with success and no picture.
        case 36:
        case 37: p->max_ra = INT_MAX; return 0;
        default:
          if (slice) {
            if (n < 3) return AVERROR_INVALIDDATA;
            const int r = ffvt::HevcParseSlice(s, p, nal_type, temporal_id, capped);
            // Only a dependent segment keeps the loop going; a picture, a skip or an error is
            // returned as it is.
            if (r != 2) return r;
          }
          break;
      }
    }
  }
  // Empty input arrives here as well, so it is an error for HEVC although the H.264 path returns 0
  // for it.
  av_log(avctx, AV_LOG_ERROR, "missing picture in access unit\n");
  return -1;
}

// The working buffers grow with the input: running out of memory is the
// caller's AVERROR(ENOMEM), not an exception thrown through C callers.
int ffvtcodec_hevc_parse(FFVTCodecParser* s, const uint8_t* buf, int buf_size) {
  try {
    return HevcParseUnits(s, buf, buf_size);
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
}

// Hands out the codec state as an untyped pointer that stays owned by the parser and ends with it.
void* ffvtcodec_h264_context(FFVTCodecParser* parser) { return parser ? parser->priv_data : nullptr; }
void* ffvtcodec_hevc_context(FFVTCodecParser* parser) { return parser ? parser->priv_data : nullptr; }

// For use after a seek: leading pictures are dropped again until a new starting point is found.
// Parameter sets and the order count anchor are kept.
void ffvtcodec_hevc_flush(FFVTCodecParser* parser) {
  if (parser && parser->priv_data) static_cast<HevcParserState*>(parser->priv_data)->max_ra = INT_MAX;
}

// The state goes first, through its real type, then the shell, and the caller's pointer becomes
// null. A parser has to be freed by the function of the codec that allocated it.
void ffvtcodec_h264_parser_free(FFVTCodecParser** parser) {
  if (!parser || !*parser) return;
  delete static_cast<H264ParserState*>((*parser)->priv_data);
  ffvt::FreeParser(parser);
}

void ffvtcodec_hevc_parser_free(FFVTCodecParser** parser) {
  if (!parser || !*parser) return;
  delete static_cast<HevcParserState*>((*parser)->priv_data);
  ffvt::FreeParser(parser);
}
