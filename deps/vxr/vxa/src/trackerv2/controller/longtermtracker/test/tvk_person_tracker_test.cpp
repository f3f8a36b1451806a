// The person tracker: damaged configuration files refused without a
// change, and a person of the photograph collection followed with the
// installed, trained person network and the Staple algorithm, scored by
// the OTB measures from numpy next to OpenCV's CSRT tracker.

#include <gtest/gtest.h>

#include <opencv2/core/utils/logger.hpp>

#include <cmath>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "../../failure_recovery/test/covered_sequences.h"
#include "config_file_support.h"
#include "detection_tracker_test_support.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "llog/log_capture.h"
#include "made_sequences.h"
#include "models_folder.h"
#include "trackerv2/controller/longtermtracker/tvk_person_tracker.h"
#include "trackerv2/iou_plus_tracker.h"
#include "trackerv2/library/staple/staple_tracker.h"
#include "scratch_dir.h"
#include "tvk_test_models.h"
#include "visualize/tracking_visualize.h"

namespace {

std::string PersonConfigText(const std::string& interval, const std::string& engine, const std::string& variant,
                             const std::string& pose) {
  return "{\"TvkPersonTracker\": {\"model_path\": {\"detector_model\": \"person.mnn\", \"detector_engine\": " +
         engine + ", \"roi_reid\": \"reid.mnn\", \"roi_reid_task_type\": \"" + variant +
         "\", \"roi_reid_engine\": 1}, \"param\": {\"max_lost_recover_ms\": 3000, \"detect_interval\": " + interval +
         "}}, \"LongTermShoulderTracker\": {\"model_path\": {\"head_detector_model\": \"head.mnn\", " + pose +
         "\"detector_engine\": 1}}}";
}

// A damaged file is refused; the members read before the damage keep the
// values the file gave them, those after it their old ones, and no model
// opens.
TEST(TvkPersonTracker, DamagedConfigurationFilesAreRefusedAfterTheMembersReadBeforeTheDamage) {
  const cfgtest::ConfigFile config("vxa-tvkperson");
  const std::string pose = "\"pose_model\": \"pose.mnn\", ";
  struct Case {
    const char* name;
    std::string text;
    int lost;      // max_lost_recover_ms after the call (5000 before it)
    int interval;  // detect_interval after the call (5 before it)
  };
  const Case cases[] = {
      {"interval 0", PersonConfigText("0", "1", "tiny", pose), 3000, 5},
      {"interval -3", PersonConfigText("-3", "1", "tiny", pose), 3000, 5},
      {"unknown variant", PersonConfigText("3", "1", "medium", pose), 3000, 3},
      {"no pose model", PersonConfigText("3", "1", "tiny", ""), 3000, 3},
      {"model outside the folder", PersonConfigText("3", "1", "tiny", "\"pose_model\": \"../../etc/passwd\", "), 3000,
       3},
      {"interval as text", PersonConfigText("\"3\"", "1", "tiny", pose), 3000, 5},
      {"not JSON", PersonConfigText("3", "1", "tiny", pose).substr(0, 80), 5000, 5},
      {"too large", PersonConfigText("3", "1", "tiny", pose) + std::string(10240, ' '), 5000, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxa::TvkPersonTracker tracker(nullptr);
    EXPECT_EQ(config.Read(tracker, c.text), 1);
    EXPECT_EQ(tracker.detect_interval(), c.interval);
    EXPECT_EQ(tracker.max_lost_recover_ms(), c.lost);
    const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(40, 90, 40));
    EXPECT_EQ(tracker.Init(frame, 0, cv::Rect_<double>(10, 10, 40, 60), "person"), 1);
  }
  // A sound file whose model files are missing: read, then the person
  // detector's status (the model engine's for a file it cannot open).
  vxa::TvkPersonTracker tracker(nullptr);
  EXPECT_EQ(config.Read(tracker, PersonConfigText("3", "1", "tiny", pose)), 1);
  EXPECT_NE(tracker.person_detector_model().find("person.mnn"), std::string::npos);
  EXPECT_EQ(tracker.detect_interval(), 3);
  EXPECT_EQ(tracker.max_lost_recover_ms(), 3000);
  EXPECT_EQ(tracker.SetParameter(config.file("missing.json"), config.Models()), 1);

  // An engine code no model knows is read like any other: the values after
  // it are taken, and the person detector refuses it when it opens (its own
  // code).
  {
    vxa::TvkPersonTracker unknown(nullptr);
    crv::testing::LogCapture log;
    EXPECT_EQ(config.Read(unknown, PersonConfigText("3", "9", "tiny", pose)), vxa::DETECTOR_NEW_OBJS_FAILED);
    EXPECT_EQ(unknown.detect_interval(), 3);
    EXPECT_EQ(unknown.max_lost_recover_ms(), 3000);
    EXPECT_TRUE(log.ContainsError("TvkPersonTracker: Failed to create person detector.")) << log.Text();
  }

  // The lost time is only compared with elapsed time: any number is kept,
  // a fraction cut toward zero.
  for (const cfgtest::WrittenNumber& c : cfgtest::kTakenAsWritten) {
    SCOPED_TRACE(c.text);
    std::string text = PersonConfigText("3", "1", "tiny", pose);
    text.replace(text.find("3000"), 4, c.text);
    vxa::TvkPersonTracker lost(nullptr);
    EXPECT_EQ(config.Read(lost, text), 1);
    EXPECT_EQ(lost.max_lost_recover_ms(), c.value);
    EXPECT_EQ(lost.detect_interval(), 3);
  }
}

std::shared_ptr<dtrtest::ScriptedPose> UprightPose() {
  auto pose = std::make_shared<dtrtest::ScriptedPose>();
  pose->Shoulders(10, 20, 30, 20);
  for (auto& p : pose->points) p.score = 0.9f;
  return pose;
}

TEST(TvkPersonTracker, PoseCheckAndLostTime) {
  const cv::Mat frame = cv::imread(std::string(madeseq::kData) + "astronaut.png");
  ASSERT_FALSE(frame.empty());
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  detector->Push({trktest::Det(150, 40, 200, 300)});
  auto pose = UprightPose();
  vxa::TvkPersonTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
  tracker.SetModels(detector, std::make_shared<tvktest::HistogramReID>(), pose);
  EXPECT_EQ(tracker.Init(frame, 0, {150, 40, 200, 300}, "horse"), 1);
  EXPECT_EQ(tracker.Init(frame, 0, {150, 40, 5, 6}, "person"), 1);
  ASSERT_EQ(tracker.Init(frame, 0, {150, 40, 200, 300}, "person"), 0);
  // The first check after Init passes whatever the scores.
  for (auto& p : pose->points) p.score = 0.1f;
  EXPECT_EQ(tracker.Update(frame, 33, {1, 1, 1, 1}), 0);
  EXPECT_EQ(tracker.Update(frame, 66, {1, 1, 1, 1}), 3);  // neither head nor shoulders seen
  pose->points[5].score = pose->points[6].score = 0.5f;
  EXPECT_EQ(tracker.Update(frame, 99, {1, 1, 1, 1}), 0);  // shoulders suffice
  pose->status = 4;
  EXPECT_EQ(tracker.Update(frame, 132, {1, 1, 1, 1}), 3);  // the estimator fails
  EXPECT_EQ(tracker.Update(frame, 165, {0, 1, 0, 1}), 1);
}

// The person tracker's scoring views are drawn with its own sample patch
// size, 100 x 200: tiles of 110 x 235 (5 pixels of border about the patch,
// 30 below), fourteen to a query row, and gallery cells of 106 x 220, 24 to
// a row of three rows a grid, the two grids scaled by 0.6; as OpenCV reads
// the written pictures back.
TEST(TvkPersonTracker, ScoringViewsAreDrawnAtItsPatchSize) {
  vxa_test::ScratchDir dir("vxa-tvkperson-viz");
  const cv::Mat image(240, 320, CV_8UC3, cv::Scalar(0, 0, 255));
  const std::vector<cv::Mat> positives(2, cv::Mat(200, 100, CV_8UC3, cv::Scalar(255, 0, 0)));
  vxa::TvkPersonTracker::VizPosNegQuery(image, {{10, 10, 50, 50}}, positives, {}, {{{0.1f, 0}, {0.25f, 1}}}, {{}},
                                        {{1.2f}, {0.0f}}, dir.path() + "/query.png");
  const cv::Mat query = cv::imread(dir.path() + "/query.png");
  ASSERT_EQ(query.size(), cv::Size(110 * 14, 235));
  EXPECT_EQ(query.at<cv::Vec3b>(100, 55), cv::Vec3b(0, 0, 255));           // the query's pixels
  EXPECT_EQ(query.at<cv::Vec3b>(2, 55), cv::Vec3b(128, 128, 128));         // its top border
  EXPECT_EQ(query.at<cv::Vec3b>(100, 110 + 55), cv::Vec3b(255, 0, 0));     // nearest positive
  EXPECT_EQ(query.at<cv::Vec3b>(100, 110 + 2), cv::Vec3b(128, 128, 128));  // its left border
  EXPECT_EQ(query.at<cv::Vec3b>(100, 330 + 55), cv::Vec3b(128, 128, 128));  // no third neighbour

  const std::vector<cv::Mat> many(80, cv::Mat(200, 100, CV_8UC3, cv::Scalar(0, 255, 0)));
  vxa::TvkPersonTracker::VizGallery(many, {}, dir.path() + "/samples.png");
  const cv::Mat samples = cv::imread(dir.path() + "/samples.png");
  ASSERT_EQ(samples.size(), cv::Size(static_cast<int>(std::lround(106 * 24 * 0.6)),
                                     static_cast<int>(std::lround(220 * 6 * 0.6))));
  EXPECT_EQ(samples.at<cv::Vec3b>(60, 30), cv::Vec3b(0, 255, 0));
  EXPECT_EQ(samples.at<cv::Vec3b>(samples.rows - 60, 30), cv::Vec3b(128, 128, 128));
}

// A start needs the algorithm and all three models.
TEST(TvkPersonTracker, AStartNeedsItsAlgorithmAndModels) {
  const cv::Mat frame = cv::imread(std::string(madeseq::kData) + "astronaut.png");
  ASSERT_FALSE(frame.empty());
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  detector->Push({trktest::Det(150, 40, 200, 300)});
  auto reid = std::make_shared<tvktest::HistogramReID>();
  auto pose = UprightPose();
  struct Case {
    const char* what;
    bool algorithm, detector, reid, pose;
  };
  for (const Case& c : {Case{"no algorithm", false, true, true, true}, Case{"no detector", true, false, true, true},
                        Case{"no re-identification", true, true, false, true}, Case{"no pose", true, true, true, false}}) {
    SCOPED_TRACE(c.what);
    vxa::TvkPersonTracker tracker(c.algorithm ? std::make_shared<vxt::StapleTrackerv2>() : nullptr);
    tracker.SetModels(c.detector ? detector : nullptr, c.reid ? reid : nullptr, c.pose ? pose : nullptr);
    EXPECT_EQ(tracker.Init(frame, 0, {150, 40, 200, 300}, "person"), 1);
  }
  vxa::TvkPersonTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
  tracker.SetModels(detector, reid, pose);
  EXPECT_EQ(tracker.Init(frame, 0, {150, 40, 200, 300}, "person"), 0);
}

// The replayed tracks over the darkened frame: a box per history entry and
// a line between consecutive centres, none for a single box.
TEST(TvkPersonTracker, TrackPictureDrawsBoxesAndPaths) {
  const cv::Mat image(200, 300, CV_8UC3, cv::Scalar(100, 100, 100));
  const auto track = [](std::vector<cv::Rect_<double>> boxes) {
    auto t = std::make_shared<vxa::mot_impl::TrackSeqV2>(1, 0, trktest::Det(0, 0, 10, 10), cv::Size(300, 200), 10.0, -1);
    t->boxes_.clear();
    for (size_t i = 0; i < boxes.size(); ++i) t->boxes_.push_back({static_cast<int32_t>(i), boxes[i]});
    return t;
  };
  const auto colour = [](int id) {
    const cv::Scalar c = vxa::GetVisualzColor(id);
    return cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]), cv::saturate_cast<uchar>(c[2]));
  };
  const cv::Mat one = vxa::TvkPersonTracker::DrawMOT(image, {track({{20, 20, 40, 40}})});
  EXPECT_EQ(one.at<cv::Vec3b>(100, 250), cv::Vec3b(80, 50, 50));  // darkened, first channel raised
  EXPECT_EQ(one.at<cv::Vec3b>(40, 20), colour(4));                // the box edge
  EXPECT_EQ(one.at<cv::Vec3b>(40, 40), cv::Vec3b(80, 50, 50));    // no path from a single box
  const cv::Mat two =
      vxa::TvkPersonTracker::DrawMOT(image, {track({{20, 20, 40, 40}}), track({{100, 100, 20, 20}, {200, 100, 20, 20}})});
  EXPECT_EQ(two.at<cv::Vec3b>(110, 160), colour(2 * 1 + 5));  // the second track's path
  EXPECT_EQ(two.at<cv::Vec3b>(110, 100), colour(2 * 1 + 4));  // its first box
}

// A check frame whose detections all look unlike the galleries (the frame's
// hues turned half way round) is decided by replaying the check frames
// through the IOU tracker: one track that held the target and reaches the
// target now gives the detection continuing it; two such tracks, or a
// track that does not reach this frame's detections, leave the target
// uncertain where it was.
TEST(TvkPersonTracker, UnlikeDetectionsAreJudgedByTheReplayedTracks) {
  const cv::Mat frame = cv::imread(std::string(madeseq::kData) + "astronaut.png");
  ASSERT_FALSE(frame.empty());
  cv::Mat hsv, turned;
  cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
  std::vector<cv::Mat> planes;
  cv::split(hsv, planes);
  cv::Mat half_turn(1, 256, CV_8U);
  for (int h = 0; h < 256; ++h) half_turn.at<uchar>(h) = static_cast<uchar>((h + 90) % 180);
  cv::LUT(planes[0], half_turn, planes[0]);
  cv::merge(planes, hsv);
  cv::cvtColor(hsv, turned, cv::COLOR_HSV2BGR);
  const cv::Rect_<double> start(150, 40, 200, 300);
  struct ReplayCase {
    const char* name;
    std::vector<vxa::ObjectDetection> at_init, at_check;
    int result;
    bool moved;  // the target box is the last detection of the check frame
  };
  const ReplayCase cases[] = {
      {"one continuing track", {trktest::Det(150, 40, 200, 300)}, {trktest::Det(160, 44, 200, 300)}, 0, true},
      {"another person elsewhere",
       {trktest::Det(420, 40, 60, 300), trktest::Det(150, 40, 200, 300)},
       {trktest::Det(422, 40, 60, 300), trktest::Det(160, 44, 200, 300)},
       0,
       true},
      {"two tracks on the target",
       {trktest::Det(150, 40, 200, 300), trktest::Det(156, 40, 200, 300)},
       {trktest::Det(160, 44, 200, 300), trktest::Det(166, 44, 200, 300)},
       3,
       false},
      {"the track ends before this frame", {trktest::Det(150, 40, 200, 300)}, {trktest::Det(420, 40, 60, 300)}, 3,
       false},
  };
  // The replay keeps OpenCV to fatal errors from then on.
  const auto level = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_WARNING);
  for (const ReplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    detector->Push(c.at_init);
    detector->Push(c.at_check);
    vxa::TvkPersonTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
    tracker.SetModels(detector, std::make_shared<tvktest::HistogramReID>(), UprightPose());
    ASSERT_EQ(tracker.detect_interval(), 5);
    ASSERT_EQ(tracker.Init(frame, 0, start, "person"), 0);
    for (int f = 1; f < 5; ++f) ASSERT_EQ(tracker.Update(frame, f * 33, {1, 1, 1, 1}), 0) << f;
    EXPECT_EQ(tracker.Update(turned, 5 * 33, {1, 1, 1, 1}), c.result);
    EXPECT_EQ(detector->calls, 2);
    if (c.moved) {
      EXPECT_EQ(tracker.GetTargetPosition(), c.at_check.back().box);
      EXPECT_EQ(tracker.tracking_state(), 0);
    } else {
      EXPECT_EQ(tracker.tracking_state(), 1);
      EXPECT_NE(tracker.GetTargetPosition(), c.at_check.back().box);
    }
    EXPECT_EQ(cv::utils::logging::getLogLevel(), cv::utils::logging::LOG_LEVEL_FATAL);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_WARNING);
  }
  cv::utils::logging::setLogLevel(level);
}

// The astronaut's figure glides over grass past a dimmed mirror image of
// herself and behind a brick wall for a while.
TEST(TvkPersonTracker, FollowsAPersonWithTheTrainedDetector) {
  const std::string path = veyra_models_test::ModelsFolder() + "/bc1f83c5.mnn";
  ASSERT_TRUE(dtrtest::Exists(path)) << "no installed person network in " << veyra_models_test::ModelsFolder();
  const cv::Mat figure = coverseq::AstronautFigure();
  const cv::Mat bg = cv::imread(std::string(madeseq::kData) + "grass.png");
  ASSERT_FALSE(figure.empty());
  ASSERT_FALSE(bg.empty());
  const madeseq::Sequence s = madeseq::MakeSequence(figure, bg, 60, true, 0.1);
  vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, vxa::mmdet::kRatio1x1, "bc1f83c5");
  config.detection_params.score_threshold = 0.3f;
  auto detector = std::make_shared<vxa::mmdet::MMDetectionContext>(path, config, vxa::kAIEngineMNN, false);
  ASSERT_EQ(detector->IsOpen(), 0);
  vxa::TvkPersonTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
  tracker.SetModels(detector, std::make_shared<tvktest::HistogramReID>(), UprightPose());
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "person"), 0);
  std::vector<cv::Rect_<double>> ours{tracker.GetTargetPosition()};
  int lost = 0;
  for (size_t f = 1; f < s.frames.size(); ++f) {
    const int r = tracker.Update(s.frames[f], static_cast<long long>(f) * 33, ours.back());
    EXPECT_NE(r, 1);
    lost += r == 2;
    ours.push_back(tracker.GetTargetPosition());
  }
  EXPECT_EQ(lost, 0);
  const auto csrt = madeseq::RunOpenCv<cv::TrackerCSRT>(s);
  const std::vector<double> scores = madeseq::OtbScores(s, {ours, csrt});
  ASSERT_EQ(scores.size(), 4u);
  madeseq::Report("person_astronaut", scores);
  EXPECT_GT(scores[0], 0.5);  // success AUC
}

}  // namespace
