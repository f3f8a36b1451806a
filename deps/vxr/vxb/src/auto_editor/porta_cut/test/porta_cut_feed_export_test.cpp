// Feeding the mixed-footage editor as a program that links libcamfx does:
// the order of the feeding calls and their codes, the section calls of a
// special clip, and the cache each video leaves behind, read back by protoc
// and by a second editor.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "porta_cut_feed_support.h"

namespace {

using porta_cut_feed_test::CacheFolder;
using porta_cut_feed_test::DecodedCache;
using porta_cut_feed_test::DecodedBlock;
using porta_cut_feed_test::DecodedFloats;
using porta_cut_feed_test::DecodedInt;
using porta_cut_feed_test::DecodedInts;
using porta_cut_feed_test::DrawnFrame;
using porta_cut_feed_test::GeneratedModelSet;
using porta_cut_feed_test::Input;
using porta_cut_feed_test::Kind;
using porta_cut_feed_test::NewEditor;
using porta_cut_feed_test::OutputOf;
using vxb::porta_cut::PortaCut;
using vxb::porta_cut::VideoInputInfo;
using vxb::porta_cut::VideoOutputInfo;

enum class Op {
  kStart,
  kEnd,
  kSectionStart,  // with the video's first area, or [a, b] when given
  kFeed,          // the first id of the open video's first area, or a
  kSectionEnd,
  kSpecialStart,
  kSpecialFeed,
  kSpecialEnd,
  kParse,  // one track [a, b) with a view for every frame
  kTrackStart,
  kTrackFeed,
  kTrackEnd,
};

struct Step {
  Op op;
  int expect;
  std::string video = "";
  int a = -1;
  int b = -1;
};

struct Job {
  CacheFolder folder;
  std::unique_ptr<PortaCut> editor = NewEditor();
  std::vector<VideoOutputInfo> outputs;
  std::string open;
};

std::vector<VideoInputInfo> MixedInputs(const std::string& dir) {
  return {Input("flat", Kind::kPlane, 300, 30.f, dir), Input("pano", Kind::kPano, 300, 30.f, dir),
          Input("odd", Kind::kUnsorted, 300, 30.f, dir), Input("nodir", Kind::kPlane, 300, 30.f, "")};
}

std::vector<vxa::zolt::Section> OneTrack(int id, int first, int end) {
  vxa::zolt::Section section;
  section.id = id;
  section.start_frame = first;
  section.end_frame = end;
  for (int f = first; f < end; ++f) section.views[f] = vxa::zolt::SectionView{{}, 0.5, 0.9};
  return {section};
}

int RunStep(Job& job, const Step& step) {
  PortaCut& e = *job.editor;
  const VideoOutputInfo* out = OutputOf(job.outputs, job.open);
  const bool has_area = out != nullptr && !out->sampled_frames.empty() && !out->sampled_frames.front().empty();
  const std::pair<int, int> area = step.a >= 0 ? std::make_pair(step.a, step.b)
                                   : has_area  ? std::make_pair(out->sampled_frames.front().front(),
                                                               out->sampled_frames.front().back())
                                               : std::make_pair(0, 0);
  const int frame_id = step.a >= 0 ? step.a : area.first;
  const cv::Mat frame = DrawnFrame();
  switch (step.op) {
    case Op::kStart: {
      const int code = e.VideoStart(step.video);
      if (code == 0) job.open = step.video;
      return code;
    }
    case Op::kEnd: return e.VideoEnd();
    case Op::kSectionStart: return e.VideoSectionStart(area);
    case Op::kFeed: return e.FeedPlaneOrSpecialFrame(frame, frame_id);
    case Op::kSectionEnd: return e.VideoSectionEnd();
    case Op::kSpecialStart: return e.VideoSpecialSectionStart(area);
    case Op::kSpecialFeed: return e.FeedSpecialFrame(frame, frame_id);
    case Op::kSpecialEnd: return e.VideoSpecialSectionEnd();
    case Op::kParse: {
      std::map<int, std::vector<int>> ids;
      return e.ParsePanoSections(OneTrack(step.b, step.a, step.a + 31), ids);
    }
    case Op::kTrackStart: return e.VideoTrackSectionStart(step.a);
    case Op::kTrackFeed: return e.FeedPanoFrame(frame, step.a);
    case Op::kTrackEnd: return e.VideoTrackSectionEnd();
  }
  return -1;
}

struct CallOrder {
  const char* name;
  std::vector<Step> steps;
};

TEST(PortaCutFeeding, EveryCallOrderAnswersItsCode) {
  const std::vector<CallOrder> orders = {
      {"nothing open",
       {{Op::kEnd, 718}, {Op::kSectionStart, 718, "", 0, 10}, {Op::kFeed, 718, "", 0}, {Op::kSectionEnd, 718},
        {Op::kSpecialStart, 718, "", 0, 10}, {Op::kSpecialFeed, 718, "", 0}, {Op::kSpecialEnd, 718},
        {Op::kTrackFeed, 718, "", 0}, {Op::kTrackEnd, 718},
        // Without an open video there is no input to look up.
        {Op::kParse, 716, "", 0, 1}, {Op::kTrackStart, 716, "", 1}}},
      {"one video at a time",
       {{Op::kStart, 716, "unknown"}, {Op::kStart, 0, "flat"}, {Op::kStart, 717, "pano"}, {Op::kStart, 717, "flat"},
        {Op::kEnd, 0}, {Op::kStart, 0, "pano"}, {Op::kEnd, 0}, {Op::kEnd, 718}}},
      {"flat video",
       {{Op::kStart, 0, "flat"}, {Op::kFeed, 720}, {Op::kSectionEnd, 720}, {Op::kSectionStart, 0},
        {Op::kSectionStart, 719}, {Op::kSpecialStart, 722}, {Op::kSpecialFeed, 722}, {Op::kSpecialEnd, 722},
        {Op::kTrackFeed, 722, "", 0}, {Op::kTrackEnd, 722}, {Op::kTrackStart, 734, "", 1}, {Op::kFeed, 0},
        // Closing the video forgets the open section.
        {Op::kEnd, 0}, {Op::kStart, 0, "flat"}, {Op::kFeed, 720}, {Op::kEnd, 0}}},
      {"flat section that is not one of the video's areas",
       {{Op::kStart, 0, "flat"}, {Op::kSectionStart, 700, "", 1, 2}, {Op::kFeed, 720}, {Op::kSectionEnd, 720},
        {Op::kSectionStart, 0}, {Op::kEnd, 0}}},
      {"panoramic video",
       {{Op::kStart, 0, "pano"}, {Op::kSectionStart, 716}, {Op::kFeed, 720}, {Op::kTrackStart, 734, "", 4},
        {Op::kTrackFeed, 720, "", 100}, {Op::kTrackEnd, 720}, {Op::kSpecialStart, 722, "", 0, 10},
        {Op::kParse, 0, "", 100, 4}, {Op::kParse, 734, "", 200, 5}, {Op::kTrackStart, 0, "", 4},
        {Op::kTrackStart, 734, "", 4}, {Op::kTrackFeed, 0, "", 100}, {Op::kEnd, 0}}},
      {"special clip through the flat calls",
       {{Op::kStart, 0, "odd"}, {Op::kFeed, 720}, {Op::kSectionEnd, 720}, {Op::kSpecialEnd, 720},
        {Op::kSectionStart, 0}, {Op::kSpecialStart, 708}, {Op::kSectionStart, 708}, {Op::kTrackStart, 734, "", 1},
        {Op::kTrackFeed, 722, "", 0}, {Op::kFeed, 0}, {Op::kSpecialFeed, 0}, {Op::kSectionEnd, 0},
        {Op::kSpecialEnd, 720}, {Op::kSpecialStart, 0}, {Op::kSpecialEnd, 0}, {Op::kEnd, 0}}},
      {"special section start that fails after making its front end",
       {{Op::kStart, 0, "odd"}, {Op::kSpecialStart, 708, "", 40, 30}, {Op::kSpecialStart, 708}, {Op::kSpecialEnd, 720},
        {Op::kSpecialFeed, 720, "", 40}, {Op::kEnd, 0},
        // The next special video starts afresh.
        {Op::kStart, 0, "odd"}, {Op::kSpecialStart, 0}, {Op::kSpecialEnd, 0}, {Op::kEnd, 0}}},
      {"a video without cache folder",
       {{Op::kStart, 0, "nodir"}, {Op::kEnd, 721}, {Op::kStart, 0, "flat"}, {Op::kEnd, 0}}},
  };
  for (const CallOrder& order : orders) {
    Job job;
    ASSERT_FALSE(job.folder.path().empty());
    const std::vector<VideoInputInfo> inputs = MixedInputs(job.folder.path());
    ASSERT_EQ(job.editor->ParseVideoInfo(inputs, job.outputs), 0);
    ASSERT_EQ(job.outputs.size(), inputs.size());
    for (size_t i = 0; i < order.steps.size(); ++i) {
      EXPECT_EQ(RunStep(job, order.steps[i]), order.steps[i].expect) << order.name << ", step " << i;
    }
  }
}

// Feeds every frame of every area of a video that the editor asked for.
int FeedAllAreas(PortaCut& editor, const VideoOutputInfo& out, int& sections) {
  sections = 0;
  for (const std::vector<int32_t>& ids : out.sampled_frames) {
    if (ids.empty()) continue;
    int code = editor.VideoSectionStart({ids.front(), ids.back()});
    if (code != 0) return code;
    int shift = 0;
    for (int id : ids) {
      code = editor.FeedPlaneOrSpecialFrame(DrawnFrame(shift), id);
      if (code != 0) return code;
      shift = (shift + 3) % 30;
    }
    code = editor.VideoSectionEnd();
    if (code != 0) return code;
    ++sections;
  }
  return 0;
}

// A special clip keeps the range of its last closed section; the cache file
// carries it, and a second editor on the same cache asks for no frames.
TEST(PortaCutFeeding, ASpecialClipsCacheHoldsItsLastSectionAndNeedsNoFramesAgain) {
  CacheFolder folder;
  const std::vector<VideoInputInfo> inputs = {Input("odd", Kind::kUnsorted, 900, 30.f, folder.path())};
  std::vector<std::pair<int, int>> areas;
  {
    auto editor = NewEditor();
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(editor->ParseVideoInfo(inputs, outputs), 0);
    const VideoOutputInfo* out = OutputOf(outputs, "odd");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->need_send_frame);
    ASSERT_FALSE(out->sampled_frames.empty());
    for (const auto& ids : out->sampled_frames) areas.emplace_back(ids.front(), ids.back());
    ASSERT_EQ(editor->VideoStart("odd"), 0);
    int sections = 0;
    ASSERT_EQ(FeedAllAreas(*editor, *out, sections), 0);
    EXPECT_EQ(sections, static_cast<int>(areas.size()));
    ASSERT_EQ(editor->VideoEnd(), 0);
  }
  const std::string text = DecodedCache(folder.CacheFile("odd"));
  ASSERT_FALSE(text.empty()) << "protoc could not decode the cache";
  EXPECT_EQ(DecodedInt(text, "section_first"), areas.back().first);
  EXPECT_EQ(DecodedInt(text, "section_second"), areas.back().second);
  EXPECT_GT(areas.back().second, 0);

  auto again = NewEditor();
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(again->ParseVideoInfo(inputs, outputs), 0);
  const VideoOutputInfo* out = OutputOf(outputs, "odd");
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->need_send_frame);
  EXPECT_TRUE(out->sampled_frames.empty());
}

// A video whose cache cannot be written says so on the error log when it
// ends; one whose cache is written says nothing of the kind.
TEST(PortaCutFeeding, AnUnwrittenCacheIsReportedWhenTheVideoEnds) {
  CacheFolder folder;
  const std::vector<VideoInputInfo> inputs = {Input("flat", Kind::kPlane, 300, 30.f, folder.path()),
                                              Input("nodir", Kind::kPlane, 300, 30.f, "")};
  auto editor = NewEditor();
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(editor->ParseVideoInfo(inputs, outputs), 0);
  const auto ended = [&](const std::string& video, int& code) {
    EXPECT_EQ(editor->VideoStart(video), 0) << video;
    testing::internal::CaptureStderr();
    code = editor->VideoEnd();
    return testing::internal::GetCapturedStderr();
  };
  const auto error_line = [](const std::string& text, const std::string& what) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find(" E ") != std::string::npos && line.find(what) != std::string::npos) return true;
    }
    return false;
  };
  int code = -1;
  const std::string unwritten = ended("nodir", code);
  EXPECT_EQ(code, 721);
  EXPECT_TRUE(error_line(unwritten, "VideoEnd failed, SaveFrontEndResult failed, video_name: nodir")) << unwritten;
  const std::string written = ended("flat", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(written.find("VideoEnd failed"), std::string::npos) << written;
}

// A special clip closed without a section must not be stored with the
// result of the special clip before it.
TEST(PortaCutFeeding, ASpecialClipWithoutSectionsDoesNotTakeThePreviousClipsResult) {
  CacheFolder folder;
  const std::vector<VideoInputInfo> inputs = {Input("first", Kind::kUnsorted, 300, 30.f, folder.path()),
                                              Input("second", Kind::kUnsorted, 300, 30.f, folder.path())};
  auto editor = NewEditor();
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(editor->ParseVideoInfo(inputs, outputs), 0);
  const VideoOutputInfo* out = OutputOf(outputs, "first");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(editor->VideoStart("first"), 0);
  int sections = 0;
  ASSERT_EQ(FeedAllAreas(*editor, *out, sections), 0);
  ASSERT_GT(sections, 0);
  ASSERT_EQ(editor->VideoEnd(), 0);
  ASSERT_EQ(editor->VideoStart("second"), 0);
  ASSERT_EQ(editor->VideoEnd(), 0);

  const std::string first = DecodedCache(folder.CacheFile("first"));
  const std::string second = DecodedCache(folder.CacheFile("second"));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(DecodedInt(first, "section_second"), out->sampled_frames.back().back());
  EXPECT_EQ(DecodedInt(second, "section_first"), 0);
  EXPECT_EQ(DecodedInt(second, "section_second"), 0);
}

// A flat area whose analysis cannot run (the model set names no models)
// still ends: the front end hands over what was collected, so the area is
// finished and the cache says so; a second editor on the same cache asks
// for no frames.
TEST(PortaCutFeeding, AFlatAreaWhoseModelsFailEndsAndIsCachedAsFinished) {
  CacheFolder folder;
  const std::vector<VideoInputInfo> inputs = {Input("flat", Kind::kPlane, 150, 30.f, folder.path())};
  {
    auto editor = NewEditor();
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(editor->ParseVideoInfo(inputs, outputs), 0);
    const VideoOutputInfo* out = OutputOf(outputs, "flat");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->need_send_frame);
    ASSERT_EQ(out->sampled_frames.size(), 1u);
    const std::vector<int32_t> ids = out->sampled_frames.front();
    ASSERT_EQ(editor->VideoStart("flat"), 0);
    ASSERT_EQ(editor->VideoSectionStart({ids.front(), ids.back()}), 0);
    for (int id : ids) ASSERT_EQ(editor->FeedPlaneOrSpecialFrame(DrawnFrame(), id), 0) << id;
    EXPECT_EQ(editor->VideoSectionEnd(), 0);
    ASSERT_EQ(editor->VideoEnd(), 0);
  }
  const std::string text = DecodedCache(folder.CacheFile("flat"));
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.find("type: \"plane\""), std::string::npos);
  EXPECT_TRUE(DecodedInts(text, "pending_area").empty());
  EXPECT_FALSE(DecodedInts(text, "finished_area").empty());

  auto again = NewEditor();
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(again->ParseVideoInfo(inputs, outputs), 0);
  const VideoOutputInfo* out = OutputOf(outputs, "flat");
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->need_send_frame);
}

// What OpenCV's DIS flow says of each pair of consecutive frames: the share
// of pixels moving by a quarter pixel or more, by the first frame's id.
std::map<int, double> DisMotionRatios(const std::vector<std::pair<int, cv::Mat>>& frames) {
  CacheFolder dir;
  std::string list;
  for (const auto& [id, frame] : frames) {
    const std::string name = "f" + std::to_string(id) + ".raw";
    std::ofstream f(dir.path() + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(frame.data), static_cast<std::streamsize>(frame.total() * 3));
    list += std::string(list.empty() ? "" : ", ") + "[\"" + name + "\", " + std::to_string(frame.rows) + ", " +
            std::to_string(frame.cols) + "]";
  }
  {
    std::ofstream f(dir.path() + "/args.json");
    f << "{\"frames\": [" << list << "]}";
  }
  const std::string cmd = std::string(VEYRA_PYTHON) + " '" + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxb/src/auto_editor/porta_cut/test/porta_cut_feed_oracle.py' flow '" +
                          dir.path() + "'";
  std::map<int, double> ratios;
  if (std::system(cmd.c_str()) != 0) return ratios;
  std::ifstream f(dir.path() + "/out.json");
  std::stringstream text;
  text << f.rdbuf();
  std::string body = text.str();
  const size_t open = body.find('[');
  const size_t close = body.find(']');
  if (open == std::string::npos || close == std::string::npos) return ratios;
  std::stringstream values(body.substr(open + 1, close - open - 1));
  std::string value;
  size_t k = 0;
  while (std::getline(values, value, ',') && k + 1 < frames.size()) ratios[frames[k++].first] = std::stod(value);
  return ratios;
}

// Two flat videos through the whole model set: a still shot and a shaky
// one of the same picture. Their motion series say what DIS flow says of the frames
// fed, their shake series differ, and the cache each video leaves lets a
// second editor ask for no frame again.
TEST(PortaCutFeeding, StillAndShakyVideosAreAnalysedAsOpenCvsFlowSays) {
  CacheFolder folder;
  const vxb::porta_cut::PortaCutConfig config = GeneratedModelSet();
  const std::vector<VideoInputInfo> inputs = {Input("still", Kind::kPlane, 90, 30.f, folder.path()),
                                              Input("shaky", Kind::kPlane, 150, 30.f, folder.path())};
  auto frame_of = [](const std::string& video, int id) {
    if (video == "still") return DrawnFrame();
    // The shaky shot holds still for its first eight analysed frames, then
    // jumps three pixels sideways and back between analysed frames.
    const int k = id / 6;
    return DrawnFrame(0, k < 8 ? 0 : (k % 2 ? 3 : 0));
  };
  std::map<std::string, std::vector<std::pair<int, cv::Mat>>> fed;
  {
    PortaCut editor(config);
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(editor.ParseVideoInfo(inputs, outputs), 0);
    for (const char* video : {"still", "shaky"}) {
      const VideoOutputInfo* out = OutputOf(outputs, video);
      ASSERT_NE(out, nullptr);
      ASSERT_TRUE(out->need_send_frame) << video;
      ASSERT_FALSE(out->sampled_frames.empty()) << video;
      ASSERT_EQ(editor.VideoStart(video), 0);
      for (const std::vector<int32_t>& ids : out->sampled_frames) {
        ASSERT_EQ(editor.VideoSectionStart({ids.front(), ids.back()}), 0) << video;
        for (int id : ids) {
          const cv::Mat frame = frame_of(video, id);
          ASSERT_EQ(editor.FeedPlaneOrSpecialFrame(frame, id), 0) << video << " " << id;
          fed[video].emplace_back(id, frame);
        }
        ASSERT_EQ(editor.VideoSectionEnd(), 0) << video;
      }
      ASSERT_EQ(editor.VideoEnd(), 0) << video;
    }
  }
  std::map<std::string, std::vector<float>> shake;
  for (const char* video : {"still", "shaky"}) {
    const std::string text = DecodedCache(folder.CacheFile(video));
    ASSERT_FALSE(text.empty()) << video;
    EXPECT_TRUE(DecodedInts(DecodedBlock(text, "plane_sampled_info"), "pending_area").empty()) << video;
    const std::string motion = DecodedBlock(text, "motion");
    const std::vector<int> ids = DecodedInts(motion, "frame_ids");
    const std::vector<float> scores = DecodedFloats(motion, "scores");
    ASSERT_FALSE(ids.empty()) << video << " has no motion series";
    ASSERT_EQ(ids.size(), scores.size()) << video;
    const std::map<int, double> ratios = DisMotionRatios(fed[video]);
    ASSERT_FALSE(ratios.empty()) << "the flow reference did not answer";
    int judged = 0;
    for (size_t k = 0; k < ids.size(); ++k) {
      auto ratio = ratios.find(ids[k]);
      ASSERT_NE(ratio, ratios.end()) << video << ": frame " << ids[k] << " was not a fed frame";
      // Too close to the half-percent line to call either way.
      if (ratio->second > 0.003 && ratio->second < 0.008) continue;
      EXPECT_EQ(scores[k], ratio->second >= 0.005 ? 10.f : 0.f)
          << video << ": frame " << ids[k] << ", DIS moving share " << ratio->second;
      ++judged;
    }
    EXPECT_GT(judged, static_cast<int>(ids.size()) / 2) << video;
    shake[video] = DecodedFloats(DecodedBlock(text, "shake"), "scores");
  }
  // A shake sample whose direction score (the high half of its word) is 0
  // is a shaky one.
  auto shaky_samples = [](const std::vector<float>& scores) {
    int n = 0;
    for (float s : scores) {
      uint32_t word = 0;
      std::memcpy(&word, &s, sizeof word);
      n += (word >> 16) == 0;
    }
    return n;
  };
  EXPECT_FALSE(shake["still"].empty());
  EXPECT_EQ(shaky_samples(shake["still"]), 0);
  EXPECT_GT(shaky_samples(shake["shaky"]), 3);

  PortaCut again(config);
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(again.ParseVideoInfo(inputs, outputs), 0);
  for (const char* video : {"still", "shaky"}) {
    const VideoOutputInfo* out = OutputOf(outputs, video);
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(out->need_send_frame) << video;
    EXPECT_TRUE(out->sampled_frames.empty()) << video;
  }
}

}  // namespace
