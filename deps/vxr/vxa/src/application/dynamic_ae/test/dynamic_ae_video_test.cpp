/*
 * Tests how a video is planned into sampled windows, run window by window, and saved so that a
 * later job can go on. Planning tests pass no frontend and check frame numbers: sample step,
 * trims, budget, and the order and place of the next window. Running tests use VideoRig, which
 * puts fake modules behind a real frontend. There a window goes from GetSampledAreas through
 * StartArea, Run for its frames and UpdateFinishedAera, in that order.
 */
#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_video.h"

#include <gtest/gtest.h>

#include "application/dynamic_ae/test/fake_modules.h"
#include "application/dynamic_ae/test/sampled_info_compare.h"

namespace vxa {
namespace dynamic_ae {
namespace {

using testing_fakes::FakeBehaviour;
using testing_fakes::FinishesWithin;
using testing_fakes::MakeFactory;

VideoInfo Video(float fps, int frames, const char* name = "clip.mp4") {
  VideoInfo info;
  info.fps = fps;
  info.frame_count = frames;
  info.width = 480;
  info.height = 360;
  info.video_name = name;
  return info;
}

SampledAreaConfig Budget(float seconds) {
  SampledAreaConfig config;
  config.sample_seconds = seconds;
  return config;
}

TEST(DynamicAEVideo, RecordDefaults) {
  VideoInfo info;
  EXPECT_EQ(info.pano_section.section_rank, 2);
  EXPECT_EQ(info.pano_section.section_types, std::vector<int32_t>{6});
  EXPECT_EQ(info.source_index, -1);
  SampledAreaConfig config;
  EXPECT_TRUE(config.dynamic_sample);
  EXPECT_FALSE(config.single_area);
}

// The expected ids are the multiples of step below frames, so ids is frames / step rounded up and
// last_id is (ids - 1) * step: 100 frames at step 6 give 17 ids ending at 96.
struct StepCase {
  float fps;
  float sample_fps;
  int frames;
  int step;
  size_t ids;
  int last_id;
};

class SampleStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(SampleStep, StepIdsAndMargins) {
  const StepCase& c = GetParam();
  ModuleConfig module;
  module.sample_fps = c.sample_fps;
  DynamicAEVideo video(Video(c.fps, c.frames), module, Budget(10), nullptr);
  EXPECT_EQ(video.SampleStep(), c.step);
  // Has to be an ASSERT: back() on an empty list is undefined, so a wrong count must end the case
  // here.
  ASSERT_EQ(video.SampleIds().size(), c.ids);
  EXPECT_EQ(video.SampleIds().back(), c.last_id);
  // Margins are counted in sample steps, three before a window and four after it: step 6 gives -18
  // and 24, step 1 gives -3 and 4.
  EXPECT_EQ(video.MarginBefore(), -3 * c.step);
  EXPECT_EQ(video.MarginAfter(), 4 * c.step);
  // Before any window is finished the record to save already names its video.
  const VideoInfo& saved = video.GetFrontendSaveInfo().plane_sampled_info.sampled_info.video_info;
  EXPECT_EQ(saved.video_name, "clip.mp4");
  EXPECT_EQ(saved.frame_count, c.frames);
}

// Steps: 30/5 = 6; 29.97/5 = 5.994 -> 6; 25/10 = 2.5 -> 3 (half away from
// zero); 12.5/5 = 2.5 -> 3; 1/5 rounds to 0, sampled at every frame.
INSTANTIATE_TEST_SUITE_P(Table, SampleStep,
                         ::testing::Values(StepCase{30.f, 5.f, 3000, 6, 500, 2994},
                                           StepCase{29.97f, 5.f, 100, 6, 17, 96},
                                           StepCase{25.f, 10.f, 10, 3, 4, 9},
                                           StepCase{12.5f, 5.f, 7, 3, 3, 6},
                                           StepCase{1.f, 5.f, 4, 1, 4, 3}));

TEST(DynamicAEVideo, TrimsClipThePendingAreas) {
  using R = std::vector<FrameRange>;
  // The trim (100, 50) ends before it starts and is dropped. When no trim is usable, as in the
  // next call, the pending areas stay whole instead of becoming empty.
  EXPECT_EQ(UpdateAreaByTrim({{0, 3000}}, {{100, 50}, {0, 600}, {900, 1200}}), (R{{0, 600}, {900, 1200}}));
  EXPECT_EQ(UpdateAreaByTrim({{0, 3000}}, {{100, 50}, {7, 7}}), (R{{0, 3000}}));
  EXPECT_EQ(UpdateAreaByTrim({{0, 100}, {200, 300}}, {{50, 250}}), (R{{50, 100}, {200, 250}}));
  // Areas that only touch the trim leave no empty pieces behind.
  EXPECT_EQ(UpdateAreaByTrim({{0, 100}, {200, 300}}, {{100, 200}}), R{});
}

TEST(DynamicAEVideo, WindowsWithinTheBudget) {
  // 30 fps, 3000 frames, 20 s of budget, 8 s windows (240 frames).
  SampledAreaConfig single = Budget(20);
  single.single_area = true;
  DynamicAEVideo one(Video(30, 3000), ModuleConfig(), single, nullptr);
  SampledAreaResult result;
  ASSERT_EQ(one.GetSampledAreas({}, result), 0);
  // The window is centred in the video, 1500 - 120 to 1500 + 120, and what is left on either side
  // stays pending.
  EXPECT_EQ(one.OngoingAreas(), (std::vector<FrameRange>{{1380, 1620}}));
  EXPECT_EQ(one.PendingAreas(), (std::vector<FrameRange>{{0, 1380}, {1620, 3000}}));
  EXPECT_FLOAT_EQ(one.RemainingSeconds(), 12.f);
  ASSERT_EQ(result.areas.size(), 1u);
  // Fed frames 1380 - 18 .. 1620 + 24 on the 6-frame grid; sampled 1380..1614.
  EXPECT_EQ(result.areas[0].frames.front().frame_id, 1362);
  EXPECT_EQ(result.areas[0].frames.back().frame_id, 1644);
  EXPECT_EQ(result.areas[0].frames.size(), 48u);
  EXPECT_EQ(result.areas[0].sampled_ids.front(), 1380);
  EXPECT_EQ(result.areas[0].sampled_ids.back(), 1614);
  EXPECT_EQ(result.areas[0].sampled_ids.size(), 40u);

  // Without single_area the pass goes on: (0, 1380) is as long as
  // (1620, 3000) and comes first, its middle 690 less 120 gives (570, 810)
  // and 4 s remain; then (1620, 3000) gets 120 frames from 2310 - 60.
  DynamicAEVideo all(Video(30, 3000), ModuleConfig(), Budget(20), nullptr);
  ASSERT_EQ(all.GetSampledAreas({}, result), 0);
  // The list is in frame order, not in order of placement, which was 1380, 570, 2250. The budget
  // is used up exactly: 8 + 8 + 4 s.
  EXPECT_EQ(all.OngoingAreas(), (std::vector<FrameRange>{{570, 810}, {1380, 1620}, {2250, 2370}}));
  EXPECT_FLOAT_EQ(all.RemainingSeconds(), 0.f);
  EXPECT_EQ(result.areas.size(), 3u);
}

TEST(DynamicAEVideo, FrameOfInterestPlacesTheWindowAtTheAreaStart) {
  std::vector<FrameRange> pending{{300, 900}, {0, 100}};
  std::vector<float> positions;
  // Frame 310 lies in (300, 900), whose finished neighbour lasts (300 - 150) / 30 = 5 s, under the
  // limit of 15. That area gets position 0, its start; (0, 100) holds no frame of interest and
  // gets 0.5, its centre.
  DynamicAEVideo::GetNextSamplePositionBySampledScore({{150, 300}}, {310}, 30.f, 15, pending, positions);
  EXPECT_EQ(pending, (std::vector<FrameRange>{{300, 900}, {0, 100}}));
  EXPECT_EQ(positions, (std::vector<float>{0.f, 0.5f}));
  // A finished neighbour of 15 s or more keeps the window centred.
  DynamicAEVideo::GetNextSamplePositionBySampledScore({{-150, 300}}, {310}, 30.f, 15, pending, positions);
  EXPECT_EQ(positions, (std::vector<float>{0.5f, 0.5f}));
  // Without a finished neighbour any positive length limit places the window at the frame.
  pending = {{10, 40}};
  DynamicAEVideo::GetNextSamplePositionBySampledScore({}, {10}, 0.5f, 1, pending, positions);
  EXPECT_EQ(positions, std::vector<float>{0.f});
  // Only a finished area that touches the pending one counts, at either end.
  pending = {{300, 900}};
  DynamicAEVideo::GetNextSamplePositionBySampledScore({{5000, 6000}}, {310}, 30.f, 15, pending, positions);
  EXPECT_EQ(positions, std::vector<float>{0.f});
  DynamicAEVideo::GetNextSamplePositionBySampledScore({{900, 1500}}, {310}, 30.f, 15, pending, positions);
  EXPECT_EQ(positions, std::vector<float>{0.5f});
  // Longer areas come first, wherever they lie.
  pending = {{2000, 2100}, {1000, 1300}};
  DynamicAEVideo::GetNextSamplePositionBySampledScore({}, {}, 30.f, 15, pending, positions);
  EXPECT_EQ(pending, (std::vector<FrameRange>{{1000, 1300}, {2000, 2100}}));
  EXPECT_EQ(positions, (std::vector<float>{0.5f, 0.5f}));
}

TEST(DynamicAEVideo, AdditionalInfoOrdersCoveredThenOverlappingThenRest) {
  AdditionalInfo info;
  info.ranges[1] = {{19.5f, 40.f}};
  std::vector<FrameRange> pending{{0, 300}, {600, 900}};
  std::vector<float> positions;
  bool found = false;
  // Ranges are in seconds and pending areas in frames: at 30 fps, 19.5 s to 40 s is 585 to 1200,
  // which covers (600, 900) whole and does not reach (0, 300).
  DynamicAEVideo::GetNextSamplePositionByAdditionalInfo(30.f, info, pending, positions, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(pending, (std::vector<FrameRange>{{600, 900}, {0, 300}}));
  info.ranges[1] = {{10.f, 20.f}};
  pending = {{0, 900}};
  // 10 s to 20 s is 300 to 600, inside the one pending area, so the area is split at both ends and
  // the covered piece goes first.
  DynamicAEVideo::GetNextSamplePositionByAdditionalInfo(30.f, info, pending, positions, found);
  EXPECT_EQ(pending, (std::vector<FrameRange>{{300, 600}, {0, 300}, {600, 900}}));
  // A range that ends where the area begins does not touch it.
  info.ranges[1] = {{0.f, 10.f}};
  pending = {{300, 600}};
  DynamicAEVideo::GetNextSamplePositionByAdditionalInfo(30.f, info, pending, positions, found);
  EXPECT_FALSE(found);
}

TEST(DynamicAEVideo, SelectionByThresholds) {
  SampledModuleInfo info;
  info.highlight = {{0, 6, 12, 18}, {7.f, 5.f, 6.f, 9.f}};
  info.occlusion = {{0, 12}, {0.9f, 0.1f}};
  std::vector<int> ids;
  // Frame 6 is left out because its highlight score of 5 is under 6. A low occlusion score is what
  // rejects a frame: 0.9 passes the limit of 0.5, 0.1 does not.
  DynamicAEVideo::GetSampledSectionInfo(info, 0.5f, {{"highlight", 6.f}}, ids);
  EXPECT_EQ(ids, (std::vector<int>{0, 18}));  // 12 is occluded, 18 has no occlusion score
  DynamicAEVideo::GetSampledSectionInfo(info, 0.5f, {}, ids);
  EXPECT_TRUE(ids.empty());
}

struct VideoRig {
  VideoRig() {
    DispatcherConfig config = CreateDispatcherConfig({kHighlight, kRelic, kMotion, kShake, kMergeDet});
    manager = std::make_shared<ModuleManager>(ModelInfo(), MakeFactory(&behaviour));
    frontend = std::make_shared<FrontendImpl>(config, manager);
  }
  // Feeds one window from opening to closing and returns the first non-zero code; after such a
  // code the remaining frames are skipped and the window is not closed. The work runs on another
  // thread, and its captures by reference hold because FinishesWithin returns only after the work
  // has ended.
  int RunWindow(DynamicAEVideo& video, const SampledAreaResult::SampledArea& area) {
    int code = 0;
    FinishesWithin([&] {
      // The window's key is its first and last fed frame, margins included, not its sampled ids.
      // Opening and closing must use the same pair.
      const int first = area.frames.front().frame_id;
      const int last = area.frames.back().frame_id;
      code = video.StartArea(first, last);
      if (code != 0) return;
      cv::Mat image(90, 160, CV_8UC3, cv::Scalar(5, 5, 5));
      for (const FrameItem& item : area.frames) {
        code = video.Run(item.frame_id, image);
        if (code != 0) return;
      }
      code = video.UpdateFinishedAera(first, last);
    });
    return code;
  }
  // Must stay declared before manager and frontend: the modules point to it, and members are
  // destroyed in reverse order, so it outlives them.
  FakeBehaviour behaviour;
  std::shared_ptr<ModuleManager> manager;
  std::shared_ptr<FrontendImpl> frontend;
};

// With dynamic_sample off no budget applies: a trim area that holds sampled frames becomes one
// window of its full length, and an empty list gives one window over the whole video.
SampledAreaConfig Whole(const std::vector<FrameRange>& trims) {
  SampledAreaConfig config;
  config.dynamic_sample = false;
  config.trim_areas = trims;
  return config;
}

TEST(DynamicAEVideo, ResumedJobEqualsUninterruptedOne) {
  const std::vector<FrameRange> trims{{0, 240}, {400, 700}, {900, 1000}};
  const VideoInfo info = Video(30, 1200);

  VideoRig straight;
  DynamicAEVideo whole(info, ModuleConfig(), Whole(trims), straight.frontend);
  SampledAreaResult areas;
  ASSERT_EQ(whole.GetSampledAreas({}, areas), 0);
  ASSERT_EQ(areas.areas.size(), 3u);
  // Out of order on purpose: results are merged by frame.
  for (int i : {2, 0, 1}) ASSERT_EQ(straight.RunWindow(whole, areas.areas[i]), 0);
  ASSERT_FALSE(whole.SampledInfo().highlight.frame_ids.empty());

  VideoRig first_job;
  DynamicAEVideo interrupted(info, ModuleConfig(), Whole(trims), first_job.frontend);
  ASSERT_EQ(interrupted.GetSampledAreas({}, areas), 0);
  ASSERT_EQ(first_job.RunWindow(interrupted, areas.areas[1]), 0);
  const SaveFrontendInfo saved = interrupted.GetFrontendSaveInfo();
  // The two windows still ongoing are saved to run again.
  EXPECT_EQ(saved.plane_sampled_info.pending_area.size(), 2u);
  EXPECT_EQ(saved.plane_sampled_info.finished_area, (std::vector<FrameRange>{{400, 700}}));

  VideoRig second_job;
  SampledAreaConfig resume = Whole(trims);
  // This record is all that passes from the first job to the second. The trims are given again,
  // yet (400, 700) is not handed out a second time because the record lists it as finished.
  resume.front_result = saved.plane_sampled_info;
  DynamicAEVideo resumed(info, ModuleConfig(), resume, second_job.frontend);
  ASSERT_EQ(resumed.GetSampledAreas({}, areas), 0);
  ASSERT_EQ(areas.areas.size(), 2u);
  for (const auto& area : areas.areas) ASSERT_EQ(second_job.RunWindow(resumed, area), 0);

  EXPECT_EQ(resumed.FinishedAreas(), whole.FinishedAreas());
  ExpectSameSampledInfo(resumed.SampledInfo(), whole.SampledInfo());
  EXPECT_EQ(resumed.GetFrontendSaveInfo().plane_sampled_info.pending_area.size(), 0u);
}

TEST(DynamicAEVideo, WindowKeysAndClosingErrors) {
  VideoRig rig;
  DynamicAEVideo video(Video(30, 300), ModuleConfig(), Whole({}), rig.frontend);
  SampledAreaResult areas;
  ASSERT_EQ(video.GetSampledAreas({}, areas), 0);
  ASSERT_EQ(areas.areas.size(), 1u);
  // The margins are clipped to the video.
  EXPECT_EQ(areas.areas[0].frames.front().frame_id, 0);
  EXPECT_EQ(areas.areas[0].frames.back().frame_id, 294);
  EXPECT_EQ(video.StartArea(1, 2), 700);
  EXPECT_EQ(video.UpdateFinishedAera(1, 2), 700);
  ASSERT_EQ(rig.RunWindow(video, areas.areas[0]), 0);
  // Closing twice gives 701, not the 700 of an unknown key. With nothing left to hand out,
  // GetSampledAreas returns 712, while GetSingleSampledVideoResult returns 0 for the same state
  // and reports it through finished.
  EXPECT_EQ(video.UpdateFinishedAera(0, 294), 701);
  EXPECT_EQ(video.GetSampledAreas({}, areas), 712);
  bool finished = false;
  EXPECT_EQ(video.GetSingleSampledVideoResult(false, finished, areas), 0);
  EXPECT_TRUE(finished);
}

// A module that fails on its frames costs only its own results: the window
// is finished and every other module's results are kept.
TEST(DynamicAEVideo, AModuleFailingInAWindowLosesNothingOfTheOthers) {
  VideoRig rig;
  // The fakes look this map up on every run, so it can be filled after the rig is built. It must
  // be filled before frames run, because they read it without a lock.
  rig.behaviour.fail_code[kRelic] = 321;
  DynamicAEVideo video(Video(30, 300), ModuleConfig(), Whole({}), rig.frontend);
  SampledAreaResult areas;
  ASSERT_EQ(video.GetSampledAreas({}, areas), 0);
  ASSERT_EQ(rig.RunWindow(video, areas.areas[0]), 0);
  EXPECT_EQ(video.FinishedAreas(), (std::vector<FrameRange>{{0, 300}}));
  EXPECT_TRUE(video.GetFrontendSaveInfo().plane_sampled_info.pending_area.empty());
  const SampledModuleInfo& got = video.SampledInfo();
  EXPECT_TRUE(got.relic.frame_ids.empty());
  ASSERT_FALSE(got.highlight.frame_ids.empty());
  for (size_t i = 0; i < got.highlight.frame_ids.size(); ++i) {
    EXPECT_EQ(got.highlight.scores[i], ScoreOf(kHighlight, got.highlight.frame_ids[i]));
  }
  EXPECT_FALSE(got.motion.frame_ids.empty());
}

TEST(DynamicAEVideo, AreaWithoutSampledFrameClosesAtOnce) {
  // No frontend is needed, as an area without frames to feed is closed during planning. Ends are
  // exclusive, so grid frame 102 is not part of (100, 102), and (200, 260) begins at 204.
  DynamicAEVideo video(Video(30, 300), ModuleConfig(), Whole({{100, 102}, {200, 260}}), nullptr);
  SampledAreaResult areas;
  ASSERT_EQ(video.GetSampledAreas({}, areas), 0);
  // (100, 102) holds no id of the 6-frame grid.
  ASSERT_EQ(areas.areas.size(), 1u);
  EXPECT_EQ(areas.areas[0].sampled_ids.front(), 204);
  EXPECT_EQ(video.FinishedAreas(), (std::vector<FrameRange>{{100, 102}}));  // closed at once
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
