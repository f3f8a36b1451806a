#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "../../detectiontracker/test/detection_tracker_test_support.h"
#include "covered_sequences.h"
#include "generated_models_env.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "llog/log_capture.h"
#include "models_folder.h"
#include "roireid/roireid.h"
#include "trackerv2/controller/failure_recovery/cf_failure_recovery.h"
#include "trackerv2/controller/failure_recovery/failure_recovery.h"
#include "util/vxa_log.h"

namespace {

using dtrtest::ScriptedDetector;
using trktest::Det;

// Answers every query with the same distance matrix, whatever the regions.
class FixedReID : public vxa::RoiReID {
 public:
  explicit FixedReID(cv::Mat answer, int status = 0) : answer_(std::move(answer)), status_(status) {}
  int IsOpen() const override { return 0; }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&,
                const std::vector<cv::Rect_<int>>& gallery, cv::Mat* distances) override {
    gallery_size = gallery.size();
    *distances = answer_.clone();
    return status_;
  }
  int GetRoiFeature(const cv::Mat&, const std::vector<cv::Rect_<int>>&, cv::Mat*) override { return 1; }
  size_t gallery_size = 0;

 private:
  cv::Mat answer_;
  int status_;
};

cv::Mat FrRow(const std::vector<float>& v) { return cv::Mat(v, true).reshape(1, 1); }

using coverseq::HistogramReID;

vxa::FailureRecoveryConfig FrConfig() {
  vxa::FailureRecoveryConfig c;
  c.roi_reid_task_type = "tiny";
  return c;
}

struct Recovery {
  std::shared_ptr<ScriptedDetector> detector = std::make_shared<ScriptedDetector>();
  std::unique_ptr<vxa::FailureRecovery> fr;
  cv::Mat image = cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));

  explicit Recovery(const std::string& label, std::shared_ptr<vxa::RoiReID> reid = nullptr, bool cf = false) {
    if (cf) {
      fr = std::make_unique<vxa::CFFailureRecovery>(detector, FrConfig(), label);
    } else {
      fr = std::make_unique<vxa::FailureRecovery>(detector, FrConfig(), label);
    }
    fr->SetReID(reid ? reid : std::make_shared<FixedReID>(FrRow({0.0f})));
    EXPECT_EQ(fr->Init(image, {100, 100, 80, 160}, {}, 0), 0);
  }
  // Sets the last known box through a failure check.
  void LastBox(const cv::Rect_<double>& box) {
    fr->SetFailureStatus(vxa::NoFailure);
    fr->RunFailureDetect(image, box, box, 1.0f, 0.5f);
  }
};

TEST(FailureRecovery, AttemptsEscalateAndGiveUp) {
  struct Case {
    vxa::FailureStatus start;
    std::string label;
    int attempts_before_change;
    vxa::FailureStatus next;
  };
  const std::vector<Case> cases = {{vxa::Lost, "face", 16, vxa::OcclusionLost},
                                   {vxa::Occlusion, "face", 3, vxa::OcclusionLost},
                                   {vxa::PersonOcclusion, "person", 91, vxa::RecoveryFailed},
                                   {vxa::OcclusionLost, "face", 91, vxa::RecoveryFailed}};
  for (const Case& c : cases) {
    Recovery r(c.label);
    r.fr->SetFailureStatus(c.start);
    int attempts = 0;
    vxa::FailureStatus s = c.start;
    std::vector<vxa::ObjectDetection> dets;
    cv::Rect_<double> box;
    int index = -1;
    while (s == c.start && attempts < 500) {
      s = r.fr->RunFailureRecovery(r.image, dets, box, index);
      ++attempts;
    }
    EXPECT_EQ(attempts, c.attempts_before_change) << c.start;
    EXPECT_EQ(s, c.next) << c.start;
    EXPECT_EQ(index, -1);
  }
  // Lost, then OcclusionLost counting on from the attempts spent in Lost.
  Recovery r("face");
  r.fr->SetFailureStatus(vxa::Lost);
  std::vector<vxa::ObjectDetection> dets;
  cv::Rect_<double> box;
  int index = 0, attempts = 0;
  while (r.fr->RunFailureRecovery(r.image, dets, box, index) != vxa::RecoveryFailed) ++attempts;
  EXPECT_EQ(attempts + 1, 91);
  // Nothing to try: the status stays and the counter is left at 1.
  for (const vxa::FailureStatus s : {vxa::NoFailure, vxa::RecoveryFailed}) {
    r.fr->SetFailureStatus(s);
    EXPECT_EQ(r.fr->RunFailureRecovery(r.image, dets, box, index), s);
    EXPECT_EQ(r.fr->recover_count(), 1);
  }
  EXPECT_EQ(r.detector->calls, 91);
}

// Each status tries its own strategy on a scene only that strategy
// recovers from; a find clears the status and hands back the box.
TEST(FailureRecovery, EachStatusRunsItsOwnStrategy) {
  struct Case {
    vxa::FailureStatus start;
    std::string label;
    std::vector<vxa::ObjectDetection> dets;
    vxa::FailureStatus want;
    double x;
    int index;
  };
  const cv::Rect_<double> last(100, 100, 30, 40);
  // Overlapping the last box (IOU 0.5) but weak, and a second one far off.
  const std::vector<vxa::ObjectDetection> overlapping = {Det(110, 100, 30, 40, 0, "face", 0.3f),
                                                         Det(400, 100, 30, 40, 0, "face", 0.3f)};
  // Near the last box (60 px, within 1.5 diagonals) without overlapping it.
  const std::vector<vxa::ObjectDetection> near = {Det(400, 100, 30, 40, 0, "face", 0.3f),
                                                  Det(160, 100, 30, 40, 0, "face", 0.3f)};
  const std::vector<Case> cases = {
      {vxa::Lost, "face", overlapping, vxa::NoFailure, 110, 0},
      {vxa::Lost, "face", near, vxa::Lost, -1, -1},
      {vxa::OcclusionLost, "face", near, vxa::NoFailure, 160, 0},
      {vxa::Occlusion, "face", overlapping, vxa::Occlusion, -1, -1},
      {vxa::PersonOcclusion, "person", {Det(160, 100, 30, 40)}, vxa::NoFailure, 160, -1},
  };
  for (const Case& c : cases) {
    Recovery r(c.label, std::make_shared<FixedReID>(FrRow({0.1f})));
    r.LastBox(last);
    r.fr->SetFailureStatus(c.start);
    r.detector->Push(c.dets);
    std::vector<vxa::ObjectDetection> out;
    cv::Rect_<double> box(-1, -1, 0, 0);
    int index = -1;
    EXPECT_EQ(r.fr->RunFailureRecovery(r.image, out, box, index), c.want) << c.start;
    EXPECT_EQ(box.x, c.x) << c.start;
    EXPECT_EQ(index, c.index) << c.start;
    EXPECT_EQ(r.fr->failure_status(), c.want) << c.start;
  }
}

TEST(FailureRecovery, RecoverFromLostByOverlap) {
  struct Case {
    const char* name;
    std::vector<vxa::ObjectDetection> dets;
    int rc;
    int index;
    size_t kept;
  };
  const cv::Rect_<double> last(0, 0, 10, 10);
  const std::vector<Case> cases = {
      {"lone confident detection anywhere", {Det(400, 300, 10, 10, 0, "face", 0.51f)}, 0, 0, 1},
      {"lone detection of 0.5 far away", {Det(400, 300, 10, 10, 0, "face", 0.5f)}, 5, -1, 0},
      {"lone detection of 0.5 overlapping", {Det(5, 0, 10, 10, 0, "face", 0.5f)}, 0, 0, 1},
      {"best IOU exactly 0.1", {Det(8, 0, 12, 10, 0, "face"), Det(300, 0, 10, 10, 0, "face")}, 5, -1, 0},
      // 22 / (100 + 100 - 22) = 0.124: counting the overlap twice in the
      // union would bring it under 0.1.
      {"IOU of 0.124 is taken", {Det(7.8, 0, 10, 10, 0, "face", 0.3f)}, 0, 0, 1},
      {"equal IOUs take the earlier",
       {Det(300, 0, 10, 10, 0, "face"), Det(0, 5, 10, 10, 0, "face"), Det(0, -5, 10, 10, 0, "face")}, 0, 1, 3},
      {"other classes are not searched", {Det(0, 0, 10, 10, 0, "person"), Det(1, 1, 10, 10, 0, "face", 0.3f)}, 0, 0,
       1},
      {"nothing detected", {}, 5, -1, 0},
      {"degenerate boxes", {Det(0, 0, 0, 0, 0, "face", 0.3f), Det(5, 5, NAN, 2, 0, "face", 0.3f)}, 5, -1, 0},
  };
  for (const Case& c : cases) {
    Recovery r("face");
    r.LastBox(last);
    r.detector->Push(c.dets);
    SCOPED_TRACE(c.name);
    std::vector<vxa::ObjectDetection> out;
    cv::Rect_<double> box(-1, -1, -1, -1);
    int index = -1;
    EXPECT_EQ(r.fr->RecoverFromLost(r.image, box, out, index), c.rc) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
    EXPECT_EQ(out.size(), c.kept) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(box, out[static_cast<size_t>(index)].box) << c.name;
    }
  }
}

// Every detection's overlap with the last box is logged at the debug
// level, an empty overlap as 0 by 0 whichever side is apart; a best IOU too
// small is named in the warning.
TEST(FailureRecovery, RecoverFromLostLogsEachOverlapAndTheShortfall) {
  struct Case {
    const char* name;
    vxa::ObjectDetection det;
    const char* overlap;
  };
  const Case cases[] = {
      {"edge to edge on the right", Det(10, 0, 10, 10, 0, "face", 0.3f),
       "intersect box: [0.000000, 0.000000] from [10.000000, 0.000000], iou: 0.000000."},
      {"below, overlapping across", Det(2, 20, 10, 10, 0, "face", 0.3f),
       "intersect box: [0.000000, 0.000000] from [2.000000, 20.000000], iou: 0.000000."},
  };
  const int saved = vxa::g_log_level;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recovery r("face");
    r.LastBox({0, 0, 10, 10});
    r.detector->Push({c.det});
    std::vector<vxa::ObjectDetection> out;
    cv::Rect_<double> box;
    int index = -1;
    vxa::g_log_level = 4;
    crv::testing::LogCapture log;
    const int rc = r.fr->RecoverFromLost(r.image, box, out, index);
    vxa::g_log_level = saved;
    EXPECT_EQ(rc, 5);
    EXPECT_TRUE(log.Contains(c.overlap)) << log.Text();
    EXPECT_TRUE(log.Contains("iou too small, false: 0.000000.")) << log.Text();
  }
}

TEST(FailureRecovery, RecoverFromOcclusionLostByDistance) {
  const cv::Rect_<double> last(100, 100, 30, 40);  // diagonal 50
  auto around = [](double dx, float score = 0.3f) { return Det(100 + dx, 100, 30, 40, 0, "face", score); };
  struct Case {
    const char* name;
    std::vector<vxa::ObjectDetection> dets;
    int rc;
    int index;
    size_t kept;
  };
  const std::vector<Case> cases = {
      {"lone confident detection of a like size", {around(400, 0.9f)}, 0, 0, 1},
      {"lone confident detection far too small", {Det(500, 100, 5, 5, 0, "face", 0.9f)}, 5, -1, 0},
      {"lone detection of 0.5 far away", {around(400, 0.5f)}, 5, -1, 0},
      {"within 1.5 diagonals", {around(74), around(76)}, 0, 0, 1},
      {"exactly 1.5 diagonals away", {around(75)}, 0, 0, 1},
      {"nearest wins, earlier on a tie", {around(60), around(-30), around(30)}, 0, 1, 3},
      {"size ratio outside 0.3 to 3", {Det(110, 110, 5, 5, 0, "face"), Det(90, 90, 60, 80, 0, "face")}, 5, -1, 0},
      // Six in view: the radius shrinks to 0.5 diagonals.
      {"six detections", {around(30), around(200), around(240), around(280), around(320), around(360)}, 5, -1, 0},
      {"six with one close", {around(20), around(200), around(240), around(280), around(320), around(360)}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    Recovery r("face");
    r.LastBox(last);
    r.detector->Push(c.dets);
    std::vector<vxa::ObjectDetection> out;
    cv::Rect_<double> box;
    int index = -1;
    EXPECT_EQ(r.fr->RecoverFromOcclusionLost(r.image, box, out, index), c.rc) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
    EXPECT_EQ(out.size(), c.kept) << c.name;
  }
}

TEST(FailureRecovery, ReIDCandidatesAreTheFiveNearestConfidentOnes) {
  Recovery r("person");
  std::vector<vxa::ObjectDetection> dets;
  // Distances 70, 10, 50, 30, 60, 20, 40 (the 70 one is dropped) plus a
  // weak and an oversized detection.
  for (const double dx : {70.0, 10.0, 50.0, 30.0, 60.0, 20.0, 40.0}) dets.push_back(Det(100 + dx, 100, 30, 40));
  dets.push_back(Det(100, 100, 30, 40, 0, "person", 0.5f));
  dets.push_back(Det(100, 100, 90, 120));
  r.detector->Push(dets);
  std::vector<cv::Rect_<double>> candidates;
  r.fr->ExtractROIforReID(r.image, {100, 100, 30, 40}, candidates);
  std::vector<double> xs;
  for (const auto& c : candidates) xs.push_back(c.x - 100);
  EXPECT_EQ(xs, (std::vector<double>{10, 50, 30, 20, 40}));
}

TEST(FailureRecovery, PersonRecoveryPairsDistancesWithCandidates) {
  const std::vector<vxa::ObjectDetection> three = {Det(100, 100, 30, 40), Det(140, 100, 30, 40),
                                                   Det(180, 100, 30, 40)};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    cv::Mat distances;
    int status;
    int rc;
    double x;
  };
  const std::vector<Case> cases = {
      {"0.22 is accepted", FrRow({0.5f, 0.22f, 0.3f}), 0, 0, 140},
      {"equal distances take the earlier", FrRow({0.3f, 0.1f, 0.1f}), 0, 0, 140},
      {"above 0.22 is not", FrRow({0.5f, 0.2201f, 0.3f}), 0, 5, -1},
      {"a NaN column is passed over", FrRow({nan, 0.3f, 0.1f}), 0, 0, 180},
      {"all NaN", FrRow({nan, nan, nan}), 0, 5, -1},
      {"fewer columns than candidates", FrRow({0.1f, 0.1f}), 0, 5, -1},
      {"more rows than one query", cv::Mat(2, 3, CV_32F, cv::Scalar(0.1f)), 0, 5, -1},
      {"distances of another type", cv::Mat(1, 3, CV_64F, cv::Scalar(0.1)), 0, 5, -1},
      {"a failed call", FrRow({0.1f, 0.1f, 0.1f}), 3, 5, -1},
  };
  for (const Case& c : cases) {
    auto reid = std::make_shared<FixedReID>(c.distances, c.status);
    Recovery r("person", reid);
    r.LastBox({150, 100, 30, 40});
    r.fr->SetFailureStatus(vxa::PersonOcclusion);
    r.detector->Push(three);
    cv::Mat later = r.image.clone();
    later.setTo(cv::Scalar(1, 2, 3));
    cv::Rect_<double> box(-1, -1, 0, 0);
    EXPECT_EQ(r.fr->RecoverFromPersonOcclusion(later, box), c.rc) << c.name;
    EXPECT_EQ(reid->gallery_size, 3u) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(box.x, c.x) << c.name;
      // The view found becomes the reference and the failure is cleared.
      EXPECT_EQ(r.fr->last_box(), cv::Rect(static_cast<int>(c.x), 100, 30, 40));
      EXPECT_EQ(r.fr->last_image().at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
      EXPECT_EQ(r.fr->failure_status(), vxa::NoFailure);
    } else {
      EXPECT_EQ(r.fr->last_image().at<cv::Vec3b>(0, 0), cv::Vec3b(90, 120, 150)) << c.name;
    }
  }
  Recovery none("person");
  EXPECT_EQ(none.fr->RecoverFromPersonOcclusion(none.image, *std::make_unique<cv::Rect_<double>>()), 5);
}

// Overlaps under a pixel high, and boxes under a pixel in area, still
// count: a flat last box against a flat detection half a pixel lower
// overlaps it by a third; two equal boxes of 0.64 square pixels match.
TEST(FailureRecovery, RecoverFromLostCountsSubpixelOverlaps) {
  struct Case {
    cv::Rect_<double> last, match;
  };
  const Case cases[] = {
      {{0, 0, 100, 1}, {0, 0.5, 100, 1}},
      {{3, 3, 0.8, 0.8}, {3, 3, 0.8, 0.8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.last);
    Recovery r("face");
    r.LastBox(c.last);
    r.detector->Push({Det(300, 0, 10, 10, 0, "face", 0.3f),
                      Det(c.match.x, c.match.y, c.match.width, c.match.height, 0, "face", 0.3f)});
    std::vector<vxa::ObjectDetection> out;
    cv::Rect_<double> box;
    int index = -1;
    EXPECT_EQ(r.fr->RecoverFromLost(r.image, box, out, index), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(box, c.match);
  }
}

// An occlusion the occlusion check reports becomes a person occlusion for a
// person target when another person is near or the view is unlike the
// reference; for other targets it stays an occlusion.
class OccludedRecovery : public vxa::FailureRecovery {
 public:
  using vxa::FailureRecovery::FailureRecovery;
  bool DetectOcclusion(const cv::Mat&, const cv::Rect_<double>&) override { return true; }
  void SetNearPerson(bool near) { near_person_ = near; }
};

TEST(FailureRecovery, OcclusionOfAPersonNearOthers) {
  struct Case {
    const char* name;
    std::string label;
    bool near;
    float distance;
    vxa::FailureStatus want;
  };
  const std::vector<Case> cases = {
      {"alone and alike", "person", false, 0.1f, vxa::Occlusion},
      {"near another person", "person", true, 0.1f, vxa::PersonOcclusion},
      {"unlike the reference", "person", false, 0.9f, vxa::PersonOcclusion},
      {"near and unlike", "person", true, 0.9f, vxa::PersonOcclusion},
      {"not a person", "face", true, 0.9f, vxa::Occlusion},
  };
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
  for (const Case& c : cases) {
    auto detector = std::make_shared<ScriptedDetector>();
    OccludedRecovery fr(detector, FrConfig(), c.label);
    fr.SetReID(std::make_shared<FixedReID>(FrRow({c.distance})));
    ASSERT_EQ(fr.Init(image, {100, 100, 80, 160}, {}, 0), 0);
    fr.SetNearPerson(c.near);
    EXPECT_EQ(fr.RunFailureDetect(image, {10, 10, 50, 50}, {12, 10, 50, 50}, 0.1f, 0.5f), c.want) << c.name;
  }
}

TEST(FailureRecovery, FailureChecks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::string label;
    cv::Mat distance;
    int reid_status;
    float score;
    vxa::FailureStatus want;
    // Whether the distance alone tells another person.
    bool unlike;
  };
  const std::vector<Case> cases = {
      {"score above the threshold", "person", FrRow({0.9f}), 0, 0.51f, vxa::NoFailure, true},
      {"score equal to the threshold", "face", FrRow({0.9f}), 0, 0.5f, vxa::Lost, false},
      {"a score that is no number", "face", FrRow({0.0f}), 0, nan, vxa::Lost, false},
      {"person unlike the reference", "person", FrRow({0.46f}), 0, 0.1f, vxa::PersonOcclusion, true},
      {"distance of exactly 0.45", "person", FrRow({0.45f}), 0, 0.1f, vxa::Lost, false},
      {"a NaN distance", "person", FrRow({nan}), 0, 0.1f, vxa::Lost, false},
      {"a distance row of two", "person", FrRow({0.9f, 0.9f}), 0, 0.1f, vxa::Lost, false},
      {"a failed call", "person", FrRow({0.9f}), 7, 0.1f, vxa::Lost, false},
      {"not a person", "face", FrRow({0.9f}), 0, 0.1f, vxa::Lost, false},
  };
  for (const Case& c : cases) {
    Recovery r(c.label, std::make_shared<FixedReID>(c.distance, c.reid_status));
    EXPECT_EQ(r.fr->RunFailureDetect(r.image, {10, 10, 50, 50}, {12, 10, 50, 50}, c.score, 0.5f), c.want) << c.name;
    // A known status is kept, while the box is still recorded.
    EXPECT_EQ(r.fr->RunFailureDetect(r.image, {20, 20, 5, 5}, {20, 20, 5, 5}, 1.0f, 0.5f), c.want) << c.name;
    EXPECT_EQ(r.fr->ref_box(), cv::Rect_<double>(20, 20, 5, 5));
    cv::Rect_<double> out(1, 2, 3, 4);
    bool near = false;
    const int near_rc = r.fr->RunNearPersonFailureDetect(r.image, {30, 30, 40, 40}, out, near);
    EXPECT_EQ(near_rc, c.unlike ? 36 : 0) << c.name;
    EXPECT_EQ(out, cv::Rect_<double>(1, 2, 3, 4));
    if (c.label == "person" && near_rc == 0) {
      EXPECT_EQ(r.fr->last_box(), cv::Rect(30, 30, 40, 40)) << c.name;
    }
  }
}

TEST(FailureRecovery, InitRefusesUnknownTasksEnginesAndModels) {
  const cv::Mat image(120, 160, CV_8UC3, cv::Scalar::all(60));
  struct Case {
    std::string task;
    int engine;
    // The refusal's code; 0 for a known task and engine, whose missing model
    // gives the model's own open status.
    int want;
  };
  const int task = vxa::FailureRecovery::kBadReIDTask;
  const int engine = vxa::FailureRecovery::kBadReIDEngine;
  for (const Case& c : {Case{"", 1, task}, Case{"huge", 1, task}, Case{"tiny", -1, engine}, Case{"tiny", 4, engine},
                        Case{"full", 1 << 30, engine}, Case{"tiny", 1, 0}, Case{"full", 0, 0}}) {
    vxa::FailureRecoveryConfig config = FrConfig();
    config.roi_reid = "/nonexistent/reid.mnn";
    config.roi_reid_task_type = c.task;
    config.roi_reid_engine = c.engine;
    vxa::CFFailureRecovery fr(std::make_shared<ScriptedDetector>(), config, "person");
    const int rc = fr.Init(image, {10, 10, 40, 60}, {Det(10, 10, 40, 60)}, 0);
    if (c.want != 0) {
      EXPECT_EQ(rc, c.want) << c.task << " " << c.engine;
    } else {
      EXPECT_NE(rc, 0) << c.task << " " << c.engine;
      EXPECT_NE(rc, task) << c.task << " " << c.engine;
      EXPECT_NE(rc, engine) << c.task << " " << c.engine;
    }
    // Refused again rather than kept half-open.
    EXPECT_NE(fr.Init(image, {10, 10, 40, 60}, {}, 0), 0);
  }
  // A re-identification given to the object is used by every Init.
  vxa::FailureRecovery fr(nullptr, vxa::FailureRecoveryConfig(), "face");
  fr.SetReID(std::make_shared<HistogramReID>());
  EXPECT_EQ(fr.Init(image, {10, 10, 40, 60}, {}, 0), 0);
  EXPECT_EQ(fr.Init(image, {10, 10, 40, 60}, {}, 0), 0);
  EXPECT_TRUE(fr.Detect(image).empty());
}

TEST(CFFailureRecovery, LossAgainstTheRunningMean) {
  struct Case {
    std::vector<float> scores;
    float threshold;
    std::vector<bool> lost;
  };
  const std::vector<Case> cases = {
      // The first score is compared with 0.4 times itself.
      {{0.3f}, 0.2f, {false}},
      {{0.3f}, 0.3f, {false}},
      {{0.1f}, 0.2f, {true}},
      // 0.39 is above 0.4 x 0.797 (the mean with it), 0.25 below 0.4 x 0.66.
      {{1.0f, 1.0f, 0.39f, 0.25f}, 0.2f, {false, false, false, true}},
      {{0.8f, NAN, 0.8f}, 0.2f, {false, true, false}},
  };
  for (const Case& c : cases) {
    Recovery r("face", nullptr, true);
    for (size_t i = 0; i < c.scores.size(); ++i)
      EXPECT_EQ(r.fr->DetectLost(c.scores[i], c.threshold), c.lost[i]) << i;
  }
}

TEST(CFFailureRecovery, NearPersonChecksFollowTheDetectionTracker) {
  // Without a detection tracker (Init saw no detections) nothing is touched.
  Recovery none("person", nullptr, true);
  cv::Rect_<double> out(1, 2, 3, 4);
  bool near = true;
  EXPECT_EQ(none.fr->RunNearPersonFailureDetect(none.image, {100, 100, 80, 160}, out, near), 0);
  EXPECT_TRUE(near);
  EXPECT_EQ(out, cv::Rect_<double>(1, 2, 3, 4));
  EXPECT_EQ(none.fr->DetectPersonOcclusion(none.image, {100, 100, 80, 160}), vxa::NoFailure);

  auto detector = std::make_shared<ScriptedDetector>();
  vxa::CFFailureRecovery fr(detector, FrConfig(), "person");
  fr.SetReID(std::make_shared<FixedReID>(FrRow({0.0f})));
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
  ASSERT_EQ(fr.Init(image, {100, 100, 80, 160}, {Det(100, 100, 80, 160)}, 0), 0);
  // The target's own detection, alone: found, the view is the new reference.
  detector->Push({Det(104, 100, 80, 160)});
  cv::Mat moved = image.clone();
  moved.setTo(cv::Scalar(5, 6, 7));
  EXPECT_EQ(fr.RunNearPersonFailureDetect(moved, {102, 100, 80, 160}, out, near), 0);
  EXPECT_FALSE(near);
  EXPECT_EQ(out, cv::Rect_<double>(104, 100, 80, 160));
  EXPECT_EQ(fr.last_box(), cv::Rect(104, 100, 80, 160));
  EXPECT_EQ(fr.last_image().at<cv::Vec3b>(0, 0), cv::Vec3b(5, 6, 7));
  // Another person beside the target, 5 pixels off: the target's own track
  // is updated with a near track beside it. The flag is set, the result is
  // 0, the out box is the target's detection, and the reference view stays.
  detector->script.clear();
  detector->Push({Det(104, 100, 80, 160), Det(189, 100, 80, 160)});
  near = false;
  EXPECT_EQ(fr.RunNearPersonFailureDetect(image, {104, 100, 80, 160}, out, near), 0);
  EXPECT_TRUE(near);
  EXPECT_TRUE(fr.near_person());
  EXPECT_EQ(out, cv::Rect_<double>(104, 100, 80, 160));
  EXPECT_EQ(fr.last_box(), cv::Rect(104, 100, 80, 160));
  EXPECT_EQ(fr.last_image().at<cv::Vec3b>(0, 0), cv::Vec3b(5, 6, 7));
  // The same person now over the target: 36 is handed on with the flag set.
  detector->script.clear();
  detector->Push({Det(104, 100, 80, 160), Det(120, 100, 80, 160)});
  near = false;
  EXPECT_EQ(fr.RunNearPersonFailureDetect(image, {104, 100, 80, 160}, out, near), 36);
  EXPECT_TRUE(near);
  EXPECT_TRUE(fr.near_person());
  // No person in the search area: the target is missing.
  detector->script.clear();
  detector->Push({});
  EXPECT_EQ(fr.RunNearPersonFailureDetect(image, {104, 100, 80, 160}, out, near), 35);
  EXPECT_FALSE(fr.near_person());
  // Not a person: always 0.
  Recovery face("face", nullptr, true);
  EXPECT_EQ(face.fr->RunNearPersonFailureDetect(face.image, {100, 100, 80, 160}, out, near), 0);
}

TEST(CFFailureRecovery, PersonOcclusionOnlyWhenAnotherTrackCrossesTheTarget) {
  auto detector = std::make_shared<ScriptedDetector>();
  vxa::CFFailureRecovery fr(detector, FrConfig(), "person");
  fr.SetReID(std::make_shared<FixedReID>(FrRow({0.0f})));
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
  const cv::Rect_<double> target(100, 100, 80, 160);
  ASSERT_EQ(fr.Init(image, target, {Det(100, 100, 80, 160)}, 0), 0);
  // A second person over most of the target: new on the first frame, so
  // not yet an occluder; the same person again crosses the target.
  detector->Push({Det(100, 100, 80, 160), Det(110, 100, 80, 160)});
  detector->Push({Det(100, 100, 80, 160), Det(110, 100, 80, 160)});
  EXPECT_EQ(fr.DetectPersonOcclusion(image, target), vxa::NoFailure);
  EXPECT_EQ(fr.DetectPersonOcclusion(image, target), vxa::PersonOcclusion);
}

TEST(CFFailureRecovery, EveryInitRestartsTheRunningMean) {
  Recovery r("face", nullptr, true);
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(r.fr->DetectLost(5.0f, 0.01f)) << i;
  ASSERT_EQ(r.fr->Init(r.image, {100, 100, 80, 160}, {}, 0), 0);
  // After the new start the mean is that of these three alone: 0.3 is
  // below 0.4 x 2.3 / 3. The old sum would make the first 1.0 a loss, the
  // old count would hide the last one.
  EXPECT_FALSE(r.fr->DetectLost(1.0f, 0.2f));
  EXPECT_FALSE(r.fr->DetectLost(1.0f, 0.2f));
  EXPECT_TRUE(r.fr->DetectLost(0.3f, 0.2f));
}

// --- Made sequences with a covered target -------------------------------

// The best match of the first view of the target near the last box, as a
// template tracker would answer, with OpenCV's normalised correlation as
// its score.
struct Step {
  cv::Rect_<double> box;
  float score;
};

Step FrMatchNear(const cv::Mat& frame, const cv::Mat& target, const cv::Rect_<double>& last) {
  const cv::Rect area = cv::Rect(static_cast<int>(last.x - last.width / 2), static_cast<int>(last.y - last.height / 2),
                                 static_cast<int>(last.width * 2), static_cast<int>(last.height * 2)) &
                        cv::Rect(0, 0, frame.cols, frame.rows);
  if (area.width < target.cols || area.height < target.rows) return {last, 0.0f};
  cv::Mat response;
  cv::matchTemplate(frame(area), target, response, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::Point at;
  cv::minMaxLoc(response, nullptr, &best, nullptr, &at);
  return {cv::Rect_<double>(area.x + at.x, area.y + at.y, target.cols, target.rows), static_cast<float>(best)};
}

using coverseq::TemplateDetector;

struct SequenceCase {
  bool cf;
  const char* label;
  coverseq::Cover cover;
  std::vector<vxa::FailureStatus> first_failure;
  // The installed, trained person network finds the target in place of
  // template matching.
  bool trained = false;
};

std::shared_ptr<vxa::Detector> FrTrainedPersonDetector() {
  const std::string path = veyra_models_test::ModelsFolder() + "/bc1f83c5.mnn";
  if (!dtrtest::Exists(path)) return nullptr;
  vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, vxa::mmdet::kRatio1x1, "bc1f83c5");
  config.detection_params.score_threshold = 0.3f;
  auto detector = std::make_shared<vxa::mmdet::MMDetectionContext>(path, config, vxa::kAIEngineMNN, false);
  if (detector->IsOpen() != 0) return nullptr;
  return detector;
}

class CoveredTarget : public testing::TestWithParam<SequenceCase> {};

// The loop of a long-term tracker: track, judge the step, and while the
// target is lost try once per frame to find it again, starting over where
// it is found. Counted against the ground truth: the failure is reported on
// the first covered frame, no covered frame is reported tracked, and the
// target is found again on the frame it shows.
TEST_P(CoveredTarget, FailureWhileCoveredAndRecoveryWhenItShows) {
  const SequenceCase& c = GetParam();
  const coverseq::CoveredSequence s =
      coverseq::MakeCoveredSequence(c.cover, c.trained ? coverseq::AstronautFigure() : coverseq::AstronautCrop());
  ASSERT_FALSE(s.frames.empty());
  std::shared_ptr<vxa::Detector> detector = std::make_shared<TemplateDetector>(s.target, c.label);
  if (c.trained) {
    detector = FrTrainedPersonDetector();
    ASSERT_TRUE(detector) << "no installed person network in " << veyra_models_test::ModelsFolder();
  }
  vxa::FailureRecoveryConfig config = FrConfig();
  std::unique_ptr<vxa::FailureRecovery> fr;
  if (c.cf) {
    fr = std::make_unique<vxa::CFFailureRecovery>(detector, config, c.label);
  } else {
    fr = std::make_unique<vxa::FailureRecovery>(detector, config, c.label);
  }
  fr->SetReID(std::make_shared<HistogramReID>());
  std::vector<vxa::ObjectDetection> first;
  detector->Detect(s.frames[0], first, true);
  // The tracker starts on the detection of the target.
  int target_index = -1;
  double best_overlap = 0.5;
  for (size_t i = 0; i < first.size(); ++i) {
    const double overlap = (first[i].box & s.truth[0]).area() / (first[i].box | s.truth[0]).area();
    if (overlap > best_overlap) {
      best_overlap = overlap;
      target_index = static_cast<int>(i);
    }
  }
  ASSERT_GE(target_index, 0);
  ASSERT_EQ(fr->Init(s.frames[0], s.truth[0], first, target_index), 0);

  cv::Rect_<double> box = s.truth[0];
  int first_failed = -1, found_again = -1, tracked_covered = 0, lost_visible = 0;
  vxa::FailureStatus first_status = vxa::NoFailure;
  double worst_iou_tracked = 1.0;
  vxa::FailureStatus status = vxa::NoFailure;
  for (size_t f = 1; f < s.frames.size(); ++f) {
    const cv::Mat& frame = s.frames[f];
    bool tracked = false;
    if (status == vxa::NoFailure) {
      const Step step = FrMatchNear(frame, s.target, box);
      status = fr->RunFailureDetect(frame, box, step.box, step.score, 0.5f);
      if (status == vxa::NoFailure) {
        box = step.box;
        tracked = true;
      } else if (first_failed < 0) {
        first_failed = static_cast<int>(f);
        first_status = status;
      }
    }
    if (!tracked) {
      std::vector<vxa::ObjectDetection> dets;
      cv::Rect_<double> found;
      int index = -1;
      status = fr->RunFailureRecovery(frame, dets, found, index);
      ASSERT_NE(status, vxa::RecoveryFailed) << f;
      if (status == vxa::NoFailure) {
        box = found;
        tracked = true;
        if (!dets.empty()) {
          ASSERT_EQ(fr->Init(frame, box, dets, index), 0);
        }
        if (found_again < 0 && static_cast<int>(f) >= s.first_uncovered) found_again = static_cast<int>(f);
      }
    }
    if (std::getenv("VEYRA_TRACE_SEQUENCE"))
      std::printf("%zu visible %d tracked %d status %d\n", f, static_cast<int>(s.visible[f]), tracked, status);
    if (s.visible[f]) {
      lost_visible += !tracked;
      if (tracked)
        worst_iou_tracked = std::min(worst_iou_tracked, (box & s.truth[f]).area() / (box | s.truth[f]).area());
    } else {
      tracked_covered += tracked;
    }
  }
  EXPECT_EQ(first_failed, s.first_covered);
  EXPECT_NE(std::find(c.first_failure.begin(), c.first_failure.end(), first_status), c.first_failure.end())
      << first_status;
  EXPECT_EQ(tracked_covered, 0);
  EXPECT_EQ(found_again, s.first_uncovered);
  EXPECT_EQ(lost_visible, 0);
  EXPECT_GT(worst_iou_tracked, 0.9);
}

std::string SequenceCaseName(const testing::TestParamInfo<SequenceCase>& info) {
  return std::string(info.param.cf ? "Cf" : "Base") + (std::string(info.param.label) == "person" ? "Person" : "Face") +
         (info.param.cover == coverseq::Cover::kBrickWall ? "BrickWall" : "CoveredLens") +
         (info.param.trained ? "TrainedDetector" : "");
}

INSTANTIATE_TEST_SUITE_P(
    MadeSequences, CoveredTarget,
    testing::Values(SequenceCase{false, "face", coverseq::Cover::kBrickWall, {vxa::Lost}},
                    SequenceCase{false, "face", coverseq::Cover::kCoveredLens, {vxa::Lost}},
                    SequenceCase{false, "person", coverseq::Cover::kBrickWall, {vxa::PersonOcclusion}},
                    SequenceCase{false, "person", coverseq::Cover::kCoveredLens, {vxa::PersonOcclusion}},
                    SequenceCase{true, "face", coverseq::Cover::kBrickWall, {vxa::Occlusion}},
                    SequenceCase{true, "face", coverseq::Cover::kCoveredLens, {vxa::Occlusion}},
                    SequenceCase{true, "person", coverseq::Cover::kBrickWall, {vxa::Occlusion, vxa::PersonOcclusion}},
                    SequenceCase{true, "person", coverseq::Cover::kCoveredLens,
                                 {vxa::Occlusion, vxa::PersonOcclusion}},
                    SequenceCase{true, "person", coverseq::Cover::kBrickWall,
                                 {vxa::Occlusion, vxa::PersonOcclusion}, true},
                    SequenceCase{false, "person", coverseq::Cover::kBrickWall, {vxa::PersonOcclusion}, true},
                    SequenceCase{true, "person", coverseq::Cover::kCoveredLens,
                                 {vxa::Occlusion, vxa::PersonOcclusion}, true},
                    SequenceCase{false, "person", coverseq::Cover::kCoveredLens, {vxa::PersonOcclusion}, true}),
    SequenceCaseName);

// The re-identification test network (a fixed 1 x 1 convolution, ReLU and
// mean over the region), made once for this program.
std::string& FrReidDir() {
  static std::string dir;
  return dir;
}

const auto* const kFrReidEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    FrReidDir(), "vxa_fr_reid_", std::string(VEYRA_FAILURE_RECOVERY_TEST_DIR) + "/../../../../roireid/test/roireid_oracle.py",
    "onnx"));

// Init starts every target afresh, whatever the last one left behind; a
// person's first view becomes the reference, its box truncated toward zero.
// A target lost near a person, with `attempts` recovery runs on `frame`
// finding no detection.
void LoseNearAPerson(OccludedRecovery& fr, const cv::Mat& frame, int attempts) {
  fr.SetNearPerson(true);
  fr.SetFailureStatus(vxa::Lost);
  std::vector<vxa::ObjectDetection> dets;
  cv::Rect_<double> box;
  int index = -1;
  for (int i = 0; i < attempts; ++i) fr.RunFailureRecovery(frame, dets, box, index);
}

TEST(FailureRecovery, InitStartsEachTargetAfresh) {
  const cv::Mat first(240, 320, CV_8UC3, cv::Scalar(90, 120, 150));
  for (const std::string label : {"person", "face"}) {
    const bool person = label == "person";
    OccludedRecovery fr(std::make_shared<ScriptedDetector>(), FrConfig(), label);
    fr.SetReID(std::make_shared<FixedReID>(FrRow({0.0f})));
    ASSERT_EQ(fr.Init(first, {100.9, 100.2, 80.7, 160.5}, {}, 0), 0);
    EXPECT_EQ(fr.last_box(), person ? cv::Rect(100, 100, 80, 160) : cv::Rect()) << label;
    LoseNearAPerson(fr, first, 1);
    ASSERT_EQ(fr.recover_count(), 1);
    cv::Mat second(240, 320, CV_8UC3, cv::Scalar(10, 200, 30));
    ASSERT_EQ(fr.Init(second, {20.5, 30.99, 40.1, 50.6}, {}, 0), 0);
    EXPECT_EQ(fr.failure_status(), vxa::NoFailure) << label;
    EXPECT_EQ(fr.recover_count(), 0) << label;
    EXPECT_FALSE(fr.near_person()) << label;
    EXPECT_EQ(fr.last_box(), person ? cv::Rect(20, 30, 40, 50) : cv::Rect()) << label;
    // The reference is a copy: the caller's frame may change afterwards.
    second.setTo(cv::Scalar::all(0));
    if (person) {
      ASSERT_EQ(fr.last_image().size(), second.size());
      EXPECT_EQ(cv::norm(fr.last_image(), cv::Mat(240, 320, CV_8UC3, cv::Scalar(10, 200, 30)), cv::NORM_INF), 0.0);
    } else {
      EXPECT_TRUE(fr.last_image().empty());
    }
  }
}

// Reset clears the failure and the attempts, keeps the near-person flag and
// renews the reference only of a person, and only when asked.
TEST(FailureRecovery, ResetRenewsAPersonsReferenceOnlyWhenAsked) {
  struct Case {
    const char* name;
    std::string label;
    bool take;
    cv::Rect want_box;
    int want_blue;
  };
  const std::vector<Case> cases = {
      {"person, asked", "person", true, {30, 40, 50, 60}, 200},
      {"person, not asked", "person", false, {100, 100, 80, 160}, 90},
      {"not a person, asked", "face", true, {}, -1},
  };
  const cv::Mat first(240, 320, CV_8UC3, cv::Scalar(90, 120, 150));
  const cv::Mat other(240, 320, CV_8UC3, cv::Scalar(200, 20, 20));
  for (const Case& c : cases) {
    OccludedRecovery fr(std::make_shared<ScriptedDetector>(), FrConfig(), c.label);
    fr.SetReID(std::make_shared<FixedReID>(FrRow({0.0f})));
    ASSERT_EQ(fr.Init(first, {100, 100, 80, 160}, {}, 0), 0);
    LoseNearAPerson(fr, first, 2);
    ASSERT_EQ(fr.recover_count(), 2);
    fr.Reset(other, {30.8, 40.1, 50.9, 60.2}, c.take);
    EXPECT_EQ(fr.failure_status(), vxa::NoFailure) << c.name;
    EXPECT_EQ(fr.recover_count(), 0) << c.name;
    EXPECT_TRUE(fr.near_person()) << c.name;
    EXPECT_EQ(fr.last_box(), c.want_box) << c.name;
    if (c.want_blue < 0) {
      EXPECT_TRUE(fr.last_image().empty()) << c.name;
    } else {
      ASSERT_FALSE(fr.last_image().empty()) << c.name;
      EXPECT_EQ(fr.last_image().at<cv::Vec3b>(0, 0)[0], c.want_blue) << c.name;
    }
  }
}

// The configured network is opened by the first Init and serves every later
// one; its distances are those of the network's own runtime. Red and blue
// figures lie 0.789 apart by the test network's reference features
// (scipy's cosine distance), a shifted view of one figure 0.
TEST(FailureRecovery, TheConfiguredModelOpensOnceAndJudgesThePersonChecks) {
  vxa::FailureRecoveryConfig config;
  config.roi_reid_task_type = "tiny";
  config.roi_reid_engine = 1;
  config.roi_reid = vxa_test::SealedModel(FrReidDir() + "/reid_small.onnx", FrReidDir() + "/fr_reid_small.crv");
  cv::Mat image(240, 320, CV_8UC3, cv::Scalar::all(128));
  image(cv::Rect(40, 40, 40, 80)).setTo(cv::Scalar(0, 0, 220));
  image(cv::Rect(200, 40, 40, 80)).setTo(cv::Scalar(220, 0, 0));
  vxa::FailureRecovery fr(std::make_shared<ScriptedDetector>(), config, "person");
  ASSERT_EQ(fr.Init(image, {40, 40, 40, 80}, {}, 0), 0);
  // Without the file a reopening would fail: the open model is kept.
  ASSERT_EQ(std::remove(config.roi_reid.c_str()), 0);
  ASSERT_EQ(fr.Init(image, {40, 40, 40, 80}, {}, 0), 0);
  cv::Rect_<double> out(1, 2, 3, 4);
  bool near = false;
  EXPECT_EQ(fr.RunNearPersonFailureDetect(image, {200, 40, 40, 80}, out, near), 36);
  EXPECT_EQ(fr.last_box(), cv::Rect(40, 40, 40, 80));
  EXPECT_EQ(fr.RunNearPersonFailureDetect(image, {41, 41, 38, 78}, out, near), 0);
  EXPECT_EQ(fr.last_box(), cv::Rect(41, 41, 38, 78));
  EXPECT_EQ(fr.DetectPersonOcclusion(image, {200, 40, 40, 80}), vxa::PersonOcclusion);
}

}  // namespace
