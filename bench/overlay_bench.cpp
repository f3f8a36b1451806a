// The beauty stage and the overlay compositor (an image, a text and a video
// item) on 1920x1080 frames. Fixtures are made in a private folder at start:
// the portrait photo of python3-skimage scaled to the frame, a PNG, a font
// copy and a clip made by the ffmpeg program.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "effects/beauty_overlay.h"
#include "effects/overlay/overlay_compositor.h"

namespace {

// Times the beauty stage, the overlay compositor and the two in sequence on a BGRA frame that is
// processed in place and reused by every iteration. MakeFrame takes the picture and FillOverlays
// the media paths from the single Fixtures object behind Fix(), which is built on first use, so
// its cost falls before the timed loops. Each benchmark applies its stages at least once before
// timing, keeps the timestamp rising by 33 per frame and releases the frame at the end.
struct Fixtures {
  Fixtures() {
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a string literal.
    char tmpl[] = "/tmp/overlay_bench_XXXXXX";
    dir = mkdtemp(tmpl);
    cv::imwrite(dir + "/logo.png", cv::Mat(300, 400, CV_8UC4, cv::Scalar(30, 160, 220, 200)));
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir + "/DejaVuSans.ttf");
    const std::string cmd = "ffmpeg -y -f lavfi -i testsrc2=s=640x360:r=30 -frames:v 90 -c:v libx264 "
                            "-pix_fmt yuv420p " + dir + "/clip.mp4 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "overlay_bench: could not make the clip\n");
    FILE* p = popen("/usr/bin/python3 -c \"import skimage, os; print(os.path.dirname(skimage.__file__))\"", "r");
    char buf[512] = {0};
    if (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) {
      std::string d(buf);
      while (!d.empty() && d.back() == '\n') d.pop_back();
      photo = cv::imread(d + "/data/astronaut.png");
    }
    if (p != nullptr) pclose(p);
    // The photo is empty when Python, the package or the picture was not found; a flat colour then
    // takes its place and the benchmarks still run.
    if (photo.empty()) photo = cv::Mat(512, 512, CV_8UC3, cv::Scalar(120, 140, 180));
    cv::resize(photo, photo, cv::Size(1920, 1080));
  }
  ~Fixtures() {
    std::error_code ec;
    // With ec, file errors are reported and not thrown; an exception leaving a destructor would
    // end the program.
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
  cv::Mat photo;
};

Fixtures& Fix() {
  static Fixtures f;
  return f;
}

CVPixelBufferRef MakeFrame() {
  CVPixelBufferRef buf = nullptr;
  corevideo::PixelBuffer::Create(1920, 1080, corevideo::fmt::k32BGRA, nullptr, &buf);
  cv::Mat view(1080, 1920, CV_8UC4, buf->BaseAddress(), buf->BytesPerRow());
  // The view matches the resized photo in size and is CV_8UC4, so cvtColor writes straight into
  // the pixel buffer. With another size it would allocate a new matrix and leave the buffer
  // untouched.
  cv::cvtColor(Fix().photo, view, cv::COLOR_BGR2BGRA);
  return buf;
}

void FillOverlays(OverlayState& state) {
  const std::string& d = Fix().dir;
  OverlayLayerData image;
  image.id = 1, image.type = 1, image.content = d + "/logo.png";
  // The product starts from a float, so 300 / 400 is not an integer division giving 0. The result,
  // about 0.2667, keeps the logo's 4:3 shape on a 16:9 frame: 0.2 * 1920 = 384 by 0.2667 * 1080 =
  // 288 pixels.
  image.x = 0.15f, image.y = 0.2f, image.width = 0.2f, image.height = 0.2f * 300 / 400 * 16 / 9;
  image.rotation = 10, image.scale = 1, image.opacity = 0.9f, image.visible = true, image.z_index = 1;
  OverlayLayerData text;
  text.id = 2, text.type = 3, text.content = "Quarterly review\nTeam Veyra";
  text.font_path = d + "/DejaVuSans.ttf", text.font_size = 48, text.font_color = "#FFFFFFE0";
  text.x = 0.5f, text.y = 0.85f, text.width = 0.4f, text.height = 0.15f;
  text.scale = 1, text.opacity = 1, text.visible = true, text.z_index = 3;
  OverlayLayerData video;
  video.id = 3, video.type = 2, video.content = d + "/clip.mp4";
  video.x = 0.8f, video.y = 0.25f, video.width = 0.3f, video.height = 0.3f;
  video.scale = 1, video.opacity = 1, video.visible = true, video.z_index = 2;
  state.enabled = true;
  state.layers = {image, text, video};
}

void BM_BeautyStage1080p(benchmark::State& st) {
  BeautyState beauty;
  beauty.template_path = "natural";
  beauty.template_enabled = true;
  beauty.smooth = 60, beauty.whiten = 40, beauty.clear = 30;
  BeautyOverlay stage("/opt/effect/", beauty);
  CVPixelBufferRef frame = MakeFrame();
  long long t = 0;
  stage.Apply(frame, frame, t);  // set-up outside the timing
  for (auto _ : st) stage.Apply(frame, frame, t += 33);
  frame->Release();
}
BENCHMARK(BM_BeautyStage1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompositorThreeOverlays1080p(benchmark::State& st) {
  OverlayState state;
  FillOverlays(state);
  OverlayCompositor compositor(state);
  compositor.SetMediaRoots({Fix().dir});
  CVPixelBufferRef frame = MakeFrame();
  int64_t t = 0;
  for (int i = 0; i < 5; ++i) compositor.Apply(frame, t += 33);  // media loaded, decoder running
  for (auto _ : st) compositor.Apply(frame, t += 33);
  frame->Release();
}
BENCHMARK(BM_CompositorThreeOverlays1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BeautyThenOverlays1080p(benchmark::State& st) {
  BeautyState beauty;
  beauty.template_path = "natural";
  beauty.template_enabled = true;
  beauty.smooth = 60, beauty.whiten = 40, beauty.clear = 30;
  BeautyOverlay stage("/opt/effect/", beauty);
  OverlayState state;
  FillOverlays(state);
  OverlayCompositor compositor(state);
  compositor.SetMediaRoots({Fix().dir});
  CVPixelBufferRef frame = MakeFrame();
  int64_t t = 0;
  for (int i = 0; i < 5; ++i) {
    stage.Apply(frame, frame, t += 33);
    compositor.Apply(frame, t);
  }
  for (auto _ : st) {
    // Raises t first, so the compositor call below gets the same timestamp for the same frame.
    stage.Apply(frame, frame, t += 33);
    compositor.Apply(frame, t);
  }
  frame->Release();
}
BENCHMARK(BM_BeautyThenOverlays1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
