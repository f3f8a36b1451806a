#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "application/dynamic_ae/backend/backend_strategy.h"

namespace vxa {
namespace dynamic_ae {
namespace {

using Names = std::vector<std::string>;
using Range = std::pair<int32_t, int32_t>;

// Ranges here include both end frames when an edit is totalled: 0 to 89 at 30 fps is 90 frames, or
// 3 s. GetActualSectionDuration counts end minus start instead, so there 0 to 300 is 10 s. Keep
// the two apart when choosing numbers for a new case.
SectionInfo Section(const std::string& video, int32_t start, int32_t end, float fps = 30.f, Names modules = {},
                    float score = 0.f) {
  SectionInfo s(start, end);
  s.video_stem = video;
  s.fps = fps;
  s.module = std::move(modules);
  s.score = score;
  return s;
}

// The frame count limits how far a section can be lengthened, and the rate given here may differ
// from the one in a section, which some tests rely on.
VideoInfo Video(const std::string& name, float fps, int32_t frames) {
  VideoInfo v;
  v.video_name = name;
  v.fps = fps;
  v.frame_count = frames;
  return v;
}

// Keeps only the frames. A match says nothing about the source video or about images, so tests
// that care check video_stem or is_image as well.
std::vector<Range> Ranges(const std::vector<SectionInfo>& sections) {
  std::vector<Range> out;
  for (const SectionInfo& s : sections) out.emplace_back(s.start, s.end);
  return out;
}

// ---- Strategy choice ----

TEST(SelectStrategy, ByLengthAndMovingSections) {
  // Pairs the length of an edit with the modules of its ten sections. A flashback story needs both
  // 30 s or more and at least seven sections that carry one of the exact names "emotion",
  // "highlight" or "imu".
  struct Case {
    const char* what;
    int last_frames;  // frames of the tenth 3-second section
    std::vector<Names> modules;
    StrategyType expected;
  };
  const Names e{"emotion"};
  const Names h{"highlight"};
  const Names i{"imu"};
  // The first two rows straddle the length limit: nine sections of 90 frames plus one of 87 make
  // 897 frames, or 29.9 s, while 900 frames make exactly 30 s and qualify. In the row with doubled
  // names, twelve matching names sit in only six sections, so counting names instead of sections
  // would give the wrong strategy.
  const Case cases[] = {
      {"29.9 s with ten moving sections", 87, {e, e, e, e, e, e, e, e, e, e}, kStory},
      {"30 s with seven", 90, {e, h, i, e, h, i, e, {}, {}, {}}, kFlashbackStory},
      {"30 s with six", 90, {e, h, i, e, h, i, {"face"}, {}, {}, {}}, kStory},
      {"both names count once", 90, {{"emotion", "highlight"}, {"emotion", "highlight"}, {"emotion", "highlight"},
                                     {"emotion", "highlight"}, {"emotion", "highlight"}, {"emotion", "highlight"},
                                     {}, {}, {}, {}}, kStory},
      {"case and extra letters differ", 90,
       {{"Emotion"}, {"highlights"}, {"IMU"}, {"emotion@start"}, e, e, e, e, e, e}, kStory},
  };
  for (const Case& k : cases) {
    std::vector<SectionInfo> sections;
    for (size_t n = 0; n < k.modules.size(); ++n) {
      const int frames = n + 1 == k.modules.size() ? k.last_frames : 90;
      // Starts lie 100 frames apart and a section has at most 90 frames, so the sections never
      // overlap. The end is one less than start plus frames because the last frame counts.
      sections.push_back(Section("a", static_cast<int32_t>(n) * 100, static_cast<int32_t>(n) * 100 + frames - 1,
                                 30.f, k.modules[n]));
    }
    StrategyType strategy = kNoStrategy;
    EXPECT_EQ(SelectStrategy(sections, strategy), 0) << k.what;
    EXPECT_EQ(strategy, k.expected) << k.what;
  }
  // Starts from a value other than kNoStrategy, so that a reset on empty input would show up.
  StrategyType untouched = kFlashbackStory;
  EXPECT_EQ(SelectStrategy({}, untouched), 200);
  EXPECT_EQ(untouched, kFlashbackStory);
}

TEST(GetStoryResult, MusicSpanFollowsTheEdit) {
  const std::vector<SectionInfo> sections{Section("a", 0, 89), Section("a", 200, 259)};  // 3 s + 2 s
  const VideoInfoMap videos{{"a", Video("a", 30.f, 1000)}};
  const MediaMap media{{"a", VideoInfoV3{}}};
  struct Case {
    MusicInfo in;
    MusicInfo expected;
  };
  // The edit lasts 5 s and the music span is cut or completed to match. A start of 5 with no end
  // gives 5 + 5 = 10, and an end of 12 comes down to 5. A negative start leaves the span as it is,
  // even with an end of 40, while the empty span 0 to 0 turns into -1, -1.
  const Case cases[] = {{{-1.f, -1.f}, {-1.f, -1.f}}, {{5.f, -1.f}, {5.f, 10.f}}, {{-2.f, 40.f}, {-2.f, 40.f}},
                        {{0.f, 12.f}, {0.f, 5.f}},     {{0.f, 0.f}, {-1.f, -1.f}}};
  for (const Case& k : cases) {
    // The span is both input and output, so each case works on a copy and keeps the original for
    // the failure message.
    MusicInfo music = k.in;
    std::vector<SectionInfo> out;
    ASSERT_EQ(GetStoryResult(sections, {}, videos, media, 0.f, music, out), 0);
    EXPECT_FLOAT_EQ(music.music_start, k.expected.music_start) << k.in.music_start << "," << k.in.music_end;
    EXPECT_FLOAT_EQ(music.music_end, k.expected.music_end) << k.in.music_start << "," << k.in.music_end;
    EXPECT_EQ(Ranges(out), Ranges(sections));
  }
}

TEST(GetStoryResult, ImageFailureKeepsMusicAndResult) {
  const std::vector<SectionInfo> sections{Section("a", 0, 89), Section("a", 200, 259)};
  const VideoInfoMap videos{{"a", Video("a", 30.f, 1000)}};
  // A MediaMap is an ordered list of pairs, not a keyed map, so the same name can be entered
  // twice. That repetition is what makes the image step fail with 343.
  const MediaMap twice{{"a", VideoInfoV3{}}, {"a", VideoInfoV3{}}};
  MusicInfo music{5.f, -1.f};
  // The old entry and the open music end must both survive, which means nothing may be written to
  // the caller's arguments before the image step has succeeded.
  std::vector<SectionInfo> out{Section("old", 1, 2)};
  EXPECT_EQ(GetStoryResult(sections, {}, videos, twice, 0.f, music, out), 343);
  EXPECT_FLOAT_EQ(music.music_start, 5.f);
  EXPECT_FLOAT_EQ(music.music_end, -1.f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].video_stem, "old");
}

// ---- Fitting the edit ----

TEST(FinalTimeAdjust, EditsWithinToleranceOrWithoutTarget) {
  const VideoInfoMap videos{{"a", Video("a", 20.f, 2000)}};
  struct Case {
    int32_t end;  // one section [0, end] at 20 fps
    float target;
    Range expected;
  };
  // With both end frames counted, 0 to 1202 is 1203 frames, or 60.15 s at 20 fps. For 0 to 1204
  // the middle is 602, and 600 frames to either side give 2 to 1202. A target of zero or below
  // switches fitting off.
  const Case cases[] = {
      {1202, 60.f, {0, 1202}},  // 60.15 s: within 0.2 s
      {1204, 60.f, {2, 1202}},  // 60.25 s: cut around the middle to 1200 frames
      {1204, 0.f, {0, 1204}},   // no target
      {1204, -3.f, {0, 1204}},
  };
  for (const Case& k : cases) {
    std::vector<SectionInfo> out;
    EXPECT_EQ(FinalTimeAdjust({Section("a", 0, k.end, 20.f)}, {}, videos, k.target, out), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Ranges(out)[0], k.expected) << k.end << " for " << k.target;
  }
}

TEST(FinalTimeAdjust, DropsFromTheEndThenLengthensTheLast) {
  const VideoInfoMap videos{{"a", Video("a", 30.f, 1000)}};
  // The result lists no sections, so no footage is off limits, but it has to be there: a section
  // whose video has no SectionResult is not lengthened.
  SectionResult result;
  result.video_name = "a";
  std::vector<SectionInfo> out;
  // Dropping a section subtracts end minus start, 29 frames, so 3.0 s falls to 2.033 s and not to
  // 2.0 s. The missing 0.467 s is 14 frames, seven on each side of 100 to 129, which gives 93 to
  // 136.
  ASSERT_EQ(FinalTimeAdjust({Section("a", 0, 29), Section("a", 100, 129), Section("a", 200, 229)}, {result}, videos,
                            2.5f, out),
            0);
  // 3.0 s; the last goes (2.033 s counted), then the second grows by 14 frames.
  EXPECT_EQ(Ranges(out), (std::vector<Range>{{0, 29}, {93, 136}}));
}

TEST(FinalTimeAdjust, LengthensAroundBadFootage) {
  const VideoInfoMap videos{{"a", Video("a", 30.f, 400)}};
  SectionResult result;
  result.video_name = "a";
  // The first section would grow evenly to 85 to 144, but the occluded footage starts at 130. The
  // end stops there and the start takes up the rest, moving back to 71, so the full 30 frames are
  // still gained.
  SectionInfo occluded = Section("a", 130, 200);
  occluded.type = "occlusion";
  SectionInfo fine = Section("a", 220, 240);  // neither bad type nor bad module: may be covered
  fine.type = "normal";
  result.sections = {occluded, fine};
  std::vector<SectionInfo> out;
  ASSERT_EQ(FinalTimeAdjust({Section("a", 100, 129), Section("a", 300, 329)}, {result}, videos, 4.f, out), 0);
  // Each section grows by 30 frames; the first stops at the occluded stretch.
  EXPECT_EQ(Ranges(out), (std::vector<Range>{{71, 130}, {285, 344}}));
}

TEST(FinalTimeAdjust, StopsWhenAPassAddsNothing) {
  // The two sections already fill the 60-frame video and touch at frame 30, so neither can grow.
  // The edit stays near 2 s against a target of 5 s, and the call must still return, with code 0.
  const VideoInfoMap videos{{"a", Video("a", 30.f, 60)}};
  SectionResult result;
  result.video_name = "a";
  std::vector<SectionInfo> out;
  EXPECT_EQ(FinalTimeAdjust({Section("a", 0, 30), Section("a", 30, 60)}, {result}, videos, 5.f, out), 0);
  EXPECT_EQ(Ranges(out), (std::vector<Range>{{0, 30}, {30, 60}}));
}

TEST(FinalTimeAdjust, LoneSectionOfAnUnknownVideo) {
  std::vector<SectionInfo> out;
  // At about 10 s this single section has to be trimmed, which needs data from its video. The
  // lookup fails with 392, yet the output still receives the untrimmed section.
  EXPECT_EQ(FinalTimeAdjust({Section("b", 100, 400)}, {}, {{"a", Video("a", 30.f, 1000)}}, 5.f, out), 392);
  EXPECT_EQ(Ranges(out), (std::vector<Range>{{100, 400}}));
  // Lengthening leaves a section of an unknown video as it is.
  EXPECT_EQ(FinalTimeAdjust({Section("b", 100, 130), Section("b", 300, 330)}, {}, {}, 5.f, out), 0);
  EXPECT_EQ(Ranges(out), (std::vector<Range>{{100, 130}, {300, 330}}));
  // Known on one side only: a description without section results, or
  // section results without a description.
  SectionResult of_b;
  // Lengthening needs both sources for a video, so each call below supplies just one of them and
  // expects the sections back unchanged with code 0.
  of_b.video_name = "b";
  EXPECT_EQ(FinalTimeAdjust({Section("b", 100, 130), Section("b", 300, 330)}, {}, {{"b", Video("b", 30.f, 1000)}}, 5.f,
                            out),
            0);
  EXPECT_EQ(Ranges(out), (std::vector<Range>{{100, 130}, {300, 330}}));
  EXPECT_EQ(FinalTimeAdjust({Section("b", 100, 130), Section("b", 300, 330)}, {of_b}, {}, 5.f, out), 0);
  EXPECT_EQ(Ranges(out), (std::vector<Range>{{100, 130}, {300, 330}}));
}

TEST(FinalTimeAdjust, EndsOnSectionsWithoutFrameRate) {
  const VideoInfoMap videos{{"a", Video("a", 30.f, 1000)}};
  SectionResult result;
  result.video_name = "a";
  std::vector<SectionInfo> out;
  // Unmeasurable lengths end the adjustment instead of looping.
  EXPECT_EQ(FinalTimeAdjust({Section("a", 0, 29), Section("a", 100, 129, 0.f)}, {result}, videos, 2.f, out), 0);
  // The section without a rate is dropped. The one that remains lasts 1 s and is not lengthened
  // towards 2 s, although its video has plenty of room.
  EXPECT_EQ(Ranges(out), (std::vector<Range>{{0, 29}}));
  // Here the sections have a rate but their video has none, so the missing 3 s cannot be turned
  // into frames and both sections stay as they were.
  const VideoInfoMap still{{"a", Video("a", 0.f, 1000)}};
  EXPECT_EQ(FinalTimeAdjust({Section("a", 0, 29), Section("a", 100, 129)}, {result}, still, 5.f, out), 0);
  EXPECT_EQ(Ranges(out), (std::vector<Range>{{0, 29}, {100, 129}}));
}

TEST(TrimOneSection, WindowAroundTheMiddle) {
  struct Case {
    Range in;
    int32_t max_frame;
    Range expected;
  };
  // At 30 fps, 5 s is a window of 150 frames. Around the middle of 100 to 400, frame 250, that is
  // 175 to 325. Around 30 it would start at -45, so it is shifted to 0 to 150 without losing
  // length; around 174 it would pass frame 200, so it is shifted back to 50 to 200. Only a video
  // shorter than the window shortens the result.
  const Case cases[] = {
      {{100, 400}, 100000, {175, 325}},
      {{0, 60}, 100000, {0, 150}},
      {{150, 199}, 200, {50, 200}},
      {{0, 40}, 100, {0, 100}},  // a video shorter than the target
  };
  for (const Case& k : cases) {
    SectionInfo s = Section("a", k.in.first, k.in.second);
    TrimOneSection(5.f, k.max_frame, s);
    EXPECT_EQ(Range(s.start, s.end), k.expected) << k.in.first << "-" << k.in.second;
  }
}

TEST(ExtendOneSection, FreeSpanBetweenNeighbours) {
  const VideoInfo video = Video("a", 30.f, 1000);
  struct Case {
    const char* what;
    std::vector<SectionInfo> bad;
    Range expected;
    float remaining;
  };
  // One second is 30 frames, so 100 to 130 would become 85 to 145. With bad footage up to 90 the
  // window slides to 90 to 150 and nothing remains. A free span of 99 to 135 allows only 6 more
  // frames, leaving 0.8 s. In a span of 99 to 125 the section shrinks by 4 frames, and those are
  // added to what remains.
  const Case cases[] = {
      {"room on both sides", {Section("a", 50, 90), Section("a", 200, 260)}, {90, 150}, 0.f},
      {"narrow span", {Section("a", 60, 99), Section("a", 135, 160)}, {99, 135}, 1.f - 6.f / 30.f},
      {"span narrower than the section", {Section("a", 60, 99), Section("a", 125, 140)}, {99, 125}, 1.f + 4.f / 30.f},
  };
  for (const Case& k : cases) {
    const std::vector<SectionInfo> edit{Section("a", 100, 130)};
    SectionInfo s = edit[0];
    float remaining = 1.f;
    ExtendOneSection(edit, k.bad, video, s, remaining);
    EXPECT_EQ(Range(s.start, s.end), k.expected) << k.what;
    EXPECT_NEAR(remaining, k.remaining, 1e-5) << k.what;
  }
  // This section is not part of the edit passed in, so it has no neighbours to be placed between;
  // both it and the remaining time must stay unchanged.
  SectionInfo stranger = Section("a", 500, 520);
  float remaining = 1.f;
  ExtendOneSection({Section("a", 100, 130)}, {}, video, stranger, remaining);
  EXPECT_EQ(Range(stranger.start, stranger.end), Range(500, 520));
  EXPECT_FLOAT_EQ(remaining, 1.f);
}

TEST(GetActualSectionDuration, SpeedChanges) {
  struct Case {
    Range frames;
    std::vector<TimeScale> scales;
    float expected;
  };
  // A TimeScale gives start and end in seconds from the start of the section, then the speed and a
  // tag. Playing 2 s at double speed takes 1 s, so 10 s become 9 s; a further 2 s at speed 4 take
  // 0.5 s, giving 7.5 s. In the last row only the second from 4 to 5 exists, so 5 s become 4.5 s.
  const Case cases[] = {
      {{0, 300}, {}, 10.f},
      {{0, 300}, {{2.f, 4.f, 2.f, 0}}, 9.f},
      {{0, 300}, {{6.f, 8.f, 4.f, 0}, {2.f, 4.f, 2.f, 0}}, 7.5f},  // listed out of order
      {{0, 150}, {{4.f, 8.f, 2.f, 0}}, 4.5f},                      // the stretch runs past the end
  };
  for (const Case& k : cases) {
    SectionInfo s = Section("a", k.frames.first, k.frames.second);
    s.time_scales = k.scales;
    EXPECT_NEAR(GetActualSectionDuration(s, 30.f), k.expected, 1e-5);
  }
}

TEST(SectionOverlap, FramesOnly) {
  // Sections that merely share a boundary frame do not overlap; one frame more and they do. The
  // video name plays no part, so callers that care about the source must compare it themselves.
  EXPECT_FALSE(CheckSectionOverlap(Section("a", 10, 20), Section("a", 20, 30)));
  EXPECT_TRUE(CheckSectionOverlap(Section("a", 10, 21), Section("a", 20, 30)));
  EXPECT_TRUE(CheckSectionOverlap(Section("a", 10, 21), Section("b", 20, 30)));
  EXPECT_TRUE(CheckSectionOverlap(Section("a", 20, 30), Section("b", 10, 21)));
  EXPECT_FALSE(HasCommonElement({}, {"a"}));
  EXPECT_FALSE(HasCommonElement({"a"}, {}));
  EXPECT_TRUE(HasCommonElement({"x", "shake"}, {"still", "shake"}));
}

// ---- Still images ----

MediaMap Inputs(const Names& videos, int images) {
  // Videos come first and images after them, and this order matters because HandleImageInput
  // arranges the mixed edit by it. The false in the third field is what marks an entry as an
  // image.
  MediaMap media;
  for (const std::string& v : videos) media.emplace_back(v, VideoInfoV3{});
  for (int i = 0; i < images; ++i) media.emplace_back("img" + std::to_string(i), VideoInfoV3{"", 0, false});
  return media;
}

TEST(HandleImageInput, ImagesOnly) {
  struct Case {
    int images;
    float target;
    size_t count;
    float seconds;
  };
  // With a target, each image gets an equal share but at least 1 s, so 20 images for 10 s are cut
  // to the first ten. A target of 1.5 s has room for a single image, which then fills it. Without
  // a target each image lasts 2 s.
  const Case cases[] = {{3, 10.f, 3, 10.f / 3.f}, {20, 10.f, 10, 1.f}, {4, 1.5f, 1, 1.5f}, {2, 0.f, 2, 2.f},
                        {0, 10.f, 0, 0.f}};
  for (const Case& k : cases) {
    // The old entry must be gone afterwards, even in the case with no images, where the expected
    // result is empty.
    std::vector<SectionInfo> out{Section("old", 0, 1)};
    ASSERT_EQ(HandleImageInput({}, Inputs({}, k.images), k.target, {}, out), 0);
    ASSERT_EQ(out.size(), k.count) << k.images << " images for " << k.target;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].video_stem, "img" + std::to_string(i));
      EXPECT_EQ(out[i].is_image, 1);
      EXPECT_NEAR(out[i].image_duration, k.seconds, 1e-5);
      EXPECT_EQ(out[i].type, "none");
      EXPECT_EQ(out[i].end, 0);
    }
  }
}

TEST(HandleImageInput, LowestScoredSectionsBecomeImages) {
  const VideoInfoMap videos{{"v", Video("v", 30.f, 10000)}};
  std::vector<SectionInfo> sections;
  // The scores are out of order, so the two lowest belong to the sections at 100 and 300.
  // Replacing by position or by input order would leave different ranges.
  const float scores[] = {5.f, 1.f, 4.f, 2.f, 3.f};
  for (int i = 0; i < 5; ++i) sections.push_back(Section("v", i * 100, i * 100 + 60, 30.f, {}, scores[i]));
  std::vector<SectionInfo> out;
  ASSERT_EQ(HandleImageInput(sections, Inputs({"v"}, 10), 0.f, videos, out), 0);
  // Two of five are replaced: score 1 by image 0, score 2 by image 5; the
  // edit is regrouped in the order of the inputs.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(Ranges({out[0], out[1], out[2]}), (std::vector<Range>{{0, 60}, {200, 260}, {400, 460}}));
  EXPECT_EQ(out[3].video_stem, "img0");
  EXPECT_EQ(out[4].video_stem, "img5");
  EXPECT_NEAR(out[3].image_duration, 2.f, 1e-5);
  EXPECT_EQ(out[4].is_image, 1);

  // Half of four sections would be two, but there is one image, so only the section with score 1
  // goes.
  ASSERT_EQ(HandleImageInput({sections[0], sections[1], sections[2], sections[3]}, Inputs({"v"}, 1), 0.f, videos,
                             out),
            0);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3].video_stem, "img0");
  EXPECT_EQ(Ranges({out[0], out[1], out[2]}), (std::vector<Range>{{0, 60}, {200, 260}, {300, 360}}));
}

TEST(HandleImageInput, ReplacedSectionPlaysAsLongAsItsFootage) {
  const VideoInfoMap videos{{"v", Video("v", 30.f, 10000)}};
  // 300 frames are 10 s, and the 2 s at double speed save one, so the image must last 9 s. Its
  // score of 0 makes this the section that is replaced.
  SectionInfo slow = Section("v", 0, 300, 30.f, {}, 0.f);
  slow.time_scales = {{2.f, 4.f, 2.f, 0}};
  std::vector<SectionInfo> out;
  ASSERT_EQ(HandleImageInput({slow, Section("v", 400, 500, 30.f, {}, 9.f)}, Inputs({"v"}, 1), 0.f, videos, out), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].video_stem, "img0");
  EXPECT_NEAR(out[1].image_duration, 9.f, 1e-5);
}

TEST(HandleImageInput, ProtectedSectionsStay) {
  const VideoInfoMap videos{{"v", Video("v", 30.f, 10000)}, {"w", Video("w", 30.f, 10000)}};
  MediaMap media = Inputs({"v", "w"}, 4);
  media[1].second.keep_sections = true;  // "w"
  // The sections of "w" score lowest, so they would be the first to go if keep_sections were
  // ignored.
  const std::vector<SectionInfo> sections{Section("v", 0, 60, 30.f, {}, 1.f), Section("w", 0, 60, 30.f, {}, 0.f),
                                          Section("w", 100, 160, 30.f, {}, 0.f),
                                          Section("v", 500, 560, 30.f, {}, 2.f)};
  // The flashback section of another video overlaps v's first section by frames.
  const std::vector<SectionInfo> flashback{Section("x", 50, 55)};
  std::vector<SectionInfo> out;
  ASSERT_EQ(HandleImageInput(sections, media, 0.f, flashback, videos, out), 0);
  // Only v's second section is replaceable: half of one is none.
  EXPECT_EQ(Ranges(out), Ranges(sections));
  for (const SectionInfo& s : out) EXPECT_EQ(s.is_image, 0);

  // Once something is replaced the edit is regrouped by input, which brings the remaining section
  // of "v" ahead of both from "w". The call above replaced nothing and kept the order of the
  // story.
  ASSERT_EQ(HandleImageInput(sections, media, 0.f, videos, out), 0);
  // Without the flashback both of v's sections may go; one of two is replaced, the lower-scored.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].video_stem, "v");
  EXPECT_EQ(out[0].start, 500);
  EXPECT_EQ(out[1].video_stem, "w");
  EXPECT_EQ(out[2].video_stem, "w");
  EXPECT_EQ(out[3].video_stem, "img0");
}

TEST(HandleImageInput, VideosOnlyAndRepeatedNames) {
  const VideoInfoMap videos{{"v", Video("v", 30.f, 10000)}};
  const std::vector<SectionInfo> sections{Section("v", 0, 60), Section("v", 100, 160), Section("v", 200, 260)};
  std::vector<SectionInfo> out;
  // The 10 s target is ignored when there are videos: three sections of about 2 s come back as
  // they are.
  ASSERT_EQ(HandleImageInput(sections, Inputs({"v"}, 0), 10.f, videos, out), 0);
  EXPECT_EQ(Ranges(out), Ranges(sections));
  // Half of one section rounds down to none, so a lone section is kept however many images there
  // are.
  ASSERT_EQ(HandleImageInput({sections[0]}, Inputs({"v"}, 3), 10.f, videos, out), 0);
  EXPECT_EQ(Ranges(out), Ranges({sections[0]}));

  out = {Section("old", 1, 2)};
  MediaMap twice = Inputs({"v"}, 1);
  // The repeated name belongs to a video this time, so the duplicate check covers all inputs and
  // not just the images.
  twice.emplace_back("v", VideoInfoV3{});
  EXPECT_EQ(HandleImageInput(sections, twice, 10.f, videos, out), 343);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].video_stem, "old");
  EXPECT_FALSE(HasDuplicates(std::vector<std::string>{}));
  EXPECT_TRUE(HasDuplicates(std::vector<std::string>{"a", "b", "a"}));
}

TEST(GetReplacedImageNameVector, SpreadOverTheList) {
  Names images;
  for (int i = 0; i < 10; ++i) images.push_back("i" + std::to_string(i));
  struct Case {
    int32_t replace;
    Names expected;
  };
  // Picks lie count divided by replace apart and are rounded to the nearest index. For three of
  // ten the positions 0, 3.33 and 6.67 give 0, 3 and 7; for four, 2.5 and 7.5 round up to 3 and 8.
  const Case cases[] = {{2, {"i0", "i5"}}, {3, {"i0", "i3", "i7"}}, {4, {"i0", "i3", "i5", "i8"}}, {0, {}}};
  for (const Case& k : cases) {
    Names picked;
    GetReplacedImageNameVector(picked, images, 10, k.replace);
    EXPECT_EQ(picked, k.expected) << k.replace;
  }
  // No image to pick from: nothing is picked, whatever is to be replaced.
  for (const int32_t count : {0, -1}) {
    Names picked;
    GetReplacedImageNameVector(picked, {}, count, 3);
    EXPECT_TRUE(picked.empty()) << count;
  }
}

// ---- Flashback story ----

TEST(FlashbackConversion, BothWays) {
  // The section's own rate is 0 and its type and select_index are set to unusual values, to show
  // which fields survive the trip there and back.
  SectionInfo s = Section("a", 10, 70, 0.f, {"emotion"}, 3.5f);
  s.type = "module";
  s.select_index = 4;
  s.time_scales = {{1.f, 2.f, 2.f, 7}};
  std::vector<auto_film::Section> film;
  ASSERT_EQ(Aev3hSec2AfSec(film, {{"a", Video("a", 25.f, 1000)}}, {s}), 0);
  ASSERT_EQ(film.size(), 1u);
  EXPECT_FLOAT_EQ(film[0].fps, 25.f);  // the video's rate, not the section's
  EXPECT_EQ(film[0].modules, Names{"emotion"});
  ASSERT_EQ(film[0].time_scales.size(), 1u);
  EXPECT_EQ(film[0].time_scales[0].tag, 7);

  std::vector<SectionInfo> back{Section("stale", 0, 1)};
  ASSERT_EQ(AfSec2Aev3hSec(back, film), 0);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(Range(back[0].start, back[0].end), Range(10, 70));
  // The way back carries over frames, score and time scales but not the rate, even though the
  // converted section held 25. Code that measures such a section needs a rate from elsewhere.
  EXPECT_FLOAT_EQ(back[0].fps, 0.f);
  EXPECT_EQ(back[0].type, "none");
  EXPECT_EQ(back[0].select_index, -1);
  EXPECT_FLOAT_EQ(back[0].score, 3.5f);
  EXPECT_FLOAT_EQ(back[0].time_scales.at(0).speed, 2.f);
  EXPECT_EQ(back[0].time_scales.at(0).tag, 7);

  ASSERT_EQ(Aev3hSec2AfSec(film, {}, {}), 0);
  EXPECT_TRUE(film.empty());
  ASSERT_EQ(AfSec2Aev3hSec(back, {}), 0);
  EXPECT_TRUE(back.empty());
  // The rate is looked up by video name, so converting a section of an unknown video fails.
  EXPECT_EQ(Aev3hSec2AfSec(film, {}, {s}), 392);
}

TEST(FilterFlashbackSectionVector, InsideAStorySectionOfItsVideo) {
  struct Case {
    std::vector<SectionInfo> story;
    bool kept;
  };
  // The flashback runs from 100 to 145. Equal bounds still count as inside, one frame less on
  // either end does not, and the covering section must come from the same video.
  const Case cases[] = {{{Section("a", 90, 145)}, true},
                        {{Section("a", 101, 200)}, false},
                        {{Section("a", 100, 145)}, true},
                        {{Section("a", 90, 144)}, false},
                        {{Section("b", 90, 145)}, false},
                        {{}, false}};
  for (const Case& k : cases) {
    std::vector<SectionInfo> flashback{Section("a", 100, 145)};
    FilterFlashbackSectionVector(k.story, flashback);
    EXPECT_EQ(flashback.size(), k.kept ? 1u : 0u);
  }
}

// Stands in for the back end: records the length asked of the repeated
// de-duplication and answers with a prepared story.
struct RecordingBackend {
  // GetFlashbackStoryResult takes this local type through a shared pointer, so the names and types
  // of these members and the signature of DedupSections have to keep matching what it uses.
  DedupConfig dedup_config_;
  std::vector<SectionInfo> filter_section_infos_;
  std::vector<SectionInfo> answer;
  int32_t code = 0;
  int calls = 0;
  float asked = 0.f;

  int32_t DedupSections(const VideoInfoMap& /*videos*/, float special, std::vector<SectionInfo>& sections,
                        float& duration) {
    ++calls;
    // Read at the time of the call, because the target has to be in the configuration before
    // de-duplication runs.
    asked = dedup_config_.target_duration;
    EXPECT_FLOAT_EQ(special, 0.f);
    // On failure neither the sections nor the duration is written.
    if (code != 0) return code;
    sections = answer;
    duration = GetTotalDuration(answer);
    return 0;
  }
};

// `n` sections of 3 s, 200 frames apart; those listed in `moving` carry "highlight".
std::vector<SectionInfo> Story(int n, const std::vector<int>& moving) {
  std::vector<SectionInfo> story;
  for (int k = 0; k < n; ++k) {
    Names modules{"face"};
    if (std::find(moving.begin(), moving.end(), k) != moving.end()) modules = {"highlight"};
    // The score equals the index, so the best sections are the last ones and a choice by score is
    // easy to tell from a choice by position.
    story.push_back(Section("a", k * 200, k * 200 + 89, 30.f, modules, static_cast<float>(k)));
  }
  return story;
}

TEST(GetFlashbackStoryResult, WithoutTarget) {
  const VideoInfoMap videos{{"a", Video("a", 30.f, 10000)}};
  auto backend = std::make_shared<RecordingBackend>();
  const std::vector<SectionInfo> sections = Story(12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  MusicInfo music;
  std::vector<SectionInfo> out;
  std::vector<SectionInfo> flashback;
  ASSERT_EQ(GetFlashbackStoryResult(sections, {}, videos, Inputs({"a"}, 0), 0.f, backend, music, out, flashback), 0);
  EXPECT_EQ(backend->calls, 0);
  EXPECT_EQ(Ranges(out), Ranges(sections));
  // The ten best, in story order, cut to 1.5 s around their middles.
  ASSERT_EQ(flashback.size(), 10u);
  for (size_t i = 0; i < flashback.size(); ++i) {
    // Of twelve sections the ten best are numbers 2 to 11, hence i + 2. The middle of base to base
    // + 89 is base + 44; 1.5 s is 45 frames, so the window starts 22 frames earlier and ends at
    // base + 67.
    const int32_t base = static_cast<int32_t>(i + 2) * 200;
    EXPECT_EQ(Range(flashback[i].start, flashback[i].end), Range(base + 22, base + 67)) << i;
    EXPECT_FLOAT_EQ(flashback[i].fps, 0.f);
  }
  EXPECT_FLOAT_EQ(music.music_start, -1.f);
}

TEST(GetFlashbackStoryResult, SharesTheTargetWithTheFlashback) {
  const VideoInfoMap videos{{"a", Video("a", 30.f, 10000)}};
  SectionResult result;
  result.video_name = "a";
  auto backend = std::make_shared<RecordingBackend>();
  // Number 19 moves but sits at the very end, where fitting will drop it. This sets up the check
  // that a flashback section cannot outlive its story section.
  backend->answer = Story(20, {0, 1, 2, 3, 4, 5, 6, 19});
  MusicInfo music{0.f, 10.f};
  std::vector<SectionInfo> out;
  std::vector<SectionInfo> flashback;
  ASSERT_EQ(GetFlashbackStoryResult(Story(12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), {result}, videos,
                                    Inputs({"a"}, 0), 60.f, backend, music, out, flashback),
            0);
  // Ten 1.5 s flashback sections at triple speed last 5 s: the story is asked for 55 s.
  EXPECT_EQ(backend->calls, 1);
  EXPECT_NEAR(backend->asked, 55.f, 1e-4);
  // Eight moving sections of the new story make a 4 s flashback; the story
  // is fitted to 56 s: two sections dropped, the last two lengthened.
  ASSERT_EQ(out.size(), 18u);
  // The story lasts 60 s, and each dropped section takes off 89 frames, which leaves 54.067 s
  // counted. The missing 58 frames go as 28 to this section and 30 to the last.
  EXPECT_EQ(Range(out[16].start, out[16].end), Range(3186, 3303));
  EXPECT_EQ(Range(out[17].start, out[17].end), Range(3385, 3504));
  EXPECT_NEAR(GetTotalDuration(out), 56.f, 0.2f);
  // The flashback of section 19 left the story with it.
  ASSERT_EQ(flashback.size(), 7u);
  EXPECT_EQ(Range(flashback[6].start, flashback[6].end), Range(1222, 1267));
  // The span started as 0 to 10 and now has to end with the fitted story, so the music is settled
  // after the fitting.
  EXPECT_FLOAT_EQ(music.music_start, 0.f);
  EXPECT_NEAR(music.music_end, GetTotalDuration(out), 1e-4);
}

TEST(GetFlashbackStoryResult, TargetShorterThanTheFlashback) {
  const VideoInfoMap videos{{"a", Video("a", 30.f, 10000)}};
  SectionResult result;
  result.video_name = "a";
  auto backend = std::make_shared<RecordingBackend>();
  std::vector<SectionInfo> out;
  std::vector<SectionInfo> flashback;
  MusicInfo music;
  // The flashback alone would last 5 s, more than the 4 s wanted, so it is given up and the back
  // end is not asked. Eleven drops of 89 frames bring 36 s down to 3.367 s; the missing 19 frames
  // all go to the end, as the section already starts at frame 0.
  ASSERT_EQ(GetFlashbackStoryResult(Story(12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), {result}, videos,
                                    Inputs({"a"}, 0), 4.f, backend, music, out, flashback),
            0);
  EXPECT_EQ(backend->calls, 0);
  EXPECT_TRUE(flashback.empty());
  // Cut down to one section, then lengthened toward the full 4 s.
  EXPECT_EQ(Ranges(out), (std::vector<Range>{{0, 108}}));
}

TEST(GetFlashbackStoryResult, DedupFailureLeavesEverything) {
  const VideoInfoMap videos{{"a", Video("a", 30.f, 10000)}};
  auto backend = std::make_shared<RecordingBackend>();
  backend->code = 707;
  MusicInfo music{3.f, 9.f};
  std::vector<SectionInfo> out{Section("old", 1, 2)};
  std::vector<SectionInfo> flashback{Section("old", 3, 4)};
  // The code of the back end must come through unchanged, and the story, the flashback and the
  // music span must keep what they held before the call.
  EXPECT_EQ(GetFlashbackStoryResult(Story(12, {0, 1, 2}), {}, videos, Inputs({"a"}, 0), 60.f, backend, music, out,
                                    flashback),
            707);
  EXPECT_EQ(out[0].video_stem, "old");
  EXPECT_EQ(flashback[0].start, 3);
  EXPECT_FLOAT_EQ(music.music_end, 9.f);
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
