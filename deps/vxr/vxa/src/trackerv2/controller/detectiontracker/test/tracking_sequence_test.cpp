#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>

#include "config_file_support.h"
#include "detection_tracker_test_support.h"
#include "made_sequences.h"
#include "models_folder.h"
#include "tracking_oracle.h"
#include "trackerv2/controller/detectiontracker/person_tracker.h"
#include "trackerv2/controller/detectiontracker/pet_tracker.h"
#include "trackerv2/controller/detectiontracker/shoulder_tracker.h"
#include "pose_estimator/2d/pose_estimator_context.h"

// Single-target tracking on made sequences with exact ground truth: a crop
// of a photograph moves over a real background along a known path, grows
// and shrinks, passes behind an occluder and meets a look-alike. The trained
// detectors find it; the OTB success and precision measures come from
// numpy, next to OpenCV's CSRT and KCF trackers on the same frames.

namespace {

using madeseq::kData;
using madeseq::MakeSequence;
using madeseq::OtbScores;
using madeseq::Report;
using madeseq::RunOpenCv;
using madeseq::Sequence;

// The pet tracker with its configured, trained pet network follows the cat
// of the photograph over grass, with a dimmed mirror image of it crossing
// above. The network misses the pasted cat for runs of frames, during which
// the tracker recovers and holds the last box; the network's boxes also sit
// on the cat rather than on the whole crop, which costs centre precision.
TEST(PetTrackerSequence, FollowsTheCatWithTheTrainedDetector) {
  const std::string models = veyra_models_test::ModelsFolder() + "/";
  ASSERT_TRUE(dtrtest::Exists(models + "520b8331.mnn")) << "no installed pet network in " << models;
  const cv::Mat cat = cv::imread(std::string(kData) + "chelsea.png");
  const cv::Mat bg = cv::imread(std::string(kData) + "grass.png");
  ASSERT_FALSE(cat.empty());
  ASSERT_FALSE(bg.empty());
  cv::Mat target;
  // The cat fills the photograph but for the blurred room on the right.
  cv::resize(cat(cv::Rect(0, 0, 390, 300)), target, cv::Size(), 0.55, 0.55);
  const Sequence s = MakeSequence(target, bg, 60, true, 0.1);

  const cfgtest::ConfigFile config;
  vxa::LongTermPetTracker tracker(nullptr);
  ASSERT_EQ(config.Read(tracker,
                        "{\"LongTermPetTracker\": {\"model_path\": {\"pet_detector_model\": \"520b8331.mnn\", "
                        "\"detector_engine\": 1}, \"param\": {\"max_lost_recover_ms\": 3000}}}",
                        models),
            0);
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "pet"), 0);
  std::vector<cv::Rect_<double>> ours{s.truth[0]};
  int lost = 0;
  for (size_t f = 1; f < s.frames.size(); ++f) {
    const int status = tracker.Update(s.frames[f], static_cast<long long>(f) * 33, {});
    lost += status == vxa::LongTermPetTracker::kLost;
    ours.push_back(status == vxa::LongTermPetTracker::kLost ? cv::Rect_<double>() : tracker.GetTargetPosition());
    if (std::getenv("VEYRA_TRACE_SEQUENCE"))
      std::printf("%zu %d truth %.0f %.0f %.0f %.0f ours %.0f %.0f %.0f %.0f\n", f, status, s.truth[f].x,
                  s.truth[f].y, s.truth[f].width, s.truth[f].height, ours.back().x, ours.back().y, ours.back().width,
                  ours.back().height);
  }
  const auto csrt = RunOpenCv<cv::TrackerCSRT>(s);
  const auto kcf = RunOpenCv<cv::TrackerKCF>(s);
  const std::vector<double> scores = OtbScores(s, {ours, csrt, kcf});
  ASSERT_EQ(scores.size(), 6u);
  Report("pet", scores);
  EXPECT_EQ(lost, 0);
  EXPECT_GT(scores[0], 0.5);
  EXPECT_GT(scores[1], 0.25);
}

// The person tracker with the trained Yolov3 person network follows the
// astronaut's crop over a street-like picture; appearance is never needed
// since only one person overlaps the target.
TEST(PersonTrackerSequence, FollowsTheAstronautWithTheTrainedDetector) {
  const std::string models = veyra_models_test::ModelsFolder() + "/";
  ASSERT_TRUE(dtrtest::Exists(models + "yolov3/a3f0c7d2.mnn")) << "no installed person network in " << models;
  const cv::Mat astronaut = cv::imread(std::string(kData) + "astronaut.png");
  const cv::Mat bg = cv::imread(std::string(kData) + "motorcycle_left.png");
  ASSERT_FALSE(astronaut.empty());
  ASSERT_FALSE(bg.empty());
  cv::Mat target;
  // The astronaut from her hair to the bottom edge, without flag or model.
  cv::resize(astronaut(cv::Rect(20, 12, 345, 500)), target, cv::Size(), 0.42, 0.42);
  const Sequence s = MakeSequence(target, bg, 60, false);

  const cfgtest::ConfigFile config;
  vxa::PersonTrackerv2 tracker(nullptr);
  ASSERT_EQ(config.Read(tracker,
                        "{\"DetectPersonTracker\": {\"model_path\": {\"detector_model\": \"yolov3/a3f0c7d2.mnn\", "
                        "\"detector_engine\": 1, \"roi_reid\": \"reid.mnn\", \"roi_reid_engine\": 1, "
                        "\"roi_reid_task_type\": \"tiny\"}, \"param\": {\"max_unknown_try_num\": 4, "
                        "\"detect_interval\": 6}}}",
                        models),
            0);
  tracker.SetModels(nullptr, std::make_shared<dtrtest::ScriptedReID>());
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "person"), 0);
  std::vector<cv::Rect_<double>> ours{s.truth[0]};
  for (size_t f = 1; f < s.frames.size(); ++f) {
    const int status = tracker.Update(s.frames[f], static_cast<long long>(f), tracker.GetTargetPosition());
    ours.push_back(status == vxa::PersonTrackerv2::kLost ? cv::Rect_<double>() : tracker.GetTargetPosition());
  }
  const auto csrt = RunOpenCv<cv::TrackerCSRT>(s);
  const auto kcf = RunOpenCv<cv::TrackerKCF>(s);
  const std::vector<double> scores = OtbScores(s, {ours, csrt, kcf});
  ASSERT_EQ(scores.size(), 6u);
  Report("person", scores);
  EXPECT_GT(scores[0], 0.65);
  EXPECT_GT(scores[1], 0.6);
}

}  // namespace

namespace {

// Answers with the true head of the frame, relative to the part of the frame
// it is given (a view into the frame).
class TruthHeadDetector : public vxa::Detector {
 public:
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& detections, bool) override {
    cv::Size whole;
    cv::Point ofs;
    image.locateROI(whole, ofs);
    const cv::Rect_<double> seen = head & cv::Rect_<double>(ofs.x, ofs.y, image.cols, image.rows);
    if (seen.area() > 0)
      detections.push_back(dtrtest::Det(seen.x - ofs.x, seen.y - ofs.y, seen.width, seen.height, 4, "head"));
    return 0;
  }
  cv::Rect_<double> head;
};

// The head-and-shoulders tracker over the astronaut's crop: person boxes
// from the ground truth with pixel noise and drop-outs (the person network
// it is configured with is not installed), the true head, and the trained
// pose network for the shoulders. The truth is the head-and-shoulders box
// of hand-marked points of the photograph: head (152, 14, 150, 176),
// shoulder joints (95, 300) and (335, 292). The network puts the shoulders
// higher and narrower, near the suit's collar ring, which the score shows.
TEST(ShoulderTrackerSequence, FollowsHeadAndShouldersWithTheTrainedPoseNetwork) {
  const std::string models = veyra_models_test::ModelsFolder() + "/";
  ASSERT_TRUE(dtrtest::Exists(models + "pose2d/5e1b7c90.mnn")) << "no installed pose network in " << models;
  const cv::Mat astronaut = cv::imread(std::string(kData) + "astronaut.png");
  const cv::Mat bg = cv::imread(std::string(kData) + "motorcycle_right.png");
  ASSERT_FALSE(astronaut.empty());
  ASSERT_FALSE(bg.empty());
  const cv::Rect crop(20, 12, 345, 500);
  cv::Mat target;
  cv::resize(astronaut(crop), target, cv::Size(), 0.42, 0.42);
  const Sequence s = MakeSequence(target, bg, 50, false);

  auto to_frame = [&](size_t f, const cv::Rect_<double>& r) {
    const cv::Rect_<double>& b = s.truth[f];
    const double sx = b.width / crop.width, sy = b.height / crop.height;
    return cv::Rect_<double>(b.x + (r.x - crop.x) * sx, b.y + (r.y - crop.y) * sy, r.width * sx, r.height * sy);
  };
  const cv::Rect_<double> head(152, 14, 150, 176);
  const double lx = 95, rx = 335, ly = 300, ry = 292;
  std::vector<cv::Rect_<double>> truth;
  for (size_t f = 0; f < s.frames.size(); ++f) {
    const cv::Rect_<double> h = to_frame(f, head);
    const cv::Rect_<double> l = to_frame(f, {lx, ly, 0, 0}), r = to_frame(f, {rx, ry, 0, 0});
    const double half = 0.3 * h.width;
    const double left = std::min(h.x, std::min(l.x, r.x) - half);
    const double right = std::max(h.x + h.width, std::max(l.x, r.x) + half);
    truth.push_back({left, h.y, right - left, std::max(l.y, r.y) + 0.4 * h.height - h.y});
  }

  auto person = std::make_shared<dtrtest::ScriptedDetector>();
  auto heads = std::make_shared<TruthHeadDetector>();
  vxa::PoseEstimatorConfig pose_config;
  pose_config.mnn_params.precision = 1;
  auto pose = std::make_shared<vxa::PoseEstimatorContext>(models + "pose2d/5e1b7c90.mnn", pose_config,
                                                          vxa::kAIEngineMNN);
  ASSERT_EQ(pose->IsOpen(), 0);
  vxa::LongTermShoulderTracker tracker(nullptr);
  tracker.SetModels(person, heads, pose);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 2.0);
  for (size_t f = 1; f < s.frames.size(); ++f) {
    const cv::Rect_<double>& b = s.truth[f];
    if (f % 9 == 0) {
      person->Push({});  // the detector misses now and then
    } else {
      person->Push({dtrtest::Det(b.x + noise(rng), b.y + noise(rng), b.width + noise(rng), b.height + noise(rng)),
                    dtrtest::Det(5, 5, 8, 20)});
    }
  }
  heads->head = to_frame(0, head);
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "person"), 0);
  std::vector<cv::Rect_<double>> ours{tracker.GetTargetPosition()};
  int contains_head = 0;
  for (size_t f = 1; f < s.frames.size(); ++f) {
    heads->head = to_frame(f, head);
    EXPECT_EQ(tracker.Update(s.frames[f], static_cast<long long>(f) * 33, {}), 0) << f;
    ours.push_back(tracker.GetTargetPosition());
    contains_head += (ours.back() & heads->head).area() >= 0.95 * heads->head.area();
    if (std::getenv("VEYRA_TRACE_SEQUENCE"))
      std::printf("%zu truth %.0f %.0f %.0f %.0f ours %.0f %.0f %.0f %.0f\n", f, truth[f].x, truth[f].y,
                  truth[f].width, truth[f].height, ours.back().x, ours.back().y, ours.back().width,
                  ours.back().height);
  }
  Sequence scored{s.frames, truth};
  const auto csrt = RunOpenCv<cv::TrackerCSRT>(scored);
  const auto kcf = RunOpenCv<cv::TrackerKCF>(scored);
  const std::vector<double> scores = OtbScores(scored, {ours, csrt, kcf});
  ASSERT_EQ(scores.size(), 6u);
  Report("shoulder", scores);
  // The head is inside the reported box in every frame after the first.
  EXPECT_EQ(contains_head, static_cast<int>(s.frames.size()) - 1);
  EXPECT_GT(scores[0], 0.4);
}

}  // namespace
