// The flat-footage editor as a program uses it, through libcamfx alone: the
// six ffmpeg-made clips described, the frames it asks for decoded with
// libavcodec and fed, the edit made, made again from the JSON caches, and
// cancelled from a second thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e_job.h"
#include "plane_ae.h"

namespace edit_e2e {
// Named, not anonymous: the two editors' tests share one (unity) program.
namespace plane {

namespace fs = std::filesystem;
using vxb::plane_ae::BackendResult;
using vxb::plane_ae::PlaneAe;
using vxb::plane_ae::PlaneAeConfig;
using vxb::plane_ae::VideoInputInfo;
using vxb::plane_ae::VideoOutputInfo;

PlaneAeConfig Config() {
  PlaneAeConfig config;
  config.model_info = EditModelSet(Fx());
  return config;
}

std::vector<VideoInputInfo> Inputs(const std::string& cache_dir) {
  std::vector<VideoInputInfo> inputs;
  for (const Clip& clip : Fx().clips) {
    VideoInputInfo in;
    in.video_name = clip.name;
    in.fps = Fx().fps;
    in.frame_count = clip.frame_count;
    in.cache_dir = cache_dir;
    inputs.push_back(in);
  }
  return inputs;
}

// The editor's calls for the job runner.
struct Ops {
  using Editor = PlaneAe;
  using Output = VideoOutputInfo;
  using Result = BackendResult;
  static PlaneAeConfig Config() { return plane::Config(); }
  static std::vector<VideoInputInfo> Inputs(const std::string& cache_dir) { return plane::Inputs(cache_dir); }
  static int SectionStart(Editor& e, const Output&, std::pair<int, int> area) { return e.VideoSectionStart(area); }
  static int Feed(Editor& e, const Output&, const cv::Mat& frame, int id) { return e.FeedPlaneFrame(frame, id); }
  static int SectionEnd(Editor& e, const Output&) { return e.VideoSectionEnd(); }
  static int Edit(Editor& e, const std::function<void(int)>& progress, Result& result) {
    return e.RunBackend(progress, result);
  }
};
using Job = JobOf<Ops>;

Job RunJob(const std::string& cache_dir) { return RunEditJob<Ops>(cache_dir); }

SharedEditJob<Ops>& Analysed() {
  static SharedEditJob<Ops> shared = AnalyseOnce<Ops>("plane_cache_", [](PlaneAe& editor) {
    int back = -1;
    std::thread other([&] { back = editor.BackendCancle(); });
    other.join();
    EXPECT_EQ(back, 702);  // no back end while the front end works
  });
  return shared;
}

TEST(PlaneAeEndToEnd, EditsTheGoodClipsAndAgainFromItsCaches) {
  const Job& job = Analysed().first;
  ASSERT_EQ(job.outputs.size(), Fx().clips.size());
  ASSERT_EQ(job.feed_code, 0) << "feeding " << job.where;
  ASSERT_GT(job.decoded, 0);
  ASSERT_EQ(job.edit_code, 0);
  ExpectProgressInOrder(job.progress);
  for (const Clip& clip : Fx().clips) {
    EXPECT_TRUE(fs::exists(Analysed().cache->file(clip.name + "_aev3h_frontend.json"))) << clip.name;
  }

  const auto& sections = job.edit.sections;
  ASSERT_FALSE(sections.empty());
  const std::set<std::string> stems = StemsOf(sections);
  EXPECT_EQ(stems.count("dim"), 0u);
  EXPECT_EQ(stems.count("shaky"), 0u);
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

  const Job again = RunJob(Analysed().cache->path());
  ASSERT_EQ(again.feed_code, 0) << again.where;
  EXPECT_EQ(again.decoded, 0);
  for (const VideoOutputInfo& out : again.outputs) EXPECT_FALSE(out.need_send_frame) << out.video_name;
  ASSERT_EQ(again.edit_code, 0);
  EXPECT_EQ(CutsOf(again.edit.sections), CutsOf(sections));
  EXPECT_EQ(again.edit.scene, job.edit.scene);
}

// As for the mixed-footage editor: each job answers the cancel or, when the
// request came after its last point, the whole edit.
TEST(PlaneAeEndToEnd, ACancelFromAnotherThreadStopsTheEditAtEachPoint) {
  const Job& job = Analysed().first;
  ASSERT_EQ(job.edit_code, 0);
  std::vector<int> points(job.progress.begin(), job.progress.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  ASSERT_GE(points.size(), 2u);
  int stopped = 0;
  for (int target : points) {
    SCOPED_TRACE("cancel at " + std::to_string(target));
    PlaneAe editor(Config());
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(editor.ParseVideoInfo(Inputs(Analysed().cache->path()), outputs), 0);
    BackendResult result;
    const CancelOutcome out = RunWithCancelAt(
        target, [&](std::function<void(int)> progress) { return editor.RunBackend(progress, result); },
        [&] { return editor.BackendCancle(); });
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(out.cancel_code, 0);
    ExpectCancelledProgress(out.progress);
    if (out.job_code != 0) {
      ++stopped;
      EXPECT_TRUE(result.sections.empty());
    } else {
      EXPECT_EQ(CutsOf(result.sections), CutsOf(job.edit.sections));
    }
    BackendResult next;
    EXPECT_EQ(editor.RunBackend({}, next), 0);
    EXPECT_EQ(CutsOf(next.sections), CutsOf(job.edit.sections));
  }
  EXPECT_GE(stopped, 1);
}

TEST(PlaneAeEndToEnd, BadCallsAnswerTheirCodes) {
  PrivateDir scratch(Fx().dir, "plane_bad_");
  const cv::Mat frame(Fx().height, Fx().width, CV_8UC3, cv::Scalar(90, 120, 150));
  auto input = [&](const std::string& name, const std::string& cache) {
    VideoInputInfo in = Inputs(cache).front();
    in.video_name = name;
    return in;
  };
  std::vector<CodeCase> cases = CommonBadCalls<Ops>([&](const std::string& name) { return input(name, ""); }, frame);
  cases.push_back({"a damaged cache", 715, [&] {
                     std::ofstream(scratch.file("a_aev3h_frontend.json")) << R"({"video_name": "a", "sampled_info": 3})";
                     PlaneAe e(Config());
                     std::vector<VideoOutputInfo> out;
                     return e.ParseVideoInfo({input("a", scratch.path())}, out);
                   }});
  ExpectCodes(cases);

  // A name that would put the cache outside its folder writes nothing there.
  const fs::path outside = fs::path(scratch.path()).parent_path() / "escaped_aev3h_frontend.json";
  PlaneAe esc(Config());
  std::vector<VideoOutputInfo> out;
  const int parsed = esc.ParseVideoInfo({input("../escaped", scratch.path())}, out);
  if (parsed == 0 && esc.VideoStart("../escaped") == 0) {
    EXPECT_NE(esc.VideoEnd(), 0);
  }
  EXPECT_FALSE(fs::exists(outside));
}

}  // namespace plane
}  // namespace edit_e2e
