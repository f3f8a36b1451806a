// The model input shape the detection context reads its pre-processing size
// from, as the configuration's model description states it: a shape whose
// height and width are each at least 1 is taken, including sides of 1; a
// side below 1 is refused before any pre-processing is made.
// Linked with the library itself, since the description is edited in place.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "face_detect_context/face_detect_context.h"
#include "models_folder.h"

namespace {

TEST(FaceDetectContextShape, SidesOfOneAreTakenSidesBelowOneAreRefused) {
  const std::string model = veyra_models_test::ModelsFolder() + "/043882d3.mnn";
  const struct {
    std::vector<int32_t> shape;
    bool taken;
  } cases[] = {{{1, 3, 1, 1}, true},   {{1, 3, 1, 64}, true},   {{1, 3, 64, 1}, true},
               {{1, 3, 0, 64}, false}, {{1, 3, 64, 0}, false},  {{1, 3, 0, 0}, false},
               {{1, 3, -2, 64}, false}};
  for (const auto& c : cases) {
    std::string name;
    for (int32_t s : c.shape) name += std::to_string(s) + " ";
    SCOPED_TRACE(name);
    vxb::FaceDetectConfig config(vxa::mmdet::MMDetectionTask(17), vxa::mmdet::InputAspectRatio(0), "043882d3");
    ASSERT_TRUE(config.GetModelDescription());
    vxa::mmdet::ModelExtraInfo info = config.GetModelDescription()->GetExtraInfo();
    ASSERT_FALSE(info.input_shapes.empty());
    info.input_shapes[0] = c.shape;
    // The detector opens only when every output map has its level's grid
    // for that input: give the maps those grids.
    const auto& strides = config.GetBboxHead().strides;
    ASSERT_FALSE(strides.empty());
    for (size_t k = 0; k < info.output_shapes.size(); ++k) {
      ASSERT_EQ(4u, info.output_shapes[k].size());
      const auto stride = strides[k % strides.size()];
      info.output_shapes[k][2] = static_cast<int32_t>(std::ceil(c.shape[2] / stride));
      info.output_shapes[k][3] = static_cast<int32_t>(std::ceil(c.shape[3] / stride));
    }
    config.GetModelDescription()->SetModelInfo(info);
    vxb::FaceDetectContext ctx;
    const vxc::aError e = ctx.Init(model, config, vxa::kAIEngineMNN, vxc::CPU);
    if (c.taken) {
      EXPECT_EQ(vxc::kOk, e.code_) << e.toString();
    } else {
      EXPECT_EQ(vxc::kInvalidParam, e.code_);
      EXPECT_EQ("model input shape is not N, C, H, W", e.message_);
      // Nothing was made to pre-process with: a frame is refused as before Init.
      std::vector<vxa::ObjectDetection> found;
      EXPECT_EQ(vxc::kUninited, ctx.Detect(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(0)), found, true).code_);
    }
  }
}

}  // namespace
