// Per-frame tracking time at 1080p: FEAR and LightTrack on their engineered
// test networks (fixed weights, not trained: the layers are few, so the time
// is mostly the trackers' own crops, preprocessing and decoding plus small
// model runs), against OpenCV's CSRT and KCF on the same frames. Run on two
// cores: taskset -c 4,5 bench_siamese_trackers

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <string>
#include <vector>

#include "feartrack/fear_tracker.h"
#include "lighttrack/light_tracker.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/tracker_algorithm.h"
#include "util/model_dencrypt.h"
#include "util/vxa_log.h"

namespace {

// Times trackers over sixty synthetic frames that are built once and shared by every benchmark
// here. RunFrames drives the timed loop through two callbacks: start initialises a tracker on
// frame 0, and step advances it by one frame and updates the box in place. AlgorithmFrames
// supplies those callbacks for the two model-based trackers, after loading the files that Models
// generates on first use, and OpenCvFrames supplies them for the OpenCV ones. This initialiser
// lowers both log levels before main runs, so logging adds little to the timings.
const bool kQuiet = [] {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_WARNING);
  vxa::SetLogLevel(vxa::kVxaLogNone);
  return true;
}();

// A photograph patch gliding over another photograph, 1920 x 1080.
struct Frames {
  std::vector<cv::Mat> frames;
  std::vector<cv::Rect> truth;
};

// Built on the first call and then kept, so all trackers see identical pixels and no drawing falls
// inside a timed loop.
const Frames& BenchFrames() {
  static const Frames f = [] {
    Frames out;
    const std::string data = "/usr/lib/python3/dist-packages/skimage/data/";
    cv::Mat bg = cv::imread(data + "grass.png", cv::IMREAD_COLOR);
    cv::Mat patch = cv::imread(data + "astronaut.png", cv::IMREAD_COLOR);
    // Without the sample pictures, plain colours stand in. The benchmark still runs, but on flat
    // content with far less texture to track.
    if (bg.empty()) bg = cv::Mat(480, 640, CV_8UC3, cv::Scalar(70, 120, 60));
    if (patch.empty()) patch = cv::Mat(200, 200, CV_8UC3, cv::Scalar(30, 40, 220));
    cv::resize(bg, bg, cv::Size(1920, 1080));
    cv::resize(patch(cv::Rect(0, 0, std::min(patch.cols, 400), std::min(patch.rows, 400))), patch,
               cv::Size(160, 160));
    for (int i = 0; i < 60; ++i) {
      // The last box, at i = 59, starts at (954, 577) and ends at (1114, 737), so the patch never
      // leaves the 1920 x 1080 frame. More frames or a larger step must keep that true, or
      // frame(r) throws.
      const cv::Rect r(600 + 6 * i, 400 + 3 * i, 160, 160);
      // A deep copy is needed: cv::Mat assignment shares pixels, and every patch would land in one
      // picture.
      cv::Mat frame = bg.clone();
      patch.copyTo(frame(r));
      out.frames.push_back(frame);
      out.truth.push_back(r);
    }
    return out;
  }();
  return f;
}

// The generated test networks, sealed as the engine reads them.
std::string Models() {
  // The result is kept for the whole process, a failure included: the scripts are not run again,
  // and each later call returns the same empty string.
  static const std::string dir = [] {
    const std::string d = "/tmp/veyra-siamese-bench-" + std::to_string(getpid());
    const std::string src = VEYRA_SOURCE_DIR "/deps/vxr/vxa/src/trackerv2/library/";
    const std::string cmd = "mkdir -p " + d + " && /usr/bin/python3 " + src + "feartrack/test/fear_models.py models " +
                            d + "/fear && /usr/bin/python3 " + src + "lighttrack/test/light_models.py models " + d +
                            "/light";
    if (std::system(cmd.c_str()) != 0) return std::string();
    for (const char* m : {"fear/template", "fear/search", "light/template", "light/search", "light/head"}) {
      vxa::ModelDencrypt::GetInstance()->EncryptModel(d + "/" + m + ".onnx", d + "/" + m + ".crv", 1);
    }
    return d;
  }();
  return dir;
}

template <typename Track>
void RunFrames(benchmark::State& state, Track&& start, const std::function<bool(const cv::Mat&, cv::Rect_<double>&)>& step) {
  // Frame 0 only starts the tracker, so one pass gives 59 timed steps, on frames 1 to 59.
  const Frames& f = BenchFrames();
  cv::Rect_<double> box = f.truth[0];
  if (!start(f.frames[0], box)) {
    state.SkipWithError("the tracker did not start");
    return;
  }
  size_t i = 1;
  for (auto _ : state) {
    // At the end of the sequence the tracker restarts from the first true box with the clock
    // stopped, so start-up cost stays out of the per-frame time.
    if (i == f.frames.size()) {
      state.PauseTiming();
      box = f.truth[0];
      start(f.frames[0], box);
      i = 1;
      state.ResumeTiming();
    }
    if (!step(f.frames[i], box)) {
      state.SkipWithError("a step failed");
      // SkipWithError does not leave the loop by itself, so the return has to follow it.
      return;
    }
    ++i;
  }
}

// An algorithm on the models `param` names, each result the next frame's
// box.
void AlgorithmFrames(benchmark::State& state, vxa::TrackerAlgorithm& t, const vxt::AlgorithmParam& param) {
  // The models must be loaded before RunFrames makes its first Init call.
  if (t.ReadParam(param) != 0) {
    state.SkipWithError("the models did not open");
    return;
  }
  RunFrames(
      state, [&](const cv::Mat& im, cv::Rect_<double>& b) { return t.Init(im, b) == 0; },
      [&](const cv::Mat& im, cv::Rect_<double>& b) {
        float s = 0;
        // The same box is passed as the previous position and as the result, so the step
        // overwrites it for the next frame.
        return t.Update(im, b, b, s) == 0;
      });
}

void BM_FearFrame(benchmark::State& state) {
  vxt::AlgorithmParam param;
  param.fear_param.template_model = Models() + "/fear/template.crv";
  param.fear_param.track_model = Models() + "/fear/search.crv";
  vxt::FearTracker t;
  AlgorithmFrames(state, t, param);
}

void BM_LightTrackFrame(benchmark::State& state) {
  vxt::AlgorithmParam param;
  param.light_template_model = Models() + "/light/template.crv";
  param.light_search_model = Models() + "/light/search.crv";
  param.light_head_model = Models() + "/light/head.crv";
  vxt::LightTracker t;
  AlgorithmFrames(state, t, param);
}

template <typename Make>
void OpenCvFrames(benchmark::State& state, Make make) {
  cv::Ptr<cv::Tracker> t;
  RunFrames(
      state,
      [&](const cv::Mat& im, cv::Rect_<double>& b) {
        // Each start creates a new tracker, so nothing learned in the previous pass carries over.
        t = make();
        t->init(im, cv::Rect(b));
        return true;
      },
      [&](const cv::Mat& im, cv::Rect_<double>& b) {
        cv::Rect r;
        const bool ok = t->update(im, r);
        // When the target is lost the last box stays and the step still counts as done, so a miss
        // does not end the run.
        if (ok) b = r;
        return true;
      });
}

void BM_CsrtFrame(benchmark::State& state) { OpenCvFrames(state, [] { return cv::TrackerCSRT::create(); }); }
void BM_KcfFrame(benchmark::State& state) { OpenCvFrames(state, [] { return cv::TrackerKCF::create(); }); }

BENCHMARK(BM_FearFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightTrackFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsrtFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KcfFrame)->Unit(benchmark::kMillisecond);

}  // namespace
