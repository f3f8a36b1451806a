// Per-frame time of the time-lapse tracker at 1080p, on a photograph's crop
// moving over a real background. The figure is the mean over its cycle: one
// frame in six takes and compares a sample. Run pinned to two cores:
// taskset -c 4,5 bench_timelapse_tracker

#include <benchmark/benchmark.h>

#include <memory>

#include "tracker_clip.h"
#include "trackerv2/controller/longtermtracker/longterm_static_tracker.h"
#include "trackerv2/library/staple/staple_tracker.h"

namespace {

// 60 frames there and back.
const bench_clip::Clip& FullHdLongClip() {
  static const bench_clip::Clip clip = bench_clip::MakeFullHdClip({"astronaut.png", cv::Rect(120, 20, 225, 275),
                                                                   cv::Size(180, 220), cv::Size(512, 512), 60,
                                                                   {800, 400}, {4, 2}});
  return clip;
}

void BM_TimelapseTrackerFrame(benchmark::State& state) {
  const bench_clip::Clip& clip = FullHdLongClip();
  vxa::LongtermTimelaspeTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
  if (tracker.Init(clip.frames[0], 0, clip.truth[0], "unknown") != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  cv::Rect_<double> box = clip.truth[0];
  long long ms = 0;
  bench_clip::RoundTheClip(state, clip, [&](const cv::Mat& frame) {
    ms += 200;
    const int r = tracker.Update(frame, ms, box);
    if (r == 0 || r == 3) box = tracker.GetTargetPosition();
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_TimelapseTrackerFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
