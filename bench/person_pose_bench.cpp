// Person detection and pose per 1080p frame: the Yolov3 detector with the
// installed person, car and dog model (trained, 416 x 416), the pose
// estimator on one person with the installed pose model (trained, 192 x
// 256) and with a generated network of its tensors (the crop and decoding
// alone), and detection then pose of every person found, as a tracker runs
// them, on each engine. Run pinned to two cores:
//   taskset -c 0,1 bench/bench_person_pose
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "detector/yolov3_detector/yolov3_detector_context.h"
#include "pose_estimator/2d/pose_estimator_context.h"
#include "util/model_dencrypt.h"
#include "util/vxa_log.h"

namespace {

struct PoseBenchFolder {
  std::string path;
  ~PoseBenchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

const std::string& PoseBenchModels() {
  static PoseBenchFolder folder;
  static const bool made = [] {
    const std::string d = "/tmp/bench_person_pose_" + std::to_string(getpid());
    if (mkdir(d.c_str(), 0700) != 0) std::abort();
    folder.path = d;
    const std::string cmd = std::string("/usr/bin/python3 ") + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxa/src/pose_estimator/2d/test/make_pose_models.py " + d;
    if (std::system(cmd.c_str()) != 0) std::abort();
    if (vxa::ModelDencrypt::GetInstance()->EncryptModel(d + "/pose.onnx", d + "/pose.crv", 1) != 0) std::abort();
    vxa::SetLogLevel(vxa::kVxaLogError);
    const char* threads = std::getenv("BENCH_POSE_THREADS");
    cv::setNumThreads(threads != nullptr ? std::atoi(threads) : 2);
    return true;
  }();
  (void)made;
  return folder.path;
}

std::string PoseBenchInstalled(const std::string& base, bool mnn) {
  const char* env = std::getenv("VEYRA_MODELS_DIR");
  return std::string(env != nullptr ? env : VEYRA_MODELS_DIR) + base + (mnn ? ".mnn" : ".mlmodelc");
}

std::string PoseBenchYolov3(bool mnn) { return PoseBenchInstalled("/yolov3/a3f0c7d2", mnn); }

std::string PoseBenchPose(bool mnn) { return PoseBenchInstalled("/pose2d/5e1b7c90", mnn); }

std::string PoseBenchGenerated(bool mnn) { return PoseBenchModels() + (mnn ? "/pose.crv" : "/pose.mlmodelc"); }

// The astronaut twice on a 1080p frame.
cv::Mat PoseBenchFrame() {
  const cv::Mat photo = cv::imread(VEYRA_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(90, 100, 110));
  if (photo.empty()) return frame;
  cv::Mat big;
  cv::resize(photo, big, cv::Size(900, 900), 0, 0, cv::INTER_LINEAR);
  big.copyTo(frame(cv::Rect(60, 90, 900, 900)));
  cv::flip(big, big, 1);
  big.copyTo(frame(cv::Rect(960, 90, 900, 900)));
  return frame;
}

constexpr int kPoseWarmupFrames = 2;

// Argument: the engine (0 compiled folder, 1 sealed file).
void BM_PersonDetect(benchmark::State& state) {
  const bool mnn = state.range(0) == 1;
  PoseBenchModels();
  vxa::Yolov3DetectorContext detector(PoseBenchYolov3(mnn), vxa::Yolov3DetectionConfig(vxa::PersonCarDog),
                                      mnn ? vxa::kAIEngineMNN : vxa::kAIEngineCoreML);
  if (detector.IsOpen() != 0) {
    state.SkipWithError("no installed Yolov3 model: run tools/models/install_models.py");
    return;
  }
  const cv::Mat frame = PoseBenchFrame();
  std::vector<vxa::ObjectDetection> found;
  for (int i = 0; i < kPoseWarmupFrames; ++i) detector.Detect(frame, found, true);
  for (auto _ : state) {
    found.clear();
    if (detector.Detect(frame, found, true) != 0) state.SkipWithError("detection failed");
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["found"] = static_cast<double>(found.size());
}
BENCHMARK(BM_PersonDetect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// One person's pose on the frame. Arguments: the engine, then 1 for the
// installed model or 0 for the generated network.
void BM_Pose(benchmark::State& state) {
  const bool mnn = state.range(0) == 1;
  PoseBenchModels();
  vxa::PoseEstimatorContext pose(state.range(1) == 1 ? PoseBenchPose(mnn) : PoseBenchGenerated(mnn),
                                 vxa::PoseEstimatorConfig(),
                                 mnn ? vxa::kAIEngineMNN : vxa::kAIEngineCoreML);
  if (pose.IsOpen() != 0) {
    state.SkipWithError("pose model did not open: run tools/models/install_models.py");
    return;
  }
  const cv::Mat frame = PoseBenchFrame();
  const cv::Rect2d box(80, 100, 700, 880);
  std::vector<vxa::PoseEstimationResult> joints;
  for (auto _ : state) {
    joints.clear();
    if (pose.PoseEstimate(frame, box, joints) != 0) state.SkipWithError("pose failed");
    benchmark::DoNotOptimize(joints.data());
  }
}
BENCHMARK(BM_Pose)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Detection, then the pose of every person found.
void BM_PersonDetectAndPose(benchmark::State& state) {
  const bool mnn = state.range(0) == 1;
  const vxa::AIEngineType engine = mnn ? vxa::kAIEngineMNN : vxa::kAIEngineCoreML;
  PoseBenchModels();
  vxa::Yolov3DetectorContext detector(PoseBenchYolov3(mnn), vxa::Yolov3DetectionConfig(vxa::PersonCarDog), engine);
  vxa::PoseEstimatorContext pose(PoseBenchPose(mnn), vxa::PoseEstimatorConfig(), engine);
  if (detector.IsOpen() != 0 || pose.IsOpen() != 0) {
    state.SkipWithError("no installed model: run tools/models/install_models.py");
    return;
  }
  const cv::Mat frame = PoseBenchFrame();
  size_t persons = 0;
  for (auto _ : state) {
    std::vector<vxa::ObjectDetection> found;
    detector.Detect(frame, found, true);
    persons = 0;
    for (const auto& d : found) {
      if (d.class_id != 0 || d.score < 0.3f) continue;
      std::vector<vxa::PoseEstimationResult> joints;
      pose.PoseEstimate(frame, d.box, joints);
      benchmark::DoNotOptimize(joints.data());
      ++persons;
    }
  }
  state.counters["persons"] = static_cast<double>(persons);
}
BENCHMARK(BM_PersonDetectAndPose)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace
