#pragma once

// The rendered scene of the stitching-core tests: the seven views of the
// sweep, rendered by the independent numpy pinhole renderer (pano_oracle.py)
// from a 2:1 picture made of python3-skimage photographs.

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Utils/aError.h"
#include "flow_oracle_support.h"
#include "llog/log_capture.h"

namespace stitchscene {

inline const std::string& OraclePath() {
  static const std::string path = std::string(VEYRA_EFS_BLEND_TEST_DIR) + "/pano_oracle.py";
  return path;
}
constexpr float kSceneFov = 67.3f, kSceneTilt = 5.f;
constexpr float kScenePans[7] = {-137, -91, -45, -1, 47, 93, 137};

struct View {
  float pan, tilt, gain;
};

// Renders the views at w x h through a lens of `fov` degrees into dir
// (view_<i>.png) with pic.png beside them.
inline bool RenderViews(const flowtest::ScratchDir& dir, const std::vector<View>& views, int w, int h,
                        float fov = kSceneFov) {
  std::ostringstream s;
  s << "{\"mode\":\"render\",\"w\":" << w << ",\"h\":" << h << ",\"fov\":" << fov << ",\"views\":[";
  for (size_t i = 0; i < views.size(); ++i)
    s << (i ? "," : "") << "{\"pan\":" << views[i].pan << ",\"tilt\":" << views[i].tilt
      << ",\"gain\":" << views[i].gain << "}";
  s << "]}";
  return flowtest::RunOracle(OraclePath(), dir, s.str());
}

// The full-sphere layout of 18 frames: {tilt, pan} in degrees, a slot a row.
constexpr float kEighteenFrameLayout[18][2] = {{-35, 252}, {-35, 180}, {-35, 108}, {-35, 36}, {-30, -1}, {0, -40},
                                               {0, 0},     {0, 45},    {0, 90},    {0, 135},  {0, 180},  {0, 225},
                                               {0, 270},   {45, 252},  {45, 180},  {45, 108}, {45, 36},  {45, -31}};

// The views of the n slots of a full-sphere layout ({tilt, pan} a row) at
// gain 1, each pan (with the slot's `extra_pan` added, where given) brought
// into -180 to 180.
inline std::vector<View> LayoutViews(const float (*layout)[2], int n, const std::vector<float>& extra_pan = {}) {
  std::vector<View> v;
  for (int i = 0; i < n; ++i) {
    const float extra = extra_pan.empty() ? 0.f : extra_pan[i];
    v.push_back({std::fmod(layout[i][1] + extra + 540.f, 360.f) - 180.f, layout[i][0], 1.f});
  }
  return v;
}

inline std::vector<View> NominalViews(const float* dpan = nullptr, const float* dtilt = nullptr,
                                      const float* gains = nullptr) {
  std::vector<View> v;
  for (int i = 0; i < 7; ++i)
    v.push_back({kScenePans[i] + (dpan ? dpan[i] : 0.f), kSceneTilt + (dtilt ? dtilt[i] : 0.f), gains ? gains[i] : 1.f});
  return v;
}

// The trimming's inner rectangle search as Python source: inner_rect(m,
// step, narrow) over a boolean coverage mask m gives [x, y, width, height]
// (all 0 when the box collapses): each border holding an uncovered pixel
// moves in by its step until all four are covered, then each side moves out
// by the step while its new column or row stays covered, and the width is
// cut to a multiple of 16 and the height made even.
inline const char* InnerRectSearchPy() {
  return "def inner_rect(m, step, narrow):\n"
         "    R, C = m.shape\n"
         "    if narrow: sx, sy = step // 5 + 1, step\n"
         "    elif C > R: sx, sy = C * step // R, step\n"
         "    else: sx, sy = step, R * step // C\n"
         "    l, t, r, b = 0, 0, C - 1, R - 1\n"
         "    while True:\n"
         "        if l >= r or t >= b: return [0, 0, 0, 0]\n"
         "        found = False\n"
         "        if not m[t:b + 1, l].all(): l += sx; found = True\n"
         "        if not m[t:b + 1, r].all(): r -= sx; found = True\n"
         "        if l > r: continue\n"
         "        if not m[t, l:r + 1].all(): t += sy; found = True\n"
         "        if not m[b, l:r + 1].all():\n"
         "            b -= sy; continue\n"
         "        if not found: break\n"
         "    stop = [False] * 4\n"
         "    while not all(stop):\n"
         "        if not stop[0]:\n"
         "            n = l - step\n"
         "            if n < 0 or not m[t:b + 1, n].all(): stop[0] = True\n"
         "            else: l = n\n"
         "        if not stop[1]:\n"
         "            n = r + step\n"
         "            if n >= C or not m[t:b + 1, n].all(): stop[1] = True\n"
         "            else: r = n\n"
         "        if not stop[2]:\n"
         "            n = t - step\n"
         "            if n < 0 or not m[n, l:r + 1].all(): stop[2] = True\n"
         "            else: t = n\n"
         "        if not stop[3]:\n"
         "            n = b + step\n"
         "            if n >= R or not m[n, l:r + 1].all(): stop[3] = True\n"
         "            else: b = n\n"
         "    return [l, t, (r - l + 1) // 16 * 16, (b - t + 1) & ~1]\n";
}

// Blends `core` into a 4 x 4 image of 7s and expects the refusal of a
// panorama without a fully covered rectangle: its error, logged, and the
// caller's image as it was.
template <typename Core>
void ExpectNoCoveredRectangle(Core& core) {
  cv::Mat keep(4, 4, CV_8UC3, cv::Scalar(7, 7, 7));
  crv::testing::LogCapture log;
  const vxc::aError e = core.Blend(keep, false);
  EXPECT_NE(e.code_, vxc::kOk);
  EXPECT_EQ(e.message_, "no fully covered rectangle in the panorama");
  EXPECT_TRUE(log.ContainsError("vxc")) << log.Text();
  EXPECT_EQ(keep.size(), cv::Size(4, 4));
  EXPECT_EQ(cv::countNonZero(keep.reshape(1) != 7), 0);
}

}  // namespace stitchscene
