/*
 * Hands filled settings records to the ball and head trackers and checks where the values end up:
 * detector and recovery settings in the tracker's own members, Siamese model settings in the
 * short-term algorithm. The algorithm is a MatchAlgorithm, which stores what it is given in param
 * and counts the deliveries in reads, so a refusal shows as a count that stays put. BallRecord and
 * HeadRecord supply good records; the later tests spoil or alter a copy, or apply one before a
 * wrong record or a config file to see which values survive. Exposed makes the tracker's kept
 * settings readable for these comparisons.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "config_file_support.h"
#include "longterm_match_support.h"
#include "trackerv2/controller/longtermtracker/longterm_ball_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_head_tracker.h"
#include "trackerv2/plane_tracker.h"
#include "trackerv2/tracker_config.h"

// The records of the ball and head trackers, and what a tracker does with
// a record of another class.
namespace {

// Shows the settings the base keeps for the detector and the recovery.
template <typename Tracker>
class Exposed : public Tracker {
 public:
  using Tracker::Tracker;
  // The base class is a template parameter, so its members are found only when named through
  // this->.
  const std::string& detector_model() const { return this->detector_model_; }
  int detector_engine() const { return this->detector_engine_; }
  // The record's detector_model_id is kept under another name, mmdet_model_id_.
  int detector_model_id() const { return this->mmdet_model_id_; }
  int max_unknown_try_num() const { return this->max_unknown_try_num_; }
  float valid_conf() const { return this->valid_conf_; }
};

// A valid ball record. The five model ids all differ, as do the paths, so two fields swapped on
// the way to the tracker or the algorithm make a comparison fail. Detector engine 3 and Siamese
// engine 2 are the highest accepted: NumbersOutOfRangeAreRefused uses one more of each.
vxa::LongTermBallTrackerConfig BallRecord() {
  vxa::LongTermBallTrackerConfig r;
  r.detector_model = "/models/ball.bin";
  r.detector_engine = 3;
  r.siamrpn_template = "/models/t";
  r.siamrpn_template_neck = "/models/tn";
  r.siamrpn_detect = "/models/d";
  r.siamrpn_head = "/models/h";
  r.detector_model_id = 41;
  r.siamrpn_template_id = 11;
  r.siamrpn_template_neck_id = 12;
  r.siamrpn_detect_id = 13;
  r.siamrpn_head_id = 14;
  r.siamrpn_engine = 2;
  r.max_unknown_try_num = 17;
  r.valid_conf = 0.6f;
  r.det_score_thr = 0.3f;
  return r;
}

// A valid head record. Its detector and Siamese engines are both 0, the other end from
// BallRecord's, and it adds a person detector with an engine of its own. Ids and limits differ
// from the ball record's, while the Siamese paths are the same.
vxa::LongTermHeadTrackerConfig HeadRecord() {
  vxa::LongTermHeadTrackerConfig r;
  r.detector_model = "/models/head.bin";
  r.detector_engine = 0;
  r.person_detector_model = "/models/person.bin";
  r.person_detector_engine = 2;
  r.siamrpn_template = "/models/t";
  r.siamrpn_template_neck = "/models/tn";
  r.siamrpn_detect = "/models/d";
  r.siamrpn_head = "/models/h";
  r.detector_model_id = 42;
  r.siamrpn_template_id = 21;
  r.siamrpn_template_neck_id = 22;
  r.siamrpn_detect_id = 23;
  r.siamrpn_head_id = 24;
  r.max_unknown_try_num = 9;
  r.max_low_conf_try_num = 4;
  r.valid_conf = 0.7f;
  r.det_score_thr = 0.45f;
  r.siamrpn_engine = 0;
  return r;
}

// A record that claims the ball tracker's solution but is not its class.
class Impostor final : public vxa::TrackerConfig {
 public:
  // A check of this number alone would let the record through, so refusing it has to rest on its
  // actual class.
  int GetTrackerSolution() override { return 7; }
};

// Label and box are fixed, so the score is all that differs between two such detections.
vxa::ObjectDetection Lone(float score) {
  vxa::ObjectDetection d;
  d.label = "ball";
  d.score = score;
  d.box = {100, 100, 30, 30};
  return d;
}

TEST(LongTermSiamRpnRecord, BallRecordReachesTrackerAndAlgorithm) {
  auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
  Exposed<vxa::LongTermBallTracker> tracker(algorithm);
  const vxa::LongTermBallTrackerConfig record = BallRecord();
  ASSERT_EQ(tracker.SetParameterFromObject(record), 0);
  // One record means one delivery to the algorithm.
  ASSERT_EQ(algorithm->reads, 1);
  const vxt::AlgorithmParam& p = algorithm->param;
  // Paths as they stand: no model folder is put in front.
  EXPECT_EQ(p.siamrpn_template, "/models/t");
  EXPECT_EQ(p.siamrpn_template_neck, "/models/tn");
  EXPECT_EQ(p.siamrpn_detect, "/models/d");
  EXPECT_EQ(p.siamrpn_head, "/models/h");
  EXPECT_EQ(p.template_model_id, 11);
  EXPECT_EQ(p.template_neck_model_id, 12);
  EXPECT_EQ(p.detect_model_id, 13);
  EXPECT_EQ(p.head_model_id, 14);
  // The record holds an index, the algorithm gets a name: 2 arrives as "tensorrt", and the head
  // record's 0 as "coreml".
  EXPECT_EQ(p.siamrpn_model_engine, "tensorrt");
  // BallRecord sets no such flag; it is expected to be on once a Siamese record has been taken.
  EXPECT_TRUE(p.siamrpn_flag);
  // The other algorithms keep their defaults.
  EXPECT_EQ(p.siammask_template, vxt::AlgorithmParam().siammask_template);
  EXPECT_EQ(p.fairsot_model_engine, vxt::AlgorithmParam().fairsot_model_engine);
  EXPECT_EQ(tracker.detector_model(), "/models/ball.bin");
  EXPECT_EQ(tracker.detector_engine(), 3);
  EXPECT_EQ(tracker.detector_model_id(), 41);
  EXPECT_EQ(tracker.max_unknown_try_num(), 17);
  EXPECT_FLOAT_EQ(tracker.valid_conf(), 0.6f);
  // The detector threshold also gates a lone detection.
  cv::Rect_<double> box(100, 100, 30, 30);
  // The score 0.35 lies between the two thresholds used here: it passes the record's 0.3, and
  // falls short of the 0.4 set next, where the answer is 39.
  EXPECT_EQ(tracker.ReInitFromLost({Lone(0.35f)}, box), 0);
  vxa::LongTermBallTrackerConfig stricter = record;
  stricter.det_score_thr = 0.4f;
  // A second record on the same tracker replaces the first one's values.
  ASSERT_EQ(tracker.SetParameterFromObject(stricter), 0);
  box = cv::Rect_<double>(200, 200, 30, 30);
  EXPECT_EQ(tracker.ReInitFromLost({Lone(0.35f)}, box), 39);
}

TEST(LongTermSiamRpnRecord, HeadRecordReachesTrackerAndAlgorithm) {
  auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
  Exposed<vxa::LongTermHeadTracker> tracker(algorithm);
  ASSERT_EQ(tracker.SetParameterFromObject(HeadRecord()), 0);
  ASSERT_EQ(algorithm->reads, 1);
  EXPECT_EQ(algorithm->param.siamrpn_template, "/models/t");
  EXPECT_EQ(algorithm->param.siamrpn_head, "/models/h");
  EXPECT_EQ(algorithm->param.template_model_id, 21);
  EXPECT_EQ(algorithm->param.head_model_id, 24);
  EXPECT_EQ(algorithm->param.siamrpn_model_engine, "coreml");
  EXPECT_TRUE(algorithm->param.siamrpn_flag);
  EXPECT_EQ(tracker.detector_model(), "/models/head.bin");
  EXPECT_EQ(tracker.detector_engine(), 0);
  EXPECT_EQ(tracker.detector_model_id(), 42);
  EXPECT_EQ(tracker.max_unknown_try_num(), 9);
  EXPECT_FLOAT_EQ(tracker.valid_conf(), 0.7f);
}

// A record of another class is refused before any of it is read: the
// tracker keeps what it had and the algorithm hears nothing.
TEST(LongTermSiamRpnRecord, RecordOfAnotherClassChangesNothing) {
  // The cases below hold plain pointers to these records, so they must outlive the loop.
  const vxa::LongTermBallTrackerConfig ball = BallRecord();
  const vxa::LongTermHeadTrackerConfig head = HeadRecord();
  const vxa::LongTermFearTrackerConfig fear(1);
  const Impostor impostor;
  struct Case {
    const char* what;
    bool head_tracker;
    // A pointer to the common base lets records of unrelated classes share one table; the case
    // does not own it.
    const vxa::TrackerConfig* record;
  };
  const Case cases[] = {
      {"head record to the ball tracker", false, &head},
      {"FEAR record to the ball tracker", false, &fear},
      {"a record claiming the ball solution", false, &impostor},
      {"ball record to the head tracker", true, &ball},
      {"FEAR record to the head tracker", true, &fear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
    if (c.head_tracker) {
      Exposed<vxa::LongTermHeadTracker> tracker(algorithm);
      // The tracker first takes its own record, so that there are known values the refused one
      // could overwrite.
      ASSERT_EQ(tracker.SetParameterFromObject(head), 0);
      EXPECT_EQ(tracker.SetParameterFromObject(*c.record), vxa::PlaneTracker::kNoConfigClass);
      EXPECT_EQ(tracker.detector_model(), "/models/head.bin");
      EXPECT_EQ(tracker.max_unknown_try_num(), 9);
    } else {
      Exposed<vxa::LongTermBallTracker> tracker(algorithm);
      ASSERT_EQ(tracker.SetParameterFromObject(ball), 0);
      EXPECT_EQ(tracker.SetParameterFromObject(*c.record), vxa::PlaneTracker::kNoConfigClass);
      EXPECT_EQ(tracker.detector_model(), "/models/ball.bin");
      EXPECT_EQ(tracker.max_unknown_try_num(), 17);
    }
    // The one read is that of the good record. The count can be checked after the tracker is gone
    // because the test holds the algorithm too.
    EXPECT_EQ(algorithm->reads, 1);
  }
}

TEST(LongTermSiamRpnRecord, NumbersOutOfRangeAreRefused) {
  struct Case {
    const char* what;
    // Each function spoils one field of an otherwise valid record. Lambdas without captures
    // convert to these plain function pointers.
    void (*ball)(vxa::LongTermBallTrackerConfig&);
    void (*head)(vxa::LongTermHeadTrackerConfig&);
  };
  // The bad field may differ between the two trackers: for the engine past the table, the head
  // case spoils the person detector's. NaN needs a case of its own because ordered comparisons
  // with it are false, so a test for "too low or too high" does not catch it.
  const Case cases[] = {
      {"Siamese engine past the name table", [](vxa::LongTermBallTrackerConfig& r) { r.siamrpn_engine = 3; },
       [](vxa::LongTermHeadTrackerConfig& r) { r.siamrpn_engine = 3; }},
      {"negative detector engine", [](vxa::LongTermBallTrackerConfig& r) { r.detector_engine = -1; },
       [](vxa::LongTermHeadTrackerConfig& r) { r.detector_engine = -1; }},
      {"detector engine past the table", [](vxa::LongTermBallTrackerConfig& r) { r.detector_engine = 4; },
       [](vxa::LongTermHeadTrackerConfig& r) { r.person_detector_engine = 4; }},
      {"threshold not a number", [](vxa::LongTermBallTrackerConfig& r) { r.valid_conf = std::numeric_limits<float>::quiet_NaN(); },
       [](vxa::LongTermHeadTrackerConfig& r) { r.det_score_thr = std::numeric_limits<float>::quiet_NaN(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
      Exposed<vxa::LongTermBallTracker> tracker(algorithm);
      vxa::LongTermBallTrackerConfig r = BallRecord();
      c.ball(r);
      EXPECT_EQ(tracker.SetParameterFromObject(r), 1);
      EXPECT_EQ(algorithm->reads, 0);
      // A refused record is dropped whole: its detector path is valid, yet the fresh tracker's
      // stays empty. A refused file behaves differently, as the last test shows.
      EXPECT_TRUE(tracker.detector_model().empty());
    }
    auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
    Exposed<vxa::LongTermHeadTracker> tracker(algorithm);
    vxa::LongTermHeadTrackerConfig r = HeadRecord();
    c.head(r);
    EXPECT_EQ(tracker.SetParameterFromObject(r), 1);
    EXPECT_EQ(algorithm->reads, 0);
    EXPECT_TRUE(tracker.detector_model().empty());
  }
}

// The try limits are only compared with counts: a record's 0 or below is
// taken as a file's would be.
TEST(LongTermSiamRpnRecord, TryLimitsOfZeroOrBelowAreTaken) {
  for (const int limit : {0, -3}) {
    SCOPED_TRACE(limit);
    auto ball_algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
    Exposed<vxa::LongTermBallTracker> ball(ball_algorithm);
    vxa::LongTermBallTrackerConfig b = BallRecord();
    b.max_unknown_try_num = limit;
    EXPECT_EQ(ball.SetParameterFromObject(b), 0);
    EXPECT_EQ(ball.max_unknown_try_num(), limit);
    auto head_algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
    Exposed<vxa::LongTermHeadTracker> head(head_algorithm);
    vxa::LongTermHeadTrackerConfig h = HeadRecord();
    h.max_unknown_try_num = limit;
    // The head record has a second limit, and the same value must not cause a refusal there
    // either.
    h.max_low_conf_try_num = limit;
    EXPECT_EQ(head.SetParameterFromObject(h), 0);
    EXPECT_EQ(head.max_unknown_try_num(), limit);
  }
}

// The ball and head trackers read their files through one reader: a file
// refused half-way keeps the values read before the fault (the later ones
// stay those of the last good file), and the file, which names no model
// id, keeps the id a record gave.
TEST(LongTermSiamRpnRecord, RefusedFileKeepsTheValuesReadBeforeTheFault) {
  const cfgtest::ConfigFile dir("siamrpn-config");
  // An unfinished JSON object: it ends after a comma, and each use below appends the tracker's
  // section and the closing brace.
  const std::string algorithm_section = R"({"AlgorithmParam": {"model_path": {"siamrpn_template": "t.bin",
      "siamrpn_template_neck": "", "siamrpn_detect": "", "siamrpn_head": "", "siamrpn_template_onnx": "",
      "siamrpn_search_onnx": "", "siamrpn_template_neck_onnx": "", "siamrpn_head_onnx": "", "siammask_template": "",
      "siammask_template_neck": "", "siammask_detect": "", "siammask_head": "", "fairsot": ""},
    "param": {"siamrpn_model_engine": 1, "siammask_model_engine": 1, "fairsot_model_engine": 1,
      "use_serialized_engine": 0}}, )";
  // Model names from a file get this folder put in front, unlike the paths of a record.
  const std::string models = dir.Models();
  auto algorithm = std::make_shared<ltmatch::MatchAlgorithm>();
  Exposed<vxa::LongTermHeadTracker> tracker(algorithm);
  // The record supplies the id 42 that both files leave untouched, and accounts for the first
  // read.
  ASSERT_EQ(tracker.SetParameterFromObject(HeadRecord()), 0);
  ASSERT_EQ(dir.Read(tracker, algorithm_section + R"("LongTermHeadTracker": {"model_path": {
      "detector_model": "head.bin", "detector_engine": 2, "person_detector_model": "p.bin",
      "person_detector_engine": 1}, "param": {"max_unknown_try_num": 5, "max_low_conf_try_num": 2,
      "det_score_thr": 0.5, "valid_conf": 0.8}}})"),
            0);
  EXPECT_EQ(tracker.detector_model(), models + "head.bin");
  EXPECT_EQ(tracker.detector_engine(), 2);
  EXPECT_EQ(tracker.max_unknown_try_num(), 5);
  EXPECT_EQ(tracker.detector_model_id(), 42);
  // valid_conf, the last key, is missing.
  EXPECT_EQ(dir.Read(tracker, algorithm_section + R"("LongTermHeadTracker": {"model_path": {
      "detector_model": "other.bin", "detector_engine": 0, "person_detector_model": "p.bin",
      "person_detector_engine": 1}, "param": {"max_unknown_try_num": 7, "max_low_conf_try_num": 2,
      "det_score_thr": 0.5}}})"),
            1);
  // Path, engine and try limit come before the missing key, so they are already the refused
  // file's: other.bin, 0 and 7 in place of head.bin, 2 and 5.
  EXPECT_EQ(tracker.detector_model(), models + "other.bin");
  EXPECT_EQ(tracker.detector_engine(), 0);
  EXPECT_EQ(tracker.max_unknown_try_num(), 7);
  EXPECT_EQ(tracker.detector_model_id(), 42);
  // The value of the good file, not the record's 0.7.
  EXPECT_FLOAT_EQ(tracker.valid_conf(), 0.8f);
  // The record and the good file make two. The refused file adds none, although its algorithm
  // section is complete.
  EXPECT_EQ(algorithm->reads, 2);
}

}  // namespace
