// The plain target tracker driven around a small template-matching
// algorithm that searches only near the box it is given, on frames made of
// a photograph's crop moved over another photograph along a known path.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "trackerv2/algorithm_param.h"
#include "trackerv2/infinite_tracker.h"

namespace {

using Box = cv::Rect_<double>;

// A missing file gives an empty image rather than an exception, so callers have to check the
// result.
cv::Mat SkimagePhoto(const char* name) {
  return cv::imread(std::string("/usr/lib/python3/dist-packages/skimage/data/") + name, cv::IMREAD_COLOR);
}

// Finds its template by normalised cross-correlation within `kReach`
// pixels of the box it is given; fails when the best match is weak.
class NearbyMatcher : public vxa::TrackerAlgorithm {
 public:
  static constexpr int kReach = 12;

  int Init(const cv::Mat& image, const Box& box) override {
    const cv::Rect r(cvRound(box.x), cvRound(box.y), cvRound(box.width), cvRound(box.height));
    // The intersection with the image equals the box only when the box lies wholly inside. The
    // check comes before templ_ is written, so a refused box leaves an earlier template in place.
    if (r.width <= 0 || r.height <= 0 || (r & cv::Rect(0, 0, image.cols, image.rows)) != r) return 7;
    // Cloned because a crop is only a view of the caller's frame.
    templ_ = image(r).clone();
    return 0;
  }

  int Update(const cv::Mat& image, const Box& box, Box& result, float& score) override {
    ++updates;
    // Recorded before any early return, so tests can see where a failed search started too.
    searched_from = box;
    if (templ_.empty()) return 3;
    // Only the box's position counts here; the size comes from the template. A 48 x 56 template
    // gives a 72 x 80 window, clipped to the image.
    const cv::Rect window = cv::Rect(cvRound(box.x) - kReach, cvRound(box.y) - kReach, templ_.cols + 2 * kReach,
                                     templ_.rows + 2 * kReach) &
                            cv::Rect(0, 0, image.cols, image.rows);
    // Clipping may leave less than one whole template position; a window of exactly the template's
    // size still gives a single response.
    if (window.width < templ_.cols || window.height < templ_.rows) return 4;
    cv::Mat response;
    cv::matchTemplate(image(window), templ_, response, cv::TM_CCOEFF_NORMED);
    double best = 0.0;
    cv::Point at;
    cv::minMaxLoc(response, nullptr, &best, nullptr, &at);
    // Written before the verdict, as an algorithm may.
    result = Box(window.x + at.x, window.y + at.y, templ_.cols, templ_.rows);
    score = static_cast<float>(best);
    return best > 0.9 ? 0 : 5;
  }

  int updates = 0;
  Box searched_from;

 private:
  cv::Mat templ_;
};

class InfiniteTrackerTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so tests can rely on both photographs
  // being loaded.
  void SetUp() override {
    background_ = SkimagePhoto("coffee.png");
    const cv::Mat astronaut = SkimagePhoto("astronaut.png");
    ASSERT_FALSE(background_.empty());
    ASSERT_FALSE(astronaut.empty());
    // Fixes the frame size at 320 x 240, which the paths and the out-of-frame boxes in the tests
    // depend on.
    cv::resize(background_, background_, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
    target_ = astronaut(cv::Rect(180, 60, 48, 56)).clone();  // the face
    matcher_ = std::make_shared<NearbyMatcher>();
  }

  cv::Mat Frame(const cv::Point& at) const {
    cv::Mat frame = background_.clone();
    // The destination view has the target's size and type, so copyTo writes into the frame's own
    // pixels instead of allocating a new image. The target must fit inside the frame at this
    // position.
    target_.copyTo(frame(cv::Rect(at, target_.size())));
    return frame;
  }
  Box BoxAt(const cv::Point& at) const { return Box(at.x, at.y, target_.cols, target_.rows); }

  cv::Mat background_;
  cv::Mat target_;
  std::shared_ptr<NearbyMatcher> matcher_;
};

TEST_F(InfiniteTrackerTest, FollowsATargetAlongItsPath) {
  vxa::InfiniteTracker tracker(matcher_);
  EXPECT_EQ(tracker.SetParameter("/nonexistent/config.json", "/nonexistent/"), 0);
  std::vector<cv::Point> path;
  // Each step moves 6 pixels right and 0 to 6 down, within the matcher's reach of 12. The last
  // position is (260, 154), where the 48 x 56 target still ends inside the frame, at (308, 210).
  for (int i = 0; i <= 40; ++i) path.emplace_back(20 + 6 * i, 30 + (i * i) % 7 + i * 3);
  ASSERT_EQ(tracker.Init(Frame(path[0]), 0, BoxAt(path[0]), "face"), 0);
  EXPECT_EQ(tracker.GetTargetPosition(), BoxAt(path[0]));
  for (size_t i = 1; i < path.size(); ++i) {
    SCOPED_TRACE(i);
    // The empty box is no hint, so the tracker has to supply its own last position.
    ASSERT_EQ(tracker.Update(Frame(path[i]), static_cast<long long>(i) * 33, Box()), 0);
    // Each search starts from where the target was last found.
    EXPECT_EQ(matcher_->searched_from, BoxAt(path[i - 1]));
    EXPECT_EQ(tracker.GetTargetPosition(), BoxAt(path[i]));
  }
}

TEST_F(InfiniteTrackerTest, OnlyAHintOfPositiveWidthMovesTheSearch) {
  const cv::Point start(40, 40);
  // From (40, 40) the search window spans x 28 to 100 and y 28 to 108, clear of the target's new
  // place at (200, 150).
  const cv::Point jumped(200, 150);  // far beyond the matcher's reach
  struct Case {
    const char* what;
    Box hint;
    bool found;
  };
  // The usable hints are 5 and 4 pixels off the target, inside the reach. The last one shows that
  // a width of 0.5 already counts as positive and is not rounded to zero first.
  const Case cases[] = {
      {"no hint", Box(), false},
      {"zero width", Box(jumped.x, jumped.y, 0, 56), false},
      {"negative width", Box(jumped.x, jumped.y, -48, 56), false},
      {"hint near the target", Box(jumped.x + 5, jumped.y - 4, 48, 56), true},
      {"hint narrower than a pixel", Box(jumped.x + 5, jumped.y - 4, 0.5, 56), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh matcher for each case keeps the template and the recorded search box of one case out
    // of the next.
    auto matcher = std::make_shared<NearbyMatcher>();
    vxa::InfiniteTracker tracker(matcher);
    ASSERT_EQ(tracker.Init(Frame(start), 0, BoxAt(start), "face"), 0);
    const int rc = tracker.Update(Frame(jumped), 33, c.hint);
    if (c.found) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(matcher->searched_from, c.hint);
      EXPECT_EQ(tracker.GetTargetPosition(), BoxAt(jumped));
    } else {
      EXPECT_EQ(rc, vxa::InfiniteTracker::kAlgorithmFailed);
      EXPECT_EQ(matcher->searched_from, BoxAt(start));
      // The weak match the algorithm wrote before failing is not taken.
      EXPECT_EQ(tracker.GetTargetPosition(), BoxAt(start));
    }
  }
}

TEST_F(InfiniteTrackerTest, AFailedStartKeepsThePreviousBox) {
  vxa::InfiniteTracker tracker(matcher_);
  // Ends at (348, 256), beyond the 320 x 240 frame, so the matcher's Init returns 7, which the
  // tracker reports as its own failure code.
  const Box outside(300, 200, 48, 56);
  EXPECT_EQ(tracker.Init(Frame({10, 10}), 0, outside, "face"), vxa::InfiniteTracker::kAlgorithmFailed);
  EXPECT_EQ(tracker.GetTargetPosition(), Box());
  // Nothing to search for yet.
  EXPECT_EQ(tracker.Update(Frame({10, 10}), 1, Box()), vxa::InfiniteTracker::kAlgorithmFailed);
  EXPECT_EQ(tracker.GetTargetPosition(), Box());

  // A good start first, so that the second failure has a box to preserve; after the first failure
  // the position was still empty.
  ASSERT_EQ(tracker.Init(Frame({10, 10}), 2, BoxAt({10, 10}), "face"), 0);
  EXPECT_EQ(tracker.Init(Frame({10, 10}), 3, outside, "face"), vxa::InfiniteTracker::kAlgorithmFailed);
  EXPECT_EQ(tracker.GetTargetPosition(), BoxAt({10, 10}));
}

TEST_F(InfiniteTrackerTest, InterfaceDefaults) {
  vxa::InfiniteTracker tracker(matcher_);
  EXPECT_EQ(tracker.Reserved(), 1);
  // NearbyMatcher overrides only Init and Update, so these two calls reach the base class's own
  // bodies.
  vxa::TrackerAlgorithm& algorithm = *matcher_;
  EXPECT_EQ(algorithm.ReInit(Frame({0, 0}), Box(0, 0, 10, 10)), 0);
  EXPECT_EQ(algorithm.ReadParam(vxt::AlgorithmParam()), 0);
  // No algorithm: refused, not a crash.
  vxa::InfiniteTracker empty(nullptr);
  EXPECT_EQ(empty.Init(Frame({0, 0}), 0, BoxAt({0, 0}), "face"), vxa::InfiniteTracker::kAlgorithmFailed);
  EXPECT_EQ(empty.Update(Frame({0, 0}), 1, BoxAt({0, 0})), vxa::InfiniteTracker::kAlgorithmFailed);
  EXPECT_EQ(empty.GetTargetPosition(), Box());
}

// The display is installed as the address of a plain function, so what it receives is gathered in
// a global.
std::vector<std::pair<std::string, cv::Size>> g_plane_debug_pictures;
void RecordPlaneDebugPicture(const std::string& window, const cv::Mat& picture) {
  g_plane_debug_pictures.emplace_back(window, picture.size());
}

// Debug pictures reach the installed display only; without one nothing is
// shown and the caller learns it.
TEST_F(InfiniteTrackerTest, DebugPicturesGoToTheInstalledDisplay) {
  // The list outlives a single test, so a repeated run would otherwise count earlier pictures.
  g_plane_debug_pictures.clear();
  vxa::PlaneTracker::SetDebugDisplay(nullptr);
  EXPECT_FALSE(vxa::PlaneTracker::ShowDebugPicture("before", Frame({0, 0})));
  vxa::PlaneTracker::SetDebugDisplay(&RecordPlaneDebugPicture);
  EXPECT_TRUE(vxa::PlaneTracker::ShowDebugPicture("search", Frame({0, 0})));
  // The display is process-wide; removing it also keeps it from staying installed for later tests.
  vxa::PlaneTracker::SetDebugDisplay(nullptr);
  EXPECT_FALSE(vxa::PlaneTracker::ShowDebugPicture("after", Frame({0, 0})));
  // One entry proves that the pictures named before and after, sent without a display, were not
  // kept and delivered later.
  ASSERT_EQ(g_plane_debug_pictures.size(), 1u);
  EXPECT_EQ(g_plane_debug_pictures[0].first, "search");
  EXPECT_EQ(g_plane_debug_pictures[0].second, cv::Size(320, 240));
}

TEST_F(InfiniteTrackerTest, TheTrackerSharesItsAlgorithm) {
  // A weak pointer observes the matcher without keeping it alive.
  std::weak_ptr<NearbyMatcher> watch = matcher_;
  {
    auto tracker = std::make_unique<vxa::InfiniteTracker>(matcher_);
    // Drops the fixture's own reference, leaving the tracker's as the one that keeps the matcher
    // alive until the scope ends.
    matcher_.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
