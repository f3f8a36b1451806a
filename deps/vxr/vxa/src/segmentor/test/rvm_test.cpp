/*
 * Tests the catalogue of matting model versions and the segmentors of both engines on models whose
 * output can be worked out by hand. The catalogue tests compare descriptions with a table written
 * out here. The parameterised tests run the same cases on Core ML and MNN and compare mattes with
 * values computed through OpenCV alone, so one number shows both the colour handling and how often
 * the states were fed back. They also cover refused frames, models and descriptions. The last two
 * tests look at details of one engine each.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "dense_model_env.h"
#include "segmentor/rvm/coreml/coreml_rvmsegmentor.h"
#include "segmentor/rvm/mnn/mnn_rvmsegmentor.h"
#include "segmentor/rvm/rvm_context.h"

namespace {

// Registering during static initialisation puts the environment in place before the tests run. The
// test framework takes ownership of the object and deletes it.
const auto* const kRvmEnv = testing::AddGlobalTestEnvironment(new DenseModelsEnvironment);

using Shapes = std::vector<std::vector<int>>;

// Input height and width of a model, and the channel counts of its four states from the finest to
// the coarsest.
struct Geometry {
  int h, w;
  std::vector<int> ch;
};

// The table is a function-local static, so it is built at the first call and does not depend on
// the order of static initialisers.
const std::map<std::string, Geometry>& RvmCatalogue() {
  static const std::map<std::string, Geometry> table = {
      {"6befe24e", {288, 512, {16, 20, 40, 64}}}, {"2aa1daa1", {288, 512, {16, 20, 40, 64}}},
      {"1d7aeb29", {288, 512, {16, 20, 40, 64}}}, {"5ae53cbc", {288, 512, {16, 20, 40, 64}}},
      {"db991139", {288, 512, {16, 20, 40, 64}}}, {"2a66573f", {512, 288, {16, 20, 40, 64}}},
      {"0ab28862", {512, 288, {16, 20, 40, 64}}}, {"606ea961", {144, 256, {16, 20, 40, 64}}},
      {"4eadeda7", {144, 256, {16, 20, 40, 64}}}, {"e20b265c", {256, 144, {16, 20, 40, 64}}},
      {"2df8ffa1", {256, 144, {16, 20, 40, 64}}}, {"ed919060", {144, 256, {8, 16, 20, 64}}},
      {"c23c6068", {256, 144, {8, 16, 20, 64}}},  {"1f06617c", {224, 416, {16, 20, 40, 64}}},
      {"048d0db4", {224, 416, {16, 20, 40, 64}}},
  };
  return table;
}

TEST(RvmCatalogue, EveryVersionHasItsGeometry) {
  // The loop below visits only what the table lists, so the count guards against a row being
  // dropped.
  ASSERT_EQ(RvmCatalogue().size(), 15u);
  for (const auto& [version, g] : RvmCatalogue()) {
    vxa::rvm::RvmConfig config(0, 0, version);
    const auto& info = config.GetModelDescription()->GetExtraInfo();
    // The state sizes written out, as the model table states them.
    const Shapes inputs = {{1, 3, g.h, g.w},
                           {1, g.ch[0], g.h / 2, g.w / 2},
                           {1, g.ch[1], g.h / 4, g.w / 4},
                           {1, g.ch[2], g.h / 8, g.w / 8},
                           {1, g.ch[3], g.h / 16, g.w / 16}};
    // Each state halves the extent of the one before: 144 x 256 gives 72 x 128, 36 x 64, 18 x 32
    // and 9 x 16.
    EXPECT_EQ(info.input_shapes, inputs) << version;
    EXPECT_EQ(info.output_shapes, (Shapes{{1, 1, g.h, g.w}})) << version;
    EXPECT_EQ(info.input_names, (std::vector<std::string>{"src", "r1i", "r2i", "r3i", "r4i"}));
    EXPECT_EQ(info.output_names, (std::vector<std::string>{"pha"}));
    EXPECT_EQ(info.means, (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(info.norms, (std::vector<float>(3, 0.0039215689f)));
    EXPECT_EQ(config.version, version);
    EXPECT_EQ(config.GetInputFormat(), 0);
    EXPECT_FALSE(config.input_blur);
    EXPECT_TRUE(config.cache_dir.empty());
  }
  // Spot values of the table, not derived from the geometry.
  vxa::rvm::RvmConfig odd(0, 0, "4eadeda7");
  EXPECT_EQ(odd.GetModelDescription()->GetModelInfo().input_shapes[4], (std::vector<int>{1, 64, 9, 16}));
  vxa::rvm::RvmConfig reduced(0, 0, "c23c6068");
  EXPECT_EQ(reduced.GetModelDescription()->GetModelInfo().input_shapes[1], (std::vector<int>{1, 8, 128, 72}));
}

TEST(RvmCatalogue, DefaultsAndRefusals) {
  // With an empty version the aspect value picks the model, and 1 stands for the 288 x 512
  // landscape one.
  vxa::rvm::RvmConfig by_aspect(1, 1, "");
  EXPECT_EQ(by_aspect.GetModelDescription()->GetModelInfo().input_shapes[0], (std::vector<int>{1, 3, 288, 512}));
  EXPECT_EQ(by_aspect.GetInputFormat(), 1);

  struct Case {
    int aspect;
    std::string version;
    bool filled;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {0, "", false, {"invaild aspect ratio", "invaild version number"}},
      {0, "4eadeda7", true, {}},
      {1, "4EADEDA7", false, {"invaild version number"}},
      {1, "4eadeda", false, {"invaild version number"}},
      {1, "4eadeda7 ", false, {"invaild version number"}},
  };
  // A known version is accepted even with aspect 0, while a version that differs in case, length
  // or a trailing blank leaves the description empty.
  for (const auto& c : cases) {
    // The messages come from the constructor, so the capture has to start before the config is
    // built.
    testing::internal::CaptureStderr();
    vxa::rvm::RvmConfig config(c.aspect, 0, c.version);
    const std::string err = testing::internal::GetCapturedStderr();
    const auto& info = config.GetModelDescription()->GetExtraInfo();
    EXPECT_EQ(!info.input_shapes.empty(), c.filled) << c.version;
    if (!c.filled) {
      EXPECT_TRUE(info.input_names.empty() && info.means.empty() && info.output_names.empty());
    }
    size_t at = 0;
    for (const auto& line : c.logged) {
      // Each search starts at the previous hit, so the messages must also appear in the listed
      // order.
      at = err.find(line, at);
      EXPECT_NE(at, std::string::npos) << c.version << ": " << line << " in " << err;
    }
    if (c.logged.empty()) {
      EXPECT_EQ(err.find("PersonModelConfig"), std::string::npos) << err;
    }
  }
  vxa::rvm::RvmConfig a(0, 0, "2df8ffa1");
  vxa::rvm::RvmConfig b = a;
  // Copies of a config share one description object, so a change made through one is seen by the
  // other.
  EXPECT_EQ(a.GetModelDescription().get(), b.GetModelDescription().get());
}

// ---------------------------------------------------------------------------
// Segmentation on generated models whose matte is R + 10 G + 100 B of the
// normalised image plus 1111 times the number of frames whose states were fed
// back (each state adds its own digit).

enum class Engine { kCoreml, kMnn };

// Takes a model name and not a version, because some tests run a version on the model of another
// one with the same geometry.
std::string RvmModelPath(const std::string& model, Engine engine) {
  return engine == Engine::kCoreml ? DenseModel("rvm_" + model + ".mlmodelc") : DenseSealed("rvm_" + model + ".onnx");
}

vxa::AIEngineType RvmEngineType(Engine engine) {
  return engine == Engine::kCoreml ? vxa::kAIEngineCoreML : vxa::kAIEngineMNN;
}

// R + 10 G + 100 B of an RGB float image, computed with OpenCV alone.
cv::Mat RvmCode(const cv::Mat& rgb8) {
  cv::Mat f;
  // Dividing by 255 matches the catalogue's norm of 0.0039215689 with mean 0. A pixel of R 255, G
  // 0, B 255 then gives 1 + 0 + 100 = 101.
  rgb8.convertTo(f, CV_32F, 1.0 / 255.0);
  cv::Mat out;
  cv::transform(f, out, cv::Matx13f(1.0f, 10.0f, 100.0f));
  return out;
}

// Follows the order of the code under test: resize, then blur, then the change to RGB. A blur
// before the resize would give other values.
cv::Mat RvmExpectedFromBgr(const cv::Mat& bgr, int w, int h, bool blur) {
  cv::Mat resized, rgb;
  cv::resize(bgr, resized, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
  if (blur) cv::blur(resized, resized, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  cv::cvtColor(resized, rgb, cv::COLOR_BGR2RGB);
  return RvmCode(rgb);
}

double RvmMaxDiff(const cv::Mat& a, const cv::Mat& b, double offset) {
  // A wrong size or type returns a huge difference, so the comparison fails instead of OpenCV
  // throwing.
  if (a.size() != b.size() || a.type() != CV_32FC1 || b.type() != CV_32FC1) return 1e9;
  // The offset is what the fed-back states should have added, 1111 for each earlier frame that
  // counted.
  cv::Mat shifted = b + offset;
  return cv::norm(a, shifted, cv::NORM_INF);
}

// The parameter is the engine, so each test below runs once per engine.
class RvmSegmentTest : public testing::TestWithParam<Engine> {};

TEST_P(RvmSegmentTest, EveryGeometryMattesAndCarriesItsStates) {
  const cv::Mat photo = DensePhoto("astronaut.png");
  ASSERT_FALSE(photo.empty());
  // One version for each different geometry in the catalogue, counting the two with reduced state
  // channels.
  for (const char* version : {"6befe24e", "2a66573f", "606ea961", "e20b265c", "ed919060", "c23c6068", "1f06617c"}) {
    SCOPED_TRACE(version);
    vxa::rvm::RvmConfig config(1, 0, version);
    vxa::rvm::RvmContext context(RvmModelPath(version, GetParam()), config, RvmEngineType(GetParam()));
    ASSERT_EQ(context.IsOpen(), 0);
    const Geometry g = RvmCatalogue().at(version);
    EXPECT_EQ(context.GetInputSize(), cv::Size(g.w, g.h));
    const cv::Mat expected = RvmExpectedFromBgr(photo, g.w, g.h, false);
    for (int frame = 0; frame < 3; ++frame) {
      vxa::SegmentationResult result;
      ASSERT_EQ(context.Segment(photo, result), 0);
      // The third frame expects 2222 on top of the colours, and a state that was not carried would
      // leave one of those digits wrong. The limit is tight enough for colours too: a single 8-bit
      // step in red alone changes the matte by 1 / 255, about 0.0039.
      EXPECT_LT(RvmMaxDiff(result.mask, expected, 1111.0 * frame), 2e-3) << "frame " << frame;
    }
  }
}

TEST_P(RvmSegmentTest, FrameSizesFormatsAndBlur) {
  const cv::Mat photo = DensePhoto("coffee.png");
  ASSERT_FALSE(photo.empty());
  const std::string version = "4eadeda7";
  const std::string model = "606ea961";  // the same geometry
  {
    vxa::rvm::RvmConfig config(1, 0, version);
    vxa::rvm::RvmContext context(RvmModelPath(model, GetParam()), config, RvmEngineType(GetParam()));
    ASSERT_EQ(context.IsOpen(), 0);
    vxa::SegmentationResult result;
    // BGRA and odd sizes are read as BGR; a frame of another size keeps the states.
    cv::Mat bgra;
    cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
    ASSERT_EQ(context.Segment(bgra, result), 0);
    EXPECT_LT(RvmMaxDiff(result.mask, RvmExpectedFromBgr(photo, 256, 144, false), 0.0), 2e-3);
    cv::Mat odd;
    // The frame is stretched without keeping its aspect ratio, so 333 x 97 fills the whole 256 x
    // 144 input.
    cv::resize(photo, odd, cv::Size(333, 97));
    ASSERT_EQ(context.Segment(odd, result), 0);
    EXPECT_EQ(result.mask.rows, 144);
    EXPECT_EQ(result.mask.cols, 256);
    // This is the second frame of the same context, hence one round of states.
    EXPECT_LT(RvmMaxDiff(result.mask, RvmExpectedFromBgr(odd, 256, 144, false), 1111.0), 2e-3);
  }
  {
    vxa::rvm::RvmConfig config(1, 0, version);
    config.input_blur = true;
    vxa::rvm::RvmContext context(RvmModelPath(model, GetParam()), config, RvmEngineType(GetParam()));
    ASSERT_EQ(context.IsOpen(), 0);
    vxa::SegmentationResult result;
    ASSERT_EQ(context.Segment(photo, result), 0);
    EXPECT_LT(RvmMaxDiff(result.mask, RvmExpectedFromBgr(photo, 256, 144, true), 0.0), 2e-3);
    // A BGRA frame is smoothed as well.
    cv::Mat bgra;
    cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
    ASSERT_EQ(context.Segment(bgra, result), 0);
    // The expected picture is built from the BGR photo, so the alpha channel must not affect the
    // result.
    EXPECT_LT(RvmMaxDiff(result.mask, RvmExpectedFromBgr(photo, 256, 144, true), 1111.0), 2e-3);
  }
  {
    // I420 at the model size: no resize, OpenCV's own conversion gives the colours.
    vxa::rvm::RvmConfig config(1, 1, version);
    vxa::rvm::RvmContext context(RvmModelPath(model, GetParam()), config, RvmEngineType(GetParam()));
    ASSERT_EQ(context.IsOpen(), 0);
    cv::Mat small, i420, rgb;
    cv::resize(photo, small, cv::Size(256, 144));
    cv::cvtColor(small, i420, cv::COLOR_BGR2YUV_I420);
    cv::cvtColor(i420, rgb, cv::COLOR_YUV2RGB_I420);
    vxa::SegmentationResult result;
    // At the model size the I420 image has 144 * 3 / 2 = 216 rows.
    ASSERT_EQ(context.Segment(i420, result), 0);
    EXPECT_LT(RvmMaxDiff(result.mask, RvmCode(rgb), 0.0), 2e-3);
    // Smoothing applies to the converted colours.
    vxa::rvm::RvmConfig blurred(1, 1, version);
    blurred.input_blur = true;
    // A context of its own starts with zero states, so the smoothed matte is expected without an
    // offset.
    vxa::rvm::RvmContext smooth(RvmModelPath(model, GetParam()), blurred, RvmEngineType(GetParam()));
    ASSERT_EQ(smooth.IsOpen(), 0);
    cv::Mat rgb_blur;
    cv::blur(rgb, rgb_blur, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    vxa::SegmentationResult smooth_result;
    ASSERT_EQ(smooth.Segment(i420, smooth_result), 0);
    EXPECT_LT(RvmMaxDiff(smooth_result.mask, RvmCode(rgb_blur), 0.0), 2e-3);
    // A larger I420 frame is resized and still matted.
    cv::Mat big;
    cv::cvtColor(photo, big, cv::COLOR_BGR2YUV_I420);
    ASSERT_EQ(context.Segment(big, result), 0);
    // Only the size is checked, since no reference picture is computed for the YUV resize.
    EXPECT_EQ(result.mask.size(), cv::Size(256, 144));
    // Luma rows of twice an odd number (146: 219 rows in all) are an I420 frame too.
    cv::Mat odd_rows;
    cv::resize(photo, odd_rows, cv::Size(256, 146));
    cv::cvtColor(odd_rows, odd_rows, cv::COLOR_BGR2YUV_I420);
    ASSERT_EQ(odd_rows.rows, 219);
    vxa::SegmentationResult odd_result;
    ASSERT_EQ(context.Segment(odd_rows, odd_result), 0);
    EXPECT_EQ(odd_result.mask.size(), cv::Size(256, 144));
    // Rows that cannot hold an I420 frame are refused without touching the matte.
    const cv::Mat before = result.mask.clone();
    testing::internal::CaptureStderr();
    // 100 is not a multiple of 3, so these rows cannot be split into luma and chroma.
    EXPECT_EQ(context.Segment(cv::Mat(100, 256, CV_8UC1, cv::Scalar(9)), result), 2);
    // So is a colour picture whose rows would fit one.
    EXPECT_EQ(context.Segment(cv::Mat(216, 256, CV_8UC3, cv::Scalar(9, 9, 9)), result), 2);
    // Ends the capture and drops the text, which this test does not check.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cv::norm(before, result.mask, cv::NORM_INF), 0.0);
  }
}

TEST_P(RvmSegmentTest, RefusedFramesLeaveMatteAndStatesAlone) {
  const cv::Mat photo = DensePhoto("astronaut.png");
  // This version and the model used below share the 256 x 144 portrait geometry.
  vxa::rvm::RvmConfig config(1, 0, "2df8ffa1");
  vxa::rvm::RvmContext context(RvmModelPath("e20b265c", GetParam()), config, RvmEngineType(GetParam()));
  ASSERT_EQ(context.IsOpen(), 0);
  const cv::Mat expected = RvmExpectedFromBgr(photo, 144, 256, false);
  vxa::SegmentationResult result;
  ASSERT_EQ(context.Segment(photo, result), 0);
  // A deep copy is needed: a plain header would share pixels with the mask and hide an overwrite.
  const cv::Mat first = result.mask.clone();
  EXPECT_EQ(context.Segment(cv::Mat(), result), 2);
  testing::internal::CaptureStderr();
  // The one-channel frame has 8-bit depth and so passes the depth check of the preprocessing, but
  // must still end in code 2. The float frame is stopped by that check.
  EXPECT_EQ(context.Segment(cv::Mat(50, 50, CV_8UC1, cv::Scalar(3)), result), 2);
  EXPECT_EQ(context.Segment(cv::Mat(50, 50, CV_32FC3, cv::Scalar(3)), result), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  if (GetParam() == Engine::kCoreml) {
    EXPECT_NE(err.find("CoremlRvmSegmentor::RunInference failed"), std::string::npos) << err;
  }
  EXPECT_EQ(cv::norm(first, result.mask, cv::NORM_INF), 0.0);
  // Three frames were refused since the first one, so states that had counted them would add 4444
  // instead of 1111.
  ASSERT_EQ(context.Segment(photo, result), 0);
  EXPECT_LT(RvmMaxDiff(result.mask, expected, 1111.0), 2e-3);  // the refused frames did not count

  // An unknown input format prepares nothing, so the run refuses it.
  vxa::rvm::RvmConfig other(1, 2, "2df8ffa1");
  vxa::rvm::RvmContext odd(RvmModelPath("e20b265c", GetParam()), other, RvmEngineType(GetParam()));
  ASSERT_EQ(odd.IsOpen(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(odd.Segment(photo, result), 2);
  testing::internal::GetCapturedStderr();

  // A new context starts from zero states.
  vxa::rvm::RvmContext fresh(RvmModelPath("e20b265c", GetParam()), config, RvmEngineType(GetParam()));
  // The same config object is used again, which shows that the states belong to the context and
  // not to the config.
  ASSERT_EQ(fresh.Segment(photo, result), 0);
  EXPECT_LT(RvmMaxDiff(result.mask, expected, 0.0), 2e-3);
}

TEST_P(RvmSegmentTest, ModelsThatBreakTheContractAreRefused) {
  const cv::Mat photo = DensePhoto("astronaut.png");
  vxa::rvm::RvmConfig config(1, 0, "4eadeda7");
  struct Case {
    std::string model;
    int code;
    std::string logged;
  };
  // A matte of half the size; mattes of as many values as the model's but
  // in two planes of half the height or half the width; a model without
  // the fourth state; one whose second state comes out at half its size;
  // one that names its matte otherwise; a model of the portrait geometry
  // for a landscape version.
  const std::vector<Case> cases = {
      {"half_matte", 14, "matte of 128 x 72, expected 256 x 144"},
      {"two_plane_rows", 14, "matte of 256 x 72, expected 256 x 144"},
      {"two_plane_cols", 14, "matte of 128 x 144, expected 256 x 144"},
      {"three_states", 23, "state r4o"},
      {"pooled_state", 14, "state r2o "},
      {"no_matte", 23, "gave no matte \"pha\""},
      {"e20b265c", 14, "matte of 144 x 256, expected 256 x 144"},
  };
  // Several of these mattes hold exactly the 36864 values of a 256 x 144 one, such as 144 x 256 or
  // two planes of 256 x 72. A check of the element count alone would accept them, so the axes
  // themselves have to be compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    testing::internal::CaptureStderr();
    vxa::rvm::RvmContext context(RvmModelPath(c.model, GetParam()), config, RvmEngineType(GetParam()));
    const std::string opened = testing::internal::GetCapturedStderr();
    if (context.IsOpen() != 0) {
      // The engine may already refuse the model when it opens it.
      EXPECT_NE(c.model, "half_matte");
      // The half-size matte has to get past opening in both engines, so at least one case reaches
      // the check at run time.
      continue;
    }
    // An open that succeeds says nothing of a failure.
    EXPECT_EQ(opened.find("failed"), std::string::npos) << opened;
    vxa::SegmentationResult result;
    // A 3 x 3 mask is a size that none of the models produces, so finding it afterwards shows that
    // the failed run did not write the result.
    result.mask = cv::Mat(3, 3, CV_32FC1, cv::Scalar(7));
    testing::internal::CaptureStderr();
    EXPECT_EQ(context.Segment(photo, result), c.code);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.logged), std::string::npos) << err;
    EXPECT_EQ(result.mask.size(), cv::Size(3, 3));
  }
}

TEST_P(RvmSegmentTest, ContextsThatCannotOpen) {
  vxa::rvm::RvmConfig config(1, 0, "4eadeda7");
  // One capture spans the whole test, and its text is checked at the end. A second capture must
  // not start before this one is read.
  testing::internal::CaptureStderr();
  // The value 2 names neither engine, so no segmentor is created and the context itself has to
  // answer each call.
  vxa::rvm::RvmContext no_engine(RvmModelPath("606ea961", GetParam()), config, static_cast<vxa::AIEngineType>(2));
  EXPECT_EQ(no_engine.IsOpen(), 140);
  EXPECT_EQ(no_engine.segmentor, nullptr);
  EXPECT_EQ(no_engine.GetInputSize(), cv::Size());
  vxa::SegmentationResult result;
  EXPECT_EQ(no_engine.Segment(DensePhoto("astronaut.png"), result), 140);

  vxa::rvm::RvmContext missing(DenseModel("none"), config, RvmEngineType(GetParam()));
  EXPECT_NE(missing.IsOpen(), 0);
  // A context that failed to open repeats its opening code for each frame instead of trying to
  // run.
  EXPECT_EQ(missing.Segment(DensePhoto("astronaut.png"), result), missing.IsOpen());

  // Here the model exists but its content is broken, unlike the missing path above.
  const std::string damaged = GetParam() == Engine::kCoreml ? DenseModel("damaged.mlmodelc") : DenseSealed("damaged.onnx");
  vxa::rvm::RvmContext broken(damaged, config, RvmEngineType(GetParam()));
  EXPECT_NE(broken.IsOpen(), 0);

  // A version the catalogue does not know describes no model to run.
  vxa::rvm::RvmConfig unknown(1, 0, "00000000");
  // The model is one that opens elsewhere in these tests, so the refusal comes from the empty
  // description alone.
  vxa::rvm::RvmContext nothing(RvmModelPath("606ea961", GetParam()), unknown, RvmEngineType(GetParam()));
  EXPECT_EQ(nothing.IsOpen(), 148);
  EXPECT_EQ(nothing.GetInputSize(), cv::Size());
  EXPECT_EQ(nothing.Segment(DensePhoto("astronaut.png"), result), 148);
  // Nor does a description with a state of no extent.
  vxa::rvm::RvmConfig flat(1, 0, "606ea961");
  // Index 0 is the image, so index 2 is the second state, and its last axis is the width.
  flat.model_description->MutableExtraInfo().input_shapes[2][3] = 0;
  vxa::rvm::RvmContext no_state(RvmModelPath("606ea961", GetParam()), flat, RvmEngineType(GetParam()));
  EXPECT_EQ(no_state.IsOpen(), 148);
  // Nor one whose state shape lacks an axis, or whose normalisation misses a channel.
  vxa::rvm::RvmConfig three_axes(1, 0, "606ea961");
  // Index 3 is the third state, whose shape is left with three axes instead of four.
  three_axes.model_description->MutableExtraInfo().input_shapes[3].pop_back();
  EXPECT_EQ(vxa::rvm::RvmContext(RvmModelPath("606ea961", GetParam()), three_axes, RvmEngineType(GetParam())).IsOpen(),
            148);
  vxa::rvm::RvmConfig two_means(1, 0, "606ea961");
  // Two means are left for three colour channels, which the description check refuses.
  two_means.model_description->MutableExtraInfo().means.pop_back();
  EXPECT_EQ(vxa::rvm::RvmContext(RvmModelPath("606ea961", GetParam()), two_means, RvmEngineType(GetParam())).IsOpen(),
            148);
  const std::string err = testing::internal::GetCapturedStderr();
  // This line comes from the context with the unknown engine, the only one here expected to end in
  // 140.
  EXPECT_NE(err.find("rvm_context, err_str:, err_code: 140"), std::string::npos) << err;
  if (GetParam() == Engine::kCoreml) {
    EXPECT_NE(err.find("CoremlRvmSegmentor::Create CoremlRvmSegmentor failed, please check model path"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, RvmSegmentTest, testing::Values(Engine::kCoreml, Engine::kMnn),
                         [](const testing::TestParamInfo<Engine>& info) {
                           // The name becomes the suffix of each test, and the framework accepts
                           // only unique names of letters, digits and underscores.
                           return info.param == Engine::kCoreml ? std::string("Coreml") : std::string("Mnn");
                         });

TEST(RvmCoremlSegmentor, StatesStartAtTheFirstFrame) {
  vxa::rvm::RvmConfig config(1, 0, "4eadeda7");
  vxa::rvm::CoremlRvmSegmentor segmentor(DenseModel("rvm_606ea961.mlmodelc"), config);
  ASSERT_EQ(segmentor.IsOpen(), 0);
  // The states have no size until a frame has run, so nothing is allocated by opening alone.
  EXPECT_TRUE(segmentor.recurrent_states[0].empty());
  vxa::SegmentationResult result;
  ASSERT_EQ(segmentor.Segment(DensePhoto("astronaut.png"), result), 0);
  // Channels times height times width of each state at 144 x 256: 16 * 72 * 128 = 147456, 20 * 36
  // * 64 = 46080, 40 * 18 * 32 = 23040 and 64 * 9 * 16 = 9216.
  const int counts[4] = {147456, 46080, 23040, 9216};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(segmentor.recurrent_states[k].rows, counts[k]);
    // Each state is kept as a single column with one row per value, not as a four-axis matrix.
    EXPECT_EQ(segmentor.recurrent_states[k].cols, 1);
    double lo = 0, hi = 0;
    cv::minMaxLoc(segmentor.recurrent_states[k], &lo, &hi);
    // Equal minimum and maximum prove that the whole state is 1, the value the generated model
    // gives after its first frame.
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(hi, 1.0);
  }
}

TEST(RvmMnnSegmentor, KernelCacheFileName) {
  struct Case {
    std::string dir;
    int forward;
    std::string expected;
  };
  // A cache name is built only when there is a folder and the forward type is 1; in the other two
  // cases the configured name stays. It joins the folder, the config's version and the GPU mode,
  // here 3, and does not use the name of the model file.
  const std::vector<Case> cases = {{"/tmp/c", 1, "/tmp/c/cl_cache_4eadeda7_GpuMode3"},
                                   {"", 1, "kept"},
                                   {"/tmp/c", 0, "kept"}};
  for (const auto& c : cases) {
    vxa::rvm::RvmConfig config(1, 0, "4eadeda7");
    config.cache_dir = c.dir;
    config.mnn_params.forward_type = c.forward;
    config.mnn_params.gpu_mode = 3;
    config.mnn_params.cache_file = "kept";
    vxa::rvm::MNNRvmSegmentor segmentor(DenseSealed("rvm_606ea961.onnx"), config);
    EXPECT_EQ(segmentor.config.mnn_params.cache_file, c.expected) << c.dir << " " << c.forward;
    // The segmentor changes its own copy of the config, so the caller can use the original again
    // for another one.
    EXPECT_EQ(config.mnn_params.cache_file, "kept");
  }
}

}  // namespace
