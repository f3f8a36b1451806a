#pragma once

// Stand-ins and checks that the multi-target trackers' tests share.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

#include "detector/detector.h"
#include "trackerv2/controller/longtermtracker/box_kalman_filter.h"
#include "trackerv2/controller/multitracker/tvk_head_mot.h"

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

// The head multi-object tracker's settings as the multi-person trackers
// build it.
inline vxa::TvkHeadMotWrapperCfg FamilyHeadMotCfg() {
  vxa::TvkHeadMotWrapperCfg cfg;
  cfg.match_threshold = 0.3f;
  cfg.history_length = 5;
  cfg.start_score = 0.5f;
  cfg.process_noise = 1.0f;
  cfg.pool_block_size = 16;
  cfg.max_misses = 8.0f;
  return cfg;
}

// The smoothing filter with the given noise, keeping every box it is
// started on and given.
class RecordingFilter : public vxa::BoxKalmanFilter {
 public:
  explicit RecordingFilter(float noise) : BoxKalmanFilter(noise) {}
  cv::Rect2d Init(const cv::Rect2d& box) override {
    inits.push_back(box);
    return BoxKalmanFilter::Init(box);
  }
  cv::Rect2d Update(const cv::Rect2d& box) override {
    updates.push_back(box);
    return BoxKalmanFilter::Update(box);
  }
  std::vector<cv::Rect2d> inits, updates;
};

}  // namespace mttest
