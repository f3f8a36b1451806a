/*
 * Checks the per-frame score calculations on small hand-computed inputs, then the conversion of
 * the backend's sampled record into SampledModuleInfo. The score tests fill single series of a
 * FullModuleInfo, run one step and compare frame by frame, so each expected number can be traced
 * to one weight, range or limit. Some steps also write into the VideoInfo they are given, and two
 * tests call a step twice to show that it replaces its earlier result. The conversion tests give
 * each source group distinct values, so a mix-up between groups is visible.
 */
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vxa {
namespace dynamic_ae {
namespace {

TEST(FullModuleInfo, TotalWithTheBuiltInWeights) {
  FullModuleInfo info;
  const int n = 4;
  // Each series is 1 on a frame of its own, so the totals read off the weights directly: 0.2 for
  // hl, 0.35 for scenery_det and 0.3 for imu. Had the short shake series counted, frame 0 would be
  // 5.2 already.
  info.hl.pps_score = {1.f, 0.f, 0.f, 0.f};
  info.scenery_det.pps_score = {0.f, 1.f, 0.f, 0.f};
  info.imu.pps_score = {0.f, 0.f, 1.f, 0.f};
  info.shake.pps_score = {5.f, 5.f, 5.f};  // one short: left out
  PpsConfig config;
  config.shake = 1.f;
  ASSERT_EQ(HandleTotal(info, n, config), 0);
  EXPECT_EQ(info.total.pps_score, (std::vector<float>{0.2f, 0.35f, 0.3f, 0.f}));
  // A weighted user-mark series counts once it has a value per frame.
  config.additional_weights[13] = 0.5f;
  info.extra_dims[13] = AddSampledScore({{0.f, 0.1f}}, 30.f, 10.f, n);  // frames 0..2
  // The marks are worth 10 on frames 0 to 2, and 10 * 0.5 adds 5 to each of them. The total is
  // computed anew: adding to the previous one would give 5.4 on frame 0 instead of 5.2.
  HandleTotal(info, n, config);
  EXPECT_FLOAT_EQ(info.total.pps_score[0], 5.2f);
  EXPECT_FLOAT_EQ(info.total.pps_score[2], 5.3f);
  EXPECT_FLOAT_EQ(info.total.pps_score[3], 0.f);
}

TEST(FullModuleInfo, ZoltFromViewScores) {
  VideoInfo video;
  video.frame_count = 10;
  // x = score * confidence: 80, 45, 121, 120, 57.5
  video.pano_section.view_list = {{8.f, 10.f}, {45.f, 1.f}, {121.f, 1.f}, {120.f, 1.f}, {57.5f, 1.f}};
  FullModuleInfo info;
  ProcessZoltSectionData(video, info);
  // One value per view, not per frame: the video has 10 frames but the series has 5 entries.
  ASSERT_EQ(info.zolt.pps_score.size(), 5u);
  // The first view reaches 80 only as 8 * 10, so neither factor alone explains its score. The
  // upper limit is inclusive: 120 earns the full 10, while 121 drops to 0.
  EXPECT_FLOAT_EQ(info.zolt.pps_score[0], 8.25f);
  EXPECT_FLOAT_EQ(info.zolt.pps_score[1], 0.f);
  EXPECT_FLOAT_EQ(info.zolt.pps_score[2], 0.f);
  EXPECT_FLOAT_EQ(info.zolt.pps_score[3], 10.f);
  EXPECT_FLOAT_EQ(info.zolt.pps_score[4], 3.5f);
  EXPECT_EQ(info.zolt.ori_score, info.zolt.pps_score);
}

TEST(FullModuleInfo, CameraMotionRangeOfAForwardSection) {
  VideoInfo video;
  video.frame_count = 500;
  video.section_offset = 100;
  video.pano_section.start_frame = 50;
  video.pano_section.end_frame = 100;
  video.pano_section.move_type = 2;
  video.pano_section.start_move_frame = 130;
  video.pano_section.end_move_frame = 900;
  FullModuleInfo info;
  ProcessCameraMotion(video, info);
  ASSERT_EQ(video.pano_section.camera_motions.size(), 1u);
  const auto& r = video.pano_section.camera_motions[0];
  // Move frames are made relative to the section offset: 130 - 100 = 30. The end, 900 - 100 = 800,
  // is cut to the last frame, 499. The range is not limited to start_frame and end_frame, which
  // here run only from 50 to 100.
  EXPECT_EQ(r.first_frame, 30);
  EXPECT_EQ(r.last_frame, 499);
  EXPECT_EQ(r.move_type, 2);
  EXPECT_EQ(r.from_section, 1);
  // The score covers all 500 frames, including the 30 before the motion range starts.
  EXPECT_EQ(info.camera_motion.pps_score, std::vector<float>(500, 10.f));
  // A reversed section has no range.
  std::swap(video.pano_section.start_frame, video.pano_section.end_frame);
  // The second call also has to drop the range that the first one left in video.
  ProcessCameraMotion(video, info);
  EXPECT_TRUE(video.pano_section.camera_motions.empty());
}

TEST(FullModuleInfo, SeriesClearedOutsideAnalysedAreasAndUnsampledMarks) {
  VideoInfo video;
  video.frame_count = 40;
  video.fps = 10.f;
  FullModuleInfo info;
  info.hl.pps_score.assign(40, 1.f);
  info.hl.ori_score.assign(40, 2.f);
  info.pcd.pps_score.assign(40, 3.f);
  info.imu.pps_score.assign(45, 1.f);
  info.figure_cut.pps_score.assign(40, 4.f);
  AdditionalInfo marks;
  // At 10 frames a second, 1 to 1.5 s covers frames 10 to 14. They lie outside both analysed areas
  // on purpose: the marks keep their 10 there, so this series is not cleared with the others.
  marks.ranges[13] = {{1.f, 1.5f}};
  ASSERT_EQ(HandleVideoFullInfo({{0, 10}, {20, 30}}, marks, {}, video, PpsConfig(), info), 0);
  for (int i = 0; i < 40; ++i) {
    // The areas are half-open, so frames 10 and 30 already count as outside. The unsampled series
    // holds 10 inside the areas and 0 elsewhere.
    const bool analysed = i < 10 || (i >= 20 && i < 30);
    EXPECT_EQ(info.hl.pps_score[i], analysed ? 1.f : 0.f) << i;
    EXPECT_EQ(info.hl.ori_score[i], analysed ? 2.f : 0.f) << i;
    EXPECT_EQ(info.pcd.pps_score[i], analysed ? 3.f : 0.f) << i;
    EXPECT_EQ(info.unsampled.pps_score[i], analysed ? 10.f : 0.f) << i;
    EXPECT_EQ(info.figure_cut.pps_score[i], 4.f) << i;  // not cleared
  }
  // The series started with 45 values and is cut to the frame count.
  EXPECT_EQ(info.imu.pps_score.size(), 40u);
  ASSERT_EQ(info.extra_dims.count(13), 1u);
  EXPECT_EQ(info.extra_dims[13].pps_score[10], 10.f);
  EXPECT_EQ(info.extra_dims[13].pps_score[15], 0.f);
}

TEST(FullModuleInfo, ZeroOutKeepsHalfOpenRanges) {
  std::vector<float> s{1, 2, 3, 4, 5};
  // Indices 1 and 2 are kept by the first range and index 4 by the second, whose end is cut to the
  // length of the series. The reversed and the empty range keep nothing, so indices 0 and 3 become
  // zero.
  EXPECT_EQ(ZeroOutUnsampledScore(s, {{1, 3}, {4, 9}, {3, 2}, {2, 2}}), 0);
  EXPECT_EQ(s, (std::vector<float>{0, 2, 3, 0, 5}));
  std::vector<float> empty;
  EXPECT_EQ(ZeroOutUnsampledScore(empty, {{0, 3}}), 0);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa

#include "application/dynamic_ae/dynamic_ae_impl/cv_sampled_data.h"

namespace vxa {
namespace dynamic_ae {
namespace {

TEST(CvSampledData, MergedDetectionTakesTheAnimalFramesAndDropsNames) {
  backend::AutoEditorSampledData data;
  data.animal = {{0, 3}, {0.1f, 0.2f}, {{}, {}}};
  data.pcd = {{9}, {0.7f}, {{DetInfo("person", 0.9f, cv::Rect2d(1, 2, 3, 4))}}};
  data.highlight = {{3}, {8.f}};
  data.dedup = {{3}, {{1.f, 2.f}}};
  SampledModuleInfo info;
  info.sscd = {{1}, {{5.f}}};
  TransCvSampledToSampledInfo(data, info);
  // The frames come from the animal group alone; the 9 of pcd is lost. The other lists therefore
  // match frame_ids by index only when their groups were sampled on the same frames.
  EXPECT_EQ(info.merged_det.frame_ids, (std::vector<int>{0, 3}));
  EXPECT_EQ(info.merged_det.pcd_scores, std::vector<float>{0.7f});
  ASSERT_EQ(info.merged_det.pcd_res.size(), 1u);
  EXPECT_EQ(info.merged_det.pcd_res[0].confs, std::vector<float>{0.9f});
  EXPECT_EQ(info.merged_det.pcd_res[0].bbox[0], cv::Rect2d(1, 2, 3, 4));
  EXPECT_TRUE(info.merged_det.pcd_res[0].names.empty());
  EXPECT_EQ(info.highlight.scores, std::vector<float>{8.f});
  EXPECT_EQ(info.dedup_feat.dedup_feats, (std::vector<std::vector<float>>{{1.f, 2.f}}));
  EXPECT_EQ(info.sscd.frame_ids, std::vector<int>{1});  // left as it was
}

// Every member of the record lands in its own item: each source group carries
// values of its own, so a list taken from the wrong group, or not taken, shows.
TEST(CvSampledData, EveryGroupFillsItsOwnItem) {
  backend::AutoEditorSampledData d;
  // The id goes into the frame number and the box, the score into both the group's score and its
  // detection, so each group can be recognised by either.
  auto det = [](int id, float score) {
    return decltype(d.animal){{id}, {score}, {{DetInfo("x", score, cv::Rect2d(id, 0, 1, 1))}}};
  };
  d.animal = det(1, 0.1f);
  d.pcd = det(2, 0.2f);
  d.face = det(3, 0.3f);
  d.baby = det(4, 0.4f);
  d.scenery = det(5, 0.5f);
  using Group = decltype(d.emotion);
  // Pairs each source group with its destination member, so the filling loop and the checking loop
  // share one table. Row i gets frame 10 + i and score i, which gives frames 10 to 20, clear of
  // the ids 1 to 5, 30 and 31 used elsewhere.
  std::vector<std::pair<Group*, SampledModuleItem SampledModuleInfo::*>> groups = {
      {&d.emotion, &SampledModuleInfo::emotion},   {&d.occlusion, &SampledModuleInfo::occlusion},
      {&d.relic, &SampledModuleInfo::relic},       {&d.pov, &SampledModuleInfo::pov},
      {&d.places, &SampledModuleInfo::places},     {&d.motion, &SampledModuleInfo::motion},
      {&d.shake, &SampledModuleInfo::shake},       {&d.highlight, &SampledModuleInfo::highlight},
      {&d.doing, &SampledModuleInfo::doing},       {&d.hl_waste, &SampledModuleInfo::hl_waste},
      {&d.hl_waste_filter, &SampledModuleInfo::hl_waste_filter}};
  for (size_t i = 0; i < groups.size(); ++i) {
    *groups[i].first = {{static_cast<int>(10 + i)}, {static_cast<float>(i)}};
  }
  d.video_scene = {{30}, {{3.f, 0.f}}};
  d.dedup = {{31}, {{3.1f}}};
  SampledModuleInfo t;
  TransCvSampledToSampledInfo(d, t);
  const SampledMergedDetItem& m = t.merged_det;
  // Only the animal id arrives; ids 2, 3 and 4 of the other merged groups have no place of their
  // own.
  EXPECT_EQ(m.frame_ids, std::vector<int>{1});
  EXPECT_EQ(m.animal_scores, std::vector<float>{0.1f});
  EXPECT_EQ(m.pcd_scores, std::vector<float>{0.2f});
  EXPECT_EQ(m.face_scores, std::vector<float>{0.3f});
  EXPECT_EQ(m.baby_scores, std::vector<float>{0.4f});
  const std::vector<std::pair<const std::vector<DetResult>*, float>> res = {
      {&m.animal_res, 0.1f}, {&m.pcd_res, 0.2f}, {&m.face_res, 0.3f}, {&m.baby_res, 0.4f}, {&t.scenery_det.res, 0.5f}};
  for (const auto& [list, conf] : res) {
    ASSERT_EQ(list->size(), 1u) << conf;
    // Exact comparison works because both sides come from the same float literal and the
    // conversion only copies it.
    EXPECT_EQ((*list)[0].confs, std::vector<float>{conf});
  }
  EXPECT_EQ(t.scenery_det.frame_ids, std::vector<int>{5});
  EXPECT_EQ(t.scenery_det.scores, std::vector<float>{0.5f});
  for (size_t i = 0; i < groups.size(); ++i) {
    const SampledModuleItem& item = t.*(groups[i].second);
    EXPECT_EQ(item.frame_ids, std::vector<int>{static_cast<int>(10 + i)}) << i;
    EXPECT_EQ(item.scores, std::vector<float>{static_cast<float>(i)}) << i;
  }
  EXPECT_EQ(t.video_scene.frame_ids, std::vector<int>{30});
  EXPECT_EQ(t.video_scene.scores, (std::vector<std::vector<float>>{{3.f, 0.f}}));
  EXPECT_EQ(t.dedup_feat.frame_ids, std::vector<int>{31});
  EXPECT_EQ(t.dedup_feat.dedup_feats, (std::vector<std::vector<float>>{{3.1f}}));
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
