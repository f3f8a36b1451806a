#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "longterm_match_support.h"
#include "config_file_support.h"
#include "llog/log_capture.h"
#include "trackerv2/controller/longtermtracker/longterm_head_tracker.h"

namespace {

constexpr const char* kHeadPhotos = "/usr/lib/python3/dist-packages/skimage/data/";

using TestHeadTracker = ltmatch::ScriptedHeadTracker;
using ltmatch::Found;

std::string HeadConfig(const std::string& section = "LongTermHeadTracker", int try_num = 10) {
  return std::string(R"({"AlgorithmParam": {"model_path": {"siamrpn_template": "t.bin", "siamrpn_template_neck": "",
      "siamrpn_detect": "", "siamrpn_head": "", "siamrpn_template_onnx": "", "siamrpn_search_onnx": "",
      "siamrpn_template_neck_onnx": "", "siamrpn_head_onnx": "", "siammask_template": "",
      "siammask_template_neck": "", "siammask_detect": "", "siammask_head": "", "fairsot": ""},
    "param": {"siamrpn_model_engine": 1, "siammask_model_engine": 1, "fairsot_model_engine": 1,
      "use_serialized_engine": 0}},
  ")") + section + R"(": {"model_path": {"detector_model": "head.bin", "detector_engine": 1,
      "person_detector_model": "person.bin", "person_detector_engine": 1},
    "param": {"max_unknown_try_num": )" + std::to_string(try_num) +
         R"(, "max_low_conf_try_num": 2, "det_score_thr": 0.5, "valid_conf": 0.8}}})";
}

struct HeadRig {
  HeadRig()
      : algorithm(std::make_shared<ltmatch::MatchAlgorithm>()),
        heads(std::make_shared<ltmatch::SceneDetector>()),
        persons(std::make_shared<ltmatch::SceneDetector>()),
        tracker(algorithm, heads, persons) {}
  int Configure(const std::string& text) { return config.Read(tracker, text); }
  cfgtest::ConfigFile config{"head-config"};
  std::shared_ptr<ltmatch::MatchAlgorithm> algorithm;
  std::shared_ptr<ltmatch::SceneDetector> heads;
  std::shared_ptr<ltmatch::SceneDetector> persons;
  TestHeadTracker tracker;
};

TEST(LongTermHeadTracker, ConfigurationNeedsItsOwnSection) {
  {
    HeadRig rig;
    EXPECT_EQ(rig.Configure(HeadConfig()), 0);
    EXPECT_EQ(rig.algorithm->reads, 1);
  }
  // Spelt like the ball tracker's section.
  HeadRig rig;
  EXPECT_EQ(rig.Configure(HeadConfig("LongtermHeadTracker")), 1);
  EXPECT_EQ(rig.algorithm->reads, 0);
  // Both try limits are only compared with counts: 0 or below is taken.
  for (const int limit : {0, -3}) {
    SCOPED_TRACE(limit);
    std::string text = HeadConfig("LongTermHeadTracker", limit);
    const std::string low = R"("max_low_conf_try_num": 2)";
    text.replace(text.find(low), low.size(), R"("max_low_conf_try_num": )" + std::to_string(limit));
    HeadRig limits;
    EXPECT_EQ(limits.Configure(text), 0);
    EXPECT_EQ(limits.algorithm->reads, 1);
  }
}

// The head tracker with the base's settings its file gives in view.
class HeadSettingsProbe : public vxa::LongTermHeadTracker {
 public:
  using vxa::LongTermHeadTracker::LongTermHeadTracker;
  const std::string& detector_model() const { return detector_model_; }
  int max_unknown_try_num() const { return max_unknown_try_num_; }
  float valid_conf() const { return valid_conf_; }
  int detector_engine() const { return detector_engine_; }
};

TEST(LongTermHeadTracker, DamagedFilesAreRefusedWithTheLibrarysTextAndKeepWhatWasReadBeforeTheFault) {
  const cfgtest::ConfigFile config("head-damaged");
  const std::string base = HeadConfig("LongTermHeadTracker", 7);
  std::string no_conf = base;
  no_conf.replace(no_conf.find(R"("valid_conf")"), 12, R"("x_valid_conf")");
  std::string serialized_first = base;
  serialized_first.replace(serialized_first.find(R"("use_serialized_engine")"), 23, R"("x_use_serialized_engine")");
  serialized_first.replace(serialized_first.find(R"("siammask_template":)"), 20, R"("x_siammask_template":)");
  std::string text_person_engine = base;
  text_person_engine.replace(text_person_engine.find(R"("person_detector_engine": 1)"), 27,
                             R"("person_detector_engine": "1")");
  // `kept`: the values taken before the fault: 1 the head detector's model,
  // 2 also the try count.
  struct Case {
    const char* what;
    std::string text;
    int kept;
    std::string why;
  };
  const Case cases[] = {
      {"serialized engines before the mask models", serialized_first, 0,
       cfgtest::LibraryRefusal<int>(serialized_first, {"AlgorithmParam", "param", "use_serialized_engine"})},
      {"person engine as text", text_person_engine, 1,
       cfgtest::LibraryRefusal<int>(text_person_engine, {"LongTermHeadTracker", "model_path", "person_detector_engine"})},
      {"no valid_conf", no_conf, 2,
       cfgtest::LibraryRefusal<float>(no_conf, {"LongTermHeadTracker", "param", "valid_conf"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.why.empty());
    auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
    HeadSettingsProbe tracker(algorithm);
    crv::testing::LogCapture log;
    EXPECT_EQ(config.Read(tracker, c.text), 1);
    EXPECT_EQ(cfgtest::ReadErrors(log.Text()), std::vector<std::string>{cfgtest::kReadErrorWording + c.why})
        << log.Text();
    EXPECT_EQ(tracker.detector_model(), c.kept >= 1 ? config.Models() + "head.bin" : "");
    EXPECT_EQ(tracker.max_unknown_try_num(), c.kept >= 2 ? 7 : 10);
    EXPECT_FLOAT_EQ(tracker.valid_conf(), 0.85f);
    EXPECT_EQ(algorithm->reads, 0);
  }
  // A whole file's parameters are marked as the Siamese algorithm's.
  auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
  HeadSettingsProbe tracker(algorithm);
  ASSERT_EQ(config.Read(tracker, base), 0);
  EXPECT_TRUE(algorithm->param.siamrpn_flag);
  // A file refused at its first key keeps every value of the last good one.
  std::string engine_two = base;
  engine_two.replace(engine_two.find(R"("detector_engine": 1)"), 20, R"("detector_engine": 2)");
  ASSERT_EQ(config.Read(tracker, engine_two), 0);
  std::string no_model = base;
  no_model.replace(no_model.find(R"("detector_model")"), 16, R"("x_detector_model")");
  EXPECT_EQ(config.Read(tracker, no_model), 1);
  EXPECT_EQ(tracker.detector_model(), config.Models() + "head.bin");
  EXPECT_EQ(tracker.detector_engine(), 2);
  EXPECT_EQ(tracker.max_unknown_try_num(), 7);
  EXPECT_FLOAT_EQ(tracker.valid_conf(), 0.8f);
  EXPECT_EQ(algorithm->reads, 2);
}

TEST(LongTermHeadTracker, WithOnlyPersonsSeenTheOverlappingPersonIsTaken) {
  HeadRig rig;
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 110, 50));
  ASSERT_EQ(rig.tracker.Init(frame, 0, {100, 40, 30, 30}, "head"), 0);
  // Person box 60 x 150 over a head box 30 x 30: IOU 900 / 9000 = 0.1.
  rig.persons->balls = {Found("car", {100, 40, 30, 30}), Found("person", {85, 40, 60, 150})};
  cv::Rect_<double> box(100, 40, 30, 30);
  EXPECT_EQ(rig.tracker.ReInitFromLowConf(frame, box), 0);
  EXPECT_EQ(box, cv::Rect_<double>(85, 40, 60, 150));
  // Neither heads nor persons: nothing.
  rig.persons->balls.clear();
  EXPECT_EQ(rig.tracker.ReInitFromLowConf(frame, box), 39);
}

// The reference person is the one whose centre is nearest the box's centre
// by Euclidean distance: the person 100 pixels to the side loses to the one
// 10 across and 5 down, and its head is the one taken, whatever the order.
TEST(LongTermHeadTracker, ReInitFromLostTakesTheHeadOfTheNearestPerson) {
  HeadRig rig;
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 110, 50));
  ASSERT_EQ(rig.tracker.Init(frame, 0, {100, 100, 30, 30}, "head"), 0);
  const std::vector<vxa::ObjectDetection> heads = {Found("head", {200, 65, 30, 30}), Found("head", {110, 70, 30, 30})};
  rig.persons->balls = {Found("person", {195, 65, 40, 100}), Found("person", {105, 70, 40, 100})};
  cv::Rect_<double> box(100, 100, 30, 30);
  EXPECT_EQ(rig.tracker.ReInitFromLost(frame, heads, box), 0);
  EXPECT_EQ(box, cv::Rect_<double>(110, 70, 30, 30));
  // Distance down counts as much as across: the person 10 across and 100
  // down loses to the one 20 across; of two persons equally far the first
  // is the reference.
  struct Pick {
    const char* what;
    std::vector<vxa::ObjectDetection> persons, heads;
    cv::Rect_<double> taken;
  };
  const Pick picks[] = {
      {"down counts",
       {Found("person", {105, 165, 40, 100}), Found("person", {115, 65, 40, 100})},
       {Found("head", {110, 170, 30, 30}), Found("head", {120, 70, 30, 30})},
       {120, 70, 30, 30}},
      {"equally far: the first",
       {Found("person", {45, 65, 40, 100}), Found("person", {145, 65, 40, 100})},
       {Found("head", {50, 65, 30, 30}), Found("head", {150, 65, 30, 30})},
       {50, 65, 30, 30}},
  };
  for (const Pick& p : picks) {
    SCOPED_TRACE(p.what);
    rig.persons->balls = p.persons;
    cv::Rect_<double> at(100, 100, 30, 30);
    EXPECT_EQ(rig.tracker.ReInitFromLost(frame, p.heads, at), 0);
    EXPECT_EQ(at, p.taken);
  }
  // Without a person the reference is the empty box: no head overlaps it.
  rig.persons->balls.clear();
  box = cv::Rect_<double>(100, 100, 30, 30);
  EXPECT_EQ(rig.tracker.ReInitFromLost(frame, heads, box), 39);
  EXPECT_EQ(box, cv::Rect_<double>(100, 100, 30, 30));
}

// A start whose algorithm refuses the box keeps the head label: the next
// step asks the algorithm, which refuses it as never started.
TEST(LongTermHeadTracker, AStepAfterARefusedStartIsTheAlgorithmsRefusal) {
  HeadRig rig;
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(30, 120, 60));
  const cv::Rect_<double> outside(400, 100, 30, 30);
  ASSERT_EQ(rig.tracker.Init(frame, 0, outside, "head"), 1);
  crv::testing::LogCapture log;
  EXPECT_EQ(rig.tracker.Update(frame, 1, outside), 1);
  EXPECT_EQ(rig.algorithm->steps, 1);
  EXPECT_TRUE(log.ContainsError("tracking update failed")) << log.Text();
  EXPECT_FALSE(log.ContainsError("tracking target is not a head")) << log.Text();
}

TEST(LongTermHeadTracker, AFrameOfRowsWithoutColumnsIsRefusedAsEmpty) {
  HeadRig rig;
  crv::testing::LogCapture log;
  EXPECT_EQ(rig.tracker.Init(cv::Mat(240, 0, CV_8UC3), 0, {100, 100, 30, 30}, "head"), 1);
  EXPECT_TRUE(log.ContainsError("longterm tracker init is failed.")) << log.Text();
}

// The weak-frame budget (3 here) counts consecutive weak frames: a confident
// frame between them starts it again.
TEST(LongTermHeadTracker, AConfidentFrameRestartsTheWeakFrameBudget) {
  auto algorithm = std::make_shared<ltmatch::ScriptedStepAlgorithm>();
  auto heads = std::make_shared<ltmatch::SceneDetector>();
  TestHeadTracker tracker(algorithm, heads, std::make_shared<ltmatch::SceneDetector>());
  const cfgtest::ConfigFile config("head-budget");
  ASSERT_EQ(config.Read(tracker, HeadConfig("LongTermHeadTracker", 3)), 0);
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 110, 50));
  const cv::Rect_<double> head(100, 100, 30, 30);
  ASSERT_EQ(tracker.Init(frame, 0, head, "head"), 0);
  heads->balls = {Found("head", {102, 101, 30, 30})};
  struct Step {
    float score;
    int code;
  };
  const Step with_confident[] = {{0.2f, 0}, {0.2f, 0}, {0.9f, 0}, {0.2f, 0}, {0.2f, 0}, {0.2f, 2}};
  long long t = 1;
  for (const Step& s : with_confident) {
    SCOPED_TRACE(t);
    algorithm->step_score = s.score;
    EXPECT_EQ(tracker.Update(frame, t++, head), s.code);
  }
}

// The astronaut's figure glides over the grass photograph, leaves the
// frame at the right edge and comes back the same way. The head detector
// reports her head when it is wholly in the frame, the person detector her
// figure when it is. (A person cut by the frame's edge would be taken for
// the head and followed as such: the person is only a fallback.) Her head
// is found again as soon as it is back where it left.
TEST(LongTermHeadTracker, FindsTheHeadAgainThroughThePersonAfterItLeavesTheFrame) {
  const cv::Mat photo = cv::imread(std::string(kHeadPhotos) + "astronaut.png");
  cv::Mat grass = cv::imread(std::string(kHeadPhotos) + "grass.png");
  ASSERT_FALSE(photo.empty() || grass.empty()) << "photographs missing";
  cv::Mat figure;
  cv::resize(photo(cv::Rect(20, 12, 345, 500)), figure, cv::Size(100, 145), 0, 0, cv::INTER_AREA);
  cv::resize(grass, grass, cv::Size(560, 360), 0, 0, cv::INTER_AREA);
  // Her head within the figure.
  const cv::Rect_<double> head_in_figure(33, 2, 36, 44);

  HeadRig rig;
  ASSERT_EQ(rig.Configure(HeadConfig("LongTermHeadTracker", 300)), 0);
  cv::Ptr<cv::TrackerCSRT> csrt;
  const cv::Rect_<double> whole(0, 0, grass.cols, grass.rows);
  int visible = 0, ours = 0, theirs = 0, last_hidden = -1, recovered_after = -1;
  cv::Rect_<double> box;
  for (int i = 0; i < 600; ++i) {
    const double t = i < 300 ? i / 300.0 : (600 - i) / 300.0;
    const int fx = static_cast<int>(20 + 560 * t);
    const int fy = static_cast<int>(150 + 50 * std::sin(t * 5.0));
    cv::Mat frame = grass.clone();
    const cv::Rect placed = cv::Rect(fx, fy, figure.cols, figure.rows) & cv::Rect(0, 0, frame.cols, frame.rows);
    if (placed.area() > 0) figure(cv::Rect(0, 0, placed.width, placed.height)).copyTo(frame(placed));
    const cv::Rect_<double> head(fx + head_in_figure.x, fy + head_in_figure.y, head_in_figure.width,
                                 head_in_figure.height);
    const bool seen = (head & whole).area() == head.area();
    rig.heads->balls.clear();
    rig.persons->balls.clear();
    if (seen) rig.heads->balls.push_back(Found("head", head));
    if (placed.area() == figure.cols * figure.rows) rig.persons->balls.push_back(Found("person", cv::Rect_<double>(placed)));
    if (i == 0) {
      ASSERT_EQ(rig.tracker.Init(frame, 0, head, "head"), 0);
      csrt = cv::TrackerCSRT::create();
      csrt->init(frame, cv::Rect(head));
      box = head;
      continue;
    }
    rig.tracker.Update(frame, i, box);
    box = rig.tracker.GetTargetPosition();
    cv::Rect c;
    const bool csrt_ok = csrt->update(frame, c);
    if (!seen) {
      last_hidden = i;
      continue;
    }
    ++visible;
    const bool hit = ltmatch::Iou(box, head) > 0.5;
    ours += hit;
    theirs += csrt_ok && ltmatch::Iou(cv::Rect_<double>(c), head) > 0.5;
    if (hit && last_hidden >= 0 && recovered_after < 0) recovered_after = i - last_hidden;
  }
  const double fraction = static_cast<double>(ours) / visible;
  const double csrt_fraction = static_cast<double>(theirs) / visible;
  std::printf("head sequence: tracked %.3f of visible frames (CSRT %.3f), recovered %d frames after return\n",
              fraction, csrt_fraction, recovered_after);
  EXPECT_GT(fraction, 0.9);
  EXPECT_GE(fraction, csrt_fraction);
  ASSERT_GE(recovered_after, 0) << "never found again";
  EXPECT_LE(recovered_after, 5);
}

// The head detector is asked on the 7th confident frame and then on every
// 6th; between those confident frames it is left alone.
TEST(LongTermHeadTracker, ReDetectsTheHeadEverySixConfidentFrames) {
  HeadRig rig;
  cv::Mat frame = cv::imread(std::string(kHeadPhotos) + "astronaut.png");
  ASSERT_FALSE(frame.empty());
  const cv::Rect_<double> head(180, 40, 110, 130);
  ASSERT_EQ(rig.tracker.Init(frame, 0, head, "head"), 0);
  rig.heads->balls = {Found("head", head)};
  std::vector<int> asked_at;
  cv::Rect_<double> box = head;
  for (int i = 1; i <= 19; ++i) {
    const int before = rig.heads->calls;
    EXPECT_EQ(rig.tracker.Update(frame, i, box), 0);
    box = rig.tracker.GetTargetPosition();
    if (rig.heads->calls != before) asked_at.push_back(i);
  }
  EXPECT_EQ(asked_at, (std::vector<int>{7, 13, 19}));
}

// A start box whose width and height add up to 10 or less is refused; 5 by
// 6 is taken.
TEST(LongTermHeadTracker, RefusesAStartBoxOfTenPixelsAcrossAndDown) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 110, 50));
  struct Case {
    const char* what;
    cv::Rect_<double> box;
    int code;
  };
  for (const Case& c : {Case{"5 by 5", {100, 100, 5, 5}, 1}, Case{"5 by 6", {100, 100, 5, 6}, 0}}) {
    SCOPED_TRACE(c.what);
    HeadRig rig;
    crv::testing::LogCapture log;
    EXPECT_EQ(rig.tracker.Init(frame, 0, c.box, "head"), c.code);
    EXPECT_EQ(log.ContainsError("target bbox is too small."), c.code == 1) << log.Text();
    EXPECT_EQ(rig.algorithm->inits, c.code == 0 ? 1 : 0);
  }
  // Only the size is judged here: a box of negative width or of no number
  // goes to the algorithm, whose refusal is the answer.
  for (const cv::Rect_<double>& box : {cv::Rect_<double>(100, 100, -5, 30),
                                       cv::Rect_<double>(100, 100, std::nan(""), 30)}) {
    SCOPED_TRACE(testing::Message() << box);
    HeadRig rig;
    crv::testing::LogCapture log;
    EXPECT_EQ(rig.tracker.Init(frame, 0, box, "head"), 1);
    EXPECT_FALSE(log.ContainsError("target bbox is too small.")) << log.Text();
    EXPECT_TRUE(log.ContainsError("failed to init tracker algorithm.")) << log.Text();
  }
}

// The head re-detection of a confident frame moves the box and restarts the
// algorithm on the head that overlaps it by more than 0.1; at 0.1 or less
// it answers 39 and leaves both alone.
TEST(LongTermHeadTracker, DetectAssistTakesAHeadOverlappingByMoreThanATenth) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 110, 50));
  const cv::Rect_<double> box(100, 100, 30, 30);
  struct Case {
    const char* what;
    cv::Rect_<double> head;
    int code;
  };
  // A 3 x 30 sliver inside the box: IOU 90 / 900 = 0.1.
  for (const Case& c : {Case{"IOU 0.1", {100, 100, 3, 30}, 39}, Case{"IOU 0.11", {100, 100, 3.3, 30}, 0}}) {
    SCOPED_TRACE(c.what);
    HeadRig rig;
    ASSERT_EQ(rig.tracker.Init(frame, 0, box, "head"), 0);
    rig.heads->balls = {Found("head", c.head)};
    EXPECT_EQ(rig.tracker.RunDetectAssist(frame, box), c.code);
    EXPECT_EQ(rig.algorithm->inits, c.code == 0 ? 2 : 1);
    EXPECT_EQ(rig.tracker.GetTargetPosition(), c.code == 0 ? c.head : cv::Rect_<double>());
  }
}

// Before the second weak frame in a row the person is not asked: a head far
// from the box, though inside the person nearest to it, is not taken; from
// the second weak frame on it is, and only when a person confirms it.
TEST(LongTermHeadTracker, TheHeadOfThePersonIsAskedFromTheSecondWeakFrame) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 110, 50));
  const cv::Rect_<double> head(100, 100, 30, 30);
  const cv::Rect_<double> far_head(160, 100, 30, 30);
  struct Case {
    const char* what;
    int weak_before;
    bool person;
    int code;
  };
  for (const Case& c : {Case{"first weak frame", 0, true, 39}, Case{"second weak frame", 1, true, 0},
                        Case{"second weak frame, nobody", 1, false, 39}}) {
    SCOPED_TRACE(c.what);
    auto algorithm = std::make_shared<ltmatch::ScriptedStepAlgorithm>();
    auto heads = std::make_shared<ltmatch::SceneDetector>();
    auto persons = std::make_shared<ltmatch::SceneDetector>();
    TestHeadTracker tracker(algorithm, heads, persons);
    const cfgtest::ConfigFile config("head-weak");
    ASSERT_EQ(config.Read(tracker, HeadConfig()), 0);
    ASSERT_EQ(tracker.Init(frame, 0, head, "head"), 0);
    heads->balls = {Found("head", head)};
    for (int k = 0; k < c.weak_before; ++k) EXPECT_EQ(tracker.Update(frame, k + 1, head), 0);
    ASSERT_EQ(tracker.low_conf_count(), c.weak_before);
    heads->balls = {Found("head", far_head)};
    if (c.person) persons->balls = {Found("person", {150, 95, 50, 140})};
    // The counter counts this weak frame too before the recovery looks.
    EXPECT_EQ(tracker.Update(frame, 10, head), c.code == 0 ? 0 : 3);
    EXPECT_EQ(tracker.GetTargetPosition(), c.code == 0 ? far_head : head);
  }
}

// After a failed recovery the algorithm is not asked again: a frame it
// would have tracked confidently still goes through the recovery, which
// fails again with nothing detected.
TEST(LongTermHeadTracker, AfterAFailedRecoveryTheAlgorithmRests) {
  auto algorithm = std::make_shared<ltmatch::ScriptedStepAlgorithm>();
  auto heads = std::make_shared<ltmatch::SceneDetector>();
  TestHeadTracker tracker(algorithm, heads, std::make_shared<ltmatch::SceneDetector>());
  const cfgtest::ConfigFile config("head-rest");
  ASSERT_EQ(config.Read(tracker, HeadConfig()), 0);
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 110, 50));
  const cv::Rect_<double> head(100, 100, 30, 30);
  ASSERT_EQ(tracker.Init(frame, 0, head, "head"), 0);
  algorithm->step_score = 0.2f;
  EXPECT_EQ(tracker.Update(frame, 1, head), 3);
  EXPECT_TRUE(tracker.lost());
  algorithm->step_score = 0.95f;
  EXPECT_EQ(tracker.Update(frame, 2, head), 3);
  EXPECT_EQ(tracker.low_conf_count(), 2);
  // A head found again ends the rest.
  heads->balls = {Found("head", {102, 100, 30, 30})};
  EXPECT_EQ(tracker.Update(frame, 3, head), 0);
  EXPECT_FALSE(tracker.lost());
  // ... and the algorithm starts again on it.
  EXPECT_EQ(algorithm->starts, 2);
  EXPECT_EQ(tracker.Update(frame, 4, head), 0);
  EXPECT_EQ(tracker.low_conf_count(), 0);
}

// Around a weak box a person seen alone is taken above 0.01 IOU (0.02 is,
// exactly 0.01 is not); a head seen is taken only above 0.1, and before the
// second weak frame nothing else is tried.
TEST(LongTermHeadTracker, LowConfidenceTakesAPersonAbove0_01AndAHeadAbove0_1) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 110, 50));
  const cv::Rect_<double> box(100, 100, 10, 10);
  struct Case {
    const char* what;
    std::vector<vxa::ObjectDetection> heads, persons;
    int code;
  };
  const Case cases[] = {
      {"person, IOU 0.02", {}, {Found("person", {95, 95, 50, 100})}, 0},
      {"person, IOU 0.01", {}, {Found("person", {95, 95, 100, 100})}, 39},
      {"head, IOU 0.05", {Found("head", {100, 100, 10, 200})}, {}, 39},
      {"head, IOU 0.11", {Found("head", {100, 100, 10, 90})}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadRig rig;
    ASSERT_EQ(rig.tracker.Init(frame, 0, {100, 100, 30, 30}, "head"), 0);
    rig.heads->balls = c.heads;
    rig.persons->balls = c.persons;
    cv::Rect_<double> at = box;
    EXPECT_EQ(rig.tracker.ReInitFromLowConf(frame, at), c.code);
    const std::vector<vxa::ObjectDetection>& seen = c.heads.empty() ? c.persons : c.heads;
    EXPECT_EQ(at, c.code == 0 ? seen[0].box : box);
  }
}

// From the second weak frame on, a weak box that no detection overlaps
// enough asks for the head through the person even with only persons seen:
// with no head to take, that search says so and fails.
TEST(LongTermHeadTracker, WithOnlyPersonsSeenTheSearchThroughThePersonFindsNoHead) {
  class Counted : public TestHeadTracker {
   public:
    using TestHeadTracker::TestHeadTracker;
    void SetWeakFrames(int n) { unknown_try_count_ = n; }
  };
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 110, 50));
  auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
  auto heads = std::make_shared<ltmatch::SceneDetector>();
  auto persons = std::make_shared<ltmatch::SceneDetector>();
  Counted tracker(algorithm, heads, persons);
  ASSERT_EQ(tracker.Init(frame, 0, {100, 100, 30, 30}, "head"), 0);
  persons->balls = {Found("person", {95, 95, 100, 100})};  // IOU 0.01 with the box
  for (const int weak : {1, 2}) {
    SCOPED_TRACE(weak);
    tracker.SetWeakFrames(weak);
    crv::testing::LogCapture log;
    cv::Rect_<double> at(100, 100, 10, 10);
    EXPECT_EQ(tracker.ReInitFromLowConf(frame, at), 39);
    EXPECT_EQ(at, cv::Rect_<double>(100, 100, 10, 10));
    EXPECT_EQ(log.Contains("ReInitFromLost: are max element null, judge object loss."), weak == 2) << log.Text();
  }
}

// A frame of one row or one column is a frame, one of no rows is not; a person detector that does not open
// fails the start as the head detector would.
TEST(LongTermHeadTracker, StartsOnAFrameOfOneRowButNotWithAClosedPersonDetector) {
  struct Frame {
    int rows, cols, code;
  };
  for (const Frame& f : {Frame{1, 320, 0}, Frame{240, 1, 0}, Frame{0, 320, 1}}) {
    SCOPED_TRACE(testing::Message() << f.rows << " x " << f.cols);
    HeadRig rig;
    crv::testing::LogCapture log;
    EXPECT_EQ(rig.tracker.Init(cv::Mat(f.rows, f.cols, CV_8UC3, cv::Scalar(40, 110, 50)), 0, {0, 0, 30, 30}, "head"),
              f.code);
    EXPECT_EQ(log.ContainsError("longterm tracker init is failed."), f.code == 1) << log.Text();
  }
  struct ClosedDetector : ltmatch::SceneDetector {
    int IsOpen() const override { return 3; }
  };
  TestHeadTracker tracker(std::make_shared<ltmatch::MatchAlgorithm>(), std::make_shared<ltmatch::SceneDetector>(),
                          std::make_shared<ClosedDetector>());
  crv::testing::LogCapture log;
  EXPECT_EQ(tracker.Init(cv::Mat(240, 320, CV_8UC3, cv::Scalar(40, 110, 50)), 0, {100, 100, 30, 30}, "head"), 1);
  EXPECT_TRUE(log.ContainsError("Failed to create detector.")) << log.Text();
}

// A head re-detection that finds no head is only warned about; one that
// finds it is not.
TEST(LongTermHeadTracker, AFailedHeadReDetectionIsWarnedAbout) {
  cv::Mat frame = cv::imread(std::string(kHeadPhotos) + "astronaut.png");
  ASSERT_FALSE(frame.empty());
  const cv::Rect_<double> head(180, 40, 110, 130);
  for (const bool seen : {true, false}) {
    SCOPED_TRACE(seen);
    HeadRig rig;
    ASSERT_EQ(rig.tracker.Init(frame, 0, head, "head"), 0);
    if (seen) rig.heads->balls = {Found("head", head)};
    crv::testing::LogCapture log;
    cv::Rect_<double> box = head;
    for (int i = 1; i <= 7; ++i) {
      EXPECT_EQ(rig.tracker.Update(frame, i, box), 0);
      box = rig.tracker.GetTargetPosition();
    }
    EXPECT_EQ(rig.heads->calls, 1);
    EXPECT_EQ(log.ContainsAt('W', "Run detect assist failed."), !seen) << log.Text();
  }
}

}  // namespace
