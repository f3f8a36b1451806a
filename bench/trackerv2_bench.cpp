#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "../deps/vxr/vxa/src/trackerv2/test/tracker_test_support.h"
#include "trackerv2/iou_plus_tracker.h"
#include "trackerv2/iou_tracker.h"
#include "trackerv2/motframe/controller/mot_frame_tracker.h"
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

// Appearance rows for the scene's detections: each person has a 128-value
// unit row of its own, seen with a little noise; false alarms get rows of
// their own. A detection belongs to the person whose true box centre is
// nearest (within a box width).
const std::vector<std::vector<cv::Mat>>& TwentyTargetFeatures() {
  static const std::vector<std::vector<cv::Mat>> feats = [] {
    const trktest::Scene& scene = TwentyTargets();
    cv::RNG rng(17);
    std::vector<cv::Mat> person(20);
    for (auto& p : person) {
      p.create(1, 128, CV_32F);
      rng.fill(p, cv::RNG::UNIFORM, -1.0, 1.0);
      p /= cv::norm(p);
    }
    std::vector<std::vector<cv::Mat>> out(scene.detections.size());
    for (size_t f = 0; f < scene.detections.size(); ++f) {
      for (const auto& d : scene.detections[f]) {
        int best = -1;
        double best_dist = d.box.width;
        for (const auto& g : scene.truth) {
          if (g.frame != static_cast<int>(f)) continue;
          const double dist = std::hypot(g.box.x + g.box.width / 2 - d.box.x - d.box.width / 2,
                                         g.box.y + g.box.height / 2 - d.box.y - d.box.height / 2);
          if (dist < best_dist) {
            best_dist = dist;
            best = g.id;
          }
        }
        cv::Mat row(1, 128, CV_32F);
        rng.fill(row, cv::RNG::UNIFORM, -1.0, 1.0);
        if (best >= 0) row = person[static_cast<size_t>(best)] + 0.02 * row;
        out[f].push_back(row / cv::norm(row));
      }
    }
    return out;
  }();
  return feats;
}

// The frame-level tracker with the scene's 20 people; range(0) 1 for the
// greedy association, 0 for the optimal one.
void BM_MotFrameTrackerFrame(benchmark::State& state) {
  const trktest::Scene& scene = TwentyTargets();
  const auto& feats = TwentyTargetFeatures();
  const cv::Mat image(scene.height, scene.width, CV_8UC3, cv::Scalar(60, 90, 120));
  auto make = [&] {
    auto t = std::make_unique<vxa::mot_frame::MotFrameTracker>(-1, -1);
    t->use_greedy_ = state.range(0) != 0;
    return t;
  };
  auto tracker = make();
  size_t f = 0;
  // The detections keep their order through the filter (none is too small),
  // so the frame's rows line up with them.
  auto features = [&](const cv::Mat&, const std::vector<vxa::ObjectDetection>& persons, std::vector<cv::Mat>& out) {
    out.assign(feats[f].begin(), feats[f].begin() + static_cast<std::ptrdiff_t>(persons.size()));
  };
  for (auto _ : state) {
    if (f == scene.detections.size()) {
      state.PauseTiming();
      tracker = make();
      f = 0;
      state.ResumeTiming();
    }
    tracker->TrackFrame(static_cast<int>(f), image, scene.detections[f], {}, features);
    if (f % 10 == 0) tracker->MergeSameTrack();
    benchmark::DoNotOptimize(tracker->GetActiveTracks().data());
    ++f;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MotFrameTrackerFrame)->Arg(1)->Arg(0);

}  // namespace
