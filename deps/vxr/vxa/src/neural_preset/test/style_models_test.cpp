/*
 * Runs the style and deep-feature models on Core ML and MNN, compares their results with a Python
 * oracle, and checks the refusal codes and log lines around them. The model folder is one shared
 * string, handed to a global test environment and read again whenever a model path is built. Each
 * comparison goes through a scratch folder: pictures are written as raw bytes and arguments as
 * JSON, then the script runs and its files are read back. The inputs must therefore be written
 * before the oracle is called. The preparation tests come first and use no model.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "neural_preset/coreml/coreml_neural_preset.h"
#include "neural_preset/deep_feature_extractor.h"
#include "neural_preset/mnn/mnn_neural_preset.h"
#include "neural_preset/neural_preset.h"
#include "neural_preset/neural_preset_process.h"
#include "neural_preset/vector_database.h"
#include "util/vxa_log.h"
#include "generated_models_env.h"

namespace {

using vxa::DeepFeatExtractorConfig;
using vxa::DeepFeatureExtractorContext;
using vxa::NeuralPresetConfig;
using vxa::NeuralPresetContext;
using vxa::NeuralPresetProcess;

// Returned by reference, so the environment and the later readers share one string. A
// function-local static is built on first use, which makes it ready for kStyleEnv even though that
// is initialised before main.
std::string& StyleModelDir() {
  static std::string dir;
  return dir;
}

std::string StyleOracleScript() { return std::string(VEYRA_NEURAL_PRESET_TEST_DIR) + "/style_oracle.py"; }

// googletest owns a registered environment and deletes it, so nothing here does. Registering
// during static initialisation puts it in place before the tests are started.
const auto* const kStyleEnv = testing::AddGlobalTestEnvironment(
    new vxa_test::GeneratedModelsEnvironment(StyleModelDir(), "vxa_style_", StyleOracleScript(), "models"));

// The engine is reduced to one flag, Core ML or not, so an engine value other than these two would
// get the MNN path.
std::string StyleModelPath(const std::string& name, vxa::AIEngineType engine) {
  return vxa_test::EngineModel(StyleModelDir() + "/" + name, engine == vxa::kAIEngineCoreML, ".onnx.crv");
}

const char* StyleEngineName(vxa::AIEngineType e) { return e == vxa::kAIEngineCoreML ? "coreml" : "mnn"; }

// An unreadable file gives an empty matrix, as imread does; the check keeps resize from throwing
// on it. With the default size, whose area is 0, the picture keeps its own dimensions.
cv::Mat StylePhoto(const std::string& name, cv::Size size = cv::Size()) {
  cv::Mat m = cv::imread("/usr/lib/python3/dist-packages/skimage/data/" + name, cv::IMREAD_COLOR);
  if (!m.empty() && size.area() > 0) cv::resize(m, m, size, 0, 0, cv::INTER_AREA);
  return m;
}

// A private folder for one oracle call.
class StyleScratch : public vxa_test::ScratchDir {
 public:
  StyleScratch() : ScratchDir("vxa-style") {}
  const std::string& dir() const { return path(); }
  // Writes the pixels without a header and returns the JSON that describes them, since the bytes
  // alone do not tell rows from columns.
  nlohmann::json Image(const std::string& file, const cv::Mat& bgr) const {
    std::ofstream f(path() + "/" + file, std::ios::binary);
    // A clone is continuous, so one write covers all rows even when `bgr` is a view with gaps
    // between them. A 320 x 240 picture gives 76800 * 3 = 230400 bytes.
    const cv::Mat c = bgr.clone();
    f.write(reinterpret_cast<const char*>(c.data), static_cast<std::streamsize>(c.total() * c.elemSize()));
    return {{"file", file}, {"rows", bgr.rows}, {"cols", bgr.cols}};
  }
  // Runs the script on this folder and parses its answer. A failed command gives null and
  // malformed text gives a discarded value, neither of which is an object, so callers test
  // is_object() before they read a field. `args` is taken by value because the model folder is
  // added to it.
  nlohmann::json Oracle(nlohmann::json args) const {
    args["models"] = StyleModelDir();
    {
      // The inner block closes the stream before the script starts; otherwise the arguments could
      // still sit in the buffer when the script reads the file.
      std::ofstream f(path() + "/args.json");
      f << args.dump();
    }
    const std::string cmd = VEYRA_PYTHON " " + StyleOracleScript() + " oracle '" + path() + "'";
    if (std::system(cmd.c_str()) != 0) return nullptr;
    std::ifstream f(path() + "/out.json");
    std::stringstream text;
    text << f.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
  }
};

// Copies every value into one flat list, row by row with the channels of a pixel side by side. The
// pointer range assumes one unbroken block, so a matrix with row gaps is cloned first.
std::vector<float> StyleRow(const cv::Mat& m) {
  const cv::Mat c = m.isContinuous() ? m : m.clone();
  return std::vector<float>(c.ptr<float>(), c.ptr<float>() + c.total() * c.channels());
}

TEST(NeuralPresetProcess, PreparationAndUnitLength) {
  const NeuralPresetProcess p;
  cv::Mat planar;
  // The scalar is in the source's order, blue 10, green 20, red 30. With the swap the red plane
  // comes first, so the twelve values are four of 30, four of 20 and four of 10, each over 255.
  p.Preprocess(cv::Mat(2, 2, CV_8UC3, cv::Scalar(10, 20, 30)), &planar, cv::Size(2, 2), true);
  const std::vector<float> want{30 / 255.f, 30 / 255.f, 30 / 255.f, 30 / 255.f, 20 / 255.f, 20 / 255.f,
                                20 / 255.f, 20 / 255.f, 10 / 255.f, 10 / 255.f, 10 / 255.f, 10 / 255.f};
  const auto got = StyleRow(planar);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;

  cv::Mat norm;
  // White is 255 / 255 = 1 in each channel, so only a plane's mean and deviation decide its value:
  // the first is 0.515 / 0.229, about 2.249.
  p.PreprocessWithNorm(cv::Mat(1, 1, CV_8UC3, cv::Scalar(255, 255, 255)), &norm, cv::Size(1, 1));
  const auto n = StyleRow(norm);
  EXPECT_NEAR(n[0], (1 - 0.485) / 0.229, 1e-5);
  EXPECT_NEAR(n[1], (1 - 0.456) / 0.224, 1e-5);
  EXPECT_NEAR(n[2], (1 - 0.406) / 0.225, 1e-5);

  // The length is sqrt(9 + 16) = 5, hence 3 / 5 and 4 / 5.
  cv::Mat v = (cv::Mat_<float>(1, 2) << 3, 4);
  p.NormalizeFeature(v, 2);
  EXPECT_FLOAT_EQ(v.at<float>(0), 0.6f);
  EXPECT_FLOAT_EQ(v.at<float>(1), 0.8f);
  // A row of zeros has no direction to scale to; it must stay zero and not turn into the NaN that
  // 0 / 0 would give.
  cv::Mat zero = cv::Mat::zeros(1, 2, CV_32F);
  p.NormalizeFeature(zero, 2);
  EXPECT_EQ(cv::countNonZero(zero), 0);
  // Only the first `count` values are scaled, in row-major order.
  cv::Mat part = (cv::Mat_<float>(1, 3) << 3, 4, 12);
  // The length comes from 3 and 4 alone. Had 12 been counted, it would be 13 and the first value 3
  // / 13.
  p.NormalizeFeature(part, 2);
  EXPECT_FLOAT_EQ(part.at<float>(0), 0.6f);
  EXPECT_FLOAT_EQ(part.at<float>(1), 0.8f);
  EXPECT_EQ(part.at<float>(2), 12.0f);
  // A length that is not a number leaves the values as they are.
  cv::Mat nan = (cv::Mat_<float>(1, 3) << std::nanf(""), 1, 2);
  p.NormalizeFeature(nan, 3);
  EXPECT_EQ(nan.at<float>(1), 1.0f);
  EXPECT_EQ(nan.at<float>(2), 2.0f);
  // A view into a larger image is read row by row: 1, 2, 3, then 5 of a 3 x 3 window.
  cv::Mat whole(4, 4, CV_32F);
  // Each cell holds its own row-major number, 4 * row + column, so a scaled or untouched cell is
  // easy to place.
  for (int i = 0; i < 16; ++i) whole.at<float>(i / 4, i % 4) = static_cast<float>(i);
  cv::Mat window = whole(cv::Rect(1, 0, 3, 3));
  ASSERT_FALSE(window.isContinuous());
  // The window holds 1, 2, 3 in its first row and 5, 6, 7 in its second. Reading straight on
  // through memory would take the 4 outside the window instead of 5. The length is sqrt(39), about
  // 6.245, and 6 and 9 lie beyond the count, so they keep their values.
  p.NormalizeFeature(window, 4);
  const float len = std::sqrt(1.0f + 4 + 9 + 25);
  EXPECT_FLOAT_EQ(whole.at<float>(0, 1), 1 / len);
  EXPECT_FLOAT_EQ(whole.at<float>(0, 3), 3 / len);
  EXPECT_FLOAT_EQ(whole.at<float>(1, 1), 5 / len);
  EXPECT_EQ(whole.at<float>(1, 2), 6.0f);
  EXPECT_EQ(whole.at<float>(2, 1), 9.0f);
  // A one-column view: value i is row i.
  cv::Mat column = whole(cv::Rect(0, 1, 1, 3));
  // The column holds 4, 8 and 12, which the window above did not touch since it starts at column
  // 1. The length of the first two is sqrt(80), about 8.944.
  p.NormalizeFeature(column, 2);
  EXPECT_FLOAT_EQ(whole.at<float>(1, 0), 4 / std::sqrt(16.0f + 64));
  EXPECT_FLOAT_EQ(whole.at<float>(2, 0), 8 / std::sqrt(16.0f + 64));
  EXPECT_EQ(whole.at<float>(3, 0), 12.0f);
}

TEST(NeuralPresetProcess, StyleVectorFiles) {
  const NeuralPresetProcess p;
  StyleScratch s;
  // The `<` in each struct format fixes little-endian order whatever the machine, so the files
  // test the byte order and not just a round trip.
  const std::string cmd = "/usr/bin/python3 -c \"import struct,sys\n"
                          "open(sys.argv[1] + '/short', 'wb').write(struct.pack('<2f', 1.5, -2.25))\n"
                          "open(sys.argv[1] + '/long', 'wb').write(struct.pack('<300f', *range(300)))\n"
                          "open(sys.argv[1] + '/fine', 'wb').write(struct.pack('<3f', 0.1, -1 / 3, 3e-7))\" '" +
                          s.dir() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Eight bytes fill the first two of the 256 values, and the rest must read as 0.
  const cv::Mat shorter = p.ReadStyVec(s.dir() + "/short");
  ASSERT_EQ(shorter.size(), cv::Size(256, 1));
  EXPECT_EQ(shorter.at<float>(0), 1.5f);
  EXPECT_EQ(shorter.at<float>(1), -2.25f);
  EXPECT_EQ(cv::countNonZero(shorter.colRange(2, 256)), 0);
  // The file has 300 values in 1200 bytes; the first 256 are taken and the last 44 ignored.
  const cv::Mat longer = p.ReadStyVec(s.dir() + "/long");
  ASSERT_EQ(longer.size(), cv::Size(256, 1));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(longer.at<float>(i), static_cast<float>(i));
  // Values whose every byte counts: little-endian, byte by byte.
  const cv::Mat fine = p.ReadStyVec(s.dir() + "/fine");
  // The 1.5 above is 3F C0 00 00 in hexadecimal, so a mistake in its two low bytes could go
  // unseen; 0.1 is 3D CC CC CD and shows it.
  EXPECT_EQ(fine.at<float>(0), 0.1f);
  EXPECT_EQ(fine.at<float>(1), -1.0f / 3);
  EXPECT_EQ(fine.at<float>(2), 3e-7f);
  // A missing style is a failure, not a style of zeros.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(p.ReadStyVec(s.dir() + "/absent").empty());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to open file"), std::string::npos);
}

// The default pooled (1, 512) layer, the (1, 256, 1, 1) shape the colour
// tables configure and a model of a wider input: all come out as one unit
// row of every value, equal to the oracle's feature, and such a row finds
// its picture in a style base.
TEST(DeepFeatureExtractor, UnitRowsOnBothEnginesFindTheirPicture) {
  // The order matters: picture k is feature k in the oracle's answer and entry k in the style
  // base.
  const std::vector<std::string> names{"astronaut.png", "chelsea.png", "coffee.png"};
  std::vector<cv::Mat> photos;
  for (const auto& n : names) photos.push_back(StylePhoto(n, cv::Size(320, 240)));
  struct Case {
    std::string model;
    std::vector<std::vector<int>> inputs, outputs;  // none: the default description
    int length;
  };
  // The wide model takes 224 x 160 pictures: width and height are not interchangeable.
  for (const Case& c : {Case{"deep_default", {}, {}, 512},
                        Case{"deep_pooled", {{1, 3, 224, 224}}, {{1, 365}, {1, 256, 1, 1}}, 256},
                        Case{"deep_wide", {{1, 3, 160, 224}}, {{1, 365}, {1, 512}}, 512}}) {
    StyleScratch s;
    nlohmann::json images = nlohmann::json::array();
    // The files are written once for each model; both oracle calls below describe them with the
    // same JSON.
    for (size_t k = 0; k < photos.size(); ++k) images.push_back(s.Image(names[k], photos[k]));
    const auto want = s.Oracle({{"mode", "deep"}, {"model", c.model}, {"images", images}});
    ASSERT_TRUE(want.is_object()) << c.model;
    // This mode leaves base.bin in the folder, so it has to run before the load. The expected
    // features are already parsed into `want`, so this call is free to write its own answer.
    ASSERT_TRUE(s.Oracle({{"mode", "base"}, {"model", c.model}, {"images", images}}).is_object());
    vxa::VectorDatabase base;
    base.LoadVecBaseFromBin(s.dir() + "/base.bin");
    ASSERT_EQ(base.EntryCount(), photos.size());

    for (vxa::AIEngineType engine : {vxa::kAIEngineCoreML, vxa::kAIEngineMNN}) {
      const std::string what = c.model + " on " + StyleEngineName(engine);
      DeepFeatExtractorConfig config;
      // An empty list leaves the default description in the configuration, which is what the
      // deep_default case is about.
      if (!c.inputs.empty()) config.SetModelConfig(c.inputs, c.outputs);
      DeepFeatureExtractorContext context(StyleModelPath(c.model, engine), engine, config);
      ASSERT_EQ(context.IsOpen(), 0) << what;
      for (size_t k = 0; k < photos.size(); ++k) {
        cv::Mat feature;
        ASSERT_EQ(context.RunDeepFeatureExtractor(photos[k], &feature), 0) << what;
        ASSERT_EQ(feature.type(), CV_32FC1) << what;
        // cv::Size puts the width first, so this is one row of `length` columns. The (1, 256, 1,
        // 1) output has to arrive in this form too, not as one pixel of 256 channels.
        ASSERT_EQ(feature.size(), cv::Size(c.length, 1)) << what;
        const auto expected = want["feature" + std::to_string(k)].get<std::vector<double>>();
        const auto got = StyleRow(feature);
        for (int i = 0; i < c.length; ++i) ASSERT_NEAR(got[i], expected[i], 2e-5) << what << " #" << i;
        EXPECT_NEAR(cv::norm(feature), 1.0, 1e-5);
        // The wrapper copies rows x columns values into its query.
        const Eigen::VectorXf query = Eigen::Map<const Eigen::VectorXf>(got.data(), feature.rows * feature.cols);
        // Two entries are asked for, so the picture's own entry has to come out ahead of another
        // one.
        const auto top = base.GetTopKIndex(query, 2);
        ASSERT_EQ(top.size(), 2u) << what;
        EXPECT_EQ(top[0], static_cast<int>(k)) << what;
        EXPECT_EQ(base.GetStyFns({top[0]}), std::vector<std::string>{"s" + std::to_string(k) + ".j"});
      }
      // No colour swap is made: the same picture in RGB order differs.
      cv::Mat rgb, a, b;
      cv::cvtColor(photos[0], rgb, cv::COLOR_BGR2RGB);
      // The context is the one used for the features above, so only the channel order differs
      // between the two runs.
      ASSERT_EQ(context.RunDeepFeatureExtractor(photos[0], &a), 0);
      ASSERT_EQ(context.RunDeepFeatureExtractor(rgb, &b), 0);
      // Even 512 values each off by 2e-5 would differ by only 2e-5 * sqrt(512), about 4.5e-4, so a
      // gap above 1e-3 means the input really changed.
      EXPECT_GT(cv::norm(a, b), 1e-3) << what;
    }
  }
}

// Some of the bad inputs have two faults at once, and the code they expect pins down which check
// comes first.
TEST(DeepFeatureExtractor, RefusalsInOrder) {
  const DeepFeatExtractorConfig config;
  EXPECT_EQ(config.mnn_params_.forward_type, 1);
  EXPECT_EQ(config.GetModelDescription()->GetModelInfo().output_names,
            (std::vector<std::string>{"output", "avgpool"}));
  for (vxa::AIEngineType engine : {vxa::kAIEngineCoreML, vxa::kAIEngineMNN}) {
    DeepFeatureExtractorContext context(StyleModelPath("deep_default", engine), engine, config);
    ASSERT_EQ(context.IsOpen(), 0);
    // The 7 is a marker: a refused run must leave the caller's matrix alone, which is checked
    // after the loop.
    cv::Mat feature = (cv::Mat_<float>(1, 1) << 7);
    struct Bad {
      cv::Mat image;
      cv::Mat* out;
      int code;
    };
    const cv::Mat photo = StylePhoto("chelsea.png");
    cv::Mat bgra, grey;
    cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    // A header with a size but no pixels behind it is an image without data.
    cv::Mat no_pixels(4, 4, CV_8UC3, cv::Scalar::all(0));
    no_pixels.data = nullptr;
    // An empty picture without an output gives 2 and a grey one without an output gives 5, so data
    // is checked before type and type before output.
    for (const Bad& bad : {Bad{cv::Mat(), nullptr, 2}, Bad{no_pixels, &feature, 2}, Bad{bgra, &feature, 5},
                           Bad{grey, nullptr, 5}, Bad{photo, nullptr, 148}}) {
      EXPECT_EQ(context.RunDeepFeatureExtractor(bad.image, bad.out), bad.code) << StyleEngineName(engine);
    }
    EXPECT_EQ(feature.at<float>(0), 7.0f);
    // One pixel is a picture too: it is resized like any other.
    cv::Mat one;
    EXPECT_EQ(context.RunDeepFeatureExtractor(photo(cv::Rect(10, 10, 1, 1)).clone(), &one), 0)
        << StyleEngineName(engine);
    EXPECT_NEAR(cv::norm(one), 1.0, 1e-4) << StyleEngineName(engine);
    // The description is shared with the caller's configuration: one whose
    // input shape lost its four values after opening is refused before
    // anything is read from it.
    DeepFeatExtractorConfig shared;
    DeepFeatureExtractorContext unsized(StyleModelPath("deep_default", engine), engine, shared);
    ASSERT_EQ(unsized.IsOpen(), 0);
    // The inner braces are one input whose shape has no values; the list still has one input and
    // two outputs, so it is the length of the shape that causes the refusal.
    shared.SetModelConfig({{}}, {{1, 365}, {1, 512}});
    EXPECT_EQ(unsized.RunDeepFeatureExtractor(photo, &feature), 131) << StyleEngineName(engine);
    EXPECT_EQ(feature.at<float>(0), 7.0f);
  }
  // The constructors write the log, so all three contexts are built inside the capture. Their
  // codes are stored and can be read after it ends.
  testing::internal::CaptureStderr();
  DeepFeatureExtractorContext unknown(StyleModelPath("deep_default", vxa::kAIEngineMNN),
                                      static_cast<vxa::AIEngineType>(5), config);
  EXPECT_EQ(unknown.IsOpen(), 201);
  DeepFeatureExtractorContext missing(StyleModelDir() + "/absent", vxa::kAIEngineMNN, config);
  DeepFeatureExtractorContext missing_compiled(StyleModelDir() + "/absent", vxa::kAIEngineCoreML, config);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(missing.IsOpen(), 0);
  EXPECT_NE(missing_compiled.IsOpen(), 0);
  // Each refusal carries the line its record has always named.
  EXPECT_NE(log.find(":0031:  Use Engine not supported"), std::string::npos) << log;
  EXPECT_NE(log.find(":0043:  Create DeepFeatureExtractor Error, ErrorCode: " + std::to_string(missing.IsOpen())),
            std::string::npos)
      << log;
  // Core ML is checked by a different record, about the pipeline; it must carry the same code that
  // the context returns.
  EXPECT_NE(log.find(":0020:  failed to create pipeline, error code: " + std::to_string(missing_compiled.IsOpen())),
            std::string::npos)
      << log;
}

// Both engines against the oracle, with a style picture and with a style
// vector read from its file; the full-size input follows the picture's size.
TEST(NeuralPreset, RecoloursOnBothEnginesAsTheOracleDoes) {
  // The two colour flags go to the oracle as well as to the run, so both sides make the same swap.
  // The three cases swap nothing, the small picture only, and the full picture only.
  struct Case {
    std::string model;
    bool vector;
    bool low_rgb, full_rgb;
  };
  const cv::Mat style = StylePhoto("coffee.png", cv::Size(300, 200));
  for (const Case& c : {Case{"preset_picture", false, false, false}, Case{"preset_picture", false, true, false},
                        Case{"preset_vector", true, false, true}}) {
    for (vxa::AIEngineType engine : {vxa::kAIEngineCoreML, vxa::kAIEngineMNN}) {
      const std::string what = c.model + " on " + StyleEngineName(engine);
      NeuralPresetConfig config;
      if (c.vector) {
        // The third shape decides how the style is prepared: 1 x 1 x 1 x 256 takes a vector, while
        // the 3 x 256 x 256 of the other branch takes a picture.
        config.SetModelConfig({{1, 3, 64, 64}, {1, 3, 90, 160}, {1, 1, 1, 256}}, {{1, 3, 90, 160}});
      } else {
        config.SetModelConfig({{1, 3, 256, 256}, {1, 3, 90, 160}, {1, 3, 256, 256}}, {{1, 3, 90, 160}});
      }
      NeuralPresetContext context(StyleModelPath(c.model, engine), engine, config);
      ASSERT_EQ(context.IsOpen(), 0) << what;
      StyleScratch s;
      cv::Mat sty = style;
      nlohmann::json args{{"mode", "preset"}, {"model", c.model}, {"low_rgb", c.low_rgb}, {"full_rgb", c.full_rgb}};
      if (c.vector) {
        // The values run in quarter steps from -2.25 to 2.25, which a float holds exactly. For k =
        // 0 the result is -9 / 4 = -2.25; for k = 1, 37 % 19 is 18 and the result 9 / 4 = 2.25.
        const std::string cmd = "/usr/bin/python3 -c \"import struct,sys\n"
                                "open(sys.argv[1], 'wb').write(struct.pack('<256f', *[((k * 37) % 19 - 9) / 4.0 "
                                "for k in range(256)]))\" '" +
                                s.dir() + "/style.vec'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // One file serves both sides: the run gets it through ReadStyVec, and the oracle is given
        // its name.
        sty = NeuralPresetProcess().ReadStyVec(s.dir() + "/style.vec");
        args["vector"] = "style.vec";
      } else {
        args["style"] = s.Image("style.u8", style);
      }
      // A shape lists height before width and cv::Size the reverse, so 160 x 90 is the configured
      // size and 128 x 72 a new one. The same context serves both in this order, which is what
      // makes the second run a resize.
      for (const cv::Size size : {cv::Size(160, 90), cv::Size(128, 72)}) {
        const cv::Mat full = StylePhoto("astronaut.png", size);
        const cv::Mat low = StylePhoto("chelsea.png", cv::Size(120, 80));
        // These two files are overwritten for each size, so the oracle must run after them. The
        // style entry set before the loop stays in `args`.
        args["low"] = s.Image("low.u8", low);
        args["full"] = s.Image("full.u8", full);
        ASSERT_TRUE(s.Oracle(args).is_object()) << what;
        std::ifstream f(s.dir() + "/out.f32", std::ios::binary);
        // A 160 x 90 picture needs 14400 * 3 = 43200 floats. A short read sets the stream's fail
        // bit, so the check on `f` also catches a file that is too small.
        std::vector<float> want(static_cast<size_t>(size.area()) * 3);
        f.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(want.size() * sizeof(float)));
        ASSERT_TRUE(f) << what;

        // Info lines go to the standard output, errors to the standard error.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        cv::Mat out;
        const int rc = context.RunNeuralPreset(low, full, sty, &out, c.low_rgb, c.full_rgb);
        const std::string log = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0) << what << size << log;
        // Only the model engine keeps a session shape: resized once, for
        // the two values that changed.
        size_t changes = 0;
        // Each search starts one past the last hit, so every record is counted once.
        for (size_t at = log.find("input_dim_changed"); at != std::string::npos;
             at = log.find("input_dim_changed", at + 1)) {
          ++changes;
        }
        // The height goes from 90 to 72 and the width from 160 to 128, which makes two records on
        // MNN. The first size equals the configured one and expects none.
        EXPECT_EQ(changes, engine == vxa::kAIEngineMNN && size.width == 128 ? 2u : 0u) << what << log;
        ASSERT_EQ(out.size(), size) << what;
        ASSERT_EQ(out.type(), CV_32FC3) << what;
        const auto got = StyleRow(out);
        // Values are compared index by index, so the oracle's file has to hold them as StyleRow
        // does, with the three channels of a pixel together.
        for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-5) << what << " #" << i;
      }
    }
  }
}

TEST(NeuralPreset, RefusalsInOrder) {
  const NeuralPresetConfig config;
  EXPECT_EQ(config.mnn_params_.forward_type, 0);
  EXPECT_EQ(config.mnn_params_.precision, 0);
  EXPECT_EQ(config.GetModelDescription()->GetModelInfo().input_names,
            (std::vector<std::string>{"ctt_l_img", "ctt_h_img", "sty_l_img"}));
  EXPECT_EQ(config.GetModelDescription()->GetModelInfo().input_shapes[1], (std::vector<int>{1, 3, 1080, 1920}));
  const NeuralPresetConfig copy = config;
  // Copying a configuration shares its description, so a change made through `copy` cuts the
  // inputs seen through `config` from three to one. Below, `config` only goes to contexts that are
  // expected to fail, and the working ones get a fresh NeuralPresetConfig.
  copy.GetModelDescription()->SetModelInfo({{1, 3, 8, 8}}, {});
  EXPECT_EQ(config.GetModelDescription()->GetModelInfo().input_shapes.size(), 1u);

  const cv::Mat photo = StylePhoto("chelsea.png", cv::Size(64, 48));
  cv::Mat bgra;
  cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
  // A header with a size but no pixels behind it counts as empty.
  cv::Mat no_pixels = photo.clone();
  no_pixels.data = nullptr;
  for (vxa::AIEngineType engine : {vxa::kAIEngineCoreML, vxa::kAIEngineMNN}) {
    NeuralPresetContext context(StyleModelPath("preset_picture", engine), engine, NeuralPresetConfig());
    ASSERT_EQ(context.IsOpen(), 0);
    cv::Mat out = (cv::Mat_<float>(1, 1) << 7);
    struct Bad {
      cv::Mat low, full, sty;
      cv::Mat* out;
      int code;
    };
    // A four-channel small picture with an empty style gives 2, not 5: the pictures are checked
    // for data before the content types are looked at. A four-channel full picture without an
    // output gives 5, not 148, so the output comes last.
    for (const Bad& bad : {Bad{cv::Mat(), photo, photo, &out, 2}, Bad{photo, photo, cv::Mat(), &out, 2},
                           Bad{bgra, photo, cv::Mat(), &out, 2}, Bad{bgra, photo, photo, &out, 5},
                           Bad{photo, bgra, photo, nullptr, 5}, Bad{photo, photo, photo, nullptr, 148},
                           Bad{photo, no_pixels, photo, &out, 2}, Bad{photo, photo, no_pixels, &out, 2}}) {
      EXPECT_EQ(context.RunNeuralPreset(bad.low, bad.full, bad.sty, bad.out, false, false), bad.code)
          << StyleEngineName(engine);
    }
    EXPECT_EQ(out.at<float>(0), 7.0f);
    // The description is the caller's too: with fewer than three input
    // shapes left in it a run is refused before anything is prepared.
    NeuralPresetConfig shared;
    NeuralPresetContext reshaped(StyleModelPath("preset_picture", engine), engine, shared);
    ASSERT_EQ(reshaped.IsOpen(), 0);
    shared.SetModelConfig({{1, 3, 256, 256}, {1, 3, 48, 64}}, {{1, 3, 48, 64}});
    EXPECT_EQ(reshaped.RunNeuralPreset(photo, photo, photo, &out, false, false), 131) << StyleEngineName(engine);
    EXPECT_EQ(out.at<float>(0), 7.0f);
  }
  testing::internal::CaptureStderr();
  NeuralPresetContext unknown(StyleModelPath("preset_picture", vxa::kAIEngineMNN),
                              static_cast<vxa::AIEngineType>(2), config);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(unknown.IsOpen(), 201);
  EXPECT_NE(log.find(":0032:  Use Engine not supported"), std::string::npos) << log;
  testing::internal::CaptureStderr();
  // The temporary context is gone at the end of this statement, so its code is copied out; the
  // constructor's record still falls inside the capture.
  const int missing = NeuralPresetContext(StyleModelDir() + "/absent", vxa::kAIEngineCoreML, config).IsOpen();
  const std::string missing_log = testing::internal::GetCapturedStderr();
  EXPECT_NE(missing, 0);
  EXPECT_NE(missing_log.find(":0044:  Create NeuralPreset Error, ErrorCode: " + std::to_string(missing)),
            std::string::npos)
      << missing_log;
}

// Below log level 1 only the engine refusal is written: a model that does not
// load still reports its code from IsOpen(), without a line.
TEST(StyleContexts, QuietBelowLevelOneButForTheEngineRefusal) {
  // The level is global to the program. It is saved here and put back before the first check, so
  // later tests log as usual whatever the checks find.
  const int32_t level = vxa::g_log_level;
  vxa::g_log_level = 0;
  testing::internal::CaptureStderr();
  // Four contexts have a model that cannot be loaded and two an unknown engine. One capture spans
  // all six, so the searches below cover their whole output.
  const DeepFeatureExtractorContext deep(StyleModelDir() + "/absent", vxa::kAIEngineMNN, DeepFeatExtractorConfig());
  const DeepFeatureExtractorContext deep_compiled(StyleModelDir() + "/absent", vxa::kAIEngineCoreML,
                                                  DeepFeatExtractorConfig());
  const NeuralPresetContext preset(StyleModelDir() + "/absent", vxa::kAIEngineMNN, NeuralPresetConfig());
  const NeuralPresetContext preset_compiled(StyleModelDir() + "/absent", vxa::kAIEngineCoreML, NeuralPresetConfig());
  const DeepFeatureExtractorContext deep_engine(StyleModelDir() + "/absent", static_cast<vxa::AIEngineType>(5),
                                                DeepFeatExtractorConfig());
  const NeuralPresetContext preset_engine(StyleModelDir() + "/absent", static_cast<vxa::AIEngineType>(2),
                                          NeuralPresetConfig());
  const std::string log = testing::internal::GetCapturedStderr();
  vxa::g_log_level = level;
  EXPECT_NE(deep.IsOpen(), 0);
  EXPECT_NE(deep_compiled.IsOpen(), 0);
  EXPECT_NE(preset.IsOpen(), 0);
  EXPECT_NE(preset_compiled.IsOpen(), 0);
  EXPECT_EQ(deep_engine.IsOpen(), 201);
  EXPECT_EQ(preset_engine.IsOpen(), 201);
  for (const char* quiet :
       {"Create DeepFeatureExtractor Error", "Create NeuralPreset Error", "failed to create pipeline"}) {
    EXPECT_EQ(log.find(quiet), std::string::npos) << quiet << "\n" << log;
  }
  EXPECT_NE(log.find(":0031:  Use Engine not supported"), std::string::npos) << log;
  EXPECT_NE(log.find(":0032:  Use Engine not supported"), std::string::npos) << log;
}

}  // namespace
