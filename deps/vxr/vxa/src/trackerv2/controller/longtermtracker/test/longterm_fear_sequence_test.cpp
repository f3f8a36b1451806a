// The FEAR long-term tracker on the made sequence whose target is hidden
// for a stretch behind a brick wall that moves with it, with the engineered
// FEAR networks (fixed weights, not trained), beside OpenCV's CSRT tracker,
// which has no recovery: the tracker must report the target as not tracked
// while it is hidden, and take it back soon after it shows again. It has
// no detector and its confidence is the algorithm's windowed score, so it
// takes back only a target that shows again near the box it was lost at:
// the wall stays up for 5 frames (some 45 pixels of travel).

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "covered_sequences.h"
#include "generated_models_env.h"
#include "scratch_dir.h"
#include "trackerv2/controller/longtermtracker/longterm_fear_tracker.h"
#include "trackerv2/library/feartrack/fear_tracker.h"

namespace {

std::string& LfsFearDir() {
  static std::string dir;
  return dir;
}

const auto* const kLfsFearEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    LfsFearDir(), "vxa_ltfearseq_",
    std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/trackerv2/library/feartrack/test/fear_models.py", "models"));

bool LfsHit(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const double inter = (a & b).area();
  const double uni = a.area() + b.area() - inter;
  return uni > 0 && inter / uni >= 0.5;
}

TEST(LongTermFearSequence, ReportsTheHiddenTargetAndTakesItBack) {
  vxa_test::EngineModel(LfsFearDir() + "/template", false, ".crv");
  vxa_test::EngineModel(LfsFearDir() + "/search", false, ".crv");
  vxa_test::ScratchDir scratch("lt-fear-sequence");
  const std::string config = scratch.file("fear.json");
  std::ofstream(config, std::ios::binary)
      << R"({"LongTermFEARTracker": {"model_path": {"template_model": "template.crv", "track_model": "search.crv",
         "model_engine": 1}, "param": {"max_lost_recover_ms": 100000}}})";
  {
    const char* what = "brick wall";
    const coverseq::CoveredSequence s =
        coverseq::MakeCoveredSequence(coverseq::Cover::kBrickWall, coverseq::AstronautCrop(), 45, 18, 5);
    ASSERT_FALSE(s.frames.empty()) << "the photographs of the sequence are missing";
    vxa::LongTermFEARTracker tracker(std::make_shared<vxt::FearTracker>());
    ASSERT_EQ(tracker.SetParameter(config, LfsFearDir() + "/"), 0);
    ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "unknown"), 0);
    cv::Ptr<cv::Tracker> csrt = cv::TrackerCSRT::create();
    csrt->init(s.frames[0], cv::Rect(s.truth[0]));
    int visible = 0, ours = 0, theirs = 0, hidden = 0, reported_hidden = 0, back_after = -1, csrt_back_after = -1;
    for (size_t f = 1; f < s.frames.size(); ++f) {
      const int rc = tracker.Update(s.frames[f], static_cast<long long>(f) * 33, tracker.GetTargetPosition());
      ASSERT_NE(rc, 1) << "frame " << f;
      cv::Rect r;
      const bool csrt_ok = csrt->update(s.frames[f], r);
      if (!s.visible[f]) {
        ++hidden;
        reported_hidden += rc != 0;
        continue;
      }
      const bool hit = rc == 0 && LfsHit(tracker.GetTargetPosition(), s.truth[f]);
      const bool csrt_hit = csrt_ok && LfsHit(cv::Rect_<double>(r), s.truth[f]);
      ++visible;
      ours += hit;
      theirs += csrt_hit;
      const int since = static_cast<int>(f) - s.first_uncovered;
      if (since >= 0 && hit && back_after < 0) back_after = since;
      if (since >= 0 && csrt_hit && csrt_back_after < 0) csrt_back_after = since;
    }
    const double tracked = static_cast<double>(ours) / visible;
    const double csrt_tracked = static_cast<double>(theirs) / visible;
    std::printf("%s, %zu frames, FEAR: tracked %.3f CSRT %.3f; not tracked on %d of %d hidden frames; found after "
                "%d frames (CSRT %d)\n",
                what, s.frames.size(), tracked, csrt_tracked, reported_hidden, hidden, back_after, csrt_back_after);
    RecordProperty("fear_wall_tracked", std::to_string(tracked));
    // Three weak frames make the target lost.
    EXPECT_GE(reported_hidden, hidden - 3);
    EXPECT_GE(back_after, 0) << "never found again";
    EXPECT_LE(back_after, 5);
    EXPECT_GT(tracked, 0.85);
    EXPECT_GE(tracked, csrt_tracked);
  }
}

}  // namespace
