#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "camera_test_support.h"
#include "detector/yolov8_detector/camera/detector_config.h"
#include "detector/yolov8_detector/camera/yolov8_detector_context.h"
#include "llog/log_capture.h"
#include "util/vxa_log.h"

namespace {

const auto* const kCameraEnv = testing::AddGlobalTestEnvironment(NewCameraModelsEnvironment());

using vxa::ObjectDetection;
using vxa::camera::Yolov8DetectionConfig;
using vxa::camera::Yolov8DetectionTask;
using vxa::camera::Yolov8DetectorContext;

// The generated box models' margin round the bright region, in input
// pixels.
constexpr double kModelMargin = 8.0;

// A dark picture with one bright board.
cv::Mat BoardPicture(cv::Size size, cv::Rect board) {
  cv::Mat img(size, CV_8UC3, cv::Scalar(40, 60, 50));
  cv::rectangle(img, board, cv::Scalar(245, 250, 240), cv::FILLED);
  return img;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The same detection done by OpenCV's Python binding and numpy; one row of
// x, y, w, h, score, class and keypoint triples per detection.
std::vector<std::vector<double>> OracleDetections(const cv::Mat& image, const std::string& model,
                                                  const std::vector<std::string>& outputs, const char* kind,
                                                  cv::Size input, float score, float iou, int keypoints,
                                                  bool centre_crop) {
  const std::string dir = CameraModelDir() + "/oracle";
  std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
  cv::imwrite(dir + "/image.png", image);
  std::ofstream args(dir + "/args.json");
  std::string names;
  for (const std::string& n : outputs) names += (names.empty() ? "" : ", ") + Quoted(n);
  args << "{\"mode\": \"camera\", \"model\": " << Quoted(model) << ", \"outputs\": [" << names << "], \"kind\": \""
       << kind << "\", \"h\": " << input.height << ", \"w\": " << input.width << ", \"score_thr\": " << score
       << ", \"iou_thr\": " << iou << ", \"kpts\": " << keypoints
       << ", \"center_crop\": " << (centre_crop ? "true" : "false") << "}";
  args.close();
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_DETECTOR_ORACLE + " " + dir;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dir + "/detections.f64", std::ios::binary);
  std::vector<double> flat;
  double v = 0;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) flat.push_back(v);
  std::ifstream count_in(dir + "/count.f64", std::ios::binary);
  double count = 0;
  count_in.read(reinterpret_cast<char*>(&count), sizeof count);
  std::vector<std::vector<double>> rows;
  const size_t n = static_cast<size_t>(count);
  if (n == 0) return rows;
  const size_t width = flat.size() / n;
  for (size_t i = 0; i < n; ++i) rows.emplace_back(flat.begin() + i * width, flat.begin() + (i + 1) * width);
  return rows;
}

struct OracleCase {
  const char* name;
  int task;
  const char* version;
  const char* model;
  cv::Size picture;
  cv::Rect board;
  float score;
  float iou;
  bool mnn_only;
};

class CameraEngineTest : public testing::TestWithParam<int> {
 protected:
  vxa::AIEngineType engine() const { return static_cast<vxa::AIEngineType>(GetParam()); }
};

// Every decode path on both engines against OpenCV's own run of the file.
TEST_P(CameraEngineTest, DetectionsMatchOpenCvRunOfTheSameModel) {
  const std::vector<OracleCase> cases = {
      {"smart whiteboard on a 1080p frame", 4, "ba4086f5", "whiteboard", {1920, 1080}, {700, 500, 600, 380}, 0.5f,
       0.2f, false},
      {"whiteboard at default thresholds", 4, "3d3c92cc", "whiteboard", {1280, 720}, {100, 400, 300, 200}, 0.1f,
       0.45f, false},
      {"80 classes", 2, "1234abcd", "coco", {1280, 720}, {900, 80, 200, 500}, 0.1f, 0.45f, false},
      {"640 by 384 input, portrait picture", 3, "1234abcd", "horsedet", {480, 800}, {50, 500, 300, 200}, 0.1f,
       0.45f, false},
      {"eight keypoints", 0, "1234abcd", "horse", {1280, 720}, {800, 300, 300, 300}, 0.1f, 0.45f, false},
      {"five keypoints", 1, "abcd1234", "face", {500, 400}, {30, 40, 100, 120}, 0.1f, 0.45f, false},
      // Fourteen class scores against four names, at a threshold low enough
      // to keep candidates of every class.
      {"14 classes, 4 names", 7, "cea9d5e6", "scenery", {640, 480}, {300, 200, 100, 100}, 0.01f, 0.45f, false},
      {"raw head, 65 classes", 8, "58f76a62", "raw69", {640, 480}, {0, 0, 1, 1}, 0.1f, 0.45f, true},
      {"raw head, 65 classes, threshold 0.5", 8, "58f76a62", "raw69", {640, 480}, {0, 0, 1, 1}, 0.5f, 0.45f, true},
      {"raw head, 14 classes", 9, "cea9d5e6", "raw78", {1920, 1080}, {0, 0, 1, 1}, 0.1f, 0.45f, true},
  };
  for (const OracleCase& c : cases) {
    if (c.mnn_only && engine() != vxa::kAIEngineMNN) continue;
    SCOPED_TRACE(c.name);
    Yolov8DetectionConfig config(static_cast<Yolov8DetectionTask>(c.task), c.version);
    config.score_threshold = c.score;
    config.nms_threshold = c.iou;
    const bool raw = c.task == 8 || c.task == 9;
    const cv::Mat picture = BoardPicture(c.picture, c.board);
    Yolov8DetectorContext context(CameraModel(c.model, engine()), config, engine());
    ASSERT_EQ(context.IsOpen(), 0);
    const vxa::camera::ModelExtraInfo& info = config.GetModelDescription()->GetModelInfo();
    EXPECT_EQ(context.GetInputSize(), cv::Size(info.input_shapes[0][3], info.input_shapes[0][2]));
    std::vector<ObjectDetection> got(1);
    got[0].label = "kept";
    ASSERT_EQ(context.Detect(picture, got, true), 0);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].label, "kept");
    got.erase(got.begin());
    const auto want =
        OracleDetections(picture, CameraModelDir() + "/" + c.model + ".onnx", info.output_names,
                         raw ? "raw" : "rows", context.GetInputSize(), c.score, c.iou, info.keypoint_num,
                         raw && config.center_crop);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(want.empty());
    const std::vector<std::string>& classes = config.GetClasses();
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      const ObjectDetection& d = got[i];
      const std::vector<double>& w = want[i];
      EXPECT_NEAR(d.box.x, w[0], 2e-3);
      EXPECT_NEAR(d.box.y, w[1], 2e-3);
      EXPECT_NEAR(d.box.width, w[2], 2e-3);
      EXPECT_NEAR(d.box.height, w[3], 2e-3);
      EXPECT_NEAR(d.score, w[4], 1e-5);
      EXPECT_EQ(d.class_id, static_cast<int>(w[5]));
      if (raw) {
        EXPECT_EQ(d.label, "");
        ASSERT_EQ(d.class_scores.size(), static_cast<size_t>(info.output_shapes[0][1] - 64));
        EXPECT_FLOAT_EQ(d.class_scores[static_cast<size_t>(d.class_id)], d.score);
      } else {
        const size_t id = static_cast<size_t>(d.class_id);
        EXPECT_EQ(d.label, id < classes.size() ? classes[id] : std::string());
      }
      ASSERT_EQ(d.keypoints.size(), static_cast<size_t>(info.keypoint_num));
      for (int k = 0; k < info.keypoint_num; ++k) {
        // Whole pixels, truncated: a value on a pixel boundary may fall
        // either side in single and double precision.
        EXPECT_EQ(d.keypoints[k].x, std::trunc(d.keypoints[k].x));
        EXPECT_NEAR(d.keypoints[k].x, w[6 + 3 * k], 1.0);
        EXPECT_NEAR(d.keypoints[k].y, w[7 + 3 * k], 1.0);
        EXPECT_FLOAT_EQ(d.keypoint_scores[k], static_cast<float>(w[8 + 3 * k]));
      }
    }
    if (raw) {
      // The fixed logit floor, whatever the configured threshold: an anchor
      // at exactly -2.1973357 is kept, one at -2.19734 is not.
      const double at_floor = 1.0 / (1.0 + std::exp(2.1973357)), below = 1.0 / (1.0 + std::exp(2.19734));
      int kept = 0, dropped = 0;
      for (const ObjectDetection& d : got) {
        kept += std::abs(d.score - at_floor) < 1e-7;
        dropped += std::abs(d.score - below) < 1e-8 && std::abs(d.score - at_floor) >= 1e-7;
      }
      EXPECT_EQ(kept, 1);
      EXPECT_EQ(dropped, 0);
      continue;
    }
    // The planted board itself is among the detections, in picture pixels.
    bool found = false;
    const cv::Size in = context.GetInputSize();
    const double r = std::min(static_cast<double>(in.width) / c.picture.width,
                              static_cast<double>(in.height) / c.picture.height);
    const double m = kModelMargin / r;
    const cv::Rect2d b(c.board.x - m, c.board.y - m, c.board.width + 2 * m, c.board.height + 2 * m);
    for (const ObjectDetection& d : got) {
      // Two input pixels either way, in picture pixels.
      const double tol = 2.0 / r;
      if (std::abs(d.box.x - b.x) < tol && std::abs(d.box.y - b.y) < tol && std::abs(d.box.width - b.width) < tol &&
          std::abs(d.box.height - b.height) < tol && std::abs(d.score - 0.9f) < 1e-3f) {
        found = true;
      }
    }
    EXPECT_TRUE(found);
    if (c.task == 7) {
      bool beyond = false;
      for (const ObjectDetection& d : got) beyond = beyond || d.class_id >= 4;
      EXPECT_TRUE(beyond) << "no class beyond the names was exercised";
    }
  }
}

// The smart whiteboard's thresholds: of the fixed candidates only those
// above 0.5 survive, and of two overlapping boxes of different classes only
// the higher-scoring one.
TEST_P(CameraEngineTest, WhiteboardThresholdsDropTheBoundaryAndOverlaps) {
  Yolov8DetectionConfig config(vxa::camera::kWhiteboard, "ba4086f5");
  config.score_threshold = 0.5f;
  config.nms_threshold = 0.2f;
  Yolov8DetectorContext context(CameraModel("whiteboard", engine()), config, engine());
  ASSERT_EQ(context.IsOpen(), 0);
  // A 640 by 640 picture: no letterbox, rows read as they stand.
  std::vector<ObjectDetection> got;
  ASSERT_EQ(context.Detect(BoardPicture({640, 640}, {400, 400, 100, 100}), got, true), 0);
  std::vector<float> scores;
  for (const ObjectDetection& d : got) scores.push_back(d.score);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NEAR(scores[0], 0.9f, 1e-6);
  EXPECT_NEAR(scores[1], 0.8f, 1e-6);
  EXPECT_NEAR(scores[2], 0.51f, 1e-6);
  EXPECT_EQ(got[1].box, cv::Rect2d(60, 60, 80, 80));
  EXPECT_EQ(got[2].box, cv::Rect2d(270, 40, 40, 40));
}

TEST_P(CameraEngineTest, AutoEditModelReportsEveryAnchorUnthresholded) {
  struct AutoCase {
    int task;
    const char* version;
    const char* model;
    size_t values;
    bool crop;
    bool ignore;
  };
  const std::vector<AutoCase> cases = {{5, "934f8fcd", "autoedit", 8, true, false},
                                       {5, "934f8fcd", "autoedit", 8, false, false},
                                       {5, "934f8fcd", "autoedit", 8, false, true},
                                       {6, "6bbb1b3d", "autoedit_rmpost", 69, true, false}};
  const cv::Rect board(800, 400, 300, 200);
  const cv::Mat picture = BoardPicture({1920, 1080}, board);
  for (const AutoCase& c : cases) {
    // Task 6 reaches the unthresholded form on the model engine only.
    if (c.task == 6 && engine() != vxa::kAIEngineMNN) continue;
    SCOPED_TRACE(std::to_string(c.task) + (c.crop ? " crop" : "") + (c.ignore ? " ignore" : ""));
    Yolov8DetectionConfig config(static_cast<Yolov8DetectionTask>(c.task), c.version);
    config.center_crop = c.crop;
    config.ignore_box = c.ignore;
    Yolov8DetectorContext context(CameraModel(c.model, engine()), config, engine());
    ASSERT_EQ(context.IsOpen(), 0);
    std::vector<ObjectDetection> got;
    const int32_t level = vxa::g_log_level;
    vxa::g_log_level = 4;
    crv::testing::LogCapture log;
    ASSERT_EQ(context.Detect(picture, got, true), 0);
    vxa::g_log_level = level;
    // The model engine names the output's batch and anchors on the debugging
    // level.
    if (engine() == vxa::kAIEngineMNN) EXPECT_TRUE(log.Contains("output b:1, w:2100, h:")) << log.Text();
    ASSERT_EQ(got.size(), 2100u);
    for (const ObjectDetection& d : got) {
      EXPECT_EQ(d.score, 0.0f);
      EXPECT_EQ(d.class_id, 0);
      EXPECT_EQ(d.class_scores.size(), c.values - 4);
    }
    EXPECT_NEAR(got[0].class_scores[0], 0.9f, 1e-6);
    if (c.ignore) {
      EXPECT_EQ(got[0].box, cv::Rect2d());
    } else {
      // The crop of a 1920 by 1080 frame is 1280 by 720 at (320, 180);
      // boxes come back in frame pixels either way.
      // Two input pixels either way: 320 pixels span the crop's or the
      // frame's width.
      const double per_input_pixel = (c.crop ? 1280.0 : 1920.0) / 320.0;
      const double tol = 2.0 * per_input_pixel;
      const double m = kModelMargin * per_input_pixel;
      EXPECT_NEAR(got[0].box.x, board.x - m, tol);
      EXPECT_NEAR(got[0].box.y, board.y - m, tol);
      EXPECT_NEAR(got[0].box.width, board.width + 2 * m, tol);
      EXPECT_NEAR(got[0].box.height, board.height + 2 * m, tol);
    }
  }
}

// Broken files and contracts give a status, never a crash, and leave the
// caller's list alone.
TEST_P(CameraEngineTest, BrokenModelsGiveStatusesNotCrashes) {
  struct Broken {
    const char* model;
    bool open;
    int detect;
  };
  const std::vector<Broken> cases = {
      {"damaged", false, 0},
      {"truncated", false, 0},
      {"missing", false, 0},
      {"whiteboard_320", true, 14},
      {"whiteboard_thin", true, vxa::DETECTOR_INVALID_OUTPUT_SHAPES},
      {"whiteboard_renamed", true, 19},
  };
  const cv::Mat picture = BoardPicture({1280, 720}, {100, 100, 200, 200});
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.model);
    const Yolov8DetectionConfig config(vxa::camera::kWhiteboard, "ba4086f5");
    const std::string path = std::string(c.model) == "missing" ? CameraModelDir() + "/missing.crv"
                                                               : CameraModel(c.model, engine());
    Yolov8DetectorContext context(path, config, engine());
    std::vector<ObjectDetection> got(2);
    if (c.open) {
      ASSERT_EQ(context.IsOpen(), 0);
      EXPECT_EQ(context.Detect(picture, got, true), c.detect);
    } else {
      EXPECT_NE(context.IsOpen(), 0);
      EXPECT_EQ(context.Detect(picture, got, true), context.IsOpen());
    }
    EXPECT_EQ(got.size(), 2u);
  }
  // The unthresholded form refuses an output it cannot read the same way.
  for (const Broken& c : {Broken{"whiteboard_thin", true, vxa::DETECTOR_INVALID_OUTPUT_SHAPES},
                          Broken{"whiteboard_renamed", true, 19}}) {
    SCOPED_TRACE(std::string("unthresholded ") + c.model);
    Yolov8DetectionConfig config(vxa::camera::kDynamicAutoEdit, "934f8fcd");
    config.model_description = std::make_shared<vxa::camera::Yolov8DetectionModelDescription>();
    config.model_description->SetModelInfo(
        Yolov8DetectionConfig(vxa::camera::kWhiteboard, "ba4086f5").GetModelDescription()->GetModelInfo());
    Yolov8DetectorContext context(CameraModel(c.model, engine()), config, engine());
    ASSERT_EQ(context.IsOpen(), 0);
    std::vector<ObjectDetection> got(2);
    EXPECT_EQ(context.Detect(picture, got, true), c.detect);
    EXPECT_EQ(got.size(), 2u);
  }
}

TEST_P(CameraEngineTest, RefusedImagesAndConfigurations) {
  const Yolov8DetectionConfig config(vxa::camera::kWhiteboard, "ba4086f5");
  Yolov8DetectorContext context(CameraModel("whiteboard", engine()), config, engine());
  ASSERT_EQ(context.IsOpen(), 0);
  std::vector<ObjectDetection> got;
  EXPECT_EQ(context.Detect(cv::Mat(), got, true), 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(context.Detect(cv::Mat(100, 100, CV_8UC1, cv::Scalar(9)), got, true), 3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid Image Format!"), std::string::npos);
  cv::Mat bgra;
  cv::cvtColor(BoardPicture({640, 640}, {10, 20, 100, 50}), bgra, cv::COLOR_BGR2BGRA);
  ASSERT_EQ(context.Detect(bgra, got, true), 0);
  ASSERT_FALSE(got.empty());
  EXPECT_NEAR(got[0].box.x, 10 - kModelMargin, 1.5);
  EXPECT_NEAR(got[0].box.width, 100 + 2 * kModelMargin, 1.5);
  // The base's detection parameters, whatever the configuration says.
  EXPECT_FLOAT_EQ(context.GetDetectionParams().score_threshold, 0.05f);
  // A refused task or version holds no tensors: the detector refuses it
  // instead of reading an empty description.
  for (const auto& bad : {Yolov8DetectionConfig(static_cast<Yolov8DetectionTask>(10), "ba4086f5"),
                          Yolov8DetectionConfig(vxa::camera::kWhiteboard, "00000000")}) {
    crv::testing::LogCapture log;
    Yolov8DetectorContext refused(CameraModel("whiteboard", engine()), bad, engine());
    EXPECT_EQ(refused.IsOpen(), vxa::DETECTOR_GET_WRONG_CONFIG);
    // The construction's guard names the detector's source and the status once.
    const std::string said = "yolov8_detector_context, err_str:" +
                             std::string(vxa::StrErrorCode(vxa::DETECTOR_GET_WRONG_CONFIG)) +
                             ", err_code: " + std::to_string(vxa::DETECTOR_GET_WRONG_CONFIG);
    EXPECT_TRUE(log.ContainsError(said)) << log.Text();
    std::vector<ObjectDetection> none;
    EXPECT_EQ(refused.Detect(BoardPicture({64, 64}, {1, 1, 9, 9}), none, true), vxa::DETECTOR_GET_WRONG_CONFIG);
    EXPECT_TRUE(none.empty());
  }
  // A description short of what the detector reads is refused the same way:
  // no output name, an input shape of other than four extents or with an
  // empty extent, fewer than three means or scales.
  const vxa::camera::ModelExtraInfo& good = config.GetModelDescription()->GetModelInfo();
  struct Short {
    const char* name;
    void (*cut)(vxa::camera::ModelExtraInfo&);
  };
  const Short shorts[] = {
      {"no output name", [](vxa::camera::ModelExtraInfo& i) { i.output_names.clear(); }},
      {"three extents", [](vxa::camera::ModelExtraInfo& i) { i.input_shapes[0].pop_back(); }},
      {"empty extent", [](vxa::camera::ModelExtraInfo& i) { i.input_shapes[0][2] = 0; }},
      {"two means", [](vxa::camera::ModelExtraInfo& i) { i.mean.pop_back(); }},
      {"two scales", [](vxa::camera::ModelExtraInfo& i) { i.scale.pop_back(); }},
  };
  for (const Short& s : shorts) {
    SCOPED_TRACE(s.name);
    Yolov8DetectionConfig cut = config;
    vxa::camera::ModelExtraInfo info = good;
    s.cut(info);
    cut.model_description = std::make_shared<vxa::camera::Yolov8DetectionModelDescription>();
    cut.model_description->SetModelInfo(info);
    Yolov8DetectorContext refused(CameraModel("whiteboard", engine()), cut, engine());
    EXPECT_EQ(refused.IsOpen(), vxa::DETECTOR_GET_WRONG_CONFIG);
  }
}

INSTANTIATE_TEST_SUITE_P(BothEngines, CameraEngineTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& p) { return p.param == 0 ? "CoreML" : "MNN"; });

TEST(CameraContextTest, EnginesWithoutADetectorAreRefused) {
  const Yolov8DetectionConfig config(vxa::camera::kWhiteboard, "ba4086f5");
  for (int engine : {2, 4, 5, -1}) {
    SCOPED_TRACE(engine);
    testing::internal::CaptureStderr();
    Yolov8DetectorContext context(CameraModel("whiteboard", 1), config, static_cast<vxa::AIEngineType>(engine));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(context.IsOpen(), 140);
    EXPECT_NE(log.find("err_code: 140"), std::string::npos) << log;
    std::vector<ObjectDetection> got;
    EXPECT_EQ(context.Detect(BoardPicture({64, 64}, {1, 1, 9, 9}), got, true), 140);
    EXPECT_EQ(context.GetInputSize(), cv::Size());
  }
}

// The raw-head tables belong to each model: another model's tensors are
// checked against its own, and a level missing or of another layout is
// refused.
TEST(CameraRawHeadTest, EachModelIsCheckedAgainstItsOwnLevels) {
  const cv::Mat picture = BoardPicture({320, 320}, {10, 10, 50, 50});
  struct RawCase {
    int task;
    const char* version;
    const char* model;
    int status;
  };
  const std::vector<RawCase> cases = {
      {8, "58f76a62", "raw69", 0},
      {8, "58f76a62", "raw69_other_layout", vxa::DETECTOR_INVALID_OUTPUT_SHAPES},
      {8, "58f76a62", "raw69_batch2_half_rows", vxa::DETECTOR_INVALID_OUTPUT_SHAPES},
      {8, "58f76a62", "raw69_batch3_third_values", vxa::DETECTOR_INVALID_OUTPUT_SHAPES},
      {9, "cea9d5e6", "raw69", vxa::DETECTOR_INVALID_OUTPUT_SHAPES},
      {8, "58f76a62", "raw69_two_levels", 28},
      {9, "cea9d5e6", "raw78", 0},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.model);
    const Yolov8DetectionConfig config(static_cast<Yolov8DetectionTask>(c.task), c.version);
    Yolov8DetectorContext context(CameraModel(c.model, 1), config, vxa::kAIEngineMNN);
    ASSERT_EQ(context.IsOpen(), 0);
    std::vector<ObjectDetection> got;
    crv::testing::LogCapture log;
    EXPECT_EQ(context.Detect(picture, got, true), c.status);
    EXPECT_EQ(got.empty(), c.status != 0);
    // A missing level is an error line of its own.
    EXPECT_EQ(log.ContainsError("get zolt output pred feature failed"), c.status == 28) << log.Text();
  }
}

// A raw-head model of a 32 x 40 input has levels of 4 x 5, 2 x 2 and a
// single cell; its one anchor above the floor, that last cell with every
// distance 7.5 cells, is a box of 15 x 32 = 480 pixels round (0.5 x 32,
// 0.5 x 32). A model without class logits is refused, and so is one whose
// first level is a row short of the input's height.
TEST(CameraRawHeadTest, ARawHeadOfAThirtyTwoPixelInputDecodesItsOneCellLevel) {
  struct Small {
    const char* model;
    int values;
    int first_rows;
    int status;
  };
  for (const Small& c : {Small{"raw69_32x40", 69, 4, 0}, Small{"raw64_32x40", 64, 4, vxa::DETECTOR_INVALID_OUTPUT_SHAPES},
                         Small{"raw69_32x40_short", 69, 3, vxa::DETECTOR_INVALID_OUTPUT_SHAPES}}) {
    SCOPED_TRACE(c.model);
    Yolov8DetectionConfig config(vxa::camera::kDynamicAutoEditMergeDetRmPostNnapi, "58f76a62");
    config.center_crop = false;
    config.ignore_box = false;
    vxa::camera::ModelExtraInfo info = config.GetModelDescription()->GetModelInfo();
    info.input_shapes[0] = {1, 3, 32, 40};
    info.output_shapes = {{1, c.values, c.first_rows, 5}, {1, c.values, 2, 2}, {1, c.values, 1, 1}};
    config.model_description = std::make_shared<vxa::camera::Yolov8DetectionModelDescription>();
    config.model_description->SetModelInfo(info);
    Yolov8DetectorContext context(CameraModel(c.model, 1), config, vxa::kAIEngineMNN);
    ASSERT_EQ(context.IsOpen(), 0);
    EXPECT_EQ(context.GetInputSize(), cv::Size(40, 32));
    std::vector<ObjectDetection> got;
    ASSERT_EQ(context.Detect(BoardPicture({40, 32}, {10, 10, 20, 10}), got, true), c.status);
    if (c.status != 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].class_id, 0);
    EXPECT_NEAR(got[0].score, 1.0 / (1.0 + std::exp(-2.0)), 1e-6);
    EXPECT_NEAR(got[0].box.x, -224, 1e-3);
    EXPECT_NEAR(got[0].box.y, -224, 1e-3);
    EXPECT_NEAR(got[0].box.width, 480, 1e-3);
    EXPECT_NEAR(got[0].box.height, 480, 1e-3);
    ASSERT_EQ(got[0].class_scores.size(), 5u);
    for (size_t k = 1; k < 5; ++k) EXPECT_NEAR(got[0].class_scores[k], 1.0 / (1.0 + std::exp(9.0)), 1e-9);
  }
}

// Of class logits tied for the largest the raw head takes the first.
TEST(CameraRawHeadTest, TiedLogitsGoToTheFirstClass) {
  const Yolov8DetectionConfig config(vxa::camera::kDynamicAutoEditMergeDetRmPostNnapi, "58f76a62");
  Yolov8DetectorContext context(CameraModel("raw69_tie", 1), config, vxa::kAIEngineMNN);
  ASSERT_EQ(context.IsOpen(), 0);
  std::vector<ObjectDetection> got;
  ASSERT_EQ(context.Detect(BoardPicture({320, 320}, {10, 10, 50, 50}), got, true), 0);
  const float tied = 1.0f / (1.0f + std::exp(-1.5f));
  int found = 0;
  for (const ObjectDetection& d : got) {
    if (std::fabs(d.score - tied) > 1e-6f) continue;
    ++found;
    ASSERT_GT(d.class_scores.size(), 3u);
    EXPECT_EQ(d.class_scores[1], d.class_scores[3]);
    EXPECT_EQ(d.class_id, 1);
  }
  EXPECT_EQ(found, 1);
}

// The raw head reports every box as zero only when the boxes are to be
// ignored and there is no crop; with the crop the boxes stay.
TEST(CameraRawHeadTest, BoxesAreZeroOnlyWhenIgnoredWithoutTheCrop) {
  const cv::Mat picture = BoardPicture({640, 480}, {300, 200, 100, 100});
  std::vector<std::vector<ObjectDetection>> runs;
  for (const auto& [crop, ignore] : {std::make_pair(true, false), std::make_pair(true, true),
                                     std::make_pair(false, true)}) {
    Yolov8DetectionConfig config(vxa::camera::kDynamicAutoEditMergeDetRmPostNnapi, "58f76a62");
    config.center_crop = crop;
    config.ignore_box = ignore;
    Yolov8DetectorContext context(CameraModel("raw69", 1), config, vxa::kAIEngineMNN);
    ASSERT_EQ(context.IsOpen(), 0);
    std::vector<ObjectDetection> got;
    ASSERT_EQ(context.Detect(picture, got, true), 0);
    ASSERT_FALSE(got.empty());
    runs.push_back(got);
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (size_t i = 0; i < runs[0].size(); ++i) {
    EXPECT_EQ(runs[1][i].box, runs[0][i].box) << i;
    EXPECT_EQ(runs[1][i].class_scores, runs[0][i].class_scores) << i;
  }
  EXPECT_NE(runs[0][0].box, cv::Rect2d());
  for (const ObjectDetection& d : runs[2]) EXPECT_EQ(d.box, cv::Rect2d());
}

}  // namespace
