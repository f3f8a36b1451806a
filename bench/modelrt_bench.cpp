/*
 * Measures what two model pipelines cost over a bare OpenCV DNN net, and how two image resizers
 * compare with cv::resize. The model rows take their files from one temporary folder, which the
 * first of them to run fills by calling a Python script and encrypting two of the results. Each
 * model then runs in three ways: as plain ONNX, as the encrypted file through the MNN pipeline,
 * and as an mlmodelc through the Core ML pipeline. Setup stays outside the timed loops, while
 * setting inputs and fetching outputs stay inside, so the differences between rows show per-run
 * overhead. The resize rows need no model and work on random frames.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "coreml/coreml.h"
#include "util/image_process/bilinear_resize_u8c3.h"
#include "util/image_process/pil_resize.h"
#include "util/kernel/ios/coreml_pipeline.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/model_dencrypt.h"
#include "util/vxa_log.h"

namespace {

// The generated models, made once per run.
const std::string& BenchModels() {
  // A function-local static runs its initialiser once, on the first call, and later calls just
  // return the path. The model rows call this while setting up, so generation and encryption never
  // fall inside a timed loop.
  static const std::string dir = [] {
    // The process id keeps two benchmark processes running at once from writing into the same
    // folder.
    const std::string d = "/tmp/bench_modelrt_" + std::to_string(getpid());
    const std::string cmd = std::string("/usr/bin/python3 ") + VEYRA_SOURCE_DIR +
                            "/testdata/models/make_models.py " + d;
    // The model rows depend on these files, so a failing script ends the whole process instead of
    // leaving rows to fail one by one.
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::atexit([] { std::system(("rm -rf " + BenchModels()).c_str()); });
    vxa::SetLogLevel(vxa::kVxaLogError);
    // Every run shares OpenCV's one pool: 4 threads as the pipelines ask, or
    // BENCH_MODELRT_THREADS (1 gives steadier figures on a busy machine).
    const char* threads = std::getenv("BENCH_MODELRT_THREADS");
    cv::setNumThreads(threads != nullptr ? std::atoi(threads) : 4);
    // The encrypted copy is made from the same ONNX file that the bare net reads, so both rows run
    // the same network.
    if (vxa::ModelDencrypt::GetInstance()->EncryptModel(d + "/conv128.onnx", d + "/conv128.crv", 1) != 0) std::abort();
    if (vxa::ModelDencrypt::GetInstance()->EncryptModel(d + "/affine.onnx", d + "/affine.crv", 1) != 0) std::abort();
    return d;
  }();
  return dir;
}

// Makes a four-dimensional float blob of 1 x 3 x 128 x 128, which is 49,152 values. It is freshly
// allocated and therefore continuous, which the callers rely on when they view it as a single row.
cv::Mat BenchInputBlob() {
  int sizes[4] = {1, 3, 128, 128};
  cv::Mat blob(4, sizes, CV_32F);
  cv::randu(blob, -1.0f, 1.0f);
  return blob;
}

// The baseline for the two pipeline rows below: the same network and input shape with no pipeline
// around it.
void BM_BareNetForward(benchmark::State& state) {
  cv::dnn::Net net = cv::dnn::readNetFromONNX(BenchModels() + "/conv128.onnx");
  const cv::Mat blob = BenchInputBlob();
  for (auto _ : state) {
    net.setInput(blob, "input");
    cv::Mat out = net.forward("output");
    benchmark::DoNotOptimize(out.data);
  }
}
// The two-second minimum makes the library choose enough iterations for a steady mean; the tiny
// rows keep the library's default.
BENCHMARK(BM_BareNetForward)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_MnnPipelineRun(benchmark::State& state) {
  vxa::util::ModelInfo info;
  info.input_names = {"input"};
  info.output_names = {"output"};
  auto description = std::make_shared<vxa::util::PlainModelDescription>(info);
  vxa::util::MNNPipeline pipeline(BenchModels() + "/conv128.crv", description, vxa::MNNParams());
  // IsOpen returns 0 for success, so a non-zero value skips the row.
  if (pipeline.IsOpen() != 0) {
    state.SkipWithError("pipeline did not open");
    return;
  }
  const cv::Mat blob = BenchInputBlob();
  // This is a 1 x 49,152 header over the blob's memory, not a copy. The blob has to stay alive as
  // long as flat is used.
  const cv::Mat flat(1, static_cast<int>(blob.total()), CV_32F, blob.data);
  for (auto _ : state) {
    // CAFFE is MNN's name for channel-first order, which matches the layout of the blob behind
    // flat.
    pipeline.SetInputTensorData(flat, "input", MNN::Tensor::CAFFE);
    pipeline.RunSession();
    // Fetching the output belongs to the timed work, as the bare net's forward also hands back its
    // result.
    benchmark::DoNotOptimize(pipeline.GetOutputTensorData("output")->host<float>());
  }
}
BENCHMARK(BM_MnnPipelineRun)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The description names only the input here; the output name is given when the result is fetched.
void BM_CoremlPipelineRun(benchmark::State& state) {
  vxa::util::ModelInfo info;
  info.input_names = {"input"};
  auto description = std::make_shared<vxa::util::PlainModelDescription>(info);
  vxa::util::CoremlPipeline pipeline(BenchModels() + "/conv128.mlmodelc", description, vxa::CoremlParams());
  if (pipeline.IsOpen() != 0) {
    state.SkipWithError("pipeline did not open");
    return;
  }
  const cv::Mat blob = BenchInputBlob();
  const cv::Mat flat(1, static_cast<int>(blob.total()), CV_32F, blob.data);
  for (auto _ : state) {
    // The braced lists build new vectors on each pass, so that small cost is part of the measured
    // time.
    pipeline.PredictWithMLMultiArrayInputs({flat}, {"input"});
    benchmark::DoNotOptimize(pipeline.GetOutputData({"output"}));
  }
}
BENCHMARK(BM_CoremlPipelineRun)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The same comparison on a model whose run is almost free: what remains is
// the absolute cost each pipeline adds per run.
void BM_BareNetForwardTiny(benchmark::State& state) {
  cv::dnn::Net net = cv::dnn::readNetFromONNX(BenchModels() + "/affine.onnx");
  // The shape 1 x 3 x 4 x 4 holds 48 values, the same count as the 1 x 48 rows given to the
  // pipelines below. All are filled with 1.
  int sizes[4] = {1, 3, 4, 4};
  cv::Mat blob(4, sizes, CV_32F, cv::Scalar(1));
  std::vector<cv::Mat> outs;
  const std::vector<std::string> names{"scaled", "chan_sum"};
  for (auto _ : state) {
    net.setInput(blob, "input");
    // Both outputs come from one forward call, and outs is kept between passes.
    net.forward(outs, names);
    benchmark::DoNotOptimize(outs[0].data);
  }
}
BENCHMARK(BM_BareNetForwardTiny)->Unit(benchmark::kMicrosecond);

void BM_MnnPipelineRunTiny(benchmark::State& state) {
  vxa::util::ModelInfo info;
  info.input_names = {"input"};
  auto description = std::make_shared<vxa::util::PlainModelDescription>(info);
  vxa::util::MNNPipeline pipeline(BenchModels() + "/affine.crv", description, vxa::MNNParams());
  const cv::Mat flat(1, 48, CV_32F, cv::Scalar(1));
  for (auto _ : state) {
    pipeline.SetInputTensorData(flat, "input", MNN::Tensor::CAFFE);
    pipeline.RunSession();
    benchmark::DoNotOptimize(pipeline.GetOutputTensorData("scaled")->host<float>());
  }
}
BENCHMARK(BM_MnnPipelineRunTiny)->Unit(benchmark::kMicrosecond);

void BM_CoremlPipelineRunTiny(benchmark::State& state) {
  vxa::util::ModelInfo info;
  info.input_names = {"input"};
  auto description = std::make_shared<vxa::util::PlainModelDescription>(info);
  vxa::util::CoremlPipeline pipeline(BenchModels() + "/affine.mlmodelc", description, vxa::CoremlParams());
  const cv::Mat flat(1, 48, CV_32F, cv::Scalar(1));
  for (auto _ : state) {
    pipeline.PredictWithMLMultiArrayInputs({flat}, {"input"});
    // Two outputs are requested, as in the bare row; the MNN row reads only one of them.
    benchmark::DoNotOptimize(pipeline.GetOutputData({"scaled", "chan_sum"}));
  }
}
BENCHMARK(BM_CoremlPipelineRunTiny)->Unit(benchmark::kMicrosecond);

// The upper bound of randu is exclusive, so bytes run from 0 to 254. The Mat owns its pixels and
// its rows are packed without gaps.
cv::Mat BenchFrame(int w, int h) {
  cv::Mat frame(h, w, CV_8UC3);
  cv::randu(frame, 0, 255);
  return frame;
}

void BM_BilinearResizeU8C3(benchmark::State& state) {
  const cv::Mat frame = BenchFrame(1920, 1080);
  std::vector<uint8_t> out(416 * 416 * 3);
  vxa::BilinearResizeU8C3Config config;
  for (auto _ : state) {
    // Only a pointer and sizes are passed, with no row stride. That fits because a row of the new
    // frame takes exactly 1920 * 3 = 5,760 bytes.
    vxa::BilinearResizeU8C3(frame.data, out.data(), 1920, 1080, 416, 416, config);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BilinearResizeU8C3)->Unit(benchmark::kMicrosecond);

void BM_BilinearResizeU8C3NormalisedPlanar(benchmark::State& state) {
  const cv::Mat frame = BenchFrame(1920, 1080);
  // The buffer holds 416 * 416 * 3 = 519,168 floats, four times the bytes of the 8-bit row above.
  // It has to agree with out_type, since the resizer receives it as a plain byte pointer.
  std::vector<float> out(416 * 416 * 3);
  vxa::BilinearResizeU8C3Config config;
  config.normalize = true;
  config.planar = true;
  config.swap_rb = true;
  config.keep_ratio = true;
  config.out_type = vxa::kBilinearOutFloat32;
  for (auto _ : state) {
    vxa::BilinearResizeU8C3(frame.data, reinterpret_cast<uint8_t*>(out.data()), 1920, 1080, 416, 416, config);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BilinearResizeU8C3NormalisedPlanar)->Unit(benchmark::kMicrosecond);

void BM_OpenCvResize1080To416(benchmark::State& state) {
  const cv::Mat frame = BenchFrame(1920, 1080);
  cv::Mat out;
  for (auto _ : state) {
    // The zero scale factors make OpenCV derive them from the target size. The first pass
    // allocates out, and later passes reuse it because size and type stay the same.
    cv::resize(frame, out, cv::Size(416, 416), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCvResize1080To416)->Unit(benchmark::kMicrosecond);

void BM_PILResize480To224(benchmark::State& state) {
  const cv::Mat frame = BenchFrame(640, 480);
  // The resizer is built once outside the loop, so its construction is not timed.
  vxa::PILResize resize;
  cv::Mat out;
  for (auto _ : state) {
    // Width shrinks by about 2.86 and height by about 2.14, so the aspect ratio changes, just as
    // in the cv::resize row below.
    resize.ImplResize(frame, cv::Size(224, 224), out);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_PILResize480To224)->Unit(benchmark::kMicrosecond);

void BM_OpenCvResize480To224(benchmark::State& state) {
  const cv::Mat frame = BenchFrame(640, 480);
  cv::Mat out;
  for (auto _ : state) {
    cv::resize(frame, out, cv::Size(224, 224), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCvResize480To224)->Unit(benchmark::kMicrosecond);

}  // namespace
