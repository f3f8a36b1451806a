#include "application/dynamic_ae/backend/video_scene/video_scene.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <cmath>

namespace vxa {
namespace dynamic_ae {
namespace {

class SceneFrames {
 public:
  explicit SceneFrames(const VideoSceneRunner& runner) : runner_(runner) {}
  // `n` frames of zero scores.
  SceneFrames& Frames(int n) {
    frames_.assign(static_cast<size_t>(n), std::vector<float>(runner_.scene_classes.size(), 0.f));
    return *this;
  }
  // Class `name` scores `value` on frames [from, to).
  SceneFrames& Set(const std::string& name, int from, int to, float value) {
    const auto it = std::find(runner_.scene_classes.begin(), runner_.scene_classes.end(), name);
    EXPECT_NE(it, runner_.scene_classes.end()) << name;
    const size_t j = static_cast<size_t>(it - runner_.scene_classes.begin());
    for (int f = from; f < to; ++f) frames_[static_cast<size_t>(f)][j] = value;
    return *this;
  }
  const std::vector<std::vector<float>>& frames() const { return frames_; }

 private:
  const VideoSceneRunner& runner_;
  std::vector<std::vector<float>> frames_;
};

TEST(VideoScene, DecisionsOfHandMadeFrames) {
  const VideoSceneRunner runner;
  struct Case {
    const char* name;
    SceneFrames frames;
    const char* theme;
    const char* main_scene;
    std::vector<std::string> leading_tags;  // the first scene tags
    size_t tag_count;
  };
  std::vector<Case> cases;
  // 3 of 10 frames reach the activity share; a score equal to its threshold counts.
  cases.push_back({"activity", SceneFrames(runner).Frames(10).Set("surfing", 0, 2, 0.95f).Set("surfing", 2, 3, 0.919f),
                   "main_theme", "surfing", {"surfing"}, 3});
  cases.push_back({"culinary only", SceneFrames(runner).Frames(10).Set("culinary", 0, 5, 0.7f), "vlog", "culinary",
                   {"culinary"}, 13});
  cases.push_back({"motorcycling pair",
                   SceneFrames(runner).Frames(10).Set("motorcycling", 0, 2, 0.9f).Set("cycling", 2, 3, 0.9f).Set(
                       "fishing", 5, 6, 0.5f),
                   "main_theme", "motorcycling", {"motorcycling", "cycling", "fishing"}, 3});
  cases.push_back({"cycling pair",
                   SceneFrames(runner).Frames(10).Set("motorcycling", 0, 1, 0.9f).Set("cycling", 1, 3, 0.9f).Set(
                       "fishing", 5, 6, 0.5f),
                   "main_theme", "cycling", {"motorcycling", "cycling", "fishing"}, 3});
  cases.push_back({"water pair, even water views",
                   SceneFrames(runner).Frames(10).Set("swimming", 0, 2, 0.9f).Set("scuba_diving", 2, 3, 0.9f).Set(
                       "fishing", 5, 6, 0.5f),
                   "main_theme", "scuba_diving", {"scuba_diving", "swimming", "fishing"}, 3});
  cases.push_back({"water pair, on the surface",
                   SceneFrames(runner).Frames(10).Set("swimming", 0, 2, 0.9f).Set("scuba_diving", 2, 3, 0.9f).Set(
                       "water_surface", 0, 1, 0.9f),
                   "main_theme", "swimming", {"swimming", "scuba_diving"}, 3});
  cases.push_back({"outdoor travel",
                   SceneFrames(runner)
                       .Frames(10)
                       .Set("cultural_landscape", 0, 1, 0.9f)
                       .Set("natural_scenery", 1, 2, 0.8f)
                       .Set("beach", 2, 3, 0.95f)
                       .Set("outdoors", 3, 7, 0.8f),
                   "travel", "beach", {"beach", "cultural_landscape", "natural_scenery"}, 3});
  cases.push_back({"two travel tags", SceneFrames(runner).Frames(10).Set("beach", 0, 1, 0.95f).Set("road_trip", 1, 2, 0.9f).Set("outdoors", 0, 10, 0.9f),
                   "vlog", nullptr, {}, 13});
  cases.push_back({"road trip", SceneFrames(runner).Frames(10).Set("road_trip", 0, 4, 0.9f), "travel", "road_trip", {}, 13});
  cases.push_back({"natural scenery", SceneFrames(runner).Frames(10).Set("natural_scenery", 0, 5, 0.9f), "travel",
                   "natural_scenery", {}, 3});
  // The count decides before the confidence: one clear surfing frame among
  // nine just below its threshold sums more than two fishing frames.
  cases.push_back({"count before confidence",
                   SceneFrames(runner).Frames(10).Set("surfing", 0, 10, 0.9f).Set("surfing", 0, 1, 0.95f).Set(
                       "fishing", 1, 3, 0.99f),
                   "vlog", "fishing", {"fishing", "surfing"}, 13});
  // With 4 frames an activity needs two of them.
  cases.push_back({"four frames", SceneFrames(runner).Frames(4).Set("surfing", 0, 1, 0.95f), "vlog", "surfing", {"surfing"}, 13});
  cases.push_back({"one frame", SceneFrames(runner).Frames(1).Set("surfing", 0, 1, 0.95f), "main_theme", "surfing", {"surfing"}, 3});

  for (const auto& c : cases) {
    SceneResult result;
    ASSERT_EQ(runner.MakeScenesDecision(result, c.frames.frames()), 0) << c.name;
    EXPECT_EQ(result.theme, c.theme) << c.name;
    if (c.main_scene) EXPECT_EQ(result.main_scene, c.main_scene) << c.name;
    ASSERT_EQ(result.scene_tags.size(), c.tag_count) << c.name;
    for (size_t i = 0; i < c.leading_tags.size(); ++i) EXPECT_EQ(result.scene_tags[i], c.leading_tags[i]) << c.name;
  }

  SceneResult travel;
  runner.MakeScenesDecision(travel, cases[6].frames.frames());
  EXPECT_EQ(travel.scenery_tags, std::vector<std::string>{"outdoors"});  // 2 of 10 frames needed

  SceneResult untouched;
  untouched.theme = "kept";
  EXPECT_EQ(runner.MakeScenesDecision(untouched, {}), 700);
  EXPECT_EQ(untouched.theme, "kept");
}

TEST(VideoScene, DetectionsConfirmChildAndAnimal) {
  const VideoSceneRunner runner;
  const size_t child = 5;
  const size_t animal = 4;
  ASSERT_EQ(runner.scene_classes[child], "child");
  ASSERT_EQ(runner.scene_classes[animal], "animal");
  struct Case {
    float child_score, animal_score, child_conf, animal_conf, child_out, animal_out;
  } cases[] = {
      {0.f, 0.f, 0.5f, 0.f, 1.f, 0.f},     // a confidence of exactly 0.5 confirms
      {0.99f, 0.99f, 0.f, 0.f, 0.f, 0.f},  // no detections: both cleared
      {0.854f, 0.f, 0.2f, 0.7f, 1.f, 1.f},
      {0.85f, 0.f, 0.2f, 0.7f, 0.f, 1.f},
      // "Below one millionth": the float nearest it is a hair below and
      // clears both, the next float up does not.
      {0.99f, 0.99f, 0.f, 1e-6f, 0.f, 0.f},
      {0.99f, 0.99f, 0.f, std::nextafter(1e-6f, 1.f), 1.f, 1.f},
  };
  for (const auto& c : cases) {
    std::vector<float> probs(21, 0.3f);
    probs[child] = c.child_score;
    probs[animal] = c.animal_score;
    ASSERT_EQ(runner.MergeSceneAndDetConf(probs, c.child_conf, c.animal_conf), 0);
    EXPECT_FLOAT_EQ(probs[child], c.child_out);
    EXPECT_FLOAT_EQ(probs[animal], c.animal_out);
    EXPECT_FLOAT_EQ(probs[0], 0.3f);
  }
  std::vector<float> short_probs(20, 0.5f);
  EXPECT_EQ(runner.MergeSceneAndDetConf(short_probs, 0.6f, 0.f), 708);
  EXPECT_EQ(short_probs, std::vector<float>(20, 0.5f));
}

DetResult Boxes(std::vector<float> confs) {
  DetResult r;
  r.confs = std::move(confs);
  return r;
}

TEST(VideoScene, PredictionsOfSectionsAndGroups) {
  const VideoSceneRunner runner;
  // Ten frames: two baby boxes of 0.3 and 0.6 on the first, and a second
  // entry of the next that replaces its weak first one: the child on 2 of
  // 10 frames, the share of the child rule.
  FullSceneItem scenes;
  for (int f = 0; f < 10; ++f) {
    scenes.frame_ids.push_back(f * 10);
    scenes.scores.push_back(std::vector<float>(21, 0.f));
  }
  FullDetItem baby;
  baby.frame_ids = {0, 10, 10, 500};
  baby.det_res = {Boxes({0.3f, 0.6f}), Boxes({0.1f}), Boxes({0.6f}), Boxes({0.9f})};
  FullDetItem none;
  SceneResult result;
  ASSERT_EQ(runner.ProcessPredictions(result, scenes, baby, none), 0);
  EXPECT_EQ(result.theme, "main_theme");
  EXPECT_EQ(result.main_scene, "child");
  EXPECT_EQ(result.scene_tags.front(), "child");

  // Negative confidences count as none.
  FullDetItem negative;
  negative.frame_ids = {0, 10, 20};
  negative.det_res = {Boxes({-0.7f}), Boxes({-0.7f}), Boxes({-0.7f})};
  runner.ProcessPredictions(result, scenes, negative, none);
  EXPECT_EQ(result.theme, "vlog");

  // A short score list on the 11th frame stops everything.
  FullSceneItem broken = scenes;
  broken.frame_ids.push_back(100);
  broken.scores.push_back(std::vector<float>(20, 0.f));
  SceneResult kept;
  kept.theme = "kept";
  EXPECT_EQ(runner.ProcessPredictions(kept, broken, baby, none), 708);
  EXPECT_EQ(kept.theme, "kept");
  EXPECT_EQ(runner.ProcessPredictions(kept, FullSceneItem{}, baby, none), 0);
  EXPECT_EQ(kept.theme, "kept");

  // The group's shares are of all its frames: surfing on both frames of a
  // short video does not lead a group with a long video without it.
  FullSceneItem surf;
  surf.frame_ids = {0, 1};
  std::vector<float> surfing(21, 0.f);
  surfing[8] = 0.95f;
  surf.scores = {surfing, surfing};
  ASSERT_EQ(runner.scene_classes[8], "surfing");
  FullSceneItem plain;
  for (int f = 0; f < 8; ++f) {
    plain.frame_ids.push_back(f);
    plain.scores.push_back(std::vector<float>(21, 0.f));
  }
  runner.ProcessPredictions(result, surf, none, none);
  EXPECT_EQ(result.main_scene, "surfing");
  EXPECT_EQ(result.theme, "main_theme");
  ASSERT_EQ(runner.ProcessPredictionsCrossVideo(result, {surf, plain}, {none, none}, {none, none}), 0);
  EXPECT_EQ(result.theme, "vlog");
  EXPECT_EQ(runner.ProcessPredictionsCrossVideo(kept, {surf, plain, surf}, {none, none, none}, {none, none}), 700);
  EXPECT_EQ(kept.theme, "kept");
  EXPECT_EQ(runner.ProcessPredictionsCrossVideo(kept, {}, {}, {}), 0);
  EXPECT_EQ(kept.theme, "kept");
  // A frame of the wrong length in one video of the group ends the run with
  // the merge's code, before any decision.
  FullSceneItem short_frame = plain;
  short_frame.scores[3].resize(20);
  EXPECT_EQ(runner.ProcessPredictionsCrossVideo(kept, {surf, short_frame}, {none, none}, {none, none}), 708);
  EXPECT_EQ(kept.theme, "kept");
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
