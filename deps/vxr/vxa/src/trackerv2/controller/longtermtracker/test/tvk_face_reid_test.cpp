// The face tracker's identity check of one head, on a real face with the
// installed face networks. The stored views of the target are made at a
// chosen cosine similarity to the feature the networks give for that face,
// so each rule of the check is met just inside and just outside its bound.
#include <cmath>

#include "detection_tracker_test_support.h"
#include "face_tracker_sequence.h"

namespace {

using namespace facesequence;
using vxa::TvkFaceTracker;

// The face network with a switch that makes it fail.
class SwitchedFaces : public vxa::Detector {
 public:
  explicit SwitchedFaces(std::shared_ptr<vxa::Detector> faces) : faces_(std::move(faces)) {}
  int IsOpen() const override { return faces_->IsOpen(); }
  int Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& detections, bool nms) override {
    if (fail) return 5;
    return faces_->Detect(image, detections, nms);
  }
  bool fail = false;

 private:
  std::shared_ptr<vxa::Detector> faces_;
};

class FaceReidCheck : public FaceTrackerSequence {
 protected:
  void SetUp() override {
    FaceTrackerSequence::SetUp();
    if (HasFatalFailure()) return;
    const TwoHeads s = Make({{cv::Point(320, 240), true}}, {{cv::Point(0, 0), false}});
    frame_ = s.target.frames[0];
    face_ = FirstFace(s);
    ASSERT_GT(face_.area(), 0);
    head_ = HeadsFromFaces::HeadOfFace(face_);
    // The feature and landmarks the check computes for this face.
    view_.box = face_;
    ASSERT_EQ(engine_->GetFeature(frame_, view_), 0);
    ASSERT_TRUE(TvkFaceTracker::IsFrontFace(view_));
    const cv::Mat g(view_.feature, true);
    unit_ = g / cv::norm(g);
    switched_ = std::make_shared<SwitchedFaces>(faces_);
  }

  // A unit vector at cosine `similarity` to the face's feature; `axis`
  // picks one of several mutually orthogonal directions away from it.
  std::vector<float> At(double similarity, int axis = 0) const {
    std::vector<cv::Mat> basis{unit_};
    cv::Mat e;
    for (int k = 0; k <= axis; ++k) {
      e = cv::Mat::zeros(unit_.size(), CV_32F);
      e.at<float>(k) = 1.0f;
      for (const cv::Mat& b : basis) e -= b.dot(e) * b;
      e /= cv::norm(e);
      basis.push_back(e.clone());
    }
    const cv::Mat v = similarity * unit_ + std::sqrt(1.0 - similarity * similarity) * e;
    return std::vector<float>(v.begin<float>(), v.end<float>());
  }

  // A tracker started on the face with no face registered, then given
  // the face engine: the views it stores are the ones a test registers.
  std::unique_ptr<TvkFaceTracker> Started() {
    auto tracker = std::make_unique<TvkFaceTracker>(nullptr);
    tracker->SetModels(heads_, switched_, nullptr);
    heads_->script.assign(1, {trktest::Det(head_.x, head_.y, head_.width, head_.height, 0, "head")});
    EXPECT_EQ(tracker->Init(frame_, 0, face_, "face"), 0);
    tracker->SetModels(heads_, switched_, engine_);
    return tracker;
  }

  // The face's box in whole pixels.
  cv::Rect_<double> WholePixelFace() const {
    return {std::round(face_.x), std::round(face_.y), std::round(face_.width), std::round(face_.height)};
  }

  // The engine's views of the faces at `f` and `g`, which it tells apart.
  void DistinctViews(const cv::Rect_<double>& f, const cv::Rect_<double>& g, vxa::ObjectDetection& a,
                     vxa::ObjectDetection& b) {
    a.box = f;
    b.box = g;
    ASSERT_EQ(engine_->GetFeature(frame_, a), 0);
    ASSERT_EQ(engine_->GetFeature(frame_, b), 0);
    const cv::Mat x(a.feature, true), y(b.feature, true);
    ASSERT_LT(x.dot(y) / (cv::norm(x) * cv::norm(y)), 0.99);
  }

  void Register(TvkFaceTracker& tracker, const std::vector<float>& stored) const {
    vxa::ObjectDetection d = view_;
    d.feature = stored;
    tracker.FrontFaceInit(frame_, d);
  }

  // Heads vanish until the target's head track is gone; returns the
  // timestamp of the update that found it gone.
  long long Lose(TvkFaceTracker& tracker) {
    heads_->script.assign(1, {});
    long long now = 0;
    for (int f = 1; f <= 30 && tracker.head_state() != TvkFaceTracker::kLost; ++f) {
      now = f * 33LL;
      tracker.Update(frame_, now, head_);
    }
    EXPECT_EQ(tracker.head_state(), TvkFaceTracker::kLost);
    return now;
  }

  cv::Mat frame_;
  cv::Rect_<double> face_, head_;
  vxa::ObjectDetection view_;
  cv::Mat unit_;
  std::shared_ptr<dtrtest::ScriptedDetector> heads_ = std::make_shared<dtrtest::ScriptedDetector>();
  std::shared_ptr<SwitchedFaces> switched_;
};

struct OwnCase {
  const char* name;
  double similarity;
  bool learnt;
};

// The target's own head: its similarity is recorded; a frontal view is
// learnt only strictly between 0.2 and the similarity scale (0.7).
TEST_F(FaceReidCheck, TheTargetsOwnHeadRecordsItsScoreAndLearnsMiddlingViews) {
  const OwnCase cases[] = {
      {"just below the scale", 0.69, true},
      {"well inside", 0.62, true},
      {"half way", 0.45, true},
      {"just above the floor", 0.21, true},
      {"just below the floor", 0.19, false},
      {"unlike", 0.05, false},
      {"just above the scale", 0.71, false},
      {"the same view", 0.999, false},
  };
  for (const OwnCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto tracker = Started();
    Register(*tracker, At(c.similarity));
    ASSERT_TRUE(tracker->front_face_registered());
    const int own = tracker->head_track_id();
    EXPECT_NEAR(tracker->track_reid_scores().at(own), 0.7f, 1e-6);
    EXPECT_FALSE(tracker->ReidEngine(frame_, head_, own));
    EXPECT_NEAR(tracker->track_reid_scores().at(own), c.similarity, 2e-3);
    ASSERT_EQ(tracker->face_features().size(), c.learnt ? 2u : 1u);
    if (c.learnt) {
      const cv::Mat added(tracker->face_features()[1], false);
      EXPECT_NEAR(added.dot(unit_) / cv::norm(added), 1.0, 1e-4) << "the view's own feature";
    }
    EXPECT_EQ(tracker->head_track_id(), own);
  }
}

// The similarity is the best over the stored views, and the list keeps at
// most eight: the ninth removes the fifth, the first four stay.
TEST_F(FaceReidCheck, TheBestStoredViewCountsAndTheFifthMakesRoom) {
  auto tracker = Started();
  std::vector<std::vector<float>> stored;
  // Seven far views and one at 0.66: the best decides, and 0.66 is learnt.
  for (int k = 0; k < 8; ++k) stored.push_back(At(k == 5 ? 0.66 : 0.1, k));
  for (const auto& v : stored) Register(*tracker, v);
  ASSERT_EQ(tracker->face_features().size(), 8u);
  const int own = tracker->head_track_id();
  EXPECT_FALSE(tracker->ReidEngine(frame_, head_, own));
  EXPECT_NEAR(tracker->track_reid_scores().at(own), 0.66, 2e-3);
  const auto& kept = tracker->face_features();
  ASSERT_EQ(kept.size(), 8u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(kept[i], stored[i]) << i;
  for (size_t i = 4; i < 7; ++i) EXPECT_EQ(kept[i], stored[i + 1]) << i;
  const cv::Mat added(kept[7], false);
  EXPECT_NEAR(added.dot(unit_) / cv::norm(added), 1.0, 1e-4);
}

struct LostCase {
  const char* name;
  long long elapsed;   // since the last update that was not lost
  double similarity;
  double face_share;   // face area over the caller's box area
  bool taken;
};

// While lost, another head is taken when its face is like the target's by
// more than max(1 - t / 3000, 0.805) x 0.7 and covers more than
// (1 - t / 3000) x 0.6 of the caller's box.
TEST_F(FaceReidCheck, ALostTargetIsTakenBackByFaceAndFaceSize) {
  const LostCase cases[] = {
      {"at once, below the scale", 0, 0.69, 1.0, false},
      {"at once, above the scale", 0, 0.72, 0.65, true},
      {"at once, face too small", 0, 0.72, 0.55, false},
      {"300 later, below 0.63", 300, 0.62, 1.0, false},
      {"300 later, above 0.63", 300, 0.64, 0.6, true},
      {"300 later, face under 0.54", 300, 0.64, 0.5, false},
      {"1500 later", 1500, 0.6, 0.35, true},
      {"1500 later, face under 0.3", 1500, 0.6, 0.25, false},
      {"1500 later, below the floor", 1500, 0.55, 1.0, false},
      {"3000 later, any face size", 3000, 0.58, 0.02, true},
      {"5000 later, any face size", 5000, 0.58, 0.02, true},
      {"5000 later, below the floor", 5000, 0.55, 1.0, false},
  };
  for (const LostCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto tracker = Started();
    Register(*tracker, At(c.similarity));
    const int own = tracker->head_track_id();
    const long long lost_at = Lose(*tracker);
    const cv::Rect_<double> caller(10, 10, face_.width, face_.height / c.face_share);
    if (c.elapsed > 0) tracker->Update(frame_, lost_at + c.elapsed, caller);
    else tracker->Update(frame_, lost_at, caller);
    ASSERT_EQ(tracker->head_state(), TvkFaceTracker::kLost);
    const int other = own + 7;
    EXPECT_EQ(tracker->ReidEngine(frame_, head_, other), c.taken);
    if (c.taken) {
      EXPECT_EQ(tracker->head_track_id(), other);
      EXPECT_EQ(tracker->GetTargetPosition(), head_);
      EXPECT_EQ(tracker->head_state(), TvkFaceTracker::kTracked);
      EXPECT_NEAR(tracker->track_reid_scores().at(other), 0.7f, 1e-6);
    } else {
      EXPECT_EQ(tracker->head_track_id(), own);
      EXPECT_EQ(tracker->GetTargetPosition(), caller);
      EXPECT_EQ(tracker->head_state(), TvkFaceTracker::kLost);
    }
    // Another head's view is never learnt.
    EXPECT_EQ(tracker->face_features().size(), 1u);
  }
}

// The score recorded for a head stays after its track has ended and the
// target has moved to another head, through the identity passes that
// follow, until the next start.
TEST_F(FaceReidCheck, ScoresOfEndedHeadTracksStayUntilTheNextStart) {
  auto tracker = Started();
  Register(*tracker, At(0.72));
  const int own = tracker->head_track_id();
  const long long lost_at = Lose(*tracker);
  const cv::Rect_<double> caller(10, 10, face_.width, face_.height / 0.65);
  tracker->Update(frame_, lost_at, caller);
  const int other = own + 7;
  ASSERT_TRUE(tracker->ReidEngine(frame_, head_, other));
  // The new target's head has no track either: lost again, and the passes
  // of the lost updates run over the heads in view.
  for (int f = 1; f <= 3; ++f) tracker->Update(frame_, lost_at + 33LL * f, caller);
  ASSERT_EQ(tracker->head_state(), TvkFaceTracker::kLost);
  EXPECT_EQ(tracker->track_reid_scores(), (std::map<int, float>{{own, 0.7f}, {other, 0.7f}}));
  tracker->SetModels(heads_, switched_, nullptr);
  heads_->script.assign(1, {trktest::Det(head_.x, head_.y, head_.width, head_.height, 0, "head")});
  ASSERT_EQ(tracker->Init(frame_, lost_at + 200, face_, "face"), 0);
  EXPECT_TRUE(tracker->track_reid_scores().empty());
}

// Lost for 1500, the face must cover more than exactly 0.5 x 0.6 = 0.3 of
// the last head box: a face of exactly that share is not enough.
TEST_F(FaceReidCheck, ALostTargetNeedsAFaceOfMoreThanTheShareExactly) {
  const float face_area = static_cast<float>(face_.width * face_.height);
  // A last head box one pixel wide whose area makes the share 0.3 exactly
  // in single precision, and one a step smaller, where it is just above.
  float at = face_area / 0.3f;
  while (face_area / at > 0.3f) at = std::nextafter(at, 1e30f);
  while (face_area / at < 0.3f) at = std::nextafter(at, 0.0f);
  ASSERT_EQ(face_area / at, 0.3f);
  float above = at;
  while (!(face_area / above > 0.3f)) above = std::nextafter(above, 0.0f);
  for (const auto& [height, taken] : {std::make_pair(at, false), std::make_pair(above, true)}) {
    SCOPED_TRACE(taken ? "just above" : "exactly the share");
    auto tracker = Started();
    Register(*tracker, At(0.6));
    const int own = tracker->head_track_id();
    const long long lost_at = Lose(*tracker);
    const cv::Rect_<double> caller(10, 10, 1, height);
    tracker->Update(frame_, lost_at + 1500, caller);
    ASSERT_EQ(tracker->head_state(), TvkFaceTracker::kLost);
    EXPECT_EQ(tracker->ReidEngine(frame_, head_, own + 7), taken);
  }
}

// Long lost, the similarity needed is its floor, 1.15 x 0.7 x 0.7 in single
// precision: a face of exactly that similarity is not enough, one a float
// step above it is.
TEST_F(FaceReidCheck, ALongLostTargetNeedsMoreThanTheFloorExactly) {
  const float floor = 1.15f * 0.7f * 0.7f;
  // The similarity the check computes for a stored view at cosine c, read
  // from the score it records for the target's own head.
  const auto similarity_at = [&](double c) {
    auto probe = Started();
    Register(*probe, At(c));
    const int own = probe->head_track_id();
    probe->ReidEngine(frame_, head_, own);
    return probe->track_reid_scores().at(own);
  };
  double lo = 0.3, hi = 0.9;
  ASSERT_LT(similarity_at(lo), floor);
  ASSERT_GT(similarity_at(hi), floor);
  for (int k = 0; k < 60 && hi - lo > 1e-15; ++k) {
    const double mid = (lo + hi) / 2;
    (similarity_at(mid) < floor ? lo : hi) = mid;
  }
  // Just past the boundary, a view whose similarity is the floor itself and
  // one whose similarity is above it.
  double exact = -1, above = -1;
  for (double c = lo; c < lo + 4e-6 && (exact < 0 || above < 0); c += 2e-9) {
    const float v = similarity_at(c);
    if (v == floor && exact < 0) exact = c;
    if (v > floor && above < 0) above = c;
  }
  ASSERT_GE(exact, 0) << "no view of exactly the floor near cosine " << lo;
  ASSERT_GE(above, 0);
  for (const auto& [c, taken] : {std::make_pair(exact, false), std::make_pair(above, true)}) {
    SCOPED_TRACE(taken ? "above the floor" : "exactly the floor");
    auto tracker = Started();
    Register(*tracker, At(c));
    const int own = tracker->head_track_id();
    const long long lost_at = Lose(*tracker);
    const cv::Rect_<double> caller(10, 10, face_.width, face_.height);
    tracker->Update(frame_, lost_at + 5000, caller);
    ASSERT_EQ(tracker->head_state(), TvkFaceTracker::kLost);
    EXPECT_EQ(tracker->ReidEngine(frame_, head_, own + 7), taken);
  }
}

struct TrackedCase {
  const char* name;
  double own_pass;     // similarity of a pass on the target's head first; 0: none
  double similarity;   // the other head's
  bool taken;
};

// While the target is followed, another head is taken only when its face
// beats the target's recorded score by more than 0.2 (and the scale).
TEST_F(FaceReidCheck, AFollowedTargetGivesWayOnlyToAClearlyBetterFace) {
  const TrackedCase cases[] = {
      // Registration records the scale, 0.7, for the target.
      {"0.2 above the registered score", 0.0, 0.93, true},
      {"less than 0.2 above", 0.0, 0.88, false},
      // A pass on the target's own head at 0.75 raises what is needed.
      {"own score 0.75", 0.75, 0.75, false},
  };
  for (const TrackedCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto tracker = Started();
    Register(*tracker, At(c.own_pass > 0 ? c.own_pass : c.similarity));
    const int own = tracker->head_track_id();
    if (c.own_pass > 0) {
      EXPECT_FALSE(tracker->ReidEngine(frame_, head_, own));
      EXPECT_NEAR(tracker->track_reid_scores().at(own), c.own_pass, 2e-3);
    }
    const cv::Rect_<double> before = tracker->GetTargetPosition();
    EXPECT_EQ(tracker->ReidEngine(frame_, head_, own + 3), c.taken);
    EXPECT_EQ(tracker->head_track_id(), c.taken ? own + 3 : own);
    if (!c.taken) EXPECT_EQ(tracker->GetTargetPosition(), before);
  }
}

// Before a frontal face is registered, a pass on another head does nothing
// and a pass on the target's head registers the frontal view it finds.
TEST_F(FaceReidCheck, WithoutARegisteredFaceOnlyTheTargetsHeadRegistersIt) {
  auto tracker = Started();
  const int own = tracker->head_track_id();
  EXPECT_FALSE(tracker->ReidEngine(frame_, head_, own + 1));
  EXPECT_FALSE(tracker->front_face_registered());
  EXPECT_TRUE(tracker->face_features().empty());
  EXPECT_EQ(tracker->head_track_id(), own);
  EXPECT_FALSE(tracker->ReidEngine(frame_, head_, own));
  EXPECT_TRUE(tracker->front_face_registered());
  ASSERT_EQ(tracker->face_features().size(), 1u);
  EXPECT_EQ(tracker->face_features()[0], view_.feature);
  EXPECT_NEAR(tracker->track_reid_scores().at(own), 0.7f, 1e-6);
}

// The face inside the head is the detection overlapping it by more than
// 0.2 IOU; a failed face detection keeps the face of the last search.
TEST_F(FaceReidCheck, TheFaceSearchKeepsItsLastFaceWhenTheDetectorFails) {
  auto tracker = Started();
  Register(*tracker, At(0.65));
  const int own = tracker->head_track_id();
  // A head box far from the face: no face, nothing recorded.
  EXPECT_FALSE(tracker->ReidEngine(frame_, {0, 0, 60, 60}, own));
  EXPECT_NEAR(tracker->track_reid_scores().at(own), 0.7f, 1e-6);
  EXPECT_EQ(tracker->face_features().size(), 1u);
  // The detector fails after a search that found the face: that face is
  // used again, whatever the head box.
  tracker->FaceBoxUpdate(frame_, head_);
  switched_->fail = true;
  EXPECT_FALSE(tracker->ReidEngine(frame_, {0, 0, 60, 60}, own));
  EXPECT_NEAR(tracker->track_reid_scores().at(own), 0.65, 2e-3);
  EXPECT_EQ(tracker->face_features().size(), 2u);
}

// Of faces that overlap the head box equally, the first one found is the
// head's face: the score recorded for the target is that of its own view.
TEST_F(FaceReidCheck, OfEquallyOverlappingFacesTheFirstIsTheHeads) {
  auto tracker = Started();
  // Whole pixels, so that both faces lie inside the head box with the same
  // area and the two overlaps are equal to the last bit.
  const cv::Rect_<double> f = WholePixelFace();
  const double shift = std::round(f.height / 4);
  const cv::Rect_<double> g(f.x, f.y - shift, f.width, f.height);
  const cv::Rect_<double> head(f.x - 4, g.y - 4, f.width + 8, f.height + shift + 8);
  vxa::ObjectDetection first, second;
  ASSERT_NO_FATAL_FAILURE(DistinctViews(f, g, first, second));
  Register(*tracker, first.feature);
  auto faces = std::make_shared<dtrtest::ScriptedDetector>();
  faces->Push({trktest::Det(f.x, f.y, f.width, f.height, 0, "face"), trktest::Det(g.x, g.y, g.width, g.height, 0, "face")});
  tracker->SetModels(heads_, faces, engine_);
  const int own = tracker->head_track_id();
  EXPECT_FALSE(tracker->ReidEngine(frame_, head, own));
  EXPECT_NEAR(tracker->track_reid_scores().at(own), 1.0, 1e-3);
}

// Of two faces in one frame that both overlap the head box by more than
// 0.2, the one that overlaps it most is the head's face, whichever of the
// two the detector lists first: the score recorded is that of its own view.
TEST_F(FaceReidCheck, OfTwoOverlappingFacesTheBetterOverlapIsTheHeads) {
  const cv::Rect_<double> f = WholePixelFace();
  // A third of a face lower: an overlap of 0.5 with a head box equal to f.
  const cv::Rect_<double> g(f.x, f.y + std::round(f.height / 3), f.width, f.height);
  const cv::Rect_<double> head = f;
  const double lower_overlap = (g & head).area() / (g | head).area();
  ASSERT_GT(lower_overlap, 0.4);
  ASSERT_LT(lower_overlap, 0.6);
  vxa::ObjectDetection own_view, lower;
  ASSERT_NO_FATAL_FAILURE(DistinctViews(f, g, own_view, lower));
  for (const bool better_first : {true, false}) {
    SCOPED_TRACE(better_first ? "the better overlap listed first" : "the better overlap listed last");
    auto tracker = Started();
    Register(*tracker, own_view.feature);
    const auto best = trktest::Det(f.x, f.y, f.width, f.height, 0, "face");
    const auto other = trktest::Det(g.x, g.y, g.width, g.height, 0, "face");
    auto faces = std::make_shared<dtrtest::ScriptedDetector>();
    faces->Push(better_first ? std::vector<vxa::ObjectDetection>{best, other}
                             : std::vector<vxa::ObjectDetection>{other, best});
    tracker->SetModels(heads_, faces, engine_);
    const int own = tracker->head_track_id();
    EXPECT_FALSE(tracker->ReidEngine(frame_, head, own));
    EXPECT_NEAR(tracker->track_reid_scores().at(own), 1.0, 1e-3);
  }
}

// A face is the head's only when it overlaps the head box by more than 0.2:
// at exactly 0.2 (a head box two thirds of a face lower) the search finds
// none and nothing is recorded; at 0.5 the face's own view scores 1.
TEST_F(FaceReidCheck, AFaceMustOverlapTheHeadByMoreThanAFifth) {
  const double k = std::floor(std::round(face_.height) / 3);
  const cv::Rect_<double> f(std::round(face_.x), std::round(face_.y), std::round(face_.width), 3 * k);
  vxa::ObjectDetection view;
  view.box = f;
  ASSERT_EQ(engine_->GetFeature(frame_, view), 0);
  struct Case {
    double shift;  // in thirds of the face's height
    bool found;
  };
  for (const Case& c : {Case{2, false}, Case{1, true}}) {
    SCOPED_TRACE(c.shift);
    const cv::Rect_<double> head(f.x, f.y + c.shift * k, f.width, f.height);
    const double overlap = (f & head).area() / (f | head).area();
    ASSERT_NEAR(overlap, c.found ? 0.5 : 0.2, 1e-12);
    auto tracker = Started();
    Register(*tracker, view.feature);
    auto faces = std::make_shared<dtrtest::ScriptedDetector>();
    faces->Push({trktest::Det(f.x, f.y, f.width, f.height, 0, "face")});
    tracker->SetModels(heads_, faces, engine_);
    const int own = tracker->head_track_id();
    EXPECT_FALSE(tracker->ReidEngine(frame_, head, own));
    EXPECT_NEAR(tracker->track_reid_scores().at(own), c.found ? 1.0 : 0.7, c.found ? 1e-3 : 1e-6);
  }
}

// A face search that fails right after the start uses the starting face:
// the target's own head registers the view of the box the tracker started on.
TEST_F(FaceReidCheck, AFailedSearchRightAfterTheStartUsesTheStartingFace) {
  auto tracker = Started();
  switched_->fail = true;
  const int own = tracker->head_track_id();
  EXPECT_FALSE(tracker->ReidEngine(frame_, head_, own));
  ASSERT_TRUE(tracker->front_face_registered());
  ASSERT_EQ(tracker->face_features().size(), 1u);
  EXPECT_EQ(tracker->face_features()[0], view_.feature);
}

// Each search describes the face it finds in this frame: the astronaut
// moved away from where the tracker started is still the registered face,
// while the place she left shows only the background.
TEST_F(FaceReidCheck, TheCheckDescribesTheFaceFoundInThisFrame) {
  const TwoHeads moved = Make({{cv::Point(160, 240), true}}, {{cv::Point(0, 0), false}});
  const cv::Rect_<double> there = FirstFace(moved);
  ASSERT_GT(there.area(), 0);
  ASSERT_EQ((there & face_).area(), 0);
  cv::Mat frame = moved.target.frames[0].clone();
  vxa::ObjectDetection view;
  view.box = there;
  ASSERT_EQ(engine_->GetFeature(frame, view), 0);
  auto tracker = Started();
  Register(*tracker, view.feature);
  const int own = tracker->head_track_id();
  EXPECT_FALSE(tracker->ReidEngine(moved.target.frames[0], HeadsFromFaces::HeadOfFace(there), own));
  EXPECT_GT(tracker->track_reid_scores().at(own), 0.99f);
}

}  // namespace
