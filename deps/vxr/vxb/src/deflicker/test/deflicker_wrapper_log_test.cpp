// The deflicker wrapper's log lines and its flow callback's failure, on the
// library itself: the model settings line, a model that does not open, and
// a model whose flow is smaller than the flow the deflicker asks for.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "deflicker/deflicker_wrapper.h"
#include "llog/log_capture.h"

namespace {

std::string& Dir() {
  static std::string dir;
  return dir;
}

class FlowModels : public testing::Environment {
 public:
  void SetUp() override {
    Dir() = testing::TempDir() + "vxb_deflicker_log_XXXXXX";
    ASSERT_NE(mkdtemp(Dir().data()), nullptr) << Dir();
    const std::string script = std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxb/src/deflicker/test/make_flow_model.py";
    for (const std::string& args : {"/still.crv 0 0", "/coarse.crv 0 0 8"}) {
      const std::string cmd = std::string(VEYRA_PYTHON " ") + script + " " + Dir() + args;
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
  }
  void TearDown() override { std::system(("rm -rf " + Dir()).c_str()); }
};
const auto* const kEnv = testing::AddGlobalTestEnvironment(new FlowModels);

vxc::DeflickerParams Params(const std::string& model) {
  vxc::DeflickerParams p;
  p.width = 128;
  p.height = 96;
  p.flow_inference_w = 128;
  p.flow_inference_h = 96;
  p.fps = 30;
  p.model_path = model;
  return p;
}

TEST(DeflickerWrapperLog, SettingsLineAndFailures) {
  {
    crv::testing::LogCapture log;
    vxb::DeflickerWrapper w;
    vxc::DeflickerParams p = Params(Dir() + "/still.crv");
    p.flow_inference_w = 960;
    p.flow_inference_h = 544;
    ASSERT_EQ(vxc::kOk, w.Open(vxc::CPU, p).code_);
    EXPECT_TRUE(log.Contains("Deflicker model_path:" + Dir() +
                             "/still.crvflow_inference_w:960 flow_inference_h:544 minv:0 maxv:1 mnn_device:0"))
        << log.Text();
    // The model is set up for low precision (the engine's mode 2), which
    // the engine notes it cannot give.
    EXPECT_TRUE(log.Contains("model engine: precision mode 2 is not available here"))
        << log.Text();
  }
  {
    crv::testing::LogCapture log;
    vxb::DeflickerWrapper w;
    EXPECT_EQ(vxc::kUnsupport, w.Open(vxc::eComputeType(2), Params(Dir() + "/still.crv")).code_);
    EXPECT_TRUE(log.ContainsError("vxc: Open: !vxc::Deflicker::IsComputeTypeSupport(compute_type)")) << log.Text();
    const vxc::aError e = w.Open(vxc::CPU, Params(Dir() + "/none.crv"));
    EXPECT_EQ(vxc::kException, e.code_);
    EXPECT_TRUE(log.ContainsError("failed to create flow estimator, error code")) << log.Text();
  }
  {
    // The coarse model answers an eighth of the frame where a quarter is
    // asked for: the estimator refuses, and the callback reports it.
    crv::testing::LogCapture log;
    vxb::DeflickerWrapper w;
    ASSERT_EQ(vxc::kOk, w.Open(vxc::CPU, Params(Dir() + "/coarse.crv")).code_);
    w.SetPixelFormat(vxc::ePixelFormat(6));
    const cv::Mat frame(144, 128, CV_8UC1, cv::Scalar(90));
    cv::Mat dst;
    for (int k = 0; k < 8; ++k) w.Deflick(frame, dst);
    for (int k = 0; k < 20 && w.Deflick(cv::Mat(), dst).code_ == vxc::kOk; ++k) {
    }
    EXPECT_TRUE(log.ContainsError("ai_flow_estimator Estimate failed: ")) << log.Text();
    EXPECT_TRUE(log.Contains("ai flow failed")) << log.Text();
  }
}

}  // namespace
