#include "music.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "audio_test_util.h"

using music_beat::BeatMap;

// Outside the tie band the rounding is Python's own round().
TEST(Music, RoundingAgreesWithPython) {
  const std::vector<float> values = {0.F, 0.4F, 0.5F, 1.5F, 2.5F, 3.5F, 2.4F, 2.6F, 123.45F, 99.5F, 100.5F, 7.49F};
  std::string program = "import numpy as np\n";
  for (float v : values) {
    std::ostringstream s;
    s.precision(9);
    s << v;
    program += "print(round(float(np.float32(" + s.str() + "))))\n";
  }
  std::istringstream in(audio_test::RunPython(program));
  for (float v : values) {
    int want = 0;
    ASSERT_TRUE(in >> want);
    EXPECT_EQ(music_beat::GetPython3Round(v), want) << v;
  }
  // Within 1e-5 of a half counts as the half.
  EXPECT_EQ(music_beat::GetPython3Round(2.500005F), 2);
}

TEST(Music, MergeBeatLabels) {
  struct Case {
    const char* what;
    std::vector<double> beats, downs, segments;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {1.0}, {}, {}},
      {"four-beat bars", {0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6}, {1, 3, 5}, {},
       {"weakbeat", "downbeat", "weakbeat", "onbeat", "weakbeat", "downbeat", "weakbeat", "onbeat", "weakbeat",
        "downbeat", "weakbeat", "onbeat"}},
      {"three-beat bar", {1, 1.5, 2, 2.5, 3}, {1, 2.5}, {}, {"downbeat", "weakbeat", "weakbeat", "downbeat", "weakbeat"}},
      {"segment", {1, 1.5, 2, 2.5, 3}, {1, 2.5}, {1.0000005, 0.2}, {"segment", "weakbeat", "weakbeat", "downbeat", "weakbeat"}},
      {"one downbeat", {0.5, 1, 1.5, 2, 2.5}, {1}, {0.5}, {"segment", "downbeat", "weakbeat", "weakbeat", "weakbeat"}},
      {"last bar tolerance", {1, 2, 3, 4, 5}, {1, 5}, {5.000000001}, {"downbeat", "weakbeat", "onbeat", "weakbeat", "downbeat"}},
      // No downbeats: every beat is a lead-in beat.
      {"no downbeats", {0.5, 1, 1.5}, {}, {1.0}, {"weakbeat", "segment", "weakbeat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BeatMap m = music_beat::merge_beat_fun(c.beats, c.downs, c.segments);
    std::vector<std::string> got;
    for (const auto& [t, label] : m) got.push_back(label);
    EXPECT_EQ(got, c.want);
  }
}

TEST(Music, CutsOnDownbeatsBothWays) {
  BeatMap beats;
  for (int i = 0; i <= 12; ++i) beats[i * 0.5] = i % 4 == 0 ? "downbeat" : "weakbeat";
  const std::vector<std::array<double, 3>> clips = {{2.0, 1.0, 3.0}, {2.0, 1.0, 3.0}, {2.0, 1.0, 3.0}};
  const std::vector<std::string> primary = {"segment", "downbeat"};
  const std::vector<std::string> secondary = {"onbeat", "weakbeat"};
  for (int direction : {1, -1}) {
    SCOPED_TRACE(direction);
    const auto result = music_beat::find_video_cuts(clips, 6.0, beats, direction, primary, secondary);
    ASSERT_FALSE(result.empty());
    const auto& best = result.front();
    EXPECT_EQ(std::get<0>(best), direction == 1 ? 2 : 0);
    EXPECT_EQ(std::get<1>(best), (std::vector<double>{2.0, 2.0, 2.0}));
    EXPECT_DOUBLE_EQ(std::get<2>(best), 3.0);
    EXPECT_EQ(std::get<3>(best), (std::vector<std::string>(3, "downbeat")));
    EXPECT_EQ(std::get<4>(best), "fit");
  }
  EXPECT_TRUE(music_beat::find_video_cuts(clips, 6.0, beats, 0, primary, secondary).empty());
  // No labels: every clip is cut at its preferred end, as an "origin".
  const auto plain = music_beat::find_video_cuts(clips, 5.0, beats, 1, {}, {});
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(std::get<3>(plain.front()).front(), "downbeat");  // 2.0 is a beat of the map
  EXPECT_EQ(std::get<4>(plain.front()), "not_fit");
  const auto none = music_beat::find_video_cuts({}, 0.0, beats, 1, primary, secondary);
  ASSERT_EQ(none.size(), 1U);
  EXPECT_EQ(std::get<0>(none[0]), -1);
  EXPECT_EQ(std::get<4>(none[0]), "fit");
  EXPECT_EQ(std::get<4>(music_beat::find_video_cuts({}, 5.0, beats, -1, primary, secondary)[0]), "not_fit");
}

// A search that can never fit and branches at every clip ends after its
// step bound with the best of what it found.
TEST(Music, CutSearchIsBounded) {
  BeatMap beats;
  for (int i = 1; i <= 300; ++i) beats[i * 0.1] = "weakbeat";
  const std::vector<std::array<double, 3>> clips(30, {0.5, 0.1, 1.0});
  const auto start = std::chrono::steady_clock::now();
  const auto result = music_beat::find_video_cuts(clips, 1000.0, beats, 1, {"weakbeat"}, {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_FALSE(result.empty());
  EXPECT_EQ(std::get<4>(result.front()), "not_fit");
  EXPECT_LT(seconds, 60.0);
}

TEST(Music, ClipBeatsKeepsBothEnds) {
  BeatMap beats = {{1.0, "downbeat"}, {1.5, "weakbeat"}, {2.0, "onbeat"}, {2.5, "weakbeat"}};
  const BeatMap w = music_beat::clip_beats(beats, 1.0, 2.0);
  ASSERT_EQ(w.size(), 3U);
  EXPECT_EQ(w.at(0.0), "downbeat");
  EXPECT_EQ(w.at(1.0), "onbeat");
  EXPECT_DOUBLE_EQ(music_beat::get_total_time({{1, 0, 2}, {2, 0, 3}, {4, 0, 5}}, 2), 3.0);
}

namespace {

bool OnBeat(const std::vector<double>& beats, double t) {
  for (double b : beats) {
    if (std::fabs(b - t) < 0.006) return true;
  }
  return false;
}

}  // namespace

// Every cut of a placed group lies on a beat, from the window's start
// forward and from its end backward.
TEST(Music, GroupsLandOnBeats) {
  std::vector<double> beats;
  std::vector<double> downs;
  for (int i = 0; i <= 40; ++i) {
    beats.push_back(0.5 * i);
    if (i % 4 == 0) downs.push_back(0.5 * i);
  }
  const BeatMap map = music_beat::merge_beat_fun(beats, downs, {0.0, 8.0});
  const std::vector<std::array<double, 3>> clips = {{2.2, 1.0, 3.0}, {1.4, 1.0, 2.5}, {3.1, 2.0, 4.0}};
  const std::vector<std::string> primary = {"segment"};
  const std::vector<std::string> secondary = {"downbeat", "onbeat"};
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward);
    const auto r = forward ? music_beat::forward_match_group(1.0, 15.0, beats, clips, map, primary, secondary)
                           : music_beat::backward_match_group(1.0, 15.0, beats, clips, map, primary, secondary);
    ASSERT_FALSE(r.empty());
    const auto& v = r.at("video_clips");
    ASSERT_EQ(v.size(), 3U);
    double t = r.at("music_start_time").get<double>();
    EXPECT_TRUE(OnBeat(beats, t));
    for (const auto& d : v) {
      t += d.get<double>();
      EXPECT_TRUE(OnBeat(beats, t)) << t;
    }
    EXPECT_NEAR(t, r.at("music_end_time").get<double>(), 1e-9);
    if (forward) {
      EXPECT_EQ(r.at("music_start_time").get<double>(), 1.0);
    } else {
      EXPECT_EQ(r.at("music_end_time").get<double>(), 15.0);
    }
    EXPECT_TRUE(r.at("cost_list").is_number());
    EXPECT_TRUE(r.at("un_fit_count").is_number_float());
  }
  const auto none = music_beat::forward_match_group(2.0, 4.0, beats, {}, map, primary, secondary);
  ASSERT_FALSE(none.empty());
  EXPECT_EQ(none.at("music_start_time").get<double>(), 2.0);
  EXPECT_EQ(none.at("music_end_time").get<double>(), 2.0);
  EXPECT_TRUE(none.at("video_clips").empty());
  // A window with one beat has no stretch to fill.
  EXPECT_TRUE(music_beat::backward_match_group(2.1, 2.6, beats, clips, map, primary, secondary).empty());
  EXPECT_TRUE(music_beat::forward_match_group(30.0, 40.0, beats, clips, map, primary, secondary).empty());
}
