/*
 * Tests the converters between the frontend records and their protobuf messages, one pair at a
 * time, from a single rectangle up to the whole saved record. Each pair goes through
 * ProtoPairs::Check, which takes the record, its expected protobuf text, the two converters and a
 * comparison function. The comparison helpers and text builders nest as the records do, so the
 * larger tests reuse those of the smaller ones. Cases that a plain round trip cannot show, such as
 * odd value counts or repeated section ids, are encoded from text by protoc and read directly.
 */
#include "application/dynamic_ae/utils/proto_utils/proto_datas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "application/dynamic_ae/test/cache_folder.h"

namespace vxa {
namespace dynamic_ae {
namespace {

// Every conversion pair is judged by the protocol compiler: what a writer
// makes must decode to the text written here by hand, and that text encoded
// by the compiler must read back as the record. Each member holds a value
// of its own, so a member dropped or carried into another fails.

std::string Squeeze(const std::string& text) {
  // Joins the words with single spaces, so the indented lines printed by protoc compare equal to
  // text written on one line: "bbox {", "width: 3" and "}" on three lines become "bbox { width: 3
  // }". A brace must stand apart from its neighbours in the expected text, or it counts as part of
  // a word. Runs of spaces inside quoted strings shrink too.
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Fixture that carries the conversion check. The protoc scratch files go to root_ under fixed
// names, so only the latest call's files exist.
class ProtoPairs : public testing_fakes::CacheFolderTest {
 protected:
  // Runs protoc in the given mode, "decode" for bytes to text or "encode" for text to bytes, with
  // `type` as the message name, and returns what it prints.
  std::string Protoc(const std::string& mode, const std::string& type, const std::string& input) {
    // The input must be closed before the command starts, hence the stream in a block of its own.
    // Binary mode on both files keeps encoded bytes unchanged on platforms that translate line
    // ends.
    const std::string in = root_ + "/protoc_in";
    const std::string out = root_ + "/protoc_out";
    { std::ofstream(in, std::ios::binary) << input; }
    const std::string cmd = std::string(VEYRA_PROTOC) + " --proto_path=" + VEYRA_AE_PROTO_DIR + " --" + mode + "=" +
                            type + " proto_datas.proto < " + in + " > " + out;
    // A non-void function cannot use ASSERT, so a failed run is recorded and the output, possibly
    // empty, is still returned.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream result(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(result), {});
  }

  // Writes `record`, checks the compiler's reading of the bytes against
  // `text`, reads the compiler's encoding of `text` back and hands it to
  // `same` together with the record.
  template <typename Msg, typename Record>
  void Check(const std::string& type, const Record& record, const std::string& text,
             const std::function<int(const Record&, Msg&)>& write, const std::function<int(const Msg&, Record&)>& read,
             const std::function<void(const Record&, const Record&)>& same) {
    // Three legs: our bytes read by protoc test the writer, protoc's bytes read by us test the
    // reader, and our bytes read by us close the circle. The first two are needed because a writer
    // and a reader that swap the same two fields would still pass the third.
    Msg msg;
    // A failed ASSERT leaves only this function, so the calling test goes on with its next
    // statement.
    ASSERT_EQ(write(record, msg), 0);
    // protoc prints fields in the order of their numbers and leaves out plain scalars that are
    // zero, so `text` has to be written the same way.
    EXPECT_EQ(Squeeze(Protoc("decode", type, msg.SerializeAsString())), Squeeze(text)) << type;
    Msg encoded;
    ASSERT_TRUE(encoded.ParseFromString(Protoc("encode", type, text))) << type;
    Record back;
    ASSERT_EQ(read(encoded, back), 0);
    // The record read back comes first and the original second. The order matters to comparisons
    // that are not symmetric, such as the one for panoramic tracks, where the two sides use
    // different map keys.
    same(back, record);
    Record again;
    ASSERT_EQ(read(msg, again), 0);
    same(again, record);
  }
};

// Exact comparison, floats included, with no tolerance: the binary form carries the bits of a
// float or double, so any difference is a conversion error.
void ExpectSameDet(const DetResult& a, const DetResult& b) {
  EXPECT_EQ(a.confs, b.confs);
  EXPECT_EQ(a.bbox, b.bbox);
  EXPECT_EQ(a.names, b.names);
}

// The size check has to be an ASSERT, since the loop indexes b by the length of a.
void ExpectSameDets(const std::vector<DetResult>& a, const std::vector<DetResult>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ExpectSameDet(a[i], b[i]);
}

void ExpectSameItem(const SampledModuleItem& a, const SampledModuleItem& b) {
  EXPECT_EQ(a.frame_ids, b.frame_ids);
  EXPECT_EQ(a.scores, b.scores);
}

void ExpectSameMerged(const SampledMergedDetItem& a, const SampledMergedDetItem& b) {
  EXPECT_EQ(a.frame_ids, b.frame_ids);
  EXPECT_EQ(a.pcd_scores, b.pcd_scores);
  EXPECT_EQ(a.animal_scores, b.animal_scores);
  EXPECT_EQ(a.face_scores, b.face_scores);
  EXPECT_EQ(a.face_distort_scores, b.face_distort_scores);
  EXPECT_EQ(a.baby_scores, b.baby_scores);
  ExpectSameDets(a.pcd_res, b.pcd_res);
  ExpectSameDets(a.animal_res, b.animal_res);
  ExpectSameDets(a.face_res, b.face_res);
  ExpectSameDets(a.face_distort_res, b.face_distort_res);
  ExpectSameDets(a.baby_res, b.baby_res);
}

// Compares all twenty members: fourteen of the plain item type through member pointers, the other
// six by hand. A new member has to be added here, in the field table of InfoText and in the test
// that fills every member, or its loss would go unnoticed.
void ExpectSameInfo(const SampledModuleInfo& a, const SampledModuleInfo& b) {
  ExpectSameMerged(a.merged_det, b.merged_det);
  EXPECT_EQ(a.scenery_det.frame_ids, b.scenery_det.frame_ids);
  EXPECT_EQ(a.scenery_det.scores, b.scenery_det.scores);
  ExpectSameDets(a.scenery_det.res, b.scenery_det.res);
  for (auto item : {&SampledModuleInfo::emotion, &SampledModuleInfo::occlusion, &SampledModuleInfo::relic,
                    &SampledModuleInfo::pov, &SampledModuleInfo::places, &SampledModuleInfo::motion,
                    &SampledModuleInfo::shake, &SampledModuleInfo::highlight, &SampledModuleInfo::doing,
                    &SampledModuleInfo::hl_waste, &SampledModuleInfo::hl_waste_filter, &SampledModuleInfo::waste,
                    &SampledModuleInfo::pano_dewaste, &SampledModuleInfo::figure_cut}) {
    ExpectSameItem(a.*item, b.*item);
  }
  EXPECT_EQ(a.video_scene.frame_ids, b.video_scene.frame_ids);
  EXPECT_EQ(a.video_scene.scores, b.video_scene.scores);
  EXPECT_EQ(a.dedup_feat.frame_ids, b.dedup_feat.frame_ids);
  EXPECT_EQ(a.dedup_feat.dedup_feats, b.dedup_feat.dedup_feats);
  EXPECT_EQ(a.sscd.frame_ids, b.sscd.frame_ids);
  EXPECT_EQ(a.sscd.dedup_feats, b.sscd.dedup_feats);
  EXPECT_EQ(a.video_info.fps, b.video_info.fps);
  EXPECT_EQ(a.video_info.height, b.video_info.height);
  EXPECT_EQ(a.video_info.width, b.video_info.width);
  EXPECT_EQ(a.video_info.frame_count, b.video_info.frame_count);
  EXPECT_EQ(a.video_info.video_name, b.video_info.video_name);
  EXPECT_EQ(a.video_info.usr_mode, b.video_info.usr_mode);
  EXPECT_EQ(a.video_info.alg_mode, b.video_info.alg_mode);
}

// Builds a detection that is told apart by its one confidence value. Boxes and names stay empty,
// so its text is just "confs: 0.125" for 0.125f.
DetResult OneConf(float conf) {
  DetResult det;
  det.confs = {conf};
  return det;
}

// The text of a sampled-info message whose members are empty except those
// given, in the order of its fields.
std::string InfoText(const std::map<std::string, std::string>& filled) {
  // Listed by field number, the order in which protoc prints, which is why waste follows
  // video_info instead of standing with hl_waste. Sorting the table by name would break the
  // comparison.
  static const char* const kFields[] = {"merged_det", "scenery_det", "emotion",   "occlusion",       "relic",
                                        "pov",        "places",      "video_scene", "motion",        "shake",
                                        "highlight",  "doing",       "hl_waste",  "hl_waste_filter", "dedup_feat",
                                        "video_info", "waste",       "pano_dewaste", "sscd",         "figure_cut"};
  std::string out;
  for (const char* field : kFields) {
    // An absent member still yields "emotion { }", because the writer creates every sub-message
    // even when it is empty. A key in `filled` that matches no field is dropped without an error
    // here and shows up only as a text mismatch later.
    auto it = filled.find(field);
    out += std::string(field) + " { " + (it == filled.end() ? "" : it->second) + " } ";
  }
  return out;
}

TEST_F(ProtoPairs, RectanglesTravelBitForBit) {
  // 0.1 has no exact binary form, which makes it the telling value: if it passed through a float
  // on its way, protoc would print 0.10000000149011612 instead of 0.1. The other three are exact
  // in both types.
  const cv::Rect2d rect(1.5, -2.25, 3.125, 0.1);
  // The template arguments are spelled out because a function name or a lambda is not itself a
  // std::function, so the compiler could not deduce Msg and Record through those parameters.
  Check<PbMsg_Rect2d, cv::Rect2d>(
      "PbMsg_Rect2d", rect, "topleft_x: 1.5 topleft_y: -2.25 width: 3.125 height: 0.1", Rect2d2PbMsgRect2d,
      PbMsgRect2d2Rect2d, [](const cv::Rect2d& a, const cv::Rect2d& b) {
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
      });
}

TEST_F(ProtoPairs, DetectionsKeepTheirThreeLengths) {
  DetResult det;
  // Two confidences, three boxes and one name: the lists are independent, so a converter must loop
  // over each by its own length and neither pad nor cut them to a common one.
  det.confs = {0.25f, 0.75f};
  det.bbox = {cv::Rect2d(1, 2, 3, 4), cv::Rect2d(5, 6, 7, 8), cv::Rect2d(9, 10, 11, 12.5)};
  det.names = {"cat"};
  Check<PbMsg_DetResult, DetResult>("PbMsg_DetResult", det,
                                    "confs: 0.25 confs: 0.75 "
                                    "bbox { topleft_x: 1 topleft_y: 2 width: 3 height: 4 } "
                                    "bbox { topleft_x: 5 topleft_y: 6 width: 7 height: 8 } "
                                    "bbox { topleft_x: 9 topleft_y: 10 width: 11 height: 12.5 } "
                                    "names: \"cat\"",
                                    DetResult2PbMsgDetResult, PbMsgDetResult2DetResult, ExpectSameDet);
}

// Shared by the test of this item and the test of the full sampled info, and described by
// kMergedText, so a change here needs the same change there. Each value is a sum of powers of two,
// so its short decimal text is exact. Two entries in face_res show that the order within a list is
// kept.
SampledMergedDetItem MergedFixture() {
  SampledMergedDetItem m;
  m.frame_ids = {3, 9};
  m.pcd_scores = {1.5f};
  m.animal_scores = {2.5f};
  m.face_scores = {3.5f};
  m.face_distort_scores = {4.5f};
  m.baby_scores = {5.5f};
  m.pcd_res = {OneConf(0.125f)};
  m.animal_res = {OneConf(0.25f)};
  m.face_res = {OneConf(0.375f), OneConf(0.5f)};
  m.face_distort_res = {OneConf(0.625f)};
  m.baby_res = {OneConf(0.875f)};
  return m;
}

// Score lists come before result lists, following the field numbers and not pairing each score
// with its result.
const char kMergedText[] =
    "frame_ids: 3 frame_ids: 9 pcd_scores: 1.5 animal_scores: 2.5 face_scores: 3.5 face_distort_scores: 4.5 "
    "baby_scores: 5.5 pcd_res { confs: 0.125 } animal_res { confs: 0.25 } face_res { confs: 0.375 } "
    "face_res { confs: 0.5 } face_distort_res { confs: 0.625 } baby_res { confs: 0.875 }";

TEST_F(ProtoPairs, MergedDetectionItem) {
  Check<PbMsg_SampledMergedDetItem, SampledMergedDetItem>(
      "PbMsg_SampledMergedDetItem", MergedFixture(), kMergedText, SampledMergedDetItem2PbMsgSampledMergedDetItem,
      PbMsgSampledMergedDetItem2SampledMergedDetItem, ExpectSameMerged);
}

TEST_F(ProtoPairs, SceneryDetectionItem) {
  SampledSceneryDetItem item;
  item.frame_ids = {4};
  item.scores = {6.5f};
  // The empty box list leaves no trace in the text, while the confidence and the name around it
  // must still arrive.
  item.res = {DetResult{{0.5f}, {}, {"tree"}}};
  Check<PbMsg_SampledSceneryDetItem, SampledSceneryDetItem>(
      "PbMsg_SampledSceneryDetItem", item, "frame_ids: 4 scores: 6.5 res { confs: 0.5 names: \"tree\" }",
      SampledSceneryDetItem2PbMsgSampledSceneryDetItem, PbMsgSampledSceneryDetItem2SampledSceneryDetItem,
      [](const SampledSceneryDetItem& a, const SampledSceneryDetItem& b) {
        EXPECT_EQ(a.frame_ids, b.frame_ids);
        EXPECT_EQ(a.scores, b.scores);
        ExpectSameDets(a.res, b.res);
      });
}

TEST_F(ProtoPairs, ModuleItem) {
  // The -1 shows that frame ids are signed and come back negative.
  Check<PbMsg_SampledModuleItem, SampledModuleItem>(
      "PbMsg_SampledModuleItem", SampledModuleItem{{7, -1}, {0.5f, 8.25f}},
      "frame_ids: 7 frame_ids: -1 scores: 0.5 scores: 8.25", SampledModuleItem2PbMsgSampledModuleItem,
      PbMsgSampledModuleItem2SampledModuleItem, ExpectSameItem);
}

TEST_F(ProtoPairs, FeatureAndSceneVectorsKeepEmptyRows) {
  // The middle row is empty and must still be written as "dedup_feats { }". If it were skipped,
  // the row {3.5f} would move from index 2 to index 1 and no longer line up with frame 8.
  Check<PbMsg_SampledDedupFeat, SampledDedupFeat>(
      "PbMsg_SampledDedupFeat", SampledDedupFeat{{2, 5, 8}, {{1.5f, 2.5f}, {}, {3.5f}}},
      "frame_ids: 2 frame_ids: 5 frame_ids: 8 dedup_feats { values: 1.5 values: 2.5 } dedup_feats { } "
      "dedup_feats { values: 3.5 }",
      SampledDedupFeat2PbMsgSampledDedupFeat, PbMsgSampledDedupFeat2SampledDedupFeat,
      [](const SampledDedupFeat& a, const SampledDedupFeat& b) {
        EXPECT_EQ(a.frame_ids, b.frame_ids);
        EXPECT_EQ(a.dedup_feats, b.dedup_feats);
      });
  // Rows of different length, three values and one, so the reader has to take the length from each
  // row.
  Check<PbMsg_SampledSceneItem, SampledSceneItem>(
      "PbMsg_SampledSceneItem", SampledSceneItem{{6, 12}, {{0.25f, 0.5f, 0.75f}, {1.25f}}},
      "frame_ids: 6 frame_ids: 12 scores { values: 0.25 values: 0.5 values: 0.75 } scores { values: 1.25 }",
      SampledSceneItem2PbMsgSampledSceneItem, PbMsgSampledSceneItem2SampledSceneItem,
      [](const SampledSceneItem& a, const SampledSceneItem& b) {
        EXPECT_EQ(a.frame_ids, b.frame_ids);
        EXPECT_EQ(a.scores, b.scores);
      });
}

TEST_F(ProtoPairs, EveryMemberOfTheSampledInfoTravelsUnderItsOwnName) {
  SampledModuleInfo info;
  info.merged_det = MergedFixture();
  info.scenery_det = {{4}, {6.5f}, {OneConf(0.5f)}};
  // A map is enough here, since InfoText puts the entries into field order whatever the order in
  // which they are added.
  std::map<std::string, std::string> text = {{"merged_det", kMergedText},
                                             {"scenery_det", "frame_ids: 4 scores: 6.5 res { confs: 0.5 }"}};
  // Ties each field name in the text to the record member of that name, so a converter that
  // crossed two members of this same type is caught.
  const std::vector<std::pair<const char*, SampledModuleItem SampledModuleInfo::*>> items = {
      {"emotion", &SampledModuleInfo::emotion},     {"occlusion", &SampledModuleInfo::occlusion},
      {"relic", &SampledModuleInfo::relic},         {"pov", &SampledModuleInfo::pov},
      {"places", &SampledModuleInfo::places},       {"motion", &SampledModuleInfo::motion},
      {"shake", &SampledModuleInfo::shake},         {"highlight", &SampledModuleInfo::highlight},
      {"doing", &SampledModuleInfo::doing},         {"hl_waste", &SampledModuleInfo::hl_waste},
      {"hl_waste_filter", &SampledModuleInfo::hl_waste_filter}, {"waste", &SampledModuleInfo::waste},
      {"pano_dewaste", &SampledModuleInfo::pano_dewaste},       {"figure_cut", &SampledModuleInfo::figure_cut}};
  int n = 20;
  for (const auto& item : items) {
    // The counter runs from 20 to 33 over the fourteen items. For emotion it gives frame id 20
    // with score 20.5, for occlusion 21 with 21.5, and the text is built from the same number.
    // Adding 0.5 keeps the float exact and the text as simple as "20.5".
    info.*item.second = SampledModuleItem{{n}, {n + 0.5f}};
    text[item.first] = "frame_ids: " + std::to_string(n) + " scores: " + std::to_string(n) + ".5";
    ++n;
  }
  // Frame ids 50 to 52 lie above the range of the loop, so these members cannot be mistaken for
  // one of the items.
  info.video_scene = {{50}, {{0.25f}}};
  text["video_scene"] = "frame_ids: 50 scores { values: 0.25 }";
  info.dedup_feat = {{51}, {{1.25f}}};
  text["dedup_feat"] = "frame_ids: 51 dedup_feats { values: 1.25 }";
  // Has the same type and the same inner field names as dedup_feat, so only the values 52 and 2.25
  // against 51 and 1.25 tell the two apart.
  info.sscd = {{52}, {{2.25f}}};
  text["sscd"] = "frame_ids: 52 dedup_feats { values: 2.25 }";
  info.video_info.fps = 29.5f;
  info.video_info.height = 720;
  info.video_info.width = 1280;
  info.video_info.frame_count = 900;
  info.video_info.video_name = "v";
  // The record holds plain numbers where the text shows enum names: 10 prints as kPET and 8 as
  // kSKIING. Different values for the two modes reveal a swap.
  info.video_info.usr_mode = 10;
  info.video_info.alg_mode = 8;
  text["video_info"] =
      "fps: 29.5 height: 720 width: 1280 frame_count: 900 video_name: \"v\" usr_mode: kPET alg_mode: kSKIING";
  Check<PbMsg_SampledModuleInfo, SampledModuleInfo>("PbMsg_SampledModuleInfo", info, InfoText(text),
                                                    SampledModuleInfo2PbMsgSampledModuleInfo,
                                                    PbMsgSampledModuleInfo2SampledModuleInfo, ExpectSameInfo);
}

TEST_F(ProtoPairs, FlatResultWritesRangesFirstThenSecond) {
  PlaneFrontResult plane;
  // Ranges are stored as a flat list, start then end: {1, 2}, {3, 4}, {5, 6} become 1 2 3 4 5 6.
  // Three ranges here against one in finished_area show that the two lists are not mixed.
  plane.pending_area = {{1, 2}, {3, 4}, {5, 6}};
  plane.finished_area = {{7, 8}};
  plane.sampled_info.waste = {{41}, {4.5f}};
  // InfoText ends with a space, so the closing brace added after it stays a word of its own for
  // Squeeze.
  Check<PbMsg_PlaneFrontResult, PlaneFrontResult>(
      "PbMsg_PlaneFrontResult", plane,
      "pending_area: 1 pending_area: 2 pending_area: 3 pending_area: 4 pending_area: 5 pending_area: 6 "
      "finished_area: 7 finished_area: 8 sampled_info { " +
          InfoText({{"waste", "frame_ids: 41 scores: 4.5"}}) + "}",
      PlaneFrontResult2PbMsgPlaneFrontResult, PbMsgPlaneFrontResult2PlaneFrontResult,
      [](const PlaneFrontResult& a, const PlaneFrontResult& b) {
        EXPECT_EQ(a.pending_area, b.pending_area);
        EXPECT_EQ(a.finished_area, b.finished_area);
        ExpectSameInfo(a.sampled_info, b.sampled_info);
      });
  // Five values make two pairs.
  PbMsg_PlaneFrontResult odd;
  // Encoded by protoc because our writer, which starts from whole ranges, cannot produce an odd
  // count.
  ASSERT_TRUE(odd.ParseFromString(Protoc("encode", "PbMsg_PlaneFrontResult", "pending_area: [1, 2, 3, 4, 5]")));
  PlaneFrontResult read;
  PbMsgPlaneFrontResult2PlaneFrontResult(odd, read);
  EXPECT_EQ(read.pending_area, (std::vector<FrameRange>{{1, 2}, {3, 4}}));
}

TEST_F(ProtoPairs, SpecialResult) {
  SpecialFrontResult special;
  // Different numbers, so an exchange of first and second would show.
  special.section_first = 11;
  special.section_second = 22;
  special.sampled_info.figure_cut = {{43}, {5.5f}};
  Check<PbMsg_SpecialFrontResult, SpecialFrontResult>(
      "PbMsg_SpecialFrontResult", special,
      "section_first: 11 section_second: 22 sampled_info { " +
          InfoText({{"figure_cut", "frame_ids: 43 scores: 5.5"}}) + "}",
      SpecialFrontResult2PbMsgSpecialFrontResult, PbMsgSpecialFrontResult2SpecialFrontResult,
      [](const SpecialFrontResult& a, const SpecialFrontResult& b) {
        EXPECT_EQ(a.section_first, b.section_first);
        EXPECT_EQ(a.section_second, b.section_second);
        ExpectSameInfo(a.sampled_info, b.sampled_info);
      });
}

TEST_F(ProtoPairs, PanoramicTracksComeBackUnderTheirSectionId) {
  PanoFrontResult pano;
  // The key 99 differs from the section id 12 on purpose of the check: the message has no place
  // for the key, so the track must come back under 12.
  PanoFrontResult::TrackFrontInfo& track = pano.pano_front_result[99];
  PanoVideoSectionInfo& s = track.section_info;
  s.section_id = 12;
  s.start_frame = 13;
  s.end_frame = 14;
  // These two and camera_motions below are set but do not appear in the expected text, so a writer
  // that started to carry them would fail the decode step.
  s.aux_a = 77;
  s.aux_b = 78;
  s.start_move_frame = 15;
  s.end_move_frame = 16;
  s.move_type = 17;
  s.section_rank = 18;
  // Replaces the default list {6} of a new section. A reader that appended to its default would
  // return 6, 3, 5 instead of 3, 5.
  s.section_types = {3, 5};
  s.camera_motions = {{1, 2, 3, 4}};
  s.view_list = {{0.5f, 0.75f}, {1.5f, 1.75f}};
  track.sampled_info.motion = {{44}, {6.5f}};
  Check<PbMsg_PanoFrontResult, PanoFrontResult>(
      "PbMsg_PanoFrontResult", pano,
      "pano_front_result { section_info { section_id: 12 start_frame: 13 end_frame: 14 start_move_frame: 15 "
      "end_move_frame: 16 move_type: 17 section_rank: 18 section_types: 3 section_types: 5 "
      "view_list { score: 0.5 confidence: 0.75 } view_list { score: 1.5 confidence: 1.75 } } sampled_info { " +
          InfoText({{"motion", "frame_ids: 44 scores: 6.5"}}) + "} }",
      PanoFrontResult2PbMsgPanoFrontResult, PbMsgPanoFrontResult2PanoFrontResult,
      [](const PanoFrontResult& a, const PanoFrontResult& b) {
        ASSERT_EQ(a.pano_front_result.size(), 1u);
        // Checked before the call to at(12), which would throw on a missing key and end the test
        // with less to go on.
        ASSERT_EQ(a.pano_front_result.count(12), 1u);
        const PanoFrontResult::TrackFrontInfo& t = a.pano_front_result.at(12);
        // `b` is the original record and still uses key 99, so this comparison works only with the
        // read record as first argument.
        const PanoVideoSectionInfo& w = b.pano_front_result.at(99).section_info;
        const PanoVideoSectionInfo& r = t.section_info;
        EXPECT_EQ(r.section_id, w.section_id);
        EXPECT_EQ(r.start_frame, w.start_frame);
        EXPECT_EQ(r.end_frame, w.end_frame);
        EXPECT_EQ(r.start_move_frame, w.start_move_frame);
        EXPECT_EQ(r.end_move_frame, w.end_move_frame);
        EXPECT_EQ(r.move_type, w.move_type);
        EXPECT_EQ(r.section_rank, w.section_rank);
        EXPECT_EQ(r.section_types, w.section_types);
        // Guards the indexing below, which would run past the end of a shorter list.
        ASSERT_EQ(r.view_list.size(), 2u);
        EXPECT_EQ(r.view_list[1].score, 1.5f);
        EXPECT_EQ(r.view_list[1].confidence, 1.75f);
        EXPECT_EQ(r.view_list[0].confidence, 0.75f);
        // What this form does not carry comes back at its default.
        EXPECT_EQ(r.aux_a, 0);
        EXPECT_EQ(r.aux_b, 0);
        EXPECT_TRUE(r.camera_motions.empty());
        ExpectSameInfo(t.sampled_info, b.pano_front_result.at(99).sampled_info);
      });

  // The first track of an id wins; a track without its section reads as
  // section 0 of rank 0 with no types; an empty type list stays empty.
  PbMsg_PanoFrontResult msg;
  // Three tracks go in and two come out: the second one with id 3 is ignored, and the one without
  // a section lands under key 0.
  ASSERT_TRUE(msg.ParseFromString(Protoc("encode", "PbMsg_PanoFrontResult",
                                         "pano_front_result { section_info { section_id: 3 start_frame: 1 } } "
                                         "pano_front_result { section_info { section_id: 3 start_frame: 2 } } "
                                         "pano_front_result { sampled_info { shake { frame_ids: 8 } } }")));
  PanoFrontResult read;
  PbMsgPanoFrontResult2PanoFrontResult(msg, read);
  ASSERT_EQ(read.pano_front_result.size(), 2u);
  EXPECT_EQ(read.pano_front_result.at(3).section_info.start_frame, 1);
  EXPECT_TRUE(read.pano_front_result.at(3).section_info.section_types.empty());
  // A newly made section has rank 2 and types {6}, as the test of the whole record shows. Rank 0
  // and an empty list therefore prove that the reader takes over the message's values even when
  // the section is absent, instead of keeping the struct's defaults.
  const PanoFrontResult::TrackFrontInfo& bare = read.pano_front_result.at(0);
  EXPECT_EQ(bare.section_info.section_rank, 0);
  EXPECT_TRUE(bare.section_info.section_types.empty());
  EXPECT_EQ(bare.sampled_info.shake.frame_ids, (std::vector<int32_t>{8}));
}

TEST_F(ProtoPairs, TheWholeRecordCarriesAllThreeResultsWhateverItsType) {
  SaveFrontendInfo info;
  info.video_name = "clip";
  info.type = "plane";
  info.plane_sampled_info.finished_area = {{0, 30}};
  // operator[] creates track 5 with default values, and only the id is set. The rank 2 and the
  // type 6 in the expected text are those defaults, printed because they are not zero.
  info.pano_sampled_info.pano_front_result[5].section_info.section_id = 5;
  info.special_sampled_info.section_first = 60;
  // Each of the three results writes its sampled info with all twenty members present and empty,
  // so the same text is inserted three times.
  const std::string empty = "sampled_info { " + InfoText({}) + "}";
  // The type stands between the plane and the panoramic result in the text because protoc follows
  // the field numbers. Although it says "plane", all three results are written and read.
  Check<PbMsg_SaveFrontendInfo, SaveFrontendInfo>(
      "PbMsg_SaveFrontendInfo", info,
      "video_name: \"clip\" plane_sampled_info { finished_area: 0 finished_area: 30 " + empty + " } type: \"plane\" "
          "pano_sampled_info { pano_front_result { section_info { section_id: 5 section_rank: 2 section_types: 6 } " +
          empty + " } } special_sampled_info { section_first: 60 " + empty + " }",
      SaveFrontendInfo2PbMsgSaveFrontendInfo, PbMsgSaveFrontendInfo2SaveFrontendInfo,
      [](const SaveFrontendInfo& a, const SaveFrontendInfo& b) {
        EXPECT_EQ(a.video_name, b.video_name);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.plane_sampled_info.finished_area, b.plane_sampled_info.finished_area);
        ASSERT_EQ(a.pano_sampled_info.pano_front_result.count(5), 1u);
        // One 6 and not two: the reader has to clear the default list before it copies the values
        // in, or the result would be {6, 6}.
        EXPECT_EQ(a.pano_sampled_info.pano_front_result.at(5).section_info.section_types,
                  (std::vector<int32_t>{6}));
        EXPECT_EQ(a.special_sampled_info.section_first, 60);
      });
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
