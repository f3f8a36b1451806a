// Tracker configurations: the model names each one takes from the model
// registry, checked against the registry's shipped maps read directly from
// their files, for every engine and platform.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "trackerv2/infinite_tracker.h"
#include "trackerv2/tracker_config.h"
#include "util/model_interact.h"
#include "util/vxa_log.h"

namespace {

using vxa::Platform;

// Names of one id in a shipped registry map: MNN first, CoreML second.
struct ShippedNames {
  // A section missing from the map's entry leaves its name empty, so empty here means the registry
  // is expected to answer with an empty name as well.
  std::string mnn, coreml;
};

// Returns an empty map when the file can't be opened or parsed, which SetUp turns into a fatal
// failure. A file that parses but lacks "model_config", or has an entry without "id", throws from
// at() instead.
std::map<int, ShippedNames> ReadShippedMap(const char* platform) {
  std::ifstream f(std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/util/model_registry/" + platform + ".json");
  // The last argument switches parse exceptions off, so bad or absent input gives a discarded
  // value that has to be tested before doc is used.
  const nlohmann::json doc = nlohmann::json::parse(f, nullptr, false);
  std::map<int, ShippedNames> names;
  if (doc.is_discarded()) return names;
  for (const auto& entry : doc.at("model_config")) {
    ShippedNames n;
    // The contains() test must come first: entry is const, and operator[] on a const json object
    // may not be used with a key that is absent. value() then covers a section that has no "model"
    // key.
    if (entry.contains("mnn_model")) n.mnn = entry["mnn_model"].value("model", "");
    if (entry.contains("coreml_model")) n.coreml = entry["coreml_model"].value("model", "");
    // A repeated id keeps the later entry, since the assignment overwrites the earlier one.
    names[entry.at("id").get<int>()] = n;
  }
  return names;
}

// An unknown id and an entry without an MNN name both give "". Comparing a configuration with this
// result therefore also passes when both sides are empty, which is why several tests add a
// separate check that a name isn't empty.
std::string Mnn(const std::map<int, ShippedNames>& m, int id) {
  const auto it = m.find(id);
  return it == m.end() ? std::string() : it->second.mnn;
}
std::string CoreML(const std::map<int, ShippedNames>& m, int id) {
  const auto it = m.find(id);
  return it == m.end() ? std::string() : it->second.coreml;
}
// Gives the name expected once the encrypt flag is on: "light_head_7ba3bf03.FP16.crv" becomes
// "light_head_7ba3bf03.FP16.mnn". A name with another ending comes back unchanged.
std::string Plain(std::string name) {
  // The length test guards the subtraction: for a name under four characters, size() - 4 would
  // wrap to a huge position and compare() would throw.
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".crv") == 0) name.replace(name.size() - 4, 4, ".mnn");
  return name;
}

// The platform and the log level are shared by the whole process, so the fixture saves both before
// each test and puts them back afterwards. Without that, a test's result would depend on which one
// ran before it.
class TrackerConfigTest : public ::testing::Test {
 protected:
  // Saving comes before the assertions because TearDown runs even when SetUp fails, and it must
  // have real values to restore. A failed assertion here skips the test body, so no test compares
  // against an empty map.
  void SetUp() override {
    saved_platform_ = vxa::ModelInteract::GetInstance().GetPlatform();
    saved_level_ = vxa::GetLogLevel();
    android_ = ReadShippedMap("android");
    ios_ = ReadShippedMap("ios");
    ASSERT_FALSE(android_.empty());
    ASSERT_FALSE(ios_.empty());
  }
  void TearDown() override {
    vxa::ModelInteract::GetInstance().SetPlatform(saved_platform_);
    // GetLogLevel() returns a reference, so assigning to the call's result changes the level
    // itself.
    vxa::GetLogLevel() = saved_level_;
  }
  // Call it before building a configuration: the constructors look names up for the platform set
  // at that moment, and a later switch doesn't alter an object already built.
  static void UsePlatform(Platform p) { vxa::ModelInteract::GetInstance().SetPlatform(p); }

  // The error lines a construction writes.
  template <typename Make>
  static std::string ErrorsOf(Make make) {
    // Both streams are captured, and the result holds the stderr text first, then stdout, so order
    // between the two is lost. Calls can't be nested, because gtest allows one capture per stream
    // at a time. An EXPECT that fails inside make still fails the test, but its message ends up in
    // the returned string.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    make();
    const std::string out = testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr() + out;
  }

  // Expected names by model id, read afresh from the JSON files for each test.
  std::map<int, ShippedNames> android_, ios_;
  Platform saved_platform_ = vxa::kPlatformNotSet;
  int saved_level_ = 3;
};

// The files the mobile maps give the models the tracker configurations
// name, as the product's model packages call them: MNN file, CoreML folder
// (empty where iOS has none). Android carries the MNN files only, and
// LightTrack's three models exist there alone as MNN files.
struct TrackerModel {
  int id;
  const char* mnn;
  const char* coreml;
};
// Both names are written out because one can't be derived from the other: id 80 has "op11" in its
// MNN name and "op9" in its CoreML name. The MNN name is expected on Android and iOS alike.
const TrackerModel kTrackerModels[] = {
    {18, "det_pcd_650M_363dc61f.FP16.crv", "det_pcd_650M_363dc61f.FP16.mlmodelc"},
    {19, "det_head_260M_1b33755b.FP16.crv", "det_head_260M_1b33755b.FP16.mlmodelc"},
    {80, "det_horse_1098M_57a0f470.op11.FP16.crv", "det_horse_1098M_57a0f470.op9.FP16.mlmodelc"},
    {83, "det_pet_1027M_6069f6b1.FP16.crv", "det_pet_1027M_6069f6b1.FP16.mlmodelc"},
    {85, "det_person-body-kpt_617M_cf5ebe7c.FP16.crv", "det_person-body-kpt_617M_cf5ebe7c.FP16.mlmodelc"},
    {86, "det_person_443M_5bf8f20a.op11.FP16.crv", "det_person_443M_5bf8f20a.op9.FP16.mlmodelc"},
    {87, "det_person_750M_bc1f83c5.FP16.crv", "det_person_750M_bc1f83c5.FP16.mlmodelc"},
    {90, "reid-0.02GFLOPs-7b8df350.FP16.crv", "reid-0.02GFLOPs-7b8df350.FP16.mlmodelc"},
    {94, "reid-0.02GFLOPs-f9cb3cbe.FP16.crv", "reid-0.02GFLOPs-f9cb3cbe.FP16.mlmodelc"},
    {96, "det_pet_608M_08f463f6.FP16.crv", "det_pet_608M_08f463f6.FP16.mlmodelc"},
    {112, "light_template_5998fe45.FP16.crv", ""},
    {113, "light_search_cf0eee22.FP16.crv", ""},
    {114, "light_head_7ba3bf03.FP16.crv", ""},
    {115, "reid-0.02GFLOPs-f6938fef.crv", ""},
};
// Kept apart from the table above because the MNN name is expected on Android only, and iOS must
// answer with an empty one. The CoreML folders also carry a different hash, da5c5094 instead of
// bda1549a.
const TrackerModel kLightTrackModels[] = {
    {103, "lighttrack_shufflenetv2_1.0x_bda1549a_head.FP16.crv", "lighttrack_shufflenetv2_1_0x_da5c5094_head.FP16.mlmodelc"},
    {104, "lighttrack_shufflenetv2_1.0x_bda1549a_search.FP16.crv",
     "lighttrack_shufflenetv2_1_0x_da5c5094_search.FP16.mlmodelc"},
    {105, "lighttrack_shufflenetv2_1.0x_bda1549a_tmpl.FP16.crv", "lighttrack_shufflenetv2_1_0x_da5c5094_tmpl.FP16.mlmodelc"},
};

// The compiled registry answers the configurations' ids with the models'
// own files: a detector id that answered another task's file would load the
// wrong network without any error.
TEST_F(TrackerConfigTest, MobileMapsNameTheTrackersModels) {
  vxa::ModelInteract& registry = vxa::ModelInteract::GetInstance();
  for (const TrackerModel& m : kTrackerModels) {
    SCOPED_TRACE(m.id);
    // The platform has to be switched before each lookup, since GetModelInfo takes only the id and
    // answers for the platform currently set.
    UsePlatform(vxa::kPlatformAndroid);
    const vxa::ModelInfo android = registry.GetModelInfo(static_cast<vxa::ModelID>(m.id));
    EXPECT_EQ(android.mnn.model_name, m.mnn);
    EXPECT_EQ(android.coreml.model_name, "");
    UsePlatform(vxa::kPlatformIOS);
    const vxa::ModelInfo ios = registry.GetModelInfo(static_cast<vxa::ModelID>(m.id));
    EXPECT_EQ(ios.mnn.model_name, m.mnn);
    EXPECT_EQ(ios.coreml.model_name, m.coreml);
    // The name leads back to its id on both.
    EXPECT_EQ(static_cast<int>(registry.GetModelIDFromName(m.mnn)), m.id);
  }
  for (const TrackerModel& m : kLightTrackModels) {
    SCOPED_TRACE(m.id);
    UsePlatform(vxa::kPlatformAndroid);
    EXPECT_EQ(registry.GetModelInfo(static_cast<vxa::ModelID>(m.id)).mnn.model_name, m.mnn);
    UsePlatform(vxa::kPlatformIOS);
    const vxa::ModelInfo ios = registry.GetModelInfo(static_cast<vxa::ModelID>(m.id));
    EXPECT_EQ(ios.mnn.model_name, "");
    EXPECT_EQ(ios.coreml.model_name, m.coreml);
  }
}

// Engine 1 asks for MNN. Expected names come from android.json by id, so a configuration that used
// a neighbouring id, such as 113 for its template, would fail here.
TEST_F(TrackerConfigTest, MnnOnAndroid) {
  UsePlatform(vxa::kPlatformAndroid);
  const vxa::LongTermLightTrackerConfig light(1);
  EXPECT_EQ(light.template_model, Mnn(android_, 112));
  EXPECT_EQ(light.search_model, Mnn(android_, 113));
  EXPECT_EQ(light.head_model, Mnn(android_, 114));
  EXPECT_EQ(light.engine, 1);
  // Rules out the case where id 112 is unknown to both the registry and the JSON map, when the
  // comparison above would hold between two empty strings.
  EXPECT_FALSE(light.template_model.empty());

  const vxa::TvkHeadTrackerConfig head(1);
  EXPECT_EQ(head.detector_model_, Mnn(android_, 18));
  EXPECT_EQ(head.head_detector_model_, Mnn(android_, 19));
  EXPECT_EQ(head.roi_reid_, Mnn(android_, 115));
  // Three slots at engine 1 each add up to 3.
  EXPECT_EQ(head.detector_engine_ + head.head_engine_ + head.roi_reid_engine_, 3);
  EXPECT_EQ(head.detect_interval_, 6);

  const vxa::LongTermPetTrackerConfig pet(1);
  EXPECT_EQ(pet.det_model, Mnn(android_, 83));
  EXPECT_EQ(pet.second_det_model, Mnn(android_, 96));
  EXPECT_EQ(pet.reid_model, Mnn(android_, 115));
  // Interval 6, setting 3 and threshold 0.2 belong to MNN with a matching platform. CoreML, and
  // any pair of platform and engine that gives no names, has 5, 5 and 0.3 instead.
  EXPECT_EQ(pet.det_interval, 6);
  EXPECT_EQ(pet.setting_b, 3);
  EXPECT_FLOAT_EQ(pet.threshold, 0.2f);
  // Holds the constructor's argument as given, while det_engine and its siblings say what each
  // model really runs on.
  EXPECT_EQ(pet.requested_engine, 1);

  const vxa::LongTermHorseTrackerConfig horse(1);
  EXPECT_EQ(horse.det_model, Mnn(android_, 80));
  EXPECT_EQ(horse.reid_model, Mnn(android_, 115));
  EXPECT_EQ(horse.det_interval, 2);
}

TEST_F(TrackerConfigTest, CoreMLOnIOS) {
  UsePlatform(vxa::kPlatformIOS);
  // The light tracker's models exist only for MNN.
  const vxa::LongTermLightTrackerConfig light(0);
  // Engine 0 was requested, yet the MNN file is expected together with engine 1. File and engine
  // have to change together, or a model would be handed to the wrong runtime.
  EXPECT_EQ(light.template_model, Mnn(ios_, 112));
  EXPECT_EQ(light.head_model, Mnn(ios_, 114));
  EXPECT_EQ(light.engine, 1);

  const vxa::TvkHeadTrackerConfig head(0);
  EXPECT_EQ(head.detector_model_, CoreML(ios_, 18));
  EXPECT_EQ(head.detector_engine_, 0);
  EXPECT_EQ(head.head_detector_model_, CoreML(ios_, 19));
  // Re-identification has no CoreML model.
  EXPECT_EQ(head.roi_reid_, Mnn(ios_, 115));
  EXPECT_EQ(head.roi_reid_engine_, 1);

  const vxa::LongTermPetTrackerConfig pet(0);
  EXPECT_EQ(pet.det_model, CoreML(ios_, 83));
  // Shows that id 83 really has a CoreML folder in the iOS map, so the match above isn't between
  // two empty names.
  EXPECT_FALSE(pet.det_model.empty());
  EXPECT_EQ(pet.second_det_model, CoreML(ios_, 96));
  EXPECT_EQ(pet.det_engine, 0);
  EXPECT_EQ(pet.reid_model, Mnn(ios_, 115));
  EXPECT_EQ(pet.det_interval, 5);
  EXPECT_EQ(pet.setting_b, 5);
  EXPECT_FLOAT_EQ(pet.threshold, 0.3f);
  EXPECT_EQ(pet.requested_engine, 0);

  const vxa::LongTermHorseTrackerConfig horse(0);
  EXPECT_EQ(horse.det_model, CoreML(ios_, 80));
  EXPECT_EQ(horse.det_engine, 0);
}

// CoreML runs every detector it has a folder for; re-identification, which
// has none, stays on MNN. Each model slot carries its own engine.
TEST_F(TrackerConfigTest, CoreMLEnginesPerModel) {
  UsePlatform(vxa::kPlatformIOS);
  const vxa::TvkHeadTrackerConfig head(0);
  EXPECT_EQ(head.detector_engine_, 0);
  EXPECT_EQ(head.head_engine_, 0);
  EXPECT_EQ(head.roi_reid_engine_, 1);

  const vxa::LongTermPetTrackerConfig pet(0);
  EXPECT_EQ(pet.det_engine, 0);
  EXPECT_EQ(pet.second_det_engine, 0);
  EXPECT_EQ(pet.reid_engine, 1);

  const vxa::LongTermHorseTrackerConfig horse(0);
  EXPECT_EQ(horse.det_engine, 0);
  EXPECT_EQ(horse.reid_model, Mnn(ios_, 115));
  EXPECT_EQ(horse.reid_engine, 1);

  // The second argument chooses the light person detector. False gives model 86 with version
  // 5bf8f20a and task 2; true gives model 85 with version cf5ebe7c and task 33. File, version and
  // task must move as one set.
  const vxa::Tvk2HeadTrackerConfig second(0, false);
  EXPECT_EQ(second.person_det_.engine_, 0);
  EXPECT_EQ(second.light_person_det_.engine_, 0);
  EXPECT_EQ(second.light_person_det_.version_, "5bf8f20a");
  EXPECT_EQ(second.light_person_det_.task_, 2);
  EXPECT_EQ(second.head_det_.model_, CoreML(ios_, 19));
  EXPECT_EQ(second.head_det_.engine_, 0);
  // Re-identification runs on CoreML here because this generation uses model 90, which has a
  // folder, and not model 115, which has none.
  EXPECT_EQ(second.person_reid_.engine_, 0);
  const vxa::Tvk2HeadTrackerConfig second_kpt(0, true);
  EXPECT_EQ(second_kpt.light_person_det_.model_, CoreML(ios_, 85));
  EXPECT_EQ(second_kpt.light_person_det_.version_, "cf5ebe7c");
  EXPECT_EQ(second_kpt.light_person_det_.task_, 33);
  EXPECT_EQ(second_kpt.light_person_det_.engine_, 0);
}

// The error text follows the requested engine, not the current platform: engine 1 reports "on
// android" and engine 0 "on ios". Engines 5 and 2 match neither branch, so these four
// configurations keep empty names and write nothing.
TEST_F(TrackerConfigTest, PlatformMismatchLeavesNamesEmptyWithOneError) {
  struct Case {
    Platform platform;
    int engine;
    const char* error;  // null: no line
  };
  const Case cases[] = {
      {vxa::kPlatformNotSet, 1, "on android, platform error, current platform: -1"},
      {vxa::kPlatformNotSet, 0, "on ios, platform error, current platform: -1"},
      {vxa::kPlatformAtelier, 1, "on android, platform error, current platform: 2"},
      {vxa::kPlatformAndroid, 0, "on ios, platform error, current platform: 0"},
      {vxa::kPlatformIOS, 1, "on android, platform error, current platform: 1"},
      {vxa::kPlatformAndroid, 5, nullptr},
      {vxa::kPlatformAndroid, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "platform " << c.platform << " engine " << c.engine);
    UsePlatform(c.platform);
    // Builds one configuration under capture and tests it inside the same lambda, while the
    // temporary is still alive. Only the verdict leaves through empty, and the log is examined
    // once the capture has ended.
    auto check_one = [&](const char* name, auto make, auto names_empty) {
      SCOPED_TRACE(name);
      bool empty = false;
      const std::string log = ErrorsOf([&] { empty = names_empty(make()); });
      EXPECT_TRUE(empty);
      if (c.error) {
        EXPECT_NE(log.find(name), std::string::npos) << log;
        const size_t first = log.find(c.error);
        EXPECT_NE(first, std::string::npos) << log;
        // Searching again from one past the first hit finds a second copy of the line. If the
        // first search failed, first + 1 wraps to 0 and this search also finds nothing, so only
        // the expectation above reports the failure.
        EXPECT_EQ(log.find(c.error, first + 1), std::string::npos) << "written twice: " << log;
      } else {
        EXPECT_EQ(log, "");
      }
    };
    check_one(
        "LongTermLightTrackerConfig", [&] { return vxa::LongTermLightTrackerConfig(c.engine); },
        [](const vxa::LongTermLightTrackerConfig& k) {
          return k.template_model.empty() && k.search_model.empty() && k.head_model.empty() && k.engine == 1;
        });
    check_one(
        "TvkHeadTrackerConfig", [&] { return vxa::TvkHeadTrackerConfig(c.engine); },
        [](const vxa::TvkHeadTrackerConfig& k) {
          // The engine reads 1 even when 0 or 5 was requested: without a usable name the slot
          // stays at MNN.
          return k.detector_model_.empty() && k.roi_reid_.empty() && k.head_detector_model_.empty() &&
                 k.detector_engine_ == 1;
        });
    check_one(
        "LongTermPetTrackerConfig", [&] { return vxa::LongTermPetTrackerConfig(c.engine); },
        [&](const vxa::LongTermPetTrackerConfig& k) {
          // The MNN tuning must not be applied when the platform check fails, so engine 1 on iOS
          // still shows 5, 5 and 0.3. The requested engine is kept even then.
          return k.det_model.empty() && k.second_det_model.empty() && k.reid_model.empty() && k.det_interval == 5 &&
                 k.setting_b == 5 && k.threshold == 0.3f && k.requested_engine == c.engine;
        });
    check_one(
        "LongTermHorseTrackerConfig", [&] { return vxa::LongTermHorseTrackerConfig(c.engine); },
        [](const vxa::LongTermHorseTrackerConfig& k) { return k.det_model.empty() && k.reid_model.empty(); });
  }
}

// These names don't come from the registry, so they must be complete with no platform set and no
// error line may appear.
TEST_F(TrackerConfigTest, FearNamesItsOwnModels) {
  UsePlatform(vxa::kPlatformNotSet);
  struct Case {
    int engine;
    const char* ending;
    int stored_engine;
  };
  // Only 1 selects MNN. The other values tried, 7 and -1 included, end up as CoreML and are stored
  // as 0, not as the number passed in.
  const Case cases[] = {{1, ".crv", 1}, {0, ".mlmodelc", 0}, {7, ".mlmodelc", 0}, {-1, ".mlmodelc", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    // Declared outside the lambda so that the checks below can read it after the capture. It
    // starts as engine 0, so the first case also shows that assignment replaces both names and the
    // engine.
    vxa::LongTermFearTrackerConfig fear(0);
    EXPECT_EQ(ErrorsOf([&] { fear = vxa::LongTermFearTrackerConfig(c.engine); }), "");
    EXPECT_EQ(fear.template_model, std::string("feartrack_template_f2c67e14.FP16") + c.ending);
    EXPECT_EQ(fear.tracker_model, std::string("feartrack_tracker_a0625511.FP16") + c.ending);
    EXPECT_EQ(fear.engine, c.stored_engine);
    EXPECT_EQ(fear.lost_time, 3000);
    EXPECT_EQ(fear.setting, 3);
    EXPECT_EQ(fear.GetTrackerSolution(), 23);
  }
}

TEST_F(TrackerConfigTest, SecondGenerationHead) {
  UsePlatform(vxa::kPlatformAndroid);
  // Engines 2 and 1 must give the same models and tuning; only run_type_ tells them apart, which
  // is why one loop checks both.
  const vxa::Tvk2HeadTrackerConfig mnn(2, true);
  const vxa::Tvk2HeadTrackerConfig mnn1(1, true);
  for (const auto* k : {&mnn, &mnn1}) {
    EXPECT_EQ(k->person_det_.model_, Mnn(android_, 87));
    EXPECT_EQ(k->light_person_det_.model_, Mnn(android_, 85));
    EXPECT_EQ(k->light_person_det_.version_, "cf5ebe7c");
    EXPECT_EQ(k->light_person_det_.task_, 33);
    EXPECT_EQ(k->head_det_.model_, Mnn(android_, 19));
    EXPECT_EQ(k->person_reid_.model_, Mnn(android_, 90));
    // 3, 2 and 0.1 are what engines 1 and 2 set over the records' own 5, 1 and 1.0, which engine 3
    // shows further down.
    EXPECT_EQ(k->light_max_detections_, 3);
    EXPECT_EQ(k->light_strategy_, 2);
    EXPECT_FLOAT_EQ(k->head_filter_noise_, 0.1f);
    EXPECT_TRUE(k->use_keypoints_);
  }
  EXPECT_EQ(mnn.run_type_, 2);
  EXPECT_EQ(mnn1.run_type_, 1);

  const vxa::Tvk2HeadTrackerConfig no_kpt(2, false);
  EXPECT_EQ(no_kpt.light_person_det_.model_, Mnn(android_, 86));
  EXPECT_EQ(no_kpt.light_person_det_.version_, "5bf8f20a");
  EXPECT_EQ(no_kpt.light_person_det_.task_, 2);

  // Another engine keeps what the records' constructors set.
  vxa::Tvk2HeadTrackerConfig other(3, false);
  EXPECT_EQ(other.person_det_.model_, Mnn(android_, 87));
  EXPECT_EQ(other.light_person_det_.model_, Mnn(android_, 86));
  EXPECT_EQ(other.light_max_detections_, 5);
  EXPECT_EQ(other.light_strategy_, 1);
  EXPECT_FLOAT_EQ(other.head_filter_noise_, 1.0f);
  // Even an engine that selects nothing is stored as passed.
  EXPECT_EQ(other.run_type_, 3);
  EXPECT_EQ(other.GetTrackerSolution(), 27);

  UsePlatform(vxa::kPlatformIOS);
  const vxa::Tvk2HeadTrackerConfig coreml(0, false);
  EXPECT_EQ(coreml.person_det_.model_, CoreML(ios_, 87));
  EXPECT_EQ(coreml.light_person_det_.model_, CoreML(ios_, 86));
  EXPECT_EQ(coreml.person_reid_.model_, CoreML(ios_, 90));
  EXPECT_EQ(coreml.person_reid_.engine_, 0);
  EXPECT_EQ(coreml.light_max_detections_, 5);
  // Of the three tuned values CoreML changes only the strategy, to 0; the detection limit and the
  // noise filter stay at 5 and 1.0.
  EXPECT_EQ(coreml.light_strategy_, 0);
  EXPECT_FLOAT_EQ(coreml.head_filter_noise_, 1.0f);

  // Without a platform every record says so once, and every name is empty.
  UsePlatform(vxa::kPlatformNotSet);
  std::string log = ErrorsOf([] {
    const vxa::Tvk2HeadTrackerConfig none(2, true);
    EXPECT_EQ(none.person_det_.model_, "");
    EXPECT_EQ(none.light_person_det_.model_, "");
    EXPECT_EQ(none.head_det_.model_, "");
    EXPECT_EQ(none.person_reid_.model_, "");
    // The tuning depends on the engine alone, so it is applied even though the lookups failed. The
    // pet configuration differs here: it keeps its defaults when the platform doesn't fit.
    EXPECT_EQ(none.light_strategy_, 2);
  });
  struct Record {
    const char* name;
    const char* line;  // where the records' source reports it
  };
  // The whole text is compared, reported position and double space included. If a record starts
  // reporting another position, its entry here has to change with it.
  for (const Record& r : {Record{"PersonDetConfig", "1524"}, Record{"LightPersonDetConfig", "1541"},
                          Record{"HeadDetConfig", "1558"}, Record{"PersonReIDConfig", "1575"}}) {
    EXPECT_NE(log.find(std::string("tracker_config.cpp:") + r.line + ":  " + r.name +
                       ": failed to create tracker config, platform error, current platform: -1"),
              std::string::npos)
        << r.name << "\n" << log;
  }
}

// Each model record of the second-generation head tracker names its own
// MNN model, from either mobile map, and keeps its shipped settings; without
// a platform the name stays empty and the engine is still MNN.
TEST_F(TrackerConfigTest, SecondGenerationRecordsNameTheirOwnModels) {
  for (const Platform p : {vxa::kPlatformAndroid, vxa::kPlatformIOS, vxa::kPlatformNotSet}) {
    SCOPED_TRACE(static_cast<int>(p));
    UsePlatform(p);
    const std::map<int, ShippedNames> none;
    // With no platform the empty map is chosen, so Mnn() gives "" and the same expectations serve
    // all three rounds. Every operand is an existing map, so the reference binds without a copy.
    const std::map<int, ShippedNames>& map = p == vxa::kPlatformAndroid ? android_ : p == vxa::kPlatformIOS ? ios_ : none;
    std::string log = ErrorsOf([&] {
      const vxa::PersonDetConfig person;
      EXPECT_EQ(person.model_, Mnn(map, 87));
      EXPECT_EQ(person.task_, 2);
      EXPECT_EQ(person.version_, "bc1f83c5");
      EXPECT_EQ(person.engine_, 1);
      EXPECT_FLOAT_EQ(person.score_thresh_, 0.3f);
      const vxa::LightPersonDetConfig light;
      EXPECT_EQ(light.model_, Mnn(map, 86));
      EXPECT_EQ(light.task_, 2);
      EXPECT_EQ(light.version_, "5bf8f20a");
      EXPECT_EQ(light.engine_, 1);
      EXPECT_FLOAT_EQ(light.score_thresh_, 0.3f);
      const vxa::HeadDetConfig head;
      EXPECT_EQ(head.model_, Mnn(map, 19));
      EXPECT_EQ(head.version_, "1b33755b");
      EXPECT_EQ(head.engine_, 1);
      EXPECT_FLOAT_EQ(head.score_thresh_, 0.3f);
      EXPECT_FLOAT_EQ(head.accept_score_, 0.55f);
      const vxa::PersonReIDConfig reid;
      EXPECT_EQ(reid.model_, Mnn(map, 90));
      EXPECT_EQ(reid.task_name_, "tiny");
      EXPECT_EQ(reid.engine_, 1);
    });
    if (p == vxa::kPlatformNotSet) {
      EXPECT_NE(log.find("HeadDetConfig: failed to create tracker config, platform error, current platform: -1"),
                std::string::npos)
          << log;
    } else {
      // Confirms that the mobile maps really name model 90, so the comparison inside the capture
      // wasn't between two empty strings.
      EXPECT_FALSE(Mnn(map, 90).empty());
      EXPECT_EQ(log.find("platform error"), std::string::npos) << log;
    }
  }
}

// Engine 2 is MNN with the encrypt flag on: the same models as engine 1, but with names ending in
// ".mnn" instead of ".crv".
TEST_F(TrackerConfigTest, PanoramaPersonTakesNamesThroughTheEncryptFlag) {
  UsePlatform(vxa::kPlatformAndroid);
  const vxa::PanoPersonDeepDetTrackerConfig mnn(1);
  // An optional lets the object be built inside the capture, where its log line is caught, and
  // still be read afterwards.
  std::optional<vxa::PanoPersonDeepDetTrackerConfig> plain;
  const std::string log = ErrorsOf([&] { plain.emplace(2); });
  ASSERT_TRUE(plain);
  // SetEncrypt writes this line at the log level in force here, yet the flag is set all the same,
  // as the check of plain->encrypt() shows.
  EXPECT_NE(log.find("tracker_config.cpp:0082:  TrackerConfig: SetEncrypt only in debug for mnn"), std::string::npos)
      << log;
  EXPECT_FALSE(mnn.encrypt());
  EXPECT_TRUE(plain->encrypt());
  // A pointer to member pairs each path field with its model id, so one table serves all the
  // engines below.
  struct Field {
    std::string vxa::PanoPersonDeepDetTrackerConfig::*member;
    int id;
  };
  // Model 86 appears twice because the person detector and the light detector use the same file.
  const Field fields[] = {
      {&vxa::PanoPersonDeepDetTrackerConfig::person_det_model_path, 86},
      {&vxa::PanoPersonDeepDetTrackerConfig::light_det_model_path, 86},
      {&vxa::PanoPersonDeepDetTrackerConfig::reid_model_path, 94},
      {&vxa::PanoPersonDeepDetTrackerConfig::tracker_head_model_path, 103},
      {&vxa::PanoPersonDeepDetTrackerConfig::tracker_search_model_path, 104},
      {&vxa::PanoPersonDeepDetTrackerConfig::tracker_template_model_path, 105},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.id);
    EXPECT_EQ(mnn.*f.member, Mnn(android_, f.id));
    EXPECT_EQ((*plain).*f.member, Plain(Mnn(android_, f.id)));
    // Proves that the registry's name ended in ".crv". Otherwise Plain() would return it unchanged
    // and the check above would pass without any rewriting.
    EXPECT_NE((*plain).*f.member, mnn.*f.member);
  }
  EXPECT_EQ(mnn.person_det_engine + mnn.light_det_engine + mnn.reid_engine + mnn.tracker_engine, 4);
  EXPECT_EQ(plain->tracker_engine, 1);

  UsePlatform(vxa::kPlatformIOS);
  const vxa::PanoPersonDeepDetTrackerConfig coreml(0);
  for (const Field& f : fields) EXPECT_EQ(coreml.*f.member, CoreML(ios_, f.id)) << f.id;
  EXPECT_EQ(coreml.tracker_template_model_path, CoreML(ios_, 105));
  EXPECT_EQ(coreml.person_det_engine + coreml.light_det_engine + coreml.reid_engine + coreml.tracker_engine, 0);

  vxa::PanoPersonDeepDetTrackerConfig other(4);
  // Engine 4 gets no names, while all four engine fields still read 1, so an engine value alone
  // doesn't mean that a model was found.
  for (const Field& f : fields) EXPECT_EQ(other.*f.member, "") << f.id;
  EXPECT_EQ(other.person_det_engine + other.light_det_engine + other.reid_engine + other.tracker_engine, 4);
  EXPECT_EQ(other.GetTrackerSolution(), 29);
}

// Every value the panorama person tracker starts from, whatever the engine
// did to the names: the detectors, the re-identification, the tracking
// models' family, the timing, intervals, switches and thresholds.
TEST_F(TrackerConfigTest, PanoramaPersonDefaults) {
  for (int engine : {0, 1, 4}) {
    SCOPED_TRACE(engine);
    const vxa::PanoPersonDeepDetTrackerConfig c(engine);
    // Only a request for 0 is stored as 0; 4 is stored as 1, just like MNN.
    const int e = engine == 0 ? 0 : 1;
    EXPECT_EQ(c.person_det_task, 2);
    EXPECT_EQ(c.person_det_version, "5bf8f20a");
    EXPECT_EQ(c.person_det_model_id, 0);
    EXPECT_EQ(c.person_det_engine, e);
    EXPECT_FLOAT_EQ(c.person_det_score_threshold, 0.3f);
    EXPECT_EQ(c.light_det_task, 2);
    EXPECT_EQ(c.light_det_version, "5bf8f20a");
    EXPECT_EQ(c.light_det_model_id, 0);
    EXPECT_EQ(c.light_det_engine, e);
    EXPECT_FLOAT_EQ(c.light_det_score_threshold, 0.3f);
    EXPECT_EQ(c.reid_version, "tiny");
    EXPECT_EQ(c.reid_model_id, 0);
    EXPECT_EQ(c.reid_engine, e);
    EXPECT_EQ(c.tracker_model_version, "mmtracking");
    EXPECT_EQ(c.tracker_engine, e);
    EXPECT_EQ(c.tracker_template_model_id, 0);
    EXPECT_EQ(c.tracker_search_model_id, 0);
    EXPECT_EQ(c.tracker_head_model_id, 0);
    EXPECT_EQ(c.mnn_forward_type, 0);
    EXPECT_EQ(c.lost_timeout_ms, 3000);
    EXPECT_EQ(c.tracker_grace_ms, 2000);
    EXPECT_EQ(c.lost_level_ms, 3000);
    EXPECT_EQ(c.side_toggle_period_ms, 500);
    EXPECT_EQ(c.light_det_interval, 3);
    EXPECT_EQ(c.person_det_interval, 6);
    EXPECT_EQ(c.max_detections, 3);
    EXPECT_TRUE(c.use_person_mot);
    EXPECT_TRUE(c.use_space_check);
    EXPECT_TRUE(c.use_kalman);
    EXPECT_TRUE(c.use_normal_tracker);
    EXPECT_EQ(c.mot_window_ms, 3000);
    EXPECT_EQ(c.space_check_ramp_ms, 3000);
    EXPECT_FLOAT_EQ(c.reid_confusion_distance, 0.25f);
    EXPECT_FLOAT_EQ(c.reid_confusion_ratio, 0.3f);
    EXPECT_EQ(c.track_type, 1);
    EXPECT_EQ(c.model_root, "");
    EXPECT_EQ(c.config_id, 29);
    // A copy carries every field.
    vxa::PanoPersonDeepDetTrackerConfig copy(4);
    // The target is built with engine 4, so its names are empty and its engines are 1. For engine
    // 0 the copy therefore has to turn person_det_engine from 1 into 0.
    copy = c;
    EXPECT_EQ(copy.person_det_engine, e);
    EXPECT_EQ(copy.reid_model_path, c.reid_model_path);
    EXPECT_EQ(copy.GetTrackerSolution(), 29);
  }
}

TEST_F(TrackerConfigTest, ModelNamesByEngine) {
  UsePlatform(vxa::kPlatformIOS);
  vxa::LongTermFearTrackerConfig k(1);
  // Model 96 has both an MNN file and a CoreML folder on iOS, so one id can exercise both engines.
  const vxa::ModelID id = static_cast<vxa::ModelID>(96);
  EXPECT_EQ(k.GetModelName(id, 1), Mnn(ios_, 96));
  // The engine passed to the call decides, not the one the configuration was built for, which is 1
  // here.
  EXPECT_EQ(k.GetModelName(id, 0), CoreML(ios_, 96));
  // 2 isn't a form of MNN at this level, although the panorama person tracker's constructor
  // accepts it as one.
  EXPECT_EQ(k.GetModelName(id, 2), "");
  EXPECT_EQ(k.GetModelName(id, -1), "");
  // An id the map lacks.
  EXPECT_EQ(k.GetModelName(static_cast<vxa::ModelID>(999999), 1), "");

  // At level 1 SetEncrypt is expected to stay silent, in contrast to the line it writes in the
  // panorama test. TearDown restores the level.
  vxa::GetLogLevel() = 1;
  EXPECT_EQ(ErrorsOf([&] { k.SetEncrypt(true); }), "");
  EXPECT_TRUE(k.encrypt());
  EXPECT_EQ(k.GetModelName(id, 1), Plain(Mnn(ios_, 96)));
  // A name shorter than the ending (here the empty name of an unknown id)
  // has nothing to replace.
  EXPECT_EQ(k.GetModelName(static_cast<vxa::ModelID>(999999), 1), "");
  // The CoreML name is not touched.
  EXPECT_EQ(k.GetModelName(id, 0), CoreML(ios_, 96));
  // Copies carry the flag.
  const vxa::LongTermFearTrackerConfig copy = k;
  EXPECT_TRUE(copy.encrypt());
  EXPECT_EQ(copy.GetModelName(id, 1), Plain(Mnn(ios_, 96)));
  // Switched off again, the registry's own name comes back.
  ASSERT_NE(Plain(Mnn(ios_, 96)), Mnn(ios_, 96));
  k.SetEncrypt(false);
  EXPECT_FALSE(k.encrypt());
  // The ending is replaced in the answer only, so switching the flag off is enough and the
  // configuration need not be rebuilt.
  EXPECT_EQ(k.GetModelName(id, 1), Mnn(ios_, 96));
}

// The source is built under iOS and copied while Android is current. Assignment must carry the
// stored names and engines over as they are: a fresh lookup at that point would find no CoreML
// names.
TEST_F(TrackerConfigTest, CopiesKeepTheCallersEngineAndNames) {
  UsePlatform(vxa::kPlatformIOS);
  const vxa::LongTermPetTrackerConfig callers(0);
  UsePlatform(vxa::kPlatformAndroid);
  // Starts with the Android values, including interval 6, so the 5 expected after the assignment
  // can only have come from the caller's object.
  vxa::LongTermPetTrackerConfig held(1);
  held = callers;
  EXPECT_EQ(held.det_model, CoreML(ios_, 83));
  EXPECT_EQ(held.det_engine, 0);
  EXPECT_EQ(held.requested_engine, 0);
  EXPECT_EQ(held.det_interval, 5);
  EXPECT_EQ(held.GetTrackerSolution(), 28);

  // A tracker without a configuration class refuses any.
  vxa::InfiniteTracker plain(nullptr);
  // The configuration passed is a complete one, so the refusal comes from the tracker's lack of a
  // configuration class and not from the argument.
  EXPECT_EQ(plain.SetParameterFromObject(held), vxa::PlaneTracker::kNoConfigClass);
}

}  // namespace
