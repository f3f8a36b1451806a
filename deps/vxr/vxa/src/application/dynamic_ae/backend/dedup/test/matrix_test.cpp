// Similarity matrices and their vector helpers, judged against numpy.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "application/dynamic_ae/backend/dedup/dedup.h"
#include "application/dynamic_ae/backend/dedup/test/section_fixture.h"

using namespace vxa::dynamic_ae;
using dedup_test::Make;
using dedup_test::S;

namespace {

// Copies the base `count` times and adds Gaussian noise to each component. The absolute value
// keeps components non-negative, so cosines between such frames cannot be negative. A count of 0
// gives a section without frames.
std::vector<std::vector<float>> Frames(std::mt19937& rng, const std::vector<float>& base, int count, float noise) {
  std::normal_distribution<float> n(0.f, noise);
  std::vector<std::vector<float>> out(count, base);
  for (auto& f : out) {
    for (float& v : f) v = std::fabs(v + n(rng));
  }
  return out;
}

// Leaves about 70 % of the components at zero. The second draw happens just when the first is
// below 0.3, so the number of draws varies, and a change to the dimensions or the call order
// shifts all later test data.
std::vector<float> Base(std::mt19937& rng, int dims) {
  std::uniform_real_distribution<float> u(0.f, 1.f);
  std::vector<float> v(dims);
  for (float& x : v) x = u(rng) < 0.3f ? u(rng) : 0.f;
  return v;
}

Dedup MakeDedup() { return Dedup(DedupConfig(), SectionConfig(), nullptr); }

// The ASSERTs leave this helper alone, not the calling test, which goes on to its next matrix. The
// column loop runs to the row count and so relies on a square matrix.
void ExpectMatrixNear(const SimiMatrix& got, const nlohmann::json& want, const char* name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size()) << name;
    for (size_t j = 0; j < got.size(); ++j) {
      EXPECT_NEAR(got[i][j], want[i][j].get<double>(), 2e-5) << name << "[" << i << "][" << j << "]";
    }
  }
}

}  // namespace

// Writes seven sections to JSON, lets the Python script compute each matrix from them, then
// compares the matrices of Dedup with the answer. Both sides read the same generated data, so the
// test does not depend on which numbers the random library yields.
TEST(SimilarityMatrices, AgreeWithNumpy) {
  std::mt19937 rng(7);
  std::vector<SectionInfo> sections;
  const std::vector<float> clip_a = Base(rng, 48), clip_b = Base(rng, 48);
  const std::vector<float> sscd_a = Base(rng, 32), sscd_b = Base(rng, 32);
  // Holds pointers to the base vectors above, which must outlive the table.
  struct Fixture {
    S s;
    const std::vector<float>* hsv;
    const std::vector<float>* sscd;
    int frames;
  };
  // Video "b" has a section built on clip_a too, so look-alike frames occur across videos as well
  // as within one. The frame counts run from 0 to 7 to cover missing, single and multiple frames.
  const Fixture fixtures[] = {
      {{.start = 0, .end = 89, .video = "a", .type = "module", .modules = {"highlight", "highlight@start"}}, &clip_a,
       &sscd_a, 5},
      {{.start = 100, .end = 189, .video = "a", .type = "module", .modules = {"highlight", "baby"}}, &clip_a,
       &sscd_a, 4},
      {{.start = 250, .end = 400, .video = "a", .move = 5}, &clip_a, &sscd_a, 6},  // two picked frames
      {{.start = 0, .end = 60, .video = "b", .type = "module", .modules = {"imu"}}, &clip_a, &sscd_a, 3},
      {{.start = 100, .end = 300, .video = "b", .move = 7}, &clip_b, &sscd_b, 1},  // one frame, picked thrice
      {{.start = 310, .end = 400, .video = "b", .type = "module", .modules = {"pov", "shake"}}, &clip_b, &sscd_b, 7},
      {{.start = 0, .end = 30, .video = "c", .type = "module", .modules = {"nothing_known"}}, &clip_b, &sscd_b, 0},
  };
  for (const Fixture& fixture : fixtures) {
    SectionInfo s = Make(fixture.s);
    s.feature_list = Frames(rng, *fixture.hsv, fixture.frames, 0.05f);
    s.sscd_feature_list = Frames(rng, *fixture.sscd, fixture.frames, 0.05f);
    s.video_scene_feature = Base(rng, 21);
    sections.push_back(s);
  }
  sections[6].video_scene_feature.clear();  // cosine failure: -1

  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char dir_template[] = "/tmp/dedup_matrix_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  nlohmann::json in = nlohmann::json::array();
  for (const SectionInfo& s : sections) {
    in.push_back({{"start", s.start}, {"end", s.end}, {"fps", s.fps}, {"video", s.video_stem}, {"type", s.type},
                  {"module", s.module}, {"move", s.pano_info.move_type}, {"feature_list", s.feature_list},
                  {"sscd_feature_list", s.sscd_feature_list}, {"scene", s.video_scene_feature}});
  }
  // The temporary stream closes at the end of this statement, which flushes the file before the
  // script opens it.
  std::ofstream(dir + "/in.json") << in.dump();
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_DEDUP_TEST_DIR + "/matrix_oracle.py " + dir +
                          "/in.json " + dir + "/out.json";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  nlohmann::json want;
  std::ifstream(dir + "/out.json") >> want;
  std::remove((dir + "/in.json").c_str());
  std::remove((dir + "/out.json").c_str());
  // rmdir removes empty directories only, so both files have to go first.
  rmdir(dir.c_str());

  Dedup dedup = MakeDedup();
  std::vector<std::vector<std::vector<float>>> hsv, sscd;
  for (const SectionInfo& s : sections) {
    hsv.push_back(s.feature_list);
    sscd.push_back(s.sscd_feature_list);
  }
  // One matrix is reused for all the calls, so each must replace what the call before left in it.
  SimiMatrix m;
  ASSERT_EQ(dedup.GetSimiliarityMatrix(m, hsv, sections), 0);
  ExpectMatrixNear(m, want["hsv"], "hsv");
  ASSERT_EQ(dedup.GetSimiliarityMatrix(m, sscd, sections), 0);
  ExpectMatrixNear(m, want["sscd"], "sscd");
  dedup.GetVideoSimiMatrix(m, sections);
  ExpectMatrixNear(m, want["video"], "video");
  dedup.GetPosSimiMatrix(m, sections);
  ExpectMatrixNear(m, want["pos"], "pos");
  dedup.GetDimSimiMatrix(m, sections);
  ExpectMatrixNear(m, want["dim"], "dim");
  dedup.GetSceneSimiMatrix(m, sections);
  ExpectMatrixNear(m, want["scene"], "scene");
  // The mean-feature section matrix needs frames in every section.
  std::vector<SectionInfo> with_frames(sections.begin(), sections.end() - 1);
  // The features must shrink along with the sections, as a differing count answers 700.
  hsv.pop_back();
  ASSERT_EQ(dedup.GetSectionSimiMatrix(m, hsv, with_frames), 0);
  nlohmann::json section_want = want["section"];
  // The script's matrix still covers all seven sections. Dropping the last row here and the last
  // column of each row below leaves the 6 x 6 part to compare.
  section_want.erase(section_want.end() - 1);
  for (auto& row : section_want) row.erase(row.end() - 1);
  ExpectMatrixNear(m, section_want, "section");
}

TEST(SimilarityMatrices, EdgeCases) {
  Dedup dedup = MakeDedup();
  // Starts filled, to show that an empty section list clears the matrix.
  SimiMatrix m{{5.f}};
  dedup.GetVideoSimiMatrix(m, {});
  EXPECT_TRUE(m.empty());
  std::vector<SectionInfo> one{Make({.start = 0, .end = 9})};
  dedup.GetPosSimiMatrix(m, one);
  EXPECT_EQ(m, (SimiMatrix{{1.f}}));
  // A length mismatch leaves the matrix alone and answers 700.
  m = {{7.f}};
  EXPECT_EQ(dedup.GetSectionSimiMatrix(m, {}, one), 700);
  EXPECT_EQ(m, (SimiMatrix{{7.f}}));
  // Position: a gap of 50 frames at 30 fps is close, 61 frames is not.
  std::vector<SectionInfo> two{Make({.start = 0, .end = 100}), Make({.start = 150, .end = 200})};
  dedup.GetPosSimiMatrix(m, two);
  EXPECT_EQ(m[0][1], 1.f);
  // The gap counts from the end of the first section: 161 - 100 = 61 frames, against 150 - 100 =
  // 50 before.
  two[1].start = 161;
  dedup.GetPosSimiMatrix(m, two);
  EXPECT_EQ(m[0][1], 0.f);
  // A section without frames counts as identical, less the module offset.
  two[0].module = {"imu"};
  two[1].feature_list = {{1.f, 0.f}};
  dedup.GetSimiliarityMatrix(m, {{}, two[1].feature_list}, two);
  // The similarity of 1 for missing frames less an offset of 0.3 for "imu" leaves 0.7.
  EXPECT_NEAR(m[0][1], 0.7f, 1e-6);
  // With mean features each section is its frames' mean: (2/3, 1/3) against
  // (0, 1) is 1 / sqrt(5), where the best frame pair would be identical.
  DedupConfig mean_config;
  mean_config.use_mean_feature = true;
  const Dedup mean_dedup(mean_config, SectionConfig(), nullptr);
  std::vector<SectionInfo> plain{Make({.start = 0, .end = 100}), Make({.start = 400, .end = 500})};
  // The dot product is 1/3 and the mean has length sqrt(5)/3, which gives about 0.447. The second
  // frame alone equals (0, 1), so a best-pair result would show up as about 1.
  ASSERT_EQ(mean_dedup.GetSimiliarityMatrix(m, {{{1.f, 0.f}, {0.f, 1.f}, {1.f, 0.f}}, {{0.f, 1.f}}}, plain), 0);
  EXPECT_NEAR(m[0][1], 1.0 / std::sqrt(5.0), 1e-5);
  EXPECT_EQ(m[1][0], m[0][1]);
  // The comparison is exact: a section against itself gives 1, not the slightly smaller value
  // GetCosSimiliarity has for equal vectors.
  EXPECT_EQ(m[0][0], 1.f);
  // Cosines: equal vectors slightly below 1, zero vector 0, bad input -1.
  EXPECT_FLOAT_EQ(GetCosSimiliarity(std::vector<float>{1.f, 0.f}, {1.f, 0.f}), static_cast<float>(1.0 / 1.000001));
  EXPECT_EQ(GetCosSimiliarity(std::vector<float>{1.f, 0.f}, {1.f, 0.f, 0.f}), -1.f);
  EXPECT_EQ(GetCosSimiliarity(std::vector<float>{}, {}), -1.f);
  EXPECT_EQ(GetCosSimiliarity(std::vector<float>{0.f, 0.f}, {1.f, 0.f}), 0.f);
  EXPECT_EQ(GetCosSimiliarity(std::vector<int32_t>{0, 1}, {0, 1}), static_cast<float>(1.0 / 1.000001));
  // The largest cosine skips zero vectors and is never negative.
  EXPECT_EQ(dedup.GetMaxCosSimilarity({{0.f, 0.f}}, {{1.f, 0.f}})[0][0], 0.f);
  // Opposite vectors have cosine -1, which the floor raises to 0.
  EXPECT_EQ(dedup.GetMaxCosSimilarity({{1.f, 0.f}}, {{-1.f, 0.f}})[0][0], 0.f);
  // Names with "@" and unknown names leave no mark in the dimension vector.
  std::vector<int32_t> v;
  // The vector starts empty, so the call has to size it to its 12 entries. "highlight" marks entry
  // 1.
  dedup.GetDimVector(Make({.type = "module", .modules = {"highlight", "baby@emotion", "shake"}}), v);
  EXPECT_EQ(v, (std::vector<int32_t>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  dedup.GetDimVector(Make({.type = "normal", .modules = {"highlight"}}), v);
  // For a "normal" section entry 0 is marked, though it carries a module name.
  EXPECT_EQ(v[0], 1);
  // Two-feature verdict: the larger relative excess decides.
  EXPECT_FALSE(dedup.EnsembleSim(0.9, 0.4, 0.8, 0.5));
  // 0.99 is 10 % over 0.9 while 0.44 is about 2 % under 0.45, so the excess wins. In the case
  // above, 12.5 % over loses to 20 % under.
  EXPECT_TRUE(dedup.EnsembleSim(0.99, 0.44, 0.9, 0.45));
}
