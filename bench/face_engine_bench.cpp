// The face engine per 1080p frame with one face, as a face tracker runs it:
// the camera detector's installed face model finds the face, then the
// engine places its landmarks, aligns it, embeds it and names it against a
// gallery of ten identities. Also the engine's step alone (landmarks to
// name) on a given face box. Run pinned to two cores:
//   taskset -c 4,5 bench/bench_face_engine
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

#include "application/face_recognition/face_engine/face_engine.h"
#include "face_engine_support.h"
#include "models_folder.h"
#include "util/vxa_log.h"

namespace {

struct FaceBenchFolder {
  std::string path;
  ~FaceBenchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// The engine's face detector, made once.
const std::pair<std::string, std::string>& FaceBenchDetector() {
  static FaceBenchFolder folder;
  static const std::pair<std::string, std::string> made = [] {
    const std::string d = "/tmp/bench_face_engine_" + std::to_string(getpid());
    if (mkdir(d.c_str(), 0700) != 0) std::abort();
    folder.path = d;
    if (std::getenv("VEYRA_MODELS_DIR") == nullptr) setenv("VEYRA_MODELS_DIR", VEYRA_MODELS_DIR, 0);
    vxa::SetLogLevel(vxa::kVxaLogError);
    cv::setNumThreads(2);
    return face_engine_support::EngineDetectorModel(d);
  }();
  return made;
}

// The astronaut's head and shoulders, 500 px high, on a 1080p frame.
cv::Mat FaceBenchFrame() {
  const cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(90, 100, 110));
  if (photo.empty()) return frame;
  cv::Mat big;
  cv::resize(photo, big, cv::Size(500, 500), 0, 0, cv::INTER_LINEAR);
  big.copyTo(frame(cv::Rect(700, 300, 500, 500)));
  return frame;
}

constexpr float kFaceBenchScore = 0.5f;

// Argument: the engine (0 compiled folder, 1 sealed file); 1 for the whole
// frame (face detection first), 0 for the engine's step alone.
void BM_FaceEngine(benchmark::State& state) {
  const int engine = static_cast<int>(state.range(0));
  const bool detect = state.range(1) == 1;
  const auto& detector_model = FaceBenchDetector();
  const std::string models = veyra_models_test::ModelsFolder();
  const std::string ext = engine == 0 ? ".mlmodelc" : ".mnn";
  vxa::face_recognition::FaceRecognitionConfig config(engine == 0 ? detector_model.first : detector_model.second,
                                                     models + "/feature_face112" + ext,
                                                     models + "/face_landmarks98" + ext);
  vxa::face_recognition::FaceEngine face_engine(config, engine, engine);
  const vxa::camera::Yolov8DetectionConfig face_config(vxa::camera::kFace, "abcd1234");
  vxa::camera::Yolov8DetectorContext faces(models + "/abcd1234" + ext, face_config,
                                           engine == 0 ? vxa::kAIEngineCoreML : vxa::kAIEngineMNN);
  if (face_engine.IsOpen() != 0 || faces.IsOpen() != 0) {
    state.SkipWithError("no installed face models: run tools/models/install_models.py");
    return;
  }
  cv::Mat frame = FaceBenchFrame();
  vxa::ObjectDetection face;
  if (!face_engine_support::EngineFindFace(frame, &face)) {
    state.SkipWithError("no face found on the frame");
    return;
  }
  cv::RNG rng(3);
  for (int k = 0; k < 10; ++k) {
    std::vector<float> other(256);
    for (float& v : other) v = static_cast<float>(rng.gaussian(1.0));
    face_engine.Insert("person " + std::to_string(k), other);
  }
  vxa::ObjectDetection enrolled = face;
  if (face_engine.GetFeature(frame, enrolled) != 0) {
    state.SkipWithError("the engine failed on the face");
    return;
  }
  face_engine.Insert("astronaut", enrolled.feature);
  bool recognised = false;
  size_t count = 0;
  for (auto _ : state) {
    std::vector<vxa::ObjectDetection> found;
    if (detect) {
      if (faces.Detect(frame, found, true) != 0 || found.empty()) state.SkipWithError("face detection failed");
    } else {
      found.push_back(face);
    }
    size_t kept = 0;
    for (auto& f : found) {
      // The faces a tracker follows, not the detector's weak candidates.
      if (f.score < kFaceBenchScore) continue;
      ++kept;
      f.keypoints.clear();
      if (face_engine.GetFeature(frame, f) != 0) continue;
      vxa::face_recognition::QueryResult result;
      face_engine.Recognize(f.feature, result);
      recognised = recognised || result.name == "astronaut";
    }
    count = kept;
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["faces"] = static_cast<double>(count);
  if (!recognised) state.SkipWithError("the face was not recognised");
}
BENCHMARK(BM_FaceEngine)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace
