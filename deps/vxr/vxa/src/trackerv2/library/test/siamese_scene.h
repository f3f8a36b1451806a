#pragma once

// The still scene of the Siamese trackers' tests: a crop of a photograph
// (or, without the pictures, a drawn disc) pasted on a 640 x 480 field of
// grass (or blurred noise).

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace vxt_test {

// The 80 x 80 target.
inline cv::Mat ScenePatch() {
  cv::Mat p = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  if (p.empty()) {
    p = cv::Mat(80, 80, CV_8UC3, cv::Scalar(30, 40, 220));
    cv::circle(p, cv::Point(40, 40), 22, cv::Scalar(240, 240, 30), -1);
    return p;
  }
  cv::resize(p(cv::Rect(150, 30, 200, 200)), p, cv::Size(80, 80));
  return p;
}

// The field with `patch` pasted at `at`.
inline cv::Mat SceneWith(cv::Point at, const cv::Mat& patch) {
  cv::Mat bg = cv::imread("/usr/lib/python3/dist-packages/skimage/data/grass.png", cv::IMREAD_COLOR);
  if (bg.empty()) {
    bg = cv::Mat(480, 640, CV_8UC3);
    cv::randu(bg, cv::Scalar::all(60), cv::Scalar::all(190));
    cv::GaussianBlur(bg, bg, cv::Size(0, 0), 3.0);
  }
  cv::resize(bg, bg, cv::Size(640, 480));
  cv::Mat frame = bg.clone();
  patch.copyTo(frame(cv::Rect(at, patch.size())));
  return frame;
}

}  // namespace vxt_test
