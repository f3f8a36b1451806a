/*
 * Checks the binary form in which a frontend record is cached, from single wire bytes up to files
 * on disk. The first two tests convert records to protobuf messages in memory. The ProtoFolder
 * tests save records under cache_ and load them again, and one of them runs protoc as an
 * independent reader and writer, so a mistake shared by both converters cannot cancel itself out.
 * The last test feeds broken files and unusable paths, and pins the return code, what becomes of
 * the file and what becomes of the output record.
 */
#include "application/dynamic_ae/utils/proto_utils/proto_datas.h"
#include "application/dynamic_ae/utils/proto_utils/proto_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "application/dynamic_ae/dynamic_ae_impl/frontend_cache.h"
#include "application/dynamic_ae/frontend/dispatcher.h"
#include "application/dynamic_ae/test/cache_folder.h"
#include "application/dynamic_ae/test/sampled_info_compare.h"

namespace vxa {
namespace dynamic_ae {
namespace {

namespace fs = std::filesystem;

// The loop variable must be unsigned char: where plain char is signed, a byte such as 0xFF would
// be negative and c >> 4 would index before the table. With the unsigned type it gives digits[15]
// twice, "FF". Bytes are separated by one space, and empty input gives an empty string.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Fixture for the tests that touch the disk. Protoc keeps its two scratch files in root_, not in
// cache_, so they never mix with the cache files under test.
class ProtoFolder : public testing_fakes::CacheFolderTest {
 protected:
  // Runs the protocol compiler on `input`, returning its output.
  std::string Protoc(const std::string& mode, const std::string& input) {
    // The input stream lives in its own block so that it is flushed and closed before the shell
    // command reads the file. Both names are fixed, so each call overwrites the files of the one
    // before.
    const std::string in = root_ + "/protoc_in";
    const std::string out = root_ + "/protoc_out";
    { std::ofstream(in, std::ios::binary) << input; }
    const std::string cmd = std::string(VEYRA_PROTOC) + " --proto_path=" + VEYRA_AE_PROTO_DIR + " --" + mode +
                            "=PbMsg_SaveFrontendInfo proto_datas.proto < " + in + " > " + out;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failed
    // run the result is still read and returned, so later checks in the test may fail as well.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream result(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(result), {});
  }
};

TEST(ProtoForm, WireBytesOfSmallMessages) {
  SampledModuleInfo info;
  SampledModuleItem source{{0, 5, -1}, {0.5f}};
  PbMsg_SampledModuleInfo whole;
  SampledModuleInfo2PbMsgSampledModuleInfo(info, whole);
  // Every sub-message is present, even empty: twenty empty fields.
  EXPECT_EQ(whole.ByteSizeLong(), 45u);
  info.emotion = source;
  PbMsg_SampledModuleInfo with_item;
  SampledModuleInfo2PbMsgSampledModuleInfo(info, with_item);
  // 0A 0C opens the packed frame ids with 12 bytes: 00, 05 and ten bytes for -1, since a negative
  // int32 is sign-extended to 64 bits before varint coding. 12 04 opens the packed scores, and 00
  // 00 00 3F is 0.5f in little-endian order.
  EXPECT_EQ(Hex(with_item.emotion().SerializeAsString()),
            "0A 0C 00 05 FF FF FF FF FF FF FF FF FF 01 12 04 00 00 00 3F");
  SaveFrontendInfo record;
  record.video_name = "a";
  record.type = "plane";
  record.plane_sampled_info.pending_area = {{10, 20}};
  PbMsg_SaveFrontendInfo msg;
  SaveFrontendInfo2PbMsgSaveFrontendInfo(record, msg);
  PbMsg_PlaneFrontResult plane = msg.plane_sampled_info();
  // Replaces the filled sampled_info by one that is present but empty, which keeps the expected
  // bytes short: it shrinks to 1A 00, tag and zero length. The range gives 0A 02 0A 14, that is 10
  // and 20 packed, and the empty finished_area adds no bytes.
  plane.clear_sampled_info();
  plane.mutable_sampled_info();
  EXPECT_EQ(Hex(plane.SerializeAsString()), "0A 02 0A 14 1A 00");
}

// Modes 1 to 11 travel as they are, both ways; any other value as kNone.
TEST(ProtoForm, CaptureModesOutsideTheRangeAreCarriedAsNone) {
  for (int mode : {-1, 0, 1, 2, 10, 11, 12, 42}) {
    // Expected value on both paths: 11 stays 11, while -1, 0, 12 and 42 become 0.
    const int carried = mode >= 1 && mode <= 11 ? mode : 0;
    VideoInfo info;
    info.usr_mode = mode;
    // The other mode is held at 11, the upper end of the range, so a converter that mixed up the
    // two fields would fail for every other mode in the list.
    info.alg_mode = 11;
    PbMsg_VideoInfo msg;
    VideoInfo2PbMsgVideoInfo(info, msg);
    EXPECT_EQ(msg.usr_mode(), carried) << mode;
    EXPECT_EQ(msg.alg_mode(), kDRIVING);
    info.alg_mode = mode;
    // Without the clear, a value left by the first conversion could hide a field that the second
    // one failed to set.
    msg.Clear();
    VideoInfo2PbMsgVideoInfo(info, msg);
    EXPECT_EQ(msg.alg_mode(), carried) << mode;
    // A reader meets the raw number too: a newer writer's mode is kNone.
    PbMsg_VideoInfo raw;
    // The cast puts numbers into the message that the enum does not name, such as 42, so the
    // reader has to do its own range check and cannot rely on the writer's.
    raw.set_usr_mode(static_cast<PbMsg_CAMERA_MODE>(mode));
    raw.set_alg_mode(static_cast<PbMsg_CAMERA_MODE>(mode));
    VideoInfo back;
    PbMsgVideoInfo2VideoInfo(raw, back);
    EXPECT_EQ(back.usr_mode, carried) << mode;
    EXPECT_EQ(back.alg_mode, carried) << mode;
  }
}

TEST_F(ProtoFolder, RoundTripThroughTheFileEqualsFieldByField) {
  SaveFrontendInfo record;
  record.video_name = "clip";
  record.type = "plane";
  record.plane_sampled_info.pending_area = {{0, 300}, {600, 900}};
  record.plane_sampled_info.finished_area = {{300, 600}};
  SampledModuleInfo& s = record.plane_sampled_info.sampled_info;
  s.video_info.fps = 25.f;
  s.video_info.frame_count = 900;
  s.video_info.video_name = "clip";
  s.video_info.usr_mode = 4;
  DetResult det{{0.5f}, {cv::Rect2d(-1.25, 2, 3, 4)}, {"cat"}};
  // An empty detection stands last in one list and first in another. It has to keep its place,
  // because dropping it would shift the detections behind it to another index.
  s.merged_det = {{3, 9}, {1, 2}, {3, 4}, {5, 6}, {7}, {8, 9}, {det, det}, {det, {}}, {{}, det}, {det}, {det, det}};
  s.scenery_det = {{3}, {0.1f}, {det}};
  s.highlight = {{15, 30}, {0.25f, -0.75f}};
  s.waste = {{1}, {2.f}};
  s.video_scene = {{3}, {{0.1f, 0.2f}}};
  s.sscd = {{9}, {{1.f, 2.f}}};
  PanoFrontResult::TrackFrontInfo track;
  // Same number as the map key below, because loading files a track under its section_id and not
  // under the key it had when saved.
  track.section_info.section_id = 4;
  // A new section starts with a type already in this list, so it is emptied here to show that an
  // empty list survives the file and is not refilled with the default.
  track.section_info.section_types = {};
  track.section_info.view_list = {{0.5f, 1.f}};
  track.sampled_info.motion = {{1, 2}, {3, 4}};
  record.pano_sampled_info.pano_front_result[4] = track;
  record.special_sampled_info = {7, 70, s};

  ASSERT_EQ(SaveVideoSampledInfoToProtobuf(record, GenFrontEndCachePathPb("clip", cache_)), 0);
  EXPECT_EQ(fs::directory_iterator(cache_)->path().filename(), "clip_aev3h_frontend.pb.bin");
  SaveFrontendInfo back;
  ASSERT_EQ(LoadVideoSampledInfoFromProtobuf(back, GenFrontEndCachePathPb("clip", cache_)), 0);
  EXPECT_EQ(back.type, "plane");
  EXPECT_EQ(back.plane_sampled_info.pending_area, record.plane_sampled_info.pending_area);
  EXPECT_EQ(back.plane_sampled_info.finished_area, record.plane_sampled_info.finished_area);
  ExpectSameSampledInfo(back.plane_sampled_info.sampled_info, s);
  EXPECT_EQ(back.plane_sampled_info.sampled_info.waste.scores, s.waste.scores);
  EXPECT_EQ(back.plane_sampled_info.sampled_info.video_info.usr_mode, 4);
  ASSERT_EQ(back.pano_sampled_info.pano_front_result.count(4), 1u);
  const auto& t = back.pano_sampled_info.pano_front_result.at(4);
  EXPECT_TRUE(t.section_info.section_types.empty());
  EXPECT_EQ(t.section_info.view_list.size(), 1u);
  EXPECT_EQ(t.sampled_info.motion.frame_ids, (std::vector<int>{1, 2}));
  EXPECT_EQ(back.special_sampled_info.section_second, 70);
  ExpectSameSampledInfo(back.special_sampled_info.sampled_info, s);
}

TEST_F(ProtoFolder, TheProtocolCompilerReadsOurFileAndWritesOneWeRead) {
  SaveFrontendInfo record;
  record.video_name = "clip";
  record.type = "plane";
  record.plane_sampled_info.pending_area = {{10, 20}};
  record.plane_sampled_info.sampled_info.highlight = {{15}, {0.5f}};
  ASSERT_EQ(SaveVideoSampledInfoToProtobuf(record, GenFrontEndCachePathPb("clip", cache_)), 0);
  std::ifstream file(GenFrontEndCachePathPb("clip", cache_), std::ios::binary);
  const std::string text = Protoc("decode", std::string(std::istreambuf_iterator<char>(file), {}));
  EXPECT_NE(text.find("video_name: \"clip\""), std::string::npos) << text;
  EXPECT_NE(text.find("pending_area: 10"), std::string::npos) << text;
  EXPECT_NE(text.find("pending_area: 20"), std::string::npos) << text;
  EXPECT_NE(text.find("frame_ids: 15"), std::string::npos) << text;

  // Bytes made by protoc alone, so the reader is tested without our writer. The text uses the enum
  // name kPET, which must arrive as 10, and three finished_area values, of which 60 has no
  // partner.
  const std::string bytes = Protoc("encode",
                                   "video_name: \"clip\" type: \"plane\" "
                                   "plane_sampled_info { finished_area: [0, 30, 60] "
                                   "sampled_info { motion { frame_ids: [0, 6] scores: [1.5, 2.5] } "
                                   "video_info { fps: 30 usr_mode: kPET } } } "
                                   "pano_sampled_info { pano_front_result { section_info { section_id: 3 } } "
                                   "pano_front_result { section_info { section_id: 3 start_frame: 9 } } }");
  SaveFrontendInfo read;
  ASSERT_EQ(ParseSaveFrontendInfo(bytes, read), 0);
  // A trailing odd value makes no range; the first track of an id wins.
  EXPECT_EQ(read.plane_sampled_info.finished_area, (std::vector<FrameRange>{{0, 30}}));
  EXPECT_EQ(read.plane_sampled_info.sampled_info.motion.scores, (std::vector<float>{1.5f, 2.5f}));
  EXPECT_EQ(read.plane_sampled_info.sampled_info.video_info.usr_mode, 10);
  ASSERT_EQ(read.pano_sampled_info.pano_front_result.size(), 1u);
  // The first track 3 has no start_frame, hence 0. A value of 9 would mean that the second track
  // had replaced it.
  EXPECT_EQ(read.pano_sampled_info.pano_front_result.at(3).section_info.start_frame, 0);
}

TEST_F(ProtoFolder, DamagedTruncatedAndHostileCachesAreRefused) {
  SaveFrontendInfo record;
  record.video_name = "clip";
  record.type = "plane";
  record.plane_sampled_info.sampled_info.highlight = {{15, 20, 25}, {0.5f, 0.5f, 0.5f}};
  ASSERT_EQ(SaveVideoSampledInfoToProtobuf(record, GenFrontEndCachePathPb("clip", cache_)), 0);
  const std::string path = GenFrontEndCachePathPb("clip", cache_);
  std::string good;
  {
    std::ifstream in(path, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  SaveFrontendInfo back;
  EXPECT_EQ(LoadVideoSampledInfoFromProtobuf(back, GenFrontEndCachePathPb("missing", cache_)), kAeCacheMissing);
  // The first sample loses its last three bytes, so a length prefix promises more data than is
  // left. The second is a varint whose every byte says that another follows.
  const std::vector<std::string> damaged = {good.substr(0, good.size() - 3), std::string("\xff\xff\xff", 3)};
  for (const std::string& bytes : damaged) {
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }
    // A marker in the output record: a failed load must leave the caller's record as it was, not
    // half filled.
    back.video_name = "untouched";
    EXPECT_EQ(LoadVideoSampledInfoFromProtobuf(back, GenFrontEndCachePathPb("clip", cache_)), kAeCacheDamaged) << Hex(bytes);
    EXPECT_EQ(back.video_name, "untouched");
    // A damaged file is moved aside under a new suffix, so the next load finds no file at this
    // path instead of failing on the same bytes again.
    EXPECT_TRUE(fs::exists(path + ".damaged"));
    EXPECT_FALSE(fs::exists(path));
    // Removed in each round so that the check above cannot pass on the file of the round before,
    // and so that the folder can be empty at the end.
    fs::remove(path + ".damaged");
  }
  // A record that parses is taken whatever video it names; an empty file is
  // the empty record.
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string("\x0a\x05" "other", 7); }
  // The seven bytes are tag 0A for field 1, length 5 and the text "other".
  ASSERT_EQ(LoadVideoSampledInfoFromProtobuf(back, path), 0);
  EXPECT_EQ(back.video_name, "other");
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  ASSERT_EQ(LoadVideoSampledInfoFromProtobuf(back, path), 0);
  // The record still held "other" from the load before, so an empty name shows that a successful
  // load replaces the record instead of merging into it.
  EXPECT_TRUE(back.video_name.empty());
  EXPECT_TRUE(back.plane_sampled_info.sampled_info.highlight.scores.empty());
  fs::remove(path);
  // Paths with ".." as a whole component, an empty path and one with a line break. Loading must
  // report the unsafe name and not a missing file, so the name is judged before the disk is
  // consulted.
  for (const std::string& hostile : {GenFrontEndCachePathPb("../clip", cache_), cache_ + "/../x.pb.bin",
                                     cache_ + "/a/../../x.pb.bin", std::string(), cache_ + "/x\n.pb.bin"}) {
    EXPECT_EQ(SaveVideoSampledInfoToProtobuf(record, hostile), kAeCacheUnsafeName) << hostile;
    EXPECT_EQ(LoadVideoSampledInfoFromProtobuf(back, hostile), kAeCacheUnsafeName) << hostile;
  }
  // ".." inside a file name climbs nowhere.
  EXPECT_EQ(SaveVideoSampledInfoToProtobuf(record, cache_ + "/..clip.pb.bin"), 0);
  fs::remove(cache_ + "/..clip.pb.bin");
  // Neither the refused saves nor the accepted one may leave anything behind, temporary files
  // included.
  EXPECT_TRUE(fs::is_empty(cache_));
  // A call to Protoc in this test would add its two scratch files to root_ and break this count.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
