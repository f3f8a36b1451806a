// Per-frame tracking time at 1080p: the Staple tracker and its fixed-memory
// variant (with 8-sector gradient and with grey features) against OpenCV's
// CSRT and KCF trackers, on a photograph's crop moving over a real
// background. Run pinned to two cores: taskset -c 4,5 bench_staple_tracker

#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "trackerv2/library/staple/staple_tracker.h"
#include "trackerv2/library/staple_zede/staple_tracker.h"
#include "util/vxa_log.h"

namespace {

struct Clip {
  std::vector<cv::Mat> frames;
  std::vector<cv::Rect> truth;
};

// 40 frames there and back, so a tracker run round the clip never jumps.
const Clip& FullHdClip() {
  static const Clip clip = [] {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_WARNING);
    vxa::SetLogLevel(vxa::kVxaLogNone);
    const std::string data = "/usr/lib/python3/dist-packages/skimage/data/";
    cv::Mat bg = cv::imread(data + "grass.png");
    cv::Mat cat = cv::imread(data + "chelsea.png");
    if (bg.empty() || cat.empty()) {
      bg = cv::Mat(512, 512, CV_8UC3);
      cv::randu(bg, 0, 255);
      cat = cv::Mat(300, 451, CV_8UC3);
      cv::randu(cat, 0, 255);
    }
    if (bg.channels() == 1) cv::cvtColor(bg, bg, cv::COLOR_GRAY2BGR);
    cv::resize(bg, bg, cv::Size(1920, 1080));
    cv::Mat target;
    cv::resize(cat(cv::Rect(0, 0, 390, 300)), target, cv::Size(260, 200));
    Clip c;
    for (int f = 0; f < 40; ++f) {
      const int step = f < 20 ? f : 39 - f;
      const cv::Rect box(700 + 6 * step, 420 + 3 * step, target.cols, target.rows);
      cv::Mat frame = bg.clone();
      target.copyTo(frame(box));
      c.frames.push_back(frame);
      c.truth.push_back(box);
    }
    return c;
  }();
  return clip;
}

template <typename Tracker>
void TrackerFrame(benchmark::State& state, Tracker& tracker) {
  const Clip& clip = FullHdClip();
  if (tracker.Init(clip.frames[0], clip.truth[0]) != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  cv::Rect_<double> box = clip.truth[0];
  size_t f = 1;
  for (auto _ : state) {
    cv::Rect_<double> next;
    float score = 0;
    if (tracker.Update(clip.frames[f], box, next, score) == 0) box = next;
    benchmark::DoNotOptimize(score);
    f = (f + 1) % clip.frames.size();
  }
}

void BM_StapleFrame(benchmark::State& state) {
  vxt::StapleTrackerv2 tracker;
  TrackerFrame(state, tracker);
}
BENCHMARK(BM_StapleFrame)->Unit(benchmark::kMillisecond);

void BM_StapleZedeFrame(benchmark::State& state) {
  vxt_zede::StapleTrackerZede tracker;
  TrackerFrame(state, tracker);
}
BENCHMARK(BM_StapleZedeFrame)->Unit(benchmark::kMillisecond);

void BM_StapleZedeGreyFrame(benchmark::State& state) {
  vxt_zede::StapleCfg cfg;
  cfg.translation.feature_type = vxt_zede::CF_GRAY;
  vxt_zede::StapleTrackerZede tracker(cfg);
  TrackerFrame(state, tracker);
}
BENCHMARK(BM_StapleZedeGreyFrame)->Unit(benchmark::kMillisecond);

template <typename Make>
void OpenCvFrame(benchmark::State& state, Make make) {
  const Clip& clip = FullHdClip();
  cv::Ptr<cv::Tracker> tracker = make();
  tracker->init(clip.frames[0], clip.truth[0]);
  size_t f = 1;
  for (auto _ : state) {
    cv::Rect r;
    benchmark::DoNotOptimize(tracker->update(clip.frames[f], r));
    f = (f + 1) % clip.frames.size();
  }
}

void BM_OpenCvCsrtFrame(benchmark::State& state) {
  OpenCvFrame(state, [] { return cv::TrackerCSRT::create(); });
}
BENCHMARK(BM_OpenCvCsrtFrame)->Unit(benchmark::kMillisecond);

void BM_OpenCvKcfFrame(benchmark::State& state) {
  OpenCvFrame(state, [] { return cv::TrackerKCF::create(); });
}
BENCHMARK(BM_OpenCvKcfFrame)->Unit(benchmark::kMillisecond);

}  // namespace
