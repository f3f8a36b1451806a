// One tracking step of the SiamRPN tracker on a 1080p frame, with the
// engineered correlation models (fixed weights, not trained, of the
// tracker's exact tensor shapes) and with the generated random-weight
// models, against OpenCV's CSRT and KCF trackers on the same frames. Run
// pinned to two cores:
//   taskset -c 4,5 bench/bench_siamrpn
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/tracking.hpp>
#include <opencv2/video/tracking.hpp>
#include <string>

#include "trackerv2/algorithm_param.h"
#include "trackerv2/library/siamrpn/siamrpn_tracker.h"
#include "util/model_dencrypt.h"
#include "util/vxa_log.h"

namespace {

// Times single tracker updates on two prepared frames of a synthetic scene. The first SiamRPN run
// generates and encrypts the models in a folder named after the process, which this type deletes
// at normal exit. SiamRPN is handed the same starting box on every step, while the OpenCV trackers
// carry their own position from one update to the next. Both are initialised on frame 0 before the
// timed loop starts.
struct SiamrpnBenchFolder {
  std::string path;
  ~SiamrpnBenchFolder() {
    std::error_code ignored;
    // The path stays empty until the folder has been created, so nothing is removed if that never
    // happened. The error_code overload keeps a failed removal from throwing out of the
    // destructor.
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

const std::string& SiamrpnBenchModels() {
  static SiamrpnBenchFolder folder;
  // The static initialiser runs this setup once, however many benchmarks ask for the path.
  static const bool made = [] {
    const std::string d = "/tmp/bench_siamrpn_" + std::to_string(getpid());
    // mkdir also fails when the folder already exists, so the run stops rather than mixing in
    // older files.
    if (mkdir(d.c_str(), 0700) != 0) std::abort();
    folder.path = d;
    const std::string cmd = std::string("/usr/bin/python3 ") + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxa/src/trackerv2/library/siamrpn/test/siamrpn_models.py models " + d;
    if (std::system(cmd.c_str()) != 0) std::abort();
    vxa::SetLogLevel(vxa::kVxaLogError);
    // Two sets of four models; BM_SiamrpnUpdate picks one by its name prefix.
    for (const char* name : {"template", "neck", "search", "head", "engineered_template", "engineered_neck",
                             "engineered_search", "engineered_head"}) {
      if (vxa::ModelDencrypt::GetInstance()->EncryptModel(d + "/" + name + ".onnx", d + "/" + name + ".mnn", 1) !=
          0) {
        std::abort();
      }
    }
    return true;
  }();
  (void)made;
  return folder.path;
}

// A textured 1080p scene with a target that moves 6 pixels a frame.
cv::Mat SiamrpnBenchFrame(int i) {
  // The blurred noise is made once, so frames differ only in the target's position.
  static const cv::Mat ground = [] {
    cv::Mat g(1080, 1920, CV_8UC3);
    cv::randu(g, 0, 256);
    cv::GaussianBlur(g, g, cv::Size(0, 0), 3.0);
    return g;
  }();
  // Drawing on a clone keeps the shared background free of earlier targets.
  cv::Mat f = ground.clone();
  // The offset wraps after 20 frames, so the left edge runs from 800 to 914 and then jumps back.
  // The circle below uses the same offset and stays 80 pixels right of and 70 below the
  // rectangle's corner.
  cv::rectangle(f, cv::Rect(800 + 6 * (i % 20), 450, 160, 220), cv::Scalar(30, 60, 220), cv::FILLED);
  cv::circle(f, cv::Point(880 + 6 * (i % 20), 520), 40, cv::Scalar(230, 230, 40), cv::FILLED);
  return f;
}

// Must equal the rectangle drawn for i = 0, since the trackers are initialised on that frame with
// this box.
const cv::Rect kSiamrpnBenchBox(800, 450, 160, 220);

void BM_SiamrpnUpdate(benchmark::State& state, const std::string& prefix) {
  const std::string& d = SiamrpnBenchModels();
  vxt::AlgorithmParam p;
  p.siamrpn_template = d + "/" + prefix + "template.mnn";
  p.siamrpn_template_neck = d + "/" + prefix + "neck.mnn";
  p.siamrpn_detect = d + "/" + prefix + "search.mnn";
  p.siamrpn_head = d + "/" + prefix + "head.mnn";
  vxt::SiamRPNTrackerv2 tracker;
  if (tracker.ReadParam(p) != 0 || tracker.Init(SiamrpnBenchFrame(0), kSiamrpnBenchBox) != 0) {
    state.SkipWithError("tracker did not start");
    return;
  }
  // Drawn ahead of the loop so that only the update is timed. The targets start at x = 806 and
  // 812, which is 6 and 12 pixels from the box given to each step.
  const cv::Mat frames[2] = {SiamrpnBenchFrame(1), SiamrpnBenchFrame(2)};
  cv::Rect2d box = kSiamrpnBenchBox;
  int i = 0;
  for (auto _ : state) {
    cv::Rect2d next;
    float score = 0.f;
    if (tracker.Update(frames[i++ % 2], box, next, score) != 0) {
      state.SkipWithError("update failed");
      break;
    }
    // Each step starts from the same box, as the frames alternate.
    benchmark::DoNotOptimize(next);
  }
}

template <typename Make>
void BM_OpenCv(benchmark::State& state, Make make) {
  // The tracker keeps its own state between updates, so after the first step it follows a target
  // that hops 6 pixels back and forth.
  cv::Ptr<cv::Tracker> tracker = make();
  tracker->init(SiamrpnBenchFrame(0), kSiamrpnBenchBox);
  const cv::Mat frames[2] = {SiamrpnBenchFrame(1), SiamrpnBenchFrame(2)};
  int i = 0;
  for (auto _ : state) {
    cv::Rect box;
    benchmark::DoNotOptimize(tracker->update(frames[i++ % 2], box));
  }
}

BENCHMARK_CAPTURE(BM_SiamrpnUpdate, engineered, std::string("engineered_"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SiamrpnUpdate, generated, std::string(""))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCv, csrt, [] { return cv::Ptr<cv::Tracker>(cv::TrackerCSRT::create()); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenCv, kcf, [] { return cv::Ptr<cv::Tracker>(cv::TrackerKCF::create()); })
    ->Unit(benchmark::kMillisecond);

}  // namespace
