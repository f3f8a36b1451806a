// The pet tracker: refused configurations, the crop search region, the
// miss budget of ordinary frames, the debug pictures, and the cat of the
// photograph collection followed by the installed, trained pet network,
// scored by the OTB measures from numpy next to OpenCV's CSRT tracker.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "detection_tracker_test_support.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "detector/object_class.h"
#include "face_engine_support.h"
#include "generated_models_env.h"
#include "llog/log_capture.h"
#include "made_sequences.h"
#include "models_folder.h"
#include "scratch_dir.h"
#include "trackerv2/controller/longtermtracker/tvk_pet_tracker.h"
#include "trackerv2/tracker_config.h"
#include "tvk_test_models.h"

namespace {

using tvktest::HistogramReID;

vxa::ObjectDetection PetDet(double x, double y, double w, double h) {
  return trktest::Det(x, y, w, h, vxa::kPetClass, "pet", 0.9f);
}

// A pet tracker whose configuration took `adjust` and whose models are the
// given ones (the configured model files do not exist here).
std::unique_ptr<vxa::TvkPetTracker> PetTracker(void (*adjust)(vxa::LongTermPetTrackerConfig&),
                                               const std::shared_ptr<vxa::Detector>& detector) {
  auto tracker = std::make_unique<vxa::TvkPetTracker>(nullptr);
  vxa::LongTermPetTrackerConfig config(vxa::kTrackerEngineMNN);
  config.det_model = "not-here/pet-detector.mnn";
  adjust(config);
  // Taken (a refused object leaves the old values), then the missing model
  // files fail to open.
  EXPECT_NE(tracker->SetParameterFromObject(config), 0);
  EXPECT_EQ(tracker->config().det_model, config.det_model);
  tracker->SetModels(detector, detector, std::make_shared<HistogramReID>());
  return tracker;
}

TEST(TvkPetTracker, DamagedConfigurationIsRefusedAndChangesNothing) {
  struct Case {
    const char* name;
    void (*damage)(vxa::LongTermPetTrackerConfig&);
  };
  const Case cases[] = {
      {"interval 0", [](vxa::LongTermPetTrackerConfig& c) { c.det_interval = 0; }},
      {"interval -2", [](vxa::LongTermPetTrackerConfig& c) { c.det_interval = -2; }},
      {"light detector engine 9", [](vxa::LongTermPetTrackerConfig& c) { c.second_det_engine = 9; }},
      {"re-id engine -2", [](vxa::LongTermPetTrackerConfig& c) { c.reid_engine = -2; }},
      {"unknown re-id variant", [](vxa::LongTermPetTrackerConfig& c) { c.reid_version = ""; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxa::TvkPetTracker tracker(nullptr);
    vxa::LongTermPetTrackerConfig config(vxa::kTrackerEngineMNN);
    config.lost_time = 777;
    c.damage(config);
    EXPECT_EQ(tracker.SetParameterFromObject(config), 1);
    EXPECT_EQ(tracker.config().lost_time, 5000);
    const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(40, 90, 40));
    EXPECT_EQ(tracker.Init(frame, 0, cv::Rect_<double>(10, 10, 40, 30), "pet"), 1);
    EXPECT_EQ(tracker.Update(frame, 33, cv::Rect_<double>(10, 10, 40, 30)), 1);
  }
  vxa::TvkPetTracker tracker(nullptr);
  vxa::LongTermHorseTrackerConfig horse(vxa::kTrackerEngineMNN);
  EXPECT_EQ(tracker.SetParameterFromObject(horse), 1);
  EXPECT_EQ(tracker.SetParameter("/nonexistent.json", "/"), 5);
}

// A frame and a box (clipped to the frame) must each be larger than 5 by 5;
// an update's box needs a positive width and height.
TEST(TvkPetTracker, StartsOnFramesAndBoxesLargerThanFivePixels) {
  struct Case {
    const char* what;
    cv::Size frame;
    cv::Rect_<double> box;
    int expected;
  };
  const Case cases[] = {
      {"frame 6 x 6", {6, 6}, {0, 0, 6, 6}, 0},         {"frame 5 wide", {5, 100}, {0, 0, 5, 50}, 1},
      {"frame 5 high", {100, 5}, {0, 0, 50, 5}, 1},       {"box 5.5 x 5.5", {100, 100}, {10, 10, 5.5, 5.5}, 0},
      {"box 5 wide", {100, 100}, {10, 10, 5, 50}, 1},     {"box 5 high", {100, 100}, {10, 10, 50, 5}, 1},
      {"box 5 wide once clipped", {100, 100}, {95, 10, 50, 50}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    auto tracker = PetTracker([](vxa::LongTermPetTrackerConfig&) {}, detector);
    const cv::Mat frame(c.frame, CV_8UC3, cv::Scalar(40, 90, 40));
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker->Init(frame, 0, c.box, "pet"), c.expected);
    // A frame of 5 leaves no box larger than 5: the frame is refused first.
    const bool small_frame = c.frame.width <= 5 || c.frame.height <= 5;
    EXPECT_EQ(log.ContainsError("longterm tracker init is failed."), small_frame) << log.Text();
    EXPECT_EQ(log.ContainsError("target bbox is too small."), c.expected != 0 && !small_frame) << log.Text();
  }
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  auto tracker = PetTracker([](vxa::LongTermPetTrackerConfig&) {}, detector);
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(40, 90, 40));
  ASSERT_EQ(tracker->Init(frame, 0, {10, 10, 40, 30}, "pet"), 0);
  for (const cv::Rect_<double>& box : {cv::Rect_<double>(1, 1, 1, 0), cv::Rect_<double>(1, 1, 0, 1),
                                       cv::Rect_<double>(1, 1, -1, 1)})
    EXPECT_EQ(tracker->Update(frame, 33, box), 1) << box;
  EXPECT_EQ(tracker->Update(frame, 66, {1, 1, 1, 1}), 0);
}

// A start needs the pet label (refused without a message) and, here, the
// running detector and the re-identification model.
TEST(TvkPetTracker, AStartNeedsThePetLabelAndItsModels) {
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(40, 90, 40));
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  auto reid = std::make_shared<HistogramReID>();
  struct StartCase {
    const char* name;
    const char* label;
    bool detector, reid;
    int result;
  };
  const StartCase cases[] = {
      {"person", "person", true, true, 1},
      {"no detector", "pet", false, true, 1},
      {"no re-identification", "pet", true, false, 1},
      {"pet", "pet", true, true, 0},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    vxa::TvkPetTracker tracker(nullptr);
    tracker.SetModels(c.detector ? detector : nullptr, c.detector ? detector : nullptr, c.reid ? reid : nullptr);
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Init(frame, 0, {10, 10, 40, 30}, c.label), c.result);
    if (std::string(c.label) != "pet") EXPECT_FALSE(log.Contains("TvkPetTracker")) << log.Text();
    if (std::string(c.label) != "pet") EXPECT_FALSE(log.Contains("init is failed")) << log.Text();
  }
  EXPECT_EQ(detector->calls, 1);
}

// The search region is a square of `scale` target sizes about the target,
// moved (not cut) to stay inside the frame where it can.
TEST(TvkPetTracker, CropRegionStaysInsideTheFrame) {
  const cv::Size image(640, 480);
  struct Case {
    cv::Rect_<double> target;
    float scale;
    cv::Rect want;
  };
  const Case cases[] = {
      {{580, 200, 100, 80}, 2.0f, {439, 140, 200, 200}},  // right border: shifted left
      {{270, 200, 100, 80}, 2.0f, {220, 140, 200, 200}},  // middle: centred
      {{-20, -10, 60, 60}, 3.0f, {0, 0, 180, 180}},       // top left corner: pinned at 0
      {{100, 100, 400, 300}, 3.0f, {0, 0, 640, 480}},     // larger than the frame
      // Starting at column 0 and reaching past the right border: moved one
      // column past the left border, so one column short of the right one.
      {{0, 100, 700, 100}, 1.0f, {0, 0, 639, 480}},
  };
  for (const Case& c : cases) {
    const cv::Rect r = vxa::TvkPetTracker::CropRegion(c.target, image, c.scale);
    EXPECT_EQ(r, c.want) << c.target;
    EXPECT_EQ(r & cv::Rect(cv::Point(0, 0), image), r);
  }
}

TEST(TvkPetTracker, OrdinaryFramesBridgeThreeMissesThenTurnUncertain) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 40));
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  detector->Push({PetDet(50, 50, 60, 50)});
  detector->Push({});
  auto tracker = PetTracker([](vxa::LongTermPetTrackerConfig& c) { c.det_interval = 100; }, detector);
  ASSERT_EQ(tracker->Init(frame, 0, cv::Rect_<double>(50, 50, 60, 50), "pet"), 0);
  for (int f = 1; f <= 3; ++f) EXPECT_EQ(tracker->Update(frame, f * 100, {1, 1, 1, 1}), 0) << f;
  EXPECT_EQ(tracker->GetTargetPosition(), cv::Rect_<double>(50, 50, 60, 50));
  EXPECT_EQ(tracker->Update(frame, 400, {1, 1, 1, 1}), 3);
  EXPECT_EQ(tracker->tracking_state(), 1);
  // Lost 5000 ms after the last bridged miss.
  EXPECT_EQ(tracker->Update(frame * 0, 300 + 5000, {1, 1, 1, 1}), 3);
  EXPECT_EQ(tracker->Update(frame * 0, 300 + 5001, {1, 1, 1, 1}), 2);
}

// The miss limit is taken as given: none bridged at 0 or below, every one
// of a run shorter than a large limit.
TEST(TvkPetTracker, TheMissLimitIsTakenAsGiven) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 40));
  struct Case {
    const char* name;
    void (*adjust)(vxa::LongTermPetTrackerConfig&);
    int bridged;  // of the 6 misses
  };
  const Case cases[] = {
      {"limit 0", [](vxa::LongTermPetTrackerConfig& c) { c.det_interval = 100, c.setting_a = 0; }, 0},
      {"limit -1", [](vxa::LongTermPetTrackerConfig& c) { c.det_interval = 100, c.setting_a = -1; }, 0},
      {"limit 5", [](vxa::LongTermPetTrackerConfig& c) { c.det_interval = 100, c.setting_a = 5; }, 5},
      {"limit 5000", [](vxa::LongTermPetTrackerConfig& c) { c.det_interval = 100, c.setting_a = 5000; }, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    detector->Push({PetDet(50, 50, 60, 50)});
    detector->Push({});
    auto tracker = PetTracker(c.adjust, detector);
    ASSERT_EQ(tracker->Init(frame, 0, cv::Rect_<double>(50, 50, 60, 50), "pet"), 0);
    int bridged = 0;
    for (int f = 1; f <= 6 && tracker->Update(frame, f * 100, {1, 1, 1, 1}) == 0; ++f) ++bridged;
    EXPECT_EQ(bridged, c.bridged);
    EXPECT_EQ(tracker->tracking_state(), c.bridged < 6 ? 1 : 0);
  }
}

// Any number of detections kept is taken: at 0 or below the ordinary frame
// still follows the detection on the target.
TEST(TvkPetTracker, TheDetectionCountIsTakenAsGiven) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 40));
  for (void (*adjust)(vxa::LongTermPetTrackerConfig&) :
       {+[](vxa::LongTermPetTrackerConfig& c) { c.det_interval = 100, c.setting_b = 0; },
        +[](vxa::LongTermPetTrackerConfig& c) { c.det_interval = 100, c.setting_b = -4; }}) {
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    detector->Push({PetDet(50, 50, 60, 50)});
    detector->Push({PetDet(40, 35, 60, 50), PetDet(0, 0, 20, 20)});
    auto tracker = PetTracker(adjust, detector);
    ASSERT_EQ(tracker->Init(frame, 0, cv::Rect_<double>(50, 50, 60, 50), "pet"), 0);
    EXPECT_EQ(tracker->Update(frame, 33, {1, 1, 1, 1}), 0);
    EXPECT_EQ(tracker->GetTargetPosition(), cv::Rect_<double>(60, 50, 60, 50));
  }
}

// An ordinary frame searches a crop of two target sizes and follows the
// detection overlapping the target most, from an IOU of 0.3 on.
TEST(TvkPetTracker, OrdinaryFramesFollowTheBestOverlappingCropDetection) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 40));
  // Target (50, 50, 60, 50): the crop is the square (20, 15, 120, 120), so a
  // detection at (30, 35) of the crop lies on the target.
  const cv::Rect_<double> start(50, 50, 60, 50);
  struct FollowCase {
    const char* name;
    std::vector<vxa::ObjectDetection> found;
    cv::Rect_<double> box;
  };
  const FollowCase cases[] = {
      {"moved by 10", {PetDet(40, 35, 60, 50)}, {60, 50, 60, 50}},
      {"the better of two", {PetDet(60, 35, 60, 50), PetDet(35, 35, 60, 50)}, {55, 50, 60, 50}},
      {"the first of two equal", {PetDet(35, 35, 60, 50), PetDet(25, 35, 60, 50)}, {55, 50, 60, 50}},
      // 36 x 50 / (6000 - 1800) = 0.43; 12 x 50 / (6000 - 600) = 0.11.
      {"IOU 0.43", {PetDet(54, 35, 60, 50)}, {74, 50, 60, 50}},
      {"IOU 0.11 is a miss", {PetDet(78, 35, 60, 50)}, start},
      // 30 x 30 inside the 60 x 50 target: IOU 900 / 3000, the threshold.
      {"IOU exactly 0.3", {PetDet(40, 45, 30, 30)}, {60, 60, 30, 30}},
  };
  for (const FollowCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    detector->Push({PetDet(50, 50, 60, 50)});
    detector->Push(c.found);
    auto tracker = PetTracker([](vxa::LongTermPetTrackerConfig& config) { config.det_interval = 100; }, detector);
    ASSERT_EQ(tracker->Init(frame, 0, start, "pet"), 0);
    EXPECT_EQ(detector->last_input.size(), frame.size());
    EXPECT_EQ(tracker->Update(frame, 33, {1, 1, 1, 1}), 0);
    EXPECT_EQ(detector->last_input.size(), cv::Size(120, 120));
    EXPECT_EQ(tracker->GetTargetPosition(), c.box);
  }
}

// A crop detection is kept from 5 pixels wide and high on (the whole-frame
// search needs more than 5): one 4 pixels wide or high is dropped, and the
// frame is a miss, however well it lies on the target.
TEST(TvkPetTracker, CropDetectionsUnderFivePixelsAreDropped) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 40));
  struct NarrowCase {
    const char* name;
    cv::Rect_<double> target, found;  // the detection in frame coordinates
    bool followed;
  };
  const NarrowCase cases[] = {
      {"4 wide", {50, 50, 8, 50}, {50, 50, 4, 50}, false},
      {"5 wide", {50, 50, 8, 50}, {50, 50, 5, 50}, true},
      {"4 high", {50, 50, 50, 8}, {50, 50, 50, 4}, false},
      {"5 high", {50, 50, 50, 8}, {50, 50, 50, 5}, true},
  };
  for (const NarrowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The detector answers in the coordinates of the crop it is shown.
    const cv::Rect crop = vxa::TvkPetTracker::CropRegion(c.target, frame.size(), 2.0f);
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    detector->Push({PetDet(c.target.x, c.target.y, c.target.width, c.target.height)});
    detector->Push({PetDet(c.found.x - crop.x, c.found.y - crop.y, c.found.width, c.found.height)});
    auto tracker = PetTracker([](vxa::LongTermPetTrackerConfig& config) { config.det_interval = 100; }, detector);
    ASSERT_EQ(tracker->Init(frame, 0, c.target, "pet"), 0);
    EXPECT_EQ(tracker->Update(frame, 33, {1, 1, 1, 1}), 0);
    EXPECT_EQ(detector->last_input.size(), crop.size());
    EXPECT_EQ(tracker->GetTargetPosition(), c.followed ? c.found : c.target);
    // A target 5 pixels wide or high is searched for in the whole frame.
    EXPECT_EQ(tracker->Update(frame, 66, {1, 1, 1, 1}), 0);
    EXPECT_EQ(detector->last_input.size(), c.followed ? frame.size() : crop.size());
  }
}

// A crop detection is kept from the score threshold 0.1 on; a frame
// smaller than the search region is searched where the two meet, down to a
// single pixel.
TEST(TvkPetTracker, CropDetectionsFromTheScoreThresholdOn) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 40));
  const cv::Rect_<double> start(50, 50, 60, 50);
  for (const float score : {0.1f, 0.09f}) {
    SCOPED_TRACE(score);
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    detector->Push({PetDet(50, 50, 60, 50)});
    // (20, 15) is the crop's corner: the detection lies 10 right of the target.
    detector->Push({trktest::Det(40, 35, 60, 50, vxa::kPetClass, "pet", score)});
    auto tracker = PetTracker([](vxa::LongTermPetTrackerConfig& config) { config.det_interval = 100; }, detector);
    ASSERT_EQ(tracker->Init(frame, 0, start, "pet"), 0);
    EXPECT_EQ(tracker->Update(frame, 33, {1, 1, 1, 1}), 0);
    EXPECT_EQ(tracker->GetTargetPosition(), score >= 0.1f ? cv::Rect_<double>(60, 50, 60, 50) : start);
  }
  // A target in the top left corner: the region starts at the frame's
  // corner and is cut to the one pixel.
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  detector->Push({PetDet(0, 0, 60, 50)});
  detector->Push({});
  auto tracker = PetTracker([](vxa::LongTermPetTrackerConfig& config) { config.det_interval = 100; }, detector);
  ASSERT_EQ(tracker->Init(frame, 0, {0, 0, 60, 50}, "pet"), 0);
  const cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(40, 90, 40));
  EXPECT_EQ(tracker->Update(pixel, 33, {1, 1, 1, 1}), 0);
  EXPECT_EQ(detector->calls, 2);
  EXPECT_EQ(detector->last_input.size(), cv::Size(1, 1));
}

// An interval of 1 is taken: every frame runs the appearance check, whose
// first search after a start is of the whole frame (an ordinary frame
// searches a crop).
TEST(TvkPetTracker, ACheckIntervalOfOneChecksEveryFrame) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 40));
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  detector->Push({PetDet(50, 50, 60, 50)});
  auto tracker = PetTracker([](vxa::LongTermPetTrackerConfig& config) { config.det_interval = 1; }, detector);
  EXPECT_EQ(tracker->config().det_interval, 1);
  ASSERT_EQ(tracker->Init(frame, 0, {50, 50, 60, 50}, "pet"), 0);
  tracker->Update(frame, 33, {1, 1, 1, 1});
  EXPECT_EQ(detector->calls, 2);
  EXPECT_EQ(detector->last_input.size(), frame.size());
}


// A target 5 pixels wide or high is always searched on the whole frame: a
// crop detection of exactly 5 (kept there, as a crop keeps 5) becomes the
// target, and the next ordinary frame hands the detector the whole frame.
TEST(TvkPetTracker, AFivePixelTargetIsSearchedOnTheWholeFrame) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 40));
  // Target (50, 50, 8, 8): the crop is the square (46, 46, 16, 16), so a
  // detection at (4, 4) of the crop starts at the target's corner.
  struct Case {
    const char* name;
    vxa::ObjectDetection found;  // in crop coordinates
    cv::Rect_<double> followed;
  };
  const Case cases[] = {
      {"5 wide", PetDet(4, 4, 5, 8), {50, 50, 5, 8}},
      {"5 high", PetDet(4, 4, 8, 5), {50, 50, 8, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    detector->Push({PetDet(50, 50, 8, 8)});
    detector->Push({c.found});
    detector->Push({});
    auto tracker = PetTracker([](vxa::LongTermPetTrackerConfig& config) { config.det_interval = 100; }, detector);
    ASSERT_EQ(tracker->Init(frame, 0, cv::Rect_<double>(50, 50, 8, 8), "pet"), 0);
    EXPECT_EQ(tracker->Update(frame, 33, {1, 1, 1, 1}), 0);
    EXPECT_EQ(detector->last_input.size(), cv::Size(16, 16));
    EXPECT_EQ(tracker->GetTargetPosition(), c.followed);
    EXPECT_EQ(tracker->Update(frame, 66, {1, 1, 1, 1}), 0);
    EXPECT_EQ(detector->last_input.size(), frame.size());
  }
}

TEST(TvkPetTracker, GalleriesStayPairedWhenReIdRowsAreZero) {
  // A uniform grey frame has no coloured pixel: every feature row is zero.
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(90, 90, 90));
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  detector->Push({PetDet(50, 50, 60, 50), PetDet(200, 120, 60, 50)});
  auto tracker = PetTracker([](vxa::LongTermPetTrackerConfig& c) { c.det_interval = 2; }, detector);
  ASSERT_EQ(tracker->Init(frame, 0, cv::Rect_<double>(50, 50, 60, 50), "pet"), 0);
  EXPECT_EQ(tracker->positive_count(), 0);
  for (int f = 1; f <= 20; ++f) tracker->Update(frame, f * 33, {1, 1, 1, 1});
  EXPECT_EQ(tracker->positive_count(), 0);
  EXPECT_EQ(tracker->negative_count(), 0);
  const cv::Rect_<double> b = tracker->GetTargetPosition();
  EXPECT_TRUE(std::isfinite(b.x) && b.width > 0);
}

// The debug pictures: tile sizes, grey tiles for missing neighbours, the
// gallery grid cut at its capacity.
TEST(TvkPetTracker, DebugPicturesHaveTheirLayout) {
  const cv::Mat image(240, 320, CV_8UC3, cv::Scalar(0, 0, 255));
  const std::vector<cv::Mat> positives(2, cv::Mat(200, 200, CV_8UC3, cv::Scalar(255, 0, 0)));
  const std::vector<cv::Mat> negatives;
  const std::vector<vxa::TvkPetTracker::Neighbours> pos = {{{0.1f, 0}, {0.25f, 1}}, {}};
  const std::vector<vxa::TvkPetTracker::Neighbours> neg = {{}, {}};
  const std::vector<std::vector<float>> sums = {{1.2f, 0.0f}, {0.0f, 0.0f}};
  const cv::Mat q = vxa::TvkPetTracker::DrawPosNegQuery(image, {{10, 10, 50, 50}, {100, 100, 40, 60}}, positives,
                                                        negatives, pos, neg, sums);
  // Per row: query tile, 5 + 1 positive, 5 + 1 negative, the score panel;
  // tiles are 210 x 235.
  ASSERT_EQ(q.size(), cv::Size(210 * 14, 235 * 2));
  const auto at = [&q](int x, int y) { return q.at<cv::Vec3b>(y, x); };
  EXPECT_EQ(at(100, 100), cv::Vec3b(0, 0, 255));      // the query's own pixels
  EXPECT_EQ(at(210 + 100, 100), cv::Vec3b(255, 0, 0));  // nearest positive sample
  EXPECT_EQ(at(210 * 3 + 100, 100), cv::Vec3b(128, 128, 128));  // no third neighbour
  EXPECT_EQ(at(210 + 100, 235 + 100), cv::Vec3b(128, 128, 128));  // second row: empty gallery

  // Negative lists and sums shorter than the candidates (no negative sums
  // at all): every candidate still gets its row, the second one grey tiles
  // where it has no negative list.
  const std::vector<cv::Mat> one_negative(1, cv::Mat(200, 200, CV_8UC3, cv::Scalar(0, 255, 0)));
  const std::vector<vxa::TvkPetTracker::Neighbours> short_neg = {{{0.1f, 0}}};
  const cv::Mat s = vxa::TvkPetTracker::DrawPosNegQuery(image, {{10, 10, 50, 50}, {100, 100, 40, 60}}, positives,
                                                        one_negative, pos, short_neg, {{1.2f}, {}});
  ASSERT_EQ(s.size(), cv::Size(210 * 14, 235 * 2));
  EXPECT_EQ(s.at<cv::Vec3b>(100, 210 * 7 + 100), cv::Vec3b(0, 255, 0));          // first row's negative
  EXPECT_EQ(s.at<cv::Vec3b>(235 + 100, 210 * 7 + 100), cv::Vec3b(128, 128, 128));  // second row: none

  const std::vector<cv::Mat> many(80, cv::Mat(200, 200, CV_8UC3, cv::Scalar(0, 255, 0)));
  const cv::Mat g = vxa::TvkPetTracker::DrawGallery(many, {});
  // Two grids of 3 x 24 cells of 206 x 220, scaled by 0.6.
  EXPECT_EQ(g.size(), cv::Size(static_cast<int>(std::lround(206 * 24 * 0.6)), static_cast<int>(std::lround(220 * 6 * 0.6))));
  EXPECT_EQ(g.at<cv::Vec3b>(60, 60), cv::Vec3b(0, 255, 0));
  EXPECT_EQ(g.at<cv::Vec3b>(g.rows - 60, 60), cv::Vec3b(128, 128, 128));
}

// The scoring views of a check frame: with saving on, the query picture
// and the gallery picture are written under the frame's number as the
// pictures the two views draw; with saving off nothing is written.
TEST(TvkPetTracker, ScoringViewsAreSavedUnderTheFrameNumber) {
  const cv::Mat image(240, 320, CV_8UC3, cv::Scalar(0, 0, 255));
  std::vector<vxa::TrackDetectionFeat> candidates;
  candidates.emplace_back(cv::Rect2d(10, 10, 50, 50), 0, 0);
  candidates.emplace_back(cv::Rect2d(100, 100, 40, 60), 0, 1);
  vxa::tvk::SampleGallery gallery;
  gallery.pos_patches.assign(2, cv::Mat(200, 200, CV_8UC3, cv::Scalar(255, 0, 0)));
  gallery.neg_patches.assign(1, cv::Mat(200, 200, CV_8UC3, cv::Scalar(0, 255, 0)));
  vxa::tvk::ProposalDetail detail;
  detail.pos = {{{0.1f, 0}, {0.25f, 1}}, {}};
  detail.neg = {{{0.4f, 0}}, {}};
  detail.sums = {{1.2f, 0.0f}, {0.0f, 0.0f}};
  vxa_test::ScratchDir dir("vxa-tvkpet");
  vxa::tvk::ShowScoring(image, candidates, gallery, detail, cv::Size(200, 200), 5, 72, true, dir.path(), 7);
  const cv::Mat query = cv::imread(dir.path() + "/0007_query.png");
  const cv::Mat sample = cv::imread(dir.path() + "/0007_sample.png");
  ASSERT_FALSE(query.empty());
  ASSERT_FALSE(sample.empty());
  const cv::Mat want_query = vxa::TvkPetTracker::DrawPosNegQuery(
      image, {candidates[0].detection.box, candidates[1].detection.box}, gallery.pos_patches, gallery.neg_patches,
      detail.pos, detail.neg, detail.sums);
  const cv::Mat want_sample = vxa::TvkPetTracker::DrawGallery(gallery.pos_patches, gallery.neg_patches);
  ASSERT_EQ(query.size(), want_query.size());
  ASSERT_EQ(sample.size(), want_sample.size());
  EXPECT_EQ(cv::norm(query, want_query, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(sample, want_sample, cv::NORM_INF), 0.0);

  vxa_test::ScratchDir quiet("vxa-tvkpet");
  vxa::tvk::ShowScoring(image, candidates, gallery, detail, cv::Size(200, 200), 5, 72, false, quiet.path(), 8);
  EXPECT_TRUE(cv::imread(quiet.path() + "/0008_query.png").empty());
  EXPECT_TRUE(cv::imread(quiet.path() + "/0008_sample.png").empty());
}

// The query picture drawn again from its description with OpenCV's own
// drawing calls: bordered tiles, the distances in their colours, the kernel
// values and sums, and the score panel's difference and ratio; a box wholly
// outside the frame gives no row, and boxes without neighbour lists none.
TEST(TvkPetTracker, QueryPictureCarriesTheDistancesScoresAndSums) {
  const cv::Scalar grey(128, 128, 128, 128), green(0, 180, 0, 0), red(0, 0, 180, 0), blue(150, 0, 0, 0);
  const auto text = [](cv::Mat& m, const std::string& s, cv::Point at, double scale, const cv::Scalar& colour) {
    cv::putText(m, s, at, cv::FONT_HERSHEY_COMPLEX, scale, colour, 2, cv::LINE_8);
  };
  const auto tile = [&grey](const cv::Mat& patch) {
    cv::Mat t;
    cv::copyMakeBorder(patch, t, 5, 30, 5, 5, cv::BORDER_CONSTANT, grey);
    return t;
  };
  const auto kernel = [](float d) {
    const float x = std::max(d - 0.05f, 0.f);
    return std::exp(-69.f * x * x);
  };
  cv::Mat image(240, 320, CV_8UC3);
  cv::randu(image, 0, 255);
  const cv::Mat pa(200, 200, CV_8UC3, cv::Scalar(255, 0, 0)), pb(200, 200, CV_8UC3, cv::Scalar(0, 255, 0));
  const std::vector<cv::Mat> positives{pa, pb}, negatives{pb};
  const std::vector<vxa::TvkPetTracker::Neighbours> pos = {{{0.19f, 0}, {0.25f, 1}, {0.31f, 0}}, {{0.3f, 1}}};
  const std::vector<vxa::TvkPetTracker::Neighbours> neg = {{{0.2f, 0}}, {}};
  const std::vector<std::vector<float>> sums = {{1.5f, 0.25f}, {0.5f, 0.0f}};
  // The third box lies outside the frame, the fourth has no neighbour list.
  const std::vector<cv::Rect_<double>> boxes = {{10.4, 20.6, 50, 40}, {100, 100, 40, 60}, {400, 300, 10, 10}, {0, 0, 9, 9}};
  const std::vector<vxa::TvkPetTracker::Neighbours> pos3 = {pos[0], pos[1], pos[1]};
  const cv::Mat got = vxa::TvkPetTracker::DrawPosNegQuery(image, boxes, positives, negatives, pos3,
                                                          {neg[0], neg[1], neg[1]}, sums);
  cv::Mat want;
  for (size_t i = 0; i < 2; ++i) {
    const cv::Rect box = i == 0 ? cv::Rect(10, 21, 50, 40) : cv::Rect(100, 100, 40, 60);
    cv::Mat q;
    cv::resize(image(box), q, cv::Size(200, 200), 0, 0, cv::INTER_LINEAR);
    cv::Mat row = tile(q);
    text(row, "Query", cv::Point(20, row.rows - 7), 0.8, cv::Scalar(180, 0, 0, 0));
    const cv::Mat empty(row.size(), row.type(), grey);
    for (int side = 0; side < 2; ++side) {
      const vxa::TvkPetTracker::Neighbours& nb = side == 0 ? pos[i] : neg[i];
      const std::vector<cv::Mat>& patches = side == 0 ? positives : negatives;
      const cv::Scalar colour = side == 0 ? green : red;
      std::vector<cv::Mat> parts{row};
      for (size_t n = 0; n < 5; ++n) {
        if (n < nb.size()) {
          cv::Mat t = tile(patches[static_cast<size_t>(nb[n].second)]);
          const double d = nb[n].first;
          text(t, cv::format("%0.3f", d), cv::Point(20, t.rows - 7), 0.7, d < 0.2 ? green : d > 0.3 ? red : blue);
          parts.push_back(t);
        } else {
          parts.push_back(empty.clone());
        }
      }
      cv::Mat panel = empty.clone();
      for (size_t k = 0; k < nb.size(); ++k)
        text(panel, cv::format("%+0.3f", kernel(nb[k].first) * (side == 0 ? 1.f : -1.f)),
             cv::Point(10, 30 * static_cast<int>(k) + 30), 0.7, colour);
      text(panel, cv::format("%+0.2f", sums[side][i]), cv::Point(10, 30 * static_cast<int>(nb.size()) + 50), 1.0, colour);
      parts.push_back(panel);
      cv::hconcat(parts, row);
    }
    cv::Mat score = empty.clone();
    text(score, cv::format("%0.3f", sums[0][i] - sums[1][i]), cv::Point(10, 50), 1.0, green);
    text(score, cv::format("%0.3f", sums[0][i] / (sums[1][i] + 1e-7)), cv::Point(10, 100), 1.0, green);
    cv::hconcat(row, score, row);
    if (want.empty())
      want = row;
    else
      cv::vconcat(want, row, want);
  }
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
}

// The three models are opened in turn and the first that does not open is
// named: with the installed pet network as the full detector, a missing
// light detector stops before the re-identification model is asked.
TEST(TvkPetTracker, TheFirstModelThatDoesNotOpenIsNamed) {
  const std::string path = veyra_models_test::ModelsFolder() + "/6069f6b1.mnn";
  ASSERT_TRUE(dtrtest::Exists(path)) << "no installed pet network";
  struct Case {
    const char* name;
    std::string det, light;
    const char* named;
  };
  const Case cases[] = {
      {"no full detector", "not-here/pet.mnn", path, "TvkPetTracker: Failed to create pet detector."},
      {"no light detector", path, "not-here/light.mnn", "TvkPetTracker: Failed to create light pet detector."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxa::TvkPetTracker tracker(nullptr);
    vxa::LongTermPetTrackerConfig config(vxa::kTrackerEngineMNN);
    config.det_model = c.det;
    config.second_det_model = c.light;
    config.det_engine = config.second_det_engine = 1;
    config.reid_model = "not-here/reid.mnn";
    crv::testing::LogCapture log;
    EXPECT_NE(tracker.SetParameterFromObject(config), 0);
    EXPECT_TRUE(log.ContainsError(c.named)) << log.Text();
    EXPECT_FALSE(log.Contains("re-id context")) << log.Text();
  }
}

// All three models open: the installed pet network as the full detector;
// no light pet network or re-identification network of the tracker's
// shapes is installed, so the light one is generated here with the tensor
// names and shapes of its catalogue row ("08f463f6") and zero maps, and the
// re-identification one is the test network. The tracker then starts on
// the real contexts.
TEST(TvkPetTracker, OpensItsThreeModels) {
  const std::string path = veyra_models_test::ModelsFolder() + "/6069f6b1.mnn";
  ASSERT_TRUE(dtrtest::Exists(path)) << "no installed pet network";
  vxa_test::ScratchDir dir("vxa-tvkpet-models");
  const vxa::mmdet::MMDetectionConfig light(vxa::mmdet::kMMDetTaskPet2, vxa::mmdet::kRatio1x1, "08f463f6");
  const std::string light_model = face_engine_support::EngineDetectorModelFor(light, dir.path()).second;
  ASSERT_FALSE(light_model.empty());
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxa/src/roireid/test/roireid_oracle.py models '" + dir.path() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string reid = vxa_test::SealedModel(dir.path() + "/reid_small.onnx", dir.path() + "/reid_small.crv");
  vxa::TvkPetTracker tracker(nullptr);
  vxa::LongTermPetTrackerConfig config(vxa::kTrackerEngineMNN);
  config.det_model = path;
  config.second_det_model = light_model;
  config.reid_model = reid;
  config.det_engine = config.second_det_engine = config.reid_engine = 1;
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.SetParameterFromObject(config), 0);
    EXPECT_FALSE(log.Contains("Failed to create")) << log.Text();
    EXPECT_FALSE(log.Contains("runtime error")) << log.Text();
    // Each of the three sessions asks the model engine for low precision,
    // which the engine notes once per session it makes.
    const std::string text = log.Text();
    int low = 0;
    for (size_t at = text.find("precision mode 2 is not available here"); at != std::string::npos;
         at = text.find("precision mode 2 is not available here", at + 1))
      ++low;
    EXPECT_EQ(low, 3) << text;
  }
  cv::Mat frame(240, 320, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
  ASSERT_EQ(tracker.Init(frame, 0, {100, 60, 80, 60}, "pet"), 0);
  // The box itself is the only positive sample.
  EXPECT_EQ(tracker.positive_count(), 1);
}

// The installed pet network finds the cat of the photograph as it moves
// over grass, with a dimmed mirror image of it crossing above and a brick
// wall over part of it for a while.
TEST(TvkPetTracker, FollowsTheCatWithTheTrainedDetector) {
  const std::string models = veyra_models_test::ModelsFolder();
  const std::string path = models + "/6069f6b1.mnn";
  ASSERT_TRUE(dtrtest::Exists(path)) << "no installed pet network in " << models;
  const cv::Mat cat = cv::imread(std::string(madeseq::kData) + "chelsea.png");
  const cv::Mat bg = cv::imread(std::string(madeseq::kData) + "grass.png");
  ASSERT_FALSE(cat.empty());
  ASSERT_FALSE(bg.empty());
  cv::Mat target;
  cv::resize(cat(cv::Rect(0, 0, 390, 300)), target, cv::Size(), 0.55, 0.55);
  const madeseq::Sequence s = madeseq::MakeSequence(target, bg, 60, true, 0.1);

  vxa::mmdet::MMDetectionConfig det_config(vxa::mmdet::kMMDetTaskPet2, vxa::mmdet::kRatio1x1, "6069f6b1");
  det_config.detection_params.score_threshold = 0.1f;
  auto detector = std::make_shared<vxa::mmdet::MMDetectionContext>(path, det_config, vxa::kAIEngineMNN, false);
  ASSERT_EQ(detector->IsOpen(), 0);
  auto tracker = PetTracker([](vxa::LongTermPetTrackerConfig& c) { c.requested_engine = 0; }, detector);
  ASSERT_EQ(tracker->Init(s.frames[0], 0, s.truth[0], "pet"), 0);
  std::vector<cv::Rect_<double>> ours{tracker->GetTargetPosition()};
  int lost = 0;
  for (size_t f = 1; f < s.frames.size(); ++f) {
    const int r = tracker->Update(s.frames[f], static_cast<long long>(f) * 33, ours.back());
    EXPECT_NE(r, 1);
    lost += r == 2;
    ours.push_back(tracker->GetTargetPosition());
  }
  EXPECT_EQ(lost, 0);
  const auto csrt = madeseq::RunOpenCv<cv::TrackerCSRT>(s);
  const std::vector<double> scores = madeseq::OtbScores(s, {ours, csrt});
  ASSERT_EQ(scores.size(), 4u);
  madeseq::Report("pet_cat", scores);
  EXPECT_GT(scores[0], 0.5);  // success AUC
}

}  // namespace
