#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config_file_support.h"
#include "detector/mmdetection/configs/config.h"
#include "generated_models_env.h"
#include "llog/log_capture.h"
#include "scoped_log_level.h"
#include "tvk_head_test_support.h"

// The configured models opened for real: networks generated with the
// tensor names and shapes of the catalogue rows the tracker asks for (the
// person model's release row and head row "1b33755b"), and the
// re-identification test network, each sealed as the model engine takes it.

namespace {

using vxa::TvkHeadTracker;

std::string TvkShape(const std::vector<int32_t>& s) {
  std::ostringstream o;
  o << "[";
  for (size_t i = 0; i < s.size(); ++i) o << (i ? "," : "") << s[i];
  return o.str() + "]";
}

// A network of the row's input with low maps under each output's name,
// named by its version as the detectors require.
std::string TvkZeroDetector(const std::string& dir, const vxa::mmdet::MMDetectionConfig& config) {
  const std::string& name = config.version;
  const auto& info = config.GetModelDescription()->GetExtraInfo();
  std::ostringstream layout;
  layout << "{\"dir\":\"" << dir << "\",\"name\":\"" << name << "\",\"input\":[\"" << info.input_names[0] << "\","
         << TvkShape(info.input_shapes[0]) << "],\"outputs\":[";
  for (size_t k = 0; k < info.output_names.size(); ++k) {
    const auto& shape = info.output_shapes[k];
    size_t n = 1;
    for (int32_t v : shape) n *= static_cast<size_t>(v);
    const std::string raw = dir + "/" + name + "_" + std::to_string(k) + ".f32";
    dettest::WriteFloats(raw, std::vector<float>(n, -8.0f));
    layout << (k ? "," : "") << "[\"" << info.output_names[k] << "\"," << TvkShape(shape) << ",\"" << raw << "\"]";
  }
  layout << "]}";
  dtrtest::WriteText(dir + "/" + name + ".json", layout.str());
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxa/src/detector/test/detector_models.py '" + dir + "/" + name + ".json'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return vxa_test::SealedModel(dir + "/" + name + ".onnx", dir + "/" + name + ".mnn");
}

std::string TvkModelsConfig(const std::string& task, const std::string& head) {
  return "{\"TvkHeadTracker\": {\"model_path\": {\"detector_model\": \"363dc61f.mnn\", \"detector_engine\": 1, "
         "\"roi_reid\": \"reid_small.crv\", \"roi_reid_task_type\": \"" + task + "\", \"roi_reid_engine\": 1, "
         "\"head_detector_model\": \"" + head + "\", \"head_engine\": 1}, "
         "\"param\": {\"max_lost_recover_ms\": 3000, \"detect_interval\": 2}}}";
}

// The three networks of TvkModelsConfig("tiny", "1b33755b.mnn") in `dir`.
void TvkGenerateModels(const std::string& dir) {
  TvkZeroDetector(dir, vxa::mmdet::MMDetectionConfig(vxa::mmdet::kMMDetTaskPersonCarDog, vxa::mmdet::kRatio1x1, ""));
  TvkZeroDetector(dir, vxa::mmdet::MMDetectionConfig(vxa::mmdet::kMMDetTaskHead, vxa::mmdet::kRatio1x1, "1b33755b"));
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxa/src/roireid/test/roireid_oracle.py models '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  vxa_test::SealedModel(dir + "/reid_small.onnx", dir + "/reid_small.crv");
}

TEST(TvkHeadTrackerModels, OpensTheThreeModelsAndReportsTheFirstThatFails) {
  // The generated models sit beside the configuration file.
  const cfgtest::ConfigFile dir;
  const std::string models = dir.path() + "/";
  TvkGenerateModels(dir.path());
  ASSERT_FALSE(HasFatalFailure());

  // All three open: the tracker runs on the real contexts. Each of the three
  // asks the model engine for low precision, which the engine notes once
  // per session it makes.
  auto algorithm = std::make_shared<tvktest::ScriptedAlgorithm>();
  TvkHeadTracker tracker(algorithm);
  {
    crv::testing::LogCapture log;
    ASSERT_EQ(dir.Read(tracker, TvkModelsConfig("tiny", "1b33755b.mnn"), models), 0);
    std::istringstream lines(log.Text());
    int low = 0;
    for (std::string line; std::getline(lines, line);)
      low += line.find("model engine: precision mode 2 is not available here") != std::string::npos;
    EXPECT_EQ(low, 3) << log.Text();
  }
  cv::Mat frame(360, 480, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
  ASSERT_EQ(tracker.Init(frame, 0, {100, 60, 80, 200}, "person"), 0);
  // The box itself is the only positive sample, a unit row of the model's length.
  ASSERT_EQ(tracker.pos_feats().rows, 1);
  EXPECT_EQ(tracker.pos_feats().cols, 512);
  EXPECT_NEAR(cv::norm(tracker.pos_feats()), 1.0, 1e-5);
  EXPECT_TRUE(tracker.detections().empty());
  for (int f = 1; f <= 4; ++f) EXPECT_EQ(tracker.Update(frame, f * 40, {0, 0, 1, 1}), 0) << f;
  EXPECT_EQ(tracker.pos_feats().rows, 1);

  // "full" asks for a larger input than the test network's: the
  // re-identification check fails after the person detector's passed.
  trktest::ScopedLogLevel errors(vxa::kVxaLogError);
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(dir.Read(tracker, TvkModelsConfig("full", "1b33755b.mnn"), models), vxa::kRoiReIDInputMismatch);
    EXPECT_NE(log.Text().find("TvkHeadTracker Failed to create re-id context.\n"), std::string::npos) << log.Text();
  }
  EXPECT_EQ(tracker.Init(frame, 0, {100, 60, 80, 200}, "person"), 1);
  // With the head model missing as well, the re-identification check still
  // comes first and is the only one reported.
  {
    crv::testing::LogCapture log;
    EXPECT_EQ(dir.Read(tracker, TvkModelsConfig("full", "absent_1b33755b.mnn"), models), vxa::kRoiReIDInputMismatch);
    EXPECT_EQ(log.Text().find("Failed to create head detector"), std::string::npos) << log.Text();
  }
  // A missing head model is the last check.
  {
    crv::testing::LogCapture log;
    EXPECT_NE(dir.Read(tracker, TvkModelsConfig("tiny", "absent_1b33755b.mnn"), models), 0);
    EXPECT_NE(log.Text().find("TvkHeadTracker::Failed to create head detector.\n"), std::string::npos) << log.Text();
  }
  EXPECT_EQ(tracker.config().head_detector_model_, models + "absent_1b33755b.mnn");
  EXPECT_EQ(tracker.Init(frame, 0, {100, 60, 80, 200}, "person"), 1);
  // Back to three good models: tracking again.
  ASSERT_EQ(dir.Read(tracker, TvkModelsConfig("tiny", "1b33755b.mnn"), models), 0);
  EXPECT_EQ(tracker.Init(frame, 0, {100, 60, 80, 200}, "person"), 0);
}

// The models a file names replace the ones set before it: once the file's
// three networks are open, the stand-ins given earlier are not asked again,
// while a tracker that keeps the stand-ins asks each of them.
TEST(TvkHeadTrackerModels, TheFilesModelsReplaceTheOnesSetBefore) {
  const cfgtest::ConfigFile dir;
  TvkGenerateModels(dir.path());
  ASSERT_FALSE(HasFatalFailure());
  cv::Mat frame(360, 480, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
  const cv::Rect_<double> start(100, 60, 80, 200);
  for (const bool read_file : {false, true}) {
    SCOPED_TRACE(read_file ? "the file's models" : "the stand-ins");
    auto person = std::make_shared<dtrtest::ScriptedDetector>();
    person->Push({dtrtest::Det(start.x, start.y, start.width, start.height, 0, "person")});
    auto reid = std::make_shared<tvktest::PlantedReID>();
    reid->Plant({140, 160}, tvktest::PlantedReID::Axis(0));
    auto head = std::make_shared<tvktest::ViewHeadDetector>();
    head->heads = {{125, 70, 30, 30}};
    TvkHeadTracker tracker(std::make_shared<tvktest::ScriptedAlgorithm>());
    tracker.SetModels(person, reid, head);
    if (read_file) ASSERT_EQ(dir.Read(tracker, TvkModelsConfig("tiny", "1b33755b.mnn"), dir.path() + "/"), 0);
    ASSERT_EQ(tracker.Init(frame, 0, start, "person"), 0);
    // Which models answer is the point here, not what the tracker makes of them.
    for (int f = 1; f <= 6; ++f) tracker.Update(frame, f * 40, start);
    if (read_file) {
      EXPECT_EQ(tracker.pos_feats().cols, 512);
      EXPECT_EQ(person->calls, 0);
      EXPECT_EQ(reid->calls, 0);
      EXPECT_EQ(head->calls, 0);
    } else {
      EXPECT_EQ(tracker.pos_feats().cols, 8);
      EXPECT_GT(person->calls, 0);
      EXPECT_GT(reid->calls, 0);
      EXPECT_GT(head->calls, 0);
    }
  }
}

}  // namespace
