// Panoramic tracks and special windows of the mixed-footage editor, as a
// program that links libcamfx drives them: the frames each track asks for,
// the views a track needs, the offsets of the frames of a range, and the
// trim check of a section.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "porta_cut_feed_support.h"

namespace {

using porta_cut_feed_test::CacheFolder;
using porta_cut_feed_test::DecodedCache;
using porta_cut_feed_test::DecodedInt;
using porta_cut_feed_test::DecodedInts;
using porta_cut_feed_test::DecodedBlock;
using porta_cut_feed_test::DecodedFloats;
using porta_cut_feed_test::DrawnFrame;
using porta_cut_feed_test::GeneratedModelSet;
using porta_cut_feed_test::Input;
using porta_cut_feed_test::Kind;
using porta_cut_feed_test::NewEditor;
using porta_cut_feed_test::OutputOf;
using vxb::porta_cut::PortaCut;
using vxb::porta_cut::VideoInputInfo;
using vxb::porta_cut::VideoOutputInfo;

vxa::zolt::Section Track(int id, int first, int end, int missing_view = -1) {
  vxa::zolt::Section section;
  section.id = id;
  section.start_frame = first;
  section.end_frame = end;
  section.start_move_frame = first + 2;
  section.end_move_frame = end - 2;
  section.move_type = 3;
  section.section_rank = vxa::zolt::kGood;
  section.section_types = {vxa::zolt::kFocus1, vxa::zolt::kForward};
  for (int f = first; f < end; ++f) {
    if (f != missing_view) section.views[f] = vxa::zolt::SectionView{{}, 0.25 + 0.001 * f, 0.75};
  }
  return section;
}

std::vector<int> Ids(int first, int end, int step) {
  std::vector<int> ids;
  for (int f = first; f < end; f += step) ids.push_back(f);
  return ids;
}

struct PanoJob {
  CacheFolder folder;
  std::unique_ptr<PortaCut> editor = NewEditor();
  std::vector<VideoOutputInfo> outputs;
  int Parse(const std::vector<VideoInputInfo>& inputs) { return editor->ParseVideoInfo(inputs, outputs); }
};

// The frames of each track are sampled five times a second of the video's
// own rate, counted over the whole video from the track's first frame.
TEST(PortaCutTracks, EachTrackAsksForFiveFramesASecondFromItsStart) {
  struct Case {
    const char* name;
    float fps;
    std::vector<vxa::zolt::Section> sections;
    std::map<int, std::vector<int>> want;
  };
  const std::vector<Case> cases = {
      {"30 fps", 30.f, {Track(1, 100, 131)}, {{1, {100, 106, 112, 118, 124, 130}}}},
      {"25 fps", 25.f, {Track(7, 10, 31), Track(8, 0, 4)}, {{7, {10, 15, 20, 25, 30}}, {8, {0}}}},
      {"an empty track", 30.f, {Track(2, 50, 50)}, {{2, {}}}},
      {"an id given twice keeps its first track", 30.f, {Track(3, 0, 13), Track(3, 60, 90)}, {{3, {0, 6, 12}}}},
      // Below five frames a second every frame is a sample.
      {"2 fps", 2.f, {Track(4, 0, 3)}, {{4, {0, 1, 2}}}},
      {"no tracks", 30.f, {}, {}},
  };
  for (const Case& c : cases) {
    PanoJob job;
    ASSERT_EQ(job.Parse({Input("pano", Kind::kPano, 300, c.fps, job.folder.path())}), 0) << c.name;
    const VideoOutputInfo* out = OutputOf(job.outputs, "pano");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->need_send_frame);
    EXPECT_TRUE(out->sampled_frames.empty()) << "tracks are planned when they are opened";
    ASSERT_EQ(job.editor->VideoStart("pano"), 0);
    std::map<int, std::vector<int>> ids = {{99, {1, 2}}};
    ASSERT_EQ(job.editor->ParsePanoSections(c.sections, ids), 0) << c.name;
    std::map<int, std::vector<int>> want = c.want;
    want[99] = {1, 2};  // the caller's own entries stay
    EXPECT_EQ(ids, want) << c.name;
    // The planned tracks wait for their start: parsing again is refused
    // while any is pending.
    std::map<int, std::vector<int>> more;
    EXPECT_EQ(job.editor->ParsePanoSections({Track(50, 0, 6)}, more), c.sections.empty() ? 0 : 734) << c.name;
  }
}

// A track's frames reach its own front end counted from the track's start:
// of the track [100, 131) only 100, 106, ... 130 are samples.
TEST(PortaCutTracks, TrackFramesAreCountedFromTheTrackStart) {
  PanoJob job;
  ASSERT_EQ(job.Parse({Input("pano", Kind::kPano, 300, 30.f, job.folder.path())}), 0);
  ASSERT_EQ(job.editor->VideoStart("pano"), 0);
  std::map<int, std::vector<int>> ids;
  ASSERT_EQ(job.editor->ParsePanoSections({Track(1, 100, 131)}, ids), 0);
  ASSERT_EQ(job.editor->VideoTrackSectionStart(1), 0);
  const cv::Mat frame = DrawnFrame();
  EXPECT_EQ(job.editor->FeedPanoFrame(frame, 100), 0);
  EXPECT_EQ(job.editor->FeedPanoFrame(frame, 130), 0);
  // Neither a frame between the samples nor the video's frame 30 (the
  // track's sample 30 if the offset were forgotten) is a sample.
  EXPECT_NE(job.editor->FeedPanoFrame(frame, 103), 0);
  EXPECT_NE(job.editor->FeedPanoFrame(frame, 30), 0);
  EXPECT_EQ(job.editor->VideoEnd(), 0);
}

// A track that lacks the view of one of its frames is refused; its front end
// stays until the video is closed, and its pending tracks go with the video.
TEST(PortaCutTracks, ATrackWithoutViewInformationIsRefusedUntilTheVideoEnds) {
  PanoJob job;
  ASSERT_EQ(job.Parse({Input("pano", Kind::kPano, 300, 30.f, job.folder.path()),
                       Input("pano2", Kind::kPano, 300, 30.f, job.folder.path())}),
            0);
  ASSERT_EQ(job.editor->VideoStart("pano"), 0);
  std::map<int, std::vector<int>> ids;
  ASSERT_EQ(job.editor->ParsePanoSections({Track(1, 0, 60, 37), Track(2, 60, 120)}, ids), 0);
  EXPECT_EQ(job.editor->VideoTrackSectionStart(1), 725);
  EXPECT_EQ(job.editor->FeedPanoFrame(DrawnFrame(), 0), 720);
  EXPECT_EQ(job.editor->VideoTrackSectionEnd(), 720);
  EXPECT_EQ(job.editor->VideoTrackSectionStart(2), 708);
  EXPECT_EQ(job.editor->VideoEnd(), 0);

  // The next panoramic video plans its own tracks; those the last video left
  // pending are not among them.
  ASSERT_EQ(job.editor->VideoStart("pano2"), 0);
  std::map<int, std::vector<int>> next;
  EXPECT_EQ(job.editor->ParsePanoSections({Track(5, 0, 30)}, next), 0);
  EXPECT_EQ(job.editor->VideoTrackSectionStart(2), 734);
  EXPECT_EQ(job.editor->VideoTrackSectionStart(5), 0);
  EXPECT_EQ(job.editor->VideoEnd(), 0);
}

// A panoramic video closed with its tracks unfinished stores none of them:
// the open track's front end is dropped.
TEST(PortaCutTracks, AnUnfinishedTrackIsNotStored) {
  PanoJob job;
  ASSERT_EQ(job.Parse({Input("pano", Kind::kPano, 300, 30.f, job.folder.path())}), 0);
  ASSERT_EQ(job.editor->VideoStart("pano"), 0);
  std::map<int, std::vector<int>> ids;
  ASSERT_EQ(job.editor->ParsePanoSections({Track(6, 30, 61)}, ids), 0);
  ASSERT_EQ(job.editor->VideoTrackSectionStart(6), 0);
  for (int id : ids[6]) ASSERT_EQ(job.editor->FeedPanoFrame(DrawnFrame(id % 20), id), 0) << id;
  ASSERT_EQ(job.editor->VideoEnd(), 0);
  const std::string text = DecodedCache(job.folder.CacheFile("pano"));
  EXPECT_TRUE(DecodedInts(text, "section_id").empty()) << text;
}

// Special windows: the clip's frame ids count over the whole clip, its front
// end counts from the window's first frame.
TEST(PortaCutTracks, SpecialWindowFramesAreCountedFromTheWindowStart) {
  PanoJob job;
  ASSERT_EQ(job.Parse({Input("clip", Kind::kWindow, 300, 30.f, job.folder.path()),
                       Input("flat", Kind::kPlane, 300, 30.f, job.folder.path())}),
            0);
  const VideoOutputInfo* out = OutputOf(job.outputs, "clip");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(out->is_special);
  ASSERT_EQ(out->sampled_frames.size(), 1u);
  EXPECT_EQ(out->sampled_frames.front(), Ids(105, 196, 6));

  EXPECT_EQ(job.editor->VideoStart("flat"), 0);
  EXPECT_EQ(job.editor->VideoSpecialSectionStart({105, 195}), 722);
  EXPECT_EQ(job.editor->VideoEnd(), 0);

  ASSERT_EQ(job.editor->VideoStart("clip"), 0);
  EXPECT_EQ(job.editor->VideoSpecialSectionStart({105, 195}), 0);
  const cv::Mat frame = DrawnFrame();
  EXPECT_EQ(job.editor->FeedSpecialFrame(frame, 105), 0);
  EXPECT_EQ(job.editor->FeedSpecialFrame(frame, 111), 0);
  EXPECT_EQ(job.editor->FeedPlaneOrSpecialFrame(frame, 117), 0);
  EXPECT_NE(job.editor->FeedSpecialFrame(frame, 114), 0);
  EXPECT_NE(job.editor->FeedSpecialFrame(frame, 6), 0);
  EXPECT_EQ(job.editor->VideoEnd(), 0);
}

std::vector<float> Sorted(std::vector<float> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<int> SortedInts(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// With a model set every range finishes: the panoramic video's cache holds
// each track with its section and views, the special clips' caches their
// windows, and a second editor on the same caches asks for no frame.
TEST(PortaCutTracks, FinishedTracksAndWindowsAreCachedAndNotAskedForAgain) {
  CacheFolder folder;
  const vxb::porta_cut::PortaCutConfig config = GeneratedModelSet();
  const std::vector<VideoInputInfo> inputs = {Input("pano", Kind::kPano, 300, 30.f, folder.path()),
                                              Input("clip", Kind::kWindow, 300, 30.f, folder.path()),
                                              Input("first", Kind::kFirstFrame, 200, 25.f, folder.path())};
  {
    PortaCut editor(config);
    std::vector<VideoOutputInfo> outputs;
    ASSERT_EQ(editor.ParseVideoInfo(inputs, outputs), 0);
    ASSERT_EQ(editor.VideoStart("pano"), 0);
    std::map<int, std::vector<int>> ids;
    ASSERT_EQ(editor.ParsePanoSections({Track(1, 0, 31), Track(2, 60, 91)}, ids), 0);
    for (const auto& [track, frames] : ids) {
      ASSERT_EQ(editor.VideoTrackSectionStart(track), 0) << track;
      for (int id : frames) ASSERT_EQ(editor.FeedPanoFrame(DrawnFrame(id % 7, id / 3), id), 0) << id;
      ASSERT_EQ(editor.VideoTrackSectionEnd(), 0) << track;
    }
    ASSERT_EQ(editor.VideoEnd(), 0);

    for (const char* clip : {"clip", "first"}) {
      const VideoOutputInfo* out = OutputOf(outputs, clip);
      ASSERT_NE(out, nullptr);
      ASSERT_TRUE(out->is_special) << clip;
      ASSERT_EQ(out->sampled_frames.size(), 1u) << clip;
      const std::vector<int32_t>& frames = out->sampled_frames.front();
      ASSERT_EQ(editor.VideoStart(clip), 0);
      ASSERT_EQ(editor.VideoSpecialSectionStart({frames.front(), frames.back()}), 0) << clip;
      for (int id : frames) ASSERT_EQ(editor.FeedSpecialFrame(DrawnFrame(id % 5), id), 0) << clip << " " << id;
      ASSERT_EQ(editor.VideoSpecialSectionEnd(), 0) << clip;
      ASSERT_EQ(editor.VideoEnd(), 0) << clip;
    }
  }

  const std::string pano = DecodedCache(folder.CacheFile("pano"));
  ASSERT_FALSE(pano.empty());
  EXPECT_EQ(SortedInts(DecodedInts(pano, "section_id")), (std::vector<int>{1, 2}));
  // The first track starts at 0, which the message leaves out.
  EXPECT_EQ(DecodedInts(pano, "start_frame"), (std::vector<int>{60}));
  EXPECT_EQ(SortedInts(DecodedInts(pano, "end_frame")), (std::vector<int>{31, 91}));
  EXPECT_EQ(SortedInts(DecodedInts(pano, "start_move_frame")), (std::vector<int>{2, 62}));
  EXPECT_EQ(SortedInts(DecodedInts(pano, "end_move_frame")), (std::vector<int>{29, 89}));
  EXPECT_EQ(DecodedInts(pano, "move_type"), (std::vector<int>{3, 3}));
  EXPECT_EQ(DecodedInts(pano, "section_rank"), (std::vector<int>{1, 1}));
  EXPECT_EQ(DecodedInts(pano, "section_types"), (std::vector<int>{1, 5, 1, 5}));
  std::vector<float> want_views;
  for (int f = 0; f < 31; ++f) want_views.push_back(static_cast<float>(0.25 + 0.001 * f));
  for (int f = 60; f < 91; ++f) want_views.push_back(static_cast<float>(0.25 + 0.001 * f));
  const std::vector<float> views = DecodedFloats(pano, "score");
  ASSERT_EQ(views.size(), want_views.size());
  for (size_t i = 0; i < views.size(); ++i) EXPECT_NEAR(Sorted(views)[i], Sorted(want_views)[i], 1e-6) << i;
  EXPECT_EQ(DecodedFloats(pano, "confidence"), std::vector<float>(62, 0.75f));
  // Each track's results were sampled on its own front end, counted from 0.
  const std::vector<int> motion_ids =
      DecodedInts(DecodedBlock(DecodedBlock(pano, "pano_sampled_info"), "motion"), "frame_ids");
  ASSERT_FALSE(motion_ids.empty());
  EXPECT_LE(*std::max_element(motion_ids.begin(), motion_ids.end()), 30);

  const std::string clip = DecodedCache(folder.CacheFile("clip"));
  EXPECT_EQ(DecodedInt(clip, "section_first"), 105);
  EXPECT_EQ(DecodedInt(clip, "section_second"), 195);
  // A clip of which only the first frame counts is taken as its first three
  // seconds at 30 frames a second.
  const std::string first = DecodedCache(folder.CacheFile("first"));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(DecodedInt(first, "section_first"), 0);
  EXPECT_EQ(DecodedInt(first, "section_second"), 90);

  PortaCut again(config);
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(again.ParseVideoInfo(inputs, outputs), 0);
  for (const char* video : {"pano", "clip", "first"}) {
    const VideoOutputInfo* out = OutputOf(outputs, video);
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(out->need_send_frame) << video;
    EXPECT_TRUE(out->sampled_frames.empty()) << video;
  }
}

// A panoramic video fed a second time keeps its first result in the job,
// while its cache is written anew with the second feeding's tracks alone.
TEST(PortaCutTracks, APanoramicVideoFedTwiceKeepsItsFirstResult) {
  CacheFolder folder;
  PortaCut editor(GeneratedModelSet());
  std::vector<VideoOutputInfo> outputs;
  ASSERT_EQ(editor.ParseVideoInfo({Input("pano", Kind::kPano, 300, 30.f, folder.path())}, outputs), 0);
  for (const vxa::zolt::Section& track : {Track(1, 0, 31), Track(2, 100, 131)}) {
    ASSERT_EQ(editor.VideoStart("pano"), 0);
    std::map<int, std::vector<int>> ids;
    ASSERT_EQ(editor.ParsePanoSections({track}, ids), 0);
    ASSERT_EQ(editor.VideoTrackSectionStart(track.id), 0);
    for (int id : ids[track.id]) ASSERT_EQ(editor.FeedPanoFrame(DrawnFrame(id % 7, id / 3), id), 0) << id;
    ASSERT_EQ(editor.VideoTrackSectionEnd(), 0);
    ASSERT_EQ(editor.VideoEnd(), 0);
  }
  EXPECT_EQ(DecodedInt(DecodedCache(folder.CacheFile("pano")), "section_id"), 2);

  PortaCut::SampledInfoMap sampled;
  PortaCut::FullInfoMap full;
  (void)editor.GetFrontedResult(sampled, full);
  std::vector<std::string> clips;
  for (const auto& entry : sampled) clips.push_back(entry.first);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips.front().rfind("pano-T_1-", 0), 0u) << clips.front();
}

TEST(PortaCutTracks, ASectionSurvivesTheTrimWhenItOverlapsAKeptRange) {
  struct Case {
    std::pair<int, int> section;
    std::vector<std::pair<int, int>> trims;
    bool kept;
  };
  const std::vector<Case> cases = {
      {{10, 20}, {}, true},
      {{10, 20}, {{20, 30}}, false},  // touching is not overlapping
      {{10, 20}, {{30, 20}}, true},   // an unusable range is ignored
      {{10, 20}, {{0, 11}}, true},
      {{10, 20}, {{0, 10}, {25, 40}}, false},
      {{10, 20}, {{0, 5}, {15, 16}}, true},
      {{10, 20}, {{12, 12}, {40, 50}}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(vxb::porta_cut::CheckPanoSectionTrim(cases[i].section, cases[i].trims), cases[i].kept) << i;
  }
}

}  // namespace
