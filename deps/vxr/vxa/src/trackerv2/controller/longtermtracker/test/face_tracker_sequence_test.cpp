// The face tracker on the made sequences of two real people. The OTB success
// and precision measures come from numpy, next to OpenCV's CSRT tracker on
// the same frames.
#include "face_tracker_sequence.h"

namespace {

using namespace facesequence;

struct CrossingCase {
  const char* name;
  int hopper_lift;  // how far above the astronaut's line Hopper walks, px
};

class FaceTrackerCrossing : public FaceTrackerSequence, public testing::WithParamInterface<CrossingCase> {};

// The two heads cross: the astronaut walks right while Hopper walks left,
// drawn in front of her, above her line or on it, so that half-way Hopper's
// head hides most or all of hers for some frames. The tracker, started on
// the astronaut's face, must end on her head and spend no more than a short
// recovery on Hopper's.
TEST_P(FaceTrackerCrossing, KeepsTheRegisteredFace) {
  const int n = 90;
  const int lift = GetParam().hopper_lift;
  std::vector<Placement> astronaut, hopper;
  for (int f = 0; f < n; ++f) {
    const double t = static_cast<double>(f) / (n - 1);
    astronaut.push_back({cv::Point(static_cast<int>(90 + 460 * t), 280), true});
    hopper.push_back(
        {cv::Point(static_cast<int>(550 - 460 * t), static_cast<int>(280 - lift + lift * std::sin(CV_PI * t))), true});
  }
  const TwoHeads s = Make(astronaut, hopper);
  const cv::Rect_<double> face = FirstFace(s);
  ASSERT_GT(face.area(), 0);

  auto tracker = MakeTracker();
  ASSERT_EQ(tracker->Init(s.target.frames[0], 0, face, "face"), 0);
  ASSERT_TRUE(tracker->front_face_registered()) << "the astronaut's face is frontal";
  std::vector<cv::Rect_<double>> ours{s.target.truth[0]};
  int on_other = 0, switches = 0, last = 0;
  for (int f = 1; f < n; ++f) {
    const int status = tracker->Update(s.target.frames[f], f * 33LL, tracker->GetTargetPosition());
    EXPECT_NE(status, 1) << f;
    const cv::Rect_<double> box = status == 0 ? tracker->GetTargetPosition() : cv::Rect_<double>();
    ours.push_back(box);
    const int who = Whose(s, static_cast<size_t>(f), box);
    on_other += who == 1;
    if (who != -1 && who != last) ++switches;
    if (who != -1) last = who;
    if (std::getenv("VEYRA_TRACE_SEQUENCE"))
      std::printf("%d status %d state %d track %d who %d ours %.0f %.0f %.0f %.0f truth %.0f %.0f\n", f, status,
                  tracker->head_state(), tracker->head_track_id(), who, box.x, box.y, box.width, box.height,
                  s.target.truth[f].x, s.target.truth[f].y);
  }
  const auto csrt = RunOpenCv<cv::TrackerCSRT>(s.target);
  const std::vector<double> scores = OtbScores(s.target, {ours, csrt});
  ASSERT_EQ(scores.size(), 4u);
  const std::string name = std::string("face-crossing-") + GetParam().name;
  Report(name.c_str(), scores);
  std::printf("%s identity switches %d, frames on the other head %d\n", name.c_str(), switches, on_other);
  RecordProperty("identity_switches", switches);
  EXPECT_EQ(last, 0) << "ends on the astronaut";
  EXPECT_EQ(Whose(s, n - 1, ours.back()), 0);
  // At most a switch away and one back, and a short stay.
  EXPECT_LE(switches, 2);
  EXPECT_LE(on_other, 15);
  EXPECT_GT(scores[0], 0.5);
  EXPECT_GT(scores[1], 0.7);
}

INSTANTIATE_TEST_SUITE_P(Paths, FaceTrackerCrossing,
                         testing::Values(CrossingCase{"above", 80}, CrossingCase{"level", 0}),
                         [](const testing::TestParamInfo<CrossingCase>& i) { return std::string(i.param.name); });

// The astronaut leaves the frame on the right while Hopper stays in view,
// and comes back from the left a second later: the tracker reports the
// target as being searched for, never takes Hopper's head, and takes the
// astronaut back by her face once she is in view again.
TEST_F(FaceTrackerSequence, FindsTheTargetAgainByFaceAndNotTheStranger) {
  const int n = 100;
  std::vector<Placement> astronaut, hopper;
  for (int f = 0; f < n; ++f) {
    Placement a{cv::Point(0, 300), true};
    if (f < 35) a.centre.x = 300 + 10 * f;       // out past the right edge by frame 35
    else if (f < 60) a.shown = false;            // gone for 25 frames
    else a.centre.x = 20 + 6 * (f - 60);         // back in from the left
    astronaut.push_back(a);
    hopper.push_back({cv::Point(static_cast<int>(420 - 2 * f), 130), true});
  }
  const TwoHeads s = Make(astronaut, hopper);
  const cv::Rect_<double> face = FirstFace(s);
  ASSERT_GT(face.area(), 0);
  auto tracker = MakeTracker();
  ASSERT_EQ(tracker->Init(s.target.frames[0], 0, face, "face"), 0);
  ASSERT_TRUE(tracker->front_face_registered());

  int on_other = 0, lost_frames = 0, back_at = -1;
  std::vector<cv::Rect_<double>> ours{s.target.truth[0]};
  for (int f = 1; f < n; ++f) {
    const int status = tracker->Update(s.target.frames[f], f * 33LL, tracker->GetTargetPosition());
    const cv::Rect_<double> box = status == 0 ? tracker->GetTargetPosition() : cv::Rect_<double>();
    ours.push_back(box);
    const int who = status == 0 ? Whose(s, static_cast<size_t>(f), box) : -1;
    on_other += who == 1;
    lost_frames += status == 3 || status == 2;
    if (f >= 60 && who == 0 && back_at < 0) back_at = f;
    if (std::getenv("VEYRA_TRACE_SEQUENCE"))
      std::printf("%d status %d state %d track %d who %d\n", f, status, tracker->head_state(),
                  tracker->head_track_id(), who);
  }
  const auto csrt = RunOpenCv<cv::TrackerCSRT>(s.target);
  const std::vector<double> scores = OtbScores(s.target, {ours, csrt});
  ASSERT_EQ(scores.size(), 4u);
  Report("face-return", scores);
  EXPECT_EQ(on_other, 0) << "Hopper's head is never taken";
  EXPECT_GE(lost_frames, 15) << "the absence is reported";
  ASSERT_GE(back_at, 60) << "the astronaut is found again";
  EXPECT_LE(back_at, 75);
  EXPECT_EQ(Whose(s, n - 1, ours.back()), 0);
}

// A stranger takes the target's place: from frame 30 Hopper's head is where
// the astronaut's was and walks on along her path, so the head tracks carry
// the target's track on to Hopper; the astronaut comes back from the left at
// frame 45. The check of the followed head finds Hopper's frontal face a
// little more like the target than 0.2: a middling view of the target, so
// it is learnt. From then on Hopper is the target's best match, and the
// astronaut, though she matches far better than the threshold, cannot beat
// Hopper's recorded score by 0.2: the tracker stays on Hopper.
TEST_F(FaceTrackerSequence, LearnsAStrangerInTheTargetsPlaceAsAMiddlingView) {
  const int n = 110;
  std::vector<Placement> astronaut, hopper;
  for (int f = 0; f < n; ++f) {
    const cv::Point walk(static_cast<int>(100 + 5 * f), 280);
    astronaut.push_back(f < 30 ? Placement{walk, true}
                               : Placement{cv::Point(static_cast<int>(20 + 4 * (f - 45)), 280), f >= 45});
    hopper.push_back({walk, f >= 30});
  }
  const TwoHeads s = Make(astronaut, hopper);
  const cv::Rect_<double> face = FirstFace(s);
  ASSERT_GT(face.area(), 0);
  auto tracker = MakeTracker();
  ASSERT_EQ(tracker->Init(s.target.frames[0], 0, face, "face"), 0);
  ASSERT_TRUE(tracker->front_face_registered());

  int on_astronaut_after = 0, learnt_at = -1;
  float learnt_score = -1.0f;
  std::vector<cv::Rect_<double>> ours{s.target.truth[0]};
  for (int f = 1; f < n; ++f) {
    const int status = tracker->Update(s.target.frames[f], f * 33LL, tracker->GetTargetPosition());
    const cv::Rect_<double> box = status == 0 ? tracker->GetTargetPosition() : cv::Rect_<double>();
    ours.push_back(box);
    const int who = Whose(s, static_cast<size_t>(f), box);
    if (learnt_at < 0 && tracker->face_features().size() > 1) {
      learnt_at = f;
      learnt_score = tracker->track_reid_scores().at(tracker->head_track_id());
    }
    if (f >= 45 && who == 0) ++on_astronaut_after;
    if (std::getenv("VEYRA_TRACE_SEQUENCE")) {
      const auto& scores = tracker->track_reid_scores();
      const auto own = scores.find(tracker->head_track_id());
      std::printf("%d status %d state %d track %d who %d score %.3f features %zu\n", f, status, tracker->head_state(),
                  tracker->head_track_id(), who, own == scores.end() ? -1.0f : own->second,
                  tracker->face_features().size());
    }
  }
  const auto csrt = RunOpenCv<cv::TrackerCSRT>(s.target);
  const std::vector<double> scores = OtbScores(s.target, {ours, csrt});
  ASSERT_EQ(scores.size(), 4u);
  Report("face-stranger", scores);
  // The view learnt is Hopper's, taken at a check of her head after the
  // swap, with a similarity strictly between 0.2 and 0.7.
  ASSERT_GE(learnt_at, 30) << "Hopper's view is learnt";
  EXPECT_GT(learnt_score, 0.2f);
  EXPECT_LT(learnt_score, 0.7f);
  vxa::ObjectDetection hopper_face;
  ASSERT_TRUE(face_engine_support::EngineFindFace(s.target.frames[40], &hopper_face));
  cv::Mat frame = s.target.frames[40];
  ASSERT_EQ(engine_->GetFeature(frame, hopper_face), 0);
  const cv::Mat hf(hopper_face.feature, false);
  double best = -1.0;
  for (const std::vector<float>& stored : tracker->face_features()) {
    const cv::Mat sf(stored, false);
    best = std::max(best, hf.dot(sf) / (cv::norm(hf) * cv::norm(sf)));
  }
  EXPECT_GT(best, 0.9) << "one stored view is Hopper's face";
  EXPECT_EQ(on_astronaut_after, 0);
  EXPECT_EQ(Whose(s, n - 1, ours.back()), 1);
}

}  // namespace
