#pragma once

// A made sequence for the person trackers of moving cameras, with the
// ground truth of every person in it.

#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "../../failure_recovery/test/covered_sequences.h"
#include "made_sequences.h"

namespace uavscene {

// Three people of the photograph collections over a brick wall, seen by a
// panning camera: the frame is a window of a larger scene that moves along
// a known path. The target (the astronaut) walks right; a woman in uniform
// walks left across and in front of her, hiding her for a stretch; a man
// in blue light walks off the left edge.
struct PanScene {
  madeseq::Sequence s;                               // frames and the target's truth
  std::vector<std::vector<cv::Rect_<double>>> others;  // the other people's boxes per frame (empty when not shown)
};

inline cv::Mat PersonPhoto(const std::string& path, const cv::Rect& crop, double blue = 0) {
  const cv::Mat photo = cv::imread(path);
  if (photo.empty()) return photo;
  cv::Mat out = photo(crop).clone();
  if (blue > 0) {
    cv::flip(out, out, 1);
    out = out * 0.7 + cv::Scalar(blue, 20, 0);
  }
  return out;
}

inline PanScene MakePanScene(int frames) {
  PanScene scene;
  const std::string skimage = coverseq::kPhotos;
  const cv::Mat target = coverseq::AstronautFigure();
  const cv::Mat woman =
      PersonPhoto("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg", cv::Rect(40, 60, 440, 540));
  const cv::Mat man = PersonPhoto(skimage + "camera.png", cv::Rect(100, 30, 250, 450), 90);
  cv::Mat wall = cv::imread(skimage + "brick.png");
  if (target.empty() || woman.empty() || man.empty() || wall.empty()) return scene;
  cv::resize(wall, wall, cv::Size(1200, 520), 0, 0, cv::INTER_LINEAR);
  const cv::Size view(640, 360);
  struct Walker {
    const cv::Mat* sprite;
    double x0, x1, y, width;
  };
  // Later walkers are drawn over earlier ones.
  const Walker walkers[] = {{&target, 250, 640, 130, 110}, {&man, 200, -150, 120, 100}, {&woman, 880, 260, 140, 120}};
  for (int f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / (frames - 1);
    const cv::Point2d cam(40 + 440 * t, 60 + 50 * std::sin(2 * CV_PI * t));
    cv::Mat world = wall.clone();
    std::vector<cv::Rect_<double>> boxes;
    for (const Walker& w : walkers) {
      const double h = w.width * w.sprite->rows / w.sprite->cols;
      const cv::Rect box(static_cast<int>(std::lround(w.x0 + (w.x1 - w.x0) * t)), static_cast<int>(std::lround(w.y)),
                         static_cast<int>(std::lround(w.width)), static_cast<int>(std::lround(h)));
      const cv::Rect inside = box & cv::Rect(0, 0, world.cols, world.rows);
      if (inside.area() > 0) {
        cv::Mat scaled;
        cv::resize(*w.sprite, scaled, box.size(), 0, 0, cv::INTER_AREA);
        scaled(inside - box.tl()).copyTo(world(inside));
      }
      boxes.push_back(cv::Rect_<double>(box.x - cam.x, box.y - cam.y, box.width, box.height));
    }
    const cv::Rect window(static_cast<int>(std::lround(cam.x)), static_cast<int>(std::lround(cam.y)), view.width,
                          view.height);
    scene.s.frames.push_back(world(window).clone());
    const cv::Rect_<double> frame(0, 0, view.width, view.height);
    // Boxes in the frame's pixels, as the frame was cut at whole pixels.
    const cv::Point2d shift(window.x - cam.x, window.y - cam.y);
    for (auto& b : boxes) b -= shift;
    scene.s.truth.push_back(boxes[0] & frame);
    std::vector<cv::Rect_<double>> others;
    for (size_t k = 1; k < boxes.size(); ++k) {
      const cv::Rect_<double> in = boxes[k] & frame;
      others.push_back(in.area() > 0.5 * boxes[k].area() ? in : cv::Rect_<double>());
    }
    scene.others.push_back(others);
  }
  return scene;
}

// The person a run's box is on in each frame (0 the target, 1 and 2 the
// others, -1 nobody), and how often that changes between people.
inline int IdentitySwitches(const PanScene& scene, const std::vector<cv::Rect_<double>>& run) {
  int on = 0, switches = 0;
  for (size_t f = 0; f < run.size(); ++f) {
    int best = -1;
    double best_iou = 0.3;
    const auto consider = [&](int who, const cv::Rect_<double>& b) {
      if (b.area() <= 0 || run[f].area() <= 0) return;
      const double inter = (b & run[f]).area();
      const double iou = inter / (b.area() + run[f].area() - inter);
      if (iou > best_iou) {
        best_iou = iou;
        best = who;
      }
    };
    consider(0, scene.s.truth[f]);
    for (size_t k = 0; k < scene.others[f].size(); ++k) consider(static_cast<int>(k) + 1, scene.others[f][k]);
    if (best >= 0 && best != on) {
      ++switches;
      on = best;
    }
  }
  return switches;
}

// The scene of 150 frames and OpenCV's CSRT run on it, made once per
// test program.
inline const PanScene& Scene() {
  static const PanScene scene = MakePanScene(150);
  return scene;
}

inline const std::vector<cv::Rect_<double>>& CsrtRun() {
  static const std::vector<cv::Rect_<double>> run =
      madeseq::RunOpenCv<cv::TrackerCSRT>(Scene().s);
  return run;
}

}  // namespace uavscene
