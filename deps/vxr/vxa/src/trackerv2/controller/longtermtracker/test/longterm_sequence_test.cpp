// The long-term tracker base over a long made sequence, side by side with
// OpenCV's CSRT tracker, which has no recovery: the share of frames in
// which the visible target is tracked, the frames it takes to find the
// target again after each time it was out of sight, and the OTB success
// measures from numpy over the visible frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "../../failure_recovery/test/covered_sequences.h"
#include "made_sequences.h"
#include "roireid/roireid.h"
#include "trackerv2/controller/longtermtracker/longterm_tracker.h"
#include "trackerv2/library/staple/staple_tracker.h"

namespace {

// A head target is never compared by appearance: the recovery consults no
// re-identification, so this one only stands in for the network.
class LtsUnusedReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&,
                const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    ADD_FAILURE() << "re-identification consulted";
    return 1;
  }
  int GetRoiFeature(const cv::Mat&, const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    ADD_FAILURE() << "re-identification consulted";
    return 1;
  }
};

// The base on the Staple algorithm with a template-matching detector.
class LtsTracker : public vxa::LongTermTracker {
 public:
  explicit LtsTracker(const cv::Mat& target)
      : vxa::LongTermTracker(std::make_shared<vxt::StapleTrackerv2>()),
        detector_probe_(std::make_shared<coverseq::TemplateDetector>(target, "head")) {
    valid_conf_ = kThreshold;
    recovery_param_.max_occlusion_lost_recover_num = 400;
  }
  // Staple's score is the peak of its merged response, about 20 to 30 on
  // a target it follows and below 10 once the target has gone.
  static constexpr float kThreshold = 12.0f;

 protected:
  std::shared_ptr<vxa::Detector> CreateDetector() override { return detector_probe_; }
  std::shared_ptr<vxa::FailureRecovery> CreateFailureRecovery() override {
    auto fr = vxa::LongTermTracker::CreateFailureRecovery();
    fr->SetReID(std::make_shared<LtsUnusedReID>());
    return fr;
  }

 private:
  std::shared_ptr<vxa::Detector> detector_probe_;
};

struct LtsMeasures {
  double tracked = 0;
  std::vector<int> recovery;  // frames after each reappearance; -1 never
};

LtsMeasures LtsMeasure(const coverseq::LongSequence& s, const std::vector<cv::Rect_<double>>& run) {
  LtsMeasures m;
  std::vector<bool> hit(s.frames.size());
  int visible = 0, tracked = 0;
  for (size_t f = 0; f < s.frames.size(); ++f) {
    const cv::Rect_<double> inter = run[f] & s.truth[f];
    const double uni = run[f].area() + s.truth[f].area() - inter.area();
    hit[f] = s.visible[f] && uni > 0 && inter.area() / uni >= 0.5;
    visible += s.visible[f];
    tracked += hit[f];
  }
  m.tracked = static_cast<double>(tracked) / visible;
  for (int from : s.shown_from) {
    int f = from;
    while (f < static_cast<int>(hit.size()) && !hit[static_cast<size_t>(f)]) ++f;
    m.recovery.push_back(f < static_cast<int>(hit.size()) ? f - from : -1);
  }
  return m;
}

TEST(LongTermSequence, FindsTheTargetAgainAfterEveryLossWhereCsrtDoesNot) {
  const coverseq::LongSequence s = coverseq::MakeLongSequence();
  ASSERT_GE(s.frames.size(), 600u) << "the photographs of the sequence are missing";
  ASSERT_GE(s.shown_from.size(), 3u);

  LtsTracker tracker(s.target);
  std::vector<cv::Rect_<double>> ours{s.truth[0]};
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "head"), 0);
  ASSERT_EQ(tracker.Update(s.frames[0], 0, s.truth[0]), 0);
  for (size_t f = 1; f < s.frames.size(); ++f) {
    // The caller hands back the box the tracker last reported.
    const int rc = tracker.Update(s.frames[f], static_cast<long long>(f), tracker.GetTargetPosition());
    ASSERT_NE(rc, 1) << "frame " << f;
    // Only a tracked box counts; a box held while searching is a miss.
    ours.push_back(rc == 0 ? tracker.GetTargetPosition() : cv::Rect_<double>());
  }
  std::vector<cv::Rect_<double>> csrt{s.truth[0]};
  {
    cv::Ptr<cv::Tracker> t = cv::TrackerCSRT::create();
    t->init(s.frames[0], cv::Rect(s.truth[0]));
    for (size_t f = 1; f < s.frames.size(); ++f) {
      cv::Rect r;
      csrt.push_back(t->update(s.frames[f], r) ? cv::Rect_<double>(r) : cv::Rect_<double>());
    }
  }

  const LtsMeasures mo = LtsMeasure(s, ours), mc = LtsMeasure(s, csrt);
  // OTB success over the frames in which the target can be seen.
  madeseq::Sequence seen;
  std::vector<cv::Rect_<double>> ours_seen, csrt_seen;
  for (size_t f = 0; f < s.frames.size(); ++f) {
    if (!s.visible[f]) continue;
    seen.truth.push_back(s.truth[f]);
    ours_seen.push_back(ours[f]);
    csrt_seen.push_back(csrt[f]);
  }
  const std::vector<double> otb = madeseq::OtbScores(seen, {ours_seen, csrt_seen});
  ASSERT_EQ(otb.size(), 4u);
  std::printf("long sequence, %zu frames: tracked ours %.3f CSRT %.3f; OTB AUC ours %.3f CSRT %.3f\n",
              s.frames.size(), mo.tracked, mc.tracked, otb[0], otb[2]);
  for (size_t i = 0; i < s.shown_from.size(); ++i) {
    std::printf("  seen again at frame %d: found after %d frames (CSRT %d)\n", s.shown_from[i], mo.recovery[i],
                mc.recovery[i]);
    RecordProperty("recovery_" + std::to_string(i), std::to_string(mo.recovery[i]));
  }
  RecordProperty("tracked_ours", std::to_string(mo.tracked));
  RecordProperty("tracked_csrt", std::to_string(mc.tracked));

  for (size_t i = 0; i < mo.recovery.size(); ++i) {
    EXPECT_GE(mo.recovery[i], 0) << "never found again after frame " << s.shown_from[i];
    EXPECT_LE(mo.recovery[i], 15) << "slow to find the target after frame " << s.shown_from[i];
  }
  EXPECT_GT(mo.tracked, 0.85);
  EXPECT_GT(mo.tracked, mc.tracked + 0.2);
  EXPECT_GT(otb[0], otb[2]);
}

}  // namespace
