// Hand-made HEVC parameter sets and slices: the picture order count over
// LSB wraps judged against libavcodec's public parser, and the range checks
// of the parameter sets and slice headers.

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <functional>

#include "ffvt_stream_support.h"
#include "ffvtcodec_parser.h"
#include "videotoolboxasync_record.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

namespace {

using ffvttest::BitWriter;
using Bytes = std::vector<uint8_t>;

struct HevcFields {
  uint32_t vps_max_dec_minus1 = 4;
  uint32_t sps_id = 0;
  uint32_t pps_id = 0;
  uint32_t log2_max_poc_lsb_minus4 = 0;
  uint32_t max_dec_minus1 = 4;
  uint32_t num_st_rps = 1;
  uint32_t num_negative = 1;
  uint32_t delta_poc_minus1 = 0;
  bool long_term = false;
  uint32_t num_long_term_sps = 0;
  uint32_t slice_long_term = 0;  // long-term pictures a slice header lists
  int min_spatial_segmentation = -1;  // -1: no VUI
  bool tiles = false;
  bool entropy_sync = false;
  bool dependent_slices = false;  // the PPS enables dependent slice segments
  uint32_t tier = 0;
};

void Ptl(BitWriter& w, uint32_t tier) {
  w.Put(0, 2);
  w.Put(tier, 1);
  w.Put(1, 5);  // Main
  w.Put(0x60000000, 32);
  w.Put(0x9, 4);  // progressive, frame only
  w.Put(0, 32);
  w.Put(0, 12);
  w.Put(90, 8);
}

Bytes Vps(const HevcFields& f) {
  BitWriter w;
  w.Put(0, 4);
  w.Put(3, 2);
  w.Put(0, 6);
  w.Put(0, 3);
  w.Put(1, 1);
  w.Put(0xFFFF, 16);
  Ptl(w, f.tier);
  w.Put(1, 1);
  w.Ue(f.vps_max_dec_minus1);
  w.Ue(0);
  w.Ue(0);
  w.Put(0, 6);
  w.Ue(0);
  w.Put(0, 1);
  w.Put(0, 1);
  return w.Nal({0x40, 0x01});
}

Bytes Sps(const HevcFields& f) {
  BitWriter w;
  w.Put(0, 4);
  w.Put(0, 3);
  w.Put(1, 1);
  Ptl(w, f.tier);
  w.Ue(f.sps_id);
  w.Ue(1);
  w.Ue(176);
  w.Ue(144);
  w.Put(0, 1);
  w.Ue(0);
  w.Ue(0);
  w.Ue(f.log2_max_poc_lsb_minus4);
  w.Put(1, 1);
  w.Ue(f.max_dec_minus1);
  w.Ue(0);
  w.Ue(0);
  w.Ue(0);  // 8x8 coding blocks
  w.Ue(3);  // 64x64 CTBs
  w.Ue(0);
  w.Ue(3);
  w.Ue(0);
  w.Ue(0);
  w.Put(0, 4);  // no scaling lists, AMP, SAO, PCM
  w.Ue(f.num_st_rps);
  for (uint32_t i = 0; i < f.num_st_rps; ++i) {
    if (i > 0) w.Put(0, 1);  // explicit
    w.Ue(f.num_negative);
    w.Ue(0);
    for (uint32_t j = 0; j < f.num_negative; ++j) {
      w.Ue(f.delta_poc_minus1);
      w.Put(1, 1);
    }
  }
  w.Put(f.long_term ? 1 : 0, 1);
  if (f.long_term) {
    w.Ue(f.num_long_term_sps);
    for (uint32_t i = 0; i < f.num_long_term_sps; ++i) {
      w.Put(0, static_cast<int>(f.log2_max_poc_lsb_minus4 + 4));
      w.Put(0, 1);
    }
  }
  w.Put(0, 2);  // no temporal MVP, smoothing
  w.Put(f.min_spatial_segmentation >= 0 ? 1 : 0, 1);
  if (f.min_spatial_segmentation >= 0) {
    w.Put(1, 10);  // nothing but the bitstream restriction
    w.Put(2, 3);
    w.Ue(static_cast<uint32_t>(f.min_spatial_segmentation));
    w.Ue(2);
    w.Ue(1);
    w.Ue(15);
    w.Ue(15);
  }
  w.Put(0, 1);  // no extensions
  return w.Nal({0x42, 0x01});
}

Bytes Pps(const HevcFields& f) {
  BitWriter w;
  w.Ue(f.pps_id);
  w.Ue(f.sps_id);
  w.Put(f.dependent_slices ? 0x40u : 0u, 7);
  w.Ue(0);
  w.Ue(0);
  w.Se(0);
  w.Put(0, 3);
  w.Se(0);
  w.Se(0);
  w.Put((f.tiles ? 2u : 0u) | (f.entropy_sync ? 1u : 0u), 6);
  if (f.tiles) {
    w.Ue(1);  // two columns, one row, evenly spaced
    w.Ue(0);
    w.Put(1, 1);
    w.Put(1, 1);
  }
  w.Put(1, 1);
  w.Put(0, 3);
  w.Ue(0);
  w.Put(0, 2);
  return w.Nal({0x44, 0x01});
}

// A first slice of a picture: IDR (type 19), CRA (21) or trailing (1).
Bytes Slice(const HevcFields& f, int type, uint32_t lsb, uint32_t slice_type = 1) {
  BitWriter w;
  w.Put(1, 1);
  if (type >= 16) w.Put(0, 1);
  w.Ue(f.pps_id);
  w.Ue(slice_type);
  if (type != 19 && type != 20) {
    w.Put(lsb, static_cast<int>(f.log2_max_poc_lsb_minus4 + 4));
    w.Put(1, 1);  // the SPS's reference picture set
    if (f.num_st_rps > 1) {
      int bits = 0;
      while ((1u << bits) < f.num_st_rps) ++bits;
      w.Put(0, bits);
    }
    if (f.long_term) {
      if (f.num_long_term_sps > 0) w.Ue(0);
      w.Ue(f.slice_long_term);
    }
  }
  w.Put(0xA5, 8);
  return w.Nal({static_cast<uint8_t>(type << 1), 0x01});
}

Bytes HevcJoin(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::pair<int, int>> HevcRun(const std::vector<Bytes>& aus) {
  AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_HEVC));
  FFVTCodecParser* p = ffvtcodec_hevc_parser_alloc(ctx);
  std::vector<std::pair<int, int>> out;
  for (const Bytes& au : aus) {
    const int r = ffvtcodec_hevc_parse(p, au.data(), static_cast<int>(au.size()));
    out.emplace_back(r, p->output_picture_number);
  }
  ffvtcodec_hevc_parser_free(&p);
  avcodec_free_context(&ctx);
  return out;
}

// Runs the access units through ours and libavcodec's parser: every unit is
// parsed and gets the public parser's picture order count.
std::vector<std::pair<int, int>> HevcRunAsPublicParser(const std::vector<Bytes>& aus) {
  std::vector<ffvttest::Packet> packets;
  for (const Bytes& au : aus) packets.push_back({au, -1});
  const auto expected = ffvttest::PublicParser("hevc", packets);
  const auto ours = HevcRun(aus);
  for (size_t i = 0; i < aus.size(); ++i) {
    SCOPED_TRACE("access unit " + std::to_string(i));
    EXPECT_EQ(ours[i].first, 1);
    EXPECT_EQ(ours[i].second, expected[i].poc);
  }
  return ours;
}

// LSBs of 4 bits wrapping forwards and backwards around the anchor, after an
// IDR and after a CRA.
TEST(HevcPictureOrder, WrappingLsbsMatchThePublicParser) {
  HevcFields f;
  std::vector<Bytes> aus = {HevcJoin({Vps(f), Sps(f), Pps(f), Slice(f, 19, 0, 2)})};
  int type = 1;
  for (uint32_t lsb : {4u, 9u, 14u, 3u, 1u, 7u, 12u, 2u, 15u, 8u, 13u, 5u}) {
    aus.push_back(Slice(f, type, lsb));
    type = type == 1 ? 21 : 1;
  }
  const auto ours = HevcRunAsPublicParser(aus);
  EXPECT_GT(ours.back().second, 16) << "the count went past one LSB cycle";
}

std::string& HevcLog() {
  static std::string log;
  return log;
}

void KeepHevcLog(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  HevcLog() += line;
}

// A dependent slice segment continues a picture: an access unit holding
// only one has no picture to parse, and says so.
TEST(HevcPictureOrder, AUnitOfOnlyADependentSegmentHasNoPicture) {
  HevcFields f;
  f.dependent_slices = true;
  BitWriter w;
  w.Put(0, 1);  // not the picture's first segment
  w.Ue(f.pps_id);
  w.Put(1, 1);  // dependent
  w.Put(1, 4);  // segment address 1 of the 3 x 3 coding tree blocks
  w.Put(0xA5, 8);
  const Bytes dependent = w.Nal({static_cast<uint8_t>(1 << 1), 0x01});
  HevcLog().clear();
  av_log_set_callback(KeepHevcLog);
  const auto ours = HevcRun({HevcJoin({Vps(f), Sps(f), Pps(f), Slice(f, 19, 0, 2)}), dependent});
  av_log_set_callback(av_log_default_callback);
  EXPECT_EQ(ours[0].first, 1);
  EXPECT_EQ(ours[1].first, -1);
  EXPECT_NE(HevcLog().find("missing picture in access unit\n"), std::string::npos) << HevcLog();
}

// The parser's private context is made for the caller's decoder: its log
// lines carry that decoder's name.
TEST(ParserContext, IsMadeForTheCodecOfTheCallersContext) {
  struct Case {
    AVCodecID id;
    FFVTCodecParser* (*alloc)(AVCodecContext*);
    void (*release)(FFVTCodecParser**);
  };
  for (const Case& c : {Case{AV_CODEC_ID_H264, ffvtcodec_h264_parser_alloc, ffvtcodec_h264_parser_free},
                        Case{AV_CODEC_ID_HEVC, ffvtcodec_hevc_parser_alloc, ffvtcodec_hevc_parser_free}}) {
    SCOPED_TRACE(avcodec_get_name(c.id));
    AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(c.id));
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->codec, nullptr);
    FFVTCodecParser* p = c.alloc(ctx);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->avctx->codec, ctx->codec);
    EXPECT_EQ(p->avctx->codec_id, c.id);
    const AVClass* cls = *reinterpret_cast<AVClass**>(p->avctx);
    EXPECT_STREQ(cls->item_name(p->avctx), ctx->codec->name);
    c.release(&p);
    avcodec_free_context(&ctx);
  }
}

// Counts below 0: trailing pictures after an IDR whose 4-bit LSBs 9, 2 and
// 11 each lie more than half a cycle above the anchor take the count to -7,
// -14 and -5, as the public parser counts them (the anchor's LSB is its
// signed remainder, not its low bits, which would give -21).
TEST(HevcPictureOrder, AnchorsBelowZeroCountAsThePublicParserCounts) {
  HevcFields f;
  std::vector<Bytes> aus = {HevcJoin({Vps(f), Sps(f), Pps(f), Slice(f, 19, 0, 2)})};
  for (uint32_t lsb : {9u, 2u, 11u, 12u, 3u}) aus.push_back(Slice(f, 1, lsb));
  const auto ours = HevcRunAsPublicParser(aus);
  ASSERT_EQ(ours.size(), 6u);
  EXPECT_EQ(ours[3].second, -5);
}

// Sub-layer non-reference, leading and random-access-skipped pictures do not
// become the anchor of the next count: after a CRA at 12, a picture of each
// type at 5, then a trailing picture at LSB 14, which lies 9 above the one
// and 2 above the other.
TEST(HevcPictureOrder, OnlyTemporalAnchorsCarryTheCountOn) {
  HevcFields f;
  for (int type = 0; type <= 9; ++type) {
    SCOPED_TRACE("picture type " + std::to_string(type));
    const std::vector<Bytes> aus = {HevcJoin({Vps(f), Sps(f), Pps(f), Slice(f, 19, 0, 2)}), Slice(f, 1, 4),
                                    Slice(f, 21, 12, 2), Slice(f, type, 5), Slice(f, 1, 14)};
    const auto ours = HevcRunAsPublicParser(aus);
    const bool anchor = type == 1 || type == 3 || type == 5;
    EXPECT_EQ(ours[4].second, anchor ? -2 : 14);
  }
}

// The count is all a slice header is read for: reference picture set fields
// after it that no decoder would accept still leave the picture parsed, with
// the count the public parser gives.
TEST(HevcPictureOrder, FieldsAfterTheCountDoNotFailTheParse) {
  struct Case {
    const char* what;
    std::function<void(HevcFields*)> set;
  };
  const Case cases[] = {
      {"a set named from an SPS that has none", [](HevcFields* f) { f->num_st_rps = 0; }},
      {"40 long-term pictures",
       [](HevcFields* f) {
         f->long_term = true;
         f->slice_long_term = 40;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HevcFields f;
    c.set(&f);
    const auto ours = HevcRunAsPublicParser(
        {HevcJoin({Vps(f), Sps(f), Pps(f), Slice(f, 19, 0, 2)}), Slice(f, 1, 5), Slice(f, 1, 9)});
    EXPECT_EQ(ours[2].second, 9);
  }
}

// Each random-access type that opens a stream (the three broken-link types
// and the CRA) becomes the point whose skipped leading pictures end at its
// count: a RASL picture below it is dropped, the first referenced one above
// it is decoded and ends the skipping, so a later one below is decoded too.
TEST(HevcLeadingPictures, EveryRandomAccessTypeBoundsTheSkippedPictures) {
  HevcFields f;
  for (const int type : {16, 17, 18, 21}) {
    SCOPED_TRACE("random access type " + std::to_string(type));
    const auto ours = HevcRun({HevcJoin({Vps(f), Sps(f), Pps(f), Slice(f, type, 8, 2)}), Slice(f, 8, 6),
                               Slice(f, 9, 9), Slice(f, 8, 7)});
    const std::vector<std::pair<int, int>> want = {{1, 8}, {0, 6}, {1, 9}, {1, 7}};
    EXPECT_EQ(ours, want);
  }
}

// Counts may run down to the smallest int. With 16-bit LSBs each cycle
// 0 -> 32769 -> 2 -> 0 of trailing pictures steps the MSB down by 65536
// (the first step lies more than half a cycle above, the other two less
// than half below), so the last picture of cycle k counts -65536 k: after
// 32768 cycles exactly INT_MIN. One more step down leaves the int range and
// the picture is refused.
TEST(HevcPictureOrder, ACountDownToTheSmallestIntIsKeptAndOneBelowIsRefused) {
  HevcFields f;
  f.log2_max_poc_lsb_minus4 = 12;
  std::vector<Bytes> aus = {HevcJoin({Vps(f), Sps(f), Pps(f), Slice(f, 19, 0, 2)})};
  const Bytes step_down = Slice(f, 1, 32769), back_two = Slice(f, 1, 2), back_zero = Slice(f, 1, 0);
  for (int k = 0; k < 32768; ++k) {
    aus.push_back(step_down);
    aus.push_back(back_two);
    aus.push_back(back_zero);
  }
  aus.push_back(step_down);
  const auto ours = HevcRun(aus);
  EXPECT_EQ(ours[3], std::make_pair(1, -65536));
  const size_t last = aus.size() - 2;
  EXPECT_EQ(ours[last - 2], std::make_pair(1, INT_MIN + 32769));
  EXPECT_EQ(ours[last], std::make_pair(1, INT_MIN));
  EXPECT_EQ(ours[last + 1].first, AVERROR_INVALIDDATA);
}

// Each field at its largest legal value is accepted; one above it refuses
// its parameter set, so the slice that needs it fails.
TEST(HevcParameterSets, ParameterSetRangeChecks) {
  struct Case {
    const char* field;
    std::function<void(HevcFields*, uint32_t)> set;
    uint32_t ok, bad;
  };
  const Case cases[] = {
      {"sps_id", [](HevcFields* f, uint32_t v) { f->sps_id = v; }, 15, 16},
      {"pps_id", [](HevcFields* f, uint32_t v) { f->pps_id = v; }, 63, 64},
      {"log2_max_poc_lsb_minus4", [](HevcFields* f, uint32_t v) { f->log2_max_poc_lsb_minus4 = v; }, 12, 13},
      {"sps_max_dec_pic_buffering_minus1", [](HevcFields* f, uint32_t v) { f->max_dec_minus1 = v; }, 15, 16},
      {"vps_max_dec_pic_buffering_minus1", [](HevcFields* f, uint32_t v) { f->vps_max_dec_minus1 = v; }, 15, 16},
      {"num_short_term_ref_pic_sets", [](HevcFields* f, uint32_t v) { f->num_st_rps = v; }, 64, 65},
      {"num_negative_pics", [](HevcFields* f, uint32_t v) { f->num_negative = v; }, 15, 16},
      {"delta_poc_s0_minus1", [](HevcFields* f, uint32_t v) { f->delta_poc_minus1 = v; }, 32767, 32768},
      {"num_long_term_ref_pics_sps",
       [](HevcFields* f, uint32_t v) {
         f->long_term = true;
         f->num_long_term_sps = v;
       },
       32, 33},
  };
  for (const Case& c : cases) {
    for (const bool good : {true, false}) {
      SCOPED_TRACE(std::string(c.field) + (good ? " at its limit" : " past its limit"));
      HevcFields f;
      c.set(&f, good ? c.ok : c.bad);
      const Bytes au = HevcJoin({Vps(f), Sps(f), Pps(f), Slice(f, 21, 3)});
      EXPECT_EQ(HevcRun({au})[0].first, good ? 1 : AVERROR_INVALIDDATA);
    }
  }
}

TEST(HevcParameterSets, RefusesSliceHeaderValuesOutOfRange) {
  HevcFields f;
  const Bytes sets = HevcJoin({Vps(f), Sps(f), Pps(f)});
  EXPECT_EQ(HevcRun({HevcJoin({sets, Slice(f, 21, 3, 3)})})[0].first, AVERROR_INVALIDDATA) << "slice type 3";
  HevcFields other = f;
  other.pps_id = 1;
  EXPECT_EQ(HevcRun({HevcJoin({sets, Slice(other, 21, 3)})})[0].first, AVERROR_INVALIDDATA) << "a PPS never seen";
  // A PPS id one past the last slot, after a picture made the sets current.
  HevcFields past = f;
  past.pps_id = 64;
  EXPECT_EQ(HevcRun({HevcJoin({sets, Slice(f, 21, 3)}), Slice(past, 1, 4)})[1].first, AVERROR_INVALIDDATA)
      << "PPS id 64";
  EXPECT_EQ(HevcRun({HevcJoin({sets, Slice(f, 21, 3)})})[0].first, 1);
}

// The record's segmentation field is the SPS's min_spatial_segmentation_idc
// (12 bits), and its parallelism type comes from the PPS only when that is
// not 0: 3 for wavefronts alone, 2 for tiles alone, 0 for both, 1 for
// neither.
TEST(HevcRecord, ParallelismTypeFollowsThePictureParameterSet) {
  struct Case {
    int seg;
    bool sync, tiles;
    int parallelism;
  };
  const Case cases[] = {{-1, true, false, 0}, {0, true, true, 0}, {300, false, false, 1},
                        {300, false, true, 2}, {300, true, false, 3}, {4095, true, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seg) + (c.sync ? " wavefronts" : "") + (c.tiles ? " tiles" : ""));
    HevcFields f;
    f.min_spatial_segmentation = c.seg;
    f.entropy_sync = c.sync;
    f.tiles = c.tiles;
    const Bytes extradata = HevcJoin({Vps(f), Sps(f), Pps(f)});
    Bytes record;
    ASSERT_EQ(videotoolboxasync_build_hvcc(nullptr, extradata.data(), static_cast<int>(extradata.size()), &record), 0);
    ASSERT_GT(record.size(), 23u);
    const int seg = c.seg < 0 ? 0 : c.seg;
    EXPECT_EQ(record[13], 0xF0 | (seg >> 8));
    EXPECT_EQ(record[14], seg & 0xFF);
    EXPECT_EQ(record[15], 0xFC | c.parallelism);
  }
  // Byte 1 holds the profile space, the tier and the profile.
  HevcFields high;
  high.tier = 1;
  const Bytes extradata = HevcJoin({Vps(high), Sps(high), Pps(high)});
  Bytes record;
  ASSERT_EQ(videotoolboxasync_build_hvcc(nullptr, extradata.data(), static_cast<int>(extradata.size()), &record), 0);
  EXPECT_EQ(record[1], 0x21) << "high tier, Main";
}

// A record needs a VPS, and an SPS that a PPS names: without either there is
// none.
TEST(HevcRecord, ParameterSetsWithoutAVpsOrAPpsGiveNoRecord) {
  HevcFields f;
  HevcFields other = f;
  other.sps_id = 1;
  struct Case {
    const char* what;
    Bytes extradata;
    bool record;
  };
  const Case cases[] = {
      {"all three", HevcJoin({Vps(f), Sps(f), Pps(f)}), true},
      {"no VPS", HevcJoin({Sps(f), Pps(f)}), false},
      {"no PPS", HevcJoin({Vps(f), Sps(f)}), false},
      {"a PPS of a missing SPS", HevcJoin({Vps(f), Sps(f), Pps(other)}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes record = {9};
    const int ret = videotoolboxasync_build_hvcc(nullptr, c.extradata.data(), static_cast<int>(c.extradata.size()), &record);
    EXPECT_EQ(ret == 0, c.record);
    EXPECT_EQ(record.empty(), !c.record);
  }
}

}  // namespace
