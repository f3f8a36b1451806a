// The single-target IOU tracker: its match, miss and crowding rules, and a
// target followed through a crossing and a short occlusion, scored against
// the ground truth by the scipy MOT oracle.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "captured_log.h"
#include "trackerv2/controller/longtermtracker/tvk2_single_iou_tracker.h"
#include "trackerv2/test/tracker_test_support.h"
#include "util/vxa_log.h"

namespace {

using vxa::Tvk2SingleIouTracker;

vxa::ObjectDetection SiouDet(double x, double y, double w, double h) { return trktest::Det(x, y, w, h); }

// Intersection over union from OpenCV's rectangle intersection.
double SiouOpenCV(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double inter = (a & b).area();
  const double uni = a.area() + b.area() - inter;
  return uni > 0 ? inter / uni : 0.0;
}

TEST(Tvk2SingleIouTracker, LocalIouAgreesWithOpenCVAndRefusesEmptyUnions) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0, 100);
  for (int i = 0; i < 500; ++i) {
    const cv::Rect2d a(u(rng), u(rng), 1 + u(rng), 1 + u(rng));
    const cv::Rect2d b(u(rng), u(rng), 1 + u(rng), 1 + u(rng));
    ASSERT_NEAR(Tvk2SingleIouTracker::LocalIOU(a, b), SiouOpenCV(a, b), 1e-12) << i;
  }
  // Touching edges do not intersect; two empty boxes have no union.
  EXPECT_EQ(Tvk2SingleIouTracker::LocalIOU({0, 0, 10, 10}, {10, 0, 10, 10}), 0.0);
  EXPECT_EQ(Tvk2SingleIouTracker::LocalIOU({0, 0, 0, 10}, {5, 5, 0, 0}), 0.0);
}

// Only a union without area is an error; boxes far under a pixel, apart or
// touching are ordinary pairs, and nothing is logged for them.
TEST(Tvk2SingleIouTracker, OnlyAnEmptyUnionIsLogged) {
  struct Case {
    const char* what;
    cv::Rect2d a, b;
    bool logged;
  };
  const Case cases[] = {
      {"the same tenth of a pixel", {3, 3, 0.1, 0.1}, {3, 3, 0.1, 0.1}, false},
      {"half-pixel boxes half over each other", {3, 3, 0.5, 0.5}, {3.25, 3, 0.5, 0.5}, false},
      {"apart", {0, 0, 10, 10}, {40, 40, 10, 10}, false},
      {"touching", {0, 0, 10, 10}, {10, 0, 10, 10}, false},
      {"overlapping", {0, 0, 10, 10}, {5, 5, 10, 10}, false},
      {"two boxes without area", {0, 0, 0, 10}, {5, 5, 0, 0}, true},
  };
  for (const Case& c : cases) {
    double iou = -1;
    const std::string log = ltlog::CapturedLog([&] { iou = Tvk2SingleIouTracker::LocalIOU(c.a, c.b); });
    EXPECT_NEAR(iou, SiouOpenCV(c.a, c.b), 1e-12) << c.what;
    EXPECT_EQ(log.find("Non-positive union area in Tvk2SingleIouTracker::LocalIOU") != std::string::npos, c.logged)
        << c.what << ": " << log;
    EXPECT_EQ(log.find("Got negative values"), std::string::npos) << c.what << ": " << log;
  }
}

TEST(Tvk2SingleIouTracker, MatchesTheBestOverlapAndCountsMisses) {
  Tvk2SingleIouTracker t(0.5f, 5);
  t.Reset({100, 100, 50, 100});
  ASSERT_EQ(t.history_.size(), 1u);
  EXPECT_EQ(t.history_[0].score, -1.0f);

  t.Update({}, 1);  // empty list: an ordinary miss
  EXPECT_EQ(t.miss_count_, 1);
  EXPECT_EQ(t.history_.size(), 1u);

  // Two detections equally far from the reference: the first one wins.
  std::vector<vxa::ObjectDetection> tie = {SiouDet(104, 100, 50, 100), SiouDet(96, 100, 50, 100)};
  tie[0].score = 0.7f;
  tie[1].score = 0.8f;
  t.Update(tie, 2);
  EXPECT_EQ(t.miss_count_, 0);
  ASSERT_EQ(t.history_.size(), 2u);
  EXPECT_EQ(t.history_.back().score, 0.7f);
  EXPECT_EQ(t.last_match_frame_, 2);
  EXPECT_EQ(t.frame_, 2);

  // Below the threshold: a miss that keeps the last match's frame.
  t.Update({SiouDet(160, 100, 50, 100)}, 3);
  EXPECT_EQ(t.miss_count_, 1);
  EXPECT_EQ(t.frame_, 3);
  EXPECT_EQ(t.last_match_frame_, 2);
}

TEST(Tvk2SingleIouTracker, ExhaustedAfterTooManyMisses) {
  Tvk2SingleIouTracker t(0.5f, 5);
  const cv::Rect2d box(10, 10, 40, 40);
  t.Reset(box);
  for (int f = 1; f <= 6; ++f) t.Update({}, f);
  EXPECT_EQ(t.miss_count_, 6);
  for (int f = 7; f <= 9; ++f) {
    t.Update({SiouDet(10, 10, 40, 40)}, f);
    EXPECT_EQ(t.miss_count_, 6);
    EXPECT_EQ(t.frame_, f);
    EXPECT_EQ(t.history_.size(), 1u);
  }
  t.Reset(box);  // back to work
  t.Update({SiouDet(10, 10, 40, 40)}, 1);
  EXPECT_EQ(t.history_.size(), 2u);
}

TEST(Tvk2SingleIouTracker, StoppedTrackersOnlyRecordTheFrame) {
  struct Case {
    const char* name;
    bool reset;
    cv::Rect2d box;
    bool owner_stops;
  };
  for (const Case& c : {Case{"width 0", true, {10, 10, 0, 40}, false}, Case{"height 0", true, {10, 10, 40, 0}, false},
                        Case{"height -1", true, {10, 10, 40, -1}, false}, Case{"owner", true, {10, 10, 40, 40}, true},
                        Case{"never reset", false, {}, false}}) {
    Tvk2SingleIouTracker t(0.5f, 5);
    if (c.reset) t.Reset(c.box);
    if (c.owner_stops) t.stopped_ = 1;
    // The owner reads the flag: an empty box stops the tracker.
    if (c.reset) EXPECT_EQ(t.stopped_, 1) << c.name;
    const size_t history = t.history_.size();
    t.Update({SiouDet(10, 10, 40, 40)}, 4);
    EXPECT_EQ(t.frame_, 4) << c.name;
    EXPECT_EQ(t.miss_count_, 0) << c.name;
    EXPECT_EQ(t.history_.size(), history) << c.name;
    EXPECT_TRUE(t.crowd_history_.empty()) << c.name;
  }
}

// Any box of positive sides is followed, however thin.
TEST(Tvk2SingleIouTracker, BoxesUnderAPixelAcrossAreFollowed) {
  for (const cv::Rect2d box : {cv::Rect2d(10, 10, 40, 0.5), cv::Rect2d(10, 10, 0.25, 40)}) {
    Tvk2SingleIouTracker t(0.5f, 5);
    t.Reset(box);
    EXPECT_EQ(t.stopped_, 0) << box;
    EXPECT_EQ(t.init_box_, box);
    t.Update({SiouDet(box.x, box.y, box.width, box.height)}, 1);
    EXPECT_EQ(t.history_.size(), 2u) << box;
    EXPECT_EQ(t.last_match_frame_, 1) << box;
  }
}

TEST(Tvk2SingleIouTracker, CrowdingAndBoundedHistories) {
  Tvk2SingleIouTracker t(0.5f, 5);
  t.Reset({100, 100, 50, 100});
  t.Update({SiouDet(100, 100, 50, 100)}, 1);  // alone: crowd sum exactly 1
  ASSERT_EQ(t.crowd_history_.size(), 1u);
  EXPECT_FALSE(t.crowd_history_[0]);
  EXPECT_TRUE(t.alone_);

  // A neighbour overlapping by 0.12: still not crowded (1.12 <= 1.16).
  const cv::Rect2d b(100, 100, 50, 100);
  double dx = 0;
  while (SiouOpenCV(b, {b.x + 50 - dx, b.y, 50, 100}) < 0.12) dx += 0.01;
  t.Update({SiouDet(100, 100, 50, 100), SiouDet(150 - dx, 100, 50, 100)}, 2);
  EXPECT_FALSE(t.crowd_history_.back());
  EXPECT_TRUE(t.alone_);
  // Two such neighbours: crowded, and alone_ stays cleared.
  t.Update({SiouDet(100, 100, 50, 100), SiouDet(150 - dx, 100, 50, 100), SiouDet(50 + dx, 100, 50, 100)}, 3);
  EXPECT_TRUE(t.crowd_history_.back());
  EXPECT_FALSE(t.alone_);
  for (int f = 4; f <= 20; ++f) t.Update({SiouDet(100 + f, 100, 50, 100)}, f);
  EXPECT_FALSE(t.alone_);
  EXPECT_EQ(t.history_.size(), 10u);
  EXPECT_EQ(t.crowd_history_.size(), 10u);
  EXPECT_EQ(t.history_.front().box.x, 111.0);  // the matches of frames 11 to 20
  EXPECT_EQ(t.history_.back().box.x, 120.0);

  // A Reset forgets the run: the seed alone, no crowding, frame counts at 0.
  t.Update({}, 21);
  t.Reset({300, 100, 50, 100});
  EXPECT_TRUE(t.alone_);
  EXPECT_EQ(t.miss_count_, 0);
  EXPECT_EQ(t.frame_, 0);
  EXPECT_EQ(t.last_match_frame_, 0);
  ASSERT_EQ(t.history_.size(), 1u);
  EXPECT_EQ(t.history_[0].box, cv::Rect2d(300, 100, 50, 100));
  EXPECT_TRUE(t.crowd_history_.empty());
}

// The two bounds are strict the other way round: an overlap of exactly the
// IOU threshold is a match, and a crowd sum of exactly the crowd bound (here
// 1 + (1.16f - 1), all sums exact in double) is not crowded.
TEST(Tvk2SingleIouTracker, ExactBoundsMatchAndAreNotCrowded) {
  Tvk2SingleIouTracker t(0.5f, 5);
  t.Reset({0, 0, 10, 10});
  t.Update({SiouDet(0, 0, 10, 5)}, 1);  // IOU 50 / 100
  EXPECT_EQ(t.miss_count_, 0);
  EXPECT_EQ(t.last_match_frame_, 1);

  const double extra = static_cast<double>(1.16f) - 1.0;
  t.Reset({0, 0, 1, 1});
  t.Update({SiouDet(0, 0, 1, extra), SiouDet(0, 0, 1, 1)}, 1);
  ASSERT_EQ(t.last_match_frame_, 1);
  EXPECT_EQ(t.history_.back().box, cv::Rect2d(0, 0, 1, 1));
  ASSERT_EQ(t.crowd_history_.size(), 1u);
  EXPECT_FALSE(t.crowd_history_[0]);
  EXPECT_TRUE(t.alone_);
  // A hair more and the match is crowded.
  t.Update({SiouDet(0, 0, 1, extra + 1e-9), SiouDet(0, 0, 1, 1)}, 2);
  EXPECT_TRUE(t.crowd_history_.back());
  EXPECT_FALSE(t.alone_);
}

// One person walks right past another walking left a little lower in the
// picture (their boxes overlap by up to 0.4 for several frames), is then
// hidden for three frames and walks on; the detector adds pixel noise and a
// false alarm now and then. Overlap alone cannot part two boxes that cover
// each other fully: that is what the crowding flag tells the owner.
TEST(Tvk2SingleIouTracker, FollowsItsTargetThroughACrossingAndAShortOcclusion) {
  const int32_t level = vxa::GetLogLevel();
  vxa::SetLogLevel(vxa::kVxaLogWarning);
  std::mt19937 rng(17);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<trktest::GtBox> truth;
  std::vector<trktest::GtBox> hyp;
  Tvk2SingleIouTracker t(0.5f, 5);
  const int frames = 120;
  const int hidden_from = 95;
  cv::Rect2d first;
  for (int f = 0; f < frames; ++f) {
    const cv::Rect2d target(100 + 3.0 * f, 200 + 0.2 * f, 60, 150);
    const cv::Rect2d other(700 - 5.0 * f, 260, 64, 150);
    truth.push_back({f, 0, target});
    std::vector<vxa::ObjectDetection> dets;
    const bool hidden = f >= hidden_from && f < hidden_from + 3;
    if (!hidden) dets.push_back(SiouDet(target.x + noise(rng), target.y + noise(rng), target.width + noise(rng), target.height + noise(rng)));
    dets.push_back(SiouDet(other.x + noise(rng), other.y + noise(rng), other.width, other.height));
    if (u(rng) < 0.3) dets.push_back(SiouDet(1000 * u(rng), 500 * u(rng), 40, 80));
    std::shuffle(dets.begin(), dets.end(), rng);
    if (f == 0) {
      first = target;
      t.Reset(first);
      continue;
    }
    t.Update(dets, f);
    if (t.last_match_frame_ == f) hyp.push_back({f, 0, t.history_.back().box});
  }
  vxa::SetLogLevel(static_cast<vxa::VxaLogLevel>(level));
  // The crossing happens around frame 75: it must have been seen as crowded.
  EXPECT_FALSE(t.alone_);
  EXPECT_EQ(t.last_match_frame_, frames - 1);
  const trktest::MotScore s = trktest::Score(truth, hyp);
  std::printf("single IOU: MOTA %.3f IDF1 %.3f FN %.0f FP %.0f\n", s.mota, s.idf1, s.misses, s.false_positives);
  EXPECT_EQ(s.false_positives, 0);  // never on the other person or a false alarm
  EXPECT_EQ(s.misses, 4);           // the first frame (the seed) and the three hidden ones
}

}  // namespace
