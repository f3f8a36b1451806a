#pragma once

// The head trackers' debug query row drawn from its description with
// OpenCV's own primitives: framed tiles, captions and panels at their
// places, in their colours. Both head trackers draw the same row.

#include <gtest/gtest.h>

#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

namespace querydraw {

using Matches = std::vector<std::pair<float, int>>;
// The row of the tracker under test for these proposals, samples, matches
// and scores.
using BuildRow = std::function<cv::Mat(const cv::Mat&, const std::vector<cv::Rect_<double>>&,
                                       const std::vector<cv::Mat>&, const std::vector<cv::Mat>&,
                                       const std::vector<Matches>&, const std::vector<Matches>&,
                                       const std::vector<std::vector<float>>&)>;

inline void ExpectQueryRowsAsDrawn(const BuildRow& build) {
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(20, 200, 20));
  cv::randu(frame(cv::Rect(10, 10, 50, 100)), 0, 255);
  const std::vector<cv::Mat> positives{cv::Mat(200, 100, CV_8UC3, cv::Scalar(0, 0, 250)),
                                       cv::Mat(200, 100, CV_8UC3, cv::Scalar(250, 0, 0))};
  const std::vector<cv::Mat> negatives{cv::Mat(200, 100, CV_8UC3, cv::Scalar(0, 250, 250))};
  const cv::Mat got = build(frame, {{10.4, 9.6, 50.2, 99.7}}, positives, negatives, {{{0.1f, 1}, {0.15f, 0}}},
                            {{{0.25f, 0}}}, {{1.343f}, {0.063f}});
  const cv::Scalar grey(128, 128, 128), green(0, 180, 0), red(0, 0, 180), blue(150, 0, 0);
  auto framed = [&](const cv::Mat& m) {
    cv::Mat t;
    cv::copyMakeBorder(m, t, 5, 30, 5, 5, cv::BORDER_CONSTANT, grey);
    return t;
  };
  auto text = [](cv::Mat& t, const char* s, cv::Point at, double scale, const cv::Scalar& c) {
    cv::putText(t, s, at, cv::FONT_HERSHEY_COMPLEX, scale, c, 2, cv::LINE_8);
  };
  const cv::Mat plain(235, 110, CV_8UC3, grey);
  cv::Mat crop;
  cv::resize(frame(cv::Rect(10, 10, 50, 100)), crop, cv::Size(100, 200), 0, 0, cv::INTER_LINEAR);
  std::vector<cv::Mat> tiles{framed(crop)};
  text(tiles[0], "Query", {20, 228}, 0.8, {180, 0, 0});
  tiles.push_back(framed(positives[1]));
  text(tiles.back(), "0.100", {20, 228}, 0.7, green);
  tiles.push_back(framed(positives[0]));
  text(tiles.back(), "0.150", {20, 228}, 0.7, green);
  for (int k = 2; k < 5; ++k) tiles.push_back(plain.clone());
  // Confidences of 0.1 and 0.15 are 0.8416 and 0.5016; of 0.25, 0.0633.
  tiles.push_back(plain.clone());
  text(tiles.back(), "+0.842", {10, 30}, 0.7, green);
  text(tiles.back(), "+0.502", {10, 60}, 0.7, green);
  text(tiles.back(), "+1.34", {10, 110}, 1.0, green);
  tiles.push_back(framed(negatives[0]));
  text(tiles.back(), "0.250", {20, 228}, 0.7, blue);
  for (int k = 1; k < 5; ++k) tiles.push_back(plain.clone());
  tiles.push_back(plain.clone());
  text(tiles.back(), "-0.063", {10, 30}, 0.7, red);
  text(tiles.back(), "+0.06", {10, 80}, 1.0, red);
  tiles.push_back(plain.clone());
  text(tiles.back(), "1.280", {10, 50}, 1.0, green);    // positive minus negative
  text(tiles.back(), "21.317", {10, 100}, 1.0, green);  // positive over negative
  cv::Mat want;
  cv::hconcat(tiles, want);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < tiles.size(); ++i) {
    const cv::Rect r(static_cast<int>(i) * 110, 0, 110, 235);
    EXPECT_EQ(cv::norm(got(r), want(r), cv::NORM_INF), 0.0) << "tile " << i;
  }
  // A distance above 0.3 is written in red; a second proposal adds a row.
  const cv::Mat two = build(frame, {{10, 10, 50, 100}, {10, 10, 50, 100}}, positives, {},
                            {{}, {{0.2f, 0}, {0.3f, 0}, {0.31f, 0}}}, {{}, {}}, {{0, 0}, {0, 0}});
  ASSERT_EQ(two.size(), cv::Size(110 * 14, 235 * 2));
  // 0.2 and 0.3 themselves are neither below nor above the bounds.
  const std::vector<std::pair<const char*, cv::Scalar>> captions{{"0.200", blue}, {"0.300", blue}, {"0.310", red}};
  for (size_t k = 0; k < captions.size(); ++k) {
    cv::Mat tile = framed(positives[0]);
    text(tile, captions[k].first, {20, 228}, 0.7, captions[k].second);
    EXPECT_EQ(cv::norm(two(cv::Rect(110 * static_cast<int>(k + 1), 235, 110, 235)), tile, cv::NORM_INF), 0.0)
        << captions[k].first;
  }
  EXPECT_EQ(cv::norm(two(cv::Rect(110, 0, 110, 235)), plain, cv::NORM_INF), 0.0);
}

}  // namespace querydraw
