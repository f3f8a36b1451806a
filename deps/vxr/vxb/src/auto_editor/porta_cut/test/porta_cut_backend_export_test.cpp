// The scene back end of the mixed-footage editor as a program linked with
// libcamfx alone runs it: the analysis of a plane video, a panoramic video
// of two track sections and a special clip goes through the library's back
// end, and the sections come back on their source videos; a cancel from a
// second thread stops the job; the progress comes in order. Last, a whole
// job: frames fed through the editor's own front end on a model set of
// generated graphs, the scene back end, and the music back end over the
// sections it selects.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/dynamic_ae/backend/progress_manager.h"
#include "porta_cut.h"
#include "porta_cut_feed_support.h"

namespace vxb {
namespace porta_cut {

// The editor's state as the feeding operations leave it, set directly so
// that the back end can be driven on analysis results of known shape.
class PortaCutTestAccess {
 public:
  static std::unordered_map<std::string, VideoInputInfo>& Inputs(PortaCut& c) { return c.input_infos_; }
  static std::unordered_map<std::string, VideoInternalInfo>& Internals(PortaCut& c) { return c.internal_infos_; }
  static PortaCut::SampledInfoMap& CameraResults(PortaCut& c) { return c.camera_plane_results_; }
  static PortaCut::SampledInfoMap& CachedPlaneResults(PortaCut& c) { return c.cached_plane_results_; }
  static std::unordered_map<std::string, vxa::dynamic_ae::PanoFrontResult>& PanoResults(PortaCut& c) {
    return c.pano_results_;
  }
  static std::unordered_map<std::string, vxa::dynamic_ae::SpecialFrontResult>& SpecialResults(PortaCut& c) {
    return c.special_results_;
  }
  static std::unordered_map<std::string, PortaCut::BaseFullInfo>& FullInfos(PortaCut& c) { return c.full_info_map_; }
  static int CancelState(PortaCut& c) { return c.progress_manager_ ? c.progress_manager_->CancelState() : -1; }
};

namespace {

using Access = PortaCutTestAccess;
using vxa::dynamic_ae::SampledModuleInfo;
using vxa::dynamic_ae::SectionInfo;

constexpr float kFps = 30.f;

// Sampled analysis of `frames` frames, one sample every 6 frames: a
// highlight that rises and falls in waves and scene features that change
// every 150 frames, so that the back end finds distinct sections.
SampledModuleInfo Sampled(int frames, int look) {
  SampledModuleInfo s;
  s.video_info.fps = kFps;
  s.video_info.frame_count = frames;
  for (int f = 0; f < frames; f += 6) {
    const float wave = 5.f + 4.f * std::sin(static_cast<float>(f + 37 * look) / 40.f);
    for (auto* item : {&s.highlight, &s.doing, &s.emotion, &s.relic}) {
      item->frame_ids.push_back(f);
      item->scores.push_back(wave);
    }
    s.occlusion.frame_ids.push_back(f);
    s.occlusion.scores.push_back(9.f);  // a clear lens: higher is better
    std::vector<float> feature(12, 0.05f);
    feature[static_cast<size_t>((look * 4 + f / 150) % 12)] = 1.f;
    s.dedup_feat.frame_ids.push_back(f);
    s.dedup_feat.dedup_feats.push_back(feature);
    s.sscd.frame_ids.push_back(f);
    s.sscd.dedup_feats.push_back(feature);
    s.video_scene.frame_ids.push_back(f);
    s.video_scene.scores.push_back(std::vector<float>(40, 0.01f));
  }
  return s;
}

VideoInputInfo Input(const std::string& name, int frames, int src_type) {
  VideoInputInfo in;
  in.video_name = name;
  in.fps = kFps;
  in.frame_count = frames;
  in.video_src_type = src_type;
  return in;
}

VideoInternalInfo Internal(const std::string& name, int handle_mode, int index, float duration, int type) {
  VideoInternalInfo in;
  in.video_name = name;
  in.handle_mode = handle_mode;
  in.index = index;
  in.duration = duration;
  in.video_type = type;
  return in;
}

struct Track {
  int id;
  int section_id;
  int start;
  int end;
};

// A job of three sources: a plane video the camera analysed, a panoramic
// video with two track sections and a special clip whose window is frames
// 300 to 390.
void SetUpJob(PortaCut& cut, const std::vector<Track>& tracks) {
  Access::Inputs(cut)["a.mp4"] = Input("a.mp4", 600, 0);
  Access::Internals(cut)["a.mp4"] = Internal("a.mp4", 3, 0, 20.f, 1);
  Access::CameraResults(cut)["a.mp4"] = Sampled(600, 0);

  Access::Inputs(cut)["p.mp4"] = Input("p.mp4", 1200, 1);
  Access::Internals(cut)["p.mp4"] = Internal("p.mp4", 3, 1, 40.f, 2);
  vxa::dynamic_ae::PanoFrontResult pano;
  for (const Track& t : tracks) {
    vxa::dynamic_ae::PanoFrontResult::TrackFrontInfo info;
    info.section_info.section_id = t.section_id;
    info.section_info.start_frame = t.start;
    info.section_info.end_frame = t.end;
    info.sampled_info = Sampled(t.end - t.start, 2 + t.id);
    pano.pano_front_result[t.id] = info;
  }
  Access::PanoResults(cut)["p.mp4"] = pano;

  Access::Inputs(cut)["s.mp4"] = Input("s.mp4", 600, 0);
  Access::Internals(cut)["s.mp4"] = Internal("s.mp4", 2, 2, 20.f, 3);
  vxa::dynamic_ae::SpecialFrontResult special;
  special.section_first = 300;
  special.section_second = 390;
  special.sampled_info = Sampled(90, 5);
  Access::SpecialResults(cut)["s.mp4"] = special;
}

const std::vector<Track> kTracks = {{1, 4, 600, 900}, {3, 7, 120, 480}};

// The back end's edit of the job, with its sections mapped back onto the
// source videos: panoramic sections lie in their track section and carry
// its id, special sections in the clip's window, and every time is the
// frame over the source's rate.
TEST(PortaCutScene, SectionsComeBackOnTheirSourceVideos) {
  PortaCut cut{PortaCutConfig()};
  SetUpJob(cut, kTracks);
  BackEndSceneResult result;
  std::vector<int> progress;
  ASSERT_EQ(cut.RunBackendScene([&progress](int p) { progress.push_back(p); }, result), 0);

  const auto& bases = Access::FullInfos(cut);
  std::set<std::string> keys;
  for (const auto& entry : bases) keys.insert(entry.first);
  EXPECT_EQ(keys, (std::set<std::string>{"a.mp4", "p.mp4-T_1-ST-600-ED-900", "p.mp4-T_3-ST-120-ED-480", "s.mp4"}));
  const auto& track = bases.at("p.mp4-T_1-ST-600-ED-900").video_info;
  EXPECT_EQ(track.frame_count, 300);
  EXPECT_EQ(track.section_offset, 600);
  EXPECT_EQ(track.pano_section.section_id, 4);
  EXPECT_EQ(bases.at("p.mp4-T_1-ST-600-ED-900").sampled_areas,
            (std::vector<std::pair<int32_t, int32_t>>{{0, 300}}));
  EXPECT_EQ(bases.at("s.mp4").video_info.section_offset, 300);
  EXPECT_EQ(bases.at("s.mp4").video_info.frame_count, 90);
  // The stored special result now describes the clip, not the whole video.
  EXPECT_EQ(Access::SpecialResults(cut).at("s.mp4").sampled_info.video_info.frame_count, 90);

  ASSERT_FALSE(result.section_infos.empty());
  EXPECT_EQ(result.video_scene, "vlog");
  EXPECT_GT(result.total_duration, 0.f);
  std::set<std::string> sources;
  for (const SectionInfo& s : result.section_infos) {
    SCOPED_TRACE(s.video_stem + " " + std::to_string(s.start) + "-" + std::to_string(s.end));
    sources.insert(s.video_stem);
    EXPECT_EQ(s.frame_offset, 0);
    EXPECT_FLOAT_EQ(s.fps, kFps);
    EXPECT_DOUBLE_EQ(s.start_time, static_cast<double>(static_cast<float>(s.start) / kFps));
    EXPECT_DOUBLE_EQ(s.end_time, static_cast<double>(static_cast<float>(s.end) / kFps));
    EXPECT_TRUE(s.feature_list.empty());
    EXPECT_TRUE(s.sscd_feature_list.empty());
    EXPECT_LE(s.start, s.end);
    if (s.video_stem == "p.mp4") {
      const bool in_first = s.start >= 600 && s.end <= 900 && s.pano_section_id == 4;
      const bool in_second = s.start >= 120 && s.end <= 480 && s.pano_section_id == 7;
      EXPECT_TRUE(in_first || in_second) << s.pano_section_id;
    } else if (s.video_stem == "s.mp4") {
      EXPECT_GE(s.start, 300);
      EXPECT_LE(s.end, 390);
      EXPECT_EQ(s.pano_section_id, 0);
    } else {
      EXPECT_EQ(s.video_stem, "a.mp4");
      EXPECT_LE(s.end, 600);
      EXPECT_EQ(s.pano_section_id, 0);
    }
  }
  EXPECT_TRUE(sources.count("p.mp4")) << "no panoramic section was selected";

  // Progress: 5 from the editor, 5 again at the start of the edit, then the
  // back end's values in order, never 100.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress[0], 5);
  EXPECT_EQ(progress[1], 5);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
  EXPECT_LE(progress.back(), 90);
}

// A video with both a camera result and a special result is edited whole,
// from its camera result.
TEST(PortaCutScene, ACameraResultOutranksASpecialResult) {
  PortaCut cut{PortaCutConfig()};
  SetUpJob(cut, kTracks);
  Access::CameraResults(cut)["s.mp4"] = Sampled(600, 6);
  BackEndSceneResult result;
  ASSERT_EQ(cut.RunBackendScene(nullptr, result), 0);
  const PortaCut::BaseFullInfo& base = Access::FullInfos(cut).at("s.mp4");
  EXPECT_EQ(base.video_info.section_offset, 0);
  EXPECT_EQ(base.video_info.frame_count, 600);
  EXPECT_EQ(base.sampled_areas, (std::vector<std::pair<int32_t, int32_t>>{{0, 600}}));
}

// A video that a result map names but the caller never described ends the
// job before the edit, and the caller's record stays as it was.
TEST(PortaCutScene, AResultOfAnUnknownVideoIsRefused) {
  struct Case {
    const char* what;
    bool drop_input;
    const char* video;
  };
  for (const Case& c : {Case{"camera result without input", true, "a.mp4"},
                        Case{"panoramic result without input", true, "p.mp4"},
                        Case{"special result without internal record", false, "s.mp4"}}) {
    SCOPED_TRACE(c.what);
    PortaCut cut{PortaCutConfig()};
    SetUpJob(cut, kTracks);
    if (c.drop_input) {
      Access::Inputs(cut).erase(c.video);
    } else {
      Access::Internals(cut).erase(c.video);
    }
    BackEndSceneResult result;
    result.video_scene = "before";
    result.section_infos.resize(2);
    std::vector<int> progress;
    EXPECT_EQ(cut.RunBackendScene([&progress](int p) { progress.push_back(p); }, result), 716);
    EXPECT_EQ(result.video_scene, "before");
    EXPECT_EQ(result.section_infos.size(), 2u);
    EXPECT_TRUE(progress.empty());
  }
}

// An edit with nothing to choose from: the caller's record does not keep the
// sections of an earlier job.
TEST(PortaCutScene, AnEmptySelectionLeavesNoEarlierSections) {
  PortaCut cut{PortaCutConfig()};
  Access::Inputs(cut)["tiny.mp4"] = Input("tiny.mp4", 6, 0);
  Access::Internals(cut)["tiny.mp4"] = Internal("tiny.mp4", 3, 0, 0.2f, 1);
  Access::CameraResults(cut)["tiny.mp4"] = Sampled(6, 0);
  BackEndSceneResult result;
  result.section_infos.resize(3);
  result.total_duration = 12.f;
  ASSERT_EQ(cut.RunBackendScene(nullptr, result), 0);
  EXPECT_TRUE(result.section_infos.empty());
  EXPECT_EQ(result.total_duration, 0.f);
  EXPECT_NE(result.video_scene, "vlog");
}

// A cancel from a second thread once the back end's edit has begun: the
// cancel returns once the job has seen it at its next progress point, the
// job returns the cancel code with nothing selected (not the sections the
// caller's record held), and the next job runs as if none had come.
TEST(PortaCutScene, ACancelFromAnotherThreadStopsTheJob) {
  PortaCut cut{PortaCutConfig()};
  EXPECT_EQ(cut.BackendCancle(), 702);
  EXPECT_EQ(cut.FrontEndCancle(), 0);
  SetUpJob(cut, kTracks);

  std::mutex m;
  std::condition_variable cv;
  bool reached = false;
  std::vector<int> progress;
  int cancel_code = -1;
  std::thread canceller;
  auto callback = [&](int p) {
    progress.push_back(p);
    // The second 5 is the start of the edit.
    if (progress.size() != 2) return;
    {
      std::lock_guard<std::mutex> lock(m);
      reached = true;
    }
    cv.notify_all();
    // Hold the job here until the cancel is posted, so that it is seen at
    // the very next progress point.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Access::CancelState(cut) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  };
  canceller = std::thread([&] {
    pthread_setname_np(pthread_self(), "scene-cancel");
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return reached; });
    lock.unlock();
    cancel_code = cut.BackendCancle();
  });
  BackEndSceneResult result;
  result.video_scene = "stale";
  result.section_infos.resize(4);
  result.total_duration = 9.f;
  const int code = cut.RunBackendScene(callback, result);
  canceller.join();
  EXPECT_EQ(code, 706);
  EXPECT_EQ(cancel_code, 0);
  EXPECT_TRUE(result.section_infos.empty());
  EXPECT_TRUE(result.video_scene.empty());
  EXPECT_EQ(result.total_duration, 0.f);
  // The point after the edit's start acknowledged the cancel and was the
  // last one called.
  EXPECT_EQ(progress, (std::vector<int>{5, 5, 10}));

  std::vector<int> second;
  ASSERT_EQ(cut.RunBackendScene([&second](int p) { second.push_back(p); }, result), 0);
  EXPECT_FALSE(result.section_infos.empty());
  ASSERT_GE(second.size(), 3u);
  EXPECT_EQ(second.front(), 5);
}

// A cancel after the job has ended returns at once, and does not stop the
// next job, which has a progress state of its own.
TEST(PortaCutScene, ACancelAfterTheJobDoesNotWait) {
  PortaCut cut{PortaCutConfig()};
  SetUpJob(cut, kTracks);
  BackEndSceneResult result;
  ASSERT_EQ(cut.RunBackendScene(nullptr, result), 0);
  EXPECT_EQ(cut.BackendCancle(), 0);
  BackEndSceneResult next;
  EXPECT_EQ(cut.RunBackendScene(nullptr, next), 0);
  EXPECT_EQ(next.section_infos.size(), result.section_infos.size());
}

// The sections of an edit mapped back onto their sources, one rule at a time.
TEST(PortaCutFinal, SectionsAreMappedOntoTheirSources) {
  PortaCut cut{PortaCutConfig()};
  auto& bases = Access::FullInfos(cut);
  // The shooting mode comes from the back-end video's description; the
  // input says another one, which must not be read.
  auto base = [&](const std::string& key, const std::string& source, float fps, int offset, int section_id,
                  int src_type, int shooting_mode = 0) {
    PortaCut::BaseFullInfo b;
    b.video_info.extra_ints[0] = shooting_mode;
    b.video_info.fps = fps;
    b.video_info.video_name = key;
    b.video_info.group_key = source;
    b.video_info.section_offset = offset;
    b.video_info.pano_section.section_id = section_id;
    b.video_info.src_type = src_type;
    bases[key] = b;
  };
  auto source = [&](const std::string& name, int shooting_mode, float duration) {
    VideoInputInfo in = Input(name, 900, 0);
    in.shooting_mode = static_cast<vxa::dynamic_ae::SHOOTING_MODE>(shooting_mode);
    Access::Inputs(cut)[name] = in;
    Access::Internals(cut)[name] = Internal(name, 3, 0, duration, 1);
  };
  base("v.mp4-T_2-ST-600-ED-900", "v.mp4", 30.f, 600, 11, 1);
  source("v.mp4", 0, 30.f);
  base("w.mp4", "w.mp4", 25.f, 0, 0, 0);
  source("w.mp4", 9, 30.f);
  base("m9.mp4", "m9.mp4", 10.f, 0, 0, 0, 9);
  source("m9.mp4", 1, 10.f);
  base("short9.mp4", "short9.mp4", 10.f, 0, 0, 0, 9);
  source("short9.mp4", 1, 1.5f);
  base("fixed.mp4", "fixed.mp4", 30.f, 0, 0, 5);
  source("fixed.mp4", 0, 30.f);

  auto section = [](const std::string& key, int start, int end, const std::string& group) {
    SectionInfo s(start, end);
    s.video_stem = key;
    s.group_key = group;
    s.frame_offset = 77;  // the back end's own value is not what moves the frames
    s.feature_list = {{1.f}};
    s.sscd_feature_list = {{2.f}};
    s.trim_gaps = {5.0, 5.0};
    s.expand_gaps = {2.0, 2.0};
    s.origin_start = 55;
    s.origin_end = 66;
    return s;
  };
  std::vector<SectionInfo> sections = {
      section("v.mp4-T_2-ST-600-ED-900", 30, 150, "v.mp4"),
      section("w.mp4", 50, 100, "w.mp4"),
      section("m9.mp4", 0, 125, "m9.mp4"),   // 12.5 s of a 10 s video
      section("m9.mp4", 20, 97, "m9.mp4"),   // 7.7 s: 3 s of room to grow
      section("short9.mp4", 0, 30, "short9.mp4"),
      section("fixed.mp4", 200, 400, "fixed.mp4"),
  };
  sections[3].expand_gaps = {2.5, 1.0};
  ASSERT_EQ(cut.FinalDealSections(sections), 0);

  const SectionInfo& pano = sections[0];
  EXPECT_EQ(pano.video_stem, "v.mp4");
  EXPECT_EQ(pano.start, 630);
  EXPECT_EQ(pano.end, 750);
  EXPECT_EQ(pano.pano_section_id, 11);
  EXPECT_EQ(pano.pano_info.section_id, 0) << "the section's own panoramic record is left alone";
  EXPECT_EQ(pano.frame_offset, 0);
  EXPECT_DOUBLE_EQ(pano.start_time, 21.0);
  EXPECT_DOUBLE_EQ(pano.end_time, 25.0);
  EXPECT_TRUE(pano.feature_list.empty());
  EXPECT_TRUE(pano.sscd_feature_list.empty());

  const SectionInfo& whole = sections[1];
  EXPECT_EQ(whole.start, 50);
  EXPECT_EQ(whole.end, 100);
  EXPECT_EQ(whole.pano_section_id, 0);
  EXPECT_EQ(whole.shooting_mode, 0);
  EXPECT_FLOAT_EQ(whole.fps, 25.f);
  EXPECT_DOUBLE_EQ(whole.end_time, 4.0);
  EXPECT_EQ(whole.expand_gaps[0], 2.0);

  const SectionInfo& clamped = sections[2];
  EXPECT_EQ(clamped.shooting_mode, 9);
  EXPECT_FLOAT_EQ(clamped.duration, 10.f);
  EXPECT_DOUBLE_EQ(clamped.start_time, 0.0);
  EXPECT_DOUBLE_EQ(clamped.end_time, 10.0);
  EXPECT_EQ(clamped.expand_gaps[0], 0.0);
  EXPECT_EQ(clamped.expand_gaps[1], 0.0);
  EXPECT_EQ(clamped.trim_gaps[0], 4.0);
  EXPECT_EQ(clamped.trim_gaps[1], 4.0);
  EXPECT_EQ(clamped.end, 125);  // the frames stay

  const SectionInfo& room = sections[3];
  EXPECT_DOUBLE_EQ(room.expand_gaps[0], 1.5);
  EXPECT_DOUBLE_EQ(room.expand_gaps[1], 1.5);

  const SectionInfo& tiny = sections[4];
  EXPECT_DOUBLE_EQ(tiny.end_time, 1.5);
  EXPECT_EQ(tiny.trim_gaps[0], 0.0);
  EXPECT_EQ(tiny.trim_gaps[1], 0.0);

  const SectionInfo& fixed = sections[5];
  EXPECT_EQ(fixed.start, 0);
  EXPECT_EQ(fixed.end, 90);
  EXPECT_EQ(fixed.origin_start, 0);
  EXPECT_EQ(fixed.origin_end, 90);
  EXPECT_DOUBLE_EQ(fixed.start_time, 0.0);
  EXPECT_DOUBLE_EQ(fixed.end_time, 3.0);
  EXPECT_EQ(fixed.trim_gaps[1], 0.0);
  EXPECT_EQ(fixed.expand_gaps[0], 0.0);

  // Gaps of a shooting-mode-9 section that fit stay as they are.
  std::vector<SectionInfo> fits = {section("m9.mp4", 20, 97, "m9.mp4")};
  fits[0].expand_gaps = {1.0, 2.0};
  ASSERT_EQ(cut.FinalDealSections(fits), 0);
  EXPECT_EQ(fits[0].expand_gaps[0], 1.0);
  EXPECT_EQ(fits[0].expand_gaps[1], 2.0);
}

// A section of a video the edit did not have stops the mapping there.
TEST(PortaCutFinal, AnUnknownVideoStopsTheMapping) {
  PortaCut cut{PortaCutConfig()};
  PortaCut::BaseFullInfo b;
  b.video_info.fps = 30.f;
  b.video_info.group_key = "v.mp4";
  b.video_info.section_offset = 600;
  Access::FullInfos(cut)["v.mp4-T_1-ST-600-ED-900"] = b;
  std::vector<SectionInfo> sections(3);
  sections[0].video_stem = "v.mp4-T_1-ST-600-ED-900";
  sections[0].group_key = "v.mp4";
  sections[1].video_stem = "gone.mp4";
  sections[2].video_stem = "v.mp4-T_1-ST-600-ED-900";
  EXPECT_EQ(cut.FinalDealSections(sections), 716);
  EXPECT_EQ(sections[0].start, 600);
  EXPECT_EQ(sections[0].video_stem, "v.mp4");
  EXPECT_EQ(sections[1].video_stem, "gone.mp4");
  EXPECT_EQ(sections[2].start, 0);
  std::vector<SectionInfo> none;
  EXPECT_EQ(cut.FinalDealSections(none), 0);
}

using porta_cut_feed_test::DrawnFrame;
using porta_cut_feed_test::GeneratedModelSet;
using porta_cut_feed_test::Kind;
using porta_cut_feed_test::OutputOf;

vxa::zolt::Section EditTrack(int id, int first, int end) {
  vxa::zolt::Section section;
  section.id = id;
  section.start_frame = first;
  section.end_frame = end;
  section.start_move_frame = first + 2;
  section.end_move_frame = end - 2;
  section.move_type = 3;
  section.section_rank = vxa::zolt::kGood;
  section.section_types = {vxa::zolt::kFocus1, vxa::zolt::kForward};
  for (int f = first; f < end; ++f) section.views[f] = vxa::zolt::SectionView{{}, 0.9, 0.9};
  return section;
}

// Feeds every frame the editor asks for: a textured scene that pans, so
// that the flow modules see motion.
void FeedJob(PortaCut& editor, const std::vector<VideoOutputInfo>& outputs) {
  for (const VideoOutputInfo& out : outputs) {
    if (!out.need_send_frame || out.video_name == "pano") continue;
    SCOPED_TRACE(out.video_name);
    ASSERT_EQ(editor.VideoStart(out.video_name), 0);
    for (const std::vector<int32_t>& area : out.sampled_frames) {
      ASSERT_FALSE(area.empty());
      if (out.is_special) {
        ASSERT_EQ(editor.VideoSpecialSectionStart({area.front(), area.back()}), 0);
        for (int id : area) ASSERT_EQ(editor.FeedSpecialFrame(DrawnFrame(id % 11, id), id), 0) << id;
        ASSERT_EQ(editor.VideoSpecialSectionEnd(), 0);
      } else {
        ASSERT_EQ(editor.VideoSectionStart({area.front(), area.back()}), 0);
        for (int id : area) ASSERT_EQ(editor.FeedPlaneOrSpecialFrame(DrawnFrame(id % 13, id / 2), id), 0) << id;
        ASSERT_EQ(editor.VideoSectionEnd(), 0);
      }
    }
    ASSERT_EQ(editor.VideoEnd(), 0);
  }
  ASSERT_EQ(editor.VideoStart("pano"), 0);
  std::map<int, std::vector<int>> ids;
  ASSERT_EQ(editor.ParsePanoSections({EditTrack(1, 0, 150), EditTrack(4, 300, 450)}, ids), 0);
  for (const auto& track : ids) {
    ASSERT_EQ(editor.VideoTrackSectionStart(track.first), 0);
    for (int id : track.second) ASSERT_EQ(editor.FeedPanoFrame(DrawnFrame(id % 7, id / 3), id), 0) << id;
    ASSERT_EQ(editor.VideoTrackSectionEnd(), 0);
  }
  ASSERT_EQ(editor.VideoEnd(), 0);
}

TEST(PortaCutEdit, FedVideosAreEditedAndFittedToMusic) {
  porta_cut_feed_test::CacheFolder folder;
  // The occlusion network calls a frame clean by its brightness alone, so
  // that the drawn videos, bright everywhere, read as clean footage.
  porta_cut_feed_test::CacheFolder occlusion;
  const std::string make = std::string(VEYRA_PYTHON) + " '" + VEYRA_SOURCE_DIR +
                           "/deps/vxr/vxb/src/auto_editor/plane_ae/test/make_brightness_model.py' '" +
                           occlusion.path() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  PortaCutConfig config = GeneratedModelSet();
  config.model_info.items[4].model_path = occlusion.path() + "/occlusion_brightness.mlmodelc";
  PortaCut editor(config);
  std::vector<VideoOutputInfo> outputs;
  const std::string dir = folder.path();
  ASSERT_EQ(editor.ParseVideoInfo({porta_cut_feed_test::Input("flat", Kind::kPlane, 450, 30.f, dir),
                                   porta_cut_feed_test::Input("pano", Kind::kPano, 600, 30.f, dir),
                                   porta_cut_feed_test::Input("clip", Kind::kWindow, 300, 30.f, dir)},
                                  outputs),
            0);
  const VideoOutputInfo* clip = OutputOf(outputs, "clip");
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(clip->sampled_frames.size(), 1u);
  const int clip_first = clip->sampled_frames.front().front();
  const int clip_last = clip->sampled_frames.front().back();
  FeedJob(editor, outputs);
  ASSERT_FALSE(HasFatalFailure());

  BackEndSceneResult result;
  std::vector<int> progress;
  ASSERT_EQ(editor.RunBackendScene([&progress](int p) { progress.push_back(p); }, result), 0);

  // Every analysed range is a video of its own to the back end.
  std::set<std::string> keys;
  for (const auto& entry : Access::FullInfos(editor)) keys.insert(entry.first);
  EXPECT_EQ(keys, (std::set<std::string>{"flat", "clip", "pano-T_1-ST-0-ED-150", "pano-T_4-ST-300-ED-450"}));

  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[0], 5);
  EXPECT_EQ(progress[1], 5);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
  EXPECT_LE(progress.back(), 90);

  ASSERT_FALSE(result.section_infos.empty());
  EXPECT_FALSE(result.video_scene.empty());
  std::set<std::string> sources;
  for (const SectionInfo& s : result.section_infos) {
    SCOPED_TRACE(s.video_stem + " " + std::to_string(s.start) + "-" + std::to_string(s.end));
    sources.insert(s.video_stem);
    EXPECT_LE(s.start, s.end);
    EXPECT_DOUBLE_EQ(s.start_time, static_cast<double>(static_cast<float>(s.start) / 30.f));
    if (s.video_stem == "pano") {
      const bool first = s.start >= 0 && s.end <= 150 && s.pano_section_id == 1;
      const bool second = s.start >= 300 && s.end <= 450 && s.pano_section_id == 4;
      EXPECT_TRUE(first || second) << s.pano_section_id;
    } else if (s.video_stem == "clip") {
      EXPECT_GE(s.start, clip_first);
      EXPECT_LE(s.end, clip_last + 1);
    } else {
      EXPECT_EQ(s.video_stem, "flat");
      EXPECT_LE(s.end, 450);
    }
    // What the clip may lose at either end lies inside it.
    EXPECT_GE(s.trim_gaps[0], 0.0);
    EXPECT_GE(s.trim_gaps[1], 0.0);
    EXPECT_LE(s.trim_gaps[0] + s.trim_gaps[1], s.end_time - s.start_time + 1e-6);
  }

  // Each of the three sources was worth a section.
  EXPECT_EQ(sources, (std::set<std::string>{"flat", "pano", "clip"}));

  // The selected sections fitted to a library track of 120 beats a minute.
  std::vector<vxa::dynamic_ae::MusicSectionInfo> clips;
  for (const SectionInfo& s : result.section_infos) {
    vxa::dynamic_ae::MusicSectionInfo m;
    m.score = s.score;
    m.start_time = s.start_time;
    m.end_time = s.end_time;
    m.trim_gaps = {s.trim_gaps[0], s.trim_gaps[1]};
    m.expand_gaps = {s.expand_gaps[0], s.expand_gaps[1]};
    m.filter_name = s.filter_name;
    clips.push_back(m);
  }
  nlohmann::json track;
  track["metadata"] = {{"song_id", "grid"}, {"duration", 120.0}, {"audio_file", "grid.ogg"}};
  nlohmann::json beats = nlohmann::json::array();
  nlohmann::json downs = nlohmann::json::array();
  for (int i = 0; i <= 240; ++i) {
    beats.push_back(0.5 * i);
    if (i % 4 == 0) downs.push_back(0.5 * i);
  }
  track["time_axis"] = {{"beats", beats}, {"downbeats", downs}};
  track["segments"] = nlohmann::json::array();
  for (int t = 0; t < 120; t += 8) {
    track["segments"].push_back({{"start", t}, {"end", std::min(t + 8, 120)}, {"label", "verse"}});
  }
  track["emotion_marks"] = {{"points", {{"rise", {30.0}}, {"drop", {90.0}}}}};
  InputMusicInfo music;
  music.music_jsons = {track.dump()};
  OutputMusicResult fitted;
  ASSERT_EQ(PortaCut::RunBackendMusic(music, clips, fitted), 0);
  EXPECT_EQ(fitted.music_id, "grid");
  EXPECT_EQ(fitted.clip_adjusts.size(), clips.size());
}

}  // namespace
}  // namespace porta_cut
}  // namespace vxb
