#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "config_file_support.h"
#include "llog/log_capture.h"
#include "detection_tracker_test_support.h"
#include "made_sequences.h"
#include "models_folder.h"
#include "planted_yolo_network.h"
#include "scoped_log_level.h"
#include "trackerv2/controller/detectiontracker/pet_tracker.h"

namespace {

using dtrtest::Det;
using vxa::LongTermPetTracker;

constexpr const char* kChelsea = "/usr/lib/python3/dist-packages/skimage/data/chelsea.png";

std::string PetConfig(const std::string& model, const std::string& engine, const std::string& lost_ms) {
  return "{\"LongTermPetTracker\": {\"model_path\": {\"pet_detector_model\": " + model +
         ", \"detector_engine\": " + engine + "}, \"param\": {\"max_lost_recover_ms\": " + lost_ms + "}}}";
}

// Configuration files: the installed pet network opens; unsafe, incomplete
// or out-of-range files are refused with 1 before any detector is made.
TEST(PetTrackerConfig, OpensTheInstalledNetworkAndRefusesUnsafeFiles) {
  const std::string models = veyra_models_test::ModelsFolder() + "/";
  const cfgtest::ConfigFile config;
  if (dtrtest::Exists(models + "520b8331.mnn")) {
    LongTermPetTracker tracker(nullptr);
    EXPECT_EQ(config.Read(tracker, PetConfig("\"520b8331.mnn\"", "1", "2500.9"), models), 0);
    EXPECT_EQ(tracker.max_lost_recover_ms(), 2500);
    EXPECT_EQ(tracker.pet_detector_model(), models + "520b8331.mnn");
  }
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> refused = {
      {"parent folder", PetConfig("\"../pet.mnn\"", "1", "3000")},
      {"absolute path", PetConfig("\"/etc/passwd\"", "1", "3000")},
      {"engine as text", PetConfig("\"520b8331.mnn\"", "\"1\"", "3000")},
      {"missing param", "{\"LongTermPetTracker\": {\"model_path\": {\"pet_detector_model\": \"a.mnn\", "
                        "\"detector_engine\": 1}}}"},
      {"other tracker", "{\"PetTracker\": {}}"},
      {"not json", "{\"LongTermPetTracker\": "},
      {"too large", PetConfig("\"520b8331.mnn\"", "1", "3000") + std::string(10240, ' ')},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    LongTermPetTracker tracker(nullptr);
    EXPECT_EQ(config.Read(tracker, c.text, models), 1);
  }
  LongTermPetTracker tracker(nullptr);
  EXPECT_EQ(tracker.SetParameter(config.file("none.json"), models), 1);

  // The engine number is taken from the file; a detector that does not open
  // is named with its status.
  for (const char* engine : {"0", "1"}) {
    SCOPED_TRACE(engine);
    LongTermPetTracker absent(nullptr);
    crv::testing::LogCapture log;
    EXPECT_NE(config.Read(absent, PetConfig("\"absent.mnn\"", engine, "3000")), 0);
    EXPECT_EQ(absent.detector_engine(), std::atoi(engine));
    EXPECT_TRUE(log.ContainsError("LongTermPetTracker::Failed to create person detector.")) << log.Text();
  }
  // So is a code no engine answers to: the detector refuses it, even with
  // the installed network, and its code is the answer.
  for (const char* engine : {"7", "-1"}) {
    SCOPED_TRACE(engine);
    LongTermPetTracker unknown(nullptr);
    crv::testing::LogCapture log;
    EXPECT_EQ(config.Read(unknown, PetConfig("\"520b8331.mnn\"", engine, "2000"), models),
              vxa::DETECTOR_NEW_OBJS_FAILED);
    EXPECT_EQ(unknown.detector_engine(), std::atoi(engine));
    EXPECT_EQ(unknown.max_lost_recover_ms(), 2000);
    EXPECT_TRUE(log.ContainsError("LongTermPetTracker::Failed to create person detector.")) << log.Text();
  }
  if (dtrtest::Exists(models + "520b8331.mnn")) {
    LongTermPetTracker opened(nullptr);
    crv::testing::LogCapture log;
    EXPECT_EQ(config.Read(opened, PetConfig("\"520b8331.mnn\"", "1", "3000"), models), 0);
    EXPECT_FALSE(log.Contains("Failed to create")) << log.Text();
  }

  // The lost time is only compared with elapsed time: any number is kept, a
  // fraction cut toward zero. The named network is missing here, so the
  // detector does not open, but the value is in.
  const struct {
    const char* value;
    int expected;
  } lost_times[] = {{"0", 0}, {"-3", -3}, {"-2.9", -2}};
  for (const auto& c : lost_times) {
    SCOPED_TRACE(c.value);
    LongTermPetTracker lost(nullptr);
    EXPECT_NE(config.Read(lost, PetConfig("\"absent.mnn\"", "1", c.value)), 0);
    EXPECT_EQ(lost.max_lost_recover_ms(), c.expected);
  }
}

// A damaged file is refused with one error line: the reader's wording and
// the JSON library's own text for the same document and the same checked
// lookup. The keys before the failing one hold the file's values, the
// others their values after construction.
TEST(PetTrackerConfig, DamagedFilesAreLoggedWithTheLibrarysTextAndKeepTheKeysBefore) {
  const cfgtest::ConfigFile config;
  const std::string models = config.path() + "/";
  const std::string whole = PetConfig("\"y.mnn\"", "0", "2500");
  const auto with = [&whole](const std::string& from, const std::string& to) {
    return cfgtest::Replaced(whole, from, to);
  };
  const std::string not_json = whole.substr(0, 60);
  const std::string other_tracker = with("\"LongTermPetTracker\"", "\"PetTracker\"");
  const std::string model_number = with("\"y.mnn\"", "4");
  const std::string no_engine = with(", \"detector_engine\": 0", "");
  const std::string engine_text = with("\"detector_engine\": 0", "\"detector_engine\": \"0\"");
  const std::string no_param = with(", \"param\": {\"max_lost_recover_ms\": 2500}", "");
  const std::string lost_text = with("2500", "\"2500\"");
  const std::string root = "LongTermPetTracker";
  const cfgtest::DamagedFile cases[] = {
      {"not JSON", not_json, 0, cfgtest::LibraryRefusal<int>(not_json, {})},
      {"no tracker object", other_tracker, 0,
       cfgtest::LibraryRefusal<std::string>(other_tracker, {root, "model_path", "pet_detector_model"})},
      {"model a number", model_number, 0,
       cfgtest::LibraryRefusal<std::string>(model_number, {root, "model_path", "pet_detector_model"})},
      {"engine missing", no_engine, 1, cfgtest::LibraryRefusal<int>(no_engine, {root, "model_path", "detector_engine"})},
      {"engine as text", engine_text, 1,
       cfgtest::LibraryRefusal<int>(engine_text, {root, "model_path", "detector_engine"})},
      {"no param section", no_param, 2, cfgtest::LibraryRefusal<int>(no_param, {root, "param", "max_lost_recover_ms"})},
      {"lost time as text", lost_text, 2,
       cfgtest::LibraryRefusal<int>(lost_text, {root, "param", "max_lost_recover_ms"})},
  };
  for (const cfgtest::DamagedFile& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.why.empty());
    LongTermPetTracker tracker(nullptr);
    crv::testing::LogCapture log;
    cfgtest::ExpectRefusedOnce(config.Read(tracker, c.text, models), log, c.why);
    // No detector is made from a refused file.
    EXPECT_FALSE(log.Contains("Failed to create")) << log.Text();
    EXPECT_EQ(tracker.pet_detector_model(), c.kept > 0 ? models + "y.mnn" : "");
    EXPECT_EQ(tracker.detector_engine(), c.kept > 1 ? 0 : 1);
    EXPECT_EQ(tracker.max_lost_recover_ms(), 3000);
  }
}

// The installed, trained pet network as the file configures it, over the
// first frames of the made cat sequence: it finds the cat, and the tracker
// sees only boxes of score 0.5 or more, at most 30 of a class.
TEST(PetTrackerConfig, TheTrainedNetworkKeepsOnlyConfidentBoxes) {
  const std::string models = veyra_models_test::ModelsFolder() + "/";
  ASSERT_TRUE(dtrtest::Exists(models + "520b8331.mnn")) << "no installed pet network in " << models;
  const cfgtest::ConfigFile config;
  LongTermPetTracker tracker(nullptr);
  ASSERT_EQ(config.Read(tracker, PetConfig("\"520b8331.mnn\"", "1", "3000"), models), 0);
  const cv::Mat cat = cv::imread(kChelsea);
  const cv::Mat grass = cv::imread(std::string(madeseq::kData) + "grass.png");
  ASSERT_FALSE(cat.empty());
  ASSERT_FALSE(grass.empty());
  cv::Mat target;
  cv::resize(cat(cv::Rect(0, 0, 390, 300)), target, cv::Size(), 0.55, 0.55);
  const madeseq::Sequence s = madeseq::MakeSequence(target, grass, 60, true, 0.1);
  ASSERT_EQ(tracker.Init(s.frames[0], 0, s.truth[0], "pet"), 0);
  size_t seen = 0;
  for (size_t f = 1; f <= 12; ++f) {
    tracker.Update(s.frames[f], static_cast<long long>(f) * 33, {});
    std::map<int, int> per_class;
    for (const vxa::ObjectDetection& d : tracker.detections()) {
      EXPECT_GE(d.score, 0.5f) << f << " " << d.label;
      ++per_class[d.class_id];
    }
    for (const auto& [id, n] : per_class) EXPECT_LE(n, 30) << id;
    seen += tracker.detections().size();
  }
  EXPECT_GT(seen, 0u);
}

// The score limit on a real network. The installed network finds at most
// one confident pet on any picture tried, so a stand-in of the release row's
// names and grids (planted_yolo_network.h) plants 12 boxes of class 0 with
// scores 0.55 to 0.95 and four of class 1 with 0.45, 0.49, 0.51 and 0.6 on
// a frame of the network's own 416 x 416 input. The tracker's detections are
// the 12 of class 0 and the two of class 1 above 0.5, where each was planted.
// (The row's YOLOX head reads no per-class cap, so 30 is never reached by
// what it keeps: 36 planted boxes all come back.)
TEST(PetTrackerConfig, ThePlantedNetworkShowsTheScoreLimit) {
  const cfgtest::ConfigFile config;
  const vxa::mmdet::MMDetectionConfig row(vxa::mmdet::kMMDetTaskPet2, vxa::mmdet::kRatio1x1, "");
  ASSERT_EQ(row.version, "520b8331");
  std::vector<plantednet::Box> planted;
  for (int i = 0; i < 12; ++i) {
    planted.push_back({0, 0.55f + 0.4f * static_cast<float>(i) / 11, 32.0 * (i % 6) * 2 + 14.5, 64.0 * (i / 6) + 17.25});
  }
  const float others[] = {0.45f, 0.49f, 0.51f, 0.6f};
  for (int i = 0; i < 4; ++i) planted.push_back({1, others[i], 64.0 * i + 15.0, 300.0 + 16});
  plantednet::Write(config.path(), row, planted, 20.0, false);
  ASSERT_FALSE(HasFailure());
  LongTermPetTracker tracker(nullptr);
  {
    // The detector asks the model engine for low precision, which the
    // engine notes for the one session it makes.
    crv::testing::LogCapture log;
    ASSERT_EQ(config.Read(tracker, PetConfig("\"520b8331.mnn\"", "1", "3000"), config.path() + "/"), 0);
    const std::string text = log.Text();
    int low = 0, other = 0;
    for (size_t at = text.find("model engine: precision mode "); at != std::string::npos;
         at = text.find("model engine: precision mode ", at + 1))
      ++(text.compare(at, 31, "model engine: precision mode 2 ") == 0 ? low : other);
    EXPECT_EQ(low, 1) << text;
    EXPECT_EQ(other, 0) << text;
  }
  const cv::Mat frame(416, 416, CV_8UC3, cv::Scalar(70, 120, 90));
  ASSERT_EQ(tracker.Init(frame, 0, {200, 200, 40, 40}, "pet"), 0);
  tracker.Update(frame, 33, {});
  const std::vector<bool> seen = plantednet::Match(tracker.detections(), planted, 20.0, true);
  std::map<int, int> per_class;
  for (const vxa::ObjectDetection& d : tracker.detections()) ++per_class[d.class_id];
  EXPECT_EQ(per_class[0], 12);
  EXPECT_EQ(per_class[1], 2);
  for (size_t i = 0; i < planted.size(); ++i) EXPECT_EQ(seen[i], planted[i].score > 0.5f) << i;
}

// Hue bins are 18 units wide over OpenCV's 8-bit hues 0 to 89 (red,
// yellow, green); cyan, blue and magenta (90 and above) are not counted at
// all. Saturated colours land in the top saturation bin; grey and black
// only count as unsaturated and dark.
TEST(PetTrackerHistogram, CountsOnlyTheWarmHalfOfTheHueCircle) {
  struct Case {
    const char* name;
    cv::Scalar bgr;
    int hue;  // as OpenCV converts it
    int bin;  // -1: no bin at all, -2 dark, -3 unsaturated
  };
  const std::vector<Case> cases = {
      {"red", {0, 0, 255}, 0, 0},          {"orange", {0, 128, 255}, 15, 0},  {"yellow", {0, 255, 255}, 30, 1},
      {"lime", {0, 255, 128}, 45, 2},      {"green", {0, 255, 0}, 60, 3},     {"spring", {128, 255, 0}, 75, 4},
      {"last warm", {250, 255, 0}, 89, 4}, {"cyan", {255, 255, 0}, 90, -1},   {"blue", {255, 0, 0}, 120, -1},
      {"violet", {255, 0, 128}, 135, -1},  {"magenta", {255, 0, 255}, 150, -1}, {"black", {0, 0, 0}, 0, -2},
      {"grey", {128, 128, 128}, 0, -3},
  };
  LongTermPetTracker tracker(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat image(300, 400, CV_8UC3, c.bgr);
    cv::Mat hsv;
    cv::cvtColor(image(cv::Rect(0, 0, 1, 1)), hsv, cv::COLOR_BGR2HSV);
    ASSERT_EQ(hsv.at<cv::Vec3b>(0, 0)[0], c.hue);
    cv::Mat hist;
    // 64 x 32 pixels scale to 128 x 64.
    tracker.GetNormPatchHist(image, cv::Rect_<double>(10, 20, 64, 32), hist);
    ASSERT_EQ(hist.rows, 1);
    ASSERT_EQ(hist.cols, LongTermPetTracker::kHistSize);
    ASSERT_EQ(hist.type(), CV_32FC1);
    for (int i = 0; i < hist.cols; ++i) {
      float want = 0;
      if (c.bin >= 0 && i == c.bin * 3 + 2) want = 128 * 64;
      if (c.bin == -2 && i == 15) want = 128 * 64;
      if (c.bin == -3 && i == 16) want = 128 * 64;
      EXPECT_EQ(hist.at<float>(0, i), want) << i;
    }
  }
}

// A value of 30 is no longer dark and a saturation of 20 no longer
// unsaturated: each pixel lands in exactly one element, as OpenCV's own
// conversion places it.
TEST(PetTrackerHistogram, DarkAndUnsaturatedStopBelowTheirBounds) {
  struct Case {
    cv::Scalar bgr;
    cv::Vec3b hsv;  // as OpenCV converts it
    int element;
  };
  const Case cases[] = {
      {{29, 29, 29}, {0, 0, 29}, 15},      {{30, 30, 30}, {0, 0, 30}, 16},
      {{236, 236, 255}, {0, 19, 255}, 16}, {{235, 235, 255}, {0, 20, 255}, 0},
  };
  LongTermPetTracker tracker(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    const cv::Mat image(100, 100, CV_8UC3, c.bgr);
    cv::Mat hsv;
    cv::cvtColor(image(cv::Rect(0, 0, 1, 1)), hsv, cv::COLOR_BGR2HSV);
    ASSERT_EQ(hsv.at<cv::Vec3b>(0, 0), c.hsv);
    cv::Mat hist;
    tracker.GetNormPatchHist(image, cv::Rect_<double>(0, 0, 64, 64), hist);
    for (int i = 0; i < LongTermPetTracker::kHistSize; ++i)
      EXPECT_EQ(hist.at<float>(0, i), i == c.element ? 128.0f * 128.0f : 0.0f) << i;
  }
  // Frames other than 8-bit colour have no hue to count: all zero, no throw.
  for (const int type : {CV_8UC1, CV_16UC3}) {
    SCOPED_TRACE(type);
    cv::Mat hist;
    EXPECT_NO_THROW(tracker.GetNormPatchHist(cv::Mat(100, 100, type, cv::Scalar::all(200)), {0, 0, 64, 64}, hist));
    ASSERT_EQ(hist.size(), cv::Size(LongTermPetTracker::kHistSize, 1));
    EXPECT_EQ(cv::countNonZero(hist), 0);
  }
}

// A photograph recoloured to one warm hue: every pixel of the scaled patch
// is counted once, the colour ones all in that hue's bin. Recoloured blue,
// only its dark and unsaturated pixels are counted.
TEST(PetTrackerHistogram, CountsEveryPixelOfARecolouredPhotograph) {
  cv::Mat cat = cv::imread(kChelsea);
  ASSERT_FALSE(cat.empty());
  auto recolour = [&](int hue) {
    cv::Mat hsv, out;
    cv::cvtColor(cat, hsv, cv::COLOR_BGR2HSV);
    std::vector<cv::Mat> ch;
    cv::split(hsv, ch);
    ch[0].setTo(hue);
    ch[1].setTo(200);
    cv::merge(ch, hsv);
    cv::cvtColor(hsv, out, cv::COLOR_HSV2BGR);
    return out;
  };
  LongTermPetTracker tracker(nullptr);
  cv::Mat hist;
  tracker.GetNormPatchHist(recolour(45), cv::Rect_<double>(100, 50, 200, 200), hist);
  float sum = 0;
  for (int i = 0; i < hist.cols; ++i) sum += hist.at<float>(0, i);
  EXPECT_EQ(sum, 128.0f * 128.0f);
  // Apart from the dark and unsaturated pixels, every one lies in bin 2.
  const float warm = hist.at<float>(0, 6) + hist.at<float>(0, 7) + hist.at<float>(0, 8);
  EXPECT_EQ(warm + hist.at<float>(0, 15) + hist.at<float>(0, 16), 128.0f * 128.0f);
  EXPECT_GT(warm, 128.0f * 128.0f * 0.5f);

  tracker.GetNormPatchHist(recolour(118), cv::Rect_<double>(100, 50, 200, 200), hist);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(hist.at<float>(0, i), 0.0f) << i;
  EXPECT_LT(hist.at<float>(0, 15) + hist.at<float>(0, 16), 128.0f * 128.0f * 0.5f);
}

// The patch reaches the frame's first column; a box whose height rounds to
// nothing has no patch (and no histogram) instead of failing the scaling.
TEST(PetTrackerHistogram, PatchEdges) {
  LongTermPetTracker tracker(nullptr);
  cv::Mat image(200, 300, CV_8UC3, cv::Scalar(255, 0, 0));  // blue: never counted
  image.col(0).setTo(cv::Scalar(0, 0, 255));
  cv::Mat hist;
  tracker.GetNormPatchHist(image, cv::Rect_<double>(0, 0, 128, 128), hist);
  EXPECT_EQ(hist.at<float>(0, 2), 128.0f);  // red, most saturated
  EXPECT_EQ(cv::sum(hist)[0], 128.0);
  for (const cv::Rect_<double>& flat : {cv::Rect_<double>(10, 10, 50, 0.4), cv::Rect_<double>(10, 10, 0.4, 50)}) {
    SCOPED_TRACE(flat);
    tracker.GetNormPatchHist(image, flat, hist);
    ASSERT_EQ(hist.size(), cv::Size(LongTermPetTracker::kHistSize, 1));
    EXPECT_EQ(cv::countNonZero(hist), 0);
  }
}

TEST(PetTrackerHistogram, CorrelationKeepsOnlyBinsAboveTheThreshold) {
  // No elements at all: nothing to compare.
  const float none[1] = {0};
  EXPECT_EQ(vxa::PetHistCorrelation(cv::Mat(0, 17, CV_32FC1), none), 0.0f);
  EXPECT_EQ(vxa::PetHistCorrelation(cv::Mat(1, 17, CV_32FC1, cv::Scalar(5000.0f)), nullptr), 0.0f);
  // One element is a histogram too: its threshold is 16384, and what is
  // kept is compared as OpenCV compares it.
  const cv::Mat one(1, 1, CV_32FC1, cv::Scalar(9000.0f));
  const float more[1] = {8000.0f};
  EXPECT_EQ(vxa::PetHistCorrelation(one, more),
            static_cast<float>(cv::compareHist(one, cv::Mat(1, 1, CV_32FC1, cv::Scalar(8000.0f)), cv::HISTCMP_CORREL)));
  const float less[1] = {7000.0f};
  EXPECT_EQ(vxa::PetHistCorrelation(one, less), 0.0f);
  cv::Mat a = cv::Mat::zeros(1, 17, CV_32FC1), b = cv::Mat::zeros(1, 17, CV_32FC1);
  // No bin pair above 16384 / 17 = 963: no correlation.
  a.at<float>(0, 0) = 963;
  EXPECT_EQ(vxa::PetHistCorrelation(a, b.ptr<float>()), 0.0f);
  // Two bins pass; the small ones are left out, so the two rows correlate
  // perfectly although the whole rows would not.
  a.at<float>(0, 0) = 5000;
  a.at<float>(0, 3) = 1000;
  b.at<float>(0, 0) = 6000;
  b.at<float>(0, 3) = 2000;
  a.at<float>(0, 7) = 900;
  b.at<float>(0, 8) = 60;
  EXPECT_NEAR(vxa::PetHistCorrelation(a, b.ptr<float>()), 1.0f, 1e-6);
  b.at<float>(0, 0) = 1000;
  b.at<float>(0, 3) = 6000;
  EXPECT_NEAR(vxa::PetHistCorrelation(a, b.ptr<float>()), -1.0f, 1e-6);
}

class PetTrackerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    detector = std::make_shared<dtrtest::ScriptedDetector>();
    tracker.SetDetector(detector);
  }
  std::shared_ptr<dtrtest::ScriptedDetector> detector;
  LongTermPetTracker tracker{nullptr};
};

TEST_F(PetTrackerRun, InitChecksLabelAndBox) {
  const cv::Mat image(100, 200, CV_8UC3, cv::Scalar(20, 90, 160));
  struct Case {
    const char* label;
    cv::Rect_<double> box;
    int want;
  };
  const std::vector<Case> cases = {
      {"cat", {10, 10, 50, 50}, 1},  {"dog", {10, 10, 50, 50}, 0},  {"pet", {10, 10, 50, 50}, 0},
      {"dog", {10, 10, 5, 50}, 1},   {"dog", {10, 10, 6, 50}, 0},   {"dog", {150, 10, 50, 50}, 0},
      {"dog", {151, 10, 50, 50}, 1}, {"dog", {-1, 10, 50, 50}, 1},  {"dog", {0, 0, 200, 100}, 0},
      {"dog", {10, 50, 50, 50}, 0},  {"dog", {10, 51, 50, 50}, 1},  {"dog", {10, -1, 50, 50}, 1},
      {"dog", {10, 10, 50, 5}, 1},   {"dog", {0, 0, 201, 100}, 1},  {"dog", {0, 0, 200, 101}, 1},
      {"dog", {10, 10, 50, 6}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.box.x) + " " + std::to_string(c.box.width));
    EXPECT_EQ(tracker.Init(image, 0, c.box, c.label), c.want);
  }
  EXPECT_EQ(tracker.Init(cv::Mat(), 0, {1, 1, 10, 10}, "dog"), 1);
}

// The tracking step follows overlaps above 0.2; four misses start recovery;
// recovery that finds nothing for max_lost_recover_ms reports the loss.
TEST_F(PetTrackerRun, FollowsOverlapThenRecoversThenLoses) {
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(30, 120, 200));
  ASSERT_EQ(tracker.Init(image, 0, {100, 100, 100, 100}, "dog"), 0);
  // Two 100 x 100 boxes shifted by s overlap by (100 - s) / (100 + s): 1/3
  // for s = 50, 0.2 for s = 200 / 3.
  detector->Push({Det(150, 100, 100, 100, 0, "dog")});    // IoU 1/3: follows
  detector->Push({Det(150 + 200.0 / 3.0, 100, 100, 100, 0, "dog")});  // IoU exactly 0.2: stays
  EXPECT_EQ(tracker.Update(image, 33, {}), 0);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(150, 100, 100, 100));
  EXPECT_EQ(tracker.Update(image, 66, {}), 0);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(150, 100, 100, 100));
  EXPECT_EQ(tracker.lost_count(), 1);
  detector->script.clear();
  detector->Push({});
  EXPECT_EQ(tracker.Update(image, 100, {}), 0);
  EXPECT_EQ(tracker.Update(image, 133, {}), 0);  // third miss: still tracking
  EXPECT_EQ(tracker.Update(image, 166, {}), 3);  // fourth: recovering
  EXPECT_EQ(tracker.Update(image, 2000, {}), 3);
  EXPECT_EQ(tracker.Update(image, 3165, {}), 3);  // 2999 ms after the last tracked frame
  EXPECT_EQ(tracker.Update(image, 3166, {}), 2);
  EXPECT_EQ(detector->calls, 8);
}

// Each refusal and failure is told with its own text and level.
TEST_F(PetTrackerRun, RefusalsAndFailuresAreTold) {
  trktest::ScopedLogLevel info(vxa::kVxaLogInfo);
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(30, 120, 200));
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Init(image, 0, {10, 10, 50, 50}, "cat"), 1);
    EXPECT_TRUE(log.ContainsError("LongTermPetTracker::Target Class match failed")) << log.Text();
  }
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Init(image, 0, {10, 10, 5, 50}, "dog"), 1);
    EXPECT_TRUE(log.ContainsError("invalid input box.")) << log.Text();
    EXPECT_TRUE(log.ContainsError("LongTermPetTracker: failed to init tracker algorithm.")) << log.Text();
  }
  {
    crv::testing::LogCapture log;
    ASSERT_EQ(tracker.Init(image, 4321, {10.5, 20, 50, 60}, "dog"), 0);
    EXPECT_TRUE(log.ContainsAt('I', "LongTermPetTracker: Initialize at frame 4321 with box [50.000000, 60.000000] "
                                    "from [10.500000, 20.000000]. "))
        << log.Text();
  }
  {
    detector->status = 4;
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Update(image, 33, {}), 1);
    EXPECT_TRUE(log.ContainsError("LongTermPetTracker::UpdateFromDetector failed")) << log.Text();
    detector->status = 0;
  }
  detector->Push({});
  for (int i = 2; i <= 5; ++i) tracker.Update(image, i * 33, {});
  ASSERT_EQ(tracker.Update(image, 200, {}), 3);
  // While recovering, the misses are still above three: the failed step's
  // status gives way to recovery again.
  {
    detector->status = 4;
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Update(image, 233, {}), 3);
    EXPECT_TRUE(log.ContainsError("LongTermPetTracker::RecoverFromDetector failed")) << log.Text();
    detector->status = 0;
  }
  {
    detector->script.clear();
    detector->Push({Det(10, 20, 0, 60, 0, "dog")});
    crv::testing::LogCapture log;
    EXPECT_EQ(tracker.Update(image, 266, {}), 3);
    EXPECT_TRUE(log.ContainsError("LongTermPetTracker::RecoverFromDetector det box invalid")) << log.Text();
  }
  {
    crv::testing::LogCapture log;
    const cv::Mat flat = cv::Mat::zeros(1, 17, CV_32FC1);
    EXPECT_EQ(vxa::PetHistCorrelation(flat, flat.ptr<float>()), 0.0f);
    EXPECT_TRUE(log.ContainsAt('W', "LongTermPetTracker::calcHist failed, please check your code.")) << log.Text();
  }
}

// A match in the tracking step ends the run of misses: three more are
// tolerated before recovery starts.
TEST_F(PetTrackerRun, AMatchEndsTheRunOfMisses) {
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(30, 120, 200));
  ASSERT_EQ(tracker.Init(image, 0, {100, 100, 100, 100}, "dog"), 0);
  std::vector<int> got;
  const auto frame = [&](const std::vector<vxa::ObjectDetection>& found) {
    detector->script.clear();
    detector->Push(found);
    got.push_back(tracker.Update(image, static_cast<long long>(got.size() + 1) * 33, {}));
  };
  for (int i = 0; i < 3; ++i) frame({});
  EXPECT_EQ(tracker.lost_count(), 3);
  frame({Det(110, 100, 100, 100, 0, "dog")});
  EXPECT_EQ(tracker.lost_count(), 0);
  for (int i = 0; i < 4; ++i) frame({});
  EXPECT_EQ(got, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 3}));
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(110, 100, 100, 100));
}

// The overlap of the tracking step names a value that is not a number or
// negative, and only such a value.
TEST_F(PetTrackerRun, OverlapReportsOnlyBadValues) {
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(30, 120, 200));
  struct Case {
    const char* what;
    vxa::ObjectDetection det;
    bool nan, negative;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"disjoint", Det(400, 300, 50, 50, 0, "dog"), false, false},
      {"overlapping", Det(120, 110, 100, 100, 0, "dog"), false, false},
      {"width not a number", Det(120, 110, nan, 100, 0, "dog"), true, false},
      {"negative width", Det(120, 110, -300, 100, 0, "dog"), false, true},
      // A union of 0 is not negative, and 0 / 0 is not a number.
      {"area the negative of the box's", Det(120, 110, -100, 100, 0, "dog"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LongTermPetTracker t(nullptr);
    t.SetDetector(detector);
    ASSERT_EQ(t.Init(image, 0, {100, 100, 100, 100}, "dog"), 0);
    detector->script.clear();
    detector->Push({c.det});
    crv::testing::LogCapture log;
    t.Update(image, 33, {});
    EXPECT_EQ(log.ContainsError("Got NaN in TvkHeadTracker::IOU"), c.nan) << log.Text();
    EXPECT_EQ(log.ContainsError("Got negative in TvkHeadTracker::IOU"), c.negative) << log.Text();
  }
}

// A new start tracks again, whatever the last status was: its first miss
// is a tracking step's.
TEST_F(PetTrackerRun, ANewStartTracksAgain) {
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(30, 120, 200));
  ASSERT_EQ(tracker.Init(image, 0, {100, 100, 100, 100}, "dog"), 0);
  detector->Push({});
  for (int i = 1; i <= 4; ++i) tracker.Update(image, i * 33, {});
  ASSERT_EQ(tracker.Update(image, 4000, {}), 2);
  ASSERT_EQ(tracker.Init(image, 5000, {100, 100, 100, 100}, "dog"), 0);
  EXPECT_EQ(tracker.lost_count(), 0);
  EXPECT_EQ(tracker.Update(image, 5033, {}), 0);
  EXPECT_EQ(tracker.lost_count(), 1);
}

TEST_F(PetTrackerRun, DetectorErrorWhileTracking) {
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(30, 120, 200));
  ASSERT_EQ(tracker.Init(image, 0, {100, 100, 100, 100}, "dog"), 0);
  detector->status = 5;
  EXPECT_EQ(tracker.Update(image, 33, {}), 1);
}

// Recovery by colour: a yellow pet is told from a red look-alike nearer
// the old box (which a colour-blind check would take). A blue pet has no
// counted colour, so it can only come back by overlap.
TEST_F(PetTrackerRun, RecoversAWarmPetByColourButNotABlueOne) {
  cv::Mat cat = cv::imread(kChelsea);
  ASSERT_FALSE(cat.empty());
  cv::resize(cat, cat, cv::Size(120, 90));
  auto tint = [&](int hue) {
    cv::Mat hsv, out;
    cv::cvtColor(cat, hsv, cv::COLOR_BGR2HSV);
    std::vector<cv::Mat> ch;
    cv::split(hsv, ch);
    ch[0].setTo(hue);
    cv::max(ch[1], 120, ch[1]);
    cv::max(ch[2], 60, ch[2]);
    cv::merge(ch, hsv);
    cv::cvtColor(hsv, out, cv::COLOR_HSV2BGR);
    return out;
  };
  auto lose = [&](const cv::Mat& pet) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(200, 200, 200));
    pet.copyTo(frame(cv::Rect(100, 100, 120, 90)));
    auto t = std::make_unique<LongTermPetTracker>(nullptr);
    t->SetDetector(detector);
    detector->script.clear();
    detector->Push({});
    EXPECT_EQ(t->Init(frame, 0, {100, 100, 120, 90}, "pet"), 0);
    for (int i = 1; i <= 4; ++i) t->Update(frame, i * 33, {});
    EXPECT_EQ(t->Update(frame, 200, {}), 3);
    return t;
  };
  const cv::Mat yellow = tint(30), red = tint(5), blue = tint(115);
  {
    const auto t = lose(yellow);
    cv::Mat later(480, 640, CV_8UC3, cv::Scalar(200, 200, 200));
    red.copyTo(later(cv::Rect(20, 110, 120, 90)));
    yellow.copyTo(later(cv::Rect(240, 90, 120, 90)));
    detector->script.clear();
    detector->Push({Det(20, 110, 120, 90, 0, "dog"), Det(240, 90, 120, 90, 0, "dog")});
    EXPECT_EQ(t->Update(later, 233, {}), 0);
    EXPECT_EQ(t->GetTargetPosition(), cv::Rect_<double>(240, 90, 120, 90));
  }
  {
    const auto t = lose(blue);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(t->target_hist().at<float>(0, i), 0.0f) << i;
    cv::Mat later(480, 640, CV_8UC3, cv::Scalar(200, 200, 200));
    blue.copyTo(later(cv::Rect(240, 90, 120, 90)));
    detector->script.clear();
    detector->Push({Det(240, 90, 120, 90, 0, "dog")});
    EXPECT_EQ(t->Update(later, 233, {}), 3);
    EXPECT_EQ(t->GetTargetPosition(), cv::Rect_<double>(100, 100, 120, 90));
    // Overlapping the old box by 0.3 or more it needs no colour.
    blue.copyTo(later(cv::Rect(130, 100, 120, 90)));
    detector->script.clear();
    detector->Push({Det(130, 100, 120, 90, 0, "dog")});
    EXPECT_EQ(t->Update(later, 266, {}), 0);
    EXPECT_EQ(t->GetTargetPosition(), cv::Rect_<double>(130, 100, 120, 90));
  }
}

// A detection without area during recovery is a detector fault: the rest of
// the list is not examined, so the good candidate after it is not taken
// (the tracker stays in recovery, its miss count being still above 3).
TEST_F(PetTrackerRun, RecoveryRefusesABoxWithoutArea) {
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(30, 120, 200));
  ASSERT_EQ(tracker.Init(image, 0, {100, 100, 100, 100}, "dog"), 0);
  detector->Push({});
  for (int i = 1; i <= 4; ++i) tracker.Update(image, i, {});
  detector->script.clear();
  detector->Push({Det(120, 120, 0, 50, 0, "dog"), Det(110, 100, 100, 100, 0, "dog")});
  EXPECT_EQ(tracker.Update(image, 10, {}), 3);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(100, 100, 100, 100));
  detector->script.clear();
  detector->Push({Det(110, 100, 100, 100, 0, "dog")});
  EXPECT_EQ(tracker.Update(image, 11, {}), 0);
  EXPECT_EQ(tracker.GetTargetPosition(), cv::Rect_<double>(110, 100, 100, 100));
}

// Striped patches of three warm colours (red, yellow, green; OpenCV hues 0,
// 30 and 60) over grey, whose histograms correlate by how alike the
// stripes' shares are.
class PetRecoveryByColour : public ::testing::Test {
 protected:
  static void Paint(cv::Mat& frame, const cv::Rect& r, int red, int yellow) {
    frame(cv::Rect(r.x, r.y, r.width, red)).setTo(cv::Scalar(0, 0, 255));
    frame(cv::Rect(r.x, r.y + red, r.width, yellow)).setTo(cv::Scalar(0, 255, 255));
    frame(cv::Rect(r.x, r.y + red + yellow, r.width, r.height - red - yellow)).setTo(cv::Scalar(0, 255, 0));
  }
  // A tracker that lost the 128 x 128 target at (100, 100), half red and a
  // quarter each yellow and green, and is recovering.
  std::unique_ptr<LongTermPetTracker> Lost(std::shared_ptr<dtrtest::ScriptedDetector>& detector) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
    Paint(frame, target, 64, 32);
    auto t = std::make_unique<LongTermPetTracker>(nullptr);
    detector = std::make_shared<dtrtest::ScriptedDetector>();
    t->SetDetector(detector);
    detector->Push({});
    EXPECT_EQ(t->Init(frame, 0, target, "dog"), 0);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(t->Update(frame, i * 33, {}), 0);
    EXPECT_EQ(t->Update(frame, 133, {}), 3);
    return t;
  }
  const cv::Rect target{100, 100, 128, 128};
};

// Away from the old box (overlap below 0.3) a candidate of about the same
// size needs a colour correlation of 0.75, one four or more times smaller
// or larger 0.9.
TEST_F(PetRecoveryByColour, TheColourBarDependsOnTheSizeRatio) {
  struct Case {
    const char* what;
    cv::Rect box;
    int red, yellow;
    float corr_lo, corr_hi;
    int want;
  };
  const Case cases[] = {
      {"same size, corr 0.61", {220, 100, 128, 128}, 64, 56, 0.55f, 0.7f, 3},
      {"same size, corr 0.84", {220, 100, 128, 128}, 64, 44, 0.78f, 0.88f, 0},
      {"same size, alike", {220, 100, 128, 128}, 64, 32, 0.99f, 1.01f, 0},
      {"a fifth, corr 0.84", {220, 100, 56, 56}, 28, 19, 0.76f, 0.89f, 3},
      {"a fifth, alike", {220, 100, 56, 56}, 28, 14, 0.95f, 1.01f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<dtrtest::ScriptedDetector> detector;
    const auto t = Lost(detector);
    cv::Mat later(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
    Paint(later, c.box, c.red, c.yellow);
    cv::Mat hist;
    t->GetNormPatchHist(later, c.box, hist);
    const float corr = vxa::PetHistCorrelation(t->target_hist(), hist.ptr<float>());
    ASSERT_GT(corr, c.corr_lo);
    ASSERT_LT(corr, c.corr_hi);
    detector->script.clear();
    detector->Push({Det(c.box.x, c.box.y, c.box.width, c.box.height, 0, "dog")});
    EXPECT_EQ(t->Update(later, 166, {}), c.want);
    EXPECT_EQ(t->GetTargetPosition(), c.want == 0 ? cv::Rect_<double>(c.box) : cv::Rect_<double>(target));
  }
}

// Two candidates of equal score: the first the detector gave wins. After a
// recovery the miss count starts again from 0: three misses keep tracking,
// the fourth recovers.
TEST_F(PetRecoveryByColour, FirstOfEqualCandidatesThenTheCountStartsAgain) {
  std::shared_ptr<dtrtest::ScriptedDetector> detector;
  const auto t = Lost(detector);
  cv::Mat later(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
  Paint(later, {40, 100, 128, 128}, 64, 32);
  Paint(later, {400, 300, 128, 128}, 64, 32);
  // Both 60 px from the old centre, the same size: the colour overlaps.
  later(cv::Rect(160, 100, 128, 128)).setTo(cv::Scalar(128, 128, 128));
  Paint(later, {160, 100, 128, 128}, 64, 32);
  detector->script.clear();
  detector->Push({Det(160, 100, 128, 128, 0, "dog"), Det(40, 100, 128, 128, 0, "dog")});
  EXPECT_EQ(t->Update(later, 166, {}), 0);
  EXPECT_EQ(t->GetTargetPosition(), cv::Rect_<double>(160, 100, 128, 128));
  detector->script.clear();
  detector->Push({});
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(t->Update(later, 166 + i * 33, {}), 0) << i;
  EXPECT_EQ(t->Update(later, 300, {}), 3);
}

// The distance is weighed by the size ratio either way round: a box twice
// the target's area 25 px away scores 50 and loses to one of the target's
// size 40 px away.
TEST_F(PetRecoveryByColour, ALargerBoxNearerByDistanceLosesBySize) {
  std::shared_ptr<dtrtest::ScriptedDetector> detector;
  const auto t = Lost(detector);
  cv::Mat later(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
  // Both overlap the old box by 0.3 or more: no colour check.
  const vxa::ObjectDetection same = Det(140, 100, 128, 128, 0, "dog");
  const vxa::ObjectDetection twice = Det(98.5, 73.5, 181, 181, 0, "dog");
  detector->script.clear();
  detector->Push({twice, same});
  EXPECT_EQ(t->Update(later, 166, {}), 0);
  EXPECT_EQ(t->GetTargetPosition(), same.box);
}

// During recovery a box 1 % of the frame wide is still a candidate; a box of
// area 1 is examined (and passed over for its width) without stopping the
// search.
TEST_F(PetRecoveryByColour, NarrowBoxesAndDetectorErrors) {
  std::shared_ptr<dtrtest::ScriptedDetector> detector;
  {
    // 500 columns: 1 % is exactly 5.
    cv::Mat frame(300, 500, CV_8UC3, cv::Scalar(128, 128, 128));
    Paint(frame, {100, 100, 6, 60}, 30, 15);
    auto t = std::make_unique<LongTermPetTracker>(nullptr);
    detector = std::make_shared<dtrtest::ScriptedDetector>();
    t->SetDetector(detector);
    detector->Push({});
    ASSERT_EQ(t->Init(frame, 0, {100, 100, 6, 60}, "dog"), 0);
    for (int i = 1; i <= 4; ++i) t->Update(frame, i, {});
    detector->script.clear();
    detector->Push({Det(100, 100, 4.99, 60, 0, "dog")});
    EXPECT_EQ(t->Update(frame, 5, {}), 3);
    detector->script.clear();
    detector->Push({Det(300, 20, 1, 1, 0, "dog"), Det(100, 100, 5, 60, 0, "dog")});
    EXPECT_EQ(t->Update(frame, 6, {}), 0);
    EXPECT_EQ(t->GetTargetPosition(), cv::Rect_<double>(100, 100, 5, 60));
  }
  // A detector error while recovering counts no miss; the miss count, still
  // above 3, keeps the tracker recovering.
  const auto t = Lost(detector);
  detector->status = 4;
  const int misses = t->lost_count();
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
  EXPECT_EQ(t->Update(frame, 166, {}), 3);
  EXPECT_EQ(t->lost_count(), misses);
}

}  // namespace
