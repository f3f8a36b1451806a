// The reader of tracker configuration files: what it refuses (sizes, JSON,
// ranges, model names that leave the model folder) and what it returns.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "llog/log_capture.h"
#include "trackerv2/tracker_config_file.h"
#include "util/vxa_log.h"

namespace {

namespace fs = std::filesystem;
using vxa::TrackerConfigFile;

using CfgJson = nlohmann::json;

const std::string kCfgWording = "Error reading configuration file for tracker: ";

// The messages of the error lines logged since `log` began, in order: what
// follows the line's head ("[time]  pid tid E file:line:  "), with the
// carriage return a message may end in.
std::vector<std::string> CfgErrorLines(const crv::testing::LogCapture& log) {
  std::vector<std::string> found;
  std::istringstream lines(log.Text());
  for (std::string line; std::getline(lines, line);) {
    const size_t level = line.find(" E ");
    if (level == std::string::npos) continue;
    const size_t head_end = line.find(":  ", level);
    found.push_back(head_end == std::string::npos ? line : line.substr(head_end + 3));
  }
  return found;
}

// What the JSON library itself says when `text` (a C string: it ends at its
// first zero byte) is parsed, `names` are looked up from the document down,
// with its checked at() or, `by_name`, its inserting operator[], and the
// value is converted with get<T>(): the exception's text, or empty when it
// takes it all (the value then in `got`, when given).
template <typename T>
std::string CfgLibrary(const std::string& text, std::initializer_list<const char*> names, bool by_name,
                       T* got = nullptr) {
  try {
    CfgJson doc = CfgJson::parse(text.c_str());
    CfgJson* node = &doc;
    for (const char* name : names) node = by_name ? &(*node)[name] : &node->at(name);
    if (got != nullptr) {
      *got = node->get<T>();
    } else if (std::is_arithmetic<T>::value && !std::is_same<T, bool>::value) {
      // get<T>() of an int, a float or a long double takes the same values
      // (numbers and booleans) and refuses with the same text; a long
      // double holds a number no int or float could. (A double would not
      // do: the library's conversion to its own number types refuses
      // booleans.)
      (void)node->get<long double>();
    } else {
      (void)node->get<T>();
    }
  } catch (const CfgJson::exception& e) {
    return e.what();
  }
  return std::string();
}

std::string CfgFloatText(float f) {
  char text[64];
  std::snprintf(text, sizeof(text), "%a", static_cast<double>(f));
  return text;
}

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
  vxa::GetLogLevel() = vxa::kVxaLogError;
  const std::string good = R"({"person": {"param": {"detect_interval": 3}}})";
  // 10239 bytes are read, 10240 are too many.
  std::string just_fits = good;
  just_fits.resize(TrackerConfigFile::kMaxBytes - 1, ' ');
  std::string too_long = good;
  too_long.resize(TrackerConfigFile::kMaxBytes, ' ');
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // A document that parses but holds no tracker object loads; its first
  // lookup is refused with the library's text for that lookup.
  struct Case {
    const char* what;
    std::string text;
    int code;
    int lookup;
  };
  const Case cases[] = {
      {"good", good, vxa::kConfigFileOk, vxa::kConfigFileOk},
      {"10239 bytes", just_fits, vxa::kConfigFileOk, vxa::kConfigFileOk},
      {"10240 bytes", too_long, vxa::kConfigFileTooLarge, -1},
      {"text after a zero byte", good + std::string(1, '\0') + "garbage", vxa::kConfigFileOk, vxa::kConfigFileOk},
      {"a zero byte inside a string", std::string("{\"person\": \"ab") + '\0' + "c\"}", vxa::kConfigFileNotJson, -1},
      {"empty", "", vxa::kConfigFileNotJson, -1},
      {"blank", " \n\t ", vxa::kConfigFileNotJson, -1},
      {"cut short", "{\"person\": ", vxa::kConfigFileNotJson, -1},
      {"text after the document", good + " x", vxa::kConfigFileNotJson, -1},
      {"a comma too many", R"({"person": {"param": {"detect_interval": 3,}}})", vxa::kConfigFileNotJson, -1},
      {"a number too large", R"({"person": 1e999})", vxa::kConfigFileNotJson, -1},
      {"not UTF-8", "{\"person\": \"\xff\"}", vxa::kConfigFileNotJson, -1},
      {"an array", "[1, 2]", vxa::kConfigFileOk, vxa::kConfigFileNoSection},
      {"a bare number", "42", vxa::kConfigFileOk, vxa::kConfigFileNoSection},
      {"null", "null", vxa::kConfigFileOk, vxa::kConfigFileNoSection},
      {"no tracker object", R"({"pet": {"param": {"detect_interval": 3}}})", vxa::kConfigFileOk,
       vxa::kConfigFileNoSection},
      {"tracker not an object", R"({"person": 3})", vxa::kConfigFileOk, vxa::kConfigFileNoSection},
      {"deep nesting", deep, vxa::kConfigFileOk, vxa::kConfigFileNoSection},
  };
  for (const Case& c : cases) {
    for (const bool from_disk : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (from_disk ? " (file)" : " (text)"));
      TrackerConfigFile file;
      crv::testing::LogCapture log;
      const int code = from_disk ? file.Load(folder_.Write("c.json", c.text), "person", folder_.path())
                                 : file.Parse(c.text, "person", folder_.path());
      EXPECT_EQ(code, c.code);
      // What the library says of the text, read as a C string (up to its
      // first zero byte).
      std::string parse_error;
      try {
        (void)CfgJson::parse(c.text.c_str());
      } catch (const CfgJson::exception& e) {
        parse_error = e.what();
      }
      if (c.code == vxa::kConfigFileTooLarge) {
        EXPECT_EQ(CfgErrorLines(log), std::vector<std::string>{"Read config file buffer length is beyond max num."});
        EXPECT_EQ(file.Error(), "");
        continue;
      }
      if (c.code == vxa::kConfigFileNotJson) {
        ASSERT_FALSE(parse_error.empty());
        EXPECT_EQ(CfgErrorLines(log), std::vector<std::string>{kCfgWording + parse_error + "\r"});
        EXPECT_EQ(file.Error(), parse_error);
        continue;
      }
      EXPECT_EQ(parse_error, "");
      EXPECT_EQ(CfgErrorLines(log), std::vector<std::string>{});
      crv::testing::LogCapture lookup_log;
      int interval = -77;
      EXPECT_EQ(file.GetInterval("param", "detect_interval", &interval), c.lookup);
      const std::string refusal = CfgLibrary<int>(c.text, {"person", "param", "detect_interval"}, false);
      if (c.lookup == vxa::kConfigFileOk) {
        EXPECT_EQ(interval, 3);
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(CfgErrorLines(lookup_log), std::vector<std::string>{});
      } else {
        EXPECT_EQ(interval, -77);
        ASSERT_FALSE(refusal.empty());
        EXPECT_EQ(CfgErrorLines(lookup_log), std::vector<std::string>{kCfgWording + refusal + "\r"});
        EXPECT_EQ(file.Error(), refusal);
      }
    }
  }

  // Files that cannot be read: the opening line, nothing kept of an earlier
  // document, no refusal text.
  const std::string unreadable[] = {
      folder_.path() + "/missing.json",
      folder_.path(),
      // A device never ends: refused before reading.
      "/dev/zero",
      // Opens, but reading it at offset 0 fails.
      "/proc/self/mem",
  };
  for (const std::string& path : unreadable) {
    SCOPED_TRACE(path);
    TrackerConfigFile file;
    ASSERT_EQ(file.Parse("{", "person", folder_.path()), vxa::kConfigFileNotJson);
    ASSERT_EQ(file.Parse(good, "person", folder_.path()), vxa::kConfigFileOk);
    ASSERT_EQ(file.Error(), "");
    file.Refuse("an earlier refusal");
    crv::testing::LogCapture log;
    EXPECT_EQ(file.Load(path, "person", folder_.path()), vxa::kConfigFileUnreadable);
    EXPECT_EQ(CfgErrorLines(log), std::vector<std::string>{"Fail to open configuration file for tracker."});
    EXPECT_EQ(file.Error(), "");
    int interval = -77;
    EXPECT_NE(file.GetInterval("param", "detect_interval", &interval), vxa::kConfigFileOk);
    EXPECT_EQ(interval, -77);
  }
  // Nor does a text that is refused.
  for (const std::string& refused : {too_long, std::string("{")}) {
    TrackerConfigFile again;
    ASSERT_EQ(again.Parse(good, "person", folder_.path()), vxa::kConfigFileOk);
    EXPECT_NE(again.Parse(refused, "person", folder_.path()), vxa::kConfigFileOk);
    int interval = -77;
    EXPECT_NE(again.GetInterval("param", "detect_interval", &interval), vxa::kConfigFileOk);
    EXPECT_EQ(interval, -77);
  }
  // A new document clears the last refusal.
  TrackerConfigFile file;
  ASSERT_EQ(file.Parse("[", "person", folder_.path()), vxa::kConfigFileNotJson);
  EXPECT_NE(file.Error(), "");
  EXPECT_EQ(file.Load(folder_.Write("c.json", good), "person", folder_.path()), vxa::kConfigFileOk);
  EXPECT_EQ(file.Error(), "");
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

// A getter run on "t" / "s/sub" / "k" of a document, its output starting
// from a mark of its own; what it stored is shown as text.
struct CfgGetter {
  const char* name;
  // A getter of strings: looked up by name once the reader is told so.
  bool text;
  // What the output holds before the getter runs, as text.
  const char* mark;
  int (*run)(const TrackerConfigFile& file, std::string* stored);
  // The library's answer for the same document and lookup (empty when it
  // takes the value) and, when `expected` is given, what the getter stores
  // of the value the library gives.
  std::string (*library)(const std::string& doc, bool by_name, const std::string& models, std::string* expected);
};

// The engine-name table: engine numbers 0, 1 and 2.
const char* const kCfgEngineNames[] = {"coreml", "mnn", "tensorrt"};

template <typename T>
std::string CfgLibraryAt(const std::string& doc, bool by_name, T* got) {
  return CfgLibrary<T>(doc, {"t", "s", "sub", "k"}, by_name, got);
}

// A getter of an int with one of the reader's int getters.
template <int (TrackerConfigFile::*Get)(const std::string&, const std::string&, int*) const>
int CfgRunInt(const TrackerConfigFile& file, std::string* stored) {
  int v = -77;
  const int code = (file.*Get)("s/sub", "k", &v);
  *stored = std::to_string(v);
  return code;
}

std::string CfgLibraryInt(const std::string& doc, bool, const std::string&, std::string* expected) {
  int v = 0;
  const std::string refusal = CfgLibraryAt<int>(doc, false, expected ? &v : nullptr);
  if (expected) *expected = std::to_string(v);
  return refusal;
}

int CfgGetIntAnyValue(const TrackerConfigFile& file, const std::string& section, const std::string& key, int* v) {
  return file.GetInt(section, key, v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

const CfgGetter kCfgGetters[] = {
    {"GetString", true, "unchanged",
     [](const TrackerConfigFile& file, std::string* stored) {
       std::string v = "unchanged";
       const int code = file.GetString("s/sub", "k", &v);
       *stored = v;
       return code;
     },
     [](const std::string& doc, bool by_name, const std::string&, std::string* expected) {
       return CfgLibraryAt<std::string>(doc, by_name, expected);
     }},
    {"GetModelPath", true, "unchanged",
     [](const TrackerConfigFile& file, std::string* stored) {
       std::string v = "unchanged";
       const int code = file.GetModelPath("s/sub", "k", &v);
       *stored = v;
       return code;
     },
     [](const std::string& doc, bool by_name, const std::string& models, std::string* expected) {
       std::string name;
       const std::string refusal = CfgLibraryAt<std::string>(doc, by_name, expected ? &name : nullptr);
       // The folder followed directly by the name.
       if (expected) *expected = models + name;
       return refusal;
     }},
    {"GetInt", false, "-77",
     [](const TrackerConfigFile& file, std::string* stored) {
       int v = -77;
       const int code = CfgGetIntAnyValue(file, "s/sub", "k", &v);
       *stored = std::to_string(v);
       return code;
     },
     CfgLibraryInt},
    {"GetEngine", false, "-77", CfgRunInt<&TrackerConfigFile::GetEngine>, CfgLibraryInt},
    {"GetEngineName", false, "unchanged",
     [](const TrackerConfigFile& file, std::string* stored) {
       std::string v = "unchanged";
       const int code = file.GetEngineName("s/sub", "k", &v);
       *stored = v;
       return code;
     },
     [](const std::string& doc, bool, const std::string&, std::string* expected) {
       int engine = -1;
       const std::string refusal = CfgLibraryAt<int>(doc, false, expected ? &engine : nullptr);
       if (expected) *expected = engine >= 0 && engine <= 2 ? kCfgEngineNames[engine] : "no engine";
       return refusal;
     }},
    {"GetInterval", false, "-77", CfgRunInt<&TrackerConfigFile::GetInterval>, CfgLibraryInt},
    {"GetDetectionTask", false, "-77", CfgRunInt<&TrackerConfigFile::GetDetectionTask>, CfgLibraryInt},
    {"GetFloat", false, "-0x1.36p+6",
     [](const TrackerConfigFile& file, std::string* stored) {
       float v = -77.5f;
       const int code = file.GetFloat("s/sub", "k", &v);
       *stored = CfgFloatText(v);
       return code;
     },
     [](const std::string& doc, bool, const std::string&, std::string* expected) {
       float v = 0.0f;
       const std::string refusal = CfgLibraryAt<float>(doc, false, expected ? &v : nullptr);
       if (expected) *expected = CfgFloatText(v);
       return refusal;
     }},
    {"GetBool", false, "true",
     [](const TrackerConfigFile& file, std::string* stored) {
       bool v = true;
       const int code = file.GetBool("s/sub", "k", &v);
       *stored = v ? "true" : "false";
       return code;
     },
     [](const std::string& doc, bool, const std::string&, std::string* expected) {
       bool v = false;
       const std::string refusal = CfgLibraryAt<bool>(doc, false, expected ? &v : nullptr);
       if (expected) *expected = v ? "true" : "false";
       return refusal;
     }},
};
constexpr size_t kCfgGetterCount = sizeof(kCfgGetters) / sizeof(kCfgGetters[0]);

// What the getters do with a document, one letter per getter in the order
// of kCfgGetters: T takes the value the library gives, L is refused by the
// library (its text logged) with `code`, or `named_code` for a string
// looked up by name, R is refused by the reader's own range check (with a
// text naming the key).
struct CfgOutcome {
  std::string doc;
  std::string letters;
  int code;
  int named_code;
};

void CfgCheckGetters(const std::string& models, const CfgOutcome& row, bool by_name) {
  const std::string prefix = "TvkHeadTracker: ";
  ASSERT_EQ(row.letters.size(), kCfgGetterCount) << row.doc;
  for (size_t g = 0; g < kCfgGetterCount; ++g) {
    const CfgGetter& getter = kCfgGetters[g];
    const char letter = row.letters[g];
    SCOPED_TRACE(std::string(getter.name) + (by_name ? " by name" : "") + " on " + row.doc);
    TrackerConfigFile file(prefix);
    ASSERT_EQ(file.Parse(row.doc, "t", models), vxa::kConfigFileOk);
    if (by_name) file.LookUpStringsByName();
    const bool named = by_name && getter.text;
    const bool had_key = file.Has("s/sub", "k");
    crv::testing::LogCapture log;
    std::string stored;
    const int code = getter.run(file, &stored);
    const std::vector<std::string> lines = CfgErrorLines(log);
    // Looking a string up by name leaves the document as it was.
    EXPECT_EQ(file.Has("s/sub", "k"), had_key);
    if (letter == 'T') {
      std::string expected;
      EXPECT_EQ(getter.library(row.doc, named, models, &expected), "");
      EXPECT_EQ(code, vxa::kConfigFileOk);
      EXPECT_EQ(stored, expected);
      EXPECT_EQ(lines, std::vector<std::string>{});
      EXPECT_EQ(file.Error(), "");
      continue;
    }
    EXPECT_EQ(stored, getter.mark);
    if (letter == 'L') {
      const std::string refusal = getter.library(row.doc, named, models, nullptr);
      ASSERT_FALSE(refusal.empty());
      EXPECT_EQ(code, named ? row.named_code : row.code);
      EXPECT_EQ(lines, std::vector<std::string>{prefix + kCfgWording + refusal + "\r"});
      EXPECT_EQ(file.Error(), refusal);
      continue;
    }
    // The library takes the value; the reader refuses it, naming the key.
    EXPECT_EQ(getter.library(row.doc, named, models, nullptr), "");
    EXPECT_EQ(code, vxa::kConfigFileOutOfRange);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], prefix + kCfgWording + file.Error() + "\r");
    EXPECT_NE(file.Error().find("\"k\""), std::string::npos) << file.Error();
  }
}

TEST_F(TrackerConfigFileTest, LookupsAreRefusedWithTheLibrarysText) {
  vxa::GetLogLevel() = vxa::kVxaLogError;
  const std::string models = folder_.path() + "/models";
  // Where the lookup fails before there is a value: every getter refused,
  // with the code of the checked lookup and that of a lookup by name.
  const int kSection = vxa::kConfigFileNoSection;
  const int kKey = vxa::kConfigFileMissingKey;
  const std::string all(kCfgGetterCount, 'L');
  const CfgOutcome rows[] = {
      {R"({"u": {"s": {"sub": {"k": 2}}}})", all, kSection, kKey},
      {R"({"t": [1]})", all, kSection, kSection},
      {R"({"t": "s"})", all, kSection, kSection},
      {R"({"t": null})", all, kSection, kKey},
      {R"([{"t": {"s": {"sub": {"k": 2}}}}])", all, kSection, kSection},
      {R"("t")", all, kSection, kSection},
      {"2", all, kSection, kSection},
      {"null", all, kSection, kKey},
      {R"({"t": {"x": {"sub": {"k": 2}}, "k": 2}})", all, kSection, kKey},
      {R"({"t": {"s": 5}})", all, kSection, kSection},
      {R"({"t": {"s": null}})", all, kSection, kKey},
      {R"({"t": {"s": {"k": 2}}})", all, kSection, kKey},
      {R"({"t": {"s": {"sub": "k"}}})", all, kSection, kSection},
      {R"({"t": {"s": {"sub": ["k"]}}})", all, kSection, kSection},
      {R"({"t": {"s": {"sub": {"K": 2, "k ": 2}}}})", all, kKey, kKey},
      {R"({"t": {"s": {"sub": {}}}})", all, kKey, kKey},
  };
  for (const CfgOutcome& row : rows) {
    CfgCheckGetters(models, row, false);
    CfgCheckGetters(models, row, true);
  }
}

TEST_F(TrackerConfigFileTest, ValuesAreConvertedAsTheLibraryConvertsThem) {
  vxa::GetLogLevel() = vxa::kVxaLogError;
  const std::string models = folder_.path() + "/models";
  // Getters: GetString, GetModelPath, GetInt (any int), GetEngine,
  // GetEngineName, GetInterval, GetDetectionTask, GetFloat, GetBool.
  // Integers take any number (a real cut toward zero) and a boolean, reals
  // any number and a boolean, booleans only a boolean, strings only a
  // string.
  struct Row {
    const char* value;
    const char* letters;
  };
  const Row rows[] = {
      {R"("m.crv")", "TTLLLLLLL"},
      {R"("sub/m.crv")", "TTLLLLLLL"},
      {R"("2")", "TTLLLLLLL"},
      {R"("../m.crv")", "TTLLLLLLL"},
      {R"("")", "TTLLLLLLL"},
      {"2", "LLTTTTTTL"},
      {"2.9", "LLTTTTTTL"},
      {"-2.9", "LLTTRRRTL"},
      {"0.5", "LLTTTRTTL"},
      {"true", "LLTTTTTTT"},
      {"false", "LLTTTRTTT"},
      {"3", "LLTTRTTTL"},
      {"7", "LLTTRTRTL"},
      {"39", "LLTTRTTTL"},
      {"40", "LLTTRTRTL"},
      {"-2147483648", "LLTTRRRTL"},
      {"2147483647", "LLTTRTRTL"},
      {"2147483648", "LLRRRRRTL"},
      {"-2147483649", "LLRRRRRTL"},
      // 2^53 + 2^29 + 1: as a float, not first rounded to a double.
      {"9007199791611905", "LLRRRRRTL"},
      {"18446744073709551615", "LLRRRRRTL"},
      {"1e39", "LLRRRRRRL"},
      {"-3.4e38", "LLRRRRRTL"},
      {"null", "LLLLLLLLL"},
      {"[]", "LLLLLLLLL"},
      {"[2]", "LLLLLLLLL"},
      {"{}", "LLLLLLLLL"},
      {R"({"k": 2})", "LLLLLLLLL"},
  };
  for (const Row& r : rows) {
    // Keys of the same name elsewhere in the document are not the key.
    const std::string doc = std::string(R"({"k": "a.crv", "t": {"k": "a.crv", "s": {"k": 1, "sub": {"a": "a.crv", "k": )") +
                            r.value + R"(, "z": 5}}}, "z": 1})";
    const CfgOutcome row{doc, r.letters, vxa::kConfigFileWrongType, vxa::kConfigFileWrongType};
    CfgCheckGetters(models, row, false);
    CfgCheckGetters(models, row, true);
  }
}

TEST_F(TrackerConfigFileTest, RefusalsOfTheCallerTakeTheSameLine) {
  vxa::GetLogLevel() = vxa::kVxaLogError;
  for (const std::string& prefix : {std::string(), std::string("TvkHeadTracker: ")}) {
    SCOPED_TRACE(prefix);
    TrackerConfigFile file(prefix);
    ASSERT_EQ(file.Parse(R"({"t": {"param": {"n": 1}}})", "t", folder_.path()), vxa::kConfigFileOk);
    crv::testing::LogCapture log;
    file.Refuse("task type \"medium\" names no task");
    EXPECT_EQ(CfgErrorLines(log),
              std::vector<std::string>{prefix + kCfgWording + "task type \"medium\" names no task\r"});
    EXPECT_EQ(file.Error(), "task type \"medium\" names no task");
    // A new document starts without a refusal.
    ASSERT_EQ(file.Parse(R"({"t": {}})", "t", folder_.path()), vxa::kConfigFileOk);
    EXPECT_EQ(file.Error(), "");
  }
  // Below the error level nothing is written, yet the refusal is kept.
  vxa::GetLogLevel() = vxa::kVxaLogNone;
  TrackerConfigFile quiet;
  ASSERT_EQ(quiet.Parse("{}", "t", folder_.path()), vxa::kConfigFileOk);
  crv::testing::LogCapture log;
  int n = 0;
  EXPECT_EQ(quiet.GetInt("param", "n", &n, 0, 1), vxa::kConfigFileNoSection);
  EXPECT_EQ(CfgErrorLines(log), std::vector<std::string>{});
  EXPECT_EQ(quiet.Error(), CfgLibrary<int>("{}", {"t", "param", "n"}, false));
  EXPECT_NE(quiet.Error(), "");
}

TEST_F(TrackerConfigFileTest, ModelNamesFollowTheModelFolderAsWritten) {
  // The folder is put in front of the name as it is: a folder written
  // without its separator runs into the name.
  struct Case {
    const char* dir;
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"models/", "det.bin", "models/det.bin"},
      {"models", "det.bin", "modelsdet.bin"},
      {"/opt/m/", "sub/r.crv", "/opt/m/sub/r.crv"},
      {"models/", "../shared/det.bin", "models/../shared/det.bin"},
      {"", "det.bin", "det.bin"},
      {"models/", "", "models/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
    TrackerConfigFile file;
    ASSERT_EQ(file.Parse(std::string(R"({"t": {"model_path": {"m": ")") + c.name + "\"}}}", "t", c.dir), 0);
    std::string path = "unchanged";
    EXPECT_EQ(file.GetModelPath("model_path", "m", &path), 0);
    EXPECT_EQ(path, c.path);
  }
  // A name that is not a string.
  TrackerConfigFile file;
  ASSERT_EQ(file.Parse(R"({"t": {"model_path": {"m": 5}}})", "t", "models/"), 0);
  std::string path = "unchanged";
  EXPECT_EQ(file.GetModelPath("model_path", "m", &path), vxa::kConfigFileWrongType);
  EXPECT_EQ(path, "unchanged");
}

}  // namespace

namespace {

// One document, two trackers' objects: the second is read without parsing
// the file again, and one it lacks is refused by the first lookup in it,
// with the library's text.
TEST_F(TrackerConfigFileTest, AnotherObjectOfTheSameDocument) {
  vxa::GetLogLevel() = vxa::kVxaLogError;
  const std::string doc = R"({"a": {"param": {"n": 1}}, "b": {"param": {"n": 2}}})";
  TrackerConfigFile file;
  ASSERT_EQ(file.Parse(doc, "a", "models/"), 0);
  int n = 0;
  ASSERT_EQ(file.GetInt("param", "n", &n, 0, 9), 0);
  EXPECT_EQ(n, 1);
  file.UseObject("b");
  ASSERT_EQ(file.GetInt("param", "n", &n, 0, 9), 0);
  EXPECT_EQ(n, 2);
  file.UseObject("c");
  crv::testing::LogCapture log;
  EXPECT_EQ(file.GetInt("param", "n", &n, 0, 9), vxa::kConfigFileNoSection);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(CfgErrorLines(log), std::vector<std::string>{kCfgWording + CfgLibrary<int>(doc, {"c", "param", "n"}, false) +
                                                         "\r"});
}

}  // namespace
