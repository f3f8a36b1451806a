// The camera detector on a 1080p frame: the whole Detect (letterbox,
// normalisation, network, decoding) on each engine, against a bare forward
// of the same network file on an input made ahead, for a generated network
// and for the installed COCO model (trained, 640 x 640). Run pinned to two
// cores:
//   taskset -c 0,1 bench/bench_camera_detector
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "detector/yolov8_detector/camera/detector_config.h"
#include "detector/yolov8_detector/camera/yolov8_camera_steps.h"
#include "detector/yolov8_detector/camera/yolov8_detector_context.h"
#include "util/model_dencrypt.h"
#include "util/vxa_log.h"

namespace {

struct CameraBenchFolder {
  std::string path;
  ~CameraBenchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// A network of the whiteboard model's tensors and a small detector's cost,
// made once per run, as a plain file, a compiled folder and a sealed file.
const std::string& CameraBenchModels() {
  static CameraBenchFolder folder;
  static const bool made = [] {
    const std::string d = "/tmp/bench_camera_" + std::to_string(getpid());
    if (mkdir(d.c_str(), 0700) != 0) std::abort();
    folder.path = d;
    const std::string cmd = std::string("/usr/bin/python3 ") + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxa/src/detector/yolov8_detector/camera/test/make_camera_models.py " + d +
                            " --bench";
    if (std::system(cmd.c_str()) != 0) std::abort();
    vxa::SetLogLevel(vxa::kVxaLogError);
    const char* threads = std::getenv("BENCH_CAMERA_THREADS");
    cv::setNumThreads(threads != nullptr ? std::atoi(threads) : 2);
    if (vxa::ModelDencrypt::GetInstance()->EncryptModel(d + "/whiteboard_bench.onnx", d + "/whiteboard_bench.crv",
                                                        1) != 0) {
      std::abort();
    }
    return true;
  }();
  (void)made;
  return folder.path;
}

cv::Mat CameraBenchFrame() {
  cv::Mat frame(1080, 1920, CV_8UC3);
  cv::randu(frame, 0, 256);
  cv::rectangle(frame, cv::Rect(600, 300, 700, 420), cv::Scalar(240, 240, 240), cv::FILLED);
  return frame;
}

constexpr int kCameraWarmupFrames = 3;

// Whole detections of the bench frame, after a few to warm up.
void CameraBenchDetectFrames(vxa::camera::Yolov8DetectorContext& context, bool mnn, benchmark::State& state) {
  const cv::Mat frame = CameraBenchFrame();
  std::vector<vxa::ObjectDetection> found;
  for (int i = 0; i < kCameraWarmupFrames; ++i) context.Detect(frame, found, true);
  for (auto _ : state) {
    found.clear();
    if (context.Detect(frame, found, true) != 0) state.SkipWithError("detect failed");
    benchmark::DoNotOptimize(found.data());
  }
  state.SetLabel(mnn ? "mnn" : "coreml");
}

// Argument: the engine (0 compiled folder, 1 sealed file).
void BM_CameraDetect(benchmark::State& state) {
  const bool mnn = state.range(0) == 1;
  vxa::camera::Yolov8DetectionConfig config(vxa::camera::kWhiteboard, "ba4086f5");
  config.score_threshold = 0.5f;
  config.nms_threshold = 0.2f;
  const std::string path = CameraBenchModels() + "/whiteboard_bench" + (mnn ? ".crv" : ".mlmodelc");
  vxa::camera::Yolov8DetectorContext context(path, config, mnn ? vxa::kAIEngineMNN : vxa::kAIEngineCoreML);
  if (context.IsOpen() != 0) {
    state.SkipWithError("context did not open");
    return;
  }
  CameraBenchDetectFrames(context, mnn, state);
}
BENCHMARK(BM_CameraDetect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// Forward runs of a 640 x 640 network on the frame letterboxed once.
void CameraBenchForward(cv::dnn::Net& net, benchmark::State& state) {
  cv::Mat letterboxed;
  cv::resize(CameraBenchFrame(), letterboxed, cv::Size(640, 360));
  cv::copyMakeBorder(letterboxed, letterboxed, 140, 140, 0, 0, cv::BORDER_CONSTANT, cv::Scalar(114, 114, 114));
  const cv::Mat blob = cv::dnn::blobFromImage(letterboxed, 1.0 / 255.0, cv::Size(), cv::Scalar(), true);
  cv::Mat out;
  for (int i = 0; i < kCameraWarmupFrames; ++i) {
    net.setInput(blob, "images");
    out = net.forward("output0");
  }
  for (auto _ : state) {
    net.setInput(blob, "images");
    out = net.forward("output0");
    benchmark::DoNotOptimize(out.data);
  }
}

// The same network file, forward only, on an input prepared once.
void BM_CameraBareForward(benchmark::State& state) {
  cv::dnn::Net net = cv::dnn::readNetFromONNX(CameraBenchModels() + "/whiteboard_bench.onnx");
  CameraBenchForward(net, state);
}
BENCHMARK(BM_CameraBareForward)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// What the detector adds to the network on every frame before the run: the
// letterbox, normalisation and planar layout of the input.
void BM_CameraPrepare(benchmark::State& state) {
  const vxa::camera::Yolov8DetectionConfig config(vxa::camera::kWhiteboard, "ba4086f5");
  const cv::Mat frame = CameraBenchFrame();
  vxa::camera::CameraLetterbox box;
  cv::Mat planar;
  for (auto _ : state) {
    vxa::camera::CameraPrepareInput(frame, config.GetModelDescription()->GetModelInfo(), 114, box, planar);
    benchmark::DoNotOptimize(planar.data);
  }
}
BENCHMARK(BM_CameraPrepare)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// The installed COCO model (scripts/install-deps), as install_models.py
// lays it out.
std::string CameraBenchCoco(const char* suffix) {
  std::string folder;
  if (const char* d = std::getenv("VEYRA_MODELS_DIR")) {
    folder = d;
  } else if (const char* x = std::getenv("XDG_DATA_HOME")) {
    folder = std::string(x) + "/veyra/models";
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home ? home : "") + "/.local/share/veyra/models";
  }
  return folder + "/coco80cls/1234abcd" + suffix;
}

// Argument: the engine (0 compiled folder, 1 sealed file).
void BM_CameraDetectCoco(benchmark::State& state) {
  const bool mnn = state.range(0) == 1;
  CameraBenchModels();  // the log level and threads
  vxa::camera::Yolov8DetectionConfig config(vxa::camera::kCoco, "1234abcd");
  config.score_threshold = 0.3f;
  vxa::camera::Yolov8DetectorContext context(CameraBenchCoco(mnn ? ".mnn" : ".mlmodelc"), config,
                                             mnn ? vxa::kAIEngineMNN : vxa::kAIEngineCoreML);
  if (context.IsOpen() != 0) {
    state.SkipWithError("no installed COCO model: run scripts/install-deps");
    return;
  }
  CameraBenchDetectFrames(context, mnn, state);
}
BENCHMARK(BM_CameraDetectCoco)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_CameraCocoBareForward(benchmark::State& state) {
  CameraBenchModels();
  const std::string path = CameraBenchCoco(".mlmodelc") + "/model.onnx";
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("no installed COCO model: run scripts/install-deps");
    return;
  }
  cv::dnn::Net net = cv::dnn::readNetFromONNX(path);
  CameraBenchForward(net, state);
}
BENCHMARK(BM_CameraCocoBareForward)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// A model output held in memory, read as the engines' maps are.
class CameraBenchMap : public vxa::FeatureMap<float> {
 public:
  explicit CameraBenchMap(const cv::Mat& out)
      : out_(out), data_(out_.ptr<float>()), values_(out_.size[1]), anchors_(out_.size[2]) {}
  int Channel() const override { return 1; }
  int Width() const override { return anchors_; }
  int Height() const override { return values_; }
  int ElementSize() const override { return values_ * anchors_; }
  float* Ptr() const override { return data_; }
  float At(int, int, int h, int w) const override { return data_[static_cast<size_t>(h) * anchors_ + w]; }

 private:
  cv::Mat out_;
  float* data_;
  int values_;
  int anchors_;
};

// The detector's own work on a frame, the network aside: the input's
// letterbox, normalisation and planar layout, then the reading and
// decoding of the COCO network's 3549 rows of the same frame.
void BM_CameraCocoSteps(benchmark::State& state) {
  CameraBenchModels();
  const std::string path = CameraBenchCoco(".mlmodelc") + "/model.onnx";
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("no installed COCO model: run scripts/install-deps");
    return;
  }
  vxa::camera::Yolov8DetectionConfig config(vxa::camera::kCoco, "1234abcd");
  config.score_threshold = 0.3f;
  const cv::Mat frame = CameraBenchFrame();
  vxa::camera::CameraLetterbox box;
  cv::Mat planar;
  vxa::camera::CameraPrepareInput(frame, config.GetModelDescription()->GetModelInfo(), 114, box, planar);
  cv::dnn::Net net = cv::dnn::readNetFromONNX(path);
  const int dims[] = {1, 3, planar.rows, planar.cols};
  net.setInput(cv::Mat(4, dims, CV_32F, planar.ptr<float>()), "images");
  const CameraBenchMap map(net.forward("output0").clone());
  std::vector<std::vector<float>> rows;
  std::vector<vxa::ObjectDetection> found;
  for (auto _ : state) {
    vxa::camera::CameraPrepareInput(frame, config.GetModelDescription()->GetModelInfo(), 114, box, planar);
    found.clear();
    if (vxa::camera::CameraReadRows(map, config, rows) != 0) state.SkipWithError("rows not read");
    vxa::camera::CameraDecodeRows(rows, config, box, found);
    benchmark::DoNotOptimize(found.data());
  }
}
BENCHMARK(BM_CameraCocoSteps)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
