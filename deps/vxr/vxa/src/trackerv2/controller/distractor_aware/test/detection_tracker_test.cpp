#include "trackerv2/controller/distractor_aware/detection_tracker.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "llog/log_capture.h"
#include "util/vxa_log.h"

namespace {

using Box = cv::Rect_<double>;

vxa::ObjectDetection DetPerson(const Box& b, float score = 0.9f) {
  vxa::ObjectDetection d;
  d.label = "person";
  d.score = score;
  d.box = b;
  return d;
}

const Box kTarget(200, 100, 60, 120);

class DetectionTrackerTest : public ::testing::Test {
 protected:
  cv::Mat frame_ = cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 80, 120));
  vxa::DetectionTracker tracker_;
};

// Init already watches the frame it is given: the other person listed is
// tracked (and near) from then on, and the frame is kept for recovery.
TEST_F(DetectionTrackerTest, InitTracksTheOtherPersonsOfItsFrame) {
  const Box near(kTarget.x + kTarget.width + 3, kTarget.y, kTarget.width, kTarget.height);
  tracker_.Init(frame_, {DetPerson(near), DetPerson(kTarget)}, 1);
  ASSERT_EQ(tracker_.tracks().size(), 1u);
  EXPECT_EQ(tracker_.tracks()[0]->id, 1);
  EXPECT_EQ(tracker_.tracks()[0]->state, vxa::kNear);
  ASSERT_EQ(tracker_.recover_images().size(), 1u);
  EXPECT_EQ(tracker_.recover_images().front().second, kTarget);
  // The near person gone in the first frame after it: a possible occlusion.
  Box out;
  EXPECT_EQ(tracker_.Update(frame_, kTarget, {DetPerson(kTarget)}, out), vxa::kDetTrackOcclusion);
}

TEST_F(DetectionTrackerTest, LoneTargetIsFoundAndReturnsItsDetectedBox) {
  const Box detected(203, 98, 61, 119);
  tracker_.Init(frame_, {DetPerson(detected)}, 0);
  EXPECT_TRUE(tracker_.tracks().empty());
  Box out(1, 2, 3, 4);
  EXPECT_EQ(tracker_.Update(frame_, kTarget, {DetPerson(detected)}, out), vxa::kDetTrackFound);
  EXPECT_EQ(out, detected);
}

// The target's detection is the one that overlaps the given box most,
// wherever it stands in the list; of two equal overlaps the first wins.
TEST_F(DetectionTrackerTest, TargetIsTheBestOverlapWhereverItIsListed) {
  const Box far(kTarget.x + kTarget.width + 40, 100, 60, 120);
  const Box partial(kTarget.x + 15, 100, 60, 120);  // IoU 0.6
  const Box left(kTarget.x - 10, 100, 60, 120), right(kTarget.x + 10, 100, 60, 120);
  struct Case {
    const char* what;
    std::vector<Box> boxes;
    Box want;
  } cases[] = {
      {"last of three", {far, partial, kTarget}, kTarget},
      {"first of two", {kTarget, partial}, kTarget},
      {"equal overlaps", {left, right}, left},
      {"equal overlaps, other order", {right, left}, right},
  };
  for (const Case& c : cases) {
    vxa::DetectionTracker t;
    t.Init(frame_, {DetPerson(kTarget)}, 0);
    std::vector<vxa::ObjectDetection> dets;
    for (const Box& b : c.boxes) dets.push_back(DetPerson(b));
    Box out(1, 2, 3, 4);
    const int code = t.Update(frame_, kTarget, dets, out);
    EXPECT_TRUE(code == vxa::kDetTrackFound || code == vxa::kDetTrackPersonNear) << c.what << " " << code;
    EXPECT_EQ(out, c.want) << c.what;
    EXPECT_EQ(t.tracks().size(), c.boxes.size() - 1) << c.what;
  }
}

// Another person beside the target, placed by the gap between the boxes or
// by its overlap; the expected relation follows from the scene.
TEST_F(DetectionTrackerTest, OtherPersonIsFarNearOrIntersecting) {
  struct Case {
    const char* what;
    Box other;
    int first_code, second_code, state;
  };
  const double right = kTarget.x + kTarget.width;
  const Case cases[] = {
      {"3 px to the right", Box(right + 3, 100, 60, 120), vxa::kDetTrackPersonNear, vxa::kDetTrackPersonNear,
       vxa::kNear},
      {"6 px to the right", Box(right + 6, 100, 60, 120), vxa::kDetTrackFound, vxa::kDetTrackFound, vxa::kFar},
      {"5 px below", Box(200, 225, 60, 120), vxa::kDetTrackPersonNear, vxa::kDetTrackPersonNear, vxa::kNear},
      {"touching but small (0.7 of the area)", Box(right, 100, 42, 120), vxa::kDetTrackFound, vxa::kDetTrackFound,
       vxa::kNone},
      // Half the width overlapping: IoU 1/3. New in the first frame, so it
      // is ignored; established in the second, it is an occlusion.
      {"overlapping by half", Box(230, 100, 60, 120), vxa::kDetTrackFound, vxa::kDetTrackOcclusion,
       vxa::kIntersected},
      // 20 of 100 columns in common: an IoU of exactly 0.2, then 21 of 99.
      {"overlapping by exactly 0.2", Box(240, 100, 60, 120), vxa::kDetTrackFound, vxa::kDetTrackOcclusion,
       vxa::kIntersected},
      {"overlapping by a little more than 0.2", Box(239, 100, 60, 120), vxa::kDetTrackFound,
       vxa::kDetTrackOcclusion, vxa::kIntersected},
      {"overlapping by a little less than 0.2", Box(241, 100, 60, 120), vxa::kDetTrackPersonNear,
       vxa::kDetTrackPersonNear, vxa::kNear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::DetectionTracker t;
    t.Init(frame_, {DetPerson(kTarget)}, 0);
    Box out;
    EXPECT_EQ(t.Update(frame_, kTarget, {DetPerson(kTarget), DetPerson(c.other)}, out), c.first_code);
    ASSERT_EQ(t.tracks().size(), 1u);
    EXPECT_EQ(out, kTarget);
    EXPECT_EQ(t.Update(frame_, kTarget, {DetPerson(kTarget), DetPerson(c.other)}, out), c.second_code);
    if (c.second_code == vxa::kDetTrackOcclusion) continue;
    ASSERT_EQ(t.tracks().size(), 1u);
    EXPECT_EQ(t.tracks()[0]->state, c.state);
    EXPECT_EQ(t.tracks()[0]->id, 1);
  }
}

// Boxes of one pixel still have areas and overlaps: the target is its own
// detection, and a person half a pixel beside it overlaps it by a third
// (ignored while new, an occlusion once established).
TEST_F(DetectionTrackerTest, OnePixelBoxesKeepTheirOverlaps) {
  const Box target(100, 100, 1, 1), other(100.5, 100, 1, 1);
  tracker_.Init(frame_, {DetPerson(target)}, 0);
  Box out;
  EXPECT_EQ(tracker_.Update(frame_, target, {DetPerson(target), DetPerson(other)}, out), vxa::kDetTrackFound);
  EXPECT_EQ(out, target);
  EXPECT_EQ(tracker_.Update(frame_, target, {DetPerson(target), DetPerson(other)}, out), vxa::kDetTrackOcclusion);
}

TEST_F(DetectionTrackerTest, NearPersonVanishingOrTargetMissingIsReported) {
  const Box near(kTarget.x + kTarget.width + 2, 100, 60, 120);
  tracker_.Init(frame_, {DetPerson(kTarget), DetPerson(near)}, 0);
  Box out;
  ASSERT_EQ(tracker_.Update(frame_, kTarget, {DetPerson(kTarget), DetPerson(near)}, out), vxa::kDetTrackPersonNear);
  // The near person is gone while the target is seen: it may be in front.
  EXPECT_EQ(tracker_.Update(frame_, kTarget, {DetPerson(kTarget)}, out), vxa::kDetTrackOcclusion);
  EXPECT_TRUE(tracker_.tracks().empty());

  // Target missing with a near person around: occlusion; without: missing.
  ASSERT_EQ(tracker_.Update(frame_, kTarget, {DetPerson(kTarget), DetPerson(near)}, out), vxa::kDetTrackPersonNear);
  const Box caller(7, 8, 9, 10);
  out = caller;
  EXPECT_EQ(tracker_.Update(frame_, kTarget, {DetPerson(near)}, out), vxa::kDetTrackOcclusion);
  EXPECT_EQ(out, caller);
  EXPECT_TRUE(tracker_.tracks().empty());
  EXPECT_EQ(tracker_.Update(frame_, kTarget, {DetPerson(Box(150, 250, 40, 80))}, out),
            vxa::kDetTrackTargetMissing);
  EXPECT_EQ(out, caller);
  EXPECT_TRUE(tracker_.tracks().empty());
}

TEST_F(DetectionTrackerTest, CandidatesNeedAScoreAboveHalfAndTheSearchArea) {
  // Width 100 centred at x = 500: the search area spans x 350 to 639.
  const Box target(450, 100, 100, 200);
  struct Case {
    const char* what;
    vxa::ObjectDetection other;
    std::size_t tracks;
  };
  const Case cases[] = {
      {"score 0.5", DetPerson(Box(380, 100, 40, 200), 0.5f), 0},
      {"score 0.51", DetPerson(Box(380, 100, 40, 200), 0.51f), 1},
      {"right edge at 349", DetPerson(Box(250, 100, 99, 200)), 0},
      {"right edge at 351", DetPerson(Box(252, 100, 99, 200)), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::DetectionTracker t;
    t.Init(frame_, {DetPerson(target)}, 0);
    Box out;
    EXPECT_EQ(t.Update(frame_, target, {DetPerson(target), c.other}, out), vxa::kDetTrackFound);
    EXPECT_EQ(t.tracks().size(), c.tracks);
  }
  // Nothing usable at all: the caller's box stays, and no frame is kept
  // for a later recovery.
  tracker_.Init(frame_, {DetPerson(target)}, 0);
  const std::size_t kept = tracker_.recover_images().size();
  const Box caller(1, 2, 3, 4);
  Box out = caller;
  EXPECT_EQ(tracker_.Update(frame_, target, {DetPerson(target, 0.3f)}, out), vxa::kDetTrackNoDetection);
  EXPECT_EQ(tracker_.Update(frame_, target, {}, out), vxa::kDetTrackNoDetection);
  EXPECT_EQ(out, caller);
  EXPECT_EQ(tracker_.recover_images().size(), kept);
}

// The search area ends at the frame's last column and row: a person whose
// box starts on that column or row has no pixel in it.
TEST_F(DetectionTrackerTest, SearchAreaStopsAtTheLastColumnAndRowOfTheFrame) {
  struct Case {
    const char* what;
    Box target, other;
    std::size_t tracks;
  } cases[] = {
      {"from column 638", Box(450, 100, 100, 200), Box(638, 100, 40, 200), 1},
      {"from column 639", Box(450, 100, 100, 200), Box(639, 100, 40, 200), 0},
      // Centre row 430, half extent 90: clamped at row 479.
      {"from row 478", Box(200, 400, 60, 60), Box(300, 478, 60, 40), 1},
      {"from row 479", Box(200, 400, 60, 60), Box(300, 479, 60, 40), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::DetectionTracker t;
    t.Init(frame_, {DetPerson(c.target)}, 0);
    Box out;
    EXPECT_EQ(t.Update(frame_, c.target, {DetPerson(c.target), DetPerson(c.other)}, out), vxa::kDetTrackFound);
    EXPECT_EQ(t.tracks().size(), c.tracks);
  }
}

// Two persons beside the target, and two detections near the first of them:
// the first person takes the detection of the cheapest overall pairing (the
// closer one), although the second person, whose column range reaches only
// the other detection, lies far below both. The other detection starts a
// track of its own; the second person, left without one, is dropped.
TEST_F(DetectionTrackerTest, PersonsTakeTheDetectionsOfTheCheapestPairing) {
  const Box a(150, 20, 20, 20), b(170, 200, 20, 20);
  const Box closer(146, 20, 20, 20), farther(157, 24, 20, 20);  // IoU 2/3 and 0.35 with a
  tracker_.Init(frame_, {DetPerson(kTarget)}, 0);
  Box out;
  ASSERT_EQ(tracker_.Update(frame_, kTarget, {DetPerson(kTarget), DetPerson(a), DetPerson(b)}, out),
            vxa::kDetTrackFound);
  ASSERT_EQ(tracker_.tracks().size(), 2u);
  EXPECT_EQ(tracker_.Update(frame_, kTarget, {DetPerson(kTarget), DetPerson(closer), DetPerson(farther)}, out),
            vxa::kDetTrackFound);
  ASSERT_EQ(tracker_.tracks().size(), 2u);
  EXPECT_EQ(tracker_.tracks()[0]->id, 1);
  EXPECT_EQ(tracker_.tracks()[0]->boxes.back(), closer);
  EXPECT_EQ(tracker_.tracks()[1]->id, 3);
  EXPECT_EQ(tracker_.tracks()[1]->boxes.back(), farther);
}

TEST_F(DetectionTrackerTest, HistoriesAndRecoverImagesStayBounded) {
  const Box far(300, 100, 60, 120);
  tracker_.Init(frame_, {DetPerson(kTarget), DetPerson(far)}, 0);
  std::vector<cv::Mat> frames;
  for (int i = 0; i < 2000; ++i) {
    frames.push_back(frame_.clone());
    Box out;
    ASSERT_EQ(tracker_.Update(frames.back(), kTarget + cv::Point_<double>(i % 3, 0),
                              {DetPerson(kTarget + cv::Point_<double>(i % 3, 0)), DetPerson(far)}, out),
              vxa::kDetTrackFound);
  }
  EXPECT_LE(tracker_.self_track()->boxes.size(), vxa::PersonTrackSeq::kMaxBoxes);
  EXPECT_GE(tracker_.self_track()->boxes.size(), 2u);
  ASSERT_EQ(tracker_.tracks().size(), 1u);
  EXPECT_LE(tracker_.tracks()[0]->boxes.size(), vxa::PersonTrackSeq::kMaxBoxes);
  ASSERT_EQ(tracker_.recover_images().size(), 5u);
  // The queue holds the latest five frames, sharing the caller's pixels.
  EXPECT_EQ(tracker_.recover_images().front().first.data, frames[frames.size() - 5].data);
  EXPECT_EQ(tracker_.recover_images().back().first.data, frames.back().data);
}

TEST_F(DetectionTrackerTest, InitIndexOutsideTheListLeavesNoTarget) {
  tracker_.Init(frame_, {DetPerson(kTarget)}, 1);
  tracker_.Init(frame_, {}, 0);
  EXPECT_FALSE(tracker_.self_track());
  Box out(1, 1, 1, 1);
  EXPECT_EQ(tracker_.Update(frame_, kTarget, {DetPerson(kTarget)}, out), vxa::kDetTrackTargetMissing);
  EXPECT_EQ(out, Box(1, 1, 1, 1));
}

// A near person who shrinks to half the target's area is no longer
// considered: when it then vanishes, nothing is reported.
TEST_F(DetectionTrackerTest, PersonWhoShrinksIsNoLongerNear) {
  const double right = kTarget.x + kTarget.width;
  const Box near(right + 3, kTarget.y, kTarget.width, kTarget.height);
  const Box shrunk(right + 3, kTarget.y, kTarget.width, kTarget.height / 2);  // IoU 0.5 with near
  tracker_.Init(frame_, {DetPerson(kTarget)}, 0);
  Box out;
  ASSERT_EQ(tracker_.Update(frame_, kTarget, {DetPerson(kTarget), DetPerson(near)}, out), vxa::kDetTrackPersonNear);
  EXPECT_EQ(tracker_.Update(frame_, kTarget, {DetPerson(kTarget), DetPerson(shrunk)}, out), vxa::kDetTrackFound);
  ASSERT_EQ(tracker_.tracks().size(), 1u);
  EXPECT_EQ(tracker_.tracks()[0]->state, vxa::kNone);
  EXPECT_EQ(tracker_.Update(frame_, kTarget, {DetPerson(kTarget)}, out), vxa::kDetTrackFound);
  EXPECT_TRUE(tracker_.tracks().empty());
}

// The search area reaches half of three times the target's height below
// its centre: 160 + 180 = 340 for the target at y 100 to 220.
TEST_F(DetectionTrackerTest, SearchAreaEndsAtHalfThreeHeightsBelowTheCentre) {
  struct Case {
    double top;
    std::size_t tracks;
  };
  for (const Case& c : {Case{339, 1}, Case{340, 0}}) {
    vxa::DetectionTracker t;
    t.Init(frame_, {DetPerson(kTarget)}, 0);
    Box out;
    EXPECT_EQ(t.Update(frame_, kTarget, {DetPerson(kTarget), DetPerson(Box(200, c.top, 60, 120))}, out),
              vxa::kDetTrackFound);
    EXPECT_EQ(t.tracks().size(), c.tracks) << c.top;
  }
}

// A target lower in the frame: the search area is 3 x 40 by 3 x 60 around
// the centre (320, 330), from x 260 and y 240 on; a person reaching one
// pixel into it is a candidate, one ending on its edge is not.
TEST_F(DetectionTrackerTest, SearchAreaStartsHalfThreeSizesBeforeTheCentre) {
  const Box target(300, 300, 40, 60);
  struct Case {
    Box other;
    std::size_t tracks;
  } cases[] = {
      {Box(300, 181, 40, 60), 1}, {Box(300, 180, 40, 60), 0},
      {Box(201, 300, 60, 60), 1}, {Box(200, 300, 60, 60), 0},
      // ... and ends at x 380 and y 420.
      {Box(379, 300, 40, 60), 1}, {Box(380, 300, 40, 60), 0},
      {Box(300, 419, 40, 60), 1}, {Box(300, 420, 40, 60), 0},
  };
  for (const Case& c : cases) {
    vxa::DetectionTracker t;
    t.Init(frame_, {DetPerson(target)}, 0);
    Box out;
    EXPECT_EQ(t.Update(frame_, target, {DetPerson(target), DetPerson(c.other)}, out), vxa::kDetTrackFound) << c.other;
    EXPECT_EQ(t.tracks().size(), c.tracks) << c.other;
  }
}

// An overlap of exactly 0.1 with the given box does not make a detection
// the target: 10 of the target's 60 columns under a box of 50 x 120.
TEST_F(DetectionTrackerTest, TargetNeedsAnOverlapAboveOneTenth) {
  const Box tenth(kTarget.x + 50, kTarget.y, 50, 120);
  const Box above(kTarget.x + 49, kTarget.y, 50, 120);
  struct Case {
    Box det;
    int code;
  } cases[] = {{tenth, vxa::kDetTrackTargetMissing}, {above, vxa::kDetTrackFound}};
  const int32_t level = vxa::g_log_level;
  vxa::g_log_level = vxa::kVxaLogWarning;
  for (const Case& c : cases) {
    vxa::DetectionTracker t;
    t.Init(frame_, {DetPerson(kTarget)}, 0);
    Box out(1, 2, 3, 4);
    crv::testing::LogCapture log;
    EXPECT_EQ(t.Update(frame_, kTarget, {DetPerson(c.det)}, out), c.code) << c.det;
    EXPECT_EQ(out, c.code == vxa::kDetTrackFound ? c.det : Box(1, 2, 3, 4)) << c.det;
    // A missed target is a warning that tells the best overlap.
    EXPECT_EQ(log.ContainsAt('W', "assign self fail, iou too small: 0.100000."), c.code != vxa::kDetTrackFound)
        << log.Text();
  }
  vxa::g_log_level = level;
}

}  // namespace
