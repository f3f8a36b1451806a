// What the stitch renderer's refusals write to the process log.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <memory>
#include <vector>

#include "llog/log_capture.h"
#include "window_render_simulator/stitch_render.h"

namespace {

using vxc::stitcher::MapContainer;
using vxc::stitcher::StitchRender;

// The belt's depth check reads the first lens image: a float first lens is
// "not supported" whatever the second holds, and an 8-bit first lens
// beside a float second one is a pair of differing types. Either way both
// outputs keep what they held.
TEST(StitchRenderLog, BeltRefusesAnUnsupportedFirstLensWithItsOwnLine) {
  auto mc = std::make_shared<MapContainer>();
  mc->vec2_map_2 = cv::Mat(8, 8, CV_32FC2, cv::Scalar(0.5, 0.5));
  mc->vec2_map_3 = mc->vec2_map_2.clone();
  mc->belt_rois = {cv::Rect(0, 0, 8, 8), cv::Rect(0, 0, 8, 8)};
  StitchRender sr;
  sr.Init(vxc::BGR24, vxc::BIT_8, mc, false, cv::Vec2f());
  const cv::Mat byte(16, 16, CV_8UC1, cv::Scalar(40)), real(16, 16, CV_32FC1, cv::Scalar(0.5));
  const struct {
    const char* what;
    cv::Mat first, second;
    bool unsupported;
  } cases[] = {
      {"float first lens, 8-bit second", real, byte, true},
      {"float lenses", real, real, true},
      {"8-bit first lens, float second", byte, real, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat f(8, 8, CV_8UC1, cv::Scalar(6)), s(8, 8, CV_8UC1, cv::Scalar(6));
    crv::testing::LogCapture log;
    sr.RenderBelt(std::vector<cv::Mat>{c.first, c.second}, f, s, 1, cv::Size(8, 8), {});
    EXPECT_EQ(log.ContainsError("input is not supported!"), c.unsupported);
    EXPECT_EQ(cv::countNonZero(f != 6), 0);
    EXPECT_EQ(cv::countNonZero(s != 6), 0);
  }
}

}  // namespace
