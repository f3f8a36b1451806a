#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "coreml/coreml.h"
#include "segmentor/rvm/rvm_context.h"
#include "segmentor/rvm/rvm_preprocess.h"
#include "segmentor/segment_util.h"
#include "util/feature_map.h"
#include "util/model_dencrypt.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

// Under callgrind the counts cover the timed frames of every thread only
// (the set-up and warm-up are not instrumented): run with --instr-atstart=no
// and divide by the iterations.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define DENSE_COUNT_START()          \
  do {                               \
    CALLGRIND_START_INSTRUMENTATION; \
    CALLGRIND_ZERO_STATS;            \
  } while (0)
#define DENSE_COUNT_STOP()          \
  do {                              \
    CALLGRIND_DUMP_STATS;           \
    CALLGRIND_STOP_INSTRUMENTATION; \
  } while (0)
#else
#define DENSE_COUNT_START()
#define DENSE_COUNT_STOP()
#endif

namespace {

// The benchmark's model folder, removed when the process ends normally.
struct DenseModelFolder {
  std::string path;
  ~DenseModelFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// Matting networks of the real geometry (a small conv net with the real
// inputs, outputs and state channel counts), made once per run.
const std::string& DenseBenchModels() {
  static DenseModelFolder folder;
  static const bool made = [] {
    const std::string d = "/tmp/bench_dense_" + std::to_string(getpid());
    if (mkdir(d.c_str(), 0700) != 0) std::abort();
    folder.path = d;
    auto fail = [&d] {
      std::error_code ignored;
      std::filesystem::remove_all(d, ignored);
      std::abort();
    };
    const std::string cmd = std::string("/usr/bin/python3 ") + VEYRA_SOURCE_DIR +
                            "/testdata/models/make_dense_models.py " + d + " --bench";
    if (std::system(cmd.c_str()) != 0) fail();
    vxa::SetLogLevel(vxa::kVxaLogError);
    const char* threads = std::getenv("BENCH_DENSE_THREADS");
    cv::setNumThreads(threads != nullptr ? std::atoi(threads) : 4);
    for (const char* name : {"rvm_bench_256x144", "rvm_bench_512x288"}) {
      if (vxa::ModelDencrypt::GetInstance()->EncryptModel(d + "/" + name + ".onnx", d + "/" + name + ".crv", 1) != 0) {
        fail();
      }
    }
    return true;
  }();
  (void)made;
  return folder.path;
}

// Frames run before the timed loop: the first ones size the network's own
// buffers and the layers' reused ones, which later frames do not pay for.
constexpr int kDenseWarmupFrames = 3;

// Minor page faults of the process so far: memory taken from and given back
// to the system every frame shows here even when the instruction counts
// hardly move.
long DenseMinorFaults() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

const char* DenseVersion(int width) { return width == 256 ? "4eadeda7" : "6befe24e"; }

std::string DenseModelName(int width) { return width == 256 ? "rvm_bench_256x144" : "rvm_bench_512x288"; }

cv::Mat DenseFrame() {
  cv::Mat frame(720, 1280, CV_8UC3);
  cv::randu(frame, 0, 256);
  return frame;
}

void BM_RvmSegment(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const bool mnn = state.range(1) == 1;
  vxa::rvm::RvmConfig config(1, 0, DenseVersion(width));
  const std::string path = DenseBenchModels() + "/" + DenseModelName(width) + (mnn ? ".crv" : ".mlmodelc");
  vxa::rvm::RvmContext context(path, config, mnn ? vxa::kAIEngineMNN : vxa::kAIEngineCoreML);
  if (context.IsOpen() != 0) {
    state.SkipWithError("context did not open");
    return;
  }
  const cv::Mat frame = DenseFrame();
  vxa::SegmentationResult result;
  for (int i = 0; i < kDenseWarmupFrames; ++i) context.Segment(frame, result);
  const long faults = DenseMinorFaults();
  DENSE_COUNT_START();
  for (auto _ : state) {
    if (context.Segment(frame, result) != 0) state.SkipWithError("segment failed");
    benchmark::DoNotOptimize(result.mask.data);
  }
  DENSE_COUNT_STOP();
  state.counters["faults_per_frame"] =
      benchmark::Counter(static_cast<double>(DenseMinorFaults() - faults), benchmark::Counter::kAvgIterations);
  state.SetLabel(mnn ? "mnn" : "coreml");
}
BENCHMARK(BM_RvmSegment)->ArgsProduct({{256, 512}, {0, 1}})->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The trained models installed for the application, through the segmentor,
// one frame at a time on a studio portrait. Arguments: the version, the
// engine (0 compiled folder, 1 sealed file) and OpenCV's thread count. Pin
// the process to as many cores as threads.
const char* const kDenseInstalledVersions[] = {"4eadeda7", "2df8ffa1", "0ab28862", "db991139", "6befe24e"};

std::string DenseInstalledModels() {
  const char* d = std::getenv("VEYRA_MODELS_DIR");
  return d != nullptr ? d : VEYRA_MODELS_DIR;
}

void BM_RvmInstalled(benchmark::State& state) {
  const char* version = kDenseInstalledVersions[state.range(0)];
  const bool mnn = state.range(1) == 1;
  vxa::SetLogLevel(vxa::kVxaLogError);
  cv::setNumThreads(static_cast<int>(state.range(2)));
  const cv::Mat frame = cv::imread(VEYRA_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
  if (frame.empty()) {
    state.SkipWithError("no photograph");
    return;
  }
  vxa::rvm::RvmConfig config(1, 0, version);
  const std::string path = DenseInstalledModels() + "/" + version + (mnn ? ".mnn" : ".mlmodelc");
  vxa::rvm::RvmContext context(path, config, mnn ? vxa::kAIEngineMNN : vxa::kAIEngineCoreML);
  if (context.IsOpen() != 0) {
    state.SkipWithError("no installed model: run scripts/install-deps");
    return;
  }
  vxa::SegmentationResult result;
  for (int i = 0; i < kDenseWarmupFrames; ++i) context.Segment(frame, result);
  for (auto _ : state) {
    if (context.Segment(frame, result) != 0) state.SkipWithError("segment failed");
    benchmark::DoNotOptimize(result.mask.data);
  }
  const cv::Size size = context.GetInputSize();
  state.SetLabel(std::string(version) + " " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                 (mnn ? " mnn" : " coreml"));
}
BENCHMARK(BM_RvmInstalled)
    ->ArgNames({"version", "engine", "threads"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

void BM_RvmPreprocess(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  vxa::rvm::RvmConfig config(1, 0, DenseVersion(width));
  const cv::Mat frame = DenseFrame();
  cv::Mat blob;
  for (auto _ : state) {
    vxa::rvm::RvmPreprocessFrame(frame, config, blob);
    benchmark::DoNotOptimize(blob.data);
  }
}
BENCHMARK(BM_RvmPreprocess)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The matte conversion and the four state copies of one frame.
void BM_RvmPostprocess(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  vxa::rvm::RvmConfig config(1, 0, DenseVersion(width));
  const auto& info = config.GetModelDescription()->GetModelInfo();
  std::vector<std::shared_ptr<coreml::MLMultiArray>> arrays;
  arrays.push_back(coreml::MLMultiArray::Create({1, 1, info.output_shapes[0][2], info.output_shapes[0][3]},
                                                coreml::MLMultiArrayDataType::Float32));
  std::array<cv::Mat, 4> states;
  for (int k = 1; k <= 4; ++k) {
    const auto& s = info.input_shapes[k];
    arrays.push_back(coreml::MLMultiArray::Create({s[0], s[1], s[2], s[3]}, coreml::MLMultiArrayDataType::Float32));
    states[k - 1] = cv::Mat::zeros(s[1] * s[2] * s[3], 1, CV_32FC1);
  }
  cv::Mat mask;
  for (auto _ : state) {
    vxa::CoremlFeatureMap<float> matte(arrays[0].get());
    vxa::FeatureMapToSeg(matte, mask, 1);
    for (int k = 0; k < 4; ++k) {
      vxa::CoremlFeatureMap<float> map(arrays[k + 1].get());
      vxa::ConvertFeatureMap2Mat(map, vxa::kTensorFormatInterleaved, &states[k]);
    }
    benchmark::DoNotOptimize(mask.data);
  }
}
BENCHMARK(BM_RvmPostprocess)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The same network on OpenCV's DNN module with nothing around it: the image
// blob and the four states in, the matte and the four states out.
void BM_RvmBareNet(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  vxa::rvm::RvmConfig config(1, 0, DenseVersion(width));
  const auto& info = config.GetModelDescription()->GetModelInfo();
  cv::dnn::Net net = cv::dnn::readNetFromONNX(DenseBenchModels() + "/" + DenseModelName(width) + ".onnx");
  // The back end and target both model layers ask for.
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  std::vector<cv::Mat> inputs;
  for (const auto& s : info.input_shapes) {
    int sizes[4] = {s[0], s[1], s[2], s[3]};
    inputs.emplace_back(4, sizes, CV_32F, cv::Scalar(0.1));
  }
  const std::vector<cv::String> outputs = {"pha", "r1o", "r2o", "r3o", "r4o"};
  std::vector<cv::Mat> results;
  for (int i = 0; i < kDenseWarmupFrames; ++i) {
    for (size_t k = 0; k < inputs.size(); ++k) net.setInput(inputs[k], info.input_names[k]);
    net.forward(results, outputs);
  }
  const long faults = DenseMinorFaults();
  DENSE_COUNT_START();
  for (auto _ : state) {
    for (size_t i = 0; i < inputs.size(); ++i) net.setInput(inputs[i], info.input_names[i]);
    net.forward(results, outputs);
    benchmark::DoNotOptimize(results[0].data);
  }
  DENSE_COUNT_STOP();
  state.counters["faults_per_frame"] =
      benchmark::Counter(static_cast<double>(DenseMinorFaults() - faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RvmBareNet)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
