// Per-frame time of the time-lapse tracker at 1080p, on a photograph's crop
// moving over a real background. The figure is the mean over its cycle: one
// frame in six takes and compares a sample. Run pinned to two cores:
// taskset -c 4,5 bench_timelapse_tracker

#include <benchmark/benchmark.h>

#include <memory>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "trackerv2/controller/longtermtracker/longterm_static_tracker.h"
#include "trackerv2/library/staple/staple_tracker.h"
#include "util/vxa_log.h"

namespace {

struct LongClip {
  std::vector<cv::Mat> frames;
  std::vector<cv::Rect> truth;
};

// 60 frames there and back, so a run round the clip never jumps.
const LongClip& FullHdLongClip() {
  static const LongClip clip = [] {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_WARNING);
    vxa::SetLogLevel(vxa::kVxaLogNone);
    const std::string data = "/usr/lib/python3/dist-packages/skimage/data/";
    cv::Mat bg = cv::imread(data + "grass.png");
    cv::Mat photo = cv::imread(data + "astronaut.png");
    if (bg.empty() || photo.empty()) {
      bg = cv::Mat(512, 512, CV_8UC3);
      cv::randu(bg, 0, 255);
      photo = cv::Mat(512, 512, CV_8UC3);
      cv::randu(photo, 0, 255);
    }
    if (bg.channels() == 1) cv::cvtColor(bg, bg, cv::COLOR_GRAY2BGR);
    cv::resize(bg, bg, cv::Size(1920, 1080));
    cv::Mat target;
    cv::resize(photo(cv::Rect(120, 20, 225, 275)), target, cv::Size(180, 220));
    LongClip c;
    for (int f = 0; f < 60; ++f) {
      const int step = f < 30 ? f : 59 - f;
      const cv::Rect box(800 + 4 * step, 400 + 2 * step, target.cols, target.rows);
      cv::Mat frame = bg.clone();
      target.copyTo(frame(box));
      c.frames.push_back(frame);
      c.truth.push_back(box);
    }
    return c;
  }();
  return clip;
}

void BM_TimelapseTrackerFrame(benchmark::State& state) {
  const LongClip& clip = FullHdLongClip();
  vxa::LongtermTimelaspeTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
  if (tracker.Init(clip.frames[0], 0, clip.truth[0], "unknown") != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  cv::Rect_<double> box = clip.truth[0];
  size_t f = 1;
  long long ms = 0;
  for (auto _ : state) {
    ms += 200;
    const int r = tracker.Update(clip.frames[f], ms, box);
    if (r == 0 || r == 3) box = tracker.GetTargetPosition();
    benchmark::DoNotOptimize(r);
    f = (f + 1) % clip.frames.size();
  }
}
BENCHMARK(BM_TimelapseTrackerFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
