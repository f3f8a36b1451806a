// The effect engine as the camera extension drives it: one 1920x1080 NV12
// camera frame through HandleEffect into a 1920x1080 BGRA destination, per
// mode. The matting networks are the installed trained ones when present
// (VEYRA_MODELS_DIR), else generated stand-ins of the same geometry. Pin
// the process (taskset) to the cores to measure on; OpenCV uses them all.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>

#include "VirtualCameraMessage.pb.h"
#include "virtual_camera_tool_imp.h"

namespace {

struct EbFolder {
  std::string root;
  std::string exe_dir;
  std::string image;
  std::string video;
  std::string corners;
  bool trained = false;
  EbFolder() {
    char pattern[] = "/tmp/engine_bench_XXXXXX";
    root = mkdtemp(pattern);
    const std::string app = root + "/app";
    for (const std::string& d : {root + "/home", root + "/home/Documents", app, app + "/MacOS", app + "/Resources",
                                 app + "/Resources/models", app + "/Resources/background"}) {
      mkdir(d.c_str(), 0700);
    }
    setenv("HOME", (root + "/home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    exe_dir = app + "/MacOS/";
    const char* env = std::getenv("VEYRA_MODELS_DIR");
    const std::string installed = env ? env : VEYRA_MODELS_DIR;
    struct stat st;
    trained = ::stat((installed + "/4eadeda7.mlmodelc").c_str(), &st) == 0 &&
              ::stat((installed + "/2df8ffa1.mlmodelc").c_str(), &st) == 0;
    std::string models_from = installed;
    std::string landscape = "4eadeda7.mlmodelc", portrait = "2df8ffa1.mlmodelc";
    if (!trained) {
      models_from = root + "/generated";
      const std::string cmd = "/usr/bin/python3 " VEYRA_SOURCE_DIR "/testdata/models/make_dense_models.py " +
                              models_from + " > /dev/null";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "model generation failed\n");
      landscape = "rvm_606ea961.mlmodelc";
      portrait = "rvm_e20b265c.mlmodelc";
    }
    symlink((models_from + "/" + landscape).c_str(), (app + "/Resources/models/4eadeda7.mlmodelc").c_str());
    symlink((models_from + "/" + portrait).c_str(), (app + "/Resources/models/2df8ffa1.mlmodelc").c_str());
    image = app + "/Resources/background/default0.jpg";
    cv::Mat picture(1080, 1920, CV_8UC3);
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(picture, picture, cv::Size(31, 31), 0);
    cv::imwrite(image, picture);
    video = app + "/Resources/background/default13.mp4";
    const std::string make_video = "ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080:rate=30 -t 4 -pix_fmt yuv420p " + video;
    if (std::system(make_video.c_str()) != 0) std::fprintf(stderr, "video generation failed\n");
    corners = root + "/home/Documents/corners.json";
    std::ofstream(corners) << R"({"rectangles": [{"points": [{"x": 0.2, "y": 0.2}, {"x": 0.8, "y": 0.25},
      {"x": 0.78, "y": 0.8}, {"x": 0.22, "y": 0.75}]}], "select": 0})";
  }
  ~EbFolder() { std::system(("rm -rf " + root).c_str()); }
};

EbFolder& Folder() {
  static EbFolder folder;
  return folder;
}

std::string EbControl(ControlType type, ControlParamType param_type, const std::string& param,
                      const std::string& reserved = "") {
  CameraMessageRequest r;
  r.set_type(CONTROL);
  r.set_pid("0");
  auto* c = r.mutable_control_type();
  c->set_type(type);
  c->set_open_vb(false);
  c->set_res_width(1920);
  c->set_res_height(1080);
  c->set_frame_rate(30);
  c->set_param_type(param_type);
  c->set_param(param);
  if (!reserved.empty()) c->set_reserved(reserved);
  return r.SerializeAsString();
}

corevideo::PixelBuffer* EbCameraFrame() {
  cv::Mat bgr(1080, 1920, CV_8UC3);
  cv::randu(bgr, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::GaussianBlur(bgr, bgr, cv::Size(21, 21), 0);
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  corevideo::PixelBuffer* b = nullptr;
  corevideo::PixelBuffer::Create(1920, 1080, corevideo::fmt::k420BiPlanarVideo, nullptr, &b);
  auto* y = static_cast<uint8_t*>(b->BaseAddressOfPlane(0));
  auto* uv = static_cast<uint8_t*>(b->BaseAddressOfPlane(1));
  for (int r = 0; r < 1080; ++r) std::memcpy(y + r * b->BytesPerRowOfPlane(0), i420.ptr(r), 1920);
  const uint8_t* u = i420.data + 1920 * 1080;
  const uint8_t* v = u + 960 * 540;
  for (int r = 0; r < 540; ++r) {
    for (int x = 0; x < 960; ++x) {
      uv[r * b->BytesPerRowOfPlane(1) + 2 * x] = u[r * 960 + x];
      uv[r * b->BytesPerRowOfPlane(1) + 2 * x + 1] = v[r * 960 + x];
    }
  }
  return b;
}

void BM_Engine(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  EbFolder& folder = Folder();
  state.SetLabel(folder.trained ? "trained matting network" : "generated matting stand-in");
  VirtualBackgroundToolImp engine(folder.exe_dir);
  engine.InitAiModelConfig();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!engine.ModelThreadDone() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!engine.ModelsReady() && mode != 2) {
    state.SkipWithError("the engine's models or strategies are not ready");
    return;
  }
  std::string control;
  switch (mode) {
    case 2: control = EbControl(USE_NORMAL, None, ""); break;
    case 3: control = EbControl(USE_BACKGROUND_BLUR, CHANGE_BOKEH_MODE, "0", "60"); break;
    case 4: control = EbControl(USE_BACKGROUND_REPLACE_IMAGE, IMAGE_VIDEO_PATH, folder.image); break;
    case 5: control = EbControl(USE_BACKGROUND_REPLACE_VIDEO, IMAGE_VIDEO_PATH, folder.video); break;
    case 6: control = EbControl(USE_SMART_WHITEBOARD, WHITEBOARD_JSON_PATH, folder.corners); break;
    case 13: control = EbControl(USE_CHROMA_KEY, CHROMA_KEY_BACKGROUD_IMAGE, folder.image); break;
    default: break;
  }
  engine.InitParam(control.data(), static_cast<int>(control.size()));
  corevideo::PixelBuffer* src = EbCameraFrame();
  corevideo::PixelBuffer* dst = nullptr;
  corevideo::PixelBuffer::Create(1920, 1080, corevideo::fmt::k32BGRA, nullptr, &dst);
  long long timestamp = 0;
  // The first frames set up the size and load the mode's resources.
  for (int i = 0; i < 5; ++i) engine.HandleEffect(src, dst, timestamp += 33);
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.HandleEffect(src, dst, timestamp += 33));
  }
  state.counters["applied_mode"] = engine.GetCurrentMode();
  state.counters["config_mode"] = engine.ConfigSnapshot().mode;
  src->Release();
  dst->Release();
}

BENCHMARK(BM_Engine)->ArgName("mode")->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(6)->Arg(13)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
