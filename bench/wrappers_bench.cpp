/*
 * Times key colour picking and whiteboard alignment on synthetic 1920x1080 pictures. Each
 * benchmark calls WrappersSetUp first, builds its input before the loop, and then times one
 * library call per iteration. The two colour benchmarks draw their frame with WrappersKeyFrame,
 * the two whiteboard ones with WrappersBoard. Results go through DoNotOptimize so that the
 * compiler cannot drop them.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "application/aimeeting/whiteboard/boardalignment.h"
#include "board_scene.h"
#include "bokeh_wrapper/auto_color_picker.h"
#include "util/vxa_log.h"

namespace {

// OpenCV's own worker count, BENCH_WRAPPERS_THREADS or 4.
void WrappersSetUp() {
  // The static's initialiser runs once per process, so later calls cost nothing and the
  // environment variable is read a single time.
  static const bool done = [] {
    vxa::SetLogLevel(vxa::kVxaLogError);
    const char* threads = std::getenv("BENCH_WRAPPERS_THREADS");
    // Text that is not a number becomes 0 in atoi, which makes OpenCV run sequentially.
    cv::setNumThreads(threads != nullptr ? std::atoi(threads) : 4);
    return true;
  }();
  (void)done;
}

// A 1920x1080 green-screen frame with a person in it, as the application
// hands it over: four channels.
cv::Mat WrappersKeyFrame(cv::Mat* person_mask) {
  cv::Mat frame(1080, 1920, CV_8UC3);
  for (int x = 0; x < frame.cols; ++x) {
    // Light falls off towards the sides: factor 1.0 at x = 960 and 0.8 at x = 0, where green drops
    // from 180 to 144.
    const double fall = 1.0 - 0.2 * std::abs(x - 960.0) / 960.0;
    frame.col(x).setTo(cv::Scalar(60, 180, 40) * fall);
  }
  cv::Mat person(frame.size(), CV_8UC1, cv::Scalar(0));
  const std::vector<cv::Point> torso = {{760, 560}, {1160, 560}, {1400, 1080}, {520, 1080}};
  // Each shape is drawn twice, in colour and into the mask; the coordinates must stay equal or the
  // mask no longer fits the person.
  cv::fillConvexPoly(frame, torso, cv::Scalar(150, 60, 40));
  cv::fillConvexPoly(person, torso, cv::Scalar(255));
  cv::circle(frame, cv::Point(960, 420), 150, cv::Scalar(120, 150, 200), cv::FILLED);
  cv::circle(person, cv::Point(960, 420), 150, cv::Scalar(255), cv::FILLED);
  cv::Mat noise(frame.size(), CV_8UC3);
  // The matrix is unsigned, so negative samples saturate to 0 and the noise can only brighten a
  // pixel.
  cv::randn(noise, 0, 4);
  cv::add(frame, noise, frame);
  cv::Mat bgra;
  cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
  if (person_mask != nullptr) *person_mask = person;
  return bgra;
}

void BM_KeyColourPickFullFrame(benchmark::State& state) {
  WrappersSetUp();
  const cv::Mat frame = WrappersKeyFrame(nullptr);
  vxb::bokeh_blur::AutoColorPicker picker(30, 0.05f);
  for (auto _ : state) {
    const auto result = picker.AutoPickBackgroundColorFullImage(frame);
    if (result.code != 0) state.SkipWithError("pick failed");
    benchmark::DoNotOptimize(result.key_color);
  }
}
BENCHMARK(BM_KeyColourPickFullFrame)->Unit(benchmark::kMillisecond);

// With a person mask at the matting model's resolution, enlarged to the
// frame inside the pick; the model itself is not timed here.
void BM_KeyColourPickWithMask(benchmark::State& state) {
  WrappersSetUp();
  cv::Mat person;
  const cv::Mat frame = WrappersKeyFrame(&person);
  cv::Mat small;
  // Both sides shrink by 7.5, and area averaging leaves grey values along the person's outline.
  cv::resize(person, small, cv::Size(256, 144), 0, 0, cv::INTER_AREA);
  vxb::bokeh_blur::AutoColorPicker picker(30, 0.05f);
  for (auto _ : state) {
    const auto result = picker.AutoPickBackgroundColorWithMask(frame, small);
    if (result.code != 0) state.SkipWithError("pick failed");
    benchmark::DoNotOptimize(result.key_color);
  }
}
BENCHMARK(BM_KeyColourPickWithMask)->Unit(benchmark::kMillisecond);

BoardScene WrappersBoard() {
  BoardSceneLayout layout;
  layout.frame = cv::Size(1920, 1080);
  // Clockwise from the top left. BM_WhiteboardWarpToFrame repeats these points, so change both
  // lists together.
  layout.corners = {{380, 260}, {1500, 180}, {1520, 960}, {400, 880}};
  layout.seed = 6;
  return RenderBoardScene(layout);
}

void BM_WhiteboardCornerSearch(benchmark::State& state) {
  WrappersSetUp();
  const BoardScene scene = WrappersBoard();
  vxa::aimeeting::BoardAlignment aligner;
  std::vector<cv::Point2f> corners;
  for (auto _ : state) {
    corners.clear();
    if (!aligner.GetKeypoints(scene.frame, scene.box, corners, false)) state.SkipWithError("no corners");
    benchmark::DoNotOptimize(corners.data());
  }
}
BENCHMARK(BM_WhiteboardCornerSearch)->Unit(benchmark::kMillisecond);

// The effect engine's per-frame rectification of a 1920x1080 frame.
void BM_WhiteboardWarpToFrame(benchmark::State& state) {
  WrappersSetUp();
  const BoardScene scene = WrappersBoard();
  // Given directly, so the corner search is not part of this figure.
  const std::vector<cv::Point2f> corners = {{380, 260}, {1500, 180}, {1520, 960}, {400, 880}};
  vxa::aimeeting::BoardAlignment aligner;
  cv::Mat out;
  for (auto _ : state) {
    if (aligner.WarpToSpecifySize(scene.frame, corners, scene.frame.size(), out) != 0) state.SkipWithError("warp");
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_WhiteboardWarpToFrame)->Unit(benchmark::kMillisecond);

}  // namespace
