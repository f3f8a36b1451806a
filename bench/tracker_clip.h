#pragma once

// The 1080p clips of the single-target tracker benchmarks: a photograph's
// crop moving over a real background there and back, so that a run round
// the clip never jumps, and the loop that times a tracker round it.

#include <benchmark/benchmark.h>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "util/vxa_log.h"

namespace bench_clip {

struct Clip {
  std::vector<cv::Mat> frames;
  std::vector<cv::Rect> truth;
};

struct ClipSpec {
  const char* photo;   // a picture of the scikit-image data
  cv::Rect crop;       // the target's part of it
  cv::Size target;     // the target's size in the clip
  cv::Size fallback;   // the size of the noise target when the pictures are missing
  int frames;          // there and back
  cv::Point start;     // the target's first top-left corner
  cv::Point step;      // its move per frame
};

// Quiets OpenCV's and the vision library's logs: a benchmark's output is
// its figures.
inline Clip MakeFullHdClip(const ClipSpec& shape) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_WARNING);
  vxa::SetLogLevel(vxa::kVxaLogNone);
  const std::string data = "/usr/lib/python3/dist-packages/skimage/data/";
  cv::Mat bg = cv::imread(data + "grass.png");
  cv::Mat photo = cv::imread(data + shape.photo);
  if (bg.empty() || photo.empty()) {
    bg = cv::Mat(512, 512, CV_8UC3);
    cv::randu(bg, 0, 255);
    photo = cv::Mat(shape.fallback, CV_8UC3);
    cv::randu(photo, 0, 255);
  }
  if (bg.channels() == 1) cv::cvtColor(bg, bg, cv::COLOR_GRAY2BGR);
  cv::resize(bg, bg, cv::Size(1920, 1080));
  cv::Mat target;
  cv::resize(photo(shape.crop), target, shape.target);
  Clip c;
  const int half = shape.frames / 2;
  for (int f = 0; f < shape.frames; ++f) {
    const int step = f < half ? f : shape.frames - 1 - f;
    const cv::Rect box(shape.start.x + shape.step.x * step, shape.start.y + shape.step.y * step, target.cols,
                       target.rows);
    cv::Mat frame = bg.clone();
    target.copyTo(frame(box));
    c.frames.push_back(frame);
    c.truth.push_back(box);
  }
  return c;
}

// Times `step(frame)` once per iteration, from the second frame on, round
// and round the clip.
template <typename Step>
void RoundTheClip(benchmark::State& state, const Clip& clip, Step step) {
  size_t f = 1;
  for (auto _ : state) {
    step(clip.frames[f]);
    f = (f + 1) % clip.frames.size();
  }
}

}  // namespace bench_clip
