// The parsers and records against what the system's own libavcodec, ffprobe
// and mp4 muxer say about streams made by its ffmpeg.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>

#include "ffvt_stream_support.h"
#include "ffvtcodec_parser.h"
#include "ffvtcodec_parser_state.h"
#include "videotoolboxasync_record.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

namespace {

using ffvttest::Packet;
using ffvttest::StreamRecipe;

bool IsH264(const StreamRecipe& s) { return std::strcmp(s.codec, "h264") == 0; }

struct OurFrame {
  int ret = 0;
  int pict_type = 0, key_frame = 0, poc = 0, field_order = 0, picture_structure = 0, repeat_pict = 0;
  int width = 0, height = 0, coded_width = 0, coded_height = 0, format = -1, skip = 0;
  int profile = 0, level = 0;
  int nal_type = -1;  // type of the first slice
};

int FirstSliceType(const StreamRecipe& s, const std::vector<uint8_t>& au) {
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] || au[i + 1] || au[i + 2] != 1) continue;
    const uint8_t h = au[i + 3];
    const int t = IsH264(s) ? (h & 0x1F) : ((h >> 1) & 0x3F);
    if (IsH264(s) ? (t == 1 || t == 5) : (t <= 9 || (t >= 16 && t <= 21))) return t;
  }
  return -1;
}

class ParserRun {
 public:
  explicit ParserRun(const StreamRecipe& s) : h264_(IsH264(s)) {
    ctx_ = avcodec_alloc_context3(avcodec_find_decoder(h264_ ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC));
    parser_ = h264_ ? ffvtcodec_h264_parser_alloc(ctx_) : ffvtcodec_hevc_parser_alloc(ctx_);
  }
  ~ParserRun() {
    if (h264_) ffvtcodec_h264_parser_free(&parser_);
    else ffvtcodec_hevc_parser_free(&parser_);
    avcodec_free_context(&ctx_);
  }
  OurFrame Parse(const std::vector<uint8_t>& au) {
    OurFrame f;
    f.ret = h264_ ? ffvtcodec_h264_parse(parser_, au.data(), static_cast<int>(au.size()))
                  : ffvtcodec_hevc_parse(parser_, au.data(), static_cast<int>(au.size()));
    f.pict_type = parser_->pict_type;
    f.key_frame = parser_->key_frame;
    f.poc = parser_->output_picture_number;
    f.field_order = parser_->field_order;
    f.picture_structure = parser_->picture_structure;
    f.repeat_pict = parser_->repeat_pict;
    f.width = parser_->width;
    f.height = parser_->height;
    f.coded_width = parser_->coded_width;
    f.coded_height = parser_->coded_height;
    f.format = parser_->format;
    f.skip = parser_->skip;
    f.profile = parser_->avctx->profile;
    f.level = parser_->avctx->level;
    return f;
  }
  FFVTCodecParser* parser() { return parser_; }

 private:
  bool h264_;
  AVCodecContext* ctx_ = nullptr;
  FFVTCodecParser* parser_ = nullptr;
};

class StreamTest : public ::testing::TestWithParam<StreamRecipe> {
 protected:
  void SetUp() override {
    path_ = ffvttest::StreamFile(GetParam());
    ASSERT_FALSE(path_.empty()) << "ffmpeg could not make " << GetParam().name;
    ASSERT_TRUE(ffvttest::ReadPackets(path_, &packets_, &extradata_));
    ASSERT_GE(packets_.size(), 25u);
  }
  std::string path_;
  std::vector<Packet> packets_;
  std::vector<uint8_t> extradata_;
};

// Every access unit's picture type, key flag, picture order count, fields
// and sizes are those libavcodec's own parser reports.
TEST_P(StreamTest, AgreesWithThePublicParser) {
  const StreamRecipe& recipe = GetParam();
  const auto expected = ffvttest::PublicParser(recipe.codec, packets_);
  ParserRun run(recipe);
  for (size_t i = 0; i < packets_.size(); ++i) {
    SCOPED_TRACE("access unit " + std::to_string(i));
    const OurFrame f = run.Parse(packets_[i].data);
    const ffvttest::ParsedFrame& e = expected[i];
    ASSERT_EQ(f.ret, IsH264(recipe) ? 0 : 1);
    EXPECT_EQ(f.pict_type, e.pict_type);
    EXPECT_EQ(f.key_frame, e.key_frame);
    EXPECT_EQ(f.poc, e.poc);
    EXPECT_EQ(f.field_order, e.field_order);
    EXPECT_EQ(f.picture_structure, e.picture_structure);
    if (IsH264(recipe)) {
      EXPECT_EQ(f.repeat_pict, e.repeat_pict);
    }
    EXPECT_EQ(f.width, e.width);
    EXPECT_EQ(f.height, e.height);
    EXPECT_EQ(f.coded_width, e.coded_width);
    EXPECT_EQ(f.coded_height, e.coded_height);
    EXPECT_EQ(f.format, e.format);
    EXPECT_EQ(f.profile, e.profile);
    EXPECT_EQ(f.level, e.level);
  }
}

// The picture order, picture types and key flags follow ffprobe's frames:
// sorting the access units by picture order count within each coded video
// sequence gives the order in which the decoder presents them.
TEST_P(StreamTest, PictureOrderMatchesFfprobe) {
  const StreamRecipe& recipe = GetParam();
  const auto frames = ffvttest::ProbeFrames(path_);
  ASSERT_EQ(frames.size(), packets_.size());
  ParserRun run(recipe);
  struct Order {
    int period, poc;
    int64_t pos;
    OurFrame f;
  };
  std::vector<Order> order;
  int period = -1;
  for (const Packet& p : packets_) {
    OurFrame f = run.Parse(p.data);
    ASSERT_GE(f.ret, 0);
    const int type = FirstSliceType(recipe, p.data);
    const bool idr = IsH264(recipe) ? type == 5 : (type == 19 || type == 20);
    if (idr) ++period;
    order.push_back({period, f.poc, p.pos, f});
  }
  std::vector<Order> sorted = order;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Order& a, const Order& b) {
    return a.period != b.period ? a.period < b.period : a.poc < b.poc;
  });
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const auto& fr = frames[i];
    ASSERT_EQ(std::stoll(fr.at("pkt_pos")), sorted[i].pos);
    const OurFrame& f = sorted[i].f;
    EXPECT_EQ(fr.at("pict_type"), std::string(1, av_get_picture_type_char(static_cast<AVPictureType>(f.pict_type))));
    EXPECT_EQ(std::stoi(fr.at("key_frame")), f.key_frame);
    // The decoder's per-frame field order is not compared: Debian's
    // decoder reports bottom first for every frame of a top-first stream
    // whose stream-level field order it reports as top first (checked in
    // SequenceFieldsMatchFfprobe).
    if (IsH264(recipe)) {
      EXPECT_EQ(fr.at("interlaced_frame"), f.field_order == AV_FIELD_TT || f.field_order == AV_FIELD_BB ? "1" : "0");
    }
  }
}

std::string Ratio(int64_t num, int64_t den) {
  AVRational r;
  av_reduce(&r.num, &r.den, num, den, INT_MAX);
  return std::to_string(r.num) + ":" + std::to_string(r.den);
}

// The sequence parameter set's fields are those ffprobe reports.
TEST_P(StreamTest, SequenceFieldsMatchFfprobe) {
  const StreamRecipe& recipe = GetParam();
  const auto stream = ffvttest::ProbeStream(path_);
  ParserRun run(recipe);
  const OurFrame first = run.Parse(packets_[0].data);
  ASSERT_GE(first.ret, 0);
  EXPECT_EQ(std::stoi(stream.at("width")), first.width);
  EXPECT_EQ(std::stoi(stream.at("height")), first.height);
  // ffprobe's coded size is the display size of a decoder not yet run;
  // the coded size is checked against the public parser instead.
  std::string pix_fmt = av_get_pix_fmt_name(static_cast<AVPixelFormat>(first.format));
  EXPECT_EQ(std::stoi(stream.at("level")), first.level);
  const AVCodecID id = IsH264(recipe) ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
  EXPECT_EQ(stream.at("profile"), avcodec_profile_name(id, first.profile));
  if (IsH264(recipe)) {
    const auto* state = static_cast<ffvt::H264ParserState*>(ffvtcodec_h264_context(run.parser()));
    const ffvt::H264Sps& sps = *state->ps.cur_sps;
    EXPECT_EQ(std::stoi(stream.at("has_b_frames")), sps.num_reorder_frames);
    const AVColorRange range = sps.full_range < 0 ? AVCOL_RANGE_UNSPECIFIED
                               : sps.full_range  ? AVCOL_RANGE_JPEG
                                                 : AVCOL_RANGE_MPEG;
    EXPECT_EQ(stream.at("color_range"), av_color_range_name(range));
    EXPECT_EQ(stream.at("color_space"), av_color_space_name(static_cast<AVColorSpace>(sps.colorspace)));
    EXPECT_EQ(stream.at("chroma_location"),
              av_chroma_location_name(static_cast<AVChromaLocation>(sps.chroma_sample_loc_type_top + 1)));
    // The decoder names full-range 8-bit 4:2:0 by its older "j" format.
    if (sps.full_range == 1 && pix_fmt == "yuv420p") pix_fmt = "yuvj420p";
    EXPECT_EQ(stream.at("pix_fmt"), pix_fmt);
    if (sps.sar_num) {
      EXPECT_EQ(stream.at("sample_aspect_ratio"), Ratio(sps.sar_num, sps.sar_den));
    }
    ASSERT_TRUE(sps.timing_info_present_flag);
    AVRational rate;
    av_reduce(&rate.num, &rate.den, sps.time_scale, 2 * int64_t{sps.num_units_in_tick}, INT_MAX);
    EXPECT_EQ(stream.at("r_frame_rate"), std::to_string(rate.num) + "/" + std::to_string(rate.den));
    const char* order = first.field_order == AV_FIELD_TT ? "tt" : first.field_order == AV_FIELD_BB ? "bb" : "progressive";
    EXPECT_EQ(stream.at("field_order"), order);
  } else {
    const auto* state = static_cast<ffvt::HevcParserState*>(ffvtcodec_hevc_context(run.parser()));
    const ffvt::HevcSps& sps = *state->ps.cur_sps;
    EXPECT_EQ(stream.at("pix_fmt"), pix_fmt);
    EXPECT_EQ(std::stoi(stream.at("has_b_frames")), sps.num_reorder_pics[sps.max_sub_layers - 1]);
    const AVColorRange range = !sps.video_signal_type_present_flag ? AVCOL_RANGE_UNSPECIFIED
                               : sps.full_range                   ? AVCOL_RANGE_JPEG
                                                                  : AVCOL_RANGE_MPEG;
    EXPECT_EQ(stream.at("color_range"), av_color_range_name(range));
    EXPECT_EQ(stream.at("chroma_location"),
              av_chroma_location_name(static_cast<AVChromaLocation>(sps.chroma_sample_loc_type_top + 1)));
    const AVRational rate = run.parser()->avctx->framerate;
    EXPECT_EQ(stream.at("r_frame_rate"), std::to_string(rate.num) + "/" + std::to_string(rate.den));
  }
}

// The configuration record built from the stream's Annex B parameter sets
// is byte for byte the one the mp4 muxer writes, up to the end of the first
// PPS for H.264 (the muxer adds the high-profile fields after it, the
// decoder's record stops there), and a record given as extradata gives the
// same record back.
TEST_P(StreamTest, RecordEqualsTheMuxers) {
  const StreamRecipe& recipe = GetParam();
  const std::string mp4 = ffvttest::RemuxToMp4(path_, recipe.codec);
  ASSERT_FALSE(mp4.empty());
  const std::vector<uint8_t> muxed = ffvttest::Mp4Box(mp4, IsH264(recipe) ? "avcC" : "hvcC");
  ASSERT_FALSE(muxed.empty());
  ASSERT_FALSE(extradata_.empty());
  ASSERT_EQ(extradata_[0], 0) << "the raw stream's extradata is Annex B";
  std::vector<uint8_t> record;
  auto build = IsH264(recipe) ? videotoolboxasync_build_avcc : videotoolboxasync_build_hvcc;
  ASSERT_EQ(build(nullptr, extradata_.data(), static_cast<int>(extradata_.size()), &record), 0);
  std::vector<uint8_t> want = muxed;
  if (IsH264(recipe)) {
    // 6 header bytes, the SPS with its length, the PPS count, the PPS with its length.
    ASSERT_GE(muxed.size(), 8u);
    const size_t sps_len = (static_cast<size_t>(muxed[6]) << 8) | muxed[7];
    ASSERT_GE(muxed.size(), 8 + sps_len + 3);
    ASSERT_EQ(muxed[8 + sps_len], 1) << "one PPS";
    const size_t pps_len = (static_cast<size_t>(muxed[9 + sps_len]) << 8) | muxed[10 + sps_len];
    ASSERT_GE(muxed.size(), 11 + sps_len + pps_len);
    want.resize(11 + sps_len + pps_len);
  }
  EXPECT_EQ(record, want);
  std::vector<uint8_t> again;
  ASSERT_EQ(build(nullptr, muxed.data(), static_cast<int>(muxed.size()), &again), 0);
  EXPECT_EQ(again, muxed);
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamTest, ::testing::ValuesIn(ffvttest::Streams()),
                         [](const ::testing::TestParamInfo<StreamRecipe>& info) { return std::string(info.param.name); });

const StreamRecipe& Named(const char* name) {
  for (const StreamRecipe& s : ffvttest::Streams()) {
    if (std::strcmp(s.name, name) == 0) return s;
  }
  std::abort();
}

// The streams' parameter sets carry emulation-prevention bytes (the 32-bit
// timing fields and the profile-tier-level's zero runs), so the records
// above are the case of parameter sets that hold 00 00 03.
TEST(RecordTest, StreamParameterSetsHoldEmulationPrevention) {
  for (const char* name : {"h264_bpyramid", "hevc_bpyramid", "hevc_10bit"}) {
    SCOPED_TRACE(name);
    std::vector<Packet> packets;
    std::vector<uint8_t> extradata;
    ASSERT_TRUE(ffvttest::ReadPackets(ffvttest::StreamFile(Named(name)), &packets, &extradata));
    EXPECT_GT(ffvttest::EmulationPreventionCount(extradata.data(), extradata.size()), 0);
  }
}

// A parameter set is carried with a 16-bit length: a VPS of 65,535 bytes
// (the stream's own, trailing bytes added that its decoder ignores) still
// goes into the record whole, with length FF FF; one byte more cannot be
// written and gives no record rather than a wrapped length.
TEST(RecordTest, AVpsOfTheLargestLengthStillFitsTheRecord) {
  std::vector<Packet> packets;
  std::vector<uint8_t> extradata;
  ASSERT_TRUE(ffvttest::ReadPackets(ffvttest::StreamFile(Named("hevc_bpyramid")), &packets, &extradata));
  std::vector<std::vector<uint8_t>> units;
  for (size_t i = 0; i + 2 < extradata.size(); ++i) {
    if (extradata[i] || extradata[i + 1] || extradata[i + 2] != 1) continue;
    size_t end = i + 3;
    while (end + 2 < extradata.size() && (extradata[end] || extradata[end + 1] || extradata[end + 2] != 1)) ++end;
    if (end + 2 >= extradata.size()) end = extradata.size();
    while (end > i + 3 && extradata[end - 1] == 0) --end;
    units.emplace_back(extradata.begin() + static_cast<long>(i) + 3, extradata.begin() + static_cast<long>(end));
    i = end - 1;
  }
  ASSERT_EQ(units.size(), 3u);
  ASSERT_EQ((units[0][0] >> 1) & 0x3F, 32) << "the VPS comes first";
  std::vector<uint8_t> record;
  ASSERT_EQ(videotoolboxasync_build_hvcc(nullptr, extradata.data(), static_cast<int>(extradata.size()), &record), 0);
  const size_t vps_len = units[0].size();
  ASSERT_EQ(record[23], 0xA0);
  ASSERT_EQ((size_t{record[26]} << 8) | record[27], vps_len);
  for (const size_t padded : {size_t{0xFFFF}, size_t{0x10000}}) {
    SCOPED_TRACE(padded);
    std::vector<uint8_t> vps = units[0];
    vps.resize(padded, 0xAA);
    std::vector<uint8_t> big;
    for (const auto* unit : {&vps, &units[1], &units[2]}) {
      big.insert(big.end(), {0, 0, 0, 1});
      big.insert(big.end(), unit->begin(), unit->end());
    }
    std::vector<uint8_t> got;
    const int ret = videotoolboxasync_build_hvcc(nullptr, big.data(), static_cast<int>(big.size()), &got);
    if (padded > 0xFFFF) {
      EXPECT_LT(ret, 0);
      continue;
    }
    ASSERT_EQ(ret, 0);
    std::vector<uint8_t> want(record.begin(), record.begin() + 26);
    want.insert(want.end(), {0xFF, 0xFF});
    want.insert(want.end(), vps.begin(), vps.end());
    want.insert(want.end(), record.begin() + 28 + static_cast<long>(vps_len), record.end());
    EXPECT_EQ(got, want);
  }
}

// After a random access at an open-GOP CRA picture, the pictures the parser
// skips are those the decoder does not output: ffprobe's frames of the cut
// stream are exactly the units the parser passes.
TEST(HevcRandomAccess, SkippedLeadingPicturesAreThoseTheDecoderDrops) {
  const StreamRecipe& recipe = Named("hevc_opengop");
  std::vector<Packet> packets;
  std::vector<uint8_t> extradata;
  ASSERT_TRUE(ffvttest::ReadPackets(ffvttest::StreamFile(recipe), &packets, &extradata));
  size_t cra = 0;
  for (size_t i = 1; i < packets.size() && !cra; ++i) {
    if (FirstSliceType(recipe, packets[i].data) == 21) cra = i;
  }
  ASSERT_GT(cra, 0u) << "the open-GOP stream has a CRA picture";
  const std::string cut = ffvttest::TempPath("hevc_cut.hevc");
  std::ofstream out(cut, std::ios::binary);
  std::vector<std::vector<uint8_t>> units;
  for (size_t i = cra; i < packets.size(); ++i) {
    std::vector<uint8_t> au = packets[i].data;
    if (i == cra) au.insert(au.begin(), extradata.begin(), extradata.end());
    out.write(reinterpret_cast<const char*>(au.data()), static_cast<std::streamsize>(au.size()));
    units.push_back(std::move(au));
  }
  out.close();
  ParserRun run(recipe);
  std::vector<int64_t> passed;
  int64_t pos = 0;
  int skipped = 0;
  for (const auto& au : units) {
    const OurFrame f = run.Parse(au);
    ASSERT_GE(f.ret, 0);
    EXPECT_EQ(f.ret == 0, f.skip == 1);
    if (f.ret == 1) {
      passed.push_back(pos);
    } else {
      ++skipped;
    }
    pos += static_cast<int64_t>(au.size());
  }
  EXPECT_GT(skipped, 0);
  std::vector<int64_t> shown;
  for (const auto& fr : ffvttest::ProbeFrames(cut)) shown.push_back(std::stoll(fr.at("pkt_pos")));
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, passed);
}

// A CRA picture relabelled as a broken link (as a splicer does) starts its
// picture order count over from its own LSBs: on a stream long enough for
// the 7-bit LSBs to have wrapped, each of the three broken-link types gives
// libavcodec's parser's counts, and the count of the relabelled picture is
// its LSBs alone.
TEST(HevcRandomAccess, ABrokenLinkStartsThePictureOrderOver) {
  const std::string path = ffvttest::TempPath("hevc_long.hevc");
  const std::string cmd =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 170 "
      "-c:v libx265 -x265-params log-level=error:open-gop=1:keyint=16:min-keyint=16:scenecut=0:bframes=3:log2-max-poc-lsb=4 "
      "-f hevc '" + path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<Packet> packets;
  std::vector<uint8_t> extradata;
  ASSERT_TRUE(ffvttest::ReadPackets(path, &packets, &extradata));
  const StreamRecipe& recipe = Named("hevc_opengop");
  size_t cra = 0;
  for (size_t i = 150; i < packets.size() && !cra; ++i) {
    if (FirstSliceType(recipe, packets[i].data) == 21) cra = i;
  }
  ASSERT_GT(cra, 0u) << "a CRA picture after the LSBs wrapped";
  for (const int bla : {16, 17, 18}) {
    SCOPED_TRACE("broken-link type " + std::to_string(bla));
    std::vector<Packet> spliced = packets;
    std::vector<uint8_t>& au = spliced[cra].data;
    for (size_t i = 0; i + 4 < au.size(); ++i) {
      if (au[i] || au[i + 1] || au[i + 2] != 1 || ((au[i + 3] >> 1) & 0x3F) != 21) continue;
      au[i + 3] = static_cast<uint8_t>((bla << 1) | (au[i + 3] & 1));
    }
    const auto expected = ffvttest::PublicParser("hevc", spliced);
    ASSERT_EQ(expected.size(), spliced.size());
    ParserRun run(recipe);
    for (size_t i = 0; i < spliced.size(); ++i) {
      SCOPED_TRACE("access unit " + std::to_string(i));
      const OurFrame f = run.Parse(spliced[i].data);
      ASSERT_GE(f.ret, 0);
      EXPECT_EQ(f.poc, expected[i].poc);
      if (i == cra) {
        EXPECT_GE(expected[i].poc, 0);
        EXPECT_LT(expected[i].poc, 128) << "the picture's LSBs alone";
      }
    }
  }
}

}  // namespace
