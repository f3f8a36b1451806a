#pragma once

// Stand-ins and checks that the multi-target trackers' tests share.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

#include "detector/detector.h"

namespace mttest {

// Answers every Detect with the same detections (or a failure) and keeps the
// size of the image it was given.
class ScriptedDetector : public vxa::Detector {
 public:
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& out, bool) override {
    ++calls;
    seen = image.size();
    out = answer;
    return rc;
  }
  std::vector<vxa::ObjectDetection> answer;
  int rc = 0;
  int calls = 0;
  cv::Size seen;
};

inline void ExpectBox(const cv::Rect2d& got, const cv::Rect2d& want, double tol = 1e-3) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.width, want.width, tol);
  EXPECT_NEAR(got.height, want.height, tol);
}

}  // namespace mttest
