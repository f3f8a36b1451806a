#include "trackerv2/controller/distractor_aware/distractor_track.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

namespace {

using Box = cv::Rect_<double>;

TEST(DistractorTrack, DetectionReplacesThePredictionOfItsFrame) {
  vxa::DistractorTrack t(0, 1, 0.9, Box(0, 0, 10, 20));
  t.Predict(2, 0.5, Box(5, 5, 10, 20));
  EXPECT_TRUE(t.IsLost(2));
  EXPECT_FALSE(t.IsConfident());  // a predicted entry scores 0.5
  t.Update(2, 0.9, Box(7, 7, 10, 20));
  ASSERT_EQ(t.timestamps(), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(t.boxes().back(), Box(7, 7, 10, 20));
  EXPECT_DOUBLE_EQ(t.scores().back(), 0.9);
  EXPECT_FALSE(t.IsLost(2));
  EXPECT_TRUE(t.IsLost(3));

  t.Predict(3, cv::Point_<double>(-2, 3));
  EXPECT_EQ(t.boxes().back(), Box(5, 10, 10, 20));
  EXPECT_DOUBLE_EQ(t.scores().back(), 0.5);
  EXPECT_EQ(t.last_update(), 2);
  t.Update(4, 0.7, Box(5, 10, 10, 20));
  EXPECT_TRUE(t.IsConfident());
  // A base class: a derived track can be deleted through it.
  EXPECT_TRUE(std::has_virtual_destructor<vxa::DistractorTrack>::value);
}

TEST(DistractorTrack, HistoryAndSnapshotsStayBoundedOverALongLife) {
  vxa::DistractorTrack t(3, 0, 0.9, Box(0, 0, 10, 10));
  for (int f = 1; f < 10000; ++f) {
    if (f % 3 == 0) {
      t.Update(f, 0.8, Box(f, 0, 10, 10));
    } else {
      t.Predict(f, cv::Point_<double>(1, 0));
    }
    t.UpdateSnapshot(f, cv::Mat(1, 4, CV_32F, cv::Scalar(f)));
  }
  EXPECT_LE(t.timestamps().size(), vxa::DistractorTrack::kMaxEntries);
  EXPECT_GE(t.timestamps().size(), 3u);
  EXPECT_EQ(t.timestamps().size(), t.boxes().size());
  EXPECT_EQ(t.timestamps().size(), t.scores().size());
  EXPECT_EQ(t.timestamps().back(), 9999);
  EXPECT_LE(t.snapshots().size(), vxa::DistractorTrack::kMaxSnapshots);
  EXPECT_EQ(t.snapshots().back().at<float>(0, 0), 9999.0f);
  EXPECT_EQ(t.snapshot_time(), 9999);
  EXPECT_EQ(t.last_update(), 9999);
}

TEST(DistractorTrack, SizeJumpAboveAFactorOfTwoAndAHalf) {
  struct Case {
    double area_before, area_after;
    bool jump;
  };
  for (const Case& c : {Case{100, 260, true}, Case{100, 250, false}, Case{260, 100, true}, Case{100, 100, false}}) {
    vxa::DistractorTrack t(0, 0, 0.9, Box(0, 0, 10, c.area_before / 10));
    t.Update(1, 0.9, Box(0, 0, 10, c.area_after / 10));
    EXPECT_EQ(t.largeSizeVariation(), c.jump) << c.area_before << " -> " << c.area_after;
  }
  EXPECT_FALSE(vxa::DistractorTrack(0, 0, 0.9, Box(0, 0, 1, 1)).largeSizeVariation());
}

// The target's boxes of frames 0..4 and a younger track over the latest
// frames; the GIOU of two equal-size boxes offset by dx is computed here
// from the enclosing box, independently of the library's measures.
TEST(DistractorTrack, GhostNeedsThreeCloseFramesAndOverlapInTheLatest) {
  auto target = std::make_shared<vxa::DistractorTrack>(0, 0, 0.9, Box(100, 100, 40, 80));
  for (int f = 1; f <= 4; ++f) target->Update(f, 0.9, Box(100, 100, 40, 80));
  struct Case {
    const char* what;
    std::vector<double> dx;  // offsets of the other's boxes, oldest first, frames from 5 - size
    bool ghost;
  };
  const Case cases[] = {
      {"one entry", {0}, false},
      {"two entries", {0, 0}, false},
      {"three coinciding", {0, 0, 0}, true},
      {"latest apart", {0, 0, 45}, false},  // GIOU < 0 in the latest frame
      // Side by side in the latest frame: GIOU 0 there, not negative, and
      // a mean of 2/3.
      {"latest touching", {0, 0, 40}, true},
      // dx 15: IoU 25/55 = 0.4545, enclosing 55 wide so GIOU = IoU: mean 0.4545 > 0.4.
      {"shifted a little", {15, 15, 15}, true},
      // dx 20: IoU 1/3, IOSmaller 0.5: neither rule holds.
      {"shifted half", {20, 20, 20}, false},
  };
  for (const Case& c : cases) {
    const long long first = 5 - static_cast<long long>(c.dx.size());
    auto other = std::make_shared<vxa::DistractorTrack>(1, first, 0.9, Box(100 + c.dx[0], 100, 40, 80));
    for (std::size_t k = 1; k < c.dx.size(); ++k) other->Update(first + k, 0.9, Box(100 + c.dx[k], 100, 40, 80));
    EXPECT_EQ(target->IsGhost(other), c.ghost) << c.what;
  }
  // A younger track with a frame the target has no entry for.
  auto later = std::make_shared<vxa::DistractorTrack>(2, 3, 0.9, Box(100, 100, 40, 80));
  later->Update(4, 0.9, Box(100, 100, 40, 80));
  later->Update(5, 0.9, Box(100, 100, 40, 80));
  EXPECT_FALSE(target->IsGhost(later));
  // A box wholly inside the target (IOSmaller 1) with IoU 0.25: the
  // containment rule still needs a mean GIOU above 0.3.
  auto inner = std::make_shared<vxa::DistractorTrack>(3, 2, 0.9, Box(110, 110, 20, 40));
  inner->Update(3, 0.9, Box(110, 110, 20, 40));
  inner->Update(4, 0.9, Box(110, 110, 20, 40));
  EXPECT_FALSE(target->IsGhost(inner));
  auto half = std::make_shared<vxa::DistractorTrack>(4, 2, 0.9, Box(100, 100, 40, 45));
  half->Update(3, 0.9, Box(100, 100, 40, 45));
  half->Update(4, 0.9, Box(100, 100, 40, 45));
  EXPECT_TRUE(target->IsGhost(half));  // IoU 0.5625 inside the target
}

// Boxes inside the target: GIOU is their share of its area (0.4, 0.25 and
// 0.25, a mean of exactly 0.3) and IOSmaller is 1. Neither rule holds: the
// containment rule needs a mean GIOU above 0.3.
TEST(DistractorTrack, GhostContainmentRuleNeedsAMeanAboveThreeTenths) {
  auto target = std::make_shared<vxa::DistractorTrack>(0, 0, 0.9, Box(100, 100, 40, 80));
  for (int f = 1; f <= 4; ++f) target->Update(f, 0.9, Box(100, 100, 40, 80));
  auto inner = std::make_shared<vxa::DistractorTrack>(1, 2, 0.9, Box(110, 110, 20, 40));
  inner->Update(3, 0.9, Box(110, 110, 20, 40));
  inner->Update(4, 0.9, Box(110, 110, 20, 64));
  EXPECT_FALSE(target->IsGhost(inner));
  // A little more in the latest frame tips it.
  auto more = std::make_shared<vxa::DistractorTrack>(2, 2, 0.9, Box(110, 110, 20, 40));
  more->Update(3, 0.9, Box(110, 110, 20, 40));
  more->Update(4, 0.9, Box(110, 110, 20, 65));
  EXPECT_TRUE(target->IsGhost(more));
}

// A box 20 x 80 reaching into the target's right edge by a share p of its
// width: its IOSmaller is p and its GIOU (the enclosing box being the
// union) p·20 / (60 − p·20), so the GIOU means stay between 0.3 and 0.4
// and the IOSmaller mean of the three latest frames decides.
TEST(DistractorTrack, GhostContainmentRuleAveragesTheThreeLatestFrames) {
  auto target = std::make_shared<vxa::DistractorTrack>(0, 0, 0.9, Box(100, 100, 40, 80));
  for (int f = 1; f <= 4; ++f) target->Update(f, 0.9, Box(100, 100, 40, 80));
  struct Case {
    std::vector<double> shares;  // oldest first, frames 2 to 4
    bool ghost;
  };
  const Case cases[] = {
      {{0.85, 0.7, 0.9}, true},   // IOSmaller mean 0.817
      {{0.75, 0.7, 0.9}, false},  // 0.783
      {{0.75, 0.9, 0.7}, false},
      {{0.9, 0.7, 0.85}, true},
  };
  for (const Case& c : cases) {
    auto other = std::make_shared<vxa::DistractorTrack>(1, 2, 0.9, Box(140 - 20 * c.shares[0], 100, 20, 80));
    for (int k = 1; k < 3; ++k) other->Update(2 + k, 0.9, Box(140 - 20 * c.shares[k], 100, 20, 80));
    EXPECT_EQ(target->IsGhost(other), c.ghost) << c.shares[0] << " " << c.shares[1] << " " << c.shares[2];
  }
}

}  // namespace
