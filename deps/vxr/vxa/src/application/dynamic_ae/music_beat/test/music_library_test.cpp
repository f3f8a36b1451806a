#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cmath>

#include "audio_test_util.h"
#include "music_fun.h"
#include "music_preprocess.h"

namespace {

// A description document of a track at 120 beats a minute: beats every
// 0.5 s, bars of 2 s, segments of 8 s.
std::string Track(const std::string& id, double span, double start = 0.0, double duration = -1) {
  nlohmann::json doc;
  doc["metadata"] = {{"song_id", id}, {"duration", duration < 0 ? start + span : duration}, {"audio_file", id + ".mp3"}};
  doc["segments"] = nlohmann::json::array();
  for (double t = start; t < start + span - 1e-9; t += 8.0) {
    doc["segments"].push_back({{"start", t}, {"end", std::min(t + 8.0, start + span)}, {"label", "verse"}});
  }
  nlohmann::json beats = nlohmann::json::array();
  nlohmann::json downs = nlohmann::json::array();
  for (double t = start; t <= start + span + 1e-9; t += 0.5) {
    beats.push_back(t);
    if (std::fmod(t - start, 2.0) < 1e-9) downs.push_back(t);
  }
  doc["time_axis"] = {{"beats", beats}, {"downbeats", downs}};
  doc["emotion_marks"] = {{"points", {{"rise", {start + 6.0}}, {"drop", {start + 17.0}}}}};
  return doc.dump();
}

nlohmann::json Clips(const std::vector<double>& lengths, int highlight = -1) {
  nlohmann::json doc;
  doc["video_clips"] = nlohmann::json::array();
  double t = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    doc["video_clips"].push_back({{"start_time", t},
                                  {"end_time", t + lengths[i]},
                                  {"score", 0.5},
                                  {"filter_name", static_cast<int>(i) == highlight ? "doing_highlight" : "normal"},
                                  {"trim_gaps", {0.5, 0.5}},
                                  {"expand_gaps", {0.5, 0.5}}});
    t += lengths[i] + 3.0;
  }
  return doc;
}

bool OnGrid(double t) { return std::fabs(t * 2 - std::round(t * 2)) < 0.02; }

// A description document with the given segments on a grid of beats every
// 0.5 s and downbeats every 2 s from 0 (a downbeat costs 1, the beat half a
// bar after it 1.5, a segment boundary 0); rise marks as given, no drops.
std::string GridTrack(const std::string& id, const std::vector<std::array<double, 2>>& segments,
                      const std::vector<double>& rise = {}) {
  nlohmann::json doc;
  const double end = segments.back()[1];
  doc["metadata"] = {{"song_id", id}, {"duration", end}, {"audio_file", id + ".mp3"}};
  doc["segments"] = nlohmann::json::array();
  for (const auto& seg : segments) doc["segments"].push_back({{"start", seg[0]}, {"end", seg[1]}});
  nlohmann::json beats = nlohmann::json::array();
  nlohmann::json downs = nlohmann::json::array();
  for (int k = 0; k * 0.5 <= end + 1e-9; ++k) {
    beats.push_back(k * 0.5);
    if (k % 4 == 0) downs.push_back(k * 0.5);
  }
  doc["time_axis"] = {{"beats", beats}, {"downbeats", downs}};
  doc["emotion_marks"] = {{"points", {{"rise", rise}, {"drop", nlohmann::json::array()}}}};
  return doc.dump();
}

}  // namespace

// The clips cut to a library track: every cut lands on the track's beat
// grid and every new in and out point stays within its allowances.
TEST(MusicLibrary, GetMusicInfoFunCutsOnTheLibraryTracksBeats) {
  for (int highlight : {-1, 2}) {
    SCOPED_TRACE(highlight);
    nlohmann::json doc = Clips({3.3, 2.7, 4.1, 2.4, 3.0}, highlight);
    const nlohmann::json out =
        music_beat::GetMusicInfoFun(doc, {Track("short", 10.0), Track("long", 40.0)}, "", "", "");
    ASSERT_EQ(out.at("music_id"), "long") << out.dump();
    EXPECT_FALSE(out.contains("music_path"));
    EXPECT_EQ(out.at("loop_times"), 1);
    double t = out.at("final_music_start_time").get<double>();
    EXPECT_TRUE(OnGrid(t)) << t;
    for (const auto& clip : out.at("video_clips")) {
      const double as = clip.at("adjust_start").get<double>();
      const double ae = clip.at("adjust_end").get<double>();
      EXPECT_GE(as, clip.at("start_time").get<double>() - 0.5 - 1e-9);
      EXPECT_LE(ae, clip.at("end_time").get<double>() + 0.5 + 1e-9);
      t += ae - as;
      EXPECT_TRUE(OnGrid(t)) << t;
    }
    EXPECT_NEAR(t, out.at("final_music_end_time").get<double>(), 0.02);
  }
}

TEST(MusicLibrary, ShortTracksAreLooped) {
  nlohmann::json doc = Clips({3.3, 2.7, 4.1, 2.4, 3.0});
  const nlohmann::json out = music_beat::GetMusicInfoFun(doc, {Track("a", 10.0), Track("b", 12.0)}, "", "", "");
  ASSERT_TRUE(out.at("music_id") == "a" || out.at("music_id") == "b") << out.dump();
  EXPECT_GE(out.at("loop_times").get<double>(), 2.0);
}

TEST(MusicLibrary, MatchEntries) {
  const auto looped = music_beat::music_match(70.0, {Track("x", 30.0, 5.0)}, "");
  ASSERT_EQ(looped.size(), 1U);
  const auto& e = looped.at("x");
  EXPECT_EQ(e.at("loop"), true);
  EXPECT_DOUBLE_EQ(e.at("loop_times").get<double>(), 3.0);
  EXPECT_EQ(e.at("segments").size(), 12U);
  EXPECT_NEAR(e.at("segments")[4].at("start").get<double>(), 35.0, 1e-4);
  EXPECT_NEAR(e.at("marks").at("rise")[2].get<double>(), 71.0, 1e-4);
  EXPECT_EQ(e.at("music_repeat_start").get<double>(), 5.0);
  // Beats past the span's end are left out before the repeats; beats and
  // downbeats repeat on their own lists, one span further each time.
  nlohmann::json extra = nlohmann::json::parse(Track("y", 30.0, 5.0));
  extra["time_axis"]["beats"].push_back(35.5);
  extra["time_axis"]["downbeats"].push_back(37.0);
  const nlohmann::json y = music_beat::music_match(70.0, {extra.dump()}, "").at("y");
  std::vector<double> want_beats;
  std::vector<double> want_downs;
  for (int k = 0; k < 3; ++k) {
    for (int h = 10; h <= 70; ++h) want_beats.push_back(h * 0.5 + 30.0 * k);
    for (int t = 5; t <= 35; t += 2) want_downs.push_back(t + 30.0 * k);
  }
  for (const auto& [list, want] :
       {std::make_pair(y.at("beats"), want_beats), std::make_pair(y.at("downbeats"), want_downs)}) {
    ASSERT_EQ(list.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(list[i].get<double>(), want[i], 1e-4) << i;
  }

  // A long enough track is offered alone and unlooped; the chosen document
  // replaces the library.
  const auto plain = music_beat::music_match(20.0, {Track("s", 10.0), Track("l", 24.0)}, "");
  ASSERT_EQ(plain.size(), 1U);
  EXPECT_EQ(plain.at("l").at("loop"), false);
  EXPECT_EQ(plain.at("l").at("loop_times"), 1);
  EXPECT_EQ(music_beat::music_match(5.0, {Track("s", 10.0)}, Track("c", 10.0)).count("c"), 1U);
  // A span long enough in a file said to be shorter is not taken as it is: it
  // comes from the second pass, with its span as the repeat range.
  const auto said_short = music_beat::music_match(20.0, {Track("d", 24.0, 0.0, 10.0)}, "");
  EXPECT_EQ(said_short.at("d").at("music_repeat_start").get<double>(), 0.0);
  EXPECT_EQ(said_short.at("d").at("music_repeat_end").get<double>(), 24.0);

  // Documents without a positive span or that do not parse are left out
  // instead of repeating a span of nothing for ever.
  nlohmann::json zero = nlohmann::json::parse(Track("z", 8.0));
  zero["segments"] = {{{"start", 4.0}, {"end", 4.0}}};
  nlohmann::json none = nlohmann::json::parse(Track("n", 8.0));
  none["segments"] = nlohmann::json::array();
  const auto start = std::chrono::steady_clock::now();
  const auto kept = music_beat::music_match(30.0, {zero.dump(), none.dump(), "{not json", Track("ok", 8.0)}, "");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept.count("ok"), 1U);

  EXPECT_THROW(music_beat::music_match(5.0, {}, ""), std::runtime_error);
  // Through the entry the same cases are answered, not thrown.
  nlohmann::json doc = Clips({3.0});
  nlohmann::json out;
  ASSERT_NO_THROW(out = music_beat::GetMusicInfoFun(doc, {}, "", "", ""));
  EXPECT_EQ(out.at("music_id"), "error_input_json");
  nlohmann::json bad = nlohmann::json::parse(Track("b", 20.0));
  bad["metadata"].erase("duration");
  ASSERT_NO_THROW(out = music_beat::GetMusicInfoFun(doc, {bad.dump()}, "", "", ""));
  EXPECT_EQ(out.at("music_id"), "error_input_json");
}

TEST(MusicLibrary, HighlightGroupsAndNames) {
  const std::vector<std::array<double, 3>> lengths = {{2, 2, 3}, {2, 2, 3}, {2, 2, 3}, {2, 2, 3}, {2, 2, 3}};
  EXPECT_EQ(music_beat::get_highlight_index(Clips({2, 2, 2, 2, 2}, 2)["video_clips"], lengths, 0.3, 0.7), 2);
  EXPECT_EQ(music_beat::get_highlight_index(Clips({2, 2, 2, 2, 2}, 0)["video_clips"], lengths, 0.3, 0.7), -1);
  // Clip 1 sits at ratio 0.2: outside the bounds.
  EXPECT_EQ(music_beat::get_highlight_index(Clips({2, 2, 2, 2, 2}, 1)["video_clips"], lengths, 0.3, 0.7), -1);
  // The position counts preferred lengths: 4 s of 9 s before clip 1 (0.44), not
  // its 1 s of 4.9 s of shortest lengths (0.2).
  const std::vector<std::array<double, 3>> uneven = {{4, 1, 5}, {1, 0.9, 2}, {4, 3, 5}};
  EXPECT_EQ(music_beat::get_highlight_index(Clips({4, 1, 4}, 1)["video_clips"], uneven, 0.3, 0.7), 1);
  // The last clip is never the highlight, even at ratio 0.6.
  const std::vector<std::array<double, 3>> three = {{3, 2, 4}, {3, 2, 4}, {4, 3, 5}};
  EXPECT_EQ(music_beat::get_highlight_index(Clips({3, 3, 4}, 2)["video_clips"], three, 0.3, 0.7), -1);

  std::vector<nlohmann::json> segs;
  for (int i = 0; i < 4; ++i) segs.push_back({{"start", 8.0 * i}, {"end", 8.0 * (i + 1)}});
  // No mark strictly inside the range: nothing to point at.
  EXPECT_EQ(music_beat::count_rise_points_between(21.0, 30.0, segs, {6.0, 7.0, 9.0, 20.0}),
            (music_beat::MarkPointSpan{0, -1, -1, -1, -1}));
  const auto span = music_beat::count_rise_points_between(6.0, 20.0, segs, {6.0, 7.0, 9.0, 20.0});
  EXPECT_EQ(span, (music_beat::MarkPointSpan{2, 0, 1, 1, 2}));
  music_beat::Marks marks;
  marks.rise = {6.0};
  marks.drop = {17.0};
  const auto build = music_beat::find_valid_groups(segs, marks, music_beat::kBuildUp, 12.0);
  ASSERT_FALSE(build.empty());
  EXPECT_EQ(build[0][0], 0);
  EXPECT_EQ(build[0][1], 1);  // 16 s > 12 s, the rise in segment 0, no drop yet
  const auto calm = music_beat::find_valid_groups(segs, marks, music_beat::kCalm, 7.0);
  // Segments 1 and 3 hold no mark: each is a calm group of its own.
  ASSERT_EQ(calm.size(), 2U);
  EXPECT_EQ(calm[0][0], 1);
  EXPECT_EQ(calm[0][1], 1);
  EXPECT_EQ(calm[1][0], 3);
  EXPECT_TRUE(music_beat::find_valid_groups(segs, marks, music_beat::kAnyStretch, 32.0).empty());
  EXPECT_TRUE(music_beat::find_valid_groups({}, marks, music_beat::kAnyStretch, 1.0).empty());

  EXPECT_EQ(music_beat::removeSuffix("song.MP3", ".mp3"), "song.MP3");
  EXPECT_EQ(music_beat::removeSuffix("song.mp3", ""), "song");
  EXPECT_EQ(music_beat::removeSuffix("a.b.mp3", ""), "a");
  EXPECT_EQ(music_beat::removeSuffix("song.wav", ".wav"), "song");
}

TEST(MusicLibrary, FolderListingNamesTheDocumentsOfTheAudioFilesOnly) {
  // A dotted folder on the way: the names are cut in the file name only.
  const std::string root = audio_test::ScratchDir() + "/lib.v2";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/pop/deeper");
  for (const char* name : {"b.wav", "a.mp3", "c.MP3", "d.m4a", "e.txt", "f.flac", "x.y.wav", "g.wav.bak", "noext",
                           "deeper/h.mp3"}) {
    std::ofstream(root + "/pop/" + name) << "x";
  }
  const std::string base = root + "/pop/";
  const std::vector<std::string> expected = {base + "a.json", base + "b.json", base + "c.json",
                                             base + "d.json", base + "g.json", base + "x.json"};
  EXPECT_EQ(music_beat::find_music_list(root, "pop", {"ignored"}), expected);
  EXPECT_TRUE(music_beat::find_music_list(root, "missing", {}).empty());

  testing::internal::CaptureStdout();
  EXPECT_EQ(music_beat::main(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "exampleFileName.json\n");
}

// One 4-second clip (3 to 5 s allowed) on grid tracks: a segment of 3 to 5 s
// on the grid takes it exactly (nothing unfitted, cost |4 - length|); a
// longer one cannot, and the clip's cut goes on the cheapest downbeat or
// onbeat of 3 to 5 s: 1.0 from a segment starting on a downbeat, 1.5 from
// one starting on an onbeat. The music's stretches are ranked by unfitted
// clips, then by cost; the search ends at the first music (by song id) that
// fits every clip, or after four musics that gave a stretch.
TEST(MusicLibrary, StretchesAndMusicsAreRankedByUnfittedClipsThenCost) {
  struct Case {
    const char* what;
    std::vector<std::string> library;
    const char* music;
    double start;
    double end;
  } cases[] = {
      {"the cheapest of two fitting stretches, though the later",
       {GridTrack("m", {{{0.0, 6.0}}, {{6.0, 11.0}}, {{11.0, 15.5}}})}, "m", 11.0, 15.5},
      {"of two unfitted stretches the cheaper, though the later",
       {GridTrack("m", {{{1.0, 8.0}}, {{8.0, 14.0}}})}, "m", 8.0, 12.0},
      {"the first music that fits everything, though a later one is cheaper",
       {GridTrack("a", {{{0.0, 5.0}}}), GridTrack("b", {{{0.0, 4.5}}})}, "a", 0.0, 5.0},
      {"of musics that do not fit, the cheapest",
       {GridTrack("a", {{{1.0, 8.0}}}), GridTrack("b", {{{0.0, 7.0}}}), GridTrack("c", {{{1.0, 7.5}}})}, "b", 0.0,
       4.0},
      {"a fitting music after an unfitted one",
       {GridTrack("a", {{{0.0, 7.0}}}), GridTrack("b", {{{0.0, 4.5}}})}, "b", 0.0, 4.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json doc = Clips({4.0});
    const nlohmann::json out = music_beat::GetMusicInfoFun(doc, c.library, "", "", "");
    ASSERT_EQ(out.at("music_id"), c.music) << out.dump();
    EXPECT_NEAR(out.at("final_music_start_time").get<double>(), c.start, 1e-9);
    EXPECT_NEAR(out.at("final_music_end_time").get<double>(), c.end, 1e-9);
  }

  // Five musics that give a stretch and fit nothing: the best of the first
  // four is taken, and the fifth, the cheapest, is never looked at. A music
  // without any stretch long enough does not count.
  std::vector<std::string> five;
  for (const char* id : {"a", "b", "c", "d"}) five.push_back(GridTrack(id, {{{1.0, 8.0}}}));
  five.push_back(GridTrack("e", {{{0.0, 7.0}}}));
  nlohmann::json doc = Clips({4.0});
  nlohmann::json out = music_beat::GetMusicInfoFun(doc, five, "", "", "");
  EXPECT_NE(out.at("music_id"), "e") << out.dump();
  EXPECT_NEAR(out.at("final_music_start_time").get<double>(), 1.0, 1e-9);
  // "_short" is examined first; no stretch of it is longer than the clip,
  // so after three unfitted musics the fifth is still reached, and fits.
  const std::vector<std::string> with_short = {GridTrack("_short", {{{0.0, 4.0}}}), five[0], five[1], five[2],
                                               GridTrack("e", {{{0.0, 4.5}}})};
  doc = Clips({4.0});
  out = music_beat::GetMusicInfoFun(doc, with_short, "", "", "");
  EXPECT_EQ(out.at("music_id"), "e") << out.dump();
}

// A clip lengthened to its matched length takes half the difference before
// its start as far as its allowance there goes, the rest after its end,
// and what the end cannot take goes back to the start.
TEST(MusicLibrary, ALengthenedClipSharesTheDifferenceBetweenItsEnds) {
  struct Case {
    double before;
    double after;
    double earlier;
    double later;
  } cases[] = {
      {0.8, 0.1, 0.3, 0.1},
      {0.1, 0.8, 0.1, 0.3},
      {0.3, 0.3, 0.2, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    nlohmann::json doc = Clips({3.6});
    doc["video_clips"][0]["start_time"] = 10.0;
    doc["video_clips"][0]["end_time"] = 13.6;
    doc["video_clips"][0]["trim_gaps"] = {0.0, 0.0};
    doc["video_clips"][0]["expand_gaps"] = {c.before, c.after};
    // The only segment, 4 s long, takes the clip whole.
    const nlohmann::json out = music_beat::GetMusicInfoFun(doc, {GridTrack("m", {{{0.0, 4.0}}})}, "", "", "");
    ASSERT_EQ(out.at("music_id"), "m") << out.dump();
    ASSERT_NEAR(out.at("final_music_end_time").get<double>() - out.at("final_music_start_time").get<double>(), 4.0,
                1e-9);
    EXPECT_NEAR(out["video_clips"][0]["adjust_start"].get<double>(), 10.0 - c.earlier, 1e-9);
    EXPECT_NEAR(out["video_clips"][0]["adjust_end"].get<double>(), 13.6 + c.later, 1e-9);
  }
}

// Without a highlight clip the first attempt asks for a calm stretch (no
// emotion marks): the segment holding a rise mark is passed over, though it
// comes first and would fit as well.
TEST(MusicLibrary, WithoutAHighlightACalmStretchIsTriedFirst) {
  nlohmann::json doc = Clips({4.0});
  const nlohmann::json out =
      music_beat::GetMusicInfoFun(doc, {GridTrack("m", {{{0.0, 4.5}}, {{4.5, 9.0}}}, {2.0})}, "", "", "");
  ASSERT_EQ(out.at("music_id"), "m") << out.dump();
  EXPECT_NEAR(out.at("final_music_start_time").get<double>(), 4.5, 1e-9);

  // Every segment holds a rise mark or is too short, so no stretch is calm
  // and the second attempt takes a build-up one; without a highlight clip
  // nothing is put on its last rise mark (6 s): the clip is laid forward
  // from the stretch's start and shortened to its first segment.
  nlohmann::json again = Clips({4.0});
  const nlohmann::json built = music_beat::GetMusicInfoFun(
      again, {GridTrack("m", {{{0.0, 3.0}}, {{3.0, 9.0}}, {{9.0, 12.0}}}, {1.0, 6.0, 9.0})}, "", "", "");
  ASSERT_EQ(built.at("music_id"), "m") << built.dump();
  EXPECT_NEAR(built.at("final_music_start_time").get<double>(), 0.0, 1e-9);
  EXPECT_NEAR(built.at("final_music_end_time").get<double>(), 3.0, 1e-9);
}

// With a highlight clip the first attempt asks for a build-up stretch and
// puts the highlight clip on the stretch's last rise mark: the clips before
// it are laid back from the mark, the others forward from it. Here the rise
// sits on the boundary of the second segment; the 3.6-second first clip
// cannot fill the 8 s before it and ends on the mark from the downbeat at
// 4 s, so the edit starts there (laid forward from 0 it would start at 0).
// Two musics of the same shape tie; either is the answer.
TEST(MusicLibrary, AHighlightClipStartsOnTheLastRiseMark) {
  nlohmann::json doc = Clips({3.6, 4.0, 4.0}, 1);
  const std::string m = GridTrack("m", {{{0.0, 8.0}}, {{8.0, 16.0}}}, {8.0});
  const std::string n = GridTrack("n", {{{0.0, 8.0}}, {{8.0, 16.0}}}, {8.0});
  ASSERT_EQ(music_beat::get_highlight_index(doc["video_clips"], {{3.6, 2.6, 4.6}, {4, 3, 5}, {4, 3, 5}}, 0.3, 0.7), 1);
  const nlohmann::json out = music_beat::GetMusicInfoFun(doc, {m, n}, "", "", "");
  ASSERT_TRUE(out.at("music_id") == "m" || out.at("music_id") == "n") << out.dump();
  EXPECT_NEAR(out.at("final_music_start_time").get<double>(), 4.0, 1e-9);
  EXPECT_NEAR(out.at("final_music_end_time").get<double>(), 16.0, 1e-9);
  // The first clip lengthened to 4 s ends on the mark.
  const auto& first = out.at("video_clips").at(0);
  EXPECT_NEAR(first.at("adjust_end").get<double>() - first.at("adjust_start").get<double>(), 4.0, 1e-9);

  // The clips before the mark and those after it count together: "a" fits
  // the 8-second clip before its mark and not the two after it (a cut on a
  // downbeat or onbeat costs 1 or more each), "b" the two after its mark
  // (each fills a segment) and not the one before, for a cost of 1 (its cut
  // on the downbeat at 2 s). One clip left unfitted each: the cheaper wins.
  nlohmann::json two = Clips({8.0, 4.0, 4.0}, 1);
  const nlohmann::json out2 = music_beat::GetMusicInfoFun(
      two,
      {GridTrack("a", {{{0.0, 8.0}}, {{8.0, 19.0}}}, {8.0}),
       GridTrack("b", {{{0.0, 10.0}}, {{10.0, 14.0}}, {{14.0, 18.0}}}, {10.0})},
      "", "", "");
  ASSERT_EQ(out2.at("music_id"), "b") << out2.dump();
  EXPECT_NEAR(out2.at("final_music_start_time").get<double>(), 2.0, 1e-9);
  EXPECT_NEAR(out2.at("final_music_end_time").get<double>(), 18.0, 1e-9);
}
