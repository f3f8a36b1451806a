#pragma once

// Re-identification stand-ins of the long-term tracker tests, so that no
// network has to open.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

#include "roireid/roireid.h"

namespace lttest {

// Calls every view the same.
class SameReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>& q, const cv::Mat&,
                const std::vector<cv::Rect_<int>>& g, cv::Mat* distances) override {
    *distances = cv::Mat::zeros(static_cast<int>(q.size()), static_cast<int>(g.size()), CV_32F);
    return 0;
  }
  int GetRoiFeature(const cv::Mat&, const std::vector<cv::Rect_<int>>& r, cv::Mat* f) override {
    *f = cv::Mat::ones(static_cast<int>(r.size()), 4, CV_32F) * 0.5;
    return 0;
  }
};

// For targets that are never compared by appearance: being consulted at
// all fails the test.
class UnusedReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int DoRoiReID(const cv::Mat&, const std::vector<cv::Rect_<int>>&, const cv::Mat&,
                const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    ADD_FAILURE() << "re-identification consulted";
    return 1;
  }
  int GetRoiFeature(const cv::Mat&, const std::vector<cv::Rect_<int>>&, cv::Mat*) override {
    ADD_FAILURE() << "re-identification consulted";
    return 1;
  }
};

}  // namespace lttest
