#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/model_interact.h"
#include "util/model_watch_dog.h"
#include "util/vxa_log.h"

namespace {

class RegistryTest : public testing::Test {
 protected:
  void TearDown() override { vxa::ModelInteract::GetInstance().SetPlatform(vxa::kPlatformNotSet); }
  vxa::ModelInteract& registry_ = vxa::ModelInteract::GetInstance();
};

// No platform is chosen until a host sets one; every test here leaves it unset.
TEST_F(RegistryTest, NoPlatformIsSetUntilAHostSetsOne) {
  EXPECT_EQ(registry_.GetPlatform(), vxa::kPlatformNotSet);
}

TEST_F(RegistryTest, DesktopFamily) {
  registry_.SetPlatform(vxa::kPlatformAtelier);
  EXPECT_EQ(registry_.GetPlatform(), vxa::kPlatformAtelier);
  EXPECT_EQ(registry_.GetModelIDFromName("reid_b35491f9.crv"), 101);
  EXPECT_EQ(registry_.GetModelInfo(static_cast<vxa::ModelID>(53)).mnn.model_name, "det_pcd_363dc61fFP16.crv");
  // Entries with both files share a stem, except 210.
  const auto r83 = registry_.GetModelInfo(static_cast<vxa::ModelID>(83));
  EXPECT_EQ(r83.mnn.model_name.substr(0, r83.mnn.model_name.size() - 4),
            r83.coreml.model_name.substr(0, r83.coreml.model_name.size() - 9));
  EXPECT_EQ(registry_.GetModelIDFromName(r83.coreml.model_name), 83);
  EXPECT_EQ(registry_.GetModelIDFromName("null"), 0);
}

TEST_F(RegistryTest, PlatformNotSet) {
  registry_.SetPlatform(vxa::kPlatformNotSet);
  testing::internal::CaptureStderr();
  EXPECT_EQ(registry_.GetModelIDFromName("det_face_158M_3e2931fd.FP16.crv"), 0);
  EXPECT_EQ(registry_.GetModelInfo(static_cast<vxa::ModelID>(17)).mnn.model_name, "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("wrong platfrom name"), std::string::npos);
  EXPECT_NE(err.find("haven't set platform"), std::string::npos);
  EXPECT_EQ(vxa::Check("/m/det_pcd_363dc61fFP16.crv", static_cast<vxa::ModelID>(53), vxa::kAIEngineMNN), 500);
}

TEST_F(RegistryTest, LookupsByPlatform) {
  registry_.SetPlatform(vxa::kPlatformIOS);
  const auto r208 = registry_.GetModelInfo(static_cast<vxa::ModelID>(208));
  // The later, opaque entry replaced the readable one of the first entry.
  EXPECT_EQ(r208.coreml.model_name, "Jf2kZwh4UfKLQZdItNbDfBSt.mlmodelc");
  EXPECT_EQ(registry_.GetModelIDFromName("seg_matting_7796M_18af3576.FP16.mlmodelc"), 0);
  EXPECT_EQ(registry_.GetModelIDFromName(r208.coreml.model_name), 208);
  EXPECT_EQ(registry_.GetModelInfo(static_cast<vxa::ModelID>(500)).json_info.model_dir_coreml, "tvk_track_bundle_coreml");
  EXPECT_EQ(registry_.GetModelInfo(static_cast<vxa::ModelID>(2)).mnn.model_name, "key_encoder_3ca7d0a2.FP16.crv");
  EXPECT_EQ(registry_.GetModelIDFromName("reid_b35491f9.crv"), 101);  // falls through to the desktop family

  const std::string coreml_only = "lighttrack_shufflenetv2_1_0x_da5c5094_head.FP16.mlmodelc";
  registry_.SetPlatform(vxa::kPlatformAndroid);
  EXPECT_EQ(registry_.GetModelIDFromName(coreml_only), 103);
  EXPECT_EQ(registry_.GetModelIDFromName("det_animal_3080M_e4196c6a.op11.crvdsp"), 35);
  EXPECT_EQ(registry_.GetModelInfo(static_cast<vxa::ModelID>(500)).json_info.model_dir_coreml, "");
  registry_.SetPlatform(vxa::kPlatformAtelier);
  EXPECT_EQ(registry_.GetModelIDFromName(coreml_only), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(registry_.GetModelIDFromName(""), 0);
  EXPECT_EQ(registry_.GetModelInfo(static_cast<vxa::ModelID>(17)).mnn.model_name, "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("empty model name"), std::string::npos);
  EXPECT_NE(err.find("fail to find model id in map_atelier"), std::string::npos);
}

TEST_F(RegistryTest, CheckTable) {
  struct Case {
    vxa::Platform platform;
    std::string path;
    int id;
    int engine;
    int code;
  };
  const std::vector<Case> cases = {
      {vxa::kPlatformIOS, "/a/det_face_158M_3e2931fd.FP16.mlmodelc", 17, 0, 0},
      {vxa::kPlatformIOS, "/a/det_face_158M_3e2931fd.FP16.mlmodelc", 17, 1, 500},
      {vxa::kPlatformIOS, "/a/det_face_158M_3e2931fd.FP16.mlmodelc", 17, 2, 201},
      {vxa::kPlatformAtelier, "/models/", 53, 1, 0},
      {vxa::kPlatformAtelier, "", 53, 1, 500},
      {vxa::kPlatformAtelier, "reid_b35491f9.crv", 101, 1, 0},
      {vxa::kPlatformAtelier, "c:\\m\\reid_b35491f9.crv", 101, 1, 500},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    registry_.SetPlatform(c.platform);
    EXPECT_EQ(vxa::Check(c.path, static_cast<vxa::ModelID>(c.id), static_cast<vxa::AIEngineType>(c.engine)), c.code)
        << c.path << " " << c.id;
  }
  registry_.SetPlatform(vxa::kPlatformAtelier);
  using Ids = std::vector<vxa::ModelID>;
  EXPECT_EQ(vxa::Check(std::vector<std::string>{}, Ids{}, vxa::kAIEngineMNN), 0);
  EXPECT_EQ(vxa::Check({"/m/reid_b35491f9.crv", "/m/other.crv"}, Ids{static_cast<vxa::ModelID>(101), static_cast<vxa::ModelID>(102)},
                       vxa::kAIEngineMNN),
            500);
  EXPECT_EQ(vxa::Check({"/m/reid_b35491f9.crv", "/m/reid_a9aebc2a.crv"}, Ids{static_cast<vxa::ModelID>(101)}, vxa::kAIEngineMNN), 500);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unsupport engine type"), std::string::npos);
}

TEST_F(RegistryTest, WatchDogRecordsFollowRegistrations) {
  registry_.SetPlatform(vxa::kPlatformAtelier);  // as a host does, so that names resolve to ids
  auto& dog = vxa::util::ModelWatchDog::Instance();
  EXPECT_EQ(&dog, &vxa::util::ModelWatchDog::Instance());
  const uint64_t key = 0xABCDEF;
  dog.RegisterModel(key, "/x/first.crv", vxa::util::kModelStatusLoaded);
  testing::internal::CaptureStdout();
  dog.RegisterModel(key, "/m/reid_b35491f9.crv", static_cast<vxa::util::ModelStatus>(3));
  const std::string registered = testing::internal::GetCapturedStdout();
  EXPECT_NE(registered.find("RegisterModel [" + std::to_string(key) + ": 101_/m/reid_b35491f9.crv]"),
            std::string::npos)
      << registered;
  vxa::util::WDModelInfo info;
  ASSERT_TRUE(dog.GetModelInfo(key, info));
  EXPECT_EQ(info.model_path, "/m/reid_b35491f9.crv");
  EXPECT_EQ(info.model_id, 101);
  EXPECT_EQ(info.status, 3);
  // Only the status of a registered key changes; its path and id stay.
  dog.UpdateStatus(key, static_cast<vxa::util::ModelStatus>(5));
  ASSERT_TRUE(dog.GetModelInfo(key, info));
  EXPECT_EQ(info.status, 5);
  EXPECT_EQ(info.model_path, "/m/reid_b35491f9.crv");
  EXPECT_EQ(info.model_id, 101);
  dog.UpdateStatus(key + 1, static_cast<vxa::util::ModelStatus>(9));
  vxa::util::WDModelInfo untouched{"keep", static_cast<vxa::ModelID>(7), vxa::util::kModelStatusLoaded};
  EXPECT_FALSE(dog.GetModelInfo(key + 1, untouched));
  EXPECT_EQ(untouched.model_path, "keep");
  auto snapshot = dog.GetAllModels();
  testing::internal::CaptureStdout();
  dog.UnregisterModel(key);
  dog.UnregisterModel(key + 77);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("UnregisterModel [" + std::to_string(key + 77) + "]"),
            std::string::npos);
  EXPECT_EQ(snapshot.count(key), 1u);
  EXPECT_FALSE(dog.GetModelInfo(key, info));

  testing::internal::CaptureStderr();
  dog.RegisterModel(key, "", vxa::util::kModelStatusLoaded);
  dog.RegisterModel(key + 1, "/dir/", vxa::util::kModelStatusLoaded);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("empty model name"), std::string::npos);
  ASSERT_TRUE(dog.GetModelInfo(key, info));
  EXPECT_EQ(info.model_id, 0);
  dog.RegisterModel(key + 2, "reid_a9aebc2a.crv", vxa::util::kModelStatusLoaded);
  ASSERT_TRUE(dog.GetModelInfo(key + 2, info));
  EXPECT_EQ(info.model_id, 102);
  // A backslash separates the file name too; the record keeps the whole path.
  dog.RegisterModel(key + 3, "C:\\models\\reid_b35491f9.crv", vxa::util::kModelStatusLoaded);
  ASSERT_TRUE(dog.GetModelInfo(key + 3, info));
  EXPECT_EQ(info.model_id, 101);
  EXPECT_EQ(info.model_path, "C:\\models\\reid_b35491f9.crv");
  dog.UnregisterModel(key + 3);
  vxa::SetLogLevel(vxa::kVxaLogWarning);
  testing::internal::CaptureStdout();
  dog.UnregisterModel(key);
  dog.UnregisterModel(key + 1);
  dog.UnregisterModel(key + 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  vxa::SetLogLevel(vxa::kVxaLogInfo);
  EXPECT_FALSE(dog.GetModelInfo(key + 2, info));
}

}  // namespace

namespace {

// Texts of the registry's own shape, read into a form beside the built-in ones.
TEST(RegistryForm, EntriesAccumulatePerIdAndStopAtAnEntryWithoutId) {
  vxa::ModelForm form;
  form.SetIOSMap(R"({"model_config": [
    {"id": 9001, "mnn_model": {"model": "a.crv", "compatible_model": "a_old.crv", "memory": 12},
     "coreml_model": {"model": "a.mlmodelc"}, "json_info": {"model_dir_coreml": "bundle_c"}},
    {"id": 9001, "coreml_model": {"model": "b.mlmodelc"}},
    {"id": 9002, "mnn_model": {"memory": 5}},
    {"is_encrypt": true},
    {"id": 9003, "mnn_model": {"model": "late.crv"}}]})");
  form.SetAndroidMap(R"({"model_config": [
    {"id": 9101, "snpe_model": {"model": "s1.crvdsp", "compatible_model": "s0.crvdsp", "memory": 3}},
    {"id": 9101, "snpe_model": {"model": "s2.crvdsp"}, "mnn_model": {"model": "m.crv"},
     "coreml_model": {"model": "ignored.mlmodelc"},
     "json_info": {"model_dir_mnn": "d_mnn", "model_dir_coreml": "d_coreml", "json_file_coreml": "c.json"}}]})");
  form.ConvertMap();

  const vxa::ModelInfo a = form.GetIOSModelInfo(static_cast<vxa::ModelID>(9001));
  EXPECT_EQ(a.mnn.model_name, "a.crv");
  EXPECT_EQ(a.mnn.compatible_name, "a_old.crv");
  EXPECT_EQ(a.mnn.memory, 12);
  EXPECT_EQ(a.coreml.model_name, "b.mlmodelc");  // only the field the later entry carries
  EXPECT_EQ(a.json_info.model_dir_coreml, "bundle_c");
  const vxa::ModelInfo no_name = form.GetIOSModelInfo(static_cast<vxa::ModelID>(9002));
  EXPECT_EQ(no_name.mnn.model_name, "");
  EXPECT_EQ(no_name.mnn.memory, 5);
  testing::internal::CaptureStderr();
  EXPECT_EQ(form.GetIOSModelInfo(static_cast<vxa::ModelID>(9003)).mnn.model_name, "");  // after the entry without id
  EXPECT_NE(testing::internal::GetCapturedStderr().find("fail to find model id in map_ios"), std::string::npos);

  // A named SNPE file replaces the whole SNPE record; Android reads neither
  // CoreML files nor the CoreML keys of the JSON info.
  const vxa::ModelInfo s = form.GetAndroidModelInfo(static_cast<vxa::ModelID>(9101));
  EXPECT_EQ(s.snpe.model_name, "s2.crvdsp");
  EXPECT_EQ(s.snpe.compatible_name, "");
  EXPECT_EQ(s.snpe.memory, 0);
  EXPECT_EQ(s.mnn.model_name, "m.crv");
  EXPECT_EQ(s.coreml.model_name, "");
  EXPECT_EQ(s.json_info.model_dir_mnn, "d_mnn");
  EXPECT_EQ(s.json_info.model_dir_coreml, "");
  EXPECT_EQ(s.json_info.json_file_coreml, "");

  // Names map back to ids; replaced, compatible and empty names do not.
  EXPECT_EQ(form.GetModelIDFromName("b.mlmodelc", vxa::kPlatformIOS), 9001);
  EXPECT_EQ(form.GetModelIDFromName("a.crv", vxa::kPlatformIOS), 9001);
  EXPECT_EQ(form.GetModelIDFromName("a.mlmodelc", vxa::kPlatformIOS), 0);
  EXPECT_EQ(form.GetModelIDFromName("a_old.crv", vxa::kPlatformIOS), 0);
  EXPECT_EQ(form.GetModelIDFromName("s2.crvdsp", vxa::kPlatformAndroid), 9101);
  EXPECT_EQ(form.GetModelIDFromName("s1.crvdsp", vxa::kPlatformAndroid), 0);
  EXPECT_EQ(form.GetModelIDFromName("ignored.mlmodelc", vxa::kPlatformAndroid), 0);
  // Android falls through to iOS; iOS does not look at Android.
  EXPECT_EQ(form.GetModelIDFromName("b.mlmodelc", vxa::kPlatformAndroid), 9001);
  EXPECT_EQ(form.GetModelIDFromName("m.crv", vxa::kPlatformIOS), 0);
}

// "null" names no model on any platform, even where a text gives a file that name.
TEST(RegistryForm, TheNameNullNamesNoModel) {
  vxa::ModelForm form;
  form.SetIOSMap(R"({"model_config": [{"id": 9301, "mnn_model": {"model": "null"}}]})");
  form.SetAndroidMap(R"({"model_config": [{"id": 9302, "snpe_model": {"model": "null"}}]})");
  form.SetAtelierMap(R"({"model_config": [{"id": 9303, "coreml_model": {"model": "null"}}]})");
  form.ConvertMap();
  ASSERT_EQ(form.GetIOSModelInfo(static_cast<vxa::ModelID>(9301)).mnn.model_name, "null");
  ASSERT_EQ(form.GetAndroidModelInfo(static_cast<vxa::ModelID>(9302)).snpe.model_name, "null");
  ASSERT_EQ(form.GetAtelierModelInfo(static_cast<vxa::ModelID>(9303)).coreml.model_name, "null");
  for (const vxa::Platform platform : {vxa::kPlatformAndroid, vxa::kPlatformIOS, vxa::kPlatformAtelier}) {
    EXPECT_EQ(form.GetModelIDFromName("null", platform), 0) << platform;
  }

  // An object without the entry list adds nothing.
  testing::internal::CaptureStderr();
  form.SetIOSMap(R"({"model_configs": [{"id": 9304, "mnn_model": {"model": "x.crv"}}]})");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("can not find model_config in json file"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(form.GetIOSModelInfo(static_cast<vxa::ModelID>(9304)).mnn.model_name, "");
  testing::internal::GetCapturedStderr();
}

}  // namespace
