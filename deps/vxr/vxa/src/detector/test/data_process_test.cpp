// The data processing's model input size, taken from the model description's
// first input shape (N, C, H, W), for descriptions that hold such a shape and
// for descriptions that do not.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "det_test_support.h"
#include "detector/mmdetection/data_process.h"

namespace {

using Shapes = std::vector<std::vector<int32_t>>;

vxa::mmdet::MMDetectionConfig ConfigWithShapes(const Shapes& shapes) {
  vxa::mmdet::MMDetectionConfig config = dettest::MakeConfig(vxa::mmdet::KYOLOv8Head, 64, 48, 1, {8, 16, 32}, 0.5f);
  vxa::mmdet::ModelExtraInfo info = config.GetModelDescription()->GetExtraInfo();
  info.input_shapes = shapes;
  config.model_description = std::make_shared<vxa::mmdet::MMDetectionModelDescription>();
  config.model_description->SetModelInfo(info);
  return config;
}

// Only the first shape counts, and only its dims[3] (width) and dims[2]
// (height); a description whose first shape has fewer than four dimensions
// leaves the size at (0, 0) without reading past the shape, and the data
// processing still validates. The sanitized build of the data processing
// runs these cases too, so a read one element past a short shape, or into a
// shape list that holds none, fails there.
TEST(DataProcessInputSize, ComesFromTheFirstShapeOfFourDimensions) {
  struct Case {
    std::string name;
    Shapes shapes;
    cv::Size want;
  };
  const std::vector<Case> cases = {
      {"one NCHW shape", {{1, 3, 48, 64}}, {64, 48}},
      {"a tall NCHW shape", {{1, 3, 320, 96}}, {96, 320}},
      {"five dimensions: dims 3 and 2 still", {{1, 3, 40, 72, 2}}, {72, 40}},
      {"the first of two shapes", {{1, 3, 32, 16}, {1, 3, 640, 640}}, {16, 32}},
      {"no input shape", {}, {0, 0}},
      {"an empty first shape", {{}}, {0, 0}},
      {"a three-dimensional first shape", {{1, 48, 64}}, {0, 0}},
      {"a short first shape before a full one", {{3, 48, 64}, {1, 3, 48, 64}}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool head : {false, true}) {
      vxa::mmdet::DataProcess dp(ConfigWithShapes(c.shapes), head, vxa::kAIEngineMNN);
      EXPECT_EQ(dp.input_size(), c.want);
      EXPECT_EQ(dp.Init(), 0);
      EXPECT_EQ(dp.scale(), cv::Point2f(0.0f, 0.0f));
      EXPECT_EQ(dp.pad(), cv::Point2f(0.0f, 0.0f));
    }
  }
}

}  // namespace
