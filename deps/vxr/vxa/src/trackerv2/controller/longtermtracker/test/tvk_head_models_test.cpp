#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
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

// A stand-in for an anchor-head network of the catalogue (the installed and
// generated ones never give boxes near the tracker's limits): the row's
// names and grids, with planted maps on the coarsest level for its anchor 0.
// `cells` holds, per planted box, its cell of that grid and its class;
// `logits` its class logit. Every planted box is shrunk to about 16 px so
// that none overlaps another. The numpy decoder of the detector tests
// (mmdetection's legacy anchors and deltas, OpenCV's suppression) is run on
// the same maps with `score_thr` and `max_per_class`; its rows (class,
// score, x, y, w, h) are returned.
std::vector<double> TvkPlantedAnchorNetwork(const std::string& dir, const vxa::mmdet::MMDetectionConfig& config,
                                            const std::vector<std::pair<int, int>>& cells,
                                            const std::vector<float>& logits, float score_thr, int max_per_class) {
  const auto& info = config.GetModelDescription()->GetExtraInfo();
  const auto& bh = config.GetBboxHead();
  const int in_w = info.input_shapes[0][3], in_h = info.input_shapes[0][2];
  const int C = bh.num_classes - (bh.use_sigmoid_cls ? 1 : 0);
  const int A = static_cast<int>(bh.anchor_ratios.size() * bh.anchor_scales.size());
  const std::vector<float>& bases = bh.anchor_base_sizes.empty() ? bh.strides : bh.anchor_base_sizes;
  std::ostringstream layout, levels;
  layout << "{\"dir\":\"" << dir << "\",\"name\":\"" << config.version << "\",\"input\":[\"" << info.input_names[0]
         << "\"," << TvkShape(info.input_shapes[0]) << "],\"outputs\":[";
  int k = 0;
  for (int role = 0; role < 2; ++role) {
    const auto& names = role == 0 ? info.cls_output_names : info.box_output_names;
    for (size_t l = 0; l < names.size(); ++l) {
      const float stride = bh.strides[l];
      const int gh = static_cast<int>(std::ceil(in_h / stride)), gw = static_cast<int>(std::ceil(in_w / stride));
      const int ch = role == 0 ? A * C : A * 4;
      std::vector<float> v(static_cast<size_t>(ch) * gh * gw, role == 0 ? -10.0f : 0.0f);
      // A softmax row's background channel takes every cell that holds no
      // box; against a planted box it is 0, so its share is sigmoid(logit).
      const int bg = bh.background_first ? 0 : C - 1;
      if (role == 0 && !bh.use_sigmoid_cls) {
        for (int a = 0; a < A; ++a) {
          std::fill(v.begin() + static_cast<long>(a * C + bg) * gh * gw,
                    v.begin() + static_cast<long>(a * C + bg + 1) * gh * gw, 10.0f);
        }
      }
      if (l + 1 == names.size()) {
        // Anchor 0: the first ratio and scale.
        const double r = std::sqrt(bh.anchor_ratios[0]);
        const double aw = bases[l] / r * bh.anchor_scales[0], ah = bases[l] * r * bh.anchor_scales[0];
        for (size_t i = 0; i < cells.size(); ++i) {
          const size_t cell = static_cast<size_t>(cells[i].first);
          auto at = [&](int c) -> float& { return v[static_cast<size_t>(c) * gh * gw + cell]; };
          if (role == 0 && bh.use_sigmoid_cls) at(cells[i].second) = logits[i];
          if (role == 0 && !bh.use_sigmoid_cls) {
            at(bg) = 0.0f;
            at(cells[i].second + (bh.background_first ? 1 : 0)) = logits[i];
          }
          if (role == 1) {
            at(2) = static_cast<float>(std::log(16.0 / aw) / bh.target_stds[2]);
            at(3) = static_cast<float>(std::log(16.0 / ah) / bh.target_stds[3]);
          }
        }
      }
      // The decoder reads the same files.
      const std::string raw = dir + "/" + (role == 0 ? "cls_" : "box_") + std::to_string(l) + ".f32";
      dettest::WriteFloats(raw, v);
      layout << (k ? "," : "") << "[\"" << names[l] << "\"," << TvkShape({1, ch, gh, gw}) << ",\"" << raw << "\"]";
      if (role == 0) {
        float centre = 0.0f;
        if (bh.use_anchor_centers)
          centre = bh.anchor_centers.size() == bh.strides.size() ? bh.anchor_centers[l] : stride * 0.5f;
        levels << (l ? "," : "") << "{\"base\":" << static_cast<int>(bases[l]) << ",\"stride\":"
               << static_cast<int>(stride) << ",\"feat_w\":" << gw << ",\"feat_h\":" << gh << ",\"center\":" << centre
               << "}";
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
       << ",\"sigmoid\":" << (bh.use_sigmoid_cls ? "true" : "false")
       << ",\"bg_first\":" << (bh.background_first ? "true" : "false") << ",\"score_thr\":" << score_thr
       << ",\"iou_thr\":0.5,\"top_k\":1000,\"max_per_class\":" << max_per_class << "}";
  dtrtest::WriteText(dir + "/args.json", args.str());
  const std::string oracle = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                             "/deps/vxr/vxa/src/detector/test/detector_oracle.py '" + dir + "'";
  EXPECT_EQ(std::system(oracle.c_str()), 0) << oracle;
  return dettest::ReadDoubles(dir + "/kept.f64");
}

// The detections of `detector` on a uniform frame of `size` against the
// decoder's rows `want`: classes, scores (all above `floor`) and boxes; the
// count of each class is returned.
std::map<int, int> TvkCompareDetections(vxa::Detector& detector, cv::Size size, const std::vector<double>& want,
                                        float floor) {
  const cv::Mat frame(size, CV_8UC3, cv::Scalar(90, 110, 130));
  std::vector<vxa::ObjectDetection> found;
  EXPECT_EQ(detector.Detect(frame, found, true), 0);
  EXPECT_EQ(found.size() * 6, want.size());
  std::map<int, int> per_class;
  for (size_t n = 0; n < found.size() && n * 6 < want.size(); ++n) {
    const double* r = &want[n * 6];
    SCOPED_TRACE(n);
    EXPECT_EQ(found[n].class_id, static_cast<int>(r[0]));
    EXPECT_NEAR(found[n].score, r[1], 1e-5);
    EXPECT_GT(found[n].score, floor);
    EXPECT_NEAR(found[n].box.x, r[2], 2e-2);
    EXPECT_NEAR(found[n].box.y, r[3], 2e-2);
    EXPECT_NEAR(found[n].box.width, r[4], 2e-2);
    EXPECT_NEAR(found[n].box.height, r[5], 2e-2);
    ++per_class[found[n].class_id];
  }
  return per_class;
}

float TvkLogit(double p) { return static_cast<float>(std::log(p / (1 - p))); }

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

// The person and head detectors the setter makes keep boxes scoring above
// 0.65 and at most 30 of a class. Stand-ins of the two rows (see
// TvkPlantedAnchorNetwork) on a frame of each network's own input, so that
// boxes need no mapping: 36 people of scores 0.70 to 0.95 and four cars of
// 0.64, 0.649, 0.651 and 0.66 give the 30 best people and the two cars above
// 0.65; the head row, of one class, gives the 30 best of 32 heads, and of
// heads at 0.60, 0.64, 0.66 and 0.70 the two above 0.65. Each result is as
// the numpy decoder gives it with those two limits.
TEST(TvkHeadTrackerModels, TheDetectorsKeepThirtyBoxesAboveTheScoreLimit) {
  const cfgtest::ConfigFile dir;
  TvkGenerateModels(dir.path());
  ASSERT_FALSE(HasFatalFailure());
  const vxa::mmdet::MMDetectionConfig person_row(vxa::mmdet::kMMDetTaskPersonCarDog, vxa::mmdet::kRatio1x1, "");
  const vxa::mmdet::MMDetectionConfig head_row(vxa::mmdet::kMMDetTaskHead, vxa::mmdet::kRatio1x1, "1b33755b");
  const cv::Size person_in(person_row.GetModelDescription()->GetExtraInfo().input_shapes[0][3],
                           person_row.GetModelDescription()->GetExtraInfo().input_shapes[0][2]);
  const cv::Size head_in(head_row.GetModelDescription()->GetExtraInfo().input_shapes[0][3],
                         head_row.GetModelDescription()->GetExtraInfo().input_shapes[0][2]);
  // People on every fourth cell of the 13 x 13 grid, cars past them.
  std::vector<std::pair<int, int>> cells;
  std::vector<float> logits;
  for (int i = 0; i < 36; ++i) {
    cells.emplace_back(i * 4, 0);
    logits.push_back(TvkLogit(0.70 + 0.25 * i / 35.0));
  }
  const double cars[] = {0.64, 0.649, 0.651, 0.66};
  for (int i = 0; i < 4; ++i) {
    cells.emplace_back(150 + 4 * i, 1);
    logits.push_back(TvkLogit(cars[i]));
  }
  const std::vector<double> people = TvkPlantedAnchorNetwork(dir.path(), person_row, cells, logits, 0.65f, 30);
  // Heads on the 32 cells of one colour of the 8 x 8 grid's chequerboard.
  std::vector<std::pair<int, int>> head_cells;
  std::vector<float> head_logits;
  for (int i = 0; i < 32; ++i) {
    head_cells.emplace_back(2 * i + (i / 4) % 2, 0);
    head_logits.push_back(TvkLogit(0.70 + 0.25 * i / 31.0));
  }
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(people.size(), 32u * 6);

  TvkHeadTracker tracker(std::make_shared<tvktest::ScriptedAlgorithm>());
  ASSERT_EQ(dir.Read(tracker, TvkModelsConfig("tiny", "1b33755b.mnn"), dir.path() + "/"), 0);
  std::map<int, int> per_class = TvkCompareDetections(*vxa::TvkHeadTrackerProbe::person(tracker), person_in, people,
                                                      0.65f);
  EXPECT_EQ(per_class[0], 30);
  EXPECT_EQ(per_class[1], 2);

  // The head row planted with `cells` and `logits` and read again: its
  // decoder keeps `kept` boxes, which the tracker's head detector must give.
  const auto plant_heads = [&](const std::vector<std::pair<int, int>>& cells, const std::vector<float>& logits,
                               size_t kept) {
    const std::vector<double> want = TvkPlantedAnchorNetwork(dir.path(), head_row, cells, logits, 0.65f, 30);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(want.size(), kept * 6);
    ASSERT_EQ(dir.Read(tracker, TvkModelsConfig("tiny", "1b33755b.mnn"), dir.path() + "/"), 0);
    per_class = TvkCompareDetections(*vxa::TvkHeadTrackerProbe::head_detector(tracker), head_in, want, 0.65f);
  };
  // Heads: 32 above the limit on a grid of 64 cells, 30 kept.
  ASSERT_NO_FATAL_FAILURE(plant_heads(head_cells, head_logits, 30));
  EXPECT_EQ(per_class[0], 30);
  // Heads near the limit: only 0.66 and 0.70 pass.
  const double near[] = {0.60, 0.64, 0.66, 0.70};
  std::vector<std::pair<int, int>> near_cells;
  std::vector<float> near_logits;
  for (int i = 0; i < 4; ++i) {
    near_cells.emplace_back(2 * i, 0);
    near_logits.push_back(TvkLogit(near[i]));
  }
  ASSERT_NO_FATAL_FAILURE(plant_heads(near_cells, near_logits, 2));
  EXPECT_EQ(per_class[0], 2);
}

}  // namespace
