/*
 * Times the MobileNetV2 classifiers end to end on two back ends, beside bare OpenCV DNN forwards
 * of ONNX networks, so the gap between the rows shows what resizing, normalisation and scoring
 * add. The emotion rows read installed models, while the scene rows use a model generated once per
 * process in a temporary folder. The benchmark argument picks the back-end class and the model's
 * suffix together, and ClsRun then drives either one through the common Classifier interface. A
 * photograph or installed model that is absent skips the row, but a failure while generating the
 * scene model aborts the whole process.
 */
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "classifier/classify_config.h"
#include "classifier/ios/coreml_mobilenetv2_classifier.h"
#include "classifier/mnn/mnn_mobilenetv2_classifier.h"
#include "util/model_dencrypt.h"
#include "util/vxa_log.h"

namespace {

// Pin the process to two cores (taskset -c 2,3) to read these as the
// two-core figures; OpenCV runs two threads.
constexpr int kClsBenchThreads = 2;

// The environment variable wins over the macro of the same name, which is the folder fixed at
// build time. A variable set to an empty string still counts as set.
std::string ClsBenchModels() {
  const char* d = std::getenv("VEYRA_MODELS_DIR");
  return d != nullptr ? d : VEYRA_MODELS_DIR;
}

// The generated scene model of the classifier tests (the task's tensor
// names and shapes; no trained scene network is installed), made once.
struct ClsBenchFolder {
  std::string path;
  // Runs at process exit, since the one instance is a function-local static. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  ~ClsBenchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

const std::string& ClsGeneratedModels() {
  static ClsBenchFolder folder;
  // The static initialiser runs the lambda once, however many rows ask for the folder. It needs
  // folder to be constructed first, so the order of the two statics matters.
  static const bool made = [] {
    folder.path = "/tmp/bench_classifier_" + std::to_string(getpid());
    // mkdir also fails when the folder exists, so a run does not pick up models left by an earlier
    // process with the same id.
    if (mkdir(folder.path.c_str(), 0700) != 0) std::abort();
    const std::string cmd = std::string("/usr/bin/python3 ") + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxa/src/classifier/test/classifier_oracle.py models " + folder.path;
    if (std::system(cmd.c_str()) != 0) std::abort();
    // The sealed file is made from the same ONNX file that BM_SceneBareForward reads, so both time
    // one network.
    if (vxa::ModelDencrypt::GetInstance()->EncryptModel(folder.path + "/cls_t9.onnx", folder.path + "/cls_t9.crv", 1) !=
        0) {
      std::abort();
    }
    return true;
  }();
  (void)made;
  return folder.path;
}

cv::Mat ClsBenchFace() {
  const cv::Mat photo = cv::imread(std::string(VEYRA_SKIMAGE_DATA) + "/astronaut.png", cv::IMREAD_COLOR);
  // An empty photograph is passed on for the caller to test, because cropping it would throw. The
  // clone gives the crop its own continuous pixels.
  return photo.empty() ? photo : photo(cv::Rect(174, 66, 96, 96)).clone();
}

cv::Mat ClsBenchFrame1080p() {
  const cv::Mat photo = cv::imread(std::string(VEYRA_SKIMAGE_DATA) + "/coffee.png", cv::IMREAD_COLOR);
  cv::Mat frame;
  // Stretches the photograph to 1920 x 1080 without keeping its aspect ratio. Without a photograph
  // the frame stays empty, and BM_SceneP1080 skips.
  if (!photo.empty()) cv::resize(photo, frame, cv::Size(1920, 1080), 0, 0, cv::INTER_LINEAR);
  return frame;
}

std::unique_ptr<vxa::Classifier> ClsBenchBackEnd(bool mnn, const std::string& path,
                                                  const vxa::ClassificationConfig& config) {
  if (mnn) return std::make_unique<vxa::MNNMobilenetv2Classifier>(path, config);
  return std::make_unique<vxa::CoremlMobilenetv2Classifier>(path, config);
}

void ClsRun(benchmark::State& state, vxa::Classifier& classifier, const cv::Mat& image) {
  std::vector<vxa::ClassificationResult> results;
  // Three untimed runs keep first-use costs out of the figures. Their return codes can be ignored
  // because the timed loop checks its own.
  for (int i = 0; i < 3; ++i) classifier.Classify(image, results, -1);
  for (auto _ : state) {
    if (classifier.Classify(image, results, -1) != 0) {
      state.SkipWithError("classification failed");
      // SkipWithError only marks the row as failed; the loop has to be left explicitly.
      return;
    }
    benchmark::DoNotOptimize(results.data());
  }
}

// Runs the network alone on one random blob of shape 1 x 3 x side x side, with values from -1 to
// 1. The input and output names must match the tensors in the ONNX file.
void ClsBareForward(benchmark::State& state, const std::string& onnx, int side, const std::string& input,
                    const std::string& output) {
  cv::dnn::Net net = cv::dnn::readNetFromONNX(onnx);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  const int sizes[4] = {1, 3, side, side};
  cv::Mat blob(4, sizes, CV_32F);
  cv::randu(blob, -1.0, 1.0);
  cv::Mat out;
  for (int i = 0; i < 3; ++i) {
    net.setInput(blob, input);
    out = net.forward(output);
  }
  for (auto _ : state) {
    net.setInput(blob, input);
    out = net.forward(output);
    benchmark::DoNotOptimize(out.data);
  }
}

// The installed emotion network on a 96 x 96 face crop: resize to 128,
// normalisation, the network (grey, 64 x 64) and the task's scores.
// Argument: engine (0 compiled folder, 1 sealed file).
void BM_EmotionPerFace(benchmark::State& state) {
  vxa::SetLogLevel(vxa::kVxaLogError);
  cv::setNumThreads(kClsBenchThreads);
  const bool mnn = state.range(0) == 1;
  const cv::Mat face = ClsBenchFace();
  const std::string path = ClsBenchModels() + "/classifier_emotion" + (mnn ? ".mnn" : ".mlmodelc");
  auto classifier = ClsBenchBackEnd(mnn, path, vxa::ClassificationConfig(vxa::kEmotion));
  // IsOpen returns 0 on success, so a non-zero value here means the model did not open.
  if (face.empty() || classifier->IsOpen() != 0) {
    state.SkipWithError("no photograph or no installed emotion network (run scripts/install-deps)");
    return;
  }
  ClsRun(state, *classifier, face);
}
BENCHMARK(BM_EmotionPerFace)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EmotionBareForward(benchmark::State& state) {
  cv::setNumThreads(kClsBenchThreads);
  const std::string onnx = ClsBenchModels() + "/classifier_emotion.mlmodelc/model.onnx";
  struct stat st {};
  // readNetFromONNX throws on a file it cannot read, so a missing model is caught here and
  // reported as a skip.
  if (stat(onnx.c_str(), &st) != 0) {
    state.SkipWithError("no installed emotion network");
    return;
  }
  ClsBareForward(state, onnx, 128, "input", "probs");
}
BENCHMARK(BM_EmotionBareForward)->Unit(benchmark::kMillisecond);

// A scene task (59 scenes, 224 x 224 input) on a 1080p frame: the
// classifier's resize and normalisation of the whole frame dominate its
// small generated model. Argument: engine.
void BM_SceneP1080(benchmark::State& state) {
  vxa::SetLogLevel(vxa::kVxaLogError);
  cv::setNumThreads(kClsBenchThreads);
  const bool mnn = state.range(0) == 1;
  const std::string base = ClsGeneratedModels() + "/cls_t9";
  auto classifier = ClsBenchBackEnd(mnn, base + (mnn ? ".crv" : ".mlmodelc"), vxa::ClassificationConfig(vxa::kScene59));
  const cv::Mat frame = ClsBenchFrame1080p();
  if (frame.empty() || classifier->IsOpen() != 0) {
    state.SkipWithError("no photograph or the scene model did not open");
    return;
  }
  ClsRun(state, *classifier, frame);
}
BENCHMARK(BM_SceneP1080)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SceneBareForward(benchmark::State& state) {
  cv::setNumThreads(kClsBenchThreads);
  // "466" is the name of the output tensor, not an index. Generation happens on demand, so this
  // row also works when it is filtered to run alone.
  ClsBareForward(state, ClsGeneratedModels() + "/cls_t9.onnx", 224, "input.1", "466");
}
BENCHMARK(BM_SceneBareForward)->Unit(benchmark::kMillisecond);

}  // namespace
