// The horse tracker: refused configurations, re-identification answers
// that do not fit the candidates, a bounded sample history, and a made
// sequence of a horse silhouette crossing a look-alike, scored by the OTB
// measures from numpy next to OpenCV's CSRT tracker.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "detection_tracker_test_support.h"
#include "llog/log_capture.h"
#include "detector/object_class.h"
#include "made_sequences.h"
#include "planted_yolo_network.h"
#include "scratch_dir.h"
#include "tvk_test_models.h"
#include "roireid/roireid.h"
#include "trackerv2/controller/longtermtracker/tvk_horse_tracker.h"
#include "trackerv2/tracker_config.h"

namespace vxa {

struct TvkHorseTrackerProbe {
  static std::shared_ptr<Detector>& detector(TvkHorseTracker& t) { return t.detector_; }
};

}  // namespace vxa

namespace {

using tvktest::BackgroundDetector;
using tvktest::HistogramReID;

vxa::ObjectDetection HorseDet(double x, double y, double w, double h) {
  return trktest::Det(x, y, w, h, vxa::kHorseClass, "horse", 0.9f);
}

// Always the same detections.
std::shared_ptr<dtrtest::ScriptedDetector> FixedHorseDetector(const std::vector<vxa::ObjectDetection>& d) {
  auto detector = std::make_shared<dtrtest::ScriptedDetector>();
  detector->Push(d);
  return detector;
}

// A re-identification model that misbehaves the way a damaged or
// mismatched model does.
enum class ReIDFault { kShortRows, kZeroRows, kChangingWidth, kFailing };

class FaultyReID : public vxa::RoiReID {
 public:
  explicit FaultyReID(ReIDFault fault) : fault_(fault) {}
  int IsOpen() const override { return 0; }
  int GetRoiFeature(const cv::Mat&, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override {
    ++calls_;
    const int n = static_cast<int>(regions.size());
    switch (fault_) {
      case ReIDFault::kShortRows:
        *features = cv::Mat::ones(std::max(n - 1, 0), 16, CV_32F);
        return 0;
      case ReIDFault::kZeroRows:
        *features = cv::Mat::zeros(n, 16, CV_32F);
        return 0;
      case ReIDFault::kChangingWidth:
        *features = cv::Mat::ones(n, calls_ % 2 == 0 ? 16 : 24, CV_32F);
        return 0;
      case ReIDFault::kFailing:
        *features = cv::Mat();
        return vxa::kRoiReIDRowMismatch;
    }
    return 1;
  }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&,
                const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    return 1;
  }

 private:
  ReIDFault fault_;
  int calls_ = 0;
};

struct CleanCase {
  const char* name;
  std::vector<cv::Rect_<double>> boxes;  // the target first
  std::vector<int> positives, negatives;
};

// Clean samples from the candidates' overlaps: a detection overlapping the
// target by more than 0.45 IOU is target-like; a lone target-like one
// whose overlaps with the detections sum (itself included) below 1.2 is a
// new view; a detection touching neither the target (IOU below 0.0001) nor
// any target-like one is a negative.
TEST(TvkHorseTracker, CleanSamplesByOverlap) {
  const double b = 700.0 / 13;  // IOU 0.3 with a 100-wide box shifted by it
  const CleanCase cases[] = {
      {"a view and a stranger", {{0, 0, 100, 100}, {0, 5, 100, 100}, {300, 0, 50, 50}}, {1}, {2}},
      {"two target-like", {{0, 0, 100, 100}, {0, 5, 100, 100}, {5, 0, 100, 100}}, {}, {}},
      // IOU 0.6 with the target and 0.3 with the other: a row sum of 1.3.
      {"view overlapping another", {{0, 0, 100, 100}, {25, 0, 100, 100}, {25 + b, 0, 100, 100}}, {}, {}},
      // The other at x 100: IOU 25 / 175 = 0.14 with the view (row sum 1.14);
      // touching the view, it is no stranger either.
      {"view touching another a little", {{0, 0, 100, 100}, {25, 0, 100, 100}, {100, 0, 100, 100}}, {1}, {}},
      // The second touches the target-like one (IOU 0.04), not the target.
      {"stranger touching the view",
       {{0, 0, 100, 100}, {20, 0, 100, 100}, {110, 0, 50, 50}, {300, 0, 50, 50}},
       {1},
       {3}},
      {"only strangers", {{0, 0, 100, 100}, {300, 0, 50, 50}, {200, 200, 40, 40}}, {}, {1, 2}},
      // IOU 0.2 with the target: neither a view nor a stranger.
      {"half-overlapping", {{0, 0, 100, 100}, {200.0 / 3, 0, 100, 100}}, {}, {}},
      {"target alone", {{0, 0, 100, 100}}, {}, {}},
  };
  vxa::TvkHorseTracker tracker(nullptr);
  for (const CleanCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<vxa::TrackDetectionFeat> candidates(c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) candidates[i].detection.box = c.boxes[i];
    std::vector<int> positives{99}, negatives{99};
    tracker.GetCleanSamples(candidates, &positives, &negatives);
    EXPECT_EQ(positives, c.positives);
    EXPECT_EQ(negatives, c.negatives);
  }
}

struct ConfigCase {
  const char* name;
  void (*damage)(vxa::LongTermHorseTrackerConfig&);
};

TEST(TvkHorseTracker, DamagedConfigurationIsRefusedAndChangesNothing) {
  const ConfigCase cases[] = {
      {"interval 0", [](vxa::LongTermHorseTrackerConfig& c) { c.det_interval = 0; }},
      {"negative interval", [](vxa::LongTermHorseTrackerConfig& c) { c.det_interval = -3; }},
      {"detector engine 7", [](vxa::LongTermHorseTrackerConfig& c) { c.det_engine = 7; }},
      {"re-id engine -1", [](vxa::LongTermHorseTrackerConfig& c) { c.reid_engine = -1; }},
      {"unknown re-id variant", [](vxa::LongTermHorseTrackerConfig& c) { c.reid_version = "medium"; }},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    vxa::TvkHorseTracker tracker(nullptr);
    vxa::LongTermHorseTrackerConfig config(vxa::kTrackerEngineMNN);
    config.lost_time = 1234;
    c.damage(config);
    EXPECT_EQ(tracker.SetParameterFromObject(config), 1);
    EXPECT_EQ(tracker.config().lost_time, 3000);
    EXPECT_EQ(tracker.config().det_interval, 2);
    // Still no models: the tracker refuses to start instead of crashing.
    const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(40, 90, 40));
    EXPECT_EQ(tracker.Init(frame, 0, cv::Rect_<double>(10, 10, 40, 30), "horse"), 1);
    EXPECT_EQ(tracker.Update(frame, 33, cv::Rect_<double>(10, 10, 40, 30)), 1);
  }
}

TEST(TvkHorseTracker, RefusesAConfigurationOfAnotherTracker) {
  vxa::TvkHorseTracker tracker(nullptr);
  // A pet configuration has other fields after the same base: read as a
  // horse configuration it would be garbage.
  vxa::LongTermPetTrackerConfig pet(vxa::kTrackerEngineMNN);
  pet.det_interval = 9;
  EXPECT_EQ(tracker.SetParameterFromObject(pet), 1);
  EXPECT_EQ(tracker.config().det_interval, 2);
  EXPECT_EQ(tracker.SetParameter("/nonexistent.json", "/"), 5);
}

// The detector's score limit on a real network. No installed network gives
// horses near it on a made picture, so a stand-in of row 57a0f470's names,
// grids and anchors (planted_yolo_network.h) plants horses of scores 0.25,
// 0.29, 0.31 and 0.40 to 0.95 on a frame of its own 416 x 416 input. The
// detector the setter makes gives those above 0.3, each where it was
// planted. (The row's YOLOv5 head reads no per-class cap; only the anchor
// head does, so the cap of 30 never limits what this detector gives.)
TEST(TvkHorseTracker, TheDetectorKeepsHorsesAboveItsScoreLimit) {
  vxa_test::ScratchDir dir("vxa-horse-net");
  const vxa::mmdet::MMDetectionConfig row(static_cast<vxa::mmdet::MMDetectionTask>(32), vxa::mmdet::kRatio1x1,
                                          "57a0f470");
  std::vector<plantednet::Box> planted;
  for (int i = 0; i < 8; ++i) {
    planted.push_back({0, 0.40f + 0.55f * static_cast<float>(i) / 7, 64.0 * (i % 4) + 18.5, 64.0 * (i / 4) + 14.0});
  }
  planted.push_back({0, 0.25f, 40.0, 340.0});
  planted.push_back({0, 0.29f, 140.0, 340.0});
  planted.push_back({0, 0.31f, 240.0, 340.0});
  vxa::LongTermHorseTrackerConfig config(vxa::kTrackerEngineMNN);
  config.det_model = plantednet::Write(dir.path(), row, planted, 20.0, true);
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxa/src/roireid/test/roireid_oracle.py models '" + dir.path() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  config.reid_model = vxa_test::SealedModel(dir.path() + "/reid_small.onnx", dir.path() + "/reid_small.crv");
  ASSERT_FALSE(HasFailure());
  vxa::TvkHorseTracker tracker(nullptr);
  ASSERT_EQ(tracker.SetParameterFromObject(config), 0);
  const cv::Mat frame(416, 416, CV_8UC3, cv::Scalar(70, 120, 90));
  std::vector<vxa::ObjectDetection> found;
  ASSERT_EQ(vxa::TvkHorseTrackerProbe::detector(tracker)->Detect(frame, found, true), 0);
  const std::vector<bool> seen = plantednet::Match(found, planted, 20.0, false);
  EXPECT_EQ(found.size(), 9u);
  for (size_t i = 0; i < planted.size(); ++i) EXPECT_EQ(seen[i], planted[i].score > 0.3f) << i;
}

TEST(TvkHorseTracker, MissingModelFilesGiveTheDetectorStatus) {
  vxa::TvkHorseTracker tracker(nullptr);
  vxa::LongTermHorseTrackerConfig config(vxa::kTrackerEngineMNN);
  config.det_model = "/nonexistent/horse.mnn";
  config.reid_model = "/nonexistent/reid.mnn";
  EXPECT_NE(tracker.SetParameterFromObject(config), 0);
  EXPECT_EQ(tracker.config().det_model, "/nonexistent/horse.mnn");
  // The first model that does not open is the one named, and the later one
  // is not asked.
  crv::testing::LogCapture log;
  EXPECT_NE(tracker.SetParameterFromObject(config), 0);
  EXPECT_TRUE(log.ContainsError("TvkHorseTracker: Failed to create horse detector.")) << log.Text();
  EXPECT_FALSE(log.Contains("re-id context")) << log.Text();
}

TEST(TvkHorseTracker, InitChecksLabelImageAndBox) {
  const cv::Mat frame(100, 100, CV_8UC3, cv::Scalar(40, 90, 40));
  struct InitCase {
    const char* label;
    cv::Rect_<double> box;
    int result;
  };
  const InitCase cases[] = {
      {"person", {10, 10, 40, 40}, 1},    // another class
      {"horse", {10, 10, 6, 6}, 0},       // just larger than 5 x 5
      {"horse", {10, 10, 5, 5}, 1},       // too small
      {"horse", {10, 10, 40, 5}, 1},      // too low
      {"horse", {10, 10, 5, 40}, 1},      // too narrow
      {"horse", {97, 10, 20, 20}, 1},     // clipped to 3 pixels wide
      {"horse", {-10, -10, 30, 30}, 0},   // clipped to 20 x 20
      {"horse", {200, 200, 20, 20}, 1},   // wholly outside
  };
  {
    // A frame with rows but no columns is no image.
    const cv::Mat no_columns(100, 0, CV_8UC3);
    ASSERT_EQ(no_columns.cols, 0);
    vxa::TvkHorseTracker tracker(nullptr);
    tracker.SetModels(FixedHorseDetector({}), std::make_shared<HistogramReID>());
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Init(no_columns, 0, {10, 10, 40, 40}, "horse"), 1);
    EXPECT_TRUE(log.ContainsError("longterm tracker init is failed."));
    // Without a re-identification model there is no start either.
    vxa::TvkHorseTracker one_model(nullptr);
    one_model.SetModels(FixedHorseDetector({}), nullptr);
    EXPECT_EQ(one_model.Init(frame, 0, {10, 10, 40, 40}, "horse"), 1);
  }
  for (const InitCase& c : cases) {
    vxa::TvkHorseTracker tracker(nullptr);
    tracker.SetModels(FixedHorseDetector({}),
                      std::make_shared<HistogramReID>());
    EXPECT_EQ(tracker.Init(frame, 0, c.box, c.label), c.result) << c.label << " " << c.box;
    if (c.result == 0) {
      const cv::Rect_<double> inside = c.box & cv::Rect_<double>(0, 0, 100, 100);
      EXPECT_EQ(tracker.GetTargetPosition(), inside);
      EXPECT_EQ(tracker.positive_count(), 1);
    }
  }
}

// On an ordinary frame the target moves to the detection overlapping it
// most, by an IOU of 0.5 or more, among detections scoring 0.3 or more and
// at least 5 pixels wide and high once clipped; without one it is lost.
TEST(TvkHorseTracker, OrdinaryFramesFollowTheBestOverlappingDetection) {
  const cv::Mat frame(100, 100, CV_8UC3, cv::Scalar(40, 90, 40));
  auto scored = [](double x, double y, double w, double h, float score) {
    vxa::ObjectDetection d = HorseDet(x, y, w, h);
    d.score = score;
    return d;
  };
  struct FollowCase {
    const char* name;
    std::vector<vxa::ObjectDetection> found;
    int result;
    cv::Rect_<double> box;
  };
  const cv::Rect_<double> start(40, 40, 6, 6);
  const FollowCase cases[] = {
      {"5 high", {HorseDet(40, 40, 6, 5)}, 0, {40, 40, 6, 5}},
      {"5 wide", {HorseDet(40, 40, 5, 6)}, 0, {40, 40, 5, 6}},
      {"under 5 high", {HorseDet(40, 40, 6, 4.9)}, 3, start},
      {"the better of two", {HorseDet(41, 40, 6, 6), HorseDet(40, 40, 6, 6.5)}, 0, {40, 40, 6, 6.5}},
      // IOU 4 x 6 / (72 - 24) = 0.5 is enough; 3.9 / 8.1 is not.
      {"IOU 0.5", {HorseDet(42, 40, 6, 6)}, 0, {42, 40, 6, 6}},
      {"IOU under 0.5", {HorseDet(42.1, 40, 6, 6)}, 3, start},
      {"score 0.3", {scored(40, 40, 6, 6.5, 0.3f)}, 0, {40, 40, 6, 6.5}},
      {"score under 0.3", {scored(40, 40, 6, 6.5, 0.29f)}, 3, start},
  };
  for (const FollowCase& c : cases) {
    SCOPED_TRACE(c.name);
    vxa::TvkHorseTracker tracker(nullptr);
    auto detector = std::make_shared<dtrtest::ScriptedDetector>();
    tracker.SetModels(detector, std::make_shared<HistogramReID>());
    ASSERT_EQ(tracker.Init(frame, 0, start, "horse"), 0);
    detector->script.assign(1, c.found);
    EXPECT_EQ(tracker.Update(frame, 33, start), c.result);
    EXPECT_EQ(tracker.GetTargetPosition(), c.box);
  }
  // Without a re-identification model, or without an image, a frame fails.
  vxa::TvkHorseTracker tracker(nullptr);
  auto detector = FixedHorseDetector({HorseDet(40, 40, 6, 6)});
  tracker.SetModels(detector, std::make_shared<HistogramReID>());
  ASSERT_EQ(tracker.Init(frame, 0, start, "horse"), 0);
  // A box without height or width is refused, whatever the tracker follows.
  for (const cv::Rect_<double>& flat : {cv::Rect_<double>(40, 40, 6, 0), cv::Rect_<double>(40, 40, 0, 6)})
    EXPECT_EQ(tracker.Update(frame, 20, flat), 1) << flat;
  EXPECT_EQ(tracker.Update(cv::Mat(), 33, start), 1);
  tracker.SetModels(detector, nullptr);
  EXPECT_EQ(tracker.Update(frame, 66, start), 1);
}

// Whatever the re-identification model answers, every gallery patch keeps
// its own feature row and the tracker goes on without crashing.
TEST(TvkHorseTracker, GalleriesStayPairedWhenReIdRowsDoNotFit) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 40));
  const std::vector<vxa::ObjectDetection> dets = {HorseDet(50, 50, 60, 50), HorseDet(200, 120, 60, 50),
                                                  HorseDet(52, 51, 60, 50)};
  for (ReIDFault fault : {ReIDFault::kShortRows, ReIDFault::kZeroRows, ReIDFault::kChangingWidth,
                          ReIDFault::kFailing}) {
    SCOPED_TRACE(static_cast<int>(fault));
    vxa::TvkHorseTracker tracker(nullptr);
    tracker.SetModels(FixedHorseDetector(dets), std::make_shared<FaultyReID>(fault));
    ASSERT_EQ(tracker.Init(frame, 0, cv::Rect_<double>(50, 50, 60, 50), "horse"), 0);
    for (int f = 1; f <= 30; ++f) {
      const int r = tracker.Update(frame, f * 33, cv::Rect_<double>(50, 50, 60, 50));
      EXPECT_TRUE(r == 0 || r == 2 || r == 3) << r;
      EXPECT_EQ(static_cast<size_t>(tracker.positive_count()), tracker.positive_patch_count());
    }
    const cv::Rect_<double> b = tracker.GetTargetPosition();
    EXPECT_TRUE(std::isfinite(b.x) && std::isfinite(b.width) && b.width > 0);
    if (fault != ReIDFault::kChangingWidth) {
      EXPECT_EQ(tracker.positive_count(), 0);
    }
  }
}

TEST(TvkHorseTracker, SampleHistoryStaysBoundedOverALongTrack) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 40));
  vxa::TvkHorseTracker tracker(nullptr);
  // No detection ever: the tracker is uncertain and extracts features on
  // every frame.
  tracker.SetModels(FixedHorseDetector({}),
                    std::make_shared<HistogramReID>());
  ASSERT_EQ(tracker.Init(frame, 0, cv::Rect_<double>(50, 50, 60, 50), "horse"), 0);
  for (int f = 1; f <= 500; ++f) tracker.Update(frame, f * 33, cv::Rect_<double>(50, 50, 60, 50));
  EXPECT_GT(tracker.history_size(), 0u);
  EXPECT_LE(tracker.history_size(), vxa::TvkHorseTracker::kMaxHistoryFrames);
}

TEST(TvkHorseTracker, UncertainWithinTheLostTimeThenLost) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 40));
  vxa::TvkHorseTracker tracker(nullptr);
  tracker.SetModels(FixedHorseDetector({HorseDet(50, 50, 60, 50)}),
                    std::make_shared<HistogramReID>());
  ASSERT_EQ(tracker.Init(frame, 0, cv::Rect_<double>(50, 50, 60, 50), "horse"), 0);
  EXPECT_EQ(tracker.Update(frame, 1000, cv::Rect_<double>(1, 1, 1, 1)), 0);
  EXPECT_EQ(tracker.Update(frame, 1000, cv::Rect_<double>(1, 1, 0, 1)), 1);  // bad box
  // The horse disappears: uncertain up to 3000 ms after the last confident
  // frame, lost beyond.
  tracker.SetModels(FixedHorseDetector({}),
                    std::make_shared<HistogramReID>());
  // The target's own region still looks like the gallery on a check frame,
  // so uncertainty starts on the next ordinary frame.
  const cv::Mat other(240, 320, CV_8UC3, cv::Scalar(200, 20, 200));
  int r = 0;
  long long t = 1000;
  while (r == 0 && t < 2000) r = tracker.Update(other, t += 33, cv::Rect_<double>(1, 1, 1, 1));
  ASSERT_EQ(r, 3);
  const long long last_confident = t - 33;
  EXPECT_EQ(tracker.Update(other, last_confident + 3000, cv::Rect_<double>(1, 1, 1, 1)), 3);
  EXPECT_EQ(tracker.Update(other, last_confident + 3001, cv::Rect_<double>(1, 1, 1, 1)), 2);
  // The horse is back where the tracker lost it, still undetected: its own
  // region alone looks like the gallery again, which ends the loss.
  EXPECT_EQ(tracker.Update(frame, last_confident + 3034, cv::Rect_<double>(1, 1, 1, 1)), 0);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(50, 50, 60, 50));

  // A restart is confident: its first ordinary frame without a detection
  // turns uncertain, where an uncertain tracker would have found the horse's
  // own region like the gallery.
  vxa::TvkHorseTracker again(nullptr);
  again.SetModels(FixedHorseDetector({}), std::make_shared<HistogramReID>());
  ASSERT_EQ(again.Init(frame, 0, cv::Rect_<double>(50, 50, 60, 50), "horse"), 0);
  ASSERT_EQ(again.Update(other, 33, cv::Rect_<double>(1, 1, 1, 1)), 3);
  ASSERT_EQ(again.Init(frame, 100, cv::Rect_<double>(50, 50, 60, 50), "horse"), 0);
  EXPECT_EQ(again.Update(frame, 133, cv::Rect_<double>(1, 1, 1, 1)), 3);
}

// A check frame on which the target's region looks like the other horse the
// start saw, and nothing else qualifies, turns uncertain at once.
TEST(TvkHorseTracker, ACheckFrameLikeTheOtherHorseTurnsUncertain) {
  cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 90, 40));
  const cv::Rect target(50, 50, 60, 50), stranger(180, 120, 60, 50);
  frame(stranger).setTo(cv::Scalar(200, 20, 200));
  cv::Mat swapped = frame.clone();
  swapped(target).setTo(cv::Scalar(200, 20, 200));
  vxa::TvkHorseTracker tracker(nullptr);
  tracker.SetModels(FixedHorseDetector({HorseDet(50, 50, 60, 50), HorseDet(180, 120, 60, 50)}),
                    std::make_shared<HistogramReID>());
  ASSERT_EQ(tracker.Init(frame, 0, target, "horse"), 0);
  // Frame 1 follows the detection on the target; frame 2 is a check frame.
  ASSERT_EQ(tracker.Update(frame, 33, cv::Rect_<double>(1, 1, 1, 1)), 0);
  EXPECT_EQ(tracker.Update(swapped, 66, cv::Rect_<double>(1, 1, 1, 1)), 3);
}

// The horse silhouette of the photograph collection, filled with a texture:
// the cat's fur for the target, the grey cameraman photograph for the
// look-alike.
struct Silhouettes {
  cv::Mat target, target_mask, look_alike, look_alike_mask;
};

Silhouettes MakeSilhouettes() {
  Silhouettes s;
  const std::string data = madeseq::kData;
  const cv::Mat horse = cv::imread(data + "horse.png", cv::IMREAD_GRAYSCALE);
  cv::Mat cat = cv::imread(data + "chelsea.png"), grey = cv::imread(data + "coffee.png");
  if (horse.empty() || cat.empty() || grey.empty()) return s;
  if (grey.channels() == 1) cv::cvtColor(grey, grey, cv::COLOR_GRAY2BGR);
  cv::Mat mask = horse(cv::Rect(18, 9, 371, 304)) < 128;
  cv::resize(mask, s.target_mask, cv::Size(130, 106), 0, 0, cv::INTER_NEAREST);
  cv::resize(cat(cv::Rect(100, 20, 250, 250)), s.target, s.target_mask.size(), 0, 0, cv::INTER_AREA);
  cv::flip(s.target_mask, s.look_alike_mask, 1);
  cv::resize(grey(cv::Rect(200, 50, 300, 300)), s.look_alike, s.look_alike_mask.size(), 0, 0, cv::INTER_AREA);
  return s;
}

void Paste(cv::Mat& frame, const cv::Mat& image, const cv::Mat& mask, cv::Point at) {
  const cv::Rect box(at, image.size());
  const cv::Rect inside = box & cv::Rect(0, 0, frame.cols, frame.rows);
  if (inside.area() <= 0) return;
  const cv::Rect src(inside.x - box.x, inside.y - box.y, inside.width, inside.height);
  image(src).copyTo(frame(inside), mask(src));
}

TEST(TvkHorseTracker, FollowsAHorseThroughALookAlikeCrossingAndAnOccluder) {
  const Silhouettes h = MakeSilhouettes();
  ASSERT_FALSE(h.target.empty());
  cv::Mat background = cv::imread(std::string(madeseq::kData) + "grass.png");
  cv::Mat brick = cv::imread(std::string(madeseq::kData) + "brick.png");
  ASSERT_FALSE(background.empty());
  ASSERT_FALSE(brick.empty());
  if (brick.channels() == 1) cv::cvtColor(brick, brick, cv::COLOR_GRAY2BGR);
  cv::resize(background, background, cv::Size(640, 480));
  madeseq::Sequence s;
  std::vector<cv::Rect_<double>> look_alike;
  const int frames = 70;
  for (int f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / (frames - 1);
    cv::Mat frame = background.clone();
    const cv::Point target(static_cast<int>(std::lround(40 + 440 * t)),
                           static_cast<int>(std::lround(300 + 40 * std::sin(2 * CV_PI * t))));
    const cv::Point other(static_cast<int>(std::lround(480 - 440 * t)), 230);
    Paste(frame, h.target, h.target_mask, target);
    // The look-alike walks the other way and passes in front of the target.
    Paste(frame, h.look_alike, h.look_alike_mask, other);
    if (f >= 50 && f < 56) {
      const cv::Rect wall(target.x + h.target.cols * 2 / 3, target.y - 10, h.target.cols / 3 + 10,
                          h.target.rows + 20);
      const cv::Rect o = wall & cv::Rect(0, 0, 640, 480);
      cv::Mat bricks;
      cv::resize(brick, bricks, o.size());
      bricks.copyTo(frame(o));
    }
    s.frames.push_back(frame);
    s.truth.emplace_back(cv::Rect(target, h.target.size()) & cv::Rect(0, 0, 640, 480));
    look_alike.emplace_back(cv::Rect(other, h.look_alike.size()) & cv::Rect(0, 0, 640, 480));
  }
  vxa::TvkHorseTracker tracker(nullptr);
  tracker.SetModels(std::make_shared<BackgroundDetector>(background, vxa::kHorseClass, "horse"), std::make_shared<HistogramReID>());
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "horse"), 0);
  std::vector<cv::Rect_<double>> ours{tracker.GetTargetPosition()};
  for (int f = 1; f < frames; ++f) {
    const int r = tracker.Update(s.frames[f], f * 33, ours.back());
    EXPECT_NE(r, 1);
    EXPECT_NE(r, 2) << "lost at frame " << f;
    ours.push_back(tracker.GetTargetPosition());
  }
  const auto csrt = madeseq::RunOpenCv<cv::TrackerCSRT>(s);
  const std::vector<double> scores = madeseq::OtbScores(s, {ours, csrt});
  ASSERT_EQ(scores.size(), 4u);
  madeseq::Report("horse_crossing", scores);
  EXPECT_GT(scores[0], 0.6);  // success AUC
  const auto overlap = [](const cv::Rect_<double>& a, const cv::Rect_<double>& b) {
    return (a & b).area() / (a | b).area();
  };
  // While the two horses merge into one detection the tracker holds its
  // box rather than take the look-alike, and has the target again after.
  for (int f = 0; f < frames; ++f) EXPECT_LT(overlap(ours[f], look_alike[f]), 0.5) << "frame " << f;
  for (int f = frames - 8; f < frames; ++f) EXPECT_GT(overlap(ours[f], s.truth[f]), 0.5) << "frame " << f;
}

}  // namespace
