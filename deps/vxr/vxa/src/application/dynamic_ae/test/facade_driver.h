#pragma once

// Drives a facade's video through its sampled windows as a driver does.

#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_impl.h"
#include "application/dynamic_ae/test/fake_modules.h"

namespace vxa {
namespace dynamic_ae {
namespace testing_fakes {

// Runs every window the facade hands out for `name` until the video is
// finished; returns the windows run. Fails the test when it never finishes.
inline int RunToEnd(DynamicAEImpl& facade, const std::string& name) {
  int windows = 0;
  FinishesWithin([&] {
    cv::Mat image(90, 160, CV_8UC3, cv::Scalar(1, 1, 1));
    for (int guard = 0; guard < 20; ++guard) {
      bool finished = false;
      SampledAreaResult result;
      ASSERT_EQ(facade.GetSingleSampledVideoResult(name, finished, result), 0);
      if (finished) return;
      for (const auto& area : result.areas) {
        const std::pair<int, int> key{area.frames.front().frame_id, area.frames.back().frame_id};
        ASSERT_EQ(facade.StartArea(name, key), 0);
        for (const FrameItem& item : area.frames) ASSERT_EQ(facade.Run(name, item.frame_id, image, {0, 0}), 0);
        ASSERT_EQ(facade.UpdateFinishedAera(name, key), 0);
        ++windows;
      }
    }
    FAIL() << "the video never finished";
  });
  return windows;
}

}  // namespace testing_fakes
}  // namespace dynamic_ae
}  // namespace vxa
