// The effect engine as the camera extension drives it: one 1920x1080 NV12
// camera frame (a photograph of a person before a plain wall, a green one
// for the chroma key) through HandleEffect into a 1920x1080 BGRA
// destination, per mode, and with three overlays (a turned picture, a text
// and a video) alone and over blur and beauty. The matting networks are the
// installed trained ones when present (VEYRA_MODELS_DIR), else generated
// stand-ins of the same geometry. Pin the process (taskset) to the cores to
// measure on; OpenCV uses them all.
//
// Every row checks the frames it timed against OpenCV's own picture of the
// effect (the background blurred or replaced, the wall keyed, the board
// straightened, the overlays drawn) and fails when the effect is not there.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "VirtualCameraMessage.pb.h"
#include "virtual_camera_tool_imp.h"

namespace {

struct EbFolder {
  std::string root;
  std::string exe_dir;
  std::string image;
  std::string video;
  std::string corners;
  std::string sticker;
  std::string font;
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
    // A picture overlay with transparent borders and a semi-transparent inside.
    sticker = root + "/home/Documents/sticker.png";
    cv::Mat layer(270, 480, CV_8UC4);
    cv::randu(layer, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(layer, layer, cv::Size(15, 15), 0);
    cv::normalize(layer, layer, 0, 255, cv::NORM_MINMAX);
    std::vector<cv::Mat> channels;
    cv::split(layer, channels);
    channels[3].setTo(220);
    channels[3](cv::Rect(0, 0, 480, 20)).setTo(0);
    channels[3](cv::Rect(0, 0, 20, 270)).setTo(0);
    cv::merge(channels, layer);
    cv::imwrite(sticker, layer);
    font = root + "/home/Documents/DejaVuSans.ttf";
    std::system(("cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf " + font).c_str());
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

// The camera's picture: the photograph of a person, centred on a plain
// wall, green for the chroma key.
cv::Mat EbCameraPicture(bool green_wall) {
  cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::IMREAD_COLOR);
  if (photo.empty()) photo = cv::Mat(512, 512, CV_8UC3, cv::Scalar(90, 120, 160));
  cv::resize(photo, photo, cv::Size(1080, 1080));
  cv::Mat bgr(1080, 1920, CV_8UC3, cv::Scalar(200, 200, 200));
  photo.copyTo(bgr(cv::Rect(420, 0, 1080, 1080)));
  if (green_wall) {
    bgr(cv::Rect(0, 0, 480, 1080)).setTo(cv::Scalar(0, 255, 0));
    bgr(cv::Rect(1440, 0, 480, 1080)).setTo(cv::Scalar(0, 255, 0));
  }
  return bgr;
}

corevideo::PixelBuffer* EbCameraFrame(const cv::Mat& bgr) {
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

// Parts of the camera's picture: background of the photograph (the model
// rocket, the flag), the face, and the wall.
const cv::Rect kEbRocket(1180, 100, 200, 400), kEbFlag(430, 350, 130, 350), kEbFace(800, 190, 180, 140);
const cv::Rect kEbWall(0, 400, 380, 600);

// The three overlays: a picture turned by 10 degrees, a text, a video.
struct EbOverlay {
  int id, type;
  float x, y, w, h, rotation, opacity;
};
const EbOverlay kEbOverlays[3] = {{1, 1, 0.18f, 0.2f, 0.25f, 0.25f, 10.f, 1.f},
                                  {2, 3, 0.5f, 0.93f, 0.4f, 0.1f, 0.f, 1.f},
                                  {3, 2, 0.82f, 0.75f, 0.25f, 0.25f, 0.f, 1.f}};

double EbProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double EbMeanAbsDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  const cv::Scalar m = cv::mean(d);
  return (m[0] + m[1] + m[2]) / 3.0;
}

// Normalised cross-correlation of the grey pictures of two regions.
double EbCorrelation(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat ga, gb, r;
  cv::cvtColor(a, ga, a.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  cv::cvtColor(b, gb, b.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  cv::matchTemplate(ga, gb, r, cv::TM_CCOEFF_NORMED);
  return r.at<float>(0, 0);
}

// Mean absolute Laplacian of a region: how much fine detail it keeps.
double EbDetail(const cv::Mat& bgr) {
  cv::Mat g, l;
  cv::cvtColor(bgr, g, bgr.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  cv::Laplacian(g, l, CV_32F);
  return cv::mean(cv::abs(l))[0];
}

// The turned picture as OpenCV places it: the sticker warped into the
// item's rectangle (BGR), and the pixels well inside it.
cv::Mat EbPictureOverlay(const cv::Size& frame, const cv::Mat& sticker_bgra, const EbOverlay& o, cv::Mat* interior) {
  const double W = frame.width, H = frame.height, sw = o.w * W, sh = o.h * H;
  const double t = o.rotation * CV_PI / 180.0, c = std::cos(t), s = std::sin(t);
  const double cx = o.x * W - c * 0.5 * sw + s * 0.5 * sh, cy = o.y * H - s * 0.5 * sw - c * 0.5 * sh;
  cv::Matx23d m(sw * c / sticker_bgra.cols, -sh * s / sticker_bgra.rows, 0, sw * s / sticker_bgra.cols,
                sh * c / sticker_bgra.rows, 0);
  m(0, 2) = cx + 0.5 * m(0, 0) + 0.5 * m(0, 1) - 0.5;
  m(1, 2) = cy + 0.5 * m(1, 0) + 0.5 * m(1, 1) - 0.5;
  cv::Mat warped, opaque, bgr;
  cv::warpAffine(sticker_bgra, warped, m, frame, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  std::vector<cv::Mat> ch;
  cv::split(warped, ch);
  cv::erode(ch[3] > 200, *interior, cv::Mat(), cv::Point(-1, -1), 3);
  cv::cvtColor(warped, bgr, cv::COLOR_BGRA2BGR);
  return bgr;
}

// Correlation of the grey pictures of two frames over a mask.
double EbMaskedCorrelation(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  cv::Mat ga, gb;
  cv::cvtColor(a, ga, cv::COLOR_BGR2GRAY);
  cv::cvtColor(b, gb, cv::COLOR_BGR2GRAY);
  ga.convertTo(ga, CV_64F);
  gb.convertTo(gb, CV_64F);
  cv::Scalar ma, sa, mb, sb;
  cv::meanStdDev(ga, ma, sa, mask);
  cv::meanStdDev(gb, mb, sb, mask);
  cv::Mat prod = (ga - ma[0]).mul(gb - mb[0]);
  return cv::mean(prod, mask)[0] / (sa[0] * sb[0] + 1e-9);
}

std::string EbOverlayControl(const EbFolder& folder, const EbOverlay& o) {
  CameraMessageRequest r;
  r.set_type(CONTROL);
  r.set_pid("0");
  auto* c = r.mutable_control_type();
  c->set_type(USE_OVERLAY);
  c->set_open_vb(true);
  c->set_res_width(1920);
  c->set_res_height(1080);
  c->set_frame_rate(30);
  c->set_param_type(None);
  auto* item = c->mutable_overlay_item();
  item->set_id(o.id);
  item->set_type(static_cast<OverlayType>(o.type));
  item->set_x(o.x);
  item->set_y(o.y);
  item->set_width(o.w);
  item->set_height(o.h);
  item->set_z_index(o.id);
  item->set_rotation(o.rotation);
  item->set_scale(1);
  item->set_opacity(o.opacity);
  item->set_locked(false);
  item->set_visible(true);
  item->set_content(o.type == 1 ? folder.sticker : o.type == 2 ? folder.video : "Veyra 30 fps");
  if (o.type == 3) {
    auto* f = item->mutable_font_info();
    f->set_font_path(folder.font);
    f->set_font_size(64);
    f->set_font_color("#FFFF00");
    f->set_font_style(NORMAL);
  }
  return r.SerializeAsString();
}

// Whether `frame` (BGRA) shows the effect of `mode` on the camera's
// `picture` (BGR); what is missing goes to `why`.
bool EbEffectShown(int mode, bool overlays, bool beauty, const cv::Mat& frame, const std::vector<cv::Mat>& video_frames,
                   const cv::Mat& picture, const EbFolder& folder, std::string* why) {
  cv::Mat out;
  cv::cvtColor(frame, out, cv::COLOR_BGRA2BGR);
  char text[200];
  bool ok = true;
  auto fail = [&](const char* what, double value) {
    std::snprintf(text, sizeof text, "%s%s (%.2f)", why->empty() ? "" : "; ", what, value);
    *why += text;
    ok = false;
  };
  const cv::Mat background = cv::imread(folder.image, cv::IMREAD_COLOR);
  const double face = EbMeanAbsDiff(out(kEbFace), picture(kEbFace));
  const cv::Rect backs[2] = {kEbRocket, kEbFlag};
  switch (mode) {
    case 2:
      if (!overlays && !beauty && EbMeanAbsDiff(out, picture) > 4) fail("the plain picture differs", EbMeanAbsDiff(out, picture));
      break;
    case 3: {
      double kept = 1;
      for (const cv::Rect& r : backs) kept = std::min(kept, EbDetail(out(r)) / EbDetail(picture(r)));
      // Beauty's sharpening brings back some of the detail.
      if (kept > (beauty ? 0.9 : 0.6)) fail("the background is not blurred: detail kept", kept);
      if (!beauty && face > 40) fail("the face changed", face);
      break;
    }
    case 4: {
      double r = -1;
      for (const cv::Rect& b : backs) r = std::max(r, EbCorrelation(out(b), background(b)));
      if (r < 0.6) fail("the background picture does not show", r);
      if (face > 40) fail("the face changed", face);
      break;
    }
    case 5: {
      double d = 0;
      for (const cv::Rect& b : backs) d = std::max(d, EbMeanAbsDiff(out(b), picture(b)));
      if (d < 25) fail("the background is not replaced", d);
      if (face > 40) fail("the face changed", face);
      break;
    }
    case 6: {
      const std::vector<cv::Point2f> from = {{0.2f * 1920, 0.2f * 1080}, {0.8f * 1920, 0.25f * 1080},
                                             {0.78f * 1920, 0.8f * 1080}, {0.22f * 1920, 0.75f * 1080}};
      const std::vector<cv::Point2f> to = {{0, 0}, {1920, 0}, {1920, 1080}, {0, 1080}};
      cv::Mat board;
      cv::warpPerspective(picture, board, cv::getPerspectiveTransform(from, to), picture.size());
      const double r = EbCorrelation(out(cv::Rect(200, 100, 1520, 880)), board(cv::Rect(200, 100, 1520, 880)));
      if (r < 0.6) fail("the board is not straightened", r);
      break;
    }
    case 13: {
      const double r = EbCorrelation(out(kEbWall), background(kEbWall));
      if (r < 0.8) fail("the green wall is not keyed", r);
      if (face > 40) fail("the face changed", face);
      break;
    }
    default:
      break;
  }
  if (beauty && face < 2) fail("the face is not retouched", face);
  if (overlays) {
    // The picture's fine pattern shows where OpenCV puts it, turned as the
    // item says (its alpha is 220 of 255, so little of the frame shows
    // through).
    cv::Mat interior;
    const cv::Mat sticker = cv::imread(folder.sticker, cv::IMREAD_UNCHANGED);
    const cv::Mat placed = EbPictureOverlay(out.size(), sticker, kEbOverlays[0], &interior);
    const double r = EbMaskedCorrelation(out, placed, interior);
    if (r < 0.8) fail("the turned picture is not drawn: correlation", r);
    // The text is yellow on whatever is under it.
    const EbOverlay& t = kEbOverlays[1];
    const cv::Rect text_box(static_cast<int>((t.x - t.w / 2) * 1920), static_cast<int>((t.y - t.h / 2) * 1080),
                            static_cast<int>(t.w * 1920), static_cast<int>(t.h * 1080));
    cv::Mat yellow;
    cv::inRange(out(text_box), cv::Scalar(0, 220, 220), cv::Scalar(60, 255, 255), yellow);
    const double share = cv::countNonZero(yellow) / static_cast<double>(text_box.area());
    if (share < 0.05) fail("the text is not drawn: yellow share", share);
    // The video plays: its rectangle differs from the camera and changes
    // from frame to frame.
    const EbOverlay& v = kEbOverlays[2];
    const cv::Rect video_box(static_cast<int>((v.x - v.w / 2) * 1920) + 10,
                             static_cast<int>((v.y - v.h / 2) * 1080) + 10, static_cast<int>(v.w * 1920) - 20,
                             static_cast<int>(v.h * 1080) - 20);
    const double covered = EbMeanAbsDiff(out(video_box), picture(video_box));
    double moved = 0;
    for (size_t i = video_frames.size() / 2; i + 1 < video_frames.size(); ++i) {
      moved = std::max(moved, EbMeanAbsDiff(video_frames[i + 1](video_box), video_frames[i](video_box)));
    }
    if (covered < 20) fail("the video is not drawn", covered);
    if (moved < 1) fail("the video does not play", moved);
  }
  return ok;
}

void BM_Engine(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const bool overlays = state.range(1) != 0;
  const bool beauty = state.range(2) != 0;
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
  std::vector<std::string> controls;
  switch (mode) {
    case 2: controls.push_back(EbControl(USE_NORMAL, None, "")); break;
    case 3: controls.push_back(EbControl(USE_BACKGROUND_BLUR, CHANGE_BOKEH_MODE, "0", "60")); break;
    case 4: controls.push_back(EbControl(USE_BACKGROUND_REPLACE_IMAGE, IMAGE_VIDEO_PATH, folder.image)); break;
    case 5: controls.push_back(EbControl(USE_BACKGROUND_REPLACE_VIDEO, IMAGE_VIDEO_PATH, folder.video)); break;
    case 6: controls.push_back(EbControl(USE_SMART_WHITEBOARD, WHITEBOARD_JSON_PATH, folder.corners)); break;
    case 13: controls.push_back(EbControl(USE_CHROMA_KEY, CHROMA_KEY_BACKGROUD_IMAGE, folder.image)); break;
    default: break;
  }
  if (beauty) {
    controls.push_back(EbControl(USE_BYTEDANCE_TEMEPLATE, BEAUTY_WHITENING, "nature_mode", "30"));
    controls.push_back(EbControl(USE_BYTEDANCE_TEMEPLATE, BEAUTY_SMOOTH, "nature_mode", "40"));
    controls.push_back(EbControl(USE_BYTEDANCE_TEMEPLATE, BEAUTY_CLEAR, "nature_mode", "20"));
    controls.push_back(EbControl(USE_BYTEDANCE_EFFECT, BEAUTY_STRENGTH, "naicha", "90"));
  }
  if (overlays) {
    for (const EbOverlay& o : kEbOverlays) controls.push_back(EbOverlayControl(folder, o));
  }
  for (const std::string& control : controls) engine.InitParam(control.data(), static_cast<int>(control.size()));
  const cv::Mat picture = EbCameraPicture(mode == 13);
  corevideo::PixelBuffer* src = EbCameraFrame(picture);
  corevideo::PixelBuffer* dst = nullptr;
  corevideo::PixelBuffer::Create(1920, 1080, corevideo::fmt::k32BGRA, nullptr, &dst);
  long long timestamp = 0;
  // The first frames set up the size and load the mode's resources.
  for (int i = 0; i < 5; ++i) engine.HandleEffect(src, dst, timestamp += 33);
  const cv::Mat out(1080, 1920, CV_8UC4, dst->BaseAddress(), dst->BytesPerRow());
  std::vector<cv::Mat> samples;
  int64_t frames = 0;
  // Rows with overlays take their frames at the camera's pace, as the video
  // overlay plays at the pace of the frame timestamps; every row times the
  // call alone.
  auto next = std::chrono::steady_clock::now();
  // The processor time of the whole process over the timed frames: the
  // engine's workers, the GPU executor and the video decoder included.
  const double cpu_start = EbProcessCpuSeconds();
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(engine.HandleEffect(src, dst, timestamp += 33));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    if (++frames % 25 == 0) samples.push_back(out.clone());
    if (overlays) std::this_thread::sleep_until(next += std::chrono::microseconds(33333));
  }
  const double cpu_seconds = EbProcessCpuSeconds() - cpu_start;
  state.counters["cpu_ms_per_frame"] = frames > 0 ? 1000.0 * cpu_seconds / static_cast<double>(frames) : 0.0;
  state.counters["applied_mode"] = engine.GetCurrentMode();
  state.counters["config_mode"] = engine.ConfigSnapshot().mode;
  samples.push_back(out.clone());
  src->Release();
  dst->Release();
  // The camera's picture after its trip through 4:2:0, as OpenCV converts it.
  cv::Mat i420, plain;
  cv::cvtColor(picture, i420, cv::COLOR_BGR2YUV_I420);
  cv::cvtColor(i420, plain, cv::COLOR_YUV2BGR_I420);
  if (const char* keep = std::getenv("VEYRA_BENCH_KEEP_FRAMES")) {
    // For a look at what a row timed.
    cv::imwrite(std::string(keep) + "/engine_" + std::to_string(mode) + "_" + std::to_string(overlays) + "_" +
                    std::to_string(beauty) + ".png",
                samples.back());
  }
  std::string why;
  const bool shown = EbEffectShown(mode, overlays, beauty, samples.back(), samples, plain, folder, &why);
  state.counters["effect_shown"] = shown ? 1 : 0;
  if (!shown) state.SkipWithError(("the timed frames lack the effect: " + why).c_str());
}

// mode, overlays, beauty
BENCHMARK(BM_Engine)
    ->ArgNames({"mode", "overlays", "beauty"})
    ->Args({2, 0, 0})
    ->Args({3, 0, 0})
    ->Args({4, 0, 0})
    ->Args({5, 0, 0})
    ->Args({6, 0, 0})
    ->Args({13, 0, 0})
    ->Args({2, 0, 1})
    ->Args({2, 1, 0})
    ->Args({3, 1, 1})
    ->Iterations(150)  // one run of five camera seconds a row, all of it checked
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
