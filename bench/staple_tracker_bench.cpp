// Per-frame tracking time at 1080p: the Staple tracker and its fixed-memory
// variant (with 8-sector gradient and with grey features) against OpenCV's
// CSRT and KCF trackers, on a photograph's crop moving over a real
// background. Run pinned to two cores: taskset -c 4,5 bench_staple_tracker

#include <benchmark/benchmark.h>

#include <opencv2/tracking.hpp>

#include "tracker_clip.h"
#include "trackerv2/library/staple/staple_tracker.h"
#include "trackerv2/library/staple_zede/staple_tracker.h"

namespace {

// 40 frames there and back.
const bench_clip::Clip& FullHdClip() {
  // Built on the first call and shared by the rows of this file, so decoding and compositing are
  // paid before a timed loop starts. The target moves from (700, 420) by (6, 3) a frame to (814,
  // 477) at frame 19; frame 20 repeats that place and frame 39 is back at the start, so wrapping
  // to frame 0 makes no jump.
  static const bench_clip::Clip clip = bench_clip::MakeFullHdClip(
      {"chelsea.png", cv::Rect(0, 0, 390, 300), cv::Size(260, 200), cv::Size(451, 300), 40, {700, 420}, {6, 3}});
  return clip;
}

template <typename Tracker>
void TrackerFrame(benchmark::State& state, Tracker& tracker) {
  const bench_clip::Clip& clip = FullHdClip();
  if (tracker.Init(clip.frames[0], clip.truth[0]) != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  // Feeds the tracker its own last result, not the truth. When Update returns non-zero the box
  // stays, and the next frame starts from the last good place.
  cv::Rect_<double> box = clip.truth[0];
  bench_clip::RoundTheClip(state, clip, [&](const cv::Mat& frame) {
    cv::Rect_<double> next;
    float score = 0;
    if (tracker.Update(frame, box, next, score) == 0) box = next;
    benchmark::DoNotOptimize(score);
  });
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
  // The remaining settings keep their default-constructed values.
  cfg.translation.feature_type = vxt_zede::CF_GRAY;
  vxt_zede::StapleTrackerZede tracker(cfg);
  TrackerFrame(state, tracker);
}
BENCHMARK(BM_StapleZedeGreyFrame)->Unit(benchmark::kMillisecond);

// Takes a factory because each create() returns its own pointer type; both convert to
// cv::Ptr<cv::Tracker>.
template <typename Make>
void OpenCvFrame(benchmark::State& state, Make make) {
  const bench_clip::Clip& clip = FullHdClip();
  cv::Ptr<cv::Tracker> tracker = make();
  tracker->init(clip.frames[0], clip.truth[0]);
  bench_clip::RoundTheClip(state, clip, [&](const cv::Mat& frame) {
    // Output only: OpenCV's trackers keep their position inside, so nothing is fed back.
    cv::Rect r;
    benchmark::DoNotOptimize(tracker->update(frame, r));
  });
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
