/*
 * Takes a fully populated record through the JSON document and through the cache file on disk,
 * then feeds the reader partial, malformed and damaged input. FilledRecord builds the record out
 * of FilledInfo blocks, and ExpectSameRecord compares what comes back, so the in-memory tests and
 * the file tests share one notion of equality. The JSON tests edit the document between writing
 * and reading, while the CacheFolder tests work on real files below the fixture's directories.
 * Failures reach the caller in two ways: the JSON reader throws the library's exceptions, whereas
 * the file functions answer with kAeCache codes.
 */
#include "application/dynamic_ae/dynamic_ae_impl/frontend_cache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "application/dynamic_ae/frontend/dispatcher.h"
#include "application/dynamic_ae/test/cache_folder.h"
#include "application/dynamic_ae/test/sampled_info_compare.h"

namespace vxa {
namespace dynamic_ae {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Shifts the frame numbers by base, so the blocks of one record differ and a block restored into
// the wrong place shows. With base 300 the frame count is 1200 and the merged detections sit on
// frames 300 and 303; with base 5 they are 905, 5 and 8. Scores do not depend on base.
SampledModuleInfo FilledInfo(int base) {
  SampledModuleInfo info;
  info.video_info.fps = 29.97f;
  info.video_info.frame_count = 900 + base;
  info.video_info.width = 1920;
  info.video_info.height = 1080;
  info.video_info.video_name = "clip";
  info.video_info.usr_mode = 3;
  info.video_info.alg_mode = 10;
  DetResult det{{0.25f, 0.75f}, {cv::Rect2d(1.5, 2, 30, 40), cv::Rect2d(0, 0, 10, 10)}, {"cat", "dog"}};
  auto& m = info.merged_det;
  m.frame_ids = {base, base + 3};
  m.pcd_scores = {0.1f, 0.2f};
  m.animal_scores = {0.3f, 0.4f};
  m.face_scores = {0.5f, 0.6f};
  m.baby_scores = {0.7f, 0.8f};
  m.face_distort_scores = {0.9f};
  // Filled and empty results are mixed in differing positions, so an empty entry has to keep its
  // slot for the lists to stay aligned with frame_ids. The empty second entry of pcd_res is the
  // one the round-trip test looks up as null.
  m.pcd_res = {det, DetResult()};
  m.animal_res = {det, det};
  m.face_res = {DetResult(), det};
  m.baby_res = {det, DetResult()};
  m.face_distort_res = {det};
  info.scenery_det = {{base}, {0.33f}, {det}};
  int k = 1;
  // The counter k gives each item its own frames and score, so two swapped items cannot compare
  // equal. For base 300, emotion (k = 1) gets frames 301 and 307 with score 0.01, and figure_cut
  // (k = 14) gets 314 and 320 with 0.14.
  for (SampledModuleItem* item : {&info.emotion, &info.occlusion, &info.relic, &info.pov, &info.places, &info.motion,
                                  &info.shake, &info.highlight, &info.doing, &info.hl_waste, &info.hl_waste_filter,
                                  &info.waste, &info.pano_dewaste, &info.figure_cut}) {
    item->frame_ids = {base + k, base + k + 6};
    item->scores = {0.01f * static_cast<float>(k), -1.5f};
    ++k;
  }
  info.video_scene = {{base, base + 6}, {{0.1f, 0.9f}, {0.5f, 0.5f}}};
  info.dedup_feat = {{base}, {{1.f, 2.f, 3.f}}};
  info.sscd = {{base + 6}, {{-0.125f}}};
  return info;
}

SaveFrontendInfo FilledRecord() {
  SaveFrontendInfo record;
  record.video_name = "clip";
  record.type = "plane";
  record.plane_sampled_info.pending_area = {{0, 300}, {600, 900}};
  record.plane_sampled_info.finished_area = {{300, 600}};
  record.plane_sampled_info.sampled_info = FilledInfo(300);
  PanoFrontResult::TrackFrontInfo track;
  track.section_info.section_id = 10;
  track.section_info.start_frame = 5;
  track.section_info.end_frame = 500;
  track.section_info.start_move_frame = 20;
  track.section_info.end_move_frame = 40;
  track.section_info.move_type = 2;
  track.section_info.section_rank = 1;
  track.section_info.section_types = {3, 4};
  track.section_info.view_list = {{0.5f, 0.25f}};
  track.sampled_info = FilledInfo(5);
  // The assignment copies the track, so changing section_id below affects only the second entry.
  // The keys 10 and 2 also order differently as numbers and as JSON member names, where "10" comes
  // before "2".
  record.pano_sampled_info.pano_front_result[10] = track;
  track.section_info.section_id = 2;
  record.pano_sampled_info.pano_front_result[2] = track;
  record.special_sampled_info.section_first = 7;
  record.special_sampled_info.section_second = 70;
  record.special_sampled_info.sampled_info = FilledInfo(7);
  return record;
}

// Needs at least one view in each track, because element 0 of view_list is read once the sizes
// agree; FilledRecord supplies one. A failed ASSERT leaves only this helper, and the calling test
// carries on.
void ExpectSameRecord(const SaveFrontendInfo& a, const SaveFrontendInfo& b) {
  EXPECT_EQ(a.video_name, b.video_name);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.plane_sampled_info.pending_area, b.plane_sampled_info.pending_area);
  EXPECT_EQ(a.plane_sampled_info.finished_area, b.plane_sampled_info.finished_area);
  ExpectSameSampledInfo(a.plane_sampled_info.sampled_info, b.plane_sampled_info.sampled_info);
  EXPECT_EQ(a.plane_sampled_info.sampled_info.waste.frame_ids, b.plane_sampled_info.sampled_info.waste.frame_ids);
  EXPECT_EQ(a.plane_sampled_info.sampled_info.video_info.usr_mode,
            b.plane_sampled_info.sampled_info.video_info.usr_mode);
  EXPECT_EQ(a.plane_sampled_info.sampled_info.video_info.alg_mode,
            b.plane_sampled_info.sampled_info.video_info.alg_mode);
  // Equal sizes plus a successful lookup of each key of a in b mean the key sets are identical, so
  // an extra track in b cannot slip through.
  ASSERT_EQ(a.pano_sampled_info.pano_front_result.size(), b.pano_sampled_info.pano_front_result.size());
  for (const auto& entry : a.pano_sampled_info.pano_front_result) {
    auto other = b.pano_sampled_info.pano_front_result.find(entry.first);
    ASSERT_NE(other, b.pano_sampled_info.pano_front_result.end()) << entry.first;
    const auto& s = entry.second.section_info;
    const auto& t = other->second.section_info;
    EXPECT_EQ(s.section_id, t.section_id);
    EXPECT_EQ(s.start_frame, t.start_frame);
    EXPECT_EQ(s.end_frame, t.end_frame);
    EXPECT_EQ(s.start_move_frame, t.start_move_frame);
    EXPECT_EQ(s.end_move_frame, t.end_move_frame);
    EXPECT_EQ(s.move_type, t.move_type);
    EXPECT_EQ(s.section_rank, t.section_rank);
    EXPECT_EQ(s.section_types, t.section_types);
    ASSERT_EQ(s.view_list.size(), t.view_list.size());
    EXPECT_EQ(s.view_list[0].score, t.view_list[0].score);
    EXPECT_EQ(s.view_list[0].confidence, t.view_list[0].confidence);
    ExpectSameSampledInfo(entry.second.sampled_info, other->second.sampled_info);
  }
  EXPECT_EQ(a.special_sampled_info.section_first, b.special_sampled_info.section_first);
  EXPECT_EQ(a.special_sampled_info.section_second, b.special_sampled_info.section_second);
  ExpectSameSampledInfo(a.special_sampled_info.sampled_info, b.special_sampled_info.sampled_info);
}

class CacheFolder : public testing_fakes::CacheFolderTest {
 protected:
  // Sorted because directory iteration has no defined order, and the results are compared as whole
  // vectors. Subdirectories are listed too, and a directory that does not exist raises a
  // filesystem error.
  std::vector<std::string> Listing(const std::string& dir) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(FrontendCacheJson, RoundTripKeepsEveryField) {
  const SaveFrontendInfo record = FilledRecord();
  json doc;
  ASSERT_EQ(SaveVideoSampledInfoToJson(record, doc), 0);
  // Through text, as the file holds it.
  const json parsed = json::parse(doc.dump());
  // Starts out default-constructed, so the filled values compared below can only have come from
  // the parsed text.
  SaveFrontendInfo back;
  ASSERT_EQ(RecoverySampledInfoFromJson(parsed, back), 0);
  ExpectSameRecord(record, back);
  // Empty result lists are written as null and read back empty.
  EXPECT_TRUE(parsed["plane_sampled_info"]["sampled_info"]["merged_det"]["pcd_res"][1]["bbox"].is_null());
}

TEST(FrontendCacheJson, EmptyPanoAndOptionalMembers) {
  SaveFrontendInfo record;
  record.video_name = "v";
  record.type = "plane";
  json doc;
  SaveVideoSampledInfoToJson(record, doc);
  // An empty track map is written as an empty object, unlike an empty result list, which becomes
  // null.
  EXPECT_TRUE(doc["pano_sampled_info"].is_object());
  EXPECT_TRUE(doc["pano_sampled_info"].empty());
  EXPECT_TRUE(doc["plane_sampled_info"]["sampled_info"]["merged_det"]["face_res"].is_null());
  // A reference into doc, so the edits and erasures below change the document that is read back.
  json& sampled = doc["plane_sampled_info"]["sampled_info"];
  // The braces build an object, not an array, because each element is a pair that starts with a
  // string.
  sampled["sscd"] = {{"frame_ids", {1}}, {"dedup_feats", {{1.0}}}};
  // These two members may be missing and the restore still succeeds. A missing emotion, by
  // contrast, makes it throw.
  sampled.erase("figure_cut");
  sampled.erase("pano_dewaste");
  SaveFrontendInfo back;
  ASSERT_EQ(RecoverySampledInfoFromJson(doc, back), 0);
  EXPECT_TRUE(back.pano_sampled_info.pano_front_result.empty());
  EXPECT_EQ(back.plane_sampled_info.sampled_info.sscd.frame_ids, std::vector<int>{1});
  sampled.erase("emotion");
  EXPECT_THROW(RecoverySampledInfoFromJson(doc, back), json::exception);
}

TEST(FrontendCacheJson, MalformedBoxSkippedAndTrackIdsReadAsLeadingDigits) {
  json doc;
  SaveVideoSampledInfoToJson(FilledRecord(), doc);
  json& res = doc["plane_sampled_info"]["sampled_info"]["scenery_det"]["res"][0];
  // Three numbers do not make a box, so this entry is dropped while both confidences stay.
  // Afterwards confs has two elements and bbox one, so the two lists can no longer be paired by
  // index.
  res["bbox"][0] = {1, 2, 3};
  SaveFrontendInfo back;
  ASSERT_EQ(RecoverySampledInfoFromJson(doc, back), 0);
  const DetResult& det = back.plane_sampled_info.sampled_info.scenery_det.res[0];
  EXPECT_EQ(det.confs.size(), 2u);
  EXPECT_EQ(det.bbox.size(), 1u);

  // Track ids are the leading digits of the member names; members are read
  // in name order, so of "01" and "1" the first, "01", stays.
  json pano = doc["pano_sampled_info"];
  // The section ids serve as markers below: a restored track with id 2 was read from pano["2"],
  // one with id 10 from pano["10"].
  ASSERT_EQ(pano["2"]["track_info"]["section_id"], 2);
  ASSERT_EQ(pano["10"]["track_info"]["section_id"], 10);
  // Four members yield three tracks: "01" and "1" both read as 1, "7x" reads as 7, and "x" has no
  // leading digit and reads as 0. Key 1 ends up with section id 2 because "01" sorts first. pano
  // is a copy, so overwriting the member in doc leaves it intact.
  doc["pano_sampled_info"] = json::object({{"01", pano["2"]}, {"1", pano["10"]}, {"7x", pano["10"]}, {"x", pano["2"]}});
  SaveFrontendInfo ids;
  ASSERT_EQ(RecoverySampledInfoFromJson(doc, ids), 0);
  const auto& tracks = ids.pano_sampled_info.pano_front_result;
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks.at(1).section_info.section_id, 2);
  EXPECT_EQ(tracks.at(7).section_info.section_id, 10);
  EXPECT_EQ(tracks.at(0).section_info.section_id, 2);
}

// Parts of the document that are absent or empty leave the record as it
// was; a flat result that is neither empty nor an object raises the JSON
// library's own error for reading a member of it.
TEST(FrontendCacheJson, AbsentPartsKeepTheRecordAndOtherValuesRaiseTheLibrarysError) {
  json doc;
  SaveVideoSampledInfoToJson(FilledRecord(), doc);
  doc.erase("pano_sampled_info");
  SaveFrontendInfo back;
  // A marker track set before the restore. It survives because a missing member does not clear the
  // map, so a caller that reuses a record keeps its old tracks.
  back.pano_sampled_info.pano_front_result[5].section_info.start_frame = 55;
  ASSERT_EQ(RecoverySampledInfoFromJson(doc, back), 0);
  ASSERT_EQ(back.pano_sampled_info.pano_front_result.size(), 1u);
  EXPECT_EQ(back.pano_sampled_info.pano_front_result.at(5).section_info.start_frame, 55);
  EXPECT_EQ(back.special_sampled_info.section_second, FilledRecord().special_sampled_info.section_second);
  EXPECT_EQ(back.plane_sampled_info.pending_area, FilledRecord().plane_sampled_info.pending_area);

  for (const json& empty : {json(nullptr), json::array(), json::object()}) {
    doc["plane_sampled_info"] = empty;
    SaveFrontendInfo kept;
    // A non-default value, so that "left alone" can be told apart from "reset to empty".
    kept.plane_sampled_info.pending_area = {{4, 8}};
    ASSERT_EQ(RecoverySampledInfoFromJson(doc, kept), 0) << empty.dump();
    EXPECT_EQ(kept.plane_sampled_info.pending_area, (std::vector<FrameRange>{{4, 8}})) << empty.dump();
  }
  for (const json& other : {json::array({1, 2}), json("plane"), json(3)}) {
    doc["plane_sampled_info"] = other;
    SaveFrontendInfo none;
    try {
      RecoverySampledInfoFromJson(doc, none);
      ADD_FAILURE() << other.dump();
    } catch (const json::type_error& e) {
      // In nlohmann::json, 304 is the error of at() on a value that is not an object; operator[]
      // with a key would report 305.
      EXPECT_EQ(e.id, 304) << other.dump();
    }
  }
}

TEST(FrontendCachePath, JoinsAsGiven) {
  // The name comes first here and the directory second, the reverse of the save and load
  // functions. The slash is inserted regardless, so "/c/" yields a double slash and an empty
  // directory yields a path at the root.
  EXPECT_EQ(GenFrontEndCachePath("a.mp4", "/c/"), "/c//a.mp4_aev3h_frontend.json");
  EXPECT_EQ(GenFrontEndCachePath("a", ""), "/a_aev3h_frontend.json");
  EXPECT_EQ(GenFrontEndCachePathPb("a", "/c"), "/c/a_aev3h_frontend.pb.bin");
  // Two dots are refused even inside a name, as in "x..y", and so are both kinds of slash and
  // control characters such as a tab.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "x..y", "tab\tname"}) {
    EXPECT_FALSE(IsSafeCacheName(bad)) << bad;
  }
  EXPECT_TRUE(IsSafeCacheName("IMG_0001.MP4"));
}

TEST_F(CacheFolder, FileRoundTripIsAtomicAndRefusesHostileNames) {
  const SaveFrontendInfo record = FilledRecord();
  ASSERT_EQ(SaveFrontendCacheJson(cache_, "clip", record), 0);
  // Only the cache itself is left: no temporary file.
  EXPECT_EQ(Listing(cache_), std::vector<std::string>{cache_ + "/clip_aev3h_frontend.json"});
  SaveFrontendInfo back;
  ASSERT_EQ(LoadFrontendCacheJson(cache_, "clip", back), 0);
  ExpectSameRecord(record, back);

  // Taken over root_ rather than cache_, because "../clip" would resolve to a place above the
  // cache folder.
  const auto before = Listing(root_);
  for (const char* hostile : {"../clip", "sub/clip", "..", ""}) {
    EXPECT_EQ(SaveFrontendCacheJson(cache_, hostile, record), kAeCacheUnsafeName) << hostile;
    EXPECT_EQ(LoadFrontendCacheJson(cache_, hostile, back), kAeCacheUnsafeName) << hostile;
  }
  EXPECT_EQ(Listing(root_), before);
  // A cache that was never written has its own code, distinct from a refused name and from damaged
  // content.
  EXPECT_EQ(LoadFrontendCacheJson(cache_, "other", back), kAeCacheMissing);
}

TEST_F(CacheFolder, DamagedCacheIsRefusedAndKeptAside) {
  ASSERT_EQ(SaveFrontendCacheJson(cache_, "clip", FilledRecord()), 0);
  const std::string path = GenFrontEndCachePath("clip", cache_);
  std::string text;
  {
    // The inner scope closes the stream before the file is rewritten below.
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::vector<std::string> damaged = {
      text.substr(0, text.size() / 2),                        // truncated
      "",                                                     // empty
      "[1, 2, 3]",                                            // not an object
      "{\"video_name\": \"clip\", \"type\": 5}",             // wrong type
      "{\"video_name\": \"clip\", \"type\": \"plane\", \"plane_sampled_info\": {\"pending_area\": []}}",
  };
  // Each round writes the file afresh, since the load before it moved the file away. The temporary
  // stream is destroyed at the end of its statement, which flushes the bytes before the load reads
  // them.
  for (const std::string& bytes : damaged) {
    { std::ofstream(path, std::ios::trunc) << bytes; }
    SaveFrontendInfo back;
    // The load must not touch the caller's record on failure. The last two inputs hold a valid
    // video_name before the part that fails, so restoring straight into back would leave "clip"
    // here.
    back.video_name = "untouched";
    EXPECT_EQ(LoadFrontendCacheJson(cache_, "clip", back), kAeCacheDamaged) << bytes;
    EXPECT_EQ(back.video_name, "untouched");
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(fs::exists(path + ".damaged"));
    std::ifstream aside(path + ".damaged");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), bytes);
    // Without this, the next round's check for the ".damaged" file could be met by the one from
    // this round.
    fs::remove(path + ".damaged");
  }
  // A record that restores is kept whatever video it names, and its file
  // stays where it is.
  { std::ofstream(path, std::ios::trunc) << "{\"video_name\": \"elsewhere\", \"type\": \"plane\"}"; }
  SaveFrontendInfo back;
  // Absent parts are accepted, so two members are enough. The name inside the record is not
  // matched against the requested one; a caller that cares has to compare video_name itself.
  EXPECT_EQ(LoadFrontendCacheJson(cache_, "clip", back), 0);
  EXPECT_EQ(back.video_name, "elsewhere");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".damaged"));
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
