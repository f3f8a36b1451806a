// The identity gallery: its records and replacement rule, files written by
// Python's json module read back exactly, and damaged or lying files
// refused without touching the gallery or the file on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "application/face_recognition/database/simple_database/simple_database.h"
#include "generated_models_env.h"
#include "llog/log_capture.h"
#include "util/vxa_log.h"

namespace {

using vxa::face_recognition::QueryResult;
using vxa::face_recognition::SimpleDatabase;

std::string GalleryRead(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void GalleryWrite(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::vector<float> GalleryUnit(size_t length, size_t axis, float value = 1.0f) {
  std::vector<float> v(length, 0.0f);
  v[axis] = value;
  return v;
}

void GalleryOracle(const std::string& mode, const std::string& dir) {
  const std::string cmd = VEYRA_PYTHON " '" VEYRA_GALLERY_ORACLE "' " + mode + " '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

template <typename T>
std::vector<T> GalleryValues(const std::string& path) {
  const std::string bytes = GalleryRead(path);
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

TEST(SimpleDatabase, PythonFilesReadBackExactlyAndMatchLikeScipy) {
  vxa_test::ScratchDir dir("gallery-py");
  GalleryOracle("write", dir.path());
  const std::vector<float> values = GalleryValues<float>(dir.path() + "/records.f32");
  std::vector<std::string> names;
  {
    std::ifstream f(dir.path() + "/names.txt");
    for (std::string line; std::getline(f, line);) names.push_back(line);
  }
  ASSERT_EQ(values.size(), names.size() * 256);

  SimpleDatabase gallery(256);
  for (size_t k = 0; k < 3; ++k) ASSERT_EQ(gallery.Insert("before", GalleryUnit(256, k)), 0);
  ASSERT_EQ(gallery.Load(dir.path() + "/gallery.json"), 0);
  ASSERT_EQ(gallery.RecordCount(), names.size() + 3);
  // Numbered on from the gallery's last record, in file order.
  for (size_t i = 0; i < names.size(); ++i) {
    const uint64_t record = 4 + i;
    ASSERT_NE(gallery.NameOf(record), nullptr);
    EXPECT_EQ(*gallery.NameOf(record), names[i]);
    const std::vector<float>* f = gallery.FeatureOf(record);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->size(), 256u);
    EXPECT_EQ(std::memcmp(f->data(), values.data() + i * 256, 256 * sizeof(float)), 0) << "record " << record;
  }
  // Seven of one identity from a file are all kept.
  EXPECT_EQ(gallery.RecordsOf("astrid").size(), 7u);

  const std::vector<float> queries = GalleryValues<float>(dir.path() + "/queries.f32");
  std::ifstream best(dir.path() + "/best.txt");
  SimpleDatabase loaded(256);
  ASSERT_EQ(loaded.Load(dir.path() + "/gallery.json"), 0);
  for (size_t q = 0; q * 256 < queries.size(); ++q) {
    std::string line;
    ASSERT_TRUE(std::getline(best, line));
    const size_t tab = line.rfind('\t');
    QueryResult result;
    ASSERT_EQ(loaded.QueryTop(std::vector<float>(queries.begin() + q * 256, queries.begin() + (q + 1) * 256), result),
              0);
    EXPECT_EQ(result.name, line.substr(0, tab)) << "query " << q;
    EXPECT_NEAR(result.score, std::stod(line.substr(tab + 1)), 1e-5) << "query " << q;
  }

  // Saved again, Python reads the very same numbers.
  ASSERT_EQ(loaded.Save(dir.path() + "/saved.json"), 0);
  GalleryOracle("check", dir.path());
  const std::string text = GalleryRead(dir.path() + "/saved.json");
  EXPECT_EQ(text.rfind("[\n    {\n        \"feat\": [\n            ", 0), 0u) << text.substr(0, 80);

  // A full identity replaces instead of growing.
  ASSERT_EQ(loaded.Insert("astrid", GalleryUnit(256, 9)), 0);
  EXPECT_EQ(loaded.RecordsOf("astrid").size(), 7u);
}

TEST(SimpleDatabase, FullIdentityReplacesItsMostSimilarRecord) {
  SimpleDatabase gallery(8);
  ASSERT_EQ(gallery.Insert("a", GalleryUnit(8, 0)), 0);
  ASSERT_EQ(gallery.Insert("b", GalleryUnit(8, 0)), 0);
  ASSERT_EQ(gallery.Insert("a", GalleryUnit(8, 1)), 0);
  EXPECT_EQ(gallery.RecordsOf("a"), (std::vector<uint64_t>{1, 3}));
  for (size_t k = 2; k < 5; ++k) ASSERT_EQ(gallery.Insert("a", GalleryUnit(8, k)), 0);
  EXPECT_EQ(gallery.RecordsOf("a"), (std::vector<uint64_t>{1, 3, 4, 5, 6}));
  // Like the third: takes its slot under a new number.
  ASSERT_EQ(gallery.Update("a", GalleryUnit(8, 2, 3.0f)), 0);
  EXPECT_EQ(gallery.RecordsOf("a"), (std::vector<uint64_t>{1, 3, 7, 5, 6}));
  EXPECT_EQ(gallery.FeatureOf(4), nullptr);
  EXPECT_EQ(gallery.NameOf(4), nullptr);
  // Like none of them: the first slot.
  ASSERT_EQ(gallery.Insert("a", GalleryUnit(8, 7)), 0);
  EXPECT_EQ(gallery.RecordsOf("a"), (std::vector<uint64_t>{8, 3, 7, 5, 6}));
  // Deleting keeps the count going.
  ASSERT_EQ(gallery.Delete("a"), 0);
  ASSERT_EQ(gallery.Delete("nobody %s %n"), 0);
  EXPECT_EQ(gallery.RecordCount(), 1u);
  ASSERT_EQ(gallery.Insert("c", GalleryUnit(8, 1)), 0);
  EXPECT_EQ(gallery.RecordsOf("c"), (std::vector<uint64_t>{9}));

  // Opposite to every record: each score rounds to -1, none is above the
  // starting value, and the first slot is replaced.
  SimpleDatabase opposite(4);
  for (int k = 0; k < 5; ++k) ASSERT_EQ(opposite.Insert("a", {1000.0f * (k + 1), 0, 0, 0}), 0);
  ASSERT_EQ(opposite.Insert("a", {-1000.0f, 0, 0, 0}), 0);
  EXPECT_EQ(opposite.RecordsOf("a"), (std::vector<uint64_t>{6, 2, 3, 4, 5}));
}

TEST(SimpleDatabase, QueriesOfEveryLength) {
  SimpleDatabase gallery(4);
  QueryResult result;
  result.name = "stale";
  result.score = 5;
  ASSERT_EQ(gallery.QueryTop({1, 2, 3, 4}, result), 0);
  EXPECT_EQ(result.name, "");
  EXPECT_EQ(result.score, 0.0f);
  ASSERT_EQ(gallery.Insert("x", {0, 1, 0, 0}), 0);
  ASSERT_EQ(gallery.Insert("y", {0, 1, 0, 0, 99}), 0);
  ASSERT_EQ(gallery.QueryTop({0, 5, 0, 0, -99, -99}, result), 0);
  // Equal scores: the lower record; only the first four elements count.
  EXPECT_EQ(result.name, "x");
  EXPECT_NEAR(result.score, 1.0f, 1e-5);
  ASSERT_EQ(gallery.QueryTop({}, result), 0);
  EXPECT_EQ(result.name, "x");
  EXPECT_EQ(result.score, 0.0f);
  // The 0.00001 under the division: a zero query scores 0, not a NaN, and
  // two equal features of length 0.001 score 1e-6 / (1e-6 + 1e-5) = 1/11.
  ASSERT_EQ(gallery.QueryTop({0, 0, 0, 0}, result), 0);
  EXPECT_EQ(result.name, "x");
  EXPECT_EQ(result.score, 0.0f);
  SimpleDatabase small(4);
  ASSERT_EQ(small.Insert("s", {0.001f, 0, 0, 0}), 0);
  ASSERT_EQ(small.QueryTop({0.001f, 0, 0, 0}, result), 0);
  EXPECT_NEAR(result.score, 1.0f / 11.0f, 1e-5);
  // A feature length of one compares that one element: 6 / (6 + 0.00001).
  SimpleDatabase single(1);
  ASSERT_EQ(single.Insert("t", {2.0f, 50.0f}), 0);
  ASSERT_EQ(single.QueryTop({3.0f, -50.0f}, result), 0);
  EXPECT_EQ(result.name, "t");
  EXPECT_NEAR(result.score, 6.0 / 6.00001, 1e-7);
  // Shorter than the feature length: refused, never read past its end.
  result.name = "kept";
  EXPECT_EQ(gallery.QueryTop({1, 2, 3}, result), vxa::face_recognition::kDatabaseShortFeature);
  EXPECT_EQ(result.name, "kept");
  EXPECT_EQ(gallery.Insert("z", {1, 2, 3}), vxa::face_recognition::kDatabaseShortFeature);
  EXPECT_TRUE(gallery.RecordsOf("z").empty());
}

TEST(SimpleDatabase, DamagedAndLyingFilesChangeNothing) {
  vxa_test::ScratchDir dir("gallery-bad");
  const std::string good = "{\"name\": \"ok\", \"feat\": [1, 2, 3, 4]}";
  struct Case {
    const char* name;
    std::string text;
    int status;
  };
  using vxa::face_recognition::kDatabaseBadRecord;
  using vxa::face_recognition::kDatabaseMalformed;
  const Case cases[] = {
      {"empty file", "", kDatabaseMalformed},
      {"cut short", "[" + good + ", {\"name\": \"x\", \"feat\": [1, 2", kDatabaseMalformed},
      {"not JSON", "name=ok feat=1,2,3,4", kDatabaseMalformed},
      {"bad text", "[{\"name\": \"\xff\xfe\", \"feat\": [1, 2, 3, 4]}]", kDatabaseMalformed},
      {"a number", "42", kDatabaseBadRecord},
      {"an object", good, kDatabaseBadRecord},
      {"an element not an object", "[" + good + ", [1, 2, 3, 4]]", kDatabaseBadRecord},
      {"no name", "[" + good + ", {\"feat\": [1, 2, 3, 4]}]", kDatabaseBadRecord},
      {"a number for a name", "[" + good + ", {\"name\": 7, \"feat\": [1, 2, 3, 4]}]", kDatabaseBadRecord},
      {"no feat", "[" + good + ", {\"name\": \"x\"}]", kDatabaseBadRecord},
      {"feat not a list", "[" + good + ", {\"name\": \"x\", \"feat\": 4}]", kDatabaseBadRecord},
      {"text in feat", "[" + good + ", {\"name\": \"x\", \"feat\": [1, \"2\", 3, 4]}]", kDatabaseBadRecord},
      {"short feat", "[" + good + ", {\"name\": \"x\", \"feat\": [1, 2, 3]}]", kDatabaseBadRecord},
      {"empty feat", "[" + good + ", {\"name\": \"x\", \"feat\": []}]", kDatabaseBadRecord},
      {"past a float", "[" + good + ", {\"name\": \"x\", \"feat\": [1, 2, 3, 1e39]}]", kDatabaseBadRecord},
      {"past a double", "[" + good + ", {\"name\": \"x\", \"feat\": [1, 2, 3, -1e999]}]", kDatabaseMalformed},
  };
  for (const Case& c : cases) {
    SimpleDatabase gallery(4);
    ASSERT_EQ(gallery.Insert("held", {1, 0, 0, 0}), 0);
    const std::string path = dir.path() + "/gallery.json";
    GalleryWrite(path, c.text);
    EXPECT_EQ(gallery.Load(path), c.status) << c.name;
    EXPECT_EQ(gallery.RecordCount(), 1u) << c.name;
    EXPECT_EQ(gallery.LastRecord(), 1u) << c.name;
    EXPECT_TRUE(gallery.RecordsOf("ok").empty()) << c.name;
    EXPECT_EQ(GalleryRead(path), c.text) << c.name;
  }
  SimpleDatabase gallery(4);
  EXPECT_EQ(gallery.Load(dir.path() + "/missing.json"), vxa::face_recognition::kDatabaseUnreadable);
  EXPECT_EQ(gallery.Load(dir.path()), vxa::face_recognition::kDatabaseUnreadable);
  // Nor is anything that is not a plain file (a device reads as empty).
  EXPECT_EQ(gallery.Load("/dev/null"), vxa::face_recognition::kDatabaseUnreadable);
  // Nulls and empty objects hold nothing.
  for (const char* empty : {"null", "{}", "[]"}) {
    GalleryWrite(dir.path() + "/empty.json", empty);
    EXPECT_EQ(gallery.Load(dir.path() + "/empty.json"), 0) << empty;
  }
  EXPECT_EQ(gallery.RecordCount(), 0u);
}

TEST(SimpleDatabase, FailedSavesKeepTheOldFileWhole) {
  vxa_test::ScratchDir dir("gallery-save");
  const std::string path = dir.path() + "/gallery.json";
  SimpleDatabase empty(4);
  ASSERT_EQ(empty.Save(path), 0);
  EXPECT_EQ(GalleryRead(path), "null");
  SimpleDatabase gallery(4);
  ASSERT_EQ(gallery.Insert("a", {0.5f, 0.25f, 1, 2}), 0);
  ASSERT_EQ(gallery.Save(path), 0);
  const std::string old = GalleryRead(path);
  for (int k = 0; k < 2000; ++k) ASSERT_EQ(gallery.Insert("p" + std::to_string(k), {1, 2, 3, 4}), 0);

  // The file system refuses the new file part way through.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int rc = gallery.Save(path);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(rc, vxa::face_recognition::kDatabaseWriteFailed);
  EXPECT_EQ(GalleryRead(path), old);

  // A name that is not text (Save could not write it) is not taken; a
  // missing folder, a folder in the way.
  SimpleDatabase odd(4);
  EXPECT_EQ(odd.Insert("\xc3", {1, 2, 3, 4}), vxa::face_recognition::kDatabaseBadRecord);
  EXPECT_EQ(odd.RecordCount(), 0u);
  EXPECT_EQ(gallery.Save(dir.path() + "/none/gallery.json"), vxa::face_recognition::kDatabaseWriteFailed);
  ASSERT_EQ(mkdir((dir.path() + "/folder").c_str(), 0700), 0);
  EXPECT_EQ(gallery.Save(dir.path() + "/folder"), vxa::face_recognition::kDatabaseWriteFailed);
  // No temporary file is left behind.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir.path() + "' | wc -l) -eq 2").c_str()), 0);

  SimpleDatabase back(4);
  ASSERT_EQ(back.Load(path), 0);
  ASSERT_EQ(back.RecordCount(), 1u);
  EXPECT_EQ(*back.FeatureOf(1), (std::vector<float>{0.5f, 0.25f, 1, 2}));
}

// A gallery of any size saves and comes back whole: 4,000 records of 512
// elements that each print as 20 characters (about 78 MB of file), and a
// gallery loaded twice from it (twice the records, saved over the file).
TEST(SimpleDatabase, LargeGalleriesSaveAndLoadWhole) {
  vxa_test::ScratchDir dir("gallery-large");
  const std::string path = dir.path() + "/gallery.json";
  constexpr size_t kRecords = 4000;
  const std::vector<float> long_digits(512, -0.123456789f);
  {
    SimpleDatabase large(4);
    for (size_t k = 0; k < kRecords; ++k) ASSERT_EQ(large.Insert("id" + std::to_string(k), long_digits), 0);
    ASSERT_EQ(large.Save(path), 0);
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_GT(static_cast<uint64_t>(st.st_size), 64ull << 20);
  {
    SimpleDatabase twice(4);
    ASSERT_EQ(twice.Load(path), 0);
    ASSERT_EQ(twice.RecordCount(), kRecords);
    ASSERT_EQ(twice.Load(path), 0);
    ASSERT_EQ(twice.RecordCount(), 2 * kRecords);
    ASSERT_EQ(twice.Save(path), 0);
  }
  SimpleDatabase back(4);
  ASSERT_EQ(back.Load(path), 0);
  EXPECT_EQ(back.RecordCount(), 2 * kRecords);
  ASSERT_NE(back.NameOf(2 * kRecords), nullptr);
  EXPECT_EQ(*back.NameOf(2 * kRecords), "id" + std::to_string(kRecords - 1));
  EXPECT_EQ(*back.FeatureOf(2 * kRecords), long_digits);
  // Nothing is left beside the file.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir.path() + "' | wc -l) -eq 1").c_str()), 0);
}

// The log lines of a replacement and of deleting a stranger, each made
// only from its own vision log level up: the replacement's at info
// severity from level 4, the stranger's at warning severity from level 2,
// with the name written as it is (never read as a format).
TEST(SimpleDatabase, ReplacementsAndStrangersAreLoggedFromTheirLevels) {
  const std::string replace = "Exceeds the number of images per identity base,run replace process";
  const std::string stranger = "nobody %s %n doesn't exists.";
  // The severity letter of the first line holding `text`, or 0 when none.
  auto severity = [](const std::string& log, const std::string& text) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(text);
      if (at == std::string::npos) continue;
      for (const char letter : {'V', 'I', 'W', 'E'}) {
        const size_t mark = line.find(std::string(" ") + letter + " ");
        if (mark != std::string::npos && mark < at) return letter;
      }
    }
    return '\0';
  };
  struct Case {
    int level;
    char replace_line;
    char stranger_line;
  };
  const Case cases[] = {{1, 0, 0}, {2, 0, 'W'}, {3, 0, 'W'}, {4, 'I', 'W'}, {5, 'I', 'W'}};
  const int32_t saved = vxa::g_log_level;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    SimpleDatabase gallery(4);
    for (size_t k = 0; k < 4; ++k) ASSERT_EQ(gallery.Insert("a", GalleryUnit(4, k)), 0);
    vxa::g_log_level = c.level;
    crv::testing::LogCapture log;
    // The fifth record is appended, unlogged.
    ASSERT_EQ(gallery.Insert("a", GalleryUnit(4, 0, 2.0f)), 0);
    ASSERT_EQ(gallery.Insert("b", GalleryUnit(4, 1)), 0);
    EXPECT_EQ(severity(log.Text(), replace), '\0');
    ASSERT_EQ(gallery.Insert("a", GalleryUnit(4, 3)), 0);
    EXPECT_EQ(severity(log.Text(), replace), c.replace_line) << log.Text();
    EXPECT_EQ(gallery.RecordsOf("a"), (std::vector<uint64_t>{1, 2, 3, 7, 5}));
    // Deleting a known identity says nothing.
    ASSERT_EQ(gallery.Delete("b"), 0);
    EXPECT_EQ(severity(log.Text(), "doesn't exists"), '\0');
    ASSERT_EQ(gallery.Delete("nobody %s %n"), 0);
    EXPECT_EQ(severity(log.Text(), stranger), c.stranger_line) << log.Text();
    EXPECT_EQ(gallery.RecordCount(), 5u);
    vxa::g_log_level = saved;
  }
}

// Elements past the square root of the largest float still score as
// cosines (numpy in double precision: identical features 1, the pair below
// 0.6): the squares of such elements are not floats.
TEST(SimpleDatabase, HugeElementsStillScoreAsCosines) {
  SimpleDatabase gallery(4);
  ASSERT_EQ(gallery.Insert("huge", {2e19f, 0, 0, 0}), 0);
  ASSERT_EQ(gallery.Insert("other", {0, 1, 0, 0}), 0);
  QueryResult result;
  ASSERT_EQ(gallery.QueryTop({2e19f, 0, 0, 0}, result), 0);
  EXPECT_EQ(result.name, "huge");
  EXPECT_NEAR(result.score, 1.0f, 1e-6);
  // Not a number would hold the first record against every better one.
  ASSERT_EQ(gallery.QueryTop({3e19f, 1e19f, 0, 0}, result), 0);
  EXPECT_EQ(result.name, "huge");
  EXPECT_NEAR(result.score, 0.9486833f, 1e-6);
  SimpleDatabase pair(4);
  ASSERT_EQ(pair.Insert("x", {1e19f, 3e19f, 0, 0}), 0);
  ASSERT_EQ(pair.Insert("y", {0, 0, 0, 1}), 0);
  ASSERT_EQ(pair.QueryTop({3e19f, 1e19f, 0, 0}, result), 0);
  EXPECT_EQ(result.name, "x");
  EXPECT_NEAR(result.score, 0.6f, 1e-6);
  // A full identity of huge features replaces the one it equals.
  for (size_t k = 1; k < 5; ++k) ASSERT_EQ(gallery.Insert("huge", GalleryUnit(4, k % 4, 3e19f)), 0);
  ASSERT_EQ(gallery.RecordsOf("huge"), (std::vector<uint64_t>{1, 3, 4, 5, 6}));
  ASSERT_EQ(gallery.Insert("huge", GalleryUnit(4, 2, 5e19f)), 0);
  EXPECT_EQ(gallery.RecordsOf("huge"), (std::vector<uint64_t>{1, 3, 7, 5, 6}));
}

}  // namespace
