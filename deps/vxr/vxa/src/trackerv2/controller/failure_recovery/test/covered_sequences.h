#pragma once

// Made sequences with a covered target: a crop of a photograph glides over
// a real background and is hidden for a stretch of frames, either behind a
// brick wall that moves with it or by a covered lens (black frames), then
// shows again. The ground truth says, frame by frame, where the target is
// and whether it can be seen.

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace coverseq {

inline constexpr const char* kPhotos = "/usr/lib/python3/dist-packages/skimage/data/";

enum class Cover { kBrickWall, kCoveredLens };

struct CoveredSequence {
  std::vector<cv::Mat> frames;
  std::vector<cv::Rect_<double>> truth;
  std::vector<bool> visible;
  cv::Mat target;
  int first_covered = 0;
  int first_uncovered = 0;
};

// The astronaut's head and shoulders, 90 x 110 pixels.
inline cv::Mat AstronautCrop() {
  const cv::Mat photo = cv::imread(std::string(kPhotos) + "astronaut.png");
  if (photo.empty()) return photo;
  cv::Mat crop;
  cv::resize(photo(cv::Rect(120, 20, 225, 275)), crop, cv::Size(90, 110), 0, 0, cv::INTER_AREA);
  return crop;
}

// The astronaut from her hair to the bottom edge, 145 x 210 pixels: a
// figure a person detector knows.
inline cv::Mat AstronautFigure() {
  const cv::Mat photo = cv::imread(std::string(kPhotos) + "astronaut.png");
  if (photo.empty()) return photo;
  cv::Mat crop;
  cv::resize(photo(cv::Rect(20, 12, 345, 500)), crop, cv::Size(145, 210), 0, 0, cv::INTER_AREA);
  return crop;
}

inline CoveredSequence MakeCoveredSequence(Cover cover, cv::Mat target = AstronautCrop(), int frames = 45,
                                           int first_covered = 18, int covered = 10) {
  CoveredSequence s;
  s.target = target;
  cv::Mat bg = cv::imread(std::string(kPhotos) + "grass.png");
  cv::Mat brick = cv::imread(std::string(kPhotos) + "brick.png");
  if (s.target.empty() || bg.empty() || brick.empty()) return s;
  if (brick.channels() == 1) cv::cvtColor(brick, brick, cv::COLOR_GRAY2BGR);
  cv::resize(bg, bg, cv::Size(640, 480));
  s.first_covered = first_covered;
  s.first_uncovered = first_covered + covered;
  for (int f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / (frames - 1);
    const int x = static_cast<int>(std::lround(80 + 400 * t));
    const int y = static_cast<int>(std::lround(180 + 40 * std::sin(2 * CV_PI * t)));
    const cv::Rect box(x, y, s.target.cols, s.target.rows);
    cv::Mat frame = bg.clone();
    s.target.copyTo(frame(box));
    const bool hidden = f >= s.first_covered && f < s.first_uncovered;
    if (hidden && cover == Cover::kBrickWall) {
      const cv::Rect wall = cv::Rect(box.x - 20, box.y - 20, box.width + 40, box.height + 40) &
                            cv::Rect(0, 0, frame.cols, frame.rows);
      cv::Mat bricks;
      cv::resize(brick, bricks, wall.size());
      bricks.copyTo(frame(wall));
    } else if (hidden) {
      frame.setTo(cv::Scalar::all(0));
    }
    s.frames.push_back(frame);
    s.truth.push_back(box);
    s.visible.push_back(!hidden);
  }
  return s;
}

}  // namespace coverseq
