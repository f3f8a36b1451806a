// Hand-made H.264 sequences (picture order count types, memory-management
// resets, out-of-range fields) judged against libavcodec's public parser,
// and HEVC random-access bookkeeping on a stream made by ffmpeg.

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>

#include "ffvt_stream_support.h"
#include "ffvtcodec_bits.h"
#include "ffvtcodec_parser.h"
#include "ffvtcodec_parser_state.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

using ffvttest::BitWriter;
using Bytes = std::vector<uint8_t>;

struct SpsFields {
  uint32_t sps_id = 0;
  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t poc_type = 0;
  uint32_t log2_max_poc_lsb_minus4 = 0;
  std::vector<int32_t> cycle = {2, 4};
  uint32_t cycle_length = 2;
  int32_t offset_for_non_ref_pic = -1;
  int32_t offset_for_top_to_bottom = 1;
  uint32_t ref_frames = 2;
  bool fields = false;  // field pictures allowed (frame_mbs_only_flag 0)
  bool always_zero = false;  // delta_pic_order_always_zero_flag of type 1
  bool pic_struct_present = false;  // a VUI whose only flag is pic_struct_present_flag
  // Cropping in the stream's units (two luma samples for 4:2:0 frames):
  // left, right, top, bottom; all zero writes no cropping.
  uint32_t crop[4] = {0, 0, 0, 0};
  // Other than 1 (4:2:0 in the main profile): a high-profile set of that
  // chroma format, 8 bits, no scaling matrices; 0 and 3 crop single samples.
  uint32_t chroma_format = 1;
};

Bytes MakeSps(const SpsFields& f) {
  BitWriter w;
  w.Put(f.chroma_format == 1 ? 77 : 244, 8);  // main, or high 4:4:4 predictive
  w.Put(0, 8);
  w.Put(30, 8);
  w.Ue(f.sps_id);
  if (f.chroma_format != 1) {
    w.Ue(f.chroma_format);
    if (f.chroma_format == 3) w.Put(0, 1);  // no separate colour planes
    w.Ue(0);                                 // 8-bit luma
    w.Ue(0);                                 // 8-bit chroma
    w.Put(0, 1);                             // no transform bypass
    w.Put(0, 1);                             // no scaling matrices
  }
  w.Ue(f.log2_max_frame_num_minus4);
  w.Ue(f.poc_type);
  if (f.poc_type == 0) {
    w.Ue(f.log2_max_poc_lsb_minus4);
  } else if (f.poc_type == 1) {
    w.Put(f.always_zero ? 1 : 0, 1);  // delta_pic_order_always_zero_flag
    w.Se(f.offset_for_non_ref_pic);
    w.Se(f.offset_for_top_to_bottom);
    w.Ue(f.cycle_length);
    for (uint32_t i = 0; i < f.cycle_length; ++i) w.Se(f.cycle[i % f.cycle.size()]);
  }
  w.Ue(f.ref_frames);
  w.Put(0, 1);   // gaps
  w.Ue(10);      // 176 wide
  if (f.fields) {
    w.Ue(4);       // 5 map units of field macroblock pairs
    w.Put(0, 1);   // frame_mbs_only
    w.Put(0, 1);   // no MBAFF
  } else {
    w.Ue(8);       // 144 high
    w.Put(1, 1);   // frame_mbs_only
  }
  w.Put(1, 1);   // direct_8x8_inference
  if (f.crop[0] | f.crop[1] | f.crop[2] | f.crop[3]) {
    w.Put(1, 1);
    for (uint32_t c : f.crop) w.Ue(c);
  } else {
    w.Put(0, 1);  // no cropping
  }
  if (f.pic_struct_present) {
    w.Put(1, 1);  // VUI
    w.Put(0, 7);  // no aspect, overscan, signal, chroma, timing or HRD information
    w.Put(1, 1);  // pic_struct_present_flag
    w.Put(0, 1);  // no bitstream restriction
  } else {
    w.Put(0, 1);  // no VUI
  }
  return w.Nal({0x67});
}

Bytes MakePps(uint32_t pps_id, uint32_t sps_id, uint32_t ref_count = 1) {
  BitWriter w;
  w.Ue(pps_id);
  w.Ue(sps_id);
  w.Put(0, 1);  // CAVLC
  w.Put(1, 1);  // bottom_field_pic_order_in_frame_present
  w.Ue(0);      // one slice group
  w.Ue(ref_count - 1);
  w.Ue(0);
  w.Put(0, 1);
  w.Put(0, 2);
  w.Se(0);
  w.Se(0);
  w.Se(0);
  w.Put(1, 1);
  w.Put(0, 1);
  w.Put(0, 1);
  return w.Nal({0x68});
}

struct SliceFields {
  bool idr = false;
  int ref_idc = 2;
  uint32_t first_mb = 0;
  uint32_t slice_type = 5;  // P, all slices alike
  uint32_t pps_id = 0;
  uint32_t frame_num = 0;
  uint32_t poc_lsb = 0;
  int32_t delta_bottom = 0;
  int32_t delta0 = 0, delta1 = 0;
  std::vector<uint32_t> mmco;  // operations; empty: sliding window
  uint32_t mmco_value = 0;     // the value every operation carries
  int field = 0;               // 0 frame, 1 top field, 2 bottom field
  int override_l0 = -1;        // num_ref_idx_l0_active_minus1, or none
  uint32_t override_l1 = 0;    // num_ref_idx_l1_active_minus1 of a B slice that overrides
};

Bytes MakeSlice(const SpsFields& sps, const SliceFields& f) {
  BitWriter w;
  w.Ue(f.first_mb);
  w.Ue(f.slice_type);
  w.Ue(f.pps_id);
  w.Put(f.frame_num, static_cast<int>(sps.log2_max_frame_num_minus4 + 4));
  if (sps.fields) {
    w.Put(f.field ? 1 : 0, 1);
    if (f.field) w.Put(f.field == 2 ? 1 : 0, 1);
  }
  if (f.idr) w.Ue(0);
  if (sps.poc_type == 0) {
    w.Put(f.poc_lsb, static_cast<int>(sps.log2_max_poc_lsb_minus4 + 4));
    if (!f.field) w.Se(f.delta_bottom);
  } else if (sps.poc_type == 1 && !sps.always_zero) {
    w.Se(f.delta0);
    if (!f.field) w.Se(f.delta1);
  }
  const int type = f.slice_type % 5;
  if (type == 1) w.Put(1, 1);             // direct_spatial_mv_pred
  if (type == 0 || type == 1) {
    w.Put(f.override_l0 >= 0 ? 1 : 0, 1);
    if (f.override_l0 >= 0) {
      w.Ue(static_cast<uint32_t>(f.override_l0));
      if (type == 1) w.Ue(f.override_l1);
    }
  }
  if (type == 0) w.Put(0, 1);             // no list modification
  if (type == 1) w.Put(0, 2);
  if (f.ref_idc) {
    if (f.idr) {
      w.Put(0, 2);
    } else if (f.mmco.empty()) {
      w.Put(0, 1);
    } else {
      w.Put(1, 1);
      for (uint32_t op : f.mmco) {
        w.Ue(op);
        if (op == 1 || op == 3) w.Ue(f.mmco_value);
        if (op == 2 || op == 3 || op == 4 || op == 6) w.Ue(f.mmco_value);
      }
      w.Ue(0);
    }
  }
  w.Se(0);  // slice_qp_delta
  w.Put(0x5A5A, 16);
  return w.Nal({static_cast<uint8_t>((f.ref_idc << 5) | (f.idr ? 5 : 1))});
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Outcome {
  int ret, poc, key_frame, pict_type, field_order, picture_structure, repeat_pict, width, height;
};

std::vector<Outcome> OurRun(const std::vector<Bytes>& aus) {
  AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
  FFVTCodecParser* p = ffvtcodec_h264_parser_alloc(ctx);
  std::vector<Outcome> out;
  for (const Bytes& au : aus) {
    const int r = ffvtcodec_h264_parse(p, au.data(), static_cast<int>(au.size()));
    out.push_back({r, p->output_picture_number, p->key_frame, p->pict_type, p->field_order, p->picture_structure,
                   p->repeat_pict, p->width, p->height});
  }
  ffvtcodec_h264_parser_free(&p);
  EXPECT_EQ(p, nullptr);
  avcodec_free_context(&ctx);
  return out;
}

void ExpectSameAsPublicParser(const std::vector<Bytes>& aus) {
  std::vector<ffvttest::Packet> packets;
  for (const Bytes& au : aus) packets.push_back({au, -1});
  const auto expected = ffvttest::PublicParser("h264", packets);
  const auto ours = OurRun(aus);
  // The public parser must have reported every access unit: a shorter
  // answer is a failure, not a read past its end.
  ASSERT_EQ(expected.size(), aus.size());
  ASSERT_EQ(ours.size(), aus.size());
  for (size_t i = 0; i < aus.size(); ++i) {
    SCOPED_TRACE("access unit " + std::to_string(i));
    ASSERT_EQ(ours[i].ret, 0);
    EXPECT_EQ(ours[i].poc, expected[i].poc);
    EXPECT_EQ(ours[i].key_frame, expected[i].key_frame);
    EXPECT_EQ(ours[i].pict_type, expected[i].pict_type);
    EXPECT_EQ(ours[i].field_order, expected[i].field_order);
    EXPECT_EQ(ours[i].picture_structure, expected[i].picture_structure);
    EXPECT_EQ(ours[i].repeat_pict, expected[i].repeat_pict);
    EXPECT_EQ(ours[i].width, expected[i].width);
    EXPECT_EQ(ours[i].height, expected[i].height);
  }
}

// A sequence of twenty pictures with frame numbers wrapping at 16, some of
// them non-reference pictures, in each picture order count type.
std::vector<Bytes> WrappingSequence(const SpsFields& sps) {
  std::vector<Bytes> aus;
  uint32_t frame_num = 0, lsb = 0;
  for (int i = 0; i < 20; ++i) {
    SliceFields s;
    s.idr = i == 0;
    s.ref_idc = (i % 3 == 2) ? 0 : 2;
    s.slice_type = i == 0 ? 7 : (i % 4 == 3 ? 6 : 5);
    s.frame_num = frame_num % 16;
    s.poc_lsb = lsb % 16;
    s.delta_bottom = i % 2;
    s.delta0 = (i % 5) - 2;
    s.delta1 = 1;
    Bytes slice = MakeSlice(sps, s);
    aus.push_back(i == 0 ? Join({MakeSps(sps), MakePps(0, sps.sps_id), slice}) : slice);
    if (s.ref_idc) ++frame_num;
    lsb += 6;
  }
  return aus;
}

// A picture-timing SEI without HRD delays: its structure and one clear
// clock-timestamp flag per timestamp that structure has.
Bytes MakePictureTiming(uint32_t pic_struct) {
  static const int kTimestamps[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
  BitWriter w;
  w.Put(1, 8);  // pic_timing
  w.Put(1, 8);  // one byte
  w.Put(pic_struct, 4);
  w.Put(0, kTimestamps[pic_struct]);
  w.Put(1, 1);  // payload alignment
  w.Put(0, 3 - kTimestamps[pic_struct]);
  return w.Nal({0x06});
}

// Every picture structure of the timing SEI decides the repeat count and the
// field order of a frame whose field counts differ (bottom one above top):
// the SEI, not the counts, sets the order, also for structure 0.
TEST(H264Parse, PictureTimingStructuresSetRepeatAndFieldOrder) {
  SpsFields sps;
  sps.pic_struct_present = true;
  std::vector<Bytes> aus;
  for (uint32_t pic_struct = 0; pic_struct <= 8; ++pic_struct) {
    SliceFields s;
    s.idr = pic_struct == 0;
    s.slice_type = s.idr ? 7 : 5;
    s.frame_num = pic_struct;
    s.poc_lsb = 2 * pic_struct;
    s.delta_bottom = 1;
    const Bytes slice = MakeSlice(sps, s);
    aus.push_back(s.idr ? Join({MakeSps(sps), MakePps(0, 0), MakePictureTiming(pic_struct), slice})
                        : Join({MakePictureTiming(pic_struct), slice}));
  }
  ExpectSameAsPublicParser(aus);
  const auto ours = OurRun(aus);
  static const int kRepeat[9] = {1, 0, 0, 1, 1, 2, 2, 3, 5};
  static const int kOrder[9] = {AV_FIELD_PROGRESSIVE, AV_FIELD_PROGRESSIVE, AV_FIELD_PROGRESSIVE,
                                AV_FIELD_TT,          AV_FIELD_BB,          AV_FIELD_TT,
                                AV_FIELD_BB,          AV_FIELD_PROGRESSIVE, AV_FIELD_PROGRESSIVE};
  for (int i = 0; i <= 8; ++i) {
    SCOPED_TRACE("pic_struct " + std::to_string(i));
    EXPECT_EQ(ours[i].repeat_pict, kRepeat[i]);
    EXPECT_EQ(ours[i].field_order, kOrder[i]);
    EXPECT_EQ(ours[i].picture_structure, AV_PICTURE_STRUCTURE_FRAME);
  }
}

TEST(H264PictureOrder, EveryCountTypeMatchesThePublicParser) {
  for (uint32_t type : {0u, 1u, 2u}) {
    SCOPED_TRACE("poc type " + std::to_string(type));
    SpsFields sps;
    sps.poc_type = type;
    ExpectSameAsPublicParser(WrappingSequence(sps));
  }
}

// A memory-management reset on a reference picture restarts the count for
// the pictures after it; on a non-reference picture the operations are not
// read at all.
TEST(H264PictureOrder, MemoryManagementResetRestartsTheCount) {
  SpsFields sps;
  sps.poc_type = 0;
  sps.log2_max_poc_lsb_minus4 = 2;  // 64
  auto slice = [&](bool idr, int ref_idc, uint32_t frame_num, uint32_t lsb, std::vector<uint32_t> mmco) {
    SliceFields s;
    s.idr = idr;
    s.ref_idc = ref_idc;
    s.slice_type = idr ? 7 : 5;
    s.frame_num = frame_num;
    s.poc_lsb = lsb;
    s.mmco = std::move(mmco);
    return MakeSlice(sps, s);
  };
  const std::vector<Bytes> aus = {
      Join({MakeSps(sps), MakePps(0, 0), slice(true, 3, 0, 0, {})}),
      slice(false, 2, 1, 40, {}),
      slice(false, 2, 2, 50, {5}),
      slice(false, 2, 1, 10, {}),
      slice(false, 0, 2, 20, {}),
      slice(false, 2, 2, 30, {1, 5}),
      slice(false, 2, 1, 60, {}),
  };
  ExpectSameAsPublicParser(aus);
  const auto ours = OurRun(aus);
  // Without the reset, LSB 10 after 50 would count as 74.
  EXPECT_EQ(ours[3].poc, 10);
}

// Field pictures: top-first and bottom-first pairs, a lone field and frames
// between them, in each picture order count type.
TEST(H264PictureOrder, FieldPairsMatchThePublicParser) {
  for (uint32_t type : {0u, 1u, 2u}) {
    SCOPED_TRACE("poc type " + std::to_string(type));
    SpsFields sps;
    sps.poc_type = type;
    sps.fields = true;
    struct Pic {
      bool idr;
      int ref_idc, field;
      uint32_t frame_num, lsb;
    };
    const Pic pics[] = {{true, 3, 1, 0, 0},  {false, 3, 2, 0, 1}, {false, 2, 2, 1, 8}, {false, 2, 1, 1, 9},
                        {false, 0, 1, 2, 4}, {false, 0, 2, 2, 5}, {false, 2, 0, 2, 12}, {false, 2, 1, 3, 14},
                        {false, 2, 1, 4, 2}, {false, 2, 2, 4, 3}};
    std::vector<Bytes> aus;
    for (const Pic& pic : pics) {
      SliceFields s;
      s.idr = pic.idr;
      s.ref_idc = pic.ref_idc;
      s.field = pic.field;
      s.slice_type = pic.idr ? 7 : 5;
      s.frame_num = pic.frame_num;
      s.poc_lsb = pic.lsb;
      s.delta0 = static_cast<int32_t>(pic.lsb % 3) - 1;
      s.delta1 = 2;
      s.delta_bottom = 1;
      Bytes slice = MakeSlice(sps, s);
      aus.push_back(aus.empty() ? Join({MakeSps(sps), MakePps(0, 0), slice}) : slice);
    }
    ExpectSameAsPublicParser(aus);
    const auto ours = OurRun(aus);
    EXPECT_EQ(ours[1].picture_structure, AV_PICTURE_STRUCTURE_BOTTOM_FIELD);
    EXPECT_EQ(ours[1].field_order, AV_FIELD_TT) << "the second field of a top-first pair";
    EXPECT_EQ(ours[3].field_order, AV_FIELD_BB) << "the second field of a bottom-first pair";
    EXPECT_EQ(ours[6].picture_structure, AV_PICTURE_STRUCTURE_FRAME);
  }
}

// The display size is the coded size less the cropping on each side, and a
// sequence of picture order count type 1 whose new parameter sets say the
// deltas are always zero counts without the deltas of the slices before it.
TEST(H264Parse, CroppingAndAlwaysZeroDeltas) {
  SpsFields cropped;
  cropped.crop[0] = 3;  // 6 luma columns on the left
  cropped.crop[1] = 1;  // 2 on the right
  cropped.crop[2] = 2;  // 4 rows at the top
  cropped.crop[3] = 1;  // 2 at the bottom
  SliceFields idr;
  idr.idr = true;
  idr.slice_type = 7;
  const std::vector<Bytes> crop_aus = {Join({MakeSps(cropped), MakePps(0, 0), MakeSlice(cropped, idr)})};
  ExpectSameAsPublicParser(crop_aus);
  const auto crop_run = OurRun(crop_aus);
  EXPECT_EQ(crop_run[0].width, 176 - 8);
  EXPECT_EQ(crop_run[0].height, 144 - 6);

  // In 4:4:4 and monochrome pictures the crops count single samples: a
  // picture cropped down to one column or one row keeps that size.
  for (const uint32_t chroma : {0u, 3u}) {
    SCOPED_TRACE("chroma format " + std::to_string(chroma));
    SpsFields narrow;
    narrow.chroma_format = chroma;
    narrow.crop[0] = 100;
    narrow.crop[1] = 75;  // 176 - 175 = 1 column
    SpsFields flat = narrow;
    flat.crop[0] = flat.crop[1] = 0;
    flat.crop[2] = 143;   // 144 - 143 = 1 row
    for (const SpsFields& sps : {narrow, flat}) {
      const std::vector<Bytes> one = {Join({MakeSps(sps), MakePps(0, 0), MakeSlice(sps, idr)})};
      ExpectSameAsPublicParser(one);
    }
    const auto n = OurRun({Join({MakeSps(narrow), MakePps(0, 0), MakeSlice(narrow, idr)})});
    EXPECT_EQ(n[0].width, 1);
    EXPECT_EQ(n[0].height, 144);
    const auto f = OurRun({Join({MakeSps(flat), MakePps(0, 0), MakeSlice(flat, idr)})});
    EXPECT_EQ(f[0].width, 176);
    EXPECT_EQ(f[0].height, 1);
  }

  SpsFields with_deltas;
  with_deltas.poc_type = 1;
  SpsFields zero = with_deltas;
  zero.sps_id = 1;
  zero.always_zero = true;
  SliceFields first = idr;
  first.delta0 = 2;
  first.delta1 = 1;
  SliceFields second = idr;
  second.pps_id = 1;
  const std::vector<Bytes> aus = {
      Join({MakeSps(with_deltas), MakePps(0, 0), MakeSlice(with_deltas, first)}),
      Join({MakeSps(zero), MakePps(1, 1), MakeSlice(zero, second)}),
  };
  ExpectSameAsPublicParser({aus[0]});
  const auto ours = OurRun(aus);
  // An IDR frame of type 1 counts from 0: its top field is the first delta,
  // its bottom field the top plus the field offset plus the second delta.
  EXPECT_EQ(ours[0].poc, 2);
  // Where the flag is set the standard infers both deltas to be 0 (clause
  // 7.4.3). libavcodec's parser keeps the previous slice's deltas there and
  // answers 2 again.
  EXPECT_EQ(ours[1].poc, 0) << "deltas the new parameter sets do not carry";
}

// Operations 1 and 2 before a reset carry their values: a reset read after
// them restarts the count of a picture whose count has wrapped twice.
TEST(H264PictureOrder, AResetAfterOtherOperationsIsSeen) {
  SpsFields sps;
  sps.poc_type = 0;
  sps.log2_max_poc_lsb_minus4 = 0;  // the LSBs wrap at 16
  const uint32_t lsbs[] = {0, 6, 12, 2, 8, 14, 4, 6, 8};
  std::vector<Bytes> aus;
  for (uint32_t i = 0; i < 9; ++i) {
    SliceFields s;
    s.idr = i == 0;
    s.ref_idc = 2;
    s.slice_type = i == 0 ? 7 : 5;
    s.frame_num = i % 16;
    s.poc_lsb = lsbs[i];
    if (i == 7) s.mmco = {1, 2, 5};
    Bytes slice = MakeSlice(sps, s);
    aus.push_back(i == 0 ? Join({MakeSps(sps), MakePps(0, 0), slice}) : slice);
  }
  ExpectSameAsPublicParser(aus);
  const auto ours = OurRun(aus);
  EXPECT_EQ(ours[6].poc, 36) << "two wraps";
  EXPECT_EQ(ours[7].poc, 38);
  // Without the reset the count would go on from 38 to 40.
  EXPECT_NE(ours[8].poc, 40);
}

// Nine slices, an IDR and eight P slices, with 4-bit LSBs that wrap twice
// (the counts run 0, 6, 12, 18, 24, 30, 36, 38 and 40); `seventh` sets the
// memory-management operations of the slice at index 7.
static std::vector<Bytes> TwiceWrappingSequence(const std::function<void(SliceFields&)>& seventh) {
  SpsFields sps;
  sps.poc_type = 0;
  sps.log2_max_poc_lsb_minus4 = 0;
  const uint32_t lsbs[] = {0, 6, 12, 2, 8, 14, 4, 6, 8};
  std::vector<Bytes> aus;
  for (uint32_t i = 0; i < 9; ++i) {
    SliceFields s;
    s.idr = i == 0;
    s.slice_type = i == 0 ? 7 : 5;
    s.frame_num = i;
    s.poc_lsb = lsbs[i];
    if (i == 7) seventh(s);
    Bytes slice = MakeSlice(sps, s);
    aus.push_back(i == 0 ? Join({MakeSps(sps), MakePps(0, 0), slice}) : slice);
  }
  return aus;
}

// Only operation 5 resets the count, and at most 66 operations are read: a
// reset as the 66th restarts the count, one as the 67th is never reached and
// the count goes on. (libavcodec's parser reads on and finds that one, so
// that case is judged by the count alone.)
TEST(H264PictureOrder, OnlyOperationFiveAmongTheFirst66ResetsTheCount) {
  struct Case {
    const char* what;
    std::vector<uint32_t> ops;
    bool reset, judged_by_libavcodec;
  };
  std::vector<uint32_t> ops65(65, 1), ops66(66, 1);
  ops65.push_back(5);
  ops66.push_back(5);
  const Case cases[] = {
      {"every other operation", {1, 2, 3, 4, 6}, false, true},
      // Each operation's own values are passed over before the reset.
      {"a short-term unmark, then a reset", {1, 5}, true, true},
      {"a long-term unmark, then a reset", {2, 5}, true, true},
      {"a long-term mark of a short-term picture, then a reset", {3, 5}, true, true},
      {"a long-term index limit, then a reset", {4, 5}, true, true},
      {"the current picture made long-term, then a reset", {6, 5}, true, true},
      {"a reset as the 66th", ops65, true, true},
      {"a reset as the 67th", ops66, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Bytes> aus = TwiceWrappingSequence([&](SliceFields& s) { s.mmco = c.ops; });
    if (c.judged_by_libavcodec) ExpectSameAsPublicParser(aus);
    const auto ours = OurRun(aus);
    EXPECT_EQ(ours[7].poc, 38);
    if (c.reset) {
      EXPECT_NE(ours[8].poc, 40);
    } else {
      EXPECT_EQ(ours[8].poc, 40);
    }
  }
}

// A reference slice is read up to its 1000th byte, so a reset written past
// the 60th is seen; a non-reference unit of more than 60 bytes (here an SEI
// whose recovery point follows 70 bytes of user data) is read whole.
TEST(H264Parse, LongUnitsAreReadAsFarAsTheyMatter) {
  const std::vector<Bytes> aus = TwiceWrappingSequence([](SliceFields& s) {
    s.mmco.assign(12, 1);  // twelve 41-bit differences, then the reset
    s.mmco.push_back(5);
    s.mmco_value = 1u << 20;
  });
  EXPECT_GT(aus[7].size(), 70u);
  ExpectSameAsPublicParser(aus);
  EXPECT_NE(OurRun(aus)[8].poc, 40) << "the reset past the 60th byte";

  BitWriter sei;
  sei.Put(5, 8);  // user data unregistered
  sei.Put(70, 8);
  for (int i = 0; i < 70; ++i) sei.Put(0x55, 8);
  sei.Put(6, 8);  // recovery point
  sei.Put(1, 8);
  sei.Ue(0);      // recovery_frame_cnt
  sei.Put(0, 4);  // exact match, broken link, changing slice group
  sei.Put(1, 1);
  sei.Put(0, 2);
  SliceFields idr;
  idr.idr = true;
  idr.slice_type = 7;
  SliceFields p;
  p.frame_num = 1;
  p.poc_lsb = 2;
  const std::vector<Bytes> recovery = {
      Join({MakeSps(SpsFields()), MakePps(0, 0), MakeSlice(SpsFields(), idr)}),
      Join({sei.Nal({0x06}), MakeSlice(SpsFields(), p)}),
  };
  ExpectSameAsPublicParser(recovery);
  EXPECT_EQ(OurRun(recovery)[1].key_frame, 1) << "a P picture at a recovery point";
}

// The slice type is read modulo 5 and the first macroblock is passed over,
// as the public parser does: types above 9 and a first macroblock beyond the
// picture still give the picture's type and count. The type is read from a
// 9-bit window, so 35 (11 bits) and 600 (19 bits) read as 32, an I slice.
TEST(H264Parse, SliceTypesAboveNineAndFarFirstMacroblocksAreReadAsThePublicParserDoes) {
  SpsFields sps;
  std::vector<Bytes> aus;
  const uint32_t types[] = {7, 10, 12, 11, 14, 30, 35, 600};
  for (uint32_t i = 0; i < 8; ++i) {
    SliceFields s;
    s.idr = i == 0;
    s.slice_type = types[i];
    s.frame_num = i;
    s.poc_lsb = 2 * i;
    s.first_mb = i % 2 ? 5000 : 0;
    const Bytes slice = MakeSlice(sps, s);
    aus.push_back(i == 0 ? Join({MakeSps(sps), MakePps(0, sps.sps_id), slice}) : slice);
  }
  ExpectSameAsPublicParser(aus);
  const auto ours = OurRun(aus);
  EXPECT_EQ(ours[1].pict_type, AV_PICTURE_TYPE_P);
  EXPECT_EQ(ours[2].pict_type, AV_PICTURE_TYPE_I);
  EXPECT_EQ(ours[3].pict_type, AV_PICTURE_TYPE_B);
  EXPECT_EQ(ours[4].pict_type, AV_PICTURE_TYPE_SI);
  EXPECT_EQ(ours[6].pict_type, AV_PICTURE_TYPE_I);
  EXPECT_EQ(ours[7].pict_type, AV_PICTURE_TYPE_I);
}

// A slice whose header ends inside its picture order count is refused: read
// on as zeros, it would report a count the stream never gave. A header that
// ends after its count keeps the count it gave.
TEST(H264Parse, ASliceHeaderEndingInsideItsCountIsRefused) {
  SpsFields sps;
  sps.log2_max_poc_lsb_minus4 = 8;  // a 12-bit count
  SliceFields idr;
  idr.idr = true;
  idr.slice_type = 7;
  idr.poc_lsb = 0xFFE;
  const Bytes sets = Join({MakeSps(sps), MakePps(0, 0)});
  const Bytes whole = MakeSlice(sps, idr);
  // start code, header, then 16 bits: first_mb 1, slice type 7, PPS id 1,
  // frame number 4, idr_pic_id 1, and 2 of the count's 12 bits.
  const Bytes cut(whole.begin(), whole.begin() + 4 + 1 + 2);
  ExpectSameAsPublicParser({Join({sets, whole})});
  EXPECT_EQ(OurRun({Join({sets, cut})})[0].ret, -1);

  SliceFields p;
  p.frame_num = 1;
  p.poc_lsb = 0x0F0;
  const Bytes ref = MakeSlice(sps, p);
  // first_mb 1, slice type 5, PPS id 1, frame number 4, count 12, its
  // bottom delta 1: the unit ends just after its count fields.
  const Bytes after_count(ref.begin(), ref.begin() + 4 + 1 + 3);
  ExpectSameAsPublicParser({Join({sets, whole}), ref});
  const auto full = OurRun({Join({sets, whole}), ref});
  const auto ours = OurRun({Join({sets, whole}), after_count});
  EXPECT_EQ(ours[1].ret, 0);
  EXPECT_EQ(ours[1].poc, full[1].poc);
}

// Parameter sets in the codec context's extradata serve slices that come
// without them; an input of no bytes returns 0 whatever its pointer.
TEST(H264Parse, ExtradataAndEmptyInputs) {
  SpsFields sps;
  SliceFields s;
  s.idr = true;
  s.slice_type = 7;
  const Bytes sets = Join({MakeSps(sps), MakePps(0, 0)});
  AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
  ctx->extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(ctx->extradata, sets.data(), sets.size());
  ctx->extradata_size = static_cast<int>(sets.size());
  FFVTCodecParser* p = ffvtcodec_h264_parser_alloc(ctx);
  const Bytes slice = MakeSlice(sps, s);
  EXPECT_EQ(ffvtcodec_h264_parse(p, slice.data(), static_cast<int>(slice.size())), 0);
  EXPECT_EQ(p->key_frame, 1);
  const uint8_t byte = 0;
  EXPECT_EQ(ffvtcodec_h264_parse(p, &byte, 0), 0);
  EXPECT_EQ(p->key_frame, 0) << "the result is reset";
  ffvtcodec_h264_parser_free(&p);
  avcodec_free_context(&ctx);
}

// A slice may make 16 references active in a frame and 32 in a field, in
// either list of a B slice too; one more is refused.
TEST(H264Parse, ActiveReferenceCountsOfFramesAndFields) {
  struct Case {
    bool fields;
    int field, override_l0;
    uint32_t slice_type, override_l1;
    int ret;
  };
  const Case cases[] = {{false, 0, 15, 5, 0, 0},  {false, 0, 16, 5, 0, -1}, {true, 1, 31, 5, 0, 0},
                        {true, 1, 32, 5, 0, -1},  {false, 0, 0, 6, 15, 0},  {false, 0, 0, 6, 16, -1},
                        {true, 1, 0, 6, 31, 0},   {true, 1, 0, 6, 32, -1},  {false, 0, 15, 6, 0, 0},
                        {false, 0, 16, 6, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.override_l0) + "/" + std::to_string(c.override_l1) +
                 (c.slice_type % 5 == 1 ? " B" : " P") + (c.fields ? " in a field" : " in a frame"));
    SpsFields sps;
    sps.fields = c.fields;
    SliceFields idr;
    idr.idr = true;
    idr.slice_type = 7;
    idr.field = c.field;
    SliceFields p;
    p.frame_num = 1;
    p.poc_lsb = 4;
    p.field = c.field;
    p.override_l0 = c.override_l0;
    p.slice_type = c.slice_type;
    p.override_l1 = c.override_l1;
    const std::vector<Bytes> aus = {Join({MakeSps(sps), MakePps(0, 0), MakeSlice(sps, idr)}), MakeSlice(sps, p)};
    EXPECT_EQ(OurRun(aus)[1].ret, c.ret);
    if (c.ret == 0) ExpectSameAsPublicParser(aus);
  }
}

TEST(H264Parse, RefusesAndAcceptsInputsWithoutPictures) {
  SpsFields sps;
  SliceFields s;
  s.idr = true;
  s.pps_id = 5;
  const Bytes orphan = Join({MakeSps(sps), MakePps(0, 0), MakeSlice(sps, s)});
  EXPECT_EQ(OurRun({orphan})[0].ret, -1) << "a slice naming a PPS never seen";
  const Bytes q264 = Join({{'Q', '2', '6', '4'}, MakeSps(sps)});
  EXPECT_EQ(OurRun({q264})[0].ret, 0);
  EXPECT_EQ(OurRun({MakeSps(sps)})[0].ret, -1) << "parameter sets alone";
  EXPECT_EQ(OurRun({Bytes()})[0].ret, 0);
}

std::string& ParserLog() {
  static std::string log;
  return log;
}

void KeepParserLog(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  ParserLog() += line;
}

// The 9-bit window reader of small codes: a code that fits the window reads
// as its value; one that does not reads as the framework's table gives it
// (32, or 31 for the window 000001000) and passes over as many bits as the
// window's leading zeros say.
TEST(H264Parse, SmallCodesComeFromANineBitWindow) {
  struct Case {
    const char* bits;
    int value;
    size_t used;
  };
  const Case cases[] = {
      {"1", 0, 1},
      {"011", 2, 3},
      {"000010000", 15, 9},
      {"000011111", 30, 9},
      {"00000101100", 32, 11},   // the windows 000001001 to 000001111
      {"00000110100", 32, 11},
      {"00000111111", 32, 11},
      {"00000100000", 31, 11},   // 31
      {"00000100001", 31, 11},   // 32, read from the window 000001000
      {"00000100100", 32, 11},   // 35
      {"0000001000000", 32, 13},
      {"000000010000000", 32, 15},
      {"00000000100000000", 32, 17},
      {"0000000001001011001", 32, 19},  // 600
      {"00000000000100000000000", 32, 19},  // 11 leading zeros: 19 bits passed over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    std::vector<uint8_t> bytes(8, 0xFF);
    for (size_t i = 0; c.bits[i]; ++i) {
      if (c.bits[i] == '0') bytes[i / 8] &= static_cast<uint8_t>(~(0x80u >> (i % 8)));
    }
    ffvt::BitReader gb(bytes.data(), bytes.size());
    EXPECT_EQ(gb.Ue31(), c.value);
    EXPECT_EQ(gb.Pos(), c.used);
  }
}

// A non-IDR intra picture is a key frame when its sequence allows at most
// one reference frame and its picture set at most one active reference, as
// the public parser marks it.
TEST(H264Parse, IntraPicturesWithOneReferenceAtMostAreKeyFrames) {
  for (const uint32_t ref_frames : {0u, 1u, 2u}) {
    for (const uint32_t refs : {1u, 2u}) {
      SCOPED_TRACE("reference frames " + std::to_string(ref_frames) + ", active references " + std::to_string(refs));
      SpsFields sps;
      sps.ref_frames = ref_frames;
      SliceFields idr;
      idr.idr = true;
      idr.slice_type = 7;
      SliceFields intra;
      intra.slice_type = 7;
      intra.frame_num = 1;
      intra.poc_lsb = 2;
      const std::vector<Bytes> aus = {Join({MakeSps(sps), MakePps(0, 0, refs), MakeSlice(sps, idr)}),
                                      MakeSlice(sps, intra)};
      ExpectSameAsPublicParser(aus);
      EXPECT_EQ(OurRun(aus)[1].key_frame, ref_frames <= 1 && refs <= 1 ? 1 : 0);
    }
  }
}

// A slice naming a picture parameter set outside the table or one never
// seen is refused with the line that names it.
TEST(H264Parse, SlicesNamingSetsThatCannotBeUsedAreRefusedAndSaidSo) {
  SpsFields sps;
  struct Case {
    uint32_t pps_id;
    const char* line;
  };
  const Case cases[] = {
      {5, "non-existing PPS 5 referenced\n"},
      {256, "pps_id 256 out of range\n"},
      {4000, "pps_id 4000 out of range\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SliceFields s;
    s.idr = true;
    s.pps_id = c.pps_id;
    const Bytes au = Join({MakeSps(sps), MakePps(0, 0), MakeSlice(sps, s)});
    ParserLog().clear();
    av_log_set_callback(KeepParserLog);
    const int ret = OurRun({au})[0].ret;
    av_log_set_callback(av_log_default_callback);
    EXPECT_EQ(ret, -1);
    EXPECT_NE(ParserLog().find(c.line), std::string::npos) << ParserLog();
  }
}

// Each field at its largest legal value is accepted and one above it makes
// the parameter set refused, so the slice that needs it fails.
TEST(H264Parse, ParameterSetRangeChecks) {
  struct Case {
    const char* field;
    void (*set)(SpsFields*, uint32_t*, uint32_t*, uint32_t);
    uint32_t ok, bad;
  };
  const Case cases[] = {
      {"log2_max_frame_num_minus4", [](SpsFields* s, uint32_t*, uint32_t*, uint32_t v) { s->log2_max_frame_num_minus4 = v; }, 12, 13},
      {"poc_type", [](SpsFields* s, uint32_t*, uint32_t*, uint32_t v) { s->poc_type = v; }, 2, 3},
      {"log2_max_poc_lsb_minus4", [](SpsFields* s, uint32_t*, uint32_t*, uint32_t v) { s->log2_max_poc_lsb_minus4 = v; }, 12, 13},
      {"poc_cycle_length", [](SpsFields* s, uint32_t*, uint32_t*, uint32_t v) { s->poc_type = 1; s->cycle_length = v; }, 255, 256},
      {"max_num_ref_frames", [](SpsFields* s, uint32_t*, uint32_t*, uint32_t v) { s->ref_frames = v; }, 16, 17},
      {"sps_id", [](SpsFields* s, uint32_t*, uint32_t*, uint32_t v) { s->sps_id = v; }, 31, 32},
      {"pps_id", [](SpsFields*, uint32_t* pps, uint32_t*, uint32_t v) { *pps = v; }, 255, 256},
      {"num_ref_idx_default", [](SpsFields*, uint32_t*, uint32_t* refs, uint32_t v) { *refs = v; }, 32, 33},
  };
  for (const Case& c : cases) {
    for (const bool good : {true, false}) {
      SCOPED_TRACE(std::string(c.field) + (good ? " at its limit" : " past its limit"));
      SpsFields sps;
      uint32_t pps_id = 0, refs = 1;
      c.set(&sps, &pps_id, &refs, good ? c.ok : c.bad);
      SliceFields s;
      s.idr = true;
      s.slice_type = 7;
      s.pps_id = pps_id;
      SpsFields slice_view = sps;
      if (!good && std::strcmp(c.field, "sps_id") != 0) {
        // The slice is written with the legal layout, so only the set differs.
        slice_view.log2_max_frame_num_minus4 = std::min(sps.log2_max_frame_num_minus4, 12u);
        slice_view.log2_max_poc_lsb_minus4 = std::min(sps.log2_max_poc_lsb_minus4, 12u);
        slice_view.poc_type = std::min(sps.poc_type, 2u);
      }
      const Bytes au = Join({MakeSps(sps), MakePps(pps_id, sps.sps_id, refs), MakeSlice(slice_view, s)});
      EXPECT_EQ(OurRun({au})[0].ret, good ? 0 : -1);
    }
  }
}

const ffvttest::StreamRecipe& HevcOpenGop() {
  for (const auto& s : ffvttest::Streams()) {
    if (std::strcmp(s.name, "hevc_opengop") == 0) return s;
  }
  std::abort();
}

class HevcParse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ffvttest::ReadPackets(ffvttest::StreamFile(HevcOpenGop()), &packets_, &extradata_));
    ctx_ = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_HEVC));
    parser_ = ffvtcodec_hevc_parser_alloc(ctx_);
    ASSERT_NE(parser_, nullptr);
  }
  void TearDown() override {
    ffvtcodec_hevc_parser_free(&parser_);
    avcodec_free_context(&ctx_);
  }
  int Parse(const Bytes& au) { return ffvtcodec_hevc_parse(parser_, au.data(), static_cast<int>(au.size())); }
  int MaxRa() { return static_cast<ffvt::HevcParserState*>(ffvtcodec_hevc_context(parser_))->max_ra; }
  static int SliceType(const Bytes& au) {
    for (size_t i = 0; i + 3 < au.size(); ++i) {
      if (!au[i] && !au[i + 1] && au[i + 2] == 1) {
        const int t = (au[i + 3] >> 1) & 0x3F;
        if (t <= 21) return t;
      }
    }
    return -1;
  }
  std::vector<ffvttest::Packet> packets_;
  Bytes extradata_;
  AVCodecContext* ctx_ = nullptr;
  FFVTCodecParser* parser_ = nullptr;
};

// An IDR makes every later leading picture decodable; a CRA does not change
// that until a flush or an end of sequence starts a new random access.
TEST_F(HevcParse, RandomAccessBookkeeping) {
  EXPECT_EQ(MaxRa(), INT_MAX);
  ASSERT_EQ(Parse(packets_[0].data), 1);
  EXPECT_EQ(MaxRa(), INT_MIN);
  size_t cra = 0;
  for (size_t i = 1; i < packets_.size(); ++i) {
    ASSERT_EQ(Parse(packets_[i].data), 1) << "no picture is skipped after an IDR";
    if (!cra && SliceType(packets_[i].data) == 21) cra = i;
    EXPECT_EQ(MaxRa(), INT_MIN);
  }
  ASSERT_GT(cra, 0u);
  ffvtcodec_hevc_flush(parser_);
  EXPECT_EQ(MaxRa(), INT_MAX);
  ASSERT_EQ(Parse(packets_[cra].data), 1);
  EXPECT_EQ(MaxRa(), parser_->output_picture_number);
  EXPECT_EQ(parser_->key_frame, 1);
  const Bytes end_of_sequence = {0, 0, 1, 0x48, 0x01};
  EXPECT_EQ(Parse(end_of_sequence), 0);
  EXPECT_EQ(MaxRa(), INT_MAX);
}

TEST_F(HevcParse, RefusesUnitsWithoutAPictureOrWithABadAddress) {
  EXPECT_EQ(Parse(extradata_), -1) << "parameter sets alone";
  ASSERT_EQ(Parse(packets_[0].data), 1);
  // A slice that is not the first of its picture: its 4-bit segment address
  // (9 CTBs) follows the flag and a one-bit PPS id; 15 is beyond the picture.
  Bytes second;
  for (size_t i = 1; i < packets_.size() && second.empty(); ++i) {
    Parse(packets_[i].data);
    if (SliceType(packets_[i].data) != 1) continue;
    second = packets_[i].data;
  }
  ASSERT_FALSE(second.empty());
  size_t at = 0;  // the first byte after the slice's NAL header
  while (at + 3 < second.size() && !(second[at] == 0 && second[at + 1] == 0 && second[at + 2] == 1)) ++at;
  at += 5;
  ASSERT_LT(at, second.size());
  ASSERT_EQ(second[at - 2] >> 1, 1) << "a trailing picture";
  ASSERT_EQ(second[at] & 0xC0, 0xC0) << "first_slice_segment_in_pic_flag set, PPS 0";
  EXPECT_EQ(Parse(second), 1);
  Bytes moved = second;
  moved[at] = static_cast<uint8_t>((moved[at] & 0x7F) | 0x3C);  // not the first slice, address 0b1111
  EXPECT_EQ(Parse(moved), AVERROR_INVALIDDATA);
  // The same slice cut one byte into its header, after the whole slices
  // above have been read: the header runs out inside its picture order
  // count, whatever lies beyond the cut. Cut two bytes in, the count is
  // whole and the picture is parsed: nothing after the count is read.
  const Bytes cut(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(at + 1));
  EXPECT_EQ(Parse(cut), AVERROR_INVALIDDATA);
  const Bytes whole_count(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(at + 2));
  EXPECT_EQ(Parse(whole_count), 1);
}

// From a CRA after a flush, its leading pictures are skipped; the first
// referenced leading picture above the CRA's count, after the next CRA,
// ends the skipping for good, and unreferenced ones before it do not.
TEST(HevcLeadingPictures, TheFirstReferencedLeadingPictureAboveTheCraEndsTheSkipping) {
  const ffvttest::StreamRecipe* recipe = nullptr;
  for (const auto& s : ffvttest::Streams()) {
    if (std::strcmp(s.name, "hevc_cropped") == 0) recipe = &s;
  }
  ASSERT_NE(recipe, nullptr);
  std::vector<ffvttest::Packet> packets;
  Bytes extradata;
  ASSERT_TRUE(ffvttest::ReadPackets(ffvttest::StreamFile(*recipe), &packets, &extradata));
  AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_HEVC));
  FFVTCodecParser* parser = ffvtcodec_hevc_parser_alloc(ctx);
  auto max_ra = [&] { return static_cast<ffvt::HevcParserState*>(ffvtcodec_hevc_context(parser))->max_ra; };
  auto type_of = [](const Bytes& au) {
    for (size_t i = 0; i + 3 < au.size(); ++i) {
      if (!au[i] && !au[i + 1] && au[i + 2] == 1 && ((au[i + 3] >> 1) & 0x3F) <= 21) return (au[i + 3] >> 1) & 0x3F;
    }
    return -1;
  };
  ASSERT_EQ(ffvtcodec_hevc_parse(parser, extradata.data(), static_cast<int>(extradata.size())), -1);
  size_t i = 0;
  while (i < packets.size() && type_of(packets[i].data) != 21) ++i;
  ASSERT_LT(i, packets.size());
  ffvtcodec_hevc_flush(parser);
  int cra_poc = INT_MAX, skipped = 0;
  bool ended = false;
  for (; i < packets.size(); ++i) {
    SCOPED_TRACE("access unit " + std::to_string(i));
    const int type = type_of(packets[i].data);
    const int r = ffvtcodec_hevc_parse(parser, packets[i].data.data(), static_cast<int>(packets[i].data.size()));
    const int poc = parser->output_picture_number;
    if (cra_poc == INT_MAX) cra_poc = poc;
    if (ended) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(max_ra(), INT_MIN);
    } else if ((type == 8 || type == 9) && poc <= cra_poc) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(parser->skip, 1);
      ++skipped;
    } else if (type == 9) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(max_ra(), INT_MIN);
      ended = true;
    } else {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(max_ra(), cra_poc);
    }
  }
  EXPECT_GT(skipped, 0);
  EXPECT_TRUE(ended) << "the stream has a referenced leading picture after its second CRA";
  ffvtcodec_hevc_parser_free(&parser);
  avcodec_free_context(&ctx);
}

// The codec context's extradata is read once: parameter sets that come in
// the stream later replace those it held.
TEST(HevcParameterSets, InBandSetsReplaceTheExtradatasForGood) {
  const ffvttest::StreamRecipe* first = nullptr;
  const ffvttest::StreamRecipe* second = nullptr;
  for (const auto& s : ffvttest::Streams()) {
    if (std::strcmp(s.name, "hevc_opengop") == 0) first = &s;
    if (std::strcmp(s.name, "hevc_cropped") == 0) second = &s;
  }
  ASSERT_TRUE(first && second);
  std::vector<ffvttest::Packet> unused, packets;
  Bytes extradata, unused_extradata;
  ASSERT_TRUE(ffvttest::ReadPackets(ffvttest::StreamFile(*first), &unused, &extradata));
  ASSERT_TRUE(ffvttest::ReadPackets(ffvttest::StreamFile(*second), &packets, &unused_extradata));
  AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_HEVC));
  ctx->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(ctx->extradata, extradata.data(), extradata.size());
  ctx->extradata_size = static_cast<int>(extradata.size());
  FFVTCodecParser* parser = ffvtcodec_hevc_parser_alloc(ctx);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("access unit " + std::to_string(i));
    EXPECT_EQ(ffvtcodec_hevc_parse(parser, packets[i].data.data(), static_cast<int>(packets[i].data.size())), 1);
    EXPECT_EQ(parser->width, 172);
    EXPECT_EQ(parser->height, 100);
  }
  ffvtcodec_hevc_parser_free(&parser);
  avcodec_free_context(&ctx);
}

// Units of a reserved type and units of another layer are passed over: an
// input holding only such copies of a slice has no picture.
TEST_F(HevcParse, ReservedTypesAndOtherLayersHoldNoPicture) {
  ASSERT_EQ(Parse(packets_[0].data), 1);
  Bytes slice;
  for (size_t i = 1; i < packets_.size() && slice.empty(); ++i) {
    if (SliceType(packets_[i].data) == 1) slice = packets_[i].data;
  }
  ASSERT_FALSE(slice.empty());
  size_t at = 0;  // the slice's NAL header
  while (at + 3 < slice.size() && !(slice[at] == 0 && slice[at + 1] == 0 && slice[at + 2] == 1)) ++at;
  at += 3;
  const Bytes unit(slice.begin() + static_cast<std::ptrdiff_t>(at - 3), slice.end());
  EXPECT_EQ(Parse(unit), 1);
  Bytes reserved = unit;
  reserved[3] = static_cast<uint8_t>((22 << 1) | (reserved[3] & 1));
  EXPECT_EQ(Parse(reserved), -1) << "a reserved IRAP type";
  Bytes layer = unit;
  layer[4] = static_cast<uint8_t>((1 << 3) | (layer[4] & 7));  // nuh_layer_id 1
  EXPECT_EQ(Parse(layer), -1) << "a unit of layer 1";
}

}  // namespace
