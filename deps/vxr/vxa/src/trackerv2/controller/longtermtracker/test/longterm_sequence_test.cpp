// The long-term tracker base over a long made sequence, side by side with
// OpenCV's CSRT tracker, which has no recovery: the share of frames in
// which the visible target is tracked, the frames it takes to find the
// target again after each time it was out of sight, and the OTB success
// measures from numpy over the visible frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "../../failure_recovery/test/covered_sequences.h"
#include "long_sequence_csrt.h"
#include "made_sequences.h"
#include "roireid/roireid.h"
#include "trackerv2/controller/longtermtracker/longterm_cf_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_tracker.h"
#include "trackerv2/library/staple/staple_tracker.h"
#include "stand_in_reid.h"

namespace {

// A long-term tracker on the Staple algorithm with a template-matching
// detector.
template <typename Base>
class LtsTracker : public Base {
 public:
  LtsTracker(const cv::Mat& target, float threshold)
      : Base(std::make_shared<vxt::StapleTrackerv2>()),
        detector_probe_(std::make_shared<coverseq::TemplateDetector>(target, "head")) {
    this->valid_conf_ = threshold;
    this->recovery_param_.max_occlusion_lost_recover_num = 400;
  }

 protected:
  std::shared_ptr<vxa::Detector> CreateDetector() override { return detector_probe_; }
  std::shared_ptr<vxa::FailureRecovery> CreateFailureRecovery() override {
    auto fr = Base::CreateFailureRecovery();
    fr->SetReID(std::make_shared<lttest::UnusedReID>());
    return fr;
  }

 private:
  std::shared_ptr<vxa::Detector> detector_probe_;
};

// Staple's score is the peak of its merged response, about 20 to 30 on a
// target it follows and below 10 once the target has gone: the base needs
// a threshold on that scale, the CF tracker's recovery also compares the
// score with the run's mean and keeps the usual 0.85.
constexpr float kLtsBaseThreshold = 12.0f;
constexpr float kLtsCfThreshold = 0.85f;

// Runs the tracker over the sequence: the tracked box per frame, empty
// where the tracker did not report the target tracked.
std::vector<cv::Rect_<double>> LtsRun(vxa::LongTermTracker& tracker, const coverseq::LongSequence& s) {
  std::vector<cv::Rect_<double>> out{s.truth[0]};
  EXPECT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "head"), 0);
  EXPECT_EQ(tracker.Update(s.frames[0], 0, s.truth[0]), 0);
  for (size_t f = 1; f < s.frames.size(); ++f) {
    // The caller hands back the box the tracker last reported.
    const int rc = tracker.Update(s.frames[f], static_cast<long long>(f), tracker.GetTargetPosition());
    EXPECT_NE(rc, 1) << "frame " << f;
    // Only a tracked box counts; a box held while searching is a miss.
    out.push_back(rc == 0 ? tracker.GetTargetPosition() : cv::Rect_<double>());
  }
  return out;
}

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

  LtsTracker<vxa::LongTermTracker> base(s.target, kLtsBaseThreshold);
  LtsTracker<vxa::LongTermCFTracker> cf(s.target, kLtsCfThreshold);
  const std::vector<cv::Rect_<double>> runs[] = {LtsRun(base, s), LtsRun(cf, s)};
  const char* const names[] = {"base", "CF"};
  const std::vector<cv::Rect_<double>>& csrt = coverseq::LongSequenceCsrt(s);

  const LtsMeasures mc = LtsMeasure(s, csrt);
  for (size_t k = 0; k < std::size(runs); ++k) {
    SCOPED_TRACE(names[k]);
    const std::vector<cv::Rect_<double>>& ours = runs[k];
    const LtsMeasures mo = LtsMeasure(s, ours);
    // OTB success over the frames in which the target can be seen.
    const std::vector<double> otb = coverseq::OtbWhereSeen(s, ours, csrt);
    ASSERT_EQ(otb.size(), 4u);
    std::printf("long sequence, %zu frames, %s: tracked %.3f CSRT %.3f; OTB AUC %.3f CSRT %.3f\n", s.frames.size(),
                names[k], mo.tracked, mc.tracked, otb[0], otb[2]);
    const std::string tag = names[k];
    for (size_t i = 0; i < s.shown_from.size(); ++i) {
      std::printf("  seen again at frame %d: found after %d frames (CSRT %d)\n", s.shown_from[i], mo.recovery[i],
                  mc.recovery[i]);
      RecordProperty(tag + "_recovery_" + std::to_string(i), std::to_string(mo.recovery[i]));
    }
    RecordProperty(tag + "_tracked", std::to_string(mo.tracked));
    RecordProperty(tag + "_otb_auc", std::to_string(otb[0]));
    RecordProperty("csrt_tracked", std::to_string(mc.tracked));
    RecordProperty("csrt_otb_auc", std::to_string(otb[2]));

    for (size_t i = 0; i < mo.recovery.size(); ++i) {
      EXPECT_GE(mo.recovery[i], 0) << "never found again after frame " << s.shown_from[i];
      EXPECT_LE(mo.recovery[i], 15) << "slow to find the target after frame " << s.shown_from[i];
    }
    EXPECT_GT(mo.tracked, 0.85);
    EXPECT_GT(mo.tracked, mc.tracked + 0.2);
    EXPECT_GT(otb[0], otb[2]);
  }
}

}  // namespace
