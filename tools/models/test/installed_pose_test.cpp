// The installed 2-D pose model through the pose estimator context on both
// engines: the astronaut's nose, eyes and shoulders land in boxes drawn by
// hand on the photograph.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "models_test_support.h"
#include "pose_estimator/2d/pose_estimator_context.h"

namespace {

const char* const kPoseModel = "/pose2d/5e1b7c90";

TEST(InstalledPoseModel, AstronautFaceAndShoulders) {
  const cv::Mat photo = cv::imread(std::string(VEYRA_SKIMAGE_DATA) + "/astronaut.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(photo.empty());
  // Her box, drawn by hand: hair to the bottom edge, shoulder to shoulder.
  const cv::Rect2d person(18, 14, 348, 498);
  struct Joint {
    int index;  // COCO keypoint order
    const char* name;
    cv::Rect2d drawn;
  };
  // Left and right are hers: her left eye and shoulder are on the
  // photograph's right.
  const Joint joints[] = {{0, "nose", cv::Rect2d(190, 95, 50, 45)},
                          {1, "left eye", cv::Rect2d(215, 75, 40, 35)},
                          {2, "right eye", cv::Rect2d(170, 75, 40, 35)},
                          {5, "left shoulder", cv::Rect2d(250, 170, 110, 110)},
                          {6, "right shoulder", cv::Rect2d(40, 170, 110, 110)}};
  cv::Mat bgra;
  cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
  for (const auto& engine : {std::make_pair(vxa::kAIEngineCoreML, ".mlmodelc"), std::make_pair(vxa::kAIEngineMNN, ".mnn")}) {
    SCOPED_TRACE(engine.second);
    const std::string model = veyra_models_test::ModelsFolder() + kPoseModel + engine.second;
    vxa::PoseEstimatorConfig config;
    config.mnn_params.precision = 1;
    vxa::PoseEstimatorContext context(model, config, engine.first);
    ASSERT_EQ(context.IsOpen(), 0) << "no model " << model << ": run scripts/install-deps";
    std::vector<vxa::PoseEstimationResult> bgr_pose, bgra_pose;
    ASSERT_EQ(context.PoseEstimate(photo, person, bgr_pose), 0);
    ASSERT_EQ(context.PoseEstimate(bgra, person, bgra_pose), 0);
    ASSERT_EQ(bgr_pose.size(), 17u);
    for (const Joint& j : joints) {
      const auto& p = bgr_pose[static_cast<size_t>(j.index)];
      EXPECT_TRUE(j.drawn.contains(cv::Point2d(p.point.x, p.point.y))) << j.name << " at " << p.point;
      EXPECT_GT(p.score, 0.2f) << j.name;
    }
    for (size_t k = 0; k < 17; ++k) {
      EXPECT_NEAR(bgr_pose[k].point.x, bgra_pose[k].point.x, 1e-3) << k;
      EXPECT_NEAR(bgr_pose[k].point.y, bgra_pose[k].point.y, 1e-3) << k;
    }
  }
}

}  // namespace
