// Per-frame time of the long-term trackers at 1080p. The base and the CF
// tracker run Staple with detection assist: the installed trained person detector (person
// version e0547af4) looks at the frame every sixth frame, and two persons
// stand in the frame so that the near-person check runs as well, its
// appearance compared by an engineered colour-histogram embedding (no
// trained re-identification network is installed). The test tracker runs
// beside it, and the face tracker on the installed face networks. The deep
// tracker runs the Siamese algorithm on its engineered networks (fixed
// weights, not trained) with the same detector. The ball and head trackers
// run the Siamese algorithm too; no ball or head detector network is
// installed, so their detectors hand back the true boxes of the frame, as in
// the trackers' tests (each of these entries says so in its label). The FEAR
// tracker runs its engineered networks and has no detector. The
// Staple person tracker and the short-term tracker run on the same frames,
// and the UAV person tracker on the fixed-memory Staple person variant with
// the trained person network (version bc1f83c5) every fifth frame. Run on
// two cores: taskset -c 4,5 bench_longterm_tracker

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "covered_sequences.h"
#include "detector/yolov8_detector/camera/detector_config.h"
#include "detector/yolov8_detector/camera/yolov8_detector_context.h"
#include "face_engine_support.h"
#include "scratch_dir.h"
#include "application/face_recognition/face_engine/face_engine.h"
#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/mmdetection_context.h"
#include "trackerv2/controller/longtermtracker/longterm_cf_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_face_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_test_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_tracker.h"
#include "trackerv2/controller/longtermtracker/staple_person_tracker.h"
#include "trackerv2/controller/longtermtracker/uav_person_tracker.h"
#include "trackerv2/controller/shorttermtracker/shortterm_tracker.h"
#include "trackerv2/library/staple/staple_tracker.h"
#include "trackerv2/person_tracker_lite.h"
#include "longterm_match_support.h"
#include "trackerv2/controller/longtermtracker/longterm_ball_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_deep_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_fear_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_head_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_light_mb_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_light_tracker.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/library/feartrack/fear_tracker.h"
#include "trackerv2/library/lighttrack/light_tracker.h"
#include "trackerv2/library/siamrpn/siamrpn_tracker.h"
#include "util/model_dencrypt.h"
#include "util/vxa_log.h"

namespace {

constexpr const char* kLtbPersonVersion = "e0547af4";

std::string LtbModels() {
  const char* d = std::getenv("VEYRA_MODELS_DIR");
  return d != nullptr ? d : VEYRA_MODELS_DIR;
}

// Two astronaut figures on grass, 1920 x 1080; the first walks right.
struct LtbFrames {
  std::vector<cv::Mat> frames;
  cv::Rect first;
};

const LtbFrames& LtbBenchFrames() {
  static const LtbFrames f = [] {
    LtbFrames out;
    cv::Mat bg = cv::imread(std::string(coverseq::kPhotos) + "grass.png");
    cv::Mat figure = coverseq::AstronautFigure();
    if (bg.empty() || figure.empty()) return out;
    cv::resize(bg, bg, cv::Size(1920, 1080));
    cv::resize(figure, figure, cv::Size(), 2.5, 2.5, cv::INTER_AREA);
    for (int i = 0; i < 60; ++i) {
      const cv::Rect r(500 + 4 * i, 300, figure.cols, figure.rows);
      cv::Mat frame = bg.clone();
      figure.copyTo(frame(cv::Rect(r.x + figure.cols + 40, 300, figure.cols, figure.rows)));
      figure.copyTo(frame(r));
      out.frames.push_back(frame);
      if (i == 0) out.first = r;
    }
    return out;
  }();
  return f;
}

template <typename Base>
class LtbTracker : public Base {
 public:
  LtbTracker(std::shared_ptr<vxa::TrackerAlgorithm> algorithm, float threshold) : Base(std::move(algorithm)) {
    this->valid_conf_ = threshold;
  }

 protected:
  std::shared_ptr<vxa::Detector> CreateDetector() override {
    vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, vxa::mmdet::kRatio1x1, kLtbPersonVersion);
    config.detection_params.score_threshold = 0.3f;
    return std::make_shared<vxa::mmdet::MMDetectionContext>(LtbModels() + "/" + kLtbPersonVersion + ".mnn", config,
                                                            vxa::kAIEngineMNN, false);
  }
  std::shared_ptr<vxa::FailureRecovery> CreateFailureRecovery() override {
    auto fr = Base::CreateFailureRecovery();
    fr->SetReID(std::make_shared<coverseq::HistogramReID>());
    return fr;
  }
};

// How a benchmark's frame loop steps: the clock's first value and its step,
// whether the last box goes back to the tracker as the next frame's hint,
// and the counter its unsuccessful updates are counted in.
struct LtbLoop {
  long long start = 33;
  long long step = 33;
  bool hint = true;
  const char* counter = "not_tracked";
};

// Times `tracker`, already started on frame 0 at `first`, over the frames
// from frame 1; `before(i)`, when given, prepares frame i's detections. At
// the end of the frames it starts over at the first so the target never
// runs off.
void LtbFollow(benchmark::State& state, vxa::PlaneTracker& tracker, const std::vector<cv::Mat>& frames,
               const cv::Rect_<double>& first, const std::string& label, const LtbLoop& loop = {},
               const std::function<void(size_t)>& before = {}) {
  size_t i = 1;
  long long t = loop.start;
  int missed = 0;
  // Until the first Update the tracker reports no box: the caller's
  // starting box is the first hint.
  cv::Rect_<double> hint = first;
  for (auto _ : state) {
    if (before) before(i);
    if (tracker.Update(frames[i], t, loop.hint ? hint : cv::Rect_<double>()) != 0) ++missed;
    t += loop.step;
    if (loop.hint) hint = tracker.GetTargetPosition();
    if (++i == frames.size()) {
      state.PauseTiming();
      if (before) before(0);
      tracker.Init(frames[0], t, first, label);
      hint = first;
      i = 1;
      state.ResumeTiming();
    }
  }
  state.counters[loop.counter] = missed;
}

// Staple's score is the peak of its response, about 20 on a target: the
// base needs a threshold on that scale; the CF tracker also compares the
// score with the run's mean and keeps the usual 0.85.
template <typename Base>
void LtbRunStaple1080p(benchmark::State& state, float threshold) {
  vxa::SetLogLevel(vxa::kVxaLogError);
  cv::setNumThreads(2);
  const LtbFrames& f = LtbBenchFrames();
  if (f.frames.empty()) {
    state.SkipWithError("no photographs");
    return;
  }
  LtbTracker<Base> tracker(std::make_shared<vxt::StapleTrackerv2>(), threshold);
  if (tracker.Init(f.frames[0], 0, f.first, "person") != 0) {
    state.SkipWithError("Init failed: is the person detector installed?");
    return;
  }
  LtbLoop loop;
  loop.start = 1;
  loop.step = 1;
  LtbFollow(state, tracker, f.frames, f.first, "person", loop);
}
void BM_LongTermBaseStaple1080p(benchmark::State& state) {
  LtbRunStaple1080p<vxa::LongTermTracker>(state, 12.0f);
}
BENCHMARK(BM_LongTermBaseStaple1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_LongTermCFStaple1080p(benchmark::State& state) {
  LtbRunStaple1080p<vxa::LongTermCFTracker>(state, 0.85f);
}
BENCHMARK(BM_LongTermCFStaple1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_LongTermTestTracker1080p(benchmark::State& state) {
  const LtbFrames& f = LtbBenchFrames();
  if (f.frames.empty()) {
    state.SkipWithError("no photographs");
    return;
  }
  vxa::LongTermTestTracker tracker(nullptr);
  tracker.Init(f.frames[0], 0, f.first, "unknown");
  size_t i = 0;
  long long t = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tracker.Update(f.frames[i], t++, {}));
    i = (i + 1) % f.frames.size();
  }
}
BENCHMARK(BM_LongTermTestTracker1080p)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The face tracker detects faces on every frame (the installed trained face
// network) and checks a track's identity every tenth frame with the face
// engine's installed landmark and feature networks; the astronaut's face
// walks right over grass at 1080p.
void BM_LongTermFace1080p(benchmark::State& state) {
  vxa::SetLogLevel(vxa::kVxaLogError);
  cv::setNumThreads(2);
  const std::string models = LtbModels();
  const cv::Mat photo = cv::imread(std::string(coverseq::kPhotos) + "astronaut.png");
  cv::Mat bg = cv::imread(std::string(coverseq::kPhotos) + "grass.png");
  if (photo.empty() || bg.empty()) {
    state.SkipWithError("no photographs");
    return;
  }
  const vxa::camera::Yolov8DetectionConfig config(vxa::camera::kFace, "abcd1234");
  auto faces = std::make_shared<vxa::camera::Yolov8DetectorContext>(models + "/abcd1234.mnn", config, vxa::kAIEngineMNN);
  vxa_test::ScratchDir dir("ltface-bench");
  const auto engine_detector = face_engine_support::EngineDetectorModel(dir.path());
  vxa::face_recognition::FaceRecognitionConfig settings(engine_detector.second, models + "/feature_face112.mnn",
                                                        models + "/face_landmarks98.mnn");
  auto engine = std::make_shared<vxa::face_recognition::FaceEngine>(settings, vxa::kAIEngineMNN, vxa::kAIEngineMNN);
  if (faces->IsOpen() != 0 || engine->IsOpen() != 0) {
    state.SkipWithError("no installed face networks");
    return;
  }
  cv::resize(bg, bg, cv::Size(1920, 1080));
  cv::Mat head;
  cv::resize(photo(cv::Rect(140, 14, 170, 200)), head, cv::Size(272, 320), 0, 0, cv::INTER_AREA);
  std::vector<cv::Mat> frames;
  for (int i = 0; i < 60; ++i) {
    cv::Mat frame = bg.clone();
    head.copyTo(frame(cv::Rect(500 + 6 * i, 400, head.cols, head.rows)));
    frames.push_back(frame);
  }
  std::vector<vxa::ObjectDetection> found;
  if (faces->Detect(frames[0], found, true) != 0 || found.empty()) {
    state.SkipWithError("no face found on the first frame");
    return;
  }
  vxa::LongTermFaceTracker tracker(nullptr);
  tracker.SetModels(faces, engine);
  const cv::Rect_<double> first = found[0].box;
  if (tracker.Init(frames[0], 0, first, "face") != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  LtbFollow(state, tracker, frames, first, "face");
}
BENCHMARK(BM_LongTermFace1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The engineered Siamese and FEAR networks, sealed as the engines read
// them, in a folder removed at exit.
struct LtbEngineeredDir {
  std::string dir;
  ~LtbEngineeredDir() {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
};

std::string LtbEngineered() {
  static LtbEngineeredDir made;
  static const bool ok = [] {
    const std::string d = "/tmp/veyra-ltbench-" + std::to_string(getpid());
    const std::string lib = VEYRA_SOURCE_DIR "/deps/vxr/vxa/src/trackerv2/library/";
    const std::string cmd = "mkdir -p " + d + "/fear " + d + "/light && /usr/bin/python3 " + lib +
                            "siamrpn/test/siamrpn_models.py models " + d + " && /usr/bin/python3 " + lib +
                            "feartrack/test/fear_models.py models " + d + "/fear && /usr/bin/python3 " + lib +
                            "lighttrack/test/light_models.py models " + d + "/light";
    made.dir = d;
    if (std::system(cmd.c_str()) != 0) return false;
    for (const char* m : {"engineered_template", "engineered_neck", "engineered_search", "engineered_head"}) {
      if (vxa::ModelDencrypt::GetInstance()->EncryptModel(d + "/" + m + ".onnx", d + "/" + m + ".mnn", 1) != 0)
        return false;
    }
    for (const char* m : {"fear/template", "fear/search", "light/template", "light/search", "light/head"}) {
      if (vxa::ModelDencrypt::GetInstance()->EncryptModel(d + "/" + m + ".onnx", d + "/" + m + ".crv", 1) != 0)
        return false;
    }
    return true;
  }();
  return ok ? made.dir : std::string();
}

// The Siamese algorithm on the engineered networks; null without them.
std::shared_ptr<vxt::SiamRPNTrackerv2> LtbSiamRpn() {
  const std::string d = LtbEngineered();
  if (d.empty()) return nullptr;
  vxt::AlgorithmParam p;
  p.siamrpn_template = d + "/engineered_template.mnn";
  p.siamrpn_template_neck = d + "/engineered_neck.mnn";
  p.siamrpn_detect = d + "/engineered_search.mnn";
  p.siamrpn_head = d + "/engineered_head.mnn";
  auto t = std::make_shared<vxt::SiamRPNTrackerv2>();
  return t->ReadParam(p) == 0 ? t : nullptr;
}

// The engineered Siamese head's score on a target it follows.
constexpr float kLtbSiamThreshold = 0.5f;

// Runs `tracker` over `frames` from `first`, `before(i)` preparing frame
// i's detections; at the end of the frames it starts over at the first.
void LtbRun(benchmark::State& state, vxa::PlaneTracker& tracker, const std::vector<cv::Mat>& frames,
            const cv::Rect& first, const std::string& label, const std::function<void(size_t)>& before) {
  before(0);
  if (tracker.Init(frames[0], 0, first, label) != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  LtbFollow(state, tracker, frames, first, label, LtbLoop(), before);
}

// A textured ball (a round crop of the coffee photograph, 100 pixels
// across) rolling over grass at 1080p.
struct LtbBallFrames {
  std::vector<cv::Mat> frames;
  std::vector<cv::Rect> truth;
};

const LtbBallFrames& LtbBalls() {
  static const LtbBallFrames f = [] {
    LtbBallFrames out;
    cv::Mat bg = cv::imread(std::string(coverseq::kPhotos) + "grass.png");
    cv::Mat photo = cv::imread(std::string(coverseq::kPhotos) + "coffee.png");
    if (bg.empty() || photo.empty()) return out;
    cv::resize(bg, bg, cv::Size(1920, 1080));
    cv::Mat ball;
    cv::resize(photo(cv::Rect(150, 60, 300, 300)), ball, cv::Size(100, 100), 0, 0, cv::INTER_AREA);
    cv::Mat mask(ball.size(), CV_8U, cv::Scalar(0));
    cv::circle(mask, cv::Point(50, 50), 50, cv::Scalar(255), -1, cv::LINE_AA);
    for (int i = 0; i < 60; ++i) {
      const cv::Rect r(400 + 8 * i, 300 + 4 * i, ball.cols, ball.rows);
      cv::Mat frame = bg.clone();
      ball.copyTo(frame(r), mask);
      out.frames.push_back(frame);
      out.truth.push_back(r);
    }
    return out;
  }();
  return f;
}

using LtbBallTracker = ltmatch::ScriptedBallTracker;
using LtbHeadTracker = ltmatch::ScriptedHeadTracker;

// Configures `tracker` from a record of its kind naming the engineered
// Siamese networks; false, the benchmark skipped, when it is refused.
template <typename Record>
bool LtbTakeSiamRecord(benchmark::State& state, vxa::PlaneTracker& tracker) {
  Record record;
  record.siamrpn_template = LtbEngineered() + "/engineered_template.mnn";
  record.siamrpn_template_neck = LtbEngineered() + "/engineered_neck.mnn";
  record.siamrpn_detect = LtbEngineered() + "/engineered_search.mnn";
  record.siamrpn_head = LtbEngineered() + "/engineered_head.mnn";
  record.valid_conf = kLtbSiamThreshold;
  if (tracker.SetParameterFromObject(record) != 0) {
    state.SkipWithError("the record was refused");
    return false;
  }
  return true;
}

constexpr const char* kLtbScripted = "no installed ball or head network: the detector hands back the true boxes";

// The ball tracker on the Siamese algorithm, configured from its record;
// the ball detector is scripted, as in its tests.
void BM_LongTermBall1080p(benchmark::State& state) {
  vxa::SetLogLevel(vxa::kVxaLogError);
  cv::setNumThreads(2);
  const LtbBallFrames& f = LtbBalls();
  auto algorithm = LtbSiamRpn();
  if (f.frames.empty() || !algorithm) {
    state.SkipWithError("no photographs or no engineered networks");
    return;
  }
  auto scene = std::make_shared<ltmatch::SceneDetector>();
  LtbBallTracker tracker(algorithm, scene);
  if (!LtbTakeSiamRecord<vxa::LongTermBallTrackerConfig>(state, tracker)) return;
  state.SetLabel(kLtbScripted);
  LtbRun(state, tracker, f.frames, f.truth[0], "ball", [&](size_t i) {
    scene->balls = {ltmatch::Found("ball", f.truth[i])};
  });
  state.counters["detector_calls"] = scene->calls;
}
BENCHMARK(BM_LongTermBall1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The head tracker on the Siamese algorithm, configured from its record;
// the head and person detectors are scripted, as in its tests, and the
// head re-detection runs every sixth confident frame.
void BM_LongTermHead1080p(benchmark::State& state) {
  vxa::SetLogLevel(vxa::kVxaLogError);
  cv::setNumThreads(2);
  const LtbFrames& f = LtbBenchFrames();
  auto algorithm = LtbSiamRpn();
  if (f.frames.empty() || !algorithm) {
    state.SkipWithError("no photographs or no engineered networks");
    return;
  }
  auto heads = std::make_shared<ltmatch::SceneDetector>();
  auto persons = std::make_shared<ltmatch::SceneDetector>();
  LtbHeadTracker tracker(algorithm, heads, persons);
  if (!LtbTakeSiamRecord<vxa::LongTermHeadTrackerConfig>(state, tracker)) return;
  // The figure's head: the middle half of its width, its top 30 %.
  const auto head_of = [](const cv::Rect& figure) {
    return cv::Rect(figure.x + figure.width / 4, figure.y, figure.width / 2, figure.height * 3 / 10);
  };
  const int step = 4;
  state.SetLabel(kLtbScripted);
  LtbRun(state, tracker, f.frames, head_of(f.first), "head", [&](size_t i) {
    const cv::Rect figure(f.first.x + step * static_cast<int>(i), f.first.y, f.first.width, f.first.height);
    const cv::Rect other(figure.x + figure.width + 40, figure.y, figure.width, figure.height);
    heads->balls = {ltmatch::Found("head", head_of(figure)), ltmatch::Found("head", head_of(other))};
    persons->balls = {ltmatch::Found("person", figure), ltmatch::Found("person", other)};
  });
  state.counters["detector_calls"] = heads->calls + persons->calls;
}
BENCHMARK(BM_LongTermHead1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The deep tracker on the Siamese algorithm with the installed person
// detector as the base's.
void BM_LongTermDeep1080p(benchmark::State& state) {
  vxa::SetLogLevel(vxa::kVxaLogError);
  cv::setNumThreads(2);
  const LtbFrames& f = LtbBenchFrames();
  auto algorithm = LtbSiamRpn();
  if (f.frames.empty() || !algorithm) {
    state.SkipWithError("no photographs or no engineered networks");
    return;
  }
  LtbTracker<vxa::LongTermDeepTracker> tracker(algorithm, kLtbSiamThreshold);
  LtbRun(state, tracker, f.frames, f.first, "person", [](size_t) {});
}
BENCHMARK(BM_LongTermDeep1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// Two threads, errors only, the frames and the engineered networks' folder;
// empty, with the run marked as failed, when either is missing.
std::string LtbEngineeredSetUp(benchmark::State& state) {
  vxa::SetLogLevel(vxa::kVxaLogError);
  cv::setNumThreads(2);
  const std::string d = LtbEngineered();
  if (LtbBenchFrames().frames.empty() || d.empty()) {
    state.SkipWithError("no photographs or no engineered networks");
    return {};
  }
  return d;
}

// The FEAR tracker on its engineered networks; it has no detector.
void BM_LongTermFEAR1080p(benchmark::State& state) {
  const std::string d = LtbEngineeredSetUp(state);
  if (d.empty()) return;
  const LtbFrames& f = LtbBenchFrames();
  vxa::LongTermFEARTracker tracker(std::make_shared<vxt::FearTracker>());
  vxa::LongTermFearTrackerConfig record(vxa::kTrackerEngineMNN);
  record.template_model = d + "/fear/template.crv";
  record.tracker_model = d + "/fear/search.crv";
  if (tracker.SetParameterFromObject(record) != 0) {
    state.SkipWithError("the engineered networks did not open");
    return;
  }
  LtbRun(state, tracker, f.frames, f.first, "unknown", [](size_t) {});
}
BENCHMARK(BM_LongTermFEAR1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The LightTrack trackers (standard and mobile model) on the engineered
// LightTrack networks; they have no detector.
template <typename Tracker>
void LtbLightTrack(benchmark::State& state, const char* section) {
  const std::string d = LtbEngineeredSetUp(state);
  if (d.empty()) return;
  const LtbFrames& f = LtbBenchFrames();
  const std::string config = d + "/light/" + section + ".json";
  std::ofstream(config) << "{\"" << section << "\": {\"model_path\": {\"template_model\": \"template.crv\", "
                        << "\"search_model\": \"search.crv\", \"head_model\": \"head.crv\", \"model_engine\": 1}, \"param\": {\"max_lost_recover_ms\": 3000}}}";
  Tracker tracker(std::make_shared<vxt::LightTracker>());
  if (tracker.SetParameter(config, d + "/light/") != 0) {
    state.SkipWithError("the engineered networks did not open");
    return;
  }
  LtbRun(state, tracker, f.frames, f.first, "unknown", [](size_t) {});
}
void BM_LongTermLight1080p(benchmark::State& state) {
  LtbLightTrack<vxa::LongTermLightTracker>(state, "LongTermLightTracker");
}
BENCHMARK(BM_LongTermLight1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
void BM_LongTermLightMb1080p(benchmark::State& state) {
  LtbLightTrack<vxa::LongTermLightMbTracker>(state, "LongTermLightMbTracker");
}
BENCHMARK(BM_LongTermLightMb1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();


// The Staple person tracker: Staple every frame, the distractor-aware
// check with the installed trained Yolov3 person network every fourth
// frame, the second astronaut standing beside the target; appearance by
// the colour-histogram embedding (no trained re-identification network is
// installed).
class LtbStaplePersonTracker : public vxa::StaplePersonTracker {
 public:
  LtbStaplePersonTracker() : vxa::StaplePersonTracker(std::make_shared<vxt::StapleTrackerv2>()) {}

 protected:
  std::shared_ptr<vxa::RoiReID> CreateReID() override { return std::make_shared<coverseq::HistogramReID>(); }
};

void BM_StaplePerson1080p(benchmark::State& state) {
  vxa::SetLogLevel(vxa::kVxaLogError);
  cv::setNumThreads(2);
  const LtbFrames& f = LtbBenchFrames();
  if (f.frames.empty()) {
    state.SkipWithError("no photographs");
    return;
  }
  vxa_test::ScratchDir dir("staple-person-bench");
  const std::string path = dir.path() + "/tracker.json";
  std::ofstream(path) << R"({"StaplePersonTracker": {"model_path": {"detector_model": "yolov3/a3f0c7d2.mnn",
      "detector_engine": 1, "roi_reid": "reid.mnn", "roi_reid_task_type": "tiny", "roi_reid_engine": 1},
      "param": {"max_lost_recover_num": 90, "detect_interval": 4}}})";
  LtbStaplePersonTracker tracker;
  if (tracker.SetParameter(path, LtbModels() + "/") != 0 || tracker.Init(f.frames[0], 0, f.first, "person") != 0) {
    state.SkipWithError("Init failed: is the Yolov3 person network installed?");
    return;
  }
  LtbFollow(state, tracker, f.frames, f.first, "person");
}
BENCHMARK(BM_StaplePerson1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The short-term tracker: one Staple step per frame and its threshold.
void BM_ShortTermStaple1080p(benchmark::State& state) {
  vxa::SetLogLevel(vxa::kVxaLogError);
  cv::setNumThreads(2);
  const LtbFrames& f = LtbBenchFrames();
  if (f.frames.empty()) {
    state.SkipWithError("no photographs");
    return;
  }
  vxa::ShortTermTracker tracker(std::make_shared<vxt::StapleTrackerv2>());
  vxa::ShortTermStapleTrackerConfig config;
  config.valid_conf = 12.0f;
  tracker.SetParameterFromObject(config);
  if (tracker.Init(f.frames[0], 0, f.first, "unknown") != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  LtbLoop loop;
  loop.counter = "low_confidence";
  LtbFollow(state, tracker, f.frames, f.first, "unknown", loop);
}
BENCHMARK(BM_ShortTermStaple1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The UAV person tracker follows the first of the two astronauts; every
// fifth frame runs the person network, the colour embedding and the gallery
// scoring.
void BM_UavPerson1080p(benchmark::State& state) {
  vxa::SetLogLevel(vxa::kVxaLogError);
  cv::setNumThreads(2);
  const LtbFrames& f = LtbBenchFrames();
  if (f.frames.empty()) {
    state.SkipWithError("no photographs");
    return;
  }
  vxa::mmdet::MMDetectionConfig config(vxa::mmdet::kMMDetTaskPerson, vxa::mmdet::kRatio1x1, "bc1f83c5");
  config.detection_params.score_threshold = 0.3f;
  auto detector = std::make_shared<vxa::mmdet::MMDetectionContext>(LtbModels() + "/bc1f83c5.mnn", config,
                                                                   vxa::kAIEngineMNN, false);
  if (detector->IsOpen() != 0) {
    state.SkipWithError("no installed person network");
    return;
  }
  vxa::UavPersonTracker tracker(std::make_shared<vxt_zede::PersonTrackerLite>());
  tracker.SetModels(detector, std::make_shared<coverseq::HistogramReID>());
  if (tracker.Init(f.frames[0], 0, f.first, "person") != 0) {
    state.SkipWithError("Init failed");
    return;
  }
  // The tracker follows without a hint.
  LtbLoop loop;
  loop.hint = false;
  loop.counter = "not_confident";
  LtbFollow(state, tracker, f.frames, f.first, "person", loop);
}
BENCHMARK(BM_UavPerson1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace
