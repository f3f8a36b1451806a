// The mixed-footage editor as a program that links libcamfx alone uses it:
// describing a job, its front-end caches, the camera's own results and the
// gathering of every video's results for the back end.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_video.h"
#include "porta_cut.h"

namespace vxb {
namespace porta_cut {

// The seconds each plane video's front end was given to sample.
class PortaCutTestAccess {
 public:
  // Reads the editor's private map of plane videos, so PortaCut has to grant this class access.
  // Entries with a null pointer are skipped, which lets a caller compare the size of the returned
  // map with the number of plane videos that were really given time.
  static std::map<std::string, float> SampleSeconds(const PortaCut& c) {
    std::map<std::string, float> seconds;
    for (const auto& entry : c.plane_videos_) {
      if (entry.second) seconds[entry.first] = entry.second->RemainingSeconds();
    }
    return seconds;
  }
};

}  // namespace porta_cut
}  // namespace vxb

namespace {

using vxa::dynamic_ae::MODULE_NAME;
using vxa::dynamic_ae::SampledModuleInfo;
using vxa::dynamic_ae::SaveFrontendInfo;
using vxb::porta_cut::PortaCut;
using vxb::porta_cut::PortaCutConfig;
using vxb::porta_cut::VideoInputInfo;
using vxb::porta_cut::VideoOutputInfo;

// Shooting modes that select each handle mode (with the mode flag set
// unless noted).
constexpr int kPlaneShot = 0;    // handle mode 3
constexpr int kCloseShot = 1;    // handle mode 1
constexpr int kActionShot = 3;   // handle mode 2; without the flag handle mode 4
constexpr int kUnknownShot = 5;  // handle mode 0

// Builds an input with the least a description needs. No cache folder is set, so a video made here
// neither reads nor writes a cache unless it is passed through Cached. By default it is a flat
// plane video with its mode flag set.
VideoInputInfo Video(const std::string& name, float fps, int frames, int shot = kPlaneShot, bool has_shot = true,
                     int src = 0) {
  VideoInputInfo v;
  v.video_name = name;
  v.fps = fps;
  v.frame_count = frames;
  // The cast lets the tables below use plain numbers, including values that are chosen because
  // they belong to no set of shooting modes.
  v.shooting_mode = static_cast<vxa::dynamic_ae::SHOOTING_MODE>(shot);
  v.has_shooting_mode = has_shot;
  v.video_src_type = src;
  return v;
}

// Looks an output up by name because outputs do not come in input order. The pointer refers into
// the vector and is valid only until the vector is changed. It is null for a name that is not
// listed.
const VideoOutputInfo* Find(const std::vector<VideoOutputInfo>& outputs, const std::string& name) {
  for (const auto& o : outputs) {
    if (o.video_name == name) return &o;
  }
  return nullptr;
}

// Includes last when the steps land on it: Range(105, 195, 6) runs 105, 111, ... 195 and holds 16
// ids.
std::vector<int32_t> Range(int first, int last, int step) {
  std::vector<int32_t> ids;
  for (int i = first; i <= last; i += step) ids.push_back(i);
  return ids;
}

// A file that cannot be opened reads as an empty string, so callers that depend on the content
// check its size or search it for known text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A failed stat of whatever kind counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Hidden files are listed too, so a temporary file left behind by a save would show up in the
// comparison. A folder that cannot be opened gives an empty set.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
  }
  return names;
}

// Gives each test a folder of its own that is removed afterwards. Within a test several PortaCut
// objects share that folder, one after the other, which is how the tests play a first job and the
// job that later finds its caches.
class PortaCutJob : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/porta_cut_XXXXXX";
    // mkdtemp writes the generated name over the six X characters in place, so it needs the
    // string's own writable buffer. dir_ is taken from the pattern only after that succeeded.
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The quotes keep a temporary path with spaces in it as one argument to rm.
    const std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  // Must match the naming the editor uses for its caches. The video name goes in whole, with its
  // extension: a.mp4 becomes a.mp4_aev3h_frontend.pb.bin.
  std::string CachePath(const std::string& name) const { return dir_ + "/" + name + "_aev3h_frontend.pb.bin"; }
  // The cache file as protoc reads it, in protobuf text form.
  std::string Decode(const std::string& path) const {
    // The text goes to a file inside the test folder and is removed after reading, so that a later
    // Listing sees only what the editor wrote.
    const std::string out = dir_ + "/decoded.txt";
    // Running protoc on the schema checks the bytes independently of the editor's own loader,
    // which could otherwise agree with a mistake in the saver. VEYRA_PROTOC and VEYRA_AE_PROTO_DIR
    // have to be string macros at compile time.
    const std::string cmd = std::string(VEYRA_PROTOC) + " --proto_path=" + VEYRA_AE_PROTO_DIR +
                            " --decode=PbMsg_SaveFrontendInfo proto_datas.proto < '" + path + "' > '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string text = ReadFile(out);
    std::remove(out.c_str());
    return text;
  }
  // Works on a copy, so the input handed in keeps having no cache folder.
  VideoInputInfo Cached(VideoInputInfo v) const {
    v.cache_dir = dir_;
    return v;
  }
  std::string dir_;
};

// A record with recognisable scores.
SampledModuleInfo Scores(float base) {
  // Each list has one score per frame id, as the cache loader demands. Scores(3) gives highlight
  // 3, 4, 5 and relic 6, 9, so a result found later can be traced to the base it was saved with.
  SampledModuleInfo s;
  s.highlight.frame_ids = {0, 6, 12};
  s.highlight.scores = {base, base + 1, base + 2};
  s.relic.frame_ids = {0, 6};
  s.relic.scores = {base * 2, base * 3};
  return s;
}

// ---------------------------------------------------------------------------
// Describing a job.

struct ParseCase {
  // Printed only when a check fails, to tell which row of the table it was.
  const char* what;
  std::vector<VideoInputInfo> inputs;
  // The value ParseVideoInfo must return for these inputs.
  int code;
};

// A refused description must leave the outputs empty, even when some of its videos are fine, as in
// the first case, where only the repeated name is wrong.
TEST_F(PortaCutJob, ParseRefusesUnusableInputs) {
  // Comparisons with NaN are false, so a check written as fps <= 0 would let it through. This case
  // holds the editor to a check that catches it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The name becomes part of the cache path, so this one would resolve to a file beside the test
  // folder. The check after the loop looks for exactly that file.
  VideoInputInfo unsafe_up = Cached(Video("../escape", 30, 300));
  VideoInputInfo unsafe_sub = Cached(Video("sub/clip.mp4", 30, 300));
  VideoInputInfo empty_name = Cached(Video("", 30, 300));
  const ParseCase cases[] = {
      {"a video named twice", {Video("a", 30, 300), Video("b", 30, 300), Video("a", 25, 100)}, 736},
      {"no frame rate", {Video("a", 0, 300)}, 700},
      {"no frames", {Video("a", 30, 0)}, 700},
      {"no frames, and a cache folder", {Cached(Video("a", 30, 0))}, 700},
      {"a frame rate that is not a number", {Video("a", nan, 300)}, 700},
      {"a name that climbs out of the cache folder", {unsafe_up}, 700},
      {"a name with a folder in it", {unsafe_sub}, 700},
      {"an empty name with a cache folder", {empty_name}, 700},
  };
  for (const ParseCase& c : cases) {
    // A new editor for each case, because an editor remembers the videos of an earlier
    // description. The braces matter as well: with parentheses the line would declare a function.
    PortaCut cut{PortaCutConfig()};
    std::vector<VideoOutputInfo> outputs;
    EXPECT_EQ(cut.ParseVideoInfo(c.inputs, outputs), c.code) << c.what;
    EXPECT_TRUE(outputs.empty()) << c.what;
  }
  // Nothing was written outside the folder, nor in it.
  EXPECT_FALSE(Exists(dir_ + "/../escape_aev3h_frontend.pb.bin"));
  // The cases with a cache folder must be refused before anything is created in it.
  EXPECT_TRUE(Listing(dir_).empty());
}

// Covers one video of each kind and works out the frames by hand. The action clip has 300 frames
// at 30 fps, so its middle is 150 and 3 s are 90 frames: 105 to 195. The long close shot has its
// middle at 450 and 10 s are 300 frames: 300 to 600.
TEST_F(PortaCutJob, ParseAsksForWhatEachKindOfVideoNeeds) {
  std::vector<VideoInputInfo> inputs = {
      Video("plane", 30, 300),
      Video("pano", 30, 600, kPlaneShot, true, 2),
      Video("short_close", 30, 45, kCloseShot),      // 1.5 s
      Video("long_close", 30, 900, kCloseShot),      // 30 s: 10 s around the middle
      Video("action", 30, 300, kActionShot),         // 3 s around the middle
      Video("still", 25, 1000, kActionShot, false),  // taken as 3 s, frame 0 only
      Video("unknown", 30, 150, kUnknownShot),
      Video("camera", 30, 240),
  };
  // Marks the video named camera, which therefore has to stay last in the list above.
  inputs.back().use_camera_result = true;
  PortaCut cut{PortaCutConfig()};
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(cut.ParseVideoInfo(inputs, outputs), 0);
  ASSERT_EQ(outputs.size(), inputs.size());

  // Only kinds whose answer is fixed are in this table. Plane videos follow a sampling plan and
  // are checked by the properties of their lists further down.
  struct Expect {
    const char* name;
    bool special, send, camera;
    // One inner list for each stretch to decode. An empty outer list means that no particular
    // frames are named, which differs from {{0}}, one list holding frame 0.
    std::vector<std::vector<int32_t>> frames;
  };
  const Expect expected[] = {
      {"short_close", true, false, false, {}},
      {"long_close", true, true, false, {Range(300, 600, 6)}},
      {"action", true, true, false, {Range(105, 195, 6)}},
      {"still", true, true, false, {{0}}},
      {"camera", false, false, true, {}},
      {"pano", false, true, false, {}},
  };
  for (const Expect& e : expected) {
    const VideoOutputInfo* o = Find(outputs, e.name);
    ASSERT_NE(o, nullptr) << e.name;
    EXPECT_EQ(o->is_special, e.special) << e.name;
    // Sending frames and naming them are separate: the panoramic video wants frames but names
    // none, and the short close shot is special yet wants nothing sent.
    EXPECT_EQ(o->need_send_frame, e.send) << e.name;
    EXPECT_EQ(o->need_camera_result, e.camera) << e.name;
    EXPECT_EQ(o->sampled_frames, e.frames) << e.name;
  }
  // (195 - 105) / 6 + 1 = 16, so both ends of the section are sampled.
  EXPECT_EQ(Find(outputs, "action")->sampled_frames[0].size(), 16u);

  // Plane videos (handle mode 0 is planned as one) list frames to decode,
  // each list ascending and inside the video.
  for (const char* name : {"plane", "unknown"}) {
    const VideoOutputInfo* o = Find(outputs, name);
    ASSERT_NE(o, nullptr) << name;
    EXPECT_TRUE(o->need_send_frame) << name;
    EXPECT_FALSE(o->is_special) << name;
    ASSERT_FALSE(o->sampled_frames.empty()) << name;
    // Has to agree with the frame counts given to these two videos in the inputs above.
    const int frames = std::string(name) == "plane" ? 300 : 150;
    for (const auto& list : o->sampled_frames) {
      ASSERT_FALSE(list.empty()) << name;
      EXPECT_GE(list.front(), 0) << name;
      EXPECT_LT(list.back(), frames) << name;
      // The strict comparison rules out repeated frames as well as descending ones.
      for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]) << name;
    }
  }

  // Outputs come special clips first, then camera, panoramic and plane videos.
  std::vector<std::string> order;
  // The inputs were deliberately given in another order, with the plane video first and the camera
  // video last, so copying the input order would fail here.
  for (const auto& o : outputs) order.push_back(o.video_name);
  const std::vector<std::string> expected_order = {"short_close", "long_close", "action", "still",
                                                   "camera",      "pano",       "plane",  "unknown"};
  EXPECT_EQ(order, expected_order);
}

TEST_F(PortaCutJob, ParseFailsOnFilledOutputsAndOnASecondDescription) {
  {
    PortaCut cut{PortaCutConfig()};
    // One default entry is enough to make the vector count as filled.
    std::vector<VideoOutputInfo> outputs(1);
    EXPECT_EQ(cut.ParseVideoInfo({Video("a", 30, 300)}, outputs), 707);
  }
  {
    PortaCut cut{PortaCutConfig()};
    std::vector<VideoOutputInfo> outputs;
    // An empty job succeeds and leaves the editor open for a real description, which the next call
    // makes with the same, still empty, vector.
    EXPECT_EQ(cut.ParseVideoInfo({}, outputs), 0);
    EXPECT_TRUE(outputs.empty());
    ASSERT_EQ(cut.ParseVideoInfo({Video("a", 30, 300)}, outputs), 0);
    std::vector<VideoOutputInfo> again;
    // The outputs are fresh this time, so the refusal comes from the name: the editor still knows
    // video a and reports it with the code used for a name given twice in one list.
    EXPECT_EQ(cut.ParseVideoInfo({Video("a", 30, 300)}, again), 736);
  }
}

// The 480 seconds of a job are shared among the plane videos that still have
// frames to sample: each gets the average remaining length up to 3 s, and the
// rest in proportion to its remaining length. Expected shares worked out with
// numpy from that rule (t = min(S / n, 3); a = t + (480 - n t) s / S).
TEST_F(PortaCutJob, PlaneVideosShareTheSamplingBudgetByTheirRemainingLength) {
  // The map names each video that must receive a share. A video of the inputs that is not in it
  // must receive none, which the size comparison below enforces.
  struct ShareCase {
    const char* what;
    std::vector<VideoInputInfo> inputs;
    std::map<std::string, float> shares;
  };
  VideoInputInfo camera = Video("camera", 30, 600);
  camera.use_camera_result = true;
  VideoInputInfo stated = Video("thirty", 30, 900);
  // If the stated 100 s were used, the sum would be 110 s instead of 40 s, and the 10 s video
  // would get about 46 s instead of 121.5 s.
  stated.duration = 100.f;  // the share follows the frames, not the stated length
  // First row: S = 60 and n = 3, so t = min(20, 3) = 3 and the 10 s video gets 3 + 471 * 10 / 60 =
  // 81.5. Its 20 s video runs at 25 fps, which shows that lengths are compared in seconds, not
  // frames. Second row: S = 3 and n = 2, so t = 1.5 and the 1 s video gets 1.5 + 477 / 3 = 160.5.
  const ShareCase cases[] = {
      {"10, 20 and 30 s", {Video("ten", 30, 300), Video("twenty", 25, 500), Video("thirty", 30, 900)},
       {{"ten", 81.5f}, {"twenty", 160.f}, {"thirty", 238.5f}}},
      {"short videos: the least share is their average", {Video("one", 30, 30), Video("two", 30, 60)},
       {{"one", 160.5f}, {"two", 319.5f}}},
      {"only plane videos count",
       {Video("ten", 30, 300), Video("pano", 30, 600, kPlaneShot, true, 2), camera,
        Video("action", 30, 300, kActionShot), stated},
       {{"ten", 121.5f}, {"thirty", 358.5f}}},
      {"one video gets it all", {Video("twenty", 30, 600)}, {{"twenty", 480.f}}},
  };
  for (const ShareCase& c : cases) {
    PortaCut cut{PortaCutConfig()};
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(cut.ParseVideoInfo(c.inputs, outputs), 0) << c.what;
    const std::map<std::string, float> got = vxb::porta_cut::PortaCutTestAccess::SampleSeconds(cut);
    // Comes before the lookups so that an extra entry, such as one for the camera or action video,
    // fails the case too.
    ASSERT_EQ(got.size(), c.shares.size()) << c.what;
    for (const auto& want : c.shares) {
      ASSERT_TRUE(got.count(want.first)) << c.what << ": " << want.first;
      // The tolerance absorbs rounding in single precision; the shares themselves are exact
      // decimals.
      EXPECT_NEAR(got.at(want.first), want.second, 1e-3f) << c.what << ": " << want.first;
    }
  }
}

// A resumed video counts only its pending frames; a finished one takes no share.
TEST_F(PortaCutJob, AResumedVideoSharesTheBudgetByItsPendingFrames) {
  // All three videos are 10 s long, so differences in their shares can come only from what their
  // caches say is left to do.
  const std::vector<VideoInputInfo> inputs = {Cached(Video("done", 30, 300)), Cached(Video("half", 30, 300)),
                                              Cached(Video("fresh", 30, 300))};
  {
    // This first editor exists to have the cache files written. Its scope ends before the second
    // one starts, so only the files connect the two.
    PortaCut cut{PortaCutConfig()};
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(cut.ParseVideoInfo(inputs, outputs), 0);
    SaveFrontendInfo done;
    done.plane_sampled_info.finished_area = {{0, 300}};
    done.plane_sampled_info.sampled_info = Scores(1.f);
    ASSERT_EQ(cut.SaveFrontEndResult("done", done), 0);
    SaveFrontendInfo half;
    // The finished part lies in the middle, which leaves two pending stretches. Both must be added
    // up for the expected share to come out.
    half.plane_sampled_info.finished_area = {{30, 150}};
    half.plane_sampled_info.pending_area = {{0, 30}, {150, 300}};  // 1 s and 5 s
    half.plane_sampled_info.sampled_info = Scores(2.f);
    ASSERT_EQ(cut.SaveFrontEndResult("half", half), 0);
  }
  PortaCut cut{PortaCutConfig()};
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(cut.ParseVideoInfo(inputs, outputs), 0);
  EXPECT_FALSE(Find(outputs, "done")->need_send_frame);
  const std::map<std::string, float> got = vxb::porta_cut::PortaCutTestAccess::SampleSeconds(cut);
  ASSERT_EQ(got.size(), 2u);
  // Pending are 6 s here and 10 s for the fresh video, so S = 16, n = 2 and t = 3. This one gets 3
  // + 474 * 6 / 16 = 180.75 and the other 3 + 474 * 10 / 16 = 299.25. Counting the finished video
  // as well would change both.
  EXPECT_NEAR(got.at("half"), 180.75f, 1e-3f);
  EXPECT_NEAR(got.at("fresh"), 299.25f, 1e-3f);
}

// A second description lists the plane videos of the first again, each once,
// and so no longer matches its inputs.
TEST_F(PortaCutJob, ASecondDescriptionListsEarlierPlaneVideosOnce) {
  PortaCut cut{PortaCutConfig()};
  std::vector<VideoOutputInfo> first;
  ASSERT_EQ(cut.ParseVideoInfo({Video("zeta", 30, 300), Video("alpha", 30, 150)}, first), 0);
  std::vector<VideoOutputInfo> second;
  // One input but three outputs is the mismatch behind 707. The outputs are filled in spite of the
  // error, and the loop below relies on that.
  EXPECT_EQ(cut.ParseVideoInfo({Video("mid", 30, 240)}, second), 707);
  // A multiset, since a plain set would hide a video that was listed twice.
  std::multiset<std::string> names;
  for (const auto& o : second) {
    names.insert(o.video_name);
    EXPECT_TRUE(o.need_send_frame) << o.video_name;
    EXPECT_FALSE(o.sampled_frames.empty()) << o.video_name;
  }
  EXPECT_EQ(names, std::multiset<std::string>({"alpha", "mid", "zeta"}));
}

// ---------------------------------------------------------------------------
// Handle modes and module lists.

TEST(PortaCutModes, ShootingModesChooseTheHandleModeAndItsAnalyses) {
  // One row: shooting mode, mode flag and source type go in; the handle mode and the ordered
  // analysis names come out.
  struct Case {
    int shot;
    bool has_shot;
    int src;
    int mode;
    std::vector<std::string> names;
  };
  const std::vector<std::string> det = {"pcd", "animal", "baby", "face", "hsv", "sscd"};
  // The flat and the panoramic list are both for handle mode 3 and differ in three names:
  // occlusion is only in the flat one, face_distortion and pano_dewaste only in the panoramic one.
  const std::vector<std::string> flat = {
      "pcd",        "animal", "baby",   "highlight",   "hlwaste",      "occlusion", "doing",           "relic",
      "face",       "emotion", "motion", "gaussian",   "scenery",      "pov",       "places",          "merged_det",
      "scenery_det", "shake", "hl_waste_filter", "video_scene", "hsv", "sscd"};
  const std::vector<std::string> pano = {
      "pcd",         "animal",     "baby",  "highlight",    "hlwaste", "doing",           "relic",
      "face",        "face_distortion", "emotion", "motion", "gaussian", "scenery",      "pov",
      "places",      "merged_det", "scenery_det", "pano_dewaste", "shake", "hl_waste_filter", "video_scene",
      "hsv",         "sscd"};
  // The source type changes the list but not the mode, as the two rows for shooting mode 0 show.
  // The flag matters as much as the number: shooting mode 3 gives mode 2 with it and mode 4
  // without it.
  const Case cases[] = {
      {3, false, 0, 4, {"occlusion", "hsv", "sscd"}},
      {3, true, 0, 2, det},
      {0, true, 0, 3, flat},
      {0, true, 2, 3, pano},
      {1, true, 0, 1, det},
      {5, true, 0, 0, {}},
      {5, false, 0, 0, {}},
      {7, true, 0, 0, {}},
      {13, false, 0, 0, {}},
      {101, true, 0, 0, {}},
      {100, true, 0, 3, flat},
      {9, false, 0, 0, {}},
      {22, false, 0, 4, {"occlusion", "hsv", "sscd"}},
  };
  for (const Case& c : cases) {
    VideoInputInfo v = Video("v", 30, 300, c.shot, c.has_shot, c.src);
    // The entry put in beforehand must be gone afterwards, also for handle mode 0, whose list is
    // empty. GetModuleList behaves the other way and appends.
    std::vector<std::string> names = {"left over"};
    // Two functions report the mode, and they have to agree for the same input.
    EXPECT_EQ(vxb::porta_cut::GetProcessType(v), c.mode) << c.shot << " " << c.has_shot;
    EXPECT_EQ(vxb::porta_cut::GetHandleModeAndList(v, names), c.mode) << c.shot << " " << c.has_shot;
    // Vectors are compared, so the order of the names counts as well.
    EXPECT_EQ(names, c.names) << c.shot << " " << c.has_shot << " " << c.src;
  }
}

// Every member of the three shooting-mode sets, with and without the mode
// flag, and the values around them that belong to none.
TEST(PortaCutModes, EveryShootingModeOfTheSetsChoosesItsHandleMode) {
  // The members share both expected modes, so each number is tried twice, once for each state of
  // the flag.
  struct Set {
    std::vector<int> members;
    int with_flag;
    int without_flag;
  };
  // Only the second set yields a handle mode other than 0 when the flag is missing. The last row
  // holds the neighbours and gaps, which must give 0 either way.
  const Set sets[] = {
      {{1, 2, 8, 9, 17, 21}, 1, 0},
      {{3, 4, 10, 14, 19, 22}, 2, 4},
      {{0, 6, 11, 12, 15, 16, 18, 20, 23, 24, 100, 102}, 3, 0},
      {{5, 7, 13, 25, 99, 101, 103, -1}, 0, 0},
  };
  for (const Set& set : sets) {
    for (int shot : set.members) {
      EXPECT_EQ(vxb::porta_cut::GetProcessType(Video("v", 30, 300, shot, true)), set.with_flag) << shot;
      EXPECT_EQ(vxb::porta_cut::GetProcessType(Video("v", 30, 300, shot, false)), set.without_flag) << shot;
    }
  }
}

// Several names may lead to one module, for example pcd, face_distortion and merged_det to 10.
// Names must match exactly: a capital letter or a trailing space is refused with 700.
TEST(PortaCutModes, AnalysisNamesMapToModules) {
  struct Case {
    const char* name;
    int code;
    int module;
  };
  const Case cases[] = {
      {"pcd", 0, 10},         {"face_distortion", 0, 10}, {"merged_det", 0, 10}, {"hlwaste", 0, 1},
      {"hl_waste_filter", 0, 1}, {"relic", 0, 2},         {"occlusion", 0, 3},   {"pov", 0, 4},
      {"places", 0, 5},       {"video_scene", 0, 6},      {"motion", 0, 7},      {"shake", 0, 8},
      {"scenery_det", 0, 9},  {"emotion", 0, 11},         {"hsv", 0, 12},        {"pano_dewaste", 0, 15},
      {"sscd", 0, 16},        {"figure_cut", 0, 17},      {"gaussian", 0, 0},    {"scenery", 0, 0},
      {"Pcd", 700, -1},       {"", 700, -1},              {"pcd ", 700, -1},
  };
  for (const Case& c : cases) {
    // Starts at -1 because 0 is a valid module. For a refused name the -1 must still be there,
    // which shows that the argument is left alone on failure.
    MODULE_NAME module = static_cast<MODULE_NAME>(-1);
    EXPECT_EQ(vxb::porta_cut::GetModuleNameFrontHandle(c.name, module), c.code) << c.name;
    EXPECT_EQ(static_cast<int>(module), c.module) << c.name;
  }
}

// Checks the modules that follow from each video's analysis names. Names that share a module yield
// it once: the flat list has both pcd and merged_det, yet 10 is expected a single time. Module 0
// is not expected, although gaussian and scenery map to it.
TEST(PortaCutModes, EachVideoGetsItsSetOfModules) {
  PortaCut cut{PortaCutConfig()};
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(cut.ParseVideoInfo({Video("flat", 30, 300), Video("pano", 30, 300, kPlaneShot, true, 2),
                                Video("close", 30, 300, kCloseShot), Video("still", 30, 300, kActionShot, false),
                                Video("unknown", 30, 300, kUnknownShot)},
                               outputs),
            0);
  struct Case {
    const char* name;
    std::set<int> modules;
  };
  // The panoramic video has 15 where the flat one has 3, following pano_dewaste and occlusion in
  // their name lists. A video of handle mode 0 is known but adds no module, and that is still a
  // success.
  const Case cases[] = {
      {"flat", {10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 16}},
      {"pano", {10, 1, 2, 15, 4, 5, 6, 7, 8, 9, 11, 12, 16}},
      {"close", {10, 12, 16}},
      {"still", {3, 12, 16}},
      {"unknown", {}},
  };
  for (const Case& c : cases) {
    std::vector<MODULE_NAME> modules = {vxa::dynamic_ae::kFigureCut};  // appended to, not replaced
    ASSERT_EQ(cut.GetModuleList(c.name, modules), 0) << c.name;
    ASSERT_FALSE(modules.empty());
    EXPECT_EQ(modules.front(), vxa::dynamic_ae::kFigureCut) << c.name;
    // A multiset keeps repeats visible. The loop starts at 1 to leave out the entry that was there
    // before the call.
    std::multiset<int> got;
    for (size_t i = 1; i < modules.size(); ++i) got.insert(modules[i]);
    EXPECT_EQ(got, std::multiset<int>(c.modules.begin(), c.modules.end())) << c.name;
  }
  std::vector<MODULE_NAME> modules;
  // An unknown name is an error, unlike a known video without modules, and leaves the list as it
  // was.
  EXPECT_EQ(cut.GetModuleList("nobody", modules), 716);
  EXPECT_TRUE(modules.empty());
}

// ---------------------------------------------------------------------------
// Front-end caches.

TEST_F(PortaCutJob, CacheSaveWritesOneCompleteFileAndRefusesWhatItCannotWrite) {
  PortaCut cut{PortaCutConfig()};
  std::vector<VideoOutputInfo> outputs;
  VideoInputInfo missing_dir = Video("lost", 30, 300);
  // The description accepts a cache folder that does not exist, because finding no cache is no
  // error. The problem only surfaces when something is saved, as 713.
  missing_dir.cache_dir = dir_ + "/does/not/exist";
  ASSERT_EQ(cut.ParseVideoInfo({Cached(Video("a.mp4", 30, 300)), Video("nocache", 30, 300), missing_dir}, outputs),
            0);
  SaveFrontendInfo record;
  record.type = "plane";
  record.plane_sampled_info.finished_area = {{0, 300}};
  record.plane_sampled_info.sampled_info = Scores(0.25f);
  // Differs from the name the record is saved under, to tell the two apart: the file is named
  // after the video given in the call, while the field inside keeps this text.
  record.video_name = "as given";

  EXPECT_EQ(cut.SaveFrontEndResult("a.mp4", record), 0);
  // Three failures with three codes: a video the job does not know, a video described without a
  // cache folder, and a folder that cannot be written to.
  EXPECT_EQ(cut.SaveFrontEndResult("stranger", record), 716);
  EXPECT_EQ(cut.SaveFrontEndResult("nocache", record), 721);
  EXPECT_EQ(cut.SaveFrontEndResult("lost", record), 713);

  // One file, no temporary left beside it, and its content as protoc reads it.
  EXPECT_EQ(Listing(dir_), std::set<std::string>{"a.mp4_aev3h_frontend.pb.bin"});
  const std::string text = Decode(CachePath("a.mp4"));
  // The record is stored as it was handed over.
  EXPECT_NE(text.find("video_name: \"as given\""), std::string::npos) << text;
  EXPECT_NE(text.find("type: \"plane\""), std::string::npos) << text;
  // The end of the finished stretch {0, 300} as it appears in the text.
  EXPECT_NE(text.find("finished_area: 300"), std::string::npos) << text;
  // The second highlight score, 0.25 + 1. Such values are exact in binary, so the printed form is
  // predictable.
  EXPECT_NE(text.find("scores: 1.25"), std::string::npos) << text;
}

// The first editor saves a finished plane video, a half-finished one, a panoramic one with two
// tracks and a special clip. The second must recognise each from its file, ask only for what is
// still needed and hand the stored results on to the back end.
TEST_F(PortaCutJob, CachesOfEveryKindOfVideoAreReadBackByTheNextJob) {
  const std::vector<VideoInputInfo> inputs = {
      Cached(Video("done", 30, 300)),   Cached(Video("half", 30, 300)),
      Cached(Video("beach", 30, 600, kPlaneShot, true, 2)), Cached(Video("clip", 30, 300, kActionShot)),
      Cached(Video("fresh", 30, 300)),
  };
  {
    PortaCut cut{PortaCutConfig()};
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(cut.ParseVideoInfo(inputs, outputs), 0);
    // No cache exists yet, so frames are wanted for each of the five videos.
    for (const auto& o : outputs) EXPECT_TRUE(o.need_send_frame) << o.video_name;
    SaveFrontendInfo done;
    done.plane_sampled_info.finished_area = {{0, 300}};
    done.plane_sampled_info.sampled_info = Scores(1.f);
    ASSERT_EQ(cut.SaveFrontEndResult("done", done), 0);
    SaveFrontendInfo half;
    half.plane_sampled_info.finished_area = {{0, 150}};
    half.plane_sampled_info.pending_area = {{150, 300}};
    half.plane_sampled_info.sampled_info = Scores(2.f);
    ASSERT_EQ(cut.SaveFrontEndResult("half", half), 0);
    SaveFrontendInfo pano;
    vxa::dynamic_ae::PanoFrontResult::TrackFrontInfo track;
    track.section_info.section_id = 2;
    track.section_info.start_frame = 120;
    track.section_info.end_frame = 480;
    track.sampled_info = Scores(3.f);
    // The map key repeats the section id of the track stored under it.
    pano.pano_sampled_info.pano_front_result[2] = track;
    track.section_info.section_id = 3;
    track.section_info.start_frame = 480;
    track.section_info.end_frame = 600;
    track.sampled_info = Scores(5.f);
    pano.pano_sampled_info.pano_front_result[3] = track;
    ASSERT_EQ(cut.SaveFrontEndResult("beach", pano), 0);
    SaveFrontendInfo special;
    // The same middle 3 s that a description asks of an action clip with 300 frames at 30 fps.
    special.special_sampled_info.section_first = 105;
    special.special_sampled_info.section_second = 195;
    special.special_sampled_info.sampled_info = Scores(4.f);
    ASSERT_EQ(cut.SaveFrontEndResult("clip", special), 0);
  }
  PortaCut cut{PortaCutConfig()};
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(cut.ParseVideoInfo(inputs, outputs), 0);
  EXPECT_FALSE(Find(outputs, "done")->need_send_frame);
  EXPECT_FALSE(Find(outputs, "beach")->need_send_frame);
  EXPECT_FALSE(Find(outputs, "clip")->need_send_frame);
  // With its result at hand the clip is no longer reported as special, although its shooting mode
  // has not changed.
  EXPECT_FALSE(Find(outputs, "clip")->is_special);
  EXPECT_TRUE(Find(outputs, "fresh")->need_send_frame);
  // The half-done video is resumed: only its second half is asked for.
  const VideoOutputInfo* half = Find(outputs, "half");
  ASSERT_TRUE(half->need_send_frame);
  ASSERT_FALSE(half->sampled_frames.empty());
  for (const auto& list : half->sampled_frames) {
    ASSERT_FALSE(list.empty());
    // A loose bound: the pending half starts at 150, and the check only demands that no frame up
    // to 100 is asked for again.
    EXPECT_GT(list.front(), 100);
    EXPECT_LT(list.back(), 300);
  }

  PortaCut::SampledInfoMap sampled;
  PortaCut::FullInfoMap full;
  ASSERT_EQ(cut.GetFrontedResult(sampled, full), 0);
  ASSERT_TRUE(sampled.count("done"));
  EXPECT_EQ(sampled["done"].highlight.scores, std::vector<float>({1.f, 2.f, 3.f}));
  // Each track becomes a clip of its own, keyed by video name, section id, start and end frame.
  // Section 2 from 120 to 480 gives this key, and Scores(3) gives relic scores 6 and 9.
  ASSERT_TRUE(sampled.count("beach-T_2-ST-120-ED-480"));
  EXPECT_EQ(sampled["beach-T_2-ST-120-ED-480"].relic.scores, std::vector<float>({6.f, 9.f}));
  ASSERT_TRUE(sampled.count("beach-T_3-ST-480-ED-600"));
  EXPECT_EQ(sampled["beach-T_3-ST-480-ED-600"].relic.scores, std::vector<float>({10.f, 15.f}));
  ASSERT_TRUE(sampled.count("clip"));
  EXPECT_EQ(sampled["clip"].highlight.scores, std::vector<float>({4.f, 5.f, 6.f}));
  // The resumed video brings its cached results along.
  ASSERT_TRUE(sampled.count("half"));
  EXPECT_EQ(sampled["half"].highlight.scores, std::vector<float>({2.f, 3.f, 4.f}));
  // A panoramic video appears only through its tracks, not under its plain name.
  EXPECT_FALSE(sampled.count("beach"));
  // The fresh video is counted too: it has an entry even though no result was ever saved for it.
  EXPECT_EQ(sampled.size(), 6u) << "done, half, fresh, clip and the two tracks";
  // The back end expanded every clip.
  for (const auto& entry : sampled) EXPECT_TRUE(full.count(entry.first)) << entry.first;
}

// A cache the loader refuses ends the description of the job with the
// loader's code; a file that parses is taken for the video it is named after.
TEST_F(PortaCutJob, ADamagedCacheEndsTheDescriptionWithTheLoadersCode) {
  {
    PortaCut cut{PortaCutConfig()};
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(cut.ParseVideoInfo({Cached(Video("a", 30, 300)), Cached(Video("d", 30, 300))}, outputs), 0);
    SaveFrontendInfo done;
    done.plane_sampled_info.finished_area = {{0, 300}};
    done.plane_sampled_info.sampled_info = Scores(1.f);
    ASSERT_EQ(cut.SaveFrontEndResult("a", done), 0);
    // d's file parses, but its person scores do not run with its frames.
    SaveFrontendInfo uneven = done;
    // Two frame ids against one person score. Saving does not compare the lists, so the file is
    // written without complaint and the loader has to notice.
    uneven.plane_sampled_info.sampled_info.merged_det.frame_ids = {0, 6};
    uneven.plane_sampled_info.sampled_info.merged_det.pcd_scores = {0.5f};
    ASSERT_EQ(cut.SaveFrontEndResult("d", uneven), 0);
  }
  const std::string a_bytes = ReadFile(CachePath("a"));
  // Makes sure that half of the file is still enough bytes for the cut to fall inside a message.
  ASSERT_GT(a_bytes.size(), 20u);
  // b's file is a copy of a's; c's is cut short in the middle of a message.
  { std::ofstream(CachePath("b"), std::ios::binary) << a_bytes; }
  const auto truncate_c = [&] {
    // In protobuf a byte with its top bit set announces that another byte follows. Ending on 0xff
    // therefore leaves the input incomplete wherever the cut happened to fall. The stream is a
    // temporary, so the file is closed before the lambda returns.
    std::ofstream(CachePath("c"), std::ios::binary | std::ios::trunc) << a_bytes.substr(0, a_bytes.size() / 2) << '\xff';
  };
  truncate_c();

  SaveFrontendInfo info;
  // Starts as true so that the check below can tell an untouched flag from one that was reset to
  // false.
  bool has_cache = true;
  EXPECT_EQ(PortaCut::RecoveryFrontEndResult("c", dir_, info, has_cache), 715);
  EXPECT_TRUE(has_cache) << "untouched on failure";
  // The refused file was moved aside, kept for inspection.
  EXPECT_FALSE(Exists(CachePath("c")));
  EXPECT_TRUE(Exists(CachePath("c") + ".damaged"));
  // The refusal above moved the file away. Without writing it again the loop would find no cache
  // for c, and the description would succeed.
  truncate_c();

  // One file that does not parse and one that parses but contradicts itself. Both end the whole
  // description with 715, even though video a before them has a good cache.
  for (const char* damaged : {"c", "d"}) {
    SCOPED_TRACE(damaged);
    PortaCut cut{PortaCutConfig()};
    std::vector<VideoOutputInfo> outputs;
    // The damaged video is described as an action shot, although d was saved as a plane video, so
    // the refusal does not hinge on the kind of video.
    EXPECT_EQ(cut.ParseVideoInfo({Cached(Video("a", 30, 300)), Cached(Video(damaged, 30, 300, kActionShot))}, outputs),
              715);
    EXPECT_TRUE(Exists(CachePath(damaged) + ".damaged"));
  }

  PortaCut cut{PortaCutConfig()};
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(cut.ParseVideoInfo({Cached(Video("a", 30, 300)), Cached(Video("b", 30, 300))}, outputs), 0);
  EXPECT_FALSE(Find(outputs, "a")->need_send_frame);
  EXPECT_FALSE(Find(outputs, "b")->need_send_frame);
  PortaCut::SampledInfoMap sampled;
  PortaCut::FullInfoMap full;
  ASSERT_EQ(cut.GetFrontedResult(sampled, full), 0);
  EXPECT_EQ(sampled["a"].highlight.scores, std::vector<float>({1.f, 2.f, 3.f}));
  // The copy counts fully as a result for b: the video is not sampled again and delivers the
  // scores saved for a.
  EXPECT_EQ(sampled["b"].highlight.scores, std::vector<float>({1.f, 2.f, 3.f}));
}

// A record where one list of one item does not run with its frame ids is
// refused, whichever list, item or kind of result it is; the same record with
// its lists in step is read.
TEST_F(PortaCutJob, ACacheWithAnyListOutOfStepWithItsFramesIsRefused) {
  using vxa::dynamic_ae::DetResult;
  struct Case {
    // Also serves as video name and thus as part of the file name, so it has to be unique and
    // usable in a path.
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*spoil)(SaveFrontendInfo&);
  };
  // The first row is the control: it shows that the common record is readable, so the other
  // refusals come from the one change each makes. Lists that are too long, as for relic, are
  // refused like those that are too short.
  const Case cases[] = {
      {"in_step", [](SaveFrontendInfo&) {}},
      {"scenery_scores", [](SaveFrontendInfo& r) { r.plane_sampled_info.sampled_info.scenery_det.scores.pop_back(); }},
      {"scenery_res", [](SaveFrontendInfo& r) { r.plane_sampled_info.sampled_info.scenery_det.res.pop_back(); }},
      {"face_res", [](SaveFrontendInfo& r) { r.plane_sampled_info.sampled_info.merged_det.face_res.pop_back(); }},
      {"relic", [](SaveFrontendInfo& r) { r.plane_sampled_info.sampled_info.relic.scores.push_back(9.f); }},
      {"sscd", [](SaveFrontendInfo& r) { r.plane_sampled_info.sampled_info.sscd.dedup_feats.clear(); }},
      {"special", [](SaveFrontendInfo& r) { r.special_sampled_info.sampled_info.highlight.scores.pop_back(); }},
      {"track", [](SaveFrontendInfo& r) { r.pano_sampled_info.pano_front_result[4].sampled_info.relic.frame_ids = {0}; }},
  };
  std::vector<VideoInputInfo> inputs;
  for (const Case& c : cases) inputs.push_back(Cached(Video(c.name, 30, 300)));
  {
    PortaCut cut{PortaCutConfig()};
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(cut.ParseVideoInfo(inputs, outputs), 0);
    for (const Case& c : cases) {
      SaveFrontendInfo record;
      record.plane_sampled_info.pending_area = {{150, 300}};
      // A reference into the record, so filling s fills the plane result that is saved below.
      SampledModuleInfo& s = record.plane_sampled_info.sampled_info;
      s = Scores(1.f);
      s.scenery_det.frame_ids = {0, 6};
      s.scenery_det.scores = {0.5f, 0.25f};
      s.scenery_det.res = {DetResult(), DetResult()};
      s.merged_det.frame_ids = {0};
      // The person, animal, face and baby lists share the single frame_ids list above, so each of
      // them needs exactly one entry.
      for (auto* scores : {&s.merged_det.pcd_scores, &s.merged_det.animal_scores, &s.merged_det.face_scores,
                           &s.merged_det.baby_scores}) {
        *scores = {0.5f};
      }
      for (auto* res : {&s.merged_det.pcd_res, &s.merged_det.animal_res, &s.merged_det.face_res,
                        &s.merged_det.baby_res}) {
        // One empty detection result; only the length of the list matters here.
        res->assign(1, {});
      }
      s.sscd.frame_ids = {0};
      s.sscd.dedup_feats = {{0.5f, 0.5f}};
      // Plane, special and panoramic results are filled together, so each spoiling function finds
      // its list and the loader is shown to check all three kinds in one record.
      record.special_sampled_info.sampled_info = Scores(2.f);
      record.pano_sampled_info.pano_front_result[4].sampled_info = Scores(3.f);
      // Has to come after the filling, or the assignments above would put the list back in step.
      c.spoil(record);
      ASSERT_EQ(cut.SaveFrontEndResult(c.name, record), 0) << c.name;
    }
  }
  for (const Case& c : cases) {
    SaveFrontendInfo info;
    // Starts as false, the opposite of the damaged-cache test, so true can only come from a
    // successful read.
    bool has_cache = false;
    const int want = std::string(c.name) == "in_step" ? 0 : 715;
    EXPECT_EQ(PortaCut::RecoveryFrontEndResult(c.name, dir_, info, has_cache), want) << c.name;
    EXPECT_EQ(has_cache, want == 0) << c.name;
  }
}

TEST_F(PortaCutJob, CacheLookupEdges) {
  SaveFrontendInfo info;
  bool has_cache = true;
  // A missing file is a normal outcome: the code is 0 and only the flag says that nothing was
  // found. The flag starts as true to show that it is really cleared.
  EXPECT_EQ(PortaCut::RecoveryFrontEndResult("none", dir_, info, has_cache), 0);
  EXPECT_FALSE(has_cache);
  // A name that climbs out of the folder is refused here with the loader's 715, while the
  // description of a job refuses such a name with 700.
  EXPECT_EQ(PortaCut::RecoveryFrontEndResult("../x", dir_, info, has_cache), 715);

  {
    PortaCut cut{PortaCutConfig()};
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(cut.ParseVideoInfo({Cached(Video("v", 30, 300))}, outputs), 0);
    SaveFrontendInfo done;
    done.plane_sampled_info.finished_area = {{0, 300}};
    done.plane_sampled_info.sampled_info = Scores(1.f);
    ASSERT_EQ(cut.SaveFrontEndResult("v", done), 0);
  }
  // A folder given with a trailing separator names the same file.
  has_cache = false;
  EXPECT_EQ(PortaCut::RecoveryFrontEndResult("v", dir_ + "/", info, has_cache), 0);
  EXPECT_TRUE(has_cache);
  EXPECT_EQ(info.plane_sampled_info.sampled_info.highlight.scores, std::vector<float>({1.f, 2.f, 3.f}));

  // A video of source type 1 never uses its cache, even when it exists; one
  // without a cache folder does not look for it.
  VideoInputInfo src1 = Cached(Video("v", 30, 300, kPlaneShot, true, 1));
  VideoInputInfo no_dir = Video("v", 30, 300);
  // Both inputs name the video whose finished cache has just been read successfully, so needing
  // frames again shows that the cache was not used.
  for (const VideoInputInfo& v : {src1, no_dir}) {
    PortaCut cut{PortaCutConfig()};
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(cut.ParseVideoInfo({v}, outputs), 0);
    EXPECT_TRUE(outputs.at(0).need_send_frame) << v.video_src_type;
  }
  // Ignoring a cache must not move or delete it.
  EXPECT_TRUE(Exists(CachePath("v")));
}

// ---------------------------------------------------------------------------
// Camera results.

vxa::dynamic_ae::backend::AutoEditorSampledData CameraData() {
  // A valid camera record: each list has one entry per frame id, and the animal, person, baby and
  // face items use the same frames 0 and 10. The tests copy it and damage one list at a time.
  vxa::dynamic_ae::backend::AutoEditorSampledData d;
  d.animal.frame_ids = {0, 10};
  d.animal.scores = {0.1f, 0.2f};
  // Nothing was detected in frame 0 and one cat in frame 10. The empty entry still has to be
  // present to keep the results in step with the frames.
  d.animal.results = {{}, {vxa::dynamic_ae::DetInfo("cat", 0.9f, cv::Rect2d(1, 2, 3, 4))}};
  d.pcd.frame_ids = {0, 10};
  d.pcd.scores = {0.5f, 0.75f};
  d.pcd.results = {{}, {}};
  d.baby = d.pcd;
  d.face = d.pcd;
  d.face.scores = {0.f, 0.25f};
  // Highlight scores run on frames of their own and need not match those of the detections.
  d.highlight.frame_ids = {0, 10, 20};
  d.highlight.scores = {3.f, 4.f, 5.f};
  d.dedup.frame_ids = {0};
  d.dedup.values = {{1.f, 2.f}};
  return d;
}

TEST_F(PortaCutJob, CameraResultsAreKeptCachedAndReadBack) {
  // Built by a lambda that is called at once, so the list can be const and serve both jobs
  // unchanged.
  const std::vector<VideoInputInfo> inputs = [this] {
    VideoInputInfo cam = Cached(Video("cam", 25, 250));
    cam.use_camera_result = true;
    return std::vector<VideoInputInfo>{cam, Cached(Video("flat", 30, 300))};
  }();
  {
    PortaCut cut{PortaCutConfig()};
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(cut.ParseVideoInfo(inputs, outputs), 0);
    EXPECT_TRUE(Find(outputs, "cam")->need_camera_result);
    EXPECT_FALSE(Find(outputs, "cam")->need_send_frame);

    const auto data = CameraData();
    EXPECT_EQ(cut.FeedCameraFrontResult("flat", data), 700) << "not a camera video";
    EXPECT_EQ(cut.FeedCameraFrontResult("nobody", data), 716);
    // Bytes the editor cannot read are refused, not taken as delivered.
    EXPECT_EQ(cut.FeedCameraFrontResult("cam", std::vector<signed char>{1, 2, 3}), 700);
    // The name is reported as unknown even though there are no bytes to read either.
    EXPECT_EQ(cut.FeedCameraFrontResult("nobody", std::vector<signed char>{}), 716);
    // Records whose lists do not line up, or that name frames the video
    // does not have, are refused.
    struct Bad {
      const char* what;
      void (*spoil)(vxa::dynamic_ae::backend::AutoEditorSampledData&);
    };
    // Each row breaks one rule. The video has 250 frames numbered 0 to 249, so frame 250 is the
    // first one out of range.
    const Bad bad[] = {
        {"no baby scores", [](vxa::dynamic_ae::backend::AutoEditorSampledData& d) { d.baby = {}; }},
        {"a face score short", [](vxa::dynamic_ae::backend::AutoEditorSampledData& d) { d.face.scores.pop_back(); }},
        {"a person frame without detections", [](vxa::dynamic_ae::backend::AutoEditorSampledData& d) { d.pcd.results.pop_back(); }},
        {"a score short", [](vxa::dynamic_ae::backend::AutoEditorSampledData& d) { d.highlight.scores.pop_back(); }},
        {"a frame after the end", [](vxa::dynamic_ae::backend::AutoEditorSampledData& d) { d.highlight.frame_ids[2] = 250; }},
        {"a feature short", [](vxa::dynamic_ae::backend::AutoEditorSampledData& d) { d.dedup.values.clear(); }},
    };
    for (const Bad& b : bad) {
      // Each case works on a copy, so the damage of one row does not carry over to the next.
      auto spoilt = data;
      b.spoil(spoilt);
      EXPECT_EQ(cut.FeedCameraFrontResult("cam", spoilt), 700) << b.what;
    }
    PortaCut::SampledInfoMap sampled;
    PortaCut::FullInfoMap full;
    // Gathering succeeds while a camera video still waits for its result; the video is simply left
    // out. None of the refused records may have left a result or a cache file.
    ASSERT_EQ(cut.GetFrontedResult(sampled, full), 0);
    EXPECT_FALSE(sampled.count("cam"));
    EXPECT_FALSE(Exists(CachePath("cam")));

    auto first = data;
    // The nines mark the first delivery, so that any trace of it after the second one can be
    // recognised in memory and in the file.
    first.highlight.scores = {9.f, 9.f, 9.f};
    ASSERT_EQ(cut.FeedCameraFrontResult("cam", first), 0);
    ASSERT_EQ(cut.FeedCameraFrontResult("cam", data), 0);
    // Emptied so that the entry looked up next can only come from this gathering.
    sampled.clear();
    ASSERT_EQ(cut.GetFrontedResult(sampled, full), 0);
    const SampledModuleInfo& got = sampled.at("cam");
    EXPECT_EQ(got.highlight.scores, data.highlight.scores);
    EXPECT_EQ(got.highlight.frame_ids, data.highlight.frame_ids);
    // The camera delivers persons, animals, babies and faces as separate items; here they have
    // become parallel lists of merged_det with one common list of frame ids.
    EXPECT_EQ(got.merged_det.pcd_scores, data.pcd.scores);
    EXPECT_EQ(got.merged_det.animal_scores, data.animal.scores);
    EXPECT_EQ(got.merged_det.frame_ids, data.animal.frame_ids);
    ASSERT_EQ(got.merged_det.animal_res.size(), 2u);
    ASSERT_EQ(got.merged_det.animal_res[1].confs, std::vector<float>{0.9f});
    EXPECT_EQ(got.merged_det.animal_res[1].bbox.at(0), cv::Rect2d(1, 2, 3, 4));
    EXPECT_EQ(got.merged_det.face_scores, data.face.scores);
    // The feature vectors are called dedup in the camera's record and dedup_feat in the sampled
    // one.
    EXPECT_EQ(got.dedup_feat.dedup_feats, data.dedup.values);
    // The camera record carries no name, frame count or rate; these come from the description of
    // the job.
    EXPECT_EQ(got.video_info.video_name, "cam");
    EXPECT_EQ(got.video_info.frame_count, 250);
    EXPECT_FLOAT_EQ(got.video_info.fps, 25.f);
    ASSERT_TRUE(full.count("cam"));
    // The back end expands the three scores at frames 0, 10 and 20 to one score for each of the
    // 250 frames.
    EXPECT_EQ(full.at("cam").hl.ori_score.size(), 250u);

    const std::string text = Decode(CachePath("cam"));
    // The stored stretch runs from 0 to 250, the whole video, so the next job finds nothing left
    // to do. The line break keeps the search from matching a longer number.
    EXPECT_NE(text.find("finished_area: 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("finished_area: 250"), std::string::npos) << text;
    EXPECT_EQ(text.find("scores: 9"), std::string::npos) << "the second result replaced the first";
  }
  PortaCut cut{PortaCutConfig()};
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(cut.ParseVideoInfo(inputs, outputs), 0);
  EXPECT_FALSE(Find(outputs, "cam")->need_camera_result);
  EXPECT_FALSE(Find(outputs, "cam")->need_send_frame);
  // Once the result has been read from the cache the video no longer waits for the camera, and a
  // further delivery is refused like one for a video that is not from the camera.
  EXPECT_EQ(cut.FeedCameraFrontResult("cam", CameraData()), 700) << "its result is already there";
  PortaCut::SampledInfoMap sampled;
  PortaCut::FullInfoMap full;
  ASSERT_EQ(cut.GetFrontedResult(sampled, full), 0);
  EXPECT_EQ(sampled.at("cam").highlight.scores, std::vector<float>({3.f, 4.f, 5.f}));
}

// ---------------------------------------------------------------------------
// Gathering the results.

TEST_F(PortaCutJob, GatheringFailsForAResultWhoseVideoLeftTheJob) {
  PortaCut cut{PortaCutConfig()};
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(cut.ParseVideoInfo({Cached(Video("old", 30, 300))}, outputs), 0);
  SaveFrontendInfo done;
  done.plane_sampled_info.finished_area = {{0, 300}};
  done.plane_sampled_info.sampled_info = Scores(1.f);
  ASSERT_EQ(cut.SaveFrontEndResult("old", done), 0);
  PortaCut reader{PortaCutConfig()};
  outputs.clear();
  ASSERT_EQ(reader.ParseVideoInfo({Cached(Video("old", 30, 300))}, outputs), 0);
  // A later description that no longer names the video.
  outputs.clear();
  // This second description returns 0 where one following unfinished plane videos returns 707. The
  // old video was complete in its cache, so it is not listed again and the outputs match the
  // inputs.
  EXPECT_EQ(reader.ParseVideoInfo({Video("new", 30, 300)}, outputs), 0);
  PortaCut::SampledInfoMap sampled;
  PortaCut::FullInfoMap full;
  EXPECT_EQ(reader.GetFrontedResult(sampled, full), 716);
  // The outputs may be partly filled when gathering fails: the result is already in the map when
  // its video turns out to be missing.
  EXPECT_TRUE(sampled.count("old"));
}

// The same situation for a result stored as tracks, where the clip's key is not the video name and
// the video has to be found by another route.
TEST_F(PortaCutJob, GatheringFailsForAPanoramicResultWhoseVideoLeftTheJob) {
  const VideoInputInfo beach = Cached(Video("beach", 30, 600, kPlaneShot, true, 2));
  {
    PortaCut cut{PortaCutConfig()};
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(cut.ParseVideoInfo({beach}, outputs), 0);
    SaveFrontendInfo pano;
    vxa::dynamic_ae::PanoFrontResult::TrackFrontInfo track;
    track.section_info.section_id = 2;
    track.section_info.start_frame = 0;
    track.section_info.end_frame = 600;
    track.sampled_info = Scores(3.f);
    pano.pano_sampled_info.pano_front_result[2] = track;
    ASSERT_EQ(cut.SaveFrontEndResult("beach", pano), 0);
  }
  PortaCut reader{PortaCutConfig()};
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(reader.ParseVideoInfo({beach}, outputs), 0);
  // Shows that the result was read from the cache; without it the later failure could not be put
  // down to the missing video.
  ASSERT_FALSE(Find(outputs, "beach")->need_send_frame);
  // A later description that no longer names the panoramic video.
  outputs.clear();
  EXPECT_EQ(reader.ParseVideoInfo({Video("new", 30, 300)}, outputs), 0);
  PortaCut::SampledInfoMap sampled;
  PortaCut::FullInfoMap full;
  EXPECT_EQ(reader.GetFrontedResult(sampled, full), 716);
}

struct CheckCase {
  const char* what;
  // The analyses the clip's video is said to have run. A missing result counts against the clip
  // only if its analysis is in this list.
  std::vector<std::string> analyses;
  void (*fill)(vxa::dynamic_ae::FullModuleInfo&);
  bool kept;
  // Looked at only when the clip is kept; for a dropped clip the value has no effect.
  bool face_distortion_kept;
};

// Fills each result with the least that counts as present, so that a test case can take away a
// single one and be sure that nothing else is missing.
void Complete(vxa::dynamic_ae::FullModuleInfo& f) {
  for (auto* det : {&f.pcd, &f.baby, &f.face, &f.animal, &f.scenery_det, &f.face_distortion}) {
    det->pps_score = {1.f};
    det->ori_score = {1.f};
    det->frame_ids = {0};
    det->det_res.resize(1);
  }
  for (auto* item : {&f.hl, &f.hlwaste, &f.doing, &f.hl_waste_filter, &f.occlusion, &f.relic, &f.emotion, &f.motion,
                     &f.gaussian, &f.scenery, &f.pov, &f.places, &f.shake, &f.pano_dewaste}) {
    item->pps_score = {1.f};
  }
  // Three frames with one non-empty vector each. The cases below shorten this list or empty one of
  // its vectors, and both must be noticed.
  f.video_scene = {{0, 6, 12}, {{1.f}, {2.f}, {3.f}}};
  f.dedup_feat = {{0}, {{1.f}}};
  f.sscd = {{0}, {{1.f}}};
}

// A clip with a gap is removed from the map, but the check itself still returns 0. A clip that
// stays loses its face distortion results if that analysis is not in its video's list.
TEST(PortaCutCheck, ClipsMissingAnAnalysisTheirVideoRanAreDropped) {
  const std::vector<std::string> all = {"face_distortion", "pcd", "highlight", "video_scene", "hsv", "sscd", "pano_dewaste"};
  const CheckCase cases[] = {
      {"complete", all, [](vxa::dynamic_ae::FullModuleInfo&) {}, true, true},
      {"no person scores", all, [](vxa::dynamic_ae::FullModuleInfo& f) { f.pcd.pps_score.clear(); }, false, true},
      {"no highlight scores", all, [](vxa::dynamic_ae::FullModuleInfo& f) { f.hl.pps_score.clear(); }, false, true},
      {"scene vectors fewer than frames", all,
       [](vxa::dynamic_ae::FullModuleInfo& f) { f.video_scene.scores.pop_back(); }, false, true},
      {"an empty scene vector", all, [](vxa::dynamic_ae::FullModuleInfo& f) { f.video_scene.scores[1].clear(); },
       false, true},
      {"no scene frames", all, [](vxa::dynamic_ae::FullModuleInfo& f) { f.video_scene = {}; }, false, true},
      {"no colour features", all, [](vxa::dynamic_ae::FullModuleInfo& f) { f.dedup_feat = {}; }, false, true},
      {"empty colour features, not analysed", {"pcd", "video_scene", "sscd"},
       [](vxa::dynamic_ae::FullModuleInfo& f) { f.dedup_feat = {}; }, true, false},
      {"empty person scores, not analysed", {"highlight"},
       [](vxa::dynamic_ae::FullModuleInfo& f) { f.pcd = {}; }, true, false},
      {"face distortion not analysed", {"pcd"}, [](vxa::dynamic_ae::FullModuleInfo&) {}, true, false},
      {"no face distortion scores", all,
       [](vxa::dynamic_ae::FullModuleInfo& f) { f.face_distortion.pps_score.clear(); }, false, true},
  };
  for (const CheckCase& c : cases) {
    std::unordered_map<std::string, vxa::dynamic_ae::FullModuleInfo> full;
    // The clip's key is not a key of the internal map. The check goes from the clip to its
    // VideoInfo, takes group_key from there and finds the analyses under that name, as for the
    // tracks of a panoramic video.
    Complete(full["clip-T_1-ST-0-ED-30"]);
    c.fill(full["clip-T_1-ST-0-ED-30"]);
    // A complete clip of another video, which must survive in each case: dropping one clip may not
    // touch the others.
    Complete(full["other"]);
    std::unordered_map<std::string, vxa::dynamic_ae::VideoInfo> videos;
    videos["clip-T_1-ST-0-ED-30"].group_key = "clip";
    videos["other"].group_key = "other";
    std::unordered_map<std::string, vxb::porta_cut::VideoInternalInfo> internal;
    internal["clip"].module_names = c.analyses;
    internal["other"].module_names = all;
    ASSERT_EQ(vxb::porta_cut::CheckFullInfoMap(videos, internal, full), 0) << c.what;
    EXPECT_TRUE(full.count("other")) << c.what;
    ASSERT_EQ(full.count("clip-T_1-ST-0-ED-30") == 1, c.kept) << c.what;
    if (c.kept) {
      const auto& fd = full.at("clip-T_1-ST-0-ED-30").face_distortion;
      // One filled list is enough to count as present, so the cases that expect false require all
      // four lists to be cleared.
      const bool present = !fd.pps_score.empty() || !fd.ori_score.empty() || !fd.frame_ids.empty() || !fd.det_res.empty();
      EXPECT_EQ(present, c.face_distortion_kept) << c.what;
    }
  }
}

TEST(PortaCutCheck, ClipsWithoutDescriptionOrVideoFailTheCheck) {
  std::unordered_map<std::string, vxa::dynamic_ae::FullModuleInfo> empty;
  // With no clips there is nothing to look up, so the empty maps are no error.
  EXPECT_EQ(vxb::porta_cut::CheckFullInfoMap({}, {}, empty), 0);

  std::unordered_map<std::string, vxa::dynamic_ae::FullModuleInfo> full;
  Complete(full["a"]);
  Complete(full["b"]);
  std::unordered_map<std::string, vxb::porta_cut::VideoInternalInfo> internal;
  internal["a"].module_names = {"pcd"};
  std::unordered_map<std::string, vxa::dynamic_ae::VideoInfo> videos;
  videos["a"].group_key = "a";
  // Clip b has no VideoInfo yet. That is an error, not a reason to drop the clip, so both clips
  // must still be in the map afterwards.
  EXPECT_EQ(vxb::porta_cut::CheckFullInfoMap(videos, internal, full), 716);
  EXPECT_EQ(full.size(), 2u);
  // Now b has a description, but it points to a video without internal information. The second
  // step of the lookup fails with the same code, and again nothing is removed.
  videos["b"].group_key = "gone";
  EXPECT_EQ(vxb::porta_cut::CheckFullInfoMap(videos, internal, full), 716);
  EXPECT_EQ(full.size(), 2u);
}

}  // namespace
