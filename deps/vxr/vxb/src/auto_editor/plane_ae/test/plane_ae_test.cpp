// A program that links libcamfx alone edits flat footage with PlaneAe: it
// describes the clips, decodes with OpenCV the frames the editor asks for,
// feeds them and asks for the edit; a second job reads the caches back, a
// damaged cache is refused and the clip analysed again, bad call orders get
// their codes and a second thread cancels a running edit.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_video.h"
#include "plane_ae/plane_ae.h"

namespace vxb {
namespace plane_ae {

// The seconds each flat video's front end was given to sample.
class PlaneAeTestAccess {
 public:
  static std::map<std::string, float> SampleSeconds(const PlaneAe& editor) {
    std::map<std::string, float> seconds;
    for (const auto& entry : editor.plane_videos_) {
      if (entry.second) seconds[entry.first] = entry.second->RemainingSeconds();
    }
    return seconds;
  }
};

namespace {

namespace fs = std::filesystem;
namespace ae = vxa::dynamic_ae;

constexpr int kFps = 10;
constexpr int kFrames = 60;

std::string& WorkDir() {
  static std::string dir;
  return dir;
}

std::string Work(const std::string& name) { return WorkDir() + "/" + name; }

int Run(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string ModelDir(const std::string& name) { return Work("models/" + name); }

// The clips, made once by ffmpeg from a photograph, and the generated models
// of the analysis modules (random or planted networks with the tasks' tensor
// names, written by the model tests' own generators).
class ClipsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    WorkDir() = testing::TempDir() + "plane_ae_XXXXXX";
    ASSERT_NE(mkdtemp(WorkDir().data()), nullptr) << WorkDir();
    const std::string photo = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    const std::string ff = "ffmpeg -nostdin -loglevel error -y -loop 1 -framerate 10 -i " + photo + " -frames:v " +
                           std::to_string(kFrames) + " -c:v mpeg4 -q:v 3 -pix_fmt yuv420p ";
    // A still shot, a pan across the photograph and the same still shot at
    // a tenth of its brightness.
    ASSERT_EQ(Run(ff + "-vf scale=160:160,crop=160:120:0:20 " + Work("still.mp4")), 0);
    ASSERT_EQ(Run(ff + "-vf scale=400:400,crop=160:120:4*n:100 " + Work("pan.mp4")), 0);
    ASSERT_EQ(Run(ff + "-vf scale=160:160,crop=160:120:0:20,lutrgb=r=val*0.1:g=val*0.1:b=val*0.1 " +
                  Work("dark.mp4")),
              0);
    const std::string py = VEYRA_PYTHON " ";
    const std::string src = std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/";
    ASSERT_EQ(::mkdir(Work("models").c_str(), 0700), 0);
    ASSERT_EQ(Run(py + src + "classifier/test/classifier_oracle.py models " + ModelDir("cls")), 0);
    ASSERT_EQ(Run(py + VEYRA_TESTDATA_DIR + "/models/make_dense_models.py " + ModelDir("dense")), 0);
    ASSERT_EQ(Run(py + src + "perception/feature_extractor/test/feature_oracle.py models " + ModelDir("dense")), 0);
    ASSERT_EQ(Run(py + src + "detector/yolov8_detector/camera/test/make_camera_models.py " + ModelDir("cam")), 0);
    ASSERT_EQ(Run(py + VEYRA_SOURCE_DIR + "/deps/vxr/vxb/src/auto_editor/plane_ae/test/make_brightness_model.py " +
                  ModelDir("occ")),
              0);
  }
  void TearDown() override { fs::remove_all(WorkDir()); }
};

const auto* const kEnv = testing::AddGlobalTestEnvironment(new ClipsEnvironment);

// Every analysis module of the editor on a compiled model of its task.
PlaneAeConfig ModelSet() {
  PlaneAeConfig config;
  auto& items = config.model_info.items;
  items[1].model_path = ModelDir("cam") + "/scenery.mlmodelc";
  items[2].model_path = ModelDir("cls") + "/cls_t50.mlmodelc";
  // The occlusion network calls a frame clean by its brightness alone.
  items[4].model_path = ModelDir("occ") + "/occlusion_brightness.mlmodelc";
  items[5].model_path = ModelDir("dense") + "/regress_t2.mlmodelc";
  items[7].model_path = ModelDir("cls") + "/cls_t51.mlmodelc";
  items[8].model_path = ModelDir("cls") + "/cls_t17.mlmodelc";
  items[10].model_path = ModelDir("cls") + "/cls_t53.mlmodelc";
  items[13].model_path = ModelDir("dense") + "/feat_sscd224.mlmodelc";
  return config;
}

VideoInputInfo Input(const std::string& name, const std::string& cache_dir, int frames = kFrames,
                     bool camera = false) {
  VideoInputInfo in;
  in.video_name = name;
  in.fps = static_cast<float>(kFps);
  in.frame_count = frames;
  in.cache_dir = cache_dir;
  in.use_camera_result = camera;
  return in;
}

const VideoOutputInfo* Find(const std::vector<VideoOutputInfo>& outputs, const std::string& name) {
  for (const VideoOutputInfo& out : outputs) {
    if (out.video_name == name) return &out;
  }
  return nullptr;
}

// Decodes the clip from its start and feeds each area's frames as the
// editor listed them; the frames it decoded, by id, for the caller's checks.
void FeedClip(PlaneAe& editor, const VideoOutputInfo& out, const std::string& file,
              std::map<int, double>* brightness = nullptr) {
  ASSERT_EQ(editor.VideoStart(out.video_name), 0);
  cv::VideoCapture capture(file);
  ASSERT_TRUE(capture.isOpened()) << file;
  std::map<int, cv::Mat> decoded;
  cv::Mat frame;
  for (int id = 0; capture.read(frame); ++id) decoded[id] = frame.clone();
  ASSERT_EQ(static_cast<int>(decoded.size()), kFrames) << file;
  for (const std::vector<int>& ids : out.sampled_frames) {
    ASSERT_FALSE(ids.empty());
    ASSERT_EQ(editor.VideoSectionStart({ids.front(), ids.back()}), 0);
    for (int id : ids) {
      ASSERT_TRUE(decoded.count(id)) << id;
      ASSERT_EQ(editor.FeedPlaneFrame(decoded[id], id), 0) << out.video_name << " frame " << id;
      if (brightness) {
        cv::Mat gray;
        cv::cvtColor(decoded[id], gray, cv::COLOR_BGR2GRAY);
        (*brightness)[id] = cv::mean(gray)[0];
      }
    }
    ASSERT_EQ(editor.VideoSectionEnd(), 0);
  }
  ASSERT_EQ(editor.VideoEnd(), 0);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Cut {
  std::string video;
  int start;
  int end;
  bool operator==(const Cut& o) const { return video == o.video && start == o.start && end == o.end; }
};

std::vector<Cut> Cuts(const BackendResult& result) {
  std::vector<Cut> cuts;
  for (const ae::SectionInfo& s : result.sections) cuts.push_back({s.video_stem, s.start, s.end});
  return cuts;
}

const std::vector<std::string> kClips = {"still", "pan", "dark"};

std::vector<VideoInputInfo> ClipInputs(const std::string& cache_dir) {
  std::vector<VideoInputInfo> inputs;
  for (const std::string& clip : kClips) inputs.push_back(Input(clip, cache_dir));
  return inputs;
}

TEST(PlaneAeJob, TheEditLeavesOutTheDarkClipAndASecondJobReadsTheCaches) {
  const std::string cache = Work("job_cache");
  ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
  std::vector<VideoOutputInfo> outputs;
  BackendResult first;
  std::map<std::string, std::map<int, double>> brightness;
  std::vector<int> progress;
  {
    PlaneAe editor(ModelSet());
    ASSERT_EQ(editor.ParseVideoInfo(ClipInputs(cache), outputs), 0);
    ASSERT_EQ(outputs.size(), kClips.size());
    for (const std::string& clip : kClips) {
      const VideoOutputInfo* out = Find(outputs, clip);
      ASSERT_NE(out, nullptr) << clip;
      EXPECT_TRUE(out->need_send_frame);
      EXPECT_FALSE(out->need_camera_result);
      ASSERT_FALSE(out->sampled_frames.empty());
      FeedClip(editor, *out, Work(clip + ".mp4"), &brightness[clip]);
      // The cache is one line of JSON holding the analysed frames.
      const std::string text = ReadText(cache + "/" + clip + "_aev3h_frontend.json");
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.find('\n'), std::string::npos);
      const nlohmann::json doc = nlohmann::json::parse(text);
      EXPECT_EQ(doc["video_name"], clip);
      EXPECT_TRUE(doc["plane_sampled_info"]["pending_area"].empty());
      EXPECT_FALSE(doc["plane_sampled_info"]["sampled_info"]["motion"]["frame_ids"].empty());
    }
    ASSERT_EQ(editor.RunBackend([&progress](int p) { progress.push_back(p); }, first), 0);
  }
  // The dark clip is the one OpenCV measures dark.
  auto mean_of = [&](const std::string& clip) {
    double sum = 0;
    for (const auto& f : brightness[clip]) sum += f.second;
    return sum / static_cast<double>(brightness[clip].size());
  };
  ASSERT_LT(mean_of("dark"), 0.2 * mean_of("still"));
  ASSERT_FALSE(first.sections.empty());
  std::set<std::string> used;
  for (const ae::SectionInfo& s : first.sections) {
    used.insert(s.video_stem);
    EXPECT_LE(0, s.start);
    EXPECT_LE(s.start, s.end);
    EXPECT_LE(s.end, kFrames);
  }
  EXPECT_EQ(used.count("dark"), 0u) << "the dark clip made it into the edit";
  EXPECT_FALSE(used.empty());
  // Progress comes in order, from the start of the edit.
  ASSERT_FALSE(progress.empty());
  EXPECT_LE(0, progress.front());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LE(progress.back(), 100);

  // A second job on the same clips asks for no frame and edits the same.
  {
    PlaneAe editor(ModelSet());
    std::vector<VideoOutputInfo> again;
    ASSERT_EQ(editor.ParseVideoInfo(ClipInputs(cache), again), 0);
    ASSERT_EQ(again.size(), kClips.size());
    for (const VideoOutputInfo& out : again) {
      EXPECT_FALSE(out.need_send_frame) << out.video_name;
      EXPECT_FALSE(out.need_camera_result) << out.video_name;
      EXPECT_TRUE(out.sampled_frames.empty()) << out.video_name;
    }
    EXPECT_EQ(editor.VideoStart("still"), 716);  // nothing left to feed
    BackendResult second;
    ASSERT_EQ(editor.RunBackend({}, second), 0);
    EXPECT_EQ(Cuts(second), Cuts(first));
  }

  // A damaged cache is refused and set aside; the next job analyses that
  // clip from the start again and the others not at all.
  const std::string pan_cache = cache + "/pan_aev3h_frontend.json";
  const std::string text = ReadText(pan_cache);
  {
    std::ofstream out(pan_cache, std::ios::binary | std::ios::trunc);
    out << text.substr(0, text.size() / 2);
  }
  {
    PlaneAe editor(ModelSet());
    std::vector<VideoOutputInfo> refused;
    EXPECT_EQ(editor.ParseVideoInfo(ClipInputs(cache), refused), 715);
    EXPECT_FALSE(fs::exists(pan_cache));
    EXPECT_EQ(fs::file_size(pan_cache + ".damaged"), text.size() / 2);
  }
  {
    PlaneAe editor(ModelSet());
    std::vector<VideoOutputInfo> again;
    ASSERT_EQ(editor.ParseVideoInfo(ClipInputs(cache), again), 0);
    const VideoOutputInfo* pan = Find(again, "pan");
    ASSERT_NE(pan, nullptr);
    EXPECT_TRUE(pan->need_send_frame);
    EXPECT_EQ(pan->sampled_frames, Find(outputs, "pan")->sampled_frames);
    EXPECT_FALSE(Find(again, "still")->need_send_frame);
    EXPECT_FALSE(Find(again, "dark")->need_send_frame);
  }
}

// The front end's analysis is not needed for the order of the calls: these
// editors run on a model set without models and never analyse a frame.
struct Job {
  PlaneAe editor{PlaneAeConfig()};
  std::vector<VideoOutputInfo> outputs;
};

std::unique_ptr<Job> ParsedJob(const std::string& cache) {
  auto job = std::make_unique<Job>();
  const std::vector<VideoInputInfo> inputs = {Input("flat", cache, 300), Input("nocache", "", 300),
                                              Input("cam", cache, 300, true), Input("empty", cache, 0)};
  EXPECT_EQ(job->editor.ParseVideoInfo(inputs, job->outputs), 0);
  return job;
}

std::pair<int, int> FirstArea(const Job& job, const std::string& name) {
  const VideoOutputInfo* out = Find(job.outputs, name);
  if (!out || out->sampled_frames.empty()) return {-2, -2};
  return {out->sampled_frames.front().front(), out->sampled_frames.front().back()};
}

TEST(PlaneAeCalls, EachBadCallOrderGetsItsCodeAndLeavesTheStateAsItWas) {
  const std::string cache = Work("calls_cache");
  ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(90, 120, 150));
  using Step = std::function<int(Job&)>;
  auto start = [](const std::string& name) { return Step([name](Job& j) { return j.editor.VideoStart(name); }); };
  auto open = [](const std::string& name) {
    return Step([name](Job& j) { return j.editor.VideoSectionStart(FirstArea(j, name)); });
  };
  const Step open_other = [](Job& j) { return j.editor.VideoSectionStart({1, 2}); };
  const Step feed = [frame](Job& j) { return j.editor.FeedPlaneFrame(frame, FirstArea(j, "flat").first); };
  const Step close = [](Job& j) { return j.editor.VideoSectionEnd(); };
  const Step end = [](Job& j) { return j.editor.VideoEnd(); };
  struct Case {
    const char* what;
    std::vector<std::pair<Step, int>> steps;
  } cases[] = {
      {"a camera video cannot be started", {{start("cam"), 716}, {feed, 718}}},
      {"a video that needs nothing cannot be started", {{start("empty"), 716}}},
      {"a video the job does not have", {{start("other"), 716}}},
      {"a second video while one is current", {{start("flat"), 0}, {start("nocache"), 717}}},
      {"an area without a video", {{open("flat"), 718}, {close, 718}, {end, 718}, {feed, 718}}},
      {"frames before an area is open", {{start("flat"), 0}, {feed, 720}, {close, 720}}},
      {"an area while one is open", {{start("flat"), 0}, {open("flat"), 0}, {open("flat"), 719}, {feed, 0}}},
      {"a range that is not an area of the video", {{start("flat"), 0}, {open_other, 700}, {feed, 720}}},
      {"no cache folder: the video stays current",
       {{start("nocache"), 0}, {open("nocache"), 0}, {close, 0}, {end, 721}, {start("flat"), 717}}},
      {"a video ended with an area open", {{start("flat"), 0}, {open("flat"), 0}, {end, 0}, {close, 718},
                                            {start("flat"), 0}, {open("flat"), 0}}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Job> job = ParsedJob(cache);
    int index = 0;
    for (const auto& step : c.steps) EXPECT_EQ(step.first(*job), step.second) << c.what << ", step " << index++;
  }
}

TEST(PlaneAeCalls, ParseVideoInfoAnswersInOrderAndRefusesWhatItCannotDo) {
  const std::string cache = Work("parse_cache");
  ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
  {
    PlaneAe editor{PlaneAeConfig()};
    std::vector<VideoOutputInfo> outputs;
    EXPECT_EQ(editor.ParseVideoInfo({}, outputs), 0);
    EXPECT_TRUE(outputs.empty());
  }
  {
    // Camera videos first, then the flat videos that need nothing, then the
    // analysed ones.
    std::unique_ptr<Job> job = ParsedJob(cache);
    ASSERT_EQ(job->outputs.size(), 4u);
    EXPECT_EQ(job->outputs[0].video_name, "cam");
    EXPECT_TRUE(job->outputs[0].need_camera_result);
    EXPECT_FALSE(job->outputs[0].need_send_frame);
    EXPECT_EQ(job->outputs[1].video_name, "empty");
    EXPECT_FALSE(job->outputs[1].need_send_frame);
    EXPECT_FALSE(job->outputs[1].need_camera_result);
    std::set<std::string> analysed{job->outputs[2].video_name, job->outputs[3].video_name};
    EXPECT_EQ(analysed, (std::set<std::string>{"flat", "nocache"}));
    for (int i : {2, 3}) {
      EXPECT_TRUE(job->outputs[i].need_send_frame);
      ASSERT_FALSE(job->outputs[i].sampled_frames.empty());
      const std::vector<int>& ids = job->outputs[i].sampled_frames.front();
      EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
      EXPECT_LE(0, ids.front());
      EXPECT_LT(ids.back(), 301);
    }
  }
  {
    PlaneAe editor{PlaneAeConfig()};
    std::vector<VideoOutputInfo> outputs(1);
    EXPECT_EQ(editor.ParseVideoInfo({Input("flat", cache, 300)}, outputs), 707);
  }
  // A name that would put its cache file outside the cache folder is refused
  // before anything is read or written.
  const std::string inner = cache + "/inner";
  ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
  {
    std::ofstream planted(cache + "/x_aev3h_frontend.json");
    planted << "{}";
  }
  for (const char* name : {"../x", "a/b", "..", ""}) {
    PlaneAe editor{PlaneAeConfig()};
    std::vector<VideoOutputInfo> outputs;
    EXPECT_EQ(editor.ParseVideoInfo({Input(name, inner, 300)}, outputs), 700) << name;
    EXPECT_TRUE(outputs.empty()) << name;
  }
  EXPECT_EQ(ReadText(cache + "/x_aev3h_frontend.json"), "{}");
  // Without a cache folder the name is only a key.
  {
    PlaneAe editor{PlaneAeConfig()};
    std::vector<VideoOutputInfo> outputs;
    EXPECT_EQ(editor.ParseVideoInfo({Input("a/b", "", 300)}, outputs), 0);
  }
  // A cache that is JSON but not a front-end record, and one that is not
  // JSON at all: refused, no outputs, set aside.
  for (const char* content : {"{\"video_name\": 3}", "", "[1, 2"}) {
    const std::string path = cache + "/bad_aev3h_frontend.json";
    {
      std::ofstream out(path, std::ios::trunc);
      out << content;
    }
    PlaneAe editor{PlaneAeConfig()};
    std::vector<VideoOutputInfo> outputs;
    EXPECT_EQ(editor.ParseVideoInfo({Input("bad", cache, 300)}, outputs), 715) << content;
    EXPECT_TRUE(outputs.empty());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(path + ".damaged"));
  }
}

// The 480 seconds of a job: every flat video with work gets the mean work
// per video (at most 3 s), the rest is shared by length. The figures are
// worked by hand from that rule: 10 s and 30 s give 3 + 464 / 4 and
// 3 + 464 * 3 / 4; 200 one-second videos give 1 + 280 / 200 each. Each
// video here is shorter than its share, so its front end plans the whole
// video at once and keeps the share less the video's length.
TEST(PlaneAeCalls, FlatVideosShareTheSamplingBudgetByTheirWork) {
  struct ShareCase {
    const char* what;
    std::vector<VideoInputInfo> inputs;
    std::map<std::string, float> shares;
  };
  const std::map<std::string, float> seconds = {{"ten", 10.f}, {"thirty", 30.f}};
  std::vector<VideoInputInfo> many;
  std::map<std::string, float> many_shares;
  for (int i = 0; i < 200; ++i) {
    VideoInputInfo in = Input("v" + std::to_string(i), "", 30);
    in.fps = 30.f;
    many.push_back(in);
    many_shares[in.video_name] = 2.4f;
  }
  VideoInputInfo ten = Input("ten", "", 300);
  ten.fps = 30.f;
  VideoInputInfo thirty = Input("thirty", "", 900);
  thirty.fps = 30.f;
  VideoInputInfo camera = Input("camera", "", 600, true);
  const ShareCase cases[] = {
      {"10 and 30 s, a camera video and an empty one",
       {ten, camera, thirty, Input("empty", "", 0)},
       {{"ten", 121.5f}, {"thirty", 358.5f}}},
      {"200 videos of 1 s", many, many_shares},
  };
  for (const ShareCase& c : cases) {
    PlaneAe editor{PlaneAeConfig()};
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(editor.ParseVideoInfo(c.inputs, outputs), 0) << c.what;
    const std::map<std::string, float> got = PlaneAeTestAccess::SampleSeconds(editor);
    ASSERT_EQ(got.size(), c.shares.size()) << c.what;
    for (const auto& want : c.shares) {
      ASSERT_TRUE(got.count(want.first)) << c.what << ": " << want.first;
      const float length = seconds.count(want.first) ? seconds.at(want.first) : 1.f;
      EXPECT_NEAR(got.at(want.first), want.second - length, 1e-3f) << c.what << ": " << want.first;
    }
  }
}

// A cache whose record restores is used whatever video name it holds: a
// record without pending areas means the video needs nothing, and the file
// stays in place.
TEST(PlaneAeCalls, ACacheThatRestoresIsUsedWhateverNameItHolds) {
  const std::string cache = Work("named_cache");
  ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
  const std::string path = cache + "/moved_aev3h_frontend.json";
  const std::string content = "{\"video_name\": \"elsewhere\", \"type\": \"plane\"}";
  {
    std::ofstream out(path);
    out << content;
  }
  PlaneAe editor{PlaneAeConfig()};
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(editor.ParseVideoInfo({Input("moved", cache, 300)}, outputs), 0);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].video_name, "moved");
  EXPECT_FALSE(outputs[0].need_send_frame);
  EXPECT_FALSE(outputs[0].need_camera_result);
  EXPECT_TRUE(outputs[0].sampled_frames.empty());
  EXPECT_EQ(ReadText(path), content);
  EXPECT_FALSE(fs::exists(path + ".damaged"));
}

// A cache left half-finished: frames 100 to 200 of a 30-s video are still
// pending, the rest finished. The next job counts only the pending 10 s as
// the video's work (its share of the 480 s is all of it, 480 s, less the
// 10 s it plans at once) and asks only for frames of the pending area and
// the few sampling steps the front end reads around an area.
TEST(PlaneAeCalls, AHalfFinishedCacheAsksOnlyForItsPendingFrames) {
  const std::string cache = Work("half_cache");
  ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
  const std::string path = cache + "/half_aev3h_frontend.json";
  {
    PlaneAe editor{PlaneAeConfig()};
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(editor.ParseVideoInfo({Input("half", cache, 300)}, outputs), 0);
    ASSERT_EQ(editor.VideoStart("half"), 0);
    ASSERT_EQ(editor.VideoEnd(), 0);
  }
  nlohmann::json doc = nlohmann::json::parse(ReadText(path));
  doc["plane_sampled_info"]["finished_area"] = nlohmann::json::array({{0, 100}, {200, 300}});
  doc["plane_sampled_info"]["pending_area"] = nlohmann::json::array({{100, 200}});
  {
    std::ofstream out(path, std::ios::trunc);
    out << doc.dump();
  }
  PlaneAe editor{PlaneAeConfig()};
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(editor.ParseVideoInfo({Input("half", cache, 300)}, outputs), 0);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_TRUE(outputs[0].need_send_frame);
  ASSERT_FALSE(outputs[0].sampled_frames.empty());
  for (const std::vector<int>& ids : outputs[0].sampled_frames) {
    ASSERT_FALSE(ids.empty());
    EXPECT_LE(100 - 10, ids.front());
    EXPECT_LT(ids.back(), 200 + 10);
  }
  const std::map<std::string, float> left = PlaneAeTestAccess::SampleSeconds(editor);
  ASSERT_EQ(left.count("half"), 1u);
  EXPECT_NEAR(left.at("half"), 480.f - 10.f, 1e-3f);
}

TEST(PlaneAeCalls, AFailedCacheWriteKeepsTheVideoCurrentAndLeavesNoPartialFile) {
  const std::string cache = Work("gone_cache");
  ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
  std::unique_ptr<Job> job = ParsedJob(cache);
  ASSERT_EQ(job->editor.VideoStart("flat"), 0);
  fs::remove_all(cache);
  EXPECT_EQ(job->editor.VideoEnd(), 713);
  EXPECT_EQ(job->editor.VideoStart("nocache"), 717);
  ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
  EXPECT_EQ(job->editor.VideoEnd(), 0);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(cache)) files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"flat_aev3h_frontend.json"});
  // The record it wrote still lists the unanalysed video as pending.
  const nlohmann::json doc = nlohmann::json::parse(ReadText(cache + "/flat_aev3h_frontend.json"));
  EXPECT_FALSE(doc["plane_sampled_info"]["pending_area"].empty());
}

// A job of `clips` analysed through the editor into `cache`.
std::unique_ptr<PlaneAe> FedEditor(const std::string& cache, const std::vector<std::string>& clips) {
  fs::create_directories(cache);
  auto editor = std::make_unique<PlaneAe>(ModelSet());
  std::vector<VideoInputInfo> inputs;
  for (const std::string& clip : clips) inputs.push_back(Input(clip, cache));
  std::vector<VideoOutputInfo> outputs;
  EXPECT_EQ(editor->ParseVideoInfo(inputs, outputs), 0);
  for (const VideoOutputInfo& out : outputs) FeedClip(*editor, out, Work(out.video_name + ".mp4"));
  return editor;
}

ae::backend::AutoEditorSampledData::ScoreGroup Scores(const nlohmann::json& item) {
  return {item.at("frame_ids").get<std::vector<int32_t>>(), item.at("scores").get<std::vector<float>>()};
}

// What a camera would hand over for a clip: the analysis the editor cached
// for it, in the camera's own record. The cache keeps the shake measure in
// the editor's packed form, which is not the camera's: it is left out.
ae::backend::AutoEditorSampledData CameraData(const std::string& cache_file) {
  const nlohmann::json info = nlohmann::json::parse(ReadText(cache_file))["plane_sampled_info"]["sampled_info"];
  ae::backend::AutoEditorSampledData data;
  data.highlight = Scores(info["highlight"]);
  data.doing = Scores(info["doing"]);
  data.relic = Scores(info["relic"]);
  data.emotion = Scores(info["emotion"]);
  data.pov = Scores(info["pov"]);
  data.occlusion = Scores(info["occlusion"]);
  data.places = Scores(info["places"]);
  data.motion = Scores(info["motion"]);
  data.hl_waste = Scores(info["hl_waste"]);
  data.hl_waste_filter = Scores(info["hl_waste_filter"]);
  data.video_scene.frame_ids = info["video_scene"]["frame_ids"].get<std::vector<int32_t>>();
  data.video_scene.values = info["video_scene"]["scores"].get<std::vector<std::vector<float>>>();
  // The scenery detector's scores; its boxes play no part here.
  data.scenery.frame_ids = info["scenery_det"]["frame_ids"].get<std::vector<int32_t>>();
  data.scenery.scores = info["scenery_det"]["scores"].get<std::vector<float>>();
  data.scenery.results.resize(data.scenery.frame_ids.size());
  data.dedup.frame_ids = info["dedup_feat"]["frame_ids"].get<std::vector<int32_t>>();
  data.dedup.values = info["dedup_feat"]["dedup_feats"].get<std::vector<std::vector<float>>>();
  return data;
}

TEST(PlaneAeCameraResults, AreTakenOnlyWhereAskedForAndMakeTheEdit) {
  const std::string cache = Work("camera_cache");
  ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
  // The camera's analysis of the pan.
  FedEditor(Work("camera_source"), {"pan"});
  const ae::backend::AutoEditorSampledData data = CameraData(Work("camera_source/pan_aev3h_frontend.json"));
  ASSERT_FALSE(data.motion.frame_ids.empty());
  {
    std::unique_ptr<Job> job = ParsedJob(cache);
    EXPECT_EQ(job->editor.FeedCameraFrontResult("flat", data), 700);
    EXPECT_EQ(job->editor.FeedCameraFrontResult("other", data), 716);
    // Serialised results cannot be read: refused, not silently dropped.
    EXPECT_EQ(job->editor.FeedCameraFrontResult("cam", std::vector<int8_t>{1, 2, 3}), 700);
    EXPECT_EQ(job->editor.FeedCameraFrontResult("other", std::vector<int8_t>{}), 716);
    EXPECT_EQ(job->editor.BackendCancle(), 702);
    // Nothing was analysed: the edit has no sections to give, says so and
    // leaves the result alone.
    BackendResult result;
    result.scene = "untouched";
    EXPECT_NE(job->editor.RunBackend({}, result), 0);
    EXPECT_EQ(result.scene, "untouched");
    EXPECT_TRUE(result.sections.empty());
  }
  // A job of the still shot, fed, and a camera clip whose analysis the
  // camera made.
  PlaneAe editor(ModelSet());
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(editor.ParseVideoInfo({Input("still", cache), Input("cam", cache, kFrames, true)}, outputs), 0);
  ASSERT_TRUE(Find(outputs, "cam")->need_camera_result);
  FeedClip(editor, *Find(outputs, "still"), Work("still.mp4"));
  BackendResult result;
  ASSERT_EQ(editor.RunBackend({}, result), 0);
  std::set<std::string> used;
  for (const ae::SectionInfo& s : result.sections) used.insert(s.video_stem);
  EXPECT_EQ(used, std::set<std::string>{"still"}) << "a camera clip without its analysis took part";

  // Taken, and taken again: the second replaces the first. The camera's
  // record holds no copy-detection features, without which the section
  // stage keeps no section of a clip, so the clip's share stays unseen in
  // the sections; the edit over both still succeeds.
  EXPECT_EQ(editor.FeedCameraFrontResult("cam", data), 0);
  EXPECT_EQ(editor.FeedCameraFrontResult("cam", data), 0);
  ASSERT_EQ(editor.RunBackend({}, result), 0);
  used.clear();
  for (const ae::SectionInfo& s : result.sections) used.insert(s.video_stem);
  EXPECT_EQ(used.count("still"), 1u);
  // The camera's analysis is never written to the cache.
  EXPECT_FALSE(fs::exists(cache + "/cam_aev3h_frontend.json"));
  // A cancel after the edit has ended returns at once.
  EXPECT_EQ(editor.BackendCancle(), 0);

  // A camera clip whose analysis is in its cache needs none from the camera.
  PlaneAe cached(PlaneAeConfig{});
  outputs.clear();
  ASSERT_EQ(cached.ParseVideoInfo({Input("pan", Work("camera_source"), kFrames, true)}, outputs), 0);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_FALSE(outputs[0].need_camera_result);
  EXPECT_FALSE(outputs[0].need_send_frame);
  EXPECT_EQ(cached.FeedCameraFrontResult("pan", data), 700);
}

// The state of a thread of this process, from the kernel: 'S' while it
// sleeps on a lock or condition.
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

TEST(PlaneAeBackend, ACancelFromASecondThreadStopsTheEditAndKeepsTheEarlierResult) {
  std::unique_ptr<PlaneAe> fed = FedEditor(Work("cancel_cache"), {"still", "pan"});
  PlaneAe& editor = *fed;
  BackendResult result;
  std::vector<int> whole;
  ASSERT_EQ(editor.RunBackend([&whole](int p) { whole.push_back(p); }, result), 0);
  ASSERT_FALSE(result.sections.empty());
  ASSERT_TRUE(std::is_sorted(whole.begin(), whole.end()));
  const std::vector<Cut> before = Cuts(result);

  // The canceller starts once the edit has reported its first progress; the
  // edit's thread holds that report until the canceller has posted its
  // request and sleeps waiting for the acknowledgement.
  std::mutex mutex;
  std::condition_variable cond;
  bool started = false;
  std::atomic<pid_t> canceller_tid{0};
  std::vector<int> progress;
  int cancel_code = -1;
  std::thread canceller;
  {
    std::unique_lock<std::mutex> lock(mutex);
    canceller = std::thread([&] {
      {
        std::unique_lock<std::mutex> wait(mutex);
        cond.wait(wait, [&] { return started; });
      }
      canceller_tid = static_cast<pid_t>(::syscall(SYS_gettid));
      cancel_code = editor.BackendCancle();
    });
  }
  auto callback = [&](int p) {
    progress.push_back(p);
    if (progress.size() != 1) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      started = true;
    }
    cond.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t tid = canceller_tid.load();
      if (tid != 0 && ThreadState(tid) == 'S') break;
      std::this_thread::yield();
    }
  };
  const int code = editor.RunBackend(callback, result);
  canceller.join();
  EXPECT_EQ(cancel_code, 0);
  EXPECT_NE(code, 0) << "a cancelled edit is not reported as a success";
  EXPECT_EQ(Cuts(result), before) << "the earlier result was overwritten";
  // The acknowledging point reported once more; nothing after it.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0], whole.front());
  EXPECT_GE(progress[1], progress[0]);

  // The next edit is not cancelled and gives the same sections as the first.
  BackendResult again;
  ASSERT_EQ(editor.RunBackend({}, again), 0);
  EXPECT_EQ(Cuts(again), before);
}

}  // namespace
}  // namespace plane_ae
}  // namespace vxb
