/*
 * Checks a tracker that never runs its algorithm but reports a synthetic box, placed from the
 * frame size and moved sideways by a sine. One test feeds Init good and bad labels, frames and
 * boxes, and expects a refused start to leave the position empty and Update failing. The other
 * starts on a 1920 x 1080 frame and follows the box through three periods, then starts again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "trackerv2/controller/longtermtracker/longterm_test_tracker.h"
#include "trackerv2/tracker_algorithm.h"

namespace {

// Fails the test if the tracker ever runs its algorithm.
class LttUntouchedAlgorithm : public vxa::TrackerAlgorithm {
 public:
  int Init(const cv::Mat&, const cv::Rect_<double>&) override {
    ADD_FAILURE() << "the algorithm was started";
    // ADD_FAILURE does not leave the function, so a code must still be returned.
    return 1;
  }
  int Update(const cv::Mat&, const cv::Rect_<double>&, cv::Rect_<double>&, float&) override {
    ADD_FAILURE() << "the algorithm was run";
    return 1;
  }
};

struct LttRig {
  vxa::LongTermTestTracker tracker{std::make_shared<LttUntouchedAlgorithm>()};
  cv::Mat hd = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar::all(0));
};

TEST(LongTermTestTracker, InitChecksLabelFrameAndBox) {
  struct Case {
    const char* what;
    cv::Size frame;
    cv::Rect_<double> box;
    const char* label;
    int expected;
  } cases[] = {
      {"person", {1920, 1080}, {10, 10, 50, 50}, "person", 1},
      {"empty frame", {0, 0}, {10, 10, 50, 50}, "unknown", 1},
      {"box 6 x 6", {1920, 1080}, {10, 10, 6, 6}, "unknown", 0},
      {"frame of one pixel", {1, 1}, {0, 0, 6, 6}, "unknown", 0},
      {"rows without columns", {0, 1080}, {10, 10, 50, 50}, "unknown", 1},
      {"box 5 x 100", {1920, 1080}, {10, 10, 5, 100}, "unknown", 1},
      {"box of no number", {1920, 1080}, {10, 10, NAN, 100}, "unknown", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LttRig rig;
    // With one dimension zero the Mat keeps its other size yet has no pixels, a different empty
    // frame from a default Mat.
    const cv::Mat frame = c.frame.width > 0 || c.frame.height > 0 ? cv::Mat(c.frame.height, c.frame.width, CV_8UC3)
                                                                  : cv::Mat();
    EXPECT_EQ(rig.tracker.Init(frame, 0, c.box, c.label), c.expected);
    if (c.expected != 0) {
      // Not started: nothing to report, and Update refuses.
      EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>());
      EXPECT_EQ(rig.tracker.Update(frame, 1, c.box), 1);
    }
  }
}

TEST(LongTermTestTracker, TheBoxSwingsAboutTheCentreOfTheFrame) {
  LttRig rig;
  EXPECT_EQ(rig.tracker.SetParameter("no such file", "nowhere"), 0);
  ASSERT_EQ(rig.tracker.Init(rig.hd, 100, {5, 5, 40, 40}, "unknown"), 0);
  // Centred: (1920 - 192) / 2 = 864 and (1080 - 192) / 2 = 444; the caller's 40 x 40 box plays no
  // part.
  EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(864, 444, 192, 192));
  for (int n = 1; n <= 720; ++n) {
    ASSERT_EQ(rig.tracker.Update(rig.hd, 100 + n, {0, 0, 1, 1}), 0);
    const cv::Rect_<double> b = rig.tracker.GetTargetPosition();
    // The swing, as numpy would give it: 864 + 192 * 3 sin(2 pi n / 240).
    EXPECT_NEAR(b.x, 864 + 576 * std::sin(2 * M_PI * n / 240.0), 1e-3) << n;
    EXPECT_EQ(b.y, 444);
    EXPECT_EQ(b.width, 192);
    if (n % 240 == 60) { EXPECT_NEAR(b.x, 1440, 1e-3); }
    // Three quarters through a period the sine is -1: 864 - 576 = 288.
    if (n % 240 == 180) { EXPECT_NEAR(b.x, 288, 1e-3); }
    if (n % 240 == 0) { EXPECT_NEAR(b.x, 864, 1e-3); }
  }
  // A new Init starts the swing over.
  ASSERT_EQ(rig.tracker.Init(rig.hd, 1000, {5, 5, 40, 40}, "unknown"), 0);
  ASSERT_EQ(rig.tracker.Update(rig.hd, 1001, {}), 0);
  EXPECT_NEAR(rig.tracker.GetTargetPosition().x, 864 + 576 * std::sin(2 * M_PI / 240.0), 1e-3);
}

}  // namespace
