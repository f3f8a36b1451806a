// Person detection on a 1080p frame with the installed trained detector
// (person version e0547af4): the detection context per frame on both
// engines, its stages apart, and the bare network forward in OpenCV's DNN
// module for comparison. bench/person_detector_bench.py times the same file
// with cv2.dnn and a numpy decoder. Pin the process, e.g. taskset -c 2,3,
// and set the thread count with the third argument.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "util/vxa_log.h"

namespace {

constexpr const char* kPersonVersion = "e0547af4";

std::string PersonModels() {
  const char* d = std::getenv("VEYRA_MODELS_DIR");
  return d != nullptr ? d : VEYRA_MODELS_DIR;
}

// The astronaut portrait in the middle of a 1920 x 1080 studio-grey frame.
const cv::Mat& PersonFrame() {
  static const cv::Mat frame = [] {
    cv::Mat out(1080, 1920, CV_8UC3, cv::Scalar(110, 110, 110));
    const cv::Mat photo = cv::imread(VEYRA_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
    if (!photo.empty()) cv::resize(photo, out(cv::Rect(420, 0, 1080, 1080)), cv::Size(1080, 1080));
    return out;
  }();
  return frame;
}

void BM_PersonDetect1080p(benchmark::State& state) {
  const bool mnn = state.range(0) == 1;
  vxa::SetLogLevel(vxa::kVxaLogError);
  cv::setNumThreads(static_cast<int>(state.range(1)));
  vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, vxa::mmdet::kRatio1x1, kPersonVersion);
  config.detection_params.score_threshold = 0.3f;
  const std::string path = PersonModels() + "/" + kPersonVersion + (mnn ? ".mnn" : ".mlmodelc");
  vxa::mmdet::MMDetectionContext context(path, config, mnn ? vxa::kAIEngineMNN : vxa::kAIEngineCoreML, false);
  if (context.IsOpen() != 0) {
    state.SkipWithError("no installed model: run scripts/install-deps");
    return;
  }
  std::vector<vxa::ObjectDetection> found;
  for (int i = 0; i < 3; ++i) {
    found.clear();
    context.Detect(PersonFrame(), found, true);
  }
  size_t people = 0;
  for (auto _ : state) {
    found.clear();
    if (context.Detect(PersonFrame(), found, true) != 0) state.SkipWithError("detect failed");
    people = found.size();
  }
  state.counters["people"] = static_cast<double>(people);
  state.SetLabel(mnn ? "mnn" : "coreml");
}
BENCHMARK(BM_PersonDetect1080p)
    ->ArgNames({"engine", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// The network alone on a prepared input: what the context adds is the
// difference.
void BM_PersonBareForward(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::dnn::Net net = cv::dnn::readNetFromONNX(PersonModels() + "/" + kPersonVersion + ".mlmodelc/model.onnx");
  if (net.empty()) {
    state.SkipWithError("no installed model: run scripts/install-deps");
    return;
  }
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  const cv::Mat input = cv::dnn::blobFromImage(PersonFrame(), 1.0, cv::Size(416, 416), cv::Scalar(), true, false);
  const std::vector<std::string> names = net.getUnconnectedOutLayersNames();
  std::vector<cv::Mat> outs;
  for (auto _ : state) {
    net.setInput(input, "img");
    net.forward(outs, names);
    benchmark::DoNotOptimize(outs.data());
  }
}
BENCHMARK(BM_PersonBareForward)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
