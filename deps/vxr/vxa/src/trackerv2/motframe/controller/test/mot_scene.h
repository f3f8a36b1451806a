#pragma once

// Multi-person scenes with exact ground truth for the frame-level tracker:
// crops of real photographs walk over a real background along known paths,
// grow and shrink, cross one another, pass behind a pillar, and a look-alike
// of one of them walks too. Detections come from the truth with pixel noise,
// misses (random, and whenever a person is mostly hidden) and false alarms.
// Person features are colour histograms of the detected region.

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "../../../test/tracker_test_support.h"

namespace motscene {

inline cv::Mat Photo(const char* name) {
  cv::Mat m = cv::imread(std::string("/usr/lib/python3/dist-packages/skimage/data/") + name, cv::IMREAD_COLOR);
  return m;
}

// Four people: the astronaut, the cameraman, a look-alike of the astronaut
// (mirrored, slightly warmer) and the mirrored cameraman in a blue light.
inline std::vector<cv::Mat> Sprites() {
  std::vector<cv::Mat> out;
  const cv::Mat astronaut = Photo("astronaut.png");
  const cv::Mat camera = Photo("camera.png");
  if (astronaut.empty() || camera.empty()) return out;
  const cv::Mat a = astronaut(cv::Rect(20, 20, 300, 480)).clone();
  const cv::Mat b = camera(cv::Rect(100, 30, 250, 450)).clone();
  cv::Mat c;
  cv::flip(a, c, 1);
  c.convertTo(c, -1, 1.0, 0);
  c = c + cv::Scalar(0, 10, 25);
  cv::Mat d;
  cv::flip(b, d, 1);
  d = d * 0.7 + cv::Scalar(90, 20, 0);
  out = {a, b, c, d};
  return out;
}

struct Person {
  int sprite;
  double x0, y0, vx, vy, w0, dw;  // box width grows by dw per frame
  int start, end;
};

struct Scene {
  int width = 640;
  int height = 360;
  int frames = 0;
  cv::Mat background;
  cv::Rect pillar{300, 0, 36, 360};
  std::vector<cv::Mat> sprites;
  std::vector<Person> people;
  std::vector<trktest::GtBox> truth;
  std::vector<std::vector<vxa::ObjectDetection>> detections;
  std::vector<cv::Mat> images;
};

inline cv::Rect_<double> BoxAt(const Person& p, int f, const cv::Mat& sprite) {
  const double t = f - p.start;
  const double w = p.w0 + p.dw * t;
  const double h = w * sprite.rows / sprite.cols;
  return {p.x0 + p.vx * t, p.y0 + p.vy * t, w, h};
}

// Pastes the sprite into the frame at the box (clipped to the frame).
inline void Paste(cv::Mat& frame, const cv::Mat& sprite, const cv::Rect_<double>& box) {
  const cv::Rect r(static_cast<int>(std::lround(box.x)), static_cast<int>(std::lround(box.y)),
                   static_cast<int>(std::lround(box.width)), static_cast<int>(std::lround(box.height)));
  if (r.width <= 0 || r.height <= 0) return;
  cv::Mat scaled;
  cv::resize(sprite, scaled, r.size(), 0, 0, cv::INTER_AREA);
  const cv::Rect inside = r & cv::Rect(0, 0, frame.cols, frame.rows);
  if (inside.empty()) return;
  scaled(inside - r.tl()).copyTo(frame(inside));
}

inline Scene MakeScene(const std::vector<Person>& people, int frames, unsigned seed, double miss_rate = 0.04,
                       double fp_rate = 0.15) {
  Scene s;
  s.frames = frames;
  s.sprites = Sprites();
  s.people = people;
  cv::Mat bg = Photo("brick.png");
  if (bg.empty() || s.sprites.empty()) return s;
  cv::resize(bg, s.background, cv::Size(s.width, s.height), 0, 0, cv::INTER_LINEAR);
  cv::Mat pillar_tex = Photo("gravel.png");
  cv::resize(pillar_tex, pillar_tex, s.pillar.size(), 0, 0, cv::INTER_AREA);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.5);
  s.detections.resize(static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    cv::Mat frame = s.background.clone();
    std::vector<std::pair<int, cv::Rect_<double>>> shown;
    // Later people are drawn on top of earlier ones.
    for (size_t i = 0; i < people.size(); ++i) {
      const Person& p = people[i];
      if (f < p.start || f >= p.end) continue;
      const cv::Mat& sprite = s.sprites[static_cast<size_t>(p.sprite)];
      const cv::Rect_<double> b = BoxAt(p, f, sprite);
      const cv::Rect_<double> in = b & cv::Rect_<double>(0, 0, s.width, s.height);
      if (in.area() < 0.6 * b.area()) continue;  // mostly out of the frame
      Paste(frame, sprite, b);
      shown.emplace_back(static_cast<int>(i), b);
    }
    pillar_tex.copyTo(frame(s.pillar));
    // A person is detected when at least 60% of the box shows (neither the
    // pillar nor a person drawn later covers it).
    for (size_t k = 0; k < shown.size(); ++k) {
      const cv::Rect_<double>& b = shown[k].second;
      cv::Mat cover(static_cast<int>(std::ceil(b.height)) + 1, static_cast<int>(std::ceil(b.width)) + 1, CV_8U,
                    cv::Scalar(0));
      auto mark = [&](const cv::Rect_<double>& o) {
        const cv::Rect_<double> rel = (o & b) - b.tl();
        if (rel.width <= 0 || rel.height <= 0) return;
        cover(cv::Rect(static_cast<int>(rel.x), static_cast<int>(rel.y), static_cast<int>(std::ceil(rel.width)),
                       static_cast<int>(std::ceil(rel.height))) &
              cv::Rect(0, 0, cover.cols, cover.rows))
            .setTo(255);
      };
      mark(cv::Rect_<double>(s.pillar));
      for (size_t m = k + 1; m < shown.size(); ++m) mark(shown[m].second);
      const double hidden = cv::countNonZero(cover) / static_cast<double>(cover.total());
      // The truth holds the people a detector could see; the random misses
      // below are the detector's own.
      if (hidden > 0.4) continue;
      s.truth.push_back({f, shown[k].first, b});
      if (u(rng) < miss_rate) continue;
      // One draw a line, so that every compiler makes the same scene, in the
      // order the scenes were first made in.
      const float score = static_cast<float>(0.6 + 0.4 * u(rng));
      const double dh = noise(rng);
      const double dw = noise(rng);
      const double dy = noise(rng);
      const double dx = noise(rng);
      s.detections[static_cast<size_t>(f)].push_back(
          trktest::Det(b.x + dx, b.y + dy, b.width + dw, b.height + dh, 0, "person", score));
    }
    if (u(rng) < fp_rate) {
      const double w = 30 + 30 * u(rng);
      const float score = static_cast<float>(0.5 + 0.2 * u(rng));
      const double y = (s.height - 2 * w) * u(rng);
      const double x = (s.width - w) * u(rng);
      s.detections[static_cast<size_t>(f)].push_back(trktest::Det(x, y, w, 2 * w, 0, "person", score));
    }
    std::shuffle(s.detections[static_cast<size_t>(f)].begin(), s.detections[static_cast<size_t>(f)].end(), rng);
    s.images.push_back(frame);
  }
  return s;
}

// L2-normalised hue-saturation histograms of the four quarters of each box
// (clipped to the image), concatenated: one 32-bit float row per box. The
// quarters keep the layout, so a mirrored person looks different.
inline void HistFeatures(const cv::Mat& image, const std::vector<vxa::ObjectDetection>& dets,
                         std::vector<cv::Mat>& feats) {
  cv::Mat hsv;
  cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV);
  feats.clear();
  for (const auto& d : dets) {
    cv::Rect r(static_cast<int>(d.box.x), static_cast<int>(d.box.y), static_cast<int>(d.box.width),
               static_cast<int>(d.box.height));
    r &= cv::Rect(0, 0, image.cols, image.rows);
    cv::Mat row(1, 4 * 16 * 4, CV_32F, cv::Scalar(0));
    if (r.height >= 2 && r.width >= 2) {
      for (int q = 0; q < 4; ++q) {
        const cv::Rect part(r.x + (q % 2) * r.width / 2, r.y + (q / 2) * r.height / 2, r.width / 2, r.height / 2);
        cv::Mat roi = hsv(part);
        const int channels[] = {0, 1};
        const int sizes[] = {16, 4};
        const float hr[] = {0, 180};
        const float sr[] = {0, 256};
        const float* ranges[] = {hr, sr};
        cv::Mat hist;
        cv::calcHist(&roi, 1, channels, cv::Mat(), hist, 2, sizes, ranges);
        cv::Mat flat = hist.reshape(1, 1);
        cv::sqrt(flat, flat);  // a Hellinger-like kernel, less ruled by the largest bin
        flat.copyTo(row(cv::Rect(q * 64, 0, 64, 1)));
      }
    }
    const double n = cv::norm(row);
    if (n > 0) row /= n;
    feats.push_back(row);
  }
}

}  // namespace motscene
