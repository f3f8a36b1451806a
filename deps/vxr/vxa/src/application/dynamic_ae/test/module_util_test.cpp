/*
 * Checks the helpers for boxes, score series, resizing and section files against values worked out
 * by hand and against OpenCV, numpy and scipy. For the numeric references, random inputs from
 * fixed seeds are written to a temporary directory, a Python process computes the expected series,
 * and its text output is parsed and compared. The section tests write small JSON files through a
 * fixture and look at what is left in the list after success or failure. VEYRA_PYTHON must
 * therefore name an interpreter with numpy and scipy, and the platform must offer mkdtemp and
 * popen. The logging test changes a global level and has to put it back.
 */
#include "application/dynamic_ae/utils/module_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "application/autoeditor_v3.5/cvflow/frontend/utils/score_utils.h"
#include "llog/log_capture.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {
namespace {

TEST(ModuleUtil, BoxChecks) {
  const cv::Size image(100, 100);
  // A side that reaches exactly the required share is enough: 50 of 100 pixels at 0.5.
  EXPECT_TRUE(IsBoxAvailable(cv::Rect2d(0, 0, 50, 50), image, 0.5f));
  EXPECT_TRUE(IsBoxAvailable(cv::Rect2d(0.2, 0, 10, 50), image, 0.1f));   // ceil(10.2) - ceil(0.2) = 10
  // Rounding both edges up gives ceil(9.9) - ceil(0.2) = 10 - 1 = 9 pixels, one short of the 10
  // required, although the raw width is 9.7.
  EXPECT_FALSE(IsBoxAvailable(cv::Rect2d(0.2, 0, 9.7, 50), image, 0.1f));
  // The border is 10 pixels on each side. This box spans 10.5 to 89.5 and lies strictly inside;
  // the next two put the left edge on 10 and the right edge on 90, and touching the border is
  // already a refusal.
  EXPECT_TRUE(FilterBorder(cv::Rect2d(10.5, 10.5, 79, 79), image, 0.1f));
  EXPECT_FALSE(FilterBorder(cv::Rect2d(10, 10.5, 79, 79), image, 0.1f));
  EXPECT_FALSE(FilterBorder(cv::Rect2d(10.5, 10.5, 79.5, 79), image, 0.1f));
}

TEST(ModuleUtil, HandleBorderZeroesOutsideTheSampledStretch) {
  std::vector<float> a(10, 1.f), b(10, 2.f);
  // Both ends of the sampled stretch are kept: frames 3 to 7 survive and the rest become 0 in both
  // series.
  HandleBorder(a, b, {3, 7}, 10);
  EXPECT_EQ(a, (std::vector<float>{0, 0, 0, 1, 1, 1, 1, 1, 0, 0}));
  EXPECT_EQ(b, (std::vector<float>{0, 0, 0, 2, 2, 2, 2, 2, 0, 0}));
  std::vector<float> c(10, 1.f), d(10, 1.f);
  // Ids reaching beyond the series on both sides leave nothing to clear, and an empty id list
  // changes nothing instead of clearing everything.
  HandleBorder(c, d, {-5, 20}, 10);
  HandleBorder(c, d, {}, 10);
  EXPECT_EQ(c, std::vector<float>(10, 1.f));
  std::vector<float> short_series(5, 1.f), e(10, 1.f);
  // The caller claims ten frames but the first series holds five; this must throw rather than
  // write past the end.
  EXPECT_THROW(HandleBorder(short_series, e, {2, 3}, 10), std::out_of_range);
}

TEST(ModuleUtil, MinimumFilterMatchesScipy) {
  // The fixed seed gives the same engine sequence on each run, so a mismatch can be reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-5.f, 5.f);
  std::vector<float> series(37);
  for (float& v : series) v = value(rng);
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/aeminXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/in.txt";
  {
    // The enclosing block closes and flushes the file before the Python process opens it.
    std::ofstream f(in);
    // Nine significant digits are enough to bring a 32-bit float back unchanged from text. The
    // script prints with the same precision, which is why the results can be compared exactly.
    f.precision(9);
    for (float v : series) f << v << "\n";
  }
  for (int window : {3, 5, 9}) {
    const std::string out = std::string(dir) + "/out.txt";
    const std::string cmd = std::string(VEYRA_PYTHON) +
                            " -c \"import numpy as np, scipy.ndimage as nd, sys; "
                            "x = np.loadtxt(sys.argv[1], dtype=np.float32); "
                            "np.savetxt(sys.argv[2], nd.minimum_filter1d(x, size=int(sys.argv[3]), mode='nearest'), "
                            "fmt='%.9g')\" " +
                            in + " " + out + " " + std::to_string(window);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out);
    std::vector<float> expected;
    for (float v; f >> v;) expected.push_back(v);
    EXPECT_EQ(MinimumFilt(series, window), expected) << window;
  }
  // rmdir removes only empty directories, so both files have to go first.
  std::remove(in.c_str());
  std::remove((std::string(dir) + "/out.txt").c_str());
  ::rmdir(dir);
  // An even window has no centre and is refused with an empty result. The smoothing wrapper
  // accepts 2 all the same and behaves like a window of three: the 1 at position 1 spreads to
  // positions 0 and 2 only.
  EXPECT_TRUE(MinimumFilt(series, 4).empty());
  EXPECT_EQ(MinSmooth({5, 1, 5, 5, 5}, 2), (std::vector<float>{1, 1, 1, 5, 5}));
  // A window longer than the series returns the values as they are.
  EXPECT_EQ(MinSmooth({5, 1}, 3), (std::vector<float>{5, 1}));
}

TEST(ModuleUtil, MaskFilterGatesByTheReference) {
  std::vector<float> reference(10, 0.f);
  // Frame 5 is the only one where the reference is set, so each result shows whether the window
  // around a sampled id reaches it.
  reference[5] = 10.f;
  // Three frames around id 4 cover 3 to 5 and find the reference, so the score 0.2 is kept. Around
  // id 8 they cover 7 to 9 and find nothing, so the last argument, 3, takes its place.
  EXPECT_EQ(MaskFilter(reference, {0.2f, 0.2f}, {4, 8}, 3.f, 1.f, 3.f), (std::vector<float>{0.2f, 3.f}));
  // Negative scores end at 0 whether or not the reference is found nearby.
  EXPECT_EQ(MaskFilter(reference, {-1.f, -1.f}, {4, 8}, 3.f, 1.f, 3.f), (std::vector<float>{0.f, 0.f}));
  // w = 2 looks one frame back; a product below 2 looks at the frame alone.
  EXPECT_EQ(MaskFilter(reference, {0.2f}, {6}, 2.f, 1.f, 3.f), std::vector<float>{0.2f});
  // The product is 0.5, so each id looks only at itself: frame 5 keeps its score, and frame 6 gets
  // the replacement although its neighbour is set.
  EXPECT_EQ(MaskFilter(reference, {0.2f, 0.2f}, {5, 6}, 0.5f, 1.f, 3.f), (std::vector<float>{0.2f, 3.f}));
  // Fewer scores than ids: only the scored positions.
  EXPECT_EQ(MaskFilter(reference, {0.5f}, {4, 8}, 3.f, 1.f, 3.f).size(), 1u);
}

TEST(ModuleUtil, SeriesHelpers) {
  // The ten in the middle has a zero on both sides and is removed. The first and last have only
  // one neighbour and are left alone, as are two tens in a row.
  std::vector<float> tens{10, 0, 10, 0, 10};
  EXPECT_EQ(RemoveIsolatedTens(tens), (std::vector<float>{10, 0, 0, 0, 10}));
  std::vector<float> run{0, 10, 10, 0};
  EXPECT_EQ(RemoveIsolatedTens(run), run);
  std::vector<float> three{0, 10, 0};
  EXPECT_EQ(RemoveIsolatedTens(three), (std::vector<float>{0, 0, 0}));  // the shortest series with an interior
  EXPECT_EQ(WeightingScore({0.5f, 1.f}), (std::vector<float>{5.f, 10.f}));
  std::vector<int> ids{1, 2, 3};
  std::vector<DetResult> dets(3);
  dets[0] = {{0.5f}, {cv::Rect2d(0, 0, 1, 1)}, {}};
  dets[1] = {{0.5f}, {}, {}};  // a confidence without a box
  dets[2] = {{0.7f}, {cv::Rect2d(1, 1, 1, 1)}, {"x"}};
  // Ids and detections must shrink together: id 2 goes with its boxless result, so position 1 now
  // pairs id 3 with the 0.7 detection. A missing label, as in the first entry, is no reason to
  // drop it.
  FilterEmptyDetResult(ids, dets);
  EXPECT_EQ(ids, (std::vector<int>{1, 3}));
  ASSERT_EQ(dets.size(), 2u);
  EXPECT_EQ(dets[1].confs, std::vector<float>{0.7f});
}

TEST(ModuleUtil, ResizeRulesAgreeWithOpenCv) {
  cv::Mat wide(1080, 1920, CV_8UC3, cv::Scalar(9, 8, 7)), out, expected;
  // The return value is the scale applied: 640 / 1920 = 1/3, which turns 1080 rows into 360.
  EXPECT_FLOAT_EQ(ResizeKeepRation(wide, 640, out), 1.f / 3.f);
  cv::resize(wide, expected, cv::Size(640, 360), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
  // cv::Size is width first, so this picture is upright and its height is the long side. The next
  // line shows that small pictures are enlarged too, 100 by 50 becoming 200 by 100.
  EXPECT_EQ(GetResizedByLongSize(cv::Size(1080, 1920), 640), cv::Size(360, 640));
  EXPECT_EQ(GetResizedByLongSize(cv::Size(100, 50), 200), cv::Size(200, 100));
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa

#include "application/dynamic_ae/utils/backend_util.h"

namespace vxa {
namespace dynamic_ae {
namespace {

// Gives each test its own directory and the path of a file that does not exist until Write is
// called, so tests running side by side cannot see each other's sections.
class SectionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/aesectXXXXXX";
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/sections.json";
  }
  void TearDown() override {
    std::remove(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  // The temporary stream is destroyed at the end of the statement, so the text is on disk before
  // the reader opens it. Opening truncates, so each call replaces the previous content.
  void Write(const std::string& text) { std::ofstream(path_) << text; }
  std::string dir_;
  std::string path_;
};

TEST_F(SectionFile, ReadsSectionsAndKeepsWhatWasReadBeforeAFailure) {
  Write(R"([{"start": 10.7, "end": 40, "type": "module", "module": ["highlight"], "score": 0.5,
             "select_index": 2, "fps": 30, "video_stem": "clip", "feature_list": [[1, 2]],
             "video_scene_feature": [0.25], "other": 1}])");
  // Starting with three entries shows that the list is cut to the one section in the file. The
  // fractional start 10.7 is truncated to 10, and the unknown member "other" is ignored.
  std::vector<SectionInfo> sections(3);
  Json2SectionInfos(sections, path_);
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].start, 10);
  EXPECT_EQ(sections[0].module, std::vector<std::string>{"highlight"});
  EXPECT_EQ(sections[0].feature_list, (std::vector<std::vector<float>>{{1.f, 2.f}}));

  // The second section lacks "fps": the exception reaches the caller with
  // the list resized, the first section read and the second read up to the
  // member before "fps".
  Write(R"([{"start": 1, "end": 2, "type": "t", "module": [], "score": 0, "select_index": 0, "fps": 30,
             "video_stem": "a", "feature_list": [], "video_scene_feature": []},
            {"start": 5, "end": 6, "type": "u", "module": [], "score": 0, "select_index": 3,
             "video_stem": "b", "feature_list": [], "video_scene_feature": []}])");
  EXPECT_THROW(Json2SectionInfos(sections, path_), nlohmann::json::exception);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].start, 1);
  EXPECT_EQ(sections[0].video_stem, "a");
  EXPECT_EQ(sections[1].start, 5);
  EXPECT_EQ(sections[1].select_index, 3);
  // The list grew from one entry to two, so members not reached hold their defaults. "video_stem"
  // stays blank although the file has it, because it is read after "fps"; the order of reads is
  // part of what is tested.
  EXPECT_EQ(sections[1].fps, 0.f);
  EXPECT_EQ(sections[1].video_stem, "");
  // An object of one member counts one element: the list is resized to
  // one, then reading it raises.
  sections.resize(4);
  Write("{\"a\": 1}");
  EXPECT_THROW(Json2SectionInfos(sections, path_), nlohmann::json::exception);
  EXPECT_EQ(sections.size(), 1u);
  // A name of the wrong kind in "module": the list has been resized to the
  // array's length and the names before it read; the rest are as they were.
  sections.assign(1, SectionInfo());
  // Four names against three in the file: the loss of "w" shows the resize, and the surviving "z"
  // shows that reading stopped at the number.
  sections[0].module = {"x", "y", "z", "w"};
  Write(R"([{"start": 1, "end": 2, "type": "t", "module": ["a", 3, "c"], "score": 0, "select_index": 0,
             "fps": 30, "video_stem": "a", "feature_list": [], "video_scene_feature": []}])");
  EXPECT_THROW(Json2SectionInfos(sections, path_), nlohmann::json::exception);
  EXPECT_EQ(sections[0].module, (std::vector<std::string>{"a", "y", "z"}));
  // "module" that is not an array is a type error with the list as it was.
  Write(R"([{"start": 1, "end": 2, "type": "t", "module": "ab", "score": 0, "select_index": 0,
             "fps": 30, "video_stem": "a", "feature_list": [], "video_scene_feature": []}])");
  // The narrower type_error is demanded here. The list still carries the result of the previous
  // failure, which makes any change to it visible.
  EXPECT_THROW(Json2SectionInfos(sections, path_), nlohmann::json::type_error);
  EXPECT_EQ(sections[0].module, (std::vector<std::string>{"a", "y", "z"}));
  // A missing file leaves the list alone.
  Json2SectionInfos(sections, dir_ + "/missing.json");
  EXPECT_EQ(sections.size(), 1u);
  // All three parse to a JSON value of size 0, so the list is emptied and nothing is raised,
  // unlike the one-member object above.
  for (const char* empty : {"[]", "null", "{}"}) {
    Write(empty);
    std::vector<SectionInfo> list(2);
    Json2SectionInfos(list, path_);
    EXPECT_TRUE(list.empty()) << empty;
  }
}

// The readers' and the mean's error lines, each with its own origin.
TEST(BackendUtil, ErrorLinesCarryTheirOwnUnitAndLine) {
  // The level is global to the process, so it is saved here and restored before the checks, or
  // later tests would run with the wrong level.
  const int32_t saved_level = ::vxa::g_log_level;
  ::vxa::g_log_level = 1;
  // The capture has to exist before the first failing call, and its text is read only after the
  // last one. The call made at level 0 must leave no trace in it.
  crv::testing::LogCapture log;
  std::vector<SectionInfo> sections;
  Json2SectionInfos(sections, "/nonexistent/sections.json");
  SampledModuleInfo sampled;
  Json2SampledInfo(sampled, "/nonexistent/sampled.json");
  EXPECT_TRUE(MeanMatrixf({}).empty());
  ::vxa::g_log_level = 0;
  Json2SectionInfos(sections, "/nonexistent/quiet.json");
  ::vxa::g_log_level = saved_level;
  const std::string text = log.Text();
  // Each line: its error letter, its unit and line, and its text.
  const char* expected[][2] = {
      {" E backend_util.cpp:0046:", "error: open json file failed, path from: /nonexistent/sections.json"},
      {" E backend_util.cpp:0105:", "error: open json file failed, path from: /nonexistent/sampled.json"},
      {" E backend_util.cpp:0025:", "DynamicAE: MeanMatrixf failed, invalid input params"},
  };
  // Both fragments have to be on the same line, so a right message with the wrong origin does not
  // pass. The order of the lines does not matter.
  for (const auto& e : expected) {
    std::istringstream lines(text);
    std::string line;
    bool found = false;
    while (std::getline(lines, line)) found = found || (line.find(e[0]) != std::string::npos &&
                                                        line.find(e[1]) != std::string::npos);
    EXPECT_TRUE(found) << e[0] << " " << e[1] << "\n" << text;
  }
  EXPECT_EQ(text.find("quiet.json"), std::string::npos) << text;
}

TEST(BackendUtil, DurationAndMeanOfRows) {
  std::vector<SectionInfo> sections(2);
  sections[0].start = 0;
  sections[0].end = 29;
  sections[0].fps = 30.f;
  sections[1].start = 30;
  sections[1].end = 89;
  sections[1].fps = 30.f;
  // End frames are inclusive: (29 - 0 + 1) / 30 = 1 second and (89 - 30 + 1) / 30 = 2 seconds, 3
  // in total.
  EXPECT_FLOAT_EQ(GetTotalDuration(sections), 3.f);
  EXPECT_EQ(GetTotalDuration({}), 0.f);
  EXPECT_EQ(MeanMatrixf({{1, 2}, {3, 4}}), (std::vector<float>{2, 3}));
  // One row without columns is treated like no rows at all.
  EXPECT_TRUE(MeanMatrixf({{}}).empty());
  EXPECT_TRUE(MeanMatrixf({}).empty());
  // A row shorter than the first is refused rather than read past its end;
  // of a longer one the first row's length is averaged.
  EXPECT_TRUE(MeanMatrixf({{1, 2, 3}, {1}}).empty());
  EXPECT_EQ(MeanMatrixf({{1, 2}, {3, 4, 99}}), (std::vector<float>{2, 3}));
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa

namespace vxa {
namespace dynamic_ae {
namespace {

// Reading stops at the first token that is not a number, so a malformed reference line yields a
// shorter vector and fails the size comparison instead of passing unnoticed.
std::vector<float> ParseFloats(const std::string& text) {
  std::istringstream in(text);
  std::vector<float> out;
  double v = 0;
  while (in >> v) out.push_back(static_cast<float>(v));
  return out;
}

// Runs the numpy/scipy reference over the case lines; one result line each.
std::vector<std::string> SeriesOracle(const std::vector<std::string>& cases) {
  char dir[] = "/tmp/series-oracle-XXXXXX";
  // Failures here or in the script surface as too few lines, so the caller must compare the count
  // with its cases before indexing.
  if (::mkdtemp(dir) == nullptr) return {};
  const std::string input = std::string(dir) + "/cases.txt";
  {
    std::ofstream f(input);
    for (const auto& c : cases) f << c << "\n";
  }
  const std::string cmd = std::string(VEYRA_PYTHON) + " " + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxa/src/application/dynamic_ae/test/series_oracle.py " + input;
  std::vector<std::string> lines;
  // popen captures only the script's standard output; error messages still go to the test's own
  // error stream.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::string all;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
    ::pclose(p);
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  std::remove(input.c_str());
  ::rmdir(dir);
  return lines;
}

// Each value is preceded by a space, so the result can be appended straight to a keyword or a
// count. Nine digits let the reference see exactly the same floats.
std::string Join(const std::vector<float>& v) {
  std::ostringstream out;
  out.precision(9);
  for (float x : v) out << " " << x;
  return out.str();
}

std::string Join(const std::vector<int>& v) {
  std::ostringstream out;
  for (int x : v) out << " " << x;
  return out.str();
}

// The allowance is 1e-5 near zero and grows with the expected value. A length mismatch ends only
// this helper, and the calling test goes on.
void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], 1e-5f * (1.f + std::fabs(want[i]))) << what << " at " << i;
  }
}

// The window median and the frame spread against scipy.signal.medfilt and
// numpy.interp on random series: odd windows from 1 past the series length,
// negative values and ties (zero padding matters at both ends), sampled ids
// starting before or after the first frame and ending past the last.
TEST(SeriesHelpers, MatchScipyMedfiltAndNumpyInterp) {
  std::mt19937 rng(20261228);
  std::uniform_real_distribution<float> value(-3.f, 10.f);
  // All cases go into one list in the order medians, interpolations, scores. The checks further
  // down walk the results with a single counter, so they must keep that order.
  std::vector<std::string> cases;
  std::vector<std::pair<std::vector<float>, int>> medians;
  for (int n : {2, 3, 5, 8, 17, 40}) {
    for (int k : {1, 3, 5, 7, 9, 41}) {
      std::vector<float> v(static_cast<size_t>(n));
      for (auto& x : v) x = std::round(value(rng) * 2.f) / 2.f;  // halves: ties
      medians.emplace_back(v, k);
      cases.push_back("median " + std::to_string(k) + Join(v));
    }
  }
  // The range is half open: first is included and end is not, so 0 and 30 describe the frames 0 to
  // 29.
  struct Interp {
    int first, end;
    std::vector<int> ids;
    std::vector<float> values;
  };
  std::vector<Interp> interps = {
      {0, 30, {0, 7, 8, 20, 29}, {}}, {0, 50, {5, 12, 31}, {}}, {10, 40, {0, 15, 22, 60}, {}},
      {-5, 8, {2}, {}},               {3, 9, {0, 100}, {}},     {0, 12, {4, 5}, {}},
  };
  for (auto& c : interps) {
    // One value is drawn for each id. The count is written ahead of both lists, because without it
    // the reader could not tell where the ids end and the values begin.
    for (size_t i = 0; i < c.ids.size(); ++i) c.values.push_back(value(rng));
    cases.push_back("interp " + std::to_string(c.first) + " " + std::to_string(c.end) + " " +
                    std::to_string(c.ids.size()) + Join(c.ids) + Join(c.values));
  }
  struct Score {
    int frames;
    float a, b;
    std::vector<int> ids;
    std::vector<float> values;
  };
  // The smoothing window is the product of a and b, made odd: 1.5 * 2 = 3 stays, 2 * 2 = 4 becomes
  // 5, and 3 * 5 = 15 exceeds the four samples, so no smoothing takes place.
  std::vector<Score> scores = {
      {60, 1.5f, 2.f, {0, 6, 12, 18, 24, 30, 36, 42, 48, 54}, {}},  // window 3
      {60, 2.f, 2.f, {3, 10, 17, 24, 31, 38, 45}, {}},             // 4 -> 5
      {40, 3.f, 5.f, {0, 10, 20, 30}, {}},                          // 15 > 4 samples: unsmoothed
  };
  for (auto& c : scores) {
    for (size_t i = 0; i < c.ids.size(); ++i) c.values.push_back(value(rng));
    std::ostringstream ab;
    ab.precision(9);
    ab << c.a << " " << c.b;
    cases.push_back("score " + std::to_string(c.frames) + " " + ab.str() + " " + std::to_string(c.ids.size()) +
                    Join(c.ids) + Join(c.values));
  }
  // One Python process answers the whole batch, which spares starting the interpreter for each
  // case.
  const std::vector<std::string> ref = SeriesOracle(cases);
  ASSERT_EQ(ref.size(), cases.size()) << "the numpy/scipy reference did not run";
  size_t line = 0;
  for (const auto& m : medians) {
    // Medians pick one of the inputs (or the padding): exact.
    EXPECT_EQ(MedianFilt<float>(m.first, m.second), ParseFloats(ref[line])) << cases[line];
    ++line;
  }
  for (const auto& c : interps) {
    ExpectNear(LinearInterp<float>(c.first, c.end, c.ids, c.values), ParseFloats(ref[line]), cases[line]);
    ++line;
  }
  for (const auto& c : scores) {
    const std::string& r = ref[line];
    // A score line holds two series: the one before the bar is compared with ori_score, the one
    // after it with pps_score.
    const size_t bar = r.find('|');
    ASSERT_NE(bar, std::string::npos);
    FullModuleItem item;
    // A leftover value is planted so that the comparison fails if GetScore appends to the series
    // instead of replacing it.
    item.ori_score = {42.f};
    GetScore(item, SampledModuleItem{c.ids, c.values}, c.frames, c.a, c.b, true);
    ExpectNear(item.ori_score, ParseFloats(r.substr(0, bar)), cases[line]);
    ExpectNear(item.pps_score, ParseFloats(r.substr(bar + 1)), cases[line]);
    FullModuleItem plain;
    GetScore(plain, SampledModuleItem{c.ids, c.values}, c.frames, c.a, c.b, false);
    // With the last argument false there is no smoothing, and both series must be identical, not
    // merely close.
    EXPECT_EQ(plain.pps_score, plain.ori_score);
    ExpectNear(plain.ori_score, ParseFloats(r.substr(0, bar)), cases[line]);
    ++line;
  }
}

// What the references do not decide: an even window is refused, a series of
// one value is copied (scipy would pad it to 0), repeated sampled ids take
// their last value, and no samples give no series.
TEST(SeriesHelpers, RefusalsAndDegenerateInputs) {
  EXPECT_TRUE(MedianFilt<float>({1, 2, 3}, 2).empty());
  EXPECT_EQ(MedianFilt<float>({7}, 3), (std::vector<float>{7}));
  // The product 4 is raised to the odd window 5, which just fits five values. With four values, as
  // on the next line, it no longer fits and the input comes back unchanged; a product of 0 has the
  // same effect.
  EXPECT_EQ(MedianSmooth({4, 1, 9, 2, 6}, 2.f, 2.f), MedianFilt<float>({4, 1, 9, 2, 6}, 5));
  EXPECT_EQ(MedianSmooth({4, 1, 9, 2}, 2.f, 2.f), (std::vector<float>{4, 1, 9, 2}));  // 5 > 4 values
  EXPECT_EQ(MedianSmooth({4, 1, 9}, 0.f, 2.f), (std::vector<float>{4, 1, 9}));
  // Frame 2 is sampled twice and takes the later value, 3. Frame 1 still leans on the earlier one,
  // (0 + 1) / 2 = 0.5, while frame 3 starts from the later one, (3 + 5) / 2 = 4.
  EXPECT_EQ(LinearInterp<float>(0, 5, {0, 2, 2, 4}, {0, 1, 3, 5}), (std::vector<float>{0, 0.5f, 3, 4, 5}));
  FullModuleItem item;
  item.ori_score = {1.f};
  item.pps_score = {1.f};
  // Without samples the old contents of both series must be cleared, or scores from an earlier run
  // would look current.
  GetScore(item, SampledModuleItem{}, 10, 1.f, 3.f, true);
  EXPECT_TRUE(item.ori_score.empty());
  EXPECT_TRUE(item.pps_score.empty());
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
