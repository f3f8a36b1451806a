// The mixed-footage editor as a program uses it, through libcamfx alone:
// six ffmpeg-made clips described, the frames it asks for decoded with
// libavcodec and fed, the edit and the music fitted to it, then judged by
// tools we did not write (aubio's beat tracker, an ffmpeg render read back
// with ffprobe).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e_job.h"
#include "music_beat_extract.h"
#include "porta_cut.h"

namespace edit_e2e {
// Named, not anonymous: the two editors' tests share one (unity) program.
namespace porta {

namespace fs = std::filesystem;
using vxb::porta_cut::BackEndSceneResult;
using vxb::porta_cut::InputMusicInfo;
using vxb::porta_cut::OutputMusicResult;
using vxb::porta_cut::PortaCut;
using vxb::porta_cut::PortaCutConfig;
using vxb::porta_cut::VideoInputInfo;
using vxb::porta_cut::VideoOutputInfo;

PortaCutConfig Config() {
  PortaCutConfig config;
  config.model_info = EditModelSet(Fx());
  return config;
}

// The nine clips: eight flat videos (shot in a plain shooting mode) and the
// short special clip (a shooting mode whose middle three seconds count).
std::vector<Clip> JobClips() {
  std::vector<Clip> clips = Fx().clips;
  clips.insert(clips.end(), Fx().more_clips.begin(), Fx().more_clips.end());
  return clips;
}

std::vector<VideoInputInfo> Inputs(const std::string& cache_dir) {
  std::vector<VideoInputInfo> inputs;
  for (const Clip& clip : JobClips()) {
    VideoInputInfo in;
    in.video_name = clip.name;
    in.fps = Fx().fps;
    in.frame_count = clip.frame_count;
    in.cache_dir = cache_dir;
    in.has_shooting_mode = true;
    in.shooting_mode = static_cast<vxa::dynamic_ae::SHOOTING_MODE>(clip.name == "special" ? 3 : 0);
    in.video_src_type = 0;
    inputs.push_back(in);
  }
  return inputs;
}

std::vector<vxa::dynamic_ae::MusicSectionInfo> MusicSections(const std::vector<vxa::dynamic_ae::SectionInfo>& in) {
  std::vector<vxa::dynamic_ae::MusicSectionInfo> out;
  for (const auto& s : in) {
    vxa::dynamic_ae::MusicSectionInfo m;
    m.score = s.score;
    m.start_time = s.start_time;
    m.end_time = s.end_time;
    m.trim_gaps = {s.trim_gaps[0], s.trim_gaps[1]};
    m.expand_gaps = {s.expand_gaps[0], s.expand_gaps[1]};
    m.filter_name = s.filter_name;
    out.push_back(m);
  }
  return out;
}

// The music library's description of the fixtures' track, with the beats
// aubio's beat tracker found in it (every fourth a downbeat).
nlohmann::json TrackDocument(const Fixtures& fx) {
  nlohmann::json doc;
  doc["metadata"] = {{"song_id", "wesnoth-battle"}, {"duration", fx.music_seconds}, {"audio_file", fx.music_wav}};
  nlohmann::json all = nlohmann::json::array();
  nlohmann::json downs = nlohmann::json::array();
  for (size_t i = 0; i < fx.beats.size(); ++i) {
    all.push_back(fx.beats[i]);
    if (i % 4 == 0) downs.push_back(fx.beats[i]);
  }
  doc["time_axis"] = {{"beats", all}, {"downbeats", downs}};
  // Segments of sixteen beats (four bars), from the start of the music to
  // its end, their bounds on the beats as a described track has them.
  doc["segments"] = nlohmann::json::array();
  std::vector<double> bounds = {0.0};
  for (size_t i = 16; i < fx.beats.size(); i += 16) bounds.push_back(fx.beats[i]);
  bounds.push_back(fx.music_seconds);
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    doc["segments"].push_back({{"start", bounds[i]}, {"end", bounds[i + 1]}, {"label", "verse"}});
  }
  doc["emotion_marks"] = {{"points", {{"rise", {fx.music_seconds * 0.3}}, {"drop", {fx.music_seconds * 0.7}}}}};
  return doc;
}

// The editor's calls for the job runner: a special clip's sections go to
// the special calls.
struct Ops {
  using Editor = PortaCut;
  using Output = VideoOutputInfo;
  using Result = BackEndSceneResult;
  static PortaCutConfig Config() { return porta::Config(); }
  static std::vector<VideoInputInfo> Inputs(const std::string& cache_dir) { return porta::Inputs(cache_dir); }
  static int SectionStart(Editor& e, const Output& out, std::pair<int, int> area) {
    return out.is_special ? e.VideoSpecialSectionStart(area) : e.VideoSectionStart(area);
  }
  static int Feed(Editor& e, const Output& out, const cv::Mat& frame, int id) {
    return out.is_special ? e.FeedSpecialFrame(frame, id) : e.FeedPlaneOrSpecialFrame(frame, id);
  }
  static int SectionEnd(Editor& e, const Output& out) {
    return out.is_special ? e.VideoSpecialSectionEnd() : e.VideoSectionEnd();
  }
  static int Edit(Editor& e, const std::function<void(int)>& progress, Result& result) {
    return e.RunBackendScene(progress, result);
  }
};
using Job = JobOf<Ops>;

Job RunJob(const std::string& cache_dir) { return RunEditJob<Ops>(cache_dir); }

SharedEditJob<Ops>& Analysed() {
  static SharedEditJob<Ops> shared = AnalyseOnce<Ops>("cache_", [](PortaCut& editor) {
    // A second thread while a video is being analysed: the front end has
    // no cancel, and no back end runs yet.
    int front = -1, back = -1;
    std::thread other([&] {
      front = editor.FrontEndCancle();
      back = editor.BackendCancle();
    });
    other.join();
    EXPECT_EQ(front, 0);
    EXPECT_EQ(back, 702);
  });
  return shared;
}

TEST(PortaCutEndToEnd, EditsTheGoodClipsToTheBeatAndAgainFromItsCaches) {
  const Job& job = Analysed().first;
  ASSERT_EQ(job.outputs.size(), JobClips().size());
  ASSERT_EQ(job.feed_code, 0) << "feeding " << job.where;
  ASSERT_GT(job.decoded, 0);
  for (const VideoOutputInfo& out : job.outputs) {
    EXPECT_EQ(out.is_special, out.video_name == "special") << out.video_name;
    EXPECT_TRUE(out.need_send_frame) << out.video_name;
    EXPECT_FALSE(out.need_camera_result) << out.video_name;
  }
  ASSERT_EQ(job.edit_code, 0);
  ExpectProgressInOrder(job.progress, 5);
  ASSERT_GE(job.progress.size(), 2u);
  EXPECT_EQ(job.progress[1], 5);  // the driver's own point, then the edit's start

  // The edit: the dim, shaky and duplicated clips are left out.
  const auto& sections = job.edit.section_infos;
  ASSERT_FALSE(sections.empty());
  EXPECT_FALSE(job.edit.video_scene.empty());
  const std::set<std::string> stems = StemsOf(sections);
  EXPECT_EQ(stems.count("dim"), 0u);
  EXPECT_EQ(stems.count("shaky"), 0u);
  // With six usable clips the edit without waste and duplicates is longer
  // than the back end's shortest edit (15 s), so no second cut without
  // those filters brings the duplicate of the pan back.
  EXPECT_GE(job.edit.total_duration, 15.0);
  EXPECT_LE(stems.count("pan") + stems.count("dup"), 1u);
  for (const auto& s : sections) {
    const Clip& clip = Fx().ByName(s.video_stem);
    ASSERT_FALSE(clip.path.empty()) << s.video_stem;
    EXPECT_GE(s.start, 0);
    EXPECT_LE(s.start, s.end);
    // The back end cuts sections as [start, end] with end at most the
    // frame count (its whole-video area is (0, frame_count)).
    EXPECT_LE(s.end, clip.frame_count) << s.video_stem;
  }

  std::vector<FittedClip> clips;
  for (const auto& s : sections) {
    clips.push_back({s.start_time, s.end_time, s.trim_gaps[0], s.trim_gaps[1], s.expand_gaps[0], s.expand_gaps[1],
                     Fx().ByName(s.video_stem).frame_count / Fx().fps});
  }
  // The music fitted to it, the track described by aubio's beats: every cut
  // on one of them, every clip within its allowances.
  InputMusicInfo music;
  music.music_json = TrackDocument(Fx()).dump();
  OutputMusicResult fitted;
  ASSERT_EQ(PortaCut::RunBackendMusic(music, MusicSections(sections), fitted), 0);
  EXPECT_EQ(fitted.music_id, "wesnoth-battle");
  EXPECT_EQ(fitted.loop_times, 1);
  {
    SCOPED_TRACE("the described track");
    ExpectCutsOn(Fx(), Fx().beats, 0.070, clips, fitted.clip_adjusts, fitted.final_music_start_time,
                 fitted.final_music_end_time);
  }

  // The same track handed over as a file: the matcher finds its beats with
  // the beat model, and fits every clip it can move to one of them (to the
  // hundredth of a second it works in), within the clip's allowances.
  InputMusicInfo order;
  order.order_music_path = Fx().music_wav;
  order.beat_model_path = Fx().beat_model;
  OutputMusicResult ordered;
  ASSERT_EQ(PortaCut::RunBackendMusic(order, MusicSections(sections), ordered), 0);
  EXPECT_EQ(ordered.music_path, Fx().music_wav);
  std::vector<float> model_beats, model_downbeats;
  ASSERT_EQ(music_beat::MusicBeatExtract(Fx().music_wav, Fx().beat_model, 1, model_beats, model_downbeats), 0);
  {
    SCOPED_TRACE("the file, on the beat model's beats");
    ExpectCutsOn(Fx(), std::vector<double>(model_beats.begin(), model_beats.end()), 0.015, clips,
                 ordered.clip_adjusts, ordered.final_music_start_time, ordered.final_music_end_time);
  }
  {
    // Those beats are the music's: every cut lies on one of aubio's too.
    SCOPED_TRACE("the file, on aubio's beats");
    ExpectCutsOn(Fx(), Fx().beats, 0.070, clips, ordered.clip_adjusts, ordered.final_music_start_time,
                 ordered.final_music_end_time);
  }

  // Rendered by ffmpeg and read back by ffprobe: the lengths the editor
  // promised, for the edit and for the edit fitted to the music.
  std::vector<RenderClip> scene_clips, music_clips;
  for (size_t i = 0; i < sections.size(); ++i) {
    const auto& s = sections[i];
    const std::string path = Fx().ByName(s.video_stem).path;
    scene_clips.push_back({path, s.start / Fx().fps, (s.end + 1) / Fx().fps});
    if (i < fitted.clip_adjusts.size()) {
      music_clips.push_back({path, fitted.clip_adjusts[i].first, fitted.clip_adjusts[i].second});
    }
  }
  const nlohmann::json scene_probe = RenderAndProbe(Fx().dir, scene_clips, Fx().music_wav, 0.0,
                                                    job.edit.total_duration);
  ASSERT_FALSE(scene_probe.is_discarded());
  EXPECT_NEAR(scene_probe.at("video").get<double>(), job.edit.total_duration, 1.0 / Fx().fps);
  const nlohmann::json music_probe = RenderAndProbe(Fx().dir, music_clips, Fx().music_wav,
                                                    fitted.final_music_start_time, fitted.final_music_end_time);
  ASSERT_FALSE(music_probe.is_discarded());
  const double promised = fitted.final_music_end_time - fitted.final_music_start_time;
  EXPECT_NEAR(music_probe.at("video").get<double>(), promised, music_clips.size() / Fx().fps);
  EXPECT_NEAR(music_probe.at("audio").get<double>(), promised, 0.05);

  // A second job on the same videos reads every analysis back from the
  // caches: nothing to decode, and the same edit.
  const Job again = RunJob(Analysed().cache->path());
  ASSERT_EQ(again.feed_code, 0) << again.where;
  EXPECT_EQ(again.decoded, 0);
  for (const VideoOutputInfo& out : again.outputs) {
    EXPECT_FALSE(out.need_send_frame) << out.video_name;
    EXPECT_TRUE(out.sampled_frames.empty() || out.sampled_frames.front().empty()) << out.video_name;
  }
  ASSERT_EQ(again.edit_code, 0);
  EXPECT_EQ(CutsOf(again.edit.section_infos), CutsOf(sections));
  EXPECT_FLOAT_EQ(again.edit.total_duration, job.edit.total_duration);
  EXPECT_EQ(again.edit.video_scene, job.edit.video_scene);
}

// A cancel from a second thread at every progress point the edit reports.
// Where the request lands depends on when the canceller runs, so each job
// either answers the cancel (its code, no sections) or, when the request
// came after its last point, the whole edit; the canceller returns in both
// cases, and the next job of the editor is not cancelled.
TEST(PortaCutEndToEnd, ACancelFromAnotherThreadStopsTheEditAtEachPoint) {
  const Job& job = Analysed().first;
  ASSERT_EQ(job.edit_code, 0);
  std::vector<int> points(job.progress.begin(), job.progress.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  ASSERT_GE(points.size(), 2u);
  int stopped = 0;
  for (int target : points) {
    SCOPED_TRACE("cancel at " + std::to_string(target));
    PortaCut editor(Config());
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(editor.ParseVideoInfo(Inputs(Analysed().cache->path()), outputs), 0);
    BackEndSceneResult result;
    const CancelOutcome out = RunWithCancelAt(
        target, [&](std::function<void(int)> progress) { return editor.RunBackendScene(progress, result); },
        [&] { return editor.BackendCancle(); });
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(out.cancel_code, 0);
    ExpectCancelledProgress(out.progress, 5);
    if (out.job_code != 0) {
      ++stopped;
      EXPECT_EQ(out.job_code, 706);
      EXPECT_TRUE(result.section_infos.empty());
    } else {
      EXPECT_EQ(CutsOf(result.section_infos), CutsOf(job.edit.section_infos));
    }
    BackEndSceneResult next;
    EXPECT_EQ(editor.RunBackendScene({}, next), 0);
    EXPECT_EQ(CutsOf(next.section_infos), CutsOf(job.edit.section_infos));
  }
  // A cancel at the first point has the whole edit still ahead of it.
  EXPECT_GE(stopped, 1);
}

// Bad calls answer their codes and leave the editor usable.
TEST(PortaCutEndToEnd, BadCallsAnswerTheirCodes) {
  PrivateDir scratch(Fx().dir, "bad_");
  const cv::Mat frame(Fx().height, Fx().width, CV_8UC3, cv::Scalar(90, 120, 150));
  const Clip& pan = Fx().ByName("pan");
  auto input = [&](const std::string& name, const std::string& cache) {
    VideoInputInfo in = Inputs(cache).front();
    in.video_name = name;
    return in;
  };
  std::vector<CodeCase> cases = CommonBadCalls<Ops>([&](const std::string& name) { return input(name, ""); }, frame);
  const std::vector<CodeCase> own = {
      {"a video named twice", 736,
       [&] {
         PortaCut e(Config());
         std::vector<VideoOutputInfo> out;
         return e.ParseVideoInfo({input("a", ""), input("a", "")}, out);
       }},
      {"a video without frames", 700,
       [&] {
         PortaCut e(Config());
         std::vector<VideoOutputInfo> out;
         VideoInputInfo in = input("a", "");
         in.frame_count = 0;
         return e.ParseVideoInfo({in}, out);
       }},
      {"a special section on a flat video", 722,
       [&] {
         PortaCut e(Config());
         std::vector<VideoOutputInfo> out;
         if (e.ParseVideoInfo({input("a", "")}, out) != 0 || e.VideoStart("a") != 0) return -1;
         return e.VideoSpecialSectionStart({0, 30});
       }},
      {"a track frame without view information", 725,
       [&] {
         PortaCut e(Config());
         std::vector<VideoOutputInfo> out;
         VideoInputInfo in = input("pano", "");
         in.video_src_type = 2;
         if (e.ParseVideoInfo({in}, out) != 0 || e.VideoStart("pano") != 0) return -1;
         vxa::zolt::Section track;
         track.id = 1;
         track.start_frame = 0;
         track.end_frame = 30;
         for (int f = 0; f < 30; ++f) {
           if (f != 17) track.views[f] = vxa::zolt::SectionView{{}, 0.5, 0.9};
         }
         std::map<int, std::vector<int>> ids;
         if (e.ParsePanoSections({track}, ids) != 0 || ids[1].empty()) return -1;
         return e.VideoTrackSectionStart(1);
       }},
      {"a track that was not handed over", 734,
       [&] {
         PortaCut e(Config());
         std::vector<VideoOutputInfo> out;
         VideoInputInfo in = input("pano", "");
         in.video_src_type = 2;
         if (e.ParseVideoInfo({in}, out) != 0 || e.VideoStart("pano") != 0) return -1;
         return e.VideoTrackSectionStart(4);
       }},
      {"music for no sections", 727,
       [&] {
         InputMusicInfo music;
         music.order_music_path = Fx().music_wav;
         music.beat_model_path = Fx().beat_model;
         OutputMusicResult r;
         return PortaCut::RunBackendMusic(music, {}, r);
       }},
      {"an unusable music file", 737,
       [&] {
         const std::string bad = scratch.file("not_music.wav");
         std::ofstream(bad) << "this is not a sound file";
         InputMusicInfo music;
         music.order_music_path = bad;
         music.beat_model_path = Fx().beat_model;
         OutputMusicResult r;
         return PortaCut::RunBackendMusic(music, {{0.5f, 0.0, 2.0, {0.2, 0.2}, {0.5, 0.5}, "normal"}}, r);
       }},
      {"an unusable music library", 738,
       [&] {
         InputMusicInfo music;
         music.music_jsons = {"{ not a music description"};
         OutputMusicResult r;
         return PortaCut::RunBackendMusic(music, {{0.5f, 0.0, 2.0, {0.2, 0.2}, {0.5, 0.5}, "normal"}}, r);
       }},
  };
  cases.insert(cases.end(), own.begin(), own.end());
  ExpectCodes(cases);

  // A damaged cache is not taken for an analysis: refused, or the video is
  // analysed again.
  const std::string cache = scratch.path();
  {
    std::ofstream f(cache + "/pan_aev3h_frontend.pb.bin", std::ios::binary);
    f << std::string("\x0a\xff\xff\xff\xff\x0f garbage", 16);
  }
  PortaCut e(Config());
  std::vector<VideoOutputInfo> out;
  const int code = e.ParseVideoInfo({input("pan", cache)}, out);
  if (code == 0) {
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].need_send_frame) << "a damaged cache was taken for the analysis";
  } else {
    EXPECT_EQ(code, 715);
  }

  // A name that would put the cache outside its folder is refused, and no
  // file is written there.
  const fs::path outside = fs::path(cache).parent_path() / "escaped_aev3h_frontend.pb.bin";
  PortaCut esc(Config());
  std::vector<VideoOutputInfo> esc_out;
  VideoInputInfo evil = input("../escaped", cache);
  evil.frame_count = pan.frame_count;
  const int parsed = esc.ParseVideoInfo({evil}, esc_out);
  if (parsed == 0 && esc.VideoStart("../escaped") == 0) {
    EXPECT_NE(esc.VideoEnd(), 0);
  }
  EXPECT_FALSE(fs::exists(outside));
}

}  // namespace porta
}  // namespace edit_e2e
