#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "pose_estimator/2d/pose_estimator_context.h"
#include "util/vxa_log.h"
#include "util/model_interact.h"
#include "generated_models_env.h"

namespace {

std::string& PoseModelDir() {
  static std::string dir;
  return dir;
}

const auto* const kPoseEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    PoseModelDir(), "vxa_pose_", std::string(VEYRA_POSE_TEST_DIR) + "/make_pose_models.py"));

std::string PoseModel(int engine) { return vxa_test::EngineModel(PoseModelDir() + "/pose", engine == 0, ".crv"); }

class PoseEngine : public testing::TestWithParam<int> {
 protected:
  vxa::AIEngineType Engine() const { return static_cast<vxa::AIEngineType>(GetParam()); }
};

TEST(PoseEstimatorConfig, Defaults) {
  const vxa::PoseEstimatorConfig config;
  const auto& info = config.GetModelDescription()->GetModelInfo();
  EXPECT_EQ(info.description, "mnet");
  EXPECT_TRUE(info.is_image_input);
  EXPECT_EQ(info.input_shapes, (std::vector<std::vector<int>>{{1, 3, 256, 192}}));
  EXPECT_EQ(info.input_names, std::vector<std::string>{"image"});
  EXPECT_EQ(info.output_names, std::vector<std::string>{"feature"});
  EXPECT_EQ(config.mnn_params.num_thread, 4);
  EXPECT_EQ(config.coreml_params.compute_units, 2);
  EXPECT_EQ(config.model_id, vxa::kModelIDNone);
  const vxa::PoseEstimatorConfig copy = config;
  EXPECT_EQ(copy.GetModelDescription().get(), config.GetModelDescription().get());
}

// The test network's joint 0 follows blue and joint 1 red: planted dots are
// where the keypoints must land, in frame pixels, through the crop, the
// heatmaps and the way back.
TEST_P(PoseEngine, FindsPlantedJointsInFramePixels) {
  vxa::PoseEstimatorContext context(PoseModel(GetParam()), vxa::PoseEstimatorConfig(), Engine());
  ASSERT_EQ(context.IsOpen(), 0);
  struct Case {
    cv::Rect2d box;
    cv::Point blue, red;
  };
  const std::vector<Case> cases = {{{200, 100, 150, 200}, {250, 150}, {300, 260}},
                                   {{40, 200, 300, 150}, {60, 230}, {320, 330}},
                                   {{500, 20, 60, 300}, {520, 300}, {545, 60}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    cv::Mat bgr(480, 640, CV_8UC3, cv::Scalar(128, 117, 104));
    cv::circle(bgr, c.blue, 7, cv::Scalar(255, 40, 40), -1);
    cv::circle(bgr, c.red, 7, cv::Scalar(40, 40, 255), -1);
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    std::vector<std::vector<vxa::PoseEstimationResult>> runs;
    for (const cv::Mat* frame : {&bgr, &bgra}) {
      std::vector<vxa::PoseEstimationResult> results(1);
      ASSERT_EQ(context.PoseEstimate(*frame, c.box, results), 0);
      ASSERT_EQ(results.size(), 18u);  // the earlier entry stays in front
      results.erase(results.begin());
      // A heatmap cell spans 4 x 4 input pixels and reads as its top-left
      // corner: a cell and a half of slack.
      const double cell = 1.5 * 4.0 * 1.25 * std::max(c.box.width, c.box.height * 0.75) / 192.0;
      EXPECT_NEAR(results[0].point.x, c.blue.x, cell);
      EXPECT_NEAR(results[0].point.y, c.blue.y, cell);
      EXPECT_NEAR(results[1].point.x, c.red.x, cell);
      EXPECT_NEAR(results[1].point.y, c.red.y, cell);
      EXPECT_GT(results[0].score, 0.5f);
      EXPECT_GT(results[1].score, 0.5f);
      if (c.box.width == 150) {
        // The dot spans whole heatmap cells here: the peak is the network's
        // blue-minus-red of the dot's colour after the input normalisation
        // (sample - mean) x scale per channel, in the frame's channel order.
        const double blue = (255 - 123.68) * 0.01712 - (40 - 103.94) * 0.01742;
        EXPECT_NEAR(results[0].score, blue, 0.02);
        const double red = (255 - 103.94) * 0.01742 - (40 - 123.68) * 0.01712;
        EXPECT_NEAR(results[1].score, red, 0.02);
      }
      for (const auto& r : results) {
        EXPECT_GE(r.point.x, 0.0f);
        EXPECT_LT(r.point.x, 640.0f);
        EXPECT_GE(r.score, 0.0f);
      }
      runs.push_back(results);
    }
    for (size_t k = 0; k < 17; ++k) {
      EXPECT_NEAR(runs[0][k].point.x, runs[1][k].point.x, 1e-3) << k;
      EXPECT_NEAR(runs[0][k].point.y, runs[1][k].point.y, 1e-3) << k;
      EXPECT_NEAR(runs[0][k].score, runs[1][k].score, 1e-4) << k;
    }
  }
}

TEST_P(PoseEngine, RefusesBadFramesAndMissingModels) {
  vxa::PoseEstimatorContext context(PoseModel(GetParam()), vxa::PoseEstimatorConfig(), Engine());
  ASSERT_EQ(context.IsOpen(), 0);
  std::vector<vxa::PoseEstimationResult> results(2);
  // Only the compiled-model back end says so in the log.
  testing::internal::CaptureStderr();
  EXPECT_EQ(context.PoseEstimate(cv::Mat(), cv::Rect2d(0, 0, 10, 10), results), 2);
  const std::string empty_log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(empty_log.find("Error! Image is empty!") != std::string::npos, GetParam() == 0) << empty_log;
  EXPECT_EQ(context.PoseEstimate(cv::Mat(50, 50, CV_8UC1), cv::Rect2d(0, 0, 10, 10), results), 3);
  // A header with a size but no pixels behind it is an empty frame too.
  cv::Mat no_pixels(50, 50, CV_8UC3, cv::Scalar(0, 0, 0));
  no_pixels.data = nullptr;
  EXPECT_EQ(context.PoseEstimate(no_pixels, cv::Rect2d(0, 0, 10, 10), results), 2);
  EXPECT_EQ(results.size(), 2u);
  const int level = vxa::g_log_level;
  vxa::g_log_level = 1;
  testing::internal::CaptureStderr();
  vxa::PoseEstimatorContext missing(PoseModelDir() + "/absent", vxa::PoseEstimatorConfig(), Engine());
  const std::string missing_log = testing::internal::GetCapturedStderr();
  vxa::g_log_level = level;
  // The back end that could not open the model says so under its own name.
  EXPECT_NE(missing_log.find(std::string(GetParam() == 0 ? "coreml" : "mnn") + "_pose_estimator, err_str:"),
            std::string::npos)
      << missing_log;
  EXPECT_NE(missing.IsOpen(), 0);
  EXPECT_NE(missing.IsOpen(), 140);
  EXPECT_NE(missing.PoseEstimate(cv::Mat(50, 50, CV_8UC3), cv::Rect2d(0, 0, 10, 10), results), 0);
  EXPECT_EQ(results.size(), 2u);
  vxa::PoseEstimatorConfig checked;
  checked.model_id = static_cast<vxa::ModelID>(1);
  EXPECT_EQ(vxa::PoseEstimatorContext(PoseModel(GetParam()), checked, Engine()).IsOpen(), 500);

  // A model id whose registry entry names the file passes the check and opens.
  struct Listed {
    vxa::Platform platform;
    std::string name;
    int id;
  };
  const Listed listed = GetParam() == 0 ? Listed{vxa::kPlatformIOS, "det_face_158M_3e2931fd.FP16.mlmodelc", 17}
                                        : Listed{vxa::kPlatformAtelier, "reid_b35491f9.crv", 101};
  const std::string link = PoseModelDir() + "/" + listed.name;
  ASSERT_TRUE(symlink(PoseModel(GetParam()).c_str(), link.c_str()) == 0 || errno == EEXIST) << link;
  vxa::ModelInteract::GetInstance().SetPlatform(listed.platform);
  checked.model_id = static_cast<vxa::ModelID>(listed.id);
  const int listed_status = vxa::PoseEstimatorContext(link, checked, Engine()).IsOpen();
  vxa::ModelInteract::GetInstance().SetPlatform(vxa::kPlatformNotSet);
  EXPECT_EQ(listed_status, 0);
}

// A model that opens but whose every run fails: the runtime's own code for a
// failed run comes back unchanged (15 from the compiled-model runtime, 25 from
// the model engine), and no keypoint is appended.
TEST_P(PoseEngine, RunFailureIsReported) {
  vxa::PoseEstimatorContext context(vxa_test::EngineModel(PoseModelDir() + "/broken", GetParam() == 0, ".crv"),
                                    vxa::PoseEstimatorConfig(), Engine());
  ASSERT_EQ(context.IsOpen(), 0);
  cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(90, 60, 30));
  std::vector<vxa::PoseEstimationResult> results(1);
  testing::internal::CaptureStderr();
  const int rc = context.PoseEstimate(frame, cv::Rect2d(50, 40, 120, 160), results);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, GetParam() == 0 ? 15 : 25);
  EXPECT_EQ(results.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, PoseEngine, testing::Values(0, 1));

TEST(PoseEstimatorContext, EngineWithoutBackEnd) {
  EXPECT_EQ(vxa::PoseEstimatorContext(PoseModelDir() + "/pose.onnx", vxa::PoseEstimatorConfig(),
                                      static_cast<vxa::AIEngineType>(2))
                .IsOpen(),
            140);
  vxa::PoseEstimatorConfig checked;
  checked.model_id = static_cast<vxa::ModelID>(1);
  const int level = vxa::g_log_level;
  vxa::g_log_level = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(vxa::PoseEstimatorContext(PoseModelDir() + "/pose.onnx", checked, static_cast<vxa::AIEngineType>(2))
                .IsOpen(),
            500);
  const std::string err = testing::internal::GetCapturedStderr();
  vxa::g_log_level = level;
  // The refusal names the line the context's source records for it.
  EXPECT_NE(err.find("pose_estimator_context.cpp:0017:  model check failed"), std::string::npos) << err;
  // The context's watch on its status reports the failed construction once
  // it ends, under the context's own name.
  EXPECT_NE(err.find("pose_estimator_context, err_str:"), std::string::npos) << err;
  EXPECT_NE(err.find("err_code: 500"), std::string::npos) << err;
}

}  // namespace
