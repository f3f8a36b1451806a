#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "detection_tracker_test_support.h"
#include "tracking_oracle.h"
#include "trackerv2/controller/longtermtracker/tvk2_head_tracker.h"
#include "util/model_interact.h"

namespace {

using vxa::Tvk2HeadTracker;

std::shared_ptr<dtrtest::ScriptedDetector> Tvk2Scripted() { return std::make_shared<dtrtest::ScriptedDetector>(); }

// A tracker with stand-in models, configured from `config`.
struct Tvk2Rig {
  explicit Tvk2Rig(const vxa::Tvk2HeadTrackerConfig& config) : tracker(nullptr) {
    tracker.SetModels(person, light, head, reid);
    result = tracker.SetParameterFromObject(config);
  }
  std::shared_ptr<dtrtest::ScriptedDetector> person = Tvk2Scripted(), light = Tvk2Scripted(), head = Tvk2Scripted();
  std::shared_ptr<dtrtest::ScriptedReID> reid = std::make_shared<dtrtest::ScriptedReID>();
  Tvk2HeadTracker tracker;
  int result = -1;
};

class OtherConfig : public vxa::TrackerConfig {
 public:
  int GetTrackerSolution() override { return 18; }
};

TEST(Tvk2HeadTrackerSetUp, RefusesDamagedConfigurationsAndKeepsTheLastGoodOne) {
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(40, 80, 120));
  struct Case {
    const char* what;
    std::function<void(vxa::Tvk2HeadTrackerConfig&)> damage;
  };
  const std::vector<Case> cases = {
      {"engine 4", [](auto& c) { c.person_det.engine = 4; }},
      {"negative engine", [](auto& c) { c.reid.engine = -1; }},
      {"head engine 9", [](auto& c) { c.head_det.engine = 9; }},
      {"unknown re-id task", [](auto& c) { c.reid.version = "huge"; }},
      {"empty re-id task", [](auto& c) { c.reid.version = ""; }},
      {"detect interval 0", [](auto& c) { c.det_interval = 0; }},
      {"light interval 0", [](auto& c) { c.second_det_interval = 0; }},
      {"negative light interval", [](auto& c) { c.second_det_interval = -3; }},
      {"light strategy 4", [](auto& c) { c.setting_c = 4; }},
      {"no light detections", [](auto& c) { c.setting_b = 0; }},
      {"space period 0", [](auto& c) { c.time_b = 0; }},
      {"range period 0", [](auto& c) { c.time_c = 0; }},
      {"NaN filter noise", [](auto& c) { c.factor_b = std::numeric_limits<float>::quiet_NaN(); }},
      {"zero filter noise", [](auto& c) { c.factor_b = 0.0f; }},
      {"NaN detector score", [](auto& c) { c.head_det.threshold = std::numeric_limits<float>::quiet_NaN(); }},
      {"negative period", [](auto& c) { c.setting_a = -1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxa::Tvk2HeadTrackerConfig good(2, true);
    good.reid.version = "full";
    Tvk2Rig rig(good);
    ASSERT_EQ(rig.result, 0);
    vxa::Tvk2HeadTrackerConfig bad(2, true);
    c.damage(bad);
    EXPECT_EQ(rig.tracker.SetParameterFromObject(bad), Tvk2HeadTracker::kInvalidConfig);
    // The refused configuration left the working one in place.
    EXPECT_EQ(rig.tracker.config().reid.version, "full");
    EXPECT_TRUE(rig.tracker.configured());
    EXPECT_EQ(rig.tracker.Init(frame, 0, {20, 20, 40, 80}, "person"), 0);

    // A fresh tracker refused the same way is never started.
    Tvk2Rig fresh(bad);
    EXPECT_EQ(fresh.result, Tvk2HeadTracker::kInvalidConfig);
    EXPECT_EQ(fresh.tracker.Init(frame, 0, {20, 20, 40, 80}, "person"), 1);
  }
}

TEST(Tvk2HeadTrackerSetUp, AnswersAnotherConfigurationClassAndTheDeprecatedCall) {
  vxa::Tvk2HeadTrackerConfig good(2, true);
  Tvk2Rig rig(good);
  OtherConfig other;
  EXPECT_EQ(rig.tracker.SetParameterFromObject(other), Tvk2HeadTracker::kWrongConfigClass);
  EXPECT_TRUE(rig.tracker.configured());
  EXPECT_EQ(rig.tracker.SetParameter("detect_interval", "0"), 5);
  EXPECT_EQ(rig.tracker.config().det_interval, 6);
}

TEST(Tvk2HeadTrackerSetUp, AModelThatDidNotOpenEndsTheSetUpWithItsCode) {
  vxa::Tvk2HeadTrackerConfig good(2, true);
  Tvk2Rig rig(good);
  rig.head->status = 0;
  // ScriptedDetector always answers IsOpen 0; a stand-in that does not.
  struct Closed : dtrtest::ScriptedDetector {
    int IsOpen() const override { return 0xb0006; }
  };
  Tvk2HeadTracker tracker(nullptr);
  tracker.SetModels(rig.person, std::make_shared<Closed>(), rig.head, rig.reid);
  EXPECT_EQ(tracker.SetParameterFromObject(good), 0xb0006);
  EXPECT_FALSE(tracker.configured());
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar::all(90));
  EXPECT_EQ(tracker.Init(frame, 0, {20, 20, 40, 80}, "person"), 1);
}

TEST(Tvk2HeadTrackerSetUp, MissingModelFilesAreReportedNotACrash) {
  vxa::ModelInteract::GetInstance().SetPlatform(vxa::kPlatformAndroid);
  vxa::Tvk2HeadTrackerConfig config(2, true);
  config.name = "/nonexistent-veyra-models/";
  Tvk2HeadTracker tracker(nullptr);
  EXPECT_NE(tracker.SetParameterFromObject(config), 0);
  EXPECT_FALSE(tracker.configured());
}

TEST(Tvk2HeadTrackerSetUp, CountsInLightFramesWithALightStrategy) {
  struct Case {
    int strategy, interval;
    int low_score, forced, pos_match, span, assoc, start, confirm, min_id;
    bool mot;
  };
  // Strategy 0 keeps frame counts; 2 divides by the light interval with
  // floors (10 / 3 is 3, below the floor 5).
  const std::vector<Case> cases = {
      {0, 3, 10, 60, 30, 15, 25, 5, 5, 3, true},
      {2, 3, 5, 20, 10, 10, 8, 3, 3, 6, false},
      {1, 2, 5, 30, 15, 10, 12, 3, 3, 6, true},
      {3, 1, 10, 60, 30, 15, 25, 5, 5, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "strategy " << c.strategy << " interval " << c.interval);
    vxa::Tvk2HeadTrackerConfig config(2, true);
    config.setting_c = c.strategy;
    config.second_det_interval = c.interval;
    config.flag_a = true;
    Tvk2Rig rig(config);
    ASSERT_EQ(rig.result, 0);
    const Tvk2HeadTracker& t = rig.tracker;
    EXPECT_EQ(t.low_score_max_frames(), c.low_score);
    EXPECT_EQ(t.max_forced_frames(), c.forced);
    EXPECT_EQ(t.pos_match_max_frames(), c.pos_match);
    EXPECT_EQ(t.empty_frames_span(), c.span);
    EXPECT_EQ(t.iou_assoc_max_frames(), c.assoc);
    EXPECT_EQ(t.empty_frames_start(), c.start);
    EXPECT_EQ(t.switch_confirm_frames(), c.confirm);
    EXPECT_EQ(t.min_id_frames(), c.min_id);
    EXPECT_EQ(t.use_person_mot(), c.mot);
    EXPECT_EQ(t.person_track_ids().step(), c.strategy == 0 ? 1 : c.interval);
  }
  vxa::Tvk2HeadTrackerConfig three(2, true);
  Tvk2Rig rig(three);
  EXPECT_EQ(rig.tracker.head_det_history_len(), 6);
  EXPECT_EQ(rig.tracker.kpt_head_history_len(), 6);
  EXPECT_EQ(rig.tracker.light_max_detections(), 3);
  EXPECT_EQ(rig.tracker.alt_search_period(), 500);
  EXPECT_FLOAT_EQ(rig.tracker.head_det_iou_thresh(), 0.3f);
  vxa::Tvk2HeadTrackerConfig one(1, true);
  Tvk2Rig rig1(one);
  EXPECT_FLOAT_EQ(rig1.tracker.head_det_iou_thresh(), 1.1920929e-07f);
}

TEST(Tvk2HeadTrackerStart, RefusesOtherLabelsEmptyImagesAndSmallBoxes) {
  vxa::Tvk2HeadTrackerConfig config(2, true);
  Tvk2Rig rig(config);
  const cv::Mat frame(120, 160, CV_8UC3, cv::Scalar::all(90));
  EXPECT_EQ(rig.tracker.Init(frame, 0, {10, 10, 30, 60}, "head"), 1);
  EXPECT_EQ(rig.tracker.Init(cv::Mat(), 0, {10, 10, 30, 60}, "person"), 1);
  EXPECT_EQ(rig.tracker.Init(frame, 0, {10, 10, 5, 60}, "person"), 1);
  EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>());
  EXPECT_EQ(rig.tracker.Init(frame, 0, {10, 10, 5.5, 60}, "person"), 0);
  EXPECT_EQ(rig.tracker.GetTargetPosition(), cv::Rect_<double>(10, 10, 5.5, 60));
  EXPECT_EQ(rig.tracker.Update(frame, 33, {0, 0, 0, 10}), 1);
}

// ---- Feature rows, against numpy ----

TEST(Tvk2Gallery, UnitRowsAndDistancesMatchNumpy) {
  const int k = 8;
  cv::Mat a(3, k, CV_32F), b(4, k, CV_32F);
  cv::RNG rng(7);
  rng.fill(a, cv::RNG::UNIFORM, -2.0, 3.0);
  rng.fill(b, cv::RNG::UNIFORM, 0.1, 5.0);
  const auto ua = Tvk2HeadTracker::UnitFeatureRows(a, 3);
  const auto ub = Tvk2HeadTracker::UnitFeatureRows(b, 4);
  cv::Mat qa, qb, d;
  for (const auto& r : ua) Tvk2HeadTracker::MatConcactV(qa, r);
  for (const auto& r : ub) Tvk2HeadTracker::MatConcactV(qb, r);
  ASSERT_EQ(qa.rows, 3);
  ASSERT_EQ(qb.rows, 4);
  Tvk2HeadTracker::FeatureDistance(qa, qb, d);

  trackoracle::OracleDir od;
  std::vector<double> av(a.begin<float>(), a.end<float>()), bv(b.begin<float>(), b.end<float>());
  od.Write("a.f64", av);
  od.Write("b.f64", bv);
  ASSERT_TRUE(od.Run("{\"mode\": \"cosine\", \"cols\": 8}"));
  const std::vector<double> want = od.ReadDoubles("dist.f64");
  ASSERT_EQ(want.size(), 12u);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(d.at<float>(i, j), want[static_cast<size_t>(i * 4 + j)], 2e-6);

  const auto sorted = Tvk2HeadTracker::SortRow(d.row(1));
  ASSERT_EQ(sorted.size(), 4u);
  for (size_t i = 1; i < sorted.size(); ++i) EXPECT_LE(sorted[i - 1].first, sorted[i].first);
  for (const auto& [v, c] : sorted) EXPECT_FLOAT_EQ(v, d.at<float>(1, c));
}

TEST(Tvk2Gallery, RowsThatDoNotPairWithTheBoxesOrHaveNoDirectionAreRefused) {
  cv::Mat rows = (cv::Mat_<float>(3, 2) << 3, 4, 0, 0, 1, 1);
  // Three rows for two boxes: no row is given to a box.
  for (const auto& r : Tvk2HeadTracker::UnitFeatureRows(rows, 2)) EXPECT_TRUE(r.empty());
  // Two rows for three boxes likewise.
  for (const auto& r : Tvk2HeadTracker::UnitFeatureRows(rows.rowRange(0, 2), 3)) EXPECT_TRUE(r.empty());
  // Paired by index: the zero row stays empty, the others keep their box.
  const auto paired = Tvk2HeadTracker::UnitFeatureRows(rows, 3);
  ASSERT_EQ(paired.size(), 3u);
  EXPECT_NEAR(paired[0].at<float>(0, 0), 0.6f, 1e-6);
  EXPECT_NEAR(paired[0].at<float>(0, 1), 0.8f, 1e-6);
  EXPECT_TRUE(paired[1].empty());
  EXPECT_NEAR(paired[2].at<float>(0, 0), std::sqrt(0.5f), 1e-6);
  cv::Mat nan = (cv::Mat_<float>(2, 2) << std::numeric_limits<float>::quiet_NaN(), 1, 1,
                 std::numeric_limits<float>::infinity());
  for (const auto& r : Tvk2HeadTracker::UnitFeatureRows(nan, 2)) EXPECT_TRUE(r.empty());
  // Rows that are not single precision pair with nothing.
  cv::Mat doubles(2, 2, CV_64F, cv::Scalar(1.0));
  for (const auto& r : Tvk2HeadTracker::UnitFeatureRows(doubles, 2)) EXPECT_TRUE(r.empty());
}

TEST(Tvk2Gallery, ConfidenceOfADistance) {
  struct Case {
    float d, conf;
  };
  for (const Case& c : std::vector<Case>{{0.0f, 1.0f}, {0.05f, 1.0f}, {0.1f, 0.8416f}, {0.15f, 0.5016f},
                                         {0.2f, 0.2117f}, {0.25f, 0.0633f}, {0.45f, 0.000016f}}) {
    EXPECT_NEAR(Tvk2HeadTracker::SimilarityToConf(c.d), c.conf, 1e-4) << c.d;
  }
}

TEST(Tvk2Gallery, HalvingKeepsEveryOtherRowFromTheFirst) {
  cv::Mat feats(71, 2, CV_32F);
  std::vector<cv::Mat> crops;
  for (int i = 0; i < 71; ++i) {
    feats.at<float>(i, 0) = static_cast<float>(i);
    crops.emplace_back(1, 1, CV_8U, cv::Scalar(i));
  }
  Tvk2HeadTracker::HalveGallery(feats, crops);
  ASSERT_EQ(feats.rows, 36);
  ASSERT_EQ(crops.size(), 36u);
  for (int j = 0; j < 36; ++j) {
    EXPECT_EQ(feats.at<float>(j, 0), 2.0f * j);
    EXPECT_EQ(crops[static_cast<size_t>(j)].at<uchar>(0, 0), 2 * j);
  }
}

// Unit rows at a chosen cosine distance d from e0: (1 - d, sqrt(1 - (1 - d)^2)).
cv::Mat Tvk2AtDistance(const std::vector<float>& ds) {
  cv::Mat m(static_cast<int>(ds.size()), 2, CV_32F);
  for (size_t i = 0; i < ds.size(); ++i) {
    const float c = 1.0f - ds[i];
    m.at<float>(static_cast<int>(i), 0) = c;
    m.at<float>(static_cast<int>(i), 1) = std::sqrt(std::max(0.0f, 1.0f - c * c));
  }
  return m;
}

TEST(Tvk2Gallery, ConfusingMatchNeedsMoreThanItsShareOfNearSamples) {
  const cv::Mat e0 = (cv::Mat_<float>(1, 2) << 1, 0);
  std::vector<float> seven(7, 0.1f), six(6, 0.1f);
  seven.resize(20, 0.6f);
  six.resize(20, 0.6f);
  EXPECT_TRUE(Tvk2HeadTracker::MatchesPositiveGallery(e0, Tvk2AtDistance(seven), 20, 0.25f, 0.3f));
  EXPECT_FALSE(Tvk2HeadTracker::MatchesPositiveGallery(e0, Tvk2AtDistance(six), 20, 0.25f, 0.3f));
  EXPECT_FALSE(Tvk2HeadTracker::MatchesPositiveGallery(e0, cv::Mat(), 20, 0.25f, 0.3f));
  EXPECT_FALSE(Tvk2HeadTracker::MatchesPositiveGallery(cv::Mat(), Tvk2AtDistance(seven), 20, 0.25f, 0.3f));
}

TEST(Tvk2Gallery, IouTrackSamplesMergeOnlyWhenCloseToTheTarget) {
  const cv::Mat pos = (cv::Mat_<float>(2, 2) << 1, 0, 0, 1);
  EXPECT_TRUE(Tvk2HeadTracker::IoUFeatsLookLikeTarget(Tvk2AtDistance(std::vector<float>(10, 0.2f)), pos, 5, 10));
  EXPECT_FALSE(Tvk2HeadTracker::IoUFeatsLookLikeTarget(Tvk2AtDistance(std::vector<float>(10, 0.25f)), pos, 5, 10));
  EXPECT_FALSE(Tvk2HeadTracker::IoUFeatsLookLikeTarget(cv::Mat(), pos, 5, 10));
}

}  // namespace
