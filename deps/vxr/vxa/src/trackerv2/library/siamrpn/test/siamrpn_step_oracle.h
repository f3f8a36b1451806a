#pragma once
// The script's form of one tracking step, run on the inputs in `dir` (the
// frame as image.u8 and `args_json`), and the tracker's result checked
// against it: the box within a hundredth of a pixel, the score within 1e-4.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "tracking_oracle.h"

namespace siamrpn_test {

inline void ExpectTheScriptsStep(const std::string& script, const trackoracle::OracleDir& dir,
                                 const std::string& args_json, const cv::Rect2d& result, float score) {
  {
    std::ofstream f(dir.path() + "/args.json");
    f << args_json;
  }
  ASSERT_EQ(std::system((VEYRA_PYTHON " '" + script + "' step '" + dir.path() + "'").c_str()), 0);
  const std::vector<double> want = dir.ReadDoubles("out.f64");
  ASSERT_EQ(want.size(), 6u);
  EXPECT_NEAR(result.x, want[0], 1e-2);
  EXPECT_NEAR(result.y, want[1], 1e-2);
  EXPECT_NEAR(result.width, want[2], 1e-2);
  EXPECT_NEAR(result.height, want[3], 1e-2);
  EXPECT_NEAR(score, want[4], 1e-4);
}

}  // namespace siamrpn_test
