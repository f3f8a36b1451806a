// What the equirectangular renderer's facade says when it is opened: the
// info line with the compute type, the frame size and the device, the
// refusals' error lines, and which compute types it answers for.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "hpc/common/metal_feature.h"
#include "llog/log_capture.h"
#include "render_projection/equi2plane_render/equi2plane_render.h"

namespace {

using namespace vxc;  // NOLINT: test file

int ErrorLines(const std::string& text) {
  int n = 0;
  size_t at = 0;
  while ((at = text.find(" E ", at)) != std::string::npos) {
    ++n;
    ++at;
  }
  return n;
}

TEST(Equi2PlaneOpen, TheOpenLineNamesTypeSizeAndDevice) {
  int token = 0;
  struct Case {
    const char* name;
    eComputeType type;
    int w, h;
    bool device;
    int code;
    const char* line;   // the info line, "" when none
    const char* error;  // the error line, "" when none
  } cases[] = {
      {"cpu", CPU, 1920, 960, false, 0, "t=cpu w=1920 h=960 d=null", ""},
      {"zero width", CPU, 0, 960, false, -10, "t=cpu w=0 h=960 d=null", "vxc: Open: src_width < 1"},
      {"zero height", CPU, 640, 0, false, -10, "t=cpu w=640 h=0 d=null", "vxc: Open: src_height < 1"},
      {"cpu on a device", CPU, 1920, 960, true, -10, "t=cpu w=1920 h=960 d=0x",
       "vxc: Open: type == eComputeType::CPU && device_id != nullptr"},
      {"opencl", OPENCL, 320, 160, false, -3, "t=opencl w=320 h=160 d=null", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TkEqui2PlaneRender r;
    RenderGPUDeviceInfo dev;
    dev.device_id = c.device ? &token : nullptr;
    crv::testing::LogCapture log;
    const aError e = r.Open(c.type, c.w, c.h, dev);
    EXPECT_EQ(e.code_, c.code);
    const std::string text = log.Text();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    if (*c.error) {
      EXPECT_TRUE(log.ContainsError(c.error)) << text;
    } else {
      EXPECT_EQ(ErrorLines(text), 0) << text;
    }
  }
  // Refused before the configuration is read: no info line.
  TkEqui2PlaneRender r;
  crv::testing::LogCapture log;
  EXPECT_EQ(r.Open(RenderConfig()).code_, -10);
  EXPECT_TRUE(log.ContainsError("vxc: Open: config.equi2plane_config == nullptr")) << log.Text();
  EXPECT_FALSE(log.Contains("t=")) << log.Text();
  // A second open of an opened facade is refused and logged.
  ASSERT_EQ(r.Open(CPU, 64, 32, RenderGPUDeviceInfo{}).code_, 0);
  crv::testing::LogCapture again;
  const aError e = r.Open(CPU, 64, 32, RenderGPUDeviceInfo{});
  EXPECT_EQ(e.code_, -12);
  EXPECT_EQ(e.message_, "initialized_");
  EXPECT_TRUE(again.ContainsError("vxc: Open: initialized_")) << again.Text();
  EXPECT_FALSE(again.Contains("t=")) << again.Text();
  // Calls before an open name their function.
  TkEqui2PlaneRender closed;
  crv::testing::LogCapture before;
  EXPECT_EQ(closed.UpdateParam(TkRenderProjectParam()).code_, -11);
  TkAlgoBuffer out;
  EXPECT_EQ(closed.RenderWindow({}, &out).code_, -11);
  EXPECT_TRUE(before.ContainsError("vxc: UpdateParam: !initialized_")) << before.Text();
  EXPECT_TRUE(before.ContainsError("vxc: RenderWindow: !initialized_")) << before.Text();
}

TEST(Equi2PlaneOpen, ComputeTypesItAnswersFor) {
  EXPECT_TRUE(TkEqui2PlaneRender::IsComputeTypeSupport(CPU));
  EXPECT_EQ(TkEqui2PlaneRender::IsComputeTypeSupport(METAL), metal_feature::MetalSupport());
  for (const int t : {0, 2, 4, 5, 6, 7, 8, -1}) {
    EXPECT_FALSE(TkEqui2PlaneRender::IsComputeTypeSupport(static_cast<eComputeType>(t))) << t;
  }
  TkEqui2PlaneRender r;
  EXPECT_EQ(r.GetType(), 1);
  ASSERT_EQ(r.Open(CPU, 64, 32, RenderGPUDeviceInfo{}).code_, 0);
  EXPECT_EQ(r.GetType(), 1);
}

// Panoramas one pixel high or wide are frames like any other, through a
// shared matrix and a plain one.
TEST(Equi2PlaneOpen, OnePixelPanoramasRender) {
  for (const cv::Size size : {cv::Size(64, 1), cv::Size(1, 32)}) {
    SCOPED_TRACE(size);
    TkEqui2PlaneRender r;
    ASSERT_EQ(r.Open(CPU, size.width, size.height, RenderGPUDeviceInfo{}).code_, 0);
    TkRenderProjectParam p;
    p.viewSize = cv::Point(8, 6);
    ASSERT_EQ(r.UpdateParam(p).code_, 0);
    const cv::Mat pano(size, CV_8UC3, cv::Scalar(10, 20, 30));
    auto out = std::make_shared<cv::Mat>();
    TkAlgoBuffer shared(MAT_PTR, any(out));
    EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT_PTR, any(std::make_shared<cv::Mat>(pano)))}, &shared).code_, 0);
    EXPECT_EQ(out->size(), cv::Size(8, 6));
    TkAlgoBuffer plain;
    EXPECT_EQ(r.RenderWindow({TkAlgoBuffer(MAT, any(pano))}, &plain).code_, 0);
    EXPECT_EQ(any_cast<cv::Mat>(plain.GetBuffer()).size(), cv::Size(8, 6));
  }
}

}  // namespace
