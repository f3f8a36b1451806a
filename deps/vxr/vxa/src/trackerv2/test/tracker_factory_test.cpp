// The tracker registry: what every registered solution builds, what it
// shares, how its tracker takes configurations, and that the solutions run
// on a made sequence judged by the OTB measures from numpy.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <typeindex>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "config_file_support.h"
#include "detector/mmdetection/configs/config.h"
#include "generated_models_env.h"
#include "made_sequences.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/detectiontracker/person_tracker.h"
#include "trackerv2/controller/detectiontracker/pet_tracker.h"
#include "trackerv2/controller/detectiontracker/shoulder_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_ball_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_cf_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_deep_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_face_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_fear_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_head_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_light_mb_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_light_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_static_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_test_tracker.h"
#include "trackerv2/controller/longtermtracker/pano_person_deep_det_tracker.h"
#include "trackerv2/controller/longtermtracker/staple_person_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk2_head_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk_face_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk_head_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk_horse_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk_person_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk_pet_tracker.h"
#include "trackerv2/controller/longtermtracker/uav_person_deep_tracker.h"
#include "trackerv2/controller/longtermtracker/uav_person_tracker.h"
#include "trackerv2/controller/multitracker/tvk_multiperson_tracker.h"
#include "trackerv2/controller/shorttermtracker/shortterm_tracker.h"
#include "trackerv2/infinite_tracker.h"
#include "trackerv2/library/feartrack/fear_tracker.h"
#include "trackerv2/library/lighttrack/light_tracker.h"
#include "trackerv2/library/siamrpn/siamrpn_tracker.h"
#include "trackerv2/library/staple/staple_tracker.h"
#include "trackerv2/person_tracker_lite.h"
#include "trackerv2/tracker_config.h"
#include "trackerv2/tracker_factory.h"
#include "trackerv2/uav_person_tracker_config.h"
#include "util/model_interact.h"

namespace {

using vxa::TrackerFactory;

// The map as main found it, before any test could touch it.
size_t g_entries_at_main = 0;
std::vector<int> g_keys_at_main;

// The engineered networks (fixed weights, not trained) of the Siamese,
// LightTrack and FEAR algorithms, made once for the program by their own
// generators.
std::string& TfSiamModelDir() {
  static std::string dir;
  return dir;
}
std::string& TfLightModelDir() {
  static std::string dir;
  return dir;
}
std::string& TfFearModelDir() {
  static std::string dir;
  return dir;
}

const std::string kTfLibrary = std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/trackerv2/library/";
const auto* const kTfSiamEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    TfSiamModelDir(), "vxa_registry_siam_", kTfLibrary + "siamrpn/test/siamrpn_models.py", "models"));
const auto* const kTfLightEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    TfLightModelDir(), "vxa_registry_light_", kTfLibrary + "lighttrack/test/light_models.py", "models"));
const auto* const kTfFearEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    TfFearModelDir(), "vxa_registry_fear_", kTfLibrary + "feartrack/test/fear_models.py", "models"));

// What one solution must build. `keeps` is false where the tracker does not
// hold the algorithm it is given. `config` names the configuration member
// that the tracker builds for MNN, which asks the model registry for an
// Android platform; `records` marks the four model records of the
// second-generation head tracker, which ask for any platform; `lookups`
// marks members that ask the registry for names whatever the platform.
struct Expected {
  int solution;
  std::type_index tracker;
  std::type_index algorithm;
  bool keeps;
  const char* config = nullptr;
  bool records = false;
  bool lookups = false;
};

#define TF_ROW(n, T, A, ...) \
  Expected { n, std::type_index(typeid(T)), std::type_index(typeid(A)), __VA_ARGS__ }

// The solution table: number, target tracker, algorithm.
const std::vector<Expected>& Table() {
  static const std::vector<Expected> table = {
      TF_ROW(1, vxa::LongTermCFTracker, vxt::StapleTrackerv2, true),
      TF_ROW(2, vxa::LongTermDeepTracker, vxt::SiamRPNTrackerv2, true),
      TF_ROW(3, vxa::StaplePersonTracker, vxt::StapleTrackerv2, true),
      TF_ROW(4, vxa::PersonTrackerv2, vxt::SiamRPNTrackerv2, true),
      TF_ROW(5, vxa::ShortTermTracker, vxt::StapleTrackerv2, true),
      TF_ROW(6, vxa::ShortTermTracker, vxt::SiamRPNTrackerv2, true),
      TF_ROW(7, vxa::LongTermBallTracker, vxt::SiamRPNTrackerv2, true),
      TF_ROW(8, vxa::LongTermHeadTracker, vxt::SiamRPNTrackerv2, true),
      TF_ROW(10, vxa::InfiniteTracker, vxt_zede::StapleTrackerZede, true),
      TF_ROW(11, vxa::UavPersonTracker, vxt_zede::PersonTrackerLite, true),
      TF_ROW(12, vxa::LongTermFaceTracker, vxt_zede::StapleTrackerZede, true),
      TF_ROW(13, vxa::LongTermShoulderTracker, vxt_zede::StapleTrackerZede, true),
      TF_ROW(14, vxa::LongTermLightTracker, vxt::LightTracker, true, "LongTermLightTrackerConfig"),
      TF_ROW(15, vxa::TvkPersonTracker, vxt_zede::PersonTrackerLite, true),
      TF_ROW(16, vxa::LongTermTestTracker, vxt_zede::PersonTrackerLite, true),
      TF_ROW(17, vxa::LongTermLightMbTracker, vxt::LightTracker, true),
      TF_ROW(18, vxa::TvkHeadTracker, vxt_zede::PersonTrackerLite, true, "TvkHeadTrackerConfig"),
      TF_ROW(19, vxa::LongTermPetTracker, vxt_zede::StapleTrackerZede, true),
      TF_ROW(20, vxa::TvkFaceTracker, vxt_zede::StapleTrackerZede, true),
      TF_ROW(21, vxa::LongtermTimelaspeTracker, vxt::StapleTrackerv2, false),
      TF_ROW(22, vxa::UavPersonDeepTracker, vxt::LightTracker, true),
      TF_ROW(23, vxa::LongTermFEARTracker, vxt::FearTracker, true),
      TF_ROW(24, vxa::TvkHorseTracker, vxt::StapleTrackerv2, true, "LongTermHorseTrackerConfig"),
      TF_ROW(25, vxa::TvkAutoCaptureTracker, vxt::StapleTrackerv2, true, "TvkHeadTrackerConfig"),
      TF_ROW(26, vxa::TvkMultiPersonTracker, vxt::StapleTrackerv2, false),
      TF_ROW(27, vxa::Tvk2HeadTracker, vxt_zede::PersonTrackerLite, true, nullptr, true, true),
      TF_ROW(28, vxa::TvkPetTracker, vxt::FearTracker, true, "LongTermPetTrackerConfig"),
      TF_ROW(29, vxa::PanoPersonDeepDetTracker, vxt::LightTracker, true, nullptr, false, true),
  };
  return table;
}

// Runs the test body under one registry platform and puts the process's
// own platform back afterwards.
class PlatformScope {
 public:
  explicit PlatformScope(vxa::Platform p) : saved_(vxa::ModelInteract::GetInstance().GetPlatform()) {
    vxa::ModelInteract::GetInstance().SetPlatform(p);
  }
  ~PlatformScope() { vxa::ModelInteract::GetInstance().SetPlatform(saved_); }

 private:
  vxa::Platform saved_;
};

template <typename Make>
std::string LogOf(Make make) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  make();
  const std::string out = testing::internal::GetCapturedStdout();
  return testing::internal::GetCapturedStderr() + out;
}

struct Made {
  std::shared_ptr<vxa::TrackerAlgorithm> algorithm;
  std::unique_ptr<vxa::PlaneTracker> tracker;
};

Made Make(int solution) {
  Made m;
  const auto it = TrackerFactory::track_map_.find(static_cast<vxa::TrackerSolution>(solution));
  if (it == TrackerFactory::track_map_.end()) return m;
  m.algorithm.reset(it->second.second());
  m.tracker.reset(it->second.first(m.algorithm));
  return m;
}

TEST(TrackerRegistry, IsFilledBeforeMainWithTheSolutionTableInAscendingOrder) {
  std::vector<int> expected;
  for (const Expected& e : Table()) expected.push_back(e.solution);
  EXPECT_EQ(g_entries_at_main, expected.size());
  EXPECT_EQ(g_keys_at_main, expected);
  EXPECT_EQ(&TrackerFactory::Get(), &TrackerFactory::Get());
}

TEST(TrackerRegistry, UnknownSolutionsHaveNoEntry) {
  for (int n : {INT_MIN, -1, 0, 9, 30, 1000, INT_MAX}) {
    EXPECT_EQ(TrackerFactory::track_map_.count(static_cast<vxa::TrackerSolution>(n)), 0u) << n;
  }
}

// Under the desktop's own platform and with none set: the configuration
// members that ask the registry for another platform say so while the
// tracker is built, and nothing else is written.
TEST(TrackerRegistry, EverySolutionBuildsItsTrackerAroundItsAlgorithm) {
  for (vxa::Platform platform : {vxa::ModelInteract::GetInstance().GetPlatform(), vxa::kPlatformNotSet}) {
    PlatformScope scope(platform);
    const std::string current = "current platform: " + std::to_string(static_cast<int>(platform));
    for (const Expected& e : Table()) {
      SCOPED_TRACE(std::to_string(e.solution) + " on platform " + std::to_string(static_cast<int>(platform)));
      const auto it = TrackerFactory::track_map_.find(static_cast<vxa::TrackerSolution>(e.solution));
      ASSERT_NE(it, TrackerFactory::track_map_.end());
      std::shared_ptr<vxa::TrackerAlgorithm> algorithm(it->second.second());
      ASSERT_NE(algorithm, nullptr);
      const vxa::TrackerAlgorithm& made_algorithm = *algorithm;
      EXPECT_EQ(std::type_index(typeid(made_algorithm)), e.algorithm) << typeid(made_algorithm).name();
      std::unique_ptr<vxa::PlaneTracker> tracker;
      const std::string log = LogOf([&] { tracker.reset(it->second.first(algorithm)); });
      ASSERT_NE(tracker, nullptr);
      const vxa::PlaneTracker& made_tracker = *tracker;
      EXPECT_EQ(std::type_index(typeid(made_tracker)), e.tracker) << typeid(made_tracker).name();
      std::vector<std::string> lines;
      if (e.config != nullptr && platform != vxa::kPlatformAndroid) {
        lines.push_back(std::string(e.config) + ": failed to create tracker config on android, platform error, " +
                        current);
      }
      if (e.records && platform == vxa::kPlatformNotSet) {
        for (const char* record : {"PersonDetConfig", "LightPersonDetConfig", "HeadDetConfig", "PersonReIDConfig"}) {
          lines.push_back(std::string(record) + ": failed to create tracker config, platform error, " + current);
        }
      }
      if (e.lookups && platform == vxa::kPlatformNotSet) lines.push_back("haven't set platform");
      for (const std::string& line : lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
      if (lines.empty()) {
        EXPECT_EQ(log.find("platform error"), std::string::npos) << log;
      }
      if (e.keeps) {
        EXPECT_GE(algorithm.use_count(), 2);
      } else {
        // Released while the tracker was built.
        EXPECT_EQ(algorithm.use_count(), 1);
      }
      // Destroying the tracker lets go of every reference it held.
      tracker.reset();
      EXPECT_EQ(algorithm.use_count(), 1);
    }
  }
}

TEST(TrackerRegistry, AlgorithmCreatorsMakeIndependentObjects) {
  for (const auto& [solution, creators] : TrackerFactory::track_map_) {
    std::unique_ptr<vxa::TrackerAlgorithm> a(creators.second());
    std::unique_ptr<vxa::TrackerAlgorithm> b(creators.second());
    EXPECT_NE(a.get(), b.get()) << solution;
  }
}

// A stand-in pair that a test registers under a number of its own.
class TfNullAlgorithm : public vxa::TrackerAlgorithm {
 public:
  int Init(const cv::Mat&, const cv::Rect_<double>&) override { return 0; }
  int Update(const cv::Mat&, const cv::Rect_<double>&, cv::Rect_<double>&, float&) override { return 0; }
};
class TfOtherAlgorithm : public TfNullAlgorithm {};

TEST(TrackerRegistry, TheFirstRegistrationOfANumberStays) {
  const size_t before = TrackerFactory::track_map_.size();
  // An existing number keeps its pair.
  TrackerFactory::TrackerRegister<vxa::InfiniteTracker, TfNullAlgorithm> again(vxa::INFINITE);
  EXPECT_EQ(TrackerFactory::track_map_.size(), before);
  std::unique_ptr<vxa::TrackerAlgorithm> kept(TrackerFactory::track_map_.at(vxa::INFINITE).second());
  const vxa::TrackerAlgorithm& kept_algorithm = *kept;
  EXPECT_EQ(typeid(kept_algorithm), typeid(vxt_zede::StapleTrackerZede));

  // A new number is taken once.
  const auto fresh = static_cast<vxa::TrackerSolution>(900);
  TrackerFactory::TrackerRegister<vxa::InfiniteTracker, TfNullAlgorithm> first(fresh);
  TrackerFactory::TrackerRegister<vxa::LongTermTestTracker, TfOtherAlgorithm> second(fresh);
  ASSERT_EQ(TrackerFactory::track_map_.size(), before + 1);
  std::shared_ptr<vxa::TrackerAlgorithm> a(TrackerFactory::track_map_.at(fresh).second());
  std::unique_ptr<vxa::PlaneTracker> t(TrackerFactory::track_map_.at(fresh).first(a));
  const vxa::TrackerAlgorithm& fresh_algorithm = *a;
  const vxa::PlaneTracker& fresh_tracker = *t;
  EXPECT_EQ(typeid(fresh_algorithm), typeid(TfNullAlgorithm));
  EXPECT_EQ(typeid(fresh_tracker), typeid(vxa::InfiniteTracker));
  t.reset();
  TrackerFactory::track_map_.erase(fresh);
}

// ------------------------------------------------------------ configuration

// A small record of no tracker's class that claims the number it is given.
class TfForeignConfig : public vxa::TrackerConfig {
 public:
  explicit TfForeignConfig(int id) : id_(id) {}
  int GetTrackerSolution() override { return id_; }
  float first_field = 0.5f;
  int id_;
};

// What a tracker does with the record that names its solution and with a
// record of another solution (`foreign_code`, the tracker's own refusal).
// Trackers without a configuration class answer 5 to any record.
struct ConfigCase {
  int solution;
  std::function<std::shared_ptr<vxa::TrackerConfig>()> own;
  // The own record's result: 0, or the code of the model that could not be
  // opened (the installed networks are not given here).
  int own_code;
  int foreign_code;
  // The number the own record names, where it is not the tracker's.
  int record_solution = 0;
};

// Configurations are built through make_shared of a final class of their
// own: the base has no virtual destructor.
template <typename C>
std::shared_ptr<vxa::TrackerConfig> Own() {
  return std::make_shared<cfgtest::Sealed<C>>();
}
template <typename C>
std::shared_ptr<vxa::TrackerConfig> OwnMnn() {
  return std::make_shared<cfgtest::Sealed<C>>(vxa::kTrackerEngineMNN);
}

TEST(TrackerRegistryConfiguration, EachTrackerTakesTheRecordOfItsSolutionAndRefusesAnother) {
  // The model files a default record names are not here: the model engine's
  // code for a file it cannot open.
  constexpr int kNoModelFile = 1;
  const std::vector<ConfigCase> cases = {
      {4, Own<vxa::DetectPersonTrackerConfig>, 0, 1},
      {5, Own<vxa::ShortTermStapleTrackerConfig>, 0, vxa::ShortTermTracker::kUnsupportedConfig},
      {6, Own<vxa::ShortTermSiamTrackerConfig>, 20, vxa::ShortTermTracker::kUnsupportedConfig},
      {7, Own<vxa::LongTermBallTrackerConfig>, 20, vxa::PlaneTracker::kNoConfigClass},
      {8, Own<vxa::LongTermHeadTrackerConfig>, 20, vxa::PlaneTracker::kNoConfigClass},
      {11, Own<vxa::UavPersonTrackerConfig>, kNoModelFile, vxa::UavPersonTracker::kRefused},
      {14, OwnMnn<vxa::LongTermLightTrackerConfig>, 20, vxa::PlaneTracker::kNoConfigClass},
      {18, OwnMnn<vxa::TvkHeadTrackerConfig>, kNoModelFile, 1},
      {22, Own<vxa::UavPersonDeepTrackerConfig>, 20, vxa::UavPersonTracker::kRefused},
      {23, OwnMnn<vxa::LongTermFearTrackerConfig>, 1, vxa::PlaneTracker::kNoConfigClass},
      {24, OwnMnn<vxa::LongTermHorseTrackerConfig>, kNoModelFile, vxa::TvkHorseTracker::kWrongConfigClass},
      {25, OwnMnn<vxa::TvkHeadTrackerConfig>, kNoModelFile, 1, vxa::TVK_HEAD},
      {26, Own<vxa::TvkMultiPersonTrackerConfig>, kNoModelFile, vxa::TvkMultiPersonTracker::kWrongConfigClass},
      {27, [] { return std::shared_ptr<vxa::TrackerConfig>(std::make_shared<cfgtest::Sealed<vxa::Tvk2HeadTrackerConfig>>(2, true)); }, kNoModelFile, vxa::Tvk2HeadTracker::kWrongConfigClass},
      {28, OwnMnn<vxa::LongTermPetTrackerConfig>, kNoModelFile, vxa::TvkPetTracker::kRefused},
      {29, OwnMnn<vxa::PanoPersonDeepDetTrackerConfig>, 20, vxa::PanoPersonDeepDetTracker::kWrongConfigClass},
  };
  std::vector<int> with_class;
  for (size_t i = 0; i < cases.size(); ++i) {
    const ConfigCase& c = cases[i];
    SCOPED_TRACE(c.solution);
    with_class.push_back(c.solution);
    {
      Made m;
      LogOf([&] { m = Make(c.solution); });
      ASSERT_NE(m.tracker, nullptr);
      std::shared_ptr<vxa::TrackerConfig> own;
      LogOf([&] { own = c.own(); });
      EXPECT_EQ(own->GetTrackerSolution(), c.record_solution != 0 ? c.record_solution : c.solution);
      int rc = -1;
      const std::string log = LogOf([&] { rc = m.tracker->SetParameterFromObject(*own); });
      EXPECT_EQ(rc, c.own_code) << log;
      EXPECT_EQ(log.find("configuration is not"), std::string::npos) << log;
    }
    // Records of other solutions: a bare one, a small one, and a full
    // configuration of another tracker whose fields would be misread if it
    // were taken for this tracker's own class.
    TfForeignConfig foreign(c.solution == 5 || c.solution == 6 ? 4 : 5);
    std::shared_ptr<vxa::TrackerConfig> neighbour;
    LogOf([&] { neighbour = cases[(i + 2) % cases.size()].own(); });
    vxa::ShortTermStapleTrackerConfig staple;
    vxa::DetectPersonTrackerConfig person;
    vxa::TrackerConfig& other = c.solution == 5 || c.solution == 6 ? static_cast<vxa::TrackerConfig&>(person)
                                                                   : static_cast<vxa::TrackerConfig&>(staple);
    for (vxa::TrackerConfig* record : {static_cast<vxa::TrackerConfig*>(&foreign), &other, neighbour.get()}) {
      Made m;
      LogOf([&] { m = Make(c.solution); });
      int rc = -1;
      const std::string log = LogOf([&] { rc = m.tracker->SetParameterFromObject(*record); });
      EXPECT_EQ(rc, c.foreign_code) << record->GetTrackerSolution() << "\n" << log;
      // Refused before any model was looked for.
      EXPECT_EQ(log.find("failed to open file"), std::string::npos) << log;
      EXPECT_EQ(log.find("err_code"), std::string::npos) << log;
    }
  }
  // Trackers without a configuration class answer every record with 5.
  for (const Expected& e : Table()) {
    if (std::find(with_class.begin(), with_class.end(), e.solution) != with_class.end()) continue;
    SCOPED_TRACE(e.solution);
    Made m;
    LogOf([&] { m = Make(e.solution); });
    TfForeignConfig mine(e.solution);
    vxa::ShortTermStapleTrackerConfig staple;
    EXPECT_EQ(m.tracker->SetParameterFromObject(mine), vxa::PlaneTracker::kNoConfigClass);
    EXPECT_EQ(m.tracker->SetParameterFromObject(staple), vxa::PlaneTracker::kNoConfigClass);
  }
}

// ---------------------------------------------------------------- sequences

// Follows the sequence from its first box, each frame's hint the last
// position, as a caller that follows the box would give it; the positions,
// the first box first. `failed` counts the updates that answered 1.
std::vector<cv::Rect_<double>> FollowSequence(vxa::PlaneTracker& tracker, const madeseq::Sequence& s, int* failed) {
  std::vector<cv::Rect_<double>> run{s.truth[0]};
  *failed = 0;
  for (size_t f = 1; f < s.frames.size(); ++f) {
    int rc = -1;
    // A tracker may draw onto the frame it is given: each gets a copy, so
    // the next solution sees the sequence as it was made. The tracker's log
    // stays out of the test's output.
    const cv::Mat view = s.frames[f].clone();
    LogOf([&] { rc = tracker.Update(view, static_cast<long long>(f) * 33, run.back()); });
    *failed += rc == 1;
    run.push_back(tracker.GetTargetPosition());
  }
  return run;
}

// Solutions that run without any network follow a photograph's crop over
// another photograph, scored against the known path by the OTB measures
// from numpy.
TEST(TrackerRegistrySequence, NetworkFreeSolutionsFollowAMadeSequence) {
  const cv::Mat astronaut = cv::imread(std::string(madeseq::kData) + "astronaut.png");
  const cv::Mat bg = cv::imread(std::string(madeseq::kData) + "coffee.png");
  ASSERT_FALSE(astronaut.empty());
  ASSERT_FALSE(bg.empty());
  const cv::Mat target = astronaut(cv::Rect(150, 30, 110, 140)).clone();
  const madeseq::Sequence s = madeseq::MakeSequence(target, bg, 120, false, 0.15);
  const std::vector<int> solutions = {5, 10, 21};
  std::vector<std::vector<cv::Rect_<double>>> runs;
  for (int solution : solutions) {
    SCOPED_TRACE(solution);
    Made m = Make(solution);
    ASSERT_NE(m.tracker, nullptr);
    int rc = -1;
    const std::string log = LogOf([&] { rc = m.tracker->Init(s.frames[0], 0, s.truth[0], "unknown"); });
    ASSERT_EQ(rc, 0) << log;
    int failed = 0;
    runs.push_back(FollowSequence(*m.tracker, s, &failed));
    EXPECT_EQ(failed, 0);
  }
  const std::vector<double> scores = madeseq::OtbScores(s, runs);
  ASSERT_EQ(scores.size(), 2 * runs.size());
  for (size_t k = 0; k < solutions.size(); ++k) {
    std::printf("solution %d success AUC %.3f precision@20 %.3f\n", solutions[k], scores[2 * k], scores[2 * k + 1]);
    EXPECT_GT(scores[2 * k], 0.5) << solutions[k];
  }
}


// The solutions on the deep algorithms, each configured by the record that
// names it with the engineered networks sealed for the model engine, start
// on the crop; the short-term one follows it across the frame (the networks
// know no change of scale, so the crop keeps its size). The long-term ones
// weigh confidence on the trained networks' scale, which the engineered
// weights do not reach, so they only start here.
TEST(TrackerRegistrySequence, DeepSolutionsTakeTheirRecordsAndFollowAMadeSequence) {
  const cv::Mat astronaut = cv::imread(std::string(madeseq::kData) + "astronaut.png");
  const cv::Mat bg = cv::imread(std::string(madeseq::kData) + "grass.png");
  ASSERT_FALSE(astronaut.empty());
  ASSERT_FALSE(bg.empty());
  const cv::Mat target = astronaut(cv::Rect(150, 30, 110, 140)).clone();
  const madeseq::Sequence s = madeseq::MakeSequence(target, bg, 60, false, 0.0);
  const auto sealed = [](const std::string& dir, const char* name, const char* suffix) {
    return vxa_test::EngineModel(dir + "/" + name, false, suffix);
  };
  const struct Case {
    int solution;
    bool follows;
    std::function<std::shared_ptr<vxa::TrackerConfig>()> record;
  } cases[] = {
      {vxa::SHORT_TERM_SIAM, true,
       [&] {
         auto c = std::make_shared<cfgtest::Sealed<vxa::ShortTermSiamTrackerConfig>>();
         c->template_model = sealed(TfSiamModelDir(), "engineered_template", ".mnn");
         c->template_neck_model = sealed(TfSiamModelDir(), "engineered_neck", ".mnn");
         c->detect_model = sealed(TfSiamModelDir(), "engineered_search", ".mnn");
         c->head_model = sealed(TfSiamModelDir(), "engineered_head", ".mnn");
         c->engine = 1;
         c->valid_conf = 0.0f;
         return std::shared_ptr<vxa::TrackerConfig>(c);
       }},
      {vxa::LONG_TERM_LIGHT, false,
       [&] {
         auto c = std::make_shared<cfgtest::Sealed<vxa::LongTermLightTrackerConfig>>(vxa::kTrackerEngineMNN);
         c->template_model = sealed(TfLightModelDir(), "template", ".crv");
         c->search_model = sealed(TfLightModelDir(), "search", ".crv");
         c->head_model = sealed(TfLightModelDir(), "head", ".crv");
         c->engine = 1;
         return std::shared_ptr<vxa::TrackerConfig>(c);
       }},
      {vxa::LONG_TERM_FEAR, false,
       [&] {
         auto c = std::make_shared<cfgtest::Sealed<vxa::LongTermFearTrackerConfig>>(vxa::kTrackerEngineMNN);
         c->template_model = sealed(TfFearModelDir(), "template", ".crv");
         c->tracker_model = sealed(TfFearModelDir(), "search", ".crv");
         c->engine = 1;
         return std::shared_ptr<vxa::TrackerConfig>(c);
       }},
  };
  std::vector<std::vector<cv::Rect_<double>>> runs;
  std::vector<int> followed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.solution);
    Made m;
    std::shared_ptr<vxa::TrackerConfig> record;
    LogOf([&] { m = Make(c.solution); });
    // Not under LogOf: sealing a model captures its own output.
    record = c.record();
    ASSERT_NE(m.tracker, nullptr);
    int rc = -1;
    std::string log = LogOf([&] { rc = m.tracker->SetParameterFromObject(*record); });
    ASSERT_EQ(rc, 0) << log;
    log = LogOf([&] { rc = m.tracker->Init(s.frames[0], 0, s.truth[0], "unknown"); });
    ASSERT_EQ(rc, 0) << log;
    if (!c.follows) continue;
    followed.push_back(c.solution);
    int failed = 0;
    runs.push_back(FollowSequence(*m.tracker, s, &failed));
    EXPECT_EQ(failed, 0);
  }
  const std::vector<double> scores = madeseq::OtbScores(s, runs);
  ASSERT_EQ(scores.size(), 2 * runs.size());
  for (size_t k = 0; k < runs.size(); ++k) {
    std::printf("solution %d success AUC %.3f precision@20 %.3f\n", followed[k], scores[2 * k], scores[2 * k + 1]);
    EXPECT_GT(scores[2 * k], 0.5) << followed[k];
  }
}

// A host that selects the Android platform builds the light solution's
// record from the registry alone: with the LightTrack networks sealed under
// the file names the Android map gives ids 112 to 114 (here the engineered
// ones), the default record starts the tracker and it follows the crop. On
// the desktop platform the same record carries no names and the tracker
// cannot start.
TEST(TrackerRegistrySequence, LightSolutionStartsFromItsAndroidDefaultRecord) {
  const cv::Mat astronaut = cv::imread(std::string(madeseq::kData) + "astronaut.png");
  const cv::Mat bg = cv::imread(std::string(madeseq::kData) + "grass.png");
  ASSERT_FALSE(astronaut.empty());
  ASSERT_FALSE(bg.empty());
  const madeseq::Sequence s = madeseq::MakeSequence(astronaut(cv::Rect(150, 30, 110, 140)).clone(), bg, 30, false, 0.0);
  const std::string folder = TfLightModelDir() + "/installed";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  vxa_test::SealedModel(TfLightModelDir() + "/template.onnx", folder + "/light_template_5998fe45.FP16.crv");
  vxa_test::SealedModel(TfLightModelDir() + "/search.onnx", folder + "/light_search_cf0eee22.FP16.crv");
  vxa_test::SealedModel(TfLightModelDir() + "/head.onnx", folder + "/light_head_7ba3bf03.FP16.crv");
  // The record's names are plain file names, opened from the working folder.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  struct Back {
    const char* to;
    ~Back() { EXPECT_EQ(chdir(to), 0); }
  } back{cwd};

  std::shared_ptr<vxa::TrackerConfig> desktop;
  LogOf([&] { desktop = std::make_shared<cfgtest::Sealed<vxa::LongTermLightTrackerConfig>>(vxa::kTrackerEngineMNN); });
  {
    Made m;
    LogOf([&] { m = Make(vxa::LONG_TERM_LIGHT); });
    int rc = -1;
    LogOf([&] { rc = m.tracker->SetParameterFromObject(*desktop); });
    if (rc == 0) LogOf([&] { rc = m.tracker->Init(s.frames[0], 0, s.truth[0], "unknown"); });
    EXPECT_NE(rc, 0);
  }

  PlatformScope android(vxa::kPlatformAndroid);
  Made m;
  std::shared_ptr<vxa::TrackerConfig> record;
  const std::string built = LogOf([&] {
    m = Make(vxa::LONG_TERM_LIGHT);
    record = std::make_shared<cfgtest::Sealed<vxa::LongTermLightTrackerConfig>>(vxa::kTrackerEngineMNN);
  });
  EXPECT_EQ(built.find("platform error"), std::string::npos) << built;
  int rc = -1;
  std::string log = LogOf([&] { rc = m.tracker->SetParameterFromObject(*record); });
  ASSERT_EQ(rc, 0) << log;
  log = LogOf([&] { rc = m.tracker->Init(s.frames[0], 0, s.truth[0], "unknown"); });
  ASSERT_EQ(rc, 0) << log;
  int failed = 0;
  const std::vector<std::vector<cv::Rect_<double>>> runs = {FollowSequence(*m.tracker, s, &failed)};
  const std::vector<double> scores = madeseq::OtbScores(s, runs);
  ASSERT_EQ(scores.size(), 2u);
  std::printf("solution 14 from its default record: success AUC %.3f precision@20 %.3f\n", scores[0], scores[1]);
  EXPECT_GT(scores[0], 0.5);
}

// ------------------------------------ every solution from its default record

// The folder the trained networks are installed in (install_models.py).
std::string InstalledModelsFolder() {
  if (const char* d = std::getenv("VEYRA_MODELS_DIR")) return d;
  if (const char* d = std::getenv("XDG_DATA_HOME")) return std::string(d) + "/veyra/models";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share/veyra/models";
}

std::string TfShape(const std::vector<int32_t>& s) {
  std::ostringstream o;
  o << "[";
  for (size_t i = 0; i < s.size(); ++i) o << (i ? "," : "") << s[i];
  return o.str() + "]";
}

// The layout of an engineered detector for a catalogue row no installed
// network serves: the row's input and output tensors, every map a low
// constant, so that it reads the frame and finds nothing. Written as
// `dir/stem.json`; detector_models.py makes `dir/stem.onnx` of it.
std::string TfEmptyDetectorLayout(const std::string& dir, const std::string& stem,
                                  const vxa::mmdet::MMDetectionConfig& config) {
  const auto& info = config.GetModelDescription()->GetExtraInfo();
  std::ostringstream layout;
  // The model engine reads the ONNX file alone.
  layout << "{\"dir\":\"" << dir << "\",\"name\":\"" << stem << "\",\"compiled\":false,\"input\":[\""
         << info.input_names[0] << "\"," << TfShape(info.input_shapes[0]) << "],\"outputs\":[";
  for (size_t k = 0; k < info.output_names.size(); ++k) {
    const auto& shape = info.output_shapes[k];
    size_t n = 1;
    for (int32_t v : shape) n *= static_cast<size_t>(v);
    const std::string raw = dir + "/" + stem + "_" + std::to_string(k) + ".f32";
    const std::vector<float> low(n, -8.0f);
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(low.data()),
                                               static_cast<std::streamsize>(n * sizeof(float)));
    layout << (k ? "," : "") << "[\"" << info.output_names[k] << "\"," << TfShape(shape) << ",\"" << raw << "\"]";
  }
  layout << "]}";
  const std::string path = dir + "/" + stem + ".json";
  std::ofstream(path) << layout.str();
  return path;
}

// Lays out in `folder`, under the file names the Android map gives their
// ids, the networks that the solutions' default records name:
// - the person detector of version bc1f83c5 and the pet detector of version
//   6069f6b1 are the trained networks installed for those versions (the
//   COCO detector adapted to their heads), and those of the 320 x 320
//   versions 5bf8f20a and 08f463f6 the same networks behind a smaller input
//   (tools/models/tracker_detectors.py);
// - the other detectors, of rows no installed network serves, find nothing
//   (engineered, see TfEmptyDetectorLayout);
// - re-identification: the engineered colour-response network of the
//   re-identification tests (no trained one is installed);
// - LightTrack, FEAR and the Siamese algorithm: the engineered networks of
//   their algorithms (for
//   the LightTrack family of 256-channel heads too, which the back ends
//   refuse: the panorama tracker's row names the standard family's).
void LayOutRecordNetworks(const std::string& folder) {
  const std::string installed = InstalledModelsFolder();
  // With the person, car and dog detector, the dog and cat detector and the
  // pose model that configuration files below name by their installed names.
  using Named = std::pair<const char*, const char*>;
  for (const auto& [version, name] : {Named{"bc1f83c5", "det_person_750M_bc1f83c5.FP16.crv"},
                                      Named{"6069f6b1", "det_pet_1027M_6069f6b1.FP16.crv"},
                                      Named{"yolov3/a3f0c7d2", "a3f0c7d2.mnn"}, Named{"520b8331", "520b8331.mnn"},
                                      Named{"pose2d/5e1b7c90", "5e1b7c90.mnn"},
                                      Named{"feature_face112", "feature_face112.mnn"},
                                      Named{"face_landmarks98", "face_landmarks98.mnn"}}) {
    const std::string from = installed + "/" + version + ".mnn";
    ASSERT_TRUE(vxa::file_utils::FileExists(from)) << "the installed network " << from << " is missing";
    // A file of the folder itself (configuration files take no link that
    // leads out of their model folder): a second name, else a copy.
    std::error_code failed;
    std::filesystem::create_hard_link(from, folder + "/" + name, failed);
    if (failed) ASSERT_TRUE(std::filesystem::copy_file(from, folder + "/" + name)) << name;
  }
  namespace md = vxa::mmdet;
  const struct {
    int task;
    const char* version;
    const char* name;
  } empty[] = {
      {md::kMMDetTaskPersonCarDog, "363dc61f", "det_pcd_650M_363dc61f.FP16.crv"},
      {md::kMMDetTaskHead, "1b33755b", "det_head_260M_1b33755b.FP16.crv"},
      {32, "57a0f470", "det_horse_1098M_57a0f470.op11.FP16.crv"},
      {33, "cf5ebe7c", "det_person-body-kpt_617M_cf5ebe7c.FP16.crv"},
  };
  const std::string work = folder + "/made";
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  // The empty detectors' layouts, each with the name it is sealed under,
  // made in one run of the generator.
  std::vector<std::pair<std::string, std::string>> sealed;
  std::string layouts;
  for (const auto& e : empty) {
    const md::MMDetectionConfig config(static_cast<md::MMDetectionTask>(e.task), md::kRatio1x1, e.version);
    layouts += " '" + TfEmptyDetectorLayout(work, e.version, config) + "'";
    sealed.emplace_back(work + "/" + e.version + ".onnx", folder + "/" + e.name);
  }
  // And those of the ball and head rows a detector of no version opens, as
  // VERSION.mnn, for records whose names the caller fills.
  // And the head row the shoulder step of the Tvk person tracker opens.
  for (const auto& [task, version] : {std::pair<md::MMDetectionTask, const char*>{md::kMMDetTaskBall, ""},
                                      {md::kMMDetTaskHead, ""}, {md::kMMDetTaskHead, "a83e8ca9"},
                                      {md::kMMDetTaskFaceAmbarella, ""}}) {
    const md::MMDetectionConfig config(task, md::kRatio1x1, version);
    layouts += " '" + TfEmptyDetectorLayout(work, config.version, config) + "'";
    sealed.emplace_back(work + "/" + config.version + ".onnx", folder + "/" + config.version + ".mnn");
  }
  const std::string empties = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                              "/deps/vxr/vxa/src/detector/test/detector_models.py" + layouts;
  ASSERT_EQ(std::system(empties.c_str()), 0) << empties;
  for (const auto& [onnx, name] : sealed) vxa_test::SealedModel(onnx, name);
  const std::string derive = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR + "/tools/models/tracker_detectors.py '" +
                             installed + "' '" + work + "'";
  ASSERT_EQ(std::system(derive.c_str()), 0) << derive;
  vxa_test::SealedModel(work + "/5bf8f20a.onnx", folder + "/det_person_443M_5bf8f20a.op11.FP16.crv");
  vxa_test::SealedModel(work + "/08f463f6.onnx", folder + "/det_pet_608M_08f463f6.FP16.crv");
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxa/src/roireid/test/roireid_oracle.py onnx '" + work + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (const char* name : {"reid-0.02GFLOPs-f6938fef.crv", "reid-0.02GFLOPs-7b8df350.FP16.crv",
                           "reid-0.02GFLOPs-f9cb3cbe.FP16.crv"}) {
    vxa_test::SealedModel(work + "/reid_small.onnx", folder + "/" + name);
  }
  const std::string& light = TfLightModelDir();
  const std::string& fear = TfFearModelDir();
  for (const auto& [from, name] : {
           std::pair<std::string, const char*>{light + "/template.onnx", "light_template_5998fe45.FP16.crv"},
           {light + "/search.onnx", "light_search_cf0eee22.FP16.crv"},
           {light + "/head.onnx", "light_head_7ba3bf03.FP16.crv"},
           {light + "/template_mm.onnx", "lighttrack_shufflenetv2_1.0x_bda1549a_tmpl.FP16.crv"},
           {light + "/search_mm.onnx", "lighttrack_shufflenetv2_1.0x_bda1549a_search.FP16.crv"},
           {light + "/head_mm.onnx", "lighttrack_shufflenetv2_1.0x_bda1549a_head.FP16.crv"},
           {fear + "/template.onnx", "feartrack_template_f2c67e14.FP16.crv"},
           {fear + "/search.onnx", "feartrack_tracker_a0625511.FP16.crv"},
           {TfSiamModelDir() + "/engineered_template.onnx", "siam_template.mnn"},
           {TfSiamModelDir() + "/engineered_neck.onnx", "siam_neck.mnn"},
           {TfSiamModelDir() + "/engineered_search.onnx", "siam_search.mnn"},
           {TfSiamModelDir() + "/engineered_head.onnx", "siam_head.mnn"},
       }) {
    vxa_test::SealedModel(from, folder + "/" + name);
  }
}

// A pan made by ffmpeg over the astronaut photograph with the cat of
// another photograph laid on it: a 400 x 300 window moves 4 pixels right
// and 1 down a frame. The person's box (150, 50, 110, 140) and the cat's
// (260, 200, 140, 93) in the photograph, less the window's corner, are the
// truth of the two targets.
struct Pan {
  std::vector<cv::Mat> frames;
  madeseq::Sequence person;
  madeseq::Sequence pet;
};

Pan FfmpegPan(const std::string& dir, int frames) {
  Pan p;
  const std::string raw = dir + "/pan.bgr";
  const std::string data = madeseq::kData;
  const std::string cmd = "ffmpeg -nostdin -v error -y -loop 1 -i '" + data + "astronaut.png' -loop 1 -i '" + data +
                          "chelsea.png' -filter_complex '[1]scale=140:93[cat];[0][cat]overlay=260:200,"
                          "crop=400:300:20+4*n:10+n' -frames:v " + std::to_string(frames) +
                          " -f rawvideo -pix_fmt bgr24 '" + raw + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(raw, std::ios::binary);
  for (int f = 0; f < frames; ++f) {
    cv::Mat frame(300, 400, CV_8UC3);
    if (!in.read(reinterpret_cast<char*>(frame.data), static_cast<std::streamsize>(frame.total() * 3))) break;
    p.frames.push_back(frame);
    p.person.truth.emplace_back(150 - (20 + 4 * f), 50 - (10 + f), 110, 140);
    p.pet.truth.emplace_back(260 - (20 + 4 * f), 200 - (10 + f), 140, 93);
  }
  p.person.frames = p.frames;
  p.pet.frames = p.frames;
  return p;
}

// What a solution's default record lets it do on the pan.
enum class Expect {
  // Starts and follows its target about as well as OpenCV's CSRT.
  kFollows,
  // Starts and runs on, judged on that alone: its box moves only with what
  // its detectors find, and it names no detector (13) or its record's horse
  // detector has no trained network here (24: see LayOutRecordNetworks);
  // or it is the test tracker, which wanders (16).
  kStarts,
  // The record (or the tracker without one) names no network, which the
  // caller names in a configuration of its own: started from a
  // configuration file that names the installed networks (and the laid-out
  // re-identification network),
  // judged as kStarts: the box goes with what the detector finds, for 1, 4
  // and 26 the detections of the astronaut, who is more than the pan's truth
  // (her helmet and face); 19 holds still on the small cat; 2 weighs its
  // Siamese networks' confidence on the trained networks' scale, which the
  // engineered ones do not reach; the engineered Siamese networks lose
  // this pan (6; they follow the crop of the Siamese tests); the ball, head
  // and face detectors of 7, 8, 12 and 20 find nothing (engineered; no
  // trained one of their rows is installed). Started from a record, the
  // caller fills its names with the laid-out networks.
  kStartsFromFile,
  // Started from a configuration file as kStartsFromFile, or from its
  // record with the names of the laid-out networks filled in, and follows
  // as kFollows.
  kFollowsFromFile,
};

// The configuration file of the long-term trackers (its algorithm, tracker
// and recovery sections; the Staple person tracker adds its own): the
// installed person, car and dog detector, the laid-out re-identification
// network, and the Siamese networks given by `siam` ("" for none).
std::string LongTermFile(const std::string& siam) {
  const auto named = [&](const char* part) { return siam.empty() ? std::string() : siam + "_" + part + ".mnn"; };
  // The recovery section, under the name of each long-term class's.
  const std::string recovery = R"({"model_path": {"roi_reid": "reid-0.02GFLOPs-f6938fef.crv",
           "roi_reid_task_type": "tiny", "roi_reid_engine": 1},
         "param": {"max_lost_recover_num": 10, "max_occlusion_lost_recover_num": 10,
           "max_person_occlusion_recover_num": 10, "valid_recover_thr": 0.5}})";
  // The tracker's section, under the name of each long-term class.
  const std::string tracker = R"({"model_path": {"detector_model": "a3f0c7d2.mnn", "detector_engine": 1},
         "param": {"max_unknown_try_num": 10, "detect_interval": 6, "valid_conf": 0.3,
           "template_update_interval": 10, "valid_update_template_conf": 0.9}})";
  return R"({"AlgorithmParam": {"model_path": {"siamrpn_template": ")" + named("template") +
         R"(", "siamrpn_template_neck": ")" + named("neck") + R"(", "siamrpn_detect": ")" + named("search") +
         R"(", "siamrpn_head": ")" + named("head") + R"(", "siamrpn_template_onnx": "", "siamrpn_search_onnx": "",
           "siamrpn_template_neck_onnx": "", "siamrpn_head_onnx": "", "siammask_template": "",
           "siammask_template_neck": "", "siammask_detect": "", "siammask_head": "", "fairsot": ""},
         "param": {"siamrpn_model_engine": 1, "siammask_model_engine": 1, "fairsot_model_engine": 1,
           "use_serialized_engine": 0}},
       "LongtermTracker": )" + tracker + R"(, "LongtermCFTracker": )" + tracker + R"(,
       "LongtermDeepTracker": )" + tracker + R"(,
       "FailureRecovery": )" + recovery + R"(, "CFFailureRecovery": )" + recovery + R"(,
       "StaplePersonTracker": {"model_path": {"detector_model": "a3f0c7d2.mnn", "detector_engine": 1,
           "roi_reid": "reid-0.02GFLOPs-f6938fef.crv", "roi_reid_task_type": "tiny", "roi_reid_engine": 1},
         "param": {"max_lost_recover_num": 10, "detect_interval": 6}}})";
}

// The configuration file of the face trackers under `name`: an engineered
// face detector (none is installed), the installed face embedding and
// landmark models, and the empty head detector of row 1b33755b.
std::string FaceFile(const std::string& name) {
  const std::string face =
      vxa::mmdet::MMDetectionConfig(vxa::mmdet::kMMDetTaskFaceAmbarella, vxa::mmdet::kRatio1x1, "").version;
  return R"({")" + name + R"(": {"model_path": {"detector_model": ")" + face + R"(.mnn",
           "feat_model": "feature_face112.mnn", "landmark_model": "face_landmarks98.mnn",
           "head_model": "det_head_260M_1b33755b.FP16.crv", "detector_engine": 1},
         "param": {"max_lost_recover_ms": 3000, "detect_interval": 6, "occ_active": false}}})";
}

// Every solution the registry offers, started from its own default record
// (built under the platform its engine asks for, with the networks that
// record names laid out under those names), or from a configuration file
// where the record names none, on a pan made by ffmpeg; the boxes of those
// that follow are scored against the known path with numpy beside OpenCV's
// CSRT on the same target.
TEST(TrackerRegistrySequence, EverySolutionStartsFromItsDefaultRecordOnAPan) {
  const std::string folder = TfLightModelDir() + "/records";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  LayOutRecordNetworks(folder);
  if (HasFatalFailure()) return;
  const Pan pan = FfmpegPan(folder + "/made", 15);
  ASSERT_EQ(pan.frames.size(), 15u);
  // The record's names are plain file names, opened from the working folder.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  struct Back {
    const char* to;
    ~Back() { EXPECT_EQ(chdir(to), 0); }
  } back{cwd};

  using Record = std::function<std::shared_ptr<vxa::TrackerConfig>()>;
  const Record none;
  const auto mnn = [](auto* tag) -> Record {
    using C = std::remove_pointer_t<decltype(tag)>;
    return [] {
      return std::shared_ptr<vxa::TrackerConfig>(std::make_shared<cfgtest::Sealed<C>>(vxa::kTrackerEngineMNN));
    };
  };
  const auto plain = [](auto* tag) -> Record {
    using C = std::remove_pointer_t<decltype(tag)>;
    return [] { return std::shared_ptr<vxa::TrackerConfig>(std::make_shared<cfgtest::Sealed<C>>()); };
  };
  using E = Expect;
  const struct Case {
    int solution;
    const char* label;
    Expect expect;
    // Built on Android, the platform whose map the record's engine reads.
    bool android = false;
    Record record;
    // A configuration file's text, read with the laid-out folder as the
    // model folder.
    std::string file;
  } cases[] = {
      {1, "person", E::kStartsFromFile, false, none, LongTermFile("")},
      {2, "person", E::kStartsFromFile, false, none, LongTermFile("siam")},
      {3, "person", E::kFollowsFromFile, false, none, LongTermFile("")},
      {4, "person", E::kStartsFromFile, false, none,
       R"({"DetectPersonTracker": {"model_path": {"detector_model": "a3f0c7d2.mnn", "detector_engine": 1,
           "roi_reid": "reid-0.02GFLOPs-f6938fef.crv", "roi_reid_engine": 1, "roi_reid_task_type": "tiny"},
           "param": {"max_unknown_try_num": 4, "detect_interval": 6}}})"},
      {5, "person", E::kFollows, false, plain(static_cast<vxa::ShortTermStapleTrackerConfig*>(nullptr)), {}},
      {6, "person", E::kStartsFromFile, false,
       [] {
         auto c = std::make_shared<cfgtest::Sealed<vxa::ShortTermSiamTrackerConfig>>();
         c->template_model = "siam_template.mnn";
         c->template_neck_model = "siam_neck.mnn";
         c->detect_model = "siam_search.mnn";
         c->head_model = "siam_head.mnn";
         return std::shared_ptr<vxa::TrackerConfig>(c);
       }, {}},
      {7, "ball", E::kStartsFromFile, false,
       [] {
         auto c = std::make_shared<cfgtest::Sealed<vxa::LongTermBallTrackerConfig>>();
         c->detector_model = vxa::mmdet::MMDetectionConfig(vxa::mmdet::kMMDetTaskBall, vxa::mmdet::kRatio1x1, "")
                                 .version + ".mnn";
         c->siamrpn_template = "siam_template.mnn";
         c->siamrpn_template_neck = "siam_neck.mnn";
         c->siamrpn_detect = "siam_search.mnn";
         c->siamrpn_head = "siam_head.mnn";
         return std::shared_ptr<vxa::TrackerConfig>(c);
       }, {}},
      {8, "head", E::kStartsFromFile, false,
       [] {
         auto c = std::make_shared<cfgtest::Sealed<vxa::LongTermHeadTrackerConfig>>();
         c->detector_model = vxa::mmdet::MMDetectionConfig(vxa::mmdet::kMMDetTaskHead, vxa::mmdet::kRatio1x1, "")
                                 .version + ".mnn";
         c->person_detector_model = "a3f0c7d2.mnn";
         c->siamrpn_template = "siam_template.mnn";
         c->siamrpn_template_neck = "siam_neck.mnn";
         c->siamrpn_detect = "siam_search.mnn";
         c->siamrpn_head = "siam_head.mnn";
         return std::shared_ptr<vxa::TrackerConfig>(c);
       }, {}},
      {10, "person", E::kFollows, false, none, {}},
      {11, "person", E::kFollowsFromFile, false,
       [] {
         auto c = std::make_shared<cfgtest::Sealed<vxa::UavPersonTrackerConfig>>();
         c->detector_model_path = "det_pcd_650M_363dc61f.FP16.crv";
         c->reid_model_path = "reid-0.02GFLOPs-f6938fef.crv";
         return std::shared_ptr<vxa::TrackerConfig>(c);
       }, {}},
      {12, "face", E::kStartsFromFile, false, none, FaceFile("LongTermFaceTracker")},
      {13, "person", E::kStarts, false, none, {}},
      {14, "unknown", E::kFollows, true, mnn(static_cast<vxa::LongTermLightTrackerConfig*>(nullptr)), {}},
      {15, "person", E::kFollowsFromFile, false, none,
       R"({"TvkPersonTracker": {"model_path": {"detector_model": "det_pcd_650M_363dc61f.FP16.crv",
           "detector_engine": 1, "roi_reid": "reid-0.02GFLOPs-f6938fef.crv", "roi_reid_task_type": "tiny",
           "roi_reid_engine": 1}, "param": {"max_lost_recover_ms": 3000, "detect_interval": 6}},
         "LongTermShoulderTracker": {"model_path": {"head_detector_model": "a83e8ca9.mnn",
           "pose_model": "5e1b7c90.mnn", "detector_engine": 1}, "param": {}}})"},
      {16, "unknown", E::kStarts, false, none, {}},
      {17, "unknown", E::kFollowsFromFile, false, none,
       R"({"LongTermLightMbTracker": {"model_path": {"template_model": "light_template_5998fe45.FP16.crv",
           "search_model": "light_search_cf0eee22.FP16.crv", "head_model": "light_head_7ba3bf03.FP16.crv",
           "model_engine": 1}, "param": {"max_lost_recover_ms": 3000}}})"},
      {18, "person", E::kFollows, true, mnn(static_cast<vxa::TvkHeadTrackerConfig*>(nullptr)), {}},
      {19, "pet", E::kStartsFromFile, false, none,
       R"({"LongTermPetTracker": {"model_path": {"pet_detector_model": "520b8331.mnn", "detector_engine": 1},
           "param": {"max_lost_recover_ms": 3000}}})"},
      {20, "face", E::kStartsFromFile, false, none, FaceFile("TvkFaceTracker")},
      {21, "person", E::kFollows, false, none, {}},
      {22, "person", E::kFollowsFromFile, false,
       [] {
         auto c = std::make_shared<cfgtest::Sealed<vxa::UavPersonDeepTrackerConfig>>();
         c->detector_model_path = "det_pcd_650M_363dc61f.FP16.crv";
         c->template_model_path = "light_template_5998fe45.FP16.crv";
         c->search_model_path = "light_search_cf0eee22.FP16.crv";
         c->head_model_path = "light_head_7ba3bf03.FP16.crv";
         c->reid_model_path = "reid-0.02GFLOPs-f6938fef.crv";
         return std::shared_ptr<vxa::TrackerConfig>(c);
       }, {}},
      {23, "unknown", E::kFollows, false, mnn(static_cast<vxa::LongTermFearTrackerConfig*>(nullptr)), {}},
      {24, "horse", E::kStarts, true, mnn(static_cast<vxa::LongTermHorseTrackerConfig*>(nullptr)), {}},
      {25, "person", E::kFollows, true, mnn(static_cast<vxa::TvkHeadTrackerConfig*>(nullptr)), {}},
      {26, "person", E::kStartsFromFile, false,
       [] {
         auto c = std::make_shared<cfgtest::Sealed<vxa::TvkMultiPersonTrackerConfig>>();
         const std::string head =
             vxa::mmdet::MMDetectionConfig(vxa::mmdet::kMMDetTaskHead, vxa::mmdet::kRatio1x1, "").version + ".mnn";
         c->head_det_model_ = head;
         c->light_head_det_model_ = head;
         c->person_det_model_ = "det_person_750M_bc1f83c5.FP16.crv";
         c->reid_model_ = "reid-0.02GFLOPs-f6938fef.crv";
         return std::shared_ptr<vxa::TrackerConfig>(c);
       }, {}},
      {27, "person", E::kFollows, true,
       [] { return std::shared_ptr<vxa::TrackerConfig>(std::make_shared<cfgtest::Sealed<vxa::Tvk2HeadTrackerConfig>>(2, true)); }, {}},
      {28, "pet", E::kFollows, true, mnn(static_cast<vxa::LongTermPetTrackerConfig*>(nullptr)), {}},
      // The record's LightTrack family of 256-channel heads is refused by
      // the algorithm (see LayOutRecordNetworks): the record names the
      // standard family instead.
      {29, "person", E::kFollows, true,
       [] {
         auto c = std::make_shared<cfgtest::Sealed<vxa::PanoPersonDeepDetTrackerConfig>>(vxa::kTrackerEngineMNN);
         c->tracker_template_model_path = c->GetModelName(static_cast<vxa::ModelID>(112), vxa::kTrackerEngineMNN);
         c->tracker_search_model_path = c->GetModelName(static_cast<vxa::ModelID>(113), vxa::kTrackerEngineMNN);
         c->tracker_head_model_path = c->GetModelName(static_cast<vxa::ModelID>(114), vxa::kTrackerEngineMNN);
         c->tracker_model_version = "official";
         return std::shared_ptr<vxa::TrackerConfig>(c);
       }, {}},
  };
  // The table covers the registry.
  std::vector<int> listed;
  for (const Case& c : cases) listed.push_back(c.solution);
  std::vector<int> offered;
  for (const auto& entry : TrackerFactory::track_map_) offered.push_back(entry.first);
  ASSERT_EQ(listed, offered);

  const auto is_pet = [](const Case& c) { return std::string(c.label) == "pet"; };
  // OpenCV's CSRT first on each target, then every solution that starts.
  std::vector<std::vector<cv::Rect_<double>>> person_runs = {madeseq::RunOpenCv<cv::TrackerCSRT>(pan.person)};
  std::vector<std::vector<cv::Rect_<double>>> pet_runs = {madeseq::RunOpenCv<cv::TrackerCSRT>(pan.pet)};
  std::vector<const Case*> person_cases, pet_cases;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.solution);
    std::unique_ptr<PlatformScope> platform;
    if (c.android) platform = std::make_unique<PlatformScope>(vxa::kPlatformAndroid);
    const madeseq::Sequence& s = is_pet(c) ? pan.pet : pan.person;
    Made m;
    std::shared_ptr<vxa::TrackerConfig> record;
    std::string log = LogOf([&] {
      m = Make(c.solution);
      if (c.record) record = c.record();
    });
    ASSERT_NE(m.tracker, nullptr);
    int rc = 0;
    if (record) log += LogOf([&] { rc = m.tracker->SetParameterFromObject(*record); });
    if (!c.file.empty()) {
      const std::string path = folder + "/solution_" + std::to_string(c.solution) + ".json";
      std::ofstream(path) << c.file;
      log += LogOf([&] { rc = m.tracker->SetParameter(path, folder + "/"); });
    }
    if (rc == 0) log += LogOf([&] { rc = m.tracker->Init(s.frames[0], 0, s.truth[0], c.label); });
    if (rc != 0) {
      ADD_FAILURE() << "solution " << c.solution << " cannot start from its configuration (" << rc << "):\n" << log;
      continue;
    }
    int failed = 0;
    if (c.expect != E::kFollows && c.expect != E::kFollowsFromFile) {
      // Judged on starting: a few frames show that it runs on.
      madeseq::Sequence first;
      first.frames.assign(s.frames.begin(), s.frames.begin() + 4);
      first.truth.assign(s.truth.begin(), s.truth.begin() + 4);
      FollowSequence(*m.tracker, first, &failed);
      std::printf("solution %d started\n", c.solution);
      continue;
    }
    (is_pet(c) ? pet_runs : person_runs).push_back(FollowSequence(*m.tracker, s, &failed));
    (is_pet(c) ? pet_cases : person_cases).push_back(&c);
  }
  for (const auto& [runs, started, s] : {std::make_tuple(&person_runs, &person_cases, &pan.person),
                                         std::make_tuple(&pet_runs, &pet_cases, &pan.pet)}) {
    const std::vector<double> scores = madeseq::OtbScores(*s, *runs);
    ASSERT_EQ(scores.size(), 2 * runs->size());
    const double csrt = scores[0];
    std::printf("%s: CSRT success AUC %.3f precision@20 %.3f\n", s == &pan.pet ? "pet" : "person", scores[0],
                scores[1]);
    for (size_t k = 0; k < started->size(); ++k) {
      const Case& c = *(*started)[k];
      const double auc = scores[2 * (k + 1)], precision = scores[2 * (k + 1) + 1];
      std::printf("solution %d success AUC %.3f precision@20 %.3f\n", c.solution, auc, precision);
      // A box that holds still keeps the target's centre within 20 pixels
      // for a third of the frames.
      EXPECT_GE(precision, 0.5) << c.solution;
      EXPECT_GT(auc, csrt - 0.3) << c.solution;
    }
  }
}

// The test tracker needs neither network nor configuration: it starts on
// the frame and answers every frame.
TEST(TrackerRegistrySequence, TheTestSolutionRunsWithoutConfiguration) {
  const cv::Mat bg = cv::imread(std::string(madeseq::kData) + "coffee.png");
  ASSERT_FALSE(bg.empty());
  cv::Mat frame;
  cv::resize(bg, frame, cv::Size(640, 360));
  Made m = Make(vxa::LONG_TERM_TEST);
  ASSERT_NE(m.tracker, nullptr);
  ASSERT_EQ(m.tracker->Init(frame, 0, {300, 150, 40, 40}, "unknown"), 0);
  const cv::Rect_<double> start = m.tracker->GetTargetPosition();
  EXPECT_GT(start.area(), 0.0);
  for (int f = 1; f <= 30; ++f) ASSERT_EQ(m.tracker->Update(frame, f, m.tracker->GetTargetPosition()), 0) << f;
  EXPECT_NE(m.tracker->GetTargetPosition(), start);
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before anything of the test runs: the registrations are static
  // objects of the library and must have run already.
  g_entries_at_main = TrackerFactory::track_map_.size();
  for (const auto& entry : TrackerFactory::track_map_) g_keys_at_main.push_back(entry.first);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
