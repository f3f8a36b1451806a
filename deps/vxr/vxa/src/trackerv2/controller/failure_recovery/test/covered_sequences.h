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

namespace coverseq {

// A long sequence of a target that keeps roughly to one place, as over the
// frames of a time-lapse: it drifts slowly, is hidden twice (a brick wall
// that covers it, then a covered lens), walks out of the right edge of the
// picture and back along the same path, and a mirrored, dimmed look-alike
// passes close by without covering it. truth is clipped to the frame and
// has no area while the target is wholly outside it; visible is false then
// and while it is covered.
struct LongSequence {
  CoveredSequence seq;
  struct Stretch {
    int first, end;  // frames [first, end) without a visible target
  };
  std::vector<Stretch> hidden;
};

inline LongSequence MakeLongSequence(cv::Mat target = AstronautCrop(), int frames = 660) {
  LongSequence out;
  CoveredSequence& s = out.seq;
  s.target = target;
  cv::Mat bg = cv::imread(std::string(kPhotos) + "grass.png");
  cv::Mat brick = cv::imread(std::string(kPhotos) + "brick.png");
  if (s.target.empty() || bg.empty() || brick.empty()) return out;
  if (brick.channels() == 1) cv::cvtColor(brick, brick, cv::COLOR_GRAY2BGR);
  cv::resize(bg, bg, cv::Size(640, 480));
  cv::Mat look_alike;
  cv::flip(s.target, look_alike, 1);
  look_alike.convertTo(look_alike, -1, 0.8, 10);
  const double f_total = frames;
  const int wall0 = static_cast<int>(f_total * 0.23), wall1 = wall0 + 40;
  const int exit0 = static_cast<int>(f_total * 0.45), out0 = exit0 + 45, back1 = out0 + 45;
  const int lens0 = static_cast<int>(f_total * 0.76), lens1 = lens0 + 30;
  const int near0 = static_cast<int>(f_total * 0.33), near1 = near0 + 60;
  const cv::Rect frame_rect(0, 0, 640, 480);
  int first_out = -1, last_out = -1;
  for (int f = 0; f < frames; ++f) {
    const double t = f / f_total;
    double x = 380 + 60 * std::sin(2 * CV_PI * 1.5 * t);
    const double y = 190 + 30 * std::sin(2 * CV_PI * 2.0 * t);
    // Out to the right edge and beyond, then back on the same path.
    if (f >= exit0 && f < back1) {
      const double u = f < out0 ? (f - exit0) / static_cast<double>(out0 - exit0)
                                : 1.0 - (f - out0) / static_cast<double>(back1 - out0);
      x += u * (640 + 40 - x);
    }
    const cv::Rect box(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), s.target.cols,
                       s.target.rows);
    cv::Mat frame = bg.clone();
    if (f >= near0 && f < near1) {
      const int lx = static_cast<int>(std::lround(box.x - 150 + 300.0 * (f - near0) / (near1 - near0)));
      const cv::Rect at = cv::Rect(lx, box.y + box.height + 15, look_alike.cols, look_alike.rows) & frame_rect;
      if (at.area() > 0)
        look_alike(cv::Rect(at.x - lx, at.y - (box.y + box.height + 15), at.width, at.height)).copyTo(frame(at));
    }
    const cv::Rect inside = box & frame_rect;
    if (inside.area() > 0)
      s.target(cv::Rect(inside.x - box.x, inside.y - box.y, inside.width, inside.height)).copyTo(frame(inside));
    bool hidden = inside.area() < box.area() / 4;
    if (hidden) {
      if (first_out < 0) first_out = f;
      last_out = f;
    }
    if (f >= wall0 && f < wall1) {
      const cv::Rect wall = cv::Rect(box.x - 20, box.y - 20, box.width + 40, box.height + 40) & frame_rect;
      cv::Mat bricks;
      cv::resize(brick, bricks, wall.size());
      bricks.copyTo(frame(wall));
      hidden = true;
    } else if (f >= lens0 && f < lens1) {
      frame.setTo(cv::Scalar::all(0));
      hidden = true;
    }
    s.frames.push_back(frame);
    s.truth.push_back(inside.area() > 0 ? cv::Rect_<double>(inside) : cv::Rect_<double>());
    s.visible.push_back(!hidden);
  }
  s.first_covered = wall0;
  s.first_uncovered = wall1;
  out.hidden.push_back({wall0, wall1});
  if (first_out >= 0) out.hidden.push_back({first_out, last_out + 1});
  out.hidden.push_back({lens0, lens1});
  return out;
}

}  // namespace coverseq
