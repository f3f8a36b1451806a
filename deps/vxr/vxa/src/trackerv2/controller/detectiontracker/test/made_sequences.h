#pragma once

// Made single-target sequences with exact ground truth: a crop of a
// photograph moves over a real background along a known path, grows and
// shrinks, passes behind an occluder and may meet a look-alike. With the
// runs of OpenCV's own trackers and the OTB measures from numpy.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "peer_runs.h"
#include "tracking_oracle.h"

namespace madeseq {

inline constexpr const char* kData = "/usr/lib/python3/dist-packages/skimage/data/";

struct Sequence {
  std::vector<cv::Mat> frames;
  std::vector<cv::Rect_<double>> truth;
};

// The target crop follows a sinusoid across the frame while its scale
// swings by `swing` about its own size; a brick occluder covers a third of it for
// a stretch of frames, and a mirrored, dimmed copy walks the other way.
inline Sequence MakeSequence(const cv::Mat& target, const cv::Mat& background, int frames, bool distractor,
                      double swing = 0.2) {
  Sequence s;
  const cv::Size size(640, 480);
  cv::Mat bg;
  cv::resize(background, bg, size);
  cv::Mat brick = cv::imread(std::string(kData) + "brick.png");
  if (brick.channels() == 1) cv::cvtColor(brick, brick, cv::COLOR_GRAY2BGR);
  cv::Mat look_alike;
  cv::flip(target, look_alike, 1);
  look_alike.convertTo(look_alike, -1, 0.8, 10);
  for (int f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / (frames - 1);
    const double scale = 1.0 - swing / 4 + swing * std::sin(2 * CV_PI * t);
    const cv::Size ts(static_cast<int>(std::lround(target.cols * scale)),
                      static_cast<int>(std::lround(target.rows * scale)));
    const double cx = 130 + 380 * t, cy = 240 + 50 * std::sin(3 * CV_PI * t);
    const cv::Rect box(static_cast<int>(std::lround(cx - ts.width / 2.0)),
                       static_cast<int>(std::lround(cy - ts.height / 2.0)), ts.width, ts.height);
    cv::Mat frame = bg.clone();
    if (distractor) {
      // The look-alike keeps to the top band, crossing the target's path
      // half-way without covering it.
      cv::Mat small;
      cv::resize(look_alike, small, cv::Size(), 0.6, 0.6);
      const int x = static_cast<int>(std::lround(560 - 480 * t - small.cols / 2.0));
      const cv::Rect at = cv::Rect(x, 5, small.cols, small.rows) & cv::Rect(0, 0, size.width, size.height);
      if (at.area() > 0) small(cv::Rect(at.x - x, at.y - 5, at.width, at.height)).copyTo(frame(at));
    }
    cv::Mat scaled;
    cv::resize(target, scaled, ts, 0, 0, cv::INTER_AREA);
    const cv::Rect inside = box & cv::Rect(0, 0, size.width, size.height);
    scaled(cv::Rect(inside.x - box.x, inside.y - box.y, inside.width, inside.height)).copyTo(frame(inside));
    if (f >= frames * 2 / 5 && f < frames * 2 / 5 + 6) {
      // Occluder over the right third of the target.
      const cv::Rect occ(box.x + box.width * 2 / 3, box.y - 10, box.width / 3 + 10, box.height + 20);
      const cv::Rect o = occ & cv::Rect(0, 0, size.width, size.height);
      cv::Mat bricks;
      cv::resize(brick, bricks, o.size());
      bricks.copyTo(frame(o));
    }
    s.frames.push_back(frame);
    s.truth.push_back(inside);
  }
  return s;
}

// OpenCV's `Peer` (cv::TrackerCSRT, cv::TrackerKCF) with its default
// parameters over `s`, from the first true box; kept in the build folder
// for the other programs that run it (peer_runs.h).
template <typename Peer>
std::vector<cv::Rect_<double>> RunOpenCv(const Sequence& s) {
  return peerruns::Run<Peer>(s.frames, s.truth.empty() ? cv::Rect_<double>() : s.truth[0]);
}

// [success AUC, precision at 20 px] per tracker, from numpy.
inline std::vector<double> OtbScores(const Sequence& s, const std::vector<std::vector<cv::Rect_<double>>>& runs) {
  trackoracle::OracleDir od;
  std::vector<double> gt, pred;
  for (const auto& b : s.truth) gt.insert(gt.end(), {b.x, b.y, b.width, b.height});
  for (const auto& run : runs)
    for (const auto& b : run) pred.insert(pred.end(), {b.x, b.y, b.width, b.height});
  od.Write("gt.f64", gt);
  od.Write("pred.f64", pred);
  if (!od.Run("{\"mode\": \"otb\"}")) return {};
  return od.ReadDoubles("score.f64");
}

inline void Report(const char* name, const std::vector<double>& scores) {
  const char* who[] = {"ours", "CSRT", "KCF"};
  for (size_t k = 0; k + 1 < scores.size() && k / 2 < 3; k += 2) {
    std::printf("%s %-5s success AUC %.3f precision@20 %.3f\n", name, who[k / 2], scores[k], scores[k + 1]);
    ::testing::Test::RecordProperty(std::string(name) + "_" + who[k / 2] + "_auc", std::to_string(scores[k]));
    ::testing::Test::RecordProperty(std::string(name) + "_" + who[k / 2] + "_prec20", std::to_string(scores[k + 1]));
  }
}

}  // namespace madeseq
