#pragma once

// A whiteboard photographed at an angle, and the board straightened by
// OpenCV's own perspective warp, for the tests of the whiteboard
// rectification on either side of the effect library.

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace board_testing {

// The board's colour at (x, y) of a picture of `size`.
using BoardTexture = cv::Vec3b (*)(int x, int y, cv::Size size);

// `texture` inside the quadrilateral of `corners`, the room's colour around.
inline cv::Mat BoardScene(cv::Size size, const std::vector<cv::Point2f>& corners, const cv::Scalar& room,
                          BoardTexture texture) {
  cv::Mat scene(size, CV_8UC3, room);
  cv::Mat board(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) board.at<cv::Vec3b>(y, x) = texture(x, y, size);
  }
  std::vector<cv::Point> poly;
  for (const cv::Point2f& p : corners) poly.emplace_back(cvRound(p.x), cvRound(p.y));
  cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
  cv::fillConvexPoly(mask, poly, cv::Scalar(255));
  board.copyTo(scene, mask);
  return scene;
}

// The board of corners `c` (top-left, top-right, bottom-right, bottom-left)
// straightened: the board's mean width over its mean height, the largest
// centred rectangle of that ratio, a perspective warp onto it with black
// around.
inline cv::Mat RectifiedBoardReference(const cv::Mat& image, const std::vector<cv::Point2f>& c) {
  auto len = [](cv::Point2f a, cv::Point2f b) { return std::hypot(a.x - b.x, a.y - b.y); };
  const double ratio = (len(c[0], c[1]) + len(c[3], c[2])) / (len(c[0], c[3]) + len(c[1], c[2]));
  const double w = image.cols, h = image.rows;
  double left = 0, top = 0, right = w - 1, bottom = h - 1;
  if (w > ratio * h) {
    const double band = (w - ratio * h) / 2;
    left = std::floor(band);
    right = std::ceil(w - 1 - band);
  } else {
    const double band = (h - w / ratio) / 2;
    top = std::floor(band);
    bottom = std::ceil(h - 1 - band);
  }
  const std::vector<cv::Point2f> to = {{static_cast<float>(left), static_cast<float>(top)},
                                       {static_cast<float>(right), static_cast<float>(top)},
                                       {static_cast<float>(right), static_cast<float>(bottom)},
                                       {static_cast<float>(left), static_cast<float>(bottom)}};
  cv::Mat out;
  cv::warpPerspective(image, out, cv::getPerspectiveTransform(c, to), image.size(), cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT, cv::Scalar::all(0));
  return out;
}

}  // namespace board_testing
