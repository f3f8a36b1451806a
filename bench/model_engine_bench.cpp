// Whole installed networks through the model engine's reader, with the
// engine's own convolution and with the reader's, on the same input. Each
// row first checks that both give the same outputs.
//   BENCH_MODEL_ENGINE_THREADS: threads of OpenCV's pool (default 2).
// Side by side, in turn:
//   bench_model_engine --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "fast_convolution.h"
#include "models_folder.h"
#include "onnx_graph.h"

namespace {

// Two nets built from the same model bytes, plus what is needed to drive either one. The entry at
// index i of inputs belongs to graph.inputs[i], which supplies its name. A non-empty error means
// the nets must not be timed.
struct Loaded {
  cv::dnn::Net reader, engine;
  mnn_layer::OnnxGraphInfo graph;
  std::vector<cv::Mat> inputs;
  std::vector<std::string> outputs;
  std::string error;
};

Loaded Load(const std::string& version) {
  Loaded l;
  const char* threads = std::getenv("BENCH_MODEL_ENGINE_THREADS");
  // This sets OpenCV's process-wide pool, so both nets run with the same thread count. Text that
  // is not a number becomes 0 through atoi, which makes OpenCV run sequentially.
  cv::setNumThreads(threads != nullptr ? std::atoi(threads) : 2);
  const std::string path = veyra_models_test::ModelsFolder() + "/" + version + ".mlmodelc/model.onnx";
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened yields no bytes, so this one test covers a missing model as well
  // as one that does not parse. The graph must be filled before the code below takes input shapes
  // and output names from it.
  if (bytes.empty() ||
      !mnn_layer::ParseOnnxGraph(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &l.graph)) {
    l.error = "no installed network at " + path;
    return l;
  }
  l.reader = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
  l.engine = mnn_layer::ReadOnnxWithFastConvolution(bytes.data(), bytes.size());
  // The fixed seed gives a network the same inputs on each load, so the reader and engine rows
  // work on equal data.
  cv::RNG rng(1);
  for (const auto& v : l.graph.inputs) {
    std::vector<int> dims(v.dims.begin(), v.dims.end());
    cv::Mat m(static_cast<int>(dims.size()), dims.data(), CV_32F);
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    l.inputs.push_back(m);
  }
  for (const auto& o : l.graph.outputs) l.outputs.push_back(o.name);
  std::vector<cv::Mat> a, b;
  for (cv::dnn::Net* net : {&l.reader, &l.engine}) {
    for (size_t i = 0; i < l.inputs.size(); ++i) net->setInput(l.inputs[i], l.graph.inputs[i].name);
  }
  // Passing the same name list to both nets lines the results up, so a[i] and b[i] are the same
  // output.
  l.reader.forward(a, l.outputs);
  l.engine.forward(b, l.outputs);
  for (size_t i = 0; i < a.size(); ++i) {
    // The tolerance grows with the reader's largest magnitude but has a floor: a peak of 50 allows
    // a difference of 0.005, while a peak of 0.2 still allows 0.0001.
    const double scale = std::max(1.0, cv::norm(a[i], cv::NORM_INF));
    // Sizes are compared first because cv::norm raises an error on two arrays of different shape.
    // If several outputs differ, the last one is named.
    if (a[i].size != b[i].size || cv::norm(a[i], b[i], cv::NORM_INF) > 1e-4 * scale) {
      l.error = "the engine's output " + l.outputs[i] + " differs from the reader's";
    }
  }
  return l;
}

// Loading and the equality check happen before the timed loop, and both nets are built whichever
// is measured.
void BM_Network(benchmark::State& state, const std::string& version, bool engine) {
  Loaded l = Load(version);
  if (!l.error.empty()) {
    state.SkipWithError(l.error.c_str());
    return;
  }
  cv::dnn::Net& net = engine ? l.engine : l.reader;
  std::vector<cv::Mat> out;
  for (auto _ : state) {
    for (size_t i = 0; i < l.inputs.size(); ++i) net.setInput(l.inputs[i], l.graph.inputs[i].name);
    net.forward(out, l.outputs);
    benchmark::DoNotOptimize(out.data());
  }
}

const struct {
  const char* version;
  const char* name;
} kNetworks[] = {{"4eadeda7", "matting_light_256x144"},
                 {"1d7aeb29", "matting_recurrent_512x288"},
                 {"520b8331", "detector_416"},
                 {"classifier_gender", "classifier_112"}};

// The lambda runs during static initialisation for its side effect, adding eight rows, such as
// detector_416/engine. Model files are opened only when a row runs.
const bool kRegistered = [] {
  for (const auto& n : kNetworks) {
    for (bool engine : {false, true}) {
      // The callback runs long after this loop has ended, so it holds its own copies of the
      // version and the flag.
      benchmark::RegisterBenchmark((std::string(n.name) + (engine ? "/engine" : "/reader")).c_str(),
                                   [v = std::string(n.version), engine](benchmark::State& s) { BM_Network(s, v, engine); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(2.0);
    }
  }
  return true;
}();

}  // namespace
