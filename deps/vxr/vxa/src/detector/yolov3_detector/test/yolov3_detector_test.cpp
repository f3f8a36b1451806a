/*
 * Checks the Yolov3 detectors of both engines, directly and through the context, against a
 * reference decoder that runs outside the tested code. Most cases are parameterised by engine and
 * cover matching detections, refused pictures, failed opening, log lines, factories and the model
 * name check. The remaining ones belong to one engine or to engine values that have no back end.
 * Result lists often start with entries already in them, which shows that detections are appended
 * and that failures add nothing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "detector/test/det_test_support.h"
#include "detector/yolov3_detector/ios/coreml_yolov3_object_detector.h"
#include "detector/yolov3_detector/mnn/mnn_yolov3_detector.h"
#include "detector/yolov3_detector/yolov3_detector_context.h"
#include "detector/yolov3_detector/yolov3_detector_factory.h"
#include "llog/log_capture.h"
#include "util/model_interact.h"
#include "util/vxa_log.h"
#include "yolov3_test_support.h"

namespace {

// The initialiser registers the environment while statics are set up, so before the tests run;
// GoogleTest takes ownership of the object, and the constant is there to make the call happen.
const auto* const kYolov3Env = testing::AddGlobalTestEnvironment(NewYolov3ModelsEnvironment());

// The parameter is the engine's number: 0 is treated as CoreML and 1 as MNN throughout.
class Yolov3Engine : public testing::TestWithParam<int> {
 protected:
  vxa::AIEngineType Engine() const { return static_cast<vxa::AIEngineType>(GetParam()); }
};

// The test network's detections on a picture, decoded by the reference.
std::vector<std::vector<double>> Yolov3Expected(const cv::Mat& image, bool nms) {
  dettest::TempDir dir;
  // A clone has its rows back to back, so the whole picture can be written as one block of total x
  // element size bytes.
  const cv::Mat c = image.clone();
  Yolov3WriteBytes(dir.path() + "/image.u8", c.data, c.total() * c.elemSize());
  std::ostringstream args;
  args << "{\"classes\":3,\"thr\":0.1,\"nms_thr\":0.45,\"nms\":" << (nms ? "true" : "false")
       << ",\"rows\":" << c.rows << ",\"cols\":" << c.cols << ",\"channels\":" << c.channels() << ",\"models\":\""
       << Yolov3ModelDir() << "\"}";
  // EXPECT rather than ASSERT, since ASSERT returns without a value and this helper returns rows.
  EXPECT_TRUE(Yolov3Oracle("detect", dir.path(), args.str()));
  return Yolov3ReadRows(dir.path() + "/out.f64");
}

// Red on the left half, blue on the right, in a frame twice as wide as
// high: the letterbox halves it and pads above and below.
cv::Mat Yolov3Picture(const cv::Scalar& left, const cv::Scalar& right, int channels) {
  // Fitting 832 x 416 into 416 x 416 gives 416 x 208, which leaves 104 rows of padding above and
  // 104 below.
  cv::Mat bgr(416, 832, CV_8UC3, left);
  bgr(cv::Rect(416, 0, 416, 416)).setTo(right);
  cv::circle(bgr, cv::Point(300, 200), 60, cv::Scalar(20, 200, 90), -1);
  if (channels == 3) return bgr;
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  return bgra;
}

// Compares entry by entry, so the order of the detections is checked along with their values. The
// reference gives class, score, x, y, width and height per row.
TEST_P(Yolov3Engine, DetectsAsTheReferenceDecodes) {
  vxa::Yolov3DetectorContext context(Yolov3Model("yolov3", GetParam()), vxa::Yolov3DetectionConfig(vxa::PersonCarDog),
                                     Engine());
  ASSERT_EQ(context.IsOpen(), 0);
  EXPECT_EQ(context.GetInputSize(), cv::Size(416, 416));
  const cv::Scalar red(0, 0, 255), blue(255, 0, 0);
  for (const auto& colours : {std::make_pair(red, red), std::make_pair(blue, blue), std::make_pair(red, blue)}) {
    for (const int channels : {3, 4}) {
      for (const bool nms : {true, false}) {
        SCOPED_TRACE(testing::Message() << colours.first << colours.second << " channels " << channels << " nms "
                                        << nms);
        const cv::Mat image = Yolov3Picture(colours.first, colours.second, channels);
        const auto expected = Yolov3Expected(image, nms);
        ASSERT_FALSE(expected.empty());
        // Two entries are present beforehand; the new ones must follow them, hence the offset of 2
        // below.
        std::vector<vxa::ObjectDetection> got(2);
        ASSERT_EQ(context.Detect(image, got, nms), 0);
        ASSERT_EQ(got.size(), expected.size() + 2);
        for (size_t n = 0; n < expected.size(); ++n) {
          SCOPED_TRACE(n);
          const auto& d = got[n + 2];
          const auto& e = expected[n];
          EXPECT_EQ(d.class_id, static_cast<int>(e[0]));
          EXPECT_EQ(d.label, (std::vector<std::string>{"person", "car", "dog"})[d.class_id]);
          EXPECT_NEAR(d.score, e[1], 1e-4);
          // One pixel of the input is two of the source.
          EXPECT_NEAR(d.box.x, e[2], 2.001);
          EXPECT_NEAR(d.box.y, e[3], 2.001);
          EXPECT_NEAR(d.box.width, e[4], 2.001);
          EXPECT_NEAR(d.box.height, e[5], 2.001);
          EXPECT_GE(d.box.x, 0.0);
          EXPECT_GE(d.box.y, 0.0);
          // The last pixel a box covers is x + width - 1, and it may reach at most the last
          // column; the small slack allows for rounding.
          EXPECT_LE(d.box.x + d.box.width - 1, image.cols - 1 + 1e-3);
          EXPECT_LE(d.box.y + d.box.height - 1, image.rows - 1 + 1e-3);
          // Checked just with suppression on: the parser tests objectness alone, so an
          // unsuppressed candidate may score below 0.1 once multiplied by its class probability.
          if (nms) {
            EXPECT_GT(d.score, 0.1f);
          }
        }
      }
    }
  }
}

// Code 2 answers a picture without pixels and code 3 a channel count other than three or four.
// Neither may touch the list, which keeps its one entry.
TEST_P(Yolov3Engine, RefusesBadImagesAndForeignMaps) {
  vxa::Yolov3DetectorContext context(Yolov3Model("yolov3", GetParam()), vxa::Yolov3DetectionConfig(vxa::PersonCarDog),
                                     Engine());
  ASSERT_EQ(context.IsOpen(), 0);
  std::vector<vxa::ObjectDetection> got(1);
  EXPECT_EQ(context.Detect(cv::Mat(), got, true), 2);
  // A header of no rows over a buffer: data, but no pixels.
  const cv::Mat pixels(10, 10, CV_8UC3, cv::Scalar(9, 9, 9));
  // This header borrows the buffer instead of owning it, so the picture it points into has to
  // outlive the call.
  EXPECT_EQ(context.Detect(cv::Mat(0, 10, CV_8UC3, const_cast<uint8_t*>(pixels.ptr<uint8_t>())), got, true), 2);
  EXPECT_EQ(context.Detect(cv::Mat(100, 100, CV_8UC1, cv::Scalar(9)), got, true), 3);
  EXPECT_EQ(context.Detect(cv::Mat(100, 100, CV_8UC2, cv::Scalar(9, 9)), got, true), 3);
  EXPECT_EQ(got.size(), 1u);
  // A network of the 80-class layout under the three-class configuration.
  vxa::Yolov3DetectorContext foreign(Yolov3Model("yolov3_coco", GetParam()),
                                     vxa::Yolov3DetectionConfig(vxa::PersonCarDog), Engine());
  // Opening succeeds even though the layouts differ; the mismatch is first found when decoding,
  // where a map of 3 x (80 + 5) = 255 channels meets a parser expecting 24.
  ASSERT_EQ(foreign.IsOpen(), 0);
  EXPECT_EQ(foreign.Detect(cv::Mat(300, 300, CV_8UC3, cv::Scalar(0, 0, 255)), got, true),
            vxa::DETECTOR_INVALID_OUTPUT_SHAPES);
  EXPECT_EQ(got.size(), 1u);
}

TEST_P(Yolov3Engine, OpeningFailures) {
  const vxa::Yolov3DetectionConfig plain(vxa::PersonCarDog);
  vxa::Yolov3DetectorContext missing(Yolov3ModelDir() + "/absent.model", plain, Engine());
  EXPECT_NE(missing.IsOpen(), 0);
  // 140 is the code for an engine without a back end and 500 the one for a failed model check, so
  // a missing file must give neither.
  EXPECT_NE(missing.IsOpen(), 140);
  EXPECT_NE(missing.IsOpen(), 500);
  std::vector<vxa::ObjectDetection> got;
  // The pixels are left unset on purpose: the call has to fail whatever they hold.
  EXPECT_NE(missing.Detect(cv::Mat(10, 10, CV_8UC3), got, true), 0);
  EXPECT_TRUE(got.empty());
  vxa::Yolov3DetectionConfig checked(vxa::PersonCarDog);
  // Setting a model id brings in the check of the file name, which the default id in the case
  // above does not trigger.
  checked.model_id = static_cast<vxa::ModelID>(1);
  vxa::Yolov3DetectorContext unlisted(Yolov3Model("yolov3", GetParam()), checked, Engine());
  EXPECT_EQ(unlisted.IsOpen(), 500);
}

// The line a scope guard of the given name wrote, or "" when there is none.
std::string Yolov3GuardLine(const std::string& log, const std::string& scope) {
  const size_t at = log.find(scope + ", err_str:");
  if (at == std::string::npos) return "";
  // The last line of a log may lack its newline, in which case everything to the end is taken.
  const size_t end = log.find('\n', at);
  return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_P(Yolov3Engine, OpeningFailuresLogOneLinePerScope) {
  const int saved = vxa::g_log_level;
  // The level is global to the process, so the old value is kept and put back at the end.
  vxa::g_log_level = 1;
  const std::string back_end = GetParam() == 0 ? "coreml_yolov3_object_detector" : "mnn_yolov3_detector";
  const std::string other = GetParam() == 0 ? "mnn_yolov3_detector" : "coreml_yolov3_object_detector";
  const vxa::Yolov3DetectionConfig plain(vxa::PersonCarDog);

  // Capturing starts before the constructor because the guard lines are written while the context
  // is being built.
  testing::internal::CaptureStderr();
  vxa::Yolov3DetectorContext missing(Yolov3ModelDir() + "/absent.model", plain, Engine());
  std::string log = testing::internal::GetCapturedStderr();
  const std::string code = "err_code: " + std::to_string(missing.IsOpen());
  ASSERT_NE(missing.IsOpen(), 0);
  // When the guard line is missing the helper returns an empty string, in which the code is not
  // found either, so this also proves that the line exists.
  EXPECT_NE(Yolov3GuardLine(log, back_end).find(code), std::string::npos) << log;
  EXPECT_NE(Yolov3GuardLine(log, "yolov3_detector_context").find(code), std::string::npos) << log;
  EXPECT_EQ(Yolov3GuardLine(log, other), "") << log;
  EXPECT_EQ(log.find("model check failed"), std::string::npos) << log;

  vxa::Yolov3DetectionConfig checked(vxa::PersonCarDog);
  checked.model_id = static_cast<vxa::ModelID>(1);
  testing::internal::CaptureStderr();
  vxa::Yolov3DetectorContext unlisted(Yolov3Model("yolov3", GetParam()), checked, Engine());
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(unlisted.IsOpen(), 500);
  const size_t check = log.find("model check failed\n");
  ASSERT_NE(check, std::string::npos) << log;
  // Searching backwards from the check message requires the context's name to stand before it.
  EXPECT_NE(log.rfind("yolov3_detector_context", check), std::string::npos) << log;
  EXPECT_NE(Yolov3GuardLine(log, "yolov3_detector_context").find("err_code: 500"), std::string::npos) << log;
  // No line from the back end's scope may appear when the model check refuses the file.
  EXPECT_EQ(Yolov3GuardLine(log, back_end), "") << log;

  // An open context writes no guard line; at level 0 a failure logs nothing.
  testing::internal::CaptureStderr();
  vxa::Yolov3DetectorContext good(Yolov3Model("yolov3", GetParam()), plain, Engine());
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(good.IsOpen(), 0);
  EXPECT_EQ(Yolov3GuardLine(log, "yolov3_detector_context"), "") << log;
  EXPECT_EQ(Yolov3GuardLine(log, back_end), "") << log;
  vxa::g_log_level = 0;
  testing::internal::CaptureStderr();
  // The same failure as the unlisted model above: silence must not change the code, which is still
  // 500.
  vxa::Yolov3DetectorContext quiet(Yolov3Model("yolov3", GetParam()), checked, Engine());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(quiet.IsOpen(), 500);
  vxa::g_log_level = saved;
}

TEST_P(Yolov3Engine, FactoriesMakeTheBackEndTheContextForwardsTo) {
  const vxa::Yolov3DetectionConfig config(vxa::PersonCarDog);
  const std::string model = Yolov3Model("yolov3", GetParam());
  std::shared_ptr<vxa::Detector> direct;
  if (GetParam() == 0) {
    direct = vxa::CoremlYolov3DetectorFactory().CreateDetector(model, config);
    // The cast yields null for another type, so this proves which class the factory made.
    EXPECT_NE(dynamic_cast<vxa::CoremlYolov3ObjectDetector*>(direct.get()), nullptr);
  } else {
    direct = vxa::MNNYolov3DetectorFactory().CreateDetector(model, config);
    EXPECT_NE(dynamic_cast<vxa::MNNYolov3Detector*>(direct.get()), nullptr);
  }
  ASSERT_NE(direct, nullptr);
  ASSERT_EQ(direct->IsOpen(), 0);
  EXPECT_EQ(direct->GetInputSize(), cv::Size(416, 416));
  vxa::Yolov3DetectorContext context(model, config, Engine());
  ASSERT_EQ(context.IsOpen(), 0);
  const cv::Mat image = Yolov3Picture(cv::Scalar(0, 0, 255), cv::Scalar(255, 0, 0), 3);
  for (const bool nms : {true, false}) {
    std::vector<vxa::ObjectDetection> a, b;
    ASSERT_EQ(direct->Detect(image, a, nms), 0);
    ASSERT_EQ(context.Detect(image, b, nms), 0);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    for (size_t n = 0; n < a.size(); ++n) {
      EXPECT_EQ(a[n].class_id, b[n].class_id);
      EXPECT_EQ(a[n].label, b[n].label);
      // Scores and boxes are compared exactly, without a tolerance, because both paths should run
      // the same decoding on the same picture.
      EXPECT_EQ(a[n].score, b[n].score);
      EXPECT_EQ(a[n].box, b[n].box);
    }
  }
  // A back end whose model did not open answers with its status and
  // appends nothing.
  const auto broken = GetParam() == 0
                          ? vxa::CoremlYolov3DetectorFactory().CreateDetector(Yolov3ModelDir() + "/absent", config)
                          : vxa::MNNYolov3DetectorFactory().CreateDetector(Yolov3ModelDir() + "/absent", config);
  ASSERT_NE(broken, nullptr);
  ASSERT_NE(broken->IsOpen(), 0);
  std::vector<vxa::ObjectDetection> none(1);
  EXPECT_EQ(broken->Detect(image, none, true), broken->IsOpen());
  EXPECT_EQ(none.size(), 1u);
}

TEST_P(Yolov3Engine, ARegisteredFileNamePassesTheModelCheck) {
  // A registry entry of each platform and the file name it lists.
  const vxa::Platform platform = GetParam() == 0 ? vxa::kPlatformIOS : vxa::kPlatformAtelier;
  const std::string name = GetParam() == 0 ? "det_face_158M_3e2931fd.FP16.mlmodelc" : "reid_b35491f9.crv";
  vxa::Yolov3DetectionConfig checked(vxa::PersonCarDog);
  checked.model_id = static_cast<vxa::ModelID>(GetParam() == 0 ? 17 : 101);
  dettest::TempDir dir;
  const std::string link = dir.path() + "/" + name;
  // The link bears the listed name but leads to the test network, so the name check passes while
  // the network still gives known detections.
  ASSERT_EQ(symlink(Yolov3Model("yolov3", GetParam()).c_str(), link.c_str()), 0);
  // The platform sits in a shared instance; it is needed while the context is built and is reset
  // before the first assertion that could leave the test.
  vxa::ModelInteract::GetInstance().SetPlatform(platform);
  vxa::Yolov3DetectorContext context(link, checked, Engine());
  vxa::ModelInteract::GetInstance().SetPlatform(vxa::kPlatformNotSet);
  ASSERT_EQ(context.IsOpen(), 0);
  std::vector<vxa::ObjectDetection> got;
  EXPECT_EQ(context.Detect(Yolov3Picture(cv::Scalar(0, 0, 255), cv::Scalar(255, 0, 0), 3), got, true), 0);
  EXPECT_FALSE(got.empty());
}

INSTANTIATE_TEST_SUITE_P(BothEngines, Yolov3Engine, testing::Values(0, 1));

TEST(Yolov3DetectorContext, EngineWithoutBackEnd) {
  // 2, 7 and -1 stand for engine values without a back end; opening reports 140 and the input size
  // stays empty.
  for (const int engine : {2, 7, -1}) {
    vxa::Yolov3DetectorContext context(Yolov3ModelDir() + "/yolov3.onnx",
                                       vxa::Yolov3DetectionConfig(vxa::PersonCarDog),
                                       static_cast<vxa::AIEngineType>(engine));
    EXPECT_EQ(context.IsOpen(), 140) << engine;
    EXPECT_EQ(context.GetInputSize(), cv::Size());
  }
}

// Compiled models that open but whose every prediction fails in the
// framework: the back end and the context return the framework's
// prediction code 15, append nothing, log nothing, and stay usable for the
// next call, which fails the same way.
TEST(CoremlYolov3ObjectDetector, AFailedPredictionReturnsItsCodeAndAppendsNothing) {
  struct Case {
    const char* what;
    const char* input;
  };
  // Each case changes one trait of the input description, namely its size, kind or name.
  const Case cases[] = {
      {"an image input of another size", R"({"name": "img", "type": "image", "width": 320, "height": 320})"},
      {"an image input of another width", R"({"name": "img", "type": "image", "width": 320, "height": 416})"},
      {"an image input of another height", R"({"name": "img", "type": "image", "width": 416, "height": 208})"},
      {"an array input", R"({"name": "img", "type": "multiArray", "shape": [1, 3, 416, 416]})"},
      {"an input under another name", R"({"name": "image", "type": "image", "width": 416, "height": 416})"},
  };
  const vxa::Yolov3DetectionConfig config(vxa::PersonCarDog);
  const cv::Mat image = Yolov3Picture(cv::Scalar(0, 0, 255), cv::Scalar(255, 0, 0), 3);
  const int32_t saved = vxa::g_log_level;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dettest::TempDir dir;
    const std::string folder = dir.path() + "/broken.mlmodelc";
    std::filesystem::create_directory(folder);
    // The network itself is copied unchanged, so a failure can come from the description alone.
    std::filesystem::copy_file(Yolov3Model("yolov3", 0) + "/model.onnx", folder + "/model.onnx");
    {
      // The inner scope closes the stream, which puts the manifest on disk before a detector opens
      // the folder.
      std::ofstream f(folder + "/manifest.json");
      f << "{\"inputs\": [" << c.input << "], \"outputs\": [\"feature0\", \"feature1\", \"feature2\"]}";
    }
    vxa::CoremlYolov3ObjectDetector direct(folder, config);
    vxa::Yolov3DetectorContext context(folder, config, vxa::kAIEngineCoreML);
    ASSERT_EQ(direct.IsOpen(), 0);
    ASSERT_EQ(context.IsOpen(), 0);
    // Raised after both have opened, so that an empty log shows that nothing was written rather
    // than that the level hid it.
    vxa::g_log_level = 5;
    crv::testing::LogCapture log;
    testing::internal::CaptureStderr();
    // The second round shows that a failed prediction leaves both objects usable and failing in
    // the same way.
    for (int call = 0; call < 2; ++call) {
      std::vector<vxa::ObjectDetection> got(1);
      // The label marks the entry, so replacing it would be noticed even if the count stayed at
      // one.
      got[0].label = "kept";
      EXPECT_EQ(direct.Detect(image, got, true), 15) << call;
      EXPECT_EQ(context.Detect(image, got, false), 15) << call;
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].label, "kept");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log.Text(), "");
    vxa::g_log_level = saved;
  }
  // The same network under its own description predicts.
  vxa::CoremlYolov3ObjectDetector good(Yolov3Model("yolov3", 0), config);
  // Serves as the control: with its own description the network opens, predicts and gives
  // detections.
  ASSERT_EQ(good.IsOpen(), 0);
  std::vector<vxa::ObjectDetection> got;
  EXPECT_EQ(good.Detect(image, got, true), 0);
  EXPECT_FALSE(got.empty());
}

// A network whose input is another size than the configuration's: the
// model engine refuses the picture (code 14, with the sizes in its line)
// before anything runs, and the back end and the context pass that code on
// with nothing appended, though the network would answer any input with
// maps the decoder reads.
TEST(MNNYolov3Detector, APictureTheNetworkInputCannotHoldIsRefusedBeforeTheRun) {
  const vxa::Yolov3DetectionConfig config(vxa::PersonCarDog);
  const std::string model = Yolov3Model("yolov3_input320", 1);
  vxa::MNNYolov3Detector direct(model, config);
  vxa::Yolov3DetectorContext context(model, config, vxa::kAIEngineMNN);
  // Opening does not compare the input size with the configuration, so the mismatch shows up at
  // the first picture.
  ASSERT_EQ(direct.IsOpen(), 0);
  ASSERT_EQ(context.IsOpen(), 0);
  const cv::Mat image = Yolov3Picture(cv::Scalar(0, 0, 255), cv::Scalar(255, 0, 0), 3);
  crv::testing::LogCapture log;
  std::vector<vxa::ObjectDetection> got(1);
  got[0].label = "kept";
  EXPECT_EQ(direct.Detect(image, got, true), 14);
  EXPECT_EQ(context.Detect(image, got, false), 14);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].label, "kept");
  // Three channels of 4-byte floats: 320 x 320 x 3 x 4 = 1228800 for the network and 416 x 416 x 3
  // x 4 = 2076672 for the picture.
  EXPECT_TRUE(log.Contains("input img holds 1228800 bytes, the image 2076672")) << log.Text();
}

}  // namespace
