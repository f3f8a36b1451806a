#include "application/dynamic_ae/backend/backend_impl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <typeindex>

#include "application/autoeditor_v3.5/cvflow/frontend/modules/shake.h"
#include "application/dynamic_ae/modules/register.h"
#include "application/dynamic_ae/backend/dedup/dedup.h"
#include "application/dynamic_ae/backend/section/module_section.h"
#include "application/dynamic_ae/backend/video_scene/video_scene.h"

#include "application/dynamic_ae/backend/backend_strategy.h"
#include "application/dynamic_ae/backend/progress_manager.h"
#include "application/dynamic_ae/utils/backend_util.h"
#include "application/dynamic_ae/test/hand_made_videos.h"

namespace vxa {
namespace dynamic_ae {
namespace {

using testing_fakes::Describe;
using testing_fakes::HandMade;
using testing_fakes::kFps;

struct Job {
  FullModuleInfoMap full;
  VideoInfoMap videos;
};

Job MixedJob() {
  Job job;
  const std::vector<std::pair<std::string, std::string>> inputs{
      {"good_a", "good"}, {"good_b", "good"}, {"copy_of_a", "good"}, {"dim", "dim"}, {"shaky", "shaky"},
      {"still", "still"}};
  int order = 0;
  for (const auto& in : inputs) {
    const int look = in.first == "copy_of_a" ? 0 : order;
    job.full[in.first] = HandMade(in.second, look);
    job.videos[in.first] = Describe(in.first, "trip", order);
    ++order;
  }
  return job;
}

TEST(BackendEdit, DimAndShakyVideosAreFilteredAndTheEditIsInOrder) {
  Job job = MixedJob();
  auto backend = BackendImpl::Create(BackendConfig(), std::make_shared<ProgressManager>());
  std::vector<SectionInfo> sections{SectionInfo(1, 2)};
  std::string scene;
  float duration = -1.f;
  ASSERT_EQ(backend->Edit(job.full, job.videos, sections, scene, duration), 0);
  ASSERT_FALSE(sections.empty());
  std::set<std::string> used;
  for (const SectionInfo& s : sections) {
    used.insert(s.video_stem);
    EXPECT_EQ(s.dedup_status, "normal");
    EXPECT_LE(s.start, s.end);
  }
  EXPECT_EQ(used.count("dim"), 0u);
  EXPECT_EQ(used.count("shaky"), 0u);
  EXPECT_EQ(used.count("still"), 0u);
  EXPECT_EQ(used.count("good_a") + used.count("good_b"), 2u);
  // The copy shows the same pictures as good_a at the same times: no stretch
  // of it is kept beside the same stretch of the original.
  for (const SectionInfo& c : sections) {
    if (c.video_stem != "copy_of_a") continue;
    for (const SectionInfo& a : sections) {
      if (a.video_stem == "good_a") EXPECT_FALSE(a.start == c.start && a.end == c.end) << a.start;
    }
  }
  // Edit order: one group here, so by start, then end.
  for (size_t i = 1; i < sections.size(); ++i) {
    const SectionInfo& a = sections[i - 1];
    const SectionInfo& b = sections[i];
    EXPECT_TRUE(a.start < b.start || (a.start == b.start && a.end <= b.end)) << i;
  }
  EXPECT_FALSE(scene.empty());
  EXPECT_GT(duration, 0.f);
  // Every kept and every waste section got its mark.
  for (const SectionInfo& s : backend->filter_section_infos_) EXPECT_FALSE(s.dedup_status.empty());
  for (const SectionInfo& s : backend->waste_section_infos_) EXPECT_EQ(s.dedup_status, "duplicated");
}

// A still video alone gives no section while still footage counts as bad:
// the stage cuts again with the still threshold at 0, then puts it back.
// With no video at all there is nothing to cut, and the call says so with
// 0, leaving the earlier results, the scene and the length as they were.
TEST(BackendEdit, TooLittleFootageIsCutAgainWithoutTheStillPass) {
  auto backend = BackendImpl::Create(BackendConfig(), nullptr);
  const float still_threshold = backend->section_config_.still_threshold;
  backend->full_module_infos_["still"] = HandMade("still", 0);
  VideoInfoMap videos{{"still", Describe("still", "g", 0)}};
  std::vector<SectionInfo> sections;
  std::string scene;
  float duration = 0.f;
  ASSERT_EQ(backend->HandleModuleSectionAndDedup(videos, {}, sections, scene, duration), 0);
  ASSERT_FALSE(sections.empty());
  for (const SectionInfo& s : sections) EXPECT_EQ(s.video_stem, "still");
  EXPECT_FALSE(backend->filter_section_infos_.empty());
  EXPECT_EQ(backend->section_config_.still_threshold, still_threshold);

  const std::vector<SectionInfo> kept = backend->filter_section_infos_;
  backend->full_module_infos_.clear();
  scene = "kept scene";
  duration = 12.5f;
  sections = {SectionInfo(1, 2)};
  ASSERT_EQ(backend->HandleModuleSectionAndDedup({}, {}, sections, scene, duration), 0);
  EXPECT_TRUE(sections.empty());
  EXPECT_EQ(scene, "kept scene");
  EXPECT_EQ(duration, 12.5f);
  EXPECT_EQ(backend->filter_section_infos_.size(), kept.size());
}

// Only as much still footage as the cut needs: a first cut exactly as long
// as the shortest edit is not cut again, one a hair shorter is.
TEST(BackendEdit, AFirstCutExactlyAsLongAsTheShortestEditIsNotCutAgain) {
  FullModuleInfoMap full{{"good", HandMade("good", 0)}, {"still", HandMade("still", 1)}};
  full["good"].total.pps_score.resize(300);
  full["good"].hl.pps_score.resize(300);
  VideoInfoMap videos{{"good", Describe("good", "g", 0)}, {"still", Describe("still", "g", 1)}};
  videos["good"].frame_count = 300;
  ModuleSection stage;
  stage.SetSectionConfig(SectionConfig());
  FullModuleInfoMap copy = full;
  std::vector<SectionInfo> first_cut;
  VideoSectionMap per_video;
  GroupSectionMap per_group;
  ASSERT_EQ(stage.GetSectionInfo(copy, videos, {}, first_cut, per_video, per_group), 0);
  ASSERT_FALSE(first_cut.empty());
  for (const SectionInfo& s : first_cut) ASSERT_EQ(s.video_stem, "good");
  const float first_length = GetTotalDuration(first_cut);
  for (const float shortest : {first_length, std::nextafter(first_length, 1e9f)}) {
    auto backend = BackendImpl::Create(BackendConfig(), nullptr);
    backend->full_module_infos_ = full;
    backend->dedup_config_.min_duration = shortest;
    std::vector<SectionInfo> sections;
    std::string scene;
    float duration = 0.f;
    ASSERT_EQ(backend->HandleModuleSectionAndDedup(videos, {}, sections, scene, duration), 0);
    const bool still_cut = std::any_of(backend->filter_section_infos_.begin(), backend->filter_section_infos_.end(),
                                       [](const SectionInfo& s) { return s.video_stem == "still"; });
    EXPECT_EQ(still_cut, shortest > first_length) << shortest;
  }
}

// Covered footage never reaches the edit: the section stage's covered pass
// runs whatever the switch says, and with the switch off the back end's own
// waste pass removes nothing.
TEST(BackendEdit, TheWastePassRunsOnlyWhenSwitchedOn) {
  for (const bool waste_pass : {true, false}) {
    auto backend = BackendImpl::Create(BackendConfig(), nullptr);
    backend->full_module_infos_ = {{"good", HandMade("good", 0)}, {"dim", HandMade("dim", 1)}};
    backend->section_config_.use_unsample_pass = waste_pass;
    VideoInfoMap videos{{"good", Describe("good", "g", 0)}, {"dim", Describe("dim", "g", 1)}};
    std::vector<SectionInfo> sections;
    std::string scene;
    float duration = 0.f;
    ASSERT_EQ(backend->HandleModuleSectionAndDedup(videos, {}, sections, scene, duration), 0);
    const auto dim = [](const SectionInfo& s) { return s.video_stem == "dim"; };
    EXPECT_FALSE(std::any_of(backend->filter_section_infos_.begin(), backend->filter_section_infos_.end(), dim))
        << waste_pass;
    if (!waste_pass) EXPECT_TRUE(backend->waste_section_infos_.empty());
  }
}

// Highlight-waste footage is found by the back end's own waste pass alone:
// the section stage keeps it, and with the pass on every section of the
// washed-out first half (every frame scoring 1, below 5, and a negative
// highlight score that puts it under judgement) leaves the edit, is typed
// "hl_waste_filter" in the video's full list and grouped as bad, while the
// second half stays. The halves meet at frame 480, between two of the
// video's 4-s sections. With the pass off the first half reaches the
// de-duplication.
TEST(BackendEdit, TheBackEndsWastePassTakesOutHighlightWaste) {
  FullModuleInfo washed = HandMade("good", 1);
  washed.hl.ori_score = washed.hl.pps_score;
  washed.hl_waste_filter.pps_score.assign(testing_fakes::kFrames, 9.f);
  const int half = 480;
  for (int f = 0; f < half; ++f) {
    washed.hl_waste_filter.pps_score[f] = 1.f;
    washed.hl.ori_score[f] = -1.f;
  }
  for (const bool waste_pass : {true, false}) {
    auto backend = BackendImpl::Create(BackendConfig(), nullptr);
    backend->full_module_infos_ = {{"good", HandMade("good", 0)}, {"washed", washed}};
    backend->section_config_.use_unsample_pass = waste_pass;
    VideoInfoMap videos{{"good", Describe("good", "g", 0)}, {"washed", Describe("washed", "g", 1)}};
    std::vector<SectionInfo> sections;
    std::string scene;
    float duration = 0.f;
    ASSERT_EQ(backend->HandleModuleSectionAndDedup(videos, {}, sections, scene, duration), 0);
    int first_half = 0;
    int second_half = 0;
    for (const SectionInfo& s : backend->filter_section_infos_) {
      if (s.video_stem != "washed") continue;
      first_half += s.end <= half;
      second_half += s.start >= half;
    }
    EXPECT_GT(second_half, 0) << waste_pass;
    const SectionResult& result = backend->section_result_map_.at("washed");
    int typed = 0;
    for (const SectionInfo& s : result.sections) typed += s.type == "hl_waste_filter";
    const auto group = result.group_sections.find("hl_waste_filter");
    if (waste_pass) {
      EXPECT_EQ(first_half, 0);
      EXPECT_GT(typed, 0);
      ASSERT_NE(group, result.group_sections.end());
      EXPECT_EQ(group->second.group_type, "bad");
      for (const SectionInfo& s : group->second.sections) EXPECT_LE(s.end, half) << s.start;
      EXPECT_EQ(static_cast<int>(group->second.sections.size()), typed);
    } else {
      EXPECT_GT(first_half, 0);
      EXPECT_EQ(typed, 0);
      EXPECT_EQ(group, result.group_sections.end());
    }
  }
}

// The de-duplication compares and orders sections at their frames plus
// their offsets and hands them back at their own frames: the kept, the
// excluded and the waste sections all end where they began.
TEST(BackendEdit, TheDedupStageGivesSectionsBackAtTheirOwnFrames) {
  Job job = MixedJob();
  auto backend = BackendImpl::Create(BackendConfig(), nullptr);
  backend->full_module_infos_ = job.full;
  std::vector<SectionInfo> sections;
  std::string scene;
  float duration = 0.f;
  ASSERT_EQ(backend->HandleModuleSectionAndDedup(job.videos, {}, sections, scene, duration), 0);
  ASSERT_GE(backend->filter_section_infos_.size(), 3u);
  using Frames = std::multiset<std::tuple<std::string, int32_t, int32_t>>;
  Frames before;
  int32_t offset = 1000;
  for (SectionInfo& s : backend->filter_section_infos_) {
    s.frame_offset = offset;
    offset += 2000;
    before.emplace(s.video_stem, s.start, s.end);
  }
  ASSERT_EQ(backend->DedupSections(job.videos, 0.f, sections, duration), 0);
  ASSERT_FALSE(sections.empty());
  Frames after;
  for (const SectionInfo& s : backend->filter_section_infos_) after.emplace(s.video_stem, s.start, s.end);
  EXPECT_EQ(after, before);
  for (const SectionInfo& s : sections) {
    EXPECT_EQ(before.count({s.video_stem, s.start, s.end}), 1u) << s.video_stem << " " << s.start;
    EXPECT_LE(s.end, testing_fakes::kFrames) << s.video_stem;
  }
}

// A special-section video gives its section nearest its middle, put after
// the edit; a central section longer than the longest edit is dropped, one
// exactly as long is kept.
TEST(BackendEdit, TheCentralSpecialSectionEndsTheEdit) {
  auto run = [](float max_duration, std::vector<SectionInfo>& sections) {
    auto backend = BackendImpl::Create(BackendConfig(), nullptr);
    backend->full_module_infos_ = {{"good", HandMade("good", 0)}, {"special", HandMade("good", 1)}};
    VideoInfoMap videos{{"good", Describe("good", "g", 0)}, {"special", Describe("special", "g", 1)}};
    videos["special"].input_kind = 5;
    if (max_duration > 0.f) backend->dedup_config_.max_duration = max_duration;
    std::string scene;
    float duration = 0.f;
    sections.clear();
    ASSERT_EQ(backend->HandleModuleSectionAndDedup(videos, {}, sections, scene, duration), 0);
  };
  const auto specials = [](const std::vector<SectionInfo>& sections) {
    return std::count_if(sections.begin(), sections.end(), [](const SectionInfo& s) { return s.video_stem == "special"; });
  };
  std::vector<SectionInfo> sections;
  run(0.f, sections);
  ASSERT_EQ(specials(sections), 1);
  const SectionInfo central = sections.back();
  EXPECT_EQ(central.video_stem, "special");
  EXPECT_LE(central.start, 450);
  EXPECT_GE(central.end, 449);
  const float length = GetTotalDuration({central});
  run(length, sections);
  ASSERT_EQ(specials(sections), 1);
  EXPECT_EQ(sections.back().start, central.start);
  run(std::nextafter(length, 0.f), sections);
  EXPECT_EQ(specials(sections), 0);
}

// After the de-duplication: each kept section's similarity to its edit
// neighbours, every waste section marked, and the short, unsample and
// highlight-waste sections of a video with kept footage set aside under
// that video's name and rate.
TEST(BackendEdit, TheDedupStageMarksNeighboursWasteAndExcludedSections) {
  Job job = MixedJob();
  // Features that grow over each video, so that no two neighbour pairs are
  // alike to the same degree.
  int video = 0;
  for (auto& entry : job.full) {
    ++video;
    auto& feats = entry.second.dedup_feat.dedup_feats;
    for (size_t i = 0; i < feats.size(); ++i)
      for (float& v : feats[i]) v *= 1.f + 0.03f * static_cast<float>(i) + 0.11f * static_cast<float>(video) * (v > 0.5f);
  }
  auto backend = BackendImpl::Create(BackendConfig(), nullptr);
  backend->full_module_infos_ = job.full;
  std::vector<SectionInfo> sections;
  std::string scene;
  float duration = 0.f;
  ASSERT_EQ(backend->HandleModuleSectionAndDedup(job.videos, {}, sections, scene, duration), 0);
  ASSERT_FALSE(sections.empty());
  const std::string name = sections.front().video_stem;
  std::vector<SectionInfo>& results = backend->section_result_map_[name].sections;
  for (const char* type : {"short", "unsample", "hl_waste_filter", "trim"}) {
    SectionInfo s(800, 810);
    s.type = type;
    s.fps = 0.f;
    results.push_back(s);
  }
  SectionInfo waste = backend->filter_section_infos_.front();
  waste.dedup_status.clear();
  backend->waste_section_infos_.push_back(waste);
  // Every two sections of one video count as close in time, so that the
  // position similarity of edit neighbours of one video is 1: the neighbour
  // similarity below must still leave it out.
  backend->dedup_config_.pos_gap_seconds = 1e6f;
  // Values of the first run that this one must overwrite.
  for (SectionInfo& s : backend->filter_section_infos_) s.simi_prev = s.simi_next = -7.f;
  ASSERT_EQ(backend->DedupSections(job.videos, 0.f, sections, duration), 0);

  for (const SectionInfo& s : backend->waste_section_infos_) EXPECT_EQ(s.dedup_status, "duplicated");
  std::set<std::string> set_aside;
  for (const SectionInfo& s : backend->waste_excluded_sections_) {
    if (s.start != 800) continue;
    EXPECT_EQ(s.video_stem, name) << s.type;
    EXPECT_EQ(s.fps, static_cast<float>(kFps)) << s.type;
    set_aside.insert(s.type);
  }
  EXPECT_EQ(set_aside, (std::set<std::string>{"short", "unsample", "hl_waste_filter"}));

  // Neighbours in edit order: none before the first or after the last, and
  // each pair seen alike from both sides.
  IndexList keep;
  for (size_t i = 0; i < backend->filter_section_infos_.size(); ++i)
    if (backend->filter_section_infos_[i].dedup_status == "normal") keep.push_back(static_cast<int32_t>(i));
  const IndexList order = Dedup::SortSectionInfos(backend->filter_section_infos_, keep);
  ASSERT_GE(order.size(), 3u);
  const auto& f = backend->filter_section_infos_;
  EXPECT_EQ(f[order.front()].simi_prev, 0.f);
  EXPECT_EQ(f[order.back()].simi_next, 0.f);
  int alike = 0;
  for (size_t k = 0; k + 1 < order.size(); ++k) {
    EXPECT_FLOAT_EQ(f[order[k]].simi_next, f[order[k + 1]].simi_prev) << k;
    alike += f[order[k]].simi_next > 0.f;
  }
  EXPECT_GT(alike, 0);
  // The neighbour similarity rests on the feature and same-video weights
  // alone (1 and 0 by default): it is the colour-feature similarity of the
  // two sections, whatever their labels, positions and scenes.
  std::vector<std::vector<std::vector<float>>> features;
  for (const SectionInfo& s : f) features.push_back(s.feature_list);
  SimiMatrix hsv;
  Dedup probe(backend->dedup_config_, backend->section_config_, nullptr);
  probe.GetSimiliarityMatrix(hsv, features, f);
  ASSERT_EQ(backend->dedup_config_.feature_simi_weight, 1.f);
  ASSERT_EQ(backend->dedup_config_.video_simi_weight, 0.f);
  ASSERT_GT(backend->dedup_config_.pos_simi_weight, 0.f);
  int same_video = 0;
  for (size_t k = 0; k + 1 < order.size(); ++k) same_video += f[order[k]].video_stem == f[order[k + 1]].video_stem;
  ASSERT_GT(same_video, 0);
  for (size_t k = 0; k + 1 < order.size(); ++k) {
    EXPECT_FLOAT_EQ(f[order[k]].simi_next, hsv[order[k + 1]][order[k]]) << k;
    EXPECT_FLOAT_EQ(f[order[k + 1]].simi_prev, hsv[order[k]][order[k + 1]]) << k;
  }

  // One section of the first video in name order, the best of all: it is
  // kept, and it is the first section once the stage sorts by name.
  {
    auto& list = backend->filter_section_infos_;
    std::string first_video = list.front().video_stem;
    for (const SectionInfo& s : list) first_video = std::min(first_video, s.video_stem);
    bool seen = false;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const SectionInfo& s) {
                                if (s.video_stem != first_video) return false;
                                if (seen) return true;
                                seen = true;
                                return false;
                              }),
               list.end());
    for (SectionInfo& s : list) {
      if (s.video_stem == first_video) s.score = 100.f;
    }
  }
  for (SectionInfo& s : backend->filter_section_infos_) s.simi_prev = s.simi_next = -7.f;
  ASSERT_EQ(backend->DedupSections(job.videos, 0.f, sections, duration), 0);
  ASSERT_EQ(f[0].dedup_status, "normal");
  keep.clear();
  for (size_t i = 0; i < f.size(); ++i)
    if (f[i].dedup_status == "normal") keep.push_back(static_cast<int32_t>(i));
  const IndexList again = Dedup::SortSectionInfos(f, keep);
  ASSERT_GE(again.size(), 2u);
  for (int32_t i : again) {
    EXPECT_NE(f[i].simi_prev, -7.f) << i;
    EXPECT_NE(f[i].simi_next, -7.f) << i;
  }
}

TEST(BackendEdit, TheStoryFitsTheRequestedDuration) {
  for (const float target : {12.f, 20.f}) {
    Job job = MixedJob();
    BackendConfig config;
    config.target_duration = target;
    auto backend = BackendImpl::Create(config, nullptr);
    std::vector<SectionInfo> sections;
    std::string scene;
    StrategyType strategy = kStory;
    ASSERT_EQ(backend->EditAndStratey(job.full, job.videos, sections, scene, strategy), 0) << target;
    ASSERT_FALSE(sections.empty());
    EXPECT_LE(GetTotalDuration(sections), target + 0.2f) << target;
    EXPECT_GE(GetTotalDuration(sections), target - 0.2f) << target;
    for (const SectionInfo& s : sections) {
      EXPECT_NE(s.video_stem, "dim");
      EXPECT_NE(s.video_stem, "shaky");
    }
    EXPECT_FLOAT_EQ(backend->dedup_config_.target_duration, target);
  }
}

TEST(BackendEdit, EditAndStrateyReturnsTheSectionStagesCode) {
  Job job = MixedJob();
  job.videos.erase("good_b");  // its results have no description
  auto backend = BackendImpl::Create(BackendConfig(), nullptr);
  std::vector<SectionInfo> sections;
  std::string scene;
  StrategyType strategy = kNoStrategy;
  EXPECT_EQ(backend->EditAndStratey(job.full, job.videos, sections, scene, strategy), 716);
  EXPECT_EQ(strategy, kNoStrategy);
  EXPECT_TRUE(sections.empty());
}

TEST(BackendEdit, FailuresThatWouldThrowReturnTheirCodes) {
  Job job = MixedJob();
  auto backend = BackendImpl::Create(BackendConfig(), nullptr);
  backend->full_module_infos_ = job.full;
  backend->filter_section_infos_ = {SectionInfo(0, 30)};
  backend->filter_section_infos_[0].video_stem = "good_a";
  backend->filter_section_infos_[0].fps = kFps;
  VideoInfoMap partial{{"good_a", job.videos["good_a"]}};
  std::vector<SectionInfo> sections;
  float duration = -1.f;
  EXPECT_EQ(backend->DedupSections(partial, 0.f, sections, duration), 716);
  EXPECT_EQ(backend->filter_section_infos_[0].start, 0);

  // A back end outside a shared pointer cannot hand itself to the flashback.
  BackendImpl local;
  local.full_module_infos_ = job.full;
  std::vector<SectionInfo> kept{SectionInfo(0, 60)};
  kept[0].video_stem = "good_a";
  kept[0].fps = kFps;
  StrategyType strategy = kFlashbackStory;
  MusicInfo music;
  std::vector<SectionInfo> out;
  std::vector<SectionInfo> alt;
  const int32_t code = local.RunStrategy(kept, {}, job.videos, {}, 10.f, strategy, music, out, alt);
  EXPECT_EQ(code, 708);
  StrategyType unknown = static_cast<StrategyType>(3);
  EXPECT_EQ(local.RunStrategy(kept, {}, job.videos, {}, 10.f, unknown, music, out, alt), 392);
}

// A module that records what the back end asks of it.
class RecordingModule : public ModuleBase {
 public:
  explicit RecordingModule(std::vector<std::string>& log, float mark) : log_(log), mark_(mark) {}
  void SetIsPano(bool pano) override { log_.push_back(pano ? "pano" : "flat"); }
  int GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) override {
    log_.push_back("full:" + info.video_info.video_name);
    full.total.pps_score.push_back(mark_);
    return 3;  // not checked
  }

 private:
  std::vector<std::string>& log_;
  float mark_;
};

TEST(BackendFullInfo, EveryModuleFillsEachSampledVideoInOrder) {
  std::vector<std::string> log;
  auto backend = BackendImpl::Create(BackendConfig(), nullptr);
  // Made with the registry's back-end modules, in their series order.
  std::vector<std::shared_ptr<ModuleBase>> registered;
  RegisterBackend(registered);
  ASSERT_EQ(backend->modules_.size(), registered.size());
  for (size_t i = 0; i < registered.size(); ++i) {
    const ModuleBase& made = *backend->modules_[i];
    const ModuleBase& want = *registered[i];
    EXPECT_EQ(std::type_index(typeid(made)), std::type_index(typeid(want))) << i;
  }
  backend->modules_ = {std::make_shared<RecordingModule>(log, 1.f), std::make_shared<RecordingModule>(log, 2.f)};
  SampledModuleInfoMap sampled;
  sampled["p"].video_info.video_name = "p";
  sampled["p"].video_info.src_type = kSrcPano;
  FullModuleInfoMap full;
  full["p"].total.pps_score = {9.f, 9.f, 9.f};  // replaced
  full["other"].total.pps_score = {7.f};        // kept
  ASSERT_EQ(backend->GetFullInfo(full, sampled), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"pano", "full:p", "pano", "full:p"}));
  EXPECT_EQ(full.at("p").total.pps_score, (std::vector<float>{1.f, 2.f}));
  EXPECT_EQ(full.at("other").total.pps_score, (std::vector<float>{7.f}));

  log.clear();
  sampled["p"].video_info.src_type = kSrcFlat;
  ASSERT_EQ(backend->GetFullInfo(full, sampled), 0);
  EXPECT_EQ(log.front(), "flat");
  const FullModuleInfoMap before = full;
  ASSERT_EQ(backend->GetFullInfo(full, {}), 0);
  EXPECT_EQ(full.size(), before.size());
}

// The shake series of a panoramic video follows the scene group the section
// stage decides from its scene series: a sideways drift of 0.6 is shaky for
// a video whose group cannot be decided ("vlog", bound 0.55) and steady for
// a skiing video (bound 0.8).
TEST(BackendFullInfo, TheShakeSeriesFollowsTheVideosSceneGroup) {
  const VideoSceneRunner runner;
  const auto skiing = std::find(runner.scene_classes.begin(), runner.scene_classes.end(), "skiing");
  ASSERT_NE(skiing, runner.scene_classes.end());
  const uint32_t drift = 9830u << 16;  // direction 0.6, no turn
  for (const bool ski : {false, true}) {
    auto backend = BackendImpl::Create(BackendConfig(), nullptr);
    SampledModuleInfoMap sampled;
    SampledModuleInfo& v = sampled["v"];
    v.video_info.video_name = "v";
    v.video_info.frame_count = 10;
    v.video_info.src_type = kSrcPano;
    for (int k = 0; k < 10; ++k) {
      v.shake.frame_ids.push_back(k);
      v.shake.scores.push_back(cvflow::ShakeWordToScore(drift));
      std::vector<float> scores(runner.scene_classes.size(), 0.f);
      if (ski) scores[static_cast<size_t>(skiing - runner.scene_classes.begin())] = 0.99f;
      v.video_scene.frame_ids.push_back(k);
      v.video_scene.scores.push_back(scores);
    }
    FullModuleInfoMap full;
    ASSERT_EQ(backend->GetFullInfo(full, sampled), 0);
    EXPECT_EQ(full.at("v").shake.ori_score, std::vector<float>(10, ski ? 10.f : 0.f)) << ski;
  }
}

TEST(BackendEdit, AShortEditRunsAgainAndPutsItsSettingsBack) {
  Job job;
  job.full["short"] = HandMade("good", 0);
  job.videos["short"] = Describe("short", "g", 0);
  // 8 s of footage: less than the shortest edit on the first run.
  job.full["short"].total.pps_score.resize(240);
  job.full["short"].hl.pps_score.resize(240);
  job.videos["short"].frame_count = 240;
  std::vector<int32_t> values;
  auto manager = std::make_shared<ProgressManager>([&values](int32_t p) { values.push_back(p); });
  auto backend = BackendImpl::Create(BackendConfig(), manager);
  const DedupConfig dedup = backend->dedup_config_;
  std::vector<SectionInfo> sections;
  std::string scene;
  float duration = 0.f;
  ASSERT_EQ(backend->Edit(job.full, job.videos, sections, scene, duration), 0);
  EXPECT_FALSE(sections.empty());
  EXPECT_TRUE(backend->section_config_.use_unsample_pass);
  EXPECT_TRUE(backend->dedup_config_.single_dedup_pass);
  EXPECT_FLOAT_EQ(backend->dedup_config_.min_duration, dedup.min_duration);
  EXPECT_FLOAT_EQ(backend->dedup_config_.max_duration, dedup.max_duration);
  EXPECT_TRUE(manager->CallbackSwitch().load());
  // The second run reports nothing: each point of the first run once.
  std::set<int32_t> distinct(values.begin(), values.end());
  EXPECT_EQ(distinct.size(), values.size());
  // A flat video among them: the zolt score stays off.
  EXPECT_FALSE(backend->section_config_.use_zolt_score);
}

// The first run may keep at most 6 s, under the 15 s shortest edit: the
// second run, held to exactly the shortest edit, is what the caller gets.
TEST(BackendEdit, TheSecondRunOfAShortEditAimsAtTheShortestEdit) {
  Job job = MixedJob();
  BackendConfig config;
  config.min_duration = 3.f;
  config.max_duration = 6.f;
  std::vector<int32_t> values;
  auto manager = std::make_shared<ProgressManager>([&values](int32_t p) { values.push_back(p); });
  auto backend = BackendImpl::Create(config, manager);
  const SectionConfig section_before = backend->section_config_;
  const DedupConfig dedup_before = backend->dedup_config_;
  ASSERT_FLOAT_EQ(dedup_before.min_output_duration, 15.f);
  std::vector<SectionInfo> sections;
  std::string scene;
  float duration = 0.f;
  ASSERT_EQ(backend->Edit(job.full, job.videos, sections, scene, duration), 0);
  const float total = GetTotalDuration(sections);
  EXPECT_GT(total, 12.f);
  EXPECT_LE(total, 15.5f);
  EXPECT_NEAR(duration, total, 0.5f);
  // Both configurations as they were, and the callback on again.
  EXPECT_EQ(backend->section_config_.use_unsample_pass, section_before.use_unsample_pass);
  EXPECT_EQ(backend->dedup_config_.single_dedup_pass, dedup_before.single_dedup_pass);
  EXPECT_FLOAT_EQ(backend->dedup_config_.min_duration, 3.f);
  EXPECT_FLOAT_EQ(backend->dedup_config_.max_duration, 6.f);
  EXPECT_FLOAT_EQ(backend->dedup_config_.min_output_duration, 15.f);
  EXPECT_TRUE(manager->CallbackSwitch().load());
  std::set<int32_t> distinct(values.begin(), values.end());
  EXPECT_EQ(distinct.size(), values.size());
}

// 10 s of good footage, 30 s of better footage that the front end never
// sampled and 30 s behind a covered lens.
Job TenGoodSecondsAndTwoBadVideos() {
  Job job;
  job.full["good"] = HandMade("good", 0);
  job.videos["good"] = Describe("good", "g", 0);
  job.full["good"].total.pps_score.resize(300);
  job.full["good"].hl.pps_score.resize(300);
  job.videos["good"].frame_count = 300;
  job.full["unsampled"] = HandMade("good", 1);
  job.full["unsampled"].unsampled.pps_score.assign(testing_fakes::kFrames, 0.f);
  // Better footage than the good video's, once it is let in.
  job.full["unsampled"].total.pps_score.assign(testing_fakes::kFrames, 9.f);
  job.videos["unsampled"] = Describe("unsampled", "g", 1);
  job.full["dim"] = HandMade("dim", 2);
  // The best scores of all, were the covered frames let in.
  job.full["dim"].total.pps_score.assign(testing_fakes::kFrames, 9.5f);
  job.videos["dim"] = Describe("dim", "g", 2);
  return job;
}

bool UsesVideo(const std::vector<SectionInfo>& sections, const std::string& video) {
  return std::any_of(sections.begin(), sections.end(), [&](const SectionInfo& s) { return s.video_stem == video; });
}

// The first run drops the unsampled and the covered video and keeps under
// the 15 s shortest edit; the second run goes without the unsampled-footage
// pass, so the unsampled video fills the edit, while the covered lens is
// cut as before. The second run aims at exactly the shortest edit: 40 s on
// offer are held to 15 s.
TEST(BackendEdit, TheSecondRunOfAShortEditKeepsWhatTheUnsampledPassDropped) {
  Job job = TenGoodSecondsAndTwoBadVideos();
  auto backend = BackendImpl::Create(BackendConfig(), nullptr);
  std::vector<SectionInfo> sections;
  std::string scene;
  float duration = 0.f;
  ASSERT_EQ(backend->Edit(job.full, job.videos, sections, scene, duration), 0);
  EXPECT_TRUE(UsesVideo(sections, "unsampled"));
  EXPECT_FALSE(UsesVideo(sections, "dim"));
  const float total = GetTotalDuration(sections);
  EXPECT_GT(total, 10.5f);
  EXPECT_LE(total, 15.f + 1e-3f);
  EXPECT_TRUE(backend->section_config_.use_unsample_pass);
  EXPECT_FLOAT_EQ(backend->dedup_config_.max_duration, 150.f);
}

// The second run is for an edit shorter than the shortest edit: a first run
// exactly as long as it is kept, one a hair shorter is not. The first run's
// length is measured on a back end that never runs twice, and the shortest
// edit set to it.
TEST(BackendEdit, AFirstRunExactlyAsLongAsTheShortestEditIsKept) {
  Job job = TenGoodSecondsAndTwoBadVideos();
  std::vector<SectionInfo> first;
  {
    auto backend = BackendImpl::Create(BackendConfig(), nullptr);
    backend->dedup_config_.min_output_duration = 0.f;
    std::string scene;
    float duration = 0.f;
    ASSERT_EQ(backend->Edit(job.full, job.videos, first, scene, duration), 0);
  }
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(UsesVideo(first, "unsampled")) << "the first run drops the unsampled video";
  const float length = GetTotalDuration(first);
  struct Case {
    const char* what;
    float shortest;
    bool second_run;
  };
  const Case cases[] = {
      {"exactly the first run's length", length, false},
      {"just above it", std::nextafter(length, 1e9f), true},
  };
  for (const Case& c : cases) {
    auto backend = BackendImpl::Create(BackendConfig(), nullptr);
    backend->dedup_config_.min_output_duration = c.shortest;
    std::vector<SectionInfo> sections;
    std::string scene;
    float duration = 0.f;
    ASSERT_EQ(backend->Edit(job.full, job.videos, sections, scene, duration), 0) << c.what;
    EXPECT_EQ(UsesVideo(sections, "unsampled"), c.second_run) << c.what;
    if (!c.second_run) {
      ASSERT_EQ(sections.size(), first.size()) << c.what;
      for (size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i].video_stem, first[i].video_stem) << c.what << " " << i;
        EXPECT_EQ(sections[i].start, first[i].start) << c.what << " " << i;
        EXPECT_EQ(sections[i].end, first[i].end) << c.what << " " << i;
      }
    }
  }
}

TEST(BackendEdit, OnlyPanoramicInputsSwitchTheZoltScoreOn) {
  Job job = MixedJob();
  for (auto& v : job.videos) v.second.src_type = kSrcPano;
  auto backend = BackendImpl::Create(BackendConfig(), nullptr);
  std::vector<SectionInfo> sections;
  std::string scene;
  float duration = 0.f;
  ASSERT_EQ(backend->Edit(job.full, job.videos, sections, scene, duration), 0);
  EXPECT_TRUE(backend->section_config_.use_zolt_score);
}

// Records the reported progress; at `cancel_at` it starts a canceller and
// returns only once the request is posted, so the job meets it at its very
// next point.
struct CancelProbe {
  std::mutex mutex;
  std::vector<int32_t> values;
  int32_t cancel_at = -1;
  std::shared_ptr<BackendImpl> backend;
  std::shared_ptr<ProgressManager> manager;
  std::thread canceller;
  std::atomic<int32_t> cancel_result{-1};

  void OnProgress(int32_t p) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      values.push_back(p);
    }
    if (p != cancel_at || canceller.joinable()) return;
    canceller = std::thread([this] { cancel_result = backend->Cancel(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (manager->CancelState() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
};

std::vector<int32_t> RunProbe(CancelProbe& probe, int32_t cancel_at, int32_t& code,
                              std::vector<SectionInfo>& sections, std::string& scene) {
  Job job = MixedJob();
  probe.cancel_at = cancel_at;
  probe.manager = std::make_shared<ProgressManager>([&probe](int32_t p) { probe.OnProgress(p); });
  probe.backend = BackendImpl::Create(BackendConfig(), probe.manager);
  float duration = 0.f;
  code = probe.backend->Edit(job.full, job.videos, sections, scene, duration);
  if (probe.canceller.joinable()) probe.canceller.join();
  return probe.values;
}

TEST(BackendCancel, ACancelAtEachProgressPointStopsTheEditAtTheNextOne) {
  CancelProbe plain;
  int32_t code = -1;
  std::vector<SectionInfo> sections;
  std::string scene;
  const std::vector<int32_t> points = RunProbe(plain, -1, code, sections, scene);
  ASSERT_EQ(code, 0);
  ASSERT_FALSE(sections.empty());
  ASSERT_GE(points.size(), 5u);
  EXPECT_EQ(points.front(), 5);
  EXPECT_EQ(points.back(), 90);
  for (int32_t p : {10, 20, 40, 50}) EXPECT_NE(std::find(points.begin(), points.end(), p), points.end()) << p;

  for (size_t k = 0; k < points.size(); ++k) {
    CancelProbe probe;
    std::vector<SectionInfo> out{SectionInfo(3, 4)};
    std::string out_scene = "stale";
    const std::vector<int32_t> seen = RunProbe(probe, points[k], code, out, out_scene);
    EXPECT_EQ(probe.cancel_result.load(), 0) << points[k];
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]) << points[k];
    if (k + 1 == points.size()) {
      // Past the last point: the edit completes and the cancel still returns.
      EXPECT_EQ(code, 0);
      EXPECT_FALSE(out.empty());
      continue;
    }
    EXPECT_EQ(code, kEditCancelled) << points[k];
    ASSERT_EQ(seen.size(), k + 2) << points[k];
    EXPECT_EQ(seen.back(), points[k + 1]) << points[k];
    EXPECT_TRUE(out.empty()) << points[k];
    EXPECT_TRUE(out_scene.empty()) << points[k];
    EXPECT_TRUE(probe.backend->filter_section_infos_.empty()) << points[k];
    EXPECT_TRUE(probe.backend->section_result_map_.empty()) << points[k];
    EXPECT_TRUE(probe.backend->section_results_.empty()) << points[k];
    EXPECT_TRUE(probe.backend->waste_excluded_sections_.empty()) << points[k];
    EXPECT_TRUE(probe.manager->CallbackSwitch().load()) << points[k];
  }
}

TEST(BackendCancel, ACancelledEditLeavesNoResultOfAnEarlierRun) {
  Job job = MixedJob();
  auto manager = std::make_shared<ProgressManager>();
  auto backend = BackendImpl::Create(BackendConfig(), manager);
  std::vector<SectionInfo> sections;
  std::string scene;
  float duration = 0.f;
  ASSERT_EQ(backend->Edit(job.full, job.videos, sections, scene, duration), 0);
  ASSERT_FALSE(backend->filter_section_infos_.empty());
  // No job runs: the cancel returns at once and stops the next edit at its start.
  EXPECT_EQ(backend->Cancel(), 0);
  EXPECT_EQ(backend->Edit(job.full, job.videos, sections, scene, duration), kEditCancelled);
  EXPECT_TRUE(sections.empty());
  EXPECT_TRUE(scene.empty());
  EXPECT_EQ(duration, 0.f);
  EXPECT_TRUE(backend->filter_section_infos_.empty());
  EXPECT_TRUE(backend->section_results_.empty());
  EXPECT_EQ(manager->Progress(), 5);
}

TEST(BackendCancel, WithoutAProgressManagerCancelOnlyReturns) {
  auto backend = BackendImpl::Create(BackendConfig(), nullptr);
  EXPECT_EQ(backend->Cancel(), 0);
}

TEST(ProgressManager, AcknowledgedCancelKeepsItsProgressAndAnswersTrueFromThenOn) {
  std::vector<int32_t> calls;
  ProgressManager manager([&calls](int32_t p) { calls.push_back(p); });
  EXPECT_FALSE(manager.CheckCancelAndSetProgress(10));
  manager.Cancel();
  EXPECT_TRUE(manager.CheckCancelAndSetProgress(20));
  EXPECT_TRUE(manager.CheckCancelAndSetProgress(40));
  EXPECT_EQ(calls, (std::vector<int32_t>{10, 20, 20}));
  EXPECT_EQ(manager.Progress(), 20);
  EXPECT_EQ(manager.CancelState(), 2);

  // Switched off: stored, not reported, cancel still acknowledged.
  ProgressManager quiet([&calls](int32_t p) { calls.push_back(p); });
  quiet.CallbackSwitch().exchange(false);
  quiet.Cancel();
  EXPECT_TRUE(quiet.CheckCancelAndSetProgress(50));
  EXPECT_EQ(quiet.Progress(), 50);
  EXPECT_EQ(calls.size(), 3u);

  ProgressManager empty;
  EXPECT_FALSE(empty.CheckCancelAndSetProgress(70));
  EXPECT_EQ(empty.Progress(), 70);
}

TEST(ProgressManager, CancelWaitsForTheRunningJobsNextPoint) {
  ProgressManager manager;
  manager.BeginJob();
  std::atomic<bool> returned{false};
  std::atomic<bool> acknowledged{false};
  std::atomic<bool> before_acknowledgement{false};
  std::thread canceller([&] {
    manager.CancelAndWait();
    before_acknowledgement = !acknowledged.load();
    returned = true;
  });
  while (manager.CancelState() == 0) std::this_thread::yield();
  EXPECT_FALSE(returned.load());
  acknowledged = true;
  EXPECT_TRUE(manager.CheckCancelAndSetProgress(80));
  canceller.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(before_acknowledgement.load()) << "the wait ended before the job's point acknowledged it";
  // A cancel after the last point is released when the job ends.
  std::thread late([&] { manager.CancelAndWait(); });
  while (manager.CancelState() != 1) std::this_thread::yield();
  manager.EndJob();
  late.join();
  // With no job running there is nothing to wait for.
  ProgressManager idle;
  idle.CancelAndWait();
  EXPECT_EQ(idle.CancelState(), 1);
}

TEST(CentralCut, TheSectionNearestTheMiddleOfEachSpecialVideo) {
  VideoInfoMap videos;
  videos["s"] = Describe("s", "g", 0);
  videos["s"].frame_count = 101;
  videos["s"].input_kind = 1;
  videos["t"] = Describe("t", "g", 1);
  videos["t"].frame_count = 100;
  videos["t"].input_kind = 2;
  videos["o"] = Describe("o", "g", 2);  // ordinary: never visited
  auto make = [](const std::string& stem, int a, int b) {
    SectionInfo s(a, b);
    s.video_stem = stem;
    return s;
  };
  // s: centres 20 and 55 against 50; t: centres 40 and 60 tie against 50.
  const std::vector<SectionInfo> special{make("s", 0, 40), make("t", 30, 50), make("s", 50, 60),
                                         make("t", 50, 70), make("o", 45, 55)};
  std::vector<int32_t> picked = ExtractCentralCutIndex(special, videos);
  std::sort(picked.begin(), picked.end());
  EXPECT_EQ(picked, (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(ExtractCentralCutIndex({}, videos).empty());

  std::vector<SectionInfo> sp;
  std::vector<SectionInfo> ord;
  SectionInfo a = make("o", 0, 1);
  a.input_kind = 3;
  SectionInfo b = make("s", 0, 1);
  b.input_kind = 1;
  ASSERT_EQ(SplitSpecialSectionFromList({a, b, a}, sp, ord), 0);
  EXPECT_EQ(ord.size(), 2u);
  ASSERT_EQ(sp.size(), 1u);
  EXPECT_EQ(sp[0].video_stem, "s");
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
