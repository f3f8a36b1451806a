#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

std::string TvkFloats(const std::vector<float>& v) {
  std::ostringstream o;
  o << "[";
  for (size_t i = 0; i < v.size(); ++i) o << (i ? "," : "") << v[i];
  return o.str() + "]";
}

// A stand-in for the person network (the installed one never gives boxes
// near the tracker's limits): the release row's names and grids, with
// planted maps on the stride-32 level of anchor 4. `logits` holds, per
// cell of that 13 x 13 grid, the class whose score is planted and its logit;
// every planted box is shrunk to about 20 px so that none overlaps another.
// The numpy decoder of the detector tests (mmdetection's legacy anchors and
// deltas, OpenCV's suppression) is run on the same maps with `score_thr` and
// `max_per_class`; its rows (class, score, x, y, w, h) are returned.
std::vector<double> TvkPlantedPersonNetwork(const std::string& dir, const std::vector<std::pair<int, int>>& cells,
                                            const std::vector<float>& logits, float score_thr, int max_per_class) {
  const vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPersonCarDog, vxa::mmdet::kRatio1x1, "");
  const auto& info = config.GetModelDescription()->GetExtraInfo();
  const auto& bh = config.GetBboxHead();
  const int in_w = info.input_shapes[0][3], in_h = info.input_shapes[0][2];
  const int C = bh.num_classes - 1;
  const int A = static_cast<int>(bh.anchor_ratios.size() * bh.anchor_scales.size());
  const int anchor = 4;
  std::ostringstream layout, levels;
  layout << "{\"dir\":\"" << dir << "\",\"name\":\"" << config.version << "\",\"input\":[\"" << info.input_names[0]
         << "\"," << TvkShape(info.input_shapes[0]) << "],\"outputs\":[";
  int k = 0;
  for (int role = 0; role < 2; ++role) {
    const auto& names = role == 0 ? info.cls_output_names : info.box_output_names;
    for (size_t l = 0; l < names.size(); ++l) {
      const int stride = static_cast<int>(bh.strides[l]);
      const int gh = (in_h + stride - 1) / stride, gw = (in_w + stride - 1) / stride;
      const int ch = role == 0 ? A * C : A * 4;
      std::vector<float> v(static_cast<size_t>(ch) * gh * gw, role == 0 ? -10.0f : 0.0f);
      if (l + 1 == names.size()) {
        for (size_t i = 0; i < cells.size(); ++i) {
          const size_t cell = static_cast<size_t>(cells[i].first);
          auto at = [&](int c) -> float& { return v[static_cast<size_t>(c) * gh * gw + cell]; };
          if (role == 0) at(anchor * C + cells[i].second) = logits[i];
          // ln(20 / 161) over the deltas' 0.2 spread: about 20 px of the
          // anchor's 161.
          if (role == 1) at(anchor * 4 + 2) = at(anchor * 4 + 3) = -10.4f;
        }
      }
      // The decoder reads the same files.
      const std::string raw = dir + "/" + (role == 0 ? "cls_" : "box_") + std::to_string(l) + ".f32";
      dettest::WriteFloats(raw, v);
      layout << (k ? "," : "") << "[\"" << names[l] << "\"," << TvkShape({1, ch, gh, gw}) << ",\"" << raw << "\"]";
      if (role == 0) {
        levels << (l ? "," : "") << "{\"base\":" << stride << ",\"stride\":" << stride << ",\"feat_w\":" << gw
               << ",\"feat_h\":" << gh << ",\"center\":0}";
      }
      ++k;
    }
  }
  layout << "]}";
  dtrtest::WriteText(dir + "/" + config.version + ".json", layout.str());
  const std::string make = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                           "/deps/vxr/vxa/src/detector/test/detector_models.py '" + dir + "/" + config.version + ".json'";
  EXPECT_EQ(std::system(make.c_str()), 0) << make;
  // Sealed again over the low network that TvkGenerateModels left there.
  std::remove((dir + "/" + config.version + ".mnn").c_str());
  vxa_test::SealedModel(dir + "/" + config.version + ".onnx", dir + "/" + config.version + ".mnn");
  std::ostringstream args;
  args << "{\"mode\":\"anchorhead\",\"levels\":[" << levels.str() << "],\"ratios\":" << TvkFloats(bh.anchor_ratios)
       << ",\"scales\":" << TvkFloats(bh.anchor_scales) << ",\"offset\":" << bh.center_offset
       << ",\"means\":" << TvkFloats(bh.target_means) << ",\"stds\":" << TvkFloats(bh.target_stds)
       << ",\"width\":" << in_w << ",\"height\":" << in_h << ",\"class_channels\":" << C
       << ",\"sigmoid\":true,\"bg_first\":true,\"score_thr\":" << score_thr
       << ",\"iou_thr\":0.5,\"top_k\":1000,\"max_per_class\":" << max_per_class << "}";
  dtrtest::WriteText(dir + "/args.json", args.str());
  const std::string oracle = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                             "/deps/vxr/vxa/src/detector/test/detector_oracle.py '" + dir + "'";
  EXPECT_EQ(std::system(oracle.c_str()), 0) << oracle;
  return dettest::ReadDoubles(dir + "/kept.f64");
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

// The person detector the setter makes keeps boxes scoring above 0.65 and
// at most 30 of a class. A stand-in network (see TvkPlantedPersonNetwork)
// plants 36 people of scores 0.70 to 0.95 and four cars of 0.64, 0.649,
// 0.651 and 0.66 on a 416 x 416 frame (the network's own input, so boxes
// need no mapping): the 30 best people and the two cars above 0.65 come
// back, as the numpy decoder gives them with those two limits.
TEST(TvkHeadTrackerModels, ThePersonDetectorKeepsThirtyBoxesAboveTheScoreLimit) {
  const cfgtest::ConfigFile dir;
  TvkGenerateModels(dir.path());
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::pair<int, int>> cells;
  std::vector<float> logits;
  auto logit = [](double p) { return static_cast<float>(std::log(p / (1 - p))); };
  for (int i = 0; i < 36; ++i) {
    cells.emplace_back(i * 4 % 169 + (i * 4 / 169), 0);
    logits.push_back(logit(0.70 + 0.25 * i / 35.0));
  }
  const double cars[] = {0.64, 0.649, 0.651, 0.66};
  for (int i = 0; i < 4; ++i) {
    cells.emplace_back(150 + 4 * i, 1);
    logits.push_back(logit(cars[i]));
  }
  const std::vector<double> want = TvkPlantedPersonNetwork(dir.path(), cells, logits, 0.65f, 30);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(want.size(), 32u * 6);

  TvkHeadTracker tracker(std::make_shared<tvktest::ScriptedAlgorithm>());
  ASSERT_EQ(dir.Read(tracker, TvkModelsConfig("tiny", "1b33755b.mnn"), dir.path() + "/"), 0);
  cv::Mat frame(416, 416, CV_8UC3, cv::Scalar(90, 110, 130));
  std::vector<vxa::ObjectDetection> found;
  ASSERT_EQ(vxa::TvkHeadTrackerProbe::person(tracker)->Detect(frame, found, true), 0);
  ASSERT_EQ(found.size() * 6, want.size());
  int people = 0;
  float lowest = 1.0f;
  for (size_t n = 0; n < found.size(); ++n) {
    const double* r = &want[n * 6];
    SCOPED_TRACE(n);
    EXPECT_EQ(found[n].class_id, static_cast<int>(r[0]));
    EXPECT_NEAR(found[n].score, r[1], 1e-5);
    EXPECT_GT(found[n].score, 0.65f);
    EXPECT_NEAR(found[n].box.x, r[2], 2e-2);
    EXPECT_NEAR(found[n].box.y, r[3], 2e-2);
    EXPECT_NEAR(found[n].box.width, r[4], 2e-2);
    EXPECT_NEAR(found[n].box.height, r[5], 2e-2);
    if (found[n].label == "person") {
      ++people;
      lowest = std::min(lowest, found[n].score);
    }
  }
  EXPECT_EQ(people, 30);
  // The six people left out are the six lowest.
  EXPECT_NEAR(lowest, 0.70 + 0.25 * 6 / 35.0, 1e-5);
}

}  // namespace
