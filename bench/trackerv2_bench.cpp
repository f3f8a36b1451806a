#include <benchmark/benchmark.h>

#include <memory>
#include <opencv2/core/utils/logger.hpp>

#include "../deps/vxr/vxa/src/trackerv2/test/tracker_test_support.h"
#include "trackerv2/iou_plus_tracker.h"
#include "trackerv2/iou_tracker.h"
#include "trackerv2/track_predictor_factory.h"
#include "util/vxa_log.h"

namespace {

// The trackers log every track and each threshold update; the benchmark
// measures the tracking, not the log sink.
const bool kQuietTrackerLogs = [] {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_WARNING);
  vxa::SetLogLevel(vxa::kVxaLogWarning);
  return true;
}();

// 20 people walking, crossing and missed now and then, with false alarms,
// over 300 frames of a 1280 x 720 view.
const trktest::Scene& TwentyTargets() {
  static const trktest::Scene s = trktest::MakeScene(20, 300, 5);
  return s;
}

vxa::IOUTrackCfg BenchCfg(int predictor) {
  vxa::IOUTrackCfg c{};
  c.lost_threshold = 5;
  c.min_track_seq_num = 30;
  c.max_handover_gap = 15;
  c.aux_flag = true;
  c.enable_handover = true;
  c.is_panorama = false;
  c.predictor_type = predictor;
  c.min_start_score = 0.5;
  return c;
}

void BM_IouTrackerFrame(benchmark::State& state) {
  const trktest::Scene& scene = TwentyTargets();
  const int predictor = static_cast<int>(state.range(0));
  auto tracker = std::make_unique<vxa::IOUTracker>(nullptr, scene.width, scene.height, BenchCfg(predictor));
  size_t f = 0;
  for (auto _ : state) {
    if (f == scene.detections.size()) {
      state.PauseTiming();
      tracker = std::make_unique<vxa::IOUTracker>(nullptr, scene.width, scene.height, BenchCfg(predictor));
      f = 0;
      state.ResumeTiming();
    }
    tracker->Update(scene.detections[f], static_cast<int64_t>(f));
    benchmark::DoNotOptimize(tracker->active_tracks_.data());
    ++f;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IouTrackerFrame)->Arg(vxa::TrackPredictorFactory::kNone)->Arg(vxa::TrackPredictorFactory::kPnm);

void BM_IouPlusTrackerFrame(benchmark::State& state) {
  const trktest::Scene& scene = TwentyTargets();
  auto tracker = std::make_unique<vxa::mot_impl::IouPlusTracker>(scene.width, scene.height, BenchCfg(-1));
  size_t f = 0;
  for (auto _ : state) {
    if (f == scene.detections.size()) {
      state.PauseTiming();
      tracker = std::make_unique<vxa::mot_impl::IouPlusTracker>(scene.width, scene.height, BenchCfg(-1));
      f = 0;
      state.ResumeTiming();
    }
    tracker->Update(scene.detections[f], static_cast<int>(f));
    benchmark::DoNotOptimize(tracker->GetActiveTracks().data());
    ++f;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IouPlusTrackerFrame);

}  // namespace
