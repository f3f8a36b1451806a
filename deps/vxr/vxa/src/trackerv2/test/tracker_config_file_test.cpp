// The reader of tracker configuration files: what it refuses (sizes, JSON,
// ranges, model names that leave the model folder) and what it returns.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "trackerv2/algorithm_param.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace {

namespace fs = std::filesystem;
using vxa::TrackerConfigFile;

class ConfigFolder {
 public:
  ConfigFolder() {
    char templ[] = "/tmp/vxa-trackercfg-XXXXXX";
    const char* made = mkdtemp(templ);
    path_ = made ? made : "";
  }
  ~ConfigFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class TrackerConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    // Refusals are logged; keep the test output to the failures.
    saved_level_ = vxa::GetLogLevel();
    vxa::GetLogLevel() = 0;
  }
  void TearDown() override { vxa::GetLogLevel() = saved_level_; }

  ConfigFolder folder_;
  int saved_level_ = 3;
};

TEST_F(TrackerConfigFileTest, FileSizeAndShape) {
  const std::string good = R"({"person": {"param": {"detect_interval": 3}}})";
  // 10239 bytes are read, 10240 are too many.
  std::string just_fits = good;
  just_fits.resize(TrackerConfigFile::kMaxBytes - 1, ' ');
  std::string too_long = good;
  too_long.resize(TrackerConfigFile::kMaxBytes, ' ');
  struct Case {
    const char* what;
    std::string text;
    int code;
  };
  const Case cases[] = {
      {"good", good, vxa::kConfigFileOk},
      {"10239 bytes", just_fits, vxa::kConfigFileOk},
      {"10240 bytes", too_long, vxa::kConfigFileTooLarge},
      {"text after a zero byte", good + std::string(1, '\0') + "garbage", vxa::kConfigFileOk},
      {"empty", "", vxa::kConfigFileNotJson},
      {"not JSON", "{\"person\": ", vxa::kConfigFileNotJson},
      {"an array", "[1, 2]", vxa::kConfigFileNotJson},
      {"no tracker object", R"({"pet": {}})", vxa::kConfigFileNoSection},
      {"tracker not an object", R"({"person": 3})", vxa::kConfigFileNoSection},
      {"deep nesting", std::string(5000, '[') + std::string(5000, ']'), vxa::kConfigFileNotJson},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrackerConfigFile file;
    EXPECT_EQ(file.Load(folder_.Write("c.json", c.text), "person", folder_.path()), c.code);
    TrackerConfigFile parsed;
    EXPECT_EQ(parsed.Parse(c.text, "person", folder_.path()), c.code);
  }
  TrackerConfigFile file;
  EXPECT_EQ(file.Load(folder_.path() + "/missing.json", "person", folder_.path()), vxa::kConfigFileUnreadable);
  EXPECT_EQ(file.Load(folder_.path(), "person", folder_.path()), vxa::kConfigFileUnreadable);
  // A device never ends: refused before reading.
  EXPECT_EQ(file.Load("/dev/zero", "person", folder_.path()), vxa::kConfigFileUnreadable);
}

TEST_F(TrackerConfigFileTest, NumbersAndTheirRanges) {
  TrackerConfigFile file;
  ASSERT_EQ(file.Parse(R"({"t": {"param": {
      "int": 42, "float_up": 3.7, "float_down": -3.7, "yes": true, "no": false, "text": "3",
      "huge": 1e300, "unsigned": 18446744073709551615, "big_negative": -9223372036854775808,
      "interval_0": 0, "interval_neg": -2, "interval_1": 1,
      "engine_0": 0, "engine_3": 3, "engine_4": 4, "engine_neg": -1, "engine_2": 2,
      "task_2": 2, "task_7": 7, "task_39": 39, "task_40": 40,
      "f": 0.25, "f_huge": 1e39, "flag": true, "flag_int": 1, "obj": {}, "name": "abc"}}})",
                       "t", folder_.path()),
            0);
  struct IntCase {
    const char* key;
    int code;
    int value;
  };
  const IntCase ints[] = {
      {"int", 0, 42},       {"float_up", 0, 3},     {"float_down", 0, -3},  {"yes", 0, 1},
      {"no", 0, 0},         {"text", vxa::kConfigFileWrongType, -99},      {"obj", vxa::kConfigFileWrongType, -99},
      {"huge", vxa::kConfigFileOutOfRange, -99},    {"unsigned", vxa::kConfigFileOutOfRange, -99},
      {"big_negative", vxa::kConfigFileOutOfRange, -99}, {"absent", vxa::kConfigFileMissingKey, -99},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.key);
    int v = -99;
    EXPECT_EQ(file.GetInt("param", c.key, &v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()),
              c.code);
    EXPECT_EQ(v, c.value);
  }
  int v = -99;
  EXPECT_EQ(file.GetInt("nosuch", "int", &v, 0, 100), vxa::kConfigFileNoSection);
  EXPECT_EQ(file.GetInt("param", "int", &v, 0, 41), vxa::kConfigFileOutOfRange);
  EXPECT_EQ(v, -99);

  struct Ranged {
    const char* key;
    int (TrackerConfigFile::*get)(const std::string&, const std::string&, int*) const;
    bool accepted;
  };
  const Ranged ranged[] = {
      {"interval_0", &TrackerConfigFile::GetInterval, false},
      {"interval_neg", &TrackerConfigFile::GetInterval, false},
      {"interval_1", &TrackerConfigFile::GetInterval, true},
      {"engine_0", &TrackerConfigFile::GetEngine, true},
      {"engine_3", &TrackerConfigFile::GetEngine, true},
      {"engine_4", &TrackerConfigFile::GetEngine, true},
      {"engine_neg", &TrackerConfigFile::GetEngine, true},
      {"task_2", &TrackerConfigFile::GetDetectionTask, true},
      {"task_7", &TrackerConfigFile::GetDetectionTask, false},
      {"task_39", &TrackerConfigFile::GetDetectionTask, true},
      {"task_40", &TrackerConfigFile::GetDetectionTask, false},
  };
  for (const Ranged& c : ranged) {
    SCOPED_TRACE(c.key);
    int got = -99;
    EXPECT_EQ((file.*c.get)("param", c.key, &got), c.accepted ? 0 : vxa::kConfigFileOutOfRange);
    if (!c.accepted) {
      EXPECT_EQ(got, -99);
    }
  }
  // An engine code no model knows is still a code: the model refuses it
  // when it opens.
  for (const auto& [key, code] : {std::pair<const char*, int>{"engine_4", 4}, {"engine_neg", -1}}) {
    int got = -99;
    EXPECT_EQ(file.GetEngine("param", key, &got), 0);
    EXPECT_EQ(got, code) << key;
  }

  std::string name;
  EXPECT_EQ(file.GetEngineName("param", "engine_0", &name), 0);
  EXPECT_EQ(name, "coreml");
  EXPECT_EQ(file.GetEngineName("param", "engine_2", &name), 0);
  EXPECT_EQ(name, "tensorrt");
  EXPECT_EQ(file.GetEngineName("param", "engine_3", &name), vxa::kConfigFileOutOfRange);
  EXPECT_EQ(name, "tensorrt");

  float f = 0.0f;
  EXPECT_EQ(file.GetFloat("param", "f", &f), 0);
  EXPECT_EQ(f, 0.25f);
  EXPECT_EQ(file.GetFloat("param", "f_huge", &f), vxa::kConfigFileOutOfRange);
  EXPECT_EQ(file.GetFloat("param", "name", &f), vxa::kConfigFileWrongType);
  bool b = false;
  EXPECT_EQ(file.GetBool("param", "flag", &b), 0);
  EXPECT_TRUE(b);
  EXPECT_EQ(file.GetBool("param", "flag_int", &b), vxa::kConfigFileWrongType);
  std::string s;
  EXPECT_EQ(file.GetString("param", "name", &s), 0);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(file.GetString("param", "int", &s), vxa::kConfigFileWrongType);
}

TEST_F(TrackerConfigFileTest, ModelNamesStayInsideTheModelFolder) {
  const std::string models = folder_.path() + "/models";
  const std::string outside = folder_.path() + "/outside";
  fs::create_directories(models + "/sub");
  fs::create_directories(outside);
  std::ofstream(models + "/m.crv") << "x";
  std::ofstream(outside + "/secret.crv") << "x";
  fs::create_directory_symlink(outside, models + "/escape");
  fs::create_symlink(outside + "/secret.crv", models + "/secret_link.crv");
  fs::create_directory_symlink(models + "/sub", models + "/inner");
  fs::create_directory_symlink(models, folder_.path() + "/models_link");
  // A sibling whose name continues the folder's: joined without a
  // separator, "models" and "_x/m.crv" would name its file.
  fs::create_directories(folder_.path() + "/models_x");
  std::ofstream(folder_.path() + "/models_x/m.crv") << "x";

  struct Case {
    const char* name;
    bool accepted;
  };
  const Case cases[] = {
      {"m.crv", true},
      {"sub/m.crv", true},
      {"./m.crv", true},
      {"not_yet_installed.crv", true},
      {"inner/m.crv", true},
      {"_x/m.crv", true},
      {"../outside/secret.crv", false},
      {"sub/../../outside/secret.crv", false},
      {"sub/../m.crv", false},
      {"..", false},
      {"/etc/passwd", false},
      {"", false},
      {".", false},
      {"escape/secret.crv", false},
      {"secret_link.crv", false},
  };
  for (const std::string& dir : {models, models + "/", folder_.path() + "/models_link"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(dir + " + " + c.name);
      TrackerConfigFile file;
      ASSERT_EQ(file.Parse(std::string(R"({"t": {"model_path": {"m": ")") + c.name + "\"}}}", "t", dir), 0);
      std::string path = "unchanged";
      const int code = file.GetModelPath("model_path", "m", &path);
      if (c.accepted) {
        EXPECT_EQ(code, 0);
        // The folder and the name, with one separator between them.
        EXPECT_EQ(path, (dir.back() == '/' ? dir : dir + "/") + c.name);
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(path, ec);
        EXPECT_EQ(real.string().rfind(fs::canonical(models).string() + "/", 0), 0u) << real;
      } else {
        EXPECT_EQ(code, vxa::kConfigFileUnsafePath);
        EXPECT_EQ(path, "unchanged");
      }
    }
  }
  // A name that is not a string.
  TrackerConfigFile file;
  ASSERT_EQ(file.Parse(R"({"t": {"model_path": {"m": 5}}})", "t", models), 0);
  std::string path;
  EXPECT_EQ(file.GetModelPath("model_path", "m", &path), vxa::kConfigFileWrongType);
}

TEST_F(TrackerConfigFileTest, AlgorithmSectionsFromTheFile) {
  const std::string models = folder_.path() + "/";
  const std::string good = R"({"t": {"AlgorithmParam": {
      "model_path": {"siamrpn_template": "rpn_t.crv", "siamrpn_head": "rpn_h.crv", "siamrpn_search_onnx": "",
                     "siammask_detect": "mask_d.crv", "fairsot": "sub/fair.crv"},
      "param": {"siamrpn_model_engine": 0, "siammask_model_engine": 2, "fairsot_model_engine": 1,
                "use_serialized_engine": 0}}}})";
  TrackerConfigFile file;
  ASSERT_EQ(file.Parse(good, "t", models), 0);
  vxt::AlgorithmParam param;
  param.siamrpn_search_onnx = "preset";
  ASSERT_EQ(file.ReadAlgorithmParam(&param), 0);
  EXPECT_EQ(param.siamrpn_template, models + "rpn_t.crv");
  EXPECT_EQ(param.siamrpn_head, models + "rpn_h.crv");
  EXPECT_EQ(param.siamrpn_search_onnx, "");
  EXPECT_EQ(param.siamrpn_detect, "");
  EXPECT_EQ(param.siammask_detect, models + "mask_d.crv");
  EXPECT_EQ(param.fairsot, models + "sub/fair.crv");
  EXPECT_EQ(param.siamrpn_model_engine, "coreml");
  EXPECT_EQ(param.siammask_model_engine, "tensorrt");
  EXPECT_EQ(param.fairsot_model_engine, "mnn");
  EXPECT_EQ(param.use_serialized_engine, 0);

  struct Case {
    const char* what;
    std::string text;
    int code;
  };
  const Case refused[] = {
      {"engine outside the table", R"({"t": {"AlgorithmParam": {"model_path": {"siamrpn_template": "a.crv"},
          "param": {"siamrpn_model_engine": 3}}}})", vxa::kConfigFileOutOfRange},
      {"name leaving the folder", R"({"t": {"AlgorithmParam": {"model_path": {"siamrpn_template": "a.crv",
          "fairsot": "../x.crv"}, "param": {}}}})", vxa::kConfigFileUnsafePath},
      {"serialized flag of 2", R"({"t": {"AlgorithmParam": {"model_path": {},
          "param": {"use_serialized_engine": 2}}}})", vxa::kConfigFileOutOfRange},
      {"name not a string", R"({"t": {"AlgorithmParam": {"model_path": {"siamrpn_head": []}}}})",
       vxa::kConfigFileWrongType},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    TrackerConfigFile bad;
    ASSERT_EQ(bad.Parse(c.text, "t", models), 0);
    vxt::AlgorithmParam kept;
    EXPECT_EQ(bad.ReadAlgorithmParam(&kept), c.code);
    // Nothing of a refused file is taken.
    EXPECT_EQ(kept.siamrpn_template, "");
    EXPECT_EQ(kept.siamrpn_model_engine, "mnn");
    EXPECT_EQ(kept.use_serialized_engine, 1);
  }
  // No algorithm object: the record keeps its values.
  TrackerConfigFile none;
  ASSERT_EQ(none.Parse(R"({"t": {"param": {}}})", "t", models), 0);
  vxt::AlgorithmParam untouched;
  EXPECT_EQ(none.ReadAlgorithmParam(&untouched), 0);
  EXPECT_EQ(untouched.siamrpn_model_engine, "mnn");
}

}  // namespace
