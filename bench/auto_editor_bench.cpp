// The whole edit of six 20-second 1080p clips by the mixed-footage editor:
// analysis (decoding the frames it asks for with libavcodec and feeding
// them), the scene back end and the music fitted to the edit. Reports the
// time of each phase, the analysis time per minute of footage and the peak
// memory of the process. Run pinned to two cores:
//   taskset -c 0,1 ./auto_editor_bench
// The fixtures (about a minute to make) go to a private folder under $TMPDIR.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>

#include "edit_harness.h"
#include "porta_cut.h"

namespace {

using namespace edit_e2e;
using Clock = std::chrono::steady_clock;

// Times one complete edit and splits it into analysis, scene and music phases. The editor first
// says which clips and frames it wants; those are decoded and fed section by section, the scene
// back end turns them into sections, and the music is fitted to these. The fixtures are made
// before the clock starts. A failed step marks the benchmark as skipped with an error and ends it,
// because the later phases need the earlier results.
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void WholeEdit(benchmark::State& state) {
  const char* tmp = std::getenv("TMPDIR");
  PrivateDir dir(tmp ? tmp : "/tmp", "auto_editor_bench_");
  std::string error;
  const Fixtures fx = MakeFixtures(dir.path(), 1920, 1080, 20.0, error);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  double footage_minutes = 0.0;
  // Frames over frame rate gives seconds: 600 frames at 30 per second are 20 seconds, or a third
  // of a minute.
  for (const Clip& c : fx.clips) footage_minutes += c.frame_count / fx.fps / 60.0;
  for (auto _ : state) {
    // A new cache folder for each iteration, so the analysis cannot reuse what an earlier one
    // stored. It is made before t0 and is not timed.
    PrivateDir cache(dir.path(), "cache_");
    const auto t0 = Clock::now();
    vxb::porta_cut::PortaCutConfig config;
    config.model_info = EditModelSet(fx);
    vxb::porta_cut::PortaCut editor(config);
    std::vector<vxb::porta_cut::VideoInputInfo> inputs;
    for (const Clip& clip : fx.clips) {
      vxb::porta_cut::VideoInputInfo in;
      in.video_name = clip.name;
      in.fps = fx.fps;
      in.frame_count = clip.frame_count;
      in.cache_dir = cache.path();
      in.has_shooting_mode = true;
      in.shooting_mode = static_cast<vxa::dynamic_ae::SHOOTING_MODE>(clip.name == "special" ? 3 : 0);
      inputs.push_back(in);
    }
    std::vector<vxb::porta_cut::VideoOutputInfo> outputs;
    // Must come before any feeding, since its outputs decide which clips are decoded, which frames
    // are sampled and which calls they go through.
    if (editor.ParseVideoInfo(inputs, outputs) != 0) {
      state.SkipWithError("ParseVideoInfo failed");
      return;
    }
    for (const auto& out : outputs) {
      if (!out.need_send_frame) continue;
      ClipDecoder decoder(fx.ByName(out.video_name).path);
      // From here code holds the clip's first failure. While it is not zero, the remaining
      // sections and VideoEnd are skipped and the check after them reports it. A clip that cannot
      // be opened starts at -1.
      int code = decoder.ok() ? editor.VideoStart(out.video_name) : -1;
      for (const auto& ids : out.sampled_frames) {
        if (code != 0 || ids.empty()) continue;
        // The section's range is its first and last sampled frame: ids 30, 36 and 42 give 30 to
        // 42. Empty lists were skipped above, as front and back need an element.
        const std::pair<int, int> area{ids.front(), ids.back()};
        code = out.is_special ? editor.VideoSpecialSectionStart(area) : editor.VideoSectionStart(area);
        if (code == 0) {
          code = decoder.Read(ids, [&](const cv::Mat& frame, int id) {
            return out.is_special ? editor.FeedSpecialFrame(frame, id) : editor.FeedPlaneOrSpecialFrame(frame, id);
          });
        }
        // A section is ended only when its start and all its frames succeeded, with the same
        // special or plain kind of call that opened it.
        if (code == 0) code = out.is_special ? editor.VideoSpecialSectionEnd() : editor.VideoSectionEnd();
      }
      if (code == 0) code = editor.VideoEnd();
      if (code != 0) {
        state.SkipWithError(("feeding failed: " + out.video_name + " " + std::to_string(code)).c_str());
        return;
      }
    }
    const auto t1 = Clock::now();
    vxb::porta_cut::BackEndSceneResult scene;
    if (editor.RunBackendScene({}, scene) != 0 || scene.section_infos.empty()) {
      state.SkipWithError("the edit has no sections");
      return;
    }
    const auto t2 = Clock::now();
    std::vector<vxa::dynamic_ae::MusicSectionInfo> sections;
    for (const auto& s : scene.section_infos) {
      // The values are matched by position, so their order must follow MusicSectionInfo.
      sections.push_back({s.score, s.start_time, s.end_time, {s.trim_gaps[0], s.trim_gaps[1]},
                          {s.expand_gaps[0], s.expand_gaps[1]}, s.filter_name});
    }
    vxb::porta_cut::InputMusicInfo music;
    music.order_music_path = fx.music_wav;
    music.beat_model_path = fx.beat_model;
    vxb::porta_cut::OutputMusicResult fitted;
    // Success also needs one clip adjustment for each section; a shorter or longer list counts as
    // a failure.
    if (vxb::porta_cut::PortaCut::RunBackendMusic(music, sections, fitted) != 0 ||
        fitted.clip_adjusts.size() != sections.size()) {
      state.SkipWithError("the music was not fitted");
      return;
    }
    const auto t3 = Clock::now();
    // The reported time runs from t0 to t3, so it includes decoding and building the editor as
    // well as the three phases.
    state.SetIterationTime(Seconds(t0, t3));
    state.counters["analysis_s"] = Seconds(t0, t1);
    state.counters["scene_s"] = Seconds(t1, t2);
    state.counters["music_s"] = Seconds(t2, t3);
    // With two minutes of footage, 30 seconds of analysis reports 15.
    state.counters["analysis_s_per_footage_min"] = Seconds(t0, t1) / footage_minutes;
    state.counters["sections"] = static_cast<double>(scene.section_infos.size());
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, hence the division. It is the peak of the whole process, so
  // making the fixtures counts too.
  state.counters["peak_rss_MiB"] = usage.ru_maxrss / 1024.0;
}
BENCHMARK(WholeEdit)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
