// The UAV person tracker's multi-object check on check-frame records laid
// out by hand: which frames the replay reads back over, which replayed
// tracks count as following the trail and the tracked box, and which
// detection of the current frame it accepts.
//
// The scenes are built so that every track's fate is plain from the
// boxes alone: the target stands at X up to frame `jump` and at Y after
// it (disjoint boxes), its person detection appears only after the jump,
// and a car stands at X from `jump` on. The car's track follows the trail
// only when frame `jump` itself is replayed (there it covers the tracked
// box); a car never pairs with a person, so that track never reaches the
// tracked box.

#include <gtest/gtest.h>

#include <opencv2/core/utils/logger.hpp>
#include <set>
#include <string>
#include <vector>

#include "detector/object_class.h"
#include "trackerv2/controller/longtermtracker/uav_person_tracker.h"

namespace {

using vxa::TrackDetectionFeat;

const cv::Rect_<double> kAtX(100, 100, 40, 100);
const cv::Rect_<double> kAtY(300, 100, 40, 100);
const cv::Rect_<double> kFarZ(500, 100, 40, 100);
// Overlaps Y by a third (IOU 20/60) and Z not at all.
const cv::Rect_<double> kNearY(320, 100, 40, 100);

TrackDetectionFeat ReplayProposal(const cv::Rect_<double>& box, int class_id, float score) {
  TrackDetectionFeat p;
  p.detection.box = box;
  p.detection.class_id = class_id;
  p.detection.label = class_id == vxa::kPersonClass ? "person" : "car";
  p.detection.score = score;
  return p;
}

TrackDetectionFeat Tracked(const cv::Rect_<double>& box) { return ReplayProposal(box, vxa::kPersonClass, -1); }
TrackDetectionFeat Person(const cv::Rect_<double>& box) { return ReplayProposal(box, vxa::kPersonClass, 0.9f); }
TrackDetectionFeat Car(const cv::Rect_<double>& box) { return ReplayProposal(box, vxa::kCarClass, 0.9f); }

// The tracker with its check-frame records written directly.
class ReplayRig : public vxa::UavPersonTracker {
 public:
  ReplayRig(int frame_count, int interval) : vxa::UavPersonTracker(nullptr) {
    frame_count_ = frame_count;
    detect_interval_ = interval;
  }
  void Put(int frame, std::vector<TrackDetectionFeat> proposals, int unsampled = 0) {
    frame_history_[frame] = FrameRecord{std::move(proposals), unsampled};
  }
  void Drop(int frame) { frame_history_.erase(frame); }
  std::vector<TrackDetectionFeat>& At(int frame) { return frame_history_.at(frame).proposals; }
};

// Check frames frame_count, frame_count - interval, ... down to 0 or below.
void LayScene(ReplayRig& rig, int frame_count, int interval, int jump) {
  for (int f = frame_count; f >= 0; f -= interval) {
    std::vector<TrackDetectionFeat> p{Tracked(f <= jump ? kAtX : kAtY)};
    if (f > jump) p.push_back(Person(kAtY));
    if (f >= jump) p.push_back(Car(kAtX));
    rig.Put(f, p);
  }
}

const cv::Mat kReplayFrame(360, 640, CV_8UC3, cv::Scalar(40, 40, 40));

TEST(UavPersonReplay, TheReplayReachesBackToTheTenthSampledCheckFrame) {
  const struct Case {
    const char* what;
    int frame_count, interval, jump;
    std::set<int> unsampled, missing;
    bool accepted;
  } cases[] = {
      // Every check frame sampled: 100, 95, ..., 55 are the ten.
      {"the tenth sampled frame is replayed", 100, 5, 55, {}, {}, false},
      {"the eleventh is not", 100, 5, 50, {}, {}, true},
      // Fewer than ten check frames: back to frame 0.
      {"fewer than ten: frame 0 is replayed", 25, 5, 0, {}, {}, false},
      // Frames without samples do not count, nor do frames without a record.
      {"two unsampled frames: 45 is the tenth", 100, 5, 45, {90, 95}, {}, false},
      {"two unsampled frames: 40 is not", 100, 5, 40, {90, 95}, {}, true},
      {"two missing frames: 45 is the tenth", 100, 5, 45, {}, {90, 95}, false},
      {"two missing frames: 40 is not", 100, 5, 40, {}, {90, 95}, true},
      // The steps go back from the current frame, not from frame 0.
      {"interval 3 from frame 31: 4 is the tenth", 31, 3, 4, {}, {}, false},
      {"interval 3 from frame 31: 1 is not", 31, 3, 1, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplayRig rig(c.frame_count, c.interval);
    LayScene(rig, c.frame_count, c.interval, c.jump);
    for (int f : c.unsampled) rig.Put(f, rig.At(f), 1);
    for (int f : c.missing) rig.Drop(f);
    int index = -1;
    EXPECT_EQ(rig.GoodMotStatus(kReplayFrame, index), c.accepted);
    // Accepted: the person's detection, proposal 1. Refused for a second
    // track on the trail: the index is left alone.
    EXPECT_EQ(index, c.accepted ? 1 : -1);
  }
}

// The detection accepted is the one that overlaps the chosen track's last
// box best, at least 0.45; the tracked box itself is never chosen.
TEST(UavPersonReplay, TheDetectionOnTheChosenTrackIsAccepted) {
  // Same height, shifted by s of the width 40: IOU (40 - s) / (40 + s).
  const auto shifted = [](double s) { return cv::Rect_<double>(kAtY.x + s, kAtY.y, kAtY.width, kAtY.height); };
  const double exact = 40.0 * 11 / 29;  // IOU exactly 0.45
  const struct Case {
    const char* what;
    std::vector<TrackDetectionFeat> current;
    bool accepted;
    int index;
  } cases[] = {
      {"IOU exactly 0.45", {Tracked(kAtY), Person(shifted(exact)), Car(kAtX)}, true, 1},
      {"IOU just below 0.45", {Tracked(kAtY), Person(shifted(exact + 0.5)), Car(kAtX)}, false, 1},
      // The best overlap wins; of two equal ones the first stays.
      {"the best of three",
       {Tracked(kAtY), Person(shifted(exact)), Car(kAtX), Person(kAtY), Person(kAtY)},
       true,
       3},
      {"only the tracked box overlaps", {Tracked(kAtY), Car(kAtX)}, false, -1},
      // Every proposal of a positive score counts, the first one too.
      {"a current frame led by a detection", {Person(kAtY), Car(kAtX)}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplayRig rig(100, 5);
    LayScene(rig, 100, 5, 50);
    rig.Put(100, c.current);
    int index = -1;
    EXPECT_EQ(rig.GoodMotStatus(kReplayFrame, index), c.accepted);
    EXPECT_EQ(index, c.index);
  }
}

// A second person's track that ends beside the tracked box, without ever
// following the trail, makes the choice ambiguous: refused, and the index
// is left alone. Far from it, the same track changes nothing.
TEST(UavPersonReplay, TwoTracksOnTheTrackedBoxAreRefused) {
  for (const bool second_on_box : {false, true}) {
    SCOPED_TRACE(second_on_box ? "second track ends beside the tracked box" : "second track stays far");
    ReplayRig rig(100, 5);
    LayScene(rig, 100, 5, 50);
    // The second person stands at Z from frame 60 to 90.
    for (int f = 60; f <= 90; f += 5) rig.At(f).push_back(Person(kFarZ));
    // Frame 95 holds no tracked box, so it adds nothing to the trail: the
    // second person steps beside Y there (or stays at Z).
    rig.Put(95, {Person(kAtY), Person(second_on_box ? kNearY : kFarZ), Car(kAtX)});
    // The current frame: the tracked box and cars, one on Y and one on the
    // second person's box beside Y. No person detection is left for the
    // second track, which ends lost where it was.
    rig.Put(100, {Tracked(kAtY), Car(kAtX), Car(kAtY), Car(kNearY)});
    int index = -1;
    EXPECT_EQ(rig.GoodMotStatus(kReplayFrame, index), !second_on_box);
    EXPECT_EQ(index, second_on_box ? -1 : 2);
  }
}

// A tracked box of score 0 marks the trail like one of score -1.
TEST(UavPersonReplay, AProposalOfScoreZeroMarksTheTrail) {
  ReplayRig rig(100, 5);
  LayScene(rig, 100, 5, 50);
  for (int f = 0; f <= 100; f += 5) rig.At(f)[0].detection.score = 0;
  int index = -1;
  EXPECT_TRUE(rig.GoodMotStatus(kReplayFrame, index));
  EXPECT_EQ(index, 1);
}

TEST(UavPersonReplay, NothingToReplayIsRefused) {
  struct Case {
    const char* what;
    int interval;
    void (*lay)(ReplayRig&);
  };
  const Case cases[] = {
      {"only tracked boxes: no track at all", 5,
       [](ReplayRig& rig) {
         for (int f = 0; f <= 100; f += 5) rig.Put(f, {Tracked(kAtY)});
       }},
      {"a current frame without proposals", 5,
       [](ReplayRig& rig) {
         LayScene(rig, 100, 5, 50);
         rig.Put(100, {});
       }},
      // Steps of no frames would never reach back to a start.
      {"a check interval of 0", 0, [](ReplayRig& rig) { LayScene(rig, 100, 5, 50); }},
      {"no record of the current frame", 5, [](ReplayRig& rig) { LayScene(rig, 95, 5, 50); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplayRig rig(100, c.interval);
    c.lay(rig);
    int index = -1;
    EXPECT_FALSE(rig.GoodMotStatus(kReplayFrame, index));
    EXPECT_EQ(index, -1);
  }
}

// The replayed tracker's chatter is silenced for the whole process.
TEST(UavPersonReplay, TheCheckLeavesOpenCvLoggingAtFatalOnly) {
  namespace logging = cv::utils::logging;
  const logging::LogLevel before = logging::getLogLevel();
  logging::setLogLevel(logging::LOG_LEVEL_INFO);
  ReplayRig rig(100, 5);
  LayScene(rig, 100, 5, 50);
  int index = -1;
  EXPECT_TRUE(rig.GoodMotStatus(kReplayFrame, index));
  EXPECT_EQ(logging::getLogLevel(), logging::LOG_LEVEL_FATAL);
  logging::setLogLevel(before);
}

}  // namespace
