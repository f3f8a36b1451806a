#pragma once

// Made sequences with a covered target: a crop of a photograph glides over
// a real background and is hidden for a stretch of frames, either behind a
// brick wall that moves with it or by a covered lens (black frames), then
// shows again. The ground truth says, frame by frame, where the target is
// and whether it can be seen.

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "detector/detector.h"
#include "roireid/roireid.h"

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

// An engineered colour embedding in place of a trained re-identification
// network: the unit-length 8 x 4 x 4 hue-saturation-value histogram of a
// region.
class HistogramReID : public vxa::RoiReID {
 public:
  int IsOpen() const override { return 0; }
  int GetRoiFeature(const cv::Mat& image, const std::vector<cv::Rect_<int>>& regions, cv::Mat* features) override {
    *features = cv::Mat::zeros(static_cast<int>(regions.size()), 128, CV_32F);
    cv::Mat hsv;
    cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV);
    for (size_t i = 0; i < regions.size(); ++i) {
      const cv::Rect r = regions[i] & cv::Rect(0, 0, image.cols, image.rows);
      if (r.area() <= 0) return vxa::kRoiReIDBadRegion;
      const cv::Mat part = hsv(r);
      const int channels[] = {0, 1, 2};
      const int sizes[] = {8, 4, 4};
      const float hr[] = {0, 180}, sr[] = {0, 256}, vr[] = {0, 256};
      const float* ranges[] = {hr, sr, vr};
      cv::Mat h;
      cv::calcHist(&part, 1, channels, cv::Mat(), h, 3, sizes, ranges);
      cv::normalize(cv::Mat(1, 128, CV_32F, h.ptr<float>()), features->row(static_cast<int>(i)), 1.0, 0.0, cv::NORM_L2);
    }
    return 0;
  }
  int DoRoiReID(const cv::Mat& a, const std::vector<cv::Rect_<int>>& ra, const cv::Mat& b,
                const std::vector<cv::Rect_<int>>& rb, cv::Mat* distances) override {
    cv::Mat fa, fb;
    int rc = GetRoiFeature(a, ra, &fa);
    if (rc == 0) rc = GetRoiFeature(b, rb, &fb);
    if (rc != 0) return rc;
    *distances = 1.0 - fa * fb.t();
    return 0;
  }
};

// Finds the target in the whole frame by OpenCV's template matching: one
// detection when the match is good, none otherwise.
// The same frame is searched again and again: every tracker of a test runs
// over the same sequence, and detection assist and recovery may both ask on
// one frame. The answer depends only on the pixels of the frame and of the
// target, so it is kept, keyed by both.
inline size_t PixelsKey(const cv::Mat& m) {
  const cv::Mat c = m.isContinuous() ? m : m.clone();
  const size_t h = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(c.data), c.total() * c.elemSize()));
  return h ^ (static_cast<size_t>(c.rows) << 40) ^ (static_cast<size_t>(c.cols) << 20) ^
         static_cast<size_t>(c.type());
}

// A network detector run once per frame: trackers that ask two detectors
// built on one network about the same frame, or tests that run several
// trackers over one sequence, get the answer of the first run. Only for
// detectors that keep no state between frames, whose answer depends on the
// pixels alone.
class OncePerFrameDetector : public vxa::Detector {
 public:
  explicit OncePerFrameDetector(std::shared_ptr<vxa::Detector> network) : network_(std::move(network)) {}
  int IsOpen() const override { return network_->IsOpen(); }
  int Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& detections, bool nms) override {
    const std::pair<size_t, bool> key(PixelsKey(image), nms);
    auto it = seen_.find(key);
    if (it == seen_.end()) {
      std::vector<vxa::ObjectDetection> found;
      const int r = network_->Detect(image, found, nms);
      if (r != 0) return r;
      it = seen_.emplace(key, std::move(found)).first;
    }
    detections.insert(detections.end(), it->second.begin(), it->second.end());
    return 0;
  }

 private:
  std::shared_ptr<vxa::Detector> network_;
  std::map<std::pair<size_t, bool>, std::vector<vxa::ObjectDetection>> seen_;
};

class TemplateDetector : public vxa::Detector {
 public:
  TemplateDetector(cv::Mat target, std::string label)
      : target_(std::move(target)), label_(std::move(label)), target_key_(PixelsKey(target_)) {}
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat& image, std::vector<vxa::ObjectDetection>& detections, bool) override {
    static std::map<std::pair<size_t, size_t>, std::pair<double, cv::Point>> found;
    const std::pair<size_t, size_t> key(PixelsKey(image), target_key_);
    auto it = found.find(key);
    if (it == found.end()) {
      cv::Mat response;
      cv::matchTemplate(image, target_, response, cv::TM_CCOEFF_NORMED);
      double best = 0;
      cv::Point at;
      cv::minMaxLoc(response, nullptr, &best, nullptr, &at);
      it = found.emplace(key, std::make_pair(best, at)).first;
    }
    const double best = it->second.first;
    const cv::Point at = it->second.second;
    if (best > 0.6) {
      vxa::ObjectDetection d;
      d.box = cv::Rect_<double>(at.x, at.y, target_.cols, target_.rows);
      d.label = label_;
      d.score = static_cast<float>(best);
      detections.push_back(d);
    }
    return 0;
  }

 private:
  cv::Mat target_;
  std::string label_;
  size_t target_key_;
};

// A long sequence: the target glides about the frame for `frames` frames
// (at least 600), leaves it on the right and comes back, is hidden twice
// behind a brick wall that moves with it, and a distractor (a crop of
// another photograph) crosses close above its path. The truth is the part
// of the target inside the frame; `visible` says whether at least half of
// it can be seen. `hidden_from` lists the first frame of each stretch in
// which the target cannot be seen, `shown_from` the first frame it is seen
// again.
struct LongSequence {
  std::vector<cv::Mat> frames;
  std::vector<cv::Rect_<double>> truth;
  std::vector<bool> visible;
  std::vector<int> hidden_from;
  std::vector<int> shown_from;
  cv::Mat target;
};

inline LongSequence MakeLongSequence(int frames = 660) {
  LongSequence s;
  s.target = AstronautCrop();
  cv::Mat bg = cv::imread(std::string(kPhotos) + "grass.png");
  cv::Mat brick = cv::imread(std::string(kPhotos) + "brick.png");
  cv::Mat other = cv::imread(std::string(kPhotos) + "coffee.png");
  if (s.target.empty() || bg.empty() || brick.empty() || other.empty()) return s;
  if (brick.channels() == 1) cv::cvtColor(brick, brick, cv::COLOR_GRAY2BGR);
  cv::resize(bg, bg, cv::Size(640, 480));
  cv::Mat cup;
  cv::resize(other(cv::Rect(150, 60, 300, 300)), cup, cv::Size(90, 90), 0, 0, cv::INTER_AREA);
  // Key points of the path as fractions of the sequence: (time, x, y).
  const double keys[][3] = {{0.0, 80, 180},  {0.22, 450, 200}, {0.30, 700, 200}, {0.36, 700, 260},
                            {0.44, 420, 260}, {0.64, 150, 220}, {0.85, 420, 180}, {1.0, 250, 200}};
  const cv::Rect frame_rect(0, 0, 640, 480);
  const int walls[][2] = {{frames / 2, frames / 2 + frames / 33}, {frames * 3 / 4, frames * 3 / 4 + frames / 44}};
  for (int f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / (frames - 1);
    size_t k = 0;
    while (k + 2 < std::size(keys) && t > keys[k + 1][0]) ++k;
    const double u = (t - keys[k][0]) / (keys[k + 1][0] - keys[k][0]);
    const int x = static_cast<int>(std::lround(keys[k][1] + u * (keys[k + 1][1] - keys[k][1])));
    const int y = static_cast<int>(std::lround(keys[k][2] + u * (keys[k + 1][2] - keys[k][2])));
    const cv::Rect box(x, y, s.target.cols, s.target.rows);
    const cv::Rect inside = box & frame_rect;
    cv::Mat frame = bg.clone();
    // The distractor sweeps leftwards twice, just above the target's path.
    const int cx = 640 - static_cast<int>(std::lround(std::fmod(t * 2, 1.0) * 760));
    const cv::Rect cup_box = cv::Rect(cx, 60, cup.cols, cup.rows) & frame_rect;
    if (cup_box.area() > 0) cup(cv::Rect(cup_box.x - cx, 0, cup_box.width, cup_box.height)).copyTo(frame(cup_box));
    if (inside.area() > 0) {
      s.target(cv::Rect(inside.x - box.x, inside.y - box.y, inside.width, inside.height)).copyTo(frame(inside));
    }
    bool covered = false;
    for (const auto& w : walls) covered = covered || (f >= w[0] && f < w[1]);
    if (covered) {
      const cv::Rect wall = cv::Rect(box.x - 20, box.y - 20, box.width + 40, box.height + 40) & frame_rect;
      cv::Mat bricks;
      cv::resize(brick, bricks, wall.size());
      bricks.copyTo(frame(wall));
    }
    const bool visible = !covered && inside.area() * 2 >= box.area();
    if (f > 0 && s.visible.back() && !visible) s.hidden_from.push_back(f);
    if (f > 0 && !s.visible.back() && visible) s.shown_from.push_back(f);
    s.frames.push_back(frame);
    s.truth.push_back(inside);
    s.visible.push_back(visible);
  }
  return s;
}

}  // namespace coverseq
