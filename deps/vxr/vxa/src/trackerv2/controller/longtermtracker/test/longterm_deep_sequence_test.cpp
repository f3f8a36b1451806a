// The long-term deep tracker on the long made sequence with the engineered
// SiamRPN networks (fixed weights, not trained), beside OpenCV's CSRT
// tracker, which has no recovery: the share of frames tracked, the frames
// it takes to find the target again after each time it was out of sight,
// and the OTB success from numpy over the visible frames.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "../../failure_recovery/test/covered_sequences.h"
#include "long_sequence_csrt.h"
#include "generated_models_env.h"
#include "made_sequences.h"
#include "roireid/roireid.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/longtermtracker/longterm_deep_tracker.h"
#include "trackerv2/library/siamrpn/siamrpn_tracker.h"
#include "stand_in_reid.h"

namespace {

// The string sits inside the function so that it is built on first call. kLdsEnv asks for it
// during static initialisation, before main, and LdsModel reads the same string later, when the
// test runs.
std::string& LdsModelDir() {
  static std::string dir;
  return dir;
}

// googletest takes ownership of the registered object, so nothing here deletes it. Registration
// happens before main, early enough for the environment's SetUp to run ahead of the test.
const auto* const kLdsEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    LdsModelDir(), "vxa_ltdeep_",
    std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/trackerv2/library/siamrpn/test/siamrpn_models.py", "models"));

std::string LdsModel(const std::string& name) {
  return vxa_test::EngineModel(LdsModelDir() + "/" + name, false, ".mnn");
}

class LdsTracker : public vxa::LongTermDeepTracker {
 public:
  // No settings file is read for this tracker, so the two values the test depends on are set by
  // hand. Both must be in place before Init.
  LdsTracker(const cv::Mat& target, float threshold)
      : vxa::LongTermDeepTracker(std::make_shared<vxt::SiamRPNTrackerv2>()),
        detector_probe_(std::make_shared<coverseq::TemplateDetector>(target, "head")) {
    valid_conf_ = threshold;
    recovery_param_.max_occlusion_lost_recover_num = 400;
  }
  // Hands the four model paths straight to the algorithm and returns its code. It has to succeed
  // before Init starts the networks.
  int Configure() {
    vxt::AlgorithmParam param;
    param.siamrpn_template = LdsModel("engineered_template");
    param.siamrpn_template_neck = LdsModel("engineered_neck");
    param.siamrpn_detect = LdsModel("engineered_search");
    param.siamrpn_head = LdsModel("engineered_head");
    return tracker_->ReadParam(param);
  }

 protected:
  std::shared_ptr<vxa::Detector> CreateDetector() override { return detector_probe_; }
  std::shared_ptr<vxa::FailureRecovery> CreateFailureRecovery() override {
    auto fr = vxa::LongTermDeepTracker::CreateFailureRecovery();
    fr->SetReID(std::make_shared<lttest::UnusedReID>());
    return fr;
  }

 private:
  std::shared_ptr<vxa::Detector> detector_probe_;
};

// The engineered head's score on a target it follows, against the
// score once the target has gone.
constexpr float kLdsThreshold = 0.5f;

// Two boxes match when they share at least half of their union. Two 40 x 60 boxes 10 pixels apart
// sideways share 1800 of 3000, or 0.6, and match; 20 pixels apart they share 1200 of 3600 and do
// not. An empty box never matches, and the check on the union avoids dividing by zero when both
// are empty.
bool LdsHit(const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
  const cv::Rect_<double> inter = a & b;
  const double uni = a.area() + b.area() - inter.area();
  return uni > 0 && inter.area() / uni >= 0.5;
}

TEST(LongTermDeepSequence, FindsTheTargetAgainAfterEveryLossWhereCsrtDoesNot) {
  const coverseq::LongSequence s = coverseq::MakeLongSequence();
  ASSERT_GE(s.frames.size(), 600u) << "the photographs of the sequence are missing";
  ASSERT_GE(s.shown_from.size(), 3u);

  LdsTracker deep(s.target, kLdsThreshold);
  ASSERT_EQ(deep.Configure(), 0);
  // The starting box stands in for frame 0, so that index f in this list is frame f in the
  // sequence.
  std::vector<cv::Rect_<double>> ours{s.truth[0]};
  ASSERT_EQ(deep.Init(s.frames[0], 0, s.truth[0], "head"), 0);
  // The first update sets the box the caller hands back from then on.
  EXPECT_EQ(deep.Update(s.frames[0], 0, s.truth[0]), 0);
  for (size_t f = 1; f < s.frames.size(); ++f) {
    const int rc = deep.Update(s.frames[f], static_cast<long long>(f), deep.GetTargetPosition());
    EXPECT_NE(rc, 1) << "frame " << f;
    // A frame without a tracked target gets an empty box, so a stale position that happens to
    // overlap the target cannot count as a hit.
    ours.push_back(rc == 0 ? deep.GetTargetPosition() : cv::Rect_<double>());
  }
  const std::vector<cv::Rect_<double>>& csrt = coverseq::LongSequenceCsrt(s);
  const auto measure = [&](const std::vector<cv::Rect_<double>>& run, std::vector<int>* recovery) {
    std::vector<bool> hit(s.frames.size());
    int visible = 0, tracked = 0;
    for (size_t f = 0; f < s.frames.size(); ++f) {
      hit[f] = s.visible[f] && LdsHit(run[f], s.truth[f]);
      visible += s.visible[f];
      tracked += hit[f];
    }
    // For each frame where the target shows again, counts the frames until the first hit: shown at
    // 200 and first hit at 204 gives 4, a hit at once gives 0, and no hit up to the end gives -1.
    // The scan does not stop when the target is hidden again.
    for (int from : s.shown_from) {
      int f = from;
      while (f < static_cast<int>(hit.size()) && !hit[static_cast<size_t>(f)]) ++f;
      recovery->push_back(f < static_cast<int>(hit.size()) ? f - from : -1);
    }
    return static_cast<double>(tracked) / visible;
  };
  std::vector<int> rec_ours, rec_csrt;
  const double tracked = measure(ours, &rec_ours);
  const double tracked_csrt = measure(csrt, &rec_csrt);
  const std::vector<double> otb = coverseq::OtbWhereSeen(s, ours, csrt);
  ASSERT_EQ(otb.size(), 4u);
  std::printf("long sequence, %zu frames, deep: tracked %.3f CSRT %.3f; OTB AUC %.3f CSRT %.3f\n", s.frames.size(),
              tracked, tracked_csrt, otb[0], otb[2]);
  for (size_t i = 0; i < s.shown_from.size(); ++i) {
    std::printf("  seen again at frame %d: found after %d frames (CSRT %d)\n", s.shown_from[i], rec_ours[i],
                rec_csrt[i]);
    RecordProperty("deep_recovery_" + std::to_string(i), std::to_string(rec_ours[i]));
    // Both limits are needed: -1 for never found would pass the upper one.
    EXPECT_GE(rec_ours[i], 0) << "never found again after frame " << s.shown_from[i];
    EXPECT_LE(rec_ours[i], 15) << "slow to find the target after frame " << s.shown_from[i];
  }
  RecordProperty("deep_tracked", std::to_string(tracked));
  RecordProperty("deep_otb_auc", std::to_string(otb[0]));
  EXPECT_GT(tracked, 0.85);
  // The margin is in share of visible frames: with CSRT at 0.70, the deep tracker must exceed
  // 0.90.
  EXPECT_GT(tracked, tracked_csrt + 0.2);
  EXPECT_GT(otb[0], otb[2]);
}

}  // namespace
