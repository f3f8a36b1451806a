/*
 * Tests the whole path from configuration to distances on both engines, using models in a
 * directory shared through ReidModelDir. The parameterised tests open a context per engine and
 * version, compare its results with those of a Python reference script and pin the codes for
 * refused input. The plain tests cover failures to open or run, the log text, the configuration
 * table, and the row, distance and region helpers without a model. A global environment is
 * registered during static initialisation, so its set-up comes before the first test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "test_text_file.h"
#include "roireid/roireid_context.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "generated_models_env.h"

namespace {

// A function-local static is built on first use, so it is ready when the initialiser of kReidEnv
// asks for it. The reference is mutable, and all callers share the one string.
std::string& ReidModelDir() {
  static std::string dir;
  return dir;
}

std::string ReidOracleScript() { return std::string(VEYRA_ROIREID_TEST_DIR) + "/roireid_oracle.py"; }

// GoogleTest takes ownership of the environment and deletes it itself, so this pointer must not be
// freed. The variable is there to make the registration run before main.
const auto* const kReidEnv = testing::AddGlobalTestEnvironment(
    new vxa_test::GeneratedModelsEnvironment(ReidModelDir(), "vxa_reid_", ReidOracleScript(), "models"));

std::string ReidModel(const std::string& name, int engine) {
  return vxa_test::EngineModel(ReidModelDir() + "/" + name, engine == 0, ".crv");
}

// Writes the regions as a JSON array of x, y, width, height, for example
// [[40,40,60,160],[200,100,70,180]]. The comma goes before each item but the first, and no regions
// give [].
std::string ReidRegions(const std::vector<cv::Rect>& regions) {
  std::ostringstream s;
  s << "[";
  for (size_t i = 0; i < regions.size(); ++i) {
    const cv::Rect& r = regions[i];
    s << (i ? "," : "") << "[" << r.x << "," << r.y << "," << r.width << "," << r.height << "]";
  }
  s << "]";
  return s.str();
}

// A scene of coloured figures on a textured ground.
cv::Mat ReidScene() {
  cv::Mat img(360, 480, CV_8UC3);
  // The ground comes from OpenCV's default generator, whose state moves on with each call, so two
  // scenes made in one run differ. A test that compares results must keep one scene and reuse it.
  cv::randu(img, cv::Scalar::all(30), cv::Scalar::all(220));
  cv::GaussianBlur(img, img, cv::Size(0, 0), 4.0);
  cv::rectangle(img, cv::Rect(40, 40, 60, 160), cv::Scalar(200, 60, 30), -1);
  cv::rectangle(img, cv::Rect(200, 100, 70, 180), cv::Scalar(30, 60, 220), -1);
  cv::circle(img, cv::Point(380, 200), 50, cv::Scalar(40, 200, 90), -1);
  return img;
}

// The model file, the version that describes it, and the input size passed to the reference
// script, width before height.
struct ReidCase {
  int engine;
  const char* model;
  const char* version;
  int w, h;
};

class ReidEngine : public testing::TestWithParam<ReidCase> {};

TEST_P(ReidEngine, FeaturesAndDistancesMatchTheReference) {
  const ReidCase& c = GetParam();
  vxa::RoiReIDConfig config(vxa::kRoiReIDTiny, c.version);
  vxa::RoiReIDContext context(ReidModel(c.model, c.engine), config, static_cast<vxa::AIEngineType>(c.engine));
  ASSERT_EQ(context.IsOpen(), 0);
  const cv::Mat scene = ReidScene();
  // The first two regions fit the rectangles of the scene exactly, the third is the whole image
  // and the fourth encloses the circle. The fourth is also the second entry of r2, which the zero
  // distance check further down depends on.
  const std::vector<cv::Rect> r1 = {{40, 40, 60, 160}, {200, 100, 70, 180}, {0, 0, 480, 360}, {330, 150, 100, 100}};
  const std::vector<cv::Rect> r2 = {{42, 38, 58, 166}, {330, 150, 100, 100}, {410, 300, 70, 60}};
  // The engine number is part of the name because both engines run the same small model, and mkdir
  // fails on a directory that already exists.
  const std::string dir = ReidModelDir() + "/case_" + c.model + std::to_string(c.engine);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  {
    // Both streams close at the end of this block, so the files are complete on disk before the
    // script is started.
    std::ofstream f(dir + "/image.u8", std::ios::binary);
    // The matrix was allocated in one piece without row padding, so a single write covers it: 480
    // x 360 x 3 = 518400 bytes.
    f.write(reinterpret_cast<const char*>(scene.data), static_cast<std::streamsize>(scene.total() * 3));
    std::ofstream a(dir + "/args.json");
    a << "{\"rows\":" << scene.rows << ",\"cols\":" << scene.cols << ",\"w\":" << c.w << ",\"h\":" << c.h
      << ",\"regions1\":" << ReidRegions(r1) << ",\"regions2\":" << ReidRegions(r2) << "}";
  }
  ASSERT_EQ(std::system((VEYRA_PYTHON " '" + ReidOracleScript() + "' features '" + dir + "'").c_str()), 0);
  const std::vector<double> expected = VxaReadDoublesFile(dir + "/features.f64");
  const std::vector<double> expected_d = VxaReadDoublesFile(dir + "/distances.f64");
  // Sizes are tested before the values are indexed: 4 regions give 2048 feature values, and 4 x 3
  // regions give 12 distances.
  ASSERT_EQ(expected.size(), r1.size() * 512);
  ASSERT_EQ(expected_d.size(), r1.size() * r2.size());

  cv::Mat bgra;
  cv::cvtColor(scene, bgra, cv::COLOR_BGR2BGRA);
  // Both images must match the same reference, so the fourth channel may not affect the result.
  // The cast gives the two list entries one pointer type, without which the loop would not
  // compile, since scene is const and bgra is not.
  for (const cv::Mat* image : {&scene, static_cast<const cv::Mat*>(&bgra)}) {
    cv::Mat features;
    ASSERT_EQ(context.GetRoiFeature(*image, r1, &features), 0);
    ASSERT_EQ(features.rows, static_cast<int>(r1.size()));
    ASSERT_EQ(features.cols, 512);
    ASSERT_EQ(features.type(), CV_32F);
    double worst = 0.0;
    for (int i = 0; i < features.rows; ++i) {
      for (int k = 0; k < 512; ++k) {
        const double e = expected[static_cast<size_t>(i) * 512 + k];
        // The error is relative, with 0.05 added so that values near zero do not blow it up. Under
        // the 0.02 limit an expected 0 may be off by 0.001 and an expected 1 by 0.021.
        worst = std::max(worst, std::abs(features.at<float>(i, k) - e) / (0.05 + std::abs(e)));
      }
    }
    EXPECT_LT(worst, 0.02);
    cv::Mat distances;
    ASSERT_EQ(context.DoRoiReID(*image, r1, *image, r2, &distances), 0);
    // cv::Size is columns then rows, so the second set comes first: 3 columns and 4 rows.
    ASSERT_EQ(distances.size(), cv::Size(static_cast<int>(r2.size()), static_cast<int>(r1.size())));
    for (int i = 0; i < distances.rows; ++i) {
      for (int j = 0; j < distances.cols; ++j) {
        // The reference is stored row by row with 3 values per row, so the pair (3, 1) is at index
        // 3 x 3 + 1 = 10.
        EXPECT_NEAR(distances.at<float>(i, j), expected_d[static_cast<size_t>(i) * r2.size() + j], 2e-3)
            << i << "," << j;
      }
    }
    // The same region in both sets.
    EXPECT_NEAR(distances.at<float>(3, 1), 0.0f, 1e-5);
  }
}

TEST_P(ReidEngine, RefusesBadImagesAndRegions) {
  const ReidCase& c = GetParam();
  vxa::RoiReIDContext context(ReidModel(c.model, c.engine), vxa::RoiReIDConfig(vxa::kRoiReIDTiny, c.version),
                              static_cast<vxa::AIEngineType>(c.engine));
  ASSERT_EQ(context.IsOpen(), 0);
  const cv::Mat scene = ReidScene();
  cv::Mat features;
  EXPECT_EQ(context.GetRoiFeature(cv::Mat(), {{0, 0, 4, 4}}, &features), 2);
  EXPECT_EQ(context.GetRoiFeature(cv::Mat(20, 20, CV_8UC1), {{0, 0, 4, 4}}, &features), 3);
  EXPECT_EQ(context.GetRoiFeature(cv::Mat(20, 20, CV_8UC2), {{0, 0, 4, 4}}, &features), 3);
  // The region lists are empty, yet the call is refused: both images are examined before any
  // region is looked at.
  EXPECT_EQ(context.DoRoiReID(scene, {}, cv::Mat(), {}, &features), 2);
  EXPECT_EQ(context.DoRoiReID(scene, {}, cv::Mat(20, 20, CV_8UC1), {}, &features), 3);
  // Regions on the right and bottom edges are inside; a pixel more is not.
  const std::vector<std::vector<cv::Rect>> bad = {{{0, 0, 10, 10}, {471, 0, 10, 10}}, {{0, 351, 10, 10}},
                                                  {{-1, 0, 10, 10}}, {{0, -1, 10, 10}}, {{5, 5, 0, 10}},
                                                  {{5, 5, 10, 0}}, {{0, 0, 481, 10}}};
  // On the 480 x 360 scene 471 + 10 = 481 and 351 + 10 = 361 are each one pixel too far. The first
  // list puts a good region ahead of the bad one, to show that the good one is not computed
  // either.
  for (const auto& regions : bad) {
    cv::Mat f;
    EXPECT_EQ(context.GetRoiFeature(scene, regions, &f), 150) << regions[0];
    // The matrix is made before the regions are checked, so a refused call can return one, but it
    // must hold only zeros.
    if (!f.empty()) {
      EXPECT_EQ(cv::countNonZero(f), 0);
    }
  }
  cv::Mat edge;
  // The region ends exactly at 480 and 360, the last position that is accepted.
  EXPECT_EQ(context.GetRoiFeature(scene, {{470, 350, 10, 10}}, &edge), 0);
  EXPECT_GT(cv::countNonZero(edge), 0);
  cv::Mat none;
  EXPECT_EQ(context.GetRoiFeature(scene, {}, &none), 0);
  EXPECT_EQ(none.rows, 0);
  cv::Mat d;
  // An empty second set is not an error: the result keeps a row for each region of the first set
  // and has no columns.
  EXPECT_EQ(context.DoRoiReID(scene, {{0, 0, 40, 40}, {10, 10, 40, 40}}, scene, {}, &d), 0);
  EXPECT_EQ(d.rows, 2);
  EXPECT_EQ(d.cols, 0);
}

// A failed feature step of either set ends DoRoiReID with its code and leaves
// the distance matrix as it was.
TEST_P(ReidEngine, FailedPairLeavesTheDistancesAlone) {
  const ReidCase& c = GetParam();
  vxa::RoiReIDContext context(ReidModel(c.model, c.engine), vxa::RoiReIDConfig(vxa::kRoiReIDTiny, c.version),
                              static_cast<vxa::AIEngineType>(c.engine));
  ASSERT_EQ(context.IsOpen(), 0);
  const cv::Mat scene = ReidScene();
  const std::vector<cv::Rect> good = {{10, 10, 40, 80}, {100, 50, 60, 90}};
  const std::vector<cv::Rect> bad = {{10, 10, 40, 80}, {470, 0, 20, 20}};
  // With side 0 the first set is refused at once. With side 1 the first set's features are
  // computed in full before the second is refused, and the distances must still be untouched.
  for (int side = 0; side < 2; ++side) {
    cv::Mat d(3, 5, CV_32F, cv::Scalar(7.0f));
    // CalculateDistance assigns a new matrix, so an unchanged data pointer shows that it was not
    // reached.
    const uchar* before = d.data;
    EXPECT_EQ(context.DoRoiReID(scene, side == 0 ? bad : good, scene, side == 0 ? good : bad, &d), 150) << side;
    EXPECT_EQ(d.data, before) << side;
    EXPECT_EQ(d.size(), cv::Size(5, 3)) << side;
    EXPECT_EQ(cv::countNonZero(d != 7.0f), 0) << side;
  }
}

// A feature matrix passed in: the compiled-model back end writes into it as
// it is (so a column count other than the output's is refused with 16), the
// model engine back end always replaces it by a fresh one of 512 columns.
TEST_P(ReidEngine, FeatureMatrixPassedIn) {
  const ReidCase& c = GetParam();
  vxa::RoiReIDContext context(ReidModel(c.model, c.engine), vxa::RoiReIDConfig(vxa::kRoiReIDTiny, c.version),
                              static_cast<vxa::AIEngineType>(c.engine));
  ASSERT_EQ(context.IsOpen(), 0);
  const cv::Mat scene = ReidScene();
  const std::vector<cv::Rect> regions = {{40, 40, 60, 160}, {200, 100, 70, 180}};
  cv::Mat expected;
  ASSERT_EQ(context.GetRoiFeature(scene, regions, &expected), 0);

  // Filled with a value other than zero, so that a row left unwritten or added to would differ
  // from the expected features.
  cv::Mat features(2, 512, CV_32F, cv::Scalar(-9.0f));
  ASSERT_EQ(context.GetRoiFeature(scene, regions, &features), 0);
  EXPECT_EQ(cv::norm(features, expected, cv::NORM_INF), 0.0);

  cv::Mat narrow(2, 256, CV_32F, cv::Scalar(-9.0f));
  const int rc = context.GetRoiFeature(scene, regions, &narrow);
  // On engine 0 the first ParserFeatureRow call compares 256 columns with 512 values and returns
  // before writing, which is why every -9 has to survive.
  if (c.engine == 0) {
    EXPECT_EQ(rc, 16);
    EXPECT_EQ(narrow.cols, 256);
    EXPECT_EQ(cv::countNonZero(narrow != -9.0f), 0);
  } else {
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(cv::norm(narrow, expected, cv::NORM_INF), 0.0);
  }
}

// The two versions on engine 0 cover both of its input paths, planar arrays for the small one and
// pixel buffers for the large one. The tests open all cases with the tiny task, so the large ones
// also show that a given version outranks the task's default.
INSTANTIATE_TEST_SUITE_P(BothEngines, ReidEngine,
                         testing::Values(ReidCase{0, "reid_small", "a9aebc2a", 64, 128},
                                         ReidCase{1, "reid_small", "a9aebc2a", 64, 128},
                                         ReidCase{0, "reid_large", "b35491f9", 128, 256},
                                         ReidCase{1, "reid_large", "a687a02b", 128, 256}));

TEST(RoiReIDContext, OpeningFailures) {
  // The model engine checks the input size against the version.
  vxa::RoiReIDContext wrong(ReidModel("reid_small", 1), vxa::RoiReIDConfig(vxa::kRoiReIDFull, ""), vxa::kAIEngineMNN);
  // The full task expects 256 x 128, while this model goes with the 128 x 64 version.
  EXPECT_EQ(wrong.IsOpen(), 262);
  // One side right is not enough: each side is checked.
  for (const char* name : {"reid_tall", "reid_wide"}) {
    EXPECT_EQ(vxa::RoiReIDContext(ReidModel(name, 1), vxa::RoiReIDConfig(vxa::kRoiReIDFull, ""), vxa::kAIEngineMNN)
                  .IsOpen(),
              262)
        << name;
  }
  // A model without an input of the configured name cannot be checked: it
  // does not open.
  const int renamed =
      vxa::RoiReIDContext(ReidModel("reid_renamed", 1), vxa::RoiReIDConfig(vxa::kRoiReIDTiny, ""), vxa::kAIEngineMNN)
          .IsOpen();
  // The exact code is left open. It must not be 140, because that would mean no back end had been
  // created at all.
  EXPECT_NE(renamed, 0);
  EXPECT_NE(renamed, 140);
  // Engine 2 matches neither branch of the context, so the model is not opened.
  EXPECT_EQ(vxa::RoiReIDContext(ReidModel("reid_small", 1), vxa::RoiReIDConfig(vxa::kRoiReIDTiny, ""),
                                static_cast<vxa::AIEngineType>(2))
                .IsOpen(),
            140);
  // An id other than kModelIDNone is what switches the model check on; the other contexts here
  // leave it unset.
  vxa::RoiReIDConfig checked(vxa::kRoiReIDTiny, "");
  checked.model_id = static_cast<vxa::ModelID>(1);
  EXPECT_EQ(vxa::RoiReIDContext(ReidModel("reid_small", 1), checked, vxa::kAIEngineMNN).IsOpen(), 500);
  for (const int engine : {0, 1}) {
    vxa::RoiReIDContext missing(ReidModelDir() + "/absent", vxa::RoiReIDConfig(vxa::kRoiReIDTiny, ""),
                                static_cast<vxa::AIEngineType>(engine));
    EXPECT_NE(missing.IsOpen(), 0);
    EXPECT_NE(missing.IsOpen(), 140);
    // The model engine's own code for the missing file, not a later check's.
    if (engine == 1) {
      // A pipeline opened directly with the same settings supplies the code to compare with. The
      // two agree because the back end's constructor returns on a failed open, before the size
      // test could store 262.
      const vxa::RoiReIDConfig tiny(vxa::kRoiReIDTiny, "");
      vxa::util::MNNPipeline pipeline(ReidModelDir() + "/absent", tiny.GetModelDescription(), tiny.mnn_params);
      EXPECT_EQ(missing.IsOpen(), pipeline.IsOpen());
    }
  }
}

// A model that opens but fails every run: the runtime's code for a failed run
// (15 from the compiled-model runtime, 25 from the model engine) ends the
// feature call, and no row is filled.
TEST(RoiReIDContext, RunFailureIsReported) {
  for (const int engine : {0, 1}) {
    vxa::RoiReIDContext context(ReidModel("reid_broken", engine), vxa::RoiReIDConfig(vxa::kRoiReIDTiny, ""),
                                static_cast<vxa::AIEngineType>(engine));
    ASSERT_EQ(context.IsOpen(), 0) << engine;
    cv::Mat features;
    // Captured and dropped, so that messages from the expected failure stay out of the test
    // output.
    testing::internal::CaptureStderr();
    const int rc = context.GetRoiFeature(ReidScene(), {{10, 10, 40, 80}}, &features);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, engine == 0 ? 15 : 25) << engine;
    // The zeroed matrix exists by the time the run fails, so there is a row to inspect and it must
    // still be empty of features.
    EXPECT_EQ(cv::countNonZero(features), 0) << engine;
  }
}

// A model that opens and runs but has no output of the configured name: the
// feature call ends with 23 and fills no row.
TEST(RoiReIDContext, AModelWithoutTheConfiguredOutputGivesNoFeatures) {
  for (const int engine : {0, 1}) {
    vxa::RoiReIDContext context(ReidModel("reid_unnamed", engine), vxa::RoiReIDConfig(vxa::kRoiReIDTiny, ""),
                                static_cast<vxa::AIEngineType>(engine));
    ASSERT_EQ(context.IsOpen(), 0) << engine;
    cv::Mat features;
    testing::internal::CaptureStderr();
    // The second region is not attempted: the missing output of the first ends the loop with 23.
    const int rc = context.GetRoiFeature(ReidScene(), {{10, 10, 40, 80}, {100, 50, 60, 90}}, &features);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 23) << engine;
    EXPECT_EQ(cv::countNonZero(features), 0) << engine;
  }
}

// The refusals say what was refused: a task or version the configuration
// does not know in the OpenCV log, a failed construction under the name of
// the unit that failed.
TEST(RoiReIDContext, RefusalsAreLoggedUnderTheUnitsName) {
  testing::internal::CaptureStderr();
  // The enumeration has a fixed underlying type, so 4 is a valid value of it although no
  // enumerator has it.
  const vxa::RoiReIDConfig bad(static_cast<vxa::RoiReIDTask>(4), "");
  const std::string task_log = testing::internal::GetCapturedStderr();
  EXPECT_NE(task_log.find("invalid task"), std::string::npos) << task_log;
  vxa::RoiReIDConfig config(vxa::kRoiReIDTiny, "");
  testing::internal::CaptureStderr();
  // One character short of a known version: the whole string has to match, not a prefix.
  EXPECT_EQ(config.SetVersion("a9aebc2"), 9);
  const std::string version_log = testing::internal::GetCapturedStderr();
  EXPECT_NE(version_log.find("invalid version number"), std::string::npos) << version_log;

  // The log level is global, so it is saved here and put back after the last capture. The checks
  // in between must be EXPECT and not ASSERT, since an early return would leave the level changed
  // for later tests.
  const int level = vxa::g_log_level;
  vxa::g_log_level = 1;
  vxa::RoiReIDConfig checked(vxa::kRoiReIDTiny, "");
  checked.model_id = static_cast<vxa::ModelID>(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vxa::RoiReIDContext(ReidModel("reid_small", 1), checked, vxa::kAIEngineMNN).IsOpen(), 500);
  const std::string check_log = testing::internal::GetCapturedStderr();
  struct Case {
    int engine;
    const char* unit;
  };
  std::vector<std::pair<std::string, std::string>> missing_logs;
  for (const Case c : {Case{0, "coreml_roireid"}, Case{1, "mnn_roireid"}}) {
    testing::internal::CaptureStderr();
    vxa::RoiReIDContext missing(ReidModelDir() + "/absent", vxa::RoiReIDConfig(vxa::kRoiReIDTiny, ""),
                                static_cast<vxa::AIEngineType>(c.engine));
    missing_logs.push_back({c.unit, testing::internal::GetCapturedStderr()});
  }
  vxa::g_log_level = level;
  EXPECT_NE(check_log.find("model check failed"), std::string::npos) << check_log;
  EXPECT_NE(check_log.find("roireid_context, err_str:"), std::string::npos) << check_log;
  EXPECT_NE(check_log.find("err_code: 500"), std::string::npos) << check_log;
  // A back end that fails to open is reported twice, once by its own guard and once by that of the
  // context, which takes over its status.
  for (const auto& [unit, log] : missing_logs) {
    EXPECT_NE(log.find(unit + ", err_str:"), std::string::npos) << log;
    EXPECT_NE(log.find("roireid_context, err_str:"), std::string::npos) << log;
  }
}

TEST(RoiReIDConfig, VersionsAndTasks) {
  struct Case {
    int task;
    std::string version;
    int h, w;
    bool image;
  };
  // An empty version follows the task. The other rows pair a task with a version that is not its
  // default, and there the version decides the size and the input kind.
  const std::vector<Case> cases = {{0, "", 128, 64, false},          {1, "", 256, 128, true},
                                   {0, "b35491f9", 256, 128, true},  {1, "a9aebc2a", 128, 64, false},
                                   {0, "a687a02b", 256, 128, true}};
  for (const Case& c : cases) {
    const vxa::RoiReIDConfig config(static_cast<vxa::RoiReIDTask>(c.task), c.version);
    const auto& info = config.GetExtraInfo();
    EXPECT_EQ(info.description, "osnet");
    EXPECT_EQ(info.input_shapes, (std::vector<std::vector<int>>{{1, 3, c.h, c.w}})) << c.version;
    EXPECT_EQ(info.output_shapes, (std::vector<std::vector<int>>{{1, 1, 1, 512}}));
    EXPECT_EQ(info.input_names, std::vector<std::string>{"img"});
    EXPECT_EQ(info.output_names, std::vector<std::string>{"feature0"});
    EXPECT_EQ(info.is_image_input, c.image);
    EXPECT_FLOAT_EQ(info.scale, 1.0f / 255.0f);
    EXPECT_EQ(info.multiplier, (std::vector<float>{4.366812f, 4.4642854f, 4.4444447f}));
    EXPECT_EQ(info.mean, (std::vector<float>{0.485f, 0.456f, 0.406f}));
    EXPECT_EQ(info.input_element_sizes, std::vector<vxa::util::ElementSize>{1});
    EXPECT_EQ(info.output_element_sizes, std::vector<vxa::util::ElementSize>{4});
    // Both accessors must reach the same object, so that what the pipeline reads through the base
    // class cannot differ from what the back end reads.
    EXPECT_EQ(&config.GetModelDescription()->GetModelInfo(), static_cast<const vxa::util::ModelInfo*>(&info));
  }
  vxa::RoiReIDConfig config(vxa::kRoiReIDFull, "");
  // Case, length and trailing spaces all count. The empty string is refused as well, because only
  // the constructor turns it into a default.
  for (const std::string v : {"B35491F9", "b35491f", "b35491f9 ", "", "a9aebc2a0"}) {
    EXPECT_EQ(config.SetVersion(v), 9) << v;
    // The earlier settings of the full task survive each refusal.
    EXPECT_EQ(config.GetExtraInfo().input_shapes[0][2], 256);
  }
  EXPECT_EQ(config.SetVersion("a9aebc2a"), 0);
  EXPECT_EQ(config.GetExtraInfo().input_shapes[0][2], 128);
  // Copies share one description, so a later SetVersion on either would change both.
  const vxa::RoiReIDConfig copy = config;
  EXPECT_EQ(copy.GetModelDescription().get(), config.GetModelDescription().get());
  EXPECT_EQ(vxa::kNameToReIDTask.at("tiny"), vxa::kRoiReIDTiny);
  EXPECT_EQ(vxa::kNameToReIDTask.at("full"), vxa::kRoiReIDFull);
  // The version is valid here, but the bad task stops the constructor before it is applied.
  const vxa::RoiReIDConfig bad(static_cast<vxa::RoiReIDTask>(4), "b35491f9");
  EXPECT_TRUE(bad.GetExtraInfo().input_shapes.empty());
}

// A feature map over a plain vector, one channel and one row high. Its element count is the
// vector's length, the figure ParserFeatureRow compares with the column count.
class ReidVector : public vxa::FeatureMap<float> {
 public:
  explicit ReidVector(std::vector<float> v) : v_(std::move(v)) {}
  int Channel() const override { return 1; }
  int Width() const override { return static_cast<int>(v_.size()); }
  int Height() const override { return 1; }
  int ElementSize() const override { return static_cast<int>(v_.size()); }
  // The interface asks for a mutable pointer from a const method, hence the cast; ParserFeatureRow
  // only reads through it.
  float* Ptr() const override { return const_cast<float*>(v_.data()); }
  float At(int, int, int, int w) const override { return v_[w]; }

 private:
  std::vector<float> v_;
};

TEST(RoiReIDRows, ParserAndDistance) {
  cv::Mat features = cv::Mat::zeros(3, 4, CV_32F);
  // Three values do not fit four columns. Row 0 stays zero and is filled by the next call.
  EXPECT_EQ(vxa::ParserFeatureRow(ReidVector({1, 2, 3}), 0, &features), 16);
  EXPECT_EQ(vxa::ParserFeatureRow(ReidVector({1, 0, 0, 0}), 0, &features), 0);
  EXPECT_EQ(vxa::ParserFeatureRow(ReidVector({0, 2, 0, 0}), 1, &features), 0);
  EXPECT_EQ(vxa::ParserFeatureRow(ReidVector({-3, 0, 0, 0}), 2, &features), 0);
  EXPECT_EQ(features.at<float>(1, 1), 2.0f);
  // A row is written alone: its neighbours keep their values.
  cv::Mat rows(3, 4, CV_32F, cv::Scalar(5.0f));
  EXPECT_EQ(vxa::ParserFeatureRow(ReidVector({1, 2, 3, 4}), 1, &rows), 0);
  EXPECT_EQ(cv::countNonZero(rows.row(0) != 5.0f), 0);
  EXPECT_EQ(cv::countNonZero(rows.row(2) != 5.0f), 0);
  EXPECT_EQ(rows.at<float>(1, 3), 4.0f);
  cv::Mat d;
  vxa::CalculateDistance(features, features, &d);
  ASSERT_EQ(d.size(), cv::Size(3, 3));
  EXPECT_NEAR(d.at<float>(0, 0), 0.0f, 1e-6);
  EXPECT_NEAR(d.at<float>(0, 1), 1.0f, 1e-6);
  // Rows (1, 0, 0, 0) and (-3, 0, 0, 0) have product -3 and lengths 1 and 3, so the distance is 1
  // + 3 / 3 = 2. Length does not matter, only direction.
  EXPECT_NEAR(d.at<float>(0, 2), 2.0f, 1e-6);
  const cv::Mat zero = cv::Mat::zeros(1, 4, CV_32F);
  vxa::CalculateDistance(zero, features, &d);
  // A row of zeros has no direction: the division is 0 / 0 and the distance is not a number.
  EXPECT_TRUE(std::isnan(d.at<float>(0, 0)));
  struct Roi {
    cv::Rect r;
    bool ok;
  };
  // The image is 100 wide and 50 high. A region may end on the border, as 90 + 10 = 100 does, but
  // 91 + 10 = 101 and 41 + 10 = 51 are outside.
  for (const Roi& c : {Roi{{0, 0, 10, 10}, true}, Roi{{90, 40, 10, 10}, true}, Roi{{91, 40, 10, 10}, false},
                       Roi{{0, 0, 100, 50}, true}, Roi{{0, 0, 0, 5}, false}, Roi{{-1, 0, 5, 5}, false},
                       Roi{{0, 41, 5, 10}, false}}) {
    EXPECT_EQ(vxa::CheckROI(c.r, cv::Size(100, 50)), c.ok) << c.r;
  }
}

}  // namespace
