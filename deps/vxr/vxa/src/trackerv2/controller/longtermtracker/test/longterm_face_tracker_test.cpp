// The long-term face tracker on the made sequences of two real people, its
// configuration refusals and its start-up refusals. The OTB measures come
// from numpy, next to OpenCV's CSRT tracker on the same frames.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <opencv2/imgcodecs.hpp>

#include "config_file_support.h"
#include "llog/log_capture.h"
#include "face_tracker_sequence.h"
#include "longterm_match_support.h"
#include "trackerv2/iou_tracker.h"
#include "trackerv2/track_sequence.h"
#include "trackerv2/controller/longtermtracker/longterm_face_tracker.h"
#include "trackerv2/library/staple_zede/staple_tracker.h"
#include "perception/feature_extractor/feature_extractor_config.h"
#include "application/face_recognition/face_engine/face_engine.h"

namespace {

using namespace facesequence;

class LongTermFaceSequence : public FaceTrackerSequence {
 protected:
  std::unique_ptr<vxa::LongTermFaceTracker> MakeFaceTracker() {
    auto tracker = std::make_unique<vxa::LongTermFaceTracker>(nullptr);
    tracker->SetModels(faces_, engine_);
    return tracker;
  }
  // A tracker started on the astronaut's face in the first frame of `s`,
  // with her frontal view enrolled.
  void StartOnTheFirstFace(const TwoHeads& s, std::unique_ptr<vxa::LongTermFaceTracker>* out) {
    const cv::Rect_<double> face = FirstFace(s);
    ASSERT_GT(face.area(), 0);
    auto tracker = MakeFaceTracker();
    ASSERT_EQ(tracker->Init(s.target.frames[0], 0, face, "face"), 0);
    ASSERT_TRUE(tracker->front_face_enrolled()) << "the astronaut's face is frontal";
    *out = std::move(tracker);
  }
  // Scores every identity check by its track number and notes the tracks
  // checked, in order.
  static void ScoreChecks(vxa::LongTermFaceTracker& tracker, std::vector<int>* checked,
                          std::function<float(int)> score) {
    tracker.SetSimilarityHook([checked, score](int track, const std::vector<float>&) {
      checked->push_back(track);
      return score(track);
    });
  }
  // Whose head the face box is in: 0 the astronaut's, 1 Hopper's, -1 neither.
  static int WhoseFace(const TwoHeads& s, size_t f, const cv::Rect_<double>& box) {
    if (box.area() <= 0) return -1;
    const cv::Point2d c(box.x + 0.5 * box.width, box.y + 0.5 * box.height);
    if (s.other[f].area() > 0 && s.other[f].contains(c)) return 1;
    if (s.target.truth[f].area() > 0 && s.target.truth[f].contains(c)) return 0;
    return -1;
  }
};

// The astronaut walks right and leaves the frame, is away for 40 frames,
// comes back from the left, walks right again and leaves and comes back a
// second time; Hopper stays in view all along, drifting left and right. The
// tracker must never follow Hopper, must take the astronaut back soon after
// each return by her face, and keep her in most of the frames she is shown
// in, where CSRT, which cannot recover, loses her for good.
TEST_F(LongTermFaceSequence, LeavesComesBackAndKeepsItsIdentity) {
  const int n = 260;
  std::vector<Placement> astronaut, hopper;
  std::vector<int> returns;
  for (int f = 0; f < n; ++f) {
    const int leg = f % 130;  // two rounds of walk out, absence, walk in
    Placement a{cv::Point(0, 300), true};
    if (leg < 45) {
      a.centre.x = (f < 130 ? 300 : 290) + 10 * leg;  // past the right edge by frame 45 of the round
    } else if (leg < 85) {
      a.shown = false;
    } else {
      a.centre.x = 20 + 6 * (leg - 85);
    }
    if (leg == 85) returns.push_back(f);
    astronaut.push_back(a);
    hopper.push_back({cv::Point(static_cast<int>(400 + 120 * std::sin(f * 0.03)), 120), true});
  }
  const TwoHeads s = Make(astronaut, hopper);
  std::unique_ptr<vxa::LongTermFaceTracker> tracker;
  ASSERT_NO_FATAL_FAILURE(StartOnTheFirstFace(s, &tracker));

  int on_other = 0, shown = 0, kept = 0;
  std::vector<int> back_at(returns.size(), -1);
  std::vector<cv::Rect_<double>> ours{s.target.truth[0]};
  for (int f = 1; f < n; ++f) {
    const int status = tracker->Update(s.target.frames[f], f * 33LL, tracker->GetTargetPosition());
    EXPECT_NE(status, 1) << f;
    const cv::Rect_<double> box = status == 0 ? tracker->GetTargetPosition() : cv::Rect_<double>();
    ours.push_back(status == 0 ? HeadsFromFaces::HeadOfFace(box) : cv::Rect_<double>());
    const int who = status == 0 ? WhoseFace(s, static_cast<size_t>(f), box) : -1;
    on_other += who == 1;
    if (s.target.truth[f].area() > 0) {
      ++shown;
      kept += who == 0;
    }
    for (size_t r = 0; r < returns.size(); ++r)
      if (f >= returns[r] && who == 0 && back_at[r] < 0) back_at[r] = f;
    if (std::getenv("VEYRA_TRACE_SEQUENCE"))
      std::printf("%d status %d state %d track %d who %d gallery %zu\n", f, status, tracker->tracking_state(),
                  tracker->target_track_id(), who, tracker->face_gallery().size());
  }
  const auto csrt = RunOpenCv<cv::TrackerCSRT>(s.target);
  const std::vector<double> scores = OtbScores(s.target, {ours, csrt});
  ASSERT_EQ(scores.size(), 4u);
  Report("longterm-face-return", scores);
  const double fraction = static_cast<double>(kept) / shown;
  std::printf("longterm-face-return tracked %.3f of the shown frames, back after %d and %d frames\n", fraction,
              back_at[0] - returns[0], back_at[1] - returns[1]);
  RecordProperty("tracked_fraction", std::to_string(fraction));
  EXPECT_EQ(on_other, 0) << "Hopper's face is never taken";
  for (size_t r = 0; r < returns.size(); ++r) {
    ASSERT_GE(back_at[r], returns[r]) << "return " << r;
    // She is whole in view about 12 frames after coming in; the identity
    // check of each track comes every 10 frames, one track at a time.
    EXPECT_LE(back_at[r] - returns[r], 40) << "return " << r;
  }
  EXPECT_GT(fraction, 0.7);
  EXPECT_GT(scores[0], scores[2]) << "recovery beats a tracker without one";
}

// The astronaut walks out of the frame and never comes back while Hopper
// stays in view: the tracker reports the target as being searched for (3)
// for the updates less than 3000 ms after it last saw her, then as lost (2),
// and never takes Hopper meanwhile.
TEST_F(LongTermFaceSequence, ReportsRecoveringThenLostWhenTheTargetStaysAway) {
  const int n = 150;
  std::vector<Placement> astronaut, hopper;
  for (int f = 0; f < n; ++f) {
    astronaut.push_back({cv::Point(300 + 12 * f, 300), f < 40});
    hopper.push_back({cv::Point(200, 120), true});
  }
  const TwoHeads s = Make(astronaut, hopper);
  std::unique_ptr<vxa::LongTermFaceTracker> tracker;
  ASSERT_NO_FATAL_FAILURE(StartOnTheFirstFace(s, &tracker));
  // The target was last seen at the last update that began with it still
  // followed: the one that found it gone counts as having seen it.
  long long last_followed = 0, last_seen = 0;
  int recovering = 0, lost = 0, previous = 0;
  for (int f = 1; f < n; ++f) {
    const long long t = f * 33LL;
    const int status = tracker->Update(s.target.frames[f], t, tracker->GetTargetPosition());
    if (previous == 0) last_seen = t;
    previous = status;
    if (status == 0) {
      EXPECT_NE(WhoseFace(s, static_cast<size_t>(f), tracker->GetTargetPosition()), 1) << f;
      last_followed = t;
      continue;
    }
    ASSERT_TRUE(status == 2 || status == 3) << f << " status " << status;
    EXPECT_EQ(status, t - last_seen < 3000 ? 3 : 2) << f;
    recovering += status == 3;
    lost += status == 2;
  }
  EXPECT_LT(last_followed, 45 * 33LL) << "nothing is followed after she left";
  EXPECT_GT(recovering, 50);
  EXPECT_GT(lost, 10);
}

// A new start forgets the views of the last one: after a start on the
// astronaut's face in one place and one in another, the gallery holds the
// second start's face alone, as the face engine describes it.
TEST_F(LongTermFaceSequence, ANewStartForgetsTheViewsOfTheLastStart) {
  std::vector<Placement> astronaut{{cv::Point(200, 300), true}, {cv::Point(440, 230), true}},
      hopper(2, Placement{cv::Point(0, 0), false});
  const TwoHeads s = Make(astronaut, hopper);
  const cv::Rect_<double> face = FirstFace(s);
  ASSERT_GT(face.area(), 0);
  std::vector<vxa::ObjectDetection> faces;
  ASSERT_EQ(faces_->Detect(s.target.frames[1], faces, true), 0);
  cv::Rect_<double> there;
  for (const auto& f : faces)
    if ((f.box & s.target.truth[1]).area() > 0.9 * f.box.area()) there = f.box;
  ASSERT_GT(there.area(), 0);
  auto tracker = MakeFaceTracker();
  ASSERT_EQ(tracker->Init(s.target.frames[1], 0, there, "face"), 0);
  ASSERT_TRUE(tracker->front_face_enrolled());
  ASSERT_EQ(tracker->face_gallery().size(), 1u);
  const std::vector<float> first = tracker->face_gallery()[0];
  ASSERT_EQ(tracker->Init(s.target.frames[0], 100, face, "face"), 0);
  ASSERT_TRUE(tracker->front_face_enrolled());
  ASSERT_EQ(tracker->face_gallery().size(), 1u);
  vxa::ObjectDetection own;
  own.box = face;
  cv::Mat frame = s.target.frames[0];
  ASSERT_EQ(engine_->GetFeature(frame, own), 0);
  EXPECT_EQ(tracker->face_gallery()[0], own.feature);
  EXPECT_NE(first, own.feature) << "the two starts see the face apart";
}

// A track whose box lies outside the frame is cut to the zero box; the face
// engine finds no face there, and the target keeps its track, box and views.
// A face without a feature scores 0: checked on the target's own track, that
// becomes the track's score.
TEST_F(LongTermFaceSequence, ATrackOutsideTheFrameMovesNothing) {
  std::vector<Placement> astronaut{{cv::Point(200, 300), true}}, hopper{{cv::Point(480, 200), false}};
  const TwoHeads s = Make(astronaut, hopper);
  std::unique_ptr<vxa::LongTermFaceTracker> tracker;
  ASSERT_NO_FATAL_FAILURE(StartOnTheFirstFace(s, &tracker));
  const int track = tracker->target_track_id();
  const cv::Rect_<double> at = tracker->GetTargetPosition();
  ASSERT_FLOAT_EQ(tracker->track_similarity().at(track), 0.7f);
  for (const cv::Rect_<double>& outside : {cv::Rect_<double>(700, 10, 60, 60), cv::Rect_<double>(640, 100, 60, 60),
                                           cv::Rect_<double>(100, -80, 60, 60)}) {
    SCOPED_TRACE(outside);
    for (int id : {track, track + 1}) {
      EXPECT_FALSE(tracker->ReidEngine(s.target.frames[0], outside, id));
      EXPECT_EQ(tracker->target_track_id(), track);
      EXPECT_EQ(tracker->GetTargetPosition(), at);
      EXPECT_EQ(tracker->face_gallery().size(), 1u);
    }
  }
  EXPECT_EQ(tracker->track_similarity().at(track), 0.0f);
}

// The astronaut is shown in the first frame only; Hopper stands still, far
// off, in every frame.
class LongTermFaceLoss : public LongTermFaceSequence {
 protected:
  void SetUp() override {
    LongTermFaceSequence::SetUp();
    if (HasFatalFailure()) return;
    std::vector<Placement> astronaut{{cv::Point(200, 300), true}, {cv::Point(200, 300), false}},
        hopper(2, Placement{cv::Point(480, 150), true});
    s_ = Make(astronaut, hopper);
    std::vector<vxa::ObjectDetection> seen;
    ASSERT_EQ(faces_->Detect(s_.target.frames[1], seen, true), 0);
    float best = 0.0f;
    for (const auto& f : seen)
      if (WhoseFace(s_, 1, f.box) == 1 && f.score > best) {
        best = f.score;
        hoppers_ = f.box;
      }
    ASSERT_GT(hoppers_.area(), 0) << "Hopper's face";
  }
  // Starts on her face and updates until her track has ended: unmatched
  // while it waits for her, lost once it ends. Returns the time of that
  // update, the last that counts as having seen her.
  long long StartAndLoseHer(std::unique_ptr<vxa::LongTermFaceTracker>* out) {
    StartOnTheFirstFace(s_, out);
    if (HasFatalFailure()) return 0;
    long long t = 0;
    int status = 0;
    for (int k = 0; k < 10 && status == 0; ++k) status = (*out)->Update(s_.target.frames[1], t += 33, FirstFace(s_));
    EXPECT_EQ(status, vxa::LongTermFaceTracker::kRecovering);
    EXPECT_EQ((*out)->tracking_state(), vxa::LongTermFaceTracker::kLost);
    return t;
  }
  TwoHeads s_;
  cv::Rect_<double> hoppers_;
};

// Once the target is lost, an update at most 100 ms after it was last seen,
// with the occlusion check on, hands it to a face track right next to the
// caller's box (here Hopper's); later, or with the check off, only the
// identity check may move it, and Hopper is not her.
TEST_F(LongTermFaceLoss, ANearbyTrackTakesTheTargetOnlyWithinTheOcclusionWindow) {
  struct Case {
    const char* what;
    bool occlusion_check;
    long long after_last_seen;
    bool taken;
  };
  for (const Case& c : {Case{"100 ms, check on", true, 100, true}, Case{"101 ms, check on", true, 101, false},
                        Case{"100 ms, check off", false, 100, false}}) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<vxa::LongTermFaceTracker> tracker;
    const long long t = StartAndLoseHer(&tracker);
    ASSERT_FALSE(HasFatalFailure());
    tracker->set_occlusion_check(c.occlusion_check);
    const int her_track = tracker->target_track_id();
    const cv::Rect_<double> beside(hoppers_.x + 10, hoppers_.y + 10, hoppers_.width, hoppers_.height);
    const int status = tracker->Update(s_.target.frames[1], t + c.after_last_seen, beside);
    if (c.taken) {
      EXPECT_EQ(status, 0);
      EXPECT_NE(tracker->target_track_id(), her_track);
      EXPECT_EQ(tracker->GetTargetPosition(), hoppers_);
      EXPECT_FLOAT_EQ(tracker->track_similarity().at(tracker->target_track_id()), 0.35f);
    } else {
      EXPECT_EQ(status, vxa::LongTermFaceTracker::kRecovering);
      EXPECT_EQ(tracker->target_track_id(), her_track);
      EXPECT_EQ(tracker->GetTargetPosition(), beside);
    }
  }
}

// A lost target goes to a track that scores above the threshold T =
// max(E, 0.805) x 0.7 only when the track's face is large enough beside the
// caller's box: more than E x 0.6 of its area, E = 1 - 33/3000 for an update
// 33 ms after she was last seen (about 0.593).
TEST_F(LongTermFaceLoss, ALostTargetIsTakenByAFaceOfItsSize) {
  struct Case {
    float score, area_ratio;
    bool taken;
  };
  const float e = static_cast<float>(1.0 - 33.0 / 3000.0);
  const float t_take = std::max(e, 1.15f * 0.7f) * 0.7f;
  for (const Case& c : {Case{0.9f, 0.58f, false}, Case{0.9f, 0.61f, true}, Case{0.9f, 1.0f, true},
                        Case{0.69f, 1.0f, false}, Case{t_take, 1.0f, false},
                        Case{std::nextafter(t_take, 1.0f), 1.0f, true}}) {
    SCOPED_TRACE(testing::Message() << "score " << c.score << " area ratio " << c.area_ratio);
    std::unique_ptr<vxa::LongTermFaceTracker> tracker;
    const long long t = StartAndLoseHer(&tracker);
    ASSERT_FALSE(HasFatalFailure());
    const int her_track = tracker->target_track_id();
    tracker->SetSimilarityHook([&](int, const std::vector<float>&) { return c.score; });
    const double grow = 1.0 / std::sqrt(c.area_ratio);
    const cv::Rect_<double> caller(20, 20, hoppers_.width * grow, hoppers_.height * grow);
    const int status = tracker->Update(s_.target.frames[1], t + 33, caller);
    EXPECT_EQ(status, c.taken ? 0 : vxa::LongTermFaceTracker::kRecovering);
    EXPECT_EQ(tracker->target_track_id() != her_track, c.taken);
    EXPECT_EQ(tracker->GetTargetPosition(), c.taken ? hoppers_ : caller);
  }
  // The size test is the plain ratio in single precision: beside a caller's
  // box of no area any face is infinitely larger and passes; beside one of
  // negative or no-number area the ratio is negative or NaN and fails.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Odd {
    const char* what;
    cv::Rect_<double> caller;
    bool taken;
  };
  for (const Odd& c : {Odd{"no width", {20, 20, 0, 80}, true}, Odd{"negative width", {120, 20, -60, 80}, false},
                       Odd{"width of no number", {20, 20, nan, 80}, false}}) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<vxa::LongTermFaceTracker> tracker;
    const long long t = StartAndLoseHer(&tracker);
    ASSERT_FALSE(HasFatalFailure());
    const int her_track = tracker->target_track_id();
    tracker->SetSimilarityHook([](int, const std::vector<float>&) { return 0.9f; });
    const int status = tracker->Update(s_.target.frames[1], t + 33, c.caller);
    EXPECT_EQ(status, c.taken ? 0 : vxa::LongTermFaceTracker::kRecovering);
    EXPECT_EQ(tracker->target_track_id() != her_track, c.taken);
  }
}

// A feature network that answers zeros (of the installed one's shape) gives
// her frontal face, with the installed landmarks, a feature of 256 zeros,
// which matches no face ever: it is not enrolled, and once her track has
// ended she is looked for by nearness, as a target without a frontal view
// is, and the nearest face track (Hopper's) is taken at the next update.
TEST_F(LongTermFaceLoss, AFaceWithAFeatureOfZerosIsNotEnrolled) {
  const vxa::FeatureExtractorConfig feature(static_cast<vxa::FeatureExtractorTask>(2));
  const auto zeros =
      face_engine_support::EngineZeroModel(feature.GetModelDescription()->GetModelInfo(), "feature_zeros", dir_.path());
  ASSERT_FALSE(zeros.second.empty());
  const auto detector = face_engine_support::EngineDetectorModel(dir_.path());
  ASSERT_FALSE(detector.second.empty());
  vxa::face_recognition::FaceRecognitionConfig settings(detector.second, zeros.second,
                                                        models_ + "/face_landmarks98.mnn");
  auto engine = std::make_shared<vxa::face_recognition::FaceEngine>(settings, vxa::kAIEngineMNN, vxa::kAIEngineMNN);
  ASSERT_EQ(engine->IsOpen(), 0);
  const cv::Rect_<double> face = FirstFace(s_);
  ASSERT_GT(face.area(), 0);
  cv::Mat frame = s_.target.frames[0];
  vxa::ObjectDetection seen;
  seen.box = face;
  ASSERT_EQ(engine->GetFeature(frame, seen), 0);
  ASSERT_TRUE(vxa::LongTermFaceTracker::IsFrontFace(seen));
  ASSERT_EQ(seen.feature.size(), 256u);
  ASSERT_TRUE(std::all_of(seen.feature.begin(), seen.feature.end(), [](float v) { return v == 0.0f; }));

  auto tracker = std::make_unique<vxa::LongTermFaceTracker>(nullptr);
  tracker->SetModels(faces_, engine);
  ASSERT_EQ(tracker->Init(frame, 0, face, "face"), 0);
  EXPECT_FALSE(tracker->front_face_enrolled());
  EXPECT_TRUE(tracker->face_gallery().empty());
  EXPECT_TRUE(tracker->track_similarity().empty());
  long long t = 0;
  int status = 0;
  for (int k = 0; k < 10 && status == 0; ++k) status = tracker->Update(s_.target.frames[1], t += 33, face);
  ASSERT_EQ(status, vxa::LongTermFaceTracker::kRecovering);
  ASSERT_EQ(tracker->tracking_state(), vxa::LongTermFaceTracker::kLost);
  EXPECT_EQ(tracker->Update(s_.target.frames[1], t + 33, face), 0);
  EXPECT_EQ(tracker->GetTargetPosition(), hoppers_);
}

// Both faces stand still; the identity scores are set per track. Every
// tenth update checks one track: the 10th the target's own (its score is
// kept, and a frontal view scoring between 0.2 and 0.7 joins the gallery),
// the 20th Hopper's. With 33 ms between updates and 3000 ms to recover, E
// is 1 - 33/3000 and the threshold T = max(E, 0.805) x 0.7, about 0.692:
// Hopper's track takes the target when it scores above T and more than 0.2
// above the target's own score.
TEST_F(LongTermFaceSequence, AnotherTrackTakesTheTargetAboveTheThresholdAndItsOwnScore) {
  std::vector<Placement> astronaut(21, Placement{cv::Point(200, 300), true}),
      hopper(21, Placement{cv::Point(480, 150), true});
  const TwoHeads s = Make(astronaut, hopper);
  const float e = static_cast<float>(1.0 - 33.0 / 3000.0);
  const float t = std::max(e, 1.15f * 0.7f) * 0.7f;
  ASSERT_NEAR(t, 0.692, 5e-4);
  struct Case {
    float own, other;
    bool moves, view_added;
  };
  const Case cases[] = {
      {0.49f, 0.70f, true, true},  {0.50f, 0.70f, false, true}, {0.40f, t, false, true},
      {0.40f, std::nextafter(t, 1.0f), true, true},             {0.40f, 0.69f, false, true},
      {0.70f, 0.95f, true, false}, {0.69f, 0.95f, true, true},  {0.20f, 0.70f, true, false},
      {0.21f, 0.70f, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "own " << c.own << " other " << c.other);
    std::unique_ptr<vxa::LongTermFaceTracker> tracker;
    ASSERT_NO_FATAL_FAILURE(StartOnTheFirstFace(s, &tracker));
    const int hers = tracker->target_track_id();
    std::vector<int> checked;
    ScoreChecks(*tracker, &checked, [&](int track) { return track == hers ? c.own : c.other; });
    for (int f = 1; f <= 20; ++f) {
      ASSERT_EQ(tracker->Update(s.target.frames[f], 33LL * f, tracker->GetTargetPosition()), 0) << f;
      if (f == 9) {
        EXPECT_TRUE(checked.empty()) << "no identity check before the 10th update";
        EXPECT_FLOAT_EQ(tracker->track_similarity().at(hers), 0.7f);
      }
      if (f == 10) {
        EXPECT_EQ(checked, std::vector<int>{hers}) << "the first check is of the target's own track";
        EXPECT_FLOAT_EQ(tracker->track_similarity().at(hers), c.own);
        EXPECT_EQ(tracker->face_gallery().size(), c.view_added ? 2u : 1u);
      }
    }
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_NE(checked[1], hers) << "the 20th update checks Hopper's track";
    EXPECT_EQ(tracker->target_track_id() != hers, c.moves);
    EXPECT_EQ(WhoseFace(s, 20, tracker->GetTargetPosition()), c.moves ? 1 : 0);
  }
}

// A new start begins the identity checks again at the first track, the
// target's own, and forgets the enrolment of the last start when its own
// start shows no frontal face.
TEST_F(LongTermFaceSequence, ANewStartBeginsTheChecksAgainAndForgetsTheEnrolment) {
  std::vector<Placement> astronaut(11, Placement{cv::Point(200, 300), true}),
      hopper(11, Placement{cv::Point(480, 150), true});
  const TwoHeads s = Make(astronaut, hopper);
  std::unique_ptr<vxa::LongTermFaceTracker> tracker;
  ASSERT_NO_FATAL_FAILURE(StartOnTheFirstFace(s, &tracker));
  const int hers = tracker->target_track_id();
  std::vector<int> checked;
  ScoreChecks(*tracker, &checked, [](int) { return 0.5f; });
  for (int f = 1; f <= 10; ++f) ASSERT_EQ(tracker->Update(s.target.frames[f], 33LL * f, tracker->GetTargetPosition()), 0);
  ASSERT_EQ(checked, std::vector<int>{hers});
  ASSERT_EQ(tracker->Init(s.target.frames[0], 1000, FirstFace(s), "face"), 0);
  // The new IOU tracker numbers its tracks afresh: the last check's track
  // number is the target's again.
  ASSERT_EQ(tracker->target_track_id(), hers);
  for (int f = 1; f <= 10; ++f)
    ASSERT_EQ(tracker->Update(s.target.frames[f], 1000 + 33LL * f, tracker->GetTargetPosition()), 0);
  EXPECT_EQ(checked, (std::vector<int>{hers, hers}));

  vxa::ObjectDetection wall;
  wall.box = {40, 40, 80, 80};  // the background only
  cv::Mat frame = s.target.frames[0];
  engine_->GetFeature(frame, wall);
  ASSERT_FALSE(vxa::LongTermFaceTracker::IsFrontFace(wall));
  ASSERT_EQ(tracker->Init(frame, 2000, wall.box, "face"), 0);
  EXPECT_FALSE(tracker->front_face_enrolled());
  EXPECT_TRUE(tracker->face_gallery().empty());
}

#define LTF_MODELS(engine) \
  "\"model_path\": {\"detector_model\": \"d.mnn\", \"feat_model\": \"f.mnn\", \"landmark_model\": \"l.mnn\", " \
  "\"detector_engine\": " engine "}"
#define LTF_PARAM(lost, interval, occ) \
  "\"param\": {\"max_lost_recover_ms\": " lost ", \"detect_interval\": " interval ", \"occ_active\": " occ "}"
#define LTF_PARAM_TEXT(lost) \
  std::string("\"param\": {\"max_lost_recover_ms\": ") + (lost) + ", \"detect_interval\": 5, \"occ_active\": true}"

// A damaged file is refused at its first bad key in the order of the
// file's table, with one error line: the JSON library's own text for the
// same document and the same checked lookup, or, for a model name leading
// out of the model folder, the reader's. The keys before it keep the
// file's values, the others the tracker's.
TEST(LongTermFaceTracker, ADamagedFileIsRefusedAtItsFirstBadKeyKeepingTheKeysBeforeIt) {
  const cfgtest::ConfigFile config("ltface-config");
  const auto face = [](const std::string& body) { return "{\"LongTermFaceTracker\": {" + body + "}}"; };
  const std::string param = LTF_PARAM("500", "5", "true");
  const std::string not_json = "{\"LongTermFaceTracker\": ";
  const std::string other_section = "{\"LongtermTracker\": {" LTF_MODELS("2") ", " + param + "}}";
  // The feature model is damaged too: the detector model comes first.
  const std::string no_detector_model =
      face("\"model_path\": {\"feat_model\": 5, \"landmark_model\": \"l.mnn\", \"detector_engine\": 2}, " + param);
  const std::string feat_number =
      face("\"model_path\": {\"detector_model\": \"d.mnn\", \"feat_model\": 5, \"landmark_model\": \"l.mnn\", "
           "\"detector_engine\": 2}, " + param);
  const std::string engine_text = face(LTF_MODELS("\"2\"") ", " + param);
  const std::string no_interval = face(LTF_MODELS("2") ", \"param\": {\"max_lost_recover_ms\": 500, "
                                                       "\"occ_active\": true}");
  const std::string no_occ =
      face(LTF_MODELS("2") ", \"param\": {\"max_lost_recover_ms\": 500, \"detect_interval\": 5}");
  const std::string occ_number = face(LTF_MODELS("2") ", " LTF_PARAM("500", "5", "1"));
  const struct {
    const char* what;
    std::string text;
    int failing_row;  // 1 detector model ... 7 occlusion check
    std::string why;
  } cases[] = {
      {"not JSON", not_json, 1, cfgtest::LibraryRefusal<int>(not_json, {})},
      {"other section", other_section, 1,
       cfgtest::LibraryRefusal<std::string>(other_section, {"LongTermFaceTracker", "model_path", "detector_model"})},
      {"no detector model", no_detector_model, 1,
       cfgtest::LibraryRefusal<std::string>(no_detector_model,
                                            {"LongTermFaceTracker", "model_path", "detector_model"})},
      {"feature model as a number", feat_number, 2,
       cfgtest::LibraryRefusal<std::string>(feat_number, {"LongTermFaceTracker", "model_path", "feat_model"})},
      {"engine as text", engine_text, 4,
       cfgtest::LibraryRefusal<int>(engine_text, {"LongTermFaceTracker", "model_path", "detector_engine"})},
      {"no interval", no_interval, 6,
       cfgtest::LibraryRefusal<int>(no_interval, {"LongTermFaceTracker", "param", "detect_interval"})},
      {"no occlusion key", no_occ, 7,
       cfgtest::LibraryRefusal<bool>(no_occ, {"LongTermFaceTracker", "param", "occ_active"})},
      {"occlusion check as a number", occ_number, 7,
       cfgtest::LibraryRefusal<bool>(occ_number, {"LongTermFaceTracker", "param", "occ_active"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::LongTermFaceTracker tracker(nullptr);
    crv::testing::LogCapture log;
    cfgtest::ExpectRefusedOnce(config.Read(tracker, c.text), log, c.why);
    EXPECT_FALSE(log.Contains("Failed to create detector")) << log.Text();
    const auto read = [&c](int row) { return row < c.failing_row; };
    EXPECT_EQ(tracker.detector_model(), read(1) ? config.Models() + "d.mnn" : "");
    EXPECT_EQ(tracker.feat_model(), read(2) ? config.Models() + "f.mnn" : "");
    EXPECT_EQ(tracker.landmark_model(), read(3) ? config.Models() + "l.mnn" : "");
    EXPECT_EQ(tracker.detector_engine(), read(4) ? 2 : 0);
    EXPECT_EQ(tracker.max_lost_recover_ms(), read(5) ? 500 : 3000);
    EXPECT_EQ(tracker.detect_interval(), read(6) ? 5 : 10);
    EXPECT_EQ(tracker.occlusion_check(), read(7));
  }
}

// A file naming a face network of the detector's shape and the installed
// feature and landmark networks opens the detector and keeps the file's
// values, each model name behind the model folder.
TEST(LongTermFaceTracker, ReadsTheFileAndOpensItsDetector) {
  const std::string installed = veyra_models_test::ModelsFolder();
  if (!std::ifstream(installed + "/feature_face112.mnn").good() ||
      !std::ifstream(installed + "/face_landmarks98.mnn").good())
    GTEST_FAIL() << "no installed face networks in " << installed;
  const cfgtest::ConfigFile dir("ltface-models");
  const std::string models = dir.path() + "/models";
  ASSERT_EQ(std::system(("mkdir -p '" + models + "/f'").c_str()), 0);
  const auto face = face_engine_support::EngineDetectorModel(models + "/f");
  ASSERT_FALSE(face.second.empty());
  const std::string face_name = face.second.substr(models.size() + 1);
  for (const char* name : {"feature_face112.mnn", "face_landmarks98.mnn"}) {
    std::ifstream in(installed + "/" + name, std::ios::binary);
    std::ofstream(models + "/" + name, std::ios::binary) << in.rdbuf();
  }
  vxa::LongTermFaceTracker tracker(nullptr);
  crv::testing::LogCapture log;
  ASSERT_EQ(dir.Read(tracker,
                     "{\"LongTermFaceTracker\": {\"model_path\": {\"detector_model\": \"" + face_name +
                         "\", \"feat_model\": \"feature_face112.mnn\", \"landmark_model\": \"face_landmarks98.mnn\", "
                         "\"detector_engine\": 1}, " LTF_PARAM("2500", "4", "true") "}}",
                     models + "/"),
            0);
  EXPECT_EQ(tracker.detector_model(), face.second);
  EXPECT_EQ(tracker.feat_model(), models + "/feature_face112.mnn");
  EXPECT_EQ(tracker.landmark_model(), models + "/face_landmarks98.mnn");
  EXPECT_EQ(tracker.detector_engine(), 1);
  EXPECT_EQ(tracker.max_lost_recover_ms(), 2500);
  EXPECT_EQ(tracker.detect_interval(), 4);
  EXPECT_TRUE(tracker.occlusion_check());
  EXPECT_FALSE(log.Contains("Failed to create detector")) << log.Text();
  EXPECT_TRUE(cfgtest::ReadErrors(log.Text()).empty()) << log.Text();
  // The detector and the face engine it made are the tracker's: it starts.
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(90, 120, 150));
  EXPECT_EQ(tracker.Init(frame, 0, cv::Rect_<double>(100, 60, 80, 100), "face"), 0);

  // The face engine takes the file's feature network as its feature model
  // and its landmark network as its landmark model: started on the
  // astronaut's frontal face, the tracker enrols the feature that an engine
  // given the installed networks in their places finds for that face.
  cv::Mat astronaut = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(astronaut.empty());
  vxa::ObjectDetection face_seen;
  ASSERT_TRUE(face_engine_support::EngineFindFace(astronaut, &face_seen));
  vxa::face_recognition::FaceRecognitionConfig reference_settings(face.second, installed + "/feature_face112.mnn",
                                                                  installed + "/face_landmarks98.mnn");
  vxa::face_recognition::FaceEngine reference(reference_settings, vxa::kAIEngineMNN, vxa::kAIEngineMNN);
  ASSERT_EQ(reference.IsOpen(), 0);
  vxa::ObjectDetection expected = face_seen;
  ASSERT_EQ(reference.GetFeature(astronaut, expected), 0);
  ASSERT_EQ(expected.feature.size(), 256u);
  ASSERT_TRUE(vxa::LongTermFaceTracker::IsFrontFace(expected));
  ASSERT_EQ(tracker.Init(astronaut, 0, face_seen.box, "face"), 0);
  EXPECT_TRUE(tracker.front_face_enrolled());
  ASSERT_EQ(tracker.face_gallery().size(), 1u);
  EXPECT_EQ(tracker.face_gallery()[0], expected.feature);
}

// A face planted on the finest (stride 8) level of the face detector's
// network: its cell, and the score its class maps give it.
struct PlantedFace {
  int col, row;
  float score;
};

// The face task's detection network (its catalogue row's tensor names and
// shapes) whose maps answer `faces`: on the stride-8 level's first anchor of
// each planted cell a softmax of face logit(score) against background 0 and
// a zero box delta (the anchor itself, 16 pixels square); nothing anywhere
// else. Gives the sealed file, or empty.
std::string PlantedFaceNetwork(const std::string& dir, const std::vector<PlantedFace>& faces) {
  const vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskFaceAmbarella, vxa::mmdet::kRatio1x1, "");
  const auto& info = config.GetModelDescription()->GetExtraInfo();
  const std::string name = "planted_faces";
  std::ostringstream layout;
  layout << "{\"dir\":\"" << dir << "\",\"name\":\"" << name << "\",\"input\":[\"" << info.input_names[0] << "\","
         << face_engine_support::EngineShape(info.input_shapes[0]) << "],\"outputs\":[";
  for (size_t k = 0; k < info.output_names.size(); ++k) {
    const std::vector<int32_t>& shape = info.output_shapes[k];
    const int c = shape[1], h = shape[2], w = shape[3];
    const auto& cls = info.cls_output_names;
    const bool is_cls = std::find(cls.begin(), cls.end(), info.output_names[k]) != cls.end();
    std::vector<float> v(static_cast<size_t>(c) * h * w, 0.0f);
    auto at = [&](int ch, int y, int x) -> float& { return v[(static_cast<size_t>(ch) * h + y) * w + x]; };
    if (is_cls) {
      // Channel 2a is anchor a's face, 2a + 1 its background.
      for (int ch = 0; ch < c; ch += 2)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) at(ch, y, x) = -20.0f;
      if (info.output_names[k] == cls[0]) {
        for (const PlantedFace& f : faces) at(0, f.row, f.col) = std::log(f.score / (1.0f - f.score));
      }
    }
    const std::string raw = dir + "/planted_face_" + std::to_string(k) + ".f32";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
    layout << (k ? "," : "") << "[\"" << info.output_names[k] << "\"," << face_engine_support::EngineShape(shape)
           << ",\"" << raw << "\"]";
  }
  layout << "]}";
  std::ofstream(dir + "/planted_faces.json") << layout.str();
  const std::string cmd = VEYRA_PYTHON " '" VEYRA_DETECTOR_MODELS "' '" + dir + "/planted_faces.json'";
  if (std::system(cmd.c_str()) != 0) return {};
  const std::string base = dir + "/" + name;
  if (vxa::ModelDencrypt::GetInstance()->EncryptModel(base + ".onnx", base + ".mnn", 1) != 0) return {};
  return base + ".mnn";
}

int LinesContaining(const std::string& text, const std::string& what) {
  std::istringstream lines(text);
  int n = 0;
  for (std::string line; std::getline(lines, line);) n += line.find(what) != std::string::npos;
  return n;
}

// The detector the file opens is the face task's, keeps only faces scoring
// above 0.6, at most 30 of them, and runs at low precision. Seen through a
// network of the face task's shape that answers planted faces: the faces it
// keeps start the IOU tracker's tracks at the update after a start far from
// them (16 pixels square on a 416 x 416 frame, the network's own input).
// The model engine notes low precision (its mode 2) once for every session
// opened so; the face engine opens its own, counted apart.
TEST(LongTermFaceTracker, TheDetectorKeepsThirtyFacesAboveSixTenthsAtLowPrecision) {
  const std::string installed = veyra_models_test::ModelsFolder();
  if (!std::ifstream(installed + "/feature_face112.mnn").good() ||
      !std::ifstream(installed + "/face_landmarks98.mnn").good())
    GTEST_FAIL() << "no installed face networks in " << installed;
  constexpr const char* kLowPrecision = "model engine: precision mode 2 is not available here";
  std::vector<PlantedFace> thirty_two;
  for (int i = 0; i < 32; ++i) thirty_two.push_back({2 + 4 * (i % 8), 2 + 4 * (i / 8), 0.95f - 0.008f * i});
  struct Case {
    const char* what;
    std::vector<PlantedFace> planted;
    std::vector<bool> kept;
  };
  std::vector<bool> top_thirty(32, true);
  top_thirty[30] = top_thirty[31] = false;
  const Case cases[] = {
      {"around the threshold", {{5, 5, 0.58f}, {20, 5, 0.62f}, {35, 5, 0.9f}, {5, 20, 0.55f}}, {false, true, true, false}},
      {"thirty-two above it", thirty_two, top_thirty},
  };
  const cv::Mat frame(416, 416, CV_8UC3, cv::Scalar(90, 120, 150));
  const cv::Rect_<double> start(360, 360, 40, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cfgtest::ConfigFile dir("ltface-planted");
    const std::string models = dir.path() + "/models";
    ASSERT_EQ(std::system(("mkdir -p '" + models + "/f'").c_str()), 0);
    const std::string network = PlantedFaceNetwork(models + "/f", c.planted);
    ASSERT_FALSE(network.empty());
    for (const char* name : {"feature_face112.mnn", "face_landmarks98.mnn"}) {
      std::ifstream in(installed + "/" + name, std::ios::binary);
      std::ofstream(models + "/" + name, std::ios::binary) << in.rdbuf();
    }
    vxa::LongTermFaceTracker tracker(nullptr);
    int notes = 0;
    {
      crv::testing::LogCapture log;
      ASSERT_EQ(dir.Read(tracker,
                         "{\"LongTermFaceTracker\": {\"model_path\": {\"detector_model\": \"" +
                             network.substr(models.size() + 1) +
                             "\", \"feat_model\": \"feature_face112.mnn\", \"landmark_model\": "
                             "\"face_landmarks98.mnn\", \"detector_engine\": 1}, " LTF_PARAM("3000", "10", "false") "}}",
                         models + "/"),
                0)
          << log.Text();
      notes = LinesContaining(log.Text(), kLowPrecision);
    }
    {
      crv::testing::LogCapture log;
      vxa::face_recognition::FaceRecognitionConfig settings(network, models + "/feature_face112.mnn",
                                                                  models + "/face_landmarks98.mnn");
      vxa::face_recognition::FaceEngine engine(settings, vxa::kAIEngineMNN, vxa::kAIEngineMNN);
      EXPECT_EQ(notes, LinesContaining(log.Text(), kLowPrecision) + 1) << log.Text();
    }

    ASSERT_EQ(tracker.Init(frame, 0, start, "face"), 0);
    ASSERT_EQ(tracker.Update(frame, 33, start), 0);
    ASSERT_NE(tracker.iou_tracker(), nullptr);
    std::vector<bool> found(c.planted.size(), false);
    for (const vxa::TrackSequencePtr& t : tracker.iou_tracker()->active_tracks_) {
      ASSERT_FALSE(t->boxes_.empty());
      const cv::Rect_<double> b = t->boxes_.back();
      SCOPED_TRACE(b);
      EXPECT_NEAR(b.width, 16.0, 1.0);
      EXPECT_NEAR(b.height, 16.0, 1.0);
      const double cx = b.x + b.width / 2, cy = b.y + b.height / 2;
      size_t i = 0;
      while (i < c.planted.size() &&
             std::hypot(8.0 * c.planted[i].col + 4 - cx, 8.0 * c.planted[i].row + 4 - cy) > 2.0)
        ++i;
      ASSERT_LT(i, c.planted.size()) << "a track on no planted face";
      EXPECT_FALSE(found[i]);
      found[i] = true;
    }
    EXPECT_EQ(found, c.kept);
  }
}

// An engine code no model knows is read like any other: the file's values
// are kept, and the detector refuses the code when it opens (its own code).
TEST(LongTermFaceTracker, AnUnknownEngineCodeIsReadAndRefusedByTheDetector) {
  const cfgtest::ConfigFile config("ltface-engine");
  for (const char* engine : {"7", "-1"}) {
    SCOPED_TRACE(engine);
    vxa::LongTermFaceTracker tracker(nullptr);
    crv::testing::LogCapture log;
    EXPECT_EQ(config.Read(tracker, std::string("{\"LongTermFaceTracker\": {\"model_path\": {\"detector_model\": "
                                               "\"d.mnn\", \"feat_model\": \"f.mnn\", \"landmark_model\": "
                                               "\"l.mnn\", \"detector_engine\": ") +
                                       engine + "}, " LTF_PARAM("500", "5", "true") "}}"),
              vxa::DETECTOR_NEW_OBJS_FAILED);
    EXPECT_EQ(tracker.detector_engine(), std::atoi(engine));
    EXPECT_EQ(tracker.max_lost_recover_ms(), 500);
    EXPECT_EQ(tracker.detect_interval(), 5);
    EXPECT_TRUE(tracker.occlusion_check());
    EXPECT_TRUE(log.ContainsError("LongTermFaceTracker::Failed to create detector.")) << log.Text();
  }
}

// The interval is only kept: any number is taken, a fraction cut toward
// zero. The named models are missing, so the detector does not open, but
// the file's values are in.
TEST(LongTermFaceTracker, TakesTheIntervalAsWritten) {
  const cfgtest::ConfigFile config("ltface-interval");
  for (const cfgtest::WrittenNumber& c : cfgtest::kTakenAsWritten) {
    SCOPED_TRACE(c.text);
    vxa::LongTermFaceTracker tracker(nullptr);
    EXPECT_NE(config.Read(tracker, std::string("{\"LongTermFaceTracker\": {" LTF_MODELS("0") ", \"param\": {"
                                               "\"max_lost_recover_ms\": 500, \"detect_interval\": ") +
                                       c.text + ", \"occ_active\": true}}}"),
              0);
    EXPECT_EQ(tracker.detect_interval(), c.value);
    EXPECT_EQ(tracker.max_lost_recover_ms(), 500);
    EXPECT_TRUE(tracker.occlusion_check());
  }
}

// Init refuses a wrong class, an empty image and a box of 5 pixels or less,
// and leaves the tracker unstarted.
TEST(LongTermFaceTracker, InitRefusals) {
  vxa::LongTermFaceTracker tracker(nullptr);
  // With a detector: each refusal below is the check's own.
  tracker.SetModels(std::make_shared<ltmatch::SceneDetector>(), nullptr);
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(90, 90, 90));
  struct Case {
    cv::Mat image;
    cv::Rect_<double> box;
    const char* label;
  };
  for (const Case& c : {Case{frame, {10, 10, 40, 40}, "person"}, Case{cv::Mat(), {10, 10, 40, 40}, "face"},
                        Case{frame, {10, 10, 5, 40}, "face"}, Case{frame, {10, 10, 40, 5}, "face"}}) {
    EXPECT_EQ(tracker.Init(c.image, 0, c.box, c.label), 1) << c.label << " " << c.box;
    EXPECT_EQ(tracker.iou_tracker(), nullptr);
  }
  // Update before any start reports a detection failure.
  EXPECT_EQ(tracker.Update(frame, 33, {10, 10, 40, 40}), 1);
  EXPECT_EQ(tracker.Init(frame, 0, {10, 10, 5.5, 5.5}, "face"), 0);

  // A tracker whose models were never set up has no detector to follow a
  // start with: the start is refused, not reported as made.
  vxa::LongTermFaceTracker unset(nullptr);
  crv::testing::LogCapture log;
  EXPECT_EQ(unset.Init(frame, 0, {10, 10, 40, 40}, "face"), 1);
  EXPECT_TRUE(log.ContainsError("LongTermFaceTracker::longterm tracker init is failed.")) << log.Text();
  EXPECT_EQ(unset.iou_tracker(), nullptr);
  EXPECT_EQ(unset.Update(frame, 33, {10, 10, 40, 40}), 1);
}

// A recovery time of 0 or less is taken as written: a lost target is then
// reported lost for good (2) at once, where a longer time reports it as
// looked for (3) for the updates less than that time after it was last
// seen. The start here makes no track, so the target is lost from the
// start; the file names missing models, so only the detector stays unset.
TEST(LongTermFaceTracker, ARecoveryTimeOfZeroOrBelowReportsALostTargetLostAtOnce) {
  const cfgtest::ConfigFile config("ltface-recover");
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(90, 90, 90));
  struct Case {
    const char* text;
    int value;
    int status_one_ms_later;
  };
  for (const Case& c : {Case{"2", 2, vxa::LongTermFaceTracker::kRecovering},
                        Case{"1", 1, vxa::LongTermFaceTracker::kLostForGood},
                        Case{"0", 0, vxa::LongTermFaceTracker::kLostForGood},
                        Case{"-3", -3, vxa::LongTermFaceTracker::kLostForGood}}) {
    SCOPED_TRACE(c.text);
    vxa::LongTermFaceTracker tracker(nullptr);
    EXPECT_NE(config.Read(tracker, std::string("{\"LongTermFaceTracker\": {" LTF_MODELS("0") ", ") +
                                       LTF_PARAM_TEXT(c.text) + "}}"),
              0);
    ASSERT_EQ(tracker.max_lost_recover_ms(), c.value);
    tracker.SetModels(std::make_shared<ltmatch::SceneDetector>(), nullptr);
    tracker.SetTrackFactory([](int64_t, int64_t, const vxa::ObjectDetection&) { return nullptr; });
    ASSERT_EQ(tracker.Init(frame, 5000, {40, 30, 30, 30}, "face"), 0);
    ASSERT_EQ(tracker.tracking_state(), vxa::LongTermFaceTracker::kLost);
    EXPECT_EQ(tracker.Update(frame, 5001, {40, 30, 30, 30}), c.status_one_ms_later);
    EXPECT_EQ(tracker.Update(frame, 5002, {40, 30, 30, 30}), vxa::LongTermFaceTracker::kLostForGood);
  }
}

// A start box that is not a number, or lies at infinity, is the algorithm's
// to refuse: the start fails as the algorithm's, and nothing is started.
TEST(LongTermFaceTracker, AStartBoxOfNoNumberIsRefusedByTheAlgorithm) {
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(90, 90, 90));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const cv::Rect_<double>& box : {cv::Rect_<double>(10, 10, nan, 40), cv::Rect_<double>(10, 10, 40, nan),
                                       cv::Rect_<double>(nan, 10, 40, 40), cv::Rect_<double>(10, inf, 40, 40),
                                       cv::Rect_<double>(10, 10, inf, 40)}) {
    SCOPED_TRACE(box);
    vxa::LongTermFaceTracker tracker(std::make_shared<vxt_zede::StapleTrackerZede>());
    tracker.SetModels(std::make_shared<ltmatch::SceneDetector>(), nullptr);
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Init(frame, 0, box, "face"), 1);
    EXPECT_TRUE(log.ContainsError("LongTermFaceTracker: failed to init tracker algorithm.")) << log.Text();
    EXPECT_FALSE(log.ContainsError("target bbox is too small")) << log.Text();
    EXPECT_EQ(tracker.iou_tracker(), nullptr);
  }
  // The same algorithm takes a plain box.
  vxa::LongTermFaceTracker tracker(std::make_shared<vxt_zede::StapleTrackerZede>());
  tracker.SetModels(std::make_shared<ltmatch::SceneDetector>(), nullptr);
  EXPECT_EQ(tracker.Init(frame, 0, {40, 30, 40, 40}, "face"), 0);
}

// When the IOU tracker starts no track for the start box the target is lost
// (track -1) from the start: it is looked for, taken from the first face
// track that starts, and given up max_lost_recover_ms after the start's own
// time (late here, far from the tracker's construction).
TEST(LongTermFaceTracker, StartWithoutTrackIsLost) {
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(90, 90, 90));
  const cv::Rect_<double> start(40, 30, 30, 30);
  vxa::ObjectDetection face;
  face.label = "face";
  face.score = 0.9f;
  face.box = {90, 50, 30, 30};
  // Refuses the first `refused` tracks, then makes plain ones.
  auto factory = [&frame](int refused) {
    auto calls = std::make_shared<int>(0);
    return [calls, refused, size = frame.size()](int64_t id, int64_t ts, const vxa::ObjectDetection& d) {
      return (*calls)++ < refused ? nullptr : std::make_shared<vxa::TrackSequence>(id, ts, d, size, false, -1, 3);
    };
  };
  {
    // A plain start has its track.
    vxa::LongTermFaceTracker tracker(nullptr);
    tracker.SetModels(std::make_shared<ltmatch::SceneDetector>(), nullptr);
    ASSERT_EQ(tracker.Init(frame, 0, start, "face"), 0);
    EXPECT_GE(tracker.target_track_id(), 0);
    EXPECT_EQ(tracker.tracking_state(), vxa::LongTermFaceTracker::kTracked);
    EXPECT_EQ(tracker.Update(frame, 33, start), 0);
  }
  struct Case {
    const char* what;
    int refused;
    int status_with_face;
  };
  for (const Case& c : {Case{"no track ever", 1 << 30, vxa::LongTermFaceTracker::kRecovering},
                        Case{"only the start refused", 1, 0}}) {
    SCOPED_TRACE(c.what);
    auto faces = std::make_shared<ltmatch::SceneDetector>();
    vxa::LongTermFaceTracker tracker(nullptr);
    tracker.SetModels(faces, nullptr);
    tracker.SetTrackFactory(factory(c.refused));
    const long long t0 = 100000;
    ASSERT_EQ(tracker.Init(frame, t0, start, "face"), 0);
    ASSERT_NE(tracker.iou_tracker(), nullptr);
    EXPECT_EQ(tracker.target_track_id(), -1);
    EXPECT_EQ(tracker.tracking_state(), vxa::LongTermFaceTracker::kLost);
    // Nothing in view: looked for.
    EXPECT_EQ(tracker.Update(frame, t0 + 1000, start), vxa::LongTermFaceTracker::kRecovering);
    faces->balls = {face};
    EXPECT_EQ(tracker.Update(frame, t0 + 2000, start), c.status_with_face);
    if (c.status_with_face == 0) {
      EXPECT_GE(tracker.target_track_id(), 0);
      EXPECT_EQ(tracker.GetTargetPosition(), face.box);
      continue;
    }
    EXPECT_EQ(tracker.target_track_id(), -1);
    // Given up once the recovery time has passed.
    EXPECT_EQ(tracker.Update(frame, t0 + 2999, start), vxa::LongTermFaceTracker::kRecovering);
    EXPECT_EQ(tracker.Update(frame, t0 + 3000, start), vxa::LongTermFaceTracker::kLostForGood);
  }
}

// A face detector that fails with the code it is given.
class FailingFaceDetector : public vxa::Detector {
 public:
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat&, std::vector<vxa::ObjectDetection>&, bool) override { return 5; }
};

// A failed detection reports 1 and leaves the caller's box as the target's.
TEST(LongTermFaceTracker, AFailedDetectionKeepsTheCallersBox) {
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(90, 90, 90));
  vxa::LongTermFaceTracker tracker(nullptr);
  tracker.SetModels(std::make_shared<FailingFaceDetector>(), nullptr);
  ASSERT_EQ(tracker.Init(frame, 0, {40, 30, 30, 30}, "face"), 0);
  const cv::Rect_<double> caller(52, 31, 28, 29);
  EXPECT_EQ(tracker.Update(frame, 33, caller), 1);
  EXPECT_EQ(tracker.GetTargetPosition(), caller);
  // A new start clears the failure.
  EXPECT_EQ(tracker.Init(frame, 66, {40, 30, 30, 30}, "face"), 0);
}

// The frontal test on a 100 x 100 box at (x, 0) with the pupils at c and a
// and the nose tip at n: folded nose ratio above 0.35, folded centre ratio
// above 0.2 and pupils more than 0.4 of the width apart.
TEST(LongTermFaceTracker, FrontalTestFollowsItsThreeRatios) {
  struct Case {
    const char* what;
    float c, a, n;
    double x;
    bool frontal;
  };
  const Case cases[] = {
      {"centred, ratios 0.5", 30, 71, 50, 0, true},
      {"pupils exactly 0.4 apart", 30, 70, 50, 0, false},
      {"pupils the wrong way round", 71, 30, 50, 0, false},
      {"nose ratio 15/42", 30, 71, 56, 0, true},
      {"nose ratio 14/42", 30, 71, 57, 0, false},
      {"nose ratio 27/42, folded 0.357", 30, 71, 44, 0, true},
      {"nose ratio 28/42, folded 0.333", 30, 71, 43, 0, false},
      {"centre ratio 9/42", 30, 71, 50, 12, true},
      {"centre ratio 6/42", 30, 71, 50, 15, false},
      {"centre ratio 34/42, folded 0.19", 30, 71, 50, -13, false},
      {"centre ratio 33/42, folded 0.21", 30, 71, 50, -12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::ObjectDetection face;
    face.box = {c.x, 0, 100, 100};
    face.keypoints.assign(106, cv::Point2f(0, 0));
    face.keypoints[96].x = c.c;
    face.keypoints[97].x = c.a;
    face.keypoints[54].x = c.n;
    EXPECT_EQ(vxa::LongTermFaceTracker::IsFrontFace(face), c.frontal);
  }
  // A box without width: the pupils' spread over it is infinite, so only
  // the other two ratios and the pupils' order decide (centre at x).
  struct Flat {
    const char* what;
    float c, a;
    double x;
    bool frontal;
  };
  for (const Flat& f : {Flat{"pupils in order", 30, 71, 50, true}, Flat{"pupils the wrong way round", 71, 30, 50, false},
                        Flat{"centre ratio 71/42", 30, 71, 0, false}}) {
    SCOPED_TRACE(f.what);
    vxa::ObjectDetection face;
    face.box = {f.x, 0, 0, 100};
    face.keypoints.assign(106, cv::Point2f(0, 0));
    face.keypoints[96].x = f.c;
    face.keypoints[97].x = f.a;
    face.keypoints[54].x = 50;
    EXPECT_EQ(vxa::LongTermFaceTracker::IsFrontFace(face), f.frontal);
  }
  // Without the landmarks there is nothing to measure.
  vxa::ObjectDetection bare;
  bare.box = {0, 0, 100, 100};
  EXPECT_FALSE(vxa::LongTermFaceTracker::IsFrontFace(bare));
}

// A face track right next to the target takes it over: closer than 1.2 of
// its width across and 2 of its height down, with half the base similarity
// (0.35). Right after Init the target box is still the zero box, at the
// corner, and the only track is the start's, a 30 x 30 box.
TEST(LongTermFaceTracker, ANeighbouringTrackTakesOverTheTarget) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(90, 90, 90));
  struct Case {
    const char* what;
    cv::Rect_<double> start;
    bool taken;
  };
  const Case cases[] = {
      {"35 across, 59 down", {20, 44, 30, 30}, true},
      {"36 across", {21, 44, 30, 30}, false},
      {"60 down", {20, 45, 30, 30}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::LongTermFaceTracker tracker(nullptr);
    tracker.SetModels(std::make_shared<ltmatch::SceneDetector>(), nullptr);
    ASSERT_EQ(tracker.Init(frame, 0, c.start, "face"), 0);
    const int track = tracker.target_track_id();
    ASSERT_GE(track, 0);
    ASSERT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>());
    EXPECT_EQ(tracker.FaceOccluded(), c.taken);
    EXPECT_EQ(tracker.target_track_id(), track);
    if (!c.taken) {
      EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>());
      EXPECT_TRUE(tracker.track_similarity().empty());
      continue;
    }
    EXPECT_EQ(tracker.GetTargetPosition(), c.start);
    EXPECT_EQ(tracker.tracking_state(), vxa::LongTermFaceTracker::kTracked);
    EXPECT_FLOAT_EQ(tracker.track_similarity().at(track), 0.35f);
    // A new start forgets the scores of the last one's tracks.
    ASSERT_EQ(tracker.Init(frame, 33, c.start, "face"), 0);
    EXPECT_TRUE(tracker.track_similarity().empty());
  }
  // A target whose track went missing is tracked again on the neighbour's.
  auto faces = std::make_shared<ltmatch::SceneDetector>();
  vxa::LongTermFaceTracker tracker(nullptr);
  tracker.SetModels(faces, nullptr);
  const cv::Rect_<double> start(40, 30, 30, 30);
  ASSERT_EQ(tracker.Init(frame, 0, start, "face"), 0);
  vxa::ObjectDetection beside;
  beside.label = "face";
  beside.score = 0.9f;
  beside.box = {75, 30, 30, 30};
  faces->balls = {beside};
  ASSERT_EQ(tracker.Update(frame, 33, start), 0);
  ASSERT_EQ(tracker.tracking_state(), vxa::LongTermFaceTracker::kUnmatched);
  EXPECT_TRUE(tracker.FaceOccluded());
  EXPECT_EQ(tracker.tracking_state(), vxa::LongTermFaceTracker::kTracked);
  EXPECT_EQ(tracker.GetTargetPosition(), beside.box);
}


// A face that covers more than a fifth of the frame (3840 of 160 x 120) and
// over five times the largest target box of the last five seconds is a
// false detection, left out of the IOU tracker's update: the target's track
// then misses it. Without a box history only the fifth of the frame counts.
TEST(LongTermFaceTracker, LeavesOutAFaceFarLargerThanTheTargetWasLately) {
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(90, 90, 90));
  struct Case {
    const char* what;
    bool history;  // one update with no face first: the caller's 30 x 30 box
    double width, height;
    bool kept;
  };
  const Case cases[] = {
      {"no history, 3600", false, 60, 60, true},     {"no history, 3840", false, 64, 60, true},
      {"no history, 3844", false, 62, 62, false},    {"history 900, 4489", true, 67, 67, true},
      {"history 900, 4500", true, 75, 60, true},     {"history 900, 4624", true, 68, 68, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto faces = std::make_shared<ltmatch::SceneDetector>();
    vxa::LongTermFaceTracker tracker(nullptr);
    tracker.SetModels(faces, nullptr);
    vxa::ObjectDetection face;
    face.label = "face";
    face.score = 0.9f;
    face.box = {40, 30, c.width, c.height};
    ASSERT_EQ(tracker.Init(frame, 0, face.box, "face"), 0);
    const cv::Rect_<double> caller(40, 30, 30, 30);
    if (c.history) {
      ASSERT_EQ(tracker.Update(frame, 33, caller), 0);
      ASSERT_EQ(tracker.box_history().size(), 1u);
    }
    faces->balls = {face};
    ASSERT_EQ(tracker.Update(frame, 66, caller), 0);
    EXPECT_EQ(tracker.tracking_state(),
              c.kept ? vxa::LongTermFaceTracker::kTracked : vxa::LongTermFaceTracker::kUnmatched);
    EXPECT_EQ(tracker.GetTargetPosition(), c.kept ? face.box : caller);
  }
  // A new start forgets the boxes of the last one: with them (900) the 62 x
  // 62 face would be kept.
  auto faces = std::make_shared<ltmatch::SceneDetector>();
  vxa::LongTermFaceTracker tracker(nullptr);
  tracker.SetModels(faces, nullptr);
  vxa::ObjectDetection face;
  face.label = "face";
  face.score = 0.9f;
  face.box = {40, 30, 62, 62};
  ASSERT_EQ(tracker.Init(frame, 0, face.box, "face"), 0);
  ASSERT_EQ(tracker.Update(frame, 33, {40, 30, 30, 30}), 0);
  ASSERT_EQ(tracker.Init(frame, 66, face.box, "face"), 0);
  EXPECT_TRUE(tracker.box_history().empty());
  faces->balls = {face};
  ASSERT_EQ(tracker.Update(frame, 99, {40, 30, 30, 30}), 0);
  EXPECT_EQ(tracker.tracking_state(), vxa::LongTermFaceTracker::kUnmatched);
}

}  // namespace
