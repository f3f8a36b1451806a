// The face engine on real faces with the installed landmark and
// face-embedding networks: the astronaut is enrolled, recognised in a
// shifted, scaled and brighter copy, and not in another person's face. The
// faces are found by the camera detector's installed face model; the
// engine's own face detector (opened, never run) is a generated network of
// its configuration's shape.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "application/face_recognition/face_engine/face_engine.h"
#include "face_modules/landmarks_detection/landmarks_config.h"
#include "perception/feature_extractor/feature_extractor_config.h"
#include "detector/detector.h"
#include "generated_models_env.h"
#include "llog/log_capture.h"
#include "util/vxa_log.h"
#include "face_engine_support.h"
#include "models_folder.h"

namespace {

using vxa::face_recognition::FaceEngine;
using vxa::face_recognition::FaceRecognitionConfig;
using vxa::face_recognition::QueryResult;
using face_engine_support::EngineDetectorModel;
using face_engine_support::EngineFindFace;
using veyra_models_test::ModelsFolder;

const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
const char* const kHopper = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";

struct EngineCase {
  const char* name;
  int engine;
};

class FaceEngineOnFaces : public testing::TestWithParam<EngineCase> {};

TEST_P(FaceEngineOnFaces, EnrolsAndRecognisesTheAstronaut) {
  const int engine = GetParam().engine;
  vxa_test::ScratchDir dir("face-engine");
  const auto detector = EngineDetectorModel(dir.path());
  ASSERT_FALSE(detector.second.empty());
  const std::string ext = engine == 0 ? ".mlmodelc" : ".mnn";
  FaceRecognitionConfig config(engine == 0 ? detector.first : detector.second,
                               ModelsFolder() + "/feature_face112" + ext,
                               ModelsFolder() + "/face_landmarks98" + ext);
  FaceEngine face_engine(config, engine, engine);
  ASSERT_EQ(face_engine.IsOpen(), 0) << "models in " << ModelsFolder() << ": run scripts/install-deps";

  cv::Mat astronaut = cv::imread(kAstronaut, cv::IMREAD_COLOR);
  cv::Mat hopper = cv::imread(kHopper, cv::IMREAD_COLOR);
  ASSERT_FALSE(astronaut.empty());
  ASSERT_FALSE(hopper.empty());

  vxa::ObjectDetection enrolled;
  ASSERT_TRUE(EngineFindFace(astronaut, &enrolled));
  const cv::Rect2d box = enrolled.box;
  ASSERT_EQ(face_engine.GetFeature(astronaut, enrolled), 0);
  EXPECT_EQ(enrolled.box, box);
  ASSERT_EQ(enrolled.keypoints.size(), 98u);
  ASSERT_EQ(enrolled.feature.size(), 256u);
  // Her eye centres and mouth corners, in boxes drawn on the photograph.
  const std::pair<int, cv::Rect2d> drawn[] = {{96, {194, 93, 18, 16}}, {97, {237, 95, 18, 16}},
                                              {76, {196, 131, 16, 15}}, {82, {235, 132, 16, 15}}};
  for (const auto& [index, area] : drawn) {
    EXPECT_TRUE(area.contains(enrolled.keypoints[static_cast<size_t>(index)]))
        << "point " << index << " at " << enrolled.keypoints[static_cast<size_t>(index)];
  }
  ASSERT_EQ(face_engine.Insert("astronaut", enrolled.feature), 0);

  // The same photograph cut 40 px in from the left and 25 from the top,
  // scaled by 1.35 and made brighter.
  cv::Mat moved;
  cv::resize(astronaut(cv::Rect(40, 25, 400, 400)), moved, cv::Size(), 1.35, 1.35, cv::INTER_LINEAR);
  moved.convertTo(moved, -1, 1.1, 25);
  vxa::ObjectDetection seen;
  ASSERT_TRUE(EngineFindFace(moved, &seen));
  ASSERT_EQ(face_engine.GetFeature(moved, seen), 0);
  for (const auto& [index, area] : drawn) {
    const cv::Rect2d there((area.x - 40) * 1.35, (area.y - 25) * 1.35, area.width * 1.35, area.height * 1.35);
    EXPECT_TRUE(there.contains(seen.keypoints[static_cast<size_t>(index)])) << "moved point " << index;
  }
  QueryResult same;
  face_engine.Recognize(seen.feature, same);
  EXPECT_EQ(same.name, "astronaut");
  EXPECT_GT(same.score, 0.6f);

  vxa::ObjectDetection other;
  ASSERT_TRUE(EngineFindFace(hopper, &other));
  ASSERT_EQ(face_engine.GetFeature(hopper, other), 0);
  QueryResult stranger;
  face_engine.Recognize(other.feature, stranger);
  EXPECT_EQ(stranger.name, "unkown") << "score " << stranger.score;
  EXPECT_LT(stranger.score, same.score);

  // A face box past the picture: refused, the detection left alone.
  vxa::ObjectDetection outside = other;
  outside.box = cv::Rect2d(hopper.cols - 20, 10, 80, 80);
  EXPECT_NE(face_engine.GetFeature(hopper, outside), 0);
  EXPECT_EQ(outside.keypoints, other.keypoints);
  EXPECT_EQ(outside.feature, other.feature);
}

INSTANTIATE_TEST_SUITE_P(Engines, FaceEngineOnFaces,
                         testing::Values(EngineCase{"compiled", 0}, EngineCase{"engine", 1}),
                         [](const testing::TestParamInfo<EngineCase>& i) { return std::string(i.param.name); });

// A feature task without a model description opens, but its extractor
// gives no vector: the face gets no feature and the call says so.
TEST(FaceEngine, AnExtractorThatGivesNoVectorLeavesTheFaceWithoutAFeature) {
  vxa_test::ScratchDir dir("face-engine-no-vector");
  const auto detector = EngineDetectorModel(dir.path());
  ASSERT_FALSE(detector.second.empty());
  FaceRecognitionConfig config(detector.second, ModelsFolder() + "/feature_face112.mnn",
                               ModelsFolder() + "/face_landmarks98.mnn");
  config.feature_task = 9;
  FaceEngine face_engine(config, 1, 1);
  ASSERT_EQ(face_engine.IsOpen(), 0);
  cv::Mat astronaut = cv::imread(kAstronaut, cv::IMREAD_COLOR);
  ASSERT_FALSE(astronaut.empty());
  vxa::ObjectDetection face;
  ASSERT_TRUE(EngineFindFace(astronaut, &face));
  EXPECT_EQ(face_engine.GetFeature(astronaut, face), vxa::face_recognition::kFaceEngineNoFeature);
  EXPECT_TRUE(face.feature.empty());
  EXPECT_TRUE(face.keypoints.empty());
}

// A step of the face's feature that fails ends it with that step's own code
// and leaves the face as it was: landmarks all on one point (a network
// answering zeros) give the alignment no transform, and a feature network
// whose input is not the configured picture size refuses the aligned face.
TEST(FaceEngine, AFailedAlignmentOrExtractionEndsWithItsOwnCode) {
  vxa_test::ScratchDir dir("face-engine-failed-steps");
  const auto detector = EngineDetectorModel(dir.path());
  ASSERT_FALSE(detector.second.empty());
  const auto flat_landmarks = face_engine_support::EngineZeroModel(
      vxa::face_attr::LandmarksConfig().GetExtraInfo(), "landmarks_flat", dir.path());
  ASSERT_FALSE(flat_landmarks.second.empty());
  const vxa::FeatureExtractorConfig feature(static_cast<vxa::FeatureExtractorTask>(2));
  vxa::util::ModelInfo small_input = feature.GetModelDescription()->GetModelInfo();
  ASSERT_EQ(small_input.input_shapes[0].size(), 4u);
  small_input.input_shapes[0][2] = small_input.input_shapes[0][3] = 56;
  const auto small_features = face_engine_support::EngineZeroModel(small_input, "feature_small", dir.path());
  ASSERT_FALSE(small_features.second.empty());
  cv::Mat astronaut = cv::imread(kAstronaut, cv::IMREAD_COLOR);
  ASSERT_FALSE(astronaut.empty());
  vxa::ObjectDetection found;
  ASSERT_TRUE(EngineFindFace(astronaut, &found));
  struct Case {
    const char* what;
    std::string feature_model, landmark_model;
    int code;
  };
  const Case cases[] = {
      {"landmarks on one point", ModelsFolder() + "/feature_face112.mnn", flat_landmarks.second, 114},
      {"a feature network of another input", small_features.second, ModelsFolder() + "/face_landmarks98.mnn", 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaceRecognitionConfig config(detector.second, c.feature_model, c.landmark_model);
    FaceEngine face_engine(config, 1, 1);
    ASSERT_EQ(face_engine.IsOpen(), 0);
    vxa::ObjectDetection face = found;
    EXPECT_EQ(face_engine.GetFeature(astronaut, face), c.code);
    EXPECT_EQ(face.box, found.box);
    EXPECT_TRUE(face.feature.empty());
    EXPECT_TRUE(face.keypoints.empty());
  }
}

// The engine asks the model runtime for low precision for its detector and
// its feature model (the landmark model's own settings ask for it too), and
// for every compute unit for its detector; the runtime here runs single
// precision on the CPU and says so once for each model it loads.
TEST(FaceEngine, TheModelsAskForLowPrecisionAndTheDetectorForEveryComputeUnit) {
  vxa_test::ScratchDir dir("face-engine-runtime");
  const auto detector = EngineDetectorModel(dir.path());
  ASSERT_FALSE(detector.second.empty());
  const auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  {
    crv::testing::LogCapture log;
    FaceRecognitionConfig config(detector.second, ModelsFolder() + "/feature_face112.mnn",
                                 ModelsFolder() + "/face_landmarks98.mnn");
    FaceEngine face_engine(config, 1, 1);
    ASSERT_EQ(face_engine.IsOpen(), 0);
    EXPECT_EQ(count(log.Text(), "precision mode 2 is not available"), 3) << log.Text();
  }
  {
    crv::testing::LogCapture log;
    FaceRecognitionConfig config(detector.first, ModelsFolder() + "/feature_face112.mlmodelc",
                                 ModelsFolder() + "/face_landmarks98.mlmodelc");
    FaceEngine face_engine(config, 0, 0);
    ASSERT_EQ(face_engine.IsOpen(), 0);
    // Two of the three models ask for all units (2), the detector among
    // them; the CPU alone needs no word.
    EXPECT_EQ(count(log.Text(), "compute units 2 asked"), 2) << log.Text();
  }
}

TEST(FaceEngine, SettingsStartFromTheFaceModelsDefaults) {
  const FaceRecognitionConfig c("det", "feat", "marks");
  EXPECT_EQ(c.feature_length, 256);
  EXPECT_EQ(c.detection_task, 3);
  EXPECT_EQ(c.feature_task, 2);
  EXPECT_EQ(c.aspect_ratio, 0);
  EXPECT_EQ(c.recognition_threshold, 0.3f);
  EXPECT_EQ(c.detection_score_threshold, 0.85f);
  EXPECT_TRUE(c.detector_version.empty());
  EXPECT_EQ(c.detector_model_path, "det");
  EXPECT_EQ(c.feature_model_path, "feat");
  EXPECT_EQ(c.landmark_model_path, "marks");
}

TEST(FaceEngine, WithoutItsModelsKeepsAWorkingGallery) {
  vxa_test::ScratchDir dir("face-engine-missing");
  const auto detector = EngineDetectorModel(dir.path());
  ASSERT_FALSE(detector.second.empty());
  struct Case {
    const char* name;
    std::string detector, feature, landmarks;
    // The step's own error line; a detector that fails has none.
    const char* line;
  };
  const std::string models = ModelsFolder();
  const Case cases[] = {
      {"no detector", dir.path() + "/none.mnn", models + "/feature_face112.mnn", models + "/face_landmarks98.mnn",
       nullptr},
      {"no landmarks", detector.second, models + "/feature_face112.mnn", dir.path() + "/none.mnn",
       "land marker init failed"},
      {"no feature model", detector.second, dir.path() + "/none.mnn", models + "/face_landmarks98.mnn",
       "feat mmodel init failed"},
  };
  const char* const step_lines[] = {"land marker init failed", "feat mmodel init failed"};
  cv::Mat image(200, 200, CV_8UC3, cv::Scalar(90, 120, 150));
  const int32_t saved_level = vxa::g_log_level;
  for (const Case& c : cases) {
    // Errors are written from log level 1 on, and then only the failing
    // step's line besides the engine's closing status line.
    vxa::g_log_level = 0;
    {
      crv::testing::LogCapture silent;
      FaceRecognitionConfig quiet_config(c.detector, c.feature, c.landmarks);
      FaceEngine quiet(quiet_config, 1, 1);
      EXPECT_EQ(quiet.IsOpen(), -1) << c.name;
      for (const char* line : step_lines) EXPECT_FALSE(silent.Contains(line)) << c.name;
      EXPECT_FALSE(silent.Contains("face_engine.cpp")) << c.name;
    }
    vxa::g_log_level = 1;
    crv::testing::LogCapture told;
    FaceRecognitionConfig config(c.detector, c.feature, c.landmarks);
    FaceEngine face_engine(config, 1, 1);
    vxa::g_log_level = saved_level;
    EXPECT_EQ(face_engine.IsOpen(), -1) << c.name;
    for (const char* line : step_lines) {
      EXPECT_EQ(told.ContainsError(line), c.line != nullptr && std::string(c.line) == line) << c.name << ": " << line;
    }
    EXPECT_TRUE(told.ContainsError("face_engine.cpp")) << c.name << ":\n" << told.Text();
    // No crash and no change: the detection keeps what it had.
    vxa::ObjectDetection face;
    face.box = cv::Rect2d(50, 50, 80, 80);
    face.feature = {7.0f};
    EXPECT_EQ(face_engine.GetFeature(image, face), vxa::face_recognition::kFaceEngineNotOpen) << c.name;
    EXPECT_EQ(face.feature, std::vector<float>{7.0f}) << c.name;
    EXPECT_TRUE(face.keypoints.empty()) << c.name;
    // The gallery works all the same; below the threshold is nobody.
    std::vector<float> a(256, 0.0f), near(256, 0.0f), far(256, 0.0f);
    a[0] = 1.0f;
    near[0] = 0.31f;
    near[1] = 0.95f;
    far[0] = 0.29f;
    far[1] = 0.96f;
    ASSERT_EQ(face_engine.Insert("a", a), 0) << c.name;
    QueryResult r;
    face_engine.Recognize(near, r);
    EXPECT_EQ(r.name, "a") << c.name;
    face_engine.Recognize(far, r);
    EXPECT_EQ(r.name, "unkown") << c.name;
    EXPECT_NEAR(r.score, 0.29f / std::sqrt(0.29f * 0.29f + 0.96f * 0.96f), 1e-4) << c.name;
    // A best score of exactly the threshold keeps the name.
    bool found = false;
    std::vector<float> at(256, 0.0f);
    at[0] = 3000.0f;
    for (float y = 9539.0f; y < 9541.0f && !found; y = std::nextafter(y, 1e9f)) {
      at[1] = y;
      face_engine.Recognize(at, r);
      found = r.score == 0.3f;
    }
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(r.name, "a") << c.name;
    // A query the gallery cannot compare names nobody, with no score.
    r.name = "stale";
    r.score = 5;
    std::vector<float> short_query = {1.0f, 0.0f};
    face_engine.Recognize(short_query, r);
    EXPECT_EQ(r.name, "unkown") << c.name;
    EXPECT_EQ(r.score, 0.0f) << c.name;
    ASSERT_EQ(face_engine.Delete("a"), 0);
    face_engine.Recognize(a, r);
    EXPECT_EQ(r.name, "unkown") << c.name;
  }
}

}  // namespace
