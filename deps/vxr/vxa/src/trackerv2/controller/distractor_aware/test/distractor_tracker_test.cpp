#include "trackerv2/controller/distractor_aware/distractor_tracker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "roireid/roireid.h"
#include "trackerv2/controller/distractor_aware/distractor_track.h"

namespace {

using Box = cv::Rect_<double>;

// Hands out the detections the test scripted for the next frame.
class ScriptedPersonDetector : public vxa::Detector {
 public:
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat&, std::vector<vxa::ObjectDetection>& detections, bool nms) override {
    EXPECT_TRUE(nms);
    detections = next;
    return 0;
  }
  std::vector<vxa::ObjectDetection> next;
};

// Appearance by colour: the unit hue-saturation histogram of a region.
class HistogramReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&,
                const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    return -1;
  }
  int GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override {
    *features = cv::Mat(static_cast<int>(regions.size()), 16 * 8, CV_32F);
    for (std::size_t i = 0; i < regions.size(); ++i) {
      ++calls;
      asked.push_back(regions[i]);
      cv::Mat hsv;
      cv::cvtColor(image(cv::Rect(regions[i])), hsv, cv::COLOR_BGR2HSV);
      const int channels[] = {0, 1};
      const int bins[] = {16, 8};
      const float hr[] = {0, 180}, sr[] = {0, 256};
      const float* ranges[] = {hr, sr};
      cv::Mat hist;
      cv::calcHist(&hsv, 1, channels, cv::Mat(), hist, 2, bins, ranges);
      hist = hist.reshape(1, 1);
      cv::normalize(hist, hist);
      hist.copyTo(features->row(static_cast<int>(i)));
    }
    return 0;
  }
  int calls = 0;
  std::vector<cv::Rect_<int>> asked;
};

vxa::ObjectDetection Person(const Box& b, float score = 0.9f, const char* label = "person") {
  vxa::ObjectDetection d;
  d.label = label;
  d.score = score;
  d.box = b;
  return d;
}

class DistractorTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(vxa::DistractorTrackerCfg{6, 2}); }
  void Make(const vxa::DistractorTrackerCfg& cfg) {
    tracker_ = std::make_unique<vxa::DistractorTracker>(detector_, reid_, cfg);
  }
  // A frame with coloured people (BGR colours) on a grey floor.
  static cv::Mat Scene(const std::vector<std::pair<Box, cv::Scalar>>& people) {
    cv::Mat m(360, 640, CV_8UC3, cv::Scalar(128, 128, 128));
    for (const auto& p : people) cv::rectangle(m, cv::Rect(p.first), p.second, cv::FILLED);
    return m;
  }
  int Status(Box& box) const { return tracker_->GetStatus(box); }
  // Starts the target on a red person at `start`, detected there.
  void StartOnRed(const Box& start) {
    detector_->next = {Person(start)};
    tracker_->Init(Scene({{start, red_}}), start, 0);
  }
  // The next frame, with the caller's box still at `start`: two detections,
  // the first of a person in blue, the second of one in red.
  void OfferBlueThenRed(const Box& start, const vxa::ObjectDetection& blue, const vxa::ObjectDetection& red) {
    detector_->next = {blue, red};
    tracker_->Update(Scene({{blue.box, blue_}, {red.box, red_}}), start, 1);
  }

  std::shared_ptr<ScriptedPersonDetector> detector_ = std::make_shared<ScriptedPersonDetector>();
  std::shared_ptr<HistogramReID> reid_ = std::make_shared<HistogramReID>();
  std::unique_ptr<vxa::DistractorTracker> tracker_;
  const cv::Scalar red_{30, 30, 220};
  const cv::Scalar blue_{220, 60, 30};
};

TEST_F(DistractorTrackerTest, InitStartsOnTheBestOverlapOrStaysIdle) {
  const cv::Mat frame = Scene({});
  Box box(1, 2, 3, 4);
  // Never started: lost until the first Update finds no target track.
  EXPECT_EQ(Status(box), 2);
  detector_->next = {Person(Box(10, 10, 40, 80))};
  EXPECT_EQ(tracker_->Update(frame, Box(10, 10, 40, 80), 1), 0);
  EXPECT_EQ(Status(box), 3);
  EXPECT_EQ(box, Box(1, 2, 3, 4));

  Make({6, 2});
  detector_->next = {Person(Box(10, 10, 40, 80), 0.9f, "chair"), Person(Box(10, 10, 40, 80), 0.39f)};
  EXPECT_EQ(tracker_->Init(frame, Box(10, 10, 40, 80), 0), 0);
  EXPECT_EQ(Status(box), 3);
  EXPECT_EQ(box, Box(1, 2, 3, 4));
  detector_->next = {Person(Box(10, 10, 40, 80))};
  tracker_->Update(frame, Box(10, 10, 40, 80), 1);
  EXPECT_EQ(Status(box), 3);
  EXPECT_TRUE(tracker_->tracks().empty());

  // Far from the given box and of a low score, the only person is the target.
  Make({6, 2});
  detector_->next = {Person(Box(500, 200, 40, 80), 0.45f)};
  EXPECT_EQ(tracker_->Init(frame, Box(10, 10, 40, 80), 0), 0);
  EXPECT_EQ(Status(box), 0);
  EXPECT_EQ(box, Box(500, 200, 40, 80));
  ASSERT_EQ(tracker_->tracks().size(), 1u);
  EXPECT_EQ(tracker_->tracks()[0]->id(), 0);
}

TEST_F(DistractorTrackerTest, NewDistractorsNeedHalfAScoreAndTheTargetIsDroppedAfterItsLimit) {
  const Box target(100, 100, 40, 80);
  const cv::Mat frame = Scene({{target, red_}});
  detector_->next = {Person(target)};
  tracker_->Init(frame, target, 0);
  detector_->next = {Person(target), Person(Box(400, 100, 40, 80), 0.45f)};
  tracker_->Update(frame, target, 1);
  EXPECT_EQ(tracker_->tracks().size(), 1u);  // 0.45 starts no distractor
  detector_->next = {Person(target), Person(Box(400, 100, 40, 80), 0.5f)};
  tracker_->Update(frame, target, 2);
  ASSERT_EQ(tracker_->tracks().size(), 2u);
  EXPECT_EQ(tracker_->tracks()[1]->id(), 1);

  // Six frames without the target's detection: lost, box left alone; the
  // seventh drops it. The distractor, unseen too, goes after its own 2.
  Box box(1, 1, 1, 1);
  detector_->next = {};
  for (int f = 3; f <= 8; ++f) {
    tracker_->Update(frame, target, f);
    EXPECT_EQ(Status(box), 2) << f;
    EXPECT_EQ(box, Box(1, 1, 1, 1));
  }
  EXPECT_EQ(tracker_->tracks().size(), 1u);
  tracker_->Update(frame, target, 9);
  EXPECT_EQ(Status(box), 3);
  EXPECT_TRUE(tracker_->tracks().empty());
}

TEST_F(DistractorTrackerTest, SizeJumpMakesTheTargetUnsure) {
  const cv::Mat frame = Scene({});
  detector_->next = {Person(Box(100, 100, 10, 10))};
  tracker_->Init(frame, Box(100, 100, 10, 10), 0);
  detector_->next = {Person(Box(100, 100, 10, 30))};
  tracker_->Update(frame, Box(100, 100, 10, 10), 1);
  Box box;
  EXPECT_EQ(Status(box), 1);
  EXPECT_EQ(box, Box(100, 100, 10, 30));
  detector_->next = {Person(Box(100, 100, 10, 30), 0.55f)};  // not above 0.6
  tracker_->Update(frame, Box(100, 100, 10, 30), 2);
  EXPECT_EQ(Status(box), 1);
  detector_->next = {Person(Box(100, 100, 10, 30), 0.61f)};
  tracker_->Update(frame, Box(100, 100, 10, 30), 3);
  EXPECT_EQ(Status(box), 0);
}

// Two detections overlap the caller's box but not each other; the one that
// overlaps better wears the wrong colours. Appearance moves the target to
// the other one, and the one it leaves starts a distractor.
TEST_F(DistractorTrackerTest, AppearanceSettlesADuplicateMatch) {
  const Box start(200, 100, 40, 80);
  StartOnRed(start);

  const Box impostor(205, 100, 40, 80);  // GIOU 0.78 with the caller's box
  const Box real(175, 100, 29, 80);      // GIOU 0.06, apart from the impostor
  OfferBlueThenRed(start, Person(impostor), Person(real));
  Box box;
  EXPECT_EQ(Status(box), 0);
  EXPECT_EQ(box, real);
  ASSERT_EQ(tracker_->tracks().size(), 2u);
  EXPECT_EQ(tracker_->tracks()[1]->boxes().back(), impostor);

  // Each detection's feature is taken once, however many checks ask for it.
  EXPECT_EQ(reid_->calls, 3);
}

// The target steps out of a stale caller's box while an impostor steps in;
// a distractor's own detection lies between them in overlap. The real
// target, claimed by no track, is still the competitor that appearance
// examines, not the distractor's detection.
TEST_F(DistractorTrackerTest, CompetitorIsTheDetectionNoTrackHolds) {
  const cv::Scalar green(40, 200, 40);
  const Box start(200, 100, 40, 80);
  const Box other(246, 100, 40, 80);     // GIOU -0.07 with the caller's box
  const Box impostor(195, 100, 40, 80);  // GIOU 0.78
  const Box real(150, 100, 40, 80);      // GIOU -0.11
  detector_->next = {Person(start), Person(other)};
  tracker_->Init(Scene({{start, red_}, {other, green}}), start, 0);
  ASSERT_EQ(tracker_->tracks().size(), 2u);

  detector_->next = {Person(impostor, 0.8f), Person(other), Person(real)};
  tracker_->Update(Scene({{impostor, blue_}, {other, green}, {real, red_}}), start, 1);
  Box box;
  EXPECT_EQ(Status(box), 0);
  EXPECT_EQ(box, real);
  ASSERT_EQ(tracker_->tracks().size(), 3u);
  EXPECT_EQ(tracker_->tracks()[1]->boxes().back(), other);
  EXPECT_EQ(tracker_->tracks()[2]->boxes().back(), impostor);
}

// The target jumps clear of the caller's box (GIOU < 0): the pair is
// rejected by overlap and taken back by appearance, unless the caller's
// region looks more like the target than the detection does, or the jump
// is too far (a distance 1 - GIOU above 1.6).
TEST_F(DistractorTrackerTest, FastMotionIsExaminedUpToADistanceOfOnePointSix) {
  const Box start(100, 100, 40, 80);
  struct Case {
    double gap;  // pixels between the caller's box and the detection
    int status;
  } cases[] = {{100, 0}, {140, 2}};  // distances 1 + 100/180 and 1 + 140/220
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    Make({6, 2});
    StartOnRed(start);
    const Box jumped(start.x + start.width + c.gap, 100, 40, 80);
    detector_->next = {Person(jumped)};
    tracker_->Update(Scene({{jumped, red_}}), start, 1);
    Box box(0, 0, 0, 0);
    EXPECT_EQ(Status(box), c.status);
    EXPECT_EQ(box, c.status == 0 ? jumped : Box(0, 0, 0, 0));
  }
}

// Two look-alikes jumped the same distance to either side: the rejected
// one is examined, the other costing no less.
TEST_F(DistractorTrackerTest, FastMotionIsExaminedAgainstAnEquallyDistantAlternative) {
  const Box start(200, 100, 40, 80);
  const Box left(150, 100, 40, 80), right(250, 100, 40, 80);
  StartOnRed(start);
  detector_->next = {Person(left), Person(right)};
  tracker_->Update(Scene({{left, red_}, {right, red_}}), start, 1);
  Box box;
  EXPECT_EQ(Status(box), 0);
  EXPECT_TRUE(box == left || box == right) << box;
}

// The target jumps clear of the caller's box (GIOU < 0): the pair is
// rejected by overlap and taken back by appearance, unless the caller's
// region looks more like the target than the detection does.
TEST_F(DistractorTrackerTest, FastMotionIsAcceptedByAppearance) {
  const Box start(100, 100, 40, 80);
  const Box jumped(150, 100, 40, 80);  // GIOU -1/9 with the caller's box
  for (bool caller_region_red : {false, true}) {
    SCOPED_TRACE(caller_region_red ? "caller's region still looks like the target" : "the target left");
    Make({6, 2});
    StartOnRed(start);
    std::vector<std::pair<Box, cv::Scalar>> people = {{jumped, red_}};
    if (caller_region_red) people.push_back({start, red_});
    detector_->next = {Person(jumped)};
    tracker_->Update(Scene(people), start, 1);
    Box box(0, 0, 0, 0);
    if (caller_region_red) {
      EXPECT_EQ(Status(box), 2);
    } else {
      EXPECT_EQ(Status(box), 0);
      EXPECT_EQ(box, jumped);
    }
  }
}

TEST_F(DistractorTrackerTest, GhostOfTheTargetIsMergedIntoIt) {
  const Box target(100, 100, 40, 80);
  const Box ghost(104, 100, 40, 80);  // IoU 36/44 with the target
  const cv::Mat frame = Scene({{target, red_}});
  detector_->next = {Person(target)};
  tracker_->Init(frame, target, 0);
  // The detector reports the person twice, a little apart.
  for (int f = 1; f <= 2; ++f) {
    detector_->next = {Person(target), Person(ghost)};
    tracker_->Update(frame, target, f);
  }
  ASSERT_EQ(tracker_->tracks().size(), 2u);
  // Only the ghost's box now: the ghost's row takes it, and after its third
  // frame beside the target it is merged, the target taking its detection.
  detector_->next = {Person(ghost, 0.8f)};
  tracker_->Update(frame, target, 3);
  ASSERT_EQ(tracker_->tracks().size(), 1u);
  EXPECT_EQ(tracker_->tracks()[0]->id(), 0);
  Box box;
  EXPECT_EQ(Status(box), 0);
  EXPECT_EQ(box, ghost);
  EXPECT_DOUBLE_EQ(tracker_->tracks()[0]->scores().back(), 0.8f);
}

// A ghost seen in the same frame as the target is removed, and the target
// keeps its own detection; the frames are counted from 0 at Init, one a
// call, whatever the caller's timestamps.
TEST_F(DistractorTrackerTest, GhostBesideADetectedTargetIsRemovedAndTheTargetKeepsItsBox) {
  const Box target(100, 100, 40, 80);
  const Box ghost(104, 100, 40, 80);
  const cv::Mat frame = Scene({{target, red_}});
  detector_->next = {Person(target)};
  tracker_->Init(frame, target, 1000);
  ASSERT_EQ(tracker_->tracks().size(), 1u);
  EXPECT_EQ(tracker_->tracks()[0]->timestamps(), std::vector<int64_t>({0}));
  for (int f = 1; f <= 2; ++f) {
    detector_->next = {Person(target), Person(ghost)};
    tracker_->Update(frame, target, 1000 + 40 * f);
  }
  ASSERT_EQ(tracker_->tracks().size(), 2u);
  EXPECT_EQ(tracker_->tracks()[1]->timestamps(), std::vector<int64_t>({1, 2}));
  detector_->next = {Person(target), Person(ghost, 0.8f)};
  tracker_->Update(frame, target, 1120);
  ASSERT_EQ(tracker_->tracks().size(), 1u);
  Box box;
  EXPECT_EQ(Status(box), 0);
  EXPECT_EQ(box, target);
  EXPECT_NE(tracker_->tracks()[0]->scores().back(), 0.8f);
  EXPECT_EQ(tracker_->tracks()[0]->timestamps().back(), 3);
}

TEST_F(DistractorTrackerTest, ManyPassersByLeaveBoundedState) {
  const Box target(300, 100, 40, 80);
  detector_->next = {Person(target)};
  tracker_->Init(Scene({{target, red_}}), target, 0);
  for (int f = 1; f <= 600; ++f) {
    // A new person walks past every frame, each seen once.
    detector_->next = {Person(target), Person(Box((f * 37) % 500, 250, 30, 60))};
    tracker_->Update(Scene({{target, red_}}), target, f);
    ASSERT_LE(tracker_->tracks().size(), 5u) << f;
  }
  for (const auto& t : tracker_->tracks()) {
    EXPECT_LE(t->boxes().size(), vxa::DistractorTrack::kMaxEntries);
    EXPECT_LE(t->snapshots().size(), vxa::DistractorTrack::kMaxSnapshots);
  }
  Box box;
  EXPECT_EQ(Status(box), 0);
  EXPECT_EQ(box, target);

  // Distractors kept for a long time: a crowd of passers-by fills the list
  // only up to its bound, and the target is still followed.
  Make({6, 100000});
  detector_->next = {Person(target)};
  tracker_->Init(Scene({{target, red_}}), target, 0);
  // Every passer in a cell of its own (16 x 24 cells), clear of the target.
  int cell = 0;
  for (int f = 1; f <= 60; ++f) {
    detector_->next = {Person(target)};
    while (detector_->next.size() < 4) {
      const Box b((cell % 40) * 16, (cell / 40) * 24, 10, 20);
      ++cell;
      if ((b & Box(290, 90, 60, 100)).area() == 0) detector_->next.push_back(Person(b));
    }
    tracker_->Update(Scene({{target, red_}}), target, f);
  }
  EXPECT_EQ(tracker_->tracks().size(), vxa::DistractorTracker::kMaxTracks);
  EXPECT_EQ(tracker_->tracks()[0]->id(), 0);
  EXPECT_EQ(Status(box), 0);
  EXPECT_EQ(box, target);
}

// A duplicate match that is clearly better (the competitor costs more than
// twice as much) and scores higher stands without looking at appearance;
// with equal scores appearance decides, and here it prefers the competitor.
TEST_F(DistractorTrackerTest, ClearlyBetterDuplicateMatchNeedsAlsoTheHigherScore) {
  const Box start(200, 100, 40, 80);
  const Box matched(212, 100, 40, 80);  // GIOU 28/52 with the caller's box: cost 0.46
  const Box rival(140, 100, 40, 80);    // 20 px left of it: GIOU -0.2, cost 1.2
  for (float rival_score : {0.8f, 0.9f}) {
    SCOPED_TRACE(rival_score);
    Make({6, 2});
    StartOnRed(start);
    OfferBlueThenRed(start, Person(matched, 0.9f), Person(rival, rival_score));
    Box box;
    EXPECT_EQ(Status(box), 0);
    EXPECT_EQ(box, rival_score < 0.9f ? matched : rival);
  }
}

// A match at exactly half the competitor's cost is not clearly better:
// appearance decides although the match scores higher.
TEST_F(DistractorTrackerTest, DuplicateMatchAtHalfTheCompetitorsCostGoesToAppearance) {
  const Box start(200, 100, 30, 80);
  const Box matched(210, 100, 30, 80);  // IoU 20/40 = GIOU: cost 0.5
  const Box rival(170, 100, 30, 80);    // touching on the left: GIOU 0, cost 1
  StartOnRed(start);
  OfferBlueThenRed(start, Person(matched, 0.9f), Person(rival, 0.8f));
  Box box;
  EXPECT_EQ(Status(box), 0);
  EXPECT_EQ(box, rival);
}

// A model whose rows change length after the target's snapshot was taken:
// every later row of half the length, or only the first one asked. No
// distance can be taken with such rows, so the duplicate match is not
// examined by appearance and the overlap match stands.
TEST_F(DistractorTrackerTest, RowsOfAnotherLengthLeaveTheDuplicateMatchToTheOverlap) {
  class HalvingReID : public HistogramReID {
   public:
    int GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override {
      const int r = HistogramReID::GetRoiFeature(image, regions, features);
      if (halve > 0) {
        *features = features->colRange(0, features->cols / 2).clone();
        if (only_first) halve = 0;
      }
      return r;
    }
    int halve = 0;
    bool only_first = false;
  };
  for (bool only_first : {false, true}) {
    SCOPED_TRACE(only_first);
    auto reid = std::make_shared<HalvingReID>();
    reid->only_first = only_first;
    tracker_ = std::make_unique<vxa::DistractorTracker>(detector_, reid, vxa::DistractorTrackerCfg{6, 2});
    const Box start(200, 100, 40, 80);
    StartOnRed(start);
    reid->halve = 1;
    const Box impostor(205, 100, 40, 80), real(175, 100, 29, 80);
    OfferBlueThenRed(start, Person(impostor), Person(real));
    Box box;
    EXPECT_EQ(Status(box), 0);
    EXPECT_EQ(box, impostor);
  }
}

// Without a re-identification model the appearance checks are skipped and
// the overlap match stands.
TEST_F(DistractorTrackerTest, WithoutReidentificationTheOverlapDecides) {
  tracker_ = std::make_unique<vxa::DistractorTracker>(detector_, nullptr, vxa::DistractorTrackerCfg{6, 2});
  const Box start(200, 100, 40, 80);
  StartOnRed(start);
  const Box impostor(205, 100, 40, 80), real(175, 100, 29, 80);
  OfferBlueThenRed(start, Person(impostor), Person(real));
  Box box;
  EXPECT_EQ(Status(box), 0);
  EXPECT_EQ(box, impostor);
}

// The model sees each detection's box rounded to whole pixels, also at the
// frame's edge.
TEST_F(DistractorTrackerTest, FeaturesAreTakenOnTheRoundedBox) {
  const Box start(0.4, 10.6, 39.5, 80.2);
  detector_->next = {Person(start)};
  tracker_->Init(Scene({{Box(0, 0, 60, 120), red_}}), start, 0);
  ASSERT_EQ(reid_->asked.size(), 1u);
  EXPECT_EQ(reid_->asked[0], cv::Rect_<int>(0, 11, 40, 80));
}

// A second Init counts frames from 0 again: the track it starts begins at
// frame 0.
TEST_F(DistractorTrackerTest, InitCountsFramesFromZero) {
  const Box target(100, 100, 40, 80), other(400, 100, 40, 80);
  detector_->next = {Person(target)};
  tracker_->Init(Scene({{target, red_}}), target, 0);
  for (int f = 1; f <= 3; ++f) tracker_->Update(Scene({{target, red_}}), target, f);
  detector_->next = {Person(other)};
  tracker_->Init(Scene({{other, blue_}}), other, 10);
  ASSERT_EQ(tracker_->tracks().size(), 2u);
  EXPECT_EQ(tracker_->tracks()[1]->timestamps(), std::vector<int64_t>({0}));
}

// Many detections of one person, all equally overlapping the caller's box:
// ordering them neither reads past the list nor loses one.
TEST_F(DistractorTrackerTest, ManyEqualDetectionsAreOrderedSafely) {
  const Box target(100, 100, 40, 80);
  detector_->next = std::vector<vxa::ObjectDetection>(32, Person(target));
  tracker_->Init(Scene({{target, red_}}), target, 0);
  EXPECT_EQ(tracker_->tracks().size(), vxa::DistractorTracker::kMaxTracks);
  tracker_->Update(Scene({{target, red_}}), target, 1);
  Box box;
  EXPECT_EQ(Status(box), 0);
  EXPECT_EQ(box, target);
  // Every track is gone once nothing is seen for longer than the limits.
  detector_->next = {};
  for (int f = 2; f <= 9; ++f) tracker_->Update(Scene({}), target, f);
  EXPECT_TRUE(tracker_->tracks().empty());
  EXPECT_EQ(Status(box), 3);
}

// In a crowded scene (two detections beside the target overlap each
// other) a clear overlap match is trusted without the crowded-scene check;
// a match that is not clear goes through it.
TEST_F(DistractorTrackerTest, CrowdedSceneCheckIsSkippedOnlyForAClearMatch) {
  const cv::Scalar green(40, 200, 40), yellow(40, 220, 220);
  // GIOU 36/44 (cost 0.18) or 28/52 (cost 0.46, a little under half the
  // rival's 0.95); the rival overlaps near.
  for (double near_x : {204.0, 212.0}) {
    SCOPED_TRACE(near_x);
    Make({6, 2});
    const Box start(200, 100, 40, 80);
    const Box near(near_x, 100, 40, 80);
    const Box rival(236, 100, 40, 80);  // GIOU 4/76: cost 0.95
    StartOnRed(start);
    detector_->next = {Person(near, 0.9f), Person(rival, 0.8f)};
    // The rival wears the target's colours: by appearance alone it would win.
    tracker_->Update(Scene({{rival, red_}, {near, blue_}}), start, 1);
    Box box;
    EXPECT_EQ(Status(box), 0);
    EXPECT_EQ(box, near);
  }
  {
    // Matched at cost 0.5 with a competitor at exactly twice that: not
    // clear. Nobody looks like the target, so the crowded-scene check
    // leaves it without a detection.
    SCOPED_TRACE("match at half the competitor's cost");
    Make({6, 2});
    const Box start(200, 100, 30, 80);
    const Box near(210, 100, 30, 80);   // IoU 20/40, GIOU 0.5
    const Box rival(170, 100, 30, 80);  // touching on the left: GIOU 0
    const Box third(235, 100, 30, 80);  // IoU 5/55 with near: crowded
    StartOnRed(start);
    detector_->next = {Person(near), Person(rival), Person(third)};
    tracker_->Update(Scene({{near, blue_}, {rival, green}, {third, yellow}}), start, 1);
    Box box(1, 2, 3, 4);
    EXPECT_EQ(Status(box), 2);
    EXPECT_EQ(box, Box(1, 2, 3, 4));

    // The same scene with near in the target's colours: appearance pins the
    // target to it.
    Make({6, 2});
    StartOnRed(start);
    detector_->next = {Person(near), Person(rival), Person(third)};
    tracker_->Update(Scene({{near, red_}, {rival, green}, {third, yellow}}), start, 1);
    EXPECT_EQ(Status(box), 0);
    EXPECT_EQ(box, near);
  }
  {
    // The target jumped too far for the fast-motion check, beside a person
    // overlapping it: the crowded-scene check finds it by appearance.
    SCOPED_TRACE("target without a match");
    Make({6, 2});
    const Box start(200, 100, 40, 80);
    const Box jumped(370, 100, 40, 80);  // distance 1 + 130/210
    const Box other(395, 100, 40, 80);   // IoU 15/65 with jumped
    StartOnRed(start);
    detector_->next = {Person(jumped), Person(other)};
    tracker_->Update(Scene({{jumped, red_}, {other, blue_}}), start, 1);
    Box box;
    EXPECT_EQ(Status(box), 0);
    EXPECT_EQ(box, jumped);
  }
}

// Sequences made of real photographs with exact ground truth: the tracker,
// fed a person detector's view of every frame, corrects a caller that
// keeps the last box it was given; OpenCV's CSRT and KCF run on the same
// frames as baselines and the OTB measures are taken by numpy.
TEST(DistractorTrackerSequences, TracksTheTargetAmongLookAlikes) {
  const std::string script = std::string(VEYRA_DISTRACTOR_TEST_DIR) + "/distractor_sequences.py";
  char dir_template[] = "/tmp/distractor_seq_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string out = dir_template;
  ASSERT_EQ(std::system((VEYRA_PYTHON " " + script + " make " + out).c_str()), 0);

  for (const char* name : {"crossing", "occluder"}) {
    const std::string seq = out + "/" + name;
    std::map<int, Box> gt;
    std::ifstream gt_file(seq + "/gt.csv");
    for (std::string line; std::getline(gt_file, line);) {
      Box b;
      int f;
      ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%lf,%lf,%lf", &f, &b.x, &b.y, &b.width, &b.height), 5);
      gt[f] = b;
    }
    std::map<int, std::vector<vxa::ObjectDetection>> dets;
    std::ifstream det_file(seq + "/dets.csv");
    for (std::string line; std::getline(det_file, line);) {
      Box b;
      int f;
      char label[32];
      float score;
      ASSERT_EQ(std::sscanf(line.c_str(), "%d,%31[^,],%f,%lf,%lf,%lf,%lf", &f, label, &score, &b.x, &b.y, &b.width,
                            &b.height),
                7);
      dets[f].push_back(Person(b, score, label));
    }
    auto detector = std::make_shared<ScriptedPersonDetector>();
    vxa::DistractorTracker tracker(detector, std::make_shared<HistogramReID>(), vxa::DistractorTrackerCfg{15, 5});
    std::ofstream ours(seq + "/ours.csv");
    Box caller = gt[0];
    char frame_name[16];
    for (int f = 0; f < static_cast<int>(gt.size()); ++f) {
      std::snprintf(frame_name, sizeof(frame_name), "/%03d.png", f);
      const cv::Mat frame = cv::imread(seq + frame_name);
      ASSERT_FALSE(frame.empty());
      detector->next = dets[f];
      if (f == 0) {
        tracker.Init(frame, caller, f);
      } else {
        tracker.Update(frame, caller, f);
      }
      Box box;
      const int status = tracker.GetStatus(box);
      if (status == 0 || status == 1) caller = box;
      ours << f << "," << caller.x << "," << caller.y << "," << caller.width << "," << caller.height << "\n";
    }
  }
  ASSERT_EQ(std::system((VEYRA_PYTHON " " + script + " score " + out).c_str()), 0);
  std::ifstream scores_file(out + "/scores.json");
  const nlohmann::json scores = nlohmann::json::parse(scores_file);
  for (const auto& [name, s] : scores.items()) {
    SCOPED_TRACE(name);
    std::printf("%s: ours %.3f/%.3f  CSRT %.3f/%.3f  KCF %.3f/%.3f (success AUC / precision at 20 px)\n",
                name.c_str(), s["ours"]["success_auc"].get<double>(), s["ours"]["precision20"].get<double>(),
                s["csrt"]["success_auc"].get<double>(), s["csrt"]["precision20"].get<double>(),
                s["kcf"]["success_auc"].get<double>(), s["kcf"]["precision20"].get<double>());
    EXPECT_GE(s["ours"]["success_auc"].get<double>(), 0.75);
    EXPECT_GE(s["ours"]["precision20"].get<double>(), 0.95);
  }
  std::system(("rm -rf " + out).c_str());
}

}  // namespace
