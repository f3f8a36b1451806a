#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "application/dynamic_ae/utils/backend_util.h"
#include "application/dynamic_ae/utils/json_util.h"

namespace vxa {
namespace dynamic_ae {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class AnalysisFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/aejsonXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Checks a file with Python's own JSON reader; `check` is a Python
  // expression over `d`, the parsed document.
  void PythonCheck(const std::string& path, const std::string& check) {
    const std::string script = dir_ + "/check.py";
    {
      std::ofstream f(script);
      f << "import json, sys\nd = json.load(open(sys.argv[1]))\nsys.exit(0 if (" << check << ") else 1)\n";
    }
    const std::string cmd = std::string(VEYRA_PYTHON) + " " + script + " " + path;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << check;
  }
  std::string dir_;
};

TEST_F(AnalysisFiles, SampledResultFileRoundTrip) {
  SampledModuleInfo info;
  info.highlight = {{15, 30}, {0.1f, 3.f}};
  info.merged_det.frame_ids = {3};
  info.merged_det.face_scores = {0.5f};
  info.video_info.fps = 30.f;
  info.video_info.video_name = "clip";
  info.sscd = {{1}, {{2.f}}};
  const std::string path = dir_ + "/sampled.json";
  SampledInfo2Json(info, path);
  const std::string text = Read(path);
  EXPECT_NE(text.find("0.10000000149011612"), std::string::npos);
  EXPECT_NE(text.find("3.0"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);  // compact
  PythonCheck(path, "len(d) == 15 and 'sscd' not in d and d['merged_det']['face_res'] is None and "
                    "d['highlight']['frame_ids'] == [15, 30] and list(d) == sorted(d)");
  SampledModuleInfo back;
  back.sscd = {{9}, {}};
  Json2SampledInfo(back, path);
  EXPECT_EQ(back.highlight.frame_ids, info.highlight.frame_ids);
  EXPECT_EQ(back.highlight.scores, info.highlight.scores);
  EXPECT_EQ(back.merged_det.face_scores, info.merged_det.face_scores);
  EXPECT_EQ(back.video_info.video_name, "clip");
  EXPECT_EQ(back.sscd.frame_ids, std::vector<int>{9});  // not in the file: kept

  // A damaged member raises; the members read before it ("motion" comes
  // just before "shake") are replaced, the ones after it ("highlight") are
  // as they were.
  json doc = json::parse(text);
  doc["shake"]["scores"] = "x";
  { std::ofstream(path) << doc.dump(); }
  SampledModuleInfo kept;
  kept.highlight.frame_ids = {1};
  kept.motion.frame_ids = {4};
  EXPECT_THROW(Json2SampledInfo(kept, path), json::exception);
  EXPECT_EQ(kept.highlight.frame_ids, std::vector<int>{1});
  EXPECT_TRUE(kept.motion.frame_ids.empty());
  EXPECT_EQ(kept.merged_det.face_scores, info.merged_det.face_scores);
  Json2SampledInfo(kept, dir_ + "/missing.json");
  EXPECT_EQ(kept.highlight.frame_ids, std::vector<int>{1});
}

// A section list written by hand: the ten members are read, numbers
// converted as the JSON library converts them, other keys ignored and the
// other members of a section kept.
TEST_F(AnalysisFiles, SectionListFromAHandMadeDocument) {
  const std::string path = dir_ + "/sections.json";
  const auto write = [&path](const std::string& text) { std::ofstream(path, std::ios::trunc) << text; };
  write(R"([{"start": 10.7, "end": 40, "type": "module", "module": ["face", "hl"], "score": 0.1,
             "select_index": true, "fps": 29.97, "video_stem": "a.mp4", "feature_list": [[1, 2], [3]],
             "video_scene_feature": [0.5], "extra": 1},
            {"start": -3, "end": 7, "type": "short", "module": [], "score": 6, "select_index": 4,
             "fps": 25, "video_stem": "b", "feature_list": [], "video_scene_feature": []}])");
  std::vector<SectionInfo> sections(3);
  sections[0].group_key = "kept";
  sections[0].module = {"x", "y", "z"};
  Json2SectionInfos(sections, path);
  ASSERT_EQ(sections.size(), 2u);
  const SectionInfo& a = sections[0];
  EXPECT_EQ(a.start, 10);
  EXPECT_EQ(a.end, 40);
  EXPECT_EQ(a.type, "module");
  EXPECT_EQ(a.module, (std::vector<std::string>{"face", "hl"}));
  EXPECT_EQ(a.score, 0.1f);
  EXPECT_EQ(a.select_index, 1);
  EXPECT_EQ(a.fps, 29.97f);
  EXPECT_EQ(a.video_stem, "a.mp4");
  EXPECT_EQ(a.feature_list, (std::vector<std::vector<float>>{{1.f, 2.f}, {3.f}}));
  EXPECT_EQ(a.video_scene_feature, std::vector<float>{0.5f});
  EXPECT_EQ(a.group_key, "kept");
  const SectionInfo& b = sections[1];
  EXPECT_EQ(b.start, -3);
  EXPECT_EQ(b.end, 7);
  EXPECT_EQ(b.type, "short");
  EXPECT_TRUE(b.module.empty());
  EXPECT_EQ(b.score, 6.f);
  EXPECT_EQ(b.select_index, 4);
  EXPECT_EQ(b.fps, 25.f);
  EXPECT_EQ(b.video_stem, "b");
  EXPECT_TRUE(b.feature_list.empty());

}

TEST_F(AnalysisFiles, ScoreDedupFullAndFeatureFiles) {
  SampledModuleInfo s;
  s.highlight.frame_ids = {0, 5};
  // Frame ids of their own for each sampled member of the index.
  s.emotion.frame_ids = {1};
  s.merged_det.frame_ids = {2};
  s.motion.frame_ids = {3};
  s.occlusion.frame_ids = {4};
  s.places.frame_ids = {6};
  s.pov.frame_ids = {7};
  s.relic.frame_ids = {8};
  s.shake.frame_ids = {9};
  s.video_scene.frame_ids = {10};
  s.dedup_feat = {{0}, {{1.f, 2.f}}};
  s.sscd = {{7}, {{0.5f}}};
  FullModuleInfo f;
  f.pcd.frame_ids = {5, 9};
  f.pcd.det_res = {DetResult{{0.5f, 0.25f}, {cv::Rect2d(10, 20, 30, 40), cv::Rect2d(0, 0, 1, 1)}, {"a", "b"}},
                   DetResult()};
  f.scenery_det.frame_ids = {2};
  f.scenery_det.det_res = {DetResult{{0.75f}, {cv::Rect2d(1, 1, 1, 1)}, {"tower"}}};
  f.hl.ori_score = {1.f, 2.f};
  f.hl.pps_score = {0.5f, 0.5f};
  f.thres.pps_score = {1.f};
  VideoInfo video;
  video.fps = 25.f;
  video.frame_count = 2;
  const std::string score = dir_ + "/score.json";
  const std::string dedup = dir_ + "/dedup.json";
  SaveScoreAndDedupFeat2Json(s, f, video, PpsConfig(), score, dedup);
  EXPECT_NE(Read(score).find("\n  \""), std::string::npos);  // indented by two
  PythonCheck(score, "d['video_meta_info']['sample_rate'] == 5 and len(d['score_info_dict']) == 25 and "
                     "'thres' not in d['score_info_dict'] and len(d['weight_dict']) == 20 and "
                     "d['score_info_dict']['pcd']['bbox'][0]['info'][0]['bbox'] == [10.0, 20.0, 40.0, 60.0] and "
                     "d['score_info_dict']['pcd']['bbox'][0]['info'][0]['cls_name'] == 'adult' and "
                     "d['score_info_dict']['pcd']['bbox'][1]['info'] == [] and "
                     "d['score_info_dict']['scenery_det']['bbox'][0]['info'][0]['cls_name'] == 'tower' and "
                     "d['score_info_dict']['video_scene'] == {'scene_result': []} and "
                     "d['sampled_index_dict'] == {'emotion': [1], 'hl': [0, 5], 'merged_det': [2], 'motion': [3], "
                     "'occlusion': [4], 'places': [6], 'pov': [7], 'relic': [8], 'shake': [9], 'video_scene': [10]}");
  PythonCheck(dedup, "d == {'dedup_feat': {'frame_id_vector': [0], 'hsv_feats': [[1.0, 2.0]], 'sscd_feats': [[0.5]]}}");
  const std::string full = dir_ + "/full.json";
  FullInfo2Json(f, full);
  PythonCheck(full, "len(d) == 21 and d['thres'] == {'pps_score': [1.0]} and 'ori_score' not in d['hl']");
  const std::string feats = dir_ + "/feats.json";
  Feat2Json({}, feats);
  EXPECT_EQ(Read(feats), "null");
  Feat2Json({{}}, feats);
  EXPECT_EQ(Read(feats), "[[]]");
}

// The video description's form holds its five members; the camera modes are
// no part of it, so a description read back has them at 0, and a sampled
// file written and read back gives the modes 0 whatever they were.
TEST_F(AnalysisFiles, VideoDescriptionWithoutCameraModes) {
  VideoInfo video;
  video.fps = 25.f;
  video.frame_count = 250;
  video.height = 720;
  video.width = 1280;
  video.video_name = "clip";
  video.usr_mode = 3;
  video.alg_mode = 4;
  const json j = video;
  EXPECT_EQ(j, json::parse(R"({"fps": 25.0, "frame_count": 250, "height": 720, "width": 1280, "video_name": "clip"})"));
  json with_modes = j;
  with_modes["usr_mode"] = 3;
  with_modes["alg_mode"] = 4;
  const VideoInfo back = with_modes.get<VideoInfo>();
  EXPECT_EQ(back.usr_mode, 0);
  EXPECT_EQ(back.alg_mode, 0);
  EXPECT_EQ(back.frame_count, 250);
  EXPECT_EQ(back.video_name, "clip");

  SampledModuleInfo info;
  info.video_info = video;
  const std::string path = dir_ + "/modes.json";
  SampledInfo2Json(info, path);
  PythonCheck(path, "sorted(d['video_info']) == ['fps', 'frame_count', 'height', 'video_name', 'width']");
  SampledModuleInfo read;
  read.video_info.usr_mode = 5;
  read.video_info.alg_mode = 6;
  Json2SampledInfo(read, path);
  EXPECT_EQ(read.video_info.usr_mode, 0);
  EXPECT_EQ(read.video_info.alg_mode, 0);
  EXPECT_EQ(read.video_info.width, 1280);
}

TEST(JsonForms, DetectionBoxesAndNames) {
  json j = json::parse(R"({"confs": [0.5, 0.6], "bbox": [[1, 2, 3, 4], [5, 6], "x", [7, 8, 9, 10]]})");
  DetResult det = j.get<DetResult>();
  ASSERT_EQ(det.bbox.size(), 2u);
  EXPECT_EQ(det.bbox[1], cv::Rect2d(7, 8, 9, 10));
  json empty = DetResult();
  EXPECT_TRUE(empty["bbox"].is_null());
  EXPECT_EQ(empty["confs"], json::array());
  // Every rectangle as [x, y, width, height], in order.
  DetResult two{{0.5f, 0.25f}, {cv::Rect2d(1, 2, 3, 4), cv::Rect2d(0.5, 6, 7, 8)}, {}};
  EXPECT_EQ(json(two)["bbox"], json::parse("[[1.0, 2.0, 3.0, 4.0], [0.5, 6.0, 7.0, 8.0]]"));
  EXPECT_EQ(json(two)["confs"], json::parse("[0.5, 0.25]"));
  // Class names are no part of the form: written without them, a record
  // reads back without them, and a "names" member is not read.
  DetResult named{{0.5f}, {cv::Rect2d(1, 2, 3, 4)}, {"cat"}};
  EXPECT_EQ(json(named), json::parse(R"({"bbox": [[1.0, 2.0, 3.0, 4.0]], "confs": [0.5]})"));
  EXPECT_TRUE(json(named).get<DetResult>().names.empty());
  EXPECT_TRUE(json::parse(R"({"confs": [], "bbox": null, "names": ["cat"]})").get<DetResult>().names.empty());
  // A writer leaves the other keys of the value it is handed in place.
  json handed = json::parse(R"({"mine": 1})");
  to_json(handed, named);
  EXPECT_EQ(handed.at("mine"), 1);
  // Booleans stand for 0 and 1 in confidences, never in box coordinates; a
  // box of four that holds a non-number raises rather than being skipped.
  EXPECT_EQ(json::parse(R"({"confs": [true, false], "bbox": null})").get<DetResult>().confs,
            (std::vector<float>{1.f, 0.f}));
  for (const char* bad : {R"({"confs": [], "bbox": [[1, 2, true, 4]]})", R"({"confs": [], "bbox": [[1, 2, "3", 4]]})",
                          R"({"confs": [], "bbox": "x"})", R"({"confs": null, "bbox": null})"}) {
    EXPECT_THROW(json::parse(bad).get<DetResult>(), json::type_error) << bad;
  }
  SampledMergedDetItem item;
  json written = item;
  EXPECT_TRUE(written["pcd_res"].is_null());
  EXPECT_TRUE(written.get<SampledMergedDetItem>().pcd_res.empty());
  written["frame_ids"] = nullptr;
  EXPECT_THROW(written.get<SampledMergedDetItem>(), json::exception);
  EXPECT_EQ(json(0.7f).dump(), "0.699999988079071");
  // A full-length scene item: one record per sampled frame, its scores under
  // the class name "video_scene".
  FullSceneItem scenes;
  scenes.frame_ids = {4, 9};
  scenes.scores = {{0.5f, 0.25f}, {1.f}};
  EXPECT_EQ(json(scenes), json::parse(R"({"scene_result": [
      {"frame_id": 4, "info": {"cls_name": "video_scene", "conf": [0.5, 0.25]}},
      {"frame_id": 9, "info": {"cls_name": "video_scene", "conf": [1.0]}}]})"));
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
