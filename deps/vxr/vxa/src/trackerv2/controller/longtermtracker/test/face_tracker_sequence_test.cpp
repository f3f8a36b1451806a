// The face tracker on made sequences of two real people: the astronaut's
// and Grace Hopper's heads, cut from their photographs, move over a real
// background along known paths. Faces come from the installed trained face
// network, heads from the same network's faces widened to the head, and the
// face features and landmarks from the installed networks of the face
// engine. The OTB success and precision measures come from numpy, next to
// OpenCV's CSRT tracker on the same frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "application/face_recognition/face_engine/face_engine.h"
#include "detector/detector.h"
#include "detector/yolov8_detector/camera/detector_config.h"
#include "detector/yolov8_detector/camera/yolov8_detector_context.h"
#include "face_engine_support.h"
#include "made_sequences.h"
#include "scratch_dir.h"
#include "trackerv2/box_util.h"
#include "trackerv2/controller/longtermtracker/tvk_face_tracker.h"

namespace {

using madeseq::kData;
using madeseq::OtbScores;
using madeseq::Report;
using madeseq::RunOpenCv;
using madeseq::Sequence;

const char* const kHopperPhoto = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

// The faces of the trained face network, widened to the whole head: the
// head detector of these sequences.
class HeadsFromFaces : public vxa::Detector {
 public:
  explicit HeadsFromFaces(std::shared_ptr<vxa::Detector> faces) : faces_(std::move(faces)) {}
  int IsOpen() const override { return faces_->IsOpen(); }
  int Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& detections, bool nms) override {
    std::vector<vxa::ObjectDetection> faces;
    const int r = faces_->Detect(image, faces, nms);
    if (r != 0) return r;
    for (vxa::ObjectDetection f : faces) {
      const cv::Rect_<double> b = f.box;
      f.box = cv::Rect_<double>(b.x - 0.25 * b.width, b.y - 0.45 * b.height, 1.5 * b.width, 1.65 * b.height);
      f.class_id = 0;
      f.label = "head";
      f.keypoints.clear();
      f.keypoint_scores.clear();
      detections.push_back(f);
    }
    return 0;
  }

 private:
  std::shared_ptr<vxa::Detector> faces_;
};

// The two heads' positions over the frames, and whether each is shown.
struct Placement {
  cv::Point centre;
  bool shown = true;
};

struct TwoHeads {
  Sequence target;               // frames and the astronaut's head
  std::vector<cv::Rect_<double>> other;  // Hopper's head (empty when not shown)
};

class FaceTrackerSequence : public testing::Test {
 protected:
  void SetUp() override {
    models_ = face_engine_support::EngineModelsFolder();
    if (!std::ifstream(models_ + "/abcd1234.mnn").good() || !std::ifstream(models_ + "/feature_face112.mnn").good() ||
        !std::ifstream(models_ + "/face_landmarks98.mnn").good())
      GTEST_SKIP() << "no installed face networks in " << models_;
    const vxa::camera::Yolov8DetectionConfig config(vxa::camera::kFace, "abcd1234");
    faces_ = std::make_shared<vxa::camera::Yolov8DetectorContext>(models_ + "/abcd1234.mnn", config, vxa::kAIEngineMNN);
    ASSERT_EQ(faces_->IsOpen(), 0);
    const auto detector = face_engine_support::EngineDetectorModel(dir_.path());
    ASSERT_FALSE(detector.second.empty());
    vxa::face_recognition::FaceRecognitionConfig settings(detector.second, models_ + "/feature_face112.mnn",
                                                          models_ + "/face_landmarks98.mnn");
    engine_ = std::make_shared<vxa::face_recognition::FaceEngine>(settings, vxa::kAIEngineMNN, vxa::kAIEngineMNN);
    ASSERT_EQ(engine_->IsOpen(), 0);

    const cv::Mat astronaut = cv::imread(std::string(kData) + "astronaut.png");
    const cv::Mat hopper = cv::imread(kHopperPhoto);
    background_ = cv::imread(std::string(kData) + "motorcycle_right.png");
    ASSERT_FALSE(astronaut.empty());
    ASSERT_FALSE(hopper.empty());
    ASSERT_FALSE(background_.empty());
    cv::resize(background_, background_, cv::Size(640, 480));
    // Each head as the photograph shows it, hair and chin included.
    cv::resize(astronaut(cv::Rect(140, 14, 170, 200)), astronaut_head_, cv::Size(136, 160), 0, 0, cv::INTER_AREA);
    cv::resize(hopper(cv::Rect(150, 40, 220, 260)), hopper_head_, cv::Size(136, 160), 0, 0, cv::INTER_AREA);
  }

  // Pastes the heads at their places; Hopper is drawn last, in front.
  TwoHeads Make(const std::vector<Placement>& astronaut, const std::vector<Placement>& hopper) const {
    TwoHeads out;
    const cv::Rect frame_rect(0, 0, background_.cols, background_.rows);
    auto paste = [&](cv::Mat& frame, const cv::Mat& head, const Placement& p) {
      const cv::Rect at(p.centre.x - head.cols / 2, p.centre.y - head.rows / 2, head.cols, head.rows);
      const cv::Rect inside = at & frame_rect;
      if (!p.shown || inside.area() == 0) return cv::Rect_<double>();
      head(cv::Rect(inside.x - at.x, inside.y - at.y, inside.width, inside.height)).copyTo(frame(inside));
      return cv::Rect_<double>(inside);
    };
    for (size_t f = 0; f < astronaut.size(); ++f) {
      cv::Mat frame = background_.clone();
      out.target.truth.push_back(paste(frame, astronaut_head_, astronaut[f]));
      out.other.push_back(paste(frame, hopper_head_, hopper[f]));
      out.target.frames.push_back(frame);
    }
    return out;
  }

  std::unique_ptr<vxa::TvkFaceTracker> MakeTracker() {
    auto tracker = std::make_unique<vxa::TvkFaceTracker>(nullptr);
    tracker->SetModels(std::make_shared<HeadsFromFaces>(faces_), faces_, engine_);
    return tracker;
  }

  // The trained network's face inside the truth head of the first frame.
  cv::Rect_<double> FirstFace(const TwoHeads& s) const {
    std::vector<vxa::ObjectDetection> faces;
    EXPECT_EQ(faces_->Detect(s.target.frames[0], faces, true), 0);
    for (const auto& f : faces)
      if ((f.box & s.target.truth[0]).area() > 0.9 * f.box.area()) return f.box;
    return {};
  }

  // Whose head the box is on: 0 the astronaut's, 1 Hopper's, -1 neither.
  static int Whose(const TwoHeads& s, size_t f, const cv::Rect_<double>& box) {
    const double a = s.target.truth[f].area() > 0 ? vxa::BoxUtil::IOU(box, s.target.truth[f]) : 0.0;
    const double h = s.other[f].area() > 0 ? vxa::BoxUtil::IOU(box, s.other[f]) : 0.0;
    if (a < 0.3 && h < 0.3) return -1;
    return a >= h ? 0 : 1;
  }

  std::string models_;
  vxa_test::ScratchDir dir_{"face-tracker"};
  std::shared_ptr<vxa::Detector> faces_;
  std::shared_ptr<vxa::face_recognition::FaceEngine> engine_;
  cv::Mat background_, astronaut_head_, hopper_head_;
};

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
  const auto csrt = RunOpenCv(s.target, [] { return cv::TrackerCSRT::create(); });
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
  const auto csrt = RunOpenCv(s.target, [] { return cv::TrackerCSRT::create(); });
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
// frame 45. The identity checks of the followed head and of the other heads
// must move the target back to the astronaut within a few check intervals,
// and keep it there.
TEST_F(FaceTrackerSequence, TakesTheTargetBackFromAStrangerInItsPlace) {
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

  int on_other_after = 0, back_at = -1, last = 0, switches = 0;
  std::vector<cv::Rect_<double>> ours{s.target.truth[0]};
  for (int f = 1; f < n; ++f) {
    const int status = tracker->Update(s.target.frames[f], f * 33LL, tracker->GetTargetPosition());
    const cv::Rect_<double> box = status == 0 ? tracker->GetTargetPosition() : cv::Rect_<double>();
    ours.push_back(box);
    const int who = Whose(s, static_cast<size_t>(f), box);
    if (who != -1 && who != last) ++switches;
    if (who != -1) last = who;
    if (f >= 45 && who == 0 && back_at < 0) back_at = f;
    if (back_at >= 0 && who == 1) ++on_other_after;
    if (std::getenv("VEYRA_TRACE_SEQUENCE")) {
      const auto& scores = tracker->track_reid_scores();
      const auto own = scores.find(tracker->head_track_id());
      std::printf("%d status %d state %d track %d who %d score %.3f features %zu\n", f, status, tracker->head_state(),
                  tracker->head_track_id(), who, own == scores.end() ? -1.0f : own->second,
                  tracker->face_features().size());
    }
  }
  const auto csrt = RunOpenCv(s.target, [] { return cv::TrackerCSRT::create(); });
  const std::vector<double> scores = OtbScores(s.target, {ours, csrt});
  ASSERT_EQ(scores.size(), 4u);
  Report("face-stranger", scores);
  std::printf("face-stranger identity switches %d, back on the astronaut at frame %d\n", switches, back_at);
  ASSERT_GE(back_at, 45) << "the astronaut is taken back";
  // She is whole in view from frame 57: two check intervals later at most.
  EXPECT_LE(back_at, 80);
  EXPECT_EQ(on_other_after, 0);
  EXPECT_EQ(Whose(s, n - 1, ours.back()), 0);
  // Hopper's face never joined the target's features: none of them is near
  // her feature by cosine similarity.
  vxa::ObjectDetection hopper_face;
  ASSERT_TRUE(face_engine_support::EngineFindFace(s.target.frames[40], &hopper_face));
  cv::Mat frame = s.target.frames[40];
  ASSERT_EQ(engine_->GetFeature(frame, hopper_face), 0);
  const cv::Mat hf(hopper_face.feature, false);
  ASSERT_FALSE(tracker->face_features().empty());
  for (const std::vector<float>& stored : tracker->face_features()) {
    const cv::Mat sf(stored, false);
    EXPECT_LT(hf.dot(sf) / (cv::norm(hf) * cv::norm(sf)), 0.5);
  }
}

}  // namespace
