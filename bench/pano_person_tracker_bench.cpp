// Time of the panorama person tracker's per-frame update and of its
// detection pass per detection frame:
// the person detector on the frame (or on the zoomed region while the target
// is unconfirmed), then the light detection on the focus region around the
// target, with the installed trained person network for both. Two astronaut
// figures stand on grass, at 1080p and on a 3840 x 1920 panorama. Run on two
// cores: taskset -c 4,5 bench_pano_person_tracker

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "covered_sequences.h"
#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "trackerv2/controller/longtermtracker/pano_person_deep_det_tracker.h"
#include "trackerv2/tracker_config.h"
#include "tvk_test_models.h"
#include "util/vxa_log.h"

namespace {

std::string PpbModels() {
  const char* d = std::getenv("VEYRA_MODELS_DIR");
  return d != nullptr ? d : VEYRA_MODELS_DIR;
}

struct PpbScene {
  cv::Mat frame;
  cv::Rect target;
};

PpbScene PpbMakeScene(const cv::Size& size) {
  PpbScene s;
  cv::Mat bg = cv::imread(std::string(coverseq::kPhotos) + "grass.png");
  cv::Mat figure = coverseq::AstronautFigure();
  if (bg.empty() || figure.empty()) return s;
  cv::resize(bg, s.frame, size);
  const double scale = size.height * 0.3 / figure.rows;
  cv::resize(figure, figure, cv::Size(), scale, scale, cv::INTER_AREA);
  s.target = cv::Rect(size.width / 4, size.height / 2, figure.cols, figure.rows);
  figure.copyTo(s.frame(s.target));
  figure.copyTo(s.frame(cv::Rect(size.width / 4 + 3 * figure.cols, size.height / 2, figure.cols, figure.rows)));
  return s;
}

// The scene at `size` and the trained person network; false (the benchmark
// skipped) when either is missing.
bool PpbSetUp(benchmark::State& state, const cv::Size& size, PpbScene& s,
              std::shared_ptr<vxa::mmdet::MMDetectionContext>& detector) {
  vxa::GetLogLevel() = 0;
  s = PpbMakeScene(size);
  if (s.frame.empty()) {
    state.SkipWithError("no photographs");
    return false;
  }
  vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, static_cast<vxa::mmdet::InputAspectRatio>(0),
                                       "bc1f83c5");
  config.detection_params.score_threshold = 0.3f;
  detector = std::make_shared<vxa::mmdet::MMDetectionContext>(PpbModels() + "/bc1f83c5.mnn", config,
                                                              vxa::kAIEngineMNN, false);
  if (detector->IsOpen() != 0) {
    state.SkipWithError("the trained person network is not installed");
    return false;
  }
  return true;
}

// zoom: the target unconfirmed for 1.5 s, so that the person detector runs
// on the zoomed region.
void PpbDetectionPass(benchmark::State& state, const cv::Size& size, bool zoom) {
  PpbScene s;
  std::shared_ptr<vxa::mmdet::MMDetectionContext> detector;
  if (!PpbSetUp(state, size, s, detector)) return;
  vxa::PanoPersonDeepDetTracker tracker(nullptr);
  tracker.person_detector_ = tracker.light_person_detector_ = detector;
  tracker.target_box_ = s.target;
  tracker.timestamp_ = zoom ? 1500 : 0;
  tracker.last_confident_ts_ = 0;
  size_t found = 0;
  for (auto _ : state) {
    found += tracker.UpdateDetection(s.frame, false).size();
  }
  state.counters["detections"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

void BM_PanoDetectionPass1080p(benchmark::State& state) { PpbDetectionPass(state, {1920, 1080}, false); }
BENCHMARK(BM_PanoDetectionPass1080p)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_PanoDetectionPassPanorama(benchmark::State& state) { PpbDetectionPass(state, {3840, 1920}, false); }
BENCHMARK(BM_PanoDetectionPassPanorama)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_PanoZoomedDetectionPassPanorama(benchmark::State& state) { PpbDetectionPass(state, {3840, 1920}, true); }
BENCHMARK(BM_PanoZoomedDetectionPassPanorama)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The whole per-frame update: the person detector every sixth frame, the
// light detection on the focus region and the multi-person association on
// the others, with a colour embedding standing in for the
// re-identification network (the tracker's own work is timed, not the
// embedding's).
void PpbUpdate(benchmark::State& state, const cv::Size& size) {
  PpbScene s;
  std::shared_ptr<vxa::mmdet::MMDetectionContext> detector;
  if (!PpbSetUp(state, size, s, detector)) return;
  vxa::PanoPersonDeepDetTrackerConfig tracker_config(1);
  tracker_config.track_type = 0;
  tracker_config.use_normal_tracker = false;
  vxa::PanoPersonDeepDetTracker tracker(nullptr);
  tracker.SetModels(detector, detector, std::make_shared<tvktest::HistogramReID>());
  if (tracker.SetParameterFromObject(tracker_config) != 0 || tracker.Init(s.frame, 0, s.target, "person") != 0) {
    state.SkipWithError("the tracker did not start");
    return;
  }
  long long ts = 0;
  int confident = 0;
  for (auto _ : state) {
    ts += 33;
    confident += tracker.Update(s.frame, ts, s.target) == 0 ? 1 : 0;
  }
  state.counters["confident"] = benchmark::Counter(static_cast<double>(confident), benchmark::Counter::kAvgIterations);
}

void BM_PanoUpdate1080p(benchmark::State& state) { PpbUpdate(state, {1920, 1080}); }
BENCHMARK(BM_PanoUpdate1080p)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_PanoUpdatePanorama(benchmark::State& state) { PpbUpdate(state, {3840, 1920}); }
BENCHMARK(BM_PanoUpdatePanorama)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
